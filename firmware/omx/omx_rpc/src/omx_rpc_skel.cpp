// Remote-call skeleton: runs the host proxy's OpenMAX IL calls on firmware
// components. Each served function unpacks one RPC_SkelMessage, tags the
// running task with the component's host process, calls the component and
// packs the results into the same message.
//
// Nothing the host sends is used before it is checked: the context handle
// must be a live context of this module, a buffer header one that the
// component handed out for that port, every structure and string must lie
// inside the message's data, and a buffer the host points a header at must
// lie in memory the host shares with the firmware. A call that fails a
// check comes back with RPC_OMX_ErrorBadParameter in the status word and
// OMX_ErrorBadParameter in the error word, and nothing else is touched.
#include <cstring>

#include "memmgr.h"
#include "omx_base_dio_plugin.h"
#include "omx_core_registry.h"
#include "omx_rpc.h"
#include "omx_rpc_internal.h"
#include "thalos.h"

#define VKMM_OSAL_TRACE_FILE "omx_rpc/src/omx_rpc_skel"

// The served functions keep the C linkage of their declarations.

namespace {

// ---- the message ---------------------------------------------------------------------

struct Msg {
    uint32_t size;
    uint8_t* d;

    uint32_t word(uint32_t off) const {
        uint32_t v;
        memcpy(&v, d + off, 4);
        return v;
    }
    void set(uint32_t off, uint32_t v) { memcpy(d + off, &v, 4); }
    // [RPC_MSG_PARAM_BASE + ofs, + len) lies inside the data.
    bool span(uint32_t ofs, uint32_t len) const {
        return uint64_t(RPC_MSG_PARAM_BASE) + ofs + len <= size;
    }
    uint8_t* at(uint32_t ofs) { return d + RPC_MSG_PARAM_BASE + ofs; }
    // A NUL-terminated string at parameter offset ofs of at most maxLen
    // characters: its length, or -1 when the data ends first, -2 when it is
    // longer than maxLen.
    int32_t str(uint32_t ofs, uint32_t maxLen) const {
        if (!span(ofs, 1)) return -1;
        uint32_t room = size - RPC_MSG_PARAM_BASE - ofs;
        const uint8_t* s = d + RPC_MSG_PARAM_BASE + ofs;
        for (uint32_t i = 0; i < room; ++i) {
            if (s[i] == 0) return i <= maxLen ? int32_t(i) : -2;
            if (i > maxLen) return -2;
        }
        return -1;
    }
    // A structure of the OpenMAX form (nSize first) at parameter offset ofs.
    bool omx_struct(uint32_t ofs) const {
        if (ofs % 4 != 0 || !span(ofs, 8)) return false;
        uint32_t nSize = word(RPC_MSG_PARAM_BASE + ofs);
        return nSize >= 8 && span(ofs, nSize);
    }
    void reply(uint32_t omxError) {
        set(RPC_MSG_STATUS, RPC_OMX_ErrorNone);
        set(RPC_MSG_OMXERROR, omxError);
    }
    int32_t refuse(const char* what) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Refused call: %s", what);
        set(RPC_MSG_STATUS, RPC_OMX_ErrorBadParameter);
        set(RPC_MSG_OMXERROR, uint32_t(OMX_ErrorBadParameter));
        return 0;
    }
};

uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* ptr(uint32_t a) {
    return reinterpret_cast<T*>(uintptr_t(a));
}

// Memory the host can hand the firmware: the tiled window and the two
// shared regions.
bool shared_range(uint32_t a, uint32_t len) {
    const uint64_t end = uint64_t(a) + len;
    return (a >= 0x60000000u && end <= 0x80000000u) || (a >= 0xA0000000u && end <= 0xA0100000u);
}

void lock() { VKMM_OSAL_ObtainMutex(gRpcState.pContextMutex, VKMM_OSAL_SUSPEND); }
void unlock() { VKMM_OSAL_ReleaseMutex(gRpcState.pContextMutex); }

// ---- live contexts --------------------------------------------------------------------------

bool is_live(RPC_ComponentContext* pCtx) {
    for (RPC_ComponentContext* c = gRpcState.pContexts; c; c = c->pNext)
        if (c == pCtx) return true;
    return false;
}

// The live context whose address the host sent, held for one call; NULL
// for anything else.
RPC_ComponentContext* acquire(uint32_t handle) {
    if (gRpcState.pContextMutex == nullptr) return nullptr;
    auto* pCtx = ptr<RPC_ComponentContext>(handle);
    lock();
    bool ok = is_live(pCtx) && !pCtx->bClosing && pCtx->hComponent != nullptr;
    if (ok) ++pCtx->nCallsInFlight;
    unlock();
    return ok ? pCtx : nullptr;
}

void release(RPC_ComponentContext* pCtx) {
    lock();
    --pCtx->nCallsInFlight;
    unlock();
}

void link_context(RPC_ComponentContext* pCtx) {
    lock();
    pCtx->pNext = gRpcState.pContexts;
    gRpcState.pContexts = pCtx;
    unlock();
}

void unlink_context(RPC_ComponentContext* pCtx) {
    lock();
    for (RPC_ComponentContext** pp = &gRpcState.pContexts; *pp; pp = &(*pp)->pNext)
        if (*pp == pCtx) {
            *pp = pCtx->pNext;
            break;
        }
    unlock();
}

