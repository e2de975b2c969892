// The companion chip's registers, interrupts and I2C slaves, and the
// external charger CX51642. The battery charger, gas gauge, ADC and battery
// behaviour is in companion_battery.cpp.
#include "soc/companion_chip.h"

#include "board/scheduler.h"

namespace sim {

// One I2C slave address of the chip: a write's first byte is the register
// number, the following bytes go to consecutive registers; a read returns
// registers from the pointer on.
class CompanionChip::Slave : public I2cSlave {
public:
    Slave(CompanionChip& chip, uint16_t addr) : chip_(chip), addr_(addr) {}
    uint16_t address() const override { return addr_; }
    bool start(bool) override {
        first_ = true;
        return true;
    }
    bool write_byte(uint8_t b) override {
        if (first_) {
            ptr_ = b;
            first_ = false;
            return true;
        }
        return chip_.write_reg(id(ptr_++), b);
    }
    uint8_t read_byte() override {
        uint8_t v = 0;
        chip_.read_reg(id(ptr_++), &v);
        return v;
    }

private:
    uint32_t id(uint8_t r) const { return (uint32_t(addr_) << 16) | r; }
    CompanionChip& chip_;
    uint16_t addr_;
    uint8_t ptr_ = 0;
    bool first_ = true;
};

CompanionChip::CompanionChip(Scheduler& clock) : clock_(clock) {
    for (uint16_t a : {0x12, 0x48, 0x49, 0x4A, 0x4B}) slaves_.push_back(std::make_unique<Slave>(*this, a));
    // Power-on state: a USB charger present (status bits 2 and 5, source
    // bit 2 clear), the gauge's offset 0x10, the battery at 4276 mV.
    regs_[kChargerStatus] = 0x24;
    regs_[kPowerSource] = 0x00;
    regs_[kGaugeOffset] = 0x10;
    regs_[kGaugeOffset + 1] = 0x00;
    adc_raw_[1] = 0x1F4;    // battery temperature
    adc_raw_[7] = kBatteryRaw0;
    adc_raw_[8] = 0x200;    // backup battery
    adc_raw_[9] = 0x1FF;
    last_ns_ = clock_.now_ns();
    // The clock runs from 2000-01-01 00:00:00; the power-up flag is set.
    regs_[kRtcControl] = 0x01;
    regs_[kRtcStatus] = 0x80;
    rtc_ns_ = last_ns_;
}

CompanionChip::~CompanionChip() = default;

bool CompanionChip::known(uint32_t id) const {
    uint32_t s = id >> 16;
    return id <= 0xFFFFFF && (s == 0x12 || (s >= 0x48 && s <= 0x4B));
}

I2cSlave* CompanionChip::slave(uint16_t addr) {
    for (auto& s : slaves_)
        if (s->address() == addr) return s.get();
    return nullptr;
}

uint8_t CompanionChip::reg(uint32_t id) const {
    auto it = regs_.find(id);
    return it == regs_.end() ? 0 : it->second;
}

void CompanionChip::set_reg(uint32_t id, uint8_t v) { regs_[id] = v; }

void CompanionChip::set_interrupt_listener(void (*fn)(void*, uint32_t), void* ctx) {
    listener_ = fn;
    listener_ctx_ = ctx;
}

void CompanionChip::raise(uint32_t id) {
    if (masked(id) || !listener_) {
        pending_.insert(id);
        return;
    }
    listener_(listener_ctx_, id);
}

void CompanionChip::mask_interrupt(uint32_t id, bool m) {
    if (m) {
        unmasked_.erase(id);
        return;
    }
    unmasked_.insert(id);
    if (pending_.erase(id)) raise(id);
}

void CompanionChip::wake_interrupt(uint32_t id, bool on) {
    if (on)
        wake_.insert(id);
    else
        wake_.erase(id);
}

// ---- CX51642 ----------------------------------------------------------------

Cx51642::Cx51642(uint8_t state_bits) { regs_[0] = state_bits & 0x30; }

void Cx51642::set_state_bits(uint8_t bits) { regs_[0] = uint8_t((regs_[0] & ~0x30) | (bits & 0x30)); }

bool Cx51642::start(bool) {
    first_ = true;
    return true;
}

bool Cx51642::write_byte(uint8_t b) {
    if (first_) {
        ptr_ = b;
        first_ = false;
        return true;
    }
    if (ptr_ >= 7) return false;
    writes_.push_back({ptr_, b});
    regs_[ptr_] = ptr_ == 0 ? uint8_t((b & ~0x30) | (regs_[0] & 0x30)) : b;
    ptr_++;
    return true;
}

uint8_t Cx51642::read_byte() { return ptr_ < 7 ? regs_[ptr_++] : 0xFF; }

}  // namespace sim
