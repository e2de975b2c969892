// Message queues on one simulated processor (the host, which owns the
// regions): the header a fresh message gets, priorities, the queue table's
// growth and slot reuse, time-outs and unblocking, heap and transport
// tables, the received-message checks, and the named assertions that guard
// local callers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "NameServer.h"
#include "ipc_test.h"

using namespace ipctest;

namespace {

constexpr uint32_t kHeapAddr = kRegion1 + 0x20000;
constexpr uint32_t kBlock = 128;

// A shared fixed-block heap registered as message heap 0.
HeapBufMP_Handle heap0(uint32_t blocks = 8) {
    MessageQ_resetForTest_P();
    HeapBufMP_Params p;
    HeapBufMP_Params_init(&p);
    p.sharedAddr = at(kHeapAddr);
    p.blockSize = kBlock;
    p.numBlocks = blocks;
    HeapBufMP_Handle h = HeapBufMP_create(&p);
    if (h) {
        EXPECT_EQ(MessageQ_registerHeap(HeapBufMP_getIHeap(h), 0), 0);
    }
    return h;
}

// Free blocks of a message heap, counted by taking them all.
int free_blocks(uint16_t heapId) {
    std::vector<MessageQ_Msg> got;
    while (MessageQ_Msg m = MessageQ_alloc(heapId, kBlock)) got.push_back(m);
    for (MessageQ_Msg m : got) MessageQ_free(m);
    return int(got.size());
}

MessageQ_Msg msg(uint16_t id, uint32_t pri = MessageQ_NORMALPRI) {
    MessageQ_Msg m = MessageQ_alloc(0, 64);
    EXPECT_NE(m, nullptr);
    MessageQ_setMsgId(m, id);
    MessageQ_setMsgPri(m, pri);
    return m;
}

// Drains a queue without waiting, giving the message ids in order.
std::vector<int> drain(MessageQ_Handle q) {
    std::vector<int> ids;
    MessageQ_Msg m;
    while (MessageQ_get(q, &m, 0) == 0) {
        ids.push_back(MessageQ_getMsgId(m));
        MessageQ_free(m);
    }
    return ids;
}

// A transport that records what it was given and refuses when told to.
struct FakeTransport {
    MessageQ_Transport base;
    std::vector<MessageQ_Msg> got;
    bool accept = true;
};
FakeTransport* fake(MessageQ_Transport* t) { return reinterpret_cast<FakeTransport*>(t); }
FakeTransport make_fake() {
    FakeTransport f;
    f.base.setErrFxn = [](MessageQ_Transport*, MessageQ_TransportErrFxn) {};
    f.base.getStatus = [](MessageQ_Transport*) { return 0u; };
    f.base.put = [](MessageQ_Transport* t, MessageQ_Msg m) {
        if (!fake(t)->accept) return false;
        fake(t)->got.push_back(m);
        return true;
    };
    f.base.control = [](MessageQ_Transport*, uint32_t, uintptr_t) { return false; };
    return f;
}

}  // namespace

// A fresh message: reply and destination none, message id unset, version
// flag only, this processor as sender, size and heap as asked, sequence
// numbers counting up; the payload begins at offset 32.
TEST(MessageQAlloc, InitialisesTheHeader) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        MessageQ_Msg a = MessageQ_alloc(0, 100);
        MessageQ_Msg c = MessageQ_alloc(0, 40);
        ASSERT_TRUE(a && c);
        const uint32_t base = addr(a);
        EXPECT_EQ(u32(base + 8), 100u);
        EXPECT_EQ(u16(base + 12), 0x2000);
        EXPECT_EQ(u16(base + 14), 0xFFFF);
        EXPECT_EQ(u16(base + 16), 0xFFFF);
        EXPECT_EQ(u16(base + 20), 0xFFFF);
        EXPECT_EQ(u16(base + 24), 3);
        EXPECT_EQ(u16(base + 26), 0);
        EXPECT_EQ(uint16_t(u16(addr(c) + 28) - u16(base + 28)), 1);
        EXPECT_EQ(MessageQ_free(a), 0);
        EXPECT_EQ(MessageQ_free(c), 0);
        EXPECT_EQ(free_blocks(0), 8);
    }));
}

// Urgent messages enter at the head of the high list, high and reserved
// (2) at its tail, normal ones at the tail of the normal list; the high
// list is always read first.
TEST(MessageQPriority, UrgentOvertakesAndTwoIsLikeOne) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        MessageQ_Handle q = MessageQ_create(nullptr, nullptr);
        ASSERT_NE(q, nullptr);
        MessageQ_QueueId id = MessageQ_getQueueId(q);
        MessageQ_put(id, msg(1));
        MessageQ_put(id, msg(2, MessageQ_HIGHPRI));
        MessageQ_put(id, msg(3));
        MessageQ_put(id, msg(4, MessageQ_RESERVEDPRI));
        MessageQ_put(id, msg(5, MessageQ_URGENTPRI));
        MessageQ_put(id, msg(6, MessageQ_HIGHPRI));
        MessageQ_put(id, msg(7, MessageQ_URGENTPRI));
        EXPECT_EQ(MessageQ_count(q), 7u);
        EXPECT_EQ(drain(q), (std::vector<int>{7, 5, 2, 4, 6, 1, 3}));
        MessageQ_delete(&q);
        EXPECT_EQ(q, nullptr);
    }));
}

