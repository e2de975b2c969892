// The event ring: masking, wrap-around and board-time stamps.
#include "iss_profile.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "thalos.h"

// The processor clock that the image's main finds and hands to the kernel.
extern "C" uint32_t cpuFreqHz;

namespace {

TEST(IssProfile, MaskWrapAndBoardTime) {
    i2c_test::FwBoard b;
    uint32_t maskAtStart = 0, indexAfterMasked = 99, first = 0, last = 0, indexAfterWrap = 0;
    std::vector<uint32_t> stamps;
    uint64_t boardBefore = 0, boardAfter = 0;
    b.run([&] {
        cpuFreqHz = 200000000;
        Thalos_SetCpuFreq(cpuFreqHz);
        maskAtStart = ISS_ProfileEnableMask;
        ISS_ProfileWriteIndex = 0;
        // Below 0x1000 and in groups 0x10000 and 0x80000: not recorded.
        for (uint32_t e : {0x80u, 0x10005u, 0x80001u, 0xFFFu}) ISS_ProfileLog2(e, 7);
        indexAfterMasked = ISS_ProfileWriteIndex;
        // 4097 events: the last one lands in record 0.
        for (uint32_t i = 1; i <= 4097; ++i) ISS_ProfileLog3(0x40006, i, ~i);
        indexAfterWrap = ISS_ProfileWriteIndex;
        first = ISS_ProfileRing[0].nArg1;
        last = ISS_ProfileRing[4095].nArg1;
        // Two events 250 ms of board time apart.
        boardBefore = b.h.board.clock().now_ns();
        ISS_ProfileLog2(0x2001, 1);
        Thalos_TaskSleep(25);
        ISS_ProfileLog2(0x2001, 2);
        boardAfter = b.h.board.clock().now_ns();
        stamps.push_back(ISS_ProfileRing[1].nTimeUs);
        stamps.push_back(ISS_ProfileRing[2].nTimeUs);
    });
    EXPECT_EQ(maskAtStart, 0xFFF6F000u);
    EXPECT_EQ(indexAfterMasked, 0u) << "masked events are not recorded";
    EXPECT_EQ(indexAfterWrap, 1u);
    EXPECT_EQ(first, 4097u);
    EXPECT_EQ(last, 4096u);
    EXPECT_EQ(ISS_ProfileRing[0].nEvent, 0x40006u);
    EXPECT_EQ(ISS_ProfileRing[0].nArg2, ~4097u);
    ASSERT_EQ(stamps.size(), 2u);
    const uint64_t boardUs = (boardAfter - boardBefore) / 1000;
    EXPECT_GE(boardUs, 250000u);
    EXPECT_NEAR(double(stamps[1] - stamps[0]), double(boardUs), 1.0) << "the stamps move with board time";
    EXPECT_EQ(ISS_ProfileRing[2].nArg2, 0u) << "the two-argument form records 0";
}

}  // namespace
