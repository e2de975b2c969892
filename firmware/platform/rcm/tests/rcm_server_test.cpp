// The remote command server on one processor: the replies and statuses of
// every request type, malformed requests, function indexes with their keys,
// pools and jobs, and what deletion returns.
#include <atomic>
#include <cstdio>
#include <string>

#include "MultiProc.h"
#include "RcmServer.h"
#include "rcm_test_util.h"

using namespace rcmtest;

namespace {

struct Calls {
    int n = 0;
    uint32_t lastSize = 0;
    uint32_t* lastData = nullptr;
    std::vector<std::string> log;
    int running = 0, maxRunning = 0;
    std::vector<std::string> threads;   // the task each fxn_seq ran on
};
Calls g_calls;
Thalos_Semaphore* g_release = nullptr;   // fxn_block waits on it

int32_t fxn_ok(uint32_t size, uint32_t* data) {
    ++g_calls.n;
    g_calls.lastSize = size;
    g_calls.lastData = data;
    return 0;
}
int32_t fxn_neg(uint32_t, uint32_t*) { return -7; }
int32_t fxn_other(uint32_t, uint32_t*) { return 5; }
// Fills its whole data with 0xAB: a server that passed a data size larger
// than the message would let it write past the message.
int32_t fxn_fill(uint32_t size, uint32_t* data) {
    std::memset(data, 0xAB, size);
    return 0;
}
// Logs "b<tag>" and "e<tag>" around a sleep of data[1] ticks, with data[0]
// the tag; counts how many run at once.
int32_t fxn_seq(uint32_t, uint32_t* data) {
    g_calls.log.push_back("b" + std::to_string(data[0]));
    g_calls.threads.push_back(Thalos_TaskGetName(Thalos_TaskSelf()));
    g_calls.maxRunning = std::max(g_calls.maxRunning, ++g_calls.running);
    Thalos_TaskSleep(data[1]);
    --g_calls.running;
    g_calls.log.push_back("e" + std::to_string(data[0]));
    return 0;
}
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", unsigned(v));
    return buf;
}

const RcmServer_StaticFxn kStatics[] = {{"s0", fxn_ok}, {"neg", fxn_other}};

int32_t fxn_block(uint32_t, uint32_t*) {
    Thalos_SemaphorePend(g_release, THALOS_WAIT_FOREVER);
    return 0;
}

struct Fixture {
    RcmServer_Handle server = nullptr;
    MessageQ_Handle probe = nullptr;
    MessageQ_QueueId q = 0;
    uint32_t ok = 0, neg = 0, fill = 0, seq = 0, block = 0;

    // A started server "RSrv_Test" with the functions above registered, and
    // `workerPools` pools of `threads` threads each; `onServerThread`: the
    // server thread runs every message.
    void make(int workerPools = 1, int threads = 3, const RcmServer_StaticFxn* statics = nullptr, int nStatic = 0,
              bool onServerThread = false) {
        g_calls = Calls{};
        message_heap();
        RcmServer_init();
        RcmServer_PoolDesc pools[3];
        for (auto& p : pools) {
            p = RcmServer_PoolDesc{"General Pool", threads, 3, 0, 0, ""};
        }
        RcmServer_Params params;
        RcmServer_Params_init(&params);
        params.workerPoolCount = workerPools;
        params.workerPools = pools;
        params.staticFxnCount = nStatic;
        params.staticFxns = statics;
        ASSERT_EQ(RcmServer_create("RSrv_Test", &params, &server), 0);
        ASSERT_EQ(RcmServer_addSymbol(server, "ok", fxn_ok, &ok), 0);
        ASSERT_EQ(RcmServer_addSymbol(server, "neg", fxn_neg, &neg), 0);
        ASSERT_EQ(RcmServer_addSymbol(server, "fill", fxn_fill, &fill), 0);
        ASSERT_EQ(RcmServer_addSymbol(server, "seq", fxn_seq, &seq), 0);
        ASSERT_EQ(RcmServer_addSymbol(server, "block", fxn_block, &block), 0);
        if (onServerThread) { ASSERT_EQ(RcmServer_serveOnServerThread(server), 0); }
        ASSERT_EQ(RcmServer_start(server), 0);
        probe = MessageQ_create(nullptr, nullptr);
        q = RcmServer_getQueueId(server);
        if (!g_release) g_release = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
        Thalos_SemaphoreReset(g_release, 0);
    }
    void end() {
        if (server) { EXPECT_EQ(RcmServer_delete(&server), 0); }
        EXPECT_EQ(server, nullptr);
        if (probe) MessageQ_delete(&probe);
        RcmServer_exit();
    }
    Reply call(uint16_t type, uint32_t idx, uint16_t pool = 0x8000, uint16_t job = 0, uint32_t d0 = 0) {
        RcmClient_Message* m = raw(probe, type, idx, pool, job);
        m->body.data[0] = d0;
        send(q, m);
        return wait_reply(probe);
    }
    // A pool-0x8001 fxn_seq request of `job` with tag and sleep.
    void seq_msg(uint16_t job, uint32_t tag, uint32_t ticks, uint16_t msgId = 0, uint16_t pool = 0x8001) {
        RcmClient_Message* m = raw(probe, RCM_MSG_EXEC, seq, pool, job, 8, msgId);
        m->body.data[0] = tag;
        m->body.data[1] = ticks;
        send(q, m);
    }
};

}  // namespace

