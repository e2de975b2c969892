// The imaging subsystem's plug-in (id 4): the accelerator's plug-in with
// its own id, names, MHz maximum (200) and a mutex of its own, made by the
// first registration.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_iss"
#include "rm_plugin_priv.h"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;

const Kind kIss{RM_RESOURCE_ISS, "ISS", 200, RM_POWER_PERF, true};

RM_STATUS get_handle(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                     RM_ResourceHandle* h) {
    return constrained_get_handle(kIss, &g_iss, g_hIssMutex, c, d, cfg, rp, h);
}
RM_STATUS free_handle(RM_ClientHandle* c, RM_ResourceHandle* h) {
    return constrained_free_handle(kIss, &g_iss, g_hIssMutex, c, h);
}
RM_STATUS update(RM_ClientHandle* c, RM_ResourceHandle* h, RM_ResUpdateParam* u) {
    return constrained_update(kIss, &g_iss, g_hIssMutex, c, h, u);
}

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_ISS(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    if (!rm_plugin::ensure_mutex(&g_hIssMutex)) {
        RM_TRACE_FAILED_CHECK((eOSALStatus == VKMM_OSAL_ERR_NONE) && (hPluginMutex != NULL));
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to create mutex");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    RM_STATUS eStatus = RM_SinglePlugin_Init(eResourceId, pPluginInterface);
    pPluginInterface->fpGetHandle = get_handle;
    pPluginInterface->fpFreeHandle = free_handle;
    pPluginInterface->fpAcquire = checked_acquire;
    pPluginInterface->fpRelease = checked_release;
    pPluginInterface->fpUpdateRequest = update;
    pPluginInterface->fpDeInit = RM_DeInitPlugin_ISS;
    return eStatus;
}

RM_STATUS RM_DeInitPlugin_ISS(RM_RESOURCE_ID eResourceId) {
    RM_STATUS eStatus = RM_SinglePlugin_DeInit(eResourceId);
    if (g_hIssMutex) VKMM_OSAL_DeleteMutex(g_hIssMutex);
    g_hIssMutex = nullptr;
    return eStatus;
}

}  // extern "C"
