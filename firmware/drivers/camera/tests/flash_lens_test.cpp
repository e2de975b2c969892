// The flash driver with the FLD73120 and the strobe timing block, and the
// lens driver with the LV8093 and AD5820, on their models.
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "vkmm_osal.h"

namespace {

using camera_test::Board;
using camera_test::parse_writes;

const I2c_ConfigInfo kFlash = camera_test::device(0x33, 1, 0, 2);
const I2c_ConfigInfo kLv = camera_test::device(0x72, 1, 0, 2);
const I2c_ConfigInfo kAd1 = camera_test::device(0x0C, 1, 0, 1);

// Pairs one driver object with its I2C handle. There is no destructor, so a test calls close()
// itself. match starts at 9 so that a later 0 or 1 shows that CheckId stored a result.
struct Flash {
    FLASH_DRV_OBJECT drv{};
    MSP_HANDLE i2c = nullptr;
    uint32_t match = 9;
    uint32_t open() {
        if (FLASH_DRV_Setup(&drv) != 0) return 2;
        I2c_ConfigInfo c = kFlash;
        if (FLASH_DRV_OpenI2c(&drv, &i2c, "MSP.I2C", &c) != 0) return 2;
        // A chip that does not answer is no error here: the status is still 0, match becomes 0 and
        // the driver's ops give the no-flash table.
        return FLASH_DRV_CheckId(&drv, CAMERA_ROW_FLD73120, i2c, &match);
    }
    void close() {
        FLASH_DRV_CloseI2c(&drv, i2c);
        FLASH_DRV_Destroy(&drv);
    }
    // Mode 0 with the A group.
    uint32_t configure_a(uint32_t intensity, uint32_t duration, uint32_t a3) {
        // Fields not set here stay 0. Configure is not handed the record, so FillConfig has to
        // store it in the driver object first.
        FLASH_CONFIG_RECORD r{};
        r.mode = 0;
        r.flagA = 1;
        r.intensityA = intensity;
        r.durationA = duration;
        r.wordA3 = a3;
        FLASH_DRV_FillConfig(&drv, &r);
        return FLASH_DRV_Configure(&drv, i2c, nullptr, nullptr);
    }
};

TEST(FlashDriver, SafetyDurationSelectsTheTimerStep) {
    struct Case {
        uint32_t safety, step;
        bool bit3;
    };
    // Register 3 carries the low three bits of the step, and bit 3 tells the halves apart: steps 0
    // and 16 both give 0 in the top bits, 7 and 15 both give 7 (15 & 7), while bit 3 is set for 0
    // and 7 and clear for 15 and 16.
    const Case cases[] = {{5300, 0, true}, {40000, 7, true}, {852000, 15, false}, {1000000, 16, false}};
    for (const Case& c : cases) {
        Board b;
        uint32_t st = 9;
        b.run([&] {
            Flash f;
            // ASSERT_EQ leaves the lambda, not the test, so the checks after the run still
            // execute; st starting at 9 makes them fail if Configure was never reached.
            ASSERT_EQ(f.open(), 0u);
            FLASH_CONFIG_RECORD r{};
            r.flagA = 1;
            r.intensityA = 50;
            r.durationA = 100;
            FLASH_DRV_FillConfig(&f.drv, &r);
            // The safety duration is a field of the driver object, not of the record, and must be
            // set before Configure encodes it in register 3.
            f.drv.safetyDuration = c.safety;
            st = FLASH_DRV_Configure(&f.drv, f.i2c, nullptr, nullptr);
            f.close();
        });
        EXPECT_EQ(st, 0u);
        const uint8_t r3 = b.cameras().flash()->reg(3);
        EXPECT_EQ(uint32_t(r3 >> 5), c.step & 7) << c.safety;
        EXPECT_EQ(bool(r3 & 0x08), c.bit3) << c.safety;
    }
}

TEST(FlashDriver, InitConfigureAndStrobeFields) {
    Board b;
    std::vector<uint32_t> st;
    std::vector<std::pair<uint32_t, uint8_t>> nothing;
    uint32_t match = 0;
    const FLASH_INFO* info = nullptr;
    b.run([&] {
        Flash f;
        ASSERT_EQ(f.open(), 0u);
        match = f.match;
        info = f.drv.ops->info;
        st.push_back(FLASH_DRV_Init(&f.drv, f.i2c, nullptr));
        // Mode 0 with both durations 0: nothing configured.
        b.cameras().flash()->clear_log();
        FLASH_CONFIG_RECORD r{};
        FLASH_DRV_FillConfig(&f.drv, &r);
        st.push_back(FLASH_DRV_Configure(&f.drv, f.i2c, nullptr, nullptr));
        nothing = b.cameras().flash()->log();
        st.push_back(f.configure_a(100, 100, 10));
        f.close();
    });
    EXPECT_EQ(match, 1u);
    EXPECT_EQ(info->w0, 202u);
    EXPECT_EQ(info->w1, 256u);
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(nothing.empty());
    sim::Fld73120Model& chip = *b.cameras().flash();
    EXPECT_EQ(chip.reg(5) & 7, 7);
    EXPECT_EQ(chip.reg(3) & 0x06, 0x02) << "bit 1 set, bit 2 clear";
    EXPECT_EQ(chip.reg(1), 0x80 | 32) << "intensity 100: 32 with bit 7";
    EXPECT_EQ(chip.reg(2) & 0x1F, 16);
    EXPECT_TRUE(chip.reg(2) & 0x20);
    // The timing block: the template (word 0 = 50) with A3 = 10 and duration
    // A = 100; ticks = word x 1000 / 50.
    sim::StrobeTimingModel& t = b.cameras().strobe();
    EXPECT_EQ((t.reg(0x30) >> 10) & 0x1FF, 10u) << "50 x 200 / 1000";
    EXPECT_EQ(t.reg(0x30) & ((3u << 27) | (1u << 24) | (1u << 26)), 0u);
    // A3 = 10 gives 10 x 1000 / 50 = 200 ticks and duration A = 100 gives 2000. The firing test
    // sees the same settings as 10 us and 100 us, so a tick lasts 50 ns.
    EXPECT_EQ(t.reg(0x20), 200u);
    EXPECT_EQ(t.reg(0x10), 2000u);
    EXPECT_EQ(t.reg(0x24), 40u);
    EXPECT_EQ(t.reg(0x14), 100u);
    EXPECT_EQ(t.reg(0x34), 1000u);
    EXPECT_EQ(t.reg(0x28), 0u);
    EXPECT_EQ(t.reg(0x18), 0u);
    EXPECT_EQ(t.reg(0x38), 0u);
    EXPECT_EQ(t.reg(0x08) & 1, 1u) << "reset done";
}

TEST(FlashDriver, FiringGivesOnePulseOfTheProgrammedWidth) {
    Board b;
    std::vector<uint32_t> st;
    uint64_t fired = 0;
    b.run([&] {
        Flash f;
        ASSERT_EQ(f.open(), 0u);
        ASSERT_EQ(FLASH_DRV_Init(&f.drv, f.i2c, nullptr), 0u);
        ASSERT_EQ(f.configure_a(100, 100, 10), 0u);
        // Taken right before the start: the exact 10000 ns checked below needs no simulated time
        // to pass between this reading and the firing.
        fired = b.board().clock().now_ns();
        st.push_back(FLASH_DRV_StartMode(&f.drv, f.i2c));
        // A successful start uses up the pending configuration and leaves this global null, and
        // the next start then returns 4.
        st.push_back(FLASH_DRV_strobeConfig == nullptr);
        // A second start without a configuration fires and frees nothing.
        st.push_back(FLASH_DRV_StartMode(&f.drv, f.i2c));
        f.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 1, 4}));
    const auto& pulses = b.cameras().strobe().fired();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].bit, 23);
    EXPECT_EQ(pulses[0].width_ns, 100000u);
    const uint64_t on = pulses[0].start_ns;
    EXPECT_EQ(on - fired, 10000u) << "A3 = 10 us after firing";
    const sim::Fld73120Model& chip = *b.cameras().flash();
    EXPECT_DOUBLE_EQ(chip.light_at(on - 1), 0.0);
    EXPECT_DOUBLE_EQ(chip.light_at(on), 1.0);
    EXPECT_DOUBLE_EQ(chip.light_at(on + 99999), 1.0);
    EXPECT_DOUBLE_EQ(chip.light_at(on + 100000), 0.0);
}

