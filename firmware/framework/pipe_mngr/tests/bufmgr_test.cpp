// The buffer manager: frame records of every format, ordinary and 2-D, the
// reference count, and the tiled operations against MSP.DMM.
#include "bufmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "msp_dmm.h"
#include "recording_heap.h"

using bufmgr_test::RecordingHeap;

namespace {

// An allocator over the given heap with both ready flags set. BufMgr_AllocFrame answers 258 when
// either flag is 0, so a case that wants that answer clears one in a copy.
AIBH_BUFFER_ALLOC allocator(void* heap) {
    AIBH_BUFFER_ALLOC a;
    memset(&a, 0, sizeof a);
    a.bReady = 1;
    a.bReady2 = 1;
    a.hHeap = heap;
    return a;
}

// Everything not named here stays zero: no reference held, null planes, stride 0. The two widths
// are equal, so the expected stride is simply the width times the bytes per pixel.
BUFMGR_FRAME request(uint8_t format, bool tiled, uint32_t w, uint32_t h, uint32_t align) {
    BUFMGR_FRAME f;
    memset(&f, 0, sizeof f);
    f.eFormat = format;
    f.b2D = tiled ? 1 : 0;
    f.nWidth = f.nAllocWidth = w;
    f.nHeight = h;
    f.nAlign = align;
    return f;
}

// An absent plane is marked by all ones, not by null, so the checks compare with this value.
uint8_t* const kNone = BUFMGR_NO_PLANE;

// The Part's table: memory class of each code.
uint32_t class_of(uint32_t code) {
    // Classes 0 to 3 index the bytes-per-pixel table of the test below. Class 4 gathers the codes
    // that have no memory layout, and allocation must fail for them.
    switch (code) {
    case 2: return 0;
    case 22: case 23: case 24: case 25: return 1;
    case 6: case 7: case 8: case 9: case 12: case 13: case 17: case 18: case 19: return 2;
    case 10: case 14: case 15: case 16: return 3;
    default: return 4;
    }
}

// Outcomes are gathered inside the board's run and checked after it, one record for each pair of
// format code and tiled flag.
TEST(BufMgr, EveryFormatOrdinaryAnd2D) {
    i2c_test::FwBoard b;
    RecordingHeap heap(1 << 20);
    struct Got {
        uint32_t code, tiled, cls, status, stride, refs;
        std::vector<size_t> requests;
        int64_t plane1;  // from plane 0, or -1: all ones
        bool unusedAllOnes, handlesAllOnes, kept;
    };
    std::vector<Got> got;
    b.run([&] {
        AIBH_BUFFER_ALLOC a = allocator(heap.handle());
        for (uint32_t code = 0; code < 32; ++code)
            for (uint32_t tiled = 0; tiled < 2; ++tiled) {
                BUFMGR_FRAME f = request(uint8_t(code), tiled, 40, 6, 64);
                if (tiled) {  // the owner's tiled planes
                    // Made-up addresses: the test only compares them and never reads or writes
                    // through them.
                    f.pPlane[0] = reinterpret_cast<uint8_t*>(0x60000000);
                    f.pPlane[1] = reinterpret_cast<uint8_t*>(0x68000000);
                    f.pPlane[2] = f.pPlane[3] = kNone;
                }
                // Cleared for each frame, so the record holds this frame's heap requests alone.
                heap.requests.clear();
                // A braced list is evaluated left to right, so the allocation has run before the
                // stride, the count and the heap's requests are read. Moving those fields ahead of
                // the status would record the values from before the call. The -2 means that no
                // plane distance was taken.
                Got g{code, tiled, BufMgr_GetFormatClass(code), BufMgr_AllocFrame(&f, &a), f.nStride, f.nRefCount,
                      heap.requests, -2, false, false, false};
                if (g.status == 0) {
                    g.plane1 = f.pPlane[1] == kNone ? -1 : f.pPlane[1] - f.pPlane[0];
                    g.unusedAllOnes = f.pPlane[2] == kNone && f.pPlane[3] == kNone;
                    // Class 0 has two planes and so two 2-D handles, the others one. The handles
                    // past those must be all ones.
                    const uint32_t used2D = g.cls == 0 ? 2 : 1;
                    g.handlesAllOnes = true;
                    for (uint32_t i = used2D; i < 4; ++i) g.handlesAllOnes &= f.h2D[i] == BUFMGR_NO_2D_HANDLE;
                    g.kept = f.pPlane[0] == reinterpret_cast<uint8_t*>(0x60000000);
                    // Gives the block back before the next format, so the 64 rounds do not pile up
                    // in the heap.
                    BufMgr_ReleaseFrame(&f, &a);
                }
                got.push_back(g);
            }
    });
    ASSERT_EQ(got.size(), 64u);
    // Bytes per pixel in the first plane, by class. Class 0 counts 1 here because its chroma lies
    // in a second plane.
    const uint32_t bpp[4] = {1, 1, 2, 4};
    for (const Got& g : got) {
        SCOPED_TRACE("format " + std::to_string(g.code) + (g.tiled ? " 2-D" : " ordinary"));
        const uint32_t cls = class_of(g.code);
        EXPECT_EQ(g.cls, cls);
        if (cls == 4) {
            // Nothing allocated: an ordinary frame has no planes (514), a
            // 2-D one keeps its owner's and fails on the format (2).
            EXPECT_EQ(g.status, g.tiled ? 2u : 514u);
            EXPECT_TRUE(g.requests.empty());
            EXPECT_EQ(g.refs, 0u) << "a failed allocation holds nothing";
            continue;
        }
        ASSERT_EQ(g.status, 0u);
        EXPECT_EQ(g.refs, 1u);
        EXPECT_EQ(g.stride, 40 * bpp[cls]);
        if (g.tiled) {
            EXPECT_TRUE(g.requests.empty()) << "tiled planes come from their owner";
            EXPECT_TRUE(g.kept);
            EXPECT_TRUE(g.handlesAllOnes);
            continue;
        }
        // Class 0 adds one alignment per plane to its 3/2 bytes per pixel: 128 + 360 = 488. Its
        // luma takes 240 bytes, so the chroma starts at 256 and its 120 bytes end at 376, inside
        // the block. A class 2 frame asks for 40 * 2 * 6 = 480 with no such addition.
        const size_t block = cls == 0 ? 2 * 64 + 40 * 6 * 3 / 2 : 40 * bpp[cls] * 6;
        EXPECT_EQ(g.requests, (std::vector<size_t>{RecordingHeap::request_for(block, 64)}));
        EXPECT_EQ(g.plane1, cls == 0 ? 256 : -1) << "chroma after the luma, rounded up to the alignment";
        EXPECT_TRUE(g.unusedAllOnes);
    }
}

TEST(BufMgr, SizesCountsAndRefusals) {
    i2c_test::FwBoard b;
    RecordingHeap heap(1 << 21);
    std::vector<uint32_t> r;
    std::vector<size_t> requests;
    int64_t plane1Vga = 0, plane1Small = 0;
    // The starting values differ from the expected ones, so a step that did not run cannot pass
    // for a good result.
    uint32_t countAfterFirst = 0, countAfterFailure = 9;
    uint8_t* plane0AfterLast = nullptr;
    size_t freedAfterFirst = 9, freedAfterLast = 0;
    bool stillThere = false;
    b.run([&] {
        AIBH_BUFFER_ALLOC a = allocator(heap.handle());
        BUFMGR_FRAME vga = request(AIBH_FORMAT_NV12, false, 640, 480, 128);
        r.push_back(BufMgr_AllocFrame(&vga, &a));
        r.push_back(vga.nStride);
        plane1Vga = vga.pPlane[1] - vga.pPlane[0];
        // The luma is only 300 bytes, far below the alignment, so the chroma must move up to 4096.
        BUFMGR_FRAME small = request(AIBH_FORMAT_NV12, false, 100, 3, 4096);
        r.push_back(BufMgr_AllocFrame(&small, &a));
        plane1Small = small.pPlane[1] - small.pPlane[0];
        // Copied before the later attempts, so just the two good allocations are compared.
        requests = heap.requests;

        // Two references: the first release only counts down.
        vga.nRefCount = 2;
        vga.pPlane[0][0] = 0x5A;
        r.push_back(BufMgr_ReleaseFrame(&vga, &a));
        countAfterFirst = vga.nRefCount;
        freedAfterFirst = heap.freed.size();
        // Read while one reference is still held. After the next release the memory belongs to the
        // heap again.
        stillThere = vga.pPlane[0][0] == 0x5A;
        r.push_back(BufMgr_ReleaseFrame(&vga, &a));
        freedAfterLast = heap.freed.size();
        plane0AfterLast = vga.pPlane[0];
        r.push_back(BufMgr_ReleaseFrame(&small, &a));

        BUFMGR_FRAME none = request(AIBH_FORMAT_NONE, false, 64, 64, 32);
        r.push_back(BufMgr_AllocFrame(&none, &a));
        // A heap that refuses: 514, and the frame holds nothing.
        heap.refuse = 1;
        BUFMGR_FRAME refused = request(AIBH_FORMAT_UYVY, false, 64, 64, 32);
        r.push_back(BufMgr_AllocFrame(&refused, &a));
        countAfterFailure = refused.nRefCount;
        // A release at count 0 succeeds without counting below zero or freeing a block.
        r.push_back(BufMgr_ReleaseFrame(&refused, &a));  // nothing to drop
        r.push_back(BufMgr_AllocFrame(&refused, nullptr));
        r.push_back(BufMgr_ReleaseFrame(&refused, nullptr));
        // Each flag is cleared alone in a fresh copy, which shows that both are needed.
        AIBH_BUFFER_ALLOC unset = a;
        unset.bReady2 = 0;
        r.push_back(BufMgr_AllocFrame(&refused, &unset));
        unset = a;
        unset.bReady = 0;
        r.push_back(BufMgr_AllocFrame(&refused, &unset));
    });
    // In call order: the first allocation and its stride, the second allocation, three releases,
    // the format without memory, the refusing heap, the release of nothing, the null allocator
    // twice, then the two unset flags.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 640, 0, 0, 0, 0, 514, 514, 0, 514, 514, 258, 258})) << b.console();
    // 640 * 480 * 3 / 2 = 460800, plus 2 * 128, gives 461056. The small frame has 100 * 3 * 3 / 2
    // = 450 bytes plus two alignments.
    EXPECT_EQ(requests, (std::vector<size_t>{RecordingHeap::request_for(461056, 128),
                                             RecordingHeap::request_for(2 * 4096 + 450, 4096)}));
    EXPECT_EQ(plane1Vga, 307200);
    EXPECT_EQ(plane1Small, 4096);
    EXPECT_EQ(countAfterFirst, 1u);
    EXPECT_EQ(freedAfterFirst, 0u);
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(freedAfterLast, 1u);
    EXPECT_EQ(plane0AfterLast, kNone);
    EXPECT_EQ(countAfterFailure, 0u);
    EXPECT_EQ(heap.freed.size(), 2u) << "the refused frame freed nothing";
}

// ---- tiled operations ----------------------------------------------------------------------------

// MSP.DMM with its control calls counted: a handle whose control word
// counts and hands the call on to the provider's.
struct CountingDmm {
    MSP_COMPONENT_TYPE proxy;
    MSP_HANDLE real = nullptr;
    std::vector<uint32_t> commands;
};
// A plain function pointer carries no state, so the counting control finds its record here. It
// must be set before the first call through the proxy and points at a local of the running test.
CountingDmm* g_dmm;

// The handle passed in is the proxy, so it is ignored and the real one goes on. The command is
// noted before the call, so failing calls are counted too.
MSP_ERROR_TYPE counting_control(MSP_HANDLE, uint32_t cmd, void* p) {
    g_dmm->commands.push_back(cmd);
    return static_cast<MSP_COMPONENT_TYPE*>(g_dmm->real)->control(g_dmm->real, cmd, p);
}

TEST(BufMgr, TiledOperationsOnTheMemoryMapper) {
    i2c_test::FwBoard b;
    CountingDmm dmm;
    g_dmm = &dmm;
    std::vector<uint32_t> r;
    // The odd starting values show whether a call wrote its outputs.
    uint32_t id = 0x1234, address = 0x5678, idOff = 0x1234, addressOff = 0x5678, pagesBefore = 0, pagesHeld = 0,
             pagesAfter = 0;
    std::vector<uint32_t> allocCalls, accessCalls, offCalls;
    b.run([&] {
        // Starts from an empty mapper, which makes the first block's address predictable.
        MSP_DMM_resetForTest_P();
        ASSERT_EQ(MSP_init(&dmm.real, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_DMM_OPEN_TYPE o{16, 16, 8};
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(dmm.real)->open(dmm.real, &o), 0u);
        // Copied after open, so the proxy carries the opened component's fields, with only the
        // control entry replaced.
        dmm.proxy = *static_cast<MSP_COMPONENT_TYPE*>(dmm.real);
        dmm.proxy.control = counting_control;
        MSP_HANDLE h = &dmm.proxy;
        pagesBefore = MSP_DMM_freePagesForTest_P();

        // Off (the default): nothing is asked, nothing changes.
        r.push_back(BufMgr_GetTiledMapping());
        // With mapping off the call still answers 0, so success alone does not mean that the
        // outputs were filled.
        r.push_back(BufMgr_DmmAlloc2D(h, 64, 64, DMM_MODE_8BIT, &addressOff, &idOff));
        offCalls = dmm.commands;

        BufMgr_SetTiledMapping(1);
        r.push_back(BufMgr_DmmAlloc2D(h, 64, 64, DMM_MODE_8BIT, &address, &id));
        pagesHeld = MSP_DMM_freePagesForTest_P();
        allocCalls = dmm.commands;
        dmm.commands.clear();
        // Modes 0 to 2 each ask for one view address. Mode 3 is refused before the mapper is
        // reached.
        for (uint32_t mode : {0u, 1u, 2u, 3u}) r.push_back(BufMgr_DmmSetAccess(h, id, mode));
        accessCalls = dmm.commands;
        r.push_back(BufMgr_DmmFree2D(h, id));
        pagesAfter = MSP_DMM_freePagesForTest_P();
        r.push_back(BufMgr_DmmSetAccess(h, id, 0));  // gone
        r.push_back(BufMgr_DmmFree2D(h, id));
        // Starts at 0 because a failed allocation must set the identifier to all ones.
        uint32_t badId = 0;
        r.push_back(BufMgr_DmmAlloc2D(h, 64, 64, 7, &address, &badId));
        r.push_back(badId);
        // The switch takes no handle and outlives this test, so the default is put back for those
        // that follow.
        BufMgr_SetTiledMapping(0);
        static_cast<MSP_COMPONENT_TYPE*>(dmm.real)->close(dmm.real);
        MSP_deInit(dmm.real);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, MSP_ERROR_NOT_SUPPORTED, 0, 2, 2, 2, 0xFFFFFFFFu}))
        << b.console();
    EXPECT_TRUE(offCalls.empty());
    EXPECT_EQ(idOff, 0x1234u);
    EXPECT_EQ(addressOff, 0x5678u);
    EXPECT_EQ(id, 0x60000000u) << "the first 8-bit block of the container";
    EXPECT_EQ(address, 0x60000000u) << "its natural view from the container's base";
    EXPECT_EQ(allocCalls, (std::vector<uint32_t>{MSP_DMM_ALLOCATE, MSP_DMM_VIEW_ADDRESS}));
    EXPECT_EQ(accessCalls, (std::vector<uint32_t>{MSP_DMM_VIEW_ADDRESS, MSP_DMM_VIEW_ADDRESS, MSP_DMM_VIEW_ADDRESS}))
        << "mode 3 asks nothing";
    EXPECT_LT(pagesHeld, pagesBefore);
    EXPECT_EQ(pagesAfter, pagesBefore) << "free gives every page back";
}

}  // namespace
