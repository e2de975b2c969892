// The stereo stabilisation object (see VK_stereoVidStab.h): set-up and grid,
// projection matching and clustering, block-matching misalignment
// estimation, motion filter and per-view correction transforms.
#include "VK_stereoVidStab.h"

#include <string.h>

#include "vkmm_osal.h"

// Turns pairs of projection statistics into shake-corrected transforms for a left and a right
// view, and separately estimates the geometric misalignment between the views from four luma
// images. Configuration derives the geometry that the memory layout is sized from, so
// stereoVSAlgConfig has to complete before stereoVSMemEstimate and stereoVSInit. For each frame,
// vss_frame_step matches projections, clusters nine region displacements into one motion and
// smooths it; publishing then adds the jitter to a correction, limits it to the margin and writes
// the transforms. smac_estimate runs its own path through the same arrays, and both paths meet in
// the result structure tOut.
#define VSS_SRC "src/VK_stereoVidStab"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int64_t iabs64(int64_t v) { return v < 0 ? -v : v; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

// A distance of the clustering in 16 bits: saturated, so that two vectors
// far apart never come out close.
int16_t dist16(int32_t a, int32_t b) {
    const int32_t d = iabs(a - b);
    return int16_t(d > 32767 ? 32767 : d);
}

// Gives each clustering pass its own label array: pass 0 clusters on both axes together, pass 1 on
// the vertical displacement and pass 2 on the horizontal one. The pass number carries the same
// meaning in distance and in vss_global_motion.
uint16_t* labels_of(VSS_OBJ* o, uint32_t pass) {
    return pass == 0 ? o->pLabComb : pass == 1 ? o->pLabRows : o->pLabCols;
}

// Pass 0 takes the larger of the two axis distances, so a threshold on it bounds both axes at
// once; the other passes ignore one axis. The inputs are displacements in 1/256 units, and dist16
// caps each difference at 32767, just under 128 whole units.
int32_t distance(const VSS_OBJ* o, int r1, int r2, uint32_t pass) {
    const int16_t ddy = dist16(o->pDy256[r1], o->pDy256[r2]);
    const int16_t ddx = dist16(o->pDx256[r1], o->pDx256[r2]);
    return pass == 0 ? (ddy > ddx ? ddy : ddx) : pass == 1 ? ddy : ddx;
}

// Orders clusters 0..n-1 by size, largest first: each later position with a
// larger size is exchanged with the current one.
template <typename Swap>
void order_by_size(uint16_t* size, uint16_t n, Swap swap) {
    for (uint16_t p = 0; p + 1 < n; ++p)
        for (uint16_t q = p + 1; q < n; ++q)
            if (size[q] > size[p]) {
                const uint16_t t = size[p];
                size[p] = size[q], size[q] = t;
                // Sizes are already exchanged when the callback runs, so it must exchange whatever
                // else is indexed by cluster number, including labels that name p or q. A
                // structure left out would keep the old numbering and point at the wrong cluster.
                swap(p, q);
            }
}

}  // namespace

