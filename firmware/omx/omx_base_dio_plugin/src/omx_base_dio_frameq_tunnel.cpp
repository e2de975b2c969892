// "OMX.DIO.PTFRAMEQ": the data I/O of a tunnel between two components of
// this firmware. The two ports share one named frame channel: the output
// port writes (takes an empty frame from the pools, fills it, puts it), the
// input port reads (gets a frame, consumes it, frees it to the pools). A
// frame carries one buffer of the buffer pool and, behind its fixed part,
// the buffer's header, whose pPlatformPrivate points back to the frame. The
// supplying port creates the channel at init and the two pools at open and
// hands the channel's name to the peer through the peer's SetConfig; the
// other port waits for that name before it joins. "PropTunClose" takes the
// tunnel down again.
#define VKMM_OSAL_TRACE_FILE "omx_base_dio_plugin/src/omx_base_dio_frameq_tunnel"

#include <stddef.h>
#include <string.h>

#include "framequeue.h"
#include "omx_base_dio_plugin.h"
#include "omx_dio_internal.h"
#include "omx_dio_trace.h"

namespace {

// One record per header the writer hands out (three words each); the
// tunnel itself does not read them.
struct OutPrivate {
    OMX_U32 aWords[3];
};

// tCreateParams must stay the first member, because the shared helpers find the create parameters
// at the start of the private record. The channel and the pools have separate flags because they
// live for different spans: the channel from init to deinit, the pools from open to close.
struct FrameQContext {
    OMX_DIO_CreateParams tCreateParams;   // cChannelName: the channel's name
    FrameQ_Handle hChannel;
    OMX_U32 nReserved;
    OMX_U32 eRole;                        // 1 writer (output port), 0 reader
    OutPrivate* pOutPrivatePool;          // supplier: 2 x N records
    OMX_U32 nOutPrivateEntries;
    OMX_U32 nOutPrivateNext;
    OMX_U32 bChannelCreated;              // this port made the channel: its deinit deletes it
    OMX_U32 bPoolsCreated;                // this port made the pools: its close deletes them
};

// A frame: the channel's fixed part, then the buffer's header.
struct TunnelFrame {
    // tFrame must come first: the code casts between FrameQ_Frame and TunnelFrame pointers.
    FrameQ_Frame tFrame;
    OMX_BUFFERHEADERTYPE tHeader;
};

static_assert(sizeof(TunnelFrame) == 104, "a tunnel frame is 104 bytes");
static_assert(offsetof(TunnelFrame, tHeader) % 8 == 0, "the header's time stamp stays 8-byte aligned");

const OMX_U32 kVersion1120 = 0x00020101;
// Travels in the same config as a channel name, so no channel may bear this name.
const char kCloseName[] = "PropTunClose";

FrameQContext* ctx_of(OMX_DIO_Handle hDIO) { return static_cast<FrameQContext*>(hDIO->pDIOPrivate); }
OMX_BASE_Port* port_of(FrameQContext* c) { return c->tCreateParams.pPort; }
bool is_supplier(OMX_BASE_Port* pPort) { return OMX_DIO_IsTunnelSupplier(pPort); }
OMX_PTR default_heap(FrameQContext* c) { return OMX_DIO_DefaultHeap(&c->tCreateParams); }
OMX_COMPONENTTYPE* peer_of(FrameQContext* c) { return static_cast<OMX_COMPONENTTYPE*>(port_of(c)->hTunnelComp); }

OMX_ERRORTYPE failed(const char* check, const char* returning, OMX_ERRORTYPE e) {
    OMX_DIO_FAILED(check);
    OMX_DIO_RETURNING(returning);
    return e;
}
OMX_ERRORTYPE channel_failed() { return failed("eAvcError == AVC_SUCCESS", "OMX_ErrorUndefined", OMX_ErrorUndefined); }

TunnelFrame* frame_of(const OMX_DIO_HeaderCopy* pCopy) {
    return pCopy != nullptr ? static_cast<TunnelFrame*>(pCopy->sHeader.pPlatformPrivate) : nullptr;
}

// A frame the channel's header pool really holds.
bool frame_ok(FrameQContext* c, const TunnelFrame* f) {
    // Guards each use of a frame that comes back in a copy: the caller could have changed
    // pPlatformPrivate, and after a close there is no channel. The channel is tested first because
    // its pool is read next.
    return c->hChannel != nullptr && f != nullptr && Shmem_IsBlock(c->hChannel->hHdrPool, f);
}

void data_notify(void* pArg, void*) {
    OMX_DIO_NotifyData(static_cast<FrameQContext*>(pArg)->tCreateParams.hComponent);
}

// Sends a name to the peer's port as its channel name.
OMX_ERRORTYPE send_channel_name(FrameQContext* c, const char* cName) {
    // The peer is addressed with its own port index, nTunnelPort. The buffer is zeroed and strncpy
    // leaves its last byte alone, so a longer name is cut but always terminated. The buffer is
    // freed as soon as SetConfig returns, so the name is valid only during the call.
    auto* pBuf = static_cast<char*>(VKMM_OSAL_Malloc(OMX_BASE_NAME_SIZE, 1, 0, 0, default_heap(c)));
    if (pBuf == nullptr)
        return failed("NULL != sConfigChannelName.cChannelName", "OMX_ErrorUndefined", OMX_ErrorUndefined);
    memset(pBuf, 0, OMX_BASE_NAME_SIZE);
    strncpy(pBuf, cName, OMX_BASE_NAME_SIZE - 1);
    OMX_VK_CONFIG_CHANNELNAME tConfig;
    tConfig.nSize = sizeof tConfig;
    tConfig.nVersion.nVersion = kVersion1120;
    tConfig.nPortIndex = port_of(c)->nTunnelPort;
    tConfig.pChannelName = pBuf;
    OMX_COMPONENTTYPE* pPeer = peer_of(c);
    OMX_ERRORTYPE eError = pPeer->SetConfig(pPeer, (OMX_INDEXTYPE)OMX_VK_IndexConfigChannelName, &tConfig);
    VKMM_OSAL_Free(pBuf);
    if (eError != OMX_ErrorNone) return failed("OMX_ErrorNone == eError", "OMX_ErrorUndefined", OMX_ErrorUndefined);
    return OMX_ErrorNone;
}

void delete_pools(FrameQContext* c) {
    if (!c->bPoolsCreated) return;
    Shmem_Delete(c->tCreateParams.cBufPoolName);
    Shmem_Delete(c->tCreateParams.cHdrPoolName);
    c->bPoolsCreated = 0;
}

// What an open made, taken back when the open fails.
void undo_open(FrameQContext* c) {
    // Can run at any stage of an open and more than once: each part is tested and then cleared.
    // The channel is closed before the pools it works on are deleted.
    if (c->hChannel != nullptr) FrameQ_Close(c->hChannel);
    c->hChannel = nullptr;
    if (c->pOutPrivatePool != nullptr) VKMM_OSAL_Free(c->pOutPrivatePool);
    c->pOutPrivatePool = nullptr;
    delete_pools(c);
}

OMX_ERRORTYPE FrameQ_DioOpen(OMX_DIO_Handle hDIO, OMX_DIO_OpenParams* pOpenParams) {
    FrameQContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = port_of(c);
    if (pOpenParams == nullptr) return OMX_ErrorBadParameter;
    c->eRole = pOpenParams->bOutputPort ? FRAMEQ_ROLE_WRITER : FRAMEQ_ROLE_READER;
    FrameQ_OpenParams tOpen = {c->eRole, pOpenParams->bAccessFlag != 0 ? 1u : 0u};
    OMX_ERRORTYPE eError = OMX_ErrorNone;

    // The two ports meet here: the supplier prepares everything and then sends the name, while the
    // other port sleeps until it comes. The order inside this branch matters, as cChannelName may
    // be used only after the semaphore is obtained.
    if (!is_supplier(pPort)) {
        // The supplier's channel name releases the semaphore (through the
        // base's SetConfig); so does a component that is being torn down.
        if (VKMM_OSAL_ObtainSemaphore(pPort->hPortSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
            return failed("VKMM_OSAL_ERR_NONE == tStatus", "OMX_ErrorUndefined", OMX_ErrorUndefined);
        if (OMX_BASE_IsEnding(c->tCreateParams.hComponent))
            return failed("!bEnding", "OMX_ErrorUndefined", OMX_ErrorUndefined);
        if (FrameQ_Open(c->tCreateParams.cChannelName, &tOpen, &c->hChannel) != AVC_SUCCESS) {
            c->hChannel = nullptr;
            return channel_failed();
        }
    } else {
        OMX_COMPONENTTYPE* pPeer = peer_of(c);
        OMX_PARAM_PORTDEFINITIONTYPE tPeerDef;
        memset(&tPeerDef, 0, sizeof tPeerDef);
        tPeerDef.nSize = sizeof tPeerDef;
        tPeerDef.nVersion.nVersion = kVersion1120;
        tPeerDef.nPortIndex = pPort->nTunnelPort;
        if (pPeer->GetParameter(pPeer, OMX_IndexParamPortDefinition, &tPeerDef) != OMX_ErrorNone)
            return failed("OMX_ErrorNone == eError", "OMX_ErrorUndefined", OMX_ErrorUndefined);
        // The larger of the two counts is used for both sides. With 4 here and 6 at the peer, N is
        // 6, which gives 6 buffers, 12 frames and 12 private records.
        OMX_U32 N = pPort->sPortDef.nBufferCountActual > tPeerDef.nBufferCountActual
                        ? pPort->sPortDef.nBufferCountActual
                        : tPeerDef.nBufferCountActual;
        if (N == 0 || N > OMX_BASE_MAX_BUFFER_COUNT)
            return failed("(0 < nBufferCountActual) && (nBufferCountActual <= OMX_BASE_MAX_BUFFER_COUNT)",
                          "OMX_ErrorBadParameter", OMX_ErrorBadParameter);
        pPort->sPortDef.nBufferCountActual = N;
        OMX_BASE_PortProperties* props = OMX_DIO_PropsOf(&c->tCreateParams);
        Shmem_Params tBuf = {sizeof(Shmem_Params), N, pPort->sPortDef.nBufferSize,
                             props->hBufferHeap ? props->hBufferHeap : default_heap(c)};
        Shmem_Params tHdr = {sizeof(Shmem_Params), 2 * N, sizeof(TunnelFrame), default_heap(c)};
        if (Shmem_Create(c->tCreateParams.cBufPoolName, &tBuf) != AVC_SUCCESS) return channel_failed();
        if (Shmem_Create(c->tCreateParams.cHdrPoolName, &tHdr) != AVC_SUCCESS) {
            // bPoolsCreated is still 0 here, so delete_pools would do nothing; the first pool is
            // deleted by hand.
            Shmem_Delete(c->tCreateParams.cBufPoolName);
            return channel_failed();
        }
        c->bPoolsCreated = 1;
        if (FrameQ_Open(c->tCreateParams.cChannelName, &tOpen, &c->hChannel) != AVC_SUCCESS) {
            c->hChannel = nullptr;
            undo_open(c);
            return channel_failed();
        }
        c->nOutPrivateEntries = 2 * N;
        c->pOutPrivatePool = static_cast<OutPrivate*>(
            VKMM_OSAL_Malloc(c->nOutPrivateEntries * sizeof(OutPrivate), 1, 0, 0, default_heap(c)));
        if (c->pOutPrivatePool == nullptr) {
            undo_open(c);
            return failed("NULL != pContext->pOutPrivatePool", "OMX_ErrorInsufficientResources",
                          OMX_ErrorInsufficientResources);
        }
        memset(c->pOutPrivatePool, 0, c->nOutPrivateEntries * sizeof(OutPrivate));
        c->nOutPrivateNext = 0;
        // Sent last, since the peer may open the channel as soon as it has the name: pools and
        // records must be ready by then. If the peer refuses, all of it is taken back.
        eError = send_channel_name(c, c->tCreateParams.cChannelName);
        if (eError != OMX_ErrorNone) {
            undo_open(c);
            return failed("OMX_ErrorNone == eError", "eError", eError);
        }
    }
    // Both roles get here only with an open channel. The flag is set before the event, so whoever
    // the event wakes finds the port populated.
    pPort->sPortDef.bPopulated = OMX_TRUE;
    VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_POPULATED, VKMM_OSAL_EVENT_OR);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FrameQ_DioClose(OMX_DIO_Handle hDIO) {
    FrameQContext* c = ctx_of(hDIO);
    OMX_BASE_Port* pPort = port_of(c);
    // Each side closes its own channel handle first. The supplier then has the peer close too and
    // only after that deletes the pools, which the peer's channel may use until its close has run.
    if (c->hChannel != nullptr) FrameQ_Close(c->hChannel);
    c->hChannel = nullptr;
    if (!c->bPoolsCreated) {
        // Lets the supplier's "PropTunClose" on this port return.
        VKMM_OSAL_ReleaseSemaphore(pPort->hPortSem);
    } else {
        if (c->pOutPrivatePool != nullptr) VKMM_OSAL_Free(c->pOutPrivatePool);
        c->pOutPrivatePool = nullptr;
        // The peer's base marks its port unpopulated and returns once the
        // peer's own close has run.
        OMX_ERRORTYPE eError = send_channel_name(c, kCloseName);
        if (eError != OMX_ErrorNone) return failed("OMX_ErrorNone == eError", "eError", eError);
        delete_pools(c);
        VKMM_OSAL_SetEvent(pPort->hPortEvent, OMX_BASE_PORT_EVENT_UNPOPULATED, VKMM_OSAL_EVENT_OR);
    }
    pPort->sPortDef.bPopulated = OMX_FALSE;
    return OMX_ErrorNone;
}

// Frames come from the channel, so a header handed in here is not kept and the call just succeeds.
OMX_ERRORTYPE FrameQ_DioQueue(OMX_DIO_Handle, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

OMX_ERRORTYPE FrameQ_DioDequeue(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    FrameQContext* c = ctx_of(hDIO);
    if (pHeaderCopy == nullptr) return OMX_ErrorBadParameter;
    if (c->hChannel == nullptr) return channel_failed();
    FrameQ_Frame* pFrame = nullptr;
    if (c->eRole == FRAMEQ_ROLE_WRITER) {
        if (FrameQ_Alloc(c->hChannel, &pFrame) != AVC_SUCCESS) return channel_failed();
        auto* f = reinterpret_cast<TunnelFrame*>(pFrame);
        // A frame from the pool may still hold the header of its last use, so the writer builds a
        // new one from zero.
        memset(&f->tHeader, 0, sizeof f->tHeader);
        f->tHeader.nSize = sizeof(OMX_BUFFERHEADERTYPE);
        f->tHeader.nVersion.nVersion = kVersion1120;
        f->tHeader.pBuffer = static_cast<OMX_U8*>(f->tFrame.pFrameBuf);
        f->tHeader.nAllocLen = f->tFrame.nFrameBufSize;
        // This is the way back from a copy to its frame: send, cancel and dup find the frame
        // through this pointer alone.
        f->tHeader.pPlatformPrivate = f;
        if (c->pOutPrivatePool != nullptr) {
            // The records are given out in a ring without a check for use: with 12 entries, index
            // 11 is followed by 0. A writer that is not the supplier has no records and leaves the
            // pointer NULL.
            f->tHeader.pOutputPortPrivate = &c->pOutPrivatePool[c->nOutPrivateNext];
            c->nOutPrivateNext = (c->nOutPrivateNext + 1) % c->nOutPrivateEntries;
        }
        pHeaderCopy->sHeader = f->tHeader;
        return OMX_ErrorNone;
    }
    if (FrameQ_Get(c->hChannel, &pFrame) != AVC_SUCCESS) return channel_failed();
    auto* f = reinterpret_cast<TunnelFrame*>(pFrame);
    // Set again on the reader's side, so the copy points to the frame just received whatever the
    // stored header said.
    f->tHeader.pPlatformPrivate = f;
    pHeaderCopy->sHeader = f->tHeader;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FrameQ_DioSend(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    FrameQContext* c = ctx_of(hDIO);
    TunnelFrame* f = frame_of(pHeaderCopy);
    if (!frame_ok(c, f)) return channel_failed();
    // The caller works on the copy, so a filled length, flags or a time stamp set there reach the
    // other side only because the header is written back into the frame. After a successful call
    // the frame is no longer the caller's.
    f->tHeader = pHeaderCopy->sHeader;
    uint32_t s = c->eRole == FRAMEQ_ROLE_WRITER ? FrameQ_Put(c->hChannel, &f->tFrame)
                                                 : FrameQ_Free(c->hChannel, &f->tFrame);
    return s == AVC_SUCCESS ? OMX_ErrorNone : channel_failed();
}

OMX_ERRORTYPE FrameQ_DioCancel(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy) {
    FrameQContext* c = ctx_of(hDIO);
    TunnelFrame* f = frame_of(pHeaderCopy);
    if (!frame_ok(c, f)) return channel_failed();
    f->tHeader = pHeaderCopy->sHeader;
    // A cancel takes back the dequeue: the writer's unused frame goes to the pools, while the
    // reader's is put back with FrameQ_Unget and does not count as consumed.
    uint32_t s = c->eRole == FRAMEQ_ROLE_WRITER ? FrameQ_Free(c->hChannel, &f->tFrame)
                                                 : FrameQ_Unget(c->hChannel, &f->tFrame);
    return s == AVC_SUCCESS ? OMX_ErrorNone : channel_failed();
}

OMX_ERRORTYPE FrameQ_DioDup(OMX_DIO_Handle hDIO, OMX_DIO_HeaderCopy* pHeaderCopy, OMX_DIO_HeaderCopy* pDupCopy) {
    FrameQContext* c = ctx_of(hDIO);
    TunnelFrame* f = frame_of(pHeaderCopy);
    FrameQ_Frame* pNew = nullptr;
    if (pDupCopy == nullptr || !frame_ok(c, f) || FrameQ_Dup(c->hChannel, &f->tFrame, &pNew) != AVC_SUCCESS)
        return channel_failed();
    auto* d = reinterpret_cast<TunnelFrame*>(pNew);
    // The new frame needs its own back pointer; otherwise a send of the dup copy would act on the
    // original frame a second time. Each of the two copies has to be sent or cancelled by itself.
    d->tHeader.pPlatformPrivate = d;
    pDupCopy->sHeader = d->tHeader;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FrameQ_DioControl(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR) {
    FrameQContext* c = ctx_of(hDIO);
    // Without an open channel there is nothing to flush or watch, so every command counts as done.
    if (c->hChannel == nullptr) return OMX_ErrorNone;
    switch (nCmd) {
    // Flush and stop do the same and act only for the reader; for the writer they change nothing.
    // The number of flushed frames is not reported.
    case OMX_DIO_CtrlCmd_Flush:
    case OMX_DIO_CtrlCmd_Stop:
        if (c->eRole == FRAMEQ_ROLE_READER) {
            uint32_t n = 0;
            FrameQ_Flush(c->hChannel, &n);
        }
        break;
    case OMX_DIO_CtrlCmd_Start:
        // The context goes along as the callback's argument, so it must outlive the channel
        // handle: the deinit closes the channel before it frees the context.
        FrameQ_RegisterNotify(c->hChannel, SHMEM_NOTIFY_ALWAYS, 0, data_notify, c);
        break;
    // Other commands, the attribute commands 4 and 5 among them, do nothing and still return
    // OMX_ErrorNone.
    default:
        break;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FrameQ_DioGetCount(OMX_DIO_Handle hDIO, OMX_U32* pCount) {
    FrameQContext* c = ctx_of(hDIO);
    if (pCount == nullptr) return OMX_ErrorBadParameter;
    *pCount = 0;
    if (c->hChannel == nullptr) return OMX_ErrorNone;
    uint32_t n = 0;
    // What is counted depends on the role: free buffers for the writer, waiting frames for the
    // reader. If the call fails, the count stays 0 and the result is still OMX_ErrorNone.
    uint32_t s = c->eRole == FRAMEQ_ROLE_WRITER ? FrameQ_GetNumFreeBufs(c->hChannel, &n)
                                                 : FrameQ_GetNumFrames(c->hChannel, &n);
    if (s == AVC_SUCCESS) *pCount = n;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FrameQ_DioDeinit(OMX_DIO_Handle hDIO) {
    FrameQContext* c = ctx_of(hDIO);
    if (c == nullptr) return OMX_ErrorNone;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    undo_open(c);   // a close that ended early left these
    // The channel was closed just above and is deleted only by the port that made it. A failed
    // delete is reported, but the context is freed all the same.
    if (c->bChannelCreated && FrameQ_Delete(c->tCreateParams.cChannelName) != AVC_SUCCESS)
        eError = channel_failed();
    VKMM_OSAL_Free(c);
    hDIO->pDIOPrivate = nullptr;
    return eError;
}

}  // namespace

extern "C" OMX_ERRORTYPE OMX_DIO_FrameQTunnel_Init(OMX_DIO_Handle hDIO, OMX_DIO_CreateParams* pCreateParams) {
    // No util of its own: the framework serves the port's attribute commands.
    static const OMX_DIO_Object tOps = {
        .pDIOPrivate = nullptr,
        .open = FrameQ_DioOpen,
        .close = FrameQ_DioClose,
        .queue = FrameQ_DioQueue,
        .dequeue = FrameQ_DioDequeue,
        .send = FrameQ_DioSend,
        .cancel = FrameQ_DioCancel,
        .dup = FrameQ_DioDup,
        .control = FrameQ_DioControl,
        .util = nullptr,
        .getcount = FrameQ_DioGetCount,
        .deinit = FrameQ_DioDeinit,
        .bOpened = 0,
    };
    OMX_ERRORTYPE eError = OMX_DIO_InitPrivate(hDIO, pCreateParams, sizeof(FrameQContext), tOps);
    if (eError != OMX_ErrorNone) return eError;
    FrameQContext* c = ctx_of(hDIO);
    // The pool names arrive in fixed 32-byte arrays that need not be terminated, so the last byte
    // is forced to zero before they are used as strings.
    c->tCreateParams.cBufPoolName[sizeof c->tCreateParams.cBufPoolName - 1] = '\0';
    c->tCreateParams.cHdrPoolName[sizeof c->tCreateParams.cHdrPoolName - 1] = '\0';

    OMX_BASE_Port* pPort = pCreateParams->pPort;
    // The supplier creates the channel already at init, with only the names of the pools; the
    // pools themselves follow at open, where the peer is asked for its buffer count.
    if (is_supplier(pPort)) {
        FrameQ_Params tParams;
        memset(&tParams, 0, sizeof tParams);
        tParams.nParamsSize = sizeof tParams;
        tParams.nFrameSize = sizeof(TunnelFrame);
        tParams.nFrameAlign = 0;
        tParams.nBufSize = pPort->sPortDef.nBufferSize;
        tParams.nBufAlign = pPort->sPortDef.nBufferAlignment;
        memcpy(tParams.cBufPoolName, c->tCreateParams.cBufPoolName, sizeof tParams.cBufPoolName);
        memcpy(tParams.cHdrPoolName, c->tCreateParams.cHdrPoolName, sizeof tParams.cHdrPoolName);
        if (FrameQ_Create(c->tCreateParams.cChannelName, &tParams) != AVC_SUCCESS) {
            // OMX_DIO_Init frees only the object when an init fails, so the context has to be
            // freed here.
            VKMM_OSAL_Free(c);
            hDIO->pDIOPrivate = nullptr;
            return channel_failed();
        }
        c->bChannelCreated = 1;
    }
    return OMX_ErrorNone;
}
