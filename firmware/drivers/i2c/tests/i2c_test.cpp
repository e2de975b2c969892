// The I2C driver against the board's controller model: register-level
// traffic of each kind of scenario, the failure paths, and the codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "i2c_interface.h"
#include "soc/i2c.h"
#include "thalos.h"

namespace {

using i2c_test::FwBoard;
using i2c_test::power;
using C = sim::I2cController;

// The defaults describe a device on bus 0 with one-byte sub-addresses, no bursts and speed 0.
// Fields not set here stay zero.
I2c_ConfigInfo cfg(uint16_t addr, uint8_t sub = 1, uint8_t tx = 0, uint8_t rx = 0, uint8_t msb = 1,
                   uint8_t bus = 0, uint8_t speed = 0) {
    I2c_ConfigInfo c{};
    c.slaveAddress = addr;
    c.speed = speed;
    c.subAddressSize = sub;
    c.txBurst = tx;
    c.rxBurst = rx;
    c.msbFirst = msb;
    c.bus = bus;
    return c;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& e : v) s += (s.empty() ? "" : ", ") + e;
    return s;
}

// A synchronous transfer of one transaction.
uint32_t xfer(uint8_t h, uint8_t dir, uint32_t sub, uint8_t* data, uint16_t n, uint8_t queue = 1) {
    // The callback stays null, which makes the call synchronous: the return value is the final
    // status of the transfer, not just of the queueing.
    I2c_ScenarioDesc sd{};
    sd.count = 1;
    sd.deviceHandle = h;
    I2c_Transaction t{data, sub, n, dir, 0};
    return I2c_transfer(&sd, &t, queue);
}

// Every test gets a fresh board with two devices on bus 0: 0x36 with one-byte sub-addresses and
// 0x10 with two-byte ones.
class I2cDriver : public ::testing::Test {
protected:
    I2cDriver() : dev(0x36, 1, true), dev2(0x10, 2, true) {
        b.h.board.i2c(0).attach(&dev);
        b.h.board.i2c(0).attach(&dev2);
    }
    sim::I2cController& ctl() { return b.h.board.i2c(0); }
    FwBoard b;
    sim::I2cRegisterDevice dev, dev2;
};

