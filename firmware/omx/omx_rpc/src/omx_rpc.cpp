// Remote-call module: brings up the remote command server of this processor
// with its worker pool, registers the module's own functions and the
// skeleton, and serves "getRPOMXVersion", "fxnExit" and
// "getFxnIndexFromRemote_skel".
#include "omx_rpc.h"

#include <cstring>

#include "base_image.h"
#include "multiproc.h"
#include "omx_rpc_internal.h"
#include "slpm.h"
#include "vkmm_osal.h"

// Sets up and takes down everything the remote-call skeleton needs, with gRpcState as the shared
// state. RPC_ModInit creates the process registry and the mutexes, asks for crash notifications,
// creates the server, registers the functions and only then starts serving. The index that each
// skeleton function gets is kept in sRpcFxns, from where getFxnIndexFromRemote_skel hands the
// whole table to a remote caller. Any required step that fails leads through RPC_ModDeInit, which
// releases what exists so far.
#define VKMM_OSAL_TRACE_FILE "omx_rpc/src/omx_rpc"

extern "C" {
// Static storage starts out as zero, so RPC_ModDeInit can tell from a null pointer or a clear flag
// that a step was not reached.
RPC_ModuleState gRpcState;
}

namespace {

// Server names by processor id.
const char kServerNames[4][RPC_SERVER_NAME_SIZE] = {"RSrv_Halvo", "RSrv_Corvan1", "RSrv_Corvan0", "RSrv_Osprel"};

// The order must match RPC_SkelNames, because entry i is registered under name i. A swapped pair
// would run the wrong handler for a name without any error here.
const RcmServer_MsgFxn kSkelFxns[RPC_NUM_SKEL_FXNS] = {
    RPC_SKEL_SetParameter,  RPC_SKEL_GetParameter,        RPC_SKEL_GetHandle,
    RPC_SKEL_UseBuffer,     RPC_SKEL_FreeHandle,          RPC_SKEL_SetConfig,
    RPC_SKEL_GetConfig,     RPC_SKEL_GetState,            RPC_SKEL_SendCommand,
    RPC_SKEL_GetComponentVersion, RPC_SKEL_GetExtensionIndex, RPC_SKEL_FillThisBuffer,
    RPC_SKEL_FillBufferDone, RPC_SKEL_FreeBuffer,         RPC_SKEL_EmptyThisBuffer,
    RPC_SKEL_EmptyBufferDone, RPC_SKEL_EventHandler,      RPC_SKEL_AllocateBuffer,
    RPC_SKEL_ComponentTunnelRequest,
};

// Succeeds only if the server reports no error and also gives a real index; 0xFFFFFFFF counts as
// none.
bool add_symbol(const char* name, RcmServer_MsgFxn fxn, uint32_t* index) {
    int32_t st = RcmServer_addSymbol(gRpcState.hServer, name, fxn, index);
    return st >= 0 && *index != 0xFFFFFFFFu;
}

}  // namespace

