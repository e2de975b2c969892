// The one-camera video stabiliser: from the image pipe's row and column sums
// of two consecutive frames it measures the displacement of each block of a
// 3 x 3 grid, clusters the block vectors, takes the dominant cluster's mean
// as the frame's global motion and moves a crop window against it
// (VidStab_Decide). The motion also feeds the motion-triggered exposure
// decision (VidStab_MtisDecide).
//
// All arithmetic is integer: Q8 is a value x 256, Q14 x 16384, Q15 x 32768;
// a quarter pel is a quarter of a decimated pixel or line.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

#define VIDSTAB_NB 9           // blocks of the 3 x 3 grid
#define VIDSTAB_MAX_SUMS 1920  // entries of one direction's sums
#define VIDSTAB_MAX_VECTOR 640 // entries of one vector

// The sixteen words of row-sum and column-sum settings: for each part the
// vector count, vertical start, count and step, horizontal start, count
// and step, and the shift.
typedef struct VS_SUMS_CONFIG {
    uint32_t aRow[8];
    uint32_t aCol[8];
} VS_SUMS_CONFIG;
static_assert(sizeof(VS_SUMS_CONFIG) == 64, "sixteen words");

typedef struct VIDSTAB_OPEN_PARAMS {
    int16_t sHeight, sWidth;        // what the sums describe
    int16_t sScaleV, sScaleH;       // the pipe's scale factors
    int16_t sOutHeight, sOutWidth;  // the output frame
    int16_t sBoundLines, sBoundPels;  // margin on each side, frame lines and pixels
    int16_t sSearchV, sSearchH;     // search ranges, frame lines and pixels; < 0 default
    uint16_t usDampBorderV, usDampCentreV, usDampBorderH, usDampCentreH;  // Q15
    int32_t lBlurLimit, lMaxAnalogGain, lMaxDigitalGain, lMinExposure;
} VIDSTAB_OPEN_PARAMS;
static_assert(sizeof(VIDSTAB_OPEN_PARAMS) == 44 && offsetof(VIDSTAB_OPEN_PARAMS, lBlurLimit) == 28,
              "the open record");

// What the provider hands back with each frame.
typedef struct VIDSTAB_RESULT {
    int16_t sOffsetX, sOffsetY;      // crop position, output pixels
    uint16_t usWeightV, usWeightH;   // Q14
    int16_t sMotionV8, sMotionH8;    // reported motion, Q8
    int16_t asBlockV[VIDSTAB_NB];    // block displacements, decimated lines
    int16_t asBlockH[VIDSTAB_NB];    // and pixels
    int16_t sFrameTime;
} VIDSTAB_RESULT;
static_assert(sizeof(VIDSTAB_RESULT) == 50 && offsetof(VIDSTAB_RESULT, asBlockV) == 12, "the frame result");

// The exposure proposal (query 1 of the provider).
typedef struct MTIS_RESULT {
    int32_t lStatus;
    int32_t lNewAnalogGain;   // Q8
    int32_t lNewDigitalGain;  // Q8
    int32_t lNewExposure;
    int32_t lExpectedMotion;  // pixels
} MTIS_RESULT;