// Every request type 0-15 on a started server: exactly the reply (or none)
// and status of the protocol; the messages that get no reply (types 0, 3,
// 5 on success, 8-15) go back to their heap.
TEST(RcmServerTypes, EveryRequestTypeGetsItsReply) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        struct Case {
            uint16_t type;
            uint32_t idx;   // 1: f.ok, 2: f.neg, 3: bad, 4: name "ok" in data, 5: "none" in data
            bool reply;
            uint16_t status;
            int32_t result;
        };
        const Case cases[] = {
            {0, 1, false, 0, 0},
            {1, 1, true, 0, 0},
            {1, 3, true, 1, 0},
            {1, 2, true, 4, -7},
            {2, 1, true, 0, 0},
            {2, 3, true, 2, 0},
            {3, 1, false, 0, 0},
            {4, 4, true, 0, 0},
            {4, 5, true, 2, 0},
            {5, 1, false, 0, 0},
            {5, 3, true, 1, 0},
            {5, 2, true, 4, -7},
            {6, 1, true, 0, 0},
            {7, 1, true, 7, -102},   // job 0x1234 was never acquired
            {8, 1, false, 0, 0},  {9, 1, false, 0, 0},  {10, 1, false, 0, 0}, {11, 1, false, 0, 0},
            {12, 1, false, 0, 0}, {13, 1, false, 0, 0}, {14, 1, false, 0, 0}, {15, 1, false, 0, 0},
        };
        const uint32_t before = free_blocks();
        for (const Case& c : cases) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " idx " + std::to_string(c.idx));
            uint32_t idx = c.idx == 1 ? f.ok : c.idx == 2 ? f.neg : c.idx == 3 ? 0x00100005u : 0;
            RcmClient_Message* m = raw(f.probe, c.type, idx);
            m->desc |= 0x00A5;   // bits the server must leave alone
            m->body.data[0] = c.type == 7 ? 0x1234u : 0xAABBCCDDu;
            if (c.idx == 4) std::memcpy(m->body.data, "ok", 3);
            if (c.idx == 5) std::memcpy(m->body.data, "non", 4);
            int before_calls = g_calls.n;
            send(f.q, m);
            Reply r = wait_reply(f.probe, c.reply ? 50 : 20);
            EXPECT_EQ(r.got, c.reply);
            if (!c.reply || !r.got) continue;
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.result, c.result);
            EXPECT_EQ(r.descRest, 0x00A5);
            if (c.type == 4 && c.status == 0) { EXPECT_EQ(r.data0, f.ok); }
            if (c.type == 6) { EXPECT_EQ(r.data0, 0xAABB0001u); }   // id 1 in bits 0-15, the rest kept
            if (c.type == 2 && c.status == 0) {
                EXPECT_EQ(g_calls.n, before_calls + 1);
                EXPECT_EQ(g_calls.lastSize, 0u);
                EXPECT_EQ(g_calls.lastData, nullptr);
            }
            if (c.type == 2 && c.status == 2) { EXPECT_EQ(g_calls.n, before_calls); }
        }
        EXPECT_EQ(free_blocks(), before);
        f.end();
    }));
}

