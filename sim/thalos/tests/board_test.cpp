// Processors of one board meeting through its devices: spinlocks, the
// mailbox, the inter-core interrupt; halting one processor.
#include <gtest/gtest.h>

#include <atomic>

#include "harness.h"
#include "hw_access.h"
#include "kbx.h"

using testing_board::Harness;
using testing_board::spawn;
using Log = std::vector<std::string>;

namespace {

Harness* g_h;
sim::BoardEvent* g_done;

constexpr uint32_t kLock7 = sim::kSpinlockBase + 4 * 7;
constexpr uint32_t kMbx = sim::kMailboxBase;

} // namespace

// Two simulated processors and a host thread take one hardware spinlock in
// turn; each increments a shared counter inside it with a kernel call in
// between read and write. No increment is lost.
TEST(Devices, SpinlockExclusiveAcrossProcessorsAndHost) {
    Harness h;
    static volatile int counter;
    static std::atomic<int> finished;
    constexpr int kRounds = 150;
    counter = 0;
    finished = 0;
    auto worker = [] {
        spawn(1, [] {
            for (int i = 0; i < kRounds; ++i) {
                while (hw_read32(kLock7) != 0) Thalos_TaskYield();
                int v = counter;
                Thalos_TaskYield();
                counter = v + 1;
                hw_write32(kLock7, 0);
            }
            ++finished;
        });
    };
    h.boot(sim::kProcAppM3, worker);
    h.boot(sim::kProcSysM3, worker);
    for (int i = 0; i < kRounds; ++i) {
        while (h.board.bus().read(sim::kProcMpu, kLock7, 4) != 0) h.board.clock().host_poll();
        int v = counter;
        h.board.clock().host_poll();
        counter = v + 1;
        h.board.bus().write(sim::kProcMpu, kLock7, 4, 0);
    }
    EXPECT_TRUE(h.board.run_until([] { return finished.load() == 2; }));
    EXPECT_EQ(counter, 3 * kRounds);
}

// A host message at +0x4C interrupts core 0 (SysM3) on line 50 only while its
// enable bit is set, never core 1; the handler pops it. A word the M3 writes
// at +0x48 wakes the host.
TEST(Devices, MailboxInterruptsCoreZeroAndWakesHost) {
    Harness h;
    g_h = &h;
    auto install = [] {
        Thalos_HwiCreate(sim::kIrqMailbox, [](uintptr_t core) {
            uint32_t w = hw_read32(kMbx + sim::Mailbox::kFromHost);
            g_h->log("core " + std::to_string(core) + " got " + std::to_string(w));
        }, Thalos_CoreId());
    };
    h.boot(sim::kProcSysM3, install);
    h.boot(sim::kProcAppM3, install);
    sim::Bus& bus = h.board.bus();
    bus.write(sim::kProcMpu, kMbx + sim::Mailbox::kFromHost, 4, 11);
    h.board.run_until([] { return false; });
    EXPECT_TRUE(h.logged().empty()) << "interrupt taken while disabled";
    bus.write(sim::kProcMpu, kMbx + sim::Mailbox::kIrqEnableSet, 4, sim::Mailbox::kBitFromHost);
    h.board.run_until([&] { return !h.logged().empty(); });
    bus.write(sim::kProcMpu, kMbx + sim::Mailbox::kFromHost, 4, 22);
    h.board.run_until([&] { return h.logged().size() >= 2; });
    EXPECT_EQ(h.logged(), (Log{"core 0 got 11", "core 0 got 22"}));
    EXPECT_FALSE(h.board.irq(sim::kProcSysM3).asserted(sim::kIrqMailbox));

    static sim::BoardEvent* host_woken;
    sim::BoardEvent woken(h.board.clock());
    host_woken = &woken;
    h.board.irq(sim::kProcMpu).attach([](void*) { host_woken->set(); }, nullptr);
    h.board.irq(sim::kProcMpu).enable(sim::kMpuMailboxLine, true);
    h.board.bus().write(sim::kProcAppM3, kMbx + sim::Mailbox::kToHost, 4, 0x10002);
    ASSERT_TRUE(woken.wait(sim::kNsPerMs * 1000));
    uint32_t w = 0;
    EXPECT_TRUE(h.board.devices().mailbox.host_pop(w));
    EXPECT_EQ(w, 0x10002u);
    h.board.irq(sim::kProcMpu).attach(nullptr, nullptr);
}

