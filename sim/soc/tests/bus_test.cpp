/*
 * Checks how the bus routes an access, either to plain word storage or to a mapped device model,
 * and how it counts what passes. Small models stand in for devices: one records what reached it,
 * the other calls back into the bus. Each test builds its own bus, so storage, mappings and counts
 * never carry over. Mapping comes before the accesses that should reach a model, and peek and
 * preset look at or set up state without adding to the counts under test.
 */
#include "soc/bus.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sim {
namespace {

// Records the last access and answers reads with a fixed pattern.
struct RecordingModel : DeviceModel {
    int master = -100;
    uint32_t offset = 0;
    unsigned bytes = 0;
    uint32_t value = 0;
    int reads = 0;
    int writes = 0;
    uint32_t read(int m, uint32_t off, unsigned b) override {
        master = m;
        offset = off;
        bytes = b;
        ++reads;
        // The offset is part of the answer, so the value returned by the bus also shows which
        // offset the model was given.
        return 0xC0DE0000u | off;
    }
    void write(int m, uint32_t off, unsigned b, uint32_t v) override {
        master = m;
        offset = off;
        bytes = b;
        value = v;
        ++writes;
    }
};

// A model whose accesses go back to the bus, as a model that forwards to
// another address would: deadlocks if the bus holds its lock while calling.
struct ReentrantModel : DeviceModel {
    Bus* bus = nullptr;
    // The added 1 distinguishes a read that went through this model from one that reached 0x1000
    // directly.
    uint32_t read(int m, uint32_t, unsigned) override { return bus->read(m, 0x1000, 4) + 1; }
    void write(int m, uint32_t, unsigned, uint32_t v) override { bus->write(m, 0x1000, 4, v); }
};

constexpr uint32_t kPlain = 0x48000100;

TEST(BusPlainStorage, StartsZeroAndKeepsLittleEndianSubWords) {
    Bus bus;
    EXPECT_EQ(bus.read(1, kPlain, 4), 0u);
    bus.write(1, kPlain, 4, 0x11223344);
    struct Case {
        uint32_t addr;
        unsigned bytes;
        uint32_t want;
    };
    const Case reads[] = {
        {kPlain, 1, 0x44}, {kPlain + 1, 1, 0x33}, {kPlain + 2, 1, 0x22}, {kPlain + 3, 1, 0x11},
        {kPlain, 2, 0x3344}, {kPlain + 2, 2, 0x1122}, {kPlain, 4, 0x11223344},
    };
    for (const Case& c : reads)
        EXPECT_EQ(bus.read(1, c.addr, c.bytes), c.want) << "at " << c.addr << " width " << c.bytes;

    // Byte 2 holds bits 16 to 23, so 0x22 becomes 0xAB and the other three bytes must survive.
    bus.write(1, kPlain + 2, 1, 0xAB);
    EXPECT_EQ(bus.read(1, kPlain, 4), 0x11AB3344u);
    bus.write(1, kPlain, 2, 0xBEEF);
    EXPECT_EQ(bus.read(1, kPlain, 4), 0x11ABBEEFu);
    EXPECT_EQ(bus.peek(kPlain), 0x11ABBEEFu);
    // Only the written word changed.
    EXPECT_EQ(bus.read(1, kPlain + 4, 4), 0u);
    EXPECT_EQ(bus.read(1, kPlain - 4, 4), 0u);
}

TEST(BusPlainStorage, PresetAndPeekAreNotCounted) {
    Bus bus;
    bus.preset(kPlain, 0xCAFEF00D);
    EXPECT_EQ(bus.peek(kPlain), 0xCAFEF00Du);
    EXPECT_EQ(bus.reads(kPlain), 0u);
    EXPECT_EQ(bus.writes(kPlain), 0u);
    EXPECT_EQ(bus.read(2, kPlain + 2, 2), 0xCAFEu);
}

TEST(BusPlainStorage, MisalignedOrOddSizedAccessIsRefused) {
    Bus bus;
    // Four accesses are refused here: two misaligned writes, one of width 3 and one misaligned
    // read. The refused read returns 0, and the peek adds nothing to the tally.
    bus.write(1, kPlain + 1, 2, 0xFFFF);
    bus.write(1, kPlain + 2, 4, 0xFFFFFFFF);
    bus.write(1, kPlain, 3, 0xFFFFFF);
    EXPECT_EQ(bus.read(1, kPlain + 3, 2), 0u);
    EXPECT_EQ(bus.peek(kPlain), 0u);
    EXPECT_EQ(bus.bad_accesses(), 4u);
}

// Each thread owns one byte of the same word. If the bus merged a byte without holding off the
// others, a thread could write back a stale neighbour, and a final value would be lost.
TEST(BusPlainStorage, ConcurrentByteWritesToOneWordAllLand) {
    Bus bus;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (uint32_t b = 0; b < 4; ++b) {
        threads.emplace_back([&bus, b] {
            for (int i = 0; i < kRounds; ++i)
                bus.write(int(b), kPlain + b, 1, uint32_t(i & 0xFF));
            // The last write differs per thread, and byte 0 is the lowest, so the finished word
            // reads 0xA3A2A1A0 whatever the interleaving.
            bus.write(int(b), kPlain + b, 1, 0xA0 + b);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bus.read(1, kPlain, 4), 0xA3A2A1A0u);
}

TEST(BusDispatch, ModelGetsOffsetFromItsBaseAndNeighboursStayPlain) {
    Bus bus;
    RecordingModel m;
    ASSERT_TRUE(bus.map(0x40001000, 0x10, &m));

    // The model covers 0x40001000 to 0x4000100F, so address 0x4000100C arrives as offset 0xC.
    EXPECT_EQ(bus.read(2, 0x4000100C, 2), 0xC0DE000Cu);
    EXPECT_EQ(m.master, 2);
    EXPECT_EQ(m.offset, 0xCu);
    EXPECT_EQ(m.bytes, 2u);

    bus.write(3, 0x40001004, 4, 0x12345678);
    EXPECT_EQ(m.master, 3);
    EXPECT_EQ(m.offset, 4u);
    EXPECT_EQ(m.value, 0x12345678u);
    EXPECT_EQ(bus.peek(0x40001004), 0u); // the model's, not storage

    // Just outside the range on both sides: plain storage.
    bus.write(1, 0x40001010, 4, 7);
    bus.write(1, 0x40000FFC, 4, 9);
    EXPECT_EQ(bus.read(1, 0x40001010, 4), 7u);
    EXPECT_EQ(bus.read(1, 0x40000FFC, 4), 9u);
    // Still one each: the peek and the four accesses to the neighbours did not reach the model.
    EXPECT_EQ(m.reads, 1);
    EXPECT_EQ(m.writes, 1);

    // preset goes through the model as the test master, uncounted.
    bus.preset(0x40001008, 0x55);
    EXPECT_EQ(m.master, kMasterPreset);
    EXPECT_EQ(m.offset, 8u);
    EXPECT_EQ(m.value, 0x55u);
    EXPECT_EQ(bus.writes(0x40001008), 0u);
}

TEST(BusDispatch, MapRefusesEmptyWrappingAndOverlappingRanges) {
    Bus bus;
    RecordingModel a, b, top;
    ASSERT_TRUE(bus.map(0x1000, 0x100, &a));
    EXPECT_FALSE(bus.map(0x2000, 0, &b));
    // 0xFFFFFF00 + 0x200 runs 0x100 bytes past the top of the 32-bit address space.
    EXPECT_FALSE(bus.map(0xFFFFFF00, 0x200, &b));
    EXPECT_FALSE(bus.map(0x10FC, 0x10, &b)); // overlaps the end of a
    // The range ends at 0x1003, so it shares just the first four bytes of a.
    EXPECT_FALSE(bus.map(0x0F00, 0x104, &b)); // overlaps the start of a
    EXPECT_FALSE(bus.map(0x0F00, 0x1000, &b)); // covers a
    EXPECT_TRUE(bus.map(0x1100, 0x100, &b));  // adjacent
    EXPECT_TRUE(bus.map(0xFFFFFF00, 0x100, &top)); // ends exactly at 2^32
    // These reads also show that the refused calls left nothing behind: 0x10FC still belongs to a,
    // and b is reached only through its one accepted range.
    bus.read(1, 0x1100, 4);
    bus.read(1, 0x10FC, 4);
    bus.read(1, 0xFFFFFFFC, 4);
    EXPECT_EQ(b.reads, 1);
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(top.reads, 1);
}

// The write of 41 is forwarded to plain storage at 0x1000, and the read fetches it from there and
// adds 1. With a non-recursive lock held across the model call, this test would hang instead of
// failing an expectation.
TEST(BusDispatch, ModelIsCalledWithoutTheBusLock) {
    Bus bus;
    ReentrantModel m;
    m.bus = &bus;
    ASSERT_TRUE(bus.map(0x2000, 4, &m));
    bus.write(1, 0x2000, 4, 41);
    EXPECT_EQ(bus.read(1, 0x2000, 4), 42u);
}

TEST(BusCounting, CountsPerAddressForModelsAndStorageUntilReset) {
    Bus bus;
    RecordingModel m;
    ASSERT_TRUE(bus.map(0x3000, 8, &m));
    for (int i = 0; i < 3; ++i)
        bus.read(1, 0x3004, 4);
    bus.write(1, 0x3004, 4, 0);
    bus.read(1, kPlain, 4);
    bus.write(1, kPlain, 4, 1);
    bus.write(1, kPlain, 4, 2);
    // Counts go by the exact address of the access, so this half-word write is counted under
    // kPlain + 2 although it changes the word at kPlain.
    bus.write(1, kPlain + 2, 2, 2);

    EXPECT_EQ(bus.reads(0x3004), 3u);
    EXPECT_EQ(bus.writes(0x3004), 1u);
    EXPECT_EQ(bus.reads(0x3000), 0u);
    EXPECT_EQ(bus.reads(kPlain), 1u);
    EXPECT_EQ(bus.writes(kPlain), 2u);
    EXPECT_EQ(bus.writes(kPlain + 2), 1u);

    bus.reset_counts();
    EXPECT_EQ(bus.reads(0x3004), 0u);
    EXPECT_EQ(bus.writes(kPlain), 0u);
    // The word was 2 and its upper half was then set to 2, which gives 0x00020002.
    EXPECT_EQ(bus.read(1, kPlain, 4), 0x00020002u); // storage survives a reset
}

// Many addresses, interleaved and repeated (so that recently counted ones
// are met again and others share their place), each counted on its own,
// also across a reset and in the second view.
TEST(BusCounting, InterleavedAddressesEachKeepTheirOwnCount) {
    Bus bus;
    constexpr uint32_t kBase = 0x40000;
    constexpr int kAddrs = 300;
    // Addresses lie 148 bytes apart, a multiple of 4, so each access is aligned and falls in a
    // different word.
    auto addr = [](int i) { return kBase + uint32_t(i) * 4 * 37; };
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kAddrs; ++i)
            for (int k = 0; k <= i % 3; ++k) bus.read(1, addr(i), 4);
    for (int i = 0; i < kAddrs; i += 2) bus.write(1, addr(i), 2, 7);
    for (int i = 0; i < kAddrs; ++i) {
        EXPECT_EQ(bus.reads(addr(i)), uint64_t(3 * (i % 3 + 1))) << i;
        EXPECT_EQ(bus.writes(addr(i)), i % 2 ? 0u : 1u) << i;
        // The reads above went in without naming a view, and none of them may show up in the Host
        // view.
        EXPECT_EQ(bus.reads(addr(i), BusView::Host), 0u) << i;
    }
    bus.reset_counts();
    // A single read after the reset must count as exactly 1; a count left over from before would
    // show as a larger number.
    for (int i = 0; i < kAddrs; ++i) bus.read(1, addr(i), 4);
    for (int i = 0; i < kAddrs; ++i) EXPECT_EQ(bus.reads(addr(i)), 1u) << i;
}

} // namespace
} // namespace sim
