// Megapixels per second of RASTEROP (NEON kernels and scalar kernels) and
// of pixman for a 32-bit copy, a 16-bit fill, a 32 -> 16 conversion and the
// per-pixel blend onto 32 bits, at 800 x 480 and 1280 x 720, in one run
// under the same emulator. Each operation runs once untimed on every side
// (the emulator translates code on its first use), then the sides take
// turns for five timed rounds; each figure is the median of its rounds,
// each ratio the median of the rounds' ratios, with its range.
// pixman picks its NEON paths from the hardware capabilities the emulator
// reports for its ARM processor, which include NEON.
// Usage: rasterop_bench [seconds per side and round].
#include <pixman.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include "board/bench_rounds.h"
#include "rop_kernels.h"

namespace {

double g_seconds = 0.25;

// Megapixels per second of fn over w x h pixels.
double measure(int w, int h, const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    int runs = 0;
    auto start = clock::now();
    double elapsed = 0;
    do {
        fn();
        ++runs;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < g_seconds);
    return static_cast<double>(w) * h * runs / elapsed / 1e6;
}

struct Buffer {
    std::vector<uint32_t> words;
    RopSurface desc{};
    Buffer(uint32_t fmt, int w, int h, int bpp) : words(static_cast<size_t>((w * bpp + 3) / 4) * h) {
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
        desc.size = sizeof(RopSurface);
        desc.format = fmt;
        desc.height = static_cast<uint32_t>(h);
        desc.stride = (w * bpp + 3) / 4 * 4;
        desc.pixels = reinterpret_cast<uint8_t*>(words.data());
    }
    pixman_image_t* image(pixman_format_code_t f, int w, int h) {
        return pixman_image_create_bits(f, w, h, words.data(), desc.stride);
    }
};

void row(const char* what, int w, int h, const RopRequest& req, const std::function<void()>& peer) {
    std::vector<std::vector<double>> s;
    sim::run_rounds({[&] { return measure(w, h, [&] { RASTEROP(&req, nullptr); }); },
                     [&] { return measure(w, h, [&] { rop::rasterop_with(rop::scalar_kernels(), &req); }); },
                     [&] { return measure(w, h, peer); }},
                    sim::kBenchRounds, &s);
    sim::RoundFigure neon = sim::round_figure(s[0]), scalar = sim::round_figure(s[1]), pix = sim::round_figure(s[2]);
    sim::RoundFigure vs_pix = sim::round_figure(sim::round_ratios(s[0], s[2]));
    sim::RoundFigure vs_scalar = sim::round_figure(sim::round_ratios(s[0], s[1]));
    std::printf("%-22s %4dx%-4d %9.1f %9.1f %9.1f %6.2f (%.2f-%.2f) %6.2f (%.2f-%.2f)\n", what, w, h, neon.median,
                scalar.median, pix.median, vs_pix.median, vs_pix.lo, vs_pix.hi, vs_scalar.median, vs_scalar.lo,
                vs_scalar.hi);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    std::printf("medians of %d alternating rounds of %.2f s a side, after an untimed round\n", sim::kBenchRounds,
                g_seconds);
    std::printf("%-22s %9s %9s %9s %9s %18s %18s\n", "operation", "size", "neon", "scalar", "pixman",
                "neon/pixman", "neon/scalar");
    std::printf("%-22s %9s %9s %9s %9s %18s %18s\n", "", "", "MP/s", "MP/s", "MP/s", "(range)", "(range)");
    const int sizes[][2] = {{800, 480}, {1280, 720}};
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        RopRect all{0, 0, w, h};
        {
            Buffer src(ROP_FMT_ARGB8888, w, h, 4), dst(ROP_FMT_ARGB8888, w, h, 4);
            RopRequest r = {};
            r.size = sizeof r; r.flags = ROP_FLAG_ROP; r.rop4 = ROP_ROP4_COPY;
            r.dest = &dst.desc; r.dest_rect = all; r.source = &src.desc; r.source_rect = all;
            row("copy 32-bit", w, h, r, [&] {
                pixman_blt(src.words.data(), dst.words.data(), src.desc.stride / 4, dst.desc.stride / 4, 32, 32, 0, 0,
                           0, 0, w, h);
            });
        }
        {
            Buffer dst(ROP_FMT_RGB565, w, h, 2), brush(ROP_FMT_RGB565, 1, 1, 2);
            RopRequest r = {};
            r.size = sizeof r; r.flags = ROP_FLAG_ROP; r.rop4 = ROP_ROP4_FILL;
            r.dest = &dst.desc; r.dest_rect = all; r.brush = &brush.desc; r.brush_width = r.brush_height = 1;
            row("fill 16-bit", w, h, r, [&] {
                pixman_fill(dst.words.data(), dst.desc.stride / 4, 16, 0, 0, w, h, 0x1234);
            });
        }
        {
            Buffer src(ROP_FMT_XRGB8888, w, h, 4), dst(ROP_FMT_RGB565, w, h, 2);
            RopRequest r = {};
            r.size = sizeof r; r.flags = ROP_FLAG_ROP; r.rop4 = ROP_ROP4_COPY;
            r.dest = &dst.desc; r.dest_rect = all; r.source = &src.desc; r.source_rect = all;
            pixman_image_t *ps = src.image(PIXMAN_x8r8g8b8, w, h), *pd = dst.image(PIXMAN_r5g6b5, w, h);
            row("convert 32 -> 16", w, h, r, [&] {
                pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, w, h);
            });
            pixman_image_unref(ps);
            pixman_image_unref(pd);
        }
        {
            Buffer src(ROP_FMT_ARGB8888, w, h, 4), dst(ROP_FMT_ARGB8888, w, h, 4);
            RopRequest r = {};
            r.size = sizeof r; r.flags = ROP_FLAG_BLEND; r.blend_function = ROP_BLEND_PERPIXEL32;
            r.dest = &dst.desc; r.dest_rect = all; r.source = &src.desc; r.source_rect = all;
            pixman_image_t *ps = src.image(PIXMAN_a8r8g8b8, w, h), *pd = dst.image(PIXMAN_a8r8g8b8, w, h);
            row("blend per-pixel -> 32", w, h, r, [&] {
                pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, w, h);
            });
            pixman_image_unref(ps);
            pixman_image_unref(pd);
        }
    }
    return 0;
}
