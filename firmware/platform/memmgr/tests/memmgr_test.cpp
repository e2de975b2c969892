// The tiled-memory client on one processor, with local remote command
// servers standing in for the host's callback server and for
// "ParqetMgr:REMOTE": the start-up wait for the message heaps, the client
// registry, the alloc and free requests and results, tiled heaps, and the
// stub path with its allocation map.
#include <gtest/gtest.h>

#include <vector>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "MultiProc.h"
#include "RcmServer.h"
#include "ipc_test.h"
#include "memmgr.h"

using namespace ipctest;

namespace {

HeapBufMP_Handle make_heap(const char* name, uint32_t off) {
    HeapBufMP_Params p;
    HeapBufMP_Params_init(&p);
    p.sharedAddr = at(kRegion1 + off);
    p.blockSize = 256;
    p.numBlocks = 8;
    p.name = name;
    return HeapBufMP_create(&p);
}

// Names live in the process's name servers beyond one board: every test
// deletes what it named.
HeapBufMP_Handle g_heaps[2];
std::vector<RcmServer_Handle> g_servers;

void finish() {
    for (RcmServer_Handle& s : g_servers) RcmServer_delete(&s);
    g_servers.clear();
    for (HeapBufMP_Handle& h : g_heaps) {
        if (h) HeapBufMP_delete(&h);
    }
}

// Heap0 now, Heap1 only at tick `heap1At` (from a task of its own).
uint32_t init_with_late_heap1(uint32_t heap1At) {
    MessageQ_resetForTest_P();
    MemMgr_resetForTest_P();
    g_heaps[0] = make_heap("Heap0", 0x20000);
    EXPECT_NE(g_heaps[0], nullptr);
    static uint32_t at;
    at = heap1At;
    testing_board::spawn(3, [] {
        Thalos_TaskSleep(at);
        g_heaps[1] = make_heap("Heap1", 0x30000);
        EXPECT_NE(g_heaps[1], nullptr);
    });
    uint32_t t0 = Thalos_ClockGetTicks();
    MemMgr_init();
    return Thalos_ClockGetTicks() - t0;
}

RcmServer_Handle make_server(const char* name, const std::vector<std::pair<const char*, RcmServer_MsgFxn>>& fxns) {
    RcmServer_init();
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    RcmServer_Handle s = nullptr;
    EXPECT_EQ(RcmServer_create(name, &p, &s), 0);
    for (auto& f : fxns) {
        uint32_t idx;
        EXPECT_EQ(RcmServer_addSymbol(s, f.first, f.second, &idx), 0);
    }
    EXPECT_EQ(RcmServer_start(s), 0);
    g_servers.push_back(s);
    return s;
}

RcmClient_Handle make_client(const char* server) {
    RcmClient_Params p;
    RcmClient_Params_init(&p);
    p.heapId = 0;
    RcmClient_Handle c = nullptr;
    EXPECT_EQ(RcmClient_create(server, &p, &c), 0);
    return c;
}

void as_process(uint32_t pid) { Thalos_TaskSetEnv(Thalos_TaskSelf(), reinterpret_cast<void*>(uintptr_t(pid))); }

// The host process's callback server, as the firmware sees it.
struct Host {
    std::vector<uint32_t> allocData;   // the last request's data words
    uint32_t allocResult = 0x60001000;
    int32_t freeResult = 0;
    uint32_t freed = 0;
} g_host;

int32_t cb_alloc(uint32_t size, uint32_t* data) {
    g_host.allocData.assign(data, data + size / 4);
    for (uint32_t i = 0; i < data[0]; ++i) {
        data[1 + 7 * i + 4] = 0x100 + i;   // stride
        data[1 + 7 * i + 5] = 0x200 + i;   // host word
    }
    return int32_t(g_host.allocResult);
}
int32_t cb_free(uint32_t, uint32_t* data) {
    g_host.freed = data[0];
    return g_host.freeResult;
}

}  // namespace

