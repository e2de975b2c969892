// mediacore under a hostile host: each test sends what a host process could
// send (or writes the shared memory as it could), and AppM3 refuses or drops
// it with a logged error and goes on serving.
#include <atomic>

#include "hostile_board.h"

using namespace hostile;
using omxhost::set_word;

namespace {

using HostileHost = hostile::Board;

// A message that is no block of the heap its header names is dropped
// without a free: a block of the other heap with its heapId swapped, an
// address inside a block, zeroed memory beyond the heaps.
TEST_F(HostileHost, MessagesThatAreNoBlockOfTheirHeapAreDroppedUnfreed) {
    boot();
    MessageQ_Msg other = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4, 1);
    MessageQ_Msg outer = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4, 0);
    ASSERT_TRUE(other && outer);
    other->heapId = 0;
    auto* inner = reinterpret_cast<MessageQ_Msg>(bytes(outer) + 128);
    std::memcpy(inner, outer, 64);
    inner->msgSize = 64;
    auto* zeroed = reinterpret_cast<MessageQ_Msg>(uintptr_t(0xA0054000u + 0xAB800u));
    std::memset(zeroed, 0, 64);
    const struct { const char* what; MessageQ_Msg m; } cases[] = {
        {"block of heap 1 named heap 0", other},
        {"address inside a block", inner},
        {"zero-filled memory", zeroed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(api.put(MessageQ_makeQueueId(kAppM3, kNoQueueIndex), c.m), 0);
        expect_serving("no block of its heap");
    }
    other->heapId = 1;
    EXPECT_EQ(api.free(other), 0);
    EXPECT_EQ(api.free(outer), 0);
}

// A request whose reply queue cannot be reached (no such queue on AppM3, a
// processor without a transport, no processor at all) or is a server's
// queue is not answered: its message is freed, and a reply never comes back
// to a server as a request.
TEST_F(HostileHost, RepliesGoOnlyToReachableQueuesThatAreNoServers) {
    boot();
    const struct { const char* what; MessageQ_QueueId reply; const char* logged; } cases[] = {
        {"no such queue on AppM3", MessageQ_makeQueueId(kAppM3, kNoQueueIndex), "no reachable reply queue"},
        {"processor 0", MessageQ_makeQueueId(0, 0), "no reachable reply queue"},
        {"processor 9", MessageQ_makeQueueId(9, 0), "no reachable reply queue"},
        {"the server's own queue", server, "is a server's, message not executed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char name[] = "fxnExit";
        MessageQ_Msg m = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, sizeof name);
        ASSERT_NE(m, nullptr);
        std::memcpy(rcm(m)->body.data, name, sizeof name);
        m->replyId = MessageQ_getQueueIndex(c.reply);
        m->replyProc = MessageQ_getProcId(c.reply);
        ASSERT_EQ(api.put(server, m), 0);
        expect_serving(c.logged);
    }
}

