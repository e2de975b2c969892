// The NEON kernels. Each works on groups of pixels with de-interleaving
// loads and stores and hands a row's remainder (the last columns of the
// rectangle) to the scalar kernel of the same member, so any width is
// handled exactly. Rotations transpose whole tiles in registers and write
// the pixels outside the tiles one by one with the same mapping, so the
// whole rectangle is always written.
#include <arm_neon.h>
#include <cstring>
#include "rop_kernels.h"

namespace rop {
namespace {

// One signature serves all the kernels, so that they fit one table. Coordinates, w and h count
// pixels and strides count bytes. The meaning of extra depends on the kernel: a fill colour, the
// address of a palette or reciprocal table, the height of a luma plane, or a constant alpha.
#define KARGS uint8_t* dst, int32_t dstride, int32_t dx, int32_t dy, int32_t w, int32_t h, \
              const uint8_t* src, int32_t sstride, int32_t sx, int32_t sy, uintptr_t extra
// Passes the KARGS parameters on unchanged, so the names and their order must follow KARGS.
#define KPASS dst, dstride, dx, dy, w, h, src, sstride, sx, sy, extra

// The factors are widened to pointer size before they are multiplied, so where pointers have 64
// bits a large surface cannot overflow 32-bit arithmetic.
inline uint8_t* drow(uint8_t* d, int32_t stride, int32_t x, int32_t y, int bpp) {
    return d + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * bpp;
}
inline const uint8_t* srow(const uint8_t* s, int32_t stride, int32_t x, int32_t y, int bpp) {
    return s + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * bpp;
}
// One prefetch for every 64 bytes of the row. It is a hint and has no effect on results; a count
// of zero or less does nothing.
inline void preload_row(const uint8_t* p, int32_t bytes) {
    for (int32_t o = 0; o < bytes; o += 64) __builtin_prefetch(p + o);
}

// The scalar member finishes the columns from `done` on.
inline void finish_columns(KernelId id, int32_t done, KARGS) {
    // Moves dx and sx by the same amount, so it suits kernels whose destination column i reads
    // source column i. The rotations must place their remainder themselves. With w = 21 and 16
    // columns done, the scalar member gets a 5-pixel-wide strip over all rows. The YUV callers
    // pass multiples of 16, so the strip starts on a whole pixel pair.
    if (done >= w || h <= 0) return;
    scalar_kernels().k[id](dst, dstride, dx + done, dy, w - done, h, src, sstride, sx + done, sy, extra);
}

// The shared row copier: small pieces until the source reaches a 64-byte
// boundary, then 64-byte blocks, then the remainder in pieces.
inline void copy_piece(uint8_t*& d, const uint8_t*& s, size_t& n, size_t piece) {
    // Takes the pointers and the count by reference and advances them, so successive calls
    // continue where the last one stopped. The caller guarantees n >= piece, as the unsigned count
    // would wrap otherwise.
    switch (piece) {
    case 32: vst1q_u8(d, vld1q_u8(s)); vst1q_u8(d + 16, vld1q_u8(s + 16)); break;
    case 16: vst1q_u8(d, vld1q_u8(s)); break;
    case 8: vst1_u8(d, vld1_u8(s)); break;
    default: std::memcpy(d, s, piece); break;
    }
    d += piece; s += piece; n -= piece;
}
void copy_row(uint8_t* d, const uint8_t* s, size_t n) {
    // Each set low bit of the source address is cleared by copying a piece of that size, smallest
    // first. An address 52 bytes past a boundary has bits 4 and 8 to clear after which it is at
    // 64, so 4 and then 8 bytes are copied. If n runs short of a piece, fewer than 32 bytes are
    // left and the block loop below is skipped, so the missing alignment does not matter.
    for (size_t piece = 1; piece <= 32 && n > 0; piece <<= 1)
        if ((reinterpret_cast<uintptr_t>(s) & piece) && n >= piece) copy_piece(d, s, n, piece);
    // The source is on a 64-byte boundary here, so each block covers one 64-byte unit. The
    // destination may have any alignment, which byte-element stores accept.
    while (n >= 64) {
        __builtin_prefetch(s + 64);
        uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32), e = vld1q_u8(s + 48);
        vst1q_u8(d, a); vst1q_u8(d + 16, b); vst1q_u8(d + 32, c); vst1q_u8(d + 48, e);
        d += 64; s += 64; n -= 64;
    }
    // Fewer than 64 bytes remain, so each size is needed at most once: 45 bytes go as 32, 8, 4 and
    // 1. The loop ends when piece shifts down to 0.
    for (size_t piece = 32; piece >= 1; piece >>= 1)
        if (n >= piece) copy_piece(d, s, n, piece);
}

template <int BPP>
void copy_rows(KARGS) {
    (void)extra;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + j, BPP);
        preload_row(s, w * BPP);
        // The test on w keeps a negative width from becoming a huge count in the cast to size_t.
        if (w > 0) copy_row(drow(dst, dstride, dx, dy + j, BPP), s, static_cast<size_t>(w) * BPP);
    }
}

