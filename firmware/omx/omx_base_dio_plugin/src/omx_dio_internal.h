// What the data-I/O plug-ins share: the look-ups every plug-in makes from
// its create parameters, the pipe of header pointers, the output-private
// records with their reference count, and the start and end of a plug-in's
// life. Every plug-in's private record starts with its OMX_DIO_CreateParams,
// so the record's address is also the address of those parameters.
//
// The helpers that trace are static inline: their failure lines name the
// plug-in's own source file (VKMM_OSAL_TRACE_FILE of the file that includes
// this header).
#pragma once

#include <string.h>

#include "omx_base_dio_plugin.h"
#include "omx_dio_trace.h"

static inline OMX_BASE_ComPvt* OMX_DIO_PvtOf(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

// The create parameters at the start of a plug-in's private record.
static inline OMX_DIO_CreateParams* OMX_DIO_ParamsOf(OMX_DIO_Handle hDIO) {
    return static_cast<OMX_DIO_CreateParams*>(hDIO->pDIOPrivate);
}

static inline OMX_U32 OMX_DIO_PortIndex(const OMX_DIO_CreateParams* p) { return p->pPort->sPortDef.nPortIndex; }
static inline bool OMX_DIO_IsOutput(const OMX_DIO_CreateParams* p) {
    return p->pPort->sPortDef.eDir == OMX_DirOutput;
}
static inline OMX_PTR OMX_DIO_DefaultHeap(const OMX_DIO_CreateParams* p) {
    return OMX_DIO_PvtOf(p->hComponent)->tDerToBase.hDefaultHeap;
}
static inline OMX_BASE_PortProperties* OMX_DIO_PropsOf(const OMX_DIO_CreateParams* p) {
    OMX_BASE_ComPvt* pvt = OMX_DIO_PvtOf(p->hComponent);
    return pvt->tDerToBase.pPortProperties[OMX_DIO_PortIndex(p) - pvt->tDerToBase.nMinStartPortIndex];
}

// A port that is tunnelled and supplies the tunnel's buffers.
static inline bool OMX_DIO_IsTunnelSupplier(const OMX_BASE_Port* pPort) {
    const OMX_U32 both = OMX_BASE_PORT_FLAG_TUNNELLED | OMX_BASE_PORT_FLAG_SUPPLIER;
    return (pPort->nFlags & both) == both;
}

// Tells the component's thread that buffers may be ready.
static inline void OMX_DIO_NotifyData(OMX_HANDLETYPE hComponent) {
    OMX_DIO_PvtOf(hComponent)->pBaseComInt->fpEventNotify(hComponent, OMX_BASE_DATA_EVENT);
}

// nCount records of nSize bytes from hHeap, zeroed; NULL when memory is short.
static inline void* OMX_DIO_AllocZeroed(OMX_U32 nCount, OMX_U32 nSize, OMX_PTR hHeap) {
    void* p = VKMM_OSAL_Malloc(nCount * nSize, 1, 0, 0, hHeap);
    if (p != nullptr) memset(p, 0, nCount * nSize);
    return p;
}

// ---- the pipe of header pointers ------------------------------------------------------------

// A pipe operation failed.
static inline OMX_ERRORTYPE OMX_DIO_PipeFailed() {
    OMX_DIO_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
    OMX_DIO_RETURNING("OMX_ErrorUndefined");
    return OMX_ErrorUndefined;
}

static inline OMX_U32 OMX_DIO_PipeCount(OMX_PTR hPipe) {
    OMX_U32 n = 0;
    if (hPipe != nullptr) VKMM_OSAL_GetPipeReadyMessageCount(hPipe, &n);
    return n;
}

// Takes the next header without waiting; false when there is none (or no pipe).
static inline bool OMX_DIO_ReadPipe(OMX_PTR hPipe, OMX_BUFFERHEADERTYPE** ppHdr) {
    OMX_U32 nActual = 0;
    return hPipe != nullptr && VKMM_OSAL_IsPipeReady(hPipe) == VKMM_OSAL_ERR_NONE &&
           VKMM_OSAL_ReadFromPipe(hPipe, ppHdr, sizeof(OMX_PTR), &nActual, VKMM_OSAL_NO_SUSPEND) ==
               VKMM_OSAL_ERR_NONE;
}

static inline bool OMX_DIO_WritePipe(OMX_PTR hPipe, OMX_BUFFERHEADERTYPE* pHdr, OMX_U32 nTimeout) {
    return VKMM_OSAL_WriteToPipe(hPipe, &pHdr, sizeof(OMX_PTR), nTimeout) == VKMM_OSAL_ERR_NONE;
}

// The header goes first in line again.
static inline bool OMX_DIO_WritePipeFront(OMX_PTR hPipe, OMX_BUFFERHEADERTYPE* pHdr) {
    return VKMM_OSAL_WriteToFrontOfPipe(hPipe, &pHdr, sizeof(OMX_PTR)) == VKMM_OSAL_ERR_NONE;
}

// ---- output-private records: who holds a shared header -----------------------------------------

static inline OMX_DIO_OutPortPrivate* OMX_DIO_OutOf(OMX_BUFFERHEADERTYPE* pHdr) {
    return static_cast<OMX_DIO_OutPortPrivate*>(pHdr->pOutputPortPrivate);
}

// Gives an output header its record and the record its mutex; false when
// the mutex cannot be made.
static inline bool OMX_DIO_AttachOutPrivate(OMX_BUFFERHEADERTYPE* pHdr, OMX_DIO_OutPortPrivate* pOut) {
    pHdr->pOutputPortPrivate = pOut;
    return VKMM_OSAL_CreateMutex(&pOut->hMutex) == VKMM_OSAL_ERR_NONE;
}

// Deletes the mutexes an open made (records without one are passed over);
// false when one could not be deleted.
static inline bool OMX_DIO_DeleteOutMutexes(OMX_DIO_OutPortPrivate* pPool, OMX_U32 nCount) {
    bool bOk = true;
    if (pPool == nullptr) return bOk;
    for (OMX_U32 i = 0; i < nCount; ++i) {
        if (pPool[i].hMutex == nullptr) continue;
        if (VKMM_OSAL_DeleteMutex(pPool[i].hMutex) != VKMM_OSAL_ERR_NONE) bOk = false;
        pPool[i].hMutex = nullptr;
    }
    return bOk;
}

// A holder lets go of a header (queue and cancel). An input port's header,
// or an output header that nobody shares, goes back at once through
// `put()`. A shared output header does so only when its last holder lets go;
// the others just drop the count. For a shared header, `onHeld(nRefCount)`
// runs with the new count while the header's mutex is still held, and its
// status is returned; *pbLastHolder then tells whether the count reached
// zero and the header went back. `put()` returns false when the header could
// not go back: a pipe failure.
template <typename Put, typename OnHeld>
static inline OMX_ERRORTYPE OMX_DIO_LetGo(bool bOutput, OMX_BUFFERHEADERTYPE* pHdr, Put put, OnHeld onHeld,
                                          bool* pbLastHolder) {
    *pbLastHolder = false;
    if (!bOutput || OMX_DIO_OutOf(pHdr)->nRefCount == 0) return put() ? OMX_ErrorNone : OMX_DIO_PipeFailed();
    OMX_DIO_OutPortPrivate* pOut = OMX_DIO_OutOf(pHdr);
    VKMM_OSAL_ObtainMutex(pOut->hMutex, VKMM_OSAL_SUSPEND);
    if (pOut->nRefCount == 1) {
        pOut->nRefCount = 0;
        if (!put()) {
            VKMM_OSAL_ReleaseMutex(pOut->hMutex);
            return OMX_DIO_PipeFailed();
        }
        *pbLastHolder = true;
    } else {
        --pOut->nRefCount;
    }
    OMX_ERRORTYPE eError = onHeld(pOut->nRefCount);
    VKMM_OSAL_ReleaseMutex(pOut->hMutex);
    return eError;
}

// Cancel of a header the component took: the copy goes back into the
// header and the header first in line again. A shared output header does so
// only when its last holder cancels, and then the component's thread hears
// of it; `onHeld` as for OMX_DIO_LetGo.
template <typename OnHeld>
static inline OMX_ERRORTYPE OMX_DIO_CancelHeader(const OMX_DIO_CreateParams* p, OMX_PTR hPipe,
                                                 OMX_BUFFERHEADERTYPE* pHdr, const OMX_DIO_HeaderCopy* pCopy,
                                                 OnHeld onHeld) {
    bool bLastHolder = false;
    OMX_ERRORTYPE eError = OMX_DIO_LetGo(
        OMX_DIO_IsOutput(p), pHdr,
        [hPipe, pHdr, pCopy] {
            *pHdr = pCopy->sHeader;
            return OMX_DIO_WritePipeFront(hPipe, pHdr);
        },
        onHeld, &bLastHolder);
    if (bLastHolder) OMX_DIO_NotifyData(p->hComponent);
    return eError;
}

// Dup, under the header's mutex: one more holder (a header nobody shared
// has one holder, so it goes to two).
static inline void OMX_DIO_AddHolder(OMX_DIO_OutPortPrivate* pOut) {
    pOut->nRefCount = pOut->nRefCount == 0 ? 2 : (OMX_U16)(pOut->nRefCount + 1);
}

// Dup of an input port's header: refused.
static inline OMX_ERRORTYPE OMX_DIO_DupOnInput() {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "\nDup not valid Input Port\n");
    return OMX_ErrorBadParameter;
}

