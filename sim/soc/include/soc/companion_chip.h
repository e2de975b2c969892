// The board's power companion chip (KPW3810) and the external battery
// charger CX51642.
//
// The companion chip answers on I2C1 as slaves 0x48, 0x49, 0x4A and 0x4B
// (and the voltage slave 0x12). Its registers are named by a register id:
// the slave address shifted left by 16, or-ed with the 8-bit register
// number (0x4900E3 is register 0xE3 of slave 0x49). Everything that drives
// the chip goes through the small `CompanionChipPort` interface below (the
// stand-in of the chip's own driver, "KPW1:", uses it, and an I2C master
// reaches the same object through the chip's I2C slaves), so one model
// serves the whole board.
//
// Registers without behaviour are plain storage. With behaviour:
//   battery charger interface: 0x4900E3 charger status (bit 0 AC present,
//     1 no battery, 2 charger present, 3 AC selected, 5 USB), 0x480021 the
//     power source byte, faults 0x4900E4/E6/E7, the enables 0x4900E0-F0;
//     a charger is on while 0x4900E1 bit 4 is set.
//   gas gauge: 0x4900C8/C9 the 10-bit offset (preset 0x10), 0x4900CA/CB
//     the current sample, 0x490090 the converter/gauge power bits.
//   general-purpose ADC: writing 8 to 0x490033 starts a conversion; bit 1
//     of 0x490033 sets after a settable number of polls (reads of 0x490033),
//     or never; then the results of channels 1-15 stand at 0x490057 + 2n
//     (low byte) and 0x490058 + 2n (high byte): the 10-bit value, with bit
//     10 set for a channel whose flag a test set, or whose set-up bit was
//     off when the conversion started (the chip converts a channel only
//     while its input is switched in).
//   battery: a charge that rises while a charger is on and falls otherwise,
//     over board time; it drives the channel 7 value (battery voltage) and
//     the gauge's current sample. A hold switch freezes it, and then those
//     registers are plain storage that tests preset.
//   real-time clock (slave 0x48): 0x480000-05 seconds, minutes, hours,
//     day, month and year since 2000 in BCD, ticking in board time while
//     the control 0x480010 has bit 0 set (set at power-on, from
//     2000-01-01 00:00:00); 0x480008-0D the alarm in the same form; the
//     status 0x480011 sets bit 6 once the time reaches an alarm written
//     since, and bits 6-7 clear by writing 1 (bit 7 is set at power-on).
//   scratch 0x480017-1E: plain storage that outlives MPU reboots (the chip
//     belongs to the board).
//   power resources (slave 0x48): 0x480096, 0x48009A, 0x4800A2, 0x4800C1
//     and 0x4800CA, the state registers of the regulators that the bus
//     driver's power hooks switch (1 on, 0 off), and the audio side's
//     register 0x4B001E: plain storage.
//   supplies (slave 0x12): 0x120055 MPU, 0x12005B CORE, 0x120061 MVX, the
//     voltage codes the host's voltage controller sends through its bypass
//     (soc/power_models.h); plain storage.
// Interrupts (ids of the chip's driver: 0x42014 power, 0x52015 external
// charger fault, 0x62016 USB charger fault, 0x7100F gas gauge, 0x5100D
// ADC) are raised by tests and by the chip (a finished conversion raises
// 0x5100D); a masked interrupt stays pending until it is unmasked; one
// listener (the chip's driver) hears them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "soc/i2c.h"

namespace sim {

class Scheduler;

// What drives the chip: register access by id and its interrupt lines.
class CompanionChipPort {
public:
    virtual ~CompanionChipPort() = default;
    // False when no register answers at that id (an unknown slave).
    virtual bool read_reg(uint32_t id, uint8_t* value) = 0;
    virtual bool write_reg(uint32_t id, uint8_t value) = 0;
    // The one listener of the chip's interrupts; fn(ctx, interrupt id).
    virtual void set_interrupt_listener(void (*fn)(void* ctx, uint32_t id), void* ctx) = 0;
    virtual void mask_interrupt(uint32_t id, bool masked) = 0;
    virtual void wake_interrupt(uint32_t id, bool enabled) = 0;
};

class CompanionChip : public CompanionChipPort {
public:
    static constexpr uint32_t kIrqPower = 0x42014, kIrqExtChargerFault = 0x52015, kIrqUsbChargerFault = 0x62016;
    static constexpr uint32_t kIrqGasGauge = 0x7100F, kIrqAdc = 0x5100D;
    static constexpr uint32_t kAdcCtrl = 0x490033, kAdcResults = 0x490057;
    static constexpr uint32_t kChargerStatus = 0x4900E3, kPowerSource = 0x480021, kChargerEnable = 0x4900E1;
    static constexpr uint32_t kGaugeOffset = 0x4900C8, kGaugeCurrent = 0x4900CA;
    static constexpr uint32_t kRtcControl = 0x480010, kRtcStatus = 0x480011, kScratch = 0x480017;
    static constexpr unsigned kBatteryRaw0 = 700;   // channel 7 at power-on: 4276 mV

