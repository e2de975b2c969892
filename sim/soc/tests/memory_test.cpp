#include "soc/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace sim {
namespace {

volatile uint32_t* at(uint32_t fw_addr) {
    return reinterpret_cast<volatile uint32_t*>(uintptr_t(fw_addr));
}
void* at_ptr(uint32_t fw_addr) { return reinterpret_cast<void*>(uintptr_t(fw_addr)); }

TEST(MemObject, FixedMappingLandsAtItsAddressAndAliasesTheHostView) {
    auto obj = MemObject::create("test", 0x4000);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->map_fixed(kRegion0Base), 0);
    EXPECT_EQ(obj->fixed_view(kRegion0Base), reinterpret_cast<void*>(uintptr_t(kRegion0Base)));
    auto* host = static_cast<volatile uint32_t*>(obj->host_view());
    ASSERT_NE(host, nullptr);
    EXPECT_NE(static_cast<volatile void*>(host), static_cast<volatile void*>(at(kRegion0Base)));

    EXPECT_EQ(*at(kRegion0Base + 0x3FFC), 0u); // zero-filled
    *at(kRegion0Base + 0x10) = 0xA5A5F00D;
    EXPECT_EQ(host[0x10 / 4], 0xA5A5F00Du);
    host[0x3FFC / 4] = 0x12345678;
    EXPECT_EQ(*at(kRegion0Base + 0x3FFC), 0x12345678u);
}

TEST(MemObject, MappingOverATakenAddressFailsAndLeavesItAlone) {
    auto a = MemObject::create("a", 0x2000);
    auto b = MemObject::create("b", 0x2000);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->map_fixed(kRegion1Base), 0);
    *at(kRegion1Base + 0x1000) = 77;
    EXPECT_EQ(b->map_fixed(kRegion1Base + 0x1000), -EEXIST); // overlaps a's second page
    EXPECT_EQ(b->map_fixed(kRegion1Base + 0x123), -EINVAL);
    EXPECT_EQ(b->fixed_view(kRegion1Base + 0x1000), nullptr);
    EXPECT_EQ(*at(kRegion1Base + 0x1000), 77u);
}

TEST(MemObject, AddressOutsideTheStandardRangesIsMappedOnlyIfFree) {
    // An address the kernel handed to someone else.
    void* other = mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(other, MAP_FAILED);
    const uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(other));
    *at(addr) = 5;
    {
        auto obj = MemObject::create("late", 0x2000);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->map_fixed(addr), -EEXIST);
        EXPECT_EQ(*at(addr), 5u); // the other mapping is untouched
        munmap(other, 0x2000);
        ASSERT_EQ(obj->map_fixed(addr), 0);
        *at(addr + 0x1000) = 6;
        EXPECT_EQ(static_cast<uint32_t*>(obj->host_view())[0x1000 / 4], 6u);
    }
    // Unmapped with its object: the range is free again.
    other = mmap(at_ptr(addr), 0x2000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(other, at_ptr(addr));
    munmap(other, 0x2000);
}

TEST(MemObject, ReservedRangeIsHeldForItsFixedMapping) {
    // Reserve a range the kernel had free, then let the kernel place more.
    void* probe = mmap(nullptr, 0x3000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(probe));
    munmap(probe, 0x3000);
    ASSERT_TRUE(reserve_fixed_range(addr, 0x3000));
    void* later = mmap(at_ptr(addr), 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); // a hint only
    EXPECT_NE(later, at_ptr(addr));
    munmap(later, 0x1000);

    auto a = MemObject::create("a", 0x1000);
    auto b = MemObject::create("b", 0x2000);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->map_fixed(addr + 0x1000), 0);
    EXPECT_EQ(b->map_fixed(addr), -EEXIST); // overlaps a inside the reservation
    a.reset();
    EXPECT_EQ(b->map_fixed(addr), 0);
}

