// The lens link inside the booted product: the host's link image, the SysM3
// stand-in and mediacore_lenstest (mediacore with the test task of
// lens_link_task.cpp) on a board with the IMX060 module on socket 0. The
// task drives the lens link as the auto-focus plug-in does; every answer is
// judged against the LV8093 model: its position where the answer says, its
// travel inside the answer's start and end times, its steps in chunks of at
// most 127.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "lens_link_control.h"

using namespace lenslink;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// The firmware's microsecond clock counts a 32768 Hz counter.
constexpr double kClockUs = 1e6 / 32768 + 1;

struct LinkRun {
    std::vector<uint32_t> cmd, status, start, end;
    std::vector<int32_t> pos;
    std::vector<sim::LensTravel> travels;
    std::vector<int32_t> moves;
    std::vector<double> model_at_end;
    uint32_t step = 99, init = 99, config = 99, deinit = 99, registry = 99, blocks = 99, bytes = 99;
    uint32_t type = 0, reg = 0, steptime = 0, top = 0;
    bool halted = true;
    std::string consoles;
};

LinkRun run_scenario(uint32_t scenario, const char* backRatio) {
    LinkRun r;
    sim::Board::Options opt;
    opt.echo = getenv("LENS_LINK_ECHO") != nullptr;
    sim::Board board(opt);
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    words()[kScenario] = scenario;
    board.set_option("camera.socket0", "imx060");
    if (backRatio) board.set_option("camera.lens.backRatio", backRatio);
    sim::CameraModules& cams = sim::board_cameras(board);
    if (!sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, LENSTEST_IMAGE})) return r;
    if (sim::test::wait_attached(HOST_LINK_IMAGE) != 0 ||
        !sim::test::run_for(board, [] { return words()[kDone] == 1; }, 120000)) {
        r.consoles = sim::test::consoles(board);
        board.stop_images();
        return r;
    }
    const sim::Lv8093Model& lv = *cams.lv8093();
    r.step = words()[kStep];
    r.init = words()[kInit];
    r.config = words()[kConfig];
    r.deinit = words()[kDeinit];
    r.registry = words()[kRegistry];
    r.blocks = words()[kHeapBlocks];
    r.bytes = words()[kHeapBytes];
    r.type = words()[kTuningType];
    r.reg = words()[kTuningReg];
    r.steptime = words()[kTuningStep];
    r.top = words()[kTuningMax];
    for (uint32_t i = 0; i < words()[kMoves]; ++i) {
        const volatile uint32_t* a = words() + kAnswerBase + 5 * i;
        r.cmd.push_back(uint32_t(a[0]));
        r.status.push_back(uint32_t(a[1]));
        r.start.push_back(uint32_t(a[2]));
        r.end.push_back(uint32_t(a[3]));
        r.pos.push_back(int32_t(a[4]));
        r.model_at_end.push_back(lv.position_at(uint64_t(a[3]) * 1000));
    }
    r.travels = lv.travels();
    r.moves = lv.moves();
    r.halted = sim::test::any_halted(board);
    r.consoles = sim::test::consoles(board);
    board.stop_images();
    return r;
}

// The travels of answer i's move: those that began from its start time on
// and before the next move's start (the firmware's clock is at most one
// count behind board time, and a move's first travel begins after its first
// I2C write).
std::vector<sim::LensTravel> during(const LinkRun& r, size_t i) {
    std::vector<sim::LensTravel> t;
    for (const auto& x : r.travels) {
        const double b = double(x.start_ns) / 1000;
        if (b >= double(r.start[i]) && (i + 1 >= r.start.size() || b < double(r.start[i + 1]))) t.push_back(x);
    }
    return t;
}

void expect_link_closed_cleanly(const LinkRun& r) {
    EXPECT_EQ(r.step, 0u) << r.consoles;
    EXPECT_EQ(r.init, 0u);
    EXPECT_EQ(r.config, 0u);
    EXPECT_EQ(r.deinit, 0u) << "exit answered, both mailboxes released";
    EXPECT_EQ(r.registry, 0u) << "the mailbox registry is empty";
    EXPECT_EQ(r.blocks, 0u) << "the heap is back to its starting balance";
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_FALSE(r.halted) << r.consoles;
    for (int32_t m : r.moves) EXPECT_LE(std::abs(m), 127) << "a chunk of the LV8093's 7-bit step field";
}

