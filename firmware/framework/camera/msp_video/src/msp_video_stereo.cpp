// "MSP.NODE.VIDEO_STEREO" (msp_video.h): the head of the two-camera
// preview pipe. Each process call takes the left camera's next raw frame
// (paced as the one-camera node paces), runs the ISP on it, then takes the
// right camera's frame and runs the ISP again, and publishes both main
// frames, both face-detection frames, both cameras' statistics, histograms
// and exposure reports in the buffer set, then raises a single data event
// on output 0. A failed call raises none.
#include <initializer_list>

#include <string.h>

#include "conf_mng.h"
#include "iss_profile.h"
#include "msp_video.h"
#include "msp_video_shared.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_video_stereo"
#include "vkmm_osal_trace.h"

#define STEREO_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define STEREO_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)
#define STEREO_INFO(...) VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using namespace msp_video_shared;

using S = MSP_NODE_VIDEO_STEREO_PRIVATE;
using Cam = MSP_NODE_VIDEO_STEREO_CAMERA;

constexpr uint32_t kCropResultNode = SYS_CONFIG_NODE_SYSTEM_LEAF_B, kCropResult = 0x1CD0;
constexpr uint32_t kInputSelect = 0xC0A;
// The right camera's row and column sums hold up its frame when either of these bytes is 1;
// run_camera reads them.
constexpr uint32_t kHistSwitchA = 0x60, kHistSwitchB = 0xC0B;
constexpr uint32_t kZoomOffsetX = 0x183C, kZoomOffsetY = 0x1840;
constexpr uint32_t kOwnershipNode = SYS_CONFIG_NODE_SYSTEM_SETTINGS;
constexpr uint32_t kLeft = 0, kRight = 1;