TEST(MemObject, EveryStandardRangeIsHeldWhileNoObjectIsMappedThere) {
    // A board's objects go to fixed addresses again each time a board comes
    // up; in between, nothing the process allocates may land there.
    const struct {
        const char* what;
        uint32_t base, size;
    } ranges[] = {
        {"region 0", kRegion0Base, kRegion0Size},
        {"region 1", kRegion1Base, kRegion1Size},
        {"shared trace", kSharedTraceBase, kSharedTraceSize},
        {"SysM3 trace ring", kTraceRingSysM3, kTraceRingSize},
        {"AppM3 trace ring", kTraceRingAppM3, kTraceRingSize},
        {"tiled window", kTiledBase, 0x1000},
        {"arena", kArenaBase, 0x1000},
        {"accelerator memory", kAccelMemBase, kAccelMemSize},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.what);
        // Refused, or (where the flag is only a hint) placed elsewhere.
        void* p = mmap(at_ptr(r.base), r.size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        EXPECT_NE(p, at_ptr(r.base));
        if (p != MAP_FAILED) munmap(p, r.size);
        auto obj = MemObject::create(r.what, r.size);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->map_fixed(r.base), 0);
    }
}

TEST(MemObject, TwoFixedMappingsOfOneObjectShareTheBytes) {
    auto obj = MemObject::create("twice", 0x1000);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->map_fixed(kTraceRingSysM3), 0);
    ASSERT_EQ(obj->map_fixed(kTraceRingAppM3), 0);
    *at(kTraceRingSysM3 + 8) = 0xFEED;
    EXPECT_EQ(*at(kTraceRingAppM3 + 8), 0xFEEDu);
}

TEST(MemoryMap, StandardObjectsTranslateBothWays) {
    MemoryMap map;
    ASSERT_TRUE(add_standard_memory(map));
    struct Case {
        const char* name;
        uint32_t base;
        uint32_t size;
    };
    const Case cases[] = {
        {kMemRegion0, kRegion0Base, kRegion0Size},
        {kMemRegion1, kRegion1Base, kRegion1Size},
        {kMemTraceAppM3, kTraceRingAppM3, kTraceRingSize},
        {kMemTraceSysM3, kTraceRingSysM3, kTraceRingSize},
        {kMemTiled, 0x60000000, TiledContainers{}.bytes[kTiled8]},
        {kMemTiled16, 0x68000000, TiledContainers{}.bytes[kTiled16]},
        {kMemTiled32, 0x70000000, TiledContainers{}.bytes[kTiled32]},
        {kMemTiledPage, 0x78000000, TiledContainers{}.bytes[kTiledPage]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemObject* obj = map.find(c.name);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->size(), c.size);
        auto* host = static_cast<char*>(obj->host_view());
        EXPECT_EQ(map.host_view(c.base), host);
        EXPECT_EQ(map.host_view(c.base + c.size - 1), host + c.size - 1);
        EXPECT_EQ(map.fw_addr_of(host + 0x44), c.base + 0x44);
        EXPECT_EQ(map.fw_addr_of(host + c.size - 1), c.base + c.size - 1);

        // Firmware writes at its address, the host reads its alias.
        *at(c.base + c.size - 4) = c.base ^ 0x5A5A5A5A;
        uint32_t seen;
        std::memcpy(&seen, host + c.size - 4, 4);
        EXPECT_EQ(seen, c.base ^ 0x5A5A5A5A);
    }
    // Region 1 starts where region 0 ends: its first byte is region 1's.
    EXPECT_EQ(map.host_view(kRegion0Base + kRegion0Size), map.find(kMemRegion1)->host_view());
    EXPECT_EQ(map.host_view(kTraceRingAppM3 + kTraceRingSize), nullptr);
    EXPECT_EQ(map.host_view(kTiledBase - 1), nullptr);
    EXPECT_EQ(map.host_view(0x40001000), nullptr);
    int local = 0;
    EXPECT_EQ(map.fw_addr_of(&local), 0u);
}

