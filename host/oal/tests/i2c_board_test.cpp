// The kernel I2C master on the board's I2C controller models, through the
// function table drivers get from IOCTL_HAL_I2CCOPYFNTABLE.
#include <gtest/gtest.h>

#include <cstring>

#include "oal_board.h"
#include "soc/companion_chip.h"
#include "soc/i2c.h"

namespace {

// Shared with the layer by pointer, so the field order is part of the interface. Open fills in the
// defaults; the tests then set the slave and change speed or timeout between transfers.
struct Client {
    uint32_t bus, speed, timeout, slave, subSize;
};
// The layer writes six function pointers here in this order, 24 bytes with 32-bit pointers.
struct FnTable {
    void (*lock)(uint32_t);
    void (*unlock)(uint32_t);
    Client* (*open)(uint32_t, Client*);
    void (*close)(Client*);
    int32_t (*write)(Client*, uint32_t, const uint8_t*, uint32_t);
    int32_t (*read)(Client*, uint32_t, uint8_t*, uint32_t);
};

// Boots a board and fetches the function table, so each test drives the layer as a driver would
// while watching or disturbing the first controller model behind it.
struct I2cBoard : OalBoard {
    FnTable fn{};
    sim::I2cController& i2c1 = board.i2c(0);
    I2cBoard() {
        DWORD ret = 0;
        // The table is filled through the input buffer; the output buffer stays null.
        EXPECT_TRUE(ioctl(0x1011014, &fn, sizeof fn, nullptr, 0, &ret));
        EXPECT_EQ(ret, 24u);
    }
    // Open must return the very structure it was given. The client is then handed back by value,
    // and the transfers work on that copy.
    Client open(uint16_t slave, uint32_t dev = 77) {
        Client c{};
        EXPECT_EQ(fn.open(dev, &c), &c);
        c.slave = slave;
        return c;
    }
    std::string transcript() {
        std::string s;
        for (auto& e : i2c1.transcript()) s += (s.empty() ? "" : ", ") + e;
        return s;
    }
    // Searches everything on the console, so a count of 1 means the message was printed once in
    // the whole test, not just since the last call.
    size_t count(const std::string& text) {
        std::string c = console();
        size_t n = 0;
        for (size_t at = c.find(text); at != std::string::npos; at = c.find(text, at + 1)) ++n;
        return n;
    }
};

TEST(OalI2c, FunctionTableAndClientDefaults) {
    I2cBoard b;
    uint8_t big[28] = {};
    DWORD ret = 0;
    // Only the exact size is accepted: 28 bytes is refused although the table would fit, and so is
    // a null buffer of the right size.
    EXPECT_FALSE(b.ioctl(0x1011014, big, 28, nullptr, 0, &ret));
    EXPECT_FALSE(b.ioctl(0x1011014, nullptr, 24, nullptr, 0, &ret));
    Client c{};
    ASSERT_EQ(b.fn.open(79, &c), &c);
    EXPECT_EQ(c.bus, 2u);
    EXPECT_EQ(c.speed, 1u);
    EXPECT_EQ(c.timeout, 500u);
    EXPECT_EQ(c.subSize, 1u);
    EXPECT_EQ(b.fn.open(81, &c), nullptr);
    // The companion chip answers on I2C1: its scratch register by the table.
    Client chip = b.open(0x48);
    const uint8_t v = 0x5A;
    EXPECT_EQ(b.fn.write(&chip, 0x1B, &v, 1), 1);
    // The model's key joins slave and register: 0x48 in the upper half, 0x1B in the lower.
    EXPECT_EQ(b.board.companion().reg(0x48001B), 0x5A);
}

TEST(OalI2c, ReadSendsSubAddressThenRepeatedStartAndOneStop) {
    I2cBoard b;
    sim::I2cRegisterDevice dev(0x50, 1, true);
    // Registers 0x1D to 0x20 hold A0 to A3, so one four-byte read shows both the start address and
    // the order of the bytes.
    for (uint8_t r = 0; r < 4; ++r) dev.set_reg(0x1D + r, uint8_t(0xA0 + r));
    b.i2c1.attach(&dev);
    b.i2c1.clear_transcript();
    Client c = b.open(0x50);
    uint8_t got[4] = {};
    EXPECT_EQ(b.fn.read(&c, 0x1D, got, 4), 4);
    // No stop appears between the sub-address and the data; the repeated start keeps both halves
    // in one transaction.
    EXPECT_EQ(b.transcript(), "S 50 W, W 1D, END, Sr 50 R, R A0, R A1, R A2, R A3, P");
    const uint8_t want[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(0, memcmp(got, want, 4));
    // A write: the sub-address and the data in one packet, the count
    // beyond the sub-address returned.
    b.i2c1.clear_transcript();
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(b.fn.write(&c, 0x40, data, 3), 3);
    EXPECT_EQ(b.transcript(), "S 50 W, W 40, W 01, W 02, W 03, P");
    // The device is declared after the board and so destroyed first; it must be detached before
    // the controller is left with a dangling pointer.
    b.i2c1.detach(&dev);
}

TEST(OalI2c, SlaveThatNeverAcknowledgesFailsAfterFiveAttempts) {
    I2cBoard b;
    // -1 refuses every attempt, until the count of 0 further down lifts it.
    b.i2c1.refuse(0x48, -1);
    Client c = b.open(0x48);
    const uint8_t v = 1;
    EXPECT_EQ(b.fn.write(&c, 0x17, &v, 1), -1);
    for (int n = 2; n <= 5; ++n)
        EXPECT_EQ(b.count("Write: Attempts = " + std::to_string(n) + ", Port 0\r\n"), 1u) << n;
    EXPECT_EQ(b.count("Write: Attempts = 6"), 0u);
    EXPECT_EQ(b.count("WARN: I2C: Write failed (SA=0x48, register=0x00000017)\r\n"), 1u);
    EXPECT_EQ(b.board.companion().reg(0x480017), 0);
    // An arbitration loss is retried: the second attempt goes through.
    b.i2c1.refuse(0x48, 0);
    b.i2c1.lose_arbitration(1);
    uint8_t got = 0xFF;
    EXPECT_EQ(b.fn.read(&c, 0x17, &got, 1), 1);
    EXPECT_EQ(b.count("Read: Attempts = 2 Port 0\r\n"), 1u);
    // The refused write never landed, so the register still reads 0; starting from 0xFF shows that
    // the read really stored a byte.
    EXPECT_EQ(got, 0);
}

TEST(OalI2c, OtherSpeedProgramsTimingFirstAndLeavesIt) {
    I2cBoard b;
    using C = sim::I2cController;
    auto rd = [&](uint32_t off) { return b.i2c1.read(sim::kMasterPreset, off, 2); };
    EXPECT_EQ(rd(C::kPsc), 0x09u);   // the bus's default speed
    Client c = b.open(0x48);
    c.speed = 0;
    b.i2c1.record_writes(true);
    uint8_t got;
    EXPECT_EQ(b.fn.read(&c, 0x10, &got, 1), 1);
    auto log = b.i2c1.write_log();
    b.i2c1.record_writes(false);
    // The log's size stands for not found, and only the first hit is kept. A missing prescaler
    // write leaves psc at the end, so the comparison with start fails.
    size_t psc = log.size(), start = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].off == C::kPsc && psc == log.size()) psc = i;
        if (log[i].off == C::kCon && (log[i].value & C::kConStt) && start == log.size()) start = i;
    }
    EXPECT_LT(psc, start);
    // The slower client's timing stays in the controller after its transfer; it is not put back to
    // the bus default.
    EXPECT_EQ(rd(C::kPsc), 0x17u);
    EXPECT_EQ(rd(C::kScll), 0x0Du);
    EXPECT_EQ(rd(C::kSclh), 0x0Fu);
    // A client at the bus's speed again reprograms it.
    c.speed = 1;
    EXPECT_EQ(b.fn.read(&c, 0x10, &got, 1), 1);
    EXPECT_EQ(rd(C::kPsc), 0x09u);
}

