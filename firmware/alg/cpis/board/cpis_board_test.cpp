// The command library inside the booted firmware: the host's link image,
// the SysM3 stand-in and mediacore with the test module of cpis_module.cpp.
// The host writes a 640 x 480 luma plane of noise into a one-dimensional
// block of its tiled-memory server; the firmware task brings the imaging
// subsystem up through "MSP.SYSINIT", starts the library's session (the
// run-time's task "IP_RUN" appears on AppM3, with its priority and stack),
// copies the plane block by block through the coprocessor's sequencer, DMA
// and image buffers (pipe up, pipe full and pipe down, each ending in the
// sequencer's interrupt), frees the operation and ends the session, after
// which "IP_RUN" is gone. The host compares the copy with the plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "cpis_control.h"
#include "link_tiledmem_test.h"
#include "simcop/simcop.h"

using namespace cpistest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// The tasks named `name` that exist (created and not deleted) in the
// kernel of the booted image at `image`, looked at between runs of the
// board: their number, with the priority and stack size of one of them;
// -1 when the image lacks the call or has not booted.
int image_tasks(const char* image, const char* name, int* priority = nullptr, size_t* stack = nullptr) {
    auto f = sim::test::symbol<int (*)(const char*, int*, size_t*)>(image, "corvan_image_tasks");
    return f ? f(name, priority, stack) : -1;
}

TEST(CpisBoard, PlaneCopiedBlockByBlockThroughTheSession) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", CPIS_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << sim::test::consoles(board);
    EXPECT_EQ(image_tasks(MEDIACORE_IMAGE, "IP_RUN"), 0) << "no run-time before the session";
    ASSERT_NE(board.simcop(), nullptr);

    sim::test::HostTiledBlock block;
    ASSERT_TRUE(block.alloc(HOST_LINK_IMAGE, kBlockBytes));
    uint8_t* host = block.host();
    // Noise, so that a block put in the wrong place shows.
    uint32_t x = 0x2545F491u;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        host[kSrcOffset + i] = uint8_t(x >> 24);
    }
    std::memset(host + kDstOffset, 0xEE, kWidth * kHeight + 64);
    const std::vector<uint8_t> plane(host + kSrcOffset, host + kSrcOffset + kWidth * kHeight);
    const uint32_t sequencesBefore = board.simcop()->sequences();
    words()[kBlock] = block.fw_addr();

    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kUp] == 1; })) << sim::test::consoles(board);
    EXPECT_EQ(words()[kOpen], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kInit], 0u);
    int priority = -1;
    size_t stack = 0;
    EXPECT_EQ(image_tasks(MEDIACORE_IMAGE, "IP_RUN", &priority, &stack), 1)
        << "the session started the run-time's task on AppM3";
    EXPECT_EQ(priority, 10);
    EXPECT_EQ(stack, 15360u);
    words()[kGo] = 1;

    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);
    EXPECT_EQ(words()[kSetup], 0u) << sim::test::consoles(board);
    EXPECT_EQ(words()[kFirst], 0u);
    EXPECT_EQ(words()[kRemaining], 0u);
    EXPECT_EQ(words()[kFree], 0u);
    EXPECT_EQ(words()[kRelease], 0u);
    const uint32_t sequences = board.simcop()->sequences() - sequencesBefore;
    EXPECT_EQ(sequences, 3u) << "pipe up, pipe full, pipe down";
    EXPECT_EQ(words()[kEvents], sequences) << "one sequencer interrupt at the end of each";
    EXPECT_EQ(image_tasks(MEDIACORE_IMAGE, "IP_RUN"), 0) << "the release ended and deleted the task";

    const uint8_t* copy = host + kDstOffset;
    size_t bad = 0, first = SIZE_MAX;
    for (size_t i = 0; i < plane.size(); ++i)
        if (copy[i] != plane[i]) {
            ++bad;
            if (first == SIZE_MAX) first = i;
        }
    EXPECT_EQ(bad, 0u) << "first difference at line " << (first / kWidth) << ", byte " << (first % kWidth);
    for (uint32_t i = kWidth * kHeight; i < kWidth * kHeight + 64; ++i)
        EXPECT_EQ(copy[i], 0xEE) << "nothing written past the plane";
    EXPECT_TRUE(board.simcop()->faults().empty()) << board.simcop()->faults()[0];
    EXPECT_TRUE(board.simcop()->errors().empty()) << board.simcop()->errors()[0];
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    EXPECT_EQ(block.release(), 0);
    board.stop_images();
}

}  // namespace
