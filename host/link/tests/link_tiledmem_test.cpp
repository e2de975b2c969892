// The host's tiled-memory manager on one processor of a test board (the
// host's, whose tiled window the board maps): where blocks go, their
// pitches, host views and handles, refused requests, and the server
// "ParqetMgr:REMOTE" as the firmware's stub client calls it.
#include <gtest/gtest.h>

#include <cstring>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "RcmClient.h"
#include "fw_test.h"
#include "ipc_test.h"
#include "link_tiledmem.h"
#include "board/board.h"

using namespace ipctest;

namespace {

fwtest::Board* g_board = nullptr;

MemMgr_BlockDesc block2d(int8_t fmt, uint16_t w, uint16_t h) {
    MemMgr_BlockDesc d = {};
    d.pixelFormat = fmt;
    d.dim.area.width = w;
    d.dim.area.height = h;
    return d;
}
MemMgr_BlockDesc block1d(uint32_t len) {
    MemMgr_BlockDesc d = {};
    d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    d.dim.len = len;
    return d;
}

}  // namespace

// The image glue of the link: here the test's board.
sim::Services* corvan_board_services() { return g_board ? &g_board->board() : nullptr; }

// Each kind of block lands in its container with its pitch; the host word
// is the host's view of the block's first byte; blocks of one container do
// not overlap; refused requests keep nothing; frees go by handle or by the
// first block's address.
TEST(LinkTiledMem, PlacesBlocksByKind) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        LinkTiledMem_resetForTest_P();
        struct Case {
            MemMgr_BlockDesc d;
            uint32_t lo, hi, stride;
        };
        const Case cases[] = {
            {block2d(1, 640, 480), 0x60000000, 0x68000000, 16384},
            {block2d(2, 320, 240), 0x68000000, 0x70000000, 32768},
            {block2d(3, 100, 10), 0x70000000, 0x78000000, 32768},
            {block1d(10000), 0x78000000, 0x80000000, 4096},
        };
        for (const Case& c : cases) {
            MemMgr_BlockDesc d = c.d;
            uint32_t h = LinkTiledMem_alloc(1, &d, 1);
            EXPECT_NE(h, 0u);
            EXPECT_GE(d.reserved, c.lo);
            EXPECT_LT(d.reserved, c.hi);
            EXPECT_EQ(d.stride, c.stride);
            EXPECT_EQ(d.hostWord, uint32_t(reinterpret_cast<uintptr_t>(g_board->board().host_view(d.reserved))));
            EXPECT_NE(d.hostWord, d.reserved);
        }
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 4u);
        // A second 8-bit block beside the first (640 bytes wide, rounded to
        // the 128-byte granule), on the same lines.
        MemMgr_BlockDesc two[2] = {block2d(1, 640, 480), block2d(1, 16000, 10)};
        uint32_t h2 = LinkTiledMem_alloc(1, two, 2);
        ASSERT_NE(h2, 0u);
        EXPECT_EQ(two[0].reserved, 0x60000000u + 640);
        EXPECT_EQ(two[1].reserved, 0x60000000u + 480 * 16384);   // too wide for beside: below
        // Refused: bad format, empty, too wide for its pitch, a bad second
        // block (the first is given back), too many blocks.
        MemMgr_BlockDesc bad[][2] = {
            {block2d(0, 16, 16), block1d(1)},  {block2d(5, 16, 16), block1d(1)},
            {block2d(1, 0, 16), block1d(1)},   {block2d(1, 16385, 1), block1d(1)},
            {block2d(2, 16385, 1), block1d(1)}, {block1d(0), block1d(1)},
            {block1d(4096), block2d(1, 16, 0)},
        };
        for (auto& pair : bad) EXPECT_EQ(LinkTiledMem_alloc(1, pair, 2), 0u);
        MemMgr_BlockDesc many[LinkTiledMem_MAX_BLOCKS + 1];
        for (auto& d : many) d = block1d(4096);
        EXPECT_EQ(LinkTiledMem_alloc(1, many, LinkTiledMem_MAX_BLOCKS + 1), 0u);
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 6u);
        EXPECT_EQ(LinkTiledMem_free(h2), 0);
        EXPECT_EQ(LinkTiledMem_free(h2), 1);
        MemMgr_BlockDesc again = block2d(1, 640, 480);
        ASSERT_NE(LinkTiledMem_alloc(1, &again, 1), 0u);
        EXPECT_EQ(again.reserved, 0x60000000u + 640);   // the freed place is used again
        EXPECT_EQ(LinkTiledMem_free(again.reserved), 0);   // by address
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 4u);
        // 1-D pages: a freed gap is reused first-fit.
        MemMgr_BlockDesc p1 = block1d(4096), p2 = block1d(8192), p3 = block1d(4096);
        LinkTiledMem_alloc(1, &p1, 1);
        uint32_t hp2 = LinkTiledMem_alloc(1, &p2, 1);
        LinkTiledMem_alloc(1, &p3, 1);
        EXPECT_EQ(p2.reserved, p1.reserved + 4096);
        EXPECT_EQ(p3.reserved, p2.reserved + 8192);
        LinkTiledMem_free(hp2);
        MemMgr_BlockDesc p4 = block1d(100);
        LinkTiledMem_alloc(1, &p4, 1);
        EXPECT_EQ(p4.reserved, p2.reserved);
    }));
    g_board = nullptr;
}

