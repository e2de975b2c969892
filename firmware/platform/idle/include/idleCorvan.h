// Idle, suspend and hibernation of a media-subsystem core (idleCorvan).
//
// The kernel's idle loop runs slpm_idle: it applies the register write the
// host may leave for this core, and either waits for an interrupt (in deep
// sleep when allowed) or, once the host has armed hibernation and this
// core's hibernation is due, posts the hibernation software interrupt. That
// one tells the host (the system core only), lets the kernel's power module
// save and power the core down, and comes back after wake-up. The module
// also keeps the subsystem's wake-up masks in step with the resources the
// power manager holds (slpm.h) and counts interrupts that must cancel a
// hibernation. All state lives in the power manager's shared area.
#pragma once
#include <cstdint>

extern "C" {

// Registers of the Cortex-M3 subsystem used here.
#define IDLE_WAKEUP_EVENTS_REG 0x4000100Cu  // per-resource wake-up event bits
#define IDLE_WAKEUP_PM_REG 0x40001010u      // the bits 0xE4 set by the power manager
#define IDLE_WAKEUP_PM_BITS 0xE4u
#define IDLE_HIBTIMER_RELOAD_REG 0xA803403Cu
#define IDLE_SCR_REG 0xE000ED10u
#define IDLE_SCR_DEEPSLEEP 0x4u

// The argument record of the kernel's suspend call.
typedef struct PowerSuspArgs {
    uint16_t masterCore;   // 1 on the system core
    uint16_t rendezvous;   // resume rendezvous with the other core
    uint32_t reserved0;    // all ones
    uint32_t wakeAppM3;
    uint32_t wakeSysM3;
    uint32_t reserved1;
} PowerSuspArgs;
static_assert(sizeof(PowerSuspArgs) == 20, "suspend record is 20 bytes");

// Called at the end of the power manager's transport set-up: the software
// interrupt, the inter-core gate, this core's presence bit and suspend
// record, the wake-up bits, and the idle hook in the kernel's idle list.
void slpm_hib_init(void);
void slpm_idle(void);
void slpm_Suspend_Resume_Swi(uintptr_t arg0, uintptr_t arg1);
// Interrupt hooks: every mailbox interrupt from the host, every inter-core
// interrupt (after that interrupt's own handler).
void slpm_mbx_hib_isr(uintptr_t arg);
void slpm_intm3_isr(uintptr_t arg);
// Wake-up events of resources 0, 4 and 5; other ids do nothing.
void slpm_enable_wakeup(uint8_t resource);
void slpm_disable_wakeup(uint8_t resource);

// Posts the hibernation software interrupt (host notification 0).
void slpm_post_hibernation_P(void);
// This core's suspend record, and the number of completed hibernation
// sequences and of suspends among them.
const PowerSuspArgs* slpm_suspend_args_P(void);
uint32_t slpm_hibernations_P(void);
uint32_t slpm_suspends_P(void);

// The inter-processor interrupt module calls the two hooks when it offers
// this registration (the power manager needs nothing else of it).
void InterruptCorvan_setPmHooks(void (*mailboxHook)(uintptr_t), void (*interCoreHook)(uintptr_t))
    __attribute__((weak));

// Test support: forgets the module's state.
void slpm_idle_resetForTest_P(void);

}  // extern "C"