extern "C" {

// =====================================================================================
// Set-up

void vss_grid_config(VSS_OBJ* o) {
    const int32_t L = 1920 / 3;
    const int32_t H = o->H, V16 = int32_t(o->V) - 16;
    int32_t sh = (H + L - 1) / L, sv = V16 > 0 ? (V16 + L - 1) / L : 1;
    if (sh < 1) sh = 1;
    if (sv < 1) sv = 1;
    // Drops one reduction step when the last step would cover less than 10 percent of the length.
    // For H = 1300 the factor starts at 3, but 1300 - 1280 leaves 20, about 1 percent, so it
    // becomes 2; the surplus samples are then cut by the cap on nh.
    if (sh >= 2 && H > 0 && 100 * (H - L * (sh - 1)) / H < 10) --sh;
    if (sv >= 2 && V16 > 0 && 100 * (V16 - L * (sv - 1)) / V16 < 10) --sv;
    const int32_t A = o->A ? o->A : 1, B = o->B ? o->B : 1;
    const int16_t p = int16_t(B * sh), q = int16_t(A * sv);
    // Makes B * sh equal to A * sv. Raising the smaller side is tried first: with A = B = 1, sh =
    // 3 and sv = 2, d is 1 and sv becomes 3. If no whole step fits, cross-multiplication gives
    // equality: A = 4, B = 3, sh = 3, sv = 2 has products 9 and 8, so sv = 18 and sh = 24, and
    // both sides are 72.
    if (q < p) {
        const int32_t d = (p - q) / A;
        if (A * (sv + d) == p) sv += d;
        else sv = sv * p, sh = sh * q;
    } else if (p < q) {
        const int32_t d = (q - p) / B;
        if (B * (sh + d) == q) sh += d;
        else sv = sv * p, sh = sh * q;
    }
    int32_t nh = H / sh;
    if (nh > L) nh = L;
    // Rounds the length down to a multiple of 6, so that it divides into three equal, even thirds.
    // A capped length of 640 gives 213, then 212, then 636.
    nh = ((nh / 3) & ~1) * 3;
    int32_t nv = V16 > 0 ? V16 / sv : 0;
    if (nv > L) nv = L;
    nv = ((nv / 3) & ~1) * 3;
    const int32_t big = imax(nh / 3, nv / 3);
    int32_t s = 0;
    // Finds the shift that keeps a sum of big 8-bit samples within 16 bits. The largest third
    // after the cap at 640 is 212, and 255 * 212 = 54060 fits, so s stays 0 with this L; a larger
    // L would bring the loop into play. match_segment shifts confidences up by the same s to
    // restore their scale.
    if (255 * big >= 65536) {
        s = 1;
        while ((255 >> s) * big >= 65536) ++s;
    }
    o->sh = uint16_t(sh), o->sv = uint16_t(sv), o->nh = uint16_t(nh), o->nv = uint16_t(nv);
    o->nh3 = uint16_t(nh / 3), o->nv3 = uint16_t(nv / 3), o->s = uint16_t(s);
    const uint32_t desc[16] = {3, 0, uint32_t(nv), uint32_t(sv), 0, uint32_t(nh / 3), uint32_t(sh), uint32_t(s),
                               3, 0, uint32_t(nv / 3), uint32_t(sv), 0, uint32_t(nh), uint32_t(sh), uint32_t(s)};
    memcpy(o->aDesc, desc, sizeof desc);
    memcpy(o->aGridAnswer, desc, sizeof desc);
    o->nError = VSS_ERR_NONE;
    // The limits apply to the full V and H, not to the height less 16 used for the grid. Too large
    // is tested first, so a frame that breaks both limits reports VSS_ERR_TOO_LARGE.
    if (o->V > 1944 || o->H > 2592) {
        o->nError = VSS_ERR_TOO_LARGE;
        VKMM_OSAL_TracePrintf("ERROR:%s:\nError %d: Frame size is too large!\n\r\n", VSS_SRC, o->nError);
    } else if (o->V < 120 || o->H < 160) {
        o->nError = VSS_ERR_TOO_SMALL;
        VKMM_OSAL_TracePrintf("ERROR:%s:\nError %d: Frame size is too small!\n\r\n", VSS_SRC, o->nError);
    }
    if (o->nError)
        VKMM_OSAL_TracePrintf("ERROR:%s:\n Frame size V %d H %d !\r\n\r\n", VSS_SRC, int(o->V), int(o->H));
}

// Derives every search range, block size, threshold and filter constant from the frame sizes and
// margins. The grid comes first because nh and nv feed the projection ranges. Each error returns
// at once and leaves the fields after it unset by this call; vss_mem_layout needs values from the
// very end, such as Rc and Rf, so set-up may go on only when nError is VSS_ERR_NONE.
void stereoVSAlgConfig(VSS_OBJ* o) {
    o->nError = VSS_ERR_NONE;
    vss_grid_config(o);
    if (o->nError == VSS_ERR_TOO_LARGE) {
        VKMM_OSAL_TracePrintf("ERROR:%s:\n AlgConfig Error %d: Frame size is too large!\n\r\n", VSS_SRC, o->nError);
        return;
    }
    if (o->nError == VSS_ERR_TOO_SMALL) {
        VKMM_OSAL_TracePrintf("ERROR:%s:\n AlgConfig Error %d: Frame size is too small!\n\r\n", VSS_SRC, o->nError);
        return;
    }
    VKMM_OSAL_TracePrintf("ERROR:%s:ALG LEVEL FF WD %d HT %d\r\n\r\n", VSS_SRC, int(o->FW), int(o->FH));
    const int32_t FW = o->FW, FH = o->FH, V = o->V, H = o->H, w = o->w, h = o->h;
    // Margins are percentages of the output size, rounded to the nearest pixel: 1920 wide with 5
    // percent in total gives (9600 + 50) / 100 = 96. A result of zero is rejected, as it would
    // leave no border to move the picture in.
    o->bounPels = int16_t((FW * (o->mH + o->mH2) + 50) / 100);
    if (o->bounPels == 0) {
        o->nError = VSS_ERR_MARGIN_ZERO;
        VKMM_OSAL_TracePrintf("ERROR:%s:\nError %d: bounPels should be positive!\n\r\n", VSS_SRC, o->nError);
        return;
    }
    o->bounLines = int16_t(((o->mV + o->mV2) * FH + 50) / 100);
    if (o->bounLines == 0) {
        o->nError = VSS_ERR_MARGIN_ZERO;
        VKMM_OSAL_TracePrintf("ERROR:%s:\nError %d: bounLines should be positive!\n\r\n", VSS_SRC, o->nError);
        return;
    }
    const int32_t nh = o->nh, nv = o->nv;
    o->Ry = int16_t((nv + 5) / 10), o->Rx = int16_t((nh + 5) / 10);
    // Keeps a search range free at both ends of each projection and splits the rest into three
    // segments, so a segment shifted by up to the range still reads inside its own projection.
    // With nv = 354, Ry is 35 and ly is (354 - 70) / 3 = 94.
    o->ly = int16_t((nv - 2 * o->Ry) / 3), o->lx = int16_t((nh - 2 * o->Rx) / 3);
    const int32_t base = (nh / 3) * o->ly + (nv / 3) * o->lx;
    // c0 is the floor subtracted from matching confidences and c1 the ceiling they are clamped to
    // in vss_global_motion. Both scale with the number of samples behind a segment, so they follow
    // the frame size.
    o->c0 = base / 20;
    o->c1 = 3 * base / 2;
    // Clustering works in 1/256 units, so 128 times a range is half of that range. The weights ws
    // and wm are fractions of the same value, which lets a vote count be added to a distance
    // margin in one score.
    o->Ry8 = 128 * o->Ry, o->Rx8 = 128 * o->Rx, o->Ry8b = o->Ry8, o->Ry8c = o->Ry8;
    o->ws = o->Rx8 / 3, o->wm = o->Rx8 / 6;
    o->d5 = int16_t((imin(V, H) + 10) / 20);
    o->bFirstFrame = 1, o->bReset = 0;

    // Lays out the 3 x 3 regions twice, in lower case for the small w x h frame and in upper case
    // for the full H x V frame. Each usable area is cut to a multiple of 3 and centred, and about
    // a tenth of the frame is kept as margin on every side. The block searches rely on that margin
    // to stay inside the picture.
    o->Wr = int16_t((w / 3) * 3), o->Hr = int16_t((h / 3) * 3);
    o->ox = int16_t((w - o->Wr) / 2), o->oy = int16_t((h - o->Hr) / 2);
    o->mx = int16_t((w + 5) / 10), o->my = int16_t((h + 5) / 10);
    o->rw = int16_t((o->Wr - 2 * o->mx) / 3), o->rh = int16_t((o->Hr - 2 * o->my) / 3);
    o->WR = int16_t((H / 3) * 3), o->HR = int16_t((V / 3) * 3);
    o->OX = int16_t((H - o->WR) / 2), o->OY = int16_t((V - o->HR) / 2);
    o->MX = int16_t((H + 5) / 10), o->MY = int16_t((V + 5) / 10);
    o->RW = int16_t((o->WR - 2 * o->MX) / 3), o->RH = int16_t((o->HR - 2 * o->MY) / 3);
    // Scale from the small frame to the full one in 1/1024 units, rounded to nearest: V = 1080
    // over h = 270 gives 4096, a factor of 4. A zero size falls back to 1024, a factor of 1,
    // instead of dividing by zero.
    o->ky = h ? (h / 2 + 1024 * V) / h : 1024;
    o->kx = w ? (w / 2 + 1024 * H) / w : 1024;
    o->kmax = imax(o->kx, o->ky) >> 10;
    o->d = int16_t((imin(w, h) + 5) / 10);

    o->bx = 5, o->by = 5;
    // Starts from 5 x 5 blocks per region and uses fewer when a block would be narrower than 12 or
    // lower than 10 pixels. A region 50 wide gives 10 per block, so bx becomes 50 / 12 = 4 and bw
    // 12. At least one block stays, since bx and by are divisors below.
    if (o->rw / 5 < 12) o->bx = int16_t(o->rw / 12);
    if (o->rh / 5 < 10) o->by = int16_t(o->rh / 10);
    if (o->bx < 1) o->bx = 1;
    if (o->by < 1) o->by = 1;
    o->bw = int16_t(o->rw / o->bx), o->bh = int16_t(o->rh / o->by);
    // The full-size blocks use the same block counts as the small ones, so block (i, j) covers the
    // same part of the scene in both frames. smac_block_match depends on that when it moves from
    // one to the other.
    o->BW = int16_t(o->RW / o->bx), o->BH = int16_t(o->RH / o->by);
    // Capping R by both margins keeps the texture measurement inside the picture, because
    // smac_region_projections reads R pixels beyond each side of a region.
    o->R = int16_t(imin(imin(2 * o->d, o->mx), o->my));
    o->nRStrips = int16_t(o->R / 12), o->nRRest = int16_t(o->R - 12 * (o->R / 12));
    o->nBhStrips = int16_t(o->bh / 12), o->nBhRest = int16_t(o->bh - 12 * (o->bh / 12));

    const int32_t gain[6] = {1966, 1966, 655360, 655360, 655360, 0};
    const int32_t damp[6] = {52429, 52429, 62259, 62259, 62259, 52428};
    // The velocity and damping factors are fractions of 65536: 64880 is about 0.99, 52429 about
    // 0.8 and 62259 about 0.95. vss_motion_filter shows how the gain lowers the damping.
    for (int i = 0; i < VSS_COMPONENTS; ++i) o->aGain[i] = gain[i], o->aVelSmooth[i] = 64880, o->aDamp[i] = damp[i];
    o->nConvWeight = 243;
    o->wx = 256, o->wy = 256;
    o->nRamp = 26;

    if (o->bounPels > H / 2 || o->bounLines > V / 2) {
        o->nError = VSS_ERR_MARGIN_LARGE;
        VKMM_OSAL_TracePrintf("ERROR:%s:MCmaxH MCmaxV too large nError %d\r\n\r\n", VSS_SRC, o->nError);
        return;
    }
    o->nConvSmoothed = 0;
    o->Ry2 = int16_t((nv + 5) / 10), o->Rx2 = int16_t((nh + 5) / 10);
    o->nRegions = 9, o->nMinRegions = 3, o->nPointsPerRegion = VSS_MAX_POINTS;
    // The threshold equals an average difference of 6 grey levels for each pixel of a block, since
    // the profile SADs it is compared with add up bw * bh pixel differences at most.
    o->nTextureThr = uint32_t(6 * o->bw * o->bh);
    o->nScoreWA = 1, o->nScoreWB = 1, o->nMinPoints = 6;
    o->nOutlierLimit = uint16_t(V / 50 + 1);
    o->nConsistency = 3;
    o->Rc = int16_t((imin(w, h) + 5) / 10);
    // One pixel of the small frame spans about kmax full-size pixels, so the fine search has to
    // reach one step beyond that around the scaled coarse result. A factor of 4 gives a range of 5
    // either way.
    o->Rf = int16_t(1 + o->kmax);
    o->nMaxDisp = int16_t(((o->Rc * imax(o->kx, o->ky)) >> 10) + o->Rf);
    VKMM_OSAL_TracePrintf("ERROR:%s:AlgConfig Complete\r\n\r\n", VSS_SRC);
}

// Bytes needed to reach the next multiple of 4: an address ending in 1 gives 3, an aligned one
// gives 0. The outer mask turns the 4 of an aligned address into 0.
uint32_t vss_align_pad(const void* block) { return uint32_t((4 - (uintptr_t(block) & 3)) & 3); }

// Cuts one block into the working arrays by moving a cursor, and returns the bytes used, alignment
// padding included. A null base makes it a sizing run: the pointers are still assigned, but no
// memory is touched. Array sizes come from the configured geometry, so a later configuration
// change calls for a new layout.
uint32_t vss_mem_layout(VSS_OBJ* o, uint8_t* base) {
    uint8_t* at = base + vss_align_pad(base);
    auto take = [&](uint32_t bytes) {
        uint8_t* p = at;
        // Rounds each array up to 4 bytes so the next one is aligned for 32-bit elements, even
        // after an odd number of bytes or of 16-bit elements.
        at += (bytes + 3) & ~3u;
        return static_cast<void*>(p);
    };
    const uint32_t N = VSS_REGIONS, K = VSS_COMPONENTS;
    o->pRowConf = static_cast<int32_t*>(take(4 * N));
    o->pColConf = static_cast<int32_t*>(take(4 * N));
    o->pMinConf = static_cast<int32_t*>(take(4 * N));
    o->pDx256 = static_cast<int32_t*>(take(4 * N));
    o->pDy256 = static_cast<int32_t*>(take(4 * N));
    o->pFDx = static_cast<int32_t*>(take(4 * N));
    o->pFDy = static_cast<int32_t*>(take(4 * N));
    o->pChosen = static_cast<uint16_t*>(take(2 * N));
    o->pPrevChosen = static_cast<uint16_t*>(take(2 * N));
    o->pRowMask = static_cast<uint16_t*>(take(2 * N));
    o->pColMask = static_cast<uint16_t*>(take(2 * N));
    o->pDy = static_cast<int16_t*>(take(2 * N));
    o->pDx = static_cast<int16_t*>(take(2 * N));
    o->pS = static_cast<int32_t*>(take(4 * K));
    o->pL = static_cast<int32_t*>(take(4 * K));
    o->pR = static_cast<int32_t*>(take(4 * K));
    o->pQ = static_cast<int32_t*>(take(4 * K));
    o->pOutL = static_cast<int16_t*>(take(2 * K));
    o->pOutR = static_cast<int16_t*>(take(2 * K));
    o->pMembership = static_cast<uint16_t*>(take(2 * N));
    o->pC = static_cast<int32_t*>(take(4 * K));
    o->pE = static_cast<int32_t*>(take(4 * K));
    o->pP = static_cast<int32_t*>(take(4 * K));
    o->pVel = static_cast<int32_t*>(take(4 * K));
    o->pRegionMask = static_cast<uint16_t*>(take(2 * N));
    o->pPointCount = static_cast<uint16_t*>(take(2 * N));
    o->pMisNew = static_cast<int32_t*>(take(12));
    o->pMisCommitted = static_cast<int32_t*>(take(12));
    o->pMisCand = static_cast<int32_t*>(take(12));
    // Sized for the longer of the two projection sets, because vss_proj_match uses the same two
    // buffers for the row projections and then for the column projections.
    const uint32_t copy = uint32_t(imax(3 * o->nv, 3 * o->nh));
    o->pCopy1 = static_cast<uint16_t*>(take(2 * copy));
    o->pCopy2 = static_cast<uint16_t*>(take(2 * copy));
    o->pClMeanDy = static_cast<int32_t*>(take(4 * N));
    o->pClMeanDx = static_cast<int32_t*>(take(4 * N));
    o->pClScore = static_cast<int32_t*>(take(4 * N));
    o->pLabComb = static_cast<uint16_t*>(take(2 * N));
    o->pLabRows = static_cast<uint16_t*>(take(2 * N));
    o->pLabCols = static_cast<uint16_t*>(take(2 * N));
    o->pClSize = static_cast<uint16_t*>(take(2 * N));
    o->pClSupport = static_cast<uint16_t*>(take(2 * N));
    o->pClMatrix = static_cast<uint16_t*>(take(2 * N * N));
    const uint32_t R = uint32_t(imax(o->R, 0)), bx = uint32_t(o->bx), by = uint32_t(o->by);
    const uint32_t bw = uint32_t(o->bw), bh = uint32_t(o->bh), BW = uint32_t(o->BW), BH = uint32_t(o->BH);
    // Holds 12 picture rows, the strip height of smac_region_projections; the two constants have
    // to change together. Its width is the block area plus R columns on each side.
    o->pStrip = static_cast<uint8_t*>(take((2 * R + bx * bw) * 12));
    o->pColSums = static_cast<uint16_t*>(take(2 * by * (2 * R + bx * bw)));
    o->pRowSums = static_cast<uint16_t*>(take(2 * bx * (2 * R + by * bh)));
    o->pTexA = static_cast<uint32_t*>(take(4 * bx * by));
    o->pTexB = static_cast<uint32_t*>(take(4 * bx * by));
    o->pCentreDist = static_cast<uint16_t*>(take(2 * bx * by));
    o->pSelScore = static_cast<uint16_t*>(take(2 * VSS_MAX_POINTS));
    o->pSelCol = static_cast<uint16_t*>(take(2 * VSS_MAX_POINTS));
    o->pSelRow = static_cast<uint16_t*>(take(2 * VSS_MAX_POINTS));
    o->pPtX = static_cast<int16_t*>(take(2 * N * VSS_MAX_POINTS));
    o->pPtY = static_cast<int16_t*>(take(2 * N * VSS_MAX_POINTS));
    o->pPtDx = static_cast<int16_t*>(take(2 * N * VSS_MAX_POINTS));
    o->pPtDy = static_cast<int16_t*>(take(2 * N * VSS_MAX_POINTS));
    o->pBlockBuf = static_cast<uint8_t*>(take(BW * BH));
    const uint32_t Rc = uint32_t(imax(o->Rc, 0)), Rf = uint32_t(imax(o->Rf, 0));
    const uint32_t win1 = (2 * Rc + bw) * (2 * Rc + bh), win2 = (2 * Rf + BW) * (2 * Rf + BH);
    // One window buffer serves both the coarse and the fine search of smac_block_match, which run
    // one after the other, so it takes the larger of the two sizes.
    o->pWinBuf = static_cast<uint8_t*>(take(win1 > win2 ? win1 : win2));
    const uint32_t used = uint32_t(at - base);
    // Clearing happens only when the whole layout fits the block; otherwise the clears would write
    // past its end. The caller learns of the shortfall from the returned size.
    if (base && used <= o->nPersistentSize) {
        memset(o->pS, 0, 4 * K), memset(o->pL, 0, 4 * K), memset(o->pR, 0, 4 * K), memset(o->pQ, 0, 4 * K);
        memset(o->pOutL, 0, 2 * K), memset(o->pOutR, 0, 2 * K), memset(o->pMembership, 0, 2 * N);
        memset(o->pC, 0, 4 * K), memset(o->pE, 0, 4 * K), memset(o->pP, 0, 4 * K), memset(o->pVel, 0, 4 * K);
        memset(o->pMisNew, 0, 12), memset(o->pMisCommitted, 0, 12), memset(o->pMisCand, 0, 12);
        // Arrays the stages read before every stage has written them once.
        memset(o->pFDx, 0, 4 * N), memset(o->pFDy, 0, 4 * N), memset(o->pPointCount, 0, 2 * N);
        // Marks every region as previously chosen, because a cluster without support from the
        // previous choice scores zero in vss_global_motion and the first clustering could then
        // select nothing.
        for (uint32_t k = 0; k < N; ++k) o->pPrevChosen[k] = 1;
    }
    return used;
}

void stereoVSInit(VSS_OBJ* o) {
    o->nError = 0;
    if (VKMM_OSAL_CreateSemaphore(&o->hResultSem, 0) != VKMM_OSAL_ERR_NONE) {
        o->hResultSem = nullptr;
        VKMM_OSAL_TracePrintf("ERROR:%s:\nError in %s, line:%d\n\r\n", VSS_SRC, __func__, __LINE__);
        return;
    }
    // A null block is given the largest possible size, so the comparison below reports it through
    // the same error as a block that is too small.
    o->nMemPersistent = o->pPersistent ? vss_mem_layout(o, o->pPersistent) : 0xFFFFFFFFu;
    if (o->nPersistentSize < o->nMemPersistent) {
        o->nError = VSS_ERR_MARGIN_LARGE;
        for (int i = 0; i < 2; ++i)
            VKMM_OSAL_TracePrintf("ERROR:%s:\nError %d: Not enough persistent memory!\n\r\n", VSS_SRC, o->nError);
    }
    uint32_t aux = 0;
    for (int i = 0; i < 3; ++i) aux = aux > vss_align_pad(o->pAux) ? aux : vss_align_pad(o->pAux);
    o->nMemAux = aux;
    // The auxiliary and scratch checks write nError in turn, so when several blocks are too small
    // the last failing check is the one reported.
    if (o->nAuxSize < aux) o->nError = VSS_ERR_AUX;
    o->nMemScratch = vss_align_pad(o->pScratch);
    if (o->nScratchSize < o->nMemScratch) o->nError = VSS_ERR_SCRATCH;
    o->bConverged = 0, o->nCounter = 3, o->nResidual = 0;
    o->fx = 0, o->fy = 0, o->bNewMotion = 0;
    o->tOut.pLeft = o->pOutL, o->tOut.pRight = o->pOutR, o->tOut.pMembership = o->pMembership;
    memset(o->tOut.aMisalign, 0, sizeof o->tOut.aMisalign);
    VKMM_OSAL_TracePrintf("ERROR:%s:stereoVSInit Complete\r\n\r\n", VSS_SRC);
}

void stereoVSMemEstimate(VSS_OBJ* o) {
    VSS_OBJ probe = *o;  // the layout's pointers are not the estimate's to move
    // Runs the layout on a copy with a null base, so the figure assumes a 4-byte aligned block; a
    // misaligned one costs up to 3 bytes more in stereoVSInit.
    o->nMemPersistent = vss_mem_layout(&probe, nullptr);
    o->nMemAux = vss_align_pad(o->pAux);
    o->nMemScratch = vss_align_pad(o->pScratch);
    VKMM_OSAL_TracePrintf("ERROR:%s:MemEstimate Complete\r\n\r\n", VSS_SRC);
}

// =====================================================================================
// Projection matching and clustering

void vss_copy_bytes_2d(const uint8_t* src, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, uint32_t row,
                       uint32_t col, uint32_t rows, uint32_t cols) {
    // The strides matter only from the second row on, which is why vss_proj_match can pass zero
    // strides when it copies a single row.
    for (uint32_t r = 0; r < rows; ++r) memcpy(dst + r * dstStride, src + (row + r) * srcStride + col, cols);
}

namespace {

// The best displacement of one segment and its confidence: first[t] against
// second[t - d], d = -range..range.
void match_segment(const uint16_t* first, const uint16_t* second, int32_t start, int32_t len, int32_t range,
                   uint32_t shift, int16_t* best, int32_t* conf) {
    // Room for displacements from -128 to 128. vss_proj_match caps its ranges at 128 to match, and
    // a larger range would write past the array.
    uint32_t sads[2 * 128 + 1];
    int32_t bestD = -range;
    uint32_t bestSad = 0xFFFFFFFFu;
    for (int32_t d = -range; d <= range; ++d) {
        uint32_t sad = 0;
        for (int32_t t = 0; t < len; ++t) sad += uint32_t(iabs(int32_t(first[start + t]) - int32_t(second[start + t - d])));
        sads[d + range] = sad;
        // On equal SADs the displacement 0 wins, otherwise the most negative one. A flat segment
        // therefore reports 0 with zero confidence, rather than a false motion of -range.
        if (sad < bestSad || (sad == bestSad && d == 0)) bestSad = sad, bestD = d;
    }
    int32_t c = 0;
    // Confidence is how steeply the SAD climbs on both sides of the minimum. SADs of 500, 100 and
    // 300 around the best give 400 + 200 = 600. A minimum on the edge of the range has one
    // neighbour and collects only that side.
    if (bestD > -range) c += int32_t(sads[bestD - 1 + range] - bestSad);
    if (bestD < range) c += int32_t(sads[bestD + 1 + range] - bestSad);
    *best = int16_t(bestD);
    *conf = c << shift;
}

}  // namespace

// Measures a vertical and a horizontal displacement for each of the nine regions, stored at 3 *
// row + column. The row projections are three runs of nv samples, one per region column, and the
// column projections three runs of nh samples, one per region row, hence the different start
// offsets. Row matching must finish before the column data is copied, as both use pCopy1 and
// pCopy2.
void vss_proj_match(VSS_OBJ* o, int16_t rangeY, int16_t rangeX) {
    const int32_t nv = o->nv, nh = o->nh;
    const int32_t Ry = imin(rangeY, 128), Rx = imin(rangeX, 128);
    vss_copy_bytes_2d(reinterpret_cast<const uint8_t*>(o->pRow1), reinterpret_cast<uint8_t*>(o->pCopy1), 0, 0, 0, 0, 1,
                      uint32_t(6 * nv));
    vss_copy_bytes_2d(reinterpret_cast<const uint8_t*>(o->pRow2), reinterpret_cast<uint8_t*>(o->pCopy2), 0, 0, 0, 0, 1,
                      uint32_t(6 * nv));
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
            match_segment(o->pCopy1, o->pCopy2, Ry + j * o->ly + i * nv, o->ly, Ry, o->s, &o->pDy[3 * j + i],
                          &o->pRowConf[3 * j + i]);
    vss_copy_bytes_2d(reinterpret_cast<const uint8_t*>(o->pCol1), reinterpret_cast<uint8_t*>(o->pCopy1), 0, 0, 0, 0, 1,
                      uint32_t(6 * nh));
    vss_copy_bytes_2d(reinterpret_cast<const uint8_t*>(o->pCol2), reinterpret_cast<uint8_t*>(o->pCopy2), 0, 0, 0, 0, 1,
                      uint32_t(6 * nh));
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
            match_segment(o->pCopy1, o->pCopy2, Rx + j * nh + i * o->lx, o->lx, Rx, o->s, &o->pDx[3 * j + i],
                          &o->pColConf[3 * j + i]);
    for (int k = 0; k < VSS_REGIONS; ++k) {
        // Converts from reduced projection samples to frame units, so a match at 5 samples with sv
        // = 3 becomes 15. Everything after this function works on the scaled values.
        o->pDy[k] = int16_t(o->pDy[k] * o->sv);
        o->pDx[k] = int16_t(o->pDx[k] * o->sh);
    }
}

// Makes one starting cluster of all regions with exactly equal displacement vectors, then
// renumbers them so that cluster 0 is the largest. Excluded regions keep their mark and are not
// counted. If three regions move by 1, 2 and 2, their labels are first 0, 1, 1 and after sorting
// 1, 0, 0.
void vss_cluster_label(VSS_OBJ* o, uint16_t* count, uint32_t pass) {
    uint16_t* lab = labels_of(o, pass);
    int32_t vy[VSS_REGIONS], vx[VSS_REGIONS];
    uint16_t n = 0;
    for (int r = 0; r < VSS_REGIONS; ++r) {
        if (lab[r] == VSS_EXCLUDED) continue;
        uint16_t g = 0;
        while (g < n && !(vy[g] == o->pDy256[r] && vx[g] == o->pDx256[r])) ++g;
        if (g == n) vy[n] = o->pDy256[r], vx[n] = o->pDx256[r], ++n;
        lab[r] = g;
    }
    for (uint16_t g = 0; g < VSS_REGIONS; ++g) o->pClSize[g] = 0;
    for (int r = 0; r < VSS_REGIONS; ++r)
        if (lab[r] != VSS_EXCLUDED) ++o->pClSize[lab[r]];
    if (n >= 2)
        order_by_size(o->pClSize, n, [&](uint16_t p, uint16_t q) {
            int32_t t = vy[p];
            vy[p] = vy[q], vy[q] = t;
            t = vx[p], vx[p] = vx[q], vx[q] = t;
            for (int r = 0; r < VSS_REGIONS; ++r) {
                if (lab[r] == p) lab[r] = q;
                else if (lab[r] == q) lab[r] = p;
            }
        });
    uint16_t c = 0;
    while (c < n && o->pClSize[c] > 0) ++c;
    *count = c;
}

// Lets each starting cluster try to absorb regions of the others, each in its own row of
// pClMatrix. Rows begin as copies of the labels and grow independently, so one region may belong
// to several candidate clusters. Other clusters are visited in number order, largest first, which
// decides who joins when candidates exclude each other.
void vss_cluster_grow(VSS_OBJ* o, uint16_t* count, int32_t threshold, uint32_t pass) {
    const uint16_t* lab = labels_of(o, pass);
    const uint16_t n = *count;
    for (uint16_t c = 0; c < n; ++c) {
        uint16_t* row = o->pClMatrix + c * VSS_REGIONS;
        memcpy(row, lab, 2 * VSS_REGIONS);
        for (uint16_t g = 0; g < n; ++g) {
            if (g == c) continue;
            for (int r = 0; r < VSS_REGIONS; ++r) {
                if (row[r] != g) continue;
                int16_t far = 0;
                for (int m = 0; m < VSS_REGIONS; ++m) {
                    if (row[m] != c) continue;
                    const int16_t dd = int16_t(distance(o, r, m, pass));
                    if (dd > far) far = dd;
                }
                // A region joins when even the farthest current member is within the threshold.
                // Members that joined earlier in this row count too, so any two members that
                // arrived by growth stay within the threshold and a chain of small steps cannot
                // stretch the cluster.
                if (far <= threshold) row[r] = c;
            }
        }
        uint16_t size = 0;
        for (int r = 0; r < VSS_REGIONS; ++r) size += row[r] == c;
        o->pClSize[c] = size;
    }
    if (n >= 2)
        order_by_size(o->pClSize, n, [&](uint16_t p, uint16_t q) {
            uint16_t tmp[VSS_REGIONS];
            memcpy(tmp, o->pClMatrix + p * VSS_REGIONS, sizeof tmp);
            memcpy(o->pClMatrix + p * VSS_REGIONS, o->pClMatrix + q * VSS_REGIONS, sizeof tmp);
            memcpy(o->pClMatrix + q * VSS_REGIONS, tmp, sizeof tmp);
            // The labels inside all rows have to be renamed along with the exchange of the rows,
            // since row c marks its own members with the value c and the later steps look for
            // exactly that.
            for (int k = 0; k < VSS_REGIONS * VSS_REGIONS; ++k) {
                if (o->pClMatrix[k] == p) o->pClMatrix[k] = q;
                else if (o->pClMatrix[k] == q) o->pClMatrix[k] = p;
            }
        });
    uint16_t c = 0;
    while (c < n && o->pClSize[c] > 0) ++c;
    *count = c;
}

// Recomputes the size and mean displacement of each cluster from its matrix row. With filtered set
// it averages the time-smoothed displacements instead of those of the current frame. An empty
// cluster gets a mean of zero rather than a division by zero.
void vss_cluster_stats(VSS_OBJ* o, uint16_t count, uint32_t filtered) {
    const int32_t* ys = filtered ? o->pFDy : o->pDy256;
    const int32_t* xs = filtered ? o->pFDx : o->pDx256;
    for (uint16_t c = 0; c < count; ++c) {
        const uint16_t* row = o->pClMatrix + c * VSS_REGIONS;
        int32_t sy = 0, sx = 0, n = 0;
        for (int r = 0; r < VSS_REGIONS; ++r)
            if (row[r] == c) sy += ys[r], sx += xs[r], ++n;
        o->pClMeanDy[c] = n ? sy / n : 0;
        o->pClMeanDx[c] = n ? sx / n : 0;
        o->pClSize[c] = uint16_t(n);
    }
}

// Reduces nine region displacements to one motion per axis in pE, with fx and fy telling whether
// each axis has a valid value. Confidences are cleaned up, doubtful regions excluded, the rest
// clustered in up to three passes, and the chosen regions averaged. It must follow vss_proj_match,
// whose pDy, pDx and confidences it reads and partly rewrites.
void vss_global_motion(VSS_OBJ* o) {
    // The threshold is d5 in 1/256 units divided by the mean of the two reduction factors. With d5
    // = 54 and both factors 3 it is 54 * 512 / 6 = 4608, a distance of 18.
    const int32_t t = (o->d5 * 512) / (o->sv + o->sh);
    const int32_t byb = imin(o->Ry8 + o->Ry8b, 3 * o->Ry8c);
    const int32_t bxb = imin(o->Rx8 + o->Ry8, 3 * o->Rx8);
    if (o->bReset)
        for (int k = 0; k < VSS_REGIONS; ++k)
            o->pDx256[k] = o->pDy256[k] = o->pFDx[k] = o->pFDy[k] = 0, o->pPrevChosen[k] = 1;
    for (int k = 0; k < VSS_REGIONS; ++k) {
        o->pDy256[k] = o->pDy[k] * 256, o->pDx256[k] = o->pDx[k] * 256;
        // A recursive filter that keeps 51/64 of the old value and adds 51 times the new
        // displacement, settling near 251 times a constant input, close to the 256 scale of
        // pDy256. A steady displacement of 4 gives 204, then 162 + 204 = 366, and climbs towards
        // about 1000.
        o->pFDy[k] = int16_t((51 * o->pFDy[k]) >> 6) + int16_t((o->pDy[k] * 13056) >> 8);
        o->pFDx[k] = int16_t((51 * o->pFDx[k]) >> 6) + int16_t((o->pDx[k] * 13056) >> 8);
        // Subtracting c0 turns weak matches into exactly zero, which the next loop reads as
        // exclusion; c1 caps the strong ones. pMinConf is zero as soon as one axis is weak, so the
        // combined pass needs both axes to be good.
        o->pRowConf[k] = imin(imax(o->pRowConf[k] - o->c0, 0), o->c1);
        o->pColConf[k] = imin(imax(o->pColConf[k] - o->c0, 0), o->c1);
        o->pMinConf[k] = imin(o->pRowConf[k], o->pColConf[k]);
    }
    for (int k = 0; k < VSS_REGIONS; ++k) {
        o->pLabComb[k] = o->pLabRows[k] = o->pLabCols[k] = 0;
        if (o->pMinConf[k] == 0) o->pLabComb[k] = VSS_EXCLUDED;
        if (o->pRowConf[k] == 0) o->pLabRows[k] = VSS_EXCLUDED;
        if (o->pColConf[k] == 0) o->pLabCols[k] = VSS_EXCLUDED;
        // The displacement compared here already includes the factor sv. With Ry = 35 and sv = 3,
        // a raw match of 12 samples counts as 36 and excludes the region from the vertical and the
        // combined pass, while the horizontal pass may still use it.
        if (iabs(o->pDy[k]) >= o->Ry) o->pLabRows[k] = o->pLabComb[k] = VSS_EXCLUDED;
        if (iabs(o->pDx[k]) >= o->Rx) o->pLabCols[k] = o->pLabComb[k] = VSS_EXCLUDED;
    }
    // The combined pass is preferred: if it finds a cluster, that cluster serves both axes and the
    // loop ends. Otherwise the vertical and the horizontal pass each choose their own regions, so
    // one axis can remain usable when the other is not.
    for (uint32_t pass = 0; pass < 3; ++pass) {
        uint16_t n = 0;
        vss_cluster_label(o, &n, pass);
        vss_cluster_grow(o, &n, t, pass);
        vss_cluster_stats(o, n, 1);
        int32_t bestScore = 0;
        int32_t chosen = -1;
        for (uint16_t c = 0; c < n; ++c) {
            const uint16_t* row = o->pClMatrix + c * VSS_REGIONS;
            uint16_t support = 0;
            for (int r = 0; r < VSS_REGIONS; ++r) support += (row[r] == c && o->pPrevChosen[r]);
            o->pClSupport[c] = support;
            int32_t my = byb - iabs(o->pClMeanDy[c]), mxm = bxb - iabs(o->pClMeanDx[c]);
            // The margin shrinks as the cluster's mean motion nears its bound, and at zero the
            // cluster is out. Beyond that, members chosen last time and plain size add to the
            // score. With ws = 2730 and wm = 1365, five members of which four were chosen before
            // add 10920 + 6825 = 17745.
            int32_t margin = pass == 0 ? imin(my, mxm) : pass == 1 ? my : mxm;
            if (margin < 0) margin = 0;
            int32_t score = 0;
            if (o->pClSize[c] >= 2 && support > 0 && margin != 0)
                score = margin + support * o->ws + o->pClSize[c] * o->wm;
            o->pClScore[c] = score;
            // The strict comparison gives a tie to the lower cluster number, which is the larger
            // cluster after sorting.
            if (score > bestScore) bestScore = score, chosen = c;
        }
        if (chosen < 0) {
            // Without a winner the history is reset to all regions, so the passes that follow, and
            // the next frame, are not held to a choice that no longer gathers support. History is
            // otherwise replaced only by a successful combined pass.
            for (int r = 0; r < VSS_REGIONS; ++r) o->pChosen[r] = 0, o->pPrevChosen[r] = 1;
        } else {
            const uint16_t* row = o->pClMatrix + chosen * VSS_REGIONS;
            for (int r = 0; r < VSS_REGIONS; ++r) o->pChosen[r] = row[r] == uint16_t(chosen);
        }
        if (pass == 0) {
            memcpy(o->pRowMask, o->pChosen, 2 * VSS_REGIONS);
            memcpy(o->pColMask, o->pChosen, 2 * VSS_REGIONS);
            if (chosen >= 0) {
                memcpy(o->pPrevChosen, o->pChosen, 2 * VSS_REGIONS);
                break;
            }
        } else if (pass == 1) {
            memcpy(o->pRowMask, o->pChosen, 2 * VSS_REGIONS);
        } else {
            memcpy(o->pColMask, o->pChosen, 2 * VSS_REGIONS);
        }
    }
    auto mean = [](const int16_t* v, const uint16_t* mask, int32_t* out, uint8_t* flag) {
        int32_t sum = 0, n = 0;
        for (int r = 0; r < VSS_REGIONS; ++r)
            if (mask[r]) sum += v[r], ++n;
        if (!n) {
            *flag = 0;
            return;
        }
        // Rounds to the nearest whole number with halves going away from zero, by working on twice
        // the mean. A sum of 5 over 2 regions gives 5, then 6 >> 1 = 3, and a sum of -5 gives -3.
        // The result is stored in 1/65536 units. With no region selected the output keeps its old
        // value and the flag alone tells that it is stale.
        int32_t q = (2 * sum) / n;
        if (q > 0) ++q;
        *out = (q >> 1) * 65536;
        *flag = 1;
    };
    mean(o->pDy, o->pRowMask, &o->pE[1], &o->fy);
    mean(o->pDx, o->pColMask, &o->pE[0], &o->fx);
}

// =====================================================================================
// Misalignment estimation by block matching

void vss_copy_luma_interleaved(const uint8_t* src, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, int32_t row,
                               int32_t col, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r) {
        // Pixels take two bytes with luma in the second, hence the factor 2 and the offset 1. The
        // source stride counts pixels, not bytes, and the output is packed to one byte per pixel.
        const uint8_t* s = src + 2 * ((uint32_t(row + r)) * srcStride + uint32_t(col)) + 1;
        uint8_t* d = dst + uint32_t(r) * dstStride;
        for (int32_t c = 0; c < cols; ++c) d[c] = s[2 * c];
    }
}

