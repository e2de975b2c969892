// Remote-call stubs: the components' callbacks, carried back to the host
// process that created each component as one-way remote commands to its
// callback server. One remote command client per callback server, shared by
// every context that names that server; each context holds a job id there,
// so that the host runs the callbacks of one component in order.
#include <cstring>

#include "memmgr.h"
#include "multiproc.h"
#include "omx_rpc.h"
#include "omx_rpc_internal.h"
#include "thalos.h"

// Setup and teardown run under the RPC mutex: a context is tied to a slot in the global client
// table, found by server name or newly filled, and then to a job id on that slot's client. The
// callbacks receive this context as their application data and use its slot index to find the
// client and the host's function indexes. Each callback fills one message, sends it as a command
// and checks for an error left by earlier commands. A slot counts as used while its client handle
// is non-null, and the last context to leave deletes the client and clears the slot.
#define VKMM_OSAL_TRACE_FILE "omx_rpc/src/omx_rpc_stub"

// The functions keep the C linkage of their declarations.

const uint16_t RPC_MsgHeapIds[4] = {0, 1, 0, 1};

// The tag is the host process id, kept directly in the task's environment pointer, so the value
// belongs to the calling task and the pointer must not be dereferenced.
uint32_t RPC_GetHostProcessTag(void) {
    return uint32_t(reinterpret_cast<uintptr_t>(Thalos_TaskGetEnv(Thalos_TaskSelf())));
}

void RPC_SetHostProcessTag(uint32_t pid) {
    Thalos_TaskSetEnv(Thalos_TaskSelf(), reinterpret_cast<void*>(uintptr_t(pid)));
}

// Needs a valid nClientIndex in the context, and a client in that slot, because the handle is
// looked up through the table.
RPC_OMX_ERRORTYPE RPC_AcquireJobId(RPC_ComponentContext* pContext, uint16_t* pJobId) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RcmClient_Handle h = gRpcState.tClients[pContext->nClientIndex].rcmHndl;
    RPC_REQUIRE(RcmClient_acquireJobId(h, pJobId) >= 0, RPC_OMX_ErrorUndefined, "Acquire job id failed");
EXIT:
    return eRPCError;
}

RPC_OMX_ERRORTYPE RPC_ReleaseJobId(RPC_ComponentContext* pContext, uint16_t nJobId) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RcmClient_Handle h = gRpcState.tClients[pContext->nClientIndex].rcmHndl;
    RPC_REQUIRE(RcmClient_releaseJobId(h, nJobId) >= 0, RPC_OMX_ErrorUndefined, "Release job id failed");
EXIT:
    return eRPCError;
}

// Asks the server for the indexes of its callback functions and stores them in pTable, which must
// have room for RPC_NUM_SKEL_FXNS rows. The names in the table are used for the trace alone; rows
// are matched to the reply by position.
RPC_OMX_ERRORTYPE RPC_GetFxnIndexFromRemote(RcmClient_Handle hClient, uint32_t nFxnIdx, RPC_FxnEntry* pTable) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RcmClient_MsgBody* pMsg = nullptr;
    RcmClient_MsgBody* pReply = nullptr;
    int32_t st;

    RPC_REQUIRE(RcmClient_alloc(hClient, RPC_CB_DATA_SIZE, &pMsg) >= 0, RPC_OMX_ErrorInsufficientResources,
                "Error Allocating RCM Message Frame");
    pMsg->fxnIdx = nFxnIdx;
    st = RcmClient_exec(hClient, pMsg, &pReply);
    // The failure exit frees nothing, so the message is released here. If a reply came back, that
    // is what gets freed; otherwise the request is still held and goes instead.
    if (st < 0) {
        if (pReply)
            RcmClient_free(hClient, pReply);
        else
            RcmClient_free(hClient, pMsg);
    }
    RPC_REQUIRE(st >= 0, RPC_OMX_RCM_ErrorExecFail, "RcmClient_exec failed");
    // A reply too short for the indexes is a broken server.
    if (pReply->dataSize < RPC_FXNIDX_DATA_SIZE) RcmClient_free(hClient, pReply);
    RPC_REQUIRE(pReply->dataSize >= RPC_FXNIDX_DATA_SIZE, RPC_OMX_RCM_ErrorExecFail, "RcmClient_exec failed");
    for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) {
        // RPC_FXNIDX_OFFSET is in bytes while data is indexed in 32-bit words, hence the division
        // by 4.
        pTable[i].rpcFxnIdx = pReply->data[RPC_FXNIDX_OFFSET / 4 + i];
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "%d. Function Index Obtained: %d for %s", int(i + 1), int(pTable[i].rpcFxnIdx),
                            pTable[i].pFxnName ? pTable[i].pFxnName : "");
    }
    RcmClient_free(hClient, pReply);
