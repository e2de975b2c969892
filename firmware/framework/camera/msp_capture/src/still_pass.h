// The ISP memory pass of the raw-to-YUV and postview nodes, one- and
// two-camera (internal to the capture nodes): the buffer-set cells, the ISP
// calls, the outputs' frames, the choice and request of one raw frame's
// pass, one pass with its bounded wait, and the ISP event callback.
// Q is a node's private block with the fields hIsp, hDone, nWant and
// nReleases.
#pragma once
#include <string.h>

#include "iss_inc.h"
#include "memmgr.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

namespace still_pass {

inline uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}

// The buffer set's cell at a byte offset (none for the no-item offset or
// one past the set).
inline UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    if (!set || offset == MSP_NODE_CAPTURE_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
inline void* cell_data(void* set, uint32_t offset) {
    UCWP_SET_ENTRY* c = cell(set, offset);
    return c ? c->pData : nullptr;
}
inline void put(void* set, uint32_t offset, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(set, offset)) *c = UCWP_SET_ENTRY{kind, data};
}

// The start command's format bytes, the first word of the node's parameter
// record in the pipe table: byte 0 the main output's, byte 1 the second
// output's. The slot offsets follow that word.
inline void format_bytes(const void* param, uint8_t& main, uint8_t& second) {
    uint32_t w = 0;
    memcpy(&w, param, 4);
    main = uint8_t(w & 0xFFu);
    second = uint8_t((w >> 8) & 0xFFu);
}

// Start: the use case's start record {owner data, frame region, small heap}
// in the node context's argument, the format bytes again from the node's
// parameter record; the allocator and the memory descriptor are kept.
// False when either is missing.
template <class Q>
bool take_start(Q* p, const MSP_NODE_CONTEXT* ctx) {
    const auto* st = ctx ? static_cast<const MSP_NODE_CAPTURE_START*>(ctx->pArg) : nullptr;
    if (!st || !ctx->pNodeParam) return false;
    auto* region = static_cast<FRAME_MEMORY_REGION*>(st->pFrameRegion);
    p->pAlloc = region ? &region->tAlloc : nullptr;
    p->hBte = region ? region->hBte : nullptr;
    p->tMem = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(st->hSmallHeap))};
    format_bytes(ctx->pNodeParam, p->nMainByte, p->nSecondByte);
    return true;
}

inline MSP_ERROR_TYPE isp_cfg(MSP_HANDLE isp, uint32_t index, void* param) { return MSP_config(isp, index, param); }
inline MSP_ERROR_TYPE isp_event(MSP_HANDLE isp, uint8_t event, uint8_t enable) {
    ISP_CFG_EVENT e{event, enable};
    return isp_cfg(isp, 0, &e);
}
inline MSP_ERROR_TYPE isp_register(MSP_HANDLE isp, uint8_t event) {
    ISP_CFG_HANDLER r{event, 1, 3};
    return isp_cfg(isp, 2, &r);
}
inline MSP_ERROR_TYPE isp_process(MSP_HANDLE isp, uint8_t kind, void* arg) {
    ISP_PROCESS_REQUEST r{kind, arg};
    return MSP_process(isp, &r, 0);
}

inline uint32_t bytes_per_pixel(uint32_t fmt) { return fmt == 2 ? 1u : 2u; }
inline uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

// A frame of the node's own (13 takes half the stride value as its line
// length), its planes from the allocator; null when either fails.
inline BUFMGR_FRAME* own_frame(AIBH_BUFFER_ALLOC* alloc, uint32_t w, uint32_t h, uint8_t fmt, uint32_t stride) {
    return BufMgr_NewFrame(alloc, fmt, w, h, fmt == 13 ? stride / 2 : stride, 32);
}
// The picture of a port-5 frame: the record's second size when it lies
// inside the frame (a frame padded for a later node keeps the picture's size
// there), else the whole frame.
inline void port5_picture(const uint8_t* sys, uint32_t w, uint32_t h, uint32_t& pw, uint32_t& ph) {
    const uint32_t w2 = word_at(sys, SYS_CONFIG_PORT5_WIDTH2), h2 = word_at(sys, SYS_CONFIG_PORT5_HEIGHT2);
    const bool inside = w2 && h2 && w2 <= w && h2 <= h;
    pw = inside ? w2 : w;
    ph = inside ? h2 : h;
}

