// The general-purpose timer interface (see msp_timer.h): reset, period
// conversion, start, stop, queries and the interrupts of timers 2 and 3.
#define VKMM_OSAL_TRACE_FILE "src/timer_interface"
#include "hw_access.h"
#include "msp_timer.h"
#include "thalos.h"
#include "vkmm_osal_trace.h"

namespace {

// Drives the four general-purpose timers through their registers, with a software record per timer
// for what the registers do not hold. Timer_setCallback and Timer_configure fill that record,
// Timer_start uses its clock shift to turn a period into counts and programs the timer, and
// Timer_isr passes interrupts on to the stored callback. The exported functions check the timer
// number themselves, because rd and wr index the table unchecked.
struct TimerRow {
    int irq;
    uint32_t base;
    uint32_t clockSelect;
};
constexpr TimerRow kTimers[TIMER_COUNT] = {
    {53, 0xA8034000u, 0xAA009440u},
    {54, 0xA8036000u, 0xAA009448u},
    {55, 0xA803E000u, 0xAA009450u},
    {56, 0xA8088000u, 0xAA009430u},
};

// The mode is remembered at start, because stop and query have to know whether the timer runs
// towards a compare value or towards overflow.
struct TimerState {
    uint8_t clockShift;
    uint8_t mode;
    uint8_t interfaceFlag;
    MSP_TIMER_CALLBACK callback;
    void* arg;
};
TimerState g_timer[TIMER_COUNT];

// Write-pending and reset polls; each settles within a few reads on the
// board, so a bounded number of reads is plenty.
constexpr uint32_t kPollLimit = 100000;

uint32_t rd(uint32_t t, uint32_t off) { return hw_read32(kTimers[t].base + off); }
void wr(uint32_t t, uint32_t off, uint32_t v) { hw_write32(kTimers[t].base + off, v); }

bool wait_clear(uint32_t t, uint32_t off, uint32_t mask) {
    for (uint32_t i = 0; i < kPollLimit; ++i)
        if (!(rd(t, off) & mask)) return true;
    VKMM_OSAL_TRACE_ERR(0x80, "Timer %u: register 0x%x bits 0x%x did not settle", unsigned(t), unsigned(off),
                        unsigned(mask));
    return false;
}

// Counts = v x f / divisor in unsigned 64-bit arithmetic; false when the
// quotient does not fit 32 bits.
bool to_counts(uint32_t v, uint32_t f, uint32_t divisor, uint32_t* out) {
    // The product of a 32-bit value and at most 32768 fits 64 bits. The quotient rounds down: 100
    // microseconds at 32768 Hz give 3 counts.
    const uint64_t q = uint64_t(v) * f / divisor;
    if (q > 0xFFFFFFFFull) return false;
    *out = uint32_t(q);
    return true;
}

}  // namespace

// The interrupts of this core's timers, enabled by MSP.TIMER's first init.
THALOS_STATIC_HWI(Timer_hwi2, 55, Timer_isr, 2, false);
// 55 and 56 have to match the irq values in kTimers, since Timer_irq supplies the numbers that are
// enabled and disabled.
THALOS_STATIC_HWI(Timer_hwi3, 56, Timer_isr, 3, false);

