// Models of the devices that the host's kernel adaptation layer drives, at
// the A9 cores' physical addresses (the bus's host view): the generic
// interrupt controller (distributor and per-core CPU interface), the six
// GPIO banks, general-purpose timer 1, UART3, the hardware spinlock module's
// host view (the same lock object the media cores use) and the control
// module. A device model's chip interrupt line n is GIC interrupt n + 32.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "board/turn_lock.h"
#include "soc/bus.h"
#include "soc/clock_manager.h"
#include "soc/devices.h"
#include "soc/irq.h"
#include "soc/mpu_models.h"
#include "soc/power_models.h"

namespace sim {

class Scheduler;

constexpr uint32_t kGicDistBase = 0x48241000;
constexpr uint32_t kGicCpuBase = 0x48240100;
constexpr uint32_t kGpioBankBase[6] = {0x4A310000, 0x48055000, 0x48057000, 0x48059000, 0x4805B000, 0x4805D000};
constexpr int kGpioBankLine0 = 29;   // chip lines 29-34: GIC 61-66
constexpr uint32_t kGpt1Base = 0x4A318000;
constexpr int kGpt1Line = 37;        // GIC 69
constexpr uint32_t kGpt3Base = 0x48034000;
constexpr int kGpt3Line = 39;        // GIC 71
constexpr uint32_t kUart3Base = 0x48020000;
constexpr uint32_t kHostSpinlockBase = 0x4A0F6000;
constexpr uint32_t kControlModuleBase = 0x4A002000;

// ---- GIC ---------------------------------------------------------------------

// Level inputs 32-159 from the device models; software interrupts 0-15
// through 0xF00, pending per target core and source core, always enabled
// (their set-enable bits read 1). An interrupt is
// deliverable to a core when it is pending, enabled, not active on that
// core, targeted at it (interrupts 0-31 are per core) and both the
// distributor and the core's CPU interface are on. Acknowledge (0x0C) takes
// the lowest-numbered deliverable interrupt of the highest priority (smallest
// value) and makes it active; end of interrupt (0x10) ends it; 0x18 shows
// what an acknowledge would take. Nothing deliverable reads 1023. The banked
// registers are chosen by the master (kMasterA9Core0/1).
class Gic {
public:
    static constexpr int kIrqs = 160;
    static constexpr int kCores = 2;
    static constexpr uint32_t kSpurious = 1023;

    struct Dist : DeviceModel {
        Gic* g;
        uint32_t read(int master, uint32_t offset, unsigned bytes) override;
        void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    };
    struct Cpu : DeviceModel {
        Gic* g;
        uint32_t read(int master, uint32_t offset, unsigned bytes) override;
        void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    };

    Gic();
    Dist dist;
    Cpu cpu;

    // Device side: the level of GIC interrupt irq (32-159).
    void set_input(int irq, bool level);
    bool input(int irq);
    // True when an acknowledge by `core` would take an interrupt.
    bool has_interrupt(int core);
    bool enabled(int irq);
    // Called (holding no lock of the model) whenever an interrupt may have
    // become deliverable.
    void set_listener(std::function<void()> fn);
    // An absent controller reads 0 everywhere (a board whose interrupt
    // controller does not answer).
    void set_absent(bool absent) { absent_ = absent; }
    // The MPU domain lost power: the distributor forgets its control,
    // enables, priorities, targets and configuration (the lines' levels
    // and the CPU interfaces stay).
    void power_loss();

private:
    static int core_of(int master) { return master == kMasterA9Core1 ? 1 : 0; }
    int best_locked(int core, int* src) const;
    bool deliverable_locked(int core, int irq) const;
    void changed();
    TurnLock m_;
    bool level_[kIrqs] = {};
    bool enable_[kCores][kIrqs] = {};      // 0-31 banked, 32-159 kept in core 0's row
    bool active_[kCores][kIrqs] = {};
    uint16_t sgi_src_[kCores][16] = {};    // bit s: pending from source core s
    uint8_t prio_[kCores][kIrqs] = {};
    uint8_t target_[kIrqs] = {};
    uint32_t config_[kIrqs / 16] = {};
    uint32_t dist_ctl_ = 0;
    uint32_t cpu_ctl_[kCores] = {};
    uint32_t pmr_[kCores] = {};
    int active_src_[kCores][16] = {};
    std::function<void()> listener_;
    bool absent_ = false;
};

// ---- GPIO bank -----------------------------------------------------------------

// Injected pin events set the pin's bit in status line n (0x2C, 0x30) when
// enabled in that line (set through 0x34/0x38, cleared through 0x3C/0x40);
// writing 1 to a status bit clears it. The bank's chip line is raised while
// status line 0 and its enable overlap. Every other word (data out 0x13C,
// wake enables 0x44/0x48, 0x120, system configuration) is storage; 0x114
// reads 1 (reset done).
class GpioBank : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x200;
    GpioBank(Gic& gic, int irq) : gic_(gic), irq_(irq) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    void inject(int pin);
    uint32_t word(uint32_t offset);

private:
    void update_locked(bool* level);
    Gic& gic_;
    int irq_;
    TurnLock m_;
    uint32_t w_[kSize / 4] = {};
};