TEST_F(I2cDriver, ScenarioTraffic) {
    for (int i = 0; i < 16; ++i) dev.set_reg(0x40 + i, uint8_t(0xA0 + i));
    dev.set_reg(0x20, 0x55);
    dev.set_reg(0x21, 0x66);
    dev.set_reg(0x22, 0x77);
    std::vector<std::string> logs;
    uint8_t got[16] = {}, rd3[3] = {};
    b.run([&] {
        ASSERT_EQ(I2c_init(), 0u);
        uint8_t single, burst;
        // The cast makes the temporary addressable; it lives until the call has returned.
        ASSERT_EQ(I2c_config(&single, &(const I2c_ConfigInfo&)cfg(0x36)), 0u);
        uint8_t w[3] = {1, 2, 3};
        EXPECT_EQ(xfer(single, 1, 0x10, w, 3), 0u);
        logs.push_back(joined(ctl().transcript()));
        ctl().clear_transcript();
        EXPECT_EQ(xfer(single, 0, 0x20, rd3, 3), 0u);
        logs.push_back(joined(ctl().transcript()));
        ctl().clear_transcript();
        // Same address and bus as before, now with bursts both ways. The slot is updated in place,
        // so the bus use count stays 1.
        I2c_ConfigInfo bc = cfg(0x36, 1, 1, 1);
        ASSERT_EQ(I2c_config(&burst, &bc), 0u);
        EXPECT_EQ(burst, single) << "the same device configured again keeps its slot";
        EXPECT_EQ(I2c_busUseCount(0), 1u);
        EXPECT_EQ(xfer(burst, 0, 0x40, got, 16), 0u);
        logs.push_back(joined(ctl().transcript()));
        ctl().clear_transcript();
        uint8_t h2;
        I2c_ConfigInfo c2 = cfg(0x10, 2, 0, 0, 1);
        ASSERT_EQ(I2c_config(&h2, &c2), 0u);
        uint8_t one = 0x99;
        EXPECT_EQ(xfer(h2, 1, 0x3012, &one, 1), 0u);
        // Only the byte order of the sub-address changes. The transcript is not cleared in
        // between, so both writes end up in logs[3].
        c2.msbFirst = 0;
        ASSERT_EQ(I2c_config(&h2, &c2), 0u);
        EXPECT_EQ(xfer(h2, 1, 0x3012, &one, 1), 0u);
        logs.push_back(joined(ctl().transcript()));
    });
    // A failed ASSERT inside the body leaves only the lambda, so it shows here as a short list.
    // Stopping now keeps the indexing below in range.
    ASSERT_EQ(logs.size(), 4u) << b.console();
    // Without bursts each byte is sent with its own sub-address, counting up: 01 to 0x10, 02 to
    // 0x11, 03 to 0x12. Repeated starts (Sr) join them, and the one stop comes at the end.
    EXPECT_EQ(logs[0], "S 36 W, W 10, W 01, END, Sr 36 W, W 11, W 02, END, Sr 36 W, W 12, W 03, P");
    // A read without bursts first writes the sub-address, then turns the bus round with a repeated
    // start, once per byte.
    EXPECT_EQ(logs[1],
              "S 36 W, W 20, END, Sr 36 R, R 55, END, Sr 36 W, W 21, END, Sr 36 R, R 66, END, "
              "Sr 36 W, W 22, END, Sr 36 R, R 77, P");
    EXPECT_EQ(rd3[0], 0x55);
    EXPECT_EQ(rd3[2], 0x77);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], 0xA0 + i) << i;
    // The last of the 16 bytes is 0xA0 + 15 = 0xAF. Only the end of the log is matched, so the
    // grouping of the earlier bytes is left open.
    EXPECT_NE(logs[2].find("R AF, P"), std::string::npos) << logs[2];
    // Sub-address 0x3012 goes out as 30, 12 with msbFirst set and as 12, 30 without it.
    EXPECT_EQ(logs[3], "S 10 W, W 30, W 12, W 99, P, S 10 W, W 12, W 30, W 99, P");
    // Each entry of the resource mutex must be matched by a leave, or the bus would stay locked
    // against its other user.
    EXPECT_EQ(power.enters, power.leaves);
}

TEST_F(I2cDriver, SpeedTable) {
    struct Case { uint8_t speed; uint16_t psc, scll, sclh, mode, code; };
    // One row per speed that sets the timing; speed 3 has none and is checked on its own at the
    // end.
    const Case cases[] = {{0, 3, 0x72, 0x72, 0, 0}, {1, 2, 0x24, 0x19, 0, 0}, {2, 0, 0x972, 0x972, 1, 1}};
    std::vector<std::vector<C::Write>> logs;
    b.run([&] {
        I2c_init();
        for (uint8_t s = 0; s < 4; ++s) {
            uint8_t h;
            I2c_ConfigInfo c = cfg(0x36, 1, 0, 0, 1, 0, s);
            ASSERT_EQ(I2c_config(&h, &c), 0u);
            // 7 differs from each prescaler in the table (3, 2, 0), so a write of 7 can only be
            // the driver putting back what it found.
            ctl().set(C::kPsc, 7);
            ctl().record_writes(true);
            uint8_t v = 1;
            EXPECT_EQ(xfer(h, 1, 0, &v, 1), 0u);
            logs.push_back(ctl().write_log());
            ctl().record_writes(false);
        }
    });
    ASSERT_EQ(logs.size(), 4u);
    // Gives the earliest write to a register. The restore after a transfer writes the timing
    // registers again, so a later match would show the old values instead of the driver's own.
    auto first = [](const std::vector<C::Write>& log, uint32_t off, uint32_t* v) {
        for (auto& w : log)
            if (w.off == off) return *v = w.value, true;
        return false;
    };
    for (const Case& c : cases) {
        const auto& log = logs[c.speed];
        uint32_t v = 0;
        ASSERT_TRUE(first(log, C::kPsc, &v));
        EXPECT_EQ(v, c.psc) << int(c.speed);
        ASSERT_TRUE(first(log, C::kScll, &v));
        EXPECT_EQ(v, c.scll);
        ASSERT_TRUE(first(log, C::kSclh, &v));
        EXPECT_EQ(v, c.sclh);
        ASSERT_TRUE(first(log, C::kOa, &v));
        // The code sits above bit 12 of the register: speed 2 expects 1, so the value lies between
        // 0x2000 and 0x3FFF.
        EXPECT_EQ(v >> 13, c.code);
        bool mode_seen = false;
        // The mode is read from bits 12 and 13 of the first write that sets the start bit: 0x1000
        // is set there for speed 2 and clear for speeds 0 and 1.
        for (auto& w : log)
            if (w.off == C::kCon && (w.value & C::kConStt)) {
                EXPECT_EQ((w.value >> 12) & 3, c.mode);
                mode_seen = true;
                break;
            }
        EXPECT_TRUE(mode_seen);
    }
    uint32_t v = 0;
    ASSERT_TRUE(first(logs[3], C::kPsc, &v));
    EXPECT_EQ(v, 7u) << "speed 3 leaves the timing alone: only the restore writes it";
}

