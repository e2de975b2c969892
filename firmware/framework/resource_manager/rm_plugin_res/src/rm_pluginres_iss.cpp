// The imaging subsystem's plug-in (id 4): the accelerator's plug-in with
// its own id, names, MHz maximum (200) and a mutex of its own, made by the
// first registration.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_iss"
#include "rm_plugin_priv.h"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;

constexpr Kind kIss{RM_RESOURCE_ISS, "ISS", 200, RM_POWER_PERF, true};
using Ops = Constrained<&kIss, &g_iss, &g_hIssMutex>;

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
    return Ops::reg(eResourceId, pPluginInterface, RM_DeInitPlugin_ISS);
}

RM_STATUS RM_DeInitPlugin_ISS(RM_RESOURCE_ID eResourceId) {
    RM_STATUS eStatus = RM_SinglePlugin_DeInit(eResourceId);
    delete_mutex(&g_hIssMutex);
    return eStatus;
}

}  // extern "C"