// Fills: 128 bytes a step for 8, 16 and 32 bits (wide stores of one
// register pair over and over), then 16-byte steps, the rest by the scalar
// member; 8 pixels a step for 24 bits.
template <int BPP>
void fill(KARGS) {
    (void)src, (void)sstride, (void)sx, (void)sy;
    // Pixels of 1, 2 and 4 bytes divide 16 evenly, so one register holds the repeated pattern and
    // every 16-byte store starts at the same phase. A 16-bit value 0x1234 becomes the bytes 34 12
    // 34 12 and so on.
    uint8x16_t v;
    if (BPP == 1) v = vdupq_n_u8(static_cast<uint8_t>(extra));
    else if (BPP == 2) v = vreinterpretq_u8_u16(vdupq_n_u16(static_cast<uint16_t>(extra)));
    else v = vreinterpretq_u8_u32(vdupq_n_u32(static_cast<uint32_t>(extra)));
    // A 3-byte pixel does not divide 16, so one repeated register would drift out of phase. Three
    // registers, one for each byte of the colour, are interleaved by the store instead, 24 bytes
    // at a time.
    if (BPP == 3) {
        const int32_t whole = w & ~7;
        // The low byte of extra goes first in memory, as in the scalar fill.
        uint8x8x3_t v3 = {{vdup_n_u8(static_cast<uint8_t>(extra)), vdup_n_u8(static_cast<uint8_t>(extra >> 8)),
                           vdup_n_u8(static_cast<uint8_t>(extra >> 16))}};
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* d = drow(dst, dstride, dx, dy + j, BPP);
            for (int32_t i = 0; i < whole; i += 8) vst3_u8(d + 3 * i, v3);
        }
        finish_columns(K_FILL24, whole, KPASS);
        return;
    }
    const int32_t bytes = w * BPP;
    // Counted in bytes, not pixels. A row of 37 pixels of 2 bytes has 74 bytes, of which 64 are
    // stored here; whole / BPP then gives 32 finished columns and the scalar member fills the last
    // 5.
    const int32_t whole = bytes / 16 * 16;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, BPP);
        uint8_t* const end = d + whole;
        while (end - d >= 128) {
            vst1q_u8(d, v); vst1q_u8(d + 16, v); vst1q_u8(d + 32, v); vst1q_u8(d + 48, v);
            vst1q_u8(d + 64, v); vst1q_u8(d + 80, v); vst1q_u8(d + 96, v); vst1q_u8(d + 112, v);
            d += 128;
        }
        for (; d < end; d += 16) vst1q_u8(d, v);
    }
    finish_columns(BPP == 1 ? K_FILL8 : BPP == 2 ? K_FILL16 : K_FILL32, whole / BPP, KPASS);
}

// 8 x 8 transposes.
inline void transpose8x8_u16(uint16x8_t r[8]) {
    // Exchanges lanes in three rounds: single 16-bit lanes between neighbouring registers, then
    // 32-bit pairs between registers two apart, then 64-bit halves between registers four apart.
    // Afterwards lane k of r[m] holds what was lane m of r[k].
    uint16x8x2_t a0 = vtrnq_u16(r[0], r[1]), a1 = vtrnq_u16(r[2], r[3]), a2 = vtrnq_u16(r[4], r[5]),
                 a3 = vtrnq_u16(r[6], r[7]);
    uint32x4x2_t b0 = vtrnq_u32(vreinterpretq_u32_u16(a0.val[0]), vreinterpretq_u32_u16(a1.val[0]));
    uint32x4x2_t b1 = vtrnq_u32(vreinterpretq_u32_u16(a0.val[1]), vreinterpretq_u32_u16(a1.val[1]));
    uint32x4x2_t b2 = vtrnq_u32(vreinterpretq_u32_u16(a2.val[0]), vreinterpretq_u32_u16(a3.val[0]));
    uint32x4x2_t b3 = vtrnq_u32(vreinterpretq_u32_u16(a2.val[1]), vreinterpretq_u32_u16(a3.val[1]));
    // lo and hi do the last round by joining the matching 64-bit halves of two registers.
    auto lo = [](uint32x4_t x, uint32x4_t y) { return vreinterpretq_u16_u32(vcombine_u32(vget_low_u32(x), vget_low_u32(y))); };
    auto hi = [](uint32x4_t x, uint32x4_t y) { return vreinterpretq_u16_u32(vcombine_u32(vget_high_u32(x), vget_high_u32(y))); };
    // After two rounds b0.val[0] holds old lanes 0 and 4 of the first four registers, b1.val[0]
    // lanes 1 and 5, b0.val[1] lanes 2 and 6, and b1.val[1] lanes 3 and 7. b2 and b3 hold the same
    // for the last four, hence the result numbers here.
    r[0] = lo(b0.val[0], b2.val[0]); r[4] = hi(b0.val[0], b2.val[0]);
    r[1] = lo(b1.val[0], b3.val[0]); r[5] = hi(b1.val[0], b3.val[0]);
    r[2] = lo(b0.val[1], b2.val[1]); r[6] = hi(b0.val[1], b2.val[1]);
    r[3] = lo(b1.val[1], b3.val[1]); r[7] = hi(b1.val[1], b3.val[1]);
}
inline void transpose8x8_u8(uint8x8_t r[8]) {
    // The same scheme on 64-bit registers: exchanges of 1, 2 and 4 bytes. The registers are half
    // as wide, so the last round is an ordinary 32-bit vtrn.
    uint8x8x2_t a0 = vtrn_u8(r[0], r[1]), a1 = vtrn_u8(r[2], r[3]), a2 = vtrn_u8(r[4], r[5]), a3 = vtrn_u8(r[6], r[7]);
    uint16x4x2_t b0 = vtrn_u16(vreinterpret_u16_u8(a0.val[0]), vreinterpret_u16_u8(a1.val[0]));
    uint16x4x2_t b1 = vtrn_u16(vreinterpret_u16_u8(a0.val[1]), vreinterpret_u16_u8(a1.val[1]));
    uint16x4x2_t b2 = vtrn_u16(vreinterpret_u16_u8(a2.val[0]), vreinterpret_u16_u8(a3.val[0]));
    uint16x4x2_t b3 = vtrn_u16(vreinterpret_u16_u8(a2.val[1]), vreinterpret_u16_u8(a3.val[1]));
    uint32x2x2_t c0 = vtrn_u32(vreinterpret_u32_u16(b0.val[0]), vreinterpret_u32_u16(b2.val[0]));
    uint32x2x2_t c1 = vtrn_u32(vreinterpret_u32_u16(b1.val[0]), vreinterpret_u32_u16(b3.val[0]));
    uint32x2x2_t c2 = vtrn_u32(vreinterpret_u32_u16(b0.val[1]), vreinterpret_u32_u16(b2.val[1]));
    uint32x2x2_t c3 = vtrn_u32(vreinterpret_u32_u16(b1.val[1]), vreinterpret_u32_u16(b3.val[1]));
    r[0] = vreinterpret_u8_u32(c0.val[0]); r[4] = vreinterpret_u8_u32(c0.val[1]);
    r[1] = vreinterpret_u8_u32(c1.val[0]); r[5] = vreinterpret_u8_u32(c1.val[1]);
    r[2] = vreinterpret_u8_u32(c2.val[0]); r[6] = vreinterpret_u8_u32(c2.val[1]);
    r[3] = vreinterpret_u8_u32(c3.val[0]); r[7] = vreinterpret_u8_u32(c3.val[1]);
}

