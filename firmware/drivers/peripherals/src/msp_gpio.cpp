// "MSP.GPIO" (see msp_gpio.h): one handle, one pin of the resource
// manager's GPIO resource.
#define VKMM_OSAL_TRACE_FILE "src/msp_gpio"
#include <string.h>

#include "msp_gpio.h"
#include "periph_rm.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

using periph::RmPrivate;

// Held in unit from init until an open, and again after a successful close. Config and control do
// not test for it; they pass it on to the GPIO interface and rely on its status.
constexpr uint8_t kNoPin = 0xFF;

using periph::priv;

// Called on the success paths only; a failure is told by the return value alone.
void report(MSP_HANDLE h, MSP_EVENT_TYPE ev) { periph::report(h, periph::app_data(h), ev); }

// Conditions 2 to 8 are just traced. The callback leaves the handle's state alone and returns 0
// for any condition.
uint32_t rm_callback(RM_CALLBACK_CONDITION cond, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    if (cond >= 2 && cond <= 8) VKMM_OSAL_TRACE_ERR(0x80, "GPIO RM Callback: Not Supported\n");
    return 0;
}

// Takes the pin from the resource manager before touching its hardware settings, so a pin that is
// refused is not reconfigured. A handle that is already open is turned away before its unit can be
// overwritten.
MSP_ERROR_TYPE gpio_open(MSP_HANDLE h, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    if (p->open) return MSP_ERROR_FAIL;
    const auto* o = static_cast<const MSP_GPIO_OPEN_TYPE*>(param);
    p->unit = o->pin;
    // 0 means the resource was obtained and acquired, 1 that no resource handle was obtained, and
    // other values that the acquire failed. The open flag is still 0 on both error returns.
    switch (periph::rm_get_and_acquire(p, RM_RESOURCE_GPIO, o->pin, rm_callback)) {
    case 0: break;
    case 1: VKMM_OSAL_TRACE_ERR(0x80, "GPIO Resource handle not obtained\n"); return MSP_ERROR_NO_MEMORY;
    default: VKMM_OSAL_TRACE_ERR(0x80, "GPIO pin acquire failed\n"); return MSP_ERROR_RESOURCE;
    }
    p->open = 1;
    if (gpio_interface_configPin(o->pin, o->direction, o->outputFlag, o->wakeup) != GPIO_OK) {
        // Nothing stays held by a handle that is not open.
        periph::rm_release_and_free(p);
        p->open = 0;
        p->unit = kNoPin;
        return MSP_ERROR_FAIL;
    }
    report(h, MSP_OPEN_EVENT);
    return MSP_ERROR_NONE;
}

// An index that is not listed changes nothing, yet still succeeds and reports the event.
MSP_ERROR_TYPE gpio_config(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    const uint32_t pin = priv(h)->unit;
    // One byte is read before the index is looked at, so param must point to readable memory even
    // for the two wake-up cases, which do not use the value.
    const uint32_t v = *static_cast<const uint8_t*>(param);
    uint32_t st = GPIO_OK;
    switch (index) {
    case MSP_GPIO_CONFIG_DIRECTION: st = gpio_interface_setDirection(pin, v); break;
    case MSP_GPIO_CONFIG_DETECTION: st = gpio_interface_setDetection(pin, v); break;
    case MSP_GPIO_CONFIG_DEBOUNCE: st = gpio_interface_setDebounce(pin, v); break;
    case MSP_GPIO_CONFIG_DEBOUNCE_TIME: st = gpio_interface_setDebounceTime(pin, v); break;
    case MSP_GPIO_CONFIG_WAKEUP_ON: st = gpio_interface_wakeup(pin, 1); break;
    case MSP_GPIO_CONFIG_WAKEUP_OFF: st = gpio_interface_wakeup(pin, 0); break;
    default: break;
    }
    if (st != GPIO_OK) return MSP_ERROR_FAIL;
    report(h, MSP_DATA_EVENT);
    return MSP_ERROR_NONE;
}

