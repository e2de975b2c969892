// Ipc_start on the owner of the regions, and the lower side's part of
// Ipc_attach: the owner's reserved area, default gate and heaps, then the
// per-pair services allocated from region 0's heap, published in the pair
// record, freed when their set-up fails and skipped once present.
//
// AppM3 is made the owner of both regions here, so that one processor can
// play the lower side over heaps and a gate of its own; fake services stand
// for the notify driver, the name-server remote and the transport, and the
// transport's fake plays the peer's part of the handshake.
#include <gtest/gtest.h>

#include <vector>

#include "GateMP.h"
#include "HeapMemMP.h"
#include "Ipc.h"
#include "Ipc_internal.h"
#include "SharedRegion.h"
#include "SharedRegion_internal.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u, kR1 = 0xA0054000u;
using fwtest::set_word;
using fwtest::word;

struct Fake {
    uint32_t size;
    int failures;            // attach fails this many times with -7
    std::vector<void*> mem;  // memory passed to each attach
    bool present = false;
    bool finishPeer = false; // on success, write the peer's key 2
};
Fake g_notify{0x100, 0, {}}, g_nsrn{0x300, 0, {}}, g_transport{0x80, 1, {}};

template <Fake* F>
const Ipc_PairService* service(bool zero) {
    static Ipc_PairService s = {
        "fake", [](uint16_t) { return F->present; }, [](uint16_t) { return F->size; }, zero,
        [](uint16_t remote, void* mem) -> int {
            F->mem.push_back(mem);
            if (F->failures > 0) {
                --F->failures;
                return -7;
            }
            F->present = true;
            if (F->finishPeer) Ipc_pairRecord(remote, 1)->startKey = 2;
            return 0;
        }};
    return &s;
}

uint32_t free_bytes() {
    Thalos_HeapStats st;
    Thalos_MemGetStats(SharedRegion_getHeap(0), &st);
    return uint32_t(st.totalFreeSize);
}

