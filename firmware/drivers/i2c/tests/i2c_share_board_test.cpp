// The I2C driver sharing a bus with the host, on a board with the host's link
// image, the SysM3 stand-in and mediacore with its test client: the bus is
// asked of the host's power-manager server (resource 13) at the first
// configuration and given back at the last free; a message waits while the
// host holds the bus's hardware spinlock, then runs and puts the host's
// controller settings back; a refused request leaves nothing configured.
#include <gtest/gtest.h>

#include <vector>

#include "i2c_interface.h"
#include "link_power.h"
#include "share_board.h"
#include "slpm.h"
#include "soc/devices.h"
#include "soc/i2c.h"

using namespace sharetest;
using Ctl = sim::I2cController;

namespace {

constexpr uint32_t kBus = 2;                    // the driver's bus 2: the host's bus 3
constexpr uint32_t kBase = sim::kI2cFwBase[kBus];

struct Board : ShareBoard {
    Board() : ShareBoard(HOST_LINK_IMAGE, MEDIACORE_SHARE_IMAGE, SYSM3_IMAGE) {}
    uint32_t (*logCount)() = fn<uint32_t (*)()>("LinkPower_logCount");
    int (*logEntry)(uint32_t, LinkPower_LogEntry*) = fn<int (*)(uint32_t, LinkPower_LogEntry*)>("LinkPower_logEntry");
    uint32_t (*grants)(uint16_t) = fn<uint32_t (*)(uint16_t)>("LinkPower_grants");
    void (*setRefused)(uint32_t) = fn<void (*)(uint32_t)>("LinkPower_setRefused");
    int32_t (*holdI2cBus)(uint32_t, uint32_t) = fn<int32_t (*)(uint32_t, uint32_t)>("LinkPower_holdI2cBus");
    int (*i2cBusHeld)(uint32_t) = fn<int (*)(uint32_t)>("LinkPower_i2cBusHeld");

