// Lens-distortion correction on the camera preview board: the program sets
// the imaging stages ("prv.stages", the lens correction its fourth number)
// in the still-capture mode, whose preview pipe holds the lens and
// noise-filter preview node ("MSP.NODE.LDCNSF.PRV") after the video node.
// The board is the description's (the product image mediacore with the
// camera firmware in it, the IMX060 module 43 on socket 0); the tuning
// database built into it carries module 43's lens-distortion component (22):
// the default lens table about the preview frame's centre, scale factors
// 210 and shift 5. The scene is rendered through the inverse of that model
// (Scene's radial distortion, set in array pixels from where a run without
// distortion puts the corner squares in the frame), so that the node, given
// the same model by the tuning, puts the squares back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera/scene.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;
using sim::camera::Scene;

constexpr uint32_t kW = 640, kH = 480, kFrameBytes = kW * kH * 3 / 2;
// The lens model of the tuning's component 22 (module 43), in the frame's
// pixels: the centre (as the engine counts pixels: pixel i's centre is at
// i, here i + 0.5), the table and the table step (16 x 2^5 / 210 pixels).
constexpr double kCentreX = 320 + 0.5, kCentreY = 240 + 0.5;
constexpr double kFrameStep = 16.0 * 32.0 / 210.0;
constexpr const char* kLensOn = "0,0,0,1,0,0";
constexpr const char* kAllOff = "0,0,0,0,0,0";

std::vector<uint16_t> default_lut() {
    std::vector<uint16_t> t;
    for (int i = 0; i < 256; ++i) t.push_back(uint16_t((819200 - 2 * i * i + 50) / 100));
    return t;
}

using sim::test::slurp;

struct LensRun {
    std::string mpu, appm3;
    bool ended = false, halted = false;
    size_t frames = 0;
    std::vector<uint8_t> last;  // the last whole frame (NV12)
    sim::camera::SensorGeometry geometry;
    uint32_t sequences = 0;     // coprocessor sequences the run started
    std::string faults;         // what the coprocessor model refused
    camera_board::Leftovers left;  // what the run left once the camera was freed
};

// A preview of 2 s with the imaging stages `stages` (GBCE, GLBCE, noise
// filter, lens, chromatic aberration, video noise filter), the scene
// distorted by `distortion` (null: none), the sensor's read noise
// `readNoise` codes when not 0.
LensRun run_board(const char* stages, const sim::camera::SceneConfig* distortion, double readNoise = 0) {
    LensRun r;
    const std::string dir = fs::temp_directory_path() / ("camera_lens_" + std::to_string(getpid()) + "_" +
                                                         stages + std::to_string(distortion != nullptr));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string frames = dir + "/frames.nv12";
    // No capture in these runs (the program then reports its capture as not
    // taken): the preview alone.
    const sim::BoardSets changes = {{"prv.frames", frames},   {"prv.still", "1"},          {"tiled.page", "112M"},
                                    {"prv.run_ms", "2000"},    {"prv.still_ms", "100000"}, {"prv.focus_ms", "100000"},
                                    {"prv.stages", stages}};
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&](sim::Board& board) {
            if (readNoise > 0) {
                sim::camera::SceneConfig cfg = sim::board_cameras(board).scene().config();
                cfg.read_noise = readNoise;
                sim::board_cameras(board).set_scene(cfg);
            }
            if (distortion) {
                sim::camera::SceneConfig cfg = sim::board_cameras(board).scene().config();
                cfg.distortion_table = distortion->distortion_table;
                cfg.distortion_cx = distortion->distortion_cx, cfg.distortion_cy = distortion->distortion_cy;
                cfg.distortion_step = distortion->distortion_step;
                sim::board_cameras(board).set_scene(cfg);
            }
            sim::board_cameras(board).generator(0).keep(4000);
        },
        [&](sim::Board& board) {
            const auto f = sim::board_cameras(board).generator(0).frames();
            if (!f.empty()) r.geometry = f.back().geometry;
            r.sequences = board.simcop()->sequences();
            r.faults = sim::test::one_a_line(board.simcop()->faults());
            r.left = camera_board::leftovers(CAMERA_PREVIEW_IMAGE, MEDIACORE_IMAGE);
        });
    r.ended = o.ended, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    const std::vector<uint8_t> all = slurp(frames);
    r.frames = all.size() / kFrameBytes;
    if (r.frames) r.last.assign(all.end() - long(kFrameBytes), all.end());
    fs::remove_all(dir);
    return r;
}

