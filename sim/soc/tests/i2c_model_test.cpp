/*
 * Exercises an I2C controller model at register level, with a register device attached at address
 * 0x36. A transfer starts with slave address, byte count and control word; the test then reads the
 * status, moves bytes through the data register and writes the status bit back to acknowledge it,
 * which lets the model go on to the next chunk. The transcript shows what went over the wire, so
 * the tests check both the register view and the bus traffic.
 */
#include "soc/i2c.h"

#include <gtest/gtest.h>

#include "board/scheduler.h"

namespace sim {
namespace {

using C = I2cController;

// One bus driven at register level, as a driver would.
class I2cModel : public ::testing::Test {
protected:
    // The device is attached in the body because dev is declared after buses and does not exist
    // until all initialisers have run.
    I2cModel() : buses(bus, clock, appm3), dev(0x36, 1, true) { buses[0].attach(&dev); }
    void wr(uint32_t off, uint32_t v) { bus.write(1, kI2cFwBase[0] + off, 2, v); }
    uint32_t rd(uint32_t off) { return bus.read(1, kI2cFwBase[0] + off, 2); }
    void start(uint32_t count, bool transmit, bool stop) {
        wr(C::kSa, 0x36);
        wr(C::kCnt, count);
        // The control write goes last: it carries the start bit, so address and count must already
        // be in place.
        wr(C::kCon, C::kConEn | C::kConMst | (transmit ? C::kConTrx : 0) | (stop ? C::kConStp : 0) | C::kConStt);
    }
    std::string log() {
        std::string s;
        for (auto& e : buses[0].transcript()) s += (s.empty() ? "" : ", ") + e;
        return s;
    }
    Scheduler clock;
    // Declared right after clock, so the scope covers the making of the bus and the controllers
    // and ends after they are gone.
    ActiveScope scope{clock};
    Bus bus;
    IrqController appm3;
    I2cBuses buses;
    I2cRegisterDevice dev;
};

TEST_F(I2cModel, WriteInThresholdChunksThenDrainingThenReady) {
    wr(C::kIeSet, 0x7FFF);
    wr(C::kBuf, 1);  // transmit threshold 2 bytes
    // Five bytes: the register number 0x10, then A1 to A4. With a threshold of 2 the model asks
    // for 2 + 2 bytes with XRDY and for the last one with XDR.
    start(5, true, true);
    EXPECT_TRUE(appm3.asserted(kI2cFwIrq[0]));
    EXPECT_EQ(rd(C::kStat), C::kXRDY);
    wr(C::kData, 0x10);
    wr(C::kData, 0xA1);
    wr(C::kStat, C::kXRDY);
    EXPECT_EQ(rd(C::kStat), C::kXRDY);
    wr(C::kData, 0xA2);
    wr(C::kData, 0xA3);
    wr(C::kStat, C::kXRDY);
    EXPECT_EQ(rd(C::kStat), C::kXDR);
    EXPECT_EQ(rd(C::kBufStat) & 0x3F, 1u) << "the transmit level shows the bytes left";
    wr(C::kData, 0xA4);
    wr(C::kStat, C::kXDR);
    EXPECT_EQ(rd(C::kStat), C::kARDY);
    wr(C::kStat, C::kARDY);
    EXPECT_FALSE(appm3.asserted(kI2cFwIrq[0]));
    EXPECT_EQ(log(), "S 36 W, W 10, W A1, W A2, W A3, W A4, P");
    // The register number advances after each byte, so the fourth data byte lands in 0x10 + 3.
    EXPECT_EQ(dev.reg(0x13), 0xA4);
}

TEST_F(I2cModel, ReadAfterAddressWithRepeatedStart) {
    dev.set_reg(0x20, 0x55);
    dev.set_reg(0x21, 0x66);
    dev.set_reg(0x22, 0x77);
    wr(C::kBuf, 0x0100);  // receive threshold 2
    // Sends the register number without a stop. The bus stays claimed, so the read below begins
    // with a repeated start ("Sr") in the transcript.
    start(1, true, false);
    wr(C::kData, 0x20);
    wr(C::kStat, C::kXDR | C::kXRDY);
    EXPECT_EQ(rd(C::kStat), C::kARDY);
    wr(C::kStat, C::kARDY);
    start(3, false, true);
    // Three bytes at a threshold of 2: RRDY announces two, and RDR the one left over.
    EXPECT_EQ(rd(C::kStat), C::kRRDY);
    EXPECT_EQ(rd(C::kData), 0x55u);
    EXPECT_EQ(rd(C::kData), 0x66u);
    wr(C::kStat, C::kRRDY);
    EXPECT_EQ(rd(C::kStat), C::kRDR);
    EXPECT_EQ(rd(C::kBufStat) >> 8, 1u);
    EXPECT_EQ(rd(C::kData), 0x77u);
    wr(C::kStat, C::kRDR);
    EXPECT_EQ(rd(C::kStat), C::kARDY);
    EXPECT_EQ(log(), "S 36 W, W 20, END, Sr 36 R, R 55, R 66, R 77, P");
}

TEST_F(I2cModel, NackArbitrationBusyAndReset) {
    dev.nack_script({true});
    start(1, true, true);
    EXPECT_EQ(rd(C::kStat), C::kNACK);
    buses[0].lose_arbitration(1);
    // Clears the old NACK, so the status after the next start shows the lost arbitration alone.
    wr(C::kStat, 0xFFFF);
    start(1, true, true);
    EXPECT_EQ(rd(C::kStat), C::kAL);
    EXPECT_EQ(log(), "S 36 W, NACK, AL");

    buses[0].hold_bus_busy(10000);
    EXPECT_TRUE(rd(C::kStat) & C::kBB);
    wr(C::kStat, C::kBB);
    EXPECT_TRUE(rd(C::kStat) & C::kBB) << "BB reads the bus, not a latch";
    // The predicate is never true, so this just runs the clock to its deadline, 20000 ns on and
    // past the 10000 ns hold.
    clock.run_until([] { return false; }, clock.now_ns() + 20000);
    EXPECT_EQ(rd(C::kStat) & (C::kBB | C::kBF), C::kBF);

    // Soft reset: registers back to reset, reset done only once enabled.
    wr(C::kPsc, 7);
    wr(C::kSysc, 0x2);
    // PSC went from 7 back to 0, which shows that the reset reached the other registers.
    EXPECT_EQ(rd(C::kPsc), 0u);
    EXPECT_EQ(rd(C::kSysc), 0u);
    EXPECT_EQ(rd(C::kSyss), 0u);
    wr(C::kCon, C::kConEn);
    // Enabling is not enough by itself; reset done appears after kResetDoneNs has also passed.
    EXPECT_EQ(rd(C::kSyss), 0u);
    clock.run_until([] { return false; }, clock.now_ns() + C::kResetDoneNs);
    EXPECT_EQ(rd(C::kSyss), 1u);
}

TEST_F(I2cModel, HostViewRefusedSlaveAndStuckBus) {
    // The host's view reaches the same controller; its status sits at 0x88.
    auto hwr = [&](uint32_t off, uint32_t v) { bus.write(kMasterA9Core0, kI2cHostBase[0] + off, 2, v); };
    auto hrd = [&](uint32_t off) { return bus.read(kMasterA9Core0, kI2cHostBase[0] + off, 2); };
    buses[0].refuse(0x36, 1);
    start(1, true, true);
    EXPECT_EQ(hrd(C::kHostStat), C::kNACK);
    // Both views share one status: the acknowledge through the host's register also clears what
    // the firmware's register shows.
    hwr(C::kHostStat, C::kNACK);
    EXPECT_EQ(rd(C::kStat), 0u);
    start(1, true, true);   // only the first address phase was refused
    EXPECT_EQ(rd(C::kStat), C::kXRDY);   // one chunk of the 1-byte threshold
    wr(C::kData, 0x20);
    wr(C::kStat, C::kXRDY);
    EXPECT_EQ(log(), "S 36 W, NACK, S 36 W, W 20, P");
    // A stuck bus: busy until the test mode clocks it free, and only with
    // the controller enabled.
    buses[0].stick_bus();
    EXPECT_EQ(rd(C::kStat) & C::kBB, C::kBB);
    wr(C::kCon, 0);
    wr(C::kTest, 0xA000);
    // With the controller disabled the test-mode write had no effect; the same value frees the bus
    // once the enable bit is set.
    EXPECT_TRUE(buses[0].bus_stuck());
    wr(C::kCon, C::kConEn);
    wr(C::kTest, 0xA000);
    EXPECT_FALSE(buses[0].bus_stuck());
    EXPECT_EQ(rd(C::kStat) & (C::kBB | C::kBF), C::kBF);
}

}  // namespace
}  // namespace sim
