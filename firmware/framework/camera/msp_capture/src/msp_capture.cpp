// "MSP.NODE.CAPTURE" (msp_capture.h): init, open, control (start, stop,
// alternate configuration), process (one capture sequence), deInit, and
// the ISP and camera events that follow the sequence.
#include <string.h>

#include "memmgr.h"
#include "capture_common.h"
#include "conf_mng.h"
#include "iss_inc.h"
#include "msp_3A.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_capture"
#include "vkmm_osal_trace.h"

#define CAP_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define CAP_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)
#define CAP_FAIL(st)                                                                                          \
    CAP_SAY("[ERR=%d] %s:[%d]:\nError in %s, line:%d\n\r\n", int(st), "src/msp_capture", __LINE__, "MSP_Capture", \
            __LINE__)

namespace {

using P = MSP_NODE_CAPTURE_PRIVATE;

// The ownership table lies inside the system-settings node.
constexpr uint32_t kOwnershipNode = SYS_CONFIG_NODE_SYSTEM_SETTINGS;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}
void put_word(uint8_t* sys, uint32_t at, uint32_t v) {
    if (sys) memcpy(sys + at, &v, 4);
}
uint8_t byte_at(const uint8_t* sys, uint32_t at) { return sys ? sys[at] : 0; }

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

uint32_t cam_config(P* p, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
                    uintptr_t e = 0) {
    return capture_common::cam_call(p->hCamera, index, a, b, c, d, e);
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

const uint8_t* sys_of(const OWNER_DATA* o) { return o ? o->pSysConfig : nullptr; }
uint8_t camera_index(const uint8_t* sys) { return byte_at(sys, SYS_CONFIG_SELECTED_SENSOR) == 2 ? 1 : 0; }

// Exposure and gain: the 3A side's units (microseconds, tenths of EV) to the
// sensor's gain step, and back.
uint32_t to_step(const OWNER_DATA* o, uint32_t tenths) {
    MSP_3A_GAIN_TABLE t;
    MSP_3A_LoadGainTable(o, &t);
    return MSP_3A_TenthsToGainStep(&t, int32_t(tenths));
}
uint32_t to_tenths(const OWNER_DATA* o, uint32_t step) {
    MSP_3A_GAIN_TABLE t;
    MSP_3A_LoadGainTable(o, &t);
    return uint32_t(MSP_3A_GainStepToTenths(&t, step));
}

BUFMGR_FRAME* new_frame(P* p, uint32_t w, uint32_t h, uint32_t allocW, uint8_t fmt) {
    return capture_common::raw_frame(p->pAlloc, w, h, allocW, fmt);
}
void release_frame(P* p, BUFMGR_FRAME*& f) {
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// ---- start, stop, alternate configuration ------------------------------------------------

MSP_ERROR_TYPE start(P* p, MSP_NODE_CONTEXT* ctx) {
    if (!ctx || !ctx->pArg) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* rec = static_cast<MSP_NODE_CAPTURE_START*>(ctx->pArg);
    p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
    p->tMem = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(rec->hSmallHeap))};
    OWNER_DATA* o = rec->pOwner;
    if (o) p->pOwner = o;
    const uint8_t* sys = sys_of(p->pOwner);
    if (cam_config(p, 0, camera_index(sys)) != MSP_ERROR_NONE) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(&p->tCamConfig, 0, sizeof p->tCamConfig);
    p->tCamConfig.sys = reinterpret_cast<const SYS_CONFIG*>(sys);
    if (cam_config(p, p->bPreflash ? 14 : 7, uintptr_t(&p->tCamState), uintptr_t(&p->tCamConfig), 0) != MSP_ERROR_NONE)
        CAP_ERR();
    if (p->pOwner) {
        uint16_t wh[2];
        memcpy(wh, p->tCamState.modeAnswer, 4);
        if (wh[0] && wh[1]) {
            p->pOwner->nRawWidth = wh[0];
            p->pOwner->nRawHeight = wh[1];
            p->pOwner->nLineSize[0] = (uint32_t(wh[0]) + 15u) & ~15u;
            // The capture mode's timing the mode set copied out, which the
            // flash pulses are placed with: its frame rate (x 256 of the 8.8
            // rate, so 16.16) and its read-out time, the line time (10 ns
            // units) scaled by the height / 100 as the flash capture set-up
            // scales it; a pulse covers the whole read-out. Both are the
            // capture node's, which sets the capture mode: the flash set-up
            // of the pre-flash node answers the mode the sensor was last
            // asked for, which at its start may still be the preview's.
            if (!p->bPreflash) {
                const CAMERA_API_MODE_BLOCK& m = p->tCamConfig.mode;
                p->pOwner->nFrameRate = m.timing[0];
                p->pOwner->nSensorReadout = uint32_t(uint64_t(m.timing[1]) * wh[1] / 100u);
                p->pOwner->nReadoutPercent = 100;
            }
        }
    }
    // The receiver the camera streams into (camera firmware query 13: its
    // module row). The raw capture takes the ISP's live input from the
    // receiver the ISP parameter record's raw mode byte names: 1 for
    // receiver B, 0 for receiver A. Left at 0, a camera on receiver B
    // streams a sequence the ISP never sees.
    if (!p->bPreflash && p->pOwner) {
        int32_t rx = -1;
        if (p->hCamera) MSP_query(p->hCamera, 13, &rx);
        p->pOwner->tIspParams.rawMode = rx == CAMERA_ROW_CSI2B ? 1 : 0;
    }
    if (!p->pFilters) p->pFilters = Tools_MemAlloc(MSP_NODE_CAPTURE_FILTER_BYTES, 1, 256, 0, &p->tMem);
    if (!p->pFilters) {
        CAP_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    p->bStarted = 1;
    return MSP_ERROR_NONE;
}

// Stop: the preview's exposure request from the exposure and gain the
// sequence left, the work buffer freed, the camera's capture stopped.
MSP_ERROR_TYPE stop(P* p) {
    if (p->bPreflash) {
        if (p->pFilters) VKMM_OSAL_Free(p->pFilters);
        p->pFilters = nullptr;
        p->bStarted = 0;
        return MSP_ERROR_NONE;
    }
    if (OWNER_DATA* o = p->pOwner) {
        o->nExposureRequest = p->nExposure;
        o->nGainRequest = to_step(o, p->nGain);
        o->nSensorUpdateCode = 3;
    }
    if (p->pFilters) {
        VKMM_OSAL_Free(p->pFilters);
        p->pFilters = nullptr;
    }
    cam_config(p, 10, uintptr_t(&p->tCamState));
    p->bStarted = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE alternate(P* p, const CONF_VALIDATE_MSG* m) {
    if (!m || !m->pConfig) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
    if (p->bAltSeen && m->nGeneration == p->nAltGeneration) return MSP_ERROR_NONE;
    p->bAltSeen = 1;
    p->nAltGeneration = m->nGeneration;
    uint32_t result[9] = {};   // the mode answer: width, height, six words of the mode record, the rate x 256
    cam_config(p, 12, uintptr_t(&p->tCamState), camera_index(sys), uintptr_t(sys), uintptr_t(result));
    if (p->nNodeSlot < MSP_NODE_CAPTURE_NODE_SLOTS &&
        word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * p->nNodeSlot) == 0) {
        put_word(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * p->nNodeSlot, uint32_t(uintptr_t(p->hSelf)));
        CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + kOwnershipNode));
    }
    return MSP_ERROR_NONE;
}

