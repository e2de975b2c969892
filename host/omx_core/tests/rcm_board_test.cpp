// Remote commands across the board: the host's link image (MPU), the SysM3
// stand-in and an AppM3 test image (rcm_app_image.cpp). The firmware's
// tiled-memory client allocates 1-D and 2-D blocks through the host's
// "ParqetMgr:REMOTE" and through a host process's callback server, and
// frees them; the firmware calls the callback server's functions; and a
// plain host thread exec's firmware functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_rcm.h"
#include "link_tiledmem.h"
#include "omx_cb_server.h"
#include "rcm_board_control.h"

using namespace rcmboard;

namespace {

struct Api {
    decltype(&Link_waitAttached) waitAttached;
    decltype(&LinkRcm_clientCreate) clientCreate;
    decltype(&LinkRcm_clientDelete) clientDelete;
    decltype(&LinkRcm_getSymbolIndex) getSymbolIndex;
    decltype(&LinkRcm_alloc) alloc;
    decltype(&LinkRcm_free) free;
    decltype(&LinkRcm_exec) exec;
    decltype(&LinkRcm_acquireJobId) acquireJobId;
    decltype(&LinkRcm_releaseJobId) releaseJobId;
    decltype(&LinkTiledMem_hostView) hostView;
    decltype(&LinkTiledMem_liveBlocks) liveBlocks;
    decltype(&LinkTiledMem_hostRow) hostRow;
    decltype(&LinkTiledMem_pitchOf) pitchOf;
    decltype(&LinkTiledMem_fwAddrOf) fwAddrOf;
    decltype(&OmxCb_Params_init) cbParamsInit;
    decltype(&OmxCb_serverCreate) cbCreate;
    decltype(&OmxCb_serverDelete) cbDelete;
    decltype(&OmxCb_skelIndex) skelIndex;
    decltype(&OmxCb_exitCount) exitCount;
};

// The proxy's event callback: runs on the link's worker tasks, in job order.
std::vector<uint32_t> g_events;
std::atomic<int> g_eventCalls{0};
int32_t on_event(uint32_t, uint32_t* data) {
    g_events.push_back(data[0]);
    g_eventCalls.fetch_add(1);
    return 0;
}

uint32_t word(uint32_t w) { return ctl()[w]; }

class RcmBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};

    ~RcmBoard() override { board.stop_images(); }

    void boot() {
        ASSERT_TRUE(sim::test::load_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, RCM_APP_IMAGE}));
        ASSERT_TRUE(sim::test::find(HOST_LINK_IMAGE,
                                    "Link_waitAttached", api.waitAttached,
                                    "LinkRcm_clientCreate", api.clientCreate,
                                    "LinkRcm_clientDelete", api.clientDelete,
                                    "LinkRcm_getSymbolIndex", api.getSymbolIndex,
                                    "LinkRcm_alloc", api.alloc,
                                    "LinkRcm_free", api.free,
                                    "LinkRcm_exec", api.exec,
                                    "LinkRcm_acquireJobId", api.acquireJobId,
                                    "LinkRcm_releaseJobId", api.releaseJobId,
                                    "LinkTiledMem_hostView", api.hostView,
                                    "LinkTiledMem_liveBlocks", api.liveBlocks,
                                    "LinkTiledMem_hostRow", api.hostRow,
                                    "LinkTiledMem_pitchOf", api.pitchOf,
                                    "LinkTiledMem_fwAddrOf", api.fwAddrOf,
                                    "OmxCb_Params_init", api.cbParamsInit,
                                    "OmxCb_serverCreate", api.cbCreate,
                                    "OmxCb_serverDelete", api.cbDelete,
                                    "OmxCb_skelIndex", api.skelIndex,
                                    "OmxCb_exitCount", api.exitCount));
        ASSERT_TRUE(sim::test::start_images(board));
        // No deadline here: the attach handshakes are polls, and a pending
        // deadline would let board time jump to it while they poll.
        ASSERT_EQ(api.waitAttached(1000), 0) << consoles();
    }

    // The callback server of host process kPid, whose event row is on_event.
    OmxCb_Server cb = nullptr;
    void serve_callbacks() {
        OmxCb_Params p;
        api.cbParamsInit(&p);
        p.skelFxns[OmxCb_ROW_EVENT_HANDLER] = on_event;
        ASSERT_EQ(api.cbCreate(kCbServer, kPid, &p, &cb), 0);
    }

    bool halted() { return sim::test::any_halted(board); }
    std::string consoles() { return sim::test::consoles(board); }
    // Runs the board until pred holds or a processor stops, for at most 60 s
    // of board time.
    template <typename P>
    bool settle(P pred) {
        sim::test::run_for(board, [&] { return pred() || halted(); }, 60000);
        return pred();
    }
    // The host's view of a block holds what the firmware wrote through its
    // own address.
    void expect_same_bytes(uint32_t fwAddr, uint32_t hostWord, uint32_t stride, uint32_t lines) {
        ASSERT_NE(fwAddr, 0u);
        auto* host = static_cast<const uint8_t*>(api.hostView(fwAddr));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(uint32_t(reinterpret_cast<uintptr_t>(host)), hostWord);
        EXPECT_NE(uintptr_t(host), uintptr_t(fwAddr));   // another mapping of the same bytes
        for (uint32_t l = 0; l < lines; l += lines > 8 ? lines / 8 : 1) {
            uint32_t v;
            std::memcpy(&v, host + l * stride, 4);
            EXPECT_EQ(v, kPattern | l) << "line " << l;
        }
    }
};

}  // namespace