// s_deinit clears pCompPrivate, so a handle used after that gives null here, and the operations
// that call this turn null into an error or do nothing.
S* priv(MSP_HANDLE h) { return h ? static_cast<S*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

uint32_t round16(uint32_t v) { return (v + 15u) & ~15u; }
const uint8_t* sys_of(const S* p) { return p->pOwner ? p->pOwner->pSysConfig : nullptr; }

void publish_statistics_window(S* p, const uint8_t* sys, uint32_t w, uint32_t h) {
    msp_video_shared::publish_statistics_window(sys, p->pOwner ? p->pOwner->pSysConfig : nullptr, w, h);
}
// The window is recognised by the crop size in tCrop, so this has to run while tCrop still holds
// the crop that was published.
void withdraw_statistics_window(S* p) {
    msp_video_shared::withdraw_statistics_window(p->pOwner ? p->pOwner->pSysConfig : nullptr,
                                                 uint32_t(p->tCrop.nWidth), uint32_t(p->tCrop.nHeight));
}


// ---- buffer-set cells ------------------------------------------------------------------

UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    // An entry takes 8 bytes and must lie wholly inside the set. An item the node parameters left
    // at MSP_NODE_VIDEO_NO_ITEM has no cell, so item_data answers null for it and publish does
    // nothing.
    if (!set || offset == MSP_NODE_VIDEO_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
void* item_data(S* p, void* set, uint32_t item) {
    UCWP_SET_ENTRY* c = cell(set, p->tParams.aItems[item]);
    return c ? c->pData : nullptr;
}
void publish(S* p, void* set, uint32_t item, uint32_t kind, void* data) {
    if (UCWP_SET_ENTRY* c = cell(set, p->tParams.aItems[item])) *c = UCWP_SET_ENTRY{kind, data};
}

// ---- the camera and the ISP ------------------------------------------------------------

uint32_t cam_config(S* p, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
                    uintptr_t e = 0) {
    // The five words live on this stack frame and unused ones are zero. Without a camera handle
    // the call fails, so callers need no check of their own.
    uintptr_t w[5] = {a, b, c, d, e};
    return p->hCamera ? MSP_config(p->hCamera, index, w) : MSP_ERROR_FAIL;
}
// A query of one camera of the pair: {camera query index, its parameter}.
MSP_ERROR_TYPE cam_query(S* p, uint32_t camera, uint32_t index, void* param) {
    // The camera number goes in the place of the query index, and the real index travels inside
    // the request.
    STEREO_CAMERA_REQUEST r{index, param};
    return p->hCamera ? MSP_query(p->hCamera, camera, &r) : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE isp_cfg(S* p, uint32_t index, void* param) { return MSP_config(p->hIsp, index, param); }
// The pipeline request goes to the ISP as a copy: configuration 11 replaces
// the request's input size with its zoom crop, and the two cameras take
// turns, so the request is applied again at every pass. Applied in place,
// each pass cropped the crop of the pass before, and within a few seconds
// the views and the statistics windows covered only the scene's upper left.
MSP_ERROR_TYPE apply_path(S* p, const ISP_PIPE_REQUEST& r) {
    ISP_PIPE_REQUEST sent = r;
    ISP_PIPE_REQUEST* rp = &sent;
    if (isp_cfg(p, 11, &rp) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    // The request as the caller built it is remembered, not the copy the ISP changed, because
    // run_camera compares the camera's own tPath with it. After a failure the old value stays, so
    // the comparison normally still finds a difference and sends the request again.
    p->tLastPath = r;
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE isp_event(S* p, uint8_t event, uint8_t enable) {
    ISP_CFG_EVENT e{event, enable};
    return isp_cfg(p, 0, &e);
}
MSP_ERROR_TYPE isp_register(S* p, uint8_t event) {
    ISP_CFG_HANDLER r{event, 1, 3};
    return isp_cfg(p, 2, &r);
}
MSP_ERROR_TYPE isp_unregister(S* p, uint8_t event) { return isp_cfg(p, 3, &event); }
MSP_ERROR_TYPE isp_process(S* p, uint8_t kind, void* arg) {
    ISP_PROCESS_REQUEST r{kind, arg};
    return MSP_process(p->hIsp, &r, 0);
}

// The ISP parameter record of a camera: the set's copy of OWNER_DATA when
// it has one, else the component's.
ISP_SETTINGS* params_of(S* p, void* set, uint32_t camera) {
    auto* copy = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_STEREO_ITEM_OWNER_COPY));
    OWNER_DATA* o = copy ? copy : p->pOwner;
    if (!o) return nullptr;
    return camera == kLeft ? &o->tIspParams : &o->tIspParams2;
}

void free_raw_frames(S* p) {
    MSP_NODE_VIDEO_STEREO_FreeRawFramesLeft(p);
    MSP_NODE_VIDEO_STEREO_FreeRawFramesRight(p);
}

BUFMGR_FRAME* new_frame(AIBH_BUFFER_ALLOC* alloc, uint32_t w, uint32_t h, uint32_t allocW, uint32_t fmt,
                        uint32_t align) {
    return BufMgr_NewFrame(alloc, fmt, w, h, allocW, align);
}

// The frame's memory goes back to the allocator before its header is freed. The caller's pointer
// is nulled through the reference, so a second release does nothing.
void release_frame(S* p, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// The crop result of the system configuration.
void write_crop_result(uint8_t* sys, const ISS_INC_RECT& c) {
    // The four words are x, y, width and height, written before the node is marked as changed so
    // that a reader woken by the mark finds the new crop.
    put_word(sys, kCropResult, uint32_t(c.nX));
    put_word(sys, kCropResult + 4, uint32_t(c.nY));
    put_word(sys, kCropResult + 8, uint32_t(c.nWidth));
    put_word(sys, kCropResult + 12, uint32_t(c.nHeight));
    mark_changed(sys, kCropResultNode);
}

// Camera set-up: the pair, the preview mode, the crop, both cameras' raw
// frames, the stream, the exposure of both cameras. A failure releases
// every raw frame.
MSP_ERROR_TYPE start_camera(S* p) {
    // The order follows the data: the mode answer gives the raw size, the raw size gives the crop
    // and the frame sizes, and the frames give the addresses the stream is started with. config
    // calls this again when the sensor or exposure mode changes, after stopping the stream and
    // freeing the old frames.
    OWNER_DATA* o = p->pOwner;
    uint8_t* sys = o->pSysConfig;
    CAMERA_API_CONFIG& cfg = p->tCamConfig;
    memset(&cfg, 0, sizeof cfg);
    cfg.sys = reinterpret_cast<const SYS_CONFIG*>(sys);
    cfg.previewExposure = o->nExposureWord;
    cfg.previewGain = o->nGainWord;
    cfg.previewKind = 3;
    // left and right take the gain before the exposure, the reverse of the order that
    // configuration 6 takes below.
    cfg.left[0] = o->nGainWord, cfg.left[1] = o->nExposureWord, cfg.left[2] = 3;
    cfg.right[0] = p->aCam[kRight].nGainWord, cfg.right[1] = p->aCam[kRight].nExposureWord, cfg.right[2] = 3;
    // cfg was zeroed above and its mode is read below, so this call has to succeed before the raw
    // size, clock and line length can be taken from the answer.
    if (cam_config(p, 0, 2) || cam_config(p, 1, uintptr_t(&p->tCamState), uintptr_t(&cfg))) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    uint16_t wh[2];
    // The first four bytes of the answer are two 16-bit words, width and then height.
    memcpy(wh, p->tCamState.modeAnswer, 4);
    o->nRawWidth = wh[0];
    o->nRawHeight = wh[1];
    o->nSensorModeClock = cfg.mode.pixelClock;
    // Without the line length the anti-flicker detection's set-up is refused.
    o->nSensorLineLength = sensor_line_length(cfg.mode.timing[1], cfg.mode.pixelClock);
    o->hCameraFw = p->hCamera;
    MSP_NODE_VIDEO_STEREO_ComputeCrop(o->nRawWidth, o->nRawHeight, sys, &p->tCrop);
    write_crop_result(sys, p->tCrop);
    // The raw lines are allocated at a multiple of 16 pixels: a raw width of 1930 gets lines of
    // 1936. config_camera rounds the same way for the ISP's input pitch, and the two must stay
    // equal.
    const uint32_t lineW = round16(o->nRawWidth);
    o->nLineSize[0] = o->nLineSize[1] = lineW;
    for (Cam& c : p->aCam)
        for (uint32_t k = 0; k < 2; ++k) {
            c.aRaw[k].pFrame = new_frame(p->pAlloc, o->nRawWidth, o->nRawHeight, lineW, AIBH_FORMAT_RAW16_B, 32);
            // Each raw frame has a companion two lines high with the same line width. It is tried
            // only once its frame exists, and if either is missing the frames of both cameras are
            // released.
            c.aRaw[k].pLines = c.aRaw[k].pFrame ? new_frame(p->pAlloc, o->nRawWidth, 2, lineW, AIBH_FORMAT_RAW16_B, 32)
                                                : nullptr;
            if (!c.aRaw[k].pFrame || !c.aRaw[k].pLines) {
                free_raw_frames(p);
                STEREO_ERR();
                return MSP_ERROR_FAIL;
            }
            // The addresses are kept as 32-bit words because the camera takes arrays of them.
            // ReleaseFramePairs zeroes each word together with its frame.
            c.aFrames[k] = uint32_t(uintptr_t(c.aRaw[k].pFrame->pPlane[0]));
            c.aLines[k] = uint32_t(uintptr_t(c.aRaw[k].pLines->pPlane[0]));
        }
    // Two raw frames a camera; the receivers write their lines the frame's stride apart.
    const uint32_t pitch = p->aCam[kLeft].aRaw[0].pFrame->nStride;
    // Twice the line stride, the size of the two lines in a companion buffer. The left camera's
    // first frame and lines can stand for all four, since they share size, format and alignment.
    cfg.bufferWord = p->aCam[kLeft].aRaw[0].pLines->nStride * 2;
    // This points into the private data, not at a local, and is set before configuration 3, which
    // receives tCamState.
    p->tCamState.secondBuffer = p->aCam[kLeft].aLines;
    if (cam_config(p, 3, uintptr_t(&p->tCamState), uintptr_t(p->aCam[kLeft].aFrames),
                   uintptr_t(p->aCam[kRight].aFrames), 2, pitch) ||
        cam_config(p, 6, o->nExposureWord, o->nGainWord, p->aCam[kRight].nExposureWord, p->aCam[kRight].nGainWord)) {
        free_raw_frames(p);
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// The wait is bounded by MSP_NODE_VIDEO_WAIT_MS. A timeout and any other semaphore error look the
// same to the caller.
MSP_ERROR_TYPE wait(void* sem) {
    return VKMM_OSAL_ObtainSemaphore(sem, MSP_NODE_VIDEO_WAIT_MS) == VKMM_OSAL_ERR_NONE ? MSP_ERROR_NONE
                                                                                        : MSP_ERROR_FAIL;
}

// ---- start, stop, alternate configuration ------------------------------------------------

void release_work_buffers(S* p) {
    // Pointers are nulled as they are freed, so start allocates them afresh, and s_deinit can call
    // this after stop has already done so.
    for (Cam& c : p->aCam)
        for (void** b : {&c.pAewbUnpacked, &c.pAf}) {
            if (*b) VKMM_OSAL_Free(*b);
            *b = nullptr;
        }
    for (void** b : {&p->pAewbRaw, &p->pFilters}) {
        if (*b) VKMM_OSAL_Free(*b);
        *b = nullptr;
    }
    // The filter tables went with pFilters; a new buffer has to be filled again before a pass uses
    // it.
    p->bFiltersLoaded = 0;
}

// The crop record of ISP queries 6 and 5: the output size when the frames
// are packed, the digital zoom, the crop size.
ISP_RATIO_REQUEST crop_request(const S* p, const uint8_t* sys) {
    ISP_RATIO_REQUEST q{};
    // For any other packing code the record's output and reference sizes stay zero from the
    // initialiser, and just the zoom and the crop size are passed on.
    const uint8_t packing = byte_at(sys, SYS_CONFIG_PORT2_FRAME_PACKING);
    if (packing == 1 || packing == 2) {
        q.refH = q.outWidth = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
        q.refV = q.outHeight = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    }
    q.w8 = word_at(sys, SYS_CONFIG_DIGITAL_ZOOM);
    q.w9 = word_at(sys, SYS_CONFIG_DIGITAL_ZOOM + 4);
    q.inWidth = uint32_t(p->tCrop.nWidth);
    q.inHeight = uint32_t(p->tCrop.nHeight);
    return q;
}

// The camera comes up first because the ISP queries need its crop; then come the ISP, its events,
// the work buffers and the pacer. Failures after the camera is up go through fail, which releases
// the raw frames. Work buffers made so far stay for the next start, which allocates just the
// missing ones.
MSP_ERROR_TYPE start(S* p, MSP_NODE_CONTEXT* ctx) {
    ISS_ProfileLog2(0x1039, 0);
    if (!ctx || !ctx->pArg) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    // At start pArg is a MSP_NODE_VIDEO_START record, while s_open takes the same field as a
    // pointer to an OWNER_DATA pointer.
    auto* rec = static_cast<MSP_NODE_VIDEO_START*>(ctx->pArg);
    if (!rec->pOwner || !rec->pOwner->pSysConfig) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* o = rec->pOwner;
    p->pOwner = o;
    p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
    p->tMem = TOOLS_MEM_DESC{0, nullptr};
    uint8_t* sys = o->pSysConfig;
    // Both codes are kept so that config can tell when the sensor or exposure mode has changed and
    // the camera must be started again.
    p->nExposureCode = byte_at(sys, SYS_CONFIG_3A_EXPOSURE_MODE);
    p->nSensorCode = byte_at(sys, SYS_CONFIG_SELECTED_SENSOR);
    if (start_camera(p) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    auto fail = [&]() {
        STEREO_ERR();
        free_raw_frames(p);
        return MSP_ERROR_FAIL;
    };
    if (MSP_control(p->hIsp, 0, nullptr) != MSP_ERROR_NONE) return fail();
    {
        ISP_RATIO_REQUEST q = crop_request(p, sys);
        // The answer of query 6 is not checked, and a refusal by query 5 is only logged: an
        // out-of-range crop does not stop the node from starting.
        MSP_query(p->hIsp, 6, &q);
        if (MSP_query(p->hIsp, 5, &q) != MSP_ERROR_NONE) STEREO_SAY("in video open - crop is out of range!!!");
        put_word(sys, kCropResult + 8, uint32_t(p->tCrop.nWidth));
        put_word(sys, kCropResult + 12, uint32_t(p->tCrop.nHeight));
    }
    // The ISP's events, in the one-camera node's order.
    if (isp_register(p, 0)) return fail();
    {
        // The memory-input event is registered first and then switched on. stop goes the other
        // way, off and then unregistered.
        uint8_t ev = MSP_DRV_ISP_EVENT_MEMINPUT;
        if (isp_cfg(p, 18, &ev)) return fail();
        ISP_CFG_EVENT on{MSP_DRV_ISP_EVENT_MEMINPUT, 1};
        if (isp_cfg(p, 20, &on)) return fail();
    }
    if (isp_register(p, 2) || isp_register(p, 3)) return fail();
    isp_event(p, 5, 1);
    if (isp_register(p, 5)) return fail();
    // Work buffers, each only when missing: the shared filter tables, the
    // raw AE/AWB buffer both passes use in turn, then each camera's
    // unpacked AE/AWB records and AF buffer.
    if (!p->pFilters) p->pFilters = Tools_MemAlloc(MSP_NODE_VIDEO_FILTER_BYTES, 1, 256, 0, &p->tMem);
    // Cleared even when the buffer is kept from an earlier start, so the first pass loads the
    // tables for the settings now in force.
    p->bFiltersLoaded = 0;
    if (!p->pFilters) return fail();
    if (!p->pAewbRaw) p->pAewbRaw = Tools_MemAlloc(MSP_NODE_VIDEO_AEWB_BYTES, 1, 128, 0, &p->tMem);
    if (!p->pAewbRaw) return fail();
    for (Cam& c : p->aCam) {
        if (!c.pAewbUnpacked) c.pAewbUnpacked = Tools_MemAlloc(MSP_NODE_VIDEO_AEWB_BYTES, 1, 128, 0, &p->tMem);
        if (!c.pAewbUnpacked) return fail();
        if (!c.pAf) c.pAf = Tools_MemAlloc(MSP_NODE_VIDEO_AF_BYTES, 1, 128, 0, &p->tMem);
        if (!c.pAf) {
            // The AE/AWB output goes with it.
            VKMM_OSAL_Free(p->pAewbRaw);
            p->pAewbRaw = nullptr;
            return fail();
        }
    }
    // The numerator and the rate both carry a factor of two. A 16.16 rate word of 0x1E0000 (30)
    // becomes 60, and 2000000 / 60 is 33333. Shifting by 15 instead of 16 keeps half frames: 7.5
    // becomes 15 rather than 7.
    iss_inc_pacer_init(&p->tPacer, int64_t(VKMM_OSAL_GetTimeInUnits(1000000)), 2000000,
                       int64_t(word_at(sys, SYS_CONFIG_PORT_FRAME_RATE) >> 15));
    p->bFirstConfig = 1;
    // Set after everything else has succeeded; s_control and s_deinit call stop only when it is
    // set.
    p->bStarted = 1;
    ISS_ProfileLog2(0x103A, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stop(S* p) {
    ISS_ProfileLog2(0x1031, 0);
    // The stream must stop before the raw frames are released, because the receivers write into
    // them.
    cam_config(p, 4, uintptr_t(&p->tCamState));
    free_raw_frames(p);
    // No crop is measured any more: the 3A side goes back to the frame.
    withdraw_statistics_window(p);
    isp_process(p, 1, nullptr);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // A failed step skips the ones after it and returns with bStarted still set and the work
    // buffers still held, so a later stop or s_deinit goes through the sequence again.
    if (isp_unregister(p, 2) || isp_unregister(p, 0)) st = MSP_ERROR_FAIL;
    if (!st) {
        ISP_CFG_EVENT off{MSP_DRV_ISP_EVENT_MEMINPUT, 0};
        uint8_t ev = MSP_DRV_ISP_EVENT_MEMINPUT;
        if (isp_cfg(p, 20, &off) || isp_cfg(p, 19, &ev) || isp_unregister(p, 3) || isp_unregister(p, 5))
            st = MSP_ERROR_FAIL;
        isp_event(p, 5, 0);
        isp_event(p, 2, 0);
    }
    if (st) {
        STEREO_ERR();
        return st;
    }
    MSP_control(p->hIsp, 4, nullptr);
    // The work buffers go last: the ISP was given their addresses, so its events are unregistered
    // and it gets its closing control first.
    release_work_buffers(p);
    p->bStarted = 0;
    ISS_ProfileLog2(0x102C, 0);
    return MSP_ERROR_NONE;
}

// Each generation of a proposed configuration is answered once; a repeat returns success without
// touching the tree. The node claims its items, writes the crop it would use into the proposal and
// lets the ISP judge it. tCrop and the running camera frames are left alone until config.
MSP_ERROR_TYPE alternate(S* p, const CONF_VALIDATE_MSG* m) {
    if (!m || !m->pConfig) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    if (m->nGeneration == p->nAltGeneration) return MSP_ERROR_NONE;
    p->nAltGeneration = m->nGeneration;
    uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
    for (uint32_t item : {uint32_t(MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT), uint32_t(MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT + 1)}) {
        const uint32_t off = p->tParams.aItems[item];
        if (off >= SYS_CONFIG_OWNERSHIP_WORDS) continue;
        // A zero word means nobody owns the item yet, so the first component to write its handle
        // gets it and a claim already there is respected. owns_item reads the same word later.
        if (word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == 0) {
            put_word(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off, uint32_t(uintptr_t(p->hSelf)));
            mark_changed(sys, kOwnershipNode);
        }
    }
    ISP_RATIO_REQUEST q = crop_request(p, sys);
    MSP_ERROR_TYPE result = MSP_query(p->hIsp, 6, &q);
    cam_config(p, 2, uintptr_t(&p->tCamState), 2, uintptr_t(sys), uintptr_t(p->aWindowRecord));
    // Without an owner the raw size is 0 x 0, which ComputeCrop turns into an empty crop, and the
    // else branch below then clears the crop result.
    const uint32_t rawW = p->pOwner ? p->pOwner->nRawWidth : 0, rawH = p->pOwner ? p->pOwner->nRawHeight : 0;
    ISS_INC_RECT crop;
    MSP_NODE_VIDEO_STEREO_ComputeCrop(rawW, rawH, sys, &crop);
    if (crop.nWidth && crop.nHeight) {
        q.inWidth = uint32_t(crop.nWidth);
        q.inHeight = uint32_t(crop.nHeight);
        // When there is a crop, this answer replaces that of query 6, so the crop check decides
        // what the configuration side is told.
        result = MSP_query(p->hIsp, 5, &q);
        if (result != MSP_ERROR_NONE) STEREO_SAY("in video alternate - crop is out of range!!!");
        if (word_at(sys, kCropResult + 8) != uint32_t(crop.nWidth)) write_crop_result(sys, crop);
    } else {
        for (uint32_t k = 0; k < 4; ++k) put_word(sys, kCropResult + 4 * k, 0);
    }
    return result;
}

bool owns_item(const S* p, const uint8_t* sys, uint32_t item) {
    const uint32_t off = p->tParams.aItems[item];
    if (!sys || off >= SYS_CONFIG_OWNERSHIP_WORDS) return false;
    // The table holds handles as 32-bit words, the same form alternate writes, so the comparison
    // is made in that form.
    return word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == uint32_t(uintptr_t(p->hSelf));
}

// ---- config ---------------------------------------------------------------------------------

// One camera's pipeline request and statistics engines.
MSP_ERROR_TYPE config_camera(S* p, void* set, uint32_t camera, const uint8_t* sys) {
    // Fills tPath and the sum groups, sends the request, fits the two statistics grids to the
    // crop, then hands the engines their buffers. It relies on tCrop, aOutSize, nMainFormat and
    // bOwnOutput, which config sets first. The grids are written into the camera's ISP record, so
    // run_camera and map_grid later read the fitted values.
    OWNER_DATA* o = p->pOwner;
    Cam& c = p->aCam[camera];
    ISP_SETTINGS* s = params_of(p, set, camera);
    if (!s) return MSP_ERROR_FAIL;
    // The ISP's colour order (0-3) of the sensor's 2 x 2 cell: 0 for R, Gr,
    // Gb, B, the order of every sensor of this board. (The Bayer arrangement
    // code 6 is the raw frame format's; read as an order it gave order 2,
    // G, B, R, G, and the demosaic and the white-balance gains took each
    // cell for another colour in both views.)
    s->colourOrder = 0;
    ISP_PIPE_REQUEST& r = c.tPath;
    memset(&r, 0, sizeof r);
    r.rowColRequest = 1;
    r.inPitch = round16(o->nRawWidth);
    MSP_NODE_VIDEO_CropRequest(&p->tCrop, o->nRawWidth, o->nRawHeight, &r);
    const uint32_t mainFmt = p->bOwnOutput ? p->nMainFormat : byte_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT);
    const uint32_t mainType = Tools_GetAibhFormatType(mainFmt);
    r.aFormat = uint8_t(mainType);
    r.aWidth = p->aOutSize[0];
    r.aHeight = p->aOutSize[1];
    auto* comp = static_cast<BUFMGR_FRAME*>(item_data(p, set, MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT + camera));
    if (!p->bOwnOutput && comp) {
        // The component's frame: its own stride, or the 2-D container's.
        r.aPitch = iss_inc_get_plane_stride(comp, 0);
        r.aChromaPitch = iss_inc_get_plane_stride(comp, 1);
    } else {
        // Format type 2 counts one byte a pixel on its first plane; other types take their size
        // from the table. A width of 1280 gives a pitch of 1280 for type 2 and 2560 at two bytes a
        // pixel. run_camera replaces this with the real frame's stride.
        r.aPitch = p->aOutSize[0] * (mainType == 2 ? 1 : Tools_GetIpipeOutPixelSize(mainType));
        r.aChromaPitch = r.aPitch;
    }
    const uint32_t faceType = Tools_GetAibhFormatType(p->tParams.nFaceFormat);
    r.bFormat = uint8_t(faceType);
    // These sizes must match the 320 x 240 face frames that run_frame allocates.
    r.bWidth = 320;
    r.bHeight = 240;
    r.bPitch = 320 * (faceType == 2 ? 1 : Tools_GetIpipeOutPixelSize(faceType));
    r.bChromaPitch = r.bPitch;
    r.clockScale = 1000;
    r.settings = s;
    r.shadingScratch = uint32_t(uintptr_t(p->pFilters));
    memset(&c.tSums, 0, sizeof c.tSums);
    // The guard keeps a zero output height from wrapping to 65535 in the 16-bit field.
    c.tSums.column = IPIPE_SUM_GROUP{1, 4, 0, 0, uint16_t(r.aHeight > 1 ? r.aHeight - 1 : 0), 0, 0, 0};
    c.tSums.row = IPIPE_SUM_GROUP{1, 4, 0, 0, uint16_t(r.aHeight), uint16_t(r.aWidth), 0, 0};
    if (apply_path(p, r) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    // The crop is the statistics window the two-camera 3A works each
    // camera's AE/AWB grid out over (at 0, 0): the engine gets that grid
    // (its counts), laid over the crop where the H3A sees it, and the AF
    // paxels over the crop.
    const int32_t cw = p->tCrop.nWidth, ch = p->tCrop.nHeight;
    if (s->aewb && s->aewb->window) {
        // win is a local copy because AewbWindows may raise its y to 2. The counts are read before
        // fill_paxel overwrites them, and if the grid is refused the old window stays and still
        // has to pass the range check below.
        int32_t win[4] = {0, 0, cw, ch};
        const uint32_t counts[2] = {s->aewb->window->hzCount, s->aewb->window->vtCount};
        MSP_NODE_VIDEO_H3A_WINDOWS w{};
        if (MSP_NODE_VIDEO_AewbWindows(win, &w, counts) == 0) {
            w.nHStart = uint16_t(w.nHStart + kH3aCropX);
            fill_paxel(s->aewb->window, w);
        }
    }
    if ((s->h3aMask & 2u) && s->af && s->af->paxel) {
        int32_t win[4] = {kH3aCropX, 0, cw, ch};
        // 256 in both fractions asks for the whole crop. AfPaxels may change the counts, and
        // fill_paxel stores them back, so the next configuration starts its search from the fitted
        // counts.
        int32_t prm[4] = {s->af->paxel->hzCount, s->af->paxel->vtCount, 256, 256};
        MSP_NODE_VIDEO_H3A_WINDOWS w{};
        if (MSP_NODE_VIDEO_AfPaxels(win, &w, prm) == 0) fill_paxel(s->af->paxel, w);
        const H3A_PAXEL_SETTINGS* px = s->af->paxel;
        // An AF grid outside the crop costs the camera only its AF: the engine's bit is dropped
        // and configuration goes on. The AE/AWB check below fails the whole configuration instead.
        if (px->hzStart + px->hzCount * px->width > cw + 18 || px->vtStart + px->vtCount * px->height > ch + 4) {
            STEREO_SAY("H3A Af window is out of range!!!");
            s->h3aMask &= ~2u;
        }
    }
    // The AE/AWB grid must lie inside the crop.
    if (s->aewb && s->aewb->window) {
        const H3A_PAXEL_SETTINGS* px = s->aewb->window;
        const int32_t bayerW = cw + 18;
        // The grid's right edge is its start plus all its columns. With a crop 1280 wide the limit
        // is 1298: 16 columns of 80 starting at 16 end at 1296 and pass, while a start of 20 ends
        // at 1300 and is refused.
        if (px->hzStart + px->hzCount * px->width > bayerW) {
            STEREO_SAY("H3A window width is out of range!!!");
            STEREO_SAY("H3A window count:%d", px->hzCount);
            STEREO_SAY("H3A window width:%d", px->width);
            STEREO_SAY("H3A window start:%d", px->hzStart);
            STEREO_SAY("bayer data width:%d", bayerW);
            return MSP_ERROR_FAIL;
        }
        if (px->vtStart + px->vtCount * px->height > ch + 4) {
            STEREO_SAY("H3A window height is out of range!!!");
            return MSP_ERROR_FAIL;
        }
    }
    // Both cameras give the same raw AE/AWB buffer but their own AF buffer, so the AE/AWB data has
    // to be unpacked after each pass.
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(c.pAf))};
    if (isp_cfg(p, 5, &c5) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    STEREO_INFO("crop width:%d", p->tCrop.nWidth);
    STEREO_INFO("crop height:%d", p->tCrop.nHeight);
    ISP_QRY_ROWCOL q{&c.tSums, 0, 0};
    // This asks for the sizes of the two sum arrays. Sizes of zero after a failure make run_camera
    // skip the sums, so the pass still runs without them.
    if (MSP_query(p->hIsp, 1, &q) == MSP_ERROR_NONE) {
        c.aSumSizes[0] = q.rows;
        c.aSumSizes[1] = q.columns;
    } else {
        c.aSumSizes[0] = c.aSumSizes[1] = 0;
    }
    return MSP_ERROR_NONE;
}

// Order matters here: the owner and the tree are chosen first, then the camera is restarted if
// needed, because a restart can change the raw size that the crop depends on. The crop, output
// size and format follow, and config_camera uses all of them.
MSP_ERROR_TYPE config(S* p, void* set) {
    ISS_ProfileLog2(0x1043, 0);
    if (!p->pOwner) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    if (auto* owner = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_STEREO_ITEM_OWNER))) p->pOwner = owner;
    OWNER_DATA* o = p->pOwner;
    auto* copy = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_STEREO_ITEM_OWNER_COPY));
    // The copy carried by the set has priority, so the frame is set up from the configuration it
    // was issued with even if the owner's tree has moved on.
    const uint8_t* sys = copy && copy->pSysConfig ? copy->pSysConfig : sys_of(p);
    // Owning the second view's item is what selects the component's frames for both cameras;
    // otherwise the node allocates its own.
    p->bOwnOutput = owns_item(p, sys, MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT + 1) ? 0 : 1;
    const uint8_t sensor = byte_at(sys, SYS_CONFIG_SELECTED_SENSOR), expo = byte_at(sys, SYS_CONFIG_3A_EXPOSURE_MODE);
    auto special = [](uint8_t c) { return c == 5 || c == 8; };
    // A new sensor restarts the camera in any case; a new exposure mode does so only if the old or
    // the new one is 5 or 8. Going from 1 to 2 keeps the stream, while 2 to 5 and 5 to 2 restart
    // it.
    if (sensor != p->nSensorCode || (expo != p->nExposureCode && (special(expo) || special(p->nExposureCode)))) {
        cam_config(p, 4, uintptr_t(&p->tCamState));
        free_raw_frames(p);
        if (start_camera(p) != MSP_ERROR_NONE) {
            STEREO_ERR();
            return MSP_ERROR_FAIL;
        }
        // The restart wrote the line sizes into the owner's record only, so the copy has to be
        // brought up to date.
        if (copy) memcpy(copy->nLineSize, o->nLineSize, sizeof o->nLineSize);
        // The codes are stored after a successful restart; after a failed one the difference
        // remains and the next configuration tries again.
        p->nSensorCode = sensor;
        p->nExposureCode = expo;
    }
    MSP_NODE_VIDEO_STEREO_ComputeCrop(o->nRawWidth, o->nRawHeight, sys, &p->tCrop);
    publish_statistics_window(p, sys, uint32_t(p->tCrop.nWidth), uint32_t(p->tCrop.nHeight));
    p->aOutSize[0] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
    p->aOutSize[1] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    p->nMainFormat = p->tParams.nMainFormat ? p->tParams.nMainFormat : byte_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT);
    // The right camera goes first so that the left one's request is the last the ISP received.
    // Each process call begins with the left camera and can then keep that request if nothing in
    // it has changed.
    if (config_camera(p, set, kRight, sys) != MSP_ERROR_NONE || config_camera(p, set, kLeft, sys) != MSP_ERROR_NONE) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t range = byte_at(sys, kInputSelect) == 1 ? 0 : 1;
    if (isp_cfg(p, 4, &range) != MSP_ERROR_NONE) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bFirstConfig = 0;
    ISS_ProfileLog2(0x1044, 0);
    return MSP_ERROR_NONE;
}

// ---- process --------------------------------------------------------------------------------

void exposure_report(S* p, uint32_t camera, uint32_t rec[3]) {
    CAMERA_EXPOSURE_ANSWER a{};
    // When the camera has no answer, the exposure and gain words are marked with
    // MSP_NODE_VIDEO_NO_REPORT, so the record is still published and its readers can tell.
    if (cam_query(p, camera, 15, &a) == MSP_ERROR_NONE) {
        rec[0] = a.exposure;
        rec[1] = a.gainStep;
        rec[2] = a.frameCounter;
    } else {
        rec[0] = rec[1] = MSP_NODE_VIDEO_NO_REPORT;
        rec[2] = 0;
    }
}

// What one call allocated, released when the call fails.
struct CallFrames {
    // run_frame nulls each pointer once the frame is in the set, so on failure s_process releases
    // just the frames this call still owns.
    BUFMGR_FRAME* own[2] = {nullptr, nullptr};
    BUFMGR_FRAME* face[2] = {nullptr, nullptr};
};

// One camera's ISP pass on its raw frame: statistics engines, the sums,
// the filters, the camera's frame (the left paced), the exposure report,
// the ISP run and its histogram.
MSP_ERROR_TYPE run_camera(S* p, void* set, uint32_t camera, BUFMGR_FRAME* mainFrame, BUFMGR_FRAME* face,
                          int64_t& stamp, uint8_t& state) {
    // The wait mask and all buffers are prepared before the ISP is started, because its callback
    // clears mask bits and reads nCamera and pSumsBuffer. stamp returns this camera's frame time;
    // state is filled by the left pass and reused by the right.
    OWNER_DATA* o = p->pOwner;
    Cam& c = p->aCam[camera];
    ISP_SETTINGS* s = params_of(p, set, camera);
    if (!s) return MSP_ERROR_FAIL;
    const uint8_t* sys = sys_of(p);
    // The callback uses this number to find whose sums buffer to fill, so it must be set before
    // the pass starts.
    p->nCamera = uint8_t(camera);
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(c.pAf))};
    if (isp_cfg(p, 5, &c5) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    p->nWaitMask = 0;
    // The count goes back to zero so that a post left over from an earlier pass cannot end this
    // pass's wait early.
    VKMM_OSAL_ResetSemaphore(p->hFrameDone, 0);
    // The row and column sums of this camera.
    c.pSumsBuffer = nullptr;
    const bool sums = c.aSumSizes[0] + c.aSumSizes[1] != 0;
    if (sums) {
        void* buf = RefBuf_AllocAligned(c.aSumSizes[0] + c.aSumSizes[1], 4, 0, &p->tMem);
        auto* sumsCell = static_cast<uint32_t*>(VKMM_OSAL_Malloc(8, 1, 4, 0, nullptr));
        if (!buf || !sumsCell) {
            if (buf) RefBuf_Release(buf);
            if (sumsCell) VKMM_OSAL_Free(sumsCell);
            return MSP_ERROR_FAIL;
        }
        sumsCell[0] = uint32_t(uintptr_t(buf));
        // One buffer holds both arrays: the rows at its start, the columns aSumSizes[0] bytes in.
        // The callback splits the buffer at the same point.
        sumsCell[1] = sumsCell[0] + c.aSumSizes[0];
        publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_SUMS + camera, UCWP_ENTRY_HISTOGRAM_CELL, sumsCell);
        c.pSumsBuffer = buf;
        // The engine's record is attached and its mask bit raised before configuration 10 below,
        // which is given this settings record.
        s->rowCol = &c.tSums;
        s->ipipeMask |= 0x8000u;
        // The left camera's sums are always waited for, the right one's just when a switch asks
        // for them. Bit 4 is the one the callback clears on event 3.
        const bool awaited = camera == kLeft || byte_at(sys, kHistSwitchA) == 1 || byte_at(sys, kHistSwitchB) == 1;
        if (awaited) p->nWaitMask |= 4u;
        isp_event(p, 3, 1);
    }
    if (camera == kLeft)
        iss_inc_set_fixed_window(s, &p->tModule, p->aModuleWindow, p->aModuleFixed, uint32_t(p->tCrop.nWidth),
                                 uint32_t(p->tCrop.nHeight));
    ISS_INC_UPDATE_FLAGS saved, now;
    iss_inc_save_update_flags(&saved, s);
    // The tables are loaded on the first pass that has shading settings and then shared by both
    // cameras, until start or release_work_buffers clears the flag.
    if (!p->bFiltersLoaded && s->shading) {
        ISP_CFG_SHADING c17{s, uint32_t(uintptr_t(p->pFilters)), 0};
        if (isp_cfg(p, 17, &c17) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        p->bFiltersLoaded = 1;
    }
    ISP_SETTINGS* sp = s;
    if (isp_cfg(p, 10, &sp) != MSP_ERROR_NONE) STEREO_SAY("\n !!!Wrong ISP filers input data!!!\n");
    iss_inc_save_update_flags(&now, s);
    // s may be the set's copy, a different record from the owner's. The masks saved before and
    // after configuration 10 are therefore merged into the owner's record, which would otherwise
    // not learn what became of its update bits.
    ISP_SETTINGS& os = camera == kLeft ? o->tIspParams : o->tIspParams2;
    ISS_INC_UPDATE_FLAGS owner{os.isifMask, os.ipipeMask, os.ipipeifMask, os.rszMask, os.h3aMask};
    iss_inc_merge_update_flags(&owner, &now, &saved);
    os.isifMask = owner.nIsif, os.ipipeMask = owner.nIpipe, os.ipipeifMask = owner.nIpipeif;
    os.rszMask = owner.nRsz, os.h3aMask = owner.nH3a;
    // Asked on the left pass alone; the right pass gets the same value through the reference, so
    // both cameras decide alike whether to wait for event 2.
    if (camera == kLeft) MSP_query(p->hIsp, 4, &state);
    if (state & 5u) {
        p->nWaitMask |= 2u;
        isp_event(p, 2, 1);
    }
    // Each bit stands for one ISP event: 1 for event 0, 2 for event 2, 4 for event 3 and 8 for
    // event 8. The pass is complete when all the bits set here have been cleared.
    p->nWaitMask |= 1u | 8u;
    ISS_ProfileLog2(0x2003, 0);
    // The camera's frame: the left one paced, the right one as it comes.
    CAMERA_FRAME_WAIT w;
    for (uint32_t tries = 0;; ++tries) {
        // The record is cleared on each round, so a query that fails and writes nothing reads as
        // "no frame".
        memset(&w, 0, sizeof w);
        cam_query(p, camera, 8, &w);
        if (w.address == 0) {
            // The right camera has to have its frame ready and fails at once without one. The left
            // camera asks again through configuration 5 until the component stops or more than 64
            // rounds have gone by; rounds spent on frames the pacer refused count too.
            if (camera == kRight || o->bStop || tries > 64) return MSP_ERROR_FAIL;
            cam_config(p, 5, uintptr_t(&p->tCamState));
            continue;
        }
        // The time comes as two 32-bit halves, the low one first.
        stamp = int64_t(uint64_t(w.slotInfo[1]) << 32 | w.slotInfo[0]);
        // A left frame the pacer refuses is passed over and the next one is asked for. The right
        // camera is not paced, so that it is not dropped after its left partner was accepted.
        if (camera == kRight || iss_inc_pacer_accept(&p->tPacer, stamp)) break;
        if (o->bStop) return MSP_ERROR_FAIL;
    }
    mainFrame->nTimeStamp[0] = face->nTimeStamp[0] = uint32_t(stamp);
    mainFrame->nTimeStamp[1] = face->nTimeStamp[1] = uint32_t(uint64_t(stamp) >> 32);
    // Three words: exposure, gain and frame counter, asked for once the frame has been taken.
    auto* report = static_cast<uint32_t*>(VKMM_OSAL_Malloc(12, 1, 4, 0, nullptr));
    if (!report) return MSP_ERROR_FAIL;
    exposure_report(p, camera, report);
    publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_TIME + camera, UCWP_ENTRY_BLOCK, report);
    ISP_FRAME_REQUEST fr{};
    fr.input = w.address;
    if (p->bOwnOutput) {
        // A frame made here starts at its plane address. A component's frame is a view, so its
        // addresses are worked out from the view's offset. A missing chroma plane is passed as 0.
        fr.aLuma = uint32_t(uintptr_t(mainFrame->pPlane[0]));
        fr.aChroma = mainFrame->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(mainFrame->pPlane[1])) : 0;
    } else {
        fr.aLuma = iss_inc_get_pixel_address(mainFrame, mainFrame->nXOffset, mainFrame->nYOffset, 0);
        fr.aChroma = iss_inc_get_pixel_address(mainFrame, mainFrame->nXOffset, mainFrame->nYOffset, 1);
    }
    fr.bLuma = uint32_t(uintptr_t(face->pPlane[0]));
    fr.bChroma = face->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(face->pPlane[1])) : 0;
    // The main frame's own stride (a component's view, or the frame made here).
    c.tPath.aPitch = iss_inc_get_plane_stride(mainFrame, 0);
    c.tPath.aChromaPitch = iss_inc_get_plane_stride(mainFrame, 1);
    // This pass's ISP record: the one the set-up saw may have been the copy
    // of a set that is gone by now.
    c.tPath.settings = s;
    // The ISP has the other camera's request, or one for another stride.
    if (memcmp(&c.tPath, &p->tLastPath, sizeof c.tPath) != 0 && apply_path(p, c.tPath) != MSP_ERROR_NONE)
        return MSP_ERROR_FAIL;
    if (isp_process(p, 3, &fr) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    const MSP_ERROR_TYPE waited = wait(p->hFrameDone);
    // The closing process call is made whether or not the wait succeeded, so the ISP is not left
    // in the middle of a pass when this returns.
    isp_process(p, 2, nullptr);
    // The sums buffer was published in the set, so the callback must not write to it after the
    // pass.
    c.pSumsBuffer = nullptr;
    if (waited != MSP_ERROR_NONE) {
        STEREO_SAY("ISP frame not completed in time");
        // With the mask at zero a late event changes nothing, so the callback does not post the
        // semaphore for a pass that was given up.
        p->nWaitMask = 0;
        return MSP_ERROR_FAIL;
    }
    // This pass's AE/AWB statistics, before the next pass writes the buffer again.
    if (s->aewb && s->aewb->window)
        iss_inc_unpack_h3a_aewb(static_cast<uint32_t*>(c.pAewbUnpacked), static_cast<const uint32_t*>(p->pAewbRaw),
                                s->aewb->window->hzCount, s->aewb->window->vtCount);
    // A fresh buffer is made for every pass because it is handed to the set; the histogram query
    // fills it by address.
    void* status = RefBuf_AllocAligned(1024, 32, 0, &p->tMem);
    if (!status) return MSP_ERROR_FAIL;
    ISP_QRY_HIST q{uint32_t(uintptr_t(status)), 0, 3, 0};
    MSP_query(p->hIsp, 2, &q);
    publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_STATUS + camera, UCWP_ENTRY_REFBUF, status);
    return MSP_ERROR_NONE;
}