// Requests that do not fit their message: a data size beyond the message,
// a name not terminated inside it, no room for a job id, and a message too
// short for the remote command fields. Each gets the error status it can
// have (or, too short to answer, is freed), and nothing beyond the message
// is written.
TEST(RcmServerTypes, MalformedRequestsAreRefusedWithoutWritingPastTheMessage) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        struct Case {
            const char* what;
            uint16_t type;
            uint32_t msgSize;
            uint32_t dataSize;
            bool reply;
            uint16_t status;
        };
        const Case cases[] = {
            {"exec data beyond the message", RCM_MSG_EXEC, 56, 60, true, 5},
            {"exec-no-reply data beyond the message", RCM_MSG_EXEC_NO_REPLY, 56, 64, true, 5},
            {"exec data exactly the message", RCM_MSG_EXEC, 60, 8, true, 0},
            {"name without its terminator", RCM_MSG_SYMBOL_INDEX, 60, 8, true, 2},
            {"name ending past dataSize", RCM_MSG_SYMBOL_INDEX, 60, 2, true, 2},
            {"acquire without room for the id", RCM_MSG_ACQUIRE_JOB, 53, 1, true, 5},
            {"release without a job id", RCM_MSG_RELEASE_JOB, 56, 1, true, 5},
            {"too short for the command fields", RCM_MSG_EXEC, 48, 4, false, 0},
        };
        const uint32_t before = free_blocks();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            RcmClient_Message* m = raw(f.probe, c.type, f.fill, 0x8000, 0, 8);
            auto* bytes = reinterpret_cast<uint8_t*>(m);
            m->body.dataSize = c.dataSize;
            if (c.msgSize > 52) std::memcpy(bytes + 52, "okokokok", std::min(8u, c.msgSize - 52));
            m->hdr.msgSize = c.msgSize;
            std::memset(bytes + c.msgSize, 0x5A, kBlock - c.msgSize);   // beyond the message
            send(f.q, m);
            Reply r = wait_reply(f.probe, c.reply ? 50 : 20);
            EXPECT_EQ(r.got, c.reply);
            if (r.got) { EXPECT_EQ(r.status, c.status); }
            for (uint32_t i = c.msgSize; i < kBlock; ++i) {
                if (bytes[i] != 0x5A) {
                    ADD_FAILURE() << "byte " << i << " past the message was written";
                    break;
                }
            }
        }
        EXPECT_EQ(free_blocks(), before);
        f.end();
    }));
}

// A request whose reply queue is a server's (its own, or another server's
// of this processor) is not executed, and one whose reply queue does not
// exist is executed but not answered: both messages go back to their heap,
// no message goes round between servers, and the server goes on.
TEST(RcmServerReplies, NeverToAServerOrANonexistentQueue) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        RcmServer_Params params;
        RcmServer_Params_init(&params);
        RcmServer_Handle other = nullptr;
        ASSERT_EQ(RcmServer_create("RSrv_Other", &params, &other), 0);
        ASSERT_EQ(RcmServer_start(other), 0);
        struct Case {
            const char* what;
            MessageQ_QueueId reply;
            int calls;   // of the function
        };
        const Case cases[] = {
            {"its own queue", f.q, 0},
            {"another server's queue", RcmServer_getQueueId(other), 0},
            {"no such queue", MessageQ_makeQueueId(MultiProc_getLocalId(), 0x7F), 1},
            {"processor 0", MessageQ_makeQueueId(0, 0), 1},
        };
        const uint32_t before = free_blocks();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const int calls = g_calls.n;
            RcmClient_Message* m = raw(f.probe, RCM_MSG_EXEC, f.ok);
            m->hdr.replyId = MessageQ_getQueueIndex(c.reply);
            m->hdr.replyProc = MessageQ_getProcId(c.reply);
            send(f.q, m);
            EXPECT_FALSE(wait_reply(f.probe, 20).got);
            EXPECT_EQ(g_calls.n, calls + c.calls);
            EXPECT_EQ(free_blocks(), before);
            EXPECT_EQ(f.call(RCM_MSG_EXEC, f.ok).status, RCM_STATUS_OK);
        }
        EXPECT_EQ(RcmServer_delete(&other), 0);
        f.end();
    }));
}

