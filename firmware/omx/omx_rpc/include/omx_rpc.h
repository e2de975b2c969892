// The remote-call module: the firmware end of the remote OpenMAX channel.
// At start-up it creates the remote command server named after the local
// processor ("RSrv_Corvan1" on AppM3) with its worker pool "General Pool"
// (pool id 0x8001), registers its own functions and the nineteen skeleton
// functions, and starts it. The host's OpenMAX proxy then creates, drives
// and frees firmware components through the skeleton; the components'
// callbacks go back to the host process's callback server through the stubs.
//
// Everything the host sends is checked before it is used: a context handle
// must be one the skeleton handed out and not yet released, a buffer header
// one that the component gave out for that port, and every offset and size
// must stay inside the message's data. A call that fails a check gets
// RPC_OMX_ErrorBadParameter in the status word and touches nothing.
#pragma once
#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "RcmClient.h"
#include "RcmServer.h"
#include "omx_rpc_msg.h"

extern "C" {

#define RPC_MAX_PROCESSES 20u
#define RPC_MAX_COMPONENTS_PER_PROCESS 20u
#define MAX_NUM_CLIENTS 10u

// The host's function table of one callback server (and the firmware's own).
typedef struct RPC_FxnEntry {
    uint32_t rpcFxnIdx;
    const char* pFxnName;
} RPC_FxnEntry;

// One entry of the callback-client table.
typedef struct RPC_CallbackClient {
    RcmClient_Handle rcmHndl;     // NULL: free entry
    uint32_t nUseCount;
    char cServerName[RPC_SERVER_NAME_SIZE];
    RPC_FxnEntry tHostFxns[RPC_NUM_SKEL_FXNS];
} RPC_CallbackClient;

// One header a component handed out through UseBuffer or AllocateBuffer.
typedef struct RPC_HeaderEntry {
    OMX_BUFFERHEADERTYPE* pHeader;
    OMX_U32 nPortIndex;
    OMX_U32 bWithHost;   // the host holds it: handed out, or returned by a callback
} RPC_HeaderEntry;

// The per-component remote-call context. Its address is the handle the host
// keeps and the application data the component calls back with.
typedef struct RPC_ComponentContext {
    OMX_HANDLETYPE hComponent;     // the component's OMX_COMPONENTTYPE
    uint32_t nHostAppData;         // returned to the host in every callback
    uint32_t nClientIndex;         // entry of the callback-client table
    uint16_t nJobId;               // on the host's callback server
    uint16_t nPoolId;              // RPC_POOL_ID
    uint32_t nPid;                 // host process id
    // Bookkeeping of the checks, under the module's context mutex:
    struct RPC_ComponentContext* pNext;   // list of live contexts
    uint32_t nCallsInFlight;       // skeleton calls running on the component
    uint32_t bClosing;             // FreeHandle has begun
    RPC_HeaderEntry* pHeaders;     // the headers the component gave out
    uint32_t nHeaders;
    uint32_t nHeaderRoom;
} RPC_ComponentContext;

// One record of the process registry.
typedef struct RPC_ProcessRecord {
    uint32_t nPid;                 // 0: free record
    uint32_t nComponents;
    OMX_HANDLETYPE hComponents[RPC_MAX_COMPONENTS_PER_PROCESS];
} RPC_ProcessRecord;

// The module's state, zero at load.
typedef struct RPC_ModuleState {
    void* pA9CrashMutex;
    void* pErrorRecoveryMutex;
    uint32_t hCrashNotify;         // power-manager registration handle
    RPC_ProcessRecord* pProcessRegistry;
    RcmServer_Handle hServer;
    void* pRpcMutex;               // the callback-client table
    uint32_t nRemoteExitIdx;       // the host's index of "fxnExit"
    RPC_FxnEntry sRpcFxns[RPC_NUM_SKEL_FXNS];
    RPC_CallbackClient tClients[MAX_NUM_CLIENTS];
    uint32_t nProcesses;           // records in use
    uint32_t nCrashPid;            // process being cleaned up after a crash, 0 = none
    uint32_t bCrashCleanup;        // 1 while that clean-up runs
    void* pContextMutex;           // the list of live contexts and their headers
    RPC_ComponentContext* pContexts;
    uint32_t bCrashRegistered;
} RPC_ModuleState;

extern RPC_ModuleState gRpcState;

// ---- module ------------------------------------------------------------------------------

// Called once by the platform start-up once the host is attached and the
// tiled-memory client is set up; after any failure it shuts down again.
RPC_OMX_ERRORTYPE RPC_ModInit(void);
RPC_OMX_ERRORTYPE RPC_ModDeInit(void);

// Remote functions of the module (the served-function form); all return 0,
// or -1 for a message too small for their answer.
int32_t getRPOMXVersion(uint32_t dataSize, uint32_t* data);
int32_t fxnExit(uint32_t dataSize, uint32_t* data);
int32_t getFxnIndexFromRemote_skel(uint32_t dataSize, uint32_t* data);

// ---- skeleton: served functions, results in the message, return 0 ----------------------

int32_t RPC_SKEL_SetParameter(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetParameter(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetHandle(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_UseBuffer(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_FreeHandle(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_SetConfig(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetConfig(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetState(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_SendCommand(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetComponentVersion(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_GetExtensionIndex(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_FillThisBuffer(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_FillBufferDone(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_FreeBuffer(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_EmptyThisBuffer(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_EmptyBufferDone(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_EventHandler(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_AllocateBuffer(uint32_t dataSize, uint32_t* data);
int32_t RPC_SKEL_ComponentTunnelRequest(uint32_t dataSize, uint32_t* data);

// The power manager's host notification 2: host process `pid` has died;
// frees every component recorded for it. Writes 0 into *status.
void RPC_cbA9ProcessCrash(uint8_t event, uint32_t pid, uint32_t* status);

// ---- stubs ---------------------------------------------------------------------------------

// A new context connected to the callback server `serverName` (the calling
// task's host-process tag names the process).
RPC_OMX_ERRORTYPE RPC_InstanceInit(const char* serverName, RPC_ComponentContext** ppContext);
// Always frees the context.
RPC_OMX_ERRORTYPE RPC_InstanceDeInit(RPC_ComponentContext* pContext);
RPC_OMX_ERRORTYPE RPC_GetFxnIndexFromRemote(RcmClient_Handle hClient, uint32_t nFxnIdx, RPC_FxnEntry* pTable);
RPC_OMX_ERRORTYPE RPC_AcquireJobId(RPC_ComponentContext* pContext, uint16_t* pJobId);
RPC_OMX_ERRORTYPE RPC_ReleaseJobId(RPC_ComponentContext* pContext, uint16_t nJobId);

// The callback table every component created by the skeleton gets.
OMX_ERRORTYPE RPC_EventHandler(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                               OMX_U32 nData2, OMX_PTR pEventData);
OMX_ERRORTYPE RPC_EmptyBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE RPC_FillBufferDone(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);

// The host-process tag of the calling task (its environment word).
uint32_t RPC_GetHostProcessTag(void);
void RPC_SetHostProcessTag(uint32_t pid);

}  // extern "C"
