// The stereo pair's preview on the camera preview board, as the program
// drives it with "prv.stereo" (camera mode 8: the two-camera video pipe
// with MSP.NODE.3A_stereo): OV5650 modules on sockets 2 (left, receiver
// A) and 1 (right, receiver B), the right one seeing the scene from the
// second viewpoint. The board is the description's: the product image
// mediacore with the camera firmware in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 640, kH = 960, kFrameBytes = kW * kH * 3 / 2;

struct StereoRun {
    std::string mpu, appm3, dir;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor[2];  // left (receiver A), right (receiver B)
    std::vector<uint8_t> frames;
    size_t count() const { return frames.size() / kFrameBytes; }
};

std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

StereoRun run_board(const sim::BoardSets& extra) {
    StereoRun r;
    r.dir = fs::temp_directory_path() / ("camera_stereo_" + std::to_string(getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string frames = r.dir + "/frames.nv12";
    sim::BoardSets changes = {{"app.out", r.dir},          {"prv.frames", frames},      {"prv.stereo", "1"},
                              {"camera.socket0", "none"},  {"camera.socket2", "ov5650"}, {"camera.view1", "40,12,0"},
                              {"tiled.page", "128M"}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    {
        sim::Board::Options opt;
        for (const sim::BoardSets& sets : {sim::description_sets(CAMERA_PREVIEW_BOARD), changes})
            for (const auto& [n, v] : sets) {
                std::string err;
                EXPECT_GE(sim::set_tiled_option(opt.tiled, n, v, &err), 0) << err;
            }
        sim::Board board(opt);
        sim::apply_description(board, CAMERA_PREVIEW_BOARD, changes);
        std::string err;
        const std::vector<int> procs = sim::load_description_images(board, CAMERA_PREVIEW_BOARD, &err);
        EXPECT_FALSE(procs.empty()) << err;
        for (int k = 0; k < 2; ++k) sim::board_cameras(board).generator(k).keep(4000);
        sim::ActiveScope me(board.clock(), "test");
        for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
        auto ended = [&] {
            for (const sim::Board::Job& j : board.jobs())
                if (j.name == "camera_preview" && j.ended) return true;
            return false;
        };
        board.run_until(ended, board.clock().now_ns() + 60000 * sim::kNsPerMs);
        r.ended = ended();
        for (const sim::Board::Job& j : board.jobs())
            if (j.name == "camera_preview") r.passed = j.passed;
        r.mpu = board.console(sim::kProcMpu);
        r.appm3 = board.console(sim::kProcAppM3);
        for (int p : sim::test::kBootedProcs) {
            const sim::ProcStatus st = board.status(p);
            if (st.halted && (st.status != 0 || st.reason != "exit")) r.halted = true;
        }
        for (int k = 0; k < 2; ++k) r.sensor[k] = sim::board_cameras(board).generator(k).frames();
        board.stop_images();
    }
    r.frames = slurp(frames);
    fs::remove_all(r.dir);
    return r;
}

std::string why(const StereoRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

// Three seconds of the pair's preview: every port-2 buffer holds both
// views whole, both cameras stream on the pair's beat, the right view is
// the scene from the second viewpoint (its near objects shifted against
// the left view's), both cameras run one exposure time, and the program
// ends cleanly. (Under a 120 Hz lamp with the flicker cancel automatic the
// pair's exposure time still stays 9992 us, a 50 Hz schedule: the 60 Hz
// detection of the two-camera build does not yet reach the sensors.)
TEST(CameraStereoRoad, ThePairsPreviewGivesBothViewsWholeWithOneExposureTime) {
    const StereoRun r = run_board({{"prv.run_ms", "3000"}, {"prv.focus_ms", "60000"}});
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    EXPECT_NE(r.mpu.find("camera_preview: passed:"), std::string::npos) << r.mpu;
    ASSERT_GE(r.count(), 30u) << why(r);
    for (int k = 0; k < 2; ++k) ASSERT_GT(r.sensor[k].size(), 30u) << why(r);
    // The pair in step: as many frames from either receiver, within one.
    EXPECT_LE(std::abs(long(r.sensor[0].size()) - long(r.sensor[1].size())), 1L);
    // One exposure time for the pair at the end.
    EXPECT_NEAR(r.sensor[0].back().exposure.exposure_us, r.sensor[1].back().exposure.exposure_us, 100);
    // Each view a picture of its own: the last buffer's top and bottom
    // halves differ (the second viewpoint), and neither half is the other's
    // chroma or blank (its luma spread over the scene's range).
    const uint8_t* f = r.frames.data() + (r.count() - 1) * kFrameBytes;
    const size_t half = size_t(kW) * kH / 2;
    auto spread = [&](const uint8_t* y) {
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < half; i += 7) lo = std::min(lo, y[i]), hi = std::max(hi, y[i]);
        return int(hi) - int(lo);
    };
    EXPECT_GT(spread(f), 40) << "left view";
    EXPECT_GT(spread(f + half), 40) << "right view";
    size_t differ = 0;
    for (size_t i = 0; i < half; i += 7) differ += std::abs(int(f[i]) - int(f[half + i])) > 20;
    EXPECT_GT(differ, half / 7 / 100) << "the right view shows the scene from the second viewpoint";
    // The chroma plane follows both views' lines and is not blank.
    const uint8_t* uv = f + size_t(kW) * kH;
    size_t neutral = 0;
    for (size_t i = 0; i < size_t(kW) * kH / 2; i += 7) neutral += uv[i] != 0;
    EXPECT_GT(neutral, size_t(kW) * kH / 2 / 7 * 9 / 10) << "chroma written for both views";
}

}  // namespace
