// Brightness and contrast enhancement on the camera preview board: two
// still captures of the backlit scene (a dark subject before a bright
// background) in one run, the first with the capture pipe's GBCE_WT, GBCE
// and GLBCE nodes on, the second with the local tone curves (GLBCE) off.
// The raw frame the conversion pass reads (the frame after the tone nodes
// changed it in place) is judged against the raw frame the capture wrote,
// region by region; the delivered pictures against each other.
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
#include "camera/isp_model.h"
#include "camera/scene.h"
#include "camera_board_run.h"
#include "simcop/simcop.h"

namespace {

namespace fs = std::filesystem;
using sim::camera::Rect;
using sim::camera::Scene;

constexpr uint32_t kStillW = 4032, kStillH = 3024;
constexpr size_t kStillBytes = size_t(kStillW) * kStillH * 3 / 2;

// Regions as fractions of a frame: well inside the subject (which covers
// 0.3 to 0.7 across and 0.3 to 0.85 down), and background above it, away
// from the corner squares.
constexpr Rect kSubjectInside{0.4, 0.45, 0.6, 0.75};
constexpr Rect kBackground{0.35, 0.06, 0.65, 0.2};

struct Region {
    double mean = 0;
    uint32_t max = 0;
};

// The mean and largest sample of a region of a w x h plane of samples
// (16-bit Bayer samples, or 8-bit luma).
template <typename T>
Region region_of(const T* px, uint32_t w, uint32_t h, const Rect& f) {
    const uint32_t x0 = uint32_t(f.x0 * w) & ~1u, x1 = uint32_t(f.x1 * w) & ~1u;
    const uint32_t y0 = uint32_t(f.y0 * h) & ~1u, y1 = uint32_t(f.y1 * h) & ~1u;
    Region r;
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const uint32_t v = px[size_t(y) * w + x];
            sum += v;
            r.max = std::max(r.max, v);
        }
    r.mean = sum / double(size_t(x1 - x0) * (y1 - y0));
    return r;
}

// One capture-sized pass of the ISP model: where its samples came from,
// the subject's and the background's level and the frame's largest sample.
struct Pass {
    sim::isp::Model::PassSource source;
    uint32_t width = 0, height = 0;
    uint64_t ns = 0;
    Region subject, background;
    uint32_t max = 0;
};

struct ToneRoad {
    camera_board::Outcome o;
    std::vector<Pass> passes;
    std::vector<uint8_t> first, second;  // the two captures' NV12 pictures
    std::string log;
    std::vector<std::string> simcopFaults, ispFaults;
    camera_board::Leftovers left;  // what the run left once the camera was freed (the tone and lens nodes counted)
    uint64_t sequences = 0;        // coprocessor sequences run
};

using sim::test::slurp;

ToneRoad run_tone(const char* stages, const char* stages2) {
    ToneRoad r;
    const std::string dir = fs::temp_directory_path() / ("camera_tone_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string first = dir + "/still.nv12", second = dir + "/still2.nv12", log = dir + "/log.txt";
    const sim::BoardSets changes = {
        {"app.out", dir},          {"prv.log", log},           {"prv.still", "1"},
        {"prv.still_count", "2"},  {"prv.still_file", first},  {"prv.still2_file", second},
        {"prv.stages", stages},    {"prv.stages2", stages2},   {"camera.scene.backlit", "1"},
        {"tiled.page", "112M"},    {"prv.run_ms", "6000"},     {"prv.still_ms", "2500"},
        {"prv.focus_ms", "100000"}, {"trace.level", "1"}, {"trace.group", "0x180"}};
    r.o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&r](sim::Board& board) {
            board.isp().on_pass([&r, &board](const sim::isp::Model::PassStart& p) {
                if (p.width < 4000) return;  // capture-sized frames only
                Pass q;
                q.source = p.source;
                q.width = p.width, q.height = p.height;
                q.ns = p.start_ns;   // when the pass began
                q.subject = region_of(p.pixels, p.width, p.height, kSubjectInside);
                q.background = region_of(p.pixels, p.width, p.height, kBackground);
                q.max = *std::max_element(p.pixels, p.pixels + size_t(p.width) * p.height);
                r.passes.push_back(q);
            });
        },
        [&r](sim::Board& board) {
            board.isp().on_pass({});
            r.ispFaults = board.isp().faults();
            if (board.simcop()) {
                r.simcopFaults = board.simcop()->faults();
                r.sequences = board.simcop()->sequences();
            }
            r.left = camera_board::leftovers(CAMERA_PREVIEW_IMAGE, MEDIACORE_IMAGE);
        });
    r.first = slurp(first);
    r.second = slurp(second);
    const std::vector<uint8_t> l = slurp(log);
    r.log.assign(l.begin(), l.end());
    fs::remove_all(dir);
    return r;
}

std::string why(const ToneRoad& r) {
    std::string s = "MPU:\n" + r.o.mpu + "\nlog:\n" + r.log + "\nAppM3 (last 8000):\n" +
                    r.o.appm3.substr(r.o.appm3.size() > 8000 ? r.o.appm3.size() - 8000 : 0);
    for (const std::string& f : r.simcopFaults) s += "\ncoprocessor fault: " + f;
    for (const std::string& f : r.ispFaults) s += "\nISP fault: " + f;
    return s;
}

