// Shared lists: the attributes and links as the wire layout places them,
// the list operations, and opening (refusing records no creator writes).
#include <gtest/gtest.h>

#include "ListMP.h"
#include "NameServer.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

constexpr uint32_t kList = kRegion1 + 0x1000;  // a line-aligned address
constexpr uint32_t kElemA = kRegion1 + 0x2000, kElemB = kRegion1 + 0x2100, kElemC = kRegion1 + 0x2200;

// The shared-region pointer of a region 1 address (region id 1 in bits
// 31-30, the offset below).
uint32_t sp1(uint32_t a) { return (1u << 30) | (a - kRegion1); }

ListMP_Handle make_list(const char* name = nullptr) {
    ListMP_Params p;
    ListMP_Params_init(&p);
    p.sharedAddr = at(kList);
    p.name = name;
    return ListMP_create(&p);
}
ListMP_Elem* elem(uint32_t a) { return static_cast<ListMP_Elem*>(at(a)); }

}  // namespace

// Status 0x12181964 at 0, the gate's pointer at 4 (the default gate's
// record, region 0 offset 0x380), and an empty head pointing to itself at
// 8 and 12. A list takes 128 bytes.
TEST(ListMPLayout, AttributesAndLinks) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Params p;
        ListMP_Params_init(&p);
        p.regionId = 1;
        EXPECT_EQ(ListMP_sharedMemReq(&p), 128u);
        ListMP_Handle l = make_list();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(u32(kList), 0x12181964u);
        EXPECT_EQ(u32(kList + 4), 0x380u);
        EXPECT_EQ(u32(kList + 8), sp1(kList + 8));
        EXPECT_EQ(u32(kList + 12), sp1(kList + 8));
        EXPECT_EQ(ListMP_getHead(l), nullptr);

        ListMP_putTail(l, elem(kElemA));
        ListMP_putTail(l, elem(kElemB));
        // head -> A -> B -> head, and back.
        EXPECT_EQ(u32(kList + 8), sp1(kElemA));
        EXPECT_EQ(u32(kList + 12), sp1(kElemB));
        EXPECT_EQ(u32(kElemA), sp1(kElemB));
        EXPECT_EQ(u32(kElemA + 4), sp1(kList + 8));
        EXPECT_EQ(u32(kElemB), sp1(kList + 8));
        EXPECT_EQ(u32(kElemB + 4), sp1(kElemA));

        EXPECT_EQ(ListMP_getHead(l), at(kElemA));
        EXPECT_EQ(ListMP_getHead(l), at(kElemB));
        EXPECT_EQ(ListMP_getHead(l), nullptr);
        EXPECT_EQ(u32(kList + 8), sp1(kList + 8));
        EXPECT_EQ(u32(kList + 12), sp1(kList + 8));
        ListMP_delete(&l);
        EXPECT_EQ(l, nullptr);
        EXPECT_EQ(u32(kList), 0u);
    }));
}

TEST(ListMPOps, RemoveAnywhere) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle l = make_list();
        ListMP_putTail(l, elem(kElemA));
        ListMP_putTail(l, elem(kElemB));
        ListMP_putTail(l, elem(kElemC));
        EXPECT_EQ(ListMP_remove(l, elem(kElemB)), 0);
        EXPECT_EQ(u32(kElemA), sp1(kElemC));
        EXPECT_EQ(u32(kElemC + 4), sp1(kElemA));
        EXPECT_EQ(ListMP_remove(l, elem(kElemC)), 0);  // the last
        EXPECT_EQ(u32(kList + 12), sp1(kElemA));
        EXPECT_EQ(ListMP_remove(l, elem(kElemA)), 0);  // the only one
        EXPECT_EQ(u32(kList + 8), sp1(kList + 8));
        EXPECT_EQ(u32(kList + 12), sp1(kList + 8));
        EXPECT_TRUE(ListMP_empty(l));
        ListMP_delete(&l);
    }));
}