// ---- the sequence -------------------------------------------------------------------------

bool row_has(const P* p, uint32_t i, uint32_t bit) {
    return p->pPlan && i < p->pPlan->nFrames && (p->pPlan->pSettings[i].flags & bit);
}
bool result_has(const P* p, uint32_t i, uint32_t bit) {
    return p->pPlan && i < p->pPlan->nFrames && p->pPlan->pResults && (p->pPlan->pResults[i].nWanted & bit);
}
uint32_t row_word(const P* p, uint32_t i, uint32_t w) {
    const uint32_t* r = reinterpret_cast<const uint32_t*>(&p->pPlan->pSettings[i]);
    return r[w];
}

// The frame's own ISP settings, at its frame end: the row's first block and
// the frame's copy of its second go to the ISP with the frame's statistics
// buffer; a frame without them clears the update flags.
void frame_settings(P* p, uint32_t i) {
    ISP_SETTINGS* s = p->pParams;
    if (!s) return;
    if (!row_has(p, i, MSP_NODE_CAPTURE_ROW_OWN_ISP)) {
        s->isifMask = 0, s->ipipeMask = 0, s->ipipeifMask = 0, s->rszMask = 0, s->h3aMask = 0;
        return;
    }
    auto* own = reinterpret_cast<ISP_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_BLOCK0)));
    if (own) {
        s->isifMask = own->isifMask;
        s->ipipeMask = own->ipipeMask;
        s->gains = own->gains;
        s->stage1B8 = own->stage1B8;
    }
    s->isifMask |= 1u << 2;
    s->ipipeMask |= 1u << 13;
    if (p->aBlockCopy) s->whiteBalance = &p->aBlockCopy[i];
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->apStats ? p->apStats[i] : nullptr)), 0};
    isp_cfg(p, 5, &c5);
    s->isifMask = 0, s->ipipeMask = 0;
}

