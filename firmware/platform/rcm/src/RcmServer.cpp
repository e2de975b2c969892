// Remote command server: creation, function tables, the server thread and
// the execution of one message by its request type. Worker pools and jobs
// are in RcmServerPool.cpp.
//
// Every message comes from another processor and is checked before it is
// trusted: a message too short for the remote command fields is freed
// unanswered; a data size beyond what the message holds, a symbol name not
// terminated inside the data or a job id that does not fit are answered
// with an error status, and nothing is ever written past the message.
#include <cstring>

#include "MultiProc.h"
#include "RcmServer_internal.h"

// Negative until RcmServer_init has registered the module; that call asserts that the id it
// receives is not negative.
Kbx_DiagsId RcmServer_diags_P = -1;

namespace {

uint32_t g_refCount = 0;

// Abstract thread levels 1-5 as kernel priorities.
const int kLevelPriority[6] = {-1, 1, 6, 9, 12, 15};

#define LOG_ERROR(...) KBX_LOG_ERROR(RcmServer_diags_P, __VA_ARGS__)

// Declared ahead because RcmServer_create and RcmServer_delete use the instance functions, which
// are defined at the end together with the thread.
void server_thread(uintptr_t arg0, uintptr_t);
int32_t instance_init(RcmServer_Object* obj, const char* name, const RcmServer_Params* params);
int32_t instance_finalize(RcmServer_Object* obj);

}  // namespace

// ---- helpers shared with the pools -------------------------------------------

void* RcmServer_alloc_P(uint32_t size) { return Thalos_MemCalloc(nullptr, size, 0); }
// The size has to be the one given to RcmServer_alloc_P, as it is passed on to the kernel's free;
// a null block is ignored.
void RcmServer_free_P(void* block, uint32_t size) {
    if (block) Thalos_MemFree(nullptr, block, size);
}
// The copy belongs to the caller, to be freed with RcmServer_strfree_P; null means out of memory.
char* RcmServer_strdup_P(const char* s) {
    uint32_t n = uint32_t(std::strlen(s)) + 1;
    char* c = static_cast<char*>(RcmServer_alloc_P(n));
    if (c) std::memcpy(c, s, n);
    return c;
}
// Works out the block size from the string again ("abc" gives 4), so a copy must not be shortened
// or lengthened while it is in use.
void RcmServer_strfree_P(char* s) {
    if (s) RcmServer_free_P(s, uint32_t(std::strlen(s)) + 1);
}

// Ends the server's hold on a message that gets no reply. The heap id comes from the message, so
// it is checked against the number of heaps before MessageQ_free uses it; a message naming no heap
// is logged and left where it is.
void RcmServer_freeMsg_P(RcmClient_Message* msg, const char* who) {
    uint16_t heap = msg->hdr.heapId;
    if (heap == MessageQ_STATICMSG) return;   // the sender's own memory
    if (heap >= MessageQ_NUMHEAPS) {
        LOG_ERROR("%s: message names no heap, heapId=%u, packet=0x%x", who, heap, unsigned(uintptr_t(msg)));
        return;
    }
    int st = MessageQ_free(&msg->hdr);
    if (st != 0) LOG_ERROR("%s: MessageQ_free returned error %d", who, st);
}

namespace {

// The servers of this processor, newest first, for RcmServer_isServerQueue_P;
// changed and read with interrupts locked (replies are sent from any thread).
RcmServer_Object* g_servers = nullptr;

// Called once the queue exists and before the server thread starts, so the server's own queue is
// already recognised when its first message arrives.
void link_server(RcmServer_Object* obj) {
    unsigned key = Thalos_HwiDisable();
    obj->nextServer = g_servers;
    g_servers = obj;
    Thalos_HwiRestore(key);
}

void unlink_server(RcmServer_Object* obj) {
    unsigned key = Thalos_HwiDisable();
    // Walks the links instead of the servers, so removing the head and removing a later entry are
    // the same assignment. A server that is not listed changes nothing.
    for (RcmServer_Object** pp = &g_servers; *pp; pp = &(*pp)->nextServer)
        if (*pp == obj) {
            *pp = obj->nextServer;
            break;
        }
    Thalos_HwiRestore(key);
}

}  // namespace

