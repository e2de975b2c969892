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

// The stage enables and the camera mode a node decides its bypass by.
typedef struct GLBCE_SETTINGS_BLOCK {
    uint8_t bGbceEnable, bGlbceEnable, ucMode;
} GLBCE_SETTINGS_BLOCK;

// The enhancement's part of the camera configuration record
// (CAM_ALG_CONFIG.pGlbce, omx_cam_alg_context.h), made and filled by the
// camera: the settings block and the fields the three nodes meet through.
typedef struct GLBCE_CAM_CONFIG {
    GLBCE_SETTINGS_BLOCK tSettings;
    GLBCE_SHARED_STATE tShared;
} GLBCE_CAM_CONFIG;

// What a node reads of the camera for a frame, gathered from the pipe's
// buffer set (below).
typedef struct GLBCE_WB_RECORD {
    uint32_t ulWord0;
    const uint16_t* pGains;  // four channel gains
} GLBCE_WB_RECORD;
typedef struct GLBCE_GAMMA_RECORD {
    uint32_t ulWord0, ulWord1;
    const GLBCE_GammaPair* pTable;  // 512 pairs
} GLBCE_GAMMA_RECORD;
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

// An entry of the pipe's buffer set: a kind byte, then a pointer.
typedef struct GLBCE_CONFIG_ENTRY {
    uint32_t ulKind;
    void* pNode;
} GLBCE_CONFIG_ENTRY;

// Positions of the six offsets into the buffer set (the capture pipe's
// node parameters); an offset of GLBCE_NO_ENTRY means the pipe has no such
// entry. At them the nodes find:
// - shared: the owner data (OWNER_DATA); its camera context's configuration
//   record holds the enhancement's part, whose shared fields live across
//   frames;
// - settings: the set's copy of the owner data: the camera context
//   (exposure time, second tuning condition, tuning server, the part's
//   settings block) and the ISP parameter record (white-balance gains, the
//   first colour matrix, the gamma table when it has 512 pairs);
// - frame: the raw frame (BUFMGR_FRAME: plane 0, line stride, lines);
// - format: the raw frame's boxcar cells (a plain block of four 16-bit
//   sums per cell) of the copy's raw width and height, 8 x 8 cells, or
//   16 x 16 above 4096 pixels across, of 12-bit samples.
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

// The record a pipe's start hands each node (control's parameter is the
// node context, whose first word points to it): the owner data, the frame
// memory region and the pipe's small heap, which the node's buffers come
// from.
typedef struct GLBCE_NODE_CONTROL {
    void* pOwner;
    void* pFrameRegion;
    void* hSmallHeap;  // MemMgr_HeapHandle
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
    TOOLS_MEM_DESC tMem;  // the small heap of the start record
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
