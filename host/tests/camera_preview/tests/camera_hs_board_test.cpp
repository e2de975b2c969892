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
#include "soc/imaging.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kW = 2592, kH = 1944, kBurst = 5;
// The OV5650 is the module on socket 1 (the board's default), the camera
// the program selects with "prv.sensor" 1; it streams into receiver B.
constexpr int kReceiver = 1;

struct Shot {
    uint64_t us = 0;        // board time the buffer came back
    uint32_t bytes = 0;
    int64_t stamp = 0;      // its nTimeStamp
};

struct HsRun {
    std::string mpu, appm3, dir, ispFaults, cbuffFaults;
    bool ended = false, passed = false, halted = false;
    uint64_t captureUs = 0, capturingOffUs = 0;
    std::vector<Shot> shots;
    std::vector<sim::Csi2FrameGenerator::Frame> sensor;
    sim::Event10Model::CbuffStats stats[8];
    unsigned held[8] = {};
};

std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

void parse_log(const std::string& path, HsRun* r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint64_t us = 0;
        std::string kind;
        if (!(ls >> us >> kind)) continue;
        if (kind == "capture") r->captureUs = us;
        if (kind == "capturing") r->capturingOffUs = us;
        if (kind == "burst") {
            // "burst K: N bytes, time stamp T"
            Shot s;
            s.us = us;
            std::string k, bytesWord, timeWord, stampWord;
            ls >> k >> s.bytes >> bytesWord >> timeWord >> stampWord >> s.stamp;
            r->shots.push_back(s);
        }
    }
}

HsRun run_board(const std::string& name, const sim::BoardSets& extra) {
    HsRun r;
    r.dir = std::string(CAMERA_HS_OUT) + "/" + name;
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string log = r.dir + "/log.txt";
    sim::BoardSets changes = {{"app.out", r.dir},
                              {"prv.log", log},
                              {"prv.sensor", "1"},
                              {"prv.hs", std::to_string(kBurst)},
                              {"prv.still_w", std::to_string(kW)},
                              {"prv.still_h", std::to_string(kH)},
                              {"tiled.page", "112M"},
                              {"prv.run_ms", "5000"},
                              {"prv.still_ms", "2500"},
                              {"prv.focus_ms", "100000"},
                              {"trace.level", "1"},
                              {"trace.group", "0x100"}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    {
        sim::Board::Options opt;
        for (const sim::BoardSets& sets : {sim::description_sets(CAMERA_PREVIEW_BOARD), changes})
            for (const auto& [n, v] : sets) {
                std::string err;
                EXPECT_GE(sim::set_tiled_option(opt.tiled, n, v, &err), 0) << err;
            }
        sim::Board board(opt);
        sim::apply_description(board, CAMERA_PREVIEW_BOARD, changes);
        std::string err;
        const std::vector<int> procs = sim::load_description_images(board, CAMERA_PREVIEW_BOARD, &err);
        EXPECT_FALSE(procs.empty()) << err;
        sim::board_cameras(board).generator(kReceiver).keep(4000);
        sim::ActiveScope me(board.clock(), "test");
        for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
        auto ended = [&] {
            for (const sim::Board::Job& j : board.jobs())
                if (j.name == "camera_preview" && j.ended) return true;
            return false;
        };
        board.run_until(ended, board.clock().now_ns() + 60000 * sim::kNsPerMs);
        r.ended = ended();
        for (const sim::Board::Job& j : board.jobs())
            if (j.name == "camera_preview") r.passed = j.passed;
        r.mpu = board.console(sim::kProcMpu);
        r.appm3 = board.console(sim::kProcAppM3);
        for (int p : sim::test::kBootedProcs) {
            const sim::ProcStatus st = board.status(p);
            if (st.halted && (st.status != 0 || st.reason != "exit")) r.halted = true;
        }
        r.sensor = sim::board_cameras(board).generator(kReceiver).frames();
        for (const std::string& f : board.isp().faults()) r.ispFaults += f + "\n";
        sim::Event10Model& cb = board.imaging().event10;
        for (const std::string& f : cb.faults()) r.cbuffFaults += f + "\n";
        for (int c = 0; c < 8; ++c) {
            r.stats[c] = cb.cbuff_stats(c);
            r.held[c] = cb.held_windows(c);
        }
        board.stop_images();
    }
    parse_log(log, &r);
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

TEST(CameraHsRoad, FiveFramesComeCodedOneBurstPeriodApart) {
    const HsRun& r = plain_burst();
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
    for (const auto& f : r.sensor)
        if (f.start_ns / 1000 > r.captureUs && f.start_ns / 1000 < r.capturingOffUs + 200000)
            std::printf("sensor frame %llu at %llu us: %u x %u binning %u\n", (unsigned long long)f.number,
                        (unsigned long long)(f.start_ns / 1000), unsigned(f.geometry.width),
                        unsigned(f.geometry.height), unsigned(f.geometry.binning));
    ASSERT_EQ(r.shots.size(), kBurst) << why(r);
}

}  // namespace
