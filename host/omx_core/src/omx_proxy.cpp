// The proxy: the IL entries of a host handle, each forwarded as one
// skeleton call to the firmware component behind it, and the delivery of
// the firmware's callbacks to the client. The firmware's buffer headers
// exist once, in the firmware; the client gets host headers, mapped to the
// firmware's by the address the firmware returned.
#include <algorithm>
#include <cstring>

#include "link_tiledmem.h"
#include "omx_host_internal.h"

namespace omxhost {
namespace {

// Turns the IL entries of a host handle into skeleton calls and queued callbacks into calls of the
// client's functions. proxy_install puts the entries into the handle's table; those that need the
// firmware check their arguments, write the request words and hand over to skel_call. UseBuffer
// and AllocateBuffer pair a host header with a firmware header address in make_header; later
// buffer calls find the pair by host pointer, and deliver finds it by firmware address. Header
// lists, callbacks and counters are guarded by the process's m, which is released before client
// code runs.
Proxy* proxy_of(OMX_HANDLETYPE h) { return static_cast<Proxy*>(h); }

// A message word has 32 bits, so a pointer sent this way has to fit in them to come back unchanged
// through deliver.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The client's header of this proxy, or null.
HostHeader* header_of(Proxy* p, const OMX_BUFFERHEADERTYPE* hdr) {
    // Compares the address only and does not read *hdr, so a header that was freed or belongs to
    // another component gives null. The result is used after the lock is gone and lives until
    // FreeBuffer or the end of the proxy.
    std::lock_guard<std::mutex> lk(p->proc->m);
    for (HostHeader* h : p->headers)
        if (&h->hdr == hdr) return h;
    return nullptr;
}

// Takes no lock: deliver calls it with m held, and a std::mutex cannot be locked twice by one
// thread.
HostHeader* header_by_fw(Proxy* p, uint32_t fwHeader) {
    for (HostHeader* h : p->headers)
        if (h->fwHeader == fwHeader) return h;
    return nullptr;
}

// Shared by the parameter and config entries. The whole structure goes out in both directions,
// because a get also needs the fields the client filled in, such as the port; only a get copies
// the reply back over it.
OMX_ERRORTYPE param_call(OMX_HANDLETYPE h, uint32_t pos, OMX_INDEXTYPE index, OMX_PTR s, bool get) {
    if (!h || !s) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    // An IL structure begins with nSize and nVersion, 4 bytes each, so a size below 8 cannot be
    // one.
    uint32_t nSize = get_word(s, 0);
    if (nSize < 8) return OMX_ErrorBadParameter;
    // The structure starts 16 bytes into the parameter area: one of 48 bytes needs
    // RPC_MSG_PARAM_BASE + 64 bytes of data.
    constexpr uint32_t kOfs = 16;
    return skel_call(
        p->proc, pos, RPC_MSG_PARAM_BASE + kOfs + nSize,
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_PARAM_INDEX, uint32_t(index));
            set_word(d, RPC_PARAM_OFS, kOfs);
            memcpy(d + RPC_MSG_PARAM_BASE + kOfs, s, nSize);
        },
        [&](const uint8_t* d) {
            // Uses the size read before the call, so the reply cannot change how much is written
            // to s. The copy is made whenever the skeleton accepted the call, even if the
            // component itself returned an error.
            if (get) memcpy(s, d + RPC_MSG_PARAM_BASE + kOfs, nSize);
        });
}

// This entry and the three after it differ only in the row they call and in whether the reply is
// copied back.
OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    return param_call(h, RPC_SKEL_POS_GetParameter, i, s, true);
}
OMX_ERRORTYPE SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    return param_call(h, RPC_SKEL_POS_SetParameter, i, s, false);
}
OMX_ERRORTYPE GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    return param_call(h, RPC_SKEL_POS_GetConfig, i, s, true);
}
OMX_ERRORTYPE SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    return param_call(h, RPC_SKEL_POS_SetConfig, i, s, false);
}

