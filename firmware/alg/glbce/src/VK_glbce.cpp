// The enhancement's object, memory plan, gain-limit points and monotone curve
// builder (see VK_glbce.h).
#define VKMM_OSAL_TRACE_FILE "src/VK_glbce"
#include "VK_glbce.h"

#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Moves p on with no bounds check; GLBCE_init lays out a whole buffer first and compares the total
// with its size afterwards.
uint8_t* carve(uint8_t*& p, uint32_t bytes) {
    uint8_t* r = p;
    p += bytes;
    return r;
}

uint8_t* align4(uint8_t* p) { return reinterpret_cast<uint8_t*>((uintptr_t(p) + 3u) & ~uintptr_t(3)); }

const int16_t kBuiltinX[5] = {0, 25, 50, 100, 255};
const int16_t kBuiltinY[5] = {0, 255, 255, 255, 255};

// Integer square root of s2 (a Q16 value, result Q8) by Newton's iteration.
int32_t newton_sqrt(int64_t s2) {
    // The Q8 start only has to be positive, since the loop divides by s. For s2 = 589824 (9.0) s
    // runs 2304, 1280, 870, 773, 768 and stops there, the last change being under 9; 768 is 3.0.
    int64_t s = s2 >> 8;
    if (s <= 0) s = 1;
    int64_t diff = 2560;
    for (int it = 0; it < 19 && diff >= 9; ++it) {
        const int64_t n = (s + s2 / s) >> 1;
        diff = n > s ? n - s : s - n;
        s = n > 0 ? n : 1;
    }
    return int32_t(s);
}

// Steps 1 to 4 of the curve: Y strictly increasing, tangents m (Q8).
void tangents(int32_t n, const int16_t* X, int16_t* Y, int32_t* m) {
    // Y is rewritten in the caller's array. This pass lifts repeated or falling values but sticks
    // at 255; the backward pass then opens the ties left at the top. The built-in 0, 255, 255,
    // 255, 255 passes here unchanged and becomes 0, 252, 253, 254, 255 below.
    for (int32_t i = 0; i + 1 < n; ++i)
        if (Y[i + 1] <= Y[i]) Y[i + 1] = Y[i] >= 255 ? 255 : int16_t(Y[i] + 1);
    for (int32_t i = n - 1; i >= 1; --i)
        if (Y[i] <= Y[i - 1]) Y[i - 1] = int16_t(Y[i] - 1);
    int32_t d[16] = {};
    // Secant slopes in Q8. X must rise strictly, or this divides by zero.
    for (int32_t i = 0; i + 1 < n; ++i) d[i] = (Y[i + 1] - Y[i]) * 256 / (X[i + 1] - X[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (int32_t i = 1; i + 1 < n; ++i) m[i] = (d[i - 1] + d[i]) >> 1;
    // Fritsch-Carlson limit: tangents whose ratios a and b to the secant lie outside a circle of
    // radius 3 (0x90000 is 9.0 in Q16) are scaled back onto it, so the cubic cannot overshoot.
    // Intervals run in order because a cut to m[i + 1] feeds the next one. With the built-in
    // points m[1] starts at 1295 and falls to about 30 at i = 1, where the secant is only 10.
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (d[i] == 0) continue;
        const int64_t a = int64_t(m[i]) * 256 / d[i], b = int64_t(m[i + 1]) * 256 / d[i];
        const int64_t s2 = a * a + b * b;
        if (s2 > 0x90000) {
            const int32_t s = newton_sqrt(s2);
            m[i] = int32_t(a * d[i] * 3 / s);
            m[i + 1] = int32_t(b * d[i] * 3 / s);
        }
    }
}

// Cubic Hermite value at t, which runs from 0 to 256 across an interval of width h. The weights w0
// and w1 sum to 256: t = 128 gives t2 = 64, t3 = 32 and 128 for both. The result is cut to 8 bits
// without saturation.
uint8_t hermite(int32_t t, int32_t h, int32_t m0, int32_t m1, int32_t y0, int32_t y1) {
    const int32_t t2 = (t * t + 128) >> 8, t3 = (t * t2 + 128) >> 8;
    const int32_t tan1 = int16_t((m1 * (t3 - t2) + 128) >> 8);
    const int32_t tan0 = int16_t((m0 * (t + t3 - 2 * t2) + 128) >> 8);
    const int32_t w1 = int16_t(3 * t2 - 2 * t3), w0 = int16_t(2 * t3 - 3 * t2 + 256);
    return uint8_t((tan1 * h + w1 * y1 + tan0 * h + w0 * y0 + 128) >> 8);
}

}  // namespace

