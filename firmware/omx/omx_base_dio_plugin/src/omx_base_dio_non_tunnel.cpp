// "OMX.DIO.NONTUNNEL": the data I/O of a port whose other end is the IL
// client. Open makes all of the port's headers at once (and, when the port
// allocates its buffers, the buffers through the port's memory plug-in);
// headers the client hands in wait in one queue of header pointers; the
// component takes copies out, and send returns each header to the client
// through EmptyBufferDone or FillBufferDone. Extra-data attributes travel in
// a metadata buffer per header, flagged by OMX_DIO_FLAG_ATTRIBUTES; headers
// flagged OMX_DIO_FLAG_CODECCONFIG carry attribute data for the control
// commands 4 and 5.
#define VKMM_OSAL_TRACE_FILE "omx_base_dio_plugin/src/omx_base_dio_non_tunnel"

#include <string.h>

#include "memplugin.h"
#include "memplugin_memmgr.h"
#include "omx_base_dio_plugin.h"
#include "omx_dio_internal.h"
#include "omx_dio_trace.h"

namespace {

// The state of one open port, held in hDIO->pDIOPrivate. Three pools run in parallel: entry i of
// pHdrPool belongs with entry i of pPlatformPrivatePool and, on an output port, of
// pOutPrivatePool. The ring pQueue holds pointers into pHdrPool and owns none of the headers. Open
// allocates pQueue last, so a non-null pQueue means the whole port was set up; the calls that need
// headers test it.
struct NonTunnelContext {
    OMX_DIO_CreateParams tCreateParams;
    OMX_U32 nBufCount;        // headers made by open: what close and queue go by
    OMX_BUFFERHEADERTYPE** pQueue;   // the waiting headers: a ring of 2 x nBufCount (see put and take)
    OMX_U32 nWaiting;         // headers waiting in pQueue
    // One contiguous array, which owns() relies on to tell the port's headers by address
    // arithmetic.
    OMX_BUFFERHEADERTYPE* pHdrPool;
    OMX_DIO_OutPortPrivate* pOutPrivatePool;   // output ports only
    OMX_VK_PLATFORMPRIVATE* pPlatformPrivatePool;
    OMX_U32 nHead;            // ring slot of the first waiting header
    OMX_U32 nFront;           // waiting headers that were put back first in line
};

// The version fields lie low byte first, so 0x00020101 reads as major 1, minor 1, revision 2, step
// 0.
const OMX_U32 kVersion1120 = 0x00020101;

// Null when the handle has no private data; close and queue test for that, the other calls go
// straight on.
NonTunnelContext* ctx_of(OMX_DIO_Handle hDIO) { return static_cast<NonTunnelContext*>(hDIO->pDIOPrivate); }

OMX_BASE_PortProperties* props_of(NonTunnelContext* c) { return OMX_DIO_PropsOf(&c->tCreateParams); }
bool is_output(NonTunnelContext* c) { return OMX_DIO_IsOutput(&c->tCreateParams); }
OMX_U32 port_index(NonTunnelContext* c) { return OMX_DIO_PortIndex(&c->tCreateParams); }
OMX_PTR app_data(NonTunnelContext* c) {
    return static_cast<OMX_COMPONENTTYPE*>(c->tCreateParams.hComponent)->pApplicationPrivate;
}
OMX_PTR default_heap(NonTunnelContext* c) { return OMX_DIO_DefaultHeap(&c->tCreateParams); }

// The waiting headers: headers the client queued, in the order it queued
// them, after the headers put back first in line (the last put back first).
// Each part has room for every header of the port, so a part that is full
// means a header queued twice, and the call fails instead of waiting (queue
// runs in the client's call). Queue runs in the client's thread and the
// others in the component's, both tasks of this processor: no operation
// makes a kernel call, so none is seen half done, and counting costs none.
bool put(NonTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr) {
    // The new header goes behind the last waiting one. With nBufCount 4 there are 8 slots: nHead 7
    // and nWaiting 3 give (7 + 3) % 8, slot 2.
    const OMX_U32 nSlots = 2 * c->nBufCount;
    // Only the queued part is measured, nWaiting less nFront, so headers put back in front never
    // take room from the client. Both parts stop at nBufCount, which keeps the sum within the 2 x
    // nBufCount slots.
    if (c->pQueue == nullptr || c->nWaiting - c->nFront >= c->nBufCount) return false;
    c->pQueue[(c->nHead + c->nWaiting) % nSlots] = pHdr;
    ++c->nWaiting;
    return true;
}

// Makes pHdr the next header take() will return. Right after a take() there is room: take() has
// just lowered nFront, or it was zero already.
bool put_front(NonTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr) {
    const OMX_U32 nSlots = 2 * c->nBufCount;
    if (c->pQueue == nullptr || c->nFront >= c->nBufCount) return false;
    // Adding nSlots before subtracting 1 keeps the unsigned sum from wrapping below zero. With 6
    // slots and nHead 0 the result is 5; a wrapped 32-bit value modulo 6 would give 3.
    c->nHead = (c->nHead + nSlots - 1) % nSlots;
    c->pQueue[c->nHead] = pHdr;
    ++c->nWaiting;
    ++c->nFront;
    return true;
}

// The first header; false when none is there.
bool take(NonTunnelContext* c, OMX_BUFFERHEADERTYPE** ppHdr) {
    if (c->pQueue == nullptr || c->nWaiting == 0) return false;
    *ppHdr = c->pQueue[c->nHead];
    // Only the index moves; the old pointer stays in its slot until it is overwritten, so a slot
    // means something only within nWaiting of nHead.
    c->nHead = (c->nHead + 1) % (2 * c->nBufCount);
    --c->nWaiting;
    // The headers put back stand ahead of the queued ones, so while nFront is above zero the
    // header just taken was one of them.
    if (c->nFront > 0) --c->nFront;
    return true;
}

// The header's buffer goes home to the client.
OMX_ERRORTYPE give_back(NonTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr) {
    OMX_CALLBACKTYPE* cb = c->tCreateParams.pCallbacks;
    OMX_HANDLETYPE h = c->tCreateParams.hComponent;
    // The port's direction picks the callback. A client that left the callback null gets no call,
    // and that counts as success.
    if (is_output(c)) return cb->FillBufferDone ? cb->FillBufferDone(h, app_data(c), pHdr) : OMX_ErrorNone;
    return cb->EmptyBufferDone ? cb->EmptyBufferDone(h, app_data(c), pHdr) : OMX_ErrorNone;
}

// A header pointer that is one of this port's headers.
bool owns(NonTunnelContext* c, const OMX_BUFFERHEADERTYPE* pHdr) {
    if (c->pHdrPool == nullptr || pHdr == nullptr) return false;
    // The subtraction is unsigned, so an address below the pool wraps to a huge offset and the one
    // comparison below covers both ends. The remainder test then refuses an address that points
    // inside a header instead of at its start.
    uintptr_t off = reinterpret_cast<uintptr_t>(pHdr) - reinterpret_cast<uintptr_t>(c->pHdrPool);
    return off < (uintptr_t)c->nBufCount * sizeof(OMX_BUFFERHEADERTYPE) && off % sizeof(OMX_BUFFERHEADERTYPE) == 0;
}

// The port's header behind a copy (its platform-private record links back).
OMX_BUFFERHEADERTYPE* header_of(NonTunnelContext* c, const OMX_DIO_HeaderCopy* pCopy) {
    if (pCopy == nullptr) return nullptr;
    // A copy carries the header's pPlatformPrivate pointer with it, and the record's pBufHeader
    // leads back to the original. The result still has to pass owns(), so a link to another port's
    // header gives null.
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pCopy->sHeader.pPlatformPrivate);
    if (pPlat == nullptr || !owns(c, pPlat->pBufHeader)) return nullptr;
    return pPlat->pBufHeader;
}

