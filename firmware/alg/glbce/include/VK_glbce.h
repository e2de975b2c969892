// The brightness and contrast enhancement's algorithm: the object with its
// two work memories, the monotone curve builder, the global pass (gamma
// tables, exposure value, boxcar histogram statistics, the curve chosen from
// the training examples, the tone table), the local pass's grid and curves,
// and the bilinear weight table.
//
// All arithmetic is integer (divisions truncate toward zero, >> is an
// arithmetic shift) except the exposure value.
#pragma once
#include <stdint.h>

extern "C" {

#define GLBCE_PERSISTENT_SIZE 718u
#define GLBCE_SCRATCH_SIZE 39232u
#define GLBCE_MAX_BLOCKS 45
#define GLBCE_NUM_EXAMPLES 944
#define GLBCE_NUM_FEATURES 59
#define GLBCE_FEATURE_BINS 249

typedef struct GLBCE_GammaPair {
    int16_t value, slope;
} GLBCE_GammaPair;

typedef struct GLBCE_Obj {
    // work pointers
    uint32_t* hist;  // 256 bins
    uint16_t* boxcarLuma;
    uint16_t* inBayer;
    void* reserved[3];
    int16_t* stats;      // mean, mid, range, stretch, low, high
    int16_t* toneWork;   // 1024
    int16_t* toneOut;    // the output buffer's plane 0, 1024
    // working values
    int16_t boost, compress, height, width, bitDepth, bitDepthPlus4, boxcarFactor;
    uint8_t* globalCurve;  // 256
    uint8_t featureBins;
    uint16_t* outBayer;
    int16_t* invGamma12;
    // local pass
    uint8_t* localCurves;  // up to 100 x 256
    uint8_t* tempCurve;    // 256
    // example search
    int16_t* distance;      // 944
    int16_t* distanceCopy;  // 944
    int16_t* candDistance;
    void* reserved2;
    int16_t* candIndex;
    // persistent
    int16_t* blockMean;   // up to 100
    int16_t* blockSlope;  // up to 100
    uint8_t* builtinLimitTable;
    int16_t* builtinLimitX;  // 12
    int16_t* builtinLimitY;  // 12
    // local pass results
    int16_t meanSlope, meanLevel, intercept, intercept2;
    uint8_t numCurves, curvesPerRow, curveRows;
    int16_t spacingX, spacingY;
    // create parameters
    int16_t cHeight, cWidth, cBitDepth, cBoxcarFactor;
    uint8_t* persistent;
    uint32_t persistentSize;
    uint8_t* scratch;
    uint32_t scratchSize;
    uint8_t customGamma;
    int16_t tableBits[2];
    uint8_t previewFlag, captureFlag;
    const uint16_t* gamma12;
    const GLBCE_GammaPair* customPairs;
    int16_t numLimitPoints;
    int16_t* limitX;
    int16_t* limitY;
    uint8_t openByte;
    const uint8_t* frameWeightTable;
    int16_t errorFlag;
    uint32_t scratchUsed, persistentUsed;
    uint8_t* limitTable;
    // frame inputs
    uint16_t* fBoxcar;
    uint16_t* fInBayer;
    uint16_t* fOutBayer;
    uint8_t fBitDepth;
    int16_t wbGains[4];
    int16_t colorMatrix[9];
    uint8_t applyOption;
    int16_t fBoost, fCompress;
    uint8_t localMode;
    int16_t localOffsetStrength, localGainStrength;
    uint32_t exposureTimeUs;
    int16_t gainCondition;
    int16_t fNumber;
    int16_t exposureValue;
    // frame outputs
    void* outToneTable;  // the output buffer's plane 0
    uint8_t curveAt49, curveAt124, curveAt224;
} GLBCE_Obj;

// Tables made by tools/glbce_tables.
extern const uint16_t GLBCE_DefaultGamma[1024];
extern const int8_t GLBCE_HistBasis[GLBCE_NUM_FEATURES * GLBCE_FEATURE_BINS];
extern const int8_t GLBCE_ExampleFeatures[GLBCE_NUM_EXAMPLES * GLBCE_NUM_FEATURES];
extern const uint8_t GLBCE_ExampleCurves[GLBCE_NUM_EXAMPLES * 9];
extern const uint8_t GLBCE_ExampleMean[GLBCE_NUM_EXAMPLES];
extern const uint8_t GLBCE_ExampleMid[GLBCE_NUM_EXAMPLES];
extern const int16_t GLBCE_LocalOffsetTable[256 * 128];
extern const int16_t GLBCE_LocalLowGainTable[256 * 128];
extern const int16_t GLBCE_LocalHighGainTable[256 * 128];
extern const uint16_t GLBCE_Reciprocal[256];
extern const uint32_t GLBCE_ShutterTimes[20];

// The gamma tables of the last global pass (one set for the system).
extern uint16_t GLBCE_Gamma10[1024];
extern uint16_t GLBCE_Gamma12[4096];
extern uint8_t GLBCE_Gamma12To8[4096];
extern int16_t GLBCE_InvGamma12[4096];
extern int16_t GLBCE_InvGamma10[1024];
extern uint8_t GLBCE_Gamma10To8[1024];

// ---- core ----------------------------------------------------------------------------------
void GLBCE_setDimensions(GLBCE_Obj* obj);
// Lays out the memories (error flag when one is too small), installs the
// gain-limit points; the global curve starts as the identity.
void GLBCE_init(GLBCE_Obj* obj);
// n control points, X strictly increasing: out[X[0]..X[n-1]]; Y adjusted in place.
void GLBCE_monotoneCurve(int32_t n, const int16_t* X, int16_t* Y, uint8_t* out);
// The same curve written at out[a] and out[b] only.
void GLBCE_monotoneCurveAt(int32_t n, const int16_t* X, int16_t* Y, uint8_t* out, int32_t a, int32_t b);

// ---- global pass ---------------------------------------------------------------------------
void GLBCE_expandGammaPairs(const GLBCE_GammaPair* pairs, uint16_t* out, int32_t inBits, int32_t outBits);
// GLBCE_Gamma10 (custom pairs or the default), the 12-bit, 12-to-8, inverse
// and 10-bit tables.
void GLBCE_gammaTables(GLBCE_Obj* obj);
void GLBCE_inverseGamma(GLBCE_Obj* obj);
int32_t GLBCE_exposureValue(uint32_t exposureTimeUs, int32_t fNumber);
// Its first two steps: the exposure time in 1/65536 s (q) and the nearest
// of GLBCE_ShutterTimes (returned).
uint32_t GLBCE_shutterStep(uint32_t exposureTimeUs, int64_t* q);
int16_t GLBCE_histStats(const uint32_t* hist, int32_t bits, int16_t* stats);
void GLBCE_farthestOfFour(const int16_t* dist, const int16_t* pos, int32_t* out);
void GLBCE_globalCurve(GLBCE_Obj* obj);
void GLBCE_remapHistogram(GLBCE_Obj* obj);
// The work tone table from the global curve.
void GLBCE_toneTable(GLBCE_Obj* obj);
void GLBCE_toneTableThroughGamma(GLBCE_Obj* obj);
void GLBCE_toneTableToPairs(GLBCE_Obj* obj);
// The boxcar luma histogram (256 bins into obj->hist), smoothed twice.
void ModifyBoxCar(GLBCE_Obj* obj);
// The frame's boxcar cells (obj->boxcarLuma) to 16-bit 8-bit luma in place,
// on the coprocessor, with the frame's gains and matrix and GLBCE_Gamma12To8.
void GLBCE_boxcarToLuma(GLBCE_Obj* obj);
// The whole global pass: tables, exposure value, conversion, histogram,
// curve and the 512 tone pairs into the output tone table.
void GLBCE_globalPass(GLBCE_Obj* obj);

// ---- local pass ----------------------------------------------------------------------------
extern int16_t GLBCE_GridDivisions;
extern int16_t GLBCE_WindowFactor;
int32_t GLBCE_gridLayout(int32_t rows, int32_t cols, int32_t* blockRows, int32_t* blocksPerRow, int32_t* stepY,
                         int32_t* stepX);
void GLBCE_gridStep(int32_t rows, int32_t cols, int32_t* stepY, int32_t* stepX);
int32_t GLBCE_localCurves(GLBCE_Obj* obj, const uint16_t* luma, int32_t rows, int32_t cols, const int16_t* offsetTable,
                          const int16_t* lowGainTable, const int16_t* highGainTable, uint8_t* curves);
void GLBCE_composeLocalCurve(GLBCE_Obj* obj);
// A block's curve centre p and anchors lo and hi from its mean index m.
void GLBCE_curveAnchors(int32_t m, int32_t* p, int32_t* lo, int32_t* hi);
// A block's offset o and gains gl and gh (Q12) from the local tables at its
// mean index (a saturated block's index 256 reads row 255).
void GLBCE_blockStrengths(const GLBCE_Obj* obj, int32_t m, const int16_t* offsetTable, const int16_t* lowGainTable,
                          const int16_t* highGainTable, int32_t* o, int32_t* gl, int32_t* gh);
// Steps 1 to 7 of the local pass: the luma through the global curve, the
// curves, their statistics and the gain limit. The statistics are kept in
// `res` (the object's results are published only once the curves applied).
typedef struct GLBCE_LocalResult {
    int16_t meanSlope, meanLevel, intercept, intercept2;
    int32_t numCurves;
} GLBCE_LocalResult;
void GLBCE_localPrepare(GLBCE_Obj* obj, GLBCE_LocalResult* res);
// The processing block of the curve application: 0, 10 (width not a
// multiple of 8 or odd height) or 11 (no block width divides the spacing).
int32_t GLBCE_localBlock(int32_t width, int32_t height, int32_t spacingX, int32_t spacingY, int32_t* bw, int32_t* bh);

// Applies the curves to the frame on the coprocessor (the frame's weight
// table in obj->frameWeightTable): 0, 10 or 11 (the processing block), 12
// when the coprocessor operation could not be built (nothing is run).
int32_t GLBCE_applyLocalCurves(GLBCE_Obj* obj, const uint16_t* inFrame, uint16_t* outFrame, int32_t width,
                               const uint8_t* curves, int32_t one);
void GLBCE_localPass(GLBCE_Obj* obj);

// One pass for the frame the provider has copied in: the global pass for
// local mode 0, the local pass for 1, nothing for other values.
void GLBCE_run(GLBCE_Obj* obj);

// ---- weight table --------------------------------------------------------------------------
// Fills height x width bytes; 0, or 10 when the table could not be completed
// (a stride that is not a multiple of 16, a failed activation or copy).
int32_t GLBCE_makeWeightTable(uint8_t* table, int32_t height, int32_t width, int32_t bits, int32_t boxcarFactor);

}  // extern "C"
