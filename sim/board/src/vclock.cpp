#include "board/vclock.h"

#include <vector>

namespace sim {

VClock::VClock() : wall_base_(std::chrono::steady_clock::now()) {
    thread_ = std::thread([this] { clock_thread(); });
}

VClock::~VClock() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    change_cv_.notify_all();
    thread_.join();
}

uint64_t VClock::now_ns() {
    std::lock_guard lk(m_);
    return now_;
}

uint64_t VClock::timer_add(uint64_t deadline_ns, TimerFn fn, void* arg) {
    std::lock_guard lk(m_);
    uint64_t id = next_id_++;
    timers_.emplace(std::make_pair(deadline_ns, id), Timer{fn, arg, deadline_ns});
    by_id_.emplace(id, deadline_ns);
    cv_.notify_all();
    return id;
}

bool VClock::timer_cancel(uint64_t id) {
    std::unique_lock lk(m_);
    auto it = by_id_.find(id);
    if (it != by_id_.end()) {
        timers_.erase(std::make_pair(it->second, id));
        by_id_.erase(it);
        return true;
    }
    if (std::this_thread::get_id() != thread_.get_id())
        change_cv_.wait(lk, [&] { return firing_.find(id) == firing_.end(); });
    return false;
}

namespace {
// What the calling thread's last poll saw of idle() calls.
struct PollSeen {
    const VClock* clock;
    uint64_t idles;
};
thread_local PollSeen tl_poll_seen{nullptr, 0};
}  // namespace

void VClock::active() {
    std::lock_guard lk(m_);
    ++active_;
}

void VClock::idle() {
    std::lock_guard lk(m_);
    --active_;
    // A participant that stops may just have changed what a poller waits
    // for (freed a lock, set a flag): every poller looks once more before
    // time may move, as after a firing; one that is between two polls looks
    // again at its next poll (see poll()). The calling thread's own stop
    // changes nothing it has not seen.
    bool seen_all = tl_poll_seen.clock == this && tl_poll_seen.idles == idles_;
    ++idles_;
    if (seen_all) tl_poll_seen.idles = idles_;
    if (polling_ > 0) {
        ++epoch_;
        stale_pollers_ = polling_;
    }
    if (active_ <= 0)
        cv_.notify_all();
    change_cv_.notify_all();
}

void VClock::poll() {
    std::unique_lock lk(m_);
    if (tl_poll_seen.clock != this || tl_poll_seen.idles != idles_) {
        // Someone stopped since this poller last looked, maybe just after
        // it looked: it looks again before it counts idle.
        tl_poll_seen = {this, idles_};
        lk.unlock();
        std::this_thread::yield();
        return;
    }
    uint64_t e = epoch_;
    // A poller counts as idle for a jump, but the board is not quiet while
    // someone still polls.
    ++polling_;
    if (--active_ <= 0)
        cv_.notify_all();
    change_cv_.notify_all();
    change_cv_.wait_for(lk, std::chrono::microseconds(50), [&] { return epoch_ != e || stop_; });
    ++active_;
    --polling_;
    tl_poll_seen.idles = idles_;
    if (epoch_ != e && stale_pollers_ > 0 && --stale_pollers_ == 0)
        cv_.notify_all();
}

void VClock::set_paced(bool paced) {
    std::lock_guard lk(m_);
    paced_ = paced;
    wall_base_ = std::chrono::steady_clock::now();
    virt_base_ = now_;
    cv_.notify_all();
}

bool VClock::quiescent() {
    std::lock_guard lk(m_);
    return active_ <= 0 && polling_ == 0 && timers_.empty() && firing_.empty();
}

namespace {
thread_local VClock* tl_scope_clock = nullptr;
}

ActiveScope::ActiveScope(VClock& c) : c_(c), prev_(tl_scope_clock) {
    c_.active();
    tl_scope_clock = &c_;
}

ActiveScope::~ActiveScope() {
    tl_scope_clock = prev_;
    c_.idle();
}

VClock* ActiveScope::of_thread() { return tl_scope_clock; }

