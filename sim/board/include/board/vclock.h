// The board clock: one virtual time for every processor and host thread of a
// board. Participants (simulated CPUs, host threads) tell the clock when they
// become idle; when nobody is active the clock jumps to the earliest timer
// deadline and fires it. In paced mode a jump waits for wall time to catch up.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

constexpr uint64_t kForever = UINT64_MAX;
constexpr uint64_t kNsPerMs = 1000000ull;

class VClock {
public:
    using TimerFn = void (*)(void* arg);

    VClock();
    ~VClock();
    VClock(const VClock&) = delete;
    VClock& operator=(const VClock&) = delete;

    uint64_t now_ns();

    // One-shot timer at an absolute deadline. The callback runs on the clock's
    // own thread, without the clock's lock, and may activate participants.
    uint64_t timer_add(uint64_t deadline_ns, TimerFn fn, void* arg);
    // Removes the timer and returns true, or, when it has already fired or is
    // firing, returns false once its callback has completed. Never call it
    // holding a lock that the callback takes.
    bool timer_cancel(uint64_t id);

    // Activity accounting. A participant is counted while it runs; it calls
    // idle() before it blocks and whoever wakes it calls active() first.
    void active();
    void idle();

    // Busy-wait step of a participant that is already counted active: lets
    // the clock move if everyone else is idle, and gives other host threads a
    // moment of real time.
    void poll();

    // Paced mode: jumps never run ahead of wall time (for a person watching).
    void set_paced(bool paced);

    // True when nothing is active or polling and no timer is armed: nothing
    // can ever happen again unless something outside the board acts.
    bool quiescent();
    // Blocks (in real time) until the board is quiescent or pred() holds;
    // pred is re-evaluated at every change of activity. A caller that holds
    // an ActiveScope on this clock counts as idle meanwhile.
    void wait_quiescent_or(const std::function<bool()>& pred);
    // Wakes wait_quiescent_or() so it re-evaluates its predicate.
    void kick();

    uint64_t jumps() const { return jumps_; }

private:
    void clock_thread();
    struct Timer { TimerFn fn; void* arg; uint64_t deadline; };

    std::mutex m_;
    std::condition_variable cv_;        // the clock thread waits here
    std::condition_variable change_cv_; // pollers and quiescence watchers
    uint64_t now_ = 0;
    int active_ = 0;
    int polling_ = 0;                   // participants inside poll()
    int stale_pollers_ = 0;             // pollers not yet back since the last firing or idle()
    uint64_t epoch_ = 0;                // advanced at every jump or firing, and by idle() while someone polls
    uint64_t idles_ = 0;                // idle() calls so far
    uint64_t next_id_ = 1;
    std::map<std::pair<uint64_t, uint64_t>, Timer> timers_; // (deadline,id)
    std::map<uint64_t, uint64_t> by_id_;                     // id -> deadline
    std::map<uint64_t, int> firing_;                         // ids being fired
    bool paced_ = false;
    bool stop_ = false;
    uint64_t jumps_ = 0;
    std::chrono::steady_clock::time_point wall_base_;
    uint64_t virt_base_ = 0;
    std::thread thread_;
};

// A list of participants blocked on some condition guarded by the caller's
// mutex. block() counts the caller idle while it waits and returns false on
// time-out; wake_one()/wake_all() activate the woken ones before returning.
class WaitQueue {
public:
    explicit WaitQueue(VClock& clock) : clock_(clock) {}
    ~WaitQueue();
    // deadline_ns is absolute board time or kForever.
    bool block(std::unique_lock<std::mutex>& lk, uint64_t deadline_ns);
    bool wake_one();   // returns whether someone was woken
    int wake_all();
    bool empty() const { return head_ == nullptr; }

private:
    struct Waiter {
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        std::condition_variable cv;
        bool woken = false;
        bool timed_out = false;
        uint64_t timer = 0;
        WaitQueue* q = nullptr;
    };
    static void on_timeout(void* arg);
    void unlink(Waiter* w);
    void wake(Waiter* w);
    VClock& clock_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// A board-aware event for host threads (auto or manual reset).
class BoardEvent {
public:
    BoardEvent(VClock& clock, bool manual_reset = false, bool initial = false)
        : q_(clock), manual_(manual_reset), signaled_(initial), clock_(clock) {}
    void set();
    void reset();
    // Relative time-out in ns (kForever waits for ever); false on time-out.
    bool wait(uint64_t timeout_ns = kForever);
    bool is_set();

private:
    std::mutex m_;
    WaitQueue q_;
    bool manual_;
    bool signaled_;
    VClock& clock_;
};

// Counts the calling host thread as an active participant of the board for
// its lifetime. Every host thread that acts on a board holds one.
class ActiveScope {
public:
    explicit ActiveScope(VClock& c);
    ~ActiveScope();
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;
    // The clock the calling thread takes part in through a scope, if any.
    static VClock* of_thread();

private:
    VClock& c_;
    VClock* prev_;
};

} // namespace sim
