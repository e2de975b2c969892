// Remote command client: calls named functions of one remote command server
// (found by its queue name) on another processor. It allocates the
// messages, sends them and waits for the replies; any number of threads may
// use one client at once, each getting the reply to its own message.
//
// Messages are handed out as RcmClient_MsgBody pointers (the poolId field
// of the message). The caller owns every message it allocated or received
// as a reply and frees it with RcmClient_free, except one handed to
// RcmClient_execCmd, which then belongs to the server.
#pragma once
#include <cstdint>

#include "RcmMessage.h"

extern "C" {

#define RCM_CLIENT_OK 0
#define RCM_CLIENT_FAILED (-1)
#define RCM_CLIENT_SEND_FAILED (-3)
#define RCM_CLIENT_NO_HEAP (-4)
#define RCM_CLIENT_BAD_INDEX (-5)
#define RCM_CLIENT_FXN_FAILED (-6)
#define RCM_CLIENT_IPC_ERROR (-7)
#define RCM_CLIENT_NO_LIST (-8)
#define RCM_CLIENT_LOST_MSG (-9)
#define RCM_CLIENT_NO_MESSAGE (-10)
#define RCM_CLIENT_NO_QUEUE (-11)
#define RCM_CLIENT_SERVER_ERROR (-13)
#define RCM_CLIENT_NO_SERVER (-14)
#define RCM_CLIENT_NO_SYMBOL (-15)
#define RCM_CLIENT_OUT_OF_MEMORY (-16)
#define RCM_CLIENT_NO_JOB (-17)

typedef struct RcmClient_Params {
    uint16_t heapId;          // message heap; 0xFFFF (the default) is refused
    uint16_t callbackNotification;   // only 0 is supported
} RcmClient_Params;

typedef struct RcmClient_Object* RcmClient_Handle;

void RcmClient_init(void);
void RcmClient_exit(void);
void RcmClient_Params_init(RcmClient_Params* params);
int32_t RcmClient_create(const char* server, const RcmClient_Params* params, RcmClient_Handle* handle);
int32_t RcmClient_delete(RcmClient_Handle* handle);

// A message with max(dataSize, 4) data bytes: poolId 0x8000, jobId 0,
// fxnIdx 0xFFFFFFFF, result 0.
int32_t RcmClient_alloc(RcmClient_Handle handle, uint32_t dataSize, RcmClient_MsgBody** msg);
int32_t RcmClient_free(RcmClient_Handle handle, RcmClient_MsgBody* msg);
// Request type 1; waits for the reply, which is handed out in every case
// that got one (also with -5, -6 and -13).
int32_t RcmClient_exec(RcmClient_Handle handle, RcmClient_MsgBody* msg, RcmClient_MsgBody** reply);
// Request type 5; does not wait. The message comes back on the error queue
// only when the server fails it.
int32_t RcmClient_execCmd(RcmClient_Handle handle, RcmClient_MsgBody* msg);
// One waiting error reply of RcmClient_execCmd, without waiting (0 and a
// null message when there is none).
int32_t RcmClient_checkForError(RcmClient_Handle handle, RcmClient_MsgBody** errMsg);
int32_t RcmClient_getSymbolIndex(RcmClient_Handle handle, const char* name, uint32_t* index);
int32_t RcmClient_acquireJobId(RcmClient_Handle handle, uint16_t* jobId);
int32_t RcmClient_releaseJobId(RcmClient_Handle handle, uint16_t jobId);

}  // extern "C"