// Setting bit 0 of 0x40001002 interrupts core 1 (AppM3) on line 19 until its
// handler writes the bit back to 0; core 0 sees nothing.
TEST(Devices, InterCoreInterruptReachesCoreOne) {
    Harness h;
    g_h = &h;
    sim::BoardEvent done(h.board.clock());
    g_done = &done;
    auto install = [] {
        Thalos_HwiCreate(sim::kIrqInterCore, [](uintptr_t core) {
            hw_write16(sim::kInterCoreBase + sim::InterCore::kToCore1, 0);
            g_h->log("core " + std::to_string(core));
            g_done->set();
        }, Thalos_CoreId());
    };
    h.boot(sim::kProcAppM3, install);
    h.boot(sim::kProcSysM3, [install] {
        install();
        spawn(1, [] { hw_write16(sim::kInterCoreBase + sim::InterCore::kToCore1, 1); });
    });
    ASSERT_TRUE(done.wait(sim::kNsPerMs * 1000));
    h.board.run_until([] { return false; });
    EXPECT_EQ(h.logged(), (Log{"core 1"}));
    EXPECT_FALSE(h.board.irq(sim::kProcAppM3).asserted(sim::kIrqInterCore));
}

// A plain host thread cannot make kernel calls, but it can post a software
// interrupt of a processor: the interrupt runs there in its own context
// and wakes a task through a semaphore, whether the processor was idle or
// busy with a task at the time; a halted processor refuses the post.
TEST(Foreign, HostThreadPostsASoftwareInterrupt) {
    Harness h;
    static Thalos_Semaphore sem;
    static Thalos_Swi swi;
    static std::atomic<Thalos_CpuHandle> cpu;
    static std::atomic<int> woken, swiRuns, swiContext;
    static std::atomic<bool> spin;
    woken = swiRuns = 0;
    swiContext = -1;
    spin = false;
    cpu = nullptr;
    h.boot(sim::kProcAppM3, [] {
        Thalos_SemaphoreConstruct(&sem, 0, Thalos_SemMode_COUNTING);
        Thalos_SwiConstruct(&swi, [](uintptr_t, uintptr_t) {
            swiContext = Thalos_GetThreadType();
            ++swiRuns;
            Thalos_SemaphorePost(&sem);
        }, 3, 0, 0);
        cpu = Thalos_CpuSelf();
        spawn(2, [] {
            for (;;) {
                Thalos_SemaphorePend(&sem, THALOS_WAIT_FOREVER);
                ++woken;
            }
        });
        // A busy task of lower priority: the post must reach a processor
        // that is not idle too.
        spawn(1, [] {
            for (;;) {
                while (!spin.load()) Thalos_TaskSleep(1);
                while (spin.load()) Thalos_TaskYield();
            }
        });
    });
    h.board.run_until([] { return cpu.load() != nullptr; });
    EXPECT_EQ(Thalos_CpuSelf(), nullptr);   // this thread is no processor's
    auto post_and_wait = [&](int expect) {
        sim::BoardThread host(h.board.clock(), "poster", [&] { EXPECT_TRUE(Thalos_SwiPostForeign(cpu.load(), &swi)); });
        host.join();
        h.board.run_until([&] { return woken.load() == expect; });
        EXPECT_EQ(woken.load(), expect);
    };
    post_and_wait(1);          // idle processor
    spin = true;
    post_and_wait(2);          // busy processor
    spin = false;
    EXPECT_EQ(swiRuns.load(), 2);
    EXPECT_EQ(swiContext.load(), int(Thalos_ThreadType_Swi));
    thalos::shutdown(h.cpus[0]);
    h.cpus.clear();
    EXPECT_FALSE(Thalos_SwiPostForeign(cpu.load(), &swi));
}

