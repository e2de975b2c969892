// The IMX060 and OV5650 modules and the simple sensor on their models.
#include <gtest/gtest.h>

#include <cstring>

#include "camera_fixture.h"
#include "register_writes.h"

namespace {

using camera_test::Board;
using camera_test::kImxInitial;
using camera_test::kImxMode1;
using camera_test::parse_writes;
using camera_test::Sensor;

// Each case drives a sensor driver against a simulated device on a Board, then compares the
// register writes the model logged, or the driver's answers, with values worked out by hand.
// Driver calls sit inside Board::run, and the fixtures' helpers open the sensor and set a mode
// before handing it to the test's lambda. Results are copied to locals outside that lambda and
// checked after the run. An ASSERT inside a lambda leaves that lambda alone, so the later size
// checks and odd starting values are what expose a body that did not finish.
const I2c_ConfigInfo kImx = camera_test::device(0x10, 2, 1, 2);
const I2c_ConfigInfo kEeprom = camera_test::device(0x52, 2, 1, 2);
// The last argument agrees with the bus the tests inspect: i2c(1) here, i2c(2) for the IMX060 and
// its EEPROM.
const I2c_ConfigInfo kOv1 = camera_test::device(0x36, 2, 1, 1);

class Imx060 : public ::testing::Test {
protected:
    // The Board member is already constructed when this body runs, so imx() can be used. A test
    // that builds a second Board has to install the power check on it again.
    Imx060() { imx().set_power_check([] { return true; }); }
    sim::Imx060Model& imx() { return *b.cameras().imx060(); }
    // Opens the sensor and sets mode 1 (kind 1 at 30 fps).
    void with_mode1(const std::function<void(Sensor&)>& fn) {
        b.run([&] {
            Sensor s;
            // A failed ASSERT from here to SetMode returns before fn is called, and the test goes
            // on after the helper with its locals unchanged.
            ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
            ASSERT_EQ(NEW_SENSOR_DRV_CreateExposureModel(&s.drv, nullptr), 0u);
            SENSOR_MODE_REQUEST mode{};
            // Rates are frames per second times 256, so 30 fps is 7680.
            mode.rate = 30 * 256;
            mode.modeKind = 1;
            ASSERT_EQ(NEW_SENSOR_DRV_SetMode(&s.drv, s.i2c, &mode), 0u);
            // An ASSERT that fails inside fn returns to this point, so the exposure model is still
            // deleted and the sensor closed.
            fn(s);
            NEW_SENSOR_DRV_DeleteExposureModel(&s.drv, nullptr);
            s.close();
        });
    }
    // Googletest builds a new fixture for each test, so register logs and console text start
    // fresh.
    Board b;
};

TEST_F(Imx060, SetModeWritesTheInitialAndModeLists) {
    SENSOR_MODE_RECORD rec{};
    // The record is copied out because the Sensor is gone once the run ends.
    with_mode1([&](Sensor& s) { rec = s.drv.mode; });
    auto expected = parse_writes(kImxInitial);
    // Checks the expectation itself, so that a list parsed short cannot pass as the right answer.
    ASSERT_EQ(expected.size(), 78u);
    const auto mode1 = parse_writes(kImxMode1);
    expected.insert(expected.end(), mode1.begin(), mode1.end());
    // The log is not cleared after opening, so one further logged write anywhere between open and
    // close would fail this, as would the mode list coming before the initial one.
    EXPECT_EQ(imx().log(), expected);
    EXPECT_EQ(rec.desc.width, 1936);
    EXPECT_EQ(rec.desc.height, 1096);
    EXPECT_EQ(rec.rateLimit, 30 * 256);
    EXPECT_EQ(rec.clockRate, 144000000u);
    EXPECT_EQ(rec.frameLength, 1113u);
    EXPECT_EQ(rec.lineLength, 4208u);
    EXPECT_EQ(rec.lineDuration, 3349u);
    EXPECT_EQ(rec.maxExposure, 36138u);
    EXPECT_EQ(rec.word, 309u);
    // The model times its frames from the same registers.
    const sim::SensorOutput o = imx().output();
    EXPECT_EQ(o.width, 1936u);
    EXPECT_EQ(o.height, 1096u);
    EXPECT_EQ(o.frame_ns, o.line_ns * 1113);
}

TEST_F(Imx060, ExposureSetsTheFrameLengthOncePerRequest) {
    std::vector<std::pair<uint32_t, uint8_t>> first, second;
    with_mode1([&](Sensor& s) {
        SENSOR_EXPOSURE_REQUEST req{};
        req.exposure = 33000;
        req.flags = SENSOR_EXP_VALID;
        SENSOR_FRAME_RATE_BLOCK rate{};
        rate.rateLimit = 30 * 256;
        rate.clockRate = 144000000;
        rate.lowerBound = 15 * 256;
        rate.upperBound = 30 * 256;
        // Drops the writes of the mode change, leaving just those of the exposure request.
        imx().clear_log();
        EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 1, &rate), 0u);
        first = imx().log();
        imx().clear_log();
        EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 1, &rate), 0u);
        second = imx().log();
    });
    // 33000 us = 985 lines of 33.49 us; F0 = 1100, so 1122 lines a frame.
    EXPECT_EQ(first, parse_writes("0340=04, 0341=62, 0202=03, 0203=D9"));
    // The frame length is already 1122 (0x0462), so the same request repeats just the exposure,
    // 985 lines or 0x03D9.
    EXPECT_EQ(second, parse_writes("0202=03, 0203=D9"));
    EXPECT_EQ(imx().released().get16(0x0202), 985u);
    EXPECT_EQ(imx().released().get16(0x0340), 1122u);
}