bool RcmServer_isServerQueue_P(MessageQ_QueueId queueId) {
    unsigned key = Thalos_HwiDisable();
    bool found = false;
    // A server without a queue is skipped, and the walk stops at the first match to keep the time
    // with interrupts locked short.
    for (RcmServer_Object* s = g_servers; s && !found; s = s->nextServer)
        found = s->serverQueue && MessageQ_getQueueId(s->serverQueue) == queueId;
    Thalos_HwiRestore(key);
    return found;
}

// Gives msg away in every case: it is queued to the client, or freed when its reply queue cannot
// be used or the put fails. The caller must not read or write it afterwards.
void RcmServer_reply_P(RcmClient_Message* msg, uint16_t status, const char* who) {
    // Written before the put, because from then on the message belongs to the receiver.
    RcmMessage_setStatus(msg, status);
    const MessageQ_QueueId q = MessageQ_getReplyQueue(&msg->hdr);
    // A reply on a server's queue would be taken for a request, since status and type share their
    // bits: status 1, bad index, would read as type 1, execute.
    const char* bad = !MessageQ_isReachable(q)       ? "no reachable reply queue"
                      : RcmServer_isServerQueue_P(q) ? "reply queue is a server's"
                                                     : nullptr;
    if (bad) {
        LOG_ERROR("%s: message names %s, queue=0x%x, packet=0x%x", who, bad, unsigned(q), unsigned(uintptr_t(msg)));
        RcmServer_freeMsg_P(msg, who);
        return;
    }
    int st = MessageQ_put(q, &msg->hdr);
    if (st < 0) {
        LOG_ERROR("%s: unknown ipc error, 0x%x", who, unsigned(st));
        RcmServer_freeMsg_P(msg, who);
    }
}

// A non-zero kernelPriority wins and level is then not checked; otherwise level 1-5 is looked up,
// so level 3 gives 9 and level 5 gives 15. On failure t->task is null, which makes a later join
// return at once.
int32_t RcmServer_threadCreate_P(RcmServer_Thread* t, const char* name, Thalos_TaskFxn fxn, void* arg, uint8_t level,
                                 int32_t kernelPriority, uint32_t stackSize) {
    int pri = kernelPriority;
    if (pri == 0) {
        if (level < 1 || level > 5) return RCM_SERVER_FAILED;
        pri = kLevelPriority[level];
    }
    // Made before the task, because the new thread may run and reach its exit before
    // Thalos_TaskCreate returns.
    t->exitSem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    if (!t->exitSem) return RCM_SERVER_FAILED;
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.priority = pri;
    // With 0 the default from Thalos_TaskParamsInit stays.
    if (stackSize) p.stackSize = stackSize;
    p.instanceName = name;
    p.arg0 = reinterpret_cast<uintptr_t>(arg);
    t->task = Thalos_TaskCreate(fxn, &p);
    if (!t->task) {
        Thalos_SemaphoreDelete(&t->exitSem);
        return RCM_SERVER_FAILED;
    }
    return RCM_SERVER_OK;
}

// Waits without limit, so the thread must already have been told to stop, and a thread must not
// join itself. A thread that was never created is skipped.
void RcmServer_threadJoin_P(RcmServer_Thread* t) {
    if (!t->task) return;
    Thalos_SemaphorePend(t->exitSem, THALOS_WAIT_FOREVER);
    // The thread posted exitSem as its very last act: it holds nothing and
    // runs no more of our code.
    Thalos_TaskDelete(&t->task);
    Thalos_SemaphoreDelete(&t->exitSem);
}

void RcmServer_threadExit_P(RcmServer_Thread* t) { Thalos_SemaphorePost(t->exitSem); }

// ---- module -------------------------------------------------------------------

