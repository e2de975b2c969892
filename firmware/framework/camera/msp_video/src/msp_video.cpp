// "MSP.NODE.VIDEO" (msp_video.h): init, open, control (start, stop,
// alternate configuration), config, process, deInit and the ISP events.
#include <algorithm>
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

#define VKMM_OSAL_TRACE_FILE "src/msp_video"
#include "vkmm_osal_trace.h"

#define VIDEO_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define VIDEO_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)
#define VIDEO_INFO(...) VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using namespace msp_video_shared;

using P = MSP_NODE_VIDEO_PRIVATE;

// Positions of the derived region the node reads and writes.
constexpr uint32_t kCropLeft = 0x38, kCropTop = 0x3C, kCropWidth = 0x40, kCropHeight = 0x44;
constexpr uint32_t kHistSwitchA = 0x60, kHistSwitchB = 0xC0B;
// Offsets of two configuration nodes; alternate compares their change counters with the ones it
// last saw to find out when the list of black-filled buffers has to start afresh.
constexpr uint32_t kPort2Node = 0x10, kPort5Node = 0x6C;
constexpr uint32_t kSwitch422 = 0xC09, kInputSelect = 0xC0A;
constexpr uint32_t kZoomOffsetX = 0x183C, kZoomOffsetY = 0x1840;
constexpr uint32_t kTwoDRequest = 0x1A19;
// Four words start at kCropResult: x, y, width and height of the crop that alternate worked out.
// The node offset beside it is the one marked changed when they are rewritten.
constexpr uint32_t kCropResultNode = SYS_CONFIG_NODE_SYSTEM_LEAF_B, kCropResult = 0x1CD0;
// The sensor window words lie in the system leaf after the tuning buffer's node.
constexpr uint32_t kWindowNode = SYS_CONFIG_NODE_SYSTEM_LEAF_D, kWindowWords = 0x1D3C;
constexpr uint32_t kOwnershipNode = SYS_CONFIG_NODE_SYSTEM_SETTINGS;

// Gives null both for a null handle and for a component whose private block is gone, so the entry
// points need a single test before they touch the node.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

uint32_t node_counter(const uint8_t* sys, uint32_t node) {
    return sys ? reinterpret_cast<const CONF_NODE_HEADER*>(sys + node)->nChangeCounter : 0;
}

// Rounds up to the next multiple of 16: 1001 becomes 1008, 1008 stays as it is. Used for the raw
// line length, which has to agree between the frame allocation and the ISP's input pitch.
uint32_t round16(uint32_t v) { return (v + 15u) & ~15u; }

// ---- buffer-set cells ------------------------------------------------------------------

UCWP_SET_ENTRY* cell(void* set, uint32_t offset) {
    // The all-ones marker needs its own test: adding 8 to it wraps round to 7, which would pass
    // the size check and give a pointer outside the set. An entry is taken as eight bytes, so the
    // last valid offset is the set's size less 8.
    if (!set || offset == MSP_NODE_VIDEO_NO_ITEM || offset + 8 > sizeof(UCWP_BUFFER_SET)) return nullptr;
    return reinterpret_cast<UCWP_SET_ENTRY*>(static_cast<uint8_t*>(set) + offset);
}
void* item_data(P* p, void* set, uint32_t item) {
    UCWP_SET_ENTRY* c = cell(set, p->tParams.aItems[item]);
    return c ? c->pData : nullptr;
}
void publish(P* p, void* set, uint32_t item, uint32_t kind, void* data) {
    // Writes kind and pointer together and does nothing for an item that has no cell. Whatever the
    // cell held before is overwritten, not released here.
    if (UCWP_SET_ENTRY* c = cell(set, p->tParams.aItems[item])) *c = UCWP_SET_ENTRY{kind, data};
}

MSP_ERROR_TYPE raise(MSP_HANDLE h, uint32_t output, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    // Without a registered callback the event counts as delivered. The set travels with the event
    // as its second parameter and may be null, as v_process does when it was given none.
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(output)), set)
                           : MSP_ERROR_NONE;
}

// ---- the camera and the ISP ------------------------------------------------------------

