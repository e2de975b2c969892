// The remote command client on one processor, against a real server and
// against a plain queue that the test answers by hand ("RSrv_Fake").
#include <atomic>

#include "RcmClient.h"
#include "RcmServer.h"
#include "rcm_test_util.h"

using namespace rcmtest;

namespace {

int32_t fxn_ok(uint32_t, uint32_t* data) {
    data[0] = 0x600D;
    return 1;
}
int32_t fxn_neg(uint32_t, uint32_t*) { return -7; }

RcmClient_Handle make_client(const char* server) {
    RcmClient_Params p;
    RcmClient_Params_init(&p);
    p.heapId = 0;
    RcmClient_Handle c = nullptr;
    EXPECT_EQ(RcmClient_create(server, &p, &c), 0);
    return c;
}

// Answers the next request on the fake server's queue with `status`,
// writing `data0` into data word 0.
RcmClient_Message* take_request(MessageQ_Handle fake) {
    MessageQ_Msg m = nullptr;
    EXPECT_EQ(MessageQ_get(fake, &m, 100), 0);
    return m ? RcmClient_fromMsgQ(m) : nullptr;
}
void answer(RcmClient_Message* m, uint16_t status, uint32_t data0) {
    m->body.data[0] = data0;
    RcmMessage_setStatus(m, status);
    EXPECT_EQ(MessageQ_put(MessageQ_getReplyQueue(&m->hdr), &m->hdr), 0);
}

}  // namespace

// Creation: a client without a heap id or for a server nobody has is
// refused and leaves nothing allocated.
TEST(RcmClientCreate, RefusalsLeaveNothingBehind) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmClient_init();
        MessageQ_Handle fake = MessageQ_create("RSrv_Fake", nullptr);
        // A client made and deleted first: the queue table it grew stays grown.
        RcmClient_Handle warm = make_client("RSrv_Fake");
        RcmClient_delete(&warm);
        Thalos_HeapStats before, after;
        Thalos_MemGetStats(nullptr, &before);
        RcmClient_Params p;
        RcmClient_Params_init(&p);
        EXPECT_EQ(p.heapId, 0xFFFF);
        RcmClient_Handle c = reinterpret_cast<RcmClient_Handle>(1);
        EXPECT_EQ(RcmClient_create("RSrv_Fake", &p, &c), RCM_CLIENT_NO_HEAP);
        EXPECT_EQ(c, nullptr);
        p.heapId = 0;
        EXPECT_EQ(RcmClient_create("RSrv_Nobody", &p, &c), RCM_CLIENT_NO_SERVER);
        EXPECT_EQ(c, nullptr);
        Thalos_MemGetStats(nullptr, &after);
        EXPECT_EQ(after.totalFreeSize, before.totalFreeSize);
        MessageQ_delete(&fake);
        RcmClient_exit();
    }));
}

// Allocation: at least 4 data bytes, the fields a fresh message carries,
// message ids 1, 2, ... wrapping from 0xFFFF to 1.
TEST(RcmClientAlloc, FreshMessagesAndTheirIds) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmClient_init();
        MessageQ_Handle fake = MessageQ_create("RSrv_Fake", nullptr);
        RcmClient_Handle c = make_client("RSrv_Fake");
        struct Case {
            uint32_t ask, msgSize, dataSize;
        };
        for (Case k : {Case{0, 56, 4}, Case{2, 56, 4}, Case{5, 57, 5}, Case{60, 112, 60}}) {
            RcmClient_MsgBody* m = nullptr;
            ASSERT_EQ(RcmClient_alloc(c, k.ask, &m), 0);
            RcmClient_Message* msg = RcmClient_messageOf(m);
            EXPECT_EQ(msg->hdr.msgSize, k.msgSize);
            EXPECT_EQ(m->dataSize, k.dataSize);
            EXPECT_EQ(msg->desc, 0);
            EXPECT_EQ(m->poolId, 0x8000);
            EXPECT_EQ(m->jobId, 0);
            EXPECT_EQ(m->fxnIdx, 0xFFFFFFFFu);
            EXPECT_EQ(m->result, 0);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(m) - reinterpret_cast<uint8_t*>(msg), 36);
            EXPECT_EQ(RcmClient_free(c, m), 0);
        }
        // Four ids used above; run the counter up to 0xFFFF.
        RcmClient_MsgBody* m = nullptr;
        for (uint32_t id = 5; id <= 0xFFFF; ++id) {
            ASSERT_EQ(RcmClient_alloc(c, 4, &m), 0);
            ASSERT_EQ(RcmClient_messageOf(m)->msgId, id);
            RcmClient_free(c, m);
        }
        ASSERT_EQ(RcmClient_alloc(c, 4, &m), 0);
        EXPECT_EQ(RcmClient_messageOf(m)->msgId, 1);
        RcmClient_free(c, m);
        RcmClient_delete(&c);
        EXPECT_EQ(c, nullptr);
        MessageQ_delete(&fake);
        RcmClient_exit();
    }));
}

