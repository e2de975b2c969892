// Preflash and main-flash exposure: the preflash frame's total from the last
// preview, and the main capture's total from what the preflash frame showed
// against the flash targets, with the text report of the flash log.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ae_fw.h"

namespace {

// Derives a preflash total from the preview's exposure, then scales it to a main-flash total from
// the brightness of the preflash frame's paxels. Totals are exposure time multiplied by a gain
// where 256 is unity, and ratios use the same scale, so ratio products are shifted down by 8. The
// tuning words must be loaded first. The preflash step then leaves the preview's totals and levels
// in the instance and its flash context, and the main-flash step reads them back, so the two must
// run in that order. The main calculation also keeps its intermediate values in the context, where
// the text report picks them up.
uint32_t mul_shift(uint32_t ratio, uint32_t total) {
    uint64_t v = total < 0x10000u ? (uint64_t(ratio) * total) >> 8 : uint64_t(ratio) * (total >> 8);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// Appends formatted text at the current position, never past the log area.
void report(AeFlashContext* f, const char* fmt, ...) {
    if (!f->logData || f->logWritten >= AE_FLASH_LOG_DATA) return;
    char* at = f->logData + f->logWritten;
    size_t room = AE_FLASH_LOG_DATA - f->logWritten;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the full text would have had, not what it stored, so the length
    // is cut below to the 255 characters that line can hold and then to the room left in the log.
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    if (len > room) len = room;
    memcpy(at, line, len);
    // No terminator is copied, so logWritten is the only record of where the text ends.
    f->logWritten += uint32_t(len);
}

void write_report(AeFlashContext* f) {
    if (!f->logData) return;
    const AeFlashParams& p = f->p;
    const char* sep = "=============================================== \n";
    // Each report starts again at the beginning of the log area. Bytes of a longer earlier report
    // may remain beyond logWritten.
    f->logWritten = 0;
    report(f, "AE_FLASH_LED----- \r\n");
    report(f, "Histograms: Index, Histogram, Scaled histogram\r\n");
    // Each row takes at least 19 characters, so the table alone asks for 19456 bytes or more. Once
    // the area is full, report drops whatever follows.
    for (int i = 0; i < 1024; ++i) report(f, "%4d, %5d, %5d\n", i, int(f->coarse[i]), int(f->fine[i]));
    report(f, "%s", sep);
    report(f, "Flash tuning parameters:\n");
    report(f, "%s", sep);
    report(f, "Common flash parameters:\n");
    report(f, "Total exposure for flash required[us]         %d \n", int(f->flashRequiredTotal));
    report(f, "Maximum flash capture exposure[us]            %d \n", int(f->maxFlashCaptureExposure));
    report(f, "Maximum flash capture analog gain             %d \n", int(f->maxFlashCaptureGain));
    report(f, "Preflash parameters:\n");
    report(f, "Preflash ratio                                %d \n", int(p.preflashRatio));
    report(f, "Preflash ratio - high                         %d \n", int(p.preflashRatioHigh));
    report(f, "Preflash ratio threshold                      %d \n", int(p.preflashKnee));
    // The load multiplied this word by 256 to match the totals, and the shift brings it back to
    // microseconds at unity gain.
    report(f, "Maximum total exposure for preflash [us]      %d \n", int(p.preflashMax >> 8));
    report(f, "Target flash parameters:\n");
    report(f, "Average Y level target                        %d \n", int(p.avgTarget));
    report(f, "max_l target                                  %d \n", int(p.brightTarget));
    report(f, "Percent over target - high ( x10)             %d \n", int(p.pctHigh));
    report(f, "Percent over target - low  ( x10)             %d \n", int(p.pctLow));
    report(f, "Maximum percent over target ( x10)            %d \n", int(p.pctMax));
    report(f, "max_l high - to max_l low maximum ratio(x256) %d \n", int(p.brightRatioLimit));
    report(f, "Additional parameters:\r\n");
    report(f, "Threshold for overexposed paxels in preview   %d \n", int(p.overexposedThr));
    report(f, "Max-to-average threshold 1                    %d \n", int(p.maxAvgThr1));
    report(f, "Max-to-average threshold 2                    %d \n", int(p.maxAvgThr2));
    report(f, "Max-to-average correction                     %d \n", int(p.maxAvgCorr));
    report(f, "Lowlight threshold 1 [us]                     %d \n", int(p.lowlightThr1 >> 8));
    report(f, "Lowlight threshold 2 [us]                     %d \n", int(p.lowlightThr2 >> 8));
    report(f, "%s", sep);
    report(f, "Flash calculation parameters:\n");
    report(f, "%s", sep);
    report(f, "Preview parameters:\n");
    report(f, "Exposure for capture calculated during preview      %d \n", int(f->preflashIn.exposure));
    report(f, "Gain for capture calculated during preview          %d \n", int(f->preflashIn.gain));
    report(f, "Preview total exposure                              %d \n", int(f->mainIn.previewTotal));
    report(f, "Capture total exposure calculated during preview    %d \n", int(f->mainIn.previewCaptureTotal));
    report(f, "Overexposed paxels (percents) during preview ( x10) %d \n", int(f->mainIn.previewBrightFraction));
    report(f, "Preview average Y level                             %d \n", int(f->mainIn.previewAverage));
    report(f, "Flash parameters:\n");
    report(f, "Preflash total exposure [us]                        %d \n", int(f->mainIn.preflashTotal / 256));
    report(f, "Mainflash total exposure [us]                       %d \n\n", int(f->mainOut.total / 256));
    report(f, "Average Y ratio ( x 256)                            %d \n", int(f->averageRatio));
    report(f, "Max l ratio ( x 256)                                %d \n", int(f->brightRatio));
    report(f, "Final mainflash-to-preflash ratio ( x 256)          %d \n\n", int(f->finalRatio));
    report(f, "Average Y level ( x 256)                            %d \n", int(f->mainOut.average256));
    report(f, "Max l ( x 64)                                       %d \n\n", int(f->mainOut.brightLevel));
    report(f, "Flash ratio: [percent]                              %d \n", int(f->mainOut.percent));
    report(f, "Max_l correction                                    %d \n", int(f->brightCorrection));
    report(f, "Max l - low (for reflection check) ( x 64)          %d \n", int(f->lowWalk));
    report(f, "Max-to-average threshold 1                          %d \n", int(f->t1));
    report(f, "Max-to-average threshold 2                          %d \n", int(f->t2));
    // The coefficient q is written only when the two ratios are blended (choice 1). In the other
    // cases it may still hold a value from an earlier frame, so it is not printed.
    if (f->choice == 0) report(f, "Lower ratio (max_l or average) is chosen.\n\n");
    else if (f->choice == 2) report(f, "Average ratio is chosen.\n\n");
    else report(f, "Ratio is between the thresholds. Coefficient is %d \n\n", int(f->q));
    report(f, "Pels over target                                    %d \n", int(f->pelsOverTarget));
    report(f, "Last pels over target - low (0 if not used)         %d \n", int(f->lastOverLow));
    report(f, "Pels over max_l                                     %d \n", int(f->pelsOverBright));
    report(f, "Total number of accumulated elements                %d \n", int(f->W));
    report(f, "Average sat (0 if no saturated area in preview)     %d \n", int(f->averageSat));
    report(f, "-------- End of AE_FLASH_LED----- \n\n");
}

}  // namespace

extern "C" {

// Unpacks the tuning words into the context's parameters and repairs those that would break later
// arithmetic. The instance must not be null, while a missing flash context, as in a two-camera
// instance, makes this a no-op.
void ae_flash_load(void* instance) {
    AeInstance* a = static_cast<AeInstance*>(instance);
    AeFlashContext* f = a->flash;
    if (!f) return;
    const uint32_t* w = a->tuning.flash;
    AeFlashParams& p = f->p;
    p.avgTarget = w[AE_FL_AVG_TARGET];
    p.brightTarget = w[AE_FL_BRIGHT_TARGET];
    p.brightRatioLimit = w[AE_FL_BRIGHT_RATIO_LIMIT];
    p.maxAvgThr1 = w[AE_FL_MAX_AVG_THR1];
    p.maxAvgThr2 = w[AE_FL_MAX_AVG_THR2];
    p.maxAvgCorr = w[AE_FL_MAX_AVG_CORR];
    p.lowlightThr1 = w[AE_FL_LOWLIGHT_THR1];
    p.lowlightThr2 = w[AE_FL_LOWLIGHT_THR2];
    p.pctHigh = w[AE_FL_PCT_HIGH];
    p.pctLow = w[AE_FL_PCT_LOW];
    p.pctMax = w[AE_FL_PCT_MAX];
    p.preflashKnee = w[AE_FL_PREFLASH_KNEE];
    p.overexposedThr = w[AE_FL_OVEREXPOSED_THR];
    p.preflashRatio = w[AE_FL_PREFLASH_RATIO];
    p.preflashRatioHigh = w[AE_FL_PREFLASH_RATIO_HIGH];
    // Scaled by 256 so that it compares directly with totals, whose gain factor has 256 as unity.
    p.preflashMax = w[AE_FL_PREFLASH_MAX] * 256u;
    // Keeps the second threshold above the first, so the blend between them has a width:
    // thresholds of 500 and 400 become 500 and 501.
    if (p.maxAvgThr2 <= p.maxAvgThr1) p.maxAvgThr2 = p.maxAvgThr1 + 1;
    if (p.lowlightThr2 <= p.lowlightThr1) p.lowlightThr2 = p.lowlightThr1 + 1;
    // A ratio of zero would ask for no preflash exposure at all. 256 is a ratio of one, which
    // makes the preflash total follow the preview total.
    if (p.preflashRatio == 0) p.preflashRatio = 256;
    if (p.preflashRatioHigh == 0) p.preflashRatioHigh = 256;
    const AeLimitBlock& l = a->tuning.limits;
    f->flashRequiredTotal = l.flashThresholdExposure * l.flashThresholdGain;
    f->maxFlashCaptureExposure = a->tuning.maxFlashCaptureExposure;
    f->maxFlashCaptureGain = a->tuning.maxFlashCaptureGain;
    f->reportConst = 1000;
    f->reportBrightTarget = p.brightTarget;
    f->reportPctHigh = p.pctHigh;
    f->reportPreflashRatio = p.preflashRatio;
}

// Maps the preview total to a preflash total along a line with one bend: the part up to the knee K
// is scaled by r1 and the part above it by r2. With K 20000, r1 512, r2 256 and a preview total of
// 30000, the result is 40000 + 10000 = 50000, before the upper limit is applied.
void ae_preflash_total(AeFlashContext* f, AePreflashRecord* r) {
    uint32_t P = r->exposure * r->gain;
    f->p.previewTotal = P;
    f->reportPreviewTotal = P;
    uint32_t K = f->p.preflashKnee, r1 = f->p.preflashRatio, r2 = f->p.preflashRatioHigh;
    uint64_t t;
    if (P > K) {
        // Small totals are multiplied before the shift to keep their low bits. Larger ones are
        // shifted first, which loses less than 256 units from each part.
        if (P < 0x10000u) t = ((uint64_t(P - K) * r2) >> 8) + ((uint64_t(K) * r1) >> 8);
        else t = uint64_t(r1) * (K >> 8) + uint64_t((P - K) >> 8) * r2;
    } else {
        t = P < 0x10000u ? (uint64_t(r1) * P) >> 8 : uint64_t(P >> 8) * r1;
    }
    // The limit is a 32-bit value, so applying it before the cast below means the cast loses
    // nothing.
    if (t > f->p.preflashMax) t = f->p.preflashMax;
    r->total = uint32_t(t);
    r->power = 100;
    r->needed = 1;
}

// Records what the preview showed before the flash changes the scene, then computes the preflash
// total. Missing arguments or a missing flash context return 0, so the process call carries on
// with its next step.
int32_t ae_preflash_step(void* instance, AeInput* in) {
    AeInstance* a = static_cast<AeInstance*>(instance);
    if (!a || !in || !a->flash) return 0;
    AePreflashRecord& r = a->preflash;
    r.exposure = in->exposureTime;
    r.gain = fw3a_ev_x10_to_linear_q8(in->analogGain);
    // The main-flash step later takes its preview average from this record, so it compares the
    // preflash frame with the ambient light alone.
    r.previewAverage = a->lastAverageLevel;
    r.zero = 0;
    r.maxProduct = a->tuning.limits.maxExposure[0] * a->lib.maxGain;
    a->flash->p.previewCaptureTotal = a->lastCaptureProduct;
    a->lib.brightFraction = a->lastBrightFraction;
    ae_preflash_total(a->flash, &r);
    // Copied after the total is computed so that the copy also holds total, power and needed.
    a->flash->preflashIn = r;
    a->flashNeeded = r.needed;
    a->flashPower = r.power;
    return 0;
}

// Builds a weighted histogram of the preflash frame and derives two ratios from it: one that
// brings the average to its target and one that brings the bright level to its target. The
// contrast between bright level and average decides which ratio, or what blend, scales the
// preflash total. The input must supply a weight and four 16-bit values for each paxel of the
// grid, up to AE_MAX_PAXELS.
void ae_main_flash_calc(AeFlashContext* f, const AeMainFlashInput* in, AeMainFlashOutput* out) {
    const AeFlashParams& p = f->p;
    memset(f->coarse, 0, sizeof f->coarse);
    memset(f->fine, 0, sizeof f->fine);
    uint32_t pixels = in->pixels ? in->pixels : 1;
    uint32_t n = in->hCount * in->vCount;
    if (n > AE_MAX_PAXELS) n = AE_MAX_PAXELS;
    uint32_t W = 0, count = 0;
    // The sums of a full grid of bright paxels at heavy weights and gains
    // pass 32 bits: they stay 64-bit, and the copies kept for the report
    // are held to 32 bits.
    uint64_t red = 0, green = 0, blue = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = in->weights[i];
        const uint16_t* px = in->paxels + 4 * i;
        uint32_t R = px[0], G = px[1], B = px[2];
        // The weights 29, 150 and 77 add up to 256, so S is the paxel's summed luminance times
        // 256. With 64 pixels, unity gains and R, G and B all 6400, S is 1638400 and the level
        // below comes to 100.
        uint32_t S = ((B * in->blueGain) >> 8) * 29 + ((G * in->greenGain) >> 8) * 150 + ((R * in->redGain) >> 8) * 77;
        uint32_t y10 = uint32_t((uint64_t(S) + uint64_t(pixels) * 128) / (uint64_t(pixels) * 256));
        if (y10 > 1023) y10 = 1023;
        f->coarse[y10] += w;
        W += w;
        // Dark levels are also binned 16 times finer, because one coarse step is a large relative
        // error there. A paxel at coarse level 10 lands near fine bin 160.
        if (y10 < 64) {
            uint32_t k = (((S + 8) >> 4) + pixels / 2) / pixels;
            f->fine[k > 1023 ? 1023 : k] += w;
        }
        red += (uint64_t(w) * R * in->redGain) >> 8;
        green += (uint64_t(w) * G * in->greenGain) >> 8;
        blue += (uint64_t(w) * B * in->blueGain) >> 8;
        count += w;
    }
    f->sumR = ae_sat_u32(red);
    f->sumG = ae_sat_u32(green);
    f->sumB = ae_sat_u32(blue);
    f->sumW = count;
    f->W = W;
    // A is the weighted average level times 256, on the 0 to 1023 scale. The floor of 4 keeps A >>
    // 2, a divisor below, at 1 or more, even for a black frame or when all weights are zero.
    uint32_t A = 4;
    if (count) {
        uint64_t q = pixels;
        uint64_t s = (blue + q / 2) / q * 29 + (red + q / 2) / q * 77 + (green + q / 2) / q * 150 + count / 2;
        uint64_t avg = s / count;
        A = avg > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(avg);
        if (A < 4) A = 4;
    }
    out->average256 = A >> 2;
    // A >> 2 is the average on a 0 to 255 scale, times 256. An average level of 100 gives A 25600
    // and A >> 2 6400, so a target of 50 yields 3276800 / 6400 = 512, a ratio of two.
    uint32_t averageRatio = (p.avgTarget << 16) / (A >> 2);
    // Weight that was already bright in the preview is added to both budgets, so that it is not
    // charged to the flash. With W 1000, a preview fraction of 20, pctHigh 10 and pctMax 50, the
    // budgets are 30 and 70.
    uint32_t base = uint32_t(uint64_t(W) * in->previewBrightFraction / 1000);
    uint32_t overBudget = base + uint32_t(uint64_t(W) * p.pctHigh / 1000);
    uint32_t maxBudget = base + uint32_t(uint64_t(W) * p.pctMax / 1000);
    // The bright level: the highest level with more than the budgets above it.
    uint32_t bright = 0, nAcc = 0;
    f->lowWalk = 0;
    f->lastOverLow = 0;
    // Walks down from the brightest level while adding up weight. Passing maxBudget settles the
    // level at once. Passing only overBudget starts a second walk further down to see how far away
    // the next pctLow of weight lies: if it is near, the highlight is part of a broad bright area
    // and k is taken, otherwise it is a small isolated peak and the search goes on below it. nAcc
    // is shared between calls, so the fine search continues from the weight the coarse one
    // gathered.
    auto search = [&](const uint32_t* h, uint32_t from, uint32_t to, uint32_t scale) {
        for (uint32_t k = from; k >= to; --k) {
            nAcc += h[k];
            if (nAcc > maxBudget) {
                bright = k * scale;
                return true;
            }
            if (nAcc > overBudget) {
                uint32_t lowTarget = nAcc + uint32_t(uint64_t(W) * p.pctLow / 1000);
                uint32_t acc = nAcc, j = k;
                while (j > 0 && acc < lowTarget) {
                    acc += h[j];
                    --j;
                }
                // j divides in the ratio test just below.
                if (j == 0) j = 1;
                f->lastOverLow = acc;
                f->lowWalk = j * scale;
                // With k 200 and j 160 the ratio is 320, so the level is accepted only if
                // brightRatioLimit is above 320.
                if ((k * 256) / j < p.brightRatioLimit) {
                    bright = k * scale;
                    return true;
                }
            }
            if (k == to) break;
        }
        return false;
    };
    // Coarse levels are scaled by 16 and fine bins by 1, so bright is in sixteenths of a coarse
    // level whichever search finds it. The fine search runs only if the coarse one found nothing,
    // and a frame too dark for both gets 1, since bright is a divisor later.
    if (!search(f->coarse, 1023, 65, 16) && !search(f->fine, 1023, 1, 1)) bright = 1;
    if (bright == 0) bright = 1;
    f->pelsOverBright = nAcc;
    f->pelsOverTarget = overBudget;
    out->brightLevel = bright;
    f->averageSat = 0;
    // When the preview already had bright paxels, the average is taken again from the levels below
    // the bright level alone, so the saturated area does not pull the ratio down. m has the same
    // unit as A >> 2: a mean level of 100 gives 6400.
    if (in->previewBrightFraction != 0) {
        uint32_t limit = bright >> 4;
        if (limit < 1) limit = 1;
        uint32_t weighted = 0, sum = 0;
        for (uint32_t k = 0; k < limit && k < 1024; ++k) {
            weighted += k * f->coarse[k];
            sum += f->coarse[k];
        }
        uint32_t m = uint32_t((uint64_t(weighted & 0xFFFFFFu) * 64) / (sum ? sum : 1));
        if (m < 1) m = 1;
        f->averageSat = m;
        averageRatio = (p.avgTarget << 16) / m;
    }
    // bright is 64 times the level on a 0 to 255 scale, so shifting the target by 14 gives a ratio
    // with 256 as one: target 200 and bright 6400 give 512.
    uint32_t brightRatio = ((p.brightTarget << 14) / bright) & 0xFFFFFFu;
    // Contrast of bright level to average, with 256 as one: bright 6400 (level 400) and A 25600
    // (level 100) give 1024, a contrast of four.
    uint32_t maxAvg = uint32_t((uint64_t(bright) << 12) / A);
    f->maxAvg = maxAvg;
    uint32_t prevAvg = in->previewAverage ? in->previewAverage : 1;
    // At least 256 in both cases, so the unsigned fdark - 256 below cannot wrap. A preview darker
    // than the target raises both thresholds: target 50, preview average 25, threshold 512 and
    // correction 128 give fdark 512 and t1 768.
    uint32_t fdark = prevAvg < p.avgTarget ? (p.avgTarget << 8) / prevAvg : 256;
    uint32_t t1 = p.maxAvgThr1 + uint32_t((uint64_t((p.maxAvgThr1 * p.maxAvgCorr) >> 8) * (fdark - 256)) >> 8);
    uint32_t t2 = p.maxAvgThr2 + uint32_t((uint64_t(fdark - 256) * ((p.maxAvgThr2 * p.maxAvgCorr) >> 8)) >> 8);
    f->t1 = t1;
    f->t2 = t2;
    uint32_t ratio;
    // At low contrast the smaller ratio wins, which guards the highlights. At high contrast the
    // average alone decides, so a small bright spot does not leave the rest of the frame dark.
    if (maxAvg < t1) {
        ratio = averageRatio < brightRatio ? averageRatio : brightRatio;
        f->choice = 0;
    } else if (maxAvg < t2) {
        // Thresholds that meet give the average ratio its full weight.
        uint32_t q = t2 > t1 ? uint32_t(uint64_t(maxAvg - t1) * 256 / (t2 - t1)) : 256;
        if (q > 256) q = 256;
        f->q = q;
        // Moves linearly from the bright ratio at t1 to the average ratio at t2. With t1 768, t2
        // 1024 and maxAvg 896, q is 128 and each ratio counts half.
        ratio = uint32_t((uint64_t(averageRatio) * q + uint64_t(256 - q) * brightRatio) >> 8);
        f->choice = 1;
    } else {
        ratio = averageRatio;
        f->choice = 2;
    }
    f->averageRatio = averageRatio;
    f->brightRatio = brightRatio;
    f->finalRatio = ratio;
    f->brightCorrection = 256;
    uint32_t total = mul_shift(ratio, in->preflashTotal);
    uint32_t Pc = in->previewCaptureTotal;
    // With enough overexposed paxels in the preview and a small ambient capture total, the flash
    // result gives way to the ambient total: completely below the first threshold, then fading out
    // up to the second. With thresholds 100000 and 356000 and Pc 228000, d is 1000 and k is 128,
    // an even mix.
    if (in->previewBrightFraction > p.overexposedThr) {
        if (Pc < p.lowlightThr1) {
            total = Pc;
        } else if (Pc < p.lowlightThr2) {
            uint32_t d = (p.lowlightThr2 - p.lowlightThr1) >> 8;
            uint32_t k = d ? (p.lowlightThr2 - Pc) / d : 256;
            if (k > 256) k = 256;
            total = uint32_t((uint64_t(Pc) * k + uint64_t(256 - k) * total) >> 8);
        }
    }
    // The flash never lengthens the exposure beyond the total the preview chose for the capture,
    // so a capture total of zero gives zero here.
    if (total > Pc) total = Pc;
    out->total = total;
    uint32_t percent = 0;
    if (in->previewTotal != 0) {
        uint32_t Aa = A < 1024 ? 1024 : A;
        uint32_t pv = in->previewTotal >> 8;
        // Estimates the ambient level at the preflash exposure and divides it by the measured
        // level, with 256 as one. If preview and preflash totals are equal, the preview average is
        // 20 and the preflash average 80, r is 64 and percent is 75, the share of light due to the
        // flash. The cap on r keeps the subtraction from going below zero.
        uint64_t r = ((((uint64_t(in->preflashTotal >> 8) * in->previewAverage) / (Aa >> 10)) << 8) / (pv ? pv : 1));
        if (r > 256) r = 256;
        percent = uint32_t((25600 - 100 * r) >> 8);
    }
    out->percent = percent;
    out->power = 100;
    // Must come before the report, which reads its results from mainOut.
    f->mainOut = *out;
    write_report(f);
}

void ae_flash_report(AeFlashContext* f) { write_report(f); }

// Collects the preflash frame's paxels and gains together with the values saved by the preflash
// step, then runs the calculation.
int32_t ae_main_flash_step(void* instance, AeInput* in) {
    AeInstance* a = static_cast<AeInstance*>(instance);
    if (!a || !in || !a->flash) return 0;
    AeFlashContext* f = a->flash;
    AeMainFlashInput& m = a->mainIn;
    m.paxels = a->paxels;
    m.weights = a->weights;
    m.hCount = in->hCount;
    m.vCount = in->vCount;
    m.pixels = in->pixelsPerPaxel;
    const uint16_t* pos = a->tuning.positions;
    // A position outside the four gains falls back to 256, unity gain.
    auto gain_at = [&](uint16_t p) { return p < 4 ? in->wbGains[p] : 256u; };
    m.redGain = gain_at(pos[AE_POS_RED]);
    m.greenGain = (gain_at(pos[AE_POS_GREEN1]) + gain_at(pos[AE_POS_GREEN2])) >> 1;
    m.blueGain = gain_at(pos[AE_POS_BLUE]);
    m.previewTotal = f->p.previewTotal;
    m.previewCaptureTotal = f->p.previewCaptureTotal;
    // Uses the exposure and gain the frame reports, not the total the preflash step asked for, so
    // a preflash that was allotted differently is still scaled correctly.
    m.preflashTotal = in->exposureTime * fw3a_ev_x10_to_linear_q8(in->analogGain);
    m.previewAverage = a->preflash.previewAverage;
    m.previewBrightFraction = a->lib.brightFraction;
    f->mainIn = m;
    uint32_t n = in->hCount * in->vCount;
    if (n > AE_MAX_PAXELS) n = AE_MAX_PAXELS;
    // Each paxel is four 16-bit values, 8 bytes.
    memcpy(f->statistics, a->paxels, size_t(n) * 8);
    ae_main_flash_calc(f, &m, &a->mainOut);
    // Set after the calculation, because that is what rewrites the log and its length.
    if (a->flashLog) a->flashLog->size = f->logWritten + AE_FLASH_LOG_HEADER;
    a->flashPower = a->mainOut.power;
    return 0;
}

}  // extern "C"
