// The high-speed burst on the camera preview board, as the program drives
// it with "prv.hs" (camera mode 1: frame after frame from the sensor goes
// through the ISP into the circular buffer and the JPEG encoder takes its
// windows while the frame still arrives): the OV5650 module on socket 1 in
// its still mode, 2592 x 1944, port 5 an EXIF JPEG with a 160 x 120
// thumbnail, five frames. The board is the description's: the product image
// mediacore with the camera firmware in it. The files stay in build/
// (camera_hs/), for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "camera_hs_burst.h"
#include "isp_replay.h"
#include "msp.h"
#include "soc/imaging.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

using camera_hs::kBurst;
using camera_hs::kH;
using camera_hs::kReceiver;
using camera_hs::kW;
// The memory-input mode's port 2 takes pictures at most 1920 wide, so a
// raw frame goes through it as two halves with 48 columns to spare past
// the middle: columns 0 to 1343 and 1248 to 2591, each NV12 picture of
// its half, joined at column 1296 (the ISP's filters reach a few columns,
// so the joined picture is the frame's as one pass makes it).
constexpr uint32_t kHalfW = kW / 2 + 48, kRightX = kW - kHalfW;

using camera_hs::frame_addr;
using camera_hs::parse_log;
using camera_hs::Shot;
using camera_hs::stamped_within;

struct HsRun : camera_hs::BurstLog {
    std::string mpu, appm3, dir, ispFaults, cbuffFaults;
    bool ended = false, passed = false, halted = false;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor;
    sim::Event10Model::CbuffStats stats[8];
    unsigned held[8] = {};
    // With the reference ("prv.hs_ref"): the start of every pass from
    // memory with a 2592 x 1944 NV12 picture (the burst's conversions, then
    // the memory-input mode's), the sensor frame whose samples each of the
    // first five read where the receiver wrote it (that raw frame went to
    // the program), the frame samples a pass did not read, and the
    // pictures port 2 gave of those raw frames.
    std::vector<uint64_t> wholePassNs;
    size_t halfPasses = 0;   // memory passes with a half frame's NV12 picture
    // The IPIPE's registers as the last conversion and the first half pass began.
    std::vector<uint32_t> burstIpipe, referenceIpipe;
    std::vector<uint64_t> rawFrames;
    uint64_t unread = 0;
    std::vector<std::vector<uint8_t>> references;
};

using sim::test::slurp;

// Where a pass from memory read its first sample, and its line pitch.
uint32_t read_start(const isp_replay::Pass& q) {
    const isp_replay::Settings& s = q.settings;
    if (q.source != sim::isp::Model::PassSource::MemoryRead) return isp_replay::read_addr(q);
    const bool bytes = ((s.rx[0x1D0 / 4] >> 16) & 7u) == 2;
    return isp_replay::read_addr(q) + (s.rx[0x1D8 / 4] & (bytes ? 0x1Fu : 0xFu)) * (bytes ? 1 : 2);
}
uint32_t read_pitch(const isp_replay::Pass& q) {
    const isp_replay::Settings& s = q.settings;
    return q.source == sim::isp::Model::PassSource::MemoryRead ? s.rx[0x1E4 / 4] & ~31u
                                                               : (s.ipipeif[0x20 / 4] & 0xFFFF) * 32;
}

// Whether the ISP's resizers, as a pass begins, write a 2592 x 1944 NV12
// picture (the high-speed conversion, or the memory-input mode's pass).
bool whole_nv12_pass(sim::isp::Model& m, uint32_t w = kW) {
    isp_replay::Settings rsz;
    for (uint32_t a = 0; a < m.rsz.size(); a += 4) rsz.rsz.push_back(m.rsz.get(a));
    return isp_replay::nv12(rsz, 0, w, kH) || isp_replay::nv12(rsz, 1, w, kH);
}

// The runs' folders: their JPEG files copied into build/ and the folders
// removed when the test program ends.
struct RunFolders {
    std::vector<std::pair<std::string, std::string>> runs;   // {folder, where its files go}
    ~RunFolders() {
        std::error_code ec;
        for (const auto& [dir, keep] : runs) {
            fs::create_directories(keep, ec);
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == ".jpg" || e.path().extension() == ".pgm")
                    fs::copy_file(e.path(), fs::path(keep) / e.path().filename(), fs::copy_options::overwrite_existing,
                                  ec);
            fs::remove_all(dir, ec);
        }
    }
};
RunFolders g_runFolders;

// The raw frame a pass from memory reads where the receiver wrote sensor
// frame `f` (2592 x 1944 samples, lines one after another from the
// frame's address), taken from the samples the pass read; `unread` counts
// the frame's samples the pass did not read.
std::vector<uint16_t> frame_the_pass_read(const isp_replay::Pass& q, const uint16_t* read,
                                          const sim::Csi2FrameGenerator::Frame& f, uint64_t* unread) {
    std::vector<uint16_t> raw(size_t(kW) * kH, 0);
    const uint32_t pitch = read_pitch(q), start = read_start(q), at = frame_addr(f);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const int64_t o = int64_t(at) + 2 * (int64_t(y) * kW + x) - int64_t(start);
            const int64_t row = o >= 0 && pitch ? o / pitch : -1, col = o >= 0 && pitch ? (o % pitch) / 2 : -1;
            if (row < 0 || row >= int64_t(q.height) || col >= int64_t(q.width)) {
                ++*unread;
                continue;
            }
            raw[size_t(y) * kW + x] = read[size_t(row) * q.width + size_t(col)];
        }
    return raw;
}

