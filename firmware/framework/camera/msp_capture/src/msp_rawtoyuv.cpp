// "MSP.NODE.RAWTOYUV" (msp_capture.h): config chooses the pass's outputs
// and fills the ISP's memory-pass request from the raw frame; process runs
// the pass with a bounded wait, releases the raw input and publishes the
// outputs.
#include <string.h>

#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "still_pass.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_rawtoyuv"
#include "vkmm_osal_trace.h"

#define R2Y_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define R2Y_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_RAWTOYUV_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

using namespace still_pass;

void* slot_data(P* p, void* set, uint32_t slot) { return cell_data(set, p->aSlots[slot]); }
void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) { put(set, p->aSlots[slot], kind, data); }
BUFMGR_FRAME* own_frame(P* p, uint32_t w, uint32_t h, uint8_t fmt, uint32_t stride) {
    return still_pass::own_frame(p->pAlloc, w, h, fmt, stride);
}
void drop(P* p, BUFMGR_FRAME*& f) { still_pass::drop(p->pAlloc, f); }

// A coded capture's second output is its thumbnail: a frame of the node's
// own in the choice's format at port 3's size (the thumbnail's video
// properties), which the pass writes beside the main image and process puts
// into the thumbnail slot for the thumbnail's JPEG node. The set's second
// frame of such a capture is port 5's file buffer: the pass never writes
// there. Without a JPEG thumbnail of a size there is no second output.
void thumbnail_output(P* p, const uint8_t* sys) {
    MSP_NODE_RAWTOYUV_CHOICE& c = p->tChoice;
    if (!c.bOwnSecond || !sys) return;
    ISP_PIPE_REQUEST& r = p->tPass;
    const uint32_t w = word_at(sys, SYS_CONFIG_PORT3_WIDTH), hgt = word_at(sys, SYS_CONFIG_PORT3_HEIGHT);
    r.bFormat = 0;
    r.bWidth = r.bHeight = r.bPitch = r.bChromaPitch = 0;
    if (sys[SYS_CONFIG_PORT3_FRAME_FORMAT] != AIBH_FORMAT_JPEG || !w || !hgt) {
        c.bOwnSecond = c.nSecondFormat = 0;
        return;
    }
    c.aSecondStride[0] = c.aSecondStride[1] = align32(bytes_per_pixel(c.nSecondFormat) * w);
    r.bFormat = uint8_t(Tools_GetAibhFormatType(c.nSecondFormat));
    r.bWidth = w;
    r.bHeight = hgt;
    r.bPitch = c.aSecondStride[0];
    r.bChromaPitch = c.aSecondStride[1];
}

