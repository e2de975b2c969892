// System DMA channels (id 29): channels 25 to 32 are instances 0 to 7, -1
// asks for channel 25; all channels share one power state, held while any
// DMA handle exists.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_sdma"
#include "rm_pluginres_instance.h"


namespace {

using namespace rm_res;

RM_STATUS choose(int32_t channel, uint32_t* instance) {
    if (channel == -1) channel = 25;
    if (channel < 25 || channel > 32) {
        RM_TRACE_FAILED_CHECK(0);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Unsupported SDMA Channel number");
        return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    }
    *instance = uint32_t(channel - 25);
    return RM_STATUS_SUCCESS;
}

RM_STATUS get_handle(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                     RM_ResourceHandle* h) {
    return instance_get_handle(c, d, cfg, rp, h, choose);
}

}  // namespace

extern "C" RM_STATUS RM_RegisterPlugin_SDMA(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    return instance_register(eResourceId, pPluginInterface, get_handle);
}