// The ISP's config 6 takes a whole boxcar record {enable, three bytes,
// output address}, not the status byte alone (read as that record, the
// bytes after it would be taken as the boxcar's output address): the byte
// is the record's enable, sent with the node's own boxcar buffer. Without
// a buffer of this sequence the boxcar has nowhere to write and nothing
// is sent.
void boxcar_enable(P* p, uint8_t enable) {
    if (!p->tBoxcar.outputAddress) return;
    IPIPE_BOXCAR_SETTINGS b = p->tBoxcar;
    b.enable = enable;
    isp_cfg(p, 6, &b);
}

// A frame whose statistics are wanted: the AE/AWB engine set on its row's
// configuration and capture buffer before the frame passes, and started.
void grab(P* p, uint32_t i) {
    ISP_SETTINGS* s = p->pParams;
    if (!s || !row_has(p, i, MSP_NODE_CAPTURE_ROW_AEWB) || !p->apStats || !p->apStats[i]) return;
    s->aewb = reinterpret_cast<H3A_AEWB_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_AEWB_CFG)));
    if (!s->aewb) return;
    s->h3aMask = s->common ? 1u | 4u : 1u;
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->apStats[i])), 0};
    isp_cfg(p, 5, &c5);
    isp_process(p, 0, &p->nStatusByte);
    p->nWaitBits = p->nWaitBits | MSP_NODE_CAPTURE_WAIT_GRAB;
    if (p->bStatusWanted) {
        p->bStatusWanted = 0;
        p->nStatusByte = 1;
        boxcar_enable(p, p->nStatusByte);
    }
}

bool all_done(const P* p) { return p->nWaitBits == 0 && p->bCameraFinished; }

void maybe_release(P* p) {
    if (all_done(p) && p->hDone && p->nReleases == 0) {
        p->nReleases = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
}

// FNV-1a over the two-line frame's embedded line (0 without one).
uint32_t line_sum(const P* p) {
    const uint8_t* line = p->pLines ? p->pLines->pPlane[0] : nullptr;
    if (!line) return 0;
    const uint32_t length = 4u * *reinterpret_cast<const uint16_t*>(p->tCamState.modeAnswer);
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) h = (h ^ line[i]) * 16777619u;
    return h;
}

// The frame's capture information, read at its frame end, when the
// two-line frame holds the frame's own embedded line: camera firmware
// query 15 {exposure, gain step, frame counter} into a kind-2 record of
// the set, and the frame's results entry marked. The camera's event 3
// comes before its frame, when that buffer still holds whatever an
// earlier capture left there (in a capture's first frame, no line of
// this sequence); decoded then, its exposure went into the sensor's
// exposure history as a frame's, and the history's one-frame delay
// answered it for the frame itself. One decode per frame, of the
// frame's own line, keeps the history in step with the frames.
void frame_report(P* p) {
    CAMERA_EXPOSURE_ANSWER ans{};
    ans.line = p->pLines ? p->pLines->pPlane[0] : nullptr;
    ans.length = 4u * *reinterpret_cast<const uint16_t*>(p->tCamState.modeAnswer);
    p->nLineSum = line_sum(p);
    if (p->hCamera) MSP_query(p->hCamera, 15, &ans);
    // The camera's exposure and gain of the frame, kept for the stop.
    if (ans.exposure) p->nExposure = ans.exposure;
    if (p->pOwner && ans.gainStep) p->nGain = uint16_t(to_tenths(p->pOwner, ans.gainStep));
    auto* meta = static_cast<uint32_t*>(VKMM_OSAL_Malloc(12, 1, 4, 0, nullptr));
    if (!meta) {
        CAP_ERR();
        return;
    }
    meta[0] = ans.exposure, meta[1] = ans.gainStep, meta[2] = ans.frameCounter;
    if (UCWP_SET_ENTRY* c = cell(p->pSet, p->aSlots[MSP_NODE_CAPTURE_SLOT_METADATA])) {
        if (c->eKind == UCWP_ENTRY_BLOCK && c->pData) VKMM_OSAL_Free(c->pData);
        *c = UCWP_SET_ENTRY{UCWP_ENTRY_BLOCK, meta};
    } else {
        VKMM_OSAL_Free(meta);
    }
    const uint32_t i = p->nFrameIndex;
    if (result_has(p, i, MSP_NODE_CAPTURE_RESULT_METADATA)) {
        MSP_NODE_CAPTURE_RESULT& r = p->pPlan->pResults[i];
        r.nDelivered |= MSP_NODE_CAPTURE_RESULT_METADATA;
        r.nMetaState = 3;
        r.aWords[0] = ans.gainStep;
        r.aWords[5] = ans.exposure;
    }
}

