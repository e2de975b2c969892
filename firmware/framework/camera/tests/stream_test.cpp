// A camera streams: MSP.NEW_CAMERA sets the IMX060 model to mode 1 and
// receiver A's context 0 to three buffers, and the receiver's frame
// generator delivers the scene in board time. Every frame is judged
// against the scene renderer, run here with the exposure, gain, geometry
// and timing the test computes from what it asked of the sensor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "camera_rig.h"
#include "hw_access.h"
#include "soc/memory.h"

namespace {

using camera_test::Board;
using camrig::Client;
using camrig::comp;

constexpr uint32_t kW = 1936, kH = 1096, kPitch = 2 * kW;
constexpr uint32_t kFrameBytes = kPitch * kH;
constexpr uint32_t kEmbeddedBytes = 256;
// IMX060 mode 1: 4208 pixel clocks at 144 MHz a line, 1113 lines a frame.
constexpr uint64_t kLineNs = 4208ull * 5000 / (24 * 30);
constexpr uint64_t kFrameNs = kLineNs * 1113;

struct Streamer {
    Client client;
    MSP_HANDLE h = nullptr, sys = nullptr;
    uint32_t buffers[3] = {};
    uint32_t embedded[2] = {};
    // The module (socket 0's IMX060 by default) and its frame of mode 1.
    const char* const* names = camrig::socket0_names();
    uint32_t width = kW, height = kH;
    uint32_t config(uint32_t i, void* p) { return MSP_config(h, i, p); }
    uint32_t query(uint32_t i, void* p) { return MSP_query(h, i, p); }
    uint32_t control(uint8_t selector, uint32_t cmd, void* p) {
        CAMERA_CONTROL_REQUEST r{selector, p};
        return MSP_control(h, cmd, &r);
    }
    // Open, mode 1 with `exposure` us and gain step `gain`, three buffers on
    // stream 0 and the embedded line on stream 1, the frame events, stream.
    // `remode`: the mode set once more after the exposure request.
    uint32_t start(uint32_t exposure, uint32_t gain, bool withEmbedded = true, bool remode = false) {
        sys = camrig::bring_up();
        MSP_APPCBPARAM_TYPE cb{&client, camrig::client_event};
        if (MSP_init(&h, "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb) != 0) return 1;
        client.camera = h;
        if (comp(h)->open(h, const_cast<char**>(names)) != 0) return 2;
        CAMERA_MODE_REQUEST m;
        std::memset(&m, 0, sizeof m);
        m.kind = 1;
        m.rate = 30 << 8;
        if (config(0, &m) != 0) return 3;
        SENSOR_EXPOSURE_REQUEST e{};
        e.exposure = exposure;
        e.gainStep = gain;
        e.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
        if (config(1, &e) != 0) return 4;
        if (remode && config(0, &m) != 0) return 3;
        // Buffers in the board's memory, where the receiver writes: the
        // arena's heap room (the test's firmware keeps its heap elsewhere)
        // and its spare room.
        for (uint32_t i = 0; i < 3; ++i) buffers[i] = sim::kArenaDefaultHeap + i * 0x440000u;
        for (uint32_t i = 0; i < 2; ++i) embedded[i] = sim::kArenaSpare + i * 0x1000u;
        CAMERA_STREAM_SETUP s0{buffers, 3, 2 * width, 1, 0, 0, 0};
        if (config(4, &s0) != 0) return 5;
        if (withEmbedded) {
            CAMERA_STREAM_SETUP s1{embedded, 2, kEmbeddedBytes, kEmbeddedBytes, 1, 0, 0};
            if (config(4, &s1) != 0) return 6;
            uint32_t one = 1;
            if (config(9, &one) != 0) return 7;
        }
        uint32_t zero = 0;
        if (config(9, &zero) != 0) return 8;
        CAMERA_WINDOW_REQUEST w{0, width, 0, height};
        if (config(22, &w) != 0) return 9;
        uint8_t idx = CAMERA_FRAME_SEMAPHORE;
        CAMERA_SEMAPHORE_REQUEST sem{idx, 0};
        if (config(27, &sem) != 0) return 10;
        // Frame end, frame start and line 500.
        uint32_t line = 500;
        uint8_t kinds[3] = {0, 3, 1};
        if (config(13, nullptr) != 0 || config(26, nullptr) != 0 || config(10, &line) != 0) return 11;
        for (uint8_t k : kinds)
            if (config(14, &k) != 0) return 12;
        if (control(1, 0, nullptr) != 0) return 13;   // the sensor streams
        uint16_t ctx1 = 1, ctx0 = 0;
        if (withEmbedded && control(0, 0, &ctx1) != 0) return 14;
        if (control(0, 0, &ctx0) != 0) return 15;
        return 0;
    }
    uint32_t wait(CAMERA_FRAME_WAIT* w) {
        std::memset(w, 0, sizeof *w);
        w->stream = 0;
        return query(8, w);
    }
    void stop() {
        control(0, 4, nullptr);
        control(1, 4, nullptr);
        comp(h)->close(h);
        MSP_deInit(h);
        camrig::bring_down(sys);
    }
};

// The scene's picture of one frame: the window of mode 1 (binning 2 from
// the crop at 79, 415 of the 4032 x 3024 array), the exposure in whole
// lines of the model's line time, the gain of the code, line 0 read out at
// the frame start.
std::vector<uint16_t> predicted(const sim::camera::Scene& scene, uint32_t exposureUs, uint32_t code, uint64_t start,
                                double lens, const sim::camera::Viewpoint& view = {}) {
    sim::camera::SensorGeometry g;
    g.view = view;
    g.array_width = 4032;
    g.array_height = 3024;
    g.x = 79;
    g.y = 415;
    g.width = kW * 2;
    g.height = kH * 2;
    g.binning = 2;
    const uint32_t lines = (exposureUs * 100 + 3349 / 2) / 3349;
    sim::camera::Exposure e;
    e.exposure_us = double(lines * kLineNs) / 1000.0;
    e.analog_gain = 256.0 / (256.0 - code);
    e.digital_gain = 1.0;
    e.line_time_us = double(kLineNs) / 1000.0;
    e.frame_start_ns = start - lines * kLineNs;
    // The lens stands where the actuator is.
    e.lens = [lens](uint64_t) { return lens; };
    return scene.render(g, e).pixels;
}

std::vector<uint16_t> read_frame(uint32_t addr) {
    std::vector<uint16_t> px(kW * kH);
    std::memcpy(px.data(), reinterpret_cast<const void*>(uintptr_t(addr)), kFrameBytes);
    return px;
}

class StreamTest : public ::testing::Test {
protected:
    StreamTest() {
        rm_double::reset();
        sim::CameraModules& m = b.cameras();
        m.imx060()->set_power_check([&m] { return m.pin_high(37); });
    }
    Board b;
};

TEST_F(StreamTest, FramesInBoardTimeEachTheSceneAndExposureFromTwoFramesLater) {
    constexpr int kFrames = 8, kChangeAt = 3;
    std::vector<uint32_t> handed;
    std::vector<std::vector<uint16_t>> pictures;
    std::vector<uint64_t> doneAt;
    std::vector<CAMERA_EXPOSURE_ANSWER> reports;
    uint64_t changedAt = 0;
    uint32_t st = 9;
    Client* client = nullptr;
    std::vector<int> kinds;
    std::vector<uint64_t> times;
    b.run([&] {
        Streamer s;
        st = s.start(20000, 0);
        ASSERT_EQ(st, 0u) << b.console();
        for (int f = 0; f < kFrames; ++f) {
            CAMERA_FRAME_WAIT w;
            ASSERT_EQ(s.wait(&w), 0u) << f << b.console();
            handed.push_back(w.address);
            doneAt.push_back(camera_test::now_us());
            pictures.push_back(read_frame(w.address));
            CAMERA_EXPOSURE_ANSWER a{};
            ASSERT_EQ(s.query(15, &a), 0u);
            reports.push_back(a);
            if (f == kChangeAt) {
                // Under group hold: 30000 us and gain step 20 (code 192, x4).
                SENSOR_EXPOSURE_REQUEST e{};
                e.exposure = 30000;
                e.gainStep = 20;
                e.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
                ASSERT_EQ(s.config(1, &e), 0u);
                // The group hold ends with the call: the release.
                changedAt = camera_test::now_us();
            }
        }
        // The client's records grow in the receiver's interrupt: read once
        // the camera is gone.
        s.stop();
        kinds = s.client.kinds;
        times = s.client.times;
        client = nullptr;
    });
    (void)client;
    sim::Csi2FrameGenerator& gen = b.cameras().generator(0);
    const auto frames = gen.frames();
    ASSERT_GE(frames.size(), size_t(kFrames));
    EXPECT_TRUE(gen.faults().empty()) << gen.faults()[0];
    // One frame period apart in board time; ping and pong in turn, the pong
    // bit with them; the ring order of the three buffers.
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].start_ns - frames[i - 1].start_ns, kFrameNs) << i;
        EXPECT_EQ(frames[i].pong[0], !frames[i - 1].pong[0]) << i;
        EXPECT_EQ(frames[i].end_ns - frames[i].start_ns, kH * kLineNs) << i;
    }
    EXPECT_FALSE(frames[0].pong[0]);
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(handed[f], frames[f].address[0]) << f;
        EXPECT_EQ(handed[f], handed[f % 3]) << f;
    }
    EXPECT_NE(handed[0], handed[1]);
    EXPECT_NE(handed[1], handed[2]);
    EXPECT_NE(handed[0], handed[2]);
    // Frame start, line 500, frame end in that order, at their times (the
    // firmware's clock counts a 32768 Hz counter and the callback runs once
    // the interrupt is taken: it reads behind board time, by less than two
    // counts).
    ASSERT_GE(kinds.size(), size_t(3 * kFrames));
    auto at = [](uint64_t fwUs, uint64_t boardNs) {
        const double lag = double(boardNs) / 1000.0 - double(fwUs);
        return ::testing::AssertionResult(lag > -1.0 && lag < 2e6 / 32768) << "lag " << lag << " us";
    };
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(kinds[3 * f], 3) << f;
        EXPECT_EQ(kinds[3 * f + 1], 1) << f;
        EXPECT_EQ(kinds[3 * f + 2], 0) << f;
        EXPECT_TRUE(at(times[3 * f], frames[f].start_ns)) << f;
        EXPECT_TRUE(at(times[3 * f + 1], frames[f].start_ns + 500 * kLineNs)) << f;
        EXPECT_TRUE(at(times[3 * f + 2], frames[f].end_ns)) << f;
    }
    // The exposure changed during frame n is in effect from n + 2 exactly.
    int n = -1;
    for (int f = 0; f < kFrames; ++f)
        if (frames[f].start_ns / 1000 <= changedAt && changedAt < frames[f].start_ns / 1000 + kFrameNs / 1000) n = f;
    ASSERT_GE(n, 0);
    for (int f = 0; f < kFrames; ++f) {
        const bool changed = f >= n + 2;
        EXPECT_EQ(frames[f].exposure_lines, changed ? 896u : 597u) << f;
        EXPECT_EQ(frames[f].gain_code, changed ? 192u : 0u) << f;
        const auto want = predicted(b.cameras().scene(), changed ? 30000 : 20000, changed ? 192 : 0, frames[f].start_ns,
                                    double(b.cameras().lv8093()->position()));
        EXPECT_TRUE(pictures[f] == want) << "frame " << f << " differs from the scene";
    }
    // Query 15 through the embedded line: the exposure in microseconds (whole
    // lines of the sensor's line time) and the gain step in effect; step 20
    // reads back once it is in effect.
    EXPECT_EQ(reports[0].gainStep, 0u);
    EXPECT_EQ(reports[0].exposure, (597u * kLineNs + 500) / 1000);
    EXPECT_EQ(reports[kFrames - 1].gainStep, 20u);
    EXPECT_EQ(reports[kFrames - 1].exposure, (896u * kLineNs + 500) / 1000);
    for (int f = 0; f <= n + 1 && f < kFrames; ++f) EXPECT_EQ(reports[f].gainStep, 0u) << f;
}