// Completion order and statuses of asynchronous messages.
struct Done {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
};
Done g_done;
void record_done(uint32_t arg, uint32_t status) { g_done.calls.emplace_back(arg, status); }

// Queues an asynchronous message: the return value covers only the queueing, and the outcome
// arrives in record_done under tag. Transaction i goes to sub-address 0x10 * i, so a count of 3
// uses 0x00, 0x10 and 0x20. The count must not exceed the 8 entries of trs.
uint32_t post(uint8_t h, uint32_t tag, uint8_t queue, uint8_t* data, uint16_t count = 1, uint8_t dir = 1) {
    static I2c_Transaction trs[8];
    I2c_ScenarioDesc sd{};
    sd.callback = record_done;
    sd.callbackArg = tag;
    sd.count = count;
    sd.deviceHandle = h;
    for (uint16_t i = 0; i < count; ++i) trs[i] = I2c_Transaction{data, uint32_t(0x10 * i), 1, dir, 0};
    return I2c_transfer(&sd, trs, queue);
}

void wait_calls(size_t n) {
    // The wait is bounded, so a lost completion ends in a failed check instead of a hang.
    for (int i = 0; i < 10000 && g_done.calls.size() < n; ++i) Thalos_TaskSleep(1);
}

TEST_F(I2cDriver, FailuresAndQueues) {
    g_done = Done{};
    std::string nackLog;
    std::vector<std::pair<uint32_t, uint32_t>> nackDone;
    std::vector<C::Write> busyWrites;
    uint64_t busyNs = 0;
    b.run([&] {
        I2c_init();
        uint8_t h;
        I2c_ConfigInfo c = cfg(0x36);
        ASSERT_EQ(I2c_config(&h, &c), 0u);
        uint8_t d = 7;
        // NACK on the second transaction: 0x10, the third never runs, the
        // next message starts.
        dev.nack_script({false, true});
        // With interrupts off, the second message is sure to be waiting when the first one fails.
        unsigned key = Thalos_HwiDisable();
        EXPECT_EQ(post(h, 1, 1, &d, 3), 0u);
        EXPECT_EQ(post(h, 2, 1, &d, 1), 0u);
        Thalos_HwiRestore(key);
        wait_calls(2);
        // Copied because g_done is cleared for the queue check below.
        nackDone = g_done.calls;
        nackLog = joined(ctl().transcript());
        ctl().clear_transcript();
        // Arbitration lost once: the transaction starts again and succeeds.
        ctl().lose_arbitration(1);
        EXPECT_EQ(xfer(h, 1, 0x50, &d, 1), 0u);
        // The lost attempt leaves only AL; the retry then repeats the transaction from its start
        // condition.
        EXPECT_EQ(joined(ctl().transcript()), "AL, S 36 W, W 50, W 07, P");
        // Lost for ever: the controller error ends it after 8 restarts.
        ctl().lose_arbitration(100);
        EXPECT_EQ(xfer(h, 1, 0x50, &d, 1), I2C_CTRL_ERROR);
        // The 8 restarts use up only part of the 100 losses. The rest must be cleared, or the next
        // transfers would lose too.
        ctl().lose_arbitration(0);
        // Bus busy: the start waits for bus free, then runs.
        ctl().clear_transcript();
        // The time is in nanoseconds: 200 * 1000 is 200 microseconds, the lower bound checked for
        // busyNs.
        ctl().hold_bus_busy(200 * 1000);
        ctl().record_writes(true);
        const uint64_t t0 = b.h.board.clock().now_ns();
        EXPECT_EQ(xfer(h, 1, 0x51, &d, 1), 0u);
        busyNs = b.h.board.clock().now_ns() - t0;
        busyWrites = ctl().write_log();
        ctl().record_writes(false);
        EXPECT_EQ(joined(ctl().transcript()), "S 36 W, W 51, W 07, P");
        // Both queues: queue-0 messages go before the next queue-1 one.
        g_done = Done{};
        // All four are posted before the first can finish, so the order of completion depends on
        // the queues and not on timing.
        key = Thalos_HwiDisable();
        post(h, 10, 1, &d);
        post(h, 11, 1, &d);
        post(h, 20, 0, &d);
        post(h, 21, 0, &d);
        Thalos_HwiRestore(key);
        wait_calls(4);
    });
    ASSERT_EQ(g_done.calls.size(), 4u) << b.console();
    // Message 10 finds the bus idle and starts at once, although it is in queue 1. Messages 20 and
    // 21 from queue 0 then overtake 11, which was posted before them.
    EXPECT_EQ(g_done.calls[0].first, 10u);
    EXPECT_EQ(g_done.calls[1].first, 20u);
    EXPECT_EQ(g_done.calls[2].first, 21u);
    EXPECT_EQ(g_done.calls[3].first, 11u);
    // The transaction for 0x10 is refused at its address, and nothing for 0x20 follows. Message 2
    // opens with a new S rather than Sr, and its status is untouched by the failure.
    EXPECT_EQ(nackLog, "S 36 W, W 00, W 07, END, Sr 36 W, NACK, S 36 W, W 00, W 07, P");
    EXPECT_EQ(nackDone, (std::vector<std::pair<uint32_t, uint32_t>>{{1, I2C_NACK}, {2, I2C_DONE}}));
    // Bus busy: nothing started until bus free, then a soft reset, then the
    // start.
    EXPECT_GE(busyNs, 200u * 1000u);
    // size() means not found. The first reset is kept but the last start, so a missing reset can't
    // pass the comparison.
    size_t reset = busyWrites.size(), start = busyWrites.size();
    for (size_t i = 0; i < busyWrites.size(); ++i) {
        const C::Write& w = busyWrites[i];
        if (w.off == C::kSysc && (w.value & 0x2) && reset == busyWrites.size()) reset = i;
        if (w.off == C::kCon && (w.value & C::kConStt)) start = i;   // the last start
    }
    EXPECT_LT(reset, start) << "a soft reset before the start that ran";
}

