/*
 * Drives a camera component through its OpenMAX entry points as a client would, and stands in for
 * the tiled-memory allocator beneath it. The callbacks append what the component reports to the
 * Host given as application data, and the waiting helpers poll that record or the component's
 * state. create() comes before any other call on the component, and buffers handed over by
 * use_all() go back through free_all(), which go() calls on the way from Idle to Loaded. The
 * allocator functions keep their record in the shared `tiled` object, where a test can also order
 * refusals.
 */
#include "cam_host_fixture.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "thalos.h"

namespace camhost {

TiledStandIn tiled;

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    static_cast<Host*>(app)->events.push_back({OMX_U32(e), d1, d2});
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    static_cast<Host*>(app)->emptied.push_back(b);
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* host = static_cast<Host*>(app);
    host->filled.push_back(b);
    // The header's fields are copied at callback time, since the header goes round again and a
    // later fill may change them.
    host->fillDone.push_back({b, b->nFilledLen, b->nOffset, b->nTimeStamp});
    return OMX_ErrorNone;
}
OMX_CALLBACKTYPE kCallbacks{on_event, on_empty, on_fill};

}  // namespace

OMX_ERRORTYPE Host::create() {
    memset(&comp, 0, sizeof comp);
    comp.nSize = sizeof comp;
    comp.nVersion.s.nVersionMajor = 1;
    comp.nVersion.s.nVersionMinor = 1;
    comp.pApplicationPrivate = this;
    OMX_ERRORTYPE e = OMX_CAM_ComponentInit(&comp);
    if (e != OMX_ErrorNone) return e;
    return comp.SetCallbacks(&comp, &kCallbacks, this);
}

OMX_ERRORTYPE Host::destroy() { return comp.ComponentDeInit(&comp); }

// Matches the event and its first data word only; the second word may differ.
int Host::count(OMX_U32 e, OMX_U32 d1) const {
    int n = 0;
    for (const Event& v : events) n += v.eEvent == e && v.nData1 == d1;
    return n;
}

// Searches everything recorded so far, so a completion that arrives before the caller starts
// waiting is still found.
bool Host::has(OMX_U32 e, OMX_U32 d1, OMX_U32 d2) const {
    for (const Event& v : events)
        if (v.eEvent == e && v.nData1 == d1 && v.nData2 == d2) return true;
    return false;
}

// Tests the condition before each sleep and once more after the last, so with ms = 0 it is still
// tested once. The sleep lets the component's tasks run.
bool Host::wait(const std::function<bool()>& pred, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        VKMM_OSAL_SleepTask(1);
    }
    return pred();
}

OMX_ERRORTYPE Host::set_mode(uint32_t mode) {
    // Size in bytes, version 1.1, then the mode: three words with no port index.
    uint32_t s[3] = {12, 0x00000101u, mode};
    return comp.SetParameter(h(), OMX_INDEXTYPE(OMX_VK_IndexParamCameraMode), s);
}

OMX_PARAM_PORTDEFINITIONTYPE Host::port_def(uint32_t port) {
    OMX_PARAM_PORTDEFINITIONTYPE d{};
    d.nSize = sizeof d;
    d.nVersion.nVersion = 0x00000101u;
    d.nPortIndex = port;
    comp.GetParameter(h(), OMX_IndexParamPortDefinition, &d);
    return d;
}

OMX_ERRORTYPE Host::set_port_def(const OMX_PARAM_PORTDEFINITIONTYPE& d) {
    OMX_PARAM_PORTDEFINITIONTYPE c = d;
    return comp.SetParameter(h(), OMX_IndexParamPortDefinition, &c);
}

bool Host::disable(uint32_t port) {
    if (command(OMX_CommandPortDisable, port) != OMX_ErrorNone) return false;
    return wait_event(OMX_EventCmdComplete, OMX_CommandPortDisable, port);
}

OMX_ERRORTYPE Host::use_all(uint32_t port, uint32_t nAlloc) {
    const OMX_PARAM_PORTDEFINITIONTYPE d = port_def(port);
    const uint32_t size = nAlloc ? nAlloc : d.nBufferSize;
    for (uint32_t i = 0; i < d.nBufferCountActual; ++i) {
        const uint32_t align = d.nBufferAlignment > 128 ? d.nBufferAlignment : 128;
        // The spare `align` bytes leave room to move the start up to a boundary. With align 128
        // and a start 48 past one, the step is (128 - 48) % 128 = 80; an aligned start moves by 0.
        // The storage stays in `memory` even after free_all(), and growth of the outer vector does
        // not move the bytes.
        memory.emplace_back(size + align, uint8_t(0));
        uint8_t* at = memory.back().data();
        at += (align - uintptr_t(at) % align) % align;
        OMX_BUFFERHEADERTYPE* b = nullptr;
        OMX_ERRORTYPE e = comp.UseBuffer(h(), &b, port, nullptr, size, at);
        if (e != OMX_ErrorNone) return e;
        headers[port].push_back(b);
    }
    return OMX_ErrorNone;
}

