// "MSP.NODE.HS_CAPTURE" (msp_hs_capture.h): init, open, control (start,
// stop, alternate configuration), config (window and burst timing),
// process (one burst), deInit, and the camera firmware's notification.
#include <string.h>

#include "hs_node_set.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "memmgr.h"
#include "msp_hs_capture.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

// Drives the camera firmware through one burst at a time and hands its frames down the pipe. Open
// takes the shared camera, start prepares the mode and allocates the raw frame, config derives the
// burst timing from the mode, and process starts the burst with that timing, so they must run in
// this order. Captured frames come back through the notification, which finds the set and
// descriptor that process stored in the private state. Stop and deInit release the frames, while
// the camera is kept until deInit.
#define VKMM_OSAL_TRACE_FILE "src/msp_hs_capture"
#include "vkmm_osal_trace.h"

#define HS_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

using P = MSP_NODE_HS_CAPTURE_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

// Stands in for plain division in the timing, where an unset line time, clock or rate gives a zero
// divisor.
uint32_t div0(uint32_t a, uint32_t b) { return b ? a / b : 0; }

uint8_t byte_at(const uint8_t* sys, uint32_t at) { return sys ? sys[at] : 0; }
// Setting value 2 selects camera 1. Other values, and missing settings, select camera 0.
uint8_t camera_index(const uint8_t* sys) { return byte_at(sys, SYS_CONFIG_SELECTED_SENSOR) == 2 ? 1 : 0; }

static_assert(MSP_NODE_HS_CAPTURE_NO_ITEM == hs_node::kNoItem);
using hs_node::cell;
using hs_node::word_at;
OWNER_DATA* owner_in(const P* p, void* set, uint32_t slot) {
    UCWP_SET_ENTRY* c = cell(p, set, slot);
    return c ? static_cast<OWNER_DATA*>(c->pData) : nullptr;
}

uint32_t cam_config(P* p, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
                    uintptr_t e = 0) {
    // The camera gets a pointer to five words, with the unused ones 0. The array lives on this
    // stack frame, so it is valid only during the call.
    uintptr_t w[5] = {a, b, c, d, e};
    return p->hCamera ? MSP_config(p->hCamera, index, w) : MSP_ERROR_FAIL;
}

