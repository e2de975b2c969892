// The lens-distortion and noise-filter pipe nodes on "MSP.LDCNSF":
// "MSP.NODE.LDCNSF.PRV" (variant 0, the preview stream), ".CAPMAIN" (1, the
// main image of a capture), ".CAPTHUMB" (2, its thumbnail) and ".CAPSNAP"
// (3, a snapshot in the preview's geometry), one integration module; and
// "MSP.NODE.LDC_CA", which corrects raw Bayer frames in place.
//
// A node reads two camera contexts from its frame message (the tuning
// context and the context whose configuration record gives the geometry):
// each is the camera context (tCamera, omx_cam_alg_context.h) of the owner
// data its slot holds (in a camera pipe slot 0 the owner data itself, slot
// 8 the buffer set's copy); the lens-distortion part of the context's
// configuration record (LDCNSF_CAM_CONFIG, behind CAM_ALG_CONFIG.pLdcNsf)
// gives the frame properties, output rectangle, rotation and enable bytes.
// Without a configuration record or without that part a node is bypassed.
// The node reads the input frame and the pipe's output frame too. Per frame
// it asks the tuning database for the noise-filter (21) and lens-distortion
// (22) components, runs the provider on the input and the output buffer,
// waits for both buffer events and sets the output frame's windows. The
// preview node keeps its provider from start to stop (closed by every
// config, reopened by the next frame); the capture nodes make, run and
// destroy it within a frame and hand the corrected frame on in the input
// slot.
//
// Start takes the record a pipe's start hands every node
// (CAM_ALG_START_RECORD, cam_alg_context.h): the allocator of its frame
// memory region allocates the node's own frames. Until a start (after init
// and after stop) and while bypassed, a node passes frames on as they come;
// a capture node then copies each input frame into the pipe's output frame
// beside it, as the pipe's later nodes may read either.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "ldcnsf_dcc.h"
#include "ldcnsfstr_dcc.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_ldcnsf.h"
#include "msp_tools.h"
#include "omx_cam_alg_context.h"