// ---- GPT1 ---------------------------------------------------------------------

// A 32,768 Hz counter in board time (0x28), wrapping at 2^32, running while
// control bit 0 is set; writing the counter sets it. With compare enabled
// (control bit 6) the counter reaching the match (0x38) sets status bit 0
// (0x18, cleared by writing 1), which holds GIC 69 while enable bit 0 (0x1C)
// is set. Soft reset (2 at 0x10) is done at once (0x14 bit 0), unless the
// timer is set stuck in reset. The posted
// write bits (0x34) read 0, or stay set for post_delay_ns after a write.
// Any write of the trigger register (0x30) loads the counter from the load
// register (0x2C). General-purpose timer 3 is the same model on its own
// line.
class Gpt1 : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x80;
    Gpt1(Scheduler& clock, Gic& gic, int chip_line = kGpt1Line) : clock_(clock), gic_(gic), line_(chip_line) {}
    ~Gpt1() override;
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    uint32_t counter();
    uint32_t match();
    // The board time at which the armed match fires, or 0 when none is
    // armed (the match is a background timer: it does not keep the board
    // alive on its own).
    uint64_t armed_ns();
    // Presets the counter (as a write of 0x28 does).
    void set_counter(uint32_t v);
    void set_post_delay_ns(uint64_t ns) { post_delay_ns_ = ns; }
    // A timer whose soft reset never completes (0x14 reads 0).
    void set_stuck_in_reset(bool stuck) { stuck_ = stuck; }

private:
    uint32_t counter_locked() const;
    void arm_locked();
    static void fire(void* arg);
    void update_line_locked(bool* level);
    Scheduler& clock_;
    Gic& gic_;
    int line_;
    TurnLock m_;
    uint32_t w_[kSize / 4] = {};
    uint64_t base_ticks_ = 0;   // counter = ticks(now) - base_ticks_ + base_value_
    uint32_t base_value_ = 0;
    uint64_t timer_ = 0;
    uint64_t timer_ns_ = 0;
    uint64_t post_delay_ns_ = 0;
    uint64_t posted_until_ = 0;
    bool stuck_ = false;
};

// ---- UART3 --------------------------------------------------------------------

// 8-bit registers at word spacing. Transmitted bytes go to the sink (the
// MPU console); received bytes, each with its line-error bits (line status
// bits 1-4), are injected and read from 0x00. Line status bit 0 tells that a
// byte waits, bits 5-6 that the transmitter is empty. With line control bit
// 7 set, 0x00 and 0x04 are the divisor. Soft reset (2 at 0x54) is done at
// once (0x58 bit 0).
class Uart : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x100;
    explicit Uart(std::function<void(char)> sink) : sink_(std::move(sink)) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    void inject(uint8_t byte, uint8_t errors = 0);
    uint32_t reg(uint32_t offset);

private:
    std::function<void(char)> sink_;
    TurnLock m_;
    std::deque<std::pair<uint8_t, uint8_t>> rx_;
    uint32_t w_[kSize / 4] = {};
};

