// A pipe inside the booted firmware: the host's link image, the SysM3
// stand-in and mediacore with the test module of pipe_module.cpp, whose task
// runs a seven-node pipe of active base nodes over scripted modules on the
// simulated AppM3. Every item leaves the last node in order, the event ring
// shows each item starting at the seven nodes in pipe order, and flush,
// stop, close and deInit leave no node task or block behind.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/board_test_util.h"
#include "pipe_control.h"

using namespace pipetest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

TEST(PipeBoard, SevenActiveNodesCarryThousandsOfItemsInOrder) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", PIPE_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);

    EXPECT_EQ(words()[kOpen], 0u);
    EXPECT_EQ(words()[kStart], 0u);
    EXPECT_EQ(words()[kFed], kItems);
    EXPECT_EQ(words()[kLeft], kItems) << "every item reaches the owner";
    EXPECT_EQ(words()[kOutOfOrder], 0u) << "in order at every node and at the owner";
    // A record is four words; an item writes one start record per node and
    // one output record per node, so the ring holds the last ~290 items.
    EXPECT_GT(words()[kRingRuns], 250u);
    EXPECT_EQ(words()[kRingOther], 0u) << "one 0x40006 per item per node, in pipe order";
    EXPECT_EQ(words()[kFlushed], 1u);
    EXPECT_EQ(words()[kStopped], 1u);
    EXPECT_EQ(words()[kClose], 0u) << "close and deInit";
    EXPECT_EQ(words()[kBlocksLeft], 0u) << "node tasks, queues and records all freed";
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    board.stop_images();
}

}  // namespace
