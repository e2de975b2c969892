// "MSP.CAMERAFW": the camera firmware the camera pipe nodes share. Open
// finds the fitted modules (MSP.SENSORDETECT) and makes one MSP.NEW_CAMERA
// per socket list or one MSP.STEREOCAMERA, and installs the matching camera
// API table; config 0 selects the camera, configs 1-8 and 10-18 call the
// table, 19 passes the frame-rate limits on; control and query go to the
// selected camera. One shared instance per camera id, counted by its users.
#define VKMM_OSAL_TRACE_FILE "camera_fw_MSP"
#include "camera_fw.h"

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Leaves the calling function with MSP_ERROR_FAIL after a trace, so anything it holds must be
// released before this is used.
#define REFUSE()                                                         \
    do {                                                                 \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);        \
        return MSP_ERROR_FAIL;                                           \
    } while (0)

// The module names of one socket, ended by a null name.
struct SocketList {
    // Six names at most, plus the null that ends the list.
    const char* names[7];
    bool empty() const { return !names[0]; }
};

// One entry per camera id, which is also the open mode: 0 for single cameras, 1 for the stereo
// pair. A null handle means that no instance exists and the next MSP_CAMERAFW_GetShared has to
// build one.
struct Shared {
    MSP_HANDLE handle;
    uint32_t users;
};
Shared g_shared[2];

