// The words between the lens link's board test and its firmware task
// (lens_link_task.cpp, built into mediacore_lenstest), in shared region 1.
// The host sets kScenario before the boot; the task opens the camera on
// socket 0, configures the HAL manager for it, opens the lens link for the
// camera name "Virezav" with the generated lens tuning of module 43, sends
// the scenario's moves (each after a statistics time stamp), records every
// answer and closes the link, ending with kDone.
#pragma once
#include <cstdint>

namespace lenslink {

constexpr uint32_t kControl = 0xA0054000u + 0xABD00u;
constexpr uint32_t kMaxMoves = 12;

// Scenario 0: relative +100 (after the park), +50, +30, to 400 (mode 0),
// to 200 (mode 0, final-move byte 1), to 300 (mode 2), relative -30.
// Scenario 1 (back ratio 3/2 in the tuning and the model): relative +100,
// +150, +100, to 200 (mode 0), to 300 (mode 2), relative -30.
struct Move {
    uint32_t cmd;   // 15 relative, 16 to a position
    int32_t value;
    uint32_t mode;
    uint8_t final_move;
};
constexpr Move kScenario0[] = {{15, 100, 1, 0}, {15, 50, 1, 0},  {15, 30, 1, 0}, {16, 400, 0, 0},
                               {16, 200, 0, 1}, {16, 300, 2, 0}, {15, -30, 1, 0}};
constexpr Move kScenario1[] = {{15, 100, 1, 0}, {15, 150, 1, 0}, {15, 100, 1, 0},
                               {16, 200, 0, 0}, {16, 300, 2, 0}, {15, -30, 1, 0}};

enum Word : uint32_t {
    kScenario = 0,    // set by the host
    kReady,
    kStep,            // the first failing set-up step, 0 when all succeeded
    kTuningType,      // the lens tuning read from the database: type, register size, step time, range top
    kTuningReg,
    kTuningStep,
    kTuningMax,
    kInit,            // affw_init_hllc
    kConfig,          // affw_config_hllc
    kMoves,           // answers recorded
    kDeinit,          // affw_deinit_hllc
    kRegistry,        // open mailbox names after the link closed
    kHeapBlocks,      // heap blocks and bytes in use after the link closed, less before it opened
    kHeapBytes,
    kDone,
    kAnswerBase,      // per move: command, status, start, end, position
    kNumWords = kAnswerBase + 5 * kMaxMoves,
};

}  // namespace lenslink
