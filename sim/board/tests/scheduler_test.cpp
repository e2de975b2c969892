// The board's scheduler: the rule that picks who runs, timers, board time,
// polls and run_until, with host threads and stand-in processors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/scheduler.h"

namespace {

using Log = std::vector<std::string>;

// A processor participant with a single thread that runs `fn` once, then
// ends; made ready at once.
struct FakeProc {
    sim::Scheduler& s;
    sim::Scheduler::Participant* p;
    sim::Scheduler::Thread* t;
    std::function<void()> fn;
    FakeProc(sim::Scheduler& sched, int id, std::function<void()> f)
        : s(sched), p(sched.add_processor(id, "P" + std::to_string(id))), fn(std::move(f)) {
        t = s.add_thread(p, p->name);
        p->runner = t;
        s.start_os_thread(t, 0, &FakeProc::main, this);
        s.ready(p);
    }
    static void* main(void* arg) {
        auto* self = static_cast<FakeProc*>(arg);
        self->s.begin_thread(self->t);
        self->fn();
        self->s.end_thread(self->p, nullptr, sim::Scheduler::State::Ended);
        return nullptr;
    }
};

struct Recorder {
    sim::Scheduler* s;
    Log log;
    void add(const std::string& what) { log.push_back(what + "@" + std::to_string(s->now_ns())); }
};

struct TimerArg {
    Recorder* r;
    std::string name;
};
void on_timer(void* p) {
    auto* a = static_cast<TimerArg*>(p);
    a->r->add(a->name);
}

// Makes every participant of a case ready at one board time (from the
// test's own thread, which holds the turn), then lets them run.
Log run_case(uint64_t seed, const std::vector<int>& procs, int hosts, bool timer_now) {
    sim::Scheduler s;
    s.set_seed(seed);
    Recorder r{&s, {}};
    TimerArg ta{&r, "timer"};
    {
        sim::ActiveScope me(s);
        std::vector<std::unique_ptr<sim::BoardThread>> threads;
        for (int i = 0; i < hosts; ++i)
            threads.push_back(std::make_unique<sim::BoardThread>(s, "H" + std::to_string(i),
                                                                 [&r, i] { r.add("H" + std::to_string(i)); }));
        std::vector<std::unique_ptr<FakeProc>> ps;
        for (int id : procs) ps.push_back(std::make_unique<FakeProc>(s, id, [&r, id] { r.add("P" + std::to_string(id)); }));
        if (timer_now) s.timer_add(s.now_ns(), on_timer, &ta);
        EXPECT_FALSE(s.run_until([] { return false; }));
        for (auto& t : threads) t->join();
    }
    return r.log;
}

} // namespace