RPC_ComponentContext* context_of(OMX_HANDLETYPE hComponent) {
    RPC_ComponentContext* found = nullptr;
    lock();
    for (RPC_ComponentContext* c = gRpcState.pContexts; c && !found; c = c->pNext)
        if (c->hComponent == hComponent) found = c;
    unlock();
    return found;
}

// ---- the headers a component handed out ------------------------------------------------

// The port a header of the context was handed out for, or false.
bool header_port(RPC_ComponentContext* pCtx, uint32_t hdr, OMX_U32* pPort) {
    bool found = false;
    lock();
    for (uint32_t i = 0; i < pCtx->nHeaders && !found; ++i)
        if (addr(pCtx->pHeaders[i].pHeader) == hdr) {
            *pPort = pCtx->pHeaders[i].nPortIndex;
            found = true;
        }
    unlock();
    return found;
}

bool add_header(RPC_ComponentContext* pCtx, OMX_BUFFERHEADERTYPE* pHdr, OMX_U32 nPort) {
    bool ok = true;
    lock();
    if (pCtx->nHeaders == pCtx->nHeaderRoom) {
        uint32_t room = pCtx->nHeaderRoom ? 2 * pCtx->nHeaderRoom : 8;
        auto* grown = static_cast<RPC_HeaderEntry*>(VKMM_OSAL_Malloc(room * sizeof(RPC_HeaderEntry), 1, 0, 0, nullptr));
        if (grown) {
            if (pCtx->nHeaders) memcpy(grown, pCtx->pHeaders, pCtx->nHeaders * sizeof(RPC_HeaderEntry));
            if (pCtx->pHeaders) VKMM_OSAL_Free(pCtx->pHeaders);
            pCtx->pHeaders = grown;
            pCtx->nHeaderRoom = room;
        } else {
            ok = false;
        }
    }
    if (ok) pCtx->pHeaders[pCtx->nHeaders++] = RPC_HeaderEntry{pHdr, nPort, 1};
    unlock();
    return ok;
}

// Takes a header of the context over from the host for EmptyThisBuffer or
// FillThisBuffer: false when the component or its peer holds it already
// (the host sent it twice, or never got it back).
bool claim_header(RPC_ComponentContext* pCtx, uint32_t hdr) {
    bool claimed = false;
    lock();
    for (uint32_t i = 0; i < pCtx->nHeaders; ++i)
        if (addr(pCtx->pHeaders[i].pHeader) == hdr) {
            claimed = pCtx->pHeaders[i].bWithHost != 0;
            pCtx->pHeaders[i].bWithHost = 0;
            break;
        }
    unlock();
    return claimed;
}

// Whether the host holds a header of the context (it was never handed over,
// or came back).
bool with_host(RPC_ComponentContext* pCtx, uint32_t hdr) {
    bool held = false;
    lock();
    for (uint32_t i = 0; i < pCtx->nHeaders; ++i)
        if (addr(pCtx->pHeaders[i].pHeader) == hdr) {
            held = pCtx->pHeaders[i].bWithHost != 0;
            break;
        }
    unlock();
    return held;
}

void back_to_host(RPC_ComponentContext* pCtx, const OMX_BUFFERHEADERTYPE* pHdr) {
    lock();
    for (uint32_t i = 0; i < pCtx->nHeaders; ++i)
        if (pCtx->pHeaders[i].pHeader == pHdr) {
            pCtx->pHeaders[i].bWithHost = 1;
            break;
        }
    unlock();
}

// A header the host does not hold: the call is answered with the error for
// an operation the header's state does not allow.
OMX_ERRORTYPE not_the_hosts(uint32_t hdr, const char* call) {
    VKMM_OSAL_TRACE_ERR(RPC_GRP, "Refused %s: buffer header 0x%x is not held by the host", call, hdr);
    return OMX_ErrorIncorrectStateOperation;
}

// The table itself, with the context's lock held.
void drop_header_table(RPC_ComponentContext* pCtx) {
    if (pCtx->pHeaders != nullptr) VKMM_OSAL_Free(pCtx->pHeaders);
    pCtx->pHeaders = nullptr;
    pCtx->nHeaders = 0;
    pCtx->nHeaderRoom = 0;
}

void remove_header(RPC_ComponentContext* pCtx, uint32_t hdr) {
    lock();
    for (uint32_t i = 0; i < pCtx->nHeaders; ++i)
        if (addr(pCtx->pHeaders[i].pHeader) == hdr) {
            pCtx->pHeaders[i] = pCtx->pHeaders[--pCtx->nHeaders];
            break;
        }
    // The last header is gone: so is the table, so that a component that
    // counts its memory finds the heap as it left it.
    if (pCtx->nHeaders == 0) drop_header_table(pCtx);
    unlock();
}

// ---- the common frame --------------------------------------------------------------------------

// Checks the size and the context, tags the task, runs body(msg, ctx,
// component) and releases the context. body returns false to refuse the
// call (with what it refused in *why) before touching anything.
template <typename Body>
int32_t component_call(uint32_t dataSize, uint32_t* data, uint32_t minSize, const char* name, Body body) {
    if (data == nullptr || dataSize < RPC_MSG_CONTEXT + 4) return -1;
    Msg m{dataSize, reinterpret_cast<uint8_t*>(data)};
    if (dataSize < minSize) return m.refuse(name);
    RPC_ComponentContext* pCtx = acquire(m.word(RPC_MSG_CONTEXT));
    if (pCtx == nullptr) return m.refuse("unknown context handle");
    RPC_SetHostProcessTag(pCtx->nPid);
    const char* why = nullptr;
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (!body(m, pCtx, static_cast<OMX_COMPONENTTYPE*>(pCtx->hComponent), &eError, &why)) {
        release(pCtx);
        return m.refuse(why ? why : name);
    }
    release(pCtx);
    if (eError != OMX_ErrorNone) VKMM_OSAL_TRACE_ERR(RPC_GRP, "Component returned error: 0x%x", unsigned(eError));
    m.reply(uint32_t(eError));
    return 0;
}

