// Shared regions: the build's table, pointer encoding and the checks on
// pointers that come from other processors, reservations, the named
// preconditions, and the region heaps (created by the owner, opened by the
// others).
#include <gtest/gtest.h>

#include <string>

#include "SharedRegion.h"
#include "SharedRegion_internal.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u, kR0Len = 0x54000u;
constexpr uint32_t kR1 = 0xA0054000u, kR1Len = 0xAC000u;

void* at(uint32_t a) { return reinterpret_cast<void*>(uintptr_t(a)); }
uint32_t addr_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

TEST(SharedRegion, TableOfTheBuild) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        struct Row { uint32_t base, len; uint16_t owner, valid, cached; uint32_t line; uint16_t heap; const char* name; };
        const Row rows[4] = {
            {kR0, kR0Len, 3, 1, 0, 128, 1, "ipc_shm"},
            {kR1, kR1Len, 3, 1, 0, 128, 1, "ipc_shm2"},
            {0, 0, 0, 0, 1, 128, 1, "null"},
            {0, 0, 0, 0, 1, 128, 1, "null"},
        };
        for (uint16_t id = 0; id < 4; ++id) {
            SharedRegion_Entry e;
            EXPECT_EQ(SharedRegion_copyEntry(id, &e), 0);
            const Row& r = rows[id];
            EXPECT_EQ(addr_of(e.base), r.base) << id;
            EXPECT_EQ(e.len, r.len) << id;
            EXPECT_EQ(e.ownerProcId, r.owner) << id;
            EXPECT_EQ(e.isValid, r.valid) << id;
            EXPECT_EQ(e.cacheEnable, r.cached) << id;
            EXPECT_EQ(e.cacheLineSize, r.line) << id;
            EXPECT_EQ(e.createHeap, r.heap) << id;
            EXPECT_STREQ(e.name, r.name) << id;
            EXPECT_EQ(SharedRegion_isCacheEnabled(id), r.cached != 0);
            EXPECT_EQ(SharedRegion_getCacheLineSize(id), 128u);
            EXPECT_EQ(SharedRegion_getMinAlign(id), 128u);
            EXPECT_EQ(SharedRegion_getHeap(id), nullptr);
        }
    }));
}

// The encoding is region id in bits 31-30 and offset in bits 29-0, and the
// two conversions are inverse.
TEST(SharedRegion, PointerEncoding) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        EXPECT_EQ(SharedRegion_toSharedPtr(at(kR1 + 0x100), 1), (1u << 30) | 0x100u);
        EXPECT_EQ(SharedRegion_toAddress((1u << 30) | 0x100u), at(kR1 + 0x100));
        EXPECT_EQ(SharedRegion_toAddress(0x900), at(kR0 + 0x900));
        EXPECT_EQ(SharedRegion_toSharedPtr(at(kR0), 0), 0u);
        EXPECT_EQ(SharedRegion_toSharedPtr(at(kR0 + kR0Len - 1), 0), kR0Len - 1);
        EXPECT_EQ(SharedRegion_toSharedPtr(at(kR1 + kR1Len - 4), 1), (1u << 30) | (kR1Len - 4));
        EXPECT_EQ(SharedRegion_toAddress(SharedRegion_INVALIDSRPTR), nullptr);
        EXPECT_EQ(SharedRegion_toSharedPtr(nullptr, 0), SharedRegion_INVALIDSRPTR);
        for (uint32_t off : {0u, 0x380u, 0x900u, kR0Len - 8})
            EXPECT_EQ(SharedRegion_toAddress(SharedRegion_toSharedPtr(at(kR0 + off), 0)), at(kR0 + off));
    }));
}

// Pointers read from shared memory are written by other processors: one that
// names an invalid region or runs past its region translates to null, not
// to an address outside the shared memory.
TEST(SharedRegion, PointersOutsideTheirRegionTranslateToNull) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        const SharedRegionPtr bad[] = {
            kR0Len,                      // first byte past region 0
            0x3FFFFFFFu,                 // largest offset of region 0
            (1u << 30) | kR1Len,         // past region 1
            (2u << 30) | 0x10u,          // region 2 is invalid
            (3u << 30),                  // region 3 is invalid
            0xFFFFFFFEu,                 // region 3, not the null pointer
        };
        for (SharedRegionPtr p : bad) EXPECT_EQ(SharedRegion_toAddress(p), nullptr) << std::hex << p;
        // With a size, the whole block must lie inside the region.
        EXPECT_EQ(SharedRegion_toAddressChecked(kR0Len - 0x80, 0x80), at(kR0 + kR0Len - 0x80));
        EXPECT_EQ(SharedRegion_toAddressChecked(kR0Len - 0x80, 0x81), nullptr);
        EXPECT_EQ(SharedRegion_toAddressChecked(0x10, 0xFFFFFFFFu), nullptr);
        EXPECT_EQ(SharedRegion_toAddressChecked((1u << 30) | 0x40, kR1Len - 0x40), at(kR1 + 0x40));
    }));
}

