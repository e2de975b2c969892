// "MSP.TIMER" and its timer interface on the board's timer models, with the
// granting resource-manager stand-in: period conversion and its limits, the
// compare interrupt in board time, the other core's timers, queries and
// the resource frame.
#include "msp_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "rm_grant_double.h"
#include "thalos.h"

namespace {

struct Fired {
    int calls = 0;
    uint64_t at_ns = 0;
    void* arg = nullptr;
};
Fired g_fired;
sim::Scheduler* g_clock;

void on_timer(void* arg) {
    if (++g_fired.calls == 1) g_fired.at_ns = g_clock->now_ns();
    g_fired.arg = arg;
}

std::vector<int> g_events;
MSP_ERROR_TYPE on_event(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void*, void*) {
    g_events.push_back(appData ? -1 : int(ev));
    return MSP_ERROR_NONE;
}

class Timer : public ::testing::Test {
protected:
    Timer() {
        rm_double::reset();
        g_fired = Fired{};
        g_events.clear();
        g_clock = &b.h.board.clock();
    }
    // Runs fn with a handle opened on timer t.
    void with_timer(uint8_t t, const std::function<void(MSP_HANDLE)>& fn) {
        b.run([&] {
            MSP_TIMER_resetForTest_P();
            static int tag;
            MSP_APPCBPARAM_TYPE cb{&tag, on_event};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.TIMER", MSP_PROFILE_DEFAULT, &cb), MSP_ERROR_NONE);
            MSP_TIMER_OPEN_TYPE o{t, {}, on_timer, &tag};
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &o), MSP_ERROR_NONE);
            fn(h);
            EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->close(h), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
        });
    }
    uint32_t reg(int t, uint32_t off) { return b.h.board.peripherals().timer(t).get(off); }
    i2c_test::FwBoard b;
};

// 1000 us at 32768 Hz is 32 counts (32.768 truncated); the compare
// interrupt calls the client 32/32768 s after the start.
TEST_F(Timer, CompareFiresAfterThePeriodInBoardTime) {
    std::vector<uint32_t> r;
    uint64_t started = 0;
    uint32_t compare = 0;
    with_timer(2, [&](MSP_HANDLE h) {
        MSP_TIMER_START_TYPE s{TIMER_MODE_COMPARE, {}, 1000, TIMER_UNIT_US, 0, {}};
        started = g_clock->now_ns();
        r.push_back(MSP_control(h, MSP_TIMER_CTRL_START, &s));
        compare = reg(2, TIMER_COMPARE);
        uint32_t running = 0;
        r.push_back(MSP_query(h, MSP_TIMER_QUERY_RUNNING, &running));
        r.push_back(running);
        for (int i = 0; i < 10 && g_fired.calls == 0; ++i) Thalos_TaskSleep(1);
        r.push_back(uint32_t(g_fired.calls));
        r.push_back(reg(2, TIMER_IRQ_STATUS));   // cleared by the interrupt routine
        r.push_back(MSP_control(h, MSP_TIMER_CTRL_STOP, &s));
        running = 0xABCD;
        r.push_back(MSP_query(h, MSP_TIMER_QUERY_RUNNING, &running));
        r.push_back(running);   // stopped: left as it was
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 0, 0xABCD})) << b.console();
    EXPECT_EQ(compare, 32u);
    const uint64_t expect = 32ull * 1000000000ull / 32768;   // 976562.5 ns
    EXPECT_GE(g_fired.at_ns - started, expect);
    EXPECT_LT(g_fired.at_ns - started, expect + 50000) << "within the start's own register writes";
    EXPECT_NE(g_fired.arg, nullptr);
    EXPECT_EQ(g_events, (std::vector<int>{MSP_OPEN_EVENT, MSP_CTRLCMD_EVENT, MSP_CTRLCMD_EVENT, MSP_CLOSE_EVENT}))
        << "events carry application data 0";
}

