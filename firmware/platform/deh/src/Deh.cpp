// The device exception handler (see Deh.h).
#include "Deh.h"

#include "MultiProc.h"
#include "Notify.h"
#include "hw_access.h"
#include "kbx.h"
#include "slpm.h"
#include "thalos.h"

namespace {

// One instance per core, filled by Deh_init and then read by the interrupt handler, the exception
// hook and the print callback. Two fields act as guards: initialized decides whether the hook may
// notify the host, and a non-zero record decides whether the watchdog record may be touched.
struct State {
    uint16_t initialized;
    uint16_t hostId;
    uint32_t eventNum;
    uint32_t record;
    Thalos_Hwi* hwi;
};
// These values must hold before Deh_init, because an exception can reach the hook earlier. A
// record of 0 makes the interrupt handler and the print callback return at once.
State g_deh = {0, 3, DEH_EVENT, 0, nullptr};

// The kernel is configured with task support.
constexpr bool kTaskSupport = true;

// Callers check that the record address is not 0 first. With the AppM3 record, offset 0x4C (PC)
// lands at 0x800FC0CC.
void rec_write(uint32_t off, uint32_t v) { hw_write32(g_deh.record + off, v); }
uint32_t rec_read(uint32_t off) { return hw_read32(g_deh.record + off); }

// Every value but 1 and 2 gets the default text, so the result is never null, even for a record
// that was never written.
const char* type_name(uint32_t type) {
    switch (type) {
    case DEH_THREAD_SWI: return "Swi";
    case DEH_THREAD_TASK: return "Task";
    default: return "Main/ISR";
    }
}

// This core's hibernation due flag in the power manager's area.
bool hibernation_due() {
    // A missing area counts as not due, so the interrupt handler then leaves the record alone.
    volatile uint8_t* area = slpm_area();
    if (!area) return false;
    uint32_t off = MultiProc_getLocalId() == MultiProc_getId("SysM3") ? SLPM_OFF_DUE_SYS : SLPM_OFF_DUE_APP;
    // The flag is a 16-bit word and only the exact value 1 means due.
    return *reinterpret_cast<volatile uint16_t*>(area + off) == 1;
}

}  // namespace

