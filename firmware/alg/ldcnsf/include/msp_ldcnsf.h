// "MSP.LDCNSF": the lens-distortion correction and noise-filter provider on
// the still-image coprocessor. Open checks the create parameters by mode,
// aligns the caller's compute width and height, fills one coprocessor
// run-time record (two in MODE_FAST_NSF) for the mode and registers it;
// config copies one pending record (affine, start point, the four noise-filter
// tables) for the next frame.
#pragma once
#include <stdint.h>

#include "ip_run.h"
#include "msp.h"

extern "C" {

typedef enum MSP_LDCNSF_OPERATE_MODE {
    MODE_LDC = 0,
    MODE_LDC_ALT = 1,
    MODE_NSF = 2,
    MODE_LDC_AFFINE_NSF = 3,
    MODE_LDC_AFFINE = 4,
    MODE_LDC_NSF = 5,
    MODE_FAST_NSF = 6,
} MSP_LDCNSF_OPERATE_MODE;

typedef enum MSP_LDCNSF_DATA_FORMAT {
    MSP_LDCNSF_YUV_FORMAT_YCBCR422 = 0,
    MSP_LDCNSF_YUV_FORMAT_YCBCR420 = 1,
    MSP_LDCNSF_BAYER_FORMAT_16BIT = 2,
    MSP_LDCNSF_BAYER_FORMAT_12BIT_PACKED = 3,
    MSP_LDCNSF_BAYER_FORMAT_8BIT_A = 4,
    MSP_LDCNSF_BAYER_FORMAT_8BIT_B = 5,
} MSP_LDCNSF_DATA_FORMAT;

typedef enum MSP_LDCNSF_TABLE_SEL { MSP_LDCNSF_TABLE_OFF = 0, MSP_LDCNSF_TABLE_DEFAULT = 1, MSP_LDCNSF_TABLE_USER = 2 } MSP_LDCNSF_TABLE_SEL;

typedef enum MSP_LDCNSF_CONFIG_INDEX {
    MSP_LDCNSF_CONFIG_AFFINE = 0,
    MSP_LDCNSF_CONFIG_START = 1,
    MSP_LDCNSF_CONFIG_THRESHOLD = 2,
    MSP_LDCNSF_CONFIG_SHADING = 3,
    MSP_LDCNSF_CONFIG_EDGE = 4,
    MSP_LDCNSF_CONFIG_DESATURATION = 5,
} MSP_LDCNSF_CONFIG_INDEX;

typedef struct MSP_LDCNSF_LENS_COEFFS {
    uint8_t ucKvL, ucKhL, ucKvU, ucKhR;
    const uint16_t* pusLut;  // 256 entries
    uint16_t usRth;          // the engine takes the low byte
    uint8_t ucShift;
} MSP_LDCNSF_LENS_COEFFS;

typedef struct MSP_LDCNSF_LENS_PARAMS {
    uint16_t usLensCentreY, usLensCentreX;
    const MSP_LDCNSF_LENS_COEFFS* ptLensCoeffs;
} MSP_LDCNSF_LENS_PARAMS;

typedef struct MSP_LDCNSF_NSF_PARAMS {
    uint8_t bLumaEnable, bChromaEnable;
    uint8_t ucLumaOption, ucChromaOption;
    uint8_t ucNsfControl;  // 2 bits
    uint8_t eThresholdSel, eShadingSel, eEdgeSel, eDesaturationSel;  // MSP_LDCNSF_TABLE_SEL
    const int16_t* psThreshold;     // 18
    const int16_t* psShading;       // 16
    const int16_t* psEdge;          // 12
    const int16_t* psDesaturation;  // 4
} MSP_LDCNSF_NSF_PARAMS;

typedef struct MSP_LDCNSF_CREATE_PARAM {
    uint32_t ulComputeWidth, ulComputeHeight;
    uint32_t ulInputStride, ulInputStrideChroma;
    uint32_t ulOutputStride, ulOutputStrideChroma;
    uint8_t eOperateMode, eInputFormat, eOutputFormat;
    uint16_t usLdcPixelPad;
    uint8_t ucLdcYInterpolation;
    const MSP_LDCNSF_LENS_PARAMS* ptLdcLensParams;
    const int16_t* psLdcAffine;  // a, b, c, d, e, f
    uint16_t usLdcInitX, usLdcInitY;
    uint8_t ucLdcInitColor;
    MSP_LDCNSF_NSF_PARAMS tNsfParams;
    uint32_t ulViewWidth, ulViewHeight;
    uint8_t eRotation;  // MSP_CONFIG_ROT_TYPE
} MSP_LDCNSF_CREATE_PARAM;

// The handle's copy of the geometry, strides, mode and formats.
typedef struct MSP_LDCNSF_GEOMETRY {
    uint32_t ulComputeWidth, ulComputeHeight;
    uint32_t ulInputStride, ulInputStrideChroma;
    uint32_t ulOutputStride, ulOutputStrideChroma;
    uint8_t eOperateMode, eInputFormat, eOutputFormat;
} MSP_LDCNSF_GEOMETRY;

#define MSP_LDCNSF_STATE_NONE 0
#define MSP_LDCNSF_STATE_HOST 1
#define MSP_LDCNSF_STATE_SET_UP 2

// One run-time record with its sub-blocks.
typedef struct MSP_LDCNSF_RECORD {
    IP_RUN_AlgoObj* pAlgo;
} MSP_LDCNSF_RECORD;

struct MSP_BUFFER_TYPE;
struct RM_ClientHandle;
struct RM_ResourceHandle;

// Resource handle slots, in the context's order.
enum { MSP_LDCNSF_RES_14 = 0, MSP_LDCNSF_RES_8 = 1, MSP_LDCNSF_RES_24 = 2, MSP_LDCNSF_RES_9 = 3, MSP_LDCNSF_RES_10 = 4 };

typedef struct MSP_LDCNSF_HANDLE {
    MSP_LDCNSF_GEOMETRY stMspLdcNsfCreateParam;
    int16_t* psAffine;  // config 0: 6 values
    uint16_t usStart[2];  // config 1: x, y
    uint8_t ucLumaOption, ucChromaOption;
    int16_t* psThreshold;      // config 2: 18
    int16_t* psShading;        // config 3: 16
    int16_t* psEdge;           // config 4: 12
    int16_t* psDesaturation;   // config 5: 4
    uint32_t ulViewWidth, ulViewHeight;
    uint8_t eRotation;
    uint8_t bPending[6];
    uint8_t ucState;
    struct MSP_BUFFER_TYPE* pInBuf;
    struct MSP_BUFFER_TYPE* pOutBuf;
    IP_RUN_AlgoObj* pMain;       // the only record, or the second pass in MODE_FAST_NSF
    IP_RUN_AlgoObj* pFirstPass;  // MODE_FAST_NSF's first pass
    struct RM_ClientHandle* hClient;
    struct RM_ResourceHandle* hRes[5];  // ids 14, 8, 24, 9, 10
    uint8_t bHoldsPassSem;  // counted among the users of the shared pass semaphore
} MSP_LDCNSF_HANDLE;

MSP_ERROR_TYPE MSP_LDCNSF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);

