// "MSP.NODE.RAWTOYUV_STEREO" and "MSP.NODE.POSTVIEW_STEREO" (msp_capture.h):
// config chooses each camera's outputs and pass request as the one-camera
// nodes do; process runs the left camera's pass, gives the ISP the right
// camera's settings and runs its pass, each with a bounded wait, then
// releases both raw inputs and publishes the outputs with one data event.
#include <string.h>

#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "still_pass.h"
#include "sys_config.h"
#include "vkmm_osal.h"

namespace {
using P = MSP_NODE_STILL_STEREO_PRIVATE;
const char* source_of(const P* p) {
    return p && p->bPostview ? "src/msp_postview_stereo" : "src/msp_rawtoyuv_stereo";
}
}  // namespace

#define VKMM_OSAL_TRACE_FILE source_of(p)
#include "vkmm_osal_trace.h"

#define STR_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define STR_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using namespace still_pass;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

void* slot_data(P* p, void* set, uint32_t slot) { return cell_data(set, p->aSlots[slot]); }
void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) { put(set, p->aSlots[slot], kind, data); }
BUFMGR_FRAME* slot_frame(P* p, void* set, uint32_t slot) { return static_cast<BUFMGR_FRAME*>(slot_data(p, set, slot)); }

MSP_ERROR_TYPE s_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* w = static_cast<const uint32_t*>(ctx->pNodeParam);
    format_bytes(w, p->nMainByte, p->nSecondByte);
    const uint32_t* at = w + 2;
    if (p->bPostview) {
        memcpy(p->aSlots, at, sizeof p->aSlots);
        return MSP_ERROR_NONE;
    }
    // owner, camera, raw 2, main 2, owner slots 2, second 2, (2 not used), previous, information
    static const uint8_t kRole[MSP_NODE_RAWTOYUV_STEREO_OFFSETS] = {
        MSP_NODE_STILL_STEREO_SLOT_OWNER,        MSP_NODE_STILL_STEREO_SLOT_CAMERA,
        MSP_NODE_STILL_STEREO_SLOT_RAW,          MSP_NODE_STILL_STEREO_SLOT_RAW + 1,
        MSP_NODE_STILL_STEREO_SLOT_MAIN,         MSP_NODE_STILL_STEREO_SLOT_MAIN + 1,
        MSP_NODE_STILL_STEREO_SLOT_OWNED,        MSP_NODE_STILL_STEREO_SLOT_OWNED + 1,
        MSP_NODE_STILL_STEREO_SLOT_SECOND,       MSP_NODE_STILL_STEREO_SLOT_SECOND + 1,
        0xFF,                                    0xFF,
        MSP_NODE_STILL_STEREO_SLOT_PREVIOUS,     MSP_NODE_STILL_STEREO_SLOT_INFO};
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    for (uint32_t k = 0; k < MSP_NODE_RAWTOYUV_STEREO_OFFSETS; ++k)
        if (kRole[k] != 0xFF) p->aSlots[kRole[k]] = at[k];
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE s_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        if (!take_start(p, ctx)) {
            STR_ERR();
            return MSP_ERROR_FAIL;
        }
        if (!p->pWork) p->pWork = Tools_MemAlloc(MSP_NODE_CAPTURE_FILTER_BYTES, 1, 256, 0, &p->tMem);
        if (!p->pWork) {
            STR_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        if (p->pWork) VKMM_OSAL_Free(p->pWork);
        p->pWork = nullptr;
        return MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE s_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_STILL_STEREO_SLOT_OWNER));
    BUFMGR_FRAME* raw[2] = {slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW),
                            slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW + 1)};
    if (!o || !raw[0] || !raw[1]) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        MSP_NODE_STILL_STEREO_VIEW& v = p->aView[k];
        BUFMGR_FRAME* second = slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_SECOND + k);
        BUFMGR_FRAME* setMain = slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k);
        v.nMainSlot = MSP_NODE_STILL_STEREO_SLOT_MAIN + k;
        if (p->bPostview && !setMain && second) {
            // The camera's picture goes into the set's second frame (its
            // view of the capture pipe's port-2 buffer) when its main slot
            // has none, as in the one-camera postview.
            setMain = second;
            second = nullptr;
            v.nMainSlot = MSP_NODE_STILL_STEREO_SLOT_SECOND + k;
        }
        const ViewIn in{h,
                        o->pSysConfig,
                        k == 0 ? &o->tIspParams : &o->tIspParams2,
                        raw[k],
                        second,
                        setMain,
                        slot_data(p, set, MSP_NODE_STILL_STEREO_SLOT_OWNED + k) != nullptr,
                        p->aSlots[MSP_NODE_STILL_STEREO_SLOT_OWNED + k],
                        p->nMainByte,
                        p->nSecondByte,
                        p->bPostview != 0,
                        p->pWork};
        if (configure(in, View{v.b422Input, v.tChoice, v.tPass, v.aOut}))
            STR_SAY("[ERR=%d] %s:[%d]:Unexpected Sensor Type!\r\n", 2, source_of(p), __LINE__);
    }
    return MSP_ERROR_NONE;
}

