// The white-balance estimator: grey paxels near the tuned chromaticities
// of reference illuminants, a correlation of the frame's chroma histogram
// with tuned templates and, in the face-aware variant, of the face paxels'
// histogram with a second set of templates, mixed into gains, a colour
// temperature and a confidence. All arithmetic is integer.
#include <string.h>

#include "awb.h"

extern "C" {

// Scratch laid over c->work, so the caller's buffer must hold sizeof(AwbWork) bytes and be aligned
// for uint32_t. estimate() clears it on entry, so nothing here survives from one call to the next.
struct AwbWork {
    // Per reference illuminant.
    uint32_t refScore[AWB_MAX_ILLUMINANTS];
    uint32_t refBest[AWB_MAX_ILLUMINANTS];
    uint32_t refSum[AWB_MAX_ILLUMINANTS][3];
    // Illuminant indexes by falling refScore; refOrder[0] is the strongest. The score arrays
    // themselves stay in illuminant order.
    uint32_t refOrder[AWB_MAX_ILLUMINANTS];
    uint32_t refWeight[AWB_MAX_ILLUMINANTS];
    // Per grey point, of the reference and of the histogram illuminants.
    uint32_t pointCount[AWB_MAX_ILLUMINANTS * AWB_POINTS];
    uint32_t pointSum[AWB_MAX_ILLUMINANTS * AWB_POINTS][3];
    uint32_t histPointCount[AWB_MAX_ILLUMINANTS * AWB_POINTS];
    uint32_t histPointSum[AWB_MAX_ILLUMINANTS * AWB_POINTS][3];
    // Per histogram illuminant.
    uint32_t histScore[AWB_MAX_ILLUMINANTS];
    uint32_t histOrder[AWB_MAX_ILLUMINANTS];
    uint16_t hist[AWB_HIST_BINS];
    uint32_t smooth[AWB_HIST_BINS];
};

}  // extern "C"

namespace {

// Factors in 1/256, one per 350 K step below 5500 K. A 2800 K illuminant gives (5500 - 2800) / 350
// = 7, so its score is multiplied by 23/256, about 9 %.
constexpr uint32_t kLowTemperatureTable[12] = {253, 233, 196, 152, 108, 71, 42, 23, 12, 6, 2, 1};
// The weights add up to 253 while the smoothing divides by 256, so a flat area loses about 1 %:
// 100 becomes (25300 + 128) >> 8 = 99.
constexpr uint32_t kKernel[5][5] = {
    {1, 3, 6, 3, 1}, {3, 15, 25, 15, 3}, {6, 25, 41, 25, 6}, {3, 15, 25, 15, 3}, {1, 3, 6, 3, 1}};
// Smallest top correlation, on a scale where 16384 is a perfect match, at which the histogram's
// own illuminants are used instead of the tuned values of the luminance band.
constexpr uint32_t kConfident = 83;

// den must be positive. The sign split is needed because C++ division truncates towards zero: -7 /
// 2 gives (-7 - 1) / 2 = -4, mirroring 7 / 2 = 4.
int32_t div_round(int32_t num, int32_t den) {
    // Half away from zero.
    return num >= 0 ? (num + den / 2) / den : (num - den / 2) / den;
}

struct Paxel {
    uint32_t r, g, b;
    int32_t y, cb, cr;
    bool valid;
};

// Turns one record of four 16-bit values (three channel sums and a validity flag) into rounded
// averages. Chroma is divided by luma + 1, which makes it nearly independent of brightness and
// keeps the divisor above zero. For r, g, b = 200, 100, 50: y = 124, cb = -10700 / 125 = -86 and
// cr = 13850 / 125 = 111.
Paxel paxel(const AwbContext* c, uint32_t k) {
    uint32_t n = c->pixels ? c->pixels : 1;
    const uint16_t* s = c->stats + 4 * k;
    Paxel p;
    p.r = (s[0] + n / 2) / n;
    p.g = (s[1] + n / 2) / n;
    p.b = (s[2] + n / 2) / n;
    p.valid = s[3] != 0;
    p.y = int32_t((77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8);
    p.cb = div_round(-43 * int32_t(p.r) - 85 * int32_t(p.g) + 128 * int32_t(p.b), p.y + 1);
    p.cr = div_round(128 * int32_t(p.r) - 107 * int32_t(p.g) - 21 * int32_t(p.b), p.y + 1);
    return p;
}

uint32_t bin_of(const Paxel& p) { return awb_cb_bin(p.cb) * AWB_HIST_COLS + awb_cr_bin(p.cr); }

// radius is compared with the squared distance, so a tuned value of 100 accepts points up to 10
// chroma units away.
bool near(int16_t cb, int16_t cr, const Paxel& p, uint32_t radius) {
    int32_t dcb = int32_t(cb) - p.cb, dcr = int32_t(cr) - p.cr;
    return uint32_t(dcb * dcb + dcr * dcr) <= radius;
}

// Weight of an illuminant of temperature T at scene luminance L, with 16384 as 1.0. Dim scenes
// accept every temperature; brighter ones suppress warm illuminants. With L halfway between lLow
// and lHigh, k is 27, and 4600 K gets 16384 - 27 * 400 = 5584, about a third.
uint32_t brightness_weight(uint32_t T, uint32_t L, const AwbGlobals& g) {
    if (L <= g.lLow) return 16384;
    if (T < 4101) return 0;
    if (T >= 5000) return 16384;
    uint32_t k = 54;
    // The slope grows from 0 at lLow to 54 at lHigh. The second test avoids a zero divisor when
    // both limits are equal; the full slope of 54 then applies.
    if (L < g.lHigh && g.lHigh > g.lLow) k = (L - g.lLow) * 54 / (g.lHigh - g.lLow);
    int32_t w = 16384 - int32_t(k * (5000 - T));
    return w < 0 ? 0 : uint32_t(w);
}

// Exchange sort of indexes by score, highest first.
void sort_desc(const uint32_t* score, uint32_t* order, uint32_t n) {
    // Only the indexes move. Equal scores are not exchanged, so an all-zero score list leaves the
    // order 0, 1, 2 and so on.
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (score[order[j]] > score[order[i]]) {
                uint32_t t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
}

// Rows are AWB_POINTS apart even when only M points are in use. A tie keeps the lower point, and M
// = 0 gives point 0.
uint32_t best_point(const uint32_t* counts, uint32_t illuminant, uint32_t M) {
    uint32_t best = 0;
    for (uint32_t j = 1; j < M; ++j)
        if (counts[AWB_POINTS * illuminant + j] > counts[AWB_POINTS * illuminant + best]) best = j;
    return best;
}

// Clips at n x 10 %, scales to a sum of n and smooths; returns the energy.
uint64_t normalise(uint16_t* h, uint32_t* buffer, uint32_t n) {
    // Limits the share of a single chroma bin: with 1000 paxels, a bin holding 600 is cut to 100
    // before the rescaling.
    uint32_t clip = n * 10 / 100;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) {
        if (h[i] > clip) h[i] = uint16_t(clip);
        sum += h[i];
    }
    if (sum == 0) sum = 1;
    // Brings the clipped sum back to about n: with n = 1000 and a sum of 500, a bin of 100 becomes
    // 200.
    for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) h[i] = uint16_t((uint64_t(h[i]) * n * 256 / sum + 128) >> 8);
    awb_smooth_histogram(h, buffer);
    uint64_t E = 0;
    for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) E += uint64_t(h[i]) * h[i];
    // Never 0, because correlation() divides by this value.
    return E ? E : 1;
}

