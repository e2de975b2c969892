// A host process's callback server on one processor of a test board, called
// by a local client as the firmware's remote-call layer and tiled-memory
// client call it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "RcmClient.h"
#include "fw_test.h"
#include "ipc_test.h"
#include "link_tiledmem.h"
#include "memmgr.h"
#include "omx_cb_server.h"

using namespace ipctest;

namespace {

fwtest::Board* g_board = nullptr;
std::vector<uint32_t> g_events;
std::vector<std::string> g_eventThreads;   // the task each event ran on

int32_t on_event(uint32_t, uint32_t* data) {
    g_events.push_back(data[0]);
    g_eventThreads.push_back(Thalos_TaskGetName(Thalos_TaskSelf()));
    Thalos_TaskSleep(data[1]);   // a slow one must not be overtaken
    return 0;
}

struct Fixture {
    OmxCb_Server cb = nullptr;
    RcmClient_Handle c = nullptr;

    void make() {
        LinkTiledMem_resetForTest_P();
        MessageQ_resetForTest_P();
        HeapBufMP_Params hp;
        HeapBufMP_Params_init(&hp);
        hp.sharedAddr = at(kRegion1 + 0x20000);
        hp.blockSize = 256;
        hp.numBlocks = 16;
        HeapBufMP_Handle heap = HeapBufMP_create(&hp);
        ASSERT_NE(heap, nullptr);
        MessageQ_registerHeap(HeapBufMP_getIHeap(heap), 0);
        OmxCb_Params p;
        OmxCb_Params_init(&p);
        p.skelFxns[OmxCb_ROW_EVENT_HANDLER] = on_event;
        ASSERT_EQ(OmxCb_serverCreate("CbServer_1", 1, &p, &cb), 0);
        RcmClient_init();
        RcmClient_Params cp;
        RcmClient_Params_init(&cp);
        cp.heapId = 0;
        ASSERT_EQ(RcmClient_create("CbServer_1", &cp, &c), 0);
    }
    void end() {
        RcmClient_delete(&c);
        EXPECT_EQ(OmxCb_serverDelete(&cb), 0);
    }
    uint32_t index(const char* name) {
        uint32_t idx = 0;
        EXPECT_EQ(RcmClient_getSymbolIndex(c, name, &idx), 0) << name;
        return idx;
    }
    // Executes fxn with `words` as data (dataSize bytes) and copies the
    // reply's data back; the client's status.
    int32_t exec(uint32_t fxn, uint32_t dataSize, uint32_t* words, int32_t* result) {
        RcmClient_MsgBody *m = nullptr, *r = nullptr;
        EXPECT_EQ(RcmClient_alloc(c, dataSize, &m), 0);
        m->fxnIdx = fxn;
        std::memcpy(m->data, words, dataSize);
        int32_t st = RcmClient_exec(c, m, &r);
        if (r) {
            *result = r->result;
            std::memcpy(words, r->data, dataSize);
            RcmClient_free(c, r);
        }
        return st;
    }
};

}  // namespace

sim::Services* corvan_board_services() { return g_board ? &g_board->board() : nullptr; }

// The skeleton rows resolve by name to the indexes that
// "getFxnIndexFromRemote_skel" answers in words 2 to 20; an answer that
// does not fit the data is refused; "fxnExit" counts.
TEST(OmxCbServer, IndexesAndExit) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        Fixture f;
        f.make();
        uint32_t words[40];
        std::memset(words, 0xEE, sizeof words);
        int32_t r = 1;
        ASSERT_EQ(f.exec(f.index("getFxnIndexFromRemote_skel"), 160, words, &r), 0);
        EXPECT_EQ(r, 0);
        for (int i = 0; i < OmxCb_NUM_SKEL_FXNS; ++i) {
            EXPECT_EQ(words[2 + i], f.index(OmxCb_skelName(i))) << OmxCb_skelName(i);
            EXPECT_EQ(words[2 + i], OmxCb_skelIndex(i));
        }
        EXPECT_EQ(words[0], 0xEEEEEEEEu);
        EXPECT_EQ(words[21], 0xEEEEEEEEu);
        std::memset(words, 0xEE, sizeof words);
        EXPECT_EQ(f.exec(f.index("getFxnIndexFromRemote_skel"), 80, words, &r), RCM_CLIENT_FXN_FAILED);
        EXPECT_EQ(words[2], 0xEEEEEEEEu);
        uint32_t before = OmxCb_exitCount();
        EXPECT_EQ(f.exec(f.index("fxnExit"), 4, words, &r), 0);
        EXPECT_EQ(OmxCb_exitCount(), before + 1);
        f.end();
    }));
    g_board = nullptr;
}

