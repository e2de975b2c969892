/*
 * Models power-control hardware that firmware commands or polls: voltage changes, module stop
 * events, pad wake flags and interconnect error logs. VoltageControl has no register block of its
 * own but hangs hooks on the clock manager block, so a write there carries out the change and
 * raises its done flag before returning. The pads and the interconnect keep their own storage and
 * lock, and callers can plant wakes or errors in them directly. PowerModels builds the set and
 * maps what needs a bus address.
 */
#include "soc/power_models.h"

#include "board/scheduler.h"
#include "soc/companion_chip.h"

namespace sim {

namespace {
constexpr uint32_t kPrmIrqStatus0 = 0x10, kPrmIrqStatus1 = 0x14;
constexpr uint32_t kBypass = 0x1BA0, kBypassValid = 1u << 24;
constexpr uint32_t kIoPowerControl = 0x1B20, kWakeClockRequest = 1u << 8, kWakeClockStatus = 1u << 9;
// Voltage-change-done flags by voltage domain index: (status word, bit).
constexpr uint32_t kDoneWord[3] = {kPrmIrqStatus1, kPrmIrqStatus0, kPrmIrqStatus0};
constexpr uint32_t kDoneBit[3] = {1u << 5, 1u << 29, 1u << 21};
}  // namespace

// ---- voltage processors, the bypass and the IO power control ---------------------

VoltageControl::VoltageControl(ClockManagerBlock& prm) : prm_(prm) {
    prm_.w1c(kPrmIrqStatus0, 0xFFFFFFFFu);
    prm_.w1c(kPrmIrqStatus1, 0xFFFFFFFFu);
    for (int d = 0; d < 3; ++d) {
        uint32_t cfg = kVoltageProcessorOffset[d];
        prm_.on_write(cfg, [this, d, cfg](uint32_t, uint32_t, int master) {
            // The full register is fetched because the hook's value argument has zeros in bytes
            // that were not written.
            uint32_t now = prm_.get(cfg), before = config_[d];
            // Recorded even for preset writes, so that the next ordinary write is compared with
            // the preset value; a preset itself loads nothing.
            config_[d] = now;
            if (master == kMasterPreset) return;
            // A rising edge of the load (bit 1) or force (bit 2) bit.
            if ((now & ~before) & 6u) {
                ++loads_[d];
                uint32_t vreg = cfg + 0x0C;
                prm_.set(vreg, (prm_.get(vreg) & ~0xFFu) | ((now >> 8) & 0xFF));
                prm_.raise(kDoneWord[d], kDoneBit[d]);
            }
        });
    }
    prm_.on_write(kBypass, [this](uint32_t, uint32_t, int master) {
        uint32_t v = prm_.get(kBypass);
        // Presets and writes without the valid bit start no transfer.
        if (master == kMasterPreset || !(v & kBypassValid)) return;
        uint32_t slave = v & 0x7F, reg = (v >> 8) & 0xFF, data = (v >> 16) & 0xFF;
        // A register value of 0x01395B12 splits into slave 0x12, register 0x5B and data 0x39,
        // logged as 0x125B39.
        bypass_.push_back(slave << 16 | reg << 8 | data);
        // Each request uses up one count of stuck_, and stuck_now_ keeps the valid bit reading as
        // set until the next request. The chip still gets the write.
        stuck_now_ = stuck_ > 0;
        if (stuck_) --stuck_;
        if (chip_) chip_->write_reg(slave << 16 | reg, uint8_t(data));
    });
    prm_.on_read(kBypass, [this](uint32_t stored, int) { return stuck_now_ ? stored | kBypassValid : stored; });
    prm_.on_read(kIoPowerControl, [](uint32_t stored, int) {
        // The status bit follows the request on bus reads: a stored 0x100 reads as 0x300, while
        // get() still returns 0x100.
        return (stored & ~kWakeClockStatus) | ((stored & kWakeClockRequest) ? kWakeClockStatus : 0);
    });
}

// ---- adaptive-voltage modules -----------------------------------------------------

AdaptVoltModule::AdaptVoltModule(Scheduler& clock) : RegisterModel(kSize, &clock) {
    on_write(kLimitConfig, [this](uint32_t, uint32_t, int master) {
        // The event is for writes that leave both bits 22 and 23 clear; it comes kStopNs later,
        // giving firmware something to wait for.
        if (master == kMasterPreset || (get(kLimitConfig) & (3u << 22))) return;
        after(kStopNs, [this] { raise(kEventStatus, 1); });
    });
}

// ---- pad configuration blocks -------------------------------------------------------

uint32_t PadBlock::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(m_);
    uint32_t i = (off & (kSize - 1)) / 2;
    if (bytes == 1) return (w_[i] >> (8 * (off & 1))) & 0xFF;
    if (bytes == 2) return w_[i];
    // A word access covers an even pad and the odd one after it, so offset 6 returns pads 2 and 3.
    return w_[i & ~1u] | uint32_t(w_[(i & ~1u) + 1]) << 16;
}