// A failed named assertion halts its processor with "A_name: text"; the
// other processor goes on. Exit runs the exit hooks and records the status.
TEST(Halting, AssertionAndExitHaltOneProcessorOnly) {
    Harness h;
    g_h = &h;
    sim::BoardEvent done(h.board.clock());
    g_done = &done;
    thalos::Cpu* app = h.boot(sim::kProcAppM3, [] {
        spawn(1, [] {
            g_h->log("asserting");
            KBX_ASSERT(1 + 1 == 3, "A_badSum", "the sum is wrong");
            g_h->log("after assert");
        });
    });
    thalos::Cpu* sys = h.boot(sim::kProcSysM3, [] {
        Kbx_AtExit([](int st) { g_h->log("hook 1 status " + std::to_string(st)); });
        Kbx_AtExit([](int st) { g_h->log("hook 2 status " + std::to_string(st)); });
        spawn(1, [] {
            Thalos_TaskSleep(20);
            g_h->log("sys still running");
            Kbx_Exit(7);
        });
    });
    ASSERT_TRUE(h.board.wait_halted(sim::kProcAppM3));
    ASSERT_TRUE(h.board.wait_halted(sim::kProcSysM3));
    sim::ProcStatus a = h.board.status(sim::kProcAppM3);
    EXPECT_EQ(a.reason, "A_badSum: the sum is wrong");
    EXPECT_EQ(a.status, KBX_HALT_ASSERT);
    EXPECT_NE(h.board.console(sim::kProcAppM3).find("A_badSum: the sum is wrong"), std::string::npos);
    sim::ProcStatus s = h.board.status(sim::kProcSysM3);
    EXPECT_EQ(s.status, 7);
    EXPECT_EQ(s.reason, "exit");
    EXPECT_TRUE(thalos::halted(app));
    EXPECT_EQ(thalos::exit_status(sys), 7);
    EXPECT_EQ(h.logged(), (Log{"asserting", "sys still running", "hook 2 status 7", "hook 1 status 7"}));
}

// An exception injected with a synthetic frame runs the exception hook,
// which sees the frame, then halts the processor.
TEST(Halting, InjectedExceptionRunsHook) {
    Harness h;
    g_h = &h;
    thalos::Cpu* app = h.boot(sim::kProcAppM3, [] {
        Thalos_HwiSetExceptionHook([](void* ctx) {
            auto* f = static_cast<Thalos_ExcFrame*>(ctx);
            g_h->log("hook pc " + std::to_string(f->pc) + " type " + std::to_string(Thalos_GetThreadType()));
        });
    });
    h.board.run_until([] { return false; });
    Thalos_ExcFrame f{1, 2, 3, 4, 12, 0x14, 0x1234, 0x21000000};
    thalos::inject_exception(app, f, 0xFFFFFFFD);
    ASSERT_TRUE(h.board.wait_halted(sim::kProcAppM3));
    EXPECT_EQ(h.board.status(sim::kProcAppM3).reason, "exception");
    EXPECT_EQ(h.logged(), (Log{"hook pc 4660 type 0"}));
}

namespace {

// Shared words of the handshake (plain memory, as shared memory would be).
struct Handshake {
    volatile int turn = 0;   // even: AppM3's move, odd: SysM3's
    int steps = 0;
};
Handshake* g_hs;

// One step: the word is written and written back, as shared memory is.
void advance() {
    g_hs->turn = g_hs->turn + 1;
    Thalos_CacheWriteBack(const_cast<int*>(&g_hs->turn), sizeof(int), Thalos_CacheType_ALL, true);
}

void poll_until_turn(int parity) {
    while (g_hs->turn < g_hs->steps && (g_hs->turn & 1) != parity) Thalos_TaskYield();
}

// Runs the handshake; returns the board time at which the host's wait
// ended and whether it ended before its deadline.
std::pair<uint64_t, bool> handshake(bool with_peer, uint64_t* polls) {
    Harness h;
    Handshake hs;
    hs.steps = 200;
    g_hs = &hs;
    static sim::BoardEvent* done;
    sim::BoardEvent ev(h.board.clock());
    done = &ev;
    h.boot(sim::kProcAppM3, [] {
        spawn(1, [] {
            while (g_hs->turn < g_hs->steps) {
                poll_until_turn(0);
                if (g_hs->turn < g_hs->steps) advance();
            }
            done->set();
        });
    });
    if (with_peer)
        h.boot(sim::kProcSysM3, [] {
            spawn(1, [] {
                while (g_hs->turn < g_hs->steps) {
                    poll_until_turn(1);
                    if (g_hs->turn < g_hs->steps) advance();
                }
            });
        });
    bool in_time = ev.wait(5000 * sim::kNsPerMs);
    *polls = h.board.clock().stats().polls;
    return {h.board.clock().now_ns(), in_time};
}

} // namespace