extern "C" {

RPC_OMX_ERRORTYPE RPC_ModInit(void) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RcmServer_Params params;
    RcmServer_PoolDesc pool;
    char serverName[RPC_SERVER_NAME_SIZE];
    uint16_t procId;
    uint32_t index = 0;

    // The registry comes before the crash notification, since the callback searches it for the
    // dead process's id.
    gRpcState.pProcessRegistry = static_cast<RPC_ProcessRecord*>(
        VKMM_OSAL_Malloc(RPC_MAX_PROCESSES * sizeof(RPC_ProcessRecord), 1, 0, 0, nullptr));
    // Without the registry no component could be recorded for crash
    // recovery, and nothing could be checked: the module does not come up.
    RPC_REQUIRE(gRpcState.pProcessRegistry != nullptr, RPC_OMX_ErrorInsufficientResources, "Malloc failed");
    memset(gRpcState.pProcessRegistry, 0, RPC_MAX_PROCESSES * sizeof(RPC_ProcessRecord));
    gRpcState.nProcesses = 0;

    // A failure to create either of these two mutexes is only traced and start-up goes on, whereas
    // the context mutex below is required because it guards the list of live contexts.
    if (VKMM_OSAL_CreateMutex(&gRpcState.pA9CrashMutex) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "pA9CrashMutex create failed");
    if (VKMM_OSAL_CreateMutex(&gRpcState.pErrorRecoveryMutex) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "pErrorRecoveryMutex create failed");
    RPC_REQUIRE(VKMM_OSAL_CreateMutex(&gRpcState.pContextMutex) == VKMM_OSAL_ERR_NONE,
                RPC_OMX_ErrorInsufficientResources, "Mutex create failed");

    // The flag records whether registration worked, so that RPC_ModDeInit unregisters only what
    // was registered.
    gRpcState.bCrashRegistered =
        slpm_register_notification(&gRpcState.hCrashNotify, SLPM_NOTIFY_PROC_DEATH, 0, RPC_cbA9ProcessCrash) == 0;
    if (!gRpcState.bCrashRegistered)
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Host process crash notification not registered");

    procId = MultiProc_getId(nullptr);
    // An id outside the table falls back to row 1: id 2 gives "RSrv_Corvan0", id 7 gives
    // "RSrv_Corvan1". The copy takes the whole fixed-size row, including its terminating NUL.
    memcpy(serverName, kServerNames[procId < 4 ? procId : 1], RPC_SERVER_NAME_SIZE);
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "RCM Server Name: %s", serverName);

    RcmServer_init();
    RcmServer_Params_init(&params);
    memset(&pool, 0, sizeof pool);
    pool.name = "General Pool";
    // With three workers, served calls can overlap, which is why the skeleton locks the context
    // list and counts the calls in flight.
    pool.count = 3;
    pool.priority = 3;
    params.workerPoolCount = 1;
    params.workerPools = &pool;

    RPC_REQUIRE(RcmServer_create(serverName, &params, &gRpcState.hServer) >= 0 && gRpcState.hServer != nullptr,
                RPC_OMX_RCM_ServerFail, "Server create failed");
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "RcmServer Created");

    RPC_REQUIRE(VKMM_OSAL_CreateMutex(&gRpcState.pRpcMutex) == VKMM_OSAL_ERR_NONE,
                RPC_OMX_ErrorInsufficientResources, "Mutex create failed");

    // These three functions share one index variable, so their indexes are checked but not kept.
    RPC_REQUIRE(add_symbol("getRPOMXVersion", getRPOMXVersion, &index), RPC_OMX_RCM_ServerFail,
                "Error occured while RcmServer_addSymbol");
    RPC_REQUIRE(add_symbol("fxnExit", fxnExit, &index), RPC_OMX_RCM_ServerFail,
                "Error occured while RcmServer_addSymbol");
    RPC_REQUIRE(add_symbol("getFxnIndexFromRemote_skel", getFxnIndexFromRemote_skel, &index),
                RPC_OMX_RCM_ServerFail, "Server_addSymbol failed");

    // Name, handler and stored index share the position i, the order in which
    // getFxnIndexFromRemote_skel later reports them.
    for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) {
        gRpcState.sRpcFxns[i].pFxnName = RPC_SkelNames[i];
        RPC_REQUIRE(add_symbol(RPC_SkelNames[i], kSkelFxns[i], &gRpcState.sRpcFxns[i].rpcFxnIdx),
                    RPC_OMX_RCM_ServerFail, "Error occured while RcmServer_addSymbol");
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "%d. Function %s registered", int(i + 1), RPC_SkelNames[i]);
    }

    // Started last, so that no remote caller can fetch the index table while some entries are
    // still zero.
    RcmServer_start(gRpcState.hServer);
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Running RcmServer");
    return RPC_OMX_ErrorNone;

EXIT:
    // The result of the clean-up is dropped, so the caller sees the error that stopped the
    // start-up.
    RPC_ModDeInit();
    return eRPCError;
}

