// Time from the 32 kHz counter (across wraps and long idle periods) and the
// kernel time stamp in a caller's unit.
#include <gtest/gtest.h>

#include "base_image.h"
#include "osal_fixture.h"
#include "thalos.h"
#include "vkmm_osal.h"

using osal_test::OsalBoard;

namespace {

// Counter ticks in ns of board time, without the 32-bit wrap.
uint64_t true_ticks(uint64_t ns) { return ns / 1000000000ull * 32768 + ns % 1000000000ull * 32768 / 1000000000ull; }

} // namespace

// One second of counter ticks is 1000000 more microseconds.
TEST(OsalTime, SecondOfCounterTicksInMicroseconds) {
    OsalBoard b;
    b.run([] {
        Thalos_TaskSleep(7);
        uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000000);
        Thalos_TaskSleep(100);  // 1 s: exactly 32768 counter ticks
        EXPECT_EQ(VKMM_OSAL_GetTimeInUnits(1000000) - t0, 1000000u);
    });
}

// Across the counter's wrap, and across idle periods longer than the
// counter's whole period (2^32 ticks, about 36.4 hours), the time grows by
// the true number of ticks.
TEST(OsalTime, GrowsByTrueTicksAcrossWrapsAndLongIdle) {
    struct Case {
        const char* what;
        uint32_t offset;       // counter offset: where the counter stands at boot
        uint32_t sleepTicks;   // kernel ticks between the two reads
    };
    const Case cases[] = {
        {"no wrap", 0, 500},
        {"one wrap", 0xFFFF0000u, 500},                 // wraps after 2 s
        {"idle 37.4 h", 0, 13467200},                   // one whole period and more
        {"idle 80 h across a wrap", 0x80000000u, 28800000},
        {"idle 36 h", 0x10000000u, 12960000},           // just below one period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsalBoard b;
        b.h.board.devices().counter.set_offset(c.offset);
        b.run([&] {
            sim::Scheduler& clk = b.h.board.clock();
            uint64_t s0 = VKMM_OSAL_GetTimeInUnits(32768);
            uint64_t ns0 = clk.now_ns();
            Thalos_TaskSleep(c.sleepTicks);
            uint64_t s1 = VKMM_OSAL_GetTimeInUnits(32768);
            uint64_t ns1 = clk.now_ns();
            EXPECT_EQ(s1 - s0, true_ticks(ns1) - true_ticks(ns0));
            // A third read soon after goes on from there.
            Thalos_TaskSleep(10);
            EXPECT_EQ(VKMM_OSAL_GetTimeInUnits(32768) - s1, true_ticks(clk.now_ns()) - true_ticks(ns1));
        });
    }
}

// Fine units do not wrap when ticks x units passes 2^64: nanoseconds after
// 160 hours (2^64 ns / 10^9 is about 156 hours of ticks).
TEST(OsalTime, FineUnitsDoNotOverflow) {
    OsalBoard b;
    b.run([] {
        uint64_t ns0 = VKMM_OSAL_GetTimeInUnits(1000000000u);
        Thalos_TaskSleep(57600000);
        uint64_t ns1 = VKMM_OSAL_GetTimeInUnits(1000000000u);
        EXPECT_NEAR(double(ns1 - ns0), 160 * 3600e9, 1e5);
    });
}

// The time stamp in a unit: the kernel's stamp divided by clock / unit; a
// unit finer than the clock is scaled up; without a known clock (cpuFreqHz
// 0) or with unit 0 there is no time: 0.
TEST(OsalTime, TimestampInUnits) {
    OsalBoard b;
    b.run([] {
        cpuFreqHz = 0;
        Thalos_SetCpuFreq(0);
        Thalos_TaskSleep(10);
        EXPECT_EQ(VKMM_OSAL_GetTimestamp(1000000), 0u);

        cpuFreqHz = 200000000;
        Thalos_SetCpuFreq(cpuFreqHz);
        Thalos_TaskSleep(100);
        uint64_t stamp = Thalos_TimestampGet64();
        EXPECT_EQ(VKMM_OSAL_GetTimestamp(1000000), stamp / 200);
        EXPECT_EQ(VKMM_OSAL_GetTimestamp(1000), stamp / 200000);
        EXPECT_EQ(VKMM_OSAL_GetTimestamp(0), 0u);

        cpuFreqHz = 1000;
        Thalos_SetCpuFreq(cpuFreqHz);
        stamp = Thalos_TimestampGet64();
        EXPECT_EQ(VKMM_OSAL_GetTimestamp(1000000), stamp * 1000);
        cpuFreqHz = 0;
    });
}