namespace {

struct RegionGeo {
    int32_t x, y;  // small-frame region origin
    int32_t X, Y;  // full-size region origin
};

RegionGeo region_geo(const VSS_OBJ* o, int32_t col, int32_t row) {
    return {o->ox + o->mx + col * o->rw, o->oy + o->my + row * o->rh, o->OX + o->MX + col * o->RW,
            o->OY + o->MY + row * o->RH};
}

}  // namespace

// Builds the profiles that the texture measure works on: for each block row the column sums over
// its height, and for each block column the row sums over its width. Both extend R samples beyond
// the region on each side, so that smac_block_texture can shift a block's profile by up to R.
void smac_region_projections(VSS_OBJ* o, int32_t col, int32_t row) {
    const RegionGeo g = region_geo(o, col, row);
    const int32_t R = o->R, bx = o->bx, by = o->by, bw = o->bw, bh = o->bh;
    const int32_t cw = 2 * R + bx * bw;  // column span of the strips
    const int32_t rh = 2 * R + by * bh;  // row span of the row sums
    memset(o->pColSums, 0, size_t(2 * by * cw));
    memset(o->pRowSums, 0, size_t(2 * bx * rh));
    const uint8_t* img = o->pWorking[2];
    for (int32_t r0 = 0; r0 < rh; r0 += 12) {
        const int32_t n = imin(12, rh - r0);
        vss_copy_luma_interleaved(img, o->pStrip, o->w, uint32_t(cw), g.y - R + r0, g.x - R, n, cw);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t rr = r0 + k;  // row index from R above the region
            const uint8_t* line = o->pStrip + k * cw;
            for (int32_t i = 0; i < bx; ++i) {
                uint32_t sum = 0;
                for (int32_t c = 0; c < bw; ++c) sum += line[R + i * bw + c];
                o->pRowSums[i * rh + rr] = uint16_t(sum);
            }
            const int32_t inBlocks = rr - R;
            // Rows above and below the blocks belong to the shift margin; they feed the row sums
            // but lie outside every block row, so they must not enter the column sums.
            if (inBlocks >= 0 && inBlocks < by * bh) {
                uint16_t* cs = o->pColSums + (inBlocks / bh) * cw;
                for (int32_t c = 0; c < cw; ++c) cs[c] = uint16_t(cs[c] + line[c]);
            }
        }
    }
}

