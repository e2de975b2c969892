// A camera streams inside the booted product: the host's link image, the
// SysM3 stand-in and mediacore with the test module of
// camera_stream_module.cpp, on a board with an IMX060 module on socket 0.
// The module's task detects the module, opens "MSP.NEW_CAMERA" with the
// names found, sets mode 1 and streams into three buffers, waits for
// thirty frames, moves the lens and fires the flash, and closes. Each
// frame it was handed is judged against the scene as the renderer
// predicts it for that frame's start, exposure and gain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "camera_stream_control.h"

using namespace camerastream;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

constexpr uint32_t kW = 1936, kH = 1096;
constexpr uint64_t kLineNs = 4208ull * 5000 / (24 * 30);
constexpr uint64_t kFrameNs = kLineNs * 1113;

uint32_t fnv(const std::vector<uint16_t>& px) {
    uint32_t h = 2166136261u;
    for (uint16_t v : px) {
        h = (h ^ uint8_t(v)) * 16777619u;
        h = (h ^ uint8_t(v >> 8)) * 16777619u;
    }
    return h;
}

// The scene of one mode-1 frame started at `start` with 20000 us (597
// lines of the model's line time) and gain step 10 (code 128, x2), the
// lens where the actuator stood.
std::vector<uint16_t> predicted(const sim::camera::Scene& scene, uint64_t start, double lens) {
    sim::camera::SensorGeometry g;
    g.array_width = 4032;
    g.array_height = 3024;
    g.x = 79;
    g.y = 415;
    g.width = 2 * kW;
    g.height = 2 * kH;
    g.binning = 2;
    sim::camera::Exposure e;
    const uint64_t lines = 597;
    e.exposure_us = double(lines * kLineNs) / 1000.0;
    e.analog_gain = 2.0;
    e.line_time_us = double(kLineNs) / 1000.0;
    e.frame_start_ns = start - lines * kLineNs;
    e.lens = [lens](uint64_t) { return lens; };
    return scene.render(g, e).pixels;
}


TEST(CameraStreamBoard, Imx060StreamsThirtyFramesOfTheSceneInRingOrder) {
    sim::Board::Options opt;
    opt.echo = getenv("CAMERA_STREAM_ECHO") != nullptr;
    sim::Board board(opt);
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("camera.socket0", "imx060");
    sim::CameraModules& cams = sim::board_cameras(board);
    cams.generator(0).keep(64);
    board.set_option("appm3.modules", CAMERA_STREAM_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; }, 60000)) << sim::test::consoles(board);

    EXPECT_EQ(words()[kDetect], 0u);
    EXPECT_EQ(words()[kNames], 4u) << "Sony_IMX60, FLD73120, LV8093, CSI2A";
    ASSERT_EQ(words()[kOpen], 0u) << sim::test::consoles(board);
    ASSERT_EQ(words()[kSetUp], 0u) << sim::test::consoles(board);
    ASSERT_EQ(words()[kWaits], kFrames) << sim::test::consoles(board);

    // Thirty frames handed out in ring order, one frame period apart in
    // board time, each the scene the renderer predicts for it.
    sim::Csi2FrameGenerator& gen = cams.generator(0);
    EXPECT_TRUE(gen.faults().empty());
    const auto frames = gen.frames();
    ASSERT_GE(frames.size(), size_t(kFrames));
    std::vector<uint32_t> handed;
    for (uint32_t f = 0; f < kFrames; ++f) handed.push_back(uint32_t(words()[kFrameBase + 3 * f]));
    EXPECT_NE(handed[0], handed[1]);
    EXPECT_NE(handed[1], handed[2]);
    EXPECT_NE(handed[0], handed[2]);
    for (uint32_t f = 3; f < kFrames; ++f) EXPECT_EQ(handed[f], handed[f % 3]) << f;
    // The generator's frame of each handed buffer: the one that ended last
    // before the task's wait returned (the firmware's clock counts a 32768
    // Hz counter, up to one count behind board time).
    const double lens = 0.0;   // the actuator stood at its start until the move after the frames
    for (uint32_t f = 0; f < kFrames; ++f) {
        const uint64_t at = uint64_t(words()[kFrameBase + 3 * f + 1]);
        const sim::Csi2FrameGenerator::Frame* fr = nullptr;
        for (const auto& x : frames)
            if (x.end_ns / 1000 <= at + 31 && (!fr || x.end_ns > fr->end_ns)) fr = &x;
        ASSERT_NE(fr, nullptr) << f;
        EXPECT_EQ(fr->address[0], handed[f]) << f;
        if (f) {
            const uint64_t prev = uint64_t(words()[kFrameBase + 3 * (f - 1) + 1]);
            // The firmware's clock counts a 32768 Hz counter.
            EXPECT_NEAR(double(at - prev), double(kFrameNs) / 1000.0, 1e6 / 32768 + 1.0) << "frame " << f;
        }
        EXPECT_EQ(fr->exposure_lines, 597u);
        EXPECT_EQ(fr->gain_code, 128u);
        EXPECT_EQ(words()[kFrameBase + 3 * f + 2], fnv(predicted(cams.scene(), fr->start_ns, lens)))
            << "frame " << f << " is not the scene";
    }
    // The lens move and the flash reached their models.
    EXPECT_EQ(words()[kLens], 0u);
    EXPECT_EQ(cams.lv8093()->position(), 20);
    EXPECT_EQ(words()[kFlash], 0u);
    EXPECT_EQ(cams.strobe().fired().size(), 1u);
    // Everything given back: resource-manager clients, I2C devices, the
    // receivers' clocks (ISS clocks 2 and 3).
    EXPECT_EQ(words()[kClose], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kClientsAfter], words()[kClientsBefore]);
    EXPECT_EQ(words()[kBusUse], 0u);
    EXPECT_EQ(words()[kClocks] & 0xCu, 0u);
    EXPECT_FALSE(cams.imx060()->powered()) << "the module powered down";
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    board.stop_images();
}

}  // namespace
