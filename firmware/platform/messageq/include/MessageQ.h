// Message queues: the message-passing layer under every remote call.
//
// A queue lives on one processor and is read only there; any processor may
// write to it. A message for a local queue is linked straight onto that
// queue; a message for another processor goes to the transport registered
// for that processor (TransportShm.h), which delivers it into the
// destination's queue. Messages are blocks of shared memory, allocated from
// a registered heap, that begin with the 32-byte MessageQ_MsgHeader; the
// header is read and written by every processor and is a wire format.
//
// Time-outs of MessageQ_get are kernel ticks (10 ms): MessageQ_FOREVER waits
// for ever, 0 does not wait.
#pragma once
#include <cstddef>
#include <cstdint>

#include "thalos.h"

extern "C" {

// Status values.
#define MessageQ_S_SUCCESS 0
#define MessageQ_E_FAIL (-1)
#define MessageQ_E_ALREADYEXISTS (-4)
#define MessageQ_E_NOTFOUND (-5)
#define MessageQ_E_TIMEOUT (-6)
#define MessageQ_E_UNBLOCKED (-19)

#define MessageQ_FOREVER 0xFFFFFFFFu

// Queue identifier: processor id in bits 16-31, queue index in bits 0-15.
typedef uint32_t MessageQ_QueueId;
typedef uint16_t MessageQ_QueueIndex;
#define MessageQ_INVALIDMESSAGEQ 0xFFFFu     // index: no queue
#define MessageQ_INVALIDMSGID 0xFFFFu
#define MessageQ_STATICMSG 0xFFFFu           // heapId of a message never freed
#define MessageQ_NUMHEAPS 2u
#define MessageQ_MAXNAMELEN 32u

#define MessageQ_makeQueueId(procId, index) ((MessageQ_QueueId)(((uint32_t)(procId) << 16) | (uint16_t)(index)))
#define MessageQ_getProcId(queueId) ((uint16_t)((queueId) >> 16))
#define MessageQ_getQueueIndex(queueId) ((uint16_t)((queueId) & 0xFFFFu))

// Header flags: bits 0-1 priority, bit 12 trace, bit 13 the header version.
#define MessageQ_NORMALPRI 0u
#define MessageQ_HIGHPRI 1u
#define MessageQ_RESERVEDPRI 2u   // queued like MessageQ_HIGHPRI
#define MessageQ_URGENTPRI 3u
#define MessageQ_PRIORITYMASK 0x3u
#define MessageQ_TRACEMASK 0x1000u
#define MessageQ_TRACESHIFT 12
#define MessageQ_HEADERVERSION 0x2000u

// Header of every message (32 bytes, little-endian, at the message's start;
// packed, and word-aligned as every message block is).
typedef struct __attribute__((packed, aligned(4))) MessageQ_MsgHeader {
    uint32_t reserved0;   // link word of the list holding the message
    uint32_t reserved1;   // second link word
    uint32_t msgSize;     // whole message in bytes, header included
    uint16_t flags;       // priority, trace, version
    uint16_t msgId;       // user message id, 0xFFFF when unset
    uint16_t dstId;       // queue index of the destination
    uint16_t dstProc;     // processor of the destination
    uint16_t replyId;     // queue index of the reply queue, 0xFFFF when none
    uint16_t replyProc;   // processor of the reply queue
    uint16_t srcProc;     // processor that allocated the message
    uint16_t heapId;      // heap it came from; 0xFFFF static
    uint16_t seqNum;      // per-processor sequence number
    uint16_t reserved;    // not written
} MessageQ_MsgHeader;
static_assert(sizeof(MessageQ_MsgHeader) == 32, "message header is 32 bytes");
static_assert(offsetof(MessageQ_MsgHeader, reserved0) == 0, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, reserved1) == 4, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, msgSize) == 8, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, flags) == 12, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, msgId) == 14, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, dstId) == 16, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, dstProc) == 18, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, replyId) == 20, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, replyProc) == 22, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, srcProc) == 24, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, heapId) == 26, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, seqNum) == 28, "message header layout");
static_assert(offsetof(MessageQ_MsgHeader, reserved) == 30, "message header layout");

typedef MessageQ_MsgHeader* MessageQ_Msg;
typedef struct MessageQ_Object* MessageQ_Handle;

// Synchronizer of a queue: signalled by every put, waited on by get.
// query(1) answers whether wait blocks; wait returns 1 when signalled, 0 on
// time-out, negative on error.
#define MessageQ_Sync_Q_BLOCKING 1
typedef struct MessageQ_Sync MessageQ_Sync;
struct MessageQ_Sync {
    bool (*query)(MessageQ_Sync* sync, int kind);
    void (*signal)(MessageQ_Sync* sync);
    int (*wait)(MessageQ_Sync* sync, uint32_t timeout);
};
// The default synchronizer: a counting semaphore (signal posts, wait pends).
// Null when memory is short.
MessageQ_Sync* MessageQ_SyncSem_create(void);
void MessageQ_SyncSem_delete(MessageQ_Sync** sync);

// Transport to one remote processor, registered per [processor][priority
// slot]. put returns TRUE once the transport owns the message.
typedef struct MessageQ_Transport MessageQ_Transport;
typedef void (*MessageQ_TransportErrFxn)(int reason, uintptr_t arg);
struct MessageQ_Transport {
    void (*setErrFxn)(MessageQ_Transport* t, MessageQ_TransportErrFxn fxn);
    uint32_t (*getStatus)(MessageQ_Transport* t);
    bool (*put)(MessageQ_Transport* t, MessageQ_Msg msg);
    bool (*control)(MessageQ_Transport* t, uint32_t cmd, uintptr_t arg);
};
#define MessageQ_TRANSPORT_NORMAL 0u
#define MessageQ_TRANSPORT_HIGH 1u
#define MessageQ_NUMTRANSPORTSLOTS 2u