namespace {

// The rise average and the valley SADs of one profile direction.
void profile_direction(const uint16_t* prof, int32_t at, int32_t len, int32_t R, int32_t sign, uint32_t* rise,
                       uint32_t* valley) {
    // Slides the profile over itself in one direction. The SADs of the first unbroken climb are
    // averaged into rise, and the smallest SAD from there on lowers valley. SADs of 10, 30, 50,
    // 20, 40 give a rise of 30 and a valley of 20. A low valley means the block looks like its
    // surroundings at some shift and could be matched in the wrong place.
    uint32_t prev = 0, sum = 0, count = 0;
    bool rising = true;
    for (int32_t s = 1; s <= R; ++s) {
        uint32_t sad = 0;
        for (int32_t t = 0; t < len; ++t) sad += uint32_t(iabs(int32_t(prof[at + t]) - int32_t(prof[at + t + sign * s])));
        if (rising && (s == 1 || sad > prev)) {
            sum += sad, ++count;
        } else {
            rising = false;
            if (sad < *valley) *valley = sad;
        }
        // A climb that lasts to the end of the range has no valley, so the last SAD stands in for
        // one and valley never keeps its starting value once R is at least 1.
        if (s == R && sad < *valley) *valley = sad;
        prev = sad;
    }
    *rise = count ? sum / count : 0;
}

}  // namespace

