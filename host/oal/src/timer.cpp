// The tick timer (GPT1, 32,768 Hz, no periodic tick), idle and the
// performance counter.
#include "oal_internal.h"

namespace oal {

UINT32 OppGetCurrent(UINT32 vdd);
// A const at namespace scope has internal linkage by default; this extern declaration makes the
// definition below visible to other files.
extern const UINT32 g_oalTimerIrq;
const UINT32 g_oalTimerIrq = 69;

namespace {

constexpr UINT32 GPT_OCP = 0x10, GPT_SYSSTATUS = 0x14, GPT_IRQSTATUS = 0x18, GPT_IRQENABLE = 0x1C,
                 GPT_WAKEUP = 0x20, GPT_CTL = 0x24, GPT_COUNTER = 0x28, GPT_POSTED = 0x34, GPT_MATCH = 0x38,
                 GPT_IFCTL = 0x40;

// Time is kept as a 64-bit total of counts up to the last accounted interrupt, plus the counter's
// distance from baseCount. The interrupt handler moves totalCounts and baseCount by the same
// amount, so their sum with the running counter stays continuous. matchCount mirrors the match
// last requested, which tells a due interrupt from an early one.
struct TimerState {
    UINT32 maxIdleMSec;
    UINT32 marginCounts;
    uint64_t totalCounts;
    UINT32 baseCount;
    UINT32 matchCount;
};
TimerState g_oalTimer;
// Zero until OALTimerInit maps the block, so nothing that reads the counter may run before that.
UINT32 g_timer;  // the block's virtual address
constexpr UINT32 kResetPolls = 100;

// Rounds down: 32 counts give 0 ms, 33 give 1 ms. The product is 64-bit, since counts * 1000 would
// soon overflow 32 bits.
UINT32 counts_to_ms(uint64_t counts) { return UINT32((counts * 1000) >> 15); }
// 4096/125 is 32.768 counts per ms. The added count makes up for the truncation, so converting
// back does not lose a millisecond: 1 ms gives 33 counts, not 32.
UINT32 ms_to_counts(UINT32 ms) { return UINT32(uint64_t(ms) * 4096 / 125 + 1); }
UINT32 counter() { return INREG32(g_timer + GPT_COUNTER); }

void OALTimerWriteMatch(UINT32 match);

// Programs a match delay ms after the current whole millisecond. From count 0, a delay of 1000
// gives 1 + 32769 + 24 = 32794.
void OALTimerSetMatch(UINT32 delay) {
    UINT32 now = counter();
    UINT32 nowMs = counts_to_ms(now);
    UINT32 match = ms_to_counts(nowMs) + ms_to_counts(delay) + 24;
    // Rounding down to a millisecond can leave the match too near. At count 32790 with delay 0 it
    // comes to 32794, only 4 ahead, so 33 counts are added.
    if (int32_t(counter() + g_oalTimer.marginCounts - match) > 0) match += 33;
    // Stored before the write, because OALTimerWriteMatch may call back here with a later match
    // that must not be overwritten by this one.
    g_oalTimer.matchCount = match;
    OALTimerWriteMatch(match);
}

void OALTimerWriteMatch(UINT32 match) {
    OUTREG32(g_timer + GPT_MATCH, match);
    while (INREG32(g_timer + GPT_POSTED) & 0x10) OALPollPause();
    // A match behind the counter is moved 1 ms ahead. The comparison is by
    // the signed difference: compared unsigned, every new match "lies
    // below" the counter at the 2^32 wrap and this recursed without end.
    if (int32_t(match - counter()) < 0) OALTimerSetMatch(1);
}

} // namespace

UINT32 OALTimerGetCount() { return counter(); }
// Unsigned subtraction keeps this right when the counter has wrapped past baseCount.
UINT32 OALTimerCountsSinceSysTick() { return counter() - g_oalTimer.baseCount; }

BOOL OALTimerInit(UINT32 msecPerTick, UINT32 countsPerMSec, UINT32 countsMargin) {
    OALMSG(ZONE_TIMER | ZONE_FUNCTION, (u"+OALTimerInit(%d, %d, %d)\r\n", msecPerTick, countsPerMSec, countsMargin));
    g_oalTimer.maxIdleMSec = g_oalBoard.maxIdleMSec;
    g_oalTimer.marginCounts = 24;
    g_oalTimer.totalCounts = 0;
    g_oalTimer.baseCount = 0;
    g_oalTimer.matchCount = 0xFFFFFFFFu;
    g_kernel->idle_factor = 33;
    g_kernel->idle_count = 0;
    g_oemGlobals.update_resched_time = OALTimerUpdateRescheduleTime;
    g_oemGlobals.idle_ex = OALIdleEx;
    g_timer = OALPAtoUA(0x4A318000);
    PrcmDeviceEnableClocks(3, TRUE);  // XAVO_DEVICE_GPTIMER1
    OUTREG32(g_timer + GPT_CTL, 0);
    OUTREG32(g_timer + GPT_OCP, 2);
    // A timer that never leaves reset fails the initialisation (and with it
    // OEMInit) instead of holding the boot for ever.
    UINT32 polls = 0;
    while (!(INREG32(g_timer + GPT_SYSSTATUS) & 1)) {
        // Gives up on the 101st read that still shows reset, after 100 pauses.
        if (++polls > kResetPolls) return FALSE;
        OALPollPause();
    }
    OUTREG32(g_timer + GPT_OCP, 0x35);
    OUTREG32(g_timer + GPT_IFCTL, 4);
    OUTREG32(g_timer + GPT_MATCH, 0xFFFFFFFFu);
    OUTREG32(g_timer + GPT_IRQENABLE, 1);
    OUTREG32(g_timer + GPT_WAKEUP, 1);
    // Control was zeroed before the reset and gets its working value only once the match and the
    // interrupt enable are in place.
    OUTREG32(g_timer + GPT_CTL, 0x43);
    while (INREG32(g_timer + GPT_POSTED) & 1) OALPollPause();
    UINT32 sysIntr = OALIntrRequestSysIntr(1, &g_oalTimerIrq, OAL_INTR_FORCE_STATIC);
    if (!OEMInterruptEnable(sysIntr, nullptr, 0)) {
        OALMSG(ZONE_ERROR, (u"ERROR: OALTimerInit: Interrupt enable for system timer failed"));
        return FALSE;
    }
    OALTimerSetMatch(g_oalTimer.maxIdleMSec);
    return TRUE;
}

// Each path programs the next match, because no periodic tick would otherwise bring the handler
// back. The status is cleared first, so a match reached later in the handler is not wiped out.
UINT32 OALTimerIntrHandler() {
    OUTREG32(g_timer + GPT_IRQSTATUS, 1);
    UINT32 now = counter();
    // An early interrupt adds no time; baseCount stays put, so the counts are picked up by the
    // next due one.
    if (int32_t(now - g_oalTimer.matchCount) < 0) {
        OALTimerSetMatch(0);
        return 0;
    }
    UINT32 elapsed = now - g_oalTimer.baseCount;
    g_oalTimer.totalCounts += elapsed;
    g_oalTimer.baseCount += elapsed;
    // Converted from the full total rather than added up per interrupt, so rounding losses do not
    // accumulate.
    g_kernel->cur_msec = counts_to_ms(g_oalTimer.totalCounts);
    OALDebugLedWrite(31, g_kernel->cur_msec >> 10);
    // The signed difference survives the millisecond wrap: a reschedule time of 5 at 0xFFFFFFFE
    // leaves 7 ms.
    int32_t remaining = int32_t(g_kernel->resched_time - g_kernel->cur_msec);
    if (remaining <= 0) {
        OALTimerSetMatch(g_oalTimer.maxIdleMSec);
        return kSysIntrResched;
    }
    // Clamped to the longest idle period: a longer interval would break the
    // wrap arithmetic.
    UINT32 delay = UINT32(remaining) > g_oalTimer.maxIdleMSec ? g_oalTimer.maxIdleMSec : UINT32(remaining);
    OALTimerSetMatch(delay);
    return 0;
}

UINT32 OALGetTickCount() {
    uint64_t total;
    UINT32 now, base;
    // The total and the base must come from the same interrupt. An old total with a base already
    // moved on by 32768 counts would lose a second, so a changed total repeats the reads.
    do {
        total = g_oalTimer.totalCounts;
        now = counter();
        base = g_oalTimer.baseCount;
    } while (total != g_oalTimer.totalCounts);
    UINT32 ms = counts_to_ms(total + UINT32(now - base));
    g_kernel->cur_msec = ms;
    return ms;
}

// Moves the match to suit reschedule time t, limited to between 0 and the longest idle period. A
// match less than 33 counts away, or a millisecond count that changed meanwhile, leaves the
// programmed match alone; its interrupt reads resched_time itself.
void OALTimerUpdateRescheduleTime(UINT32 t) {
    UINT32 ms = g_kernel->cur_msec;
    int32_t d = int32_t(g_oalTimer.matchCount - counter());
    if (d < 0) {
        OALTimerSetMatch(0);
        return;
    }
    if (ms == g_kernel->cur_msec && d >= 33) {
        int32_t delay = int32_t(t - OALGetTickCount());
        if (delay < 0) delay = 0;
        if (UINT32(delay) > g_oalTimer.maxIdleMSec) delay = int32_t(g_oalTimer.maxIdleMSec);
        OALTimerSetMatch(UINT32(delay));
    }
}

// Adds the time spent waiting to *idle, in timer counts, not milliseconds. With the match under 24
// counts away or already passed, it returns at once and adds nothing.
void OALIdleEx(uint64_t* idle) {
    UINT32 core = cpu().read(kCpMpidr) & 1;
    UINT32 t0 = counter();
    if (int32_t(g_oalTimer.matchCount - t0) < int32_t(g_oalTimer.marginCounts)) {
        OALDebugLedWrite(core ? 30 : 29, 0);
        return;
    }
    OALDebugLedWrite(core ? 30 : 29, 1);
    if (core == 1) {
        // Core 1 powers down while the kernel has it off line.
        if (g_CPUxToLowPower) {
            cpu().smc(0x104, 0, 0x200);
            OALCpuLowPower(1, 2);
        } else {
            OALCpuLowPower(1, 0);
        }
    } else if (!OALCoreIsOff(1) || OppGetCurrent(0) != 0) {
        // Core 0: a plain wait unless core 1 is off and the MPU runs at its
        // lowest operating point.
        OALCpuLowPower(0, 0);
    } else {
        OALCpuDeepIdle(0, (INREG32(OALPAtoUA(0x4A306F04)) & 3) == 0 ? 5 : 0);
    }
    *idle += UINT32(counter() - t0);
    OALDebugLedWrite(core ? 30 : 29, 0);
}

void OALIdle(UINT32) {
    uint64_t idle = g_kernel->idle_count;
    OALIdleEx(&idle);
    g_kernel->idle_count = idle;
}

namespace {
// Hands out the raw 32-bit count, so the upper half of the result is zero.
BOOL OALQueryPerformanceCounter(uint64_t* v) {
    *v = counter();
    return TRUE;
}
BOOL OALQueryPerformanceFrequency(uint64_t* v) {
    *v = 32768;
    return TRUE;
}
} // namespace

BOOL OALPerfCounterInit() {
    OALLog(u"--- High Performance Frequecy is 32768 khz---\r\n");
    g_oemGlobals.query_perf_counter = OALQueryPerformanceCounter;
    g_oemGlobals.query_perf_freq = OALQueryPerformanceFrequency;
    return TRUE;
}

// Spins without the timer, so it also works before OALTimerInit; the duration depends on the CPU
// speed. A count of 0 spins as long as 1, and volatile keeps the loop from being optimised away.
void OALBusyWait(UINT32 count) {
    if (count < 1) count = 1;
    volatile UINT32 i = 0;
    while (i < count * 600) i = i + 1;
}

} // namespace oal