// Pixels of a rotation outside the whole tiles, one by one: every
// destination (i, j) with i >= tw or j >= th.
template <typename T, int D>
void rotate_rest(KARGS, int32_t tw, int32_t th) {
    (void)extra;
    // Rows above th start at column tw and the rows from th on start at 0, so no tile pixel is
    // written twice. For w = 10, h = 9 and 8 x 8 tiles, rows 0 to 7 write columns 8 and 9, and row
    // 8 writes all ten: 26 pixels beside the 64 of the tile.
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = (j < th ? tw : 0); i < w; ++i) {
            // x and y are relative to the source origin. For 90 and 270 degrees the source
            // rectangle is h wide and w high, since w and h describe the destination.
            int32_t x, y;
            if (D == 90) { x = j; y = w - 1 - i; }
            else if (D == 270) { x = h - 1 - j; y = i; }
            else { x = w - 1 - i; y = h - 1 - j; }
            // memcpy moves one pixel without asking for any alignment of either address.
            std::memcpy(drow(dst, dstride, dx + i, dy + j, sizeof(T)), srow(src, sstride, sx + x, sy + y, sizeof(T)), sizeof(T));
        }
}

// 90 degrees: destination (i, j) takes source (j, w - 1 - i); 270: source (h - 1 - j, i).
template <int D>
void rotate16(KARGS) {
    // The tiles cover the part whose sides are multiples of 8. With a side shorter than 8 there
    // are no tiles and rotate_rest writes everything.
    const int32_t tw = w & ~7, th = h & ~7;
    for (int32_t J = 0; J < th; J += 8)
        for (int32_t I = 0; I < tw; I += 8) {
            uint16x8_t r[8];
            for (int k = 0; k < 8; ++k) {
                // Register k is loaded from the source row that feeds destination column I + k. At
                // 90 degrees those rows run upwards from w - 1 - I; at 270 they run downwards from
                // I. The 270 load starts at the lowest of its eight source columns, h - 8 - J.
                const uint8_t* s = D == 90 ? srow(src, sstride, sx + J, sy + w - 1 - I - k, 2)
                                           : srow(src, sstride, sx + h - 1 - J - 7, sy + I + k, 2);
                r[k] = vld1q_u16(reinterpret_cast<const uint16_t*>(s));
            }
            transpose8x8_u16(r);
            for (int m = 0; m < 8; ++m) {
                // After the transpose r[m] holds one source column, in destination order. At 270
                // degrees source columns run against destination rows: with h = 16 and J = 0, lane
                // 0 came from column 8, which belongs to row 7, so the registers are stored bottom
                // row first.
                int32_t row = D == 90 ? J + m : J + 7 - m;
                vst1q_u16(reinterpret_cast<uint16_t*>(drow(dst, dstride, dx + I, dy + row, 2)), r[m]);
            }
        }
    rotate_rest<uint16_t, D>(KPASS, tw, th);
}

// 180 degrees: each group of 8 source pixels lands reversed.
void rotate180_16(KARGS) {
    const int32_t tw = w & ~7;
    for (int32_t j = 0; j < h; ++j) {
        // Destination rows go down while source rows go up from the last one.
        const uint8_t* s = srow(src, sstride, sx, sy + h - 1 - j, 2);
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        for (int32_t c = 0; c < tw; c += 8) {
            // The groups are taken from the right end of the source row, starting w - 8 - c pixels
            // in. vrev64q turns lanes 0..7 into 3 2 1 0 7 6 5 4, and swapping the two halves below
            // completes the order 7 down to 0.
            uint16x8_t v = vrev64q_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(s + 2 * (w - 8 - c))));
            vst1q_u16(reinterpret_cast<uint16_t*>(d + 2 * c), vcombine_u16(vget_high_u16(v), vget_low_u16(v)));
        }
    }
    // Destination columns from tw on take the first source columns.
    rotate_rest<uint16_t, 180>(KPASS, tw, h);
}

// The same tile scheme as rotate16 at 90 degrees, with byte pixels and 64-bit registers.
void rotate90_8(KARGS) {
    const int32_t tw = w & ~7, th = h & ~7;
    for (int32_t J = 0; J < th; J += 8)
        for (int32_t I = 0; I < tw; I += 8) {
            uint8x8_t r[8];
            // r[k] is the source row for destination column I + k. After the transpose r[m] is
            // destination row J + m.
            for (int k = 0; k < 8; ++k) r[k] = vld1_u8(srow(src, sstride, sx + J, sy + w - 1 - I - k, 1));
            transpose8x8_u8(r);
            for (int m = 0; m < 8; ++m) vst1_u8(drow(dst, dstride, dx + I, dy + J + m, 1), r[m]);
        }
    rotate_rest<uint8_t, 90>(KPASS, tw, th);
}

