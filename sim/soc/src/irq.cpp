/*
 * Keeps a level, a latch and an enable flag for each interrupt line and tells one attached
 * listener when a line becomes deliverable. Sources raise levels or post single events; the
 * consumer calls take() to claim a line and done() when it has served it, which latches the line
 * again if its level is still high. The flags are guarded by one lock, which is released before
 * the listener is called.
 */
#include "soc/irq.h"

#include <cstring>

namespace sim {

// Callers have already decided that a call is due. The callback is copied under the lock and run
// without it, so it may call back into the controller; lk comes back unlocked, so callers must not
// touch the flags afterwards.
void IrqController::notify_if_deliverable_locked(std::unique_lock<TurnLock>& lk) {
    auto fn = notify_;
    void* arg = arg_;
    lk.unlock();
    if (fn)
        fn(arg);
}

// True only when the line turns deliverable, so latching it twice before it is taken asks for one
// notification.
bool IrqController::latch_locked(int line) {
    bool was = deliverable_locked(line);
    latch_[line] = true;
    return !was && deliverable_locked(line);
}

void IrqController::attach(void (*notify)(void*), void* arg) {
    std::unique_lock lk(m_);
    notify_ = notify;
    arg_ = arg;
    // Catches up on lines that became deliverable before a listener was attached; one call covers
    // them all.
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
    // Lowering the level leaves the latch set, so an interrupt already raised is still delivered.
    // The result tells the caller to notify.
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

// The lines four at a time (each flag is a byte of 0 or 1): the kernel
// asks at every input it takes, and most lines are quiet.
int IrqController::first_deliverable_locked() const {
    static_assert(kLines % 4 == 0 && sizeof(bool) == 1, "lines are scanned a word of flags at a time");
    for (int i = 0; i < kLines; i += 4) {
        uint32_t l, e;
        std::memcpy(&l, latch_ + i, 4);
        std::memcpy(&e, enabled_ + i, 4);
        // No line in this group is both latched and enabled. Scanning upwards makes the lowest
        // line number win.
        if ((l & e) == 0) continue;
        for (int j = i; j < i + 4; ++j)
            if (deliverable_locked(j)) return j;
    }
    return -1;
}

int IrqController::take() {
    std::lock_guard lk(m_);
    const int i = first_deliverable_locked();
    // Only the latch is consumed; the level stays for done() to look at.
    if (i >= 0) latch_[i] = false;
    return i;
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
    // A line latched while disabled is announced now; disabling one keeps its latch.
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
    // Sets no level, so done() does not repeat a posted event.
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
    // Counts disabled lines too, unlike any_deliverable().
    for (bool l : latch_)
        if (l)
            return true;
    return false;
}

bool IrqController::any_deliverable() {
    std::lock_guard lk(m_);
    return first_deliverable_locked() >= 0;
}

} // namespace sim
