// The firmware's media clock "OMX.VK.MMSCLOCK" driven from host processes
// through the host's OpenMAX core on a booted board (the sample program's
// image as the MPU, the SysM3 stand-in and mediacore). Every time is board
// time: the clock's waits cost no real time.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_Other.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "link_tiledmem.h"
#include "omx_host_core.h"

namespace {

constexpr const char* kClock = "OMX.VK.MMSCLOCK";
constexpr uint64_t kMs = 1000000ull;   // ns
constexpr uint64_t kStepNs = 5000 * kMs;
// A call the firmware answers at once still crosses the link: well below
// any of the waits the tests ask for.
constexpr uint64_t kPromptNs = 50 * kMs;
// What a callback may take from the firmware to the client.
constexpr uint64_t kDeliveryNs = 2 * kMs;
const OMX_S64 kMax = 0x7FFFFFFFFFFFFFFFll;

struct Api {
    decltype(&OMX_Init) init;
    decltype(&OMX_Deinit) deinit;
    decltype(&OMX_GetHandle) getHandle;
    decltype(&OMX_FreeHandle) freeHandle;
    decltype(&OMX_HostSetProcessId) setPid;
    decltype(&LinkTiledMem_alloc) tiledAlloc;
    decltype(&LinkTiledMem_free) tiledFree;
    decltype(&LinkTiledMem_hostView) hostView;
};

OMX_VERSIONTYPE v1100() {
    OMX_VERSIONTYPE v;
    v.nVersion = 0x00000101;
    return v;
}

// An update as a client got it.
struct Fill {
    OMX_U32 nPort;
    uint64_t nAtNs;
    OMX_U32 nFilledLen;
    OMX_VK_TIME_MEDIATIMEUPDATE u;
};

// One client of one clock: its callbacks record the state-set completions
// and the updates with the board time they came at.
struct ClockClient {
    sim::Board& board;
    const Api& api;
    sim::BoardEvent wake;
    std::mutex m;
    std::vector<OMX_U32> completed;
    std::vector<Fill> fills;
    std::vector<OMX_BUFFERHEADERTYPE*> free[2];
    std::vector<OMX_BUFFERHEADERTYPE*> all[2];
    OMX_HANDLETYPE h = nullptr;
    std::vector<uint32_t> blocks;   // tiled allocations of the buffers

    ClockClient(sim::Board& b, const Api& a) : board(b), api(a), wake(b.clock()) {}

    uint64_t now() { return board.clock().now_ns(); }