TEST(FlashDriver, TorchLevelAndAMissingChip) {
    Board b;
    std::vector<uint32_t> st;
    uint32_t match = 9;
    const FLASH_INFO* info = nullptr;
    double torch = 0;
    b.run([&] {
        Flash f;
        ASSERT_EQ(f.open(), 0u);
        ASSERT_EQ(FLASH_DRV_Init(&f.drv, f.i2c, nullptr), 0u);
        FLASH_CONFIG_RECORD r{};
        r.mode = 1;
        r.intensityA = 100;
        FLASH_DRV_FillConfig(&f.drv, &r);
        st.push_back(FLASH_DRV_Configure(&f.drv, f.i2c, nullptr, nullptr));
        st.push_back(FLASH_DRV_StartMode(&f.drv, f.i2c));
        torch = b.cameras().flash()->light_at(b.board().clock().now_ns());
        st.push_back(FLASH_DRV_StopMode(&f.drv, f.i2c));
        f.close();
        // The chip does not answer: the no-flash table, and the open goes on.
        b.i2c(2).refuse(0x33, -1);
        Flash g;
        st.push_back(g.open());
        match = g.match;
        info = g.drv.ops->info;
        // With the no-flash table the later calls return 0 as well, so a caller can run the same
        // sequence without a chip. The first three statuses in st come from f, the last four from
        // g.
        st.push_back(FLASH_DRV_Init(&g.drv, g.i2c, nullptr));
        st.push_back(g.configure_a(100, 100, 10));
        st.push_back(FLASH_DRV_StartMode(&g.drv, g.i2c));
        g.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(torch, 1.0) << "level 100: t = 7";
    // 7 | (6 << 2) is 7 | 24 = 31. The torch level set through f is still there at the end, as
    // neither StopMode nor the calls on g changed these bits.
    EXPECT_EQ(b.cameras().flash()->reg(0) & 0x3F, 7 | (6 << 2));
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(info->w0, 200u);
    EXPECT_EQ(info->w1, 2u);
}

// ---- lens -----------------------------------------------------------------------------------

struct Lens {
    NEW_LENS_DRV_OBJECT drv{};
    MSP_HANDLE i2c = nullptr;
    uint32_t open(uint32_t row, const I2c_ConfigInfo& cfg) {
        if (NEW_LENS_DRV_Setup(&drv, LENS_DRV_Lookup(row)) != 0) return 2;
        I2c_ConfigInfo c = cfg;
        return NEW_LENS_DRV_OpenI2c(&drv, &i2c, "MSP.I2C", &c);
    }
    void close() {
        NEW_LENS_DRV_CloseI2c(&drv, i2c);
        NEW_LENS_DRV_Destroy(&drv);
    }
};

TEST(LensDriver, Lv8093InitAndMoves) {
    Board b;
    sim::Lv8093Model& lv = *b.cameras().lv8093();
    std::vector<uint32_t> st;
    std::vector<std::pair<uint32_t, uint8_t>> init, small;
    std::vector<int32_t> positions;
    b.run([&] {
        Lens l;
        ASSERT_EQ(l.open(CAMERA_ROW_LV8093, kLv), 0u);
        st.push_back(NEW_LENS_DRV_Init(&l.drv, l.i2c));
        init = lv.log();
        lv.clear_log();
        st.push_back(l.drv.ops->move(&l.drv, l.i2c, -5, nullptr));
        positions.push_back(lv.position());
        st.push_back(l.drv.ops->move(&l.drv, l.i2c, 5, nullptr));
        positions.push_back(lv.position());
        small = lv.log();
        st.push_back(l.drv.ops->move(&l.drv, l.i2c, 200, nullptr));
        positions.push_back(lv.position());
        st.push_back(l.drv.ops->move(&l.drv, l.i2c, -300, nullptr));
        positions.push_back(lv.position());
        l.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(init, parse_writes("1=2B, 2=CF, 3=0E, 4=13, 5=C7, 6=0F"));
    // Both moves write register 0 twice. For -5 that is 80 then 05, for 5 it is 00 then 85: the
    // second byte has the count in its low seven bits and bit 7 set for a positive move, and the
    // first has count 0 with bit 7 the other way.
    EXPECT_EQ(small, parse_writes("0=80, 0=05, 0=00, 0=85"));
    // The lens stops at the park end (0): the first 5 steps back move nothing.
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 5, 205, 0}));
    // A seven-bit count ends at 127, so longer moves are split: 200 = 127 + 73 and -300 = -127 -
    // 127 - 46. All three parts of -300 are sent, although the second already takes the lens from
    // 78 to the stop at 0.
    EXPECT_EQ(lv.moves(), (std::vector<int32_t>{-5, 5, 127, 73, -127, -127, -46}));
}

TEST(LensDriver, Lv8093BusyThatNeverEndsTimesOut) {
    Board b;
    uint32_t st = 0, code = 0;
    uint64_t elapsed = 0;
    const char* message = nullptr;
    b.run([&] {
        Lens l;
        ASSERT_EQ(l.open(CAMERA_ROW_LV8093, kLv), 0u);
        // This state is global and outlasts the test's objects, so the errors are cleared before
        // the move and again at the end for later tests.
        LV8093_state.errorCode = 0;
        LV8093_state.i2cError = 0;
        b.cameras().lv8093()->stick_busy();
        const uint64_t t0 = camera_test::now_us();
        st = l.drv.ops->move(&l.drv, l.i2c, 10, nullptr);
        elapsed = camera_test::now_us() - t0;
        // Has to run before i2cError is set by hand below. The message stored here is overwritten
        // by the second call, so the text checked is the bus error's.
        code = l.drv.ops->getError(&message);
        // With the I2C error flag the message is the bus's, whatever the code.
        LV8093_state.i2cError = 1;
        l.drv.ops->getError(&message);
        LV8093_state.errorCode = 0;
        LV8093_state.i2cError = 0;
        l.close();
    });
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(code, 5u);
    EXPECT_STREQ(message, "LV8093 I2C R/W ERROR");
    EXPECT_GE(elapsed, 200000u) << "200 reads, at least 1 ms apart";
    EXPECT_LT(elapsed, 2100000u) << "each read after a sleep of at least 1 ms (one kernel tick)";
    EXPECT_TRUE(b.cameras().lv8093()->moves().empty());
}

TEST(LensDriver, Ad5820PositionsAreClampedIntoFrames) {
    Board b;
    sim::Ad5820Model& ad = *b.cameras().ad5820(1);
    std::vector<uint32_t> st, stored;
    b.run([&] {
        Lens l;
        ASSERT_EQ(l.open(CAMERA_ROW_AD5820_1, kAd1), 0u);
        st.push_back(NEW_LENS_DRV_Init(&l.drv, l.i2c));
        // Unlike the LV8093's relative steps, a move here gives an absolute position, clamped to 0
        // to 1023 before it is stored or sent.
        for (int32_t p : {2000, -1, 512}) {
            st.push_back(l.drv.ops->move(&l.drv, l.i2c, p, nullptr));
            stored.push_back(AD5820_state.position);
        }
        l.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(stored, (std::vector<uint32_t>{1023, 0, 512}));
    // A frame is the position shifted left by 4 with 4 in the low bits: 1023 gives 0x3FF0 | 4 =
    // 0x3FF4 and 512 gives 0x2004. The leading 0x0004 comes from Init, so three moves make four
    // frames.
    EXPECT_EQ(ad.frames(), (std::vector<uint16_t>{0x0004, 0x3FF4, 0x0004, 0x2004}));
    EXPECT_EQ(ad.position(), 512u);
    EXPECT_EQ(LENS_DRV_Lookup(CAMERA_ROW_IMX060), nullptr);
}

}  // namespace
