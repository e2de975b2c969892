// Not a test: the high-speed burst at 2592 x 1944 (the OV5650's still mode,
// port 5 an EXIF JPEG at quality 90 with a 160 x 120 thumbnail, five
// frames, as the high-speed road runs it) beside the still capture of the
// same sensor at the same size and quality, and beside libjpeg-turbo. Run
// by hand under the emulator:
//
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib camera_hs_bench [ROUNDS]
//
// 1. Board time (virtual) from a frame's first raw line to the end-of-image
//    marker of its JPEG file. The first raw line is the sensor frame's
//    start as the receiver's frame generator records it: for a burst file
//    the frame its time stamp falls in (its pass reads that frame as it
//    arrives), for the still capture the frame the sensor interface wrote
//    to memory whole before the capture's first pass from memory. The
//    end-of-image marker is written by the main-image JPEG node the moment
//    the encoder has handed back the frame's last scan bytes: the node
//    records event 0x1017 in the firmware's event ring (ISS_ProfileRing)
//    when the encoder's output comes back and writes the marker behind the
//    scan after it, with no wait between in the high-speed node (board
//    time moves only while every context waits); the still node closes its
//    encoder between the two, which the port-5 time below bounds. The ring
//    is read whenever nothing on the board is ready, so each record is
//    found at the board time it was written and none is lost when it
//    wraps. Printed beside it: the time to the port-5 buffer back at the
//    host program (the burst's file is whole only then: the thumbnail node
//    writes its header in front of the scan after the marker).
// 2. Host frames per second of the burst: its five frames over the
//    wall-clock time the board took from the first burst frame's first raw
//    line to the fifth file back at the host (a map of board time to wall
//    time is kept while the board runs), beside libjpeg-turbo (the armhf
//    library tools/setup unpacks, with its SIMD off and with NEON forced,
//    each in a child process) encoding the burst files' decoded pictures
//    (4:2:0 planes, as the firmware codes them) at quality 90 with the
//    files' restart interval.
//
// The still capture's board time is virtual and the same on every run: it
// is measured once. The burst side is one board run a round; each side
// runs once untimed first, then ROUNDS (5) rounds in turn; the figures are
// medians with their ranges.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "camera/isp_model.h"
#include "camera_board_boot.h"
#include "camera_hs_burst.h"
#include "iss_profile.h"
#include "jpeg_bench_peers.h"
#include "jpeg_bench_turbo.h"

namespace {

namespace fs = std::filesystem;
using camera_hs::kBurst;
using camera_hs::kH;
using camera_hs::kReceiver;
using camera_hs::kW;
using Frame = sim::Csi2FrameGenerator::Frame;

constexpr uint32_t kQuality = 90;
constexpr uint32_t kEncoderDone = 0x1017;   // the main-image node: the encoder's output came back

double wall_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// While the board runs: the firmware's event ring read up to its write
// index, each record with the board time it was found at, and board time
// against wall time. The watch runs whenever nothing on the board is ready
// at the current board time, so a record is found at the board time it
// was written (the records' own time word is not used: it reads 0 on this
// board).
struct Watch {
    struct Record {
        uint32_t event;
        uint64_t ns;
    };
    const ISS_PROFILE_RECORD* ring = nullptr;
    const volatile uint32_t* writeIndex = nullptr;
    uint32_t next = 0;
    std::vector<Record> records;
    std::vector<std::pair<uint64_t, double>> wall;   // {board ns, wall s}, board time rising