void smac_block_texture(VSS_OBJ* o) {
    const int32_t R = o->R, bx = o->bx, by = o->by, bw = o->bw, bh = o->bh;
    const int32_t cw = 2 * R + bx * bw, rh = 2 * R + by * bh;
    for (int32_t j = 0; j < by; ++j)
        for (int32_t i = 0; i < bx; ++i) {
            const uint16_t* hp = o->pColSums + j * cw;
            const uint16_t* vp = o->pRowSums + i * rh;
            // The valley is shared by all four calls and ends as the lowest over the four
            // directions, just as the smallest rise is kept below. A block is therefore rated by
            // its weakest direction, which rules out blocks with detail along one axis only.
            uint32_t valley = 1u << 30, rises[4];
            profile_direction(hp, R + i * bw, bw, R, -1, &rises[0], &valley);
            profile_direction(hp, R + i * bw, bw, R, +1, &rises[1], &valley);
            profile_direction(vp, R + j * bh, bh, R, -1, &rises[2], &valley);
            profile_direction(vp, R + j * bh, bh, R, +1, &rises[3], &valley);
            uint32_t a = rises[0];
            for (int k = 1; k < 4; ++k) a = rises[k] < a ? rises[k] : a;
            o->pTexA[j * bx + i] = a;
            o->pTexB[j * bx + i] = valley;
        }
}