// The table starts empty and grows by one slot whenever no slot is free; a
// deleted queue's slot is taken before the table grows. Deleting a queue
// frees what it still holds and withdraws its name.
TEST(MessageQTable, GrowsByOneAndReusesSlots) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        MessageQ_Handle q[3];
        const char* names[3] = {"q0", "q1", "q2"};
        for (int i = 0; i < 3; ++i) {
            q[i] = MessageQ_create(names[i], nullptr);
            ASSERT_NE(q[i], nullptr);
            EXPECT_EQ(MessageQ_getQueueId(q[i]), (3u << 16) | uint32_t(i));
        }
        MessageQ_QueueId found = 0;
        EXPECT_EQ(MessageQ_open("q1", &found), 0);
        EXPECT_EQ(found, MessageQ_getQueueId(q[1]));
        MessageQ_put(found, msg(1));
        MessageQ_put(found, msg(2, MessageQ_HIGHPRI));
        MessageQ_delete(&q[1]);
        EXPECT_EQ(free_blocks(0), 8);
        EXPECT_EQ(MessageQ_open("q1", &found), -5);
        MessageQ_Handle again = MessageQ_create("again", nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(MessageQ_getQueueIndex(MessageQ_getQueueId(again)), 1);
        MessageQ_Handle grown = MessageQ_create(nullptr, nullptr);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(MessageQ_getQueueIndex(MessageQ_getQueueId(grown)), 3);
        EXPECT_EQ(MessageQ_open("nobody has this", &found), -5);
    }));
}

// Without messages, a get with time-out 0 returns -6 at once and one with a
// time-out returns -6 once it has passed.
TEST(MessageQGet, TimesOut) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        MessageQ_Handle q = MessageQ_create(nullptr, nullptr);
        MessageQ_Msg m = nullptr;
        EXPECT_EQ(MessageQ_get(q, &m, 0), -6);
        uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(MessageQ_get(q, &m, 5), -6);
        EXPECT_GE(Thalos_ClockGetTicks() - t0, 5u);
        EXPECT_EQ(m, nullptr);
    }));
}

// wakeReader makes a waiting get return -19. The flag stays: queued
// messages are still read first, but any get that has to wait returns -19
// as soon as it is signalled, even by a put.
TEST(MessageQGet, WakeReaderUnblocks) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        static MessageQ_Handle q;
        static int result;
        q = MessageQ_create(nullptr, nullptr);
        result = 1;
        testing_board::spawn(3, [] {
            MessageQ_Msg m;
            result = MessageQ_get(q, &m, MessageQ_FOREVER);
        });
        EXPECT_EQ(result, 1);   // the reader waits
        MessageQ_wakeReader(q);
        EXPECT_EQ(result, -19);
        MessageQ_put(MessageQ_getQueueId(q), msg(9));
        MessageQ_Msg m = nullptr;
        ASSERT_EQ(MessageQ_get(q, &m, MessageQ_FOREVER), 0);
        EXPECT_EQ(MessageQ_getMsgId(m), 9);
        MessageQ_free(m);
        result = 1;
        testing_board::spawn(3, [] {
            MessageQ_Msg m2;
            result = MessageQ_get(q, &m2, MessageQ_FOREVER);
        });
        MessageQ_put(MessageQ_getQueueId(q), msg(10));
        EXPECT_EQ(result, -19);
        EXPECT_EQ(MessageQ_count(q), 1u);
    }));
}

// An occupied heap id refuses a second heap (-4) and keeps the first; an
// emptied slot takes a heap again.
TEST(MessageQHeaps, RegisterRefusesAnOccupiedId) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        HeapBufMP_Handle h = heap0();
        ASSERT_NE(h, nullptr);
        Thalos_IHeap* other = Thalos_HeapDefault();
        EXPECT_EQ(MessageQ_registerHeap(other, 0), -4);
        MessageQ_Msg m = MessageQ_alloc(0, 64);
        ASSERT_NE(m, nullptr);
        EXPECT_GE(addr(m), kHeapAddr);   // from the shared heap, not the other one
        MessageQ_free(m);
        EXPECT_EQ(MessageQ_unregisterHeap(0), 0);
        EXPECT_EQ(MessageQ_registerHeap(other, 0), 0);
        EXPECT_EQ(MessageQ_registerHeap(HeapBufMP_getIHeap(h), 1), 0);
    }));
}

