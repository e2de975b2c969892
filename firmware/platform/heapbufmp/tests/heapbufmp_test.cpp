// The shared fixed-block heap: its attributes and layout at the wire
// layout's offsets, the refused requests and their errors, exhaustion,
// statistics with and without tracking, a property test against a model,
// and opening (refusing records no creator writes).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "HeapBufMP.h"
#include "NameServer.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

constexpr uint32_t kHeap = kRegion1 + 0x20000;
uint32_t sp1(uint32_t a) { return (1u << 30) | (a - kRegion1); }

HeapBufMP_Handle make_heap(uint32_t blockSize, uint32_t numBlocks, bool exact = false, const char* name = nullptr,
                           uint32_t align = 0) {
    HeapBufMP_Params p;
    HeapBufMP_Params_init(&p);
    p.sharedAddr = at(kHeap);
    p.blockSize = blockSize;
    p.numBlocks = numBlocks;
    p.exact = exact;
    p.name = name;
    p.align = align;
    return HeapBufMP_create(&p);
}

// Tracking is a build setting; tests that turn it on put it back.
struct Tracking {
    explicit Tracking(bool on) { HeapBufMP_trackAllocs = on; }
    ~Tracking() { HeapBufMP_trackAllocs = false; }
};

}  // namespace

// 100-byte blocks on 128-byte lines become 128-byte blocks; 4 of them need
// 4 x 128 + 256 bytes. Attributes: status 0, gate 4, buffer 8, free 12,
// minimum free 16, block size 20, alignment 24, count 28, exact 32. The
// free list's attributes lie at +128 and block 0 at +256.
TEST(HeapBufMPLayout, AttributesAndBlocks) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Params p;
        HeapBufMP_Params_init(&p);
        p.regionId = 1;
        p.blockSize = 100;
        p.numBlocks = 4;
        EXPECT_EQ(HeapBufMP_sharedMemReq(&p), 768u);
        HeapBufMP_Handle h = make_heap(100, 4, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(u32(kHeap), 0x05251995u);
        EXPECT_EQ(u32(kHeap + 4), 0x380u);
        EXPECT_EQ(u32(kHeap + 8), sp1(kHeap + 256));
        EXPECT_EQ(u32(kHeap + 12), 4u);
        EXPECT_EQ(u32(kHeap + 16), 0xFFFFFFFFu);
        EXPECT_EQ(u32(kHeap + 20), 128u);
        EXPECT_EQ(u32(kHeap + 24), 128u);
        EXPECT_EQ(u32(kHeap + 28), 4u);
        EXPECT_EQ(u16(kHeap + 32), 1);
        // The free list: created, the heap's gate, blocks 0..3 in order.
        EXPECT_EQ(u32(kHeap + 128), 0x12181964u);
        EXPECT_EQ(u32(kHeap + 128 + 4), 0x380u);
        EXPECT_EQ(u32(kHeap + 128 + 8), sp1(kHeap + 256));
        EXPECT_EQ(u32(kHeap + 128 + 12), sp1(kHeap + 256 + 3 * 128));
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(u32(kHeap + 256 + i * 128), sp1(kHeap + 256 + (i + 1) * 128));
        HeapBufMP_delete(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(u32(kHeap), 0u);
    }));
}

// Each refused request raises its own error into the block: the size check
// comes before the exact check, and any alignment up to the heap's is fine.
TEST(HeapBufMPAlloc, RefusedRequests) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle h = make_heap(256, 2, true);
        struct Case {
            uint32_t size, align;
            const char* error;  // nullptr: granted
            const char* text;
        } cases[] = {
            {255, 0, "E_exactFail", "E_exactFail: Exact allocation failed (requested size = 0xff and buffer size = 0x100)"},
            {257, 0, "E_sizeTooLarge", "E_sizeTooLarge: Requested alloc size of 0x101 is greater than 0x100"},
            {256, 256, "E_alignTooLarge", "E_alignTooLarge: Requested alignment size of 256 is greater than 128"},
            {256, 0, nullptr, nullptr},
            {256, 128, nullptr, nullptr},
        };
        std::vector<void*> got;
        for (const Case& c : cases) {
            Kbx_ErrorBlock eb;
            Kbx_ErrorInit(&eb);
            void* p = HeapBufMP_alloc(h, c.size, c.align, &eb);
            if (c.error) {
                EXPECT_EQ(p, nullptr) << c.size;
                EXPECT_TRUE(Kbx_ErrorIs(&eb, c.error)) << Kbx_ErrorGetMsg(&eb);
                EXPECT_STREQ(Kbx_ErrorGetMsg(&eb), c.text);
            } else {
                EXPECT_NE(p, nullptr) << c.size;
                EXPECT_FALSE(Kbx_ErrorCheck(&eb));
                got.push_back(p);
            }
        }
        // Empty: null, no error. One free makes one block available again.
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        EXPECT_EQ(HeapBufMP_alloc(h, 256, 0, &eb), nullptr);
        EXPECT_FALSE(Kbx_ErrorCheck(&eb));
        HeapBufMP_free(h, got[1], 256);
        EXPECT_EQ(HeapBufMP_alloc(h, 256, 0, &eb), got[1]);
        EXPECT_EQ(HeapBufMP_alloc(h, 256, 0, &eb), nullptr);
        Thalos_HeapStats s;
        HeapBufMP_getStats(h, &s);
        EXPECT_EQ(s.totalSize, 512u);
        EXPECT_EQ(s.totalFreeSize, 0u);
        HeapBufMP_free(h, got[0], 256);
        HeapBufMP_free(h, got[1], 256);
        HeapBufMP_getStats(h, &s);
        EXPECT_EQ(s.totalFreeSize, 0u) << "without tracking no free sizes";
        EXPECT_EQ(s.largestFreeSize, 0u);
        EXPECT_FALSE(HeapBufMP_isBlocking(h));
        HeapBufMP_delete(&h);
    }));
}

