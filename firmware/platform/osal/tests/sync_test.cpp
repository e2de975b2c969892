// Mutexes, semaphores and event flags: time-outs in ticks, names, counts,
// keep and consume.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "osal_fixture.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_priv.h"

using osal_test::count_of;
using osal_test::OsalBoard;
using osal_test::ticks;
using testing_board::spawn;

// A semaphore wait with a time-out in ms gives up after the ms rounded up
// to whole 10 ms ticks; 0 does not wait. Long time-outs do not wrap.
TEST(OsalSemaphore, TimeoutsRoundUpToTicks) {
    struct Case {
        uint32_t ms, ticks;
    };
    // 11 ms needs two ticks because one covers just 10. The last row is 5,000,000,000
    // microseconds, more than 32 bits hold: a product cut to 32 bits would leave about 705 seconds
    // instead of 5000.
    const std::vector<Case> cases = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {15, 2}, {100, 10}, {5000000, 500000}};
    OsalBoard b;
    b.run([&] {
        void* sem = nullptr;
        // The count starts at 0 and nothing posts, so each obtain below runs out its whole
        // time-out and leaves the same state for the next row.
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sem, 0), VKMM_OSAL_ERR_NONE);
        for (const Case& c : cases) {
            uint32_t t0 = ticks();
            EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, c.ms), VKMM_OSAL_ERR_SEMAPHORE) << c.ms;
            EXPECT_EQ(ticks() - t0, c.ticks) << c.ms << " ms";
        }
        EXPECT_EQ(VKMM_OSAL_DeleteSemaphore(sem), VKMM_OSAL_ERR_NONE);
    });
}

// All ones waits for ever: the wait ends only with the post, however late.
TEST(OsalSemaphore, SuspendWaitsForThePost) {
    OsalBoard b;
    b.run([] {
        // Static, so that the spawned task's lambda can reach it without a capture.
        static void* sem;
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sem, 0), VKMM_OSAL_ERR_NONE);
        // Priority 2 is below the body's 5, so this task starts its sleep only once the body
        // blocks in the obtain. t0 is read before that, which makes the difference exactly 360000
        // ticks of 10 ms.
        spawn(2, [] {
            Thalos_TaskSleep(360000);  // an hour
            VKMM_OSAL_ReleaseSemaphore(sem);
        });
        uint32_t t0 = ticks();
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, VKMM_OSAL_SUSPEND), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(ticks() - t0, 360000u);
        VKMM_OSAL_DeleteSemaphore(sem);
    });
}

// The count is the kernel's 16-bit count read as a signed value.
TEST(OsalSemaphore, CountResetAndSignedRead) {
    OsalBoard b;
    b.run([] {
        void* sem = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sem, 2), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(sem), 2);
        EXPECT_EQ(VKMM_OSAL_ReleaseSemaphore(sem), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(sem), 3);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, 0), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(sem), 2);
        // 0x8000 is the lowest count with the top bit set: 32768 unsigned, -32768 when the same 16
        // bits are read as signed.
        EXPECT_EQ(VKMM_OSAL_ResetSemaphore(sem, 0x8000), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(sem), -32768);
        // Reset replaces the count whatever it was, so the obtain after it finds nothing to take
        // and, with time-out 0, fails at once.
        EXPECT_EQ(VKMM_OSAL_ResetSemaphore(sem, 0), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, 0), VKMM_OSAL_ERR_SEMAPHORE);
        VKMM_OSAL_DeleteSemaphore(sem);
    });
}

// Every entry that takes a handle refuses NULL silently.
TEST(OsalSync, NullHandlesAreRefused) {
    OsalBoard b;
    // Level and group mask are opened wide so that a missing message means none was printed, not
    // that the gate held it back.
    b.trace(4, 0xFFFFFFFF);
    b.run([] {
        const VKMM_OSAL_STATUS P = VKMM_OSAL_ERR_PARAMETER;
        uint32_t flags = 0;
        EXPECT_EQ(VKMM_OSAL_DeleteMutex(nullptr), P);
        // The handle has to be checked before the wait starts, as SUSPEND has no time-out to end
        // it.
        EXPECT_EQ(VKMM_OSAL_ObtainMutex(nullptr, VKMM_OSAL_SUSPEND), P);
        EXPECT_EQ(VKMM_OSAL_ReleaseMutex(nullptr), P);
        EXPECT_EQ(VKMM_OSAL_DeleteSemaphore(nullptr), P);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(nullptr, 0), P);
        EXPECT_EQ(VKMM_OSAL_ReleaseSemaphore(nullptr), P);
        EXPECT_EQ(VKMM_OSAL_ResetSemaphore(nullptr, 1), P);
        EXPECT_EQ(VKMM_OSAL_DeleteEvent(nullptr), P);
        EXPECT_EQ(VKMM_OSAL_SetEvent(nullptr, 1, VKMM_OSAL_EVENT_OR), P);
        // The other arguments are valid here, so the refusal can come only from the handle.
        EXPECT_EQ(VKMM_OSAL_RetrieveEvent(nullptr, 1, VKMM_OSAL_EVENT_OR, &flags, 0), P);
    });
    EXPECT_EQ(b.console().find("Depreciated"), std::string::npos);
    EXPECT_EQ(b.console().find("[ERR"), std::string::npos);
}