    template <typename Pred>
    bool settle(Pred pred, uint64_t timeoutNs = kStepNs) {
        const uint64_t end = now() + timeoutNs;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m);
                if (pred()) return true;
            }
            const uint64_t t = now();
            if (t >= end || !wake.wait(end - t)) {
                std::lock_guard<std::mutex> lk(m);
                return pred();
            }
        }
    }
    size_t nfills() {
        std::lock_guard<std::mutex> lk(m);
        return fills.size();
    }

    OMX_ERRORTYPE open(OMX_U32 nBuffers) {
        OMX_CALLBACKTYPE cb = {OnEvent, OnEmptyDone, OnFillDone};
        OMX_ERRORTYPE e = api.getHandle(&h, const_cast<char*>(kClock), this, &cb);
        for (OMX_U32 p = 0; p < 2 && e == OMX_ErrorNone; ++p) {
            OMX_PARAM_PORTDEFINITIONTYPE d = port_definition(p);
            d.nBufferCountActual = nBuffers;
            e = OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d);
        }
        return e;
    }
    OMX_PARAM_PORTDEFINITIONTYPE port_definition(OMX_U32 p) {
        OMX_PARAM_PORTDEFINITIONTYPE d = {};
        d.nSize = sizeof d;
        d.nVersion = v1100();
        d.nPortIndex = p;
        EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        return d;
    }
    // A one-page block of the tiled window, which the firmware and the host
    // both reach (the clock's own buffers come from the firmware's private
    // heap), as the host's pointer.
    OMX_U8* shared_block() {
        MemMgr_BlockDesc desc = {};
        desc.pixelFormat = 4;
        desc.dim.len = 4096;
        const uint32_t handle = api.tiledAlloc(1, &desc, 1);
        if (handle == 0) return nullptr;
        blocks.push_back(handle);
        return static_cast<OMX_U8*>(api.hostView(desc.reserved));
    }
    // The client's buffers of every port, nBytes each, on its own memory.
    bool use_buffers(OMX_U32 nBytes = 48) {
        for (OMX_U32 p = 0; p < 2; ++p)
            for (OMX_U32 k = 0, c = port_definition(p).nBufferCountActual; k < c; ++k) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                OMX_U8* mem = shared_block();
                if (mem == nullptr || OMX_UseBuffer(h, &b, p, nullptr, nBytes, mem) != OMX_ErrorNone) return false;
                all[p].push_back(b);
                std::lock_guard<std::mutex> lk(m);
                free[p].push_back(b);
            }
        return true;
    }
    size_t ncompleted() {
        std::lock_guard<std::mutex> lk(m);
        return completed.size();
    }
    bool reached(OMX_STATETYPE st, size_t n) {
        return settle([&] { return completed.size() > n && completed.back() == OMX_U32(st); });
    }
    bool go(OMX_STATETYPE st) {
        const size_t n = ncompleted();
        if (OMX_SendCommand(h, OMX_CommandStateSet, st, nullptr) != OMX_ErrorNone) return false;
        if (st == OMX_StateIdle && all[0].empty() && !use_buffers()) return false;
        if (st == OMX_StateLoaded)
            for (OMX_U32 p = 0; p < 2; ++p) {
                for (auto* b : all[p]) OMX_FreeBuffer(h, p, b);
                all[p].clear();
            }
        return reached(st, n);
    }
    ~ClockClient() {
        for (uint32_t b : blocks) api.tiledFree(b);
    }
    bool executing(OMX_U32 nBuffers) {
        return open(nBuffers) == OMX_ErrorNone && go(OMX_StateIdle) && go(OMX_StateExecuting);
    }
    // Queues a free buffer of the port for the next update, once one has
    // come back.
    bool fill(OMX_U32 p) {
        OMX_BUFFERHEADERTYPE* b = nullptr;
        if (!settle([&] { return !free[p].empty(); })) return false;
        {
            std::lock_guard<std::mutex> lk(m);
            if (free[p].empty()) return false;
            b = free[p].back();
            free[p].pop_back();
        }
        b->nFilledLen = 0;
        b->nOffset = 0;
        return OMX_FillThisBuffer(h, b) == OMX_ErrorNone;
    }

    OMX_ERRORTYPE clock_state(OMX_TIME_CLOCKSTATE e, OMX_U32 nWaitMask = 0) {
        OMX_TIME_CONFIG_CLOCKSTATETYPE s = {sizeof s, v1100(), e, 0, 0, nWaitMask};
        return OMX_SetConfig(h, OMX_IndexConfigTimeClockState, &s);
    }
    OMX_ERRORTYPE scale(OMX_S32 x) {
        OMX_TIME_CONFIG_SCALETYPE s = {sizeof s, v1100(), x};
        return OMX_SetConfig(h, OMX_IndexConfigTimeScale, &s);
    }
    OMX_ERRORTYPE reference(OMX_TICKS t) {
        OMX_TIME_CONFIG_TIMESTAMPTYPE s = {sizeof s, v1100(), 0, t};
        return OMX_SetConfig(h, OMX_IndexConfigTimeCurrentAudioReference, &s);
    }
    OMX_ERRORTYPE request(OMX_U32 port, OMX_TICKS t, OMX_TICKS offset = 0) {
        OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE r = {sizeof r, v1100(), port, nullptr, t, offset};
        return OMX_SetConfig(h, OMX_IndexConfigTimeMediaTimeRequest, &r);
    }
    OMX_TICKS get_time(OMX_INDEXTYPE i) {
        OMX_TIME_CONFIG_TIMESTAMPTYPE s = {sizeof s, v1100(), 0, -1};
        EXPECT_EQ(OMX_GetConfig(h, i, &s), OMX_ErrorNone);
        return s.nTimestamp;
    }
    OMX_TICKS media_time() { return get_time(OMX_IndexConfigTimeCurrentMediaTime); }
    OMX_TICKS wall_time() { return get_time(OMX_IndexConfigTimeCurrentWallTime); }

    static ClockClient* of(OMX_PTR app) { return static_cast<ClockClient*>(app); }
    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
        {
            std::lock_guard<std::mutex> lk(of(app)->m);
            if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) of(app)->completed.push_back(d2);
        }
        of(app)->wake.set();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
    static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        ClockClient* c = of(app);
        Fill f{b->nOutputPortIndex, c->now(), b->nFilledLen, {}};
        memcpy(&f.u, b->pBuffer, std::min<OMX_U32>(b->nFilledLen, sizeof f.u));
        {
            std::lock_guard<std::mutex> lk(c->m);
            for (OMX_U32 p = 0; p < 2; ++p)
                for (auto* x : c->all[p])
                    if (x == b) {
                        f.nPort = p;
                        c->free[p].push_back(b);
                    }
            c->fills.push_back(f);
        }
        c->wake.set();
        return OMX_ErrorNone;
    }
};

class OmxClockBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};

    ~OmxClockBoard() override { board.stop_images(); }

    void boot() {
        board.set_option("app.autostart", "0");
        ASSERT_TRUE(sim::test::load_images(board, {OMX_SAMPLE_APP_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::find(OMX_SAMPLE_APP_IMAGE, "OMX_Init", api.init, "OMX_Deinit", api.deinit,
                                    "OMX_GetHandle", api.getHandle, "OMX_FreeHandle", api.freeHandle,
                                    "OMX_HostSetProcessId", api.setPid, "LinkTiledMem_alloc", api.tiledAlloc,
                                    "LinkTiledMem_free", api.tiledFree, "LinkTiledMem_hostView", api.hostView));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(OMX_SAMPLE_APP_IMAGE), 0) << consoles();
    }
    std::string consoles() { return sim::test::consoles(board); }
};

}  // namespace

// Requests 1.5 s ahead return from SetConfig at once, more of them than the
// remote-call server has workers; meanwhile the host's calls to the clock
// and to another component are answered at once; each is fulfilled 2 ms
// ahead after a sleep of 1498 ms in 10 ms ticks. A request for a time
// already passed is fulfilled at once; the media time follows the
// reference and the scale.
TEST_F(OmxClockBoard, RequestsAheadDoNotHoldUpTheBoardAndAreFulfilledOnTime) {
    boot();
    api.setPid(51);
    ASSERT_EQ(api.init(), OMX_ErrorNone) << consoles();
    ClockClient c(board, api);
    ASSERT_TRUE(c.executing(4)) << consoles();
    ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);
    ASSERT_EQ(c.reference(0), OMX_ErrorNone);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.fill(0));

    const uint64_t t0 = c.now();
    const OMX_TICKS m0 = c.media_time();
    for (int i = 0; i < 4; ++i) {
        const uint64_t before = c.now();
        ASSERT_EQ(c.request(0, m0 + 1500000 + i * 100000), OMX_ErrorNone);
        EXPECT_LT(c.now() - before, kPromptNs) << "request " << i;
    }
    // The server still serves: the clock and another component answer at once.
    uint64_t before = c.now();
    const OMX_TICKS w0 = c.wall_time();
    EXPECT_GE(w0, OMX_TICKS(t0 / 1000) - 1000);
    OMX_CALLBACKTYPE none = {ClockClient::OnEvent, ClockClient::OnEmptyDone, ClockClient::OnFillDone};
    ClockClient other(board, api);
    OMX_HANDLETYPE hTtc = nullptr;
    ASSERT_EQ(api.getHandle(&hTtc, const_cast<char*>("OMX.VK.CORVAN1.MISC.TTC"), &other, &none), OMX_ErrorNone);
    OMX_STATETYPE st = OMX_StateInvalid;
    EXPECT_EQ(OMX_GetState(hTtc, &st), OMX_ErrorNone);
    EXPECT_EQ(api.freeHandle(hTtc), OMX_ErrorNone);
    EXPECT_LT(c.now() - before, 3 * kPromptNs);
    EXPECT_EQ(c.nfills(), 0u);

    ASSERT_TRUE(c.settle([&] { return c.fills.size() == 4; })) << consoles();
    for (int i = 0; i < 4; ++i) {
        const Fill& f = c.fills[i];
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(f.nPort, 0u);
        EXPECT_EQ(f.nFilledLen, 48u);
        EXPECT_EQ(f.u.eUpdateType, OMX_TIME_UpdateRequestFulfillment);
        EXPECT_EQ(f.u.nMediaTimestamp, m0 + 1500000 + i * 100000);
        EXPECT_EQ(f.u.nOffset, 2000);
        EXPECT_EQ(f.u.xScale, 0x10000);
        const uint64_t after = f.nAtNs - t0 - i * 100 * kMs;
        EXPECT_GE(after, 1490 * kMs);
        EXPECT_LE(after, 1500 * kMs + kDeliveryNs);
        // Sent 2 ms before the moment it names.
        EXPECT_LE(f.u.nWallTimeAtMediaTime, OMX_TICKS(f.nAtNs / 1000) + 2000);
        EXPECT_GE(f.u.nWallTimeAtMediaTime, OMX_TICKS(f.nAtNs / 1000) + 2000 - OMX_TICKS(kDeliveryNs / 1000));
    }

    ASSERT_TRUE(c.fill(1));
    before = c.now();
    ASSERT_EQ(c.request(1, c.media_time() - 1), OMX_ErrorNone);
    ASSERT_TRUE(c.settle([&] { return c.fills.size() == 5; }));
    EXPECT_LT(c.fills[4].nAtNs - before, 2 * kPromptNs);
    EXPECT_EQ(c.fills[4].nPort, 1u);
    EXPECT_EQ(c.fills[4].u.nOffset, OMX_TICKS(0x00000000FFFFFFFFll));

    // At scale 2 the media time runs twice as fast as the wall time.
    ASSERT_EQ(c.scale(0x20000), OMX_ErrorNone);
    const OMX_TICKS m1 = c.media_time(), wall1 = c.wall_time();
    sim::BoardEvent pause(board.clock());
    EXPECT_FALSE(pause.wait(200 * kMs));
    const OMX_TICKS wall2 = c.wall_time(), m2 = c.media_time();
    // The wall time counts at 32768 Hz: readings are good to 31 us.
    EXPECT_GE(wall2, wall1 + 200000 - 31);
    EXPECT_GE(m2 - m1, 2 * (wall2 - wall1) - 2 * 31);
    EXPECT_LE(m2 - m1, 2 * (wall2 - wall1) + 2 * OMX_TICKS(2 * kPromptNs / 1000));

    EXPECT_TRUE(c.go(OMX_StateIdle));
    EXPECT_TRUE(c.go(OMX_StateLoaded));
    EXPECT_EQ(api.freeHandle(c.h), OMX_ErrorNone);
    EXPECT_EQ(api.deinit(), OMX_ErrorNone);
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

