// The white-balance tuning: the parser of tuning-database component 40,
// the conversion of its counted arrays into the fixed record with the
// count checks, and the built-in fallback tuning.
//
// The fallback's histogram and face templates are ours, built here at
// compile time from each histogram illuminant's four grey points by one
// rule: a count of 1 in the chroma bin of each point, spread by the 5 x 5
// smoothing kernel of the estimator (twice for the histogram template G1,
// once for the face template G2), then scaled so that the largest bin of
// each illuminant is 168 (G1) or 103 (G2), rounded to the nearest count.
#include <string.h>

#include "awb.h"
#include "dcc_decode.h"
#include "vkmm_osal.h"

extern "C" {

}  // extern "C"

namespace {

// One row of the built-in table. The row number is the illuminant's index, which kHistRefs and the
// fallback's band illuminants refer to, so rows cannot be reordered on their own. The last row,
// 4500 K, stands out of temperature order, so the table must not be treated as sorted.
struct FallbackIlluminant {
    uint16_t t;
    int16_t cb[4], cr[4];
    uint16_t r[4], g[4], b[4];
};

// The fallback illuminants: temperature, then Cb, Cr, R, G and B of points 0 to 3.
constexpr FallbackIlluminant kIlluminants[27] = {
    {2500, {-78, -76, -75, -69}, {23, 24, 25, 21}, {307, 208, 117, 60}, {282, 189, 106, 55}, {126, 86, 49, 27}},
    {2625, {-76, -74, -73, -66}, {20, 20, 21, 18}, {297, 207, 122, 66}, {279, 193, 114, 62}, {128, 90, 55, 32}},
    {2750, {-75, -73, -72, -65}, {16, 17, 18, 15}, {288, 206, 127, 72}, {277, 198, 122, 69}, {129, 95, 60, 37}},
    {2875, {-73, -72, -71, -64}, {13, 13, 14, 12}, {278, 205, 132, 77}, {274, 202, 129, 76}, {131, 99, 66, 42}},
    {3000, {-69, -67, -65, -58}, {9, 9, 10, 9}, {268, 204, 137, 83}, {271, 206, 137, 83}, {132, 103, 71, 47}},
    {3167, {-69, -67, -66, -59}, {5, 5, 5, 5}, {278, 206, 135, 80}, {293, 217, 140, 83}, {150, 113, 74, 48}},
    {3333, {-66, -64, -63, -56}, {0, 0, 0, 0}, {288, 208, 132, 77}, {315, 227, 142, 82}, {167, 122, 78, 48}},
    {3500, {-62, -60, -59, -52}, {-5, -5, -5, -5}, {298, 211, 130, 74}, {338, 238, 145, 82}, {185, 132, 81, 49}},
    {3667, {-58, -55, -54, -48}, {-9, -9, -9, -9}, {307, 213, 128, 71}, {360, 248, 147, 81}, {203, 141, 84, 49}},
    {3833, {-53, -51, -48, -43}, {-14, -14, -14, -14}, {317, 215, 125, 68}, {382, 259, 150, 81}, {220, 151, 88, 50}},
    {4000, {-50, -49, -48, -43}, {-18, -18, -19, -18}, {327, 217, 123, 65}, {404, 269, 152, 80}, {238, 160, 91, 50}},
    {4200, {-44, -42, -40, -35}, {-21, -20, -21, -20}, {301, 203, 118, 63}, {377, 255, 147, 79}, {229, 157, 91, 51}},
    {4400, {-40, -39, -38, -33}, {-24, -22, -22, -21}, {275, 189, 113, 62}, {350, 240, 142, 77}, {221, 154, 92, 53}},
    {4600, {-36, -36, -35, -31}, {-27, -25, -24, -23}, {248, 176, 108, 60}, {323, 226, 137, 76}, {212, 150, 92, 54}},
    {4800, {-31, -33, -33, -28}, {-30, -27, -25, -24}, {222, 162, 103, 59}, {296, 211, 132, 74}, {204, 147, 93, 56}},
    {5000, {-27, -27, -27, -22}, {-33, -29, -27, -26}, {196, 148, 98, 57}, {269, 197, 127, 73}, {195, 144, 93, 57}},
    {5250, {-24, -26, -26, -22}, {-35, -31, -30, -29}, {206, 153, 99, 57}, {288, 208, 132, 74}, {217, 158, 100, 60}},
    {5500, {-20, -22, -22, -18}, {-37, -34, -32, -31}, {216, 158, 101, 57}, {306, 219, 136, 76}, {239, 172, 107, 62}},
    {5750, {-17, -18, -18, -14}, {-39, -36, -35, -34}, {227, 163, 102, 57}, {325, 230, 141, 77}, {262, 186, 114, 65}},
    {6000, {-14, -13, -13, -9}, {-40, -38, -37, -37}, {237, 168, 103, 56}, {344, 241, 145, 78}, {284, 200, 121, 68}},
    {6250, {-11, -9, -8, -4}, {-42, -41, -40, -39}, {247, 173, 105, 56}, {362, 252, 150, 80}, {306, 214, 128, 70}},
    {6500, {-5, -4, -3, 0}, {-44, -43, -42, -42}, {257, 178, 106, 56}, {381, 263, 154, 81}, {328, 228, 135, 73}},
    {6750, {-3, -2, -1, 2}, {-46, -45, -43, -43}, {237, 166, 101, 55}, {355, 248, 148, 79}, {311, 218, 131, 72}},
    {7000, {1, 1, 1, 4}, {-48, -46, -44, -44}, {216, 155, 96, 53}, {329, 233, 142, 78}, {293, 208, 127, 71}},
    {7250, {5, 4, 3, 5}, {-50, -48, -45, -44}, {196, 143, 91, 52}, {302, 217, 135, 76}, {276, 198, 123, 70}},
    {7500, {8, 7, 5, 7}, {-52, -49, -46, -45}, {175, 131, 86, 50}, {276, 202, 129, 74}, {258, 188, 119, 69}},
    {4500, {-27, -25, -25, -20}, {-26, -26, -25, -25}, {552, 324, 163, 68}, {708, 415, 208, 86}, {524, 311, 156, 68}},
};
// Overall, Gr, R, Gb and B gains of the manual table.
constexpr uint16_t kManual[18][5] = {
    {256, 362, 256, 362, 283},
    {256, 362, 256, 362, 283},
    {256, 379, 256, 379, 326},
    {256, 549, 571, 549, 256},
    {256, 256, 256, 256, 256},
    {256, 256, 519, 256, 403},
    {256, 362, 256, 362, 283},
    {256, 549, 571, 549, 256},
    {256, 403, 256, 403, 377},
    {256, 453, 256, 453, 283},
    {256, 403, 256, 403, 377},
    {256, 362, 256, 362, 283},
    {256, 549, 571, 549, 256},
    {256, 549, 571, 549, 256},
    {256, 572, 623, 572, 256},
    {256, 453, 387, 453, 256},
    {256, 362, 256, 362, 283},
    {256, 389, 256, 389, 347},
};

// Rows of kIlluminants that get a histogram: 2500, 3000, 4000, 5000, 6500, 7500 and 4500 K. The
// position in this list is the histogram index h of the templates and of the histogram arrays.
constexpr uint8_t kHistRefs[7] = {0, 4, 10, 15, 21, 25, 26};
constexpr uint16_t kG1Peak = 168, kG2Peak = 103;

// Bins are 10 wide from -130, with bin 0 for lower values and bin 34 for 200 and up. Cb -78 gives
// 52 / 10 + 1 = 6. The lower test comes first so that the division, which truncates towards zero,
// gets no negative number.
constexpr uint32_t cb_bin(int32_t cb) { return cb < -130 ? 0 : cb >= 200 ? 34 : uint32_t((cb + 130) / 10 + 1); }
// The same scheme from -100 with 31 as the top bin: Cr 23 gives 123 / 10 + 1 = 13. The Cb bin
// picks the row and the Cr bin the column of the flattened histogram.
constexpr uint32_t cr_bin(int32_t cr) { return cr < -100 ? 0 : cr >= 200 ? 31 : uint32_t((cr + 100) / 10 + 1); }

// Template rows follow the order of kHistRefs. Both arrays are value-initialised because the
// constructor has to be usable in a constant expression.
struct Templates {
    uint16_t g1[7][AWB_HIST_BINS];
    uint16_t g2[7][AWB_HIST_BINS];
    constexpr Templates() : g1(), g2() {
        constexpr uint32_t k[5][5] = {
            {1, 3, 6, 3, 1}, {3, 15, 25, 15, 3}, {6, 25, 41, 25, 6}, {3, 15, 25, 15, 3}, {1, 3, 6, 3, 1}};
        for (uint32_t h = 0; h < 7; ++h) {
            const FallbackIlluminant& il = kIlluminants[kHistRefs[h]];
            uint64_t a[AWB_HIST_BINS] = {}, once[AWB_HIST_BINS] = {}, twice[AWB_HIST_BINS] = {};
            // Points that share a bin add up. For 2500 K, Cb -78, -76 and -75 all fall in row 6
            // and -69 in row 7, with every Cr in column 13, so the two bins start as 3 and 1.
            for (uint32_t j = 0; j < 4; ++j) a[cb_bin(il.cb[j]) * AWB_HIST_COLS + cr_bin(il.cr[j])] += 1;
            // The first pass smooths the raw counts into once, the second smooths once into twice.
            // Separate buffers are needed because each sum reads neighbours that an in-place pass
            // would already have changed.
            for (int pass = 0; pass < 2; ++pass) {
                const uint64_t* src = pass == 0 ? a : once;
                uint64_t* dst = pass == 0 ? once : twice;
                for (int32_t r = 0; r < int32_t(AWB_HIST_ROWS); ++r)
                    for (int32_t c = 0; c < int32_t(AWB_HIST_COLS); ++c) {
                        uint64_t s = 0;
                        for (int32_t i = -2; i <= 2; ++i)
                            for (int32_t j = -2; j <= 2; ++j) {
                                int32_t rr = r + i, cc = c + j;
                                // Kernel cells outside the grid are left out and the rest is not
                                // reweighted, so counts near an edge lose some weight.
                                if (rr < 0 || cc < 0 || rr >= int32_t(AWB_HIST_ROWS) || cc >= int32_t(AWB_HIST_COLS))
                                    continue;
                                s += k[i + 2][j + 2] * src[rr * AWB_HIST_COLS + cc];
                            }
                        dst[r * AWB_HIST_COLS + c] = s;
                    }
            }
            // The maxima start at 1 so that the divisions below can never be by zero.
            uint64_t m1 = 1, m2 = 1;
            for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) {
                if (twice[i] > m1) m1 = twice[i];
                if (once[i] > m2) m2 = once[i];
            }
            for (uint32_t i = 0; i < AWB_HIST_BINS; ++i) {
                // Adding half the divisor rounds to nearest. For 2500 K the largest bin of once is
                // 3 * 41 + 25 = 148 and its neighbour in row 7 is 3 * 25 + 41 = 116, which becomes
                // 116 * 103 / 148 = 80.7, stored as 81.
                g1[h][i] = uint16_t((twice[i] * kG1Peak * 2 + m1) / (2 * m1));
                g2[h][i] = uint16_t((once[i] * kG2Peak * 2 + m2) / (2 * m2));
            }
        }
    }
};
// Being constexpr, the object forces the whole constructor to run at compile time, so no start-up
// code computes the templates.
constexpr Templates kTemplates;

