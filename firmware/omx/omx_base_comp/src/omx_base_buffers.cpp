// The IL buffer calls: UseBuffer and AllocateBuffer populate a port,
// FreeBuffer empties it, EmptyThisBuffer and FillThisBuffer hand a buffer to
// the component. Headers, buffers and queues belong to the port's data I/O;
// the base keeps the counts and raises the population events the state
// machine waits for.
#define VKMM_OSAL_TRACE_FILE "omx_base_comp/src/omx_base_buffers"

#include <string.h>

#include "omx_base_priv.h"

namespace {

// Buffers may come in two situations: the component moves from Loaded or WaitForResources to Idle
// and the port is enabled, or the port alone is being enabled while the component is already past
// those states. With the state Loaded, tNewState Idle and the port disabled, the result is false
// even if bEnablePending is set, because the second case needs bLoaded to be false.
bool population_allowed(OMX_BASE_ComPvt* pvt, OMX_BASE_Port* pPort) {
    const OMX_STATETYPE cur = pvt->tCurState;
    const bool bLoaded = cur == OMX_StateLoaded || cur == OMX_StateWaitForResources;
    return (bLoaded && pvt->tNewState == OMX_StateIdle && pPort->sPortDef.bEnabled) ||
           (pPort->bEnablePending && !bLoaded);
}

// Turns the derived component's bNoAccessFlag round into a 1 or 0. The property table starts at
// the component's first port, so with a start index of 5, port 6 reads entry 1; the caller must
// have validated nPortIndex.
OMX_U32 access_flag(OMX_BASE_ComPvt* pvt, OMX_U32 nPortIndex) {
    return pvt->tDerToBase.pPortProperties[nPortIndex - pvt->tDerToBase.nMinStartPortIndex]->bNoAccessFlag == 0 ? 1
                                                                                                                : 0;
}

// The first buffer of a non-tunnelled port gives it its data I/O.
OMX_ERRORTYPE first_buffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nSizeBytes) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    // A tunnelled port creates and opens no data I/O here; it only takes hPortSem, which the
    // channel-name configuration in SetConfig releases.
    if (pPort->hTunnelComp != nullptr) {
        // The tunnel's own data I/O releases the semaphore once it is open.
        if (VKMM_OSAL_ObtainSemaphore(pPort->hPortSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
            return OMX_ErrorInsufficientResources;
        }
        return OMX_ErrorNone;
    }
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // Creating and opening are separate steps: a port that already has a data I/O, but a closed
    // one, skips the creation and is only opened again.
    if (pPort->hDIO == nullptr) {
        OMX_DIO_CreateParams tCreate;
        memset(&tCreate, 0, sizeof tCreate);
        memcpy(tCreate.cChannelName, pPort->cChannelName, OMX_BASE_CHANNEL_NAME_LEN);
        // The copy takes exactly OMX_BASE_CHANNEL_NAME_LEN bytes, so the terminator goes into one
        // further element; both name arrays must keep room for that length plus one.
        tCreate.cChannelName[OMX_BASE_CHANNEL_NAME_LEN] = '\0';
        tCreate.hComponent = hComponent;
        tCreate.pPort = pPort;
        // This is the address of the component's own callback table, the same one whose entries
        // the free-handle clean-up replaces.
        tCreate.pCallbacks = &pvt->pBaseComInt->tCbInfo;
        eError = OMX_DIO_Init(hComponent, nPortIndex, "OMX.DIO.NONTUNNEL", &tCreate);
        if (eError != OMX_ErrorNone) {
            OMX_BASE_FAILED("eError == OMX_ErrorNone");
            return eError;
        }
    }
    // Only the call that opens the data I/O passes its size on as nBufferSize. The sizes of later
    // calls reach no further than nAllocLen of their own header.
    if (!pPort->hDIO->bOpened) {
        OMX_DIO_OpenParams tOpen;
        tOpen.bOutputPort = pPort->sPortDef.eDir == OMX_DirOutput ? 1 : 0;
        tOpen.bAccessFlag = access_flag(pvt, nPortIndex);
        tOpen.nBufferSize = nSizeBytes;
        eError = OMX_DIO_Open(hComponent, nPortIndex, &tOpen);
        if (eError != OMX_ErrorNone) {
            OMX_BASE_FAILED("eError == OMX_ErrorNone");
            // Nothing of the failed open stays: the next buffer call starts
            // afresh.
            OMX_DIO_Deinit(hComponent, nPortIndex);
            return eError;
        }
    }
    return OMX_ErrorNone;
}