typedef struct VIDSTAB_STATE {
    // ---- the core part ("VS struct size")
    int32_t lSharpLow, lSharpHigh;
    int32_t lPosH, lPosV;  // crop position, quarter pels x 2^15
    int32_t* plSharpV;
    int32_t* plSharpH;
    int32_t* plSharpMin;
    int32_t* plCentreV;
    int32_t* plCentreH;
    int16_t* psScore;
    int16_t* psLabelBoth;
    int16_t* psLabelV;
    int16_t* psLabelH;
    int16_t* psCount;
    int16_t* psWeightSum;
    int16_t* psVecH8;
    int16_t* psVecV8;
    int16_t* psSmoothH8;
    int16_t* psSmoothV8;
    const uint16_t* psRowCur;
    const uint16_t* psColCur;
    const uint16_t* psRowRef;
    const uint16_t* psColRef;
    int16_t* psMember;
    int16_t* psWeight;
    int16_t* psValidV;
    int16_t* psValidH;
    int16_t* psMatrix;
    int16_t* psMotionV;
    int16_t* psMotionH;
    uint16_t* psSumsCur;
    uint16_t* psSumsRef;
    int16_t sAvgMotionH, sAvgMotionV, sAvgMotionMax;
    int16_t sRows, sCols, sShift;
    int16_t sColVectors, sRowVectors;
    int16_t sRowsPerBand, sColsPerBand;
    int16_t sBlockRows, sBlockCols;
    int16_t sClusterWeightGain, sClusterCountGain;
    int16_t sHalfPel;
    int16_t sFirstFrame, sRestart;
    int16_t sPrecision;
    int16_t sBoundH, sBoundV, sBoundPels, sBoundLines;
    int16_t sInnerCols, sInnerRows;
    int16_t sMotionV, sMotionH;
    int16_t sRangeV, sRangeH, sSegV, sSegH;
    int16_t sFrameRangeV, sFrameRangeH;
    int16_t sFreeze;
    int16_t sCropX, sCropY;
    uint16_t usDampBorderV, usDampCentreV, usDampBorderH, usDampCentreH;
    uint16_t usWeightV, usWeightH;
    int16_t sMinClusterSize;
    int16_t sLimitV, sLimitH, sLimitV8, sLimitH8;
    int16_t sLargestV8, sLargestH8;
    int16_t sScaleV, sScaleH;
    int16_t sDecH, sDecV;
    int16_t sHeight, sWidth;
    int16_t sOutHeight, sOutWidth;
    VS_SUMS_CONFIG tSumsConfig;
    // ---- the tail
    int16_t sFrameTime;
    int32_t lBlurLimit, lMaxAnalogGain, lMaxDigitalGain, lMinExposure;
    // working fields of the exposure decision
    int32_t lMotion, lAgHeadroom, lExpHeadroom, lDgHeadroom, lMaxRatio, lBlur, lRatio, lGainProduct;
    int32_t lCurAG, lCurDG, lCurExp, lMotionPelsH, lMotionPelsV;
    int32_t lStatus8, lNewAG16, lNewDG16, lNewExp8, lNewMotion8;
    // the memory table
    void* pExternal;
    uint32_t ulExternalSize;
    void* pPersistent;
    uint32_t ulPersistentSize;
    void* pScratch;
    uint32_t ulScratchSize;
    VIDSTAB_OPEN_PARAMS tParams;
    int16_t sStatus;
    int32_t lExternalNeed, lPersistentNeed, lScratchNeed;
    // per-frame inputs
    const uint16_t* psSumsIn;
    const uint16_t* psSumsPrev;
    int16_t sRangeOverrideV, sRangeOverrideH;
    int16_t sFreezeRequest;
    int16_t sFrameTimeIn;
    int32_t lAnalogGainIn, lDigitalGainIn, lExposureIn;
    VIDSTAB_RESULT tResult;
    MTIS_RESULT tMtisResult;
} VIDSTAB_STATE;

// The core part, as the initialisation's trace reports it.
#define VIDSTAB_CORE_SIZE ((int)offsetof(VIDSTAB_STATE, sFrameTime))

// Status codes of the initialisation and the memory check.
enum {
    VIDSTAB_OK = 0,
    VIDSTAB_FRAME_TOO_SMALL = 3,
    VIDSTAB_BAD_BOUNDARY = 4,
    VIDSTAB_NO_PERSISTENT = 5,
    VIDSTAB_NO_SCRATCH = 6,
    VIDSTAB_NO_EXTERNAL = 7,
    VIDSTAB_BAD_LIMITS = 8,
};

// Geometry, sums settings, constants and start position from tParams; the
// status (also in sStatus).
int16_t VidStab_Init(VIDSTAB_STATE* s);
// Carves the three memories of the memory table; sets sStatus 5, 6 or 7
// when one is too small.
int16_t VidStab_CheckMemory(VIDSTAB_STATE* s);
// The sums settings of a caller's frame, the state untouched.
VS_SUMS_CONFIG VidStab_SumsConfigFor(int16_t height, int16_t width, int16_t scaleV, int16_t scaleH);
// One frame: psSumsIn against psSumsPrev, the result in tResult.
void VidStab_Process(VIDSTAB_STATE* s);
void VidStab_MatchProjections(VIDSTAB_STATE* s);
void VidStab_EstimateGlobalMotion(VIDSTAB_STATE* s);
void VidStab_ListVectors(VIDSTAB_STATE* s, int16_t* count, int pass);
void VidStab_MergeClusters(VIDSTAB_STATE* s, int16_t* count, int16_t threshold, int pass);
void VidStab_ClusterCentres(VIDSTAB_STATE* s, int16_t count, int pass);
void VidStab_LargestCentre(VIDSTAB_STATE* s, int16_t count);
// The result's block part without estimating.
void VidStab_ReadBlockVectors(VIDSTAB_STATE* s);
// The crop decision after an estimate.
void VidStab_Decide(VIDSTAB_STATE* s);
// The exposure proposal into tMtisResult.
void VidStab_MtisDecide(VIDSTAB_STATE* s);
// The 32 x 16 fractional product of the decision: a x b / 2^15 up to the lowest bit.
int32_t VidStab_Mpy(int32_t a, uint16_t b);

}  // extern "C"