void PadBlock::write(int master, uint32_t off, unsigned bytes, uint32_t value) {
    std::lock_guard lk(m_);
    // All bus writes pass through here. Only a preset can write the wake event flag; others keep
    // the pad's current one. Clearing the wake enable also drops the event, for presets too.
    auto put = [&](uint32_t i, uint16_t v) {
        if (master != kMasterPreset) v = uint16_t((v & ~kWakeEvent) | (w_[i] & kWakeEvent));
        if (!(v & kWakeEnable)) v = uint16_t(v & ~kWakeEvent);
        w_[i] = v;
    };
    uint32_t i = (off & (kSize - 1)) / 2;
    if (bytes == 1) {
        unsigned sh = 8 * (off & 1);
        // A byte write is widened to its whole pad first, so the wake rules apply to it as well.
        put(i, uint16_t((w_[i] & ~(0xFFu << sh)) | ((value & 0xFF) << sh)));
    } else if (bytes == 2) {
        put(i, uint16_t(value));
    } else {
        put(i & ~1u, uint16_t(value));
        put((i & ~1u) + 1, uint16_t(value >> 16));
    }
}

uint16_t PadBlock::pad(uint32_t off) {
    std::lock_guard lk(m_);
    return w_[(off & (kSize - 1)) / 2];
}

void PadBlock::set_pad(uint32_t off, uint16_t v) {
    std::lock_guard lk(m_);
    // Stores the value as given, bypassing the wake rules that bus writes obey.
    w_[(off & (kSize - 1)) / 2] = v;
}

void PadBlock::inject_wake(uint32_t off) {
    std::lock_guard lk(m_);
    // Set whether or not wake is enabled; the next bus write that leaves the enable clear removes
    // it.
    w_[(off & (kSize - 1)) / 2] |= kWakeEvent;
}

// ---- interconnect error logging -----------------------------------------------------

const uint32_t Interconnect::kAgentAddr[kAgents] = {
    0x44000100, 0x44000200, 0x44000300, 0x44000400, 0x44800100, 0x44800200, 0x44800300, 0x44800400, 0x44800500,
    0x44800600, 0x44800700, 0x44800800, 0x44800900, 0x44800A00, 0x44800B00, 0x44800C00, 0x44801600, 0x45000100};
const uint32_t Interconnect::kCollectorAddr[kCollectors] = {0x44000500, 0x44801000, 0x45000200};

namespace {
constexpr uint32_t kPageBase[3] = {0x44000000, 0x44800000, 0x45000000};
constexpr uint32_t kPageSize[3] = {0x1000, 0x2000, 0x1000};
constexpr uint32_t kErrorLog = 0x48, kLogValid = 1, kLogClear = 1u << 31;
constexpr uint32_t kAppFlags = 0x0C, kDebugFlags = 0x14;
}  // namespace

// The split must match the order of kAgentAddr: agents 0 to 3, then 4 to 16, then 17.
int Interconnect::collector_of(int agent) { return agent < 4 ? 0 : agent < 17 ? 1 : 2; }

Interconnect::Interconnect() {
    for (int p = 0; p < 3; ++p) {
        pages_[p].ic = this;
        pages_[p].base = kPageBase[p];
    }
}

