// The kernel family: every NEON member against its scalar reference,
// exactly, over rectangles of odd sizes and offsets; the arithmetic's
// fixed points through RASTEROP; rotations write the whole rectangle.
#include <gtest/gtest.h>
#include "rop_fixture.h"
#include "rop_kernels.h"

using namespace roptest;
using namespace rop;

namespace {

struct Member {
    KernelId id;
    const char* name;
    int sbpp, dbpp;  // bytes per pixel (source 0: none)
    bool swap;       // source rectangle is the destination's transposed
    bool pairs;      // YUV pixel pairs: x and width even
    enum Extra { NONE, PALETTE, ALPHA, HEIGHT, RECIPROCAL, BRUSH } extra;
    bool even_rows = false; // planar to 16 bits: y and height even too
};

const Member k_members[] = {
    {K_COPY8, "copy8", 1, 1, false, false, Member::NONE},
    {K_COPY16, "copy16", 2, 2, false, false, Member::NONE},
    {K_COPY24, "copy24", 3, 3, false, false, Member::NONE},
    {K_COPY32, "copy32", 4, 4, false, false, Member::NONE},
    {K_FILL8, "fill8", 0, 1, false, false, Member::BRUSH},
    {K_FILL16, "fill16", 0, 2, false, false, Member::BRUSH},
    {K_FILL24, "fill24", 0, 3, false, false, Member::BRUSH},
    {K_FILL32, "fill32", 0, 4, false, false, Member::BRUSH},
    {K_ROT90_8, "rot90_8", 1, 1, true, false, Member::NONE},
    {K_ROT90_16, "rot90_16", 2, 2, true, false, Member::NONE},
    {K_ROT180_16, "rot180_16", 2, 2, false, false, Member::NONE},
    {K_ROT270_16, "rot270_16", 2, 2, true, false, Member::NONE},
    {K_ROT90_YUV, "rot90_yuv", 2, 2, true, true, Member::NONE},
    {K_ROT180_YUV, "rot180_yuv", 2, 2, false, true, Member::NONE},
    {K_ROT270_YUV, "rot270_yuv", 2, 2, true, true, Member::NONE},
    {K_PAL_TO16, "pal16", 1, 2, false, false, Member::PALETTE},
    {K_PAL_TO24, "pal24", 1, 3, false, false, Member::PALETTE},
    {K_PAL_TO32, "pal32", 1, 4, false, false, Member::PALETTE},
    {K_16_TO24, "16to24", 2, 3, false, false, Member::NONE},
    {K_16_TO32, "16to32", 2, 4, false, false, Member::NONE},
    {K_24_TO16, "24to16", 3, 2, false, false, Member::NONE},
    {K_24_TO32, "24to32", 3, 4, false, false, Member::NONE},
    {K_32_TO16, "32to16", 4, 2, false, false, Member::NONE},
    {K_32_TO24, "32to24", 4, 3, false, false, Member::NONE},
    {K_YUV_TO16, "yuv16", 2, 2, false, true, Member::NONE},
    {K_YUV_TO24, "yuv24", 2, 3, false, true, Member::NONE},
    {K_YUV_TO32, "yuv32", 2, 4, false, true, Member::NONE},
    {K_420_TO16, "420to16", 1, 2, false, true, Member::HEIGHT, true},
    {K_420_TO422, "420to422", 1, 2, false, true, Member::HEIGHT},
    {K_24_TO_YUV, "24toyuv", 3, 2, false, true, Member::NONE},
    {K_UNPREMUL, "unpremul", 4, 4, false, false, Member::RECIPROCAL},
    {K_UNPREMUL_INPLACE, "unpremul_inplace", 0, 4, false, false, Member::RECIPROCAL},
    {K_BLEND_CONST16, "blend_const16", 2, 2, false, false, Member::ALPHA},
    {K_BLEND_32_TO16, "blend_32to16", 4, 2, false, false, Member::NONE},
    {K_BLEND_32_TO32, "blend_32to32", 4, 4, false, false, Member::NONE},
    {K_BLEND_P32_TO32, "blend_p32to32", 4, 4, false, false, Member::NONE},
};
static_assert(std::size(k_members) == K_COUNT, "every member of the family is compared");

// Destination x, y, width, height and source x, y: odd and even sizes,
// below and above the vector widths, rows of tiles and remainders, and rows
// longer than the widest unrolled step (128 bytes) at every pixel size.
struct Place { int dx, dy, w, h, sx, sy; };
const Place k_places[] = {
    {3, 5, 37, 19, 1, 2}, {0, 0, 16, 16, 0, 0}, {1, 1, 1, 1, 3, 3}, {7, 2, 50, 10, 5, 9},
    {2, 9, 23, 9, 11, 1}, {0, 3, 64, 8, 2, 4}, {5, 0, 13, 33, 0, 7}, {3, 1, 150, 4, 2, 3},
};

TEST(RasteropKernels, NeonMatchesScalarExactly) {
    const int W = 160, H = 96;
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = 0x9E3779B9u * (i + 1);
    for (const Member& m : k_members)
        for (const Place& p0 : k_places)
            for (uint32_t alpha : {0u, 77u, 128u, 255u}) {
                if (m.extra != Member::ALPHA && alpha != 0) continue;
                Place p = p0;
                if (m.pairs) { p.dx &= ~1; p.sx &= ~1; p.w = (p.w + 1) & ~1; }
                if (m.even_rows) { p.sy &= ~1; p.h = (p.h + 1) & ~1; }
                SCOPED_TRACE(::testing::Message() << m.name << " at " << p.dx << "," << p.dy << " " << p.w << "x"
                                                  << p.h << " alpha " << alpha);
                Surface src(0, W, H, 4, 11), neon(0, W, H, 4, 12);
                Surface scalar = neon;
                // Pictures with real alpha for the alpha kernels: premultiplied-like
                // values plus saturated extremes in the random ones.
                uintptr_t extra = 0;
                switch (m.extra) {
                case Member::PALETTE: extra = reinterpret_cast<uintptr_t>(palette); break;
                case Member::ALPHA: extra = alpha; break;
                case Member::HEIGHT: extra = H; break;
                case Member::RECIPROCAL: extra = reinterpret_cast<uintptr_t>(k_reciprocal); break;
                case Member::BRUSH: extra = 0xA1B2C3D4u; break;
                default: break;
                }
                const uint8_t* s = m.sbpp ? src.bytes.data() : nullptr;
                int32_t ss = m.sbpp ? src.desc.stride : 0;
                neon_kernels().k[m.id](neon.bytes.data(), neon.desc.stride, p.dx, p.dy, p.w, p.h, s, ss, p.sx, p.sy, extra);
                scalar_kernels().k[m.id](scalar.bytes.data(), scalar.desc.stride, p.dx, p.dy, p.w, p.h, s, ss, p.sx, p.sy, extra);
                ASSERT_EQ(neon.bytes, scalar.bytes);
                // Nothing outside the destination rectangle changed.
                Surface orig(0, W, H, 4, 12);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < neon.desc.stride; ++x) {
                        bool inside = y >= p.dy && y < p.dy + p.h && x >= p.dx * m.dbpp && x < (p.dx + p.w) * m.dbpp;
                        if (!inside) {
                            ASSERT_EQ(neon.bytes[y * neon.desc.stride + x], orig.bytes[y * neon.desc.stride + x]) << x << "," << y;
                        }
                    }
            }
}