// One board (the link image keeps process-wide state between boards):
// first the stub path, where "MemMgr_Alloc_skel" gives each block its place
// in the tiled window (8-bit and 16-bit containers, 1-D pages), its host
// view and a handle, the stub reports the firmware's pitch 0x4000 and
// "MemMgr_Free_skel" frees by handle; then the callback server of host
// process 77 with MemMgr_Alloc and MemMgr_Free of the firmware's client, the
// index answer, fxnExit, job ids and the event callbacks of one job in
// order; then a plain host thread exec's firmware functions.
TEST_F(RcmBoard, TiledMemoryCallbacksAndHostCalls) {
    boot();
    ASSERT_NO_FATAL_FAILURE(serve_callbacks());
    ASSERT_TRUE(settle([] { return word(kStubDone) == 1; })) << consoles();
    EXPECT_GE(word(kStub1DAddr), 0x78000000u);
    EXPECT_LT(word(kStub1DAddr), 0x80000000u);
    EXPECT_EQ(word(kStub1DStride), 0x4000u);
    EXPECT_GE(word(kStub2DAddr0), 0x60000000u);
    EXPECT_LT(word(kStub2DAddr0), 0x68000000u);
    EXPECT_GE(word(kStub2DAddr1), 0x68000000u);
    EXPECT_LT(word(kStub2DAddr1), 0x70000000u);
    EXPECT_EQ(word(kStub2DStride0), 0x4000u);
    EXPECT_EQ(word(kStubFree1D), 0u);
    EXPECT_EQ(word(kStubFree2D), 0u);
    // Freed blocks keep their bytes: what the firmware wrote is there.
    expect_same_bytes(word(kStub1DAddr), word(kStub1DHost), 4, 1);
    expect_same_bytes(word(kStub2DAddr0), word(kStub2DHost0), 16384, 480);
    EXPECT_EQ(uint32_t(reinterpret_cast<uintptr_t>(api.hostView(word(kStub2DAddr1)))), word(kStub2DHost1));
    EXPECT_NE(board.console(sim::kProcAppM3).find("MemMgr_init:Registering heap 2 with MessageQ....Done\n"),
              std::string::npos)
        << consoles();

    ASSERT_TRUE(settle([] { return word(kCbDone) == 1; })) << consoles();
    EXPECT_EQ(word(kCbErrors), 0u);
    EXPECT_EQ(word(kCbRegister), 0u);
    EXPECT_EQ(word(kCb2DStride), 16384u);
    expect_same_bytes(word(kCb2DAddr), word(kCb2DHost), 16384, 64);
    expect_same_bytes(word(kCb1DAddr), word(kCb1DHost), 4, 1);
    EXPECT_EQ(word(kCbFree2D), 0u);
    EXPECT_EQ(word(kCbFree1D), 0u);
    EXPECT_EQ(api.liveBlocks(), 0u);
    EXPECT_EQ(word(kCbEventIndex), api.skelIndex(OmxCb_ROW_EVENT_HANDLER));
    EXPECT_EQ(word(kCbEventLooked), api.skelIndex(OmxCb_ROW_EVENT_HANDLER));
    EXPECT_EQ(word(kCbExit), 0u);
    EXPECT_EQ(api.exitCount(), 1u);
    EXPECT_EQ(word(kCbJob), 1u);
    EXPECT_EQ(word(kCbEventSent), 3u);
    ASSERT_TRUE(settle([] { return g_eventCalls.load() == 3; })) << consoles();
    EXPECT_EQ(g_events, (std::vector<uint32_t>{0, 1, 2}));

    // A plain host thread calls the firmware's server.
    struct Result {
        int32_t created = 1, sum = 1, fail = 1, job = 1;
        int32_t sumResult = 0, product = 0, failResult = 0;
        uint16_t jobId = 0;
        std::atomic<bool> done{false};
    } res;
    ASSERT_TRUE(settle([] { return word(kAppServing) == 1; }));
    sim::BoardThread host(board.clock(), "host caller", [&] {
        RcmClient_Handle c = nullptr;
        res.created = api.clientCreate(kAppServer, 1, &c);
        if (res.created != 0) {
            res.done = true;
            return;
        }
        uint32_t sum = 0, fail = 0;
        api.getSymbolIndex(c, "fw_sum", &sum);
        api.getSymbolIndex(c, "fw_fail", &fail);
        RcmClient_MsgBody *m = nullptr, *r = nullptr;
        api.alloc(c, 12, &m);
        m->fxnIdx = sum;
        m->poolId = 0x8001;
        m->data[0] = 20;
        m->data[1] = 22;
        res.sum = api.exec(c, m, &r);
        if (r) {
            res.sumResult = r->result;
            res.product = int32_t(r->data[2]);
            api.free(c, r);
        }
        api.alloc(c, 4, &m);
        m->fxnIdx = fail;
        res.fail = api.exec(c, m, &r);
        if (r) {
            res.failResult = r->result;
            api.free(c, r);
        }
        res.job = api.acquireJobId(c, &res.jobId);
        api.releaseJobId(c, res.jobId);
        api.clientDelete(&c);
        res.done = true;
    });
    ASSERT_TRUE(settle([&] { return res.done.load(); })) << consoles();
    host.join();
    EXPECT_EQ(res.created, 0) << consoles();
    EXPECT_EQ(res.sum, 0);
    EXPECT_EQ(res.sumResult, 42);
    EXPECT_EQ(res.product, 440);
    EXPECT_EQ(res.fail, RCM_CLIENT_FXN_FAILED);
    EXPECT_EQ(res.failResult, -9);
    EXPECT_EQ(res.job, 0);
    EXPECT_EQ(res.jobId, 1);
    EXPECT_EQ(api.cbDelete(&cb), 0);
}