EXIT:
    return eRPCError;
}

// Creates a context and attaches it to the client for serverName, making that client if no slot
// has it yet. The flags record which steps succeeded, so that the shared exit undoes just those.
// On failure *ppContext is null; on success the context is released with RPC_InstanceDeInit.
RPC_OMX_ERRORTYPE RPC_InstanceInit(const char* serverName, RPC_ComponentContext** ppContext) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RPC_ComponentContext* pCtx = nullptr;
    RPC_CallbackClient* pEntry = nullptr;
    RcmClient_Handle hClient = nullptr;
    RcmClient_Params params;
    uint32_t nFreeIdx = MAX_NUM_CLIENTS, nIdx = MAX_NUM_CLIENTS;
    uint32_t nFxnIdx = 0;
    const uint32_t pid = RPC_GetHostProcessTag();
    bool bCountTaken = false, bRegistered = false, bInit = false, bJob = false;

    if (ppContext) *ppContext = nullptr;
    if (serverName == nullptr || ppContext == nullptr) return RPC_OMX_ErrorBadParameter;
    // The mutex covers the search, the use counts and the creation of a client, so two contexts
    // naming the same new server cannot both create one.
    if (VKMM_OSAL_ObtainMutex(gRpcState.pRpcMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        RPC_FAIL_TRACE("VKMM_OSAL_ObtainMutex(pRpcMutex) == VKMM_OSAL_ERR_NONE", RPC_OMX_ErrorInsufficientResources,
                       "Mutex obtain failed", eRPCError);
        return eRPCError;
    }

    pCtx = static_cast<RPC_ComponentContext*>(VKMM_OSAL_Malloc(sizeof(RPC_ComponentContext), 1, 0, 0, nullptr));
    RPC_REQUIRE(pCtx != nullptr, RPC_OMX_ErrorInsufficientResources, "Malloc failed");
    // Zeroing matters at teardown, where a null pHeaders means there is no header table to free.
    memset(pCtx, 0, sizeof *pCtx);
    *ppContext = pCtx;

    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Get a client for the server %s", serverName);
    // One pass looks for a slot in use with this name and remembers the first free slot in case
    // there is none. MAX_NUM_CLIENTS stands for "not found" in both indexes.
    for (uint32_t i = 0; i < MAX_NUM_CLIENTS; ++i) {
        RPC_CallbackClient& c = gRpcState.tClients[i];
        if (c.rcmHndl != nullptr && strncmp(c.cServerName, serverName, RPC_SERVER_NAME_SIZE) == 0) {
            nIdx = i;
            break;
        }
        if (c.rcmHndl == nullptr && nFreeIdx == MAX_NUM_CLIENTS) nFreeIdx = i;
    }
    if (nIdx < MAX_NUM_CLIENTS) {
        pEntry = &gRpcState.tClients[nIdx];
        // The count goes up before the job id is requested. If that request then fails, the exit
        // takes this one use back and leaves the client to its other users.
        ++pEntry->nUseCount;
        bCountTaken = true;
        pCtx->nClientIndex = nIdx;
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Client already exists in table at index %d", int(nIdx));
    } else {
        RPC_REQUIRE(nFreeIdx < MAX_NUM_CLIENTS, RPC_OMX_ErrorInsufficientResources, "Client table is full");
        pEntry = &gRpcState.tClients[nFreeIdx];
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Creating a new RCM Client");
        // Each client in the table holds one reference on the RcmClient module, which is given
        // back by RcmClient_exit when the client is deleted or its creation fails.
        RcmClient_init();
        bInit = true;
        RcmClient_Params_init(&params);
        {
            uint16_t self = MultiProc_getId(nullptr);
            // An id outside the table falls back to entry 1, so processor 5 would use heap 1.
            params.heapId = RPC_MsgHeapIds[self < 4 ? self : 1];
        }
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Heap ID configured: %d", int(params.heapId));
        // The server may not be up yet, so creation is tried up to 20 times with a sleep of 50
        // after each failure, 1000 in total. The mutex stays held, so other setups and teardowns
        // wait meanwhile.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (RcmClient_create(serverName, &params, &hClient) >= 0 && hClient != nullptr) break;
            hClient = nullptr;
            VKMM_OSAL_TRACE_TRC(RPC_GRP, "Cannot Establish the connection. Will try again");
            VKMM_OSAL_SleepTask(50);
        }
        RPC_REQUIRE(hClient != nullptr, RPC_OMX_RCM_ClientFail, "RcmClient_create failed");
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Connected to Server");

        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Registering RCM Client to MemMgr");
        {
            int32_t st = MemMgr_RegisterRCMClient(pid, hClient);
            // Only a status of exactly 0 counts as a registration made here. A positive status is
            // accepted as well, but a later failure then does not unregister the process.
            bRegistered = st == 0;
            RPC_REQUIRE(st >= 0, RPC_OMX_ErrorUnknown, "MemMgr_RegisterRCMClient failed");
        }

        // The names go in before the indexes are fetched because RPC_GetFxnIndexFromRemote prints
        // them in its trace.
        for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) pEntry->tHostFxns[i].pFxnName = RPC_SkelNames[i];
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Getting Symbols");
        RPC_REQUIRE(RcmClient_getSymbolIndex(hClient, "getFxnIndexFromRemote_skel", &nFxnIdx) >= 0,
                    RPC_OMX_RCM_ClientFail, "GetSymbolIndex failed");
        eRPCError = RPC_GetFxnIndexFromRemote(hClient, nFxnIdx, pEntry->tHostFxns);
        RPC_REQUIRE(eRPCError == RPC_OMX_ErrorNone, eRPCError, "Failed to get remote function indices");
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Calling RCM_getSymbolIndex(fxnExit)");
        RPC_REQUIRE(RcmClient_getSymbolIndex(hClient, "fxnExit", &gRpcState.nRemoteExitIdx) >= 0,
                    RPC_OMX_RCM_ClientFail, "Invalid symbol");

        // The handle marks the slot as used, so it is stored once every step that creates the
        // client has succeeded. After an earlier failure the slot still reads as free and can be
        // taken by the next attempt.
        pEntry->rcmHndl = hClient;
        pEntry->nUseCount = 1;
        bCountTaken = true;
        strncpy(pEntry->cServerName, serverName, RPC_SERVER_NAME_SIZE - 1);
        // strncpy adds no terminator when the name fills the space it is given.
        pEntry->cServerName[RPC_SERVER_NAME_SIZE - 1] = '\0';
        pCtx->nClientIndex = nFreeIdx;
    }

    pCtx->nPoolId = RPC_POOL_ID;
    // RPC_AcquireJobId finds the client through nClientIndex, so both branches above set it before
    // this point.
    eRPCError = RPC_AcquireJobId(pCtx, &pCtx->nJobId);
    RPC_REQUIRE(eRPCError == RPC_OMX_ErrorNone, eRPCError, "Get Job ID failed");
    bJob = true;