MSP_ERROR_TYPE r_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    format_bytes(ctx->pNodeParam, p->nMainByte, p->nSecondByte);
    memcpy(p->aSlots, static_cast<const uint32_t*>(ctx->pNodeParam) + 1, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        if (!take_start(p, ctx)) {
            R2Y_ERR();
            return MSP_ERROR_FAIL;
        }
        if (!p->pWork) p->pWork = Tools_MemAlloc(MSP_NODE_CAPTURE_FILTER_BYTES, 1, 256, 0, &p->tMem);
        if (!p->pWork) {
            R2Y_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        // The work buffer came from the start record's small heap, which
        // the use case deletes once its pipes are stopped: it goes back now.
        p->nCleared = 0;
        if (p->pWork) VKMM_OSAL_Free(p->pWork);
        p->pWork = nullptr;
        return MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE r_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNER));
    auto* raw = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_RAW));
    if (!o || !raw) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* second = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_SECOND));
    // The capture's ISP settings are those of the set's copy of the owner
    // data, which the capture pipe's statistics generator filled for this
    // capture. The component's own record holds what the preview's 3A
    // provider left there, pointing into a framework that was released
    // when the preview pipe stopped.
    auto* copy = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_CAMERA));
    auto* setMain = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_MAIN));
    p->nMainSlot = MSP_NODE_RAWTOYUV_SLOT_MAIN;
    if (p->bPostview && !setMain && second) {
        // The postview goes into the set's second frame (a capture pipe's
        // port-2 buffer) when its main slot has none.
        setMain = second;
        second = nullptr;
        p->nMainSlot = MSP_NODE_RAWTOYUV_SLOT_SECOND;
    }
    const ViewIn in{h,
                    o->pSysConfig,
                    copy ? &copy->tIspParams : &o->tIspParams,
                    raw,
                    second,
                    setMain,
                    slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNED) != nullptr,
                    p->aSlots[MSP_NODE_RAWTOYUV_SLOT_OWNED],
                    p->nMainByte,
                    p->nSecondByte,
                    p->bPostview != 0,
                    p->pWork};
    if (configure(in, View{p->b422Input, p->tChoice, p->tPass, p->aOut}))
        R2Y_SAY("[ERR=%d] %s:[%d]:Unexpected Sensor Type!\r\n", 2, "src/msp_rawtoyuv", __LINE__);
    if (!p->bPostview) thumbnail_output(p, o->pSysConfig);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* raw = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_RAW));
    if (!raw || !p->tPass.aWidth) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_ERROR_TYPE st = begin(p->hIsp, &p->tPass);
    if (st != MSP_ERROR_NONE) {
        R2Y_ERR();
        return st;
    }
    // Outputs.
    const MSP_NODE_RAWTOYUV_CHOICE& c = p->tChoice;
    BUFMGR_FRAME* mainOut = nullptr;
    bool ownMain = false;
    if (c.bOwnMain) {
        mainOut = own_frame(p, p->aOut[0], p->aOut[1], c.nMainFormat, c.aMainStride[0]);
        ownMain = mainOut != nullptr;
    } else {
        mainOut = static_cast<BUFMGR_FRAME*>(slot_data(p, set, p->nMainSlot));
    }
    // A coded capture's thumbnail, unless the slot holds one already.
    BUFMGR_FRAME* thumb = nullptr;
    const bool wantThumb = c.bOwnSecond && c.nSecondFormat && p->tPass.bWidth &&
                           !slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNED);
    if (mainOut && wantThumb) {
        thumb = own_frame(p, p->tPass.bWidth, p->tPass.bHeight, c.nSecondFormat, c.aSecondStride[0]);
        if (!thumb && ownMain) drop(p, mainOut);
    }
    auto* second = thumb ? thumb
                   : c.nSecondFormat && !c.bOwnSecond
                       ? static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_SECOND))
                       : nullptr;
    if (!mainOut || (wantThumb && !thumb)) {
        restore(p->hIsp);
        MSP_control(p->hIsp, 4, nullptr);
        R2Y_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    mainOut->nTimeStamp[0] = raw->nTimeStamp[0], mainOut->nTimeStamp[1] = raw->nTimeStamp[1];
    if (p->bPostview && !ownMain) {
        bool seen = false;
        for (uint32_t k = 0; k < p->nCleared; ++k) seen = seen || p->apCleared[k] == mainOut;
        if (!seen) {
            auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNER));
            const uint8_t orient = o && o->pSysConfig ? o->pSysConfig[SYS_CONFIG_PORT2_ROTATION_CODE] : 0;
            MSP_NODE_POSTVIEW_Clear(mainOut, orient);
            p->apCleared[p->nCleared % MSP_NODE_POSTVIEW_CLEARED] = mainOut;
            if (p->nCleared < MSP_NODE_POSTVIEW_CLEARED) ++p->nCleared;
        }
    }
    // A tiled frame of the set is mapped for the pass at the picture's size.
    BUFMGR_FRAME target = *mainOut;
    ISS_ClearTiledMap(&p->tMap);
    if (!ownMain && mainOut->b2D) {
        st = ISS_MapTiledFrame(mainOut, p->aOut[0], p->aOut[1], p->pAlloc, p->hBte, &p->tMap);
        if (st != MSP_ERROR_NONE) {
            restore(p->hIsp);
            MSP_control(p->hIsp, 4, nullptr);
            drop(p, thumb);
            R2Y_ERR();
            return st;
        }
        target.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(p->tMap.aAddress[0]));
        if (p->tMap.nPlanes > 1) target.pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(p->tMap.aAddress[1]));
    }
    bool timedOut = false;
    st = run_pass(p, raw, &target, second, &timedOut);
    if (timedOut) R2Y_SAY("Raw-to-YUV pass not completed in time");
    // The events go back while the ISP is still this node's: once it is
    // passed on, the driver takes no configuration from here, and the
    // registrations would stay (and their handlers run again next time).
    restore(p->hIsp);
    MSP_control(p->hIsp, 4, nullptr);
    const uint32_t unmapped = unmap(p->tMap, p->hBte);
    const char* source = p->bPostview ? "src/msp_postview" : "src/msp_rawtoyuv";
    if (unmapped & UNMAP_STOP) R2Y_SAY("[ERR=%d] %s:[%d]:BTE Context stop failed!\r\n", 2, source, __LINE__);
    if (unmapped & UNMAP_FLUSH) R2Y_SAY("[ERR=%d] %s:[%d]:BTE Context flush failed!\r\n", 2, source, __LINE__);
    if (unmapped & UNMAP_RELEASE) R2Y_ERR();
    if (st != MSP_ERROR_NONE) {
        if (ownMain) drop(p, mainOut);
        drop(p, thumb);
        R2Y_ERR();
        return st;
    }
    // A frame of its own larger than the picture: its margins repeat the
    // picture's edges.
    if (ownMain) fill_margins(mainOut, p->tPass.aWidth, p->tPass.aHeight);
    if (thumb) {
        thumb->nTimeStamp[0] = raw->nTimeStamp[0], thumb->nTimeStamp[1] = raw->nTimeStamp[1];
        publish(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNED, UCWP_ENTRY_FRAME, thumb);
    }
    // The raw input has served: its slot emptied, its frame released once.
    // The postview leaves it to the raw-to-YUV pass that follows it.
    if (!p->bPostview) {
        publish(p, set, MSP_NODE_RAWTOYUV_SLOT_RAW, UCWP_ENTRY_NONE, nullptr);
        drop(p, raw);
        if (auto* prev = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_PREVIOUS))) {
            drop(p, prev);
            publish(p, set, MSP_NODE_RAWTOYUV_SLOT_PREVIOUS, UCWP_ENTRY_NONE, nullptr);
        }
    }
    // A frame of the set's second slot stays where it is.
    if (ownMain || p->nMainSlot == MSP_NODE_RAWTOYUV_SLOT_MAIN)
        publish(p, set, MSP_NODE_RAWTOYUV_SLOT_MAIN, ownMain ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, mainOut);
    auto* cb = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (cb->MSP_callback) cb->MSP_callback(h, cb->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->pWork) VKMM_OSAL_Free(p->pWork);
    release_services(p);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE r_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

