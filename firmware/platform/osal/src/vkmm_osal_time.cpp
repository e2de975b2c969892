// Time from the free-running 32768 Hz counter, and the kernel time stamp in
// a caller's unit.
#include "base_image.h"
#include "hw_access.h"
#include "vkmm_osal_priv.h"

extern "C" {

namespace {

constexpr uint32_t kCounter32k = 0xAA304010;
constexpr uint32_t kCounterShift = 15;  // 32768 Hz
constexpr uint64_t kCounterPeriod = 1ull << 32;
// Counter ticks per kernel tick: 32768 Hz * 10 ms = 327.68.
constexpr uint64_t kCounterPerKernelTickNum = 32768ull * THALOS_TICK_US;
constexpr uint64_t kCounterPerKernelTickDen = 1000000ull;

// The accumulator: last counter value, the kernel tick it was read at, and
// the sum of counter ticks so far.
uint32_t g_lastCounter;
uint32_t g_lastKernelTick;
uint64_t g_counterSum;

// floor(a * b / 2^15) without losing the high bits of a * b.
uint64_t scale_counter(uint64_t ticks, uint32_t unitsPerSecond) {
    return (ticks >> kCounterShift) * unitsPerSecond +
           (((ticks & ((1u << kCounterShift) - 1)) * unitsPerSecond) >> kCounterShift);
}

} // namespace

uint64_t VKMM_OSAL_GetTimeInUnits(uint32_t unitsPerSecond) {
    unsigned key = Thalos_HwiDisable();
    uint32_t counter = hw_read32(kCounter32k);
    uint32_t kernelTick = Thalos_ClockGetTicks();
    uint64_t delta = (uint32_t)(counter - g_lastCounter);
    // The counter wraps every 2^32 ticks (about 36.4 hours); a caller that
    // comes back later than that would lose whole periods. The kernel's tick
    // count runs from the same clock and says how much time really passed:
    // add the whole periods that fit the difference, to the nearest one.
    uint64_t expected = (uint64_t)(uint32_t)(kernelTick - g_lastKernelTick) * kCounterPerKernelTickNum /
                        kCounterPerKernelTickDen;
    if (expected > delta) delta += ((expected - delta + kCounterPeriod / 2) / kCounterPeriod) * kCounterPeriod;
    g_counterSum += delta;
    g_lastCounter = counter;
    g_lastKernelTick = kernelTick;
    uint64_t result = scale_counter(g_counterSum, unitsPerSecond);
    Thalos_HwiRestore(key);
    return result;
}

uint64_t VKMM_OSAL_GetTimestamp(uint32_t unitsPerSecond) {
    uint64_t stamp = Thalos_TimestampGet64();
    uint32_t freq = cpuFreqHz;
    // Without a known processor clock (or unit) there is no time to give.
    if (freq == 0 || unitsPerSecond == 0) return 0;
    uint64_t divisor = freq / unitsPerSecond;
    if (divisor != 0) return stamp / divisor;
    // A unit finer than the processor clock: scale up instead.
    return (stamp / freq) * unitsPerSecond + (stamp % freq) * unitsPerSecond / freq;
}

} // extern "C"