EXIT:
    if (eRPCError != RPC_OMX_ErrorNone && pCtx != nullptr) {
        if (bJob && RPC_ReleaseJobId(pCtx, pCtx->nJobId) != RPC_OMX_ErrorNone)
            VKMM_OSAL_TRACE_ERR(RPC_GRP, "Release job ID failed");
        // With a shared client, a count raised from 2 to 3 drops back to 2, hClient stays null and
        // nothing is deleted. With a client made in this call, the count falls from 1 to 0, the
        // slot is cleared and the handle is deleted below.
        if (bCountTaken && pEntry && --pEntry->nUseCount == 0) {
            hClient = pEntry->rcmHndl;
            memset(pEntry, 0, sizeof *pEntry);
            bInit = true;   // the entry's client goes, and the module reference it held
        }
        if (bRegistered) MemMgr_UnregisterRCMClient(pid);
        if (hClient) {
            RcmClient_delete(&hClient);
            // Balances RcmClient_init. The other branch covers a client that was never created
            // although the module had been initialised.
            RcmClient_exit();
        } else if (bInit) {
            RcmClient_exit();
        }
        VKMM_OSAL_Free(pCtx);
        *ppContext = nullptr;
    }
    if (VKMM_OSAL_ReleaseMutex(gRpcState.pRpcMutex) != VKMM_OSAL_ERR_NONE)
        RPC_FAIL_TRACE("VKMM_OSAL_ReleaseMutex(pRpcMutex) == VKMM_OSAL_ERR_NONE", RPC_OMX_ErrorInsufficientResources,
                       "Mutex release failed", eRPCError);
    return eRPCError;
}

