// The face-detect block's plug-in (id 6): one holder at a time, waiting for
// ever; the block is powered while acquires are in progress or held. The
// count rises before an acquire (so a second client's acquire keeps the
// block powered while it waits), falls when that acquire fails and at a
// release that gave the block back; at 0 the block is powered down.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_fd"
#include "rm_pluginres_priv.h"


namespace {

using namespace rm_res;

bool check_null(RM_ResourceHandle* pResHandle) {
    if (pResHandle) return true;
    RM_TRACE_FAILED_CHECK(pResHandle != NULL);
    RM_TRACE_RETURNING(RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    return false;
}

RM_STATUS lower_count() {
    RM_STATUS eStatus = RM_STATUS_SUCCESS;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "Pre RefCnt=%d", (int)g_fd.nUseCount);
    if (g_fd.nUseCount) --g_fd.nUseCount;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "Post RefCnt=%d", (int)g_fd.nUseCount);
    if (g_fd.nUseCount == 0 && g_fd.hPower) {
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Disabling FD resource");
        eStatus = RM_PluginPower_DisableResource(g_fd.hPower, RM_RESOURCE_FD);
        g_fd.hPower = 0;
    }
    return eStatus;
}

RM_STATUS get_handle(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                     RM_ResourceHandle* h) {
    if (!check_null(h)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_SinglePlugin_GetHandle(c, d, cfg, rp, h);
}

RM_STATUS free_handle(RM_ClientHandle* c, RM_ResourceHandle* h) {
    if (!check_null(h)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_SinglePlugin_FreeHandle(c, h);
}

RM_STATUS update(RM_ClientHandle*, RM_ResourceHandle* h, RM_ResUpdateParam*) {
    if (!check_null(h)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    return RM_STATUS_SUCCESS;
}

RM_STATUS acquire(RM_ClientHandle* c, RM_ResourceHandle* h, RM_ResourceStatus* s) {
    if (!check_null(h)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (g_fd.nUseCount == 0 && !g_fd.hPower) {
        RM_PowerRef ref = 0;
        if (RM_PluginPower_EnableResource(&ref, RM_RESOURCE_FD, nullptr, nullptr) != RM_STATUS_SUCCESS)
            return RM_STATUS_ERROR_RESOURCE_NOT_READY;
        g_fd.hPower = ref;
    }
    ++g_fd.nUseCount;
    RM_STATUS eStatus = RM_SinglePlugin_Acquire(c, h, s);
    if (eStatus != RM_STATUS_SUCCESS) lower_count();
    return eStatus;
}

RM_STATUS release(RM_ClientHandle* c, RM_ResourceHandle* h) {
    if (!check_null(h)) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_STATUS eStatus = RM_SinglePlugin_Release(c, h);
    if (eStatus != RM_STATUS_SUCCESS) return eStatus;  // it held nothing
    return lower_count();
}

}  // namespace

extern "C" {

RM_STATUS RM_RegisterPlugin_FD(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface) {
    return register_single(eResourceId, pPluginInterface,
                           SingleOps{get_handle, free_handle, acquire, release, update, RM_SinglePlugin_DeInit});
}

}  // extern "C"
