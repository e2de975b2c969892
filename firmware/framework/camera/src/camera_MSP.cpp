// "MSP.NEW_CAMERA": one physical camera. It owns the sub-device components
// (sensor, flash, lens, CSI-2 receiver), keeps the camera's run-time state
// in its context and dispatches configs 0 to 36, queries 3 to 16 and the
// controls by selector.
#define VKMM_OSAL_TRACE_FILE "camera_MSP"
#include "camera_config_manager.h"
#include "camera_core.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Leaves the enclosing function, so anything acquired must be released before it is used. The
// do/while wrapper makes it one statement that fits an unbraced if.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

constexpr uint32_t kLastConfig = 36;

// Gives null for a null handle and also after camera_deinit, which clears pCompPrivate, so callers
// test the result before using it.
CAMERA_CONTEXT* ctx(MSP_HANDLE h) {
    return h ? static_cast<CAMERA_CONTEXT*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Frees the descriptors but not the component handles they hold. Clearing each slot makes a second
// call harmless.
void free_descriptors(CAMERA_CONTEXT* c) {
    for (int s = CAMERA_SLOT_SENSOR; s <= CAMERA_SLOT_CSI; ++s) {
        if (c->slots[s]) VKMM_OSAL_Free(c->slots[s]);
        c->slots[s] = nullptr;
    }
}

void delete_semaphores(CAMERA_CONTEXT* c) {
    for (void*& s : c->sems) {
        if (s) VKMM_OSAL_DeleteSemaphore(s);
        s = nullptr;
    }
}

// Takes a null-terminated array of module names and builds one descriptor per name before the
// driver is initialised and opened. Each failing step undoes the ones before it, and opened is set
// last, so a failed open can be tried again.
MSP_ERROR_TYPE camera_open(MSP_HANDLE h, void* param) {
    CAMERA_CONTEXT* c = ctx(h);
    auto* names = static_cast<const char* const*>(param);
    if (!c || !names) FAIL();
    // A camera that is open stays as it is.
    if (c->opened) FAIL();
    delete_semaphores(c);
    // Clears the run-time fields from state through frameTimeout, relying on their declaration
    // order in CAMERA_CONTEXT. The tree and slots members are used after this, so they must stay
    // outside the range.
    uint8_t* from = reinterpret_cast<uint8_t*>(&c->state);
    uint8_t* to = reinterpret_cast<uint8_t*>(&c->frameTimeout) + sizeof c->frameTimeout;
    VKMM_OSAL_Memset(from, 0, uint32_t(to - from));
    // Set after the clear, because the idle value here is 0xFF and not zero; init does the same.
    c->lastStamped = 0xFF;
    free_descriptors(c);
    for (; *names; ++names)
        if (camera_config_add_module(c->tree, *names, c->slots) != MSP_ERROR_NONE) {
            free_descriptors(c);
            FAIL();
        }
    if (CAMERA_DRV_Init(c) != MSP_ERROR_NONE) {
        free_descriptors(c);
        FAIL();
    }
    // From here on a failure must also undo CAMERA_DRV_Init, and that happens before the
    // descriptors are freed.
    if (CAMERA_DRV_Open(c) != MSP_ERROR_NONE) {
        CAMERA_DRV_DeInit(c);
        free_descriptors(c);
        FAIL();
    }
    c->opened = 1;
    return MSP_ERROR_NONE;
}

// The selector in the request picks the sub-device and cmd is passed on to it. An unknown selector
// fails, and any sub-device error comes back as MSP_ERROR_FAIL.
MSP_ERROR_TYPE camera_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    CAMERA_CONTEXT* c = ctx(h);
    auto* r = static_cast<CAMERA_CONTROL_REQUEST*>(param);
    if (!c || !r) FAIL();
    auto handle = [c](int slot) { return c->slots[slot] ? c->slots[slot]->handle : nullptr; };
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    switch (r->selector) {
    case 0:
        // The receiver gets just commands 0, 4 and 5; any other command is accepted and does
        // nothing.
        if (cmd == 0 || cmd == 4 || cmd == 5) st = MSP_control(handle(CAMERA_SLOT_CSI), cmd, r->param);
        break;
    case 1: st = MSP_control(handle(CAMERA_SLOT_SENSOR), cmd, nullptr); break;
    case 2: {
        const auto* m = static_cast<const CAMERA_LENS_MOVE*>(r->param);
        if (!m) FAIL();
        // The lens is given the context's copy, so the pointer it receives does not depend on the
        // caller's request staying alive.
        c->lensMove = *m;
        st = MSP_control(handle(CAMERA_SLOT_LENS), cmd, &c->lensMove);
        break;
    }
    case 3: st = MSP_control(handle(CAMERA_SLOT_FLASH), cmd, nullptr); break;
    default: FAIL();
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE camera_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE camera_config(MSP_HANDLE h, uint32_t index, void* param) {
    CAMERA_CONTEXT* c = ctx(h);
    // The index is unsigned, so the upper bound alone limits it to 0 to 36.
    if (!c || index > kLastConfig) FAIL();
    const uint32_t st = camera_core_config(c, index, param);
    // The notification's own result does not reach the caller.
    if (index == 8) return MSP_ERROR_NONE;
    return st == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE camera_query(MSP_HANDLE h, uint32_t index, void* answer) {
    CAMERA_CONTEXT* c = ctx(h);
    if (!c) FAIL();
    // Indexes outside 3 to 16 succeed and leave the answer untouched, so success alone does not
    // mean it was filled.
    if (index < 3 || index > 16) return MSP_ERROR_NONE;
    return camera_core_query(c, index, answer) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// Closes the sub-devices that have a handle, ignoring their results. The descriptors stay
// allocated until the next open or deinit frees them.
MSP_ERROR_TYPE camera_close(MSP_HANDLE h) {
    CAMERA_CONTEXT* c = ctx(h);
    if (!c) FAIL();
    c->opened = 0;
    for (int s = CAMERA_SLOT_SENSOR; s <= CAMERA_SLOT_CSI; ++s) {
        CAMERA_SUBDEVICE_DESC* d = c->slots[s];
        if (d && d->handle) static_cast<MSP_COMPONENT_TYPE*>(d->handle)->close(d->handle);
    }
    c->state = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE camera_deinit(MSP_HANDLE h) {
    CAMERA_CONTEXT* c = ctx(h);
    if (!c) FAIL();
    // If the driver refuses, the context and its descriptors are kept, so the handle remains
    // usable for another attempt.
    if (CAMERA_DRV_DeInit(c) != MSP_ERROR_NONE) FAIL();
    free_descriptors(c);
    delete_semaphores(c);
    VKMM_OSAL_Free(c);
    // Cleared after the free so that later calls on this handle find no context and fail.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NEW_CAMERA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* c = static_cast<CAMERA_CONTEXT*>(VKMM_OSAL_Malloc(sizeof(CAMERA_CONTEXT), 0, 0, 0, nullptr));
    if (!c) FAIL();
    // Zeroing leaves the slots and semaphores null, which lets the first open run its clean-up
    // without freeing anything.
    VKMM_OSAL_Memset(c, 0, sizeof *c);
    c->tree = &CAMERA_CONFIG;
    c->handle = h;
    c->opened = 0;
    c->lastStamped = 0xFF;
    h->pCompPrivate = c;
    h->open = camera_open;
    h->control = camera_control;
    h->process = camera_process;
    h->config = camera_config;
    h->query = camera_query;
    h->close = camera_close;
    h->deInit = camera_deinit;
    return MSP_ERROR_NONE;
}