// Fills one parameter set from kIlluminants. The record is cleared first, so entries past the 27
// illuminants and 7 histograms read as zero.
void fill_set(AwbParamSet& s) {
    memset(&s, 0, sizeof s);
    s.nRef = 27;
    s.nHist = 7;
    s.nPoints = 4;
    s.radius = 50;
    for (uint32_t i = 0; i < 27; ++i) {
        const FallbackIlluminant& il = kIlluminants[i];
        s.tRef[i] = il.t;
        for (uint32_t j = 0; j < 4; ++j) {
            uint32_t q = AWB_POINTS * i + j;
            s.cb[q] = il.cb[j], s.cr[q] = il.cr[j], s.r[q] = il.r[j], s.g[q] = il.g[j], s.b[q] = il.b[j];
        }
    }
    // The histogram arrays repeat the points of the referenced illuminant under the histogram's
    // own index: h = 6 holds the values of row 26.
    for (uint32_t h = 0; h < 7; ++h) {
        const FallbackIlluminant& il = kIlluminants[kHistRefs[h]];
        s.histRef[h] = kHistRefs[h];
        s.tHist[h] = il.t;
        for (uint32_t j = 0; j < 4; ++j) {
            uint32_t q = AWB_POINTS * h + j;
            s.hcb[q] = il.cb[j], s.hcr[q] = il.cr[j], s.hr[q] = il.r[j], s.hg[q] = il.g[j], s.hb[q] = il.b[j];
        }
    }
}

