// The words between the misalignment estimate's benchmark (vss_smac_bench,
// a host program that boots the board) and its firmware task
// (vss_bench_module.cpp, the module that mediacore loads for it), at the
// end of shared region 1, which no heap of the board reaches; and the
// stereo pair both sides render: a textured scene, 1920 x 1080 full size
// and 320 x 240 small, whose second view sees the scene 4 lines lower.
#pragma once
#include <cstdint>

namespace vssbench {

constexpr uint32_t kControl = 0xA0054000u + 0xAA000u;
constexpr int kFullW = 1920, kFullH = 1080, kSmallW = 320, kSmallH = 240;
constexpr int kOffsetLines = 4;
constexpr int kMaxBlocks = 45;  // five a region
constexpr int kBlockWords = 9;  // px, py, xlo, xhi, ylo, yhi, PX, PY, region
constexpr int kRegions = 9, kRegionPoints = 5;

enum Word : uint32_t {
    kReady = 0,    // 1 once the provider is open and started, 2 when a step failed
    kStatus,       // the failed step: 1 init, 2 open, 3 start, 4 a request refused
    kGo,           // the host asks for round n (1, 2, ...)
    kEstimateOff,  // 1: the round runs with the estimation switched off in the object
    kRoundDone,    // the last round completed
    kFrames,       // process calls of the last round until its completion
    kFreshK0,      // the object's new estimate k0 (Q16) after the last round
    kQuit,         // 1: the host is done; the task stops and closes
    kDone,         // 1 at the end
    kRf, kKx, kKy, kMX, kMY, kBW, kBH, kBw, kBh,  // the object's match geometry
    kPointsRound,  // the round whose matched points follow (the first estimating one)
    kPointCounts,  // the points each region kept, then their (dx, dy), kRegionPoints a region
    kPoints = kPointCounts + kRegions,
    kNumBlocks = kPoints + 2 * kRegions * kRegionPoints,  // the blocks the estimate matches, then their records
    kBlocks,
    kNumWords = kBlocks + kMaxBlocks * kBlockWords,
};

// The scene's luma at (x, y): two octaves of smooth value noise (cells of
// 48 and 12 pixels), so that the small views keep texture.
inline uint8_t scene(int x, int y) {
    auto h = [](int cx, int cy, uint32_t seed) {
        uint32_t v = uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u ^ seed;
        v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
        return int(v & 255);
    };
    auto octave = [&](int cell, uint32_t seed) {
        const int cx = x / cell, cy = y / cell, fx = x % cell, fy = y % cell;
        const int a = h(cx, cy, seed), b = h(cx + 1, cy, seed), c = h(cx, cy + 1, seed), d = h(cx + 1, cy + 1, seed);
        return ((a * (cell - fx) + b * fx) * (cell - fy) + (c * (cell - fx) + d * fx) * fy) / (cell * cell);
    };
    return uint8_t(16 + (octave(48, 0x1234u) * 5 + octave(12, 0xBEEFu) * 2) * 224 / (7 * 255));
}

// View v's luma: v 1 sees the scene kOffsetLines lower.
inline uint8_t full_luma(int v, int x, int y) { return scene(x + 40, y + 40 + (v ? kOffsetLines : 0)); }
// The small view samples the full view.
inline uint8_t small_luma(int v, int x, int y) { return full_luma(v, x * 6 + 3, (y * 9) / 2 + 2); }

}  // namespace vssbench
