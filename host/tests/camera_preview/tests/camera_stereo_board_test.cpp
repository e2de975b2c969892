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
#include "camera_board_run.h"
#include "stereo_views.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 640, kH = 960, kFrameBytes = kW * kH * 3 / 2;
constexpr uint32_t kStillW = 2592, kStillH = 1944;  // the pair's capture size

struct StereoRun {
    std::string mpu, appm3, dir;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor[2];  // left (receiver A), right (receiver B)
    std::vector<uint8_t> frames;
    size_t count() const { return frames.size() / kFrameBytes; }
};

using sim::test::slurp;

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
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [](sim::Board& board) {
            for (int k = 0; k < 2; ++k) sim::board_cameras(board).generator(k).keep(4000);
        },
        [&](sim::Board& board) {
            for (int k = 0; k < 2; ++k) r.sensor[k] = sim::board_cameras(board).generator(k).frames();
        });
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    r.frames = slurp(frames);
    fs::remove_all(r.dir);
    return r;
}

// Where a dark square of the scene lies in a view: the centroid of the
// pixels darker than halfway between the darkest and the brightest of a
// 61 x 61 box around (x, y), in view pixels; {-1, -1} when the box holds no
// contrast (no square there).
struct Spot {
    double x = -1, y = -1;
};
Spot dark_square_near(const uint8_t* view, int x, int y) {
    int lo = 255, hi = 0;
    for (int v = std::max(0, y - 30); v <= std::min(int(kH / 2) - 1, y + 30); ++v)
        for (int u = std::max(0, x - 30); u <= std::min(int(kW) - 1, x + 30); ++u)
            lo = std::min(lo, int(view[v * kW + u])), hi = std::max(hi, int(view[v * kW + u]));
    Spot s;
    if (hi - lo < 40) return s;
    double sx = 0, sy = 0, n = 0;
    for (int v = std::max(0, y - 30); v <= std::min(int(kH / 2) - 1, y + 30); ++v)
        for (int u = std::max(0, x - 30); u <= std::min(int(kW) - 1, x + 30); ++u)
            if (view[v * kW + u] < (lo + hi) / 2) sx += u, sy += v, ++n;
    if (n > 0) s.x = sx / n, s.y = sy / n;
    return s;
}

std::string why(const StereoRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

// Three seconds of the pair's preview: every port-2 buffer holds both
// views whole, both cameras stream on the pair's beat, the right view is
// the scene from the second viewpoint (its near objects shifted against
// the left view's), both cameras run one exposure time, and the program
// ends cleanly.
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
    // The right view is the scene from the second viewpoint: along the row
    // through the colour patches (near objects, 40 array pixels further
    // right) the views lie 10 view pixels apart, along the ramp (the
    // background, 12 array pixels) 3.
    const double px = double(kW) / 2544;
    EXPECT_NEAR(camera_board::parallax(f, f + half, kW, int((0.315 * 1944 - 18) * 480 / 1908), 100, 560), 40 * px, 1.0)
        << "the patches seen from the second viewpoint";
    EXPECT_NEAR(camera_board::parallax(f, f + half, kW, int((0.83 * 1944 - 18) * 480 / 1908), 100, 540), 12 * px, 1.0)
        << "the ramp seen from the second viewpoint";
    // The chroma plane follows both views' lines and is not blank.
    const uint8_t* uv = f + size_t(kW) * kH;
    size_t neutral = 0;
    for (size_t i = 0; i < size_t(kW) * kH / 2; i += 7) neutral += uv[i] != 0;
    EXPECT_GT(neutral, size_t(kW) * kH / 2 / 7 * 9 / 10) << "chroma written for both views";
    // Each view's colours: the scene's first patch (reflectances 0.60, 0.15,
    // 0.10) comes out red, its third (0.10, 0.15, 0.55) blue: the mean
    // chroma of a 16 x 16 box at the patch's middle (near objects, 40 array
    // pixels further right in the right view) leans to V for red and to U
    // for blue. With the sensors' cells taken a cell off, the red cells
    // were read as green and the patches lost their colours.
    for (int k = 0; k < 2; ++k) {
        const double ax = double(kW) / 2544, ay = double(kH / 2) / 1908;
        double mean[2][2] = {};
        for (int i = 0; i < 2; ++i) {
            const double fx = i ? 0.44 : 0.24, fy = 0.315;
            const int cx = int(std::lround((fx * 2592 + 40 * k - 24) * ax)) & ~1,
                      cy = int(std::lround((fy * 1944 - 18) * ay)) & ~1;
            for (int v = cy - 8; v < cy + 8; v += 2)
                for (int u = cx - 8; u < cx + 8; u += 2) {
                    const uint8_t* c = uv + size_t(k * kH / 4 + v / 2) * kW + u;
                    mean[i][0] += c[0] / 64.0, mean[i][1] += c[1] / 64.0;
                }
        }
        std::printf("%s view: red patch U %.1f V %.1f, blue patch U %.1f V %.1f\n", k ? "right" : "left", mean[0][0],
                    mean[0][1], mean[1][0], mean[1][1]);
        SCOPED_TRACE(k ? "right view" : "left view");
        EXPECT_GT(mean[0][1] - mean[0][0], 20.0) << "the red patch: V above U";
        EXPECT_GT(mean[1][0] - mean[1][1], 20.0) << "the blue patch: U above V";
    }
    // The views' geometry: the scene's four dark squares (at 0.1 and 0.9 of
    // the 2592 x 1944 array, the right camera's 12 array pixels further
    // right) where the centred crop of 2544 x 1908 scaled to 640 x 480 puts
    // them: 521.7 view pixels apart across and 391.3 down within 2, each
    // within 2 lines and 5 columns of its place (the ISP's read-out sits
    // about 4 view pixels left of the centred crop's).
    const double sx = double(kW) / 2544, sy = double(kH / 2) / 1908;
    for (int k = 0; k < 2; ++k) {
        Spot at[2][2];
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double fx = i ? 0.9 : 0.1, fy = j ? 0.9 : 0.1;
                const double ex = (fx * 2592 + 12 * k - 24) * sx, ey = (fy * 1944 - 18) * sy;
                at[j][i] = dark_square_near(f + k * half, int(std::lround(ex)), int(std::lround(ey)));
                SCOPED_TRACE(std::string(k ? "right" : "left") + " view, square at " + std::to_string(fx) + ", " +
                             std::to_string(fy));
                EXPECT_NEAR(at[j][i].x, ex, 5.0);
                EXPECT_NEAR(at[j][i].y, ey, 2.0);
            }
        SCOPED_TRACE(k ? "right view" : "left view");
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(at[j][1].x - at[j][0].x, 0.8 * 2592 * sx, 2.0);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(at[1][i].y - at[0][i].y, 0.8 * 1944 * sy, 2.0);
    }
}

