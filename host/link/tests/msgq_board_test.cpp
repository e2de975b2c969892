// Message queues across the board: the host's link image (MPU), the SysM3
// stand-in and the AppM3 test image (msgq_app_image.cpp) attach, each pair
// with its shared-memory transport, and the test drives the host's message
// API from plain host threads as the host's programs would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_msgq.h"
#include "msgq_protocol.h"

using namespace msgqtest;

namespace {

// The host API, found by name in the loaded link image.
struct Api {
    decltype(&Link_waitAttached) waitAttached;
    decltype(&LinkMsgQ_create) create;
    decltype(&LinkMsgQ_delete) destroy;
    decltype(&LinkMsgQ_getQueueId) queueId;
    decltype(&LinkMsgQ_open) open;
    decltype(&LinkMsgQ_alloc) alloc;
    decltype(&LinkMsgQ_free) free;
    decltype(&LinkMsgQ_put) put;
    decltype(&LinkMsgQ_get) get;
    decltype(&LinkMsgQ_setReplyQueue) setReplyQueue;
};

Payload* pl(MessageQ_Msg m) { return reinterpret_cast<Payload*>(m); }

class MsgQBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};
    MessageQ_QueueId echo = 0, hold = 0;

    ~MsgQBoard() override { board.stop_images(); }

    void boot(const char* startDelayMs = nullptr) {
        if (startDelayMs) board.set_option("link.startDelayMs", startDelayMs);
        ASSERT_TRUE(sim::test::load_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MSGQ_APP_IMAGE}));
        ASSERT_TRUE(sim::test::find(HOST_LINK_IMAGE,
                                    "Link_waitAttached", api.waitAttached,
                                    "LinkMsgQ_create", api.create,
                                    "LinkMsgQ_delete", api.destroy,
                                    "LinkMsgQ_getQueueId", api.queueId,
                                    "LinkMsgQ_open", api.open,
                                    "LinkMsgQ_alloc", api.alloc,
                                    "LinkMsgQ_free", api.free,
                                    "LinkMsgQ_put", api.put,
                                    "LinkMsgQ_get", api.get,
                                    "LinkMsgQ_setReplyQueue", api.setReplyQueue));
        ASSERT_TRUE(sim::test::start_images(board));
    }

    // Attached, and AppM3 serving its queues.
    void ready() {
        ASSERT_EQ(api.waitAttached(1000), 0) << consoles();
        while (api.open(kEchoQueue, &echo) != 0) ASSERT_FALSE(halted()) << consoles();
        // AppM3 creates its hold queue just after the echo queue.
        while (api.open(kHoldQueue, &hold) != 0) ASSERT_FALSE(halted()) << consoles();
    }

    bool halted() { return sim::test::any_halted(board); }
    std::string consoles() { return sim::test::consoles(board); }

    MessageQ_Msg make(uint16_t op, LinkMsgQ_Handle replyTo, uint16_t heapId = 0) {
        MessageQ_Msg m = api.alloc(heapId, kMsgSize);
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        std::memset(reinterpret_cast<uint8_t*>(m) + sizeof(MessageQ_MsgHeader), 0, kMsgSize - sizeof(MessageQ_MsgHeader));
        MessageQ_setMsgId(m, op);
        api.setReplyQueue(replyTo, m);
        return m;
    }
    // Sends a command to AppEcho and waits (up to 5 s of board time) for
    // its answer, which the caller frees.
    MessageQ_Msg ask(LinkMsgQ_Handle q, MessageQ_Msg m) {
        EXPECT_EQ(api.put(echo, m), 0);
        MessageQ_Msg r = nullptr;
        EXPECT_EQ(api.get(q, &r, 5000), 0) << consoles();
        return r;
    }
    uint32_t dropped(LinkMsgQ_Handle q) {
        MessageQ_Msg r = ask(q, make(kStats, q));
        uint32_t n = r ? pl(r)->arg0 : ~0u;
        if (r) api.free(r);
        return n;
    }
    // Free blocks of a message heap, counted by taking them all.
    int free_blocks(uint16_t heapId) {
        std::vector<MessageQ_Msg> got;
        while (MessageQ_Msg m = api.alloc(heapId, kMsgSize)) got.push_back(m);
        for (MessageQ_Msg m : got) api.free(m);
        return int(got.size());
    }
    // Runs the board until pred holds (for at most 60 s of board time).
    template <typename P>
    void settle(P pred) {
        EXPECT_TRUE(sim::test::run_for(board, pred, 60000)) << board.clock().describe();
    }
};

