// The local pass of the enhancement: the grid over the boxcar image, one
// curve per grid block from the block's mean level and the local tables, the
// global curve folded in, the gain limit, and the block statistics; and the
// processing block of the curve application (see VK_glbce.h).
#define VKMM_OSAL_TRACE_FILE "src/VK_glbce"
#include <string.h>

#include "VK_glbce.h"
#include "cpis_lib.h"
#include "cpis_ops.h"
#include "vkmm_osal_trace.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Counts the multiples of step that lie strictly between 0 and n - 1, which are the positions the
// loops in GLBCE_localCurves visit. With step 20 and n 160 the last is 140, so the result is 7.
// The step must be positive or the loop would not end; layout passes at least 2.
int32_t nodes(int32_t step, int32_t n) {
    int32_t k = 0;
    while ((k + 1) * step < n - 1) ++k;
    return k;
}

// The square grid step for d divisions and the node counts it gives. A step
// that would round down to 0 is 2, the smallest even step.
void layout(int32_t rows, int32_t cols, int32_t d, int32_t* step, int32_t* nr, int32_t* nc) {
    // Rounds an odd quotient up to even: 160 columns and d = 9 give 158 / 9 = 17, then 18.
    int32_t s = ((cols - 2) / d + 1) & ~1;
    if (s < 2) s = 2;
    *step = s;
    // No node fits between the first and last row, so both counts become 0. The step is still
    // handed back, and the product of 0 ends the search in the callers.
    if (s >= rows - 1) {
        *nr = *nc = 0;
        return;
    }
    *nr = nodes(s, rows);
    *nc = nodes(s, cols);
}

int32_t trailing_zeros(uint32_t v) {
    // Without this test the loop would never meet a set bit.
    if (!v) return 32;
    int32_t n = 0;
    while (!(v & 1u)) v >>= 1, ++n;
    return n;
}

}  // namespace

