// Remote command client. Replies come back on one return queue in any
// order; at most one waiting thread reads that queue at a time and hands
// each reply that is not its own to the thread waiting for it (through the
// thread's recipient record) or, when that thread has not registered yet,
// to the new-mail list.
#include <cstring>

#include "List.h"
#include "RcmClient.h"
#include "kbx.h"
#include "thalos.h"

namespace {

// Stays -1 until the first RcmClient_init registers the module; KBX_LOG_ERROR receives this id
// with every message logged here.
Kbx_DiagsId g_diags = -1;
uint32_t g_refCount = 0;

#define LOG_ERROR(...) KBX_LOG_ERROR(g_diags, __VA_ARGS__)

// A thread waiting for the reply with msgId; lives on that thread's stack.
struct Recipient {
    // Must stay the first member: deliver and hand_over_reading cast the List_Elem they find on
    // the list straight back to a Recipient.
    List_Elem links;
    uint16_t msgId;
    // Null until deliver fills it in. A thread that wakes and still finds null has been given the
    // reading of the queue instead of a reply.
    RcmClient_Message* reply;
    // Starts at 0 and is posted by deliver or by hand_over_reading, so the owner sleeps until one
    // of them picks it.
    Thalos_Semaphore sem;
};

}  // namespace

// State of one client, shared by all threads that use its handle. msgIdLock guards lastMsgId,
// mailboxLock guards the two lists, and queueLock marks the one thread that reads returnQueue. The
// memory must start out zeroed, because instance_finalize takes a null handle to mean that the
// part was never made.
struct RcmClient_Object {
    Thalos_Gate* msgIdLock;
    MessageQ_Handle returnQueue;
    // Reply queue of RcmClient_execCmd requests, kept apart from returnQueue so that their
    // failures wait for RcmClient_checkForError and never reach a thread waiting in
    // get_return_msg.
    MessageQ_Handle errorQueue;
    uint16_t heapId;
    MessageQ_QueueId serverQueue;
    uint16_t callbackNotification;
    uint16_t lastMsgId;
    // Guards recipients, newMail and the reply field of each recipient; a binary lock made as a
    // semaphore with count 1.
    Thalos_Semaphore* mailboxLock;
    // Held by the current reader even while it blocks on the queue. Other threads only try it
    // without waiting, while they hold mailboxLock.
    Thalos_Semaphore* queueLock;
    List_Object recipients;
    // Replies that arrived before the thread they belong to had registered; that thread looks here
    // first.
    List_Object newMail;
    // Tells instance_finalize that both lists were constructed and may be walked, since creation
    // can fail before that point.
    bool listsMade;
};