// A statistics grid in main-frame pixels: (raw - crop start) x output / crop.
void map_grid(const S* p, const H3A_PAXEL_SETTINGS* px, const BUFMGR_FRAME* mainFrame,
              MSP_NODE_VIDEO_STATS_RECORD* out) {
    const int32_t cw = p->tCrop.nWidth, ch = p->tCrop.nHeight;
    // H3A positions count from the ISP's crop read-out (14 pixels in).
    const int32_t gx = int32_t(px->hzStart) + 14 - int32_t(MSP_NODE_VIDEO_MARGIN_LEFT);
    const int32_t gy = int32_t(px->vtStart) - int32_t(MSP_NODE_VIDEO_MARGIN_TOP);
    const int32_t gw = int32_t(px->hzCount) * px->width, gh = int32_t(px->vtCount) * px->height;
    const int32_t mw = int32_t(mainFrame->nValidWidth), mh = int32_t(mainFrame->nValidHeight);
    // With a crop 960 wide and an output of 1920, a grid starting 20 pixels into the crop is
    // reported at 40, and a grid 900 wide as 1800. An empty crop gives zeros instead of a division
    // by zero.
    out->nX = cw ? int32_t(int64_t(gx) * mw / cw) : 0;
    out->nY = ch ? int32_t(int64_t(gy) * mh / ch) : 0;
    out->nWidth = cw ? int32_t(int64_t(gw) * mw / cw) : 0;
    out->nHeight = ch ? int32_t(int64_t(gh) * mh / ch) : 0;
}

