// The video noise filter's pipe nodes on "MSP.VNF": "MSP.NODE.LDCVNF"
// (one camera) and "MSP.NODE.LDCVNF_STEREO" (both views of a stereo pipe
// through one provider).
//
// A node reads the camera context (tCamera of the owner data in its context
// slot, omx_cam_alg_context.h); the video-noise-filter part of the context's
// configuration record (VNF_CAM_CONFIG, behind CAM_ALG_CONFIG.pVnf) gives the
// frame properties, window, rotation, mode byte, the filter's enable byte and
// the output-owner table. Without a configuration record or without that
// part the nodes pass every frame on as it came.
//
// Per frame the one-camera node looks up the filter's tuning (component 26)
// for the shooting conditions, opens or reconfigures the provider, filters
// the input (4:2:2, format 13) with its reference (the previous output) into
// the output frame (4:2:0 or 4:2:2), waits for both buffer events, sets the
// output's windows and keeps the output as the next reference. The
// reference always holds planes of its own: a copy of the pipe's output
// frame (the pipe may release or reuse that frame's planes as soon as the
// frame has passed) or, with the node's own output frame, that frame's
// planes themselves; it is released when it is replaced and at stop.
//
// The stereo node filters the two views one after the other, each with its
// own reference and with the affine transform that the stabilisation
// attached for that view, and hands the outputs on in the input slots.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "msp.h"
#include "msp_node_ldcnsf.h"
#include "msp_tools.h"
#include "msp_vnf.h"
#include "omx_cam_alg_context.h"

extern "C" {

// ---- the camera configuration's video-noise-filter part ----------------------------------------

// The filter's enable byte, a configuration node of its own.
typedef struct VNF_ENABLE_NODE {
    CONF_NODE_HEADER tHeader;
    uint8_t ucEnable;  // 0 off
} VNF_ENABLE_NODE;

// CAM_ALG_CONFIG.pVnf: the fields these nodes read.
typedef struct VNF_CAM_CONFIG {
    TOOLS_VPROP tFrame;       // frame properties: the output format (2 or 13), frame width W and height H
    uint32_t ulWindowWidth, ulWindowHeight;  // the window w x h
    uint8_t eRotation;        // CAM_SYSTEM_CONFIG_ROT_TYPE
    uint8_t ucMode;           // 10 selects the tuning use case 32
    VNF_ENABLE_NODE* pEnable;
    LDCNSF_OWNER_TABLE* pOwners;  // the 160-entry output-owner table
} VNF_CAM_CONFIG;

// Both nodes take the pipe's own configuration update (node control 5),
// CONF_VALIDATE_MSG: {generation, candidate configuration tree}.

// ---- tuning ----------------------------------------------------------------------------------

// Component 26 as the node uses it.
typedef struct VNF_DCC_RECORD {
    uint8_t eOperateMode;
    uint8_t ucUnused0;
    uint8_t eThrMode;
    uint8_t bLumaEnable, bChromaEnable;
    uint8_t eShdMode;
    uint8_t ucLumaSetting, ucChromaSetting, ucFilterSetting;
    uint8_t eEdgeMode, eDsMode;
    int16_t asThr[18];
    int16_t asShd[16];
    int16_t asEdge[12];
    int16_t asDs[4];
    uint8_t ucUnused1;
    uint16_t usPixelPad;
    uint8_t ucYInterpolationType;
    int16_t asAffine[6];
    int16_t asUnused[2];
    uint16_t usLensCenterV, usLensCenterH;
    uint16_t usBackMapThreshold;
    uint16_t usRightShift;
    uint8_t ucKvl, ucKvu, ucKhr, ucKhl;
    uint16_t ausLut[256];
    MSP_VNF_TNF_PARAM tTnf;
} VNF_DCC_RECORD;

// The node's built-in tuning (used when none is found: identity affine, a
// distortion table of 8192, luma-only filtering with every table off, all
// temporal weights 0).
extern const VNF_DCC_RECORD VNF_DCC_DEFAULT;
// 256 entries of 8192: the distortion table config gives the LDC.
extern const uint16_t VNF_DEFAULT_LUT[256];

// The component-26 parser (context word 2 receives the record): the tuning
// database's block decoded into a VNF_DCC_RECORD. -1 for another layout, 0
// for a null destination or a decoded record, 1 for data that does not fit.
int32_t vnf_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                      void* w2, uint32_t checksum);

