// One run of the camera preview program on the board of its description,
// with changed settings, as the camera board tests make it: the board's
// tiled memory from the settings, the description's images loaded and
// started, board time run until the camera_preview job ends (60 s at most).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/board_test_util.h"

namespace camera_board {

struct Outcome {
    bool ended = false, passed = false, halted = false;  // halted: a processor stopped other than by exit 0
    std::string mpu, appm3;                               // the MPU's and the AppM3's consoles
};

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

// `ready` sees the board once its images are loaded, before they start
// (the scene, what the frame generators keep); `done` once the program has
// ended, before the images stop (what the models saw).
inline Outcome run(const char* description, const sim::BoardSets& changes,
                   const std::function<void(sim::Board&)>& ready, const std::function<void(sim::Board&)>& done) {
    Outcome r;
    sim::Board::Options opt;
    for (const sim::BoardSets& sets : {sim::description_sets(description), changes})
        for (const auto& [n, v] : sets) {
            std::string err;
            EXPECT_GE(sim::set_tiled_option(opt.tiled, n, v, &err), 0) << err;
        }
    sim::Board board(opt);
    sim::apply_description(board, description, changes);
    std::string err;
    const std::vector<int> procs = sim::load_description_images(board, description, &err);
    EXPECT_FALSE(procs.empty()) << err;
    if (ready) ready(board);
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
    if (done) done(board);
    board.stop_images();
    return r;
}

}  // namespace camera_board