uint32_t cam_config(P* p, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
                    uintptr_t e = 0) {
    // The camera takes its arguments as an array of words, so all five are sent whatever the index
    // uses; the ones left out are 0. Pointers pass through as uintptr_t, and what they point to
    // has to outlive the call. A node without a camera gets a failure instead of a call on a null
    // handle.
    uintptr_t w[5] = {a, b, c, d, e};
    return p->hCamera ? MSP_config(p->hCamera, index, w) : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE isp_cfg(P* p, uint32_t index, void* param) { return MSP_config(p->hIsp, index, param); }
MSP_ERROR_TYPE isp_event(P* p, uint8_t event, uint8_t enable) {
    // Switches one ISP event on or off. This is separate from registering its handler: run_frame
    // switches events on frame by frame, while start and stop register and unregister them.
    ISP_CFG_EVENT e{event, enable};
    return isp_cfg(p, 0, &e);
}
MSP_ERROR_TYPE isp_register(P* p, uint8_t event) {
    ISP_CFG_HANDLER r{event, 1, 3};
    return isp_cfg(p, 2, &r);
}
MSP_ERROR_TYPE isp_unregister(P* p, uint8_t event) { return isp_cfg(p, 3, &event); }
MSP_ERROR_TYPE isp_process(P* p, uint8_t kind, void* arg) {
    ISP_PROCESS_REQUEST r{kind, arg};
    return MSP_process(p->hIsp, &r, 0);
}

// The live configuration, as opposed to the one a buffer set may carry. The result may be null
// before an owner is known, so callers pass it on to readers such as byte_at and word_at.
const uint8_t* sys_of(const P* p) { return p->pOwner ? p->pOwner->pSysConfig : nullptr; }

void publish_statistics_window(P* p, const uint8_t* sys, uint32_t w, uint32_t h) {
    // Hands over the configuration being applied as well as the owner's live one, which differ
    // when the buffer set brings its own copy. The qualified name is needed because this wrapper
    // hides the shared function of the same name.
    msp_video_shared::publish_statistics_window(sys, p->pOwner ? p->pOwner->pSysConfig : nullptr, w, h);
}
void withdraw_statistics_window(P* p) {
    // Passes the size of the crop this node last measured along with the request, so that a window
    // another node has stored since can be told from this node's own.
    msp_video_shared::withdraw_statistics_window(p->pOwner ? p->pOwner->pSysConfig : nullptr,
                                                 uint32_t(p->tCrop.nWidth), uint32_t(p->tCrop.nHeight));
}

// Only selected-sensor code 2 means camera 1; every other code, including ones not known here,
// falls back to camera 0.
uint8_t camera_index(const P* p) { return byte_at(sys_of(p), SYS_CONFIG_SELECTED_SENSOR) == 2 ? 1 : 0; }

void free_raw_frames(P* p) {
    // Frees the frame and its two-line companion of both pairs. A failed release ends the walk
    // with the pointer still set, so the record is not lost and a later call starts again at that
    // frame. Empty slots are skipped, which makes the function fit for a half-built set and for
    // repeated calls.
    for (MSP_NODE_VIDEO_RAW_PAIR& r : p->aRaw)
        for (BUFMGR_FRAME** f : {&r.pFrame, &r.pLines}) {
            if (!*f) continue;
            if (p->pAlloc && BufMgr_ReleaseFrame(*f, p->pAlloc) != MSP_ERROR_NONE) {
                VIDEO_ERR();
                return;
            }
            VKMM_OSAL_Free(*f);
            *f = nullptr;
        }
}

BUFMGR_FRAME* new_frame(P* p, uint32_t w, uint32_t h, uint32_t allocW, AIBH_FORMAT fmt, uint32_t align) {
    return BufMgr_NewFrame(p->pAlloc, fmt, w, h, allocW, align);
}

void release_frame(P* p, BUFMGR_FRAME*& f) {
    // Takes the pointer by reference and clears it, so a second call on the same variable does
    // nothing. The record is freed whatever the release answers, unlike the raw frames, which are
    // kept on a failure.
    if (!f) return;
    if (p->pAlloc) BufMgr_ReleaseFrame(f, p->pAlloc);
    VKMM_OSAL_Free(f);
    f = nullptr;
}

// Camera set-up: camera, rate limits, preview mode, raw frames, stream
// start, exposure.
MSP_ERROR_TYPE camera_setup(P* p) {
    // Brings the camera from idle to streaming in a fixed order: select the camera, set the rate
    // limits, set the preview mode, allocate raw frames of the size the mode answered, start the
    // stream into them, then set the exposure. The frames cannot be allocated earlier because
    // their size is only known from the mode's answer. Used by start and again by config when the
    // sensor or a special exposure mode changes.
    OWNER_DATA* o = p->pOwner;
    const uint8_t* sys = sys_of(p);
    CAMERA_API_CONFIG& cfg = p->tCamConfig;
    memset(&cfg, 0, sizeof cfg);
    cfg.sys = reinterpret_cast<const SYS_CONFIG*>(sys);
    // The preview starts from the owner's present exposure and gain, so a caller that wants the
    // defaults has to write them to the owner before this call, as start and config do on a sensor
    // change.
    cfg.previewExposure = o->nExposureWord;
    cfg.previewGain = o->nGainWord;
    cfg.previewKind = 3;
    uint32_t limits[2] = {word_at(sys, SYS_CONFIG_VFR_MIN), word_at(sys, SYS_CONFIG_VFR_MAX)};
    if (cam_config(p, 0, camera_index(p)) || MSP_config(p->hCamera, 19, limits) ||
        cam_config(p, 1, uintptr_t(&p->tCamState), uintptr_t(&cfg))) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    uint16_t wh[2];
    // The mode's answer packs two 16-bit numbers, width first and then height, hence the copy of
    // four bytes into two halves.
    memcpy(wh, p->tCamState.modeAnswer, 4);
    o->nRawWidth = wh[0];
    o->nRawHeight = wh[1];
    // The mode's pixel clock, which the 3A geometry hands the focus plug-in
    // (its lens timing is worked out from it; without it every focus
    // search fails at once).
    o->nSensorModeClock = cfg.mode.pixelClock;
    // Without the line length a frame's read-out counts as half its length
    // on this sensor in the focus plug-in's timing (frames exposed while
    // the lens moved are used), and the anti-flicker set-up is refused.
    o->nSensorLineLength = sensor_line_length(cfg.mode.timing[1], cfg.mode.pixelClock);
    o->nLineSize[0] = round16(o->nRawWidth);
    o->hCameraFw = p->hCamera;
    const uint32_t lineW = round16(o->nRawWidth);
    for (uint32_t k = 0; k < 2; ++k) {
        // Each raw frame gets a companion of only two lines with the same line length. The
        // companion is not tried when the frame itself failed, and any failure gives back
        // everything allocated so far, including the first pair.
        p->aRaw[k].pFrame = new_frame(p, o->nRawWidth, o->nRawHeight, lineW, AIBH_FORMAT_RAW16_B, 32);
        p->aRaw[k].pLines = p->aRaw[k].pFrame ? new_frame(p, o->nRawWidth, 2, lineW, AIBH_FORMAT_RAW16_B, 32) : nullptr;
        if (!p->aRaw[k].pFrame || !p->aRaw[k].pLines) {
            free_raw_frames(p);
            VIDEO_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        // The camera is given plain 32-bit addresses, so the plane addresses are kept in arrays of
        // the node beside the frame records. The arrays are handed over by pointer below and
        // therefore must not live on the stack.
        p->aFrames[k] = uint32_t(uintptr_t(p->aRaw[k].pFrame->pPlane[0]));
        p->aLines[k] = uint32_t(uintptr_t(p->aRaw[k].pLines->pPlane[0]));
    }
    // Two raw frames; the receiver writes their lines the frame's stride apart.
    const uint32_t pitch = p->aRaw[0].pFrame->nStride;
    // The byte size of one companion buffer: its stride times its two lines.
    cfg.bufferWord = p->aRaw[0].pLines->nStride * 2;
    p->tCamState.secondBuffer = p->aLines;
    if (cam_config(p, 3, uintptr_t(&p->tCamState), uintptr_t(p->aFrames), 0, 2, pitch)) {
        free_raw_frames(p);
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    // A refused exposure is only traced. The stream already runs at this point, and run_frame
    // sends the exposure again as soon as the 3A side makes a request.
    if (cam_config(p, 6, o->nExposureWord, o->nGainWord)) VIDEO_ERR();
    return MSP_ERROR_NONE;
}

// The port-2 frame and its picture. The frame is the output size of the
// frame properties, with the padding the filters after the node merged into
// them; the picture is the port's own size, the second copy of the output
// size, which the padding leaves (the whole frame when that copy is unset or
// larger).
void port2_sizes(const uint8_t* sys, uint32_t frame[2], uint32_t picture[2]) {
    // Example: a frame of 704 x 544 with a second copy of 640 x 480 gives a 640 x 480 picture with
    // margins of 64 columns and 64 lines. If the second copy is 720 wide, or one of its sides is
    // 0, the picture is the whole frame and there are no margins. Both sides are taken or dropped
    // together, so the picture never mixes the two sources.
    frame[0] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
    frame[1] = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    const uint32_t w = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH2), h = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT2);
    const bool inside = w && h && w <= frame[0] && h <= frame[1];
    picture[0] = inside ? w : frame[0];
    picture[1] = inside ? h : frame[1];
}

// The main output size, its picture and the crop of the current
// configuration: the crop is cut for the picture, whatever margins the
// frame has round it.
void compute_geometry(P* p, const uint8_t* sys) {
    // Works out frame size, picture size and crop in that order, since each rests on the one
    // before. The raw size in the owner must already be that of the running mode, so camera_setup
    // comes first. Start and config both call it; run_frame only uses the results.
    OWNER_DATA* o = p->pOwner;
    port2_sizes(sys, p->aOutSize, p->aPicSize);
    // A crop rectangle counts only with both sides non-zero. It then sets frame and picture alike,
    // so a cropped output has no margins and fill_margins finds nothing to do.
    if (p->tParams.bCrop && word_at(sys, kCropWidth) && word_at(sys, kCropHeight)) {
        p->aOutSize[0] = p->aPicSize[0] = word_at(sys, kCropWidth);
        p->aOutSize[1] = p->aPicSize[1] = word_at(sys, kCropHeight);
    }
    // With frame stabilisation the margins round the picture are where the
    // stabiliser's window moves: the resizer makes the whole frame of the
    // scene (the crop cut for the frame), so that the window shows scene
    // wherever it lies, not the picture's repeated edges.
    const CAM_ALG_CONFIG* alg = o->tCamera.pConfig;
    // For a 704 x 544 frame round a 640 x 480 picture this makes the picture 704 x 544 as well, so
    // the crop below is cut for the larger size. It is left alone when bMtis is set or when the
    // frame has no margins.
    if (alg && alg->bVidStab && !alg->bMtis && (p->aOutSize[0] > p->aPicSize[0] || p->aOutSize[1] > p->aPicSize[1]))
        p->aPicSize[0] = p->aOutSize[0], p->aPicSize[1] = p->aOutSize[1];
    const uint32_t ow = p->aPicSize[0], oh = p->aPicSize[1];
    MSP_NODE_VIDEO_ComputeCrop(o->nRawWidth, o->nRawHeight, ow, oh, p->nCropAlign,
                               word_at(sys, SYS_CONFIG_DIGITAL_ZOOM), word_at(sys, SYS_CONFIG_DIGITAL_ZOOM + 4),
                               int32_t(word_at(sys, kZoomOffsetX)), int32_t(word_at(sys, kZoomOffsetY)), &p->tCrop);
    // The IPIPE's row and column sums are of this crop, which the resizer
    // makes the picture: the camera context names both for the stabiliser,
    // which starts after this node.
    if (p->tCrop.nWidth > 0 && p->tCrop.nHeight > 0) {
        o->tCamera.nSumsWidth = uint32_t(p->tCrop.nWidth);
        o->tCamera.nSumsHeight = uint32_t(p->tCrop.nHeight);
        o->tCamera.nSumsOutWidth = ow;
        o->tCamera.nSumsOutHeight = oh;
    }
}

ISP_SETTINGS* params_of(P* p, void* set) {
    // Prefers the settings in the buffer set's copy of the owner data over the live ones, so
    // config and run_frame work on the settings that belong to this set. The result may be null
    // when there is neither, which both callers check.
    auto* copy = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_ITEM_OWNER_COPY));
    return copy ? &copy->tIspParams : (p->pOwner ? &p->pOwner->tIspParams : nullptr);
}

// ---- the ISP's events ------------------------------------------------------------------

MSP_ERROR_TYPE wait(void* sem) {
    // Any answer other than success counts as a failure, the timeout among them, so a completion
    // that does not come costs at most MSP_NODE_VIDEO_WAIT_MS for each wait.
    return VKMM_OSAL_ObtainSemaphore(sem, MSP_NODE_VIDEO_WAIT_MS) == VKMM_OSAL_ERR_NONE ? MSP_ERROR_NONE
                                                                                        : MSP_ERROR_FAIL;
}

// ---- start, stop, alternate configuration ------------------------------------------------

MSP_ERROR_TYPE release_work_buffers(P* p) {
    // Clears each pointer after freeing it, so stop and v_deinit may both call this. The filter
    // buffer goes too, which is why the loaded flag has to fall with it.
    for (void** b : {&p->pAewbRaw, &p->pAewbUnpacked, &p->pAf, &p->pFilters}) {
        if (*b) VKMM_OSAL_Free(*b);
        *b = nullptr;
    }
    p->bFiltersLoaded = 0;
    return MSP_ERROR_NONE;
}

