// "MSP.LDCNSF" in MODE_LDC_NSF (the lens-distortion map, then the noise
// filter) on the coprocessor model, on 1280 x 720 and 1920 x 1080 4:2:0
// frames, beside OpenCV's remap followed by bilateralFilter (diameter 5) on
// the same frames (luma and both chroma planes: the work the provider's
// frame does), in the same run, in turns, in frames per second (host time),
// with the ratio.
// Usage: ldcnsf_bench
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
#include "msp_ldcnsf.h"
#include "noise_bench.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

using coprocessor_board::FrameDone;
using noise_bench::fps_since;

// The model's radial table and the same model as OpenCV maps (source point
// = centre + offset x entry / 8192 at the offset's length, scale factors
// 210 / 16 and shift 5 as the provider gets them).
uint16_t g_lut[256];

// Interpolates linearly between table entries. For r = 100, t is 41.016, between entries 8158 and
// 8157, which gives a factor of about 0.9958.
double factor(double r) {
    const double t = r * 210.0 / 16.0 / 32.0;
    // Holds the last entry, since i + 1 would run past the table. This happens in practice: the
    // corner of a 1280 x 720 frame is about 734 pixels out, where t is about 301.
    if (t >= 255) return g_lut[255] / 8192.0;
    const int i = int(t);
    return (g_lut[i] + (t - i) * (g_lut[i + 1] - g_lut[i])) / 8192.0;
}

void maps(uint32_t W, uint32_t H, cv::Mat& mx, cv::Mat& my) {
    mx.create(int(H), int(W), CV_32FC1), my.create(int(H), int(W), CV_32FC1);
    for (int r = 0; r < int(H); ++r)
        for (int x = 0; x < int(W); ++x) {
            // The factor is 1 at the centre and falls with distance, so an output pixel samples a
            // source point nearer the centre.
            const double dx = x - W / 2.0, dy = r - H / 2.0, k = factor(std::hypot(dx, dy));
            mx.at<float>(r, x) = float(W / 2.0 + dx * k), my.at<float>(r, x) = float(H / 2.0 + dy * k);
        }
}