MSP_ERROR_TYPE run_frame(S* p, void* set, CallFrames& f) {
    ISS_ProfileLog2(0x1021, 0);
    // Every frame is obtained before the first pass, then both cameras run, and only then are the
    // frames published. A failure in either pass therefore leaves the main and face frames in f
    // for s_process to release.
    OWNER_DATA* o = p->pOwner;
    if (!o) return MSP_ERROR_FAIL;
    // Main frames: own ones of the output size, or the component's two views.
    BUFMGR_FRAME* mainFrames[2] = {nullptr, nullptr};
    if (p->bOwnOutput) {
        for (uint32_t k = 0; k < 2; ++k) {
            for (;;) {
                // Own main frames are waited for: when memory is short the call sleeps and tries
                // again until a frame is free, the component is stopping or there is no allocator.
                // The face frames below get a single try.
                f.own[k] = new_frame(p->pAlloc, p->aOutSize[0], p->aOutSize[1], 0, p->nMainFormat, 128);
                if (f.own[k]) break;
                STEREO_SAY("Warning in MSP_VideoStereo. Not enought memory.");
                VKMM_OSAL_SleepTask(10);
                if (o->bStop || !p->pAlloc) return MSP_ERROR_FAIL;
            }
            mainFrames[k] = f.own[k];
        }
    } else {
        for (uint32_t k = 0; k < 2; ++k) {
            // These frames belong to the component, so they are not entered in f.own and a failed
            // call does not release them.
            mainFrames[k] = static_cast<BUFMGR_FRAME*>(item_data(p, set, MSP_NODE_VIDEO_STEREO_ITEM_COMPONENT + k));
            if (!mainFrames[k]) return MSP_ERROR_FAIL;
        }
    }
    const uint32_t raw[2] = {o->nRawWidth, o->nRawHeight};
    for (BUFMGR_FRAME* m : mainFrames) iss_inc_calc_frame_ratios(&p->tCrop, raw, m);
    for (uint32_t k = 0; k < 2; ++k) {
        f.face[k] = new_frame(p->pAlloc, 320, 240, 320, p->tParams.nFaceFormat, 128);
        if (!f.face[k]) return MSP_ERROR_FAIL;
        iss_inc_calc_frame_ratios(&p->tCrop, raw, f.face[k]);
    }
    // Exposure requests of the 3A side: when either camera asks, both are
    // cleared and the four words go out at once, each camera's from its
    // own request.
    if (const uint8_t asked = o->nSensorRequestMask) {
        o->nSensorRequestMask = 0;
        // Either of the two low bits takes both of the left camera's words. A camera that did not
        // ask keeps its words from before, and these are sent again because configuration 6 takes
        // all four at once.
        if (asked & 3u) {
            o->nExposureWord = o->nExposureRequest;
            o->nGainWord = o->nGainRequest;
        }
        if (asked & OWNER_SENSOR_REQUEST_SECOND) {
            p->aCam[kRight].nExposureWord = o->aSensorWords2[0];
            p->aCam[kRight].nGainWord = o->aSensorWords2[1];
        }
        cam_config(p, 6, o->nExposureWord, o->nGainWord, p->aCam[kRight].nExposureWord, p->aCam[kRight].nGainWord);
    }
    int64_t stamp = 0;
    uint8_t state = 0;
    // Left comes before right: the left pass does the pacing, works out the module window and
    // reads the state the right pass uses.
    for (uint32_t camera : {kLeft, kRight})
        if (run_camera(p, set, camera, mainFrames[camera], f.face[camera], stamp, state) != MSP_ERROR_NONE)
            return MSP_ERROR_FAIL;
    p->tModule.enable = 0;
    isp_cfg(p, 7, &p->tModule);
    // Publish both cameras' frames and statistics.
    for (uint32_t k = 0; k < 2; ++k) {
        // No null check is needed: run_camera has already failed the call if this set had no
        // record for the camera.
        ISP_SETTINGS* s = params_of(p, set, k);
        Cam& c = p->aCam[k];
        auto* aewb = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_VIDEO_STATS_RECORD), 1, 4, 0, nullptr));
        auto* af = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_VIDEO_STATS_RECORD), 1, 4, 0, nullptr));
        if (!aewb || !af) {
            if (aewb) VKMM_OSAL_Free(aewb);
            if (af) VKMM_OSAL_Free(af);
            return MSP_ERROR_FAIL;
        }
        memset(aewb, 0, sizeof *aewb);
        memset(af, 0, sizeof *af);
        // A camera without this grid keeps the zeros from memset, so the record is published with
        // an empty rectangle but still with its buffer.
        if (s->aewb && s->aewb->window) map_grid(p, s->aewb->window, mainFrames[k], aewb);
        aewb->pBuffer = c.pAewbUnpacked;
        if (s->af && s->af->paxel) map_grid(p, s->af->paxel, mainFrames[k], af);
        af->pBuffer = c.pAf;
        publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_AEWB + k, UCWP_ENTRY_BLOCK, aewb);
        publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_AF + k, UCWP_ENTRY_BLOCK, af);
        // The component's own view is published as UCWP_ENTRY_NOTHING, since this node did not
        // allocate it; a frame made here is marked as a frame.
        publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_MAIN + k, p->bOwnOutput ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING,
                mainFrames[k]);
        // The set now has the frame. Left here, the pointer would make s_process release it a
        // second time if a later step failed.
        f.own[k] = nullptr;
        publish(p, set, MSP_NODE_VIDEO_STEREO_ITEM_FACE + k, UCWP_ENTRY_FRAME, f.face[k]);
        f.face[k] = nullptr;
    }
    ISS_ProfileLog2(0x1022, 0);
    return MSP_ERROR_NONE;
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE s_open(MSP_HANDLE h, void* param) {
    // Keeps the node parameters, gives both cameras the same starting exposure and gain, and takes
    // the shared camera. The stream is not started here; that is left to the start command, which
    // reads these exposure words.
    S* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pArg || !ctx->pNodeParam || !*static_cast<OWNER_DATA**>(ctx->pArg)) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* o = *static_cast<OWNER_DATA**>(ctx->pArg);
    // This replaces the "no item" offsets that init filled in, so from here on the set's cells can
    // be found.
    memcpy(&p->tParams, ctx->pNodeParam, sizeof p->tParams);
    if (p->tParams.nFaceFormat == 0) p->tParams.nFaceFormat = 13;
    o->nExposureWord = 10000;
    o->nGainWord = 2;
    p->aCam[kRight].nExposureWord = 10000;
    p->aCam[kRight].nGainWord = 2;
    p->pOwner = o;
    // A camera held from an earlier open is kept, which leaves one shared reference for s_deinit
    // to give back.
    if (!p->hCamera) {
        CAMFW_CLIENT_RECORD req{1, 1, 2};
        if (MSP_CAMERAFW_GetShared(&p->hCamera, &req, nullptr) != MSP_ERROR_NONE) {
            // Nulled so that s_deinit does not release a camera that was never obtained.
            p->hCamera = nullptr;
            STEREO_ERR();
            return MSP_ERROR_FAIL;
        }
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE s_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    S* p = priv(h);
    if (!p) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: return start(p, static_cast<MSP_NODE_CONTEXT*>(param));
    // Stopping a node that is not running counts as success.
    case MSP_INC_CMD_STOP: return p->bStarted ? stop(p) : MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return alternate(p, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE s_config(MSP_HANDLE h, uint32_t, void* set) {
    S* p = priv(h);
    if (!p || !set) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    return config(p, set);
}

MSP_ERROR_TYPE s_process(MSP_HANDLE h, void* set, uint32_t) {
    S* p = priv(h);
    if (!p || !set) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    CallFrames f;
    const MSP_ERROR_TYPE st = run_frame(p, set, f);
    if (st != MSP_ERROR_NONE) {
        // Whatever the failed call still holds is released here. Entries already published are not
        // touched, and clearing the sums pointers and the mask keeps late ISP events from writing
        // or posting.
        for (uint32_t k = 0; k < 2; ++k) {
            release_frame(p, f.own[k]);
            release_frame(p, f.face[k]);
            p->aCam[k].pSumsBuffer = nullptr;
        }
        p->nWaitMask = 0;
        STEREO_SAY("Error in MSP_VideoStereo");
        return st;
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    // The port number 0 travels in the pointer argument, and the set goes along as the event's
    // data.
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(0)), set);
    return MSP_ERROR_NONE;
}

// MSP_NODE_VIDEO_STEREO_init also uses this to undo a partial set-up, so each handle is tested
// first. Parts already given back are nulled, so after an early error return the call can be
// repeated and goes on with what is left.
MSP_ERROR_TYPE s_deinit(MSP_HANDLE h) {
    S* p = priv(h);
    if (!p) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bStarted) stop(p);
    release_work_buffers(p);
    if (p->hFrameDone) VKMM_OSAL_DeleteSemaphore(p->hFrameDone);
    p->hFrameDone = nullptr;
    if (p->hCamera) {
        if (MSP_CAMERAFW_ReleaseShared(p->hCamera, 1) != MSP_ERROR_NONE) {
            STEREO_ERR();
            return MSP_ERROR_FAIL;
        }
        p->hCamera = nullptr;
    }
    if (p->hIsp) MSP_deInit(p->hIsp);
    p->hIsp = nullptr;
    if (p->hSysInit) {
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit) != MSP_ERROR_NONE) {
            STEREO_ERR();
            return MSP_ERROR_FAIL;
        }
        MSP_deInit(p->hSysInit);
        p->hSysInit = nullptr;
    }
    // The private data goes last, since every step above reads its handles from it. Clearing
    // pCompPrivate then makes priv answer null.
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE s_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
// Queries succeed without writing anything, so a caller must not expect its parameter to be
// filled.
MSP_ERROR_TYPE s_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// start_camera, config and alternate all take the crop from here, so a proposed and a running
// configuration get the same result for the same tree. With a null tree the output size reads as 0
// and the crop comes back empty.
void MSP_NODE_VIDEO_STEREO_ComputeCrop(uint32_t rawW, uint32_t rawH, const uint8_t* sys, ISS_INC_RECT* crop) {
    if (!crop) return;
    MSP_NODE_VIDEO_ComputeCrop(rawW, rawH, word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH),
                               word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT), 16, word_at(sys, SYS_CONFIG_DIGITAL_ZOOM),
                               word_at(sys, SYS_CONFIG_DIGITAL_ZOOM + 4), int32_t(word_at(sys, kZoomOffsetX)),
                               int32_t(word_at(sys, kZoomOffsetY)), crop);
}

