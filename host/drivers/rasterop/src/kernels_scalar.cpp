// The scalar kernels: every member of the family written pixel by pixel
// from the arithmetic of the formats. They are the reference the NEON
// kernels are compared with, and the library can be built on them.
#include <algorithm>
#include "rop_kernels.h"

namespace rop {
namespace {

// This parameter list must agree with the one the NEON kernels use, since they call these entries
// for their leftover columns with a shifted origin and a smaller width.
#define KARGS uint8_t* dst, int32_t dstride, int32_t dx, int32_t dy, int32_t w, int32_t h, \
              const uint8_t* src, int32_t sstride, int32_t sx, int32_t sy, uintptr_t extra
// For kernels that never read src: the fills and the in-place un-premultiply.
#define UNUSED_SRC (void)src, (void)sstride, (void)sx, (void)sy

inline uint8_t* drow(uint8_t* d, int32_t stride, int32_t x, int32_t y, int bpp) {
    return d + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * bpp;
}
inline const uint8_t* srow(const uint8_t* s, int32_t stride, int32_t x, int32_t y, int bpp) {
    return s + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * bpp;
}
// Pixels are put together byte by byte, low byte first, so the address may be odd and the
// machine's own byte order plays no part.
inline uint16_t ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void st16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline uint32_t ld32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Stores the low half first: 0x11223344 becomes the bytes 44 33 22 11.
inline void st32(uint8_t* p, uint32_t v) { st16(p, v); st16(p + 2, v >> 16); }

// 16-bit channel expansion and reduction.
struct Rgb { uint32_t r, g, b; };
// Repeating the top bits below makes the range reach 255: a 5-bit 16 becomes 128 | 4 = 132, and a
// 6-bit 32 becomes 128 | 2 = 130.
inline Rgb expand(uint32_t p) {
    uint32_t r5 = (p >> 11) & 31, g6 = (p >> 5) & 63, b5 = p & 31;
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
}
// Expects channels of at most 255, as a larger one would spill into the next field. Cutting the
// low bits undoes expand exactly: 132 >> 3 is 16 again.
inline uint32_t reduce(uint32_t r, uint32_t g, uint32_t b) { return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); }

inline uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// YUV to RGB of one luma sample with its pair's chroma. The sums are kept
// in 32 bits, so a bright sample with strong blue clamps to 255 instead of
// wrapping round.
inline Rgb yuv_rgb(int32_t Y, int32_t U, int32_t V) {
    // The factors are scaled by 64, hence the shift by 6. Luma 235 with neutral chroma 128 gives
    // 219 * 74 = 16206, which is 253 in all three channels. A negative sum stays negative through
    // the shift and clamps to 0.
    int32_t y = std::max(Y - 16, 0) * 74, u = U - 128, v = V - 128;
    return {clamp8((y + 102 * v) >> 6), clamp8((y - 25 * u - 52 * v) >> 6), clamp8((y + 129 * u) >> 6)};
}

template <int BPP>
void copy_rows(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, BPP);
        const uint8_t* s = srow(src, sstride, sx, sy + j, BPP);
        // Counts bytes, so one loop serves all pixel sizes; a width of zero or less copies
        // nothing.
        for (int32_t n = 0; n < w * BPP; ++n) d[n] = s[n];
    }
}

template <int BPP>
void fill(KARGS) {
    UNUSED_SRC;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, BPP);
        // Writes the colour's low byte first: a 24-bit fill with 0x112233 stores 33 22 11 for each
        // pixel.
        for (int32_t i = 0; i < w; ++i)
            for (int b = 0; b < BPP; ++b) d[i * BPP + b] = static_cast<uint8_t>(extra >> (8 * b));
    }
}

// Rotations: (i, j) inside the destination rectangle, the source pixel
// relative to the source rectangle's origin.
template <int BPP, int D>
void rotate(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            // w and h belong to the destination, so at 90 and 270 degrees the source is h wide and
            // w high. For w = 4 and h = 2, destination (0, 0) takes source (0, 3) at 90 degrees
            // and (1, 0) at 270.
            int32_t x, y;
            if (D == 90) { x = j; y = w - 1 - i; }
            else if (D == 270) { x = h - 1 - j; y = i; }
            else { x = w - 1 - i; y = h - 1 - j; }
            const uint8_t* s = srow(src, sstride, sx + x, sy + y, BPP);
            uint8_t* d = drow(dst, dstride, dx + i, dy + j, BPP);
            for (int b = 0; b < BPP; ++b) d[b] = s[b];
        }
}

