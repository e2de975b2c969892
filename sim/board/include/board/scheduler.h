// The board's scheduler: one board time and one turn for the whole board.
//
// Exactly one context of the board runs at a time: a task, interrupt,
// software interrupt or idle loop of a processor, a host thread, or a
// device-model event (a timer callback). The thread that runs holds the
// turn until it reaches a scheduling point: it blocks, polls or ends. Then
// a fixed rule picks the next participant:
//   - timers that are due fire first, in the order they were armed, on the
//     thread that gives the turn away;
//   - then processors by id (Halvo 0, AppM3 1, SysM3 2, MPU 3);
//   - then host threads in the order they were created.
// When nothing is ready, board time moves to the earliest timer. A switch
// wakes exactly one thread, so a board gives the same result on every run.
//
// A participant is a processor (whose kernel decides which of its threads
// runs when the processor has the turn) or a host thread. The scheduler
// itself is a shared library so that every image of a board uses the one
// copy of its per-thread state.
#pragma once
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "board/turn_lock.h"

#define SIM_SCHED_API __attribute__((visibility("default")))

namespace sim {

constexpr uint64_t kForever = UINT64_MAX;
constexpr uint64_t kNsPerUs = 1000ull;
constexpr uint64_t kNsPerMs = 1000000ull;

// What a poll costs in board time: the first poll of a context costs
// kPollFirstNs, each further one twice the last, up to kPollMaxNs (a tenth
// of a kernel tick). A context that blocks, or whose processor takes an
// input from outside, starts again at kPollFirstNs.
constexpr uint64_t kPollFirstNs = 1000;
constexpr uint64_t kPollMaxNs = 1000000;

// Thrown inside a board wait of a host thread when its board is torn down;
// BoardThread's entry catches it.
struct BoardStopping {};

// The wake-up of one thread record: release() lets its one waiter in
// acquire() go on, or the next acquire() return at once. The waiter sleeps
// in the kernel straight away: a hand-off always leaves the releasing
// thread about to sleep itself, so spinning or yielding first only delays
// the woken thread when the two share a CPU, as the board's threads do.
class SIM_SCHED_API Baton {
public:
    void release();
    void acquire();

private:
    std::atomic<uint32_t> state_{0};   // 0 nothing, 1 released, 2 the waiter sleeps
};

class SIM_SCHED_API Scheduler {
public:
    using TimerFn = void (*)(void* arg);
    using PollHookFn = void (*)(void* arg);
    enum class State { Running, Ready, Blocked, Polling, Ended };
    struct Participant;
    struct Thread;
    // Serves the inputs of a waiting participant on the thread that gives
    // it the turn (see serve_here); returns the thread the participant goes
    // on with, or nullptr when it waits again as it did.
    using ServeFn = Thread* (*)(void* arg);

    // One OS thread that runs board code.
    struct Thread {
        Baton go;
        Scheduler* sched = nullptr;
        Participant* home = nullptr;   // its host participant, or its processor
        std::string name;
        pthread_t pt{};
        bool os_thread = false;        // started by the board: joined once it ends
        const char* why = "";          // what it waits on, for describe()
        Thread* prev_bound = nullptr;  // the record this OS thread had before (scopes)
        bool restore_cpus = false;     // an entering thread: its CPU set is given back on leave
        cpu_set_t prev_cpus{};
        Participant* lent_to = nullptr;   // the participant it serves in its place (serve_here)
    };

    struct Participant {
        bool processor = false;
        int id = 0;                    // processor id, or creation number of a host thread
        std::string name;
        State state = State::Blocked;
        Thread* runner = nullptr;      // the thread woken when this participant is picked
        const char* why = "";
        uint64_t rank = 0;             // place in the rule
        uint64_t poll_timer = 0;
        uint64_t poll_q = 0;           // poll quantum of a host thread
        ServeFn serve = nullptr;       // armed by serve_here for its next wait
        void* serve_arg = nullptr;
    };

