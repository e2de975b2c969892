// "MSP.TIMER" (see msp_timer.h): one handle, one timer of the resource
// manager's timer resource.
#define VKMM_OSAL_TRACE_FILE "src/msp_timer"
#include <string.h>

#include "msp_timer.h"
#include "periph_rm.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Serves one hardware timer per handle. Init allocates a private block, registers it as a
// resource-manager client and fills in the handle's method table. Open claims the timer from the
// manager and stores its number in the block; control, config and query then pass that number to
// the Timer_ functions. Close resets the timer and gives the resource back, and deinit frees the
// block. A count of inits, shared by all handles, decides when the interrupts of timers 2 and 3 go
// on and off.
extern "C" void Timer_resetStateForTest_P(void);

namespace {

using periph::RmPrivate;

// Lies outside 0 to 3, so the Timer_ functions refuse it and close skips the reset on a handle
// that holds no timer.
constexpr uint8_t kNoTimer = 5;
// The resource manager's numbers of the four timers.
constexpr int32_t kRmTimer[TIMER_COUNT] = {3, 4, 9, 11};
uint8_t g_initCount;

using periph::priv;

// The timer's events carry application data 0.
void report(MSP_HANDLE h, MSP_EVENT_TYPE ev) { periph::report(h, nullptr, ev); }

uint32_t rm_callback(RM_CALLBACK_CONDITION cond, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    if (cond >= 2 && cond <= 8) VKMM_OSAL_TRACE_ERR(0x80, "TIMER RM Callback: Not Supported\n");
    return 0;
}

// This core may use timers 2 and 3 (core 1) or 0 and 1 (core 0).
bool other_core(uint32_t t) { return Thalos_CoreId() == 0 ? (t == 2 || t == 3) : (t == 0 || t == 1); }

MSP_ERROR_TYPE timer_open(MSP_HANDLE h, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    if (p->open) return MSP_ERROR_RESOURCE;
    const auto* o = static_cast<const MSP_TIMER_OPEN_TYPE*>(param);
    // The open flag stays set after any failure: the handle is closed
    // before it opens again. A refused timer is not stored, so that the
    // close touches no timer.
    p->open = 1;
    if (o->timer >= TIMER_COUNT) return MSP_ERROR_BAD_PARAMETER;
    if (other_core(o->timer)) return MSP_ERROR_TIMER_OTHER_CORE;
    p->unit = o->timer;
    // The manager has its own numbering, so timer 2 is requested as instance 9. Both failures
    // leave the resource pointer null, which makes a later close skip the release.
    switch (periph::rm_get_and_acquire(p, RM_RESOURCE_GPTIMER, kRmTimer[o->timer], rm_callback)) {
    case 0: break;
    case 1: VKMM_OSAL_TRACE_ERR(0x80, "TIMER Resource handle not obtained\n"); return MSP_ERROR_NO_MEMORY;
    default: VKMM_OSAL_TRACE_ERR(0x80, "TIMER acquire failed\n"); return MSP_ERROR_RESOURCE;
    }
    // Comes after the acquire, so a refused open leaves the timer's callback alone. The call also
    // zeroes the clock shift and interface flag, so a configuration has to follow the open, not
    // precede it.
    Timer_setCallback(o->timer, o->callback, o->arg);
    report(h, MSP_OPEN_EVENT);
    return MSP_ERROR_NONE;
}

// Without an opened timer the unit is kNoTimer, and start, stop and resume fail. The parameter
// must be non-null even for stop and resume, which do not read it.
MSP_ERROR_TYPE timer_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    const uint32_t t = priv(h)->unit;
    uint32_t st = TIMER_OK;
    if (cmd == MSP_TIMER_CTRL_START) {
        const auto* s = static_cast<const MSP_TIMER_START_TYPE*>(param);
        st = Timer_start(t, s->mode, s->value, s->unit, s->reload);
    } else if (cmd == MSP_TIMER_CTRL_STOP) {
        st = Timer_stop(t);
    } else if (cmd == MSP_TIMER_CTRL_RESUME) {
        st = Timer_resume(t);
    }
    if (st != TIMER_OK) return MSP_ERROR_FAIL;
    report(h, MSP_CTRLCMD_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE timer_config(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    if (index != 0) return MSP_ERROR_BAD_PARAMETER;
    const auto* c = static_cast<const MSP_TIMER_CONFIG_TYPE*>(param);
    return Timer_configure(priv(h)->unit, c->interfaceFlag, c->clockShift) == TIMER_OK ? MSP_ERROR_NONE
                                                                                        : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE timer_query(MSP_HANDLE h, uint32_t index, void* answer) {
    if (!h || !answer || !priv(h)) return MSP_ERROR_NULL_POINTER;
    return Timer_query(priv(h)->unit, index, answer) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE timer_close(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    if (p->unit < TIMER_COUNT) {
        const unsigned key = Thalos_HwiDisable();
        const uint32_t st = Timer_reset(p->unit);
        Thalos_HwiRestore(key);
        // A failed reset keeps the unit, the resource and the open flag, so the close can be tried
        // again.
        if (st != TIMER_OK) return MSP_ERROR_FAIL;
    }
    if (p->resource) {
        switch (periph::rm_release_and_free(p)) {
        case 0: break;
        case 1: VKMM_OSAL_TRACE_ERR(0x80, "TIMER release failed\n"); return MSP_ERROR_NONE;
        default: VKMM_OSAL_TRACE_ERR(0x80, "TIMER resource deletion failed\n"); return MSP_ERROR_NONE;
        }
    }
    p->open = 0;
    p->unit = kNoTimer;
    report(h, MSP_CLOSE_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE timer_deinit(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    if (g_initCount == 0) return MSP_ERROR_FAIL;
    if (--g_initCount == 0) {
        Thalos_HwiDisableInterrupt(Timer_irq(2));
        Thalos_HwiDisableInterrupt(Timer_irq(3));
    }
    RmPrivate* p = priv(h);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (periph::rm_deregister(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP TIMER: Failed to deregister client in RM");
        st = MSP_ERROR_NO_MEMORY;
    }
    // The block goes even when deregistering failed; the null pointer stored next makes later
    // calls on the handle return MSP_ERROR_NULL_POINTER.
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return st;
}

MSP_ERROR_TYPE timer_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_TIMER_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<RmPrivate*>(VKMM_OSAL_Malloc(sizeof(RmPrivate), 1, 4, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    memset(p, 0, sizeof *p);
    // The handle is filled in after registration succeeds, so a failed init leaves it unchanged.
    if (periph::rm_register(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP TIMER: Failed to register client in RM");
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    // The memset left 0 here, which is a real timer; closing an unopened handle would then reset
    // it.
    p->unit = kNoTimer;
    p->open = 0;
    h->pCompPrivate = p;
    h->open = timer_open;
    h->control = timer_control;
    h->process = timer_process;
    h->config = timer_config;
    h->query = timer_query;
    h->close = timer_close;
    h->deInit = timer_deinit;
    // Old timer status is cleared before the interrupts are enabled, so a leftover event does not
    // fire at once. Later inits skip this, as it would stop a timer that another handle is
    // running.
    if (g_initCount++ == 0) {
        Timer_reset(2);
        Timer_reset(3);
        Thalos_HwiEnableInterrupt(Timer_irq(2));
        Thalos_HwiEnableInterrupt(Timer_irq(3));
    }
    return MSP_ERROR_NONE;
}

void MSP_TIMER_resetForTest_P(void) {
    g_initCount = 0;
    Timer_resetStateForTest_P();
}

}  // extern "C"