extern "C" {

// Starting d for GLBCE_gridLayout; a value of 0 or less is taken as 1. GLBCE_gridStep starts from
// a literal 9, so the two must agree for the weight table and the curves to share one grid.
int16_t GLBCE_GridDivisions = 9;
// Window half-width in half steps: 4 reaches two steps to each side of a node, so neighbouring
// windows overlap.
int16_t GLBCE_WindowFactor = 4;

int32_t GLBCE_gridLayout(int32_t rows, int32_t cols, int32_t* blockRows, int32_t* blocksPerRow, int32_t* stepY,
                         int32_t* stepX) {
    int32_t d = GLBCE_GridDivisions, step = 0, nr = 0, nc = 0;
    // Coarsens the grid until fewer than 46 nodes remain or d runs out. For 120 rows and 160
    // columns, d = 9 gives step 18 and 6 * 8 = 48 nodes, too many; d = 8 gives step 20 and 5 * 7 =
    // 35.
    do {
        layout(rows, cols, d > 0 ? d : 1, &step, &nr, &nc);
        --d;
    } while (nr * nc >= 46 && d > 0);
    *blockRows = nr, *blocksPerRow = nc, *stepY = step, *stepX = step;
    return nr * nc;
}

// The same search with the node counts dropped. GLBCE_makeWeightTable calls it with the frame size
// divided by the boxcar factor, so a change to one search has to be made in the other too.
void GLBCE_gridStep(int32_t rows, int32_t cols, int32_t* stepY, int32_t* stepX) {
    int32_t d = 9, step = 0, nr = 0, nc = 0;
    do {
        layout(rows, cols, d, &step, &nr, &nc);
        --d;
    } while (nr * nc >= 46 && d > 0);
    *stepY = step, *stepX = step;
}

// Places a knot on each side of the block level, reaching halfway to the nearer end of the range:
// m = 100 gives 50, 100, 150 and m = 200 gives 172, 200, 228. The result satisfies 1 <= lo < p <
// hi <= 254, so the five knots built from it strictly increase.
void GLBCE_curveAnchors(int32_t m, int32_t* pp, int32_t* plo, int32_t* phi) {
    // The limits leave room for a gap of 5 on both sides without reaching 0 or 255.
    const int32_t p = clampi(m, 6, 249);
    int32_t lo, hi;
    if (p < 128) {
        lo = (p + 1) >> 1, hi = p + lo;
    } else {
        const int32_t d = (256 - p) >> 1;
        hi = p + d, lo = p - d;
    }
    // Near the ends half the distance gets too small: p = 6 first gives lo = 3 and hi = 9, which
    // become 1 and 11.
    if (hi - p < 5) hi = p + 5;
    if (p - lo < 5) lo = p - 5;
    if (hi > 254) hi = 254;
    if (lo < 1) lo = 1;
    *pp = p, *plo = lo, *phi = hi;
}

// Reads column 64 of the level's 128-entry row in each table. In the gains 4096 stands for one,
// and the strength scales only the departure from it: a table gain of 5120 at strength 2048 gives
// 4096 + 512 = 4608. Zero strengths give offset 0 and gains of 4096, which change nothing.
void GLBCE_blockStrengths(const GLBCE_Obj* obj, int32_t m, const int16_t* offsetTable, const int16_t* lowGainTable,
                          const int16_t* highGainTable, int32_t* o, int32_t* gl, int32_t* gh) {
    // A saturated block's index is 256: the tables have 256 rows.
    const int32_t mi = m > 255 ? 255 : m < 0 ? 0 : m;
    *o = clampi((obj->localOffsetStrength * offsetTable[mi * 128 + 64]) >> 12, -30, 100);
    *gl = clampi(((obj->localGainStrength * (lowGainTable[mi * 128 + 64] - 4096)) >> 12) + 4096, 2048, 6144);
    *gh = clampi((((highGainTable[mi * 128 + 64] - 4096) * obj->localGainStrength) >> 12) + 4096, 2048, 6144);
}

int32_t GLBCE_localCurves(GLBCE_Obj* obj, const uint16_t* luma, int32_t rows, int32_t cols, const int16_t* offsetTable,
                          const int16_t* lowGainTable, const int16_t* highGainTable, uint8_t* curves) {
    int32_t nr, nc, step, stepX;
    GLBCE_gridLayout(rows, cols, &nr, &nc, &step, &stepX);
    // Half-width of the averaging window in boxcar cells: step 20 gives 40.
    const int32_t w = (GLBCE_WindowFactor * step) >> 1;
    int32_t n = 0;
    // Nodes are visited row by row, and n ties blockMean[n] to the curve at curves + 256 * n.
    for (int32_t y = step; y < rows - 1 && n < GLBCE_MAX_BLOCKS; y += step)
        for (int32_t x = step; x < cols - 1 && n < GLBCE_MAX_BLOCKS; x += step) {
            const int32_t y0 = y - w > 0 ? y - w : 0, y1 = y + w < rows - 1 ? y + w : rows - 1;
            const int32_t x0 = x - w > 0 ? x - w : 0, x1 = x + w < cols - 1 ? x + w : cols - 1;
            uint32_t sum = 0, count = 0;
            for (int32_t r = y0; r <= y1; ++r)
                for (int32_t c = x0; c < x1; ++c) sum += luma[r * cols + c], ++count;
            // Rounded mean plus one, so m runs from 1 to 256 and is never 0; an empty window gives
            // 1.
            int32_t m = count ? int32_t((sum + count / 2) / count) + 1 : 1;
            if (m > 256) m = 256;
            obj->blockMean[n] = int16_t(m);
            int32_t o, gl, gh, p, lo, hi;
            GLBCE_blockStrengths(obj, m, offsetTable, lowGainTable, highGainTable, &o, &gl, &gh);
            GLBCE_curveAnchors(m, &p, &lo, &hi);
            const int32_t c = clampi(p + o, 6, 249);
            uint8_t at[256];
            const int16_t X3[3] = {0, int16_t(p), 255};
            int16_t Y3[3] = {0, int16_t(c), 255};
            // Only these two entries of the array are read later, so the rest stays unset.
            at[lo] = at[hi] = 0;
            // A first curve through the middle knot alone supplies the levels at lo and hi that
            // the gains then work on.
            GLBCE_monotoneCurveAt(3, X3, Y3, at, lo, hi);
            // Each gain scales the distance from c. With c = 110, at[lo] = 55 and gl = 5120, -55
            // becomes -69 (the shift rounds down) and yl is 41; a larger gain means a steeper
            // curve around p.
            int32_t yl = c + (((at[lo] - c) * gl) >> 12), yh = c + (((at[hi] - c) * gh) >> 12);
            if (yl < 1) yl = 1;
            if (yh > 254) yh = 254;
            const int16_t X5[5] = {0, int16_t(lo), int16_t(p), int16_t(hi), 255};
            int16_t Y5[5] = {0, int16_t(yl), int16_t(c), int16_t(yh), 255};
            GLBCE_monotoneCurve(5, X5, Y5, curves + 256 * n);
            ++n;
        }
    obj->curvesPerRow = uint8_t(nc);
    obj->curveRows = uint8_t(nr);
    // The step counts boxcar cells; the factor turns it into frame pixels, the unit
    // GLBCE_localBlock compares with its block size.
    obj->spacingX = int16_t(obj->boxcarFactor * step);
    obj->spacingY = int16_t(obj->boxcarFactor * step);
    return nc * nr;
}

void GLBCE_composeLocalCurve(GLBCE_Obj* obj) {
    uint8_t l[256];
    // The copy is needed because the entries are overwritten while later ones still look up
    // arbitrary positions.
    memcpy(l, obj->tempCurve, 256);
    for (int i = 0; i < 256; ++i) obj->tempCurve[i] = l[obj->globalCurve[i]];
}

// Builds the final curves and the block statistics. It rewrites the boxcar image in place, so a
// second call on the same image would apply the global curve twice.
void GLBCE_localPrepare(GLBCE_Obj* obj, GLBCE_LocalResult* res) {
    const int32_t b = obj->boxcarFactor ? obj->boxcarFactor : 1;
    const int32_t rows = obj->height / b, cols = obj->width / b;
    uint16_t* luma = obj->boxcarLuma;
    for (int32_t i = 0; i < rows * cols; ++i) luma[i] = obj->globalCurve[luma[i] < 256 ? luma[i] : 255];
    const int32_t k = GLBCE_localCurves(obj, luma, rows, cols, GLBCE_LocalOffsetTable, GLBCE_LocalLowGainTable,
                                        GLBCE_LocalHighGainTable, obj->localCurves);
    obj->numCurves = uint8_t(k);
    const int32_t n = obj->numLimitPoints;
    const int16_t* X = obj->limitX;
    const int16_t* Y = obj->limitY;
    int32_t M[16] = {};
    int64_t sumSlope = 0, sumLevel = 0;
    // Only the inner limit points count. The j == 1 round also folds in the global curve and
    // gathers the statistics, so both need at least three points, and folding happens just once
    // per curve.
    for (int32_t j = 1; j <= n - 2; ++j)
        for (int32_t c = 0; c < k; ++c) {
            uint8_t* curve = obj->localCurves + 256 * c;
            memcpy(obj->tempCurve, curve, 256);
            if (j == 1) {
                GLBCE_composeLocalCurve(obj);
                memcpy(curve, obj->tempCurve, 256);
            }
            // M[j] ends as the highest output of all blocks at limit input X[j].
            if (curve[X[j] & 0xFF] > M[j]) M[j] = curve[X[j] & 0xFF];
            if (j == 1) {
                const int32_t m = obj->blockMean[c];
                // Output over input at the block level, with 256 for one: m = 100 and an output of
                // 150 give 38450 / 100 = 384.
                const int32_t slope = m == 0 ? curve[0] * 256 : (m / 2 + curve[m > 255 ? 255 : m] * 256) / m;
                obj->blockSlope[c] = int16_t(slope);
                sumSlope += slope, sumLevel += m;
            }
        }
    const int32_t meanSlope = k ? int32_t((sumSlope + k / 2) / k) : 0;
    const int32_t meanLevel = k ? int32_t((sumLevel + k / 2) / k) : 0;
    // Least-squares line of slope against level, with its coefficient in 1/256 units. Levels 50
    // and 150 with slopes 400 and 300 give bReg = -256 and icpt = 350 + 100 = 450; icpt2 is 194,
    // raised to 200. Equal levels make sxx 0 and the line flat.
    int64_t sxy = 0, sxx = 0;
    for (int32_t c = 0; c < k; ++c) {
        const int64_t dm = obj->blockMean[c] - meanLevel;
        sxy += dm * (obj->blockSlope[c] - meanSlope);
        sxx += dm * dm;
    }
    const int16_t bReg = int16_t(sxx ? (sxy * 256) / sxx : 0);
    const int16_t icpt = int16_t(meanSlope - ((meanLevel * bReg) >> 8));
    int32_t icpt2 = icpt + (bReg < 512 ? bReg : 512);
    if (icpt2 < 200) icpt2 = 200;
    int32_t g = 4096;
    for (int32_t j = 1; j <= n - 2; ++j) {
        int32_t v = 4096;
        if (Y[j] < M[j]) {
            const int32_t den = M[j] - X[j];
            // Share of the curve's departure from the identity that just meets the limit: X = 100,
            // M = 180, Y = 160 gives 3072, or 0.75 of 4096. The smallest share over the points is
            // kept.
            v = den ? int16_t(((den >> 1) + (Y[j] - X[j]) * 4096) / den) : 0;
        }
        if (v < g) g = v;
    }
    for (int32_t c = 0; c < k; ++c) {
        uint8_t* curve = obj->localCurves + 256 * c;
        // Pulls each curve towards the identity by the same share: at i = 100 an output of 180
        // with g = 3072 becomes 160. The block slopes were taken before this.
        for (int32_t i = 0; i < 256; ++i) curve[i] = uint8_t(i + (((curve[i] - i) * g + 2048) >> 12));
    }
    res->meanSlope = int16_t(meanSlope), res->meanLevel = int16_t(meanLevel);
    res->intercept = icpt, res->intercept2 = int16_t(icpt2), res->numCurves = k;
}

// Finds a power-of-two block that divides the frame and the grid spacing and holds at most 512
// pixels. A 3264 x 2448 frame with spacing 160 gives 32 x 8. On an error the outputs stay
// unwritten.
int32_t GLBCE_localBlock(int32_t width, int32_t height, int32_t spacingX, int32_t spacingY, int32_t* bw, int32_t* bh) {
    int32_t tw = trailing_zeros(uint32_t(width)), th = trailing_zeros(uint32_t(height));
    if (tw < 3) {
        VKMM_OSAL_TRACE_ERR(0x100, "Bayer width should be a multiple of 8.");
        return 10;
    }
    if (th == 0) {
        VKMM_OSAL_TRACE_ERR(0x100, "Bayer height should be a multiple of 2.");
        return 10;
    }
    if (tw > 9) tw = 9;
    int32_t w = 1 << tw;
    while (spacingX % w) {
        if (w <= 8) {
            VKMM_OSAL_TRACE_ERR(0x100, "localBlockWidth is not appropriate.");
            return 11;
        }
        w /= 2, --tw;
    }
    int32_t t = th < 7 ? th - 1 : 6;
    int32_t h = 1 << t;
    while (h > 1 && spacingY % h) h /= 2, --t;
    // Height gives way first, down to 8, then width: 128 x 32 becomes 64 x 8.
    while (tw + t >= 10) {
        if (t < 4) --tw;
        else --t;
    }
    *bw = 1 << tw, *bh = 1 << t;
    VKMM_OSAL_TRACE_INF(0x100, "Enter Processing Block Width = %d", int(*bw));
    VKMM_OSAL_TRACE_INF(0x100, "Enter Processing Block Height = %d", int(*bh));
    return 0;
}

}  // extern "C"

