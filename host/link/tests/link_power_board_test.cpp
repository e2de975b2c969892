// The host's power-manager server as tests script it, on a board with the
// host link image, the SysM3 stand-in and mediacore with its test client:
// the ordered log of what it served, refusal of chosen resource ids (by the
// test and by a board option), late acknowledgements and a host hold of an
// I2C bus's hardware spinlock.
#include <gtest/gtest.h>

#include <vector>

#include "link_power.h"
#include "share_board.h"
#include "slpm.h"
#include "soc/devices.h"

using namespace sharetest;

namespace {

struct Board : ShareBoard {
    explicit Board(std::initializer_list<std::pair<const char*, const char*>> options = {})
        : ShareBoard(HOST_LINK_IMAGE, MEDIACORE_SHARE_IMAGE, SYSM3_IMAGE, options) {}
    uint32_t (*logCount)() = fn<uint32_t (*)()>("LinkPower_logCount");
    int (*logEntry)(uint32_t, LinkPower_LogEntry*) = fn<int (*)(uint32_t, LinkPower_LogEntry*)>("LinkPower_logEntry");
    void (*setRefused)(uint32_t) = fn<void (*)(uint32_t)>("LinkPower_setRefused");
    void (*setAckDelay)(uint32_t, uint32_t) = fn<void (*)(uint32_t, uint32_t)>("LinkPower_setAckDelay");
    int32_t (*holdI2cBus)(uint32_t, uint32_t) = fn<int32_t (*)(uint32_t, uint32_t)>("LinkPower_holdI2cBus");
    int (*i2cBusHeld)(uint32_t) = fn<int (*)(uint32_t)>("LinkPower_i2cBusHeld");

    // A request; its handle (0 when refused) and status.
    uint32_t request(uint32_t resource, std::initializer_list<uint32_t> params, uint32_t* handle) {
        std::vector<uint32_t> args{resource};
        args.insert(args.end(), params);
        args.resize(7, 0);
        uint32_t st = call(kRequest, {args[0], args[1], args[2], args[3], args[4], args[5], args[6]});
        *handle = res(1);
        return st;
    }
    std::vector<LinkPower_LogEntry> log_from(uint32_t first) {
        std::vector<LinkPower_LogEntry> out;
        for (uint32_t i = first; i < logCount(); ++i) {
            LinkPower_LogEntry e{};
            EXPECT_TRUE(logEntry(i, &e)) << i;
            out.push_back(e);
        }
        return out;
    }
};

TEST(LinkPowerBoard, LogsRequestsConstraintsAndReleasesInTheOrderServed) {
    Board b;
    ASSERT_TRUE(b.logCount && b.logEntry);
    const uint32_t first = b.logCount();
    uint32_t gpio = 0, self = 0;
    ASSERT_EQ(b.request(SLPM_RES_GPIO, {0, 45}, &gpio), 0u) << b.consoles();
    ASSERT_EQ(b.request(SLPM_RES_APPM3, {}, &self), 0u) << b.consoles();
    EXPECT_EQ(b.call(kConstraint, {self, SLPM_RES_APPM3, SLPM_CONSTRAINT_LAT, 0, 300, SLPM_MSG_SET_CONSTRAINTS}), 0u);
    EXPECT_EQ(b.call(kConstraint, {self, SLPM_RES_APPM3, SLPM_CONSTRAINT_LAT, 0, 0xFFFFFFFFu, SLPM_MSG_CLEAR_CONSTRAINTS}), 0u);
    EXPECT_EQ(b.call(kRelease, {gpio}), 0u);
    EXPECT_EQ(b.call(kRelease, {self}), 0u);
    EXPECT_EQ(b.call(kRelease, {self}), uint32_t(SLPM_E_HANDLE));   // refused by the core: never sent

    // The core's own constraints go on the aggregate block 1 (resource 1);
    // releasing the core withdraws them (latency and performance).
    struct Want { uint8_t type, resource; uint32_t block, param, data0, data2; };
    const Want want[] = {
        {SLPM_MSG_REQUEST, SLPM_RES_GPIO, gpio, 45, 0, 0},
        {SLPM_MSG_REQUEST, SLPM_RES_APPM3, self, 0, 0, 0},
        {SLPM_MSG_SET_CONSTRAINTS, SLPM_RES_PROC, 1, 0, SLPM_CONSTRAINT_LAT, 300},
        {SLPM_MSG_CLEAR_CONSTRAINTS, SLPM_RES_PROC, 1, 0, SLPM_CONSTRAINT_LAT, 0xFFFFFFFFu},
        {SLPM_MSG_RELEASE, SLPM_RES_GPIO, gpio, 45, 0, 0},
        {SLPM_MSG_RELEASE, SLPM_RES_APPM3, self, 0, 0, 0},
        {SLPM_MSG_CLEAR_CONSTRAINTS, SLPM_RES_PROC, 1, 0, SLPM_CONSTRAINT_PERF | SLPM_CONSTRAINT_LAT, 0xFFFFFFFFu},
    };
    std::vector<LinkPower_LogEntry> log = b.log_from(first);
    ASSERT_EQ(log.size(), std::size(want)) << b.consoles();
    uint64_t before = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].proc, sim::kProcAppM3);
        EXPECT_EQ(log[i].type, want[i].type);
        EXPECT_EQ(log[i].resource, want[i].resource);
        EXPECT_EQ(log[i].block, want[i].block);
        EXPECT_EQ(log[i].code, 0u);
        EXPECT_GE(log[i].timeNs, before);
        before = log[i].timeNs;
        if (want[i].type == SLPM_MSG_REQUEST && want[i].resource == SLPM_RES_GPIO) {
            EXPECT_EQ(log[i].param, 45u);
        }
        if (want[i].type >= SLPM_MSG_CLEAR_CONSTRAINTS) {
            EXPECT_EQ(log[i].data[0], want[i].data0);
            EXPECT_EQ(log[i].data[2], want[i].data2);
        }
    }
    LinkPower_LogEntry e{};
    EXPECT_FALSE(b.logEntry(b.logCount(), &e));
}