TEST_F(Imx060, GainStepsReachTheAnalogAndDigitalGains) {
    struct Case {
        uint32_t step, code, digital;
    };
    // The table follows 256 / (256 - code) times digital / 256, close to 2^(step / 10). Step 30 is
    // 8 x 1 and step 50 is 8 x 4 = 32. Step 31 moves to digital gain 2 and drops the analog code
    // to 196: 4.27 x 2 = 8.53 against 8.57.
    const Case cases[] = {{0, 0, 256}, {30, 224, 256}, {31, 196, 512}, {45, 222, 768},
                          {50, 224, 1024}, {53, 223, 1280}, {57, 221, 1792}};
    std::vector<std::vector<uint32_t>> got;
    with_mode1([&](Sensor& s) {
        for (const Case& c : cases) {
            SENSOR_EXPOSURE_REQUEST req{};
            req.gainStep = c.step;
            req.flags = SENSOR_GAIN_VALID;
            SENSOR_FRAME_RATE_BLOCK rate{};
            EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 1, &rate), 0u);
            const auto& r = imx().released();
            // The analog code comes first, then the four digital gain registers, which must all
            // hold the same value.
            got.push_back({r.get16(0x0204), r.get16(0x020E), r.get16(0x0210), r.get16(0x0212), r.get16(0x0214)});
        }
    });
    // Guards the indexing below: got is short if the helper stopped before its lambda.
    ASSERT_EQ(got.size(), std::size(cases)) << b.console();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got[i], (std::vector<uint32_t>{cases[i].code, cases[i].digital, cases[i].digital, cases[i].digital,
                                                 cases[i].digital}))
            << "step " << cases[i].step;
}

TEST_F(Imx060, ModuleEepromChecksum) {
    struct Case {
        const char* image;
        uint32_t st;
        bool trace;
    };
    // A short image is expected to end like a wrong checksum: status 2 and the console message.
    const Case cases[] = {{"imx060", 0, false}, {"imx060_bad_checksum", 2, true}, {"imx060_short", 2, true}};
    for (const Case& c : cases) {
        // A separate Board for each image keeps the console text of one case out of the next.
        Board b2;
        b2.cameras().imx060()->set_power_check([] { return true; });
        sim::ModuleEepromModel eeprom(c.image);
        // The board's own EEPROM has to leave the bus before the one with this case's image takes
        // its place.
        b2.i2c(2).detach(b2.cameras().eeprom());
        b2.i2c(2).attach(&eeprom);
        // 9 matches neither expected status, so a run that never reaches the read fails.
        uint32_t st = 9;
        uint32_t answer[2] = {};
        std::vector<uint8_t> data;
        b2.run([&] {
            Sensor s;
            // Opened with the EEPROM's device record, so s.i2c addresses the EEPROM and not the
            // sensor.
            ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kEeprom), 0u);
            st = NEW_SENSOR_DRV_ReadEeprom(&s.drv, s.i2c, answer);
            // The driver answers with a 32-bit address and a length. The bytes are copied before
            // the sensor is closed, so the comparison does not depend on the buffer outliving it.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(answer[0]));
            if (st == 0) data.assign(p, p + answer[1]);
            s.close();
        });
        EXPECT_EQ(st, c.st) << c.image;
        EXPECT_EQ(b2.console().find("Sensor driver eeprom checksum error") != std::string::npos, c.trace) << c.image;
        if (c.st == 0) {
            EXPECT_EQ(data, eeprom.image()) << "the module data is the EEPROM's bytes";
        }
        // eeprom is declared after b2 and so destroyed before it; detaching keeps the bus from
        // holding a dangling pointer.
        b2.i2c(2).detach(&eeprom);
    }
}