// Checks one set's counts against its own Nref, Nhist and M.
bool set_counts_agree(uint8_t nRef, uint8_t nHist, uint8_t M, const AwbDccArrays& a) {
    // The limits are tested before the counts, because an oversized set could agree with itself
    // and still overrun the fixed arrays in copy_set. A set with zero illuminants and empty arrays
    // passes.
    if (nRef > AWB_MAX_ILLUMINANTS || nHist > AWB_MAX_ILLUMINANTS || M > AWB_POINTS) return false;
    // The grey-point and response arrays hold four values (a row) per
    // illuminant, of which the first M are used.
    return a.tRef.count == nRef && a.cb.count == AWB_POINTS * nRef && a.cr.count == AWB_POINTS * nRef &&
           a.r.count == AWB_POINTS * nRef && a.g.count == AWB_POINTS * nRef && a.b.count == AWB_POINTS * nRef &&
           a.histRef.count == nHist && a.tHist.count == nHist && a.hcb.count == AWB_POINTS * nHist &&
           a.hcr.count == AWB_POINTS * nHist && a.hr.count == AWB_POINTS * nHist && a.hg.count == AWB_POINTS * nHist &&
           a.hb.count == AWB_POINTS * nHist;
}

// Copies a set that set_counts_agree has accepted; there are no bounds checks here. Entries beyond
// the given counts, and points from M upwards, keep what the record held before.
void copy_set(AwbParamSet& s, uint8_t nRef, uint8_t nHist, uint8_t M, uint16_t radius, const AwbDccArrays& a) {
    s.nRef = nRef, s.nHist = nHist, s.nPoints = M, s.radius = radius;
    for (uint32_t i = 0; i < nRef; ++i) {
        s.tRef[i] = a.tRef.values[i];
        for (uint32_t j = 0; j < M; ++j) {
            // Source and destination both step by AWB_POINTS even when M is smaller, so with M = 3
            // the fourth value of each row is skipped, not closed up.
            uint32_t q = AWB_POINTS * i + j;
            s.cb[q] = a.cb.values[q], s.cr[q] = a.cr.values[q];
            s.r[q] = a.r.values[q], s.g[q] = a.g.values[q], s.b[q] = a.b.values[q];
        }
    }
    for (uint32_t h = 0; h < nHist; ++h) {
        s.histRef[h] = a.histRef.values[h];
        s.tHist[h] = a.tHist.values[h];
        for (uint32_t j = 0; j < M; ++j) {
            uint32_t q = AWB_POINTS * h + j;
            s.hcb[q] = a.hcb.values[q], s.hcr[q] = a.hcr.values[q];
            s.hr[q] = a.hr.values[q], s.hg[q] = a.hg.values[q], s.hb[q] = a.hb.values[q];
        }
    }
}

}  // namespace

