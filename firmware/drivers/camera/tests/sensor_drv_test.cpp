// The sensor driver's register access, register lists, stream states and
// exposure requests on the IMX060 model, the request builders, and the
// exposure delay line.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera_fixture.h"
#include "vkmm_osal.h"

namespace {

using camera_test::Board;
using camera_test::Sensor;

const I2c_ConfigInfo kImx = camera_test::device(0x10, 2, 1, 2);

size_t count(const std::vector<std::string>& t, const std::string& what) {
    return size_t(std::count(t.begin(), t.end(), what));
}

// Fixture with a board and a power flag for the IMX060. The model asks the lambda for its power
// state, so a test can cut and restore power in the middle of a run by changing powered; that flag
// is declared before b so that it outlives the models that read it.
class SensorDriver : public ::testing::Test {
protected:
    SensorDriver() {
        imx().set_power_check([this] { return powered; });
    }
    sim::Imx060Model& imx() { return *b.cameras().imx060(); }
    bool powered = true;
    Board b;
};

TEST_F(SensorDriver, ReadsRetryTenMillisecondsApartAndFailSilently) {
    uint32_t st = 0, value = 7;
    uint64_t elapsed = 0;
    powered = false;
    b.run([&] {
        Sensor s;
        // The open succeeds with the sensor unpowered, so it does not depend on the chip
        // answering.
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        b.i2c(2).clear_transcript();
        const uint64_t t0 = camera_test::now_us();
        st = NEW_SENSOR_DRV_ReadRegister(&s.drv, s.i2c, SENSOR_DESC(0x0000, 2), &value, 5);
        elapsed = camera_test::now_us() - t0;
        s.close();
    });
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(value, 7u) << "nothing stored";
    EXPECT_EQ(count(b.i2c(2).transcript(), "NACK"), 5u);
    // Five attempts, each followed by its 10 ms sleep.
    EXPECT_GE(elapsed, 49000u) << "a sleep ends on a kernel tick";
    // Five sleeps of 10 ms make 50000 us, so this bound leaves less than one more full sleep.
    EXPECT_LT(elapsed, 60000u);
    EXPECT_EQ(b.console().find("Error in"), std::string::npos) << b.console();
    EXPECT_NE(b.console().find("I2C Timeout:4"), std::string::npos);
}

TEST_F(SensorDriver, DescriptorsSplitValuesMostSignificantFirst) {
    std::vector<uint32_t> r;
    MSP_I2C_TRANSFER req{};
    uint8_t stored[2] = {};
    std::vector<std::string> zeroTraffic;
    b.run([&] {
        Sensor s;
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        // A descriptor holds the register in its upper half and the byte count in its lower half:
        // 0x02020002 is two bytes at 0x0202. Of 0x12345678 the low 16 bits are sent, 0x56 first
        // and then 0x78.
        r.push_back(CREATEPRM_SCRIPT_IMX060.buildWrite(&s.drv, 0x02020002, 0x12345678, &req));
        // Copied while the driver object still exists, so the checks after the run do not depend
        // on where req.data points.
        stored[0] = req.data[0], stored[1] = req.data[1];
        // A byte count of 0 fails at once, for reads and writes, before the bus.
        b.i2c(2).clear_transcript();
        uint32_t v = 0;
        r.push_back(NEW_SENSOR_DRV_ReadRegister(&s.drv, s.i2c, SENSOR_DESC(0x0202, 0), &v, 5));
        r.push_back(NEW_SENSOR_DRV_WriteRegister(&s.drv, s.i2c, SENSOR_DESC(0x0202, 0), 1, 5));
        zeroTraffic = b.i2c(2).transcript();
        r.push_back(NEW_SENSOR_DRV_WriteRegister(&s.drv, s.i2c, 0x02020002, 0x12345678, 5));
        r.push_back(NEW_SENSOR_DRV_ReadRegister(&s.drv, s.i2c, SENSOR_DESC(0x0202, 2), &v, 5));
        r.push_back(v);
        s.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 2, 2, 0, 0, 0x5678}));
    EXPECT_EQ(req.subAddress, 0x0202u);
    EXPECT_EQ(req.dataCount, 2u);
    EXPECT_EQ(req.kind, MSP_I2C_WRITE);
    EXPECT_EQ(stored[0], 0x56);
    EXPECT_EQ(stored[1], 0x78);
    EXPECT_TRUE(zeroTraffic.empty());
    EXPECT_EQ(imx().reg(0x0202), 0x56);
    EXPECT_EQ(imx().reg(0x0203), 0x78);
}