TEST(MemoryMap, RefusesTakenNamesAndOverlappingRanges) {
    MemoryMap map;
    ASSERT_NE(map.add("r0", kRegion0Base, kRegion0Size), nullptr);
    EXPECT_EQ(map.add("r0", kRegion1Base, kRegion1Size), nullptr);
    EXPECT_EQ(map.add("other", kRegion0Base + 0x1000, 0x1000), nullptr);
    EXPECT_EQ(map.add("other", kRegion0Base - 0x1000, 0x2000), nullptr);
    EXPECT_EQ(map.find("other"), nullptr);
    EXPECT_NE(map.add("r1", kRegion1Base, kRegion1Size), nullptr);
}

TEST(MemoryMap, TiledWindowSizeIsConfigurable) {
    MemoryMap map;
    ASSERT_TRUE(add_standard_memory(map, 0x100000));
    EXPECT_NE(map.host_view(kTiledBase + 0xFFFFF), nullptr);
    EXPECT_EQ(map.host_view(kTiledBase + 0x100000), nullptr);
}

// Each view's container has its own size, at its view's base; a container
// larger than its view is refused (it would reach into the next view).
TEST(MemoryMap, TiledContainersPerView) {
    {
        MemoryMap map;
        TiledContainers t;
        t.bytes[kTiled8] = 0x200000;
        t.bytes[kTiled16] = 0x100000;
        t.bytes[kTiled32] = 0x300000;
        t.bytes[kTiledPage] = 0x8000000;
        ASSERT_TRUE(add_standard_memory(map, t));
        for (int v = 0; v < kNumTiledViews; ++v) {
            SCOPED_TRACE(v);
            EXPECT_NE(map.host_view(tiled_view_base(v)), nullptr);
            EXPECT_NE(map.host_view(tiled_view_base(v) + t.bytes[v] - 1), nullptr);
            if (t.bytes[v] < kTiledViewSize) {
                EXPECT_EQ(map.host_view(tiled_view_base(v) + t.bytes[v]), nullptr);
            }
        }
        EXPECT_EQ(map.host_view(0x7FFFFFFF), static_cast<char*>(map.find(kMemTiledPage)->host_view()) + 0x7FFFFFF);
    }
    MemoryMap map;
    TiledContainers t;
    t.bytes[kTiled16] = kTiledViewSize + 0x100000;
    EXPECT_FALSE(add_standard_memory(map, t));
}

