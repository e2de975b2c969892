// 3A in a camera pipe inside the booted firmware: the host's link image,
// the SysM3 stand-in and mediacore with the test module of
// three_a_pipe_module.cpp, whose task runs a pipe of the scripted head node
// (the camera and the ISP over the synthetic scene), "MSP.NODE.3A" with the
// image's 3A framework and plug-ins, and "MSP.NODE.EXTRADATA".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "board/board.h"
#include "board/board_test_util.h"
#include "camera/scene.h"
#include "three_a_pipe_control.h"

using namespace threeapipe;

namespace {

volatile uint32_t* live() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
// The words as the task left them, copied before the board stopped.
uint32_t g_words[kNumWords];
const uint32_t* words() { return g_words; }

// Exposure x gain in effect for frame k (microseconds at unity gain).
double light(uint32_t k) {
    const uint32_t* w = words() + kFrameBase + 3 * k;
    return double(w[0]) * std::pow(2.0, int32_t(w[1]) / 10.0);
}
uint32_t records(uint32_t k) { return words()[kFrameBase + 3 * k + 2]; }

class ThreeAPipeBoard : public ::testing::Test {
protected:
    // One board run for the suite's cases.
    static void SetUpTestSuite() {
        sim::Board board;
        sim::ActiveScope scope{board.clock()};
        std::memset(const_cast<uint32_t*>(live()), 0, 4 * kNumWords);
        board.set_option("appm3.modules", THREE_A_PIPE_MODULE);
        booted_ = sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) &&
                  sim::test::wait_attached(HOST_LINK_IMAGE) == 0 &&
                  sim::test::run_for(board, [] { return live()[kDone] == 1; });
        for (uint32_t i = 0; i < kNumWords; ++i) g_words[i] = live()[i];
        consoles_ = sim::test::consoles(board);
        halted_ = sim::test::any_halted(board);
        board.stop_images();
    }
    static bool booted_, halted_;
    static std::string consoles_;
};
bool ThreeAPipeBoard::booted_ = false;
bool ThreeAPipeBoard::halted_ = false;
std::string ThreeAPipeBoard::consoles_;

TEST_F(ThreeAPipeBoard, ThePipeRunsAndEachFrameLeavesOneRingRecord) {
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_FALSE(halted_) << consoles_;
    EXPECT_EQ(words()[kOpen], 0u);
    EXPECT_EQ(words()[kStart], 0u);
    EXPECT_EQ(words()[kRestart], 0u);
    EXPECT_EQ(words()[kLeft], kAllFrames) << "every frame reaches the owner through the extra-data node";
    EXPECT_GT(words()[kGainSteps], 2u);
    for (uint32_t k = 0; k < kAllFrames; ++k) EXPECT_EQ(records(k), 1u) << "frame " << k;
    EXPECT_EQ(words()[kClose], 0u);
}

TEST_F(ThreeAPipeBoard, ExposureSettlesAndTheRestartKeepsIt) {
    ASSERT_TRUE(booted_) << consoles_;
    // The scene's grey card at the light the pipe settles on must differ
    // from the start's: the loop acted on the statistics.
    EXPECT_GT(std::fabs(light(kFrames - 1) / light(1) - 1), 0.10) << "the exposure moved from the start";
    // The light in effect at the end of the first run; from the frame it
    // first comes within 10 % it stays there.
    double settled = 0;
    for (uint32_t k = kFrames - 10; k < kFrames; ++k) settled += light(k) / 10;
    ASSERT_GT(settled, 0);
    uint32_t first = kFrames;
    for (uint32_t k = 0; k < kFrames; ++k)
        if (std::fabs(light(k) / settled - 1) <= 0.10) {
            first = k;
            break;
        }
    EXPECT_LE(first, 45u) << "settled by frame 45";
    for (uint32_t k = first; k < std::min(first + 60, kFrames); ++k)
        EXPECT_LE(std::fabs(light(k) / settled - 1), 0.10) << "frame " << k;
    // Stop saved the context; the frames after the restart keep the exposure.
    EXPECT_GT(words()[kStoredWords], 0u);
    const uint32_t restart = kFrames + kFocusFrames;
    for (uint32_t k = restart; k < restart + kRestartFrames; ++k)
        EXPECT_LE(std::fabs(light(k) / settled - 1), 0.10) << "frame " << k << " after the restart";
}

// Off until the focus search gets a lens: the pipe's camera has no lens
// device, the search stays at status 0.
TEST_F(ThreeAPipeBoard, DISABLED_AFocusRequestEndsWithOneFocusFinishedEvent) {
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_EQ(words()[kFocusEvents], 1u);
    EXPECT_EQ(words()[kFocusStatus], 2u);
}

// The image's white-balance plug-in on the built-in tuning (the sensor's
// grey points, through the camera's tuning server for the IMX060 module)
// under the 3200 K lamp: the pipe's gains are the scene's neutral gains up
// to a common factor (the ratios to the green gain), and the estimate is
// the lamp's temperature.
TEST_F(ThreeAPipeBoard, WhiteBalanceSettlesOnTheIlluminant) {
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_EQ(words()[kServers], 0u) << "the camera's tuning server";
    EXPECT_EQ(consoles_.find("DUMMY TUNNING LOADED"), std::string::npos) << "the database's tuning, not the fallback";
    sim::camera::SceneConfig sc;
    sc.colour_temperature_k = 3200;
    sc.light_level = kLightLevel;
    sc.seed = 7;
    sim::camera::Scene scene(sc);
    uint32_t neutral[4];
    scene.neutral_gains_q9(neutral);
    EXPECT_NEAR(double(words()[kWbTemperature]), 3200, 320) << "the estimate's colour temperature";
    const double green = (double(words()[kWb + 1]) + words()[kWb + 2]) / 2;
    ASSERT_GT(green, 0);
    for (int i = 0; i < 4; ++i) {
        const double got = words()[kWb + i] / green, want = neutral[i] / 512.0;
        EXPECT_LE(std::fabs(got / want - 1), 0.05)
            << "gain " << i << ": " << words()[kWb + i] << " (" << got << " of green) against " << want;
    }
}

}  // namespace
