// Not a test: milliseconds per 4032 x 3024 raw-to-NV12 capture conversion
// through "MSP.NODE.RAWTOYUV" on the board's ISP model (config and process
// of one raw frame to a 4000 x 3000 NV12 capture, the ISP driver's memory
// pass included) beside ffmpeg converting the same raw frame
// (bayer_grbg16le to NV12, -sws_flags bilinear), both timed in this run in
// wall time, and the ratio of the two. Run by hand under the emulator:
//
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib rawtoyuv_bench [ROUNDS]
//
// ffmpeg's figure is the difference between converting 1 and 1 + 4 x ROUNDS
// copies of the frame, so its start-up cancels out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
    const unsigned rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const uint32_t RW = 4032, RH = 3024, W = 4000, H = 3000;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);

    // The node: each round a fresh raw frame (made outside the timing, the
    // node releases it), its capture timed, the capture released.
    std::vector<double> nodeMs;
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
        for (unsigned r = 0; r <= rounds && ok; ++r) {
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            if (!raw) {
                ok = false;
                break;
            }
            MSP_ERROR_TYPE cfg = 99;
            const double t = wall_s();
            const MSP_ERROR_TYPE st = n->run(set, raw, &cfg);
            const double dt = wall_s() - t;
            auto* out = static_cast<BUFMGR_FRAME*>(rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData);
            if (cfg != MSP_ERROR_NONE || st != MSP_ERROR_NONE || !out || out->nValidWidth != W) {
                std::fprintf(stderr, "capture %u: config %u, process %u\n", r, unsigned(cfg), unsigned(st));
                ok = false;
                break;
            }
            if (r > 0) nodeMs.push_back(dt * 1000.0);  // the first warms the ISP's tables
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        MSP_deInit(n->h);
    });
    if (!ok || nodeMs.empty()) {
        std::fprintf(stderr, "the node gave no capture\n%s\n", b.console().c_str());
        return 1;
    }
    std::sort(nodeMs.begin(), nodeMs.end());
    const double node = nodeMs[nodeMs.size() / 2];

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
    const unsigned extra = 4 * rounds;
    const double f0 = ffmpeg(0), f1 = ffmpeg(extra);
    std::remove(raw.c_str());
    if (f0 < 0 || f1 <= f0) {
        std::fprintf(stderr, "ffmpeg did not convert the frame\n");
        return 1;
    }
    const double peer = (f1 - f0) * 1000.0 / extra;
    std::printf("raw-to-YUV node on the ISP model, %ux%u raw -> %ux%u NV12: %.0f ms a capture (median of %zu)\n",
                RW, RH, W, H, node, nodeMs.size());
    std::printf("ffmpeg bayer_grbg16le -> nv12, -sws_flags bilinear: %.1f ms a frame (%u frames)\n", peer, extra);
    std::printf("ratio node / ffmpeg: %.1f\n", node / peer);
    return 0;
}