// The attribute area of a header: its metadata buffer from the first
// 4-byte aligned address.
void attr_area(OMX_BUFFERHEADERTYPE* pHdr, OMX_U8** ppArea, OMX_U32* pSize) {
    // The header must still have its platform record, which open attaches and dequeue relies on.
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pHdr->pPlatformPrivate);
    auto* meta = static_cast<OMX_U8*>(pPlat->pMetaDataBuffer);
    // Rounds up to a multiple of 4. A buffer at an address ending in 1 starts its area 3 bytes
    // later, and 64 bytes of metadata then leave 61. A null buffer, or one no longer than the
    // skipped bytes, gives size 0 rather than an unsigned wrap.
    auto* area = reinterpret_cast<OMX_U8*>((reinterpret_cast<uintptr_t>(meta) + 3) & ~(uintptr_t)3);
    OMX_U32 skip = (OMX_U32)(area - meta);
    *ppArea = area;
    *pSize = meta && pPlat->nMetaDataSize > skip ? pPlat->nMetaDataSize - skip : 0;
}

// The reference-count event, sent while the header's mutex is held.
OMX_ERRORTYPE refcount_event(NonTunnelContext* c, OMX_U32 bOn, OMX_PTR pWhich, OMX_U32 nCount) {
    const OMX_VK_CONFIG_REFCOUNTNOTIFY& n = c->tCreateParams.pPort->tRefCountNotify;
    // A trigger of 0 reports every count; any other value reports only when the count equals it.
    // With a trigger of 1, a count going from 3 to 2 stays silent and the step to 1 is reported.
    if (!bOn || (n.nRefCountTrigger != 0 && n.nRefCountTrigger != nCount)) return OMX_ErrorNone;
    OMX_CALLBACKTYPE* cb = c->tCreateParams.pCallbacks;
    if (cb->EventHandler == nullptr) return OMX_ErrorNone;
    return cb->EventHandler(c->tCreateParams.hComponent, app_data(c), (OMX_EVENTTYPE)OMX_VK_EventBufferRefCount,
                            (OMX_U32)(uintptr_t)pWhich, nCount, nullptr);
}

// The event of a holder letting go of a shared header (queue and cancel).
OMX_ERRORTYPE refcount_decrement_event(NonTunnelContext* c, OMX_BUFFERHEADERTYPE* pHdr, OMX_U32 nCount) {
    return refcount_event(c, c->tCreateParams.pPort->tRefCountNotify.bOnRefDecrement, pHdr, nCount);
}

// Declared ahead because open calls it to undo a partial setup.
OMX_ERRORTYPE NonTunnel_Close(OMX_DIO_Handle hDIO);