// What the server and the skeleton read or write stays inside the block a
// message occupies, whatever its msgSize says: a version block the host
// placed past the block, a parameter structure at an address of the host's
// choosing.
TEST_F(HostileHost, TheRoomOfAMessageIsItsBlock) {
    boot();
    OMX_HANDLETYPE h = component();
    ASSERT_NE(h, nullptr);
    omxhost::Proxy* p = proxy(h);
    const struct { const char* what; uint32_t pos; uint32_t dataSize; uint32_t word12, word16; } cases[] = {
        {"version block past the block", RPC_SKEL_POS_GetComponentVersion, 1024, 0xFF, 0},
        {"parameter structure far away", RPC_SKEL_POS_SetParameter, 0xFFFFFF00u, 0x01000000, 0x10000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageQ_Msg m = request(RCM_MSG_EXEC, p->proc->idx[c.pos], c.dataSize);
        ASSERT_NE(m, nullptr);
        m->msgSize = 0xFFFFFFFFu;
        uint8_t* d = bytes(rcm(m)->body.data);
        set_word(d, RPC_MSG_CONTEXT, p->fwContext);
        set_word(d, 12, c.word12);
        set_word(d, 16, c.word16);
        // The next block, as it was: nothing may be written there.
        std::vector<uint8_t> next(bytes(m) + kBlockSize, bytes(m) + 2 * kBlockSize);
        const uint16_t id = rcm(m)->msgId;
        ASSERT_EQ(api.put(server, m), 0);
        MessageQ_Msg r = answer(id);
        ASSERT_NE(r, nullptr) << consoles();
        EXPECT_EQ(RCM_DESC_TYPE(rcm(r)->desc), RCM_STATUS_SERVER_ERROR);
        EXPECT_EQ(r->msgSize, kBlockSize);
        EXPECT_TRUE(std::equal(next.begin(), next.end(), bytes(r) + kBlockSize));
        api.free(r);
        expect_serving("exceeds the message's 332 bytes");
        EXPECT_TRUE(state_answered(h, OMX_StateLoaded));
    }
}

struct Heard {
    std::atomic<int> events{0};
};
OMX_ERRORTYPE count_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) {
    static_cast<Heard*>(app)->events.fetch_add(1);
    return OMX_ErrorNone;
}

// Static messages (heapId 0xFFFF) put on every queue of AppM3, its
// callback clients' among them, are dropped where they arrive: the next
// callbacks go to the host as usual.
TEST_F(HostileHost, StaticMessagesAreDroppedWhereverTheyArrive) {
    boot();
    Heard heard;
    OMX_CALLBACKTYPE cb = {count_event, ignore_buffer, ignore_buffer};
    OMX_HANDLETYPE h = component("OMX.VK.CORVAN1.MISC.SAMPLE", &cb, &heard);
    ASSERT_NE(h, nullptr);
    std::vector<MessageQ_Msg> sent;
    for (uint16_t index = 0; index < 32; ++index) {
        MessageQ_Msg m = request(RCM_MSG_EXEC, RCM_NO_FXN, 4);
        ASSERT_NE(m, nullptr);
        RcmMessage_setStatus(rcm(m), RCM_STATUS_BAD_INDEX);   // an error reply, for a client's error queue
        m->heapId = MessageQ_STATICMSG;
        ASSERT_EQ(api.put(MessageQ_makeQueueId(kAppM3, index), m), 0);
        sent.push_back(m);
    }
    expect_serving("static message");
    // Loaded to Loaded: the component reports the error through a callback,
    // whose stub looks at its client's error queue.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        EXPECT_TRUE(state_answered(h, OMX_StateLoaded)) << consoles();
        MessageQ_Msg none = nullptr;
        for (int wait = 0; wait < 50 && heard.events.load() < i; ++wait) api.get(q, &none, 10);
        EXPECT_EQ(heard.events.load(), i) << consoles();
    }
    EXPECT_FALSE(halted()) << consoles();
    for (MessageQ_Msg m : sent) {
        m->heapId = 0;
        EXPECT_EQ(api.free(m), 0);
    }
}

