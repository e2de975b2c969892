// The noise filter of the coprocessor model (README.md, "Noise filter"): a
// thresholded averaging over three rings of neighbours, block by block,
// with a line memory per strip so that each block's place in the window
// receives the filtered lines a fixed number of lines earlier.
#include <algorithm>
#include <cmath>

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

uint16_t R(const uint16_t* regs, uint32_t off) { return regs[off / 2]; }

// One component of a plane of the line memory: sample k of line y is byte
// first + step k of the line; reads outside take the nearest edge sample.
struct Comp {
    const std::vector<std::vector<uint8_t>>* lines;
    int first, step, width;
    int at(int x, int y) const {
        const int n = int(lines->size());
        y = std::clamp(y, 0, n - 1), x = std::clamp(x, 0, width - 1);
        return (*lines)[size_t(y)][size_t(first + step * x)];
    }
};

struct Filter {
    const uint16_t* regs;
    bool shading, edge, desat;
    int rings[3];  // per component: 3, or 2 with its option bit
    // threshold of level k for component c (0 Y, 1 Cb, 2 Cr) at luma yv, in
    // steps of two levels
    double threshold(int c, int k, int yv) const {
        const double thr = R(regs, 0x0E + 2 * (6 * c + 2 * k)) & 0x3FFu;
        const double slope = sext(R(regs, 0x0E + 2 * (6 * c + 2 * k + 1)), 9);
        return std::max(0.0, 2.0 * thr + slope * yv / 512.0);
    }
    bool zero_table(int c) const {
        for (int k = 0; k < 3; ++k)
            if ((R(regs, 0x0E + 2 * (6 * c + 2 * k)) & 0x3FFu) || (R(regs, 0x0E + 2 * (6 * c + 2 * k + 1)) & 0x1FFu))
                return false;
        return true;
    }
    // the shading scale at (x, y) of the strip: 1 + min(s15, (d^2 >> 12) s13 / 16) / 16
    double shade(int x, int y) const {
        if (!shading) return 1.0;
        const double dx = x - double(R(regs, 0x32) & 0x3FFFu), dy = y - double(R(regs, 0x34) & 0x3FFFu);
        const double d2 = dx * dx + dy * dy;
        const double k = std::min(double(R(regs, 0x46) & 0x1FFu), std::floor(d2 / 4096.0) * (R(regs, 0x42) & 0xFFu) / 16.0);
        return 1.0 + k / 16.0;
    }
    // the edge cap of level k: no difference of e2 2^k or more is averaged
    double edge_cap(int k, double T) const { return edge ? std::min(T, double(R(regs, 0x4E + 8 * k)) * (1 << k)) : T; }
    // Without shading a ring's threshold depends on the component and the
    // luma alone: the largest difference averaged, for each luma code,
    // worked out when first met (-1 until then).
    mutable int32_t limit[3][3][256];
    void prepare() { std::fill(&limit[0][0][0], &limit[0][0][0] + 3 * 3 * 256, -1); }
    int32_t limit_of(int c, int k, int yv) const {
        int32_t& L = limit[c][k][yv];
        if (L < 0) {
            const double T = edge_cap(k, threshold(c, k, yv) * 1.0);
            L = T >= 2147483647.0 ? 2147483647 : int32_t(std::floor(T));
        }
        return L;
    }
    struct Offset {
        int dx, dy;
    };
    // The neighbours at distance r (1-3), in the order the window is read.
    static const std::vector<Offset>& ring(int r) {
        static const std::vector<Offset> rings[4] = {{}, ring_of(1), ring_of(2), ring_of(3)};
        return rings[r];
    }
    static std::vector<Offset> ring_of(int r) {
        std::vector<Offset> o;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (std::max(std::abs(dx), std::abs(dy)) == r) o.push_back({dx, dy});
        return o;
    }
    // the filtered sample (x, y) of component c; yv the co-located luma,
    // (px, py) its place for the shading
    int sample(const Comp& p, int c, int x, int y, int yv, int px, int py) const {
        const int R = rings[c];
        if (!shading && yv >= 0 && yv < 256 && x >= R && x + R < p.width && y >= R &&
            y + R < int(p.lines->size())) {
            // The whole window inside the plane: no edge to take.
            const uint8_t* rows[7];
            for (int d = -R; d <= R; ++d) rows[d + R] = (*p.lines)[size_t(y + d)].data() + p.first;
            const int st = p.step;
            const int v = rows[R][st * x];
            int sum = v, n = 1;
            for (int r = 1; r <= R; ++r) {
                const int L = limit_of(c, r - 1, yv);
                for (const Offset& o : ring(r)) {
                    const int q = rows[R + o.dy][st * (x + o.dx)];
                    if (std::abs(q - v) <= L) sum += q, ++n;
                }
            }
            return (sum + n / 2) / n;
        }
        const int v = p.at(x, y);
        const double sh = shade(px, py);
        int sum = v, n = 1;
        for (int r = 1; r <= rings[c]; ++r) {
            const double T = edge_cap(r - 1, threshold(c, r - 1, yv) * sh);
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                    const int q = p.at(x + dx, y + dy);
                    if (std::abs(q - v) <= T) sum += q, ++n;
                }
        }
        return (sum + n / 2) / n;
    }
    // chroma damped towards 128 at the ends of the luma range
    int desaturate(int cv, int yv) const {
        if (!desat) return cv;
        const int lo = 16 * ((R(regs, 0x64) >> 8) & 0x3F), hi = 255 - 16 * (R(regs, 0x64) & 0x3F);
        double f = 1.0;
        if (yv < lo) f = 1.0 - std::min(1.0, (R(regs, 0x66) & 0x3FFu) * double(lo - yv) / 64.0);
        if (yv > hi) f = 1.0 - std::min(1.0, (R(regs, 0x68) & 0x3FFu) * double(yv - hi) / 64.0);
        return int(std::lround(128 + (cv - 128) * f));
    }
};

}  // namespace

