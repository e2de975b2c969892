// The Cortex-M3 SysTick timer's registers (0xE000E010..0xE000E01F): the
// current-value register counts down from the reload value at 100 MHz of
// board time, so code that stamps events with it (the codecs' debug
// records) sees the board's clock. Control, reload and calibration hold
// what is written; a write to the current value starts the count again.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "soc/bus.h"

namespace sim {

class SysTick : public DeviceModel {
public:
    static constexpr uint32_t kBase = 0xE000E010;
    static constexpr uint32_t kSize = 0x10;
    static constexpr uint32_t kCurrent = 0x08;   // 0xE000E018
    // `now_ns` gives the board's time.
    explicit SysTick(std::function<uint64_t()> now_ns) : now_(std::move(now_ns)) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    std::function<uint64_t()> now_;
    std::mutex m_;
    uint32_t control_ = 0, reload_ = 0xFFFFFF, calib_ = 0;
    uint64_t start_ns_ = 0;
};

} // namespace sim