// YUV 4:2:2, 180 degrees: 8 pairs a step, luma swapped within each pair and
// the pairs reversed; each pair keeps its chroma.
void rotate180_yuv(KARGS) {
    const int32_t pairs = w / 2, whole = pairs / 8 * 8;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + h - 1 - j, 2);
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        for (int32_t p = 0; p < whole; p += 8) {
            // Splits 8 pairs into U, first luma, V and second luma, taken from the right end of
            // the source pairs.
            uint8x8x4_t v = vld4_u8(s + 4 * (pairs - 8 - p));
            // Reversing the lanes reverses the order of the pairs. Registers 1 and 3 trade places
            // because the second luma of a source pair becomes the first of its destination pair;
            // U and V stay in their registers.
            uint8x8x4_t o = {{vrev64_u8(v.val[0]), vrev64_u8(v.val[3]), vrev64_u8(v.val[2]), vrev64_u8(v.val[1])}};
            vst4_u8(d + 4 * p, o);
        }
    }
    // The columns left over at the right of the destination come from the left end of the source
    // row, so sx is not advanced, unlike in finish_columns. With w = 20, columns 16..19 take
    // source columns 3..0.
    if (2 * whole < w)
        scalar_kernels().k[K_ROT180_YUV](dst, dstride, dx + 2 * whole, dy, w - 2 * whole, h, src, sstride, sx, sy, extra);
}

// YUV 4:2:2, 90 and 270 degrees: tiles of 8 destination columns x 2 rows
// (one source pixel pair from each of 8 source rows); the rest by the
// scalar mapping.
template <int D>
void rotate_yuv(KARGS) {
    // With h = 5, destination rows 0 and 1 take source columns 4 and 3, which belong to two
    // different pairs, so a tile could not be fed from one pair per source row.
    if (D == 270 && (h & 1)) {
        // An odd height puts the source pairs across the tile rows at 270 degrees.
        scalar_kernels().k[K_ROT270_YUV](KPASS);
        return;
    }
    // Two rows make a tile because one source pair holds the luma of exactly two destination rows.
    // Loading four bytes as one pair relies on sx being even.
    const int32_t tw = w & ~7, th = h & ~1;
    for (int32_t J = 0; J < th; J += 2)
        for (int32_t I = 0; I < tw; I += 8) {
            // Source rows for destination columns I..I+7, the pair holding
            // source columns J, J+1 (90) or h-2-J, h-1-J (270).
            uint8_t q[8][4];
            for (int k = 0; k < 8; ++k) {
                const uint8_t* s = D == 90 ? srow(src, sstride, sx + J, sy + w - 1 - I - k, 2)
                                           : srow(src, sstride, sx + h - 2 - J, sy + I + k, 2);
                std::memcpy(q[k], s, 4);
            }
            uint8x8x4_t v = vld4_u8(&q[0][0]); // U, Y0, V, Y1 of 8 source pairs
            // first is the luma for row J and second for row J + 1. At 270 degrees row J takes
            // source column h - 1 - J, the right-hand sample of the pair, so the two change
            // places.
            uint8x8_t first = D == 90 ? v.val[1] : v.val[3], second = D == 90 ? v.val[3] : v.val[1];
            // Chroma of destination pair (k, k+1): mean of lanes k and k+1.
            uint8x8x2_t u = vuzp_u8(v.val[0], v.val[0]), vv = vuzp_u8(v.val[2], v.val[2]);
            // vhadd adds without overflow and halves, dropping the odd bit, which matches the
            // scalar (a + b) >> 1. Both rows of the tile draw on the same source pairs and so
            // share um and vm.
            uint8x8_t um = vhadd_u8(u.val[0], u.val[1]), vm = vhadd_u8(vv.val[0], vv.val[1]);
            uint8x8x2_t y0 = vuzp_u8(first, first), y1 = vuzp_u8(second, second);
            // Unzipping a register with itself repeats the four useful lanes, so the upper four of
            // each output register are copies.
            uint8x8x4_t out0 = {{um, y0.val[0], vm, y0.val[1]}}, out1 = {{um, y1.val[0], vm, y1.val[1]}};
            // vst4 writes 32 bytes but a row of the tile is 16. Storing to a buffer first and
            // copying 16 bytes keeps the copies out of the neighbouring pixels.
            uint8_t tmp0[32], tmp1[32];
            vst4_u8(tmp0, out0);
            vst4_u8(tmp1, out1);
            std::memcpy(drow(dst, dstride, dx + I, dy + J, 2), tmp0, 16);
            std::memcpy(drow(dst, dstride, dx + I, dy + J + 1, 2), tmp1, 16);
        }
    // The rest: columns from tw on in every row, then the last odd row.
    KernelId id = D == 90 ? K_ROT90_YUV : K_ROT270_YUV;
    const Kernel sk = scalar_kernels().k[id];
    // This strip spans all h rows, including an odd last one, so the call after it needs to cover
    // just the tile columns.
    if (tw < w) {
        // Destination columns tw..w-1 are the first w-tw source rows (90) or rows tw.. (270).
        if (D == 90) sk(dst, dstride, dx + tw, dy, w - tw, h, src, sstride, sx, sy, extra);
        else sk(dst, dstride, dx + tw, dy, w - tw, h, src, sstride, sx, sy + tw, extra);
    }
    // At 90 degrees column i takes source row w - 1 - i, so the first tw columns take the last tw
    // source rows, which is why sy moves by w - tw. For w = 18, column 0 needs row 17: the offset
    // 2 plus 15 within a width of 16. With tw = 0 the strip above has already written this row.
    if (th < h && tw > 0) {
        // The last destination row over columns 0..tw-1.
        if (D == 90) sk(dst, dstride, dx, dy + th, tw, h - th, src, sstride, sx + th, sy + w - tw, extra);
        else sk(dst, dstride, dx, dy + th, tw, h - th, src, sstride, sx, sy, extra);
    }
}