// Every call against a real server, with the statuses it maps replies to.
TEST(RcmClientCalls, AgainstAServer) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmServer_init();
        RcmClient_init();
        RcmServer_Params sp;
        RcmServer_Params_init(&sp);
        RcmServer_Handle s = nullptr;
        ASSERT_EQ(RcmServer_create("RSrv_Real", &sp, &s), 0);
        uint32_t ok, neg;
        ASSERT_EQ(RcmServer_addSymbol(s, "ok", fxn_ok, &ok), 0);
        ASSERT_EQ(RcmServer_addSymbol(s, "neg", fxn_neg, &neg), 0);
        ASSERT_EQ(RcmServer_start(s), 0);
        RcmClient_Handle c = make_client("RSrv_Real");
        uint32_t idx = 0;
        EXPECT_EQ(RcmClient_getSymbolIndex(c, "neg", &idx), 0);
        EXPECT_EQ(idx, neg);
        EXPECT_EQ(RcmClient_getSymbolIndex(c, "none", &idx), RCM_CLIENT_NO_SYMBOL);
        struct Case {
            uint32_t fxn;
            int32_t st;
            int32_t result;
        };
        for (Case k : {Case{ok, 0, 1}, Case{neg, RCM_CLIENT_FXN_FAILED, -7}, Case{0x00100007, RCM_CLIENT_BAD_INDEX, 0}}) {
            RcmClient_MsgBody *m = nullptr, *r = nullptr;
            ASSERT_EQ(RcmClient_alloc(c, 4, &m), 0);
            m->fxnIdx = k.fxn;
            EXPECT_EQ(RcmClient_exec(c, m, &r), k.st);
            ASSERT_EQ(r, m);   // the reply is the request, handed out in every case
            EXPECT_EQ(r->result, k.result);
            RcmClient_free(c, r);
        }
        uint16_t job = 0;
        EXPECT_EQ(RcmClient_acquireJobId(c, &job), 0);
        EXPECT_EQ(job, 1);
        EXPECT_EQ(RcmClient_releaseJobId(c, job), 0);
        EXPECT_EQ(RcmClient_releaseJobId(c, job), RCM_CLIENT_NO_JOB);
        EXPECT_EQ(RcmClient_acquireJobId(c, &job), 0);
        EXPECT_EQ(job, 2);
        // One-way calls: nothing comes back on success; a failure waits on
        // the error queue.
        RcmClient_MsgBody *m = nullptr, *err = reinterpret_cast<RcmClient_MsgBody*>(1);
        EXPECT_EQ(RcmClient_checkForError(c, &err), 0);
        EXPECT_EQ(err, nullptr);
        const uint32_t before = free_blocks();
        for (uint32_t fxn : {ok, 0x00100007u, neg}) {
            ASSERT_EQ(RcmClient_alloc(c, 4, &m), 0);
            m->fxnIdx = fxn;
            EXPECT_EQ(RcmClient_execCmd(c, m), 0);
        }
        Thalos_TaskSleep(5);
        EXPECT_EQ(RcmClient_checkForError(c, &err), RCM_CLIENT_BAD_INDEX);
        ASSERT_NE(err, nullptr);
        RcmClient_free(c, err);
        EXPECT_EQ(RcmClient_checkForError(c, &err), RCM_CLIENT_FXN_FAILED);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->result, -7);
        RcmClient_free(c, err);
        EXPECT_EQ(RcmClient_checkForError(c, &err), 0);
        EXPECT_EQ(free_blocks(), before);
        RcmClient_delete(&c);
        EXPECT_EQ(RcmServer_delete(&s), 0);
        RcmClient_exit();
        RcmServer_exit();
    }));
}