TEST(Scheduler, PicksByTheRule) {
    const struct {
        uint64_t seed;
        std::vector<int> procs;
        int hosts;
        bool timer;
        Log expect;
    } cases[] = {
        // Processors by id whatever the order they became ready in, then
        // host threads in creation order.
        {0, {3, 1, 2, 0}, 2, false, {"P0@0", "P1@0", "P2@0", "P3@0", "H0@0", "H1@0"}},
        {0, {2}, 3, false, {"P2@0", "H0@0", "H1@0", "H2@0"}},
        // Device-model events first.
        {0, {1, 3}, 1, true, {"timer@0", "P1@0", "P3@0", "H0@0"}},
        {0, {}, 0, true, {"timer@0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_case(c.seed, c.procs, c.hosts, c.timer), c.expect) << "seed " << c.seed;
}

TEST(Scheduler, SeedPermutesTheOrderTheSameWayEveryRun) {
    Log fixed = run_case(0, {0, 1, 2, 3}, 4, false);
    bool some_differ = false;
    for (uint64_t seed : {1, 2, 3}) {
        Log a = run_case(seed, {0, 1, 2, 3}, 4, false);
        EXPECT_EQ(a, run_case(seed, {3, 2, 1, 0}, 4, false)) << "seed " << seed;
        // Processors still come before host threads; each runs once.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i][0], 'P') << "seed " << seed;
        Log sorted = a, sorted_fixed = fixed;
        std::sort(sorted.begin(), sorted.end());
        std::sort(sorted_fixed.begin(), sorted_fixed.end());
        EXPECT_EQ(sorted, sorted_fixed);
        some_differ = some_differ || a != fixed;
    }
    EXPECT_TRUE(some_differ);
}

TEST(Scheduler, TimersAtOneDeadlineFireInArmingOrderAndTimeMovesOnlyWhenNothingIsReady) {
    sim::Scheduler s;
    Recorder r{&s, {}};
    TimerArg a{&r, "a"}, b{&r, "b"}, c{&r, "c"}, d{&r, "d"};
    sim::ActiveScope me(s);
    s.timer_add(2000, on_timer, &c);
    s.timer_add(1000, on_timer, &b);
    s.timer_add(2000, on_timer, &d);
    s.timer_add(1000, on_timer, &a);
    uint64_t cancelled = s.timer_add(1000, on_timer, &a);
    EXPECT_TRUE(s.timer_cancel(cancelled));
    EXPECT_FALSE(s.timer_cancel(cancelled));
    // A host thread that stays ready (it polls only after its work) keeps
    // time where it is while it works.
    sim::BoardThread worker(s, "worker", [&] { r.add("worker"); });
    worker.join();
    EXPECT_EQ(s.now_ns(), 0u);
    EXPECT_FALSE(s.run_until([] { return false; }));
    EXPECT_EQ(r.log, (Log{"worker@0", "b@1000", "a@1000", "c@2000", "d@2000"}));
    EXPECT_EQ(s.stats().time_moves, 2u);
    EXPECT_EQ(s.stats().timers_fired, 4u);
}

TEST(Scheduler, PollQuantumDoublesUpToTheCapAndRestartsAfterABlock) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    std::vector<uint64_t> steps;
    uint64_t t = s.now_ns();
    for (int i = 0; i < 13; ++i) {
        s.host_poll();
        steps.push_back(s.now_ns() - t);
        t = s.now_ns();
    }
    std::vector<uint64_t> expect{1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 512000,
                                 1000000, 1000000, 1000000};
    EXPECT_EQ(steps, expect);
    // A wait (here 1 ms on an event) starts the sequence again.
    sim::BoardEvent never(s);
    EXPECT_FALSE(never.wait(sim::kNsPerMs));
    t = s.now_ns();
    s.host_poll();
    EXPECT_EQ(s.now_ns() - t, 1000u);
    EXPECT_EQ(s.stats().polls, 14u);
}

TEST(Scheduler, APollerSeesAChangeNoLaterThanItHadSpun) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    bool flag = false;
    uint64_t seen_at = 0;
    sim::BoardThread poller(s, "poller", [&] {
        while (!flag) s.host_poll();
        seen_at = s.now_ns();
    });
    sim::BoardEvent ev(s);
    EXPECT_FALSE(ev.wait(300 * sim::kNsPerUs));  // the poller spins meanwhile
    flag = true;
    poller.join();
    // The poll in progress when the flag was set ended at its quantum,
    // no later than the time it had already spun.
    EXPECT_GE(seen_at, 300 * sim::kNsPerUs);
    EXPECT_LE(seen_at, 600 * sim::kNsPerUs);
}

// A device-model event that fires while a poll waits ends that poll at the
// event's time, however long the poller's polls have grown; the end of
// another participant's poll ends no poll, and without an event a poll
// waits its quantum.
TEST(Scheduler, ADeviceEventEndsAPollAtItsTime) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    for (int i = 0; i < 12; ++i) s.host_poll();   // the quanta at their longest
    struct Event {
        sim::Scheduler* s;
        bool fired = false;
    } ev{&s};
    const uint64_t at = s.now_ns() + 700 * sim::kNsPerUs;
    s.timer_add(at, [](void* a) { static_cast<Event*>(a)->fired = true; }, &ev);
    const uint64_t polls = s.stats().polls;
    while (!ev.fired) s.host_poll();
    EXPECT_EQ(s.now_ns(), at);
    EXPECT_EQ(s.stats().polls - polls, 1u);
    // Another poller's short polls (1 + 2 + 4 + 8 + 16 us) leave this
    // poll its whole quantum.
    uint64_t t = s.now_ns();
    std::vector<uint64_t> other;
    sim::BoardThread q(s, "q", [&] {
        for (int i = 0; i < 5; ++i) {
            s.host_poll();
            other.push_back(s.now_ns() - t);
        }
    });
    s.host_poll();
    EXPECT_EQ(s.now_ns() - t, sim::kPollMaxNs);
    q.join();
    EXPECT_EQ(other, (std::vector<uint64_t>{1000, 3000, 7000, 15000, 31000}));
}

