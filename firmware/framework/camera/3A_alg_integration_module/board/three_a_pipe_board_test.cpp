// 3A in a camera pipe inside the booted firmware: the host's link image,
// the SysM3 stand-in and mediacore with the test module of
// three_a_pipe_module.cpp, whose task runs a pipe of the scripted head node
// (the sensor over the synthetic scene, the camera firmware's exposure
// requests through the sensor's delay line, and the board's ISP, whose H3A
// gives the statistics), "MSP.NODE.3A" with the image's 3A framework and
// plug-ins (in one run the 3A manager's stand-in families of the image in
// their place), and "MSP.NODE.EXTRADATA".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ae_grey.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "camera/scene.h"
#include "three_a_pipe_control.h"

using namespace threeapipe;

namespace {

volatile uint32_t* live() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
// The words as the task left them, copied before the board stopped.
uint32_t g_words[kRegionWords];
const uint32_t* words() { return g_words; }

// Exposure x gain in effect for frame k (microseconds at unity gain).
double light(uint32_t k) {
    const uint32_t* w = words() + kFrameBase + 3 * k;
    return double(w[0]) * std::pow(2.0, int32_t(w[1]) / 10.0);
}
uint32_t records(uint32_t k) { return words()[kFrameBase + 3 * k + 2]; }

// The pipe's scene: the grey card under a 3200 K lamp indoors.
sim::camera::Scene pipe_scene() {
    sim::camera::SceneConfig sc;
    sc.colour_temperature_k = 3200;
    sc.light_level = kLightLevel;
    sc.seed = 7;
    return sim::camera::Scene(sc);
}

// The exposure x gain (us at unity gain) at which the exposure plug-in's
// tuning, as the plug-in held it, puts the grey card on its target, with
// the plug-in's measurement set-up at `at` (grid and white-balance gains).
// The statistics come from the clamped frame: no black level in them.
double grey_target(const volatile uint32_t* w, uint32_t at) {
    AeTuning t;
    uint32_t copy[(sizeof(AeTuning) + 3) / 4];
    for (uint32_t i = 0; i < sizeof copy / 4; ++i) copy[i] = w[kTuning + i];
    memcpy(&t, copy, sizeof t);
    const sim::camera::Scene scene = pipe_scene();
    const double k[3] = {scene.grey_level_per_us(sim::camera::kR), scene.grey_level_per_us(sim::camera::kG),
                         scene.grey_level_per_us(sim::camera::kB)};
    const uint32_t gains[3] = {w[at + 3], w[at + 4], w[at + 5]};
    if (!w[at] || !w[at + 1] || !w[at + 2] || !gains[0] || !gains[1] || !gains[2]) return 0;
    return ae_test::ae_grey_total(t, k, 0, gains, w[at], w[at + 1], w[at + 2]) / 256.0;
}

// How the camera's exposure stands when the pipe starts: 10,000 us at gain
// step 0, or 4 EV below the exposure the plug-in's tuning wants for the
// card (at gain step 0, unity gain); or the 3A manager's stand-in families
// of the image in place of its plug-ins, from 10,000 us at gain step 0.
enum class Start { kDefault, kFourEvDark, kStubFamilies };

// The lens's position now, as the LV8093 model of the running board has it:
// what the head node's optics blur the focus stripes by.
const sim::Lv8093Model* g_lens = nullptr;
sim::Board* g_board = nullptr;
double lens_now() { return g_lens && g_board ? g_lens->position_at(g_board->clock().now_ns()) : 0; }

class ThreeAPipeBoard : public ::testing::Test {
protected:
    // One board run per start, shared by the cases that use it.
    static void run(Start start) {
        if (ran_ && start_ == start) return;
        ran_ = true;
        start_ = start;
        sim::Board board;
        sim::ActiveScope scope{board.clock()};
        std::memset(const_cast<uint32_t*>(live()), 0, 4 * kRegionWords);
        live()[kStubFamilies] = start == Start::kStubFamilies ? 1 : 0;
        board.set_option("appm3.modules", THREE_A_PIPE_MODULE);
        board.set_option("camera.socket0", "imx060");
        sim::CameraModules& cams = sim::board_cameras(board);
        g_board = &board;
        g_lens = cams.lv8093();
        LensFunction lens = lens_now;
        live()[kLensFunction] = uint32_t(reinterpret_cast<uintptr_t>(lens));
        booted_ = sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) &&
                  sim::test::wait_attached(HOST_LINK_IMAGE) == 0 &&
                  sim::test::run_for(board, [] { return live()[kTuned] == 1 || live()[kDone] == 1; });
        startTarget_ = booted_ && live()[kTuned] == 1 ? grey_target(live(), kExposureStart) : 0;
        live()[kStartExposure] = start == Start::kDefault ? 10000 : uint32_t(std::lround(startTarget_ / 16));
        live()[kStartStep] = 1;
        booted_ = booted_ && sim::test::run_for(board, [] { return live()[kDone] == 1; });
        for (uint32_t i = 0; i < kRegionWords; ++i) g_words[i] = live()[i];
        consoles_ = sim::test::consoles(board);
        halted_ = sim::test::any_halted(board);
        lensMoves_ = g_lens ? g_lens->moves().size() : 0;
        lensRest_ = g_lens ? g_lens->exact_position() : -1;
        sharpest_ = pipe_scene().sharpest_lens();
        board.stop_images();
        g_lens = nullptr;
        g_board = nullptr;
    }
    static bool ran_, booted_, halted_;
    static Start start_;
    static std::string consoles_;
    static double startTarget_;
    static size_t lensMoves_;
    static double lensRest_, sharpest_;
};
size_t ThreeAPipeBoard::lensMoves_ = 0;
double ThreeAPipeBoard::lensRest_ = -1;
double ThreeAPipeBoard::sharpest_ = 0;
bool ThreeAPipeBoard::ran_ = false;
Start ThreeAPipeBoard::start_ = Start::kDefault;
double ThreeAPipeBoard::startTarget_ = 0;
bool ThreeAPipeBoard::booted_ = false;
bool ThreeAPipeBoard::halted_ = false;
std::string ThreeAPipeBoard::consoles_;

