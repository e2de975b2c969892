// Remote commands for plain host threads: the firmware's remote command
// client and server (RcmClient.h, RcmServer.h), run by the link stack as
// processor 3, over Link_call. Any host thread may call these, and several
// at once: each call runs in a task of the link processor and a call that
// waits (an exec waiting for its reply) blocks only its own caller.
//
// Messages are the shared blocks themselves: a host thread fills a message
// body in place between LinkRcm_alloc and LinkRcm_exec, and reads the reply
// in place. Served functions of a host server run on the link processor's
// server and worker tasks.
//
// Unlike the firmware's calls these check their arguments and return a
// status instead of stopping the link processor.
#pragma once
#include <cstdint>

#include "RcmClient.h"
#include "RcmServer.h"
#include "link_host.h"

extern "C" {

#define LinkRcm_E_ARG (-1)   // a null handle, name or pointer

// ---- client ---------------------------------------------------------------
// A client of the server queue `server` on any processor, its messages from
// message heap `heapId` (0 or 1). RCM_CLIENT_* status.
LINK_API int32_t LinkRcm_clientCreate(const char* server, uint16_t heapId, RcmClient_Handle* client);
LINK_API int32_t LinkRcm_clientDelete(RcmClient_Handle* client);
LINK_API int32_t LinkRcm_getSymbolIndex(RcmClient_Handle client, const char* name, uint32_t* index);
LINK_API int32_t LinkRcm_alloc(RcmClient_Handle client, uint32_t dataSize, RcmClient_MsgBody** msg);
LINK_API int32_t LinkRcm_free(RcmClient_Handle client, RcmClient_MsgBody* msg);
// Executes and waits for the reply (request type 1).
LINK_API int32_t LinkRcm_exec(RcmClient_Handle client, RcmClient_MsgBody* msg, RcmClient_MsgBody** reply);
// Executes without waiting (type 5): the message comes back only on failure.
LINK_API int32_t LinkRcm_execNoReply(RcmClient_Handle client, RcmClient_MsgBody* msg);
LINK_API int32_t LinkRcm_checkForError(RcmClient_Handle client, RcmClient_MsgBody** errMsg);
// One whole exchange in one call of the link processor: a message of
// dataSize bytes is allocated, fill(msg, arg) writes it, it is executed and
// waited for (as LinkRcm_exec), read(reply, arg) reads the reply and the
// reply is freed. Returns 0, or the failed step's status: *sent (if not
// null) is 0 when no message could be allocated (nothing was sent), 1 when
// the exec failed (the message or reply is freed).
typedef void (*LinkRcm_FillFn)(RcmClient_MsgBody* msg, void* arg);
typedef void (*LinkRcm_ReadFn)(const RcmClient_MsgBody* reply, void* arg);
LINK_API int32_t LinkRcm_call(RcmClient_Handle client, uint32_t dataSize, LinkRcm_FillFn fill, LinkRcm_ReadFn read,
                              void* arg, int* sent);
LINK_API int32_t LinkRcm_acquireJobId(RcmClient_Handle client, uint16_t* jobId);
LINK_API int32_t LinkRcm_releaseJobId(RcmClient_Handle client, uint16_t jobId);

// ---- server -----------------------------------------------------------------
// A server of processor 3 named `name` (its queue published by that name).
// params null: the defaults of RcmServer_Params_init. RCM_SERVER_* status.
LINK_API int32_t LinkRcm_serverCreate(const char* name, const RcmServer_Params* params, RcmServer_Handle* server);
LINK_API int32_t LinkRcm_serverAddSymbol(RcmServer_Handle server, const char* name, RcmServer_MsgFxn fxn,
                                         uint32_t* index);
// Before the start: the server's thread runs every message itself
// (RcmServer_serveOnServerThread).
LINK_API int32_t LinkRcm_serverServeOnServerThread(RcmServer_Handle server);
LINK_API int32_t LinkRcm_serverStart(RcmServer_Handle server);
LINK_API int32_t LinkRcm_serverDelete(RcmServer_Handle* server);

}  // extern "C"