std::string why(const LensRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

// With the camera freed the nodes are gone: none counted, the coprocessor
// run-time task ended with the last, and no resource grant left at the host.
void expect_nothing_left(const camera_board::Leftovers& left) {
    EXPECT_EQ(left.nodeCount, 0u) << "lens nodes still counted";
    EXPECT_EQ(left.taskAlive, 0) << "the coprocessor run-time outlived its last node";
    EXPECT_EQ(left.grants, 0u) << "a resource grant left at the host";
}

// The centre of the dark square near (ex, ey): the centroid of the pixels
// darker than halfway between the card around the window and the darkest.
bool dark_centre(const std::vector<uint8_t>& f, uint32_t w, uint32_t h, double ex, double ey, int half, double* cx,
                 double* cy) {
    const int x0 = std::max(0, int(ex) - half), x1 = std::min(int(w) - 1, int(ex) + half);
    const int y0 = std::max(0, int(ey) - half), y1 = std::min(int(h) - 1, int(ey) + half);
    int lo = 255;
    double card = 0;
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            lo = std::min<int>(lo, f[size_t(y) * w + x]);
            if (y == y0 || y == y1 || x == x0 || x == x1) card += f[size_t(y) * w + x], ++n;
        }
    card /= n;
    const double cut = (card + lo) / 2;
    if (card - lo < 20) return false;
    double sx = 0, sy = 0, sw = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double v = f[size_t(y) * w + x];
            if (v >= cut) continue;
            sx += x + 0.5, sy += y + 0.5, sw += 1;
        }
    if (sw < 20) return false;
    *cx = sx / sw, *cy = sy / sw;
    return true;
}

// The four corner squares of a frame without distortion, found about where
// the array scaled onto the frame puts them, and the straight map through
// them (frame = a x array + b in each direction).
struct Squares {
    double x[4] = {}, y[4] = {};
    double ax = 0, bx = 0, ay = 0, by = 0;
    bool ok = false;
};
Squares squares_of(const LensRun& r) {
    Squares s;
    const auto& g = r.geometry;
    if (r.last.size() < kFrameBytes || !g.array_width) return s;
    const std::vector<sim::camera::Rect> fid = Scene::fiducials(g.array_width, g.array_height);
    double gx[4], gy[4];
    for (int k = 0; k < 4; ++k) {
        gx[k] = (fid[k].x0 + fid[k].x1) / 2, gy[k] = (fid[k].y0 + fid[k].y1) / 2;
        if (!dark_centre(r.last, kW, kH, gx[k] * kW / g.array_width, gy[k] * kH / g.array_height, 30, &s.x[k], &s.y[k]))
            return s;
    }
    // Squares 0, 1 on the top row (left, right), 2, 3 on the bottom one.
    s.ax = ((s.x[1] - s.x[0]) + (s.x[3] - s.x[2])) / 2 / (gx[1] - gx[0]);
    s.bx = (s.x[0] + s.x[2]) / 2 - s.ax * gx[0];
    s.ay = ((s.y[2] - s.y[0]) + (s.y[3] - s.y[1])) / 2 / (gy[2] - gy[0]);
    s.by = (s.y[0] + s.y[1]) / 2 - s.ay * gy[0];
    s.ok = true;
    return s;
}