extern "C" {

// The handler and the callback are installed once: later calls return 0 before touching either.
int Deh_init(void) {
    if (g_deh.initialized) return 0;
    g_deh.hostId = MultiProc_getId("MPU");
    g_deh.record = MultiProc_getLocalId() == MultiProc_getId("SysM3") ? DEH_RECORD_SYSM3 : DEH_RECORD_APPM3;
    // The record address is already set here, so the handler finds it on its very first run.
    // Interrupts stay off until the handler is both created and enabled.
    unsigned key = Thalos_HwiDisable();
    g_deh.hwi = Thalos_HwiCreate(DEH_WATCHDOG_INT, Deh_watchdogIsr, 0);
    Thalos_HwiEnableInterrupt(DEH_WATCHDOG_INT);
    Thalos_HwiRestore(key);
    // The event number is built the same way as in Deh_notifyHost, so one number serves both
    // directions: this core's failure report and the host's request to print.
    int st = Notify_registerEvent(g_deh.hostId, 0, SLPM_NOTIFY_EVENT(g_deh.eventNum), Deh_printWatchdogRecord, 0);
    g_deh.initialized = 1;
    return st;
}

int Deh_attach(uint16_t remote) {
    // The system core may reach the other M3 core before the host: the
    // link acts on its first call for the host, whose event it registers.
    if (remote != MultiProc_getId("MPU")) return 0;
    return Deh_init();
}

uint32_t Deh_recordAddress(void) { return g_deh.record; }

// The exception context is ignored, as the host learns only that this core failed. Without
// initialization there is no registered link to use, so the failure is reported in the local
// output instead, which is flushed at once.
void Deh_notifyHost(void*) {
    if (!g_deh.initialized) {
        Kbx_SystemPrintf("Device Error Handler is not initialized!!!\n");
        Kbx_SystemPrintf("Notification to Host processor not possible...\n");
        Kbx_SystemFlush();
        return;
    }
    int st = Notify_sendEvent(g_deh.hostId, 0, SLPM_NOTIFY_EVENT(g_deh.eventNum), 0, true);
    if (st != 0) {
        Kbx_SystemPrintf("Notify_send_event_status = %d\n", st);
        Kbx_SystemPrintf("Sys Error notification to MPU failed ...!!");
        Kbx_SystemFlush();
    }
}

// Works on the registers the processor stacked when the interrupt came in, so the record shows the
// interrupted code and not this handler. When a condition below fails, the previous record stays
// as it was.
void Deh_watchdogIsr(uintptr_t) {
    uint32_t excReturn = 0;
    const Thalos_ExcFrame* f = Thalos_HwiStackedFrame(&excReturn);
    (void)excReturn;  // process or main stack: the kernel hands the frame of either
    if (!f || !hibernation_due() || !g_deh.record) return;
    // What the interrupt came into: a software interrupt, a task (the idle
    // loop included), or main before the kernel started.
    uint32_t type = 0;
    // Software interrupts are tested first because the kernel can still name a current task while
    // one runs; the other order would report such a case as a task.
    if (Thalos_SwiGetCurrentPri() >= 0)
        type = DEH_THREAD_SWI;
    else if (Thalos_TaskSelf() != nullptr)
        type = DEH_THREAD_TASK;
    rec_write(DEH_REC_THREADTYPE, type);
    // Cleared first so that no values of an earlier expiry remain. For main or an interrupt (type
    // 0) all three stay 0.
    rec_write(DEH_REC_TASK, 0);
    rec_write(DEH_REC_STACKBASE, 0);
    rec_write(DEH_REC_STACKSIZE, 0);
    if (type == DEH_THREAD_SWI) {
        // Names the task that was current under the software interrupt; stack base and size stay
        // 0.
        rec_write(DEH_REC_TASK, uint32_t(reinterpret_cast<uintptr_t>(Thalos_TaskSelf())));
    } else if (type == DEH_THREAD_TASK && kTaskSupport) {
        Thalos_TaskHandle t = Thalos_TaskSelf();
        void* base = nullptr;
        size_t size = 0;
        Thalos_TaskStack(t, &base, &size);
        rec_write(DEH_REC_TASK, uint32_t(reinterpret_cast<uintptr_t>(t)));
        rec_write(DEH_REC_STACKBASE, uint32_t(reinterpret_cast<uintptr_t>(base)));
        rec_write(DEH_REC_STACKSIZE, uint32_t(size));
    }
    rec_write(DEH_REC_R0 + 0, f->r0);
    rec_write(DEH_REC_R0 + 4, f->r1);
    rec_write(DEH_REC_R0 + 8, f->r2);
    rec_write(DEH_REC_R0 + 12, f->r3);
    rec_write(DEH_REC_R12, f->r12);
    // This is the interrupted code's own link register from the frame, not the exception return
    // value seen inside the handler.
    rec_write(DEH_REC_LR, f->lr);
    rec_write(DEH_REC_PC, f->pc);
    rec_write(DEH_REC_PSR, f->psr);
    // Steps over the eight stacked words of 4 bytes: a frame at 0x80001000 gives 0x80001020.
    rec_write(DEH_REC_SP, uint32_t(reinterpret_cast<uintptr_t>(f)) + 32);
}

// The arrival of the event is the whole request, so no argument is used. Everything printed is
// read back from the record memory, which is not cleared afterwards: a second request without a
// new expiry prints the same values.
void Deh_printWatchdogRecord(uint16_t, uint16_t, uint32_t, uintptr_t, uint32_t) {
    if (!g_deh.record) return;
    // The type is defined as one byte, so the upper three bytes of the word are masked off before
    // it is named.
    const char* t = type_name(rec_read(DEH_REC_THREADTYPE) & 0xFFu);
    Kbx_SystemPrintf("Watchdog Timer expired in: Thread Type %s\n", t);
    Kbx_SystemPrintf("%s stack base:0x%x.\n", t, unsigned(rec_read(DEH_REC_STACKBASE)));
    Kbx_SystemPrintf("%s stack size:0x%x.\n", t, unsigned(rec_read(DEH_REC_STACKSIZE)));
    Kbx_SystemPrintf("R0: 0x%x\n", unsigned(rec_read(DEH_REC_R0)));
    Kbx_SystemPrintf("R1: 0x%x\n", unsigned(rec_read(DEH_REC_R0 + 4)));
    Kbx_SystemPrintf("R2: 0x%x\n", unsigned(rec_read(DEH_REC_R0 + 8)));
    Kbx_SystemPrintf("R3: 0x%x\n", unsigned(rec_read(DEH_REC_R0 + 12)));
    Kbx_SystemPrintf("R12: 0x%x\n", unsigned(rec_read(DEH_REC_R12)));
    Kbx_SystemPrintf("SP(R13): 0x%x\n", unsigned(rec_read(DEH_REC_SP)));
    Kbx_SystemPrintf("LR(R14): 0x%x\n", unsigned(rec_read(DEH_REC_LR)));
    Kbx_SystemPrintf("PC(R15): 0x%x\n", unsigned(rec_read(DEH_REC_PC)));
    Kbx_SystemPrintf("PSR: 0x%x\n", unsigned(rec_read(DEH_REC_PSR)));
    Kbx_SystemFlush();
}

// Clears only the variables here. The interrupt, the notify registration and the record memory are
// untouched, and the next Deh_init runs the full set-up again.
void Deh_resetForTest_P(void) { g_deh = State{0, 3, DEH_EVENT, 0, nullptr}; }

}  // extern "C"