bool bench_size(uint32_t W, uint32_t H) {
    // Each plane is laid out for more rows than the picture has, so chroma starts at S * rows, not
    // S * H. For 1280 x 720 that is 752 rows and 1443840 bytes in all.
    const uint32_t S = W, rows = H + 32;
    // Entry i is 8192 minus i squared / 50, rounded: entry 100 is 7992 and entry 255 is 6891. The
    // table must be filled before maps(), which reads it through factor().
    for (int i = 0; i < 256; ++i) g_lut[i] = uint16_t(8192 - (2 * i * i + 50) / 100);
    cv::Mat luma(int(H), int(W), CV_8UC1), chroma(int(H / 2), int(W / 2), CV_8UC2);
    cv::Mat mxY, myY, mxC, myC;
    maps(W, H, mxY, myY);
    maps(W / 2, H / 2, mxC, myC);
    cv::Mat mappedY, mappedC, outY, planes[2], outC[2];
    std::vector<std::vector<double>> samples;
    // Stays false on each early return inside the board run, so a failed setup is reported like a
    // failed round.
    bool ok = false;
    fwtest::Board b;
    b.translate();
    b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        const uint32_t frame = S * rows * 3 / 2;
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(frame, 1, 32, 0, nullptr));
        auto* out = static_cast<uint8_t*>(VKMM_OSAL_Malloc(frame, 1, 32, 0, nullptr));
        if (!in || !out) return;
        noise_bench::fill(in, in + S * rows, W, rows, S, 1, 8, true);
        // OpenCV gets its own copy of the same picture, without the extra rows. A chroma row is W
        // / 2 two-byte pairs, hence W bytes.
        for (uint32_t r = 0; r < H; ++r) memcpy(luma.ptr(int(r)), in + r * S, W);
        for (uint32_t r = 0; r < H / 2; ++r) memcpy(chroma.ptr(int(r)), in + S * rows + r * S, W);
        FrameDone d;
        // Starts at zero, so the wait in model() blocks until the component reports through the
        // callback.
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, FrameDone::cb};
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
        static const int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
        static MSP_LDCNSF_LENS_COEFFS coeffs{};
        // The values 210 and 5 and the table must agree with factor(), otherwise the two sides
        // would apply different distortions.
        coeffs = MSP_LDCNSF_LENS_COEFFS{210, 210, 210, 210, g_lut, 0, 5};
        // The centre is given with H / 2 first and matches the one used in maps().
        const MSP_LDCNSF_LENS_PARAMS lens{uint16_t(H / 2), uint16_t(W / 2), &coeffs};
        MSP_LDCNSF_CREATE_PARAM cp{};
        cp.ulComputeWidth = W, cp.ulComputeHeight = H;
        cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStride = cp.ulOutputStrideChroma = S;
        cp.eOperateMode = MODE_LDC_NSF, cp.eInputFormat = cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR420;
        cp.usLdcPixelPad = 4, cp.ucLdcYInterpolation = 1;
        cp.ptLdcLensParams = &lens, cp.psLdcAffine = affine;
        cp.tNsfParams.bLumaEnable = cp.tNsfParams.bChromaEnable = 1;
        cp.tNsfParams.eThresholdSel = cp.tNsfParams.eShadingSel = cp.tNsfParams.eEdgeSel = cp.tNsfParams.eDesaturationSel = 1;
        cp.ulViewWidth = W, cp.ulViewHeight = H;
        if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp) != MSP_ERROR_NONE) return;
        // One round hands over the input and then the output buffer, and the clock runs until the
        // semaphore is obtained. If a step fails or the wait times out it returns -1, which no
        // real rate can be.
        auto model = [&] {
            MSP_BUFFER_TYPE bi{}, bo{};
            bi.nPortIndex = 0, bi.nNumPlanes = 2, bi.pBuffer[0] = in, bi.pBuffer[1] = in + S * rows;
            bi.nAllocLen[0] = S * rows, bi.nAllocLen[1] = S * rows / 2;
            // Copies the input descriptor for its plane count and lengths, then changes the port
            // and the plane pointers.
            bo = bi, bo.nPortIndex = 1, bo.pBuffer[0] = out, bo.pBuffer[1] = out + S * rows;
            const auto t = std::chrono::steady_clock::now();
            if (MSP_process(h, &bi, 0) != MSP_ERROR_NONE || MSP_process(h, &bo, 0) != MSP_ERROR_NONE ||
                VKMM_OSAL_ObtainSemaphore(d.sem, 60000) != VKMM_OSAL_ERR_NONE)
                return -1.0;
            return fps_since(t);
        };
        auto peer = [&] {
            const auto t = std::chrono::steady_clock::now();
            cv::remap(luma, mappedY, mxY, myY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::remap(chroma, mappedC, mxC, myC, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::bilateralFilter(mappedY, outY, 5, 24, 3);
            // bilateralFilter accepts one or three channels, not two, so the mapped chroma is
            // split into Cb and Cr first. The split counts towards the measured time.
            cv::split(mappedC, planes);
            for (int k = 0; k < 2; ++k) cv::bilateralFilter(planes[k], outC[k], 5, 24, 3);
            return fps_since(t);
        };
        // The order of this list decides the samples: index 0 is the model, index 1 is OpenCV.
        ok = sim::run_rounds({model, peer}, sim::kBenchRounds, &samples);
        // The component is closed and released before its semaphore and buffers go, because its
        // callback and processing use them.
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        IP_Run_Deinit();
        VKMM_OSAL_DeleteSemaphore(d.sem);
        VKMM_OSAL_Free(in), VKMM_OSAL_Free(out);
    });
    // Has to come before the printing, as samples may lack entries when the run stopped early.
    if (!ok) {
        std::printf("ldcnsf_bench: %u x %u: a round failed\n", W, H);
        return false;
    }
    std::printf("%u x %u 4:2:0, frames per second (median of %d rounds, range)\n", W, H, sim::kBenchRounds);
    std::printf("  MODE_LDC_NSF on the coprocessor model:            ");
    sim::print_figure("%.2f", sim::round_figure(samples[0]));
    std::printf("\n  OpenCV remap + bilateralFilter (d 5, Y, Cb, Cr):  ");
    sim::print_figure("%.2f", sim::round_figure(samples[1]));
    std::printf("\n  model / OpenCV:                                   ");
    // The ratio is formed from the two sample lists rather than from the two printed medians;
    // above 1 the model is faster.
    sim::print_figure("%.3f", sim::round_figure(sim::round_ratios(samples[0], samples[1])));
    std::printf("\n");
    return true;
}

}  // namespace

int main() {
    // Both sizes are run before the results are combined, so a failure at the first does not skip
    // the second.
    const bool a = bench_size(1280, 720);
    const bool b = bench_size(1920, 1080);
    return a && b ? 0 : 1;
}
