// Scheduling semantics of the kernel on one or two simulated processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <thread>

#include "harness.h"
#include "hw_access.h"

using testing_board::Harness;
using testing_board::spawn;
using Log = std::vector<std::string>;

namespace {

constexpr int kLine = 40;

struct Ctx {
    Harness* h;
    Thalos_Semaphore sem;
    Thalos_Swi swi;
    sim::BoardEvent* done;
};
Ctx* g;  // one scenario at a time

// Waits, in board time, for the scenario's end; fails after 60 s of board
// time, naming who waits on what.
void run_until_done(Harness& h, sim::BoardEvent& done) {
    EXPECT_TRUE(done.wait(60000 * sim::kNsPerMs)) << h.board.clock().describe();
}

// Raises `line` on AppM3 at an absolute board time, as a device would.
struct Raise {
    sim::Board* board;
    int line;
};
void raise_line(void* p) {
    auto* r = static_cast<Raise*>(p);
    r->board->irq(sim::kProcAppM3).post(r->line);
}

} // namespace

// A task made ready by a kernel call runs at once when it has the higher
// priority; an interrupt raised while a task computes between kernel calls
// waits for that task's next kernel call.
TEST(Scheduler, PreemptsAtKernelCallsOnly) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_SemaphoreConstruct(&g->sem, 0, Thalos_SemMode_COUNTING);
        Thalos_HwiCreate(kLine, [](uintptr_t) { g->h->log("isr"); Thalos_SemaphorePost(&g->sem); }, 0);
        spawn(5, [] {
            Thalos_SemaphorePend(&g->sem, THALOS_WAIT_FOREVER);
            g->h->log("high ran");
            Thalos_SemaphorePend(&g->sem, THALOS_WAIT_FOREVER);
            g->h->log("high ran again");
        });
        spawn(1, [&] {
            g->h->log("low posts");
            Thalos_SemaphorePost(&g->sem);  // the higher task runs inside this call
            g->h->log("low computes");
            // A device raises the line while the task computes between two
            // kernel calls.
            g->h->board.irq(sim::kProcAppM3).assert_line(kLine);
            g->h->board.irq(sim::kProcAppM3).deassert_line(kLine);
            g->h->log("low computed");
            Thalos_TaskYield();  // a kernel call: the interrupt is taken here
            g->h->log("low after");
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"low posts", "high ran", "low computes", "low computed", "isr", "high ran again",
                               "low after"}));
}

// A ready task given priority -1 is inactive: it leaves the ready lists,
// never runs, and the tasks below it still run when the processor would
// otherwise idle.
TEST(Scheduler, AReadyTaskGivenPriorityMinusOneNeverRuns) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    static Thalos_TaskHandle parked;
    h.boot(sim::kProcAppM3, [&] {
        parked = spawn(3, [] { g->h->log("parked ran"); }, "parked");
        spawn(1, [] {
            g->h->log("low ran");
            g->done->set();
        });
        spawn(5, [] {
            g->h->log("high sets -1");
            Thalos_TaskSetPri(parked, -1);
            g->h->log(Thalos_TaskGetMode(parked) == Thalos_TaskMode_INACTIVE ? "parked inactive" : "parked active");
            Thalos_TaskSleep(2);
            g->h->log("high woke");
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"high sets -1", "parked inactive", "low ran"}));
    EXPECT_EQ(Thalos_TaskGetMode(parked), Thalos_TaskMode_INACTIVE);
}

// The system gate holds interrupts back until it is left.
TEST(Scheduler, SystemGateHoldsInterrupts) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_HwiCreate(kLine, [](uintptr_t) { g->h->log("isr"); }, 0);
        spawn(1, [&] {
            intptr_t key = Thalos_GateEnterSystem();
            g->h->board.irq(sim::kProcAppM3).post(kLine);  // a device raises the line
            hw_write32(0x48000000, 1);  // kernel calls inside the gate take no interrupt
            Thalos_TaskYield();
            g->h->log("in gate");
            Thalos_GateLeaveSystem(key);
            g->h->log("after gate");
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"in gate", "isr", "after gate"}));
}