extern "C" {

void RcmServer_init(void) {
    // Only the first call registers; nested users merely raise the count, which RcmServer_exit
    // lowers again.
    if (g_refCount++ == 0) {
        RcmServer_diags_P = Kbx_DiagsRegister("vk.sdo.rcm.RcmServer", KBX_DIAGS_DEFAULT);
        KBX_ASSERT(RcmServer_diags_P >= 0, "A_diagsRegister", "could not register vk.sdo.rcm.RcmServer");
    }
}

void RcmServer_exit(void) {
    if (g_refCount > 0) --g_refCount;
}

void RcmServer_Params_init(RcmServer_Params* params) {
    if (!params) return;
    // Zero is a usable value for the remaining fields: no static functions, no worker pools and a
    // default pool without threads, whose messages the server thread runs itself.
    std::memset(params, 0, sizeof *params);
    params->priority = 5;
    params->spareText = "";
    params->defaultPool.priority = 3;
    params->defaultPool.spareText = "";
}

int32_t RcmServer_create(const char* name, const RcmServer_Params* params, RcmServer_Handle* handle) {
    if (!handle) {
        LOG_ERROR("RcmServer_create: Invalid pointer");
        return RCM_SERVER_FAILED;
    }
    *handle = nullptr;
    if (!params) {
        LOG_ERROR("RcmServer_create: params ptr must not be NULL");
        return RCM_SERVER_FAILED;
    }
    if (!name) {
        LOG_ERROR("RcmServer_create: name passed is NULL!");
        return RCM_SERVER_FAILED;
    }
    // Must be zeroed, as instance_finalize and the function tables read null as "not made" or
    // "free".
    auto* obj = static_cast<RcmServer_Object*>(RcmServer_alloc_P(sizeof(RcmServer_Object)));
    if (!obj) {
        LOG_ERROR("RcmServer_create: out of memory: heap=0x%x, size=%u", 0u, unsigned(sizeof(RcmServer_Object)));
        return RCM_SERVER_OUT_OF_MEMORY;
    }
    int32_t st = instance_init(obj, name, params);
    // instance_init stops at its first failure and leaves the parts made so far; instance_finalize
    // removes them before the object goes.
    if (st < 0) {
        instance_finalize(obj);
        RcmServer_free_P(obj, sizeof *obj);
        return st;
    }
    *handle = obj;
    return RCM_SERVER_OK;
}

// Waits until the server thread has ended, so a served function running on that thread must not
// call it. Unlike the client's delete, a null handle is an error here.
int32_t RcmServer_delete(RcmServer_Handle* handle) {
    if (!handle || !*handle) return RCM_SERVER_FAILED;
    int32_t st = instance_finalize(*handle);
    // A thread that did not end may still look at the instance: keep it.
    if (st == RCM_SERVER_OK) RcmServer_free_P(*handle, sizeof(RcmServer_Object));
    *handle = nullptr;
    return st;
}

int32_t RcmServer_start(RcmServer_Handle obj) {
    if (!obj) return RCM_SERVER_FAILED;
    // A second start succeeds without posting again, so runSem is posted once per server.
    if (obj->started) return RCM_SERVER_OK;
    obj->started = 1;
    Thalos_SemaphorePost(obj->runSem);
    return RCM_SERVER_OK;
}

int32_t RcmServer_serveOnServerThread(RcmServer_Handle obj) {
    // Refused after the start. Until then the server thread is still waiting on runSem, so the
    // choice is fixed before it handles a message.
    if (!obj || obj->started) return RCM_SERVER_FAILED;
    obj->serveOnServerThread = 1;
    return RCM_SERVER_OK;
}

// Without a server or queue the result is an id built from MessageQ_INVALIDMESSAGEQ, not an error
// code.
MessageQ_QueueId RcmServer_getQueueId(RcmServer_Handle obj) {
    return obj && obj->serverQueue ? MessageQ_getQueueId(obj->serverQueue)
                                   : MessageQ_makeQueueId(0, MessageQ_INVALIDMESSAGEQ);
}

}  // extern "C"

// ---- function tables ------------------------------------------------------------

