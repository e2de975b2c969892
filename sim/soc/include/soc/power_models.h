// Models of the chip's voltage and pad hardware as the host's kernel
// adaptation layer sees it (the bus's host view):
//   - the three voltage processors inside PRM (CORE at 0x1B40, MPU at
//     0x1B58, MVX at 0x1B70; six words each): a rising edge of bit 1 or bit
//     2 of the configuration word copies the initial voltage code (bits
//     8-15) into the voltage register (+0x0C, bits 0-7) and sets the
//     domain's voltage-change-done flag (PRM 0x14 bit 5 for MPU, PRM 0x10
//     bit 29 for MVX and bit 21 for CORE; both status words write 1 to
//     clear);
//   - the voltage controller's bypass (PRM 0x1BA0): setting bit 24 sends
//     {slave bits 0-6, register bits 8-15, data bits 16-23} to the
//     companion chip (its supply registers are slave 0x12's 0x55 MPU, 0x5B
//     CORE and 0x61 MVX); bit 24 then clears itself;
//   - the IO power control (PRM 0x1B20): bit 9 (wake-up clock status)
//     reads what bit 8 (wake-up clock request) holds;
//   - the three adaptive-voltage modules (0x4A0D9000 MPU, 0x4A0DB000 MVX,
//     0x4A0DD000 CORE): storage, except that a write of the limit
//     configuration (0x38) that leaves bits 22-23 clear (the module
//     stopping) sets event-status bit 0 (0x28) a moment later;
//   - the core and wake-up pad configuration blocks (0x4A100000,
//     0x4A31E000): 16-bit pad words; bit 0x8000 (wake-up event) is set by
//     injection only, reads back through writes and clears with the pad's
//     wake-up enable (0x4000);
//   - the interconnect's 18 target agents (error log at +0x48: bit 0
//     valid, bit 1 response error, writing bit 31 clears it; +0x40
//     storage) and its three flag collectors (0x44000500, 0x44801000,
//     0x45000200: application flags at 0x0C and debug flags at 0x14, one
//     bit per agent with a logged error, masks at 0x08 and 0x10), with
//     error injection.
// The memory controllers (0x4C000000, 0x4D000000) and the external-bus
// controller (0x50000000) have no model: the host view keeps them as plain
// storage (0x50000000 is the imaging subsystem only in the media view).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "soc/bus.h"
#include "soc/clock_manager.h"
#include "soc/regkit.h"

namespace sim {

class CompanionChipPort;
class Scheduler;

constexpr uint32_t kAdaptVoltBase[3] = {0x4A0D9000, 0x4A0DB000, 0x4A0DD000};  // MPU, MVX, CORE
constexpr uint32_t kCorePadBase = 0x4A100000, kWakeupPadBase = 0x4A31E000;
// PRM offsets of the voltage processors, by voltage domain index (0 MPU,
// 1 MVX, 2 CORE).
constexpr uint32_t kVoltageProcessorOffset[3] = {0x1B58, 0x1B70, 0x1B40};

// ---- voltage processors, the bypass and the IO power control, in PRM ------------

class VoltageControl {
public:
    explicit VoltageControl(ClockManagerBlock& prm);
    void set_companion(CompanionChipPort* chip) { chip_ = chip; }
    // How many times domain d's voltage processor loaded its initial code.
    unsigned loads(int domain) const { return domain >= 0 && domain < 3 ? loads_[domain] : 0; }
    // Every bypass transfer, in order: slave << 16 | register << 8 | data.
    const std::vector<uint32_t>& bypass_log() const { return bypass_; }
    // A controller that never finishes the next `transfers` bypass
    // transfers: bit 24 keeps reading 1 until the one after them starts.
    void set_bypass_stuck(unsigned transfers) { stuck_ = transfers; }

private:
    ClockManagerBlock& prm_;
    CompanionChipPort* chip_ = nullptr;
    uint32_t config_[3] = {};
    unsigned loads_[3] = {};
    std::vector<uint32_t> bypass_;
    unsigned stuck_ = 0;
    bool stuck_now_ = false;
};

// ---- adaptive-voltage modules -----------------------------------------------------

class AdaptVoltModule : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kEventStatus = 0x28, kLimitConfig = 0x38;
    static constexpr uint64_t kStopNs = 2000;
    explicit AdaptVoltModule(Scheduler& clock);
};

// ---- pad configuration blocks -------------------------------------------------------

class PadBlock : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint16_t kWakeEnable = 0x4000, kWakeEvent = 0x8000;
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    // Test side: the 16-bit pad word at `offset`, a preset (the event bit
    // included), and a wake-up event on the pad.
    uint16_t pad(uint32_t offset);
    void set_pad(uint32_t offset, uint16_t value);
    void inject_wake(uint32_t offset);

private:
    std::mutex m_;
    uint16_t w_[kSize / 2] = {};
};

// ---- interconnect error logging -----------------------------------------------------

class Interconnect {
public:
    static constexpr int kAgents = 18, kCollectors = 3;
    static const uint32_t kAgentAddr[kAgents];
    static const uint32_t kCollectorAddr[kCollectors];
    // Agent s's collector (its interconnect clock domain).
    static int collector_of(int agent);

    Interconnect();
    bool install(Bus& bus);
    // An error logged by agent `agent`: `response` sets bit 1 of its log
    // (a response error, else a standard one); `debug` reports it in the
    // collector's debug flags instead of the application flags.
    void inject_error(int agent, bool response, bool debug = false);
    uint32_t error_log(int agent);
    uint32_t collector_word(int collector, uint32_t offset);

private:
    struct Page : DeviceModel {
        Interconnect* ic;
        uint32_t base;
        uint32_t read(int master, uint32_t offset, unsigned bytes) override;
        void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    };
    uint32_t read_locked(uint32_t addr);
    void write_locked(uint32_t addr, uint32_t value);
    std::mutex m_;
    Page pages_[3];
    uint32_t log_[kAgents] = {};
    bool debug_[kAgents] = {};
    std::vector<std::pair<uint32_t, uint32_t>> storage_;  // address -> word
};

// ---- the set ------------------------------------------------------------------------

class PowerModels {
public:
    PowerModels(Bus& bus, Scheduler& clock, ClockManagerBlock& prm);
    PowerModels(const PowerModels&) = delete;
    PowerModels& operator=(const PowerModels&) = delete;
    bool installed() const { return installed_; }
    // The companion chip that the voltage controller's bypass reaches.
    void set_companion(CompanionChipPort* chip) { voltage.set_companion(chip); }

    VoltageControl voltage;
    AdaptVoltModule adapt_volt[3];  // by voltage domain index: MPU, MVX, CORE
    PadBlock core_pads, wakeup_pads;
    Interconnect l3;

private:
    bool installed_;
};

}  // namespace sim
