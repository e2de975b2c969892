// Threads, waits, critical sections and time of the platform, in board time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wince/kernel.h"

namespace {

// A board scheduler with its kernel; the test's thread takes part.
struct Host {
    // k and me both refer to s, so s is declared first and destroyed last.
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// Stamps each entry with the board time in milliseconds, as in "slept@3000", so one comparison
// checks both the order and the moment of each step.
struct Log {
    std::vector<std::string> lines;
    void add(const std::string& what) { lines.push_back(what + "@" + std::to_string(GetTickCount())); }
};

// Lives on the test's stack and is shared by both threads, so the test must wait for them to end
// before it returns.
struct WaitArgs {
    Log* log;
    HANDLE ev;
};

TEST(Threads, WaitAndSleepFinishInBoardTimeOrder) {
    Host h;
    Log log;
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    WaitArgs a{&log, ev};
    // The lambdas capture nothing, because CreateThread takes a plain function pointer; all they
    // need comes through p.
    HANDLE waiter = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* w = static_cast<WaitArgs*>(p);
        // Nobody sets the event, so this wait can end only by its timeout, at 5000 ms.
        DWORD r = WaitForSingleObject(w->ev, 5000);
        w->log->add(r == WAIT_TIMEOUT ? "wait timed out" : "wait ended");
        return 7;
    }, &a, 0, nullptr);
    HANDLE sleeper = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        Sleep(3000);
        static_cast<WaitArgs*>(p)->log->add("slept");
        return 9;
    }, &a, 0, nullptr);
    ASSERT_TRUE(waiter && sleeper);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(waiter, &code));
    // The waiter needs 5000 ms of board time and the test's thread has not waited yet, so no exit
    // code is there.
    EXPECT_EQ(code, STILL_ACTIVE);
    HANDLE both[] = {waiter, sleeper};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    // The sleeper was created second but is due first, so the log follows board time and not the
    // order of creation.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"slept@3000", "wait timed out@5000"}));
    EXPECT_TRUE(GetExitCodeThread(waiter, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(GetExitCodeThread(sleeper, &code));
    EXPECT_EQ(code, 9u);
    for (HANDLE x : {ev, waiter, sleeper}) EXPECT_TRUE(CloseHandle(x));
}

TEST(Threads, WaitMultipleTimesOutAndPicksTheFirstSignalled) {
    Host h;
    HANDLE ev[4];
    // Manual-reset events: a wait that succeeds does not clear them, so the checks below can reuse
    // the same signals.
    for (auto& e : ev) e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 1000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - t0, 1000u);
    // Set in the order 3, 2, so that the result shows the rule: the lowest signalled index wins,
    // not the earliest signal.
    SetEvent(ev[3]);
    SetEvent(ev[2]);
    EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
    // Events 0 and 1 are still unset, so a wait for all four with no time to spend must time out.
    EXPECT_EQ(WaitForMultipleObjects(4, ev, TRUE, 0), WAIT_TIMEOUT);
    for (auto& e : ev) SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(4, ev, TRUE, 0), WAIT_OBJECT_0);
    for (auto& e : ev) CloseHandle(e);
}

TEST(Threads, BadHandlesFailAtOnce) {
    Host h;
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(ev);
    DWORD dummy = 0;
    // The process id in the folder name keeps test runs at the same time apart.
    std::string root = testing::TempDir() + "wince_waits_" + std::to_string(getpid());
    mkdir(root.c_str(), 0755);
    ASSERT_TRUE(h.k.set_root(root));
    HANDLE not_waitable = CreateFile(u"\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    struct Case {
        const char* what;
        // Four ways to be wrong: a handle already closed, null, an address that was never a
        // handle, and an open file, which is valid but cannot be waited on.
        HANDLE h;
    } cases[] = {{"closed", ev}, {"null", nullptr}, {"garbage", &dummy}, {"file", not_waitable}};
    for (const auto& c : cases) {
        SetLastError(0);
        // The wait allows 5000 ms, but a bad handle must be refused before any board time passes,
        // hence the check in nanoseconds.
        uint64_t t0 = h.s.now_ns();
        EXPECT_EQ(WaitForSingleObject(c.h, 5000), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << c.what;
        EXPECT_EQ(h.s.now_ns(), t0) << c.what;
    }
    // The file must be closed and deleted first, because rmdir removes only an empty folder.
    CloseHandle(not_waitable);
    DeleteFile(u"\\f");
    rmdir(root.c_str());
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

struct CsArgs {
    CRITICAL_SECTION cs;
    Log log;
    HANDLE ev;
};

TEST(Threads, BlockedInCriticalSectionTheClockStillRuns) {
    Host h;
    CsArgs a;
    InitializeCriticalSection(&a.cs);
    a.ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EnterCriticalSection(&a.cs);
    EnterCriticalSection(&a.cs);   // re-entrant
    HANDLE blocked = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* c = static_cast<CsArgs*>(p);
        // Blocks here until the test's thread has left as often as it entered. A thread stuck on
        // the section must not hold up board time.
        EnterCriticalSection(&c->cs);
        c->log.add("entered");
        LeaveCriticalSection(&c->cs);
        return 0;
    }, &a, 0, nullptr);
    HANDLE timed = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* c = static_cast<CsArgs*>(p);
        // Its timeout at 200 ms is the proof that time moves on while the other thread is blocked
        // and the holder sleeps.
        c->log.add(WaitForSingleObject(c->ev, 200) == WAIT_TIMEOUT ? "timed out" : "signalled");
        return 0;
    }, &a, 0, nullptr);
    Sleep(500);   // the holder sleeps
    a.log.add("leaving");
    LeaveCriticalSection(&a.cs);
    EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_TIMEOUT);   // still held once
    // The second leave matches the second enter and frees the section. The blocked thread gets in
    // without board time passing, hence "entered@500" next to "leaving@500".
    LeaveCriticalSection(&a.cs);
    HANDLE both[] = {blocked, timed};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(a.log.lines, (std::vector<std::string>{"timed out@200", "leaving@500", "entered@500"}));
    // Only after both threads have ended, since one of them uses the section.
    DeleteCriticalSection(&a.cs);
    for (HANDLE x : {a.ev, blocked, timed}) CloseHandle(x);
}