// The receiver writes each frame's lines as the sensor reads them out, 16
// at a time: the buffer, read in the middle of a frame, holds that frame's
// lines up to its last whole band read out and below them the frame the
// buffer held before (the ring of three: three frames earlier); at its end
// the frame is the scene's whole, as one write of the whole frame left it.
TEST_F(StreamTest, TheReceiverWritesEachFrameInBandsAsItsLinesAreReadOut) {
    constexpr int kFrames = 4;
    std::vector<uint32_t> handed;
    std::vector<std::vector<uint16_t>> pictures;
    std::vector<uint16_t> mid;
    uint64_t midNs = 0;
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(20000, 0), 0u) << b.console();
        for (int f = 0; f < kFrames; ++f) {
            CAMERA_FRAME_WAIT w;
            ASSERT_EQ(s.wait(&w), 0u) << f << b.console();
            handed.push_back(w.address);
            pictures.push_back(read_frame(w.address));
        }
        // Some 20 ms (two ticks) into the next frame, whose buffer is the
        // one of three frames before.
        Thalos_TaskSleep(2);
        midNs = b.board().clock().now_ns();
        mid = read_frame(handed[kFrames - 3]);
        // That frame's end.
        CAMERA_FRAME_WAIT w;
        ASSERT_EQ(s.wait(&w), 0u) << b.console();
        handed.push_back(w.address);
        pictures.push_back(read_frame(w.address));
        s.stop();
    });
    const auto frames = b.cameras().generator(0).frames();
    ASSERT_GT(frames.size(), size_t(kFrames));
    const sim::Csi2FrameGenerator::Frame& now = frames[kFrames];
    ASSERT_LT(now.start_ns, midNs);
    ASSERT_GT(now.end_ns, midNs) << "the buffer was read inside a frame";
    ASSERT_EQ(now.address[0], handed[kFrames - 3]);
    const double lens = double(b.cameras().lv8093()->position());
    const std::vector<uint16_t> want = predicted(b.cameras().scene(), 20000, 0, now.start_ns, lens);
    const std::vector<uint16_t>& before = pictures[kFrames - 3];
    // The lines read out by then, in whole bands of 16.
    const uint32_t written = uint32_t((midNs - now.start_ns) / kLineNs) / 16 * 16;
    ASSERT_GT(written, 0u);
    ASSERT_LT(written, kH);
    uint32_t newRows = 0, oldRows = 0, otherRows = 0;
    for (uint32_t y = 0; y < kH; ++y) {
        const auto row = [y](const std::vector<uint16_t>& px) { return px.begin() + long(size_t(y) * kW); };
        const bool isNew = std::equal(row(mid), row(mid) + kW, row(want));
        const bool isOld = std::equal(row(mid), row(mid) + kW, row(before));
        ASSERT_FALSE(isNew && isOld) << "line " << y << " is the same in both frames";
        if (y < written ? isNew : isOld) (y < written ? newRows : oldRows)++;
        else ++otherRows;
    }
    EXPECT_EQ(newRows, written) << "the new frame's lines read out by then";
    EXPECT_EQ(oldRows, kH - written) << "the old frame's lines below them";
    EXPECT_EQ(otherRows, 0u);
    // At their ends the frames are whole, as the scene renders them.
    for (int f = 1; f <= kFrames; ++f)
        EXPECT_TRUE(pictures[f] == predicted(b.cameras().scene(), 20000, 0, frames[f].start_ns, lens)) << f;
}