// The heaps are waited for with a 100-tick sleep before every attempt:
// Heap0 opens at 100, Heap1 (made at 250) at 300. A second call does
// nothing.
TEST(MemMgrInit, WaitsForBothHeapsThenRegistersThem) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        EXPECT_EQ(init_with_late_heap1(250), 300u);
        for (uint16_t id : {0, 1}) {
            MessageQ_Msg m = MessageQ_alloc(id, 64);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->heapId, id);
            MessageQ_free(m);
        }
        uint32_t t = Thalos_ClockGetTicks();
        MemMgr_init();
        EXPECT_EQ(Thalos_ClockGetTicks(), t);
        finish();
    }));
    EXPECT_NE(b.console(sim::kProcMpu).find("MemMgr_init:Opening HeapBufMP1....Done\nMemMgr_init:Opening HeapBufMP2....Done\n"
                                            "MemMgr_init:Registering heap 1 with MessageQ....Done\n"
                                            "MemMgr_init:Registering heap 2 with MessageQ....Done\n"),
              std::string::npos)
        << b.console(sim::kProcMpu);
}

// One record per process; alloc sends count and 28-byte elements and
// copies stride and host word back; free compares the host's whole
// result; a process without a record gets NULL and 0.
TEST(MemMgrCalls, RegistryAllocAndFree) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        init_with_late_heap1(0);
        make_server("CbServer_42", {{"MemMgr_Alloc", cb_alloc}, {"MemMgr_Free", cb_free}});
        RcmClient_Handle c = make_client("CbServer_42");
        EXPECT_EQ(MemMgr_RegisterRCMClient(42, c), 0);
        EXPECT_EQ(MemMgr_RegisterRCMClient(42, c), 1);
        as_process(42);
        MemMgr_BlockDesc d[2] = {};
        d[0].pixelFormat = -1;   // sign-extended into its word
        d[0].dim.area.width = 640;
        d[0].dim.area.height = 480;
        d[1].pixelFormat = MEMMGR_PIXEL_FMT_1D;
        d[1].dim.len = 0x12345;
        EXPECT_EQ(MemMgr_Alloc(d, 2), reinterpret_cast<void*>(0x60001000));
        // Count, then per block format, width, height, dimension word (the
        // stride, host word and seventh word are the host's).
        ASSERT_EQ(g_host.allocData.size(), 15u);
        const auto& w = g_host.allocData;
        EXPECT_EQ((std::vector<uint32_t>{w[0], w[1], w[2], w[3], w[4], w[8], w[9], w[10], w[11]}),
                  (std::vector<uint32_t>{2, 0xFFFFFFFF, 640, 480, (480u << 16) | 640, 4, 0x2345, 1, 0x12345}));
        EXPECT_EQ(d[0].stride, 0x100u);
        EXPECT_EQ(d[1].hostWord, 0x201u);
        g_host.allocResult = 0;
        EXPECT_EQ(MemMgr_Alloc(d, 1), nullptr);
        struct Case {
            int32_t host;
            bool freed;
        };
        for (Case k : {Case{0, true}, Case{0x10000, false}, Case{5, false}, Case{-1, false}}) {
            g_host.freeResult = k.host;
            EXPECT_EQ(MemMgr_Free(reinterpret_cast<void*>(0x60001000)) == 0, k.freed) << k.host;
            EXPECT_EQ(g_host.freed, 0x60001000u);
        }
        as_process(43);
        EXPECT_EQ(MemMgr_Alloc(d, 1), nullptr);
        g_host.freed = 0;
        EXPECT_EQ(MemMgr_Free(reinterpret_cast<void*>(0x60001000)), 0);
        EXPECT_EQ(g_host.freed, 0u);
        EXPECT_EQ(MemMgr_UnregisterRCMClient(42), 0);
        EXPECT_EQ(MemMgr_UnregisterRCMClient(42), 1);
        // A server without "MemMgr_Alloc": the failed look-up is reported
        // even though the later one succeeds, and the record is kept.
        make_server("CbServer_44", {{"MemMgr_Free", cb_free}});
        RcmClient_Handle c2 = make_client("CbServer_44");
        EXPECT_EQ(MemMgr_RegisterRCMClient(44, c2), RCM_CLIENT_NO_SYMBOL);
        EXPECT_EQ(MemMgr_UnregisterRCMClient(44), 0);
        RcmClient_delete(&c2);
        RcmClient_delete(&c);
        finish();
    }));
    const std::string out = b.console(sim::kProcMpu);
    EXPECT_NE(out.find("MemMgr: RcmClient already registered for pid 42.\n"), std::string::npos);
    EXPECT_NE(out.find("MemMgr: No registered RcmClient for pid 43.\n"), std::string::npos);
    EXPECT_NE(out.find("MemMgr: unable to obtain index for function MemMgr_Alloc\n"), std::string::npos);
}