// One luma sample of a YUV 4:2:2 surface and its pair's chroma.
struct YuvPix { uint8_t y, u, v; };
inline YuvPix yuv_at(const uint8_t* base, int32_t stride, int32_t x, int32_t y) {
    // x is the column in the surface, not in the rectangle, because pairs start at even surface
    // columns. Column 5 belongs to the pair at byte 8, and its luma is byte 3 of that pair.
    const uint8_t* pair = base + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x & ~1) * 2;
    return {pair[(x & 1) ? 3 : 1], pair[0], pair[2]};
}

// YUV 4:2:2 rotations by pixel pairs: each destination pair takes its two
// luma samples by the rotation's mapping and the mean of the chroma of the
// two source pixels that feed it.
template <int D>
void rotate_yuv(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i + 1 < w + 1; i += 2) {
            YuvPix p[2];
            for (int k = 0; k < 2; ++k) {
                // With an odd width the last pair has one pixel. Holding ii at w - 1 uses that
                // pixel twice, so its chroma is averaged with itself and no source pixel outside
                // the rectangle is read.
                int32_t ii = std::min(i + k, w - 1), x, y;
                if (D == 90) { x = j; y = w - 1 - ii; }
                else if (D == 270) { x = h - 1 - j; y = ii; }
                else { x = w - 1 - ii; y = h - 1 - j; }
                p[k] = yuv_at(src, sstride, sx + x, sy + y);
            }
            uint8_t* d = drow(dst, dstride, dx + i, dy + j, 2);
            d[1] = p[0].y;
            // For that single last pixel the second luma byte is left alone, while U and V are
            // both written because the pixel needs them.
            if (i + 1 < w) d[3] = p[1].y;
            // The mean rounds down, as the halving add of the NEON kernel does. Where both pixels
            // come from one source pair, its chroma passes through unchanged.
            d[0] = static_cast<uint8_t>((p[0].u + p[1].u) >> 1);
            d[2] = static_cast<uint8_t>((p[0].v + p[1].v) >> 1);
        }
}

template <int OUT>
inline void put_rgb(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint8_t fourth) {
    // 5-6-5 output is packed by reduce; the wider formats lie as blue, green, red. fourth has no
    // effect unless OUT is 4.
    if (OUT == 2) st16(d, reduce(r, g, b));
    else { d[0] = static_cast<uint8_t>(b); d[1] = static_cast<uint8_t>(g); d[2] = static_cast<uint8_t>(r); if (OUT == 4) d[3] = fourth; }
}

template <int OUT>
void palette(KARGS) {
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(extra);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 1);
        for (int32_t i = 0; i < w; ++i) {
            // The entry must already suit the destination: 16-bit output takes its low 16 bits and
            // 24-bit output its low three bytes, with no conversion.
            uint32_t e = pal[s[i]];
            if (OUT == 2) st16(d + 2 * i, e);
            else if (OUT == 3) { d[3 * i] = static_cast<uint8_t>(e); d[3 * i + 1] = static_cast<uint8_t>(e >> 8); d[3 * i + 2] = static_cast<uint8_t>(e >> 16); }
            else st32(d + 4 * i, e);
        }
    }
}

// RGB to RGB conversions: IN and OUT are bytes per pixel (2 is 5-6-5).
template <int IN, int OUT>
void convert(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        const uint8_t* s = srow(src, sstride, sx, sy + j, IN);
        for (int32_t i = 0; i < w; ++i) {
            // Sources of 3 and 4 bytes share one path, since their first three bytes lie in the
            // same order. The fourth byte of a 32-bit source is ignored.
            Rgb c = IN == 2 ? expand(ld16(s + 2 * i)) : Rgb{s[IN * i + 2], s[IN * i + 1], s[IN * i]};
            put_rgb<OUT>(d + OUT * i, c.r, c.g, c.b, 0);
        }
    }
}

template <int OUT>
void yuv_to_rgb(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        for (int32_t i = 0; i < w; ++i) {
            // Passing the absolute column lets the rectangle start on either pixel of a pair. Both
            // pixels use the pair's chroma as it is, without interpolation.
            YuvPix p = yuv_at(src, sstride, sx + i, sy + j);
            Rgb c = yuv_rgb(p.y, p.u, p.v);
            put_rgb<OUT>(d + OUT * i, c.r, c.g, c.b, 0xFF);
        }
    }
}