void smac_block_centre_dist(VSS_OBJ* o, int32_t col, int32_t row) {
    const RegionGeo g = region_geo(o, col, row);
    for (int32_t j = 0; j < o->by; ++j)
        for (int32_t i = 0; i < o->bx; ++i) {
            // Works in doubled coordinates, so that centres of odd-sized frames need no fraction.
            const int32_t cx = g.x + i * o->bw + o->bw / 2, cy = g.y + j * o->bh + o->bh / 2;
            o->pCentreDist[j * o->bx + i] = uint16_t(iabs(2 * cx - o->w) + iabs(2 * cy - o->h));
        }
}

// Selects up to VSS_MAX_POINTS blocks for matching and returns how many it found, possibly none.
// Both texture measures must exceed the threshold. The selection stays in the order it was filled
// and is not sorted by score.
int32_t vss_smac_peak_search(VSS_OBJ* o) {
    const int32_t nb = o->bx * o->by;
    uint32_t aMax = 0, bMax = 0, dMax = 0;
    for (int32_t b = 0; b < nb; ++b) {
        if (o->pTexA[b] > aMax) aMax = o->pTexA[b];
        if (o->pTexB[b] > bMax) bMax = o->pTexB[b];
        if (o->pCentreDist[b] > dMax) dMax = o->pCentreDist[b];
    }
    // Each measure is weighted with the maximum of the other, which brings them to a common scale:
    // with aMax = 1000 and bMax = 4000, the best A and the best B both contribute 4000000 before
    // the common factor and the shift. The 64-bit product avoids overflow ahead of the shift.
    const uint32_t wA = uint32_t((uint64_t(dMax) * bMax) >> 16) * o->nScoreWA;
    const uint32_t wB = uint32_t((uint64_t(aMax) * dMax) >> 16) * o->nScoreWB;
    int32_t n = 0, minAt = 0;
    for (int32_t b = 0; b < nb; ++b) {
        const uint32_t A = o->pTexA[b], B = o->pTexB[b];
        if (!(A > o->nTextureThr && B > o->nTextureThr)) continue;
        const uint32_t score = B * wB + A * wA;
        if (n < VSS_MAX_POINTS) {
            o->pSelScore[n] = uint16_t(score), o->pSelCol[n] = uint16_t(b % o->bx), o->pSelRow[n] = uint16_t(b / o->bx);
            ++n;
            if (n == VSS_MAX_POINTS) {
                minAt = 0;
                for (int k = 1; k < n; ++k)
                    if (o->pSelScore[k] < o->pSelScore[minAt]) minAt = k;
            }
            continue;
        }
        if (o->pSelScore[minAt] < score) {
            o->pSelScore[minAt] = uint16_t(score), o->pSelCol[minAt] = uint16_t(b % o->bx);
            o->pSelRow[minAt] = uint16_t(b / o->bx);
            minAt = 0;
            for (int k = 1; k < n; ++k)
                if (o->pSelScore[k] < o->pSelScore[minAt]) minAt = k;
        }
    }
    return n;
}

namespace {

// Exhaustive SAD search of a bw x bh block (blk) over a window (win, stride
// ws) whose origin is the offset (xhi, yhi): offset (x, y) compares the block
// with the window at column xhi - x, row yhi - y. y outer, x inner, both
// ascending; a smaller SAD wins and on an equal SAD the offset (0, 0).
void sad_search(const uint8_t* blk, int32_t bw, int32_t bh, const uint8_t* win, int32_t ws, int32_t xlo, int32_t xhi,
                int32_t ylo, int32_t yhi, int32_t* bx, int32_t* by) {
    uint32_t best = 0xFFFFFFFFu;
    *bx = xlo, *by = ylo;
    for (int32_t y = ylo; y <= yhi; ++y)
        for (int32_t x = xlo; x <= xhi; ++x) {
            const uint8_t* w = win + (yhi - y) * ws + (xhi - x);
            uint32_t sad = 0;
            for (int32_t r = 0; r < bh; ++r) {
                const uint8_t* a = blk + r * bw;
                const uint8_t* b = w + r * ws;
                for (int32_t c = 0; c < bw; ++c) sad += uint32_t(iabs(int32_t(a[c]) - int32_t(b[c])));
            }
            if (sad < best || (sad == best && x == 0 && y == 0)) best = sad, *bx = x, *by = y;
        }
}

}  // namespace

// Matches each selected block between the two small frames, refines the result between the two
// full-size frames, and appends the accepted points to the region's list. The block is taken from
// frames 2 and 0 and searched in frames 3 and 1. Blocks that fail a check are skipped, so a region
// may end with fewer points than count.
void smac_block_match(VSS_OBJ* o, int32_t col, int32_t row, int32_t region, int32_t count) {
    const RegionGeo g = region_geo(o, col, row);
    const int32_t bw = o->bw, bh = o->bh, BW = o->BW, BH = o->BH;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = o->pSelCol[k], j = o->pSelRow[k];
        const int32_t px = g.x + i * bw, py = g.y + j * bh;
        // Limiting the search to the margins keeps the window inside the frame, because the
        // regions start at least mx and my away from its edges.
        const int32_t xlo = imax(-o->Rc, -o->mx), xhi = imin(o->Rc, o->mx);
        const int32_t ylo = imax(-o->Rc, -o->my), yhi = imin(o->Rc, o->my);
        vss_copy_luma_interleaved(o->pWorking[2], o->pBlockBuf, o->w, uint32_t(bw), py, px, bh, bw);
        const int32_t cws = bw + xhi - xlo;
        vss_copy_luma_interleaved(o->pWorking[3], o->pWinBuf, o->w, uint32_t(cws), py - yhi, px - xhi,
                                  bh + yhi - ylo, cws);
        int32_t x = 0, y = 0;
        sad_search(o->pBlockBuf, bw, bh, o->pWinBuf, cws, xlo, xhi, ylo, yhi, &x, &y);
        // A vertical result on the edge of the range may only be the lowest value reached, not a
        // true minimum. Vertical displacement is what the fit is built on, so such a point is
        // dropped.
        if (y == ylo || y == yhi) continue;
        // Scales the coarse result to full size: 7 pixels at a factor of 4096 / 1024 become 28,
        // and the fine search then covers 23 to 33 when Rf is 5.
        const int32_t cx = (x * o->kx) >> 10, cy = (y * o->ky) >> 10;
        const int32_t PX = g.X + i * BW, PY = g.Y + j * BH;
        // Clamps the fine range so that coarse plus fine displacement stays within the full-size
        // margin. If the coarse part already exceeds it by more than Rf, the range is empty and
        // the block is skipped.
        const int32_t fxlo = imax(-o->Rf, -o->MX - cx), fxhi = imin(o->Rf, o->MX - cx);
        const int32_t fylo = imax(-o->Rf, -o->MY - cy), fyhi = imin(o->Rf, o->MY - cy);
        if (fxlo > fxhi || fylo > fyhi) continue;
        vss_copy_luma_interleaved(o->pWorking[0], o->pBlockBuf, o->H, uint32_t(BW), PY, PX, BH, BW);
        const int32_t fws = BW + fxhi - fxlo;
        vss_copy_luma_interleaved(o->pWorking[1], o->pWinBuf, o->H, uint32_t(fws), PY - cy - fyhi, PX - cx - fxhi,
                                  BH + fyhi - fylo, fws);
        int32_t fx = 0, fy = 0;
        sad_search(o->pBlockBuf, BW, BH, o->pWinBuf, fws, fxlo, fxhi, fylo, fyhi, &fx, &fy);
        const int32_t dx = cx + fx, dy = cy + fy;
        const int32_t r = region;
        uint16_t& n = o->pPointCount[r];
        if (n >= VSS_MAX_POINTS) continue;
        const int32_t at = r * VSS_MAX_POINTS + n;
        o->pPtDx[at] = int16_t(dx), o->pPtDy[at] = int16_t(dy);
        // Stores the matched position in the second view, relative to the frame centre and doubled
        // so that half pixels stay whole. smac_fit_misalign doubles its two slopes at the end to
        // make up for this.
        o->pPtX[at] = int16_t(2 * (PX + BW / 2) - o->H - 2 * dx);
        o->pPtY[at] = int16_t(2 * (PY + BH / 2) - o->V - 2 * dy);
        ++n;
    }
}

