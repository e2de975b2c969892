// The companion chip's model: registers by id, interrupts, the ADC's
// conversions, the battery over board time, the I2C slaves, and the
// external charger.
#include <gtest/gtest.h>

#include "board/scheduler.h"
#include "soc/companion_chip.h"

namespace {

using sim::CompanionChip;

struct Chip {
    sim::Scheduler s;
    sim::ActiveScope me{s};
    CompanionChip chip{s};
    std::vector<uint32_t> heard;
    Chip() {
        chip.set_interrupt_listener([](void* ctx, uint32_t id) { static_cast<Chip*>(ctx)->heard.push_back(id); },
                                    this);
    }
    uint8_t rd(uint32_t id) {
        uint8_t v = 0;
        EXPECT_TRUE(chip.read_reg(id, &v));
        return v;
    }
    void wr(uint32_t id, uint8_t v) { EXPECT_TRUE(chip.write_reg(id, v)); }
    void advance_ms(uint64_t ms) { s.run_until([] { return false; }, s.now_ns() + ms * sim::kNsPerMs); }
    uint16_t result(unsigned n) { return uint16_t(rd(0x490057 + 2 * n) | (rd(0x490058 + 2 * n) << 8)); }
};

TEST(CompanionChipModel, RegistersSlavesAndInterrupts) {
    Chip c;
    uint8_t v;
    EXPECT_FALSE(c.chip.read_reg(0x500000, &v));   // no such slave
    EXPECT_FALSE(c.chip.write_reg(0x1000000, 1));
    EXPECT_EQ(c.rd(CompanionChip::kChargerStatus), 0x24);   // USB charger present
    c.wr(0x4A0010, 0x33);
    EXPECT_EQ(c.chip.writes().back(), (std::pair<uint32_t, uint8_t>{0x4A0010, 0x33}));
    // The same registers over I2C: sub-address, then bytes upwards.
    sim::I2cSlave* s = c.chip.slave(0x4A);
    ASSERT_TRUE(s);
    EXPECT_FALSE(c.chip.slave(0x50));
    ASSERT_TRUE(s->start(false));
    s->write_byte(0x10);
    s->write_byte(0x44);
    s->write_byte(0x55);
    s->stop();
    EXPECT_EQ(c.rd(0x4A0011), 0x55);
    s->start(false);
    s->write_byte(0x10);
    s->start(true);
    EXPECT_EQ(s->read_byte(), 0x44);
    // Masked interrupts wait until unmasked; unmasked ones are heard at once.
    c.chip.raise(CompanionChip::kIrqPower);
    EXPECT_TRUE(c.heard.empty());
    c.chip.mask_interrupt(CompanionChip::kIrqPower, false);
    c.chip.raise(CompanionChip::kIrqPower);
    EXPECT_EQ(c.heard, (std::vector<uint32_t>{CompanionChip::kIrqPower, CompanionChip::kIrqPower}));
    c.chip.wake_interrupt(CompanionChip::kIrqPower, true);
    EXPECT_TRUE(c.chip.wake_enabled(CompanionChip::kIrqPower));
}

TEST(CompanionChipModel, AdcConvertsSwitchedInChannelsAfterItsPolls) {
    Chip c;
    c.chip.mask_interrupt(CompanionChip::kIrqAdc, false);
    c.wr(0x4800E4, 0x02);   // channel 7's input in; channel 1's (0x49002E bit 0) out
    c.chip.set_adc_ready_after(2);
    c.wr(CompanionChip::kAdcCtrl, 0x08);
    EXPECT_EQ(c.rd(CompanionChip::kAdcCtrl) & 0x02, 0);
    EXPECT_EQ(c.rd(CompanionChip::kAdcCtrl) & 0x02, 0);
    EXPECT_EQ(c.rd(CompanionChip::kAdcCtrl) & 0x02, 0x02);
    EXPECT_EQ(c.heard, (std::vector<uint32_t>{CompanionChip::kIrqAdc}));
    EXPECT_EQ(c.result(7), 700);
    EXPECT_EQ(c.result(1), 0x400 | 0x1F4);   // converted without its input: not stored
    EXPECT_EQ(c.result(3), 0);               // a channel without set-up
    EXPECT_EQ(c.chip.conversion_setups().back().at(0x4800E4), 0x02);
    c.chip.set_adc_flag(7, true);
    c.chip.set_adc_raw(9, 1023);
    c.chip.set_adc_ready_after(0);
    c.wr(0x4800E4, 0x06);
    c.wr(CompanionChip::kAdcCtrl, 0x08);
    EXPECT_EQ(c.rd(CompanionChip::kAdcCtrl) & 0x02, 0x02);
    EXPECT_EQ(c.result(7), 0x400 | 700);
    EXPECT_EQ(c.result(9), 1023);
    c.chip.set_adc_ready_after(-1);
    c.wr(CompanionChip::kAdcCtrl, 0x08);
    for (int i = 0; i < 300; i++) ASSERT_EQ(c.rd(CompanionChip::kAdcCtrl) & 0x02, 0);
}

TEST(CompanionChipModel, BatteryChargesWhileAChargerIsOnAndHolds) {
    Chip c;
    EXPECT_EQ(c.chip.battery_raw(), 700u);
    c.wr(CompanionChip::kChargerEnable, 0x10);
    c.advance_ms(60000);
    EXPECT_EQ(c.chip.battery_raw(), 720u);   // one unit per 3 s
    // The gauge sees the charging current against its offset.
    EXPECT_EQ(c.rd(CompanionChip::kGaugeCurrent) | (c.rd(CompanionChip::kGaugeCurrent + 1) << 8), 0x110);
    c.wr(CompanionChip::kChargerEnable, 0x00);
    c.advance_ms(120000);
    EXPECT_EQ(c.chip.battery_raw(), 718u);   // one unit a minute
    EXPECT_EQ(c.rd(CompanionChip::kGaugeCurrent + 1) & 0x20, 0x20);   // a negative sample
    c.chip.hold_battery(true);
    c.wr(CompanionChip::kChargerEnable, 0x10);
    c.advance_ms(60000);
    EXPECT_EQ(c.chip.battery_raw(), 718u);
    c.chip.set_reg(CompanionChip::kGaugeCurrent, 0x42);   // plain storage while held
    EXPECT_EQ(c.rd(CompanionChip::kGaugeCurrent), 0x42);
}

TEST(Cx51642Model, StateBitsAreReadOnly) {
    sim::Cx51642 cx(0x20);
    cx.start(false);
    cx.write_byte(0);
    cx.write_byte(0x9F);
    cx.write_byte(0x08);
    cx.stop();
    EXPECT_EQ(cx.reg(0), 0xAF);
    EXPECT_EQ(cx.reg(1), 0x08);
    EXPECT_EQ(cx.writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0, 0x9F}, {1, 0x08}}));
    cx.start(false);
    cx.write_byte(6);
    cx.write_byte(1);
    EXPECT_FALSE(cx.write_byte(2));   // no register 7
}

} // namespace

