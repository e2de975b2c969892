// "MSP.NODE.CAPTURE_STEREO" (msp_capture.h): init, open, control (start,
// stop, alternate configuration), process (one frame of each camera),
// deInit, and the ISP and camera events of the sequence.
#include <string.h>

#include "memmgr.h"
#include "capture_common.h"
#include "conf_mng.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "still_pass.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_capture_stereo"
#include "vkmm_osal_trace.h"

#define STC_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define STC_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_CAPTURE_STEREO_PRIVATE;
using still_pass::cell;
using still_pass::cell_data;
using still_pass::isp_cfg;
using still_pass::isp_event;
using still_pass::isp_process;
using still_pass::isp_register;
using still_pass::put;
using still_pass::word_at;

constexpr uint32_t kOwnershipNode = SYS_CONFIG_NODE_SYSTEM_SETTINGS;
constexpr uint8_t kStereoPair = 2;   // the camera index of the pair

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }
void* slot_data(P* p, void* set, uint32_t slot) { return cell_data(set, p->aSlots[slot]); }
void publish(P* p, void* set, uint32_t slot, uint32_t kind, void* data) { put(set, p->aSlots[slot], kind, data); }
uint32_t cam(P* p, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0) {
    return capture_common::cam_call(p->hCamera, index, a, b, c, d);
}
void free_buffer(void*& b) {
    if (b) VKMM_OSAL_Free(b);
    b = nullptr;
}
void release_frame(P* p, BUFMGR_FRAME*& f) { still_pass::drop(p->pAlloc, f); }

// ---- start, stop, alternate configuration ------------------------------------------------

MSP_ERROR_TYPE start(P* p, MSP_NODE_CONTEXT* ctx) {
    auto* rec = ctx ? static_cast<MSP_NODE_CAPTURE_START*>(ctx->pArg) : nullptr;
    if (!rec) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
    p->tMem = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(rec->hSmallHeap))};
    if (rec->pOwner) p->pOwner = rec->pOwner;
    OWNER_DATA* o = p->pOwner;
    if (o) iss_default_params_init(&o->tIspParams);
    const uint8_t* sys = o ? o->pSysConfig : nullptr;
    if (cam(p, 0, kStereoPair) != MSP_ERROR_NONE || cam(p, 11, uintptr_t(&p->tCamCallback)) != MSP_ERROR_NONE) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(&p->tCamConfig, 0, sizeof p->tCamConfig);
    p->tCamConfig.sys = reinterpret_cast<const SYS_CONFIG*>(sys);
    // The capture mode takes each camera's exposure and gain with it: the
    // left camera's pair of the owner data (what the preview applied last)
    // and the right camera's sensor words of the pair's 3A (the left pair
    // until that has written any). Left empty, the request asked both
    // sensors for gain step 0 and no exposure.
    if (o) {
        const uint32_t le = o->nExposureWord, lg = o->nGainWord;
        const bool right = o->aSensorWords2[0] != 0;
        const uint32_t l[3] = {lg, le, 3}, r[3] = {right ? o->aSensorWords2[1] : lg, right ? o->aSensorWords2[0] : le, 3};
        memcpy(p->tCamConfig.left, l, sizeof l);
        memcpy(p->tCamConfig.right, r, sizeof r);
    }
    if (cam(p, 7, uintptr_t(&p->tCamState), uintptr_t(&p->tCamConfig), 0) != MSP_ERROR_NONE) STC_ERR();
    if (o) {
        uint16_t wh[2];
        memcpy(wh, p->tCamState.modeAnswer, 4);
        if (wh[0] && wh[1]) o->nRawWidth = wh[0], o->nRawHeight = wh[1];
        o->nLineSize[0] = (o->nRawWidth + 15u) & ~15u;
    }
    if (!p->pFilters) p->pFilters = Tools_MemAlloc(MSP_NODE_CAPTURE_FILTER_BYTES, 1, 256, 0, &p->tMem);
    if (!p->pAewbRaw) p->pAewbRaw = Tools_MemAlloc(MSP_NODE_CAPTURE_AEWB_BYTES, 1, 64, 0, &p->tMem);
    for (void*& b : p->apAewb)
        if (!b) b = Tools_MemAlloc(MSP_NODE_CAPTURE_AEWB_BYTES, 1, 64, 0, &p->tMem);
    if (!p->pAf) p->pAf = Tools_MemAlloc(MSP_NODE_CAPTURE_AF_BYTES, 1, 64, 0, &p->tMem);
    if (!p->pFilters || !p->pAewbRaw || !p->apAewb[0] || !p->apAewb[1] || !p->pAf) {
        STC_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    return MSP_ERROR_NONE;
}

