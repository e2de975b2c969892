// Object names and time-out conversion, shared by every kind of object.
#include <stdio.h>

#include "vkmm_osal_priv.h"

extern "C" {

uint32_t VKMM_OSAL_NameCounter[4];
uint32_t VKMM_OSAL_MutexCount;
uint32_t VKMM_OSAL_SemaphoreCount;
uint32_t VKMM_OSAL_EventCount;
uint32_t VKMM_OSAL_PipeCount;

namespace {
// One priority-inheriting gate guards the counters of all kinds.
Thalos_Gate g_nameGate = {Thalos_Gate_MUTEXPRI, 0, nullptr, 0, 0, nullptr, nullptr};
const char* const kNamePrefix[4] = {"MTX", "SEM", "EVT", "PIP"};
} // namespace

void VKMM_OSAL_MakeName(char name[VKMM_OSAL_NAME_LEN], VKMM_OSAL_NameKind kind) {
    intptr_t key = Thalos_GateEnter(&g_nameGate);
    unsigned long number = (unsigned long)VKMM_OSAL_NameCounter[kind] + 1;
    VKMM_OSAL_NameCounter[kind] = number == VKMM_OSAL_NAME_MAX ? 0 : (uint32_t)number;
    snprintf(name, VKMM_OSAL_NAME_LEN, "%s%lu", kNamePrefix[kind], number);
    Thalos_GateLeave(&g_nameGate, key);
}

uint32_t VKMM_OSAL_MsToTicks(uint32_t ms) {
    if (ms == VKMM_OSAL_SUSPEND) return THALOS_WAIT_FOREVER;
    // 64-bit, so that time-outs above 71 minutes do not wrap to short ones;
    // the result stays below the for-ever value.
    return (uint32_t)(((uint64_t)ms * 1000u + THALOS_TICK_US - 1) / THALOS_TICK_US);
}

} // extern "C"
