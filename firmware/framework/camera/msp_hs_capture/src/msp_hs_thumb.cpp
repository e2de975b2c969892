// "MSP.NODE.HS_THUMB" (msp_hs_thumb.h): init, open, control (start: the
// node's services; stop; alternate configuration), config (the pass's
// sizes and formats), process (one memory pass, or the set handed on as
// it is with port 3 off), deInit.
#include <string.h>

#include <initializer_list>

#include "hs_node_set.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "msp_hs_capture.h"
#include "msp_hs_thumb.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_hs_thumb"
#include "vkmm_osal_trace.h"

#define HST_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define HST_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_HS_THUMB_PRIVATE;

// A null handle gives null, and so does one whose deInit has run, because deInit clears
// pCompPrivate. Callers therefore test one result for both cases.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }


// init fills the slots with this node's constant while the slot helpers come from hs_node. The two
// markers must be equal for an unused slot to be recognised.
static_assert(MSP_NODE_HS_THUMB_NO_ITEM == hs_node::kNoItem);
using hs_node::cell;
using hs_node::slot_data;
using hs_node::align32;
using hs_node::word_at;
// Kind and data are replaced together and the entry's former contents are not released here. A
// slot without a cell in the set is skipped silently.
void publish(const P* p, void* set, uint32_t slot, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(p, set, slot)) *c = UCWP_SET_ENTRY{kind, data};
}
// Without a registered callback the event counts as delivered. The set travels as the last
// argument, and its receiver sees the entries as they stand at this moment.
MSP_ERROR_TYPE raise(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set) : MSP_ERROR_NONE;
}
// The pointer is taken by reference and cleared, so a second drop does nothing.
// BufMgr_ReleaseFrame must come before the free because it still works on the frame record.
void drop(P* p, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}
// Null when the set has no owner entry; t_process then hands the set on unprocessed.
const uint8_t* sys_of(const P* p, void* set) {
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_HS_THUMB_SLOT_OWNER));
    return o ? o->pSysConfig : nullptr;
}

// Shared by stop, a failed start and deInit. Each handle is cleared once closed, so repeated calls
// do nothing and the next start, which opens only while hIsp is null, opens the services again.
void close_services(P* p) {
    if (p->hIsp) MSP_deInit(p->hIsp);
    p->hIsp = nullptr;
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
    p->hSysInit = nullptr;
}

