// Message queues for plain host threads (see link_msgq.h): each call packs
// its arguments and runs the matching MessageQ operation on the link
// processor through Link_call, after the checks that keep a caller's
// mistake from reaching an assertion there.
#include "link_msgq.h"

#include "MessageQ.h"
#include "link_host.h"
#include "thalos.h"

// Gives host threads create, open, send and receive on queues that live on the link processor. A
// handle pairs such a queue with its id, cached at creation, so reading the id or stamping a reply
// address needs no crossing. Arguments and results travel in a struct on the caller's stack, which
// works because Link_call returns only once the function has finished. Nothing here tracks
// handles, so a handle must not be used again after its delete, nor deleted while another thread
// is still inside a get.
struct LinkMsgQ_Object {
    MessageQ_Handle queue;
    MessageQ_QueueId id;
};

namespace {

// Runs fn(a) on the link processor; fn is a lambda without captures.
template <typename Args, typename Fn>
int32_t call(Args& a, Fn) {
    // Only the type of the passed lambda is used: a fresh Fn is built inside, so this wrapper
    // captures nothing and converts to the plain function pointer that Link_call takes.
    return Link_call([](void* p) -> int32_t { return Fn{}(*static_cast<Args*>(p)); }, &a);
}

// MessageQ_get waits in kernel ticks: milliseconds rounded up.
uint32_t ticks_of(uint32_t ms) {
    if (ms == LinkMsgQ_FOREVER) return MessageQ_FOREVER;
    // The product is taken in 64 bits because ms * 1000 overflows 32 bits above about 4.29 million
    // ms. With a 10000 us tick, 1 ms gives (1000 + 9999) / 10000 = 1 tick, while 0 ms stays 0.
    uint64_t t = (uint64_t(ms) * 1000 + THALOS_TICK_US - 1) / THALOS_TICK_US;
    // A very long finite wait is capped one below the forever value, so it cannot turn into an
    // endless one.
    return t >= MessageQ_FOREVER ? MessageQ_FOREVER - 1 : uint32_t(t);
}

bool freeable(MessageQ_Msg m) {
    return m && m->heapId != MessageQ_STATICMSG && MessageQ_isHeapRegistered(m->heapId);
}

}  // namespace

extern "C" {

int32_t LinkMsgQ_create(const char* name, LinkMsgQ_Handle* handle) {
    if (!handle) return MessageQ_E_FAIL;
    struct A { const char* name; LinkMsgQ_Handle out; } a{name, nullptr};
    int32_t st = call(a, [](A& x) -> int32_t {
        auto* o = static_cast<LinkMsgQ_Object*>(Thalos_MemAlloc(nullptr, sizeof(LinkMsgQ_Object), 0));
        if (!o) return MessageQ_E_FAIL;
        o->queue = MessageQ_create(x.name, nullptr);
        if (!o->queue) {
            Thalos_MemFree(nullptr, o, sizeof *o);
            return MessageQ_E_FAIL;
        }
        o->id = MessageQ_getQueueId(o->queue);
        x.out = o;
        return MessageQ_S_SUCCESS;
    });
    *handle = st == 0 ? a.out : nullptr;
    return st < 0 ? st : 0;
}

int32_t LinkMsgQ_delete(LinkMsgQ_Handle* handle) {
    if (!handle || !*handle) return MessageQ_E_FAIL;
    struct A { LinkMsgQ_Handle h; } a{*handle};
    int32_t st = call(a, [](A& x) -> int32_t {
        MessageQ_delete(&x.h->queue);
        Thalos_MemFree(nullptr, x.h, sizeof *x.h);
        return MessageQ_S_SUCCESS;
    });
    // Cleared only on success: if the call could not run, the caller still holds the handle and
    // can try again.
    if (st == 0) *handle = nullptr;
    return st;
}

MessageQ_QueueId LinkMsgQ_getQueueId(LinkMsgQ_Handle handle) {
    return handle ? handle->id : MessageQ_makeQueueId(0xFFFFu, MessageQ_INVALIDMESSAGEQ);
}

int32_t LinkMsgQ_open(const char* name, MessageQ_QueueId* queueId) {
    if (!name || !queueId) return MessageQ_E_FAIL;
    struct A { const char* name; MessageQ_QueueId id; } a{name, 0};
    int32_t st = call(a, [](A& x) -> int32_t { return MessageQ_open(x.name, &x.id); });
    // The caller's id is left untouched when the open fails.
    if (st == 0) *queueId = a.id;
    return st;
}

MessageQ_Msg LinkMsgQ_alloc(uint16_t heapId, uint32_t size) {
    // The size counts the header too, so anything smaller could not hold a message.
    if (size < sizeof(MessageQ_MsgHeader)) return nullptr;
    struct A { uint16_t heapId; uint32_t size; MessageQ_Msg m; } a{heapId, size, nullptr};
    int32_t st = call(a, [](A& x) -> int32_t {
        if (!MessageQ_isHeapRegistered(x.heapId)) return MessageQ_E_FAIL;
        x.m = MessageQ_alloc(x.heapId, x.size);
        return x.m ? MessageQ_S_SUCCESS : MessageQ_E_FAIL;
    });
    return st == 0 ? a.m : nullptr;
}

int32_t LinkMsgQ_free(MessageQ_Msg msg) {
    struct A { MessageQ_Msg m; } a{msg};
    return call(a, [](A& x) -> int32_t { return freeable(x.m) ? MessageQ_free(x.m) : MessageQ_E_FAIL; });
}

int32_t LinkMsgQ_put(MessageQ_QueueId queueId, MessageQ_Msg msg) {
    if (!msg) return MessageQ_E_FAIL;
    struct A { MessageQ_QueueId q; MessageQ_Msg m; } a{queueId, msg};
    return call(a, [](A& x) -> int32_t {
        // On this failure the message was not handed over, so it still belongs to the caller.
        if (!MessageQ_isReachable(x.q)) return MessageQ_E_FAIL;
        return MessageQ_put(x.q, x.m);
    });
}

int32_t LinkMsgQ_get(LinkMsgQ_Handle handle, MessageQ_Msg* msg, uint32_t timeoutMs) {
    if (!handle || !msg) return MessageQ_E_FAIL;
    struct A { MessageQ_Handle q; uint32_t ticks; MessageQ_Msg m; } a{handle->queue, ticks_of(timeoutMs), nullptr};
    int32_t st = call(a, [](A& x) -> int32_t { return MessageQ_get(x.q, &x.m, x.ticks); });
    if (st == 0) *msg = a.m;
    return st;
}

void LinkMsgQ_setReplyQueue(LinkMsgQ_Handle handle, MessageQ_Msg msg) {
    if (!handle || !msg) return;
    // Two header fields: no need to go to the link processor.
    msg->replyId = MessageQ_getQueueIndex(handle->id);
    msg->replyProc = MessageQ_getProcId(handle->id);
}

// A reader blocked in LinkMsgQ_get occupies only its own task, so this call can run beside it from
// another thread.
int32_t LinkMsgQ_wakeReader(LinkMsgQ_Handle handle) {
    if (!handle) return MessageQ_E_FAIL;
    struct A { MessageQ_Handle q; } a{handle->queue};
    return call(a, [](A& x) -> int32_t {
        MessageQ_wakeReader(x.q);
        return MessageQ_S_SUCCESS;
    });
}

}  // extern "C"