// Goes on past a failure so that every header is offered back, and answers the last error seen.
OMX_ERRORTYPE Host::free_all(uint32_t port) {
    OMX_ERRORTYPE r = OMX_ErrorNone;
    for (OMX_BUFFERHEADERTYPE* b : headers[port]) {
        OMX_ERRORTYPE e = comp.FreeBuffer(h(), port, b);
        if (e != OMX_ErrorNone) r = e;
    }
    headers[port].clear();
    return r;
}

bool Host::go(OMX_STATETYPE s, const std::vector<uint32_t>& ports) {
    OMX_STATETYPE cur = OMX_StateInvalid;
    comp.GetState(h(), &cur);
    // The command goes first: a component completes Loaded to Idle, or Idle to Loaded, only once
    // its enabled ports' buffers have been supplied or freed.
    if (command(OMX_CommandStateSet, s) != OMX_ErrorNone) return false;
    if (cur == OMX_StateLoaded && s == OMX_StateIdle)
        for (uint32_t p : ports) {
            if (use_all(p) != OMX_ErrorNone) return false;
        }
    if (cur == OMX_StateIdle && s == OMX_StateLoaded)
        for (uint32_t p : ports)
            if (free_all(p) != OMX_ErrorNone) return false;
    // An error event also ends the wait, sparing the full timeout; the state read afterwards
    // decides the answer.
    return wait([&] {
        OMX_STATETYPE now = OMX_StateInvalid;
        comp.GetState(h(), &now);
        return now == s || has(OMX_EventError, OMX_U32(OMX_ErrorInsufficientResources), 0) ||
               has(OMX_EventError, OMX_U32(OMX_ErrorHardware), 0);
    }) && [&] {
        OMX_STATETYPE now = OMX_StateInvalid;
        comp.GetState(h(), &now);
        return now == s;
    }();
}

}  // namespace camhost

// The tiled-memory client: 1-D blocks as plain memory, recorded.
extern "C" {

void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount) {
    // Lengths are recorded before the refusal check, so refused requests show up too.
    for (int i = 0; i < nCount; ++i) camhost::tiled.lengths.push_back(pBlocks[i].dim.len);
    if (camhost::tiled.refuse > 0) {
        --camhost::tiled.refuse;
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment: 200 bytes become 256, while
    // 256 stay 256.
    void* p = aligned_alloc(128, (size_t(pBlocks[0].dim.len) + 127) & ~size_t(127));
    if (p) camhost::tiled.live.push_back(p);
    return p;
}

// Only a block still in the live list is released; any other address, including one already freed,
// answers 1 and is left alone.
uint16_t MemMgr_Free(void* pAddr) {
    for (auto it = camhost::tiled.live.begin(); it != camhost::tiled.live.end(); ++it)
        if (*it == pAddr) {
            free(pAddr);
            camhost::tiled.live.erase(it);
            return 0;
        }
    return 1;
}

struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

uint32_t MemMgr_CreateHeap(MemMgr_HeapHandle* handle, uint32_t size) {
    if (handle == nullptr) return 0x80000004u;
    MemMgr_BlockDesc d{};
    d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    d.dim.len = size;
    // Taken through the recorded allocator, so a heap counts in `lengths` and can be refused, in
    // which case *handle is not written.
    void* block = MemMgr_Alloc(&d, 1);
    if (block == nullptr) return 0x80000002u;
    auto* t = new MemMgr_TiledHeap{block, Thalos_HeapMemCreate(block, size)};
    *handle = t;
    ++camhost::tiled.heaps;
    return 0;
}

uint32_t MemMgr_DeleteHeap(MemMgr_HeapHandle* handle) {
    if (handle == nullptr || *handle == nullptr) return 0x80000004u;
    // The heap goes before the block it lies in.
    Thalos_HeapMemDelete(&(*handle)->heap);
    MemMgr_Free((*handle)->block);
    delete *handle;
    *handle = nullptr;
    --camhost::tiled.heaps;
    return 0;
}

Thalos_IHeap* MemMgr_HeapOf(MemMgr_HeapHandle handle) { return handle ? handle->heap : nullptr; }

// The stub path to the host's tiled-memory server is not used here.
uint32_t MemMgr_StubAlloc(MemMgr_BlockDesc*, int) { return 0; }
int32_t MemMgr_StubFree(uint32_t) { return 0; }

}  // extern "C"