extern "C" {

const uint32_t GLBCE_ShutterTimes[20] = {983040, 524288, 262144, 131072, 65536, 32768, 8192, 4369, 2185, 1092,
                                         524,    262,    131,    66,     33,    16,    8,    4,    2,    1};

// Clears errorFlag, which GLBCE_init sets on failure but does not clear, so a call after a failed
// init loses the error.
void GLBCE_setDimensions(GLBCE_Obj* obj) {
    obj->errorFlag = 0;
    obj->height = obj->cHeight;
    obj->width = obj->cWidth;
    obj->bitDepth = obj->cBitDepth;
    obj->boxcarFactor = obj->cBoxcarFactor;
}

void GLBCE_init(GLBCE_Obj* obj) {
    uint8_t* p = align4(obj->persistent);
    obj->blockMean = reinterpret_cast<int16_t*>(carve(p, 200));
    obj->blockSlope = reinterpret_cast<int16_t*>(carve(p, 200));
    // No pointer is kept to these 14 bytes. They leave the next offset at 414, even but not a
    // multiple of 4: enough for the 16-bit arrays that follow, not for a 32-bit one.
    carve(p, 14);
    obj->builtinLimitX = reinterpret_cast<int16_t*>(carve(p, 24));
    obj->builtinLimitY = reinterpret_cast<int16_t*>(carve(p, 24));
    obj->builtinLimitTable = carve(p, 256);
    // Counts the alignment padding too, so an unaligned buffer needs up to 3 bytes more than the
    // 718 carved.
    obj->persistentUsed = uint32_t(p - obj->persistent);

    uint8_t* s = align4(obj->scratch);
    obj->hist = reinterpret_cast<uint32_t*>(carve(s, 1024));
    obj->distance = reinterpret_cast<int16_t*>(carve(s, 2000));
    obj->distanceCopy = reinterpret_cast<int16_t*>(carve(s, 2000));
    obj->candDistance = reinterpret_cast<int16_t*>(carve(s, 2000));
    obj->reserved2 = carve(s, 2000);
    obj->candIndex = reinterpret_cast<int16_t*>(carve(s, 2000));
    carve(s, 24);
    obj->stats = reinterpret_cast<int16_t*>(carve(s, 12));
    carve(s, 12);
    obj->globalCurve = carve(s, 256);
    obj->toneWork = reinterpret_cast<int16_t*>(carve(s, 2048));
    obj->tempCurve = carve(s, 256);
    obj->localCurves = carve(s, 25600);
    obj->scratchUsed = uint32_t(s - obj->scratch);

    // Nothing has been written through the carved pointers yet, so a missing or short buffer is
    // refused before it is touched. The used sizes stay set for the caller to read.
    if (!obj->persistent || !obj->scratch || obj->persistentSize < obj->persistentUsed ||
        obj->scratchSize < obj->scratchUsed) {
        obj->errorFlag = 1;
        return;
    }
    // A local pass before any global pass uses the identity.
    for (int i = 0; i < 256; ++i) obj->globalCurve[i] = uint8_t(i);

    bool ok = false;
    const int32_t n = obj->numLimitPoints;
    // Twelve points is also what the 24-byte built-in arrays hold. X must rise strictly because
    // the curve divides by its steps, while equal Y values pass since tangents() separates them,
    // changing the caller's limitY.
    if (n >= 5 && n <= 12 && obj->limitX && obj->limitY) {
        ok = true;
        for (int32_t i = 1; i < n; ++i)
            if (obj->limitX[i] <= obj->limitX[i - 1]) ok = false;
        if (!ok) VKMM_OSAL_TRACE_ERR(0x100, "Limit X points not monotonic. No limit tables used.");
        bool yok = true;
        for (int32_t i = 1; i < n; ++i)
            if (obj->limitY[i] < obj->limitY[i - 1]) yok = false;
        if (!yok) VKMM_OSAL_TRACE_ERR(0x100, "Limit Y points should be non-decreasing. No limit tables used.");
        ok = ok && yok;
        if (ok && obj->limitTable) GLBCE_monotoneCurve(n, obj->limitX, obj->limitY, obj->limitTable);
    }
    if (!ok) {
        VKMM_OSAL_TRACE_WAR(0x100, "External Gain Limit Points not used");
        memcpy(obj->builtinLimitX, kBuiltinX, sizeof kBuiltinX);
        memcpy(obj->builtinLimitY, kBuiltinY, sizeof kBuiltinY);
        obj->numLimitPoints = 5;
        obj->limitX = obj->builtinLimitX;
        obj->limitY = obj->builtinLimitY;
        obj->limitTable = obj->builtinLimitTable;
    }
    // Settings made before this call are overwritten, so a custom gamma has to be selected after
    // it.
    obj->customGamma = 0;
    obj->tableBits[0] = obj->tableBits[1] = 12;
}

// Fills out from X[0] to X[n - 1] and leaves other entries alone; an n outside 2 to 16 writes
// nothing. Y may come back changed by tangents().
void GLBCE_monotoneCurve(int32_t n, const int16_t* X, int16_t* Y, uint8_t* out) {
    if (n < 2 || n > 16) return;
    int32_t m[16];
    tangents(n, X, Y, m);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t h = X[i + 1] - X[i];
        // The Q8 steps of t, t^2 and t^3 make a long, flat interval jitter
        // by a code or two; each value is held between the one before it
        // and the interval's end, so the curve never falls. The ends are
        // Y[i] and Y[i + 1] exactly (t = 0 and t = 256).
        int32_t prev = Y[i];
        for (int32_t x = X[i]; x <= X[i + 1]; ++x) {
            // The mask limits an interval to 255 steps. The table entry has to be near 65536 / h
            // for t to end at 256: for h = 25, 2621 * 25 + 128 = 65653, and the shift gives 256.
            const int32_t t = (int32_t(GLBCE_Reciprocal[h & 0xFF]) * (x - X[i]) + 128) >> 8;
            int32_t v = hermite(t, h, m[i], m[i + 1], Y[i], Y[i + 1]);
            if (v < prev) v = prev;
            // prev never exceeds Y[i + 1], so capping last cannot undo the floor above.
            if (v > Y[i + 1]) v = Y[i + 1];
            out[x] = uint8_t(v);
            prev = v;
        }
    }
}

// Evaluates the curve at a and b only, though the tangents still need all points. It divides
// directly and skips the hold between neighbours, so a value may differ slightly from the full
// curve's. A position outside the X range is not written.
void GLBCE_monotoneCurveAt(int32_t n, const int16_t* X, int16_t* Y, uint8_t* out, int32_t a, int32_t b) {
    if (n < 2 || n > 16) return;
    int32_t m[16];
    tangents(n, X, Y, m);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t h = X[i + 1] - X[i];
        for (int32_t x = X[i]; x <= X[i + 1]; ++x) {
            // A position on an inner point matches two intervals; both write that point's Y, at t
            // = 256 and then at t = 0.
            if (x != a && x != b) continue;
            const int32_t t = ((x - X[i]) * 256) / h;
            out[x] = hermite(t, h, m[i], m[i + 1], Y[i], Y[i + 1]);
        }
    }
}

}  // extern "C"