namespace {

// RcmServer_addSymbol calls this with gate already held, so the gate has to let its owner enter
// again. The step works out as 5 % 0x7FF + 1 = 6 and, at the end, 0x7FF % 0x7FF + 1 = 1.
uint16_t next_key(RcmServer_Object* obj) {
    intptr_t k = Thalos_GateEnter(obj->gate);
    // 1, 2, ..., 0x7FF, 1, ...: never 0 and never the previous one.
    obj->lastKey = uint16_t(obj->lastKey % RCM_FXN_KEY_MAX + 1);
    uint16_t key = obj->lastKey;
    Thalos_GateLeave(obj->gate, k);
    return key;
}

// Splits the index and checks each part before using it, since it comes from a client. 0x80000002
// is static position 2; 0x00301002 is table 1, slot 2, key 3. A static entry without a function is
// answered like an unknown index.
int32_t get_fxn_addr(RcmServer_Object* obj, uint32_t idx, RcmServer_MsgFxn* fxn) {
    *fxn = nullptr;
    if (RcmFxnIdx_isStatic(idx)) {
        uint32_t pos = RcmFxnIdx_staticPos(idx);
        if (pos < uint32_t(obj->staticFxnCount)) *fxn = obj->staticFxnTable[pos].fxn;
    } else {
        uint32_t t = RcmFxnIdx_table(idx), slot = RcmFxnIdx_slot(idx);
        // The table field has 4 bits and could name up to 15, beyond the tables that exist. Table
        // 1 has 32 slots, so slot 40 is refused there although it would fit table 2.
        if (t >= 1 && t <= RCM_FXN_NUM_TABLES && obj->fxnTables[t] && slot < RCM_FXN_TABLE_SLOTS(t)) {
            const RcmServer_FxnSlot& s = obj->fxnTables[t][slot];
            // The key must match as well, so a guessed or outdated index that happens to hit a
            // used slot is still refused.
            if (s.fxn && s.key == RcmFxnIdx_key(idx)) *fxn = s.fxn;
        }
    }
    if (*fxn) return RCM_SERVER_OK;
    LOG_ERROR("RcmServer_getFxnAddr_P: invalid function index 0x%x", unsigned(idx));
    return RCM_SERVER_BAD_FXN_INDEX;
}

// Searches the static table first and then the dynamic ones from the smallest up. When a name
// occurs more than once, the first match in that order gives the index.
int32_t get_sym_idx(RcmServer_Object* obj, const char* name, uint32_t* idx) {
    for (int32_t i = 0; i < obj->staticFxnCount; ++i) {
        if (obj->staticFxnTable[i].name && std::strcmp(obj->staticFxnTable[i].name, name) == 0) {
            *idx = RcmFxnIdx_makeStatic(uint32_t(i));
            return RCM_SERVER_OK;
        }
    }
    for (uint32_t t = 1; t <= RCM_FXN_NUM_TABLES; ++t) {
        RcmServer_FxnSlot* table = obj->fxnTables[t];
        if (!table) continue;
        for (uint32_t s = 0; s < RCM_FXN_TABLE_SLOTS(t); ++s) {
            // The function is tested before the name because RcmServer_addSymbol sets it last; a
            // slot without one may have no name to compare.
            if (table[s].fxn && std::strcmp(table[s].name, name) == 0) {
                *idx = RcmFxnIdx_makeDynamic(t, s, table[s].key);
                return RCM_SERVER_OK;
            }
        }
    }
    LOG_ERROR("RcmServer_getSymIdx_P: given symbol not found");
    return RCM_SERVER_NO_SUCH_SYMBOL;
}

// Resolves the index and calls the function with the message's data and
// dataSize, the size already checked against the message's room.
int32_t exec(RcmServer_Object* obj, RcmClient_Message* msg, uint32_t dataSize) {
    RcmServer_MsgFxn fxn;
    int32_t st = get_fxn_addr(obj, msg->body.fxnIdx, &fxn);
    // result is written only when a function ran, so with a bad index it still holds what the
    // client sent.
    if (st == RCM_SERVER_OK) msg->body.result = fxn(dataSize, msg->body.data);
    return st;
}

}  // namespace

