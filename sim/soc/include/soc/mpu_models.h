// Models of the A9 cluster's own blocks as the host's kernel adaptation
// layer sees them (the bus's host view):
//   - the PL310 level-2 cache controller (0x48242000): cache id and type
//     read-only; control (0x100), auxiliary control (0x104, preset
//     0x3E470000: 64 KB ways, 16 ways, 1 MB), prefetch (0xF60), power
//     (0xF80) and debug control (0xF40) are written by the secure monitor
//     only (rom_write); clean (0x7BC) and clean-and-invalidate (0x7FC) by
//     way clear themselves after kWayOpNs; cache sync (0x730) reads 0; every
//     write of a maintenance register (0x730-0x7FC) is recorded;
//   - the snoop control unit (0x48240000): control 0x00, configuration 0x04
//     (bits 0-1 the number of cores minus one, read-only), CPU power status
//     0x08 (storage), invalidate-all 0x0C (reads 0, writes counted);
//   - the private timer and watchdog block (0x48240600, 0x100 bytes):
//     storage banked per core;
//   - the two cores' power registers (0x48243400 core 0, 0x48243800
//     core 1): 0x00 power-state control, 0x04 status, 0x0C the "force on
//     first" word, 0x18 clock-state control (storage). Status bits 0-1
//     read control bits 0-1 once the core has been forced on (control
//     written with state 3; core 0 is on from reset, core 1 held by the
//     ROM reads 0 until then); bits 24-25 record a power loss (set by
//     power_loss(), write 1 to clear);
//   - the save-and-restore RAM (0x4A326000, three 8 KB pages: 0x4A326000,
//     0x4A328000, 0x4A32A000): plain RAM, with the media processors' flag
//     bits of the word at 0xD40 injectable.
// The wake-up generator (0x48281000 onwards) has no model: the host view
// keeps it as plain storage.
//
// A woken IO pad (pad_wake) also raises the power manager's MPU interrupt:
// PRM 0x10 bit 9 (IO wake-up event), which drives GIC interrupt 43 while
// PRM 0x18 bit 9 enables it, when the pad's wake-up and the global IO
// wake-up enable (PRM 0x1B20 bit 16) are on.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "soc/bus.h"
#include "soc/regkit.h"

namespace sim {

class Gic;
class PadBlock;
class ClockManagerBlock;

constexpr uint32_t kScuBase = 0x48240000, kPrivTimerBase = 0x48240600, kL2CacheBase = 0x48242000;
constexpr uint32_t kCorePowerBase[2] = {0x48243400, 0x48243800};
constexpr uint32_t kSarRamBase = 0x4A326000, kSarRamSize = 0x6000;

class Pl310 : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kCacheId = 0x000, kCacheType = 0x004, kControl = 0x100, kAuxControl = 0x104,
                              kSync = 0x730, kInvLine = 0x770, kCleanLine = 0x7B0, kCleanWay = 0x7BC,
                              kFlushLine = 0x7F0, kFlushWay = 0x7FC, kDebugControl = 0xF40, kPrefetch = 0xF60,
                              kPowerControl = 0xF80;
    static constexpr uint32_t kDefaultAux = 0x3E470000;
    static constexpr uint64_t kWayOpNs = 2000;
    struct Op {
        uint32_t reg, value;
        bool operator==(const Op& o) const { return reg == o.reg && value == o.value; }
    };
    explicit Pl310(Scheduler& clock);
    // The writes of the maintenance registers, in order.
    std::vector<Op> ops();
    void clear_ops();
    // A write by the secure monitor (the normal world cannot write these).
    void rom_write(uint32_t off, uint32_t value) { set(off, value); }
    // The MPU domain lost power: the controller comes back disabled.
    void power_loss() { set(kControl, 0); }

private:
    std::mutex ops_m_;
    std::vector<Op> ops_;
};

class Scu : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kControl = 0x00, kConfig = 0x04, kPowerStatus = 0x08, kInvalidateAll = 0x0C;
    explicit Scu(Scheduler& clock);
    void set_cores(int n);
    // The core's two bits of the CPU power status (0 normal, 3 off).
    uint32_t power_status(int core) { return (get(kPowerStatus) >> (8 * core)) & 3; }
    void set_power_status(int core, uint32_t v);
    unsigned invalidations() const { return invalidations_; }

private:
    unsigned invalidations_ = 0;
};

class PrivateTimers : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x100;
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    uint32_t word(int core, uint32_t offset);

private:
    std::mutex m_;
    uint32_t w_[2][kSize / 4] = {};
};

class CorePower : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kControl = 0x00, kStatus = 0x04, kForceOn = 0x0C, kClockControl = 0x18;
    static constexpr uint32_t kLastState = 3u << 24;
    // `on`: the core runs from reset (core 0); otherwise the ROM holds it.
    CorePower(Scheduler& clock, bool on);
    // The next power state programmed (control bits 0-1).
    uint32_t next_state() { return get(kControl) & 3; }
    // The core went down and came back: the status records the off state.
    void power_loss() { raise(kStatus, kLastState); }

private:
    bool forced_;
};

class SarRam : public RegisterModel {
public:
    static constexpr uint32_t kFlags = 0xD40;
    explicit SarRam(Scheduler& clock) : RegisterModel(kSarRamSize, &clock) {}
    // The media processors set flag bits of the word at 0xD40 and clear
    // them `ns` later (kNever: they never do).
    static constexpr uint64_t kNever = ~0ull;
    void hold_media_flags(uint32_t bits, uint64_t ns);
};

// The set, mapped in the host view by HostDevices.
class MpuModels {
public:
    MpuModels(Bus& bus, Scheduler& clock, Gic& gic, ClockManagerBlock& prm);
    MpuModels(const MpuModels&) = delete;
    MpuModels& operator=(const MpuModels&) = delete;
    bool installed() const { return installed_; }
    // A wake-up event on a pad of `block` (the event bit; the power
    // manager's interrupt when the pad may wake the system).
    void pad_wake(PadBlock& block, uint32_t offset);
    // Core `core` went down while its next power state was off and came
    // back: its status records it; when core 0 lost the whole MPU domain
    // (PRM 0x300 off) the L2 controller comes back disabled, and when the
    // CORE domain was in retention with its logic off (PRM 0x700 bits 0-2 =
    // 1) the interconnect's context-lost flag (PRM 0x724 bit 1) is set.
    void power_loss(int core);

    Pl310 l2;
    Scu scu;
    PrivateTimers timers;
    CorePower core_power[2];
    SarRam sar;

private:
    ClockManagerBlock& prm_;
    bool installed_;
};

}  // namespace sim