extern "C" {

// Overwrites the complete record, so nothing of an earlier tuning survives. load_tuning falls back
// on this when the database gives no usable data.
void awb_dcc_fallback(AwbTuning* t) {
    if (!t) return;
    memset(t, 0, sizeof *t);
    // Accumulators 0 to 3 of every sensor of ours are R, Gr, Gb and B; the
    // tuning names B, R, G and G.
    t->positions[0] = 3, t->positions[1] = 0, t->positions[2] = 1, t->positions[3] = 2;
    fill_set(t->main);
    // Only the seven histogram rows are copied; any further rows stay zero from the memset.
    memcpy(t->templates, kTemplates.g1, sizeof kTemplates.g1);
    memcpy(t->faceTemplates, kTemplates.g2, sizeof kTemplates.g2);
    AwbGlobals& g = t->globals;
    g.yMin = 5;
    g.word2 = 200;
    g.correctionLimit = 3500;
    g.correctionEnable = 0;
    g.correctionR = 100;
    g.correctionB = 90;
    g.lLow = 92;
    g.lHigh = 185;
    g.lDark = 0;
    // The two lists run in parallel: entry k of illums is the row of kIlluminants whose
    // temperature is bands[k], for example 4500 K and row 26. Change them together.
    const uint16_t bands[4] = {7500, 4500, 4000, 2500};
    const uint8_t illums[4] = {25, 26, 10, 0};
    memcpy(g.bandTemperature, bands, sizeof bands);
    memcpy(g.bandIlluminant, illums, sizeof illums);
    g.greyPoint = 1;
    // The capture sets are plain copies of the main set, so this has to follow fill_set.
    for (AwbParamSet& s : t->capture) s = t->main;
    memcpy(t->manual, kManual, sizeof kManual);
}

// Parser callback that load_tuning hands to the database server. Only the general block is
// decoded, into the AwbDccParams behind w0. Returns 0 on success, -2 when the decoder returns that
// code, and -1 for any other failure.
int32_t awb_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                      void* w2, uint32_t checksum) {
    (void)useCase, (void)block, (void)w1, (void)w2;
    // The layout describes one exact data format, so data with another checksum are refused before
    // a byte is decoded.
    if (checksum != DCC_CHECKSUM_AWB) return -1;
    // Without a destination there is nothing to decode, and that counts as success even if general
    // is null too.
    if (!w0) return 0;
    if (!general) return -1;
    int32_t r = dcc_parse_layout(&DCC_LAYOUT_AWB, checksum, general, w0);
    if (r == -2) return -2;
    return r == 0 ? 0 : -1;
}

