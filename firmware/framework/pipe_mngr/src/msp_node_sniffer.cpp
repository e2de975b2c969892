// The sniffer node (see msp_node_sniffer.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_node_sniffer.c"
#include "msp_node_sniffer.h"

#include "iss_profile.h"
#include "msp_pipe_mngr.h"
#include "vkmm_osal.h"

namespace {

// Passes each item through unchanged and shows it to an optional hook on the way. The hook and its
// context come from the open parameters, sit in the private block and are cleared by close, so the
// node can be opened again with others. The block itself lasts from init to deInit.
MSP_NODE_SNIFFER_PARAM* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_SNIFFER_PARAM*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

MSP_ERROR_TYPE failed() {
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE sniffer_open(MSP_HANDLE h, void* param) {
    MSP_NODE_SNIFFER_PARAM* p = private_of(h);
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx) return failed();
    // A missing parameter is allowed: the node then has no hook and just passes items on.
    const auto* given = static_cast<const MSP_NODE_SNIFFER_PARAM*>(ctx->pNodeParam);
    *p = given ? *given : MSP_NODE_SNIFFER_PARAM{nullptr, nullptr};
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sniffer_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_SNIFFER_PARAM* p = private_of(h);
    if (!p) return failed();
    // The two log entries bracket both the hook and the callback, so their distance includes the
    // time spent downstream in the callback.
    ISS_ProfileLog2(MSP_NODE_SNIFFER_EVENT_IN, uint32_t(uintptr_t(item)));
    // The hook runs in the caller's context before the item goes on, so it delays the pipe for as
    // long as it takes.
    if (p->pHook) p->pHook(p->pContext, item);
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, item);
    ISS_ProfileLog2(MSP_NODE_SNIFFER_EVENT_OUT, uint32_t(uintptr_t(item)));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sniffer_close(MSP_HANDLE h) {
    MSP_NODE_SNIFFER_PARAM* p = private_of(h);
    if (!p) return failed();
    *p = MSP_NODE_SNIFFER_PARAM{nullptr, nullptr};
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sniffer_deinit(MSP_HANDLE h) {
    MSP_NODE_SNIFFER_PARAM* p = private_of(h);
    if (!p) return failed();
    VKMM_OSAL_Free(p);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_SNIFFER_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return failed();
    auto* p = static_cast<MSP_NODE_SNIFFER_PARAM*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_SNIFFER_PARAM), 1, 4, 0, nullptr));
    if (!p) return failed();
    *p = MSP_NODE_SNIFFER_PARAM{nullptr, nullptr};
    h->pCompPrivate = p;
    MSP_setDoNothingOps(h);
    h->open = sniffer_open;
    h->process = sniffer_process;
    h->close = sniffer_close;
    h->deInit = sniffer_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