// Random allocations and frees against a model (a set of blocks held),
// with tracking on: every block is one of the heap's, never handed out
// twice, freed blocks come back in the order they were freed (the list is
// a queue), and the counts agree with the model.
TEST(HeapBufMPAlloc, PropertyAgainstModelWithTracking) {
    fwtest::Board b;
    Tracking on(true);
    ASSERT_TRUE(run(b, [] {
        const uint32_t n = 12;
        HeapBufMP_Handle h = make_heap(200, n, false, nullptr, 512);
        ASSERT_NE(h, nullptr);
        uint32_t block0 = kRegion1 + (u32(kHeap + 8) & 0x3FFFFFFFu);
        EXPECT_EQ(block0 % 512, 0u);
        EXPECT_EQ(u32(kHeap + 20), 512u);
        std::vector<uint32_t> queue;  // model of the free list, head first
        for (uint32_t i = 0; i < n; ++i) queue.push_back(block0 + i * 512);
        std::set<uint32_t> held;
        uint32_t minFree = n;
        std::mt19937 rng(99);
        for (int op = 0; op < 800; ++op) {
            Kbx_ErrorBlock eb;
            Kbx_ErrorInit(&eb);
            if (held.empty() || rng() % 2) {
                void* p = HeapBufMP_alloc(h, 1 + rng() % 512, 0, &eb);
                ASSERT_FALSE(Kbx_ErrorCheck(&eb));
                if (queue.empty()) {
                    ASSERT_EQ(p, nullptr);
                } else {
                    ASSERT_EQ(addr(p), queue.front()) << "op " << op;
                    queue.erase(queue.begin());
                    held.insert(addr(p));
                    minFree = std::min<uint32_t>(minFree, uint32_t(queue.size()));
                }
            } else {
                auto it = held.begin();
                std::advance(it, rng() % held.size());
                HeapBufMP_free(h, at(*it), 0);
                queue.push_back(*it);
                held.erase(it);
            }
            ASSERT_EQ(u32(kHeap + 12), queue.size());
            ASSERT_EQ(u32(kHeap + 16), minFree);
            Thalos_HeapStats s;
            HeapBufMP_getStats(h, &s);
            ASSERT_EQ(s.totalFreeSize, queue.size() * 512);
            ASSERT_EQ(s.largestFreeSize, queue.empty() ? 0u : 512u);
        }
        EXPECT_EQ(minFree, 0u) << "the test should also empty the heap";
        for (uint32_t a : held) HeapBufMP_free(h, at(a), 0);
        HeapBufMP_delete(&h);
    }));
}

// By name: -5 before the creator publishes it; the opened heap hands out
// the creator's blocks. Deleting ends both the name and the status.
TEST(HeapBufMPOpen, ByNameAndByAddress) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle o = reinterpret_cast<HeapBufMP_Handle>(1);
        EXPECT_EQ(HeapBufMP_open("blocks", &o), HeapBufMP_E_NOTFOUND);
        EXPECT_EQ(o, nullptr);
        HeapBufMP_Handle h = make_heap(64, 3, false, "blocks");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(HeapBufMP_open("blocks", &o), 0);
        void* a = HeapBufMP_alloc(o, 64, 0, nullptr);
        EXPECT_EQ(addr(a), kHeap + 256);
        HeapBufMP_free(h, a, 64);
        Thalos_IHeap* ih = HeapBufMP_getIHeap(o);
        EXPECT_EQ(addr(ih->alloc(ih, 10, 0)), kHeap + 256 + 128);
        HeapBufMP_close(&o);
        EXPECT_EQ(o, nullptr);
        HeapBufMP_delete(&h);
        EXPECT_EQ(HeapBufMP_open("blocks", &o), HeapBufMP_E_NOTFOUND);
        EXPECT_EQ(HeapBufMP_openByAddr(at(kHeap), &o), HeapBufMP_E_NOTFOUND);
        EXPECT_EQ(o, nullptr);
    }));
}