// Stop: the five buffers freed (each when held), the camera's capture stopped.
MSP_ERROR_TYPE stop(P* p) {
    free_buffer(p->pFilters);
    free_buffer(p->pAewbRaw);
    free_buffer(p->apAewb[0]);
    free_buffer(p->apAewb[1]);
    free_buffer(p->pAf);
    cam(p, 10, uintptr_t(&p->tCamState));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE alternate(P* p, const CONF_VALIDATE_MSG* m) {
    if (!m || !m->pConfig) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
    if (p->bAltSeen && m->nGeneration == p->nAltGeneration) return MSP_ERROR_NONE;
    p->bAltSeen = 1;
    p->nAltGeneration = m->nGeneration;
    uint32_t result[9] = {};   // the mode answer: width, height, six words of the mode record, the rate x 256
    cam(p, 12, uintptr_t(&p->tCamState), kStereoPair, uintptr_t(sys), uintptr_t(result));
    // Both cameras' registration slots.
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t slot = p->aSlots[MSP_NODE_CAPTURE_STEREO_SLOT_SECONDARY + k];
        if (slot < MSP_NODE_CAPTURE_NODE_SLOTS && word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot) == 0) {
            const uint32_t self = uint32_t(uintptr_t(p->hSelf));
            memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot, &self, 4);
            CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + kOwnershipNode));
        }
    }
    return MSP_ERROR_NONE;
}

// ---- the sequence -------------------------------------------------------------------------

void maybe_release(P* p) {
    if (p->nWaitBits == 0 && p->bCameraFinished && p->nReleases == 0) {
        p->nReleases = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
}

MSP_ERROR_TYPE raise(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set) : MSP_ERROR_NONE;
}

// The AE/AWB engine on the camera's ISP record into the raw AE/AWB buffer
// (the AF engine into the AF buffer only for the left camera).
MSP_ERROR_TYPE h3a_on(P* p, ISP_SETTINGS* s, bool af) {
    s->h3aMask = (s->aewb ? 1u : 0u) | (af && s->af ? 2u : 0u) | (s->common ? 4u : 0u);
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(p->pAf))};
    return isp_cfg(p->hIsp, 5, &c5);
}

// The raw AE/AWB buffer unpacked into one camera's records (grid of its record).
void unpack(P* p, const ISP_SETTINGS* s, uint32_t camera) {
    if (s->aewb && s->aewb->window)
        iss_inc_unpack_h3a_aewb(static_cast<uint32_t*>(p->apAewb[camera]), static_cast<const uint32_t*>(p->pAewbRaw),
                                s->aewb->window->hzCount, s->aewb->window->vtCount);
}

// A 20-byte record {grid rectangle, buffer} of a paxel grid (kind 2).
uint32_t* grid_record(const H3A_PAXEL_SETTINGS* w, void* buffer) {
    auto* r = static_cast<uint32_t*>(VKMM_OSAL_Malloc(20, 1, 4, 0, nullptr));
    if (!r) return nullptr;
    memset(r, 0, 20);
    if (w) {
        r[0] = w->hzStart, r[1] = w->vtStart;
        r[2] = uint32_t(w->hzCount) * w->width, r[3] = uint32_t(w->vtCount) * w->height;
    }
    r[4] = uint32_t(uintptr_t(buffer));
    return r;
}

// Waits on the sequence's semaphore, at most `ms` of board time.
bool wait_done(P* p, uint32_t ms) { return VKMM_OSAL_ObtainSemaphore(p->hDone, ms) == VKMM_OSAL_ERR_NONE; }

void arm(P* p, uint32_t waitBits, uint8_t cameraFinished) {
    p->nWaitBits = waitBits;
    p->bCameraFinished = cameraFinished;
    p->nReleases = 0;
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
}

