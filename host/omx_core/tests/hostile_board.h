// A board whose host misbehaves: the sample program's image (link stack and
// OpenMAX core, the program not started) as the MPU, the SysM3 stand-in and
// mediacore. Host threads of the test send what a hostile host process
// could (messages of their own making, shared memory written behind the
// link's back) through the link's public API, and check after each that
// AppM3 still serves: no halt, board time moving, a remote command and an
// OpenMAX call answered.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "ListMP.h"
#include "RcmMessage.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "link_msgq.h"
#include "omx_host_core.h"
#include "omx_host_internal.h"
#include "omx_rpc_msg.h"

namespace hostile {

constexpr const char* kServer = "RSrv_Corvan1";
constexpr uint16_t kAppM3 = 1;
constexpr uint32_t kBlockSize = 384;                  // the link's message blocks
constexpr uint32_t kRoom = kBlockSize - RCM_MSG_HEADER_SIZE;
constexpr uint16_t kNoQueueIndex = 0x7F;              // no queue of AppM3 has it
constexpr uint32_t kBoardTimeoutMs = 5000;

struct Api {
    decltype(&Link_waitAttached) waitAttached;
    decltype(&LinkMsgQ_create) create;
    decltype(&LinkMsgQ_getQueueId) queueId;
    decltype(&LinkMsgQ_open) open;
    decltype(&LinkMsgQ_alloc) alloc;
    decltype(&LinkMsgQ_free) free;
    decltype(&LinkMsgQ_put) put;
    decltype(&LinkMsgQ_get) get;
    decltype(&LinkMsgQ_setReplyQueue) setReplyQueue;
    decltype(&OMX_Init) init;
    decltype(&OMX_GetHandle) getHandle;
    decltype(&OMX_FreeHandle) freeHandle;
    decltype(&OMX_HostSetProcessId) setPid;
};

inline RcmClient_Message* rcm(MessageQ_Msg m) { return RcmClient_fromMsgQ(m); }
inline uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// A shared-region pointer as this board's address (regions 0 and 1).
inline void* sr_address(uint32_t p) {
    static const uint32_t base[2] = {0xA0000000u, 0xA0054000u};
    return reinterpret_cast<void*>(uintptr_t(base[p >> 30] + (p & 0x3FFFFFFFu)));
}
inline uint32_t sr_pointer(const void* a) {
    uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(a));
    return v >= 0xA0054000u ? (1u << 30) | (v - 0xA0054000u) : v - 0xA0000000u;
}

OMX_ERRORTYPE ignore_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR);
OMX_ERRORTYPE ignore_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);