// A tiled heap is a kernel heap over one 1-D block of the host.
TEST(MemMgrCalls, TiledHeap) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        init_with_late_heap1(0);
        make_server("CbServer_7", {{"MemMgr_Alloc", cb_alloc}, {"MemMgr_Free", cb_free}});
        RcmClient_Handle c = make_client("CbServer_7");
        ASSERT_EQ(MemMgr_RegisterRCMClient(7, c), 0);
        as_process(7);
        g_host.allocResult = 0x60010000;   // in the tiled window, which the test owns
        g_host.freeResult = 0;
        MemMgr_HeapHandle h = nullptr;
        ASSERT_EQ(MemMgr_CreateHeap(&h, 0x4000), 0u);
        EXPECT_EQ(g_host.allocData[1], uint32_t(MEMMGR_PIXEL_FMT_1D));
        EXPECT_EQ(g_host.allocData[4], 0x4000u);
        void* p = Thalos_MemAlloc(MemMgr_HeapOf(h), 256, 0);
        EXPECT_GE(uintptr_t(p), uintptr_t(0x60010000));
        EXPECT_LT(uintptr_t(p), uintptr_t(0x60014000));
        Thalos_MemFree(MemMgr_HeapOf(h), p, 256);
        EXPECT_EQ(MemMgr_DeleteHeap(&h), 0u);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(g_host.freed, 0x60010000u);
        EXPECT_EQ(MemMgr_DeleteHeap(&h), 0x80000004u);
        g_host.allocResult = 0;
        EXPECT_EQ(MemMgr_CreateHeap(&h, 0x4000), 0x80000002u);
        EXPECT_EQ(h, nullptr);
        MemMgr_UnregisterRCMClient(7);
        RcmClient_delete(&c);
        finish();
    }));
}

namespace {

struct Skel {
    uint32_t allocs = 0;
    uint32_t freedValue = 0;
    std::vector<uint32_t> lastAlloc;
} g_skel;

int32_t skel_alloc(uint32_t size, uint32_t* data) {
    g_skel.lastAlloc.assign(data, data + size / 4);
    auto* d = reinterpret_cast<MemMgr_BlockDesc*>(&data[2]);
    for (uint32_t i = 0; i < data[1]; ++i) {
        d[i].stride = 0x1234;
        d[i].hostWord = 0xC0DE;
        d[i].reserved = 0x60100000 + 0x1000 * g_skel.allocs + 0x100 * i;
    }
    return int32_t(1000 + g_skel.allocs++);
}
int32_t skel_free(uint32_t, uint32_t* data) {
    g_skel.freedValue = data[1];
    return 0;
}
int32_t skel_other(uint32_t, uint32_t*) { return 0; }

RcmServer_Handle make_skel_server() {
    std::vector<std::pair<const char*, RcmServer_MsgFxn>> f = {
        {"MemMgr_PageSize_skel", skel_other},  {"MemMgr_Alloc_skel", skel_alloc},
        {"MemMgr_Free_skel", skel_free},       {"MemMgr_Map_skel", skel_other},
        {"MemMgr_UnMap_skel", skel_other},     {"MemMgr_Is1DBlock_skel", skel_other},
        {"MemMgr_Is2DBlock_skel", skel_other}, {"MemMgr_IsMapped_skel", skel_other},
        {"MemMgr_GetStride_skel", skel_other}, {"ParqetMem_GetStride_skel", skel_other},
        {"ParqetMem_VirtToPhys_skel", skel_other},
    };
    return make_server(MEMMGR_REMOTE_SERVER, f);
}

}  // namespace

