// "MSP.NODE.HS_REARRANGE" (hs_rearrange_integration_module.h): init, open,
// process (the copy list of one frame), close, deInit; control, config and
// query do nothing.
#include "hs_rearrange_integration_module.h"

#include <string.h>

#include "iss_profile.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

// Runs the copy list that an earlier stage left in a frame record, then passes the buffer set on
// through the component callback. Init allocates the private state and fills in the component's
// function table, open stores the slot offsets, and process finds the frame through them, runs the
// list with the CPU and frees its two blocks. The data event goes out whether or not a list was
// there.
#define VKMM_OSAL_TRACE_FILE "src/hs_rearrange_integration_module"
#include "vkmm_osal_trace.h"

#define HSR_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

using P = MSP_NODE_HS_REARRANGE_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

// The two flag bits are ignored, so 0xFFFFFFFC to 0xFFFFFFFF all end the chain. A zero link is not
// an end mark.
bool end_link(uint32_t link) { return (link | 3u) == 0xFFFFFFFFu; }

MSP_ERROR_TYPE r_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        HSR_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aSlots, ctx->pNodeParam, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        HSR_ERR();
        return MSP_ERROR_FAIL;
    }
    BUFMGR_FRAME* x = nullptr;
    const uint32_t off = p->aSlots[0];
    // An entry takes 8 bytes, so the whole of it must lie inside the set. With any other offset x
    // stays null, and the set is handed on without a copy.
    if (off != MSP_NODE_HS_REARRANGE_NO_ITEM && off + 8 <= sizeof(UCWP_BUFFER_SET))
        x = static_cast<BUFMGR_FRAME*>(reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + off)->pData);
    ISS_ProfileLog2(0x101C, 0);
    if (x && x->nMetaData[0] && x->nMetaData[1]) {
        auto* list = reinterpret_cast<MSP_NODE_HS_REARRANGE_DESC*>(uintptr_t(x->nMetaData[0]));
        MSP_NODE_HS_REARRANGE_RunList(list, nullptr, nullptr);
        VKMM_OSAL_Free(list);
        VKMM_OSAL_Free(reinterpret_cast<void*>(uintptr_t(x->nMetaData[1])));
        // The record outlives its list. Clearing both words keeps a later pass from running or
        // freeing the blocks again.
        x->nMetaData[0] = x->nMetaData[1] = 0;
        ++p->nLists;
    }
    ISS_ProfileLog2(0x101D, 0);
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_close(MSP_HANDLE h) { return h ? MSP_ERROR_NONE : MSP_ERROR_FAIL; }

MSP_ERROR_TYPE r_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->hSem) VKMM_OSAL_DeleteSemaphore(p->hSem);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_control(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE r_config(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE r_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

void MSP_NODE_HS_REARRANGE_RunList(const MSP_NODE_HS_REARRANGE_DESC* d, uint32_t* pN, uint32_t* pBytes) {
    uint32_t n = 0, bytes = 0;
    // The first descriptor's destination is taken whatever its control bits say, since there is no
    // earlier data to follow.
    uint32_t dest = d ? d->destination : 0;
    while (d) {
        const uint32_t count = d->control & MSP_NODE_HS_REARRANGE_COUNT_MASK;
        if (count) memmove(reinterpret_cast<void*>(uintptr_t(dest)), reinterpret_cast<const void*>(uintptr_t(d->source)), count);
        ++n;
        bytes += count;
        if (end_link(d->link)) break;
        const auto* next = reinterpret_cast<const MSP_NODE_HS_REARRANGE_DESC*>(uintptr_t(d->link & ~3u));
        // For example, 0x20 bytes copied to 0x1000 put the next piece at 0x1020, unless that
        // descriptor has bit 26 or 27 set. The count is added even when it is 0, which leaves the
        // destination where it was.
        dest = next->control & MSP_NODE_HS_REARRANGE_OWN_DESTINATION ? next->destination : dest + count;
        d = next;
    }
    if (pN) *pN = n;
    if (pBytes) *pBytes = bytes;
}

MSP_ERROR_TYPE MSP_NODE_HS_REARRANGE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        HSR_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    // Zero would be a valid offset into the set, so the cleared memory must be overwritten with
    // the no-item value until open supplies real offsets.
    p->aSlots[0] = p->aSlots[1] = MSP_NODE_HS_REARRANGE_NO_ITEM;
    if (VKMM_OSAL_CreateSemaphore(&p->hSem, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        HSR_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    h->open = r_open;
    h->control = r_control;
    h->process = r_process;
    h->config = r_config;
    h->query = r_query;
    h->close = r_close;
    h->deInit = r_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
