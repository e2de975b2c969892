// A still capture of the stereo pair on the camera preview board, as the
// program drives it with "prv.stereo" and "prv.still" (camera mode 8: the
// two-camera capture pipe): OV5650 modules on sockets 2 (left, receiver A)
// and 1 (right, receiver B), the right one seeing the scene from the
// second viewpoint. The board is the description's: the product image
// mediacore with the camera firmware in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Port 2: both views, 640 x 480 each, one above the other; port 5: both
// cameras' captures at the OV5650's capture size, one above the other
// (2592 x 3888, the left camera's on top).
constexpr uint32_t kW = 640, kH = 960, kFrameBytes = kW * kH * 3 / 2;
constexpr uint32_t kCapW = 2592, kCapH = 1944, kCapBytes = 2 * kCapW * kCapH * 3 / 2;

// Where a dark square of the scene lies: the centroid of the samples
// darker than halfway between the darkest and the brightest of a box of
// half-size `half` around (ex, ey), in continuous coordinates (sample c
// covers [c, c + 1)); {-1, -1} when the box holds no contrast. A raw
// frame is read in 2 x 2 cells (each cell's mean), so that the Bayer
// pattern's colours do not split the square.
struct Spot {
    double x = -1, y = -1;
};
template <class T>
Spot dark_square(const T* px, uint32_t w, uint32_t h, double ex, double ey, int half, int cell) {
    const int cw = int(w) / cell, ch = int(h) / cell;
    auto at = [&](int cx, int cy) {
        double v = 0;
        for (int j = 0; j < cell; ++j)
            for (int i = 0; i < cell; ++i) v += px[size_t(cy * cell + j) * w + size_t(cx * cell + i)];
        return v / (cell * cell);
    };
    const int x0 = std::max(0, int(ex) / cell - half), x1 = std::min(cw - 1, int(ex) / cell + half);
    const int y0 = std::max(0, int(ey) / cell - half), y1 = std::min(ch - 1, int(ey) / cell + half);
    double lo = 1e9, hi = -1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) lo = std::min(lo, at(x, y)), hi = std::max(hi, at(x, y));
    Spot s;
    if (hi - lo < 20) return s;
    double sx = 0, sy = 0, n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (at(x, y) < (lo + hi) / 2) sx += (x + 0.5) * cell, sy += (y + 0.5) * cell, ++n;
    if (n > 0) s.x = sx / n, s.y = sy / n;
    return s;
}

// The four corner squares of the scene (at 0.1 and 0.9 of the array; the
// right camera sees them 12 array pixels further right) in a raw frame of
// the capture size.
struct Squares {
    Spot at[4];
};
Squares raw_squares(const uint16_t* px, uint32_t w, uint32_t h, int camera) {
    Squares q;
    for (int k = 0; k < 4; ++k)
        q.at[k] = dark_square(px, w, h, (k % 2 ? 0.9 : 0.1) * w + 12 * camera, (k / 2 ? 0.9 : 0.1) * h, 40, 2);
    return q;
}

// A memory pass of the ISP over a capture-sized raw frame (the two-camera
// capture's right frame, the post-view's and the raw-to-YUV node's
// passes): where its corner squares lie, for either camera's place.
struct RawPass {
    uint64_t ns = 0;
    Squares seen[2];   // looked for at the left camera's places and at the right one's
    uint32_t width = 0, height = 0, lo = 0, hi = 0;
    double mean = 0;   // of every 7th sample
};

struct StillRun {
    std::string mpu, appm3, log;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor[2];  // left (receiver A), right (receiver B)
    std::vector<RawPass> passes;
    std::vector<uint8_t> frames, still;
    size_t count() const { return frames.size() / kFrameBytes; }
};

using sim::test::slurp;

