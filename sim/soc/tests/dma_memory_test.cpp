// The DMA engines over the board's memory objects: a transfer moves its
// bytes only when every element lies wholly in memory; a block that spans
// two touching objects still moves element by element, one whose element
// runs off an object's end into unmapped space moves nothing and reports a
// transaction error. The address-translation engine records the entries of
// a page list up to the first one outside memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/scheduler.h"
#include "board/services.h"
#include "soc/irq.h"
#include "soc/memory.h"
#include "soc/peripherals.h"

namespace sim {
namespace {

uint8_t* fw(uint32_t addr) { return reinterpret_cast<uint8_t*>(uintptr_t(addr)); }

class DmaMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(add_standard_memory(map, 0x100000)); }

    // Runs channel 0 over `elements` elements of `es` bytes (1, 2 or 4),
    // both sides post-incremented (or a constant fill); the channel status.
    uint32_t transfer(uint32_t src, uint32_t dst, uint32_t elements, uint32_t es, bool fill = false,
                      uint32_t colour = 0) {
        const uint32_t ch = SdmaModel::channel_of(0);
        wr(ch + 0x10, es == 4 ? 2 : es == 2 ? 1 : 0);
        wr(ch + 0x14, elements);
        wr(ch + 0x18, 1);
        wr(ch + 0x1C, src);
        wr(ch + 0x20, dst);
        wr(ch + 0x44, colour);
        wr(ch + 0x0C, 0xFFFFFFFFu);
        wr(ch, 0x80u | (1u << 12) | (1u << 14) | (fill ? 1u << 16 : 0));
        EXPECT_TRUE(clock.run_until([&] { return (sdma.get(ch) & 0x80) == 0; }));
        return sdma.get(ch + 0x0C);
    }
    void wr(uint32_t off, uint32_t v) { sdma.write(kProcAppM3, off, 4, v); }

    Scheduler clock;
    IrqController appm3;
    MemoryMap map;
    SdmaModel sdma{&clock, appm3, &map};
    DmmModel dmm{&clock, &map};
};

constexpr uint32_t kDone = 1u << 5, kError = 1u << 8;

TEST_F(DmaMemory, CopyAndFillMoveWhatLiesInMemory) {
    ActiveScope me(clock);
    const uint32_t src = kArenaSpare, dst = kArenaSpare + 0x10000;
    for (uint32_t i = 0; i < 0x3000; ++i) fw(src)[i] = uint8_t(i * 13 + (i >> 8));
    std::memset(fw(dst), 0, 0x3000);
    EXPECT_EQ(transfer(src, dst, 0x3000 / 4, 4), kDone);
    EXPECT_EQ(std::memcmp(fw(src), fw(dst), 0x3000), 0);

    // The last 0x40 bytes of region 0 and the first 0x40 of region 1: two
    // objects that touch, every element inside one of them.
    const uint32_t edge = kRegion0Base + kRegion0Size - 0x40;
    EXPECT_EQ(transfer(src, edge, 0x80 / 2, 2), kDone);
    EXPECT_EQ(std::memcmp(fw(edge), fw(src), 0x80), 0);

    EXPECT_EQ(transfer(0, dst, 0x100 / 4, 4, true, 0xC0FFEE11u), kDone);
    for (uint32_t i = 0; i < 0x100; i += 4) {
        uint32_t w;
        std::memcpy(&w, fw(dst + i), 4);
        ASSERT_EQ(w, 0xC0FFEE11u) << i;
    }
}

TEST_F(DmaMemory, AnElementOffTheEndOfAnObjectMovesNothing) {
    ActiveScope me(clock);
    const uint32_t src = kArenaSpare, dst = kArenaSpare + 0x10000;
    for (uint32_t i = 0; i < 0x100; ++i) fw(src)[i] = uint8_t(0xA0 ^ i);
    // The shared trace page ends at kSharedTraceBase + kSharedTraceSize;
    // nothing is mapped after it.
    const uint32_t end = kSharedTraceBase + kSharedTraceSize;
    struct Case {
        const char* what;
        uint32_t src, dst, elements, es;
        uint32_t watch;   // bytes there stay as they were
    } cases[] = {
        {"destination's last element straddles the end", src, end - 0x0E, 4, 4, end - 0x0E},
        {"source's last element straddles the end", end - 0x12, dst, 5, 4, dst},
        {"source starts in unmapped space", end, dst, 4, 4, dst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(fw(c.watch), 0x77, 0x0C);
        EXPECT_EQ(transfer(c.src, c.dst, c.elements, c.es), kError);
        for (uint32_t i = 0; i < 0x0C; ++i) ASSERT_EQ(fw(c.watch)[i], 0x77) << i;
    }
}

TEST_F(DmaMemory, PageListIsReadUpToItsFirstEntryOutsideMemory) {
    ActiveScope me(clock);
    // An area of 4 x 2 slots: 8 entries, 16 bytes before an object's end.
    // After region 0 comes region 1, after the shared trace page nothing.
    struct Case {
        const char* what;
        uint32_t end;
        size_t recorded;
    } cases[] = {
        {"into the next object", kRegion0Base + kRegion0Size, 8},
        {"into unmapped space", kSharedTraceBase + kSharedTraceSize, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t list = c.end - 0x10;
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < c.recorded; ++i) {
            const uint32_t e = 0x1000u * (i + 1) + i;
            std::memcpy(fw(list + 4 * i), &e, 4);
            want.push_back(e);
        }
        dmm.clear_programmed();
        dmm.write(kProcAppM3, DmmModel::area_of(0), 4, (1u << 24) | (3u << 16));
        dmm.write(kProcAppM3, DmmModel::data_of(0), 4, list);
        dmm.write(kProcAppM3, DmmModel::control_of(0), 4, 1);
        const std::vector<DmmModel::Programmed> log = dmm.programmed();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].pageList, list);
        EXPECT_EQ(log[0].pages, want);
        EXPECT_TRUE(clock.run_until([&] { return (dmm.get(DmmModel::status_of(0)) & 0x4) == 0; }));
    }
}

} // namespace
} // namespace sim
