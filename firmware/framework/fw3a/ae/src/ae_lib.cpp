// The exposure library: the weighted luminance measurement and the new
// required total, the brightness-to-target model, the exposure programs'
// staircases and the allotment of a total into exposure time and gain
// within limits and in whole flicker periods.
#include <string.h>

#include "ae_fw.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/ae/src/ae_lib"
// The bit number is tested against ae_lib_trace, whose starting value of 7 sets bits 0 to 2. The
// messages in this library use bits 4 and 6, so they stay silent until the mask is given those
// bits.
#define LIB_INF(bit, fmt, ...)                                                                      \
    do {                                                                                            \
        if (ae_lib_trace & (1u << (bit)))                                                           \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

extern "C" {

uint32_t ae_lib_trace = 7;

// Multiplies in 64 bits before dividing, so a * b cannot wrap. A quotient too large for 32 bits
// and a zero divisor both give 0xFFFFFFFF, which callers see as the largest value and not as an
// error.
uint32_t ae_scaled_product(uint32_t a, uint32_t b, uint32_t c) {
    if (c == 0) return 0xFFFFFFFFu;
    uint64_t q = uint64_t(a) * b / c;
    return q > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(q);
}

// Measures one frame inside the region, then derives the total that would bring its level to the
// target. It reads currExposure and currGain as the settings the frame was taken with, so it has
// to run before ae_allot replaces them. The histogram is added to and not cleared here, so its
// bins must be zero on entry for brightFraction to describe this frame alone.
int32_t ae_calc(AeLibContext* c, const AeMeasureInput* in, uint32_t* levelOut, uint32_t* newTotalOut,
                uint32_t* convergedOut) {
    LIB_INF(4, "AELIB : horizontal windows: %d, vertical windows: %d, pixels in window: %d", in->hCount, in->vCount,
            in->pixels);
    const uint32_t pixels = in->pixels;
    uint64_t sumR = 0, sumG = 0, sumB = 0;
    uint32_t count = 0;
    for (uint32_t r = 0; r < c->regionRows; ++r) {
        for (uint32_t col = 0; col < c->regionCols; ++col) {
            // Paxels lie row after row, hCount to a row, with four 16-bit values each. The region
            // may be larger than the grid array, so indexes from AE_MAX_PAXELS on are skipped.
            uint32_t i = (col + uint32_t(in->hCount) * (c->regionFirstRow + r) + c->regionFirstCol) & 0xFFFFu;
            if (i >= AE_MAX_PAXELS) continue;
            uint32_t w = in->weights[i];
            const uint16_t* p = in->paxels + 4 * i;
            uint32_t R = p[0], G = p[1], B = p[2];
            // Gains are in 1/256 units and the colour weights 77, 150 and 29 add up to 256, so
            // each shift by 8 undoes one scaling. With R, G and B all 4000 and gains of 256, every
            // channel gives 1000 and so does the sum; with 10 pixels the level becomes 100.
            uint32_t level = ((((R >> 2) * c->redGain) >> 8) * 77 + (((G >> 2) * c->greenGain) >> 8) * 150 +
                              (((B >> 2) * c->blueGain) >> 8) * 29) >>
                             8;
            // A pixel count of zero puts the paxel in the top bin instead of dividing by zero. The
            // cap at 255 keeps the level inside the histogram.
            level = pixels ? level / pixels : 255;
            if (level > 255) level = 255;
            c->histogram[level] += w;
            sumR += uint64_t(w) * R;
            sumG += uint64_t(w) * G;
            sumB += uint64_t(w) * B;
            count += w;
        }
    }
    // A full grid of bright paxels at heavy weights sums past 32 bits, so
    // the sums, their white balance and the luminance stay 64-bit; only the
    // results kept for the log are held to 32 bits.
    c->sumR = ae_sat_u32(sumR >> 2);
    c->sumG = ae_sat_u32(sumG >> 2);
    c->sumB = ae_sat_u32(sumB >> 2);
    c->count = count;
    // Small sums are multiplied before the shift to keep their low bits: for s = 1000 and a gain
    // of 300 the result is 1171, while shifting first would give 900. From 0x10000 on the shift
    // comes first, where the lost bits matter little.
    auto balance = [](uint64_t sum, uint32_t gain) {
        uint64_t s = sum >> 2;
        return s < 0x10000u ? (s * gain) >> 8 : (sum >> 10) * gain;
    };
    uint64_t bR = balance(sumR, c->redGain), bG = balance(sumG, c->greenGain), bB = balance(sumB, c->blueGain);
    LIB_INF(4, "AELIB : Red sum: %d, Green sum: %d, Blue sum: %d", ae_sat_u32(bR), ae_sat_u32(bG), ae_sat_u32(bB));
    LIB_INF(4, "AELIB : Number of windows counted: %d", count);
    uint32_t bright = 0;
    // Adds up the weight in the bins above the threshold; bin 0 is left out even when the
    // threshold is 0. The fraction is in thousandths of the total weight, so paxels with a weight
    // of zero have no influence.
    for (uint32_t k = 255; k > c->brightThreshold && k > 0; --k) bright += c->histogram[k];
    c->brightFraction = count ? uint32_t(uint64_t(bright) * 1000 / count) : 0;
    // The level is used as a divisor further down, so it stays at 1 or more: this value holds when
    // no weight was counted, and a computed 0 is raised to 1 as well.
    uint32_t level = 1;
    if (count) {
        LIB_INF(4, "AELIB : Before division: Average red sum: %d, Average green sum: %d, Average blue sum: %d",
                ae_sat_u32(bR), ae_sat_u32(bG), ae_sat_u32(bB));
        // Both divisions round to nearest by adding half the divisor. Take paxels of 4000 in each
        // colour, a total weight of 100, 10 pixels and gains of 256: each sum is 400000, balanced
        // to 99840 and divided to 9984. Y is then 2555904, and (2555904 + 12800) / 25600 gives
        // level 100, the same as the per-paxel figure.
        uint32_t p = pixels ? pixels : 1;
        bR = (bR + p / 2) / p;
        bG = (bG + p / 2) / p;
        bB = (bB + p / 2) / p;
        uint64_t Y = 77 * bR + 150 * bG + 29 * bB;
        c->yBeforeDivision = ae_sat_u32(Y);
        LIB_INF(4, "AELIB : Y level before division: %d", ae_sat_u32(Y));
        uint64_t l = (Y + uint64_t(count) * 128) / (uint64_t(count) * 256);
        LIB_INF(4, "AELIB : Average red sum: %d, Average green sum: %d, Average blue sum: %d", ae_sat_u32(bR),
                ae_sat_u32(bG), ae_sat_u32(bB));
        LIB_INF(4, "AELIB : Y level: %d", ae_sat_u32(l));
        level = l > 255 ? 255 : uint32_t(l);
        if (level == 0) level = 1;
    }
    *levelOut = level;
    c->currTotal = c->currExposure * c->currGain;
    // The ratio is target over level in 1/256 units, so 256 means the frame is on target. Both
    // branches must set it, because the convergence test accepts 233 to 280, about 9 percent
    // either way.
    uint32_t ratio, total;
    if (c->targetMode == 0) {
        // The cap of 4096 limits one step to 16 times the current total. With target 100 and level
        // 50 the ratio is 512; a current total of 33000 * 256 then becomes 512 * 33000, twice as
        // much.
        uint64_t q = (uint64_t(c->target) * 256) / level;
        ratio = q > 4096 ? 4096 : uint32_t(q);
        // A long exposure of a black frame asks for more than 32 bits hold:
        // the most there is, never a wrapped short one.
        total = ae_sat_u32(uint64_t(ratio) * (c->currTotal >> 8));
        LIB_INF(4, "AELIB : Ratio: %d, Current total exposure: %d", ratio, c->currTotal);
        LIB_INF(4, "AELIB : New total exposure: %d, in microseconds: %d", total, total / 256);
    } else {
        uint32_t index = 0, target = 0;
        // The model works on the total without its 8 fraction bits, so its index is multiplied by
        // 256 again to become a total.
        ae_target_model(c, c->currTotal >> 8, level, &index, &target);
        total = ae_sat_u32(uint64_t(index) * 256);
        c->targetInUse = target;
        ratio = (target * 256) / level;
    }
    *convergedOut = (ratio > 232 && ratio < 281) ? 1 : 0;
    c->newTotal = total;
    *newTotalOut = total;
    return 0;
}

// The target depends on the index, and the index is T * target / Y, so the two are solved
// together. The target is hi up to index e6, falls linearly to mid at e5, stays there until e4 and
// falls to lo at e3. T is the current total without its fraction bits, Y the measured level.
void ae_target_model(const AeLibContext* c, uint32_t T, uint32_t Y, uint32_t* indexOut, uint32_t* targetOut) {
    uint32_t p0 = c->darkTarget, p1 = c->normalTarget, p2 = c->brightTarget;
    // Forces lo <= mid <= hi whatever order the settings have, so the differences d on the slopes
    // cannot go below zero.
    uint32_t lo = p0 < p1 ? p0 : p1, mid = p1, hi = p2 > p1 ? p2 : p1;
    uint32_t e3 = c->darkFull, e4 = c->darkStart, e5 = c->brightStart, e6 = c->brightFull;
    // Strictly increasing from the bright-side full index to the dark-side
    // full one: an index not above the one before it is raised past it.
    if (e6 >= e5) e5 = e6 + 1;
    if (e5 >= e4) e4 = e5 + 1;
    if (e4 >= e3) e3 = e4 + 1;
    if (Y == 0) Y = 1;
    if (lo == 0) lo = 1;
    if (mid == 0) mid = 1;
    if (hi == 0) hi = 1;
    // B is the index per unit of target, times 256. Comparing it with an edge index * 256 / target
    // tells which segment holds the solution before the index itself is known.
    uint32_t B = uint32_t((uint64_t(T) * 256) / Y);
    auto x = [&](uint32_t t) { return ae_scaled_product(T, t, Y); };
    uint32_t index, target;
    if (uint64_t(B) <= (uint64_t(e6) * 256) / hi) {
        index = x(hi);
        target = hi;
    } else if (uint64_t(B) >= (uint64_t(e3) * 256) / lo) {
        index = x(lo);
        target = lo;
    } else if (uint64_t(B) < (uint64_t(e5) * 256) / mid) {
        // Puts the line target = mid + (e5 - index) * d / w into index = T * target / Y and solves
        // for the index. For mid 50, hi 60, e6 100, e5 200, T 150 and Y 50, d is 10 and w is 100;
        // the index is 7000 * 150 / 6500 = 161 and the target 50 + 39 * 10 / 100 = 53. The raised
        // edges keep w at 1 or more.
        uint32_t d = hi - mid, w = e5 - e6;
        index = ae_scaled_product(mid * w + e5 * d, T, T * d + Y * w);
        target = mid + uint32_t(int64_t(int64_t(e5) - int64_t(index)) * int64_t(d) / int64_t(w));
    } else if (uint64_t(B) > (uint64_t(e4) * 256) / mid) {
        // The same solution on the dark slope, with lo and e3 in place of mid and e5.
        uint32_t d = mid - lo, w = e3 - e4;
        index = ae_scaled_product(lo * w + e3 * d, T, T * d + Y * w);
        target = lo + uint32_t(int64_t(int64_t(e3) - int64_t(index)) * int64_t(d) / int64_t(w));
    } else {
        index = x(mid);
        target = mid;
    }
    *indexOut = index;
    *targetOut = target;
}

// The maximum is applied last, so it wins if a minimum lies above it.
void ae_preview_clamp(AeLibContext* c) {
    if (c->currExposure < c->minExposure) c->currExposure = c->minExposure;
    if (c->currExposure > c->maxExposure) c->currExposure = c->maxExposure;
    if (c->currGain < c->minGain) c->currGain = c->minGain;
    if (c->currGain > c->maxGain) c->currGain = c->maxGain;
}

namespace {

// Validates and clamps one pair of lists; false when a value falls below the
// one before it.
bool walk(uint32_t* E, uint32_t* G, uint32_t n, uint32_t emin, uint32_t emax, uint32_t gmin, uint32_t gmax) {
    uint32_t pe = 0, pg = 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (E[k] < pe || G[k] < pg) return false;
        // The values are remembered before clamping. With a minimum of 100, the list 20, 50 is
        // valid; comparing 50 with the clamped 100 would reject it.
        pe = E[k];
        pg = G[k];
        if (E[k] < emin) E[k] = emin;
        if (G[k] < gmin) G[k] = gmin;
        if (E[k] > emax) E[k] = emax;
        if (G[k] > gmax) G[k] = gmax;
    }
    return true;
}

// Each list entry adds two points: exposure rises at the old gain, then gain rises at the new
// exposure. With minimum (100, 256), one entry (1000, 512) and maximum (3000, 1024), the points
// are (100, 256), (1000, 256), (1000, 512), (3000, 512), (3000, 1024). That makes 2n + 3 points,
// which s must have room for, and split relies on this layout.
void stair(AeStairPoint* s, const uint32_t* E, const uint32_t* G, uint32_t n, uint32_t emin, uint32_t emax,
           uint32_t gmin, uint32_t gmax) {
    uint32_t k = 0;
    auto put = [&](uint32_t e, uint32_t g) { s[k++] = {e, g, e * g}; };
    put(emin, gmin);
    uint32_t prevGain = gmin;
    for (uint32_t i = 0; i < n; ++i) {
        put(E[i], prevGain);
        put(E[i], G[i]);
        prevGain = G[i];
    }
    put(emax, prevGain);
    put(emax, gmax);
    for (; k < AE_STAIR_POINTS; ++k) s[k] = {0, 0, 0};
}

}  // namespace

// Needs the limits in the context to be set already, and must run again after they or the lists
// change. If either list is out of order both are dropped, leaving stairs that raise exposure to
// its maximum first and gain after that.
void ae_stair_build(AeLibContext* c) {
    if (c->previewLength > AE_PROGRAM_POINTS) c->previewLength = AE_PROGRAM_POINTS;
    if (c->captureLength > AE_PROGRAM_POINTS) c->captureLength = AE_PROGRAM_POINTS;
    bool ok = walk(c->previewExposures, c->previewGains, c->previewLength, c->minExposure, c->maxExposure, c->minGain,
                   c->maxGain);
    // The walk stands before && so that the capture lists are checked and clamped even when the
    // preview lists have failed.
    ok = walk(c->captureExposures, c->captureGains, c->captureLength, c->capMinExposure, c->capMaxExposure,
              c->capMinGain, c->capMaxGain) &&
         ok;
    if (!ok) {
        c->previewLength = c->captureLength = 0;
    }
    stair(c->previewStair, c->previewExposures, c->previewGains, c->previewLength, c->minExposure, c->maxExposure,
          c->minGain, c->maxGain);
    stair(c->captureStair, c->captureExposures, c->captureGains, c->captureLength, c->capMinExposure,
          c->capMaxExposure, c->capMinGain, c->capMaxGain);
}

// Without full, the running exposure, gain and brightness model are kept and only the target,
// flicker mode, region, stairs and manual values are renewed. The limits must be in the context
// beforehand, since the stairs and the clamp use them.
void ae_lib_init(AeLibContext* c, const AeLibParams* p, uint16_t* out, int full) {
    if (out) *out = 0;
    uint32_t t = c->limits.target;
    c->target = uint16_t(t > 254 ? 255 : t);
    c->flickerMode = p->flickerMode;
    c->regionFirstCol = 0;
    c->regionCols = 36;
    c->regionFirstRow = 0;
    c->regionRows = 128;
    ae_stair_build(c);
    if (full) {
        c->currExposure = 33000;
        c->currGain = 256;
        c->darkTarget = p->darkTarget;
        c->normalTarget = p->normalTarget;
        c->brightTarget = p->brightTarget;
        c->darkStart = p->darkStart;
        c->darkFull = p->darkFull;
        c->brightFull = p->brightFull;
        c->brightStart = p->brightStart;
        c->targetMode = p->targetMode;
        // The model needs all seven values; if one is zero, ae_calc falls back to the fixed
        // target.
        if (!p->darkTarget || !p->normalTarget || !p->brightTarget || !p->darkStart || !p->darkFull ||
            !p->brightFull || !p->brightStart)
            c->targetMode = 0;
    }
    ae_preview_clamp(c);
    c->manualExposure = p->manualExposure;
    c->manualGain = p->manualGain;
    if (c->manualGain > c->maxGain) c->manualGain = c->maxGain;
}

namespace {

// The split of a total on a staircase of `len` list entries.
void split(const AeStairPoint* s, uint32_t len, uint32_t P, uint32_t& e, uint32_t& g) {
    // A total below the first point still gets the minimum pair, so the result can be larger than
    // P.
    if (P < s[0].product) {
        e = s[0].exposure;
        g = s[0].gain;
        return;
    }
    // Point a ends the stretch where exposure rises, point b the one where gain rises. The
    // quantity that is constant on the stretch is taken from the point and the other is solved,
    // rounded to nearest. On the stair (100, 256), (1000, 256), (1000, 512), a total of 128000
    // gives 500 at 256, and 384000 gives 1000 at 384.
    for (uint32_t k = 0; k <= len; ++k) {
        const AeStairPoint& a = s[2 * k + 1];
        const AeStairPoint& b = s[2 * k + 2];
        if (P < a.product) {
            g = a.gain ? a.gain : 1;
            e = (P + g / 2) / g;
            return;
        }
        if (P < b.product) {
            e = b.exposure ? b.exposure : 1;
            g = (P + e / 2) / e;
            return;
        }
    }
    e = s[2 * len + 2].exposure;
    g = s[2 * len + 2].gain;
}

// Zero means automatic. With one value set, the other is solved to keep the total P; with both set
// P is ignored; with none the split stays as it is. The solved value may break the limits, so
// ae_allot clamps after this call.
void manual(const AeLibContext* c, uint32_t P, uint32_t& e, uint32_t& g) {
    if (c->manualExposure && !c->manualGain) {
        e = c->manualExposure;
        g = (P + e / 2) / e;
    } else if (!c->manualExposure && c->manualGain) {
        g = c->manualGain;
        e = (P + g / 2) / g;
    } else if (c->manualExposure && c->manualGain) {
        e = c->manualExposure;
        g = c->manualGain;
    }
}

// Whole flicker periods: rounded up when the gain allows it, else down.
void flicker_steps(uint32_t F, uint32_t maxExposure, uint32_t minGain, uint32_t& E, uint32_t& gain) {
    // The product is held constant, so a longer exposure lowers the gain. The divisions round down
    // and the gain may leave its limits, so ae_allot clamps again afterwards.
    uint32_t prod = E * gain;
    if (E < F) {
        E = F;
        gain = prod / F;
        return;
    }
    // With F 10000, E 25000 and gain 512, lo is 20000 and hi 30000. Going up gives gain 426; if
    // that is below minGain or 30000 is above maxExposure, the result is 20000 at gain 640. An
    // exposure that is already a whole multiple also moves up one period when allowed.
    uint32_t lo = F * (E / F), hi = lo + F;
    uint32_t g2 = prod / hi;
    if (g2 < minGain || hi > maxExposure) {
        if (lo > maxExposure) lo = F * (maxExposure / F);
        if (lo == 0) lo = F;
        gain = prod / lo;
        E = lo;
    } else {
        E = hi;
        gain = g2;
    }
}

// Here the minimum is applied last and wins over a smaller maximum, unlike in ae_preview_clamp.
void clamp(uint32_t& v, uint32_t lo, uint32_t hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
}

}  // namespace

// Splits the preview total P and the capture total C separately, each on its own stair and within
// its own limits. The preview pair also stays in currExposure and currGain, from which the next
// ae_calc forms the current total; the capture pair goes only to out.
void ae_allot(AeLibContext* c, uint32_t P, uint32_t C, AeAllotOut* out) {
    LIB_INF(4, "AELIB : Total exposure for allocation: %d", P >> 8);
    // A period of 1 means no flicker rounding. Mode 3 follows the detected flicker, and modes 4
    // and 5 use half the periods of modes 1 and 2.
    uint32_t F = 1;
    if (c->flickerMode == 1 || (c->flickerMode == 3 && c->detectedFlicker == 1)) F = 10000;
    if (c->flickerMode == 2 || (c->flickerMode == 3 && c->detectedFlicker == 2)) F = 8333;
    if (c->flickerMode == 4) F = 5000;
    if (c->flickerMode == 5) F = 4166;
    c->flickerPeriod = F;
    c->allotPreview = P;
    c->allotCapture = C;
    // Limits below 1 would divide by zero further on.
    if (c->minExposure < 1) c->minExposure = 1;
    if (c->maxExposure < 1) c->maxExposure = 1;
    if (c->minGain < 1) c->minGain = 1;
    if (c->maxGain < 1) c->maxGain = 1;
    if (c->capMinExposure < 1) c->capMinExposure = 1;
    if (c->capMaxExposure < 1) c->capMaxExposure = 1;
    if (c->capMinGain < 1) c->capMinGain = 1;
    if (c->capMaxGain < 1) c->capMaxGain = 1;

    uint32_t e = 0, g = 0;
    split(c->previewStair, c->previewLength, P, e, g);
    manual(c, P, e, g);
    c->currExposure = e;
    c->currGain = g;
    ae_preview_clamp(c);
    // P >> 8 is the exposure that would give the total at gain 256; rounding is done only when
    // that is longer than one period. Manual exposures are rounded too, since manual has already
    // been applied.
    if (F > 1 && F < (P >> 8)) {
        flicker_steps(F, c->maxExposure, c->minGain, c->currExposure, c->currGain);
        LIB_INF(6, "AELIB : Flicker recalculated parameters for preview: exposure %d, gain %d", c->currExposure,
                c->currGain);
    }
    ae_preview_clamp(c);
    out->exposure = c->currExposure;
    out->gain = c->currGain;

    // Sensitivity is in 1/256 units: 256 leaves the capture total unchanged apart from its dropped
    // low 8 bits, and 512 doubles it.
    uint32_t T2 = ae_sat_u32(uint64_t(C >> 8) * c->sensitivity);
    uint32_t ce = 0, cg = 0;
    split(c->captureStair, c->captureLength, T2, ce, cg);
    manual(c, T2, ce, cg);
    clamp(ce, c->capMinExposure, c->capMaxExposure);
    clamp(cg, c->capMinGain, c->capMaxGain);
    if (F > 1 && F < (T2 >> 8)) flicker_steps(F, c->capMaxExposure, c->capMinGain, ce, cg);
    clamp(ce, c->capMinExposure, c->capMaxExposure);
    clamp(cg, c->capMinGain, c->capMaxGain);
    out->captureExposure = ce;
    out->captureGain = cg;
}

}  // extern "C"