// `reference`: the program's "prv.hs_ref" after the burst, fed with the
// raw frame each of the burst's conversions read, appended to a file as
// the pass begins.
HsRun run_board(const std::string& name, const sim::BoardSets& extra, bool reference = false) {
    HsRun r;
    // Each test program its own folder (ctest runs the tests of one program
    // as programs of their own, side by side); the files are copied to
    // build/camera_hs/NAME when the program ends.
    r.dir = (fs::temp_directory_path() / ("camera_hs_" + name + "_" + std::to_string(getpid()))).string();
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    g_runFolders.runs.push_back({r.dir, std::string(CAMERA_HS_OUT) + "/" + name});
    const std::string log = r.dir + "/log.txt";
    sim::BoardSets changes = camera_hs::burst_sets(r.dir, log);
    changes.push_back({"trace.level", "1"});
    changes.push_back({"trace.group", "0x100"});
    changes.insert(changes.end(), extra.begin(), extra.end());
    const std::string rawPath = r.dir + "/burst_raw.bin", refPath = r.dir + "/reference.nv12";
    if (reference) {
        changes.push_back({"prv.hs_ref", rawPath});
        changes.push_back({"prv.hs_ref_out", refPath});
        changes.push_back({"prv.hs_ref_w", std::to_string(kHalfW)});
        changes.push_back({"prv.hs_ref_h", std::to_string(kH)});
    }
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD, changes,
        [&](sim::Board& board) {
            sim::board_cameras(board).generator(kReceiver).keep(4000);
            if (!reference) return;
            board.isp().on_pass([&r, &board, rawPath](const sim::isp::Model::PassStart& p) {
                if (p.source == sim::isp::Model::PassSource::Sensor) return;
                if (whole_nv12_pass(board.isp(), kHalfW)) {
                    if (!r.halfPasses++) r.referenceIpipe = isp_replay::settings_of(board.isp()).ipipe;
                    return;
                }
                if (!whole_nv12_pass(board.isp())) return;
                // The pass has read its frame now (the memory-read channel
                // reads band by band as the pass goes).
                const uint64_t now = board.clock().now_ns();
                r.wholePassNs.push_back(p.start_ns);
                r.burstIpipe = isp_replay::settings_of(board.isp()).ipipe;
                if (r.rawFrames.size() >= kBurst) return;
                isp_replay::Pass q;
                q.source = p.source;
                q.width = p.width;
                q.height = p.height;
                q.settings = isp_replay::settings_of(board.isp());
                // The newest still-mode frame the receiver has finished
                // where the pass reads, by the time the pass has read it.
                const uint64_t from = read_start(q), to = from + uint64_t(read_pitch(q)) * q.height;
                const std::vector<sim::Csi2FrameGenerator::Frame> frames =
                    sim::board_cameras(board).generator(kReceiver).frames();
                const sim::Csi2FrameGenerator::Frame* last = nullptr;
                for (const auto& f : frames)
                    if (f.end_ns <= now && frame_addr(f) >= from && frame_addr(f) < to && f.geometry.width == kW &&
                        f.geometry.height == kH && f.geometry.binning == 1)
                        last = &f;
                if (!last) return;
                const std::vector<uint16_t> raw = frame_the_pass_read(q, p.pixels, *last, &r.unread);
                r.rawFrames.push_back(last->number);
                // Its two halves, one raw frame each.
                if (FILE* f = std::fopen(rawPath.c_str(), "ab")) {
                    for (uint32_t x0 : {0u, kRightX})
                        for (uint32_t y = 0; y < kH; ++y) std::fwrite(&raw[size_t(y) * kW + x0], 2, kHalfW, f);
                    std::fclose(f);
                }
            });
        },
        [&](sim::Board& board) {
            if (reference) board.isp().on_pass({});
            r.sensor = sim::board_cameras(board).generator(kReceiver).frames();
            r.ispFaults = sim::test::one_a_line(board.isp().faults());
            sim::Event10Model& cb = board.imaging().event10;
            r.cbuffFaults = sim::test::one_a_line(cb.faults());
            for (int c = 0; c < 8; ++c) {
                r.stats[c] = cb.cbuff_stats(c);
                r.held[c] = cb.held_windows(c);
            }
        });
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    parse_log(log, &r);
    // Each frame's two half pictures joined (NV12: the chroma rows hold
    // U and V side by side, one byte a column as the luma).
    const std::vector<uint8_t> pics = slurp(refPath);
    const size_t half = size_t(kHalfW) * kH * 3 / 2;
    for (size_t at = 0; at + 2 * half <= pics.size(); at += 2 * half) {
        std::vector<uint8_t> pic(size_t(kW) * kH * 3 / 2);
        for (uint32_t y = 0; y < kH * 3 / 2; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                pic[size_t(y) * kW + x] = x < kW / 2 ? pics[at + size_t(y) * kHalfW + x]
                                                      : pics[at + half + size_t(y) * kHalfW + (x - kRightX)];
        r.references.push_back(std::move(pic));
    }
    return r;
}

std::string why(const HsRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0) + "\nISP model:\n" + r.ispFaults +
           "circular buffer:\n" + r.cbuffFaults;
}

const HsRun& plain_burst() {
    static const HsRun r = run_board("burst", {});
    return r;
}

// The burst with its reference made in the same run: as each of the
// burst's conversions has read its frame, the raw frame it read (the
// sensor frame the receiver last finished where the pass reads) goes to a
// file; after the
// burst the program takes the same camera to Loaded and through its
// memory-input mode (camera mode 12), which runs each raw frame through the
// ISP whole, in one pass from memory, to a 2592 x 1944 NV12 picture on port
// 2. `turned`: the burst with port 5 turned by 90 degrees.
const HsRun& referenced_burst(bool turned) {
    if (!turned) {
        static const HsRun plain = run_board("burst_referenced", {}, true);
        return plain;
    }
    static const HsRun r = run_board("burst_rotation_90_referenced", {{"prv.rotation", "90"}}, true);
    return r;
}