// A host that comes up late: AppM3 keeps retrying, and the host's waiters
// see the attach only once the host has attached to both M3 cores; the
// three processors report their attaches, and messages flow afterwards.
TEST_F(MsgQBoard, AttachInOrderWhenTheHostStartsLate) {
    boot("300");
    EXPECT_EQ(api.waitAttached(100), -6);
    ready();
    EXPECT_GE(board.clock().now_ns(), 300 * sim::kNsPerMs);
    std::string host = board.console(sim::kProcMpu), app = board.console(sim::kProcAppM3);
    EXPECT_NE(host.find("link: attached to AppM3"), std::string::npos) << consoles();
    EXPECT_NE(host.find("link: attached to SysM3"), std::string::npos);
    EXPECT_NE(app.find("msgq_app: attached to MPU"), std::string::npos) << consoles();
    EXPECT_NE(app.find("msgq_app: attached to SysM3"), std::string::npos);
    settle([&] { return board.console(sim::kProcSysM3).find("sysm3: attached to AppM3") != std::string::npos; });
    LinkMsgQ_Handle q = nullptr;
    ASSERT_EQ(api.create(nullptr, &q), 0);
    MessageQ_Msg r = ask(q, make(kEcho, q));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MessageQ_getMsgId(r), kEcho);
    api.free(r);
    EXPECT_FALSE(halted()) << consoles();
}

// Ten messages AppM3 puts back to back arrive in order; urgent and high
// messages sent from the host overtake normal ones already queued on
// AppM3, an urgent one ahead of everything.
TEST_F(MsgQBoard, BackToBackInOrderAndUrgentOvertakes) {
    boot();
    ready();
    LinkMsgQ_Handle q = nullptr;
    ASSERT_EQ(api.create("HostQ", &q), 0);
    MessageQ_Msg cmd = make(kBurst, q);
    pl(cmd)->arg0 = 10;
    pl(cmd)->arg1 = 1;
    ASSERT_EQ(api.put(echo, cmd), 0);
    for (uint32_t i = 0; i < 10; ++i) {
        MessageQ_Msg m = nullptr;
        ASSERT_EQ(api.get(q, &m, 5000), 0) << consoles();
        EXPECT_EQ(MessageQ_getMsgId(m), kBurstItem);
        EXPECT_EQ(pl(m)->words[0], i);
        EXPECT_EQ(m->srcProc, 1);
        EXPECT_EQ(m->heapId, 1);
        api.free(m);
    }
    MessageQ_Msg end = nullptr;
    ASSERT_EQ(api.get(q, &end, 5000), 0);
    EXPECT_EQ(MessageQ_getMsgId(end), kBurst);
    api.free(end);

    const struct { uint16_t id; uint32_t pri; } sent[] = {
        {10, MessageQ_NORMALPRI}, {11, MessageQ_NORMALPRI}, {20, MessageQ_HIGHPRI},
        {12, MessageQ_NORMALPRI}, {30, MessageQ_URGENTPRI}, {21, MessageQ_RESERVEDPRI},
    };
    for (const auto& s : sent) {
        MessageQ_Msg m = api.alloc(0, kMsgSize);
        ASSERT_NE(m, nullptr);
        MessageQ_setMsgId(m, s.id);
        MessageQ_setMsgPri(m, s.pri);
        ASSERT_EQ(api.put(hold, m), 0);
    }
    MessageQ_Msg r = ask(q, make(kRelease, q));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(pl(r)->arg0, 6u);
    EXPECT_EQ(std::vector<uint32_t>(pl(r)->words, pl(r)->words + 6), (std::vector<uint32_t>{30, 20, 21, 10, 11, 12}));
    api.free(r);
}

// Thousands of messages both ways: host messages echoed by AppM3 (eight in
// flight, from both heaps) and a long burst that AppM3 allocates; every one
// arrives, in order, and both heaps end with the free blocks they began
// with.
TEST_F(MsgQBoard, ThousandsBothWaysNothingLost) {
    boot();
    ready();
    LinkMsgQ_Handle q = nullptr;
    ASSERT_EQ(api.create(nullptr, &q), 0);
    const int free0 = free_blocks(0), free1 = free_blocks(1);
    ASSERT_GT(free0, 16);
    constexpr uint32_t kRoundTrips = 4000, kWindow = 8;
    uint32_t sent = 0, got = 0;
    while (got < kRoundTrips) {
        while (sent < kRoundTrips && sent - got < kWindow) {
            MessageQ_Msg m = make(kEcho, q, uint16_t(sent & 1));
            ASSERT_NE(m, nullptr);
            pl(m)->words[0] = sent++;
            ASSERT_EQ(api.put(echo, m), 0);
        }
        MessageQ_Msg m = nullptr;
        ASSERT_EQ(api.get(q, &m, 5000), 0) << "after " << got << "\n" << consoles();
        ASSERT_EQ(pl(m)->words[0], got);
        ASSERT_EQ(m->heapId, got & 1);
        ++got;
        api.free(m);
    }
    MessageQ_Msg cmd = make(kBurst, q);
    pl(cmd)->arg0 = 3000;
    pl(cmd)->arg1 = 1;
    ASSERT_EQ(api.put(echo, cmd), 0);
    for (uint32_t i = 0; i < 3000; ++i) {
        MessageQ_Msg m = nullptr;
        ASSERT_EQ(api.get(q, &m, 5000), 0) << "burst item " << i << "\n" << consoles();
        ASSERT_EQ(pl(m)->words[0], i);
        api.free(m);
    }
    MessageQ_Msg end = nullptr;
    ASSERT_EQ(api.get(q, &end, 5000), 0);
    api.free(end);
    EXPECT_EQ(free_blocks(0), free0);
    EXPECT_EQ(free_blocks(1), free1);
    EXPECT_EQ(dropped(q), 0u);
    EXPECT_FALSE(halted()) << consoles();
}

