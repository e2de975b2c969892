// Focus on the stereo pair on the camera preview board: the program's
// stereo preview ("prv.stereo": camera mode 8, the two-camera video pipe
// with MSP.NODE.3A_stereo) with a focus request, the OV5650 modules on
// sockets 2 (left, receiver A) and 1 (right, receiver B), each with its own
// AD5820 lens. The right camera's lens focuses sharpest at another position
// than the left one's ("camera.view1.focus"), so each lens has to find its
// own camera's peak. The board is the description's: the product image
// mediacore with the camera firmware in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;

// The search's fine step on the pair's lens tuning (the voice-coil
// module's), in lens units: within it of the peak is in focus.
constexpr double kFineStep = 4;

struct Lens {
    double position = -1;   // where the actuator came to rest
    double sharpest = -1;   // where its camera's focus model is sharpest
    size_t moves = 0;       // travels the actuator made
};

struct FocusRun {
    camera_board::Outcome o;
    Lens lens[2];            // left (socket 2), right (socket 1)
    uint64_t requestUs = 0;
    std::vector<uint64_t> eventUs;
    int status = -1;         // OMX focus status the program read at the end
    std::vector<sim::Csi2FrameGenerator::Frame> sensor[2];
};

FocusRun run_board(const sim::BoardSets& extra) {
    FocusRun r;
    const std::string dir = fs::temp_directory_path() / ("camera_stereo_focus_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string log = dir + "/log.txt";
    sim::BoardSets changes = {{"app.out", dir},
                              {"prv.log", log},
                              {"prv.stereo", "1"},
                              {"camera.socket0", "none"},
                              {"camera.socket2", "ov5650"},
                              {"camera.view1", "40,12,0"},
                              {"tiled.page", "128M"}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    r.o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [](sim::Board& board) {
            for (int k = 0; k < 2; ++k) sim::board_cameras(board).generator(k).keep(4000);
        },
        [&](sim::Board& board) {
            sim::CameraModules& cams = sim::board_cameras(board);
            const int socket[2] = {2, 1};
            for (int k = 0; k < 2; ++k) {
                r.sensor[k] = cams.generator(k).frames();
                if (sim::Ad5820Model* ad = cams.ad5820(socket[k])) {
                    r.lens[k].position = ad->position();
                    r.lens[k].moves = ad->travels().size();
                }
                r.lens[k].sharpest = cams.scene().sharpest_lens(cams.generator(k).viewpoint());
            }
        });
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint64_t us = 0;
        std::string kind, what;
        if (!(ls >> us >> kind >> what) || kind != "focus") continue;
        if (what == "requested") r.requestUs = us;
        if (what == "event") r.eventUs.push_back(us);
        if (what == "status") ls >> r.status;
    }
    fs::remove_all(dir);
    return r;
}

std::string why(const FocusRun& r) {
    return "MPU:\n" + r.o.mpu + "\nAppM3 (last 6000 bytes):\n" +
           r.o.appm3.substr(r.o.appm3.size() > 6000 ? r.o.appm3.size() - 6000 : 0);
}

// Ten seconds of the pair's preview with focus control auto lock asked
// after 2 s (one search that ends and reports), the right camera's lens
// sharpest 90 units below the left one's (422 against 512): each lens ends
// within the fine step of its own camera's sharpest position, the search
// reports the focus reached once, and the pair keeps one exposure time.
//
// The focus values the search is given are those of the frames their time
// stamps name: the pair's frame wait, woken by the line event a few lines
// into frame N + 1, hands out the slot the receiver is not writing (frame
// N, complete) with the stamp of frame N's own line event. Were it to hand
// out the buffer being written for N + 1 (which still holds N - 1, stamped
// at N + 1's line event), the frame the plug-in takes as taken after a
// move would be the one read out while the lens moved, and each lens would
// come to rest one search step past its camera's peak (566 against 512 on
// the left, 452 against 422 on the right).
TEST(CameraStereoFocusRoad, EachLensOfThePairEndsAtItsOwnCamerasSharpestPosition) {
    const FocusRun r = run_board({{"prv.run_ms", "10000"},
                                  {"prv.focus_ms", "2000"},
                                  {"prv.focus_control", "autolock"},
                                  {"camera.view1.focus", "-90"}});
    ASSERT_TRUE(r.o.ended) << why(r);
    EXPECT_TRUE(r.o.passed) << why(r);
    EXPECT_FALSE(r.o.halted) << why(r);
    ASSERT_GT(r.requestUs, 0u) << why(r);
    for (int k = 0; k < 2; ++k) ASSERT_GT(r.sensor[k].size(), 60u) << why(r);
    std::printf("left lens at %.0f (sharpest %.0f, %zu travels), right lens at %.0f (sharpest %.0f, %zu travels); "
                "focus status %d, %zu focus events, the first %.0f ms after the request\n",
                r.lens[0].position, r.lens[0].sharpest, r.lens[0].moves, r.lens[1].position, r.lens[1].sharpest,
                r.lens[1].moves, r.status, r.eventUs.size(),
                r.eventUs.empty() ? -1.0 : double(r.eventUs[0] - r.requestUs) / 1000);
    // The two focus models peak apart, farther than a search's fine step.
    ASSERT_GT(std::fabs(r.lens[0].sharpest - r.lens[1].sharpest), 20 * kFineStep);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "right lens" : "left lens");
        EXPECT_GT(r.lens[k].moves, 2u) << "the lens searched";
        EXPECT_NEAR(r.lens[k].position, r.lens[k].sharpest, kFineStep);
    }
    // The search ended with success: focus reached (OMX_FocusStatusReached),
    // reported by one focus event.
    EXPECT_EQ(r.status, 2) << why(r);
    EXPECT_EQ(r.eventUs.size(), 1u) << why(r);
    // The pair keeps one exposure time while the lenses search.
    EXPECT_NEAR(r.sensor[0].back().exposure.exposure_us, r.sensor[1].back().exposure.exposure_us, 100);
}

}  // namespace