// A remote put takes the slot of its priority's bit 0 and falls back to
// the other slot of the processor; a refusing transport gives -1 and the
// message stays the caller's.
TEST(MessageQTransport, SlotChoiceAndRefusal) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(), nullptr);
        FakeTransport high = make_fake(), normal = make_fake();
        EXPECT_TRUE(MessageQ_addTransport(&high.base, 1, MessageQ_TRANSPORT_HIGH));
        EXPECT_FALSE(MessageQ_addTransport(&normal.base, 1, MessageQ_TRANSPORT_HIGH));
        MessageQ_Msg m = msg(1);
        EXPECT_EQ(MessageQ_put(MessageQ_makeQueueId(1, 5), m), 0);   // normal, only high registered
        ASSERT_EQ(high.got.size(), 1u);
        EXPECT_EQ(m->dstProc, 1);
        EXPECT_EQ(m->dstId, 5);
        EXPECT_TRUE(MessageQ_addTransport(&normal.base, 1, MessageQ_TRANSPORT_NORMAL));
        MessageQ_Msg u = msg(2, MessageQ_URGENTPRI), r = msg(3, MessageQ_RESERVEDPRI);
        MessageQ_put(MessageQ_makeQueueId(1, 0), u);   // bit 0 set: high
        MessageQ_put(MessageQ_makeQueueId(1, 0), r);   // bit 0 clear: normal
        EXPECT_EQ(high.got.size(), 2u);
        EXPECT_EQ(normal.got.size(), 1u);
        MessageQ_removeTransport(1, MessageQ_TRANSPORT_HIGH);
        MessageQ_Msg h = msg(4, MessageQ_HIGHPRI);
        MessageQ_put(MessageQ_makeQueueId(1, 0), h);   // only normal left
        EXPECT_EQ(normal.got.size(), 2u);
        normal.accept = false;
        MessageQ_Msg refused = msg(5);
        EXPECT_EQ(MessageQ_put(MessageQ_makeQueueId(1, 0), refused), -1);
        for (MessageQ_Msg x : {m, u, r, h, refused}) MessageQ_free(x);
        EXPECT_EQ(free_blocks(0), 8);
    }));
}

// What arrives from another processor is checked before it is queued: a
// message for no queue, from no known heap, static, no block of its heap,
// or shorter than its header is dropped, counted and logged, and goes back
// to its heap only when it is a block of it; a good one is queued, its size
// cut to its block. The processor goes on.
TEST(MessageQReceived, BadMessagesAreDroppedNotAsserted) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        ASSERT_NE(heap0(2), nullptr);
        MessageQ_Handle q0 = MessageQ_create(nullptr, nullptr);
        MessageQ_Handle q1 = MessageQ_create(nullptr, nullptr);
        MessageQ_delete(&q1);   // slot 1 is now empty, the table 2 long
        struct Case {
            const char* what;
            uint16_t dstId;
            uint16_t heapId;
            uint32_t size;
            bool backToHeap;
        };
        const Case cases[] = {
            {"index past the table", 7, 0, 64, true},
            {"empty slot", 1, 0, 64, true},
            {"no destination", 0xFFFF, 0, 64, true},
            {"short size", 0, 0, 12, true},
            {"unknown heap", 0, 1, 64, false},
            {"heap id out of range", 0, 9, 64, false},
            {"static message", 0, MessageQ_STATICMSG, 64, false},
        };
        uint32_t dropped = MessageQ_getDroppedCount();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            MessageQ_Msg m = MessageQ_alloc(0, 64);
            ASSERT_NE(m, nullptr);
            m->dstId = c.dstId;
            m->heapId = c.heapId;
            m->msgSize = c.size;
            EXPECT_EQ(MessageQ_putReceived_P(m, 1), -1);
            EXPECT_EQ(MessageQ_getDroppedCount(), ++dropped);
            EXPECT_EQ(free_blocks(0), c.backToHeap ? 2 : 1);
            if (!c.backToHeap) {   // give the lost block back for the next case
                m->heapId = 0;
                MessageQ_free(m);
            }
        }
        EXPECT_EQ(MessageQ_count(q0), 0u);
        // Inside a block: no block of the heap, not given back to it.
        MessageQ_Msg outer = MessageQ_alloc(0, 64);
        auto* inner = reinterpret_cast<MessageQ_Msg>(reinterpret_cast<uint8_t*>(outer) + 32);
        *inner = *outer;
        inner->dstId = 0;
        EXPECT_EQ(MessageQ_putReceived_P(inner, 1), -1);
        EXPECT_EQ(free_blocks(0), 1);
        MessageQ_free(outer);
        // A message that claims more than its block is cut to the block.
        MessageQ_Msg good = msg(42);
        good->dstId = 0;
        good->msgSize = 0xFFFFFFFFu;
        EXPECT_EQ(MessageQ_putReceived_P(good, 1), 0);
        EXPECT_EQ(good->msgSize, kBlock);
        EXPECT_EQ(MessageQ_getRoom(good), kBlock);
        EXPECT_EQ(drain(q0), std::vector<int>{42});
    }));
    std::string console = b.console(sim::kProcMpu);
    EXPECT_TRUE(contains(console, "ERROR: vk.ipc.MessageQ: MessageQ_put: dropped message")) << console;
    EXPECT_TRUE(contains(console, "from processor 1 (dstId 0xffff, heapId 0x0, msgSize 64): no destination queue"))
        << console;
    EXPECT_TRUE(contains(console, "no such queue"));
    EXPECT_TRUE(contains(console, "unknown heap"));
    EXPECT_TRUE(contains(console, "shorter than its header"));
    EXPECT_TRUE(contains(console, "static message"));
    EXPECT_TRUE(contains(console, "no block of its heap"));
}