// After each frame, query 15 tells the exposure and the gain that frame was
// exposed with, as the receiver's generator recorded them: the exposure as
// whole lines of the sensor's own line time (4208 pixel clocks at 144 MHz
// in mode 1, not the 33.49 us the lines are computed with), the gain as the
// step of the analog code and digital gain in effect. Changes of the
// exposure alone, the gain alone, both, and two on consecutive frames; the
// sensor takes each from two frames after its release, the report follows
// the frame whatever the change.
struct ExposureChange {
    int afterFrame;   // written once frame `afterFrame` was handed over and reported
    uint32_t exposure, gainStep;
    uint8_t flags;
};
struct ExposureCase {
    const char* what;
    std::vector<ExposureChange> changes;
};
constexpr uint8_t kExp = SENSOR_EXP_VALID, kGain = SENSOR_GAIN_VALID;
const ExposureCase kExposureCases[] = {
    {"ExposureAlone", {{1, 8000, 0, kExp}}},
    {"GainAlone", {{1, 0, 20, kGain}}},
    {"BothOffTheLineGrid", {{1, 4990, 40, kExp | kGain}}},
    {"TwoOnConsecutiveFrames", {{1, 10000, 20, kExp | kGain}, {2, 30000, 0, kExp | kGain}}},
};