// 16-bit expansion and reduction of 8 pixels.
struct Rgb8 { uint8x8_t r, g, b; };
// Copies the top bits of a field into the low bits of its byte, so that full scale stays full
// scale: 31 gives 248 | 7 = 255 and 63 gives 252 | 3 = 255. Red needs no mask, as the shift by 11
// leaves just its five bits.
inline Rgb8 expand8(uint16x8_t p) {
    uint8x8_t r5 = vmovn_u16(vshrq_n_u16(p, 11));
    uint8x8_t g6 = vmovn_u16(vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(63)));
    uint8x8_t b5 = vmovn_u16(vandq_u16(p, vdupq_n_u16(31)));
    return {vorr_u8(vshl_n_u8(r5, 3), vshr_n_u8(r5, 2)), vorr_u8(vshl_n_u8(g6, 2), vshr_n_u8(g6, 4)),
            vorr_u8(vshl_n_u8(b5, 3), vshr_n_u8(b5, 2))};
}
// vsri shifts right and inserts, keeping the top bits of the first operand: 5 bits of red stay,
// then 11 bits of red and green. Red 255, green 128, blue 8 goes from 0xFF00 to 0xFC00 to 0xFC01.
// Low bits are cut off, not rounded.
inline uint16x8_t reduce8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    uint16x8_t o = vsriq_n_u16(vshll_n_u8(r, 8), vshll_n_u8(g, 8), 5);
    return vsriq_n_u16(o, vshll_n_u8(b, 8), 11);
}

template <int OUT>
inline void store_rgb8(uint8_t* d, const Rgb8& c, uint8_t fourth) {
    // Bytes lie in memory as blue, green, red and then the fourth. The fourth value matters for
    // 4-byte output alone. Eight pixels are written, 8 * OUT bytes.
    if (OUT == 2) vst1q_u16(reinterpret_cast<uint16_t*>(d), reduce8(c.r, c.g, c.b));
    else if (OUT == 3) { uint8x8x3_t o = {{c.b, c.g, c.r}}; vst3_u8(d, o); }
    else { uint8x8x4_t o = {{c.b, c.g, c.r, vdup_n_u8(fourth)}}; vst4_u8(d, o); }
}

// Names the scalar member for a pair of pixel sizes. It expects in and out to differ; anything but
// 2 or 3 for in counts as 4.
constexpr KernelId convert_id(int in, int out) {
    return in == 2 ? (out == 3 ? K_16_TO24 : K_16_TO32)
         : in == 3 ? (out == 2 ? K_24_TO16 : K_24_TO32)
                   : (out == 2 ? K_32_TO16 : K_32_TO24);
}

template <int IN, int OUT>
void convert(KARGS) {
    const int32_t whole = w & ~7;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + j, IN);
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        preload_row(s, w * IN);
        for (int32_t i = 0; i < whole; i += 8) {
            Rgb8 c;
            // The de-interleaved registers come as blue, green, red, so they are put in reverse
            // into Rgb8. The fourth byte of a 32-bit source is not carried over.
            if (IN == 2) c = expand8(vld1q_u16(reinterpret_cast<const uint16_t*>(s + 2 * i)));
            else if (IN == 3) { uint8x8x3_t v = vld3_u8(s + 3 * i); c = {v.val[2], v.val[1], v.val[0]}; }
            else { uint8x8x4_t v = vld4_u8(s + 4 * i); c = {v.val[2], v.val[1], v.val[0]}; }
            // The fourth byte of 32-bit output is written as 0, as the scalar convert does.
            store_rgb8<OUT>(d + OUT * i, c, 0);
        }
    }
    finish_columns(convert_id(IN, OUT), whole, KPASS);
}

// 32 to 16 bits, 16 pixels a step: plain loads, the low and high halves
// of the pixels parted (blue and green, red), and the three fields put in
// place by shifts and inserts on whole registers.
inline uint16x8_t reduce_halves(uint16x8x2_t v) {
    // val[1] holds the fourth byte above red, and shifting left by 8 drops the former. val[0]
    // holds green above blue: shifted by 5 it puts green in place, with blue's bits trailing
    // below. The last insert overwrites those trailing bits, so they need no mask.
    uint16x8_t o = vshlq_n_u16(v.val[1], 8);
    o = vsriq_n_u16(o, v.val[0], 5);
    return vsriq_n_u16(o, vshlq_n_u16(v.val[0], 8), 11);
}
// This specialisation must stand before the table at the end, because naming convert<4, 2> there
// would otherwise instantiate the general template.
template <>
void convert<4, 2>(KARGS) {
    const int32_t whole = w & ~15;
    for (int32_t j = 0; j < h; ++j) {
        // Pixels are read as 16-bit halves, two for each pixel, so source indices are 2 * i while
        // destination indices are i.
        const uint16_t* s = reinterpret_cast<const uint16_t*>(srow(src, sstride, sx, sy + j, 4));
        uint16_t* d = reinterpret_cast<uint16_t*>(drow(dst, dstride, dx, dy + j, 2));
        for (int32_t i = 0; i < whole; i += 16) {
            // vuzpq gathers the even halves (green and blue) in val[0] and the odd halves (fourth
            // byte and red) in val[1].
            uint16x8_t a = reduce_halves(vuzpq_u16(vld1q_u16(s + 2 * i), vld1q_u16(s + 2 * i + 8)));
            uint16x8_t b = reduce_halves(vuzpq_u16(vld1q_u16(s + 2 * i + 16), vld1q_u16(s + 2 * i + 24)));
            vst1q_u16(d + i, a);
            vst1q_u16(d + i + 8, b);
        }
    }
    finish_columns(K_32_TO16, whole, KPASS);
}