// Programming errors of local callers stop the processor with the named
// assertion.
struct Violation {
    const char* what;
    void (*call)();
    const char* reason;
};
class MessageQPrecondition : public ::testing::TestWithParam<Violation> {};

TEST_P(MessageQPrecondition, StopsTheProcessorWithItsMessage) {
    fwtest::Board b;
    const Violation& v = GetParam();
    EXPECT_FALSE(run(b, [&] {
        ASSERT_NE(heap0(), nullptr);
        v.call();
    }));
    EXPECT_EQ(b.status(sim::kProcMpu).reason, v.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Asserts, MessageQPrecondition,
    ::testing::Values(
        Violation{"freeStatic",
                  [] {
                      static MessageQ_MsgHeader m;
                      MessageQ_staticMsgInit(&m, sizeof m);
                      MessageQ_free(&m);
                  },
                  "A_cannotFreeStaticMsg: Cannot call MessageQ_free with static msg"},
        Violation{"freeHeap2",
                  [] {
                      MessageQ_Msg m = MessageQ_alloc(0, 64);
                      m->heapId = 2;
                      MessageQ_free(m);
                  },
                  "A_heapIdInvalid: heapId is invalid"},
        Violation{"freeNull", [] { MessageQ_free(nullptr); }, "A_invalidMsg: Invalid message"},
        Violation{"allocUnregistered", [] { MessageQ_alloc(1, 64); }, "A_heapIdInvalid: heapId is invalid"},
        Violation{"registerHeap2", [] { MessageQ_registerHeap(Thalos_HeapDefault(), 2); },
                  "A_heapIdInvalid: heapId is invalid"},
        Violation{"putNull", [] { MessageQ_put(MessageQ_makeQueueId(3, 0), nullptr); },
                  "A_invalidMsg: Invalid message"},
        Violation{"putLocalPastTable",
                  [] {
                      MessageQ_create(nullptr, nullptr);
                      MessageQ_put(MessageQ_makeQueueId(3, 1), MessageQ_alloc(0, 64));
                  },
                  "A_invalidQueueId: Invalid queueId is used"},
        Violation{"putLocalEmptySlot",
                  [] {
                      MessageQ_Handle q = MessageQ_create(nullptr, nullptr);
                      MessageQ_delete(&q);
                      MessageQ_put(MessageQ_makeQueueId(3, 0), MessageQ_alloc(0, 64));
                  },
                  "A_invalidObj: an invalid obj is used"},
        Violation{"putProc4", [] { MessageQ_put(MessageQ_makeQueueId(4, 0), MessageQ_alloc(0, 64)); },
                  "A_procIdInvalid: procId is invalid"},
        Violation{"putNoTransport", [] { MessageQ_put(MessageQ_makeQueueId(1, 0), MessageQ_alloc(0, 64)); },
                  "A_unregisteredTransport: transport is not registered"},
        Violation{"addTransportProc4", [] { MessageQ_addTransport(nullptr, 4, 0); },
                  "A_procIdInvalid: procId is invalid"},
        Violation{"wakeNonBlocking",
                  [] {
                      static MessageQ_Sync poll = {[](MessageQ_Sync*, int) { return false; }, [](MessageQ_Sync*) {},
                                                   [](MessageQ_Sync*, uint32_t) { return 0; }};
                      MessageQ_Params p;
                      MessageQ_Params_init(&p);
                      p.synchronizer = &poll;
                      MessageQ_wakeReader(MessageQ_create(nullptr, &p));
                  },
                  "A_invalidUnblock: Trying to unblock a remote MessageQ or a queue with non-blocking synchronizer"}),
    [](const ::testing::TestParamInfo<Violation>& i) { return std::string(i.param.what); });