// Hands out header k = nBufferCnt and counts it.
OMX_ERRORTYPE hand_out(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                       OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8* pBuffer, bool bSetBuffer) {
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    // The list holds nBufferCountActual headers; a call past them has no
    // header to get.
    if (pPort->pBufferlist == nullptr || pPort->nBufferCnt >= pPort->sPortDef.nBufferCountActual) {
        OMX_BASE_FAILED("pPort->nBufferCnt < pPort->sPortDef.nBufferCountActual");
        return OMX_ErrorBadParameter;
    }
    OMX_BUFFERHEADERTYPE* pHdr = pPort->pBufferlist[pPort->nBufferCnt];
    // AllocateBuffer passes false, so its header keeps the memory pointer it already holds;
    // UseBuffer replaces it with the client's.
    if (bSetBuffer) pHdr->pBuffer = pBuffer;
    *ppBufferHdr = pHdr;
    // The access flags live in a platform-private record; a tunnel's header
    // points pPlatformPrivate at itself and has none.
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pHdr->pPlatformPrivate);
    // The self-pointer is tested before nSize is read, so a tunnel's header is not interpreted as
    // the private record. A null pointer or a record of another size also ends as null, and the
    // access flag below is then simply not written.
    if (pPlat == static_cast<void*>(pHdr) || (pPlat && pPlat->nSize != sizeof(OMX_VK_PLATFORMPRIVATE))) pPlat = nullptr;
    if (pPort->sPortDef.eDir == OMX_DirInput) {
        pHdr->nInputPortIndex = pPort->sPortDef.nPortIndex;
        // The opposite side gets a number far outside any ordinary port range. An input port's
        // header handed to FillThisBuffer therefore fails the range check in queue_buffer with
        // OMX_ErrorBadPortIndex.
        pHdr->nOutputPortIndex = 0xFFFFFFFE;
        if (pPlat) pPlat->bInputAccessFlag = access_flag(pvt, nPortIndex);
    } else {
        pHdr->nOutputPortIndex = pPort->sPortDef.nPortIndex;
        pHdr->nInputPortIndex = 0xFFFFFFFE;
        if (pPlat) pPlat->bOutputAccessFlag = access_flag(pvt, nPortIndex);
    }
    pHdr->pAppPrivate = pAppPrivate;
    // queue_buffer later measures nOffset plus nFilledLen against this length, and without
    // pre-announcement also compares it with the port's nBufferSize.
    pHdr->nAllocLen = nSizeBytes;
    // The count rises first and is then compared: with nBufferCountActual 3, the third call takes
    // it from 2 to 3 and completes the port. bPopulated is set before the event is raised, so a
    // thread that wakes on the event finds the flag already in place.
    if (++pPort->nBufferCnt == pPort->sPortDef.nBufferCountActual) {
        pPort->sPortDef.bPopulated = OMX_TRUE;
        if (VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_POPULATED, VKMM_OSAL_EVENT_OR) !=
            VKMM_OSAL_ERR_NONE) {
            OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
            return OMX_ErrorInsufficientResources;
        }
    }
    return OMX_ErrorNone;
}

