// "MSP.NODE.HS_RAWTOJPG" (msp_hs_rawtojpg.h): the compound node's
// forwarding to its two inner nodes and their events.
#include <string.h>

#include "msp_hs_rawtojpg.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_hs_rawtojpg"
#include "vkmm_osal_trace.h"

// Expands to a single trace call with no trailing semicolon, so it can stand as the body of an
// unbraced if. It only logs: each caller picks its own return value.
#define HSJ_FAIL(st)                                                                                            \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "[ERR=%d] %s:[%d]:\nError in %s, line:%d\n\r\n", int(st), \
                        "src/msp_hs_rawtojpg", __LINE__, "MSP_HS_RawToJpg", __LINE__)

namespace {

using P = MSP_NODE_HS_RAWTOJPG_PRIVATE;

// Gives null for a null handle and for a component whose private data is gone, so callers need one
// test for both cases. comp() below makes no such test.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

MSP_ERROR_TYPE j_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    if (!p || !p->hYuv || !p->hJpeg) return MSP_ERROR_FAIL;
    // Both nodes get the same context, the YUV node first. If it fails, the JPEG node is not
    // opened; if the JPEG node fails, the YUV node stays open.
    MSP_ERROR_TYPE st = comp(p->hYuv)->open(p->hYuv, param);
    if (st == MSP_ERROR_NONE) st = comp(p->hJpeg)->open(p->hJpeg, param);
    if (st != MSP_ERROR_NONE) {
        HSJ_FAIL(st);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// A command must be accepted by the YUV node before the JPEG node sees it. The YUV node answers an
// unknown command with a failure, so such a command stops there. For the alternate configuration,
// the JPEG node receives the settings after the YUV node has changed them.
MSP_ERROR_TYPE j_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p || !p->hYuv || !p->hJpeg) return MSP_ERROR_FAIL;
    MSP_ERROR_TYPE st = MSP_control(p->hYuv, cmd, param);
    if (st == MSP_ERROR_NONE) st = MSP_control(p->hJpeg, cmd, param);
    if (st != MSP_ERROR_NONE) {
        HSJ_FAIL(st);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE j_config(MSP_HANDLE h, uint32_t index, void* param) {
    P* p = priv(h);
    if (!p || !p->hYuv || !p->hJpeg) return MSP_ERROR_FAIL;
    const MSP_ERROR_TYPE y = MSP_config(p->hYuv, index, param);
    if (y != MSP_ERROR_NONE) HSJ_FAIL(y);
    // Runs even when the YUV node failed: that failure is only traced, and the caller gets the
    // JPEG node's result.
    return MSP_config(p->hJpeg, index, param);
}

MSP_ERROR_TYPE j_query(MSP_HANDLE h, uint32_t index, void* param) {
    P* p = priv(h);
    if (!p || !p->hYuv || !p->hJpeg) return MSP_ERROR_FAIL;
    const MSP_ERROR_TYPE y = MSP_query(p->hYuv, index, param);
    if (y != MSP_ERROR_NONE) HSJ_FAIL(y);
    return MSP_query(p->hJpeg, index, param);
}

// Starts the YUV node alone. The JPEG node is started from the YUV node's port 0 event, which is
// raised inside this call.
MSP_ERROR_TYPE j_process(MSP_HANDLE h, void* set, uint32_t flags) {
    P* p = priv(h);
    if (!p || !p->hYuv) return MSP_ERROR_FAIL;
    const MSP_ERROR_TYPE st = MSP_process(p->hYuv, set, flags);
    if (st != MSP_ERROR_NONE) {
        HSJ_FAIL(st);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE j_close(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p || !p->hYuv || !p->hJpeg) return MSP_ERROR_FAIL;
    const MSP_ERROR_TYPE y = comp(p->hYuv)->close(p->hYuv);
    // The JPEG node is closed whatever the first close returned; the YUV node's error takes
    // precedence in the result.
    const MSP_ERROR_TYPE j = comp(p->hJpeg)->close(p->hJpeg);
    return y != MSP_ERROR_NONE ? y : j;
}

MSP_ERROR_TYPE j_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    // The inner nodes go first, while the private data their callbacks look up through the outer
    // handle still exists.
    if (p->hYuv) MSP_deInit(p->hYuv);
    if (p->hJpeg) MSP_deInit(p->hJpeg);
    VKMM_OSAL_Free(p);
    // Clearing the pointer makes a repeated call return early instead of freeing twice.
    comp(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Passes the outer handle as the event's source, so the application sees one component. Without a
// registered callback the event is dropped and counts as success.
MSP_ERROR_TYPE forward(MSP_HANDLE outer, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    MSP_COMPONENT_TYPE* c = comp(outer);
    return c && c->MSP_callback ? c->MSP_callback(outer, c->pAppData, ev, p1, p2) : MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// The application pointer is the outer component, as set in init. Errors go out unchanged; data
// events are routed by the port number carried in p1.
MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_YuvEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto outer = static_cast<MSP_HANDLE>(app);
    P* p = priv(outer);
    if (!p) return MSP_ERROR_FAIL;
    if (ev == MSP_ERROR_EVENT) return forward(outer, ev, p1, p2);
    if (ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    switch (uintptr_t(p1)) {
    // Port 0 is raised while the ISP is still writing the YUV frame, before the YUV node waits for
    // the pass to end, so encoding can begin on the windows already filled.
    case 0: return p->hJpeg ? MSP_process(p->hJpeg, p2, 0) : MSP_ERROR_FAIL;
    // Port 1 comes after a completed pass and bypasses the JPEG node, keeping its number on the
    // outer component.
    case 1: return forward(outer, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(1)), p2);
    default: return MSP_ERROR_NONE;
    }
}

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_JpegEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto outer = static_cast<MSP_HANDLE>(app);
    if (!priv(outer)) return MSP_ERROR_FAIL;
    if (ev == MSP_ERROR_EVENT) return forward(outer, ev, p1, p2);
    // The null pointer is port number 0, so the outer component reports the JPEG on port 0 and the
    // second YUV output on port 1. Other JPEG ports are dropped.
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 0) return forward(outer, MSP_DATA_EVENT, nullptr, p2);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOJPG_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        HSJ_FAIL(MSP_ERROR_FAIL);
        return MSP_ERROR_FAIL;
    }
    // Zeroing leaves both inner handles null, the state the operations test for.
    memset(p, 0, sizeof *p);
    p->hSelf = h;
    h->pCompPrivate = p;
    h->open = j_open;
    h->control = j_control;
    h->process = j_process;
    h->config = j_config;
    h->query = j_query;
    h->close = j_close;
    h->deInit = j_deinit;
    // Each record carries the outer handle, which the event functions get back as their
    // application pointer. The private data is attached before the inner nodes are made, so an
    // event can already find it.
    p->tYuvCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_RAWTOJPG_YuvEvent};
    p->tJpegCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_RAWTOJPG_JpegEvent};
    // Their results are not looked at here: a node that could not be made
    // refuses every call that needs it.
    if (MSP_init(&p->hYuv, "MSP.NODE.HS_RAWTOYUV", profile, &p->tYuvCallback) != MSP_ERROR_NONE) p->hYuv = nullptr;
    if (MSP_init(&p->hJpeg, "MSP.NODE.HS_JPGE", profile, &p->tJpegCallback) != MSP_ERROR_NONE) p->hJpeg = nullptr;
    return MSP_ERROR_NONE;
}

}  // extern "C"
