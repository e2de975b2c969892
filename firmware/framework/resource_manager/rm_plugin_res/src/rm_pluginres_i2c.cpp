// I2C buses (id 32): buses 1 to 4 are instances 0 to 3, each powered while
// handles of it exist.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_i2c"
#include "rm_pluginres_instance.h"


namespace {

using namespace rm_res;

// Maps a bus number to its instance by subtracting one, so bus 4 gives instance 3, and hands that
// mapping to the shared instance code through get_handle.
RM_STATUS choose(int32_t bus, uint32_t* instance) {
    // The range test must come before the subtraction: bus 0 would otherwise wrap to 4294967295 as
    // an unsigned index.
    if (bus < 1 || bus > 4) {
        RM_TRACE_FAILED_CHECK(0);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Unsupported I2C Channel number");
        return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    }
    *instance = uint32_t(bus - 1);
    return RM_STATUS_SUCCESS;
}

RM_STATUS get_handle(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                     RM_ResourceHandle* h) {
    // Supplies choose as the only bus-specific step.
    return instance_get_handle(c, d, cfg, rp, h, choose);
}

}  // namespace

extern "C" RM_STATUS RM_RegisterPlugin_I2C(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    return instance_register(eResourceId, pPluginInterface, get_handle);
}
