// Idle hook, hibernation sequence, wake-up masks and interrupt hooks of a
// media-subsystem core (see idleCorvan.h).
//
// The hibernation sequence takes the kernel's static dual-core gate and the
// power manager's inter-core gate so that the two cores do their shared
// bookkeeping and the host's hibernation message one at a time, and leaves
// both before the core is suspended: a suspended core holds no lock that
// the other core, or its own next hibernation, would wait for. Interrupts
// stay masked from the first gate to the end of the suspend, so that an
// interrupt arriving after the decision wakes the core instead of slipping
// in before it powers down.
#include "idleCorvan.h"

#include <cstring>

#include "MultiProc.h"
#include "Notify.h"
#include "hw_access.h"
#include "kbx.h"
#include "slpm.h"
#include "thalos.h"

namespace {

constexpr uint32_t kSendAttempts = 31;
constexpr int kPmGateIndex = 2;

// This core's private state, all zero until slpm_hib_init fills it. The idle hook, the hibernation
// sequence and the interrupt counters do nothing while ready is false.
struct State {
    bool ready;
    bool isSys;
    Thalos_Swi* swi;
    Thalos_Gate* icGate;
    PowerSuspArgs susp;
    // Offset in the shared area of the deferred-write record belonging to this core.
    uint32_t defWriteOff;
    uint32_t hibernations;
    uint32_t suspends;
};
State g_st;

uint8_t* area() { return const_cast<uint8_t*>(slpm_area()); }
uint32_t& a32(uint32_t off) { return *reinterpret_cast<uint32_t*>(area() + off); }
volatile uint16_t& a16(uint32_t off) { return *reinterpret_cast<volatile uint16_t*>(area() + off); }

// Called before reading fields another processor may have written, and again after changing them.
void fence() { Thalos_CacheInvalidate(area(), SLPM_AREA_SIZE, Thalos_CacheType_ALL, true); }

uint32_t own_due() { return g_st.isSys ? SLPM_OFF_DUE_SYS : SLPM_OFF_DUE_APP; }
// Each core clears just its own counter, the mailbox one on the system core and the inter-core one
// on the other, but the hibernation sequence tests both.
uint32_t own_counter() { return g_st.isSys ? SLPM_OFF_MBXCOUNT : SLPM_OFF_IM3COUNT; }
// The hibernating bits sit in the upper byte of the 16-bit flags, hence the shift.
uint16_t own_hib_bit() { return uint16_t((g_st.isSys ? SLPM_HIB_SYSM3 : SLPM_HIB_APPM3) << 8); }

// Masks cover bit 17, bits 11 to 16, and bits 22 to 24. A 0 result makes the callers leave the
// register untouched.
uint32_t wakeup_bits(uint8_t resource) {
    switch (resource) {
    case SLPM_RES_FDIF: return 1u << 17;
    case SLPM_RES_ISS: return 0x1F800u;
    case SLPM_RES_IVAHD: return 0x1C00000u;
    default: return 0;
    }
}

// Words 0 to 2 of the record hold address, mask and value; 3 to 5 keep a copy of the request, 6
// and 7 the old and new register contents. Address 0 means nothing is pending.
void apply_deferred_write() {
    unsigned key = Thalos_TaskDisable();
    uint32_t* rec = &a32(g_st.defWriteOff);
    fence();
    uint32_t addr = rec[0];
    if (addr != 0) {
        rec[3] = rec[0];
        rec[4] = rec[1];
        rec[5] = rec[2];
        uint32_t v = hw_read32(addr);
        // With old contents 0xFF, mask 0x0F and value 0x05 the result is 0xF5. The value is not
        // masked, so its bits outside the mask get set too.
        uint32_t nv = rec[2] | (v & ~rec[1]);
        rec[6] = v;
        rec[7] = nv;
        if (nv != v) hw_write32(addr, nv);
        // Clearing the request keeps the next idle pass from applying it again.
        rec[0] = rec[1] = rec[2] = 0;
        fence();
    }
    Thalos_TaskRestore(key);
}

// The system core's hibernation message: 3 (ready) or 4 (aborted).
void send_hibernation_message(uint32_t mbx, uint32_t im3, uint32_t granted) {
    // The same three conditions decide the suspend later in the sequence, so the host hears
    // "ready" only when this core goes on to suspend.
    uint32_t state = (mbx == 0 && im3 == 0 && granted == 0) ? SLPM_HIB_READY : SLPM_HIB_ABORTED;
    if (state == SLPM_HIB_ABORTED)
        Kbx_SystemPrintf("\n** Hibernation Process ALIVE Mbx(%d) IM3 (%d)**\n", int(mbx), int(im3));
    uint32_t payload = (uint32_t(SLPM_MSG_HIBERNATION) << 8) | (state << 12);
    int st = 0;
    // Attempts follow each other without a delay and stop at the first status 0.
    for (uint32_t i = 0; i < kSendAttempts; ++i) {
        Kbx_SystemPrintf("\n** Hibernation Process sending Mbx(%d) IM3 (%d)**\n", int(mbx), int(im3));
        st = Notify_sendEvent(MultiProc_getId("MPU"), 0, SLPM_NOTIFY_EVENT(SLPM_EVENT_NOTIFICATION), payload, true);
        if (st == 0) break;
    }
    if (st != 0) Kbx_SystemPrintf("[SLPM]:FAIL Notify_sendEvent (0x%x)\n", unsigned(st));
    // The request is dropped even if every attempt failed, so one request causes at most one round
    // of sending.
    slpm_update_flags_P(SLPM_FLAG_HIBREQ, 0);
}

// Counts only while hibernation is armed. A count made after slpm_idle zeroed the counter makes
// the sequence skip the suspend.
void count_interrupt(uint32_t counterOff) {
    if (!g_st.ready) return;
    if (!(area()[SLPM_OFF_IDLECTRL] & SLPM_IDLE_HIB_ENABLE)) return;
    hw_write32(IDLE_HIBTIMER_RELOAD_REG, a32(SLPM_OFF_TIMERVALUE));
    a32(counterOff) = a32(counterOff) + 1;
    fence();
}

}  // namespace

