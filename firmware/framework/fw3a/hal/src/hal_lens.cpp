// The HAL lens interface: each call finds the manager's bound lens
// operations and calls one slot with the camera's common descriptor.
#include "hal_manager.h"
#include "vkmm_osal_trace.h"

// Forwards lens requests to the operations table that hai_manager_config_camera binds in the
// manager. The public calls take an opaque handle, get the manager and its table through ops_of,
// check that the wanted slot is filled and then call it. A null handle, no bound table or an empty
// slot ends the call with -1 before any operation runs, while 0 says that the slot was called. The
// only state kept here is the trace mask, so a camera must be configured before these calls can
// succeed.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/hal_lens"
#define HAL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// Bit 0x8 lets the enter and exit messages through, bit 0x2 the errors. 7 is 0x4 + 0x2 + 0x1, so
// errors are traced and the enter and exit messages stay silent until 0x8 is set.
uint32_t hal_lens_trace = 7;

namespace {

#define LN_INF(fmt, ...)                                                                   \
    do {                                                                                   \
        if (hal_lens_trace & 0x8u) VKMM_OSAL_TRACE_INF(HAL_GROUP, fmt, __VA_ARGS__);      \
    } while (0)
#define LN_ERR(fmt, ...)                                                                   \
    do {                                                                                   \
        if (hal_lens_trace & 0x2u) VKMM_OSAL_TRACE_ERR(HAL_GROUP, fmt, __VA_ARGS__);      \
    } while (0)

// The manager's operations, or none with the line of the failure.
const HalLensOps* ops_of(void* handle, HalManager** m, const char* func, const char* unbound) {
    if (haip_manager_get_handle(handle, m, nullptr, nullptr, nullptr) != 0) {
        LN_ERR("%s: Invalid handle!", func);
        return nullptr;
    }
    // Null until a camera is configured with a registered lens, and null again once that camera is
    // cleared.
    if (!(*m)->lensOps) {
        LN_ERR("%s: %s", func, unbound);
        return nullptr;
    }
    return (*m)->lensOps;
}

int32_t not_full(const char* func) {
    LN_ERR("%s: HAL Lens interface isn't full configure!", func);
    return -1;
}

}  // namespace

int32_t hai_lens_move(void* handle, void* request) {
    LN_INF("%s: Enter", __func__);
    HalManager* m = nullptr;
    const HalLensOps* ops = ops_of(handle, &m, __func__, "HAL Lens interface isn't configure!");
    if (!ops) return -1;
    if (!ops->move) return not_full(__func__);
    ops->move(m->camCommon, request, 0);
    LN_INF("%s: Exit %s", __func__, "Ok");
    return 0;
}

namespace {

// Takes func from the caller because __func__ in here would name move_lens in the traces.
int32_t move_lens(void* handle, void* request, uint32_t lens, const char* func, const char* notFull) {
    LN_INF("%s: Enter", func);
    HalManager* m = nullptr;
    const HalLensOps* ops = ops_of(handle, &m, func, "HAL Lens interface isn't configure!");
    if (!ops) return -1;
    if (!ops->move) {
        LN_ERR("%s: %s", func, notFull);
        return -1;
    }
    ops->move(m->camCommon, request, lens);
    LN_INF("%s: Exit %s", func, "Ok");
    return 0;
}

}  // namespace

// Lens 0 is also what hai_lens_move passes, so the two differ only in their messages.
int32_t hai_lens_move_left(void* handle, void* request) {
    return move_lens(handle, request, 0, __func__, "HAL Left Lens interface isn't full configure!");
}

int32_t hai_lens_move_right(void* handle, void* request) {
    return move_lens(handle, request, 1, __func__, "HAL Right Lens interface isn't full configure!");
}

int32_t hai_lens_get_state(void* handle, void* state) {
    LN_INF("%s: Enter", __func__);
    HalManager* m = nullptr;
    const HalLensOps* ops = ops_of(handle, &m, __func__, "HAL Lens interface isn't configure!");
    if (!ops) return -1;
    if (!ops->getState) return not_full(__func__);
    ops->getState(m->camCommon, state);
    LN_INF("%s: Exit %s", __func__, "Ok");
    return 0;
}

int32_t hai_lens_script(void* handle, void* script) {
    // The casts keep the low 32 bits of the pointer to match %08X; a 64-bit handle is shown
    // without its upper half.
    LN_INF("%s: Enter (handle=%08X)", __func__, unsigned(uintptr_t(handle)));
    HalManager* m = nullptr;
    const HalLensOps* ops = ops_of(handle, &m, __func__, "HAL Lens interface isn't full configured!");
    if (!ops) return -1;
    if (!ops->script) return not_full(__func__);
    ops->script(m->camCommon, script);
    LN_INF("%s: Exit %s", __func__, "Ok");
    return 0;
}

int32_t hai_lens_set_tunning(void* handle, void* a, void* b) {
    LN_INF("%s: Enter", __func__);
    HalManager* m = nullptr;
    const HalLensOps* ops = ops_of(handle, &m, __func__, "HAL Lens interface isn't configure!");
    if (!ops) return -1;
    if (!ops->setTuning) return not_full(__func__);
    ops->setTuning(m->camCommon, a, b);
    LN_INF("%s: Exit %s", __func__, "Ok");
    return 0;
}

}  // extern "C"