// Detaches the context from its client and frees it. Errors while releasing the job id or deleting
// the client are recorded but do not stop the teardown; a later error replaces an earlier one.
RPC_OMX_ERRORTYPE RPC_InstanceDeInit(RPC_ComponentContext* pContext) {
    RPC_OMX_ERRORTYPE eRPCError = RPC_OMX_ErrorNone;
    RPC_CallbackClient* pEntry;
    const uint32_t pid = RPC_GetHostProcessTag();

    if (VKMM_OSAL_ObtainMutex(gRpcState.pRpcMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        RPC_FAIL_TRACE("VKMM_OSAL_ObtainMutex(pRpcMutex) == VKMM_OSAL_ERR_NONE", RPC_OMX_ErrorInsufficientResources,
                       "Mutex obtain failed", eRPCError);
        if (pContext) VKMM_OSAL_Free(pContext);
        return eRPCError;
    }
    if (pContext == nullptr) {
        eRPCError = RPC_OMX_ErrorBadParameter;
        goto UNLOCK;
    }
    // Without a valid index there is no job id or use count to give back, but the context memory
    // is still freed.
    if (pContext->nClientIndex >= MAX_NUM_CLIENTS) {
        RPC_FAIL_TRACE("pContext->nClientIndex < MAX_NUM_CLIENTS", RPC_OMX_ErrorUnknown,
                       "Invalid client table index - cannot find RCM client", eRPCError);
        goto FREE;
    }
    pEntry = &gRpcState.tClients[pContext->nClientIndex];
    // During crash cleanup the job id of the crashed process is not released remotely; the local
    // teardown continues as usual.
    if (!(gRpcState.bCrashCleanup == 1 && pid == gRpcState.nCrashPid)) {
        RPC_OMX_ERRORTYPE e = RPC_ReleaseJobId(pContext, pContext->nJobId);
        if (e != RPC_OMX_ErrorNone) {
            VKMM_OSAL_TRACE_ERR(RPC_GRP, "RPC Release Job ID failed");
            eRPCError = e;
        }
    }
    // The count is unsigned, so decrementing at zero would wrap round to a huge value and the
    // client would look permanently in use.
    if (pEntry->nUseCount > 0) --pEntry->nUseCount;
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "No. of active users left for this client = %d", int(pEntry->nUseCount));
    if (pEntry->nUseCount == 0 && pEntry->rcmHndl) {
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Unregistering RCM Client from MemMgr");
        // The registration is removed first, while the client handle is still valid.
        int32_t st = MemMgr_UnregisterRCMClient(pid);
        if (st < 0) {
            VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error in MemMgr_UnregisterRCMClient. Error Code: %d", int(st));
            eRPCError = RPC_OMX_ErrorUnknown;
        }
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Deleting RCM Client");
        st = RcmClient_delete(&pEntry->rcmHndl);
        if (st < 0) {
            VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error in RcmClient_delete. Error Code: %d", int(st));
            eRPCError = RPC_OMX_RCM_ClientFail;
        }
        RcmClient_exit();
        // Clearing the whole slot removes the name and function indexes along with the handle, so
        // the next setup can fill it for any server.
        memset(pEntry, 0, sizeof *pEntry);
    }
FREE:
    if (pContext->pHeaders) VKMM_OSAL_Free(pContext->pHeaders);
    VKMM_OSAL_Free(pContext);
UNLOCK:
    if (VKMM_OSAL_ReleaseMutex(gRpcState.pRpcMutex) != VKMM_OSAL_ERR_NONE)
        RPC_FAIL_TRACE("VKMM_OSAL_ReleaseMutex(pRpcMutex) == VKMM_OSAL_ERR_NONE", RPC_OMX_ErrorInsufficientResources,
                       "Mutex release failed", eRPCError);
    return eRPCError;
}

