// The global pass of the enhancement: gamma tables, exposure value, the
// boxcar histogram and its statistics, the curve blended from the nearest
// training examples, and the tone table (see VK_glbce.h).
#define VKMM_OSAL_TRACE_FILE "src/VK_glbce"
#include <math.h>
#include <string.h>

#include "VK_glbce.h"
#include "vkmm_osal_trace.h"

namespace {

// The knots of the tone curve. The ends stay at 0 and 255; the nine between them, Y[1] to Y[9],
// are what the examples decide.
const int16_t kCurveX[11] = {0, 24, 49, 74, 99, 124, 149, 174, 199, 224, 255};

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The first smoothing of a 256-bin histogram (8 bins, rising order, in place).
void smooth8(uint32_t* h) {
    // The window reaches from i-4 to i+3, so bins 0 to 3 and 253 to 255 stay as they are. The four
    // lower bins are already smoothed when read: with 80 in bin 8 alone, bin 5 becomes 84 >> 3 =
    // 10, and bin 6 becomes 94 >> 3 = 11.
    for (int i = 4; i <= 252; ++i) {
        uint32_t s = 4;
        for (int k = -4; k <= 3; ++k) s += h[i + k];
        h[i] = s >> 3;
    }
}

// Final adjustment of the nine chosen points.
void settle(int16_t* Y, int32_t p, int32_t y) {
    // A missing value falls back to the knot's own position, the straight line. Each later point
    // must exceed the one before, so 80 after 90 becomes 91; at the top the cap of 255 wins, and
    // points may be equal there.
    if (y <= 0) y = kCurveX[p + 1];
    if (p > 0 && y <= Y[p]) y = Y[p] + 1;
    if (y < 2) y = 1;
    if (y >= 255) y = 255;
    Y[p + 1] = int16_t(y);
}

}  // namespace