// Static and dynamic indexes: what resolves and what is refused (-101,
// status 1), including the key, the table number, the slot range, free
// slots and the bits that resolution ignores; look-ups find static entries
// first and the first of two registrations of one name.
TEST(RcmServerIndex, StaticAndDynamicIndexesWithKeys) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make(1, 1, kStatics, 2);
        uint32_t dup1, dup2;
        ASSERT_EQ(RcmServer_addSymbol(f.server, "dup", fxn_other, &dup1), 0);
        ASSERT_EQ(RcmServer_addSymbol(f.server, "dup", fxn_neg, &dup2), 0);
        EXPECT_NE(dup1, dup2);
        // The five registrations of make() and these two fill table 1 from slot 0.
        EXPECT_EQ(RcmFxnIdx_table(f.ok), 1u);
        EXPECT_EQ(RcmFxnIdx_slot(f.ok), 0u);
        EXPECT_EQ(RcmFxnIdx_slot(dup2), 6u);
        EXPECT_NE(RcmFxnIdx_key(f.ok), 0u);
        EXPECT_NE(RcmFxnIdx_key(f.ok), RcmFxnIdx_key(f.neg));
        const uint32_t key = RcmFxnIdx_key(f.ok) << 20;
        struct Case {
            uint32_t idx;
            uint16_t status;
            int32_t result;
        };
        const Case cases[] = {
            {0x80000000u, 0, 0},                       // static 0
            {0x80000001u, 0, 5},                       // static 1
            {0xFFFF0001u, 0, 5},                       // bits 16-30 ignored
            {0x80000002u, 1, 0},                       // past the static array
            {0xFFFFFFFFu, 1, 0},                       // a fresh message's index
            {f.ok, 0, 0},
            {f.ok | 0x000F0000u, 0, 0},                // bits 16-19 ignored
            {f.ok ^ (1u << 20), 1, 0},                 // key differs in one bit
            {f.ok ^ (1u << 30), 1, 0},
            {(f.ok & ~0xF000u), 1, 0},                 // table 0
            {(f.ok & ~0xF000u) | (9u << 12), 1, 0},    // table 9
            {(f.ok & ~0xF000u) | (2u << 12), 1, 0},    // table 2 does not exist yet
            {key | (1u << 12) | 7u, 1, 0},             // free slot
            {key | (1u << 12) | 32u, 1, 0},            // past table 1's 32 slots
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(hex(c.idx));
            Reply r = f.call(RCM_MSG_EXEC, c.idx);
            ASSERT_TRUE(r.got);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.result, c.result);
        }
        struct Look {
            const char* name;
            uint16_t status;
            uint32_t idx;
        };
        const Look looks[] = {{"s0", 0, 0x80000000u}, {"neg", 0, 0x80000001u}, {"dup", 0, dup1}, {"ok", 0, f.ok},
                              {"nothere", 2, 0}};
        for (const Look& l : looks) {
            SCOPED_TRACE(l.name);
            RcmClient_Message* m = raw(f.probe, RCM_MSG_SYMBOL_INDEX, 0, 0x8000, 0, uint32_t(std::strlen(l.name) + 1));
            std::memcpy(m->body.data, l.name, std::strlen(l.name) + 1);
            send(f.q, m);
            Reply r = wait_reply(f.probe);
            EXPECT_EQ(r.status, l.status);
            if (l.status == 0) { EXPECT_EQ(r.data0, l.idx); }
        }
        f.end();
    }));
}