extern "C" int32_t RcmServer_addSymbol(RcmServer_Handle obj, const char* name, RcmServer_MsgFxn fxn,
                                       uint32_t* index) {
    // The new function goes into the first free slot, with tables created as the smaller ones fill
    // up: 32 slots, then 64, up to 4096 in table 8. The first symbol gets table 1, slot 0, key 1
    // and so index 0x00101000; the 33rd goes to table 2, slot 0. Names are not checked for
    // duplicates.
    if (!obj || !name || !fxn || !index) return RCM_SERVER_FAILED;
    // Held from the search to the filling of the slot, so two callers cannot pick the same one.
    intptr_t k = Thalos_GateEnter(obj->gate);
    int32_t st = RCM_SERVER_TABLE_FULL;
    uint32_t table = 0, slot = 0;
    for (uint32_t t = 1; t <= RCM_FXN_NUM_TABLES && st == RCM_SERVER_TABLE_FULL; ++t) {
        uint32_t slots = RCM_FXN_TABLE_SLOTS(t);
        if (!obj->fxnTables[t]) {
            // Comes back zeroed, which marks every slot as free.
            obj->fxnTables[t] = static_cast<RcmServer_FxnSlot*>(RcmServer_alloc_P(slots * sizeof(RcmServer_FxnSlot)));
            if (!obj->fxnTables[t]) {
                LOG_ERROR("RcmServer_addSymbol: unable to allocate new function table");
                st = RCM_SERVER_OUT_OF_MEMORY;
                break;
            }
        }
        for (uint32_t s = 0; s < slots; ++s) {
            if (!obj->fxnTables[t][s].fxn) {
                table = t;
                slot = s;
                st = RCM_SERVER_OK;
                break;
            }
        }
    }
    if (st == RCM_SERVER_TABLE_FULL) LOG_ERROR("RcmServer_addSymbol: cannot add symbol, table is full");
    uint16_t key = 0;
    if (st == RCM_SERVER_OK) {
        RcmServer_FxnSlot& s = obj->fxnTables[table][slot];
        // If the copy fails, fxn is still null, so the slot stays free for the next call.
        s.name = RcmServer_strdup_P(name);
        if (!s.name) {
            LOG_ERROR("RcmServer_addSymbol: unable to allocate function name");
            st = RCM_SERVER_OUT_OF_MEMORY;
        } else {
            key = next_key(obj);
            s.key = key;
            s.fxn = fxn;   // last: a slot with a function is complete
        }
    }
    Thalos_GateLeave(obj->gate, k);
    // Uses the local copies, so the table need not be read again after the gate is left; on
    // failure *index is not touched.
    if (st == RCM_SERVER_OK) *index = RcmFxnIdx_makeDynamic(table, slot, key);
    return st;
}

// ---- executing one message ----------------------------------------------------------