OMX_ERRORTYPE GetState(OMX_HANDLETYPE h, OMX_STATETYPE* pState) {
    if (!h || !pState) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    return skel_call(
        p->proc, RPC_SKEL_POS_GetState, RPC_GETSTATE_SIZE, [&](uint8_t* d) { set_word(d, RPC_MSG_CONTEXT, p->fwContext); },
        [&](const uint8_t* d) {
            // On a component error *pState keeps its old value.
            if (get_word(d, RPC_MSG_OMXERROR) == 0) *pState = OMX_STATETYPE(get_word(d, RPC_GETSTATE_STATE));
        });
}

OMX_ERRORTYPE GetExtensionIndex(OMX_HANDLETYPE h, OMX_STRING name, OMX_INDEXTYPE* pIndex) {
    if (!h || !name || !pIndex) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    // Counts the terminator, so 127 characters give 128 and pass, while an unterminated run of 128
    // gives 129 and is refused.
    const uint32_t len = uint32_t(strnlen(name, 128)) + 1;
    if (len > 128) return OMX_ErrorBadParameter;
    constexpr uint32_t kOfs = 8;
    // The answer's index comes back in the place of the name, so at least 4 bytes are reserved
    // there: the name "A" needs only 2, but a whole word is read.
    return skel_call(
        p->proc, RPC_SKEL_POS_GetExtensionIndex, RPC_MSG_PARAM_BASE + kOfs + std::max(len, 4u),
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_EXTINDEX_OFS, kOfs);
            memcpy(d + RPC_MSG_PARAM_BASE + kOfs, name, len);
        },
        [&](const uint8_t* d) {
            if (get_word(d, RPC_MSG_OMXERROR) == 0) *pIndex = OMX_INDEXTYPE(get_word(d, RPC_MSG_PARAM_BASE + kOfs));
        });
}

OMX_ERRORTYPE GetComponentVersion(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE* comp, OMX_VERSIONTYPE* ilVersion,
                                  OMX_UUIDTYPE* uuid) {
    if (!h || !name || !comp || !ilVersion || !uuid) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    return skel_call(
        p->proc, RPC_SKEL_POS_GetComponentVersion, RPC_MSG_PARAM_BASE + RPC_VERSION_BLOCK_SIZE,
        [&](uint8_t* d) { set_word(d, RPC_MSG_CONTEXT, p->fwContext); },
        [&](const uint8_t* d) {
            // On an error none of the outputs is written.
            if (get_word(d, RPC_MSG_OMXERROR) != 0) return;
            const uint8_t* b = d + RPC_MSG_PARAM_BASE;
            // The client's name buffer must hold 128 bytes. The versions follow at 128 and 132 and
            // the UUID at 136.
            memcpy(name, b, 128);
            memcpy(comp, b + 128, 4);
            memcpy(ilVersion, b + 132, 4);
            memcpy(*uuid, b + 136, sizeof(OMX_UUIDTYPE));
        });
}

OMX_ERRORTYPE SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR cmdData) {
    if (!h) return OMX_ErrorBadParameter;
    // A mark command reads an OMX_MARKTYPE from cmdData, so null is refused for it. For other
    // commands cmdData is ignored and that part of the message stays zero.
    if (cmd == OMX_CommandMarkBuffer && !cmdData) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    constexpr uint32_t kOfs = 16;
    return skel_call(
        p->proc, RPC_SKEL_POS_SendCommand, RPC_MSG_PARAM_BASE + kOfs + sizeof(OMX_MARKTYPE),
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_CMD_COMMAND, uint32_t(cmd));
            set_word(d, RPC_CMD_PARAM, param);
            set_word(d, RPC_CMD_DATA_OFS, kOfs);
            if (cmd == OMX_CommandMarkBuffer) memcpy(d + RPC_MSG_PARAM_BASE + kOfs, cmdData, sizeof(OMX_MARKTYPE));
        },
        [](const uint8_t*) {});
}