// Planar 4:2:0: U after height * stride bytes of Y, V after a further
// (height / 2) * (stride / 2) bytes; the chroma sample (x / 2, y / 2)
// serves a 2 x 2 block of luma.
struct Planes { const uint8_t *y, *u, *v; int32_t cstride; };
inline Planes planes(const uint8_t* src, int32_t sstride, uintptr_t height) {
    // With a stride of 16 and a height of 8, U starts at byte 128 and V at 128 + 4 * 8 = 160. The
    // height passed in extra is that of the surface, so it does not change when a part of it is
    // drawn.
    const uint8_t* u = src + static_cast<intptr_t>(height) * sstride;
    int32_t cs = sstride / 2;
    return {src, u, u + static_cast<intptr_t>(height / 2) * cs, cs};
}

void yuv420_to16(KARGS) {
    Planes p = planes(src, sstride, extra);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        int32_t y = sy + j;
        for (int32_t i = 0; i < w; ++i) {
            int32_t x = sx + i;
            // Both coordinates are absolute, so the chroma sample stays right when the rectangle
            // starts at an odd row or column.
            intptr_t c = static_cast<intptr_t>(y / 2) * p.cstride + x / 2;
            Rgb rgb = yuv_rgb(p.y[static_cast<intptr_t>(y) * sstride + x], p.u[c], p.v[c]);
            st16(d + 2 * i, reduce(rgb.r, rgb.g, rgb.b));
        }
    }
}

void yuv420_to422(KARGS) {
    Planes p = planes(src, sstride, extra);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        int32_t y = sy + j;
        for (int32_t i = 0; i < w; ++i) {
            int32_t x = sx + i;
            intptr_t c = static_cast<intptr_t>(y / 2) * p.cstride + x / 2;
            d[2 * i + 1] = p.y[static_cast<intptr_t>(y) * sstride + x];
            // Even destination pixels carry U and odd ones V. The choice follows i, the place in
            // the rectangle, so a caller that splits a row must split it at an even column.
            d[2 * i] = (i & 1) ? p.v[c] : p.u[c];
        }
    }
}

void rgb24_to_yuv(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 3);
        for (int32_t i = 0; i < w; i += 2) {
            const uint8_t* a = s + 3 * i;
            // An odd width leaves the last pixel without a partner; it then serves as its own, and
            // the means below equal its colour.
            const uint8_t* b = i + 1 < w ? a + 3 : a;
            // The 4096 adds 16 after the shift, and the weights sum to 220, so luma runs from 16
            // for black to 235 for white, rounded down.
            auto luma = [](const uint8_t* q) { return static_cast<uint8_t>((66 * q[2] + 129 * q[1] + 25 * q[0] + 4096) >> 8); };
            int32_t rm = (a[2] + b[2]) >> 1, gm = (a[1] + b[1]) >> 1, bm = (a[0] + b[0]) >> 1;
            // The weights of each chroma formula sum to zero, so grey gives 32768 >> 8 = 128. The
            // extremes are 4208 and 61328, or 16 and 239 after the shift, so the cast to a byte
            // loses nothing.
            d[2 * i] = static_cast<uint8_t>((112 * bm - 74 * gm - 38 * rm + 32768) >> 8);
            d[2 * i + 1] = luma(a);
            d[2 * i + 2] = static_cast<uint8_t>((112 * rm - 94 * gm - 18 * bm + 32768) >> 8);
            if (i + 1 < w) d[2 * i + 3] = luma(b);
        }
    }
}

inline void unpremul_pixel(uint8_t* d, const uint8_t* s, const uint32_t* rec) {
    // d and s may be the same pixel: alpha is read before anything is written, and each colour
    // byte is read before its own place is overwritten.
    uint32_t a = s[3], r = rec[a] & 0xFFFF;
    // The reciprocal has 8 fraction bits and the added 128 rounds. With an entry of 510 for alpha
    // 128, a colour of 64 gives 32640 + 128, which shifts down to 128. The mask keeps the product
    // to 16 bits, the lane width of the NEON version, so both agree even when it overflows.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((((s[c] * r) & 0xFFFF) + 128) >> 8);
    d[3] = static_cast<uint8_t>(a);
}