// Takes the owner and the allocator from the use case, starts the camera, works out the crop,
// registers the ISP's events and provides the work buffers. v_open must have run before, as it
// obtains the camera handle. Nothing is programmed into the resizer here; that is left to config,
// which runs for a buffer set.
MSP_ERROR_TYPE start(MSP_HANDLE h, P* p, MSP_NODE_CONTEXT* ctx) {
    if (!ctx || !ctx->pArg || !ctx->pNodeParam) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* rec = static_cast<MSP_NODE_VIDEO_START*>(ctx->pArg);
    if (!rec->pOwner) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* o = rec->pOwner;
    p->pOwner = o;
    p->pAlloc = rec->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(rec->pFrameRegion)->tAlloc : nullptr;
    p->tMem = TOOLS_MEM_DESC{0, nullptr};
    // Set up once and kept until stop. A failure is not an error for the pipe: bSdma stays 0 and
    // run_frame then leaves out the black fill.
    if (!p->bSdma && Tools_SdmaParamsInit(&p->tSdma, &p->tMem) == MSP_ERROR_NONE) p->bSdma = 1;
    const uint8_t* sys = sys_of(p);
    const uint8_t sensor = byte_at(sys, SYS_CONFIG_SELECTED_SENSOR);
    // An exposure found for one sensor means nothing to another, so a new sensor begins at 33000
    // with gain word 0. On the first start the remembered code is still 0 from the cleared node
    // block.
    if (sensor != p->nSensorCode) {
        o->nExposureWord = 33000;
        o->nGainWord = 0;
    }
    p->nExposureCode = byte_at(sys, SYS_CONFIG_3A_EXPOSURE_MODE);
    p->nSensorCode = sensor;
    memcpy(&p->tParams, ctx->pNodeParam, sizeof p->tParams);
    if (p->tParams.nFaceFormat == 0) p->tParams.nFaceFormat = 13;
    // Needs the exposure words and the node's parameters set above. It frees its own raw frames on
    // failure, so this path returns directly.
    if (camera_setup(p) != MSP_ERROR_NONE) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    auto fail = [&]() {
        VIDEO_ERR();
        free_raw_frames(p);
        return MSP_ERROR_FAIL;
    };
    if (MSP_control(p->hIsp, 0, nullptr) != MSP_ERROR_NONE) return fail();
    compute_geometry(p, sys);
    {
        // Checks the scaling from crop to picture with the ISP. Here an answer out of range is
        // only traced and the start goes on, whereas alternate refuses a new configuration for the
        // same answer.
        ISP_RATIO_REQUEST q{};
        q.inWidth = uint32_t(p->tCrop.nWidth);
        q.inHeight = uint32_t(p->tCrop.nHeight);
        q.refH = p->aPicSize[0];
        q.refV = p->aPicSize[1];
        q.outWidth = p->aPicSize[0];
        q.outHeight = p->aPicSize[1];
        MSP_query(p->hIsp, 6, &q);
        if (MSP_query(p->hIsp, 5, &q) != MSP_ERROR_NONE) VIDEO_SAY("in video open - crop is out of range!!!");
    }
    // The ISP's events, in this order.
    if (isp_register(p, 0)) return fail();
    {
        uint8_t ev = MSP_DRV_ISP_EVENT_MEMINPUT;
        if (isp_cfg(p, 18, &ev)) return fail();
        ISP_CFG_EVENT on{MSP_DRV_ISP_EVENT_MEMINPUT, 1};
        if (isp_cfg(p, 20, &on)) return fail();
    }
    if (isp_register(p, 2) || isp_register(p, 3)) return fail();
    // Event 5 is switched on before its handler is registered. Its handler in
    // MSP_NODE_VIDEO_IspCallback notes that the ISP has stopped.
    isp_event(p, 5, 1);
    if (isp_register(p, 5)) return fail();
    // Work buffers: kept from an earlier start.
    if (!p->pFilters) p->pFilters = Tools_MemAlloc(MSP_NODE_VIDEO_FILTER_BYTES, 1, 256, 0, &p->tMem);
    p->bFiltersLoaded = 0;
    if (!p->pFilters) return fail();
    if (!p->pAewbUnpacked) p->pAewbUnpacked = Tools_MemAlloc(MSP_NODE_VIDEO_AEWB_BYTES, 1, 128, 0, &p->tMem);
    if (!p->pAewbRaw) p->pAewbRaw = Tools_MemAlloc(MSP_NODE_VIDEO_AEWB_BYTES, 1, 128, 0, &p->tMem);
    if (!p->pAewbUnpacked || !p->pAewbRaw) return fail();
    if (!p->pAf) p->pAf = Tools_MemAlloc(MSP_NODE_VIDEO_AF_BYTES, 1, 128, 0, &p->tMem);
    if (!p->pAf) {
        VKMM_OSAL_Free(p->pAewbRaw);
        p->pAewbRaw = nullptr;
        return fail();
    }
    // The shift by 15 instead of 16 turns a 16.16 rate into twice the frames a second: 15 << 16
    // becomes 30. The time base is in millionths of a second.
    iss_inc_pacer_init(&p->tPacer, int64_t(VKMM_OSAL_GetTimeInUnits(1000000)), 2000000,
                       int64_t(word_at(sys, SYS_CONFIG_PORT_FRAME_RATE) >> 15));
    p->bFirstConfig = 1;
    p->bStarted = 1;
    (void)h;
    return MSP_ERROR_NONE;
}

// Undoes start from the camera towards the ISP. The handles of the camera and the ISP stay open,
// so the node can be started again; v_deinit gives them up.
MSP_ERROR_TYPE stop(P* p) {
    if (p->bSdma) {
        iss_inc_sdma_params_release(&p->tSdma);
        p->bSdma = 0;
    }
    // The stream has to end before the raw frames are freed, because the receiver writes into them
    // for as long as it runs.
    cam_config(p, 4, uintptr_t(&p->tCamState));
    free_raw_frames(p);
    // No crop is measured any more: the 3A side goes back to the frame,
    // unless another node (a capture pipe's) has stored its own window since.
    withdraw_statistics_window(p);
    isp_process(p, 1, nullptr);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // The chain ends at the first refusal, and the later group runs only when this one succeeded.
    // On a failure the function returns with bStarted still set and the work buffers kept, so the
    // stop can be asked for again; the camera frames are already gone by then, which
    // free_raw_frames tolerates.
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
        VIDEO_ERR();
        return st;
    }
    MSP_control(p->hIsp, 4, nullptr);
    // Only after the ISP has been told to stop and its handlers are gone, since it writes its
    // AE/AWB and AF records into these buffers.
    release_work_buffers(p);
    p->bStarted = 0;
    return MSP_ERROR_NONE;
}

bool owns_item(const P* p, const uint8_t* sys, uint32_t item) {
    // The item's offset in the buffer set also serves as the index of its word in the ownership
    // table. An item that is not used has the all-ones offset and fails the range test. The entry
    // holds the owning node's handle as a 32-bit word, so a comparison with hSelf tells this node
    // from another.
    const uint32_t off = p->tParams.aItems[item];
    if (!sys || off >= SYS_CONFIG_OWNERSHIP_WORDS) return false;
    return word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == uint32_t(uintptr_t(p->hSelf));
}

// The item's entry of the ownership table is held, by this node or another.
bool item_taken(const P* p, const uint8_t* sys, uint32_t item) {
    const uint32_t off = p->tParams.aItems[item];
    return sys && off < SYS_CONFIG_OWNERSHIP_WORDS && word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) != 0;
}

// Looks at a proposed configuration before it takes effect: claims free output items, asks the ISP
// and the camera whether it can be done, and writes the resulting crop and sensor window back into
// the proposal. The running crop in tCrop is not touched; config computes that later from the
// configuration it is given.
MSP_ERROR_TYPE alternate(P* p, const CONF_VALIDATE_MSG* m) {
    if (!m || !m->pConfig) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* root = reinterpret_cast<uint8_t*>(m->pConfig);
    uint8_t* sys = root + SYS_CONFIG_OFFSET;
    MSP_ERROR_TYPE result = MSP_ERROR_NONE;
    // The same proposal may come round more than once while nodes adjust it. The negotiation is
    // done once for each generation; a repeat goes straight to the counter check at the end.
    if (m->nGeneration != p->nAltGeneration) {
        p->nAltGeneration = m->nGeneration;
        // Items 3 and 5 taken when free.
        for (uint32_t item : {uint32_t(MSP_NODE_VIDEO_ITEM_COMPONENT), uint32_t(MSP_NODE_VIDEO_ITEM_SECONDARY)}) {
            const uint32_t off = p->tParams.aItems[item];
            if (off >= SYS_CONFIG_OWNERSHIP_WORDS) continue;
            // Only a free entry is claimed. An entry that another node took first is respected,
            // and this node then produces a frame of its own, as bOwnOutput in config shows.
            if (word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == 0) {
                put_word(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off, uint32_t(uintptr_t(p->hSelf)));
                mark_changed(sys, kOwnershipNode);
            }
        }
        // The port's frames show this node's picture whether the node
        // writes them or a filter after it (which holds the entry and
        // filters the node's own frames into them): the same crop either
        // way, so that a filter switched on leaves the field of view.
        p->nCropAlign = (byte_at(sys, kTwoDRequest) || item_taken(p, sys, MSP_NODE_VIDEO_ITEM_COMPONENT)) ? 32 : 16;
        ISP_RATIO_REQUEST q{};
        uint32_t frame[2], picture[2];
        port2_sizes(sys, frame, picture);
        q.refH = picture[0];
        q.refV = picture[1];
        q.outWidth = q.refH;
        q.outHeight = q.refV;
        result = MSP_query(p->hIsp, 6, &q);
        // Lets the camera judge the proposal and fills aWindowRecord, whose first word is written
        // into the configuration further down, so this call has to come first.
        cam_config(p, 2, uintptr_t(&p->tCamState), camera_index(p), uintptr_t(sys), uintptr_t(p->aWindowRecord));
        // The crop this configuration gives, on the current sensor mode.
        const uint32_t rawW = p->pOwner ? p->pOwner->nRawWidth : 0, rawH = p->pOwner ? p->pOwner->nRawHeight : 0;
        uint32_t ow = q.refH, oh = q.refV;
        // The same choice as in compute_geometry, made on local values so that a refused proposal
        // leaves the node's sizes as they were.
        if (p->tParams.bCrop && word_at(sys, kCropWidth) && word_at(sys, kCropHeight)) {
            ow = word_at(sys, kCropWidth);
            oh = word_at(sys, kCropHeight);
        }
        ISS_INC_RECT crop;
        MSP_NODE_VIDEO_ComputeCrop(rawW, rawH, ow, oh, p->nCropAlign, word_at(sys, SYS_CONFIG_DIGITAL_ZOOM),
                                   word_at(sys, SYS_CONFIG_DIGITAL_ZOOM + 4), int32_t(word_at(sys, kZoomOffsetX)),
                                   int32_t(word_at(sys, kZoomOffsetY)), &crop);
        // The sensor window words.
        put_word(sys, kWindowWords, p->aWindowRecord[0] & 0xFFFF);
        put_word(sys, kWindowWords + 4, p->aWindowRecord[0] >> 16);
        mark_changed(sys, kWindowNode);
        const uint32_t word40 = word_at(root, 0x40);
        if (word40 == 0) {
            if (crop.nWidth && crop.nHeight) {
                q.inWidth = uint32_t(crop.nWidth);
                q.inHeight = uint32_t(crop.nHeight);
                const MSP_ERROR_TYPE r5 = MSP_query(p->hIsp, 5, &q);
                if (r5 != MSP_ERROR_NONE) VIDEO_SAY("in video alternate - crop is out of range!!!");
                result = r5;
                // A crop the sensor mode cannot give: refused, the
                // configuration that runs stays.
                const bool wide = p->tParams.bCrop && word_at(sys, kCropWidth) &&
                                  (word_at(sys, kCropLeft) + word_at(sys, kCropWidth) > rawW ||
                                   word_at(sys, kCropTop) + word_at(sys, kCropHeight) > rawH);
                // Two separate reasons to refuse: the ISP cannot scale this crop, or the requested
                // rectangle leaves the raw frame. With a raw width of 1920, a left edge of 700 and
                // a width of 1280 end at 1980, so the proposal is refused even though the scaling
                // itself would do. The trace is given here only for the second reason, as the
                // first has been traced already.
                if (r5 != MSP_ERROR_NONE || wide) {
                    if (r5 == MSP_ERROR_NONE) VIDEO_SAY("in video alternate - crop is out of range!!!");
                    return MSP_ERROR_BAD_PARAMETER;
                }
                if (word_at(sys, kCropResult + 8) != uint32_t(crop.nWidth) ||
                    word_at(sys, kCropResult + 12) != uint32_t(crop.nHeight)) {
                    put_word(sys, kCropResult, uint32_t(crop.nX));
                    put_word(sys, kCropResult + 4, uint32_t(crop.nY));
                    put_word(sys, kCropResult + 8, uint32_t(crop.nWidth));
                    put_word(sys, kCropResult + 12, uint32_t(crop.nHeight));
                    mark_changed(sys, kCropResultNode);
                }
            } else {
                for (uint32_t k = 0; k < 4; ++k) put_word(sys, kCropResult + 4 * k, 0);
            }
        }
        // Padding of the port-2 output's video properties.
        // (The horizontal padding is for frames in 2-D memory only.)
        if (owns_item(p, sys, MSP_NODE_VIDEO_ITEM_COMPONENT) && p->tParams.b2D && byte_at(sys, kTwoDRequest)) {
            auto* vprop = reinterpret_cast<TOOLS_VPROP*>(sys + kPort2Node);
            const uint8_t fmt = byte_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT);
            TOOLS_VPROP_UPDATE u{fmt == AIBH_FORMAT_NV12 ? 32u : fmt == AIBH_FORMAT_UYVY ? 16u : 0u, 2, 0, 2, 32};
            Tools_UpdateVProp(vprop, &u);
        }
    }
    // Done on every call, also for a generation already seen, as another node may have changed the
    // properties in between. A change means that the port's buffers may be different ones or laid
    // out differently, so config is told to forget which were filled black.
    const uint32_t c2 = node_counter(sys, kPort2Node), c5 = node_counter(sys, kPort5Node);
    if (c2 != p->nPort2Counter || c5 != p->nPort5Counter) {
        p->nPort2Counter = c2;
        p->nPort5Counter = c5;
        p->bFillReset = 1;
    }
    return result;
}

