// "MSP.NODE.3A_KGEN_stereo": the two-camera generator node. It makes its own
// "MSP.3A_KGEN_stereo", opens it at start and closes it at stop, and per
// frame runs it on the three records its offsets name.
#define VKMM_OSAL_TRACE_FILE "src/kgen_alg_integration_module_stereo"
#include <string.h>

#include "bufmgr.h"
#include "iss_profile.h"
#include "msp_node_3A.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Only writes the trace, so the caller must still return its own error. __LINE__ expands where the
// macro is used, which tells the failed checks apart.
#define NODE_ERR()                                                                                                 \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n\r\n", VKMM_OSAL_TRACE_FILE, __LINE__)

namespace {

#include "node_3A_items.h"

// Gives null for a null handle and also after ns_deinit has cleared pCompPrivate, so one null test
// in a caller covers both.
MSP_NODE_3A_KGEN_STEREO_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_3A_KGEN_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)
             : nullptr;
}

MSP_ERROR_TYPE swallow(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE ns_open(MSP_HANDLE h, void* param) {
    MSP_NODE_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Copies all seven offsets (28 bytes), so pNodeParam must point to at least that many; the
    // node works from its own copy afterwards.
    memcpy(p->aOffsets, ctx->pNodeParam, sizeof p->aOffsets);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ns_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_NODE_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    // Without a provider every command fails here, which is where a failed MSP_init in the node's
    // init first shows up.
    if (!p || !p->hProvider) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* provider = static_cast<MSP_COMPONENT_TYPE*>(p->hProvider);
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        const auto* start = ctx ? static_cast<const MSP_NODE_3A_KGEN_START*>(ctx->pArg) : nullptr;
        if (!start || !start->pConfig) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        ISS_ProfileLog2(0x8010, 0);
        // The start record's pConfig goes straight to the provider's open. The second profile mark
        // is logged only when the open succeeds.
        if (provider->open(p->hProvider, start->pConfig) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        ISS_ProfileLog2(0x8011, 0);
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        if (provider->close(p->hProvider) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        return MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE ns_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    if (!p || !item) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Only offsets 1 to 3 are used. The array lives on this stack frame, so its address is good
    // only until this call returns.
    void* records[3] = {slot(item, p->aOffsets[1]), slot(item, p->aOffsets[2]), slot(item, p->aOffsets[3])};
    ISS_ProfileLog2(0x800E, 0);
    if (p->hProvider) MSP_process(p->hProvider, records, 0);
    ISS_ProfileLog2(0x800F, 0);
    ISS_ProfileLog2(0x8012, 0);
    // The event goes out even when there is no provider, so the item is still reported.
    report(h, MSP_DATA_EVENT, 0, item);
    ISS_ProfileLog2(0x8013, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ns_config(MSP_HANDLE h, uint32_t, void* item) {
    if (!private_of(h) || !item) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ns_stub(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
// Nothing to do here, because the stop command is what closes the provider.
MSP_ERROR_TYPE ns_close(MSP_HANDLE) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE ns_deinit(MSP_HANDLE h) {
    MSP_NODE_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The provider goes first: it was given the address of tCallback, which lies inside the block
    // freed next.
    if (p->hProvider) MSP_deInit(p->hProvider);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_stereo_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->open = ns_open;
    h->control = ns_control;
    h->process = ns_process;
    h->config = ns_config;
    h->query = ns_stub;
    h->close = ns_close;
    h->deInit = ns_deinit;
    auto* p = static_cast<MSP_NODE_3A_KGEN_STEREO_PRIVATE*>(
        VKMM_OSAL_Malloc(sizeof(MSP_NODE_3A_KGEN_STEREO_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    // The memset left every offset at 0, so each is marked as having no slot until ns_open copies
    // the real list.
    for (uint32_t& o : p->aOffsets) o = MSP_NODE_3A_NO_SLOT;
    h->pCompPrivate = p;
    p->tCallback = {h, swallow};
    // A failure here is not returned: the node exists with a null provider, ns_control refuses
    // commands, and ns_process and ns_deinit skip their provider calls.
    if (MSP_init(&p->hProvider, "MSP.3A_KGEN_stereo", MSP_PROFILE_REMOTE, &p->tCallback) != MSP_ERROR_NONE)
        p->hProvider = nullptr;
    return MSP_ERROR_NONE;
}