// Two host processes, each with its own clock, interleave requests: every
// one is fulfilled, in time order, none lost. One process then frees its
// clock with requests pending: nothing reaches it afterwards and the
// firmware goes on serving the other.
TEST_F(OmxClockBoard, TwoProcessesAndTwoClocksFulfilInTimeOrderAndFreeingCancels) {
    boot();
    struct Side {
        uint32_t pid;
        OMX_S64 firstUs;
        bool freeWithPending;
        bool ok = false;
        std::vector<Fill> fills;
        size_t fillsAfterFree = 0;
    } sides[2] = {{61, 300000, true, false, {}, 0}, {62, 500000, false, false, {}, 0}};
    const int kRequests = 4;
    auto body = [&](Side& s) {
        api.setPid(s.pid);
        if (api.init() != OMX_ErrorNone) return;
        ClockClient c(board, api);
        if (!c.executing(kRequests)) return;
        if (c.clock_state(OMX_TIME_ClockStateRunning) != OMX_ErrorNone || c.reference(0) != OMX_ErrorNone) return;
        for (int i = 0; i < kRequests; ++i)
            if (!c.fill(0)) return;
        const OMX_TICKS m0 = c.media_time();
        // 300, 700, 1100, 1500 ms on one side; 500, 900, 1300, 1700 on the other.
        for (int i = kRequests - 1; i >= 0; --i)
            if (c.request(0, m0 + s.firstUs + i * 400000) != OMX_ErrorNone) return;
        if (!c.settle([&] { return c.fills.size() == size_t(kRequests); })) return;
        if (s.freeWithPending) {
            for (int i = 0; i < 2; ++i)
                if (!c.fill(0) || c.request(0, c.media_time() + 300000 + i * 100000) != OMX_ErrorNone) return;
            if (api.freeHandle(c.h) != OMX_ErrorNone) return;
            const size_t n = c.nfills();
            sim::BoardEvent pause(board.clock());
            pause.wait(1000 * kMs);
            s.fillsAfterFree = c.nfills() - n;
        } else {
            if (!c.go(OMX_StateIdle) || !c.go(OMX_StateLoaded) || api.freeHandle(c.h) != OMX_ErrorNone) return;
        }
        {
            std::lock_guard<std::mutex> lk(c.m);
            s.fills = c.fills;
        }
        s.ok = api.deinit() == OMX_ErrorNone;
    };
    {
        sim::BoardThread a(board.clock(), "process A", [&] { body(sides[0]); });
        sim::BoardThread b(board.clock(), "process B", [&] { body(sides[1]); });
    }

    uint64_t t0[2] = {};
    for (int k = 0; k < 2; ++k) {
        const Side& s = sides[k];
        SCOPED_TRACE("process " + std::to_string(s.pid));
        ASSERT_TRUE(s.ok) << consoles();
        ASSERT_EQ(s.fills.size(), size_t(kRequests));
        EXPECT_EQ(s.fillsAfterFree, 0u);
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(s.fills[i].u.eUpdateType, OMX_TIME_UpdateRequestFulfillment);
            EXPECT_EQ(s.fills[i].u.nOffset, 2000);
            if (i > 0) {
                EXPECT_EQ(s.fills[i].u.nMediaTimestamp - s.fills[i - 1].u.nMediaTimestamp, 400000) << "in time order";
                const uint64_t gap = s.fills[i].nAtNs - s.fills[i - 1].nAtNs;
                EXPECT_GE(gap, 390 * kMs);
                EXPECT_LE(gap, 410 * kMs);
            }
        }
        t0[k] = s.fills[0].nAtNs;
    }
    // The two sides started about together: their fulfilments interleave.
    EXPECT_LT(t0[0], t0[1]);
    EXPECT_LT(t0[1], sides[0].fills[1].nAtNs);
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