// EmptyThisBuffer and FillThisBuffer alike.
OMX_ERRORTYPE queue_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer, bool bInput) {
    // bInput selects which of the header's two port indexes is used and which direction that port
    // must have. All checks come before OMX_DIO_Queue, so a refused buffer has not entered the
    // queue and stays with the caller.
    if (hComponent == nullptr || pBuffer == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (pBuffer != NULL)");
        return OMX_ErrorBadParameter;
    }
    // Only an output buffer must have memory at this point, as the component is to write into it.
    // An input header without memory goes on to the later checks.
    if (!bInput && pBuffer->pBuffer == nullptr) {
        OMX_BASE_FAILED("pBuffer->pBuffer != NULL");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (pvt->tCurState == OMX_StateInvalid) return OMX_ErrorInvalidState;
    const OMX_U32 nStart = pvt->tDerToBase.nMinStartPortIndex;
    const OMX_U32 nPorts = pvt->tDerToBase.nNumPorts;
    const OMX_U32 nPortIndex = bInput ? pBuffer->nInputPortIndex : pBuffer->nOutputPortIndex;
    // With a start index of 2 and 3 ports, indexes 2, 3 and 4 pass. The test must precede the port
    // lookup and the pre-announce table below, which are both indexed from it.
    if (nPortIndex >= nPorts + nStart || nPortIndex < nStart) {
        if (bInput)
            OMX_BASE_FAILED("pBuffer->nInputPortIndex < (nPorts + nStartPortNumber)");
        else
            OMX_BASE_FAILED("pBuffer->nOutputPortIndex < (nPorts + nStartPortNumber)");
        return OMX_ErrorBadPortIndex;
    }
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    if (pPort->sPortDef.eDir != (bInput ? OMX_DirInput : OMX_DirOutput)) return OMX_ErrorIncorrectStateOperation;
    // UseBuffer checks size and alignment only when pre-announcement is enabled. When it is off
    // the memory may change from one call to the next, so the same two checks are made here for
    // each buffer queued.
    if (!pvt->pBufPreAnnouncePerPort[nPortIndex - nStart]->bEnabled) {
        if (pBuffer->nAllocLen < pPort->sPortDef.nBufferSize) {
            OMX_BASE_FAILED("pBuffer->nAllocLen >= pPort->sPortDef.nBufferSize");
            return OMX_ErrorBadParameter;
        }
        // An alignment of 0 means no demand, and skipping it also avoids a division by zero. With
        // alignment 16, an address ending in 0x08 leaves remainder 8 and is refused. The cast
        // keeps the low 32 bits, which are enough for any power of two that fits in them.
        if (pPort->sPortDef.nBufferAlignment != 0 &&
            ((OMX_U32)(uintptr_t)pBuffer->pBuffer % pPort->sPortDef.nBufferAlignment) != 0) {
            OMX_BASE_FAILED("((OMX_U32)(pBuffer->pBuffer) % pPort->sPortDef.nBufferAlignment) == 0");
            return OMX_ErrorBadParameter;
        }
    }
    // The client says how much it filled: that must lie inside the buffer.
    if ((uint64_t)pBuffer->nOffset + pBuffer->nFilledLen > pBuffer->nAllocLen) {
        OMX_BASE_FAILED("pBuffer->nOffset + pBuffer->nFilledLen <= pBuffer->nAllocLen");
        return OMX_ErrorBadParameter;
    }
    const OMX_STATETYPE cur = pvt->tCurState;
    // Besides Executing and Pause, buffers are taken in Idle once the move to Executing has begun,
    // so the client can queue before that transition completes.
    if (!((cur == OMX_StateIdle && pvt->tNewState == OMX_StateExecuting) || cur == OMX_StateExecuting ||
          cur == OMX_StatePause)) {
        OMX_BASE_FAILED("(pBaseComPvt->tCurState == OMX_StateIdle && pBaseComPvt->tNewState == OMX_StateExecuting) || "
                        "(pBaseComPvt->tCurState == OMX_StateExecuting || pBaseComPvt->tCurState == OMX_StatePause)");
        return OMX_ErrorIncorrectStateOperation;
    }
    // The supplier side keeps accepting buffers while its port drains. An enabled port that is not
    // supplier refuses them as soon as the component heads for Idle or the port is being disabled;
    // a port already marked disabled accepts them only if it is supplier and the disable is still
    // pending.
    const bool bSupplier = (pPort->nFlags & OMX_BASE_PORT_FLAG_SUPPLIER) != 0;
    if (pPort->sPortDef.bEnabled) {
        if (!bSupplier && (pvt->tNewState == OMX_StateIdle || pPort->bDisablePending))
            return OMX_ErrorIncorrectStateOperation;
    } else if (!(pPort->bDisablePending && bSupplier)) {
        return OMX_ErrorIncorrectStateOperation;
    }
    OMX_ERRORTYPE eError = OMX_DIO_Queue(hComponent, nPortIndex, pBuffer);
    if (eError != OMX_ErrorNone) {
        OMX_BASE_FAILED("eError == OMX_ErrorNone");
        OMX_BASE_RETURNING("eError");
        return eError;
    }
    // Each accepted input buffer rewrites the flag, so one without the EOS bit clears an earlier
    // end of stream. A buffer the queue refused leaves it untouched.
    if (bInput) pPort->bEosReceived = (pBuffer->nFlags & OMX_BUFFERFLAG_EOS) ? 1 : 0;
    // The notification follows the queueing, so the component finds the buffer when it reacts. The
    // buffer is already queued whatever this call returns.
    return pvt->pBaseComInt->fpEventNotify(hComponent, OMX_BASE_DATA_EVENT);
}

}  // namespace

