// The SL2 memory's plug-in (id 5): one holder at a time with a 1000 ms
// acquire time-out; the first handle powers the accelerator's domain (and
// boots the accelerator when that has not been done), the last one powers
// it down. No lock of its own: the use count changes in get-handle and
// free-handle only.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_sl2"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;

constexpr uint32_t kPrivateWords = 4;  // only marks a completed get-handle

RM_STATUS get_handle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                     RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle) {
    RM_CHECK(pResHandle != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    void* ptResPvt = alloc_private(kPrivateWords * 4);
    RM_CHECK(ptResPvt!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    RM_STATUS eStatus = RM_SinglePlugin_GetHandle(hClient, nClientData, pClientConfig, pResourceParams, pResHandle);
    if (eStatus == RM_STATUS_SUCCESS && g_sl2.nUseCount == 0) {
        RM_PowerRef ref = 0;
        if (RM_PluginPower_EnableResource(&ref, RM_RESOURCE_SL2, nullptr, nullptr) != RM_STATUS_SUCCESS) {
            RM_SinglePlugin_FreeHandle(hClient, pResHandle);
            RM_TRACE_RETURNING(RM_STATUS_ERROR_RESOURCE_NOT_READY);
            eStatus = RM_STATUS_ERROR_RESOURCE_NOT_READY;
        } else {
            g_sl2.hPower = ref;
        }
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        VKMM_OSAL_Free(ptResPvt);
        return eStatus;
    }
    ++g_sl2.nUseCount;
    pResHandle->tPluginInterface.pPluginPrivate = ptResPvt;
    return RM_STATUS_SUCCESS;
}

// The generic free-handle goes first, so a handle that still holds SL2
// stays whole.
RM_STATUS free_handle(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_STATUS eStatus = RM_SinglePlugin_FreeHandle(hClient, pResHandle);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;
    if (g_sl2.nUseCount && --g_sl2.nUseCount == 0 && g_sl2.hPower) {
        eStatus = RM_PluginPower_DisableResource(g_sl2.hPower, RM_RESOURCE_SL2);
        g_sl2.hPower = 0;
    }
    VKMM_OSAL_Free(pResHandle->tPluginInterface.pPluginPrivate);
    pResHandle->tPluginInterface.pPluginPrivate = nullptr;
    return eStatus;
}

RM_STATUS update(RM_ClientHandle*, RM_ResourceHandle* pResHandle, RM_ResUpdateParam*) {
    if (!check_handle(pResHandle)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_SL2(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return register_single(eResourceId, pPluginInterface,
                           SingleOps{get_handle, free_handle, checked_acquire, checked_release, update, RM_SinglePlugin_DeInit});
}

}  // extern "C"