// The mutex waits for its holder whatever the time-out, and warns about the
// time-out it cannot honour.
TEST(OsalMutex, ObtainIgnoresTimeoutAndWarns) {
    OsalBoard b;
    // The line looked for is a warning, hence level 2; the tests that look for error lines set 1.
    b.trace(2, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        static void* mtx;
        ASSERT_EQ(VKMM_OSAL_CreateMutex(&mtx), VKMM_OSAL_ERR_NONE);
        ASSERT_EQ(VKMM_OSAL_ObtainMutex(mtx, VKMM_OSAL_SUSPEND), VKMM_OSAL_ERR_NONE);
        static uint32_t obtained_at;
        // Priority 7 is above the body's 5: the task runs at once and blocks on the held mutex
        // before t0 is read. The release below switches straight to it, so obtained_at is written
        // before the body compares it.
        spawn(7, [] {
            EXPECT_EQ(VKMM_OSAL_ObtainMutex(mtx, 10), VKMM_OSAL_ERR_NONE);
            obtained_at = ticks();
            VKMM_OSAL_ReleaseMutex(mtx);
        });
        uint32_t t0 = ticks();
        Thalos_TaskSleep(50);
        EXPECT_EQ(obtained_at, 0u);  // still waiting, long past its 10 ms
        VKMM_OSAL_ReleaseMutex(mtx);
        EXPECT_EQ(obtained_at - t0, 50u);
        EXPECT_EQ(VKMM_OSAL_DeleteMutex(mtx), VKMM_OSAL_ERR_NONE);
    });
    // The body's own obtain used SUSPEND and the task's used 10 ms, so a count of 1 also shows
    // that SUSPEND draws no warning.
    EXPECT_EQ(count_of(b.console(), "Depreciated API: WARNING: thalos6/src/vkmm_osal_mutex:["), 1);
    EXPECT_EQ(count_of(b.console(),
                       "]: Timeouts not supported for mutex obtain. Task will wait infinitely to obtain the mutex\n\r\n"),
              1);
}

// Names count 1 to 9999 per kind and start again at 1; the other kinds'
// counters are left alone; failed-free creates leave the live counts right.
TEST(OsalNames, CounterWrapsPerKind) {
    OsalBoard b;
    b.run([] {
        // The counter holds the last number given out, so 9997 makes the next name SEM9998 and
        // brings the wrap within two creates.
        VKMM_OSAL_NameCounter[VKMM_OSAL_NAME_SEM] = 9997;
        // Read before the semaphores are made, so the mutex name below also proves that their wrap
        // did not touch this counter.
        uint32_t mtx_before = VKMM_OSAL_NameCounter[VKMM_OSAL_NAME_MTX];
        uint32_t sem_live = VKMM_OSAL_SemaphoreCount;
        const char* expected[] = {"SEM9998", "SEM9999", "SEM1", "SEM2"};
        void* sems[4];
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sems[i], 0), VKMM_OSAL_ERR_NONE);
            // The handle is the address of the record itself, so a cast is enough to reach the
            // name.
            EXPECT_STREQ(static_cast<VKMM_OSAL_SemaphoreRecord*>(sems[i])->name, expected[i]);
        }
        EXPECT_EQ(VKMM_OSAL_SemaphoreCount, sem_live + 4);
        void* mtx;
        ASSERT_EQ(VKMM_OSAL_CreateMutex(&mtx), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(std::string(static_cast<VKMM_OSAL_MutexRecord*>(mtx)->name),
                  "MTX" + std::to_string(mtx_before + 1));
        void* ev;
        VKMM_OSAL_NameCounter[VKMM_OSAL_NAME_EVT] = 9998;
        ASSERT_EQ(VKMM_OSAL_CreateEvent(&ev), VKMM_OSAL_ERR_NONE);
        EXPECT_STREQ(static_cast<VKMM_OSAL_EventRecord*>(ev)->name, "EVT9999");
        // 9999 is still given out as a name, and the same create puts the counter back to 0. The
        // next event would be EVT1.
        EXPECT_EQ(VKMM_OSAL_NameCounter[VKMM_OSAL_NAME_EVT], 0u);
        for (void* s : sems) VKMM_OSAL_DeleteSemaphore(s);
        // Deleting lowers the live count but gives no name back; the two counters are independent.
        EXPECT_EQ(VKMM_OSAL_SemaphoreCount, sem_live);
        VKMM_OSAL_DeleteMutex(mtx);
        VKMM_OSAL_DeleteEvent(ev);
    });
}