extern "C" {

// Checks the handle, port, state and population rules in that order, then lets the first buffer
// prepare the data I/O and takes the next header for the client's memory. The port must be
// validated before OMX_BASE_PortOf and the per-port tables are used.
OMX_ERRORTYPE OMX_BASE_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                 OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8* pBuffer) {
    if (hComponent == nullptr || ppBufferHdr == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL)");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (!OMX_BASE_PortValid(pvt, nPortIndex)) return OMX_ErrorBadPortIndex;
    if (pvt->tCurState == OMX_StateInvalid) return OMX_ErrorInvalidState;
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    if (!population_allowed(pvt, pPort)) return OMX_ErrorIncorrectStateOperation;
    OMX_BASE_TRC("Component can Use buffers");
    if (pPort->sPortDef.bPopulated != OMX_FALSE) {
        OMX_BASE_FAILED("pPort->sPortDef.bPopulated == OMX_FALSE");
        return OMX_ErrorBadParameter;
    }
    // With pre-announcement off, a null pBuffer and a small nSizeBytes are accepted here, and
    // queue_buffer makes the comparisons when the buffer is handed over.
    if (pvt->pBufPreAnnouncePerPort[nPortIndex - pvt->tDerToBase.nMinStartPortIndex]->bEnabled) {
        if (nSizeBytes < pPort->sPortDef.nBufferSize) {
            OMX_BASE_FAILED("nSizeBytes >= pPort->sPortDef.nBufferSize");
            return OMX_ErrorBadParameter;
        }
        if (pBuffer == nullptr) {
            OMX_BASE_FAILED("pBuffer != NULL");
            return OMX_ErrorBadParameter;
        }
        if (pPort->sPortDef.nBufferAlignment != 0 &&
            ((OMX_U32)(uintptr_t)pBuffer % pPort->sPortDef.nBufferAlignment) != 0) {
            OMX_BASE_FAILED("((OMX_U32)pBuffer % pPort->sPortDef. nBufferAlignment) == 0");
            return OMX_ErrorBadParameter;
        }
    }
    pPort->nFlags |= OMX_BASE_PORT_FLAG_USEBUFFER;
    // The count is also 0 again after every buffer has been freed, so a refilled port passes
    // through first_buffer a second time; that call creates or opens only what is missing.
    if (pPort->nBufferCnt == 0) {
        OMX_ERRORTYPE eError = first_buffer(hComponent, nPortIndex, nSizeBytes);
        if (eError != OMX_ErrorNone) return eError;
    }
    return hand_out(hComponent, nPortIndex, ppBufferHdr, pAppPrivate, nSizeBytes, pBuffer, true);
}