CAMERA_FW_CONTEXT* ctx(MSP_HANDLE h) {
    return h ? static_cast<CAMERA_FW_CONTEXT*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Runs the detector once and tears it down again, even when its open or query failed. On failure
// the lists are empty. Only the name pointers are copied, so the strings themselves must outlive
// the detector.
uint32_t detect(SocketList lists[CAMERA_SOCKETS]) {
    MSP_HANDLE d = nullptr;
    if (MSP_init(&d, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) REFUSE();
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(d);
    const char* const* found[CAMERA_SOCKETS] = {};
    uint32_t st = c->open(d, nullptr);
    if (st == MSP_ERROR_NONE) st = MSP_query(d, 0, found);
    for (uint32_t s = 0; s < CAMERA_SOCKETS; ++s) {
        // Clearing the list supplies the ending null: the loop writes at most entries 0 to 5, so
        // names[6] stays null.
        VKMM_OSAL_Memset(&lists[s], 0, sizeof lists[s]);
        // Copied: the detection's records go with it.
        for (int n = 0; st == MSP_ERROR_NONE && found[s] && n < 6 && found[s][n]; ++n) lists[s].names[n] = found[s][n];
    }
    if (c->close(d) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (MSP_deInit(d) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (st != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

// Clears the caller's handle, so a second drop of the same slot does nothing. That lets fw_close
// and fw_deinit both go through the cameras. Errors from the close are not passed on.
void drop(MSP_HANDLE& h) {
    if (!h) return;
    static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
    MSP_deInit(h);
    h = nullptr;
}

// Creates and opens one component. The caller's slot holds a handle only on success; on failure it
// is null again, so a later drop is harmless. pAppData is set before the open, so an event raised
// while opening already finds its component.
uint32_t make(MSP_HANDLE* out, const char* name, MSP_CALLBACK fn, void* param) {
    MSP_APPCBPARAM_TYPE cb{nullptr, fn};
    *out = nullptr;
    if (MSP_init(out, name, MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) {
        *out = nullptr;
        REFUSE();
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(*out);
    // The callbacks find the component through their application data.
    c->pAppData = *out;
    if (c->open(*out, param) != MSP_ERROR_NONE) {
        MSP_deInit(*out);
        *out = nullptr;
        REFUSE();
    }
    return MSP_ERROR_NONE;
}

// Socket a fills cams[0] and socket b fills cams[1]. An empty socket is no error: its slot stays
// null, and config 0 later refuses to select it. If one camera fails, both are dropped, so the
// open leaves either every fitted camera or none.
uint32_t open_single(CAMERA_FW_CONTEXT* c, uint32_t a, uint32_t b) {
    SocketList lists[CAMERA_SOCKETS];
    if (detect(lists) != MSP_ERROR_NONE) REFUSE();
    const uint32_t socket[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        if (lists[socket[i]].empty()) continue;
        if (make(&c->cams[i], "MSP.NEW_CAMERA", camera_api_on_camera_event,
                 const_cast<char**>(lists[socket[i]].names)) != MSP_ERROR_NONE) {
            drop(c->cams[0]);
            drop(c->cams[1]);
            REFUSE();
        }
    }
    c->table = CAMERA_API_TABLE;
    return MSP_ERROR_NONE;
}

// The pair lives in cams[2] as one component. selected starts at 0, whose slot is empty in this
// mode, so control and query fail until config 0 selects 2. If either socket is empty, the open
// still succeeds, with the table set but no camera.
uint32_t open_stereo(CAMERA_FW_CONTEXT* c, uint32_t a, uint32_t b) {
    SocketList lists[CAMERA_SOCKETS];
    if (detect(lists) != MSP_ERROR_NONE) REFUSE();
    c->table = STEREO_CAMERA_API_TABLE;
    if (lists[a].empty() || lists[b].empty()) return MSP_ERROR_NONE;
    // The pair's left camera takes list b, its right camera list a.
    STEREO_CAMERA_OPEN o{lists[b].names, lists[a].names};
    if (make(&c->cams[2], "MSP.STEREOCAMERA", stereo_camera_api_on_camera_event, &o) != MSP_ERROR_NONE) {
        c->table = nullptr;
        REFUSE();
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE fw_open(MSP_HANDLE h, void* param) {
    CAMERA_FW_CONTEXT* c = ctx(h);
    auto* r = static_cast<const CAMFW_CLIENT_RECORD*>(param);
    if (!c || !r) return MSP_ERROR_NULL_POINTER;
    // Sockets matter only to modes 0 and 1. Any other mode opens successfully without cameras or a
    // table, and the configs that need the table are then refused.
    if (r->mode <= 1 && (r->socketA >= CAMERA_SOCKETS || r->socketB >= CAMERA_SOCKETS)) REFUSE();
    // A second open without a close would overwrite live handles, so it is refused while any
    // camera exists.
    if (c->cams[0] || c->cams[1] || c->cams[2]) REFUSE();
    c->mode = r->mode;
    if (r->mode == 0) return open_single(c, r->socketA, r->socketB);
    if (r->mode == 1) return open_stereo(c, r->socketA, r->socketB);
    return MSP_ERROR_NONE;
}

// Null covers a missing context and an empty slot alike; the callers treat both as a failure.
MSP_HANDLE selected(CAMERA_FW_CONTEXT* c) { return c && c->selected <= 2 ? c->cams[c->selected] : nullptr; }

MSP_ERROR_TYPE fw_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_HANDLE cam = selected(ctx(h));
    if (!cam || MSP_control(cam, cmd, param) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE fw_query(MSP_HANDLE h, uint32_t index, void* param) {
    MSP_HANDLE cam = selected(ctx(h));
    if (!cam || MSP_query(cam, index, param) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE fw_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

// The words each config index hands its procedure (-1: 0), and whether the
// camera is the one named by p1's first byte.
struct Route {
    // Positions in the caller's array of words. A named route leaves out word 1, since that word
    // is the camera number and not an argument.
    int8_t args[5];
    bool named;
};
// Indexed directly by the config index, so the rows for 0 and 9 must stay although they are never
// used. Row 13 reorders its words: with {10, 1, 20, 30, 40} the procedure of camera 1 receives 10,
// 20, 40, 30 and 0.
const Route kRoutes[19] = {
    {{-1, -1, -1, -1, -1}, false},   // 0: select
    {{0, 1, -1, -1, -1}, false},     // 1
    {{0, 2, 3, -1, -1}, true},       // 2
    {{0, 1, 2, 3, 4}, false},        // 3
    {{0, -1, -1, -1, -1}, false},    // 4
    {{0, -1, -1, -1, -1}, false},    // 5
    {{0, 1, 2, 3, -1}, false},       // 6
    {{0, 1, 2, -1, -1}, false},      // 7
    {{0, 1, 2, 3, 4}, false},        // 8
    {{-1, -1, -1, -1, -1}, false},   // 9: nothing
    {{0, -1, -1, -1, -1}, false},    // 10
    {{0, -1, -1, -1, -1}, false},    // 11
    {{0, 2, 3, -1, -1}, true},       // 12
    {{0, 2, 4, 3, -1}, true},        // 13
    {{0, 1, -1, -1, -1}, false},     // 14
    {{0, 1, 2, 3, 4}, false},        // 15
    {{0, -1, -1, -1, -1}, false},    // 16
    {{0, -1, -1, -1, -1}, false},    // 17
    {{0, -1, -1, -1, -1}, false},    // 18: p1's first byte, below
};

// param is an array of pointer-sized words, long enough for the highest position in its route;
// config 13 reads five. It must not be null even for index 9, which does nothing.
MSP_ERROR_TYPE fw_config(MSP_HANDLE h, uint32_t index, void* param) {
    CAMERA_FW_CONTEXT* c = ctx(h);
    const auto* p = static_cast<const uintptr_t*>(param);
    if (!c || !p) REFUSE();
    if (index == 9 || index > 19) return MSP_ERROR_NONE;
    if (index == 0) {
        const uint8_t n = uint8_t(p[0]);
        if (n > 2) REFUSE();
        // An absent camera is traced but reported as success, and the earlier selection stays in
        // force. A caller cannot tell from the result that the switch did not happen.
        if (!c->cams[n]) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor NOT mounted.");
            return MSP_ERROR_NONE;
        }
        c->selected = n;
        return MSP_ERROR_NONE;
    }
    // Bypasses the table and hands param on unchanged. 36 is the index under which
    // camera_core_config takes its rate limits.
    if (index == 19) {
        MSP_HANDLE cam = selected(c);
        if (!cam || MSP_config(cam, 36, param) != MSP_ERROR_NONE) REFUSE();
        return MSP_ERROR_NONE;
    }
    if (!c->table) REFUSE();
    const Route& r = kRoutes[index];
    MSP_HANDLE cam;
    // A named camera that is absent counts as success after a trace, while a missing selected
    // camera is a failure. Naming a camera does not change the selection.
    if (r.named) {
        const uint8_t n = uint8_t(p[1]);
        cam = n <= 2 ? c->cams[n] : nullptr;
        if (!cam) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor NOT mounted.");
            return MSP_ERROR_NONE;
        }
    } else {
        cam = selected(c);
        if (!cam) REFUSE();
    }
    uintptr_t a[5] = {};
    for (int k = 0; k < 5; ++k) a[k] = r.args[k] < 0 ? 0 : p[r.args[k]];
    // The route leaves this argument at 0, because only the low byte of the word may be passed.
    if (index == 18) a[1] = uint8_t(p[1]);
    // Index 0 and index 9 have no procedure, so the table is packed: 1 to 8 map to slots 0 to 7,
    // and 10 to 18 map to slots 8 to 16.
    const uint32_t slot = index <= 8 ? index - 1 : index - 2;
    if (c->table[slot](cam, a[0], a[1], a[2], a[3], a[4]) != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

// Keeps the context, so the component can be opened again, starting with camera 0 selected and no
// table.
MSP_ERROR_TYPE fw_close(MSP_HANDLE h) {
    CAMERA_FW_CONTEXT* c = ctx(h);
    if (!c) REFUSE();
    for (MSP_HANDLE& cam : c->cams) drop(cam);
    c->table = nullptr;
    c->selected = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE fw_deinit(MSP_HANDLE h) {
    CAMERA_FW_CONTEXT* c = ctx(h);
    if (!c) REFUSE();
    // Covers a component that was never closed; after fw_close the slots are null and this does
    // nothing.
    for (MSP_HANDLE& cam : c->cams) drop(cam);
    VKMM_OSAL_Free(c);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_CAMERAFW_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* c = static_cast<CAMERA_FW_CONTEXT*>(VKMM_OSAL_Malloc(sizeof(CAMERA_FW_CONTEXT), 0, 0, 0, nullptr));
    if (!c) return MSP_ERROR_NO_MEMORY;
    // The zeroed context is what the other functions rely on: no cameras, no table, camera 0
    // selected.
    VKMM_OSAL_Memset(c, 0, sizeof *c);
    h->pCompPrivate = c;
    h->open = fw_open;
    h->control = fw_control;
    h->process = fw_process;
    h->config = fw_config;
    h->query = fw_query;
    h->close = fw_close;
    h->deInit = fw_deinit;
    return MSP_ERROR_NONE;
}

// The default callback of the shared instance when its first user gives none. A null handle or a
// component without a name is traced with a blank name.
MSP_ERROR_TYPE camera_fw_trace_event(MSP_HANDLE h, void*, MSP_EVENT_TYPE ev, void*, void*) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    const char* name = c && c->compName ? c->compName : "";
    switch (ev) {
    case MSP_ERROR_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_ERROR_EVENT:%s", name); break;
    case MSP_DATA_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_DATA_EVENT:%s", name); break;
    case MSP_PROFILE_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_PROFILE_EVENT:%s", name); break;
    case MSP_OPEN_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_OPEN_EVENT:%s", name); break;
    case MSP_CLOSE_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_CLOSE_EVENT:%s", name); break;
    case MSP_CTRLCMD_EVENT: VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\r\nMSP_CTRLCMD_EVENT:%s", name); break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

// The first user of an id creates and opens the instance; later users only raise the count. Their
// sockets and callback are ignored, since the instance keeps those of the first. Each successful
// call needs one MSP_CAMERAFW_ReleaseShared.
MSP_ERROR_TYPE MSP_CAMERAFW_GetShared(MSP_HANDLE* out, const CAMFW_CLIENT_RECORD* req, MSP_APPCBPARAM_TYPE* cb) {
    if (!out || !req || req->mode > 1) REFUSE();
    Shared& s = g_shared[req->mode];
    if (s.handle) {
        ++s.users;
        *out = s.handle;
        return MSP_ERROR_NONE;
    }
    MSP_APPCBPARAM_TYPE def{nullptr, camera_fw_trace_event};
    MSP_HANDLE h = nullptr;
    if (MSP_init(&h, "MSP.CAMERAFW", MSP_PROFILE_DEFAULT, cb ? cb : &def) != MSP_ERROR_NONE) REFUSE();
    if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, const_cast<CAMFW_CLIENT_RECORD*>(req)) != MSP_ERROR_NONE) {
        MSP_deInit(h);
        REFUSE();
    }
    // Runs once per created instance, not per user. The shared entry is filled only after this, so
    // a failed creation leaves it empty and the next caller tries afresh.
    csi2rx_init_receivers();
    s.handle = h;
    s.users = 1;
    *out = h;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_CAMERAFW_ReleaseShared(MSP_HANDLE h, uint32_t id) {
    if (!h || id > 1 || g_shared[id].handle != h) REFUSE();
    Shared& s = g_shared[id];
    // With three users the count goes 3, 2, 1, and only the third release reaches the close below.
    if (--s.users) return MSP_ERROR_NONE;
    // Emptied before the close, so even if closing fails the next user gets a new instance and not
    // the old handle.
    s.handle = nullptr;
    uint32_t st = static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
    if (MSP_deInit(h) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    if (st != MSP_ERROR_NONE) REFUSE();
    return MSP_ERROR_NONE;
}

uint32_t MSP_CAMERAFW_SharedUsers(uint32_t id) { return id <= 1 ? g_shared[id].users : 0; }

}  // extern "C"