MSP_ERROR_TYPE t_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    // Word 0 of the parameter record is the format word that start reads; the slot offsets follow
    // from word 1.
    memcpy(p->aSlots, static_cast<const uint32_t*>(ctx->pNodeParam) + 1, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE t_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        const auto* st = ctx ? static_cast<const MSP_NODE_HS_CAPTURE_START*>(ctx->pArg) : nullptr;
        if (!st || !ctx->pNodeParam) {
            HST_ERR();
            return MSP_ERROR_FAIL;
        }
        // The allocator is borrowed from the start record's region, not copied, so the region has
        // to outlive this node's use of it.
        p->pAlloc = st->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(st->pFrameRegion)->tAlloc : nullptr;
        const uint32_t w = *static_cast<const uint32_t*>(ctx->pNodeParam);
        // The low byte sets the first two formats and the next byte the last two: 0x0D02 gives 2,
        // 2, 13, 13. The upper half of the word is ignored.
        p->aFormat[0] = p->aFormat[1] = uint8_t(w & 0xFFu);
        p->aFormat[2] = p->aFormat[3] = uint8_t((w >> 8) & 0xFFu);
        // A second start without a stop keeps the open services but still takes the new allocator
        // and formats. If opening fails, close_services clears away whichever handle was already
        // filled.
        if (!p->hIsp && iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
            close_services(p);
            HST_ERR();
            return MSP_ERROR_FAIL;
        }
        p->bStarted = 1;
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        close_services(p);
        p->bStarted = 0;
        return MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

// Config: the input's size (the configuration's crop, else the input
// frame's), the full-size output (port 3's size) and the thumbnail fitted
// into 320 x 240 at the input's aspect.
MSP_ERROR_TYPE t_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t* sys = sys_of(p, set);
    auto* in = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_THUMB_SLOT_INPUT));
    p->aIn[0] = word_at(sys, SYS_CONFIG_PORT2_CROP_WIDTH);
    p->aIn[1] = word_at(sys, SYS_CONFIG_PORT2_CROP_HEIGHT);
    // Both sizes are replaced together, so a crop of 640 x 0 takes width and height from the input
    // frame and never mixes the two sources.
    if ((!p->aIn[0] || !p->aIn[1]) && in) p->aIn[0] = in->nValidWidth, p->aIn[1] = in->nValidHeight;
    p->aFull[0] = word_at(sys, SYS_CONFIG_PORT3_WIDTH);
    p->aFull[1] = word_at(sys, SYS_CONFIG_PORT3_HEIGHT);
    const uint32_t fit[7] = {MSP_NODE_HS_THUMB_BOX_WIDTH, MSP_NODE_HS_THUMB_BOX_HEIGHT, 1, 1, 16, p->aIn[0], p->aIn[1]};
    uint32_t out[4];
    iss_inc_fit_rect(fit, out);
    p->aThumb[0] = out[0], p->aThumb[1] = out[1];
    uint32_t thumbStride = 0;
    // aFormat[2] comes from the second byte of start's format word. A resulting format of 0 means
    // no thumbnail: output B stays zero here and t_process allocates no frame for it.
    MSP_NODE_HS_THUMB_ThumbFormat(p->aFormat[2], p->aThumb[0], &p->nThumbFormat, &thumbStride);
    // With port 3's format at 24 the node allocates the full-size frame itself; otherwise
    // t_process writes into the set's component frame, if there is one.
    p->bOwnFull = sys && sys[SYS_CONFIG_PORT3_FRAME_FORMAT] == 24 ? 1 : 0;
    ISP_PIPE_REQUEST& r = p->tPath;
    memset(&r, 0, sizeof r);
    // The pitch counts units of two bytes: a stride of 1280 bytes gives 640. t_process replaces it
    // with the stride of the frame it actually reads.
    r.inPitch = in ? in->nStride / 2 : align32(2 * p->aIn[0]) / 2;
    r.inWidth = p->aIn[0];
    r.inHeight = p->aIn[1];
    r.zoomH = r.zoomV = 0x10000;
    r.memInput = 1;
    r.clockScale = 1000;
    // Provisional: t_process puts in the real full-size frame's format and pitches, or format 0
    // when there is none. The width and height set here stay.
    r.aFormat = uint8_t(Tools_GetAibhFormatType(13));
    r.aWidth = p->aFull[0];
    r.aHeight = p->aFull[1];
    r.aPitch = r.aChromaPitch = align32(2 * p->aFull[0]);
    if (p->nThumbFormat) {
        r.bFormat = uint8_t(Tools_GetAibhFormatType(p->nThumbFormat));
        r.bWidth = p->aThumb[0];
        r.bHeight = p->aThumb[1];
        r.bPitch = r.bChromaPitch = thumbStride;
    }
    return MSP_ERROR_NONE;
}

// One memory pass of the ISP with the request `rq` from `input` into the
// run's outputs: configuration 11, start, the wait for the pass, stop.
MSP_ERROR_TYPE run_pass(P* p, ISP_PIPE_REQUEST rq, uint32_t input, const BUFMGR_FRAME* full, const BUFMGR_FRAME* thumb,
                        bool chroma) {
    // The request is a by-value copy, so the caller's record is untouched, and it stays alive
    // until the pass has been told to stop.
    ISP_PIPE_REQUEST* rp = &rq;
    MSP_ERROR_TYPE st = MSP_config(p->hIsp, 11, &rp);
    if (st != MSP_ERROR_NONE) return st;
    // Zeroed first, so an output without a frame keeps address 0 for both of its planes.
    ISP_FRAME_REQUEST fr{};
    fr.interfaceInput = 1;
    fr.input = input;
    if (full) {
        fr.aLuma = uint32_t(uintptr_t(full->pPlane[0]));
        fr.aChroma = full->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(full->pPlane[1])) : 0;
    }
    if (thumb) {
        fr.bLuma = uint32_t(uintptr_t(thumb->pPlane[0]));
        fr.bChroma = thumb->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(thumb->pPlane[1])) : 0;
    }
    // Arm the counters and empty the semaphore before the pass starts. The callback releases hDone
    // only with nWant and nReleases both 0, so arming later could lose a quick completion; the
    // reset also discards a late release from an earlier timed-out pass.
    p->nWant = 1;
    p->nReleases = 0;
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    ISP_PROCESS_REQUEST go{3, &fr};
    st = MSP_process(p->hIsp, &go, 0);
    if (st == MSP_ERROR_NONE && VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_HS_THUMB_PASS_WAIT_MS) != VKMM_OSAL_ERR_NONE) {
        if (chroma) HST_SAY("High-speed thumbnail chroma pass not completed in time");
        else HST_SAY("High-speed thumbnail pass not completed in time");
        st = MSP_ERROR_FAIL;
    }
    // The stop request goes out even after a refused start or a timeout, and its own result is
    // ignored so that st keeps the first failure.
    ISP_PROCESS_REQUEST end{2, nullptr};
    MSP_process(p->hIsp, &end, 0);
    // Counts attempts, timed-out ones included, but not a refused configuration. A completed NV12
    // set adds two.
    ++p->nPasses;
    return st;
}

