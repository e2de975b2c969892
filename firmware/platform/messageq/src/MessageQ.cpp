// Message queues (see MessageQ.h).
#include "MessageQ.h"

#include <cstring>

#include "HeapBufMP.h"
#include "List.h"
#include "MultiProc.h"
#include "NameServer.h"
#include "kbx.h"
#include "thalos.h"

// Routes message blocks between queues, heaps and transports, all found through the module state
// g_mq. MessageQ_put links a message for this processor onto the target queue and signals its
// synchronizer, or hands one for another processor to a transport; an arriving message enters
// through MessageQ_putReceived_P, which checks the header before using the same put_local.
// MessageQ_get drains the high list before the normal one and waits on the synchronizer when both
// are empty. Creating and deleting queues is serialised by a thread gate, while lookups that
// interrupts may share run with interrupts off. Heaps and transports must be registered before
// MessageQ_alloc or a remote put needs them.
struct MessageQ_Object {
    MessageQ_QueueId queue;
    // The synchronizer in use: the caller's, or the same pointer as ownSync.
    MessageQ_Sync* synchronizer;
    // Name server entry to remove on delete; null for an anonymous queue.
    NameServer_TableEntry* nsKey;
    MessageQ_Sync* ownSync;   // created with the queue, deleted with it
    // Set by MessageQ_wakeReader and looked at by get only after a wait returns, so messages
    // already queued are still handed out.
    uint16_t unblocked;
    List_Object normalList;
    // Holds every priority except normal.
    List_Object highList;
};

