// pixman as the outside judge: RASTEROP's per-pixel blend onto 0xB820,
// its 32 <-> 16 conversions, copies and fills give pixman's pixels.
#include <gtest/gtest.h>
#include <pixman.h>
#include "rop_fixture.h"

using namespace roptest;

namespace {

// Runs each operation on equal pixels through both RASTEROP and pixman and compares the bytes. The
// judge surfaces are copies of the destination taken before the call, so both sides start from the
// same random content. A copied Surface keeps its original's desc.pixels pointer, so a judge is
// reached only through its own bytes, by wrap and at, and must not be handed to RASTEROP.
constexpr int W = 61, H = 23;

// The image borrows the surface's bytes, so the Surface must outlive it and unref leaves the
// pixels alone.
pixman_image_t* wrap(pixman_format_code_t f, Surface& s) {
    return pixman_image_create_bits(f, W, H, reinterpret_cast<uint32_t*>(s.bytes.data()), s.desc.stride);
}

// Surfaces with 4-byte-aligned rows of W pixels, as pixman wants them.
Surface surface(uint32_t fmt, int bpp, uint32_t seed) {
    Surface s(fmt, W, H, bpp, seed);
    // Still fits the buffer, which the fixture sized for W * bpp + 8 bytes a row: at 3 bytes a
    // pixel, 183 rounds up to 184, plus 4 makes 188, against 191.
    s.desc.stride = (W * bpp + 3) / 4 * 4 + 4;
    return s;
}

// OVER expects colours already scaled by alpha. The division truncates: colour 200 at alpha 128
// gives 25600 / 255 = 100.
void premultiply(Surface& s) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = s.at(x, y, 4);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] * p[3] / 255);
        }
}

TEST(RasteropAgainstPixman, PerPixelBlendOntoArgbIsOver) {
    Surface src = surface(ROP_FMT_ARGB8888, 4, 21), dst = surface(ROP_FMT_ARGB8888, 4, 22);
    premultiply(src);
    premultiply(dst);
    Surface judge = dst;
    RopRequest r = request(ROP_FLAG_BLEND, 0, &dst.desc, {0, 0, W, H}, &src.desc, {0, 0, W, H});
    r.blend_function = ROP_BLEND_PERPIXEL32;
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    pixman_image_t *ps = wrap(PIXMAN_a8r8g8b8, src), *pd = wrap(PIXMAN_a8r8g8b8, judge);
    pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    for (int y = 0; y < H; ++y) ASSERT_EQ(0, std::memcmp(dst.at(0, y, 4), judge.at(0, y, 4), W * 4)) << "row " << y;
}

TEST(RasteropAgainstPixman, ThirtyTwoToSixteenAndBack) {
    Surface s32 = surface(ROP_FMT_XRGB8888, 4, 31), d16 = surface(ROP_FMT_RGB565, 2, 32), j16 = d16;
    RopRequest r = request(ROP_FLAG_ROP, ROP_ROP4_COPY, &d16.desc, {0, 0, W, H}, &s32.desc, {0, 0, W, H});
    ASSERT_EQ(RASTEROP(&r, nullptr), 0);
    pixman_image_t *ps = wrap(PIXMAN_x8r8g8b8, s32), *pd = wrap(PIXMAN_r5g6b5, j16);
    pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    for (int y = 0; y < H; ++y) ASSERT_EQ(0, std::memcmp(d16.at(0, y, 2), j16.at(0, y, 2), W * 2)) << "row " << y;

    // 16 -> 32: the colour bytes are pixman's; our fourth byte is 0.
    Surface d32 = surface(ROP_FMT_XRGB8888, 4, 33), j32 = d32;
    RopRequest b = request(ROP_FLAG_ROP, ROP_ROP4_COPY, &d32.desc, {0, 0, W, H}, &d16.desc, {0, 0, W, H});
    ASSERT_EQ(RASTEROP(&b, nullptr), 0);
    ps = wrap(PIXMAN_r5g6b5, d16);
    pd = wrap(PIXMAN_x8r8g8b8, j32);
    pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The fourth byte of x8r8g8b8 carries no meaning for pixman, so j[3] is not compared.
            const uint8_t *o = d32.at(x, y, 4), *j = j32.at(x, y, 4);
            ASSERT_TRUE(o[0] == j[0] && o[1] == j[1] && o[2] == j[2] && o[3] == 0) << x << "," << y;
        }
}

TEST(RasteropAgainstPixman, CopiesAndFills) {
    // PAL8 can pass as a8 because both sides share one format and the bytes are only moved.
    struct { uint32_t fmt; int bpp; pixman_format_code_t pf; } kinds[] = {
        {ROP_FMT_PAL8, 1, PIXMAN_a8}, {ROP_FMT_RGB565, 2, PIXMAN_r5g6b5},
        {ROP_FMT_RGB888, 3, PIXMAN_r8g8b8}, {ROP_FMT_ARGB8888, 4, PIXMAN_a8r8g8b8},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.bpp);
        Surface src = surface(k.fmt, k.bpp, 41), dst = surface(k.fmt, k.bpp, 42), judge = dst;
        RopRequest r = request(ROP_FLAG_ROP, ROP_ROP4_COPY, &dst.desc, {5, 3, 47, 17}, &src.desc, {9, 2, 47, 17});
        ASSERT_EQ(RASTEROP(&r, nullptr), 0);
        pixman_image_t *ps = wrap(k.pf, src), *pd = wrap(k.pf, judge);
        // The offsets are source, unused mask, destination; request() takes the destination first.
        pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 9, 2, 0, 0, 5, 3, 47, 17);
        pixman_image_unref(ps);
        pixman_image_unref(pd);
        // Comparing whole buffers, padding included, also catches a write outside the rectangle.
        ASSERT_EQ(dst.bytes, judge.bytes);

        // A fill of the brush pixel at (2, 1) over an odd rectangle.
        Surface brush = surface(k.fmt, k.bpp, 43);
        RopRequest f = request(ROP_FLAG_ROP, ROP_ROP4_FILL, &dst.desc, {1, 4, 53, 15}, nullptr, {});
        f.brush = &brush.desc;
        f.brush_x = 2;
        f.brush_y = 1;
        ASSERT_EQ(RASTEROP(&f, nullptr), 0);
        uint32_t v = 0;
        std::memcpy(&v, brush.at(2, 1, k.bpp), k.bpp);
        // pixman_fill does not handle 24 bits, so this depth goes through a colour with 16-bit
        // channels: 0xAB * 0x101 = 0xABAB, which reduces to 0xAB again.
        if (k.bpp == 3) {
            pixman_image_t* pj = wrap(k.pf, judge);
            pixman_color_t c = {static_cast<uint16_t>(((v >> 16) & 0xFF) * 0x101), static_cast<uint16_t>(((v >> 8) & 0xFF) * 0x101),
                                static_cast<uint16_t>((v & 0xFF) * 0x101), 0xFFFF};
            pixman_rectangle16_t rect = {1, 4, 53, 15};
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, pj, &c, 1, &rect);
            pixman_image_unref(pj);
        } else {
            // The stride here counts 32-bit words: 128 / 4 = 32 for 16-bit pixels.
            ASSERT_TRUE(pixman_fill(reinterpret_cast<uint32_t*>(judge.bytes.data()), judge.desc.stride / 4, k.bpp * 8,
                                    1, 4, 53, 15, v));
        }
        ASSERT_EQ(dst.bytes, judge.bytes);
    }
}

} // namespace
