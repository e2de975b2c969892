// Not a test: milliseconds per 4032 x 3024 raw-to-NV12 capture conversion
// through "MSP.NODE.RAWTOYUV" on the board's ISP model (config and process
// of one raw frame to a 4032 x 3024 NV12 capture, the size the still road
// delivers on port 5, the ISP driver's memory pass included) beside ffmpeg
// converting the same raw frame to the same size (bayer_grbg16le to NV12,
// -sws_flags bilinear), both timed in this run in
// wall time, and the ratio of the two: each side once untimed, then ROUNDS
// timed rounds in turn (five by default); medians with their ranges. Run
// by hand under the emulator:
//
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib rawtoyuv_bench [ROUNDS]
//
// ffmpeg's figure of a round is the difference between converting 1 and
// 1 + 4 copies of the frame, so its start-up cancels out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/bench_rounds.h"
#include "camera/scene.h"
#include "fake_platform.h"
#include "rawtoyuv_rig.h"
#include "soc/memory.h"

namespace {

double wall_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned rounds = argc > 1 ? unsigned(std::max(1, atoi(argv[1]))) : unsigned(sim::kBenchRounds);
    const uint32_t RW = 4032, RH = 3024, W = 4032, H = 3024;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);

    // ffmpeg's side: the difference between converting 1 and 1 + 4 copies
    // of the frame, in ms a frame.
    const std::string raw = "/tmp/rawtoyuv_bench_" + std::to_string(getpid()) + ".raw";
    if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        std::fwrite(picture.pixels.data(), 2, picture.pixels.size(), f);
        std::fclose(f);
    } else {
        return 1;
    }
    auto ffmpeg = [&](unsigned extraLoops) {
        const std::string cmd = "env -u LD_LIBRARY_PATH ffmpeg -v error -nostdin -stream_loop " +
                                std::to_string(extraLoops) + " -f rawvideo -pix_fmt bayer_grbg16le -s " +
                                std::to_string(RW) + "x" + std::to_string(RH) + " -i " + raw +
                                " -sws_flags bilinear -s " + std::to_string(W) + "x" + std::to_string(H) +
                                " -pix_fmt nv12 -f rawvideo -y /dev/null";
        const double t = wall_s();
        const int st = std::system(cmd.c_str());
        return st == 0 ? wall_s() - t : -1.0;
    };
    constexpr unsigned kExtra = 4;
    auto peer = [&]() -> double {
        const double f0 = ffmpeg(0), f1 = ffmpeg(kExtra);
        if (f0 < 0 || f1 <= f0) {
            std::fprintf(stderr, "ffmpeg did not convert the frame\n");
            return -1;
        }
        return (f1 - f0) * 1000.0 / kExtra;
    };

    // The node: each round a fresh raw frame (made outside the timing, the
    // node releases it), its capture timed, the capture released. The two
    // sides take turns in the board's run (ffmpeg's process runs while the
    // board waits).
    sim::Compared c;
    bool ok = true;
    i2c_test::FwBoard b;
    // The default heap in AppM3's arena, as the image places it: a 12 MP
    // raw frame and its capture need most of its 48 MB.
    Thalos_HeapDefaultPlace(reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), sim::kArenaDefaultHeapSize);
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        if (n->open(W, H, nullptr, 0) != MSP_ERROR_NONE) {
            ok = false;
            return;
        }
        static UCWP_BUFFER_SET set;
        unsigned r = 0;
        auto node = [&]() -> double {
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            if (!raw) return -1;
            MSP_ERROR_TYPE cfg = 99;
            const double t = wall_s();
            const MSP_ERROR_TYPE st = n->run(set, raw, &cfg);
            const double dt = wall_s() - t;
            auto* out = static_cast<BUFMGR_FRAME*>(rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData);
            if (cfg != MSP_ERROR_NONE || st != MSP_ERROR_NONE || !out || out->nValidWidth != W) {
                std::fprintf(stderr, "capture %u: config %u, process %u\n", r, unsigned(cfg), unsigned(st));
                return -1;
            }
            ++r;
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
            return dt * 1000.0;
        };
        // The untimed first round also warms the ISP's tables.
        ok = sim::compare_rounds({node, peer}, &c, int(rounds));
        MSP_deInit(n->h);
    });
    std::remove(raw.c_str());
    if (!ok) {
        std::fprintf(stderr, "the node gave no capture\n%s\n", b.console().c_str());
        return 1;
    }
    std::printf("medians of %u rounds in turn after an untimed round, with their ranges\n", rounds);
    std::printf("raw-to-YUV node on the ISP model, %ux%u raw -> %ux%u NV12: %s ms a capture\n", RW, RH, W, H,
                sim::figure_text("%.0f", c.side[0]).c_str());
    std::printf("ffmpeg bayer_grbg16le -> nv12, -sws_flags bilinear: %s ms a frame (%u frames a round)\n",
                sim::figure_text("%.1f", c.side[1]).c_str(), kExtra);
    std::printf("ratio node / ffmpeg: %s\n", sim::figure_text("%.1f", c.ratio(0, 1)).c_str());
    return 0;
}