class Board : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};
    LinkMsgQ_Handle q = nullptr;      // where the answers to the test's requests come
    MessageQ_QueueId server = 0;      // AppM3's remote command server
    uint16_t msgId = 0;

    ~Board() override { board.stop_images(); }

    void boot(std::initializer_list<std::pair<const char*, const char*>> options = {}) {
        board.set_option("app.autostart", "0");
        for (auto& o : options) board.set_option(o.first, o.second);
        ASSERT_TRUE(sim::test::load_images(board, {OMX_SAMPLE_APP_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::find(OMX_SAMPLE_APP_IMAGE,
                                    "Link_waitAttached", api.waitAttached,
                                    "LinkMsgQ_create", api.create,
                                    "LinkMsgQ_getQueueId", api.queueId,
                                    "LinkMsgQ_open", api.open,
                                    "LinkMsgQ_alloc", api.alloc,
                                    "LinkMsgQ_free", api.free,
                                    "LinkMsgQ_put", api.put,
                                    "LinkMsgQ_get", api.get,
                                    "LinkMsgQ_setReplyQueue", api.setReplyQueue,
                                    "OMX_Init", api.init,
                                    "OMX_GetHandle", api.getHandle,
                                    "OMX_FreeHandle", api.freeHandle,
                                    "OMX_HostSetProcessId", api.setPid));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(api.waitAttached(~0u), 0) << consoles();
        ASSERT_EQ(api.create(nullptr, &q), 0);
        // AppM3 creates its server a while after the attach.
        while (api.open(kServer, &server) != 0) {
            ASSERT_FALSE(halted()) << consoles();
            MessageQ_Msg none = nullptr;
            ASSERT_EQ(api.get(q, &none, 10), MessageQ_E_TIMEOUT);
        }
    }

    bool halted() { return sim::test::any_halted(board); }
    std::string consoles() { return sim::test::consoles(board); }
    bool logged(const std::string& text) { return board.console(sim::kProcAppM3).find(text) != std::string::npos; }

    // A remote command request of `type` from heap `heapId`, its reply queue
    // the test's, dataSize `dataSize` in a block that holds `alloc` data
    // bytes, run by the server thread itself (pool 0x8000).
    MessageQ_Msg request(uint16_t type, uint32_t fxnIdx, uint32_t dataSize, uint16_t heapId = 0,
                         uint32_t alloc = kRoom) {
        MessageQ_Msg m = api.alloc(heapId, RCM_MSG_HEADER_SIZE + alloc);
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        std::memset(bytes(m) + sizeof(MessageQ_MsgHeader), 0, RCM_MSG_HEADER_SIZE + alloc - sizeof(MessageQ_MsgHeader));
        RcmClient_Message* r = rcm(m);
        r->desc = uint16_t(type << RCM_DESC_TYPE_SHIFT);
        r->msgId = ++msgId ? msgId : ++msgId;
        r->body.poolId = RCM_DEFAULT_POOL_ID;
        r->body.fxnIdx = fxnIdx;
        r->body.dataSize = dataSize;
        api.setReplyQueue(q, m);
        return m;
    }

    // The next message on the test's queue with `id` (others are freed), or
    // null after kBoardTimeoutMs of board time.
    MessageQ_Msg answer(uint16_t id) {
        for (;;) {
            MessageQ_Msg m = nullptr;
            if (api.get(q, &m, kBoardTimeoutMs) != 0) return nullptr;
            if (rcm(m)->msgId == id) return m;
            api.free(m);
        }
    }

    // A valid remote command (the index of "fxnExit", which it does not
    // call) is answered.
    ::testing::AssertionResult command_answered() {
        const char name[] = "fxnExit";
        MessageQ_Msg m = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, sizeof name);
        if (!m) return ::testing::AssertionFailure() << "no message";
        std::memcpy(rcm(m)->body.data, name, sizeof name);
        const uint16_t id = rcm(m)->msgId;
        if (api.put(server, m) != 0) return ::testing::AssertionFailure() << "put failed";
        MessageQ_Msg r = answer(id);
        if (!r) return ::testing::AssertionFailure() << "no answer\n" << consoles();
        const uint16_t status = RCM_DESC_TYPE(rcm(r)->desc);
        api.free(r);
        if (status != RCM_STATUS_OK) return ::testing::AssertionFailure() << "status " << status;
        return ::testing::AssertionSuccess();
    }

    // Board time moves: a get that nothing answers times out after its
    // board time.
    ::testing::AssertionResult clock_moves() {
        const uint64_t t0 = board.clock().now_ns();
        MessageQ_Msg m = nullptr;
        int st = api.get(q, &m, 20);
        if (st == 0) api.free(m);
        if (st == 0 || board.clock().now_ns() < t0 + 20 * sim::kNsPerMs)
            return ::testing::AssertionFailure() << "status " << st << " after " << board.clock().now_ns() - t0 << " ns";
        return ::testing::AssertionSuccess();
    }

    // AppM3 serves (what was sent before the valid command has been dealt
    // with by then), has logged `line`, and runs on.
    void expect_serving(const std::string& line) {
        EXPECT_TRUE(command_answered());
        EXPECT_TRUE(logged(line)) << line << "\n" << consoles();
        EXPECT_TRUE(clock_moves());
        EXPECT_FALSE(halted()) << consoles();
    }

    // A firmware component through the host's OpenMAX core, for the calls
    // that need a live context, and what the proxy knows of it.
    OMX_HANDLETYPE component(const char* name = "OMX.VK.CORVAN1.MISC.SAMPLE", OMX_CALLBACKTYPE* cb = nullptr,
                             OMX_PTR appData = nullptr) {
        static OMX_CALLBACKTYPE quiet = {ignore_event, ignore_buffer, ignore_buffer};
        api.setPid(4242);
        EXPECT_EQ(api.init(), OMX_ErrorNone) << consoles();
        OMX_HANDLETYPE h = nullptr;
        EXPECT_EQ(api.getHandle(&h, const_cast<char*>(name), appData, cb ? cb : &quiet), OMX_ErrorNone)
            << consoles();
        return h;
    }
    static omxhost::Proxy* proxy(OMX_HANDLETYPE h) { return static_cast<omxhost::Proxy*>(h); }

    // The component's state through the core is answered.
    ::testing::AssertionResult state_answered(OMX_HANDLETYPE h, OMX_STATETYPE expected) {
        OMX_STATETYPE st = OMX_StateInvalid;
        OMX_ERRORTYPE e = OMX_GetState(h, &st);
        if (e != OMX_ErrorNone || st != expected)
            return ::testing::AssertionFailure() << "GetState: error 0x" << std::hex << e << " state " << st;
        return ::testing::AssertionSuccess();
    }

    // The head of the shared list on which AppM3 receives from the host.
    // Found through a message AppM3 drops untouched: its links still name
    // the head it was appended after.
    ListMP_Attrs* receive_list() {
        MessageQ_Msg m = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4);
        if (!m) return nullptr;
        m->heapId = 7;
        EXPECT_EQ(api.put(MessageQ_makeQueueId(kAppM3, 0), m), 0);
        EXPECT_TRUE(command_answered());
        // Its predecessor: the list was empty when the link appended it (its
        // successor may be what came after it).
        auto* head = static_cast<ListMP_Elem*>(sr_address(static_cast<ListMP_Elem*>(static_cast<void*>(m))->prev));
        m->heapId = 0;
        api.free(m);
        auto* attrs = reinterpret_cast<ListMP_Attrs*>(bytes(head) - 8);
        EXPECT_EQ(attrs->status, ListMP_CREATED);
        EXPECT_EQ(attrs->head.next, sr_pointer(head)) << "the list is not empty";
        return attrs;
    }
};

inline OMX_ERRORTYPE ignore_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
    return OMX_ErrorNone;
}
inline OMX_ERRORTYPE ignore_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

}  // namespace hostile