void PrintTo(const ExposureCase& c, std::ostream* os) { *os << c.what; }

// On a started stream, `frames` frames: after each its exposure report
// (query 15) goes into `reports`, then the changes due after that frame
// are written, as the video pipes write them.
void report_frames(Streamer& s, const std::vector<ExposureChange>& changes, int frames,
                   std::vector<CAMERA_EXPOSURE_ANSWER>& reports, Board& b) {
    for (int f = 0; f < frames; ++f) {
        CAMERA_FRAME_WAIT w;
        ASSERT_EQ(s.wait(&w), 0u) << f << b.console();
        CAMERA_EXPOSURE_ANSWER a{};
        ASSERT_EQ(s.query(15, &a), 0u);
        reports.push_back(a);
        for (const ExposureChange& ch : changes) {
            if (ch.afterFrame != f) continue;
            SENSOR_EXPOSURE_REQUEST e{};
            e.exposure = ch.exposure;
            e.gainStep = ch.gainStep;
            e.flags = ch.flags;
            ASSERT_EQ(s.config(1, &e), 0u);
        }
    }
}

class FrameReportTest : public StreamTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(FrameReportTest, EveryFramesReportTellsTheExposureAndGainThatFrameHad) {
    const ExposureCase& c = GetParam();
    // The gain steps used here by analog code and digital gain (the
    // sensor's table: step 20 is code 192, step 40 code 224 at x2).
    struct Gain {
        uint32_t step, code, digital;
    };
    const Gain gains[] = {{0, 0, 256}, {20, 192, 256}, {40, 224, 512}};
    auto step_of = [&](uint32_t code, uint32_t digital) {
        for (const Gain& g : gains)
            if (g.code == code && g.digital == digital) return g.step;
        return 99u;
    };
    constexpr int kFrames = 7;
    std::vector<CAMERA_EXPOSURE_ANSWER> reports;
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(20000, 0), 0u) << b.console();
        report_frames(s, c.changes, kFrames, reports, b);
        s.stop();
    });
    const auto frames = b.cameras().generator(0).frames();
    ASSERT_GE(frames.size(), size_t(kFrames));
    ASSERT_EQ(reports.size(), size_t(kFrames));
    bool changed = false;
    for (int f = 0; f < kFrames; ++f) {
        const auto& fr = frames[size_t(f)];
        changed |= fr.exposure_lines != frames[0].exposure_lines || fr.gain_code != frames[0].gain_code ||
                   fr.digital_gain != frames[0].digital_gain;
        EXPECT_EQ(reports[size_t(f)].exposure, (fr.exposure_lines * kLineNs + 500) / 1000)
            << "frame " << f << ": " << fr.exposure_lines << " lines";
        EXPECT_EQ(reports[size_t(f)].gainStep, step_of(fr.gain_code, fr.digital_gain))
            << "frame " << f << ": code " << fr.gain_code << ", digital " << fr.digital_gain;
    }
    EXPECT_TRUE(changed) << "the change reached a frame of the run";
}

INSTANTIATE_TEST_SUITE_P(Changes, FrameReportTest, ::testing::ValuesIn(kExposureCases),
                         [](const ::testing::TestParamInfo<ExposureCase>& i) { return std::string(i.param.what); });

// The OV5650 has no embedded line: query 15 answers from the sensor
// driver's delay line, which holds the sensor's gain back a step and
// reports the exposure last written with the gain written a step before
// (the OV5650's delays 0, 1, 0, 1), one step a frame. The frame wait is
// released as the video pipes have it, at the line event of the frame after
// the one it hands out, and the pipes read the report and write their
// changes then: a pair written then reaches the frame after the one being
// read out. So each report tells the exposure (in whole lines of the mode's
// 31.17 us) of the frame the sensor is reading out as it is taken, the one
// after the frame handed out, as the receiver's generator recorded it,
// through the exposure alone, the gain alone, both, and changes on
// consecutive frames. The gain it tells is that frame's too, but for one
// frame: a held-back gain that no further change carries is written by the
// read-back of the frame after (a frame later than a change would have
// written it), and the report of the next frame names it a frame before the
// sensor takes it.
const ExposureCase kOv5650Cases[] = {
    {"ExposureAlone", {{1, 8000, 0, kExp | kGain}}},
    {"GainAlone", {{1, 20000, 20, kExp | kGain}}},
    {"Both", {{1, 4990, 40, kExp | kGain}}},
    {"TwoOnConsecutiveFrames", {{1, 10000, 20, kExp | kGain}, {2, 30000, 0, kExp | kGain}}},
    {"ThreeInARow", {{1, 10000, 20, kExp | kGain}, {2, 30000, 40, kExp | kGain}, {3, 5000, 0, kExp | kGain}}},
};