// A software interrupt posted by an interrupt handler runs when the handler
// returns, before any task, also before a higher task the handler readied.
TEST(Scheduler, SwiFromInterruptRunsBeforeTasks) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_SemaphoreConstruct(&g->sem, 0, Thalos_SemMode_COUNTING);
        Thalos_SwiConstruct(&g->swi, [](uintptr_t, uintptr_t) {
            g->h->log("swi pri " + std::to_string(Thalos_SwiGetCurrentPri()));
        }, 3, 0, 0);
        Thalos_HwiCreate(kLine, [](uintptr_t) {
            Thalos_SemaphorePost(&g->sem);
            Thalos_SwiPost(&g->swi);
            g->h->log("isr");
        }, 0);
        spawn(10, [] {
            Thalos_SemaphorePend(&g->sem, THALOS_WAIT_FOREVER);
            g->h->log("task");
            g->done->set();
        });
        spawn(1, [&] { Thalos_SemaphorePend(&g->sem, THALOS_WAIT_FOREVER); });
    });
    // A device raises the line at 1 ms, when both tasks wait.
    Raise r{&h.board, kLine};
    h.board.clock().timer_add(sim::kNsPerMs, raise_line, &r);
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"isr", "swi pri 3", "task"}));
}

// A processor whose tasks all wait serves an interrupt on the thread of the
// task that blocked last. The handler readies that task and a higher one, then
// only that task, then a timeout makes it ready: each time the tasks run in
// priority order, with the handler's software interrupt first.
TEST(Scheduler, InterruptOnAnIdleProcessorResumesTasksInPriorityOrder) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    static Thalos_Semaphore high_sem;
    static int round;
    round = 0;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_SemaphoreConstruct(&g->sem, 0, Thalos_SemMode_COUNTING);
        Thalos_SemaphoreConstruct(&high_sem, 0, Thalos_SemMode_COUNTING);
        Thalos_SwiConstruct(&g->swi, [](uintptr_t, uintptr_t) { g->h->log("swi"); }, 3, 0, 0);
        Thalos_HwiCreate(kLine, [](uintptr_t) {
            g->h->log("isr");
            Thalos_SemaphorePost(&g->sem);  // the task that blocked last
            if (round == 0) Thalos_SemaphorePost(&high_sem);
            Thalos_SwiPost(&g->swi);
        }, 0);
        spawn(5, [] {
            Thalos_SemaphorePend(&high_sem, THALOS_WAIT_FOREVER);
            g->h->log("high");
        });
        spawn(1, [] {
            Thalos_TaskHandle self = Thalos_TaskSelf();
            for (round = 0; round < 2; ++round) {
                Thalos_SemaphorePend(&g->sem, THALOS_WAIT_FOREVER);
                // Resumed with or without a switch, it is the running task.
                const bool running = Thalos_TaskSelf() == self && Thalos_TaskGetMode(self) == Thalos_TaskMode_RUNNING;
                g->h->log(running ? "low" : "low, not the running task");
            }
            bool got = Thalos_SemaphorePend(&g->sem, 3);
            g->h->log(got ? "low posted" : "low timed out at " + std::to_string(Thalos_ClockGetTicks()));
            g->done->set();
        });
    });
    Raise r{&h.board, kLine};
    h.board.clock().timer_add(sim::kNsPerMs, raise_line, &r);
    h.board.clock().timer_add(2 * sim::kNsPerMs, raise_line, &r);
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"isr", "swi", "high", "low", "isr", "swi", "low", "low timed out at 3"}));
}

// A task that holds the software-interrupt gate and blocks keeps every other
// task out until it runs again and leaves the gate.
TEST(Scheduler, SwiGateHolderBlockedKeepsTasksOut) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_SemaphoreConstruct(&g->sem, 0, Thalos_SemMode_COUNTING);
        spawn(1, [] { g->h->log("lower ran"); g->done->set(); });
        spawn(2, [] {
            unsigned key = Thalos_SwiDisable();
            bool got = Thalos_SemaphorePend(&g->sem, 5);
            g->h->log(got ? "holder posted" : "holder timed out at " + std::to_string(Thalos_ClockGetTicks()));
            Thalos_SwiRestore(key);
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"holder timed out at 5", "lower ran"}));
}