// The lens stage corrects the preview: four runs of the preview, the
// stage on and off, the scene plain and distorted.
// - Stage on, plain scene: the node runs on the coprocessor (sequences
//   started, no model fault) and its frames reach the host: the corner
//   squares are pushed outwards by the correction, each where the tuning's
//   model takes it from the scene's undistorted point of this geometry (the
//   model applied to the square found gives that point; more than 10 pixels
//   away).
// - Stage on, the scene distorted by the inverse of the tuning's model
//   (about 15 pixels at the squares), set through the map those points
//   give: each square within 1 pixel of its undistorted point.
// - Stage off: no coprocessor sequence; on the distorted scene each square
//   is displaced as the distortion says (within 1 pixel of where the model
//   takes the square's centre, mapped by the plain run without the stage),
//   at least 10 pixels from its plain position.
// Every run ends by itself, no processor stops, and the preview keeps its
// frame count with the stage on.
TEST(CameraLensRoad, TheLensStageTakesTheDistortedPreviewBackToTheScene) {
    // The tuning's model in the frame's pixels.
    sim::camera::SceneConfig frameCfg;
    frameCfg.distortion_table = default_lut();
    frameCfg.distortion_cx = kCentreX, frameCfg.distortion_cy = kCentreY, frameCfg.distortion_step = kFrameStep;
    const Scene frameModel(frameCfg);

    const LensRun plainOn = run_board(kLensOn, nullptr);
    ASSERT_TRUE(plainOn.ended) << why(plainOn);
    EXPECT_FALSE(plainOn.halted) << why(plainOn);
    EXPECT_GT(plainOn.sequences, 0u) << "the lens stage ran no coprocessor sequence";
    expect_nothing_left(plainOn.left);
    EXPECT_EQ(plainOn.faults, "");
    const auto& g = plainOn.geometry;
    ASSERT_GT(g.array_width, 0u);
    const std::vector<sim::camera::Rect> fid = Scene::fiducials(g.array_width, g.array_height);
    // The squares of the corrected plain scene, and the undistorted points
    // the model takes them to.
    double und[4][2] = {};
    double qx[4], qy[4];
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double gx = (fid[k].x0 + fid[k].x1) / 2, gy = (fid[k].y0 + fid[k].y1) / 2;
        ASSERT_TRUE(dark_centre(plainOn.last, kW, kH, gx * kW / g.array_width, gy * kH / g.array_height, 40, &qx[k], &qy[k]))
            << "no corner square in the last frame with the stage on";
        std::tie(und[k][0], und[k][1]) = frameModel.distorted(qx[k], qy[k]);
        EXPECT_GT(std::hypot(qx[k] - und[k][0], qy[k] - und[k][1]), 10.0) << "the correction at the square";
    }
    // The map of this geometry through the undistorted points (squares 0,
    // 1 on the top row, 2, 3 on the bottom one).
    const double gx0 = (fid[0].x0 + fid[0].x1) / 2, gx1 = (fid[1].x0 + fid[1].x1) / 2;
    const double gy0 = (fid[0].y0 + fid[0].y1) / 2, gy2 = (fid[2].y0 + fid[2].y1) / 2;
    const double ax = ((und[1][0] - und[0][0]) + (und[3][0] - und[2][0])) / 2 / (gx1 - gx0);
    const double bx = (und[0][0] + und[2][0]) / 2 - ax * gx0;
    const double ay = ((und[2][1] - und[0][1]) + (und[3][1] - und[1][1])) / 2 / (gy2 - gy0);
    const double by = (und[0][1] + und[1][1]) / 2 - ay * gy0;

    const LensRun plainOff = run_board(kAllOff, nullptr);
    ASSERT_TRUE(plainOff.ended) << why(plainOff);
    EXPECT_FALSE(plainOff.halted) << why(plainOff);
    EXPECT_EQ(plainOff.sequences, 0u) << "the coprocessor ran with every stage off";
    const Squares off = squares_of(plainOff);
    ASSERT_TRUE(off.ok);
    EXPECT_NEAR(double(plainOn.frames), double(plainOff.frames), 1.0) << "the preview's frames with the stage on";

    // The tuning's model in array pixels, through that map.
    sim::camera::SceneConfig d;
    d.distortion_table = default_lut();
    d.distortion_cx = (kCentreX - bx) / ax, d.distortion_cy = (kCentreY - by) / ay;
    d.distortion_step = kFrameStep / ((ax + ay) / 2);
    const Scene model(d);

    const LensRun bentOn = run_board(kLensOn, &d);
    ASSERT_TRUE(bentOn.ended) << why(bentOn);
    EXPECT_FALSE(bentOn.halted) << why(bentOn);
    EXPECT_EQ(bentOn.faults, "");
    const LensRun bentOff = run_board(kAllOff, &d);
    ASSERT_TRUE(bentOff.ended) << why(bentOff);
    EXPECT_FALSE(bentOff.halted) << why(bentOff);

    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        double cx = 0, cy = 0;
        ASSERT_TRUE(dark_centre(bentOn.last, kW, kH, und[k][0], und[k][1], 30, &cx, &cy)) << "no square near its point";
        EXPECT_NEAR(cx, und[k][0], 1.0) << "corrected";
        EXPECT_NEAR(cy, und[k][1], 1.0) << "corrected";
        std::printf("square %d: corrected at (%.2f, %.2f), its point (%.2f, %.2f);", k, cx, cy, und[k][0], und[k][1]);
        // Without the stage: where the model puts the square's centre.
        const auto [sx, sy] = model.distorted((fid[k].x0 + fid[k].x1) / 2, (fid[k].y0 + fid[k].y1) / 2);
        const double px = off.ax * sx + off.bx, py = off.ay * sy + off.by;
        ASSERT_TRUE(dark_centre(bentOff.last, kW, kH, px, py, 30, &cx, &cy)) << "no square near " << px << ", " << py;
        EXPECT_NEAR(cx, px, 1.0) << "displaced";
        EXPECT_NEAR(cy, py, 1.0) << "displaced";
        std::printf(" without the stage at (%.2f, %.2f), the model (%.2f, %.2f), plain (%.2f, %.2f)\n", cx, cy, px, py,
                    off.x[k], off.y[k]);
        EXPECT_GT(std::hypot(cx - off.x[k], cy - off.y[k]), 10.0) << "the distortion at the square";
    }
}