    struct Stats {
        uint64_t handoffs = 0;         // wakes of another thread
        uint64_t served_here = 0;      // inputs served on the thread that gave the turn
        uint64_t polls = 0;
        uint64_t time_moves = 0;
        uint64_t timers_fired = 0;
        uint64_t poll_hooks_run = 0;
    };

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- time and timers ------------------------------------------------
    uint64_t now_ns() const;
    // One-shot timer at an absolute deadline. The callback runs holding the
    // turn, on the thread that gives it away; it may make participants
    // ready and arm or cancel timers, and never blocks.
    uint64_t timer_add(uint64_t deadline_ns, TimerFn fn, void* arg);
    // The same for a timer that does not keep the board alive (a free-running
    // tick): when only such timers are armed and nothing is ready, the board
    // is quiescent.
    uint64_t timer_add_background(uint64_t deadline_ns, TimerFn fn, void* arg);
    // Removes the timer: true, or false when it has fired already.
    bool timer_cancel(uint64_t id);
    // Paced mode: time never runs ahead of wall time (for a person watching).
    void set_paced(bool paced);
    // Permutes the order of processors and of host threads, reproducibly;
    // 0 is the fixed order.
    void set_seed(uint64_t seed);

    // ---- participants and threads ---------------------------------------
    // The record of the calling thread, or nullptr outside any board.
    static Thread* this_thread();
    // The scheduler the calling thread takes part in, or nullptr.
    static Scheduler* of_thread();
    Participant* add_processor(int proc, const std::string& name);
    // A host thread's participant, ready, placed after every host thread
    // made before it. Called by the participant that creates the thread.
    Participant* add_host(const std::string& name);
    // A record for a thread that will run as part of `home`.
    Thread* add_thread(Participant* home, const std::string& name);
    // Starts an OS thread for `t`; body(arg) runs on it, and must begin with
    // begin_thread(t).
    bool start_os_thread(Thread* t, size_t stack_bytes, void* (*body)(void*), void* arg);
    // On the new OS thread: binds it to `t` and waits for its first turn.
    void begin_thread(Thread* t);
    // The calling thread ends for good: it gives up the turn of `p` as
    // pass() does, without waiting. It is joined by the next thread that
    // gets a turn.
    void end_thread(Participant* p, Thread* next, State st, Thread* resume = nullptr);

    // ---- scheduling points (the caller holds the turn) -------------------
    // A blocked p is made ready with `runner` as the thread it goes on
    // with; false (nothing changed) when p is not blocked.
    bool ready_on(Participant* p, Thread* runner);
    // Makes p ready: a blocked participant is picked by the rule, a poll
    // ends at once. Nothing happens to a running or ready one.
    void ready(Participant* p);
    // The calling thread gives up the turn of p. With `next`, p keeps the
    // turn and `next` (another thread of p) runs it; otherwise p stops in
    // state `st` (Blocked or Ended), to go on with `resume` when picked
    // again, and the rule picks who runs. With wait_self the calling thread
    // then waits until it is woken.
    void pass(Participant* p, Thread* next, State st, Thread* resume, const char* why, bool wait_self);
    // Hands the turn of p to `next`, another thread of p, and waits until
    // the calling thread is woken.
    void switch_to(Participant* p, Thread* next);
    // p stops (blocked) until made ready; then `resume` is woken. The
    // calling thread waits until it is woken itself.
    void block(Participant* p, Thread* resume, const char* why);
    // p polls: it waits one quantum of board time (*quantum is the last
    // one; 0 starts again) or until made ready, whichever comes first.
    // Every poll hook runs first (see poll_hook_add).
    void poll(Participant* p, uint64_t* quantum);
    // Called by p's running context just before it waits: when p is next
    // picked by a thread that gives the turn away in a block (pass), that
    // thread calls fn(arg) itself, holding p's turn, instead of waking p's
    // runner; fn returns the thread p goes on with, or nullptr when p waits
    // again (blocked, as before, and armed again). Once p is picked the arm
    // is dropped, however p was woken. While a thread serves p in its own
    // place, its own participant is not picked: a serving that polls keeps
    // the thread until it ends.
    void serve_here(Participant* p, ServeFn fn, void* arg);