// Palette look-ups: three pixels a step for 16 and 32 bits, 8 pixels
// gathered and stored de-interleaved for 24 bits.
template <int OUT>
void palette(KARGS) {
    // extra is the address of 32-bit entries. An index byte can be as high as 255, so the table
    // needs 256 of them unless the pixels are known to stay lower.
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(extra);
    // For w = 20 the 24-bit version finishes 16 columns here and the others 18; the scalar member
    // does the rest.
    const int32_t step = OUT == 3 ? 8 : 3, whole = w / step * step;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + j, 1);
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        preload_row(s, w);
        for (int32_t i = 0; i < whole; i += step) {
            if (OUT == 3) {
                uint32_t e[8];
                for (int k = 0; k < 8; ++k) e[k] = pal[s[i + k]];
                // Narrowing twice, 32 to 16 to 8 bits, keeps bits 0 to 7 of each entry. The shifts
                // by 8 and 16 below bring the other two bytes into the same place.
                uint8x8_t lo = vmovn_u16(vcombine_u16(vmovn_u32(vld1q_u32(e)), vmovn_u32(vld1q_u32(e + 4))));
                uint32x4_t a = vld1q_u32(e), b = vld1q_u32(e + 4);
                uint8x8_t g = vmovn_u16(vcombine_u16(vmovn_u32(vshrq_n_u32(a, 8)), vmovn_u32(vshrq_n_u32(b, 8))));
                uint8x8_t r = vmovn_u16(vcombine_u16(vmovn_u32(vshrq_n_u32(a, 16)), vmovn_u32(vshrq_n_u32(b, 16))));
                uint8x8x3_t o = {{lo, g, r}};
                vst3_u8(d + 3 * i, o);
            } else {
                for (int k = 0; k < 3; ++k) {
                    uint32_t e = pal[s[i + k]];
                    // A 16-bit entry must already be in the destination's format: its low half is
                    // stored without conversion.
                    if (OUT == 2) { uint16_t v = static_cast<uint16_t>(e); std::memcpy(d + 2 * (i + k), &v, 2); }
                    else std::memcpy(d + 4 * (i + k), &e, 4);
                }
            }
        }
    }
    finish_columns(OUT == 2 ? K_PAL_TO16 : OUT == 3 ? K_PAL_TO24 : K_PAL_TO32, whole, KPASS);
}

// YUV to RGB of 8 luma samples, each with the chroma terms of its lane.
struct Chroma { int16x8_t rv, guv, bu; };
inline Chroma chroma8(uint8x8_t U, uint8x8_t V) {
    // Centred chroma runs from -128 to 127, so the largest product is 129 * -128 = -16512 and each
    // term fits a signed 16-bit lane.
    int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(U)), vdupq_n_s16(128));
    int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(V)), vdupq_n_s16(128));
    return {vmulq_n_s16(v, 102), vmlaq_n_s16(vmulq_n_s16(u, 25), v, 52), vmulq_n_s16(u, 129)};
}
// Sums saturate at the 16-bit limits, which clamp to the same bytes as
// exact arithmetic would.
inline Rgb8 yuv8(uint8x8_t Y, const Chroma& c) {
    // Luma below 16 is held at 0 by the saturating subtraction. The largest product, 239 * 74 =
    // 17686, fits a signed lane. Adding the largest blue term, 16383, would give 34069; it
    // saturates to 32767, and after the shift by 6 both are far above 255.
    int16x8_t y = vreinterpretq_s16_u16(vmull_u8(vqsub_u8(Y, vdup_n_u8(16)), vdup_n_u8(74)));
    // vqshrun shifts and clamps to 0..255 in one step, so negative sums become 0.
    return {vqshrun_n_s16(vqaddq_s16(y, c.rv), 6), vqshrun_n_s16(vqsubq_s16(y, c.guv), 6),
            vqshrun_n_s16(vqaddq_s16(y, c.bu), 6)};
}
// Even and odd pixels are computed in separate registers. Zipping restores their order: zip_lo
// gives pixels 0 to 7 and zip_hi pixels 8 to 15.
inline Rgb8 zip_lo(const Rgb8& a, const Rgb8& b) {
    return {vzip_u8(a.r, b.r).val[0], vzip_u8(a.g, b.g).val[0], vzip_u8(a.b, b.b).val[0]};
}
inline Rgb8 zip_hi(const Rgb8& a, const Rgb8& b) {
    return {vzip_u8(a.r, b.r).val[1], vzip_u8(a.g, b.g).val[1], vzip_u8(a.b, b.b).val[1]};
}

// 16 pixels (8 pairs) a step.
template <int OUT>
void yuv_to_rgb(KARGS) {
    const int32_t whole = w & ~15;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + j, 2);
        uint8_t* d = drow(dst, dstride, dx, dy + j, OUT);
        preload_row(s, w * 2);
        for (int32_t i = 0; i < whole; i += 16) {
            uint8x8x4_t v = vld4_u8(s + 2 * i);
            // One set of chroma terms serves both luma samples of a pair, so the multiplications
            // are done once for two pixels. The load counts on sx being even, so that the first
            // byte is a U.
            Chroma c = chroma8(v.val[0], v.val[2]);
            Rgb8 e = yuv8(v.val[1], c), o = yuv8(v.val[3], c);
            store_rgb8<OUT>(d + OUT * i, zip_lo(e, o), 0xFF);
            store_rgb8<OUT>(d + OUT * (i + 8), zip_hi(e, o), 0xFF);
        }
    }
    finish_columns(OUT == 2 ? K_YUV_TO16 : OUT == 3 ? K_YUV_TO24 : K_YUV_TO32, whole, KPASS);
}

// Planar 4:2:0: two luma rows share one chroma row; two rows a pass.
struct Planes { const uint8_t *u, *v; int32_t cstride; };
inline Planes planes(const uint8_t* src, int32_t sstride, uintptr_t height) {
    // height is that of the whole luma plane, not of the rectangle. With a stride of 640 and a
    // height of 480, U starts at byte 307200 and V 240 * 320 bytes later, at 384000.
    const uint8_t* u = src + static_cast<intptr_t>(height) * sstride;
    int32_t cs = sstride / 2;
    return {u, u + static_cast<intptr_t>(height / 2) * cs, cs};
}

