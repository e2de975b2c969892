// "MSP.NODE.RER" (see msp_node_redeye.h).
#define VKMM_OSAL_TRACE_FILE "src/rer_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "label_font.h"
#include "msp_node_redeye.h"
#include "redeye_label.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

constexpr labelfont::Font kFont = labelfont::make_font();
const uint8_t (*const LABEL_FONT)[8] = kFont.g;
// Scratch for draw, which copies the label here before stamping; the nodes of this file share it.
char g_text[256];

// Gives null for a null handle and after deinit, so callers test the result before use.
RER_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<RER_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    RER_PRIVATE* p = priv(h);
    const uint32_t* off = CamAlg_OpenOffsets(param);
    if (!p || !off) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Copied, so the caller's offsets need not outlive open. The stage then stays bypassed until a
    // config finds red-eye handling enabled.
    memcpy(p->aOffsets, off, sizeof p->aOffsets);
    p->bBypass = 1;
    return MSP_ERROR_NONE;
}

// Without a context or its configuration the error is traced, the previous bypass choice stays and
// the call still succeeds.
MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t, void* msg) {
    RER_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    const auto* c = static_cast<const CAM_ALG_CONTEXT*>(CamAlg_Slot(msg, p->aOffsets[REDEYE_SLOT_CONTEXT]));
    if (!c || !c->pConfig) {
        NODE_ERR();
        return MSP_ERROR_NONE;
    }
    p->bBypass = c->pConfig->bRedEye ? 0 : 1;
    return MSP_ERROR_NONE;
}

// Once the handle and message are valid, each path reports the data event, failures included, so
// the message moves on.
MSP_ERROR_TYPE process(MSP_HANDLE h, void* msg, uint32_t) {
    RER_PRIVATE* p = priv(h);
    if (!h || !msg || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* f = static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, p->aOffsets[REDEYE_SLOT_FRAME]));
    if (p->bBypass) {
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_NONE;
    }
    if (!f || f->eFormat != AIBH_FORMAT_UYVY) {
        NODE_ERR();
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_FAIL;
    }
    // Four characters of 8 pixels from row 24 need a 32 x 32 frame. A smaller one is only traced,
    // and the call still succeeds.
    if (redeye::draw(f, LABEL_FONT, g_text, "+RER", 24) != 0) NODE_ERR();
    CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    RER_PRIVATE* p = priv(h);
    // Clearing the pointer makes a second deinit do nothing.
    if (p) VKMM_OSAL_Free(p), static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_RER_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<RER_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(RER_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    h->pCompPrivate = p;
    // Has to precede the assignments below, which replace four of the default operations; control
    // keeps its default.
    MSP_setDoNothingOps(h);
    h->open = open;
    h->process = process;
    h->config = config;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