    // A 7-bit device on bus 2 with one-byte sub-addresses, speed 0.
    uint32_t config(uint32_t address, uint32_t* handle) {
        uint32_t st = call(kI2cConfig, {address, 0, 1, 0, 7, 0, 1, kBus});
        *handle = res(1);
        return st;
    }
    uint32_t use_count_after_config() { return res(2); }
    std::vector<LinkPower_LogEntry> log_from(uint32_t first) {
        std::vector<LinkPower_LogEntry> out;
        for (uint32_t i = first; i < logCount(); ++i) {
            LinkPower_LogEntry e{};
            EXPECT_TRUE(logEntry(i, &e));
            out.push_back(e);
        }
        return out;
    }
    // What the host's driver writes to the controller (its own master).
    void host_write(uint32_t off, uint16_t v) { board.bus().write(sim::kProcMpu, kBase + off, 2, v); }
    uint32_t reg(uint32_t off) { return board.bus().read(sim::kProcMpu, kBase + off, 2); }
};

TEST(I2cShareBoard, BusAskedOfTheHostWaitsForItsSpinlockAndGivesItsSettingsBack) {
    sim::I2cRegisterDevice dev(0x36, 1, true), other(0x37, 1, true);   // outlive the board
    Board b;
    ASSERT_TRUE(b.logCount && b.holdI2cBus && b.grants);
    b.board.i2c(kBus).attach(&dev);
    b.board.i2c(kBus).attach(&other);

    // The first configuration asks for resource 13 with bus 2 + 1; the
    // second device on the bus asks nothing more.
    uint32_t first = b.logCount(), h = 0, h2 = 0;
    ASSERT_EQ(b.config(0x36, &h), I2C_OK) << b.consoles();
    EXPECT_EQ(b.use_count_after_config(), 1u);
    ASSERT_EQ(b.config(0x37, &h2), I2C_OK);
    EXPECT_EQ(b.use_count_after_config(), 2u);
    std::vector<LinkPower_LogEntry> log = b.log_from(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, SLPM_MSG_REQUEST);
    EXPECT_EQ(log[0].resource, SLPM_RES_I2C);
    EXPECT_EQ(log[0].param, kBus + 1);
    EXPECT_EQ(log[0].code, 0u);
    EXPECT_EQ(b.grants(sim::kProcAppM3), 1u);

    // The host takes the bus for 50 ms and sets it up its own way.
    const uint64_t held = b.now_ms();
    ASSERT_EQ(b.holdI2cBus(kBus + 1, 50), 0);
    struct { uint32_t off; uint16_t v; } host[] = {{Ctl::kPsc, 7}, {Ctl::kScll, 0x11}, {Ctl::kSclh, 0x22},
                                                   {Ctl::kBuf, 0x0303}, {Ctl::kWe, 0x0010}, {Ctl::kIeSet, 0x0006}};
    for (auto& w : host) b.host_write(w.off, w.v);
    b.board.i2c(kBus).record_writes(true);

    // The firmware's write waits for the spinlock, then runs.
    words()[kData] = 0x5A;
    b.start(kI2cTransfer, {h, 0x10, 1, 1});
    sim::test::run_for(b.board, [] { return false; }, 30);
    EXPECT_FALSE(b.done());
    EXPECT_TRUE(dev.writes().empty());
    EXPECT_EQ(b.reg(Ctl::kPsc), 7u);
    ASSERT_EQ(b.finish(), I2C_DONE) << b.consoles();
    EXPECT_GE(b.now_ms() - held, 50u);
    EXPECT_EQ(dev.writes(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x10, 0x5A}}));
    EXPECT_EQ(b.i2cBusHeld(kBus + 1), 0);
    EXPECT_EQ(b.board.bus().read(sim::kProcSysM3, sim::kSpinlockBase + 4 * kBus, 4), 0u);   // left by the firmware
    b.board.bus().write(sim::kProcSysM3, sim::kSpinlockBase + 4 * kBus, 4, 0);

    // It ran with its own timing, then put the host's seven back in the
    // order saved, after clearing its own enables.
    std::vector<Ctl::Write> fw;
    for (const Ctl::Write& w : b.board.i2c(kBus).write_log())
        if (w.master == sim::kProcAppM3) fw.push_back(w);
    bool ownTiming = false;
    for (const Ctl::Write& w : fw) ownTiming |= w.off == Ctl::kPsc && w.value == 3;
    EXPECT_TRUE(ownTiming);
    const std::vector<std::pair<uint32_t, uint32_t>> restore = {
        {Ctl::kIeClr, 0xFFFF}, {Ctl::kPsc, 7}, {Ctl::kScll, 0x11}, {Ctl::kSclh, 0x22}, {Ctl::kBuf, 0x0303},
        {Ctl::kSysc, 0}, {Ctl::kWe, 0x0010}, {Ctl::kIeSet, 0x0006}};
    ASSERT_GE(fw.size(), restore.size());
    std::vector<std::pair<uint32_t, uint32_t>> tail;
    for (size_t i = fw.size() - restore.size(); i < fw.size(); ++i) tail.push_back({fw[i].off, fw[i].value & 0xFFFF});
    EXPECT_EQ(tail, restore);
    EXPECT_EQ(b.reg(Ctl::kPsc), 7u);
    EXPECT_EQ(b.reg(Ctl::kScll), 0x11u);
    EXPECT_EQ(b.reg(Ctl::kSclh), 0x22u);
    EXPECT_EQ(b.reg(Ctl::kWe), 0x0010u);
    EXPECT_EQ(b.reg(Ctl::kIeSet), 0x0006u);

    // Only the last free gives the bus back.
    first = b.logCount();
    EXPECT_EQ(b.call(kI2cFree, {h, kBus}), I2C_OK);
    EXPECT_EQ(b.res(1), 1u);
    EXPECT_EQ(b.logCount(), first);
    EXPECT_EQ(b.call(kI2cFree, {h2, kBus}), I2C_OK);
    EXPECT_EQ(b.res(1), 0u);
    log = b.log_from(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, SLPM_MSG_RELEASE);
    EXPECT_EQ(log[0].resource, SLPM_RES_I2C);
    EXPECT_EQ(b.grants(sim::kProcAppM3), 0u);
    b.board.i2c(kBus).detach(&dev);
    b.board.i2c(kBus).detach(&other);
}

// A refused bus: I2c_config gives 9 and the use count stays 0; once the
// host grants again the same configuration works.
TEST(I2cShareBoard, RefusedBusLeavesNothingConfigured) {
    Board b;
    ASSERT_TRUE(b.setRefused);
    b.setRefused(1u << SLPM_RES_I2C);
    uint32_t h = 0;
    const uint32_t first = b.logCount();
    EXPECT_EQ(b.config(0x36, &h), I2C_E_BUSY);
    EXPECT_EQ(b.use_count_after_config(), 0u);
    std::vector<LinkPower_LogEntry> log = b.log_from(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, LinkPower_E_REFUSED);
    EXPECT_EQ(b.grants(sim::kProcAppM3), 0u);
    b.setRefused(0);
    ASSERT_EQ(b.config(0x36, &h), I2C_OK);
    EXPECT_EQ(b.use_count_after_config(), 1u);
    EXPECT_EQ(b.call(kI2cFree, {h, kBus}), I2C_OK);
    EXPECT_EQ(b.res(1), 0u);
}

}  // namespace