// The null check covers all commands, so the interrupt on and off commands also need some non-null
// param although they ignore it. An unknown command does nothing and succeeds.
MSP_ERROR_TYPE gpio_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    const uint32_t pin = priv(h)->unit;
    uint32_t st = GPIO_OK;
    switch (cmd) {
    // Here param is itself the function's address, not a pointer to it. Since null is refused
    // above, this command cannot be used to pass a null handler.
    case MSP_GPIO_CTRL_HANDLER: st = gpio_interface_setHandler(pin, reinterpret_cast<GPIO_HANDLER>(param)); break;
    case MSP_GPIO_CTRL_IRQ_ON: st = gpio_interface_enableInterrupt(pin); break;
    case MSP_GPIO_CTRL_IRQ_OFF: st = gpio_interface_disableInterrupt(pin); break;
    // The two directions differ in width: a read stores through a 32-bit pointer, while a write
    // takes a single byte.
    case MSP_GPIO_CTRL_READ: st = gpio_interface_read(pin, static_cast<uint32_t*>(param)); break;
    case MSP_GPIO_CTRL_WRITE: st = gpio_interface_write(pin, *static_cast<const uint8_t*>(param)); break;
    default: break;
    }
    if (st != GPIO_OK) return MSP_ERROR_FAIL;
    report(h, MSP_CTRLCMD_EVENT);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE gpio_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

// Gives up the pin in the GPIO interface first and the resource manager's hold second, so the pin
// is not offered to others while still in use here. The flag and the unit are reset only when both
// steps succeed.
MSP_ERROR_TYPE gpio_close(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    // Close does not look at the open flag: a handle without a pin fails here.
    if (gpio_interface_releasePin(p->unit) != GPIO_OK) return MSP_ERROR_FAIL;
    if (p->resource) {
        switch (periph::rm_release_and_free(p)) {
        case 0: break;
        case 1: VKMM_OSAL_TRACE_ERR(0x80, "GPIO pin release failed\n"); return MSP_ERROR_RESOURCE;
        default: VKMM_OSAL_TRACE_ERR(0x80, "GPIO resource deletion failed\n"); return MSP_ERROR_NO_MEMORY;
        }
    }
    p->open = 0;
    p->unit = kNoPin;
    report(h, MSP_CLOSE_EVENT);
    return MSP_ERROR_NONE;
}

// Frees the private data even if deregistering fails; that failure only changes the returned
// status. It does not release the pin through the GPIO interface, which is left to gpio_close.
// Clearing the pointer keeps the freed block from being reached through the handle.
MSP_ERROR_TYPE gpio_deinit(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (periph::rm_deregister(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP GPIO: Failed to deregister client in RM");
        st = MSP_ERROR_NO_MEMORY;
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return st;
}

MSP_ERROR_TYPE gpio_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// The handle is filled in only after allocation and registration have both succeeded, so a failed
// init leaves it as it was.
MSP_ERROR_TYPE MSP_GPIO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<RmPrivate*>(VKMM_OSAL_Malloc(sizeof(RmPrivate), 1, 4, 0, nullptr));
    if (!p) {
        VKMM_OSAL_TRACE_ERR(0x80, "Failed to allocate memory for GPIO device structure\n");
        return MSP_ERROR_RESOURCE;
    }
    // Must come before registration, which works on this structure and would otherwise meet
    // uninitialised fields.
    memset(p, 0, sizeof *p);
    if (periph::rm_register(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP GPIO: Failed to register client in RM");
        VKMM_OSAL_Free(p);
        return MSP_ERROR_NO_MEMORY;
    }
    // The zeroed structure would name pin 0, so the marker has to be set explicitly.
    p->unit = kNoPin;
    p->open = 0;
    h->pCompPrivate = p;
    h->open = gpio_open;
    h->control = gpio_control;
    h->process = gpio_process;
    h->config = gpio_config;
    h->query = gpio_query;
    h->close = gpio_close;
    h->deInit = gpio_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
