// The shared variable-block heap: its attributes and free-block headers at
// the wire layout's offsets, first fit with alignment, merging, statistics,
// a property test against a reference model of the free list, and opening
// (refusing records and free lists no creator writes).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "HeapMemMP.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

constexpr uint32_t kHeap = kRegion1 + 0x10000;
constexpr uint32_t kBuf = kHeap + 128;  // the buffer starts one unit on
constexpr uint32_t M = 128;
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t sp1(uint32_t a) { return (1u << 30) | (a - kRegion1); }
uint32_t from_sp1(uint32_t p) { return kRegion1 + (p & 0x3FFFFFFFu); }

HeapMemMP_Handle make_heap(uint32_t bufSize, uint32_t a = kHeap) {
    HeapMemMP_Params p;
    HeapMemMP_Params_init(&p);
    p.sharedAddr = at(a);
    p.sharedBufSize = bufSize;
    return HeapMemMP_create(&p);
}

struct Block {
    uint32_t addr, size;
    bool operator==(const Block&) const = default;
};

// The free list, read from shared memory as the layout describes it: the
// head's next at attributes + 8, each header {next, size}.
std::vector<Block> free_list(uint32_t heap = kHeap) {
    std::vector<Block> v;
    for (uint32_t p = u32(heap + 8); p != kNone && v.size() < 10000; p = u32(from_sp1(p)))
        v.push_back({from_sp1(p), u32(from_sp1(p) + 4)});
    return v;
}

void* alloc(HeapMemMP_Handle h, uint32_t size, uint32_t align = 0) { return HeapMemMP_alloc(h, size, align, nullptr); }

}  // namespace

// Status at 0, buffer pointer at 4, head next at 8, total size at 12, gate
// at 16; the buffer is one free block {none, total}.
TEST(HeapMemMPLayout, AttributesAndFirstBlock) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapMemMP_Params p;
        HeapMemMP_Params_init(&p);
        p.regionId = 1;
        p.sharedBufSize = 1000;
        EXPECT_EQ(HeapMemMP_sharedMemReq(&p), 1024u);
        HeapMemMP_Handle h = make_heap(0x1000 + 100);  // rounded down to 0x1000
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(u32(kHeap), 0x07041776u);
        EXPECT_EQ(u32(kHeap + 4), sp1(kBuf));
        EXPECT_EQ(u32(kHeap + 8), sp1(kBuf));
        EXPECT_EQ(u32(kHeap + 12), 0x1000u);
        EXPECT_EQ(u32(kHeap + 16), 0x380u);
        EXPECT_EQ(u32(kBuf), kNone);
        EXPECT_EQ(u32(kBuf + 4), 0x1000u);
        HeapMemMP_delete(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(u32(kHeap), 0u);
    }));
}

// Region 0's heap, made by start-up at 0x900: its buffer runs from 0x980 to
// the region's end.
TEST(HeapMemMPLayout, RegionZeroHeap) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        EXPECT_EQ(u32(kHeap0), 0x07041776u);
        EXPECT_EQ(u32(kHeap0 + 4), 0x980u);
        EXPECT_EQ(u32(kHeap0 + 12), 0x54000u - 0x980u);
        EXPECT_EQ(u32(kHeap0 + 16), 0x380u);
        ASSERT_NE(SharedRegion_getHeap(0), nullptr);
    }));
}

TEST(HeapMemMPAlloc, RoundingAlignmentAndMerging) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapMemMP_Handle h = make_heap(0x1000);
        // 1 byte takes 128; freeing it with size 1 gives 128 back.
        void* one = alloc(h, 1);
        EXPECT_EQ(one, at(kBuf));
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf + 128, 0x1000 - 128}}));
        HeapMemMP_free(h, one, 1);
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, 0x1000}}));

        // The buffer starts at an address = 128 (mod 256): alignment 256
        // leaves a 128-byte free block in front.
        ASSERT_EQ(kBuf % 256, 128u);
        void* a = alloc(h, 256, 256);
        EXPECT_EQ(a, at(kBuf + 128));
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, 128}, {kBuf + 384, 0x1000 - 384}}));
        HeapMemMP_free(h, a, 256);
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, 0x1000}}));

        // Adjacent frees merge in either order; the middle one merges three.
        void* x = alloc(h, 128);
        void* y = alloc(h, 128);
        void* z = alloc(h, 128);
        HeapMemMP_free(h, y, 128);
        HeapMemMP_free(h, x, 128);
        EXPECT_EQ(free_list().front(), (Block{kBuf, 256}));
        void* x2 = alloc(h, 128);
        void* y2 = alloc(h, 128);
        EXPECT_EQ(x2, x);
        EXPECT_EQ(y2, y);
        HeapMemMP_free(h, x2, 128);
        HeapMemMP_free(h, z, 128);
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, 128}, {kBuf + 256, 0x1000 - 256}}));
        HeapMemMP_free(h, y2, 128);
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, 0x1000}}));

        Thalos_HeapStats s;
        HeapMemMP_getStats(h, &s);
        EXPECT_EQ(s.totalSize, 0x1000u);
        EXPECT_EQ(s.totalFreeSize, 0x1000u);
        EXPECT_EQ(s.largestFreeSize, 0x1000u);
        EXPECT_EQ(alloc(h, 0x1001), nullptr) << "too big: null, no error";
        EXPECT_FALSE(HeapMemMP_isBlocking(h));
        HeapMemMP_delete(&h);
    }));
}