namespace {
// The host's view of row `l` of a block, through the view's pitch.
uint32_t host_row_word(Api& api, uint32_t fwAddr, uint32_t l) {
    auto* row = static_cast<const uint8_t*>(api.hostRow(fwAddr, 0, l));
    if (!row) return 0;
    uint32_t v;
    std::memcpy(&v, row, 4);
    return v;
}
}  // namespace

// The tiled window's four views on the same board: a luma and chroma pair
// from the 2-D memory plug-in lies in the 8-bit and 16-bit views, a 32-bit
// block in the 32-bit view and a 1-D block at or above 0x78000000; what the
// firmware wrote at the start of each row is where the host reads it at
// the view's pitch, and a buffer offset in the 4096-pitch form reaches
// column and row as the firmware counts them.
TEST_F(RcmBoard, TiledViewsReadBackOnTheHostAtTheFirmwarePitch) {
    boot();
    ASSERT_NO_FATAL_FAILURE(serve_callbacks());
    ASSERT_TRUE(settle([] { return word(kViewDone) == 1; })) << consoles();
    EXPECT_EQ(word(kCbErrors), 0u) << consoles();
    EXPECT_EQ(word(kViewFreed), 0u);
    EXPECT_EQ(api.liveBlocks(), 0u);
    struct View {
        const char* what;
        uint32_t addr, stride, lo, hi, pitch;
    } views[] = {
        {"luma", word(kViewLuma), word(kViewLumaStride), 0x60000000u, 0x68000000u, 16384},
        {"chroma", word(kViewChroma), word(kViewChromaStride), 0x68000000u, 0x70000000u, 32768},
        {"32-bit", word(kView32), word(kView32Stride), 0x70000000u, 0x78000000u, 32768},
        {"1-D", word(kViewPage), 4096, 0x78000000u, 0x80000000u, 4096},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        EXPECT_GE(v.addr, v.lo);
        EXPECT_LT(v.addr, v.hi);
        EXPECT_EQ(v.stride, v.pitch);
        EXPECT_EQ(api.pitchOf(v.addr), v.pitch);
        for (uint32_t l = 0; l < 32; ++l) EXPECT_EQ(host_row_word(api, v.addr, l), kPattern | l) << "row " << l;
        // One piece per view: the host's rows are the firmware's pitch apart.
        auto* first = static_cast<uint8_t*>(api.hostView(v.addr));
        EXPECT_EQ(api.hostRow(v.addr, 0, 5), first + 5 * v.pitch);
        EXPECT_EQ(api.fwAddrOf(first + 5 * v.pitch + 8), v.addr + 5 * v.pitch + 8);
    }
    // An offset of 3 rows and 16 columns in the 4096-pitch form.
    const uint32_t luma = word(kViewLuma);
    EXPECT_EQ(api.hostRow(luma, 3 * 4096 + 16, 2), static_cast<uint8_t*>(api.hostView(luma)) + 5 * 16384 + 16);
    EXPECT_EQ(api.hostRow(0x5FFFF000u, 0, 0), nullptr);
    EXPECT_EQ(api.hostRow(0x67FFC000u, 0, 1), nullptr);   // past the 8-bit view
    EXPECT_EQ(api.pitchOf(0x80000000u), 0u);
    int local = 0;
    EXPECT_EQ(api.fwAddrOf(&local), 0u);
    EXPECT_EQ(api.cbDelete(&cb), 0);
}
