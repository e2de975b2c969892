// Two main boards in one process one after the other, and the host sides
// of two at once: each loads the board drivers (the platform bus with its
// children, the power policy driver, the audio back-end policy) and
// registers the codec filters, the whole boards play the main job through
// them, and each gives what one board alone gives, line for line on every
// processor's console. A module's globals are its
// board's: with one instance of a host module shared by the boards of a
// process, the second board's drivers would see the first one's device
// contexts and the codec filters the other board's OpenMAX core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/board_description.h"
#include "host_kernel.h"

namespace {

struct BoardRun {
    std::string consoles;   // every processor's console, then its status and the jobs
    bool ended = false;
};

// Runs the main board's description as the runner does, its pictures into
// `out_dir`.
BoardRun run_main_board(const std::string& out_dir) {
    BoardRun r;
    sim::Board board;
    sim::apply_description(board, MAIN_BOARD, {{"app.out", out_dir}});
    std::string err;
    const std::vector<int> procs = sim::load_description_images(board, MAIN_BOARD, &err);
    EXPECT_FALSE(procs.empty()) << err;
    uint64_t limit_ms = strtoull(sim::description_option(MAIN_BOARD, "run.limit_ms").c_str(), nullptr, 10);
    // The test takes part in the board as the runner does, until the images
    // are stopped: a board that nobody outside it takes part in runs on in
    // board time by itself (the charger thread's 25 s re-arm would print
    // while the consoles are read).
    sim::ActiveScope runner(board.clock(), "runner");
    for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
    board.run_until(
        [&] {
            for (int p : procs)
                if (!board.status(p).halted) return false;
            return true;
        },
        limit_ms * sim::kNsPerMs);
    r.ended = true;
    r.consoles = "== stopped at " + std::to_string(board.clock().now_ns()) + " ns of board time\n";
    for (int p : procs) {
        sim::ProcStatus st = board.status(p);
        r.consoles += std::string("== ") + sim::proc_name(p) + "\n" + board.console(p) + "== status " +
                      (st.halted ? std::to_string(st.status) + " " + st.reason : "running") + "\n";
    }
    for (auto& j : board.jobs()) r.consoles += "job " + j.name + (j.passed ? " passed\n" : " failed\n");
    board.stop_images();
    // The folder of the pictures is the run's own, and so are the host
    // heap's addresses in the OpenMAX traces (the boards of a process share
    // its heap).
    for (size_t at = r.consoles.find(out_dir); at != std::string::npos; at = r.consoles.find(out_dir, at))
        r.consoles.replace(at, out_dir.size(), "OUT");
    r.consoles = std::regex_replace(r.consoles, std::regex("\\b[0-9A-Fa-f]{8}\\b"), "ADDRESS");
    return r;
}

std::string out_dir(const char* name) {
    std::string d = testing::TempDir() + "two_boards_" + std::to_string(getpid()) + "_" + name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// The lone board's run: the main job passed, and the drivers of both
// kinds are up.
void expect_a_whole_run(const BoardRun& r) {
    ASSERT_TRUE(r.ended);
    EXPECT_NE(r.consoles.find("job mp4_play passed\n"), std::string::npos) << r.consoles;
    EXPECT_EQ(r.consoles.find("job mp4_play failed"), std::string::npos) << r.consoles;
}

TEST(TwoBoards, OneAfterTheOtherEachRunsAsOneBoardAlone) {
    const std::string dirs[2] = {out_dir("first"), out_dir("second")};
    const BoardRun first = run_main_board(dirs[0]);
    expect_a_whole_run(first);
    const BoardRun second = run_main_board(dirs[1]);
    EXPECT_EQ(second.consoles, first.consoles);
    // The pictures stay for a look where the runs differ.
    if (!testing::Test::HasFailure())
        for (const std::string& d : dirs) std::filesystem::remove_all(d);
}

// The host side of the main board: its description's options and the host
// image's start-up, with the driver check program as its program, without
// the media cores (their shared memory lies at the firmware's fixed
// addresses, which only one board of a process can hold at a time); the
// MPU's console.
std::string run_host_board() {
    sim::Board::Options opt;
    opt.map_memory = false;
    sim::Board board(opt);
    sim::apply_description(board, MAIN_BOARD,
                           {{"host.programs", "board_drivers_check.exe PPM1: EMF1: HDM1: HDQ1: LTG1: PDM1:"}});
    // The host image's start-up, on this board; the console is read while
    // the test still takes part in it (see run_main_board).
    sim::ActiveScope me(board.clock(), "test");
    EXPECT_TRUE(HostKernel_boot(&board));
    board.run_until([&] { return board.console(sim::kProcMpu).find("(board_drivers_check.exe) exited") !=
                                 std::string::npos; },
                    board.clock().now_ns() + 20000 * sim::kNsPerMs);
    std::string out = board.console(sim::kProcMpu);
    return std::regex_replace(out, std::regex("\\b[0-9A-Fa-f]{8}\\b"), "ADDRESS");
}

// Two such boards at once, each on a thread of its own: the power policy
// driver's device context, the bus's power-management extension and every
// driver's globals are each board's own.
TEST(TwoBoards, HostBoardsAtOnceEachRunAsOneAlone) {
    const std::string alone = run_host_board();
    for (const char* line : {"PMExt_Init Drivers\\PMExt\r\n", "board_drivers_check: open PPM1: ok\r\n",
                             "board_drivers_check: ppm capabilities 1 48 0x19\r\n", "board_drivers_check: done\r\n"})
        ASSERT_NE(alone.find(line), std::string::npos) << line << "\n" << alone;
    EXPECT_EQ(alone.find("not registered"), std::string::npos) << alone;
    std::string a, b;
    std::thread ta([&] { a = run_host_board(); });
    std::thread tb([&] { b = run_host_board(); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, alone);
    EXPECT_EQ(b, alone);
}

}  // namespace
