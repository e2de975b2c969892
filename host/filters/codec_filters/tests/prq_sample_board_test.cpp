// The codec-filter allocator on a booted board (its own host image with the
// link stack, the OpenMAX core and "PRQ1:" over the tiled-memory manager;
// the SysM3 stand-in; mediacore): a COMXBaseAllocator in mode 2 commits two
// NV12 pairs of 8 x 4 to the firmware's sample component's input port,
// pictures written through Map2D come back packed in the sample's 48-byte
// outputs, and Decommit gives every block back to the manager. Once with
// the driver's function table and once with it refused (prq.table=0), so
// the driver's I/O controls carry every call.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "prq_sample_board_app.h"

namespace {

class PrqSampleBoard : public ::testing::TestWithParam<bool> {};

TEST_P(PrqSampleBoard, AllocatorPairsCarryPicturesThroughTheFirmwareSample) {
    const bool table = GetParam();
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    if (!table) board.set_option("prq.table", "0");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, PRQ_SAMPLE_BOARD_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) << err;
    void* img = sim::Board::loaded_image(PRQ_SAMPLE_BOARD_IMAGE);
    ASSERT_NE(img, nullptr);
    auto run = reinterpret_cast<decltype(&PrqSampleBoard_run)>(dlsym(img, "PrqSampleBoard_run"));
    ASSERT_NE(run, nullptr);
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
    ASSERT_EQ(sim::test::wait_attached(PRQ_SAMPLE_BOARD_IMAGE), 0);

    PrqSampleBoard_Result r{};
    int32_t rc = -1;
    sim::BoardThread t(board.clock(), "allocator process", [&] { rc = run(7, 5, &r); });
    t.join();
    EXPECT_EQ(rc, 0) << (r.pFailedStep ? r.pFailedStep : "") << " 0x" << std::hex << r.nError;
    EXPECT_EQ(r.bTable, table ? 1u : 0u);
    EXPECT_EQ(r.nLiveCommitted, r.nLiveBefore + 4);   // two pairs of two blocks
    EXPECT_EQ(r.nSecondBuffers, 2u);
    EXPECT_EQ(r.nPictures, 5u);
    EXPECT_EQ(r.nBadPictures, 0u);
    EXPECT_EQ(r.nFreeAtEnd, 2u);
    EXPECT_EQ(r.nLiveAfter, r.nLiveBefore);
    board.stop_images();
}

INSTANTIATE_TEST_SUITE_P(TableAndIoControls, PrqSampleBoard, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FunctionTable" : "IoControls"; });

}  // namespace
