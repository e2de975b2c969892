// The coprocessor model's copy rate: a 640 x 480 luma plane moved block by
// block by a one-step command-library operation (sequencer, DMA channels,
// image buffers; iMX A runs an empty programme), beside memcpy of the same
// plane in the same process, both timed in host time, in turns.
// Usage: cpis_copy_bench [copies per round [rounds]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bench_rounds.h"
#include "cpis_lib.h"
#include "fw_test.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

// A plane is 307200 bytes (0x4B000), less than the 0x80000 between the two addresses, so source
// and destination don't overlap.
constexpr uint32_t kW = 640, kH = 480, kBytes = kW * kH;
constexpr uint32_t kSrc = sim::kArenaSpare, kDst = sim::kArenaSpare + 0x80000;

// Describes a plane at addr as tightly packed 64 x 16 blocks: one block across advances 64 bytes,
// one block down 16 * 640 = 10240 bytes.
CPIS_IMAGE* image(uint32_t addr) {
    auto* im = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    *im = CPIS_IMAGE{};
    im->address = addr, im->lineOffset = kW, im->blockStepX = 64, im->blockStepY = 16 * kW;
    im->bufferLineOffset = 64, im->blockWidth = 64, im->blockHeight = 16;
    return im;
}

// The steady clock can't be set back, so a change of the host's time doesn't distort a round.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int copies = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : sim::kBenchRounds;
    fwtest::Board b;
    // Both stay false if the set-up below returns early, so main then prints "a round failed" and
    // returns 1.
    bool ok = false, same = false;
    std::vector<std::vector<double>> samples;
    b.run([&] {
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        auto* src = reinterpret_cast<uint8_t*>(uintptr_t(kSrc));
        auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(kDst));
        // i * 31 alone repeats every 256 bytes; the i >> 9 term changes the pattern every 512
        // bytes, so more misplaced blocks show in the comparison.
        for (uint32_t i = 0; i < kBytes; ++i) src[i] = uint8_t(i * 31 + (i >> 9));
        if (CPIS_init() != 0) return;
        CPIS_OPERATION* op = nullptr;
        CPIS_STEP* s = CPIS_newOperation(&op);
        if (!s) return;
        s->in = image(kSrc), s->numIn = 1;
        s->out = image(kDst), s->numOut = 1;
        // 30 rows of 10 blocks, 300 blocks for each copy.
        s->blockRows = kH / 16, s->blockCols = kW / 64;
        s->program->preset = 0, s->program->imxASize = 2;
        // Clearing bits 12-15 gives the processor the command memories, so this must come before
        // the write of the end command (0x8000) into iMX A's.
        hw_write32(0x50020060, hw_read32(0x50020060) & ~0xF000u);
        hw_write16(0x50026000, 0x8000);
        if (CPIS_setupStep(s, 0) != 0) return;
        // One copy takes both calls, the first step and then the remaining ones. 20 copies are
        // 6.144 MB, so a round of 0.01 s gives 614.4 MB/s.
        auto model = [&] {
            const auto t = std::chrono::steady_clock::now();
            for (int k = 0; k < copies; ++k) {
                CPIS_runFirstStep(op);
                CPIS_runRemainingSteps(op);
            }
            return double(kBytes) * copies / seconds_since(t) / 1e6;
        };
        auto peer = [&] {
            const auto t = std::chrono::steady_clock::now();
            for (int k = 0; k < copies; ++k) {
                std::memcpy(dst, src, kBytes);
                // Tells the compiler that memory may be read here, so it can't drop the repeated
                // identical copies.
                asm volatile("" ::: "memory");
            }
            return double(kBytes) * copies / seconds_since(t) / 1e6;
        };
        ok = sim::run_rounds({model, peer}, rounds, &samples);
        // The memcpy rounds fill dst as well, so it is cleared and copied once more by the model
        // alone; otherwise the comparison could pass on memcpy's bytes.
        std::memset(dst, 0, kBytes);
        CPIS_runFirstStep(op);
        CPIS_runRemainingSteps(op);
        same = std::memcmp(src, dst, kBytes) == 0;
        CPIS_freeOperation(op);
        CPIS_releaseRunTime();
    });
    if (!ok || !same) {
        std::printf("cpis_copy_bench: %s\n", ok ? "the copy differs from its source" : "a round failed");
        return 1;
    }
    std::printf("640 x 480 luma plane, %d copies a round, %d rounds\n", copies, rounds);
    std::printf("coprocessor model (sequencer, DMA, image buffers): ");
    sim::print_figure("%.1f", sim::round_figure(samples[0]));
    std::printf(" MB/s\nmemcpy:                                              ");
    sim::print_figure("%.1f", sim::round_figure(samples[1]));
    std::printf(" MB/s\nmodel / memcpy: ");
    // Worked out from both sets of samples, not by dividing the two figures printed above.
    sim::print_figure("%.4f", sim::round_figure(sim::round_ratios(samples[0], samples[1])));
    std::printf("\n");
    return 0;
}