TEST(Scheduler, RunUntilReturnsOnThePredicateOrAtQuiescenceWithTheFlag) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    int ticks = 0;
    struct Tick {
        sim::Scheduler* s;
        int* n;
    } tick{&s, &ticks};
    auto step = [](void* p) { ++*static_cast<Tick*>(p)->n; };
    for (int i = 1; i <= 5; ++i) s.timer_add(uint64_t(i) * sim::kNsPerMs, step, &tick);
    // The predicate is looked at before time moves: it holds at 3 ms.
    EXPECT_TRUE(s.run_until([&] { return ticks == 3; }));
    EXPECT_EQ(s.now_ns(), 3 * sim::kNsPerMs);
    // A deadline ends the wait with false and leaves the rest armed.
    EXPECT_FALSE(s.run_until([] { return false; }, 4500 * sim::kNsPerUs));
    EXPECT_EQ(s.now_ns(), 4500 * sim::kNsPerUs);
    EXPECT_EQ(ticks, 4);
    // Quiescence: nothing armed, nothing ready.
    EXPECT_FALSE(s.run_until([] { return false; }));
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(s.now_ns(), 5 * sim::kNsPerMs);
    EXPECT_TRUE(s.run_until([] { return true; }));
}

TEST(Scheduler, EventTimesOutInBoardTimeAndWakesOnSet) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    sim::BoardEvent ev(s);
    EXPECT_FALSE(ev.wait(5000 * sim::kNsPerMs));
    EXPECT_EQ(s.now_ns(), 5000 * sim::kNsPerMs);
    sim::BoardThread setter(s, "setter", [&] {
        sim::BoardEvent pause(s);
        pause.wait(7 * sim::kNsPerMs);
        ev.set();
    });
    EXPECT_TRUE(ev.wait(sim::kForever));
    EXPECT_EQ(s.now_ns(), 5007 * sim::kNsPerMs);
    setter.join();
}

// A host thread that holds a BoardMutex across a board wait holds up
// another host thread that wants it, and nobody else.
TEST(Scheduler, BoardMutexHoldsUpOnlyWhoWantsIt) {
    sim::Scheduler s;
    sim::ActiveScope me(s);
    sim::BoardMutex mtx(s);
    Recorder r{&s, {}};
    sim::BoardThread holder(s, "holder", [&] {
        mtx.lock();
        r.add("holder locked");
        sim::BoardEvent pause(s);
        pause.wait(10 * sim::kNsPerMs);
        r.add("holder unlocks");
        mtx.unlock();
    });
    sim::BoardThread wanter(s, "wanter", [&] {
        mtx.lock();
        r.add("wanter locked");
        mtx.unlock();
    });
    sim::BoardThread other(s, "other", [&] {
        sim::BoardEvent pause(s);
        pause.wait(3 * sim::kNsPerMs);
        r.add("other ran");
    });
    holder.join();
    wanter.join();
    other.join();
    EXPECT_EQ(r.log, (Log{"holder locked@0", "other ran@3000000", "holder unlocks@10000000",
                          "wanter locked@10000000"}));
}

TEST(Scheduler, DescribeNamesEveryParticipantAndWhatItWaitsOn) {
    sim::Scheduler s;
    sim::ActiveScope me(s, "the test");
    sim::BoardEvent ev(s);
    sim::BoardThread waiter(s, "waiter", [&] { ev.wait(); });
    sim::BoardEvent pause(s);
    pause.wait(sim::kNsPerMs);
    std::string d = s.describe();
    EXPECT_NE(d.find("turn held by the test"), std::string::npos) << d;
    EXPECT_NE(d.find("host thread waiter: blocked on event"), std::string::npos) << d;
    ev.set();
    waiter.join();
}

namespace {

// A device model's side of a memory handshake: the word the poller writes,
// the answer the model writes back, and when it saw the trigger.
struct TriggerModel {
    sim::Scheduler* s;
    uint32_t trigger = 0, answer = 0;
    uint64_t seen_at = UINT64_MAX;
    int runs = 0;
    static void hook(void* arg) {
        auto* m = static_cast<TriggerModel*>(arg);
        ++m->runs;
        if (m->trigger == 1) {
            m->trigger = 0;
            m->answer = 1;
            m->seen_at = m->s->now_ns();
        }
    }
};

} // namespace

