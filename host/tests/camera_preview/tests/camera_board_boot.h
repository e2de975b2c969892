// One run of the camera preview program on the board of its description,
// with changed settings: the board's tiled memory from the settings, the
// description's images loaded and started, board time run until the
// camera_preview job ends (60 s at most). Free of the test framework, so
// that benchmarks boot the board as the camera board tests do
// (camera_board_run.h is the tests' form).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"

namespace camera_board {

struct Outcome {
    bool ended = false, passed = false, halted = false;  // halted: a processor stopped other than by exit 0
    std::string mpu, appm3;                               // the MPU's and the AppM3's consoles
    std::string problems;                                 // set-up that failed, one line each (empty: none)
};

// `ready` sees the board once its images are loaded, before they start
// (the scene, what the frame generators keep); `done` once the program has
// ended, before the images stop (what the models saw); `watch`, when
// given, whenever nothing on the board is ready at the current board time
// (every processor waits: the firmware's memory may be read).
inline Outcome boot_and_run(const char* description, const sim::BoardSets& changes,
                            const std::function<void(sim::Board&)>& ready, const std::function<void(sim::Board&)>& done,
                            const std::function<void(sim::Board&)>& watch = {}) {
    Outcome r;
    sim::Board::Options opt;
    for (const sim::BoardSets& sets : {sim::description_sets(description), changes})
        for (const auto& [n, v] : sets) {
            std::string err;
            if (sim::set_tiled_option(opt.tiled, n, v, &err) < 0) r.problems += err + "\n";
        }
    sim::Board board(opt);
    sim::apply_description(board, description, changes);
    std::string err;
    const std::vector<int> procs = sim::load_description_images(board, description, &err);
    if (procs.empty()) r.problems += err + "\n";
    if (ready) ready(board);
    sim::ActiveScope me(board.clock(), "test");
    for (int p : procs)
        if (!board.start_image(p)) r.problems += sim::proc_name(p) + std::string(" did not start\n");
    auto ended = [&] {
        if (watch) watch(board);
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
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) {
        const sim::ProcStatus st = board.status(p);
        if (st.halted && (st.status != 0 || st.reason != "exit")) r.halted = true;
    }
    if (done) done(board);
    board.stop_images();
    return r;
}

}  // namespace camera_board