// Every rotation writes the whole rectangle: a 10 x 10 rotation on a
// destination preset to a value no source pixel has writes all 100 pixels.
TEST(RasteropKernels, RotationsWriteTheWholeRectangle) {
    const KernelId ids[] = {K_ROT90_8, K_ROT90_16, K_ROT180_16, K_ROT270_16, K_ROT90_YUV, K_ROT180_YUV, K_ROT270_YUV};
    const int bpp[] = {1, 2, 2, 2, 2, 2, 2};
    for (const KernelTable* kt : {&neon_kernels(), &scalar_kernels()})
        for (size_t k = 0; k < std::size(ids); ++k)
            for (int n : {10, 8, 14}) {
                SCOPED_TRACE(::testing::Message() << "kernel " << ids[k] << " size " << n);
                std::vector<uint8_t> src(32 * 32 * 2, 0x11), dst(32 * 32 * 2, 0xEE);
                kt->k[ids[k]](dst.data(), 64, 2, 2, n, n, src.data(), 64, 0, 0, 0);
                int written = 0;
                for (int y = 2; y < 2 + n; ++y)
                    for (int x = 2; x < 2 + n; ++x) written += dst[y * 64 + x * bpp[k]] == 0x11;
                EXPECT_EQ(written, n * n);
            }
}

TEST(RasteropKernels, NinetyDegreesOfRowNumbersReadsSevenDownToZero) {
    for (const KernelTable* kt : {&neon_kernels(), &scalar_kernels()}) {
        uint16_t src[8][8], dst[8][8] = {};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) src[y][x] = static_cast<uint16_t>(y);
        kt->k[K_ROT90_16](reinterpret_cast<uint8_t*>(dst), 16, 0, 0, 8, 8, reinterpret_cast<uint8_t*>(src), 16, 0, 0, 0);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[j][i], 7 - i) << i << "," << j;
    }
}