// Registration fills table 1, then table 2 from slot 0, and so on; the
// 8161st fails with -5 and every earlier index still resolves.
TEST(RcmServerIndex, TablesFillInOrderUntilFull) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        RcmServer_init();
        RcmServer_Params params;
        RcmServer_Params_init(&params);
        message_heap();
        RcmServer_Handle s = nullptr;
        ASSERT_EQ(RcmServer_create("RSrv_Full", &params, &s), 0);
        std::vector<uint32_t> idx(8160);
        uint32_t prevKey = 0;
        for (uint32_t i = 0; i < 8160; ++i) {
            ASSERT_EQ(RcmServer_addSymbol(s, "f", fxn_ok, &idx[i]), 0) << i;
            ASSERT_NE(RcmFxnIdx_key(idx[i]), 0u);
            ASSERT_NE(RcmFxnIdx_key(idx[i]), prevKey);
            prevKey = RcmFxnIdx_key(idx[i]);
        }
        EXPECT_EQ(RcmFxnIdx_table(idx[32]), 2u);
        EXPECT_EQ(RcmFxnIdx_slot(idx[32]), 0u);
        EXPECT_EQ(RcmFxnIdx_table(idx[8159]), 8u);
        EXPECT_EQ(RcmFxnIdx_slot(idx[8159]), 4095u);
        uint32_t extra = 0xDEAD;
        EXPECT_EQ(RcmServer_addSymbol(s, "f", fxn_ok, &extra), RCM_SERVER_TABLE_FULL);
        EXPECT_EQ(extra, 0xDEADu);
        ASSERT_EQ(RcmServer_start(s), 0);
        MessageQ_Handle probe = MessageQ_create(nullptr, nullptr);
        for (uint32_t i : {0u, 31u, 32u, 4000u, 8159u}) {
            send(RcmServer_getQueueId(s), raw(probe, RCM_MSG_EXEC, idx[i]));
            EXPECT_EQ(wait_reply(probe).status, 0) << i;
        }
        MessageQ_delete(&probe);
        EXPECT_EQ(RcmServer_delete(&s), 0);
        RcmServer_exit();
    }));
}

// Creation's refusals.
TEST(RcmServerCreate, RefusesBadArguments) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmServer_init();
        RcmServer_Params params;
        RcmServer_Params_init(&params);
        RcmServer_Handle s = reinterpret_cast<RcmServer_Handle>(1);
        EXPECT_EQ(RcmServer_create("x", &params, nullptr), RCM_SERVER_FAILED);
        EXPECT_EQ(RcmServer_create("x", nullptr, &s), RCM_SERVER_FAILED);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(RcmServer_create(nullptr, &params, &s), RCM_SERVER_FAILED);
        RcmServer_PoolDesc pools[4] = {};
        params.workerPoolCount = 4;
        params.workerPools = pools;
        EXPECT_EQ(RcmServer_create("x", &params, &s), RCM_SERVER_OUT_OF_MEMORY);
        EXPECT_EQ(s, nullptr);
        // A worker pool at a level outside 1-5 cannot make its threads.
        pools[0] = RcmServer_PoolDesc{"p", 1, 7, 0, 0, ""};
        params.workerPoolCount = 1;
        EXPECT_EQ(RcmServer_create("x", &params, &s), RCM_SERVER_FAILED);
        RcmServer_exit();
    }));
    EXPECT_NE(b.console(sim::kProcMpu).find("Exceeded maximum number of worker pools =4"), std::string::npos);
}

// A request put before the start waits for it; a server deleted without
// being started ends cleanly.
TEST(RcmServerCreate, RequestsWaitForTheStart) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmServer_init();
        RcmServer_Params params;
        RcmServer_Params_init(&params);
        RcmServer_Handle s = nullptr;
        ASSERT_EQ(RcmServer_create("RSrv_Late", &params, &s), 0);
        uint32_t ok;
        ASSERT_EQ(RcmServer_addSymbol(s, "ok", fxn_ok, &ok), 0);
        MessageQ_Handle probe = MessageQ_create(nullptr, nullptr);
        send(RcmServer_getQueueId(s), raw(probe, RCM_MSG_EXEC, ok));
        EXPECT_FALSE(wait_reply(probe, 20).got);
        ASSERT_EQ(RcmServer_start(s), 0);
        EXPECT_EQ(wait_reply(probe).status, 0);
        RcmServer_Handle never = nullptr;
        ASSERT_EQ(RcmServer_create("RSrv_Never", &params, &never), 0);
        EXPECT_EQ(RcmServer_delete(&never), 0);
        EXPECT_EQ(RcmServer_delete(&s), 0);
        MessageQ_delete(&probe);
        RcmServer_exit();
    }));
}