namespace {

TEST(CompanionChipModel, ClockTicksInBcdAndRaisesItsAlarm) {
    Chip c;
    // 2028-02-28 23:59:58 (a leap year), written register by register.
    const uint8_t t[6] = {0x58, 0x59, 0x23, 0x28, 0x02, 0x28};
    for (int i = 5; i >= 0; --i) c.wr(0x480000 + uint32_t(i), t[i]);
    c.advance_ms(2500);
    const uint8_t want[6] = {0x00, 0x00, 0x00, 0x29, 0x02, 0x28};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.rd(0x480000 + uint32_t(i)), want[i]) << i;
    // Stopped (control bit 0 clear), the clock holds.
    c.wr(CompanionChip::kRtcControl, 0);
    c.advance_ms(3000);
    EXPECT_EQ(c.rd(0x480000), 0x00);
    c.wr(CompanionChip::kRtcControl, 1);
    // The alarm in two seconds: status bit 6, cleared by writing 0x40.
    EXPECT_EQ(c.rd(CompanionChip::kRtcStatus), 0x80);   // the power-up flag
    c.wr(CompanionChip::kRtcStatus, 0xC0);
    const uint8_t a[6] = {0x02, 0x00, 0x00, 0x29, 0x02, 0x28};
    for (int i = 5; i >= 0; --i) c.wr(0x480008 + uint32_t(i), a[i]);
    c.advance_ms(1000);
    EXPECT_EQ(c.rd(CompanionChip::kRtcStatus), 0x00);
    c.advance_ms(1500);
    EXPECT_EQ(c.rd(CompanionChip::kRtcStatus), 0x40);
    c.wr(CompanionChip::kRtcStatus, 0x40);
    EXPECT_EQ(c.rd(CompanionChip::kRtcStatus), 0x00);
    // Scratch registers are plain storage.
    c.wr(CompanionChip::kScratch + 7, 0xA5);
    EXPECT_EQ(c.rd(CompanionChip::kScratch + 7), 0xA5);
}

}  // namespace