TEST_F(SensorDriver, RegisterListsRunInOrderSleepInBoardTimeAndStopAtAFailure) {
    // The entry after the end marker must not run; 3002 missing from the log shows that the list
    // stops there.
    const SENSOR_REG_ENTRY good[] = {
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3000, 1), 0x11, {}},
        {SENSOR_REG_SLEEP, 20, 0, {}},
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3001, 1), 0x22, {}},
        {SENSOR_REG_END, 0, 0, {}},
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3002, 1), 0x33, {}},
    };
    // Kind 7 is unknown and ends the run with 2. Entries before it are already written and stay
    // written, so 3003 is in the log and 3004 is not.
    const SENSOR_REG_ENTRY bad[] = {
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3003, 1), 0x44, {}},
        {7, 0, 0, {}},
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3004, 1), 0x55, {}},
        {SENSOR_REG_END, 0, 0, {}},
    };
    // The byte count of 0 fails the first entry before anything reaches the bus, so neither 3005
    // nor 3006 is written.
    const SENSOR_REG_ENTRY zero[] = {
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3005, 0), 0x66, {}},
        {SENSOR_REG_WRITE, SENSOR_DESC(0x3006, 1), 0x77, {}},
        {SENSOR_REG_END, 0, 0, {}},
    };
    std::vector<uint32_t> r;
    uint64_t elapsed = 0;
    b.run([&] {
        Sensor s;
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        imx().clear_log();
        const uint64_t t0 = camera_test::now_us();
        r.push_back(NEW_SENSOR_DRV_RunRegisterList(&s.drv, s.i2c, good));
        elapsed = camera_test::now_us() - t0;
        r.push_back(NEW_SENSOR_DRV_RunRegisterList(&s.drv, s.i2c, bad));
        r.push_back(NEW_SENSOR_DRV_RunRegisterList(&s.drv, s.i2c, zero));
        s.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 2, 2}));
    EXPECT_GE(elapsed, 19000u);
    EXPECT_LT(elapsed, 25000u);
    EXPECT_EQ(imx().log(), camera_test::parse_writes("3000=11, 3001=22, 3003=44"));
}

TEST_F(SensorDriver, StreamStatesWriteOnlyWhatTheyChange) {
    std::vector<std::vector<std::pair<uint32_t, uint8_t>>> logs;
    std::vector<int> states;
    b.run([&] {
        Sensor s;
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        struct Step {
            uint32_t cmd;
        };
        // The order matters, as each command acts on the state the previous one left: 3 after 1
        // has to end the hold first, while 3 after 0 writes the start alone. The first 0 finds a
        // fresh driver already stopped.
        for (uint32_t cmd : {0u, 1u, 3u, 0u, 3u}) {
            imx().clear_log();
            EXPECT_EQ(NEW_SENSOR_DRV_Control(&s.drv, s.i2c, cmd), 0u);
            logs.push_back(imx().log());
            states.push_back(s.drv.streamState);
        }
        s.close();
    });
    using camera_test::parse_writes;
    ASSERT_EQ(logs.size(), 5u) << b.console();
    EXPECT_EQ(logs[0], parse_writes("")) << "stop while stopped writes nothing";
    EXPECT_EQ(logs[1], parse_writes("0104=01"));
    EXPECT_EQ(logs[2], parse_writes("0104=00, 0100=01")) << "start under hold ends the hold first";
    EXPECT_EQ(logs[3], parse_writes("0100=00"));
    EXPECT_EQ(logs[4], parse_writes("0100=01"));
    EXPECT_EQ(states, (std::vector<int>{0, 1, 3, 0, 3}));
}