    // ---- poll hooks of device models --------------------------------------
    // A device model that watches memory words (a trigger the firmware
    // writes and then polls for) registers a hook: at every poll of any
    // participant, fn(arg) runs on the polling thread, holding the turn,
    // before the poller waits its quantum; hooks run in the order they were
    // added. A hook may do what a timer callback may (write memory, raise
    // lines, make participants ready, arm or cancel timers, add or remove
    // hooks) and never blocks; when it makes the poller ready (an input for
    // it), the poll ends at once. Returns the hook's id (never 0).
    uint64_t poll_hook_add(PollHookFn fn, void* arg);
    // Removes the hook: true, or false when there is none with that id.
    bool poll_hook_remove(uint64_t id);

    // ---- host threads ---------------------------------------------------
    // The calling host thread waits until made ready; throws BoardStopping
    // when the board is being torn down.
    void host_block(const char* why);
    // The calling host thread polls.
    void host_poll();
    // Waits, as a participant, until pred() holds, deadline_ns (absolute)
    // passes, or nothing can happen any more. pred is checked now, then each
    // time nothing is ready at the current board time and at quiescence.
    // Returns true when pred held.
    bool run_until(const std::function<bool()>& pred, uint64_t deadline_ns = kForever);

    // Entry and exit of a thread from outside the board (ActiveScope).
    void enter(const std::string& name);
    void leave();
    // Board tear-down: every host thread blocked in a board wait is woken
    // with BoardStopping, and the caller waits until each has ended.
    void stop_host_threads();

    // ---- looking at it --------------------------------------------------
    // A number no other scheduler of this process has had (a new board may
    // be made at the address of an old one).
    uint64_t serial() const { return serial_; }
    // Counts the turn's hand-overs: it moves on at every scheduling point
    // (the turn passes, even back to the same thread, or goes to another
    // thread of the same processor) and after each device-model event.
    // Read by the turn's holder without the lock (memory views check it).
    const std::atomic<uint64_t>& turn_count() const { return turns_; }
    Stats stats();
    // The names of every host thread the board has had, in creation order.
    std::vector<std::string> host_threads();
    // Every participant, its state and what it waits on; the holder.
    std::string describe();

private:
    struct Timer {
        TimerFn fn;
        void* arg;
    };
    struct Watcher {
        const std::function<bool()>* pred;
        Participant* p;
        uint64_t deadline;
        bool held = false;
    };
    Thread* pick_locked(std::unique_lock<TurnLock>& lk);
    Thread* serve_picked_locked(std::unique_lock<TurnLock>& lk, Thread* me, Thread* to);
    void wake(Thread* to, bool wait_self);
    void await_turn(Thread* me);
    void reap();
    void ready_locked(Participant* p);
    void run_poll_hooks(std::unique_lock<TurnLock>& lk);
    uint64_t timer_add_locked(uint64_t deadline_ns, TimerFn fn, void* arg);
    uint64_t rank_of(bool processor, int id) const;
    static void poll_expired(void* arg);
    // The host CPU every OS thread of the board runs on (chosen by the first
    // thread to enter or start), or -1 where none could be chosen.
    int board_cpu();