// Runs the whole chain region by region. The profile, texture and selection arrays are shared, so
// each region has to be carried through to block matching before the next one starts. The point
// counts are cleared first because smac_block_match appends.
void smac_estimate_regions(VSS_OBJ* o) {
    for (int k = 0; k < VSS_REGIONS; ++k) o->pPointCount[k] = 0, o->pRegionMask[k] = 1;
    int32_t region = 0;
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t col = 0; col < 3; ++col) {
            if (!o->pRegionMask[3 * row + col]) continue;
            smac_region_projections(o, col, row);
            smac_block_texture(o);
            smac_block_centre_dist(o, col, row);
            const int32_t n = vss_smac_peak_search(o);
            smac_block_match(o, col, row, region, n);
            ++region;
        }
}

namespace {

// Signed 128-bit helpers for the fit's Cramer terms: a product of three
// 32-bit sums times 65536 does not fit 64 bits.
struct I128 {
    uint64_t hi, lo;
    bool neg;
};

// Builds the 128-bit product from four 32 x 32 partial products, with mid collecting the carry
// into the upper half. The magnitude and the sign are kept apart, and zero is never marked
// negative.
I128 mul64(int64_t a, int64_t b) {
    const bool neg = (a < 0) != (b < 0);
    const uint64_t ua = a < 0 ? uint64_t(-a) : uint64_t(a), ub = b < 0 ? uint64_t(-b) : uint64_t(b);
    const uint64_t a0 = ua & 0xFFFFFFFFu, a1 = ua >> 32, b0 = ub & 0xFFFFFFFFu, b1 = ub >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    I128 r;
    r.lo = (p00 & 0xFFFFFFFFu) | (mid << 32);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    r.neg = neg && (r.hi || r.lo);
    return r;
}

// (a * b) / den, truncated toward zero; den != 0.
int64_t muldiv(int64_t a, int64_t b, int64_t den) {
    const I128 p = mul64(a, b);
    const bool neg = p.neg != (den < 0);
    const uint64_t ud = den < 0 ? uint64_t(-den) : uint64_t(den);
    uint64_t rem = 0, qhi = 0, qlo = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t in = bit >= 64 ? (p.hi >> (bit - 64)) & 1 : (p.lo >> bit) & 1;
        // The remainder can need a 65th bit after the shift. The bit shifted out is remembered,
        // and the wrapped subtraction still gives the right remainder in that case.
        const bool carry = rem >> 63;
        rem = (rem << 1) | in;
        if (carry || rem >= ud) {
            rem -= ud;
            if (bit >= 64) qhi |= uint64_t(1) << (bit - 64);
            else qlo |= uint64_t(1) << bit;
        }
    }
    // A quotient beyond 63 bits saturates at INT64_MAX instead of wrapping into the wrong sign. In
    // the ordinary case muldiv(-7, 3, 2) divides 21 by 2 and returns -10.
    const int64_t q = (qhi || qlo >> 63) ? INT64_MAX : int64_t(qlo);
    return neg ? -q : q;
}

}  // namespace