StillRun run_board(const sim::BoardSets& extra) {
    StillRun r;
    const std::string dir = fs::temp_directory_path() / ("camera_stereo_still_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string frames = dir + "/frames.nv12", still = dir + "/still.nv12", log = dir + "/log.txt";
    sim::BoardSets changes = {{"app.out", dir},
                              {"prv.frames", frames},
                              {"prv.log", log},
                              {"prv.stereo", "1"},
                              {"prv.still", "1"},
                              {"prv.still_w", std::to_string(kCapW)},
                              {"prv.still_h", std::to_string(kCapH)},
                              {"prv.still_file", still},
                              {"camera.socket0", "none"},
                              {"camera.socket2", "ov5650"},
                              {"camera.view1", "40,12,0"},
                              {"tiled.page", "128M"}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    // STEREO_STILL_TRACE=1: the camera pipeline's error lines on the AppM3's
    // console; a value above 1 is the trace group mask (160: with the 3A's).
    if (const char* t = std::getenv("STEREO_STILL_TRACE"))
        changes.insert(changes.end(), {{"trace.level", "1"}, {"trace.group", std::atoi(t) > 1 ? t : "128"}});
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&r](sim::Board& board) {
            for (int k = 0; k < 2; ++k) sim::board_cameras(board).generator(k).keep(4000);
            board.isp().on_pass([&r, &board](const sim::isp::Model::PassStart& p) {
                if (p.source == sim::isp::Model::PassSource::Sensor || p.width < kCapW || p.height < kCapH) return;
                RawPass q;
                q.ns = p.start_ns;   // when the pass began
                for (int k = 0; k < 2; ++k) q.seen[k] = raw_squares(p.pixels, p.width, p.height, k);
                q.width = p.width, q.height = p.height, q.lo = 65535;
                const size_t n = size_t(p.width) * p.height;
                for (size_t i = 0; i < n; i += 7) {
                    q.lo = std::min<uint32_t>(q.lo, p.pixels[i]), q.hi = std::max<uint32_t>(q.hi, p.pixels[i]);
                    q.mean += p.pixels[i];
                }
                q.mean /= double((n + 6) / 7);
                r.passes.push_back(q);
            });
        },
        [&](sim::Board& board) {
            for (int k = 0; k < 2; ++k) r.sensor[k] = sim::board_cameras(board).generator(k).frames();
        });
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    r.frames = slurp(frames);
    r.still = slurp(still);
    const std::vector<uint8_t> l = slurp(log);
    r.log.assign(l.begin(), l.end());
    if (!std::getenv("STEREO_STILL_KEEP")) fs::remove_all(dir);
    return r;
}

std::string why(const StillRun& r) {
    return "MPU:\n" + r.mpu + "\nlog:\n" + r.log + "\nAppM3 (last 6000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 20000 ? r.appm3.size() - 20000 : 0);
}

// The time (us) of the program's log line that starts with `what` after
// the time stamp, 0 when there is none.
uint64_t logged(const std::string& log, const std::string& what) {
    size_t at = 0;
    while ((at = log.find(what, at)) != std::string::npos) {
        const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const size_t sp = log.find(' ', line);
        if (sp + 1 == at) return std::strtoull(log.c_str() + line, nullptr, 10);
        ++at;
    }
    return 0;
}

const char* const kCorner[4] = {"top left", "top right", "bottom left", "bottom right"};

// A stereo still in the middle of the pair's preview (1.5 s in, without
// waiting for a grey card the pair's views do not show): the capture pipe
// takes one raw frame from each camera and converts both; port 2 returns
// the post-view with both views, port 5 both captures at the capture size
// (the left camera's in the top half, the right one's in the bottom half);
// capturing goes false again and the preview resumes. Each
// picture is judged against the raw frame of its own camera as the ISP
// read it from memory: the scene's corner squares where that frame has
// them (the post-view's scaled into its 640 x 480 view), and the views
// seen from their two viewpoints (the right view's near patches shifted
// right against the left's).