void sequence_done_isp(P* p, uint32_t code) {
    switch (code) {
    case 2:
        p->nWaitBits = p->nWaitBits & ~MSP_NODE_CAPTURE_WAIT_GRAB;
        ++p->nGrabbed;
        break;
    case 4: {
        ++p->nFrameEnds;
        if (p->bArmed) {
            p->bArmed = 0;
            frame_report(p);
            const uint32_t i = p->nFrameIndex;
            frame_settings(p, i);
            ++p->nFrameIndex;
            // The capture ends with its last frame; the pre-flash
            // sequence with the camera's end, whose records may each run
            // several frames after the one that reports them.
            if (!p->bPreflash && p->nCountdown && --p->nCountdown == 0) p->bEndPending = 1;
        }
        if (p->bCameraFinished) p->nWaitBits = p->nWaitBits & ~MSP_NODE_CAPTURE_WAIT_CAMERA;
        break;
    }
    case 5:
        if (p->bEndPending) {
            uint8_t zero = 0;
            isp_cfg(p, 16, &zero);
            p->bEndPending = 0;
        }
        break;
    default: break;
    }
}

MSP_ERROR_TYPE wait_sequence(P* p, uint32_t frames) {
    const uint32_t bound = (frames + 2) * CAMERA_API_FRAME_WAIT_MS;
    return VKMM_OSAL_ObtainSemaphore(p->hDone, bound) == VKMM_OSAL_ERR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE raise(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set) : MSP_ERROR_NONE;
}

void free_arrays(P* p, uint32_t n) {
    if (p->apStats) {
        for (uint32_t i = 0; i < n; ++i)
            if (p->apStats[i]) VKMM_OSAL_Free(p->apStats[i]);
        VKMM_OSAL_Free(p->apStats);
        p->apStats = nullptr;
    }
    if (p->aBlockCopy) {
        VKMM_OSAL_Free(p->aBlockCopy);
        p->aBlockCopy = nullptr;
    }
}

// ISP tear-down after the sequence.
void isp_teardown(P* p) { capture_common::isp_teardown(p->hIsp, &p->tModule, &p->nStatusByte); }