// A higher task waiting for a priority-inheriting mutex lifts its holder
// above a middle task; nested entries by the holder return key 1.
TEST(Scheduler, MutexInheritsPriorityAndNests) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    static Thalos_Gate gate;
    h.boot(sim::kProcAppM3, [&] {
        Thalos_GateConstruct(&gate, Thalos_Gate_MUTEXPRI, 0);
        spawn(1, [] {
            intptr_t k0 = Thalos_GateEnter(&gate);
            intptr_t k1 = Thalos_GateEnter(&gate);
            g->h->log("keys " + std::to_string(k0) + " " + std::to_string(k1));
            spawn(5, [] {
                intptr_t k = Thalos_GateEnter(&gate);
                g->h->log("high in");
                Thalos_GateLeave(&gate, k);
            });
            g->h->log("low at " + std::to_string(Thalos_TaskGetPri(nullptr)));
            spawn(3, [] { g->h->log("middle"); });
            Thalos_GateLeave(&gate, k1);  // inner leave: still held
            g->h->log("low leaves");
            Thalos_GateLeave(&gate, k0);
            g->h->log("low at " + std::to_string(Thalos_TaskGetPri(nullptr)));
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"keys 0 1", "low at 5", "low leaves", "high in", "middle", "low at 1"}));
}

// Sleeps and time-outs run on board time: a 100-tick sleep and a 5-second
// time-out end at exactly those ticks, in that order, while a second
// processor keeps polling.
TEST(Time, SleepAndTimeoutOnBoardTime) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    static std::atomic<bool> stop{false};
    static std::atomic<int> polls{0};
    stop = false;
    h.boot(sim::kProcSysM3, [] {
        spawn(1, [] {
            while (!stop.load()) {
                ++polls;
                Thalos_TaskYield();
            }
        });
    });
    h.boot(sim::kProcAppM3, [] {
        Thalos_SemaphoreConstruct(&g->sem, 0, Thalos_SemMode_COUNTING);
        spawn(2, [] {
            Thalos_TaskSleep(100);
            g->h->log("slept to " + std::to_string(Thalos_ClockGetTicks()));
        });
        spawn(1, [] {
            bool got = Thalos_SemaphorePend(&g->sem, 500);
            g->h->log(std::string(got ? "posted" : "timed out") + " at " + std::to_string(Thalos_ClockGetTicks()));
            stop = true;
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"slept to 100", "timed out at 500"}));
    EXPECT_GE(h.board.clock().now_ns(), 5000 * sim::kNsPerMs);
    EXPECT_GT(h.board.clock().stats().time_moves, 0u);
    EXPECT_GT(polls.load(), 0);
}

// A task that polls with interrupts held off while an interrupt waits
// still lets board time move, and it sees a device event at the board time
// the event fires, however long it has polled; the interrupt runs when the
// mask is lifted.
TEST(Time, PollsWithInterruptsOffMoveTimeAndSeeEventsAtTheirTime) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [] {
        Thalos_HwiCreate(kLine, [](uintptr_t) { g->h->log("isr"); }, 0);
        spawn(1, [] {
            sim::Scheduler& s = g->h->board.clock();
            const unsigned key = Thalos_HwiDisable();
            g->h->board.irq(sim::kProcAppM3).post(kLine);   // held off by the mask
            const uint64_t t0 = s.now_ns();
            for (int spins = 0; s.now_ns() - t0 < 5 * sim::kNsPerMs && spins < 100000; ++spins) Thalos_TaskYield();
            g->h->log(s.now_ns() - t0 >= 5 * sim::kNsPerMs ? "time moved" : "time stood");
            static bool flag;
            flag = false;
            const uint64_t at = s.now_ns() + 700 * sim::kNsPerUs;
            s.timer_add(at, [](void* f) { *static_cast<bool*>(f) = true; }, &flag);
            for (int spins = 0; !flag && spins < 100000; ++spins) Thalos_TaskYield();
            g->h->log(!flag               ? "not seen"
                      : s.now_ns() == at ? "seen at its time"
                                         : "seen " + std::to_string(s.now_ns() - at) + " ns late");
            Thalos_HwiRestore(key);
            g->h->log("restored");
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"time moved", "seen at its time", "isr", "restored"}));
}

