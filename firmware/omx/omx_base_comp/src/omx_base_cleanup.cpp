// Free-handle clean-up: a component may be freed in any state (the host's
// FreeHandle while it executes, or a host process that died). The clean-up
// drives it back to Loaded through its own command path, with the client's
// callbacks replaced by internal ones, and never waits without a bound, so
// that freeing a component ends even when the derived component or the
// client does not cooperate.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_cleanup"

#include "omx_base_priv.h"

namespace {

const OMX_U32 kSettleMs = 500;     // settling, and each aborted port command
const OMX_U32 kForcedMs = 5000;    // each forced transition

OMX_ERRORTYPE DropBuffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

bool wait_failed(VKMM_OSAL_STATUS s) { return s != VKMM_OSAL_ERR_NONE && s != VKMM_OSAL_WAR_TIMEOUT; }

VKMM_OSAL_STATUS wait_cleanup(OMX_BASE_ComInt* pInt, OMX_U32 nBits, OMX_U32 nMs) {
    OMX_U32 nGot = 0;
    return VKMM_OSAL_RetrieveEvent(pInt->hCleanupEvent, nBits, VKMM_OSAL_EVENT_OR_CONSUME, &nGot, nMs);
}

// Every port's wait is aborted; the aborted command reports its error,
// which the clean-up's handler turns into OMX_BASE_CLEANUP_PORT_ERROR.
OMX_ERRORTYPE abort_all_ports(OMX_BASE_ComPvt* pvt) {
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i)
        VKMM_OSAL_SetEvent(pInt->ports[i]->hPortEvent, OMX_BASE_PORT_EVENT_ABORT, VKMM_OSAL_EVENT_OR);
    if (wait_cleanup(pInt, OMX_BASE_CLEANUP_PORT_ERROR, kForcedMs) != VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        OMX_BASE_RETURNING("OMX_ErrorUndefined");
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_BASE_FreeHandleCleanup(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        OMX_BASE_FAILED("hComponent != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt == nullptr || pvt->pBaseComInt == nullptr || pvt->pBaseComInt->ports == nullptr) return OMX_ErrorNone;
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    const OMX_U32 nPorts = pvt->tDerToBase.nNumPorts;

    bool bPortPending = false;
    for (OMX_U32 i = 0; i < nPorts; ++i)
        if (pInt->ports[i]->bEnablePending || pInt->ports[i]->bDisablePending) bPortPending = true;
    if (pvt->tCurState == OMX_StateLoaded && pvt->tNewState == OMX_StateMax && !bPortPending) {
        OMX_BASE_TRC("Free Handle called in Loaded state, exiting normally");
        return OMX_ErrorNone;
    }

    // From here on the client hears nothing, and every buffer the
    // component returns is dropped.
    pInt->tCbInfo.EventHandler = OMX_BASE_CleanupEventHandler;
    pInt->tCbInfo.EmptyBufferDone = DropBuffer;
    pInt->tCbInfo.FillBufferDone = DropBuffer;

    OMX_ERRORTYPE eResult = OMX_ErrorNone;
    if (wait_failed(wait_cleanup(pInt, OMX_BASE_CLEANUP_LOADED | OMX_BASE_CLEANUP_IDLE | OMX_BASE_CLEANUP_EXECUTING |
                                           OMX_BASE_CLEANUP_PAUSE | OMX_BASE_CLEANUP_PORT_ERROR,
                                       kSettleMs))) {
        OMX_BASE_ERR("Error occured. Cleanup might not be complete");
        eResult = OMX_ErrorUndefined;
    }
    if (wait_failed(wait_cleanup(pInt, OMX_BASE_CLEANUP_PORT_ENABLE | 0x40u, 0))) eResult = OMX_ErrorUndefined;

    for (OMX_U32 i = 0; i < nPorts; ++i) {
        OMX_BASE_Port* pPort = pInt->ports[i];
        if (!pPort->bEnablePending && !pPort->bDisablePending) continue;
        // A port command whose hook never reported its completion holds
        // the command thread (and every command queued behind it) in that
        // wait, not in the port's: the wait for the report is the one ended.
        const OMX_U32 nWaiting = pInt->nCmdWaiting;
        const bool bHookSilent =
            nWaiting == OMX_BASE_CMD_PORTDISABLE_DONE || nWaiting == OMX_BASE_CMD_PORTENABLE_DONE;
        if (VKMM_OSAL_SetEvent(bHookSilent ? pInt->hCmdEvent : pPort->hPortEvent,
                               bHookSilent ? OMX_BASE_CMD_ABORT : OMX_BASE_PORT_EVENT_ABORT,
                               VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE ||
            wait_cleanup(pInt, OMX_BASE_CLEANUP_PORT_ERROR, kSettleMs) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
            eResult = OMX_ErrorUndefined;
        }
    }

    OMX_ERRORTYPE eStep = OMX_ErrorNone;
    switch (pvt->tCurState) {
    case OMX_StateLoaded:
        if (pvt->tNewState == OMX_StateIdle) {
            OMX_BASE_TRC("Current state is loaded and it is transitioning to Idle");
            eStep = abort_all_ports(pvt);
        }
        break;
    case OMX_StateIdle:
        OMX_BASE_TRC("Current state is Idle");
        eStep = pvt->tNewState == OMX_StateMax ? OMX_BASE_ForceIdleToLoaded(hComponent) : abort_all_ports(pvt);
        break;
    case OMX_StateExecuting:
    case OMX_StatePause:
        if (pvt->tCurState == OMX_StateExecuting)
            OMX_BASE_TRC("Current state is Executing");
        else
            OMX_BASE_TRC("Current state is Pause");
        OMX_BASE_SendCommand(hComponent, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        wait_cleanup(pInt, OMX_BASE_CLEANUP_IDLE, kForcedMs);
        eStep = OMX_BASE_ForceIdleToLoaded(hComponent);
        break;
    default:
        break;
    }
    if (eStep != OMX_ErrorNone) eResult = eStep;
    return eResult;
}

OMX_ERRORTYPE OMX_BASE_CleanupEventHandler(OMX_HANDLETYPE hComponent, OMX_PTR, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                           OMX_U32 nData2, OMX_PTR) {
    OMX_U32 nBit = 0;
    if (eEvent == OMX_EventCmdComplete && nData1 == OMX_CommandStateSet) {
        switch (nData2) {
        case OMX_StateLoaded: nBit = OMX_BASE_CLEANUP_LOADED; break;
        case OMX_StateIdle: nBit = OMX_BASE_CLEANUP_IDLE; break;
        case OMX_StateExecuting: nBit = OMX_BASE_CLEANUP_EXECUTING; break;
        case OMX_StatePause: nBit = OMX_BASE_CLEANUP_PAUSE; break;
        default: break;
        }
    } else if (eEvent == OMX_EventCmdComplete && nData1 == OMX_CommandPortEnable) {
        nBit = OMX_BASE_CLEANUP_PORT_ENABLE;
    } else if (eEvent == OMX_EventError && (nData1 == (OMX_U32)OMX_ErrorPortUnresponsiveDuringAllocation ||
                                            nData1 == (OMX_U32)OMX_ErrorPortUnresponsiveDuringDeallocation)) {
        nBit = OMX_BASE_CLEANUP_PORT_ERROR;
    }
    if (nBit == 0 || hComponent == nullptr) return OMX_ErrorNone;
    OMX_BASE_ComInt* pInt = OMX_BASE_PvtOf(hComponent)->pBaseComInt;
    if (VKMM_OSAL_SetEvent(pInt->hCleanupEvent, nBit, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE)
        return OMX_ErrorUndefined;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_BASE_ForceIdleToLoaded(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    OMX_ERRORTYPE eError = OMX_BASE_SendCommand(hComponent, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    // SendCommand has set tNewState to Loaded: each FreeBuffer is expected,
    // and the last of each port marks it unpopulated. A tunnelled port's
    // headers are the tunnel's: the supplier side frees them through the
    // peer when its data I/O closes.
    for (OMX_U32 i = 0; i < pvt->tDerToBase.nNumPorts; ++i) {
        OMX_BASE_Port* pPort = pInt->ports[i];
        if (pPort->pBufferlist == nullptr || pPort->hTunnelComp != nullptr) continue;
        const OMX_U32 nIndex = pvt->tDerToBase.nMinStartPortIndex + i;
        const OMX_U32 n = pPort->sPortDef.nBufferCountActual;
        for (OMX_U32 k = 0; k < n && pPort->pBufferlist != nullptr && pPort->nBufferCnt > 0; ++k)
            if (pPort->pBufferlist[k] != nullptr) OMX_BASE_FreeBuffer(hComponent, nIndex, pPort->pBufferlist[k]);
    }
    if (wait_cleanup(pInt, OMX_BASE_CLEANUP_LOADED, kForcedMs) != VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        OMX_BASE_RETURNING("OMX_ErrorUndefined");
        return OMX_ErrorUndefined;
    }
    return eError;
}

OMX_BOOL OMX_BASE_IsEnding(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return OMX_FALSE;
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    return pvt != nullptr && pvt->pBaseComInt != nullptr && pvt->pBaseComInt->bEnding ? OMX_TRUE : OMX_FALSE;
}

}  // extern "C"