extern "C" {

void slpm_hib_init(void) {
    // Without the shared area nothing is set up and ready stays false, so a later call can still
    // do the work.
    if (g_st.ready || !slpm_area()) return;
    g_st.isSys = MultiProc_getLocalId() == MultiProc_getId("SysM3");
    g_st.swi = Thalos_SwiCreate(slpm_Suspend_Resume_Swi, THALOS_NUM_SWI_PRIORITIES - 1, 0, 0);
    g_st.icGate = Thalos_GateCreate(Thalos_Gate_DUALCORE, kPmGateIndex);
    if (g_st.isSys) {
        // The rendezvous field is only a starting value here; the system core sets it again in
        // each sequence.
        g_st.susp = PowerSuspArgs{1, 0, 0xFFFFFFFFu, 0, 0x40000u, 0};
        slpm_update_flags_P(0, SLPM_FLAG_SYSM3);
        g_st.defWriteOff = SLPM_OFF_DEFWRITE_SYS;
    } else {
        g_st.susp = PowerSuspArgs{0, 1, 0xFFFFFFFFu, 0x80000u, 0, 0};
        slpm_update_flags_P(0, SLPM_FLAG_APPM3);
        g_st.defWriteOff = SLPM_OFF_DEFWRITE_APP;
    }
    hw_write32(IDLE_WAKEUP_PM_REG, hw_read32(IDLE_WAKEUP_PM_REG) | IDLE_WAKEUP_PM_BITS);
    Thalos_IdleAdd(slpm_idle, true);
    if (InterruptCorvan_setPmHooks) InterruptCorvan_setPmHooks(slpm_mbx_hib_isr, slpm_intm3_isr);
    // Set last, because the hooks registered above may run at once and must not use half-filled
    // state.
    g_st.ready = true;
}

void slpm_idle(void) {
    if (!g_st.ready) return;
    fence();
    uint8_t ctrl = area()[SLPM_OFF_IDLECTRL];
    if (!(ctrl & SLPM_IDLE_ENABLE)) return;
    if (ctrl & SLPM_IDLE_DEFWRITE) apply_deferred_write();
    if ((ctrl & SLPM_IDLE_HIB_ENABLE) && a16(own_due()) == 1) {
        // The counter has to be zero before the sequence runs, or counts left from earlier would
        // block the suspend. Holding off software interrupts and tasks keeps the clearing and the
        // post together.
        unsigned swiKey = Thalos_SwiDisable();
        unsigned taskKey = Thalos_TaskDisable();
        a32(own_counter()) = 0;
        fence();
        Thalos_SwiPost(g_st.swi);
        Thalos_TaskRestore(taskKey);
        Thalos_SwiRestore(swiKey);
        return;
    }
    if ((ctrl & SLPM_IDLE_WAKEMASK) && (ctrl & (SLPM_IDLE_WAKESEL1 | SLPM_IDLE_WAKESEL2)))
        hw_write32(IDLE_WAKEUP_PM_REG, hw_read32(IDLE_WAKEUP_PM_REG) | IDLE_WAKEUP_PM_BITS);
    // While either core's hibernation is due, this core does not wait for an interrupt but returns
    // to the idle loop.
    if (a16(SLPM_OFF_DUE_SYS) == 0 && a16(SLPM_OFF_DUE_APP) == 0) {
        uint32_t scr = hw_read32(IDLE_SCR_REG);
        // Deep sleep also needs a timer count of 0. Otherwise the bit is cleared explicitly, since
        // an earlier pass may have left it set.
        if ((ctrl & SLPM_IDLE_DEEPSLEEP) && slpm_timer_count() == 0)
            scr |= IDLE_SCR_DEEPSLEEP;
        else
            scr &= ~IDLE_SCR_DEEPSLEEP;
        hw_write32(IDLE_SCR_REG, scr);
        Thalos_WaitForInterrupt();
    }
}

void slpm_Suspend_Resume_Swi(uintptr_t, uintptr_t) {
    if (!g_st.ready) return;
    // 1. This core's due flag and hibernating bit.
    a16(own_due()) = 0;
    uint16_t flags = slpm_update_flags_P(0, own_hib_bit());
    bool appPresent = flags & SLPM_FLAG_APPM3;
    // The system core asks for a resume rendezvous only if the application core has registered its
    // presence.
    if (g_st.isSys) g_st.susp.rendezvous = appPresent ? 1 : 0;

    unsigned hwiKey = Thalos_HwiDisable();
    // 2. The two cores' sequences, one at a time.
    Thalos_Gate* dual = Thalos_GateDualCoreStatic();
    // Both gates are skipped when the application core is absent. The appPresent snapshot also
    // governs leaving them, so enter and leave stay paired even if the flags change meanwhile.
    intptr_t dualKey = appPresent ? Thalos_GateEnter(dual) : 0;
    // 3.
    unsigned taskKey = Thalos_TaskDisable();
    // 4. The hibernation message.
    intptr_t icKey = appPresent ? Thalos_GateEnter(g_st.icGate) : 0;
    fence();
    // One snapshot of the counters serves both the message and the suspend decision, so the two
    // cannot disagree.
    uint32_t mbx = a32(SLPM_OFF_MBXCOUNT), im3 = a32(SLPM_OFF_IM3COUNT);
    if (mbx != 0 || im3 != 0)
        Kbx_SystemPrintf("\n** Hibernation Process Aborted Mbx(%d) IM3 (%d)**\n", int(mbx), int(im3));
    // Read again under the gates, since the other core may have changed the flags after the first
    // update.
    flags = a16(SLPM_OFF_FLAGS);
    uint32_t granted = (flags & SLPM_GRANTED_MASK) >> SLPM_GRANTED_SHIFT;
    if (g_st.isSys && (flags & SLPM_FLAG_HIBREQ)) send_hibernation_message(mbx, im3, granted);
    if (appPresent) {
        Thalos_GateLeave(g_st.icGate, icKey);
        Thalos_GateLeave(dual, dualKey);
    }
    // 5. Suspend only with nothing granted and no interrupt counted.
    if (granted == 0 && mbx == 0 && im3 == 0) {
        Kbx_SystemPrintf("\n** Hibernation Process Suspending Mbx(%d) IM3 (%d)**\n", int(mbx), int(im3));
        Thalos_PowerSuspend(&g_st.susp);
        // Reached only once the suspend call has returned.
        ++g_st.suspends;
    }
    // 6.
    Thalos_TaskRestore(taskKey);
    Kbx_SystemPrintf("%s|%d| After Hibernation...\n", "idleCorvan", __LINE__);
    slpm_update_flags_P(own_hib_bit(), 0);
    // Also counts sequences that skipped the suspend, so this can exceed suspends.
    ++g_st.hibernations;
    Thalos_HwiRestore(hwiKey);
}

void slpm_mbx_hib_isr(uintptr_t) { count_interrupt(SLPM_OFF_MBXCOUNT); }

void slpm_intm3_isr(uintptr_t) {
    // Repeats the tests of count_interrupt so that nothing is printed for an interrupt that is not
    // counted.
    if (!g_st.ready || !(area()[SLPM_OFF_IDLECTRL] & SLPM_IDLE_HIB_ENABLE)) return;
    count_interrupt(SLPM_OFF_IM3COUNT);
    Kbx_SystemPrintf("\n** slpm_intm3_hib_isr Mbx(%d) IM3 (%d)**\n", int(a32(SLPM_OFF_MBXCOUNT)),
                     int(a32(SLPM_OFF_IM3COUNT)));
}

void slpm_enable_wakeup(uint8_t resource) {
    uint32_t bits = wakeup_bits(resource);
    if (bits) hw_write32(IDLE_WAKEUP_EVENTS_REG, hw_read32(IDLE_WAKEUP_EVENTS_REG) | bits);
}

void slpm_disable_wakeup(uint8_t resource) {
    uint32_t bits = wakeup_bits(resource);
    if (bits) hw_write32(IDLE_WAKEUP_EVENTS_REG, hw_read32(IDLE_WAKEUP_EVENTS_REG) & ~bits);
}

// Unlike slpm_idle, this neither checks the due flag nor clears a counter, so existing counts
// still prevent the suspend. Before initialisation it does nothing.
void slpm_post_hibernation_P(void) {
    if (g_st.swi) Thalos_SwiPost(g_st.swi);
}

const PowerSuspArgs* slpm_suspend_args_P(void) { return &g_st.susp; }
uint32_t slpm_hibernations_P(void) { return g_st.hibernations; }
uint32_t slpm_suspends_P(void) { return g_st.suspends; }

// Clears only this core's private state; flags and counters in the shared area keep their values.
void slpm_idle_resetForTest_P(void) { std::memset(&g_st, 0, sizeof g_st); }

}  // extern "C"
