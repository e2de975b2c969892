// The region heaps: the owner creates each at the start of its region's
// free space, filling the region; the others open them by address, which
// gives -5 until the owner has created a heap, and a later call opens only
// the heaps still missing.
//
// AppM3 plays both parts here by owning a region for a while: it creates the
// heap as the owner, then forgets its handle and opens it as the others do.
#include <gtest/gtest.h>

#include "GateMP.h"
#include "HeapMemMP.h"
#include "SharedRegion.h"
#include "SharedRegion_internal.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u, kR1 = 0xA0054000u;
using fwtest::word;

void set_owner(uint16_t id, uint16_t owner) {
    SharedRegion_Entry e;
    SharedRegion_copyEntry(id, &e);
    e.ownerProcId = owner;
    SharedRegion_setEntryForTest_P(id, &e);
}

TEST(SharedRegionHeaps, OwnerCreatesOthersOpenWhatExists) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([] {
        SharedRegion_resetForTest_P();
        // The reservations every processor makes, up to region 0's heap.
        SharedRegion_reserve(0, 0x200);
        void* gateArea = SharedRegion_reserve(0, GateMP_reservedSize());
        GateMP_Params gp;
        GateMP_Params_init(&gp);
        gp.localProtect = GateMP_LocalLevel_SWI;
        gp.remoteProtect = GateMP_RemoteLevel_SYSTEM;
        SharedRegion_reserve(0, GateMP_sharedSize(&gp));
        SharedRegion_reserve(0, 0x490);
        ASSERT_EQ(SharedRegion_getReservedSize(0), 0x900u);

        // Nothing created yet: -5 and no heap.
        EXPECT_EQ(SharedRegion_openHeaps(), -5);
        EXPECT_EQ(SharedRegion_getHeap(0), nullptr);

        // As region 0's owner: the default gate, then region 0's heap only.
        set_owner(0, 1);
        ASSERT_EQ(GateMP_start(gateArea), 0);
        ASSERT_EQ(SharedRegion_createHeaps(), 0);
        ASSERT_NE(SharedRegion_getHeap(0), nullptr);
        EXPECT_EQ(SharedRegion_getHeap(1), nullptr);
        // At 0x900, its buffer after the line-padded attributes, running to
        // the region's end.
        EXPECT_EQ(word(kR0 + 0x900), 0x07041776u);
        EXPECT_EQ(word(kR0 + 0x904), 0x980u);
        EXPECT_EQ(word(kR0 + 0x90C), 0x54000u - 0x980u);
        set_owner(0, 3);
        SharedRegion_forgetHeapForTest_P(0);

        // Region 0's heap opens, region 1's is not there yet.
        EXPECT_EQ(SharedRegion_openHeaps(), -5);
        Thalos_IHeap* heap0 = SharedRegion_getHeap(0);
        ASSERT_NE(heap0, nullptr);
        EXPECT_EQ(SharedRegion_getHeap(1), nullptr);
        void* block = Thalos_MemAlloc(heap0, 0x100, 128);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(SharedRegion_findRegion(block), 0);
        Thalos_MemFree(heap0, block, 0x100);

        // The owner creates region 1's heap at the region's base; the next
        // open keeps region 0's handle and opens region 1's.
        set_owner(1, 1);
        ASSERT_EQ(SharedRegion_createHeaps(), 0);
        EXPECT_EQ(word(kR1), 0x07041776u);
        EXPECT_EQ(word(kR1 + 4), (1u << 30) | 0x80u);
        EXPECT_EQ(word(kR1 + 12), 0xAC000u - 0x80u);
        set_owner(1, 3);
        SharedRegion_forgetHeapForTest_P(1);
        EXPECT_EQ(SharedRegion_openHeaps(), 0);
        EXPECT_EQ(SharedRegion_getHeap(0), heap0);
        EXPECT_NE(SharedRegion_getHeap(1), nullptr);
        EXPECT_EQ(SharedRegion_openHeaps(), 0);
    }));
}

}  // namespace