// Random allocations and frees against a reference model: every result is
// the first free block (in address order) that fits, at its first aligned
// address; a null result means no free block fits; the free list stays in
// address order with no two blocks touching (merged), and free plus
// allocated memory tile the buffer exactly; the statistics agree.
TEST(HeapMemMPAlloc, PropertyFirstFitMergingStatistics) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        const uint32_t total = 0x8000;
        HeapMemMP_Handle h = make_heap(total);
        std::mt19937 rng(1234);
        std::map<uint32_t, uint32_t> live;  // address -> rounded size
        const uint32_t aligns[] = {0, 8, 128, 256, 512, 1024};
        int nulls = 0;
        for (int op = 0; op < 1500; ++op) {
            std::vector<Block> before = free_list();
            bool doAlloc = live.empty() || rng() % 100 < 55;
            if (doAlloc) {
                uint32_t size = 1 + rng() % 1500;
                uint32_t align = aligns[rng() % 6];
                uint32_t rs = (size + M - 1) / M * M;
                uint32_t ea = align < M ? M : align;
                uint32_t expect = 0;
                for (const Block& f : before) {
                    uint32_t adj = f.addr % ea ? ea - f.addr % ea : 0;
                    if (adj + rs <= f.size) {
                        expect = f.addr + adj;
                        break;
                    }
                }
                void* p = alloc(h, size, align);
                ASSERT_EQ(addr(p), expect) << "op " << op << " size " << size << " align " << align;
                if (p)
                    live[addr(p)] = rs;
                else
                    ++nulls;
            } else {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                HeapMemMP_free(h, at(it->first), it->second - uint32_t(rng() % M));  // any size that rounds the same
                live.erase(it);
            }
            std::vector<Block> fl = free_list();
            uint32_t freeSum = 0, largest = 0, liveSum = 0;
            for (size_t i = 0; i < fl.size(); ++i) {
                ASSERT_GE(fl[i].addr, kBuf);
                ASSERT_LE(fl[i].addr + fl[i].size, kBuf + total);
                ASSERT_EQ(fl[i].size % M, 0u);
                if (i) {
                    ASSERT_GT(fl[i].addr, fl[i - 1].addr + fl[i - 1].size) << "unmerged neighbours at op " << op;
                }
                freeSum += fl[i].size;
                largest = std::max(largest, fl[i].size);
                auto nx = live.lower_bound(fl[i].addr);
                if (nx != live.end()) {
                    ASSERT_GE(nx->first, fl[i].addr + fl[i].size) << "free overlaps allocated";
                }
                if (nx != live.begin()) {
                    auto pv = std::prev(nx);
                    ASSERT_LE(pv->first + pv->second, fl[i].addr) << "allocated overlaps free";
                }
            }
            uint32_t end = 0;
            for (auto& [a, s] : live) {
                ASSERT_GE(a, end) << "allocations overlap";
                end = a + s;
                liveSum += s;
            }
            ASSERT_EQ(freeSum + liveSum, total);
            Thalos_HeapStats st;
            HeapMemMP_getStats(h, &st);
            ASSERT_EQ(st.totalFreeSize, freeSum);
            ASSERT_EQ(st.largestFreeSize, largest);
        }
        EXPECT_GT(nulls, 0) << "the test should also reach a full heap";
        for (auto& [a, s] : live) HeapMemMP_free(h, at(a), s);
        EXPECT_EQ(free_list(), (std::vector<Block>{{kBuf, total}}));
        HeapMemMP_delete(&h);
    }));
}

TEST(HeapMemMPOpen, OpenedHeapSharesTheBuffer) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapMemMP_Handle h = make_heap(0x1000);
        HeapMemMP_Handle o = nullptr;
        ASSERT_EQ(HeapMemMP_openByAddr(at(kHeap), &o), 0);
        void* a = alloc(o, 300);
        EXPECT_EQ(a, at(kBuf));
        EXPECT_EQ(alloc(h, 100), at(kBuf + 384));
        HeapMemMP_free(h, a, 300);
        Thalos_IHeap* ih = HeapMemMP_getIHeap(o);
        void* c = ih->alloc(ih, 10, 0);  // through the kernel's heap interface
        EXPECT_EQ(c, at(kBuf));
        ih->free(ih, c, 10);
        HeapMemMP_close(&o);
        EXPECT_EQ(o, nullptr);
        HeapMemMP_delete(&h);
        o = reinterpret_cast<HeapMemMP_Handle>(1);
        EXPECT_EQ(HeapMemMP_openByAddr(at(kHeap), &o), HeapMemMP_E_NOTFOUND);
        EXPECT_EQ(o, nullptr);
    }));
}