// A new host header from the firmware's header copy and platform-private
// copy; pBuffer is the host's view of the buffer.
HostHeader* make_header(Proxy* p, const uint8_t* d, uint32_t fwHeader, uint32_t copyOfs, uint32_t ppOfsWord,
                        OMX_PTR appPriv, OMX_U8* hostBuffer) {
    // Runs inside the read function of a skeleton call, on the link processor. The new header
    // belongs to the proxy: FreeBuffer deletes it, or proxy_destroy if the client never frees it.
    auto* hh = new HostHeader{};
    const uint8_t* c = d + copyOfs;
    OMX_BUFFERHEADERTYPE& b = hh->hdr;
    b.nSize = sizeof(OMX_BUFFERHEADERTYPE);
    b.nVersion.nVersion = get_word(c, RPC_HDR_nVersion);
    b.pBuffer = hostBuffer;
    b.nAllocLen = get_word(c, RPC_HDR_nAllocLen);
    b.nFilledLen = get_word(c, RPC_HDR_nFilledLen);
    b.nOffset = get_word(c, RPC_HDR_nOffset);
    // The client's own pointer, not the word that went through the firmware.
    b.pAppPrivate = appPriv;
    b.nTickCount = get_word(c, RPC_HDR_nTickCount);
    // The low word comes first: words 0x10 and 1 make 0x100000010.
    b.nTimeStamp = OMX_TICKS(uint64_t(get_word(c, RPC_HDR_nTimeStamp)) |
                             (uint64_t(get_word(c, RPC_HDR_nTimeStamp + 4)) << 32));
    b.nFlags = get_word(c, RPC_HDR_nFlags);
    b.nInputPortIndex = get_word(c, RPC_HDR_nInputPortIndex);
    b.nOutputPortIndex = get_word(c, RPC_HDR_nOutputPortIndex);
    // An offset from RPC_MSG_PARAM_BASE; 0 means the firmware sent no record, and pPlatformPrivate
    // stays null.
    const uint32_t ppOfs = get_word(d, ppOfsWord);
    if (ppOfs) {
        memcpy(hh->platformPrivate, d + RPC_MSG_PARAM_BASE + ppOfs, sizeof hh->platformPrivate);
        uint32_t uv = hh->platformPrivate[RPC_PP_UVBUFFER_WORD];
        // The firmware's address means nothing to the client, so the copy gets the host's view.
        // fw_uv turns it back when the buffer is sent.
        hh->platformPrivate[RPC_PP_UVBUFFER_WORD] = addr(host_address(uv));
        b.pPlatformPrivate = hh->platformPrivate;
    }
    hh->fwHeader = fwHeader;
    // Registered before the client's call returns, so that a callback naming this firmware header
    // can already be matched.
    std::lock_guard<std::mutex> lk(p->proc->m);
    p->headers.push_back(hh);
    return hh;
}

