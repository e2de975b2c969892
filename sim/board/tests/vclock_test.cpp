// The board clock: jumps only when every participant is idle, fires timers
// in deadline order, and host-side waits time out in board time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board/board.h"
#include "board/vclock.h"

namespace {

struct Fired {
    std::mutex m;
    std::vector<std::pair<int, uint64_t>> v;
    sim::VClock* clock;
};
struct Arg {
    Fired* f;
    int id;
};
void record(void* p) {
    auto* a = static_cast<Arg*>(p);
    std::lock_guard lk(a->f->m);
    a->f->v.emplace_back(a->id, a->f->clock->now_ns());
}

} // namespace

TEST(VClock, JumpsOnlyWhenAllIdleAndFiresInOrder) {
    sim::VClock c;
    Fired f;
    f.clock = &c;
    Arg a{&f, 1}, b{&f, 2}, x{&f, 3};
    c.active();  // one participant busy: no jump
    c.timer_add(300, record, &b);
    c.timer_add(100, record, &a);
    uint64_t cancelled = c.timer_add(200, record, &x);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.now_ns(), 0u);
    EXPECT_TRUE(c.timer_cancel(cancelled));
    c.idle();
    c.wait_quiescent_or([] { return false; });
    EXPECT_EQ(f.v, (std::vector<std::pair<int, uint64_t>>{{1, 100}, {2, 300}}));
    EXPECT_EQ(c.now_ns(), 300u);
}

TEST(VClock, EventWaitTimesOutInBoardTimeAndWakesOnSet) {
    sim::VClock c;
    sim::ActiveScope me(c);
    sim::BoardEvent ev(c);
    EXPECT_FALSE(ev.wait(5000 * sim::kNsPerMs));
    EXPECT_EQ(c.now_ns(), 5000 * sim::kNsPerMs);
    std::thread t([&] {
        sim::ActiveScope s(c);
        ev.set();
    });
    EXPECT_TRUE(ev.wait(sim::kForever));
    t.join();
    // An auto-reset event set with no waiter stays set for the next wait.
    ev.set();
    EXPECT_TRUE(ev.wait(0));
    EXPECT_FALSE(ev.wait(0));
}

// A participant sets what another one polls for and stops at once: the
// poller sees it before the clock may jump to the next deadline, whether it
// was inside a poll or between two when the other stopped.
TEST(VClock, PollerLooksBeforeTimeMovesWhenAnotherStops) {
    for (int round = 0; round < 20; ++round) {
        sim::VClock c;
        std::atomic<bool> flag{false}, started{false};
        std::atomic<uint64_t> seen_at{~0ull};
        std::thread poller;
        {
            sim::ActiveScope worker(c);
            c.timer_add(5000 * sim::kNsPerMs, [](void*) {}, nullptr);
            poller = std::thread([&] {
                sim::ActiveScope s(c);
                started = true;
                while (!flag.load()) c.poll();
                seen_at = c.now_ns();
            });
            while (!started.load()) std::this_thread::yield();
            // Give the poller real time to be polling when the flag is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            flag = true;
        }
        poller.join();
        EXPECT_EQ(seen_at.load(), 0u) << "round " << round;
    }
}