namespace {

constexpr MessageQ_QueueId kNoQueue = MessageQ_INVALIDMESSAGEQ;

RcmClient_Message* as_msg(MessageQ_Msg m) { return RcmClient_fromMsgQ(m); }
// Uses the start of the message itself as the list links, so parking a reply needs no allocation
// and a message can be on only one list at a time.
List_Elem* elem_of(RcmClient_Message* m) { return reinterpret_cast<List_Elem*>(m); }

// Request type and reply status share desc bits 8-11, so the status writer serves for both.
void set_type(RcmClient_Message* msg, uint16_t type) { RcmMessage_setStatus(msg, type); }

// Builds the parts in order and returns at the first failure without undoing anything;
// RcmClient_create then calls instance_finalize, which removes just what exists.
int32_t instance_init(RcmClient_Object* obj, const char* server, const RcmClient_Params* params) {
    obj->serverQueue = kNoQueue;
    // next_msg_id wraps from 0xFFFF to 1, so the first message gets number 1.
    obj->lastMsgId = 0xFFFF;
    obj->msgIdLock = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    if (!obj->msgIdLock) {
        LOG_ERROR("RcmClient_Instance_init: could not create gate object");
        return RCM_CLIENT_FAILED;
    }
    obj->returnQueue = MessageQ_create(nullptr, nullptr);
    if (!obj->returnQueue) {
        LOG_ERROR("RcmClient_Instance_init: could not create return message queue");
        return RCM_CLIENT_NO_QUEUE;
    }
    obj->errorQueue = MessageQ_create(nullptr, nullptr);
    if (!obj->errorQueue) {
        LOG_ERROR("RcmClient_Instance_init: could not create error message queue");
        return RCM_CLIENT_NO_QUEUE;
    }
    MessageQ_QueueId q;
    if (MessageQ_open(server, &q) < 0) {
        LOG_ERROR("RcmClient_Instance_init: given server not found, server=0x%x", unsigned(uintptr_t(server)));
        return RCM_CLIENT_NO_SERVER;
    }
    obj->serverQueue = q;
    obj->callbackNotification = params->callbackNotification;
    if (params->callbackNotification != 0) {
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        Kbx_ErrorRaise(&eb, "Not Implemented");
        LOG_ERROR("RcmClient_Instance_init: %s", Kbx_ErrorGetMsg(&eb));
        return RCM_CLIENT_FAILED;
    }
    obj->heapId = params->heapId;
    if (obj->heapId == 0xFFFF) {
        LOG_ERROR("RcmClient_Instance_init: must specify a heap id in create params");
        return RCM_CLIENT_NO_HEAP;
    }
    obj->mailboxLock = Thalos_SemaphoreCreate(1, Thalos_SemMode_COUNTING);
    // Without the first semaphore the second is not tried, so the single test of queueLock below
    // covers both failures.
    obj->queueLock = obj->mailboxLock ? Thalos_SemaphoreCreate(1, Thalos_SemMode_COUNTING) : nullptr;
    if (!obj->queueLock) return RCM_CLIENT_FAILED;
    List_construct(&obj->recipients);
    List_construct(&obj->newMail);
    obj->listsMade = true;
    return RCM_CLIENT_OK;
}

// Also cleans up a half-built instance, hence the test before each step. No thread may still be
// inside a call on this client, because the locks and queues it would use are deleted here.
void instance_finalize(RcmClient_Object* obj) {
    if (obj->listsMade) {
        // Replies nobody claimed go back to their heap.
        while (List_Elem* e = List_dequeue(&obj->newMail)) MessageQ_free(reinterpret_cast<MessageQ_Msg>(e));
        obj->listsMade = false;
    }
    if (obj->queueLock) Thalos_SemaphoreDelete(&obj->queueLock);
    if (obj->mailboxLock) Thalos_SemaphoreDelete(&obj->mailboxLock);
    obj->serverQueue = kNoQueue;
    if (obj->errorQueue) MessageQ_delete(&obj->errorQueue);
    if (obj->returnQueue) MessageQ_delete(&obj->returnQueue);
    if (obj->msgIdLock) Thalos_GateDelete(&obj->msgIdLock);
}

// Numbers run 1, 2, ..., 0xFFFF and then 1 again, so 0 is never handed out. The gate keeps two
// allocating threads from getting the same number, which is what get_return_msg uses to tell
// replies apart.
uint16_t next_msg_id(RcmClient_Object* obj) {
    intptr_t k = Thalos_GateEnter(obj->msgIdLock);
    obj->lastMsgId = obj->lastMsgId == 0xFFFF ? 1 : uint16_t(obj->lastMsgId + 1);
    uint16_t id = obj->lastMsgId;
    Thalos_GateLeave(obj->msgIdLock, k);
    return id;
}

void lock(Thalos_Semaphore* s) { Thalos_SemaphorePend(s, THALOS_WAIT_FOREVER); }
void unlock(Thalos_Semaphore* s) { Thalos_SemaphorePost(s); }

// A reply that is not the reader's own: to the thread waiting for it, or to
// the new-mail list. Mailbox lock held.
void deliver(RcmClient_Object* obj, RcmClient_Message* m) {
    for (List_Elem* e = List_next(&obj->recipients, nullptr); e; e = List_next(&obj->recipients, e)) {
        auto* r = reinterpret_cast<Recipient*>(e);
        // A recipient that already has its reply is passed over, because it may stay listed for a
        // while until its thread wakes and removes itself.
        if (r->msgId == m->msgId && !r->reply) {
            r->reply = m;
            Thalos_SemaphorePost(&r->sem);
            return;
        }
    }
    // Nobody is registered for this number yet. The thread checks newMail under the same lock
    // before it registers, so it will find the message there.
    List_enqueue(&obj->newMail, elem_of(m));
}

// Makes the first waiting thread without a reply the next reader. Mailbox
// lock held.
void hand_over_reading(RcmClient_Object* obj) {
    for (List_Elem* e = List_next(&obj->recipients, nullptr); e; e = List_next(&obj->recipients, e)) {
        auto* r = reinterpret_cast<Recipient*>(e);
        // A recipient with a reply is about to leave and would never read the queue, so waking it
        // would leave the others without a reader.
        if (!r->reply) {
            Thalos_SemaphorePost(&r->sem);
            return;
        }
    }
}

// Takes the next reply off the return queue without waiting: 1 with a
// message, 0 when empty, a negative status on failure.
int take(RcmClient_Object* obj, RcmClient_Message** m, uint32_t timeout) {
    MessageQ_Msg qm = nullptr;
    // The caller chooses the wait: get_return_msg polls with 0 while it holds the mailbox lock and
    // blocks with MessageQ_FOREVER only after releasing it.
    int st = MessageQ_get(obj->returnQueue, &qm, timeout);
    if (st == MessageQ_E_TIMEOUT) return 0;
    if (st < 0) return st;
    *m = as_msg(qm);
    return 1;
}

// Each round looks in newMail, then tries to become the reader. If another thread reads, this one
// registers and sleeps until it is given its reply or the reading; otherwise it takes messages off
// the queue, passing on those of others, until its own arrives. On success the caller owns *reply;
// on failure *reply is null.
int32_t get_return_msg(RcmClient_Object* obj, uint16_t msgId, RcmClient_Message** reply) {
    *reply = nullptr;
    for (;;) {
        lock(obj->mailboxLock);
        for (List_Elem* e = List_next(&obj->newMail, nullptr); e; e = List_next(&obj->newMail, e)) {
            if (reinterpret_cast<RcmClient_Message*>(e)->msgId == msgId) {
                List_remove(&obj->newMail, e);
                unlock(obj->mailboxLock);
                *reply = reinterpret_cast<RcmClient_Message*>(e);
                return RCM_CLIENT_OK;
            }
        }
        // Must not wait here: the reader needs mailboxLock to deliver and to finish, and this
        // thread is holding it.
        if (!Thalos_SemaphorePend(obj->queueLock, THALOS_NO_WAIT)) {
            // Another thread reads: wait to be handed the reply, or the reading.
            Recipient r;
            r.msgId = msgId;
            r.reply = nullptr;
            Thalos_SemaphoreConstruct(&r.sem, 0, Thalos_SemMode_COUNTING);
            // Registered before mailboxLock is released, so no reply can slip in between the
            // search of newMail and this entry.
            List_enqueue(&obj->recipients, &r.links);
            unlock(obj->mailboxLock);
            Thalos_SemaphorePend(&r.sem, THALOS_WAIT_FOREVER);
            lock(obj->mailboxLock);
            // Read only under the lock: after being woken to read, this thread may have been sent
            // its reply by a newcomer that became the reader first.
            RcmClient_Message* got = r.reply;
            // The record lives on this stack, so it must be off the list before the block ends;
            // the lock keeps deliver from touching it meanwhile.
            List_remove(&obj->recipients, &r.links);
            Thalos_SemaphoreDestruct(&r.sem);
            unlock(obj->mailboxLock);
            if (got) {
                *reply = got;
                return RCM_CLIENT_OK;
            }
            // Woken without a reply: start over, searching newMail again before trying for the
            // queue, as another reader may have parked the reply there.
            continue;
        }
        // This thread reads, holding both locks.
        const char* lost = nullptr;
        RcmClient_Message* m = nullptr;
        // Poll first, because messages may already be waiting and can then be sorted without
        // giving up mailboxLock.
        int st = take(obj, &m, 0);
        for (;;) {
            if (st < 0) {
                lost = "RcmClient_getReturnMsg_P: lost return message";
                break;
            }
            // Drains whatever is queued. With replies 7, 8 and 9 waiting and msgId 9, messages 7
            // and 8 are delivered and the loop stops with m at 9.
            while (st == 1 && m->msgId != msgId) {
                deliver(obj, m);
                m = nullptr;
                st = take(obj, &m, 0);
            }
            // Back to the top of the loop, where a negative status is turned into a lost message.
            if (st < 0) continue;
            if (st == 1) break;   // the reply
            // Released for the blocking wait so that other threads can search newMail and
            // register. queueLock stays held, so they cannot start reading as well.
            unlock(obj->mailboxLock);
            st = take(obj, &m, MessageQ_FOREVER);
            // Waiting for this lock while holding queueLock cannot deadlock, because other threads
            // never block on queueLock.
            lock(obj->mailboxLock);
            // An endless wait that comes back empty has no reply to give, so the call ends with an
            // error instead of spinning.
            if (st == 0) {
                lost = "RcmClient_getReturnMsg_P: reply message has been lost";
                break;
            }
        }
        // Whoever waits without a reply reads next.
        hand_over_reading(obj);
        // Given back before mailboxLock. The thread just woken needs mailboxLock first and then
        // finds queueLock free; in the other order it could find the queue still taken and go back
        // to sleep with nobody left to wake it.
        unlock(obj->queueLock);
        unlock(obj->mailboxLock);
        if (lost) {
            LOG_ERROR("%s", lost);
            return RCM_CLIENT_LOST_MSG;
        }
        *reply = m;
        return RCM_CLIENT_OK;
    }
}

// Sends msg as a request of `type` expecting a reply on the return queue
// and waits for it. 0 with the reply, the send's own status, or the wait's.
int32_t send_and_wait(RcmClient_Object* obj, RcmClient_Message* msg, uint16_t type, int32_t sendFailed,
                      const char* sendFailedText, RcmClient_Message** reply) {
    set_type(msg, type);
    MessageQ_setReplyQueue(obj->returnQueue, &msg->hdr);
    // Once the put succeeds the message belongs to the server; after a failed put it is still the
    // caller's to free or send again.
    if (MessageQ_put(obj->serverQueue, &msg->hdr) < 0) {
        LOG_ERROR("%s", sendFailedText);
        return sendFailed;
    }
    return get_return_msg(obj, msg->msgId, reply);
}

uint16_t status_of(const RcmClient_Message* m) { return RCM_DESC_TYPE(m->desc); }

}  // namespace