// Each answer against the model: the position it reports is where the model
// came to rest, and every travel of the move lies between its start and end.
void expect_answers_match_the_model(const LinkRun& r, const std::vector<uint32_t>& cmds, size_t skipPosition = ~size_t(0)) {
    ASSERT_EQ(r.cmd.size(), cmds.size()) << r.consoles;
    for (size_t i = 0; i < cmds.size(); ++i) {
        EXPECT_EQ(r.cmd[i], cmds[i] | 0x80000000u) << "the time stamp before it got no answer; move " << i;
        EXPECT_EQ(r.status[i], 0u) << i;
        if (i != skipPosition) {
            EXPECT_NEAR(r.model_at_end[i], double(r.pos[i]), 1e-6) << "move " << i;
        }
        const auto t = during(r, i);
        EXPECT_FALSE(t.empty()) << "move " << i;
        for (const auto& x : t) {
            EXPECT_LE(double(x.end_ns) / 1000, double(r.end[i]) + kClockUs) << "move " << i << " travel ends late";
            EXPECT_GE(double(x.start_ns) / 1000, double(r.start[i]) - kClockUs) << "move " << i;
        }
    }
}

TEST(LensLinkBoard, MovesEndWhereAnsweredAndBracketTheLensTravel) {
    const LinkRun r = run_scenario(0, nullptr);
    expect_link_closed_cleanly(r);
    // The generated tuning of module 43: the LV8093 as lens type 1.
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.reg, 7u);
    EXPECT_GE(r.steptime, 100u) << "at least the model's travel time per step";
    EXPECT_EQ(r.top, 1023u);
    expect_answers_match_the_model(r, {15, 15, 15, 16, 16, 16, 15});
    EXPECT_EQ(r.pos, (std::vector<int32_t>{100, 150, 180, 400, 200, 300, 270}));
    ASSERT_FALSE(r.travels.empty());
    // The first move parks against the end stop (its own round of the
    // executor, before the move's start time), then moves 100 on.
    const auto first = during(r, 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].steps, 100);
    EXPECT_DOUBLE_EQ(first[0].from, 0.0) << "the model reads 0 after the park";
    int32_t parkSteps = 0;
    for (const auto& x : r.travels)
        if (double(x.end_ns) / 1000 <= double(r.start[0]) + kClockUs) parkSteps += x.steps;
    EXPECT_EQ(parkSteps, -1023) << "the whole range back, against the stop";
    // To 200 with the final-move byte: back to the park end, then the
    // recorded moves 100, 50 and 30 replayed and the rest.
    std::vector<int32_t> fwd;
    bool atEnd = false;
    for (const auto& x : during(r, 4)) {
        if (x.steps > 0) fwd.push_back(x.steps);
        if (x.steps < 0 && x.to == 0.0) atEnd = true;
    }
    EXPECT_TRUE(atEnd);
    EXPECT_EQ(fwd, (std::vector<int32_t>{100, 50, 30, 20}));
}

TEST(LensLinkBoard, BackRatioThreeHalvesAndTheOpenLoopLimitOfBackwardSteps) {
    const LinkRun r = run_scenario(1, "3/2");
    expect_link_closed_cleanly(r);
    // The last answer counts 30 steps back; the model went 20 units.
    expect_answers_match_the_model(r, {15, 15, 15, 16, 16, 15}, 5);
    EXPECT_EQ(r.pos, (std::vector<int32_t>{100, 250, 350, 200, 300, 270}));
    ASSERT_EQ(r.model_at_end.size(), 6u);
    EXPECT_NEAR(r.model_at_end[5], 280.0, 1e-6);
    // The scaled back runs of the moves to 200 and 300 reach the end stop.
    for (size_t i : {size_t(3), size_t(4)}) {
        bool atEnd = false;
        for (const auto& x : during(r, i))
            if (x.steps < 0 && x.to == 0.0) atEnd = true;
        EXPECT_TRUE(atEnd) << "move " << i;
    }
}

}  // namespace