// ---- config ---------------------------------------------------------------------------------


MSP_ERROR_TYPE config(MSP_HANDLE, P* p, void* set) {
    if (!p->pOwner) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    // Applies a configuration for one buffer set in a fixed order: owner, camera, geometry,
    // formats, the ISP pipeline, the sums, the H3A windows. Each step uses sizes found by the one
    // before. run_frame then relies on tCrop, tPath, aPicSize, aFaceSize and aSumSizes and does
    // not work them out again.
    OWNER_DATA* o = p->pOwner;
    if (auto* owner = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_ITEM_OWNER))) o = p->pOwner = owner;
    if (p->bFillReset) {
        // Every port buffer counts as new again, so run_frame fills each one black once more the
        // first time it sees it.
        Tools_SdmaListReset(p->pFilled);
        p->bFillReset = 0;
    }
    auto* copy = static_cast<OWNER_DATA*>(item_data(p, set, MSP_NODE_VIDEO_ITEM_OWNER_COPY));
    // The set's own copy of the configuration wins, so that a set already on its way is processed
    // with the values it was made for; the live configuration is the fallback.
    const uint8_t* sys = copy && copy->pSysConfig ? copy->pSysConfig : sys_of(p);
    p->bOwnOutput = owns_item(p, sys, MSP_NODE_VIDEO_ITEM_COMPONENT) ? 0 : 1;
    const uint8_t sensor = byte_at(sys, SYS_CONFIG_SELECTED_SENSOR), expo = byte_at(sys, SYS_CONFIG_3A_EXPOSURE_MODE);
    auto special = [](uint8_t c) { return c == 5 || c == 8; };
    // The camera keeps streaming when the sensor is the same and the exposure mode is either
    // unchanged or moves between two ordinary modes. Going from 0 to 1 only updates the window; 0
    // to 5, 5 to 0 and 5 to 8 all restart the camera.
    if (sensor == p->nSensorCode && (expo == p->nExposureCode || (!special(expo) && !special(p->nExposureCode)))) {
        cam_config(p, 2, uintptr_t(&p->tCamState), camera_index(p), uintptr_t(sys), uintptr_t(p->aWindowRecord));
    } else {
        // The defaults have to be in the owner before camera_setup reads them. As in stop, the
        // stream is ended before its raw frames are freed.
        o->nExposureWord = 33000;
        o->nGainWord = 0;
        cam_config(p, 4, uintptr_t(&p->tCamState));
        free_raw_frames(p);
        if (camera_setup(p) != MSP_ERROR_NONE) {
            VIDEO_ERR();
            return MSP_ERROR_FAIL;
        }
        // A restart changes the line size in the live owner data; the set's copy was taken earlier
        // and needs the new value too. The remembered codes change only after a successful
        // restart, so a failed one is tried again at the next config.
        if (copy) memcpy(copy->nLineSize, o->nLineSize, sizeof o->nLineSize);
        p->nSensorCode = sensor;
        p->nExposureCode = expo;
    }
    compute_geometry(p, sys);
    // Face detection: 320 x 240 fitted to the crop's aspect.
    {
        const uint32_t in[7] = {320, 240, 1, 1, 16, uint32_t(p->tCrop.nWidth), uint32_t(p->tCrop.nHeight)};
        uint32_t out[4];
        iss_inc_fit_rect(in, out);
        p->aFaceSize[0] = out[0];
        p->aFaceSize[1] = out[1];
    }
    ISP_SETTINGS* s = params_of(p, set);
    if (!s) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    // Formats.
    // The ISP's colour order (0-3, the driver's cell-code table) of the
    // sensor's 2 x 2 cell: 0 for R, Gr, Gb, B, the order of every sensor of
    // this board. (The Bayer arrangement code 6 of sensor type 0 is a frame
    // format's, not an order: read as one, 6 gave order 2, G, B, R, G, which
    // put each white-balance gain on another cell and mixed up the colours.)
    s->colourOrder = 0;
    if (p->bOwnOutput) {
        // Order of choice: the node's own parameter if it is not 0, then 13 when the 4:2:2 switch
        // is set, then the port's frame format. When the port's own buffer is written, the port's
        // format is used further down instead.
        p->nMainFormat = p->tParams.nMainFormat ? p->tParams.nMainFormat
                         : byte_at(sys, kSwitch422)  ? 13u
                                                     : byte_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT);
    }
    ISP_PIPE_REQUEST& r = p->tPath;
    memset(&r, 0, sizeof r);
    // The row and column sums: the stabiliser's grouping when the camera
    // stabilises or triggers on motion and its node has set the sixteen
    // words of the camera context, else the histogram switches' fixed one.
    const CAM_ALG_CONTEXT& cam = o->tCamera;
    const uint32_t* stabSums = cam.aSumsSettings[0];
    // Words 0 and 8 are the vector counts of the row and the column part. If either is 0 the
    // grouping has not been set yet, and the sums run only if one of the histogram switches asks
    // for them.
    const bool stabOn = cam.pConfig && (cam.pConfig->bVidStab || cam.pConfig->bMtis) && stabSums[0] && stabSums[8];
    p->bSums = (stabOn || byte_at(sys, kHistSwitchA) == 1 || byte_at(sys, kHistSwitchB) == 1) ? 1 : 0;
    r.rowColRequest = p->bSums;
    r.inPitch = round16(o->nRawWidth);
    MSP_NODE_VIDEO_CropRequest(&p->tCrop, o->nRawWidth, o->nRawHeight, &r);
    const uint32_t mainFmt = p->bOwnOutput ? p->nMainFormat : byte_at(sys, SYS_CONFIG_PORT2_FRAME_FORMAT);
    const uint32_t mainType = Tools_GetAibhFormatType(mainFmt);
    r.aFormat = uint8_t(mainType);
    // The resizer makes the picture; its lines are the frame's.
    r.aWidth = p->aPicSize[0];
    r.aHeight = p->aPicSize[1];
    // The pitch comes from the frame, the width from the picture. With a 640-pixel picture in a
    // 704-pixel frame, each line gets 640 pixels and the next one starts 704 pixels on, which
    // leaves the margin that fill_margins writes afterwards.
    r.aPitch = p->aOutSize[0] * (mainType == 2 ? 1 : Tools_GetIpipeOutPixelSize(mainType));
    r.aChromaPitch = r.aPitch;
    const uint32_t faceType = Tools_GetAibhFormatType(p->tParams.nFaceFormat);
    r.bFormat = uint8_t(faceType);
    r.bWidth = p->aFaceSize[0];
    r.bHeight = p->aFaceSize[1];
    // The pitch is fixed at 320 pixels because run_frame allocates the face frame with that
    // stride; the fitted width may be smaller and must not shorten the lines.
    r.bPitch = 320 * (faceType == 2 ? 1 : Tools_GetIpipeOutPixelSize(faceType));
    r.bChromaPitch = r.bPitch;
    r.clockScale = 1000;
    r.memInput = 0;
    r.pixelSize = p->aRaw[0].pFrame && p->aRaw[0].pFrame->eFormat == AIBH_FORMAT_BYTES ? 2 : 0;
    r.settings = s;
    r.shadingScratch = uint32_t(uintptr_t(p->pFilters));
    // Row and column sums.
    if (p->bSums) {
        memset(&p->tSums, 0, sizeof p->tSums);
        if (stabOn) {
            // Each part: vector count, vertical start, count and step,
            // horizontal start, count and step, shift.
            auto group = [](const uint32_t* w) {
                return IPIPE_SUM_GROUP{uint8_t(w[0]), uint8_t(w[7]), uint16_t(w[1]), uint16_t(w[4]),
                                       uint16_t(w[2]), uint16_t(w[5]), uint8_t(w[3]), uint8_t(w[6])};
            };
            p->tSums.row = group(stabSums);
            p->tSums.column = group(stabSums + 8);
        } else {
            // One vector over the whole picture for each part. The column part counts one line
            // less than the picture, 479 for 480 lines, and 0 for a height of 0 or 1 so that the
            // subtraction cannot wrap.
            p->tSums.column = IPIPE_SUM_GROUP{1, 4, 0, 0, uint16_t(r.aHeight > 1 ? r.aHeight - 1 : 0), 0, 0, 0};
            p->tSums.row = IPIPE_SUM_GROUP{1, 4, 0, 0, uint16_t(r.aHeight), uint16_t(r.aWidth), 0, 0};
        }
        // The settings keep a pointer, not a copy, so the record is a member of the node: the ISP
        // calls in run_frame and the statistics event still read it after this function has
        // returned.
        s->rowCol = &p->tSums;
    }
    ISP_PIPE_REQUEST* rp = &r;
    if (isp_cfg(p, 11, &rp) != MSP_ERROR_NONE) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bFiltersLoaded = 1;
    VIDEO_INFO("crop width:%d", p->tCrop.nWidth);
    VIDEO_INFO("crop height:%d", p->tCrop.nHeight);
    uint8_t range = byte_at(sys, kInputSelect) == 1 ? 0 : 1;
    if (isp_cfg(p, 4, &range) != MSP_ERROR_NONE) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bSums) {
        // Asks only for the sizes of the two results. run_frame places the column sums behind the
        // row sums by the first of them, and the ISP's event copies to the same places.
        ISP_QRY_ROWCOL q{&p->tSums, 0, 0};
        MSP_query(p->hIsp, 1, &q);
        p->aSumSizes[0] = q.rows;
        p->aSumSizes[1] = q.columns;
    }
    // H3A windows inside the crop as the H3A sees it.
    const int32_t cw = p->tCrop.nWidth, ch = p->tCrop.nHeight;
    // The crop is the statistics window the 3A side works its AE/AWB grid
    // out over (its camera output window, at 0, 0): the plug-ins take the
    // cells a window from that grid, so the engine gets the same grid, laid
    // over the crop where the H3A sees it.
    publish_statistics_window(p, sys, uint32_t(cw), uint32_t(ch));
    // Lays the grid asked for by the 3A side over the crop. When the computation refuses the
    // counts nothing is written and the earlier window stays, so the two range checks below run on
    // whichever window is then in force.
    if ((s->h3aMask & 1u) && s->aewb && s->aewb->window) {
        int32_t win[4] = {0, 0, cw, ch};
        const uint32_t counts[2] = {s->aewb->window->hzCount, s->aewb->window->vtCount};
        MSP_NODE_VIDEO_H3A_WINDOWS w{};
        if (MSP_NODE_VIDEO_AewbWindows(win, &w, counts) == 0) {
            // The computation works from the crop's own origin, while the H3A sees the crop some
            // columns in; the start is moved by that distance. The AF branch puts the same offset
            // into its input window instead.
            w.nHStart = uint16_t(w.nHStart + kH3aCropX);
            fill_paxel(s->aewb->window, w);
        }
        const H3A_PAXEL_SETTINGS* px = s->aewb->window;
        const int32_t bayerW = cw + 18;
        // With a crop of 1280 the limit is 1298 columns: a grid starting at 20 with 36 windows of
        // 34 ends at 1244 and passes, one with windows of 36 ends at 1316 and is refused. A bad
        // AE/AWB grid fails the whole config.
        if (px->hzStart + px->hzCount * px->width > bayerW) {
            VIDEO_SAY("H3A AEWB window width is out of range!!!");
            VIDEO_SAY("H3A AEWB window count:%d", px->hzCount);
            VIDEO_SAY("H3A AEWB window width:%d", px->width);
            VIDEO_SAY("H3A AEWB window start:%d", px->hzStart);
            VIDEO_SAY("bayer data width:%d", bayerW);
            return MSP_ERROR_FAIL;
        }
        if (px->vtStart + px->vtCount * px->height > ch + 4) {
            VIDEO_SAY("H3A AEWB window height is out of range!!!");
            return MSP_ERROR_FAIL;
        }
    } else {
        VIDEO_SAY("No H3A AE validity!!!");
    }
    if ((s->h3aMask & 2u) && s->af && s->af->paxel) {
        int32_t win[4] = {kH3aCropX, 0, cw, ch};
        // The fractions 256 are 1.0 in Q8, so the paxels may spread over the entire window. The
        // array is local because the function clamps it in place.
        int32_t prm[4] = {s->af->paxel->hzCount, s->af->paxel->vtCount, 256, 256};
        MSP_NODE_VIDEO_H3A_WINDOWS w{};
        if (MSP_NODE_VIDEO_AfPaxels(win, &w, prm) == 0) fill_paxel(s->af->paxel, w);
        const H3A_PAXEL_SETTINGS* px = s->af->paxel;
        if (px->hzStart + px->hzCount * px->width > cw + 18) {
            VIDEO_SAY("H3A Af window width is out of range!!!");
            // Unlike the AE/AWB case, a grid that does not fit only switches AF off for these
            // settings; the preview can run without focus statistics.
            s->h3aMask &= ~2u;
        } else if (px->vtStart + px->vtCount * px->height > ch + 4) {
            VIDEO_SAY("H3A Af window height is out of range!!!");
            s->h3aMask &= ~2u;
        }
    } else {
        VIDEO_SAY("No H3A Af validity!!!");
    }
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(p->pAf))};
    if (isp_cfg(p, 5, &c5) != MSP_ERROR_NONE) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bFirstConfig = 0;
    // Programming the H3A with an address of 0 is reported here as a failure, which happens if
    // config runs without the work buffers that start provides.
    return p->pAewbRaw && p->pAf ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// ---- process --------------------------------------------------------------------------------