// Also resets the camera's address words, so none is left pointing at a released frame. Calling it
// with nothing held succeeds.
MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_FreeRawFramesLeft(MSP_NODE_VIDEO_STEREO_PRIVATE* p) {
    if (!p) return MSP_ERROR_NULL_POINTER;
    Cam& c = p->aCam[kLeft];
    return MSP_NODE_VIDEO_ReleaseFramePairs(c.aRaw, c.aFrames, c.aLines, p->pAlloc);
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_FreeRawFramesRight(MSP_NODE_VIDEO_STEREO_PRIVATE* p) {
    if (!p) return MSP_ERROR_NULL_POINTER;
    Cam& c = p->aCam[kRight];
    return MSP_NODE_VIDEO_ReleaseFramePairs(c.aRaw, c.aFrames, c.aLines, p->pAlloc);
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    // app is the node's own handle, registered in MSP_NODE_VIDEO_STEREO_init, not the ISP's.
    S* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    const uint32_t before = p->nWaitMask;
    switch (uint32_t(uintptr_t(p1))) {
    case 0:
        p->nWaitMask &= ~1u;
        ISS_ProfileLog2(0x2001, 0);
        break;
    case 2: p->nWaitMask &= ~2u; break;
    case 3: {
        // The event is switched off after each delivery; run_camera switches it on again for a
        // pass that wants sums.
        isp_event(p, 3, 0);
        // The sums of the camera being run, into its buffer when it has one.
        Cam& c = p->aCam[p->nCamera & 1u];
        if (c.pSumsBuffer) {
            // The split matches the one published in run_camera: rows first, columns aSumSizes[0]
            // bytes later. The bit is cleared after the query, so run_camera does not go on before
            // the sums have been asked for.
            ISP_QRY_ROWCOL q{&c.tSums, uint32_t(uintptr_t(c.pSumsBuffer)),
                             uint32_t(uintptr_t(c.pSumsBuffer)) + c.aSumSizes[0]};
            MSP_query(p->hIsp, 3, &q);
            ISS_ProfileLog2(0x101E, 0);
        }
        p->nWaitMask &= ~4u;
        break;
    }
    case 5: {
        uint8_t zero = 0;
        isp_cfg(p, 16, &zero);
        p->bIspStopped = 1;
        break;
    }
    case 8: p->nWaitMask &= ~8u; break;
    default: break;
    }
    // The semaphore is posted only when this event cleared the last bit, which gives one post a
    // pass. An event that finds the mask already at zero posts nothing.
    if (before != p->nWaitMask && p->nWaitMask == 0) VKMM_OSAL_ReleaseSemaphore(p->hFrameDone);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<S*>(VKMM_OSAL_Malloc(sizeof(S), 1, 8, 0, nullptr));
    if (!p) {
        STEREO_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // The zeroed record is what lets s_deinit run at any point from here on, as unset handles read
    // as null.
    memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    p->hSelf = h;
    // Until s_open copies the real parameters no item has a cell, so publishing and looking up do
    // nothing.
    for (uint32_t& i : p->tParams.aItems) i = MSP_NODE_VIDEO_NO_ITEM;
    h->open = s_open;
    h->control = s_control;
    h->process = s_process;
    h->config = s_config;
    h->query = s_query;
    h->close = s_nothing;
    h->deInit = s_deinit;
    p->bOwnOutput = 1;
    p->bFirstConfig = 1;
    p->bFiltersLoaded = 0;
    // Created before the ISP is opened, because the ISP's callback posts it. The count starts at
    // zero, so the first wait really waits for a pass.
    if (VKMM_OSAL_CreateSemaphore(&p->hFrameDone, 0) != VKMM_OSAL_ERR_NONE) {
        s_deinit(h);
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    // Kept in the private data rather than on the stack, since its address is handed to the
    // services being opened.
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_VIDEO_STEREO_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        s_deinit(h);
        STEREO_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