typedef OMX_ERRORTYPE (*ParamFn)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);

int32_t param_call(uint32_t dataSize, uint32_t* data, ParamFn OMX_COMPONENTTYPE::*entry, const char* name) {
    return component_call(dataSize, data, RPC_PARAM_MIN_SIZE, name,
                          [&](Msg& m, RPC_ComponentContext*, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
                              uint32_t ofs = m.word(RPC_PARAM_OFS);
                              if (!m.omx_struct(ofs)) {
                                  *why = "structure outside the message";
                                  return false;
                              }
                              *e = (c->*entry)(c, OMX_INDEXTYPE(m.word(RPC_PARAM_INDEX)), m.at(ofs));
                              return true;
                          });
}

// The header copy and the platform-private copy of a new header.
void copy_header(Msg& m, uint32_t copyAt, uint32_t ppAt, uint32_t ppOfsWord, const OMX_BUFFERHEADERTYPE* h) {
    const uint64_t ts = uint64_t(h->nTimeStamp);
    const uint32_t w[RPC_HDR_COPY_SIZE / 4] = {
        h->nSize,          h->nVersion.nVersion,       addr(h->pBuffer),
        h->nAllocLen,      h->nFilledLen,              h->nOffset,
        addr(h->pAppPrivate), addr(h->pPlatformPrivate), addr(h->pInputPortPrivate),
        addr(h->pOutputPortPrivate), addr(h->hMarkTargetComponent), addr(h->pMarkData),
        h->nTickCount,     uint32_t(ts),               uint32_t(ts >> 32),
        h->nFlags,         h->nInputPortIndex,         h->nOutputPortIndex,
    };
    memcpy(m.d + copyAt, w, sizeof w);
    if (h->pPlatformPrivate) {
        memcpy(m.d + ppAt, h->pPlatformPrivate, RPC_PLATFORMPRIVATE_COPY_SIZE);
        m.set(ppOfsWord, ppAt - RPC_MSG_PARAM_BASE);
    } else {
        m.set(ppOfsWord, 0);
    }
}

OMX_VK_PLATFORMPRIVATE* platform_private(OMX_BUFFERHEADERTYPE* h) {
    return static_cast<OMX_VK_PLATFORMPRIVATE*>(h->pPlatformPrivate);
}

// A buffer the host points a header at: the header's own buffer, or memory
// the host shares with the firmware.
bool buffer_ok(const OMX_BUFFERHEADERTYPE* h, uint32_t pBuffer, uint32_t nAllocLen) {
    if (pBuffer == addr(h->pBuffer) && nAllocLen <= h->nAllocLen) return true;
    return pBuffer != 0 && shared_range(pBuffer, nAllocLen);
}

// The bytes a component may reach from plane `nPlane` of a buffer at `a` on
// its port: the plane's lines (the port's plane geometry) times the pitch it
// is read at, the larger of the port's own pitch, the row of the tiled view
// the address lies in and the plane's row of elements. 1 for a port
// without plane geometry (only the first byte is known to be reached).
uint64_t plane_extent(OMX_COMPONENTTYPE* c, OMX_U32 nPort, uint32_t nPlane, uint32_t a) {
    auto* pvt = static_cast<OMX_BASE_ComPvt*>(c->pComponentPrivate);
    if (pvt == nullptr || nPort - pvt->tDerToBase.nMinStartPortIndex >= pvt->tDerToBase.nNumPorts) return 1;
    const OMX_BASE_PortProperties* pProps =
        pvt->tDerToBase.pPortProperties ? pvt->tDerToBase.pPortProperties[nPort - pvt->tDerToBase.nMinStartPortIndex]
                                        : nullptr;
    if (pProps == nullptr || pProps->pBufParams == nullptr || nPlane >= pProps->nNumBufParams) return 1;
    const OMX_BASE_BufParams& b = pProps->pBufParams[nPlane];
    const uint64_t elem = b.eElementType == OMX_BASE_ELEMENT_32BIT ? 4 : b.eElementType == OMX_BASE_ELEMENT_16BIT ? 2 : 1;
    uint64_t pitch = b.nStride;
    const MemMgr_View v = MemMgr_ViewOf(a);
    if (v == MEMMGR_VIEW_TILED8 && pitch < MEMMGR_VIEW_TILED8_PITCH) pitch = MEMMGR_VIEW_TILED8_PITCH;
    if ((v == MEMMGR_VIEW_TILED16 || v == MEMMGR_VIEW_TILED32) && pitch < MEMMGR_VIEW_TILED16_PITCH)
        pitch = MEMMGR_VIEW_TILED16_PITCH;
    if (pitch < b.nWidth * elem) pitch = b.nWidth * elem;
    return uint64_t(b.nHeight ? b.nHeight : 1) * (pitch ? pitch : 1);
}