BUFMGR_FRAME* own_frame(P* p, uint32_t w, uint32_t h, uint32_t fmt, uint32_t stride, bool retry514only) {
    // Makes a frame record and tries to give it memory, again and again if need be. With
    // retry514only false, as for the main frame, any failure waits 10 ms and tries again until
    // memory comes free or the owner sets bStop. With it true, as for the face frame, a shortage
    // ends the call at once. The record is made anew for each try, and without an allocator there
    // is no retry.
    for (;;) {
        BUFMGR_FRAME* f = BufMgr_NewFrameRecord(fmt, w, h, stride, 128);
        if (!f) return nullptr;
        const MSP_ERROR_TYPE st = p->pAlloc ? BufMgr_AllocFrame(f, p->pAlloc) : MSP_ERROR_NULL_POINTER;
        if (st == MSP_ERROR_NONE) return f;
        VKMM_OSAL_Free(f);
        if (retry514only && st != MSP_ERROR_NULL_POINTER) return nullptr;
        if (retry514only) VIDEO_SAY("aibhBufferAlloc is NULL for pImageFaceDetect");
        if (!p->pOwner || p->pOwner->bStop || !p->pAlloc) return nullptr;
        VKMM_OSAL_SleepTask(10);
    }
}

// The margins of a main frame wider or taller than its picture (the
// picture at the window's origin): each line's columns right of the picture
// repeat its last pixel (for 4:2:2, its last pixel pair's chroma with the
// last luma), and the lines below it repeat its last line, so that a filter
// reading round the picture's edge reads the picture continued. Frames in
// 2-D memory are left as they are.
void fill_margins(BUFMGR_FRAME* f, uint32_t pw, uint32_t ph) {
    const uint32_t W = f->nValidWidth, H = f->nValidHeight;
    // Nothing to do for a picture that fills the window, and nothing possible for an empty or
    // oversized one. These cases also keep the picUnits - 1 and picLines - 1 below from wrapping.
    if (f->b2D == 1 || !pw || !ph || pw > W || ph > H || (pw == W && ph == H)) return;
    struct Plane {
        uint8_t* base;
        uint32_t stride, lines, bytes;  // bytes per picture pixel in this plane
    };
    Plane planes[2] = {};
    uint32_t count = 1;
    const uint32_t x0 = f->nXOffset, y0 = f->nYOffset;
    if (f->eFormat == AIBH_FORMAT_NV12) {
        // Chroma covers two pixels by two lines, so an odd size or offset cannot be mapped onto
        // whole chroma pairs; such a frame is left as it is, like one without a chroma plane.
        if (f->pPlane[1] == BUFMGR_NO_PLANE || (pw | ph | x0 | y0) & 1u) return;
        planes[0] = Plane{f->pPlane[0] + size_t(y0) * f->nStride + x0, f->nStride, 1, 1};
        planes[1] = Plane{f->pPlane[1] + size_t(y0 / 2) * f->nStride + x0, f->nStride, 2, 2};
        count = 2;
    } else {
        const uint32_t b = Tools_GetAibhPixelSize(f->eFormat);
        planes[0] = Plane{f->pPlane[0] + size_t(y0) * f->nStride + size_t(x0) * b, f->nStride, 1, b};
    }
    const bool pairs = f->eFormat == AIBH_FORMAT_UYVY && pw % 2 == 0 && W % 2 == 0;
    for (uint32_t k = 0; k < count; ++k) {
        const Plane& pl = planes[k];
        // NV12 chroma: a pair (Cb, Cr) for every two pixels of a line pair.
        const uint32_t unit = k == 1 ? 2 : pl.bytes;
        // For a 640-pixel NV12 picture in a 704-pixel window the luma pass copies byte 639 to 640
        // up to 703, and the chroma pass copies pair 319 to pairs 320 up to 351.
        const uint32_t picUnits = k == 1 ? pw / 2 : pw, units = k == 1 ? W / 2 : W;
        const uint32_t picLines = ph / pl.lines, lines = H / pl.lines;
        for (uint32_t y = 0; y < picLines; ++y) {
            uint8_t* line = pl.base + size_t(y) * pl.stride;
            if (pairs) {
                // U Y V Y: every pair after the picture is its last pair's
                // chroma round its last luma.
                const uint8_t* last = line + size_t(picUnits - 2) * 2;
                // A last pair of 10, 50, 20, 60 is repeated as 10, 60, 20, 60: taking over the 50
                // as well would put a pattern of two luma values into the margin.
                const uint8_t rep[4] = {last[0], last[3], last[2], last[3]};
                for (uint32_t x = picUnits; x + 1 < units; x += 2) memcpy(line + size_t(x) * 2, rep, 4);
                continue;
            }
            const uint8_t* last = line + size_t(picUnits - 1) * unit;
            for (uint32_t x = picUnits; x < units; ++x) memcpy(line + size_t(x) * unit, last, unit);
        }
        // Runs after the columns on purpose: the copied line is the full window width, so the
        // corner below and to the right gets its pixels from the margin already filled.
        const uint8_t* lastLine = pl.base + size_t(picLines - 1) * pl.stride;
        for (uint32_t y = picLines; y < lines; ++y)
            memcpy(pl.base + size_t(y) * pl.stride, lastLine, size_t(units) * unit);
    }
}

