#include "soc/irq.h"

namespace sim {

void IrqController::notify_if_deliverable_locked(std::unique_lock<std::mutex>& lk) {
    auto fn = notify_;
    void* arg = arg_;
    lk.unlock();
    if (fn)
        fn(arg);
}

bool IrqController::latch_locked(int line) {
    bool was = deliverable_locked(line);
    latch_[line] = true;
    return !was && deliverable_locked(line);
}

void IrqController::attach(void (*notify)(void*), void* arg) {
    std::unique_lock lk(m_);
    notify_ = notify;
    arg_ = arg;
    for (int i = 0; i < kLines; ++i) {
        if (deliverable_locked(i)) {
            notify_if_deliverable_locked(lk);
            return;
        }
    }
}

void IrqController::notify() {
    std::unique_lock lk(m_);
    notify_if_deliverable_locked(lk);
}

bool IrqController::set_level(int line, bool on) {
    if (!valid(line))
        return false;
    std::lock_guard lk(m_);
    level_[line] = on;
    return on && latch_locked(line);
}

void IrqController::assert_line(int line) {
    if (set_level(line, true))
        notify();
}

void IrqController::deassert_line(int line) {
    set_level(line, false);
}

bool IrqController::asserted(int line) {
    if (!valid(line))
        return false;
    std::lock_guard lk(m_);
    return level_[line];
}

int IrqController::take() {
    std::lock_guard lk(m_);
    for (int i = 0; i < kLines; ++i) {
        if (deliverable_locked(i)) {
            latch_[i] = false;
            return i;
        }
    }
    return -1;
}

void IrqController::done(int line) {
    if (!valid(line))
        return;
    std::unique_lock lk(m_);
    if (level_[line] && latch_locked(line))
        notify_if_deliverable_locked(lk);
}

void IrqController::enable(int line, bool on) {
    if (!valid(line))
        return;
    std::unique_lock lk(m_);
    bool was = deliverable_locked(line);
    enabled_[line] = on;
    if (!was && deliverable_locked(line))
        notify_if_deliverable_locked(lk);
}

bool IrqController::enabled(int line) {
    if (!valid(line))
        return false;
    std::lock_guard lk(m_);
    return enabled_[line];
}

void IrqController::clear(int line) {
    if (!valid(line))
        return;
    std::lock_guard lk(m_);
    latch_[line] = false;
}

void IrqController::post(int line) {
    if (!valid(line))
        return;
    std::unique_lock lk(m_);
    if (latch_locked(line))
        notify_if_deliverable_locked(lk);
}

bool IrqController::pending(int line) {
    if (!valid(line))
        return false;
    std::lock_guard lk(m_);
    return latch_[line];
}

bool IrqController::any_pending() {
    std::lock_guard lk(m_);
    for (bool l : latch_)
        if (l)
            return true;
    return false;
}

bool IrqController::any_deliverable() {
    std::lock_guard lk(m_);
    for (int i = 0; i < kLines; ++i)
        if (deliverable_locked(i))
            return true;
    return false;
}

} // namespace sim