// A plane of a host buffer lies whole in memory the host shares with the
// firmware: its full extent, not its first byte.
bool plane_ok(OMX_COMPONENTTYPE* c, OMX_U32 nPort, uint32_t nPlane, uint32_t a) {
    const uint64_t n = plane_extent(c, nPort, nPlane, a);
    return n <= 0xFFFFFFFFu && shared_range(a, uint32_t(n));
}

// The second plane the host names for a header: none, the header's own, or
// one whose whole extent is shared memory.
bool uv_ok(OMX_COMPONENTTYPE* c, OMX_U32 nPort, OMX_BUFFERHEADERTYPE* h, uint32_t uv) {
    OMX_VK_PLATFORMPRIVATE* pp = platform_private(h);
    return pp == nullptr || uv == 0 || uv == addr(pp->pUVBuffer) || plane_ok(c, nPort, 1, uv);
}

// ---- the process registry -------------------------------------------------------------------------

void lock_registry() {
    if (VKMM_OSAL_ObtainMutex(gRpcState.pErrorRecoveryMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Could not obtain the pErrorRecoveryMutex");
}
void unlock_registry() { VKMM_OSAL_ReleaseMutex(gRpcState.pErrorRecoveryMutex); }

void register_handle(OMX_HANDLETYPE hComponent) {
    const uint32_t pid = RPC_GetHostProcessTag();
    RPC_ProcessRecord* reg = gRpcState.pProcessRegistry;
    RPC_ProcessRecord* rec = nullptr;
    lock_registry();
    if (gRpcState.nProcesses >= RPC_MAX_PROCESSES) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Maximum number of processes reached. Could'nt register pid for Error recovery");
        goto DONE;
    }
    for (uint32_t i = 0; i < RPC_MAX_PROCESSES && !rec; ++i)
        if (reg[i].nPid == pid) rec = &reg[i];
    if (!rec) {
        for (uint32_t i = 0; i < RPC_MAX_PROCESSES && !rec; ++i)
            if (reg[i].nPid == 0) rec = &reg[i];
        if (!rec) {
            VKMM_OSAL_TRACE_ERR(RPC_GRP, "Unknown error has happened while registering component for Error recovery");
            goto DONE;
        }
        ++gRpcState.nProcesses;
    }
    for (uint32_t s = 0; s < RPC_MAX_COMPONENTS_PER_PROCESS; ++s)
        if (rec->hComponents[s] == nullptr) {
            rec->hComponents[s] = hComponent;
            rec->nPid = pid;
            ++rec->nComponents;
            goto DONE;
        }
    VKMM_OSAL_TRACE_ERR(RPC_GRP, "Maximum number of components per processes reached \t\t\t\t\t\tCould'nt register "
                                 "component for Error recovery");
DONE:
    unlock_registry();
}

void unregister_handle(OMX_HANDLETYPE hComponent, uint32_t pid) {
    RPC_ProcessRecord* reg = gRpcState.pProcessRegistry;
    lock_registry();
    for (uint32_t i = 0; i < RPC_MAX_PROCESSES; ++i) {
        if (reg[i].nPid != pid || pid == 0) continue;
        for (uint32_t s = 0; s < RPC_MAX_COMPONENTS_PER_PROCESS; ++s)
            if (reg[i].hComponents[s] == hComponent) {
                reg[i].hComponents[s] = nullptr;
                if (reg[i].nComponents > 0 && --reg[i].nComponents == 0) {
                    reg[i].nPid = 0;
                    --gRpcState.nProcesses;
                }
                break;
            }
    }
    unlock_registry();
}

}  // namespace

// ---- GetHandle and FreeHandle ------------------------------------------------------------------

int32_t RPC_SKEL_GetHandle(uint32_t dataSize, uint32_t* data) {
    if (data == nullptr || dataSize < RPC_MSG_CONTEXT + 4) return -1;
    Msg m{dataSize, reinterpret_cast<uint8_t*>(data)};
    if (dataSize < RPC_GETHANDLE_MIN_SIZE || gRpcState.pProcessRegistry == nullptr) return m.refuse("GetHandle");
    char cComponentName[RPC_COMPONENT_NAME_MAX + 1] = {};
    char cServerName[RPC_SERVER_NAME_SIZE] = {};
    const uint32_t nameOfs = m.word(RPC_GETHANDLE_NAME_OFS);
    const uint32_t srvOfs = m.word(RPC_GETHANDLE_SERVER_OFS);
    const uint32_t pid = m.word(RPC_GETHANDLE_PID);
    const int32_t nameLen = m.str(nameOfs, RPC_COMPONENT_NAME_MAX);
    const int32_t srvLen = m.str(srvOfs, RPC_CB_SERVER_NAME_MAX);
    if (nameLen == -1) return m.refuse("component name outside the message");
    if (srvLen < 0 || !m.span(srvOfs, RPC_GETHANDLE_OUT_HANDLE + 4)) return m.refuse("callback server name");
    if (pid == 0) return m.refuse("host process id 0");
    if (nameLen == -2) {
        // Longer than a component name can be: not searched.
        m.reply(uint32_t(OMX_ErrorInvalidComponentName));
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Getting Handle: 0x%x", unsigned(OMX_ErrorInvalidComponentName));
        return 0;
    }
    memcpy(cComponentName, m.at(nameOfs), size_t(nameLen));
    memcpy(cServerName, m.at(srvOfs), size_t(srvLen));
    RPC_SetHostProcessTag(pid);
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Remote Server Name recovered from message body: %s", cServerName);
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Component Name received: %s", cComponentName);

    RPC_ComponentContext* pCtx = nullptr;
    if (RPC_InstanceInit(cServerName, &pCtx) != RPC_OMX_ErrorNone || pCtx == nullptr) {
        m.reply(uint32_t(OMX_ErrorHardware));
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Getting Handle: 0x%x", unsigned(OMX_ErrorHardware));
        return 0;
    }
    pCtx->nPid = pid;
    pCtx->nHostAppData = m.word(RPC_GETHANDLE_APPDATA);

    OMX_CALLBACKTYPE tCallbacks = {RPC_EventHandler, RPC_EmptyBufferDone, RPC_FillBufferDone};
    OMX_HANDLETYPE hComp = nullptr;
    OMX_ERRORTYPE eError = OMX_GetHandle(&hComp, cComponentName, pCtx, &tCallbacks);
    if (eError == OMX_ErrorNone) {
        VKMM_OSAL_TRACE_TRC(RPC_GRP, "Remote Component Handle: 0x%x", addr(hComp));
        pCtx->hComponent = hComp;
        link_context(pCtx);
        m.set(RPC_MSG_PARAM_BASE + srvOfs + RPC_GETHANDLE_OUT_CONTEXT, addr(pCtx));
        m.set(RPC_MSG_PARAM_BASE + srvOfs + RPC_GETHANDLE_OUT_HANDLE, addr(hComp));
        register_handle(hComp);
    } else {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Getting Handle: 0x%x", unsigned(eError));
        // No component: the context and its use of the client go again.
        RPC_InstanceDeInit(pCtx);
    }
    m.reply(uint32_t(eError));
    return 0;
}

