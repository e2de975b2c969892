// The video noise filter in mode 0 (lens-distortion map, noise filter and
// temporal filter) on the coprocessor model, on 1280 x 720 and 1920 x 1080
// 4:2:0 frames, beside OpenCV's remap (the lens-distortion stage's work),
// bilateralFilter (an edge-keeping spatial filter) and accumulateWeighted
// (a temporal blend) on the same frames' luma, in the same run, in frames
// per second (host time), in turns, with the ratios.
// Usage: vnf_bench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "board/bench_rounds.h"
#include "coprocessor_board.h"
#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_vnf.h"
#include "noise_bench.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "vnf_create_params.h"
#include "vkmm_osal.h"

namespace {

using coprocessor_board::FrameDone;
using noise_bench::fps_since;

// Times one frame size on the coprocessor model and on three OpenCV filters, then prints medians
// and ratios. Inside the board's run callback it opens one provider in mode 0 and, for each frame,
// hands over an input and an output buffer and waits on a semaphore; the finished output becomes
// the next frame's reference. The OpenCV filters read a luma copy of the same input. Returns false
// when set-up or a round fails.
bool bench_size(uint32_t W, uint32_t H) {
    // Each plane gets 64 rows more than the picture, because the provider's output does not start
    // at row 0: with these luma-only settings it starts 24 luma rows down.
    const uint32_t S = W, rows = H + 64;
    cv::Mat luma(int(H), int(W), CV_8UC1), mapped, smoothed, mapX(int(H), int(W), CV_32FC1), mapY(int(H), int(W), CV_32FC1);
    cv::Mat acc(int(H), int(W), CV_32FC1, cv::Scalar(0));
    for (int r = 0; r < int(H); ++r)
        for (int x = 0; x < int(W); ++x) {
            // The lens-distortion stage's kind of map: a slight barrel about the centre.
            const double dx = x - W / 2.0, dy = r - H / 2.0, k = 1 + 1e-8 * (dx * dx + dy * dy);
            // At 1280 x 720 the top left pixel has dx -640 and dy -360, so k is 1.005392 and the
            // map reads from about (-3.45, -1.94), just outside the frame.
            mapX.at<float>(r, x) = float(W / 2.0 + dx * k), mapY.at<float>(r, x) = float(H / 2.0 + dy * k);
        }
    std::vector<std::vector<double>> samples;
    // Stays false on every early return from the board's callback, so a failed set-up ends in the
    // same report as a failed round.
    bool ok = false;
    fwtest::Board b;
    b.translate();
    b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        const uint32_t frame = S * rows * 3 / 2;
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(frame, 1, 32, 0, nullptr));
        auto* out0 = static_cast<uint8_t*>(VKMM_OSAL_Malloc(frame, 1, 32, 0, nullptr));
        auto* out1 = static_cast<uint8_t*>(VKMM_OSAL_Malloc(frame, 1, 32, 0, nullptr));
        if (!in || !out0 || !out1) return;
        noise_bench::fill(in, in + S * rows, W, H, S, 1, 4, false);
        for (uint32_t r = 0; r < H; ++r) memcpy(luma.ptr(int(r)), in + r * S, W);
        FrameDone d;
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, FrameDone::cb};
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
        MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
        int16_t thr[18] = {6, 0, 6, 0, 6, 0};
        MSP_VNF_NSF_PARAM nsf{1, 0, 0, 0, 0, 2, 0, 0, 0, thr, nullptr, nullptr, nullptr};
        static uint16_t lut[256];
        // The added 50 rounds the division to nearest: entry 0 is 8192, entry 10 is 8190 and entry
        // 255 is 6891.
        for (int i = 0; i < 256; ++i) lut[i] = uint16_t(8192 - (2 * i * i + 50) / 100);
        VnfCreateParams p(W, H, S, MSP_VNF_MODE_LDC_NSF_TNF, &tnf, &nsf, lut);
        if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &p.cp) != MSP_ERROR_NONE) return;
        // Starts without planes, which the provider takes as no reference and answers with weights
        // of 0. It lives outside the lambda because process() keeps the pointer.
        MSP_BUFFER_TYPE ref{};
        int f = 0;
        auto model = [&] {
            // The two outputs take turns, so a frame does not write to the planes it reads as its
            // reference.
            uint8_t* o = f++ % 2 ? out1 : out0;
            MSP_BUFFER_TYPE bi{}, bo{};
            bi.nPortIndex = 0, bi.nNumPlanes = 2, bi.pBuffer[0] = in, bi.pBuffer[1] = in + S * rows;
            bo.nPortIndex = 1, bo.nNumPlanes = 2, bo.pBuffer[0] = o, bo.pBuffer[1] = o + S * rows;
            const auto t = std::chrono::steady_clock::now();
            if (MSP_process(h, &bi, uint32_t(uintptr_t(&ref))) != MSP_ERROR_NONE || MSP_process(h, &bo, 0) != MSP_ERROR_NONE ||
                VKMM_OSAL_ObtainSemaphore(d.sem, 60000) != VKMM_OSAL_ERR_NONE)
                return -1.0;
            const double fps = fps_since(t);
            ref = bo, ref.nPortIndex = 0;
            return fps;
        };
        auto remap = [&] {
            const auto t = std::chrono::steady_clock::now();
            cv::remap(luma, mapped, mapX, mapY, cv::INTER_LINEAR);
            return fps_since(t);
        };
        auto bilateral = [&] {
            const auto t = std::chrono::steady_clock::now();
            cv::bilateralFilter(luma, smoothed, 5, 12, 3);
            return fps_since(t);
        };
        auto accumulate = [&] {
            const auto t = std::chrono::steady_clock::now();
            // acc carries over between rounds: each call halves the old average and adds half of
            // the luma.
            cv::accumulateWeighted(luma, acc, 0.5);
            return fps_since(t);
        };
        // The order here fixes the sample index: 0 is the model and 1 to 3 are the OpenCV filters,
        // as the name table and the ratio loop expect.
        ok = sim::run_rounds({model, remap, bilateral, accumulate}, sim::kBenchRounds, &samples);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        IP_Run_Deinit();
        VKMM_OSAL_Free(in), VKMM_OSAL_Free(out0), VKMM_OSAL_Free(out1);
    });
    if (!ok) {
        std::printf("vnf_bench: %u x %u: a round failed\n", W, H);
        return false;
    }
    std::printf("%u x %u 4:2:0, frames per second (median of %d rounds, range)\n", W, H, sim::kBenchRounds);
    const char* names[4] = {"mode 0 on the coprocessor model:   ", "OpenCV remap (luma, bilinear):     ",
                            "OpenCV bilateralFilter (luma, d 5): ", "OpenCV accumulateWeighted (luma):  "};
    for (int i = 0; i < 4; ++i) {
        std::printf("  %s", names[i]);
        sim::print_figure("%.2f", sim::round_figure(samples[size_t(i)]));
        std::printf("\n");
    }
    for (int i = 1; i < 4; ++i) {
        std::printf("  model / %s", i == 1 ? "remap:              " : i == 2 ? "bilateralFilter:    " : "accumulateWeighted: ");
        sim::print_figure("%.3f", sim::round_figure(sim::round_ratios(samples[0], samples[size_t(i)])));
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main() {
    const bool a = bench_size(1280, 720);
    // Runs even when the first size failed, as both results are taken before they are combined.
    const bool b = bench_size(1920, 1080);
    return a && b ? 0 : 1;
}