OMX_ERRORTYPE UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** ppHdr, OMX_U32 port, OMX_PTR appPriv, OMX_U32 size,
                        OMX_U8* buffer) {
    if (!h || !ppHdr || !buffer) return OMX_ErrorBadParameter;
    *ppHdr = nullptr;
    Proxy* p = proxy_of(h);
    // A result of 0 means that buffer is not in the tiled window and has to be read as a
    // descriptor.
    uint32_t fwBuf = fw_address(buffer), fwUv = 0;
    OMX_U8* hostBuf = buffer;
    if (!fwBuf) {
        // Not memory the firmware reaches: a tiled buffer descriptor
        // {tiled address, 1 for an NV12 pair / 0 for a 1-D block}, whose
        // address the tiled-memory manager must know.
        uint32_t desc[2];
        memcpy(desc, buffer, sizeof desc);
        uint32_t blocks[2] = {};
        // A tiled address of 0 leaves n at 0, which the test below refuses for either kind.
        const uint32_t n = desc[0] ? LinkTiledMem_blocksOf(desc[0], blocks, 2) : 0;
        const bool pageView = LinkTiledMem_pitchOf(desc[0]) == LinkTiledMem_PAGE;
        // Flag 1 passes only with two blocks, and flag 0 only with one block of page pitch. Flag 1
        // with one block, flag 0 with two, or a flag of 2 is a bad parameter.
        if (desc[1] == 1 ? n != 2 : (desc[1] != 0 || n != 1 || !pageView)) return OMX_ErrorBadParameter;
        fwBuf = blocks[0];
        fwUv = desc[1] == 1 ? blocks[1] : 0;
        // The client's header will point at the mapped memory, not at the descriptor it passed in.
        hostBuf = static_cast<OMX_U8*>(host_address(fwBuf));
        if (!hostBuf) return OMX_ErrorBadParameter;
    }
    HostHeader* hh = nullptr;
    OMX_ERRORTYPE e = skel_call(
        p->proc, RPC_SKEL_POS_UseBuffer, RPC_USEBUF_MIN_SIZE,
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_USEBUF_PORT, port);
            set_word(d, RPC_USEBUF_APPPRIVATE, addr(appPriv));
            set_word(d, RPC_USEBUF_SIZE, size);
            set_word(d, RPC_USEBUF_BUFFER, fwBuf);
            set_word(d, RPC_USEBUF_UVBUFFER, fwUv);   // the firmware's second buffer (0: none)
        },
        [&](const uint8_t* d) {
            // With no header made, hh stays null and *ppHdr keeps the null set at the start.
            if (get_word(d, RPC_MSG_OMXERROR) != 0) return;
            hh = make_header(p, d, get_word(d, RPC_USEBUF_OUT_HEADER), RPC_USEBUF_COPY, RPC_USEBUF_OUT_PP_OFS, appPriv,
                             hostBuf);
        });
    if (e == OMX_ErrorNone && hh) {
        // hostBuf differs from buffer only when a descriptor was passed; a plain pointer keeps the
        // values make_header set.
        if (hostBuf != buffer) {
            // What the filters check of a header; a pair's chroma block is
            // the platform-private second buffer.
            hh->hdr.nSize = 80;
            hh->hdr.nVersion.nVersion = 0x00020101;
            if (fwUv) {
                // Written whatever record the firmware returned, so a pair always has its second
                // block here, and a header that had no record gets one.
                hh->platformPrivate[RPC_PP_UVBUFFER_WORD] = addr(host_address(fwUv));
                hh->hdr.pPlatformPrivate = hh->platformPrivate;
            }
        }
        hh->port = port;
        *ppHdr = &hh->hdr;
    }
    return e;
}

OMX_ERRORTYPE AllocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** ppHdr, OMX_U32 port, OMX_PTR appPriv,
                             OMX_U32 size) {
    if (!h || !ppHdr) return OMX_ErrorBadParameter;
    *ppHdr = nullptr;
    Proxy* p = proxy_of(h);
    HostHeader* hh = nullptr;
    OMX_ERRORTYPE e = skel_call(
        p->proc, RPC_SKEL_POS_AllocateBuffer, RPC_ALLOCBUF_MIN_SIZE,
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_ALLOCBUF_PORT, port);
            set_word(d, RPC_ALLOCBUF_APPPRIVATE, addr(appPriv));
            set_word(d, RPC_ALLOCBUF_SIZE, size);
        },
        [&](const uint8_t* d) {
            if (get_word(d, RPC_MSG_OMXERROR) != 0) return;
            // The firmware chose the memory, so its address is read from the returned header copy
            // and mapped into the host's view.
            uint32_t fwBuf = get_word(d, RPC_ALLOCBUF_COPY + RPC_HDR_pBuffer);
            hh = make_header(p, d, get_word(d, RPC_ALLOCBUF_OUT_HEADER), RPC_ALLOCBUF_COPY, RPC_ALLOCBUF_OUT_PP_OFS,
                             appPriv, static_cast<OMX_U8*>(host_address(fwBuf)));
        });
    if (e == OMX_ErrorNone && hh) {
        hh->port = port;
        *ppHdr = &hh->hdr;
    }
    return e;
}