bool Interconnect::install(Bus& bus) {
    bool ok = true;
    for (int p = 0; p < 3; ++p) ok = bus.map_view(BusView::Host, kPageBase[p], kPageSize[p], &pages_[p]) && ok;
    return ok;
}

// The caller must hold m_. Agent logs are matched first, then collector flags, then words written
// earlier; an address never written reads 0.
uint32_t Interconnect::read_locked(uint32_t addr) {
    for (int s = 0; s < kAgents; ++s)
        if (addr == kAgentAddr[s] + kErrorLog) return log_[s];
    for (int c = 0; c < kCollectors; ++c) {
        if (addr != kCollectorAddr[c] + kAppFlags && addr != kCollectorAddr[c] + kDebugFlags) continue;
        bool debug = addr == kCollectorAddr[c] + kDebugFlags;
        uint32_t flags = 0;
        // Flags are worked out on each read, so they cannot disagree with the logs. The bit is the
        // agent's overall number: agent 5 shows as 0x20 in collector 1.
        for (int s = 0; s < kAgents; ++s)
            if (collector_of(s) == c && (log_[s] & kLogValid) && debug_[s] == debug) flags |= 1u << s;
        return flags;
    }
    for (auto& [a, v] : storage_)
        if (a == addr) return v;
    return 0;
}

void Interconnect::write_locked(uint32_t addr, uint32_t value) {
    for (int s = 0; s < kAgents; ++s)
        if (addr == kAgentAddr[s] + kErrorLog) {
            // A log is cleared by writing bit 31; other values are ignored.
            if (value & kLogClear) log_[s] = 0;
            return;
        }
    for (int c = 0; c < kCollectors; ++c)
        if (addr == kCollectorAddr[c] + kAppFlags || addr == kCollectorAddr[c] + kDebugFlags) return;
    for (auto& [a, v] : storage_)
        if (a == addr) {
            v = value;
            return;
        }
    storage_.emplace_back(addr, value);
}

uint32_t Interconnect::Page::read(int, uint32_t off, unsigned bytes) {
    std::lock_guard lk(ic->m_);
    uint32_t addr = base + off;
    return sub_word_extract(ic->read_locked(addr & ~3u), addr, bytes);
}

void Interconnect::Page::write(int, uint32_t off, unsigned bytes, uint32_t value) {
    std::lock_guard lk(ic->m_);
    uint32_t addr = base + off;
    // The lock spans the read and the write, so bytes outside a narrow access keep their current
    // value without a race.
    ic->write_locked(addr & ~3u, sub_word_merge(ic->read_locked(addr & ~3u), addr, bytes, value));
}

void Interconnect::inject_error(int agent, bool response, bool debug) {
    if (agent < 0 || agent >= kAgents) return;
    std::lock_guard lk(m_);
    // Replaces an error already logged for that agent; bit 0 marks the log valid and bit 1 a
    // response error.
    log_[agent] = kLogValid | (response ? 2u : 0u);
    debug_[agent] = debug;
}

uint32_t Interconnect::error_log(int agent) {
    std::lock_guard lk(m_);
    return agent >= 0 && agent < kAgents ? log_[agent] : 0;
}

uint32_t Interconnect::collector_word(int collector, uint32_t offset) {
    std::lock_guard lk(m_);
    return collector >= 0 && collector < kCollectors ? read_locked(kCollectorAddr[collector] + (offset & ~3u)) : 0;
}

// ---- the set ------------------------------------------------------------------------

PowerModels::PowerModels(Bus& bus, Scheduler& clock, ClockManagerBlock& prm)
    : voltage(prm), adapt_volt{AdaptVoltModule(clock), AdaptVoltModule(clock), AdaptVoltModule(clock)} {
    bool ok = true;
    for (int d = 0; d < 3; ++d)
        ok = bus.map_view(BusView::Host, kAdaptVoltBase[d], AdaptVoltModule::kSize, &adapt_volt[d]) && ok;
    ok = bus.map_view(BusView::Host, kCorePadBase, PadBlock::kSize, &core_pads) && ok;
    ok = bus.map_view(BusView::Host, kWakeupPadBase, PadBlock::kSize, &wakeup_pads) && ok;
    ok = l3.install(bus) && ok;
    installed_ = ok;
}

}  // namespace sim