    void attach(sim::Board& board) {
        ring = static_cast<const ISS_PROFILE_RECORD*>(board.image_symbol(sim::kProcAppM3, "ISS_ProfileRing"));
        writeIndex =
            static_cast<const volatile uint32_t*>(board.image_symbol(sim::kProcAppM3, "ISS_ProfileWriteIndex"));
    }
    void operator()(sim::Board& board) {
        const uint64_t now = board.clock().now_ns();
        if (wall.empty() || now >= wall.back().first + 20000) wall.push_back({now, wall_s()});
        if (!ring || !writeIndex) return;
        for (const uint32_t end = *writeIndex; next != end; next = (next + 1) % ISS_PROFILE_RECORDS)
            records.push_back({ring[next].nEvent, now});
    }
    // The wall time the board reached board time `ns`.
    double wall_at(uint64_t ns) const {
        auto it = std::lower_bound(wall.begin(), wall.end(), ns,
                                   [](const std::pair<uint64_t, double>& a, uint64_t t) { return a.first < t; });
        return it == wall.end() ? -1 : it->second;
    }
    // Board ns of each `event` from board ns `from` on.
    std::vector<uint64_t> found_ns(uint32_t event, uint64_t from) const {
        std::vector<uint64_t> v;
        for (const Record& r : records)
            if (r.event == event && r.ns >= from) v.push_back(r.ns);
        return v;
    }
};

struct Path {
    std::vector<double> eoiMs, backMs;   // per file: first raw line to the marker, to the buffer at the host
};

std::string tail(const std::string& s, size_t n) { return s.substr(s.size() > n ? s.size() - n : 0); }

bool still_frame(const Frame& f) {
    return f.geometry.width == kW && f.geometry.height == kH && f.geometry.binning == 1;
}

// The burst on the board: its board times and its host frames per second.
struct Burst {
    Path path;
    double fps = -1;
    double wallS = 0;
};

bool run_burst(const std::string& dir, Burst* out) {
    for (uint32_t k = 1; k <= kBurst; ++k) fs::remove(dir + "/camera_hs_" + std::to_string(k) + ".jpg");
    const std::string log = dir + "/log.txt";
    fs::remove(log);
    sim::BoardSets sets = camera_hs::burst_sets(dir, log);
    sets.push_back({"prv.jpeg_q", std::to_string(kQuality)});
    Watch w;
    std::vector<Frame> sensor;
    const camera_board::Outcome o = camera_board::boot_and_run(
        CAMERA_PREVIEW_BOARD, sets,
        [&](sim::Board& board) {
            sim::board_cameras(board).generator(kReceiver).keep(4000);
            w.attach(board);
        },
        [&](sim::Board& board) {
            w(board);
            sensor = sim::board_cameras(board).generator(kReceiver).frames();
        },
        std::ref(w));
    camera_hs::BurstLog bl;
    camera_hs::parse_log(log, &bl);
    if (!o.problems.empty() || !o.ended || !o.passed || o.halted || bl.shots.size() != kBurst) {
        std::fprintf(stderr, "the burst failed (%zu files)\n%s\nMPU:\n%s\nAppM3:\n%s\n", bl.shots.size(),
                     o.problems.c_str(), tail(o.mpu, 3000).c_str(), tail(o.appm3, 3000).c_str());
        return false;
    }
    if (!w.ring) {
        std::fprintf(stderr, "mediacore has no ISS_ProfileRing\n");
        return false;
    }
    const std::vector<uint64_t> eoi = w.found_ns(kEncoderDone, bl.captureUs * 1000);
    if (eoi.size() != kBurst) {
        std::fprintf(stderr, "%zu main-image encoder completions in the burst, not %u\n", eoi.size(), kBurst);
        return false;
    }
    Burst b;
    uint64_t firstLineNs = 0;
    for (size_t k = 0; k < kBurst; ++k) {
        const Frame* f = nullptr;
        for (const Frame& s : sensor)
            if (still_frame(s) && camera_hs::stamped_within(s, bl.shots[k].stamp)) f = &s;
        if (!f || eoi[k] < f->start_ns || eoi[k] >= (bl.shots[k].us + 1) * 1000) {
            std::fprintf(stderr, "file %zu: no sensor frame at its stamp %lld, or its marker out of place\n", k + 1,
                         (long long)bl.shots[k].stamp);
            return false;
        }
        if (k == 0) firstLineNs = f->start_ns;
        b.path.eoiMs.push_back((double(eoi[k]) - double(f->start_ns)) / 1e6);
        b.path.backMs.push_back((double(bl.shots[k].us) * 1000 - double(f->start_ns)) / 1e6);
    }
    const double w0 = w.wall_at(firstLineNs), w1 = w.wall_at(bl.shots.back().us * 1000);
    if (w0 < 0 || w1 <= w0) {
        std::fprintf(stderr, "no wall time for the burst\n");
        return false;
    }
    b.wallS = w1 - w0;
    b.fps = double(kBurst) / b.wallS;
    *out = b;
    return true;
}

// The still capture on the same sensor at the same size and quality: the
// raw frame the sensor interface wrote to memory whole, then its
// conversion and its coding, port 5 one EXIF JPEG.
bool run_still(const std::string& dir, Path* out) {
    const std::string log = dir + "/still_log.txt";
    fs::remove(log);
    const sim::BoardSets sets = {{"app.out", dir},
                                 {"prv.log", log},
                                 {"tiled.page", "112M"},
                                 {"prv.sensor", "1"},
                                 {"prv.still_jpeg", "1"},
                                 {"prv.still", "1"},
                                 {"prv.jpeg_q", std::to_string(kQuality)},
                                 {"prv.still_w", std::to_string(kW)},
                                 {"prv.still_h", std::to_string(kH)},
                                 {"prv.run_ms", "5000"},
                                 {"prv.still_ms", "2500"},
                                 {"prv.focus_ms", "100000"}};
    Watch w;
    std::vector<Frame> sensor;
    // The sensor passes that wrote their frame to memory, and the passes
    // from memory (board ns as each began).
    std::vector<uint64_t> rawWrites, memoryPasses;
    const camera_board::Outcome o = camera_board::boot_and_run(
        CAMERA_PREVIEW_BOARD, sets,
        [&](sim::Board& board) {
            sim::board_cameras(board).generator(kReceiver).keep(4000);
            w.attach(board);
            board.isp().on_pass([&](const sim::isp::Model::PassStart& p) {
                if (p.source != sim::isp::Model::PassSource::Sensor)
                    memoryPasses.push_back(p.start_ns);
                else if ((board.isp().isif.get(0) & 3u) == 3u && p.width == kW && p.height == kH)
                    rawWrites.push_back(p.start_ns);
            });
        },
        [&](sim::Board& board) {
            board.isp().on_pass({});
            w(board);
            sensor = sim::board_cameras(board).generator(kReceiver).frames();
        },
        std::ref(w));
    camera_hs::BurstLog bl;
    camera_hs::parse_log(log, &bl);
    if (!o.problems.empty() || !o.ended || !o.passed || o.halted || !bl.captureUs) {
        std::fprintf(stderr, "the still capture failed\n%s\nMPU:\n%s\nAppM3:\n%s\n", o.problems.c_str(),
                     tail(o.mpu, 3000).c_str(), tail(o.appm3, 3000).c_str());
        return false;
    }
    if (o.appm3.find("Attempting to reencode") != std::string::npos) {
        std::fprintf(stderr, "the still capture was coded again at a lower quality\n");
        return false;
    }
    // The port-5 buffer back at the host: the "fill" line of port 5.
    uint64_t backUs = 0;
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            uint64_t us = 0, at = 0;
            std::string kind, flags, word, atWord, portWord;
            uint32_t len = 0, off = 0, buf = 0, port = 0;
            // "fill LEN OFFSET FLAGS buffer K at US port P"
            if (ls >> us >> kind && kind == "fill" &&
                ls >> len >> off >> flags >> word >> buf >> atWord >> at >> portWord >> port && port == 5 &&
                us > bl.captureUs && !backUs)
                backUs = us;
        }
    }
    // The capture's first pass from memory: the first after the sensor
    // interface has written a raw frame following the request (the
    // preview's passes from memory go on before it); its raw frame the last
    // the interface wrote before it.
    uint64_t firstRaw = 0, firstMemory = 0, rawEnd = 0;
    for (uint64_t ns : rawWrites)
        if (ns / 1000 > bl.captureUs && !firstRaw) firstRaw = ns;
    for (uint64_t ns : memoryPasses)
        if (firstRaw && ns > firstRaw && !firstMemory) firstMemory = ns;
    for (uint64_t ns : rawWrites)
        if (ns <= firstMemory) rawEnd = ns;
    const Frame* f = nullptr;
    for (const Frame& s : sensor)
        if (still_frame(s) && s.end_ns == rawEnd) f = &s;
    uint64_t eoi = 0;
    for (uint64_t ns : w.found_ns(kEncoderDone, bl.captureUs * 1000))
        if (ns < (backUs + 1) * 1000) eoi = ns;   // (the log's time in whole microseconds)
    if (!backUs || !firstMemory || !f || !eoi || f->start_ns > eoi) {
        std::fprintf(stderr,
                     "the still capture's frame or marker not found (port 5 back at %llu us, first pass from memory "
                     "%llu ns, raw frame written %llu ns, %zu raw writes, marker %llu ns)\n",
                     (unsigned long long)backUs, (unsigned long long)firstMemory, (unsigned long long)rawEnd,
                     rawWrites.size(), (unsigned long long)eoi);
        std::fprintf(stderr, "capture asked at %llu us; raw writes (ns):", (unsigned long long)bl.captureUs);
        for (uint64_t ns : rawWrites) std::fprintf(stderr, " %llu", (unsigned long long)ns);
        std::fprintf(stderr, "\npasses from memory (ns):");
        for (uint64_t ns : memoryPasses) std::fprintf(stderr, " %llu", (unsigned long long)ns);
        std::fprintf(stderr, "\nevent ring, %zu records; JPEG events (us):", w.records.size());
        for (const Watch::Record& r : w.records)
            if ((r.event & 0xFFF0) == 0x1010)
                std::fprintf(stderr, " 0x%x@%llu", unsigned(r.event), (unsigned long long)(r.ns / 1000));
        std::fprintf(stderr, "\nstill frames:");
        for (const Frame& s : sensor)
            if (still_frame(s) && s.start_ns / 1000 > bl.captureUs)
                std::fprintf(stderr, " %llu-%llu%s", (unsigned long long)s.start_ns, (unsigned long long)s.end_ns,
                             s.to_isp ? "*" : "");
        std::fprintf(stderr, "\n");
        return false;
    }
    out->eoiMs = {(double(eoi) - double(f->start_ns)) / 1e6};
    out->backMs = {(double(backUs) * 1000 - double(f->start_ns)) / 1e6};
    return true;
}