MSP_ERROR_TYPE run_sequence(MSP_HANDLE h, P* p, void* set) {
    auto* copy = static_cast<MSP_NODE_CAPTURE_SET_COPY*>(slot_data(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER_COPY));
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER));
    if (!o) o = p->pOwner;
    if (!copy || !o || !o->nRawWidth || !o->nRawHeight || !p->pAewbRaw || !p->pAf) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    ISP_SETTINGS* s[2] = {&copy->tOwner.tIspParams, &copy->tOwner.tIspParams2};
    const uint32_t W = o->nRawWidth, H = o->nRawHeight, line = o->nLineSize[0] ? o->nLineSize[0] : W;
    // 1. Both raw frames.
    for (BUFMGR_FRAME*& f : p->apRaw) {
        f = capture_common::raw_frame(p->pAlloc, W, H, line, 19);
        if (!f) {
            release_frame(p, p->apRaw[0]);
            release_frame(p, p->apRaw[1]);
            STC_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        ISS_INC_RECT whole{0, 0, int32_t(W), int32_t(H)};
        uint32_t size[2] = {W, H};
        iss_inc_calc_frame_ratios(&whole, size, f);
    }
    auto fail = [&](MSP_ERROR_TYPE st, int at) {
        STC_SAY("Two-camera capture set-up failed with %d at line %d", int(st), at);
        capture_common::isp_teardown(p->hIsp, &p->tModule, &p->nStatusByte);
        MSP_control(p->hIsp, 4, nullptr);
        release_frame(p, p->apRaw[0]);
        release_frame(p, p->apRaw[1]);
        return st;
    };
    // 2. The ISP, its line event.
    MSP_ERROR_TYPE st = MSP_control(p->hIsp, 0, nullptr);
    if (st == MSP_ERROR_NONE) st = isp_event(p->hIsp, 5, 1);
    if (st == MSP_ERROR_NONE) st = isp_register(p->hIsp, 5);
    if (st != MSP_ERROR_NONE) return fail(st, __LINE__);
    // Nothing of either record is pending but what this call raises. Both
    // raw frames are format 19, Bayer arrangement code 6: the records' raw
    // input code byte. The colour order of the sensors' 2 x 2 cell is
    // another byte, 0 (R, Gr, Gb, B) for every sensor of this board; read as
    // an order, the code 6 gave order 2 and put the ISP's colour pattern a
    // cell off for both cameras' runs.
    for (ISP_SETTINGS* r : s) {
        r->isifMask = 0, r->ipipeMask = 0, r->ipipeifMask = 0, r->rszMask = 0, r->h3aMask = 0;
        r->isif80 = 6;
        r->colourOrder = 0;
    }
    // 3. The left camera's statistics and raw capture path.
    iss_inc_set_fixed_window(s[0], &p->tModule, p->aModuleWindow, p->aModuleFixed, W, H);
    st = h3a_on(p, s[0], true);
    p->nH3aEnable = s[0]->aewb ? s[0]->aewb->enable : 0;
    ISP_PIPE_REQUEST& r = p->tPath;
    memset(&r, 0, sizeof r);
    r.inPitch = line;
    r.inWidth = W, r.inHeight = H;
    r.aWidth = W, r.aHeight = H;
    r.aPitch = 2 * line;
    r.aFormat = 5;
    r.zoomH = r.zoomV = 0x10000;
    r.clockScale = 1000;
    r.settings = s[0];
    r.shadingScratch = uint32_t(uintptr_t(p->pFilters));
    ISP_PIPE_REQUEST* rp = &r;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p->hIsp, 12, &rp);
    if (st == MSP_ERROR_NONE) st = isp_register(p->hIsp, 4);
    ISP_CFG_ISIF_WORD lineEvent{H > 20 ? H - 20 : 0, 0};
    if (st == MSP_ERROR_NONE) st = isp_cfg(p->hIsp, 15, &lineEvent);
    if (st == MSP_ERROR_NONE) st = isp_register(p->hIsp, 2);
    if (st == MSP_ERROR_NONE) st = isp_event(p->hIsp, 2, 1);
    if (st != MSP_ERROR_NONE) return fail(st, __LINE__);
    // 4, 5. The ISP re-armed on the left frame; the camera streams the pair.
    arm(p, MSP_NODE_CAPTURE_WAIT_CAMERA, 0);
    p->bGrabOnFrame = s[0]->aewb ? 1 : 0;
    p->nSensorFrames = 0;
    uint32_t left = uint32_t(uintptr_t(p->apRaw[0]->pPlane[0]));
    isp_process(p->hIsp, 5, &left);
    // Each camera's buffer list: its raw frame.
    uint32_t leftList[2] = {left, 0}, rightList[2] = {uint32_t(uintptr_t(p->apRaw[1]->pPlane[0])), 0};
    st = cam(p, 8, uintptr_t(&p->tCamState), uintptr_t(leftList), uintptr_t(rightList), p->apRaw[0]->nStride);
    if (st == MSP_ERROR_NONE && !wait_done(p, 3 * CAMERA_API_FRAME_WAIT_MS)) {
        STC_SAY("Two-camera capture not completed in time");
        cam(p, 10, uintptr_t(&p->tCamState));
        st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) return fail(st, __LINE__);
    // 6, 7. The left histogram and statistics, taken before the memory
    // pass that ends the sensor stream, which runs with the statistics
    // engines off (its frames would overwrite the left frame's AE/AWB and
    // AF buffers).
    void* status[2] = {capture_common::read_status(p->hIsp, &p->tMem), nullptr};
    unpack(p, s[0], 0);
    isp_process(p->hIsp, 1, &p->nStatusByte);
    capture_common::scratch_pass(p->hIsp, &p->tMem);
    // 8. The right camera's frame from memory, its AE/AWB statistics in the
    // same buffer; the AF engine stays off, so that the AF buffer keeps the
    // left frame's.
    st = h3a_on(p, s[1], false);
    ISP_PIPE_REQUEST right = r;
    right.settings = s[1];
    ISP_PIPE_REQUEST* rq = &right;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p->hIsp, 13, &rq);
    if (st == MSP_ERROR_NONE) {
        arm(p, s[1]->aewb ? MSP_NODE_CAPTURE_WAIT_GRAB : 0, 1);
        if (s[1]->aewb) isp_process(p->hIsp, 0, &p->nStatusByte);
        uint32_t words[2] = {uint32_t(uintptr_t(p->apRaw[1]->pPlane[0])), 0};
        isp_process(p->hIsp, 8, words);
        if (!wait_done(p, MSP_NODE_CAPTURE_PASS_WAIT_MS)) {
            STC_SAY("Right camera's pass not completed in time");
            st = MSP_ERROR_FAIL;
        }
        isp_process(p->hIsp, 9, words);
    }
    // 9, 10. Tear-down; the right histogram and statistics.
    if (st == MSP_ERROR_NONE) status[1] = capture_common::read_status(p->hIsp, &p->tMem);
    capture_common::isp_teardown(p->hIsp, &p->tModule, &p->nStatusByte);
    MSP_control(p->hIsp, 4, nullptr);
    if (st == MSP_ERROR_NONE) unpack(p, s[1], 1);
    // 11. Publish.
    uint32_t* rec[3] = {};
    if (st == MSP_ERROR_NONE) {
        rec[0] = grid_record(s[0]->aewb ? s[0]->aewb->window : nullptr, p->apAewb[0]);
        rec[1] = grid_record(s[1]->aewb ? s[1]->aewb->window : nullptr, p->apAewb[1]);
        rec[2] = grid_record(s[0]->af ? s[0]->af->paxel : nullptr, p->pAf);
        if (!rec[0] || !rec[1] || !rec[2]) st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) {
        for (uint32_t* x : rec)
            if (x) VKMM_OSAL_Free(x);
        for (void* x : status)
            if (x) RefBuf_Release(x);
        release_frame(p, p->apRaw[0]);
        release_frame(p, p->apRaw[1]);
        STC_ERR();
        return st;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        publish(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_RAW + k, UCWP_ENTRY_FRAME, p->apRaw[k]);
        p->apRaw[k] = nullptr;
        publish(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_AEWB + k, UCWP_ENTRY_BLOCK, rec[k]);
        publish(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_STATUS + k, UCWP_ENTRY_REFBUF, status[k]);
    }
    publish(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_AF, UCWP_ENTRY_BLOCK, rec[2]);
    raise(h, set);
    return MSP_ERROR_NONE;
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE c_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    // A word not used, then the offsets: the 1st to 9th and the 11th to 15th kept.
    const auto* w = static_cast<const uint32_t*>(ctx->pNodeParam) + 1;
    for (uint32_t k = 0, n = 0; k < MSP_NODE_CAPTURE_STEREO_OFFSETS; ++k)
        if (k != 9) p->aSlots[n++] = w[k];
    if (ctx->pArg) p->pOwner = *static_cast<OWNER_DATA**>(ctx->pArg);
    p->tClient = CAMFW_CLIENT_RECORD{1, 1, 2};
    if (!p->hCamera && MSP_CAMERAFW_GetShared(&p->hCamera, &p->tClient, nullptr) != MSP_ERROR_NONE)
        p->hCamera = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        STC_ERR();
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
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    return run_sequence(h, p, set);
}

