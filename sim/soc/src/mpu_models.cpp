/*
 * Models the register blocks around a two-core processor and maps each into the host view of the
 * bus. Most rest on RegisterModel, so a bus write first changes the stored word by its masks and
 * then runs the hook set up in the constructor; the private timers are plain banked storage.
 * MpuModels ties the blocks to the clock manager block, whose registers decide whether a pad wake
 * raises an interrupt and how far a core's power loss reaches.
 */
#include "soc/mpu_models.h"

#include "soc/clock_manager.h"
#include "soc/host_devices.h"
#include "soc/power_models.h"

namespace sim {

// ---- PL310 ----------------------------------------------------------------------

Pl310::Pl310(Scheduler& clock) : RegisterModel(kSize, &clock) {
    // The all-ones read-only mask makes bus writes leave the value alone, while model code can
    // still change it with set().
    reg(kCacheId, 0x410000C4, 0xFFFFFFFFu);
    reg(kCacheType, 0x9E300300, 0xFFFFFFFFu);
    reg(kControl, 1, 0xFFFFFFFFu);
    reg(kAuxControl, kDefaultAux, 0xFFFFFFFFu);
    for (uint32_t off : {kDebugControl, kPrefetch, kPowerControl}) reg(off, 0, 0xFFFFFFFFu);
    self_clear(kSync, 0xFFFFFFFFu);
    // With a delay the way bits stay set until kWayOpNs has passed, so a polling loop sees a busy
    // phase; kSync above clears within the write itself.
    self_clear(kCleanWay, 0xFFFF, kWayOpNs);
    self_clear(kFlushWay, 0xFFFF, kWayOpNs);
    for (uint32_t off : {kSync, kInvLine, kCleanLine, kCleanWay, kFlushLine, kFlushWay}) {
        on_write(off, [this, off](uint32_t v, uint32_t, int) {
            std::lock_guard lk(ops_m_);
            ops_.push_back({off, v});
        });
    }
}

std::vector<Pl310::Op> Pl310::ops() {
    std::lock_guard lk(ops_m_);
    return ops_;
}

void Pl310::clear_ops() {
    std::lock_guard lk(ops_m_);
    ops_.clear();
}

// ---- SCU ------------------------------------------------------------------------

Scu::Scu(Scheduler& clock) : RegisterModel(kSize, &clock) {
    reg(kConfig, 1, 0xFFFFFFFFu);
    self_clear(kInvalidateAll, 0xFFFFFFFFu);
    on_write(kInvalidateAll, [this](uint32_t, uint32_t, int) { ++invalidations_; });
}

// The field holds the core count less one, clamped to 0..3: 2 gives 1, and 7 gives 3.
void Scu::set_cores(int n) { set(kConfig, uint32_t(n < 1 ? 0 : n > 4 ? 3 : n - 1)); }

void Scu::set_power_status(int core, uint32_t v) {
    // Each core has two bits at the bottom of its own byte, so core 2 uses bits 16 and 17; core
    // must be 0 to 3.
    uint32_t shift = 8u * uint32_t(core);
    set(kPowerStatus, (get(kPowerStatus) & ~(3u << shift)) | ((v & 3) << shift));
}

// ---- private timers -------------------------------------------------------------

uint32_t PrivateTimers::read(int master, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    // The bank follows the requesting master: core 1 gets bank 1 and any other master bank 0.
    return sub_word_extract(w_[master == kMasterA9Core1 ? 1 : 0][(off & (kSize - 1)) / 4], off, bytes);
}

void PrivateTimers::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    std::lock_guard lk(m_);
    uint32_t& w = w_[master == kMasterA9Core1 ? 1 : 0][(off & (kSize - 1)) / 4];
    w = sub_word_merge(w, off, bytes, value);
}

uint32_t PrivateTimers::word(int core, uint32_t off) {
    std::lock_guard lk(m_);
    return w_[core ? 1 : 0][(off & (kSize - 1)) / 4];
}

// ---- core power -----------------------------------------------------------------

CorePower::CorePower(Scheduler& clock, bool on) : RegisterModel(kSize, &clock), forced_(on) {
    reg(kControl, on ? 3 : 0);
    w1c(kStatus, kLastState);
    on_write(kControl, [this](uint32_t, uint32_t, int) {
        if ((get(kControl) & 3) == 3) forced_ = true;
    });
    on_read(kStatus, [this](uint32_t stored, int) {
        // Until forced_ is set the low two bits read 0. Starting off, a control write of 1 still
        // reads 0; after a write of 3, a later 1 reads back as 1.
        return (stored & ~3u) | (forced_ ? get(kControl) & 3 : 0);
    });
}

// ---- save-and-restore RAM -------------------------------------------------------

void SarRam::hold_media_flags(uint32_t bits, uint64_t ns) {
    set(kFlags, get(kFlags) | bits);
    // The clear works on the flags as they stand when it runs, so other bits set meanwhile
    // survive.
    if (ns != kNever) after(ns, [this, bits] { set(kFlags, get(kFlags) & ~bits); });
}

// ---- the set --------------------------------------------------------------------

namespace {
constexpr uint32_t kPrmIrqStatus = 0x10, kPrmIrqEnable = 0x18, kPrmIoEvent = 0x200, kPrmIoPower = 0x1B20,
                   kGlobalIoWake = 1u << 16;
constexpr int kPrcmMpuIrq = 43;
}  // namespace

MpuModels::MpuModels(Bus& bus, Scheduler& clock, Gic& gic, ClockManagerBlock& prm)
    : l2(clock), scu(clock), core_power{{clock, true}, {clock, false}}, sar(clock), prm_(prm) {
    bool ok = bus.map_view(BusView::Host, kScuBase, Scu::kSize, &scu);
    // The call stands before "&& ok" so that a failed mapping does not skip the later ones.
    ok = bus.map_view(BusView::Host, kPrivTimerBase, PrivateTimers::kSize, &timers) && ok;
    ok = bus.map_view(BusView::Host, kL2CacheBase, Pl310::kSize, &l2) && ok;
    for (int c = 0; c < 2; ++c) ok = bus.map_view(BusView::Host, kCorePowerBase[c], CorePower::kSize, &core_power[c]) && ok;
    ok = bus.map_view(BusView::Host, kSarRamBase, kSarRamSize, &sar) && ok;
    installed_ = ok;
    prm_.output(kPrmIrqStatus, kPrmIrqEnable, kPrmIoEvent, [&gic](bool level) { gic.set_input(kPrcmMpuIrq, level); });
}

void MpuModels::pad_wake(PadBlock& block, uint32_t off) {
    block.inject_wake(off);
    // The pad keeps its wake flag either way; the interrupt status also needs the pad's enable and
    // the global one.
    if ((block.pad(off) & PadBlock::kWakeEnable) && (prm_.get(kPrmIoPower) & kGlobalIoWake))
        prm_.raise(kPrmIrqStatus, kPrmIoEvent);
}

void MpuModels::power_loss(int core) {
    core_power[core & 1].power_loss();
    // Core 1 stops here; for core 0 the cache controller is affected only when the low two bits of
    // 0x300 are zero.
    if ((core & 1) || (prm_.get(0x300) & 3) != 0) return;
    l2.power_loss();
    if ((prm_.get(0x700) & 7) == 1) prm_.set(0x724, prm_.get(0x724) | 2);
}

}  // namespace sim