MSP_ERROR_TYPE run_sequence(MSP_HANDLE h, P* p, void* set) {
    auto* copy = static_cast<MSP_NODE_CAPTURE_SET_COPY*>(slot_data(p, set, MSP_NODE_CAPTURE_SLOT_OWNER_COPY));
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_CAPTURE_SLOT_OWNER));
    if (!o) o = p->pOwner;
    if (!copy || !o || (!p->bPreflash && (!copy->tOwner.tCapturePlan.nFrames || !copy->tOwner.tCapturePlan.pSettings))) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_NODE_CAPTURE_PLAN* plan = &copy->tOwner.tCapturePlan;
    const uint32_t n = plan->nFrames;
    if (p->bPreflash && !MSP_NODE_CAP_PREFLASH_Captures(byte_at(sys_of(o), SYS_CONFIG_FLASH_MODE), o->bSingleShot,
                                                        plan->bPreflash, n)) {
        raise(h, set);
        return MSP_ERROR_NONE;
    }
    p->pSet = set;
    p->pPlan = plan;
    p->nCountdown = 0;
    p->pParams = &copy->tOwner.tIspParams;
    const uint8_t* sys = sys_of(o);
    const uint8_t flash = byte_at(sys, SYS_CONFIG_FLASH_MODE);
    // Exposure of the first frame.
    uint8_t modeFlag = 0;
    const uint32_t row = MSP_NODE_CAPTURE_ExposureRow(plan->pSettings, n, flash, o->bSingleShot, &modeFlag);
    p->tCamState.modeFlag = modeFlag;
    p->nExposure = plan->pSettings[row].exposure;
    p->nGain = uint16_t(plan->pSettings[row].gain);
    if (!p->bPreflash) cam_config(p, 6, plan->pSettings[row].exposure, to_step(o, plan->pSettings[row].gain));
    // The torch.
    const bool torch = !p->bPreflash && flash == 5 && o->bSingleShot == 0;
    if (torch) {
        p->tCamState.torchIntensity = MSP_NODE_CAPTURE_TORCH_INTENSITY;
        p->tCamState.modeFlag = 0;
    }
    if (!p->bPreflash) cam_config(p, 18, uintptr_t(&p->tCamState), torch ? 1 : 0);
    // Per-frame arrays.
    p->apStats = static_cast<void**>(VKMM_OSAL_Malloc(n * sizeof(void*), 1, 4, 0, nullptr));
    if (!p->apStats) return MSP_ERROR_NO_MEMORY;
    memset(p->apStats, 0, n * sizeof(void*));
    p->aBlockCopy = static_cast<IPIPE_WB_SETTINGS*>(VKMM_OSAL_Malloc(n * sizeof(IPIPE_WB_SETTINGS), 1, 4, 0, nullptr));
    if (!p->aBlockCopy) {
        free_arrays(p, n);
        return MSP_ERROR_FAIL;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (plan->pSettings[i].flags & MSP_NODE_CAPTURE_ROW_AEWB) {
            p->apStats[i] = Tools_MemAlloc(MSP_NODE_CAPTURE_AEWB_BYTES, 1, 64, 0, &p->tMem);
            if (!p->apStats[i]) {
                free_arrays(p, n);
                return MSP_ERROR_NO_MEMORY;
            }
        }
        auto* blk = reinterpret_cast<const IPIPE_WB_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_BLOCK1)));
        if (blk) p->aBlockCopy[i] = *blk;
        else memset(&p->aBlockCopy[i], 0, sizeof p->aBlockCopy[i]);
    }
    // Camera events.
    cam_config(p, 11, uintptr_t(&p->tCamCallback));
    // The raw output frame and its two-line companion.
    ISP_SETTINGS* s = p->pParams;
    s->isifMask = 0, s->ipipeMask = 0, s->ipipeifMask = 0, s->rszMask = 0, s->h3aMask = 0;
    const uint8_t sensor = byte_at(sys, SYS_CONFIG_SELECTED_SENSOR);
    (void)sensor;
    p->pRaw = new_frame(p, o->nRawWidth, o->nRawHeight, o->nLineSize[0] ? o->nLineSize[0] : o->nRawWidth, 19);
    if (!p->pRaw) {
        free_arrays(p, n);
        CAP_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // The raw frame's Bayer arrangement code (6 for format 19) is the ISP
    // record's raw input code byte. The colour order of the sensor's 2 x 2
    // cell is another byte: 0 (R, Gr, Gb, B) for every sensor of this
    // board. Read as an order, the code 6 gave order 2 and put the ISP's
    // colour pattern a cell off, so its histogram of the frame took each
    // cell for another colour.
    s->isif80 = 6;
    s->colourOrder = 0;
    p->pLines = new_frame(p, o->nRawWidth * 2, 2, ((o->nRawWidth * 2) + 15u) & ~15u, 19);
    if (!p->pLines) CAP_ERR();
    ISS_INC_RECT whole{0, 0, int32_t(o->nRawWidth), int32_t(o->nRawHeight)};
    uint32_t size[2] = {o->nRawWidth, o->nRawHeight};
    iss_inc_calc_frame_ratios(&whole, size, p->pRaw);
    MSP_ERROR_TYPE st = MSP_control(p->hIsp, 0, nullptr);
    if (st == MSP_ERROR_NONE) st = isp_event(p, 5, 1);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 5);
    if (st != MSP_ERROR_NONE) {
        release_frame(p, p->pRaw);
        release_frame(p, p->pLines);
        free_arrays(p, n);
        return st;
    }
    // One-frame module record (the histogram of the frame) and the boxcar.
    iss_inc_set_fixed_window(s, &p->tModule, p->aModuleWindow, p->aModuleFixed, o->nRawWidth, o->nRawHeight);
    void* boxcar = nullptr;
    p->tBoxcar = IPIPE_BOXCAR_SETTINGS{};
    if (!p->bPreflash && p->aSlots[MSP_NODE_CAPTURE_SLOT_BOXCAR] != MSP_NODE_CAPTURE_NO_ITEM) {
        boxcar = RefBuf_AllocAligned(MSP_NODE_CAPTURE_BoxcarBytes(o->nRawWidth, o->nRawHeight), 64, 0, &p->tMem);
        if (boxcar) {
            p->tBoxcar = IPIPE_BOXCAR_SETTINGS{};
            p->tBoxcar.enable = 1;
            p->tBoxcar.outputAddress = uint32_t(uintptr_t(boxcar));
            s->boxcar = &p->tBoxcar;
            s->ipipeMask |= 0x10000u;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (plan->pSettings[i].flags & MSP_NODE_CAPTURE_ROW_AEWB) {
            s->aewb = reinterpret_cast<H3A_AEWB_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_AEWB_CFG)));
            s->h3aMask |= 1u;
        }
        if (plan->pSettings[i].flags & MSP_NODE_CAPTURE_ROW_AF) {
            s->af = reinterpret_cast<H3A_AF_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_AF_CFG)));
            s->h3aMask |= 2u;
        }
    }
    // The raw capture path.
    ISP_PIPE_REQUEST& r = p->tPath;
    memset(&r, 0, sizeof r);
    r.inPitch = o->nLineSize[0] ? o->nLineSize[0] : o->nRawWidth;
    r.inWidth = o->nRawWidth;
    r.inHeight = o->nRawHeight;
    r.aWidth = o->nRawWidth;
    r.aHeight = o->nRawHeight;
    r.aPitch = 2 * r.inPitch;
    r.aFormat = 5;
    r.zoomH = r.zoomV = 0x10000;
    r.clockScale = 1000;
    r.settings = s;
    r.shadingScratch = uint32_t(uintptr_t(p->pFilters));
    ISP_PIPE_REQUEST* rp = &r;
    st = isp_cfg(p, 12, &rp);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 4);
    ISP_CFG_ISIF_WORD line{p->bPreflash ? (o->nRawHeight > 20 ? o->nRawHeight - 20 : 0) : o->nRawHeight / 2, 0};
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 15, &line);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 2);
    if (st == MSP_ERROR_NONE) st = isp_event(p, 2, 1);
    if (st != MSP_ERROR_NONE) {
        isp_teardown(p);
        MSP_control(p->hIsp, 4, nullptr);
        if (boxcar) RefBuf_Release(boxcar);
        release_frame(p, p->pRaw);
        release_frame(p, p->pLines);
        free_arrays(p, n);
        return st;
    }
    // The sequence: the ISP re-armed on the raw frame, the camera streams.
    p->nWaitBits = MSP_NODE_CAPTURE_WAIT_CAMERA;
    p->nFrameIndex = 0;
    p->nCountdown = n;
    p->bArmed = 0;
    p->bEndPending = 0;
    p->bCameraFinished = 0;
    p->nReleases = 0;
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    uint32_t raw = uint32_t(uintptr_t(p->pRaw->pPlane[0]));
    isp_process(p, 5, &raw);
    p->tCamState.settings.count = n;
    p->tCamState.settings.records = plan->pSettings;
    uint32_t first[2] = {raw, p->pLines ? uint32_t(uintptr_t(p->pLines->pPlane[0])) : 0};
    // The camera streams the sensor's embedded lines as its second stream
    // into the two-line frame.
    p->aLines[0] = first[1];
    p->aLines[1] = 0;
    p->tCamState.secondBuffer = p->aLines;
    // The capture's stream words are {line stride, 0}; the preflash takes
    // them as {number of buffers, line stride}: one buffer, the raw frame.
    if (p->bPreflash)
        st = cam_config(p, 15, uintptr_t(&p->tCamState), uintptr_t(first), uintptr_t(first), 1, p->pRaw->nStride);
    else
        st = cam_config(p, 8, uintptr_t(&p->tCamState), uintptr_t(first), uintptr_t(first), p->pRaw->nStride, 0);
    if (st == MSP_ERROR_NONE) {
        VKMM_OSAL_SleepTask(5);
        st = wait_sequence(p, n);
        if (st != MSP_ERROR_NONE) {
            CAP_SAY("Capture sequence not completed in time (waiting for 0x%x, %u frame ends, %u grabs, camera %s)",
                    unsigned(p->nWaitBits), unsigned(p->nFrameEnds), unsigned(p->nGrabbed),
                    p->bCameraFinished ? "finished" : "not finished");
            cam_config(p, 10, uintptr_t(&p->tCamState));
        }
    }
    p->tBoxcar.enable = 0;
    if (boxcar) isp_cfg(p, 6, &p->tBoxcar);
    void* status = st == MSP_ERROR_NONE ? capture_common::read_status(p->hIsp, &p->tMem) : nullptr;
    isp_teardown(p);
    if (st == MSP_ERROR_NONE) capture_common::scratch_pass(p->hIsp, &p->tMem);
    MSP_control(p->hIsp, 4, nullptr);
    // The raw frame holds the last frame the sensor interface wrote before
    // the ISP stopped, and the camera's last frame can pass after the frame
    // end that ended the sequence (the sensor interface writes every frame
    // it receives until then). When the two-line frame took a later frame's
    // line than the last frame report's, that frame is the one in the raw
    // frame: the set's frame information is its own.
    if (st == MSP_ERROR_NONE && p->nFrameIndex > 0 && p->pLines && line_sum(p) != p->nLineSum) frame_report(p);
    release_frame(p, p->pLines);
    if (st != MSP_ERROR_NONE) {
        if (boxcar) RefBuf_Release(boxcar);
        release_frame(p, p->pRaw);
        free_arrays(p, n);
        return st;
    }
    // The statistics of the frames that wanted them.
    for (uint32_t i = 0; i < n; ++i) {
        if (!p->apStats[i]) continue;
        auto* out = reinterpret_cast<uint32_t*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_STATS)));
        const H3A_AEWB_SETTINGS* a = reinterpret_cast<H3A_AEWB_SETTINGS*>(uintptr_t(row_word(p, i, MSP_NODE_CAPTURE_ROW_AEWB_CFG)));
        if (out && a && a->window)
            iss_inc_unpack_h3a_aewb(out, static_cast<const uint32_t*>(p->apStats[i]), a->window->hzCount,
                                    a->window->vtCount);
        if (plan->pResults) plan->pResults[i].nDelivered |= MSP_NODE_CAPTURE_RESULT_GRAB;
    }
    free_arrays(p, n);
    auto* aewb = static_cast<uint32_t*>(VKMM_OSAL_Malloc(20, 1, 4, 0, nullptr));
    auto* af = static_cast<uint32_t*>(VKMM_OSAL_Malloc(20, 1, 4, 0, nullptr));
    if (!aewb || !af) {
        if (aewb) VKMM_OSAL_Free(aewb);
        if (af) VKMM_OSAL_Free(af);
        if (boxcar) RefBuf_Release(boxcar);
        if (status) RefBuf_Release(status);
        release_frame(p, p->pRaw);
        return MSP_ERROR_FAIL;
    }
    memset(aewb, 0, 20);
    memset(af, 0, 20);
    aewb[2] = o->nRawWidth, aewb[3] = o->nRawHeight;
    publish(p, set, MSP_NODE_CAPTURE_SLOT_AEWB, UCWP_ENTRY_BLOCK, aewb);
    if (p->bPreflash) {
        // Only the statistics leave the pre-flash sequence.
        release_frame(p, p->pRaw);
        publish(p, set, MSP_NODE_CAPTURE_SLOT_RAW, UCWP_ENTRY_FRAME, nullptr);
        publish(p, set, MSP_NODE_CAPTURE_SLOT_SECONDARY, UCWP_ENTRY_FRAME, nullptr);
    } else {
        publish(p, set, MSP_NODE_CAPTURE_SLOT_RAW, UCWP_ENTRY_FRAME, p->pRaw);
    }
    p->pRaw = nullptr;
    publish(p, set, MSP_NODE_CAPTURE_SLOT_AF, UCWP_ENTRY_BLOCK, af);
    publish(p, set, MSP_NODE_CAPTURE_SLOT_STATUS, UCWP_ENTRY_REFBUF, status);
    if (boxcar) publish(p, set, MSP_NODE_CAPTURE_SLOT_BOXCAR, UCWP_ENTRY_REFBUF, boxcar);
    raise(h, set);
    return MSP_ERROR_NONE;
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE c_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    // The pre-flash node's list is one word shorter: its metadata slot
    // stays without item.
    const uint32_t n = p->bPreflash ? MSP_NODE_CAP_PREFLASH_SLOTS : MSP_NODE_CAPTURE_SLOTS;
    memcpy(p->aSlots, ctx->pNodeParam, n * sizeof p->aSlots[0]);
    for (uint32_t k = n; k < MSP_NODE_CAPTURE_SLOTS; ++k) p->aSlots[k] = MSP_NODE_CAPTURE_NO_ITEM;
    p->nNodeSlot = p->aSlots[MSP_NODE_CAPTURE_SLOT_SECONDARY];
    if (ctx->pArg) p->pOwner = *static_cast<OWNER_DATA**>(ctx->pArg);
    p->tClient = CAMFW_CLIENT_RECORD{0, 0, 1};
    if (!p->hCamera && MSP_CAMERAFW_GetShared(&p->hCamera, &p->tClient, nullptr) != MSP_ERROR_NONE)
        p->hCamera = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: return start(p, static_cast<MSP_NODE_CONTEXT*>(param));
    case MSP_INC_CMD_STOP: return stop(p);
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return alternate(p, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE c_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    const MSP_ERROR_TYPE st = run_sequence(h, p, set);
    p->pPlan = nullptr;
    if (st != MSP_ERROR_NONE) CAP_FAIL(st);
    return st;
}