// Each container holds what the board's option gives it: with 32 MB the
// 8-bit container is 2048 lines of 16384 bytes, so a block of 2049 lines
// never fits, and once full, nothing more does; the default 1080p decode
// (22 pairs of 2048 x 1184 luma and 1024 x 592 16-bit chroma, and their
// four 1-D input buffers of 2088960 bytes) fits the default containers.
TEST(LinkTiledMem, ContainerSizesAreTheBoardsOptions) {
    sim::Board::Options o = fwtest::mapped_memory();
    o.tiled.bytes[sim::kTiled8] = 32 << 20;
    o.tiled.bytes[sim::kTiledPage] = 1 << 20;
    {
        fwtest::Board b(o);
        g_board = &b;
        ASSERT_TRUE(run(b, [] {
            LinkTiledMem_resetForTest_P();
            MemMgr_BlockDesc d = block2d(1, 16384, 2049);
            EXPECT_EQ(LinkTiledMem_alloc(1, &d, 1), 0u);
            d = block2d(1, 16384, 2048);
            uint32_t h = LinkTiledMem_alloc(1, &d, 1);
            EXPECT_NE(h, 0u);
            MemMgr_BlockDesc small = block2d(1, 1, 1);
            EXPECT_EQ(LinkTiledMem_alloc(1, &small, 1), 0u);
            EXPECT_EQ(LinkTiledMem_free(h), 0);
            EXPECT_NE(LinkTiledMem_alloc(1, &small, 1), 0u);
            // 1 MB of pages: 256 of them.
            MemMgr_BlockDesc p = block1d(1 << 20);
            EXPECT_NE(LinkTiledMem_alloc(1, &p, 1), 0u);
            MemMgr_BlockDesc more = block1d(1);
            EXPECT_EQ(LinkTiledMem_alloc(1, &more, 1), 0u);
        }));
        g_board = nullptr;
    }
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        LinkTiledMem_resetForTest_P();
        for (int i = 0; i < 22; ++i) {
            MemMgr_BlockDesc pair[2] = {block2d(1, 2048, 1184), block2d(2, 1024, 592)};
            ASSERT_NE(LinkTiledMem_alloc(1, pair, 2), 0u) << "pair " << i;
            EXPECT_LT(pair[0].reserved, 0x64000000u);
            EXPECT_LT(pair[1].reserved, 0x6A800000u);
        }
        for (int i = 0; i < 4; ++i) {
            MemMgr_BlockDesc in = block1d(2088960);
            ASSERT_NE(LinkTiledMem_alloc(1, &in, 1), 0u) << "input " << i;
        }
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 48u);
    }));
    g_board = nullptr;
}

