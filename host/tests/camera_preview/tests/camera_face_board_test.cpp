// Face detection on the camera preview board: the program asks for the
// region list of the extra data ("prv.faces" 1), which runs the camera's
// face detection in the preview pipe (MSP.NODE.FACE_DETECT on the 320 x 240
// copy of every frame, its faces to the 3A), and the scene has one face of
// the face-detect engine's parametric description drawn at a known place.
// The board is the description's: the product image mediacore with the
// camera firmware in it; the face is found by the engine model's own
// search over the picture the ISP made. Beside it, frame stabilisation set
// by the host ("prv.stab" 1) in the still-capture mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera_board_run.h"
#include "camera/scene.h"
#include "extradata_chain.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 640, kH = 480, kFrameBytes = kW * kH * 3 / 2;

struct FaceRun {
    std::string mpu, appm3, dir;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor;
    std::vector<std::vector<uint8_t>> extra;  // each buffer's extra-data area, in delivery order
    size_t frames = 0;
    std::vector<uint8_t> last;                 // the last whole frame (NV12)
    std::vector<uint8_t> all;                  // every whole frame, when asked for
};

using sim::test::slurp;

// One run with `faces` drawn over the scene (array pixels).
FaceRun run_board(const std::vector<sim::simcop::FaceShape>& faces, const sim::BoardSets& extra, bool keepAll = false) {
    FaceRun r;
    r.dir = fs::temp_directory_path() / ("camera_face_" + std::to_string(getpid()) + "_" + std::to_string(faces.size()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string frames = r.dir + "/frames.nv12", ed = r.dir + "/extradata.bin";
    sim::BoardSets changes = {{"app.out", r.dir}, {"prv.frames", frames}, {"prv.extradata", ed}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&](sim::Board& board) {
            sim::camera::SceneConfig cfg = sim::board_cameras(board).scene().config();
            cfg.faces = faces;
            sim::board_cameras(board).set_scene(cfg);
            sim::board_cameras(board).generator(0).keep(4000);
        },
        [&](sim::Board& board) { r.sensor = sim::board_cameras(board).generator(0).frames(); });
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    const std::vector<uint8_t> all = slurp(frames);
    r.frames = all.size() / kFrameBytes;
    if (r.frames) r.last.assign(all.end() - long(kFrameBytes), all.end());
    if (keepAll) r.all = all;
    const std::vector<uint8_t> e = slurp(ed);
    for (size_t at = 0; at + 4 <= e.size();) {
        uint32_t n = 0;
        std::memcpy(&n, e.data() + at, 4);
        at += 4;
        if (at + n > e.size()) break;
        r.extra.emplace_back(e.begin() + long(at), e.begin() + long(at + n));
        at += n;
    }
    fs::remove_all(r.dir);
    return r;
}

std::string why(const FaceRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

struct Region {
    int32_t left, top, width, height, angle;
    uint32_t confidence;
};
// The region list of one buffer's extra data (none: the buffer had no such record).
bool regions_of(const std::vector<uint8_t>& area, std::vector<Region>* out) {
    out->clear();
    if (area.empty()) return false;
    bool found = false;
    for (const extradata_chain::Parsed& p : extradata_chain::parse(area.data(), area.size())) {
        if (p.type != 0x7F000005u) continue;
        found = true;
        const uint8_t* d = area.data() + p.at + 20;
        const uint32_t n = extradata_chain::rd16(d, 16);
        for (uint32_t i = 0; i < n && i < 35; ++i) {
            const uint8_t* e = d + 20 + 88 * i;
            out->push_back({int32_t(extradata_chain::rd32(e, 20)), int32_t(extradata_chain::rd32(e, 24)),
                            int32_t(extradata_chain::rd32(e, 28)), int32_t(extradata_chain::rd32(e, 32)),
                            int32_t(extradata_chain::rd32(e, 36)) >> 16, extradata_chain::rd32(e, 16)});
        }
    }
    return found;
}

// Where the scene's array points show in the 640 x 480 preview, measured on
// a delivered frame: the four corner fiducials (dark squares at a tenth of
// the array from each edge) found as the centroids of their dark pixels,
// and the straight map through them in each direction.
struct FrameMap {
    double ax = 0, bx = 0, ay = 0, by = 0;  // frame = a x array + b
    bool ok = false;
    double x(double v) const { return ax * v + bx; }
    double y(double v) const { return ay * v + by; }
};
// `shiftX`, `shiftY`: how far from there the scene is expected (a moving camera).
FrameMap map_of(const std::vector<uint8_t>& frame, uint32_t arrayW, uint32_t arrayH, double shiftX = 0,
                double shiftY = 0) {
    FrameMap m;
    if (frame.size() < size_t(kW) * kH) return m;
    const std::vector<sim::camera::Rect> fid = sim::camera::Scene::fiducials(arrayW, arrayH);
    double fx[4], fy[4], gx[4], gy[4];
    for (int k = 0; k < 4; ++k) {
        gx[k] = (fid[k].x0 + fid[k].x1) / 2, gy[k] = (fid[k].y0 + fid[k].y1) / 2;
        // Search 60 x 60 pixels about where the array scaled onto the frame
        // would put it (the square is about 24 pixels wide; nothing else
        // that dark is that near).
        const int cx = int(gx[k] * kW / arrayW + shiftX), cy = int(gy[k] * kH / arrayH + shiftY);
        double sx = 0, sy = 0, n = 0;
        for (int y = std::max(cy - 30, 0); y < std::min(cy + 30, int(kH)); ++y)
            for (int x = std::max(cx - 30, 0); x < std::min(cx + 30, int(kW)); ++x)
                if (frame[size_t(y) * kW + x] < 40) sx += x + 0.5, sy += y + 0.5, n += 1;
        if (n < 20) return m;
        fx[k] = sx / n, fy[k] = sy / n;
    }
    // Fiducials 0, 1 on the top row (left, right), 2, 3 on the bottom one.
    m.ax = ((fx[1] - fx[0]) + (fx[3] - fx[2])) / 2 / (gx[1] - gx[0]);
    m.bx = (fx[0] + fx[2]) / 2 - m.ax * gx[0];
    m.ay = ((fy[2] - fy[0]) + (fy[3] - fy[1])) / 2 / (gy[2] - gy[0]);
    m.by = (fy[0] + fy[1]) / 2 - m.ay * gy[0];
    m.ok = true;
    return m;
}

std::string listed(const std::vector<Region>& regs) {
    std::string t;
    for (const Region& q : regs)
        t += " {" + std::to_string(q.left) + ", " + std::to_string(q.top) + ", " + std::to_string(q.width) + ", " +
             std::to_string(q.height) + ", angle " + std::to_string(q.angle) + ", confidence " +
             std::to_string(q.confidence) + "}";
    return t;
}

// A region that covers the centre of the box {cx, cy, side}.
bool covers(const Region& q, double cx, double cy) {
    return cx >= q.left && cx < q.left + q.width && cy >= q.top && cy < q.top + q.height;
}

// Three seconds of preview with one upright face drawn over the scene left
// of and above the centre (over the colour patches): from an early frame
// on, every frame's region list holds that face once, its centre within 4
// pixels of the face's centre mapped into the frame and its side within
// 15 % of the mapped side, upright (angle 0), and nothing else: the
// scene's layout (patches, ramp, fiducials, focus target) holds no face.
// The same preview without the face lists no region at all.
TEST(CameraFaceRoad, TheFaceInTheSceneIsListedWhereTheFrameShowsIt) {
    sim::simcop::FaceShape face;
    face.cx = 1300, face.cy = 1000, face.size = 640;
    const sim::BoardSets sets = {{"prv.faces", "1"}, {"prv.run_ms", "3000"}, {"prv.focus_ms", "100000"}};
    // The camera pipe's information lines: the 3A node says when its face
    // regions change.
    sim::BoardSets traced = sets;
    traced.insert(traced.end(), {{"trace.level", "3"}, {"trace.group", "0x80"}});
    const FaceRun r = run_board({face}, traced);
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    ASSERT_GE(r.frames, 30u) << why(r);
    ASSERT_FALSE(r.sensor.empty());
    const sim::camera::SensorGeometry& g = r.sensor.back().geometry;
    const FrameMap m = map_of(r.last, g.array_width, g.array_height);
    ASSERT_TRUE(m.ok) << "the fiducials are not in the last frame";
    const double fx = m.x(face.cx), fy = m.y(face.cy), fside = face.size * m.ax;
    size_t withList = 0, withFace = 0, others = 0, firstFace = r.extra.size();
    std::vector<Region> regs;
    std::string lastList;
    for (size_t k = 0; k < r.extra.size(); ++k) {
        if (!regions_of(r.extra[k], &regs)) continue;
        ++withList;
        lastList = listed(regs);
        std::vector<Region> at;
        for (const Region& q : regs) {
            if (covers(q, fx, fy))
                at.push_back(q);
            else
                ++others;
        }
        if (at.empty()) continue;
        if (firstFace == r.extra.size()) firstFace = k;
        ++withFace;
        ASSERT_EQ(at.size(), 1u) << "buffer " << k << ":" << listed(regs);
        EXPECT_EQ(regs.size(), 1u) << "one face, buffer " << k << ":" << listed(regs);
        const Region& q = at[0];
        EXPECT_NEAR(q.left + q.width / 2.0, fx, 4) << "buffer " << k << ":" << listed(regs);
        EXPECT_NEAR(q.top + q.height / 2.0, fy, 4) << "buffer " << k << ":" << listed(regs);
        EXPECT_NEAR(q.width, fside, 0.15 * fside) << "buffer " << k << ":" << listed(regs);
        EXPECT_NEAR(q.height, fside, 0.15 * fside) << "buffer " << k << ":" << listed(regs);
        EXPECT_EQ(q.angle, 0) << "buffer " << k;
    }
    // Every buffer carries the list; the face is in it from an early frame on.
    EXPECT_EQ(withList, r.extra.size()) << why(r);
    EXPECT_LE(firstFace, 5u) << why(r);
    EXPECT_EQ(withFace, r.extra.size() - std::min(firstFace, r.extra.size())) << why(r);
    EXPECT_EQ(others, 0u) << "no region but the face; the last list:" << lastList;
    std::printf("face at (%.1f, %.1f) side %.1f in the frame; %zu of %zu buffers list it; %zu other regions listed; "
                "the last list:%s\n",
                fx, fy, fside, withFace, r.extra.size(), others, lastList.c_str());

    // The 3A's face regions (256 x 256 units over the frame) receive the
    // face: one region, each time where the face is, within the 4 pixels of
    // the list and the 3A's truncating divisions (under one unit on each of
    // top and height, so under 1.5 on the centre).
    std::vector<std::array<int, 5>> given;  // count, left, top, width, height
    for (size_t at = r.appm3.find("3a face regions "); at != std::string::npos;
         at = r.appm3.find("3a face regions ", at + 1)) {
        std::array<int, 5> g3{};
        if (std::sscanf(r.appm3.c_str() + at, "3a face regions %d, the first %d %d %d %d", &g3[0], &g3[1], &g3[2],
                        &g3[3], &g3[4]) == 5)
            given.push_back(g3);
    }
    ASSERT_FALSE(given.empty()) << "no face regions reached the 3A\n" << why(r);
    const std::array<int, 5>& g3 = given.back();
    const double ux = 256.0 / kW, uy = 256.0 / kH;
    EXPECT_EQ(g3[0], 1) << "the 3A's last face regions";
    for (const std::array<int, 5>& e : given) {
        EXPECT_LE(e[0], 1) << "more face regions than faces";
        if (e[0] != 1) continue;
        EXPECT_NEAR(e[1] + e[3] / 2.0, fx * ux, 4 * ux + 1.5) << "the 3A's face region, left " << e[1];
        EXPECT_NEAR(e[2] + e[4] / 2.0, fy * uy, 4 * uy + 1.5) << "the 3A's face region, top " << e[2];
        EXPECT_NEAR(e[3], fside * ux, 0.15 * fside * ux + 1);
        EXPECT_NEAR(e[4], fside * uy, 0.15 * fside * uy + 1);
    }
    std::printf("the 3A's face regions changed %zu times; the last: %d, the first {%d, %d, %d, %d} of 256 x 256 "
                "(the face at %.1f, %.1f side %.1f x %.1f)\n",
                given.size(), g3[0], g3[1], g3[2], g3[3], g3[4], fx * ux, fy * uy, fside * ux, fside * uy);

    const FaceRun bare = run_board({}, sets);
    ASSERT_TRUE(bare.ended) << why(bare);
    EXPECT_TRUE(bare.passed) << why(bare);
    size_t there = 0, lists = 0, listedBare = 0;
    std::string bareList;
    for (const std::vector<uint8_t>& e : bare.extra) {
        if (!regions_of(e, &regs)) continue;
        ++lists;
        listedBare += regs.size();
        if (!regs.empty()) bareList = listed(regs);
        for (const Region& q : regs)
            there += std::fabs(q.left + q.width / 2.0 - fx) <= 4 && std::fabs(q.top + q.height / 2.0 - fy) <= 4 &&
                     std::fabs(q.width - fside) <= 0.15 * fside;
    }
    EXPECT_EQ(lists, bare.extra.size());
    EXPECT_EQ(there, 0u) << "without the face nothing of its size is listed where it was; the last list:" << bareList;
    EXPECT_EQ(listedBare, 0u) << "without the face no region is listed; the last non-empty list:" << bareList;
    std::printf("without the face the last list:%s\n", bareList.c_str());
}

// Frame stabilisation set by the host in camera mode 2 (the preview pipe
// with its stabilisation node, beside the still capture): the node starts
// its provider with the camera context's sums frame, and the preview and a
// capture go on as without it (the roads below judge the window it moves).
TEST(CameraStabRoad, WithFrameStabilisationOnThePreviewAndACaptureGoOn) {
    const FaceRun r = run_board({}, {{"prv.stab", "1"}, {"prv.still", "1"}, {"tiled.page", "112M"},
                                     {"prv.run_ms", "3000"}, {"prv.still_ms", "1500"}, {"prv.focus_ms", "100000"}});
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    EXPECT_EQ(r.mpu.find("failed at"), std::string::npos) << why(r);
    EXPECT_NE(r.mpu.find("capturing false again"), std::string::npos) << why(r);
    EXPECT_GE(r.frames, 25u) << why(r);
}

// The preview shaken by the scene's scripted camera motion (alternating
// +/-40 array pixels across and +/-20 down every 200 ms, three frames of
// the 15 fps preview, about a pan of 12 array pixels a period: about +/-6
// and +/-3 preview pixels about a pan of some 0.6 a frame), once without and
// once with frame stabilisation. The shift of the picture's middle against
// the frame before gives how the scene moved; the frame-to-frame motion, the
// pan (its mean) removed, is the jitter. With stabilisation it is at most
// 40 % of the jitter without, in each direction, and the pan still shows.
// (Where the four corner fiducials show, they give the same measure,
// printed only: the pan takes them out of the frame, and the stabilised
// window, inside a frame padded by a fifth of it, does not show them.)
//
// The runs are of camera mode 2, whose preview pipe has the stabilisation
// node (mode 14, the program's default, has none), with the tiled memory
// the padded port-2 frames need; its still capture comes at 8 s.
//
// Measured: frames 48 to 112, without 7.54 x 3.74 px RMS (pan -0.86 a
// frame), with 0.88 x 0.43 (pan -0.67 a frame); every frame from the 16th
// (the stabiliser's start-up and its restart after the still included):
// 7.59 x 3.74 without, 4.07 x 2.47 with.
// The spread of the steps about their mean (the pan), and the mean.
double rms(const std::vector<double>& v, double* mean) {
    double m = 0, s = 0;
    for (double e : v) m += e;
    m /= double(v.size());
    for (double e : v) s += (e - m) * (e - m);
    if (mean) *mean = m;
    return std::sqrt(s / double(v.size()));
}

struct Jitter {
    double rmsX = 0, rmsY = 0, panX = 0;
    size_t steps = 0, mapped = 0;
};
Jitter jitter_of(const FaceRun& r, size_t from = 16, size_t to = SIZE_MAX) {
    Jitter j;
    if (r.sensor.empty()) return j;
    const sim::camera::SensorGeometry& g = r.sensor.back().geometry;
    std::vector<FrameMap> maps;
    // Each frame's fiducials searched about where the last frame had them.
    double sx = 0, sy = 0;
    for (size_t k = 0; k < r.frames; ++k) {
        const std::vector<uint8_t> f(r.all.begin() + long(k * kFrameBytes), r.all.begin() + long((k + 1) * kFrameBytes));
        maps.push_back(map_of(f, g.array_width, g.array_height, sx, sy));
        const FrameMap& m = maps.back();
        j.mapped += m.ok;
        if (m.ok) sx = m.bx + (m.ax - double(kW) / g.array_width) * g.array_width / 2,
                  sy = m.by + (m.ay - double(kH) / g.array_height) * g.array_height / 2;
    }
    // Where the array's centre shows, frame by frame (skipping the first
    // second at 15 frames a second, while the exposure settles).
    std::vector<double> dx, dy;
    const double cx = g.array_width / 2.0, cy = g.array_height / 2.0;
    for (size_t k = from; k < maps.size() && k < to; ++k)
        if (maps[k].ok && maps[k - 1].ok)
            dx.push_back(maps[k].x(cx) - maps[k - 1].x(cx)), dy.push_back(maps[k].y(cy) - maps[k - 1].y(cy));
    j.steps = dx.size();
    if (dx.empty()) return j;
    j.rmsX = rms(dx, &j.panX);
    j.rmsY = rms(dy, nullptr);
    return j;
}

// The same jitter read inside the picture, for frames whose window cuts
// off the corners (a window moved into the margins shows the picture's
// repeated last columns and lines there, not the fiducials): the shift of
// the middle of each frame against the frame before, the one of least
// mean absolute difference of their luma (every fourth pixel of a 256 x 192
// middle, shifts up to 24 across and 16 down).
Jitter middle_jitter_of(const FaceRun& r, size_t from = 16, size_t to = SIZE_MAX) {
    Jitter j;
    constexpr int kX0 = 192, kY0 = 144, kMw = 256, kMh = 192, kSx = 24, kSy = 16;
    std::vector<double> dx, dy;
    for (size_t k = from; k < r.frames && k < to; ++k) {
        const uint8_t* a = r.all.data() + (k - 1) * kFrameBytes;
        const uint8_t* b = r.all.data() + k * kFrameBytes;
        long best = -1;
        int bx = 0, by = 0;
        for (int sy = -kSy; sy <= kSy; ++sy)
            for (int sx = -kSx; sx <= kSx; ++sx) {
                long sad = 0;
                for (int y = kY0; y < kY0 + kMh; y += 4)
                    for (int x = kX0; x < kX0 + kMw; x += 4)
                        sad += std::abs(int(b[size_t(y + sy) * kW + size_t(x + sx)]) - int(a[size_t(y) * kW + size_t(x)]));
                if (best < 0 || sad < best) best = sad, bx = sx, by = sy;
            }
        dx.push_back(bx), dy.push_back(by);
    }
    j.steps = j.mapped = dx.size();
    if (dx.empty()) return j;
    j.rmsX = rms(dx, &j.panX);
    j.rmsY = rms(dy, nullptr);
    return j;
}

// The stabiliser's weights start at 0 while the camera counts as still and
// then rise by 500 a frame to full (16384) after some 33 estimates: frames
// from the 48th (3.2 s at 15 frames a second) are judged, up to the 112th,
// before the still capture at 8 s stops and restarts the pipe.
constexpr size_t kStabFrom = 48, kStabTo = 112;

TEST(CameraStabRoad, TheStabilisedPreviewLeavesAtMostFortyPercentOfTheShake) {
    const sim::BoardSets shaken = {{"camera.scene.shake", "40,20,12,200"}, {"prv.run_ms", "9000"},
                                   {"prv.focus_ms", "100000"}, {"prv.still", "1"}, {"prv.still_ms", "8000"},
                                   {"tiled.page", "112M"}};
    sim::BoardSets still = shaken, stab = shaken;
    stab.push_back({"prv.stab", "1"});
    const FaceRun a = run_board({}, still, true);
    ASSERT_TRUE(a.ended) << why(a);
    EXPECT_TRUE(a.passed) << why(a);
    const FaceRun b = run_board({}, stab, true);
    ASSERT_TRUE(b.ended) << why(b);
    EXPECT_TRUE(b.passed) << why(b);
    // The frames judged: from the stabiliser's full weight to before the
    // still capture (which restarts it).
    const Jitter ja = jitter_of(a, kStabFrom, kStabTo), jb = jitter_of(b, kStabFrom, kStabTo);
    std::printf("shaken preview, frame-to-frame jitter (pan removed), px RMS, frames %zu to %zu: without stabilisation "
                "%.2f x %.2f (pan %.2f/frame, %zu steps of %zu frames, %zu mapped), with %.2f x %.2f (pan %.2f/frame, "
                "%zu steps of %zu frames, %zu mapped)\n",
                kStabFrom, kStabTo, ja.rmsX, ja.rmsY, ja.panX, ja.steps, a.frames, ja.mapped, jb.rmsX, jb.rmsY, jb.panX,
                jb.steps, b.frames, jb.mapped);
    const Jitter ma = middle_jitter_of(a, kStabFrom, kStabTo), mb = middle_jitter_of(b, kStabFrom, kStabTo);
    std::printf("the same inside the picture (the middle's shift): without %.2f x %.2f (pan %.2f/frame, %zu steps), "
                "with %.2f x %.2f (pan %.2f/frame, %zu steps)\n",
                ma.rmsX, ma.rmsY, ma.panX, ma.steps, mb.rmsX, mb.rmsY, mb.panX, mb.steps);
    const Jitter wa = middle_jitter_of(a), wb = middle_jitter_of(b);
    std::printf("every frame from the 16th, the start-up and the still's restart included: without %.2f x %.2f, "
                "with %.2f x %.2f (%zu steps)\n",
                wa.rmsX, wa.rmsY, wb.rmsX, wb.rmsY, wb.steps);
    ASSERT_GE(ma.steps, 30u) << why(a);
    ASSERT_GE(mb.steps, 30u) << why(b);
    EXPECT_GT(ma.rmsX, 4.0) << "the scripted shake does not reach the preview";
    EXPECT_LE(mb.rmsX, 0.4 * ma.rmsX);
    EXPECT_LE(mb.rmsY, 0.4 * ma.rmsY);
    EXPECT_GT(mb.panX * ma.panX, 0.0) << "the stabilised preview does not follow the pan";
    EXPECT_GT(std::fabs(mb.panX), 0.5 * std::fabs(ma.panX)) << "the stabilised preview does not follow the pan";
}

// Where the scene's array points show in a stabilised frame, whose window
// (a fifth of the frame inside the padded frame the crop makes) shows only
// the inner parts of the four corner fiducials: the map through their inner
// edges (the right edge of the left squares, the left edge of the right
// ones, the bottom edge of the top squares, the top edge of the bottom
// ones), each where a row or column of the square crosses the level half
// way between the square's dark and the ground about it. Not ok when a
// corner of the frame does not show its square.
FrameMap window_map_of(const std::vector<uint8_t>& frame, uint32_t arrayW, uint32_t arrayH) {
    FrameMap m;
    if (frame.size() < size_t(kW) * kH) return m;
    constexpr int kBox = 70;  // the corner searched (the ramp's dark end lies beyond it)
    auto v = [&](int x, int y) { return int(frame[size_t(y) * kW + size_t(x)]); };
    // The inner edges of the square in the corner box [x0, x0 + kBox) x
    // [y0, y0 + kBox): `right` when the square lies left of its vertical
    // inner edge, `down` when it lies above its horizontal one.
    auto edges = [&](int x0, int y0, bool right, bool down, double* ex, double* ey) {
        std::vector<int> rowCount(kBox, 0), colCount(kBox, 0), ground;
        int dark = 255;
        for (int y = y0; y < y0 + kBox; ++y)
            for (int x = x0; x < x0 + kBox; ++x) {
                if (v(x, y) < 40)
                    ++rowCount[y - y0], ++colCount[x - x0], dark = std::min(dark, v(x, y));
                else
                    ground.push_back(v(x, y));
            }
        if (ground.empty()) return false;
        std::nth_element(ground.begin(), ground.begin() + long(ground.size() / 2), ground.end());
        const double mid = (ground[ground.size() / 2] + dark) / 2.0;
        // The rows and columns the square crosses whole, less two at each end.
        auto inner = [](const std::vector<int>& count) {
            std::vector<int> at;
            for (int k = 0; k < int(count.size()); ++k)
                if (count[size_t(k)] >= 3) at.push_back(k);
            if (at.size() < 8) return std::vector<int>{};
            return std::vector<int>(at.begin() + 2, at.end() - 2);
        };
        const std::vector<int> rows = inner(rowCount), cols = inner(colCount);
        if (rows.empty() || cols.empty()) return false;
        // Where a line of the picture crosses `mid` going from the square
        // outwards, in pixel units (pixel k covers [k, k + 1)).
        auto crossing = [&](int from, int step, int limit, const std::function<int(int)>& at) {
            int k = from;
            while (k + step != limit && at(k) >= mid) k -= step;        // back into the square
            while (k + step != limit && at(k + step) < mid) k += step;  // out to its last dark pixel
            if (k + step == limit) return -1.0;
            const double a = at(k), b = at(k + step);
            return k + 0.5 + step * (mid - a) / (b - a);
        };
        double sx = 0, sy = 0;
        for (int r : rows) {
            const int y = y0 + r;
            const int from = right ? x0 + kBox - 1 : x0;
            // Start at the square's dark pixel nearest the inner edge.
            int k = from;
            while (v(k, y) >= 40) k += right ? -1 : 1;
            const double c = crossing(k, right ? 1 : -1, right ? int(kW) : -1, [&](int x) { return v(x, y); });
            if (c < 0) return false;
            sx += c;
        }
        for (int c0 : cols) {
            const int x = x0 + c0;
            int k = down ? y0 + kBox - 1 : y0;
            while (v(x, k) >= 40) k += down ? -1 : 1;
            const double c = crossing(k, down ? 1 : -1, down ? int(kH) : -1, [&](int y) { return v(x, y); });
            if (c < 0) return false;
            sy += c;
        }
        *ex = sx / double(rows.size()), *ey = sy / double(cols.size());
        return true;
    };
    double x[4], y[4];  // top left, top right, bottom left, bottom right
    if (!edges(0, 0, true, true, &x[0], &y[0]) || !edges(int(kW) - kBox, 0, false, true, &x[1], &y[1]) ||
        !edges(0, int(kH) - kBox, true, false, &x[2], &y[2]) ||
        !edges(int(kW) - kBox, int(kH) - kBox, false, false, &x[3], &y[3]))
        return m;
    const double s = std::min(arrayW, arrayH) * 0.05 / 2;
    const double X1 = 0.1 * arrayW + s, X2 = 0.9 * arrayW - s, Y1 = 0.1 * arrayH + s, Y2 = 0.9 * arrayH - s;
    const double xl = (x[0] + x[2]) / 2, xr = (x[1] + x[3]) / 2, yt = (y[0] + y[1]) / 2, yb = (y[2] + y[3]) / 2;
    m.ax = (xr - xl) / (X2 - X1), m.bx = xl - m.ax * X1;
    m.ay = (yb - yt) / (Y2 - Y1), m.by = yt - m.ay * Y1;
    m.ok = true;
    return m;
}

// The video use case (camera mode 10: the preview pipe with the
// stabilisation node and the noise filter's node after it, the filter
// off) under the scene's scripted shake (alternating +/-40 array pixels
// across and +/-20 down every 200 ms, no pan), with one upright face drawn
// over the scene and face detection on: once without frame stabilisation
// (`a`), once with it (`b`). The runs are made once and kept for both tests
// that judge them (which ctest runs in one process).
struct VideoModeRuns {
    sim::simcop::FaceShape face;
    FaceRun a, b;
};
const VideoModeRuns& video_mode_runs() {
    static const VideoModeRuns runs = [] {
        VideoModeRuns v;
        v.face.cx = 1300, v.face.cy = 1000, v.face.size = 640;
        const sim::BoardSets sets = {{"prv.video", "1"},          {"prv.faces", "1"},
                                     {"camera.scene.shake", "40,20,0,200"},
                                     {"prv.run_ms", "8500"},      {"prv.focus_ms", "100000"},
                                     {"tiled.page", "112M"},      {"trace.level", "3"},
                                     {"trace.group", "0x80"}};
        sim::BoardSets stabSets = sets;
        stabSets.push_back({"prv.stab", "1"});
        v.a = run_board({v.face}, sets, true);
        v.b = run_board({v.face}, stabSets, true);
        return v;
    }();
    return runs;
}

// Each frame's region list from the 16th frame on against where that
// frame shows the face: `window` for stabilised frames (the fiducials'
// inner edges), else the fiducials' centres.
struct FaceFigures {
    size_t mapped = 0, judged = 0, worst = 0;
    double worstOff = 0, meanDx = 0, meanDy = 0;
    std::vector<std::string> failures;  // frames whose face region is missing, doubled, off or of the wrong size
    size_t others = 0;                  // regions elsewhere
    std::string otherLists;             // the frames that list them
    FrameMap last;                      // the last frame's map
};
FaceFigures face_figures(const FaceRun& r, const sim::simcop::FaceShape& face, bool window) {
    FaceFigures ff;
    if (r.sensor.empty()) return ff;
    const sim::camera::SensorGeometry& g = r.sensor.back().geometry;
    std::vector<Region> regs;
    for (size_t k = 16; k < r.frames && k < r.extra.size(); ++k) {
        const std::vector<uint8_t> f(r.all.begin() + long(k * kFrameBytes), r.all.begin() + long((k + 1) * kFrameBytes));
        const FrameMap m = window ? window_map_of(f, g.array_width, g.array_height) : map_of(f, g.array_width, g.array_height);
        if (!m.ok) continue;
        ++ff.mapped;
        ff.last = m;
        const std::string at = "frame " + std::to_string(k);
        if (!regions_of(r.extra[k], &regs)) {
            ff.failures.push_back(at + " has no region list");
            continue;
        }
        ++ff.judged;
        const double fx = m.x(face.cx), fy = m.y(face.cy), fside = face.size * m.ax;
        std::vector<Region> on;
        for (const Region& q : regs) {
            if (covers(q, fx, fy))
                on.push_back(q);
            else
                ++ff.others;
        }
        if (on.size() != regs.size()) ff.otherLists += "\n  " + at + ":" + listed(regs);
        char where[96];
        std::snprintf(where, sizeof where, " (the face at %.1f, %.1f side %.1f):", fx, fy, fside);
        if (on.size() != 1) {
            ff.failures.push_back(at + ": " + std::to_string(on.size()) + " regions on the face" + where + listed(regs));
            continue;
        }
        const Region& q = on[0];
        const double dx = q.left + q.width / 2.0 - fx, dy = q.top + q.height / 2.0 - fy;
        ff.meanDx += dx, ff.meanDy += dy;
        const double off = std::max(std::fabs(dx), std::fabs(dy));
        if (off > ff.worstOff) ff.worstOff = off, ff.worst = k;
        if (off > 4 || std::fabs(q.width - fside) > 0.15 * fside || std::fabs(q.height - fside) > 0.15 * fside ||
            q.angle != 0)
            ff.failures.push_back(at + where + listed(regs));
    }
    if (ff.judged) ff.meanDx /= double(ff.judged), ff.meanDy /= double(ff.judged);
    return ff;
}

void print_faces(const char* what, const FaceRun& r, const FaceFigures& ff) {
    std::printf("%s: %zu of %zu frames from the 16th mapped, %zu judged, the face listed at most %.2f px off (frame "
                "%zu), on average %.2f across and %.2f down; %zu regions elsewhere%s\n",
                what, ff.mapped, r.frames > 16 ? r.frames - 16 : 0, ff.judged, ff.worstOff, ff.worst, ff.meanDx,
                ff.meanDy, ff.others, ff.otherLists.c_str());
}

// - The stabilised preview leaves at most 40 % of the frame-to-frame
//   jitter without it (the shift of the picture's middle), in each
//   direction, over frames 48 to 112 (the stabiliser at full weight).
// - In every stabilised frame whose corners show the fiducials' inner
//   edges (at least 8 in 10 from the 16th), the region list holds the face
//   once, its centre within 4 pixels of the face's centre mapped into that
//   frame (through those edges), its side within 15 % of the mapped side:
//   the face list follows the window the stabiliser moves.
// - The 3A's last face regions hold the face where the last frame shows
//   it, in 256 x 256 units over the frame.
// (The stabilised window shows 640/768 of the field: the corner
// fiducials' centres are outside it, which is why the fiducial map of the
// other roads finds none of them.) Regions listed elsewhere are printed,
// for both runs; the test below asks that there be none.
//
// Measured: without 7.44 x 3.85 px RMS, with 1.12 x 0.17; every frame from
// the 16th, 7.57 x 3.91 and 2.19 x 0.75. 109 of 109 stabilised frames
// mapped, the face at most 3.72 px off, on average -0.93 across and -3.19
// down (the detector's own offset: unstabilised, in the same run, 3.00 px
// at most, -1.94 and -2.98 on average).
TEST(CameraStabRoad, InTheVideoModeTheWindowHoldsTheShakeAndTheFaceListFollowsIt) {
    const VideoModeRuns& v = video_mode_runs();
    const FaceRun &a = v.a, &b = v.b;
    for (const FaceRun* r : {&a, &b}) {
        ASSERT_TRUE(r->ended) << why(*r);
        EXPECT_TRUE(r->passed) << why(*r);
        EXPECT_FALSE(r->halted) << why(*r);
    }
    ASSERT_FALSE(b.sensor.empty());
    const Jitter ma = middle_jitter_of(a, kStabFrom, kStabTo), mb = middle_jitter_of(b, kStabFrom, kStabTo);
    const Jitter wa = middle_jitter_of(a), wb = middle_jitter_of(b);
    std::printf("video mode, shaken, the middle's shift (px RMS), frames %zu to %zu: without stabilisation %.2f x %.2f "
                "(%zu steps of %zu frames), with %.2f x %.2f (%zu steps of %zu frames); every frame from the 16th: "
                "without %.2f x %.2f, with %.2f x %.2f\n",
                kStabFrom, kStabTo, ma.rmsX, ma.rmsY, ma.steps, a.frames, mb.rmsX, mb.rmsY, mb.steps, b.frames,
                wa.rmsX, wa.rmsY, wb.rmsX, wb.rmsY);
    ASSERT_GE(ma.steps, 60u) << why(a);
    ASSERT_GE(mb.steps, 60u) << why(b);
    EXPECT_GT(ma.rmsX, 4.0) << "the scripted shake does not reach the preview";
    EXPECT_LE(mb.rmsX, 0.4 * ma.rmsX);
    EXPECT_LE(mb.rmsY, 0.4 * ma.rmsY);

    // The face list of every stabilised frame against that frame.
    ASSERT_EQ(b.extra.size(), b.frames) << "one extra-data area a frame";
    const FaceFigures fa = face_figures(a, v.face, false), fb = face_figures(b, v.face, true);
    print_faces("without stabilisation", a, fa);
    print_faces("stabilised", b, fb);
    EXPECT_GE(fb.mapped, (b.frames - 16) * 8 / 10) << "the corners show the fiducials in most stabilised frames";
    EXPECT_EQ(fb.judged, fb.mapped);
    for (const std::string& f : fb.failures) ADD_FAILURE() << f;

    // The 3A's last face regions, in the last mapped frame's terms.
    const FrameMap& last = fb.last;
    ASSERT_TRUE(last.ok);
    std::array<int, 5> g3{};
    bool any = false;
    for (size_t at = b.appm3.find("3a face regions "); at != std::string::npos;
         at = b.appm3.find("3a face regions ", at + 1))
        any = std::sscanf(b.appm3.c_str() + at, "3a face regions %d, the first %d %d %d %d", &g3[0], &g3[1], &g3[2],
                          &g3[3], &g3[4]) == 5 || any;
    ASSERT_TRUE(any) << "no face regions reached the 3A\n" << why(b);
    const double ux = 256.0 / kW, uy = 256.0 / kH;
    const double fx = last.x(v.face.cx), fy = last.y(v.face.cy), fside = v.face.size * last.ax;
    EXPECT_EQ(g3[0], 1);
    EXPECT_NEAR(g3[1] + g3[3] / 2.0, fx * ux, 4 * ux + 1.5) << "the 3A's last face region, left " << g3[1];
    EXPECT_NEAR(g3[2] + g3[4] / 2.0, fy * uy, 4 * uy + 1.5) << "the 3A's last face region, top " << g3[2];
    EXPECT_NEAR(g3[3], fside * ux, 0.15 * fside * ux + 1);
    std::printf("the 3A's last face regions: %d, the first {%d, %d, %d, %d} of 256 x 256 (the face at %.1f, %.1f "
                "side %.1f)\n",
                g3[0], g3[1], g3[2], g3[3], g3[4], fx * ux, fy * uy, fside * ux);
}

// The same runs: no frame of the shaken preview lists a region but the
// face. (The window over the ramp's dark end, whose lower half is flat
// ground but for a few pixels one level darker, is no face: its halves do
// not show the same contrast.)
TEST(CameraStabRoad, TheShakenVideoModePreviewListsNoRegionButTheFace) {
    const VideoModeRuns& v = video_mode_runs();
    for (const FaceRun* r : {&v.a, &v.b}) {
        ASSERT_TRUE(r->ended) << why(*r);
        EXPECT_TRUE(r->passed) << why(*r);
    }
    const FaceFigures fa = face_figures(v.a, v.face, false), fb = face_figures(v.b, v.face, true);
    print_faces("without stabilisation", v.a, fa);
    print_faces("stabilised", v.b, fb);
    EXPECT_EQ(fa.others, 0u) << "without stabilisation:" << fa.otherLists;
    EXPECT_EQ(fb.others, 0u) << "stabilised:" << fb.otherLists;
}

}  // namespace