// Pool and job ids the server does not hold are answered by the server
// thread, whatever the type: status 8 / -103 and status 7 / -102.
TEST(RcmServerPools, UnknownPoolsAndJobs) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        struct Case {
            uint16_t type, pool, job, status;
            int32_t result;
        };
        const Case cases[] = {
            {RCM_MSG_EXEC, 0x8002, 0, 8, -103},
            {RCM_MSG_EXEC_NO_REPLY, 0x8002, 0, 8, -103},
            {RCM_MSG_EXEC, 0x0001, 0, 8, -103},
            {RCM_MSG_EXEC, 0x8101, 0, 8, -103},   // bits 8-14 set
            {RCM_MSG_EXEC, 0x8001, 77, 7, -102},
            {RCM_MSG_EXEC, 0x8001, 0, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(hex(c.pool) + " job " + std::to_string(c.job));
            Reply r = f.call(c.type, f.ok, c.pool, c.job);
            ASSERT_TRUE(r.got);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.result, c.result);
        }
        // A job's message for a pool that does not exist is answered at
        // once and the job stays idle: its next message runs.
        uint16_t job = uint16_t(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0);
        EXPECT_EQ(f.call(RCM_MSG_EXEC, f.ok, 0x8002, job).status, 8);
        EXPECT_EQ(f.call(RCM_MSG_EXEC, f.ok, 0x8001, job).status, 0);
        f.end();
    }));
}

// Two messages of one job run one after the other in order; three without
// a job run on the three workers at once.
TEST(RcmServerPools, JobsRunInOrderOthersInParallel) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        uint16_t job = uint16_t(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0);
        f.seq_msg(job, 1, 5);
        f.seq_msg(job, 2, 1);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(wait_reply(f.probe).status, 0);
        EXPECT_EQ(g_calls.log, (std::vector<std::string>{"b1", "e1", "b2", "e2"}));
        EXPECT_EQ(g_calls.maxRunning, 1);
        g_calls = Calls{};
        for (uint32_t t = 1; t <= 3; ++t) f.seq_msg(0, t, 5);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(wait_reply(f.probe).status, 0);
        EXPECT_EQ(g_calls.maxRunning, 3);
        f.end();
    }));
}

// Job ids count up from 1; a released id is not found again (-102,
// status 7); releasing a job returns its waiting messages first, oldest
// first, with status 6, then its own reply; the running one finishes.
TEST(RcmServerPools, ReleasingAJobReturnsItsWaitingMessages) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make();
        EXPECT_EQ(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0 & 0xFFFF, 1u);
        EXPECT_EQ(f.call(RCM_MSG_RELEASE_JOB, 0, 0x8000, 0, 1).status, 0);
        Reply again = f.call(RCM_MSG_RELEASE_JOB, 0, 0x8000, 0, 1);
        EXPECT_EQ(again.status, 7);
        EXPECT_EQ(again.result, -102);
        uint16_t job = uint16_t(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0);
        EXPECT_EQ(job, 2);
        send(f.q, raw(f.probe, RCM_MSG_EXEC, f.block, 0x8001, job, 4, 10));
        f.seq_msg(job, 11, 0, 11);
        f.seq_msg(job, 12, 0, 12);
        send(f.q, [&] {
            RcmClient_Message* m = raw(f.probe, RCM_MSG_RELEASE_JOB, 0, 0x8000, 0, 4, 13);
            m->body.data[0] = job;
            return m;
        }());
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < 3; ++i) {
            Reply r = wait_reply(f.probe);
            got.push_back({r.msgId, r.status});
        }
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{11, 6}, {12, 6}, {13, 0}}));
        Thalos_SemaphorePost(g_release);
        Reply r = wait_reply(f.probe);
        EXPECT_EQ(r.msgId, 10);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(g_calls.log.empty());
        f.end();
    }));
}