    explicit CompanionChip(Scheduler& clock);
    ~CompanionChip() override;

    // CompanionChipPort
    bool read_reg(uint32_t id, uint8_t* value) override;
    bool write_reg(uint32_t id, uint8_t value) override;
    void set_interrupt_listener(void (*fn)(void* ctx, uint32_t id), void* ctx) override;
    void mask_interrupt(uint32_t id, bool masked) override;
    void wake_interrupt(uint32_t id, bool enabled) override;

    // The chip's I2C slave at `addr` (0x12, 0x48-0x4B), or nullptr.
    I2cSlave* slave(uint16_t addr);

    // ---- test calls ------------------------------------------------------
    uint8_t reg(uint32_t id) const;
    void set_reg(uint32_t id, uint8_t v);
    // Raises an interrupt (pending while masked).
    void raise(uint32_t id);
    bool masked(uint32_t id) const { return !unmasked_.count(id); }
    bool wake_enabled(uint32_t id) const { return wake_.count(id) != 0; }
    // Every register write by the chip's users, in order: (id, value).
    const std::vector<std::pair<uint32_t, uint8_t>>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }
    unsigned register_accesses() const { return accesses_; }
    // ADC: polls until the ready bit sets (-1: never), a channel's raw
    // value and its "not stored" flag (bit 10).
    void set_adc_ready_after(int polls) { ready_after_ = polls; }
    void set_adc_raw(unsigned channel, uint16_t raw);
    void set_adc_flag(unsigned channel, bool on);
    // The set-up registers as they stood when each conversion started.
    const std::vector<std::map<uint32_t, uint8_t>>& conversion_setups() const { return setups_; }
    unsigned conversions() const { return unsigned(setups_.size()); }
    // Battery: hold freezes the charge (the battery registers become plain
    // storage); the channel 7 value the charge stands at now.
    void hold_battery(bool hold);
    unsigned battery_raw();
    // The clock's time now, in seconds since 2000-01-01 00:00:00.
    int64_t rtc_seconds() const;

private:
    class Slave;
    void advance_battery();
    bool charger_on() const;
    void finish_conversion();
    bool known(uint32_t id) const;
    // The clock's registers; false for other ids.
    bool rtc_read(uint32_t id, uint8_t* value);
    bool rtc_write(uint32_t id, uint8_t v);
    int64_t rtc_now() const;
    void rtc_rebase(int64_t secs);
    void rtc_check_alarm();

    Scheduler& clock_;
    std::map<uint32_t, uint8_t> regs_;
    std::vector<std::pair<uint32_t, uint8_t>> writes_;
    unsigned accesses_ = 0;
    void (*listener_)(void*, uint32_t) = nullptr;
    void* listener_ctx_ = nullptr;
    std::set<uint32_t> unmasked_, wake_, pending_;
    // ADC
    int ready_after_ = 3;
    int polls_left_ = -1;   // -1: no conversion running
    bool converting_ = false;
    uint16_t adc_raw_[16] = {};
    bool adc_flag_[16] = {};
    std::vector<std::map<uint32_t, uint8_t>> setups_;
    std::map<uint32_t, uint8_t> setup_at_start_;
    // Battery: the channel 7 value when it was last set, and the board time
    // spent charging and draining since.
    bool held_ = false;
    uint16_t held_raw_ = kBatteryRaw0;
    uint64_t charging_ns_ = 0, draining_ns_ = 0;
    uint64_t last_ns_ = 0;
    std::vector<std::unique_ptr<Slave>> slaves_;
    // The clock: seconds since 2000 at board time rtc_ns_.
    int64_t rtc_secs_ = 0;
    uint64_t rtc_ns_ = 0;
    bool alarm_armed_ = false;
};

// The external charger CX51642: byte registers 0-6 over I2C (one
// sub-address byte, then data). Register 0 bits 4-5 are the charger's state
// bits, preset and read-only.
class Cx51642 : public I2cSlave {
public:
    static constexpr uint16_t kAddress = 0x6A;
    explicit Cx51642(uint8_t state_bits = 0x10);
    uint16_t address() const override { return kAddress; }
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    uint8_t read_byte() override;
    void stop() override { first_ = true; }

    uint8_t reg(unsigned r) const { return r < 7 ? regs_[r] : 0; }
    void set_state_bits(uint8_t bits);
    // Register writes in order: (register, value as written).
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

private:
    uint8_t regs_[7] = {};
    uint8_t ptr_ = 0;
    bool first_ = true;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

}  // namespace sim