// The grey card's noise: the standard deviation of the luma over a patch
// of card left of the middle (no mark of the scene in it).
double card_noise(const std::vector<uint8_t>& f) {
    double s = 0, s2 = 0, n = 0;
    for (uint32_t y = 220; y < 360; ++y)
        for (uint32_t x = 20; x < 100; ++x) {
            const double v = f[size_t(y) * kW + x];
            s += v, s2 += v * v, n += 1;
        }
    const double m = s / n;
    return std::sqrt(std::max(0.0, s2 / n - m * m));
}

// The noise filter in the preview of a noisy sensor (read noise 16 codes):
// the grey card's noise in the frames the host gets is at least 3 dB below
// that of the same preview with the filter off, the card's level within 2 %.
// The node pads the preview frame properties by the filter's margins (32
// pixels, 48 lines) and writes port 2: the video node delivers the picture
// with the margins right of it and below it, the filtered picture lands
// some lines down in the padded port-2 buffers, and the program takes it
// from the buffer's offset. So the picture keeps its place: the four corner
// squares lie within 1 pixel of where the run without the filter shows
// them. The filter runs on the coprocessor (sequences started, no model
// fault).
TEST(CameraLensRoad, TheNoiseFilterLowersTheGreyCardsNoiseInThePreview) {
    const LensRun on = run_board("0,0,1,0,0,0", nullptr, 16);
    ASSERT_TRUE(on.ended) << why(on);
    EXPECT_FALSE(on.halted) << why(on);
    EXPECT_EQ(on.faults, "");
    EXPECT_GT(on.sequences, 0u) << "the noise filter ran no coprocessor sequence";
    expect_nothing_left(on.left);
    const LensRun off = run_board(kAllOff, nullptr, 16);
    ASSERT_TRUE(off.ended) << why(off);
    ASSERT_EQ(on.last.size(), size_t(kFrameBytes));
    ASSERT_EQ(off.last.size(), size_t(kFrameBytes));
    const double nOn = card_noise(on.last), nOff = card_noise(off.last);
    ASSERT_GT(nOff, 0.5) << "the card has noise to filter";
    EXPECT_GE(20 * std::log10(nOff / std::max(nOn, 1e-6)), 3.0) << "card noise " << nOn << " with, " << nOff << " without";
    std::printf("card noise %.3f with the filter, %.3f without\n", nOn, nOff);
    double mOn = 0, mOff = 0;
    for (uint32_t y = 220; y < 360; ++y)
        for (uint32_t x = 20; x < 100; ++x) mOn += on.last[size_t(y) * kW + x], mOff += off.last[size_t(y) * kW + x];
    EXPECT_NEAR(mOn, mOff, 0.02 * mOff);
    // The picture where the unfiltered run has it.
    const Squares sOn = squares_of(on), sOff = squares_of(off);
    ASSERT_TRUE(sOn.ok && sOff.ok) << "the corner squares";
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(sOn.x[k], sOff.x[k], 1.0) << "square " << k;
        EXPECT_NEAR(sOn.y[k], sOff.y[k], 1.0) << "square " << k;
        worst = std::max({worst, std::fabs(sOn.x[k] - sOff.x[k]), std::fabs(sOn.y[k] - sOff.y[k])});
    }
    std::printf("corner squares at most %.3f pixels from the unfiltered run's\n", worst);
}

