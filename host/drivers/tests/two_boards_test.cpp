// Two main boards in one process, one after the other and both at once:
// each loads the board drivers (the platform bus with its children, the
// power policy driver, the audio back-end policy) and plays the main job
// through the codec filters, and each gives what one board alone gives,
// line for line on every processor's console. A module's globals are its
// board's: with one instance of a host module shared by the boards of a
// process, the second board's drivers would see the first one's device
// contexts and the codec filters the other board's OpenMAX core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/board_description.h"

namespace {

struct Run {
    std::string consoles;   // every processor's console, then its status and the jobs
    bool ended = false;
};

// Runs the main board's description as the runner does, its pictures into
// `out_dir`.
Run run_main_board(const std::string& out_dir) {
    Run r;
    sim::Board board;
    sim::apply_description(board, MAIN_BOARD, {{"app.out", out_dir}});
    std::ifstream in(MAIN_BOARD);
    std::string line;
    std::vector<int> procs;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw, name, image;
        if (!(ls >> kw) || kw != "processor" || !(ls >> name >> image)) continue;
        int p = -1;
        for (int q = 0; q < sim::kNumProcs; q++)
            if (name == sim::proc_name(q)) p = q;
        std::string err;
        EXPECT_TRUE(p >= 0 && board.load_image(p, image, &err)) << name << ": " << err;
        if (p >= 0) procs.push_back(p);
    }
    uint64_t limit_ms = strtoull(sim::description_option(MAIN_BOARD, "run.limit_ms").c_str(), nullptr, 10);
    {
        sim::ActiveScope runner(board.clock(), "runner");
        for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
        board.run_until(
            [&] {
                for (int p : procs)
                    if (!board.status(p).halted) return false;
                return true;
            },
            limit_ms * sim::kNsPerMs);
    }
    r.ended = true;
    for (int p : procs) {
        sim::ProcStatus st = board.status(p);
        r.consoles += std::string("== ") + sim::proc_name(p) + "\n" + board.console(p) + "== status " +
                      (st.halted ? std::to_string(st.status) + " " + st.reason : "running") + "\n";
    }
    for (auto& j : board.jobs()) r.consoles += "job " + j.name + (j.passed ? " passed\n" : " failed\n");
    board.stop_images();
    // The folder of the pictures is the run's own.
    for (size_t at = r.consoles.find(out_dir); at != std::string::npos; at = r.consoles.find(out_dir, at))
        r.consoles.replace(at, out_dir.size(), "OUT");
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
void expect_a_whole_run(const Run& r) {
    ASSERT_TRUE(r.ended);
    EXPECT_NE(r.consoles.find("job mp4_play passed\n"), std::string::npos) << r.consoles;
    EXPECT_EQ(r.consoles.find("job mp4_play failed"), std::string::npos) << r.consoles;
}

TEST(TwoBoards, OneAfterTheOtherEachRunsAsOneBoardAlone) {
    const Run first = run_main_board(out_dir("first"));
    expect_a_whole_run(first);
    const Run second = run_main_board(out_dir("second"));
    EXPECT_EQ(second.consoles, first.consoles);
}

TEST(TwoBoards, AtOnceEachRunsAsOneBoardAlone) {
    const Run alone = run_main_board(out_dir("alone"));
    expect_a_whole_run(alone);
    Run a, b;
    const std::string da = out_dir("a"), db = out_dir("b");
    std::thread ta([&] { a = run_main_board(da); });
    std::thread tb([&] { b = run_main_board(db); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.consoles, alone.consoles);
    EXPECT_EQ(b.consoles, alone.consoles);
}

}  // namespace