// The pipe opened, started, ran every frame through to the owner with one
// ring record each, restarted and closed.
void expect_the_pipe_ran() {
    EXPECT_EQ(words()[kOpen], 0u);
    EXPECT_EQ(words()[kStart], 0u);
    EXPECT_EQ(words()[kRestart], 0u);
    EXPECT_EQ(words()[kIsp], 0u) << "the board's ISP opened for the head node";
    EXPECT_EQ(words()[kLeft], kAllFrames) << "every frame reaches the owner through the extra-data node";
    EXPECT_GT(words()[kGainSteps], 2u);
    for (uint32_t k = 0; k < kAllFrames; ++k) EXPECT_EQ(records(k), 1u) << "frame " << k;
    EXPECT_EQ(words()[kClose], 0u);
}

TEST_F(ThreeAPipeBoard, ThePipeRunsAndEachFrameLeavesOneRingRecord) {
    run(Start::kDefault);
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_FALSE(halted_) << consoles_;
    EXPECT_EQ(words()[kFamilies], 0u) << "the image's own plug-ins";
    expect_the_pipe_ran();
    EXPECT_EQ(words()[kIspFrames], kAllFrames) << "each frame's AE/AWB statistics come from the ISP's H3A";
}

// The same pipe on the 3A manager's stand-in families, which the image
// carries: the framework connects the three of them, each of the first
// run's frames reaches the exposure and the white-balance instances (after
// the start's one run on their initial state, without statistics), and
// the focus request ends at the focus stand-in's script (status 2 after
// five frames) with one port-1 event.
TEST_F(ThreeAPipeBoard, WithTheStandInFamiliesThePipeRunsAndEachFrameLeavesOneRingRecord) {
    run(Start::kStubFamilies);
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_FALSE(halted_) << consoles_;
    EXPECT_EQ(words()[kFamilies], 7u) << "exposure, white balance and focus on the stand-ins";
    expect_the_pipe_ran();
    EXPECT_EQ(words()[kStubAeFrames], 1 + kFrames);
    EXPECT_EQ(words()[kStubAwbFrames], 1 + kFrames);
    EXPECT_EQ(words()[kFocusStatus], 2u);
    EXPECT_EQ(words()[kFocusEvents], 1u);
}