// Two processors poll each other through memory for a many-step handshake
// while a host thread waits with a 5 s deadline: it completes in board
// microseconds, at the same board time on every run. Without the peer, the
// poller reaches the deadline at 5 s in a bounded number of polls.
TEST(Polling, HandshakeBetweenPollersAndADeadline) {
    uint64_t polls = 0;
    auto [t1, ok1] = handshake(true, &polls);
    auto [t2, ok2] = handshake(true, &polls);
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(t1, t2);
    EXPECT_LT(t1, 10 * sim::kNsPerMs);
    auto [t3, ok3] = handshake(false, &polls);
    EXPECT_FALSE(ok3);
    EXPECT_EQ(t3, 5000 * sim::kNsPerMs);
    EXPECT_LE(polls, 6000u);
}

namespace {
Thalos_Semaphore g_callSem;
int g_callSteps;
void call_body(void*) {
    ++g_callSteps;
    Thalos_SemaphorePend(&g_callSem, THALOS_WAIT_FOREVER);   // a task of AppM3 posts it
    ++g_callSteps;
    if (g_callSteps == 2 && std::string(Thalos_TaskGetName(nullptr)) == "hostCall") ++g_callSteps;
}
void halting_body(void*) {
    ++g_callSteps;
    Thalos_TaskSleep(5);     // the processor halts meanwhile
    ++g_callSteps;
}
} // namespace

// A host thread runs a call as a task of a processor: it blocks and is
// woken like any task, then is a host thread again. A processor that halts
// during the call unwinds it to the call, which reports the halt.
TEST(Foreign, HostThreadRunsACallAsATask) {
    Harness h;
    g_callSteps = 0;
    thalos::Cpu* app = h.boot(sim::kProcAppM3, [] {
        Thalos_SemaphoreConstruct(&g_callSem, 0, Thalos_SemMode_COUNTING);
        spawn(1, [] {
            Thalos_TaskSleep(2);
            Thalos_SemaphorePost(&g_callSem);
        });
    });
    EXPECT_EQ(thalos::run_as_task(app, 7, "hostCall", call_body, nullptr), 0);
    EXPECT_EQ(g_callSteps, 3);
    EXPECT_EQ(Thalos_CpuSelf(), nullptr);
    EXPECT_EQ(h.board.clock().now_ns(), 2 * THALOS_TICK_US * 1000ull);

    g_callSteps = 0;
    sim::BoardThread killer(h.board.clock(), "killer", [&] {
        sim::BoardEvent pause(h.board.clock());
        pause.wait(20 * sim::kNsPerMs);
        thalos::inject_exception(app, Thalos_ExcFrame{}, 0xFFFFFFFD);
    });
    EXPECT_EQ(thalos::run_as_task(app, 7, "hostCall", halting_body, nullptr), -1);
    EXPECT_EQ(g_callSteps, 1);
    EXPECT_TRUE(thalos::halted(app));
    killer.join();
    EXPECT_EQ(thalos::run_as_task(app, 7, "hostCall", call_body, nullptr), -1);
}