// Events wait for AND/OR masks and consume what they return; mailboxes
// copy whole messages and time out when full or empty.
TEST(Objects, EventsAndMailboxes) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    static Thalos_Event ev;
    static Thalos_Mailbox* mb;
    h.boot(sim::kProcAppM3, [] {
        Thalos_EventConstruct(&ev);
        mb = Thalos_MailboxCreate(8, 2, "mb");
        spawn(3, [] {
            uint32_t r = Thalos_EventPend(&ev, 0x3, 0, THALOS_WAIT_FOREVER);
            g->h->log("and " + std::to_string(r) + " left " + std::to_string(Thalos_EventGetPosted(&ev)));
            r = Thalos_EventPend(&ev, 0, 0x30, 2);
            g->h->log("or " + std::to_string(r));
            char buf[8];
            Thalos_MailboxPend(mb, buf, THALOS_WAIT_FOREVER);
            g->h->log(std::string("got ") + buf);
        });
        spawn(1, [] {
            Thalos_EventPost(&ev, 0x1);
            g->h->log("posted 1");
            Thalos_EventPost(&ev, 0x6);  // completes the AND mask
            Thalos_EventPost(&ev, 0x10);
            char a[8] = "first", b[8] = "second", c[8] = "third";
            Thalos_MailboxPost(mb, a, THALOS_NO_WAIT);  // the waiting task takes it
            Thalos_MailboxPost(mb, b, THALOS_NO_WAIT);
            Thalos_MailboxPost(mb, c, THALOS_NO_WAIT);
            bool full = !Thalos_MailboxPost(mb, a, 3);
            g->h->log("full " + std::to_string(full) + " pending " + std::to_string(Thalos_MailboxGetNumPendingMsgs(mb)));
            g->done->set();
        });
    });
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"posted 1", "and 3 left 4", "or 16", "got first", "full 1 pending 2"}));
}