// Unlike UseBuffer, this call needs pre-announcement enabled, a port without a tunnel and a size
// above zero. The client brings no memory: the header is handed out with the pointer it already
// carries.
OMX_ERRORTYPE OMX_BASE_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                      OMX_U32 nPortIndex, OMX_PTR pAppPrivate, OMX_U32 nSizeBytes) {
    if (hComponent == nullptr || nSizeBytes == 0 || ppBufferHdr == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (nSizeBytes > 0)");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (!OMX_BASE_PortValid(pvt, nPortIndex)) return OMX_ErrorBadPortIndex;
    if (pvt->tCurState == OMX_StateInvalid) return OMX_ErrorInvalidState;
    const OMX_U32 nStartPortNumber = pvt->tDerToBase.nMinStartPortIndex;
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    if (pvt->pBufPreAnnouncePerPort[nPortIndex - nStartPortNumber]->bEnabled != OMX_TRUE) {
        OMX_BASE_FAILED("pBaseComPvt->pBufPreAnnouncePerPort [nPortIndex - nStartPortNumber]->bEnabled == OMX_TRUE");
        return OMX_ErrorBadParameter;
    }
    if (nSizeBytes < pPort->sPortDef.nBufferSize) {
        OMX_BASE_FAILED("nSizeBytes >= pPort->sPortDef.nBufferSize");
        return OMX_ErrorBadParameter;
    }
    if (!population_allowed(pvt, pPort)) return OMX_ErrorIncorrectStateOperation;
    OMX_BASE_TRC("Component can Allocate buffers");
    if (pPort->sPortDef.bPopulated != OMX_FALSE) {
        OMX_BASE_FAILED("pPort->sPortDef.bPopulated == OMX_FALSE");
        return OMX_ErrorBadParameter;
    }
    // This refusal means first_buffer's semaphore branch is reached from UseBuffer only.
    if (pPort->hTunnelComp != nullptr) {
        OMX_BASE_FAILED("pPort->hTunnelComp == NULL");
        return OMX_ErrorBadParameter;
    }
    // The flag also changes queue_buffer: a port filled this way still takes buffers while the
    // component goes to Idle or the port is being disabled.
    pPort->nFlags |= OMX_BASE_PORT_FLAG_SUPPLIER;
    if (pPort->nBufferCnt == 0) {
        OMX_ERRORTYPE eError = first_buffer(hComponent, nPortIndex, nSizeBytes);
        if (eError != OMX_ErrorNone) return eError;
    }
    return hand_out(hComponent, nPortIndex, ppBufferHdr, pAppPrivate, nSizeBytes, nullptr, false);
}

// Releases no memory itself: it takes one buffer off the port's count and raises the event that
// the port is empty when the last one goes. The header's size and version are checked before
// anything changes.
OMX_ERRORTYPE OMX_BASE_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBuffHeader) {
    if (hComponent == nullptr || pBuffHeader == nullptr) {
        OMX_BASE_FAILED("(hComponent != NULL) && (pBuffHeader != NULL)");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_ComPvt* pvt = OMX_BASE_PvtOf(hComponent);
    if (!OMX_BASE_PortValid(pvt, nPortIndex)) return OMX_ErrorBadPortIndex;
    if (pBuffHeader->nSize != sizeof(OMX_BUFFERHEADERTYPE)) {
        OMX_BASE_ERR("Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (!OMX_BASE_VersionOk(pBuffHeader->nVersion)) {
        OMX_BASE_ERR("Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    OMX_BASE_Port* pPort = OMX_BASE_PortOf(pvt, nPortIndex);
    // Without this test a surplus call would take the count below zero, and the port could no
    // longer reach the value that marks it empty.
    if (pPort->nBufferCnt == 0) {
        OMX_BASE_FAILED("pPort->nBufferCnt != 0");
        return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE eRemembered = OMX_ErrorNone;
    // A missing memory pointer is only noted. Returning here would leave the buffer counted and
    // the port could never become unpopulated.
    if (pvt->pBufPreAnnouncePerPort[nPortIndex - pvt->tDerToBase.nMinStartPortIndex]->bEnabled &&
        pBuffHeader->pBuffer == nullptr) {
        OMX_BASE_ERR("NULL buffer received!                 Will continue cleanup inspite of this error");
        eRemembered = OMX_ErrorBadParameter;
    }
    --pPort->nBufferCnt;
    // One buffer fewer is enough to end the populated state: a port with 3 of 4 left accepts
    // UseBuffer again, provided population_allowed agrees.
    pPort->sPortDef.bPopulated = OMX_FALSE;

    OMX_ERRORTYPE eError = OMX_ErrorNone;
    const OMX_STATETYPE cur = pvt->tCurState;
    // Freeing is expected on the way from Idle to Loaded for an enabled port, or while a port is
    // being disabled outside the loaded states. At any other time, such as during plain Executing,
    // the buffer is still counted off, but the client gets a PortUnpopulated error event.
    const bool bExpected = (cur == OMX_StateIdle && pvt->tNewState == OMX_StateLoaded && pPort->sPortDef.bEnabled) ||
                           (pPort->bDisablePending && cur != OMX_StateLoaded && cur != OMX_StateWaitForResources);
    if (bExpected) {
        OMX_BASE_TRC("FreeBuffer call is allowed");
    } else {
        eError = OMX_BASE_ClientEvent(hComponent, OMX_EventError, (OMX_U32)OMX_ErrorPortUnpopulated, nPortIndex,
                                      const_cast<char*>(" PortUnpopulated "));
        if (eError != OMX_ErrorNone) {
            OMX_BASE_FAILED("OMX_ErrorNone == eError");
            OMX_BASE_RETURNING("eError");
            return eError;
        }
    }
    // The event is raised only at zero: with three buffers the count goes 2, 1, 0 and the third
    // call signals. The short circuit keeps SetEvent from running for the earlier ones.
    if (pPort->nBufferCnt == 0 &&
        VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_UNPOPULATED, VKMM_OSAL_EVENT_OR) !=
            VKMM_OSAL_ERR_NONE) {
        OMX_BASE_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        eError = OMX_ErrorUndefined;
    }
    if (eError != OMX_ErrorNone && eRemembered != OMX_ErrorNone) eError = eRemembered;
    return eError;
}

// The port comes from the header's nInputPortIndex, since the call has no port argument;
// FillThisBuffer takes nOutputPortIndex in the same way.
OMX_ERRORTYPE OMX_BASE_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer) {
    return queue_buffer(hComponent, pBuffer, true);
}

OMX_ERRORTYPE OMX_BASE_FillThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer) {
    return queue_buffer(hComponent, pBuffer, false);
}

}  // extern "C"