MSP_ERROR_TYPE c_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->pFilters) VKMM_OSAL_Free(p->pFilters);
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hCamera) MSP_CAMERAFW_ReleaseShared(p->hCamera, p->tClient.mode);
    if (p->hIsp) MSP_deInit(p->hIsp);
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE c_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE c_config(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

uint32_t MSP_NODE_CAPTURE_BoxcarBlock(uint32_t w) { return w > 4096 ? 16u : 8u; }

uint32_t MSP_NODE_CAPTURE_BoxcarBytes(uint32_t w, uint32_t h) {
    const uint32_t b = MSP_NODE_CAPTURE_BoxcarBlock(w);
    return ((w + b - 1) / b + 1) * ((h + b - 1) / b + 10) * 8;
}

uint32_t MSP_NODE_CAPTURE_ExposureRow(const CAMERA_FRAME_RECORD* rows, uint32_t n, uint8_t flash, uint8_t single,
                                      uint8_t* modeFlag) {
    if (modeFlag) *modeFlag = 0;
    if (!rows || flash == 1 || single == 2) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (rows[i].flags & CAMERA_FRAME_EXPOSURE) {
            if (modeFlag) *modeFlag = 1;
            return i;
        }
    return 0;
}

MSP_ERROR_TYPE MSP_NODE_CAPTURE_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    sequence_done_isp(p, uint32_t(uintptr_t(p1)));
    maybe_release(p);
    return MSP_ERROR_NONE;
}