class Ov5650ReportTest : public StreamTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(Ov5650ReportTest, EveryFramesReportTellsTheExposureAndGainThatFrameHad) {
    const ExposureCase& c = GetParam();
    // The OV5650's gain steps used here and their codes (its gain table).
    const std::pair<uint32_t, uint32_t> gains[] = {{0, 0x00}, {20, 0x1F}, {40, 0x7F}};
    auto step_of = [&](uint32_t code) {
        for (const auto& g : gains)
            if (g.second == code) return g.first;
        return 99u;
    };
    // Mode 5 (1920 x 1080, the 27 fps list): 3117 x 10 ns a line.
    auto lines_of = [](uint32_t us) { return (us * 100 + 3117 / 2) / 3117; };
    constexpr int kFrames = 9;
    std::vector<CAMERA_EXPOSURE_ANSWER> reports;
    b.run([&] {
        static const char* const names[] = {"OmniVision_OV5650_1", "AD5820_1", "CSI2B", nullptr};
        Streamer s;
        s.names = names;
        s.width = 1920;
        s.height = 1080;
        ASSERT_EQ(s.start(20000, 0, false), 0u) << b.console();
        report_frames(s, c.changes, kFrames, reports, b);
        s.stop();
    });
    const auto frames = b.cameras().generator(1).frames();
    ASSERT_GE(frames.size(), size_t(kFrames));
    ASSERT_EQ(reports.size(), size_t(kFrames));
    // Report k was taken while frame k + 1 was read out.
    std::string trace;
    for (int f = 0; f < kFrames; ++f)
        trace += "frame " + std::to_string(f) + ": " + std::to_string(frames[size_t(f)].exposure_lines) + " lines, code " +
                 std::to_string(frames[size_t(f)].gain_code) + "; report " + std::to_string(reports[size_t(f)].exposure) +
                 " us, step " + std::to_string(reports[size_t(f)].gainStep) + "\n";
    std::set<uint32_t> exposures, codes;
    for (int k = 0; k + 1 < kFrames; ++k) {
        const size_t f = size_t(k) + 1;
        const auto& fr = frames[f];
        exposures.insert(fr.exposure_lines);
        codes.insert(fr.gain_code);
        EXPECT_EQ(lines_of(reports[size_t(k)].exposure), fr.exposure_lines) << "report " << k << "\n" << trace;
        const uint32_t step = reports[size_t(k)].gainStep;
        if (step == step_of(fr.gain_code)) continue;
        // The one report that leads the sensor: the gain it names is the
        // next frame's, and the frame before had the same gain.
        ASSERT_GT(k, 0) << trace;
        ASSERT_LT(f + 1, frames.size()) << trace;
        EXPECT_EQ(step, step_of(frames[f + 1].gain_code)) << "report " << k << "\n" << trace;
        EXPECT_EQ(fr.gain_code, frames[f - 1].gain_code) << "report " << k << "\n" << trace;
        EXPECT_EQ(reports[size_t(k) - 1].gainStep, step_of(fr.gain_code)) << "report " << k << "\n" << trace;
    }
    // Every change reached a frame of the run.
    std::set<uint32_t> wantExposures{lines_of(20000)}, wantCodes{0};
    for (const ExposureChange& ch : c.changes) {
        wantExposures.insert(lines_of(ch.exposure));
        wantCodes.insert(gains[ch.gainStep / 20].second);
    }
    EXPECT_EQ(exposures, wantExposures) << trace;
    EXPECT_EQ(codes, wantCodes) << trace;
}

// Before the first exposure request since the mode was last set, the delay
// line holds nothing to repeat: the read-back writes nothing to the sensor
// (a repeat of its empty entries would set 0 lines with the flags of the
// request made before the mode).
TEST_F(StreamTest, AnOv5650ReadBackBeforeAnyRequestLeavesTheSensorAlone) {
    size_t before = 0, after = 0;
    b.run([&] {
        static const char* const names[] = {"OmniVision_OV5650_1", "AD5820_1", "CSI2B", nullptr};
        Streamer s;
        s.names = names;
        s.width = 1920;
        s.height = 1080;
        ASSERT_EQ(s.start(20000, 0, false, true), 0u) << b.console();
        CAMERA_FRAME_WAIT w;
        ASSERT_EQ(s.wait(&w), 0u) << b.console();
        before = b.cameras().ov5650(1)->log().size();
        for (int i = 0; i < 2; ++i) {
            CAMERA_EXPOSURE_ANSWER a{};
            ASSERT_EQ(s.query(15, &a), 0u);
        }
        after = b.cameras().ov5650(1)->log().size();
        s.stop();
    });
    EXPECT_EQ(after, before) << "register writes by the read-back";
}

