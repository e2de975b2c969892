// The local tone-curve application worked out on the processor, quad by
// quad, from the operation's arithmetic (colour planes by the Bayer phase,
// linear and gamma luma, the brightest gamma colour, the four curves of the
// quad's cell blended by its weights, the gamma gain, the inverse gamma, the
// linear gain, the pull-back factor and the output limit); the Bayer frames
// the tests and the benchmark make; and one local pass on the model.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VK_glbce.h"
#include "glbce_test_util.h"
#include "vkmm_osal.h"

namespace glbceref {

struct Frame {
    int width = 0, height = 0, bits = 12, option = 0;
    int maxCode = 4095;
    std::vector<uint16_t> samples;
};

inline uint32_t hash(uint32_t v) {
    v ^= v >> 16, v *= 0x7feb352du, v ^= v >> 15, v *= 0x846ca68bu, v ^= v >> 16;
    return v;
}

// The colour of Bayer position k (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right) for a phase: 0 red, 1 and 2 green, 3 blue.
inline int colour_at(int option, int k) {
    static const int kPlanes[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    return kPlanes[std::min(option, 3)][k];
}

// A scene on the sensor: a lit gradient with texture, a dark corner whose
// samples are a few codes, a bright band that clips, and a grey step chart.
inline Frame make_frame(int W, int H, int bits, int option) {
    Frame f;
    f.width = W, f.height = H, f.bits = bits, f.option = option, f.maxCode = (1 << bits) - 1;
    f.samples.resize(size_t(W) * size_t(H));
    static const double kGain[4] = {0.75, 1.0, 1.0, 0.6};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = double(x) / W, v = double(y) / H;
            double level = 150 + 2600 * u * (0.6 + 0.4 * v);
            if (u < 0.18 && v < 0.2) level = 4 + (hash(uint32_t(y * W + x)) % 5);  // a few codes
            else if (v > 0.8 && u > 0.5) level = u > 0.75 ? 4095 : 3700;            // a clipping band
            else if (v > 0.45 && v < 0.6) level = 64.0 * (1 + int(u * 8)) * (1 + int(u * 8));  // steps
            const int k = (y & 1) * 2 + (x & 1);
            const double tex = 1.0 + 0.08 * (double(hash(uint32_t(x * 7919 + y * 104729)) % 1000) / 500.0 - 1.0);
            double s = level < 12 ? level : level * kGain[colour_at(option, k)] * tex;
            int code = int(s);
            if (bits == 10) code = level < 12 ? int(level) / 4 + 1 : code >> 2;
            f.samples[size_t(y) * size_t(W) + size_t(x)] = uint16_t(std::clamp(code, 0, f.maxCode));
        }
    return f;
}

// What one local pass on the model gave back, with the tables it used.
struct Applied {
    int32_t status = -1;
    std::vector<uint16_t> out;
    std::vector<uint8_t> weights, curves, gamma;
    std::vector<int16_t> invGamma;
    int perRow = 0, rows = 0, spacing = 0, bw = 0, bh = 0;
};

// The boxcar luma a frame would give: each box x box cell's mean sample
// (on the 12-bit scale) through the 12-bit-to-8-bit gamma.
inline std::vector<uint16_t> boxcar_luma(const Frame& f, int box) {
    const int rows = f.height / box, cols = f.width / box;
    std::vector<uint16_t> luma(size_t(rows) * size_t(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            uint64_t sum = 0;
            for (int y = r * box; y < (r + 1) * box; ++y)
                for (int x = c * box; x < (c + 1) * box; ++x) sum += f.samples[size_t(y) * size_t(f.width) + size_t(x)];
            int m = int(sum / uint64_t(box * box)) << (12 - f.bits);
            luma[size_t(r) * size_t(cols) + size_t(c)] = GLBCE_Gamma12To8[std::min(m, 4095)];
        }
    return luma;
}

// The weight table, the local pass's curves (tuned strengths, identity
// global curve) and the curve application on the model; runs on a board.
inline Applied apply_on_model(const Frame& f, int box, int16_t strength = 4096) {
    Applied a;
    const int W = f.width, H = f.height;
    glbcetest::Obj ob(int16_t(H), int16_t(W), int16_t(f.bits), int16_t(box));
    ob.open();
    GLBCE_gammaTables(&ob.o);
    std::vector<uint16_t> luma = boxcar_luma(f, box);
    ob.o.boxcarLuma = luma.data();
    ob.o.localOffsetStrength = ob.o.localGainStrength = strength;
    GLBCE_LocalResult res{};
    GLBCE_localPrepare(&ob.o, &res);
    const size_t n = size_t(W) * size_t(H);
    auto* table = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(n), 1, 32, 0, nullptr));
    auto* in = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * n), 1, 32, 0, nullptr));
    auto* out = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * n), 1, 32, 0, nullptr));
    if (!table || !in || !out) return a;
    if (GLBCE_makeWeightTable(table, H, W, 8, box) != 0) return a;
    memcpy(in, f.samples.data(), 2 * n);
    for (size_t i = 0; i < n; ++i) out[i] = 0xEEEE;
    ob.o.frameWeightTable = table;
    ob.o.applyOption = uint8_t(f.option);
    a.status = GLBCE_applyLocalCurves(&ob.o, in, out, W, ob.o.localCurves, 1);
    a.out.assign(out, out + n);
    a.weights.assign(table, table + n);
    a.perRow = ob.o.curvesPerRow, a.rows = ob.o.curveRows, a.spacing = ob.o.spacingX;
    a.curves.assign(ob.o.localCurves, ob.o.localCurves + size_t(a.perRow * a.rows) * 256);
    a.gamma.assign(GLBCE_Gamma10To8, GLBCE_Gamma10To8 + 1024);
    a.invGamma.assign(GLBCE_InvGamma10, GLBCE_InvGamma10 + 1024);
    GLBCE_localBlock(W, H, a.spacing, a.spacing, &a.bw, &a.bh);
    VKMM_OSAL_Free(table), VKMM_OSAL_Free(in), VKMM_OSAL_Free(out);
    return a;
}