MSP_ERROR_TYPE t_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t* sys = sys_of(p, set);
    auto* in = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_THUMB_SLOT_INPUT));
    // Nothing to make: the set goes on as it is.
    if (!in || !sys || sys[SYS_CONFIG_PORT3_FRAME_FORMAT] == 0) return raise(h, set), MSP_ERROR_NONE;
    // The ISP reads 4:2:2 frames and NV12 frames from memory; an NV12 frame
    // (a luma pass, then a chroma pass) gives NV12 outputs only.
    const bool nv12 = in->eFormat == 2;
    // An NV12 input with a format 13 thumbnail is refused, while NV12 with no thumbnail passes.
    // The refused set is still raised, and the caller also gets the failure.
    if ((in->eFormat != 13 && !nv12) || !p->hIsp || (nv12 && p->nThumbFormat && p->nThumbFormat != 2)) {
        HST_SAY("[ERR=%d] %s:[%d]:\nError in %s, line:%d\n\r\n", 2, "src/msp_hs_thumb", __LINE__, "MSP_HS_Thumb",
                __LINE__);
        raise(h, set);
        return MSP_ERROR_FAIL;
    }
    const uint8_t fullFormat = nv12 ? 2 : 13;
    // The stride argument for format 13 is half the byte stride: a width of 640 gives 1280 / 2 =
    // 640, the same as for NV12. A component frame may be null, and then only the thumbnail is
    // made.
    BUFMGR_FRAME* full =
        p->bOwnFull ? BufMgr_NewFrame(p->pAlloc, fullFormat, p->aFull[0], p->aFull[1],
                                      nv12 ? align32(p->aFull[0]) : align32(2 * p->aFull[0]) / 2, 128)
                    : static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_THUMB_SLOT_COMPONENT));
    BUFMGR_FRAME* thumb = nullptr;
    uint32_t ts = 0;
    MSP_NODE_HS_THUMB_ThumbFormat(p->aFormat[2], p->aThumb[0], nullptr, &ts);
    if (p->nThumbFormat)
        thumb = BufMgr_NewFrame(p->pAlloc, p->nThumbFormat, p->aThumb[0], p->aThumb[1],
                                p->nThumbFormat == 13 ? ts / 2 : ts, 128);
    // The component frame's format is chosen elsewhere, and a chroma pass needs an NV12 target, so
    // another format is refused for NV12 input.
    const bool fullOk = !full || !nv12 || full->eFormat == 2;
    if ((p->bOwnFull && !full) || (p->nThumbFormat && !thumb) || !fullOk) {
        // Only a frame allocated here may be dropped; the component frame belongs to the set. The
        // same test guards the later failure paths.
        if (p->bOwnFull) drop(p, full);
        drop(p, thumb);
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    // Work on a copy, so the values t_config prepared serve the next set unchanged.
    ISP_PIPE_REQUEST r = p->tPath;
    if (full) {
        r.aFormat = uint8_t(Tools_GetAibhFormatType(full->eFormat));
        r.aPitch = iss_inc_get_plane_stride(full, 0);
        r.aChromaPitch = nv12 ? iss_inc_get_plane_stride(full, 1) : r.aPitch;
    } else {
        r.aFormat = 0;
    }
    // The input at the crop's pixel address, its line pitch in the ISP's
    // units (two bytes); an NV12 frame through the second memory layout
    // with one byte a sample.
    const uint32_t cx = word_at(sys, SYS_CONFIG_PORT2_CROP_LEFT), cy = word_at(sys, SYS_CONFIG_PORT2_CROP_TOP) & ~1u;
    r.memInput = nv12 ? 2 : 1;
    r.pixelSize = nv12 ? 1 : 0;
    r.memInputOption = 0;
    r.inPitch = iss_inc_get_plane_stride(in, 0) / 2;
    // The passes' settings are the node's own: the set's ISP parameter
    // record is the capture's, whose next raw-to-YUV pass needs the IPIPE.
    memset(&p->tSettings, 0, sizeof p->tSettings);
    p->tSettings.ipipeBypass = 1;
    p->tSettings.colourOrder = 6;
    // The request holds a pointer into the node's private record, so these settings must not
    // change while a pass runs.
    r.settings = &p->tSettings;
    ISS_ProfileLog2(0x40004, 0);
    // The ISP is taken only after both allocations have succeeded, so a memory failure never
    // leaves it held.
    MSP_ERROR_TYPE st = hs_node::take_isp(p->hIsp, p->hGrant, MSP_NODE_HS_THUMB_GRANT_WAIT_MS);
    if (st != MSP_ERROR_NONE) {
        HST_SAY("High-speed thumbnail: the ISP not given in time");
        if (p->bOwnFull) drop(p, full);
        drop(p, thumb);
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    ISP_CFG_HANDLER reg{0, 1, 3};
    if (st == MSP_ERROR_NONE) st = MSP_config(p->hIsp, 2, &reg);
    if (st == MSP_ERROR_NONE) st = run_pass(p, r, iss_inc_get_pixel_address(in, cx, cy, 0), full, thumb, false);
    if (st == MSP_ERROR_NONE && nv12) {
        // The chroma plane: half the lines from the crop's chroma address.
        ISS_ProfileLog2(0x40005, 0);
        ISP_PIPE_REQUEST c = r;
        // NV12 chroma has half the luma lines, 480 giving 240, with the same width in bytes. The
        // copy keeps the outputs and settings of the luma pass.
        c.inHeight = r.inHeight / 2;
        c.memInputOption = 1;
        c.inPitch = iss_inc_get_plane_stride(in, 1) / 2;
        st = run_pass(p, c, iss_inc_get_pixel_address(in, cx, cy, 1), full, thumb, true);
    }
    ISS_ProfileLog2(0x40005, 0);
    uint8_t e0 = 0;
    // Every path that got the ISP passes through these two calls, and st is tested only
    // afterwards. An early return added above would skip them.
    MSP_config(p->hIsp, 3, &e0);
    MSP_control(p->hIsp, 4, nullptr);
    if (st != MSP_ERROR_NONE) {
        if (p->bOwnFull) drop(p, full);
        drop(p, thumb);
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    for (BUFMGR_FRAME* f : {full, thumb})
        if (f) f->nTimeStamp[0] = in->nTimeStamp[0], f->nTimeStamp[1] = in->nTimeStamp[1];
    // A component frame is published with the kind UCWP_ENTRY_NOTHING, since the set already
    // carries it in its own slot; only a frame allocated here goes out as UCWP_ENTRY_FRAME. After
    // publishing, the node no longer drops either frame.
    if (full) publish(p, set, MSP_NODE_HS_THUMB_SLOT_FULL, p->bOwnFull ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, full);
    if (thumb) publish(p, set, MSP_NODE_HS_THUMB_SLOT_THUMB, UCWP_ENTRY_FRAME, thumb);
    raise(h, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE t_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    // The services go first because their callback reaches this record and releases both
    // semaphores, which are deleted next.
    close_services(p);
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hGrant) VKMM_OSAL_DeleteSemaphore(p->hGrant);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Serves as close: the services are closed by stop or deInit instead.
MSP_ERROR_TYPE t_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE t_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// Either result pointer may be null. For a width of 320, format 2 gives stride 320, while 13 or 0
// gives format 13 and stride 640. Another value gives format 0, meaning no thumbnail, though the
// stride is still 640.
void MSP_NODE_HS_THUMB_ThumbFormat(uint8_t b, uint32_t w, uint8_t* fmt, uint32_t* stride) {
    uint8_t f = 0;
    uint32_t s = align32(2 * w);
    if (b == 2) f = 2, s = align32(w);
    else if (b == 13 || b == 0) f = 13;
    if (fmt) *fmt = f;
    if (stride) *stride = s;
}

// The node is found through the application pointer, which init set to the node's own handle; the
// first argument is not used. A control event with word 0 releases hGrant, and data events go on
// to the pass accounting.
MSP_ERROR_TYPE MSP_NODE_HS_THUMB_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (p && ev == MSP_CTRLCMD_EVENT && uint32_t(uintptr_t(p1)) == 0 && p->hGrant) VKMM_OSAL_ReleaseSemaphore(p->hGrant);
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    if (uint32_t(uintptr_t(p1)) == 0) p->nWant = 0;
    // nReleases limits each pass to one release, so further data events leave hDone alone.
    if (p->nWant == 0 && p->nReleases == 0) {
        p->nReleases = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_HS_THUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_HS_THUMB_NO_ITEM;
    for (uint8_t& f : p->aFormat) f = 13;
    // Starts as already released, so a data event before the first pass does not signal hDone.
    p->nReleases = 1;
    p->hSelf = h;
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_THUMB_IspCallback};
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    if (VKMM_OSAL_CreateSemaphore(&p->hGrant, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_DeleteSemaphore(p->hDone);
        VKMM_OSAL_Free(p);
        HST_ERR();
        return MSP_ERROR_FAIL;
    }
    // The handle is filled in only once both semaphores exist, so a failed init leaves it
    // untouched and has freed what it made.
    h->pCompPrivate = p;
    h->open = t_open;
    h->control = t_control;
    h->process = t_process;
    h->config = t_config;
    h->query = t_query;
    h->close = t_nothing;
    h->deInit = t_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