void VClock::wait_quiescent_or(const std::function<bool()>& pred) {
    bool participant = ActiveScope::of_thread() == this;
    if (participant) idle();
    struct Back {
        VClock* c;
        bool on;
        ~Back() { if (on) c->active(); }
    } back{this, participant};
    std::unique_lock lk(m_);
    for (;;) {
        if (active_ <= 0 && polling_ == 0 && timers_.empty() && firing_.empty())
            return;
        lk.unlock();
        bool done = pred();
        lk.lock();
        if (done)
            return;
        change_cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
}

void VClock::kick() {
    std::lock_guard lk(m_);
    change_cv_.notify_all();
}

void VClock::clock_thread() {
    std::unique_lock lk(m_);
    while (!stop_) {
        if (timers_.empty()) {
            cv_.wait(lk);
            continue;
        }
        uint64_t first = timers_.begin()->first.first;
        if (first > now_) {
            // A poller woken by the last firing gets to look before time
            // moves on again.
            if (active_ > 0 || stale_pollers_ > 0) {
                cv_.wait(lk);
                continue;
            }
            if (paced_) {
                auto target = wall_base_ + std::chrono::nanoseconds(first - virt_base_);
                if (std::chrono::steady_clock::now() < target) {
                    cv_.wait_until(lk, target);
                    continue;
                }
            }
            now_ = first;
            ++jumps_;
        }
        // Fire every timer that is due, holding the board "active" for the
        // duration so that no jump happens before the callbacks have woken
        // whoever they wake.
        std::vector<std::pair<uint64_t, Timer>> due;
        while (!timers_.empty() && timers_.begin()->first.first <= now_) {
            auto it = timers_.begin();
            due.emplace_back(it->first.second, it->second);
            by_id_.erase(it->first.second);
            firing_[it->first.second] = 1;
            timers_.erase(it);
        }
        ++epoch_;
        stale_pollers_ = polling_;
        ++active_;
        lk.unlock();
        for (auto& [id, t] : due)
            t.fn(t.arg);
        lk.lock();
        for (auto& d : due)
            firing_.erase(d.first);
        --active_;
        change_cv_.notify_all();
    }
}

// ---- WaitQueue ----------------------------------------------------------

WaitQueue::~WaitQueue() = default;

void WaitQueue::unlink(Waiter* w) {
    if (w->prev) w->prev->next = w->next; else head_ = w->next;
    if (w->next) w->next->prev = w->prev; else tail_ = w->prev;
    w->next = w->prev = nullptr;
    w->q = nullptr;
}

void WaitQueue::wake(Waiter* w) {
    unlink(w);
    w->woken = true;
    clock_.active();
    w->cv.notify_one();
}

struct TimeoutArg {
    std::mutex* mtx;
    void* waiter;
};

bool WaitQueue::block(std::unique_lock<std::mutex>& lk, uint64_t deadline_ns) {
    Waiter w;
    w.q = this;
    w.prev = tail_;
    if (tail_) tail_->next = &w; else head_ = &w;
    tail_ = &w;
    TimeoutArg ta{lk.mutex(), &w};
    if (deadline_ns != kForever)
        w.timer = clock_.timer_add(deadline_ns, on_timeout, &ta);
    clock_.idle();
    w.cv.wait(lk, [&] { return w.woken; });
    if (w.timer && !w.timed_out) {
        lk.unlock();
        clock_.timer_cancel(w.timer);
        lk.lock();
    }
    return !w.timed_out;
}

void WaitQueue::on_timeout(void* arg) {
    auto* ta = static_cast<TimeoutArg*>(arg);
    std::lock_guard lk(*ta->mtx);
    auto* w = static_cast<Waiter*>(ta->waiter);
    if (w->woken)
        return;
    w->timed_out = true;
    w->q->wake(w);
}

bool WaitQueue::wake_one() {
    if (!head_)
        return false;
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

// ---- BoardEvent ---------------------------------------------------------

void BoardEvent::set() {
    std::lock_guard lk(m_);
    if (manual_) {
        signaled_ = true;
        q_.wake_all();
    } else if (!q_.wake_one()) {
        signaled_ = true;
    }
}

void BoardEvent::reset() {
    std::lock_guard lk(m_);
    signaled_ = false;
}

bool BoardEvent::is_set() {
    std::lock_guard lk(m_);
    return signaled_;
}

bool BoardEvent::wait(uint64_t timeout_ns) {
    std::unique_lock lk(m_);
    if (signaled_) {
        if (!manual_) signaled_ = false;
        return true;
    }
    if (timeout_ns == 0)
        return false;
    uint64_t deadline = timeout_ns == kForever ? kForever : clock_.now_ns() + timeout_ns;
    return q_.block(lk, deadline);
}

} // namespace sim