const ToneRoad& tone_road() {
    static const ToneRoad r = run_tone("1,1,0,0,0,0", "1,0,0,0,0,0");
    return r;
}

// Each capture's passes from memory after its raw capture: the post-view
// (which the pipe runs after the global node, before the local one) reads
// the raw frame as the capture wrote it, the conversion (after the local
// node) the frame the tone nodes left.
struct Capture {
    const Pass* written = nullptr;     // the first pass from memory
    const Pass* conversion = nullptr;  // the last one
    size_t passes = 0;
};
std::vector<Capture> captures_of(const std::vector<Pass>& all) {
    std::vector<Capture> out;
    bool open = false;
    for (const Pass& p : all) {
        if (p.source == sim::isp::Model::PassSource::Sensor) {
            open = false;
            continue;
        }
        if (!open) out.push_back({&p, &p, 0}), open = true;
        out.back().conversion = &p;
        ++out.back().passes;
    }
    return out;
}

TEST(CameraToneRoad, TheLocalToneCurvesLiftTheBacklitSubjectAndTheSameCaptureWithoutThemDoesNot) {
    const ToneRoad& r = tone_road();
    for (const Pass& p : r.passes)
        printf("pass %d %ux%u at %llu us: subject %.1f (max %u) background %.1f, frame max %u\n", int(p.source),
               p.width, p.height, (unsigned long long)(p.ns / 1000), p.subject.mean, p.subject.max,
               p.background.mean, p.max);
    // A clean end: the program passed, nothing leaked, no grant left, no
    // processor stopped by a fault, no coprocessor model fault.
    ASSERT_TRUE(r.o.ended) << why(r);
    EXPECT_TRUE(r.o.passed) << why(r);
    EXPECT_NE(r.o.mpu.find("camera_preview: passed:"), std::string::npos) << why(r);
    EXPECT_EQ(why(r).find("Memory leak detected"), std::string::npos) << why(r);
    EXPECT_EQ(r.left.grants, 0u) << "a resource grant left at the host";
    EXPECT_FALSE(r.o.halted) << why(r);
    EXPECT_TRUE(r.simcopFaults.empty()) << why(r);
    EXPECT_GT(r.sequences, 0u) << "the tone nodes ran nothing on the coprocessor";
    const std::vector<Capture> caps = captures_of(r.passes);
    ASSERT_EQ(caps.size(), 2u) << why(r);
    // The raw domain (10-bit samples, the black level removed): the frame
    // the conversion reads against the frame as the capture wrote it.
    const Capture& on = caps[0];
    const Capture& off = caps[1];
    ASSERT_EQ(on.passes, 2u) << "the post-view and the conversion";
    ASSERT_EQ(off.passes, 2u);
    // With GLBCE: the subject lifted, the background kept, no sample above
    // the 10-bit frame's limit (950).
    const double liftOn = on.conversion->subject.mean / on.written->subject.mean;
    const double bgOn = on.conversion->background.mean / on.written->background.mean;
    printf("with GLBCE: subject x%.3f, background x%.3f, max %u\n", liftOn, bgOn, on.conversion->max);
    EXPECT_GE(liftOn, 1.5);
    EXPECT_NEAR(bgOn, 1.0, 0.1);
    EXPECT_LE(on.conversion->max, 950u);
    // Without it (GBCE alone): the conversion reads the frame as captured,
    // and that frame is the first capture's as written (the same scene and
    // exposure).
    const double liftOff = off.conversion->subject.mean / off.written->subject.mean;
    const double bgOff = off.conversion->background.mean / off.written->background.mean;
    printf("without GLBCE: subject x%.3f, background x%.3f\n", liftOff, bgOff);
    EXPECT_EQ(liftOff, 1.0);
    EXPECT_EQ(bgOff, 1.0);
    EXPECT_NEAR(off.written->subject.mean, on.written->subject.mean, 0.05 * on.written->subject.mean);
    // The delivered pictures: the first's subject brighter than the second's.
    ASSERT_EQ(r.first.size(), kStillBytes) << why(r);
    ASSERT_EQ(r.second.size(), kStillBytes) << why(r);
    const Region s1 = region_of(r.first.data(), kStillW, kStillH, kSubjectInside);
    const Region s2 = region_of(r.second.data(), kStillW, kStillH, kSubjectInside);
    const Region b1 = region_of(r.first.data(), kStillW, kStillH, kBackground);
    const Region b2 = region_of(r.second.data(), kStillW, kStillH, kBackground);
    printf("luma: subject %.1f / %.1f, background %.1f / %.1f\n", s1.mean, s2.mean, b1.mean, b2.mean);
    EXPECT_GT(s1.mean, s2.mean * 1.1);
    EXPECT_NEAR(b1.mean, b2.mean, 0.1 * b2.mean);
    // The nodes gone with the camera: nothing counted, the run-time stopped.
    EXPECT_EQ(r.left.nodeCount, 0u);
    EXPECT_EQ(r.left.taskAlive, 0);
}

}  // namespace