extern "C" {

uint32_t Timer_base(uint32_t t) { return t < TIMER_COUNT ? kTimers[t].base : 0; }
int Timer_irq(uint32_t t) { return t < TIMER_COUNT ? kTimers[t].irq : -1; }

uint32_t Timer_reset(uint32_t t) {
    if (t >= TIMER_COUNT) return TIMER_FAIL;
    wr(t, TIMER_CTRL, rd(t, TIMER_CTRL) & ~1u);
    if (!wait_clear(t, TIMER_WRITE_PENDING, 1)) return TIMER_FAIL;
    // The hardware clears this reset bit itself when done. The settings below wait for that, as
    // the reset would wipe them if they were written earlier.
    wr(t, TIMER_CFG, rd(t, TIMER_CFG) | 1u);
    if (!wait_clear(t, TIMER_CFG, 1)) return TIMER_FAIL;
    wr(t, TIMER_IFACE, rd(t, TIMER_IFACE) | 4u);
    wr(t, TIMER_CFG, (rd(t, TIMER_CFG) & ~4u) | 2u | 8u);
    wr(t, TIMER_IRQ_STATUS, rd(t, TIMER_IRQ_STATUS) | 7u);
    wr(t, TIMER_IRQ_ENABLE_CLR, rd(t, TIMER_IRQ_ENABLE_CLR) | 7u);
    wr(t, TIMER_WAKEUP, rd(t, TIMER_WAKEUP) & ~7u);
    wr(t, TIMER_LOAD, 0);
    wr(t, TIMER_COMPARE, 0);
    wr(t, TIMER_CTRL, rd(t, TIMER_CTRL) & ~0x3FFFu);
    return wait_clear(t, TIMER_WRITE_PENDING, 1) ? TIMER_OK : TIMER_FAIL;
}

uint32_t Timer_start(uint32_t t, uint32_t mode, uint32_t v, uint32_t unit, uint32_t reload) {
    if (t >= TIMER_COUNT) {
        VKMM_OSAL_TRACE_ERR(0x80, "Attempt to start a timer which is unreserved");
        return TIMER_BAD_PARAM;
    }
    TimerState& s = g_timer[t];
    s.mode = uint8_t(mode);
    // A shift of 3 gives 4096 Hz. Shifting a 32-bit value by 32 or more is undefined in C++, so
    // such shifts yield 0 instead.
    const uint32_t f = s.clockShift >= 32 ? 0 : 32768u >> s.clockShift;
    uint32_t counts = 0;
    switch (unit) {
    case TIMER_UNIT_COUNTS: counts = v; break;
    case TIMER_UNIT_NS:
    case TIMER_UNIT_US:
        if (v < 26) return TIMER_BAD_PARAM;
        if (s.interfaceFlag != 1) {
            wr(t, TIMER_IFACE, rd(t, TIMER_IFACE) | 4u);
            s.interfaceFlag = 1;
        }
        if (!to_counts(v, f, unit == TIMER_UNIT_NS ? 1000000000u : 1000000u, &counts)) return TIMER_OVERFLOW;
        break;
    case TIMER_UNIT_MS:
        if (s.interfaceFlag != 0) {
            wr(t, TIMER_IFACE, rd(t, TIMER_IFACE) | 4u);
            s.interfaceFlag = 1;
        }
        // With clock shift 0, 131072000 ms would need exactly 2^32 counts and is refused; one less
        // still fits.
        if (!to_counts(v, f, 1000u, &counts)) return TIMER_OVERFLOW;
        break;
    default: return TIMER_BAD_PARAM;
    }
    const uint32_t irqBit = mode == TIMER_MODE_COMPARE ? 1u : mode == TIMER_MODE_CAPTURE ? 4u : 2u;
    wr(t, TIMER_IRQ_ENABLE_SET, irqBit);
    wr(t, TIMER_WAKEUP, rd(t, TIMER_WAKEUP) | irqBit);
    if (mode == TIMER_MODE_COMPARE) {
        // The counter runs up from the zero in the load register, which the trigger write copies
        // into it, so the load has to come before the trigger.
        wr(t, TIMER_COMPARE, counts);
        wr(t, TIMER_LOAD, 0);
        wr(t, TIMER_TRIGGER, 0);
    } else if (mode == TIMER_MODE_CAPTURE) {
        wr(t, TIMER_CTRL, rd(t, TIMER_CTRL) & ~((1u << 13) | (1u << 9) | (1u << 8)));
    } else {
        // The counter runs upwards and fires on overflow, so it starts at minus the count: 32768
        // becomes 0xFFFF8000. The load register holds the same value for automatic reload.
        wr(t, TIMER_LOAD, 0u - counts);
        wr(t, TIMER_COUNTER, 0u - counts);
    }
    if (!wait_clear(t, TIMER_WRITE_PENDING, 2)) return TIMER_FAIL;
    uint32_t ctrl = rd(t, TIMER_CTRL) & ~(2u | 0x40u);
    ctrl |= 1u | (reload == 1 ? 2u : 0u) | (mode == TIMER_MODE_COMPARE ? 0x40u : 0u);
    wr(t, TIMER_CTRL, ctrl);
    return wait_clear(t, TIMER_WRITE_PENDING, 1) ? TIMER_OK : TIMER_FAIL;
}

uint32_t Timer_stop(uint32_t t) {
    if (t >= TIMER_COUNT) return TIMER_FAIL;
    wr(t, TIMER_CTRL, rd(t, TIMER_CTRL) & ~1u);
    const uint32_t b = g_timer[t].mode == TIMER_MODE_COMPARE ? 1u : 2u;
    wr(t, TIMER_IRQ_STATUS, rd(t, TIMER_IRQ_STATUS) | b);
    wr(t, TIMER_IRQ_ENABLE_CLR, rd(t, TIMER_IRQ_ENABLE_CLR) | b);
    return TIMER_OK;
}

uint32_t Timer_resume(uint32_t t) {
    if (t >= TIMER_COUNT) return TIMER_FAIL;
    const uint32_t ctrl = rd(t, TIMER_CTRL);
    if (!(ctrl & 1)) wr(t, TIMER_CTRL, ctrl | 1u);
    return TIMER_OK;
}

// Leaves the timer stopped; the new values take effect at the next Timer_start.
uint32_t Timer_configure(uint32_t t, uint8_t interfaceFlag, uint8_t clockShift) {
    if (t >= TIMER_COUNT) return TIMER_FAIL;
    wr(t, TIMER_CTRL, rd(t, TIMER_CTRL) & ~1u);
    if (!wait_clear(t, TIMER_WRITE_PENDING, 1)) return TIMER_FAIL;
    g_timer[t].interfaceFlag = interfaceFlag;
    g_timer[t].clockShift = clockShift;
    return TIMER_OK;
}

uint32_t Timer_query(uint32_t t, uint32_t index, void* answer) {
    if (t >= TIMER_COUNT) return 2;
    // Outside compare mode, unsigned wrap-around gives the counts to overflow: a counter of
    // 0xFFFFC000 leaves 16384.
    const uint32_t left =
        (g_timer[t].mode == TIMER_MODE_COMPARE ? rd(t, TIMER_COMPARE) : 0u) - rd(t, TIMER_COUNTER);
    switch (index) {
    case 1: {
        auto* a = static_cast<uint8_t*>(answer);
        a[0] = (hw_read32(kTimers[t].clockSelect) & (1u << 24)) ? 0 : 1;
        a[1] = uint8_t((rd(t, TIMER_CTRL) >> 2) & 7);
        return 0;
    }
    case 2:
        // A stopped timer leaves the answer untouched, so the caller has to preset it.
        if (rd(t, TIMER_CTRL) & 1) *static_cast<uint32_t*>(answer) = 1;
        return 0;
    case 3: *static_cast<uint32_t*>(answer) = left; return 0;
    // With a load of 0xFFFF8000 and 16384 counts left, 32768 - 16384 = 16384 counts have passed.
    case 4: *static_cast<uint32_t*>(answer) = (0u - rd(t, TIMER_LOAD)) - left; return 0;
    default: return 2;
    }
}

void Timer_setCallback(uint32_t t, MSP_TIMER_CALLBACK cb, void* arg) {
    if (t >= TIMER_COUNT) return;
    // Keeps Timer_isr from pairing the new callback with the old argument.
    const unsigned key = Thalos_HwiDisable();
    g_timer[t].callback = cb;
    g_timer[t].arg = arg;
    g_timer[t].clockShift = 0;
    g_timer[t].interfaceFlag = 0;
    Thalos_HwiRestore(key);
}

void Timer_isr(uintptr_t t) {
    if (t >= TIMER_COUNT) return;
    const uint32_t st = rd(uint32_t(t), TIMER_IRQ_STATUS) & 3u;
    if (!st) return;
    // Acknowledged before the callback, so an event raised while it runs is not wiped and brings
    // another interrupt.
    wr(uint32_t(t), TIMER_IRQ_STATUS, st);
    if (g_timer[t].callback) g_timer[t].callback(g_timer[t].arg);
}

void Timer_resetStateForTest_P(void) {
    for (TimerState& s : g_timer) s = TimerState{};
}

}  // extern "C"