// Views for device models: a range is given only when all of it lies in
// one object. Region 0 ends where region 1 begins, the two trace rings
// touch, and the shared trace buffers' page is followed by unmapped space.
TEST(MemoryMap, ViewIsGivenOnlyForARangeInsideOneObject) {
    MemoryMap map;
    ASSERT_TRUE(add_standard_memory(map, 0x100000));
    struct Case {
        const char* what;
        uint32_t addr;
        uint32_t len;
        const char* object;  // the object the view lies in, or nullptr: refused
    } cases[] = {
        {"whole region 0", kRegion0Base, kRegion0Size, kMemRegion0},
        {"region 0 and one byte more", kRegion0Base, kRegion0Size + 1, nullptr},
        {"last byte of region 0", kRegion0Base + kRegion0Size - 1, 1, kMemRegion0},
        {"region 0 into region 1", kRegion0Base + kRegion0Size - 4, 8, nullptr},
        {"first byte of region 1", kRegion1Base, 1, kMemRegion1},
        {"trace ring into trace ring", kTraceRingSysM3 + kTraceRingSize - 1, 2, nullptr},
        {"shared trace page into the gap", kSharedTraceBase + kSharedTraceSize - 4, 8, nullptr},
        {"one byte past the shared trace page", kSharedTraceBase + kSharedTraceSize, 1, nullptr},
        {"unmapped", 0x40001000, 4, nullptr},
        {"whole tiled container", kTiledBase, 0x100000, kMemTiled},
        {"one byte past the tiled container", kTiledBase, 0x100001, nullptr},
        {"past the end of the address space", 0xFFFFFFF0u, 0x20, nullptr},
        {"no bytes inside an object", kArenaBase + 0x10, 0, kMemArena},
        {"no bytes nowhere", 0x40001000, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemView v = map.view(c.addr, c.len);
        if (!c.object) {
            EXPECT_FALSE(v);
            EXPECT_EQ(v.data(), nullptr);
            EXPECT_EQ(v.size(), 0u);
            continue;
        }
        ASSERT_TRUE(v);
        MemObject* obj = map.find(c.object);
        EXPECT_EQ(v.data(), map.host_view(c.addr));
        EXPECT_EQ(v.fw_addr(), c.addr);
        EXPECT_EQ(v.size(), c.len);
        EXPECT_GE(v.data(), static_cast<uint8_t*>(obj->host_view()));
        EXPECT_LE(v.data() + v.size(), static_cast<uint8_t*>(obj->host_view()) + obj->size());
    }
    // Every byte of the refused crossing has memory: per byte it resolves.
    EXPECT_NE(map.host_view(kRegion0Base + kRegion0Size - 1), nullptr);
    EXPECT_NE(map.host_view(kRegion0Base + kRegion0Size), nullptr);
}

TEST(MemoryMap, ViewUptoStopsWhereTheObjectEnds) {
    MemoryMap map;
    ASSERT_TRUE(add_standard_memory(map, 0x100000));
    const uint32_t a = kRegion0Base + kRegion0Size - 6;
    const MemView v = map.view_upto(a, 16);
    ASSERT_TRUE(v);
    EXPECT_EQ(v.size(), 6u);
    EXPECT_TRUE(v.holds(a, 6));
    EXPECT_FALSE(v.holds(a, 7));
    EXPECT_FALSE(v.holds(a - 1));
    EXPECT_FALSE(v.holds(a + 6));
    // The rest of the range starts the next object.
    const MemView w = map.view_upto(a + 6, 10);
    EXPECT_EQ(w.size(), 10u);
    EXPECT_EQ(w.data(), map.find(kMemRegion1)->host_view());
    EXPECT_EQ(map.view_upto(kRegion0Base, 0x10).size(), 0x10u);
    EXPECT_FALSE(map.view_upto(kSharedTraceBase + kSharedTraceSize, 4));
    // Writes through a view are the firmware's bytes at its address.
    v.data()[5] = 0x5C;
    EXPECT_EQ(*reinterpret_cast<volatile uint8_t*>(uintptr_t(a + 5)), 0x5C);
}

// A view records the turn count it was fetched at; once the count moves on
// (a scheduling point), it is stale: current() says so, using it stops the
// process, and fetching it again gives a current view of the same bytes.
TEST(MemoryMap, ViewGoesStaleWhenTheTurnCountMoves) {
    std::atomic<uint64_t> turns{7};
    MemoryMap map;
    ASSERT_NE(map.add(kMemRegion0, kRegion0Base, 0x1000), nullptr);
    const MemView before = map.view(kRegion0Base, 0x100);
    map.set_turn_count(&turns);
    MemView v = map.view(kRegion0Base, 0x100);
    ASSERT_TRUE(v && v.current());
    uint8_t* p = v.data();
    turns.fetch_add(1);
    EXPECT_FALSE(v.current());
    EXPECT_DEATH((void)v.data(), "memory view of 0xA0000000 \\+ 256 used after a scheduling point");
    v = map.view(kRegion0Base, 0x100);
    EXPECT_TRUE(v.current());
    EXPECT_EQ(v.data(), p);
    // Fetched without a turn count: never stale.
    EXPECT_TRUE(before.current());
}

} // namespace
} // namespace sim