namespace {

// Steps 1 to 4 of every stub: the client and a fresh 160-byte message, or
// false when nothing is to be sent.
bool start_callback(OMX_PTR pAppData, uint32_t nRow, RcmClient_Handle* pClient, RcmClient_MsgBody** ppMsg) {
    // Nothing is sent to a host process that is being cleaned up after a crash. The calling task's
    // tag decides this, so callbacks for other processes still go out.
    if (gRpcState.bCrashCleanup == 1 && RPC_GetHostProcessTag() == gRpcState.nCrashPid) return false;
    auto* pCtx = static_cast<RPC_ComponentContext*>(pAppData);
    if (pCtx == nullptr) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Bad AppData received. Callback cannot proceed.");
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Going into infinite loop. Please debug.");
        // This never returns: the calling task stays here, sleeping between rounds so that other
        // tasks can run.
        for (;;) Thalos_TaskSleep(1000);
    }
    if (pCtx->nClientIndex >= MAX_NUM_CLIENTS) return false;
    RPC_CallbackClient& c = gRpcState.tClients[pCtx->nClientIndex];
    *pClient = c.rcmHndl;
    if (RcmClient_alloc(c.rcmHndl, RPC_CB_DATA_SIZE, ppMsg) < 0) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Allocating RCM Message Frame");
        return false;
    }
    (*ppMsg)->poolId = pCtx->nPoolId;
    (*ppMsg)->jobId = pCtx->nJobId;
    (*ppMsg)->fxnIdx = c.tHostFxns[nRow].rpcFxnIdx;
    (*ppMsg)->dataSize = RPC_CB_DATA_SIZE;
    // The payload offsets are in bytes, so the words are copied through a byte pointer instead of
    // being indexed.
    uint8_t* d = reinterpret_cast<uint8_t*>((*ppMsg)->data);
    const uint32_t zero = 0;
    memcpy(d + RPC_MSG_OMXERROR, &zero, 4);
    memcpy(d + RPC_CB_APPDATA, &pCtx->nHostAppData, 4);
    return true;
}

void put(RcmClient_MsgBody* m, uint32_t offset, uint32_t value) {
    memcpy(reinterpret_cast<uint8_t*>(m->data) + offset, &value, 4);
}

