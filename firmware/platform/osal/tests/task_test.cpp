// Tasks: creation with the creator's environment and a filled stack,
// deletion while running, blocked, ready or finished, priorities.
#include <gtest/gtest.h>

#include <atomic>

#include "osal_fixture.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_priv.h"

using osal_test::count_of;
using osal_test::OsalBoard;
using osal_test::ticks;
using testing_board::spawn;

namespace {

struct Seen {
    uint32_t argc;
    void* argv;
    void* env;
    int runs;
};
Seen g_seen;
void* g_sem;
std::atomic<bool> g_stop;

void record_entry(uint32_t argc, void* argv) {
    g_seen = {argc, argv, Thalos_TaskGetEnv(nullptr), g_seen.runs + 1};
}
void block_entry(uint32_t, void*) { VKMM_OSAL_ObtainSemaphore(g_sem, VKMM_OSAL_SUSPEND); }
void short_entry(uint32_t, void*) { ++g_seen.runs; }

const char kWarnReady[] = "]:Task is in ready state, will wait for task to terminate before deleting\r\n";

} // namespace

// The entry gets argc and argv and the creator's environment word; the
// stack comes from the layer's heap filled with 0xFE; the creation is
// reported with the name.
TEST(OsalTask, CreateHandsOnArgumentsEnvironmentAndStack) {
    OsalBoard b;
    b.trace(3, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        g_seen = {};
        Thalos_TaskSetEnv(nullptr, reinterpret_cast<void*>(0x00C0FFEE));
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        void* task = nullptr;
        int arg = 0;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&task, record_entry, 7, &arg, 1024, 3, "worker"), VKMM_OSAL_ERR_NONE);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks + 2);  // record and stack
        Thalos_TaskSleep(1);
        EXPECT_EQ(g_seen.runs, 1);
        EXPECT_EQ(g_seen.argc, 7u);
        EXPECT_EQ(g_seen.argv, &arg);
        EXPECT_EQ(g_seen.env, reinterpret_cast<void*>(0x00C0FFEE));
        // The kernel stand-in runs tasks on host stacks, so the given stack
        // keeps its fill.
        Thalos_TaskHandle kernelTask = static_cast<VKMM_OSAL_TaskRecord*>(task)->task;
        void* stack = nullptr;
        size_t size = 0;
        Thalos_TaskStack(kernelTask, &stack, &size);
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(size, 1024u);
        const uint8_t* s = static_cast<const uint8_t*>(stack);
        int fill = 0;
        for (size_t i = 0; i < size; ++i) fill += s[i] == 0xFE;
        EXPECT_EQ(fill, 1024);
        EXPECT_STREQ(Thalos_TaskGetName(kernelTask), "worker");
        EXPECT_EQ(VKMM_OSAL_DeleteTask(task), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
    EXPECT_EQ(count_of(b.console(), "]:TASK CREATED with ID = "), 1);
    EXPECT_NE(b.console().find("NAME = worker\r\n"), std::string::npos);
}