extern "C" {

typedef enum LDCNSF_NODE_VARIANT {
    LDCNSF_NODE_PRV = 0,
    LDCNSF_NODE_CAPMAIN = 1,
    LDCNSF_NODE_CAPTHUMB = 2,
    LDCNSF_NODE_CAPSNAP = 3,
} LDCNSF_NODE_VARIANT;

#define LDCNSF_OWNER_ENTRIES 160u

// The output-owner table: a configuration node of its own; a node claims
// the entry at its output-slot offset by writing its handle there.
typedef struct LDCNSF_OWNER_TABLE {
    CONF_NODE_HEADER tHeader;
    MSP_HANDLE ahOwner[LDCNSF_OWNER_ENTRIES];
} LDCNSF_OWNER_TABLE;

// The lens-distortion and noise-filter part of the camera configuration
// record (CAM_ALG_CONFIG.pLdcNsf), the fields these nodes use.
typedef struct LDCNSF_CAM_CONFIG {
    TOOLS_VPROP tPreview;   // format 2 or 13, frame width W and height H
    uint32_t ulWindowWidth, ulWindowHeight;  // the preview window w' x h'
    TOOLS_VPROP tCapMain;   // format 24 on the corrected capture path
    TOOLS_VPROP tCapThumb;  // the same, with the thumbnail's width
    uint32_t ulOutX, ulOutY, ulOutWidth, ulOutHeight;  // the output rectangle
    uint8_t eRotation;      // CAM_SYSTEM_CONFIG_ROT_TYPE
    uint8_t ucMode;         // 2 selects the raw node's capture tuning (use case 8)
    uint8_t ucNsfEnable;    // 0 off; 1 and 2 on
    uint8_t ucLdcEnable;
    uint8_t ucCaEnable;     // the raw node's switch
    uint32_t ulTuningCondition;  // the further tuning-condition word
    LDCNSF_OWNER_TABLE* pOwners;
} LDCNSF_CAM_CONFIG;

// The root of a configuration tree and the configuration update (node
// control 5) that hands it over with its generation.
typedef struct LDCNSF_CONFIG_ROOT {
    uint32_t ulCapture;  // 0 for a preview configuration, non-zero for a capture
    CAM_ALG_CONFIG* pConfig;  // the camera configuration record
} LDCNSF_CONFIG_ROOT;
#define LDCNSF_UPDATE_TAG 0x4C444331u
typedef struct LDCNSF_UPDATE_PARAM {
    uint32_t nTag;  // LDCNSF_UPDATE_TAG: the record is one of these (any other is not read further)
    uint32_t ulGeneration;
    LDCNSF_CONFIG_ROOT* pRoot;
} LDCNSF_UPDATE_PARAM;

// The node description behind the open record's second word.
typedef struct LDCNSF_NODE_DESC {
    uint8_t eFormat;   // AIBH format of the output; 0: the input's
    uint8_t eVariant;
    uint8_t aSpare[2];
    uint32_t aulSlots[5];  // tuning context, camera context, input, output, not used
} LDCNSF_NODE_DESC;

// The tuning records as the parsers decode them.
typedef struct LDCNSF_NSF_DCC_RECORD {
    uint8_t ucUnused;
    uint8_t bFastNsf;
    uint8_t eThresholdSel;
    uint8_t bLumaEnable, bChromaEnable;
    uint8_t eShadingSel;
    uint8_t ucLumaOption, ucChromaOption, ucNsfControl;
    uint8_t eEdgeSel, eDesaturationSel;
    uint8_t ucSpare;
    int16_t asThreshold[18];
    int16_t asShading[16];
    int16_t asEdge[12];
    int16_t asDesaturation[4];
} LDCNSF_NSF_DCC_RECORD;
static_assert(sizeof(LDCNSF_NSF_DCC_RECORD) == sizeof(NsfDccParams), "the noise-filter component's record");

typedef struct LDCNSF_LDC_DCC_RECORD {
    uint8_t ucUnused, ucSpare;
    uint16_t usPixelPad;
    uint8_t ucYInterpolation, ucSpare2;
    int16_t asAffine[6];
    uint16_t usInitX, usInitY;
    uint16_t usLensCenterV, usLensCenterH;
    uint16_t usBackMapThreshold;
    uint16_t usRightShift;
    uint8_t ucKvl, ucKvu, ucKhr, ucKhl;
    uint16_t ausLut[256];
} LDCNSF_LDC_DCC_RECORD;
static_assert(sizeof(LDCNSF_LDC_DCC_RECORD) == sizeof(LdcDccParams), "the lens-distortion component's record");

extern const LDCNSF_NSF_DCC_RECORD LDCNSF_NSF_DCC_DEFAULT;
extern const LDCNSF_LDC_DCC_RECORD LDCNSF_LDC_DCC_DEFAULT;
// Entry i = 8192 - 0.02 i^2, rounded.
extern const uint16_t LDCNSF_DEFAULT_LUT[256];

typedef struct LDCNSF_PAD_UPDATE {
    uint32_t ulWidthPad, ulWidthAlign, ulHeightPad, ulHeightAlign, ulStrideAlign;
} LDCNSF_PAD_UPDATE;

typedef struct LDCNSF_NODE_PRIVATE {
    MSP_HANDLE hLdcNsf;
    MSP_LDCNSF_CREATE_PARAM tCreateParams;
    MSP_APPCBPARAM_TYPE tCallback;
    void* hInputDoneSem;
    void* hOutputDoneSem;
    uint8_t eState;  // 0 closed, 1 open, 2 frame in progress
    uint32_t ulLastGeneration;
    uint8_t eConfigFormat, eOutFormat, eVariant, bOwnOutput;
    uint32_t ulStartEvent, ulEndEvent;
    uint8_t bBypass;
    uint32_t ulPadWidth, ulPadHeight;
    LDCNSF_PAD_UPDATE tPadUpdate;
    AIBH_BUFFER_ALLOC* hFrameAllocator;
    uint8_t bLdcNsfOpened;
    uint32_t ulTuningContextSlot, ulContextSlot, ulInputSlot, ulOutputSlot, ulUnusedSlot;
    // This build's own: no start since init or stop (frames pass on).
    uint8_t bNotStarted;
    // This build's own: the pipe's last configuration update gave this
    // node the entry at ulOutputSlot of the configuration tree's ownership
    // table (the one the camera's video node reads).
    uint8_t bTreeOwner;
    // The tuning records of the frame in flight (the provider takes their
    // tables at the frame's start).
    LDCNSF_NSF_DCC_RECORD tNsfRecord;
    LDCNSF_LDC_DCC_RECORD tLdcRecord;
} LDCNSF_NODE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDCNSF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile, uint32_t variant);
MSP_ERROR_TYPE MSP_NODE_LDCNSF_PRV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPMAIN_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPTHUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPSNAP_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSF_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer);

// 1 when the variant does not run for this configuration, 0 when it runs.
uint32_t LDCNSF_IsLdcBypassed(uint32_t variant, const LDCNSF_CAM_CONFIG* g);
// The configuration update of node control 5, by variant (0; 2 for an
// unknown variant).
MSP_ERROR_TYPE MSP_LDCNSF_INC_Conf(MSP_HANDLE h, const LDCNSF_UPDATE_PARAM* u);
// The mappers of the tuning records into the create parameters.
void LDCNSF_INC_SetNsfParams(MSP_LDCNSF_NSF_PARAMS* n, const LDCNSF_NSF_DCC_RECORD* r);
void LDCNSF_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSF_LDC_DCC_RECORD* r);

// ---- MSP.NODE.LDCNSFSTR.* (two cameras) ----------------------------------------------------

// The node description: format byte (not used), variant byte, two spare
// bytes, then seven slots: tuning context, camera context, input and output
// of the first view, input and output of the second, one not used.
typedef struct LDCNSFSTR_NODE_DESC {
    uint8_t eFormat;
    uint8_t eVariant;
    uint8_t aSpare[2];
    uint32_t aulSlots[7];
} LDCNSFSTR_NODE_DESC;

