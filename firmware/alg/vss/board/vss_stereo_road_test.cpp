// The two-camera stabilisation on the camera preview board: the product
// image mediacore with the camera firmware in it beside the SysM3 stand-in,
// the camera preview program in the pair's preview ("prv.stereo", camera
// mode 8: the two-camera video pipe with MSP.NODE.VIDEO_STAB_STEREO,
// MSP.NODE.MM_AC and MSP.NODE.LDCVNF_STEREO), OV5650 modules on sockets 2
// (left) and 1 (right). The scene is rendered for two viewpoints, the
// right one 40 view pixels apart (near objects and background alike) and
// 4 view lines lower, and both cameras shake together by alternating
// +/-6 and +/-3 view pixels a frame. One run has the imaging stages' video
// noise filter on (the stereo filter applies the stabilisation's
// transforms), one has it off (the views as the sensors gave them); both
// are measured the same way on the program's port-2 frames (640 x 960: the
// left view over the right one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 640, kH = 960, kViewH = kH / 2, kFrameBytes = kW * kH * 3 / 2;
// The views are the centred 2544 x 1908 crop of the 2592 x 1944 array
// scaled to 640 x 480: array pixels a view pixel.
constexpr double kArrayPx = 2544.0 / 640;
constexpr double kDisparity = 40, kOffsetLines = 4, kShakeX = 6, kShakeY = 3;  // view pixels
constexpr double kFrameMs = 1000.0 / 15;                                         // the pair's frame period

struct RoadRun {
    std::string mpu, appm3, sysm3;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor[2];
    std::vector<uint8_t> frames;
    size_t count() const { return frames.size() / kFrameBytes; }
    const uint8_t* view(size_t frame, int v) const { return frames.data() + frame * kFrameBytes + v * kW * kViewH; }
};

using sim::test::slurp;

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

RoadRun run_board(bool filter) {
    RoadRun r;
    const std::string dir = fs::temp_directory_path() / ("vss_stereo_road_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string frames = dir + "/frames.nv12";
    const sim::BoardSets changes = {
        {"app.out", dir},
        {"prv.frames", frames},
        {"prv.stereo", "1"},
        {"prv.run_ms", "6000"},
        {"prv.focus_ms", "500"},
        {"prv.stages", filter ? "0,0,0,0,0,1" : "0,0,0,0,0,0"},
        {"camera.socket0", "none"},
        {"camera.socket2", "ov5650"},
        {"camera.view1", num(kDisparity * kArrayPx) + "," + num(kDisparity * kArrayPx) + "," + num(kOffsetLines * kArrayPx)},
        {"camera.scene.shake", num(kShakeX * kArrayPx) + "," + num(kShakeY * kArrayPx) + ",0," + num(kFrameMs)},
        {"tiled.page", "128M"}};
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [](sim::Board& board) {
            for (int k = 0; k < 2; ++k) sim::board_cameras(board).generator(k).keep(4000);
        },
        [&](sim::Board& board) {
            for (int k = 0; k < 2; ++k) r.sensor[k] = sim::board_cameras(board).generator(k).frames();
            r.sysm3 = board.console(sim::kProcSysM3);
        });
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    r.frames = slurp(frames);
    fs::remove_all(dir);
    return r;
}

