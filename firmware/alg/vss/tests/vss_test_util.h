// Shared pieces of the stereo stabilisation tests: a board task with the
// traces on, an object set up as the provider's first open sets it up, and
// statistics made from pictures the way the image pipe makes them from the
// grid descriptor.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VK_stereoVidStab.h"
#include "fw_test.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace vsstest {

struct Run {
    bool ok = false;
    std::string console;
    size_t count(const std::string& s) const {
        size_t n = 0;
        for (size_t p = console.find(s); p != std::string::npos; p = console.find(s, p + 1)) ++n;
        return n;
    }
};

// The board on_board runs its body on (null outside the body).
inline fwtest::Board*& current_board() {
    static fwtest::Board* b = nullptr;
    return b;
}

inline Run on_board(const std::function<void()>& fn) {
    fwtest::Board b;
    Run r;
    current_board() = &b;
    r.ok = b.run([&] {
        VKMM_OSAL_SetTraceGroup(0x1FF);
        VKMM_OSAL_TraceSetHostLevel(4);
        fn();
    });
    current_board() = nullptr;
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    return r;
}

struct Sizes {
    uint16_t V = 1080, H = 1920, w = 320, h = 240, FW = 1920, FH = 1080, A = 1, B = 1;
    uint8_t mH = 20, mV = 20;
};

// An object with its three blocks, configured as the provider's open does.
struct Obj {
    VSS_OBJ o{};
    std::vector<uint8_t> persistent, scratch, aux;
    explicit Obj(const Sizes& z = Sizes()) : persistent(VSS_PERSISTENT_SIZE), scratch(VSS_SCRATCH_SIZE), aux(4) {
        o.pPersistent = persistent.data(), o.nPersistentSize = VSS_PERSISTENT_SIZE;
        o.pScratch = scratch.data(), o.nScratchSize = VSS_SCRATCH_SIZE;
        o.pAux = aux.data(), o.nAuxSize = VSS_AUX_SIZE;
        o.V = z.V, o.H = z.H, o.w = z.w, o.h = z.h, o.FW = z.FW, o.FH = z.FH, o.A = z.A, o.B = z.B;
        o.mH = z.mH, o.mV = z.mV;
        o.nConvMode = 0, o.nConvManual = -30;
        o.nPointX = 320, o.nPointY = 240, o.nMaxRange = 500, o.nConvOffset = 0;
        o.bStabOn = 1, o.bHoldMatrix = 1, o.bMisalignOn = 1;
    }
    // Returns the error code the set-up left.
    int setup() {
        stereoVSAlgConfig(&o);
        if (o.nError) return o.nError;
        stereoVSInit(&o);
        stereoVSMemEstimate(&o);
        return o.nError;
    }
    // The result semaphore belongs to the board the set-up ran on, and goes with it.
};

// A luma picture.
struct Luma {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Luma(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
    uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// A smooth random texture (sum of a few blurred noise octaves), values 16..240.
inline Luma texture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> acc(size_t(w) * h, 0.f);
    for (int cell : {64, 16, 5}) {
        const int gw = w / cell + 3, gh = h / cell + 3;
        std::vector<float> g(size_t(gw) * gh);
        for (auto& v : g) v = float(rng() % 1000) / 1000.f;
        const float amp = cell == 64 ? 0.5f : cell == 16 ? 0.3f : 0.2f;
        for (int y = 0; y < h; ++y) {
            const float fy = float(y) / cell;
            const int y0 = int(fy);
            const float ty = fy - y0;
            for (int x = 0; x < w; ++x) {
                const float fx = float(x) / cell;
                const int x0 = int(fx);
                const float tx = fx - x0;
                const float a = g[size_t(y0) * gw + x0], b = g[size_t(y0) * gw + x0 + 1];
                const float c = g[size_t(y0 + 1) * gw + x0], d = g[size_t(y0 + 1) * gw + x0 + 1];
                acc[size_t(y) * w + x] += amp * ((a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty);
            }
        }
    }
    Luma l(w, h);
    for (size_t i = 0; i < acc.size(); ++i) l.px[i] = uint8_t(16 + 224 * std::min(1.f, std::max(0.f, acc[i])));
    return l;
}

// The window of `src` at (x, y) of size w x h.
inline Luma crop(const Luma& src, int x, int y, int w, int h) {
    Luma l(w, h);
    for (int r = 0; r < h; ++r) memcpy(&l.px[size_t(r) * w], &src.px[size_t(y + r) * src.w + x], size_t(w));
    return l;
}

// Interleaved 4:2:2 with luma in the second byte of each pixel (chroma 128).
inline std::vector<uint8_t> to_422(const Luma& l) {
    std::vector<uint8_t> f(size_t(l.w) * l.h * 2, 128);
    for (size_t i = 0; i < l.px.size(); ++i) f[2 * i + 1] = l.px[i];
    return f;
}

// Boundary statistics of a picture by the grid descriptor: the three
// row-sum vectors, then the three column-sum vectors.
inline std::vector<uint16_t> stats_of(const Luma& l, const uint32_t* d) {
    const uint32_t nv = d[2], sv = d[3], n3 = d[5], sh = d[6], s = d[7];
    const uint32_t nv3 = d[10], nh = d[13];
    std::vector<uint16_t> out(3 * nv + 3 * nh, 0);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t r = 0; r < nv; ++r) {
            uint32_t sum = 0;
            for (uint32_t t = 0; t < n3; ++t) sum += l.at(int((k * n3 + t) * sh), int(r * sv));
            out[k * nv + r] = uint16_t(sum >> s);
        }
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t c = 0; c < nh; ++c) {
            uint32_t sum = 0;
            for (uint32_t t = 0; t < nv3; ++t) sum += l.at(int(c * sh), int((k * nv3 + t) * sv));
            out[3 * nv + k * nh + c] = uint16_t(sum >> s);
        }
    return out;
}