// Heaps: allocation with alignment, statistics with the largest free block,
// and merging of freed neighbours.
TEST(Objects, HeapOverBuffer) {
    alignas(8) static uint8_t buf[4096];
    Thalos_IHeap* hp = Thalos_HeapMemCreate(buf, sizeof buf);
    Thalos_HeapStats st;
    hp->getStats(hp, &st);
    EXPECT_EQ(st.totalSize, 4096u);
    EXPECT_EQ(st.largestFreeSize, 4096u);
    void* a = hp->alloc(hp, 100, 0);
    void* b = hp->alloc(hp, 64, 256);
    void* c = hp->alloc(hp, 200, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
    EXPECT_EQ(hp->alloc(hp, 5000, 0), nullptr);
    hp->free(hp, b, 64);
    hp->free(hp, a, 100);
    hp->free(hp, c, 200);
    hp->getStats(hp, &st);
    EXPECT_EQ(st.totalFreeSize, 4096u);
    EXPECT_EQ(st.largestFreeSize, 4096u);
    Thalos_HeapMemDelete(&hp);
}

// The default heap placed over memory that holds other bytes (a reused
// buffer) reads as if the whole buffer had been cleared first: past the
// block header a first fit can leave at a block's start, every block is
// zero; a block freed and handed out again keeps what was written into it;
// and the memory past the last block handed out is never touched.
TEST(Objects, PlacedDefaultHeapReadsAsClearedAndTouchesOnlyWhatItHandsOut) {
    constexpr size_t kSize = 8u << 20;
    alignas(64) static uint8_t buf[kSize];
    std::memset(buf, 0xA5, kSize);
    ASSERT_TRUE(Thalos_HeapDefaultPlace(buf, kSize));
    Harness h;
    sim::BoardEvent done(h.board.clock());
    struct Block {
        size_t size, align;
        uint8_t* p;
    };
    std::vector<Block> blocks = {{100, 0, nullptr}, {64, 256, nullptr}, {4000, 8, nullptr},
                                 {12, 0, nullptr},  {70000, 4096, nullptr}, {24, 16, nullptr}};
    uint8_t* again = nullptr;
    h.boot(sim::kProcAppM3, [&] {
        for (Block& b : blocks) b.p = static_cast<uint8_t*>(Thalos_MemAlloc(nullptr, b.size, b.align));
        Block& third = blocks[2];
        if (third.p) {
            std::memset(third.p, 0x5A, third.size);
            Thalos_MemFree(nullptr, third.p, third.size);
            again = static_cast<uint8_t*>(Thalos_MemAlloc(nullptr, third.size, third.align));
        }
        done.set();
    });
    run_until_done(h, done);
    uintptr_t last = 0;
    for (const Block& b : blocks) {
        ASSERT_NE(b.p, nullptr) << b.size;
        ASSERT_GE(b.p, buf);
        ASSERT_LE(b.p + b.size, buf + kSize);
        last = std::max(last, reinterpret_cast<uintptr_t>(b.p + b.size));
        if (&b == &blocks[2]) continue;
        for (size_t i = 8; i < b.size; ++i) ASSERT_EQ(b.p[i], 0) << "block of " << b.size << " at byte " << i;
    }
    ASSERT_EQ(again, blocks[2].p);
    for (size_t i = 8; i < blocks[2].size; ++i) ASSERT_EQ(again[i], 0x5A) << i;
    // The tail's block header follows the last block; nothing after it.
    const size_t untouched = last + 8 - reinterpret_cast<uintptr_t>(buf);
    size_t changed = 0;
    for (size_t i = untouched; i < kSize; ++i) changed += buf[i] != 0xA5;
    EXPECT_EQ(changed, 0u);
}

// Queue elements carry two link words before their data.
TEST(Objects, QueueLinksInElements) {
    struct Item {
        Thalos_QueueElem link;
        int v;
    } a{{}, 1}, b{{}, 2};
    static_assert(offsetof(Item, v) == 2 * sizeof(void*));
    Thalos_Queue q;
    Thalos_QueueConstruct(&q);
    EXPECT_TRUE(Thalos_QueueEmpty(&q));
    Thalos_QueueEnqueue(&q, &a.link);
    Thalos_QueueEnqueue(&q, &b.link);
    EXPECT_EQ(reinterpret_cast<Item*>(Thalos_QueueDequeue(&q))->v, 1);
    EXPECT_EQ(reinterpret_cast<Item*>(Thalos_QueueDequeue(&q))->v, 2);
    EXPECT_EQ(Thalos_QueueDequeue(&q), nullptr);
}

// The layouts the target's ABI promises, on which shared records rely.
TEST(Abi, ThirtyTwoBitEabi) {
    struct Probe {
        uint32_t w[13];
        uint64_t stamp;
    };
    static_assert(sizeof(void*) == 4);
    static_assert(sizeof(long) == 4);
    static_assert(offsetof(Probe, stamp) == 56);
    static_assert(sizeof(Probe) == 64);
    SUCCEED();
}

namespace {

// The idle function of the idle tests: it waits for an interrupt unless the
// test has armed it (plain memory, as another processor would write it);
// armed, it keeps the core awake until the test releases it.
struct IdleScene {
    Harness* h;
    sim::BoardEvent* done;
    std::atomic<int> runs{0};
    std::atomic<bool> armed{false}, released{false};
    std::atomic<bool> write_each_pass{false};   // armed passes also write back a line
};
IdleScene* g_idle;

void idle_fn() {
    ++g_idle->runs;
    if (!g_idle->armed.load()) {
        Thalos_WaitForInterrupt();
        return;
    }
    if (g_idle->write_each_pass.load()) {
        static uint32_t line;
        ++line;
        Thalos_CacheWriteBack(&line, sizeof line, Thalos_CacheType_ALL, true);
    }
    if (g_idle->released.load()) {
        g_idle->h->log("released seen");
        g_idle->armed = false;
        g_idle->done->set();
    }
}

} // namespace

// An idle function that waits for interrupts owns the idle core's sleep:
// after the interrupt that ends its wait the loop runs it again at once
// (not only after one more input), and a pass in which it chose not to wait
// is run again and again, so that it sees memory written by someone else.
TEST(Idle, IdleFunctionThatWaitsOwnsTheSleep) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    IdleScene scene;
    scene.h = &h;
    scene.done = &done;
    g_idle = &scene;
    h.boot(sim::kProcAppM3, [] {
        Thalos_HwiCreate(kLine, [](uintptr_t) { g_idle->h->log("isr"); }, 0);
        Thalos_IdleAdd(idle_fn, true);
    });
    h.board.run_until([] { return false; });
    const int asleep = scene.runs.load();
    EXPECT_GE(asleep, 1);

    // Armed while asleep: nothing happens until an interrupt; then the
    // function runs again right after the handler and stays awake.
    scene.armed = true;
    h.board.run_until([] { return false; });
    EXPECT_EQ(scene.runs.load(), asleep);
    h.board.irq(sim::kProcAppM3).post(kLine);
    h.board.run_until([&] { return scene.runs.load() >= asleep + 3; });
    ASSERT_GE(scene.runs.load(), asleep + 3);
    scene.released = true;
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"isr", "released seen"}));

    // Back asleep: one interrupt, one more pass, then the wait again.
    h.board.run_until([] { return false; });
    const int before = scene.runs.load();
    h.board.irq(sim::kProcAppM3).post(kLine);
    h.board.run_until([] { return false; });
    EXPECT_EQ(scene.runs.load(), before + 1);
}