extern "C" {

// These tables are global and rebuilt by GLBCE_gammaTables for each pass; the object holds
// pointers to two of them, not copies.
uint16_t GLBCE_Gamma10[1024];
uint16_t GLBCE_Gamma12[4096];
uint8_t GLBCE_Gamma12To8[4096];
int16_t GLBCE_InvGamma12[4096];
int16_t GLBCE_InvGamma10[1024];
uint8_t GLBCE_Gamma10To8[1024];

// The upper bits of the index choose a pair and the lower ones interpolate along its slope. From 9
// to 10 bits, index 5 takes pair 2 at one half: value 40 and slope 6 give 43.
void GLBCE_expandGammaPairs(const GLBCE_GammaPair* pairs, uint16_t* out, int32_t inBits, int32_t outBits) {
    const int32_t s = outBits - inBits;
    for (int32_t i = 0; i < (1 << outBits); ++i) {
        const int32_t k = i >> s;
        out[i] = uint16_t(pairs[k].value + ((pairs[k].slope * (i & ((1 << s) - 1))) >> s));
    }
}

// Walks the 12-bit gamma once, so that table must not fall. Each level gets the number of entries
// up to and including it: a gamma starting 0, 0, 1, 3 gives 2, 3, 3 for levels 0 to 2, an unused
// level repeating its predecessor.
void GLBCE_inverseGamma(GLBCE_Obj* obj) {
    const int32_t N = 1 << 12;
    int32_t i = 0;
    for (int32_t v = 0; v < N; ++v) {
        int32_t count = 0;
        while (i < N && GLBCE_Gamma12[i] == v) ++count, ++i;
        GLBCE_InvGamma12[v] = int16_t(clampi((v ? GLBCE_InvGamma12[v - 1] : 0) + count, 0, 4095));
    }
    obj->invGamma12 = GLBCE_InvGamma12;
}

void GLBCE_gammaTables(GLBCE_Obj* obj) {
    if (obj->customGamma == 1 && obj->customPairs)
        GLBCE_expandGammaPairs(obj->customPairs, GLBCE_Gamma10, 9, 10);
    else
        memcpy(GLBCE_Gamma10, GLBCE_DefaultGamma, sizeof GLBCE_Gamma10);
    const uint16_t* G = GLBCE_Gamma10;
    GLBCE_Gamma12[0] = G[0];
    GLBCE_Gamma12To8[0] = 0;
    for (int32_t i = 0; i < 1023; ++i) {
        for (int32_t j = 1; j <= 3; ++j) {
            // Interpolates in 10-bit values with rounding, then scales. Between 100 and 108 the
            // first step is 100 + 10 / 4 = 102, stored as 408 in 12 bits and as 25 in 8 bits.
            const int32_t v = G[i] + (j * (int32_t(G[i + 1]) - int32_t(G[i])) + 2) / 4;
            GLBCE_Gamma12To8[4 * i + j] = uint8_t(clampi(v >> 2, 0, 255));
            GLBCE_Gamma12[4 * i + j] = uint16_t(clampi(v * 4, 0, 4095));
        }
        GLBCE_Gamma12[4 * i + 4] = uint16_t(clampi(G[i + 1] * 4, 0, 4095));
        GLBCE_Gamma12To8[4 * i + 4] = uint8_t(clampi(G[i + 1] >> 2, 0, 255));
    }
    // The loop above ends at entry 4092; the last three have no right-hand neighbour to
    // interpolate towards.
    for (int32_t i = 4093; i < 4096; ++i) {
        GLBCE_Gamma12[i] = 4095;
        GLBCE_Gamma12To8[i] = uint8_t(clampi(G[1023] >> 2, 0, 255));
    }
    obj->gamma12 = GLBCE_Gamma12;
    // Needs the finished 12-bit gamma, and the 10-bit inverse below is sampled from its result.
    GLBCE_inverseGamma(obj);
    for (int32_t i = 0; i < 1024; ++i) {
        GLBCE_InvGamma10[i] = int16_t(GLBCE_InvGamma12[4 * i] >> 2);
        GLBCE_Gamma10To8[i] = uint8_t(G[i] >> 2);
    }
}

uint32_t GLBCE_shutterStep(uint32_t exposureTimeUs, int64_t* qOut) {
    // Seconds are rounded to 1/256 and then scaled to 1/65536. An exposure of 33333 us gives 9 *
    // 256 = 2304, and anything below 1954 us gives 0.
    const int64_t q = ((int64_t(exposureTimeUs) * 256 + 500000) / 1000000) * 256;
    uint32_t T = GLBCE_ShutterTimes[0];
    int64_t best = -1;
    for (uint32_t t : GLBCE_ShutterTimes) {
        const int64_t d = q > int64_t(t) ? q - int64_t(t) : int64_t(t) - q;
        // On equal distance the later table entry wins, because of the <=.
        if (best < 0 || d <= best) best = d, T = t;
    }
    if (qOut) *qOut = q;
    return T;
}

int32_t GLBCE_exposureValue(uint32_t exposureTimeUs, int32_t fNumber) {
    const uint32_t T = GLBCE_shutterStep(exposureTimeUs, nullptr);
    // The F-number is in 1/256 units, so both terms are scaled by 65536; 183500 is 2.8 on that
    // scale.
    const double A = fNumber == 0 ? 183500.0 : double(int64_t(fNumber) * 256);
    const float la = float(log(A) / log(2.0)), lt = float(log(double(T)) / log(2.0));
    const float E = 2.0f * la - lt + 0.5f;
    // Doubling the aperture's logarithm adds 32 for the scale and the shutter's takes 16 away, so
    // 16 is subtracted. For f/2.8 and T of 2304, E is about 24.3 and the result 8.
    return (int32_t(E * 256.0f) >> 8) - 16;
}

// Fills the six statistics and returns the bright to dark pixel ratio in 1/256 units.
// GLBCE_globalCurve calls it twice, before and after remapping the histogram.
int16_t GLBCE_histStats(const uint32_t* h, int32_t bits, int16_t* stats) {
    const int32_t bins = 1 << bits;
    int64_t N = 0, S = 0, dark = 0, bright = 0;
    for (int32_t i = 0; i < bins; ++i) {
        N += h[i], S += int64_t(i) * h[i];
        if (i < 64) dark += h[i];
        if (i >= 246) bright += h[i];
    }
    if (N == 0) N = 1;
    // Pixel counts at which the two low and two high levels are read. For 2560 pixels they are 30,
    // 130, 2430 and 2540.
    const int64_t p[4] = {(3 * N) >> 8, (13 * N) >> 8, (243 * N) >> 8, (127 * N) >> 7};
    int32_t lev[4] = {0, 0, 255, 255};
    int64_t c = h[0];
    for (int32_t k = 1; k < bins; ++k) {
        const int64_t prev = c;
        c += h[k];
        // The level is the bin just before the one where the running count passes the threshold. A
        // bin settles at most one level; one that is not reached keeps its start value of 0 or
        // 255.
        for (int j = 0; j < 4; ++j)
            if (prev <= p[j] && p[j] < c) {
                lev[j] = k - 1;
                break;
            }
    }
    // The outer level is used unless it lies more than 20 from the inner one, which leaves out a
    // thin tail. Levels 5, 40, 200 and 210 give low 40 and high 210.
    const int32_t high = lev[3] - lev[2] < 21 ? lev[3] : lev[2];
    const int32_t low = lev[1] - lev[0] > 20 ? lev[1] : lev[0];
    const int32_t range = high - low;
    stats[0] = int16_t((S + N / 2) / N);
    stats[1] = int16_t((low + high) / 2);
    stats[2] = int16_t(range);
    // The stretch to full range in 1/256 units, rounded: a range of 170 gives 65365 / 170 = 384,
    // or 1.5.
    stats[3] = int16_t(range ? (range / 2 + 255 * 256) / range : 0);
    stats[4] = int16_t(low);
    stats[5] = int16_t(high);
    return int16_t(dark >= 1 ? (bright * 256) / dark : bright * 256);
}

// Finds the slot to give up next. Among equal distances the highest position wins, so the
// candidate found last goes first: distances 5, 9, 9, 2 at positions 0 to 3 give slot 2.
void GLBCE_farthestOfFour(const int16_t* d, const int16_t* pos, int32_t* out) {
    const int32_t a = d[0] <= d[1] ? 1 : 0;
    const int32_t b = d[3] < d[2] ? 2 : 3;
    int32_t far = d[b] < d[a] ? a : b;
    for (int32_t i = 0; i < 4; ++i)
        if (d[i] == d[far] && pos[i] > pos[far]) far = i;
    *out = far;
}

void GLBCE_remapHistogram(GLBCE_Obj* obj) {
    uint32_t* h = obj->hist;
    uint32_t* old = static_cast<uint32_t*>(obj->reserved2);  // 2000 bytes of the scratch memory
    // The bins are rewritten in place, so the sums need an untouched copy.
    memcpy(old, h, 256 * sizeof(uint32_t));
    const uint8_t* c = obj->globalCurve;
    int32_t i = 0;
    // Moves each old bin to the level the curve gives it, with one index that just advances; this
    // needs a curve that does not fall. If c starts 0, 0, 2, 2, 3, bin 0 gets old bins 0 and 1,
    // bin 1 gets 0, and bin 2 gets old bins 2 and 3.
    for (int32_t v = 0; v < 256; ++v) {
        uint32_t s = 0;
        while (i < 256 && c[i] == v) s += old[i++];
        h[v] = s;
    }
    smooth8(h);
    for (int32_t k = 2; k <= 253; ++k) h[k] = (h[k - 2] + h[k - 1] + h[k] + h[k + 1] + h[k + 2] + 3) / 5;
}

// Compares the histogram with the training examples, blends the curves of up to four nearest by
// inverse distance, applies boost, measures the boosted histogram, applies compression and builds
// the final curve.
void GLBCE_globalCurve(GLBCE_Obj* obj) {
    const uint32_t* h = obj->hist;
    int16_t Y[11];
    memcpy(Y, kCurveX, sizeof Y);
    int64_t N = 0;
    for (int i = 0; i < 256; ++i) N += h[i];
    // An empty histogram would divide by zero below; it gets the curve through the unchanged knots
    // instead.
    if (N == 0) {
        GLBCE_monotoneCurve(11, kCurveX, Y, obj->globalCurve);
        return;
    }
    GLBCE_histStats(h, 8, obj->stats);
    const int32_t mean = obj->stats[0], mid = obj->stats[1];
    obj->featureBins = 249;
    int32_t feature[GLBCE_NUM_FEATURES];
    for (int f = 0; f < GLBCE_NUM_FEATURES; ++f) {
        int64_t s = 0;
        for (int k = 0; k < GLBCE_FEATURE_BINS; ++k) s += int64_t(h[k + 1]) * GLBCE_HistBasis[f * GLBCE_FEATURE_BINS + k];
        // Dividing by the pixel count makes features comparable between frame sizes. Halves round
        // away from zero: s of 100 with N of 64 gives 13, and -100 gives -13.
        feature[f] = int32_t(s > 0 ? (8 * s + N / 2) / N : (8 * s - N / 2) / N);
    }
    int32_t nCand = 0;
    for (int e = 0; e < GLBCE_NUM_EXAMPLES; ++e) {
        int32_t d = 0;
        for (int f = 0; f < GLBCE_NUM_FEATURES; ++f) {
            const int32_t x = GLBCE_ExampleFeatures[e * GLBCE_NUM_FEATURES + f] - feature[f];
            d += x < 0 ? -x : x;
        }
        obj->distance[e] = int16_t(d);
        const int32_t em = GLBCE_ExampleMean[e], ed = GLBCE_ExampleMid[e];
        bool take;
        // Examples must resemble the scene's brightness, most strictly in the dark: a mean of 20
        // admits example means 6 to 34, and the middle level is tested likewise.
        if (mean < 25) take = mean - 15 < em && em < mean + 15 && mid - 15 < ed && ed < mid + 15;
        else if (mean < 50) take = em < mean + 30 && em != 0 && ed < mid + 30 && ed != 0;
        else take = em > 60;
        if (take) obj->candIndex[nCand] = int16_t(e), obj->candDistance[nCand++] = int16_t(d);
    }
    // The four nearest: slots 0-3 start with the first four candidates.
    int16_t sd[4] = {0, 0, 0, 0}, sp[4] = {0, 0, 0, 0};
    const int32_t k = nCand < 4 ? nCand : 4;
    for (int32_t i = 0; i < k; ++i) sd[i] = obj->candDistance[i], sp[i] = int16_t(i);
    if (nCand > 4) {
        int32_t far;
        GLBCE_farthestOfFour(sd, sp, &far);
        for (int32_t c = 4; c < nCand; ++c)
            if (obj->candDistance[c] < sd[far]) {
                // sp holds positions in the candidate list, not example numbers; candIndex
                // translates them when the curves are read.
                sd[far] = obj->candDistance[c], sp[far] = int16_t(c);
                GLBCE_farthestOfFour(sd, sp, &far);
            }
    }
    int32_t w[4], W = 0;
    int64_t S = 0;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t d = sd[i] ? sd[i] : 1;
        // Weights go as 1 / distance and add up to about 1024. Distances 10 and 30 give S = 102 +
        // 34 = 136, q = 7710 and weights 771 and 257. A distance of 0 counts as 1.
        S += (1024 + d / 2) / d;
    }
    const int64_t q = S ? (1048576 + S / 2) / S : 0;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t d = sd[i] ? sd[i] : 1;
        w[i] = int32_t((q + d / 2) / d);
        if (w[i] <= 0) w[i] = 25;
        W += w[i];
    }
    // W is 0 only when there were no candidates. The points then come out as 0, and settle turns
    // them into the straight line.
    if (W == 0) W = 1;
    for (int32_t p = 0; p < 9; ++p) {
        int32_t y = 0;
        for (int32_t i = 0; i < k; ++i) y += (w[i] * GLBCE_ExampleCurves[obj->candIndex[sp[i]] * 9 + p] + W / 2) / W;
        settle(Y, p, clampi(y, 0, 255));
    }
    int32_t s = obj->boost;
    if (s > 64) {
        // 64 stands for a gain of 1. A boost of 256 becomes 128, doubling the first point; the
        // step of 7 lowers the gain to 72 / 64 at the ninth, so dark tones are lifted most.
        s = ((s * 85 - 5312) >> 8) + 64;
        const int32_t step = (s - 64) / 9;
        for (int32_t p = 0; p < 9; ++p) {
            Y[p + 1] = int16_t((Y[p + 1] * s) >> 6);
            s = clampi(s - step, 64, 256);
            Y[p + 1] = int16_t(clampi(Y[p + 1], 0, 255));
        }
    }
    GLBCE_monotoneCurve(11, kCurveX, Y, obj->globalCurve);
    // Uses the curve just built, so the ratio below describes the picture after the boost.
    GLBCE_remapHistogram(obj);
    const int32_t R = GLBCE_histStats(obj->hist, 8, obj->stats);
    int32_t c = obj->compress;
    if (obj->gainCondition < 385 && obj->exposureValue > 8) {
        // Replaces the tuned strength by one that grows with the bright to dark ratio: R of 1024,
        // a ratio of 4, gives 87 + 80 = 167. An R of 0 or less keeps the tuned value.
        if (R > 0 && R < 1536) c = ((R * 29 - 7424) >> 8) + 80;
        else if (R >= 1536) c = 245;
    }
    if (c > 64) {
        c = ((c * 85 - 5312) >> 8) + 64;
        const int32_t step = (c - 64) / 9;
        for (int32_t p = 0; p < 9; ++p) {
            // The inverse of the boost. Strength 245 becomes 124, so a first point of 100 falls to
            // 206 >> 2 = 51.
            Y[p + 1] = int16_t(((Y[p + 1] * 256) / c) >> 2);
            c = clampi(c - step, 64, 256);
            Y[p + 1] = int16_t(clampi(Y[p + 1], 0, 255));
        }
    }
    // Scaling can leave points level or out of order, so they are settled again before the final
    // curve is drawn.
    for (int32_t p = 0; p < 9; ++p) settle(Y, p, Y[p + 1]);
    obj->curveAt49 = uint8_t(Y[2]), obj->curveAt124 = uint8_t(Y[5]), obj->curveAt224 = uint8_t(Y[9]);
    GLBCE_monotoneCurve(11, kCurveX, Y, obj->globalCurve);
}