int32_t RPC_SKEL_FreeHandle(uint32_t dataSize, uint32_t* data) {
    if (data == nullptr || dataSize < RPC_MSG_CONTEXT + 4) return -1;
    Msg m{dataSize, reinterpret_cast<uint8_t*>(data)};
    auto* pCtx = ptr<RPC_ComponentContext>(m.word(RPC_MSG_CONTEXT));
    if (gRpcState.pContextMutex == nullptr) return m.refuse("FreeHandle");
    lock();
    bool ok = is_live(pCtx) && !pCtx->bClosing && pCtx->hComponent != nullptr;
    if (ok) pCtx->bClosing = 1;   // no new call gets the context from now on
    unlock();
    if (!ok) return m.refuse("unknown context handle");
    // Calls still running on the component finish first.
    for (;;) {
        lock();
        uint32_t n = pCtx->nCallsInFlight;
        unlock();
        if (n == 0) break;
        VKMM_OSAL_SleepTask(1);
    }
    // Freeing the component ends every header it gave out (a component
    // freed outside Loaded frees them in its own clean-up): the table goes
    // first, so that a component that counts its memory at its end finds the
    // heap as it left it, and a header that clean-up freed is never taken
    // from the host again, even if the component lives on.
    lock();
    drop_header_table(pCtx);
    unlock();
    RPC_SetHostProcessTag(pCtx->nPid);
    OMX_HANDLETYPE hComp = pCtx->hComponent;
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Freeing Handle: 0x%x", addr(hComp));
    OMX_ERRORTYPE eError = OMX_FreeHandle(hComp);
    if (eError != OMX_ErrorNone) {
        // The component lives on: so do its context and its registry slot,
        // and the host may go on using it (or free it again).
        lock();
        pCtx->bClosing = 0;
        unlock();
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Freeing Handle: 0x%x", unsigned(eError));
        m.reply(uint32_t(eError));
        return 0;
    }
    const uint32_t pid = pCtx->nPid;
    unlink_context(pCtx);
    if (RPC_InstanceDeInit(pCtx) != RPC_OMX_ErrorNone) {
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Error Freeing Handle: 0x%x", unsigned(OMX_ErrorHardware));
        m.reply(uint32_t(OMX_ErrorHardware));
        return 0;
    }
    unregister_handle(hComp, pid);
    m.reply(uint32_t(OMX_ErrorNone));
    return 0;
}

// ---- parameters, configuration, state, version, extension, commands ------------------------------

int32_t RPC_SKEL_SetParameter(uint32_t dataSize, uint32_t* data) {
    return param_call(dataSize, data, &OMX_COMPONENTTYPE::SetParameter, "SetParameter");
}
int32_t RPC_SKEL_GetParameter(uint32_t dataSize, uint32_t* data) {
    return param_call(dataSize, data, &OMX_COMPONENTTYPE::GetParameter, "GetParameter");
}
int32_t RPC_SKEL_SetConfig(uint32_t dataSize, uint32_t* data) {
    return param_call(dataSize, data, &OMX_COMPONENTTYPE::SetConfig, "SetConfig");
}
int32_t RPC_SKEL_GetConfig(uint32_t dataSize, uint32_t* data) {
    return param_call(dataSize, data, &OMX_COMPONENTTYPE::GetConfig, "GetConfig");
}

int32_t RPC_SKEL_GetState(uint32_t dataSize, uint32_t* data) {
    return component_call(dataSize, data, RPC_GETSTATE_SIZE, "GetState",
                          [](Msg& m, RPC_ComponentContext*, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char**) {
                              OMX_STATETYPE eState = OMX_StateInvalid;
                              *e = c->GetState(c, &eState);
                              if (*e == OMX_ErrorNone) {
                                  m.set(RPC_GETSTATE_OFS, RPC_GETSTATE_STATE - RPC_MSG_PARAM_BASE);
                                  m.set(RPC_GETSTATE_STATE, uint32_t(eState));
                              }
                              return true;
                          });
}