// Whether the right camera's pass needs a pipeline of its own (its request
// differs from the left's other than in its ISP record).
bool own_pipeline(const ISP_PIPE_REQUEST& l, const ISP_PIPE_REQUEST& r) {
    ISP_PIPE_REQUEST a = l, b = r;
    a.settings = b.settings = nullptr;
    return memcmp(&a, &b, sizeof a) != 0;
}

// One camera's outputs for the pass: its own main frame or the set's
// (placed at the set frame's window origin when the picture fits there),
// and the set's second frame when the choice has one.
struct Outputs {
    BUFMGR_FRAME* main = nullptr;
    bool own = false;
    BUFMGR_FRAME* second = nullptr;
    BUFMGR_FRAME target{};   // what the ISP writes: the main frame at the picture's origin
};

MSP_ERROR_TYPE take_outputs(P* p, void* set, uint32_t k, Outputs& out, bool quiet = false) {
    const MSP_NODE_STILL_STEREO_VIEW& v = p->aView[k];
    if (v.tChoice.bOwnMain) {
        out.main = still_pass::own_frame(p->pAlloc, v.aOut[0], v.aOut[1], v.tChoice.nMainFormat,
                                         v.tChoice.aMainStride[0]);
        out.own = out.main != nullptr;
    } else {
        out.main = slot_frame(p, set, v.nMainSlot);
    }
    if (!out.main) {
        if (!quiet)
            STR_SAY("No frame for camera %u's picture (%s)", unsigned(k),
                    v.tChoice.bOwnMain ? "its own not allocated" : "none in the set");
        return MSP_ERROR_NO_MEMORY;
    }
    if (!out.own && (v.aOut[0] > out.main->nWidth || v.aOut[1] > out.main->nHeight)) {
        // The pass would write past the set's frame.
        STR_SAY("Picture of %u x %u larger than the set's frame of %u x %u", unsigned(v.aOut[0]), unsigned(v.aOut[1]),
                unsigned(out.main->nWidth), unsigned(out.main->nHeight));
        out.main = nullptr;
        return MSP_ERROR_FAIL;
    }
    out.second = v.tChoice.nSecondFormat && v.nMainSlot == MSP_NODE_STILL_STEREO_SLOT_MAIN + k
                     ? slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_SECOND + k)
                     : nullptr;
    out.target = *out.main;
    if (!out.own && p->bPostview) {
        BUFMGR_FRAME& f = *out.main;
        uint32_t x = f.nXOffset, y = f.nYOffset & ~1u;
        if (x + v.aOut[0] > f.nWidth || y + v.aOut[1] > f.nHeight) x = y = 0;
        const uint32_t bpp = bytes_per_pixel(f.eFormat);
        // Lines at the planes' strides (a tiled frame's are its containers').
        out.target.pPlane[0] = f.pPlane[0] + size_t(y) * iss_inc_get_plane_stride(&f, 0) + size_t(x) * bpp;
        if (f.pPlane[1] != BUFMGR_NO_PLANE)
            out.target.pPlane[1] = f.pPlane[1] + size_t(y / 2) * iss_inc_get_plane_stride(&f, 1) + x;
        // The picture is the frame's active window.
        f.nXOffset = x, f.nYOffset = y;
        f.nValidWidth = v.aOut[0] < f.nWidth ? v.aOut[0] : f.nWidth;
        f.nValidHeight = v.aOut[1] < f.nHeight ? v.aOut[1] : f.nHeight;
    }
    // A tiled frame of the set is mapped for the pass at the picture's size.
    ISS_TILED_MAP& map = p->aView[k].tMap;
    ISS_ClearTiledMap(&map);
    if (!out.own && out.main->b2D) {
        const MSP_ERROR_TYPE st = ISS_MapTiledFrame(&out.target, v.aOut[0], v.aOut[1], p->pAlloc, p->hBte, &map);
        if (st != MSP_ERROR_NONE) {
            STR_SAY("Tiled frame of camera %u not mapped (%u)", unsigned(k), unsigned(st));
            out.main = nullptr;
            return st;
        }
        out.target.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(map.aAddress[0]));
        if (map.nPlanes > 1) out.target.pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(map.aAddress[1]));
    }
    return MSP_ERROR_NONE;
}

