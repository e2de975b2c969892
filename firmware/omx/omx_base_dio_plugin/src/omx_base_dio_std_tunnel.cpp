// "OMX.DIO.STDTUNNEL": the data I/O of a port tunnelled to a component that
// is reached only through the standard IL calls. The supplier side makes the
// buffers at open and hands each to the peer's UseBuffer, keeping the
// headers the peer returns; the other side makes empty header shells that
// the supplier's UseBuffer calls fill. Both sides then share those headers:
// a processed header goes to the peer's EmptyThisBuffer (output port) or
// FillThisBuffer (input port) and comes back through this component's own.
// A supplier keeps headers the peer does not accept yet in a hold pipe and
// passes them on later, in their order. Attributes travel behind the
// payload, flagged OMX_BUFFERFLAG_EXTRADATA. In every header
// pPlatformPrivate points to the header itself.
#define VKMM_OSAL_TRACE_FILE "omx_base_dio_plugin/src/omx_base_dio_std_tunnel"

#include <string.h>

#include "omx_base_dio_plugin.h"
#include "omx_dio_internal.h"
#include "omx_dio_trace.h"

namespace {

struct StdTunnelContext {
    OMX_DIO_CreateParams tCreateParams;
    OMX_U32 nReserved;
    OMX_U8* pBufPool;                          // supplier: every buffer, one block
    OMX_BUFFERHEADERTYPE* pHdrPool;            // non-supplier: the header shells
    OMX_DIO_OutPortPrivate* pOutPrivatePool;   // output ports
    OMX_PTR hPipe;                             // waiting headers, room for N
    OMX_PTR hHoldPipe;                         // supplier: headers the peer did not take yet
    OMX_U32 nBufCount;                         // N of the open: what close goes by
};

const OMX_U32 kVersion1120 = 0x00020101;
const OMX_U32 kRetries = 20;       // per open, per close, per send, and for the stop
const OMX_U32 kRetrySleepMs = 5;

StdTunnelContext* ctx_of(OMX_DIO_Handle hDIO) { return static_cast<StdTunnelContext*>(hDIO->pDIOPrivate); }

OMX_BASE_Port* port_of(StdTunnelContext* c) { return c->tCreateParams.pPort; }
bool is_output(StdTunnelContext* c) { return OMX_DIO_IsOutput(&c->tCreateParams); }
bool is_supplier(StdTunnelContext* c) { return OMX_DIO_IsTunnelSupplier(port_of(c)); }
OMX_COMPONENTTYPE* peer_of(StdTunnelContext* c) { return static_cast<OMX_COMPONENTTYPE*>(port_of(c)->hTunnelComp); }
OMX_U32 port_index(StdTunnelContext* c) { return OMX_DIO_PortIndex(&c->tCreateParams); }
OMX_PTR default_heap(StdTunnelContext* c) { return OMX_DIO_DefaultHeap(&c->tCreateParams); }
OMX_BASE_PortProperties* props_of(StdTunnelContext* c) { return OMX_DIO_PropsOf(&c->tCreateParams); }

OMX_ERRORTYPE failed(const char* check, const char* returning, OMX_ERRORTYPE e) {
    OMX_DIO_FAILED(check);
    if (returning) OMX_DIO_RETURNING(returning);
    return e;
}

// One of this port's headers (headers come back from another component).
bool owns(StdTunnelContext* c, const OMX_BUFFERHEADERTYPE* pHdr) {
    OMX_BASE_Port* pPort = port_of(c);
    if (pHdr == nullptr || pPort->pBufferlist == nullptr) return false;
    for (OMX_U32 i = 0; i < c->nBufCount; ++i)
        if (pPort->pBufferlist[i] == pHdr) return true;
    return false;
}

OMX_BUFFERHEADERTYPE* header_of(StdTunnelContext* c, const OMX_DIO_HeaderCopy* pCopy) {
    if (pCopy == nullptr) return nullptr;
    auto* pHdr = static_cast<OMX_BUFFERHEADERTYPE*>(pCopy->sHeader.pPlatformPrivate);
    return owns(c, pHdr) ? pHdr : nullptr;
}

// The attribute area behind the payload: from pBuffer + nOffset + nFilledLen
// rounded up to 4 to the end of the buffer.
void attr_area(const OMX_BUFFERHEADERTYPE* pHdr, OMX_U32 nOffset, OMX_U32 nFilledLen, OMX_U8** ppArea,
               OMX_U32* pSize) {
    const uint64_t used = (uint64_t)nOffset + nFilledLen;
    uintptr_t start = reinterpret_cast<uintptr_t>(pHdr->pBuffer) + (uintptr_t)(used <= pHdr->nAllocLen ? used : 0);
    start = (start + 3) & ~(uintptr_t)3;
    const uintptr_t end = reinterpret_cast<uintptr_t>(pHdr->pBuffer) + pHdr->nAllocLen;
    *ppArea = reinterpret_cast<OMX_U8*>(start);
    *pSize = used <= pHdr->nAllocLen && start <= end ? (OMX_U32)(end - start) : 0;
}

// The header goes to the peer: an input port's to its FillThisBuffer, an
// output port's to its EmptyThisBuffer.
OMX_ERRORTYPE hand_over(StdTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr) {
    OMX_COMPONENTTYPE* pPeer = peer_of(c);
    if (is_output(c)) {
        pHdr->nInputPortIndex = port_of(c)->nTunnelPort;
        pHdr->nOutputPortIndex = port_index(c);
        return pPeer->EmptyThisBuffer(pPeer, pHdr);
    }
    pHdr->nOutputPortIndex = port_of(c)->nTunnelPort;
    pHdr->nInputPortIndex = port_index(c);
    return pPeer->FillThisBuffer(pPeer, pHdr);
}

// The same hand-over when the peer's ports are its only concern (flush
// and stop of an input port set only the peer's index).
OMX_ERRORTYPE hand_back(StdTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr) {
    OMX_COMPONENTTYPE* pPeer = peer_of(c);
    if (is_output(c)) {
        pHdr->nInputPortIndex = port_of(c)->nTunnelPort;
        return pPeer->EmptyThisBuffer(pPeer, pHdr);
    }
    pHdr->nOutputPortIndex = port_of(c)->nTunnelPort;
    return pPeer->FillThisBuffer(pPeer, pHdr);
}

// A header is held: at the back (newest) or the front (next to go).
OMX_ERRORTYPE hold(StdTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr, bool bFront) {
    // No wait: the pipes hold every header of the port, so a full one means
    // a peer that sent headers back it never had; waiting would be for ever.
    bool bOk = bFront ? OMX_DIO_WritePipeFront(c->hHoldPipe, pHdr)
                      : OMX_DIO_WritePipe(c->hHoldPipe, pHdr, VKMM_OSAL_NO_SUSPEND);
    return bOk ? OMX_ErrorNone : OMX_DIO_PipeFailed();
}

// The component is leaving the flow: a held header waits for the stop.
bool leaving(StdTunnelContext* c) {
    return OMX_DIO_PvtOf(c->tCreateParams.hComponent)->tNewState == OMX_StateIdle || port_of(c)->bDisablePending == 1;
}

OMX_ERRORTYPE StdTunnel_Close(OMX_DIO_Handle hDIO);

OMX_ERRORTYPE StdTunnel_Open(OMX_DIO_Handle hDIO, OMX_DIO_OpenParams*) {
    StdTunnelContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = port_of(c);
    OMX_COMPONENTTYPE* pPeer = peer_of(c);
    OMX_PTR hHeap = default_heap(c);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    const bool bOutput = is_output(c);
    OMX_U32 N = 0;

    OMX_PARAM_PORTDEFINITIONTYPE tPeerDef;
    memset(&tPeerDef, 0, sizeof tPeerDef);
    tPeerDef.nSize = sizeof tPeerDef;
    tPeerDef.nVersion.nVersion = kVersion1120;
    tPeerDef.nPortIndex = pPort->nTunnelPort;
    if (pPeer == nullptr || pPeer->GetParameter(pPeer, OMX_IndexParamPortDefinition, &tPeerDef) != OMX_ErrorNone) {
        eError = failed("OMX_ErrorNone == eError", "OMX_ErrorUndefined", OMX_ErrorUndefined);
        goto EXIT;
    }
    N = pPort->sPortDef.nBufferCountActual > tPeerDef.nBufferCountActual ? pPort->sPortDef.nBufferCountActual
                                                                         : tPeerDef.nBufferCountActual;
    // The peer's count sizes our allocations: it is checked first.
    if (N == 0 || N > OMX_BASE_MAX_BUFFER_COUNT) {
        eError = failed("(0 < nBufferCountActual) && (nBufferCountActual <= OMX_BASE_MAX_BUFFER_COUNT)",
                        "OMX_ErrorBadParameter", OMX_ErrorBadParameter);
        goto EXIT;
    }
    pPort->sPortDef.nBufferCountActual = N;
    c->nBufCount = N;

    pPort->pBufferlist = static_cast<OMX_BUFFERHEADERTYPE**>(OMX_DIO_AllocZeroed(N, sizeof(OMX_PTR), hHeap));
    if (pPort->pBufferlist == nullptr) {
        eError = failed("NULL != pPort->pBufferlist", "OMX_ErrorInsufficientResources", OMX_ErrorInsufficientResources);
        goto EXIT;
    }
    if (bOutput) {
        c->pOutPrivatePool =
            static_cast<OMX_DIO_OutPortPrivate*>(OMX_DIO_AllocZeroed(N, sizeof(OMX_DIO_OutPortPrivate), hHeap));
        if (c->pOutPrivatePool == nullptr) {
            eError = failed("NULL != pContext->pOutPrivatePool", "OMX_ErrorInsufficientResources",
                            OMX_ErrorInsufficientResources);
            goto EXIT;
        }
    }

    if (!is_supplier(c)) {
        c->pHdrPool = static_cast<OMX_BUFFERHEADERTYPE*>(OMX_DIO_AllocZeroed(N, sizeof(OMX_BUFFERHEADERTYPE), hHeap));
        if (c->pHdrPool == nullptr) {
            eError = failed("NULL != pContext->pHdrPool", "OMX_ErrorInsufficientResources",
                            OMX_ErrorInsufficientResources);
            goto EXIT;
        }
        for (OMX_U32 i = 0; i < N; ++i) {
            OMX_BUFFERHEADERTYPE* pHdr = &c->pHdrPool[i];
            pHdr->nSize = sizeof(OMX_BUFFERHEADERTYPE);
            pHdr->nVersion.nVersion = kVersion1120;
            pHdr->pPlatformPrivate = pHdr;
            pPort->pBufferlist[i] = pHdr;
            if (bOutput && !OMX_DIO_AttachOutPrivate(pHdr, &c->pOutPrivatePool[i])) {
                eError = failed("tStatus == VKMM_OSAL_ERR_NONE", "OMX_ErrorInsufficientResources",
                                OMX_ErrorInsufficientResources);
                goto EXIT;
            }
        }
        // The supplier's UseBuffer calls (through the base) may fill the
        // shells from now on.
        VKMM_OSAL_ReleaseSemaphore(pPort->hPortSem);
    } else {
        const OMX_U32 A = pPort->sPortDef.nBufferAlignment;
        const OMX_U32 S = pPort->sPortDef.nBufferSize;
        const OMX_U32 pad = (A == 0 || S % A == 0) ? 0 : A - S % A;
        const uint64_t stride = (uint64_t)S + pad;
        if (stride == 0 || stride * N > 0x7FFFFFFFu) {
            eError = failed("NULL != pContext->pBufPool", "OMX_ErrorInsufficientResources",
                            OMX_ErrorInsufficientResources);
            goto EXIT;
        }
        OMX_PTR hBufHeap = props_of(c)->hBufferHeap ? props_of(c)->hBufferHeap : hHeap;
        c->pBufPool = static_cast<OMX_U8*>(VKMM_OSAL_Malloc((OMX_U32)(stride * N), 1, A, 0, hBufHeap));
        if (c->pBufPool == nullptr) {
            eError = failed("NULL != pContext->pBufPool", "OMX_ErrorInsufficientResources",
                            OMX_ErrorInsufficientResources);
            goto EXIT;
        }
        OMX_U32 nRetries = 0;
        OMX_PTR pAppData = static_cast<OMX_COMPONENTTYPE*>(c->tCreateParams.hComponent)->pApplicationPrivate;
        for (OMX_U32 i = 0; i < N; ++i) {
            OMX_U8* pBuf = c->pBufPool + (size_t)i * (size_t)stride;
            eError = pPeer->UseBuffer(pPeer, &pPort->pBufferlist[i], pPort->nTunnelPort, pAppData, S, pBuf);
            while (eError == OMX_ErrorIncorrectStateOperation && nRetries < kRetries) {
                ++nRetries;
                VKMM_OSAL_SleepTask(kRetrySleepMs);
                eError = pPeer->UseBuffer(pPeer, &pPort->pBufferlist[i], pPort->nTunnelPort, pAppData, S, pBuf);
            }
            if (eError != OMX_ErrorNone) {
                pPort->pBufferlist[i] = nullptr;
                failed("OMX_ErrorNone == eError", "eError", eError);
                goto EXIT;
            }
            OMX_BUFFERHEADERTYPE* pHdr = pPort->pBufferlist[i];
            pHdr->pPlatformPrivate = pHdr;
            if (bOutput && !OMX_DIO_AttachOutPrivate(pHdr, &c->pOutPrivatePool[i])) {
                eError = failed("tStatus == VKMM_OSAL_ERR_NONE", "OMX_ErrorInsufficientResources",
                                OMX_ErrorInsufficientResources);
                ++pPort->nBufferCnt;
                goto EXIT;
            }
            if (++pPort->nBufferCnt == N) {
                pPort->sPortDef.bPopulated = OMX_TRUE;
                VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_POPULATED, VKMM_OSAL_EVENT_OR);
            }
        }
    }