typedef struct LDCNSFSTR_NSF_DCC_RECORD {
    uint8_t ucUnused;
    uint8_t eThresholdSel;
    uint8_t bLumaEnable, bChromaEnable;
    uint8_t eShadingSel;
    uint8_t ucLumaOption, ucChromaOption, ucNsfControl;
    uint8_t eEdgeSel, eDesaturationSel;
    int16_t asThreshold[18];
    int16_t asShading[16];
    int16_t asEdge[12];
    int16_t asDesaturation[4];
} LDCNSFSTR_NSF_DCC_RECORD;

typedef struct LDCNSFSTR_LDC_DCC_RECORD {
    uint8_t aucUnused[3];
    uint8_t ucYInterpolation;
    int16_t asAffine[6];
    uint16_t usInitX, usInitY;
    uint16_t usLensCenterV, usLensCenterH;
    uint16_t usBackMapThreshold;
    uint16_t usRightShift;
    uint8_t ucKvl, ucKvu, ucKhr, ucKhl;
    uint16_t ausLut[256];
} LDCNSFSTR_LDC_DCC_RECORD;

extern const LDCNSFSTR_NSF_DCC_RECORD LDCNSFSTR_NSF_DCC_DEFAULT;
extern const LDCNSFSTR_LDC_DCC_RECORD LDCNSFSTR_LDC_DCC_DEFAULT;

typedef struct LDCNSFSTR_NODE_PRIVATE {
    MSP_HANDLE hLdcNsf;
    MSP_LDCNSF_CREATE_PARAM tCreateParams;
    MSP_APPCBPARAM_TYPE tCallback;
    void* hInputDoneSem;
    void* hOutputDoneSem;
    uint8_t eState;
    uint32_t ulLastGeneration;
    uint8_t eOutFormat, eVariant, bOwnOutput, bOwnOutput2;
    uint32_t ulStartEvent, ulEndEvent;
    uint8_t bBypass;
    uint8_t bPadded;
    // This build's own: config's bypass for a frame set without all four
    // frames or of a format the node does not take; the next config that
    // finds them clears it (bBypass stays the configuration updates').
    uint8_t bConfigBypass;
    AIBH_BUFFER_ALLOC* hFrameAllocator;
    uint8_t bLdcNsfOpened;
    uint32_t ulTuningContextSlot, ulContextSlot, ulInputSlot, ulOutputSlot, ulInputSlot2, ulOutputSlot2, ulUnusedSlot;
    uint8_t bNotStarted;  // as for the one-camera node
    LDCNSFSTR_NSF_DCC_RECORD tNsfRecord;
    LDCNSFSTR_LDC_DCC_RECORD tLdcRecord;
} LDCNSFSTR_NODE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile, uint32_t variant);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_PRV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPMAIN_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPTHUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPSNAP_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                           void* buffer);
MSP_ERROR_TYPE MSP_LDCNSFSTR_INC_Conf(MSP_HANDLE h, const LDCNSF_UPDATE_PARAM* u);
void LDCNSFSTR_INC_SetNsfParams(MSP_LDCNSF_NSF_PARAMS* n, const LDCNSFSTR_NSF_DCC_RECORD* r);
void LDCNSFSTR_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSFSTR_LDC_DCC_RECORD* r);

// The live-node count of the two-camera coprocessor nodes.
extern uint32_t ulLdcVnfStereoNodeCount;

// ---- MSP.NODE.LDC_CA --------------------------------------------------------------------

extern const uint16_t LDC_CA_LUT_UNITY[256];  // every entry 8192
extern const uint16_t LDC_CA_LUT_090[256];    // every entry 7373
extern const LDCNSF_LDC_DCC_RECORD LDC_CA_LDC_DCC_DEFAULT;

typedef struct LDC_CA_NODE_PRIVATE {
    MSP_HANDLE hLdcNsf;
    MSP_LDCNSF_CREATE_PARAM tCreateParams;
    MSP_APPCBPARAM_TYPE tCallback;
    void* hDoneSem;
    uint8_t eState;  // 0 closed, 1 open, 2 frame started, 3 one buffer event, 4 both
    void* pDoneMessage;
    uint32_t ulLastGeneration;
    BUFMGR_FRAME tOutFrame;
    AIBH_BUFFER_ALLOC* hFrameAllocator;
    uint8_t bBypass;
    uint32_t ulUnusedSlot0, ulContextSlot, ulInputSlot, ulUnusedSlot1;
    uint8_t bNotStarted;  // as for the one-camera node
    LDCNSF_LDC_DCC_RECORD tLdcRecord;
} LDC_CA_NODE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_LDC_CA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_NODE_LDC_CA_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer);
void LDC_CA_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSF_LDC_DCC_RECORD* r);

static_assert(sizeof(LDCNSFSTR_NSF_DCC_RECORD) == sizeof(NsfStereoDccParams), "the two-camera noise-filter record");
static_assert(sizeof(LDCNSFSTR_LDC_DCC_RECORD) == sizeof(LdcStereoDccParams), "the two-camera lens-distortion record");

// The live-node count of the one-camera coprocessor nodes (the first starts
// the coprocessor run-time, the last one counted out stops it).
extern uint32_t ulLdcVnfNodeCount;

}  // extern "C"