// A decoded 4:2:0 picture (planes padded to whole MCU rows) and the
// restart interval of its file.
struct Planes {
    uint32_t w = 0, h = 0, cw = 0, ch = 0, restart = 0;
    std::vector<uint8_t> y, cb, cr;
};

bool decode_420(const std::string& path, Planes* p) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_stdio_src(&di, f);
    jpeg_read_header(&di, TRUE);
    bool ok = di.num_components == 3 && di.comp_info[0].h_samp_factor == 2 && di.comp_info[0].v_samp_factor == 2 &&
              di.comp_info[1].h_samp_factor == 1 && di.comp_info[1].v_samp_factor == 1;
    if (ok) {
        di.raw_data_out = TRUE;
        jpeg_start_decompress(&di);
        p->w = di.image_width, p->h = di.image_height, p->restart = di.restart_interval;
        const uint32_t rows = (p->h + 15) / 16 * 16;
        p->cw = di.comp_info[1].width_in_blocks * 8, p->ch = rows / 2;
        const uint32_t yw = di.comp_info[0].width_in_blocks * 8;
        std::vector<uint8_t> y(size_t(yw) * rows), cb(size_t(p->cw) * p->ch), cr(size_t(p->cw) * p->ch);
        JSAMPROW yr[16], cbr[8], crr[8];
        JSAMPARRAY planes[3] = {yr, cbr, crr};
        for (uint32_t row = 0; row < rows && di.output_scanline < di.output_height; row += 16) {
            for (uint32_t i = 0; i < 16; ++i) yr[i] = &y[size_t(row + i) * yw];
            for (uint32_t i = 0; i < 8; ++i)
                cbr[i] = &cb[size_t(row / 2 + i) * p->cw], crr[i] = &cr[size_t(row / 2 + i) * p->cw];
            jpeg_read_raw_data(&di, planes, 16);
        }
        jpeg_finish_decompress(&di);
        // The luma as w columns a row.
        p->y.resize(size_t(p->w) * rows);
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(&p->y[size_t(r) * p->w], &y[size_t(r) * yw], p->w);
        p->cb = std::move(cb), p->cr = std::move(cr);
    }
    jpeg_destroy_decompress(&di);
    std::fclose(f);
    return ok;
}

