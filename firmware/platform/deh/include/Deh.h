// The device exception handler (deh): tells the host when this core has
// failed, records where the core was when its watchdog fired, and prints
// that record when the host asks for it.
//
// On any processor exception the kernel's exception hook sends the host
// notify event 0xC1D20000 | 4 (payload 0). The watchdog interrupt (53)
// copies the interrupted context's stacked registers into this core's
// watchdog record while the core's hibernation is due. When the host sends
// event 4 back, the record is printed.
#pragma once
#include <cstdint>

extern "C" {

#define DEH_WATCHDOG_INT 53
#define DEH_EVENT 4u
#define DEH_RECORD_SYSM3 0x800FC000u
#define DEH_RECORD_APPM3 0x800FC080u

// Watchdog record offsets. The record lies in the subsystem's own memory
// at a fixed address, read and written through the register accessors.
#define DEH_REC_THREADTYPE 0x00u   // u8: 1 software interrupt, 2 task, else main or interrupt
#define DEH_REC_TASK 0x04u
#define DEH_REC_STACKBASE 0x08u
#define DEH_REC_STACKSIZE 0x0Cu
#define DEH_REC_R0 0x10u           // R0-R3 at 0x10-0x1C
#define DEH_REC_R12 0x40u
#define DEH_REC_SP 0x44u
#define DEH_REC_LR 0x48u
#define DEH_REC_PC 0x4Cu
#define DEH_REC_PSR 0x50u

#define DEH_THREAD_SWI 1u
#define DEH_THREAD_TASK 2u

// Ipc_attach's exception-handler link: acts on its first call for the host
// only; 0 or the notify registration's status.
int Deh_init(void);
int Deh_attach(uint16_t remoteProcId);
// The kernel's exception hook.
void Deh_notifyHost(void* excContext);
// Notify callback of the host's event 4.
void Deh_printWatchdogRecord(uint16_t procId, uint16_t lineId, uint32_t eventId, uintptr_t arg, uint32_t payload);
// Handler of interrupt 53.
void Deh_watchdogIsr(uintptr_t arg);
// This core's record address (0 before Deh_init).
uint32_t Deh_recordAddress(void);

// Test support: forgets the module's state.
void Deh_resetForTest_P(void);

}  // extern "C"
