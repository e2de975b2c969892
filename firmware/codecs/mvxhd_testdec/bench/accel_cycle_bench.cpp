// Pictures per second through the whole accelerator cycle of the test codec
// (VIDDEC3_process: acquire with reload 0, configure, frame start, the
// completion interrupt, its software interrupt, wait, release), with a
// personality that costs no board time, beside a plain round trip from a
// task through a hardware interrupt whose handler posts the semaphore the
// task waits on, on the same processor (AppM3), measured in the same run;
// and their ratio. Wall time of the simulation, not board time; each side
// runs once untimed, then five timed rounds in turn (medians with their
// ranges).
// Usage: accel_cycle_bench [PICTURES]   (default 2000; the round trip runs ten times as often)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "board/bench_rounds.h"
#include "fw_test.h"
#include "iresman_vxacc2.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_testdec.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 4, kBytes = kWidth * kHeight;
constexpr int kRoundTripLine = 100;   // a line of AppM3's controller no device uses

Thalos_Semaphore g_sem;

double per_second(long n, std::chrono::steady_clock::duration d) {
    double s = std::chrono::duration<double>(d).count();
    return s > 0 ? n / s : 0;
}

} // namespace

int main(int argc, char** argv) {
    long pictures = argc > 1 ? std::atol(argv[1]) : 2000;
    if (pictures < 1) pictures = 2000;
    long trips = pictures * 10;
    sim::Compared f;
    bool measured = false;
    long failed = 0, reloads = 0;
    fwtest::Board board;
    board.translate();
    board.board().mvxhd()->set_picture_cost_ns(0);
    bool ran = board.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p{};
        p.size = sizeof p;
        p.maxWidth = kWidth;
        p.maxHeight = kHeight;
        VIDDEC3_Handle dec = VIDDEC3_create(e, "mvxhd_testdec", &p);
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(kBytes, 1, 64, 0, nullptr));
        auto* out = static_cast<uint8_t*>(VKMM_OSAL_Malloc(kBytes, 1, 64, 0, nullptr));
        if (dec == nullptr || in == nullptr || out == nullptr) return;
        std::memset(in, 0x5A, kBytes);
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = outBufs.numBufs = 1;
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = kBytes;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(out), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[0].bufSize.bytes = kBytes;
        VIDDEC3_InArgs inArgs{sizeof inArgs, (int32_t)kBytes, 1};
        MVXHD_TESTDEC_OutArgs outArgs{};
        outArgs.viddec3OutArgs.size = sizeof outArgs;
        // The first picture loads everything (reload 2); the measured ones
        // find the accelerator as they left it (reload 0).
        VIDDEC3_process(dec, &inBufs, &outBufs, &inArgs, &outArgs.viddec3OutArgs);
        Thalos_SemaphoreConstruct(&g_sem, 0, Thalos_SemMode_BINARY);
        Thalos_Hwi* hwi = Thalos_HwiCreate(kRoundTripLine, [](uintptr_t) { Thalos_SemaphorePost(&g_sem); }, 0);
        if (hwi == nullptr) return;
        measured = sim::compare_rounds(
            {[&] {
                 auto t0 = std::chrono::steady_clock::now();
                 for (long k = 0; k < pictures; k++) {
                     if (VIDDEC3_process(dec, &inBufs, &outBufs, &inArgs, &outArgs.viddec3OutArgs) != MFI_EOK) failed++;
                     if (outArgs.reload != 0) reloads++;
                 }
                 return per_second(pictures, std::chrono::steady_clock::now() - t0);
             },
             [&] {
                 auto t1 = std::chrono::steady_clock::now();
                 for (long k = 0; k < trips; k++) {
                     Thalos_HwiPostInterrupt(kRoundTripLine);
                     Thalos_SemaphorePend(&g_sem, THALOS_WAIT_FOREVER);
                 }
                 return per_second(trips, std::chrono::steady_clock::now() - t1);
             }},
            &f);
        Thalos_HwiDelete(&hwi);
        VIDDEC3_delete(dec);
        Engine_close(e);
    });
    if (!ran || !measured || f.side[0].median == 0 || f.side[1].median == 0) {
        std::printf("accel_cycle_bench: the run did not complete: %s\n", board.status().reason.c_str());
        return 1;
    }
    std::printf("accel_cycle_bench: %ld pictures of the test codec a round, zero-cost personality (%ld failed, %ld "
                "reloaded); medians of %d rounds in turn after an untimed round\n",
                pictures, failed, reloads, sim::kBenchRounds);
    std::printf("  pictures through the accelerator cycle (VIDDEC3_process): %s pictures/s\n",
                sim::figure_text("%.0f", f.side[0]).c_str());
    std::printf("  interrupt-to-task semaphore round trips on AppM3:          %s round trips/s\n",
                sim::figure_text("%.0f", f.side[1]).c_str());
    std::printf("  ratio round trip / picture:                                %s\n",
                sim::figure_text("%.1f", f.ratio(1, 0)).c_str());
    return failed == 0 && reloads == 0 ? 0 : 1;
}