TEST_F(Imx060, EmbeddedLinesOfTheModelDecode) {
    struct Out {
        uint32_t exposure, gain;
    };
    std::vector<Out> out;
    with_mode1([&](Sensor& s) {
        SENSOR_EXPOSURE_REQUEST req{};
        req.exposure = 33000;
        req.gainStep = 40;
        req.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
        SENSOR_FRAME_RATE_BLOCK rate{};
        ASSERT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 2, &rate), 0u);
        // Form 0 is the full line, 1 the short form and 2 the full line cut to 200 bytes. All
        // three must return 0, so missing data shows in the answer and not in the status.
        for (int form = 0; form < 3; ++form) {
            std::vector<uint8_t> line = imx().embedded_line(form == 1);
            if (form == 2) line.resize(0xC8);   // too short for the fields
            // 11 and 22 are marks: a field the decoder leaves alone still holds its mark
            // afterwards.
            SENSOR_EMBEDDED_ANSWER a{11, 22};
            EXPECT_EQ(IMX060_DRV_OPS.decodeEmbedded(&s.drv, &a, line.data(), uint32_t(line.size())), 0u);
            out.push_back({a.exposure, a.gainStep});
        }
    });
    ASSERT_EQ(out.size(), 3u) << b.console();
    // 985 lines (33000 us at 33.49 us a line), each 4208 pixel clocks at
    // mode 1's 144 MHz; step 40 is code 224 with digital gain 512.
    EXPECT_EQ(out[0].exposure, (985u * 4208 + 72) / 144);
    // The exposure above is 28784 us, not the 33000 requested, because decoding uses the pixel
    // clock's 29.22 us line. Adding 72, half of 144, rounds to nearest; plain division would give
    // 28783.
    EXPECT_EQ(out[0].gain, 40u);
    EXPECT_EQ(out[1].exposure, (985u * 4208 + 72) / 144);
    EXPECT_EQ(out[1].gain, 22u) << "the short form leaves the gain step";
    EXPECT_EQ(out[2].exposure, SENSOR_NO_DATA_MARKER);
    EXPECT_EQ(out[2].gain, SENSOR_NO_DATA_MARKER);
}

TEST_F(Imx060, SoftwareResetThatNeverEndsIsBounded) {
    uint32_t st = 0;
    uint64_t reads = 0;
    b.run([&] {
        Sensor s;
        ASSERT_EQ(s.open(&IMX060_DRV_OPS, &CREATEPRM_SCRIPT_IMX060, kImx), 0u);
        imx().stick_reset();
        // Opening may use the bus too, so the transcript is cleared to count just the reads made
        // by init.
        b.i2c(2).clear_transcript();
        st = IMX060_DRV_OPS.init(&s.drv, s.i2c, 1);
        // The matched entry is a repeated start addressing device 0x10 for reading, one per
        // register read; the comparison adds 0 or 1.
        for (const std::string& t : b.i2c(2).transcript()) reads += t == "Sr 10 R";
        s.close();
    });
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(reads, 200u) << "200 reads of 0x0103, then the reset fails";
    EXPECT_TRUE(imx().log().empty()) << "no list after a failed reset";
}

// ---- OV5650 ------------------------------------------------------------------------------------