void MSP_NODE_RAWTOYUV_Choose(const MSP_NODE_RAWTOYUV_CHOICE_IN* in, MSP_NODE_RAWTOYUV_CHOICE* out) {
    memset(out, 0, sizeof *out);
    if (in->nCaptureFormat == 24) {
        out->bOwnMain = 1;
        out->nMainFormat = in->nMainByte ? in->nMainByte : (in->bPacking1 || in->bPacking2) ? 13 : 2;
    } else {
        out->bOwnMain = in->bRegisteredOwner ? 0 : 1;
        out->nMainFormat = in->nCaptureFormat;
    }
    const uint32_t ms = align32(bytes_per_pixel(out->nMainFormat) * in->nMainWidth);
    out->aMainStride[0] = out->aMainStride[1] = ms;
    if (in->nSecondFormat == 24) {
        out->nSecondFormat = in->nCaptureFormat == 24 ? (in->nSecondByte ? in->nSecondByte : 2) : 0;
        out->bOwnSecond = out->nSecondFormat ? 1 : 0;
    } else {
        out->nSecondFormat = in->nSecondFormat;
        if (in->nCaptureFormat == 19 && in->nSecondFormat != 19) out->nSecondFormat = 0;
    }
    if (in->bSecondTiled) {
        out->aSecondStride[0] = out->nSecondFormat == 2 ? 16384u : 32768u;
        out->aSecondStride[1] = 32768u;
    } else {
        out->aSecondStride[0] = out->aSecondStride[1] = align32(bytes_per_pixel(out->nSecondFormat) * in->nSecondWidth);
    }
    if (in->nSensorType == 18) {
        out->nSensorMode = 4;
    } else {
        out->nSensorMode = 6;
        out->bUnexpectedSensor = in->nSensorType != 19;
    }
    if (in->bHold2) out->nSensorMode = 4;
}

MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    return on_isp_event(priv(static_cast<MSP_HANDLE>(app)), ev, p1);
}

void MSP_NODE_POSTVIEW_OutputFormat(uint8_t b, uint32_t w, uint8_t* fmt, uint32_t* stride, uint32_t* allocW) {
    if (b == 2) {
        *fmt = 2;
        *stride = (w + 31u) & ~31u;
        *allocW = *stride;
    } else {
        *fmt = 13;
        *stride = (2 * w + 31u) & ~31u;
        *allocW = *stride / 2;
    }
}

void MSP_NODE_POSTVIEW_Clear(const BUFMGR_FRAME* f, uint8_t orientation) {
    if (!f || f->pPlane[0] == BUFMGR_NO_PLANE || !f->nWidth || !f->nHeight) return;
    uint32_t bpp;
    switch (BufMgr_GetFormatClass(f->eFormat)) {
    case BUFMGR_CLASS_YUV420:
    case BUFMGR_CLASS_1BYTE: bpp = 1; break;
    case BUFMGR_CLASS_2BYTES: bpp = 2; break;
    case BUFMGR_CLASS_4BYTES: bpp = 4; break;
    default: return;
    }
    // Each plane's line stride: a frame in 2-D memory has its container's,
    // whatever its record says, and the fill touches only the frame's own
    // bytes of each line (its neighbours in the container keep theirs).
    BUFMGR_FRAME c = *f;
    uint32_t stride[2] = {iss_inc_get_plane_stride(f, 0), iss_inc_get_plane_stride(f, 1)};
    if (orientation >= 4 && orientation <= 7) {
        // A quarter turn: the copy's lines are the frame's columns. In 2-D
        // memory they keep the container's stride; a 1-D frame's turned
        // picture has its lines packed in the frame's own bytes.
        c.nWidth = f->nHeight;
        c.nHeight = f->nWidth;
        if (!f->b2D) stride[0] = stride[1] = c.nWidth * bpp;
    }
    const size_t line = size_t(c.nWidth) * bpp;
    for (size_t y = 0; y < c.nHeight; ++y) {
        uint8_t* row = c.pPlane[0] + y * stride[0];
        if (c.eFormat == 13) {
            for (size_t x = 0; x + 1 < line; x += 2) row[x] = 128, row[x + 1] = 0;
        } else {
            memset(row, 0, line);
        }
    }
    if (c.eFormat == 2 && c.pPlane[1] != BUFMGR_NO_PLANE)
        for (size_t y = 0; y < c.nHeight / 2; ++y) memset(c.pPlane[1] + y * stride[1], 128, line);
}

MSP_ERROR_TYPE MSP_NODE_POSTVIEW_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    const MSP_ERROR_TYPE st = MSP_NODE_RAWTOYUV_init(h, profile);
    if (st == MSP_ERROR_NONE) static_cast<P*>(h->pCompPrivate)->bPostview = 1;
    return st;
}

MSP_ERROR_TYPE MSP_NODE_RAWTOYUV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        R2Y_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    p->nMainSlot = MSP_NODE_RAWTOYUV_SLOT_MAIN;
    p->nReleases = 1;
    h->pCompPrivate = p;
    p->hSelf = h;
    h->open = r_open;
    h->control = r_control;
    h->process = r_process;
    h->config = r_config;
    h->query = r_query;
    h->close = r_nothing;
    h->deInit = r_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        p->hDone = nullptr;
        r_deinit(h);
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_RAWTOYUV_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        r_deinit(h);
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