// Squared cosine between histogram and template, scaled to 16384. For identical inputs dot = E =
// Et, so a = b = 512 and 512 * 512 >> 4 = 16384; a cosine of 0.5 gives about 4096. Et must be the
// energy of the same template, as stored by awb_core_reset().
uint32_t correlation(const uint16_t* h, const uint16_t* templ, uint64_t E, uint32_t Et) {
    uint64_t dot = 0;
    for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) dot += uint64_t(templ[i]) * h[i];
    uint64_t a = (dot << 9) / E, b = (dot << 9) / (Et ? Et : 1);
    return uint32_t((a * b) >> 4);
}

// Band 0 is the brightest and 3 the darkest; the result indexes the tuned bandTemperature and
// bandIlluminant. The tests rely on lHigh >= lLow >= lDark.
uint8_t band_of(uint32_t L, const AwbGlobals& g) {
    if (L >= g.lHigh) return 0;
    if (L >= g.lLow) return 1;
    if (L >= g.lDark) return 2;
    return 3;
}

struct Estimate {
    uint32_t T, r, g, b, score;
};

// The common part of both estimators.
int32_t estimate(AwbContext* c, AwbResult* res, const AwbParamSet* S, const AwbFlags* fl, AwbSummary* sum,
                 bool faces) {
    // A failed check returns 1 with the result untouched. awb_core_reset() must have run first,
    // since it sets initialised and computes the template energies used below.
    if (!c || !res || !S || c->initialised != 1 || !c->tuning) return 1;
    if (!faces && (!c->stats || !c->hCount || !c->vCount)) return 1;
    const AwbTuning& P = *c->tuning;
    const AwbGlobals& G = P.globals;
    AwbWork& w = *reinterpret_cast<AwbWork*>(c->work);
    memset(&w, 0, sizeof w);
    uint32_t n = uint16_t(c->hCount * c->vCount);
    // The tuned counts are cut to the array dimensions, which keeps the later indexes inside
    // AwbWork and the parameter set.
    uint32_t M = S->nPoints < AWB_POINTS ? S->nPoints : AWB_POINTS;
    uint32_t nRef = S->nRef < AWB_MAX_ILLUMINANTS ? S->nRef : AWB_MAX_ILLUMINANTS;
    uint32_t nHist = S->nHist < AWB_MAX_ILLUMINANTS ? S->nHist : AWB_MAX_ILLUMINANTS;
    const uint8_t* faceMap = faces ? c->faceMap : nullptr;

    // Face pass.
    uint32_t faceMax = 0;
    uint32_t* F = c->faceScore;
    if (faces) {
        // This histogram must be complete before the paxel pass starts, as that pass looks up each
        // paxel's bin in it. A face paxel adds its map value, not 1.
        memset(c->faceHist, 0, AWB_HIST_BINS * sizeof(uint16_t));
        for (uint32_t k = 0; k < n; ++k)
            if (faceMap[k]) {
                Paxel p = paxel(c, k);
                c->faceHist[bin_of(p)] = uint16_t(c->faceHist[bin_of(p)] + faceMap[k]);
            }
    }

    // Paxel pass.
    uint64_t gw[3] = {0, 0, 0}, lumaSum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        Paxel p = paxel(c, k);
        // Sums over the whole frame, including dark and invalid paxels, for the grey-world
        // fallback.
        gw[0] += p.r, gw[1] += p.g, gw[2] += p.b;
        lumaSum += uint32_t(p.y);
        bool matched = false;
        bool search = p.y >= int32_t(G.yMin) && p.valid;
        // With faces, a paxel is left out of the grey search if it lies on a face or if its chroma
        // bin has collected a face weight of 20 or more, so skin-coloured areas do not pass for
        // grey.
        if (faces) search = search && faceMap[k] == 0 && c->faceHist[bin_of(p)] < 20;
        if (search) {
            for (uint32_t i = 0; i < nRef; ++i)
                for (uint32_t j = 0; j < M; ++j) {
                    uint32_t q = AWB_POINTS * i + j;
                    if (near(S->cb[q], S->cr[q], p, S->radius)) {
                        // There is no early exit: a paxel within the radius of several points
                        // counts for each of them.
                        ++w.pointCount[q];
                        w.pointSum[q][0] += p.r, w.pointSum[q][1] += p.g, w.pointSum[q][2] += p.b;
                        matched = true;
                    }
                }
            for (uint32_t h = 0; h < nHist; ++h)
                for (uint32_t j = 0; j < M; ++j) {
                    uint32_t q = AWB_POINTS * h + j;
                    if (near(S->hcb[q], S->hcr[q], p, S->radius)) {
                        ++w.histPointCount[q];
                        w.histPointSum[q][0] += p.r, w.histPointSum[q][1] += p.g, w.histPointSum[q][2] += p.b;
                    }
                }
        }
        // Without faces, only paxels that matched no reference point enter the histogram, so the
        // two estimates draw on different paxels. With faces, the whole frame enters. Counts stop
        // at 0xFFFF instead of wrapping.
        if (fl->histogram && (faces || !matched)) {
            uint32_t b = bin_of(p);
            if (w.hist[b] < 0xFFFF) ++w.hist[b];
        }
    }
    // Average luma relative to exposure: an average of 100 with an exposureFactor of 255 gives
    // 25600 / 256 = 100. The + 1 keeps the divisor above zero for a factor of 0.
    uint32_t L = uint16_t(((uint32_t((lumaSum + n / 2) / (n ? n : 1))) << 8) / (c->exposureFactor + 1));
    res->luminance = uint16_t(L);

    // Face scores.
    uint32_t faceT = 0, faceR = 0, faceG = 0, faceB = 0, Sf = 0;
    if (faces) {
        uint32_t hs[AWB_MAX_ILLUMINANTS] = {};
        uint64_t E = normalise(c->faceHist, w.smooth, n);
        for (uint32_t h = 0; h < nHist; ++h) {
            hs[h] = correlation(c->faceHist, P.faceTemplates[h], E, c->e2[h]);
            if (hs[h] > faceMax) faceMax = hs[h];
        }
        // Only illuminants with a face template have a measured score, so the other reference
        // illuminants are filled in from these anchors: flat before the first and after the last,
        // linear between two.
        if (nHist >= 2) {
            for (uint32_t h = 0; h < nHist; ++h)
                if (S->histRef[h] < AWB_MAX_ILLUMINANTS) F[S->histRef[h]] = hs[h];
            uint32_t first = S->histRef[0], last = S->histRef[nHist - 1];
            for (uint32_t i = 0; i < first && i < AWB_MAX_ILLUMINANTS; ++i) F[i] = F[first];
            for (uint32_t h = 0; h + 1 < nHist; ++h) {
                uint32_t a = S->histRef[h], b = S->histRef[h + 1];
                // A gap is interpolated only where histRef rises, which also keeps the slope's
                // divisor positive.
                if (b <= a || b >= AWB_MAX_ILLUMINANTS) continue;
                int32_t slope = (int32_t(F[b]) - int32_t(F[a])) / int32_t(b - a);
                uint32_t base = F[a];
                // With anchors F[1] = 100 and F[4] = 40 the slope is -20, and entries 1 to 3
                // become 100, 80 and 60.
                for (uint32_t t = 0; t < b - a; ++t) F[a + t] = uint32_t(int32_t(base) + int32_t(t) * slope);
            }
            for (uint32_t i = last + 1; i < nRef; ++i) F[i] = F[last];
        }
        uint32_t order[AWB_MAX_ILLUMINANTS];
        sort_desc(F, order, nRef);
        // If this test fails, Sf stays 0, which switches off the face scaling of the scores and
        // the face share in the mix.
        if (nRef >= 3 && F[order[0]] > 82 && faceMax) {
            uint64_t total = uint64_t(F[order[0]]) + F[order[1]] + F[order[2]];
            uint64_t t = 0, r = 0, g = 0, b = 0, s = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t i = order[k];
                // Shares in 1/256, truncated: scores of 300, 200 and 100 give 128, 85 and 42.
                // Colours come from the tuned grey point here, not from measured paxels.
                uint64_t u = (uint64_t(F[i]) << 8) / total;
                uint32_t q = AWB_POINTS * i + G.greyPoint;
                t += u * S->tRef[i], r += u * S->r[q], g += u * S->g[q], b += u * S->b[q], s += u * F[i];
            }
            faceT = uint32_t((t + 128) >> 8), faceR = uint32_t((r + 128) >> 8), faceG = uint32_t((g + 128) >> 8);
            faceB = uint32_t((b + 128) >> 8), Sf = uint32_t((s + 128) >> 8);
        }
    }

    // Reference illuminants: best point, weights, table, order.
    for (uint32_t i = 0; i < nRef; ++i) {
        uint32_t j = best_point(w.pointCount, i, M);
        uint32_t q = AWB_POINTS * i + j;
        w.refBest[i] = j;
        // The score of an illuminant is the paxel count of its best point alone; counts of its
        // other points are not added, as overlapping circles would count paxels twice.
        w.refScore[i] = w.pointCount[q];
        memcpy(w.refSum[i], w.pointSum[q], sizeof w.refSum[i]);
        w.refWeight[i] = fl->brightness ? brightness_weight(S->tRef[i], L, G) : 16384;
        w.refScore[i] = uint32_t((uint64_t(w.refScore[i]) * w.refWeight[i]) >> 14);
        if (!faces && fl->lowTemperature && S->tRef[i] < 5500) {
            // The index test keeps the lookup inside the twelve entries.
            uint32_t idx = (5500u - S->tRef[i]) / 350u;
            if (idx < 12) w.refScore[i] = (w.refScore[i] * kLowTemperatureTable[idx]) >> 8;
        }
        // Scales by how well the faces fit this illuminant; the best-fitting template's score,
        // faceMax, stands for a factor of 1.
        if (faces && Sf && faceMax) w.refScore[i] = uint32_t(uint64_t(w.refScore[i]) * F[i] / faceMax);
    }
    sort_desc(w.refScore, w.refOrder, nRef);

    // Grey-point estimate.
    uint32_t Ng = 0, Tg = 0, Rg = 0, Gg = 0, Bg = 0;
    uint32_t top = nRef ? w.refOrder[0] : 0;
    uint32_t index = top;
    if (nRef == 0 || w.refScore[top] == 0) {
        // Ng stays 0 here, so these sums get no weight in the mix and reach only the summary.
        Rg = uint32_t(gw[0]), Gg = uint32_t(gw[1]), Bg = uint32_t(gw[2]);
    } else if (nRef < 3) {
        Rg = w.refSum[top][0], Gg = w.refSum[top][1], Bg = w.refSum[top][2];
        Tg = S->tRef[top];
        Ng = w.refScore[top];
    } else {
        // Not zero, because the top score was tested above.
        uint64_t total = uint64_t(w.refScore[w.refOrder[0]]) + w.refScore[w.refOrder[1]] + w.refScore[w.refOrder[2]];
        uint64_t wk[3], t = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            wk[k] = (uint64_t(w.refScore[w.refOrder[k]]) << 8) / total;
            t += wk[k] * S->tRef[w.refOrder[k]];
        }
        Tg = uint32_t((t + 128) >> 8);
        // In dim scenes the shares are scaled by temperature relative to the first reference
        // illuminant: with tRef[0] = 6500, a share of 128 at 3250 K falls to 63. Tg is already
        // computed, so only the colour and Ng change.
        if (L <= G.lLow)
            for (uint32_t k = 0; k < 3; ++k) wk[k] = wk[k] * S->tRef[w.refOrder[k]] / (uint64_t(S->tRef[0]) + 1);
        uint64_t r = 0, g = 0, b = 0, s = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t i = w.refOrder[k];
            r += wk[k] * w.refSum[i][0], g += wk[k] * w.refSum[i][1], b += wk[k] * w.refSum[i][2];
            s += wk[k] * w.refScore[i];
        }
        Rg = uint32_t((r + 128) >> 8), Gg = uint32_t((g + 128) >> 8), Bg = uint32_t((b + 128) >> 8);
        Ng = uint32_t((s + 128) >> 8);
    }
    // Written before the histogram and face estimates are mixed in, so the caller gets the
    // grey-point part alone.
    if (sum) *sum = AwbSummary{Ng, uint16_t(Tg), Rg, Gg, Bg};

    // Histogram estimate.
    uint32_t Sh = 0, Th = 0, Rh = 0, Gh = 0, Bh = 0, s0 = 0, h0 = 0;
    uint8_t band = band_of(L, G);
    if (fl->histogram && nHist) {
        uint64_t E = normalise(w.hist, w.smooth, n);
        for (uint32_t h = 0; h < nHist; ++h) {
            w.histScore[h] = correlation(w.hist, P.templates[h], E, c->e1[h]);
            if (fl->brightness) {
                // A histogram illuminant takes the weight of the first reference whose temperature
                // equals its own or lies at most 2 K below; without such a partner it keeps full
                // weight.
                uint32_t weight = 16384;
                for (uint32_t i = 0; i < nRef; ++i) {
                    uint32_t d = uint32_t(S->tHist[h]) - S->tRef[i];
                    if (S->tRef[i] <= S->tHist[h] && d <= 2) {
                        weight = brightness_weight(S->tRef[i], L, G);
                        break;
                    }
                }
                w.histScore[h] = uint32_t((uint64_t(w.histScore[h]) * weight) >> 14);
            }
            if (faces && Sf && faceMax && S->histRef[h] < AWB_MAX_ILLUMINANTS)
                w.histScore[h] = uint32_t(uint64_t(w.histScore[h]) * F[S->histRef[h]] / faceMax);
        }
        sort_desc(w.histScore, w.histOrder, nHist);
        h0 = w.histOrder[0];
        s0 = w.histScore[h0];
        uint32_t kCount = nHist >= 3 ? 3 : 1;
        uint32_t pts[3] = {};
        // pts follows the rank k, not the illuminant index, so it must be read together with
        // histOrder[k].
        for (uint32_t k = 0; k < kCount; ++k) pts[k] = best_point(w.histPointCount, w.histOrder[k], M);
        const uint32_t* hs0 = w.histPointSum[AWB_POINTS * h0 + pts[0]];
        if (s0 == 0) {
            Rh = uint32_t(gw[0]), Gh = uint32_t(gw[1]), Bh = uint32_t(gw[2]);
        } else if (s0 < kConfident) {
            // The match is too weak to name an illuminant, so temperature and colour come from the
            // tuning for the current luminance band, while the low score still limits their share
            // in the mix.
            Th = G.bandTemperature[band];
            uint32_t b = G.bandIlluminant[band] < AWB_MAX_ILLUMINANTS ? G.bandIlluminant[band] : 0;
            uint32_t q = AWB_POINTS * b + G.greyPoint;
            Rh = S->r[q], Gh = S->g[q], Bh = S->b[q];
            Sh = s0;
        } else {
            Th = S->tHist[h0];
            // A channel sum of zero gives no usable ratio. The top illuminant decides for all
            // three ranks whether measured sums or tuned colours are used.
            bool partZero = hs0[0] == 0 || hs0[1] == 0 || hs0[2] == 0;
            if (nHist < 3) {
                if (partZero) {
                    uint32_t q = AWB_POINTS * h0 + G.greyPoint;
                    Rh = S->hr[q], Gh = S->hg[q], Bh = S->hb[q];
                } else {
                    Rh = hs0[0], Gh = hs0[1], Bh = hs0[2];
                }
                Sh = s0;
            } else {
                uint64_t total = uint64_t(w.histScore[w.histOrder[0]]) + w.histScore[w.histOrder[1]] +
                                 w.histScore[w.histOrder[2]];
                uint64_t v[3], t = 0, s = 0, r = 0, g = 0, b = 0;
                for (uint32_t k = 0; k < 3; ++k) {
                    uint32_t h = w.histOrder[k];
                    v[k] = (uint64_t(w.histScore[h]) << 8) / total;
                    t += v[k] * S->tHist[h];
                }
                Th = uint32_t((t + 128) >> 8);
                if (!partZero && L <= G.lLow)
                    for (uint32_t k = 0; k < 3; ++k)
                        v[k] = v[k] * S->tHist[w.histOrder[k]] / (uint64_t(S->tRef[0]) + 1);
                for (uint32_t k = 0; k < 3; ++k) {
                    uint32_t h = w.histOrder[k];
                    s += v[k] * w.histScore[h];
                    if (partZero) {
                        uint32_t q = AWB_POINTS * h + G.greyPoint;
                        r += v[k] * S->hr[q], g += v[k] * S->hg[q], b += v[k] * S->hb[q];
                    } else {
                        const uint32_t* ps = w.histPointSum[AWB_POINTS * h + pts[k]];
                        r += v[k] * ps[0], g += v[k] * ps[1], b += v[k] * ps[2];
                    }
                }
                Sh = uint32_t((s + 128) >> 8);
                Rh = uint32_t((r + 128) >> 8), Gh = uint32_t((g + 128) >> 8), Bh = uint32_t((b + 128) >> 8);
            }
            // With no complete measured sum behind it, the histogram estimate gives way to the
            // faces: a zero Sh gets a zero weight below.
            if (faces && partZero && Sf) Sh = 0;
        }
    }

    // Mixing.
    uint32_t T, R, Gm, B, confidence;
    if (Sh || Ng || (faces && Sf)) {
        // Puts the paxel count on the 16384 scale of the correlations: a quarter of the frame
        // counts as 4096.
        uint64_t a = (uint64_t(Ng) << 14) / (n ? n : 1);
        uint64_t t = a + Sh + (faces ? Sf : 0);
        // Rounded shares in 1/256: a = 300 and Sh = 100 give wA = 192 and wB = 64.
        uint64_t wA = (t / 2 + a * 256) / t, wB = (t / 2 + uint64_t(Sh) * 256) / t;
        uint64_t wC = faces ? (t / 2 + uint64_t(Sf) * 256) / t : 0;
        T = uint32_t((uint64_t(Tg) * wA + uint64_t(Th) * wB + uint64_t(faceT) * wC + 128) >> 8);
        R = uint32_t((uint64_t(Rg) * wA + uint64_t(Rh) * wB + uint64_t(faceR) * wC + 128) >> 8);
        Gm = uint32_t((uint64_t(Gg) * wA + uint64_t(Gh) * wB + uint64_t(faceG) * wC + 128) >> 8);
        B = uint32_t((uint64_t(Bg) * wA + uint64_t(Bh) * wB + uint64_t(faceB) * wC + 128) >> 8);
        confidence = uint32_t(faces ? t / 3 : t / 2);
        // The reported illuminant follows the histogram only when it outweighs the grey points;
        // otherwise it remains the top reference.
        if (wA < wB) index = s0 < kConfident ? G.bandIlluminant[band] : S->histRef[h0];
    } else {
        // No estimator found anything: the tuned values of band 1 are used, and a confidence of 0
        // marks the result.
        uint32_t b = G.bandIlluminant[1] < AWB_MAX_ILLUMINANTS ? G.bandIlluminant[1] : 0;
        uint32_t q = AWB_POINTS * b + G.greyPoint;
        R = S->r[q], Gm = S->g[q], B = S->b[q];
        T = G.bandTemperature[1];
        index = b;
        confidence = 0;
    }

    // Gains.
    uint32_t gR, gG, gB;
    if (R == 0 || Gm == 0 || B == 0) {
        // A zero channel cannot be divided by, so fixed gains of 2.0, 1.0 and 2.0 apply, with the
        // last reference illuminant.
        gR = 512, gG = 256, gB = 512;
        T = 2000;
        index = nRef ? nRef - 1 : 0;
    } else {
        // 256 is a gain of 1.0 and the strongest channel gets it, so no gain drops below 1.0. R,
        // G, B = 100, 200, 50 gives 512, 256 and 1024.
        uint64_t m = R > Gm ? (R > B ? R : B) : (Gm > B ? Gm : B);
        gR = uint32_t((m * 256 + R / 2) / R);
        gG = uint32_t((m * 256 + Gm / 2) / Gm);
        gB = uint32_t((m * 256 + B / 2) / B);
    }
    if (G.correctionEnable && T > 0 && T <= G.correctionLimit) {
        // Corrections are percentages; 100 leaves the gain as it is. They come before the 16-bit
        // limit, so a raised gain saturates and does not wrap.
        gR = uint32_t((int64_t(gR) * G.correctionR + 50) / 100);
        gB = uint32_t((int64_t(gB) * G.correctionB + 50) / 100);
    }
    res->gainR = uint16_t(gR > 0xFFFF ? 0xFFFF : gR);
    res->gainGr = res->gainGb = uint16_t(gG > 0xFFFF ? 0xFFFF : gG);
    res->gainB = uint16_t(gB > 0xFFFF ? 0xFFFF : gB);
    res->temperature = T;
    res->illuminant = uint8_t(index);
    res->confidence = confidence;
    res->workBytes = awb_carve_work_area();
    return 0;
}

}  // namespace

