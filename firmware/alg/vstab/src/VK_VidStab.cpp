// The one-camera stabiliser: geometry, memory and per-frame motion estimation
// (see VK_VidStab.h).
#define VKMM_OSAL_TRACE_FILE "src/VK_VidStab"
#include "VK_VidStab.h"

#include <string.h>

#include "vkmm_osal_trace.h"

namespace {

// Each frame's row and column sums become one motion vector per block, then one global motion and
// a crop offset. VidStab_Init must come first, since it derives the geometry that
// VidStab_CheckMemory uses to size and carve the working arrays. After that VidStab_Process runs
// per frame: VidStab_MatchProjections writes block motions and sharpness,
// VidStab_EstimateGlobalMotion clusters them, and VidStab_Decide runs on the outcome. Matching and
// clustering reuse the same scratch memory, so only the persistent arrays carry data from one to
// the other and from frame to frame.
constexpr int NB = VIDSTAB_NB;
constexpr int kGroup = 0x100;

// Keeps the low 16 bits, so an out-of-range value wraps instead of saturating: 40000 becomes
// -25536.
int16_t i16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

struct Geometry {
    int16_t decH, decV, rows, cols, rowsPerBand, colsPerBand, shift;
};

// Sampling geometry of a frame: decimations, vector lengths, band sizes and
// shift (the initialisation's steps 2 to 7).
Geometry geometry(int32_t height, int32_t width, int32_t scaleV, int32_t scaleH) {
    const int32_t M = VIDSTAB_MAX_SUMS / 3;
    const int32_t h = height - 16;
    int32_t decH = (width + M - 1) / M, decV = (h + M - 1) / M;
    // Dropping one decimation step is accepted when it leaves under 10 percent of the frame
    // uncovered. A width of 1400 starts at 3, but (1400 - 1280) * 100 / 1400 = 8, so it becomes 2
    // and the 700 entries are later capped at 640.
    if (decH > 1 && width != 0 && (width - M * (decH - 1)) * 100 / width < 10) --decH;
    if (decV > 1 && h != 0 && (h - M * (decV - 1)) * 100 / h < 10) --decV;
    // Scale times decimation must match in both directions, so that one entry spans the same
    // distance vertically and horizontally. At 1920 x 1080 with equal scales the decimations start
    // as 3 and 2, and the vertical one is raised to 3.
    const int32_t A = scaleH * decH, B = scaleV * decV;
    if (B < A && scaleV != 0) {
        const int32_t k = (A - B) / scaleV;
        // When whole steps cannot reach equality, cross-multiplying does: scaleH 3 and scaleV 2
        // with decimations of 1 give decV 3 and decH 2, and both products are 6.
        if (scaleV * (decV + k) == A) decV += k;
        else decV = decV * A, decH = decH * B;
    } else if (A < B && scaleH != 0) {
        const int32_t k = (B - A) / scaleH;
        if (scaleH * (decH + k) == B) decH += k;
        else decV = decV * A, decH = decH * B;
    }
    Geometry g{};
    g.decH = i16(decH), g.decV = i16(decV);
    int32_t cols = decH > 0 ? width / decH : 0, rows = decV > 0 ? h / decV : 0;
    if (cols > M) cols = M;
    if (rows > M) rows = M;
    if (cols < 0) cols = 0;
    if (rows < 0) rows = 0;
    // Each third is made even and the length a multiple of 3, so the three bands are equal: 640
    // entries give 213, then 212, then 636.
    cols = ((cols / 3) & ~1) * 3;
    rows = ((rows / 3) & ~1) * 3;
    g.cols = i16(cols), g.rows = i16(rows);
    g.rowsPerBand = i16(rows / 3), g.colsPerBand = i16(cols / 3);
    const int32_t band = g.rowsPerBand > g.colsPerBand ? g.rowsPerBand : g.colsPerBand;
    // Finds the smallest shift that lets a band of entries up to 255 sum within 16 bits. A band
    // has at most 212 entries here, and 255 * 212 = 54060 already fits with a shift of 0.
    int16_t s = 0;
    while (s < 8 && (255 >> s) * band > 65535) ++s;
    g.shift = s;
    return g;
}

// A row sum adds one third of the width on one line, and a column sum adds one third of the height
// at one pixel position. For 1080p with equal scales that is three row vectors of 354 entries over
// 212 pixels, and three column vectors of 636 entries over 118 lines.
VS_SUMS_CONFIG sums_config(const Geometry& g) {
    VS_SUMS_CONFIG c{};
    const uint32_t row[8] = {3, 0, uint32_t(g.rows), uint32_t(g.decV), 0, uint32_t(g.colsPerBand), uint32_t(g.decH),
                             uint32_t(g.shift)};
    const uint32_t col[8] = {3, 0, uint32_t(g.rowsPerBand), uint32_t(g.decV), 0, uint32_t(g.cols), uint32_t(g.decH),
                             uint32_t(g.shift)};
    memcpy(c.aRow, row, sizeof row);
    memcpy(c.aCol, col, sizeof col);
    return c;
}

uintptr_t align4(uintptr_t a) { return (a + 3u) & ~uintptr_t(3); }

}  // namespace

