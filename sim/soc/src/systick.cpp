// The SysTick timer's registers (see systick.h).
#include "soc/systick.h"

namespace sim {

uint32_t SysTick::read(int, uint32_t offset, unsigned bytes) {
    std::lock_guard lk(m_);
    uint32_t v = 0;
    switch (offset & ~3u) {
    case 0x0: v = control_; break;
    case 0x4: v = reload_; break;
    case kCurrent: {
        // No counter is stepped; the current value is worked out from the time elapsed since
        // start_ns_, at 10 ns per tick.
        uint64_t ticks = (now_() - start_ns_) / 10;   // 100 MHz
        uint64_t period = uint64_t(reload_) + 1;
        // Counts down from reload_ to 0, then wraps: with reload_ 9 the period is 10, so after 25
        // ticks this gives 9 - 5 = 4.
        v = uint32_t(reload_ - ticks % period);
        break;
    }
    default: v = calib_; break;
    }
    return sub_word_extract(v, offset, bytes);
}

void SysTick::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    std::lock_guard lk(m_);
    switch (offset & ~3u) {
    case 0x0: control_ = sub_word_merge(control_, offset, bytes, value); break;
    case 0x4: reload_ = sub_word_merge(reload_, offset, bytes, value) & 0xFFFFFFu; break;
    // The written value is ignored: any write restarts the count, which then reads as reload_.
    case kCurrent: start_ns_ = now_(); break;
    default: calib_ = sub_word_merge(calib_, offset, bytes, value); break;
    }
}

} // namespace sim