extern "C" {

// Bins are 10 wide, with 0 and 34 collecting what lies outside: -130 falls in bin 1 and 199 in bin
// 33.
uint32_t awb_cb_bin(int32_t cb) {
    if (cb < -130) return 0;
    if (cb >= 200) return 34;
    return uint32_t((cb + 130) / 10 + 1);
}

uint32_t awb_cr_bin(int32_t cr) {
    if (cr < -100) return 0;
    if (cr >= 200) return 31;
    return uint32_t((cr + 100) / 10 + 1);
}

// The size the caller must provide for c->work.
uint32_t awb_carve_work_area(void) { return uint32_t(sizeof(AwbWork)); }

// The outer two rows and columns keep their values, since the 5 x 5 kernel would reach past the
// edge there. Results go to buffer first because writing in place would feed smoothed bins into
// their neighbours. buffer needs AWB_HIST_BINS entries.
void awb_smooth_histogram(uint16_t* h, uint32_t* buffer) {
    for (uint32_t r = 2; r <= 32; ++r)
        for (uint32_t c = 2; c <= 29; ++c) {
            uint32_t s = 0;
            for (uint32_t i = 0; i < 5; ++i)
                for (uint32_t j = 0; j < 5; ++j) s += kKernel[i][j] * h[(r + i - 2) * AWB_HIST_COLS + (c + j - 2)];
            buffer[r * AWB_HIST_COLS + c] = (s + 128) >> 8;
        }
    for (uint32_t r = 2; r <= 32; ++r)
        for (uint32_t c = 2; c <= 29; ++c) h[r * AWB_HIST_COLS + c] = uint16_t(buffer[r * AWB_HIST_COLS + c]);
}

int32_t awb_core_grey_search(AwbContext* c, AwbResult* r, const AwbParamSet* const* set, const AwbFlags* f,
                             AwbSummary* s) {
    if (!set || !f) return 1;
    return estimate(c, r, *set, f, s, false);
}

int32_t awb_core_grey_search_faces(AwbContext* c, AwbResult* r, const AwbParamSet* const* set, const AwbFlags* f,
                                   AwbSummary* s) {
    // Checks the face buffers that estimate() uses without testing; the remaining checks are made
    // there.
    if (!set || !f || !c || !c->faceMap || !c->faceHist || !c->faceScore) return 1;
    return estimate(c, r, *set, f, s, true);
}

uint8_t awb_temperature_class(uint32_t t) {
    if (t >= 7251) return 0;
    if (t >= 5751) return 1;
    if (t >= 4501) return 2;
    if (t >= 3501) return 3;
    if (t >= 2901) return 4;
    return 5;
}

// Prepares the context for estimate(). The template energies are recomputed on each call; gains,
// averages and votes are reset only with clearHistory and a result to write to.
int32_t awb_core_reset(AwbContext* c, AwbResult* r, uint32_t clearHistory) {
    if (!c || !c->tuning) return 1;
    AwbTuning& t = *c->tuning;
    const AwbGlobals& G = t.globals;
    if (clearHistory && r) {
        uint32_t b = G.bandIlluminant[1] < AWB_MAX_ILLUMINANTS ? G.bandIlluminant[1] : 0;
        uint32_t q = AWB_POINTS * b + (G.greyPoint < AWB_POINTS ? G.greyPoint : 0);
        uint32_t R = t.main.r[q], Gv = t.main.g[q], B = t.main.b[q];
        // Starting gains are relative to green, which is fixed at 256; a tuned value of zero falls
        // back to 1.0.
        r->gainR = uint16_t(R ? (Gv * 256 + R / 2) / R : 256);
        r->gainB = uint16_t(B ? (Gv * 256 + B / 2) / B : 256);
        r->gainGr = r->gainGb = 256;
        c->avgR = c->avgG = c->avgB = 0;
        c->avgT = 0;
        // With fill at 0 the ring is rewritten before it is read again, so history itself needs no
        // clearing.
        c->fill = 0;
        c->ringIndex = 0;
        c->majorityClass = 0;
        c->majorityCount = 0;
        c->decided = 0;
        if (c->votes) memset(c->votes, 0, AWB_CLASSES);
    }
    uint32_t nHist = t.main.nHist < AWB_MAX_ILLUMINANTS ? t.main.nHist : AWB_MAX_ILLUMINANTS;
    for (uint32_t h = 0; h < nHist; ++h) {
        uint64_t e1 = 0, e2 = 0;
        for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) {
            // Clips the tuning in place, and before the energy is summed, because correlation()
            // later reads the clipped bins. Running it again changes nothing.
            if (t.templates[h][i] > 10) t.templates[h][i] = 10;
            e1 += uint32_t(t.templates[h][i]) * t.templates[h][i];
            e2 += uint64_t(t.faceTemplates[h][i]) * t.faceTemplates[h][i];
        }
        if (c->e1) c->e1[h] = uint32_t(e1);
        if (c->e2) c->e2[h] = uint32_t(e2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : e2);
    }
    c->initialised = 1;
    return 0;
}