// "ParqetMgr:REMOTE" through a client as the firmware's stub uses it: the
// eleven names resolve; Alloc_skel fills the descriptors and returns the
// handle; short requests are refused without a write past the data;
// Free_skel frees by handle.
TEST(LinkTiledMem, ServerAsTheStubCallsIt) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        LinkTiledMem_resetForTest_P();
        MessageQ_resetForTest_P();
        HeapBufMP_Params hp;
        HeapBufMP_Params_init(&hp);
        hp.sharedAddr = at(kRegion1 + 0x20000);
        hp.blockSize = 256;
        hp.numBlocks = 8;
        HeapBufMP_Handle heap = HeapBufMP_create(&hp);
        ASSERT_NE(heap, nullptr);
        MessageQ_registerHeap(HeapBufMP_getIHeap(heap), 0);
        ASSERT_EQ(LinkTiledMem_startServer(), 0);
        RcmClient_init();
        RcmClient_Params cp;
        RcmClient_Params_init(&cp);
        cp.heapId = 0;
        RcmClient_Handle c = nullptr;
        ASSERT_EQ(RcmClient_create(MEMMGR_REMOTE_SERVER, &cp, &c), 0);
        const char* names[] = {"MemMgr_PageSize_skel", "MemMgr_Alloc_skel", "MemMgr_Free_skel", "MemMgr_Map_skel",
                               "MemMgr_UnMap_skel", "MemMgr_Is1DBlock_skel", "MemMgr_Is2DBlock_skel",
                               "MemMgr_IsMapped_skel", "MemMgr_GetStride_skel", "ParqetMem_GetStride_skel",
                               "ParqetMem_VirtToPhys_skel"};
        uint32_t idx[11];
        for (int i = 0; i < 11; ++i) EXPECT_EQ(RcmClient_getSymbolIndex(c, names[i], &idx[i]), 0) << names[i];
        auto call = [&](uint32_t fxn, uint32_t size, const void* in, void* out, int32_t* result) {
            RcmClient_MsgBody *m = nullptr, *r = nullptr;
            EXPECT_EQ(RcmClient_alloc(c, size, &m), 0);
            m->fxnIdx = fxn;
            std::memcpy(m->data, in, size);
            int32_t st = RcmClient_exec(c, m, &r);
            if (r) {
                *result = r->result;
                if (out) std::memcpy(out, r->data, size);
                RcmClient_free(c, r);
            }
            return st;
        };
        struct {
            uint32_t proc, count;
            MemMgr_BlockDesc d[2];
        } req = {1, 2, {block2d(2, 64, 64), block1d(5000)}}, rep;
        int32_t handle = 0;
        ASSERT_EQ(call(idx[1], sizeof req, &req, &rep, &handle), 0);
        EXPECT_GT(handle, 0);
        EXPECT_EQ(rep.d[0].stride, 32768u);
        EXPECT_GE(rep.d[0].reserved, 0x68000000u);
        EXPECT_LT(rep.d[0].reserved, 0x70000000u);
        EXPECT_GE(rep.d[1].reserved, 0x78000000u);
        EXPECT_EQ(rep.d[1].stride, 4096u);
        EXPECT_NE(rep.d[1].hostWord, 0u);
        // A count that the data does not hold: refused (0), nothing kept.
        int32_t r = 1;
        req.count = 3;
        ASSERT_EQ(call(idx[1], sizeof req, &req, nullptr, &r), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 2u);
        uint32_t freeReq[2] = {1, uint32_t(handle)};
        ASSERT_EQ(call(idx[2], 8, freeReq, nullptr, &r), 0);
        EXPECT_EQ(r, 0);
        ASSERT_EQ(call(idx[2], 8, freeReq, nullptr, &r), 0);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 0u);
        RcmClient_delete(&c);
    }));
    g_board = nullptr;
}