// Deleting the server while a job's message is still running on a worker:
// the deletion waits for that worker before it releases the job, so the
// running message finishes first (status 0) and only then does the job's
// waiting message come back with status 6; then the messages left on the
// ready queues.
TEST(RcmServerPools, DeleteWaitsForWorkersThenReturnsWhatWaits) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make(2, 1);   // 0x8001: one worker; 0x8002: one worker
        uint16_t job = uint16_t(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0);
        send(f.q, raw(f.probe, RCM_MSG_EXEC, f.block, 0x8001, job, 4, 1));
        f.seq_msg(job, 2, 0, 2);               // waits in the job
        send(f.q, raw(f.probe, RCM_MSG_EXEC, f.block, 0x8002, 0, 4, 3));
        f.seq_msg(0, 4, 0, 4, 0x8002);         // waits on 0x8002's ready queue
        // The blocked functions are let go only once the deletion waits.
        testing_board::spawn(1, [] {
            Thalos_SemaphorePost(g_release);
            Thalos_SemaphorePost(g_release);
        });
        EXPECT_EQ(RcmServer_delete(&f.server), 0);
        std::vector<std::pair<int, int>> got;
        for (Reply r = wait_reply(f.probe, 5); r.got; r = wait_reply(f.probe, 5)) got.push_back({r.msgId, r.status});
        ASSERT_EQ(got.size(), 4u);
        // Both running messages finished before anything was returned.
        EXPECT_EQ(got[0].second, 0);
        EXPECT_EQ(got[1].second, 0);
        EXPECT_EQ((std::vector<std::pair<int, int>>(got.begin() + 2, got.end())),
                  (std::vector<std::pair<int, int>>{{2, 6}, {4, 6}}));
        EXPECT_TRUE(g_calls.log.empty());
        f.end();
    }));
}

// A server whose thread runs every message itself (its pool 0x8001 has no
// threads): messages of a job, without a job and of pool 0x8000 run one
// at a time on the server thread in the order sent, each answered in that
// order; pools and jobs it does not hold are refused as at hand-over; a
// burst of one-way messages is run to the last one and every block goes
// back to its heap; the mode is refused once the server runs.
TEST(RcmServerPools, ServedOnTheServerThreadInArrivalOrder) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        Fixture f;
        f.make(1, 0, nullptr, 0, true);
        EXPECT_EQ(RcmServer_serveOnServerThread(f.server), -1);   // started
        EXPECT_EQ(RcmServer_serveOnServerThread(nullptr), -1);
        const uint32_t before = free_blocks();
        uint16_t job = uint16_t(f.call(RCM_MSG_ACQUIRE_JOB, 0).data0);
        f.seq_msg(job, 1, 5, 1);
        f.seq_msg(0, 2, 1, 2);
        f.seq_msg(job, 3, 0, 3);
        f.seq_msg(0, 4, 2, 4, 0x8000);
        f.seq_msg(job, 5, 0, 5);
        std::vector<int> order;
        for (int i = 0; i < 5; ++i) {
            Reply r = wait_reply(f.probe);
            ASSERT_TRUE(r.got);
            EXPECT_EQ(r.status, 0);
            order.push_back(r.msgId);
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(g_calls.log, (std::vector<std::string>{"b1", "e1", "b2", "e2", "b3", "e3", "b4", "e4", "b5", "e5"}));
        EXPECT_EQ(g_calls.maxRunning, 1);
        EXPECT_EQ(g_calls.threads, std::vector<std::string>(5, "RcmServer_serverThr"));
        struct Case {
            uint16_t pool, job, status;
            int32_t result;
        };
        const Case cases[] = {
            {0x8002, 0, 8, -103}, {0x8002, job, 8, -103}, {0x8001, 77, 7, -102}, {0x8001, job, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(hex(c.pool) + " job " + std::to_string(c.job));
            Reply r = f.call(RCM_MSG_EXEC, f.ok, c.pool, c.job);
            ASSERT_TRUE(r.got);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.result, c.result);
        }
        g_calls = Calls{};
        for (uint32_t t = 0; t < 24; ++t) {
            RcmClient_Message* m = raw(f.probe, RCM_MSG_EXEC_NO_REPLY, f.seq, 0x8001, t % 2 ? job : 0, 8);
            m->body.data[0] = t;
            m->body.data[1] = 0;
            send(f.q, m);
        }
        EXPECT_EQ(f.call(RCM_MSG_RELEASE_JOB, 0, 0x8000, 0, job).status, 0);
        std::vector<std::string> want;
        for (uint32_t t = 0; t < 24; ++t) {
            want.push_back("b" + std::to_string(t));
            want.push_back("e" + std::to_string(t));
        }
        EXPECT_EQ(g_calls.log, want);
        EXPECT_FALSE(wait_reply(f.probe, 5).got);
        EXPECT_EQ(free_blocks(), before);
        f.end();
    }));
}
