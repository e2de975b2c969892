// Heap blocks: layout, guard byte, refusals of bad frees; memory helpers;
// virtual-to-physical translation over the address-translation unit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw_access.h"
#include "osal_fixture.h"
#include "thalos.h"
#include "vkmm_osal.h"

using osal_test::count_of;
using osal_test::OsalBoard;

namespace {

const uint32_t* header(void* p) { return static_cast<const uint32_t*>(p) - 4; }

const std::string kMemSrc = "Depreciated API: ERROR: thalos6/src/vkmm_osal_memory:[";

} // namespace

// The block header and guard for each alignment: the pointer is aligned,
// the header right before it carries size, heap, tag with padding and the
// accounted size, the guard byte follows the data, and the counters move by
// one block and its accounted size. Freeing gives the heap back its bytes.
TEST(OsalMemory, BlockLayoutPerAlignment) {
    struct Case {
        uint32_t align, size;
    };
    const std::vector<Case> cases = {{0, 10}, {4, 0}, {8, 13}, {16, 24}, {32, 100}, {64, 3}, {128, 1}, {4096, 7}};
    OsalBoard b;
    b.run([&] {
        static uint8_t heapMem[64 * 1024] __attribute__((aligned(8)));
        Thalos_IHeap* heap = Thalos_HeapMemCreate(heapMem, sizeof heapMem);
        Thalos_HeapStats before;
        Thalos_MemGetStats(heap, &before);
        for (const Case& c : cases) {
            SCOPED_TRACE("alignment " + std::to_string(c.align) + " size " + std::to_string(c.size));
            uint32_t count0 = VKMM_OSAL_GetMemCounter(), usage0 = VKMM_OSAL_GetMemUsage();
            auto* p = static_cast<uint8_t*>(VKMM_OSAL_Malloc(c.size, 1, c.align, 0, heap));
            ASSERT_NE(p, nullptr);
            uint32_t natural = c.align > 8 ? c.align : 8;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % natural, 0u);
            uint32_t pad = c.align > 16 ? c.align - 16 : 0;
            uint32_t accounted = c.align > 16 ? c.size + c.align : c.size + 16;
            const uint32_t* h = header(p);
            EXPECT_EQ(h[0], c.size);
            EXPECT_EQ(h[1], uint32_t(reinterpret_cast<uintptr_t>(heap)));
            EXPECT_EQ(h[2], 0xABCD0000u | pad);
            EXPECT_EQ(h[3], accounted);
            EXPECT_EQ(p[c.size], 0xBA);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count0 + 1);
            EXPECT_EQ(VKMM_OSAL_GetMemUsage(), usage0 + accounted);
            VKMM_OSAL_Free(p);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count0);
            EXPECT_EQ(VKMM_OSAL_GetMemUsage(), usage0);
            Thalos_HeapStats after;
            Thalos_MemGetStats(heap, &after);
            EXPECT_EQ(after.totalFreeSize, before.totalFreeSize);
        }
    });
}

// A block of 0 bytes is valid, its guard byte at the pointer itself; the
// default heap is recorded as NULL.
TEST(OsalMemory, ZeroByteBlockFromDefaultHeap) {
    OsalBoard b;
    b.run([] {
        auto* p = static_cast<uint8_t*>(VKMM_OSAL_Malloc(0, 1, 0, 0, nullptr));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0xBA);
        EXPECT_EQ(header(p)[1], 0u);
        EXPECT_EQ(header(p)[3], 16u);
        EXPECT_EQ(VKMM_OSAL_ReleaseMemory(p), VKMM_OSAL_ERR_NONE);
    });
}

// A second free reports a corrupted pointer and changes no counter; a byte
// written past the end makes the free report the corrupted buffer with its
// address and keep the block (and, the tag being wiped, a retry is then a
// corrupted pointer); NULL is reported too.
TEST(OsalMemory, BadFreesAreReportedAndRefused) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    uint32_t overrun = 0;
    b.run([&] {
        void* p = VKMM_OSAL_Malloc(40, 1, 0, 0, nullptr);
        VKMM_OSAL_Free(p);
        uint32_t count = VKMM_OSAL_GetMemCounter(), usage = VKMM_OSAL_GetMemUsage();
        VKMM_OSAL_Free(p);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), usage);

        auto* q = static_cast<uint8_t*>(VKMM_OSAL_Malloc(40, 1, 32, 0, nullptr));
        overrun = uint32_t(reinterpret_cast<uintptr_t>(q));
        q[40] = 0;
        VKMM_OSAL_Free(q);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count + 1);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), usage + 72);
        q[40] = 0xBA;
        VKMM_OSAL_Free(q);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count + 1);

        VKMM_OSAL_Free(nullptr);
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, "]:VKMM_OSAL_Free called with Corrupted pointer\r\n"), 2);
    char line[80];
    snprintf(line, sizeof line, "]:VKMM_OSAL_Free called with Corrupted buffer 0x%08x\r\n", overrun);
    EXPECT_EQ(count_of(out, line), 1);
    EXPECT_EQ(count_of(out, "]:VKMM_OSAL_Free called on NULL pointer\r\n"), 1);
    EXPECT_EQ(count_of(out, kMemSrc), 4);
}