// Fits the vertical displacement as a plane over the point positions by least squares, and drops
// the worst point until the largest error is under the limit. bConverged tells whether that
// succeeded. With fewer than nMinPoints points no fit is made and pMisNew keeps its earlier
// contents.
void smac_fit_misalign(VSS_OBJ* o) {
    const int32_t conv = o->pQ[0] >> 16;
    o->bConverged = 0;
    int32_t n = 0;
    int32_t syy = 0, sxx = 0, sxy = 0, syd = 0, sxd = 0, sy = 0, sx = 0, sd = 0;
    for (int r = 0; r < VSS_REGIONS; ++r)
        for (int k = 0; k < o->pPointCount[r]; ++k) {
            const int at = r * VSS_MAX_POINTS + k;
            // The whole-pixel part of pQ[0] is removed from the stored X itself, so the residual
            // and removal steps below see the same values as the sums. A second call on the same
            // points would subtract it again.
            o->pPtX[at] = int16_t(o->pPtX[at] - conv);
            const int32_t X = o->pPtX[at], Y = o->pPtY[at], D = o->pPtDy[at];
            ++n, syy += Y * Y, sxx += X * X, sxy += X * Y, syd += Y * D, sxd += X * D, sy += Y, sx += X, sd += D;
        }
    int32_t worst = 0;
    while (n >= o->nMinPoints && !o->bConverged) {
        // dy = k0 + k1 Y + k2 U with U = -X.
        const int64_t a[3][3] = {{n, sy, -sx}, {sy, syy, -sxy}, {-sx, -sxy, sxx}};
        const int64_t rhs[3] = {sd, syd, -sxd};
        auto det3 = [](const int64_t m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const int64_t det = det3(a);
        // A zero determinant means that the points do not determine a plane, for instance when
        // they all lie on one line, and Cramer's rule would divide by zero.
        if (det == 0) break;
        int32_t k[3];
        for (int c = 0; c < 3; ++c) {
            int64_t m[3][3];
            memcpy(m, a, sizeof m);
            for (int r = 0; r < 3; ++r) m[r][c] = rhs[r];
            // The six terms of the expansion, each divided by the determinant.
            const int64_t terms[6] = {m[0][0] * m[1][1], m[0][0] * m[1][2], m[0][1] * m[1][0],
                                      m[0][1] * m[1][2], m[0][2] * m[1][0], m[0][2] * m[1][1]};
            const int64_t other[6] = {m[2][2], -m[2][1], -m[2][2], m[2][0], m[2][1], -m[2][0]};
            int64_t sum = 0;
            // All three coefficients end in 1/65536 units. The constant term is computed in 1/16
            // steps and then multiplied by 4096, so its resolution is 1/16 of a line, while the
            // slopes keep the full precision.
            const int64_t scale = c == 0 ? 16 : 65536;
            for (int t = 0; t < 6; ++t) sum += muldiv(terms[t], other[t] * scale, det);
            k[c] = c == 0 ? int32_t(sum * 4096) : int32_t(sum);
        }
        o->pMisNew[0] = k[0], o->pMisNew[1] = k[1], o->pMisNew[2] = k[2];
        int64_t far = -1;
        int farR = 0, farK = 0;
        for (int r = 0; r < VSS_REGIONS; ++r)
            for (int q = 0; q < o->pPointCount[r]; ++q) {
                const int at = r * VSS_MAX_POINTS + q;
                // The error is formed in 1/65536 units, which is why the measured displacement is
                // scaled up; the minus before k[2] comes from the fit's U = -X. The shift below
                // drops the fraction, so with a limit of 22 an error of 21.9 still passes.
                const int64_t res = iabs64(int64_t(k[0]) + int64_t(k[1]) * o->pPtY[at] - int64_t(k[2]) * o->pPtX[at] -
                                           int64_t(65536) * o->pPtDy[at]);
                if (res > far) far = res, farR = r, farK = q;
            }
        worst = int32_t(far >> 16);
        if (worst < o->nOutlierLimit) {
            o->bConverged = 1;
            break;
        }
        const int at = farR * VSS_MAX_POINTS + farK;
        const int32_t X = o->pPtX[at], Y = o->pPtY[at], D = o->pPtDy[at];
        // Takes the point out of the running sums instead of adding everything up again, so these
        // terms must mirror the ones in the first loop exactly. The last point of the region then
        // fills the gap, which changes the order of the points but leaves the list dense.
        --n, syy -= Y * Y, sxx -= X * X, sxy -= X * Y, syd -= Y * D, sxd -= X * D, sy -= Y, sx -= X, sd -= D;
        const int last = farR * VSS_MAX_POINTS + o->pPointCount[farR] - 1;
        o->pPtX[at] = o->pPtX[last], o->pPtY[at] = o->pPtY[last], o->pPtDx[at] = o->pPtDx[last];
        o->pPtDy[at] = o->pPtDy[last];
        --o->pPointCount[farR];
    }
    if (o->bConverged) o->pMisNew[1] *= 2, o->pMisNew[2] *= 2;
    o->nResidual = worst;
}

// Runs the misalignment estimate and returns 0 if it is switched off or any of the four frames is
// absent, leaving the earlier result in place. The order matters: matching supplies the points,
// the fit pMisNew and bConverged, and stereoDecideMisalign runs before the committed values are
// copied out.
uint32_t smac_estimate(VSS_OBJ* o) {
    if (!o || !o->bMisalignOn) return 0;
    for (int k = 0; k < 4; ++k) o->pWorking[k] = o->pFrames[k];
    for (int k = 0; k < 4; ++k)
        if (!o->pWorking[k]) return 0;
    smac_estimate_regions(o);
    smac_fit_misalign(o);
    stereoDecideMisalign(o);
    o->tOut.aMisalign[0] = o->pMisCommitted[0], o->tOut.aMisalign[1] = o->pMisCommitted[1];
    o->tOut.aMisalign[2] = o->pMisCommitted[2], o->tOut.aMisalign[3] = o->pMisCand[0];
    return uint32_t(uintptr_t(&o->tOut));
}

// =====================================================================================
// Motion filter and per-view correction transforms

void vss_frame_step(VSS_OBJ* o) {
    o->pRow1 = o->pStat1, o->pRow2 = o->pStat2;
    // Each statistics block holds three row projections of nv samples followed directly by the
    // column projections.
    o->pCol1 = o->pStat1 + 3 * o->nv, o->pCol2 = o->pStat2 + 3 * o->nv;
    o->nMinCluster = 2;
    // The first frame only arms bReset. The reset is carried out by vss_global_motion on the next
    // call, which clears the filtered displacements and the region history, and the flag is
    // dropped after the filter has run.
    if (o->bFirstFrame) {
        o->bFirstFrame = 0, o->bReset = 1;
        return;
    }
    vss_proj_match(o, o->Ry, o->Rx);
    vss_global_motion(o);
    for (int i = 2; i < VSS_COMPONENTS; ++i) o->pS[i] = 0;
    vss_motion_filter(o);
    o->bReset = 0;
}

// Separates intended camera motion from shake: pP follows the measured motion pE smoothly, and
// vss_post_update_a treats the difference as jitter. An axis without a valid measurement is
// skipped, so its state holds instead of being fed a stale pE.
void vss_motion_filter(VSS_OBJ* o) {
    for (int i = 0; i < VSS_COMPONENTS; ++i) {
        if ((i == 0 && !o->fx) || (i == 1 && !o->fy)) continue;
        const int64_t a = o->aVelSmooth[i], e = o->pE[i];
        o->pVel[i] = int32_t(((65536 - a) * e + a * o->pVel[i]) >> 16);
        // Damping falls as the smoothed speed grows, so a deliberate pan is followed quickly while
        // small motion is held back. For component 0 at rest g is about 0.8; at a speed of 10
        // pixels it is 52429 - 19660 = 32769, about 0.5. Above roughly 27 pixels it reaches the
        // floor of 0, and pP equals the measurement.
        int64_t g = o->aDamp[i] - ((int64_t(o->aGain[i]) * iabs(o->pVel[i])) >> 16);
        if (g < 0) g = 0;
        o->pP[i] = int32_t(((65536 - g) * e + g * o->pP[i]) >> 16);
    }
    o->bNewMotion = 1;
}

void vss_post_update_a(VSS_OBJ* o) {
    // Losing the motion on an axis drops its weight to 0 at once, and its return is gradual, which
    // avoids a jump in the picture. With a ramp of 26 nine calls give 234, still under the limit
    // of 243, and the tenth is the last to add.
    if (!o->fx) o->wx = 0;
    else if (o->wx < 256 - o->nRamp / 2) o->wx = uint16_t(o->wx + o->nRamp);
    if (!o->fy) o->wy = 0;
    else if (o->wy < 256 - o->nRamp / 2) o->wy = uint16_t(o->wy + o->nRamp);
    // Each stabilisation step's jitter is taken into the correction once:
    // both process operations publish, and in a pipe that runs both a frame
    // is published twice on one estimate (counted twice, the correction
    // would overshoot the shake; published by the convergence alone after
    // the stabilisation stopped, the last jitter would pile up each frame).
    if (!o->bNewMotion) return;
    o->bNewMotion = 0;
    if (o->fx) o->pC[0] += o->pE[0] - o->pP[0];
    if (o->fy) o->pC[1] += o->pE[1] - o->pP[1];
}

namespace {

struct Room {
    int16_t hw, hh, rx, ry;
};

Room room_of(const VSS_OBJ* o) {
    const int32_t* q = o->pQ;
    Room m;
    // The half size of the picture that remains inside the margins; scale and rotation terms are
    // multiplied by it to find how far they move an edge.
    m.hw = int16_t((o->FW - 1) / 2 - o->bounPels);
    m.hh = int16_t((o->FH - 1) / 2 - o->bounLines);
    // Half of each pQ term counts because vss_post_update_c splits pQ between the two views with
    // opposite signs. For a margin of 96 pixels and a pQ[0] of 20 pixels, 86 remain for
    // stabilisation. The result can go negative, which limit treats as no room.
    const int64_t q0 = iabs(q[1 - 1] / 2), q1 = iabs(q[1] / 2), q2 = iabs(q[2] / 2), q3 = iabs(q[3] / 2),
                  q4 = iabs(q[4] / 2);
    m.rx = int16_t(o->bounPels - ((q2 * m.hw + q0 + q4 * m.hh) >> 16));
    m.ry = int16_t(o->bounLines - ((q3 * m.hh + q1 + q4 * m.hw) >> 16));
    return m;
}

// Scales a correction (c or s) so that it stays inside the room.
void limit(int32_t* c, const Room& m) {
    // Adds up the largest shift the correction causes at the edge of the visible area, from
    // scaling, translation and rotation, in whole pixels.
    const int64_t nx = (int64_t(c[2]) * m.hw + iabs(c[0]) + iabs64(int64_t(c[5]) - c[4]) * m.hh) >> 16;
    const int64_t ny = (int64_t(c[3]) * m.hh + iabs(c[1]) + iabs64(int64_t(c[4])) * m.hw) >> 16;
    // No room at all (convergence and misalignment already use the whole
    // margin) leaves no correction rather than dividing by zero.
    auto factor = [](int64_t need, int16_t room) -> int64_t {
        if (need <= room) return 256;
        if (room <= 0) return 0;
        // A factor in 1/256 steps, rounded down so the result does not exceed the room: a need of
        // 120 with a room of 96 gives 204, about 0.8.
        return int16_t((int64_t(room) * 256) / need);
    };
    const int64_t kx = factor(nx, m.rx), ky = factor(ny, m.ry), km = kx < ky ? kx : ky;
    c[0] = int32_t((kx * c[0]) >> 8);
    c[1] = int32_t((ky * c[1]) >> 8);
    // Scale and rotation move both axes, so they take the smaller factor, while each translation
    // needs to respect only its own axis.
    for (int i = 2; i < VSS_COMPONENTS; ++i) c[i] = int32_t((km * c[i]) >> 8);
}

}  // namespace

// Limits the accumulated correction in place. Shake beyond the margin is thus forgotten rather
// than stored up, and the picture can return as soon as the motion reverses.
void vss_post_update_b(VSS_OBJ* o) { limit(o->pC, room_of(o)); }

void vss_post_update_c(VSS_OBJ* o) {
    int32_t* s = o->pS;
    const int32_t* c = o->pC;
    const int32_t* q = o->pQ;
    // Blends from the last applied correction towards the accumulated one. A weight of 0 holds the
    // picture where it is, and 256 takes the new value fully.
    s[0] = int32_t(((256 - int64_t(o->wx)) * s[0] + int64_t(o->wx) * c[0]) >> 8);
    s[1] = int32_t(((256 - int64_t(o->wy)) * s[1] + int64_t(o->wy) * c[1]) >> 8);
    for (int i = 2; i < VSS_COMPONENTS; ++i) s[i] = 0;
    // The blend may still carry a value from an earlier frame, when pQ left more room, so the
    // limit is applied again before the transforms are built.
    limit(s, room_of(o));
    int32_t* L = o->pL;
    int32_t* R = o->pR;
    // The stabilisation part is common to both views, while pQ is split in halves of opposite
    // sign, so the views move apart symmetrically. The rotation term at index 4 has its signs the
    // other way round.
    L[0] = s[0] + q[0] / 2, L[1] = s[1] + q[1] / 2, L[2] = s[2] + q[2] / 2, L[3] = s[3] + q[3] / 2;
    L[4] = s[4] - q[4] / 2, L[5] = s[5];
    R[0] = s[0] - q[0] / 2, R[1] = s[1] - q[1] / 2, R[2] = s[2] - q[2] / 2, R[3] = s[3] - q[3] / 2;
    R[4] = s[4] + q[4] / 2, R[5] = s[5];
    const int64_t FW = o->FW, FH = o->FH;
    auto finish = [&](int32_t* T, int16_t* out) {
        // Moves the reference point of the transform from the picture centre to its corner, so the
        // translation absorbs what scale and rotation do over half the width and height. This
        // changes pL and pR themselves, which is why they are rebuilt from pS on each call.
        T[0] = int32_t(T[0] - (FW * T[2]) / 2 + (FH * (int64_t(T[4]) - T[5])) / 2);
        T[1] = int32_t(T[1] - (FW * T[4]) / 2 - (FH * T[3]) / 2);
        // Matrix terms go out in 1/4096 steps and translations in 1/8 pixel. With all terms zero
        // the result is 4096, 0, 0, 0, 4096, 0, the identity, and a translation of 10 pixels comes
        // out as 80.
        out[0] = int16_t((T[2] + 65536) >> 4);
        out[1] = int16_t((T[5] - T[4]) >> 4);
        out[2] = int16_t(T[0] >> 13);
        out[3] = int16_t(T[4] >> 4);
        out[4] = int16_t((T[3] + 65536) >> 4);
        out[5] = int16_t(T[1] >> 13);
    };
    finish(L, o->pOutL);
    finish(R, o->pOutR);
}

// The three steps must run in this order: take in the new jitter, limit the accumulated
// correction, then blend and build the transforms. The semaphore is taken without waiting and its
// result is ignored, so this call does not block on it.
void vss_post_update(VSS_OBJ* o) {
    vss_post_update_a(o);
    if (o->hResultSem) VKMM_OSAL_ObtainSemaphore(o->hResultSem, VKMM_OSAL_NO_SUSPEND);
    vss_post_update_b(o);
    vss_post_update_c(o);
}

void vss_publish_outputs(VSS_OBJ* o) {
    vss_post_update(o);
    o->tOut.pLeft = o->pOutL, o->tOut.pRight = o->pOutR, o->tOut.pMembership = o->pMembership;
}

}  // extern "C"