extern "C" {

VS_SUMS_CONFIG VidStab_SumsConfigFor(int16_t height, int16_t width, int16_t scaleV, int16_t scaleH) {
    return sums_config(geometry(height, width, scaleV, scaleH));
}

// Reads tParams and fills the state in dependency order. An early return leaves the geometry and
// tSumsConfig written but the ranges, limits and start position untouched, so a caller must check
// the status before going on.
int16_t VidStab_Init(VIDSTAB_STATE* s) {
    const VIDSTAB_OPEN_PARAMS& p = s->tParams;
    s->sStatus = VIDSTAB_OK;
    VKMM_OSAL_TRACE_ERR(kGroup, "VS struct size is %d", VIDSTAB_CORE_SIZE);
    s->sRowVectors = s->sColVectors = s->sBlockRows = s->sBlockCols = 3;
    s->sHeight = p.sHeight, s->sWidth = p.sWidth, s->sScaleV = p.sScaleV, s->sScaleH = p.sScaleH;
    s->sOutHeight = p.sOutHeight, s->sOutWidth = p.sOutWidth;
    const Geometry g = geometry(p.sHeight, p.sWidth, p.sScaleV, p.sScaleH);
    s->sDecH = g.decH, s->sDecV = g.decV, s->sCols = g.cols, s->sRows = g.rows;
    s->sRowsPerBand = g.rowsPerBand, s->sColsPerBand = g.colsPerBand, s->sShift = g.shift;
    s->tSumsConfig = sums_config(g);
    if (p.sHeight < 120 || p.sWidth < 160) {
        s->sStatus = VIDSTAB_FRAME_TOO_SMALL;
        VKMM_OSAL_TRACE_ERR(kGroup, "\nError %d: Frame size is too small!\n", s->sStatus);
        return s->sStatus;
    }
    s->sPrecision = 2, s->sHalfPel = 0;
    s->sBoundPels = p.sBoundPels;
    // The margin must be at least one decimated entry. This check also rejects a decimation of
    // zero, which is why the range divisions further down need no guard of their own.
    s->sBoundH = i16(s->sDecH > 0 ? s->sBoundPels / s->sDecH : 0);
    if (s->sBoundH < 1) {
        s->sStatus = VIDSTAB_BAD_BOUNDARY;
        VKMM_OSAL_TRACE_ERR(kGroup, "\nError %d: bounPels should be positive!\n", s->sStatus);
        return s->sStatus;
    }
    s->sBoundLines = p.sBoundLines;
    s->sBoundV = i16(s->sDecV > 0 ? s->sBoundLines / s->sDecV : 0);
    if (s->sBoundV < 1) {
        s->sStatus = VIDSTAB_BAD_BOUNDARY;
        VKMM_OSAL_TRACE_TRC(kGroup, "\nError %d: bounLines should be positive!\n", s->sStatus);
        return s->sStatus;
    }
    // A negative search range selects one sixteenth of the vector length: 354 rows give 22 and 636
    // columns give 39.
    s->sRangeV = i16(p.sSearchV < 0 ? s->sRows / 16 : p.sSearchV / s->sDecV);
    s->sRangeH = i16(p.sSearchH < 0 ? s->sCols / 16 : p.sSearchH / s->sDecH);
    s->sLimitV = i16(s->sRangeV - 2), s->sLimitH = i16(s->sRangeH - 2);
    // Multiplying by 128 stores half the limit in Q8. A vertical limit of 20 entries gives 2560,
    // which is 10 entries in Q8.
    s->sLimitV8 = i16(s->sLimitV * 128), s->sLimitH8 = i16(s->sLimitH * 128);
    s->sAvgMotionV = s->sLimitV8, s->sAvgMotionH = s->sLimitH8, s->sAvgMotionMax = 0;
    s->sClusterWeightGain = i16(s->sLimitH8 / 3), s->sClusterCountGain = i16(s->sLimitH8 / 6);
    // Reserving the search range at both ends of a vector keeps every shifted segment inside it.
    // For 354 rows and a range of 22, each of the three segments has (354 - 44) / 3 = 103 entries.
    s->sSegV = i16((s->sRows - 2 * s->sRangeV) / s->sBlockRows);
    s->sSegH = i16((s->sCols - 2 * s->sRangeH) / s->sBlockCols);
    // The sharpness thresholds scale with the number of samples compared, so they follow the frame
    // size.
    const int32_t T = s->sColsPerBand * s->sSegV + s->sRowsPerBand * s->sSegH;
    s->lSharpLow = T / 20, s->lSharpHigh = 3 * T / 2;
    s->sInnerCols = i16(s->sCols - 2 * s->sBoundH), s->sInnerRows = i16(s->sRows - 2 * s->sBoundV);
    s->sCropX = i16(4 * s->sBoundH), s->sCropY = i16(4 * s->sBoundV);
    // The same position as sCropX in finer units: a shift of 17 is 4 quarter pels times 2^15. A
    // margin of 40 entries gives sCropX 160 and lPosH 160 * 32768.
    s->lPosH = int32_t(uint32_t(s->sBoundH) << 17), s->lPosV = int32_t(uint32_t(s->sBoundV) << 17);
    s->usDampBorderV = p.usDampBorderV, s->usDampCentreV = p.usDampCentreV;
    s->usDampBorderH = p.usDampBorderH, s->usDampCentreH = p.usDampCentreH;
    s->sFirstFrame = 1, s->sRestart = 0;
    s->lBlurLimit = p.lBlurLimit, s->lMaxAnalogGain = p.lMaxAnalogGain;
    s->lMaxDigitalGain = p.lMaxDigitalGain, s->lMinExposure = p.lMinExposure;
    // Checked last, so with bad exposure limits the rest of the state is already set up although
    // the status is not VIDSTAB_OK.
    if (s->lBlurLimit < 1 || s->lMaxAnalogGain < 1 || s->lMaxDigitalGain < 1 || s->lMinExposure < 0)
        s->sStatus = VIDSTAB_BAD_LIMITS;
    return s->sStatus;
}

// Needs the vector lengths from VidStab_Init. The pointers are set before each size is checked, so
// after a failure they may reach past the memory and must not be used. If several memories are too
// small, the last one checked decides the status; if none is, the earlier status stays.
int16_t VidStab_CheckMemory(VIDSTAB_STATE* s) {
    // Persistent: three i32 arrays, then ten i16 arrays.
    {
        const uintptr_t base = uintptr_t(s->pPersistent), a = align4(base);
        // Three arrays of 9 four-byte words and ten of 9 two-byte words make 288 bytes, which is
        // 32 * 9, plus up to 3 bytes for alignment.
        s->lPersistentNeed = int32_t(a - base) + 32 * NB;
        auto* w = reinterpret_cast<int32_t*>(a);
        s->plSharpV = w, s->plSharpH = w + NB, s->plSharpMin = w + 2 * NB;
        int16_t* h = reinterpret_cast<int16_t*>(w + 3 * NB);
        int16_t** arrays[10] = {&s->psVecH8, &s->psVecV8, &s->psSmoothH8, &s->psSmoothV8, &s->psMember,
                                &s->psWeight, &s->psValidV, &s->psValidH, &s->psMotionV, &s->psMotionH};
        for (int k = 0; k < 10; ++k) *arrays[k] = h + k * NB;
        if (s->ulPersistentSize < uint32_t(s->lPersistentNeed)) {
            s->sStatus = VIDSTAB_NO_PERSISTENT;
            VKMM_OSAL_TRACE_TRC(kGroup, "\nError %d: Not enough persistent memory!\n", s->sStatus);
        }
    }
    // Scratch: the matching layout and the clustering layout share one base.
    {
        const uintptr_t base = uintptr_t(s->pScratch), a = align4(base);
        const int32_t rowSums = s->sRows * s->sRowVectors, colSums = s->sCols * s->sColVectors;
        const int32_t S = rowSums > colSums ? rowSums : colSums;
        // The copied sums lie over the cluster arrays below, so matching must have finished before
        // clustering writes here.
        s->psSumsCur = reinterpret_cast<uint16_t*>(a);
        s->psSumsRef = s->psSumsCur + S;
        const int32_t matching = 4 * S;
        auto* w = reinterpret_cast<int32_t*>(a);
        s->plCentreV = w + NB, s->plCentreH = w + 2 * NB;
        int16_t* h = reinterpret_cast<int16_t*>(w + 3 * NB);
        s->psScore = h, s->psLabelBoth = h + NB, s->psLabelV = h + 2 * NB, s->psLabelH = h + 3 * NB;
        s->psCount = h + 4 * NB, s->psWeightSum = h + 7 * NB;
        s->psMatrix = h + 9 * NB;
        // Counts 12 * 9 bytes of words, 18 * 9 bytes of short arrays and the 9 x 9 matrix, 432
        // bytes in all. Matching normally decides the need: 636 columns take 4 * 1908 = 7632
        // bytes.
        const int32_t clustering = 30 * NB + 2 * NB * NB;
        s->lScratchNeed = int32_t(a - base) + (matching > clustering ? matching : clustering);
        if (s->ulScratchSize < uint32_t(s->lScratchNeed)) {
            s->sStatus = VIDSTAB_NO_SCRATCH;
            VKMM_OSAL_TRACE_TRC(kGroup, "\nError %d: Not enough scratch memory!\n", s->sStatus);
        }
    }
    {
        const uintptr_t base = uintptr_t(s->pExternal);
        s->lExternalNeed = int32_t(align4(base) - base);
        if (s->ulExternalSize < uint32_t(s->lExternalNeed)) {
            s->sStatus = VIDSTAB_NO_EXTERNAL;
            VKMM_OSAL_TRACE_TRC(kGroup, "\nError %d: Not enough external memory!\n", s->sStatus);
        }
    }
    return s->sStatus;
}

// Finds each block's displacement as the shift with the lowest sum of absolute differences (SAD)
// between current and reference sums, first vertically from the row sums, then horizontally from
// the column sums. Results go to persistent arrays because the scratch copies are overwritten by
// clustering.
void VidStab_MatchProjections(VIDSTAB_STATE* s) {
    for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        const int32_t vectors = vertical ? s->sRowVectors : s->sColVectors;
        const int32_t entries = vertical ? s->sRows : s->sCols;
        memcpy(s->psSumsCur, vertical ? s->psRowCur : s->psColCur, size_t(2 * vectors * entries));
        memcpy(s->psSumsRef, vertical ? s->psRowRef : s->psColRef, size_t(2 * vectors * entries));
        const int32_t R = vertical ? s->sRangeV : s->sRangeH;
        const int32_t L = vertical ? s->sSegV : s->sSegH;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // i is the block's grid row and j its grid column in both directions. For vertical
                // motion j picks the vector and i the segment along it; for horizontal motion the
                // roles swap. Index 3 * i + j therefore names the same block in both result
                // arrays.
                const int32_t b = vertical ? s->sRangeV + i * s->sSegV + j * s->sRows
                                           : s->sRangeH + i * s->sCols + j * s->sSegH;
                // The best shift and the SADs of its two neighbours (the task's
                // stack is small: no table of every shift).
                uint32_t bestSad = 1u << 30, prevSad = 0, sadBefore = 0, sadAfter = 0;
                int32_t best = 0;
                for (int32_t d = -R; d <= R; ++d) {
                    uint32_t sum = 0;
                    const uint16_t* cur = s->psSumsCur + b;
                    const uint16_t* ref = s->psSumsRef + b + d;
                    for (int32_t k = 0; k < L; ++k) sum += uint32_t(iabs(int32_t(cur[k]) - int32_t(ref[k])));
                    // Tested before the best shift is updated, so it catches the SAD just after
                    // the current best. If this shift becomes the new best, the next one
                    // overwrites the value.
                    if (d == best + 1) sadAfter = sum;
                    // On a tie the earlier shift stays, except that zero shift wins, so a
                    // featureless block reports no motion.
                    if (sum < bestSad || (sum == bestSad && d == 0)) bestSad = sum, best = d, sadBefore = prevSad;
                    prevSad = sum;
                }
                // Sharpness is how far the SAD rises on either side of the minimum: SADs of 50, 20
                // and 35 give 30 + 15 = 45. A minimum at the end of the range has only one
                // neighbour to count.
                int32_t sharp = 0;
                if (best > -R) sharp += int32_t(sadBefore - bestSad);
                if (best < R) sharp += int32_t(sadAfter - bestSad);
                // Undoes the shift applied to the sums, so the thresholds from VidStab_Init hold
                // for any shift.
                sharp = int32_t(uint32_t(sharp) << s->sShift);
                const int idx = 3 * i + j;
                if (vertical) s->psMotionV[idx] = i16(best), s->plSharpV[idx] = sharp;
                else s->psMotionH[idx] = i16(best), s->plSharpH[idx] = sharp;
            }
    }
}