// One-pixel-wide surfaces for the fixed points of the arithmetic, run through RASTEROP.
int32_t copy1(uint32_t dfmt, void* dpix, int32_t dstride, uint32_t sfmt, const void* spix, int32_t sstride, int w,
              int h = 1) {
    RopSurface d{}, s{};
    d.size = s.size = sizeof(RopSurface);
    d.format = dfmt;
    s.format = sfmt;
    d.pixels = static_cast<uint8_t*>(dpix);
    s.pixels = static_cast<uint8_t*>(const_cast<void*>(spix));
    d.stride = dstride;
    s.stride = sstride;
    s.height = static_cast<uint32_t>(h);
    RopRequest r = request(1, ROP_ROP4_COPY, &d, {0, 0, w, h}, &s, {0, 0, w, h});
    return RASTEROP(&r, nullptr);
}

TEST(RasteropKernels, FixedPointsOfTheArithmetic) {
    // 0xFFFF expands to 255, 255, 255 and reduces back.
    uint16_t white = 0xFFFF, back = 0;
    uint8_t rgb[3] = {};
    ASSERT_EQ(copy1(ROP_FMT_RGB888, rgb, 3, ROP_FMT_RGB565, &white, 2, 1), 0);
    EXPECT_EQ(rgb[0], 255); EXPECT_EQ(rgb[1], 255); EXPECT_EQ(rgb[2], 255);
    ASSERT_EQ(copy1(ROP_FMT_RGB565, &back, 2, ROP_FMT_RGB888, rgb, 3, 1), 0);
    EXPECT_EQ(back, 0xFFFF);
    // YUV (U 128, Y 16, V 128, Y 235) gives black and (253, 253, 253).
    const uint8_t yuv[4] = {128, 16, 128, 235};
    uint8_t out[6] = {};
    ASSERT_EQ(copy1(ROP_FMT_RGB888, out, 6, ROP_FMT_YUYV422, yuv, 4, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0, 0, 0, 253, 253, 253}));
    // White RGB gives Y 235 and neutral chroma.
    const uint8_t white24[6] = {255, 255, 255, 255, 255, 255};
    uint8_t y422[4] = {};
    ASSERT_EQ(copy1(ROP_FMT_YUYV422, y422, 4, ROP_FMT_RGB888, white24, 6, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(y422, y422 + 4), (std::vector<uint8_t>{128, 235, 128, 235}));
    // Un-premultiplying: alpha 0 gives colour 0, alpha 255 keeps it.
    const uint8_t pm[8] = {10, 20, 30, 0, 10, 20, 30, 255};
    uint8_t um[8] = {};
    ASSERT_EQ(copy1(ROP_FMT_PARGB8888, um, 8, ROP_FMT_PARGB8888, pm, 8, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(um, um + 8), (std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 255}));
    // Full-range luma with strong chroma clamps instead of wrapping round.
    const uint8_t hot[4] = {255, 255, 255, 255};
    uint8_t hot_out[6] = {};
    ASSERT_EQ(copy1(ROP_FMT_RGB888, hot_out, 6, ROP_FMT_YUYV422, hot, 4, 2), 0);
    EXPECT_EQ(hot_out[0], 255); // blue
}

TEST(RasteropKernels, ConstantAlphaBlend) {
    struct { uint32_t alpha; uint16_t dst, src, want; } cases[] = {
        {0, 0x1234, 0xFFFF, 0x1234}, {255, 0x1234, 0xBEEF, 0xBEEF}, {128, 0x0000, 0xFFFF, 0x8410},
    };
    for (auto& c : cases) {
        std::vector<uint16_t> d(9, c.dst), s(9, c.src);
        RopSurface dd{}, sd{};
        dd.size = sd.size = sizeof(RopSurface);
        dd.format = sd.format = ROP_FMT_RGB565;
        dd.pixels = reinterpret_cast<uint8_t*>(d.data());
        sd.pixels = reinterpret_cast<uint8_t*>(s.data());
        dd.stride = sd.stride = 18;
        RopRequest r = request(ROP_FLAG_BLEND, 0, &dd, {0, 0, 9, 1}, &sd, {0, 0, 9, 1});
        r.blend_function = ROP_BLEND_CONSTANT;
        r.constant_alpha = 0x100 | c.alpha; // only the low 8 bits count
        ASSERT_EQ(RASTEROP(&r, nullptr), 0);
        for (uint16_t v : d) EXPECT_EQ(v, c.want) << "alpha " << c.alpha;
    }
}

} // namespace