    // Contended only by a thread that joins the board or looks at it from
    // outside; the turn's holder takes it several times a hand-off.
    mutable TurnLock m_;
    uint64_t serial_;
    uint64_t now_ = 0;
    uint64_t seed_ = 0;
    Participant* holder_ = nullptr;
    ServeFn picked_serve_ = nullptr;   // the arm of the participant pick_locked picked
    void* picked_arg_ = nullptr;
    std::atomic<uint64_t> turns_{0};
    bool picking_ = false;
    bool stopping_ = false;
    // The ready participants by rank, in rank order: a handful at most, so
    // a sorted vector that keeps its room (a map allocates a node each time
    // a participant becomes ready, which is at every hand-off).
    using ReadyEntry = std::pair<uint64_t, Participant*>;
    std::vector<ReadyEntry> ready_;
    void ready_put_locked(Participant* p);
    // The rank of the host thread that had the last turn: ready host
    // threads take turns in rank order, starting after this one.
    uint64_t last_host_rank_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, Timer> timers_;     // (deadline, id)
    std::map<uint64_t, uint64_t> timer_deadline_;               // id -> deadline
    std::map<uint64_t, bool> background_;                       // ids of background timers
    uint64_t next_timer_ = 1;
    std::map<uint64_t, Timer> poll_hooks_;                      // id -> hook, in the order added
    uint64_t next_hook_ = 1;
    std::vector<Watcher*> watchers_;
    std::vector<std::unique_ptr<Participant>> parts_;
    std::vector<std::unique_ptr<Thread>> threads_;
    std::vector<pthread_t> zombies_;
    int next_host_ = 0;
    bool paced_ = false;
    uint64_t wall_base_ns_ = 0;
    uint64_t virt_base_ = 0;
    int cpu_ = -2;   // -2: not chosen yet
    Stats stats_;
};

// Participants blocked on some condition of host code, each woken by name.
class SIM_SCHED_API WaitQueue {
public:
    explicit WaitQueue(Scheduler& s) : s_(s) {}
    // The calling host thread waits until woken or until deadline_ns
    // (absolute board time, or kForever); false on time-out.
    bool block(uint64_t deadline_ns, const char* why = "wait");
    bool wake_one();   // whether someone was woken
    int wake_all();
    bool empty() const { return head_ == nullptr; }
    // The participant wake_one() would wake, or nullptr.
    Scheduler::Participant* first() const;

private:
    struct Waiter {
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        Scheduler::Participant* p = nullptr;
        WaitQueue* q = nullptr;
        bool woken = false;
        bool timed_out = false;
        uint64_t timer = 0;
    };
    static void on_timeout(void* arg);
    void link(Waiter* w);
    void unlink(Waiter* w);
    void wake(Waiter* w);
    Scheduler& s_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// An event for host threads (auto or manual reset), waited for in board time.
class SIM_SCHED_API BoardEvent {
public:
    BoardEvent(Scheduler& s, bool manual_reset = false, bool initial = false)
        : q_(s), s_(s), manual_(manual_reset), signaled_(initial) {}
    void set();
    void reset();
    // Relative time-out in ns (kForever waits for ever); false on time-out.
    bool wait(uint64_t timeout_ns = kForever);
    bool is_set() const { return signaled_; }

private:
    WaitQueue q_;
    Scheduler& s_;
    bool manual_;
    bool signaled_;
};

// A mutex of host threads whose contended lock is a board wait: a host
// thread that holds a lock across a board wait uses it (a std::mutex held
// across a board wait would stop the board). Not recursive.
class SIM_SCHED_API BoardMutex {
public:
    explicit BoardMutex(Scheduler& s) : s_(s), q_(s) {}
    void lock();
    bool try_lock();
    void unlock();

private:
    Scheduler& s_;
    WaitQueue q_;
    Scheduler::Participant* owner_ = nullptr;
};

// A host thread of a board. The creating participant registers it, so its
// place in the rule does not depend on the OS; join() is a board wait.
class SIM_SCHED_API BoardThread {
public:
    BoardThread(Scheduler& s, const std::string& name, std::function<void()> fn);
    ~BoardThread();   // joins
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;
    void join();
    bool joinable() const { return !joined_; }

private:
    static void* main(void* arg);
    Scheduler& s_;
    Scheduler::Thread* t_ = nullptr;
    std::function<void()> fn_;
    bool ended_ = false;
    bool joined_ = false;
    WaitQueue joiners_;
};

// Makes the calling thread, from outside the board (the runner's or a
// test's main thread), a participant for its lifetime: the constructor
// waits for a turn, the destructor gives the turn away for good. A thread
// that already takes part in this board is left as it is.
class SIM_SCHED_API ActiveScope {
public:
    explicit ActiveScope(Scheduler& s, const char* name = "main");
    ~ActiveScope();
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;
    static Scheduler* of_thread() { return Scheduler::of_thread(); }

private:
    Scheduler& s_;
    bool entered_;
};

} // namespace sim