void GLBCE_toneTable(GLBCE_Obj* obj) {
    const uint8_t* c = obj->globalCurve;
    int16_t* t = obj->toneWork;
    t[0] = c[0];
    for (int32_t i = 1; i < 256; ++i) {
        // Spreads the 256 curve levels to 1024 entries by interpolating quarter steps; values are
        // scaled by 4 afterwards.
        for (int32_t j = 1; j <= 3; ++j) t[4 * (i - 1) + j] = int16_t(c[i - 1] + (j * (c[i] - c[i - 1]) + 2) / 4);
        t[4 * i] = c[i];
    }
    t[1021] = t[1022] = t[1023] = c[255];
    for (int32_t i = 0; i < 1024; ++i) t[i] = int16_t(clampi(t[i] * 4, 0, 1023));
    // Works in place, so the two lower neighbours are already smoothed. The two entries at each
    // end are left alone.
    for (int32_t i = 2; i <= 1021; ++i)
        t[i] = int16_t(clampi((t[i - 2] + t[i - 1] + t[i] + t[i + 1] + t[i + 2] + 3) / 5, 0, 1023));
}

void GLBCE_toneTableThroughGamma(GLBCE_Obj* obj) {
    // A custom gamma may reach 1024; the table's last entry stands for
    // every level from 1023 up.
    for (int32_t i = 0; i < 1024; ++i) {
        const uint32_t g = GLBCE_Gamma10[i] < 1023 ? GLBCE_Gamma10[i] : 1023;
        obj->toneOut[i] = int16_t(clampi(obj->toneWork[g], 0, 1023));
    }
}

