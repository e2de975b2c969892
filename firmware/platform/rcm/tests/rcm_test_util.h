// What the remote command tests share: a board whose host processor runs
// the test after the region owner's start-up, a message heap 0, and raw
// requests put straight on a server's queue with their replies read from a
// probe queue of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "RcmMessage.h"
#include "ipc_test.h"

namespace rcmtest {

using namespace ipctest;

constexpr uint32_t kBlock = 128;
constexpr uint32_t kBlocks = 24;

inline HeapBufMP_Handle& heap() {
    static HeapBufMP_Handle h = nullptr;
    return h;
}

// A fresh MessageQ with a shared fixed-block heap as message heap 0.
inline void message_heap() {
    MessageQ_resetForTest_P();
    HeapBufMP_Params p;
    HeapBufMP_Params_init(&p);
    p.sharedAddr = at(kRegion1 + 0x20000);
    p.blockSize = kBlock;
    p.numBlocks = kBlocks;
    heap() = HeapBufMP_create(&p);
    ASSERT_NE(heap(), nullptr);
    ASSERT_EQ(MessageQ_registerHeap(HeapBufMP_getIHeap(heap()), 0), 0);
}

inline uint32_t free_blocks() {
    Thalos_HeapStats st;
    HeapBufMP_getStats(heap(), &st);
    return uint32_t(st.totalFreeSize / kBlock);
}

struct Reply {
    bool got = false;
    uint16_t status = 0xFFFF;
    int32_t result = 0;
    uint32_t data0 = 0;
    uint16_t msgId = 0;
    uint16_t descRest = 0;   // desc bits other than 8-11
};

// A raw request of `type` whose replies go to `probe`.
inline RcmClient_Message* raw(MessageQ_Handle probe, uint16_t type, uint32_t fxnIdx, uint16_t poolId = 0x8000,
                              uint16_t jobId = 0, uint32_t dataSize = 4, uint16_t msgId = 0) {
    MessageQ_Msg m = MessageQ_alloc(0, RCM_MSG_HEADER_SIZE + (dataSize < 4 ? 4 : dataSize));
    EXPECT_NE(m, nullptr);
    RcmClient_Message* msg = RcmClient_fromMsgQ(m);
    msg->desc = uint16_t(type << 8);
    msg->msgId = msgId;
    msg->body.poolId = poolId;
    msg->body.jobId = jobId;
    msg->body.fxnIdx = fxnIdx;
    msg->body.result = 0;
    msg->body.dataSize = dataSize;
    msg->body.data[0] = 0;
    MessageQ_setReplyQueue(probe, m);
    return msg;
}

inline void send(MessageQ_QueueId server, RcmClient_Message* msg) {
    ASSERT_EQ(MessageQ_put(server, &msg->hdr), 0);
}

// The next reply on the probe within `ticks` of board time; freed.
inline Reply wait_reply(MessageQ_Handle probe, uint32_t ticks = 50) {
    Reply r;
    MessageQ_Msg m = nullptr;
    if (MessageQ_get(probe, &m, ticks) != 0) return r;
    RcmClient_Message* msg = RcmClient_fromMsgQ(m);
    r.got = true;
    r.status = RCM_DESC_TYPE(msg->desc);
    r.descRest = uint16_t(msg->desc & ~RCM_DESC_TYPE_MASK);
    r.result = msg->body.result;
    r.data0 = msg->body.data[0];
    r.msgId = msg->msgId;
    MessageQ_free(m);
    return r;
}

// Runs body on the host processor of the board; on failure says why the
// processor stopped and what it printed.
inline ::testing::AssertionResult ran(fwtest::Board& b, const std::function<void()>& body) {
    if (run(b, body)) return ::testing::AssertionSuccess();
    sim::ProcStatus st = b.status(sim::kProcMpu);
    return ::testing::AssertionFailure() << "halted=" << st.halted << " reason=" << st.reason << "\n"
                                         << b.console(sim::kProcMpu);
}

}  // namespace rcmtest