// "MemMgr_Alloc" (count, 28-byte elements) answers the first block's
// firmware address with stride and host word per element, 0 for a request
// that its data does not hold; "MemMgr_Free" frees by that address.
TEST(OmxCbServer, TiledMemory) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        Fixture f;
        f.make();
        const uint32_t alloc = f.index("MemMgr_Alloc"), release = f.index("MemMgr_Free");
        uint32_t w[15] = {2, 1, 128, 16, (16u << 16) | 128, 0, 0, 0, 4, 0x1000, 0, 0x1000, 0, 0, 0};
        int32_t addr = 0;
        ASSERT_EQ(f.exec(alloc, sizeof w, w, &addr), 0);
        EXPECT_GE(uint32_t(addr), 0x60000000u);
        EXPECT_LT(uint32_t(addr), 0x62000000u);
        EXPECT_EQ(w[5], 16384u);   // element 0's stride
        EXPECT_EQ(w[6], uint32_t(reinterpret_cast<uintptr_t>(LinkTiledMem_hostView(uint32_t(addr)))));
        EXPECT_EQ(w[12], 4096u);   // element 1 (1-D)
        EXPECT_NE(w[13], 0u);
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 2u);
        uint32_t shortReq[8] = {2, 1, 128, 16, (16u << 16) | 128, 0, 0, 0};
        int32_t none = 1;
        ASSERT_EQ(f.exec(alloc, sizeof shortReq, shortReq, &none), 0);
        EXPECT_EQ(none, 0);
        uint32_t fr[8] = {uint32_t(addr)};
        int32_t r = 1;
        ASSERT_EQ(f.exec(release, sizeof fr, fr, &r), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(LinkTiledMem_liveBlocks(), 0u);
        ASSERT_EQ(f.exec(release, sizeof fr, fr, &r), 0);
        EXPECT_NE(r, 0);
        f.end();
    }));
    g_board = nullptr;
}

// Callbacks sent one-way on pool 0x8001 in one job run in the order sent,
// the first (slow) one included; nothing comes back for them.
TEST(OmxCbServer, JobCallbacksRunInOrder) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        Fixture f;
        f.make();
        g_events.clear();
        uint16_t job = 0;
        ASSERT_EQ(RcmClient_acquireJobId(f.c, &job), 0);
        const uint32_t ev = f.index("RPC_SKEL_EventHandler");
        for (uint32_t i = 0; i < 4; ++i) {
            RcmClient_MsgBody* m = nullptr;
            ASSERT_EQ(RcmClient_alloc(f.c, 8, &m), 0);
            m->fxnIdx = ev;
            m->poolId = 0x8001;
            m->jobId = job;
            m->data[0] = i;
            m->data[1] = i == 0 ? 5 : 0;
            ASSERT_EQ(RcmClient_execCmd(f.c, m), 0);
        }
        Thalos_TaskSleep(20);
        EXPECT_EQ(g_events, (std::vector<uint32_t>{0, 1, 2, 3}));
        RcmClient_MsgBody* err = nullptr;
        EXPECT_EQ(RcmClient_checkForError(f.c, &err), 0);
        EXPECT_EQ(RcmClient_releaseJobId(f.c, job), 0);
        f.end();
    }));
    g_board = nullptr;
}

// Callbacks of two components' jobs and ones without a job, sent one-way
// interleaved on pool 0x8001 in three rounds of 12, each led by a slow
// one that the others wait behind: every one runs, on the server's
// own thread, in the order sent, and none comes back. There are more of
// them than the 16 blocks of the heap: each block went back to it.
TEST(OmxCbServer, CallbacksRunOnTheServerThreadInTheOrderSent) {
    fwtest::Board b;
    g_board = &b;
    ASSERT_TRUE(run(b, [] {
        Fixture f;
        f.make();
        g_events.clear();
        g_eventThreads.clear();
        uint16_t jobs[2] = {};
        ASSERT_EQ(RcmClient_acquireJobId(f.c, &jobs[0]), 0);
        ASSERT_EQ(RcmClient_acquireJobId(f.c, &jobs[1]), 0);
        const uint32_t ev = f.index("RPC_SKEL_EventHandler");
        std::vector<uint32_t> sent;
        for (uint32_t i = 0; i < 36; ++i) {
            RcmClient_MsgBody* m = nullptr;
            ASSERT_EQ(RcmClient_alloc(f.c, 8, &m), 0);
            m->fxnIdx = ev;
            m->poolId = 0x8001;
            m->jobId = i % 3 == 2 ? 0 : jobs[i % 3];
            m->data[0] = i;
            m->data[1] = i % 12 == 0 ? 5 : 0;
            ASSERT_EQ(RcmClient_execCmd(f.c, m), 0);
            sent.push_back(i);
            if (i % 12 == 11) Thalos_TaskSleep(20);
        }
        EXPECT_EQ(g_events, sent);
        EXPECT_EQ(g_eventThreads, std::vector<std::string>(sent.size(), "RcmServer_serverThr"));
        RcmClient_MsgBody* err = nullptr;
        EXPECT_EQ(RcmClient_checkForError(f.c, &err), 0);
        EXPECT_EQ(RcmClient_releaseJobId(f.c, jobs[0]), 0);
        EXPECT_EQ(RcmClient_releaseJobId(f.c, jobs[1]), 0);
        f.end();
    }));
    g_board = nullptr;
}
