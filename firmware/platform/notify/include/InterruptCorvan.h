// The inter-processor interrupt between a media-subsystem core and a remote
// processor: the mailbox towards the host and the DSP, the inter-core
// register towards the other M3 core. Core 0 (SysM3) alone takes the mailbox
// interrupt and forwards host messages meant for core 1 (AppM3) through the
// inter-core register. The host's link stack (processor 3) uses the same
// module from its side of the mailbox: it raises an M3 core by a word in the
// host-to-M3 queue (high half 1 for AppM3, 0 for SysM3) and is interrupted
// while words wait in the M3-to-host queue.
#pragma once
#include <cstdint>

extern "C" {

#define InterruptCorvan_INTERCORE_INT 19
#define InterruptCorvan_MAILBOX_INT 50
#define InterruptCorvan_HOST_MAILBOX_INT 26   // the host's line of the mailbox
#define InterruptCorvan_MAILBOX_BASE 0xAA0F4000u
#define InterruptCorvan_INTERCORE_BASE 0x40001000u
#define InterruptCorvan_INTERCORE_TOCORE0 0x40001000u
#define InterruptCorvan_INTERCORE_TOCORE1 0x40001002u
#define InterruptCorvan_PM_REG 0x40001010u

typedef struct Notify_InterruptInfo {
    uint32_t localIntId;
    uint32_t remoteIntId;
    uint32_t intVectorId;
} Notify_InterruptInfo;

typedef void (*InterruptCorvan_Fxn)(uintptr_t arg);

void InterruptCorvan_plug(uint16_t remoteProcId, Notify_InterruptInfo* info, InterruptCorvan_Fxn fxn,
                          uintptr_t arg);
void InterruptCorvan_unplug(uint16_t remoteProcId, Notify_InterruptInfo* info);
void InterruptCorvan_enable(uint16_t remoteProcId, Notify_InterruptInfo* info);
void InterruptCorvan_disable(uint16_t remoteProcId, Notify_InterruptInfo* info);
void InterruptCorvan_raise(uint16_t remoteProcId, Notify_InterruptInfo* info, uint32_t arg);
uint32_t InterruptCorvan_acknowledge(uint16_t remoteProcId, Notify_InterruptInfo* info);

// The power manager's hooks (M3 cores): the mailbox hook runs after the
// host's handler on every mailbox interrupt that brought a host message, the
// inter-core hook after the other core's handler on every inter-core
// interrupt; both get 0. Either may be NULL, and both are NULL until the
// power manager registers them (an image without one runs without hooks).
void InterruptCorvan_setPmHooks(InterruptCorvan_Fxn mailboxHook, InterruptCorvan_Fxn interCoreHook);

// Test support: forgets the dispatch table, the interrupt objects and the
// power manager's hooks.
void InterruptCorvan_resetForTest_P(void);

}  // extern "C"
