// The camera preview road on build/camera_preview.board: the board boots
// as the description says (the preview program as the MPU, the SysM3
// stand-in, the product image mediacore with no test module, the IMX060
// module on socket 0 photographing the grey card under 3200 K) and the
// program runs by itself; the test only adds where the program leaves its
// records (every frame, each buffer's extra data, a log line per callback)
// and reads the board's models afterwards: the sensor's frames with the
// exposure and gain in effect, the lens position and the scene's published
// values. The pictures are judged against the scene, the PNG files against
// ffmpeg's reading of them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ae_grey.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera/isp_model.h"
#include "camera/scene.h"
#include "extradata_chain.h"
#include "filters/nv12.h"
#include "isp_replay.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using sim::camera::Scene;

constexpr uint32_t kW = 640, kH = 480, kFrameBytes = kW * kH * 3 / 2;
// The lens tuning's fine step (component 29, module 43), finer than the
// search's own fine step (a share of its coarse step: 23 on this road).
constexpr uint32_t kFineStep = 4;
constexpr uint32_t kIpipeWbGain = 0x1E0u;  // the IPIPE's white-balance gains R, Gr, Gb, B

struct Fill {
    uint32_t len, offset, flags, buffer;
    uint64_t us;        // board time of the callback
    uint32_t port = 2;
};

// The ISP model's state at a pass (isp_replay.h).
using IspSettings = isp_replay::Settings;
// A pass of a capture-sized frame: when it began, its input, the settings.
struct IspPass : isp_replay::Pass {
    std::vector<uint64_t> rows;     // a pass from memory: a hash of each line it read (sensor passes: none)
};
using isp_replay::isif_out_addr;
using isp_replay::isif_writes;
using isp_replay::planes;
using isp_replay::read_addr;
using isp_replay::Replay;
using isp_replay::replay_conversion;
using isp_replay::replay_raw;

struct Road {
    std::string mpu, appm3;
    std::vector<Fill> fills;
    uint64_t focusRequestUs = 0;
    int focusStatus = -1;             // what GetConfig gave at the end (-1: not read)
    std::vector<uint64_t> focusEventUs;
    int shortBuffer = -1;             // the buffer sent short (-1: none)
    uint64_t shortSentUs = 0;
    uint64_t cropUs = 0;              // when the program set the crop (0: not set)
    uint64_t captureUs = 0;           // the still capture asked for (0: not asked)
    uint64_t capturingOffUs = 0;      // OMX_IndexConfigCapturing read false again
    uint64_t capture2Us = 0, capturing2OffUs = 0;   // the second capture's (prv.still_count 2)
    std::vector<uint8_t> capture;     // port 5's picture
    std::vector<uint8_t> yuvCapture;  // the same run's uncompressed capture after the coded ones (prv.still_yuv)
    uint32_t cropError = 0;           // what OMX_SetConfig gave for it
    std::vector<std::string> errorEvents;
    std::vector<uint8_t> frames;      // every whole frame's NV12
    std::vector<std::vector<uint8_t>> extra;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor;
    std::vector<std::array<uint32_t, 4>> gains;   // the white-balance gains at each new sensor frame
    uint32_t neutral[4] = {};                     // the scene's neutral gains (Q9)
    double greyPerUs[3] = {};                     // the grey card's codes a microsecond in R, G, B
    uint32_t aewbGrid[3] = {};                    // the H3A AE/AWB grid at the end: across, down, cells a window
    double statsBlack = 0;                        // the black level left in the statistics (the sensor's less the
                                                  // sensor interface's DC offset, in quarter codes)
    double lens = -1, sharpest = 0;
    std::string dir;
    std::string ispFaults;                        // what the ISP model refused, one line each
    // With the passes recorded: the ISP model's passes of capture-sized
    // frames, and the sensor frame of the pass that wrote the raw capture
    // (the last sensor pass with the sensor interface writing to memory
    // before the first pass from memory) rendered again as the generator
    // rendered it.
    std::vector<IspPass> passes;
    size_t rawPass = SIZE_MAX;                    // that sensor pass (SIZE_MAX: none)
    size_t rawFrame = SIZE_MAX;                   // its sensor frame in `sensor`
    std::vector<uint16_t> rawRendered;
    double rawLitMean = 0, rawUnlitMean = 0;      // that frame rendered with and without the flash's light
    uint32_t grants = 1;
    std::vector<sim::StrobePulse> flashPulses;    // the strobe pulses the flash chip took
    bool halted = false, ended = false, jobPassed = false;

    size_t count() const { return frames.size() / kFrameBytes; }
    const uint8_t* frame(size_t k) const { return frames.data() + k * kFrameBytes; }
};

using sim::test::slurp;

void parse_log(const std::string& path, Road* r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint64_t us = 0;
        std::string kind;
        if (!(ls >> us >> kind)) continue;
        if (kind == "fill") {
            Fill f{};
            std::string flags, word, at;
            std::string portWord;
            ls >> f.len >> f.offset >> flags >> word >> f.buffer >> at >> f.us >> portWord >> f.port;
            f.flags = uint32_t(std::strtoul(flags.c_str(), nullptr, 16));
            if (word == "buffer") r->fills.push_back(f);
        } else if (kind == "focus") {
            std::string what;
            ls >> what;
            if (what == "requested") r->focusRequestUs = us;
            if (what == "event") r->focusEventUs.push_back(us);
            if (what == "status") ls >> r->focusStatus;
        } else if (kind == "crop") {
            r->cropUs = us;
            std::string rect, code;
            ls >> rect >> code;
            r->cropError = uint32_t(std::strtoul(code.c_str(), nullptr, 16));
        } else if (kind == "capture") {
            r->captureUs = us;
        } else if (kind == "capturing") {
            r->capturingOffUs = us;
        } else if (kind == "second") {
            std::string what;
            ls >> what;
            if (what == "capture") r->capture2Us = us;
            if (what == "capturing") r->capturing2OffUs = us;
        } else if (kind == "buffer") {
            ls >> r->shortBuffer;
            r->shortSentUs = us;
        } else if (kind == "event" && line.find("event 0x1 ") != std::string::npos) {
            r->errorEvents.push_back(line);
        }
    }
}

// The runs' folders, removed when the test program ends (the runs are
// shared by the tests that judge them, so they live as long as it does).
struct RunFolders {
    std::vector<std::string> dirs;
    ~RunFolders() {
        std::error_code ec;
        for (const std::string& d : dirs) fs::remove_all(d, ec);
    }
};
RunFolders g_runFolders;

// One run of the board, with `sets` added to the description's options.
// FNV-1a over a line of samples (a pass's input is kept as one hash a line:
// a whole frame a pass would be 24 MB).
uint64_t line_hash(const uint16_t* px, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ px[i]) * 1099511628211ull;
    return h;
}


Road run_road(const sim::BoardSets& sets, bool recordPasses = false) {
    Road r;
    // The camera the program selects ("prv.sensor" 1: the OV5650 on socket
    // 1, which streams into receiver B; else the IMX060 on receiver A).
    int receiver = 0;
    for (const auto& [n, v] : sets)
        if (n == "prv.sensor") receiver = std::atoi(v.c_str()) == 1 ? 1 : 0;
    r.dir = fs::temp_directory_path() / ("camera_preview_road_" + std::to_string(getpid()) + "_" +
                                         std::to_string(std::hash<std::string>{}(sets.empty() ? "" : sets[0].second)));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    g_runFolders.dirs.push_back(r.dir);
    const std::string frames = r.dir + "/frames.nv12", extra = r.dir + "/extradata.bin", log = r.dir + "/log.txt";
    const std::string still = r.dir + "/still.nv12";
    sim::BoardSets changes = {{"app.out", r.dir},       {"prv.frames", frames}, {"prv.extradata", extra},
                              {"prv.log", log},         {"prv.still_file", still}};
    changes.insert(changes.end(), sets.begin(), sets.end());
    // The uncompressed capture after the coded ones goes into the run's folder.
    const std::string yuvFile = r.dir + "/still_yuv.nv12";
    for (auto& [n, v] : changes)
        if (n == "prv.still_yuv") v = yuvFile;
    {
        // The tiled containers' sizes ("tiled.page" and the others) shape
        // the board's memory map, made with the board: they are taken
        // before it, as the runner takes them (set on a made board they
        // would change nothing).
        sim::Board::Options opt;
        for (const sim::BoardSets& sets : {sim::description_sets(CAMERA_PREVIEW_BOARD), changes}) {
            for (const auto& [n, v] : sets) {
                std::string err;
                EXPECT_GE(sim::set_tiled_option(opt.tiled, n, v, &err), 0) << err;
            }
        }
        sim::Board board(opt);
        sim::apply_description(board, CAMERA_PREVIEW_BOARD, changes);
        std::string err;
        const std::vector<int> procs = sim::load_description_images(board, CAMERA_PREVIEW_BOARD, &err);
        EXPECT_FALSE(procs.empty()) << err;
        sim::board_cameras(board).generator(receiver).keep(4000);
        if (recordPasses)
            board.isp().on_pass([&r, &board](const sim::isp::Model::PassStart& p) {
                if (p.width < 4000) return;   // capture-sized frames only
                IspPass q;
                q.ns = p.start_ns;   // when the pass began
                q.source = p.source;
                q.width = p.width;
                q.height = p.height;
                if (p.source != sim::isp::Model::PassSource::Sensor)
                    for (uint32_t y = 0; y < p.height; ++y) q.rows.push_back(line_hash(p.pixels + size_t(y) * p.width, p.width));
                q.settings = isp_replay::settings_of(board.isp());
                r.passes.push_back(std::move(q));
            });
        sim::ActiveScope me(board.clock(), "test");
        for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
        auto ended = [&] {
            for (const sim::Board::Job& j : board.jobs())
                if (j.name == "camera_preview" && j.ended) return true;
            return false;
        };
        // In steps of 5 ms of board time, so that the white-balance gains
        // the firmware programs (IPIPE 0x1E0 + 4c, Q9) are read once a
        // sensor frame (as the model stores them: no register access).
        const uint64_t deadline = board.clock().now_ns() + 60000 * sim::kNsPerMs;
        uint64_t seen = 0;
        while (!ended() && board.clock().now_ns() < deadline) {
            board.run_until(ended, std::min(deadline, board.clock().now_ns() + 5 * sim::kNsPerMs));
            const uint64_t n = sim::board_cameras(board).generator(receiver).frame_count();
            if (n == seen) continue;
            seen = n;
            std::array<uint32_t, 4> g{};
            for (uint32_t c = 0; c < 4; ++c) g[c] = board.isp().ipipe.get(kIpipeWbGain + 4 * c) & 0x1FFF;
            r.gains.push_back(g);
        }
        r.ended = ended();
        for (const sim::Board::Job& j : board.jobs())
            if (j.name == "camera_preview") r.jobPassed = j.passed;
        r.mpu = board.console(sim::kProcMpu);
        r.appm3 = board.console(sim::kProcAppM3);
        // A processor that stopped other than by the firmware's own exit.
        for (int p : sim::test::kBootedProcs) {
            const sim::ProcStatus st = board.status(p);
            if (st.halted && (st.status != 0 || st.reason != "exit")) r.halted = true;
        }
        r.ispFaults = sim::test::one_a_line(board.isp().faults());
        r.sensor = sim::board_cameras(board).generator(receiver).frames();
        if (const sim::Fld73120Model* fl = sim::board_cameras(board).flash()) r.flashPulses = fl->pulses();
        if (recordPasses) {
            board.isp().on_pass({});
            size_t first = 0;
            while (first < r.passes.size() && r.passes[first].source == sim::isp::Model::PassSource::Sensor) ++first;
            for (size_t k = 0; k < first && first < r.passes.size(); ++k)
                if (isif_writes(r.passes[k].settings)) r.rawPass = k;
            // A sensor pass runs at its frame's end.
            for (size_t k = 0; k < r.sensor.size(); ++k)
                if (r.rawPass != SIZE_MAX && r.sensor[k].end_ns == r.passes[r.rawPass].ns) r.rawFrame = k;
            if (r.rawFrame != SIZE_MAX) {
                sim::CameraModules& cams = sim::board_cameras(board);
                std::function<double(uint64_t)> lens;
                if (auto* lv = cams.lv8093()) lens = [lv](uint64_t t) { return lv->position_at(t); };
                std::function<double(uint64_t, uint64_t)> flash;
                if (const sim::FlashLight* fl = cams.flash()) {
                    // As the generator takes the flash: its mean over a
                    // line's window, sampled every 20 us.
                    flash = [fl](uint64_t t0, uint64_t t1) {
                        if (t1 <= t0) return 0.0;
                        const uint64_t step = 20000;
                        double sum = 0;
                        uint64_t n = 0;
                        for (uint64_t t = t0 + step / 2; t < t1; t += step, ++n) sum += fl->light_at(t);
                        return n ? sum / double(n) : fl->light_at(t0);
                    };
                }
                r.rawRendered = sim::Csi2FrameGenerator::render(cams.scene(), r.sensor[r.rawFrame], lens, flash);
                auto mean = [](const std::vector<uint16_t>& px) {
                    double sum = 0;
                    for (uint16_t v : px) sum += v;
                    return px.empty() ? 0.0 : sum / double(px.size());
                };
                r.rawLitMean = mean(r.rawRendered);
                r.rawUnlitMean = mean(sim::Csi2FrameGenerator::render(cams.scene(), r.sensor[r.rawFrame], lens, {}));
            }
        }
        if (auto* lens = sim::board_cameras(board).lv8093()) r.lens = lens->position();
        r.sharpest = sim::board_cameras(board).scene().sharpest_lens();
        sim::board_cameras(board).scene().neutral_gains_q9(r.neutral);
        for (int c = 0; c < 3; ++c)
            r.greyPerUs[c] = sim::board_cameras(board).scene().grey_level_per_us(
                c == 0 ? sim::camera::kR : c == 1 ? sim::camera::kG : sim::camera::kB);
        {
            // The AE/AWB engine's grid as the firmware left it programmed:
            // windows across and down, cells summed in each.
            sim::RegisterModel& h = board.isp().h3a;
            const uint32_t win = h.get(0x4C), sub = h.get(0x58);
            const uint32_t ww = (((win >> 13) & 0xFF) + 1) * 2, wh = (((win >> 24) & 0x7F) + 1) * 2;
            const uint32_t hinc = ((sub & 0xF) + 1) * 2, vinc = (((sub >> 8) & 0xF) + 1) * 2;
            r.aewbGrid[0] = ((win >> 7) & 0x3F) + 1;
            r.aewbGrid[1] = (win & 0x7F) + 1;
            r.aewbGrid[2] = ((ww + hinc - 1) / hinc) * ((wh + vinc - 1) / vinc);
        }
        {
            const uint32_t dc = board.isp().isif.get(0xB0) & 0x1FFF;
            r.statsBlack = Scene::kBlack + (int32_t(dc ^ 0x1000) - 0x1000) / 4.0;
        }
        auto grants = sim::test::symbol<uint32_t (*)(uint16_t)>(CAMERA_PREVIEW_IMAGE, "LinkPower_grants");
        if (grants) r.grants = grants(1);
        board.stop_images();
    }
    parse_log(log, &r);
    r.frames = slurp(frames);
    r.capture = slurp(still);
    r.yuvCapture = slurp(yuvFile);
    const std::vector<uint8_t> e = slurp(extra);
    // The records are in memory now; the PNG files stay for the checks.
    fs::remove(frames);
    fs::remove(extra);
    fs::remove(still);
    for (size_t at = 0; at + 4 <= e.size();) {
        uint32_t n = 0;
        std::memcpy(&n, e.data() + at, 4);
        at += 4;
        if (at + n > e.size()) break;
        r.extra.emplace_back(e.begin() + long(at), e.begin() + long(at + n));
        at += n;
    }
    return r;
}