// Refusals by the test's mask and by the board option, each lifted again;
// a refused request is logged with its code and leaves no grant.
TEST(LinkPowerBoard, RefusesChosenResourceIdsUntilLifted) {
    Board b({{"link.power.refuse", "12, 6"}});
    ASSERT_TRUE(b.setRefused);
    auto grants = b.fn<uint32_t (*)(uint16_t)>("LinkPower_grants");
    uint32_t h = 0;
    const uint32_t first = b.logCount();
    EXPECT_EQ(b.request(SLPM_RES_GPIO, {0, 45}, &h), LinkPower_E_REFUSED);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(grants(sim::kProcAppM3), 0u);
    std::vector<LinkPower_LogEntry> log = b.log_from(first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].resource, SLPM_RES_GPIO);
    EXPECT_EQ(log[0].code, LinkPower_E_REFUSED);

    // Other ids are served; the refused one once the option is lifted.
    uint32_t timer = 0;
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), 0u);
    b.board.set_option("link.power.refuse", "");
    EXPECT_EQ(b.request(SLPM_RES_GPIO, {0, 45}, &h), 0u);
    EXPECT_EQ(b.call(kRelease, {h}), 0u);
    EXPECT_EQ(b.call(kRelease, {timer}), 0u);

    // The test's own mask, then none.
    b.setRefused(1u << SLPM_RES_GPTIMER);
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), LinkPower_E_REFUSED);
    b.setRefused(0);
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), 0u);
    EXPECT_EQ(b.call(kRelease, {timer}), 0u);

    // A word that is no id is named once and skipped; the rest holds.
    b.board.set_option("link.power.refuse", "x,11");
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), LinkPower_E_REFUSED);
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), LinkPower_E_REFUSED);
    std::string mpu = b.board.console(sim::kProcMpu);
    const std::string line = "link: board option link.power.refuse: \"x,11\" is no resource id (0-15)\n";
    size_t at = mpu.find(line);
    EXPECT_NE(at, std::string::npos) << mpu;
    EXPECT_EQ(mpu.find(line, at + 1), std::string::npos);
}

TEST(LinkPowerBoard, AcknowledgesLateByBoardTime) {
    Board b;
    ASSERT_TRUE(b.setAckDelay);
    b.setAckDelay(1u << SLPM_RES_GPIO, 200);
    uint32_t gpio = 0, timer = 0;
    uint64_t t0 = b.now_ms();
    EXPECT_EQ(b.request(SLPM_RES_GPIO, {0, 45}, &gpio), 0u);
    EXPECT_GE(b.now_ms() - t0, 200u);
    // Other resources are answered at once.
    t0 = b.now_ms();
    EXPECT_EQ(b.request(SLPM_RES_GPTIMER, {0, 4, 0}, &timer), 0u);
    EXPECT_LT(b.now_ms() - t0, 100u);
    b.setAckDelay(0, 0);
    t0 = b.now_ms();
    EXPECT_EQ(b.call(kRelease, {gpio}), 0u);
    EXPECT_LT(b.now_ms() - t0, 100u);
}

// The host holds bus 3's spinlock (lock 2) for 50 ms of board time.
TEST(LinkPowerBoard, HoldsAnI2cBusSpinlockForAGivenBoardTime) {
    Board b;
    ASSERT_TRUE(b.holdI2cBus && b.i2cBusHeld);
    const uint32_t lock2 = sim::kSpinlockBase + 4 * 2;
    EXPECT_EQ(b.holdI2cBus(0, 50), LinkPower_E_INVALIDARG);
    EXPECT_EQ(b.holdI2cBus(5, 50), LinkPower_E_INVALIDARG);
    const uint64_t t0 = b.now_ms();
    ASSERT_EQ(b.holdI2cBus(3, 50), 0);
    EXPECT_EQ(b.i2cBusHeld(3), 1);
    EXPECT_EQ(b.i2cBusHeld(2), 0);
    EXPECT_EQ(b.holdI2cBus(3, 50), LinkPower_E_HELD);
    EXPECT_EQ(b.board.bus().read(sim::kProcSysM3, lock2, 4), 1u);   // taken
    ASSERT_TRUE(sim::test::run_for(b.board, [&] { return b.i2cBusHeld(3) == 0; }, 1000));
    EXPECT_GE(b.now_ms() - t0, 50u);
    EXPECT_LT(b.now_ms() - t0, 70u);
    // Free again: this read takes it for SysM3, and the host's next hold
    // waits for it for a second.
    EXPECT_EQ(b.board.bus().read(sim::kProcSysM3, lock2, 4), 0u);
    EXPECT_EQ(b.holdI2cBus(3, 50), LinkPower_E_TIMEOUT);
    b.board.bus().write(sim::kProcSysM3, lock2, 4, 0);
    EXPECT_EQ(b.holdI2cBus(3, 10), 0);
}

}  // namespace