INSTANTIATE_TEST_SUITE_P(Changes, Ov5650ReportTest, ::testing::ValuesIn(kOv5650Cases),
                         [](const ::testing::TestParamInfo<ExposureCase>& i) { return std::string(i.param.what); });

// A receiver given the second viewpoint of a stereo pair delivers the
// scene seen from there: near objects and background shifted apart, the
// whole picture moved down.
// The ISP takes receiver A's frames live while the imaging subsystem's
// input select (control register 0x50000080, bits 3:2) is 0, as a raw
// capture sets it, and not while it names the receiver block's memory read
// (2, the preview's frames from memory) or receiver B (1).
TEST_F(StreamTest, TheIspTakesTheLiveStreamOfTheReceiverItsInputSelectNames) {
    constexpr uint32_t kIssCtrl = 0x50000080u;
    struct Phase {
        uint32_t select;
        uint64_t from_ns = 0, to_ns = 0;
    } phases[] = {{2}, {0}, {1}, {0}};
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(20000, 0), 0u) << b.console();
        CAMERA_FRAME_WAIT w;
        ASSERT_EQ(s.wait(&w), 0u);
        for (Phase& ph : phases) {
            hw_write32(kIssCtrl, (hw_read32(kIssCtrl) & ~0xCu) | (ph.select << 2));
            ph.from_ns = camera_test::now_us() * 1000;
            for (int f = 0; f < 2; ++f) ASSERT_EQ(s.wait(&w), 0u);
            ph.to_ns = camera_test::now_us() * 1000;
        }
        s.stop();
    });
    const auto frames = b.cameras().generator(0).frames();
    for (const Phase& ph : phases) {
        SCOPED_TRACE(ph.select);
        int seen = 0;
        for (const auto& f : frames) {
            if (f.start_ns < ph.from_ns || f.end_ns > ph.to_ns) continue;
            ++seen;
            EXPECT_EQ(f.to_isp, ph.select == 0) << "frame from " << f.start_ns;
        }
        EXPECT_GE(seen, 1);
    }
}

TEST_F(StreamTest, AReceiverWithASecondViewpointDeliversTheSceneSeenFromThere) {
    const sim::camera::Viewpoint view{24, 6, 4};
    b.cameras().generator(0).set_viewpoint(view);
    std::vector<std::vector<uint16_t>> pictures;
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(20000, 0), 0u) << b.console();
        for (int f = 0; f < 2; ++f) {
            CAMERA_FRAME_WAIT w;
            ASSERT_EQ(s.wait(&w), 0u) << f << b.console();
            pictures.push_back(read_frame(w.address));
        }
        s.stop();
    });
    const auto frames = b.cameras().generator(0).frames();
    ASSERT_GE(frames.size(), 2u);
    const double lens = double(b.cameras().lv8093()->position());
    for (int f = 0; f < 2; ++f) {
        const sim::camera::Viewpoint& v = frames[f].geometry.view;
        EXPECT_EQ(v.near_dx, 24);
        EXPECT_EQ(v.far_dx, 6);
        EXPECT_EQ(v.dy, 4);
        const auto seen = predicted(b.cameras().scene(), 20000, 0, frames[f].start_ns, lens, view);
        const auto first = predicted(b.cameras().scene(), 20000, 0, frames[f].start_ns, lens);
        EXPECT_TRUE(pictures[f] == seen) << "frame " << f << " is not the scene from the second viewpoint";
        EXPECT_FALSE(pictures[f] == first) << "frame " << f << " is the first viewpoint's";
    }
}

TEST_F(StreamTest, FifoOverflowRaisesLineEightAndEventKindTwo) {
    std::vector<int> kinds;
    uint32_t lineStatus = 0;
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(10000, 0, false), 0u) << b.console();
        ASSERT_EQ(s.config(24, nullptr), 0u);
        uint8_t two = 2;
        ASSERT_EQ(s.config(14, &two), 0u);
        CAMERA_FRAME_WAIT w;
        ASSERT_EQ(s.wait(&w), 0u);
        s.client.kinds.clear();
        b.cameras().generator(0).inject_fifo_overflow();
        ASSERT_EQ(s.wait(&w), 0u);
        ASSERT_EQ(s.wait(&w), 0u);
        lineStatus = hw_read32(0x50001000u + 0x18);
        uint8_t k2 = 2;
        s.config(16, &k2);
        s.stop();
        kinds = s.client.kinds;
    });
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 2), kinds.end()) << "event kind 2";
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
    EXPECT_EQ(lineStatus & (1u << 8), 0u) << "acknowledged";
}