TEST(IpcOwner, StartsTheRegionsThenSetsUpEachPairServiceOnce) {
    fwtest::Board b;
    std::memset(reinterpret_cast<void*>(uintptr_t(kR0)), 0xEE, 0x1000);
    ASSERT_TRUE(b.run([] {
        Ipc_resetForTest_P();
        SharedRegion_resetForTest_P();
        for (uint16_t id : {0, 1}) {
            SharedRegion_Entry e;
            SharedRegion_copyEntry(id, &e);
            e.ownerProcId = 1;
            SharedRegion_setEntryForTest_P(id, &e);
        }
        _Ipc_ResetVector[Ipc_RESETVECTOR_READY] = 1;
        ASSERT_EQ(Ipc_start(), 0);

        // The owner clears the reserved area, writes gate version 1, creates
        // the default gate after the gate area and a heap in each region.
        EXPECT_EQ(word(kR0 + 0x000), 0u);
        EXPECT_EQ(word(kR0 + 0x1FC), 0u);
        EXPECT_EQ(word(kR0 + 0x200), 1u);
        EXPECT_EQ(word(kR0 + 0x380 + 8), 0x11202009u);
        EXPECT_EQ(word(kR0 + 0x380 + 4), 5u);  // the first spinlock handed out
        EXPECT_EQ(word(kR0 + 0x400), 0u);
        EXPECT_EQ(word(kR0 + 0x8FC), 0u);
        ASSERT_NE(GateMP_getDefaultGate(), nullptr);
        EXPECT_EQ(word(kR0 + 0x900), 0x07041776u);
        EXPECT_EQ(word(kR1), 0x07041776u);
        ASSERT_NE(SharedRegion_getHeap(0), nullptr);
        ASSERT_NE(SharedRegion_getHeap(1), nullptr);

        Ipc_setPairService_P(Ipc_SERVICE_NOTIFY, service<&g_notify>(true));
        Ipc_setPairService_P(Ipc_SERVICE_NSREMOTE, service<&g_nsrn>(false));
        Ipc_setPairService_P(Ipc_SERVICE_TRANSPORT, service<&g_transport>(false));
        g_transport.finishPeer = true;
        // The power-manager and exception-handler links are attached once
        // per pair, however often the attach is retried.
        static int pmAttaches, excAttaches;
        pmAttaches = excAttaches = 0;
        static const Ipc_PlatformLinks links = {
            [](uint16_t, void*) { return ++pmAttaches, 0; }, [](uint16_t) { return ++excAttaches, 0; }};
        Ipc_setPlatformLinks_P(&links);

        // The host has started its side (key 1 in block 3 index 1).
        set_word(kR0 + 0x194, 1);
        uint32_t before = free_bytes();
        EXPECT_EQ(Ipc_attach(3), -7);  // the transport's set-up fails once
        ASSERT_EQ(g_notify.mem.size(), 1u);
        ASSERT_EQ(g_nsrn.mem.size(), 1u);
        ASSERT_EQ(g_transport.mem.size(), 1u);
        // Lower side: the memory comes from region 0's heap, aligned to the
        // line, and its shared-region pointer sits in AppM3's record.
        EXPECT_EQ(word(kR0 + 0xA8 + 4), SharedRegion_toSharedPtr(g_notify.mem[0], 0));
        EXPECT_EQ(word(kR0 + 0xA8 + 8), SharedRegion_toSharedPtr(g_nsrn.mem[0], 0));
        EXPECT_EQ(uintptr_t(g_notify.mem[0]) % 128, 0u);
        EXPECT_EQ(SharedRegion_findRegion(g_nsrn.mem[0]), 0);
        EXPECT_EQ(std::memcmp(g_notify.mem[0], std::vector<uint8_t>(0x100, 0).data(), 0x100), 0);
        // The failed transport's memory went back to the heap.
        EXPECT_EQ(free_bytes(), before - 0x100 - 0x300);
        EXPECT_EQ(word(kR0 + 0xA8 + 12), 0xFFFFFFFFu);
        EXPECT_EQ(word(kR0 + 0xA8), 1u);
        EXPECT_FALSE(Ipc_isAttached(3));

        // The retry skips what is set up and allocates the transport again.
        EXPECT_EQ(Ipc_attach(3), 0);
        EXPECT_EQ(g_notify.mem.size(), 1u);
        EXPECT_EQ(g_nsrn.mem.size(), 1u);
        ASSERT_EQ(g_transport.mem.size(), 2u);
        EXPECT_EQ(word(kR0 + 0xA8 + 12), SharedRegion_toSharedPtr(g_transport.mem[1], 0));
        EXPECT_EQ(free_bytes(), before - 0x100 - 0x300 - 0x80);
        EXPECT_EQ(word(kR0 + 0xA8), 2u);
        EXPECT_TRUE(Ipc_isAttached(3));
        EXPECT_EQ(pmAttaches, 1);
        EXPECT_EQ(excAttaches, 1);

        // Attached: 1, without a look at the peer's key or a write anywhere.
        set_word(kR0 + 0x194, 0);
        std::vector<uint8_t> area(0x900);
        std::memcpy(area.data(), reinterpret_cast<void*>(uintptr_t(kR0)), area.size());
        EXPECT_EQ(Ipc_attach(3), 1);
        EXPECT_EQ(std::memcmp(area.data(), reinterpret_cast<void*>(uintptr_t(kR0)), area.size()), 0);

        // Region 0's heap cannot give a service its memory: -3, nothing kept.
        g_notify = Fake{0x100000, 0, {}};
        set_word(kR0 + 0x114, 1);  // SysM3 has started its side
        before = free_bytes();
        EXPECT_EQ(Ipc_attach(2), -3);
        EXPECT_TRUE(g_notify.mem.empty());
        EXPECT_EQ(free_bytes(), before);
        EXPECT_FALSE(Ipc_isAttached(2));
    }));
}

}  // namespace