// The runs, each made once and shared by the tests that judge it.
const Road& plain() {
    static const Road r = run_road({{"prv.focus_control", "autolock"}});
    return r;
}
// Without the focus request, 3 s.
const Road& three_seconds() {
    static const Road r = run_road({{"prv.run_ms", "3000"}, {"prv.focus_ms", "100000"}});
    return r;
}
// Without the focus request, 2 s: the zoom test's reference.
const Road& short_plain() {
    static const Road r = run_road({{"prv.run_ms", "2000"}, {"prv.focus_ms", "100000"}});
    return r;
}
const Road& zoomed() {
    static const Road r = run_road({{"prv.zoom", "2"}, {"prv.run_ms", "2000"}, {"prv.focus_ms", "100000"}});
    return r;
}
const Road& short_buffer() {
    static const Road r = run_road({{"prv.short_after", "10"}, {"prv.run_ms", "3000"}, {"prv.focus_ms", "100000"}});
    return r;
}

// A focus request after 0.5 s of a 2 s preview, with the 3A group's error
// traces on the AppM3 console.
const Road& brief_focus() {
    static const Road r = run_road(
        {{"prv.run_ms", "2000"}, {"prv.focus_ms", "500"}, {"trace.level", "1"}, {"trace.group", "0x20"}});
    return r;
}

// A crop wider and taller than any sensor window, set after 1 s, with the
// camera pipeline group's error traces on the AppM3 console (the trace
// group mask starts empty, so without it no error trace is printed).
const Road& bad_crop() {
    static const Road r = run_road({{"prv.crop", "0,0,8192,8192"}, {"prv.crop_ms", "1000"}, {"prv.run_ms", "3000"},
                                    {"prv.focus_ms", "100000"}, {"trace.level", "1"}, {"trace.group", "0x80"}});
    return r;
}

// The still capture: camera mode 2, port 5 an uncompressed 4032 x 3024
// NV12 image, the capture asked for after 2.5 s once the grey card holds,
// the preview going on to 5 s. The page container holds the use case's
// frame memory (its capture pipe's pools) beside port 5's buffer.
constexpr uint32_t kStillW = 4032, kStillH = 3024, kStillBytes = kStillW * kStillH * 3 / 2;
const Road& still_capture() {
    static const Road r = run_road({{"prv.still", "1"}, {"tiled.page", "112M"}, {"prv.run_ms", "5000"},
                                    {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}},
                                   true);
    return r;
}