namespace {

// The semaphore synchronizer: a counting semaphore in the object.
struct SyncSem {
    MessageQ_Sync base;   // first: the interface
    Thalos_Semaphore sem;
};

// Answering true here is what lets MessageQ_wakeReader accept a queue with this synchronizer.
bool syncsem_query(MessageQ_Sync*, int kind) { return kind == MessageQ_Sync_Q_BLOCKING; }
void syncsem_signal(MessageQ_Sync* s) { Thalos_SemaphorePost(&reinterpret_cast<SyncSem*>(s)->sem); }
// Yields 1 or 0 and no negative value, so get's error return can arise only with a caller's own
// synchronizer.
int syncsem_wait(MessageQ_Sync* s, uint32_t timeout) {
    return Thalos_SemaphorePend(&reinterpret_cast<SyncSem*>(s)->sem, timeout) ? 1 : 0;
}

struct Module {
    bool started;
    Thalos_Gate gate;                    // guards the queue table (tasks only)
    // Indexed by the low half of a queue id; a null entry is a free slot.
    MessageQ_Object** queues;
    uint16_t numQueues;
    // Stays 0 until the first growth, which keeps create from freeing a table that did not come
    // from the heap.
    uint16_t tableAllocated;             // the table came from the heap
    Thalos_IHeap* heaps[MessageQ_NUMHEAPS];
    MessageQ_Transport* transports[MultiProc_NUMPROCESSORS][MessageQ_NUMTRANSPORTSLOTS];
    uint16_t seqNum;
    uint32_t dropped;
};
// Zeroed at start-up: the table has no slots, so the first create takes the growth path.
Module g_mq = {};

// MessageQ.maxRuntimeEntries is all ones (the table grows without limit),
// no slot is reserved, and the module trace flag is off.
constexpr uint32_t kMaxRuntimeEntries = 0xFFFFFFFFu;
// Create and module_start both begin their scan here, so slots below this index would be left
// untouched.
constexpr uint16_t kNumReservedEntries = 0;
// While this is false, a message is traced only when bit 12 of its own flags is set.
constexpr bool kTraceFlag = false;

Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.MessageQ", KBX_DIAGS_DEFAULT); }

bool traced(const MessageQ_MsgHeader* m) { return kTraceFlag || (m->flags & MessageQ_TRACEMASK); }

// Keeps interrupts off for the enclosing scope and restores the earlier state on every way out,
// early returns included. Keep these scopes short; the code copies a pointer out and makes its
// heap and transport calls after the scope ends.
struct SysGate {
    unsigned key = Thalos_HwiDisable();
    ~SysGate() { Thalos_HwiRestore(key); }
};

// The flag is tested again with interrupts off, so two tasks racing through the first create
// construct the gate once. It is set last, after the gate and the table are ready.
void module_start() {
    if (g_mq.started) return;
    SysGate g;
    if (g_mq.started) return;
    Thalos_GateConstruct(&g_mq.gate, Thalos_Gate_THREAD, 0);
    for (uint16_t i = kNumReservedEntries; i < g_mq.numQueues; ++i) g_mq.queues[i] = nullptr;
    g_mq.started = true;
}

NameServer_Handle names() { return NameServer_findHandle(NameServer_MESSAGEQ); }

List_Elem* elem(MessageQ_Msg m) { return reinterpret_cast<List_Elem*>(m); }

// Puts a message on a local queue that is known to exist.
void put_local(MessageQ_Object* q, MessageQ_Msg msg) {
    // Normal messages and those of priority 1 or 2 keep arrival order within their list. Urgent
    // ones go to the head, so they overtake each other too: if A and then B arrive urgent, B is
    // read first.
    uint32_t pri = msg->flags & MessageQ_PRIORITYMASK;
    if (pri == MessageQ_NORMALPRI)
        List_put(&q->normalList, elem(msg));
    else if (pri == MessageQ_URGENTPRI)
        List_putHead(&q->highList, elem(msg));
    else
        List_put(&q->highList, elem(msg));
    if (traced(msg))
        KBX_LOG_INFO(diags(), "LM_putLocal: Message 0x%x (seqNum = %d, srcProc = %d) was placed onto queue 0x%x",
                     unsigned(uintptr_t(msg)), msg->seqNum, msg->srcProc, unsigned(q->queue));
    // Signalled after linking, so a reader woken by it finds the message on a list.
    q->synchronizer->signal(q->synchronizer);
}

// Sets what alloc and static messages have in common; the caller must still fill msgSize and
// heapId, and put fills dstProc. With tracing off the flags become 0x2000, which means normal
// priority.
void msg_init(MessageQ_Msg m) {
    m->replyId = MessageQ_INVALIDMESSAGEQ;
    m->msgId = MessageQ_INVALIDMSGID;
    m->dstId = MessageQ_INVALIDMESSAGEQ;
    m->flags = uint16_t(MessageQ_HEADERVERSION | (uint16_t(kTraceFlag) << MessageQ_TRACESHIFT));
    m->srcProc = MultiProc_getLocalId();
    // Read and increment must not be split by an interrupt that also allocates, or two messages
    // would share a number. The counter wraps from 65535 to 0.
    SysGate g;
    m->seqNum = g_mq.seqNum++;
}

}  // namespace