int32_t RPC_SKEL_GetExtensionIndex(uint32_t dataSize, uint32_t* data) {
    return component_call(dataSize, data, RPC_EXTINDEX_MIN_SIZE, "GetExtensionIndex",
                          [](Msg& m, RPC_ComponentContext*, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
                              uint32_t ofs = m.word(RPC_EXTINDEX_OFS);
                              if (!m.span(ofs, 4) || m.str(ofs, 0xFFFFFFFFu) < 0) {
                                  *why = "extension name outside the message";
                                  return false;
                              }
                              OMX_INDEXTYPE nIndex = OMX_IndexMax;
                              *e = c->GetExtensionIndex(c, reinterpret_cast<OMX_STRING>(m.at(ofs)), &nIndex);
                              if (*e == OMX_ErrorNone) m.set(RPC_MSG_PARAM_BASE + ofs, uint32_t(nIndex));
                              return true;
                          });
}

int32_t RPC_SKEL_GetComponentVersion(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_VERSION_MIN_SIZE, "GetComponentVersion",
        [](Msg& m, RPC_ComponentContext*, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
            uint32_t ofs = m.word(RPC_VERSION_BLOCK_OFS) & 0xFFu;
            if (!m.span(ofs, RPC_VERSION_BLOCK_SIZE)) {
                *why = "version block outside the message";
                return false;
            }
            char cName[OMX_MAX_STRINGNAME_SIZE] = {};
            OMX_VERSIONTYPE tComp{}, tSpec{};
            OMX_UUIDTYPE tUuid = {};
            *e = c->GetComponentVersion(c, cName, &tComp, &tSpec, &tUuid);
            if (*e == OMX_ErrorNone) {
                uint8_t* b = m.at(ofs);
                memcpy(b, cName, sizeof cName);
                memcpy(b + 128, &tComp, 4);
                memcpy(b + 132, &tSpec, 4);
                memcpy(b + 136, tUuid, sizeof tUuid);
            }
            return true;
        });
}

int32_t RPC_SKEL_SendCommand(uint32_t dataSize, uint32_t* data) {
    return component_call(dataSize, data, RPC_CMD_SIZE, "SendCommand",
                          [](Msg& m, RPC_ComponentContext*, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
                              const OMX_COMMANDTYPE eCmd = OMX_COMMANDTYPE(m.word(RPC_CMD_COMMAND));
                              const uint32_t ofs = m.word(RPC_CMD_DATA_OFS);
                              const uint32_t need = eCmd == OMX_CommandMarkBuffer ? sizeof(OMX_MARKTYPE) : 0;
                              if (!m.span(ofs, need) || (need && ofs % 4 != 0)) {
                                  *why = "command data outside the message";
                                  return false;
                              }
                              VKMM_OSAL_TRACE_TRC(RPC_GRP, "pCmdData is not NULL");
                              VKMM_OSAL_TRACE_TRC(RPC_GRP, "Command received: %d", int(eCmd));
                              *e = c->SendCommand(c, eCmd, m.word(RPC_CMD_PARAM), m.at(ofs));
                              return true;
                          });
}

// ---- buffers ----------------------------------------------------------------------------------------

int32_t RPC_SKEL_UseBuffer(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_USEBUF_MIN_SIZE, "UseBuffer",
        [](Msg& m, RPC_ComponentContext* ctx, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
            const OMX_U32 nPort = m.word(RPC_USEBUF_PORT);
            const uint32_t nSize = m.word(RPC_USEBUF_SIZE);
            const uint32_t pBuf = m.word(RPC_USEBUF_BUFFER);
            const uint32_t pUV = m.word(RPC_USEBUF_UVBUFFER);
            if (pBuf == 0 || !shared_range(pBuf, nSize) || !plane_ok(c, nPort, 0, pBuf) ||
                (pUV != 0 && !plane_ok(c, nPort, 1, pUV))) {
                *why = "buffer outside shared memory";
                return false;
            }
            OMX_BUFFERHEADERTYPE* pHdr = nullptr;
            *e = c->UseBuffer(c, &pHdr, nPort, ptr<void>(m.word(RPC_USEBUF_APPPRIVATE)), nSize, ptr<OMX_U8>(pBuf));
            if (*e != OMX_ErrorNone || pHdr == nullptr) return true;
            if (OMX_VK_PLATFORMPRIVATE* pp = platform_private(pHdr)) pp->pUVBuffer = ptr<void>(pUV);
            if (!add_header(ctx, pHdr, nPort)) {
                c->FreeBuffer(c, nPort, pHdr);
                *e = OMX_ErrorInsufficientResources;
                return true;
            }
            m.set(RPC_USEBUF_OUT_HEADER, addr(pHdr));
            m.set(RPC_USEBUF_OUT_COPY_OFS, RPC_USEBUF_COPY - RPC_MSG_PARAM_BASE);
            copy_header(m, RPC_USEBUF_COPY, RPC_USEBUF_PP, RPC_USEBUF_OUT_PP_OFS, pHdr);
            return true;
        });
}