// Retrieving with each operation from a given set of flags: what comes back,
// the status, and what stays set.
TEST(OsalEvent, KeepAndConsumeWithAndOrMasks) {
    struct Case {
        uint32_t set, requested;
        VKMM_OSAL_EVENT_OPERATION op;
        VKMM_OSAL_STATUS status;
        uint32_t retrieved, remaining;
    };
    // A successful retrieve returns just the requested flags that are set: 0x301 with 0x300 gives
    // 0x300, and consuming leaves the unrequested 0x001. An AND with one flag missing returns 0
    // and consumes nothing. Operation 4 and an empty request are refused with the flags untouched.
    const std::vector<Case> cases = {
        {0x100, 0x300, VKMM_OSAL_EVENT_OR, VKMM_OSAL_ERR_NONE, 0x100, 0x100},
        {0x100, 0x300, VKMM_OSAL_EVENT_OR_CONSUME, VKMM_OSAL_ERR_NONE, 0x100, 0x000},
        {0x301, 0x300, VKMM_OSAL_EVENT_AND, VKMM_OSAL_ERR_NONE, 0x300, 0x301},
        {0x301, 0x300, VKMM_OSAL_EVENT_AND_CONSUME, VKMM_OSAL_ERR_NONE, 0x300, 0x001},
        {0x100, 0x300, VKMM_OSAL_EVENT_AND, VKMM_OSAL_WAR_TIMEOUT, 0, 0x100},
        {0x100, 0x300, VKMM_OSAL_EVENT_AND_CONSUME, VKMM_OSAL_WAR_TIMEOUT, 0, 0x100},
        {0x000, 0x300, VKMM_OSAL_EVENT_OR, VKMM_OSAL_WAR_TIMEOUT, 0, 0x000},
        {0x100, 0x100, (VKMM_OSAL_EVENT_OPERATION)4, VKMM_OSAL_ERR_PARAMETER, 0, 0x100},
        {0x100, 0x000, VKMM_OSAL_EVENT_OR, VKMM_OSAL_ERR_PARAMETER, 0, 0x100},
    };
    OsalBoard b;
    b.run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE("set " + osal_test::hex(c.set) + " req " + osal_test::hex(c.requested) + " op " +
                         std::to_string(c.op));
            void* ev = nullptr;
            // A new event for each row keeps flags left by one case out of the next.
            ASSERT_EQ(VKMM_OSAL_CreateEvent(&ev), VKMM_OSAL_ERR_NONE);
            // Setting 0 flags is refused, so the row that starts empty skips the call.
            if (c.set) {
                ASSERT_EQ(VKMM_OSAL_SetEvent(ev, c.set, VKMM_OSAL_EVENT_OR), VKMM_OSAL_ERR_NONE);
            }
            // No row expects 0xDEAD, so the check also proves that the output is written on a
            // time-out or a refusal.
            uint32_t got = 0xDEAD;
            EXPECT_EQ(VKMM_OSAL_RetrieveEvent(ev, c.requested, c.op, &got, 0), c.status);
            EXPECT_EQ(got, c.retrieved);
            uint32_t left = 0;
            // Asking for all bits with OR returns whatever is still set. If nothing is, the call
            // times out and left is 0.
            VKMM_OSAL_RetrieveEvent(ev, 0xFFFFFFFF, VKMM_OSAL_EVENT_OR_CONSUME, &left, 0);
            EXPECT_EQ(left, c.remaining);
            EXPECT_EQ(VKMM_OSAL_DeleteEvent(ev), VKMM_OSAL_ERR_NONE);
        }
    });
}