// Counts, sizes and pointers no creator writes are refused with -1 and a
// logged error, before a block is handed out.
TEST(HeapBufMPOpen, DamagedRecordsAreRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle h = make_heap(128, 4);
        ASSERT_NE(h, nullptr);
        uint8_t good[36];
        std::memcpy(good, at(kHeap), 36);
        struct Case {
            const char* what;
            uint32_t offset, value;
        } cases[] = {
            {"block size 0", 20, 0},
            {"block size not a multiple of the alignment", 20, 200},
            {"alignment not a power of two", 24, 96},
            {"alignment 0", 24, 0},
            {"block count 0", 28, 0},
            {"blocks running past region 1", 28, 0x10000},
            {"block bytes past 4 GB", 28, 0x02000000},
            {"buffer in an invalid region", 8, 0x80000100u},
            {"buffer off the alignment", 8, sp1(kHeap + 260)},
            {"gate in an invalid region", 4, 0xC0000000u},
            {"exact flag 2", 32, 2},
        };
        for (const Case& c : cases) {
            std::memcpy(at(kHeap), good, 36);
            if (c.offset == 32)
                set_u16(kHeap + 32, uint16_t(c.value));
            else
                set_u32(kHeap + c.offset, c.value);
            HeapBufMP_Handle o = reinterpret_cast<HeapBufMP_Handle>(1);
            EXPECT_EQ(HeapBufMP_openByAddr(at(kHeap), &o), HeapBufMP_E_FAIL) << c.what;
            EXPECT_EQ(o, nullptr) << c.what;
        }
        std::memcpy(at(kHeap), good, 36);
        HeapBufMP_delete(&h);
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "HeapBufMP_openByAddr: damaged heap record at 0xa0074000"));
}

// A free list whose head another processor pointed at memory that is no
// block of the heap: the allocation fails with an error instead of handing
// that memory out.
TEST(HeapBufMPOpen, ForeignBlockOnTheFreeListIsNotHandedOut) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle h = make_heap(128, 4);
        const uint32_t stray = kRegion1 + 0x30000;
        set_u32(stray, u32(kHeap + 128 + 8));        // stray.next = block 0
        set_u32(stray + 4, sp1(kHeap + 128 + 8));    // stray.prev = head
        set_u32(kHeap + 128 + 8, sp1(stray));         // head.next = stray
        EXPECT_EQ(HeapBufMP_alloc(h, 128, 0, nullptr), nullptr);
        EXPECT_EQ(addr(HeapBufMP_alloc(h, 128, 0, nullptr)), kHeap + 256) << "the heap's own blocks still come";
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "HeapBufMP_alloc: the free list of the heap at 0xa0074000"));
}

// An address that is no block of the heap (past its end, before it, inside
// a block, null) is refused with an error and not linked into the free list:
// the processor goes on and the heap hands out its own four blocks only.
TEST(HeapBufMPChecks, FreeOfAForeignBlockIsRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle h = make_heap(128, 4);
        void* first = HeapBufMP_alloc(h, 128, 0, nullptr);
        ASSERT_NE(first, nullptr);
        const uint32_t base = addr(first);
        for (uint32_t a : {base + 4 * 128, base - 128, base + 64, 0u}) {
            SCOPED_TRACE(a);
            EXPECT_EQ(HeapBufMP_free(h, a ? at(a) : nullptr, 128), HeapBufMP_E_FAIL);
        }
        EXPECT_EQ(HeapBufMP_free(h, first, 128), HeapBufMP_S_SUCCESS);
        std::set<uint32_t> got;
        for (int i = 0; i < 5; ++i)
            if (void* p = HeapBufMP_alloc(h, 128, 0, nullptr)) got.insert(addr(p));
        EXPECT_EQ(got.size(), 4u);
        for (uint32_t a : got) EXPECT_TRUE(a >= base && a < base + 4 * 128 && (a - base) % 128 == 0) << a;
    }));
    EXPECT_TRUE(contains(b.console(sim::kProcMpu), "is no block of the heap at 0xa0074000, not freed"))
        << b.console(sim::kProcMpu);
}

TEST(HeapBufMPChecks, ZeroBlockCountHalts) {
    fwtest::Board b;
    EXPECT_FALSE(run(b, [] {
        HeapBufMP_Params p;
        HeapBufMP_Params_init(&p);
        p.blockSize = 64;
        HeapBufMP_sharedMemReq(&p);
    }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, "A_invParam: Invalid configuration parameter supplied");
}
