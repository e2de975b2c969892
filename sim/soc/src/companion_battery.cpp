// The companion chip's battery charger interface, gas gauge and
// general-purpose ADC, and the battery behind them.
#include <algorithm>

#include "board/scheduler.h"
#include "soc/companion_chip.h"

namespace sim {
namespace {

// A channel's input is switched in by one bit of a set-up register; the
// chip converts only channels whose input is in (channels 0, 3, 5, 6 and 15
// need nothing).
struct SetupBit {
    uint32_t reg;
    uint8_t bit;
};
constexpr SetupBit kSetup[16] = {
    {0, 0},           {0x49002E, 0x01}, {0x49002E, 0x04}, {0, 0},           {0x49002E, 0x02}, {0, 0},
    {0, 0},           {0x4800E4, 0x02}, {0x4800E4, 0x01}, {0x4800E4, 0x04}, {0x490004, 0x01}, {0x49002E, 0x10},
    {0x49002E, 0x20}, {0x49002E, 0x40}, {0x490006, 0x01}, {0, 0},
};
constexpr uint32_t kSetupRegs[] = {0x49002E, 0x4800E4, 0x490004, 0x490006};

// One channel-7 unit of charge per 3 s of charging, one lost per minute
// otherwise.
constexpr uint64_t kChargeNsPerUnit = 3'000'000'000ull;
constexpr uint64_t kDrainNsPerUnit = 60'000'000'000ull;

}  // namespace

bool CompanionChip::charger_on() const { return (reg(kChargerEnable) & 0x10) != 0; }

void CompanionChip::advance_battery() {
    uint64_t now = clock_.now_ns();
    uint64_t dt = now - last_ns_;
    last_ns_ = now;
    if (held_) return;
    if (charger_on())
        charging_ns_ += dt;
    else
        draining_ns_ += dt;
}

unsigned CompanionChip::battery_raw() {
    advance_battery();
    if (held_) return adc_raw_[7];
    int64_t v = int64_t(held_raw_) + int64_t(charging_ns_ / kChargeNsPerUnit) - int64_t(draining_ns_ / kDrainNsPerUnit);
    return unsigned(std::clamp<int64_t>(v, 0, 0x3FF));
}

void CompanionChip::hold_battery(bool hold) {
    if (hold == held_) return;
    if (hold) {
        adc_raw_[7] = uint16_t(battery_raw());
    } else {
        advance_battery();
        held_raw_ = adc_raw_[7];
        charging_ns_ = draining_ns_ = 0;
    }
    held_ = hold;
}

void CompanionChip::set_adc_raw(unsigned ch, uint16_t raw) {
    if (ch >= 16) return;
    adc_raw_[ch] = raw & 0x3FF;
    if (ch == 7 && !held_) {
        advance_battery();
        held_raw_ = adc_raw_[7];
        charging_ns_ = draining_ns_ = 0;
    }
}

void CompanionChip::set_adc_flag(unsigned ch, bool on) {
    if (ch < 16) adc_flag_[ch] = on;
}

void CompanionChip::finish_conversion() {
    converting_ = false;
    regs_[kAdcCtrl] = uint8_t(regs_[kAdcCtrl] | 0x02);
    for (unsigned n = 1; n < 16; n++) {
        uint16_t v = n == 7 ? uint16_t(battery_raw()) : adc_raw_[n];
        bool in = !kSetup[n].reg || (setup_at_start_[kSetup[n].reg] & kSetup[n].bit);
        if (adc_flag_[n] || !in) v |= 0x400;
        regs_[kAdcResults + 2 * n] = uint8_t(v);
        regs_[kAdcResults + 2 * n + 1] = uint8_t(v >> 8);
    }
    raise(kIrqAdc);
}

bool CompanionChip::read_reg(uint32_t id, uint8_t* value) {
    if (!known(id)) return false;
    accesses_++;
    if (rtc_read(id, value)) return true;
    if (id == kAdcCtrl && converting_) {
        if (polls_left_ == 0)
            finish_conversion();
        else if (polls_left_ > 0)
            polls_left_--;
    }
    if (!held_ && (id == kGaugeCurrent || id == kGaugeCurrent + 1)) {
        advance_battery();
        // The gauge samples the battery current against its offset: +256
        // counts while charging, -32 (a 14-bit negative sample) otherwise.
        uint32_t off = (reg(kGaugeOffset) | (reg(kGaugeOffset + 1) << 8)) & 0x3FF;
        uint32_t sample = charger_on() ? off + 0x100 : 0x2000 | ((8192 - 32 + off) & 0x1FFF);
        regs_[kGaugeCurrent] = uint8_t(sample);
        regs_[kGaugeCurrent + 1] = uint8_t(sample >> 8);
    }
    *value = reg(id);
    return true;
}

bool CompanionChip::write_reg(uint32_t id, uint8_t v) {
    if (!known(id)) return false;
    accesses_++;
    if (id == kChargerEnable) advance_battery();   // the charge so far ran at the old setting
    writes_.push_back({id, v});
    if (rtc_write(id, v)) return true;
    if (id == kAdcCtrl && (v & 0x08)) {
        setup_at_start_.clear();
        for (uint32_t r : kSetupRegs) setup_at_start_[r] = reg(r);
        setups_.push_back(setup_at_start_);
        regs_[id] = uint8_t(v & ~0x02);
        converting_ = true;
        polls_left_ = ready_after_;   // -1: the ready bit never comes
        return true;
    }
    regs_[id] = v;
    return true;
}

}  // namespace sim
