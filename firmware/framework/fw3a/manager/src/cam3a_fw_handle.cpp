// The framework handle's teardown by resource mask and the stored-context
// and maker-note bridges of the 3A provider's query.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/cam3a_fw_handle"
#include "cam3a_fw_handle.h"

#include "cam3a_manager_trace.h"

extern "C" {

void cam3a_free_resources(Cam3AFwHandle* h, uint32_t mask) {
    if (!h) {
        VKMM_OSAL_TRACE_ERR(MGR_GROUP, "FW3A : Exit - invalid argument");
        return;
    }
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "FW3A : Enter - fw_ctx=%08X, resource=%08X", unsigned(uintptr_t(h)), unsigned(mask));
    // The order of these steps is fixed: instances are deleted through the del entries of the
    // plug-in tables, which disconnecting clears, and both steps work on h->manager, which the
    // context step frees.
    if (mask & CAM3A_RES_ALGORITHMS) mng_destroy_algorithms(h->manager);
    if (mask & CAM3A_RES_CONNECTED) mng_disconnect_algorithms(h->manager);
    if (mask & CAM3A_RES_CONTEXT) {
        // The manager goes before the HAL because its context holds the HAL pointer without owning
        // it. Both pointers are then nulled, so a repeated call with this mask bit hands
        // mng_destroy_framework a null, which it refuses with -1, and skips the HAL.
        mng_destroy_framework(h->manager);
        h->manager = nullptr;
        if (h->hal) hai_manager_destroy(h->hal);
        h->hal = nullptr;
    }
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "FW3A : Exit %s", "ok");
}

namespace {

// True means the caller must return -1 without touching either pointer; the refusal is traced
// here.
bool refused(const Cam3AFwHandle* h, const void* arg) {
    if (h && arg) return false;
    VKMM_OSAL_TRACE_ERR(MGR_GROUP, "FW3A : Exit - invalid argument");
    return true;
}

}  // namespace

int32_t cam3a_store_ctx_call(Cam3AFwHandle* h, const Cam3ACtxRequest* r) {
    if (refused(h, r)) return -1;
    return mng_store_3a_ctx(h->manager, r->buffer, r->size);
}

int32_t cam3a_restore_ctx_call(Cam3AFwHandle* h, const Cam3ACtxRequest* r) {
    if (refused(h, r)) return -1;
    return mng_restore_3a_ctx(h->manager, r->buffer, r->size);
}

int32_t cam3a_get_ctx_size_call(Cam3AFwHandle* h, uint32_t* size) {
    if (refused(h, size)) return -1;
    return mng_get_3a_ctx_size(h->manager, size);
}

int32_t cam3a_get_mknote_size_call(Cam3AFwHandle* h, uint32_t* size) {
    if (refused(h, size)) return -1;
    return mng_get_mknote_size(h->manager, size);
}

}  // extern "C"
