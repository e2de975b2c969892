// Not a test: the CSI-2 frame generator's frames per second for 1936 x 1096
// RAW10 frames (the IMX060 model in mode 1, receiver A's context 0)
// beside memcpy of the same bytes, in the same run (each side once
// untimed, then five timed rounds in turn; medians with their ranges).
// Run it under the emulator as the tests run: csi2_bench [FRAMES].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/scheduler.h"

namespace {

constexpr uint32_t kW = 1936, kH = 1096, kPitch = 2 * kW, kBytes = kPitch * kH;
constexpr uint32_t kA = sim::kIssCsi2aBase;

void write(sim::Imx060Model& imx, uint32_t reg, uint8_t v) {
    imx.start(false);
    imx.write_byte(uint8_t(reg >> 8));
    imx.write_byte(uint8_t(reg));
    imx.write_byte(v);
    imx.stop();
}
void write16(sim::Imx060Model& imx, uint32_t reg, uint32_t v) {
    write(imx, reg, uint8_t(v >> 8));
    write(imx, reg + 1, uint8_t(v));
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 10;
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    sim::CameraModules& cams = sim::board_cameras(board);
    sim::Imx060Model& imx = *cams.imx060();
    imx.set_power_check([] { return true; });
    // Mode 1: 144 MHz, 1113 lines, the crop at 79, 415 binned to 1936 x 1096.
    write(imx, 0x0307, 0x1E);
    write16(imx, 0x0340, 1113);
    write16(imx, 0x0344, 79);
    write16(imx, 0x0346, 415);
    write16(imx, 0x034C, kW);
    write16(imx, 0x034E, kH);
    write(imx, 0x0383, 3);
    write16(imx, 0x0202, 597);
    write16(imx, 0x0204, 128);
    write16(imx, 0x020E, 256);
    write(imx, 0x0101, 3);
    write(imx, 0x0100, 1);
    // Receiver A's context 0: RAW10 into the default heap's room (no
    // firmware runs on this board).
    const uint32_t buffer = sim::kArenaDefaultHeap;
    sim::Bus& bus = board.bus();
    bus.write(0, kA + 0x74, 4, 0x2B);
    bus.write(0, kA + 0x78, 4, kPitch);
    bus.write(0, kA + 0x7C, 4, buffer);
    bus.write(0, kA + 0x1C0, 4, kW << 16);
    bus.write(0, kA + 0x1C4, 4, kH << 16);
    bus.write(0, kA + 0x70, 4, 1);
    bus.write(0, kA + 0x40, 4, 1);
    sim::Csi2FrameGenerator& gen = cams.generator(0);
    gen.keep(1);
    // One round: `frames` more frames, in board time steps of 100 ms (the
    // predicate is looked at when a step ends); a negative figure when the
    // generator falls behind or reports a fault.
    auto generate = [&]() -> double {
        const uint64_t target = gen.frame_count() + uint64_t(frames);
        auto t0 = std::chrono::steady_clock::now();
        for (int step = 0; step < frames + 10 && gen.frame_count() < target; ++step)
            board.run_until([&] { return gen.frame_count() >= target; }, board.clock().now_ns() + 100000000ull);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!gen.faults().empty() || gen.frame_count() < target) return -1;
        return frames / s;
    };
    // memcpy of the same bytes (the frame the generator wrote), as many times.
    std::vector<uint8_t> src(kBytes), dst(kBytes);
    uint32_t sum = 0;
    bool filled = false;
    auto copy = [&] {
        if (!filled) std::memcpy(src.data(), board.host_view(buffer), kBytes);
        filled = true;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            src[size_t(i) % kBytes] ^= 1;
            std::memcpy(dst.data(), src.data(), kBytes);
            sum += dst[size_t(i * 7919) % kBytes];
        }
        return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    sim::Compared f;
    if (!sim::compare_rounds({generate, copy}, &f)) {
        fprintf(stderr, "csi2_bench: the generator delivered %llu frames%s%s\n",
                (unsigned long long)gen.frame_count(), gen.faults().empty() ? "" : ": ",
                gen.faults().empty() ? "" : gen.faults()[0].c_str());
        return 1;
    }
    printf("csi2 frame generator: %d frames of %u x %u RAW10 (%u bytes) a round; medians of %d rounds in turn after "
           "an untimed round\n",
           frames, kW, kH, kBytes, sim::kBenchRounds);
    printf("  generator  %s frames/s\n", sim::figure_text("%.2f", f.side[0]).c_str());
    printf("  memcpy     %s frames/s (check %u)\n", sim::figure_text("%.2f", f.side[1]).c_str(), sum & 1u);
    printf("  ratio      memcpy / generator = %s\n", sim::figure_text("%.1f", f.ratio(1, 0)).c_str());
    fflush(stdout);
    // The figures are out; the board is not taken down (its scheduler keeps
    // the generator's next frame pending).
    std::_Exit(0);
}
