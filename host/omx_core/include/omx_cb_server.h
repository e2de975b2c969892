// The remote-command half of a host process's callback server: the remote
// command server that the firmware's remote-call layer calls back for one
// host process. It serves
//   - the 19 rows of the skeleton name table ("RPC_SKEL_SetParameter" ...
//     "RPC_SKEL_ComponentTunnelRequest"), of which the proxy gives the
//     callbacks it handles (EventHandler, EmptyBufferDone, FillBufferDone);
//     the others do nothing and return 0;
//   - "getFxnIndexFromRemote_skel": the 19 rows' indexes in data words 2 to
//     20, in table order;
//   - "fxnExit";
//   - "MemMgr_Alloc" and "MemMgr_Free" of the firmware's tiled-memory
//     client, over the host's tiled-memory manager.
// Its first worker pool is 0x8001 ("General Pool"), the pool the
// firmware's stubs name; the server's own thread runs every message, the
// callbacks included, one at a time in the order they came, so the
// messages of one job run in order.
//
// Every function below may be called from any host thread.
#pragma once
#include <cstdint>

#include "RcmServer.h"
#include "link_host.h"

extern "C" {

#define OmxCb_NUM_SKEL_FXNS 19
#define OmxCb_MAX_NAME_LEN 31   // the name travels in a 32-byte field

// The skeleton name of a row (the firmware's table, RPC_SkelNames), or null.
LINK_API const char* OmxCb_skelName(int row);
enum {
    OmxCb_ROW_FILL_BUFFER_DONE = 12,
    OmxCb_ROW_EMPTY_BUFFER_DONE = 15,
    OmxCb_ROW_EVENT_HANDLER = 16,
};

typedef struct OmxCb_Params {
    // The proxy's function for a row, or null for one that does nothing.
    RcmServer_MsgFxn skelFxns[OmxCb_NUM_SKEL_FXNS];
} OmxCb_Params;

typedef struct OmxCb_ServerObj* OmxCb_Server;

LINK_API void OmxCb_Params_init(OmxCb_Params* params);
// A started callback server named `name` (at most 31 characters) for host
// process `pid`. 0, -1 for a bad argument, or the server's negative status.
LINK_API int32_t OmxCb_serverCreate(const char* name, uint32_t pid, const OmxCb_Params* params, OmxCb_Server* server);
LINK_API int32_t OmxCb_serverDelete(OmxCb_Server* server);
LINK_API uint32_t OmxCb_serverPid(OmxCb_Server server);
// The index a firmware client looks up for a row (also what
// "getFxnIndexFromRemote_skel" answers).
LINK_API uint32_t OmxCb_skelIndex(int row);
// How often any callback server's "fxnExit" ran.
LINK_API uint32_t OmxCb_exitCount(void);

}  // extern "C"