// Records with the created mark whose buffer or gate no creator would
// write are refused with -1 and a logged error.
TEST(HeapMemMPOpen, DamagedRecordsAreRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        struct Case {
            const char* what;
            uint32_t buf, total, gate;
        } cases[] = {
            {"buffer in an invalid region", 0x80000080u, 0x1000, 0x380},
            {"buffer running past region 1", sp1(kBuf), 0xAC000, 0x380},
            {"size 0", sp1(kBuf), 0, 0x380},
            {"size not a whole number of units", sp1(kBuf), 0x1010, 0x380},
            {"huge size", sp1(kBuf), 0xFFFFFF80u, 0x380},
            {"buffer off the unit", sp1(kBuf + 8), 0x1000, 0x380},
            {"gate in an invalid region", sp1(kBuf), 0x1000, 0xC0000000u},
        };
        for (const Case& c : cases) {
            set_u32(kHeap, 0x07041776u);
            set_u32(kHeap + 4, c.buf);
            set_u32(kHeap + 8, kNone);
            set_u32(kHeap + 12, c.total);
            set_u32(kHeap + 16, c.gate);
            HeapMemMP_Handle o = reinterpret_cast<HeapMemMP_Handle>(1);
            EXPECT_EQ(HeapMemMP_openByAddr(at(kHeap), &o), HeapMemMP_E_FAIL) << c.what;
            EXPECT_EQ(o, nullptr) << c.what;
        }
        set_u32(kHeap, 0x07041775u);
        HeapMemMP_Handle o = nullptr;
        EXPECT_EQ(HeapMemMP_openByAddr(at(kHeap), &o), HeapMemMP_E_NOTFOUND);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "HeapMemMP_openByAddr: damaged heap record"));
}

// A free list another processor damaged after the open: headers pointing
// out of the buffer, backwards, or with sizes past its end are not
// followed; the allocation fails and the free is dropped, with an error.
TEST(HeapMemMPOpen, DamagedFreeListIsNotFollowed) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapMemMP_Handle h = make_heap(0x1000);
        void* a = alloc(h, 128);
        struct Case {
            const char* what;
            uint32_t next, size;
        } cases[] = {
            {"size past the buffer", kNone, 0x2000},
            {"size 0", kNone, 0},
            {"size off the unit", kNone, 0x100 + 4},
            {"next outside the buffer", sp1(kBuf + 0x2000), 0x80},
            {"next backwards", sp1(kBuf + 128), 0x80},
        };
        for (const Case& c : cases) {
            set_u32(kBuf + 128, c.next);
            set_u32(kBuf + 128 + 4, c.size);
            EXPECT_EQ(alloc(h, 0x800), nullptr) << c.what;
            Thalos_HeapStats s;
            HeapMemMP_getStats(h, &s);
            EXPECT_LE(s.totalFreeSize, 0x1000u) << c.what;
        }
        // Mend the list, free `a`, then damage the header below the next
        // block to be freed.
        set_u32(kBuf + 128, kNone);
        set_u32(kBuf + 128 + 4, 0x1000 - 128);
        void* c = alloc(h, 128);
        ASSERT_EQ(c, at(kBuf + 128));
        HeapMemMP_free(h, a, 128);
        set_u32(kBuf, sp1(kBuf + 0x2000));
        HeapMemMP_free(h, c, 128);  // dropped: the walk meets the damaged link
        EXPECT_EQ(u32(kHeap + 8), sp1(kBuf));
        EXPECT_EQ(u32(kBuf + 4), 128u);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "HeapMemMP_alloc: damaged free list"));
}

TEST(HeapMemMPChecks, TooSmallHeapHalts) {
    fwtest::Board b;
    EXPECT_FALSE(run(b, [] { make_heap(64); }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_heapSize: Requested heap size is too small");
}

TEST(HeapMemMPChecks, AlignmentNotAPowerOfTwoHalts) {
    fwtest::Board b;
    EXPECT_FALSE(run(b, [] { alloc(make_heap(0x1000), 64, 96); }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_align: Requested align is not a power of 2");
}

TEST(HeapMemMPChecks, OverlappingFreeHalts) {
    fwtest::Board b;
    EXPECT_FALSE(run(b, [] {
        HeapMemMP_Handle h = make_heap(0x1000);
        void* a = alloc(h, 128);
        HeapMemMP_free(h, a, 128);
        HeapMemMP_free(h, a, 128);  // already free
    }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_invalidFree: Invalid free");
}