struct Quad {
    int out[4];     // by Bayer position
    int gained[4];  // the samples times the linear gain, before the pull-back
    int largest, V, gain;
    int blend, gammaGain, gammaLuma, newGammaLuma;
};

// The per-quad arithmetic, each step's shift and limit as the operation
// has them (precision 8).
struct Reference {
    const Frame& f;
    const Applied& a;
    int M, sh, limit, gx, gy, nR, nC;
    std::vector<int> R1, R2;
    size_t pulledBack = 0;

    Reference(const Frame& frame, const Applied& applied) : f(frame), a(applied) {
        M = f.maxCode, sh = f.bits > 10 ? f.bits - 10 : 0;
        limit = f.bits == 12 ? 3800 : f.bits == 10 ? 950 : 65535;
        gx = (a.spacing & ~1) / a.bw, gy = (a.spacing & ~1) / a.bh;
        auto nodes = [](int s, int n) {
            int k = 0;
            while ((k + 1) * s + 1 < n) ++k;
            return k;
        };
        nR = std::min(nodes(a.spacing / 2, f.height / 2), a.rows);
        nC = std::min(nodes(a.spacing / 2, f.width / 2), a.perRow);
        R1.resize(1024), R2.resize(512);
        for (int k = 1; k < 1024; ++k) R1[size_t(k)] = std::min(65535, ((1 << 16) + k / 2) / k);
        R1[0] = R1[1];
        for (int j = 0; j < 512; ++j) R2[size_t(j)] = std::min(65535, ((1 << 20) + M + j - 1) / (M + j));
    }

    Quad quad(int x, int y) {
        Quad q{};
        int P[4];
        for (int k = 0; k < 4; ++k)
            P[colour_at(f.option, k)] = f.samples[size_t(2 * y + (k >> 1)) * size_t(f.width) + size_t(2 * x + (k & 1))];
        auto lim = [](int64_t v, int64_t hi) { return int(v >= hi ? hi : v < 0 ? 0 : v); };
        const int Gm = (P[1] + P[2]) >> 1;
        const int Y = lim((lim(((P[0] * 77) >> 4) + ((Gm * 150) >> 4), 65535) + ((P[3] * 29) >> 4)) >> 4, M);
        auto gam = [&](int v) { return int(a.gamma[size_t(lim(v >> sh, 1023))]); };
        const int gR = gam(P[0]), gG = gam(Gm), gB = gam(P[3]);
        const int Yg = lim(lim(((gR * 77) >> 6) + ((gG * 150) >> 6), 1023) + ((gB * 29) >> 6), 1023);
        const int V = lim(std::max(std::max(gR, gG), gB), 255);
        // The quad's cell, from its block's place.
        const int br = (2 * y) / a.bh, bc = (2 * x) / a.bw;
        const int i = br / gy, j = bc / gx;
        const int top = std::max(std::min(i, nR) - 1, 0), bottom = std::min(i, nR - 1);
        const int left = std::max(std::min(j, nC) - 1, 0), right = std::min(j, nC - 1);
        const int node[4] = {top * a.perRow + left, top * a.perRow + right, bottom * a.perRow + left,
                             bottom * a.perRow + right};
        const uint8_t* w = &a.weights[4 * (size_t(y) * size_t(f.width / 2) + size_t(x))];
        int prod[4];
        for (int k = 0; k < 4; ++k) prod[k] = (a.curves[size_t(node[k]) * 256 + size_t(V)] * w[k]) >> 8;
        const int v = lim(lim(lim(prod[0] + prod[1], 65535) + prod[2], 65535) + prod[3], 255);
        const int gg = lim((int64_t(R1[size_t(V)]) * v) >> 8, 65535);
        const int Yg2 = lim((int64_t(Yg) * gg) >> 8, 1023);
        const int Y2 = uint16_t(a.invGamma[size_t(Yg2)]);
        const int g = lim((int64_t(Y2) * R1[size_t(lim(Y >> sh, 1023))]) >> 8, 65535);
        int Pg[4];
        for (int k = 0; k < 4; ++k) Pg[k] = lim((int64_t(P[k]) * g) >> 8, 65535);
        const int mx = std::max(std::max(Pg[1], Pg[2]), std::max(Pg[0], Pg[3]));
        const int e = lim(mx - M, 511);
        const int fac = lim((int64_t(R2[size_t(e)]) * M) >> 16, 65535);
        pulledBack += mx > M;
        for (int k = 0; k < 4; ++k) {
            const int c = colour_at(f.option, k);
            q.out[k] = lim((int64_t(Pg[c]) * fac) >> 4, limit);
            q.gained[k] = Pg[c];
        }
        q.largest = mx, q.V = V, q.gain = g;
        q.blend = v, q.gammaGain = gg, q.gammaLuma = Yg, q.newGammaLuma = Yg2;
        return q;
    }
};

}  // namespace glbceref