typedef struct MessageQ_Params {
    MessageQ_Sync* synchronizer;   // null: a semaphore synchronizer of its own
} MessageQ_Params;

void MessageQ_Params_init(MessageQ_Params* params);
// name may be null (anonymous queue), params null means defaults. Null on
// failure (table growth, synchronizer creation).
MessageQ_Handle MessageQ_create(const char* name, const MessageQ_Params* params);
// Frees the messages still queued, releases the slot and the name, clears
// the caller's handle.
void MessageQ_delete(MessageQ_Handle* handlePtr);
// 0 with the queue id, or -5 when no processor knows a queue of that name.
int MessageQ_open(const char* name, MessageQ_QueueId* queueId);
// size is the whole message, header included; null when the heap is empty.
// Precondition: heapId names a registered heap ("A_heapIdInvalid").
MessageQ_Msg MessageQ_alloc(uint16_t heapId, uint32_t size);
// 0. Preconditions: msg not null ("A_invalidMsg"), not static
// ("A_cannotFreeStaticMsg"), its heap registered ("A_heapIdInvalid").
int MessageQ_free(MessageQ_Msg msg);
// 0, or -1 when the transport refuses the message (it stays the caller's).
// Preconditions ("A_invalidMsg", "A_invalidQueueId", "A_invalidObj",
// "A_procIdInvalid", "A_unregisteredTransport") guard local callers.
int MessageQ_put(MessageQ_QueueId queueId, MessageQ_Msg msg);
// 0 with a message, -6 time-out, -1 synchronizer error, -19 unblocked.
int MessageQ_get(MessageQ_Handle handle, MessageQ_Msg* msg, uint32_t timeout);
void MessageQ_setReplyQueue(MessageQ_Handle handle, MessageQ_Msg msg);
// 0, or -4 when the id already holds a heap (the first one stays).
int MessageQ_registerHeap(Thalos_IHeap* heap, uint16_t heapId);
int MessageQ_unregisterHeap(uint16_t heapId);
// TRUE, or FALSE when the slot already holds a transport.
bool MessageQ_addTransport(MessageQ_Transport* transport, uint16_t procId, uint32_t priority);
void MessageQ_removeTransport(uint16_t procId, uint32_t priority);
// Makes the reader's waiting get return -19; the flag stays set.
void MessageQ_wakeReader(MessageQ_Handle handle);

// Helpers on a queue or a header.
MessageQ_QueueId MessageQ_getQueueId(MessageQ_Handle handle);
// Whether a put to queueId would find its queue (a local one in the table)
// or a transport (another processor): lets callers that must not stop the
// processor check first.
bool MessageQ_isReachable(MessageQ_QueueId queueId);
// Whether heapId names a registered heap.
bool MessageQ_isHeapRegistered(uint16_t heapId);
// The number of messages queued.
uint32_t MessageQ_count(MessageQ_Handle handle);
#define MessageQ_getMsgSize(msg) (((MessageQ_Msg)(msg))->msgSize)
#define MessageQ_getMsgId(msg) (((MessageQ_Msg)(msg))->msgId)
#define MessageQ_setMsgId(msg, id) (((MessageQ_Msg)(msg))->msgId = (uint16_t)(id))
#define MessageQ_getMsgPri(msg) ((uint32_t)(((MessageQ_Msg)(msg))->flags & MessageQ_PRIORITYMASK))
#define MessageQ_setMsgPri(msg, pri)                                                      \
    (((MessageQ_Msg)(msg))->flags = (uint16_t)((((MessageQ_Msg)(msg))->flags & ~MessageQ_PRIORITYMASK) | \
                                               ((pri) & MessageQ_PRIORITYMASK)))
#define MessageQ_getDstQueue(msg) MessageQ_makeQueueId(((MessageQ_Msg)(msg))->dstProc, ((MessageQ_Msg)(msg))->dstId)
// MessageQ_INVALIDMESSAGEQ in the index when the message names no reply queue.
#define MessageQ_getReplyQueue(msg) \
    MessageQ_makeQueueId(((MessageQ_Msg)(msg))->replyProc, ((MessageQ_Msg)(msg))->replyId)
// Initialises a message in caller memory: it is never freed (heapId 0xFFFF).
void MessageQ_staticMsgInit(MessageQ_Msg msg, uint32_t size);

// For transports: a message that arrived from another processor, for queue
// index `dstId` of this processor. Unlike MessageQ_put it trusts nothing in
// the header. A message that is no block of the heap its heapId names (a
// static message, an unknown heap, a block of the other heap, an address
// inside a block) is dropped without a free; one shorter than its header or
// for no local queue (index 0xFFFF, past the table, an empty slot) is
// dropped and freed to its heap. Either way it is counted and logged and the
// call returns -1. A delivered message's msgSize is cut to its block's size.
// Safe in software-interrupt context.
int MessageQ_putReceived_P(MessageQ_Msg msg, uint16_t fromProcId);
// Whether p is the start of a block of a registered message heap (one that
// can hold a header): what a link from another processor must name.
bool MessageQ_isMessageBlock(const void* p);
// The bytes a message really holds, header included: its msgSize, but never
// more than the block it occupies in the heap its heapId names, and 0 when
// it is no block of that heap (a static message: its msgSize). What a
// receiver reads or writes inside a message it got from another processor
// stays within this.
uint32_t MessageQ_getRoom(MessageQ_Msg msg);
// Messages dropped by MessageQ_putReceived_P since start-up.
uint32_t MessageQ_getDroppedCount(void);

// Test support: forgets every queue, heap and transport of this processor.
void MessageQ_resetForTest_P(void);

}  // extern "C"
