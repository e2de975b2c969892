#include "soc/clock_manager.h"

#include "board/scheduler.h"

namespace sim {

namespace {

// Clock-control offsets of the clocked modules, per block.
const uint32_t kPrmModules[] = {0x1820, 0x1830, 0x1838, 0x1840, 0x1850, 0x1860, 0x1878, 0x1888, 0x1A20};
const uint32_t kCm1Modules[] = {0x320, 0x420, 0x520, 0x528, 0x530, 0x538, 0x540, 0x548, 0x550,
                                0x558, 0x560, 0x568, 0x570, 0x578, 0x580, 0x588};
const uint32_t kCm2Modules[] = {
    0x628,  0x630,  0x638,  0x720,  0x820,  0x828,  0x830,  0x920,  0xA20,  0xB20,  0xB28,  0xB30,  0xB38,
    0xB40,  0xC20,  0xC30,  0xD20,  0xD28,  0xD30,  0xD38,  0xE20,  0xE28,  0xE40,  0xF20,  0xF28,  0x1020,
    0x1028, 0x1120, 0x1220, 0x1328, 0x1330, 0x1338, 0x1358, 0x1360, 0x1368, 0x1378, 0x13D0, 0x13E0, 0x1428,
    0x1430, 0x1438, 0x1440, 0x1448, 0x1450, 0x1458, 0x1460, 0x1468, 0x1470, 0x1478, 0x1480, 0x1488, 0x14A0,
    0x14A8, 0x14B0, 0x14B8, 0x14C0, 0x14E0, 0x14F0, 0x14F8, 0x1500, 0x1508, 0x1520, 0x1528, 0x1538, 0x1540,
    0x1548, 0x1550, 0x1558, 0x1560};
// DPLL mode registers.
const uint32_t kCm1Dplls[] = {0x160, 0x1A0, 0x1E0, 0x120};
const uint32_t kCm2Dplls[] = {0x140, 0x180};
// PRM power-domain control registers.
const uint32_t kPowerDomains[] = {0x1900, 0x1000, 0x700, 0x1100, 0x1200, 0x1300, 0x1400, 0x500, 0xF00, 0x400, 0x300};

// The media view's windows on PRM and CM2 (see the constructor).
constexpr uint32_t kMediaPrmBase = 0xAA306000, kMediaCm2Base = 0xAA008000, kMediaWindow = 0x200;

constexpr uint32_t kIdleShift = 16, kIdleMask = 3u << kIdleShift;
constexpr uint64_t kShadowNs = 5000;   // CORE shadow-register update
constexpr uint32_t kUsbHostClkCtrl = 0x1358, kStandby = 1u << 18;

}  // namespace

ClockManagerBlock::ClockManagerBlock(Kind kind, Scheduler& clock) : RegisterModel(kSize, &clock), kind_(kind), clock_(clock) {
    switch (kind) {
    case Prm:
        for (uint32_t off : kPrmModules) add_module(off);
        // Context-lost flags (bits 0-1 of each module's context register)
        // are cleared by writing them back.
        for (uint32_t off : kPrmModules) w1c(off - 0xFC, 3);
        for (uint32_t off : kCm1Modules) w1c(off + 4, 3);
        for (uint32_t off : kCm2Modules) w1c(off + 4, 3);
        for (uint32_t ctl : kPowerDomains) {
            on_read(ctl + 4, [this, ctl](uint32_t stored, int) {
                auto it = last_state_.find(ctl);
                return (stored & ~3u) | (get(ctl) & 3u) | (it == last_state_.end() ? 0 : it->second);
            });
        }
        self_clear(0x1BA0, 1u << 24, 1000);
        on_write(0x1B00, [this](uint32_t v, uint32_t, int master) {
            if (master != kMasterPreset && reset_listener_) reset_listener_(v);
        });
        break;
    case Cm1:
        for (uint32_t off : kCm1Modules) add_module(off);
        for (uint32_t m : kCm1Dplls)
            on_read(m + 4, [this, m](uint32_t stored, int) { return (stored & ~1u) | ((get(m) & 7) == 7 ? 1u : 0u); });
        self_clear(0x260, 1, kShadowNs);
        self_clear(0x264, 1, kShadowNs);
        break;
    case Cm2:
        for (uint32_t off : kCm2Modules) add_module(off);
        for (uint32_t m : kCm2Dplls)
            on_read(m + 4, [this, m](uint32_t stored, int) { return (stored & ~1u) | ((get(m) & 7) == 7 ? 1u : 0u); });
        break;
    case Scrm:
        break;
    }
}

void ClockManagerBlock::add_module(uint32_t off) {
    modules_[off] = Module{};
    reg(off, 0, kIdleMask);
    on_write(off, [this, off](uint32_t, uint32_t, int) {
        // A module that leaves "disabled" is in transition for its delay.
        Module& m = modules_[off];
        bool on = (get(off) & 3) == 1 || (get(off) & 3) == 2;
        if (on && !m.on) m.ready_at = m.delay == kNever ? kNever : clock_.now_ns() + m.delay;
        m.on = on;
    });
    on_read(off, [this, off](uint32_t stored, int) {
        Module& m = modules_[off];
        uint32_t mode = stored & 3;
        uint32_t idle = 3;
        if (mode == 1 || mode == 2) idle = m.ready_at != kNever && clock_.now_ns() >= m.ready_at ? 0 : 1;
        uint32_t word = (stored & ~kIdleMask) | (idle << kIdleShift);
        // The USB host module has an initiator port: its standby status
        // (bit 18) reads 1 while the module is disabled.
        if (kind_ == Cm2 && off == kUsbHostClkCtrl) word = (word & ~kStandby) | (idle == 3 ? kStandby : 0);
        return word;
    });
}

void ClockManagerBlock::set_module_delay(uint32_t off, uint64_t ns) {
    std::lock_guard lk(m_);
    modules_[off & ~3u].delay = ns;
}

void ClockManagerBlock::set_last_state(uint32_t ctrl_off, uint32_t bits) {
    std::lock_guard lk(m_);
    last_state_[ctrl_off & ~3u] = bits;
}

void ClockManagerBlock::set_reset_listener(std::function<void(uint32_t)> fn) {
    std::lock_guard lk(m_);
    reset_listener_ = std::move(fn);
}

ClockManager::ClockManager(Bus& bus, Scheduler& clock)
    : prm(ClockManagerBlock::Prm, clock), cm1(ClockManagerBlock::Cm1, clock), cm2(ClockManagerBlock::Cm2, clock),
      scrm(ClockManagerBlock::Scrm, clock) {
    bool ok = bus.map_view(BusView::Host, kPrmBase, ClockManagerBlock::kSize, &prm);
    ok = bus.map_view(BusView::Host, kCm1Base, ClockManagerBlock::kSize, &cm1) && ok;
    ok = bus.map_view(BusView::Host, kCm2Base, ClockManagerBlock::kSize, &cm2) && ok;
    ok = bus.map_view(BusView::Host, kScrmBase, 0x1000, &scrm) && ok;
    // The media cores reach the same blocks at 0xAA000000 + (address -
    // 0x4A000000). Their view maps what the media firmware reads of the
    // clock tree: the first 0x200 bytes of PRM (the system clock selection
    // at 0x110) and of CM2 (the peripheral DPLL at 0x140-0x164, clock
    // generator 2 of the external clock outputs); the rest of the window
    // stays plain storage there.
    ok = bus.map_view(BusView::Media, kMediaPrmBase, kMediaWindow, &prm) && ok;
    ok = bus.map_view(BusView::Media, kMediaCm2Base, kMediaWindow, &cm2) && ok;
    installed_ = ok;
    preset_boot_state();
}

void ClockManager::preset_boot_state() {
    // Modules the boot loader left running (wake-up domain, interconnects,
    // memory, the boot peripherals), with their module modes.
    const std::pair<uint32_t, uint32_t> prm_on[] = {{0x1820, 1}, {0x1830, 2}, {0x1838, 1}, {0x1840, 2}, {0x1850, 1}};
    const std::pair<uint32_t, uint32_t> cm1_on[] = {{0x320, 1}, {0x520, 1}};
    const std::pair<uint32_t, uint32_t> cm2_on[] = {
        {0x720, 1},  {0x820, 1},  {0x828, 1},  {0x830, 1},  {0xB20, 1},  {0xB28, 1},  {0xB30, 1},  {0xB38, 1},
        {0xC20, 1},  {0xC30, 1},  {0xD20, 1},  {0xD28, 1},  {0xD30, 1},  {0xE20, 1},  {0x1120, 2}, {0x1328, 2},
        {0x1330, 2}, {0x1378, 2}, {0x1438, 2}, {0x1458, 1}, {0x1460, 1}, {0x1468, 1}, {0x1470, 1}, {0x1478, 1},
        {0x1480, 1}, {0x14A0, 2}, {0x14C0, 1}, {0x1550, 2}};
    for (auto [off, mode] : prm_on) prm.set(off, mode);
    for (auto [off, mode] : cm1_on) cm1.set(off, mode);
    for (auto [off, mode] : cm2_on) cm2.set(off, mode);
    // Clock domains automatic, power domains on.
    for (uint32_t off : {0x300u, 0x400u, 0x500u}) cm1.set(off, 3);
    for (uint32_t off : {0x600u, 0x700u, 0x800u, 0x900u, 0xA00u, 0xB00u, 0xC00u, 0xD00u, 0xE00u, 0xF00u, 0x1000u,
                         0x1100u, 0x1200u, 0x1300u, 0x1400u})
        cm2.set(off, 3);
    for (uint32_t off : kPowerDomains) prm.set(off, 3);
    // The system clock selection (38.4 MHz).
    prm.set(0x110, 7);
    // The peripheral DPLL locked (enable mode 7): N 1 and M 5 (192 MHz),
    // its third output divided by 4: 48 MHz, the source of the external
    // clock outputs.
    cm2.set(0x140, 7);
    cm2.set(0x14C, (5u << 8) | 1);
    cm2.set(0x154, 4);
    // Context-lost flags left over from the boot loader's run.
    prm.set(0x1554, 1);
    prm.set(0x14A4, 3);
    prm.set(0x1744, 1);
}

}  // namespace sim
