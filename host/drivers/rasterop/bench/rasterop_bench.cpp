// Megapixels per second of RASTEROP (NEON kernels and scalar kernels) and
// of pixman for a 32-bit copy, a 16-bit fill, a 32 -> 16 conversion and the
// per-pixel blend onto 32 bits, at 800 x 480 and 1280 x 720, in one run
// under the same emulator. Usage: rasterop_bench [seconds per figure].
#include <pixman.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include "rop_kernels.h"

namespace {

double g_seconds = 0.3;

// Megapixels per second of fn over w x h pixels.
double measure(int w, int h, const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    fn(); // warm the caches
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
    double neon = measure(w, h, [&] { RASTEROP(&req, nullptr); });
    double scalar = measure(w, h, [&] { rop::rasterop_with(rop::scalar_kernels(), &req); });
    double pix = measure(w, h, peer);
    std::printf("%-22s %4dx%-4d %9.1f %9.1f %9.1f %10.2f %10.2f\n", what, w, h, neon, scalar, pix, neon / pix,
                neon / scalar);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    std::printf("%-22s %9s %9s %9s %9s %10s %10s\n", "operation", "size", "neon", "scalar", "pixman", "neon/pixman",
                "neon/scalar");
    std::printf("%-22s %9s %9s %9s %9s\n", "", "", "MP/s", "MP/s", "MP/s");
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
