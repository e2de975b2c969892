#define VKMM_OSAL_TRACE_FILE "src/byte_register"
#include "byte_register.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace byte_register {

uint32_t access(const Channel& ch, MSP_HANDLE i2c, uint32_t reg, uint8_t* value, uint8_t kind, uint32_t retries) {
    if (!i2c || !value || !ch.sem) return MSP_ERROR_FAIL;
    if (retries == 0) retries = 1;
    for (uint32_t attempt = 0; attempt < retries; ++attempt) {
        MSP_I2C_TRANSFER t{};
        t.data = value;
        t.subAddress = reg;
        t.dataCount = 1;
        t.kind = kind;
        t.dma = 0;
        t.callback = ch.done;
        t.callbackArg = uint32_t(uintptr_t(ch.object));
        t.queue = 0;
        if (MSP_control(i2c, 0, &t) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        if (VKMM_OSAL_ObtainSemaphore(ch.sem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) return MSP_ERROR_FAIL;
        if (*ch.status == 0) return MSP_ERROR_NONE;
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C Timeout:%d", (int)attempt);
        VKMM_OSAL_SleepTask(10);
    }
    return MSP_ERROR_FAIL;
}

uint32_t open_component(MSP_APPCBPARAM_TYPE* events, MSP_HANDLE* slot, const char* compName, void* openParam) {
    if (!slot || !compName) return MSP_ERROR_FAIL;
    if (MSP_init(slot, compName, MSP_PROFILE_DEFAULT, events) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    if (static_cast<MSP_COMPONENT_TYPE*>(*slot)->open(*slot, openParam) != MSP_ERROR_NONE) {
        MSP_deInit(*slot);
        *slot = nullptr;
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// The caller lets go of the handle whatever the close answers, so the
// component goes with it also when its close fails (the failure is still
// reported): a refused close would otherwise leave the component and its
// private block behind at every detection.
uint32_t close_component(MSP_HANDLE handle) {
    if (!handle) return MSP_ERROR_FAIL;
    const bool closed = static_cast<MSP_COMPONENT_TYPE*>(handle)->close(handle) == MSP_ERROR_NONE;
    const bool gone = MSP_deInit(handle) == MSP_ERROR_NONE;
    return closed && gone ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

void done(const Channel& ch, uint32_t status) {
    if (status != 0 && VKMM_OSAL_TraceLevelGet() > 2)
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "I2C Transaction ERROR No:%d", (int)status);
    *ch.status = status;
    VKMM_OSAL_ReleaseSemaphore(ch.sem);
}

}  // namespace byte_register
