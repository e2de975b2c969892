// "MSP.NODE.RAWTOYUV" (msp_capture.h): config chooses the pass's outputs
// and fills the ISP's memory-pass request from the raw frame; process runs
// the pass with a bounded wait, releases the raw input and publishes the
// outputs.
#include <string.h>

#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_rawtoyuv"
#include "vkmm_osal_trace.h"

#define R2Y_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define R2Y_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_RAWTOYUV_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}

UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    if (!set || offset == MSP_NODE_CAPTURE_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
void* slot_data(P* p, void* set, uint32_t slot) {
    UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot]);
    return c ? c->pData : nullptr;
}
void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(set, p->aSlots[slot])) *c = UCWP_SET_ENTRY{kind, data};
}

MSP_ERROR_TYPE isp_cfg(P* p, uint32_t index, void* param) { return MSP_config(p->hIsp, index, param); }
MSP_ERROR_TYPE isp_event(P* p, uint8_t event, uint8_t enable) {
    ISP_CFG_EVENT e{event, enable};
    return isp_cfg(p, 0, &e);
}
MSP_ERROR_TYPE isp_register(P* p, uint8_t event) {
    ISP_CFG_HANDLER r{event, 1, 3};
    return isp_cfg(p, 2, &r);
}
MSP_ERROR_TYPE isp_process(P* p, uint8_t kind, void* arg) {
    ISP_PROCESS_REQUEST r{kind, arg};
    return MSP_process(p->hIsp, &r, 0);
}

uint32_t bytes_per_pixel(uint32_t fmt) { return fmt == 2 ? 1u : 2u; }
uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