int32_t RcmServer_process_P(RcmServer_Object* obj, RcmClient_Message* msg) {
    static const char* kWho = "RcmServer_process_P";
    // Taken out first, because a reply overwrites these bits with its status.
    const uint16_t type = RCM_DESC_TYPE(msg->desc);
    const uint32_t room = RcmMessage_room(msg);
    RcmClient_MsgBody& b = msg->body;
    // Every case gives msg away exactly once, by a reply or by a free. A new case has to do the
    // same, or the message is leaked or used after it is gone.
    switch (type) {
    case RCM_MSG_EXEC:
    case RCM_MSG_EXEC_NO_REPLY: {
        // Read once, so the size that is checked is also the size the function receives.
        const uint32_t dataSize = b.dataSize;
        // With room for 4 bytes, a claimed size of 5 is answered with status 5 and the function
        // does not run.
        if (dataSize > room) {
            LOG_ERROR("%s: data size %u exceeds the message's %u bytes, packet=0x%x", kWho, unsigned(dataSize),
                      unsigned(room), unsigned(uintptr_t(msg)));
            RcmServer_reply_P(msg, RCM_STATUS_SERVER_ERROR, kWho);
            break;
        }
        int32_t st = exec(obj, msg, dataSize);
        // The lookup failure comes first, since b.result means something only after a function has
        // run. Of the two execute types, only the one without a reply ends in a free, and only on
        // success.
        if (st < 0)
            RcmServer_reply_P(msg, RCM_STATUS_BAD_INDEX, kWho);
        else if (b.result < 0)
            RcmServer_reply_P(msg, RCM_STATUS_FXN_FAILED, kWho);
        else if (type == RCM_MSG_EXEC)
            RcmServer_reply_P(msg, RCM_STATUS_OK, kWho);
        else
            RcmServer_freeMsg_P(msg, kWho);
        break;
    }
    case RCM_MSG_CALL_AFTER_REPLY: {
        RcmServer_MsgFxn fxn;
        // Resolved before the reply, as fxnIdx may not be read once the message has gone back.
        int32_t st = get_fxn_addr(obj, b.fxnIdx, &fxn);
        RcmServer_reply_P(msg, st == RCM_SERVER_OK ? RCM_STATUS_OK : RCM_STATUS_NO_SYMBOL, kWho);
        // Functions called this way must accept size 0 and a null data pointer; their value is
        // dropped.
        if (st == RCM_SERVER_OK) fxn(0, nullptr);   // the message is the sender's again
        break;
    }
    case RCM_MSG_SYMBOL_INDEX: {
        // The answer is a 32-bit index written over data, so the message has to hold at least that
        // much.
        if (room < 4) {
            RcmServer_reply_P(msg, RCM_STATUS_SERVER_ERROR, kWho);
            break;
        }
        const char* name = reinterpret_cast<const char*>(b.data);
        const uint32_t dataSize = b.dataSize;
        // The smaller of what the client claims and what the message holds: a claim of 100 with
        // room for 12 searches 12 bytes.
        const uint32_t len = dataSize < room ? dataSize : room;
        // Has to come before get_sym_idx, whose strcmp would otherwise run on past the end of the
        // message.
        if (!std::memchr(name, 0, len)) {
            LOG_ERROR("%s: symbol name not terminated within %u data bytes, packet=0x%x", kWho, unsigned(len),
                      unsigned(uintptr_t(msg)));
            RcmServer_reply_P(msg, RCM_STATUS_NO_SYMBOL, kWho);
            break;
        }
        uint32_t idx;
        if (get_sym_idx(obj, name, &idx) == RCM_SERVER_OK) {
            // Overwrites the first four bytes of the name, which is no longer needed.
            b.data[0] = idx;
            b.result = 0;
            RcmServer_reply_P(msg, RCM_STATUS_OK, kWho);
        } else {
            RcmServer_reply_P(msg, RCM_STATUS_NO_SYMBOL, kWho);
        }
        break;
    }
    case RCM_MSG_ACQUIRE_JOB: {
        uint16_t id = 0;
        // The room is tested first, so no job is created whose id could not be sent back.
        if (room < 2 || RcmServer_acqJobId_P(obj, &id) < 0) {
            RcmServer_reply_P(msg, RCM_STATUS_SERVER_ERROR, kWho);
            break;
        }
        std::memcpy(b.data, &id, 2);
        b.result = 0;
        RcmServer_reply_P(msg, RCM_STATUS_OK, kWho);
        break;
    }
    case RCM_MSG_RELEASE_JOB: {
        // Both the real room and the claimed size must cover the 2-byte id.
        if (room < 2 || b.dataSize < 2) {
            RcmServer_reply_P(msg, RCM_STATUS_SERVER_ERROR, kWho);
            break;
        }
        uint16_t id;
        std::memcpy(&id, b.data, 2);
        int32_t st = RcmServer_relJobId_P(obj, id);
        // The client gets the exact server code in result beside the coarser reply status.
        b.result = st;
        RcmServer_reply_P(msg, st == RCM_SERVER_OK ? RCM_STATUS_OK
                               : st == RCM_SERVER_NO_SUCH_JOB ? RCM_STATUS_NO_JOB
                                                              : RCM_STATUS_SERVER_ERROR,
                          kWho);
        break;
    }
    case 3:
        // Not served and not answered; the message goes back to its heap.
        RcmServer_freeMsg_P(msg, kWho);
        break;
    // Reached by type 0 and types 8-15. They are freed without an answer, so a client waiting for
    // one would not get it.
    default:
        LOG_ERROR("RcmServer_process_P: unknown message type recieved, 0x%x", unsigned(type));
        RcmServer_freeMsg_P(msg, kWho);
        break;
    }
    // Failures have already gone to the client as reply statuses, so this value says nothing about
    // how the request went.
    return RCM_SERVER_OK;
}

// ---- instance ---------------------------------------------------------------------

