// "MSP.VNF": the video noise filter on the still-image coprocessor. Each
// frame passes the lens-distortion engine (distortion map on in mode 0, off
// in mode 1, the affine transform always), the noise filter, and a temporal
// filter on the iMX engines that blends every block with the co-located
// block of the previous filtered frame (the reference) by a weight looked up
// from the block's difference; mode 2 runs the temporal filter alone, on
// both iMX engines.
#pragma once
#include <stdint.h>

#include "ip_run.h"
#include "msp.h"

extern "C" {

typedef enum MSP_VNF_MODE {
    MSP_VNF_MODE_LDC_NSF_TNF = 0,
    MSP_VNF_MODE_AFFINE_NSF_TNF = 1,
    MSP_VNF_MODE_TNF = 2,
} MSP_VNF_MODE;

typedef enum MSP_VNF_YUV_FORMAT {
    MSP_VNF_YUV_FORMAT_YCBCR422 = 0,
    MSP_VNF_YUV_FORMAT_YCBCR420 = 1,
} MSP_VNF_YUV_FORMAT;

typedef enum MSP_VNF_CONFIG_INDEX {
    MSP_VNF_CFG_LDC_AFFINE = 0,  // 12 bytes
    MSP_VNF_CFG_LDC_INIT = 1,    // 4
    MSP_VNF_CFG_NSF_THR = 2,     // 36
    MSP_VNF_CFG_NSF_SHD = 3,     // 32
    MSP_VNF_CFG_NSF_EDGE = 4,    // 24
    MSP_VNF_CFG_NSF_DS = 5,      // 8
    MSP_VNF_CFG_TNF = 6,         // 10
} MSP_VNF_CONFIG_INDEX;

typedef struct MSP_VNF_LDC_SCALING {
    uint8_t ucKvl, ucKhl, ucKvu, ucKhr;
    const uint16_t* pusLut;  // 256 entries
    uint16_t usBackMapThreshold;
    uint16_t usRightShift;
} MSP_VNF_LDC_SCALING;

typedef struct MSP_VNF_LDC_DISTORTION {
    uint16_t usLensCenterV, usLensCenterH;
    const MSP_VNF_LDC_SCALING* ptScaling;
} MSP_VNF_LDC_DISTORTION;

typedef struct MSP_VNF_LDC_PARAM {
    uint16_t usPixelPad;
    uint8_t ucYInterpolationType;
    const MSP_VNF_LDC_DISTORTION* ptDistortion;
    int16_t* psAffine;  // a, b, c, d, e, f
    uint16_t usInitX, usInitY;
} MSP_VNF_LDC_PARAM;

typedef struct MSP_VNF_NSF_PARAM {
    uint8_t bLumaEnable, bChromaEnable;
    uint8_t ucLumaSetting, ucChromaSetting, ucFilterSetting;
    uint8_t eThrMode, eShdMode, eEdgeMode, eDsMode;  // 0 off, 2 the caller's table, else the default
    int16_t* psThr;   // 18
    int16_t* psShd;   // 16
    int16_t* psEdge;  // 12
    int16_t* psDs;    // 4
} MSP_VNF_NSF_PARAM;

typedef struct MSP_VNF_TNF_PARAM {
    uint16_t usTnfCtl0, usTnfCtl1, usTnfCtl2, usMaxWeight, usRampLength;
} MSP_VNF_TNF_PARAM;
static_assert(sizeof(MSP_VNF_TNF_PARAM) == 10, "the temporal filter's record is 10 bytes");

typedef struct MSP_VNF_CREATE_PARAM {
    uint32_t ulComputeWidth, ulComputeHeight;
    uint32_t ulInputStride, ulInputStrideChroma;
    uint32_t ulOutputStrideLuma, ulOutputStrideChroma;
    uint8_t eOperateMode, eInputFormat, eOutputFormat;
    MSP_VNF_LDC_PARAM* ptLdcParams;
    MSP_VNF_NSF_PARAM* ptNsfParams;
    MSP_VNF_TNF_PARAM* ptTnfParams;
    uint8_t bChainedPass;
    uint32_t ulViewWidth, ulViewHeight;
    uint8_t eRotation;  // MSP_CONFIG_ROT_TYPE
} MSP_VNF_CREATE_PARAM;

#define MSP_VNF_STATE_HOST 1
#define MSP_VNF_STATE_FULL 2

struct MSP_BUFFER_TYPE;
struct RM_ClientHandle;
struct RM_ResourceHandle;

// Resource handle slots, in the order they are created: ids 14, 10, 9, 8,
// 23, 24.
enum { VNF_RES_14 = 0, VNF_RES_10 = 1, VNF_RES_9 = 2, VNF_RES_8 = 3, VNF_RES_23 = 4, VNF_RES_24 = 5, VNF_RES_COUNT = 6 };

typedef struct VNF_PRIVATE {
    MSP_VNF_CREATE_PARAM tParams;  // the sub-records below are its own
    MSP_VNF_LDC_PARAM* ptLdc;      // with psAffine: 12 bytes
    MSP_VNF_NSF_PARAM* ptNsf;      // with its four tables of 36, 32, 24 and 8 bytes
    MSP_VNF_TNF_PARAM* ptTnf;
    uint8_t bTnfTableValid;
    uint8_t bChanged[7];
    uint8_t ucState;
    struct MSP_BUFFER_TYPE* pInBuf;
    struct MSP_BUFFER_TYPE* pOutBuf;
    struct MSP_BUFFER_TYPE* pRefBuf;
    IP_RUN_AlgoObj* pAlgo;
    struct RM_ClientHandle* hClient;
    struct RM_ResourceHandle* hRes[VNF_RES_COUNT];
} VNF_PRIVATE;

MSP_ERROR_TYPE MSP_VNF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);

// 0 or 513; rounds the caller's compute height down to 8 when every
// condition holds and the mode is not 2.
MSP_ERROR_TYPE MSP_VNF_CheckParams(MSP_VNF_CREATE_PARAM* pCreateParam);

// The coprocessor set-up of modes 0 and 1, and of mode 2.
void VNF_SetupLdcNsfTnf(const MSP_VNF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);
void VNF_SetupTnf(const MSP_VNF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r);

// The temporal filter's weight table at the start of the first iMX
// coefficient memory, or of both.
void VNF_WriteTnfTable(const MSP_VNF_TNF_PARAM* tnf);
void VNF_WriteTnfTableBoth(const MSP_VNF_TNF_PARAM* tnf);

void MSP_VNF_IP_RUN_callback(void);

// The provider's command emitters (each one command, mode 0; the length).
uint32_t CPIS_emitPackedPointOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA,
                                int32_t lineB, int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width,
                                int32_t height, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                                uint32_t formatSelA, uint32_t skipA, uint32_t opcode, volatile uint16_t* out);
uint32_t CPIS_emitRowPairOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA,
                            int32_t lineB, int32_t rowsB, int32_t lineC, int32_t rowsC, int32_t width, int32_t height,
                            uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift, uint32_t opcode,
                            volatile uint16_t* out);
uint32_t CPIS_emitWindowOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t rowsA, int32_t winW,
                           int32_t winH, int32_t lineC, int32_t rowsC, int32_t width, int32_t height, int32_t step,
                           int32_t rowOffset, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                           volatile uint16_t* out);
uint32_t CPIS_emitLimitCmd(uint32_t select, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                           volatile uint16_t* out);

// The output offsets every completed output buffer receives (bytes).
uint32_t MSP_VNF_OutputLumaOffset(void);
uint32_t MSP_VNF_OutputChromaOffset(void);

}  // extern "C"