// Pointers travel as 32-bit values. The host gets the address itself, not a copy of what it points
// to.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Steps 6 and 7: send without waiting, then collect an earlier error reply.
void finish_callback(RcmClient_Handle hClient, RcmClient_MsgBody* pMsg) {
    // When the command is not accepted, the message still belongs to this side and must be freed.
    // After a successful send it must not be touched again.
    if (RcmClient_execCmd(hClient, pMsg) < 0) {
        RcmClient_free(hClient, pMsg);
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "RcmClient_execNoReply failed");
        return;
    }
    RcmClient_MsgBody* pErr = nullptr;
    // The command just sent has no reply to wait for, so an error found here may come from an
    // earlier callback. It is traced and not passed on to the component.
    int32_t st = RcmClient_checkForError(hClient, &pErr);
    // An error reply is handed out whatever its status: it is ours to free.
    if (pErr) RcmClient_free(hClient, pErr);
    if (st < 0) VKMM_OSAL_TRACE_ERR(RPC_GRP, "Async error check returned error");
}

// Shared body of the two buffer callbacks. The length, offset and flags go out in both cases;
// bFill adds the timestamp and mark fields, which matter for a buffer the component has filled.
void buffer_done(OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer, uint32_t nRow, bool bFill) {
    RcmClient_Handle hClient = nullptr;
    RcmClient_MsgBody* pMsg = nullptr;
    if (pBuffer == nullptr) return;
    // The host may send the header again as soon as it hears of it.
    RPC_HeaderBackToHost(static_cast<RPC_ComponentContext*>(pAppData), pBuffer);
    if (!start_callback(pAppData, nRow, &hClient, &pMsg)) return;
    put(pMsg, RPC_CB_HEADER, addr(pBuffer));
    put(pMsg, RPC_CB_nFilledLen, pBuffer->nFilledLen);
    put(pMsg, RPC_CB_nOffset, pBuffer->nOffset);
    put(pMsg, RPC_CB_nFlags, pBuffer->nFlags);
    if (bFill) {
        const uint64_t ts = uint64_t(pBuffer->nTimeStamp);
        // The 64-bit timestamp is sent as two words, low half first: 0x100000002 puts 2 at the
        // field's offset and 1 four bytes later.
        put(pMsg, RPC_CB_nTimeStamp, uint32_t(ts));
        put(pMsg, RPC_CB_nTimeStamp + 4, uint32_t(ts >> 32));
        put(pMsg, RPC_CB_hMarkTargetComponent, addr(pBuffer->hMarkTargetComponent));
        put(pMsg, RPC_CB_pMarkData, addr(pBuffer->pMarkData));
    }
    finish_callback(hClient, pMsg);
}

}  // namespace

OMX_ERRORTYPE RPC_EventHandler(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                               OMX_U32 nData2, OMX_PTR pEventData) {
    RcmClient_Handle hClient = nullptr;
    RcmClient_MsgBody* pMsg = nullptr;
    // The component is told of success even when no message could be started, so a lost event
    // shows up at most in the trace.
    if (!start_callback(pAppData, RPC_SKEL_POS_EventHandler, &hClient, &pMsg)) return OMX_ErrorNone;
    if (pEventData != nullptr) VKMM_OSAL_TRACE_TRC(RPC_GRP, "Warning: Non-NULL pEventData in EventHandler");
    put(pMsg, RPC_CB_EVENT, uint32_t(eEvent));
    put(pMsg, RPC_CB_DATA1, nData1);
    put(pMsg, RPC_CB_DATA2, nData2);
    // Only the pointer value is sent; the data behind pEventData is not, which is why a non-null
    // one is traced as a warning.
    put(pMsg, RPC_CB_EVENTDATA, addr(pEventData));
    finish_callback(hClient, pMsg);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE RPC_EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer) {
    buffer_done(pAppData, pBuffer, RPC_SKEL_POS_EmptyBufferDone, false);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE RPC_FillBufferDone(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer) {
    buffer_done(pAppData, pBuffer, RPC_SKEL_POS_FillBufferDone, true);
    return OMX_ErrorNone;
}