TEST_F(Timer, ConversionLimitsAndQueries) {
    std::vector<uint32_t> r;
    with_timer(3, [&](MSP_HANDLE h) {
        r.push_back(Timer_start(3, TIMER_MODE_COMPARE, 20, TIMER_UNIT_NS, 0));
        r.push_back(Timer_start(3, TIMER_MODE_COMPARE, 4294967295u, TIMER_UNIT_MS, 0));
        r.push_back(Timer_start(3, TIMER_MODE_COMPARE, 100, 4, 0));
        r.push_back(Timer_start(4, TIMER_MODE_COMPARE, 100, TIMER_UNIT_COUNTS, 0));
        MSP_TIMER_START_TYPE ns{TIMER_MODE_COMPARE, {}, 20, TIMER_UNIT_NS, 0, {}};
        r.push_back(MSP_control(h, MSP_TIMER_CTRL_START, &ns));
        // Overflow mode: right after the start the counts left are the period.
        MSP_TIMER_START_TYPE ov{TIMER_MODE_OVERFLOW, {}, 1000, TIMER_UNIT_COUNTS, 1, {}};
        r.push_back(MSP_control(h, MSP_TIMER_CTRL_START, &ov));
        uint32_t left = 0, elapsed = 7;
        r.push_back(MSP_query(h, MSP_TIMER_QUERY_LEFT, &left));
        r.push_back(left);
        r.push_back(MSP_query(h, MSP_TIMER_QUERY_ELAPSED, &elapsed));
        r.push_back(elapsed);
        // Auto-reload: the overflow interrupt comes every 1000 counts.
        for (int i = 0; i < 20 && g_fired.calls < 3; ++i) Thalos_TaskSleep(1);
        r.push_back(g_fired.calls >= 3);
        // A clock shift of 5 makes 1 ms one count; the config stops the timer.
        MSP_TIMER_CONFIG_TYPE cfg{0, 5};
        r.push_back(MSP_config(h, 0, &cfg));
        r.push_back(reg(3, TIMER_CTRL) & 1);
        MSP_TIMER_START_TYPE ms{TIMER_MODE_COMPARE, {}, 1, TIMER_UNIT_MS, 0, {}};
        r.push_back(MSP_control(h, MSP_TIMER_CTRL_START, &ms));
        r.push_back(reg(3, TIMER_COMPARE));
        r.push_back(MSP_config(h, 1, &cfg));
        uint8_t clock[2] = {9, 9};
        r.push_back(MSP_query(h, MSP_TIMER_QUERY_CLOCK, clock));
        r.push_back(clock[0]);
        r.push_back(MSP_query(h, 5, clock));
        r.push_back(MSP_query(h, 1, nullptr));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{4, 12, 4, 4, 2, 0, 0, 1000, 0, 0, 1, 0, 0, 0, 1, 513, 0, 1, 2, 514}))
        << b.console();
}

// Timer 1 belongs to the other core: 1282, and then 2049 until the handle
// closes; that close touches no timer and holds no resource.
TEST_F(Timer, OtherCoresTimerAndTheResourceFrame) {
    std::vector<uint32_t> r;
    uint32_t timer1Ctrl = 0;
    b.run([&] {
        MSP_TIMER_resetForTest_P();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.TIMER", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->nRegistryIndex, 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        b.h.board.peripherals().timer(1).set(TIMER_CTRL, 0x3);   // someone else's running timer
        MSP_TIMER_OPEN_TYPE t1{1, {}, on_timer, nullptr}, t3{3, {}, on_timer, nullptr};
        r.push_back(c->open(h, &t1));
        r.push_back(c->open(h, &t3));
        r.push_back(c->close(h));
        timer1Ctrl = reg(1, TIMER_CTRL);
        r.push_back(c->open(h, &t3));
        r.push_back(c->close(h));
        rm_double::rm.refuseAcquire = 23;
        r.push_back(c->open(h, &t3));
        r.push_back(c->open(h, &t3));   // flag still set
        r.push_back(c->close(h));
        r.push_back(c->open(h, nullptr));
        r.push_back(MSP_deInit(h));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{1282, 2049, 0, 0, 0, 2049, 2049, 0, 514, 0})) << b.console();
    EXPECT_EQ(timer1Ctrl, 0x3u) << "the other core's timer untouched";
    EXPECT_EQ(rm_double::rm.calls,
              (std::vector<std::string>{"register 24", "get 31 11", "acquire 31 11", "release 31 11", "free 31 11",
                                        "get 31 11", "acquire 31 11", "free 31 11", "deregister"}));
    EXPECT_EQ(rm_double::rm.handles, 0);
}

}  // namespace