    if (VKMM_OSAL_CreatePipe(&c->hPipe, N * sizeof(OMX_PTR), sizeof(OMX_PTR), 1) != VKMM_OSAL_ERR_NONE ||
        (is_supplier(c) &&
         VKMM_OSAL_CreatePipe(&c->hHoldPipe, N * sizeof(OMX_PTR), sizeof(OMX_PTR), 1) != VKMM_OSAL_ERR_NONE)) {
        eError = failed("VKMM_OSAL_ERR_NONE == tStatus", "OMX_ErrorInsufficientResources",
                        OMX_ErrorInsufficientResources);
        goto EXIT;
    }

EXIT:
    if (eError != OMX_ErrorNone) StdTunnel_Close(hDIO);
    return eError;
}

OMX_ERRORTYPE StdTunnel_Close(OMX_DIO_Handle hDIO) {
    StdTunnelContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = port_of(c);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    const OMX_U32 N = c->nBufCount;

    // A mutex that cannot be deleted does not stop the close.
    OMX_DIO_DeleteOutMutexes(c->pOutPrivatePool, N);
    if (is_supplier(c) && pPort->pBufferlist != nullptr) {
        OMX_COMPONENTTYPE* pPeer = peer_of(c);
        OMX_U32 nRetries = 0;
        for (OMX_U32 i = 0; i < N; ++i) {
            OMX_BUFFERHEADERTYPE* pHdr = pPort->pBufferlist[i];
            if (pHdr == nullptr) continue;
            OMX_ERRORTYPE e = pPeer->FreeBuffer(pPeer, pPort->nTunnelPort, pHdr);
            while (e == OMX_ErrorIncorrectStateOperation && nRetries < kRetries) {
                ++nRetries;
                VKMM_OSAL_SleepTask(kRetrySleepMs);
                e = pPeer->FreeBuffer(pPeer, pPort->nTunnelPort, pHdr);
            }
            if (e != OMX_ErrorNone) {
                // The peer keeps the header; our own memory is still released
                // below, so that nothing of this port outlives the close.
                failed("OMX_ErrorNone == eError", "OMX_ErrorUndefined", OMX_ErrorUndefined);
                eError = OMX_ErrorUndefined;
                break;
            }
            pPort->pBufferlist[i] = nullptr;
            if (pPort->nBufferCnt > 0 && --pPort->nBufferCnt == 0)
                VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_UNPOPULATED, VKMM_OSAL_EVENT_OR);
        }
    }
    if (c->pBufPool != nullptr) VKMM_OSAL_Free(c->pBufPool);
    if (c->pHdrPool != nullptr) VKMM_OSAL_Free(c->pHdrPool);
    if (c->pOutPrivatePool != nullptr) VKMM_OSAL_Free(c->pOutPrivatePool);
    c->pBufPool = nullptr;
    c->pHdrPool = nullptr;
    c->pOutPrivatePool = nullptr;
    if (pPort->pBufferlist != nullptr) VKMM_OSAL_Free(pPort->pBufferlist);
    pPort->pBufferlist = nullptr;
    if (c->hPipe != nullptr) VKMM_OSAL_DeletePipe(c->hPipe);
    if (c->hHoldPipe != nullptr) VKMM_OSAL_DeletePipe(c->hHoldPipe);
    c->hPipe = nullptr;
    c->hHoldPipe = nullptr;
    c->nBufCount = 0;
    return eError;
}