template <bool TO422>
void yuv420(KARGS) {
    Planes p = planes(src, sstride, extra);
    const int32_t whole = w & ~15;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t y = sy + j;
        // The chroma row comes from the absolute row y, so an odd sy still pairs rows correctly:
        // with sy = 3, the first row uses chroma row 1 and the second uses row 2.
        const uint8_t* cu = p.u + static_cast<intptr_t>(y / 2) * p.cstride + sx / 2;
        const uint8_t* cv = p.v + static_cast<intptr_t>(y / 2) * p.cstride + sx / 2;
        const uint8_t* ly = srow(src, sstride, sx, y, 1);
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        preload_row(ly, w);
        for (int32_t i = 0; i < whole; i += 16) {
            // vld2 parts 16 luma samples into even and odd ones, so lane n of both belongs to
            // chroma sample n. This holds when sx is even.
            uint8x8x2_t Y = vld2_u8(ly + i);
            uint8x8_t U = vld1_u8(cu + i / 2), V = vld1_u8(cv + i / 2);
            if (TO422) {
                uint8x8x4_t o = {{U, Y.val[0], V, Y.val[1]}};
                vst4_u8(d + 2 * i, o);
            } else {
                Chroma c = chroma8(U, V);
                Rgb8 e = yuv8(Y.val[0], c), o = yuv8(Y.val[1], c);
                store_rgb8<2>(d + 2 * i, zip_lo(e, o), 0);
                store_rgb8<2>(d + 2 * (i + 8), zip_hi(e, o), 0);
            }
        }
    }
    // src stays the start of the surface and just sx moves on, because the scalar member works out
    // the chroma planes from src and extra again.
    finish_columns(TO422 ? K_420_TO422 : K_420_TO16, whole, KPASS);
}

// 24-bit RGB to YUV 4:2:2, 16 pixels (8 pairs) a step.
void rgb24_to_yuv(KARGS) {
    const int32_t whole = w & ~15;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = srow(src, sstride, sx, sy + j, 3);
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        preload_row(s, w * 3);
        for (int32_t i = 0; i < whole; i += 16) {
            uint8x16x3_t v = vld3q_u8(s + 3 * i); // B, G, R
            auto luma = [](uint8x8_t b, uint8x8_t g, uint8x8_t r) {
                // The weights add up to 220, so the sum is at most 56100 + 4096 = 60196 and fits
                // an unsigned 16-bit lane. The 4096 becomes an offset of 16 after the shift,
                // giving 16 for black and 235 for white.
                uint16x8_t t = vmlal_u8(vmlal_u8(vmull_u8(r, vdup_n_u8(66)), g, vdup_n_u8(129)), b, vdup_n_u8(25));
                return vshrn_n_u16(vaddq_u16(t, vdupq_n_u16(4096)), 8);
            };
            uint8x16_t Y = vcombine_u8(luma(vget_low_u8(v.val[0]), vget_low_u8(v.val[1]), vget_low_u8(v.val[2])),
                                       luma(vget_high_u8(v.val[0]), vget_high_u8(v.val[1]), vget_high_u8(v.val[2])));
            uint8x8x2_t y = vuzp_u8(vget_low_u8(Y), vget_high_u8(Y));
            // Adds horizontal neighbours in 16 bits and halves them, which gives the mean colour
            // of each pair, rounded down as in the scalar member.
            uint16x8_t bm = vshrq_n_u16(vpaddlq_u8(v.val[0]), 1), gm = vshrq_n_u16(vpaddlq_u8(v.val[1]), 1),
                       rm = vshrq_n_u16(vpaddlq_u8(v.val[2]), 1);
            // Starting from 32768 and adding before subtracting keeps every step between 4208 and
            // 61328, so unsigned lanes never wrap. The weights cancel out (112 - 74 - 38), so any
            // grey gives 128.
            uint16x8_t u = vmlsq_n_u16(vmlsq_n_u16(vmlaq_n_u16(vdupq_n_u16(32768), bm, 112), gm, 74), rm, 38);
            uint16x8_t vv = vmlsq_n_u16(vmlsq_n_u16(vmlaq_n_u16(vdupq_n_u16(32768), rm, 112), gm, 94), bm, 18);
            uint8x8x4_t o = {{vshrn_n_u16(u, 8), y.val[0], vshrn_n_u16(vv, 8), y.val[1]}};
            vst4_u8(d + 2 * i, o);
        }
    }
    finish_columns(K_24_TO_YUV, whole, KPASS);
}

// Un-premultiplying: each colour byte times the reciprocal of its alpha.
inline void unpremul8(uint8_t* d, const uint8_t* s, const uint32_t* rec) {
    uint8x8x4_t v = vld4_u8(s);
    uint8_t a[8];
    vst1_u8(a, v.val[3]);
    uint16_t r[8];
    // The reciprocals are fetched one by one, indexed by alpha, and cut to their low 16 bits.
    for (int k = 0; k < 8; ++k) r[k] = static_cast<uint16_t>(rec[a[k]]);
    uint16x8_t rr = vld1q_u16(r);
    // The reciprocals have 8 fraction bits: 256 leaves a colour as it is and 512 doubles it, so
    // 100 * 512 = 51200 gives 200. The narrowing shift rounds by adding 128. Products keep their
    // low 16 bits, as in the scalar version. Alpha, in val[3], is stored back unchanged.
    for (int c = 0; c < 3; ++c) v.val[c] = vrshrn_n_u16(vmulq_u16(vmovl_u8(v.val[c]), rr), 8);
    vst4_u8(d, v);
}

template <bool IN_PLACE>
void unpremul(KARGS) {
    const uint32_t* rec = reinterpret_cast<const uint32_t*>(extra);
    const int32_t whole = w & ~7;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 4);
        // In place, src is ignored. unpremul8 loads all eight pixels before it stores any, so s
        // and d may be the same.
        const uint8_t* s = IN_PLACE ? d : srow(src, sstride, sx, sy + j, 4);
        preload_row(s, w * 4);
        for (int32_t i = 0; i < whole; i += 8) unpremul8(d + 4 * i, s + 4 * i, rec);
    }
    finish_columns(IN_PLACE ? K_UNPREMUL_INPLACE : K_UNPREMUL, whole, KPASS);
}