TEST_F(SensorDriver, ExposureAndGainRequestsAreClampedAndPassTheDelayLine) {
    // Rates are times 256, so 30 * 256 is 30.0. A line takes 33.49 us: the clamped 36138 us give
    // 1079.07 lines, written as 1079, and 50000 us give 1492.98, written as 1493, so the count is
    // rounded to nearest. The clamp to 36138 applies when lower equals the mode's rate and not at
    // half of it.
    struct Case {
        const char* what;
        uint32_t gainStep, exposure;
        uint8_t flags;
        uint16_t lower;   // the rate limit of mode 1 is 30.0
        uint32_t lines, code, digital;
    };
    // Mode 1: 3349 (10 ns) a line, at most 36138 us of exposure.
    const Case cases[] = {
        {"gain above the table", 100, 0, SENSOR_GAIN_VALID, 0, 0, 221, 1792},
        {"exposure clamped at the rate limit", 0, 50000, SENSOR_EXP_VALID, 30 * 256, 1079, 0, 0},
        {"exposure not clamped below it", 0, 50000, SENSOR_EXP_VALID, 15 * 256, 1493, 0, 0},
    };
    std::vector<uint32_t> st, late;
    std::vector<std::pair<uint32_t, uint32_t>> written;
    uint32_t failedWrite = 0, lateAfterFailure = 0;
    b.run([&] {
        Sensor s;
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        ASSERT_EQ(NEW_SENSOR_DRV_CreateExposureModel(&s.drv, nullptr), 0u);
        SENSOR_MODE_REQUEST mode{};
        mode.rate = 30 * 256;
        mode.modeKind = 1;
        ASSERT_EQ(NEW_SENSOR_DRV_SetMode(&s.drv, s.i2c, &mode), 0u);
        for (const Case& c : cases) {
            SENSOR_EXPOSURE_REQUEST req{};
            req.gainStep = c.gainStep;
            req.exposure = c.exposure;
            // The flags say which half of the request counts, so the first case changes the gain
            // alone and the other two the exposure alone.
            req.flags = c.flags;
            SENSOR_FRAME_RATE_BLOCK rate{};
            rate.rateLimit = 30 * 256;
            rate.lowerBound = c.lower;
            st.push_back(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 2, &rate));
            uint32_t e = 0, g = 0;
            // A late read succeeds once per push, so status 0 shows that the request reached the
            // delay line. It also uses up that push; without it the late read after the failed
            // request would find the last good push and return 0 instead of 2.
            late.push_back(s.drv.delayOps.readLate(s.drv.delayLine, nullptr, nullptr, 2));
            // An early read needs no new push, so it can follow the late one and return the newest
            // pair.
            s.drv.delayOps.readEarly(s.drv.delayLine, &e, &g, 2);
            written.emplace_back(e, g);
        }
        // A request whose write fails does not reach the written history.
        powered = false;
        SENSOR_EXPOSURE_REQUEST req{};
        req.exposure = 1000;
        req.flags = SENSOR_EXP_VALID;
        SENSOR_FRAME_RATE_BLOCK rate{};
        failedWrite = NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 2, &rate);
        uint32_t e = 0, g = 0;
        lateAfterFailure = s.drv.delayOps.readLate(s.drv.delayLine, &e, &g, 2);
        powered = true;
        NEW_SENSOR_DRV_DeleteExposureModel(&s.drv, nullptr);
        s.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(late, (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(written.size(), 3u) << b.console();
    EXPECT_EQ(written[0].second, 57u) << "the clamped step is what was written";
    // The written history holds the exposure the sensor integrates: the
    // lines computed with 33.49 us (36138 us: 1079, 50000 us: 1493), each
    // 4208 pixel clocks at mode 1's 144 MHz.
    EXPECT_EQ(written[1].first, (1079u * 4208 + 72) / 144);
    // Adding 72, half of 144, rounds to the nearest microsecond: 1493 x 4208 + 72 = 6282616, and
    // divided by 144 that is 43629, not the requested 50000.
    EXPECT_EQ(written[2].first, (1493u * 4208 + 72) / 144);
    EXPECT_NE(b.console().find("Try to set gain = 100 \t max posible gain is = 57"), std::string::npos)
        << b.console();
    EXPECT_NE(b.console().find("Try to set expousure = 50000 \t max posible expousure is = 36138"),
              std::string::npos);
    EXPECT_EQ(failedWrite, 2u);
    EXPECT_EQ(lateAfterFailure, 2u);
    // The model's released registers hold what the last accepted request wrote.
    EXPECT_EQ(imx().released().get16(0x0202), 1493u);
    // The gain codes are still those of the first case, since the later requests carried the
    // exposure flag alone.
    EXPECT_EQ(imx().released().get16(0x0204), 221u);
    EXPECT_EQ(imx().released().get16(0x0214), 1792u);
}

TEST(DelayLine, ReadsFollowTheDelays) {
    Board b;
    struct Out {
        uint32_t st, e, g;
    };
    std::vector<Out> out;
    b.run([&] {
        auto read = [&](SENSOR_STATISTIC_DATA* l, bool late, uint32_t phase) {
            Out o{};
            o.st = late ? sensor_statistic_data_read_late(l, &o.e, &o.g, phase)
                        : sensor_statistic_data_read_early(l, &o.e, &o.g, phase);
            out.push_back(o);
        };
        SENSOR_STATISTIC_DATA* zero = nullptr;
        ASSERT_EQ(sensor_statistic_data_create(&zero, 8, 0, 0, 0, 0), 0u);
        sensor_statistic_data_push(zero, 100, 7, 1);
        // With all four delays 0 the early and the late read agree. The early read does not use up
        // the push, so the late read after it still succeeds.
        read(zero, false, 1);
        read(zero, true, 1);
        sensor_statistic_data_delete(zero);
        // The IMX060's delays: exposure one push late on the late read.
        const uint32_t* d = IMX060_STATIC_INFO.delays;
        SENSOR_STATISTIC_DATA* l = nullptr;
        ASSERT_EQ(sensor_statistic_data_create(&l, 8, d[0], d[1], d[2], d[3]), 0u);
        sensor_statistic_data_push(l, 1000, 1, 2);
        sensor_statistic_data_push(l, 2000, 2, 2);
        // The late exposure comes from the push before the newest and the gain from the newest
        // itself: 1000 and 2.
        read(l, true, 2);    // (E1, G2)
        read(l, true, 2);    // no push since: fails
        read(l, false, 2);   // early reads need no new data: (E2, G2)
        read(l, false, 3);   // no such phase
        sensor_statistic_data_reset(l);
        read(l, true, 2);
        // Wrapping round the eight entries keeps the delays.
        for (uint32_t i = 1; i <= 20; ++i) sensor_statistic_data_push(l, i * 10, i, 0);
        // Twenty pushes go through eight entries; the newest is (200, 20) and the exposure is
        // taken one push back, so the result is (190, 20).
        read(l, true, 0);
        sensor_statistic_data_repeat(l, 0);
        // The repeat pushed a copy of (200, 20), which both allows another late read and makes the
        // entry one push back hold 200.
        read(l, true, 0);
        sensor_statistic_data_delete(l);
    });
    ASSERT_EQ(out.size(), 9u);
    // The values are compared when a successful read is expected; for an expected failure the
    // status alone counts.
    auto is = [](const Out& o, uint32_t st, uint32_t e, uint32_t g) { return o.st == st && (st || (o.e == e && o.g == g)); };
    EXPECT_TRUE(is(out[0], 0, 100, 7));
    EXPECT_TRUE(is(out[1], 0, 100, 7));
    EXPECT_TRUE(is(out[2], 0, 1000, 2));
    EXPECT_TRUE(is(out[3], 2, 0, 0));
    EXPECT_TRUE(is(out[4], 0, 2000, 2));
    EXPECT_TRUE(is(out[5], 2, 0, 0));
    EXPECT_TRUE(is(out[6], 2, 0, 0));
    EXPECT_TRUE(is(out[7], 0, 190, 20));
    EXPECT_TRUE(is(out[8], 0, 200, 20)) << "a repeat copies the last pair";
}

}  // namespace