// Headers come back from the peer: a header of another port, or one sent
// back twice, is refused rather than queued.
OMX_ERRORTYPE StdTunnel_Queue(OMX_DIO_Handle hDIO, OMX_BUFFERHEADERTYPE* pBufHdr) {
    StdTunnelContext* c = ctx_of(hDIO);
    if (c->hPipe == nullptr || !owns(c, pBufHdr)) return OMX_ErrorBadParameter;
    bool bLastHolder = false;
    return OMX_DIO_LetGo(
        is_output(c), pBufHdr, [c, pBufHdr] { return OMX_DIO_WritePipe(c->hPipe, pBufHdr, VKMM_OSAL_NO_SUSPEND); },
        [](OMX_U16) { return OMX_ErrorNone; }, &bLastHolder);
}

OMX_ERRORTYPE StdTunnel_Dequeue(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    StdTunnelContext* c = ctx_of(hDIO);
    if (pHeaderCopy == nullptr) return OMX_ErrorBadParameter;
    OMX_BUFFERHEADERTYPE* pHdr = nullptr;
    if (!OMX_DIO_ReadPipe(c->hPipe, &pHdr)) return failed("VKMM_OSAL_ERR_NONE == tStatus", nullptr, OMX_ErrorUndefined);
    pHdr->pPlatformPrivate = pHdr;
    if (pHdr->nFlags & OMX_BUFFERFLAG_CODECCONFIG) {
        if (!OMX_DIO_WritePipeFront(c->hPipe, pHdr)) return OMX_ErrorUndefined;
        return (OMX_ERRORTYPE)OMX_VK_WarningAttributePending;
    }
    OMX_BASE_PortProperties* props = props_of(c);
    if (props->nNumAttrs != 0 && pHeaderCopy->nAttrMask != 0) {
        OMX_U8* pArea;
        OMX_U32 nAreaSize;
        OMX_ERRORTYPE eError;
        if (is_output(c)) {
            attr_area(pHdr, pHeaderCopy->sHeader.nOffset, pHeaderCopy->sHeader.nFilledLen, &pArea, &nAreaSize);
            eError = OMX_DIO_PlaceOutputAttrs(c->tCreateParams.hComponent, port_index(c), pArea, nAreaSize,
                                              pHeaderCopy);
        } else {
            attr_area(pHdr, pHdr->nOffset, pHdr->nFilledLen, &pArea, &nAreaSize);
            eError = OMX_DIO_ReadInputAttrs(c->tCreateParams.hComponent, port_index(c), pArea, nAreaSize, pHdr,
                                            OMX_BUFFERFLAG_EXTRADATA, pHeaderCopy);
        }
        if (eError != OMX_ErrorNone) {
            // The header stays first in line.
            OMX_DIO_WritePipeFront(c->hPipe, pHdr);
            return eError;
        }
    }
    pHeaderCopy->sHeader = *pHdr;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE StdTunnel_Send(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    StdTunnelContext* c = ctx_of(hDIO);
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr) return OMX_ErrorBadParameter;
    *pHdr = pHeaderCopy->sHeader;
    if (is_output(c) && props_of(c)->nNumAttrs != 0) {
        OMX_U8* pArea;
        OMX_U32 nAreaSize;
        attr_area(pHdr, pHdr->nOffset, pHdr->nFilledLen, &pArea, &nAreaSize);
        OMX_ERRORTYPE eError = OMX_DIO_WriteOutputAttrs(c->tCreateParams.hComponent, port_index(c), pArea, nAreaSize,
                                                        pHdr, OMX_BUFFERFLAG_EXTRADATA, pHeaderCopy);
        if (eError != OMX_ErrorNone) return eError;
    }
    if (!is_supplier(c)) {
        OMX_ERRORTYPE eError = hand_over(c, pHdr);
        if (eError != OMX_ErrorNone) return failed("eError == OMX_ErrorNone", "eError", eError);
        return OMX_ErrorNone;
    }

    const OMX_U32 N = c->nBufCount;
    const OMX_U32 m = OMX_DIO_PipeCount(c->hHoldPipe);
    if (m == 0) {
        OMX_ERRORTYPE eError = hand_over(c, pHdr);
        if (eError == OMX_ErrorIncorrectStateOperation) {
            OMX_ERRORTYPE eHold = hold(c, pHdr, false);
            return eHold != OMX_ErrorNone ? eHold : OMX_ErrorIncorrectStateOperation;
        }
        return eError;
    }

    OMX_ERRORTYPE eError = hold(c, pHdr, false);
    if (eError != OMX_ErrorNone) return eError;
    if (m + 1 >= N) {
        // Every header is held: each goes over in order, the peer getting
        // a few chances to take it.
        OMX_U32 nRetries = 0;
        for (OMX_U32 i = 0; i < m + 1; ++i) {
            OMX_BUFFERHEADERTYPE* pNext = nullptr;
            if (!OMX_DIO_ReadPipe(c->hHoldPipe, &pNext)) return OMX_DIO_PipeFailed();
            eError = hand_over(c, pNext);
            while (eError == OMX_ErrorIncorrectStateOperation && nRetries < kRetries) {
                ++nRetries;
                VKMM_OSAL_SleepTask(kRetrySleepMs);
                if (leaving(c)) return hold(c, pNext, true);
                eError = hand_over(c, pNext);
            }
            if (eError != OMX_ErrorNone) {
                // Still refused: the header stays held, first in line, with
                // the others behind it; the next send or the stop takes it.
                OMX_ERRORTYPE eHold = hold(c, pNext, true);
                if (eHold != OMX_ErrorNone) return eHold;
                return failed("OMX_ErrorNone == eError", "eError", eError);
            }
        }
        return OMX_ErrorNone;
    }
    for (OMX_U32 i = 0; i < m + 1; ++i) {
        OMX_BUFFERHEADERTYPE* pNext = nullptr;
        if (!OMX_DIO_ReadPipe(c->hHoldPipe, &pNext)) return OMX_DIO_PipeFailed();
        eError = hand_over(c, pNext);
        if (eError != OMX_ErrorNone) {
            OMX_ERRORTYPE eHold = hold(c, pNext, true);
            return eHold != OMX_ErrorNone ? eHold : eError;
        }
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE StdTunnel_Cancel(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    StdTunnelContext* c = ctx_of(hDIO);
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr || c->hPipe == nullptr) return OMX_ErrorBadParameter;
    return OMX_DIO_CancelHeader(&c->tCreateParams, c->hPipe, pHdr, pHeaderCopy,
                                [](OMX_U16) { return OMX_ErrorNone; });
}

OMX_ERRORTYPE StdTunnel_Dup(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy, OMX_DIO_HeaderCopy* pDupCopy) {
    StdTunnelContext* c = ctx_of(hDIO);
    if (!is_output(c)) return OMX_DIO_DupOnInput();
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr || pDupCopy == nullptr) return OMX_ErrorBadParameter;
    OMX_DIO_OutPortPrivate* pOut = OMX_DIO_OutOf(pHdr);
    VKMM_OSAL_ObtainMutex(pOut->hMutex, VKMM_OSAL_SUSPEND);
    OMX_DIO_AddHolder(pOut);
    pDupCopy->sHeader = pHeaderCopy->sHeader;
    VKMM_OSAL_ReleaseMutex(pOut->hMutex);
    return OMX_ErrorNone;
}