namespace {

int16_t* labels_of(VIDSTAB_STATE* s, int pass) {
    return pass == 0 ? s->psLabelBoth : pass == 1 ? s->psLabelV : s->psLabelH;
}

// Q8 distance between two blocks' vectors. The joint pass takes the larger component, so both
// directions must agree before blocks can merge.
int32_t distance(const VIDSTAB_STATE* s, int a, int b, int pass) {
    const int32_t dv = iabs(s->psVecV8[a] - s->psVecV8[b]), dh = iabs(s->psVecH8[a] - s->psVecH8[b]);
    return pass == 1 ? dv : pass == 2 ? dh : (dv > dh ? dv : dh);
}

}  // namespace

// Groups blocks with identical vectors and replaces each label by its group index. Both components
// are compared in every pass, even the one-direction passes; VidStab_MergeClusters then joins
// groups by the pass's own distance.
void VidStab_ListVectors(VIDSTAB_STATE* s, int16_t* count, int pass) {
    int16_t* lab = labels_of(s, pass);
    int16_t n = 0;
    for (int b = 0; b < NB; ++b) {
        // A label of -2 excludes a block from this pass; it matches no cluster index, so merging
        // ignores it as well.
        if (lab[b] == -2) continue;
        int k = 0;
        while (k < n && !(s->plCentreV[k] == s->psMotionV[b] && s->plCentreH[k] == s->psMotionH[b])) ++k;
        if (k == n) {
            s->plCentreV[n] = s->psMotionV[b], s->plCentreH[n] = s->psMotionH[b], s->psCount[n] = 0;
            ++n;
        }
        lab[b] = int16_t(k);
        ++s->psCount[k];
    }
    // Largest count first; equal counts keep their order.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (s->psCount[j] > s->psCount[i]) {
                int16_t t = s->psCount[i];
                s->psCount[i] = s->psCount[j], s->psCount[j] = t;
                int32_t c = s->plCentreV[i];
                s->plCentreV[i] = s->plCentreV[j], s->plCentreV[j] = c;
                c = s->plCentreH[i];
                s->plCentreH[i] = s->plCentreH[j], s->plCentreH[j] = c;
                // Labels are indices into the sorted arrays and must follow each swap. The else
                // keeps a label just changed to j from being changed straight back.
                for (int b = 0; b < NB; ++b)
                    if (lab[b] == i) lab[b] = int16_t(j);
                    else if (lab[b] == j) lab[b] = int16_t(i);
            }
    *count = n;
}