// The banding of a view: the spread of its rows' mean luma over the grey
// card at the view's left edge (columns 0 to 31, left of every shape: the
// left corner squares begin near column 43 of either view), smoothed over
// 8 rows, against its mean.
constexpr uint32_t kCardColumns = 32;
double banding(const uint8_t* y) {
    std::vector<double> rows;
    for (uint32_t r0 = 0; r0 + 8 <= kH / 2; r0 += 8) {
        double sum = 0;
        for (uint32_t r = r0; r < r0 + 8; ++r)
            for (uint32_t x = 0; x < kCardColumns; ++x) sum += y[size_t(r) * kW + x];
        rows.push_back(sum / (8 * kCardColumns));
    }
    double mean = 0;
    for (double v : rows) mean += v / rows.size();
    const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
    return mean > 0 ? (*hi - *lo) / mean : 0;
}

// How far an exposure time is from a whole number of periods, in us.
double off_period(double us, double period) {
    const double n = std::round(us / period);
    return std::fabs(us - n * period);
}

// Under a 120 Hz lamp with the flicker cancel automatic: the pair's one
// detection forces its four steps (a whole number of 100 Hz periods, the
// same plus half a period, a whole number of 120 Hz periods, the same plus
// half) on the sensors in one run, decides 60 Hz, and from then on both
// sensors integrate whole 8333 us periods; the banding the lamp put into
// the views is gone. With a still: a stereo still taken 4.5 s in, after the
// decision, comes back, and the capture's frames and the preview after it
// keep the 60 Hz period.
//
// The lamp at a quarter of full light: the detection starts only once the
// pair needs at least 12.5 ms at unity gain, and at the board's half light
// the pair settles at 5.7 ms and gain code 8.
//
// The preview is stopped for the still and started again after it, its
// 3A context stored and restored around the capture: the restored pair
// keeps the 60 Hz decision (16664 us before and after the still, banding
// at most 0.005 at the end). The scene renders the lamp's bands as each
// line's window integrates them (Scene.A120HzLamp...).
void lamp_road(bool still) {
    sim::BoardSets set{{"prv.run_ms", "8000"},
                       {"prv.focus_ms", "60000"},
                       {"camera.scene.flicker", "120"},
                       {"camera.scene.light", "0.25"},
                       {"prv.flicker", "1"}};
    if (still)
        set.insert(set.end(), {{"prv.still", "1"},
                               {"prv.still_ms", "4500"},
                               {"prv.still_settle", "0"},
                               {"prv.still_w", std::to_string(kStillW)},
                               {"prv.still_h", std::to_string(kStillH)}});
    const StereoRun r = run_board(set);
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    ASSERT_GE(r.count(), 30u) << why(r);
    for (int k = 0; k < 2; ++k) ASSERT_GT(r.sensor[k].size(), 40u) << why(r);
    std::string seq[2];
    for (int k = 0; k < 2; ++k)
        for (const auto& f : r.sensor[k])
            seq[k] += std::to_string(int(f.exposure.exposure_us)) + "/" + std::to_string(f.gain_code) + " ";
    const std::string both = "left: " + seq[0] + "\nright: " + seq[1];
    // The forced steps, within one line of their periods.
    const auto& left = r.sensor[0];
    const double line = left.back().exposure.line_time_us;
    ASSERT_GT(line, 0) << both;
    std::vector<size_t> runs;
    for (size_t i = 0; i + 3 < left.size(); ++i) {
        const double e[4] = {left[i].exposure.exposure_us, left[i + 1].exposure.exposure_us,
                             left[i + 2].exposure.exposure_us, left[i + 3].exposure.exposure_us};
        if (e[0] >= 10000 - line && off_period(e[0], 10000) <= line && off_period(e[1] + 5000, 10000) <= line &&
            e[2] >= 8333.33 - line && off_period(e[2], 8333.33) <= line && off_period(e[3] + 4166.67, 8333.33) <= line)
            runs.push_back(i);
    }
    ASSERT_FALSE(runs.empty()) << "no forced steps reached the sensors\n" << both;
    EXPECT_LE(runs.back() - runs.front(), 4u) << "one detection run: the four steps, at most twice in a row\n" << both;
    // From a few frames after the run (the decision and the exposure's
    // latency) every frame of both sensors integrates whole 120 Hz periods.
    // The first frame of the preview started again after a still (more
    // than two frame periods after the frame before it) integrates the
    // sensor's exposure register as the stream's start left it, 0, before
    // the first exposure reaches the sensor: no exposure the 3A chose, so
    // it is counted apart, one per camera and only after a still.
    const size_t from = runs.back() + 4 + 6;
    ASSERT_LT(from + 10, left.size()) << both;
    size_t whole = 0, counted = 0, restarts = 0;
    for (int k = 0; k < 2; ++k)
        for (size_t i = from; i < r.sensor[k].size(); ++i) {
            const auto& f = r.sensor[k][i];
            const double e = f.exposure.exposure_us;
            if (e == 0 && i + 1 < r.sensor[k].size()) {
                const uint64_t before = f.start_ns - r.sensor[k][i - 1].start_ns,
                               after = r.sensor[k][i + 1].start_ns - f.start_ns;
                const auto &g0 = r.sensor[k][i - 1].geometry, &g = f.geometry;
                std::printf("camera %d frame %zu: 0 us, %.1f ms after the one before (%u x %u, bin %u), %.1f ms "
                            "before the next (%u x %u, bin %u)\n",
                            k, i, before / 1e6, g0.width, g0.height, g0.binning, after / 1e6, g.width, g.height,
                            g.binning);
                if (before > 2 * after) {
                    ++restarts;
                    continue;
                }
            }
            ++counted;
            whole += e >= 8333.33 - line && off_period(e, 8333.33) <= line;
        }
    EXPECT_EQ(whole, counted) << "camera exposures after the decision\n" << both;
    EXPECT_LE(restarts, still ? 2u : 0u) << "frames of a stream start\n" << both;
    // The still requested after the decision came back, and the frames
    // counted above run to the end: the capture's frames are among them.
    if (still) {
        EXPECT_NE(r.mpu.find("capturing false again"), std::string::npos) << "the still after the decision\n" << r.mpu;
        const size_t at = r.mpu.find("still capture: ");
        std::printf("%s\n", at == std::string::npos ? "no still" : r.mpu.substr(at, r.mpu.find('\n', at) - at).c_str());
    }
    // One exposure time for the pair at the end.
    EXPECT_NEAR(r.sensor[0].back().exposure.exposure_us, r.sensor[1].back().exposure.exposure_us, line) << both;
    // The pixels: views of the first second band (exposures of parts of a
    // period), the last ones do not.
    const size_t half = size_t(kW) * kH / 2;
    double before[2] = {0, 0}, after[2] = {0, 0};
    std::string profile;
    for (size_t i = 0; i < r.count(); ++i)
        for (int k = 0; k < 2; ++k) {
            const double b = banding(r.frames.data() + i * kFrameBytes + k * half);
            if (k == 0) profile += std::to_string(int(b * 1000)) + " ";
            if (i < r.count() / 3) before[k] = std::max(before[k], b);
            if (i + 8 >= r.count()) after[k] = std::max(after[k], b);
        }
    std::printf("banding left %.4f -> %.4f, right %.4f -> %.4f; left views (per mille): %s\n%s\n", before[0],
                after[0], before[1], after[1], profile.c_str(), both.c_str());
    for (int k = 0; k < 2; ++k) {
        EXPECT_GT(before[k], 0.03) << (k ? "right" : "left") << ": the lamp bands the first views";
        EXPECT_LT(after[k], 0.01) << (k ? "right" : "left") << ": no banding at whole periods";
    }
}

TEST(CameraStereoRoad, UnderA120HzLampThePairDetects60HzOnceAndKeepsWholePeriods) { lamp_road(false); }

TEST(CameraStereoRoad, AStereoStillAfterThe60HzDecisionKeepsWholePeriods) { lamp_road(true); }

}  // namespace