// Turns the table into value and slope pairs in place: 40, 43, 46 becomes 40 with slope 6. Even
// entries are not changed, so reading ahead is sound; the last pair has no successor and uses
// entry 1023 before overwriting it.
void GLBCE_toneTableToPairs(GLBCE_Obj* obj) {
    int16_t* out = obj->toneOut;
    for (int32_t i = 0; i < 1024; i += 2) out[i + 1] = int16_t(out[i == 1022 ? 1023 : i + 2] - out[i]);
}

void ModifyBoxCar(GLBCE_Obj* obj) {
#undef VKMM_OSAL_TRACE_FILE
#define VKMM_OSAL_TRACE_FILE "src/ModifyBoxCar"
    // A row that does not sum to 256, a gain of 1, is reported but does not stop the pass.
    for (int r = 0; r < 3; ++r)
        if (obj->colorMatrix[3 * r] + obj->colorMatrix[3 * r + 1] + obj->colorMatrix[3 * r + 2] != 256)
            VKMM_OSAL_TRACE_ERR(0x100, "Error, RGB Gains do not sum to 256");
    const int32_t b = obj->boxcarFactor ? obj->boxcarFactor : 1;
    const uint32_t N = uint32_t(uint16_t(obj->height / b)) * uint32_t(obj->width / b);
    obj->boxcarLuma = obj->fBoxcar;
    uint32_t* h = obj->hist;
    memset(h, 0, 256 * sizeof(uint32_t));
    // Luma above 255 is counted in the last bin, which keeps the index inside the table.
    for (uint32_t i = 0; i < N; ++i) h[obj->boxcarLuma[i] < 256 ? obj->boxcarLuma[i] : 255]++;
    smooth8(h);
    for (int i = 2; i <= 254; ++i) h[i] = (h[i - 2] + h[i - 1] + h[i] + h[i + 1] + 2) >> 2;
}

}  // extern "C"