// The margins of a frame holding a pw x ph picture at its origin: each line
// of the picture goes on with its last pixel to the frame's width (in 4:2:2
// its last pair's chroma round its last luma), and the picture's last line
// repeats to the frame's height; an NV12 chroma plane likewise by sample
// pairs and line pairs. Frames in 2-D memory, odd NV12 sizes and pictures
// larger than the frame are left as they are.
inline void fill_margins(BUFMGR_FRAME* f, uint32_t pw, uint32_t ph) {
    const uint32_t W = f->nValidWidth, H = f->nValidHeight;
    if (f->b2D == 1 || !pw || !ph || pw > W || ph > H || (pw == W && ph == H)) return;
    struct Plane {
        uint8_t* base;
        uint32_t lines, unit;  // picture lines per plane line, bytes per unit
        uint32_t picUnits, units;
    };
    Plane planes[2] = {};
    uint32_t count = 1;
    if (f->eFormat == AIBH_FORMAT_NV12) {
        if (f->pPlane[1] == BUFMGR_NO_PLANE || (pw | ph | W | H) & 1u) return;
        planes[0] = Plane{f->pPlane[0], 1, 1, pw, W};
        planes[1] = Plane{f->pPlane[1], 2, 2, pw / 2, W / 2};
        count = 2;
    } else {
        const uint32_t b = Tools_GetAibhPixelSize(f->eFormat);
        if (!b) return;
        planes[0] = Plane{f->pPlane[0], 1, b, pw, W};
    }
    const bool pairs = f->eFormat == AIBH_FORMAT_UYVY && pw % 2 == 0 && W % 2 == 0;
    for (uint32_t k = 0; k < count; ++k) {
        const Plane& pl = planes[k];
        const uint32_t picLines = ph / pl.lines, lines = H / pl.lines;
        for (uint32_t y = 0; y < picLines; ++y) {
            uint8_t* line = pl.base + size_t(y) * f->nStride;
            if (pairs) {
                const uint8_t* last = line + size_t(pl.picUnits - 2) * 2;
                const uint8_t rep[4] = {last[0], last[3], last[2], last[3]};
                for (uint32_t x = pl.picUnits; x + 1 < pl.units; x += 2) memcpy(line + size_t(x) * 2, rep, 4);
                continue;
            }
            const uint8_t* last = line + size_t(pl.picUnits - 1) * pl.unit;
            for (uint32_t x = pl.picUnits; x < pl.units; ++x) memcpy(line + size_t(x) * pl.unit, last, pl.unit);
        }
        const uint8_t* lastLine = pl.base + size_t(picLines - 1) * f->nStride;
        for (uint32_t y = picLines; y < lines; ++y)
            memcpy(pl.base + size_t(y) * f->nStride, lastLine, size_t(pl.units) * pl.unit);
    }
}