// The reference run's own checks: five conversions before the memory
// input and one pass of it per raw frame after, each raw frame a whole
// sensor frame of its own, and a picture back for each.
void expect_references(const HsRun& r) {
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_NE(r.mpu.find("memory input after the burst: 10 of 10 raw frames came back as pictures on port 2"),
              std::string::npos)
        << why(r);
    ASSERT_EQ(r.shots.size(), kBurst) << why(r);
    ASSERT_GT(r.referenceUs, r.capturingOffUs) << "the memory input after the burst";
    size_t before = 0;
    for (uint64_t ns : r.wholePassNs) before += ns / 1000 < r.referenceUs;
    EXPECT_EQ(before, size_t(kBurst)) << "one conversion a burst frame before the memory input";
    EXPECT_EQ(r.wholePassNs.size(), before) << "the memory input's passes are of half frames";
    EXPECT_EQ(r.halfPasses, 2 * size_t(kBurst)) << "one memory-input pass a half frame";
    size_t differ = 0;
    for (size_t i = 0; i < r.burstIpipe.size() && i < r.referenceIpipe.size(); ++i)
        if (r.burstIpipe[i] != r.referenceIpipe[i]) {
            ++differ;
            printf("IPIPE 0x%03zx: burst 0x%08x, memory input 0x%08x\n", 4 * i, r.burstIpipe[i], r.referenceIpipe[i]);
        }
    printf("IPIPE registers of the memory input's first pass against the burst's last conversion: %zu of %zu words "
           "differ\n",
           differ, r.burstIpipe.size());
    ASSERT_EQ(r.rawFrames.size(), size_t(kBurst));
    EXPECT_EQ(r.unread, 0u) << "frame samples the burst's passes did not read";
    for (size_t k = 1; k < kBurst; ++k) EXPECT_GT(r.rawFrames[k], r.rawFrames[k - 1]) << "a raw frame of its own";
    ASSERT_EQ(r.references.size(), size_t(kBurst)) << why(r);
    EXPECT_EQ(r.ispFaults, "");
}

// The luma plane djpeg decodes from a file ("P5 W H 255" and W x H bytes),
// with what djpeg said; empty when it could not.
struct Luma {
    std::string said;
    int status = -1;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> y;
};
Luma decode_luma(const std::string& jpg) {
    Luma l;
    const std::string pgm = jpg + ".pgm";
    l.said = rig::run("djpeg -grayscale -outfile " + pgm + " " + jpg + " 2>&1", &l.status);
    const std::vector<uint8_t> b = slurp(pgm);
    fs::remove(pgm);
    unsigned w = 0, h = 0, max = 0;
    int at = 0;
    if (b.size() > 16 && std::sscanf(reinterpret_cast<const char*>(b.data()), "P5 %u %u %u%n", &w, &h, &max, &at) == 3 &&
        max == 255 && b.size() == size_t(at) + 1 + size_t(w) * h) {
        l.w = w, l.h = h;
        l.y.assign(b.begin() + at + 1, b.end());
    }
    return l;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sq = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        const double d = double(a[k]) - b[k];
        sq += d * d;
    }
    const double mse = sq / double(a.size());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

std::string file_of(const HsRun& r, size_t k) { return r.dir + "/camera_hs_" + std::to_string(k + 1) + ".jpg"; }

struct RingTotals {
    uint64_t ready = 0, waits = 0, waitNs = 0;
};

// The circular buffer after a burst: every window that became ready was
// released, none is held at the end, the model saw no fault (no write
// outside a context's range) and neither did the ISP model; 16-line
// windows, 122 luma windows a frame (the last one 8 lines) with the
// chroma's beside them, and every frame's luma and chroma went through the
// ring; the writer's waits for windows the reader still held were short
// (the JPEG node bounds each of its own waits at 1000 ms).
RingTotals expect_ring_drained(const HsRun& r) {
    EXPECT_EQ(r.cbuffFaults, "");
    EXPECT_EQ(r.ispFaults, "");
    RingTotals t;
    uint64_t released = 0, bytes = 0;
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(r.held[c], 0u) << "windows still held";
        EXPECT_EQ(r.stats[c].releases, r.stats[c].windows_ready);
        t.ready += r.stats[c].windows_ready;
        released += r.stats[c].releases;
        t.waits += r.stats[c].waits;
        t.waitNs += r.stats[c].wait_ns;
        bytes += r.stats[c].bytes_written;
    }
    EXPECT_GE(t.ready, uint64_t(kBurst) * 122);
    EXPECT_EQ(released, t.ready);
    EXPECT_GE(bytes, uint64_t(kBurst) * kW * kH * 3 / 2) << "every frame's luma and chroma went through the ring";
    if (t.waits) {
        EXPECT_LT(t.waitNs / t.waits, 1000ull * sim::kNsPerMs) << t.waits << " waits, " << t.waitNs << " ns";
    }
    return t;
}