// Both cameras' mapped frames given back after the passes (or a failure).
void unmap_views(P* p) {
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t failed = unmap(p->aView[k].tMap, p->hBte);
        if (failed & UNMAP_STOP) STR_SAY("[ERR=%d] %s:[%d]:BTE Context stop failed!\r\n", 2, source_of(p), __LINE__);
        if (failed & UNMAP_FLUSH) STR_SAY("[ERR=%d] %s:[%d]:BTE Context flush failed!\r\n", 2, source_of(p), __LINE__);
        if (failed & UNMAP_RELEASE) STR_ERR();
    }
}

MSP_ERROR_TYPE s_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_STILL_STEREO_SLOT_OWNER));
    BUFMGR_FRAME* raw[2] = {slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW),
                            slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW + 1)};
    if (!o || !raw[0] || !raw[1] || !p->aView[0].tPass.aWidth || !p->aView[1].tPass.aWidth) {
        STR_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_ERROR_TYPE st = begin(p->hIsp, &p->aView[0].tPass);
    if (st != MSP_ERROR_NONE) {
        STR_ERR();
        return st;
    }
    Outputs out[2];
    ISS_ClearTiledMap(&p->aView[0].tMap);
    ISS_ClearTiledMap(&p->aView[1].tMap);
    // A right picture of the raw-to-YUV pass with no room of its own yet
    // takes it once the left camera's raw frame has served and is given
    // back: the capture pipe's pools hold both raw frames beside one
    // capture-sized picture only.
    const bool mayWait = !p->bPostview && p->aView[1].tChoice.bOwnMain;
    bool late = false;
    for (uint32_t k = 0; k < 2 && st == MSP_ERROR_NONE; ++k) st = take_outputs(p, set, k, out[k], k == 1 && mayWait);
    if (st == MSP_ERROR_NO_MEMORY && mayWait && out[0].main && !out[1].main) late = true, st = MSP_ERROR_NONE;
    if (st != MSP_ERROR_NONE) {
        unmap_views(p);
        for (Outputs& x : out)
            if (x.own) still_pass::drop(p->pAlloc, x.main);
        restore(p->hIsp);
        MSP_control(p->hIsp, 4, nullptr);
        STR_ERR();
        return st;
    }
    bool timedOut = false;
    for (uint32_t k = 0; k < 2 && st == MSP_ERROR_NONE; ++k) {
        if (k == 1) {
            if (late) {
                publish(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW, UCWP_ENTRY_NONE, nullptr);
                still_pass::drop(p->pAlloc, raw[0]);
                raw[0] = nullptr;
                st = take_outputs(p, set, 1, out[1]);
                if (st != MSP_ERROR_NONE) break;
            }
            // The right camera: its ISP settings, and its own pipeline when
            // its request differs from the left's.
            ISP_SETTINGS* right = &o->tIspParams2;
            st = isp_cfg(p->hIsp, 10, &right);
            if (st == MSP_ERROR_NONE && own_pipeline(p->aView[0].tPass, p->aView[1].tPass)) {
                ISP_PIPE_REQUEST* rp = &p->aView[1].tPass;
                st = isp_cfg(p->hIsp, 11, &rp);
            }
            if (st != MSP_ERROR_NONE) {
                if (p->bPostview)
                    STR_SAY("[ERR=%d] %s:[%d]:\npostview second sensor processing config error\n\r\n", int(st),
                            source_of(p), __LINE__);
                break;
            }
        }
        out[k].main->nTimeStamp[0] = raw[k]->nTimeStamp[0], out[k].main->nTimeStamp[1] = raw[k]->nTimeStamp[1];
        st = run_pass(p, raw[k], &out[k].target, out[k].second, &timedOut);
        if (timedOut) STR_SAY("Two-camera pass of camera %u not completed in time", unsigned(k));
    }
    restore(p->hIsp);
    if (p->bPostview) {
        // The post-view's last ISP step: config 6 takes a whole boxcar
        // record, and this node has no boxcar buffer, so its one byte is the
        // boxcar's enable 0 in a record that names no output.
        IPIPE_BOXCAR_SETTINGS off{};
        isp_cfg(p->hIsp, 6, &off);
    }
    MSP_control(p->hIsp, 4, nullptr);
    unmap_views(p);
    if (st != MSP_ERROR_NONE) {
        for (Outputs& x : out)
            if (x.own) still_pass::drop(p->pAlloc, x.main);
        STR_ERR();
        return st;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        // The raw inputs have served: their slots emptied, each frame
        // released once. The postview leaves them to the raw-to-YUV pass
        // that follows it.
        if (!p->bPostview && raw[k]) {
            publish(p, set, MSP_NODE_STILL_STEREO_SLOT_RAW + k, UCWP_ENTRY_NONE, nullptr);
            still_pass::drop(p->pAlloc, raw[k]);
        }
        if (!p->bPostview) {
            if (BUFMGR_FRAME* prev = slot_frame(p, set, MSP_NODE_STILL_STEREO_SLOT_PREVIOUS + k)) {
                still_pass::drop(p->pAlloc, prev);
                publish(p, set, MSP_NODE_STILL_STEREO_SLOT_PREVIOUS + k, UCWP_ENTRY_NONE, nullptr);
            }
        }
        // A set's frame larger than the postview picture: black around it.
        if (p->bPostview && !out[k].own) MSP_NODE_POSTVIEW_STEREO_FillBorder(out[k].main, 128);
        // A frame of the set's second slot stays where it is.
        if (out[k].own || p->aView[k].nMainSlot == MSP_NODE_STILL_STEREO_SLOT_MAIN + k)
            publish(p, set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k, out[k].own ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING,
                    out[k].main);
    }
    auto* cb = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (cb->MSP_callback) cb->MSP_callback(h, cb->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE s_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->pWork) VKMM_OSAL_Free(p->pWork);
    release_services(p);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE s_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE s_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE s_init(MSP_COMPONENT_TYPE* h, uint8_t postview) {
    if (!h) return MSP_ERROR_FAIL;
    P* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        STR_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    p->bPostview = postview;
    p->nReleases = 1;
    for (uint32_t k = 0; k < 2; ++k) p->aView[k].nMainSlot = MSP_NODE_STILL_STEREO_SLOT_MAIN + k;
    h->pCompPrivate = p;
    p->hSelf = h;
    h->open = s_open;
    h->control = s_control;
    h->process = s_process;
    h->config = s_config;
    h->query = s_query;
    h->close = s_nothing;
    h->deInit = s_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        p->hDone = nullptr;
        s_deinit(h);
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_STILL_STEREO_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        STR_ERR();
        s_deinit(h);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_STILL_STEREO_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    return on_isp_event(priv(static_cast<MSP_HANDLE>(app)), ev, p1);
}

MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return s_init(h, 0); }
MSP_ERROR_TYPE MSP_NODE_POSTVIEW_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return s_init(h, 1); }

}  // extern "C"
