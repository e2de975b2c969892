// "MSP.NODE.HS_REARRANGE": copy lists run against an independent assembly
// of the pieces, a frame without a list, and the list's blocks given back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "hs_rearrange_integration_module.h"
#include "omx_iss_cam_usecase.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFCu;
uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }

// Chains over a source of distinct bytes into a destination of 0xEE: each
// case's pieces {source offset, bytes, own destination offset or -1 to
// follow on} give the expected destination by direct placement.
TEST(HsRearrangeList, ChainsPlaceEachPieceWhereItBelongs) {
    struct Piece {
        uint32_t src, bytes;
        int32_t dst;
    };
    const struct {
        const char* what;
        std::vector<Piece> pieces;
        uint32_t ownBit;
    } cases[] = {
        {"one descriptor", {{0, 100, 0}}, 0},
        {"three following on", {{0, 50, 8}, {200, 30, -1}, {100, 20, -1}}, 0},
        {"a piece with its own destination (bit 26)", {{10, 40, 0}, {300, 60, 400}, {500, 16, -1}}, 1u << 26},
        {"own destination by bit 27", {{0, 8, 600}, {64, 8, 16}}, 1u << 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> src(1024), dst(1024, 0xEE), want(1024, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
        std::vector<MSP_NODE_HS_REARRANGE_DESC> d(c.pieces.size());
        uint32_t at = 0;
        for (size_t i = 0; i < d.size(); ++i) {
            const Piece& p = c.pieces[i];
            const bool own = i == 0 || p.dst >= 0;
            d[i].link = i + 1 < d.size() ? addr(&d[i + 1]) | (i & 1 ? 2u : 1u) : kEnd;
            d[i].control = 0x61000000u | p.bytes | (own && i > 0 ? c.ownBit : 0);
            if (own && i > 0 && !c.ownBit) d[i].control |= 1u << 26;
            d[i].source = addr(&src[p.src]);
            d[i].destination = own ? addr(&dst[p.dst]) : 0x12345678u;
            if (own) at = uint32_t(p.dst);
            memcpy(&want[at], &src[p.src], p.bytes);
            at += p.bytes;
        }
        uint32_t n = 0, bytes = 0;
        MSP_NODE_HS_REARRANGE_RunList(d.data(), &n, &bytes);
        EXPECT_EQ(n, d.size());
        uint32_t total = 0;
        for (const Piece& p : c.pieces) total += p.bytes;
        EXPECT_EQ(bytes, total);
        EXPECT_EQ(dst, want);
    }
}

const uint32_t kParam[2] = {0x38, 0x78};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kParam[0]);
}
MSP_ERROR_TYPE count(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
    return MSP_ERROR_NONE;
}

// Through the node: a frame whose record carries a one-descriptor list and
// its second block (both from a heap of their own) copies once, hands the
// set on once and gives both blocks back (the heap's free bytes as before,
// the record's pointers cleared); a frame without a list, or with a list
// but no second block, is handed on with nothing copied.
TEST(HsRearrange, RunsTheFramesListAndGivesItsBlocksBack) {
    i2c_test::FwBoard b;
    int events = 0;
    size_t freeBefore = 0, freeAfter = 0;
    uint32_t meta[2] = {9, 9};
    std::vector<uint8_t> copied, untouched;
    int eventsAfterFirst = 0;
    MSP_ERROR_TYPE st[3] = {99, 99, 99};
    static uint8_t arena[64 * 1024];
    b.run([&] {
        Thalos_IHeap* heap = Thalos_HeapMemCreate(arena, sizeof arena);
        Thalos_HeapStats s0;
        Thalos_MemGetStats(heap, &s0);
        freeBefore = s0.totalFreeSize;
        MSP_APPCBPARAM_TYPE cb{&events, count};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.HS_REARRANGE", MSP_PROFILE_REMOTE, &cb), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        ASSERT_EQ(c->open(h, &ctx), 0u);
        std::vector<uint8_t> src(300), dst(400, 0);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i + 1);
        auto* list = static_cast<MSP_NODE_HS_REARRANGE_DESC*>(VKMM_OSAL_Malloc(16, 1, 16, 0, heap));
        void* second = VKMM_OSAL_Malloc(64, 1, 4, 0, heap);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(second, nullptr);
        *list = MSP_NODE_HS_REARRANGE_DESC{kEnd, 0x61000000u | 300u, addr(src.data()), addr(dst.data() + 50)};
        BUFMGR_FRAME x{};
        x.nMetaData[0] = addr(list);
        x.nMetaData[1] = addr(second);
        UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set) = {UCWP_ENTRY_FRAME, &x};
        st[0] = c->process(h, &set, 0);
        copied = dst;
        meta[0] = x.nMetaData[0], meta[1] = x.nMetaData[1];
        Thalos_HeapStats s1;
        Thalos_MemGetStats(heap, &s1);
        freeAfter = s1.totalFreeSize;
        eventsAfterFirst = events;
        // No list; then a list without its second block.
        BUFMGR_FRAME none{};
        at(set) = {UCWP_ENTRY_FRAME, &none};
        st[1] = c->process(h, &set, 0);
        std::vector<uint8_t> dst2(400, 0);
        MSP_NODE_HS_REARRANGE_DESC alone{kEnd, 0x61000000u | 10u, addr(src.data()), addr(dst2.data())};
        BUFMGR_FRAME half{};
        half.nMetaData[0] = addr(&alone);
        at(set) = {UCWP_ENTRY_FRAME, &half};
        st[2] = c->process(h, &set, 0);
        untouched = dst2;
        EXPECT_EQ(half.nMetaData[0], addr(&alone));
        MSP_deInit(h);
    });
    EXPECT_EQ(st[0], 0u);
    EXPECT_EQ(eventsAfterFirst, 1);
    ASSERT_EQ(copied.size(), 400u);
    for (size_t i = 0; i < 400; ++i) {
        const uint8_t want = i >= 50 && i < 350 ? uint8_t(i - 50 + 1) : 0;
        ASSERT_EQ(copied[i], want) << i;
    }
    EXPECT_EQ(meta[0], 0u);
    EXPECT_EQ(meta[1], 0u);
    EXPECT_EQ(freeAfter, freeBefore) << "the list and its second block are given back";
    EXPECT_EQ(st[1], 0u);
    EXPECT_EQ(st[2], 0u);
    EXPECT_EQ(events, 3);
    EXPECT_EQ(untouched, std::vector<uint8_t>(400, 0));
}

}  // namespace
