// The shared camera firmware inside the booted product: the host's link
// image, the SysM3 stand-in and mediacore with the test module of
// camera_fw_module.cpp, on a board with an IMX060 module on socket 0 and an
// OV5650 module on socket 1. The module's task stands in for a pipe node
// (see camera_fw_control.h); every frame it was handed is judged against
// the scene as the renderer gives it for the generator's record of that
// frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "camera_fw_control.h"

using namespace camerafw;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

uint32_t fnv(const std::vector<uint16_t>& px) {
    uint32_t h = 2166136261u;
    for (uint16_t v : px) {
        h = (h ^ uint8_t(v)) * 16777619u;
        h = (h ^ uint8_t(v >> 8)) * 16777619u;
    }
    return h;
}

TEST(CameraFwBoard, APipeNodeSharesTheCameraFirmwareAndPreviews) {
    sim::Board::Options opt;
    opt.echo = getenv("CAMERA_FW_ECHO") != nullptr;
    sim::Board board(opt);
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("camera.socket0", "imx060");
    board.set_option("camera.socket1", "ov5650");
    sim::CameraModules& cams = sim::board_cameras(board);
    cams.generator(0).keep(64);
    board.set_option("appm3.modules", CAMERA_FW_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; }, 60000)) << sim::test::consoles(board);

    EXPECT_EQ(words()[kFirst], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kSecond], 0u);
    EXPECT_EQ(words()[kSameHandle], 1u);
    EXPECT_EQ(words()[kCameras], 3u) << "both sockets' cameras open";
    EXPECT_EQ(words()[kRelease1], 0u);
    EXPECT_EQ(words()[kSelect], 0u);
    ASSERT_EQ(words()[kPreview], 0u) << sim::test::consoles(board);
    ASSERT_EQ(words()[kStart], 0u) << sim::test::consoles(board);
    ASSERT_EQ(words()[kWaits], kFrames) << sim::test::consoles(board);
    EXPECT_EQ(words()[kStop], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kRelease2], 0u);
    // Everything given back but what the first request's detection leaves
    // (a detection's own, measured alone before).
    EXPECT_EQ(words()[kHeapAfter] - words()[kHeapBefore], words()[kDetectionLeft]);
    // Mode kind 0 at 30 frames a second: the IMX060's 2016 x 1008 mode.
    EXPECT_EQ(words()[kWidth], 2016u);
    EXPECT_EQ(words()[kHeight], 1008u);

    sim::Csi2FrameGenerator& gen = cams.generator(0);
    EXPECT_TRUE(gen.faults().empty());
    const auto frames = gen.frames();
    ASSERT_GE(frames.size(), size_t(kFrames) + 3);
    const uint64_t period = frames[1].start_ns - frames[0].start_ns;
    for (uint32_t f = 0; f < kFrames; ++f) {
        const uint32_t handed = words()[kFrameBase + 3 * f];
        const uint64_t at = words()[kFrameBase + 3 * f + 1];
        const sim::Csi2FrameGenerator::Frame* fr = nullptr;
        for (const auto& x : frames)
            if (x.address[0] == handed && x.end_ns / 1000 <= at + 31 && (!fr || x.end_ns > fr->end_ns)) fr = &x;
        ASSERT_NE(fr, nullptr) << f;
        if (f) {
            const uint64_t prev = words()[kFrameBase + 3 * (f - 1) + 1];
            EXPECT_NEAR(double(at - prev), double(period) / 1000.0, 1e6 / 32768 + 1.0) << "frame " << f;
        }
        const auto want = sim::Csi2FrameGenerator::render(cams.scene(), *fr,
                                                          [p = fr->lens_position](uint64_t) { return p; });
        EXPECT_EQ(words()[kFrameBase + 3 * f + 2], fnv(want)) << "frame " << f << " is not the scene";
    }
    // The first wait returns only after three line events went by.
    EXPECT_GT(uint64_t(words()[kFrameBase + 1]) * 1000, frames[3].start_ns);
    // Nothing written after the stop; both sensors powered down at the end.
    const uint32_t stopAt = words()[kFrameBase + 3 * (kFrames - 1) + 1];
    for (const auto& x : gen.frames())
        if (x.start_ns / 1000 > stopAt + 2 * period / 1000) { EXPECT_EQ(x.address[0], 0u) << x.number; }
    EXPECT_FALSE(cams.imx060()->powered()) << "the module powered down";
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    board.stop_images();
}

}  // namespace
