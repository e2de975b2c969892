// The high-speed burst as the camera preview program runs it ("prv.hs"):
// the settings of the burst of the high-speed road (the OV5650 on socket 1
// in its still mode, 2592 x 1944, port 5 an EXIF JPEG with a 160 x 120
// thumbnail), the program's log lines of it, and the sensor frames the
// files belong to. Shared by the high-speed road and its benchmark.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_cameras.h"
#include "board/board_description.h"

namespace camera_hs {

constexpr uint32_t kW = 2592, kH = 1944, kBurst = 5;
// The OV5650 is the module on socket 1 (the board's default), the camera
// the program selects with "prv.sensor" 1; it streams into receiver B.
constexpr int kReceiver = 1;

// The burst of `frames` frames, its files into `dir` (camera_hs_K.jpg),
// the program's log into `log`.
inline sim::BoardSets burst_sets(const std::string& dir, const std::string& log, uint32_t frames = kBurst) {
    return {{"app.out", dir},
            {"prv.log", log},
            {"prv.sensor", "1"},
            {"prv.hs", std::to_string(frames)},
            {"prv.still_w", std::to_string(kW)},
            {"prv.still_h", std::to_string(kH)},
            {"tiled.page", "112M"},
            {"prv.run_ms", "5000"},
            {"prv.still_ms", "2500"},
            {"prv.focus_ms", "100000"}};
}

struct Shot {
    uint64_t us = 0;        // board time the buffer came back
    uint32_t bytes = 0;
    int64_t stamp = 0;      // its nTimeStamp
};

// What the program's log says of a burst.
struct BurstLog {
    uint64_t captureUs = 0, capturingOffUs = 0;
    uint64_t referenceUs = 0;   // the program's "memory input" step
    std::vector<Shot> shots;
};

inline void parse_log(const std::string& path, BurstLog* r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint64_t us = 0;
        std::string kind;
        if (!(ls >> us >> kind)) continue;
        if (kind == "capture") r->captureUs = us;
        if (kind == "capturing") r->capturingOffUs = us;
        if (kind == "memory") r->referenceUs = us;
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

// Whether a file's time stamp (microseconds, the firmware's clock) falls
// inside a sensor frame: not before its start, not after its end.
inline bool stamped_within(const sim::Csi2FrameGenerator::Frame& f, int64_t stamp) {
    const double us = double(stamp);
    return double(f.start_ns) / 1000.0 <= us && us <= double(f.end_ns) / 1000.0;
}

// The frame's first sample in the receiver's buffer.
inline uint32_t frame_addr(const sim::Csi2FrameGenerator::Frame& f) {
    for (uint32_t a : f.address)
        if (a) return a;
    return 0;
}

}  // namespace camera_hs