// Without the server the stub looks for it once a tick and gives up after
// a bounded time with "MemMgr startup failure"; a server that appears a
// little later is found.
TEST(MemMgrStub, FindsALateServerAndGivesUpOnAMissingOne) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        init_with_late_heap1(0);
        uint32_t t0 = Thalos_ClockGetTicks();
        MemMgr_StubInit();
        uint32_t waited = Thalos_ClockGetTicks() - t0;
        EXPECT_TRUE(MemMgr_StubFailed());
        EXPECT_GE(waited, 100u);
        EXPECT_LE(waited, 1000u);
        testing_board::spawn(3, [] {
            Thalos_TaskSleep(30);
            make_skel_server();
        });
        t0 = Thalos_ClockGetTicks();
        MemMgr_StubInit();
        EXPECT_FALSE(MemMgr_StubFailed());
        EXPECT_GE(Thalos_ClockGetTicks() - t0, 30u);
        MemMgr_BlockDesc d = {};
        d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
        d.dim.len = 4096;
        EXPECT_EQ(MemMgr_StubAlloc(&d, 1), 0x60100000u);
        finish();
    }));
}

// The stub sends (processor id, count, descriptors), copies them back,
// forces every stride to 0x4000, and remembers 16 allocations: a free of
// one of them sends its host handle, of the 17th its address.
TEST(MemMgrStub, AllocationMapHoldsSixteen) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        init_with_late_heap1(0);
        g_skel = Skel{};
        RcmServer_Handle s = make_skel_server();
        MemMgr_BlockDesc d[2] = {};
        d[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
        d[0].dim.area.width = 64;
        d[0].dim.area.height = 32;
        d[1] = d[0];
        d[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
        std::vector<uint32_t> addrs;
        addrs.push_back(MemMgr_StubAlloc(d, 2));
        EXPECT_EQ(g_skel.lastAlloc.size(), 12u);   // 8 + 2 x 20 bytes
        EXPECT_EQ(g_skel.lastAlloc[0], uint32_t(MultiProc_getLocalId()));
        EXPECT_EQ(g_skel.lastAlloc[1], 2u);
        EXPECT_EQ(g_skel.lastAlloc[2], 1u);   // format byte, padding 0
        EXPECT_EQ(g_skel.lastAlloc[3], (32u << 16) | 64);
        EXPECT_EQ(d[0].stride, 0x4000u);
        EXPECT_EQ(d[1].stride, 0x4000u);
        EXPECT_EQ(d[1].hostWord, 0xC0DEu);
        EXPECT_EQ(d[1].reserved, 0x60100100u);
        for (int i = 1; i < 17; ++i) addrs.push_back(MemMgr_StubAlloc(d, 1));
        EXPECT_EQ(MemMgr_StubFree(addrs[16]), 0);
        EXPECT_EQ(g_skel.freedValue, addrs[16]);
        EXPECT_EQ(MemMgr_StubFree(addrs[3]), 0);
        EXPECT_EQ(g_skel.freedValue, 1003u);
        EXPECT_EQ(MemMgr_StubFree(addrs[3]), 0);   // forgotten after its free
        EXPECT_EQ(g_skel.freedValue, addrs[3]);
        (void)s;
        finish();
    }));
}

// Each address of the window falls in exactly one view; the bounds belong to
// the view they open.
TEST(MemMgrViews, ClassifierByTopAddressBits) {
    struct Case {
        uint32_t addr;
        MemMgr_View view;
    } cases[] = {{0x5FFFFFFFu, MEMMGR_VIEW_NONE},    {0x60000000u, MEMMGR_VIEW_TILED8},
                 {0x67FFFFFFu, MEMMGR_VIEW_TILED8},  {0x68000000u, MEMMGR_VIEW_TILED16},
                 {0x6FFFFFFFu, MEMMGR_VIEW_TILED16}, {0x70000000u, MEMMGR_VIEW_TILED32},
                 {0x78000000u, MEMMGR_VIEW_PAGE},    {0x7FFFFFFFu, MEMMGR_VIEW_PAGE},
                 {0x80000000u, MEMMGR_VIEW_NONE},    {0u, MEMMGR_VIEW_NONE}};
    for (const Case& c : cases) EXPECT_EQ(MemMgr_ViewOf(c.addr), c.view) << std::hex << c.addr;
}
