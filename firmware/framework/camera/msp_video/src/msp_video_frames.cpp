// The video nodes' held raw frames and the rotation step of a frame
// written through an oriented 2-D view (msp_video.h).
#include <string.h>

#include "msp_video.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_video_frames"
#include "vkmm_osal_trace.h"

extern "C" {

// Frames go in the order frame, lines, for pair 0 and then pair 1. The first failure ends the call
// with that frame and the later ones still held, so a repeated call resumes there. A released
// entry is nulled and its address word zeroed, which makes calling again on empty pairs harmless.
MSP_ERROR_TYPE MSP_NODE_VIDEO_ReleaseFramePairs(MSP_NODE_VIDEO_RAW_PAIR aPairs[2], uint32_t aFrames[2],
                                                uint32_t aLines[2], AIBH_BUFFER_ALLOC* pAlloc) {
    if (!aPairs) return MSP_ERROR_NULL_POINTER;
    for (uint32_t k = 0; k < 2; ++k) {
        BUFMGR_FRAME** held[2] = {&aPairs[k].pFrame, &aPairs[k].pLines};
        uint32_t* words[2] = {aFrames ? &aFrames[k] : nullptr, aLines ? &aLines[k] : nullptr};
        for (uint32_t j = 0; j < 2; ++j) {
            BUFMGR_FRAME*& f = *held[j];
            if (!f) continue;
            const MSP_ERROR_TYPE st = BufMgr_ReleaseFrame(f, pAlloc);
            if (st != MSP_ERROR_NONE) {
                VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
                return st;
            }
            VKMM_OSAL_Free(f);
            f = nullptr;
            if (words[j]) *words[j] = 0;
        }
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_ReleaseHeldFrames(MSP_NODE_VIDEO_PRIVATE* p) {
    if (!p) return MSP_ERROR_NULL_POINTER;
    return MSP_NODE_VIDEO_ReleaseFramePairs(p->aRaw, p->aFrames, p->aLines, p->pAlloc);
}

// The low two bits pick a base view and bits 2 and 3 toggle the mirrors on top of it, so a mirror
// the base view already has is cancelled. Orientation 4 starts from the all-zero view and sets
// bMirrorX alone.
PARQET_VIEW_FLAGS MSP_NODE_VIDEO_OrientationView(uint32_t o) {
    static const PARQET_VIEW_FLAGS kCodes[4] = {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    PARQET_VIEW_FLAGS v = kCodes[o & 3u];
    if (o & 4u) v.bMirrorX ^= 1u;
    if (o & 8u) v.bMirrorY ^= 1u;
    return v;
}

// Both planes are turned into oriented addresses before the set-up call, so a plane that cannot be
// mapped fails the step with nothing set up. A frame without a second plane passes
// PARQET_NO_ADDRESS for it.
MSP_ERROR_TYPE MSP_NODE_VIDEO_RotateFrame(MSP_NODE_VIDEO_ROTATION* r, const BUFMGR_FRAME* f) {
    if (!r) return MSP_ERROR_NULL_POINTER;
    if (!f || !r->pfSetup) return MSP_ERROR_NOT_READY;
    if (r->nState != 1) return MSP_ERROR_UNSUPPORTED_REQUEST;
    const PARQET_VIEW_FLAGS view = MSP_NODE_VIDEO_OrientationView(r->nOrientation);
    uint32_t planes[2] = {PARQET_NO_ADDRESS, PARQET_NO_ADDRESS};
    planes[0] = parqet_oriented_address(uint32_t(uintptr_t(f->pPlane[0])), &view, 4, f->nWidth, f->nHeight, 1);
    if (planes[0] == PARQET_NO_ADDRESS) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    if (f->pPlane[1] && f->pPlane[1] != BUFMGR_NO_PLANE) {
        planes[1] = parqet_oriented_address(uint32_t(uintptr_t(f->pPlane[1])), &view, 4, f->nWidth / 2,
                                            f->nHeight / 2, 1);
        if (planes[1] == PARQET_NO_ADDRESS) {
            VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
            return MSP_ERROR_FAIL;
        }
    }
    // A transposed view swaps the sides: a 1280 x 720 frame is set up as 720 x 1280.
    const uint32_t w = view.bTranspose ? f->nHeight : f->nWidth;
    const uint32_t h = view.bTranspose ? f->nWidth : f->nHeight;
    return r->pfSetup(r->pSetupContext, planes, w, h);
}

}  // extern "C"