class Ov5650 : public ::testing::Test {
protected:
    sim::Ov5650Model& ov() { return *b.cameras().ov5650(1); }
    void with_mode(uint8_t kind, uint16_t rate, const std::function<void(Sensor&)>& fn) {
        b.run([&] {
            Sensor s;
            ASSERT_EQ(s.open(&OV5650_DRV_OPS, &CREATEPRM_SCRIPT_OV5650_1, kOv1), 0u);
            // A full-size mode first: the module state's frame length is the
            // list's own.
            SENSOR_MODE_REQUEST mode{};
            mode.modeKind = 5;
            ASSERT_EQ(NEW_SENSOR_DRV_SetMode(&s.drv, s.i2c, &mode), 0u);
            // The second request reuses the record, so its rate was still zero for the full-size
            // mode and takes the caller's value only now.
            mode.modeKind = kind;
            mode.rate = rate;
            ASSERT_EQ(NEW_SENSOR_DRV_SetMode(&s.drv, s.i2c, &mode), 0u);
            fn(s);
            s.close();
        });
    }
    Board b;
};

TEST_F(Ov5650, StillExposuresSetFrameAndLineLength) {
    struct Case {
        uint32_t lines, vts, hts;
    };
    // The frame length is the exposure plus 5 lines, held between 1968 and 4095: 2000 gives 2005.
    // Beyond 4090 lines the line length grows instead: for 5000, 910 x 3252 / 4095 = 722, and 722
    // + 3252 = 3974.
    const Case cases[] = {{1000, 1968, 3252}, {2000, 2005, 3252}, {5000, 4095, 3974}, {6000, 4095, 4079}};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    std::vector<uint32_t> lines;
    with_mode(3, 0, [&](Sensor& s) {
        // Modes 2 and 3: 200 ms over the frame length 1968.
        const uint32_t d = 20000000 / 1968;
        EXPECT_EQ(s.drv.mode.lineDuration, d);
        for (const Case& c : cases) {
            SENSOR_EXPOSURE_REQUEST req{};
            // d is in hundredths of a microsecond, 10162 here, so 1000 lines become 101620 us,
            // which divides back to exactly 1000.
            req.exposure = c.lines * d / 100;
            req.flags = SENSOR_EXP_VALID;
            // Bounds below the mode's rate: the exposure is not clamped.
            SENSOR_FRAME_RATE_BLOCK rate{};
            rate.rateLimit = 5 * 256;
            EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 3, &rate), 0u);
            got.emplace_back(ov().released().get16(0x380E), ov().released().get16(0x380C));
            lines.push_back(ov().output().exposure_lines);
        }
    });
    ASSERT_EQ(got.size(), std::size(cases)) << b.console();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 6000 lines are limited to 5132: (5132 x 3252 - 13300680) / 4095 + 3252.
        EXPECT_EQ(got[i], std::make_pair(cases[i].vts, cases[i].hts)) << cases[i].lines << " lines";
        // The exposure in the model's output must show the same 5132-line limit as the line
        // length.
        EXPECT_EQ(lines[i], std::min(cases[i].lines, 5132u));
    }
}

TEST_F(Ov5650, VideoBoundsAtTheModeRateWriteTheModeTimingOnce) {
    std::vector<std::pair<uint32_t, uint8_t>> first, second, duration;
    with_mode(0, 27 * 256, [&](Sensor& s) {
        SENSOR_EXPOSURE_REQUEST req{};
        req.exposure = 10000;
        req.flags = SENSOR_EXP_VALID;
        SENSOR_FRAME_RATE_BLOCK rate{};
        rate.rateLimit = 27 * 256;
        rate.clockRate = 83772000;
        // Equal bounds pin the rate to the mode's own, so the frame length stays at the mode's
        // 1188 lines.
        rate.lowerBound = rate.upperBound = 27 * 256;
        ov().clear_log();
        EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 0, &rate), 0u);
        first = ov().log();
        ov().clear_log();
        EXPECT_EQ(NEW_SENSOR_DRV_SetGainExposure(&s.drv, s.i2c, &req, 0, &rate), 0u);
        second = ov().log();
        ov().clear_log();
        // The duration is added to the mode's frame length, 1188 + 100 = 1288 or 0x0508, and
        // neither the line length nor the exposure is written again.
        EXPECT_EQ(NEW_SENSOR_DRV_SetFrameRate(&s.drv, s.i2c, 3117), 0u);
        duration = ov().log();
    });
    // The 27 fps mode: VTS 1188, HTS 2692, 31.17 us a line; 10 ms = 321 lines.
    EXPECT_EQ(first, parse_writes("380E=04, 380F=A4, 380C=0A, 380D=84, 3500=00, 3501=14, 3502=10"));
    // The exposure registers count sixteenths of a line: 321 x 16 = 5136 = 0x001410, split over
    // three bytes. The unchanged timing is not repeated.
    EXPECT_EQ(second, parse_writes("3500=00, 3501=14, 3502=10"));
    // 3117 us more: 100 lines more than 1188.
    EXPECT_EQ(duration, parse_writes("380E=05, 380F=08"));
}