// Links of the list on which AppM3 receives that the host damaged: an
// element naming itself, two naming each other (the list is emptied), an
// element inside a block (dropped). The good message before them is
// delivered, the damage logged, and the next messages get through.
TEST_F(HostileHost, DamagedReceiveListsAreEmptiedNotFollowed) {
    boot();
    ListMP_Attrs* list = receive_list();
    ASSERT_NE(list, nullptr);
    const uint32_t headPtr = sr_pointer(&list->head);
    enum Shape { kSelf, kPair, kInside };
    const struct { const char* what; Shape shape; const char* logged; } cases[] = {
        {"an element naming itself", kSelf, "TransportShm: damaged list from processor 3"},
        {"two elements naming each other", kPair, "TransportShm: damaged list from processor 3"},
        {"an element inside a block", kInside, "from processor 3 is no message block, dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good message, put by the link after the damage.
        const char name[] = "fxnExit";
        MessageQ_Msg good = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, sizeof name);
        MessageQ_Msg a = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4);
        MessageQ_Msg b = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4);
        ASSERT_TRUE(good && a && b);
        std::memcpy(rcm(good)->body.data, name, sizeof name);
        // a is for no queue: dropped and freed when it is taken.
        a->dstId = kNoQueueIndex;
        auto* first = reinterpret_cast<ListMP_Elem*>(c.shape == kInside ? bytes(b) + 64 : bytes(a));
        auto el = [](void* p) { return static_cast<ListMP_Elem*>(p); };
        first->prev = sr_pointer(good);
        switch (c.shape) {
        case kSelf: first->next = sr_pointer(first); break;
        case kPair:
            el(a)->next = sr_pointer(b);
            el(b)->prev = sr_pointer(a);
            el(b)->next = sr_pointer(a);
            break;
        case kInside: first->next = headPtr; break;
        }
        // The link appends `good` after the head as if the list were empty,
        // in front of the damaged elements.
        list->head.prev = headPtr;
        list->head.next = sr_pointer(first);
        const uint16_t id = rcm(good)->msgId;
        ASSERT_EQ(api.put(server, good), 0);
        MessageQ_Msg r = answer(id);
        ASSERT_NE(r, nullptr) << consoles();
        api.free(r);
        expect_serving(c.logged);
        EXPECT_EQ(list->head.next, headPtr);
        // What AppM3 did not take is the host's again (it freed a of the
        // pair, which it took as a message for no queue).
        if (c.shape != kPair) api.free(a);
        api.free(b);
    }
}

// FillThisBuffer and EmptyThisBuffer of a header the component already
// holds are refused; the server's threads stay free for the next calls.
TEST_F(HostileHost, BuffersTheComponentHoldsAreRefused) {
    boot({{"trace.level", "1"}, {"trace.group", "4"}});   // the skeleton's errors

    OMX_HANDLETYPE h = component();
    ASSERT_NE(h, nullptr);
    OMX_PARAM_PORTDEFINITIONTYPE def[2] = {};
    for (OMX_U32 port = 0; port < 2; ++port) {
        def[port].nSize = sizeof def[port];
        def[port].nVersion.nVersion = 0x00000101;
        def[port].nPortIndex = port;
        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[port]), OMX_ErrorNone);
    }
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    std::vector<OMX_BUFFERHEADERTYPE*> buffers[2];
    for (OMX_U32 port = 0; port < 2; ++port)
        for (OMX_U32 k = 0; k < def[port].nBufferCountActual; ++k) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            ASSERT_EQ(OMX_AllocateBuffer(h, &b, port, nullptr, def[port].nBufferSize), OMX_ErrorNone) << consoles();
            buffers[port].push_back(b);
        }
    auto reach = [&](OMX_STATETYPE wanted) {
        OMX_STATETYPE st = OMX_StateInvalid;
        MessageQ_Msg none = nullptr;
        for (int wait = 0; wait < 100 && st != wanted; ++wait) {
            api.get(q, &none, 10);
            ASSERT_EQ(OMX_GetState(h, &st), OMX_ErrorNone);
        }
        ASSERT_EQ(st, wanted) << consoles();
    };
    reach(OMX_StateIdle);
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
    reach(OMX_StateExecuting);
    ASSERT_GE(buffers[1].size(), 2u);
    // An input waits for an output, an output for an input: each is the
    // component's until the other comes. Sent again, more times than the
    // port has headers and the server has threads, they are refused.
    OMX_BUFFERHEADERTYPE* in = buffers[0][0];
    OMX_BUFFERHEADERTYPE* out = buffers[1][1];
    ASSERT_EQ(OMX_EmptyThisBuffer(h, in), OMX_ErrorNone);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(OMX_EmptyThisBuffer(h, in), OMX_ErrorIncorrectStateOperation) << i;
    ASSERT_EQ(OMX_FillThisBuffer(h, buffers[1][0]), OMX_ErrorNone);   // takes the input
    reach(OMX_StateExecuting);
    ASSERT_EQ(OMX_FillThisBuffer(h, out), OMX_ErrorNone);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(OMX_FillThisBuffer(h, out), OMX_ErrorIncorrectStateOperation) << i;
    expect_serving("is not held by the host");
    EXPECT_TRUE(state_answered(h, OMX_StateExecuting));
}

}  // namespace