// Releases a frame and frees its record.
inline void drop(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (alloc) BufMgr_ReleaseFrame(f, alloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// The pass's events given back: config 3 {0}, 0 {5, 0}, 3 {5}, 20 {8, 0}, 19 {8}.
inline MSP_ERROR_TYPE restore(MSP_HANDLE isp) {
    uint8_t e0 = 0, e5 = 5;
    isp_cfg(isp, 3, &e0);
    isp_event(isp, 5, 0);
    isp_cfg(isp, 3, &e5);
    ISP_CFG_EVENT off{MSP_DRV_ISP_EVENT_MEMINPUT, 0};
    isp_cfg(isp, 20, &off);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    isp_cfg(isp, 19, &e8);
    return MSP_ERROR_NONE;
}

// The ISP taken and set up for the pass request: control 0, config 11,
// event 5 on, events 5 and 0 registered, the memory-input event (18, 20).
// A failing step gives the events back and stops the ISP.
inline MSP_ERROR_TYPE begin(MSP_HANDLE isp, ISP_PIPE_REQUEST* pass) {
    MSP_ERROR_TYPE st = MSP_control(isp, 0, nullptr);
    ISP_PIPE_REQUEST* rp = pass;
    if (st == MSP_ERROR_NONE) st = isp_cfg(isp, 11, &rp);
    if (st == MSP_ERROR_NONE) st = isp_event(isp, 5, 1);
    if (st == MSP_ERROR_NONE) st = isp_register(isp, 5);
    if (st == MSP_ERROR_NONE) st = isp_register(isp, 0);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    if (st == MSP_ERROR_NONE) st = isp_cfg(isp, 18, &e8);
    ISP_CFG_EVENT on{MSP_DRV_ISP_EVENT_MEMINPUT, 1};
    if (st == MSP_ERROR_NONE) st = isp_cfg(isp, 20, &on);
    if (st != MSP_ERROR_NONE) {
        restore(isp);
        MSP_control(isp, 4, nullptr);
    }
    return st;
}

// What config decides for one raw frame, and where it keeps it.
struct View {
    uint8_t& b422Input;
    MSP_NODE_RAWTOYUV_CHOICE& choice;
    ISP_PIPE_REQUEST& pass;
    uint32_t* out;   // main output width, height
};
struct ViewIn {
    MSP_HANDLE self;
    const uint8_t* sys;
    ISP_SETTINGS* settings;      // the camera's ISP parameter record
    const BUFMGR_FRAME* raw;
    const BUFMGR_FRAME* second;  // the set's second output, or null
    const BUFMGR_FRAME* setMain; // the set's main output, or null
    bool ownedHasFrame;          // the owner slot holds a frame
    uint32_t ownedIndex;         // the owner slot's ownership-table index
    uint8_t mainByte, secondByte;
    bool postview;
    void* work;
};

// Chooses the outputs and fills the pass request of one raw frame; true
// when the frame's format is neither 18 nor 19 (taken as 19; the caller
// traces it).
inline bool configure(const ViewIn& in, View v) {
    const uint8_t* sys = in.sys;
    const BUFMGR_FRAME* raw = in.raw;
    uint32_t w = word_at(sys, SYS_CONFIG_PORT5_WIDTH), hgt = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
    if (!w || !hgt) w = raw->nValidWidth, hgt = raw->nValidHeight;
    v.out[0] = w, v.out[1] = hgt;
    const BUFMGR_FRAME* second = in.second;
    const uint32_t owned = in.ownedIndex;
    MSP_NODE_RAWTOYUV_CHOICE_IN ci{};
    ci.nCaptureFormat = uint8_t(word_at(sys, SYS_CONFIG_PORT5_FRAME_FORMAT));
    ci.nMainByte = in.mainByte;
    ci.nSecondFormat = second ? second->eFormat : 0;
    ci.nSecondByte = in.secondByte;
    ci.bSecondTiled = second && second->b2D;
    ci.bRegisteredOwner = owned < SYS_CONFIG_OWNERSHIP_WORDS &&
                          word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * owned) == uint32_t(uintptr_t(in.self));
    ci.nSensorType = raw->eFormat;
    ci.nMainWidth = w;
    ci.nSecondWidth = second ? second->nWidth : 0;
    MSP_NODE_RAWTOYUV_Choose(&ci, &v.choice);
    v.b422Input = raw->eFormat == 23;
    // A coded capture's own main frame is the port-5 frame; the pass writes
    // the picture at its origin (the margins are filled after it).
    uint32_t pw = w, ph = hgt;
    if (!in.postview && v.choice.bOwnMain && ci.nCaptureFormat == 24) port5_picture(sys, w, hgt, pw, ph);
    if (in.postview) {
        // Its own output when the owner slot holds a frame it does not own.
        v.choice.bOwnMain = in.ownedHasFrame && !ci.bRegisteredOwner ? 1 : 0;
        // The raw frame fitted into 1280 x 960, and into the set's frame
        // when the picture goes there.
        const BUFMGR_FRAME* into = v.choice.bOwnMain ? nullptr : in.setMain;
        uint32_t bw = 1280, bh = 960;
        if (into) {
            const uint32_t fw = into->nValidWidth ? into->nValidWidth : into->nWidth;
            const uint32_t fh = into->nValidHeight ? into->nValidHeight : into->nHeight;
            if (fw < bw) bw = fw;
            if (fh < bh) bh = fh;
        }
        const uint32_t fit[7] = {bw, bh, 1, 1, 16, raw->nValidWidth, raw->nValidHeight};
        uint32_t out[4];
        iss_inc_fit_rect(fit, out);
        v.out[0] = w = out[0], v.out[1] = hgt = out[1];
        uint8_t fmt;
        uint32_t stride, allocW;
        MSP_NODE_POSTVIEW_OutputFormat(in.mainByte, w, &fmt, &stride, &allocW);
        // A frame of the set is written in its own format.
        if (into && (into->eFormat == 2 || into->eFormat == 13)) fmt = into->eFormat;
        v.choice.nMainFormat = fmt;
        v.choice.aMainStride[0] = v.choice.aMainStride[1] = stride;
        v.choice.nSecondFormat = 0;
    }
    // A frame of the set keeps its own line strides (a frame in 2-D memory
    // its containers').
    if (!v.choice.bOwnMain && in.setMain) {
        v.choice.aMainStride[0] = iss_inc_get_plane_stride(in.setMain, 0);
        v.choice.aMainStride[1] = in.setMain->pPlane[1] != BUFMGR_NO_PLANE ? iss_inc_get_plane_stride(in.setMain, 1)
                                                                           : v.choice.aMainStride[0];
    }
    ISP_SETTINGS* s = in.settings;
    ISP_PIPE_REQUEST& r = v.pass;
    memset(&r, 0, sizeof r);
    r.inPitch = raw->nStride / 2;
    r.inWidth = raw->nValidWidth;
    r.inHeight = raw->nValidHeight;
    r.zoomH = r.zoomV = 0x10000;
    r.aFormat = uint8_t(Tools_GetAibhFormatType(v.choice.nMainFormat));
    r.aWidth = in.postview ? w : pw;
    r.aHeight = in.postview ? hgt : ph;
    r.aPitch = v.choice.aMainStride[0];
    r.aChromaPitch = v.choice.aMainStride[1];
    if (v.choice.nSecondFormat && second) {
        r.bFormat = uint8_t(Tools_GetAibhFormatType(v.choice.nSecondFormat));
        r.bWidth = second->nWidth;
        r.bHeight = second->nHeight;
        r.bPitch = v.choice.aSecondStride[0];
        r.bChromaPitch = v.choice.aSecondStride[1];
    }
    r.rawOption = v.b422Input ? 2 : 0;
    r.clockScale = 1000;
    // The raw frame is read from memory through the IPIPE interface.
    r.memInput = 1;
    r.settings = s;
    r.shadingScratch = uint32_t(uintptr_t(in.work));
    // The ISP's colour order of the sensor's 2 x 2 cell: 0, R, Gr, Gb, B,
    // for every sensor of this board. The choice's sensor mode (6, or 4) is
    // a frame format's code, not an order: read as one, it put each
    // white-balance gain on another cell.
    s->colourOrder = 0;
    return v.choice.bUnexpectedSensor != 0;
}

// One pass of the raw frame into the outputs (the second not written when
// it is of format 21), waited for at most a memory pass's time, ended with
// process {2}. *timedOut tells a pass that did not end in time.
template <class Q>
MSP_ERROR_TYPE run_pass(Q* p, const BUFMGR_FRAME* raw, const BUFMGR_FRAME* mainOut, const BUFMGR_FRAME* second,
                        bool* timedOut) {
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
    *timedOut = false;
    MSP_ERROR_TYPE st = isp_process(p->hIsp, 3, &fr);
    if (st == MSP_ERROR_NONE &&
        VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_CAPTURE_PASS_WAIT_MS) != VKMM_OSAL_ERR_NONE) {
        *timedOut = true;
        st = MSP_ERROR_FAIL;
    }
    isp_process(p->hIsp, 2, nullptr);
    return st;
}

