// Where a component's commands and data processing run: in its own thread
// (eContextType OMX_BASE_CONTEXT_ACTIVE), woken through event flags, or in
// the caller's thread. Also the data-notification rule (watermarks, any or
// all ports) and the service functions of the data hooks.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_thread"

#include "omx_base_priv.h"

extern "C" {

// Each pass waits without a timeout and consumes the flags it got, so nEvents is the snapshot this
// pass works on. The end event comes before commands and commands before data, so a data event
// that arrives with commands is handled in the same pass after them.
void OMX_BASE_CompThreadEntry(OMX_U32, OMX_PTR hComponent) {
    OMX_BASE_ComInt* pInt = OMX_BASE_PvtOf(hComponent)->pBaseComInt;
    for (;;) {
        OMX_U32 nEvents = 0;
        // A failed wait ends the thread for good, so the client is told through an error event
        // first.
        if (VKMM_OSAL_RetrieveEvent(pInt->hThreadEvent, OMX_BASE_END_EVENT | OMX_BASE_CMD_EVENT | OMX_BASE_DATA_EVENT,
                                    VKMM_OSAL_EVENT_OR_CONSUME, &nEvents, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
            OMX_BASE_RETURNING("OMX_ErrorInsufficientResources");
            OMX_BASE_ClientEvent(hComponent, OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources, 0, nullptr);
            return;
        }
        // bEnding is tested besides the flag, so teardown also ends the loop when another event
        // did the waking.
        if ((nEvents & OMX_BASE_END_EVENT) || pInt->bEnding) return;
        if (nEvents & OMX_BASE_CMD_EVENT) {
            // Commands go before data: the whole pipe is drained first
            // (unless the component is being torn down meanwhile).
            OMX_U32 nCount = 0;
            // Flags do not count: two commands posted before the thread wakes leave one flag. The
            // pipe's count decides instead, read again before each call, so three queued commands
            // give three calls.
            while (!pInt->bEnding && VKMM_OSAL_GetPipeReadyMessageCount(pInt->hCmdPipe, &nCount) == VKMM_OSAL_ERR_NONE &&
                   nCount > 0)
                OMX_BASE_ProcessEvents(hComponent, nEvents);
            // With the command bit gone, the call below sees the data event alone.
            nEvents &= ~OMX_BASE_CMD_EVENT;
        }
        if (pInt->bEnding) return;
        if (nEvents & OMX_BASE_DATA_EVENT) OMX_BASE_ProcessEvents(hComponent, nEvents);
    }
}

// OMX_ErrorNone does not mean an event was posted: a data event that fails the watermark rule is
// dropped silently.
OMX_ERRORTYPE OMX_BASE_EventNotify(OMX_HANDLETYPE hComponent, OMX_U32 nEvents) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_ComInt* pInt = pvt->pBaseComInt;
    bool bPost = false;

    // The test is for equality, so a data flag combined with another event skips the rule and is
    // posted at once.
    if (nEvents != OMX_BASE_DATA_EVENT) {
        bPost = true;
    } else if (pInt->bDataNotifyPending) {
        // One-shot request from OMX_BASE_TriggerDataNotify. Clearing it puts the next data event
        // under the watermark rule again.
        pInt->bDataNotifyPending = 0;
        bPost = true;
    } else {
        const OMX_U32 nStart = pvt->tDerToBase.nMinStartPortIndex;
        const OMX_U32 nPorts = pvt->tDerToBase.nNumPorts;
        // End of stream on an input port wakes the hook whatever the
        // watermark.
        for (OMX_U32 i = 0; i < nPorts && !bPost; ++i) {
            OMX_BASE_Port* pPort = pInt->ports[i];
            if (pPort->sPortDef.bEnabled && pPort->sPortDef.eDir == OMX_DirInput && pPort->bEosReceived)
                bPost = true;
        }
        if (!bPost) {
            // With watermarks 1 and 2 and counts 1 and 0, "any" posts at the first port, while
            // "all" stops at the second. A value other than 1 means "all".
            const bool bAny = pvt->tDerToBase.bNotifyAnyPort == 1;
            bool bAll = true;
            for (OMX_U32 i = 0; i < nPorts; ++i) {
                OMX_BASE_Port* pPort = pInt->ports[i];
                // Disabled ports have no say. If none is enabled, "all" posts and "any" does not.
                if (!pPort->sPortDef.bEnabled) continue;
                OMX_U32 nCount = 0;
                // A port that has no data I/O yet holds no buffers. The
                // count is the data I/O's own, as fpDioGetCount gives it,
                // without looking the port up again.
                if (pPort->hDIO != nullptr) {
                    OMX_ERRORTYPE eError = pvt->fpDioGetCount == OMX_DIO_GetCount
                                               ? pPort->hDIO->getcount(pPort->hDIO, &nCount)
                                               : pvt->fpDioGetCount(hComponent, nStart + i, &nCount);
                    // The end-of-stream warning comes with a usable count, so it is not a failure
                    // here.
                    if (eError != OMX_ErrorNone && eError != (OMX_ERRORTYPE)OMX_VK_WarningEosReceived) {
                        OMX_BASE_FAILED("(eError == OMX_ErrorNone || eError == "
                                        "(OMX_ERRORTYPE)OMX_VK_WarningEosReceived)");
                        OMX_BASE_RETURNING("eError");
                        return eError;
                    }
                }
                // A watermark of 0 is met even by a port without data I/O, whose count stays 0.
                const bool bReady = nCount >= pvt->tDerToBase.pPortProperties[i]->nWatermark;
                if (bAny && bReady) {
                    bPost = true;
                    break;
                }
                if (!bAny && !bReady) {
                    bAll = false;
                    break;
                }
            }
            if (!bAny) bPost = bAll;
        }
    }
    if (bPost && VKMM_OSAL_SetEvent(pInt->hThreadEvent, nEvents, VKMM_OSAL_EVENT_OR) != VKMM_OSAL_ERR_NONE)
        return OMX_ErrorUndefined;
    return OMX_ErrorNone;
}

// Lets queued commands go ahead of further data: the data event is raised again, and the thread
// drains the pipe before it serves that event. OMX_FALSE means no command was waiting and nothing
// was posted.
OMX_BOOL OMX_BASE_TriggerDataNotify(OMX_HANDLETYPE hComponent) {
    OMX_BASE_ComInt* pInt = OMX_BASE_PvtOf(hComponent)->pBaseComInt;
    OMX_U32 nCount = 0;
    VKMM_OSAL_GetPipeReadyMessageCount(pInt->hCmdPipe, &nCount);
    if (nCount == 0) return OMX_FALSE;
    // Must be set before the notification, which reads it to get past the watermark rule.
    pInt->bDataNotifyPending = 1;
    pInt->fpEventNotify(hComponent, OMX_BASE_DATA_EVENT);
    return OMX_TRUE;
}

// The tests follow the pointers from the component inwards, each making the next access valid, so
// their order matters. nPortIndex counts from the component's first port number.
OMX_BOOL OMX_BASE_IsDioReady(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_BASE_ComPvt* pvt = hComponent ? OMX_BASE_PvtOf(hComponent) : nullptr;
    if (pvt == nullptr) {
        OMX_BASE_TRC("Pvt structure is NULL - DIO cannot be used");
        return OMX_FALSE;
    }
    if (pvt->pBaseComInt == nullptr) {
        OMX_BASE_TRC("Base internal structure is NULL - DIO cannot be used");
        return OMX_FALSE;
    }
    if (pvt->pBaseComInt->ports == nullptr) {
        OMX_BASE_TRC("No port has been initialized - DIO cannot be used");
        return OMX_FALSE;
    }
    OMX_BASE_Port* pPort = OMX_BASE_PortValid(pvt, nPortIndex) ? OMX_BASE_PortOf(pvt, nPortIndex) : nullptr;
    if (pPort == nullptr) {
        OMX_BASE_TRC("This port is not initialized - DIO cannot be used");
        return OMX_FALSE;
    }
    if (pPort->hDIO == nullptr) {
        OMX_BASE_TRC("DIO handle is NULL - DIO cannot be used");
        return OMX_FALSE;
    }
    // Existence is not enough: tunnel set-up creates the object well before the state machine
    // opens it.
    if (!pPort->hDIO->bOpened) {
        OMX_BASE_TRC("DIO has not yet been opened");
        return OMX_FALSE;
    }
    return OMX_TRUE;
}

// The result comes from the header's platform-private record alone; component and port are
// ignored. On an error *ppUVBuffer is left as it was.
OMX_ERRORTYPE OMX_BASE_GetUVBuffer(OMX_HANDLETYPE, OMX_U32, OMX_PTR pBufHdr, OMX_PTR* ppUVBuffer) {
    if (pBufHdr == nullptr) {
        OMX_BASE_FAILED("pBufHdr != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    // The casts check nothing, so pBufHdr must really be an OMX_BUFFERHEADERTYPE.
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(static_cast<OMX_BUFFERHEADERTYPE*>(pBufHdr)->pPlatformPrivate);
    if (pPlat == nullptr) {
        OMX_BASE_FAILED("((OMX_BUFFERHEADERTYPE *)pBufHdr)->pPlatformPrivate != NULL");
        OMX_BASE_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    *ppUVBuffer = pPlat->pUVBuffer;
    return OMX_ErrorNone;
}

}  // extern "C"