OMX_ERRORTYPE FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) {
    if (!h || !hdr) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    HostHeader* hh = header_of(p, hdr);
    // Refuses a header that this component did not hand out or that is already freed, before
    // anything is sent.
    if (!hh) return OMX_ErrorBadParameter;
    OMX_ERRORTYPE e = skel_call(
        p->proc, RPC_SKEL_POS_FreeBuffer, RPC_FREEBUF_SIZE,
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_FREEBUF_PORT, port);
            set_word(d, RPC_FREEBUF_HEADER, hh->fwHeader);
            set_word(d, RPC_FREEBUF_BUFFER, fw_address(hdr->pBuffer));
        },
        [](const uint8_t*) {});
    // If the firmware refuses, the header stays listed and usable, and the client may try again.
    if (e == OMX_ErrorNone) {
        {
            std::lock_guard<std::mutex> lk(p->proc->m);
            // Off the list before the delete, so that deliver can no longer find it by its
            // firmware address.
            std::erase(p->headers, hh);
        }
        delete hh;
    }
    return e;
}

uint32_t fw_uv(const OMX_BUFFERHEADERTYPE* hdr) {
    // 0 tells the firmware that there is no second buffer, as in UseBuffer.
    if (!hdr->pPlatformPrivate) return 0;
    return fw_address(reinterpret_cast<void*>(uintptr_t(static_cast<const uint32_t*>(hdr->pPlatformPrivate)[RPC_PP_UVBUFFER_WORD])));
}

// EmptyThisBuffer and FillThisBuffer only queue the buffer at the component
// and never wait there: they run on the firmware server's own thread (pool
// 0x8000), which spares the hand-over to a worker of "General Pool".
constexpr uint16_t kBufferCallPool = RCM_DEFAULT_POOL_ID;

// Sends the header's present fields, so what the client changed since the last callback, such as
// nFilledLen or nFlags, reaches the firmware. The firmware's own header is named by hh->fwHeader,
// since the host header's address means nothing to it.
OMX_ERRORTYPE EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
    if (!h || !hdr) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    HostHeader* hh = header_of(p, hdr);
    if (!hh) return OMX_ErrorBadParameter;
    return skel_call(
        p->proc, RPC_SKEL_POS_EmptyThisBuffer, RPC_ETB_SIZE,
        [&](uint8_t* d) {
            // Split into low and high word, the order deliver and make_header put together again:
            // 0x100000010 goes out as 0x10 and 1.
            const uint64_t ts = uint64_t(hdr->nTimeStamp);
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_ETB_HEADER, hh->fwHeader);
            set_word(d, RPC_ETB_pBuffer, fw_address(hdr->pBuffer));
            set_word(d, RPC_ETB_UVBUFFER, fw_uv(hdr));
            set_word(d, RPC_ETB_nFilledLen, hdr->nFilledLen);
            set_word(d, RPC_ETB_nOffset, hdr->nOffset);
            set_word(d, RPC_ETB_nFlags, hdr->nFlags);
            set_word(d, RPC_ETB_nTimeStamp, uint32_t(ts));
            set_word(d, RPC_ETB_nTimeStamp + 4, uint32_t(ts >> 32));
            set_word(d, RPC_ETB_hMarkTargetComponent, addr(hdr->hMarkTargetComponent));
            set_word(d, RPC_ETB_pMarkData, addr(hdr->pMarkData));
            set_word(d, RPC_ETB_nAllocLen, hdr->nAllocLen);
            set_word(d, RPC_ETB_nOutputPortIndex, hdr->nOutputPortIndex);
            set_word(d, RPC_ETB_nInputPortIndex, hdr->nInputPortIndex);
        },
        [](const uint8_t*) {}, kBufferCallPool);
}

