// GPIO lines (id 30): eight slots; a line takes the first free slot at its
// first handle and keeps it until the free-handle that powers it down, so
// clients asking the same line share its slot (one holder at a time) and
// the line is requested from the power manager once.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_gpio"
#include "rm_pluginres_instance.h"

#include "rm_plugin_priv.h"


using namespace rm_res;

extern "C" {

RM_STATUS RM_RegisterPlugin_GPIO(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_STATUS eStatus = instance_register(eResourceId, pPluginInterface);
    pPluginInterface->fpDeInit = RM_DeInitPlugin_GPIO;
    if (!rm_plugin::ensure_mutex(&g_hGpioMutex)) {
        RM_TRACE_FAILED_CHECK((eOSALStatus == VKMM_OSAL_ERR_NONE) && (hRMMutex != NULL));
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to create mutex");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    return eStatus;
}

RM_STATUS RM_DeInitPlugin_GPIO(RM_RESOURCE_ID eResourceId) {
    RM_STATUS eStatus = RM_MultiPlugin_DeInit(eResourceId);
    delete_mutex(&g_hGpioMutex);
    return eStatus;
}

}  // extern "C"