// Every waiting header goes back to the peer; the first refusal ends it.
OMX_ERRORTYPE return_waiting(StdTunnelContext* c) {
    const OMX_U32 n = OMX_DIO_PipeCount(c->hPipe);
    for (OMX_U32 i = 0; i < n; ++i) {
        OMX_BUFFERHEADERTYPE* pHdr = nullptr;
        if (!OMX_DIO_ReadPipe(c->hPipe, &pHdr)) return OMX_DIO_PipeFailed();
        OMX_ERRORTYPE eError = hand_back(c, pHdr);
        if (eError != OMX_ErrorNone) return failed("eError == OMX_ErrorNone", "eError", eError);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE StdTunnel_Control(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR) {
    StdTunnelContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = port_of(c);
    switch (nCmd) {
    case OMX_DIO_CtrlCmd_Flush:
        return is_output(c) ? OMX_ErrorNone : return_waiting(c);
    case OMX_DIO_CtrlCmd_Start: {
        if (!is_supplier(c) || pPort->pBufferlist == nullptr) return OMX_ErrorNone;
        // Every header starts its journey from home: what an earlier stop
        // brought back is taken out first, so that none is queued twice.
        OMX_BUFFERHEADERTYPE* pHdr = nullptr;
        while (OMX_DIO_ReadPipe(c->hPipe, &pHdr)) {
        }
        while (OMX_DIO_ReadPipe(c->hHoldPipe, &pHdr)) {
        }
        if (!is_output(c)) {
            OMX_DIO_DECLARE_HEADERCOPY(StartCopy, 4);
            for (OMX_U32 i = 0; i < c->nBufCount; ++i) {
                StartCopy copy;
                memset(&copy, 0, sizeof copy);
                copy.sHeader = *pPort->pBufferlist[i];
                StdTunnel_Send(hDIO, reinterpret_cast<OMX_DIO_HeaderCopy*>(&copy));
            }
            return OMX_ErrorNone;
        }
        for (OMX_U32 i = 0; i < c->nBufCount; ++i) StdTunnel_Queue(hDIO, pPort->pBufferlist[i]);
        OMX_DIO_NotifyData(c->tCreateParams.hComponent);
        return OMX_ErrorNone;
    }
    case OMX_DIO_CtrlCmd_Stop: {
        if (!is_supplier(c)) return return_waiting(c);
        const OMX_U32 m = OMX_DIO_PipeCount(c->hHoldPipe);
        if (m == 0) {
            for (OMX_U32 i = 0; OMX_DIO_PipeCount(c->hPipe) < c->nBufCount; ++i) {
                if (i == kRetries) return OMX_ErrorPortUnresponsiveDuringStop;
                VKMM_OSAL_SleepTask(kRetrySleepMs);
            }
            return OMX_ErrorNone;
        }
        for (OMX_U32 i = 0; i < m; ++i) {
            OMX_BUFFERHEADERTYPE* pHdr = nullptr;
            if (!OMX_DIO_ReadPipe(c->hHoldPipe, &pHdr)) return OMX_DIO_PipeFailed();
            // as in hold(): a full pipe is a peer's fault, not a wait
            if (!OMX_DIO_WritePipe(c->hPipe, pHdr, VKMM_OSAL_NO_SUSPEND)) return OMX_DIO_PipeFailed();
        }
        return OMX_ErrorNone;
    }
    default:
        VKMM_OSAL_TRACE_DEP_TRC(VKMM_OSAL_TRACEGRP_OMX, " Invalid Command received \n");
        return OMX_ErrorNone;
    }
}

OMX_ERRORTYPE StdTunnel_GetCount(OMX_DIO_Handle hDIO, OMX_U32* pCount) {
    if (pCount == nullptr) return OMX_ErrorBadParameter;
    *pCount = OMX_DIO_PipeCount(ctx_of(hDIO)->hPipe);
    return OMX_ErrorNone;
}

}  // namespace

extern "C" OMX_ERRORTYPE OMX_DIO_StdTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams) {
    static const OMX_DIO_Object tOps = {
        .pDIOPrivate = nullptr,
        .open = StdTunnel_Open,
        .close = StdTunnel_Close,
        .queue = StdTunnel_Queue,
        .dequeue = StdTunnel_Dequeue,
        .send = StdTunnel_Send,
        .cancel = StdTunnel_Cancel,
        .dup = StdTunnel_Dup,
        .control = StdTunnel_Control,
        .util = OMX_DIO_PluginUtil,
        .getcount = StdTunnel_GetCount,
        .deinit = OMX_DIO_FreePrivate,
        .bOpened = 0,
    };
    return OMX_DIO_InitPrivate(hDIO, pCreateParams, sizeof(StdTunnelContext), tOps);
}
