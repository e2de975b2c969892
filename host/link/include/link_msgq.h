// Message queues for plain host threads: the host's side of MessageQ over
// Link_call. Each call runs on the link processor; a get with a time-out
// blocks only its own caller. Messages come from the host's message heaps
// "Heap0" (heap id 0) and "Heap1" (heap id 1) and are the shared blocks
// themselves: a host thread reads and writes them in place, header and
// payload, between alloc (or get) and put (or free).
//
// Unlike the firmware's calls, these check their arguments and return a
// status instead of stopping the link processor: a host caller's mistake
// must not take the link down with it.
#pragma once
#include <cstdint>

#include "MessageQ.h"
#include "link_host.h"

extern "C" {

#define LinkMsgQ_FOREVER 0xFFFFFFFFu

typedef struct LinkMsgQ_Object* LinkMsgQ_Handle;

// A host queue (processor 3), named (published in the "MessageQ" name
// server, so that the firmware opens it) or anonymous (name null). 0, or -1.
LINK_API int32_t LinkMsgQ_create(const char* name, LinkMsgQ_Handle* handle);
// Frees what the queue still holds; clears the handle. 0, or -1.
LINK_API int32_t LinkMsgQ_delete(LinkMsgQ_Handle* handle);
LINK_API MessageQ_QueueId LinkMsgQ_getQueueId(LinkMsgQ_Handle handle);
// Any processor's queue by name: 0, or -5 when no processor knows it.
LINK_API int32_t LinkMsgQ_open(const char* name, MessageQ_QueueId* queueId);
// size includes the 32-byte header. Null when the heap is empty, the heap
// id is not 0 or 1 or the size is below the header's.
LINK_API MessageQ_Msg LinkMsgQ_alloc(uint16_t heapId, uint32_t size);
// 0, or -1 for a null or static message or one naming no message heap.
LINK_API int32_t LinkMsgQ_free(MessageQ_Msg msg);
// 0, or -1 when the message is null, the destination names no queue of
// this processor or no processor the link reaches, or the transport
// refuses it (the message stays the caller's).
LINK_API int32_t LinkMsgQ_put(MessageQ_QueueId queueId, MessageQ_Msg msg);
// 0 with a message, -6 on time-out (milliseconds of board time,
// LinkMsgQ_FOREVER for ever, 0 does not wait), -19 once unblocked, -1.
LINK_API int32_t LinkMsgQ_get(LinkMsgQ_Handle handle, MessageQ_Msg* msg, uint32_t timeoutMs);
// Names the queue as the message's reply queue.
LINK_API void LinkMsgQ_setReplyQueue(LinkMsgQ_Handle handle, MessageQ_Msg msg);
// Makes the queue's waiting get return -19 (and every later one that waits).
LINK_API int32_t LinkMsgQ_wakeReader(LinkMsgQ_Handle handle);

}  // extern "C"