MSP_ERROR_TYPE c_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    free_buffer(p->pFilters);
    free_buffer(p->pAewbRaw);
    free_buffer(p->apAewb[0]);
    free_buffer(p->apAewb[1]);
    free_buffer(p->pAf);
    if (p->hCamera) MSP_CAMERAFW_ReleaseShared(p->hCamera, p->tClient.mode);
    still_pass::release_services(p);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE c_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE c_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
// Config: both cameras' exposure and gain (the sensor requests the
// two-camera 3A side left in the set's copy of the owner data) to the pair,
// camera firmware config 6 {left exposure, left gain step, right exposure,
// right gain step}.
MSP_ERROR_TYPE c_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    auto* copy = p ? static_cast<MSP_NODE_CAPTURE_SET_COPY*>(slot_data(p, set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER_COPY))
                   : nullptr;
    if (!copy) return MSP_ERROR_NONE;
    const OWNER_DATA& o = copy->tOwner;
    // The exposure and gain pair the preview applied last, for both cameras
    // of the pair (which stream at one exposure). Not the sensor words: the
    // capture pipe's statistics generator rewrites those when it opens
    // (50 us at gain step 0), and the capture took them.
    cam(p, 6, o.nExposureWord, o.nGainWord, o.nExposureWord, o.nGainWord);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_CAPTURE_STEREO_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    switch (uint32_t(uintptr_t(p1))) {
    case 2: p->nWaitBits = p->nWaitBits & ~MSP_NODE_CAPTURE_WAIT_GRAB; break;
    case 4:
        if (p->bCameraFinished) p->nWaitBits = p->nWaitBits & ~MSP_NODE_CAPTURE_WAIT_CAMERA;
        break;
    case 5: {
        uint8_t zero = 0;
        isp_cfg(p->hIsp, 16, &zero);
        break;
    }
    default: break;
    }
    maybe_release(p);
    return MSP_ERROR_NONE;
}