// The ISP event callback of the pass: code 0 the main output done, 8 the
// second, 5 config 16 {0}; once nothing is wanted the semaphore is
// released, once a pass.
template <class Q>
MSP_ERROR_TYPE on_isp_event(Q* p, MSP_EVENT_TYPE ev, void* p1) {
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    switch (uint32_t(uintptr_t(p1))) {
    case 0: p->nWant = p->nWant & ~MSP_NODE_RAWTOYUV_WANT_MAIN; break;
    case 8: p->nWant = p->nWant & ~MSP_NODE_RAWTOYUV_WANT_SECOND; break;
    case 5: {
        uint8_t zero = 0;
        isp_cfg(p->hIsp, 16, &zero);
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

// After the pass, a mapped tiled frame's contexts: stopped, flushed and
// given back. What failed: UNMAP_* bits (the caller traces them; the frame
// is passed on all the same).
constexpr uint32_t UNMAP_STOP = 1, UNMAP_FLUSH = 2, UNMAP_RELEASE = 4;
inline uint32_t unmap(ISS_TILED_MAP& m, MSP_HANDLE hBte) {
    if (!m.bMapped) return 0;
    uint32_t failed = 0;
    if (iss_inc_bte_context_control(&m, ISS_BTE_STOP, hBte) != MSP_ERROR_NONE) failed |= UNMAP_STOP;
    if (iss_inc_bte_context_control(&m, ISS_BTE_FLUSH, hBte) != MSP_ERROR_NONE) failed |= UNMAP_FLUSH;
    if (iss_inc_bte_context_release(&m, hBte) != MSP_ERROR_NONE) failed |= UNMAP_RELEASE;
    return failed;
}

// The node's own components: deletes the semaphore, the ISP driver and the
// bring-up component (closed first).
template <class Q>
void release_services(Q* p) {
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hIsp) MSP_deInit(p->hIsp);
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
}

}  // namespace still_pass