// An idle loop that spins while its idle function writes on every pass (a
// wake-up mask set again, a line written back) backs off like any other
// poll: 20 ms of board time cost a few dozen polls, not one per microsecond.
// An interrupt still makes the next poll a short one.
TEST(Idle, SpinningIdleLoopThatWritesBacksOff) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    IdleScene scene;
    scene.h = &h;
    scene.done = &done;
    g_idle = &scene;
    h.boot(sim::kProcAppM3, [] {
        Thalos_HwiCreate(kLine, [](uintptr_t) { g_idle->h->log("isr"); }, 0);
        Thalos_IdleAdd(idle_fn, true);
    });
    h.board.run_until([] { return false; });
    scene.write_each_pass = true;
    scene.armed = true;
    h.board.irq(sim::kProcAppM3).post(kLine);
    auto span = [&](uint64_t ms) {
        const uint64_t polls = h.board.clock().stats().polls;
        h.board.run_until([] { return false; }, h.board.clock().now_ns() + ms * sim::kNsPerMs);
        return h.board.clock().stats().polls - polls;
    };
    const uint64_t first = span(20);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 40u);
    // Once backed off, a millisecond costs about one poll; after an
    // interrupt the quantum starts small again, so it costs more.
    const uint64_t steady = span(1);
    h.board.irq(sim::kProcAppM3).post(kLine);
    const uint64_t after_irq = span(1);
    EXPECT_LE(steady, 2u);
    EXPECT_GT(after_irq, steady + 3);
    scene.released = true;
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"isr", "isr", "released seen"}));
}

// A suspended core sleeps through its own timers: only an interrupt wakes
// it, and the timer that expired meanwhile is served after the wake-up.
TEST(Power, SuspendReturnsOnAnInterruptOnly) {
    Harness h;
    sim::BoardEvent done(h.board.clock());
    Ctx ctx{&h, {}, {}, &done};
    g = &ctx;
    h.boot(sim::kProcAppM3, [] {
        Thalos_HwiCreate(kLine, [](uintptr_t) { g->h->log("isr"); }, 0);
        spawn(6, [] {
            Thalos_TaskSleep(3);
            g->h->log("timer");
            g->done->set();
        });
        spawn(5, [] {
            Thalos_PowerSuspend(nullptr);
            g->h->log("resumed");
            Thalos_TaskYield();
        });
    });
    h.board.run_until([] { return false; });
    EXPECT_GE(h.board.clock().now_ns(), 3 * THALOS_TICK_US * 1000ull);   // the timer has expired
    EXPECT_TRUE(h.logged().empty());
    h.board.irq(sim::kProcAppM3).post(kLine);
    run_until_done(h, done);
    EXPECT_EQ(h.logged(), (Log{"resumed", "isr", "timer"}));
}
