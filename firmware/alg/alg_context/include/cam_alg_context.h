// What the image-processing pipe nodes (stabilisation, face detection, the
// red-eye stages) read of the camera: the camera context (the owner data's
// tCamera, omx_cam_alg_context.h) with the camera configuration record's
// flags and sizes, the tuning server, the sums geometry and settings and
// the face list; the start record a pipe hands its nodes; the
// configuration update's record; and the frame-message slot helpers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bufmgr.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "omx_cam_alg_context.h"
#include "omx_iss_cam.h"
#include "omx_iss_cam_usecase.h"

extern "C" {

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

// The record a pipe's start hands each of its nodes (the node context's
// argument, MSP_NODE_CONTEXT.pArg): the use case's owner-data cell and
// the two words that follow it, the pipe's frame memory region and its
// small heap.
typedef struct CAM_ALG_START_RECORD {
    OWNER_DATA* pOwner;       // its tCamera is the camera context
    void* pFrameRegion;       // FRAME_MEMORY_REGION: its tAlloc allocates the pipe's frames
    void* hSmallHeap;         // MemMgr_HeapHandle: the pipe's small heap
} CAM_ALG_START_RECORD;
static_assert(sizeof(void*) != 4 || sizeof(CAM_ALG_START_RECORD) == 12, "three words");
// The pipe's start hands the address of the use case's owner-data cell:
// the record is the cell and the two fields after it.
static_assert(offsetof(UCWP_BLOCK, pFrameRegion) == offsetof(UCWP_BLOCK, pOwnerData) + offsetof(CAM_ALG_START_RECORD, pFrameRegion) &&
                  offsetof(UCWP_BLOCK, hSmallHeap) == offsetof(UCWP_BLOCK, pOwnerData) + offsetof(CAM_ALG_START_RECORD, hSmallHeap),
              "the start record is the use case's owner-data cell and what follows it");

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
// The start record behind a node's start parameter, or null.
static inline CAM_ALG_START_RECORD* CamAlg_StartRecord(void* param) {
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    return ctx ? static_cast<CAM_ALG_START_RECORD*>(ctx->pArg) : nullptr;
}
// The camera context of the start record's owner data, or null.
static inline CAM_ALG_CONTEXT* CamAlg_StartContext(const CAM_ALG_START_RECORD* r) {
    return r && r->pOwner ? &r->pOwner->tCamera : nullptr;
}
// The allocator of the start record's frame memory region, or null.
static inline AIBH_BUFFER_ALLOC* CamAlg_StartAllocator(const CAM_ALG_START_RECORD* r) {
    return r && r->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(r->pFrameRegion)->tAlloc : nullptr;
}
// The camera context of the owner data in a message's slot, or null.
static inline CAM_ALG_CONTEXT* CamAlg_ContextAt(const void* msg, uint32_t offset) {
    auto* o = static_cast<OWNER_DATA*>(CamAlg_Slot(msg, offset));
    return o ? &o->tCamera : nullptr;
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
