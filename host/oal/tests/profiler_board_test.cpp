// The HAL profiler on general-purpose timer 3.
#include <gtest/gtest.h>

#include <cstring>

#include "oal_board.h"

namespace {

struct Request {
    uint32_t w[38] = {};
    Request(uint32_t cmd, uint32_t count = 0) {
        w[1] = cmd;
        w[4] = 132;
        w[5] = count;
    }
};
static_assert(sizeof(Request) == 152);

TEST(OalProfiler, StartReadStopAndRefusedRequests) {
    OalBoard b;
    DWORD ret = 0;
    sim::Gpt1& t = b.dev.gpt3;
    // A read of 148 bytes fails.
    Request rd(0x80, 2);
    rd.w[4] = 128;
    EXPECT_FALSE(b.ioctl(0x101010C, &rd, 148, nullptr, 0, &ret));
    // Bits 0x100 and 0x200 together: a start. The counter runs from 0.
    Request st(0x300);
    EXPECT_TRUE(b.ioctl(0x101010C, &st, 152, nullptr, 0, &ret));
    EXPECT_EQ(t.read(sim::kMasterPreset, 0x24, 4) & 1, 1u);
    EXPECT_EQ(t.read(sim::kMasterPreset, 0x10, 4), 0x215u);
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x4A009440, 4) & 3, 2u);  // its clocks are on
    uint32_t c0 = t.counter();
    b.run_ms(10);
    EXPECT_GT(t.counter() - c0, 300u);
    // The counters read 0 after a start; the answer is in the record.
    Request r(0x80, 3);
    r.w[6] = 0, r.w[7] = 15, r.w[8] = 7;
    for (int i = 22; i < 38; ++i) r.w[i] = 0xEEEEEEEE;
    EXPECT_TRUE(b.ioctl(0x101010C, &r, 152, nullptr, 0, &ret));
    EXPECT_EQ(r.w[22], 0u);
    EXPECT_EQ(r.w[23], 0u);
    EXPECT_EQ(r.w[24], 0u);
    EXPECT_EQ(r.w[25], 0xEEEEEEEEu);
    // A count above 16 or an index above 15: FALSE, 87, nothing written.
    for (auto [count, index] : {std::pair<uint32_t, uint32_t>{17, 0}, {2, 200}, {1, 16}}) {
        Request bad(0x80, count);
        bad.w[6 + (count > 16 ? 0 : count - 1)] = index;  // the last index read
        for (int i = 22; i < 38; ++i) bad.w[i] = 0xEEEEEEEE;
        SetLastError(0);
        EXPECT_FALSE(b.ioctl(0x101010C, &bad, 152, nullptr, 0, &ret));
        EXPECT_EQ(GetLastError(), 87u);
        for (int i = 22; i < 38; ++i) EXPECT_EQ(bad.w[i], 0xEEEEEEEEu);
    }
    // A size field that does not match the input, and no command.
    Request odd(0x80, 1);
    odd.w[4] = 100;
    EXPECT_FALSE(b.ioctl(0x101010C, &odd, 152, nullptr, 0, &ret));
    EXPECT_FALSE(b.ioctl(0x101010C, Request(0x1).w, 152, nullptr, 0, &ret));
    // Stop: the timer halts and its clocks go off.
    EXPECT_TRUE(b.ioctl(0x101010C, Request(0x8).w, 152, nullptr, 0, &ret));
    EXPECT_EQ(t.read(sim::kMasterPreset, 0x24, 4) & 1, 0u);
    EXPECT_EQ(b.board.bus().read(sim::kMasterA9Core0, 0x4A009440, 4) & 3, 0u);
    // A second start only enables the clocks and restarts the counter.
    EXPECT_TRUE(b.ioctl(0x101010C, Request(0x10).w, 152, nullptr, 0, &ret));
    EXPECT_EQ(t.read(sim::kMasterPreset, 0x24, 4) & 1, 1u);
    EXPECT_LT(t.counter(), 100u);
}

} // namespace
