// The remote command protocol's message: what crosses the processors when a
// thread on one processor calls a named function of a server on another.
// A client allocates one MessageQ message, fills in a function index and
// the argument bytes and puts it on the server's queue; the server executes
// it and, where the request type calls for a reply, returns the very same
// message with a reply status to the reply queue named in its header.
// Every multi-byte field is little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MessageQ.h"

extern "C" {

// Request types (desc bits 8-11 of a request).
#define RCM_MSG_EXEC 1u               // execute, always reply
#define RCM_MSG_CALL_AFTER_REPLY 2u   // reply first, then call without data
#define RCM_MSG_SYMBOL_INDEX 4u       // name in data -> index in data word 0
#define RCM_MSG_EXEC_NO_REPLY 5u      // execute, reply only on failure
#define RCM_MSG_ACQUIRE_JOB 6u        // new job id in data bits 0-15
#define RCM_MSG_RELEASE_JOB 7u        // job id in data bits 0-15

// Reply statuses (the same bits of a reply).
#define RCM_STATUS_OK 0u
#define RCM_STATUS_BAD_INDEX 1u
#define RCM_STATUS_NO_SYMBOL 2u
#define RCM_STATUS_FXN_FAILED 4u
#define RCM_STATUS_SERVER_ERROR 5u
#define RCM_STATUS_RETURNED 6u        // returned unexecuted (job released, server deleted)
#define RCM_STATUS_NO_JOB 7u
#define RCM_STATUS_NO_POOL 8u

#define RCM_DESC_TYPE_SHIFT 8
#define RCM_DESC_TYPE_MASK 0x0F00u
#define RCM_DESC_TYPE(desc) ((uint16_t)(((desc) & RCM_DESC_TYPE_MASK) >> RCM_DESC_TYPE_SHIFT))

// Server error codes, carried in result as each request type says.
#define RCM_SERVER_OK 0
#define RCM_SERVER_FAILED (-1)
#define RCM_SERVER_OUT_OF_MEMORY (-2)
#define RCM_SERVER_NO_SUCH_SYMBOL (-3)
#define RCM_SERVER_TABLE_FULL (-5)
#define RCM_SERVER_BAD_FXN_INDEX (-101)
#define RCM_SERVER_NO_SUCH_JOB (-102)
#define RCM_SERVER_NO_SUCH_POOL (-103)

// Pool ids: bit 15 set, the pool's index in bits 0-7 (0 the default pool,
// 1-3 the worker pools in creation order).
#define RCM_DEFAULT_POOL_ID 0x8000u
#define RCM_POOL_ID_FLAG 0x8000u
#define RCM_POOL_INDEX_MASK 0x00FFu
#define RCM_MAX_WORKER_POOLS 3

#define RCM_NO_JOB 0u
#define RCM_NO_FXN 0xFFFFFFFFu

// The message. The interface of the client hands out the address of poolId
// (an RcmClient_MsgBody); desc and msgId belong to the protocol machinery.
typedef struct RcmClient_MsgBody {
    uint16_t poolId;     // pool of the server that runs the call
    uint16_t jobId;      // 0: no job
    uint32_t fxnIdx;     // RCM function index
    int32_t result;      // the function's value or a server error code
    uint32_t dataSize;   // argument bytes in data
    uint32_t data[1];    // at least 4 bytes are always allocated
} RcmClient_MsgBody;

typedef struct RcmClient_Message {
    MessageQ_MsgHeader hdr;
    uint16_t desc;       // request type / reply status in bits 8-11
    uint16_t msgId;      // the client's number, returned unchanged
    RcmClient_MsgBody body;
} RcmClient_Message;

static_assert(sizeof(RcmClient_Message) == 56, "a remote command message with 4 data bytes is 56 bytes");
static_assert(offsetof(RcmClient_Message, desc) == 32, "remote command layout");
static_assert(offsetof(RcmClient_Message, msgId) == 34, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.poolId) == 36, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.jobId) == 38, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.fxnIdx) == 40, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.result) == 44, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.dataSize) == 48, "remote command layout");
static_assert(offsetof(RcmClient_Message, body.data) == 52, "remote command layout");

#define RCM_MSG_HEADER_SIZE 52u   // everything before data
#define RCM_MSG_BODY_OFFSET 36u   // offset of poolId

inline RcmClient_Message* RcmClient_messageOf(RcmClient_MsgBody* body) {
    return reinterpret_cast<RcmClient_Message*>(reinterpret_cast<uint8_t*>(body) - RCM_MSG_BODY_OFFSET);
}
// The remote command message that a MessageQ message is.
inline RcmClient_Message* RcmClient_fromMsgQ(MessageQ_Msg m) {
    void* v = m;
    return static_cast<RcmClient_Message*>(v);
}
inline RcmClient_MsgBody* RcmClient_bodyOf(RcmClient_Message* msg) { return &msg->body; }
inline uint8_t* RcmClient_dataOf(RcmClient_Message* msg) {
    return reinterpret_cast<uint8_t*>(msg) + RCM_MSG_HEADER_SIZE;
}

// Writes a reply status into desc bits 8-11; the other bits stay.
inline void RcmMessage_setStatus(RcmClient_Message* msg, uint16_t status) {
    msg->desc = (uint16_t)((msg->desc & ~RCM_DESC_TYPE_MASK) | ((status << RCM_DESC_TYPE_SHIFT) & RCM_DESC_TYPE_MASK));
}

// Bytes of data that the message really holds: what MessageQ_getRoom
// grants it (never more than its block) less what comes before data (0 for
// a message too short to hold even that).
inline uint32_t RcmMessage_room(RcmClient_Message* msg) {
    uint32_t size = MessageQ_getRoom(&msg->hdr);
    return size > RCM_MSG_HEADER_SIZE ? size - RCM_MSG_HEADER_SIZE : 0;
}

// ---- function index ---------------------------------------------------------
// Static (bit 31 set): position in the server's static array in bits 0-15.
// Dynamic (bit 31 clear): key in bits 20-30 (1-0x7FF), table 1-8 in bits
// 12-15, slot in bits 0-11. Table t has 2^(t+4) slots.
#define RCM_FXN_STATIC_FLAG 0x80000000u
#define RCM_FXN_NUM_TABLES 8
#define RCM_FXN_KEY_MAX 0x7FFu
#define RCM_FXN_TABLE_SLOTS(t) (1u << ((t) + 4))

inline uint32_t RcmFxnIdx_makeStatic(uint32_t pos) { return RCM_FXN_STATIC_FLAG | (pos & 0xFFFFu); }
inline uint32_t RcmFxnIdx_makeDynamic(uint32_t table, uint32_t slot, uint32_t key) {
    return (slot & 0xFFFu) | ((table & 0xFu) << 12) | ((key & RCM_FXN_KEY_MAX) << 20);
}
inline bool RcmFxnIdx_isStatic(uint32_t idx) { return (idx & RCM_FXN_STATIC_FLAG) != 0; }
inline uint32_t RcmFxnIdx_staticPos(uint32_t idx) { return idx & 0xFFFFu; }
inline uint32_t RcmFxnIdx_table(uint32_t idx) { return (idx >> 12) & 0xFu; }
inline uint32_t RcmFxnIdx_slot(uint32_t idx) { return idx & 0xFFFu; }
inline uint32_t RcmFxnIdx_key(uint32_t idx) { return (idx >> 20) & RCM_FXN_KEY_MAX; }

}  // extern "C"