// AppM3 opens a queue that only the host has: SysM3, asked first, does not
// know it, the host does. A name nobody has gives -5, on AppM3 and on the
// host.
TEST_F(MsgQBoard, OpenFindsTheHostsQueueAndUnknownNamesGiveNotFound) {
    boot();
    ready();
    LinkMsgQ_Handle q = nullptr, only = nullptr;
    ASSERT_EQ(api.create(nullptr, &q), 0);
    ASSERT_EQ(api.create("HostOnly", &only), 0);
    EXPECT_EQ(MessageQ_getProcId(api.queueId(only)), 3);
    struct { const char* name; int status; uint32_t id; } cases[] = {
        {"HostOnly", 0, api.queueId(only)},
        {"NoSuchQueue", -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageQ_Msg m = make(kOpen, q);
        std::strncpy(pl(m)->name, c.name, sizeof(pl(m)->name) - 1);
        MessageQ_Msg r = ask(q, m);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(pl(r)->status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(pl(r)->arg0, c.id);
        }
        api.free(r);
    }
    MessageQ_QueueId id = 0;
    EXPECT_EQ(api.open("NoSuchQueue", &id), -5);
    EXPECT_EQ(MessageQ_getProcId(echo), 1);
    // Once deleted, the host's queue is gone for AppM3 too.
    ASSERT_EQ(api.destroy(&only), 0);
    EXPECT_EQ(only, nullptr);
    MessageQ_Msg m = make(kOpen, q);
    std::strncpy(pl(m)->name, "HostOnly", sizeof(pl(m)->name) - 1);
    MessageQ_Msg r = ask(q, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(pl(r)->status, -5);
    api.free(r);
}

// Messages from the host that name no queue of AppM3, no known heap, or
// are shorter than their header are dropped on AppM3 (given back to their
// heap where it is known), counted and logged, and AppM3 goes on serving.
TEST_F(MsgQBoard, MalformedMessagesAreDroppedAndTheFirmwareGoesOn) {
    boot();
    ready();
    LinkMsgQ_Handle q = nullptr;
    ASSERT_EQ(api.create(nullptr, &q), 0);
    const int free0 = free_blocks(0);
    struct Case {
        const char* what;
        uint16_t dstIndex;   // on AppM3; 0 is AppEcho
        uint16_t heapId;
        uint32_t size;
        const char* logged;
    };
    const Case cases[] = {
        {"queue index past the table", 0x40, 0, kMsgSize, "no such queue"},
        {"empty slot", 2, 0, kMsgSize, "no such queue"},
        {"dstId 0xFFFF", 0xFFFF, 0, kMsgSize, "no destination queue"},
        {"unknown heap", 0, 7, kMsgSize, "unknown heap"},
        {"short size", 0, 0, 16, "shorter than its header"},
    };
    uint32_t before = dropped(q);
    ASSERT_EQ(before, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageQ_Msg m = make(kEcho, q);
        ASSERT_NE(m, nullptr);
        m->heapId = c.heapId;
        m->msgSize = c.size;
        ASSERT_EQ(api.put(MessageQ_makeQueueId(1, c.dstIndex), m), 0);
        EXPECT_EQ(dropped(q), ++before);
        EXPECT_NE(board.console(sim::kProcAppM3).find(c.logged), std::string::npos) << consoles();
        if (c.heapId != 0) {
            // AppM3 could not give it back: the host does.
            m->heapId = 0;
            m->msgSize = kMsgSize;
            api.free(m);
        }
    }
    std::string app = board.console(sim::kProcAppM3);
    EXPECT_NE(app.find("ERROR: vk.ipc.MessageQ: MessageQ_put: dropped message"), std::string::npos) << app;
    MessageQ_Msg r = ask(q, make(kEcho, q));
    ASSERT_NE(r, nullptr);
    api.free(r);
    EXPECT_EQ(free_blocks(0), free0);
    EXPECT_FALSE(halted()) << consoles();
}

// Two plain host threads inside the link at once: one waits in a get on
// its queue while the other runs round trips with AppM3 through its own;
// only then does the second put to the first's queue, which wakes it.
// Then both run round trips at the same time; afterwards a get that nobody
// answers times out. (The concurrent waits have no time-out: with several
// host threads inside the link, board time has been seen to jump ahead
// while a reply was still on its way.)
TEST_F(MsgQBoard, HostApiFromTwoThreadsAtOnce) {
    boot();
    ready();
    LinkMsgQ_Handle qa = nullptr, qb = nullptr;
    ASSERT_EQ(api.create("ThreadA", &qa), 0);
    ASSERT_EQ(api.create("ThreadB", &qb), 0);
    std::atomic<int> finished{0}, roundTripsB{0};
    std::atomic<int> aStatus{1}, aSawB{-1};
    sim::BoardThread a(board.clock(), "A", [&] {
        MessageQ_Msg m = nullptr;
        aStatus = api.get(qa, &m, LinkMsgQ_FOREVER);
        aSawB = roundTripsB.load();
        if (m) api.free(m);
        ++finished;
    });
    sim::BoardThread b(board.clock(), "B", [&] {
        for (int i = 0; i < 200; ++i) {
            MessageQ_Msg m = make(kEcho, qb);
            pl(m)->words[0] = uint32_t(i);
            if (api.put(echo, m) != 0) break;
            MessageQ_Msg r = nullptr;
            if (api.get(qb, &r, LinkMsgQ_FOREVER) != 0 || pl(r)->words[0] != uint32_t(i)) break;
            api.free(r);
            ++roundTripsB;
        }
        MessageQ_Msg wake = api.alloc(1, kMsgSize);
        api.put(api.queueId(qa), wake);
        ++finished;
    });
    settle([&] { return finished.load() == 2; });
    a.join();
    b.join();
    EXPECT_EQ(roundTripsB.load(), 200) << consoles();
    EXPECT_EQ(aStatus.load(), 0);
    EXPECT_EQ(aSawB.load(), 200);

    std::atomic<int> ok[2] = {{0}, {0}};
    finished = 0;
    auto rounds = [&](LinkMsgQ_Handle mine, int k) {
        for (int i = 0; i < 150; ++i) {
            MessageQ_Msg m = make(kEcho, mine, uint16_t(k));
            pl(m)->words[0] = uint32_t(i);
            if (api.put(echo, m) != 0) break;
            MessageQ_Msg r = nullptr;
            if (api.get(mine, &r, LinkMsgQ_FOREVER) != 0 || pl(r)->words[0] != uint32_t(i)) break;
            api.free(r);
            ++ok[k];
        }
        ++finished;
    };
    sim::BoardThread c(board.clock(), "C", [&] { rounds(qa, 0); }), d(board.clock(), "D", [&] { rounds(qb, 1); });
    settle([&] { return finished.load() == 2; });
    c.join();
    d.join();
    EXPECT_EQ(ok[0].load(), 150);
    EXPECT_EQ(ok[1].load(), 150);
    MessageQ_Msg none = nullptr;
    EXPECT_EQ(api.get(qa, &none, 30), -6);
    EXPECT_FALSE(halted()) << consoles();
}

}  // namespace

// A host thread blocked inside the link (a get that waits for ever) when
// the link processor halts gets Link_E_NOTRUNNING back; so do later calls.
TEST_F(MsgQBoard, ACallInFlightWhenTheLinkHaltsReturnsNotRunning) {
    boot();
    ready();
    LinkMsgQ_Handle q = nullptr;
    ASSERT_EQ(api.create("Waiter", &q), 0);
    int32_t inFlight = 0, after = 0;
    bool entered = false;
    sim::BoardThread waiter(board.clock(), "waiter", [&] {
        entered = true;
        MessageQ_Msg m = nullptr;
        inFlight = api.get(q, &m, LinkMsgQ_FOREVER);
        MessageQ_QueueId id = 0;
        after = api.open(kEchoQueue, &id);
    });
    EXPECT_TRUE(sim::test::run_for(board, [&] { return entered; }));
    EXPECT_FALSE(board.status(sim::kProcMpu).halted);
    board.stop_images();   // the link processor halts with the waiter inside
    waiter.join();
    EXPECT_EQ(inFlight, Link_E_NOTRUNNING);
    EXPECT_EQ(after, Link_E_NOTRUNNING);
}