// Five frames come back on port 5 in the order the sensor took them, each
// an EXIF JPEG that djpeg decodes without a word to 2592 x 1944; their time
// stamps are one sensor frame period apart (the burst runs at the sensor's
// rate in the still mode) within the capture, and the files on disk are
// the bytes port 5 gave. The five pictures agree, and the circular buffer
// ends with every window released and no model fault.
TEST(CameraHsRoad, FiveFramesComeCodedInFrameOrderOneBurstPeriodApartEveryWindowReleased) {
    const HsRun& r = plain_burst();
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    EXPECT_NE(r.mpu.find("high-speed burst: 5 of 5 frames on port 5"), std::string::npos) << why(r);
    ASSERT_EQ(r.shots.size(), kBurst) << why(r);
    ASSERT_GT(r.capturingOffUs, r.captureUs);

    // The sensor's frames of the burst: its full still mode, one period apart.
    std::vector<const sim::Csi2FrameGenerator::Frame*> still;
    for (const auto& f : r.sensor)
        if (f.start_ns / 1000 > r.captureUs && f.start_ns / 1000 < r.capturingOffUs && f.geometry.binning == 1)
            still.push_back(&f);
    ASSERT_GE(still.size(), size_t(kBurst)) << "sensor frames of the still mode during the burst";
    for (const auto* f : still) {
        EXPECT_EQ(f->geometry.width, kW);
        EXPECT_EQ(f->geometry.height, kH);
    }
    // The burst period: the sensor's frame period in the still mode, once
    // the mode is in force (its first frame comes sooner after the switch).
    std::vector<double> gaps;
    for (size_t k = 1; k < still.size(); ++k) gaps.push_back(double(still[k]->start_ns - still[k - 1]->start_ns) / 1000.0);
    std::sort(gaps.begin(), gaps.end());
    const double period = gaps[gaps.size() / 2];
    // Each frame's stamp falls inside one sensor frame (the line event
    // stamps the frame while it arrives), and the five are five frames in a
    // row.
    std::vector<size_t> taken;
    for (size_t k = 0; k < kBurst; ++k) {
        size_t best = SIZE_MAX;
        for (size_t i = 0; i < still.size(); ++i)
            if (stamped_within(*still[i], r.shots[k].stamp)) best = i;
        EXPECT_NE(best, SIZE_MAX) << "frame " << k + 1 << "'s stamp " << r.shots[k].stamp << " is no sensor frame's";
        taken.push_back(best);
    }
    for (size_t k = 1; k < kBurst; ++k) EXPECT_EQ(taken[k], taken[k - 1] + 1) << "consecutive sensor frames";
    for (size_t k = 1; k < kBurst; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(r.shots[k].stamp, r.shots[k - 1].stamp) << "frame order";
        EXPECT_NEAR(double(r.shots[k].stamp - r.shots[k - 1].stamp), period, 0.01 * period)
            << "time stamps one burst period (the sensor's " << period << " us) apart";
        EXPECT_GT(r.shots[k].us, r.shots[k - 1].us);
    }
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(uint64_t(r.shots[k].stamp), r.captureUs);
        EXPECT_LT(uint64_t(r.shots[k].stamp), r.shots[k].us) << "stamped before it came back";
        const std::vector<uint8_t> b = slurp(file_of(r, k));
        ASSERT_EQ(b.size(), r.shots[k].bytes);
        ASSERT_GT(b.size(), 4u);
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], 0xD8);
        EXPECT_EQ(b[b.size() - 2], 0xFF);
        EXPECT_EQ(b[b.size() - 1], 0xD9);
        const Luma l = decode_luma(file_of(r, k));
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.said, "") << "djpeg's warnings";
        EXPECT_EQ(l.w, kW);
        EXPECT_EQ(l.h, kH);
        EXPECT_EQ(rig::run("exiftool -n -s -s -s -ExifImageWidth -ExifImageHeight " + file_of(r, k) + " 2>/dev/null"),
                  std::to_string(kW) + "\n" + std::to_string(kH) + "\n")
            << "the EXIF pixel dimensions";
    }

    // The scene holds still and the exposure with it, so the five
    // pictures agree: each file's luma within 35 dB of the first's (a
    // window written into the wrong place, or read before it was written,
    // breaks this).
    const Luma first = decode_luma(file_of(r, 0));
    ASSERT_EQ(first.y.size(), size_t(kW) * kH);
    const auto [lo, hi] = std::minmax_element(first.y.begin(), first.y.end());
    EXPECT_GT(int(*hi) - int(*lo), 60) << "the picture has the scene's contrast";
    for (size_t k = 1; k < kBurst; ++k)
        EXPECT_GE(psnr(decode_luma(file_of(r, k)).y, first.y), 35.0) << "file " << k + 1 << " against the first";

    // The circular buffer drained, and the writer waited less than the
    // burst lasted.
    const RingTotals ring = expect_ring_drained(r);
    EXPECT_LT(ring.waitNs, (r.capturingOffUs - r.captureUs) * 1000) << "the writer waited less than the burst lasted";
}

// The RGB picture djpeg decodes from a file ("P6 W H 255"), empty when it
// could not.
struct Rgb {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
};
Rgb decode_rgb(const std::string& jpg) {
    Rgb p;
    const std::string ppm = jpg + ".ppm";
    rig::run("djpeg -outfile " + ppm + " " + jpg + " 2>&1");
    const std::vector<uint8_t> b = slurp(ppm);
    fs::remove(ppm);
    unsigned w = 0, h = 0, max = 0;
    int at = 0;
    if (b.size() > 16 && std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %u %u %u%n", &w, &h, &max, &at) == 3 &&
        max == 255 && b.size() == size_t(at) + 1 + size_t(w) * h * 3) {
        p.w = w, p.h = h;
        p.px.assign(b.begin() + at + 1, b.end());
    }
    return p;
}

// Each file's EXIF thumbnail, 160 x 120 as asked: the high-speed
// thumbnail node resizes the raw-to-YUV node's second output (NV12, a luma
// pass and a chroma pass) into the thumbnail JPEG node's frame. It is the
// file's own picture: each of its pixels, in all three colours, against
// the mean of the block of the main picture it covers, at 25 dB or more
// (a thumbnail without its chroma pass, or of another part of the
// picture, falls far below).
TEST(CameraHsRoad, EachFileCarriesA160x120Thumbnail) {
    const HsRun& r = plain_burst();
    ASSERT_EQ(r.shots.size(), kBurst) << why(r);
    EXPECT_EQ(r.appm3.find("JPEG encoder thumbnail ERROR"), std::string::npos);
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE(k);
        const std::string thumb = r.dir + "/thumb.jpg", ppm = r.dir + "/thumb.ppm";
        rig::run("exiftool -b -ThumbnailImage " + file_of(r, k) + " > " + thumb);
        ASSERT_GT(slurp(thumb).size(), 4u) << "no thumbnail";
        EXPECT_EQ(rig::run("djpeg -outfile " + ppm + " " + thumb + " 2>&1"), "");
        EXPECT_EQ(slurp(ppm).size(), std::string("P6\n160 120\n255\n").size() + 160u * 120 * 3);
        const Rgb t = decode_rgb(thumb), m = decode_rgb(file_of(r, k));
        fs::remove(thumb);
        fs::remove(ppm);
        ASSERT_EQ(t.w, 160u);
        ASSERT_EQ(t.h, 120u);
        ASSERT_EQ(m.w, kW);
        ASSERT_EQ(m.h, kH);
        double sq = 0;
        for (uint32_t y = 0; y < t.h; ++y)
            for (uint32_t x = 0; x < t.w; ++x) {
                const uint32_t x0 = x * m.w / t.w, x1 = (x + 1) * m.w / t.w, y0 = y * m.h / t.h, y1 = (y + 1) * m.h / t.h;
                for (uint32_t c = 0; c < 3; ++c) {
                    double s = 0;
                    for (uint32_t yy = y0; yy < y1; ++yy)
                        for (uint32_t xx = x0; xx < x1; ++xx) s += m.px[(size_t(yy) * m.w + xx) * 3 + c];
                    const double d = t.px[(size_t(y) * t.w + x) * 3 + c] - s / double((x1 - x0) * (y1 - y0));
                    sq += d * d;
                }
            }
        const double mse = sq / (double(t.w) * t.h * 3);
        EXPECT_GE(mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99, 25.0) << "the thumbnail against its file's picture";
    }
}