extern "C" {

MessageQ_Sync* MessageQ_SyncSem_create(void) {
    auto* s = static_cast<SyncSem*>(Thalos_MemAlloc(nullptr, sizeof(SyncSem), 0));
    if (!s) return nullptr;
    s->base = MessageQ_Sync{syncsem_query, syncsem_signal, syncsem_wait};
    // The count starts at 0 because a new queue has nothing to read.
    Thalos_SemaphoreConstruct(&s->sem, 0, Thalos_SemMode_COUNTING);
    // base is the first member, so this address is also that of the SyncSem, which the callbacks
    // and delete cast back to.
    return &s->base;
}

void MessageQ_SyncSem_delete(MessageQ_Sync** sync) {
    if (!sync || !*sync) return;
    auto* s = reinterpret_cast<SyncSem*>(*sync);
    Thalos_SemaphoreDestruct(&s->sem);
    Thalos_MemFree(nullptr, s, sizeof(SyncSem));
    *sync = nullptr;
}

void MessageQ_Params_init(MessageQ_Params* params) { params->synchronizer = nullptr; }

// Takes the lowest free slot or grows the table by one, finishes the object, and only then
// publishes it. Slots are reused: with queues in 0, 1 and 2, deleting 1 makes the next create
// return index 1, so an id kept from the deleted queue then names the new one.
MessageQ_Handle MessageQ_create(const char* name, const MessageQ_Params* params) {
    module_start();
    auto* q = static_cast<MessageQ_Object*>(Thalos_MemAlloc(nullptr, sizeof(MessageQ_Object), 0));
    if (!q) return nullptr;
    std::memset(q, 0, sizeof *q);

    // Held from the slot search until the slot is filled; otherwise two tasks could pick the same
    // free slot.
    intptr_t key = Thalos_GateEnter(&g_mq.gate);
    uint16_t slot = 0;
    bool found = false;
    for (uint16_t i = kNumReservedEntries; i < g_mq.numQueues; ++i)
        if (!g_mq.queues[i]) {
            slot = i;
            found = true;
            break;
        }
    if (!found) {
        // With the limit at all ones only the second test counts. Stopping at 0xFFFF slots makes
        // 0xFFFE the highest index and keeps 0xFFFF free to mean no queue.
        if (kMaxRuntimeEntries != 0xFFFFFFFFu || g_mq.numQueues == 0xFFFFu) {
            Thalos_GateLeave(&g_mq.gate, key);
            KBX_LOG_ERROR(diags(), "E_maxReached: All objects in use. MessageQ.maxRuntimeEntries is %d",
                          int(kMaxRuntimeEntries));
            Thalos_MemFree(nullptr, q, sizeof *q);
            return nullptr;
        }
        // Grow the table by exactly one slot; the initial table is never
        // freed.
        uint16_t n = g_mq.numQueues;
        auto* table = static_cast<MessageQ_Object**>(Thalos_MemAlloc(nullptr, (n + 1u) * sizeof(void*), 0));
        if (!table) {
            Thalos_GateLeave(&g_mq.gate, key);
            Thalos_MemFree(nullptr, q, sizeof *q);
            return nullptr;
        }
        MessageQ_Object** old = g_mq.queues;
        for (uint16_t i = 0; i < n; ++i) table[i] = old[i];
        table[n] = nullptr;
        {
            // Pointer and count change together: a put that saw the new count with the old table
            // would read past its end.
            SysGate g;   // puts from interrupts read the table
            g_mq.queues = table;
            g_mq.numQueues = uint16_t(n + 1);
        }
        // The old table can go now because readers fetch their entry with interrupts off and keep
        // no pointer to the table itself.
        if (g_mq.tableAllocated) Thalos_MemFree(nullptr, old, n * sizeof(void*));
        else g_mq.tableAllocated = 1;
        slot = n;
    }

    MessageQ_Sync* sync = params ? params->synchronizer : nullptr;
    if (!sync) {
        sync = MessageQ_SyncSem_create();
        if (!sync) {
            // A table grown above stays grown; its empty slot serves the next create.
            Thalos_GateLeave(&g_mq.gate, key);
            Thalos_MemFree(nullptr, q, sizeof *q);
            return nullptr;
        }
        // Marks the synchronizer as the queue's own. One passed in params is not recorded here, so
        // delete leaves it to the caller.
        q->ownSync = sync;
    }
    q->synchronizer = sync;
    List_construct(&q->normalList);
    List_construct(&q->highList);
    // For example, slot 5 on processor 2 gives 0x00020005.
    q->queue = MessageQ_makeQueueId(MultiProc_getLocalId(), slot);
    q->unblocked = 0;
    {
        // Publishing comes after the lists and the synchronizer are set up, so a put from an
        // interrupt cannot find a half-built queue.
        SysGate g;
        g_mq.queues[slot] = q;
    }
    Thalos_GateLeave(&g_mq.gate, key);

    // Registered after publishing, so whoever looks up the name gets an id that already resolves.
    // Without a name server the queue is still returned and can be reached by its id.
    if (name) {
        NameServer_Handle ns = names();
        q->nsKey = ns ? NameServer_addWord(ns, name, q->queue) : nullptr;
    }
    return q;
}

void MessageQ_delete(MessageQ_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_invalidObj", "an invalid obj is used");
    MessageQ_Object* q = *handlePtr;
    if (q->ownSync) MessageQ_SyncSem_delete(&q->ownSync);
    List_Elem* e;
    while ((e = List_get(&q->normalList)) != nullptr) MessageQ_free(reinterpret_cast<MessageQ_Msg>(e));
    while ((e = List_get(&q->highList)) != nullptr) MessageQ_free(reinterpret_cast<MessageQ_Msg>(e));
    intptr_t key = Thalos_GateEnter(&g_mq.gate);
    {
        SysGate g;
        // Frees the index for a later create; the table itself does not shrink.
        g_mq.queues[MessageQ_getQueueIndex(q->queue)] = nullptr;
    }
    Thalos_GateLeave(&g_mq.gate, key);
    if (q->nsKey) {
        NameServer_Handle ns = names();
        if (ns) NameServer_removeEntry(ns, q->nsKey);
    }
    Thalos_MemFree(nullptr, q, sizeof *q);
    *handlePtr = nullptr;
}

// Every lookup failure, a missing name server included, becomes -5, and queueId is then left
// unwritten. The stored word is the complete id, processor and index.
int MessageQ_open(const char* name, MessageQ_QueueId* queueId) {
    NameServer_Handle ns = names();
    uint32_t value = 0;
    int st = ns ? NameServer_getWord(ns, name, &value, nullptr) : MessageQ_E_NOTFOUND;
    if (st < 0) return MessageQ_E_NOTFOUND;
    *queueId = value;
    return MessageQ_S_SUCCESS;
}

MessageQ_Msg MessageQ_alloc(uint16_t heapId, uint32_t size) {
    Thalos_IHeap* heap = nullptr;
    {
        SysGate g;
        if (heapId < MessageQ_NUMHEAPS) heap = g_mq.heaps[heapId];
    }
    // Covers both an id out of range and an empty slot, since either leaves heap null.
    KBX_ASSERT(heap != nullptr, "A_heapIdInvalid", "heapId is invalid");
    auto* m = static_cast<MessageQ_Msg>(heap->alloc(heap, size, 0));
    if (!m) return nullptr;
    msg_init(m);
    // Records the size asked for, which may be less than the block; MessageQ_free passes this
    // value back to the heap.
    m->msgSize = size;
    m->heapId = heapId;
    if (kTraceFlag)
        KBX_LOG_INFO(diags(), "LM_alloc: Message 0x%x (seqNum = %d, srcProc = %d) was allocated",
                     unsigned(uintptr_t(m)), m->seqNum, m->srcProc);
    return m;
}

int MessageQ_free(MessageQ_Msg msg) {
    KBX_ASSERT(msg != nullptr, "A_invalidMsg", "Invalid message");
    // Tested before the heap lookup, where 0xFFFF would otherwise be reported as an invalid heap
    // id.
    KBX_ASSERT(msg->heapId != MessageQ_STATICMSG, "A_cannotFreeStaticMsg",
               "Cannot call MessageQ_free with static msg");
    Thalos_IHeap* heap = nullptr;
    {
        SysGate g;
        if (msg->heapId < MessageQ_NUMHEAPS) heap = g_mq.heaps[msg->heapId];
    }
    KBX_ASSERT(heap != nullptr, "A_heapIdInvalid", "heapId is invalid");
    // Logged before the free, because afterwards the block may already belong to another message.
    if (traced(msg))
        KBX_LOG_INFO(diags(), "LM_free: Message 0x%x (seqNum = %d, srcProc = %d) was freed",
                     unsigned(uintptr_t(msg)), msg->seqNum, msg->srcProc);
    heap->free(heap, msg, msg->msgSize);
    return MessageQ_S_SUCCESS;
}

int MessageQ_put(MessageQ_QueueId queueId, MessageQ_Msg msg) {
    KBX_ASSERT(msg != nullptr, "A_invalidMsg", "Invalid message");
    uint16_t dstProc = MessageQ_getProcId(queueId);
    // The destination is written into the header because the receiving processor picks its queue
    // from dstId.
    msg->dstId = MessageQ_getQueueIndex(queueId);
    msg->dstProc = dstProc;
    if (dstProc == MultiProc_getLocalId()) {
        uint16_t index = msg->dstId;
        bool inTable;
        MessageQ_Object* q;
        {
            // Range check and fetch share one scope so that they see the same table; the asserts
            // run after interrupts are back on.
            SysGate g;
            inTable = index < g_mq.numQueues;
            q = inTable ? g_mq.queues[index] : nullptr;
        }
        KBX_ASSERT(inTable, "A_invalidQueueId", "Invalid queueId is used");
        KBX_ASSERT(q != nullptr, "A_invalidObj", "an invalid obj is used");
        put_local(q, msg);
        return MessageQ_S_SUCCESS;
    }
    // Must precede the lookup below, which uses dstProc as an array index.
    KBX_ASSERT(dstProc < MultiProc_getCount(), "A_procIdInvalid", "procId is invalid");
    MessageQ_Transport* t;
    {
        SysGate g;
        // Bit 0 of the priority picks the slot: normal (0) and reserved (2) use slot 0, high (1)
        // and urgent (3) use slot 1. A reserved message therefore travels with the normal ones
        // although it is queued as high on arrival.
        uint32_t slot = msg->flags & 1u;
        t = g_mq.transports[dstProc][slot];
        // Falls back to the other slot, so a single registered transport carries all priorities.
        if (!t) t = g_mq.transports[dstProc][slot ^ 1u];
    }
    KBX_ASSERT(t != nullptr, "A_unregisteredTransport", "transport is not registered");
    // Read what the trace needs first: once put, the message is the
    // destination's.
    bool tr = traced(msg);
    uint16_t seq = msg->seqNum, src = msg->srcProc;
    if (!t->put(t, msg)) return MessageQ_E_FAIL;
    if (tr)
        KBX_LOG_INFO(diags(), "LM_putRemote: Message 0x%x (seqNum = %d, srcProc = %d) was given to processor %d transport",
                     unsigned(uintptr_t(msg)), seq, src, dstProc);
    return MessageQ_S_SUCCESS;
}

// Tries the lists first and waits only when both are empty. Taking a message without waiting
// leaves its signal in the semaphore, so a later wait may return with nothing queued; the loop
// then checks both lists and waits again.
int MessageQ_get(MessageQ_Handle q, MessageQ_Msg* msg, uint32_t timeout) {
    KBX_ASSERT(q != nullptr, "A_invalidObj", "an invalid obj is used");
    List_Elem* e = List_get(&q->highList);
    for (;;) {
        if (!e) e = List_get(&q->normalList);
        if (e) break;
        int r = q->synchronizer->wait(q->synchronizer, timeout);
        if (r == 0) return MessageQ_E_TIMEOUT;
        if (r < 0) return MessageQ_E_FAIL;
        // A message that arrived in the meantime stays queued, and the next get returns it without
        // waiting.
        if (q->unblocked) return MessageQ_E_UNBLOCKED;
        // The high list is looked at again after each wake-up, so a high message beats a normal
        // one that arrived before it.
        e = List_get(&q->highList);
    }
    *msg = reinterpret_cast<MessageQ_Msg>(e);
    if (traced(*msg))
        KBX_LOG_INFO(diags(), "LM_get: Message 0x%x (seqNum = %d, srcProc = %d) was received by queue 0x%x",
                     unsigned(uintptr_t(*msg)), (*msg)->seqNum, (*msg)->srcProc, unsigned(q->queue));
    return MessageQ_S_SUCCESS;
}

// Stores the queue's id in two halves, which MessageQ_getReplyQueue joins again for whoever
// answers.
void MessageQ_setReplyQueue(MessageQ_Handle q, MessageQ_Msg msg) {
    msg->replyId = MessageQ_getQueueIndex(q->queue);
    msg->replyProc = MessageQ_getProcId(q->queue);
}

int MessageQ_registerHeap(Thalos_IHeap* heap, uint16_t heapId) {
    KBX_ASSERT(heapId < MessageQ_NUMHEAPS, "A_heapIdInvalid", "heapId is invalid");
    SysGate g;
    if (g_mq.heaps[heapId]) return MessageQ_E_ALREADYEXISTS;
    g_mq.heaps[heapId] = heap;
    return MessageQ_S_SUCCESS;
}

// Returns 0 for an empty slot too. Messages from this heap that are still in use cannot be freed
// afterwards, because MessageQ_free asserts when the slot is empty.
int MessageQ_unregisterHeap(uint16_t heapId) {
    KBX_ASSERT(heapId < MessageQ_NUMHEAPS, "A_heapIdInvalid", "heapId is invalid");
    SysGate g;
    g_mq.heaps[heapId] = nullptr;
    return MessageQ_S_SUCCESS;
}

bool MessageQ_addTransport(MessageQ_Transport* transport, uint16_t procId, uint32_t priority) {
    KBX_ASSERT(procId < MultiProc_getCount(), "A_procIdInvalid", "procId is invalid");
    KBX_ASSERT(priority < MessageQ_NUMTRANSPORTSLOTS, "A_invalidPriority", "priority slot is invalid");
    SysGate g;
    if (g_mq.transports[procId][priority]) return false;
    g_mq.transports[procId][priority] = transport;
    return true;
}

// Puts then use the other slot's transport if there is one; with both empty, a put to this
// processor asserts.
void MessageQ_removeTransport(uint16_t procId, uint32_t priority) {
    KBX_ASSERT(procId < MultiProc_getCount(), "A_procIdInvalid", "procId is invalid");
    KBX_ASSERT(priority < MessageQ_NUMTRANSPORTSLOTS, "A_invalidPriority", "priority slot is invalid");
    SysGate g;
    g_mq.transports[procId][priority] = nullptr;
}

void MessageQ_wakeReader(MessageQ_Handle q) {
    KBX_ASSERT(q != nullptr, "A_invalidObj", "an invalid obj is used");
    // A reader that never blocks could not be woken, so such a synchronizer is refused.
    KBX_ASSERT(q->synchronizer->query(q->synchronizer, MessageQ_Sync_Q_BLOCKING), "A_invalidUnblock",
               "Trying to unblock a remote MessageQ or a queue with non-blocking synchronizer");
    // Set before the signal, so the woken reader already sees it.
    q->unblocked = 1;
    q->synchronizer->signal(q->synchronizer);
}

MessageQ_QueueId MessageQ_getQueueId(MessageQ_Handle q) { return q->queue; }

// The answer holds for the moment of the call; a queue or transport removed afterwards still makes
// the put assert.
bool MessageQ_isReachable(MessageQ_QueueId queueId) {
    uint16_t proc = MessageQ_getProcId(queueId), index = MessageQ_getQueueIndex(queueId);
    SysGate g;
    if (proc == MultiProc_getLocalId()) return index < g_mq.numQueues && g_mq.queues[index] != nullptr;
    if (proc >= MultiProc_getCount()) return false;
    // Either slot is enough, because put falls back from one to the other.
    return g_mq.transports[proc][0] != nullptr || g_mq.transports[proc][1] != nullptr;
}

bool MessageQ_isHeapRegistered(uint16_t heapId) {
    SysGate g;
    return heapId < MessageQ_NUMHEAPS && g_mq.heaps[heapId] != nullptr;
}

// Interrupts stay off for the whole walk so the links cannot change under it; the time they are
// off grows with the queue's length.
uint32_t MessageQ_count(MessageQ_Handle q) {
    SysGate g;
    uint32_t n = 0;
    for (List_Elem* e = List_next(&q->highList, nullptr); e; e = List_next(&q->highList, e)) ++n;
    for (List_Elem* e = List_next(&q->normalList, nullptr); e; e = List_next(&q->normalList, e)) ++n;
    return n;
}

void MessageQ_staticMsgInit(MessageQ_Msg msg, uint32_t size) {
    msg_init(msg);
    msg->msgSize = size;
    // This id makes MessageQ_free assert, MessageQ_putReceived_P drop the message, and
    // MessageQ_getRoom take its msgSize as it stands.
    msg->heapId = MessageQ_STATICMSG;
}

int MessageQ_putReceived_P(MessageQ_Msg msg, uint16_t fromProcId) {
    const char* why = nullptr;
    // Read once: the sender can still write the header.
    const uint16_t heapId = msg->heapId;
    const uint32_t size = msg->msgSize;
    const uint16_t index = msg->dstId;
    Thalos_IHeap* heap = nullptr;
    MessageQ_Object* q = nullptr;
    {
        SysGate g;
        if (heapId < MessageQ_NUMHEAPS) heap = g_mq.heaps[heapId];
        if (index < g_mq.numQueues) q = g_mq.queues[index];
    }
    // Only a block of the heap the header names may go back to that heap;
    // anything else (a static message, a block of another heap, an address
    // inside a block) is dropped without a free.
    const uint32_t block = heap ? HeapBufMP_blockSizeOf(heap, msg) : 0;
    const bool ownBlock = block != 0;
    // The order decides which reason is logged. The static test comes first because 0xFFFF also
    // finds no heap, and the 0xFFFF index is tested before the missing queue because it finds no
    // queue either.
    if (heapId == MessageQ_STATICMSG) why = "static message";
    else if (!heap) why = "unknown heap";
    else if (!ownBlock) why = "no block of its heap";
    else if (size < sizeof(MessageQ_MsgHeader)) why = "shorter than its header";
    else if (index == MessageQ_INVALIDMESSAGEQ) why = "no destination queue";
    else if (!q) why = "no such queue";
    if (!why) {
        // From here on the header tells the truth about the room.
        if (size > block) msg->msgSize = block;
        // The local id replaces whatever processor the sender wrote.
        msg->dstProc = MultiProc_getLocalId();
        put_local(q, msg);
        return MessageQ_S_SUCCESS;
    }
    {
        // The increment is a read and a write, which another drop in an interrupt could split.
        SysGate g;
        ++g_mq.dropped;
    }
    KBX_LOG_ERROR(diags(),
                  "MessageQ_put: dropped message 0x%x from processor %d (dstId 0x%x, heapId 0x%x, msgSize %u): %s",
                  unsigned(uintptr_t(msg)), int(fromProcId), unsigned(index), unsigned(heapId), unsigned(size), why);
    // Uses the block's real size, not the header's claim: a message stating 8 bytes in a 256-byte
    // block is dropped as too short and freed as 256.
    if (ownBlock) heap->free(heap, msg, block);
    return MessageQ_E_FAIL;
}

bool MessageQ_isMessageBlock(const void* p) {
    Thalos_IHeap* heaps[MessageQ_NUMHEAPS];
    {
        // Copies the table so that the block lookups run with interrupts on.
        SysGate g;
        for (uint16_t i = 0; i < MessageQ_NUMHEAPS; ++i) heaps[i] = g_mq.heaps[i];
    }
    for (Thalos_IHeap* h : heaps)
        if (h && HeapBufMP_blockSizeOf(h, p) >= sizeof(MessageQ_MsgHeader)) return true;
    return false;
}

uint32_t MessageQ_getRoom(MessageQ_Msg msg) {
    const uint16_t heapId = msg->heapId;
    const uint32_t size = msg->msgSize;
    if (heapId == MessageQ_STATICMSG) return size;
    Thalos_IHeap* heap = nullptr;
    {
        SysGate g;
        if (heapId < MessageQ_NUMHEAPS) heap = g_mq.heaps[heapId];
    }
    const uint32_t block = heap ? HeapBufMP_blockSizeOf(heap, msg) : 0;
    // With a 256-byte block, msgSize 100 gives 100 and msgSize 300 gives 256; an address that is
    // no block gives 0.
    return size < block ? size : block;
}

uint32_t MessageQ_getDroppedCount(void) {
    SysGate g;
    return g_mq.dropped;
}

// Frees nothing and only zeroes the state, so sequence numbers and the drop count restart at 0 and
// the next create constructs the gate again.
void MessageQ_resetForTest_P(void) { g_mq = Module{}; }

}  // extern "C"
