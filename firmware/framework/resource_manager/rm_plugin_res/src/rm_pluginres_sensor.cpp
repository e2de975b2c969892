// The camera sensors' plug-in (ids 33 to 35): one holder per sensor,
// waiting for ever; each sensor is powered (its auxiliary clock, and the
// regulator that sensors 2 and 3 share) while handles of it exist. The
// parameter record is handed to the power plug-in, not read here.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_sensor"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;

struct SensorPrivate {
    uint32_t nResourceId;
    uint32_t nRecord;  // 0, 1 or 2 for ids 33, 34, 35
};

RM_STATUS get_handle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                     RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle) {
    RM_CHECK(pResHandle != NULL && pClientConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    auto* ptResPvt = static_cast<SensorPrivate*>(alloc_private(sizeof(SensorPrivate)));
    if (!ptResPvt) {
        RM_TRACE_FAILED_CHECK(ptResPvt!=NULL);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, " - returning error: RM_STATUS_ERROR_INSUFFICIENT_MEMORY");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    RM_RESOURCE_ID id = pClientConfig->eResourceId;
    ptResPvt->nResourceId = id;
    RM_STATUS eStatus = RM_SinglePlugin_GetHandle(hClient, nClientData, pClientConfig, pResourceParams, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) {
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    ptResPvt->nRecord = uint32_t(id - RM_RESOURCE_SENSOR1);
    RM_ResPowerRecord& r = g_sensor[ptResPvt->nRecord];
    if (r.nUseCount == 0) {
        RM_PowerRef ref = 0;
        if (RM_PluginPower_EnableResource(&ref, id, pClientConfig->pExtResourceParams, nullptr) != RM_STATUS_SUCCESS) {
            RM_SinglePlugin_FreeHandle(hClient, pResHandle);
            VKMM_OSAL_Free(ptResPvt);
            return RM_STATUS_ERROR_RESOURCE_NOT_READY;
        }
        r.hPower = ref;
    }
    ++r.nUseCount;
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

// The generic free-handle goes first, so a handle that still holds its
// sensor stays whole.
RM_STATUS free_handle(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_STATUS eStatus = RM_SinglePlugin_FreeHandle(hClient, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    auto* ptResPvt = private_of<SensorPrivate>(pResHandle);
    RM_ResPowerRecord& r = g_sensor[ptResPvt->nRecord];
    if (r.nUseCount && --r.nUseCount == 0 && r.hPower) {
        eStatus = RM_PluginPower_DisableResource(r.hPower, (RM_RESOURCE_ID)ptResPvt->nResourceId);
        r.hPower = 0;
    }
    VKMM_OSAL_Free(ptResPvt);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return eStatus;
}

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_SENSOR(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return register_single(eResourceId, pPluginInterface,
                           SingleOps{get_handle, free_handle, RM_SinglePlugin_Acquire, RM_SinglePlugin_Release,
                                     update_none, RM_SinglePlugin_DeInit});
}

}  // extern "C"