// Each burst frame against the same raw frame taken through the camera's
// still (whole-frame) path in the same run: each file's luma within 35 dB
// of the memory-input picture of the raw frame its pass read (the
// reference pictures stay in build/camera_hs/burst_referenced/ as
// reference_K.pgm).
TEST(CameraHsRoad, EachBurstFrameAgainstTheStillPathsConversionOfTheSameRawFrame) {
    const HsRun& r = referenced_burst(false);
    expect_references(r);
    ASSERT_EQ(r.references.size(), size_t(kBurst));
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE("file " + std::to_string(k + 1));
        const std::vector<uint8_t> ref(r.references[k].begin(), r.references[k].begin() + long(size_t(kW) * kH));
        const auto [lo, hi] = std::minmax_element(ref.begin(), ref.end());
        EXPECT_GT(int(*hi) - int(*lo), 60) << "the reference has the scene's contrast";
        const Luma l = decode_luma(file_of(r, k));
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.said, "") << "djpeg's warnings";
        ASSERT_EQ(l.w, kW);
        ASSERT_EQ(l.h, kH);
        const double db = psnr(l.y, ref);
        {
            double mf = 0, mr = 0;
            for (size_t i = 0; i < ref.size(); ++i) mf += l.y[i], mr += ref[i];
            auto part = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
                std::vector<uint8_t> a, b;
                for (uint32_t y = y0; y < y1; ++y)
                    for (uint32_t x = x0; x < x1; ++x) a.push_back(l.y[size_t(y) * kW + x]), b.push_back(ref[size_t(y) * kW + x]);
                return psnr(a, b);
            };
            printf("file %zu: mean luma %.2f, reference %.2f; left half %.2f dB, right half %.2f dB, inside 16 px %.2f dB\n",
                   k + 1, mf / ref.size(), mr / ref.size(), part(0, kW / 2, 0, kH), part(kW / 2, kW, 0, kH),
                   part(16, kW - 16, 16, kH - 16));
            if (FILE* f = std::fopen((r.dir + "/reference_" + std::to_string(k + 1) + ".pgm").c_str(), "wb")) {
                std::fprintf(f, "P5 %u %u 255\n", kW, kH);
                std::fwrite(ref.data(), 1, ref.size(), f);
                std::fclose(f);
            }
        }
        EXPECT_GE(db, 35.0) << "the burst's file against the memory input's picture of its raw frame";
        printf("burst file %zu (raw frame of sensor frame %llu) against the memory input's picture of it in the same "
               "run: %.2f dB\n",
               k + 1, (unsigned long long)r.rawFrames[k], db);
    }
}

// The same burst with port 5 turned by 90 degrees: five files of 1944 x
// 2592 that djpeg decodes without a word, each the rotated reference (luma
// at 35 dB or more against its run's memory-input picture of the raw frame
// its pass read, turned a quarter clockwise here), through the
// rearrangement of the coded slices; every window released again.
TEST(CameraHsRoad, ABurstTurnedBy90DegreesMatchesItsRotatedReference) {
    const HsRun& r = referenced_burst(true);
    expect_references(r);
    ASSERT_EQ(r.references.size(), size_t(kBurst));
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE(k);
        const Luma l = decode_luma(file_of(r, k));
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.said, "") << "djpeg's warnings";
        ASSERT_EQ(l.w, kH);
        ASSERT_EQ(l.h, kW);
        const std::vector<uint8_t>& ref = r.references[k];
        // A quarter turn clockwise: the turned picture's row y is the
        // reference's column y, read from the bottom up.
        std::vector<uint8_t> turned(size_t(kW) * kH);
        for (uint32_t y = 0; y < kW; ++y)
            for (uint32_t x = 0; x < kH; ++x) turned[size_t(y) * kH + x] = ref[size_t(kH - 1 - x) * kW + y];
        const double db = psnr(l.y, turned);
        EXPECT_GE(db, 35.0) << "against the rotated reference";
        printf("turned burst file %zu (raw frame of sensor frame %llu) against its rotated reference: %.2f dB\n", k + 1,
               (unsigned long long)r.rawFrames[k], db);
    }
    EXPECT_EQ(r.cbuffFaults, "");
    EXPECT_EQ(r.ispFaults, "");
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(r.held[c], 0u) << c;
        EXPECT_EQ(r.stats[c].releases, r.stats[c].windows_ready) << c;
    }
}

// The burst once more, with what the ISP read recorded: the ISP model hands
// the test every pass once it has read its frame, with its settings (as
// the pass began) and the samples it read. Kept are the passes from memory with a 2592 x 1944 NV12 channel
// (the high-speed conversions), and for each file the sensor frame it was
// stamped with, rendered again as the generator rendered it.
struct RecordedPass : isp_replay::Pass {
    std::vector<uint16_t> read;   // the samples the pass read, row by row
    uint64_t readNs = 0;          // when it had read them all (ns: when it began)
};
struct RecordedBurst {
    HsRun run;
    bool ended = false;
    std::string mpu;
    std::vector<RecordedPass> passes;
    std::vector<std::vector<uint16_t>> shotRaw = std::vector<std::vector<uint16_t>>(kBurst);
    std::vector<sim::Csi2FrameGenerator::Frame> shotFrame = std::vector<sim::Csi2FrameGenerator::Frame>(kBurst);
    // For each file's pass, the newest frame the receiver finished writing
    // where the stamped frame went before the pass had read it, rendered
    // again.
    std::vector<std::vector<uint16_t>> lastRaw = std::vector<std::vector<uint16_t>>(kBurst);
    std::vector<sim::Csi2FrameGenerator::Frame> lastFrame = std::vector<sim::Csi2FrameGenerator::Frame>(kBurst);
};