// A host thread hands a software interrupt to a processor whose tasks all
// wait, then waits for the task the interrupt wakes: the interrupt is
// served on the host thread itself, so each round trip wakes two threads
// (the task, then the host thread again), whether the idle context waits
// in the idle loop or for an interrupt inside an idle function. The idle
// function still runs once after every input, and an interrupt whose
// handler halts the processor halts it alone.
namespace {
struct IdleServe {
    Thalos_Semaphore sem;
    Thalos_Swi swi;
    std::atomic<Thalos_CpuHandle> cpu{nullptr};
    std::atomic<int> woken{0}, idlePasses{0}, notSelf{0};
    std::atomic<bool> halt{false};
    sim::BoardEvent* back = nullptr;
};
IdleServe* g_is;
}  // namespace

TEST(Foreign, InputForAnIdleProcessorIsServedOnTheThreadThatHandsItOver) {
    for (bool idleFn : {false, true}) {
        SCOPED_TRACE(idleFn ? "idle function waits for an interrupt" : "no idle function");
        Harness h;
        IdleServe is;
        g_is = &is;
        sim::BoardEvent back(h.board.clock());
        is.back = &back;
        static bool s_idleFn;
        s_idleFn = idleFn;
        h.boot(sim::kProcAppM3, [] {
            Thalos_SemaphoreConstruct(&g_is->sem, 0, Thalos_SemMode_COUNTING);
            Thalos_SwiConstruct(&g_is->swi, [](uintptr_t, uintptr_t) {
                KBX_ASSERT(!g_is->halt.load(), "A_stop", "halted in a handler");
                Thalos_SemaphorePost(&g_is->sem);
            }, 3, 0, 0);
            if (s_idleFn)
                Thalos_IdleAdd([] {
                    ++g_is->idlePasses;
                    Thalos_WaitForInterrupt();
                }, false);
            g_is->cpu = Thalos_CpuSelf();
            spawn(2, [] {
                Thalos_TaskHandle self = Thalos_TaskSelf();
                for (;;) {
                    Thalos_SemaphorePend(&g_is->sem, THALOS_WAIT_FOREVER);
                    // Woken without a switch, it is the running task again.
                    if (Thalos_TaskSelf() != self || Thalos_TaskGetMode(self) != Thalos_TaskMode_RUNNING)
                        ++g_is->notSelf;
                    ++g_is->woken;
                    g_is->back->set();
                }
            });
        });
        h.board.run_until([&] { return is.cpu.load() != nullptr; });
        // The first trip settles the processor in its wait.
        ASSERT_TRUE(Thalos_SwiPostForeign(is.cpu.load(), &is.swi));
        ASSERT_TRUE(back.wait(sim::kNsPerMs * 100));
        constexpr int kTrips = 50;
        const sim::Scheduler::Stats s0 = h.board.clock().stats();
        const int passes0 = is.idlePasses.load();
        for (int i = 0; i < kTrips; ++i) {
            ASSERT_TRUE(Thalos_SwiPostForeign(is.cpu.load(), &is.swi));
            ASSERT_TRUE(back.wait(sim::kNsPerMs * 100)) << "trip " << i;
        }
        const sim::Scheduler::Stats s1 = h.board.clock().stats();
        EXPECT_EQ(is.woken.load(), kTrips + 1);
        EXPECT_EQ(is.notSelf.load(), 0);
        EXPECT_EQ(s1.handoffs - s0.handoffs, 2u * kTrips);
        EXPECT_EQ(s1.served_here - s0.served_here, uint64_t(kTrips));
        EXPECT_EQ(is.idlePasses.load() - passes0, idleFn ? kTrips : 0);
        EXPECT_EQ(h.board.clock().now_ns(), 0u);   // no trip waited in board time

        // A handler that halts its processor while served elsewhere: the
        // processor halts, this thread goes on.
        is.halt = true;
        ASSERT_TRUE(Thalos_SwiPostForeign(is.cpu.load(), &is.swi));
        ASSERT_TRUE(h.board.wait_halted(sim::kProcAppM3));
        EXPECT_EQ(h.board.status(sim::kProcAppM3).reason, "A_stop: halted in a handler");
        EXPECT_FALSE(back.wait(sim::kNsPerMs));
        EXPECT_EQ(is.woken.load(), kTrips + 1);
    }
}
