// The two pipe nodes of the stereo stabilisation: "MSP.NODE.VIDEO_STAB_STEREO"
// (stabilisation of both views through an "MSP.VSS" instance) and
// "MSP.NODE.MM_AC" (convergence and misalignment through "MSP.SAC_SMAC").
//
// Both reach their inputs through the pipe's frame message: at each slot
// offset of the node a presence byte, then (at +4) a pointer to the slot's
// record.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "msp.h"
#include "msp_tools.h"
#include "msp_vss.h"

extern "C" {

// What the nodes read of the camera's configuration.
typedef struct VSS_CAMERA_CONFIG {
    uint8_t bVstabEnable;
    uint8_t bVstabStandby;
    uint8_t nLayoutCode;  // frame packing: 1 side by side (horizontal factor), 2 top and bottom
    uint8_t nPad;
    uint32_t nFullWidth, nFullHeight;
    uint16_t nFrameWidth, nFrameHeight;  // the stabilisation's input (statistics) size
    uint32_t nScale;                     // divided by 128: the sub-sampling factor
    uint16_t nConvMode;
    int16_t nConvManual;
    uint32_t aConvWords[4];  // the selected point's further words (mode 3)
    // The image pipe's row-and-column-sum settings of each camera.
    uint32_t aSumsSettings[2][16];
    uint8_t bSumsValid;
    CONF_NODE_HEADER* pSumsNode;  // marked changed when the settings change (may be null)
    // The configuration update of MM_AC.
    uint32_t nWinWidth, nWinHeight;
    TOOLS_VPROP* pFrameProps;
    uint32_t nSumsWidth, nSumsHeight, nSumsGeneration;
} VSS_CAMERA_CONFIG;

// The camera context: the configuration port's data and the start argument's first word.
typedef struct VSS_CAMERA_CONTEXT {
    VSS_CAMERA_CONFIG* pConfig;
    MSP_HANDLE hDccServer;
    MSP_HANDLE h3A;  // the two-camera 3A provider
} VSS_CAMERA_CONTEXT;

// The records the two nodes are handed (start argument, alternate
// configuration, configuration update) carry this tag first: a pipe that
// hands them a record of its own (the camera pipe's start record, its
// validation message) is told apart by its first word, and the node then
// passes frames on untouched.
#define VSS_RECORD_TAG 0x56535331u

// The start argument: {tag, camera context, frame allocator}.
typedef struct VSS_NODE_START {
    uint32_t nTag = VSS_RECORD_TAG;
    VSS_CAMERA_CONTEXT* pContext;
    AIBH_BUFFER_ALLOC* pAllocator;
} VSS_NODE_START;

// The statistics port's record: a reference-counted statistics buffer and a word kept beside it.
typedef struct VSS_STATS_RECORD {
    uint16_t* pStats;
    uint32_t nWord;
} VSS_STATS_RECORD;

// ---- MSP.NODE.VIDEO_STAB_STEREO ----------------------------------------------------------

// Alternate configuration (control 5 {id, record}).
typedef struct VSS_ALT_CONFIG {
    uint8_t bApplies;
    TOOLS_VPROP* pOutput;  // the stabilised output's video properties
    uint32_t nSumsWidth, nSumsHeight;
} VSS_ALT_CONFIG;
typedef struct VSS_ALT_PARAM {
    uint32_t nTag = VSS_RECORD_TAG;
    uint32_t nId;
    const VSS_ALT_CONFIG* pRecord;
} VSS_ALT_PARAM;

// Port offsets (word index): 1 configuration, 2 input frame, 3 output frame,
// 4 statistics, 6 left transform, 7 right transform.
enum { VSS_PORT_CONFIG = 1, VSS_PORT_IN = 2, VSS_PORT_OUT = 3, VSS_PORT_STATS = 4, VSS_PORT_LEFT = 6, VSS_PORT_RIGHT = 7 };

typedef struct MSP_NODE_VIDEO_STAB_STEREO_PRIVATE {
    uint32_t nCropWidth, nCropHeight;
    uint8_t bBypass;
    uint8_t bStandby;
    VSS_STATS_RECORD tHeld;
    uint32_t nConfigId;
    void* hSem;
    MSP_APPCBPARAM_TYPE tCallback;
    MSP_HANDLE hProvider;
    uint8_t bProviderOpen;
    uint8_t bProviderClosed;  // closed after a failed process; stop does not close it again
    uint8_t bNoCropTraced;
    uint8_t bForeign;  // started with another record: frames pass untouched until stop
    uint32_t nFrameWidth, nFrameHeight;
    int16_t* pLeft;
    int16_t* pRight;
    uint32_t aOffsets[8];
} MSP_NODE_VIDEO_STAB_STEREO_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_STEREO_providerCallback(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1,
                                                           void* p2);

// ---- MSP.NODE.MM_AC ----------------------------------------------------------------------

// Frame-message slots (index into the eleven offsets).
enum {
    MMAC_SLOT_CONTEXT = 1,
    MMAC_SLOT_FULL_LEFT = 2,
    MMAC_SLOT_FULL_RIGHT = 3,
    MMAC_SLOT_STATS_LEFT = 4,
    MMAC_SLOT_STATS_RIGHT = 5,
    MMAC_SLOT_SMALL_LEFT = 6,
    MMAC_SLOT_SMALL_RIGHT = 7,
    MMAC_SLOT_OUT_LEFT = 9,
    MMAC_SLOT_OUT_RIGHT = 10,
};

// The configuration update (control 5 {generation, configuration record}).
typedef struct MMAC_CONFIG_UPDATE {
    uint32_t nTag = VSS_RECORD_TAG;
    uint32_t nGeneration;
    VSS_CAMERA_CONFIG* pConfig;
} MMAC_CONFIG_UPDATE;

typedef struct MM_AC_PRIVATE {
    uint32_t ulWinWidth, ulWinHeight;
    uint8_t bBypass;
    uint32_t ulLastConfigGeneration, ulLastSumsGeneration;
    void* hDoneSemaphore;
    MSP_APPCBPARAM_TYPE tCallback;
    MSP_HANDLE hSacSmac;
    BUFMGR_FRAME* pHeldLeft;
    BUFMGR_FRAME* pHeldRight;
    BUFMGR_FRAME* pHeldSmallLeft;
    BUFMGR_FRAME* pHeldSmallRight;
    uint8_t bStarted;
    uint8_t bRequest;
    uint8_t bForeign;  // started with another record: frames pass untouched until stop
    uint32_t ulSumsWidth, ulSumsHeight;
    MSP_VSS_DATA tData;
    MSP_HANDLE h3A;
    AIBH_BUFFER_ALLOC* pFrameAllocator;
    uint16_t* pHeldStatsLeft;
    uint16_t* pHeldStatsRight;
    VSS_CAMERA_CONTEXT* pContext;
    uint32_t aSlots[11];
} MM_AC_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_MM_AC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MM_AC_ProviderCallback(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);

}  // extern "C"