TEST(SharedRegion, FindRegion) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        EXPECT_EQ(SharedRegion_findRegion(at(kR0)), 0);
        EXPECT_EQ(SharedRegion_findRegion(at(kR0 + kR0Len - 1)), 0);
        EXPECT_EQ(SharedRegion_findRegion(at(0xA0054000u)), 1);
        EXPECT_EQ(SharedRegion_findRegion(at(kR1 + kR1Len - 1)), 1);
        EXPECT_EQ(SharedRegion_findRegion(at(kR1 + kR1Len)), SharedRegion_INVALIDREGIONID);
        EXPECT_EQ(SharedRegion_findRegion(at(kR0 - 1)), SharedRegion_INVALIDREGIONID);
        EXPECT_EQ(SharedRegion_findRegion(nullptr), SharedRegion_INVALIDREGIONID);
    }));
}

// Reservations round up to the larger of 8 and the 128-byte line; the
// sequence every processor makes lays out region 0's reserved area.
TEST(SharedRegion, ReserveRoundsToTheLineAndAdvances) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        SharedRegion_resetForTest_P();
        EXPECT_EQ(SharedRegion_reserve(0, 0x200), at(kR0));
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0x200u);
        EXPECT_EQ(SharedRegion_reserve(0, 0x180), at(kR0 + 0x200));
        EXPECT_EQ(SharedRegion_reserve(0, 1), at(kR0 + 0x380));
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0x400u);
        EXPECT_EQ(SharedRegion_reserve(0, 0x490), at(kR0 + 0x400));
        EXPECT_EQ(SharedRegion_getReservedSize(0), 0x900u);
        EXPECT_EQ(SharedRegion_getReservedSize(1), 0u);
        // The rest of the region can be reserved exactly.
        EXPECT_EQ(SharedRegion_reserve(0, kR0Len - 0x900), at(kR0 + 0x900));
        EXPECT_EQ(SharedRegion_getReservedSize(0), kR0Len);
        SharedRegion_resetForTest_P();
    }));
}

// Zeroing reserved memory is the owner's job: on AppM3 nothing is cleared;
// on the owner exactly the reserved bytes are.
TEST(SharedRegion, ClearReservedOnlyOnTheOwner) {
    fwtest::Board b;
    std::memset(at(kR0), 0xAB, 0x1000);
    ASSERT_TRUE(b.run([] {
        SharedRegion_resetForTest_P();
        SharedRegion_reserve(0, 0x200);
        SharedRegion_clearReserved();
        EXPECT_EQ(fwtest::word(kR0), 0xABABABABu);
        SharedRegion_Entry e;
        SharedRegion_copyEntry(0, &e);
        SharedRegion_Entry own = e;
        own.ownerProcId = 1;
        SharedRegion_setEntryForTest_P(0, &own);
        SharedRegion_clearReserved();
        SharedRegion_setEntryForTest_P(0, &e);
        EXPECT_EQ(fwtest::word(kR0), 0u);
        EXPECT_EQ(fwtest::word(kR0 + 0x1FC), 0u);
        EXPECT_EQ(fwtest::word(kR0 + 0x200), 0xABABABABu);
        SharedRegion_resetForTest_P();
    }));
}

struct Violation {
    const char* what;
    void (*call)();
    const char* reason;
};

class SharedRegionPrecondition : public ::testing::TestWithParam<Violation> {};

TEST_P(SharedRegionPrecondition, StopsTheProcessorWithItsMessage) {
    fwtest::Board b;
    const Violation& v = GetParam();
    EXPECT_FALSE(b.run([&] { v.call(); }));
    EXPECT_EQ(b.status().reason, v.reason);
}

const char* kIdTooLarge = "A_idTooLarge: id cannot be larger than numEntries";

INSTANTIATE_TEST_SUITE_P(
    Asserts, SharedRegionPrecondition,
    ::testing::Values(
        Violation{"toSharedPtrId4", [] { SharedRegion_toSharedPtr(at(kR0), 4); }, kIdTooLarge},
        Violation{"toSharedPtrOutOfRange", [] { SharedRegion_toSharedPtr(at(kR1), 0); },
                  "A_addrOutOfRange: Address is out of region id's range"},
        Violation{"copyEntryNull", [] { SharedRegion_copyEntry(0, nullptr); },
                  "A_nullArgument: Required argument is null"},
        Violation{"copyEntryId4", [] { SharedRegion_Entry e; SharedRegion_copyEntry(4, &e); }, kIdTooLarge},
        Violation{"cacheInvalidId", [] { SharedRegion_isCacheEnabled(SharedRegion_INVALIDREGIONID); }, kIdTooLarge},
        Violation{"lineId4", [] { SharedRegion_getCacheLineSize(4); }, kIdTooLarge},
        Violation{"heapInvalidId", [] { SharedRegion_getHeap(SharedRegion_INVALIDREGIONID); }, kIdTooLarge},
        Violation{"reserveInvalidRegion", [] { SharedRegion_reserve(2, 8); }, "A_regionInvalid: Region is invalid"},
        Violation{"reserveTooMuch",
                  [] {
                      SharedRegion_resetForTest_P();
                      SharedRegion_reserve(0, kR0Len - 0x80);
                      SharedRegion_reserve(0, 0x81);
                  },
                  "A_reserveTooMuch: Trying to reserve too much memory"},
        Violation{"reserveHuge", [] { SharedRegion_resetForTest_P(); SharedRegion_reserve(1, 0xFFFFFFF0u); },
                  "A_reserveTooMuch: Trying to reserve too much memory"}),
    [](const ::testing::TestParamInfo<Violation>& i) { return std::string(i.param.what); });

}  // namespace