int32_t RPC_SKEL_AllocateBuffer(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_ALLOCBUF_MIN_SIZE, "AllocateBuffer",
        [](Msg& m, RPC_ComponentContext* ctx, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char**) {
            const OMX_U32 nPort = m.word(RPC_ALLOCBUF_PORT);
            OMX_BUFFERHEADERTYPE* pHdr = nullptr;
            *e = c->AllocateBuffer(c, &pHdr, nPort, ptr<void>(m.word(RPC_ALLOCBUF_APPPRIVATE)),
                                   m.word(RPC_ALLOCBUF_SIZE));
            if (*e != OMX_ErrorNone || pHdr == nullptr) return true;
            if (!add_header(ctx, pHdr, nPort)) {
                c->FreeBuffer(c, nPort, pHdr);
                *e = OMX_ErrorInsufficientResources;
                return true;
            }
            m.set(RPC_ALLOCBUF_OUT_HEADER, addr(pHdr));
            m.set(RPC_ALLOCBUF_OUT_COPY_OFS, RPC_ALLOCBUF_COPY - RPC_MSG_PARAM_BASE);
            copy_header(m, RPC_ALLOCBUF_COPY, RPC_ALLOCBUF_PP, RPC_ALLOCBUF_OUT_PP_OFS, pHdr);
            return true;
        });
}

int32_t RPC_SKEL_FreeBuffer(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_FREEBUF_SIZE, "FreeBuffer",
        [](Msg& m, RPC_ComponentContext* ctx, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
            const OMX_U32 nPort = m.word(RPC_FREEBUF_PORT);
            const uint32_t hdr = m.word(RPC_FREEBUF_HEADER);
            OMX_U32 nHdrPort = 0;
            if (!header_port(ctx, hdr, &nHdrPort) || nHdrPort != nPort) {
                *why = "buffer header not of this port";
                return false;
            }
            auto* pHdr = ptr<OMX_BUFFERHEADERTYPE>(hdr);
            // The component (or its peer) still holds it: freeing it now
            // would leave the component a header that is gone.
            if (!with_host(ctx, hdr)) {
                *e = not_the_hosts(hdr, "FreeBuffer");
                return true;
            }
            const uint32_t pBuf = m.word(RPC_FREEBUF_BUFFER);
            VKMM_OSAL_TRACE_TRC(RPC_GRP, "Buffer Header being freed: 0x%x", hdr);
            if (pBuf == 0)
                pHdr->pBuffer = nullptr;
            else if (pBuf != addr(pHdr->pBuffer))
                VKMM_OSAL_TRACE_WAR(RPC_GRP, "Buffer pointer sent in FreeBuffer does not match the             "
                                             "pointer in the header. Please check");
            *e = c->FreeBuffer(c, nPort, pHdr);
            if (*e == OMX_ErrorNone) remove_header(ctx, hdr);
            return true;
        });
}

int32_t RPC_SKEL_EmptyThisBuffer(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_ETB_SIZE, "EmptyThisBuffer",
        [](Msg& m, RPC_ComponentContext* ctx, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
            const uint32_t hdr = m.word(RPC_ETB_HEADER);
            OMX_U32 nPort = 0;
            if (!header_port(ctx, hdr, &nPort) || nPort != m.word(RPC_ETB_nInputPortIndex)) {
                *why = "buffer header not of this input port";
                return false;
            }
            auto* pHdr = ptr<OMX_BUFFERHEADERTYPE>(hdr);
            const uint32_t pBuf = m.word(RPC_ETB_pBuffer), nAlloc = m.word(RPC_ETB_nAllocLen);
            const uint32_t nFilled = m.word(RPC_ETB_nFilledLen), nOffset = m.word(RPC_ETB_nOffset);
            if (!buffer_ok(pHdr, pBuf, nAlloc) || uint64_t(nFilled) + nOffset > nAlloc ||
                (pBuf != addr(pHdr->pBuffer) && !plane_ok(c, nPort, 0, pBuf)) ||
                !uv_ok(c, nPort, pHdr, m.word(RPC_ETB_UVBUFFER))) {
                *why = "buffer fields out of range";
                return false;
            }
            if (!claim_header(ctx, hdr)) {
                *e = not_the_hosts(hdr, "EmptyThisBuffer");
                return true;
            }
            pHdr->pBuffer = ptr<OMX_U8>(pBuf);
            if (OMX_VK_PLATFORMPRIVATE* pp = platform_private(pHdr)) pp->pUVBuffer = ptr<void>(m.word(RPC_ETB_UVBUFFER));
            pHdr->nFilledLen = nFilled;
            pHdr->nOffset = nOffset;
            pHdr->nFlags = m.word(RPC_ETB_nFlags);
            pHdr->nTimeStamp =
                OMX_TICKS(uint64_t(m.word(RPC_ETB_nTimeStamp)) | (uint64_t(m.word(RPC_ETB_nTimeStamp + 4)) << 32));
            pHdr->hMarkTargetComponent = ptr<void>(m.word(RPC_ETB_hMarkTargetComponent));
            pHdr->pMarkData = ptr<void>(m.word(RPC_ETB_pMarkData));
            pHdr->nAllocLen = nAlloc;
            pHdr->nOutputPortIndex = m.word(RPC_ETB_nOutputPortIndex);
            pHdr->nInputPortIndex = m.word(RPC_ETB_nInputPortIndex);
            VKMM_OSAL_TRACE_TRC(RPC_GRP, "FilledLen  %d", int(nFilled));
            VKMM_OSAL_TRACE_TRC(RPC_GRP, "BufferHeader 0x%x", hdr);
            *e = c->EmptyThisBuffer(c, pHdr);
            if (*e != OMX_ErrorNone) back_to_host(ctx, pHdr);   // not taken: still the host's
            return true;
        });
}

