// The misalignment estimation offloaded on the booted board: the host's
// link image, the SysM3 stand-in and mediacore with the test module of
// vss_module.cpp. The module's "MSP.SAC_SMAC" asks for one estimation of a
// stereo pair whose second view sees the scene 4 lines lower; the request
// goes to SysM3 as notify event 7, SysM3 runs mediacore's routine on its
// own processor and answers with event 7; the provider reports the
// completion and the misalignment block carries the first estimate.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/board_test_util.h"
#include "vss_control.h"

using namespace vsstest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

TEST(VssBoard, TheEstimationRunsOnTheSystemCore) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", VSS_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; }, 120000)) << sim::test::consoles(board);
    EXPECT_EQ(words()[kInit], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kOpen], 0u);
    EXPECT_EQ(words()[kStart], 0u);
    EXPECT_EQ(words()[kProcess], 0u);
    EXPECT_EQ(words()[kCompleted], 1u) << sim::test::consoles(board);
    EXPECT_GE(words()[kFrames], 2u) << "the process calls went on while SysM3 worked";
    // The first estimate (4 lines) halves the zero candidate's way to it.
    EXPECT_NEAR(double(int32_t(words()[kCandidateK0])) / 65536, kOffsetLines / 2.0, 1.0 / 16);
    EXPECT_EQ(words()[kCommittedK0], 0u) << "not taken over after one estimate";
    EXPECT_EQ(words()[kStop], 0u);
    const std::string sys = board.console(sim::kProcSysM3);
    size_t served = 0;
    for (size_t p = sys.find("sysm3: event 7 served"); p != std::string::npos; p = sys.find("sysm3: event 7 served", p + 1))
        ++served;
    EXPECT_EQ(served, 1u) << sys;
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    board.stop_images();
}

}  // namespace