// libjpeg-turbo coding one picture as the firmware does: raw 4:2:0 input,
// the quality, the restart interval.
size_t turbo_encode(const Planes& p) {
    return jpeg_bench::turbo_encode_420({p.w, p.h, p.cw, p.ch, p.y.data(), p.cb.data(), p.cr.data()}, kQuality,
                                        p.restart);
}

sim::RoundFigure figure(const std::vector<double>& v) { return sim::round_figure(v); }

// The machine's load averages (the figures of wall time move with it).
std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : sim::kBenchRounds;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: camera_hs_bench [ROUNDS > 0]\n");
        return 2;
    }
    const std::string dir = (fs::temp_directory_path() / ("camera_hs_bench_" + std::to_string(getpid()))).string();
    // The peers first (before any thread or libjpeg use): each codes the
    // burst files of the latest round, decoded again when `extra` (the
    // round's number) changes; a call codes one file, the next in turn.
    jpeg_bench::Peers peers([dir](uint32_t, uint32_t, uint32_t) {
        auto pics = std::make_shared<std::vector<Planes>>();
        for (uint32_t k = 1; k <= kBurst; ++k) {
            Planes p;
            if (decode_420(dir + "/camera_hs_" + std::to_string(k) + ".jpg", &p)) pics->push_back(std::move(p));
        }
        if (pics->size() != kBurst) {
            // (the parent's request then fails: the child is gone)
            std::fprintf(stderr, "libjpeg-turbo's side: %zu of %u burst files decoded\n", pics->size(), kBurst);
            std::_Exit(1);
        }
        auto at = std::make_shared<size_t>(0);
        return std::function<void()>([pics, at] { (void)turbo_encode((*pics)[(*at)++ % pics->size()]); });
    });
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    const std::string loadAtStart = load();
    Path still;
    if (!run_still(dir, &still)) return 1;

    std::vector<Path> burstPaths;
    double lastWall = 0;
    uint32_t round = 0;
    auto burst = [&]() -> double {
        Burst b;
        if (!run_burst(dir, &b)) return -1;
        burstPaths.push_back(b.path);
        lastWall = b.wallS;
        ++round;
        return b.fps;
    };
    // Five pictures a round: the round's five files.
    auto peer = [&](jpeg_bench::Simd s) {
        return [&, s]() -> double {
            Planes p;
            if (!decode_420(dir + "/camera_hs_1.jpg", &p)) {
                std::fprintf(stderr, "the burst's first file is not a 4:2:0 JPEG\n");
                return -1;
            }
            const double t = peers.time(s, p.w, p.h, round, kBurst);
            return t > 0 ? double(kBurst) / t : -1;
        };
    };
    sim::Compared c;
    const bool ok = sim::compare_rounds({burst, peer(jpeg_bench::kSimdOff), peer(jpeg_bench::kSimdNeon)}, &c, rounds);
    Planes first;
    const bool decoded = decode_420(dir + "/camera_hs_1.jpg", &first);
    fs::remove_all(dir, ec);
    if (!ok || !decoded) return 1;

    // Board time: the timed rounds' files, each file's own figure.
    std::vector<double> eoi, back;
    for (size_t r = 1; r < burstPaths.size(); ++r)
        for (size_t k = 0; k < kBurst; ++k)
            eoi.push_back(burstPaths[r].eoiMs[k]), back.push_back(burstPaths[r].backMs[k]);
    const sim::RoundFigure hsEoi = figure(eoi), hsBack = figure(back);
    std::printf("%ux%u, quality %u, burst of %u frames; %d timed rounds in turn after an untimed round; load "
                "averages %s at the start, %s at the end\n",
                kW, kH, kQuality, kBurst, rounds, loadAtStart.c_str(), load().c_str());
    std::printf("board time, first raw line to the end-of-image marker (median of %zu files, range):\n", eoi.size());
    std::printf("  high-speed path  %8.2f ms (range %.2f-%.2f)\n", hsEoi.median, hsEoi.lo, hsEoi.hi);
    std::printf("  still path       %8.2f ms (the capture's one file)\n", still.eoiMs[0]);
    std::printf("  ratio still / high-speed %.2f\n", still.eoiMs[0] / hsEoi.median);
    std::printf("board time, first raw line to the port-5 buffer back at the host:\n");
    std::printf("  high-speed path  %8.2f ms (range %.2f-%.2f)\n", hsBack.median, hsBack.lo, hsBack.hi);
    std::printf("  still path       %8.2f ms\n", still.backMs[0]);
    std::printf("  ratio still / high-speed %.2f\n", still.backMs[0] / hsBack.median);
    std::printf("host frames per second (median of %d rounds, range):\n", rounds);
    std::printf("  high-speed burst on the board       %s frames/s (the last round's five frames in %.1f s of wall "
                "time)\n",
                sim::figure_text("%.3f", c.side[0]).c_str(), lastWall);
    std::printf("  libjpeg-turbo, SIMD off             %s frames/s\n", sim::figure_text("%.2f", c.side[1]).c_str());
    std::printf("  libjpeg-turbo, NEON                 %s frames/s\n", sim::figure_text("%.2f", c.side[2]).c_str());
    std::printf("    (the burst files decoded to 4:2:0 planes, coded at quality %u, restart interval %u)\n", kQuality,
                first.restart);
    std::printf("  ratio libjpeg-turbo SIMD off / burst %s\n", sim::figure_text("%.1f", c.ratio(1, 0)).c_str());
    std::printf("  ratio libjpeg-turbo NEON / burst     %s\n", sim::figure_text("%.1f", c.ratio(2, 0)).c_str());
    return 0;
}