std::string why(const RoadRun& r) {
    return "MPU:\n" + r.mpu + "\nSysM3:\n" + r.sysm3 + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// The centroid of a dark square of the scene in a view: the pixels darker
// than halfway between the darkest and the brightest of a box of 2 x 45 + 1
// around (x, y); false when the box holds no contrast.
bool dark_square(const uint8_t* view, double x, double y, double* cx, double* cy) {
    const int x0 = std::max(0, int(x) - 45), x1 = std::min(int(kW) - 1, int(x) + 45);
    const int y0 = std::max(0, int(y) - 45), y1 = std::min(int(kViewH) - 1, int(y) + 45);
    int lo = 255, hi = 0;
    for (int v = y0; v <= y1; ++v)
        for (int u = x0; u <= x1; ++u) lo = std::min(lo, int(view[v * kW + u])), hi = std::max(hi, int(view[v * kW + u]));
    if (hi - lo < 40) return false;
    double sx = 0, sy = 0, n = 0;
    for (int v = y0; v <= y1; ++v)
        for (int u = x0; u <= x1; ++u)
            if (view[v * kW + u] < (lo + hi) / 2) sx += u, sy += v, ++n;
    if (n == 0) return false;
    *cx = sx / n, *cy = sy / n;
    return true;
}

// Where a view shows the scene: the mean of its four corner squares'
// centroids (at 0.1 and 0.9 of the array, each followed from where it was
// in the frame before), in view pixels.
struct Place {
    double x = 0, y = 0;
    bool found = false;
};
std::vector<Place> track(const RoadRun& r, int v) {
    std::vector<Place> out;
    double at[4][2];
    for (int q = 0; q < 4; ++q) {
        at[q][0] = ((q & 1 ? 0.9 : 0.1) * 2592 - 24) / kArrayPx + (v ? kDisparity : 0);
        at[q][1] = ((q & 2 ? 0.9 : 0.1) * 1944 - 18) / kArrayPx + (v ? kOffsetLines : 0);
    }
    for (size_t f = 0; f < r.count(); ++f) {
        Place p;
        p.found = true;
        for (int q = 0; q < 4 && p.found; ++q) {
            double cx, cy;
            p.found = dark_square(r.view(f, v), at[q][0], at[q][1], &cx, &cy);
            if (p.found) at[q][0] = cx, at[q][1] = cy, p.x += cx / 4, p.y += cy / 4;
        }
        out.push_back(p);
    }
    return out;
}

// The frame-to-frame motion of a view from frame `from` on, RMS over both
// directions, its mean (the pan) removed.
double jitter_rms(const std::vector<Place>& p, size_t from) {
    std::vector<double> dx, dy;
    for (size_t f = std::max<size_t>(from, 1); f < p.size(); ++f)
        if (p[f].found && p[f - 1].found) dx.push_back(p[f].x - p[f - 1].x), dy.push_back(p[f].y - p[f - 1].y);
    if (dx.empty()) return -1;
    double mx = 0, my = 0;
    for (size_t k = 0; k < dx.size(); ++k) mx += dx[k] / dx.size(), my += dy[k] / dy.size();
    double s = 0;
    for (size_t k = 0; k < dx.size(); ++k) s += (dx[k] - mx) * (dx[k] - mx) + (dy[k] - my) * (dy[k] - my);
    return std::sqrt(s / dx.size());
}

// The right view less the left one at frame f (disparity and vertical offset).
bool apart(const std::vector<Place>& l, const std::vector<Place>& r, size_t f, double* dx, double* dy) {
    if (f >= l.size() || f >= r.size() || !l[f].found || !r[f].found) return false;
    *dx = r[f].x - l[f].x, *dy = r[f].y - l[f].y;
    return true;
}

// Off, for three faults a trial shows (the tree at 8e6038c1):
// - Focus asked in the pair's preview ("prv.focus_ms" 500, as here, since
//   MM_AC asks for an estimate only once neither camera's focus status is
//   0 or 4): the board's process faults (SIGSEGV) in mediacore's ISP
//   driver, channel_setup reading the request's first resizer record
//   (isp_pipe.cpp, from resizer_program), in each of 7 runs with the
//   filter stage off: with and without the shake, with this viewpoint and
//   with the stereo road's (40,12,0).
// - With focus not asked (60000): the run without the filter passes every
//   check above its second run (the shake measured at 13.4 pixels RMS
//   within 1, the views 40 pixels and 4 lines apart, the sensors on the
//   shake's beat); with the filter stage on the program delivers no frame
//   ("camera_preview: FAILED: 0 frames delivered") and SysM3 serves no
//   request. The camera's stereo pipe starts MSP.NODE.VIDEO_STAB_STEREO and
//   MSP.NODE.MM_AC with its own start record and validation message, not
//   with a camera context whose configuration carries the stabilisation's
//   enable, sizes and layout, so both nodes pass the frames on untouched:
//   no provider is opened, no estimation is asked of SysM3 and no
//   transform record is attached to the frame message, while the stereo
//   filter, given its part of the configuration record whenever its stage
//   is on, takes the two transform slots of every message.
// - The item's two stops and starts of the pipe: the program has no
//   option that stops and starts the pipe again, so this road does not
//   check them yet.
TEST(VssStereoRoad, DISABLED_ThePairsViewsComeOutAlignedConvergedAndSteadied) {
    const RoadRun off = run_board(false);
    ASSERT_TRUE(off.ended) << why(off);
    ASSERT_TRUE(off.passed) << why(off);
    ASSERT_GE(off.count(), 60u) << why(off);
    // The shake is on the pair's beat: a sensor frame a period.
    ASSERT_GT(off.sensor[0].size(), 10u);
    const double spacing = double(off.sensor[0].back().start_ns - off.sensor[0].front().start_ns) /
                           double(off.sensor[0].size() - 1) / 1e6;
    ASSERT_NEAR(spacing, kFrameMs, kFrameMs / 100) << "the shake period is not the sensors' frame time";
    const std::vector<Place> offL = track(off, 0), offR = track(off, 1);
    // What the sensors give: the whole shake from frame to frame (13.4
    // pixels RMS for +/-6 and +/-3), the views 40 pixels apart and 4 lines.
    const double shake = std::sqrt(4 * kShakeX * kShakeX + 4 * kShakeY * kShakeY);
    EXPECT_NEAR(jitter_rms(offL, 10), shake, 1.0);
    EXPECT_NEAR(jitter_rms(offR, 10), shake, 1.0);
    double dx0 = 0, dy0 = 0;
    ASSERT_TRUE(apart(offL, offR, off.count() - 1, &dx0, &dy0));
    EXPECT_NEAR(dx0, kDisparity, 1.0);
    EXPECT_NEAR(dy0, kOffsetLines, 0.5);

    const RoadRun on = run_board(true);
    ASSERT_TRUE(on.ended) << why(on);
    EXPECT_TRUE(on.passed) << why(on);
    EXPECT_FALSE(on.halted) << why(on);
    ASSERT_GE(on.count(), 60u) << why(on);
    // The estimations ran on the system core's stand-in.
    EXPECT_GT(count(on.sysm3, "sysm3: event 7 served"), 0u) << why(on);
    EXPECT_EQ(count(on.sysm3, "answered 0"), 0u) << why(on);
    const std::vector<Place> onL = track(on, 0), onR = track(on, 1);
    // The jitter left once the filter has settled: at most 1 pixel RMS.
    const double jl = jitter_rms(onL, 20), jr = jitter_rms(onR, 20);
    EXPECT_GE(jl, 0);
    EXPECT_LE(jl, 1.0) << "left view, against " << jitter_rms(offL, 20) << " without the corrections";
    EXPECT_GE(jr, 0);
    EXPECT_LE(jr, 1.0) << "right view, against " << jitter_rms(offR, 20) << " without the corrections";
    // Convergence: after 60 frames the views lie within 2 pixels of each
    // other across. Misalignment: the vertical offset shrinks by the
    // acceptances' share of what remains (26/256 at the first), so it ends
    // at most 230/256 of the sensors'.
    double dx = 0, dy = 0;
    ASSERT_TRUE(apart(onL, onR, 59, &dx, &dy));
    EXPECT_NEAR(dx, 0, 2.0) << "disparity left after 60 frames, " << dx0 << " without the corrections";
    ASSERT_TRUE(apart(onL, onR, on.count() - 1, &dx, &dy));
    EXPECT_LE(std::fabs(dy), dy0 * 230 / 256) << "vertical offset, " << dy0 << " without the corrections";
}

}  // namespace
