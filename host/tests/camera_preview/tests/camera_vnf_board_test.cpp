// The video noise filter on the camera preview board: the program runs the
// video use case ("prv.video" 1, camera mode 10: the preview pipe with the
// stabilisation node and MSP.NODE.LDCVNF before the extra data) with the
// imaging stages' video noise filter on ("prv.stages" 0,0,0,0,0,1), and once
// more with it off, on the same scene. The board is the description's: the
// product image mediacore with the camera firmware in it, the filter's
// tuning from the generated database; the filter runs on the coprocessor
// model (its lens, noise-filter and iMX engines).
//
// The sensor is made noisier than the scene's default (read noise of 24
// codes in both runs) so that the card's noise stands well above the
// output's 8-bit rounding.
//
// What is judged, on the last 30 port-2 frames of each run (the exposure has
// settled well before them):
// - the grey card's noise: the spread of its luma about a plane fitted over
//   the card's interior (the card is flat; the plane takes out the lamp's
//   fall-off), averaged over the frames; the filtered run's is at least
//   4 dB below the unfiltered run's;
// - the fiducials (the scene's four dark corner squares): their centroids in
//   every filtered frame within 1 pixel of where the unfiltered run shows
//   them;
// - the reference advances every frame: no filtered frame repeats the one
//   before it, and the card's frame-to-frame change is at least 4 dB below
//   the unfiltered run's (the temporal filter blends each frame with the
//   previous output);
// - a second start: the filtered run takes the same handle Idle ->
//   Executing again after its first run's Idle ("prv.runs" 2); the second
//   run's last 30 frames meet the same noise, change and repeat figures;
//   the noise two frames share (each less the static scene's mean) is
//   printed for the last frame before the stop and the first after it;
// - nothing is left behind: the program's own checks pass (every port-2
//   buffer back once over both runs, Idle and Loaded reached, a second
//   handle got and freed), no processor halts, neither the filter's node nor its provider
//   reports an error, and once the camera is freed no filter node is
//   counted, the coprocessor run-time task has ended and no resource grant
//   is left at the host.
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
#include "camera/scene.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 640, kH = 480, kFrameBytes = kW * kH * 3 / 2;
constexpr size_t kJudged = 30;
constexpr double kReadNoise = 24;  // the sensor's read noise, codes of its 10 bits (one sigma)
// The grey card's interior in the 640 x 480 preview (the program's card
// window, 25 % to 38 % across and 43 % to 51 % down, less a margin).
constexpr uint32_t kCardX0 = kW * 27 / 100, kCardX1 = kW * 36 / 100;
constexpr uint32_t kCardY0 = kH * 44 / 100, kCardY1 = kH * 50 / 100;

using sim::test::slurp;

struct VnfRun {
    camera_board::Outcome o;
    std::vector<std::vector<uint8_t>> frames;  // every whole port-2 frame (NV12), in delivery order
    std::vector<std::vector<uint8_t>> frames2; // those of the second start ("prv.runs" 2)
    uint32_t arrayW = 0, arrayH = 0;           // the sensor array the scene is drawn on
    camera_board::Leftovers left;              // what the run left once the camera was freed
};

std::vector<std::vector<uint8_t>> frames_of(const std::string& file) {
    std::vector<std::vector<uint8_t>> v;
    const std::vector<uint8_t> all = slurp(file);
    for (size_t at = 0; at + kFrameBytes <= all.size(); at += kFrameBytes)
        v.emplace_back(all.begin() + long(at), all.begin() + long(at + kFrameBytes));
    return v;
}