// A coded still capture on the same board (port 5 EXIF JPEG at quality 95
// and a size bound the noisy picture keeps under, 2592 x 1944, read noise 16
// codes): with the imaging stages' noise filter on, the capture pipe's
// main lens node (the tuning's noise-filter component carries the capture
// use case with its fast-filter byte) runs the fast noise filter on the
// coprocessor. The picture, decoded by djpeg: the grey card's noise at
// least 3 dB below that of the same capture with the filter off, the card's
// level within 2 %, and the four corner squares within 1 pixel of where the
// unfiltered capture has them. The node pads the port-5 image record by the
// filter's margins (32 columns, 48 lines) and the raw-to-YUV pass delivers
// the picture with them right of it and below it: without them the
// provider refused the frame and the capture went on unfiltered.
constexpr uint32_t kStillW = 2592, kStillH = 1944;

struct Still {
    std::string mpu, appm3, djpeg;
    bool ended = false, halted = false;
    uint32_t sequences = 0;
    std::string faults;
    std::vector<uint8_t> luma;  // kStillW x kStillH, empty when not decoded
    sim::camera::SensorGeometry geometry;
    camera_board::Leftovers left;
};

Still run_still(const char* stages) {
    Still r;
    const std::string dir =
        fs::temp_directory_path() / ("camera_lens_still_" + std::to_string(getpid()) + "_" + stages);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string jpg = dir + "/still.jpg", pgm = dir + "/still.pgm";
    const sim::BoardSets changes = {
        {"prv.still_file", jpg},    {"prv.still", "1"},          {"prv.still_jpeg", "1"},
        {"prv.jpeg_q", "95"},       {"prv.jpeg_max", "4194304"}, {"prv.still_w", std::to_string(kStillW)},
        {"prv.still_h", std::to_string(kStillH)}, {"tiled.page", "112M"}, {"prv.run_ms", "5000"},
        {"prv.still_ms", "1500"},   {"prv.focus_ms", "100000"},  {"prv.stages", stages}};
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&](sim::Board& board) {
            sim::camera::SceneConfig cfg = sim::board_cameras(board).scene().config();
            cfg.read_noise = 16;
            sim::board_cameras(board).set_scene(cfg);
            sim::board_cameras(board).generator(0).keep(4000);
        },
        [&](sim::Board& board) {
            const auto f = sim::board_cameras(board).generator(0).frames();
            if (!f.empty()) r.geometry = f.back().geometry;
            r.sequences = board.simcop()->sequences();
            r.faults = sim::test::one_a_line(board.simcop()->faults());
            r.left = camera_board::leftovers(CAMERA_PREVIEW_IMAGE, MEDIACORE_IMAGE);
        });
    r.ended = o.ended, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    if (fs::exists(jpg) && fs::file_size(jpg) > 0) {
        const std::string cmd = "djpeg -grayscale -outfile " + pgm + " " + jpg + " 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) r.djpeg += buf;
            pclose(p);
        }
        const std::vector<uint8_t> y = slurp(pgm);
        const std::string head = "P5\n" + std::to_string(kStillW) + " " + std::to_string(kStillH) + "\n255\n";
        if (y.size() == head.size() + size_t(kStillW) * kStillH && std::equal(head.begin(), head.end(), y.begin()))
            r.luma.assign(y.begin() + long(head.size()), y.end());
    }
    fs::remove_all(dir);
    return r;
}