// Takes the pointer by reference and clears it, so stop followed by deInit releases a frame once.
// The buffer goes back to the allocator before the record that describes it is freed.
void release_frame(P* p, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// ---- start, stop, alternate configuration ------------------------------------------------

MSP_ERROR_TYPE start(P* p, MSP_NODE_CONTEXT* ctx) {
    if (!ctx || !ctx->pArg) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* rec = static_cast<MSP_NODE_HS_CAPTURE_START*>(ctx->pArg);
    p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
    // A start record without an owner keeps the one that open stored.
    if (rec->pOwner) p->pOwner = rec->pOwner;
    OWNER_DATA* o = p->pOwner;
    if (!o) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    iss_default_params_init(&o->tIspParams);
    const uint8_t* sys = o->pSysConfig;
    if (cam_config(p, 0, camera_index(sys)) != MSP_ERROR_NONE) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    // A failed registration is traced but does not stop the start.
    if (cam_config(p, 11, uintptr_t(&p->tCamCallback)) != MSP_ERROR_NONE) HS_ERR();
    memset(&p->tCamConfig, 0, sizeof p->tCamConfig);
    p->tCamConfig.sys = reinterpret_cast<const SYS_CONFIG*>(sys);
    if (cam_config(p, 7, uintptr_t(&p->tCamState), uintptr_t(&p->tCamConfig), 1) != MSP_ERROR_NONE) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    uint16_t wh[2];
    memcpy(wh, p->tCamState.modeAnswer, 4);
    // A zero width or height in the mode answer leaves the owner's earlier raw size in force.
    // Everything allocated below is sized from the result.
    if (wh[0] && wh[1]) {
        o->nRawWidth = wh[0];
        o->nRawHeight = wh[1];
    }
    // The raw frame: the sensor's picture between the margin lines the
    // ISP's read from memory needs (the picture is the frame's window).
    const uint32_t bufH = o->nRawHeight + MSP_NODE_HS_CAPTURE_MARGIN_TOP + MSP_NODE_HS_CAPTURE_MARGIN_BOTTOM;
    // Rounded up to a multiple of 16, so a width of 4010 gives 4016 and a width of 4000 stays as
    // it is.
    const uint32_t line = (o->nRawWidth + 15u) & ~15u;
    o->nLineSize[0] = line;
    // A second start without a stop would otherwise lose the frames of the first one.
    release_frame(p, p->pRaw);
    release_frame(p, p->pLines);
    p->pRaw = BufMgr_NewFrame(p->pAlloc, MSP_NODE_HS_CAPTURE_FRAME_FORMAT, o->nRawWidth, bufH, line, 32);
    if (!p->pRaw) {
        HS_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    p->pRaw->nYOffset = MSP_NODE_HS_CAPTURE_MARGIN_TOP;
    p->pRaw->nValidWidth = o->nRawWidth;
    p->pRaw->nValidHeight = o->nRawHeight;
    ISS_INC_RECT whole{0, 0, int32_t(o->nRawWidth), int32_t(o->nRawHeight)};
    uint32_t size[2] = {o->nRawWidth, o->nRawHeight};
    iss_inc_calc_frame_ratios(&whole, size, p->pRaw);
    p->pLines = BufMgr_NewFrame(p->pAlloc, MSP_NODE_HS_CAPTURE_FRAME_FORMAT, o->nRawWidth * 2, 2,
                                (o->nRawWidth * 2 + 15u) & ~15u, 32);
    if (!p->pLines) HS_ERR();
    // The sensor's mirroring byte (camera query 0).
    uint32_t mirror = 0xFF;
    // A missing camera or a failed query leaves 0xFF, which the mirror code function maps to 0.
    if (p->hCamera && MSP_query(p->hCamera, 0, &mirror) != MSP_ERROR_NONE) mirror = 0xFF;
    p->nMirror = MSP_NODE_HS_CAPTURE_MirrorCode(uint8_t(mirror));
    p->nFrames = 0;
    p->bStarted = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stop(P* p) {
    // The camera is called before the frames it writes into are released, and only if a start was
    // completed. Its failure is reported at the end but does not hold back the release.
    const uint32_t st = p->bStarted ? cam_config(p, 10, uintptr_t(&p->tCamState)) : MSP_ERROR_NONE;
    release_frame(p, p->pLines);
    release_frame(p, p->pRaw);
    p->bStarted = 0;
    p->pSet = nullptr;
    p->pOut = nullptr;
    return st == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE alternate(P* p, const MSP_NODE_HS_CAPTURE_ALTERNATE* m) {
    if (!m || !m->pConfig) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    // The seen flag is needed because a first generation of 0 would otherwise match the cleared
    // counter and be skipped.
    if (p->bAltSeen && m->nGeneration == p->nAltGeneration) return MSP_ERROR_NONE;
    p->bAltSeen = 1;
    p->nAltGeneration = m->nGeneration;
    uint8_t* root = static_cast<uint8_t*>(m->pConfig);
    // Two bases are in use from here on: the window word is read relative to the root, the other
    // settings relative to sys.
    uint8_t* sys = root + SYS_CONFIG_OFFSET;
    // The capture mode's frame {width, height, ...}.
    uint32_t result[9] = {};
    cam_config(p, 12, uintptr_t(&p->tCamState), camera_index(sys), uintptr_t(sys), uintptr_t(result));
    const uint32_t targetW = word_at(sys, SYS_CONFIG_PORT5_WIDTH), targetH = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
    // With the pipe's sensor timing a frame smaller than the picture
    // cannot serve it.
    if (sys[SYS_CONFIG_3A_MODE] == 1 && (result[0] < targetW || result[1] < targetH)) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    if (word_at(root, MSP_NODE_HS_CAPTURE_ALT_WINDOW_WORD) == 0) return MSP_ERROR_NONE;
    // The window of the capture's aspect in that frame, as the camera
    // node's aspect-fitted window.
    const OWNER_DATA* o = p->pOwner;
    // The order is frame size, aspect ratio, alignment, target size. A zero aspect term counts as
    // 1, and a zero target falls back to the frame's own size.
    const uint32_t in[7] = {result[0],
                            result[1],
                            o && o->nAspectNum ? uint32_t(uint16_t(o->nAspectNum)) : 1u,
                            o && o->nAspectDen ? uint32_t(uint16_t(o->nAspectDen)) : 1u,
                            16,
                            targetW ? targetW : result[0],
                            targetH ? targetH : result[1]};
    uint32_t fit[4] = {};
    iss_inc_fit_aspect_window(in, fit);
    memcpy(sys + SYS_CONFIG_3A_FIT_WIDTH, &fit[0], 4);
    memcpy(sys + SYS_CONFIG_3A_FIT_HEIGHT, &fit[1], 4);
    // Marked after both words are written, so the change is announced with the new size in place.
    // The fitted x and y are not stored here.
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + SYS_CONFIG_NODE_IMAGE_ADJUST));
    return MSP_ERROR_NONE;
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE c_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aSlots, ctx->pNodeParam, sizeof p->aSlots);
    if (ctx->pArg) p->pOwner = *static_cast<OWNER_DATA**>(ctx->pArg);
    // The pair is only filled in here; start registers it with the camera. Its client word is this
    // component's handle, from which the notification recovers the private state.
    p->tCamCallback = CAMERA_NOTIFY_CLIENT{h, MSP_NODE_HS_CAPTURE_CamFwEvent};
    p->tClient = CAMFW_CLIENT_RECORD{0, 0, 1};
    // A repeated open keeps the handle it already has, so deInit has a single reference to
    // release.
    if (!p->hCamera && MSP_CAMERAFW_GetShared(&p->hCamera, &p->tClient, nullptr) != MSP_ERROR_NONE) {
        p->hCamera = nullptr;
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: return start(p, static_cast<MSP_NODE_CONTEXT*>(param));
    case MSP_INC_CMD_STOP: return stop(p);
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE:
        return alternate(p, static_cast<const MSP_NODE_HS_CAPTURE_ALTERNATE*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

// Config: the capture window of the configured aspect fitted into the
// sensor frame, then the burst timing.
MSP_ERROR_TYPE c_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    // Either owner slot may be empty: the first falls back to the owner from open or start, the
    // copy falls back to the first.
    OWNER_DATA* e = owner_in(p, set, MSP_NODE_HS_CAPTURE_SLOT_OWNER);
    if (!e) e = p->pOwner;
    OWNER_DATA* c = owner_in(p, set, MSP_NODE_HS_CAPTURE_SLOT_OWNER_COPY);
    if (!c) c = e;
    if (!e || !c) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t* sys = c->pSysConfig ? c->pSysConfig : e->pSysConfig;
    const uint32_t targetW = word_at(sys, SYS_CONFIG_PORT5_WIDTH), targetH = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
    const uint32_t in[7] = {e->nRawWidth,
                            e->nRawHeight,
                            e->nAspectNum ? uint32_t(uint16_t(e->nAspectNum)) : 1u,
                            e->nAspectDen ? uint32_t(uint16_t(e->nAspectDen)) : 1u,
                            16,
                            targetW ? targetW : e->nRawWidth,
                            targetH ? targetH : e->nRawHeight};
    iss_inc_fit_aspect_window(in, p->aFit);
    MSP_NODE_HS_CAPTURE_TIMING& t = p->tTiming;
    t.nClockWord = MSP_NODE_HS_CAPTURE_ISS_CLOCK_HZ;
    t.nFitWidth = p->aFit[0];
    t.nFitHeight = p->aFit[1];
    // The camera configuration is set up by start, so before a start the line time is 0.
    t.nLineTime = p->tCamConfig.mode.timing[1];
    t.nFrameHeight = c->nRawHeight ? c->nRawHeight : e->nRawHeight;
    // The configured frame duration from the port's frame rate (Q16).
    const uint32_t rate = word_at(sys, SYS_CONFIG_PORT_FRAME_RATE);
    // 30 frames a second is 1966080 in Q16 and gives 33333 us. The shifted million does not fit in
    // 32 bits, hence the 64-bit arithmetic.
    t.nFrameDuration = rate ? uint32_t((uint64_t(1000000) << 16) / rate) : 0;
    p->nTiming = MSP_NODE_HS_CAPTURE_ComputeTiming(&t);
    // The line event starts the read so that a read lasting the period
    // ends just after the frame's window: the ISP is asked to read at the
    // rate that makes it last that long. At its full rate (a pixel a clock)
    // the read would overtake the receiver and take the previous frame's
    // lower lines.
    const uint32_t readRate = MSP_NODE_HS_CAPTURE_ReadRate(&t);
    // Stored in both owner records, so a later reader finds the same rate in either.
    e->nHsReadRate = readRate;
    c->nHsReadRate = readRate;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* c = owner_in(p, set, MSP_NODE_HS_CAPTURE_SLOT_OWNER);
    if (!c) c = p->pOwner;
    OWNER_DATA* d = owner_in(p, set, MSP_NODE_HS_CAPTURE_SLOT_OWNER_COPY);
    if (!d) d = c;
    if (!c || !p->pRaw) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    // The set and, below, the descriptor must be stored before the camera starts, because the
    // notification reads them from the private state.
    p->pSet = set;
    auto* out = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
    if (!out) {
        HS_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // The copy has its own time stamp and reference count but shares the planes of pRaw, so
    // successive bursts write into the same memory.
    memcpy(out, p->pRaw, sizeof *out);
    out->nRefCount = 65535;
    if (UCWP_SET_ENTRY* e = cell(p, set, MSP_NODE_HS_CAPTURE_SLOT_FRAME)) *e = UCWP_SET_ENTRY{UCWP_ENTRY_FRAME, out};
    p->pOut = out;
    ISS_ProfileLog2(0x40000, 0);
    p->bBurstFormat = out->eFormat == 23 ? 1 : 0;
    cam_config(p, 6, c->nExposureWord, c->nGainWord);
    const uint8_t flash = byte_at(d->pSysConfig ? d->pSysConfig : c->pSysConfig, SYS_CONFIG_FLASH_MODE);
    p->nTorch = flash == 5 && c->bFlashHardware == 0 ? 1 : 0;
    p->nTorchDelay = p->nTorch ? MSP_NODE_HS_CAPTURE_TORCH_DELAY : 0;
    // The intensity word is written only for a torch burst and otherwise keeps its last value. The
    // call below passes the torch flag in both cases.
    if (p->nTorch) p->tCamState.torchIntensity = p->nTorchDelay;
    cam_config(p, 18, uintptr_t(&p->tCamState), p->nTorch);
    // The sensor's lines go to the picture's place in the frame.
    const uint32_t picture = uint32_t(uintptr_t(out->pPlane[0])) + out->nYOffset * out->nStride + out->nXOffset * 2;
    // With a stride of 8000, line offset 2 and pixel offset 0, the picture starts 16000 bytes into
    // the plane. The factor 2 is the bytes of a 16-bit pixel.
    uint32_t first[2] = {picture, p->pLines ? uint32_t(uintptr_t(p->pLines->pPlane[0])) : 0};
    // The camera streams the sensor's embedded lines as its second stream
    // into the two-line frame (it refuses the burst without that stream).
    p->aLines[0] = first[1];
    p->aLines[1] = 0;
    // The camera state keeps this pointer after process returns, so the array has to be in the
    // private state and not on the stack like the addresses above.
    p->tCamState.secondBuffer = p->aLines;
    const uint32_t st =
        cam_config(p, 8, uintptr_t(&p->tCamState), uintptr_t(first), uintptr_t(first), out->nStride, p->nTiming);
    ISS_ProfileLog2(0x40001, 0);
    if (st != MSP_ERROR_NONE) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    release_frame(p, p->pLines);
    release_frame(p, p->pRaw);
    if (p->hCamera) MSP_CAMERAFW_ReleaseShared(p->hCamera, p->tClient.mode);
    if (p->hSysInit) {
        // The inner component was opened in init, so it is closed before it is destroyed.
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Used as close. The camera handle stays in place, and a later open reuses it.
MSP_ERROR_TYPE c_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE c_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// Example: clock word 200000000, window 4000 x 3000, line time 1000, frame height 3100. The offset
// is 500, the window time 30000, the frame time 31000, and 12112256 pixels give a transfer of
// 121122. With a divisor of 1000 the period is also 121122, longer than the window time, so the
// margin is 500 and the result 5.
uint32_t MSP_NODE_HS_CAPTURE_ComputeTiming(MSP_NODE_HS_CAPTURE_TIMING* t) {
    if (!t) return 0;
    const uint32_t f = t->nLineTime, W = t->nFitWidth, H = t->nFitHeight, FH = t->nFrameHeight;
    t->nClock = t->nClockWord / 2;
    t->nVerticalOffset = div0(f * ((FH - H) / 2), 100);
    t->nWindowTime = div0(H * f, 100);
    t->nFrameTime = div0(f * FH, 100);
    t->nPixels = (W + 16) * (H + 16);
    t->nTransfer = div0(t->nPixels, t->nClock / 1000000);
    // Without a frame duration the divisor is the burst rate left by the previous call, so the
    // result then depends on that call.
    const uint32_t d = t->nFrameDuration ? t->nFrameDuration : t->nBurstRate;
    t->nPeriod = div0(1000 * t->nTransfer, d);
    if (t->nPeriod) {
        // In the same example a frame duration of 33333 gives a period of 3633. The rate is
        // 3633000 / 10000 = 363, plus 36 is 399, and the period becomes 3633000 / 399 = 9105. The
        // margin is then 30000 + 500 - 9105 = 21395, and the result 26.
        uint32_t rate = div0(1000 * t->nPeriod, t->nFrameTime - 21000);
        rate += rate / 10;
        if (rate > 1000) rate = 1000;
        t->nBurstRate = rate;
        t->nBurstRate2 = rate;
        // Recomputed from the rate after the tenth is added and the cap applied, so the period and
        // the stored rates agree.
        t->nPeriod = div0(t->nPeriod * 1000, rate);
    } else {
        t->nBurstRate = 1000;
    }
    t->nMargin = t->nWindowTime > t->nPeriod ? t->nWindowTime + t->nVerticalOffset - t->nPeriod : t->nVerticalOffset;
    return t->nMargin / 1000 + 5;
}

uint32_t MSP_NODE_HS_CAPTURE_ReadRate(const MSP_NODE_HS_CAPTURE_TIMING* t) {
    const uint32_t mhz = t ? t->nClockWord / 1000000u : 0;
    if (!t || !t->nPeriod || !mhz) return 1000;
    // The full clock word is used here, while the transfer was computed with half of it. For the
    // 121122 period above, 12112256 / 200 is 60561 and the rate 500, half speed. The period of
    // 9105 would give 6651, which is cut to 1000.
    const uint64_t rate = 1000ull * (t->nPixels / mhz) / t->nPeriod;
    return rate == 0 ? 1 : rate > 1000 ? 1000 : uint32_t(rate);
}

uint8_t MSP_NODE_HS_CAPTURE_MirrorCode(uint8_t m) {
    switch (m) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
    }
}

uint32_t MSP_NODE_HS_CAPTURE_CamFwEvent(uint32_t, CAMERA_NOTIFY_RECORD* rec, uint32_t, uint32_t, uint32_t) {
    // The record carries the client word of the registered pair: the node.
    if (!rec || !rec->client) return MSP_ERROR_FAIL;
    MSP_HANDLE h = static_cast<MSP_HANDLE>(rec->client);
    P* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    if (rec->code != 3) return MSP_ERROR_NONE;
    ++p->nFrames;
    if (p->pOut) {
        // The stamp comes from the state block that start gave the camera, not from the
        // notification record.
        p->pOut->nTimeStamp[0] = p->tCamState.lastStamp[0];
        p->pOut->nTimeStamp[1] = p->tCamState.lastStamp[1];
    }
    // The frame's metadata goes with it: the block is in the set before the
    // set is handed on.
    uint32_t st = MSP_ERROR_NONE;
    CAMERA_EXPOSURE_ANSWER ans{};
    ans.line = p->pLines ? p->pLines->pPlane[0] : nullptr;
    // Four times the mode's width: 4000 gives 16000.
    ans.length = 4u * *reinterpret_cast<const uint16_t*>(p->tCamState.modeAnswer);
    // The result is not checked. The answer starts out zeroed, so without a camera the metadata
    // block holds zeros.
    if (p->hCamera) MSP_query(p->hCamera, 15, &ans);
    auto* meta = static_cast<uint32_t*>(VKMM_OSAL_Malloc(12, 1, 4, 0, nullptr));
    if (!meta) {
        ++p->nFailedMeta;
        HS_ERR();
        st = MSP_ERROR_FAIL;
    } else {
        meta[0] = ans.exposure, meta[1] = ans.gainStep, meta[2] = ans.frameCounter;
        if (UCWP_SET_ENTRY* c = cell(p, p->pSet, MSP_NODE_HS_CAPTURE_SLOT_METADATA)) {
            // A second frame of the same burst finds the first one's block still in the entry and
            // frees it before replacing it.
            if (c->eKind == UCWP_ENTRY_BLOCK && c->pData) VKMM_OSAL_Free(c->pData);
            *c = UCWP_SET_ENTRY{UCWP_ENTRY_BLOCK, meta};
        } else {
            // With no set or no metadata slot nobody takes the block over, so it is freed here.
            VKMM_OSAL_Free(meta);
        }
    }
    auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (comp->MSP_callback) comp->MSP_callback(h, comp->pAppData, MSP_DATA_EVENT, nullptr, p->pSet);
    return st;
}

MSP_ERROR_TYPE MSP_NODE_HS_CAPTURE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        HS_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_HS_CAPTURE_NO_ITEM;
    p->hSelf = h;
    // The first config may have no frame duration and would then divide by this word; 1000 per
    // mille is the full rate.
    p->tTiming.nBurstRate = 1000;
    h->pCompPrivate = p;
    h->open = c_open;
    h->control = c_control;
    h->process = c_process;
    h->config = c_config;
    h->query = c_query;
    h->close = c_nothing;
    h->deInit = c_deinit;
    if (MSP_init(&p->hSysInit, "MSP.SYSINIT", MSP_PROFILE_REMOTE, nullptr) != MSP_ERROR_NONE ||
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->open(p->hSysInit, nullptr) != MSP_ERROR_NONE) {
        // The handle can exist even though open failed, so it is destroyed here. Clearing the
        // private pointer afterwards makes a later deInit return at once.
        if (p->hSysInit) MSP_deInit(p->hSysInit);
        p->hSysInit = nullptr;
        VKMM_OSAL_Free(p);
        h->pCompPrivate = nullptr;
        HS_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