BUFMGR_FRAME* own_frame(P* p, uint32_t w, uint32_t h, uint8_t fmt, uint32_t stride) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
    if (!f) return nullptr;
    memset(f, 0, sizeof *f);
    for (uint32_t k = 0; k < 4; ++k) {
        f->pPlane[k] = BUFMGR_NO_PLANE;
        f->h2D[k] = BUFMGR_NO_2D_HANDLE;
    }
    f->eFormat = fmt;
    f->nWidth = w;
    f->nHeight = h;
    f->nAllocWidth = fmt == 13 ? stride / 2 : stride;
    f->nAlign = 32;
    f->nValidWidth = w;
    f->nValidHeight = h;
    if (!p->pAlloc || BufMgr_AllocFrame(f, p->pAlloc) != MSP_ERROR_NONE) {
        VKMM_OSAL_Free(f);
        return nullptr;
    }
    return f;
}
void drop(P* p, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

MSP_ERROR_TYPE r_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        R2Y_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aSlots, ctx->pNodeParam, sizeof p->aSlots);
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
        auto* st = ctx ? static_cast<MSP_NODE_RAWTOYUV_START*>(ctx->pArg) : nullptr;
        if (!st || !st->pStart) {
            R2Y_ERR();
            return MSP_ERROR_FAIL;
        }
        p->pAlloc = st->pStart->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(st->pStart->pFrameRegion)->tAlloc
                                             : nullptr;
        p->tMem = TOOLS_MEM_DESC{0, st->pStart->hSmallHeap};
        p->nMainByte = st->nMainFormat;
        p->nSecondByte = st->nSecondFormat;
        if (!p->pWork) p->pWork = Tools_MemAlloc(MSP_NODE_CAPTURE_FILTER_BYTES, 1, 256, 0, &p->tMem);
        if (!p->pWork) {
            R2Y_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        p->nCleared = 0;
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
    const uint8_t* sys = o->pSysConfig;
    uint32_t w = word_at(sys, SYS_CONFIG_PORT5_WIDTH), hgt = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
    if (!w || !hgt) w = raw->nValidWidth, hgt = raw->nValidHeight;
    p->aOut[0] = w, p->aOut[1] = hgt;
    auto* second = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_SECOND));
    const uint32_t owned = p->aSlots[MSP_NODE_RAWTOYUV_SLOT_OWNED];
    MSP_NODE_RAWTOYUV_CHOICE_IN in{};
    in.nCaptureFormat = uint8_t(word_at(sys, SYS_CONFIG_PORT5_FRAME_FORMAT));
    in.nMainByte = p->nMainByte;
    in.nSecondFormat = second ? second->eFormat : 0;
    in.nSecondByte = p->nSecondByte;
    in.bSecondTiled = second && second->b2D;
    in.bRegisteredOwner = owned < SYS_CONFIG_OWNERSHIP_WORDS &&
                          word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * owned) == uint32_t(uintptr_t(h));
    in.nSensorType = raw->eFormat;
    in.nMainWidth = w;
    in.nSecondWidth = second ? second->nWidth : 0;
    MSP_NODE_RAWTOYUV_Choose(&in, &p->tChoice);
    p->b422Input = raw->eFormat == 23;
    if (p->bPostview) {
        // The raw frame fitted into 1280 x 960.
        const uint32_t fit[7] = {1280, 960, 1, 1, 16, raw->nValidWidth, raw->nValidHeight};
        uint32_t out[4];
        iss_inc_fit_rect(fit, out);
        p->aOut[0] = w = out[0], p->aOut[1] = hgt = out[1];
        uint8_t fmt;
        uint32_t stride, allocW;
        MSP_NODE_POSTVIEW_OutputFormat(p->nMainByte, w, &fmt, &stride, &allocW);
        p->tChoice.nMainFormat = fmt;
        p->tChoice.aMainStride[0] = p->tChoice.aMainStride[1] = stride;
        p->tChoice.nSecondFormat = 0;
        // Its own output when the owner slot holds a frame it does not own.
        p->tChoice.bOwnMain = slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_OWNED) && !in.bRegisteredOwner ? 1 : 0;
    }
    if (p->tChoice.bUnexpectedSensor)
        R2Y_SAY("[ERR=%d] %s:[%d]:Unexpected Sensor Type!\r\n", 2, "src/msp_rawtoyuv", __LINE__);
    // A frame of the set keeps its own line stride.
    if (!p->tChoice.bOwnMain)
        if (auto* m = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_MAIN)))
            p->tChoice.aMainStride[0] = p->tChoice.aMainStride[1] = m->nStride;
    ISP_SETTINGS* s = &o->tIspParams;
    ISP_PIPE_REQUEST& r = p->tPass;
    memset(&r, 0, sizeof r);
    r.inPitch = raw->nStride / 2;
    r.inWidth = raw->nValidWidth;
    r.inHeight = raw->nValidHeight;
    r.zoomH = r.zoomV = 0x10000;
    r.aFormat = uint8_t(Tools_GetAibhFormatType(p->tChoice.nMainFormat));
    r.aWidth = w;
    r.aHeight = hgt;
    r.aPitch = p->tChoice.aMainStride[0];
    r.aChromaPitch = p->tChoice.aMainStride[1];
    if (p->tChoice.nSecondFormat && second) {
        r.bFormat = uint8_t(Tools_GetAibhFormatType(p->tChoice.nSecondFormat));
        r.bWidth = second->nWidth;
        r.bHeight = second->nHeight;
        r.bPitch = p->tChoice.aSecondStride[0];
        r.bChromaPitch = p->tChoice.aSecondStride[1];
    }
    r.rawOption = p->b422Input ? 2 : 0;
    r.clockScale = 1000;
    // The raw frame is read from memory through the IPIPE interface.
    r.memInput = 1;
    r.settings = s;
    r.shadingScratch = uint32_t(uintptr_t(p->pWork));
    s->colourOrder = p->tChoice.nSensorMode;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE restore(P* p) {
    uint8_t e0 = 0, e5 = 5;
    isp_cfg(p, 3, &e0);
    isp_event(p, 5, 0);
    isp_cfg(p, 3, &e5);
    ISP_CFG_EVENT off{MSP_DRV_ISP_EVENT_MEMINPUT, 0};
    isp_cfg(p, 20, &off);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    isp_cfg(p, 19, &e8);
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
    MSP_ERROR_TYPE st = MSP_control(p->hIsp, 0, nullptr);
    ISP_PIPE_REQUEST* rp = &p->tPass;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 11, &rp);
    if (st == MSP_ERROR_NONE) st = isp_event(p, 5, 1);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 5);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 0);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 18, &e8);
    ISP_CFG_EVENT on{MSP_DRV_ISP_EVENT_MEMINPUT, 1};
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 20, &on);
    if (st != MSP_ERROR_NONE) {
        restore(p);
        MSP_control(p->hIsp, 4, nullptr);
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
        mainOut = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_MAIN));
    }
    auto* second = c.nSecondFormat ? static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_SECOND))
                                   : nullptr;
    if (!mainOut) {
        restore(p);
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
    ISP_FRAME_REQUEST fr{};
    fr.interfaceInput = 1;
    fr.input = uint32_t(uintptr_t(raw->pPlane[0]));
    fr.aLuma = uint32_t(uintptr_t(mainOut->pPlane[0]));
    fr.aChroma = mainOut->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(mainOut->pPlane[1])) : 0;
    if (second && second->eFormat != 21) {
        fr.bLuma = uint32_t(uintptr_t(second->pPlane[0]));
        fr.bChroma = second->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(second->pPlane[1])) : 0;
    }
    p->nReleases = 0;
    p->nWant = MSP_NODE_RAWTOYUV_WANT_MAIN;
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    st = isp_process(p, 3, &fr);
    if (st == MSP_ERROR_NONE &&
        VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_CAPTURE_PASS_WAIT_MS) != VKMM_OSAL_ERR_NONE) {
        R2Y_SAY("Raw-to-YUV pass not completed in time");
        st = MSP_ERROR_FAIL;
    }
    isp_process(p, 2, nullptr);
    // The events go back while the ISP is still this node's: once it is
    // passed on, the driver takes no configuration from here, and the
    // registrations would stay (and their handlers run again next time).
    restore(p);
    MSP_control(p->hIsp, 4, nullptr);
    if (st != MSP_ERROR_NONE) {
        if (ownMain) drop(p, mainOut);
        R2Y_ERR();
        return st;
    }
    // The raw input has served: its slot emptied, its frame released once.
    publish(p, set, MSP_NODE_RAWTOYUV_SLOT_RAW, UCWP_ENTRY_NONE, nullptr);
    drop(p, raw);
    if (auto* prev = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_RAWTOYUV_SLOT_PREVIOUS))) {
        drop(p, prev);
        publish(p, set, MSP_NODE_RAWTOYUV_SLOT_PREVIOUS, UCWP_ENTRY_NONE, nullptr);
    }
    publish(p, set, MSP_NODE_RAWTOYUV_SLOT_MAIN, ownMain ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, mainOut);
    auto* cb = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (cb->MSP_callback) cb->MSP_callback(h, cb->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE r_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->pWork) VKMM_OSAL_Free(p->pWork);
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hIsp) MSP_deInit(p->hIsp);
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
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
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    switch (uint32_t(uintptr_t(p1))) {
    case 0: p->nWant &= ~MSP_NODE_RAWTOYUV_WANT_MAIN; break;
    case 8: p->nWant &= ~MSP_NODE_RAWTOYUV_WANT_SECOND; break;
    case 5: {
        uint8_t zero = 0;
        isp_cfg(p, 16, &zero);
        break;
    }
    default: break;
    }
    if (p->nWant == 0 && p->nReleases == 0) {
        p->nReleases = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
    return MSP_ERROR_NONE;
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
    if (!f || f->pPlane[0] == BUFMGR_NO_PLANE) return;
    BUFMGR_FRAME c = *f;
    if (orientation >= 4 && orientation <= 7 && f->nWidth) {
        // A quarter turn: the copy's lines are the frame's columns.
        c.nWidth = f->nHeight;
        c.nHeight = f->nWidth;
        c.nStride = f->nStride / f->nWidth * c.nWidth;
    }
    const size_t rows = c.nHeight, stride = c.nStride;
    if (c.eFormat == 2) {
        memset(c.pPlane[0], 0, stride * rows);
        if (c.pPlane[1] != BUFMGR_NO_PLANE) memset(c.pPlane[1], 128, stride * (rows / 2));
    } else if (c.eFormat == 13) {
        for (size_t y = 0; y < rows; ++y)
            for (size_t x = 0; x + 1 < stride; x += 2) {
                c.pPlane[0][y * stride + x] = 128;
                c.pPlane[0][y * stride + x + 1] = 0;
            }
    } else {
        memset(c.pPlane[0], 0, stride * rows);
    }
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
