// The stereo decisions (see VK_stereoVidStab.h): the convergence, chosen by
// mode from the clusters of horizontal disparity between the two views and
// smoothed, and the acceptance of the misalignment estimates.
#include <string.h>

#include "VK_stereoVidStab.h"
#include "vkmm_osal.h"

#define VSS_SRC "src/VK_stereoDecide"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int64_t iabs64(int64_t v) { return v < 0 ? -v : v; }

const int32_t kMarked = INT32_MIN;

// The last cluster (of n) whose matrix row gives `region` its own label and
// that has at least `minSize` regions; -1 when none.
int32_t cluster_holding(const VSS_OBJ* o, uint16_t n, int region, uint16_t minSize) {
    int32_t found = -1;
    for (uint16_t c = 0; c < n; ++c)
        if (o->pClMatrix[c * VSS_REGIONS + region] == c && o->pClSize[c] >= minSize) found = c;
    return found;
}

}  // namespace

extern "C" {

int16_t stereoDecideRangeTarget(int32_t maxValue, int32_t minValue, int32_t smallValue, int16_t offset,
                                uint16_t maxRange) {
    const int32_t M = maxValue >> 8;
    int32_t T;
    if (M + offset > 0) T = M + offset;
    else if (maxValue < 256) T = smallValue >> 8;
    else T = 0;
    const int32_t m = minValue >> 8;
    if (T - m > int32_t(maxRange)) T = m + maxRange;
    return int16_t(T);
}

void stereoDecideConvergence(VSS_OBJ* o) {
    for (int k = 0; k < VSS_REGIONS; ++k) {
        o->pDy256[k] = o->pDy[k] * 256, o->pDx256[k] = o->pDx[k] * 256;
        int32_t rc = o->pRowConf[k] - o->c0, cc = o->pColConf[k] - o->c0;
        rc = rc < 0 ? 0 : rc > o->c1 ? o->c1 : rc;
        cc = cc < 0 ? 0 : cc > o->c1 ? o->c1 : cc;
        o->pRowConf[k] = rc, o->pColConf[k] = cc, o->pMinConf[k] = rc < cc ? rc : cc;
        o->pLabComb[k] = o->pLabRows[k] = o->pLabCols[k] = 0;
        if (o->pMinConf[k] == 0) o->pLabComb[k] = VSS_EXCLUDED;
        if (rc == 0) o->pLabRows[k] = VSS_EXCLUDED;
        if (cc == 0) o->pLabCols[k] = VSS_EXCLUDED;
        if (iabs(o->pDy[k]) >= o->Ry2 * o->sv) o->pLabRows[k] = o->pLabComb[k] = VSS_EXCLUDED;
        if (iabs(o->pDx[k]) >= o->Rx2 * o->sh) o->pLabCols[k] = o->pLabComb[k] = VSS_EXCLUDED;
    }
    uint16_t n = 0;
    vss_cluster_label(o, &n, 2);
    vss_cluster_grow(o, &n, (o->d5 * 256) / o->sh, 2);
    if (n >= 1) vss_cluster_stats(o, n, 0);
    int32_t maxV = kMarked, minV = 0, maxC = -1;
    bool haveMin = false;
    for (uint16_t c = 0; c < n; ++c) {
        const int32_t v = o->pClSize[c] >= o->nMinCluster ? o->pClMeanDx[c] : kMarked;
        o->pClScore[c] = v;
        if (v == kMarked) continue;
        if (maxC < 0 || v > maxV) maxV = v, maxC = c;
        if (!haveMin || v < minV) minV = v, haveMin = true;
    }
    int32_t T = o->nConvSmoothed >> 16;
    int32_t chosen = -1;
    switch (o->wMode) {
    case 1:
        if (maxC >= 0) {
            T = stereoDecideRangeTarget(maxV, minV, maxV, o->wOffset, o->wMaxRange);
            chosen = maxC;
        }
        break;
    case 2: {
        chosen = cluster_holding(o, n, 4, o->nMinCluster);
        if (chosen < 0) chosen = cluster_holding(o, n, 1, o->nMinCluster);
        if (chosen < 0) chosen = cluster_holding(o, n, 7, o->nMinCluster);
        if (chosen < 0 && n >= 1 && o->pClSize[0] >= o->nMinCluster) chosen = 0;
        if (chosen >= 0 && maxC >= 0)
            T = stereoDecideRangeTarget(maxV, minV, o->pClMeanDx[chosen], o->wOffset, o->wMaxRange);
        else chosen = -1;
        break;
    }
    case 3: {
        int32_t col = o->nh3 ? o->wPointX / o->nh3 : 0, row = o->nv3 ? o->wPointY / o->nv3 : 0;
        col = col > 2 ? 2 : col, row = row > 2 ? 2 : row;
        chosen = cluster_holding(o, n, 3 * row + col, 0);
        if (chosen >= 0) T = o->pClMeanDx[chosen] >> 8;
        break;
    }
    case 4:
        T = o->wManual;
        chosen = maxC;
        break;
    default:
        // No target is defined for this mode: the convergence is held.
        VKMM_OSAL_TracePrintf("ERROR:%s:\nUnsupported Convergence Mode\r\n\r\n", VSS_SRC);
        chosen = maxC;
        break;
    }
    for (int r = 0; r < VSS_REGIONS; ++r)
        o->pMembership[r] = chosen >= 0 && o->pClMatrix[chosen * VSS_REGIONS + r] == uint16_t(chosen);
    if (o->wMode >= 1 && o->wMode <= 4) {
        const int64_t wgt = o->nConvWeight;
        o->nConvSmoothed =
            int32_t(((256 - wgt) * int64_t(int16_t(T)) * 65536 + wgt * int64_t(o->nConvSmoothed)) >> 8);
    }
    o->pQ[0] = o->nConvSmoothed;
}

void sac_frame_step(VSS_OBJ* o) {
    o->pRow1 = o->pStat1, o->pRow2 = o->pStat2;
    o->pCol1 = o->pStat1 + 3 * o->nv, o->pCol2 = o->pStat2 + 3 * o->nv;
    o->wMode = o->nConvMode, o->wManual = o->nConvManual;
    o->wPointX = o->nPointX, o->wPointY = o->nPointY, o->wMaxRange = o->nMaxRange, o->wOffset = o->nConvOffset;
    o->nMinCluster = 2;
    vss_proj_match(o, o->Ry2, o->Rx2);
    if (o->wMode == 0) {
        o->nConvSmoothed = 0;
        return;
    }
    stereoDecideConvergence(o);
}

void stereoDecideMisalign(VSS_OBJ* o) {
    int32_t* c = o->pMisCand;
    const int32_t* e = o->pMisNew;
    int32_t* k = o->pMisCommitted;
    const int64_t delta = iabs64(int64_t(c[0]) - e[0]) + int64_t(o->H >> 1) * iabs64(int64_t(c[1]) - e[1]) +
                          int64_t(o->V >> 1) * iabs64(int64_t(c[2]) - e[2]);
    if ((delta >> 16) < uint8_t(o->H / 50) && o->bConverged) {
        for (int i = 0; i < 3; ++i) c[i] = int32_t((int64_t(c[i]) + e[i]) / 2);
        --o->nCounter;
    } else {
        o->nCounter = 3;
        for (int i = 0; i < 3; ++i) c[i] = e[i];
    }
    if (o->nCounter <= 0) {
        o->nCounter = 3;
        for (int i = 0; i < 3; ++i) k[i] = int32_t((26 * int64_t(c[i]) + 230 * int64_t(k[i])) >> 8);
    }
    // Single-word writes: the stabilisation core reads these while they change.
    // The split over the views takes word 2 as the x-scale, word 3 as the
    // y-scale and word 4 as the off-diagonal term: the y-slope k1 of the
    // vertical disparity is a scale between the views (both axes), its
    // x-slope k2 a rotation. Word 3 carries k1; with k2 there the estimated
    // scale never reached the vertical and the rotation scaled the lines.
    o->pQ[1] = k[0], o->pQ[2] = k[1], o->pQ[3] = k[1], o->pQ[4] = k[2];
}

}  // extern "C"
