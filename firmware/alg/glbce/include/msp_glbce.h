// "MSP.GLBCE": the brightness and contrast enhancement provider. Opened with
// the frame geometry and the gain-limit points; per frame an input buffer
// (plane 0 the boxcar cells, plane 1 the Bayer frame, word 21 the frame
// parameters) and an output buffer (plane 0 the tone table, plane 1 the
// output frame, word 21 the result record), in either order; the second runs
// the pass (global or local) with the coprocessor resources held, and both
// go back through the callback (port 0, then port 1). Config 0 makes the
// weight table of a size, config 1 frees it.
#pragma once
#include <stdint.h>

#include "msp.h"
#include "VK_glbce.h"

extern "C" {

#define MSP_GLBCE_STATE_HOST 1
#define MSP_GLBCE_STATE_ACTIVE 2
#define MSP_GLBCE_CONFIG_WEIGHTS_CREATE 0
#define MSP_GLBCE_CONFIG_WEIGHTS_FREE 1

typedef struct MSP_GLBCE_CREATE_PARAM {
    int16_t sImageHeight, sImageWidth, sBitDepth, sBoxcarFactor;
    uint8_t bCaptureMode;
    uint8_t bCustomGamma;
    const GLBCE_GammaPair* pCustomGamma;  // 512 pairs
    int16_t sNumLimitPoints;
    int16_t* psLimitX;
    int16_t* psLimitY;
    uint8_t* pLimitTable;  // 256 bytes
    uint16_t usTableBits[2];
    uint8_t bLast;
} MSP_GLBCE_CREATE_PARAM;

typedef struct MSP_GLBCE_FRAME_PARAM {
    uint32_t ulExposureTimeUs;
    int16_t sGainCondition;
    uint16_t usUnused[3];
    int16_t sFNumber;  // 1/256 units; 0 selects f/2.8
    uint16_t usUnused2;
    uint16_t usWbGain[4];
    int16_t sColorMatrix[9];
    uint8_t ucApplyOption;
    int16_t sBoostStrength;
    int16_t sCompressStrength;
    uint8_t bLocalMode;
    const uint8_t* pWeightTable;
    int16_t sLocalOffsetStrength;
    int16_t sLocalGainStrength;
    uint32_t ulUnused;
    uint8_t ucUnused;
} MSP_GLBCE_FRAME_PARAM;

typedef struct MSP_GLBCE_FRAME_RESULT {
    uint8_t ucCurveAt49, ucCurveAt124, ucCurveAt224;
    uint8_t ucSpare;
    int16_t* psBlockMean;
    int16_t* psBlockSlope;
    int16_t sMeanSlope, sMeanLevel, sSlopeIntercept, sSlopeIntercept2;
    uint8_t ucNumCurves;
} MSP_GLBCE_FRAME_RESULT;

typedef struct MSP_GLBCE_WEIGHT_PARAM {
    int16_t sHeight, sWidth, sBoxcarFactor;
    uint16_t usSpare;
    uint8_t* pWeightTable;
} MSP_GLBCE_WEIGHT_PARAM;

MSP_ERROR_TYPE MSP_GLBCE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);

// The provider's private context.
struct MSP_BUFFER_TYPE;
struct RM_ClientHandle;
struct RM_ResourceHandle;
typedef struct MSP_GLBCE_HANDLE {
    GLBCE_Obj* obj;
    uint8_t state;
    struct MSP_BUFFER_TYPE* inBuf;
    struct MSP_BUFFER_TYPE* outBuf;
    struct RM_ClientHandle* client;
    struct RM_ResourceHandle* res[4];  // ids 14, 10, 23, 24
    // Its own copy of the gain-limit points it was opened with.
    int16_t limitX[12], limitY[12];
} MSP_GLBCE_HANDLE;

}  // extern "C"
