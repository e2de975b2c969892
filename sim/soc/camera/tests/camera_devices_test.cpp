// The camera device models on their own: driven byte by byte as an I2C
// controller drives a slave, and through their register blocks.
#include "camera_devices.h"

#include <gtest/gtest.h>

#include <numeric>

#include "board/scheduler.h"

namespace {

using namespace sim;

// One write transaction: register address bytes, then data.
void write(I2cSlave& d, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(d.start(false));
    for (uint8_t b : bytes) d.write_byte(b);
    d.stop();
}

std::vector<uint8_t> read(I2cSlave& d, std::vector<uint8_t> reg, size_t n) {
    std::vector<uint8_t> out;
    if (!d.start(false)) return out;
    for (uint8_t b : reg) d.write_byte(b);
    if (!d.start(true)) return out;
    for (size_t i = 0; i < n; ++i) out.push_back(d.read_byte());
    d.stop();
    return out;
}

TEST(CameraEeprom, ImagesFromTheirDescriptions) {
    // The default image: 512 bytes, the calibration fields, and the sum of
    // bytes 0 to 509 stored big-endian at 510.
    ModuleEepromModel e("imx060");
    ASSERT_TRUE(e.loaded());
    const auto& img = e.image();
    ASSERT_EQ(img.size(), 512u);
    EXPECT_EQ(img[16], 0x04);
    EXPECT_EQ(img[17], 0x00);
    EXPECT_EQ(img[20], 0x04);
    EXPECT_EQ((img[32] << 8) | img[33], 53);  // boundary value
    EXPECT_EQ((img[34] << 8) | img[35], 9);   // infinity value
    const unsigned sum = std::accumulate(img.begin(), img.begin() + 510, 0u) & 0xFFFF;
    EXPECT_EQ(unsigned((img[510] << 8) | img[511]), sum);
    EXPECT_EQ(read(e, {0x00, 0x10}, 2), (std::vector<uint8_t>{0x04, 0x00}));
    // The variants: a wrong checksum, and a short image read as erased cells.
    ModuleEepromModel bad("imx060_bad_checksum");
    EXPECT_EQ(bad.image()[510], 0x12);
    EXPECT_EQ(bad.image()[16], 0x04);
    ModuleEepromModel shortImg("imx060_short");
    EXPECT_EQ(shortImg.image().size(), 300u);
    EXPECT_EQ(read(shortImg, {0x01, 0xFE}, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_FALSE(ModuleEepromModel("no_such_image").loaded());
}

TEST(CameraSensors, Imx060ResetHoldAndTiming) {
    Scheduler clock;
    Imx060Model s(&clock);
    bool powered = false;
    s.set_power_check([&] { return powered; });
    EXPECT_FALSE(s.start(false)) << "no clock or reset line: no acknowledge";
    powered = true;
    EXPECT_EQ(read(s, {0x00, 0x00}, 2), (std::vector<uint8_t>{0x00, 0x60}));
    write(s, {0x02, 0x02, 0x03, 0xD9});   // coarse integration 985
    write(s, {0x01, 0x03, 0x01});         // software reset: the log starts again
    EXPECT_TRUE(s.log().empty());
    EXPECT_EQ(read(s, {0x01, 0x03}, 1), (std::vector<uint8_t>{1}));
    // Group hold: the PLL and frame length reach the array when it ends.
    write(s, {0x01, 0x04, 0x01});
    write(s, {0x03, 0x07, 0x1E});
    write(s, {0x03, 0x40, 0x04, 0x59});
    write(s, {0x02, 0x02, 0x03, 0xD9});
    EXPECT_EQ(s.output().frame_ns, 0u);
    write(s, {0x01, 0x04, 0x00});
    const SensorOutput o = s.output();
    // 4208 pixel clocks at 24 MHz x 30 / 5 = 144 MHz: 29222 ns a line.
    EXPECT_EQ(o.line_ns, 4208ull * 1000 / 144);
    EXPECT_EQ(o.frame_ns, o.line_ns * 0x459);
    EXPECT_EQ(o.exposure_lines, 985u);
    EXPECT_EQ(o.exposure_ns, o.line_ns * 985);
    // The embedded line carries the released exposure, in both forms.
    const auto line = s.embedded_line();
    EXPECT_EQ((line[0xB9] << 8) | line[0xBB], 985);
    const auto short_form = s.embedded_line(true);
    EXPECT_EQ(short_form[0], 8);
    EXPECT_EQ((short_form[0x94] << 8) | short_form[0x96], 985);
}

TEST(CameraSensors, Ov5650IdHoldAndLineTime) {
    Ov5650Model s;
    EXPECT_EQ(read(s, {0x30, 0x0A}, 2), (std::vector<uint8_t>{0x56, 0x51}));
    // 5 fps lists: a frame is 200 ms whatever the frame length.
    write(s, {0x30, 0x10, 0x20});
    write(s, {0x32, 0x12, 0x00});
    write(s, {0x38, 0x0E, 0x07});
    write(s, {0x38, 0x0F, 0xD5});
    EXPECT_EQ(s.output().frame_ns, 0u) << "held";
    write(s, {0x32, 0x12, 0x10});
    write(s, {0x32, 0x12, 0xA0});
    EXPECT_EQ(s.line_duration(), 20000000u / 2005);
    EXPECT_EQ(s.output().frame_ns, uint64_t(20000000u / 2005) * 10 * 2005);
    EXPECT_FALSE(s.output().streaming);
    write(s, {0x30, 0x08, 0x02});
    EXPECT_TRUE(s.output().streaming);
}

TEST(CameraActuators, LensMovesAndFrames) {
    Scheduler clock;
    Lv8093Model lv(&clock);
    write(lv, {0x00, 0x80});
    write(lv, {0x00, 0x05});
    write(lv, {0x00, 0x00});
    write(lv, {0x00, 0x85});
    EXPECT_EQ(lv.moves(), (std::vector<int32_t>{-5, 5}));
    EXPECT_EQ(lv.position(), 5) << "the 5 steps back stop at the park end";
    EXPECT_EQ(read(lv, {0x08}, 1), (std::vector<uint8_t>{1})) << "busy while it travels";
    Ad5820Model ad;
    write(ad, {0x3F, 0xF4});
    EXPECT_EQ(ad.position(), 1023u);
    write(ad, {0x00, 0x04});
    EXPECT_EQ(ad.frames(), (std::vector<uint16_t>{0x3FF4, 0x0004}));
}

// The lens position over board time: forward steps of one unit, backward
// steps of den/num units, the end stops, the travel between a move's start
// and end, and a frame exposed during a move lying between the sharpness of
// the move's two ends.
TEST(CameraActuators, LensTravelsInBoardTime) {
    uint64_t now = 0;
    Lv8093Model lv(nullptr);
    lv.set_time_source([&] { return now; });
    lv.set_back_ratio(3, 2);
    lv.set_top(150);
    auto move = [&](int steps) {
        write(lv, {0x00, uint8_t(steps < 0 ? 0x80 : 0x00)});
        write(lv, {0x00, uint8_t(steps < 0 ? -steps : steps)});
    };
    move(100);
    EXPECT_DOUBLE_EQ(lv.position_at(0), 0);
    EXPECT_DOUBLE_EQ(lv.position_at(5000000), 50) << "half way after half the busy time";
    EXPECT_DOUBLE_EQ(lv.position_at(10000000), 100);
    EXPECT_EQ(read(lv, {0x08}, 1), (std::vector<uint8_t>{1}));
    now = 10000000;
    EXPECT_EQ(read(lv, {0x08}, 1), (std::vector<uint8_t>{0}));
    move(-30);   // 30 backward steps of 2/3 unit
    EXPECT_EQ(lv.position(), 80);
    EXPECT_DOUBLE_EQ(lv.position_at(now + 1500000), 90);
    now += 3000000;
    move(-127);   // overdrives into the park end
    EXPECT_EQ(lv.position(), 0);
    EXPECT_DOUBLE_EQ(lv.position_at(now + 12700000), 0);
    EXPECT_GE(lv.position_at(now + 6350000), 0);
    now += 12700000;
    move(127);
    now += 12700000;
    move(127);   // stops at the top of the travel
    EXPECT_EQ(lv.position(), 150);
    now += 12700000;
    ASSERT_EQ(lv.travels().size(), 5u);
    EXPECT_EQ(lv.travels()[1].start_ns, 10000000u);
    EXPECT_EQ(lv.travels()[1].end_ns, 13000000u);
    EXPECT_DOUBLE_EQ(lv.travels()[1].from, 100);
    EXPECT_DOUBLE_EQ(lv.travels()[1].to, 80);

    // The AD5820 reaches the written position at its rate.
    Ad5820Model ad;
    uint64_t t = 0;
    ad.set_time_source([&] { return t; });
    ad.set_rate(0.5);   // units per microsecond
    write(ad, {0x19, 0x04});   // position 400
    EXPECT_EQ(ad.position(), 400u);
    EXPECT_DOUBLE_EQ(ad.position_at(400000), 200);
    EXPECT_DOUBLE_EQ(ad.position_at(800000), 400);
    t = 1000000;
    write(ad, {0x06, 0x44});   // position 100
    EXPECT_DOUBLE_EQ(ad.position_at(1000000 + 300000), 250);
    EXPECT_DOUBLE_EQ(ad.position_at(1000000 + 600000), 100);

    // A frame exposed while the lens travels towards the sharpest position.
    camera::SceneConfig cfg;
    cfg.sharpest_lens = 100;
    cfg.blur_per_step = 0.04;
    cfg.read_noise = 0;
    cfg.shot_noise = 0;
    camera::Scene scene(cfg);
    Lv8093Model focus(nullptr);
    uint64_t ft = 0;
    focus.set_time_source([&] { return ft; });
    write(focus, {0x00, 100});   // 0 -> 100 over 10 ms
    camera::SensorGeometry g;
    g.array_width = g.width = 320;
    g.array_height = g.height = 200;
    camera::Exposure e;
    e.exposure_us = 500;
    e.line_time_us = 50;   // 200 lines over 10 ms
    e.frame_start_ns = 0;
    auto sharpness = [&](std::function<double(uint64_t)> lens) {
        camera::Exposure x = e;
        x.lens = std::move(lens);
        const isp::RawFrame f = scene.render(g, x);
        const camera::Rect r = camera::Scene::focus_target(g.array_width, g.array_height);
        double sum = 0;
        for (uint32_t y = uint32_t(r.y0) + 2; y + 2 < uint32_t(r.y1); y += 2)
            for (uint32_t xx = uint32_t(r.x0) + 3; xx + 3 < uint32_t(r.x1); xx += 2) {
                const double d = double(f.pixels[y * f.width + xx + 2]) - double(f.pixels[y * f.width + xx]);
                sum += d * d;
            }
        return sum;
    };
    const double atStart = sharpness([](uint64_t) { return 0.0; });
    const double atEnd = sharpness([](uint64_t) { return 100.0; });
    const double during = sharpness([&](uint64_t at) { return focus.position_at(at); });
    EXPECT_LT(atStart, during);
    EXPECT_LT(during, atEnd);
}

TEST(CameraFlash, TorchAndStrobeLight) {
    Fld73120Model f;
    write(f, {0x05, 0x07});
    write(f, {0x00, 0x1F});   // torch level t = 7
    write(f, {0x01, 0x40});
    EXPECT_DOUBLE_EQ(f.light_at(0), 1.0);
    write(f, {0x01, 0x90});   // flash mode, intensity 16 / 32
    EXPECT_DOUBLE_EQ(f.light_at(0), 0.0);
    f.strobe({1000, 500, 23});
    EXPECT_DOUBLE_EQ(f.light_at(999), 0.0);
    EXPECT_DOUBLE_EQ(f.light_at(1000), 0.5);
    EXPECT_DOUBLE_EQ(f.light_at(1499), 0.5);
    EXPECT_DOUBLE_EQ(f.light_at(1500), 0.0);
    write(f, {0x05, 0x00});
    EXPECT_DOUBLE_EQ(f.light_at(1200), 0.0) << "outputs off";
}

}  // namespace