// Builds the port in an order that close can undo from any point: each allocation is stored in the
// context or the port as soon as it is made, and every failure jumps to EXIT, where close releases
// whatever is there. Only the three temporary arrays are freed here in both cases.
OMX_ERRORTYPE NonTunnel_Open(OMX_DIO_Handle hDIO, OMX_DIO_OpenParams* pOpenParams) {
    NonTunnelContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = c->tCreateParams.pPort;
    OMX_BASE_PortProperties* props = props_of(c);
    OMX_PTR hHeap = default_heap(c);
    const OMX_U32 N = pPort->sPortDef.nBufferCountActual;
    const bool bSupplier = (pPort->nFlags & OMX_BASE_PORT_FLAG_SUPPLIER) != 0;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // These start as null so that EXIT frees just the ones that were made. They stand above the
    // first goto because C++ does not let a jump pass an initialised variable of the same scope.
    OMX_PTR* pInitParams = nullptr;
    MEMPLUGIN_BUFFER_PARAMS* pBufParams = nullptr;
    void** pBufArr = nullptr;
    OMX_U32 B = 1;

    // The count sizes every allocation below.
    if (N == 0 || N > OMX_BASE_MAX_BUFFER_COUNT || pOpenParams == nullptr) {
        OMX_DIO_FAILED("(0 < nBufferCountActual) && (nBufferCountActual <= OMX_BASE_MAX_BUFFER_COUNT)");
        eError = OMX_ErrorBadParameter;
        goto EXIT;
    }
    // Set before the first allocation, since close loops up to this count when a later step fails.
    c->nBufCount = N;

    // Zeroed, so that after a failure halfway through the header loop close finds null in the
    // entries not yet filled and skips them.
    pPort->pBufferlist = static_cast<OMX_BUFFERHEADERTYPE**>(OMX_DIO_AllocZeroed(N, sizeof(OMX_PTR), hHeap));
    if (pPort->pBufferlist == nullptr) {
        OMX_DIO_FAILED("NULL != pPort->pBufferlist");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    c->pHdrPool = static_cast<OMX_BUFFERHEADERTYPE*>(OMX_DIO_AllocZeroed(N, sizeof(OMX_BUFFERHEADERTYPE), hHeap));
    if (c->pHdrPool == nullptr) {
        OMX_DIO_FAILED("NULL != pContext->pHdrPool");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    // The records with mutex and reference count exist only for output headers, because only those
    // can be shared through dup.
    if (is_output(c)) {
        c->pOutPrivatePool =
            static_cast<OMX_DIO_OutPortPrivate*>(OMX_DIO_AllocZeroed(N, sizeof(OMX_DIO_OutPortPrivate), hHeap));
        if (c->pOutPrivatePool == nullptr) {
            OMX_DIO_FAILED("NULL != pContext->pOutPrivatePool");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }
    c->pPlatformPrivatePool =
        static_cast<OMX_VK_PLATFORMPRIVATE*>(OMX_DIO_AllocZeroed(N, sizeof(OMX_VK_PLATFORMPRIVATE), hHeap));
    if (c->pPlatformPrivatePool == nullptr) {
        OMX_DIO_FAILED("NULL != pContext->pPlatformPrivatePool");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }

    if (bSupplier) {
        // The plug-in receives one heap handle: the port's own buffer heap if it has one,
        // otherwise the default heap. With neither, pInitParams stays null and is passed on as
        // such.
        if (props->hBufferHeap != nullptr || hHeap != nullptr) {
            pInitParams = static_cast<OMX_PTR*>(VKMM_OSAL_Malloc(sizeof(OMX_PTR), 1, 0, 0, hHeap));
            if (pInitParams == nullptr) {
                OMX_DIO_FAILED("NULL != pInitParams");
                eError = OMX_ErrorInsufficientResources;
                goto EXIT;
            }
            *pInitParams = props->hBufferHeap ? props->hBufferHeap : hHeap;
        }
        const char* cPlugin = nullptr;
        // The port's memory type names the plug-in. The same type later decides where the metadata
        // buffers come from.
        switch (props->eMemoryType) {
        case OMX_BASE_MEMORY_DEFAULT: cPlugin = "MempluginDefaultMemory"; break;
        case OMX_BASE_MEMORY_1D: cPlugin = "Memplugin1DContiguousMemory"; break;
        case OMX_BASE_MEMORY_2D: cPlugin = "Memplugin2DMemory"; break;
        default:
            OMX_DIO_FAILED("OMX_FALSE");
            OMX_DIO_RETURNING("OMX_ErrorUndefined");
            eError = OMX_ErrorUndefined;
            goto EXIT;
        }
        MEMPLUGIN_OBJECT* hMemPlugin = nullptr;
        if (MemPlugin_Init(cPlugin, &hMemPlugin, pInitParams) != MEMPLUGIN_ERROR_None) {
            OMX_DIO_FAILED("MEMPLUGIN_ERROR_None == eMemError");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        // Stored in the port at once, so that close shuts the plug-in down if anything below
        // fails.
        pPort->hMemPlugin = hMemPlugin;
        // The number of buffers behind each header: 1 for a plain buffer, 2 when a second plane
        // goes into pUVBuffer.
        B = props->nNumBufParams;
        // Several buffers per header exist only as the planes of a
        // two-dimensional buffer, each described by the component.
        if ((B != 1 && props->eMemoryType != OMX_BASE_MEMORY_2D) || B == 0 ||
            (B != 1 && props->pBufParams == nullptr)) {
            OMX_DIO_FAILED("OMX_FALSE");
            OMX_DIO_RETURNING("OMX_ErrorBadParameter");
            eError = OMX_ErrorBadParameter;
            goto EXIT;
        }
        // One description for each of the B buffers; all N headers share the same set.
        pBufParams = static_cast<MEMPLUGIN_BUFFER_PARAMS*>(
            OMX_DIO_AllocZeroed(B, sizeof(MEMPLUGIN_BUFFER_PARAMS), hHeap));
        if (pBufParams == nullptr) {
            OMX_DIO_FAILED("NULL != pBufParams");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        pBufArr = static_cast<void**>(VKMM_OSAL_Malloc(B * sizeof(void*), 1, 0, 0, hHeap));
        if (pBufArr == nullptr) {
            OMX_DIO_FAILED("NULL != pBufArr");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        // The check above lets a missing description through only when B is 1, so entry 0 is the
        // whole array: a single row of nBufferSize with the port's alignment.
        if (props->pBufParams == nullptr) {
            pBufParams[0].eBufType = MEMPLUGIN_BUFTYPE_PLAIN;
            pBufParams[0].nAlignment = pPort->sPortDef.nBufferAlignment;
            pBufParams[0].nHeight = 1;
            pBufParams[0].nWidth = pOpenParams->nBufferSize;
        } else {
            // Here the component's descriptions set the size, each with its own width, height and
            // element size; nBufferSize and the port's alignment play no part.
            for (OMX_U32 i = 0; i < B; ++i) {
                switch (props->pBufParams[i].eElementType) {
                case OMX_BASE_ELEMENT_8BIT: pBufParams[i].eBufType = MEMPLUGIN_BUFTYPE_2D_8BIT; break;
                case OMX_BASE_ELEMENT_16BIT: pBufParams[i].eBufType = MEMPLUGIN_BUFTYPE_2D_16BIT; break;
                case OMX_BASE_ELEMENT_32BIT: pBufParams[i].eBufType = MEMPLUGIN_BUFTYPE_2D_32BIT; break;
                default:
                    OMX_DIO_FAILED("OMX_FALSE");
                    eError = OMX_ErrorUndefined;
                    goto EXIT;
                }
                pBufParams[i].nAlignment = 0;
                pBufParams[i].nHeight = props->pBufParams[i].nHeight;
                pBufParams[i].nWidth = props->pBufParams[i].nWidth;
            }
        }
        // N and B are the numbers the loop below goes by: N calls to MemPlugin_Alloc, each for B
        // buffers.
        if (MemPlugin_Configure(hMemPlugin, N, B, pBufParams) != MEMPLUGIN_ERROR_None) {
            OMX_DIO_FAILED("MEMPLUGIN_ERROR_None == eMemError");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }

    for (OMX_U32 i = 0; i < N; ++i) {
        OMX_BUFFERHEADERTYPE* pHdr = &c->pHdrPool[i];
        OMX_VK_PLATFORMPRIVATE* pPlat = &c->pPlatformPrivatePool[i];
        pHdr->nSize = sizeof(OMX_BUFFERHEADERTYPE);
        pHdr->nVersion.nVersion = kVersion1120;
        // First half of a two-way link, completed by pBufHeader below. Because the link sits
        // inside the header, a plain struct copy keeps it, and header_of() can return from any
        // copy to the original.
        pHdr->pPlatformPrivate = pPlat;
        pPlat->nSize = sizeof(OMX_VK_PLATFORMPRIVATE);
        // Listed before the allocations that follow, because close reaches the metadata and data
        // buffers only through this list.
        pPort->pBufferlist[i] = pHdr;
        if (props->nNumAttrs != 0) {
            // Close chooses between VKMM_OSAL_Free and MemMgr_Free by this same test; the two must
            // change together.
            if (props->eMemoryType == OMX_BASE_MEMORY_DEFAULT) {
                pPlat->pMetaDataBuffer = VKMM_OSAL_Malloc(pPort->nMetaDataSize, 1, 0, 0, hHeap);
            } else {
                MemMgr_BlockDesc desc;
                // Cleared so that the fields not set below go to the allocator as zero.
                memset(&desc, 0, sizeof desc);
                desc.pixelFormat = MEMMGR_PIXEL_FMT_1D;
                desc.dim.len = pPort->nMetaDataSize;
                pPlat->pMetaDataBuffer = MemMgr_Alloc(&desc, 1);
            }
            if (pPlat->pMetaDataBuffer == nullptr) {
                OMX_DIO_FAILED("((OMX_VK_PLATFORMPRIVATE *)pPort->pBufferlist[i]-> pPlatformPrivate)->"
                               "pMetaDataBuffer != NULL");
                eError = OMX_ErrorInsufficientResources;
                goto EXIT;
            }
            pPlat->nMetaDataSize = pPort->nMetaDataSize;
        }
        pPlat->pBufHeader = pHdr;
        if (is_output(c) && !OMX_DIO_AttachOutPrivate(pHdr, &c->pOutPrivatePool[i])) {
            OMX_DIO_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        // Without the supplier flag nothing is allocated here and pBuffer stays null from the
        // zeroed pool.
        if (bSupplier) {
            if (MemPlugin_Alloc(static_cast<MEMPLUGIN_OBJECT*>(pPort->hMemPlugin), pBufArr, B, nullptr) !=
                MEMPLUGIN_ERROR_None) {
                OMX_DIO_FAILED("MEMPLUGIN_ERROR_None == eMemError");
                eError = OMX_ErrorInsufficientResources;
                goto EXIT;
            }
            // pBufArr is reused on each pass, so the addresses are moved into the header and its
            // record before the next allocation overwrites them.
            pHdr->pBuffer = static_cast<OMX_U8*>(pBufArr[0]);
            OMX_DIO_TRC("\nOMX_BASE: 1st buffer allocated = 0x%x\n", (unsigned)(uintptr_t)pBufArr[0]);
            if (B == 2) {
                pPlat->pUVBuffer = pBufArr[1];
                OMX_DIO_TRC("\nOMX_BASE: 2nd buffer allocated = 0x%x\n", (unsigned)(uintptr_t)pBufArr[1]);
            }
        }
    }

    c->nWaiting = 0;
    c->nHead = 0;
    c->nFront = 0;
    // Twice N slots: up to N for headers the client queued and up to N for headers put back in
    // front of them.
    c->pQueue = static_cast<OMX_BUFFERHEADERTYPE**>(OMX_DIO_AllocZeroed(2 * N, sizeof(OMX_PTR), hHeap));
    if (c->pQueue == nullptr) {
        OMX_DIO_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }

// Success falls through to here as well, which is how the temporary arrays are released on both
// paths.
EXIT:
    if (pInitParams) VKMM_OSAL_Free(pInitParams);
    if (pBufParams) VKMM_OSAL_Free(pBufParams);
    if (pBufArr) VKMM_OSAL_Free(pBufArr);
    if (eError != OMX_ErrorNone) NonTunnel_Close(hDIO);
    return eError;
}

// Undoes open, complete or partial. A failing step is noted in eError and the rest still runs, so
// one bad free does not keep the others from happening. The freed pointers are set to null, so a
// second call finds nothing left to release.
OMX_ERRORTYPE NonTunnel_Close(OMX_DIO_Handle hDIO) {
    NonTunnelContext* c = ctx_of(hDIO);
    if (c == nullptr) {
        OMX_DIO_FAILED("pContext != NULL");
        OMX_DIO_RETURNING("OMX_ErrorNone");
        return OMX_ErrorNone;
    }
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    OMX_BASE_Port* pPort = c->tCreateParams.pPort;
    OMX_BASE_PortProperties* props = props_of(c);
    const bool bSupplier = (pPort->nFlags & OMX_BASE_PORT_FLAG_SUPPLIER) != 0;
    auto* hMemPlugin = static_cast<MEMPLUGIN_OBJECT*>(pPort->hMemPlugin);

    if (pPort->pBufferlist != nullptr) {
        // Must come before the pool is freed, since the mutex handles are kept in its records. On
        // an input port the pool pointer passed here is null.
        if (!OMX_DIO_DeleteOutMutexes(c->pOutPrivatePool, c->nBufCount)) eError = OMX_ErrorUndefined;
        for (OMX_U32 i = 0; i < c->nBufCount; ++i) {
            OMX_BUFFERHEADERTYPE* pHdr = pPort->pBufferlist[i];
            // An entry that open did not reach before it failed.
            if (pHdr == nullptr) continue;
            auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pHdr->pPlatformPrivate);
            if (props->nNumAttrs != 0 && pPlat != nullptr && pPlat->pMetaDataBuffer != nullptr) {
                if (props->eMemoryType == OMX_BASE_MEMORY_DEFAULT) {
                    VKMM_OSAL_Free(pPlat->pMetaDataBuffer);
                } else if (MemMgr_Free(pPlat->pMetaDataBuffer) != 0) {
                    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Error in MemMgr Free");
                    eError = OMX_ErrorUndefined;
                }
                pPlat->pMetaDataBuffer = nullptr;
            }
            // Data buffers are freed only if this port allocated them; on any other port pBuffer
            // is left untouched.
            if (bSupplier && hMemPlugin != nullptr) {
                if (pHdr->pBuffer != nullptr) {
                    OMX_DIO_TRC("\nOMX_BASE: Calling free on 0x%x\n", (unsigned)(uintptr_t)pHdr->pBuffer);
                    // The plug-in takes the address of an untyped pointer, so the buffer address
                    // goes through a local variable.
                    void* pBuf = pHdr->pBuffer;
                    if (MemPlugin_Free(hMemPlugin, &pBuf) != MEMPLUGIN_ERROR_None) eError = OMX_ErrorUndefined;
                    pHdr->pBuffer = nullptr;
                }
                if (props->nNumBufParams == 2) {
                    OMX_PTR pUV = nullptr;
                    OMX_BASE_GetUVBuffer(c->tCreateParams.hComponent, port_index(c), pHdr, &pUV);
                    if (pUV != nullptr) {
                        OMX_DIO_TRC("\nOMX_BASE: Calling free on 0x%x\n", (unsigned)(uintptr_t)pUV);
                        if (MemPlugin_Free(hMemPlugin, &pUV) != MEMPLUGIN_ERROR_None) eError = OMX_ErrorUndefined;
                        pPlat->pUVBuffer = nullptr;
                    }
                }
            }
        }
        VKMM_OSAL_Free(pPort->pBufferlist);
        pPort->pBufferlist = nullptr;
    }
    // Only after the loop, because the buffers above are handed back through this same plug-in.
    if (bSupplier && hMemPlugin != nullptr) {
        MemPlugin_DeInit(hMemPlugin);
        pPort->hMemPlugin = nullptr;
    }
    // The pools go last: the loop above still reads the headers and their platform records.
    if (c->pOutPrivatePool) VKMM_OSAL_Free(c->pOutPrivatePool);
    if (c->pPlatformPrivatePool) VKMM_OSAL_Free(c->pPlatformPrivatePool);
    if (c->pHdrPool) VKMM_OSAL_Free(c->pHdrPool);
    c->pOutPrivatePool = nullptr;
    c->pPlatformPrivatePool = nullptr;
    c->pHdrPool = nullptr;
    if (c->pQueue != nullptr) VKMM_OSAL_Free(c->pQueue);
    c->pQueue = nullptr;
    c->nWaiting = 0;
    c->nHead = 0;
    c->nFront = 0;
    c->nBufCount = 0;
    return eError;
}

OMX_ERRORTYPE NonTunnel_Queue(OMX_DIO_Handle hDIO, OMX_BUFFERHEADERTYPE* pBufHdr) {
    NonTunnelContext* c = ctx_of(hDIO);
    // Only this port's own headers enter its pipe. The pipe has room for
    // every one of them, so a full pipe means a header queued twice: the
    // write fails instead of waiting (it runs in the client's call).
    if (c == nullptr || c->pQueue == nullptr || !owns(c, pBufHdr)) return OMX_ErrorBadParameter;
    // LetGo requires this result, but queue has no use for it; cancel is the call that acts on it.
    bool bLastHolder = false;
    return OMX_DIO_LetGo(
        is_output(c), pBufHdr, [c, pBufHdr] { return put(c, pBufHdr); },
        [c, pBufHdr](OMX_U16 nRefCount) { return refcount_decrement_event(c, pBufHdr, nRefCount); }, &bLastHolder);
}

// Takes the first waiting header and gives the component a copy to work on. The original stays out
// of the ring until the client queues it again or cancel puts it back.
OMX_ERRORTYPE NonTunnel_Dequeue(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    NonTunnelContext* c = ctx_of(hDIO);
    if (pHeaderCopy == nullptr) return OMX_ErrorBadParameter;
    OMX_BUFFERHEADERTYPE* pHdr = nullptr;
    if (!take(c, &pHdr)) {
        OMX_DIO_FAILED("VKMM_OSAL_ERR_NONE == tStatus");
        return OMX_ErrorUndefined;
    }
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pHdr->pPlatformPrivate);
    // Renewed on each trip, because send, cancel and dup find the original header only through
    // this link.
    pPlat->pBufHeader = pHdr;
    if (pHdr->nFlags & OMX_DIO_FLAG_CODECCONFIG) {
        // On an input port this is attribute data, not stream data. The header returns to the
        // front still marked, and the warning tells the caller to fetch it with the
        // GetCtrlAttribute command; until then each dequeue gives the same warning.
        if (!is_output(c)) {
            if (!put_front(c, pHdr)) return OMX_ErrorUndefined;
            return (OMX_ERRORTYPE)OMX_VK_WarningAttributePending;
        }
        // On an output port the mark can be left over from SetAttribute, which sent the header out
        // with it. It is cleared so that the next data in the buffer is not taken for attributes.
        pHdr->nFlags &= ~OMX_DIO_FLAG_CODECCONFIG;
    }
    OMX_BASE_PortProperties* props = props_of(c);
    // Attributes are handled only when the port has some and the caller asks for them through
    // nAttrMask.
    if (props->nNumAttrs != 0 && pHeaderCopy->nAttrMask != 0) {
        OMX_U8* pArea;
        OMX_U32 nAreaSize;
        attr_area(pHdr, &pArea, &nAreaSize);
        OMX_ERRORTYPE eError;
        if (is_output(c)) {
            // Nothing has been written for this trip yet; a flag kept from the last one would
            // announce old attributes.
            pHdr->nFlags &= ~OMX_DIO_FLAG_ATTRIBUTES;
            eError = OMX_DIO_PlaceOutputAttrs(c->tCreateParams.hComponent, port_index(c), pArea, nAreaSize,
                                              pHeaderCopy);
        } else {
            eError = OMX_DIO_ReadInputAttrs(c->tCreateParams.hComponent, port_index(c), pArea, nAreaSize, pHdr,
                                            OMX_DIO_FLAG_ATTRIBUTES, pHeaderCopy);
            if (eError == OMX_ErrorStreamCorrupt) {
                // Items the client wrote do not fit: the buffer is refused
                // and goes straight back to the client.
                give_back(c, pHdr);
                return eError;
            }
        }
        if (eError != OMX_ErrorNone) return eError;
    }
    // Copied last, so that the copy carries the flags as changed above.
    pHeaderCopy->sHeader = *pHdr;
    return OMX_ErrorNone;
}

// Ends the component's use of a header: the copy is written back into the original, which then
// goes to the client. On an output port the attributes and the shared mark are added in between.
OMX_ERRORTYPE NonTunnel_Send(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    NonTunnelContext* c = ctx_of(hDIO);
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr) return OMX_ErrorBadParameter;
    *pHdr = pHeaderCopy->sHeader;
    OMX_BASE_PortProperties* props = props_of(c);
    // Attributes and sharing concern output only, so an input header goes home as it is.
    if (!is_output(c)) return give_back(c, pHdr);
    if (props->nNumAttrs != 0) {
        OMX_U8* pArea;
        OMX_U32 nAreaSize;
        attr_area(pHdr, &pArea, &nAreaSize);
        // Runs after the copy was written back, since a flag set in the header earlier would be
        // overwritten by it. On an error the client is not called.
        OMX_ERRORTYPE eError = OMX_DIO_WriteOutputAttrs(c->tCreateParams.hComponent, port_index(c), pArea,
                                                        nAreaSize, pHdr, OMX_DIO_FLAG_ATTRIBUTES, pHeaderCopy);
        if (eError != OMX_ErrorNone) return eError;
    }
    OMX_DIO_OutPortPrivate* pOut = OMX_DIO_OutOf(pHdr);
    // The count can change while other holders let go, so it is read under the header's mutex. The
    // mutex is released before the callback, so a client that queues the header again from inside
    // the callback does not meet it held by this call.
    VKMM_OSAL_ObtainMutex(pOut->hMutex, VKMM_OSAL_SUSPEND);
    if (pOut->nRefCount > 1) pHdr->nFlags |= OMX_DIO_FLAG_SHARED;
    VKMM_OSAL_ReleaseMutex(pOut->hMutex);
    return give_back(c, pHdr);
}

// Takes back a dequeue. To restore the order, cancel the latest header first: with A, B, C waiting
// and A and B taken, cancelling B and then A gives A, B, C again, while A and then B gives B, A,
// C.
OMX_ERRORTYPE NonTunnel_Cancel(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    NonTunnelContext* c = ctx_of(hDIO);
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr || c->pQueue == nullptr) return OMX_ErrorBadParameter;
    // The copy goes back into the header, the header first in line; a
    // shared output header only with its last holder, and then the
    // component's thread hears of it.
    bool bLastHolder = false;
    OMX_ERRORTYPE eError = OMX_DIO_LetGo(
        is_output(c), pHdr,
        [c, pHdr, pHeaderCopy] {
            *pHdr = pHeaderCopy->sHeader;
            return put_front(c, pHdr);
        },
        [c, pHdr](OMX_U16 nRefCount) { return refcount_decrement_event(c, pHdr, nRefCount); }, &bLastHolder);
    if (bLastHolder) OMX_DIO_NotifyData(c->tCreateParams.hComponent);
    return eError;
}

// Adds a holder to an output header and fills a second copy of it. Both copies carry the same
// platform record, so header_of() leads from either one to the same header and the same reference
// count.
OMX_ERRORTYPE NonTunnel_Dup(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy, OMX_DIO_HeaderCopy* pDupCopy) {
    NonTunnelContext* c = ctx_of(hDIO);
    if (!is_output(c)) return OMX_DIO_DupOnInput();
    OMX_BUFFERHEADERTYPE* pHdr = header_of(c, pHeaderCopy);
    if (pHdr == nullptr || pDupCopy == nullptr) return OMX_ErrorBadParameter;
    OMX_DIO_OutPortPrivate* pOut = OMX_DIO_OutOf(pHdr);
    if (VKMM_OSAL_ObtainMutex(pOut->hMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        OMX_DIO_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        OMX_DIO_RETURNING("OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    // The count is raised before the event, so the client is told the new number, and both happen
    // under one hold of the mutex.
    OMX_DIO_AddHolder(pOut);
    OMX_ERRORTYPE eError =
        refcount_event(c, c->tCreateParams.pPort->tRefCountNotify.bOnRefIncrement, pHeaderCopy, pOut->nRefCount);
    pDupCopy->sHeader = pHeaderCopy->sHeader;
    if (VKMM_OSAL_ReleaseMutex(pOut->hMutex) != VKMM_OSAL_ERR_NONE) {
        OMX_DIO_FAILED("tStatus == VKMM_OSAL_ERR_NONE");
        OMX_DIO_RETURNING("OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    return eError;
}

// Reads attribute data from the first waiting header and returns that header to the client. A
// header that is not marked as attribute data goes back to the front, so an early call costs the
// stream nothing.
OMX_ERRORTYPE NonTunnel_GetAttribute(NonTunnelContext* c, OMX_DIO_AttrDesc* pDesc) {
    OMX_BUFFERHEADERTYPE* pHdr = nullptr;
    if (pDesc == nullptr) return OMX_ErrorBadParameter;
    if (!take(c, &pHdr)) return OMX_DIO_PipeFailed();
    if ((pHdr->nFlags & OMX_DIO_FLAG_CODECCONFIG) == 0) {
        put_front(c, pHdr);
        return OMX_ErrorUndefined;
    }
    // The client states how much it filled: more than the buffer holds is
    // refused, and the buffer goes back to the client unread.
    if (pHdr->nFilledLen > pHdr->nAllocLen || pHdr->pBuffer == nullptr) {
        OMX_DIO_FAILED("pBufHdr->nFilledLen <= pBufHdr->nAllocLen");
        pHdr->nFlags &= ~OMX_DIO_FLAG_CODECCONFIG;
        if (is_output(c)) pHdr->nFilledLen = 0;
        give_back(c, pHdr);
        return OMX_ErrorBadParameter;
    }
    // The caller's room is too small: the header returns to the front still marked, and the needed
    // size is reported. With 40 bytes filled and room for 16, nAttributeSize becomes 40, and a
    // second call with 40 bytes gets the data.
    if (pDesc->nAttributeSize < pHdr->nFilledLen) {
        put_front(c, pHdr);
        pDesc->nAttributeSize = pHdr->nFilledLen;
        return (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize;
    }
    pDesc->nAttributeSize = pHdr->nFilledLen;
    if (pHdr->nFilledLen != 0) memcpy(pDesc->pAttributeData, pHdr->pBuffer, pHdr->nFilledLen);
    pHdr->nFlags &= ~OMX_DIO_FLAG_CODECCONFIG;
    // On an output port nFilledLen tells the client how much was produced; the attribute bytes
    // just consumed must not count as output.
    if (is_output(c)) pHdr->nFilledLen = 0;
    return give_back(c, pHdr);
}

// Sends attribute data to the client in the first waiting header, marked and returned at once. It
// does not pass through send, so no extra-data attributes are written with it.
OMX_ERRORTYPE NonTunnel_SetAttribute(NonTunnelContext* c, OMX_DIO_AttrDesc* pDesc) {
    OMX_BUFFERHEADERTYPE* pHdr = nullptr;
    if (pDesc == nullptr) return OMX_ErrorBadParameter;
    if (!take(c, &pHdr)) return OMX_DIO_PipeFailed();
    if (pHdr->nAllocLen < pDesc->nAttributeSize) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_OMX, "Cannot send attribute data, size is too large");
        // Back unmarked: it is an ordinary buffer again.
        put_front(c, pHdr);
        return OMX_ErrorInsufficientResources;
    }
    pHdr->nFlags |= OMX_DIO_FLAG_CODECCONFIG;
    pHdr->nFilledLen = pDesc->nAttributeSize;
    if (pDesc->nAttributeSize != 0) memcpy(pHdr->pBuffer, pDesc->pAttributeData, pDesc->nAttributeSize);
    return give_back(c, pHdr);
}

OMX_ERRORTYPE NonTunnel_Control(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR pParams) {
    NonTunnelContext* c = ctx_of(hDIO);
    // The commands in this range work on the ring, so they are refused before open and after
    // close. Numbers outside it fall through to the default case.
    if (c->pQueue == nullptr &&
        (nCmd >= OMX_DIO_CtrlCmd_Flush && nCmd <= OMX_DIO_CtrlCmd_SetCtrlAttribute))
        return OMX_ErrorBadParameter;
    switch (nCmd) {
    case OMX_DIO_CtrlCmd_Flush:
    case OMX_DIO_CtrlCmd_Stop: {
        // The count is fixed beforehand because the client may queue a header again from within
        // the callback. With 3 waiting and each queued again at once, 3 are returned and 3 remain;
        // looping until empty would not end.
        const OMX_U32 nCount = c->nWaiting;
        OMX_ERRORTYPE eError = OMX_ErrorNone;
        for (OMX_U32 i = 0; i < nCount; ++i) {
            OMX_BUFFERHEADERTYPE* pHdr = nullptr;
            if (!take(c, &pHdr)) return OMX_DIO_PipeFailed();
            eError = give_back(c, pHdr);
        }
        return eError;
    }
    case OMX_DIO_CtrlCmd_Start: {
        if (c->nWaiting == 0) {
            OMX_DIO_TRC(" Nothing to do ");
        } else {
            // Headers may already be waiting when the port starts; this tells the component about
            // them.
            OMX_DIO_NotifyData(c->tCreateParams.hComponent);
        }
        return OMX_ErrorNone;
    }
    case OMX_DIO_CtrlCmd_GetCtrlAttribute:
        return NonTunnel_GetAttribute(c, static_cast<OMX_DIO_AttrDesc*>(pParams));
    case OMX_DIO_CtrlCmd_SetCtrlAttribute:
        return NonTunnel_SetAttribute(c, static_cast<OMX_DIO_AttrDesc*>(pParams));
    default:
        VKMM_OSAL_TRACE_DEP_TRC(VKMM_OSAL_TRACEGRP_OMX, " Invalid Command received \n");
        return OMX_ErrorUnsupportedIndex;
    }
}

// The count is written before the end-of-stream test, so it is valid with the warning too. Only an
// input port gives that warning, and a port without a ring reports 0.
OMX_ERRORTYPE NonTunnel_GetCount(OMX_DIO_Handle hDIO, OMX_U32* pCount) {
    NonTunnelContext* c = ctx_of(hDIO);
    if (pCount == nullptr) return OMX_ErrorBadParameter;
    *pCount = c->pQueue != nullptr ? c->nWaiting : 0;
    if (!is_output(c) && c->tCreateParams.pPort->bEosReceived) return (OMX_ERRORTYPE)OMX_VK_WarningEosReceived;
    return OMX_ErrorNone;
}

}  // namespace

// Fills the handle from a constant table shared by every port of this kind. What differs between
// ports lives in the private context, whose size is passed along so that ctx_of() can treat
// pDIOPrivate as a NonTunnelContext.
extern "C" OMX_ERRORTYPE OMX_DIO_NonTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams) {
    static const OMX_DIO_Object tOps = {
        .pDIOPrivate = nullptr,
        .open = NonTunnel_Open,
        .close = NonTunnel_Close,
        .queue = NonTunnel_Queue,
        .dequeue = NonTunnel_Dequeue,
        .send = NonTunnel_Send,
        .cancel = NonTunnel_Cancel,
        .dup = NonTunnel_Dup,
        .control = NonTunnel_Control,
        .util = OMX_DIO_PluginUtil,
        .getcount = NonTunnel_GetCount,
        .deinit = OMX_DIO_FreePrivate,
        .bOpened = 0,
    };
    return OMX_DIO_InitPrivate(hDIO, pCreateParams, sizeof(NonTunnelContext), tOps);
}
