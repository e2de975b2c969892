// One run of the camera preview program on the board of its description,
// with changed settings, as the camera board tests make it (the run itself
// is camera_board_boot.h's), and what a camera run leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera_board_boot.h"

namespace camera_board {

// What a camera run leaves once the camera is freed, read in `done`: the
// resource grants left at the host, whether the coprocessor run-time task
// still runs, the lens and noise-filter nodes still counted. A value an
// image lacks the symbol for stays unset (~0u, -1), so a check on it fails.
struct Leftovers {
    uint32_t grants = ~0u;
    int taskAlive = -1;
    uint32_t nodeCount = ~0u;
};

inline Leftovers leftovers(const char* hostImage, const char* firmwareImage) {
    Leftovers l;
    if (auto grants = sim::test::symbol<uint32_t (*)(uint16_t)>(hostImage, "LinkPower_grants")) l.grants = grants(1);
    if (auto alive = sim::test::symbol<uint32_t (*)()>(firmwareImage, "IP_RUN_TaskAlive")) l.taskAlive = int(alive());
    if (auto* count = sim::test::symbol<uint32_t*>(firmwareImage, "ulLdcVnfNodeCount")) l.nodeCount = *count;
    return l;
}

// The run of camera_board_boot.h, its set-up failures reported as the
// test's.
inline Outcome run(const char* description, const sim::BoardSets& changes,
                   const std::function<void(sim::Board&)>& ready, const std::function<void(sim::Board&)>& done) {
    Outcome r = boot_and_run(description, changes, ready, done);
    EXPECT_EQ(r.problems, "") << "the board's set-up";
    return r;
}

}  // namespace camera_board