TEST_F(Ov5650, StreamControlHoldAndModuleData) {
    std::vector<std::vector<std::pair<uint32_t, uint8_t>>> logs;
    uint32_t moduleData = 0, st = 9;
    uint32_t answer[2] = {1, 1};
    std::vector<std::string> traffic;
    with_mode(5, 0, [&](Sensor& s) {
        // The order matters: command 3 clears the two top bits of 0x3008, and command 0 comes last
        // to set them again, 0x02 becoming 0xC2.
        for (uint32_t cmd : {3u, 1u, 2u, 0u}) {
            ov().clear_log();
            EXPECT_EQ(OV5650_DRV_OPS.streamControl(&s.drv, s.i2c, cmd), 0u);
            logs.push_back(ov().log());
        }
        b.i2c(1).clear_transcript();
        // The operation's return value is the module data itself here, not a status, and it needs
        // no output buffer.
        moduleData = OV5650_DRV_OPS.readEeprom(&s.drv, s.i2c, 16, nullptr);
        st = NEW_SENSOR_DRV_ReadEeprom(&s.drv, s.i2c, answer);
        traffic = b.i2c(1).transcript();
    });
    ASSERT_EQ(logs.size(), 4u) << b.console();
    EXPECT_EQ(logs[0], parse_writes("3008=02")) << "streaming clears bits 7 and 6 of 0x42";
    EXPECT_EQ(logs[1], parse_writes("3212=00"));
    EXPECT_EQ(logs[2], parse_writes("3212=10, 3212=A0"));
    EXPECT_EQ(logs[3], parse_writes("3008=C2"));
    EXPECT_EQ(moduleData, 1282u);
    EXPECT_EQ(st, 0u);
    // The answer started as {1, 1}, so a zero length shows that the call wrote it.
    EXPECT_EQ(answer[1], 0u);
    EXPECT_TRUE(traffic.empty()) << "module data does not touch the sensor";
}

TEST(SimpleSensor, EveryOperationAnswersZero) {
    const SENSOR_DRV_OPS& o = SIMPLE_SENSOR_DRV_OPS;
    NEW_SENSOR_DRV_OBJECT drv{};
    SENSOR_MODE_REQUEST req{};
    SENSOR_EXPOSURE_SETTINGS set{};
    SENSOR_FRAME_RATE_BLOCK rate{};
    SENSOR_MODE_RECORD rec{};
    SENSOR_EMBEDDED_ANSWER ans{};
    // The null bus handle and null buffers mean that an operation which used them would crash here
    // instead of answering 0.
    const uint32_t r[] = {o.init(&drv, nullptr, 1),
                          o.setMode(&drv, nullptr, &req),
                          o.writeExposureGain(&drv, nullptr, &set, 0, &rate),
                          o.streamControl(&drv, nullptr, 3),
                          o.op4(&drv, nullptr, nullptr),
                          o.op5(&drv, nullptr, nullptr),
                          o.readEeprom(&drv, nullptr, 0, nullptr),
                          o.getModeRecord(&drv, nullptr, &rec),
                          o.decodeEmbedded(&drv, &ans, nullptr, 0),
                          o.setFrameDuration(&drv, nullptr, 100)};
    for (uint32_t v : r) EXPECT_EQ(v, 0u);
    SENSOR_STATIC_INFO zero;
    // memcmp also compares padding bytes, which memset clears and member initialisation need not.
    memset(&zero, 0, sizeof zero);
    // The description is the one field allowed to be non-zero, so it is copied across to drop out
    // of the comparison.
    zero.description = o.info->description;
    EXPECT_EQ(memcmp(o.info, &zero, sizeof zero), 0) << "all-zero static information";
}

}  // namespace