extern "C" {

void RcmClient_init(void) {
    // Only the call that raises the count from 0 registers; later ones just count.
    if (g_refCount++ == 0) g_diags = Kbx_DiagsRegister("vk.sdo.rcm.RcmClient", KBX_DIAGS_DEFAULT);
}

void RcmClient_exit(void) {
    // The test keeps a surplus exit from wrapping the count to 0xFFFFFFFF, after which init would
    // not register again.
    if (g_refCount > 0) --g_refCount;
}

void RcmClient_Params_init(RcmClient_Params* params) {
    if (!params) return;
    // 0xFFFF means no heap chosen, and RcmClient_create refuses it, so the caller has to set a
    // heap id.
    params->heapId = 0xFFFF;
    params->callbackNotification = 0;
}

int32_t RcmClient_create(const char* server, const RcmClient_Params* params, RcmClient_Handle* handle) {
    if (!handle) return RCM_CLIENT_FAILED;
    *handle = nullptr;
    if (!server || !params) return RCM_CLIENT_FAILED;
    // Zeroed memory is required: instance_finalize decides by null handles what there is to delete
    // when instance_init fails early.
    auto* obj = static_cast<RcmClient_Object*>(Thalos_MemCalloc(nullptr, sizeof(RcmClient_Object), 0));
    if (!obj) {
        LOG_ERROR("RcmClient_create: out of memory: heap=0x%x, size=%u", 0u, unsigned(sizeof(RcmClient_Object)));
        return RCM_CLIENT_OUT_OF_MEMORY;
    }
    int32_t st = instance_init(obj, server, params);
    if (st < 0) {
        instance_finalize(obj);
        Thalos_MemFree(nullptr, obj, sizeof *obj);
        return st;
    }
    *handle = obj;
    return RCM_CLIENT_OK;
}

// A null or already cleared handle counts as deleted and gives RCM_CLIENT_OK, so calling twice
// through the same variable does no harm.
int32_t RcmClient_delete(RcmClient_Handle* handle) {
    if (!handle || !*handle) return RCM_CLIENT_OK;
    instance_finalize(*handle);
    Thalos_MemFree(nullptr, *handle, sizeof(RcmClient_Object));
    *handle = nullptr;
    return RCM_CLIENT_OK;
}

// Hands out the address of the message body, not of the message; the other calls step back 36
// bytes from it to find the header. The caller owns the message until it is sent or freed.
int32_t RcmClient_alloc(RcmClient_Handle obj, uint32_t dataSize, RcmClient_MsgBody** out) {
    if (out) *out = nullptr;
    if (!obj || !out) return RCM_CLIENT_FAILED;
    // At least one data word, since the server writes a symbol index or job id back into it. A
    // request for 2 bytes gets 4, making a message of 52 + 4 = 56 bytes.
    uint32_t data = dataSize < 4 ? 4 : dataSize;
    // Keeps the sum below from wrapping: the largest size let through gives 0xFFFF0000 + 52 =
    // 0xFFFF0034.
    if (data > 0xFFFF0000u) return RCM_CLIENT_NO_MESSAGE;
    uint32_t size = RCM_MSG_HEADER_SIZE + data;
    MessageQ_Msg m = MessageQ_alloc(obj->heapId, size);
    if (!m) {
        LOG_ERROR("RcmClient_alloc: could not allocate message, size = %u", unsigned(size));
        return RCM_CLIENT_NO_MESSAGE;
    }
    RcmClient_Message* msg = as_msg(m);
    msg->desc = 0;
    msg->msgId = next_msg_id(obj);
    msg->body.poolId = RCM_DEFAULT_POOL_ID;
    msg->body.jobId = RCM_NO_JOB;
    msg->body.fxnIdx = RCM_NO_FXN;
    msg->body.result = 0;
    // Holds the raised size, so a caller that needs the exact length must set it, as
    // RcmClient_getSymbolIndex does.
    msg->body.dataSize = data;
    *out = &msg->body;
    return RCM_CLIENT_OK;
}

// Takes a body from RcmClient_alloc as well as one returned by RcmClient_exec or
// RcmClient_checkForError, as all of them sit inside a full message.
int32_t RcmClient_free(RcmClient_Handle obj, RcmClient_MsgBody* body) {
    if (!obj || !body) return RCM_CLIENT_FAILED;
    int st = MessageQ_free(&RcmClient_messageOf(body)->hdr);
    if (st != 0) {
        LOG_ERROR("RcmClient_free: ipc returned error %d", st);
        return RCM_CLIENT_IPC_ERROR;
    }
    return RCM_CLIENT_OK;
}

int32_t RcmClient_exec(RcmClient_Handle obj, RcmClient_MsgBody* body, RcmClient_MsgBody** reply) {
    if (reply) *reply = nullptr;
    if (!obj || !body || !reply) return RCM_CLIENT_FAILED;
    RcmClient_Message* msg = RcmClient_messageOf(body);
    RcmClient_Message* r;
    int32_t st = send_and_wait(obj, msg, RCM_MSG_EXEC, RCM_CLIENT_SEND_FAILED,
                               "RcmClient_exec: unable to the send message to the server", &r);
    // *reply is still null here. From this point on it is set, even when the status is an error,
    // and the caller has to free it.
    if (st < 0) return st;
    *reply = &r->body;
    switch (status_of(r)) {
    case RCM_STATUS_OK: return RCM_CLIENT_OK;
    case RCM_STATUS_BAD_INDEX:
        LOG_ERROR("RcmClient_exec: invalid function index: 0x%x", unsigned(r->body.fxnIdx));
        return RCM_CLIENT_BAD_INDEX;
    case RCM_STATUS_FXN_FAILED:
        LOG_ERROR("RcmClient_exec: message function error %d", int(r->body.result));
        return RCM_CLIENT_FXN_FAILED;
    default:
        LOG_ERROR("RcmClient_exec: server returned error %d", int(status_of(r)));
        return RCM_CLIENT_SERVER_ERROR;
    }
}

// Returns as soon as the message is queued. The server frees it after a successful call and sends
// it to errorQueue after a failure, so after RCM_CLIENT_OK the caller must not touch body again.
int32_t RcmClient_execCmd(RcmClient_Handle obj, RcmClient_MsgBody* body) {
    if (!obj || !body) return RCM_CLIENT_FAILED;
    RcmClient_Message* msg = RcmClient_messageOf(body);
    set_type(msg, RCM_MSG_EXEC_NO_REPLY);
    MessageQ_setReplyQueue(obj->errorQueue, &msg->hdr);
    if (MessageQ_put(obj->serverQueue, &msg->hdr) < 0) {
        LOG_ERROR("RcmClient_execCmd: unable to send message to server");
        return RCM_CLIENT_IPC_ERROR;
    }
    return RCM_CLIENT_OK;
}

// Polls for one failed RcmClient_execCmd request. RCM_CLIENT_OK with *errMsg null means that none
// is waiting; otherwise the return value names the failure and the caller owns *errMsg.
int32_t RcmClient_checkForError(RcmClient_Handle obj, RcmClient_MsgBody** errMsg) {
    if (errMsg) *errMsg = nullptr;
    if (!obj || !errMsg) return RCM_CLIENT_FAILED;
    MessageQ_Msg m = nullptr;
    int st = MessageQ_get(obj->errorQueue, &m, 0);
    if (st == MessageQ_E_TIMEOUT) return RCM_CLIENT_OK;
    if (st < 0) {
        LOG_ERROR("RcmClient_checkForError: MessageQ_get() returned error %d", st);
        return RCM_CLIENT_IPC_ERROR;
    }
    RcmClient_Message* r = as_msg(m);
    *errMsg = &r->body;
    switch (status_of(r)) {
    case RCM_STATUS_BAD_INDEX:
        LOG_ERROR("RcmClient_checkForError: invalid function index: 0x%x", unsigned(r->body.fxnIdx));
        return RCM_CLIENT_BAD_INDEX;
    case RCM_STATUS_FXN_FAILED:
        LOG_ERROR("RcmClient_checkForError: message function error %d", int(r->body.result));
        return RCM_CLIENT_FXN_FAILED;
    case RCM_STATUS_NO_JOB:
        LOG_ERROR("RcmClient_checkForError: job id=%d not found", int(r->body.jobId));
        return RCM_CLIENT_NO_JOB;
    case RCM_STATUS_NO_POOL:
        LOG_ERROR("RcmClient_checkForError: pool id=0x%x not found", unsigned(r->body.poolId));
        return RCM_CLIENT_SERVER_ERROR;
    default:
        LOG_ERROR("RcmClient_checkForError: server returned error %d", int(status_of(r)));
        return RCM_CLIENT_SERVER_ERROR;
    }
}

int32_t RcmClient_getSymbolIndex(RcmClient_Handle obj, const char* name, uint32_t* index) {
    if (!obj || !name || !index) return RCM_CLIENT_FAILED;
    // Counts the terminator, which the server insists on finding inside the data.
    uint32_t len = uint32_t(std::strlen(name)) + 1;
    RcmClient_MsgBody* body;
    int32_t st = RcmClient_alloc(obj, len, &body);
    if (st < 0) return st;
    // Replaces the raised size from RcmClient_alloc: the name "ab" needs 3 bytes while the message
    // holds 4.
    body->dataSize = len;
    std::memcpy(body->data, name, len);
    RcmClient_Message* r = nullptr;
    st = send_and_wait(obj, RcmClient_messageOf(body), RCM_MSG_SYMBOL_INDEX, RCM_CLIENT_SEND_FAILED,
                       "RcmClient_getSymbolIndex: unable to the send message to the server", &r);
    if (st < 0) {
        // Not sent: the message is still ours. A lost reply is not.
        if (st == RCM_CLIENT_SEND_FAILED) RcmClient_free(obj, body);
        return st;
    }
    switch (status_of(r)) {
    case RCM_STATUS_OK: *index = r->body.data[0]; break;
    case RCM_STATUS_NO_SYMBOL:
        LOG_ERROR("RcmClient_getSymbolIndex: symbol not found, name=0x%x", unsigned(uintptr_t(name)));
        st = RCM_CLIENT_NO_SYMBOL;
        break;
    default:
        LOG_ERROR("RcmClient_getSymbolIndex: server returned error %d", int(status_of(r)));
        st = RCM_CLIENT_SERVER_ERROR;
        break;
    }
    // The reply is the request message sent back, so this one call frees both, whatever the status
    // was.
    RcmClient_free(obj, &r->body);
    return st;
}

int32_t RcmClient_acquireJobId(RcmClient_Handle obj, uint16_t* jobId) {
    if (!obj || !jobId) return RCM_CLIENT_FAILED;
    RcmClient_MsgBody* body;
    int32_t st = RcmClient_alloc(obj, 2, &body);
    if (st < 0) return st;
    RcmClient_Message* r = nullptr;
    st = send_and_wait(obj, RcmClient_messageOf(body), RCM_MSG_ACQUIRE_JOB, RCM_CLIENT_FAILED,
                       "RcmClient_acquireJobId: unable to the send message to the server", &r);
    if (st < 0) {
        // RCM_CLIENT_FAILED is the value passed above for a failed send, so the message never left
        // and is freed here.
        if (st == RCM_CLIENT_FAILED) RcmClient_free(obj, body);
        return st;
    }
    if (status_of(r) == RCM_STATUS_OK) {
        // The id occupies the first two data bytes; *jobId is left alone unless the server
        // reported success.
        std::memcpy(jobId, r->body.data, 2);
    } else {
        LOG_ERROR("RcmClient_acquireJobId: server returned error %d", int(status_of(r)));
        st = RCM_CLIENT_SERVER_ERROR;
    }
    RcmClient_free(obj, &r->body);
    return st;
}

int32_t RcmClient_releaseJobId(RcmClient_Handle obj, uint16_t jobId) {
    if (!obj) return RCM_CLIENT_FAILED;
    RcmClient_MsgBody* body;
    int32_t st = RcmClient_alloc(obj, 2, &body);
    if (st < 0) return st;
    // RcmClient_alloc raised the data size to 4, and the server reads only the first two bytes as
    // the id.
    std::memcpy(body->data, &jobId, 2);
    RcmClient_Message* r = nullptr;
    st = send_and_wait(obj, RcmClient_messageOf(body), RCM_MSG_RELEASE_JOB, RCM_CLIENT_FAILED,
                       "RcmClient_releaseJobId: unable to the send message to the server", &r);
    if (st < 0) {
        if (st == RCM_CLIENT_FAILED) RcmClient_free(obj, body);
        return st;
    }
    switch (status_of(r)) {
    case RCM_STATUS_OK: break;
    case RCM_STATUS_NO_JOB:
        LOG_ERROR("RcmClient_releaseJobId: jobId=%d not found on server", int(jobId));
        st = RCM_CLIENT_NO_JOB;
        break;
    default:
        LOG_ERROR("RcmClient_releaseJobId: server returned error %d", int(status_of(r)));
        st = RCM_CLIENT_SERVER_ERROR;
        break;
    }
    RcmClient_free(obj, &r->body);
    return st;
}

}  // extern "C"