// Works on a partly built module, since the resources are tested before release and their pointers
// cleared. A failed delete does not stop the rest; if both the RPC mutex and the server fail, the
// server's error is the one returned.
RPC_OMX_ERRORTYPE RPC_ModDeInit(void) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;

    // Goes first, because the crash callback uses the mutexes and the registry released below.
    if (gRpcState.bCrashRegistered)
        slpm_unregister_notification(&gRpcState.hCrashNotify, SLPM_NOTIFY_PROC_DEATH, RPC_cbA9ProcessCrash);
    gRpcState.bCrashRegistered = 0;
    if (gRpcState.pA9CrashMutex) VKMM_OSAL_DeleteMutex(gRpcState.pA9CrashMutex);
    if (gRpcState.pErrorRecoveryMutex) VKMM_OSAL_DeleteMutex(gRpcState.pErrorRecoveryMutex);
    gRpcState.pA9CrashMutex = nullptr;
    gRpcState.pErrorRecoveryMutex = nullptr;
    if (gRpcState.pProcessRegistry) VKMM_OSAL_Free(gRpcState.pProcessRegistry);
    gRpcState.pProcessRegistry = nullptr;
    gRpcState.nProcesses = 0;
    if (gRpcState.pRpcMutex) {
        if (VKMM_OSAL_DeleteMutex(gRpcState.pRpcMutex) != VKMM_OSAL_ERR_NONE)
            RPC_FAIL_TRACE("VKMM_OSAL_DeleteMutex(pRpcMutex) == VKMM_OSAL_ERR_NONE", RPC_OMX_ErrorUndefined,
                           "Mutex delete failed", eRPCError);
        gRpcState.pRpcMutex = nullptr;
    }
    if (gRpcState.hServer) {
        if (RcmServer_delete(&gRpcState.hServer) < 0)
            RPC_FAIL_TRACE("RcmServer_delete(&hServer) >= 0", RPC_OMX_RCM_ServerFail, "Server delete failed",
                           eRPCError);
        gRpcState.hServer = nullptr;
    }
    RcmServer_exit();
    // Outlives the server, because served calls take this mutex to look up their context.
    if (gRpcState.pContextMutex) VKMM_OSAL_DeleteMutex(gRpcState.pContextMutex);
    gRpcState.pContextMutex = nullptr;
    return eRPCError;
}

int32_t getRPOMXVersion(uint32_t dataSize, uint32_t* data) {
    // The answer is one 32-bit word at byte RPC_VERSION_OFFSET, so the data must reach four bytes
    // past it. Otherwise nothing is written.
    if (data == nullptr || dataSize < RPC_VERSION_OFFSET + 4) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "getRPOMXVersion: %u data bytes hold no answer", unsigned(dataSize));
        return -1;
    }
    data[RPC_VERSION_OFFSET / 4] = RPC_OMX_VERSION;
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Corvan RPOMX Version is %d", int(RPC_OMX_VERSION));
    return 0;
}

// Takes nothing from the message and writes no answer; its one effect is to release the semaphore
// chosen by processor id.
int32_t fxnExit(uint32_t dataSize, uint32_t* data) {
    (void)dataSize;
    (void)data;
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Releasing testcase semaphore");
    if (MultiProc_getId(nullptr) == 1)
        VKMM_OSAL_ReleaseSemaphore(testSem);
    else
        VKMM_OSAL_ReleaseSemaphore(testSemSys);
    return 0;
}

int32_t getFxnIndexFromRemote_skel(uint32_t dataSize, uint32_t* data) {
    // Checked once for the whole table, as the loop below does not test the size again.
    if (data == nullptr || dataSize < RPC_FXNIDX_DATA_SIZE) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "getFxnIndexFromRemote_skel: %u data bytes hold no answer", unsigned(dataSize));
        return -1;
    }
    for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) {
        // Byte offsets are divided by 4 to index words. For i = 2 the word lies 8 bytes after
        // RPC_FXNIDX_OFFSET and holds the index of RPC_SKEL_GetHandle.
        data[RPC_FXNIDX_OFFSET / 4 + i] = gRpcState.sRpcFxns[i].rpcFxnIdx;
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Function index added for %d %s : %d", int(i + 1), RPC_SkelNames[i],
                            int(gRpcState.sRpcFxns[i].rpcFxnIdx));
    }
    return 0;
}

}  // extern "C"