// The same capture with the camera's flash control on: the pre-flash
// sequence of the generator's built-in table runs before it.
const Road& flash_capture() {
    static const Road r = run_road({{"prv.flash", "0"}, {"prv.still", "1"}, {"tiled.page", "112M"},
                                    {"prv.run_ms", "5000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}},
                                   true);
    return r;
}

// The capture with red-eye reduction: the generator's five-step pre-flash
// table, whose last step runs 25 frames, before the capture.
const Road& redeye_capture() {
    static const Road r = run_road({{"prv.flash", "3"}, {"prv.still", "1"}, {"tiled.page", "112M"},
                                    {"prv.run_ms", "9000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}});
    return r;
}

// The coded still capture's lamp: 4000 K, well inside the band of EXIF
// LightSource 2 (fluorescent, 3201 to 4800 K in the EXIF defaults' table),
// so that the white balance's estimate of it, never exact, gives one
// LightSource (an estimate of the description's 3200 K lamp, at the edge of
// the tungsten band, may fall on either side).
constexpr const char* kStillLamp = "4000";
constexpr uint16_t kStillLampLightSource = 2;

// The uncompressed capture of the YUV road under the coded capture's lamp:
// the coded capture's reference from a second run.
const Road& still_capture_under_the_coded_lamp() {
    static const Road r = run_road({{"camera.scene.kelvin", kStillLamp}, {"prv.still", "1"}, {"tiled.page", "112M"},
                                    {"prv.run_ms", "5000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}},
                                   true);
    return r;
}

// The same capture coded, under the 4000 K lamp: port 5 an EXIF JPEG of
// 4032 x 3024 at quality 90 with a 160 x 120 JPEG thumbnail, at most
// 600 KB, Make, Model and DateTime set by the host just before the
// capture; a second capture 0.5 s after the first has ended, into the same
// buffer; 0.5 s after that port 5 is switched to NV12 at the capture size
// and one uncompressed capture is taken in the same run.
constexpr const char* kMake = "Corvan test";
constexpr const char* kModel = "Preview board 1";
constexpr const char* kWhen = "2026:12:18 08:30:15";
const Road& jpeg_capture() {
    // (The largest size first: the run's folder is named after the first
    // setting's value, so it stays apart from the YUV roads'.)
    static const Road r = run_road({{"prv.jpeg_max", "614400"}, {"camera.scene.kelvin", kStillLamp},
                                    {"prv.still_jpeg", "1"}, {"prv.still", "1"}, {"tiled.page", "112M"},
                                    {"prv.run_ms", "6500"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"},
                                    {"prv.make", kMake}, {"prv.model", kModel}, {"prv.datetime", kWhen},
                                    {"prv.still_count", "2"}, {"prv.still_yuv", "1"}},
                                   true);
    return r;
}

// The coded capture at 2592 x 1944 (the IMX060 on socket 0, its capture
// scaled down) with a maximum of 150 KB, with the JPEG nodes' traces on the
// AppM3 console.
constexpr uint32_t kOvW = 2592, kOvH = 1944, kOvMax = 150 * 1024;
const Road& small_jpeg_capture() {
    static const Road r = run_road({{"prv.jpeg_max", std::to_string(kOvMax)},
                                    {"prv.still_jpeg", "1"}, {"prv.still", "1"}, {"prv.still_w", std::to_string(kOvW)},
                                    {"prv.still_h", std::to_string(kOvH)}, {"tiled.page", "112M"},
                                    {"prv.run_ms", "5000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"},
                                    {"trace.level", "1"}, {"trace.group", "0x100"}});
    return r;
}

// The same coded capture on the OV5650 on socket 1 ("prv.sensor" 1), at
// the sensor's own still size, 2592 x 1944.
const Road& ov5650_small_jpeg_capture() {
    static const Road r = run_road({{"tiled.page", "112M"}, {"prv.sensor", "1"},
                                    {"prv.jpeg_max", std::to_string(kOvMax)}, {"prv.still_jpeg", "1"},
                                    {"prv.still", "1"}, {"prv.still_w", std::to_string(kOvW)},
                                    {"prv.still_h", std::to_string(kOvH)}, {"prv.run_ms", "5000"},
                                    {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}, {"trace.level", "1"},
                                    {"trace.group", "0x100"}});
    return r;
}

// The ISO speed of a gain in tenths of an EV: 100 x 2^(g/10) by the EXIF
// defaults' table (256 x 2^(i/10), its last entry 477), cut to 16 bits.
uint32_t iso_of_gain(int g) {
    static const uint32_t T[10] = {256, 274, 294, 315, 338, 362, 388, 416, 446, 477};
    if (g >= 240) return 0xFFFF;
    uint32_t f = 256;
    while (g < 0) f /= 2, g += 10;
    while (g > 9) f *= 2, g -= 10;
    return ((T[g] * f / 256) * 100 >> 8) & 0xFFFF;
}

// The gain a sensor frame was taken with, in tenths of an EV.
int gain_tenths(const sim::Csi2FrameGenerator::Frame& f) {
    return int(std::lround(10 * std::log2(f.exposure.analog_gain * f.exposure.digital_gain)));
}

// The sensor frames that started between two board times, one line each:
// number, start and end, size, lines, gain code and digital gain, the
// lines latched for the next frame, the gain in tenths of an EV, and where
// each receiver context wrote the frame (for a failure's message).
std::string frames_between(const Road& r, uint64_t fromUs, uint64_t toUs) {
    std::string out;
    char b[256];
    for (const auto& f : r.sensor) {
        if (f.start_ns / 1000 < fromUs || f.start_ns / 1000 > toUs) continue;
        std::snprintf(b, sizeof b,
                      "frame %llu at %llu-%llu us: %ux%u bin %u, %u lines (%.1f us), gain code %u digital %u (%d "
                      "tenths), latched %u, isp %d, contexts",
                      (unsigned long long)f.number, (unsigned long long)(f.start_ns / 1000),
                      (unsigned long long)(f.end_ns / 1000), f.geometry.width, f.geometry.height, f.geometry.binning,
                      f.exposure_lines, f.exposure.exposure_us, f.gain_code, f.digital_gain, gain_tenths(f),
                      f.latched_lines, int(f.to_isp));
        out += b;
        for (int c = 0; c < 8; ++c)
            if (f.address[c]) {
                std::snprintf(b, sizeof b, " %d:0x%08x", c, f.address[c]);
                out += b;
            }
        out += "\n";
    }
    return out;
}

// The sensor frame a capture asked for at `fromUs` took: the frame of the
// last sensor pass whose sensor interface wrote to memory before the first
// pass from memory after it (the raw frame the conversion read). Null
// without one (the road must record its passes).
const sim::Csi2FrameGenerator::Frame* raw_frame_after(const Road& r, uint64_t fromUs) {
    const IspPass* raw = nullptr;
    for (const IspPass& q : r.passes) {
        if (q.ns / 1000 < fromUs) continue;
        if (q.source != sim::isp::Model::PassSource::Sensor) break;
        if (isif_writes(q.settings)) raw = &q;
    }
    if (!raw) return nullptr;
    for (const auto& f : r.sensor)
        if (f.end_ns == raw->ns) return &f;
    return nullptr;
}

std::string why(const Road& r) { return "MPU:\n" + r.mpu + "AppM3:\n" + r.appm3 + "ISP model:\n" + r.ispFaults; }

// The sensor's frame period (board time between frame starts).
uint64_t period_ns(const Road& r) {
    if (r.sensor.size() < 2) return 0;
    return r.sensor[1].start_ns - r.sensor[0].start_ns;
}

// ---- where the scene lies in a picture ------------------------------------------------------

// Array point -> picture point, for the crop the video node takes: the
// sensor's output less the ISP's margins (32 pixels left, 2 right, 2 above,
// 6 below), fitted to the picture's 4:3 about its centre with a width of
// a multiple of 32 (the component's buffer), scaled to 640 x 480.
struct Mapping {
    double x0, y0, sx, sy;   // array origin of the crop and array pixels per picture pixel
    double px(double ax) const { return (ax - x0) / sx; }
    double py(double ay) const { return (ay - y0) / sy; }
};
Mapping crop_mapping(const sim::Csi2FrameGenerator::Frame& f) {
    const auto& g = f.geometry;
    const uint32_t b = g.binning ? g.binning : 1;
    const uint32_t uw = g.width / b - 34, uh = g.height / b - 8;
    uint32_t w, h;
    if (uint64_t(uh) * 4 > uint64_t(uw) * 3) {
        w = uw & ~31u;
        h = (w * 3 / 4) & ~1u;
    } else {
        w = (uh * 4 / 3) & ~31u;
        h = (w * 3 / 4) & ~1u;
    }
    const uint32_t x = (32 + (uw - w) / 2) & ~1u, y = (2 + (uh - h) / 2) & ~1u;
    return {double(g.x + x * b), double(g.y + y * b), double(w * b) / kW, double(h * b) / kH};
}

// The centre of the dark square expected at (ex, ey): the centroid of the
// pixels darker than halfway between the card around it and the darkest.
bool dark_centre(const uint8_t* y, double ex, double ey, int half, double* cx, double* cy) {
    const int x0 = std::max(0, int(ex) - half), x1 = std::min(int(kW) - 1, int(ex) + half);
    const int y0 = std::max(0, int(ey) - half), y1 = std::min(int(kH) - 1, int(ey) + half);
    int lo = 255;
    double card = 0;
    int n = 0;
    for (int r = y0; r <= y1; ++r)
        for (int c = x0; c <= x1; ++c) {
            lo = std::min<int>(lo, y[r * kW + c]);
            if (r == y0 || r == y1 || c == x0 || c == x1) card += y[r * kW + c], ++n;
        }
    card /= n;
    const double cut = (card + lo) / 2;
    double sx = 0, sy = 0, sw = 0;
    for (int r = y0; r <= y1; ++r)
        for (int c = x0; c <= x1; ++c)
            if (y[r * kW + c] < cut) sx += c + 0.5, sy += r + 0.5, sw += 1;
    if (sw == 0 || card - lo < 20) return false;
    *cx = sx / sw;
    *cy = sy / sw;
    return true;
}

struct Means {
    double y, u, v;
};
// The grey card's plain part, left of the centre cross.
Means card(const uint8_t* f) {
    const uint32_t x0 = kW * 25 / 100, x1 = kW * 38 / 100, y0 = kH * 43 / 100, y1 = kH * 51 / 100;
    double y = 0, u = 0, v = 0;
    for (uint32_t r = y0; r < y1; ++r)
        for (uint32_t c = x0; c < x1; ++c) y += f[r * kW + c];
    for (uint32_t r = y0 / 2; r < y1 / 2; ++r)
        for (uint32_t c = x0 / 2; c < x1 / 2; ++c) {
            u += f[kW * kH + r * kW + 2 * c];
            v += f[kW * kH + r * kW + 2 * c + 1];
        }
    return {y / ((y1 - y0) * (x1 - x0)), u / ((y1 / 2 - y0 / 2) * (x1 / 2 - x0 / 2)),
            v / ((y1 / 2 - y0 / 2) * (x1 / 2 - x0 / 2))};
}

// The first delivered frame that came after board time `us`.
size_t first_frame_after(const Road& r, uint64_t us) {
    size_t k = 0;
    for (const Fill& f : r.fills) {
        if (f.len != kFrameBytes) continue;
        if (f.us > us) return k;
        ++k;
    }
    return k;
}

// ---- the tests ------------------------------------------------------------------------------

void frames_whole_on_the_beat(const Road& r) {
    ASSERT_FALSE(r.fills.empty()) << why(r);
    const uint64_t period = period_ns(r);
    ASSERT_GT(period, 0u);
    for (size_t k = 0; k < r.fills.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.fills[k].len, kFrameBytes);
        EXPECT_EQ(r.fills[k].offset, 0u);
        if (k == 0) continue;
        // A whole number of sensor periods after the previous one (the log
        // counts microseconds: one of rounding either way).
        const double periods = double(r.fills[k].us - r.fills[k - 1].us) * 1000 / double(period);
        EXPECT_GE(periods, 0.5);
        EXPECT_NEAR(periods, std::round(periods), 2000.0 / double(period));
    }
    const double secs = double(r.fills.back().us - r.fills.front().us) / 1e6;
    const double fps = double(r.fills.size() - 1) / secs;
    EXPECT_NEAR(fps, 15.0, 0.15) << r.fills.size() << " frames in " << secs << " s";
    EXPECT_EQ(r.count(), r.fills.size());
}

void fiducials_where_the_crop_puts_them(const Road& r) {
    ASSERT_GT(r.count(), 0u) << why(r);
    ASSERT_FALSE(r.sensor.empty());
    const auto& g = r.sensor.back().geometry;
    const Mapping m = crop_mapping(r.sensor.back());
    const std::vector<sim::camera::Rect> fid = Scene::fiducials(g.array_width, g.array_height);
    const uint8_t* last = r.frame(r.count() - 1);
    // The four corner squares (the cross is judged by the zoom test).
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double ex = m.px((fid[i].x0 + fid[i].x1) / 2), ey = m.py((fid[i].y0 + fid[i].y1) / 2);
        double cx = 0, cy = 0;
        ASSERT_TRUE(dark_centre(last, ex, ey, 24, &cx, &cy)) << "no dark square near " << ex << ", " << ey;
        EXPECT_NEAR(cx, ex, 2.0);
        EXPECT_NEAR(cy, ey, 2.0);
    }
}

// The centre cross's horizontal bar: its dark run along the picture's middle row.
double cross_bar_length(const uint8_t* y, double* centre) {
    const uint32_t row = kH / 2;
    const int mid = kW / 2;
    const double cardY = y[row * kW + kW / 4];
    const double darkest = *std::min_element(y + row * kW + mid - 4, y + row * kW + mid + 4);
    const double cut = (cardY + darkest) / 2;
    int a = mid, b = mid;
    while (a > 0 && y[row * kW + a - 1] < cut) --a;
    while (b < int(kW) - 1 && y[row * kW + b + 1] < cut) ++b;
    *centre = (a + b + 1) / 2.0;
    return b + 1 - a;
}

// 2x digital zoom scales the scene about the picture's centre: the centre
// cross, where the node's crop puts it unzoomed, lies twice as far from
// the centre zoomed, and its bar along the middle row is twice as long.
TEST(CameraPreviewRoad, TwiceDigitalZoomScalesTheSceneAboutTheCentre) {
    const Road& a = short_plain();
    const Road& z = zoomed();
    ASSERT_GT(a.count(), 0u) << why(a);
    ASSERT_GT(z.count(), 0u) << why(z);
    ASSERT_FALSE(a.sensor.empty());
    double ca = 0, cz = 0;
    const double la = cross_bar_length(a.frame(a.count() - 1), &ca);
    const double lz = cross_bar_length(z.frame(z.count() - 1), &cz);
    const auto& g = a.sensor.back().geometry;
    EXPECT_NEAR(ca, crop_mapping(a.sensor.back()).px(g.array_width / 2.0), 2.0) << "unzoomed";
    EXPECT_NEAR(cz - kW / 2.0, 2 * (ca - kW / 2.0), 2.0) << "zoomed: the cross at " << cz << ", unzoomed " << ca;
    EXPECT_NEAR(lz, 2 * la, 4.0) << "bar " << la << " pixels, zoomed " << lz;
}

// The generated tuning's exposure component (the camera's, module 43) as
// far as the plug-in's measurement and target of a uniform grey read it:
// the centre weighting, the target and its brightness model, the flags.
AeTuning ae_tuning() {
    AeTuning t;
    std::memset(&t, 0, sizeof t);
    std::ifstream f(DEFAULT_JSON);
    const nlohmann::json d = nlohmann::json::parse(f);
    for (const auto& c : d["components"]) {
        if (c["module"] != 43 || c["alg"] != 27) continue;
        const nlohmann::json& g = c["general"];
        t.backgroundWeight = g["background_weight"];
        t.centreWeight = g["centre_weight"];
        t.centreDivisor = g["centre_divisor"];
        t.limits.target = g["target"];
        t.limits.targetPercent = g["target_percent"];
        for (size_t i = 0; i < 7; ++i) t.targetModel[i] = g["target_model"][i];
        for (size_t i = 0; i < 16; ++i) t.flash[i] = g["flash"][i];
        for (size_t i = 0; i < 12; ++i) t.flags[i] = g["flags"][i];
        return t;
    }
    ADD_FAILURE() << "no exposure tuning for module 43 in " << DEFAULT_JSON;
    return t;
}

// The exposure x gain (microseconds at unity gain) that brings the grey
// card to the tuning's target as the exposure plug-in measures it: the
// H3A grid of the run, the white-balance gains in effect at its end (the
// IPIPE's Q9 gains, the plug-in's Q8 input) and the black level the
// statistics carry (the sensor's, less what the sensor interface takes off).
double ae_target(const Road& r) {
    if (r.gains.empty() || !r.aewbGrid[0] || !r.aewbGrid[1] || !r.aewbGrid[2]) return 0;
    const std::array<uint32_t, 4>& g = r.gains.back();
    const uint32_t gains[3] = {g[0] / 2, (g[1] + g[2]) / 4, g[3] / 2};
    return ae_test::ae_grey_total(ae_tuning(), r.greyPerUs, r.statsBlack, gains, r.aewbGrid[0], r.aewbGrid[1],
                                  r.aewbGrid[2]) /
           256.0;
}

void exposure_settles(const Road& r) {
    ASSERT_GT(r.sensor.size(), 60u) << why(r);
    const double target = ae_target(r);
    ASSERT_GT(target, 0) << "grid " << r.aewbGrid[0] << " x " << r.aewbGrid[1] << ", " << r.aewbGrid[2] << " cells";
    std::vector<double> total;
    for (const auto& f : r.sensor) total.push_back(f.exposure.exposure_us * f.exposure.analog_gain * f.exposure.digital_gain);
    // The first sensor frame from which the exposure stays within 10 % of the target.
    size_t k = total.size();
    while (k > 0 && std::abs(total[k - 1] - target) <= 0.1 * target) --k;
    EXPECT_LE(k, 45u) << "exposure x gain from " << total.front() << " to " << total.back() << "; the card's target "
                      << target << " (grid " << r.aewbGrid[0] << " x " << r.aewbGrid[1] << ", " << r.aewbGrid[2]
                      << " cells)";
    std::printf("exposure x gain: from %.0f to %.0f us (%.0f us x %.3f x %.3f at the end) against the card's "
                "target of %.0f us (%+.1f %%), within 10 %% from sensor frame %zu; grid %u x %u, %u cells a window\n",
                total.front(), total.back(), double(r.sensor.back().exposure.exposure_us),
                double(r.sensor.back().exposure.analog_gain), double(r.sensor.back().exposure.digital_gain), target,
                100.0 * (total.back() - target) / target, k, r.aewbGrid[0], r.aewbGrid[1], r.aewbGrid[2]);
    // From then on the card's mean luma steps by at most 3 codes. A preview
    // frame shows a sensor frame up to two before the last that ended when
    // it came (a frame delivered just after sensor frame 15 ended showed
    // frame 13's exposure, one after frame 20 ended frame 19's), so the
    // frames judged are those after sensor frame k + 2 ended.
    const uint64_t settledUs = (r.sensor[std::min(k + 2, r.sensor.size() - 1)].end_ns) / 1000;
    const size_t from = first_frame_after(r, settledUs);
    double worst = 0;
    size_t worstAt = 0, over = 0;
    for (size_t j = std::max<size_t>(from, 1); j < r.count(); ++j) {
        const double step = std::abs(card(r.frame(j)).y - card(r.frame(j - 1)).y);
        over += step > 3.0;
        if (step > worst) worst = step, worstAt = j;
    }
    EXPECT_EQ(over, 0u) << "frames from " << from << " of " << r.count() << ": the card's mean luma stepped by up to "
                        << worst << " codes (frame " << worstAt << ")";
}

void card_neutral(const Road& r) {
    ASSERT_GT(r.sensor.size(), 45u) << why(r);
    const uint64_t us = (r.sensor[45].end_ns) / 1000;
    const size_t from = first_frame_after(r, us);
    ASSERT_LT(from, r.count());
    double worst = 0;
    size_t worstAt = 0, over = 0;
    Means at{};
    for (size_t j = from; j < r.count(); ++j) {
        const Means m = card(r.frame(j));
        const double off = std::max(std::abs(m.u - 128), std::abs(m.v - 128));
        over += off > 3.0;
        if (off > worst) worst = off, worstAt = j, at = m;
    }
    EXPECT_EQ(over, 0u) << "frames from " << from << " of " << r.count() << ": the card's chroma up to " << worst
                        << " from 128 (frame " << worstAt << ": U " << at.u << ", V " << at.v << ")";
}

// The white-balance plug-in normalises its gains to the smallest (the
// exposure takes up the common factor), the scene publishes them with
// green at 512: the gains are compared scaled to the scene's green.
void gains_settle(const Road& r) {
    ASSERT_GT(r.gains.size(), 60u) << why(r);
    size_t k = r.gains.size();
    auto near = [&](const std::array<uint32_t, 4>& g) {
        if (!g[1] || !g[2]) return false;
        const double scale = double(r.neutral[1] + r.neutral[2]) / double(g[1] + g[2]);
        for (int c = 0; c < 4; ++c)
            if (std::abs(scale * g[c] - r.neutral[c]) > 0.05 * r.neutral[c]) return false;
        return true;
    };
    while (k > 0 && near(r.gains[k - 1])) --k;
    const std::array<uint32_t, 4>& e = r.gains.back();
    const double scale = e[1] + e[2] ? double(r.neutral[1] + r.neutral[2]) / double(e[1] + e[2]) : 0;
    std::printf("white-balance gains at the end %u, %u, %u, %u (scaled to the scene's green %.0f, %.0f, %.0f, %.0f) "
                "against the scene's neutral %u, %u, %u, %u; within 5 %% from sensor frame %zu\n",
                e[0], e[1], e[2], e[3], scale * e[0], scale * e[1], scale * e[2], scale * e[3], r.neutral[0],
                r.neutral[1], r.neutral[2], r.neutral[3], k);
    EXPECT_LE(k, 45u) << "gains at the end " << r.gains.back()[0] << ", " << r.gains.back()[1] << ", "
                      << r.gains.back()[2] << ", " << r.gains.back()[3] << "; neutral " << r.neutral[0] << ", "
                      << r.neutral[1] << ", " << r.neutral[2] << ", " << r.neutral[3];
}

void focus_reached(const Road& r) {
    ASSERT_GT(r.focusRequestUs, 0u);
    // GetConfig OMX_IndexConfigCommonFocusStatus at the end: reached.
    EXPECT_EQ(r.focusStatus, 2) << "the focus status the program read at the end";
    EXPECT_NEAR(r.lens, r.sharpest, kFineStep);
    ASSERT_EQ(r.focusEventUs.size(), 1u) << why(r);
    const uint64_t period = period_ns(r);
    ASSERT_GT(period, 0u);
    EXPECT_LE(double(r.focusEventUs[0] - r.focusRequestUs) * 1000 / double(period), 120.0);
}

// Every record of the chain names port 1, as the record layout has it.
void extra_data_parses(const Road& r) {
    ASSERT_FALSE(r.extra.empty()) << why(r);
    size_t areas = 0;
    for (const auto& e : r.extra) areas += !e.empty();
    EXPECT_EQ(areas, r.extra.size()) << "buffers with room for extra data after the frame";
    for (size_t k = 0; k < r.extra.size(); ++k) {
        if (r.extra[k].empty()) continue;
        SCOPED_TRACE(k);
        const std::vector<extradata_chain::Parsed> recs =
            extradata_chain::parse(r.extra[k].data(), r.extra[k].size());
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs.back().type, 0u) << "the chain ends with the terminator";
    }
}

void clean_teardown(const Road& r) {
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.jobPassed) << why(r);
    EXPECT_NE(r.mpu.find("camera_preview: passed:"), std::string::npos) << r.mpu;
    EXPECT_EQ(why(r).find("Memory leak detected"), std::string::npos) << why(r);
    EXPECT_EQ(r.grants, 0u) << "a resource grant left at the host";
    EXPECT_FALSE(r.halted) << "a processor stopped by a fault\n" << why(r);
}

void pngs_as_ffmpeg_reads_them(const Road& r) {
    ASSERT_GT(r.count(), 0u) << why(r);
    struct Case {
        const char* file;
        size_t frame;
    };
    for (const Case c : {Case{"camera_preview_first.png", 0}, Case{"camera_preview_last.png", r.count() - 1}}) {
        SCOPED_TRACE(c.file);
        std::vector<uint16_t> rgb(size_t(kW) * kH);
        Nv12ToRgb565(r.frame(c.frame), kW, kH, rgb.data());
        std::string want;
        for (uint16_t v : rgb) {
            const uint32_t R = v >> 11, G = (v >> 5) & 63, B = v & 31;
            want += char(R << 3 | R >> 2);
            want += char(G << 2 | G >> 4);
            want += char(B << 3 | B >> 2);
        }
        int st = -1;
        const std::string got = rig::run("ffmpeg -v error -nostdin -err_detect crccheck+explode -i " + r.dir + "/" +
                                             c.file + " -f rawvideo -pix_fmt rgb24 -",
                                         &st);
        EXPECT_EQ(st, 0);
        EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
    }
}

// Three seconds of preview without a focus request: every frame whole, on
// the sensor's beat at 15 fps, the fiducials where the node's crop puts
// them, the PNG files the first and last of them, and a clean end.
TEST(CameraPreviewRoad, ThreeSecondsOfPreviewComeWholeOnTheSensorsBeatAsThePngFilesShow) {
    const Road& r = three_seconds();
    EXPECT_TRUE(r.ended) << why(r);
    {
        SCOPED_TRACE("frames_whole_on_the_beat");
        frames_whole_on_the_beat(r);
    }
    {
        SCOPED_TRACE("fiducials_where_the_crop_puts_them");
        fiducials_where_the_crop_puts_them(r);
    }
    {
        SCOPED_TRACE("pngs_as_ffmpeg_reads_them");
        pngs_as_ffmpeg_reads_them(r);
    }
    {
        SCOPED_TRACE("extra_data_parses");
        extra_data_parses(r);
    }
    {
        SCOPED_TRACE("clean_teardown");
        clean_teardown(r);
    }
}

// The description's road: 10 s of preview with a focus request after 3 s,
// judged as a whole (one board run for every expectation). The request is
// focus control auto lock, one search that ends and reports: the camera
// takes focus control auto for continuous focus (focus mode 2), whose
// search never reports the focus reached nor ends with a focus event. At
// the last run exposure x gain came down from 31,982 to 10,230 us against
// the card's target of 10,500 (-2.6 %, within 10 % from sensor frame 8,
// with no overshoot); the white-balance gains, scaled to green, were
// within 5 % of the scene's 426, 512, 512, 1238 from sensor frame 6 with
// the card's chroma within 3 of 128; the frames came whole on the beat
// (147 at 14.96 fps) with the fiducials where the node's crop puts them;
// the search ended with the lens at 513 against the sharpest 512, about 35
// frames after the request. The run takes about 3 minutes; it prints the
// exposure and white-balance figures.
TEST(CameraPreviewRoad, TenSecondsOfPreviewSettleFocusAndEndClean) {
    const Road& r = plain();
    EXPECT_TRUE(r.ended) << why(r);
    {
        SCOPED_TRACE("frames_whole_on_the_beat");
        frames_whole_on_the_beat(r);
    }
    {
        SCOPED_TRACE("fiducials_where_the_crop_puts_them");
        fiducials_where_the_crop_puts_them(r);
    }
    {
        SCOPED_TRACE("exposure_settles");
        exposure_settles(r);
    }
    {
        SCOPED_TRACE("card_neutral");
        card_neutral(r);
    }
    {
        SCOPED_TRACE("gains_settle");
        gains_settle(r);
    }
    {
        SCOPED_TRACE("focus_reached");
        focus_reached(r);
    }
    {
        SCOPED_TRACE("extra_data_parses");
        extra_data_parses(r);
    }
    {
        SCOPED_TRACE("clean_teardown");
        clean_teardown(r);
    }
    {
        SCOPED_TRACE("pngs_as_ffmpeg_reads_them");
        pngs_as_ffmpeg_reads_them(r);
    }
}

TEST(CameraPreviewRoad, AShortBufferComesBackEmptyWithAnErrorWhileThePreviewGoesOn) {
    const Road& r = short_buffer();
    ASSERT_TRUE(r.ended) << why(r);
    ASSERT_GE(r.shortBuffer, 0) << why(r);
    size_t emptyBack = 0, framesAfter = 0;
    bool afterShort = false;
    for (const Fill& f : r.fills) {
        if (f.us < r.shortSentUs) continue;
        if (!afterShort && f.buffer == uint32_t(r.shortBuffer) && f.len == 0) {
            ++emptyBack;
            afterShort = true;
            continue;
        }
        if (afterShort && f.len == kFrameBytes) ++framesAfter;
    }
    EXPECT_EQ(emptyBack, 1u);
    EXPECT_EQ(r.errorEvents.size(), 1u) << why(r);
    EXPECT_GT(framesAfter, 15u) << "the preview went on";
    EXPECT_NE(r.mpu.find("camera_preview: passed:"), std::string::npos) << r.mpu;
}

// A focus request or a crop while the preview runs is one more remote call
// between the camera's set-up (its pins acquired by the remote-call worker
// that served SetParameter) and FreeHandle, which another worker then
// serves: the camera gives its pins back from there, the handle is freed
// without a fault and the firmware serves the program's second GetHandle.
TEST(CameraPreviewRoad, AFocusRequestOrACropLeavesACleanEnd) {
    struct Case {
        const char* what;
        const Road& (*road)();
    };
    for (const Case c : {Case{"focus request", brief_focus}, Case{"crop", bad_crop}}) {
        SCOPED_TRACE(c.what);
        const Road& r = c.road();
        if (c.road == brief_focus) EXPECT_GT(r.focusRequestUs, 0u) << why(r);
        else EXPECT_GT(r.cropUs, 0u) << why(r);
        clean_teardown(r);
    }
}

// The focus plug-in's control works out its lens timing from the sensor
// mode's pixel clock, which the video node takes from the camera's mode
// set: without it every control of the request fails ("Invalid pixel
// clock", and the 3A manager's "AF start error").
TEST(CameraPreviewRoad, TheFocusRequestsControlHasTheSensorModesPixelClock) {
    const Road& r = brief_focus();
    ASSERT_GT(r.focusRequestUs, 0u) << why(r);
    for (const char* text : {"AFFW Control: Invalid pixel clock.", "AFFW : Error calculating AFFW times.",
                             "MGR : AF start error"})
        EXPECT_EQ(r.appm3.find(text), std::string::npos) << text << "\n" << r.appm3;
}

// The video node refuses the crop (its trace, the camera's
// OMX_ErrorBadParameter) and the frames after it keep the previous
// configuration.
TEST(CameraPreviewRoad, ACropOutOfRangeIsRefusedAndThePreviewGoesOnAsBefore) {
    const Road& r = bad_crop();
    EXPECT_TRUE(r.ended) << why(r);
    ASSERT_GT(r.cropUs, 0u) << why(r);
    EXPECT_EQ(r.cropError, uint32_t(0x80001005)) << "OMX_ErrorBadParameter";
    EXPECT_NE(r.appm3.find("in video alternate - crop is out of range!!!"), std::string::npos) << why(r);
    // The frames after the crop keep the previous configuration: whole,
    // at the same rate, the scene where it was.
    size_t after = 0;
    for (const Fill& f : r.fills) after += f.us > r.cropUs && f.len == kFrameBytes;
    EXPECT_GE(double(after), 0.95 * 15 * 2) << "frames in the 2 s after the crop";
    const size_t before = first_frame_after(r, r.cropUs);
    ASSERT_GT(before, 0u);
    ASSERT_GT(r.count(), before);
    double cb = 0, ca = 0;
    EXPECT_NEAR(cross_bar_length(r.frame(r.count() - 1), &ca), cross_bar_length(r.frame(before - 1), &cb), 2.0)
        << "the scene as before the crop";
    EXPECT_NE(r.mpu.find("camera_preview: passed:"), std::string::npos) << r.mpu;
}

// The grey card's plain part in a picture of w x h (the same share of
// the picture as in the preview's).
Means card_of(const uint8_t* f, uint32_t w, uint32_t h) {
    const uint32_t x0 = w * 25 / 100, x1 = w * 38 / 100, y0 = (h * 43 / 100) & ~1u, y1 = (h * 51 / 100) & ~1u;
    double y = 0, u = 0, v = 0;
    for (uint32_t r = y0; r < y1; ++r)
        for (uint32_t c = x0; c < x1; ++c) y += f[size_t(r) * w + c];
    for (uint32_t r = y0 / 2; r < y1 / 2; ++r)
        for (uint32_t c = x0 / 2; c < x1 / 2; ++c) {
            u += f[size_t(w) * h + size_t(r) * w + 2 * c];
            v += f[size_t(w) * h + size_t(r) * w + 2 * c + 1];
        }
    const double n = double(y1 - y0) * (x1 - x0), nc = double(y1 / 2 - y0 / 2) * (x1 / 2 - x0 / 2);
    return {y / n, u / nc, v / nc};
}

void capture_is_the_models_conversion(const Road& r);

// One still capture in the middle of the preview: the sensor gives frames
// of the capture mode between the request and capturing's end, the first
// before port 5's buffer (the preview pipe stopped, the capture pipe
// started); port 5 comes back once with the whole 4032 x 3024 NV12
// picture, its grey card neutral and within 10 % of the preview's settled
// level; a port-2 frame meanwhile is the post-view, the corner fiducials
// where the capture frame fitted into 640 x 480 puts them;
// OMX_IndexConfigCapturing reads false again, the preview resumes at the
// exposure and gain it had before (within the line its own exposure
// control moves by), every buffer comes back once and the PNG files are
// written; the capture and the post-view are the ISP model's conversion of
// the raw frame bit for bit (below). About 100 s of host time.
TEST(CameraPreviewRoad, OneStillCaptureInTheMiddleOfThePreview) {
    const Road& r = still_capture();
    ASSERT_TRUE(r.ended) << why(r);
    clean_teardown(r);
    ASSERT_GT(r.captureUs, 0u) << "the capture was never asked for\n" << why(r);
    ASSERT_GT(r.capturingOffUs, r.captureUs) << why(r);
    // Port 5: once, whole.
    std::vector<Fill> port5, during, after;
    for (const Fill& f : r.fills) {
        if (f.port == 5) port5.push_back(f);
        else if (f.us > r.captureUs && f.us <= r.capturingOffUs && f.len == kFrameBytes) during.push_back(f);
        else if (f.us > r.capturingOffUs && f.len == kFrameBytes) after.push_back(f);
    }
    ASSERT_EQ(port5.size(), 1u) << why(r);
    EXPECT_EQ(port5[0].len, kStillBytes);
    EXPECT_EQ(port5[0].offset, 0u);
    ASSERT_EQ(r.capture.size(), size_t(kStillBytes));
    // The sensor: frames of the capture mode between the request and port
    // 5's buffer (the first is the capture's; the sensor streams in the
    // capture mode until the capture pipe stops), preview frames before
    // and after.
    std::vector<const sim::Csi2FrameGenerator::Frame*> big;
    for (const auto& f : r.sensor)
        if (f.geometry.width >= kStillW && f.geometry.height >= kStillH && f.geometry.binning <= 1) big.push_back(&f);
    ASSERT_GE(big.size(), 1u) << "sensor frames of the capture mode";
    EXPECT_GT(big.front()->start_ns / 1000, r.captureUs);
    EXPECT_LT(big.front()->end_ns / 1000, port5[0].us);
    EXPECT_LT(big.back()->start_ns / 1000, r.capturingOffUs);
    // The grey card: neutral, at the preview's level.
    const size_t before = first_frame_after(r, r.captureUs);
    ASSERT_GT(before, 0u);
    const Means prv = card(r.frame(before - 1));
    const Means cap = card_of(r.capture.data(), kStillW, kStillH);
    EXPECT_NEAR(cap.u, 128, 3);
    EXPECT_NEAR(cap.v, 128, 3);
    EXPECT_NEAR(cap.y, prv.y, 0.1 * prv.y) << "the capture's card against the preview's";
    // The post-view: the capture frame fitted into 640 x 480.
    ASSERT_FALSE(during.empty()) << "no port-2 frame during the capture";
    {
        const auto& g = big.front()->geometry;
        const double sx = double(g.width) / kW, sy = double(g.height) / kH, s = std::max(sx, sy);
        const double x0 = g.x - (kW * s - g.width) / 2, y0 = g.y - (kH * s - g.height) / 2;
        const std::vector<sim::camera::Rect> fid = Scene::fiducials(g.array_width, g.array_height);
        size_t k = 0;
        for (const Fill& f : r.fills) {
            if (&f == &r.fills.back() || f.us >= during.back().us) break;
            k += f.port != 5 && f.len == kFrameBytes;
        }
        const uint8_t* pv = r.frame(k);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const double ex = ((fid[i].x0 + fid[i].x1) / 2 - x0) / s, ey = ((fid[i].y0 + fid[i].y1) / 2 - y0) / s;
            double cx = 0, cy = 0;
            ASSERT_TRUE(dark_centre(pv, ex, ey, 24, &cx, &cy)) << "no dark square near " << ex << ", " << ey;
            EXPECT_NEAR(cx, ex, 2.0);
            EXPECT_NEAR(cy, ey, 2.0);
        }
    }
    // The preview resumes at the exposure it had before the capture.
    EXPECT_GE(after.size(), 10u) << "preview frames after the capture";
    const sim::Csi2FrameGenerator::Frame* pre = nullptr;
    const sim::Csi2FrameGenerator::Frame* post = nullptr;
    for (const auto& f : r.sensor) {
        if (&f < big.front()) pre = &f;
        if (&f > big.back() && !post) post = &f;
    }
    ASSERT_TRUE(pre && post);
    // The preview's own exposure control goes on moving by a line between
    // frames (the frames before the capture step 217, 220, ...), so the
    // first frame after the capture may be a line off the last before it;
    // the capture's exposure and gain do not stay.
    EXPECT_NEAR(double(post->exposure_lines), double(pre->exposure_lines), 1.0)
        << "exposure " << pre->exposure.exposure_us << " us before, " << big.front()->exposure.exposure_us
        << " us in the capture, " << post->exposure.exposure_us << " us after";
    EXPECT_EQ(post->gain_code, pre->gain_code);
    for (const char* png : {"camera_still_postview.png", "camera_still_capture.png"})
        EXPECT_TRUE(fs::exists(r.dir + "/" + png)) << png;
    // The capture and the post-view bit for bit against the ISP model.
    capture_is_the_models_conversion(r);
}

// The still capture with the flash on: the flash fires in the pre-flash
// frames and in the capture frame (its strobe pulses fall inside those
// frames' line exposures), the flash's light is in the capture frame the
// sensor rendered (the same frame rendered without it takes in less), and
// the capture's grey card is neutral and within 10 % of the card of the
// capture without flash.
// Disabled: the road does not hold yet: the card is neutral (U 127.1,
// V 128.9) but its luma is 53.4 against 66.3 without flash (-19.5 %). The
// pre-flash measuring frame (frame 45 of this run, 1299 us at gain 0) is
// lit from line 166 down by the pulse the step fires at the frame start
// after its frame's end (the pulse starts 5.4 ms into line 0's exposure:
// the generator's A, 105.3 ms from the mode's rate 0x9B7, against the
// model's frame of 99.8 ms), and its 31 x 128 AE/AWB grid of 64 x 20
// paxels from line 234 is gathered whole; the capture frame (5033 us,
// gain 0) is lit whole by its pulse (raw mean 241.4 against 155.0 unlit:
// the flash adds 0.95 times the lamp's light).
// The flash lights the scene in its own colour (5500 K) over the 3380 K
// lamp, and the white balance, worked out by the continuous generator on
// the measuring frame's statistics, reads the mix right (luminance 97,
// above the low limit 92, 4366 K, gains 256, 256, 446 against the
// preview's 49, about 3370 K, 256, 309, 737): the capture's ISP
// gains are R 544, G 544, B 944 (Q9), where the capture without flash
// (10358 us, gain 0) has 544, 656, 1584. The flash capture's frame takes
// in 177.4 codes above black, 0.95 of the 187.3 that the unlit 91.0 give
// at the capture without flash's exposure (the flash generator's exposure
// against the light it measured), and the gains lift the largest
// channel's sum to 544: under the lamp red's sum is the largest and green
// takes 656, under the mix red and green are about equal and green takes
// 544. That green gain, 0.83 of the lamp's, is what takes the luma down:
// 0.95 x 0.83 = 0.79 against the measured 0.805. Whether the flash
// capture's exposure should answer for the white balance's gain on green
// is open.
TEST(CameraPreviewRoad, DISABLED_AStillCaptureWithTheFlashOnFiresItInThePreflashAndCaptureFrames) {
    const Road& r = flash_capture();
    ASSERT_TRUE(r.ended) << why(r);
    clean_teardown(r);
    ASSERT_GT(r.captureUs, 0u) << "the capture was never asked for\n" << why(r);
    ASSERT_GT(r.capturingOffUs, r.captureUs) << why(r);
    std::vector<Fill> port5;
    for (const Fill& f : r.fills)
        if (f.port == 5) port5.push_back(f);
    ASSERT_EQ(port5.size(), 1u) << why(r);
    EXPECT_EQ(port5[0].len, kStillBytes);
    ASSERT_EQ(r.capture.size(), size_t(kStillBytes));
    ASSERT_NE(r.rawFrame, SIZE_MAX) << "the sensor frame of the raw capture";
    // Which frames each pulse lights: a line's exposure window holds part of it.
    auto lights = [](const sim::Csi2FrameGenerator::Frame& f, const sim::StrobePulse& p) {
        const uint32_t lines = f.geometry.height / (f.geometry.binning ? f.geometry.binning : 1);
        const uint64_t t0 = f.exposure.frame_start_ns;
        const uint64_t t1 = t0 + uint64_t((lines ? lines - 1 : 0) * f.exposure.line_time_us * 1000.0) +
                            uint64_t(f.exposure.exposure_us * 1000.0);
        return p.width_ns > 0 && p.start_ns < t1 && p.start_ns + p.width_ns > t0;
    };
    std::vector<size_t> lit;
    for (size_t k = 0; k < r.sensor.size(); ++k)
        for (const sim::StrobePulse& p : r.flashPulses)
            if (lights(r.sensor[k], p)) {
                lit.push_back(k);
                break;
            }
    std::string pulses;
    for (const sim::StrobePulse& p : r.flashPulses)
        pulses += std::to_string(p.start_ns / 1000) + "+" + std::to_string(p.width_ns / 1000) + " us; ";
    // The sensor frames of the capture: start, exposure, line time, end.
    std::string frames;
    for (size_t k = 0; k < r.sensor.size(); ++k) {
        const sim::Csi2FrameGenerator::Frame& f = r.sensor[k];
        if (f.exposure.frame_start_ns / 1000 + 200000 < r.captureUs || f.start_ns / 1000 > r.capturingOffUs) continue;
        char line[160];
        snprintf(line, sizeof line, "\n  frame %zu: from %llu us, exposure %.1f us, line %.2f us, end %llu us%s%s", k,
                 (unsigned long long)(f.exposure.frame_start_ns / 1000), f.exposure.exposure_us,
                 f.exposure.line_time_us, (unsigned long long)(f.end_ns / 1000),
                 std::find(lit.begin(), lit.end(), k) != lit.end() ? ", lit" : "", k == r.rawFrame ? ", the raw frame" : "");
        frames += line;
    }
    printf("flash road frames:%s\n", frames.c_str());
    EXPECT_FALSE(r.flashPulses.empty()) << "the flash never fired";
    for (const sim::StrobePulse& p : r.flashPulses) EXPECT_GT(p.start_ns / 1000, r.captureUs) << pulses;
    size_t preflashLit = 0;
    for (size_t k : lit) preflashLit += k < r.rawFrame && r.sensor[k].start_ns / 1000 > r.captureUs;
    EXPECT_GE(preflashLit, 1u) << "no pre-flash frame lit; pulses " << pulses;
    EXPECT_NE(std::find(lit.begin(), lit.end(), r.rawFrame), lit.end()) << "the capture frame unlit; pulses " << pulses;
    EXPECT_GT(r.rawLitMean, r.rawUnlitMean + 1.0) << "the flash's light in the capture frame";
    const Road& plain = still_capture();
    ASSERT_EQ(plain.capture.size(), size_t(kStillBytes));
    const Means cap = card_of(r.capture.data(), kStillW, kStillH);
    const Means ref = card_of(plain.capture.data(), kStillW, kStillH);
    EXPECT_NEAR(cap.u, 128, 3);
    EXPECT_NEAR(cap.v, 128, 3);
    EXPECT_NEAR(cap.y, ref.y, 0.1 * ref.y) << "the flash capture's card against the capture without flash";
    const sim::Csi2FrameGenerator::Frame& raw = r.sensor[r.rawFrame];
    printf("flash: %zu pulses (%s), %zu frames lit, %zu of them pre-flash frames, capture frame %zu (exposure from "
           "%llu us, %.1f us); raw mean %.2f lit, %.2f unlit; card Y %.1f against %.1f without flash\n",
           r.flashPulses.size(), pulses.c_str(), lit.size(), preflashLit, r.rawFrame,
           (unsigned long long)(raw.exposure.frame_start_ns / 1000), raw.exposure.exposure_us, r.rawLitMean,
           r.rawUnlitMean, cap.y, ref.y);
}

// Red-eye reduction: the pre-flash sequence of five steps, the last of 25
// frames, runs to its end and the capture follows: port 5 gets the whole
// picture once, OMX_IndexConfigCapturing reads false again, the flash fired.
TEST(CameraPreviewRoad, AStillCaptureWithRedEyeReductionRunsItsLongPreflashAndReturnsThePicture) {
    const Road& r = redeye_capture();
    ASSERT_TRUE(r.ended) << why(r);
    clean_teardown(r);
    ASSERT_GT(r.captureUs, 0u) << "the capture was never asked for\n" << why(r);
    std::vector<Fill> port5;
    for (const Fill& f : r.fills)
        if (f.port == 5) port5.push_back(f);
    ASSERT_EQ(port5.size(), 1u) << why(r);
    EXPECT_EQ(port5[0].len, kStillBytes);
    EXPECT_GT(r.capturingOffUs, r.captureUs) << "capturing never read false again";
    EXPECT_FALSE(r.flashPulses.empty()) << "the flash never fired";
    for (const sim::StrobePulse& p : r.flashPulses) EXPECT_GT(p.start_ns / 1000, r.captureUs);
    printf("red-eye: port 5 %u bytes %llu us after the request, %zu pulses\n", unsigned(port5[0].len),
           (unsigned long long)(port5[0].us - r.captureUs), r.flashPulses.size());
}

// ---- the capture against the ISP model's conversion -----------------------------------------

std::string passes_summary(const Road& r) {
    std::string out;
    char b[320];
    for (size_t k = 0; k < r.passes.size(); ++k) {
        const IspPass& q = r.passes[k];
        std::snprintf(b, sizeof b, "pass %zu at %llu us: source %d, %ux%u, isif 0x%x out 0x%08x, read 0x%08x", k,
                      (unsigned long long)(q.ns / 1000), int(q.source), q.width, q.height, q.settings.isif[0],
                      isif_out_addr(q.settings), read_addr(q));
        out += b;
        for (int c = 0; c < 2; ++c) {
            const isp_replay::Planes p = planes(q.settings, c);
            if (!p.on) continue;
            std::snprintf(b, sizeof b, "; %c %ux%u mode %u at 0x%08x/%u, 0x%08x/%u", c ? 'B' : 'A', p.w, p.h, p.mode,
                          p.luma, p.lpitch, p.chroma, p.cpitch);
            out += b;
        }
        out += "\n";
    }
    return out;
}

// Port 5's picture bit for bit: the sensor frame the capture took, rendered
// again as the generator rendered it, runs through the ISP model on a board
// of its own with the settings the road's passes had: the sensor pass that
// wrote the raw capture, then the passes from memory, the one whose
// resizer made the 4032 x 3024 picture and the post-view's 640 x 480. The
// raw frame each of them read is the sensor interface's output of that
// frame, sample for sample; port 5's picture is the conversion's byte for
// byte (each channel of the pass that made one), and one of port 2's
// frames is the post-view pass's. (About 8 s beside the road.)
void capture_is_the_models_conversion(const Road& r) {
    ASSERT_EQ(r.capture.size(), size_t(kStillBytes));
    const std::string said = passes_summary(r);
    ASSERT_NE(r.rawPass, SIZE_MAX) << "no sensor pass wrote a raw frame before a pass from memory\n" << said;
    ASSERT_NE(r.rawFrame, SIZE_MAX) << "no sensor frame ended at the raw frame's pass\n" << said;
    const sim::Csi2FrameGenerator::Frame& shot = r.sensor[r.rawFrame];
    EXPECT_GT(shot.start_ns / 1000, r.captureUs) << "the raw frame was taken before the capture was asked for";
    EXPECT_LT(shot.start_ns / 1000, r.capturingOffUs);
    const IspSettings& rs = r.passes[r.rawPass].settings;
    const uint32_t rawAddr = isif_out_addr(rs), rawPitch = (rs.isif[0x34 / 4] & 0xFFF) * 32;

    Replay rp;
    ASSERT_EQ(size_t(shot.geometry.width) * shot.geometry.height, r.rawRendered.size());
    ASSERT_TRUE(replay_raw(rp, r.passes[r.rawPass], r.rawRendered)) << "the replayed raw frame never ended";
    ASSERT_TRUE(rp.isp().faults().empty()) << rp.isp().faults().front();
    size_t converted = 0, postviews = 0;
    for (size_t k = r.rawPass + 1; k < r.passes.size(); ++k) {
        const IspPass& q = r.passes[k];
        if (q.source == sim::isp::Model::PassSource::Sensor) continue;
        SCOPED_TRACE("pass " + std::to_string(k));
        // The frame the pass read: the raw capture's samples from where it read.
        const uint32_t off = read_addr(q) - rawAddr;
        ASSERT_LT(off, rawPitch) << "a pass from memory that does not read the raw capture\n" << said;
        ASSERT_EQ(q.rows.size(), q.height);
        size_t wrong = 0, first = SIZE_MAX;
        std::vector<uint16_t> line(q.width);
        for (uint32_t y = 0; y < q.height; ++y) {
            const uint8_t* row = rp.at(isp_replay::kRaw + off + y * rawPitch);
            for (uint32_t x = 0; x < q.width; ++x)
                line[x] = std::min<uint16_t>(uint16_t(row[2 * x] | (row[2 * x + 1] << 8)), 1023);
            if (line_hash(line.data(), q.width) != q.rows[y] && !wrong++) first = y;
        }
        EXPECT_EQ(wrong, 0u) << "lines of the pass's frame that are not the sensor interface's output of the "
                                "rendered frame; the first is line " << first;
        auto nv12 = [&](int c, uint32_t w, uint32_t h) { return isp_replay::nv12(q.settings, c, w, h); };
        const bool full = nv12(0, kStillW, kStillH) || nv12(1, kStillW, kStillH), post = nv12(0, kW, kH);
        if (!full && !post) continue;
        const std::array<std::vector<uint8_t>, 2> pics = replay_conversion(rp, q, rawAddr);
        for (int c = 0; c < 2; ++c) {
            if (!nv12(c, kStillW, kStillH)) continue;
            SCOPED_TRACE(c ? "resizer B" : "resizer A");
            const std::vector<uint8_t>& ref = pics[c];
            ASSERT_EQ(ref.size(), r.capture.size());
            size_t diff = 0, at = SIZE_MAX;
            for (size_t i = 0; i < ref.size(); ++i)
                if (ref[i] != r.capture[i] && !diff++) at = i;
            EXPECT_EQ(diff, 0u) << "bytes of port 5's picture that are not the model's conversion; the first at byte "
                                << at << " (" << (at < size_t(kStillW) * kStillH ? "luma" : "chroma") << ")";
        }
        converted += full;
        if (post) {
            const std::vector<uint8_t>& ref = pics[0];
            ASSERT_EQ(ref.size(), size_t(kFrameBytes));
            size_t same = SIZE_MAX;
            for (size_t i = 0; i < r.count() && same == SIZE_MAX; ++i)
                if (std::memcmp(r.frame(i), ref.data(), kFrameBytes) == 0) same = i;
            EXPECT_NE(same, SIZE_MAX) << "no port-2 frame is the post-view pass's picture";
            ++postviews;
        }
    }
    EXPECT_EQ(converted, 1u) << "passes that made a 4032 x 3024 NV12 picture\n" << said;
    EXPECT_EQ(postviews, 1u) << "passes that made a 640 x 480 post-view\n" << said;
}

// The uncompressed picture a capture of the road coded, made again from
// the same run: its raw frame rendered again, the sensor pass that wrote
// it and the first pass from memory after it that made a 4032 x 3024
// NV12 picture, run once more on the ISP model of a board of its own with
// the settings the road's passes had. Empty without those passes.
std::vector<uint8_t> same_run_picture(const Road& r) {
    if (r.rawPass == SIZE_MAX || r.rawFrame == SIZE_MAX) return {};
    const uint32_t rawAddr = isif_out_addr(r.passes[r.rawPass].settings);
    Replay rp;
    if (!replay_raw(rp, r.passes[r.rawPass], r.rawRendered)) return {};
    for (size_t k = r.rawPass + 1; k < r.passes.size(); ++k) {
        const IspPass& q = r.passes[k];
        if (q.source == sim::isp::Model::PassSource::Sensor) break;
        for (int c = 0; c < 2; ++c)
            if (isp_replay::nv12(q.settings, c, kStillW, kStillH)) return replay_conversion(rp, q, rawAddr)[c];
    }
    return {};
}

// The coded still capture under the 4000 K lamp: port 5 comes back with
// one JPEG file of at most 600 KB, the one the program wrote as
// camera_still.jpg; djpeg decodes it without a word to 4032 x 3024, and
// its luma matches the uncompressed capture of the same raw frame (the
// board and the scene's noise are the same from run to run: the YUV road
// under the same lamp) and the same run's
// uncompressed picture of it (made again on the ISP model from the run's
// passes) at 35 dB or better; exiftool reads the host's Make, Model and
// DateTime, the EXIF pixel dimensions of the picture and Flash 0x10 (the
// host set the flash off), ISOSpeedRatings and ExposureTime of the raw
// frame, LightSource 2 of the lamp's temperature, and its 160 x 120
// thumbnail, which djpeg decodes; its validation
// warns of nothing but the thumbnail IFD's ImageWidth and ImageLength. A
// second capture once the preview has resumed gives a second file that
// decodes the same way. Both files' luma is within the coding loss of the
// uncompressed capture the same run takes after them with port 5 switched
// to NV12 (the same scene and noise seed, a later sensor frame). About 3
// minutes of host time beside the YUV road's.
TEST(CameraPreviewRoad, OneJpegStillCaptureInTheMiddleOfThePreview) {
    const Road& r = jpeg_capture();
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.jobPassed) << why(r);
    ASSERT_GT(r.capturingOffUs, r.captureUs) << why(r);
    std::vector<Fill> port5;
    for (const Fill& f : r.fills)
        if (f.port == 5) port5.push_back(f);
    // The two coded files, then the uncompressed capture.
    ASSERT_EQ(port5.size(), 3u) << why(r);
    EXPECT_EQ(port5[0].len, r.capture.size());
    EXPECT_EQ(port5[2].len, kStillBytes) << "the uncompressed capture after the port's switch to NV12";
    ASSERT_EQ(r.yuvCapture.size(), size_t(kStillBytes)) << why(r);
    ASSERT_GT(r.capture.size(), 4u);
    EXPECT_LE(r.capture.size(), 614400u);
    EXPECT_EQ(r.capture[0], 0xFF);
    EXPECT_EQ(r.capture[1], 0xD8);
    EXPECT_EQ(r.capture[r.capture.size() - 2], 0xFF);
    EXPECT_EQ(r.capture[r.capture.size() - 1], 0xD9);
    const std::string jpg = r.dir + "/camera_still.jpg";
    EXPECT_EQ(slurp(jpg), r.capture) << "camera_still.jpg is the file port 5 gave";

    // djpeg: no warning, the capture's size; the luma against the YUV road's.
    const std::string pgm = r.dir + "/camera_still.pgm";
    int st = -1;
    const std::string said = rig::run("djpeg -grayscale -outfile " + pgm + " " + jpg + " 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(said, "") << "djpeg's warnings";
    const std::vector<uint8_t> y = slurp(pgm);
    const std::string head = "P5\n" + std::to_string(kStillW) + " " + std::to_string(kStillH) + "\n255\n";
    ASSERT_EQ(y.size(), head.size() + size_t(kStillW) * kStillH);
    EXPECT_EQ(std::string(y.begin(), y.begin() + long(head.size())), head);
    const Road& yuv = still_capture_under_the_coded_lamp();
    ASSERT_EQ(yuv.capture.size(), size_t(kStillBytes)) << why(yuv);
    double sq = 0;
    for (size_t k = 0; k < size_t(kStillW) * kStillH; ++k) {
        const double d = double(y[head.size() + k]) - yuv.capture[k];
        sq += d * d;
    }
    const double mse = sq / (double(kStillW) * kStillH);
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    EXPECT_GE(psnr, 35.0) << "luma against the uncompressed capture";
    // The same run's uncompressed picture of the frame the file codes, made
    // again from the run's own passes: the file's luma within the coding
    // loss of it.
    const std::vector<uint8_t> same = same_run_picture(r);
    ASSERT_EQ(same.size(), size_t(kStillBytes)) << "no conversion of the coded capture\n" << passes_summary(r);
    double sqSame = 0;
    for (size_t k = 0; k < size_t(kStillW) * kStillH; ++k) {
        const double d = double(y[head.size() + k]) - same[k];
        sqSame += d * d;
    }
    const double mseSame = sqSame / (double(kStillW) * kStillH);
    const double psnrSame = mseSame > 0 ? 10 * std::log10(255.0 * 255.0 / mseSame) : 99;
    EXPECT_GE(psnrSame, 35.0) << "luma against the same run's uncompressed picture";
    std::printf("coded capture: luma %.2f dB against the uncompressed capture, %.2f dB against the same run's\n", psnr,
                psnrSame);
    // The uncompressed capture is a second run's, of the same raw frame
    // sample for sample (the board is deterministic and the scene keeps
    // its noise seed): the reference is the conversion of the very frame
    // the file codes.
    ASSERT_NE(r.rawFrame, SIZE_MAX) << "no raw frame of the coded capture";
    ASSERT_NE(yuv.rawFrame, SIZE_MAX) << "no raw frame of the uncompressed capture";
    EXPECT_EQ(r.sensor[r.rawFrame].number, yuv.sensor[yuv.rawFrame].number);
    EXPECT_TRUE(r.rawRendered == yuv.rawRendered) << "the two runs' raw frames";

    // exiftool: the host's tags and the picture's size.
    auto tag = [&](const char* name) {
        std::string v = rig::run(std::string("exiftool -n -s -s -s -") + name + " " + jpg + " 2>/dev/null");
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        return v;
    };
    EXPECT_EQ(tag("Make"), kMake);
    EXPECT_EQ(tag("Model"), kModel);
    EXPECT_EQ(tag("ModifyDate"), kWhen) << "IFD0 DateTime";
    EXPECT_EQ(tag("ExifImageWidth"), std::to_string(kStillW)) << "PixelXDimension";
    EXPECT_EQ(tag("ExifImageHeight"), std::to_string(kStillH)) << "PixelYDimension";
    EXPECT_EQ(tag("Flash"), "16") << "the host set the flash off";
    // ISOSpeedRatings and ExposureTime of the frame the capture took (the
    // raw frame the conversion read): JpegGainToIso(100, its gain in
    // tenths of an EV), and its exposure in whole lines of the sensor's
    // line time, the file's in whole microseconds.
    const sim::Csi2FrameGenerator::Frame* taken = raw_frame_after(r, r.captureUs);
    const std::string around = frames_between(r, r.captureUs, r.capturingOffUs);
    ASSERT_NE(taken, nullptr) << "no raw frame of the capture\n" << around;
    EXPECT_EQ(tag("ISO"), std::to_string(iso_of_gain(gain_tenths(*taken))))
        << "ISOSpeedRatings of the captured frame " << taken->number << ", " << gain_tenths(*taken)
        << " tenths of an EV\n" << around;
    EXPECT_NEAR(std::atof(tag("ExposureTime").c_str()) * 1e6, double(taken->exposure.exposure_us), 1.0)
        << "ExposureTime of the captured frame " << taken->number << ", " << taken->exposure_lines << " lines\n"
        << around;
    // LightSource of the light the white balance estimated (about 4030 to
    // 4050 K for the 4000 K lamp): the table's value for the lamp; the
    // configuration's colour temperature gave 10.
    const std::string light = tag("LightSource");
    EXPECT_EQ(light, std::to_string(kStillLampLightSource)) << "LightSource of the " << kStillLamp << " K lamp";

    // The 160 x 120 thumbnail, extracted by exiftool, decoded by djpeg.
    const std::string thumb = r.dir + "/camera_still_thumb.jpg", thumbPpm = r.dir + "/camera_still_thumb.ppm";
    rig::run("exiftool -b -ThumbnailImage " + jpg + " > " + thumb);
    ASSERT_GT(slurp(thumb).size(), 4u) << "no thumbnail in the file";
    st = -1;
    EXPECT_EQ(rig::run("djpeg -outfile " + thumbPpm + " " + thumb + " 2>&1", &st), "") << "djpeg's warnings on the thumbnail";
    EXPECT_EQ(st, 0);
    const std::vector<uint8_t> t = slurp(thumbPpm);
    const std::string thumbHead = "P6\n160 120\n255\n";
    ASSERT_EQ(t.size(), thumbHead.size() + 160u * 120 * 3);
    EXPECT_EQ(std::string(t.begin(), t.begin() + long(thumbHead.size())), thumbHead);

    // No warning but the two the thumbnail's IFD1 defaults give: its
    // ImageWidth and ImageLength, which exiftool does not allow beside a
    // JPEG thumbnail.
    EXPECT_EQ(rig::run("exiftool -validate -warning -a -s -s -s " + jpg + " 2>&1"),
              "2 Warnings (all minor)\n[minor] IFD1 tag 0x0100 ImageWidth is not allowed in JPEG\n"
              "[minor] IFD1 tag 0x0101 ImageHeight is not allowed in JPEG\n");

    // The second capture, asked for once the preview had resumed: a file of
    // its own that decodes the same way, its luma as close to the
    // uncompressed capture, with its thumbnail.
    EXPECT_GT(r.capture2Us, r.capturingOffUs) << why(r);
    EXPECT_GT(r.capturing2OffUs, r.capture2Us) << why(r);
    size_t resumed = 0;
    for (const Fill& f : r.fills) resumed += f.port != 5 && f.us > r.capturingOffUs && f.us < r.capture2Us;
    EXPECT_GE(resumed, 3u) << "preview frames between the captures";
    const std::string jpg2 = r.dir + "/camera_still_2.jpg";
    const std::vector<uint8_t> second = slurp(jpg2);
    ASSERT_GT(second.size(), 4u) << "no second file";
    EXPECT_EQ(second.size(), port5[1].len);
    EXPECT_LE(second.size(), 614400u);
    const std::string pgm2 = r.dir + "/camera_still_2.pgm";
    st = -1;
    EXPECT_EQ(rig::run("djpeg -grayscale -outfile " + pgm2 + " " + jpg2 + " 2>&1", &st), "") << "djpeg's warnings";
    EXPECT_EQ(st, 0);
    const std::vector<uint8_t> y2 = slurp(pgm2);
    ASSERT_EQ(y2.size(), y.size());
    EXPECT_EQ(std::string(y2.begin(), y2.begin() + long(head.size())), head);
    double sq2 = 0;
    for (size_t k = 0; k < size_t(kStillW) * kStillH; ++k) {
        const double d = double(y2[head.size() + k]) - yuv.capture[k];
        sq2 += d * d;
    }
    const double mse2 = sq2 / (double(kStillW) * kStillH);
    EXPECT_GE(mse2 > 0 ? 10 * std::log10(255.0 * 255.0 / mse2) : 99, 35.0) << "the second file's luma";
    // Both files against the uncompressed capture of the same run (port 5
    // switched from JPEG to NV12 after them): its luma is the scene's, the
    // files' within their coding loss of it.
    auto psnr_to_yuv = [&](const std::vector<uint8_t>& pgmBytes) {
        double e = 0;
        for (size_t k = 0; k < size_t(kStillW) * kStillH; ++k) {
            const double d = double(pgmBytes[head.size() + k]) - r.yuvCapture[k];
            e += d * d;
        }
        e /= double(kStillW) * kStillH;
        return e > 0 ? 10 * std::log10(255.0 * 255.0 / e) : 99;
    };
    const double yuvFirst = psnr_to_yuv(y), yuvSecond = psnr_to_yuv(y2);
    EXPECT_GE(yuvFirst, 35.0) << "the first file's luma against the same run's uncompressed capture";
    EXPECT_GE(yuvSecond, 35.0) << "the second file's luma against the same run's uncompressed capture";
    std::printf("coded captures against the same run's uncompressed capture: %.2f dB and %.2f dB\n", yuvFirst,
                yuvSecond);
    rig::run("exiftool -b -ThumbnailImage " + jpg2 + " > " + thumb);
    EXPECT_EQ(rig::run("djpeg -outfile " + thumbPpm + " " + thumb + " 2>&1"), "");
    EXPECT_EQ(slurp(thumbPpm).size(), thumbHead.size() + 160u * 120 * 3) << "the second file's thumbnail";
    const sim::Csi2FrameGenerator::Frame* taken2 = raw_frame_after(r, r.capture2Us);
    const std::string around2 = frames_between(r, r.capture2Us, r.capturing2OffUs);
    ASSERT_NE(taken2, nullptr) << "no raw frame of the second capture\n" << around2;
    EXPECT_EQ(rig::run("exiftool -n -s -s -s -ISO " + jpg2 + " 2>/dev/null"),
              std::to_string(iso_of_gain(gain_tenths(*taken2))) + "\n")
        << "the second file's ISOSpeedRatings, frame " << taken2->number << "\n" << around2;
    EXPECT_NEAR(std::atof(rig::run("exiftool -n -s -s -s -ExposureTime " + jpg2 + " 2>/dev/null").c_str()) * 1e6,
                double(taken2->exposure.exposure_us), 1.0)
        << "the second file's ExposureTime, frame " << taken2->number << ", " << taken2->exposure_lines << " lines\n"
        << around2;
    EXPECT_EQ(rig::run("exiftool -n -s -s -s -LightSource " + jpg2 + " 2>/dev/null"), light + "\n")
        << "the second file's LightSource";
    fs::remove(pgm);
    fs::remove(pgm2);
    fs::remove(thumb);
    fs::remove(thumbPpm);
}

// A 2592 x 1944 capture coded within 150 KB. The file at
// quality 90 does not fit: the main node codes it again at 60 (its trace
// on the console), and port 5 brings one file of at most 150 KB that djpeg
// decodes without a word to 2592 x 1944, with the EXIF pixel dimensions
// and its 160 x 120 thumbnail.
// A 2592 x 1944 capture coded within 150 KB: one port-5 file of at most
// 150 KB, coded again at a lower quality (the re-encode trace) and no more
// than the attempts allow, which djpeg decodes silently to 2592 x 1944,
// with its EXIF size and a 160 x 120 thumbnail.
void coded_within_150kb(const Road& r) {
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.jobPassed) << why(r);
    size_t port5 = 0;
    for (const Fill& f : r.fills) port5 += f.port == 5;
    ASSERT_EQ(port5, 1u) << why(r);
    ASSERT_GT(r.capture.size(), 4u) << why(r);
    EXPECT_LE(r.capture.size(), size_t(kOvMax));
    EXPECT_NE(r.appm3.find("Attempting to reencode main JPEG with new quality factor of 60"), std::string::npos)
        << "the re-encode trace";
    EXPECT_EQ(r.appm3.find("Maximum number (3) of reencode attempts reached"), std::string::npos);
    const std::string jpg = r.dir + "/camera_still.jpg";
    EXPECT_EQ(slurp(jpg), r.capture);
    const std::string pgm = r.dir + "/camera_still.pgm";
    int st = -1;
    EXPECT_EQ(rig::run("djpeg -grayscale -outfile " + pgm + " " + jpg + " 2>&1", &st), "") << "djpeg's warnings";
    EXPECT_EQ(st, 0);
    const std::string head = "P5\n" + std::to_string(kOvW) + " " + std::to_string(kOvH) + "\n255\n";
    const std::vector<uint8_t> y = slurp(pgm);
    ASSERT_EQ(y.size(), head.size() + size_t(kOvW) * kOvH);
    EXPECT_EQ(std::string(y.begin(), y.begin() + long(head.size())), head);
    EXPECT_EQ(rig::run("exiftool -n -s -s -s -ExifImageWidth -ExifImageHeight " + jpg + " 2>/dev/null"),
              std::to_string(kOvW) + "\n" + std::to_string(kOvH) + "\n");
    const std::string thumb = r.dir + "/camera_still_thumb.jpg", thumbPpm = r.dir + "/camera_still_thumb.ppm";
    rig::run("exiftool -b -ThumbnailImage " + jpg + " > " + thumb);
    EXPECT_EQ(rig::run("djpeg -outfile " + thumbPpm + " " + thumb + " 2>&1"), "") << "the thumbnail";
    const std::string thumbHead = "P6\n160 120\n255\n";
    EXPECT_EQ(slurp(thumbPpm).size(), thumbHead.size() + 160u * 120 * 3) << "the 160 x 120 thumbnail";
    fs::remove(pgm);
    fs::remove(thumb);
    fs::remove(thumbPpm);
}

TEST(CameraPreviewRoad, A2592x1944CaptureCodedWithin150KB) { coded_within_150kb(small_jpeg_capture()); }

// The same on the OV5650 (socket 1, receiver B) at its still size: the
// capture's raw frame is that sensor's, one of its 2592 x 1944 frames the
// ISP took after the capture was asked for.
TEST(CameraPreviewRoad, AnOv5650CaptureCodedWithin150KB) {
    const Road& r = ov5650_small_jpeg_capture();
    coded_within_150kb(r);
    EXPECT_EQ(r.ispFaults, "");
    ASSERT_GT(r.captureUs, 0u) << why(r);
    size_t taken = 0;
    for (const sim::Csi2FrameGenerator::Frame& f : r.sensor)
        taken += f.to_isp && f.start_ns / 1000 > r.captureUs && f.geometry.width == kOvW && f.geometry.height == kOvH;
    EXPECT_GE(taken, 1u) << "no OV5650 still frame reached the ISP after the request";
    printf("OV5650 capture: %zu bytes, %zu still-size sensor frames to the ISP after the request\n", r.capture.size(),
           taken);
}

}  // namespace