TEST_F(ThreeAPipeBoard, ExposureSettlesAndTheRestartKeepsIt) {
    run(Start::kFourEvDark);
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_EQ(words()[kTuningFromDb], 1u) << "the exposure plug-in runs on the database's tuning";
    // The target of the tuning for the card, with the grid and the
    // white-balance gains the plug-in measured the last frames with.
    const double target = grey_target(words(), kExposureEnd);
    ASSERT_GT(startTarget_, 0);
    ASSERT_GT(target, 0);
    printf("grey-card target %.0f us at unity gain (%.0f with the start's white balance); start %.0f\n", target,
           startTarget_, light(0));
    printf("sensor delay line {%u, %u, %u, %u}; %u exposure requests applied; %u frames of H3A statistics\n",
           words()[kDelays], words()[kDelays + 1], words()[kDelays + 2], words()[kDelays + 3], words()[kRequests],
           words()[kIspFrames]);
    EXPECT_GT(words()[kRequests], 0u) << "the exposure requests reach the camera firmware";
    // The start is 4 EV too dark.
    EXPECT_NEAR(std::log2(target / light(0)), 4.0, 0.5);
    uint32_t first = kFrames;
    for (uint32_t k = 0; k < kFrames; ++k)
        if (std::fabs(light(k) / target - 1) <= 0.10) {
            first = k;
            break;
        }
    printf("within 10 %% of the target from frame %u; at the end of the run %.0f\n", first, light(kFrames - 1));
    EXPECT_LE(first, 45u) << "settled by frame 45";
    for (uint32_t k = first; k < std::min(first + 60, kFrames); ++k)
        EXPECT_LE(std::fabs(light(k) / target - 1), 0.10) << "frame " << k << ": " << light(k);
    // Stop saved the context; the frames after the restart keep the exposure.
    EXPECT_GT(words()[kStoredWords], 0u);
    const uint32_t restart = kFrames + kFocusFrames;
    for (uint32_t k = restart; k < restart + kRestartFrames; ++k)
        EXPECT_LE(std::fabs(light(k) / target - 1), 0.10) << "frame " << k << " after the restart: " << light(k);
}

// A focus request (focus command 1 in the 3A group) runs the focus search
// through the camera firmware's LV8093: it ends at status 2 with the lens
// near the scene's sharpest position, and the 3A node's port 1 reports the
// end once.
TEST_F(ThreeAPipeBoard, AFocusRequestEndsWithOneFocusFinishedEvent) {
    run(Start::kDefault);
    ASSERT_TRUE(booted_) << consoles_;
    ASSERT_EQ(words()[kCamera], 0u) << "the camera firmware opened";
    EXPECT_GT(lensMoves_, 0u) << "the search moved the lens";
    printf("lens at %.1f after %zu moves; sharpest %.0f; %u frames of H3A AF statistics\n", lensRest_, lensMoves_,
           sharpest_, words()[kIspAfFrames]);
    EXPECT_GE(words()[kIspAfFrames], kFocusFrames) << "the search runs on the ISP's AF statistics";
    EXPECT_EQ(words()[kFocusStatus], 2u);
    EXPECT_EQ(words()[kFocusEvents], 1u);
    EXPECT_NEAR(lensRest_, sharpest_, 40) << "the lens rests near the sharpest focus";
}

// The image's white-balance plug-in on the built-in tuning (the sensor's
// grey points, through the camera's tuning server for the IMX060 module)
// under the 3200 K lamp: the pipe's gains are the scene's neutral gains up
// to a common factor (the ratios to the green gain), and the estimate is
// the lamp's temperature.
TEST_F(ThreeAPipeBoard, WhiteBalanceSettlesOnTheIlluminant) {
    run(Start::kDefault);
    ASSERT_TRUE(booted_) << consoles_;
    EXPECT_EQ(words()[kServers], 0u) << "the camera's tuning server";
    EXPECT_EQ(consoles_.find("DUMMY TUNNING LOADED"), std::string::npos) << "the database's tuning, not the fallback";
    const sim::camera::Scene scene = pipe_scene();
    uint32_t neutral[4];
    scene.neutral_gains_q9(neutral);
    EXPECT_NEAR(double(words()[kWbTemperature]), 3200, 320) << "the estimate's colour temperature";
    const double green = (double(words()[kWb + 1]) + words()[kWb + 2]) / 2;
    ASSERT_GT(green, 0);
    printf("white balance at %u K; gains R, Gr, Gb, B of green %.3f %.3f %.3f %.3f, neutral %.3f %.3f %.3f %.3f\n",
           words()[kWbTemperature], words()[kWb] / green, words()[kWb + 1] / green, words()[kWb + 2] / green,
           words()[kWb + 3] / green, neutral[0] / 512.0, neutral[1] / 512.0, neutral[2] / 512.0, neutral[3] / 512.0);
    for (int i = 0; i < 4; ++i) {
        const double got = words()[kWb + i] / green, want = neutral[i] / 512.0;
        EXPECT_LE(std::fabs(got / want - 1), 0.05)
            << "gain " << i << ": " << words()[kWb + i] << " (" << got << " of green) against " << want;
    }
}

}  // namespace