// div255 of 8 16-bit sums: (t + ((t + 128) >> 8) + 128) >> 8.
inline uint8x8_t div255x8(uint16x8_t t) { return vraddhn_u16(t, vrshrq_n_u16(t, 8)); }

void blend_const16(KARGS) {
    // The weights a and 255 - a always add up to 255, so the sums in mix never pass 65025 and need
    // no clamp before div255x8.
    const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>(extra)), ia = vdup_n_u8(static_cast<uint8_t>(255 - (extra & 0xFF)));
    const int32_t whole = w & ~7;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 2);
        preload_row(s, w * 2);
        preload_row(d, w * 2);
        for (int32_t i = 0; i < whole; i += 8) {
            // Mixing is done on channels expanded to 8 bits. With alpha 0 each channel comes back
            // as it was, and reduce8 then restores the very same 16-bit pixel.
            Rgb8 dc = expand8(vld1q_u16(reinterpret_cast<const uint16_t*>(d + 2 * i)));
            Rgb8 sc = expand8(vld1q_u16(reinterpret_cast<const uint16_t*>(s + 2 * i)));
            auto mix = [&](uint8x8_t x, uint8x8_t y) { return div255x8(vmlal_u8(vmull_u8(x, ia), y, a)); };
            vst1q_u16(reinterpret_cast<uint16_t*>(d + 2 * i), reduce8(mix(dc.r, sc.r), mix(dc.g, sc.g), mix(dc.b, sc.b)));
        }
    }
    finish_columns(K_BLEND_CONST16, whole, KPASS);
}

void blend_32_to16(KARGS) {
    const int32_t whole = w & ~7;
    const uint8x8_t full = vdup_n_u8(255);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 2);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 4);
        preload_row(s, w * 4);
        preload_row(d, w * 2);
        for (int32_t i = 0; i < whole; i += 8) {
            uint8x8x4_t v = vld4_u8(s + 4 * i);
            uint8x8_t ia = vmvn_u8(v.val[3]);
            Rgb8 dc = expand8(vld1q_u16(reinterpret_cast<const uint16_t*>(d + 2 * i)));
            auto mix = [&](uint8x8_t x, uint8x8_t y) {
                // The source is already multiplied by its alpha, so it is scaled by 255 just to
                // share the division. The sum can pass 16 bits: destination 255, alpha 100 and
                // source 200 give 39525 + 51000 = 90525. The addition saturates at 65535 and the
                // minimum lowers that to 65025, the limit of div255x8, which yields 255.
                return div255x8(vminq_u16(vqaddq_u16(vmull_u8(x, ia), vmull_u8(y, full)), vdupq_n_u16(65025)));
            };
            vst1q_u16(reinterpret_cast<uint16_t*>(d + 2 * i),
                      reduce8(mix(dc.r, v.val[2]), mix(dc.g, v.val[1]), mix(dc.b, v.val[0])));
        }
    }
    finish_columns(K_BLEND_32_TO16, whole, KPASS);
}

template <bool PREMUL_ALPHA>
void blend_32_to32(KARGS) {
    const int32_t whole = w & ~7;
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* d = drow(dst, dstride, dx, dy + j, 4);
        const uint8_t* s = srow(src, sstride, sx, sy + j, 4);
        preload_row(s, w * 4);
        preload_row(d, w * 4);
        for (int32_t i = 0; i < whole; i += 8) {
            uint8x8x4_t sv = vld4_u8(s + 4 * i), dv = vld4_u8(d + 4 * i);
            uint8x8_t ia = vmvn_u8(sv.val[3]);
            // Source colour is added after the division, so a source brighter than its alpha
            // allows saturates at 255 here instead of wrapping.
            for (int c = 0; c < 3; ++c) dv.val[c] = vqadd_u8(div255x8(vmull_u8(dv.val[c], ia)), sv.val[c]);
            // With PREMUL_ALPHA the destination's alpha does not enter the result; the inverse
            // source alpha takes its place. A source alpha of 128 then gives 127 * 127 / 255 = 63,
            // plus 128, which is 191.
            dv.val[3] = vqadd_u8(div255x8(vmull_u8(PREMUL_ALPHA ? ia : dv.val[3], ia)), sv.val[3]);
            vst4_u8(d + 4 * i, dv);
        }
    }
    finish_columns(PREMUL_ALPHA ? K_BLEND_P32_TO32 : K_BLEND_32_TO32, whole, KPASS);
}

// Entries are found by position through a KernelId, so their order must follow that enumeration
// and match k_scalar. finish_columns depends on it: an entry out of place would finish a rectangle
// with a different operation.
const KernelTable k_neon = {{
    copy_rows<1>, copy_rows<2>, copy_rows<3>, copy_rows<4>,
    fill<1>, fill<2>, fill<3>, fill<4>,
    rotate90_8,
    rotate16<90>, rotate180_16, rotate16<270>,
    rotate_yuv<90>, rotate180_yuv, rotate_yuv<270>,
    palette<2>, palette<3>, palette<4>,
    convert<2, 3>, convert<2, 4>,
    convert<3, 2>, convert<3, 4>,
    convert<4, 2>, convert<4, 3>,
    yuv_to_rgb<2>, yuv_to_rgb<3>, yuv_to_rgb<4>,
    yuv420<false>, yuv420<true>,
    rgb24_to_yuv,
    unpremul<false>, unpremul<true>,
    blend_const16, blend_32_to16, blend_32_to32<false>, blend_32_to32<true>,
}};

} // namespace

const KernelTable& neon_kernels() { return k_neon; }

} // namespace rop