// An AND wait returns once the last of its flags arrives, with a time-out
// in ticks; a set with AND leaves exactly its flags; flags 0 or an unknown
// operation are refused.
TEST(OsalEvent, WaitsSetsAndRefusals) {
    OsalBoard b;
    b.run([] {
        static void* ev;
        ASSERT_EQ(VKMM_OSAL_CreateEvent(&ev), VKMM_OSAL_ERR_NONE);
        // Runs below the body's priority, so its sleeps begin when the body waits. Flag 0x1 at
        // tick 3 does not satisfy the AND; 0x2 at tick 3 + 4 = 7 does.
        spawn(2, [] {
            Thalos_TaskSleep(3);
            VKMM_OSAL_SetEvent(ev, 0x1, VKMM_OSAL_EVENT_OR);
            Thalos_TaskSleep(4);
            VKMM_OSAL_SetEvent(ev, 0x2, VKMM_OSAL_EVENT_OR);
        });
        uint32_t t0 = ticks(), got = 0;
        EXPECT_EQ(VKMM_OSAL_RetrieveEvent(ev, 0x3, VKMM_OSAL_EVENT_AND_CONSUME, &got, VKMM_OSAL_SUSPEND),
                  VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(got, 0x3u);
        EXPECT_EQ(ticks() - t0, 7u);
        t0 = ticks();
        // The retrieve before consumed both flags, so even an OR finds nothing, and 25 ms rounds
        // up to 3 ticks.
        EXPECT_EQ(VKMM_OSAL_RetrieveEvent(ev, 0x3, VKMM_OSAL_EVENT_OR, &got, 25), VKMM_OSAL_WAR_TIMEOUT);
        EXPECT_EQ(ticks() - t0, 3u);

        // These flags share no bit with 0x3. A bitwise AND of the two would leave 0, so reading
        // 0x3 afterwards shows that the AND set replaces the old flags.
        VKMM_OSAL_SetEvent(ev, 0xF0, VKMM_OSAL_EVENT_OR);
        EXPECT_EQ(VKMM_OSAL_SetEvent(ev, 0x3, VKMM_OSAL_EVENT_AND), VKMM_OSAL_ERR_NONE);
        // Read without consuming, because the check after the refusals needs the same flags still
        // set.
        VKMM_OSAL_RetrieveEvent(ev, 0xFFFFFFFF, VKMM_OSAL_EVENT_OR, &got, 0);
        EXPECT_EQ(got, 0x3u);
        for (auto op : {VKMM_OSAL_EVENT_AND, VKMM_OSAL_EVENT_AND_CONSUME, VKMM_OSAL_EVENT_OR, VKMM_OSAL_EVENT_OR_CONSUME})
            EXPECT_EQ(VKMM_OSAL_SetEvent(ev, 0, op), VKMM_OSAL_ERR_PARAMETER);
        // The consume operations belong to retrieving. Had this call set its flag all the same,
        // the next read would give 0x7.
        EXPECT_EQ(VKMM_OSAL_SetEvent(ev, 0x4, VKMM_OSAL_EVENT_OR_CONSUME), VKMM_OSAL_ERR_PARAMETER);
        VKMM_OSAL_RetrieveEvent(ev, 0xFFFFFFFF, VKMM_OSAL_EVENT_OR, &got, 0);
        EXPECT_EQ(got, 0x3u);
        VKMM_OSAL_DeleteEvent(ev);
    });
}

// With the live event count at 0 a valid event is refused as never created.
TEST(OsalEvent, DeleteWithNoLiveEventsIsRefused) {
    OsalBoard b;
    b.run([] {
        void* ev = nullptr;
        uint32_t live = VKMM_OSAL_EventCount;
        ASSERT_EQ(VKMM_OSAL_CreateEvent(&ev), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_EventCount, live + 1);
        // The live count is forced to 0 while the event exists. The refused delete must leave the
        // event whole, since the same handle is deleted for real below.
        VKMM_OSAL_EventCount = 0;
        EXPECT_EQ(VKMM_OSAL_DeleteEvent(ev), VKMM_OSAL_ERR_NOT_CREATED);
        VKMM_OSAL_EventCount = 1;
        EXPECT_EQ(VKMM_OSAL_DeleteEvent(ev), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_EventCount, 0u);
        // The create and the successful delete cancel out, so the value from before the test is
        // the right one to put back.
        VKMM_OSAL_EventCount = live;
    });
}