extern "C" {

int32_t GLBCE_applyLocalCurves(GLBCE_Obj* obj, const uint16_t* inFrame, uint16_t* outFrame, int32_t width,
                               const uint8_t* curves, int32_t one) {
    (void)one;
    VKMM_OSAL_TRACE_INF(0x100, "Num of Horz Curves = %d", int(obj->curvesPerRow));
    VKMM_OSAL_TRACE_INF(0x100, "Num Of Vert Curves = %d", int(obj->curveRows));
    int32_t bw, bh;
    const int32_t st = GLBCE_localBlock(width, obj->height, obj->spacingX, obj->spacingY, &bw, &bh);
    if (st) return st;
    CPIS_BASE_PARAM base{};
    base.ucInFormat[0] = CPIS_FMT_BAYER, base.ucInFormat[1] = CPIS_FMT_WEIGHTS;
    base.tInBuf[0] = {uint32_t(uintptr_t(inFrame)), uint32_t(width)};
    base.tInBuf[1] = {uint32_t(uintptr_t(obj->frameWeightTable)), uint32_t(width)};
    base.ucOutFormat[0] = CPIS_FMT_BAYER;
    base.tOutBuf[0] = {uint32_t(uintptr_t(outFrame)), uint32_t(width)};
    base.ulRegionWidth = uint32_t(width), base.ulRegionHeight = uint32_t(obj->height);
    base.ulBlockWidth = uint32_t(bw), base.ulBlockHeight = uint32_t(bh);
    base.usNumIn = 2, base.usNumOut = 1;
    CPIS_TABLES_PARAM t{};
    t.pWeightTable = const_cast<uint8_t*>(obj->frameWeightTable);
    t.ucComputeWeights = 0;
    t.pToneCurves = curves;
    t.usCurvesPerRow = obj->curvesPerRow, t.usCurveRows = obj->curveRows;
    t.usGridSpacingX = uint16_t(obj->spacingX), t.usGridSpacingY = uint16_t(obj->spacingY);
    t.ucRowDivisor = 1, t.tonesCurvesDownsampleRatio = 1, t.ucWeightPrecision = 8;
    t.ucApplyOption = obj->applyOption;
    t.usCustomGamma = obj->customGamma;
    if (t.usCustomGamma == 1) {
        t.pGammaTable = GLBCE_Gamma10To8;
        t.pInvGammaTable = reinterpret_cast<const uint16_t*>(GLBCE_InvGamma10);
        t.usGammaSize = 1024;
    }
    t.ucBitDepth = uint8_t(obj->bitDepth);
    // From here on each return must release the run time that a successful CPIS_init set up.
    if (CPIS_init() != 0) {
        VKMM_OSAL_TRACE_ERR(0x100, "\nCPIS_init error\n");
        return 12;
    }
    CPIS_OPERATION* op = nullptr;
    // An operation that was not built is never run: the frame stays as it
    // is and the results of this frame are not published.
    if (!obj->frameWeightTable || CPIS_applyTablesToImage(&op, &base, &t) != 0 || !op) {
        if (op) CPIS_freeOperation(op);
        CPIS_releaseRunTime();
        return 12;
    }
    CPIS_BUFFERS bufs{};
    CPIS_buffersOf(&base, &bufs);
    CPIS_setOperationBuffers(op, &bufs);
    CPIS_runFirstStep(op);
    CPIS_runRemainingSteps(op);
    CPIS_freeOperation(op);
    CPIS_releaseRunTime();
    return 0;
}

// Publishes the averages and the line only after the curves were applied; on failure those fields
// keep their earlier values.
void GLBCE_localPass(GLBCE_Obj* obj) {
    GLBCE_LocalResult res{};
    GLBCE_localPrepare(obj, &res);
    if (GLBCE_applyLocalCurves(obj, obj->inBayer, obj->outBayer, obj->width, obj->localCurves, 1) != 0) return;
    obj->meanSlope = res.meanSlope, obj->meanLevel = res.meanLevel;
    obj->intercept = res.intercept, obj->intercept2 = res.intercept2;
    obj->numCurves = uint8_t(res.numCurves);
}

void GLBCE_run(GLBCE_Obj* obj) {
    // A frame without its boxcar cells (or a global pass without a tone
    // table to write) is left alone.
    if (!obj->fBoxcar || (obj->localMode == 0 && !obj->outToneTable)) return;
    // The passes read these working fields, so they are filled from the frame's fields before
    // either pass starts. A localMode other than 0 or 1 runs nothing.
    obj->boxcarLuma = obj->fBoxcar;
    if (obj->localMode == 1) obj->inBayer = obj->fInBayer, obj->outBayer = obj->fOutBayer;
    obj->boost = obj->fBoost, obj->compress = obj->fCompress;
    if (obj->localMode == 0) GLBCE_globalPass(obj);
    else if (obj->localMode == 1) GLBCE_localPass(obj);
}

}  // extern "C"
