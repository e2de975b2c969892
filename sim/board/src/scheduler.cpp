/*
 * Runs the contexts of one simulated board one at a time on real threads, under a clock that moves
 * only when nothing is ready. A participant, a processor or a host thread, holds the turn; when it
 * blocks, polls or ends, its thread calls pick_locked, which fires due timers, moves time if it
 * must and chooses the next participant, and wake then releases the chosen thread's Baton. The
 * lock m_ guards the scheduler's lists and is dropped around callbacks. The wait queues, events
 * and mutexes further down take no lock for their own fields: they rely on the caller holding the
 * turn.
 */
#include "board/scheduler.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace sim {

// State 1 is a permit, 0 is none, and 2 is none with a sleeper. The system call is made only when
// the old value was 2, so a release that comes before the acquire costs one exchange. Two releases
// with no acquire between them leave one permit.
void Baton::release() {
    if (state_.exchange(1, std::memory_order_release) == 2)
        syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Takes the permit by moving 1 to 0. The futex wait returns at once if the state is no longer 2,
// so a release just before the sleep is not lost, and a wake without a permit only goes round the
// loop again.
void Baton::acquire() {
    for (;;) {
        uint32_t s = 1;
        if (state_.compare_exchange_strong(s, 0, std::memory_order_acquire)) return;
        // s is 0 (say we sleep) or 2 (woken early): sleep while it stays 2.
        // A failed 0 -> 2 means the release came in between: take it.
        if (s == 2 || state_.compare_exchange_strong(s, 2, std::memory_order_relaxed))
            syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

namespace {

thread_local Scheduler::Thread* tl_thread = nullptr;

// Scrambles x by steps that can each be undone (adding, xor with a shifted self, multiplying by an
// odd number), so different inputs give different results. rank_of keeps only the top bits, where
// that no longer holds.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t wall_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void no_op(void*) {}

const char* state_name(Scheduler::State s) {
    switch (s) {
    case Scheduler::State::Running: return "running";
    case Scheduler::State::Ready: return "ready";
    case Scheduler::State::Blocked: return "blocked";
    case Scheduler::State::Polling: return "polling";
    case Scheduler::State::Ended: return "ended";
    }
    return "?";
}

} // namespace

Scheduler::Scheduler() {
    static std::atomic<uint64_t> count{0};
    // The counter is shared by all schedulers of the process, so the first gets 1 and later ones
    // get numbers not used before.
    serial_ = ++count;
}

Scheduler::~Scheduler() {
    reap();
    // A thread that never ended (its board was dropped while it waited)
    // still sleeps on its record: that record is left alone.
    for (auto& t : threads_)
        if (t->home && t->home->state != State::Ended && t->os_thread) (void)t.release();
}

// ---- time and timers --------------------------------------------------------

uint64_t Scheduler::now_ns() const {
    std::lock_guard lk(m_);
    return now_;
}

// Each timer is in two maps: timers_ is ordered by (deadline, id) and timer_deadline_ finds the
// deadline from the id. Ids grow, so timers with equal deadlines fire in the order they were
// armed. Whoever removes a timer must remove it from both maps.
uint64_t Scheduler::timer_add_locked(uint64_t deadline_ns, TimerFn fn, void* arg) {
    uint64_t id = next_timer_++;
    timers_.emplace(std::make_pair(deadline_ns, id), Timer{fn, arg});
    timer_deadline_.emplace(id, deadline_ns);
    return id;
}

uint64_t Scheduler::timer_add(uint64_t deadline_ns, TimerFn fn, void* arg) {
    std::lock_guard lk(m_);
    return timer_add_locked(deadline_ns, fn, arg);
}

// A background timer fires when its time is reached but does not keep the board going by itself:
// pick_locked moves time only while there are more timers than entries in background_.
uint64_t Scheduler::timer_add_background(uint64_t deadline_ns, TimerFn fn, void* arg) {
    std::lock_guard lk(m_);
    uint64_t id = timer_add_locked(deadline_ns, fn, arg);
    background_[id] = true;
    return id;
}

// Returns false for a timer that has fired or whose callback is running now, since pick_locked
// removes the entry before the call. It does not wait for such a callback. The id leaves
// background_ too, or the two sizes pick_locked compares would drift apart.
bool Scheduler::timer_cancel(uint64_t id) {
    std::lock_guard lk(m_);
    background_.erase(id);
    auto it = timer_deadline_.find(id);
    if (it == timer_deadline_.end()) return false;
    timers_.erase(std::make_pair(it->second, id));
    timer_deadline_.erase(it);
    return true;
}

void Scheduler::set_paced(bool paced) {
    std::lock_guard lk(m_);
    paced_ = paced;
    // Ties the present board time to the present wall time; pick_locked measures later deadlines
    // from this pair, so time that passed before the call is not caught up.
    wall_base_ns_ = wall_ns();
    virt_base_ = now_;
}

void Scheduler::set_seed(uint64_t seed) {
    std::lock_guard lk(m_);
    seed_ = seed;
    // The ready list is sorted by rank, and the ranks change with the seed, so it is built anew.
    // Participants that wait get their new rank now and use it when they next become ready.
    ready_.clear();
    for (auto& p : parts_) {
        p->rank = rank_of(p->processor, p->id);
        if (p->state == State::Ready) ready_put_locked(p.get());
    }
}

// Processors rank below every host thread.
constexpr uint64_t kHostRanks = 1ull << 62;

// The low bits hold the id, so two participants with equal keys still differ in rank. Seed 0 gives
// plain id order: processor 3 has rank 3 and host thread 5 has kHostRanks + 5. Another seed puts a
// scrambled key above the id, 24 bits for processors and 30 for host threads, which keeps both
// groups within their ranges. A processor id has to stay below 256 or it would run into the key.
uint64_t Scheduler::rank_of(bool processor, int id) const {
    uint64_t n = uint64_t(uint32_t(id));
    if (processor) {
        uint64_t key = seed_ ? (mix(seed_ * 2 + 1 + mix(n)) >> 40) : 0;
        return (key << 8) | n;
    }
    uint64_t key = seed_ ? (mix(seed_ * 2 + mix(n + 0x100)) >> 34) : 0;
    return kHostRanks | (key << 24) | (n & 0xFFFFFF);
}

// ---- participants and threads ------------------------------------------------

Scheduler::Thread* Scheduler::this_thread() { return tl_thread; }
Scheduler* Scheduler::of_thread() { return tl_thread ? tl_thread->sched : nullptr; }

Scheduler::Participant* Scheduler::add_processor(int proc, const std::string& name) {
    std::lock_guard lk(m_);
    auto p = std::make_unique<Participant>();
    p->processor = true;
    p->id = proc;
    p->name = name;
    p->rank = rank_of(true, proc);
    parts_.push_back(std::move(p));
    // The list holds owning pointers, so the address handed out stays good when the list grows.
    return parts_.back().get();
}

Scheduler::Participant* Scheduler::add_host(const std::string& name) {
    std::lock_guard lk(m_);
    auto p = std::make_unique<Participant>();
    p->id = next_host_++;
    p->name = name;
    p->rank = rank_of(false, p->id);
    parts_.push_back(std::move(p));
    return parts_.back().get();
}

Scheduler::Thread* Scheduler::add_thread(Participant* home, const std::string& name) {
    std::lock_guard lk(m_);
    auto t = std::make_unique<Thread>();
    t->sched = this;
    t->home = home;
    t->name = name;
    threads_.push_back(std::move(t));
    return threads_.back().get();
}

// Only one context of the board runs at a time, so its threads gain nothing
// from several host CPUs, and each hand-off between threads on different
// CPUs pays for waking the other CPU. Every thread of the board therefore
// runs on one host CPU: the one the first thread to enter or start was on.
int Scheduler::board_cpu() {
    std::lock_guard lk(m_);
    // -2 means no choice was made yet, and -1 that none could be made, in which case the board's
    // threads are not pinned. The first answer is kept either way.
    if (cpu_ != -2) return cpu_;
    cpu_ = -1;
    cpu_set_t allowed;
    int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
        CPU_ISSET(here, &allowed))
        cpu_ = here;
    return cpu_;
}

// The affinity goes into the attributes, so the thread is on the board's CPU from its first
// instruction. A stack size of 0 keeps the default. On failure os_thread stays false, and
// end_thread will not queue the record for joining.
bool Scheduler::start_os_thread(Thread* t, size_t stack_bytes, void* (*body)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
    int cpu = board_cpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_attr_setaffinity_np(&attr, sizeof one, &one);
    }
    int rc = pthread_create(&t->pt, &attr, body, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    t->os_thread = true;
    return true;
}

void Scheduler::begin_thread(Thread* t) {
    tl_thread = t;
    await_turn(t);
}

// With next set, the participant goes on in that thread at once and st and resume are not used.
// Otherwise it takes state st and would go on in resume. The thread puts itself on the zombie list
// before it gives up the turn, so a later reap can join it.
void Scheduler::end_thread(Participant* p, Thread* next, State st, Thread* resume) {
    Thread* me = tl_thread;
    {
        std::lock_guard lk(m_);
        if (me && me->os_thread) zombies_.push_back(me->pt);
    }
    pass(p, next, st, resume, "", false);
    tl_thread = nullptr;
}

void Scheduler::reap() {
    std::vector<pthread_t> z;
    {
        std::lock_guard lk(m_);
        z.swap(zombies_);
    }
    // Joined with the lock dropped: a thread on the list still has to take m_ in pass before it
    // can finish, and a join under the lock would wait for it forever.
    for (pthread_t t : z) pthread_join(t, nullptr);
}

void Scheduler::await_turn(Thread* me) {
    me->go.acquire();
    me->why = "";
    reap();
}

// ---- the rule ----------------------------------------------------------------------

void Scheduler::ready_locked(Participant* p) {
    // Making a participant ready twice, or after it has ended, changes nothing, so callers need
    // not know its state.
    switch (p->state) {
    case State::Running:
    case State::Ready:
    case State::Ended:
        return;
    case State::Polling:
        // The poll was cut short, so its timer goes; otherwise it would stay armed and could draw
        // board time to a deadline nobody waits for.
        if (p->poll_timer) {
            auto it = timer_deadline_.find(p->poll_timer);
            if (it != timer_deadline_.end()) {
                timers_.erase(std::make_pair(it->second, p->poll_timer));
                timer_deadline_.erase(it);
            }
            p->poll_timer = 0;
        }
        [[fallthrough]];
    case State::Blocked:
        p->state = State::Ready;
        ready_put_locked(p);
        return;
    }
}

// Keeps the list sorted by rank with one entry per rank, so pick_locked finds processors at the
// front and host threads behind them.
void Scheduler::ready_put_locked(Participant* p) {
    auto it = std::lower_bound(ready_.begin(), ready_.end(), p->rank,
                               [](const ReadyEntry& e, uint64_t r) { return e.first < r; });
    if (it != ready_.end() && it->first == p->rank)
        it->second = p;
    else
        ready_.insert(it, ReadyEntry{p->rank, p});
}

// Chooses who runs next and returns its thread, or null when the board is quiescent. It is called
// with the lock held, but drops it around callbacks, predicates and the paced sleep. picking_ is
// set meanwhile, so that a thread calling enter in such a gap queues up and does not take the turn
// for free.
Scheduler::Thread* Scheduler::pick_locked(std::unique_lock<TurnLock>& lk) {
    picking_ = true;
    holder_ = nullptr;
    picked_serve_ = nullptr;
    turns_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // Device-model events first: every timer that is due, in the order
        // it was armed, on this thread.
        if (!timers_.empty() && timers_.begin()->first.first <= now_) {
            // The timer is copied and removed before its callback runs, so the callback may arm
            // and cancel timers freely and no iterator is held while the lock is dropped.
            auto it = timers_.begin();
            Timer t = it->second;
            timer_deadline_.erase(it->first.second);
            background_.erase(it->first.second);
            timers_.erase(it);
            ++stats_.timers_fired;
            lk.unlock();
            t.fn(t.arg);
            lk.lock();
            turns_.fetch_add(1, std::memory_order_relaxed);   // the event's context ends
            // An event may have changed what a poller reads: every poll in
            // progress ends now, so the poller looks at this board time,
            // not at the end of its quantum (a spin on a status bit stamps
            // the event exactly, however long it has spun). The end of
            // another poll changes nothing by itself and ends no poll, so
            // pollers that only watch each other still move time by their
            // quanta.
            if (t.fn != poll_expired)
                for (auto& p : parts_)
                    if (p->state == State::Polling) ready_locked(p.get());
            continue;
        }
        // A participant whose thread serves another in its place waits
        // until that serving ends.
        auto usable = [](const Participant* p) {
            return !(p->runner && p->runner->lent_to && p->runner->lent_to != p);
        };
        // The first usable processor wins, so the lowest rank has priority among them; the scan
        // stops at the first host entry.
        auto it = ready_.begin();
        while (it != ready_.end() && it->first < kHostRanks && !usable(it->second)) ++it;
        if (it != ready_.end() && it->first >= kHostRanks) {
            // Host threads take turns: the first ready one after the host
            // thread that had the last turn, in rank order, round the end.
            auto from = std::upper_bound(ready_.begin(), ready_.end(), std::max(last_host_rank_, kHostRanks - 1),
                                         [](uint64_t r, const ReadyEntry& e) { return r < e.first; });
            while (from != ready_.end() && !usable(from->second)) ++from;
            // Nobody usable is ranked after the last one, so the search starts again at the first
            // host entry. With host ranks 1, 4 and 7 ready (above kHostRanks), a last turn of 4
            // leads to 7 and a last turn of 7 to 1. If none is usable, the search ends at the end
            // of the list and the pick goes on below.
            if (from == ready_.end()) {
                from = it;
                while (from != ready_.end() && !usable(from->second)) ++from;
            }
            it = from;
        }
        if (it != ready_.end()) {
            Participant* p = it->second;
            if (!p->processor) last_host_rank_ = p->rank;
            ready_.erase(it);
            p->state = State::Running;
            p->why = "";
            // The serve function is good for one pick. serve_picked_locked may run it on the
            // current thread; if not, the participant's own runner is woken.
            picked_serve_ = p->serve;
            picked_arg_ = p->serve_arg;
            p->serve = nullptr;
            holder_ = p;
            picking_ = false;
            return p->runner;
        }
        // Nothing is ready at this time: those who wait for a condition of
        // the board look before time moves.
        bool woke = false;
        // The predicate runs without the lock, since it may take m_ itself, as the one in
        // stop_host_threads does. The loop holds an index, which moves on only when the watcher
        // stays in the list.
        for (size_t i = 0; i < watchers_.size();) {
            Watcher* w = watchers_[i];
            lk.unlock();
            bool held = (*w->pred)();
            lk.lock();
            // At its deadline a watcher is let go whatever the predicate says, and held records
            // which of the two it was.
            if (held || now_ >= w->deadline) {
                w->held = held;
                watchers_.erase(watchers_.begin() + long(i));
                ready_locked(w->p);
                woke = true;
            } else {
                ++i;
            }
        }
        if (woke) continue;
        // With two timers armed and both in background_, 2 > 2 fails and time stands still. One
        // ordinary timer more lets time move, and then to the earliest deadline, even if that one
        // is a background timer's.
        if (timers_.size() > background_.size()) {
            uint64_t next = timers_.begin()->first.first;
            if (paced_) {
                // With a wall base of 5000, a board base of 1000 and the next timer at 1400, the
                // target is 5400 on the wall clock. After the sleep the loop starts over, since
                // another thread may have entered meanwhile.
                uint64_t target = wall_base_ns_ + (next - virt_base_);
                uint64_t wall = wall_ns();
                if (wall < target) {
                    lk.unlock();
                    std::this_thread::sleep_for(std::chrono::nanoseconds(target - wall));
                    lk.lock();
                    continue;
                }
            }
            // Timers due by now_ were handled above, so next is later and board time does not go
            // back. The next round fires the timer.
            now_ = next;
            ++stats_.time_moves;
            continue;
        }
        // Quiescent: nothing is ready and nothing is armed.
        if (!watchers_.empty()) {
            // No timer can bring about what these watchers wait for, so they are released with
            // held false and their run_until returns false.
            for (Watcher* w : watchers_) {
                w->held = false;
                ready_locked(w->p);
            }
            watchers_.clear();
            continue;
        }
        // holder_ stays null with picking_ false, which is how enter recognises a free turn.
        picking_ = false;
        return nullptr;
    }
}

// Called without the lock. If the pick fell on the caller itself, its baton is not touched and it
// just goes on. With no thread to wake, a caller that waits sleeps until a later pick gives it the
// turn.
void Scheduler::wake(Thread* to, bool wait_self) {
    Thread* me = tl_thread;
    if (to == me) return;
    // Nothing of a thread that ends is touched once the next one runs.
    if (to) to->go.release();
    if (wait_self) await_turn(me);
}

// The participant just picked waits for an input its arm can serve: this
// thread, about to wait itself, serves it in its place (an input for an
// idle processor costs no wake of that processor's thread). Each serving
// ends in the thread the participant goes on with, or in a wait again and
// the next pick.
Scheduler::Thread* Scheduler::serve_picked_locked(std::unique_lock<TurnLock>& lk, Thread* me, Thread* to) {
    while (to && me && to != me && picked_serve_ && !me->lent_to) {
        Participant* p = holder_;
        ServeFn fn = picked_serve_;
        void* arg = picked_arg_;
        picked_serve_ = nullptr;
        // While this is set, pick_locked passes over any other participant whose runner is this
        // thread, because the thread is busy with p. It also keeps a nested call from lending the
        // same thread twice.
        me->lent_to = p;
        ++stats_.served_here;
        lk.unlock();
        Thread* goes_on = fn(arg);
        lk.lock();
        turns_.fetch_add(1, std::memory_order_relaxed);   // the served context ends
        me->lent_to = nullptr;
        if (goes_on) {
            p->runner = goes_on;
            return goes_on;
        }
        // The serving ended in a wait again. The participant goes back to Blocked with its own
        // thread, which was never woken, as runner, and the serve function is put back for the
        // next input.
        p->state = State::Blocked;
        p->runner = to;
        p->why = "an input (idle)";
        p->serve = fn;
        p->serve_arg = arg;
        to = pick_locked(lk);
    }
    picked_serve_ = nullptr;
    return to;
}

void Scheduler::serve_here(Participant* p, ServeFn fn, void* arg) {
    std::lock_guard lk(m_);
    p->serve = fn;
    p->serve_arg = arg;
}

// Gives the turn away in one of two ways. With next, p keeps the turn and only its thread changes,
// so no pick is made. Without it, p takes state st and the pick decides. Only a thread that will
// wait afterwards serves others; one that is ending just hands over.
void Scheduler::pass(Participant* p, Thread* next, State st, Thread* resume, const char* why, bool wait_self) {
    Thread* me = tl_thread;
    Thread* to;
    {
        std::unique_lock lk(m_);
        if (next) {
            p->runner = next;
            to = next;
            if (to != me) turns_.fetch_add(1, std::memory_order_relaxed);
        } else {
            p->state = st;
            p->runner = resume;
            p->why = why;
            if (me && wait_self) me->why = why;
            to = pick_locked(lk);
            if (wait_self) to = serve_picked_locked(lk, me, to);
        }
        if (to && to != me) ++stats_.handoffs;
    }
    wake(to, wait_self);
}

// Sets the thread p will go on with as well as making it ready. This works only from Blocked; in
// other states the runner is left as it is and the result is false.
bool Scheduler::ready_on(Participant* p, Thread* runner) {
    std::lock_guard lk(m_);
    if (p->state != State::Blocked) return false;
    p->runner = runner;
    ready_locked(p);
    return true;
}

void Scheduler::ready(Participant* p) {
    std::lock_guard lk(m_);
    ready_locked(p);
}

void Scheduler::switch_to(Participant* p, Thread* next) { pass(p, next, State::Running, nullptr, "", true); }

void Scheduler::block(Participant* p, Thread* resume, const char* why) {
    pass(p, nullptr, State::Blocked, resume, why, true);
}

// Runs as a timer callback, without the lock. The timer is already out of the maps, so its id is
// only cleared. pick_locked knows this function by its address and does not end the other polls
// for it.
void Scheduler::poll_expired(void* arg) {
    auto* p = static_cast<Participant*>(arg);
    Scheduler* s = p->runner ? p->runner->sched : nullptr;
    if (!s) return;
    std::lock_guard lk(s->m_);
    if (p->state != State::Polling) return;
    p->poll_timer = 0;
    p->state = State::Ready;
    s->ready_put_locked(p);
}

// The poller waits its quantum, until it is made ready, or until a
// device-model event fires (pick_locked), whichever comes first.
void Scheduler::poll(Participant* p, uint64_t* quantum) {
    // The quantum starts at kPollFirstNs and doubles with each poll up to kPollMaxNs, so a long
    // spin costs fewer and fewer turns. The caller owns the value and sets it to 0 to start over.
    uint64_t q = *quantum ? std::min(*quantum * 2, kPollMaxNs) : kPollFirstNs;
    *quantum = q;
    std::unique_lock lk(m_);
    ++stats_.polls;
    p->state = State::Polling;
    p->runner = tl_thread;
    p->why = "poll";
    p->poll_timer = timer_add_locked(now_ + q, poll_expired, p);
    // The state is already Polling and the timer armed, so a hook that makes this participant
    // ready ends the poll properly; the pick may then return this same thread.
    if (!poll_hooks_.empty()) run_poll_hooks(lk);
    Thread* to = pick_locked(lk);
    if (to && to != tl_thread) ++stats_.handoffs;
    lk.unlock();
    wake(to, true);
}

// The poller is the holder while the hooks run. A hook may add or remove
// hooks: each step takes the next id after the one that ran, and a hook
// added meanwhile runs from the next poll on.
void Scheduler::run_poll_hooks(std::unique_lock<TurnLock>& lk) {
    const uint64_t end = next_hook_;
    for (uint64_t last = 0;;) {
        auto it = poll_hooks_.upper_bound(last);
        if (it == poll_hooks_.end() || it->first >= end) return;
        last = it->first;
        // Copied, because the hook may remove itself while it runs.
        Timer h = it->second;
        ++stats_.poll_hooks_run;
        lk.unlock();
        h.fn(h.arg);
        lk.lock();
    }
}

uint64_t Scheduler::poll_hook_add(PollHookFn fn, void* arg) {
    std::lock_guard lk(m_);
    uint64_t id = next_hook_++;
    poll_hooks_.emplace(id, Timer{fn, arg});
    return id;
}

bool Scheduler::poll_hook_remove(uint64_t id) {
    std::lock_guard lk(m_);
    return poll_hooks_.erase(id) != 0;
}

// ---- host threads ------------------------------------------------------------------

void Scheduler::host_block(const char* why) {
    Thread* me = tl_thread;
    Participant* p = me->home;
    // A real wait ends a run of polls, so the next poll starts with the shortest quantum.
    p->poll_q = 0;
    block(p, me, why);
    // stop_host_threads makes waiting threads ready without their condition having come true; the
    // exception unwinds them to BoardThread::main.
    if (stopping_) throw BoardStopping{};
}

void Scheduler::host_poll() {
    Thread* me = tl_thread;
    Participant* p = me->home;
    poll(p, &p->poll_q);
    if (stopping_) throw BoardStopping{};
}

// The caller gives up the turn until pred holds, the deadline comes or the board is quiescent, and
// only the first case returns true. After the first test, pred is looked at only when nothing is
// ready. Unlike host_block this does not throw while stopping, since stop_host_threads waits
// through it.
bool Scheduler::run_until(const std::function<bool()>& pred, uint64_t deadline_ns) {
    if (pred()) return true;
    Thread* me = tl_thread;
    Participant* p = me->home;
    Watcher w{&pred, p, deadline_ns};
    std::unique_lock lk(m_);
    if (now_ >= deadline_ns) return false;
    // The timer does nothing but give time a place to stop: with a deadline of 500 and the next
    // event at 800, time halts at 500 and the watcher is let go there.
    uint64_t tid = deadline_ns != kForever ? timer_add_locked(deadline_ns, no_op, nullptr) : 0;
    watchers_.push_back(&w);
    p->state = State::Blocked;
    p->runner = me;
    p->why = "run_until";
    me->why = "run_until";
    p->poll_q = 0;
    Thread* to = pick_locked(lk);
    if (to && to != me) ++stats_.handoffs;
    lk.unlock();
    wake(to, true);
    if (tid) timer_cancel(tid);
    return w.held;
}

// Makes the calling thread a host participant and returns once it has the turn. The thread's
// earlier binding and CPU mask are kept in the new record for leave to put back, so one scheduler
// can be entered from a thread bound to another.
void Scheduler::enter(const std::string& name) {
    Thread* prev = tl_thread;
    Thread* t;
    int cpu = board_cpu();
    cpu_set_t before;
    bool pinned = false;
    if (cpu >= 0 && pthread_getaffinity_np(pthread_self(), sizeof before, &before) == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    {
        std::unique_lock lk(m_);
        auto np = std::make_unique<Participant>();
        np->id = next_host_++;
        np->name = name;
        np->rank = rank_of(false, np->id);
        Participant* p = np.get();
        parts_.push_back(std::move(np));
        auto nt = std::make_unique<Thread>();
        t = nt.get();
        t->sched = this;
        t->home = p;
        t->name = name;
        t->prev_bound = prev;
        t->restore_cpus = pinned;
        t->prev_cpus = before;
        threads_.push_back(std::move(nt));
        p->runner = t;
        tl_thread = t;
        if (!holder_ && !picking_) {
            // The board is quiescent (or new): the turn is free.
            holder_ = p;
            p->state = State::Running;
            lk.unlock();
            reap();
            return;
        }
        p->state = State::Ready;
        ready_put_locked(p);
    }
    await_turn(t);
}

void Scheduler::leave() {
    Thread* me = tl_thread;
    bool restore = me->restore_cpus;
    cpu_set_t cpus = me->prev_cpus;
    // The participant ends and the turn goes on without waiting for it to come back.
    pass(me->home, nullptr, State::Ended, nullptr, "", false);
    tl_thread = me->prev_bound;
    if (restore) pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
}

// Threads that wait are made ready so that they meet stopping_ and throw; those already ready do
// so at their next host_block or host_poll. The caller is left out, both here and in the
// predicate, or it would wait for its own end.
void Scheduler::stop_host_threads() {
    Participant* me = tl_thread ? tl_thread->home : nullptr;
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        for (auto& p : parts_)
            if (!p->processor && p.get() != me && (p->state == State::Blocked || p->state == State::Polling))
                ready_locked(p.get());
    }
    run_until([&] {
        std::lock_guard lk(m_);
        for (auto& p : parts_)
            if (!p->processor && p.get() != me && p->state != State::Ended) return false;
        return true;
    });
    reap();
}

// ---- looking at it -----------------------------------------------------------------

Scheduler::Stats Scheduler::stats() {
    std::lock_guard lk(m_);
    return stats_;
}

std::vector<std::string> Scheduler::host_threads() {
    std::lock_guard lk(m_);
    std::vector<std::pair<int, std::string>> v;
    // Ids are given out in order, so sorting by them lists the names in the order the threads
    // joined. Ended threads are included.
    for (auto& p : parts_)
        if (!p->processor) v.emplace_back(p->id, p->name);
    std::sort(v.begin(), v.end());
    std::vector<std::string> names;
    for (auto& [id, name] : v) names.push_back(name);
    return names;
}

std::string Scheduler::describe() {
    std::lock_guard lk(m_);
    std::string s;
    char line[256];
    snprintf(line, sizeof line, "board time %llu ns; turn held by %s; %zu timer(s) armed\n",
             (unsigned long long)now_, holder_ ? holder_->name.c_str() : (picking_ ? "(picking)" : "nobody"),
             timers_.size());
    s += line;
    for (auto& p : parts_) {
        if (p->state == State::Ended) continue;
        // why is read without a null check: "" stands for no reason, which is why the code above
        // resets it to that.
        snprintf(line, sizeof line, "  %s %s: %s%s%s (thread %s%s%s)\n", p->processor ? "processor" : "host thread",
                 p->name.c_str(), state_name(p->state), *p->why ? " on " : "", p->why,
                 p->runner ? p->runner->name.c_str() : "-", p->runner && *p->runner->why ? ", waits on " : "",
                 p->runner ? p->runner->why : "");
        s += line;
    }
    return s;
}

// ---- WaitQueue ---------------------------------------------------------------------

void WaitQueue::link(Waiter* w) {
    // Waiters form a first-in, first-out list and live on the stack of WaitQueue::block. q is set
    // exactly while a waiter is linked.
    w->q = this;
    w->prev = tail_;
    w->next = nullptr;
    if (tail_) tail_->next = w; else head_ = w;
    tail_ = w;
}

void WaitQueue::unlink(Waiter* w) {
    if (w->prev) w->prev->next = w->next; else head_ = w->next;
    if (w->next) w->next->prev = w->prev; else tail_ = w->prev;
    w->next = w->prev = nullptr;
    w->q = nullptr;
}

// Unlinks first, so that a second wake cannot reach the same waiter. The participant is only made
// ready; it runs when a pick chooses it.
void WaitQueue::wake(Waiter* w) {
    unlink(w);
    w->woken = true;
    s_.ready(w->p);
}

void WaitQueue::on_timeout(void* arg) {
    auto* w = static_cast<Waiter*>(arg);
    // The timer has fired, so Cleanup must not cancel it. A waiter that was woken earlier keeps
    // that result.
    w->timer = 0;
    if (w->woken || !w->q) return;
    w->timed_out = true;
    w->q->wake(w);
}

bool WaitQueue::block(uint64_t deadline_ns, const char* why) {
    Scheduler::Thread* me = Scheduler::this_thread();
    if (!me || me->sched != &s_) {
        fprintf(stderr, "board: a board wait on a thread that does not take part in the board\n");
        std::abort();
    }
    Waiter w;
    w.p = me->home;
    link(&w);
    if (deadline_ns != kForever) w.timer = s_.timer_add(deadline_ns, on_timeout, &w);
    // The waiter is on this stack frame, so neither the queue nor a timer may point to it after
    // the return. The destructor also covers the exit by BoardStopping from host_block, when the
    // waiter is still linked.
    struct Cleanup {
        WaitQueue* q;
        Waiter* w;
        ~Cleanup() {
            if (w->q) q->unlink(w);
            if (w->timer) q->s_.timer_cancel(w->timer);
        }
    } cleanup{this, &w};
    while (!w.woken) s_.host_block(why);
    // A timeout wakes the waiter by the same path as a real wake, and this flag tells them apart.
    // The loop above tests woken because a participant can also be made ready for other reasons.
    return !w.timed_out;
}

bool WaitQueue::wake_one() {
    if (!head_) return false;
    wake(head_);
    return true;
}

int WaitQueue::wake_all() {
    int n = 0;
    while (head_) {
        wake(head_);
        ++n;
    }
    return n;
}

Scheduler::Participant* WaitQueue::first() const { return head_ ? head_->p : nullptr; }

// ---- BoardEvent --------------------------------------------------------------------

void BoardEvent::set() {
    // A manual event stays set and lets everyone through until reset. An automatic one goes to one
    // waiter directly and is stored only if nobody waits, so a set lets one wait through; two sets
    // with no waiter still let only one through.
    if (manual_) {
        signaled_ = true;
        q_.wake_all();
    } else if (!q_.wake_one()) {
        signaled_ = true;
    }
}

void BoardEvent::reset() { signaled_ = false; }

bool BoardEvent::wait(uint64_t timeout_ns) {
    if (signaled_) {
        if (!manual_) signaled_ = false;
        return true;
    }
    if (timeout_ns == 0) return false;
    uint64_t now = s_.now_ns();
    // A sum that wraps becomes an endless wait: with now at 10 and a timeout of 2^64 - 5 the sum
    // is 5, which is less than now.
    uint64_t deadline = timeout_ns == kForever || now + timeout_ns < now ? kForever : now + timeout_ns;
    return q_.block(deadline, "event");
}

// ---- BoardMutex --------------------------------------------------------------------

void BoardMutex::lock() {
    // The owner is the participant, not the thread. Locking again as the owner returns at once and
    // is not counted, so one unlock frees the mutex.
    Scheduler::Participant* me = Scheduler::this_thread()->home;
    if (!owner_) {
        owner_ = me;
        return;
    }
    while (owner_ != me) q_.block(kForever, "mutex");
}

bool BoardMutex::try_lock() {
    // Fails for the owner as well, unlike lock.
    if (owner_) return false;
    owner_ = Scheduler::this_thread()->home;
    return true;
}

void BoardMutex::unlock() {
    // The lock goes straight to the first waiter.
    owner_ = q_.first();
    if (owner_) q_.wake_one();
}

// ---- BoardThread -------------------------------------------------------------------

BoardThread::BoardThread(Scheduler& s, const std::string& name, std::function<void()> fn)
    : s_(s), fn_(std::move(fn)), joiners_(s) {
    Scheduler::Participant* p = s_.add_host(name);
    t_ = s_.add_thread(p, name);
    // The runner must be set before ready is called, since a pick returns it. The new OS thread
    // sleeps in begin_thread until then, so fn does not start inside this constructor.
    p->runner = t_;
    if (!s_.start_os_thread(t_, 0, &BoardThread::main, this)) {
        fprintf(stderr, "board: cannot start host thread %s\n", name.c_str());
        std::abort();
    }
    s_.ready(p);
}

BoardThread::~BoardThread() {
    // The thread uses this object until it ends, so destruction waits for it.
    if (!joined_) join();
}

void* BoardThread::main(void* arg) {
    auto* self = static_cast<BoardThread*>(arg);
    self->s_.begin_thread(self->t_);
    try {
        self->fn_();
    } catch (const BoardStopping&) {
    }
    // Set before the joiners are woken, as they test it. Giving up the turn comes last: a joiner
    // that runs after that may destroy this object.
    self->ended_ = true;
    self->joiners_.wake_all();
    self->s_.end_thread(self->t_->home, nullptr, Scheduler::State::Ended);
    return nullptr;
}

// Waits in board time for the function to end; the OS thread itself is joined later by reap.
void BoardThread::join() {
    if (joined_) return;
    while (!ended_) joiners_.block(kForever, "join");
    joined_ = true;
}

// ---- ActiveScope -------------------------------------------------------------------

ActiveScope::ActiveScope(Scheduler& s, const char* name) : s_(s), entered_(Scheduler::of_thread() != &s) {
    // A thread already bound to this scheduler keeps its place, so scopes may be nested and only
    // the one that entered leaves.
    if (entered_) s_.enter(name);
}

ActiveScope::~ActiveScope() {
    if (entered_) s_.leave();
}

} // namespace sim