TEST(OalI2c, StuckBusAndLostContextAreRecovered) {
    I2cBoard b;
    Client c = b.open(0x48);
    uint8_t got;
    b.h.zones()->mask |= 1u << 3;   // Info
    b.i2c1.stick_bus();
    // Taken as a baseline, because the boot has already reset the controller; only the difference
    // counts.
    unsigned resets = b.i2c1.resets();
    EXPECT_EQ(b.fn.read(&c, 0x17, &got, 1), 1);
    EXPECT_FALSE(b.i2c1.bus_stuck());
    EXPECT_EQ(b.i2c1.resets(), resets + 1);
    EXPECT_NE(b.transcript().find("RECOVER"), std::string::npos);
    EXPECT_NE(b.console().find("OALI2CWaitForBusFree:I2C Test Register:0x"), std::string::npos) << b.console();
    // The controller lost its context (the PRM context flag of I2C1): it is
    // reset before the transfer, and the flag is cleared.
    resets = b.i2c1.resets();
    b.dev.clocks.prm.set(0x14A4, 1);
    EXPECT_EQ(b.fn.read(&c, 0x17, &got, 1), 1);
    EXPECT_EQ(b.i2c1.resets(), resets + 1);
    // A second read without another reset proves that the context flag was cleared by the first.
    EXPECT_EQ(b.fn.read(&c, 0x17, &got, 1), 1);
    EXPECT_EQ(b.i2c1.resets(), resets + 1);
}

TEST(OalI2c, BusThatNeverFreesEndsWithRetry) {
    I2cBoard b;
    Client c = b.open(0x48);
    // A short timeout keeps the failing waits brief; the bus is held for 100 seconds of board
    // time, so no retry can outlast it.
    c.timeout = 5;
    uint8_t got;
    b.i2c1.hold_bus_busy(100 * sim::kNsPerMs * 1000);  // far beyond every wait
    EXPECT_EQ(b.fn.read(&c, 0x17, &got, 1), -1);
    // One warning for the whole call, however many attempts were made.
    EXPECT_EQ(b.count("WARN: I2C: Read failed (SA=0x48, register=0x00000017)\r\n"), 1u);
}

}  // namespace
