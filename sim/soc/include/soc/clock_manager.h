// Models of the chip's power and clock manager as the host's kernel
// adaptation layer sees it: the power and reset manager (PRM, 0x4A306000),
// the two clock manager blocks (CM1 0x4A004000, CM2 0x4A008000) and the
// system clock block (SCRM, 0x4A30A000), in the bus's host view.
//
// Behaviour (everything else is storage, preset by the board with what the
// boot loader left on):
//   - module clock-control registers (one per clocked module): bits 0-1 the
//     module mode; bits 16-17 the idle status, which reads 0 (functional)
//     while the mode is 1 or 2 and 3 (disabled) otherwise. A module can be
//     given a delay: after its mode leaves 0 the status reads 1 (in
//     transition) for that long; kNever keeps it there for good. The USB
//     host module's standby status (CM2 0x1358 bit 18) reads 1 while it is
//     disabled.
//   - DPLL mode registers: bit 0 of the idle-status register 4 bytes above
//     reads 1 while the enable mode (bits 0-2) is 7 (locked).
//   - CM1 0x260 and 0x264 (the CORE shadow registers): bit 0 clears itself
//     a moment after it is set.
//   - PRM power domains: bits 0-1 of the status register 4 bytes above the
//     control register follow the control's power state; the last-state
//     bits a test injects are OR-ed in until it clears them.
//   - PRM 0x1BA0 (voltage-controller bypass): bit 24 clears itself.
//   - PRM 0x1B00 (reset control): writing 3 resets the MPU; a listener
//     hears it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "soc/regkit.h"

namespace sim {

constexpr uint32_t kPrmBase = 0x4A306000, kCm1Base = 0x4A004000, kCm2Base = 0x4A008000, kScrmBase = 0x4A30A000;

class ClockManagerBlock : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x2000;
    static constexpr uint64_t kNever = ~0ull;
    enum Kind { Prm, Cm1, Cm2, Scrm };
    ClockManagerBlock(Kind kind, Scheduler& clock);

    // The module at clock-control offset `off` stays in transition for `ns`
    // after its mode leaves 0 (kNever: for ever; 0: none).
    void set_module_delay(uint32_t off, uint64_t ns);
    // PRM power domains: bits OR-ed into the status register of the domain
    // whose control register is at `ctrl_off`.
    void set_last_state(uint32_t ctrl_off, uint32_t bits);
    // PRM: called with the value written to the reset control.
    void set_reset_listener(std::function<void(uint32_t)> fn);
    bool is_module(uint32_t off) const { return modules_.count(off & ~3u) != 0; }

private:
    struct Module {
        uint64_t ready_at = 0;
        uint64_t delay = 0;
        bool on = false;
    };
    void add_module(uint32_t off);
    Kind kind_;
    Scheduler& clock_;
    std::map<uint32_t, Module> modules_;
    std::map<uint32_t, uint32_t> last_state_;
    std::function<void(uint32_t)> reset_listener_;
};

// The four blocks, mapped in the host view, with the boot loader's state.
class ClockManager {
public:
    ClockManager(Bus& bus, Scheduler& clock);
    bool installed() const { return installed_; }
    // What the boot loader leaves: the always-on and boot modules running,
    // clock domains automatic, power domains on, a few context-lost flags.
    void preset_boot_state();
    ClockManagerBlock prm, cm1, cm2, scrm;

private:
    bool installed_;
};

}  // namespace sim
