// The lens-distortion and noise-filter capture nodes in bypass
// (msp_capture.h): each input frame of the set is handed on into the
// pipe's output frame beside it, picture, time stamp and metadata words,
// and the set goes on through output 0. Nothing is corrected.
#include <string.h>

#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/ldcnsf_bypass"
#include "vkmm_osal_trace.h"

#define LB_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define LB_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_LDCNSF_BYPASS_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

BUFMGR_FRAME* frame_at(void* set, uint32_t offset) {
    if (!set || offset == MSP_NODE_CAPTURE_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    auto* c = reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
    const uint32_t kind = c->eKind & 0xFFu;
    if (kind != UCWP_ENTRY_FRAME && kind != UCWP_ENTRY_NOTHING && kind != UCWP_ENTRY_OMX_FRAME) return nullptr;
    return static_cast<BUFMGR_FRAME*>(c->pData);
}

bool has_plane(const BUFMGR_FRAME* f, uint32_t k) { return f->pPlane[k] && f->pPlane[k] != BUFMGR_NO_PLANE; }

// The input's picture into the output frame, over the part of the
// output's window that the input's window covers.
void hand_on(const BUFMGR_FRAME* in, BUFMGR_FRAME* out) {
    if (in == out) return;
    if (in->eFormat != out->eFormat) {
        LB_SAY("LDCNSF bypass: input format %u, output format %u: output left as it is", in->eFormat,
               out->eFormat);
        return;
    }
    if (!has_plane(in, 0) || !has_plane(out, 0) || in->b2D || out->b2D) {
        LB_SAY("LDCNSF bypass: no plane to copy");
        return;
    }
    BUFMGR_FRAME window = *out;
    window.nValidWidth = in->nValidWidth < out->nValidWidth ? in->nValidWidth : out->nValidWidth;
    window.nValidHeight = in->nValidHeight < out->nValidHeight ? in->nValidHeight : out->nValidHeight;
    Tools_CopyFrame(&window, in);
    memcpy(out->nMetaData, in->nMetaData, sizeof out->nMetaData);
    memcpy(out->nTimeStamp, in->nTimeStamp, sizeof out->nTimeStamp);
}

MSP_ERROR_TYPE b_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        LB_ERR();
        return MSP_ERROR_FAIL;
    }
    // The node description: format and variant bytes, two spare bytes,
    // then the slots (tuning context, camera context, then input and
    // output of each view, then one not used).
    const auto* d = static_cast<const uint32_t*>(ctx->pNodeParam);
    p->nVariant = uint8_t(d[0] >> 8);
    for (uint32_t v = 0; v < p->nViews; ++v) {
        p->aInput[v] = d[1 + 2 + 2 * v];
        p->aOutput[v] = d[1 + 3 + 2 * v];
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE b_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        LB_ERR();
        return MSP_ERROR_FAIL;
    }
    for (uint32_t v = 0; v < p->nViews; ++v) {
        const BUFMGR_FRAME* in = frame_at(set, p->aInput[v]);
        BUFMGR_FRAME* out = frame_at(set, p->aOutput[v]);
        if (in && out) hand_on(in, out);
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE b_deinit(MSP_HANDLE h) {
    if (P* p = priv(h)) {
        VKMM_OSAL_Free(p);
        static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE make(MSP_COMPONENT_TYPE* h, uint8_t views) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 4, 0, nullptr));
    if (!p) {
        LB_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    p->nViews = views;
    for (uint32_t v = 0; v < 2; ++v) p->aInput[v] = p->aOutput[v] = MSP_NODE_CAPTURE_NO_ITEM;
    MSP_setDoNothingOps(h);
    h->pCompPrivate = p;
    h->open = b_open;
    h->process = b_process;
    h->deInit = b_deinit;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_LDCNSF_BYPASS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return make(h, 1); }
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_BYPASS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return make(h, 2); }

}  // extern "C"