// A size whose block cannot be described in 32 bits is refused like an
// exhausted heap, not wrapped into a small block.
TEST(OsalMemory, OversizedRequestFails) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        uint32_t count = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(VKMM_OSAL_Malloc(0xFFFFFFF0u, 1, 0, 0, nullptr), nullptr);
        EXPECT_EQ(VKMM_OSAL_Malloc(64u << 20, 1, 0, 0, nullptr), nullptr);  // above the default heap
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), count);
    });
    EXPECT_EQ(count_of(b.console(), "]:Memory Allocation failed!!!\r\n"), 2);
}

TEST(OsalMemory, MemcpyRefusesNullPointers) {
    OsalBoard b;
    b.trace(1, VKMM_OSAL_TRACEGRP_SYSTEM);
    b.run([] {
        char src[4] = "abc", dst[4] = {};
        EXPECT_EQ(VKMM_OSAL_Memcpy(dst, src, 4), VKMM_OSAL_ERR_NONE);
        EXPECT_STREQ(dst, "abc");
        EXPECT_EQ(VKMM_OSAL_Memcpy(nullptr, src, 4), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_Memcpy(dst, nullptr, 4), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_Memset(dst, 0x5A, 3), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(dst[2], 0x5A);
    });
    std::string out = b.console();
    EXPECT_EQ(count_of(out, "]:NULL pointers supplied to memcpy\r\n"), 2);
    EXPECT_EQ(count_of(out, "[ERR="), 2);
}

// The translation unit's first matching entry translates, its end address
// included; the tiled window passes untouched (the unit is not read); an
// address no entry maps gives all ones and the error line; the index
// register is restored.
TEST(OsalMemory, VirtToPhysOverTranslationUnit) {
    OsalBoard b;
    sim::Atu& atu = b.h.board.devices().atu;
    struct Map {
        uint32_t virt, phys, size;
    };
    const Map maps[] = {
        {0x00000000, 0x55000000, 0x1000},     // 4 KB at 0
        {0x80000000, 0x9D000000, 0x100000},   // 1 MB
        {0x80000000, 0x11000000, 0x1000000},  // shadowed by the entry before
        {0xA0000000, 0x82000000, 0x10000},    // 64 KB
        {0x81000000, 0x91000000, 0x1000000},  // 16 MB
    };
    for (int i = 0; i < sim::Atu::kEntries; ++i) {
        sim::AtuEntry e;
        const Map& m = maps[i < 5 ? i : 0];
        ASSERT_TRUE(sim::Atu::encode(m.virt, m.phys, m.size, e));
        atu.set_entry(i, e.virt_word, e.phys_word);
    }
    b.h.board.bus().preset(0x40002050, 0xC0000003);
    struct Case {
        uint32_t virt, phys;
    };
    const Case cases[] = {
        {0x00000FFF, 0x55000FFF}, {0x800FFFFF, 0x9D0FFFFF}, {0x80100000, 0x9D100000}, {0x80100001, 0x11100001},
        {0xA000ABCD, 0x8200ABCD}, {0x81FD0010, 0x91FD0010}, {0x60001000, 0x60001000}, {0x7FFFFFFF, 0x7FFFFFFF},
        {0xC0000000, 0xFFFFFFFF},
    };
    uint64_t tiled_reads = 0;
    b.run([&] {
        for (const Case& c : cases) {
            if (c.virt == 0x60001000) {
                b.h.board.bus().reset_counts();
                EXPECT_EQ(VirtToPhys(c.virt), c.phys);
                tiled_reads = b.h.board.bus().reads(0x40002050) + b.h.board.bus().reads(0x40002068);
                continue;
            }
            EXPECT_EQ(VirtToPhys(c.virt), c.phys) << osal_test::hex(c.virt);
            EXPECT_EQ(hw_read32(0x40002050), 0xC0000003u);
        }
    });
    EXPECT_EQ(tiled_reads, 0u);
    EXPECT_EQ(count_of(b.console(), "ERROR: Virtual Address supplied to VirtToPhys cannot befound in static memory map\n"),
              1);
}