// ---- the coprocessor conversion and the pass ------------------------------------------------
#undef VKMM_OSAL_TRACE_FILE
#define VKMM_OSAL_TRACE_FILE "src/VK_glbce"
#include "cpis_ops.h"

namespace {

// One conversion run on the coprocessor: -1 when its operation was not built.
int32_t convert(const CPIS_BOXCAR_PARAM* bp, uint32_t in, uint32_t inStride, uint32_t out, uint32_t outStride,
                uint32_t regionWidth, uint32_t regionHeight, uint32_t bw) {
    CPIS_BASE_PARAM base{};
    base.ucInFormat[0] = base.ucOutFormat[0] = CPIS_FMT_BOXCAR;
    base.tInBuf[0] = {in, inStride};
    base.tOutBuf[0] = {out, outStride};
    base.ulRegionWidth = regionWidth, base.ulRegionHeight = regionHeight;
    base.ulBlockWidth = bw, base.ulBlockHeight = 1;
    base.usNumIn = base.usNumOut = 1;
    CPIS_OPERATION* op = nullptr;
    if (CPIS_modifyBoxcar(&op, &base, bp) != 0) return -1;
    CPIS_BUFFERS bufs;
    CPIS_buffersOf(&base, &bufs);
    // The operation must have its buffers before the first step runs, and is freed only after the
    // remaining steps.
    CPIS_setOperationBuffers(op, &bufs);
    CPIS_runFirstStep(op);
    CPIS_runRemainingSteps(op);
    CPIS_freeOperation(op);
    return 0;
}

}  // namespace