// The flash through the camera while the IMX060 streams: config 3 sets the
// FLD73120 model's registers; control 0 fires the strobe, and the light
// pulse falls into the exposure windows of the lines of the following
// frame: every line whose window takes in the whole pulse is brighter than
// the scene without flash, every line whose window misses the pulse is the
// scene's, bit for bit; control 4 ends the strobe mode (the chip keeps its
// registers: a strobe pulse ends by itself) and no light follows.
TEST_F(StreamTest, FlashFiresIntoTheFollowingFrameAndStops) {
    constexpr int kFrames = 5, kFireAfter = 0, kStopAfter = 2;
    std::vector<std::vector<uint16_t>> pictures;
    std::vector<uint32_t> handed;
    uint8_t regs[6] = {}, regsAfterStop[6] = {};
    std::vector<sim::StrobePulse> pulses;
    uint64_t stoppedAt = 0;
    std::vector<uint32_t> st;
    b.run([&] {
        Streamer s;
        ASSERT_EQ(s.start(20000, 0, false), 0u) << b.console();
        FLASH_CONFIG_RECORD rec{};
        rec.mode = 0;
        rec.flagA = 1;
        rec.intensityA = 100;
        rec.durationA = 5000;
        rec.wordA3 = 10;
        st.push_back(s.config(3, &rec));
        for (int r = 0; r < 6; ++r) regs[r] = b.cameras().flash()->reg(r);
        for (int f = 0; f < kFrames; ++f) {
            CAMERA_FRAME_WAIT w;
            ASSERT_EQ(s.wait(&w), 0u) << f << b.console();
            handed.push_back(w.address);
            pictures.push_back(read_frame(w.address));
            if (f == kFireAfter) st.push_back(s.control(3, 0, nullptr));
            if (f == kStopAfter) {
                st.push_back(s.control(3, 4, nullptr));
                stoppedAt = b.board().clock().now_ns();
                for (int r = 0; r < 6; ++r) regsAfterStop[r] = b.cameras().flash()->reg(r);
            }
        }
        pulses = b.cameras().flash()->pulses();
        s.stop();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0}));
    // The configuration on the chip: flash mode with intensity 100 (32 of
    // 32 in register 1, with bit 7), register 2's bits 0-4 16.
    EXPECT_EQ(regs[1], 0x80 | 32);
    EXPECT_EQ(regs[2] & 0x1F, 16);
    EXPECT_TRUE(std::equal(regs, regs + 6, regsAfterStop)) << "the strobe mode's stop writes nothing";
    ASSERT_EQ(pulses.size(), 1u) << "one pulse, none after the stop";
    EXPECT_LT(pulses[0].start_ns + pulses[0].width_ns, stoppedAt);
    const sim::StrobePulse& p = pulses[0];
    ASSERT_GT(p.width_ns, 0u);
    const auto frames = b.cameras().generator(0).frames();
    ASSERT_GE(frames.size(), size_t(kFrames));
    const uint64_t lines = 597, exposureNs = lines * kLineNs;
    int litFrames = 0;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(handed[f], frames[f].address[0]) << f;
        const auto plain = predicted(b.cameras().scene(), 20000, 0, frames[f].start_ns,
                                     double(b.cameras().lv8093()->position()));
        int lit = 0, missed = 0;
        for (uint32_t y = 0; y < kH; ++y) {
            const uint64_t t0 = frames[f].start_ns - exposureNs + y * kLineNs, t1 = t0 + exposureNs;
            const bool misses = t1 <= p.start_ns || t0 >= p.start_ns + p.width_ns;
            const bool takesAll = t0 <= p.start_ns && p.start_ns + p.width_ns <= t1;
            const uint16_t* got = &pictures[f][size_t(y) * kW];
            const uint16_t* want = &plain[size_t(y) * kW];
            if (misses) {
                ++missed;
                EXPECT_TRUE(std::equal(got, got + kW, want)) << "frame " << f << " line " << y << ": not the scene";
            } else if (takesAll) {
                ++lit;
                double sg = 0, sw = 0;
                for (uint32_t x = 0; x < kW; ++x) sg += got[x], sw += want[x];
                // The pulse adds a quarter of the exposure's light (5 ms of
                // 20 ms at full level) to the signal above black.
                EXPECT_GT(sg, sw * 1.1) << "frame " << f << " line " << y;
            }
        }
        if (lit) ++litFrames;
        EXPECT_GT(missed, 0) << f;
    }
    EXPECT_EQ(litFrames, 1) << "the pulse falls into one frame's exposure";
}

// Two OV5650 modules (sockets 2 and 1, receivers A and B), receiver B's
// frames 5 ms after receiver A's: control 5 on the first camera measures
// the gap at the frame starts (polling with interrupts held off) and has
// the sensor whose frames came first adjusted by it; from then on the
// frames start together, within the firmware clock's count. The contexts
// have no buffers: nothing is rendered, only the frame events count.
struct StereoOwner {
    sim::CameraModules* cams;
    uint64_t frameNs;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    static uint32_t adjust(void* owner, uint32_t index, uint32_t us) {
        auto* o = static_cast<StereoOwner*>(owner);
        o->calls.emplace_back(index, us);
        // The sensor of `index` (0: receiver A's) starts its frames later.
        sim::Csi2FrameGenerator& g = o->cams->generator(index == 0 ? 0 : 1);
        if (us) g.set_phase((g.phase() + uint64_t(us) * 1000) % o->frameNs);
        return 0;
    }
};

// B's frame starts after A's, on the frame period's circle.
uint64_t b_after_a(uint64_t a, uint64_t b, uint64_t period) { return (b + period - a % period) % period; }