// `runs` 2: the same handle started a second time after the first run's
// Idle (the second run's frames apart).
VnfRun run_board(bool filter, uint32_t runs = 1) {
    VnfRun r;
    const std::string dir =
        fs::temp_directory_path() / ("camera_vnf_" + std::to_string(getpid()) + (filter ? "_on" : "_off"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string frames = dir + "/frames.nv12", frames2 = dir + "/frames2.nv12";
    const sim::BoardSets changes = {{"app.out", dir},
                                    {"prv.frames", frames},
                                    {"prv.frames2", frames2},
                                    {"prv.runs", std::to_string(runs)},
                                    {"prv.video", "1"},
                                    {"prv.stages", filter ? "0,0,0,0,0,1" : "0,0,0,0,0,0"},
                                    {"tiled.page", "112M"},
                                    {"prv.run_ms", "3000"},
                                    {"prv.focus_ms", "100000"}};
    r.o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [](sim::Board& board) {
            // A noisier sensor than the scene's default: the preview scales
            // the 4032-pixel array down about six times, which leaves the
            // default noise near a third of a code, under 8-bit output's
            // own rounding.
            sim::camera::SceneConfig cfg = sim::board_cameras(board).scene().config();
            cfg.read_noise = kReadNoise;
            sim::board_cameras(board).set_scene(cfg);
            sim::board_cameras(board).generator(0).keep(2);
        },
        [&](sim::Board& board) {
            const auto& kept = sim::board_cameras(board).generator(0).frames();
            if (!kept.empty()) r.arrayW = kept.back().geometry.array_width, r.arrayH = kept.back().geometry.array_height;
            r.left = camera_board::leftovers(CAMERA_PREVIEW_IMAGE, MEDIACORE_IMAGE);
        });
    r.frames = frames_of(frames);
    if (runs > 1) r.frames2 = frames_of(frames2);
    fs::remove_all(dir);
    return r;
}

std::string why(const VnfRun& r) {
    return "MPU:\n" + r.o.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.o.appm3.substr(r.o.appm3.size() > 4000 ? r.o.appm3.size() - 4000 : 0);
}

// The spread (one sigma) of the card's luma about the least-squares plane
// through it.
double card_noise(const std::vector<uint8_t>& f) {
    // Sums for the plane a + b x + c y over centred coordinates (x and y
    // then have zero mean, so the three fits separate).
    const double cx = (kCardX0 + kCardX1 - 1) / 2.0, cy = (kCardY0 + kCardY1 - 1) / 2.0;
    double n = 0, sv = 0, sxv = 0, syv = 0, sxx = 0, syy = 0;
    for (uint32_t y = kCardY0; y < kCardY1; ++y)
        for (uint32_t x = kCardX0; x < kCardX1; ++x) {
            const double v = f[size_t(y) * kW + x], dx = x - cx, dy = y - cy;
            n += 1, sv += v, sxv += dx * v, syv += dy * v, sxx += dx * dx, syy += dy * dy;
        }
    const double a = sv / n, b = sxv / sxx, c = syv / syy;
    double e2 = 0;
    for (uint32_t y = kCardY0; y < kCardY1; ++y)
        for (uint32_t x = kCardX0; x < kCardX1; ++x) {
            const double e = f[size_t(y) * kW + x] - (a + b * (x - cx) + c * (y - cy));
            e2 += e * e;
        }
    return std::sqrt(e2 / (n - 3));
}

// The spread of the card's luma change from one frame to the next.
double card_change(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& f) {
    double n = 0, s = 0, s2 = 0;
    for (uint32_t y = kCardY0; y < kCardY1; ++y)
        for (uint32_t x = kCardX0; x < kCardX1; ++x) {
            const double d = double(f[size_t(y) * kW + x]) - prev[size_t(y) * kW + x];
            n += 1, s += d, s2 += d * d;
        }
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

// The centroids of the four corner fiducials' dark pixels in a frame
// (searched 60 x 60 pixels about where the array scaled onto the frame puts
// them); false when one is not found.
bool fiducials_of(const std::vector<uint8_t>& f, uint32_t arrayW, uint32_t arrayH, double fx[4], double fy[4]) {
    const std::vector<sim::camera::Rect> fid = sim::camera::Scene::fiducials(arrayW, arrayH);
    for (int k = 0; k < 4; ++k) {
        const int cx = int((fid[k].x0 + fid[k].x1) / 2 * kW / arrayW), cy = int((fid[k].y0 + fid[k].y1) / 2 * kH / arrayH);
        double sx = 0, sy = 0, n = 0;
        for (int y = std::max(cy - 30, 0); y < std::min(cy + 30, int(kH)); ++y)
            for (int x = std::max(cx - 30, 0); x < std::min(cx + 30, int(kW)); ++x)
                if (f[size_t(y) * kW + x] < 40) sx += x + 0.5, sy += y + 0.5, n += 1;
        if (n < 20) return false;
        fx[k] = sx / n, fy[k] = sy / n;
    }
    return true;
}

bool filter_error(const std::string& appm3) {
    return appm3.find("vnf_alg_integration_module") != std::string::npos ||
           appm3.find("src/msp_vnf") != std::string::npos;
}

// The filter runs on every frame of the video use case: the camera gives
// the node its part of the configuration record while the stage is on, the
// node takes the pipe's update (it pads the port-2 frame properties by 32
// pixels and lines and claims port 2), the video node delivers the 640 x 480
// picture in a 672 x 512 4:2:2 frame with the margins right of it and below
// it repeating its edges, the host asks for the video node's 4:2:2 output
// and takes the picture from 672 x 512 port-2 buffers (stride 672, 24 lines
// down), and the tuning database carries the filter's component. Last runs
// (two on one image, alike): grey card noise 1.954 unfiltered, 0.526
// filtered (11.40 dB lower), frame-to-frame change 2.776 and 0.605 (13.23 dB
// lower), no repeated frame, the fiducials at most 0.017 pixels from the
// unfiltered run's, the program's own checks pass; the second start 44
// frames, card noise 0.514 (11.59 dB lower), change 0.576 (13.66 dB lower),
// no repeat; noise shared by consecutive filtered frames 0.291, unfiltered
// -0.034, ten frames apart -0.051, across the stop 0.350 (the reference
// survives it).
TEST(CameraVnfRoad, TheFilterLowersTheGreyCardsNoiseKeepsTheFiducialsAndLeavesNothingBehind) {
    const VnfRun off = run_board(false);
    ASSERT_TRUE(off.o.ended) << why(off);
    EXPECT_TRUE(off.o.passed) << why(off);
    EXPECT_FALSE(off.o.halted) << why(off);
    ASSERT_GE(off.frames.size(), kJudged + 5) << why(off);
    ASSERT_GT(off.arrayW, 0u);
    const VnfRun on = run_board(true, 2);
    ASSERT_TRUE(on.o.ended) << why(on);
    EXPECT_TRUE(on.o.passed) << why(on);
    EXPECT_FALSE(on.o.halted) << why(on);
    EXPECT_FALSE(filter_error(on.o.appm3)) << why(on);
    ASSERT_GE(on.frames.size(), kJudged + 5) << why(on);
    // With the camera freed the filter's node is gone: none counted, the
    // coprocessor run-time task ended with it, no resource grant left.
    EXPECT_EQ(on.left.nodeCount, 0u) << "filter nodes still counted";
    EXPECT_EQ(on.left.taskAlive, 0) << "the coprocessor run-time outlived its last node";
    EXPECT_EQ(on.left.grants, 0u) << "a resource grant left at the host";

    // The grey card's noise and frame-to-frame change over the last 30
    // frames of each run.
    auto judge = [](const VnfRun& r, double* noise, double* change, size_t* repeats) {
        *noise = *change = 0;
        *repeats = 0;
        const size_t from = r.frames.size() - kJudged;
        for (size_t k = from; k < r.frames.size(); ++k) {
            *noise += card_noise(r.frames[k]) / kJudged;
            *change += card_change(r.frames[k - 1], r.frames[k]) / kJudged;
            *repeats += std::memcmp(r.frames[k - 1].data(), r.frames[k].data(), kW * kH) == 0;
        }
    };
    double noiseOff, changeOff, noiseOn, changeOn;
    size_t repeatsOff, repeatsOn;
    judge(off, &noiseOff, &changeOff, &repeatsOff);
    judge(on, &noiseOn, &changeOn, &repeatsOn);
    const double gain = 20 * std::log10(noiseOff / noiseOn), steadier = 20 * std::log10(changeOff / changeOn);
    std::printf("grey card noise %.3f unfiltered, %.3f filtered: %.2f dB lower; frame-to-frame change %.3f and %.3f: "
                "%.2f dB lower; %zu filtered frames repeat the one before\n",
                noiseOff, noiseOn, gain, changeOff, changeOn, steadier, repeatsOn);
    EXPECT_GE(gain, 4.0);
    EXPECT_GE(steadier, 4.0);
    EXPECT_EQ(repeatsOn, 0u);

    // The fiducials where the unfiltered run shows them.
    double ref[2][4] = {};
    size_t found = 0;
    for (size_t k = off.frames.size() - kJudged; k < off.frames.size(); ++k) {
        double fx[4], fy[4];
        if (!fiducials_of(off.frames[k], off.arrayW, off.arrayH, fx, fy)) continue;
        ++found;
        for (int i = 0; i < 4; ++i) ref[0][i] += fx[i], ref[1][i] += fy[i];
    }
    ASSERT_EQ(found, kJudged) << "the fiducials are not in every unfiltered frame";
    for (int i = 0; i < 4; ++i) ref[0][i] /= double(kJudged), ref[1][i] /= double(kJudged);
    double worst = 0;
    for (size_t k = on.frames.size() - kJudged; k < on.frames.size(); ++k) {
        double fx[4], fy[4];
        ASSERT_TRUE(fiducials_of(on.frames[k], off.arrayW, off.arrayH, fx, fy)) << "filtered frame " << k;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(fx[i], ref[0][i], 1.0) << "fiducial " << i << ", filtered frame " << k;
            EXPECT_NEAR(fy[i], ref[1][i], 1.0) << "fiducial " << i << ", filtered frame " << k;
            worst = std::max({worst, std::fabs(fx[i] - ref[0][i]), std::fabs(fy[i] - ref[1][i])});
        }
    }
    std::printf("fiducials at most %.3f pixels from the unfiltered run's positions\n", worst);

    // The second start of the same handle (Idle -> Executing after the
    // first run's Idle): its frames arrive and are filtered as the first
    // run's are.
    ASSERT_GE(on.frames2.size(), kJudged + 5) << why(on);
    EXPECT_NE(on.o.mpu.find("camera_preview: second start: "), std::string::npos) << why(on);
    VnfRun second;
    second.frames = on.frames2;
    double noise2, change2;
    size_t repeats2;
    judge(second, &noise2, &change2, &repeats2);
    const double gain2 = 20 * std::log10(noiseOff / noise2), steadier2 = 20 * std::log10(changeOff / change2);
    std::printf("second start: %zu frames, grey card noise %.3f: %.2f dB below the unfiltered run's; frame-to-frame "
                "change %.3f: %.2f dB lower; %zu frames repeat the one before\n",
                on.frames2.size(), noise2, gain2, change2, steadier2, repeats2);
    EXPECT_GE(gain2, 4.0);
    EXPECT_GE(steadier2, 4.0);
    EXPECT_EQ(repeats2, 0u);
    EXPECT_NE(std::memcmp(on.frames.back().data(), on.frames2.front().data(), kW * kH), 0)
        << "the second start's first frame repeats the last one before the stop";
    // What the temporal filter carries from one output to the next: the
    // correlation of two frames' noise, each frame less the mean of the
    // first run's last 30 frames (the static scene). Consecutive filtered
    // frames share the reference's noise; frames filtered without a shared
    // reference (the unfiltered run, frames far apart) do not.
    std::vector<double> mean(size_t(kW) * kH, 0.0);
    for (size_t k = on.frames.size() - kJudged; k < on.frames.size(); ++k)
        for (size_t i = 0; i < mean.size(); ++i) mean[i] += on.frames[k][i] / double(kJudged);
    std::vector<double> offMean(size_t(kW) * kH, 0.0);
    for (size_t k = off.frames.size() - kJudged; k < off.frames.size(); ++k)
        for (size_t i = 0; i < offMean.size(); ++i) offMean[i] += off.frames[k][i] / double(kJudged);
    auto shared = [](const std::vector<double>& m, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (uint32_t y = 16; y < kH - 16; ++y)
            for (uint32_t x = 16; x < kW - 16; ++x) {
                const size_t i = size_t(y) * kW + x;
                const double u = a[i] - m[i], v = b[i] - m[i];
                n += 1, sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v;
            }
        const double cu = saa - sa * sa / n, cv = sbb - sb * sb / n;
        return (sab - sa * sb / n) / std::sqrt(cu * cv);
    };
    double steady = 0, far = 0, offSteady = 0;
    for (size_t k = on.frames.size() - kJudged + 1; k < on.frames.size(); ++k) {
        steady += shared(mean, on.frames[k - 1], on.frames[k]) / double(kJudged - 1);
        far += shared(mean, on.frames[k - 10], on.frames[k]) / double(kJudged - 1);
        offSteady += shared(offMean, off.frames[k - 1], off.frames[k]) / double(kJudged - 1);
    }
    const double gap = shared(mean, on.frames.back(), on.frames2[0]);
    const double after = shared(mean, on.frames2[0], on.frames2[1]);
    std::printf("noise shared by consecutive frames: %.3f filtered, %.3f unfiltered, %.3f ten frames apart; "
                "last frame before the stop and first after the restart %.3f; first and second after it %.3f\n",
                steady, offSteady, far, gap, after);
    // The figure tells a shared reference from none (the mean's own frames
    // bias an unshared pair by about -1/29).
    EXPECT_GT(steady, 0.15);
    EXPECT_LT(std::fabs(offSteady), 0.1);
    EXPECT_LT(std::fabs(far), 0.1);
    // Not judged: the restart's first frame against the last one before the
    // stop. Executing -> Idle only flushes the pipe (its nodes are not
    // stopped), so the filter keeps its reference over the stop and the
    // first frame after the restart is blended with it: last run 0.350
    // against 0.291 for consecutive frames.
}

}  // namespace