TEST(Scheduler, PollHookSeesAWordWrittenBeforeAPollAndTheAnswerComesWithinOneQuantum) {
    sim::Scheduler s;
    TriggerModel m{&s};
    uint64_t id = s.poll_hook_add(&TriggerModel::hook, &m);
    EXPECT_NE(id, 0u);
    uint64_t wrote_at = 0, answered_at = 0;
    int polls = 0;
    {
        sim::ActiveScope me(s);
        // Time moves first, so the poller's quanta are not at their start.
        sim::BoardEvent never(s);
        EXPECT_FALSE(never.wait(5 * sim::kNsPerMs));
        sim::BoardThread poller(s, "poller", [&] {
            for (int k = 0; k < 12; ++k) s.host_poll();   // spinning before the trigger: 4095 us
            wrote_at = s.now_ns();
            m.trigger = 1;
            while (m.answer == 0) {
                s.host_poll();
                ++polls;
            }
            answered_at = s.now_ns();
        });
        poller.join();
    }
    EXPECT_EQ(m.seen_at, wrote_at);           // at the first poll after the write
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(answered_at - wrote_at, sim::kPollMaxNs);   // that poll's quantum, no more
    EXPECT_GE(m.runs, 13);
    EXPECT_TRUE(s.poll_hook_remove(id));
    EXPECT_FALSE(s.poll_hook_remove(id));
}

// Hooks run in the order they were added, at polls of processors and of
// host threads alike; one removed (also by itself, while it runs) runs no
// more, one added while they run runs from the next poll on; a hook that
// makes the poller ready ends its poll at once.
TEST(Scheduler, PollHooksRunInOrderAndMayChangeTheListOrEndThePoll) {
    sim::Scheduler s;
    struct Hooks {
        sim::Scheduler* s;
        std::vector<std::string> log{};
        uint64_t a = 0, b = 0, c = 0, late = 0;
        sim::Scheduler::Participant* wake = nullptr;
        int round = 0;
        void* late_arg = nullptr;
    } h{&s};
    struct Arg {
        Hooks* h;
        char name;
    };
    Arg aa{&h, 'a'}, ab{&h, 'b'}, ac{&h, 'c'}, al{&h, 'l'};
    auto fn = [](void* p) {
        auto* x = static_cast<Arg*>(p);
        Hooks& k = *x->h;
        k.log.push_back(std::string(1, x->name) + std::to_string(k.round));
        if (x->name == 'b' && k.round == 1) {
            k.s->poll_hook_remove(k.b);                  // itself
            k.s->poll_hook_remove(k.c);                  // one not run yet this poll
            k.late = k.s->poll_hook_add(+[](void* q) {
                auto* y = static_cast<Arg*>(q);
                y->h->log.push_back("l" + std::to_string(y->h->round));
            }, k.late_arg);
        }
        if (x->name == 'a' && k.wake) k.s->ready(k.wake);
    };
    h.late_arg = &al;
    h.a = s.poll_hook_add(fn, &aa);
    h.b = s.poll_hook_add(fn, &ab);
    h.c = s.poll_hook_add(fn, &ac);
    uint64_t q = 0;
    uint64_t before = 0, after = 0;
    sim::Scheduler::Participant* proc = nullptr;
    {
        sim::ActiveScope me(s);
        auto body = [&] {
            h.round = 0;
            s.poll(proc, &q);            // a processor's poll: a, b, c
            h.round = 1;
            s.poll(proc, &q);            // b removes itself and c, adds l
            h.round = 2;
            s.poll(proc, &q);            // a, l
            h.round = 3;
            h.wake = proc;
            before = s.now_ns();
            s.poll(proc, &q);            // a makes the poller ready: no time passes
            after = s.now_ns();
            h.wake = nullptr;
        };
        auto p = std::make_unique<FakeProc>(s, 1, body);
        proc = p->p;
        EXPECT_FALSE(s.run_until([] { return false; }));
        h.round = 4;
        s.host_poll();                   // a host thread's poll: a, l
    }
    EXPECT_EQ(h.log, (std::vector<std::string>{"a0", "b0", "c0", "a1", "b1", "a2", "l2", "a3", "l3", "a4", "l4"}));
    EXPECT_EQ(after, before);
    EXPECT_EQ(s.stats().poll_hooks_run, h.log.size());
}