TEST(StereoStream, PairWithAPhaseOffsetSynchronisesThroughControlFive) {
    constexpr uint64_t kOffsetNs = 5000000;
    // The firmware's microsecond clock counts a 32768 Hz counter.
    constexpr uint32_t kCounterTickUs = 31;
    Board b;
    rm_double::reset();
    sim::CameraModules& cams = b.cameras();
    ASSERT_TRUE(cams.place(0, "none"));
    ASSERT_TRUE(cams.place(2, "ov5650"));
    uint32_t st = 9, stB = 9;
    StereoOwner owner{&cams, 0, {}};
    uint64_t gapBefore = 0, gapAfter = 0, framesA = 0, framesB = 0;
    uint32_t controlB = 0xFFFFFFFFu;
    std::vector<uint64_t> countsAfterClose;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        const char* namesA[] = {"OmniVision_OV5650_2", "AD5820_2", "CSI2A_2", nullptr};
        const char* namesB[] = {"OmniVision_OV5650_1", "AD5820_1", "CSI2B", nullptr};
        MSP_HANDLE cam[2] = {};
        const char* const* names[2] = {namesA, namesB};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(MSP_init(&cam[i], "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, nullptr), 0u);
            ASSERT_EQ(comp(cam[i])->open(cam[i], const_cast<char**>(names[i])), 0u) << i << b.console();
            CAMERA_MODE_REQUEST m;
            std::memset(&m, 0, sizeof m);
            m.kind = 1;
            m.rate = 15 << 8;
            ASSERT_EQ(MSP_config(cam[i], 0, &m), 0u);
            CAMERA_CONTROL_REQUEST sensor{1, nullptr};
            ASSERT_EQ(MSP_control(cam[i], 0, &sensor), 0u);
        }
        cams.generator(1).set_phase(kOffsetNs);
        uint16_t ctx0 = 0;
        CAMERA_CONTROL_REQUEST start{0, &ctx0};
        for (MSP_HANDLE h : cam) ASSERT_EQ(MSP_control(h, 0, &start), 0u);
        VKMM_OSAL_SleepTask(400);
        const auto a = cams.generator(0).frames(), bb = cams.generator(1).frames();
        ASSERT_GE(a.size(), 2u);
        ASSERT_FALSE(bb.empty());
        owner.frameNs = a[1].start_ns - a[0].start_ns;
        gapBefore = b_after_a(a.back().start_ns, bb.back().start_ns, owner.frameNs);
        csi2rx_event_clear(0, 0, 0);
        csi2rx_event_clear(1, 0, 0);
        CSI_SYNC_REQUEST sync{StereoOwner::adjust, &owner, 0, 500};
        CAMERA_CONTROL_REQUEST sel{0, &sync};
        st = MSP_control(cam[0], 5, &sel);
        stB = MSP_control(cam[1], 5, &sel);
        VKMM_OSAL_SleepTask(400);
        const auto a2 = cams.generator(0).frames(), b2 = cams.generator(1).frames();
        gapAfter = b_after_a(a2.back().start_ns, b2.back().start_ns, owner.frameNs);
        framesA = a2.size();
        framesB = b2.size();
        // Each camera stopped, closed and de-initialised in turn: the
        // second receiver still stops after the first camera is gone.
        for (MSP_HANDLE h : cam) {
            CAMERA_CONTROL_REQUEST stop{0, nullptr};
            MSP_control(h, 4, &stop);
            comp(h)->close(h);
            MSP_deInit(h);
        }
        controlB = hw_read32(CSI2_RX_B_BASE + 0x40);
        countsAfterClose.push_back(cams.generator(0).frame_count());
        countsAfterClose.push_back(cams.generator(1).frame_count());
        VKMM_OSAL_SleepTask(200);
        countsAfterClose.push_back(cams.generator(0).frame_count());
        countsAfterClose.push_back(cams.generator(1).frame_count());
        camrig::bring_down(sys);
    });
    EXPECT_EQ(st, 0u) << b.console();
    EXPECT_EQ(stB, 2u) << "control 5 on receiver B";
    ASSERT_GT(owner.frameNs, 0u);
    EXPECT_EQ(gapBefore, kOffsetNs);
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0].first, 0u) << "receiver A's frames came first: its sensor waits";
    EXPECT_NEAR(double(owner.calls[0].second), kOffsetNs / 1000.0, kCounterTickUs);
    EXPECT_EQ(owner.calls[1], std::make_pair(0u, 0u)) << "the adjustment ends";
    // A's frames moved by the measured gap: what is left is the clock's
    // error in the measurement.
    const uint64_t moved = uint64_t(owner.calls[0].second) * 1000;
    const uint64_t left = moved > kOffsetNs ? owner.frameNs - (moved - kOffsetNs) : kOffsetNs - moved;
    EXPECT_EQ(gapAfter, left);
    EXPECT_LE(std::min(gapAfter, owner.frameNs - gapAfter), uint64_t(kCounterTickUs) * 1000);
    // Frames went on both sides after the adjustment (400 ms at 15 fps).
    EXPECT_GE(framesA, 8u);
    EXPECT_GE(framesB, 8u);
    EXPECT_EQ(controlB & 1u, 0u) << "receiver B's interface is off";
    ASSERT_EQ(countsAfterClose.size(), 4u);
    EXPECT_LE(countsAfterClose[2], countsAfterClose[0] + 1) << "at most the frame in flight";
    EXPECT_LE(countsAfterClose[3], countsAfterClose[1] + 1) << "at most the frame in flight";
}

}  // namespace