// A list opened by address sees what its creator put, and puts for it.
// A list created without an address comes from the region's heap and goes
// back there; a named one is published in "ListMP".
TEST(ListMPOps, OpenedListAndHeapListAndName) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle l = make_list("fifo");
        NameServer_Handle ns = NameServer_findHandle("ListMP");
        uint32_t v = 0;
        ASSERT_EQ(NameServer_getLocalWord(ns, "fifo", &v), 0);
        EXPECT_EQ(v, sp1(kList));
        ListMP_putTail(l, elem(kElemA));
        ListMP_Handle o = nullptr;
        ASSERT_EQ(ListMP_openByAddr(at(kList), &o), 0);
        ListMP_putTail(o, elem(kElemB));
        EXPECT_EQ(ListMP_getHead(o), at(kElemA));
        EXPECT_EQ(ListMP_getHead(l), at(kElemB));
        ListMP_close(&o);
        EXPECT_EQ(o, nullptr);
        ListMP_delete(&l);
        EXPECT_EQ(NameServer_getLocalWord(ns, "fifo", &v), -5);

        Thalos_HeapStats before, after;
        Thalos_MemGetStats(SharedRegion_getHeap(0), &before);
        ListMP_Params p;
        ListMP_Params_init(&p);
        ListMP_Handle h = ListMP_create(&p);
        ASSERT_NE(h, nullptr);
        Thalos_MemGetStats(SharedRegion_getHeap(0), &after);
        EXPECT_EQ(before.totalFreeSize - after.totalFreeSize, 128u);
        ListMP_delete(&h);
        Thalos_MemGetStats(SharedRegion_getHeap(0), &after);
        EXPECT_EQ(after.totalFreeSize, before.totalFreeSize);
    }));
}

TEST(ListMPOpen, NotCreatedAndDamagedRecords) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle o = reinterpret_cast<ListMP_Handle>(1);
        set_u32(kList, 0x12181963u);
        EXPECT_EQ(ListMP_openByAddr(at(kList), &o), ListMP_E_NOTFOUND);
        EXPECT_EQ(o, nullptr);
        struct Case {
            const char* what;
            uint32_t gate, next, prev;
        } cases[] = {
            {"gate in an invalid region", 0x80000380u, sp1(kList + 8), sp1(kList + 8)},
            {"gate past its region", 0x00054000u, sp1(kList + 8), sp1(kList + 8)},
            {"first link past region 1", 0x380u, (1u << 30) | 0xAC000u, sp1(kList + 8)},
            {"last link in an invalid region", 0x380u, sp1(kList + 8), 0xC0000010u},
            {"gate record not created", 0x1000u, sp1(kList + 8), sp1(kList + 8)},
        };
        for (const Case& c : cases) {
            set_u32(kList, 0x12181964u);
            set_u32(kList + 4, c.gate);
            set_u32(kList + 8, c.next);
            set_u32(kList + 12, c.prev);
            o = reinterpret_cast<ListMP_Handle>(1);
            EXPECT_EQ(ListMP_openByAddr(at(kList), &o), ListMP_E_FAIL) << c.what;
            EXPECT_EQ(o, nullptr) << c.what;
        }
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "ListMP_openByAddr: damaged list record"));
}

// A link damaged after the open (another processor wrote garbage): the
// operation refuses it with an error instead of following it.
TEST(ListMPOps, DamagedLinkIsNotFollowed) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle l = make_list();
        ListMP_putTail(l, elem(kElemA));
        set_u32(kElemA, 0xC0001000u);  // A.next: region 3, invalid
        EXPECT_EQ(ListMP_getHead(l), nullptr);
        EXPECT_EQ(u32(kList + 8), sp1(kElemA)) << "the list is left as it was";
        set_u32(kList + 12, 0x7FFFFFF0u);  // tail: past region 1's end
        EXPECT_EQ(ListMP_putTail(l, elem(kElemB)), ListMP_E_FAIL);
        ListMP_delete(&l);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "ListMP_getHead: damaged link 0xc0001000"));
}