// ---- a plug-in's start and end ----------------------------------------------------------------

// The common part of a plug-in's init: the private record (nPrivateSize
// bytes, zeroed) from the component's default heap, the operations of tOps
// (its pDIOPrivate and bOpened are not used) and a copy of the create
// parameters with the channel name terminated.
static inline OMX_ERRORTYPE OMX_DIO_InitPrivate(OMX_DIO_Handle hDIO, const OMX_DIO_CreateParams* pCreateParams,
                                                OMX_U32 nPrivateSize, const OMX_DIO_Object& tOps) {
    if (pCreateParams == nullptr || pCreateParams->hComponent == nullptr || pCreateParams->pPort == nullptr)
        return OMX_ErrorBadParameter;
    OMX_PTR hHeap = OMX_DIO_PvtOf(pCreateParams->hComponent)->tDerToBase.hDefaultHeap;
    void* pPrivate = OMX_DIO_AllocZeroed(1, nPrivateSize, hHeap);
    if (pPrivate == nullptr) {
        OMX_DIO_FAILED("NULL != hDIO->pDIOPrivate");
        OMX_DIO_RETURNING("OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    hDIO->pDIOPrivate = pPrivate;
    hDIO->open = tOps.open;
    hDIO->close = tOps.close;
    hDIO->queue = tOps.queue;
    hDIO->dequeue = tOps.dequeue;
    hDIO->send = tOps.send;
    hDIO->cancel = tOps.cancel;
    hDIO->dup = tOps.dup;
    hDIO->control = tOps.control;
    hDIO->util = tOps.util;
    hDIO->getcount = tOps.getcount;
    hDIO->deinit = tOps.deinit;
    OMX_DIO_CreateParams* p = OMX_DIO_ParamsOf(hDIO);
    *p = *pCreateParams;
    p->cChannelName[OMX_BASE_CHANNEL_NAME_LEN] = '\0';
    return OMX_ErrorNone;
}

extern "C" {

// A plug-in's util: the framework's attribute commands for its port.
OMX_ERRORTYPE OMX_DIO_PluginUtil(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR pParams);

// A plug-in's deinit when its private record holds nothing of its own to release.
OMX_ERRORTYPE OMX_DIO_FreePrivate(OMX_DIO_Handle hDIO);

}  // extern "C"