uint32_t MSP_NODE_CAPTURE_CameraCallback(uint32_t, CAMERA_NOTIFY_RECORD* rec, uint32_t, uint32_t, uint32_t) {
    // The record carries the client word of the registered pair: the node.
    if (!rec || !rec->client) return MSP_ERROR_FAIL;
    P* p = priv(static_cast<MSP_HANDLE>(rec->client));
    if (!p) return MSP_ERROR_FAIL;
    switch (rec->code) {
    case 1: isp_event(p, 4, 1); break;
    case 2: isp_event(p, 4, 0); break;
    case 3: {
        // A sensor frame is coming: its statistics set up before it
        // passes, its capture information read at its frame end.
        p->bArmed = 1;
        grab(p, p->nFrameIndex);
        break;
    }
    case 4:
        // The camera's end of the sequence: the frame end that follows
        // clears the wait; the pre-flash node ends the raw capture then.
        p->nWaitBits = p->nWaitBits | MSP_NODE_CAPTURE_WAIT_CAMERA;
        p->bCameraFinished = 1;
        if (p->bPreflash) p->bEndPending = 1;
        break;
    default: break;
    }
    maybe_release(p);
    return MSP_ERROR_NONE;
}

uint8_t MSP_NODE_CAP_PREFLASH_Captures(uint8_t flash, uint8_t single, uint8_t preflash, uint32_t frames) {
    if (flash == 1 || flash == 5 || single == 2 || !preflash) return 0;
    return frames >= 1 && frames <= CAMERA_PREFLASH_MAX ? 1 : 0;
}

MSP_ERROR_TYPE MSP_NODE_CAP_PREFLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    const MSP_ERROR_TYPE st = MSP_NODE_CAPTURE_init(h, profile);
    if (st == MSP_ERROR_NONE) static_cast<P*>(h->pCompPrivate)->bPreflash = 1;
    return st;
}

MSP_ERROR_TYPE MSP_NODE_CAPTURE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        CAP_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    p->nNodeSlot = MSP_NODE_CAPTURE_NO_ITEM;
    h->pCompPrivate = p;
    p->hSelf = h;
    h->open = c_open;
    h->control = c_control;
    h->process = c_process;
    h->config = c_config;
    h->query = c_query;
    h->close = c_nothing;
    h->deInit = c_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        p->hDone = nullptr;
        c_deinit(h);
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_CAPTURE_IspCallback};
    p->tCamCallback = CAMERA_NOTIFY_CLIENT{h, MSP_NODE_CAPTURE_CameraCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        c_deinit(h);
        CAP_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