// What a symbol request looks like on the wire: "getFxnIndexFromRemote_skel"
// travels as 27 data bytes with its terminator, request type 4.
TEST(RcmClientCalls, SymbolRequestOnTheWire) {
    fwtest::Board b;
    ASSERT_TRUE(ran(b, [] {
        message_heap();
        RcmClient_init();
        MessageQ_Handle fake = MessageQ_create("RSrv_Fake", nullptr);
        static RcmClient_Handle c = make_client("RSrv_Fake");
        static std::atomic<int32_t> st{1};
        static uint32_t idx = 0;
        testing_board::spawn(3, [] { st = RcmClient_getSymbolIndex(c, "getFxnIndexFromRemote_skel", &idx); });
        RcmClient_Message* m = take_request(fake);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->body.dataSize, 27u);
        EXPECT_EQ(m->hdr.msgSize, 79u);
        EXPECT_EQ(m->desc, 0x400);
        EXPECT_STREQ(reinterpret_cast<const char*>(m->body.data), "getFxnIndexFromRemote_skel");
        answer(m, RCM_STATUS_OK, 0x00301234);
        while (st == 1) Thalos_TaskSleep(1);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(idx, 0x00301234u);
        RcmClient_delete(&c);
        MessageQ_delete(&fake);
        RcmClient_exit();
    }));
}

// Two threads exec on one client and the server answers in reverse order:
// each gets its own reply, whether the other thread's reply reaches it
// through its waiting record (it waits already) or through the new-mail
// list (it has not started waiting: it runs below the answering test).
TEST(RcmClientCalls, TwoThreadsGetTheirOwnReplies) {
    for (int bPriority : {3, 1}) {
        SCOPED_TRACE(bPriority == 3 ? "through the record" : "through new mail");
        fwtest::Board b;
        ASSERT_TRUE(ran(b, [bPriority] {
            message_heap();
            RcmClient_init();
            MessageQ_Handle fake = MessageQ_create("RSrv_Fake", nullptr);
            static RcmClient_Handle c;
            c = make_client("RSrv_Fake");
            struct Caller {
                uint32_t tag;
                RcmClient_MsgBody* sent = nullptr;
                RcmClient_MsgBody* reply = nullptr;
                std::atomic<bool> done{false};
            };
            static Caller a, bb;
            for (Caller* k : {&a, &bb}) {
                k->sent = k->reply = nullptr;
                k->done = false;
            }
            a.tag = 0xA;
            bb.tag = 0xB;
            auto caller = [](Caller* k) {
                return [k] {
                    RcmClient_alloc(c, 4, &k->sent);
                    k->sent->fxnIdx = k->tag;
                    EXPECT_EQ(RcmClient_exec(c, k->sent, &k->reply), 0);
                    k->done = true;
                };
            };
            testing_board::spawn(3, caller(&a));
            testing_board::spawn(bPriority, caller(&bb));
            RcmClient_Message* first = take_request(fake);
            RcmClient_Message* second = take_request(fake);
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(first->body.fxnIdx, 0xAu);
            answer(second, RCM_STATUS_OK, 0xB);
            answer(first, RCM_STATUS_OK, 0xA);
            while (!a.done || !bb.done) Thalos_TaskSleep(1);
            for (Caller* k : {&a, &bb}) {
                EXPECT_EQ(k->reply, k->sent);
                EXPECT_EQ(k->reply->data[0], k->tag);
                RcmClient_free(c, k->reply);
            }
            RcmClient_delete(&c);
            MessageQ_delete(&fake);
            RcmClient_exit();
        }));
    }
}