uint32_t nsf_delay(const uint16_t regs[0x36], bool chromaComponent) {
    const uint16_t f = R(regs, 0);
    const bool packed = f & (1u << 3), on = f & (chromaComponent ? 1u << 9 : 1u << 10);
    if (packed || !chromaComponent) return on ? 23u : 16u;
    return on ? 15u : 8u;  // lines of the 4:2:0 chroma plane
}

Outcome nsf_block(const uint16_t regs[0x36], NsfState& st, BlockIo& io) {
    const uint16_t f = R(regs, 0);
    if (!st.running || !(f & 1u)) return Outcome::Idle;
    const bool packed = f & (1u << 3), lumaOn = f & (1u << 10), chromaOn = f & (1u << 9);
    const uint32_t W = R(regs, 0x02) & 0x3FFFu, H = R(regs, 0x04) & 0x3FFFu;
    const uint32_t base = R(regs, 0x06), pitch = R(regs, 0x08), cbase = R(regs, 0x62);
    const uint32_t bytes = packed ? 2 * W : W;
    if (!W || !H || pitch < bytes || (!packed && (H & (cbase == 0 ? 3u : 1u)))) {
        io.error = "noise filter: block " + std::to_string(W) + " x " + std::to_string(H) + " with line offset " +
                   std::to_string(pitch) + " does not fit";
        st.running = false;
        return Outcome::Error;
    }
    // the block's lines into the line memory, plane by plane. A 4:2:0 block
    // whose chroma base is 0 (the fast filter's second pass) holds H / 2
    // lines of the luma plane and the chroma plane's H / 4 after them; its
    // chroma comes out one block (H / 4 lines) later, filtered against a
    // mid-grey luma (the block carries none of its own).
    const bool half = !packed && cbase == 0;
    struct PlaneIo {
        uint32_t base, lines, delay;
    } planes[2] = {{base, half ? H / 2 : H, nsf_delay(regs, false)},
                   {half ? base + (H / 2) * pitch : cbase, half ? H / 4 : H / 2, half && chromaOn ? H / 4 : nsf_delay(regs, true)}};
    const int nPlanes = packed ? 1 : 2;
    for (int pl = 0; pl < nPlanes; ++pl) {
        if (!io.owns(planes[pl].base, (planes[pl].lines - 1) * pitch + bytes, false)) return Outcome::Fault;
        for (uint32_t j = 0; j < planes[pl].lines; ++j) {
            std::vector<uint8_t> line(bytes);
            for (uint32_t k = 0; k < bytes; ++k) line[k] = io.buffers[(io.window + planes[pl].base + j * pitch + k) & 0x7FFFu];
            st.lines[pl].push_back(std::move(line));
        }
    }
    const int rY = (f & (1u << 7)) ? 2 : 3, rC = (f & (1u << 8)) ? 2 : 3;
    Filter F{regs, (f & (1u << 13)) != 0, (f & (1u << 12)) != 0, (f & (1u << 14)) != 0, {rY, rC, rC}, {}};
    F.prepare();
    const bool lumaF = lumaOn && !F.zero_table(0);
    const bool cbF = chromaOn && !F.zero_table(1), crF = chromaOn && !F.zero_table(2);
    // Lines by which the line store of iMX B has moved the luma that comes
    // in beside a chroma line (for the chroma's thresholds and damping).
    const int lumaLag = packed ? (lumaOn ? 0 : 7) : (lumaOn ? 7 : 14);
    // the output lines: line m of the strip receives the filtered input
    // line m - delay (before the strip's first line, its first line as it
    // is); in a packed line the luma and the chroma bytes each from their
    // own delay
    for (int pl = 0; pl < nPlanes; ++pl) {
        const auto& L = st.lines[pl];
        const uint32_t n = uint32_t(L.size()), first = n - planes[pl].lines, D = planes[pl].delay;
        for (uint32_t j = 0; j < planes[pl].lines; ++j) {
            const int64_t src = int64_t(first + j) - D;
            std::vector<uint8_t> out = L[size_t(std::max<int64_t>(src, 0))];
            if (packed) {
                const int64_t srcC = int64_t(first + j) - nsf_delay(regs, true);
                const std::vector<uint8_t>& lc = L[size_t(std::max<int64_t>(srcC, 0))];
                for (uint32_t x = 0; x < W; ++x) out[size_t(2 * x)] = lc[size_t(2 * x)];
                const Comp Y{&L, 1, 2, int(W)}, Cb{&L, 0, 4, int(W / 2)}, Cr{&L, 2, 4, int(W / 2)};
                for (int x = 0; x < int(W); ++x) {
                    if (src >= 0 && lumaF) {
                        const int y = int(src);
                        out[size_t(2 * x + 1)] = uint8_t(F.sample(Y, 0, x, y, Y.at(x, y), x, y));
                    }
                    if ((x & 1) || srcC < 0) continue;
                    const int k = x / 2, y = int(srcC), yv = Y.at(x, y + lumaLag);
                    if (cbF) out[size_t(2 * x)] = uint8_t(F.desaturate(F.sample(Cb, 1, k, y, yv, x, y), yv));
                    if (crF) out[size_t(2 * x + 2)] = uint8_t(F.desaturate(F.sample(Cr, 2, k, y, yv, x, y), yv));
                }
            } else if (src >= 0) {
                const int y = int(src);
                if (pl == 0) {
                    const Comp Y{&L, 0, 1, int(W)};
                    if (lumaF)
                        for (int x = 0; x < int(W); ++x) out[size_t(x)] = uint8_t(F.sample(Y, 0, x, y, Y.at(x, y), x, y));
                } else {
                    // chroma line y: its luma is line 2y of the luma plane's memory
                    const auto& LY = st.lines[0];
                    const Comp Cb{&L, 0, 2, int(W / 2)}, Cr{&L, 1, 2, int(W / 2)}, Y{&LY, 0, 1, int(W)};
                    for (int k = 0; k < int(W / 2); ++k) {
                        const int yv = half ? 128 : Y.at(2 * k, 2 * y + lumaLag);
                        if (cbF) out[size_t(2 * k)] = uint8_t(F.desaturate(F.sample(Cb, 1, k, y, yv, 2 * k, 2 * y), yv));
                        if (crF) out[size_t(2 * k + 1)] = uint8_t(F.desaturate(F.sample(Cr, 2, k, y, yv, 2 * k, 2 * y), yv));
                    }
                }
            }
            if (!io.owns(planes[pl].base + j * pitch, bytes, true)) return Outcome::Fault;
            for (uint32_t k = 0; k < bytes; ++k) io.buffers[(io.window + planes[pl].base + j * pitch + k) & 0x7FFFu] = out[k];
        }
    }
    return Outcome::Done;
}

}  // namespace engines
}  // namespace simcop
}  // namespace sim
