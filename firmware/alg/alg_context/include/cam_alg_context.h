// What the image-processing pipe nodes (stabilisation, face detection, the
// red-eye stages) read of the camera: the camera configuration record's
// flags and sizes, the camera context that carries it with the tuning
// server, the sums geometry and settings and the face list, the start
// argument of the pipe's nodes, and the frame-message slot helpers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bufmgr.h"
#include "msp.h"
#include "msp_pipe_mngr.h"

extern "C" {

// The camera configuration record, the fields these nodes use.
typedef struct CAM_ALG_CONFIG {
    uint8_t bVidStab;          // video stabilisation
    uint8_t bVidStabStandby;
    uint8_t bMtis;             // motion-triggered capture
    uint8_t bMtisStandby;
    uint8_t bReducedMargin;
    uint8_t bFaceDetect;
    uint8_t bRedEye;
    uint8_t nReserved;
    uint32_t nStabInWidth, nStabInHeight;    // the stabilisation input
    uint32_t nStabOutWidth, nStabOutHeight;  // and its output
} CAM_ALG_CONFIG;

#define FD_LIST_MAX 15u
// The face list of the face-detection node: rectangles in the frame's
// coordinates, in the engine's order.
typedef struct FD_FACE_LIST_RECT {
    uint32_t ulLeft, ulTop, ulWidth, ulHeight;
} FD_FACE_LIST_RECT;
typedef struct CAM_FACE_LIST {
    uint32_t ulCount;
    FD_FACE_LIST_RECT atRect[FD_LIST_MAX];
    uint8_t aucConfidence[FD_LIST_MAX];
    int32_t alPriority[FD_LIST_MAX];
    uint16_t ausAngle[FD_LIST_MAX];
} CAM_FACE_LIST;
static_assert(offsetof(CAM_FACE_LIST, aucConfidence) == 244 && offsetof(CAM_FACE_LIST, alPriority) == 260 &&
                  offsetof(CAM_FACE_LIST, ausAngle) == 320 && sizeof(CAM_FACE_LIST) == 352,
              "the face list's layout");

// The camera context.
typedef struct CAM_ALG_CONTEXT {
    CAM_ALG_CONFIG* pConfig;
    MSP_HANDLE hDccServer;      // the tuning-database server
    uint32_t nSumsHeight;       // the frame the row and column sums cover
    uint32_t nSumsWidth;
    int16_t sScaleV, sScaleH;   // the pipe's scale factors
    uint32_t aSumsSettings[2][16];  // per camera: what the image pipe applies
    CAM_FACE_LIST tFaces;
} CAM_ALG_CONTEXT;

// The configuration record of a configuration update (control 5) as the
// stabilisation node reads it, and the update's parameter.
typedef struct CAM_ALG_STAB_UPDATE {
    uint8_t bVidStab, bMtis, bReducedMargin, nReserved;
    uint32_t nWinWidth, nWinHeight;     // the stabilised output window
    void* pFrameProps;                  // TOOLS_VPROP of the frames the pipe makes
    uint32_t nSumsWidth, nSumsHeight;   // the frame the sums cover
    uint32_t nSumsGeneration;
    int16_t sScaleV, sScaleH;
    uint32_t aSumsSettings[16];
    uint8_t bSumsValid;
    void* pSumsNode;                    // the settings' configuration node (CONF_NODE_HEADER)
} CAM_ALG_STAB_UPDATE;
// The tag comes first: a node reads it from whatever record it is handed,
// and any record has a first word.
typedef struct CAM_ALG_UPDATE_PARAM {
    uint32_t nTag = 0x43414D32u;  // CAM_ALG_UPDATE_TAG: the record is one of these
    uint32_t nGeneration;
    CAM_ALG_STAB_UPDATE* pConfig;
} CAM_ALG_UPDATE_PARAM;
#define CAM_ALG_UPDATE_TAG 0x43414D32u

#define CAM_ALG_START_TAG 0x43414D31u

// The argument of a node's start (the record the start parameter's first
// word points at).
typedef struct CAM_ALG_START_ARG {
    // CAM_ALG_START_TAG: the record is one of these. The camera's pipes
    // that carry these nodes before they hand them this record give them
    // another one, which the nodes must not read as this (nor read past
    // its first word to find out).
    uint32_t nTag = CAM_ALG_START_TAG;
    CAM_ALG_CONTEXT* pContext;
    AIBH_BUFFER_ALLOC* pFrameAllocator;
    void* pHeap;  // a tools memory descriptor
} CAM_ALG_START_ARG;

// ---- frame-message slots: a presence byte, then a pointer ------------------------------

#define CAM_ALG_NO_SLOT 0xFFFFFFFFu

static inline void* CamAlg_Slot(const void* msg, uint32_t offset) {
    if (!msg || offset == CAM_ALG_NO_SLOT || static_cast<const uint8_t*>(msg)[offset] == 0) return nullptr;
    void* p;
    memcpy(&p, static_cast<const uint8_t*>(msg) + offset + 4, sizeof p);
    return p;
}
static inline void CamAlg_ClearSlot(void* msg, uint32_t offset) {
    if (!msg || offset == CAM_ALG_NO_SLOT) return;
    memset(static_cast<uint8_t*>(msg) + offset, 0, 4 + sizeof(void*));
}
static inline void CamAlg_SetSlot(void* msg, uint32_t offset, uint8_t presence, void* p) {
    static_cast<uint8_t*>(msg)[offset] = presence;
    memcpy(static_cast<uint8_t*>(msg) + offset + 4, &p, sizeof p);
}
// The start argument behind a node's start parameter, or null (also when
// the record there is not a start argument of these nodes).
static inline CAM_ALG_START_ARG* CamAlg_StartArg(void* param) {
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    auto* a = ctx ? static_cast<CAM_ALG_START_ARG*>(ctx->pArg) : nullptr;
    return a && a->nTag == CAM_ALG_START_TAG ? a : nullptr;
}
// The record behind a start parameter is there but is not a start argument.
static inline bool CamAlg_ForeignStart(void* param) {
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    return ctx && ctx->pArg && !CamAlg_StartArg(param);
}
// The slot offsets behind a node's open record, or null.
static inline const uint32_t* CamAlg_OpenOffsets(void* param) {
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    return ctx ? static_cast<const uint32_t*>(ctx->pNodeParam) : nullptr;
}
// The node's event to its pipe.
static inline MSP_ERROR_TYPE CamAlg_Report(MSP_HANDLE h, MSP_EVENT_TYPE e, uint32_t value, void* p) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, e, reinterpret_cast<void*>(uintptr_t(value)), p)
                           : MSP_ERROR_NONE;
}

}  // extern "C"