// Priority 32 and a NULL entry are refused and the handle cleared; names of
// 20 chars or more are cut at 20.
TEST(OsalTask, CreateRefusals) {
    OsalBoard b;
    b.trace(3, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        void* task = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(VKMM_OSAL_CreateTask(&task, short_entry, 0, nullptr, 512, 32, "x"), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(task, nullptr);
        task = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(VKMM_OSAL_CreateTask(&task, nullptr, 0, nullptr, 512, 3, "x"), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(task, nullptr);
        EXPECT_EQ(VKMM_OSAL_CreateTask(&task, short_entry, 0, nullptr, 512, 31, "a_name_longer_than_twenty"),
                  VKMM_OSAL_ERR_NONE);
        EXPECT_STREQ(Thalos_TaskGetName(static_cast<VKMM_OSAL_TaskRecord*>(task)->task), "a_name_longer_than_t");
        EXPECT_EQ(VKMM_OSAL_DeleteTask(task), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_DeleteTask(nullptr), VKMM_OSAL_ERR_PARAMETER);
    });
    EXPECT_NE(b.console().find("NAME = a_name_longer_than_t\r\n"), std::string::npos);
}

// A blocked task and the caller itself are refused at once and stay; a
// ready task that then finishes is waited for and deleted; a finished one is
// deleted at once with its mode traced.
TEST(OsalTask, DeleteBlockedRunningReadyAndFinished) {
    OsalBoard b;
    b.trace(4, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        g_seen = {};
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&g_sem, 0), VKMM_OSAL_ERR_NONE);
        void* blocked = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&blocked, block_entry, 0, nullptr, 512, 6, "blocked"), VKMM_OSAL_ERR_NONE);
        uint32_t t0 = ticks();
        EXPECT_EQ(VKMM_OSAL_DeleteTask(blocked), VKMM_OSAL_ERR_NOT_READY);
        EXPECT_EQ(ticks(), t0);
        VKMM_OSAL_ReleaseSemaphore(g_sem);  // it finishes now
        EXPECT_EQ(VKMM_OSAL_DeleteTask(blocked), VKMM_OSAL_ERR_NONE);

        static void* self;
        static VKMM_OSAL_STATUS selfStatus;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&self, [](uint32_t, void*) { selfStatus = VKMM_OSAL_DeleteTask(self); }, 0,
                                       nullptr, 512, 4, "self"),
                  VKMM_OSAL_ERR_NONE);
        Thalos_TaskSleep(1);  // it runs and tries to delete itself
        EXPECT_EQ(selfStatus, VKMM_OSAL_ERR_NOT_READY);
        EXPECT_EQ(VKMM_OSAL_DeleteTask(self), VKMM_OSAL_ERR_NONE);

        void* ready = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&ready, short_entry, 0, nullptr, 512, 2, "ready"), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(g_seen.runs, 0);  // lower priority: ready, not run
        t0 = ticks();
        EXPECT_EQ(VKMM_OSAL_DeleteTask(ready), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(g_seen.runs, 1);
        EXPECT_EQ(ticks() - t0, 1u);
        VKMM_OSAL_DeleteSemaphore(g_sem);
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, kWarnReady), 1);
    EXPECT_EQ(count_of(out, "]:Task mode before task deletion = 3\n\r\n"), 3);
}

// A task that stays ready (a busier task of higher priority keeps the
// processor) is waited for 1000 times, one tick each, then deleted anyway.
TEST(OsalTask, DeleteStillReadyAfterThousandRounds) {
    OsalBoard b;
    b.trace(4, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        g_seen = {};
        g_stop = false;
        spawn(3, [] {
            while (!g_stop) Thalos_TaskYield();
        }, "busy");
        void* starved = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&starved, short_entry, 0, nullptr, 512, 2, "starved"), VKMM_OSAL_ERR_NONE);
        uint32_t t0 = ticks();
        EXPECT_EQ(VKMM_OSAL_DeleteTask(starved), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(ticks() - t0, 1000u);
        g_stop = true;
        Thalos_TaskSleep(2);
        EXPECT_EQ(g_seen.runs, 0);  // deleted before it ever ran
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, kWarnReady), 1000);
    EXPECT_EQ(count_of(out, "]:Task mode before task deletion = 1\n\r\n"), 1);
}

// A valid priority is set and the previous one returned; an invalid one or
// no task changes nothing and is reported.
TEST(OsalTask, SetPriority) {
    OsalBoard b;
    b.trace(2, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&g_sem, 0), VKMM_OSAL_ERR_NONE);
        void* task = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateTask(&task, block_entry, 0, nullptr, 512, 4, "p"), VKMM_OSAL_ERR_NONE);
        Thalos_TaskHandle kt = static_cast<VKMM_OSAL_TaskRecord*>(task)->task;
        EXPECT_EQ(VKMM_OSAL_SetTaskPriority(task, 40), 4u);
        EXPECT_EQ(Thalos_TaskGetPri(kt), 4);
        EXPECT_EQ(VKMM_OSAL_SetTaskPriority(task, 9), 4u);
        EXPECT_EQ(Thalos_TaskGetPri(kt), 9);
        EXPECT_EQ(VKMM_OSAL_SetTaskPriority(nullptr, 3), 31u);
        VKMM_OSAL_ReleaseSemaphore(g_sem);
        EXPECT_EQ(VKMM_OSAL_DeleteTask(task), VKMM_OSAL_ERR_NONE);
        VKMM_OSAL_DeleteSemaphore(g_sem);
    });
    EXPECT_EQ(count_of(b.console(), "]:Invalid Parameter\r\n"), 2);
}

// Sleeps round up to whole ticks; 0 only yields.
TEST(OsalTask, SleepRoundsUp) {
    OsalBoard b;
    b.run([] {
        for (auto [ms, expect] : {std::pair{0u, 0u}, {1u, 1u}, {10u, 1u}, {25u, 3u}, {5000000u, 500000u}}) {
            uint32_t t0 = ticks();
            EXPECT_EQ(VKMM_OSAL_SleepTask(ms), VKMM_OSAL_ERR_NONE);
            EXPECT_EQ(ticks() - t0, expect) << ms;
        }
    });
}