// The mappers of a tuning record into the node's create parameters.
void VNF_INC_SetLdcParams(MSP_VNF_LDC_PARAM* ldc, const VNF_DCC_RECORD* r);
void VNF_INC_SetAffineParams(MSP_VNF_LDC_PARAM* ldc, const VNF_DCC_RECORD* r);
void VNF_INC_SetNsfParams(MSP_VNF_NSF_PARAM* nsf, const VNF_DCC_RECORD* r);
void VNF_INC_SetTnfParams(MSP_VNF_TNF_PARAM* tnf, const VNF_DCC_RECORD* r);

// ---- MSP.NODE.LDCVNF -------------------------------------------------------------------------

// The node description behind the open record's second word.
typedef struct LDCVNF_NODE_DESC {
    uint8_t eFormat;
    uint8_t aSpare[3];
    uint32_t aulSlots[5];  // not used, camera context, input, output, not used
} LDCVNF_NODE_DESC;

// What of the create parameters only an open gives the provider: a frame
// whose tuning changes it reopens the provider.
typedef struct VNF_OPEN_KEY {
    uint16_t usPixelPad;
    uint8_t ucYInterpolationType;
    uint16_t usLensCenterV, usLensCenterH;
    uint8_t aucK[4];
    uint16_t usBackMapThreshold, usRightShift;
    uint16_t ausLut[256];
    uint8_t aucNsf[9];
} VNF_OPEN_KEY;

typedef struct LDCVNF_NODE_PRIVATE {
    uint8_t bBypass;
    MSP_HANDLE hVnf;
    MSP_VNF_CREATE_PARAM tCreateParams;  // its LDC, NSF and TNF records are the node's own
    MSP_VNF_LDC_DISTORTION* ptDistortion;
    MSP_VNF_LDC_SCALING* ptScaling;
    uint8_t eState;  // 0 idle, 1 started, 2 frame in progress
    void* hInputDoneSem;
    void* hOutputDoneSem;
    uint8_t eInFormat, eOutFormat;
    uint8_t bOwnOutput;
    uint32_t ulLastGeneration;
    BUFMGR_FRAME tRefFrame;  // the reference: the previous output in planes of its own
    uint8_t bRefAllocated;
    MSP_APPCBPARAM_TYPE tCallback;
    AIBH_BUFFER_ALLOC* hFrameAllocator;
    uint8_t bVnfOpened;
    uint32_t ulUnusedSlot0, ulContextSlot, ulInputSlot, ulOutputSlot, ulUnusedSlot1;
    VNF_DCC_RECORD tDcc;  // the tuning of the frame in flight
    VNF_OPEN_KEY tOpenKey;  // what the provider was opened with
} LDCVNF_NODE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDCVNF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCVNF_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer);
// The pipe's configuration update: {generation, root of the candidate
// configuration tree}. The tree's derived region gives the output format
// and frame properties (the port-2 output node), the filter's enable byte
// (the imaging stages' video-noise-filter byte) and the output-owner table
// (the region's ownership table).
MSP_ERROR_TYPE MSP_NODE_LDCVNF_doAlternate(MSP_HANDLE h, const CONF_VALIDATE_MSG* u);

// ---- MSP.NODE.LDCVNF_STEREO ------------------------------------------------------------------

typedef struct LDCVNF_STEREO_NODE_DESC {
    uint8_t eFormat;
    uint8_t aSpare[3];
    // not used, camera context, input 1, input 2, output 1, output 2, not
    // used, transform 1, transform 2
    uint32_t aulSlots[9];
} LDCVNF_STEREO_NODE_DESC;

typedef struct LDCVNF_STEREO_NODE_PRIVATE {
    uint8_t bBypass;
    MSP_HANDLE hVnf;
    MSP_VNF_CREATE_PARAM tCreateParams;
    MSP_VNF_LDC_DISTORTION* ptDistortion;
    MSP_VNF_LDC_SCALING* ptScaling;
    uint8_t eState;
    void* hInputDoneSem;
    void* hOutputDoneSem;
    uint8_t eInFormat, eOutFormat;
    uint8_t bOwnOutput;
    uint32_t ulLastGeneration;
    BUFMGR_FRAME tRefFrame1, tRefFrame2;
    uint8_t bRefAllocated;
    MSP_APPCBPARAM_TYPE tCallback;
    AIBH_BUFFER_ALLOC* hFrameAllocator;
    uint8_t bVnfOpened;
    uint32_t ulUnusedSlot0, ulContextSlot, ulInputSlot1, ulInputSlot2, ulOutputSlot1, ulOutputSlot2, ulUnusedSlot1,
        ulTransformSlot1, ulTransformSlot2;
} LDCVNF_STEREO_NODE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDCVNF_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCVNF_STEREO_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                               void* buffer);
MSP_ERROR_TYPE MSP_VNF_STEREO_INC_doAlternate(MSP_HANDLE h, const CONF_VALIDATE_MSG* u);

}  // extern "C"
