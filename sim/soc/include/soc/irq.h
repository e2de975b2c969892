// Per-processor interrupt controller with numbered lines. Devices assert and
// deassert lines (level); software can post and clear the pending latch. A
// line is deliverable while pending and enabled; the controller then calls the
// notifier that the processor's kernel attached.
#pragma once
#include <cstdint>
#include <mutex>

#include "board/turn_lock.h"

namespace sim {

class IrqController {
public:
    static constexpr int kLines = 128;

    // The notifier is called without the controller's lock, from whatever
    // thread made a line deliverable. It must only record and wake (it may be
    // called while a device model holds its own lock). Attaching while a line
    // is already deliverable calls it at once.
    void attach(void (*notify)(void*), void* arg);

    // Device side.
    void assert_line(int line);    // sets the level and latches pending
    void deassert_line(int line);  // drops the level; the latch stays until taken or cleared
    bool asserted(int line);

    // For device models that change a line under their own lock: sets or
    // drops the level like assert_line()/deassert_line() but never calls the
    // notifier; returns true when the line became deliverable, and the model
    // then calls notify() once it holds no lock of its own.
    bool set_level(int line, bool on);
    void notify();

    // Processor side.
    int take();                    // lowest deliverable line, latch cleared; -1 none
    void done(int line);           // re-latch if still asserted
    void enable(int line, bool on);
    bool enabled(int line);
    void clear(int line);          // clears the latch
    void post(int line);           // software-set latch
    bool pending(int line);
    bool any_pending();
    bool any_deliverable();

private:
    static bool valid(int line) { return line >= 0 && line < kLines; }
    bool deliverable_locked(int line) const { return latch_[line] && enabled_[line]; }
    int first_deliverable_locked() const;   // -1: none
    // Sets the latch of `line`; true when that made it deliverable.
    bool latch_locked(int line);
    // Releases the lock, then calls the notifier.
    void notify_if_deliverable_locked(std::unique_lock<TurnLock>& lk);
    TurnLock m_;
    bool level_[kLines] = {};
    bool latch_[kLines] = {};
    bool enabled_[kLines] = {};
    void (*notify_)(void*) = nullptr;
    void* arg_ = nullptr;
};

} // namespace sim