// Releases what the decoder attached to the record, not the record itself, which its owner frees
// afterwards.
void awb_dcc_params_free(AwbDccParams* p) {
    if (p) dcc_decode_free(&DCC_LAYOUT_AWB, p);
}

// Returns 0 when all was taken, 2 when only the manual table was replaced by defaults, 1 for a
// null argument and -1 for counts that disagree. Every check that gives -1 comes before the first
// write, so a refused record leaves the tuning untouched.
int32_t awb_dcc_to_tuning_data_parcer(AwbTuning* t, const AwbDccParams* p) {
    if (!t || !p) return 1;
    if (!set_counts_agree(p->nRef, p->nHist, p->nPoints, p->a)) return -1;
    uint32_t templateCount = uint32_t(p->nHist) * AWB_HIST_BINS;
    // Both template arrays must hold one full histogram per histogram illuminant, because the
    // copies below read them by row without further tests.
    if (p->templates.count != templateCount || p->faceTemplates.count != p->templates.count) return -1;
    for (const AwbDccSet& s : p->capture)
        if (!set_counts_agree(s.nRef, s.nHist, s.nPoints, s.a)) return -1;
    // The positions index the eight accumulators of a paxel in the statistics conversion, so 7 is
    // the highest usable value.
    for (uint16_t pos : p->positions)
        if (pos > 7) return -1;
    memcpy(t->positions, p->positions, sizeof t->positions);
    copy_set(t->main, p->nRef, p->nHist, p->nPoints, p->radius, p->a);
    for (uint32_t h = 0; h < p->nHist; ++h) {
        memcpy(t->templates[h], p->templates.values + h * AWB_HIST_BINS, AWB_HIST_BINS * sizeof(uint16_t));
        memcpy(t->faceTemplates[h], p->faceTemplates.values + h * AWB_HIST_BINS, AWB_HIST_BINS * sizeof(uint16_t));
    }
    AwbGlobals& g = t->globals;
    g.yMin = p->yMin;
    g.word2 = p->word2;
    g.correctionLimit = p->correctionLimit;
    g.correctionEnable = p->correctionEnable;
    g.correctionR = p->correctionR;
    g.correctionB = p->correctionB;
    g.lLow = p->lLow;
    g.lHigh = p->lHigh;
    g.lDark = p->lDark;
    memcpy(g.bandTemperature, p->bandTemperature, sizeof g.bandTemperature);
    memcpy(g.bandIlluminant, p->bandIlluminant, sizeof g.bandIlluminant);
    g.greyPoint = p->greyPoint;
    for (uint32_t k = 0; k < 4; ++k) {
        const AwbDccSet& s = p->capture[k];
        copy_set(t->capture[k], s.nRef, s.nHist, s.nPoints, s.radius, s.a);
    }
    if (p->manual.count == AWB_MANUAL_ENTRIES) {
        memcpy(t->manual, p->manual.values, sizeof t->manual);
    } else {
        // A manual table of the wrong length is not used in part: every gain becomes 256, so all
        // manual modes give equal channel gains.
        for (auto& e : t->manual)
            for (uint16_t& v : e) v = 256;
        return 2;  // accepted; the caller reports the manual modes
    }
    return 0;
}

}  // extern "C"
