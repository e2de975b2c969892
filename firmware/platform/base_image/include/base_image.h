// The firmware's start-up: clock discovery, the platform start-up and
// shut-down, and the application task that waits for the host's exit.
#pragma once
#include <stdint.h>

extern "C" {

// Processor clock in Hz, written once by main before the kernel starts; 0
// when the clock is not derived here or no DPLL is locked.
extern uint32_t cpuFreqHz;
// A cell from the OSAL heap holding the mutex that serialises the
// firmware's users of the I2C driver.
extern void** pI2C_mutex;
// 1 once the platform start-up has committed to the host-attached mode.
extern uint32_t ipcSetupDone;
// The semaphores the application task ends on: testSem on AppM3, testSemSys
// for the other core (both released by the remote function fxnExit).
extern void* testSem;
extern void* testSemSys;

// Stores bits 0-2 of the system clock select register into *index; 0, or 1
// without a place to store them.
int32_t hw_get_status_field(uint8_t* index);
// The clock of the core DPLL, else of the audio DPLL, else 0; returns 0, or
// 1 when the system clock index cannot be read.
int32_t Platform_getDpllFreq(uint32_t* freq);
// Leaves *freq alone when the clock is not derived here; otherwise the DPLL
// clock, halved when the core clock select says so.
int32_t Platform_getCpuFreq(uint32_t* freq);

// Entry of the static application task Corvan_AppTask; does not return.
void AppTask_main(uintptr_t arg0, uintptr_t arg1);
// The platform start-up: 0, or the status of the step that stopped it.
int32_t mmsw_platform_init(void);
void mmsw_platform_deinit(void);
// Creates the exit semaphores, waits on testSem and ends the firmware with
// status 0.
[[noreturn]] void lnx_main_run(void);

} // extern "C"
