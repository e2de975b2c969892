// Processor performance (id 1): a handle is a standing request of MHz and
// latency on one of two processor records (0 the system core, 1 the
// application core), shared by every client that asks; no holder, no
// waiting. The first handle of a record powers it, the last powers it down.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_ipu"
#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;
using rm_plugin::Hold;

// Turns each get-handle into a share of a record's MHz and latency totals, and keeps the
// contributed figures in the handle's private record so that update and free can withdraw exactly
// those. get_handle, free_handle and update change the use counts and totals in g_ipu under one
// mutex. Acquire only checks the handle and release does nothing, since the request counts from
// get-handle until free-handle.
struct IpuPrivate {
    // Index into both g_ipu and kIpu, fixed at get-handle; update does not move a handle to the
    // other record.
    uint32_t nRecord;
    RM_IpuResourceParams tParams;  // nMHz and nLatency: what the handle contributes
};

const Kind kIpu[2] = {{RM_RESOURCE_IPU, "IPU[0]", 200, RM_POWER_PERF, true},
                      {RM_RESOURCE_IPU, "IPU[1]", 200, RM_POWER_PERF, true}};

RM_STATUS get_handle(RM_ClientHandle*, uint32_t, RM_ClientConfig* pClientConfig, RM_ResourceParams*,
                     RM_ResourceHandle* pResHandle) {
    Hold lock(hPluginMutexIPU);
    RM_CHECK(pResHandle != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pClientConfig != NULL && pClientConfig->pExtResourceParams != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    auto* ptResPvt = static_cast<IpuPrivate*>(alloc_private(sizeof(IpuPrivate)));
    RM_CHECK(ptResPvt!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    memcpy(&ptResPvt->tParams, pClientConfig->pExtResourceParams, sizeof ptResPvt->tParams);
    int32_t sel = ptResPvt->tParams.nCore;
    // Both -1 and 1 select record 1; any other value, 0 or 2 for instance, falls to record 0 and
    // is not refused.
    uint32_t rec = (sel == -1 || sel == 1) ? 1 : 0;
    ptResPvt->nRecord = rec;
    RM_ResPowerRecord* r = &g_ipu[rec];
    RM_STATUS eStatus = RM_STATUS_SUCCESS;
    // Powering comes before the requests because power_up makes the constraint objects that
    // add_requests works on.
    if (r->nUseCount == 0) eStatus = power_up(r, kIpu[rec], &ptResPvt->tParams);
    if (eStatus == RM_STATUS_SUCCESS) {
        ++r->nUseCount;
        eStatus = add_requests(r, kIpu[rec], ptResPvt->tParams.nMHz, ptResPvt->tParams.nLatency);
        // The count drops only when the add failed. As first handle it goes 0, 1, 0 and the record
        // is powered down again; with two others it goes 2, 3, 2 and the record stays up. The
        // caller gets the add's status, not the power-down's.
        if (eStatus != RM_STATUS_SUCCESS && --r->nUseCount == 0) power_down(r, kIpu[rec]);
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

RM_STATUS free_handle(RM_ClientHandle*, RM_ResourceHandle* pResHandle) {
    Hold lock(hPluginMutexIPU);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    auto* ptResPvt = private_of<IpuPrivate>(pResHandle);
    RM_ResPowerRecord* r = &g_ipu[ptResPvt->nRecord];
    const Kind& k = kIpu[ptResPvt->nRecord];
    // The guard keeps an unsigned count of 0 from wrapping round.
    if (r->nUseCount) --r->nUseCount;
    RM_STATUS eStatus = remove_requests(r, k, ptResPvt->tParams.nMHz, ptResPvt->tParams.nLatency);
    // For the last handle the power-down's status replaces that of the removal. Either way the
    // handle is gone: its record is freed and the pointer cleared, so a second free is refused by
    // check_handle.
    if (r->nUseCount == 0) eStatus = power_down(r, k);
    VKMM_OSAL_Free(ptResPvt);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return eStatus;
}

RM_STATUS update(RM_ClientHandle*, RM_ResourceHandle* pResHandle, RM_ResUpdateParam* ptResUpdateParam) {
    Hold lock(hPluginMutexIPU);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_CHECK(ptResUpdateParam != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptResUpdateParam->bActivate == 0 || ptResUpdateParam->pResRequest != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    auto* ptResPvt = private_of<IpuPrivate>(pResHandle);
    RM_ResPowerRecord* r = &g_ipu[ptResPvt->nRecord];
    const Kind& k = kIpu[ptResPvt->nRecord];
    RM_STATUS eStatus = remove_requests(r, k, ptResPvt->tParams.nMHz, ptResPvt->tParams.nLatency);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    // De-activating adds 0 MHz and the no-latency value. The handle stays counted, so the record
    // remains powered and a later update can activate it again.
    int32_t mhz = 0, lat = kNoLatency;
    if (!ptResUpdateParam->bActivate) {
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "UpdateResourceRequest:: User requested to de-activate %s request", k.name);
    } else {
        // The request record's third and fourth words; the core stays the
        // one chosen at get-handle.
        const int32_t* w = static_cast<const int32_t*>(ptResUpdateParam->pResRequest);
        mhz = w[2];
        lat = w[3];
    }
    eStatus = add_requests(r, k, mhz, lat);
    if (eStatus != RM_STATUS_SUCCESS) {
        // The failed add took back its own figures, and the old ones were removed above, so they
        // are put back here to match tParams. The caller still sees the first failure.
        add_requests(r, k, ptResPvt->tParams.nMHz, ptResPvt->tParams.nLatency);
        return eStatus;
    }
    // Stored only after the add succeeded, because the next update or free withdraws whatever
    // stands here.
    ptResPvt->tParams.nMHz = mhz;
    ptResPvt->tParams.nLatency = lat;
    return RM_STATUS_SUCCESS;
}

RM_STATUS checks_only(RM_ClientHandle*, RM_ResourceHandle* pResHandle) {
    return check_handle(pResHandle) ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
}
// The status argument is ignored, so a caller's status record is left unwritten.
RM_STATUS acquire(RM_ClientHandle* c, RM_ResourceHandle* h, RM_ResourceStatus*) { return checks_only(c, h); }

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_IPU(RM_RESOURCE_ID, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // Release is handle_none, which succeeds without looking at the handle, while acquire does
    // check it.
    fill_sharable(pPluginInterface, get_handle, free_handle, acquire, handle_none, update, RM_DeInitPlugin_IPU);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_DeInitPlugin_IPU(RM_RESOURCE_ID) {
    delete_mutex(&hPluginMutexIPU);
    return RM_STATUS_SUCCESS;
}

}  // extern "C"