// Chooses the estimator for a frame: the capture sets for a matching capture variant, else the
// face-aware search if the face map has any weight, else the plain one.
int32_t awb_core_run(AwbContext* c, AwbResult* r) {
    if (!c || !r || !c->tuning) return 1;
    r->facePath = 0;
    const AwbTuning& t = *c->tuning;
    AwbFlags all = {1, 1, 1}, none = {0, 0, 0};
    const AwbParamSet* mainSet = &t.main;
    if (c->captureVariant == 4 && c->captureParam >= 16 && c->captureParam <= 100) {
        // Parameters 16 to 25 use one set, 26 to 51 two, 52 to 77 three and 78 to 100 four.
        uint32_t K = c->captureParam / 26u + 1;
        uint64_t sr = 0, sg = 0, sb = 0, st = 0, sw = 0;
        int32_t status = 1;
        for (uint32_t k = 1; k <= K; ++k) {
            const AwbParamSet* set = &t.capture[k - 1];
            AwbSummary s{};
            status = awb_core_grey_search(c, r, &set, &none, &s);
            if (status == 0 && s.count) {
                // The set number is the weight, so later sets count more: with four valid sets the
                // last one has 4/10 of the mean. Sets without a grey match add nothing.
                sr += uint64_t(k) * s.r, sg += uint64_t(k) * s.g, sb += uint64_t(k) * s.b;
                st += uint64_t(k) * s.temperature, sw += k;
            }
        }
        if (sw) sr /= sw, sg /= sw, sb /= sw, st /= sw;
        if (sr && sg && sb) {
            uint64_t m = sr > sg ? (sr > sb ? sr : sb) : (sg > sb ? sg : sb);
            // Only gains and temperature are replaced; the other result fields keep what the last
            // capture search wrote. If a channel mean is zero, the main set is searched instead.
            r->gainR = uint16_t((m * 256 + sr / 2) / sr);
            r->gainGr = r->gainGb = uint16_t((m * 256 + sg / 2) / sg);
            r->gainB = uint16_t((m * 256 + sb / 2) / sb);
            r->temperature = uint32_t(st);
            return status;
        }
        return awb_core_grey_search(c, r, &mainSet, &all, nullptr);
    }
    uint32_t n = uint32_t(c->hCount) * c->vCount;
    uint32_t faceSum = 0;
    if (c->faceMap)
        for (uint32_t k = 0; k < n && k < AWB_MAX_PAXELS; ++k) faceSum += c->faceMap[k];
    if (faceSum) {
        int32_t s = awb_core_grey_search_faces(c, r, &mainSet, &all, nullptr);
        r->facePath = 1;
        return s;
    }
    return awb_core_grey_search(c, r, &mainSet, &all, nullptr);
}