// Displacements per region in sampled rows (dy) and sampled columns (dx);
// a flat region has no texture in its segments.
struct Motion {
    int dy[9] = {};
    int dx[9] = {};
    bool flat[9] = {};
};

// Statistics of a previous frame (random profiles) and of a current frame
// whose segments are those of the previous one displaced per region.
struct StatPair {
    std::vector<uint16_t> prev, cur;
};

// Flat regions: the segment and one value either side.
inline void flatten(const VSS_OBJ& o, const Motion& m, std::vector<uint16_t>* which) {
    const int nv = o.nv, nh = o.nh;
    for (int k = 0; k < 9; ++k) {
        if (!m.flat[k]) continue;
        const int j = k / 3, i = k % 3;
        for (auto* v : {which}) {
            uint16_t* rv = v->data() + i * nv;
            // The segment and one value either side: every SAD next to the
            // best one is then equal to it.
            for (int t = o.Ry + j * o.ly - 1; t <= o.Ry + (j + 1) * o.ly; ++t) rv[t] = 20000;
            uint16_t* cvv = v->data() + 3 * nv + j * nh;
            for (int t = o.Rx + i * o.lx - 1; t <= o.Rx + (i + 1) * o.lx; ++t) cvv[t] = 20000;
        }
    }
}

inline StatPair make_pair(const VSS_OBJ& o, const Motion& m, uint32_t seed) {
    const int nv = o.nv, nh = o.nh;
    std::mt19937 rng(seed);
    StatPair p;
    p.prev.assign(size_t(3 * nv + 3 * nh), 0);
    for (int v = 0; v < 6; ++v) {
        const int n = v < 3 ? nv : nh;
        uint16_t* vec = p.prev.data() + (v < 3 ? v * nv : 3 * nv + (v - 3) * nh);
        int32_t x = 30000;
        for (int t = 0; t < n; ++t) {
            x += int32_t(rng() % 2001) - 1000;
            x = std::min(50000, std::max(10000, x));
            vec[t] = uint16_t(x);
        }
    }
    flatten(o, m, &p.prev);
    p.cur = p.prev;
    auto seg = [](int t, int R, int l) { return std::min(2, std::max(0, (t - R) / l)); };
    for (int i = 0; i < 3; ++i) {  // row-sum vector i: region column i
        const uint16_t* pv = p.prev.data() + i * nv;
        uint16_t* cv = p.cur.data() + i * nv;
        for (int t = 0; t < nv; ++t) {
            const int k = 3 * seg(t, o.Ry, o.ly) + i;
            cv[t] = pv[std::min(nv - 1, std::max(0, t - m.dy[k]))];
        }
    }
    for (int j = 0; j < 3; ++j) {  // column-sum vector j: region row j
        const uint16_t* pv = p.prev.data() + 3 * nv + j * nh;
        uint16_t* cv = p.cur.data() + 3 * nv + j * nh;
        for (int t = 0; t < nh; ++t) {
            const int k = 3 * j + seg(t, o.Rx, o.lx);
            cv[t] = pv[std::min(nh - 1, std::max(0, t - m.dx[k]))];
        }
    }
    flatten(o, m, &p.cur);
    return p;
}

}  // namespace vsstest