// Like EmptyThisBuffer, but without time stamp and mark fields: for an output buffer these come
// from the firmware and are written by deliver on FillBufferDone.
OMX_ERRORTYPE FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
    if (!h || !hdr) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    HostHeader* hh = header_of(p, hdr);
    if (!hh) return OMX_ErrorBadParameter;
    return skel_call(
        p->proc, RPC_SKEL_POS_FillThisBuffer, RPC_FTB_SIZE,
        [&](uint8_t* d) {
            set_word(d, RPC_MSG_CONTEXT, p->fwContext);
            set_word(d, RPC_FTB_HEADER, hh->fwHeader);
            set_word(d, RPC_FTB_pBuffer, fw_address(hdr->pBuffer));
            set_word(d, RPC_FTB_UVBUFFER, fw_uv(hdr));
            set_word(d, RPC_FTB_nFilledLen, hdr->nFilledLen);
            set_word(d, RPC_FTB_nOffset, hdr->nOffset);
            set_word(d, RPC_FTB_nFlags, hdr->nFlags);
            set_word(d, RPC_FTB_nAllocLen, hdr->nAllocLen);
            set_word(d, RPC_FTB_nOutputPortIndex, hdr->nOutputPortIndex);
            set_word(d, RPC_FTB_nInputPortIndex, hdr->nInputPortIndex);
        },
        [](const uint8_t*) {}, kBufferCallPool);
}

// Nothing goes to the firmware, which calls the callback server and not these functions. The lock
// keeps functions and application data together for deliver, which copies both under it; callbacks
// still in the queue go to the new functions.
OMX_ERRORTYPE SetCallbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE* cb, OMX_PTR appData) {
    if (!h || !cb) return OMX_ErrorBadParameter;
    Proxy* p = proxy_of(h);
    std::lock_guard<std::mutex> lk(p->proc->m);
    p->callbacks = *cb;
    p->appData = appData;
    return OMX_ErrorNone;
}

// Tunnels between firmware components are set up in the firmware; a host
// handle cannot be one end of one.
OMX_ERRORTYPE ComponentTunnelRequest(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32, OMX_TUNNELSETUPTYPE*) {
    return OMX_ErrorTunnelingUnsupported;
}
// The client frees the component with OMX_FreeHandle.
OMX_ERRORTYPE ComponentDeInit(OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE UseEGLImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, void*) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE ComponentRoleEnum(OMX_HANDLETYPE, OMX_U8*, OMX_U32) { return OMX_ErrorNotImplemented; }

}  // namespace

// p->appData must be set before, as it is copied here. The handle is the first member of the
// proxy, which is what lets proxy_of turn it back with a cast.
void proxy_install(Proxy* p) {
    OMX_COMPONENTTYPE& c = p->handle;
    c.nSize = sizeof(OMX_COMPONENTTYPE);
    c.nVersion.nVersion = 0x00000101;
    c.pComponentPrivate = p;
    c.pApplicationPrivate = p->appData;
    c.GetComponentVersion = GetComponentVersion;
    c.SendCommand = SendCommand;
    c.GetParameter = GetParameter;
    c.SetParameter = SetParameter;
    c.GetConfig = GetConfig;
    c.SetConfig = SetConfig;
    c.GetExtensionIndex = GetExtensionIndex;
    c.GetState = GetState;
    c.ComponentTunnelRequest = ComponentTunnelRequest;
    c.UseBuffer = UseBuffer;
    c.AllocateBuffer = AllocateBuffer;
    c.FreeBuffer = FreeBuffer;
    c.EmptyThisBuffer = EmptyThisBuffer;
    c.FillThisBuffer = FillThisBuffer;
    c.SetCallbacks = SetCallbacks;
    c.ComponentDeInit = ComponentDeInit;
    c.UseEGLImage = UseEGLImage;
    c.ComponentRoleEnum = ComponentRoleEnum;
}