const RecordedBurst& recorded_burst() {
    static const RecordedBurst rb = [] {
        RecordedBurst r;
        const std::string name = "burst_recorded";
        const std::string dir =
            (fs::temp_directory_path() / ("camera_hs_" + name + "_" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        g_runFolders.runs.push_back({dir, std::string(CAMERA_HS_OUT) + "/" + name});
        r.run.dir = dir;
        std::vector<RecordedPass>& passes = r.passes;
        const camera_board::Outcome o = camera_board::run(
            CAMERA_PREVIEW_BOARD,
            {{"app.out", dir}, {"prv.log", dir + "/log.txt"}, {"prv.sensor", "1"}, {"prv.hs", std::to_string(kBurst)},
             {"prv.still_w", std::to_string(kW)}, {"prv.still_h", std::to_string(kH)}, {"tiled.page", "112M"},
             {"prv.run_ms", "5000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}},
            [&](sim::Board& board) {
                sim::board_cameras(board).generator(kReceiver).keep(4000);
                board.isp().on_pass([&passes, &board](const sim::isp::Model::PassStart& p) {
                    if (p.source == sim::isp::Model::PassSource::Sensor) return;
                    sim::isp::Model& m = board.isp();
                    isp_replay::Settings rsz;
                    for (uint32_t a = 0; a < m.rsz.size(); a += 4) rsz.rsz.push_back(m.rsz.get(a));
                    if (!isp_replay::nv12(rsz, 0, kW, kH) && !isp_replay::nv12(rsz, 1, kW, kH)) return;
                    RecordedPass q;
                    q.ns = p.start_ns;
                    q.readNs = board.clock().now_ns();
                    q.source = p.source;
                    q.width = p.width;
                    q.height = p.height;
                    q.settings = isp_replay::settings_of(m);
                    q.read.assign(p.pixels, p.pixels + size_t(p.width) * p.height);
                    passes.push_back(std::move(q));
                });
            },
            [&](sim::Board& board) {
                board.isp().on_pass({});
                parse_log(dir + "/log.txt", &r.run);
                r.run.sensor = sim::board_cameras(board).generator(kReceiver).frames();
                sim::CameraModules& cams = sim::board_cameras(board);
                std::function<double(uint64_t)> lens;
                if (sim::Ad5820Model* ad = cams.ad5820(1)) lens = [ad](uint64_t t) { return ad->position_at(t); };
                for (size_t k = 0; k < r.run.shots.size() && k < kBurst; ++k) {
                    bool found = false;
                    for (const auto& f : r.run.sensor)
                        if (f.geometry.width == kW && f.geometry.height == kH && f.geometry.binning == 1 &&
                            stamped_within(f, r.run.shots[k].stamp))
                            found = true, r.shotFrame[k] = f;
                    if (!found) continue;
                    r.shotRaw[k] = sim::Csi2FrameGenerator::render(cams.scene(), r.shotFrame[k], lens, {});
                    if (k >= passes.size()) continue;
                    const uint32_t at = frame_addr(r.shotFrame[k]);
                    const sim::Csi2FrameGenerator::Frame* last = nullptr;
                    for (const auto& f : r.run.sensor)
                        if (at && frame_addr(f) == at && f.end_ns <= passes[k].readNs && f.geometry.width == kW &&
                            f.geometry.height == kH && f.geometry.binning == 1)
                            last = &f;
                    if (!last) continue;
                    r.lastFrame[k] = *last;
                    r.lastRaw[k] = last->number == r.shotFrame[k].number
                                       ? r.shotRaw[k]
                                       : sim::Csi2FrameGenerator::render(cams.scene(), *last, lens, {});
                }
            });
        r.ended = o.ended;
        r.mpu = o.mpu;
        return r;
    }();
    return rb;
}

// The samples of a pass that lie where the receiver wrote a frame at
// `frameAddr`, and how many of them are not `raw`'s (clipped to 10 bits).
struct Agreement {
    uint64_t in = 0, differ = 0;
};
Agreement agreement(const RecordedPass& q, uint32_t frameAddr, const std::vector<uint16_t>& raw) {
    Agreement a;
    const uint32_t pitch = read_pitch(q);
    const int64_t at = int64_t(frameAddr) - int64_t(read_start(q));
    for (uint32_t y = 0; y < q.height; ++y)
        for (uint32_t x = 0; x < q.width; ++x) {
            const int64_t o = int64_t(y) * pitch + 2 * x - at;
            if (o < 0 || o >= int64_t(2) * kW * kH) continue;
            ++a.in;
            a.differ += q.read[size_t(y) * q.width + x] != std::min<uint16_t>(raw[size_t(o / 2)], 1023);
        }
    return a;
}

// What each file's pass read where the receiver wrote the frames is a
// whole sensor frame, sample for sample, and the five passes read five
// different frames (with the receiver's lines at any other spacing than the
// pass reads them, a pass reads mostly what an earlier frame left; a read
// that overtakes the receiver's lines reads the top of one frame and the
// bottom of another). Printed beside it: the sensor frame the file was
// stamped with, the one the pass read, and when the pass began and ended
// its read against that frame's end.
TEST(CameraHsRoad, EachBurstPassReadsAWholeSensorFrameOfItsOwn) {
    const RecordedBurst& rb = recorded_burst();
    ASSERT_TRUE(rb.ended) << rb.mpu;
    ASSERT_EQ(rb.run.shots.size(), kBurst) << rb.mpu;
    ASSERT_EQ(rb.passes.size(), kBurst) << "one high-speed conversion a file";
    std::vector<uint64_t> readFrames;
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE("file " + std::to_string(k + 1));
        ASSERT_EQ(rb.shotRaw[k].size(), size_t(kW) * kH) << "no still-mode sensor frame at the file's stamp";
        const RecordedPass& q = rb.passes[k];
        EXPECT_EQ(read_pitch(q), 2 * kW) << "the pass reads the lines one after another";
        // The frame the pass should find: the newest the receiver finished
        // writing into the buffer before the pass had read it.
        const uint32_t frameAddr = frame_addr(rb.shotFrame[k]);
        ASSERT_NE(frameAddr, 0u) << "sensor frame " << rb.shotFrame[k].number << " was written nowhere";
        ASSERT_EQ(rb.lastRaw[k].size(), size_t(kW) * kH) << "no frame written there before the pass began";
        const sim::Csi2FrameGenerator::Frame* last = &rb.lastFrame[k];
        const Agreement a = agreement(q, frameAddr, rb.lastRaw[k]);
        EXPECT_GT(a.in, uint64_t(kW - 32) * kH) << "the pass read the frame";
        EXPECT_EQ(a.differ, 0u) << "of " << a.in << " samples the pass read, these are not sensor frame "
                                << last->number << "'s";
        readFrames.push_back(last->number);
        printf("burst file %zu: stamped with sensor frame %llu (%.3f to %.3f ms); its pass began at %.3f ms, had "
               "read its last band at %.3f ms and read frame %llu (ended %.3f ms), %llu of %llu samples not that "
               "frame's\n",
               k + 1, (unsigned long long)rb.shotFrame[k].number, rb.shotFrame[k].start_ns / 1e6,
               rb.shotFrame[k].end_ns / 1e6, q.ns / 1e6, q.readNs / 1e6, (unsigned long long)last->number,
               last->end_ns / 1e6, (unsigned long long)a.differ, (unsigned long long)a.in);
        if (k) {
            uint64_t same = 0;
            for (size_t i = 0; i < q.read.size(); ++i) same += q.read[i] == rb.passes[k - 1].read[i];
            EXPECT_LT(same, q.read.size() / 2) << same << " of " << q.read.size() << " samples as the file before read";
        }
    }
    for (size_t k = 1; k < readFrames.size(); ++k) EXPECT_GT(readFrames[k], readFrames[k - 1]) << "a frame of its own";
}

// Each file's pass read the sensor frame the file was stamped with: every
// pass begins well into its stamped frame (the line event comes the burst
// setting of milliseconds of lines in), the receiver writes the frame's
// lines as they are read out of the sensor and the pass reads them behind
// it, band by band at the memory-read channel's pace (a receiver that
// wrote the frame only at its end, or a pass that read its whole input as
// it began, gives each file the picture of the frame before its stamp).
TEST(CameraHsRoad, EachBurstPassReadsTheSensorFrameItsFileWasStampedWith) {
    const RecordedBurst& rb = recorded_burst();
    ASSERT_TRUE(rb.ended) << rb.mpu;
    ASSERT_EQ(rb.passes.size(), kBurst);
    for (size_t k = 0; k < kBurst; ++k) {
        SCOPED_TRACE("file " + std::to_string(k + 1));
        ASSERT_EQ(rb.shotRaw[k].size(), size_t(kW) * kH);
        const Agreement a = agreement(rb.passes[k], frame_addr(rb.shotFrame[k]), rb.shotRaw[k]);
        EXPECT_GT(a.in, uint64_t(kW - 32) * kH) << "the pass read the frame";
        EXPECT_EQ(a.differ, 0u) << "of " << a.in << " samples the pass read from sensor frame "
                                << rb.shotFrame[k].number << ", these are not that frame's";
    }
}

// The product's own "MSP.JPEGE", with the opens of the high-speed main
// node's instances counted and one of them refused. The row shadows the
// registry's in the loaded mediacore (MSP_setTestRows), so every instance
// any node makes still comes from the product's init: only the refused
// open never reaches the encoder.
struct RefusedOpen {
    MSP_COMPONENT_INIT realInit = nullptr;
    MSP_CALLBACK mainEvent = nullptr;         // the main node's encoder event handler
    MSP_ERROR_TYPE (*realOpen)(MSP_HANDLE, void*) = nullptr;
    MSP_ERROR_TYPE (*realDeInit)(MSP_HANDLE) = nullptr;
    int refuse = 0;                           // the main node's open to refuse (1: the first)
    int inits = 0, opens = 0, deInits = 0;    // of the main node's instances
} g_refused;

MSP_ERROR_TYPE refusing_open(MSP_HANDLE h, void* prm) {
    if (++g_refused.opens == g_refused.refuse) return MSP_ERROR_NO_MEMORY;
    return g_refused.realOpen(h, prm);
}
MSP_ERROR_TYPE counted_deinit(MSP_HANDLE h) {
    ++g_refused.deInits;
    return g_refused.realDeInit(h);
}
MSP_ERROR_TYPE refusing_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    const MSP_ERROR_TYPE st = g_refused.realInit(h, profile);
    if (st != MSP_ERROR_NONE || h->MSP_callback != g_refused.mainEvent) return st;
    ++g_refused.inits;
    g_refused.realOpen = h->open;
    g_refused.realDeInit = h->deInit;
    h->open = refusing_open;
    h->deInit = counted_deinit;
    return st;
}
const MSP_REGISTRY_ENTRY kRefusingEncoder[] = {{"MSP.JPEGE", refusing_init}, {nullptr, nullptr}};

// The burst once more, with the encoder refusing to open for the second
// frame: frames 1, 3, 4 and 5 come back as in the plain burst (each an
// EXIF JPEG that djpeg decodes without a word to 2592 x 1944, with its
// 160 x 120 thumbnail, its luma within 35 dB of the first file's), frame 2
// comes back in its place with no bytes, its stamp one period after frame
// 1's; the main node said it could not open, drained the frame's windows
// all the same (none held, every ready window released, the writer never
// stalled) and closed every instance it made. The program's own verdict is
// a failure only for the empty frame: no error event, every buffer back.
TEST(CameraHsRoad, ABurstWhoseSecondFrameMeetsAnEncoderThatRefusesToOpenStillDeliversTheOthers) {
    const std::string name = "burst_refused_open";
    HsRun r;
    r.dir = (fs::temp_directory_path() / ("camera_hs_" + name + "_" + std::to_string(getpid()))).string();
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    g_runFolders.runs.push_back({r.dir, std::string(CAMERA_HS_OUT) + "/" + name});
    g_refused = RefusedOpen{};
    g_refused.refuse = 2;
    bool hooked = false;
    const camera_board::Outcome o = camera_board::run(
        CAMERA_PREVIEW_BOARD,
        {{"app.out", r.dir}, {"prv.log", r.dir + "/log.txt"}, {"prv.sensor", "1"}, {"prv.hs", std::to_string(kBurst)},
         {"prv.still_w", std::to_string(kW)}, {"prv.still_h", std::to_string(kH)}, {"tiled.page", "112M"},
         {"prv.run_ms", "5000"}, {"prv.still_ms", "2500"}, {"prv.focus_ms", "100000"}, {"trace.level", "1"},
         {"trace.group", "0x100"}},
        [&](sim::Board& board) {
            sim::board_cameras(board).generator(kReceiver).keep(4000);
            auto setRows = reinterpret_cast<void (*)(const MSP_REGISTRY_ENTRY*)>(
                board.image_symbol(sim::kProcAppM3, "MSP_setTestRows"));
            g_refused.realInit = reinterpret_cast<MSP_COMPONENT_INIT>(board.image_symbol(sim::kProcAppM3, "MSP_JPEGE_init"));
            g_refused.mainEvent =
                reinterpret_cast<MSP_CALLBACK>(board.image_symbol(sim::kProcAppM3, "MSP_NODE_HS_JPGE_EncoderEvent"));
            hooked = setRows && g_refused.realInit && g_refused.mainEvent;
            if (hooked) setRows(kRefusingEncoder);
        },
        [&](sim::Board& board) {
            r.sensor = sim::board_cameras(board).generator(kReceiver).frames();
            r.ispFaults = sim::test::one_a_line(board.isp().faults());
            sim::Event10Model& cb = board.imaging().event10;
            r.cbuffFaults = sim::test::one_a_line(cb.faults());
            for (int c = 0; c < 8; ++c) {
                r.stats[c] = cb.cbuff_stats(c);
                r.held[c] = cb.held_windows(c);
            }
        });
    ASSERT_TRUE(hooked) << "MSP_setTestRows, MSP_JPEGE_init or MSP_NODE_HS_JPGE_EncoderEvent not in mediacore";
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    parse_log(r.dir + "/log.txt", &r);
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    EXPECT_NE(r.mpu.find("high-speed burst: 5 of 5 frames on port 5"), std::string::npos) << why(r);
    EXPECT_NE(r.mpu.find("capturing cleared"), std::string::npos) << why(r);
    EXPECT_NE(r.mpu.find(" 0 errors; firmware exit 0"), std::string::npos) << "no error event, a clean exit\n" << why(r);
    EXPECT_FALSE(r.passed) << "the program counts the empty frame as a failed one";

    // The encoder: five instances of the main node, the second one's open
    // refused, every instance closed again; the node said so once, and the
    // thumbnail node made no file of the frame without scan data.
    EXPECT_EQ(g_refused.inits, int(kBurst));
    EXPECT_EQ(g_refused.opens, int(kBurst));
    EXPECT_EQ(g_refused.deInits, g_refused.inits) << "an encoder instance outlived its frame";
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = r.appm3.find(text); at != std::string::npos; at = r.appm3.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("JPEG Open error"), 1u) << why(r);
    EXPECT_EQ(count("HS JPEG: no scan data, no file"), 1u) << why(r);
    EXPECT_EQ(count("TLS_ASSERT"), 0u) << why(r);
    EXPECT_EQ(count("did not come"), 0u) << why(r);

    // Five buffers in frame order, the second empty.
    ASSERT_EQ(r.shots.size(), kBurst) << why(r);
    EXPECT_EQ(r.shots[1].bytes, 0u) << "frame 2";
    EXPECT_EQ(slurp(file_of(r, 1)).size(), 0u) << "camera_hs_2.jpg";
    for (size_t k = 1; k < kBurst; ++k) {
        EXPECT_GT(r.shots[k].stamp, r.shots[k - 1].stamp) << "frame order at " << k + 1;
        EXPECT_GT(r.shots[k].us, r.shots[k - 1].us);
    }
    std::vector<double> gaps;
    for (size_t k = 1; k < kBurst; ++k) gaps.push_back(double(r.shots[k].stamp - r.shots[k - 1].stamp));
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double period = sorted[sorted.size() / 2];
    for (size_t k = 0; k < gaps.size(); ++k)
        EXPECT_NEAR(gaps[k], period, 0.01 * period) << "frames " << k + 1 << " and " << k + 2 << " one period apart";
    Luma first;
    for (size_t k : {size_t(0), size_t(2), size_t(3), size_t(4)}) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const std::vector<uint8_t> b = slurp(file_of(r, k));
        ASSERT_EQ(b.size(), r.shots[k].bytes);
        ASSERT_GT(b.size(), 4u);
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], 0xD8);
        EXPECT_EQ(b[b.size() - 2], 0xFF);
        EXPECT_EQ(b[b.size() - 1], 0xD9);
        const Luma l = decode_luma(file_of(r, k));
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.said, "") << "djpeg's warnings";
        ASSERT_EQ(l.w, kW);
        ASSERT_EQ(l.h, kH);
        if (k == 0) first = l;
        else EXPECT_GE(psnr(l.y, first.y), 35.0) << "against the first file";
        EXPECT_EQ(rig::run("exiftool -n -s -s -s -ExifImageWidth -ExifImageHeight " + file_of(r, k) + " 2>/dev/null"),
                  std::to_string(kW) + "\n" + std::to_string(kH) + "\n");
        const std::string thumb = r.dir + "/thumb.jpg", ppm = r.dir + "/thumb.ppm";
        rig::run("exiftool -b -ThumbnailImage " + file_of(r, k) + " > " + thumb);
        EXPECT_EQ(rig::run("djpeg -outfile " + ppm + " " + thumb + " 2>&1"), "") << "the thumbnail";
        EXPECT_EQ(slurp(ppm).size(), std::string("P6\n160 120\n255\n").size() + 160u * 120 * 3) << "a 160 x 120 thumbnail";
        fs::remove(thumb);
        fs::remove(ppm);
    }

    // The circular buffer as after the plain burst: the refused frame's
    // windows were waited for and released like the others, and its luma
    // and chroma went through the ring too.
    const RingTotals ring = expect_ring_drained(r);
    printf("refused open: frame sizes %u %u %u %u %u bytes, %llu windows ready and released, %llu writer waits\n",
           r.shots[0].bytes, r.shots[1].bytes, r.shots[2].bytes, r.shots[3].bytes, r.shots[4].bytes,
           (unsigned long long)ring.ready, (unsigned long long)ring.waits);
}

}  // namespace
