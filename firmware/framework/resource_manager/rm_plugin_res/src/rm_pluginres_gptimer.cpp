// General-purpose timers (id 31): timers 3, 4, 9 and 11 are instances 0 to
// 3, each powered while handles of it exist.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_gptimer"
#include "rm_pluginres_instance.h"


namespace {

using namespace rm_res;

// Maps a timer number to its instance by its position in a fixed table, so timer 9 gives instance
// 2, and plugs that mapping into the shared instance code. On an unsupported timer *instance is
// left unwritten.
RM_STATUS choose(int32_t timer, uint32_t* instance) {
    static const int32_t kTimers[4] = {3, 4, 9, 11};
    for (uint32_t i = 0; i < 4; ++i)
        if (kTimers[i] == timer) return *instance = i, RM_STATUS_SUCCESS;
    RM_TRACE_FAILED_CHECK(0);
    RM_TRACE_RETURNING(RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
    VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Unsupported GP Timer");
    return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
}

RM_STATUS get_handle(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                     RM_ResourceHandle* h) {
    // The shared code does the handle work; only choose is particular to timers.
    return instance_get_handle(c, d, cfg, rp, h, choose);
}

}  // namespace

extern "C" RM_STATUS RM_RegisterPlugin_GPTIMER(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // get_handle is passed in so that handle requests go through choose.
    return instance_register(eResourceId, pPluginInterface, get_handle);
}