// The set-up routines by mode (run inside open, on the caller's aligned
// parameters).
void MSP_LDCNSF_SetupLdc(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);
void MSP_LDCNSF_SetupNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);
void MSP_LDCNSF_SetupLdcNsf422(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);
void MSP_LDCNSF_SetupLdcNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);
void MSP_LDCNSF_SetupFastNsf(const MSP_LDCNSF_CREATE_PARAM* cp, IP_RUN_AlgoObj* first, IP_RUN_AlgoObj* main,
                             uint32_t intermediatePhys);
void MSP_LDCNSF_SetFourPhaseSteps(IP_RUN_AlgoObj* r);

// The half-block operation of the iMX B programmes: each 16-bit element of
// A (two a vector) to two neighbouring lanes of C (four a vector), B
// fixed; the argument list of CPIS_emitBlockOp (rowsA, lineB, rowsB and
// rowsC are not used). Returns the number of words written.
uint32_t CPIS_emitHalfBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA, int32_t lineB,
                              int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width, int32_t height, uint32_t typeA,
                              uint32_t typeB, uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out);

// The size check of a frame's buffer (0 or 513), on the handle's copy of
// the create parameters; a plane at a tiled address (0x60000000 up to, not
// including, 0x77FFFFFF) is not checked. Rows (H: the compute height; Ha:
// H aligned down to 8) times the plane's stride from the create parameters:
//   MODE_NSF: plane 0 H + 32, the 4:2:0 chroma plane H / 2 + 16;
//   MODE_LDC, MODE_LDC_ALT, MODE_LDC_AFFINE: plane 0 Ha, chroma Ha / 2;
//   MODE_LDC_AFFINE_NSF, MODE_LDC_NSF and MODE_FAST_NSF's input: plane 0
//     Ha + 32, chroma (Ha + 32) / 2;
//   MODE_FAST_NSF's output: plane 0 Ha + 48, chroma (Ha + 32) / 2 rows
//     rounded up to a multiple of 8 (the second pass's whole block rows: 4
//     rows more at a height of 8 modulo 16) and 16 bytes (both passes write
//     16 lines / bytes into the plane).
// Other modes refuse input and output buffers; other ids pass.
MSP_ERROR_TYPE MSP_LDCNSF_CheckBufferSize(MSP_LDCNSF_HANDLE* p, const struct MSP_BUFFER_TYPE* b);

// The completion callbacks of the main and the first-pass record.
void MSP_LDCNSF_IP_RUN_callback(void);
void MSP_LDCNSF_FirstPassDone(void);

// The built-in noise-filter tables.
extern const int16_t MSP_LDCNSF_DefaultThreshold[18];
extern const int16_t MSP_LDCNSF_DefaultShading[16];
extern const int16_t MSP_LDCNSF_DefaultEdge[12];
extern const int16_t MSP_LDCNSF_DefaultDesaturation[4];
extern const int16_t MSP_LDCNSF_ZeroThreshold[18];

// The output offsets set at open (bytes), shared by all instances.
uint32_t MSP_LDCNSF_OutputLumaOffset(void);
uint32_t MSP_LDCNSF_OutputChromaOffset(void);

}  // extern "C"