extern "C" {

void GLBCE_boxcarToLuma(GLBCE_Obj* obj) {
    if (CPIS_init() != 0) {
        VKMM_OSAL_TRACE_ERR(0x100, "\nCPIS_init error\n");
        return;
    }
    const int32_t f = obj->boxcarFactor ? obj->boxcarFactor : 1;
    // The cells the boxcar buffer holds: whole cells along each axis.
    const uint32_t n = uint32_t(obj->height / f) * uint32_t(obj->width / f);
    // Full rows of 256 cells, less one, leaving the last 256 to 511 cells to the line below. For
    // 187500 cells r is 731 and 364 remain.
    const uint32_t r = (n >> 8) ? (n >> 8) - 1 : 0;
    CPIS_BOXCAR_PARAM bp{};
    bp.usBoxcarFactor = uint16_t(f);
    memcpy(bp.asColourMatrix, obj->colorMatrix, sizeof bp.asColourMatrix);
    memcpy(bp.asWbGains, obj->wbGains, sizeof bp.asWbGains);
    bp.ucBitDepth = uint8_t(obj->bitDepth);
    bp.ucCellBits = uint8_t(obj->bitDepth + 4);
    bp.pGamma = GLBCE_Gamma12To8;
    const uint32_t buf = uint32_t(uintptr_t(obj->boxcarLuma));
    bool ok = true;
    // Cells shrink from 8 bytes to 2, hence strides of 2048 and 512. Input and output share a
    // buffer: luma for cell k lands at 2k, at or below its source at 8k.
    if (r > 0) ok = convert(&bp, buf, 2048, buf, 512, 2048, r, 256) == 0;
    // The rest: one line of whole blocks of 8 cells that ends with the last
    // cell (it may take again a few cells the rows converted; they come out
    // the same), so that nothing past the buffer is read.
    const uint32_t rest = n - 256 * r;
    uint32_t cells = (rest + 7) & ~7u;
    if (cells > n) cells = n & ~7u;
    if (ok && cells) {
        const uint32_t s = n - cells;
        ok = convert(&bp, buf + 8 * s, 8 * cells, buf + 2 * s, 2 * cells, 8 * cells, 1, 16) == 0;
    }
    if (!ok) VKMM_OSAL_TRACE_ERR(0x100, "CPIS_modifyBoxcar() error");
    CPIS_releaseRunTime();
}

// The order is fixed by the data: the luma conversion reads the 8-bit gamma, the histogram reads
// the luma, the curve reads histogram and exposure value, and the tone table reads the curve
// before it is passed through the 10-bit gamma and packed into pairs.
void GLBCE_globalPass(GLBCE_Obj* obj) {
    obj->toneOut = reinterpret_cast<int16_t*>(obj->outToneTable);
    obj->bitDepthPlus4 = int16_t(obj->bitDepth + 4);
    GLBCE_gammaTables(obj);
    obj->exposureValue = int16_t(GLBCE_exposureValue(obj->exposureTimeUs, obj->fNumber));
    GLBCE_boxcarToLuma(obj);
    ModifyBoxCar(obj);
    GLBCE_globalCurve(obj);
    GLBCE_toneTable(obj);
    GLBCE_toneTableThroughGamma(obj);
    GLBCE_toneTableToPairs(obj);
}

}  // extern "C"
