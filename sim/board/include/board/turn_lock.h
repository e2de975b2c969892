// Locks for the state of the board's devices and its scheduler. Only the
// holder of the board's turn touches a device or picks who runs next (a switch of the turn is a hand-off that
// orders what the threads see), so these locks are never contended on a
// running board and taking one is a single atomic exchange, where a mutex
// is a call into the C library. A thread from outside the board (a test
// driving a model directly from several threads) that finds one held
// gives up the CPU until it is free.
#pragma once
#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace sim {

class TurnLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) sched_yield();
    }
    bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// The same, taken again by the thread that holds it.
class RecursiveTurnLock {
public:
    void lock() {
        const pthread_t me = pthread_self();
        if (pthread_equal(owner_.load(std::memory_order_relaxed), me)) {
            ++depth_;
            return;
        }
        inner_.lock();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock() {
        const pthread_t me = pthread_self();
        if (pthread_equal(owner_.load(std::memory_order_relaxed), me)) {
            ++depth_;
            return true;
        }
        if (!inner_.try_lock()) return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(pthread_t{}, std::memory_order_relaxed);
            inner_.unlock();
        }
    }

private:
    TurnLock inner_;
    // The holder (no thread while free: only the holder can find itself).
    std::atomic<pthread_t> owner_{};
    int depth_ = 0;   // touched by the holder only
};

} // namespace sim
