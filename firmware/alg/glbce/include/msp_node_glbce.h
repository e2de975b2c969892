// The enhancement's three pipe nodes, one integration module:
// "MSP.NODE.GBCE_WT" (variant 0) keeps the weight table of the frame size,
// "MSP.NODE.GBCE" (variant 1) owns the "MSP.GLBCE" provider and runs the
// global pass, "MSP.NODE.GLBCE" (variant 2) borrows that provider and runs
// the local pass on the frame in place. They meet through the enhancement's
// shared fields of the camera configuration block.
#pragma once
#include <stdint.h>

#include "msp.h"
#include "msp_glbce.h"
#include "msp_tools.h"

extern "C" {

typedef enum GLBCE_NODE_VARIANT {
    GLBCE_NODE_WEIGHTS = 0,
    GLBCE_NODE_GLOBAL = 1,
    GLBCE_NODE_LOCAL = 2,
} GLBCE_NODE_VARIANT;

// The enhancement's fields of the camera configuration block.
typedef struct GLBCE_SHARED_STATE {
    uint32_t ulFrameWidth, ulFrameHeight;  // the size of the weight table
    MSP_HANDLE hGlbceProvider;
    void* hGlbceDoneSem;
    uint8_t* pGlbceWeightTable;
    uint32_t ulGlbcePublished1, ulGlbcePublished2, ulGlbcePublished3;
    void* pGlbceToneTable;
    const uint32_t* pGlbcePublishSource;  // at least five words, filled by other nodes
} GLBCE_SHARED_STATE;

// The camera settings the nodes read.
typedef struct GLBCE_WB_RECORD {
    uint32_t ulWord0;
    const uint16_t* pGains;  // four channel gains
} GLBCE_WB_RECORD;
typedef struct GLBCE_GAMMA_RECORD {
    uint32_t ulWord0, ulWord1;
    const GLBCE_GammaPair* pTable;  // 512 pairs
} GLBCE_GAMMA_RECORD;
typedef struct GLBCE_SETTINGS_BLOCK {
    uint8_t bGbceEnable, bGlbceEnable, ucMode;
} GLBCE_SETTINGS_BLOCK;
typedef struct GLBCE_CAMERA_SETTINGS {
    uint32_t ulExposureTimeUs;
    int16_t sTuningCondition2;
    const GLBCE_WB_RECORD* pWb;
    const int16_t* const* ppColorMatrix;  // nine coefficients
    const GLBCE_GAMMA_RECORD* pGamma;
    MSP_HANDLE hDccServer;
    const GLBCE_SETTINGS_BLOCK* pSettings;
} GLBCE_CAMERA_SETTINGS;

// The frame buffer entry and the frame-format entry.
typedef struct GLBCE_FRAME_BUFFER {
    uint16_t* pFrame;
    uint32_t ulStride;  // bytes
    uint32_t ulLines;
} GLBCE_FRAME_BUFFER;
typedef struct GLBCE_FRAME_FORMAT {
    uint16_t* pBoxcar;
    uint32_t ulWidth, ulHeight, ulBoxcarFactor;
    uint8_t ucDataFormat;  // 16: 12 bits a sample, else 10
} GLBCE_FRAME_FORMAT;

// An entry of a configuration data block: its second word points to the
// configuration node.
typedef struct GLBCE_CONFIG_ENTRY {
    uint32_t ulKind;
    void* pNode;
} GLBCE_CONFIG_ENTRY;

// Positions of the six configuration offsets; an offset of
// GLBCE_NO_ENTRY means the pipe has no such entry.
enum {
    GLBCE_OFS_SHARED = 0,
    GLBCE_OFS_SETTINGS = 1,
    GLBCE_OFS_FRAME = 2,
    GLBCE_OFS_FORMAT = 3,
    GLBCE_OFFSETS = 6,
};
#define GLBCE_NO_ENTRY 0xFFFFFFFFu

// The node description (the open parameter's second word points to it).
typedef struct GLBCE_NODE_DESC {
    uint8_t ucByte;
    uint32_t aOffsets[GLBCE_OFFSETS];
} GLBCE_NODE_DESC;
typedef struct GLBCE_NODE_OPEN_PARAM {
    uint32_t ulWord0;
    const GLBCE_NODE_DESC* pDesc;
} GLBCE_NODE_OPEN_PARAM;

// The node's control record (control's parameter points to a pointer to it).
typedef struct GLBCE_NODE_CONTROL {
    void* pCameraConfig;
    uint32_t ulWord1;
    TOOLS_MEM_DESC* pMem;
} GLBCE_NODE_CONTROL;

#define GLBCE_TONE_TABLE_BYTES 8192u
#define GLBCE_LIMIT_TABLE_BYTES 272u
#define GLBCE_NODE_POINTS 16

typedef struct MSP_NODE_GLBCE_CTX {
    MSP_HANDLE hProvider;
    MSP_APPCBPARAM_TYPE tCallback;
    MSP_GLBCE_CREATE_PARAM tCreate;
    MSP_GLBCE_WEIGHT_PARAM tWeights;
    void* hDoneSem;
    TOOLS_MEM_DESC* pMem;
    uint8_t ucVariant;
    uint8_t* pToneTable;
    uint8_t* pLimitTable;
    uint8_t bProviderOpen;
    uint8_t bBypass;
    int16_t asLimitX[GLBCE_NODE_POINTS], asLimitY[GLBCE_NODE_POINTS];
    uint8_t ucDescByte;
    uint32_t aOffsets[GLBCE_OFFSETS];
    // The frame parameters and results handed to the provider.
    MSP_GLBCE_FRAME_PARAM tFrame;
    MSP_GLBCE_FRAME_RESULT tResult;
} MSP_NODE_GLBCE_CTX;

MSP_ERROR_TYPE MSP_NODE_GLBCE_initGbceWt(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_GLBCE_initGbce(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_GLBCE_initGlbce(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_GLBCE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile, uint32_t variant);
MSP_ERROR_TYPE MSP_NODE_GLBCE_providerCallback(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE event, void* port,
                                               void* buffer);

// The live-node count the one-camera coprocessor pipe nodes share: the
// first node counted starts the coprocessor run-time, the last one counted
// out stops it.
extern uint32_t ulLdcVnfNodeCount;

}  // extern "C"