TEST_F(I2cDriver, Codes) {
    g_done = Done{};
    // Collects the codes in call order; want below must list them in the same order.
    std::vector<uint32_t> r;
    b.run([&] {
        I2c_init();
        uint8_t h[9];
        for (int i = 0; i < 8; ++i) {
            // i % 4 puts two devices on each bus: h[0] and h[4] on bus 0, h[3] and h[7] on bus 3.
            I2c_ConfigInfo c = cfg(uint16_t(0x20 + i), 1, 0, 0, 1, uint8_t(i % 4));
            ASSERT_EQ(I2c_config(&h[i], &c), 0u);
        }
        I2c_ConfigInfo c9 = cfg(0x50);
        r.push_back(I2c_config(&h[8], &c9));                       // 12
        r.push_back(I2c_free(8));                                  // 4
        ASSERT_EQ(I2c_free(h[7]), 0u);
        r.push_back(I2c_free(h[7]));                               // 4
        uint8_t d = 0;
        I2c_ScenarioDesc sd{};
        sd.deviceHandle = h[0];
        I2c_Transaction t{&d, 0, 1, 0, 0};
        r.push_back(I2c_transfer(&sd, &t, 1));                     // count 0: 4
        // Each step repairs the previous fault before making the next, so one wrong field at a
        // time explains the code.
        sd.count = 1;
        t.dataCount = 0;
        r.push_back(I2c_transfer(&sd, &t, 1));                     // 4
        t.dataCount = 1;
        // The device was configured without receive bursts, which a DMA read needs.
        t.dma = 1;
        r.push_back(I2c_transfer(&sd, &t, 1));                     // 10
        t.dma = 0;
        r.push_back(I2c_transfer(&sd, &t, 2));                     // queue 2: 4
        I2c_ConfigInfo bad = cfg(0x60, 1, 0, 0, 1, 4);
        uint8_t hb;
        r.push_back(I2c_config(&hb, &bad));                        // bus 4: 4
        // Ring limits on bus 0 (devices 0 and 4), while nothing can run.
        sd.callback = record_done;
        I2c_Transaction four[4] = {t, t, t, t};
        unsigned key = Thalos_HwiDisable();
        ASSERT_EQ(I2c_postRequest(0, &sd, &t, 0), 0u);             // starts at once
        ASSERT_EQ(I2c_postRequest(0, &sd, &t, 0), 0u);             // three places left
        sd.count = 4;
        // Four transactions don't fit in three places, and the message is refused whole: the three
        // single requests below still find room.
        r.push_back(I2c_postRequest(0, &sd, four, 0));             // 14
        I2c_ConfigInfo again = cfg(0x20);
        uint8_t ha;
        // Device 0x20 already has a slot, but its settings may not change while its bus has work
        // outstanding.
        r.push_back(I2c_config(&ha, &again));                      // busy: 9
        sd.count = 1;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(I2c_postRequest(0, &sd, &t, 0), 0u);
        r.push_back(I2c_postRequest(0, &sd, &t, 0));               // sixth: 13
        Thalos_HwiRestore(key);
        // One running, one queued and three more make five accepted requests; the refused ones get
        // no callback.
        wait_calls(5);
        // A refused bus request: 9, and the count stays 0.
        power.refuse = 0x104;
        I2c_ConfigInfo c3 = cfg(0x70, 1, 0, 0, 1, 3);
        // h[7] is already free, so this releases the last device on bus 3. The next configuration
        // there must ask the power manager again and so meets the refusal.
        ASSERT_EQ(I2c_free(h[3]), 0u);
        uint8_t h3;
        r.push_back(I2c_config(&h3, &c3));                         // 9
        r.push_back(I2c_busUseCount(3));                           // 0
    });
    const std::vector<uint32_t> want = {12, 4, 4, 4, 4, 10, 4, 4, 14, 9, 13, 9, 0};
    EXPECT_EQ(r, want) << b.console();
    std::string con = b.console();
    // These messages reach the console because FwBoard::run raises the trace level and groups
    // first.
    for (const char* s : {"Invalid deviceHandle", "Handle is already free", "I2C Config Table Full",
                          "I2C Driver busy", "Invalid scenarioDesc.count (0)",
                          "DMA_RX Failed : Device doesn't support burst", "I2C Request FAILED status(0x104)"})
        EXPECT_NE(con.find(s), std::string::npos) << s;
    EXPECT_EQ(g_done.calls.size(), 5u);
}

// A device at address 0 is a device like any other: it can be freed, and
// the bus goes back.
TEST_F(I2cDriver, DeviceAtAddressZero) {
    std::vector<uint32_t> r;
    b.run([&] {
        I2c_init();
        uint8_t h;
        I2c_ConfigInfo c = cfg(0);
        r.push_back(I2c_config(&h, &c));
        // A slot's use is told by its own flag, not by a non-zero address, so this handle is valid
        // to free.
        r.push_back(I2c_free(h));
        r.push_back(I2c_busUseCount(0));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(power.requests, 1);
    EXPECT_EQ(power.releases, 1);
    // The request names the bus counted from 1, so bus 0 is sent as 1.
    EXPECT_EQ(power.lastByte4, 1u);
}

}  // namespace
