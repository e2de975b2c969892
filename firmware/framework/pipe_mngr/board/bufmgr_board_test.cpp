// The buffer manager and the colour fill inside the booted firmware: the
// host's link image, the SysM3 stand-in and mediacore with the test module
// of bufmgr_module.cpp, which adds the firmware task. The host gives the task a
// one-dimensional block of its tiled-memory server, every byte 0xEE; the
// task allocates a two-plane 320 x 240 frame (lines of 352) from a heap over
// the block and fills it black through MSP.SDMA. The host's own view of the
// block then holds luma 0 and chroma pairs 128, 128 in every picture byte,
// and 0xEE still in the 32 bytes after each line.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "bufmgr_control.h"
#include "link_tiledmem_test.h"
#include "plane_pattern.h"

using namespace bufmgrtest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

TEST(BufMgrBoard, FrameFromATiledBlockFilledBlackThroughTheSystemDma) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", BUFMGR_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << sim::test::consoles(board);

    sim::test::HostTiledBlock block;
    ASSERT_TRUE(block.alloc(HOST_LINK_IMAGE, kBlockBytes));
    uint8_t* host = block.host();
    std::memset(host, 0xEE, kBlockBytes);
    words()[kBlockSize] = kBlockBytes;
    words()[kBlock] = block.fw_addr();
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kFilled] == 1 || words()[kDone] == 1; }))
        << sim::test::consoles(board);

    ASSERT_EQ(words()[kAlloc], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kStride], kAllocWidth);
    EXPECT_EQ(words()[kRefs], 1u);
    ASSERT_EQ(words()[kFilled], 1u) << sim::test::consoles(board);
    const uint32_t p0 = words()[kPlane0], p1 = words()[kPlane1];
    ASSERT_GE(p0, block.fw_addr());
    ASSERT_LE(p1 + kAllocWidth * kHeight / 2, block.fw_addr() + kBlockBytes) << "both planes lie in the block";
    EXPECT_EQ(p1 - p0, kAllocWidth * kHeight) << "chroma after the luma (a multiple of the alignment)";
    EXPECT_EQ(p0 % kAlign, 0u);
    // What the host sees of the frame, through its own view of the block.
    EXPECT_EQ(wrong_bytes(host + (p0 - block.fw_addr()), kHeight, kAllocWidth, kWidth, {0}), 0u);
    EXPECT_EQ(wrong_bytes(host + (p1 - block.fw_addr()), kHeight / 2, kAllocWidth, kWidth, {128, 128}), 0u);

    words()[kLooked] = 1;
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);
    EXPECT_EQ(words()[kReleased], 0u);
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    EXPECT_EQ(block.release(), 0);
    board.stop_images();
}

}  // namespace
