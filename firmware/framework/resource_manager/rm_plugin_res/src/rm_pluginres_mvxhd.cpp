// The accelerator's plug-in (id 3): one holder at a time with a 1000 ms
// acquire time-out; the first handle powers the accelerator (and so boots
// it), every handle adds its MHz and latency to the accelerator's
// constraint objects, the last one withdraws them and powers it down. The
// imaging subsystem's plug-in (id 4) is the same with its own numbers and
// mutex, through the functions below.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_mvxhd"
#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_pluginres_priv.h"


namespace rm_res {

using rm_plugin::Hold;

RM_STATUS constrained_get_handle(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                                 uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                 RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle) {
    Hold lock(hMutex);
    RM_CHECK(pResHandle != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pClientConfig != NULL && pClientConfig->pExtResourceParams != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_MvxhdResourceParams req;
    memcpy(&req, pClientConfig->pExtResourceParams, sizeof req);
    auto* ptResPvt = static_cast<RM_MvxhdResourceParams*>(alloc_private(sizeof(RM_MvxhdResourceParams)));
    RM_CHECK(ptResPvt!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);

    RM_STATUS eStatus = RM_SinglePlugin_GetHandle(hClient, nClientData, pClientConfig, pResourceParams, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) {
        RM_TRACE_FAILED_CHECK(eStatus == RM_STATUS_SUCCESS);
        RM_TRACE_RETURNING(eStatus);
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    if (r->nUseCount == 0) eStatus = power_up(r, k, pClientConfig->pExtResourceParams);
    if (eStatus == RM_STATUS_SUCCESS) {
        ++r->nUseCount;
        eStatus = add_requests(r, k, req.nMHz, req.nLatency);
        if (eStatus != RM_STATUS_SUCCESS) {
            // Nothing of this handle stays counted.
            if (--r->nUseCount == 0) power_down(r, k);
        }
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        RM_SinglePlugin_FreeHandle(hClient, pResHandle);
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    *ptResPvt = req;
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

// The generic free-handle goes first: a handle it refuses (one that still
// holds the resource) keeps its requests and its private record, so that it
// can be freed after its release.
RM_STATUS constrained_free_handle(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                                  RM_ResourceHandle* pResHandle) {
    Hold lock(hMutex);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_STATUS eStatus = RM_SinglePlugin_FreeHandle(hClient, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    auto* ptResPvt = private_of<RM_MvxhdResourceParams>(pResHandle);
    if (r->nUseCount) --r->nUseCount;
    remove_requests(r, k, ptResPvt->nMHz, ptResPvt->nLatency);
    if (r->nUseCount == 0) power_down(r, k);
    VKMM_OSAL_Free(ptResPvt);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return RM_STATUS_SUCCESS;
}

// A failure leaves the handle's old requests in force.
RM_STATUS constrained_update(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                             RM_ResourceHandle* pResHandle, RM_ResUpdateParam* ptResUpdateParam) {
    Hold lock(hMutex);
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_CHECK(ptResUpdateParam != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptResUpdateParam->bActivate == 0 || ptResUpdateParam->pResRequest != NULL,
             RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    (void)hClient;
    auto* ptResPvt = private_of<RM_MvxhdResourceParams>(pResHandle);
    RM_STATUS eStatus = remove_requests(r, k, ptResPvt->nMHz, ptResPvt->nLatency);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    int32_t mhz = 0, lat = kNoLatency;
    if (!ptResUpdateParam->bActivate) {
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "UpdateResourceRequest:: User requested to de-activate %s request", k.name);
    } else {
        const auto* req = static_cast<const RM_MvxhdResourceParams*>(ptResUpdateParam->pResRequest);
        mhz = req->nMHz;
        lat = req->nLatency;
    }
    eStatus = add_requests(r, k, mhz, lat);
    if (eStatus != RM_STATUS_SUCCESS) {
        add_requests(r, k, ptResPvt->nMHz, ptResPvt->nLatency);
        return eStatus;
    }
    ptResPvt->nMHz = mhz;
    ptResPvt->nLatency = lat;
    return RM_STATUS_SUCCESS;
}

RM_STATUS checked_acquire(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle, RM_ResourceStatus* pStatus) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_SinglePlugin_Acquire(hClient, pResHandle, pStatus);
}

RM_STATUS checked_release(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_SinglePlugin_Release(hClient, pResHandle);
}

}  // namespace rm_res

namespace {

using namespace rm_res;

constexpr Kind kMvxhd{RM_RESOURCE_MVXHD, "MVXHD", 331, RM_POWER_PERF, true};
using Ops = Constrained<&kMvxhd, &g_mvxhd, &hPluginMutexMVXHD>;

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_MVXHD(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return Ops::reg(eResourceId, pPluginInterface, RM_DeInitPlugin_MVXHD);
}

RM_STATUS RM_DeInitPlugin_MVXHD(RM_RESOURCE_ID eResourceId) {
    RM_STATUS eStatus = RM_SinglePlugin_DeInit(eResourceId);
    delete_mutex(&hPluginMutexMVXHD);
    return eStatus;
}

}  // extern "C"