TEST(Threads, SemaphoresMutexesAndNamedObjects) {
    Host h;
    HANDLE s = CreateSemaphore(nullptr, 1, 0x7FFFFFFF, nullptr);
    ASSERT_TRUE(s);
    LONG prev = -1;
    // prev gets the count before the release, 1. Adding 5 makes 6, so the six waits below succeed
    // and the seventh times out.
    EXPECT_TRUE(ReleaseSemaphore(s, 5, &prev));
    EXPECT_EQ(prev, 1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    HANDLE small = CreateSemaphore(nullptr, 2, 2, nullptr);
    // The semaphore is already at its maximum of 2, so adding even one is refused.
    EXPECT_FALSE(ReleaseSemaphore(small, 1, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));

    // Created already owned, which is one hold; the wait below adds a second. Two releases
    // therefore succeed and a third finds no owner.
    HANDLE m = CreateMutex(nullptr, TRUE, u"Shared");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);   // recursive
    HANDLE other = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        DWORD r = WaitForSingleObject(static_cast<HANDLE>(p), 100);
        BOOL rel = ReleaseMutex(static_cast<HANDLE>(p));
        // Packs both results into the exit code: WAIT_TIMEOUT is 258, so a timeout with a refused
        // release gives 2580, and a release that wrongly succeeded would give 2581.
        return r * 10 + (rel ? 1 : 0);
    }, m, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    DWORD code;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, WAIT_TIMEOUT * 10);   // not its owner
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    HANDLE e1 = CreateEvent(nullptr, TRUE, FALSE, u"Ready");
    // Object names match without case, so this is a second handle to the same event and not a new
    // one; the error code is the only sign of it.
    HANDLE e2 = CreateEvent(nullptr, TRUE, FALSE, u"READY");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    SetEvent(e1);
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);
    CloseHandle(e1);
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);   // the object lives on
    // All kinds of object share one set of names, and "ready" is still held by the event through
    // e2, so no semaphore can take it.
    EXPECT_EQ(CreateSemaphore(nullptr, 0, 1, u"ready"), nullptr);
    for (HANDLE x : {s, small, m, other, e2}) CloseHandle(x);
}

TEST(Threads, IdsPrioritiesProcessesAndLastError) {
    Host h;
    DWORD pid = h.k.new_process("prog");
    // The test itself runs as process 1, so the first new one is 2. Creating it does not switch to
    // it; enter_process does, and a thread created afterwards belongs to it.
    EXPECT_EQ(pid, 2u);
    EXPECT_EQ(GetCurrentProcessId(), 1u);
    h.k.enter_process(pid);
    struct Out {
        DWORD pid, tid, err;
        int prio;
    } out{};
    EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 100));
    // Priorities run from 0 to 255. The refused 256 must leave the 100 in place, which is checked
    // after the thread has ended.
    EXPECT_FALSE(CeSetThreadPriority(GetCurrentThread(), 256));
    // Set just before the thread starts, to show that a new thread begins with error 0 and does
    // not inherit the 42.
    SetLastError(42);
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* o = static_cast<Out*>(p);
        o->err = GetLastError();
        SetLastError(5);
        o->pid = GetCurrentProcessId();
        o->tid = GetCurrentThreadId();
        o->prio = CeGetThreadPriority(GetCurrentThread());
        CeSetThreadPriority(GetCurrentThread(), 120);
        // Ends the thread at once, so its exit code is 3 and the return below is not reached.
        ExitThread(3);
        return 0;
    }, &out, 0, &tid);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(out.pid, pid);
    EXPECT_EQ(out.tid, tid);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(out.err, 0u);
    EXPECT_EQ(out.prio, CE_THREAD_PRIO_256_NORMAL);   // not the creator's 100
    // A thread's handle still answers after the thread has ended, here with the last priority it
    // gave itself.
    EXPECT_EQ(CeGetThreadPriority(t), 120);
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 100);
    EXPECT_EQ(GetLastError(), 0u);   // CreateThread succeeded; the thread's error is its own
    DWORD code;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(t);
    // Error 2 is put into the low word below 0x8007, but 0 stays 0, because success must not turn
    // into a failure code.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT(0x80070002u));
    EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
}

TEST(Threads, SleepZeroAndSuspendedThreads) {
    Host h;
    LONG hits = 0;
    HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        InterlockedIncrement(static_cast<LONG*>(p));
        return 0;
    }, &hits, CREATE_SUSPENDED, nullptr);
    // Gives a thread that was wrongly left running 10 ms of board time to show itself.
    Sleep(10);
    EXPECT_EQ(hits, 0);
    // The result is the suspend count before the call; 1 means that this call set the thread
    // running.
    EXPECT_EQ(ResumeThread(t), 1u);
    while (WaitForSingleObject(t, 0) == WAIT_TIMEOUT) Sleep(0);
    EXPECT_EQ(hits, 1);
    // 10 ms went to the Sleep above, so all the zero sleeps together may add less than 1 ms: they
    // give way to other threads without really moving the clock.
    EXPECT_LT(h.s.now_ns(), 11 * sim::kNsPerMs);
    CloseHandle(t);
}

} // namespace