namespace {

// A message shorter than the remote command fields cannot be answered
// without writing past it; one whose reply queue is a server's (its own or
// another one of this processor) is a reply that came back or would come
// back as a request: neither is executed.
bool well_formed(RcmClient_Message* msg, const char* who) {
    // This is the size of the whole message, not of its data as RcmMessage_room gives it: 52 bytes
    // pass with no data at all, 51 do not.
    const uint32_t room = MessageQ_getRoom(&msg->hdr);
    const MessageQ_QueueId reply = MessageQ_getReplyQueue(&msg->hdr);
    if (room >= RCM_MSG_HEADER_SIZE && !RcmServer_isServerQueue_P(reply)) return true;
    if (room < RCM_MSG_HEADER_SIZE)
        LOG_ERROR("%s: message of %u bytes is too short, packet=0x%x", who, unsigned(room), unsigned(uintptr_t(msg)));
    else
        LOG_ERROR("%s: reply queue 0x%x is a server's, message not executed, packet=0x%x", who, unsigned(reply),
                  unsigned(uintptr_t(msg)));
    // The message is gone when this returns false, so the caller has to drop it.
    RcmServer_freeMsg_P(msg, who);
    return false;
}

// Decides where a message runs. The default pool without threads runs it right here; otherwise it
// is handed to its pool, or only checked and then run here when the server is set to serve on its
// own thread.
void handle_message(RcmServer_Object* obj, RcmClient_Message* msg) {
    static const char* kWho = "RcmServer_serverThrFxn_P";
    if (!well_formed(msg, kWho)) return;
    if (msg->body.poolId == RCM_DEFAULT_POOL_ID && obj->pools[0].count == 0) {
        RcmServer_process_P(obj, msg);
        return;
    }
    // Run here, one message after the other, a job's messages keep their
    // order and none is ever waiting for another.
    int32_t st = obj->serveOnServerThread ? RcmServer_checkHandOver_P(obj, msg) : RcmServer_dispatch_P(obj, msg);
    if (st == RCM_SERVER_OK && obj->serveOnServerThread) {
        RcmServer_process_P(obj, msg);
        return;
    }
    // On a negative status nobody has taken the message, so it is answered here. An unknown pool
    // gives status 8; any other failure gives status 7, with the exact code in result.
    if (st < 0) {
        msg->body.result = st;
        RcmServer_reply_P(msg, st == RCM_SERVER_NO_SUCH_POOL ? RCM_STATUS_NO_POOL : RCM_STATUS_NO_JOB, kWho);
    }
}

void server_thread(uintptr_t arg0, uintptr_t) {
    auto* obj = reinterpret_cast<RcmServer_Object*>(arg0);
    // Holds the thread back until RcmServer_start, so functions can be registered while requests
    // already collect on the queue. instance_finalize posts the same semaphore for a server that
    // was never started.
    if (!Thalos_SemaphorePend(obj->runSem, THALOS_WAIT_FOREVER))
        LOG_ERROR("RcmServer_serverThrFxn_P: Semaphore_pend failure in server thread");
    // Deleted before it was started: serves nothing.
    while (!obj->shutdown) {
        MessageQ_Msg m = nullptr;
        int st = MessageQ_get(obj->serverQueue, &m, MessageQ_FOREVER);
        // MessageQ_E_UNBLOCKED is the wake-up from instance_finalize and no error; the loop then
        // sees shutdown and ends.
        if (st < 0 && st != MessageQ_E_UNBLOCKED) LOG_ERROR("RcmServer_serverThrFxn_P: ipc error 0x%x", unsigned(st));
        if (st == 0 && m) handle_message(obj, RcmClient_fromMsgQ(m));
    }
    RcmServer_threadExit_P(&obj->serverThread);
}

// The thread is created last, when the tables, pools, semaphore and queue it uses exist. Any
// failure returns at once and leaves the clean-up to instance_finalize through RcmServer_create.
int32_t instance_init(RcmServer_Object* obj, const char* name, const RcmServer_Params* params) {
    obj->lastJobId = 0xFFFF;
    obj->gate = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    if (!obj->gate) {
        LOG_ERROR("RcmServer_Instance_init_P: could not create gate object");
        return RCM_SERVER_FAILED;
    }
    List_construct(&obj->jobList);
    obj->jobListMade = true;
    if (params->staticFxnCount >= 1) {
        uint32_t size = uint32_t(params->staticFxnCount) * sizeof(RcmServer_FxnSlot);
        obj->staticFxnTable = static_cast<RcmServer_FxnSlot*>(RcmServer_alloc_P(size));
        if (!obj->staticFxnTable) {
            LOG_ERROR("RcmServer_Instance_init_P: out of memory: heap=0x%x, size=%u", 0u, unsigned(size));
            return RCM_SERVER_OUT_OF_MEMORY;
        }
        // Set before the names are copied, so that instance_finalize frees the copies already made
        // if a later one fails; the entries not reached are null and are skipped.
        obj->staticFxnCount = params->staticFxnCount;
        for (int32_t i = 0; i < params->staticFxnCount; ++i) {
            const RcmServer_StaticFxn& f = params->staticFxns[i];
            // The table keeps its own copies, so the caller's names need not outlive the create
            // call. A null name is stored as an empty string, which leaves null to mean out of
            // memory.
            obj->staticFxnTable[i].name = RcmServer_strdup_P(f.name ? f.name : "");
            if (!obj->staticFxnTable[i].name) {
                LOG_ERROR("RcmServer_Instance_init_P: out of memory: heap=0x%x, size=%u", 0u,
                          unsigned(std::strlen(f.name ? f.name : "") + 1));
                return RCM_SERVER_OUT_OF_MEMORY;
            }
            obj->staticFxnTable[i].fxn = f.fxn;
        }
        // Table 0 is another pointer to the static table, not a second block; this is why the
        // dynamic loops start at 1.
        obj->fxnTables[0] = obj->staticFxnTable;
    }
    int32_t st = RcmServer_buildPools_P(obj, params);
    if (st < 0) return st;
    // Starts at 0, so the server thread blocks on it as soon as it runs.
    obj->runSem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    if (!obj->runSem) {
        LOG_ERROR("RcmServer_Instance_init_P: could not create semaphore");
        return RCM_SERVER_FAILED;
    }
    MessageQ_Params qp;
    MessageQ_Params_init(&qp);
    obj->serverQueue = MessageQ_create(name, &qp);
    if (!obj->serverQueue) {
        LOG_ERROR("RcmServer_Instance_init_P: could not create server message queue");
        return RCM_SERVER_FAILED;
    }
    link_server(obj);
    if (RcmServer_threadCreate_P(&obj->serverThread, "RcmServer_serverThr", server_thread, obj, params->priority,
                                 params->kernelPriority, params->stackSize) < 0) {
        LOG_ERROR("RcmServer_Instance_init_P: could not create server thread");
        return RCM_SERVER_FAILED;
    }
    return RCM_SERVER_OK;
}

// Takes down a complete or half-built instance. The order matters: the server thread ends first,
// then the pools it feeds, and only then go the tables, the queue and the gate they work with.
int32_t instance_finalize(RcmServer_Object* obj) {
    // Set before the wake-ups below, so the thread finds it when it looks at its loop condition.
    obj->shutdown = 1;
    if (obj->serverThread.task) {
        // A server never started still waits on runSem: let it see shutdown.
        if (!obj->started) Thalos_SemaphorePost(obj->runSem);
        // A started thread may be blocked on the queue without a time limit and would never look
        // at shutdown by itself.
        MessageQ_wakeReader(obj->serverQueue);
        RcmServer_threadJoin_P(&obj->serverThread);
    }
    // Only after the join, when the server thread can no longer hand messages to a pool.
    RcmServer_takeDownPools_P(obj);
    for (uint32_t t = 1; t <= RCM_FXN_NUM_TABLES; ++t) {
        RcmServer_FxnSlot* table = obj->fxnTables[t];
        if (!table) continue;
        for (uint32_t s = 0; s < RCM_FXN_TABLE_SLOTS(t); ++s) RcmServer_strfree_P(table[s].name);
        // The same slot count as in RcmServer_addSymbol, 2^(t+4), because the free needs the
        // allocated size.
        RcmServer_free_P(table, RCM_FXN_TABLE_SLOTS(t) * sizeof(RcmServer_FxnSlot));
        obj->fxnTables[t] = nullptr;
    }
    if (obj->serverQueue) {
        // Off the list before the queue is deleted, as RcmServer_isServerQueue_P reads the queue
        // of each listed server from any thread.
        unlink_server(obj);
        MessageQ_delete(&obj->serverQueue);
    }
    if (obj->runSem) Thalos_SemaphoreDelete(&obj->runSem);
    if (obj->staticFxnTable) {
        for (int32_t i = 0; i < obj->staticFxnCount; ++i) RcmServer_strfree_P(obj->staticFxnTable[i].name);
        RcmServer_free_P(obj->staticFxnTable, uint32_t(obj->staticFxnCount) * sizeof(RcmServer_FxnSlot));
        // Both pointers named the same block, so both are cleared and it is freed once.
        obj->staticFxnTable = obj->fxnTables[0] = nullptr;
    }
    if (obj->gate) Thalos_GateDelete(&obj->gate);
    return RCM_SERVER_OK;
}

}  // namespace
