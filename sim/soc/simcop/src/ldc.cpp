// The lens-distortion engine of the coprocessor model (README.md,
// "Lens-distortion engine"): per output block it maps every output pixel
// back into the input frame (affine transform, then the radial table about
// the lens centre) and resamples the input there.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines.h"

namespace sim {
namespace simcop {
namespace engines {

namespace {

int32_t sext(uint32_t v, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1u;
    return int32_t(v ^ m) - int32_t(m);
}

// The engine's fields, from its register words (offset / 4).
struct Fields {
    uint32_t en, mapen, format, bayer;
    uint32_t rdbase, rdoffset, sizew, sizeh, initx, inity, wrbase, wroffset, rdbase420c, wrbase420c;
    uint32_t t, initc, yint, constmd, rth, h0, v0, khL, khR, kvU, kvL, obw, obh, pixelpad;
    int32_t a, b, c, d, e, f;
    explicit Fields(const uint32_t* r) {
        en = r[1] & 1u, mapen = (r[1] >> 1) & 1u, format = (r[1] >> 3) & 3u, bayer = (r[1] >> 5) & 3u;
        rdbase = r[2], rdoffset = r[3], sizew = r[4] & 0x3FFFu, sizeh = (r[4] >> 16) & 0x3FFFu;
        initx = r[5] & 0x3FFFu, inity = (r[5] >> 16) & 0x3FFFu, wrbase = r[6], wroffset = r[7];
        rdbase420c = r[8], wrbase420c = r[9];
        t = r[10] & 15u, initc = (r[10] >> 4) & 3u, yint = (r[10] >> 6) & 1u, constmd = (r[10] >> 7) & 1u;
        rth = (r[10] >> 16) & 0x3FFFu, h0 = r[11] & 0x3FFFu, v0 = (r[11] >> 16) & 0x3FFFu;
        khL = r[12] & 0xFFu, khR = (r[12] >> 8) & 0xFFu, kvU = (r[12] >> 16) & 0xFFu, kvL = (r[12] >> 24) & 0xFFu;
        obw = r[13] & 0xFFu, obh = (r[13] >> 8) & 0xFFu, pixelpad = (r[13] >> 16) & 15u;
        a = sext(r[17], 14), b = sext(r[17] >> 16, 14), c = sext(r[18], 16), d = sext(r[18] >> 16, 14);
        e = sext(r[19], 14), f = sext(r[19] >> 16, 16);
    }
};

// One plane of the input frame: rows fetched on first use (the views hold
// for the block, which has no scheduling point), samples read clamped to
// the plane (the nearest edge sample outside it).
struct Plane {
    MemoryMap& memory;
    uint32_t base, pitch;
    int w, h;
    int kind;   // 0 bytes, 1 16-bit, 2 12-bit packed
    int step;   // byte distance of samples (kind 0), 2 for a component of packed 4:2:2 / CbCr
    int first;  // byte of sample 0
    int lanes;  // samples of a 2-D point (1, or 2 for the CbCr pairs)
    std::vector<const uint8_t*> rows;
    std::vector<uint8_t> zero;
    bool bad = false;
    uint32_t lo = ~0u, hi = 0;
    Plane(MemoryMap& m, uint32_t b, uint32_t p, int w_, int h_, int k, int s, int f, int l)
        : memory(m), base(b), pitch(p), w(w_), h(h_), kind(k), step(s), first(f), lanes(l),
          rows(size_t(h_ > 0 ? h_ : 0), nullptr) {}
    const uint8_t* row(int y) {
        if (!rows[size_t(y)]) {
            const uint32_t a = base + uint32_t(y) * pitch;
            const MemView v = memory.view(a, pitch);
            if (!v) {
                bad = true;
                zero.assign(pitch + 8, 0);
                return zero.data();
            }
            rows[size_t(y)] = v.data();
            lo = std::min(lo, a), hi = std::max(hi, a + pitch);
        }
        return rows[size_t(y)];
    }
    int at(int x, int y, int lane) {
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        const uint8_t* r = row(y);
        switch (kind) {
        case 1: return r[2 * x] | (r[2 * x + 1] << 8);
        case 2: {
            const uint8_t* p = r + 3 * (x / 2);
            return x & 1 ? (p[1] >> 4) | (p[2] << 4) : p[0] | ((p[1] & 15) << 8);
        }
        default: return r[first + step * x + lane];
        }
    }
    // Bilinear at (sx, sy) in Q12 plane units, rounded.
    int bilinear(int64_t sx, int64_t sy, int lane) {
        const int x0 = int(sx >> 12), y0 = int(sy >> 12);
        const int64_t fx = sx & 4095, fy = sy & 4095;
        const int64_t top = at(x0, y0, lane) * (4096 - fx) + at(x0 + 1, y0, lane) * fx;
        const int64_t bot = at(x0, y0 + 1, lane) * (4096 - fx) + at(x0 + 1, y0 + 1, lane) * fx;
        return int((top * (4096 - fy) + bot * fy + (int64_t(1) << 23)) >> 24);
    }
    int nearest(int64_t sx, int64_t sy, int lane) { return at(int((sx + 2048) >> 12), int((sy + 2048) >> 12), lane); }
};

}  // namespace

namespace {
void source_of(const Fields& F, const uint16_t lut[256], int32_t x, int32_t y, int64_t* sx, int64_t* sy) {
    // the affine image in Q12: a, b, d, e Q12 and c, f Q3
    int64_t qx = int64_t(F.a) * x + int64_t(F.b) * y + int64_t(F.c) * 512;
    int64_t qy = int64_t(F.d) * x + int64_t(F.e) * y + int64_t(F.f) * 512;
    if (F.mapen) {
        const double dx = double(qx) / 4096.0 - double(F.h0), dy = double(qy) / 4096.0 - double(F.v0);
        const double kx = dx < 0 ? F.khL : F.khR, ky = dy < 0 ? F.kvU : F.kvL;
        // the length in table steps: scale factors with 4 fraction bits,
        // then the right shift
        const double len = std::sqrt(dx * kx * dx * kx + dy * ky * dy * ky) / 16.0 / double(1u << F.t);
        double entry;
        if (len >= 255.0) {
            entry = lut[255];
        } else {
            const int i = int(len);
            entry = lut[i] + (len - i) * (double(lut[i + 1]) - double(lut[i]));
        }
        qx = std::llround((double(F.h0) + dx * entry / 8192.0) * 4096.0);
        qy = std::llround((double(F.v0) + dy * entry / 8192.0) * 4096.0);
    }
    *sx = qx, *sy = qy;
}
}  // namespace

void ldc_source(const uint32_t regs[20], const uint16_t lut[256], int32_t x, int32_t y, int64_t* sx, int64_t* sy) {
    source_of(Fields(regs), lut, x, y, sx, sy);
}

Outcome ldc_block(const uint32_t regs[20], const uint16_t lut[256], LdcState& st, BlockIo& io) {
    const Fields F(regs);
    if (!st.running || !F.en) return Outcome::Idle;
    if (!F.obw || !F.obh || F.sizew < F.obw || F.sizeh < F.obh) {
        io.error = "lens-distortion engine: block " + std::to_string(F.obw) + " x " + std::to_string(F.obh) +
                   " does not fit the frame " + std::to_string(F.sizew) + " x " + std::to_string(F.sizeh);
        st.running = false;
        return Outcome::Error;
    }
    const uint32_t cols = F.sizew / F.obw, rows = F.sizeh / F.obh;
    const bool bayer = F.format == 1, yuv420 = F.format == 2;
    const bool to420 = F.format == 0 && (F.bayer & 1u);  // 4:2:2 in, 4:2:0 out
    // bytes per output line of the block, luma (or packed) and chroma
    uint32_t lineBytes, chromaBytes = 0, chromaLines = 0;
    int kind = 0, bpp2 = 2;  // bpp2: bytes of two pixels
    if (bayer) {
        kind = F.bayer == 0 ? 1 : F.bayer == 1 ? 2 : 0;
        bpp2 = F.bayer == 0 ? 4 : F.bayer == 1 ? 3 : 2;
        lineBytes = F.obw * uint32_t(bpp2) / 2;
    } else if (yuv420 || to420) {
        lineBytes = F.obw, chromaBytes = F.obw, chromaLines = F.obh / 2, bpp2 = 2;
    } else {
        lineBytes = 2 * F.obw, bpp2 = 4;
    }
    const uint32_t inLumaW = bayer ? (kind == 2 ? F.rdoffset * 2 / 3 : kind == 1 ? F.rdoffset / 2 : F.rdoffset)
                             : yuv420 ? F.rdoffset
                                      : F.rdoffset / 2;
    const int inW = int(inLumaW), inH = int(F.inity + F.sizeh);
    // the output places: the window of the image buffers (constant output
    // address mode) or the output frame in system memory
    const uint32_t r = st.row, c = st.col;
    std::vector<uint8_t> out(size_t(lineBytes) * F.obh), outC(size_t(chromaBytes) * chromaLines);
    const int32_t X0 = int32_t(F.initx + c * F.obw), Y0 = int32_t(F.inity + r * F.obh);

    auto source = [&](int32_t x, int32_t y, int64_t* sx, int64_t* sy) { source_of(F, lut, x, y, sx, sy); };
    std::string err;
    if (bayer) {
        Plane in(io.memory, F.rdbase, F.rdoffset, inW, inH, kind, 1, 0, 1);
        for (uint32_t j = 0; j < F.obh; ++j)
            for (uint32_t i = 0; i < F.obw; ++i) {
                const int32_t X = X0 + int32_t(i), Y = Y0 + int32_t(j);
                int64_t sx, sy;
                source(X, Y, &sx, &sy);
                // within the colour plane of the pixel's place in the 2 x 2
                // pattern: plane sample (u, v) is frame pixel (2u + px, 2v + py)
                const int px = X & 1, py = Y & 1;
                const int64_t ux = (sx - px * 4096) / 2, vy = (sy - py * 4096) / 2;
                auto planeAt = [&](int u, int v) {
                    const int pw = (inW - px + 1) / 2, ph = (inH - py + 1) / 2;
                    u = std::clamp(u, 0, pw - 1), v = std::clamp(v, 0, ph - 1);
                    return in.at(2 * u + px, 2 * v + py, 0);
                };
                int val;
                if (F.yint) {
                    const int u0 = int(ux >> 12), v0 = int(vy >> 12);
                    const int64_t fx = ux & 4095, fy = vy & 4095;
                    const int64_t top = planeAt(u0, v0) * (4096 - fx) + planeAt(u0 + 1, v0) * fx;
                    const int64_t bot = planeAt(u0, v0 + 1) * (4096 - fx) + planeAt(u0 + 1, v0 + 1) * fx;
                    val = int((top * (4096 - fy) + bot * fy + (int64_t(1) << 23)) >> 24);
                } else {
                    val = planeAt(int((ux + 2048) >> 12), int((vy + 2048) >> 12));
                }
                uint8_t* o = &out[size_t(j) * lineBytes];
                if (kind == 1) o[2 * i] = uint8_t(val), o[2 * i + 1] = uint8_t(val >> 8);
                else if (kind == 2) {
                    uint8_t* p = o + 3 * (i / 2);
                    if (i & 1) p[1] = uint8_t((p[1] & 15) | ((val & 15) << 4)), p[2] = uint8_t(val >> 4);
                    else p[0] = uint8_t(val), p[1] = uint8_t((p[1] & 0xF0) | ((val >> 8) & 15));
                } else o[i] = uint8_t(val);
            }
        if (in.bad) err = "lens-distortion engine: input frame at " + std::to_string(F.rdbase) + " is not memory";
        if (in.lo < in.hi) io.touched(0, false, in.lo, in.hi);
    } else {
        // luma: packed 4:2:2 gives Y at the odd bytes; 4:2:0 its own plane
        Plane y(io.memory, F.rdbase, F.rdoffset, inW, inH, 0, yuv420 ? 1 : 2, yuv420 ? 0 : 1, 1);
        // chroma: CbCr pairs of the half-width plane (4:2:2: Cb at 4k, Cr at 4k + 2)
        Plane ch(io.memory, yuv420 ? F.rdbase420c : F.rdbase, F.rdoffset, inW / 2, yuv420 ? inH / 2 : inH, 0,
                 yuv420 ? 2 : 4, 0, 2);
        const int laneStep = yuv420 ? 1 : 2;
        for (uint32_t j = 0; j < F.obh; ++j)
            for (uint32_t i = 0; i < F.obw; ++i) {
                int64_t sx, sy;
                source(X0 + int32_t(i), Y0 + int32_t(j), &sx, &sy);
                const int v = F.yint ? y.bilinear(sx, sy, 0) : y.nearest(sx, sy, 0);
                if (yuv420 || to420) out[size_t(j) * lineBytes + i] = uint8_t(v);
                else out[size_t(j) * lineBytes + 2 * i + 1] = uint8_t(v);
                if (i & 1) continue;
                // chroma of the pair from its first pixel's source point
                if (!yuv420 && !to420) {
                    for (int l = 0; l < 2; ++l)
                        out[size_t(j) * lineBytes + 2 * i + 2 * size_t(l)] =
                            uint8_t(ch.bilinear(sx >> 1, sy, l * laneStep));
                } else if (yuv420 && !(j & 1)) {
                    for (int l = 0; l < 2; ++l)
                        outC[size_t(j / 2) * chromaBytes + i + size_t(l)] =
                            uint8_t(ch.bilinear(sx >> 1, sy >> 1, l * laneStep));
                } else if (to420 && !(j & 1)) {
                    // 4:2:2 to 4:2:0: the chroma of the two lines' points averaged
                    int64_t sx2, sy2;
                    source(X0 + int32_t(i), Y0 + int32_t(j) + 1, &sx2, &sy2);
                    for (int l = 0; l < 2; ++l) {
                        const int c0 = ch.bilinear(sx >> 1, sy, l * laneStep), c1 = ch.bilinear(sx2 >> 1, sy2, l * laneStep);
                        outC[size_t(j / 2) * chromaBytes + i + size_t(l)] = uint8_t((c0 + c1 + 1) >> 1);
                    }
                }
            }
        if (y.bad || ch.bad) err = "lens-distortion engine: input frame is not memory";
        if (y.lo < y.hi) io.touched(0, false, y.lo, y.hi);
        if (ch.lo < ch.hi) io.touched(yuv420 ? 1 : 0, false, ch.lo, ch.hi);
    }
    if (!err.empty()) {
        io.error = err;
        st.running = false;
        return Outcome::Error;
    }
    // write the block
    auto put = [&](const std::vector<uint8_t>& src, uint32_t bytes, uint32_t lines, uint32_t base, uint32_t sysFirst,
                   uint32_t plane) {
        for (uint32_t j = 0; j < lines; ++j) {
            const uint8_t* s = &src[size_t(j) * bytes];
            if (F.constmd) {
                const uint32_t o = base + j * F.wroffset;
                if (!io.owns(o, bytes, true)) return false;
                for (uint32_t k = 0; k < bytes; ++k) io.buffers[(io.window + o + k) & 0x7FFFu] = s[k];
            } else {
                const uint32_t a = sysFirst + j * F.wroffset;
                const MemView v = io.memory.view(a, bytes);
                if (!v) {
                    err = "lens-distortion engine: output address is not memory";
                    return true;
                }
                memcpy(v.data(), s, bytes);
                io.touched(plane, true, a, a + bytes);
            }
        }
        return true;
    };
    const uint32_t colBytes = c * F.obw * uint32_t(bpp2) / 2;
    if (!put(out, lineBytes, F.obh, F.wrbase, F.wrbase + r * F.obh * F.wroffset + colBytes, 0)) return Outcome::Fault;
    // the chroma: 4:2:0 at its own base; the converted 4:2:2 right after the
    // luma (the block's lines in the window, the frame's in memory)
    const uint32_t cBase = yuv420 ? F.wrbase420c : F.wrbase + F.obh * F.wroffset;
    const uint32_t cSys = yuv420 ? F.wrbase420c : F.wrbase + F.sizeh * F.wroffset;
    if (chromaLines && !put(outC, chromaBytes, chromaLines, cBase, cSys + r * chromaLines * F.wroffset + c * F.obw, 1))
        return Outcome::Fault;
    if (!err.empty()) {
        io.error = err;
        st.running = false;
        return Outcome::Error;
    }
    if (++st.col >= cols) st.col = 0, ++st.row;
    if (st.row >= rows) st.running = false;
    return Outcome::Done;
}

}  // namespace engines
}  // namespace simcop
}  // namespace sim
