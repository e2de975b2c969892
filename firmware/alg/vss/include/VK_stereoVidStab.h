// The stereo stabilisation object: the one structure that the projection
// matching and clustering, the convergence decision, the block-matching
// misalignment estimation and the motion filter with its per-view correction
// transforms all work on. Its working arrays are carved out of the
// persistent block by vss_mem_layout.
//
// Fixed point: transforms, convergence and misalignment Q16 (65536 = one
// pixel or 1.0), scale ratios Q10, weights Q8; divisions truncate toward 0.
#pragma once
#include <stdint.h>

extern "C" {

#define VSS_REGIONS 9
#define VSS_COMPONENTS 6
#define VSS_MAX_POINTS 5
#define VSS_EXCLUDED 0xFFFEu
#define VSS_PERSISTENT_SIZE 100000u
#define VSS_SCRATCH_SIZE 15000u
#define VSS_AUX_SIZE 1u

// Error codes of the set-up (16-bit, in the object and in the query answer).
enum {
    VSS_ERR_NONE = 0,
    VSS_ERR_TOO_LARGE = 2,
    VSS_ERR_TOO_SMALL = 3,
    VSS_ERR_MARGIN_ZERO = 4,
    VSS_ERR_MARGIN_LARGE = 5,  // also: persistent block too small
    VSS_ERR_AUX = 6,
    VSS_ERR_SCRATCH = 7,
};

// What smac_estimate hands back: the object's output area.
typedef struct VSS_OUTPUTS {
    int16_t* pLeft;         // left output transform {A, B, TX, C, D, TY}
    int16_t* pRight;        // right output transform
    uint16_t* pMembership;  // nine region flags of the convergence decision
    int32_t aMisalign[4];   // committed k0, k1, k2, candidate k0
} VSS_OUTPUTS;

typedef struct VSS_OBJ {
    // ---- configuration block (written by the provider's open)
    uint8_t* pScratch;
    uint32_t nScratchSize;
    uint8_t* pPersistent;
    uint32_t nPersistentSize;
    uint8_t* pAux;
    uint32_t nAuxSize;
    uint16_t V, H;    // frame height and width (statistics and full-size frames)
    uint16_t w, h;    // small-frame width and height
    uint16_t FW, FH;  // full-frame width and height
    uint16_t A, B;    // horizontal and vertical ratio factors
    uint8_t mH, mH2, mV, mV2;  // margins in percent (the second of each pair stays 0)
    int16_t nError;
    uint32_t nMemScratch, nMemPersistent, nMemAux;
    uint32_t aGridAnswer[16];

    // ---- stage switches
    uint8_t bStabOn, bHoldMatrix, bMisalignOn;

    // ---- convergence parameters and their working copies
    uint16_t nConvMode;
    int16_t nConvManual;
    uint16_t nPointX, nPointY, nMaxRange;
    int16_t nConvOffset;
    uint16_t wMode;
    int16_t wManual;
    uint16_t wPointX, wPointY, wMaxRange;
    int16_t wOffset;

    // ---- frame inputs
    const uint16_t* pStat1;  // current frame (stabilisation) or first view (convergence)
    const uint16_t* pStat2;  // previous frame or second view
    const uint16_t* pRow1;
    const uint16_t* pRow2;
    const uint16_t* pCol1;
    const uint16_t* pCol2;
    const uint8_t* pFrames[4];   // full first, full second, small first, small second (4:2:2)
    const uint8_t* pWorking[4];  // the estimation's own copy of the four pointers

    // ---- grid
    uint16_t sh, sv, nh, nv, nh3, nv3, s;
    uint32_t aDesc[16];

    // ---- projection matching and clustering
    int16_t Ry, Rx, ly, lx, Ry2, Rx2;
    int32_t c0, c1, Ry8, Rx8, Ry8b, Ry8c, ws, wm;
    int16_t d5;
    uint16_t nMinCluster;
    uint8_t bFirstFrame, bReset;

    // ---- margins
    int16_t bounPels, bounLines;

    // ---- block-matching grids (small frames, then full size)
    int16_t Wr, Hr, ox, oy, mx, my, rw, rh;
    int16_t WR, HR, OX, OY, MX, MY, RW, RH;
    int32_t kx, ky, kmax;
    int16_t d;
    int16_t bx, by, bw, bh, BW, BH, R;
    int16_t nRStrips, nRRest, nBhStrips, nBhRest;

    // ---- filter constants
    int32_t aGain[VSS_COMPONENTS], aVelSmooth[VSS_COMPONENTS], aDamp[VSS_COMPONENTS];
    int16_t nConvWeight;  // 243 of 256
    uint16_t wx, wy;      // follow weights
    uint16_t nRamp;       // 26

    // ---- convergence and misalignment values
    int32_t nConvSmoothed;
    uint16_t nRegions, nMinRegions, nPointsPerRegion;
    uint32_t nTextureThr;
    uint16_t nScoreWA, nScoreWB, nMinPoints, nOutlierLimit, nConsistency;
    int16_t Rc, Rf, nMaxDisp;

    // ---- misalignment state
    uint8_t bConverged;
    int16_t nCounter;
    int32_t nResidual;

    // ---- motion state
    uint8_t fx, fy;
    uint8_t bNewMotion;  // a stabilisation step's motion not yet accumulated into the correction

    // ---- outputs
    void* hResultSem;
    VSS_OUTPUTS tOut;

    // ---- working arrays (persistent block)
    int32_t *pRowConf, *pColConf, *pMinConf, *pDx256, *pDy256, *pFDx, *pFDy;
    uint16_t *pChosen, *pPrevChosen, *pRowMask, *pColMask;
    int16_t *pDy, *pDx;
    int32_t *pS, *pL, *pR, *pQ;  // smoothed, left, right, decision output
    int16_t *pOutL, *pOutR;
    uint16_t* pMembership;
    int32_t *pC, *pE, *pP, *pVel;  // accumulated correction, motion estimate, path, velocity
    uint16_t *pRegionMask, *pPointCount;
    int32_t *pMisNew, *pMisCommitted, *pMisCand;
    uint16_t *pCopy1, *pCopy2;
    int32_t *pClMeanDy, *pClMeanDx, *pClScore;
    uint16_t *pLabComb, *pLabRows, *pLabCols, *pClSize, *pClSupport, *pClMatrix;
    uint8_t* pStrip;
    uint16_t *pColSums, *pRowSums;
    uint32_t *pTexA, *pTexB;
    uint16_t* pCentreDist;
    uint16_t *pSelScore, *pSelCol, *pSelRow;
    int16_t *pPtX, *pPtY, *pPtDx, *pPtDy;
    uint8_t *pBlockBuf, *pWinBuf;
} VSS_OBJ;

// ---- set-up ----------------------------------------------------------------------
void stereoVSAlgConfig(VSS_OBJ* o);
void vss_grid_config(VSS_OBJ* o);
void stereoVSInit(VSS_OBJ* o);
void stereoVSMemEstimate(VSS_OBJ* o);
uint32_t vss_mem_layout(VSS_OBJ* o, uint8_t* base);
uint32_t vss_align_pad(const void* block);

// ---- projection matching and clustering ---------------------------------------------
void vss_proj_match(VSS_OBJ* o, int16_t rangeY, int16_t rangeX);
// pass 0 combined labels, 1 row labels, 2 column labels.
void vss_cluster_label(VSS_OBJ* o, uint16_t* count, uint32_t pass);
void vss_cluster_grow(VSS_OBJ* o, uint16_t* count, int32_t threshold, uint32_t pass);
// filtered: 1 averages the filtered displacements, 0 dy256 and dx256.
void vss_cluster_stats(VSS_OBJ* o, uint16_t count, uint32_t filtered);
void vss_global_motion(VSS_OBJ* o);
void vss_copy_bytes_2d(const uint8_t* src, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, uint32_t row,
                       uint32_t col, uint32_t rows, uint32_t cols);

// ---- convergence -------------------------------------------------------------------
void sac_frame_step(VSS_OBJ* o);
void stereoDecideConvergence(VSS_OBJ* o);
// The target of modes 1 and 2 from the cluster values (mean dx * 256):
// `value` is the maximum (or, in mode 2's small case, the chosen cluster's
// mean), exposed for the table of cases.
int16_t stereoDecideRangeTarget(int32_t maxValue, int32_t minValue, int32_t smallValue, int16_t offset,
                                uint16_t maxRange);

// ---- misalignment ------------------------------------------------------------------
// Runs on the system core: reads the four frames and the object, writes only
// the object; the address of the output area, or 0 when it skipped the work.
uint32_t smac_estimate(VSS_OBJ* o);
void smac_estimate_regions(VSS_OBJ* o);
void smac_region_projections(VSS_OBJ* o, int32_t col, int32_t row);
void smac_block_texture(VSS_OBJ* o);
void smac_block_centre_dist(VSS_OBJ* o, int32_t col, int32_t row);
int32_t vss_smac_peak_search(VSS_OBJ* o);
void smac_block_match(VSS_OBJ* o, int32_t col, int32_t row, int32_t region, int32_t count);
void smac_fit_misalign(VSS_OBJ* o);
void stereoDecideMisalign(VSS_OBJ* o);
void vss_copy_luma_interleaved(const uint8_t* src, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, int32_t row,
                               int32_t col, int32_t rows, int32_t cols);

// ---- motion filter and outputs --------------------------------------------------------
void vss_frame_step(VSS_OBJ* o);
void vss_motion_filter(VSS_OBJ* o);
void vss_publish_outputs(VSS_OBJ* o);
void vss_post_update(VSS_OBJ* o);
void vss_post_update_a(VSS_OBJ* o);
void vss_post_update_b(VSS_OBJ* o);
void vss_post_update_c(VSS_OBJ* o);

}  // extern "C"
