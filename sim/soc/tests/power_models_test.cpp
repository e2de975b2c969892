// The voltage and pad models of the host view: voltage processors and the
// bypass in PRM, the adaptive-voltage modules' stop report, the pad blocks'
// wake-up events and the interconnect's error logs.
#include <gtest/gtest.h>

#include "board/scheduler.h"
#include "soc/companion_chip.h"
#include "soc/power_models.h"

namespace {

constexpr int M = sim::kMasterA9Core0;

struct Models {
    sim::Scheduler s;
    sim::ActiveScope me{s};
    sim::Bus bus;
    sim::ClockManager clocks{bus, s};
    sim::PowerModels power{bus, s, clocks.prm};
    sim::CompanionChip chip{s};
    Models() { power.set_companion(&chip); }
    uint32_t rd(uint32_t a, unsigned n = 4) { return bus.read(M, a, n); }
    void wr(uint32_t a, uint32_t v, unsigned n = 4) { bus.write(M, a, n, v); }
    void advance_us(uint64_t us) { s.run_until([] { return false; }, s.now_ns() + us * 1000); }
};

TEST(PowerModels, VoltageProcessorsAndTheBypass) {
    Models m;
    ASSERT_TRUE(m.power.installed());
    const uint32_t prm = sim::kPrmBase;
    // MPU: the load bit's rising edge copies the initial code and reports.
    m.wr(prm + 0x1B58, 0x3700);
    EXPECT_EQ(m.rd(prm + 0x1B64) & 0xFF, 0u);
    m.wr(prm + 0x1B58, 0x3702);
    EXPECT_EQ(m.rd(prm + 0x1B64) & 0xFF, 0x37u);
    EXPECT_EQ(m.rd(prm + 0x14), 0x20u);
    m.wr(prm + 0x1B58, 0x3706);  // bit 1 still set: no new edge for it, but bit 2 rises
    EXPECT_EQ(m.power.voltage.loads(0), 2u);
    m.wr(prm + 0x14, 0x20);      // write 1 to clear
    EXPECT_EQ(m.rd(prm + 0x14), 0u);
    // MVX and CORE report in PRM 0x10.
    m.wr(prm + 0x1B70, 0x2F04);
    m.wr(prm + 0x1B40, 0x2204);
    EXPECT_EQ(m.rd(prm + 0x10), 0x20200000u);
    EXPECT_EQ(m.rd(prm + 0x1B7C) & 0xFF, 0x2Fu);
    EXPECT_EQ(m.rd(prm + 0x1B4C) & 0xFF, 0x22u);
    // The bypass: one transfer per set bit 24, which clears itself.
    m.wr(prm + 0x1BA0, 0x3A5512);
    EXPECT_TRUE(m.power.voltage.bypass_log().empty());
    m.wr(prm + 0x1BA0, 0x13A5512);
    EXPECT_EQ(m.chip.reg(0x120055), 0x3Au);
    EXPECT_TRUE(m.rd(prm + 0x1BA0) & (1u << 24));
    m.advance_us(2);
    EXPECT_FALSE(m.rd(prm + 0x1BA0) & (1u << 24));
    EXPECT_EQ(m.power.voltage.bypass_log(), std::vector<uint32_t>{0x12553A});
    // The wake-up clock status follows its request.
    m.wr(prm + 0x1B20, 0x10100);
    EXPECT_EQ(m.rd(prm + 0x1B20), 0x10300u);
    m.wr(prm + 0x1B20, 0x10000);
    EXPECT_EQ(m.rd(prm + 0x1B20), 0x10000u);
}

TEST(PowerModels, AdaptVoltStopReportsAMomentLater) {
    Models m;
    const uint32_t mvx = sim::kAdaptVoltBase[1];
    m.wr(mvx + 0x38, 0x044402F9);  // running: no report
    m.advance_us(10);
    EXPECT_EQ(m.rd(mvx + 0x28), 0u);
    m.wr(mvx + 0x38, 0x040402F9);  // bits 22-23 clear: stopping
    EXPECT_EQ(m.rd(mvx + 0x28), 0u);
    m.advance_us(3);
    EXPECT_EQ(m.rd(mvx + 0x28), 1u);
    m.wr(mvx + 0x1C, 0x887766);
    EXPECT_EQ(m.rd(mvx + 0x1C), 0x887766u);
}

TEST(PowerModels, PadWakeEventsAndInterconnectLogs) {
    Models m;
    const uint32_t pads = sim::kCorePadBase;
    m.wr(pads + 0x50, 0x4118, 2);
    m.power.core_pads.inject_wake(0x50);
    EXPECT_EQ(m.rd(pads + 0x50, 2), 0xC118u);
    m.wr(pads + 0x50, 0x4119, 2);  // the event survives a write ...
    EXPECT_EQ(m.rd(pads + 0x50, 2), 0xC119u);
    m.wr(pads + 0x50, 0x0119, 2);  // ... and goes with the wake-up enable
    EXPECT_EQ(m.rd(pads + 0x50, 2), 0x0119u);
    m.wr(pads + 0x704, 0x84000);
    EXPECT_EQ(m.rd(pads + 0x704, 2), 0x4000u);
    EXPECT_EQ(m.rd(pads + 0x706, 2), 0x8u);
    // Interconnect: a logged error shows in its collector until cleared.
    sim::Interconnect& l3 = m.power.l3;
    l3.inject_error(16, true);
    EXPECT_EQ(m.rd(0x44801648), 3u);
    EXPECT_EQ(m.rd(0x4480100C), 1u << 16);
    EXPECT_EQ(m.rd(0x44801014), 0u);
    EXPECT_EQ(m.rd(0x4400050C), 0u);
    l3.inject_error(0, false, true);
    EXPECT_EQ(m.rd(0x44000514), 1u);
    m.wr(0x44801648, 0x80000000);
    EXPECT_EQ(m.rd(0x4480100C), 0u);
    m.wr(0x44801008, 0x3FFFF);
    EXPECT_EQ(m.rd(0x44801008), 0x3FFFFu);
}

} // namespace