// A message appended while the list is damaged stays: the first element's
// successor does not name it back, the peer appends M behind the tail; the
// receiver's take reports the damage and repairs the list in the same hold
// of its gate, dropping only what comes before the intact tail. The repair
// of a list whose element came round twice keeps the tail the same way.
TEST(ListMPReceiver, ARepairKeepsWhatWasAppendedIntactAtTheTail) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle l = make_list();
        ASSERT_NE(l, nullptr);
        const uint32_t kElemM = kRegion1 + 0x2300;
        void* e = nullptr;
        ListMP_putTail(l, elem(kElemA));
        ListMP_putTail(l, elem(kElemB));
        set_u32(kElemB + 4, sp1(kElemC));   // B does not name A back
        ListMP_putTail(l, elem(kElemM));    // a good message behind the damage
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), -1);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, at(kElemB));
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, at(kElemM)) << "the message appended meanwhile is kept";
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, nullptr);

        // an element taken before (A) is not kept, nor what precedes it
        ListMP_putTail(l, elem(kElemA));
        ListMP_putTail(l, elem(kElemB));
        ListMP_putTail(l, elem(kElemM));
        void* seen[1] = {at(kElemA)};
        EXPECT_EQ(ListMP_repair(l, seen, 1), 2u);
        EXPECT_EQ(ListMP_getHead(l), at(kElemB));
        EXPECT_EQ(ListMP_getHead(l), at(kElemM));
        EXPECT_TRUE(ListMP_empty(l));
        // nothing intact: the list is empty
        ListMP_putTail(l, elem(kElemA));
        set_u32(kElemA, 0);
        EXPECT_EQ(ListMP_repair(l, nullptr, 0), 0u);
        EXPECT_TRUE(ListMP_empty(l));
        ListMP_delete(&l);
    }));
}

// The receiver's take checks the links before it writes: a proper list
// gives its elements in order; links that do not hold together (an element
// naming itself, two naming each other after the first was taken, a first
// element that does not name the head back) empty the list and give -1.
TEST(ListMPReceiver, DamagedLinksEmptyTheList) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ListMP_Handle l = make_list();
        ASSERT_NE(l, nullptr);
        const uint32_t head = sp1(kList + 8);
        void* e = nullptr;
        ListMP_putTail(l, elem(kElemA));
        ListMP_putTail(l, elem(kElemB));
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, at(kElemA));
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, at(kElemB));
        EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
        EXPECT_EQ(e, nullptr);

        struct Case {
            const char* what;
            uint32_t aNext, aPrev, bNext, bPrev;
            int taken;   // elements given before the damage shows
        };
        const Case cases[] = {
            {"an element naming itself", sp1(kElemA), head, 0, 0, 0},
            {"two naming each other", sp1(kElemB), head, sp1(kElemA), sp1(kElemA), 1},
            {"not naming the head back", head, sp1(kElemC), 0, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            set_u32(kElemA, c.aNext);
            set_u32(kElemA + 4, c.aPrev);
            set_u32(kElemB, c.bNext);
            set_u32(kElemB + 4, c.bPrev);
            set_u32(kList + 8, sp1(kElemA));
            set_u32(kList + 12, sp1(kElemB));
            for (int i = 0; i < c.taken; ++i) {
                EXPECT_EQ(ListMP_getHeadOrReset(l, &e), 0);
                EXPECT_EQ(e, at(kElemA));
            }
            EXPECT_EQ(ListMP_getHeadOrReset(l, &e), -1);
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(u32(kList + 8), head);
            EXPECT_EQ(u32(kList + 12), head);
            EXPECT_TRUE(ListMP_empty(l));
        }
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "ListMP_getHead: damaged links"));
}
