// Frames per second of the codec filters' NV12 to RGB565 conversion at
// 1280 x 720 and 1920 x 1088, beside libyuv's NV12ToRGB565 and libswscale's
// NV12 -> RGB565LE on the same frames in the same run, with the ratios.
// Wall time of this process (the conversion is plain CPU work; under
// qemu-user every figure is scaled alike, so the ratios are what count).
// Each side runs once untimed, then five timed rounds in turn; medians
// with their ranges.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/bench_rounds.h"
#include "filters/nv12.h"
#include "libyuv.h"
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

// libavutil's static library lists every hardware device type; the
// benchmark uses none, so their tables are empty here and their
// libraries are not needed.
extern "C" {
char ff_hwcontext_type_drm[128], ff_hwcontext_type_opencl[128], ff_hwcontext_type_vaapi[128],
    ff_hwcontext_type_vdpau[128], ff_hwcontext_type_vulkan[128];
}

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double fps(F&& convert, int frames) {
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) convert();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return frames / s;
}

void run(int w, int h, int frames) {
    std::vector<uint8_t> nv12(size_t(w) * h * 3 / 2);
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = uint8_t(i * 2654435761u >> 24);   // a busy picture
    const uint8_t* y = nv12.data();
    const uint8_t* uv = y + size_t(w) * h;
    std::vector<uint16_t> ours(size_t(w) * h), yuv(size_t(w) * h), sws(size_t(w) * h);

    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGB565LE, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    if (!ctx) {
        std::fprintf(stderr, "nv12_rgb565_bench: no libswscale context\n");
        return;
    }
    const uint8_t* src[4] = {y, uv, nullptr, nullptr};
    const int srcStride[4] = {w, w, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(sws.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {w * 2, 0, 0, 0};
    sim::Compared f;
    sim::compare_rounds(
        {[&] { return fps([&] { Nv12ToRgb565(nv12.data(), uint32_t(w), uint32_t(h), ours.data()); }, frames); },
         [&] {
             return fps(
                 [&] { libyuv::NV12ToRGB565(y, w, uv, w, reinterpret_cast<uint8_t*>(yuv.data()), w * 2, w, h); },
                 frames);
         },
         [&] { return fps([&] { sws_scale(ctx, src, srcStride, 0, h, dst, dstStride); }, frames); }},
        &f);
    sws_freeContext(ctx);
    // How far the three agree (their integer rounding differs a little).
    int diff = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int r = (ours[i] >> 11) - (yuv[i] >> 11);
        if (r > diff) diff = r;
        if (-r > diff) diff = -r;
    }
    std::printf("%4d x %4d  codec_filters %s fps  libyuv %s fps  libswscale %s fps\n"
                "             ours/libyuv %s  ours/libswscale %s  (largest red difference to libyuv: %d)\n",
                w, h, sim::figure_text("%.1f", f.side[0]).c_str(), sim::figure_text("%.1f", f.side[1]).c_str(),
                sim::figure_text("%.1f", f.side[2]).c_str(), sim::figure_text("%.2f", f.ratio(0, 1)).c_str(),
                sim::figure_text("%.2f", f.ratio(0, 2)).c_str(), diff);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    std::printf("NV12 to RGB565, %d frames a side and round; medians of %d rounds in turn after an untimed round\n",
                frames, sim::kBenchRounds);
    run(1280, 720, frames);
    run(1920, 1088, frames);
    return 0;
}