int32_t RPC_SKEL_FillThisBuffer(uint32_t dataSize, uint32_t* data) {
    return component_call(
        dataSize, data, RPC_FTB_SIZE, "FillThisBuffer",
        [](Msg& m, RPC_ComponentContext* ctx, OMX_COMPONENTTYPE* c, OMX_ERRORTYPE* e, const char** why) {
            const uint32_t hdr = m.word(RPC_FTB_HEADER);
            OMX_U32 nPort = 0;
            if (!header_port(ctx, hdr, &nPort) || nPort != m.word(RPC_FTB_nOutputPortIndex)) {
                *why = "buffer header not of this output port";
                return false;
            }
            auto* pHdr = ptr<OMX_BUFFERHEADERTYPE>(hdr);
            const uint32_t pBuf = m.word(RPC_FTB_pBuffer), nAlloc = m.word(RPC_FTB_nAllocLen);
            if (!buffer_ok(pHdr, pBuf, nAlloc) || uint64_t(m.word(RPC_FTB_nOffset)) > nAlloc ||
                (pBuf != addr(pHdr->pBuffer) && !plane_ok(c, nPort, 0, pBuf)) ||
                !uv_ok(c, nPort, pHdr, m.word(RPC_FTB_UVBUFFER))) {
                *why = "buffer fields out of range";
                return false;
            }
            if (!claim_header(ctx, hdr)) {
                *e = not_the_hosts(hdr, "FillThisBuffer");
                return true;
            }
            pHdr->pBuffer = ptr<OMX_U8>(pBuf);
            if (OMX_VK_PLATFORMPRIVATE* pp = platform_private(pHdr)) pp->pUVBuffer = ptr<void>(m.word(RPC_FTB_UVBUFFER));
            pHdr->nFilledLen = m.word(RPC_FTB_nFilledLen);
            pHdr->nOffset = m.word(RPC_FTB_nOffset);
            pHdr->nFlags = m.word(RPC_FTB_nFlags);
            pHdr->nAllocLen = nAlloc;
            pHdr->nOutputPortIndex = m.word(RPC_FTB_nOutputPortIndex);
            pHdr->nInputPortIndex = m.word(RPC_FTB_nInputPortIndex);
            *e = c->FillThisBuffer(c, pHdr);
            if (*e != OMX_ErrorNone) back_to_host(ctx, pHdr);
            return true;
        });
}

void RPC_HeaderBackToHost(RPC_ComponentContext* pCtx, const OMX_BUFFERHEADERTYPE* pHdr) {
    if (pCtx != nullptr && pHdr != nullptr && gRpcState.pContextMutex != nullptr) back_to_host(pCtx, pHdr);
}

// ---- the rows the firmware registers without serving them -------------------------------------

int32_t RPC_SKEL_FillBufferDone(uint32_t, uint32_t*) { return 0; }
int32_t RPC_SKEL_EmptyBufferDone(uint32_t, uint32_t*) { return 0; }
int32_t RPC_SKEL_EventHandler(uint32_t, uint32_t*) { return 0; }
int32_t RPC_SKEL_ComponentTunnelRequest(uint32_t, uint32_t*) { return 0; }

// ---- a host process died ------------------------------------------------------------------------

void RPC_cbA9ProcessCrash(uint8_t event, uint32_t pid, uint32_t* status) {
    (void)event;
    RPC_ProcessRecord* rec = nullptr;
    VKMM_OSAL_TRACE_TRC(RPC_GRP, "Entering the RPC_cbA9ProcessCrash callback API");
    if (gRpcState.pProcessRegistry == nullptr || pid == 0) goto DONE;
    if (VKMM_OSAL_ObtainMutex(gRpcState.pA9CrashMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
        VKMM_OSAL_TRACE_ERR(RPC_GRP, "Could not obtain the pA9CrashMutex");
    for (uint32_t i = 0; i < RPC_MAX_PROCESSES && !rec; ++i)
        if (gRpcState.pProcessRegistry[i].nPid == pid) rec = &gRpcState.pProcessRegistry[i];
    if (rec) {
        gRpcState.bCrashCleanup = 1;
        gRpcState.nCrashPid = pid;
    }
    VKMM_OSAL_ReleaseMutex(gRpcState.pA9CrashMutex);
    if (rec) {
        RPC_SetHostProcessTag(pid);
        bool first = true;
        for (uint32_t s = 0; s < RPC_MAX_COMPONENTS_PER_PROCESS; ++s) {
            OMX_HANDLETYPE h = rec->hComponents[s];
            if (h == nullptr) continue;
            RPC_ComponentContext* pCtx = context_of(h);
            if (pCtx == nullptr) continue;
            if (first) {
                first = false;
                if (MemMgr_UnregisterRCMClient(pid) < 0)
                    VKMM_OSAL_TRACE_ERR(RPC_GRP, "MemMgr_UnregisterRCMClient failed - still \t\t\t\t\t    "
                                                 "continuing normal cleanup");
            }
            uint32_t msg[4] = {0, 0, addr(pCtx), 0};
            RPC_SKEL_FreeHandle(sizeof msg, msg);
        }
    }
DONE:
    gRpcState.nCrashPid = 0;
    gRpcState.bCrashCleanup = 0;
    if (status) *status = 0;
}