// The still's card patch: the preview's, scaled to the still.
double still_card_noise(const std::vector<uint8_t>& f, double* mean) {
    double s = 0, s2 = 0, n = 0;
    for (uint32_t y = 220 * kStillH / kH; y < 360 * kStillH / kH; ++y)
        for (uint32_t x = 20 * kStillW / kW; x < 100 * kStillW / kW; ++x) {
            const double v = f[size_t(y) * kStillW + x];
            s += v, s2 += v * v, n += 1;
        }
    *mean = s / n;
    return std::sqrt(std::max(0.0, s2 / n - *mean * *mean));
}

std::string why(const Still& r) {
    return "djpeg: " + r.djpeg + "\nMPU:\n" + r.mpu + "\nAppM3 (last 6000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 6000 ? r.appm3.size() - 6000 : 0);
}

TEST(CameraLensRoad, TheFastNoiseFilterLowersTheGreyCardsNoiseInTheStill) {
    const Still on = run_still("0,0,1,0,0,0");
    ASSERT_TRUE(on.ended) << why(on);
    EXPECT_FALSE(on.halted) << why(on);
    EXPECT_EQ(on.faults, "");
    expect_nothing_left(on.left);
    const Still off = run_still(kAllOff);
    ASSERT_TRUE(off.ended) << why(off);
    // The coder uses the coprocessor too: the filter's sequences come on top.
    EXPECT_GT(on.sequences, off.sequences) << "the capture's noise filter ran no coprocessor sequence";
    ASSERT_EQ(on.luma.size(), size_t(kStillW) * kStillH) << why(on);
    ASSERT_EQ(off.luma.size(), size_t(kStillW) * kStillH) << why(off);
    EXPECT_EQ(on.djpeg, "");
    double mOn = 0, mOff = 0;
    const double nOn = still_card_noise(on.luma, &mOn), nOff = still_card_noise(off.luma, &mOff);
    std::printf("still card noise %.3f with the filter, %.3f without; level %.2f and %.2f\n", nOn, nOff, mOn, mOff);
    ASSERT_GT(nOff, 0.5) << "the card has noise to filter";
    EXPECT_GE(20 * std::log10(nOff / std::max(nOn, 1e-6)), 3.0) << "card noise " << nOn << " with, " << nOff << " without";
    EXPECT_NEAR(mOn, mOff, 0.02 * mOff);
    // The corner squares where the unfiltered capture has them.
    const auto& g = off.geometry;
    ASSERT_GT(g.array_width, 0u);
    const std::vector<sim::camera::Rect> fid = Scene::fiducials(g.array_width, g.array_height);
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double ex = (fid[k].x0 + fid[k].x1) / 2 * kStillW / g.array_width;
        const double ey = (fid[k].y0 + fid[k].y1) / 2 * kStillH / g.array_height;
        double ax = 0, ay = 0, bx = 0, by = 0;
        ASSERT_TRUE(dark_centre(off.luma, kStillW, kStillH, ex, ey, 120, &ax, &ay)) << "no square in the unfiltered still";
        ASSERT_TRUE(dark_centre(on.luma, kStillW, kStillH, ax, ay, 120, &bx, &by)) << "no square in the filtered still";
        EXPECT_NEAR(bx, ax, 1.0);
        EXPECT_NEAR(by, ay, 1.0);
        worst = std::max({worst, std::fabs(bx - ax), std::fabs(by - ay)});
    }
    std::printf("still corner squares at most %.3f pixels from the unfiltered capture's\n", worst);
}

}  // namespace