// ---- Spinlock module, host view ------------------------------------------------

// 0x10 system configuration (2 = soft reset), 0x14 system status (bit 0
// reset done), locks from 0x800: the media cores' Spinlocks object. The
// reset takes no lock from the media cores, which run already.
class HostSpinlocks : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    explicit HostSpinlocks(Spinlocks& locks) : locks_(locks) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    Spinlocks& locks_;
    TurnLock m_;
    uint32_t sysconfig_ = 0;
};

// ---- Control module -------------------------------------------------------------

// Storage, preset per silicon variant: the identification code (0x204), the
// die id words (0x200, 0x208, 0x20C, 0x210), the production ids (0x214,
// 0x218) and the adaptive-voltage calibration fuse words (0x22C-0x2DC).
// Variants 1-3 are silicon up to 0x3B94E02F; variant 4 is later silicon
// (0x4B95C02F).
class ControlModule : public DeviceModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    explicit ControlModule(int variant = 1) { preset(variant); }
    void preset(int variant);
    static uint32_t id_code(int variant);
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    TurnLock m_;
    uint32_t w_[kSize / 4] = {};
};

// ---- The host link stack's mailbox interrupt ------------------------------------

// The mailbox's host line is chip line 26, GIC interrupt 58; the host link
// stack, a processor stand-in on the MPU, takes it as line 26 of its own
// controller. While no kernel serves the A9 cores' interrupts, the link
// stack stands in for core 0's handler and the GIC input's level is passed
// on to its line as it is. A kernel that boots takes the route over
// (attach_kernel): the interrupt then goes through the distributor and CPU
// interface to the kernel's handler, the kernel latches the link stack's
// line (deliver), and when the link stack's handler is done (link_done)
// the kernel ends the interrupt, which enables it at the distributor again.
class HostLinkIrq {
public:
    static constexpr int kChipLine = 26;
    explicit HostLinkIrq(Gic& gic) : gic_(gic) {}
    void set_link(IrqController* link);
    // The mailbox model's level.
    void input(bool level);
    // The kernel's side: `link_enabled` is called once the link stack has
    // enabled its line, `link_done` each time its handler is done; both on
    // the link stack's context, holding no lock of the route.
    void attach_kernel(std::function<void()> link_enabled, std::function<void()> link_done);
    void detach_kernel();
    void deliver();
    // The link stack's side (the board's controller calls).
    void link_enable(bool on);
    void link_done();

private:
    Gic& gic_;
    IrqController* link_ = nullptr;
    TurnLock m_;
    bool kernel_ = false, enabled_ = false;
    std::function<void()> on_enabled_, on_done_;
};

// ---- The set ----------------------------------------------------------------------

// Every model above, mapped in the bus's host view. UART3's bytes go to
// `uart_sink`.
class HostDevices {
public:
    HostDevices(Bus& bus, Scheduler& clock, Spinlocks& locks, std::function<void(char)> uart_sink);
    HostDevices(const HostDevices&) = delete;
    HostDevices& operator=(const HostDevices&) = delete;
    bool installed() const { return installed_; }
    // Chip interrupt line n of a device model: GIC interrupt n + 32.
    void set_line(int chip_line, bool level) { gic.set_input(chip_line + 32, level); }

    Gic gic;
    GpioBank gpio[6];
    Gpt1 gpt1;
    Gpt1 gpt3;  // the HAL profiler's timer
    Uart uart3;
    HostSpinlocks spinlocks;
    ControlModule control;
    HostLinkIrq link_irq{gic};
    // PRM, CM1, CM2 and SCRM (soc/clock_manager.h).
    ClockManager clocks;
    // Voltage processors and controller, adaptive voltage, pads and the
    // interconnect's error logging (soc/power_models.h).
    PowerModels power;
    // The A9 cluster's level-2 cache, snoop control unit, private timers,
    // core power registers and save-and-restore RAM (soc/mpu_models.h).
    MpuModels mpu;

private:
    bool installed_;
};

} // namespace sim