// Builds one matrix row per cluster, starting from the labels and pulling in nearby vectors from
// the other clusters. Rows are independent, so one block can be claimed by several clusters and
// the counts can add up to more than 9.
void VidStab_MergeClusters(VIDSTAB_STATE* s, int16_t* count, int16_t threshold, int pass) {
    const int16_t* lab = labels_of(s, pass);
    const int n = *count;
    for (int c = 0; c < n; ++c) {
        int16_t* row = s->psMatrix + c * NB;
        memcpy(row, lab, sizeof(int16_t) * NB);
        for (int k = 0; k < n; ++k) {
            if (k == c) continue;
            for (int j = 0; j < NB; ++j) {
                if (row[j] != k) continue;
                bool near = true;
                // A vector must be near every member gathered so far, not just one, which stops
                // chains. With motions 3, 4 and 5, a cluster holding 3 and 4 refuses 5, because 5
                // is 512 away from 3 in Q8.
                for (int i = 0; i < NB && near; ++i)
                    if (row[i] == c && distance(s, i, j, pass) >= threshold) near = false;
                if (near) row[j] = int16_t(c);
            }
        }
        int16_t members = 0;
        for (int j = 0; j < NB; ++j) members = int16_t(members + (row[j] == c));
        s->psCount[c] = members;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (s->psCount[j] > s->psCount[i]) {
                int16_t t = s->psCount[i];
                s->psCount[i] = s->psCount[j], s->psCount[j] = t;
                int16_t tmp[NB];
                memcpy(tmp, s->psMatrix + i * NB, sizeof tmp);
                memcpy(s->psMatrix + i * NB, s->psMatrix + j * NB, sizeof tmp);
                memcpy(s->psMatrix + j * NB, tmp, sizeof tmp);
                // Membership means that row c holds the value c, so swapping two rows also
                // requires renaming both indices throughout the matrix.
                for (int e = 0; e < n * NB; ++e)
                    if (s->psMatrix[e] == i) s->psMatrix[e] = int16_t(j);
                    else if (s->psMatrix[e] == j) s->psMatrix[e] = int16_t(i);
            }
    int16_t live = 0;
    for (int c = 0; c < n; ++c) live = int16_t(live + (s->psCount[c] != 0));
    *count = live;
}

// Replaces the whole-entry centres from VidStab_ListVectors with Q8 means of the smoothed vectors,
// so scoring favours motion that has lasted over several frames.
void VidStab_ClusterCentres(VIDSTAB_STATE* s, int16_t count, int) {
    for (int c = 0; c < count; ++c) {
        const int16_t* row = s->psMatrix + c * NB;
        int32_t sv = 0, sh = 0, m = 0;
        for (int j = 0; j < NB; ++j)
            if (row[j] == c) sv += s->psSmoothV8[j], sh += s->psSmoothH8[j], ++m;
        s->plCentreV[c] = m ? sv / m : 0;
        s->plCentreH[c] = m ? sh / m : 0;
    }
}

// Takes the largest magnitude of each component separately, with its sign, so the two values can
// come from different clusters. No clusters gives zero for both.
void VidStab_LargestCentre(VIDSTAB_STATE* s, int16_t count) {
    int32_t v = 0, h = 0;
    for (int c = 0; c < count; ++c) {
        if (iabs(s->plCentreV[c]) > iabs(v)) v = s->plCentreV[c];
        if (iabs(s->plCentreH[c]) > iabs(h)) h = s->plCentreH[c];
    }
    s->sLargestV8 = i16(v), s->sLargestH8 = i16(h);
}

// Chooses a dominant cluster and averages its blocks into sMotionV and sMotionH. It depends on the
// block motions and sharpness of VidStab_MatchProjections and on the smoothed vectors and block
// weights kept from the previous frame.
void VidStab_EstimateGlobalMotion(VIDSTAB_STATE* s) {
    const int32_t mV = s->sLimitV8 + s->sAvgMotionV < 3 * s->sLimitV8 ? s->sLimitV8 + s->sAvgMotionV : 3 * s->sLimitV8;
    const int32_t mH = s->sLimitH8 + s->sAvgMotionH < 3 * s->sLimitH8 ? s->sLimitH8 + s->sAvgMotionH : 3 * s->sLimitH8;
    uint16_t wV = s->usWeightV, wH = s->usWeightH;
    // The smoothed vectors and block weights have no valid history after a first frame, so they
    // get defined values before use.
    if (s->sRestart != 0) {
        for (int b = 0; b < NB; ++b)
            s->psVecH8[b] = s->psVecV8[b] = s->psSmoothH8[b] = s->psSmoothV8[b] = 0, s->psWeight[b] = 1;
        wV = wH = 16384;
    }
    // Weights recover by 500 a frame up to 16384, which is 1.0 in Q14; from zero that takes 33
    // steps.
    wV = uint16_t(wV + 500), wH = uint16_t(wH + 500);
    if (wV > 16384) wV = 16384;
    if (wH > 16384) wH = 16384;
    s->usWeightV = wV, s->usWeightH = wH;

    for (int b = 0; b < NB; ++b) {
        s->psVecV8[b] = i16(s->psMotionV[b] * 256), s->psVecH8[b] = i16(s->psMotionH[b] * 256);
        // Keeps 204/256 of the history and adds about a fifth of the new motion in Q8. From zero,
        // a steady motion of 10 gives 510 and then 406 + 510 = 916.
        s->psSmoothV8[b] = i16(((s->psSmoothV8[b] * 204) >> 8) + ((s->psMotionV[b] * 13056) >> 8));
        s->psSmoothH8[b] = i16(((s->psSmoothH8[b] * 204) >> 8) + ((s->psMotionH[b] * 13056) >> 8));
        int32_t* sharps[2] = {&s->plSharpV[b], &s->plSharpH[b]};
        for (int32_t* p : sharps) {
            // Zero after this subtraction marks a block too flat to trust, and the upper bound
            // caps strong texture.
            int32_t v = *p - s->lSharpLow;
            if (v < 0) v = 0;
            if (v > s->lSharpHigh) v = s->lSharpHigh;
            *p = v;
        }
        s->plSharpMin[b] = s->plSharpV[b] < s->plSharpH[b] ? s->plSharpV[b] : s->plSharpH[b];
    }
    for (int b = 0; b < NB; ++b) {
        s->psLabelBoth[b] = s->psLabelV[b] = s->psLabelH[b] = 0;
        if (s->plSharpMin[b] == 0) s->psLabelBoth[b] = -2;
        if (s->plSharpV[b] == 0) s->psLabelV[b] = -2;
        if (s->plSharpH[b] == 0) s->psLabelH[b] = -2;
        // Motion within two entries of the search limit is rejected, since the true minimum may
        // lie outside the range. With a range of 22, shifts of 21 and 22 are dropped.
        if (iabs(s->psMotionV[b]) > s->sLimitV) s->psLabelV[b] = s->psLabelBoth[b] = -2;
        if (iabs(s->psMotionH[b]) > s->sLimitH) s->psLabelH[b] = s->psLabelBoth[b] = -2;
    }
    // Pass 0 clusters both directions together and ends the loop if it finds a dominant cluster.
    // Otherwise passes 1 and 2 handle vertical and horizontal alone, so a block that is flat in
    // one direction can still serve the other.
    for (int pass = 0; pass < 3; ++pass) {
        int16_t n = 0;
        VidStab_ListVectors(s, &n, pass);
        // 281 in Q8 is just over one entry: vectors one entry apart (256) can merge, those two
        // apart (512) cannot.
        VidStab_MergeClusters(s, &n, 281, pass);
        VidStab_ClusterCentres(s, n, pass);
        VidStab_LargestCentre(s, n);
        for (int c = 0; c < n; ++c) {
            int32_t sum = 0;
            for (int j = 0; j < NB; ++j)
                if (s->psMatrix[c * NB + j] == c) sum += s->psWeight[j];
            s->psWeightSum[c] = i16(sum);
        }
        int dominant = -1;
        int16_t bestScore = 0;
        for (int c = 0; c < n; ++c) {
            // Small motion scores higher, and the weaker direction decides in the joint pass. With
            // mV 5120, mH 9472 and a centre of (510, 0), the base is 4610; five blocks of weight 1
            // with gains 1578 and 789 add 11835, giving 16445.
            const int32_t sv = mV - iabs(s->plCentreV[c]), sh = mH - iabs(s->plCentreH[c]);
            int32_t score = pass == 1 ? sv : pass == 2 ? sh : (sv < sh ? sv : sh);
            if (score < 0) score = 0;
            // Needs at least one block carrying weight. In pass 0 the weights mark the previous
            // dominant cluster, so a group sharing no block with it cannot win there.
            if (s->psCount[c] < s->sMinClusterSize || s->psWeightSum[c] < 1) score = 0;
            if (score != 0) score += s->psWeightSum[c] * s->sClusterWeightGain + s->psCount[c] * s->sClusterCountGain;
            s->psScore[c] = i16(score);
            if (s->psScore[c] > bestScore) bestScore = s->psScore[c], dominant = c;
        }
        if (dominant < 0) {
            // Without a winner all weights return to 1, so the following passes and the next frame
            // start with no preference.
            for (int j = 0; j < NB; ++j) s->psMember[j] = 0, s->psWeight[j] = 1;
        } else {
            for (int j = 0; j < NB; ++j) s->psMember[j] = int16_t(s->psMatrix[dominant * NB + j] == dominant);
            // The joint winner's blocks become the weights for the next frame, which favours
            // staying with the same group.
            if (pass == 0) memcpy(s->psWeight, s->psMember, sizeof(int16_t) * NB);
        }
        if (pass == 0 || pass == 1) memcpy(s->psValidV, s->psMember, sizeof(int16_t) * NB);
        if (pass == 0 || pass == 2) memcpy(s->psValidH, s->psMember, sizeof(int16_t) * NB);
        if (pass == 0 && dominant >= 0) break;
    }
    bool anyV = false, anyH = false;
    for (int b = 0; b < NB; ++b) anyV = anyV || s->psValidV[b], anyH = anyH || s->psValidH[b];
    if (!anyV) s->usWeightV = 0;
    if (!anyH) s->usWeightH = 0;
    if (s->sFreeze == 1 || s->sAvgMotionMax < 64) s->usWeightV = s->usWeightH = 0;
    // Doubling before the division keeps the half, so the mean rounds to nearest with halves away
    // from zero: 7 / 2 gives 4 and -7 / 2 gives -4. With no valid block the motion is zero.
    auto mean = [](const int16_t* m, const int16_t* valid) {
        int32_t sum = 0, n = 0;
        for (int b = 0; b < NB; ++b)
            if (valid[b] == 1) sum += m[b], ++n;
        if (n == 0) return int32_t(0);
        int32_t x = (2 * sum) / n;
        if (x > 0) x += 1;
        return x >> 1;
    };
    s->sMotionV = i16(mean(s->psMotionV, s->psValidV) * 4);
    s->sMotionH = i16(mean(s->psMotionH, s->psValidH) * 4);
}

void VidStab_ReadBlockVectors(VIDSTAB_STATE* s) {
    // Uses up the first-frame mark as VidStab_Process does, so the next frame is matched with a
    // restart. Zeros are reported because psMotionV and psMotionH have not been written yet.
    if (s->sFirstFrame == 1) {
        s->sFirstFrame = 0, s->sRestart = 1, s->sLargestV8 = s->sLargestH8 = 0;
        memset(s->tResult.asBlockV, 0, sizeof s->tResult.asBlockV);
        memset(s->tResult.asBlockH, 0, sizeof s->tResult.asBlockH);
    } else {
        memcpy(s->tResult.asBlockV, s->psMotionV, sizeof s->tResult.asBlockV);
        memcpy(s->tResult.asBlockH, s->psMotionH, sizeof s->tResult.asBlockH);
    }
    s->tResult.sFrameTime = s->sFrameTime;
}

void VidStab_Process(VIDSTAB_STATE* s) {
    const size_t rowPart = size_t(2 * s->sRowVectors * s->sRows);
    s->psRowCur = s->psSumsIn;
    // The column sums must follow the row sums directly in the same buffer; for 354 rows they
    // start at byte 2 * 3 * 354 = 2124.
    s->psColCur = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(s->psSumsIn) + rowPart);
    s->psRowRef = s->psSumsPrev;
    s->psColRef = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(s->psSumsPrev) + rowPart);
    s->sFrameRangeV = i16(s->sRangeOverrideV >= 1 ? s->sRangeOverrideV / s->sDecV : s->sRangeV);
    s->sFrameRangeH = i16(s->sRangeOverrideH >= 1 ? s->sRangeOverrideH / s->sDecH : s->sRangeH);
    s->sFreeze = s->sFreezeRequest, s->sMinClusterSize = 2, s->sFrameTime = s->sFrameTimeIn;
    // The first frame has no usable reference, so matching is skipped and the crop stays at its
    // start position. sRestart makes the next frame begin with fresh history.
    if (s->sFirstFrame == 1) {
        s->sFirstFrame = 0, s->sRestart = 1;
        s->usWeightV = s->usWeightH = 16384;
        s->sLargestV8 = s->sLargestH8 = 0;
        memset(s->tResult.asBlockV, 0, sizeof s->tResult.asBlockV);
        memset(s->tResult.asBlockH, 0, sizeof s->tResult.asBlockH);
    } else {
        VidStab_MatchProjections(s);
        VidStab_EstimateGlobalMotion(s);
        VidStab_Decide(s);
        // Cleared only here, so the flag is still set during both the estimate and the decision.
        s->sRestart = 0;
        memcpy(s->tResult.asBlockV, s->psMotionV, sizeof s->tResult.asBlockV);
        memcpy(s->tResult.asBlockH, s->psMotionH, sizeof s->tResult.asBlockH);
    }
    s->lMotionPelsH = (iabs(s->sLargestH8) + 128) >> 8;
    s->lMotionPelsV = (iabs(s->sLargestV8) + 128) >> 8;
    // Converts the crop position to quarter lines of the frame, scales it to the output height and
    // then drops the quarters. Adding the undivided margin restores what the division by the
    // decimation lost: 121 lines at decimation 3 store 40 entries, yet the start offset is still
    // 484 >> 2 = 121 at equal heights.
    const int32_t oy = (s->sDecV * (s->sCropY - 4 * s->sBoundV) + 4 * s->sBoundLines) * s->sOutHeight /
                       (s->sHeight ? s->sHeight : 1);
    const int32_t ox = (s->sDecH * (s->sCropX - 4 * s->sBoundH) + 4 * s->sBoundPels) * s->sOutWidth /
                       (s->sWidth ? s->sWidth : 1);
    s->tResult.sOffsetY = int16_t(i16(oy) >> 2);
    s->tResult.sOffsetX = int16_t(i16(ox) >> 2);
    s->tResult.usWeightV = s->usWeightV, s->tResult.usWeightH = s->usWeightH;
    // The reported motion is the largest cluster centre in Q8, not the dominant cluster's mean
    // held in sMotionV and sMotionH.
    s->tResult.sMotionV8 = s->sLargestV8, s->tResult.sMotionH8 = s->sLargestH8;
    s->tResult.sFrameTime = s->sFrameTime;
}

}  // extern "C"
