// Interconnect bandwidth (id 2): a handle is a standing request of MB/s on
// the L3 bus, shared by every client; no holder, no waiting. The first
// handle powers the bus, the last powers it down.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_l3bus"
#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;
using rm_plugin::Hold;

// Keeps one bandwidth total for the bus in g_l3, to which each handle adds its MB/s at get-handle
// and from which free-handle takes it back. The handle's private record is simply its copy of the
// client's parameters, whose nBandwidth must equal what the handle has in the total. The use
// count, the total and that copy change together under the L3 mutex. This kind has no latency
// object, hence the 0 passed as latency throughout.
const Kind kL3{RM_RESOURCE_L3BUS, "L3BUS", 3200, RM_POWER_BW, false};

RM_STATUS get_handle(RM_ClientHandle*, uint32_t, RM_ClientConfig* pClientConfig, RM_ResourceParams*,
                     RM_ResourceHandle* pResHandle) {
    Hold lock(hPluginMutexL3BUS);
    RM_CHECK(pResHandle != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pClientConfig != NULL && pClientConfig->pExtResourceParams != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // Allocated before anything is powered or counted, so running out of memory leaves nothing to
    // undo.
    auto* ptResPvt = static_cast<RM_L3BusResourceParams*>(alloc_private(sizeof(RM_L3BusResourceParams)));
    RM_CHECK(ptResPvt!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    memcpy(ptResPvt, pClientConfig->pExtResourceParams, sizeof *ptResPvt);
    RM_STATUS eStatus = RM_STATUS_SUCCESS;
    // Only a count of 0 powers the bus; later handles find it up and just add their share. With
    // handles of 400 and 600 MB/s the total is 1000.
    if (g_l3.nUseCount == 0) eStatus = power_up(&g_l3, kL3, ptResPvt);
    if (eStatus == RM_STATUS_SUCCESS) {
        ++g_l3.nUseCount;
        eStatus = add_requests(&g_l3, kL3, ptResPvt->nBandwidth, 0);
        // Undoes this handle's count after a failed add, and powers the bus down only if no other
        // handle is left: 0, 1, 0 powers down, while 1, 2, 1 does not.
        if (eStatus != RM_STATUS_SUCCESS && --g_l3.nUseCount == 0) power_down(&g_l3, kL3);
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    // Set only on full success; check_handle takes a non-null pointer here as the sign of a live
    // handle.
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

RM_STATUS free_handle(RM_ClientHandle*, RM_ResourceHandle* pResHandle) {
    Hold lock(hPluginMutexL3BUS);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    auto* ptResPvt = private_of<RM_L3BusResourceParams>(pResHandle);
    if (g_l3.nUseCount) --g_l3.nUseCount;
    RM_STATUS eStatus = remove_requests(&g_l3, kL3, ptResPvt->nBandwidth, 0);
    // The last handle reports the power-down's status in place of the removal's. A failure of
    // either does not keep the handle alive, as its record is freed below regardless.
    if (g_l3.nUseCount == 0) eStatus = power_down(&g_l3, kL3);
    VKMM_OSAL_Free(ptResPvt);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return eStatus;
}

RM_STATUS update(RM_ClientHandle*, RM_ResourceHandle* pResHandle, RM_ResUpdateParam* ptResUpdateParam) {
    Hold lock(hPluginMutexL3BUS);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_CHECK(ptResUpdateParam != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptResUpdateParam->bActivate == 0 || ptResUpdateParam->pResRequest != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    auto* ptResPvt = private_of<RM_L3BusResourceParams>(pResHandle);
    // The old share goes out before the new one is added, so the total does not hold both at once.
    // Going from 400 to 600 beside another handle's 1000 takes the total from 1400 to 1000 and
    // then to 1600.
    RM_STATUS eStatus = remove_requests(&g_l3, kL3, ptResPvt->nBandwidth, 0);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    // A de-activated handle contributes 0 MB/s but stays in the use count, so the bus is not
    // powered down by it.
    int32_t bw = 0;
    if (!ptResUpdateParam->bActivate)
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "UpdateResourceRequest:: User requested to de-activate L3BUS request");
    else
        bw = static_cast<const int32_t*>(ptResUpdateParam->pResRequest)[2];
    eStatus = add_requests(&g_l3, kL3, bw, 0);
    if (eStatus != RM_STATUS_SUCCESS) {
        // Puts the old share back, so that the total again agrees with the unchanged nBandwidth;
        // the status returned is that of the refused new request.
        add_requests(&g_l3, kL3, ptResPvt->nBandwidth, 0);
        return eStatus;
    }
    ptResPvt->nBandwidth = bw;
    return RM_STATUS_SUCCESS;
}

RM_STATUS checks_only(RM_ClientHandle*, RM_ResourceHandle* pResHandle) {
    return check_handle(pResHandle) ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
}
// Succeeds even for a null handle, unlike release, which goes through checks_only.
RM_STATUS acquire_none(RM_ClientHandle*, RM_ResourceHandle*, RM_ResourceStatus*) { return RM_STATUS_SUCCESS; }

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_L3BUS(RM_RESOURCE_ID, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    fill_sharable(pPluginInterface, get_handle, free_handle, acquire_none, checks_only, update, RM_DeInitPlugin_L3BUS);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_DeInitPlugin_L3BUS(RM_RESOURCE_ID) {
    // Removes only the mutex; g_l3 is not touched, as powering down belongs to the last
    // free_handle.
    delete_mutex(&hPluginMutexL3BUS);
    return RM_STATUS_SUCCESS;
}

}  // extern "C"