namespace {

// Every component of the build, in Loaded with the move to Idle pending and
// one buffer of its first port made: a new buffer count or picture size of
// that port (each would resize what the buffers were made for) and, for the
// decoder, a new role are refused and change nothing; the same definition
// again is taken. The buffer goes back and the handle frees cleanly.
TEST_F(HostileHost, PortChangesUnderExistingBuffersAreRefusedByEveryComponent) {
    boot();
    struct Case {
        const char* name;
        const char* role;   // a role to switch to, or null
    };
    const Case cases[] = {
        {"OMX.VK.CORVAN1.MISC.SAMPLE", nullptr},   {"OMX.VK.CORVAN1.MISC.TTC", nullptr},
        {"OMX.NONVK.CORVAN1.MISC.TTC", nullptr},   {"OMX.VK.CORVAN1.IMAGE.JPEGD", nullptr},
        {"OMX.VK.CORVAN1.VIDEO.POSTPROC", nullptr}, {"OMX.VK.CORVAN1.VIDEO.H264E", nullptr},
        {"OMX.VK.CORVAN1.VIDEO.MPEG4E", nullptr},  {"OMX.VK.CORVAN1.VIDEO.DECODER", "video_decoder.mpeg4"},
    };
    auto portdef = [](OMX_U32 port) {
        OMX_PARAM_PORTDEFINITIONTYPE d = {};
        d.nSize = sizeof d;
        d.nVersion.nVersion = 0x00000101;
        d.nPortIndex = port;
        return d;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OMX_HANDLETYPE h = component(c.name);
        ASSERT_NE(h, nullptr);
        OMX_PARAM_PORTDEFINITIONTYPE before = portdef(0);
        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &before), OMX_ErrorNone);
        ASSERT_GE(before.nBufferCountActual, 1u);
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE* b = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(h, &b, 0, nullptr, before.nBufferSize), OMX_ErrorNone) << consoles();

        OMX_PARAM_PORTDEFINITIONTYPE more = before;
        more.nBufferCountActual = before.nBufferCountActual + 1;
        EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &more), OMX_ErrorIncorrectStateOperation);
        if (before.eDomain == OMX_PortDomainVideo || before.eDomain == OMX_PortDomainImage) {
            OMX_PARAM_PORTDEFINITIONTYPE larger = before;
            if (before.eDomain == OMX_PortDomainVideo) {
                larger.format.video.nFrameWidth += 16;
                larger.format.video.nStride += 16;
            } else {
                larger.format.image.nFrameWidth += 16;
                larger.format.image.nStride += 16;
            }
            EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &larger),
                      OMX_ErrorIncorrectStateOperation);
        }
        if (c.role) {
            OMX_PARAM_COMPONENTROLETYPE role = {};
            role.nSize = sizeof role;
            role.nVersion.nVersion = 0x00000101;
            std::strncpy(reinterpret_cast<char*>(role.cRole), c.role, sizeof role.cRole - 1);
            EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role),
                      OMX_ErrorIncorrectStateOperation);
        }
        OMX_PARAM_PORTDEFINITIONTYPE after = portdef(0);
        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &after), OMX_ErrorNone);
        EXPECT_EQ(after.nBufferCountActual, before.nBufferCountActual);
        EXPECT_EQ(after.nBufferSize, before.nBufferSize);
        EXPECT_EQ(std::memcmp(&after.format, &before.format, sizeof before.format), 0);
        EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &before), OMX_ErrorNone) << consoles();

        EXPECT_EQ(OMX_FreeBuffer(h, 0, b), OMX_ErrorNone);
        EXPECT_EQ(api.freeHandle(h), OMX_ErrorNone) << consoles();
    }
    EXPECT_TRUE(command_answered());
    EXPECT_FALSE(halted()) << consoles();
}

}  // namespace