// Smooths the result over time and overwrites it, so it belongs after awb_core_run() and once per
// frame. Votes mirror the classes in the ring.
void awb_core_smooth(AwbContext* c, AwbResult* r) {
    if (!c || !r || !c->votes || !c->history) return;
    uint32_t N = c->historyLength ? c->historyLength : AWB_HISTORY;
    if (N > AWB_HISTORY) N = AWB_HISTORY;
    uint8_t cls = r->illuminant < AWB_CLASSES ? r->illuminant : AWB_CLASSES - 1;
    if (uint32_t(c->fill) < N) {
        c->history[c->fill] = cls;
        ++c->votes[cls];
        ++c->fill;
    } else {
        // The window is full: the oldest class gives up its vote and its slot, which keeps the
        // votes equal to the window's content.
        uint8_t old = c->history[c->ringIndex];
        if (c->votes[old]) --c->votes[old];
        c->history[c->ringIndex] = cls;
        ++c->votes[cls];
        c->ringIndex = c->ringIndex + 1 >= N ? 0 : c->ringIndex + 1;
    }
    // The majority of the current window, re-evaluated every frame; a tie
    // keeps the previous majority.
    uint32_t best = c->majorityClass < AWB_CLASSES ? c->majorityClass : 0;
    for (uint32_t k = 0; k < AWB_CLASSES; ++k)
        if (c->votes[k] > c->votes[best]) best = k;
    c->majorityClass = best;
    c->majorityCount = c->votes[best];
    uint32_t f = uint32_t(c->fill);
    // f is at least 1 here. While the window fills this is a plain mean; afterwards each frame has
    // a weight of 1/N. With f = 4, an average of 400 and a new gain of 480 give 1682 / 4 = 420.
    c->avgR = uint16_t((uint32_t(r->gainR) + uint32_t(c->avgR) * (f - 1) + f / 2) / f);
    c->avgG = uint16_t((uint32_t(r->gainGr) + uint32_t(c->avgG) * (f - 1) + f / 2) / f);
    c->avgB = uint16_t((uint32_t(r->gainB) + uint32_t(c->avgB) * (f - 1) + f / 2) / f);
    c->avgT = uint32_t((uint64_t(r->temperature) + uint64_t(c->avgT) * (f - 1) + f / 2) / f);
    // While filling, the decision follows the majority at once. A full window needs 80 %, so 8
    // votes of 10; below that the previous decision stands, which prevents flicker between
    // illuminants.
    if (f < N || c->majorityCount * 10 >= N * 8) c->decided = uint8_t(c->majorityClass);
    r->illuminant = c->decided;
    uint32_t m = 9999;
    if (c->avgR < m) m = c->avgR;
    if (c->avgG < m) m = c->avgG;
    if (c->avgB < m) m = c->avgB;
    if (m) {
        // Rescales so that the smallest gain is 1.0: 300, 270 and 540 become 284, 256 and 512. The
        // rescaled values are stored and form the base of the next frame's average.
        c->avgR = uint16_t((uint32_t(c->avgR) * 256 + m / 2) / m);
        c->avgG = uint16_t((uint32_t(c->avgG) * 256 + m / 2) / m);
        c->avgB = uint16_t((uint32_t(c->avgB) * 256 + m / 2) / m);
    }
    r->gainR = c->avgR;
    r->gainGr = r->gainGb = c->avgG;
    r->gainB = c->avgB;
    r->temperature = c->avgT;
}

}  // extern "C"