// Takes no lock and does not touch proc->proxies: the caller must have taken p off that list
// first. Header pointers the client still holds end here.
void proxy_destroy(Proxy* p) {
    for (HostHeader* h : p->headers) delete h;
    delete p;
}

// Runs on the process's dispatch thread. It finds the component and header again, updates the
// header and copies the callbacks under the lock, then calls the client without it.
void deliver(Process* proc, const Pending& pend) {
    Process* owner = nullptr;
    Proxy* p = find_proxy(pend.w[0], &owner);
    // The component may have been freed while its callback waited in the queue. Such a callback
    // goes without being counted.
    if (!p || owner != proc) return;
    OMX_CALLBACKTYPE cb;
    OMX_PTR appData;
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    {
        std::lock_guard<std::mutex> lk(proc->m);
        cb = p->callbacks;
        appData = p->appData;
        // An event names no buffer; for the other rows w[1] is the firmware's header address.
        if (pend.row != RPC_SKEL_POS_EventHandler) {
            HostHeader* hh = header_by_fw(p, pend.w[1]);
            if (!hh) {
                // The component still exists, but the client freed this header while the callback
                // was queued.
                ++proc->stats.nDropped;
                return;
            }
            hdr = &hh->hdr;
            // Only what the firmware may have changed is written. pBuffer, nAllocLen and
            // pAppPrivate keep the host's values.
            hdr->nFilledLen = pend.w[2];
            hdr->nOffset = pend.w[3];
            hdr->nFlags = pend.w[4];
            // Time stamp and mark are taken over only for a filled buffer; after EmptyBufferDone
            // the header keeps the ones the client set.
            if (pend.row == RPC_SKEL_POS_FillBufferDone) {
                hdr->nTimeStamp = OMX_TICKS(uint64_t(pend.w[5]) | (uint64_t(pend.w[6]) << 32));
                hdr->hMarkTargetComponent = reinterpret_cast<OMX_HANDLETYPE>(uintptr_t(pend.w[7]));
                hdr->pMarkData = reinterpret_cast<OMX_PTR>(uintptr_t(pend.w[8]));
            }
        }
        // Counted before the call and also when the client left that function null: one
        // FillBufferDone adds 1 to nCallbacks and 1 to nFillDone.
        ++proc->stats.nCallbacks;
        if (pend.row == RPC_SKEL_POS_EventHandler) ++proc->stats.nEvents;
        if (pend.row == RPC_SKEL_POS_EmptyBufferDone) ++proc->stats.nEmptyDone;
        if (pend.row == RPC_SKEL_POS_FillBufferDone) ++proc->stats.nFillDone;
    }
    // m must be free by now: a client often calls FillThisBuffer or EmptyThisBuffer from its
    // callback, and these lock m in header_of and again in skel_call.
    if (pend.row == RPC_SKEL_POS_EventHandler) {
        // For an event w[1] is the event code, w[2] and w[3] are its two data values and w[4] its
        // data pointer.
        if (cb.EventHandler)
            cb.EventHandler(&p->handle, appData, OMX_EVENTTYPE(pend.w[1]), pend.w[2], pend.w[3],
                            reinterpret_cast<OMX_PTR>(uintptr_t(pend.w[4])));
    } else if (pend.row == RPC_SKEL_POS_EmptyBufferDone) {
        if (cb.EmptyBufferDone) cb.EmptyBufferDone(&p->handle, appData, hdr);
    } else if (cb.FillBufferDone) {
        cb.FillBufferDone(&p->handle, appData, hdr);
    }
}

}  // namespace omxhost