uint32_t MSP_NODE_CAPTURE_STEREO_CameraCallback(uint32_t, CAMERA_NOTIFY_RECORD* rec, uint32_t, uint32_t, uint32_t) {
    // The record carries the client word of the registered pair: the node.
    if (!rec || !rec->client) return MSP_ERROR_FAIL;
    P* p = priv(static_cast<MSP_HANDLE>(rec->client));
    if (!p) return MSP_ERROR_FAIL;
    switch (rec->code) {
    case 1: isp_event(p->hIsp, 4, 1); break;
    case 2: isp_event(p->hIsp, 4, 0); break;
    case 3:
        // The pair's frame has come: its statistics wanted.
        ++p->nSensorFrames;
        if (p->bGrabOnFrame) {
            isp_process(p->hIsp, 0, &p->nStatusByte);
            p->nWaitBits = p->nWaitBits | MSP_NODE_CAPTURE_WAIT_GRAB;
        }
        p->bCameraFinished = 1;
        break;
    case 4:
        p->nWaitBits = p->nWaitBits | MSP_NODE_CAPTURE_WAIT_CAMERA;
        p->bCameraFinished = 1;
        break;
    default: break;
    }
    maybe_release(p);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_CAPTURE_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        STC_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_CAPTURE_NO_ITEM;
    p->nReleases = 1;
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
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_CAPTURE_STEREO_IspCallback};
    p->tCamCallback = CAMERA_NOTIFY_CLIENT{h, MSP_NODE_CAPTURE_STEREO_CameraCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        c_deinit(h);
        STC_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