// Hostile calls from the host get the checks' codes, never write beyond a
// buffer, and leave a clock that still works.
TEST_F(OmxClockBoard, HostileCallsAreRefusedAndTheFirmwareKeepsServing) {
    boot();
    api.setPid(71);
    ASSERT_EQ(api.init(), OMX_ErrorNone) << consoles();
    ClockClient c(board, api);
    ASSERT_EQ(c.open(1), OMX_ErrorNone) << consoles();

    // Port definitions: only the buffer count is taken.
    OMX_PARAM_PORTDEFINITIONTYPE d = c.port_definition(1);
    d.nBufferSize = 4;
    d.eDir = OMX_DirInput;
    d.eDomain = OMX_PortDomainVideo;
    EXPECT_EQ(OMX_SetParameter(c.h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
    d = c.port_definition(1);
    EXPECT_EQ(d.nBufferSize, 48u);
    EXPECT_EQ(d.eDir, OMX_DirOutput);
    EXPECT_EQ(d.eDomain, OMX_PortDomainOther);
    d.nPortIndex = 5;
    EXPECT_EQ(OMX_SetParameter(c.h, OMX_IndexParamPortDefinition, &d), OMX_ErrorBadPortIndex);
    const size_t n0 = c.ncompleted();
    ASSERT_EQ(OMX_SendCommand(c.h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    OMX_BUFFERHEADERTYPE* small = nullptr;
    EXPECT_NE(OMX_UseBuffer(c.h, &small, 0, nullptr, 4, c.shared_block()), OMX_ErrorNone) << "a buffer below 48 bytes";
    ASSERT_TRUE(c.use_buffers());
    ASSERT_TRUE(c.reached(OMX_StateIdle, n0)) << consoles();
    ASSERT_TRUE(c.go(OMX_StateExecuting)) << consoles();
    ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);

    struct Case {
        const char* name;
        OMX_S32 xScale;
        OMX_U32 port;
        OMX_TICKS T, O;
        OMX_ERRORTYPE e;
    };
    const Case cases[] = {
        {"port 5", 0x10000, 5, 0, 0, OMX_ErrorBadPortIndex},
        {"port 2", 0x10000, 2, 0, 0, OMX_ErrorBadPortIndex},
        {"T INT64_MAX", 0x10000, 0, kMax, 0, OMX_ErrorNone},
        {"T INT64_MIN, offset 1", 0x10000, 0, -kMax - 1, 1, OMX_ErrorBadParameter},
        {"offset INT64_MAX at scale 2", 0x20000, 0, 0, kMax, OMX_ErrorBadParameter},
        {"negative time", 0x10000, 0, -5000000, 0, OMX_ErrorNone},
        {"negative offset", 0x10000, 0, kMax, -kMax, OMX_ErrorBadParameter},
        {"xScale -1", -1, 0, -kMax - 1, 0, OMX_ErrorBadParameter},
        {"xScale 0x7FFFFFFF", 0x7FFFFFFF, 0, kMax, 0, OMX_ErrorNone},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The scale change takes the waiting buffer, if any: one is queued
        // again for the request.
        ASSERT_EQ(c.scale(k.xScale), OMX_ErrorNone);
        ASSERT_TRUE(c.settle([&] { return c.free[0].size() + c.free[1].size() == 2; }));
        ASSERT_TRUE(c.fill(0));
        EXPECT_EQ(c.request(k.port, k.T, k.O), k.e);
    }
    // Records whose nSize lies: too short for the index, or longer than it.
    uint8_t big[256] = {};
    OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE r = {8, v1100(), 0, nullptr, 0, 0};
    memcpy(big, &r, sizeof r);
    EXPECT_EQ(OMX_SetConfig(c.h, OMX_IndexConfigTimeMediaTimeRequest, big), OMX_ErrorBadParameter);
    r.nSize = 20;
    memcpy(big, &r, sizeof r);
    EXPECT_EQ(OMX_GetConfig(c.h, OMX_IndexConfigTimeClockState, big), OMX_ErrorBadParameter);
    r.nSize = sizeof big;
    memcpy(big, &r, sizeof r);
    EXPECT_EQ(OMX_GetConfig(c.h, OMX_IndexConfigTimeClockState, big), OMX_ErrorNone);
    OMX_TIME_CONFIG_CLOCKSTATETYPE st;
    memcpy(&st, big, sizeof st);
    EXPECT_EQ(st.eState, OMX_TIME_ClockStateRunning);
    EXPECT_EQ(big[sizeof st], 0) << "nothing written past the record";

    // Still a working clock.
    ASSERT_EQ(c.scale(0x10000), OMX_ErrorNone);
    ASSERT_EQ(c.reference(0), OMX_ErrorNone);
    ASSERT_TRUE(c.settle([&] { return c.free[0].size() + c.free[1].size() == 2; }));
    ASSERT_TRUE(c.fill(0));
    const size_t n = c.nfills();
    ASSERT_EQ(c.request(0, c.media_time() + 100000), OMX_ErrorNone);
    ASSERT_TRUE(c.settle([&] { return c.fills.size() > n; })) << consoles();
    EXPECT_EQ(c.fills.back().u.nOffset, 2000);
    EXPECT_EQ(api.freeHandle(c.h), OMX_ErrorNone);
    EXPECT_EQ(api.deinit(), OMX_ErrorNone);
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}