void unpremul(KARGS) {
    const uint32_t* rec = reinterpret_cast<const uint32_t*>(extra);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 4);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 4);
        for (int32_t i = 0; i < w; ++i) unpremul_pixel(d + 4 * i, s + 4 * i, rec);
    }
}

void unpremul_inplace(KARGS) {
    // Source and destination are the same pixels here, so the src arguments are ignored.
    UNUSED_SRC;
    const uint32_t* rec = reinterpret_cast<const uint32_t*>(extra);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 4);
        for (int32_t i = 0; i < w; ++i) unpremul_pixel(d + 4 * i, d + 4 * i, rec);
    }
}

void blend_const16(KARGS) {
    uint32_t a = extra & 0xFF;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 2);
        for (int32_t i = 0; i < w; ++i) {
            Rgb dc = expand(ld16(d + 2 * i)), sc = expand(ld16(s + 2 * i));
            // The destination is expanded, mixed and packed again. As the weights add up to 255,
            // no sum exceeds 65025 and no clamp is needed.
            st16(d + 2 * i, reduce(div255(dc.r * (255 - a) + sc.r * a), div255(dc.g * (255 - a) + sc.g * a),
                                   div255(dc.b * (255 - a) + sc.b * a)));
        }
    }
}

// Premultiplied 0xB820 onto 16 bits. The sum is held at 255 * 255, so a
// source colour above its alpha (not premultiplied) gives 255 instead of
// wrapping round.
void blend_32_to16(KARGS) {
    (void)extra;
    // The source already contains its alpha, so it is weighted by 255 merely to bring it to the
    // scale of the destination term. Destination 100, alpha 155 and source 50 give 10000 + 12750 =
    // 22750 before the division.
    auto mix = [](uint32_t dc, uint32_t sc, uint32_t a) { return div255(std::min(dc * (255 - a) + sc * 255, 65025u)); };
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 4);
        for (int32_t i = 0; i < w; ++i) {
            const uint8_t* q = s + 4 * i;
            uint32_t a = q[3];
            Rgb dc = expand(ld16(d + 2 * i));
            st16(d + 2 * i, reduce(mix(dc.r, q[2], a), mix(dc.g, q[1], a), mix(dc.b, q[0], a)));
        }
    }
}

template <bool PREMUL_ALPHA>
void blend_32_to32(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 4);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 4);
        for (int32_t i = 0; i < w; ++i) {
            uint8_t* p = d + 4 * i;
            const uint8_t* q = s + 4 * i;
            uint32_t a = q[3];
            // The division applies to the destination term alone; the premultiplied source colour
            // is added afterwards and the total held at 255.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, div255(p[c] * (255 - a)) + q[c]));
            // The two variants differ in what the inverse source alpha is multiplied by: itself,
            // or the destination's stored alpha. In the first case the old p[3] is not read.
            p[3] = static_cast<uint8_t>(PREMUL_ALPHA ? std::min(255u, div255((255 - a) * (255 - a)) + a)
                                                     : std::min(255u, div255(p[3] * (255 - a)) + a));
        }
    }
}

// Entries are found by position, so this order must match KernelId and the NEON table, whose
// kernels look up their scalar counterpart here.
const KernelTable k_scalar = {{
    copy_rows<1>, copy_rows<2>, copy_rows<3>, copy_rows<4>,
    fill<1>, fill<2>, fill<3>, fill<4>,
    rotate<1, 90>,
    rotate<2, 90>, rotate<2, 180>, rotate<2, 270>,
    rotate_yuv<90>, rotate_yuv<180>, rotate_yuv<270>,
    palette<2>, palette<3>, palette<4>,
    convert<2, 3>, convert<2, 4>,
    convert<3, 2>, convert<3, 4>,
    convert<4, 2>, convert<4, 3>,
    yuv_to_rgb<2>, yuv_to_rgb<3>, yuv_to_rgb<4>,
    yuv420_to16, yuv420_to422,
    rgb24_to_yuv,
    unpremul, unpremul_inplace,
    blend_const16, blend_32_to16, blend_32_to32<false>, blend_32_to32<true>,
}};

} // namespace

const KernelTable& scalar_kernels() { return k_scalar; }

} // namespace rop