TEST(CameraStereoStillRoad, BothCamerasPicturesArriveEachOfItsOwnCamerasScene) {
    const StillRun r = run_board({{"prv.run_ms", "4000"}, {"prv.still_ms", "1500"}, {"prv.still_settle", "0"},
                                  {"prv.focus_ms", "60000"}});
    if (std::getenv("STEREO_STILL_TRACE")) std::printf("%s\n", r.appm3.c_str());
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    EXPECT_NE(r.mpu.find("camera_preview: still capture: " + std::to_string(kCapBytes) + " bytes on port 5"),
              std::string::npos)
        << r.mpu;
    EXPECT_NE(r.mpu.find("capturing false again"), std::string::npos) << r.mpu;
    const uint64_t askedUs = logged(r.log, "capture requested"), offUs = logged(r.log, "capturing false");
    ASSERT_GT(askedUs, 0u) << why(r);
    ASSERT_GT(offUs, askedUs) << why(r);
    // Both cameras streamed their capture mode after the request.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "right camera" : "left camera");
        size_t big = 0;
        for (const auto& f : r.sensor[k])
            if (f.start_ns / 1000 + 200000 > askedUs && f.start_ns / 1000 < offUs + 100000)
                std::printf("camera %d frame %llu at %.3f s: %u x %u (bin %u), %.0f us, gain %u\n", k,
                            (unsigned long long)f.number, f.start_ns / 1e9, f.geometry.width, f.geometry.height,
                            f.geometry.binning, f.exposure.exposure_us, f.gain_code);
        for (const auto& f : r.sensor[k])
            big += f.start_ns / 1000 > askedUs && f.geometry.width == kCapW && f.geometry.height == kCapH &&
                   f.geometry.binning == 1;
        EXPECT_GE(big, 1u) << "sensor frames of the capture mode";
    }
    // The raw frames the ISP read from memory: each is one camera's (its
    // corner squares where that camera sees them; the other camera's places
    // lie 12 pixels off). The last two are the raw-to-YUV node's passes,
    // left then right.
    for (const RawPass& q : r.passes)
        std::printf("memory pass at %.3f s: %u x %u, samples %u to %u, mean %.1f\n", q.ns / 1e9, q.width, q.height,
                    q.lo, q.hi, q.mean);
    ASSERT_GE(r.passes.size(), 2u) << "memory passes over capture-sized raw frames";
    const RawPass* raw[2] = {&r.passes[r.passes.size() - 2], &r.passes.back()};
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(std::string(k ? "right" : "left") + " raw frame, " + kCorner[c]);
            const Spot s = raw[k]->seen[k].at[c];
            EXPECT_GE(s.x, 0) << "no square";
            EXPECT_NEAR(s.x, (c % 2 ? 0.9 : 0.1) * kCapW + 12 * k, 3.0);
            EXPECT_NEAR(s.y, (c / 2 ? 0.9 : 0.1) * kCapH, 3.0);
        }
    // Port 5: each half its own camera's capture, its squares where that
    // camera's raw frame has them (the other camera's lie 12 pixels off),
    // and its chroma lines written.
    ASSERT_EQ(r.still.size(), size_t(kCapBytes)) << r.mpu << r.log;
    const size_t viewLuma = size_t(kCapW) * kCapH;
    for (int k = 0; k < 2; ++k) {
        const uint8_t* luma = r.still.data() + k * viewLuma;
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(std::string(k ? "right" : "left") + " capture, " + kCorner[c]);
            const Spot want = raw[k]->seen[k].at[c];
            const Spot got = dark_square(luma, kCapW, kCapH, want.x, want.y, 80, 1);
            std::printf("capture %d %s: %.2f, %.2f (raw %.2f, %.2f)\n", k, kCorner[c], got.x, got.y, want.x,
                        want.y);
            EXPECT_NEAR(got.x, want.x, 2.0);
            EXPECT_NEAR(got.y, want.y, 2.0);
        }
        const uint8_t* chroma = r.still.data() + 2 * viewLuma + k * viewLuma / 2;
        double mean = 0;
        uint32_t lo = 255, hi = 0;
        for (size_t i = 0; i < viewLuma / 2; ++i)
            mean += chroma[i], lo = std::min<uint32_t>(lo, chroma[i]), hi = std::max<uint32_t>(hi, chroma[i]);
        mean /= double(viewLuma / 2);
        std::printf("capture %d chroma: mean %.2f, %u to %u\n", k, mean, lo, hi);
        EXPECT_LT(lo, hi) << "chroma lines written";
    }
    // The right half's chroma is the right camera's, not the left one's again.
    const uint8_t* chroma = r.still.data() + 2 * viewLuma;
    EXPECT_FALSE(std::equal(chroma, chroma + viewLuma / 2, chroma + viewLuma / 2)) << "both halves' chroma alike";
    // Port 2 during the capture: the post-view, both views, each its own
    // camera's raw frame fitted into 640 x 480.
    const size_t half = size_t(kW) * kH / 2;
    // The log's port-2 fills, in the order the frames file holds them
    // ("US fill LEN OFFSET FLAGS buffer N at US port 2"); those between the
    // request and capturing false are post-views.
    std::vector<size_t> during;
    {
        size_t k = 0, line = 0;
        while (line < r.log.size()) {
            size_t next = r.log.find('\n', line);
            if (next == std::string::npos) next = r.log.size();
            unsigned long long us = 0, at = 0;
            unsigned len = 0, off = 0, flags = 0, buf = 0, port = 0;
            if (std::sscanf(r.log.c_str() + line, "%llu fill %u %u %x buffer %u at %llu port %u", &us, &len, &off,
                            &flags, &buf, &at, &port) == 7 &&
                port == 2 && len == kFrameBytes) {
                if (us > askedUs && us <= offUs) during.push_back(k);
                ++k;
            }
            line = next + 1;
        }
    }
    ASSERT_EQ(during.size(), 1u) << "post-views\n" << r.log;
    ASSERT_LT(during[0], r.count());
    const uint8_t* pv = r.frames.data() + during[0] * kFrameBytes;
    const double s = double(kW) / kCapW;
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(std::string(k ? "right" : "left") + " post-view, " + kCorner[c]);
            const Spot want = raw[k]->seen[k].at[c];
            const Spot got = dark_square(pv + k * half, kW, kH / 2, want.x * s, want.y * s, 20, 1);
            std::printf("post-view %d %s: %.2f, %.2f (raw %.2f, %.2f)\n", k, kCorner[c], got.x, got.y, want.x * s,
                        want.y * s);
            EXPECT_NEAR(got.x, want.x * s, 1.5);
            EXPECT_NEAR(got.y, want.y * s, 1.5);
        }
    // The two viewpoints: along the row through the colour patches (near
    // objects, 40 array pixels further right in the right camera's view)
    // the views lie 40 x 640 / 2592 = 9.9 view pixels apart.
    EXPECT_NEAR(camera_board::parallax(pv, pv + half, kW, int(0.315 * 480), 100, 560), 40 * s, 1.0)
        << "the patches seen from the second viewpoint";
}

}  // namespace