void exposure_report(P* p, uint32_t rec[3]) {
    CAMERA_EXPOSURE_ANSWER a{};
    // When the camera has no answer, the two values carry a marker in place of numbers and the
    // frame counter is 0, so a reader can tell a missing report from a real exposure.
    if (MSP_query(p->hCamera, 15, &a) == MSP_ERROR_NONE) {
        rec[0] = a.exposure;
        rec[1] = a.gainStep;
        rec[2] = a.frameCounter;
    } else {
        rec[0] = rec[1] = MSP_NODE_VIDEO_NO_REPORT;
        rec[2] = 0;
    }
}

MSP_ERROR_TYPE run_frame(P* p, void* set, BUFMGR_FRAME*& own, BUFMGR_FRAME*& face) {
    // Takes one frame through the node: prepare the outputs and statistics buffers, arm the
    // completion bits, wait for a wanted sensor frame, run the ISP on it, wait for the events and
    // publish. The caller owns what own and face point to; each is cleared once its frame is in
    // the set, so after an early return the caller frees exactly what was not handed over.
    OWNER_DATA* o = p->pOwner;
    const uint8_t* sys = sys_of(p);
    ISP_SETTINGS* s = params_of(p, set);
    if (!o || !s) return MSP_ERROR_FAIL;
    // Torch, then the rate limits.
    const bool torch = byte_at(sys, SYS_CONFIG_FLASH_MODE) == 5 && o->bSingleShot == 0;
    if (torch) p->tCamState.torchIntensity = 80;
    cam_config(p, 18, uintptr_t(&p->tCamState), torch ? 1 : 0);
    // Read from the live configuration for every frame, so changed rate limits take effect without
    // a restart of the camera.
    uint32_t limits[2] = {word_at(sys, SYS_CONFIG_VFR_MIN), word_at(sys, SYS_CONFIG_VFR_MAX)};
    if (MSP_config(p->hCamera, 19, limits) != MSP_ERROR_NONE) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint32_t cw = uint32_t(p->tCrop.nWidth), chh = uint32_t(p->tCrop.nHeight);
    // Boxcar.
    if (p->tParams.aItems[MSP_NODE_VIDEO_ITEM_BOXCAR] != MSP_NODE_VIDEO_NO_ITEM) {
        const uint32_t block = cw > 4096 ? 16 : 8;
        // The IPIPE sums the blocks of the whole frame it processes, wider
        // and taller than the crop: room for the raw frame's blocks.
        const uint32_t bw = std::max(cw, o->nRawWidth), bh = std::max(chh, o->nRawHeight);
        // Room for one block more than needed each way, at 8 bytes a block. A raw frame of 1920 x
        // 1080 with blocks of 8 gives 241 x 136 x 8 = 262208 bytes, even if the crop is only 1280
        // x 720.
        const uint32_t bytes = ((bw + block - 1) / block + 1) * ((bh + block - 1) / block + 1) * 8;
        void* buf = RefBuf_AllocAligned(bytes, 64, 0, &p->tMem);
        auto* d = static_cast<MSP_NODE_VIDEO_BOXCAR_DESC*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_VIDEO_BOXCAR_DESC), 1, 64, 0, nullptr));
        if (!buf || !d) {
            if (buf) RefBuf_Release(buf);
            if (d) VKMM_OSAL_Free(d);
            return MSP_ERROR_FAIL;
        }
        *d = MSP_NODE_VIDEO_BOXCAR_DESC{buf, 0, cw, 0, chh, 1, uint8_t(block), 14, 0};
        // From here the set holds the descriptor with its buffer, so the failure returns further
        // down must not free them.
        publish(p, set, MSP_NODE_VIDEO_ITEM_BOXCAR, UCWP_ENTRY_BOXCAR_CELL, d);
        p->tBoxcar = IPIPE_BOXCAR_SETTINGS{1, 1, uint8_t(block == 16 ? 1 : 0), 2, uint32_t(uintptr_t(buf))};
        s->boxcar = &p->tBoxcar;
        s->ipipeMask |= 0x10000u;
    }
    // Black fill of a new component frame.
    auto* comp = static_cast<BUFMGR_FRAME*>(item_data(p, set, MSP_NODE_VIDEO_ITEM_COMPONENT));
    // The list is keyed by the luma address, so each port buffer is filled once and then skipped
    // until config resets the list. Only the cropped mode needs it, where the output may cover
    // just part of the buffer.
    if (p->tParams.bCrop && comp && p->pFilled && p->bSdma &&
        Tools_SdmaListAdd(p->pFilled, uint32_t(uintptr_t(comp->pPlane[0]))) == 0) {
        ISS_ProfileLog2(0x4002, 0);
        // Works on a copy of the record, because the fill takes the whole buffer as its window
        // while the real frame has to keep its own window and offsets. Rotation codes 4 to 7 swap
        // the sides.
        BUFMGR_FRAME f = *comp;
        const uint8_t rot = byte_at(sys, SYS_CONFIG_PORT2_ROTATION_CODE);
        if (rot >= 4 && rot <= 7) {
            f.nWidth = comp->nHeight, f.nHeight = comp->nWidth;
            f.nValidWidth = comp->nValidHeight, f.nValidHeight = comp->nValidWidth;
        }
        f.nXOffset = f.nYOffset = 0;
        f.nValidWidth = f.nWidth;
        f.nValidHeight = f.nHeight;
        const bool yuv = comp->eFormat == AIBH_FORMAT_UYVY || comp->eFormat == AIBH_FORMAT_NV12;
        // In the two YUV formats a chroma of 128 is neutral; a chroma of 0 would show as green.
        // Other formats are filled with zeros.
        const uint8_t black[4] = {0, uint8_t(yuv ? 128 : 0), uint8_t(yuv ? 128 : 0), 0};
        Tools_SdmaFillFrame(&f, &p->tSdma, black);
        ISS_ProfileLog2(0x4003, 0);
    }
    // Main output.
    BUFMGR_FRAME* mainFrame = nullptr;
    if (p->bOwnOutput) {
        // Waits for memory rather than dropping the frame, until the owner stops. The frame has
        // the full output size with margins; only the picture part is written by the resizer.
        own = own_frame(p, p->aOutSize[0], p->aOutSize[1], p->nMainFormat, 0, false);
        if (!own) return MSP_ERROR_FAIL;
        mainFrame = own;
    } else {
        if (!comp) return MSP_ERROR_FAIL;
        // The output (the crop's size when the crop is on) must lie inside
        // the set's frame: a larger crop would be written past its end.
        if (comp->nXOffset + p->aOutSize[0] > comp->nWidth || comp->nYOffset + p->aOutSize[1] > comp->nHeight) {
            VIDEO_SAY("main output %ux%u does not fit the frame %ux%u", unsigned(p->aOutSize[0]),
                      unsigned(p->aOutSize[1]), unsigned(comp->nWidth), unsigned(comp->nHeight));
            return MSP_ERROR_FAIL;
        }
        mainFrame = comp;
        // The set's frame is changed in place: its window now says how much of the buffer is
        // output, and its offsets stay as the set gave them.
        mainFrame->nValidWidth = p->aOutSize[0];
        mainFrame->nValidHeight = p->aOutSize[1];
    }
    const uint32_t raw[2] = {o->nRawWidth, o->nRawHeight};
    {
        // The frame's window in sensor terms: the crop is the picture's,
        // the margins reach as far beyond it at the picture's scale.
        iss_inc_calc_frame_ratios(&p->tCrop, raw, mainFrame);
        if (p->aPicSize[0] && p->aPicSize[1] && raw[0] && raw[1]) {
            // 16.16 share of the raw width. A crop of 1280 out of 1920 alone is 43690; with a
            // 640-pixel picture in a 704-pixel frame it is 1280 x 704 / (640 x 1920), which gives
            // 48059. The product is formed in 64 bits, since the shift by 16 would overflow 32.
            mainFrame->tRefWindow[2] = uint32_t((uint64_t(uint32_t(p->tCrop.nWidth)) * p->aOutSize[0] << 16) /
                                                (uint64_t(p->aPicSize[0]) * raw[0]));
            mainFrame->tRefWindow[3] = uint32_t((uint64_t(uint32_t(p->tCrop.nHeight)) * p->aOutSize[1] << 16) /
                                                (uint64_t(p->aPicSize[1]) * raw[1]));
        }
    }
    // Face detection.
    face = own_frame(p, 320, 240, p->tParams.nFaceFormat, 320, true);
    if (!face) {
        VIDEO_SAY("Error in MSP_Video");
        return MSP_ERROR_FAIL;
    }
    face->nValidWidth = p->aFaceSize[0];
    face->nValidHeight = p->aFaceSize[1];
    iss_inc_calc_frame_ratios(&p->tCrop, raw, face);
    // Exposure requests of the 3A side.
    if (o->nSensorRequestMask) {
        // The mask is cleared before the values are taken, so a request that arrives after this
        // point sets it again and is picked up with the next frame.
        o->nSensorRequestMask = 0;
        o->nExposureWord = o->nExposureRequest;
        o->nGainWord = o->nGainRequest;
        cam_config(p, 6, o->nExposureWord, o->nGainWord);
    }
    // Statistics engines: windows come from config only.
    const uint16_t h3aValid = s->h3aMask;
    s->h3aMask &= ~3u;
    ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(p->pAf))};
    if (isp_cfg(p, 5, &c5) != MSP_ERROR_NONE) {
        s->h3aMask = h3aValid;
        return MSP_ERROR_FAIL;
    }
    s->h3aMask = h3aValid;
    // Mask and semaphores start from zero before any event is switched on. A completion left over
    // from a frame that timed out would otherwise end the wait for this one at once.
    p->nWaitMask = 0;
    VKMM_OSAL_ResetSemaphore(p->hFrameDone, 0);
    VKMM_OSAL_ResetSemaphore(p->hStatsDone, 0);
    uint32_t* sumsCell = nullptr;
    if (p->bSums && p->aSumSizes[0] + p->aSumSizes[1]) {
        s->ipipeMask |= 0x8000u;
        void* buf = RefBuf_AllocAligned(8192, 4, 0, &p->tMem);
        sumsCell = static_cast<uint32_t*>(VKMM_OSAL_Malloc(8, 1, 4, 0, nullptr));
        if (!buf || !sumsCell) {
            if (buf) RefBuf_Release(buf);
            if (sumsCell) VKMM_OSAL_Free(sumsCell);
            return MSP_ERROR_FAIL;
        }
        // The cell holds two addresses into one buffer: the row sums at its start and the column
        // sums aSumSizes[0] bytes later. The event handler computes the same second address when
        // it copies.
        sumsCell[0] = uint32_t(uintptr_t(buf));
        sumsCell[1] = sumsCell[0] + p->aSumSizes[0];
        publish(p, set, MSP_NODE_VIDEO_ITEM_SUMS, UCWP_ENTRY_HISTOGRAM_CELL, sumsCell);
        // The handler copies into this buffer, so it is set before event 3 is switched on. Bit 2
        // of the mask makes the frame wait for the sums as well.
        p->pSumsBuffer = buf;
        p->nWaitMask |= 4u;
        isp_event(p, 3, 1);
    }
    // The one-frame module record: the histogram of the crop.
    iss_inc_set_fixed_window(s, &p->tModule, p->aModuleWindow, p->aModuleFixed, cw, chh);
    ISS_INC_UPDATE_FLAGS saved, now;
    // The masks are noted before and after the ISP takes the settings. The settings may be the
    // set's copy, so what the calls change in its masks has to be merged into the owner's record
    // separately, which is done after the second note.
    iss_inc_save_update_flags(&saved, s);
    if (s->ipipeMask && (!p->bFiltersLoaded || (s->isifMask & 1u)) && s->shading) {
        ISP_CFG_SHADING c17{s, uint32_t(uintptr_t(p->pFilters)), 0};
        if (isp_cfg(p, 17, &c17) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        // The request is dropped once the table is loaded, so later frames skip the load until the
        // bit is set again.
        s->isifMask &= ~1u;
        p->bFiltersLoaded = 1;
    }
    ISP_SETTINGS* sp = s;
    if (isp_cfg(p, 10, &sp) != MSP_ERROR_NONE) VIDEO_SAY("\n !!!Wrong ISP filers input data!!!\n");
    iss_inc_save_update_flags(&now, s);
    ISS_INC_UPDATE_FLAGS owner{o->tIspParams.isifMask, o->tIspParams.ipipeMask, o->tIspParams.ipipeifMask,
                               o->tIspParams.rszMask, o->tIspParams.h3aMask};
    iss_inc_merge_update_flags(&owner, &now, &saved);
    o->tIspParams.isifMask = owner.nIsif, o->tIspParams.ipipeMask = owner.nIpipe;
    o->tIspParams.ipipeifMask = owner.nIpipeif, o->tIspParams.rszMask = owner.nRsz, o->tIspParams.h3aMask = owner.nH3a;
    uint8_t state = 0;
    MSP_query(p->hIsp, 4, &state);
    // Event 2 is waited for only when the ISP's state has bit 0 or bit 2. Waiting for an event
    // that is not due would keep the mask above zero and let the frame time out.
    if (state & 5u) {
        p->nWaitMask |= 2u;
        isp_event(p, 2, 1);
    }
    // Events 0 and 8 belong to every frame. The mask has to be complete before the ISP starts,
    // because the handler signals the frame as soon as the mask falls to zero.
    p->nWaitMask |= 1u | 8u;
    ISS_ProfileLog2(0x2003, 0);
    // The next sensor frame the pacer takes.
    CAMERA_FRAME_WAIT w;
    int64_t stamp = 0;
    // Loops until the pacer accepts a frame. An address of 0 means that no frame came: the camera
    // is called with index 5 and asked again, and the frame is given up when the owner stops or
    // more than 64 tries have passed. Refused frames count as tries too, but the limit is tested
    // only when no frame came.
    for (uint32_t tries = 0;; ++tries) {
        memset(&w, 0, sizeof w);
        MSP_query(p->hCamera, 8, &w);
        if (w.address == 0) {
            cam_config(p, 5, uintptr_t(&p->tCamState));
            if (o->bStop || tries > 64) return MSP_ERROR_FAIL;
            continue;
        }
        // The 64-bit time stamp comes as two words, the low one first. It decides the pacing and
        // is later written into both output frames, so main and face frame carry the same time.
        stamp = int64_t(uint64_t(w.slotInfo[1]) << 32 | w.slotInfo[0]);
        if (iss_inc_pacer_accept(&p->tPacer, stamp)) break;
        if (o->bStop) return MSP_ERROR_FAIL;
    }
    // Exposure report of the frame.
    auto* report = static_cast<uint32_t*>(VKMM_OSAL_Malloc(12, 1, 4, 0, nullptr));
    if (!report) return MSP_ERROR_FAIL;
    // Asked for right after the frame was accepted, so that the answer belongs to this frame as
    // closely as possible, before the ISP run takes its time.
    exposure_report(p, report);
    publish(p, set, MSP_NODE_VIDEO_ITEM_TIME, UCWP_ENTRY_BLOCK, report);
    ISS_ProfileLog2(0x2004, 0);
    ISS_ProfileLog2(0x2000, 0);
    // The ISP run.
    ISP_FRAME_REQUEST fr{};
    fr.input = w.address;
    if (p->bOwnOutput || !p->tParams.bCrop) {
        fr.aLuma = uint32_t(uintptr_t(mainFrame->pPlane[0]));
        fr.aChroma = mainFrame->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(mainFrame->pPlane[1])) : 0;
    } else {
        // In the cropped mode the output starts at the window's offset inside the port's buffer,
        // so each plane's address is worked out for that pixel; otherwise the plane's start is
        // used.
        fr.aLuma = iss_inc_get_pixel_address(mainFrame, mainFrame->nXOffset, mainFrame->nYOffset, 0);
        fr.aChroma = iss_inc_get_pixel_address(mainFrame, mainFrame->nXOffset, mainFrame->nYOffset, 1);
    }
    fr.bLuma = uint32_t(uintptr_t(face->pPlane[0]));
    fr.bChroma = face->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(face->pPlane[1])) : 0;
    // Config assumed a pitch from the output width. When the set's buffer has another stride, 704
    // against 640 for instance, the pipeline request is corrected and sent again before the run;
    // lines would otherwise land at the wrong distance.
    if (!p->bOwnOutput && mainFrame->nStride != p->tPath.aPitch) {
        // The component's buffer has its own stride.
        p->tPath.aPitch = iss_inc_get_plane_stride(mainFrame, 0);
        p->tPath.aChromaPitch = iss_inc_get_plane_stride(mainFrame, 1);
        ISP_PIPE_REQUEST* rp = &p->tPath;
        MSP_NODE_VIDEO_CropRequest(&p->tCrop, o->nRawWidth, o->nRawHeight, rp);
        if (isp_cfg(p, 11, &rp) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    }
    if (isp_process(p, 3, &fr) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    // The frame semaphore comes when all bits of the mask are gone. The one for the sums is taken
    // as well so that it does not stay signalled.
    MSP_ERROR_TYPE waited = wait(p->hFrameDone);
    if (waited == MSP_ERROR_NONE && sumsCell) waited = wait(p->hStatsDone);
    // Ends the run whether or not it completed. The buffer pointer is cleared afterwards, so a
    // statistics event arriving late finds no place to copy into.
    isp_process(p, 2, nullptr);
    p->pSumsBuffer = nullptr;
    if (waited != MSP_ERROR_NONE) {
        VIDEO_SAY("ISP frame not completed in time");
        // With the mask at zero a late event changes nothing in it, and the handler then does not
        // signal the frame semaphore.
        p->nWaitMask = 0;
        return MSP_ERROR_FAIL;
    }
    // The histogram is meant for one frame only, so the engine is switched off again; the boxcar
    // below likewise. Each frame sets them up anew with its own buffers.
    p->tModule.enable = 0;
    isp_cfg(p, 7, &p->tModule);
    if (s->boxcar == &p->tBoxcar && p->tParams.aItems[MSP_NODE_VIDEO_ITEM_BOXCAR] != MSP_NODE_VIDEO_NO_ITEM) {
        p->tBoxcar.enable = 0;
        if (isp_cfg(p, 6, &p->tBoxcar) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    }
    // Only after the ISP has finished, because the margins are copies of the picture's last pixels
    // and last line.
    fill_margins(mainFrame, p->aPicSize[0], p->aPicSize[1]);
    ISS_ProfileLog2(0x2002, 0);
    mainFrame->nTimeStamp[0] = uint32_t(stamp);
    mainFrame->nTimeStamp[1] = uint32_t(uint64_t(stamp) >> 32);
    face->nTimeStamp[0] = mainFrame->nTimeStamp[0];
    face->nTimeStamp[1] = mainFrame->nTimeStamp[1];
    // Publish.
    publish(p, set, MSP_NODE_VIDEO_ITEM_MAIN, p->bOwnOutput ? UCWP_ENTRY_FRAME : UCWP_ENTRY_NOTHING, mainFrame);
    own = nullptr;
    publish(p, set, MSP_NODE_VIDEO_ITEM_FACE, UCWP_ENTRY_FRAME, face);
    face = nullptr;
    auto* aewb = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_VIDEO_STATS_RECORD), 1, 4, 0, nullptr));
    auto* af = static_cast<MSP_NODE_VIDEO_STATS_RECORD*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_VIDEO_STATS_RECORD), 1, 4, 0, nullptr));
    void* status = RefBuf_AllocAligned(1024, 32, 0, &p->tMem);
    // The frames are already in the set at this point and stay there; only the records made just
    // above are freed.
    if (!aewb || !af || !status) {
        if (aewb) VKMM_OSAL_Free(aewb);
        if (af) VKMM_OSAL_Free(af);
        if (status) RefBuf_Release(status);
        VIDEO_SAY("Error in MSP_Video");
        return MSP_ERROR_FAIL;
    }
    memset(aewb, 0, sizeof *aewb);
    memset(af, 0, sizeof *af);
    auto grid = [&](const H3A_PAXEL_SETTINGS* px, MSP_NODE_VIDEO_STATS_RECORD* out) {
        // H3A positions count from the ISP's crop read-out (14 pixels in).
        const ISS_INC_RECT g{int32_t(px->hzStart) + 14 - int32_t(MSP_NODE_VIDEO_MARGIN_LEFT) + p->tCrop.nX,
                             int32_t(px->vtStart) - int32_t(MSP_NODE_VIDEO_MARGIN_TOP) + p->tCrop.nY,
                             int32_t(px->hzCount) * px->width, int32_t(px->vtCount) * px->height};
        ISS_INC_RECT m;
        // Into main-frame pixels: (raw - crop start) x output / crop.
        // The crop is the picture's, at the frame's window origin.
        const int32_t pw = int32_t(p->aPicSize[0]), ph = int32_t(p->aPicSize[1]);
        // Example: a grid starting at H3A column 50 lies 50 + 14 - 32 = 32 raw pixels into the
        // crop; with a crop of 1280 for a picture of 640 that is column 16 of the main frame. A
        // crop side of 0 gives 0 instead of a division by zero.
        m.nX = cw ? int32_t(int64_t(g.nX - p->tCrop.nX) * pw / int32_t(cw)) : 0;
        m.nY = chh ? int32_t(int64_t(g.nY - p->tCrop.nY) * ph / int32_t(chh)) : 0;
        m.nWidth = cw ? int32_t(int64_t(g.nWidth) * pw / int32_t(cw)) : 0;
        m.nHeight = chh ? int32_t(int64_t(g.nHeight) * ph / int32_t(chh)) : 0;
        out->nX = m.nX, out->nY = m.nY, out->nWidth = m.nWidth, out->nHeight = m.nHeight;
    };
    if (s->aewb && s->aewb->enable && s->aewb->window) {
        // The records are unpacked into the node's work buffer, and the published record points
        // there. The next frame unpacks into the same memory, so the contents belong to this frame
        // only until then.
        iss_inc_unpack_h3a_aewb(static_cast<uint32_t*>(p->pAewbUnpacked), static_cast<const uint32_t*>(p->pAewbRaw),
                                s->aewb->window->hzCount, s->aewb->window->vtCount);
        grid(s->aewb->window, aewb);
        aewb->pBuffer = p->pAewbUnpacked;
    }
    if (s->af && s->af->paxel && s->aewb && s->aewb->enable) grid(s->af->paxel, af);
    // The buffer is named even when no grid was worked out; the rectangle is then all zeros from
    // the clearing above.
    af->pBuffer = p->pAf;
    publish(p, set, MSP_NODE_VIDEO_ITEM_AEWB, UCWP_ENTRY_BLOCK, aewb);
    publish(p, set, MSP_NODE_VIDEO_ITEM_AF, UCWP_ENTRY_BLOCK, af);
    // The 1024 bytes are the 256 bins of region 0 at four bytes each.
    ISP_QRY_HIST q{uint32_t(uintptr_t(status)), 0, 3, 0};
    MSP_query(p->hIsp, 2, &q);
    publish(p, set, MSP_NODE_VIDEO_ITEM_STATUS, UCWP_ENTRY_REFBUF, status);
    return MSP_ERROR_NONE;
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE v_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    // The first word of the use case's argument is the owner pointer, so the argument is read here
    // as a pointer to it; start reads the same memory as MSP_NODE_VIDEO_START.
    if (!p || !ctx || !ctx->pArg || !ctx->pNodeParam || !*static_cast<OWNER_DATA**>(ctx->pArg)) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* o = *static_cast<OWNER_DATA**>(ctx->pArg);
    memcpy(&p->tParams, ctx->pNodeParam, sizeof p->tParams);
    p->nInputFormat[0] = p->nInputFormat[1] = p->tParams.nMainFormat;
    if (p->tParams.nFaceFormat == 0) p->tParams.nFaceFormat = 13;
    o->nExposureWord = 33000;
    o->nGainWord = 0;
    p->pOwner = o;
    // The shared camera is taken once and kept over later opens and stops; v_deinit gives it back.
    // Clearing the handle on a failure keeps v_deinit from releasing something that was not
    // obtained.
    if (!p->hCamera) {
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        if (MSP_CAMERAFW_GetShared(&p->hCamera, &req, nullptr) != MSP_ERROR_NONE) {
            p->hCamera = nullptr;
            VIDEO_ERR();
            return MSP_ERROR_FAIL;
        }
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE v_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: return start(h, p, static_cast<MSP_NODE_CONTEXT*>(param));
    // Stopping a node that is not running succeeds without doing anything, so a use case can stop
    // all its nodes without keeping track of each one.
    case MSP_INC_CMD_STOP: return p->bStarted ? stop(p) : MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return alternate(p, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE v_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    return config(h, p, set);
}

MSP_ERROR_TYPE v_process(MSP_HANDLE h, void* set, uint32_t) {
    if (!h) {
        VIDEO_ERR();
        return MSP_ERROR_NONE;
    }
    P* p = priv(h);
    if (!set || !p) {
        VIDEO_ERR();
        // The events are raised even when there is nothing to process, so that whoever waits for
        // the outputs is not left waiting.
        raise(h, 1, set);
        raise(h, 0, set);
        return MSP_ERROR_NONE;
    }
    BUFMGR_FRAME* own = nullptr;
    BUFMGR_FRAME* face = nullptr;
    // Both events follow on success and on failure alike, output 1 before output 0; the status
    // alone tells the caller that the set has no new frame. What run_frame had not yet handed to
    // the set is freed here first.
    const MSP_ERROR_TYPE st = run_frame(p, set, own, face);
    if (st != MSP_ERROR_NONE) {
        release_frame(p, own);
        release_frame(p, face);
        VIDEO_SAY("[ERR=%d] %s:[%d]:\nError in %s, line:%d\n\r\n", int(st), "src/msp_video", __LINE__, "MSP_Video",
                  __LINE__);
    }
    raise(h, 1, set);
    raise(h, 0, set);
    return st == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE v_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    // Stopping comes first because it needs the camera, the ISP and the work buffers. The buffers
    // are released again after it for the case of a start that failed half way, where bStarted is
    // still 0.
    if (p->bStarted) stop(p);
    release_work_buffers(p);
    if (p->hFrameDone) VKMM_OSAL_DeleteSemaphore(p->hFrameDone);
    if (p->hStatsDone) VKMM_OSAL_DeleteSemaphore(p->hStatsDone);
    if (p->pFilled) VKMM_OSAL_Free(p->pFilled);
    // The pointers are cleared because a failure below returns early with the private block still
    // attached; a second call can then go on from there without freeing anything twice. The same
    // null checks let MSP_NODE_VIDEO_init use this function to clean up a half-built node.
    p->hFrameDone = p->hStatsDone = nullptr;
    p->pFilled = nullptr;
    if (p->hCamera) {
        if (MSP_CAMERAFW_ReleaseShared(p->hCamera, 0) != MSP_ERROR_NONE) {
            VIDEO_ERR();
            return MSP_ERROR_FAIL;
        }
        p->hCamera = nullptr;
    }
    if (p->hIsp) MSP_deInit(p->hIsp);
    p->hIsp = nullptr;
    if (p->hSysInit) {
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit) != MSP_ERROR_NONE) {
            VIDEO_ERR();
            return MSP_ERROR_FAIL;
        }
        MSP_deInit(p->hSysInit);
        p->hSysInit = nullptr;
    }
    VKMM_OSAL_Free(p);
    // Clearing the component's pointer makes priv answer null, so later calls on the handle fail
    // cleanly instead of reaching freed memory.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE v_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE v_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_VIDEO_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    // Each event takes its bit out of the mask. For a frame with sums the mask is 1 + 4 + 8 = 13;
    // events 0, 3 and 8 bring it to 12, 8 and 0, in whatever order they come. The frame is
    // signalled only by the event that takes it from non-zero to zero, so a repeated event does
    // not signal twice.
    const uint32_t before = p->nWaitMask;
    switch (uint32_t(uintptr_t(p1))) {
    case 0:
        p->nWaitMask &= ~1u;
        ISS_ProfileLog2(0x2001, 0);
        break;
    case 2: p->nWaitMask &= ~2u; break;
    case 3: {
        // Switched off after one delivery; run_frame switches it on again for the next frame that
        // wants sums.
        isp_event(p, 3, 0);
        // No buffer this frame: nothing to copy into.
        if (!p->pSumsBuffer) {
            VIDEO_ERR();
        } else {
            ISP_QRY_ROWCOL q{&p->tSums, uint32_t(uintptr_t(p->pSumsBuffer)),
                             uint32_t(uintptr_t(p->pSumsBuffer)) + p->aSumSizes[0]};
            MSP_query(p->hIsp, 3, &q);
            ISS_ProfileLog2(0x101E, 0);
        }
        // Signalled even when nothing was copied, because run_frame may be waiting on it.
        if (p->hStatsDone) VKMM_OSAL_ReleaseSemaphore(p->hStatsDone);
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
    if (before != p->nWaitMask && p->nWaitMask == 0) VKMM_OSAL_ReleaseSemaphore(p->hFrameDone);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_VIDEO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        VIDEO_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // Zero is the starting state of nearly every field, and v_deinit reads a zero handle or
    // pointer as not yet created.
    memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    p->hSelf = h;
    p->nCropAlign = 16;
    // Zero would be a valid offset, that of the first cell in the set, so unused items need the
    // explicit marker until open or start copies the real offsets in.
    for (uint32_t& i : p->tParams.aItems) i = MSP_NODE_VIDEO_NO_ITEM;
    h->open = v_open;
    h->control = v_control;
    h->process = v_process;
    h->config = v_config;
    h->query = v_query;
    h->close = v_nothing;
    h->deInit = v_deinit;
    // The private block and the operations are attached before this, so v_deinit can undo any of
    // these steps and also frees the block itself.
    if (VKMM_OSAL_CreateSemaphore(&p->hFrameDone, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateSemaphore(&p->hStatsDone, 0) != VKMM_OSAL_ERR_NONE ||
        Tools_SdmaListCreate(&p->pFilled) != MSP_ERROR_NONE) {
        v_deinit(h);
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bOwnOutput = 1;
    p->bFirstConfig = 1;
    // The callback gets the component handle as its application data and finds the node through
    // it, so the record is filled before the ISP is opened with it.
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_VIDEO_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        v_deinit(h);
        VIDEO_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
