// "MSP.NODE.3A": the one-camera 3A pipe node (see msp_node_3A.h), and the
// pending-record helpers both nodes use.
#define VKMM_OSAL_TRACE_FILE "src/3A_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "conf_mng.h"
#include "omx_cam_indexes.h"
#include "msp_node_3A.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Drives a 3A provider from a camera pipe. Open records where the entries of a frame's buffer set
// lie; the start command then fills the pending record, opens the provider and restores a saved
// context. From there the config and process operations refresh blocks of that pending record,
// which sits in the node link's work block, and pass the owner data along with their calls. Stop
// reads results and context back into the owner data before it closes the provider, so the next
// start can resume from them.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

extern "C" {

// ---- the pending record -----------------------------------------------------------------------

MSP_ERROR_TYPE MSP_3A_INC_ScaleRect(const MSP_3A_RECT* s, MSP_3A_RECT* r, const MSP_3A_RECT* f, const MSP_3A_RECT* to) {
    // A null argument leaves the result rectangle untouched.
    if (!s || !r || !f || !to) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // Products are formed in 64 bits so large coordinates do not overflow, and the division
    // truncates toward zero. With a frame at left 0, width 1920, and a target width of 256, a left
    // of 480 becomes 480 * 256 / 1920 = 64. The target's own left and top are not added, so
    // callers pass a target that starts at 0,0.
    auto div = [](int64_t a, int32_t b) -> int32_t { return b == 0 ? 0 : int32_t(a / b); };
    r->nLeft = div(int64_t(s->nLeft - f->nLeft) * to->nWidth, f->nWidth);
    r->nTop = div(int64_t(s->nTop - f->nTop) * to->nHeight, f->nHeight);
    r->nWidth = div(int64_t(s->nWidth) * to->nWidth, f->nWidth);
    r->nHeight = div(int64_t(s->nHeight) * to->nHeight, f->nHeight);
    return MSP_ERROR_NONE;
}

// A null list counts as no faces: the count and the flag both become 0. Rectangles past the new
// count keep their old contents, so readers have to go by nCount.
void MSP_3A_INC_SetFaceRegions(MSP_3A_FACE_BLOCK* b, const FD_FACE_LIST* faces) {
    if (!b) return;
    const MSP_3A_RECT unit{0, 0, 256, 256};
    const uint32_t n = faces ? faces->nFaces : 0;
    uint32_t i = 0;
    // Three limits apply: the room in the block, the detected count, and the size of the source
    // array, which the detected count may exceed. With a null list n is 0, so the body that
    // dereferences it is not entered.
    for (; i < MSP_3A_FACE_RECTS && i < n && i < FD_FACE_LIST_MAX; ++i)
        MSP_3A_INC_ScaleRect(&faces->aFaces[i], &b->aRects[i], &faces->tFrame, &unit);
    // Only ten rectangles are held: the count says how many of them are faces.
    b->nCount = i;
    b->nZero = 0;
    b->bFlag = i != 0 ? 1 : 0;
}

void MSP_3A_INC_SetRoiRegions(MSP_3A_FACE_BLOCK* b, const MSP_3A_RECT* regions, uint32_t count, const MSP_3A_RECT* crop) {
    // Unlike the face version, an empty request does not clear the block; the regions and flag set
    // earlier stay in force.
    if (!b || !regions || !crop || count == 0) return;
    // A crop window without a size maps nothing.
    if (crop->nWidth == 0 || crop->nHeight == 0) return;
    // The target is 256 units wide and high whatever the crop size: in a crop at left 0, width
    // 1920, a region starting at 960 lands at 128.
    const MSP_3A_RECT unit{0, 0, 256, 256};
    uint32_t n = count < MSP_3A_FACE_RECTS ? count : MSP_3A_FACE_RECTS;
    for (uint32_t i = 0; i < n; ++i) MSP_3A_INC_ScaleRect(&regions[i], &b->aRects[i], crop, &unit);
    b->nCount = n;
    b->nZero = 0;
    b->bFlag = 1;
}

void MSP_3A_INC_SetFocusRegionBlock(MSP_3A_FOCUS_REGION_BLOCK* b, const uint8_t* sys) {
    if (!b || !sys) return;
    // The words are copied as they lie in SYS_CONFIG, so aWindow must keep the same order and size
    // as the configuration's four focus-region words.
    memcpy(b->aWindow, sys + SYS_CONFIG_3A_FOCUS_REGION, sizeof b->aWindow);
    b->nValid = 1;
    b->bFlag = 1;
}

void MSP_3A_INC_SetGeometry(MSP_3A_GEOMETRY_BLOCK* g, const OWNER_DATA* c) {
    if (!g || !c) return;
    const int32_t w = int32_t(c->nRawWidth), h = int32_t(c->nRawHeight);
    // Both stay 0 without a SYS_CONFIG, which makes tRectB below fall back to the raw size.
    uint32_t fw = 0, fh = 0;
    if (c->pSysConfig) {
        memcpy(&fw, c->pSysConfig + SYS_CONFIG_3A_FIT_WIDTH, 4);
        memcpy(&fh, c->pSysConfig + SYS_CONFIG_3A_FIT_HEIGHT, 4);
    }
    g->tRectA = {0, 0, w, h};
    // The fit width alone decides: 0 selects the raw size, and with another value the fit height
    // is taken along unchecked.
    g->tRectB = fw == 0 ? MSP_3A_RECT{0, 0, w, h} : MSP_3A_RECT{0, 0, int32_t(fw), int32_t(fh)};
    g->tRectC = {0, 0, int32_t(c->nAspectNum), int32_t(c->nAspectDen)};
    g->nModeTiming = uint16_t(c->nSensorTiming);
    g->nPixelClock = c->nSensorModeClock;
    // The product needs 64 bits, since in 32 bits it would overflow from a line length of 43 on. A
    // length of 4400 at a clock of 440000000 gives 1000. A clock of 0 gives 0 instead of a
    // division by zero.
    g->nLineTime = c->nSensorModeClock ? uint32_t(uint64_t(c->nSensorLineLength) * 100000000u / c->nSensorModeClock) : 0;
    // The flag goes up on every completed call, even if nothing changed; refresh_geometry exists
    // to avoid that on each frame.
    g->bFlag = 1;
}

}  // extern "C"

namespace {

// Takes the whole part of a 16.16 rate: 0x1E0000 gives 30. A rate of one half, 0x8000, gives 0, or
// 1 when the caller asks for at least one.
uint32_t fps_of(uint32_t q16, bool atLeastOne) {
    uint32_t v = q16 >> 16;
    return v == 0 && atLeastOne ? 1 : v;
}

// SYS_CONFIG's port rate wins while the 3A mode byte is 0; in other modes, or without a
// SYS_CONFIG, the owner data's own rate is used.
uint32_t frame_rate_q16(const OWNER_DATA* c) {
    const uint8_t* sys = c->pSysConfig;
    uint32_t r = c->nFrameRate;
    if (sys && sys[SYS_CONFIG_3A_MODE] == 0) memcpy(&r, sys + SYS_CONFIG_PORT_FRAME_RATE, 4);
    return r;
}

// One body serves both pending record types because the blocks it fills have the same names in
// each. The oneCamera argument changes just the source and the lower limit of the frame rate.
template <typename P>
void init_common(P* q, const OWNER_DATA* c, bool oneCamera) {
    // Clearing comes first, and the geometry next, because the windows further down are copied
    // from its tRectB.
    memset(q, 0, sizeof *q);
    MSP_3A_INC_SetGeometry(&q->tGeometry, c);
    // Starting values, which stand until n_process writes the frame's exposure report over them.
    q->tExposureHint = {1, 33000, 20};
    for (MSP_3A_WINDOW_RECORD& w : q->aWindows) w = {1, q->tGeometry.tRectB};
    q->tFrameInfo = {1, 0, 0, 0};
    q->tFrameTiming = {1, 0, 0, 0};
    // The two-camera node takes the owner data's rate without looking at the mode byte, and there
    // a rate below 1 stays 0.
    q->tFrameRate = {1, 1, oneCamera ? fps_of(frame_rate_q16(c), true) : fps_of(c->nFrameRate, false)};
    // Flagged with a count of 0, so the record starts out stating that there are no faces.
    q->tFaces.bFlag = 1;
    MSP_3A_INC_SetFocusRegionBlock(&q->tFocusRegion, c->pSysConfig);
    // Set again because the helper above returns early without a SYS_CONFIG; the window then stays
    // all zero but is still flagged and valid.
    q->tFocusRegion.bFlag = 1;
    q->tFocusRegion.nValid = 1;
}

}  // namespace

extern "C" {

void MSP_3A_INC_InitPendingConfig(MSP_3A_PENDING_CONFIG* q, const OWNER_DATA* c) {
    if (q && c) init_common(q, c, true);
}

void MSP_3A_stereo_INC_InitPendingConfig(MSP_3A_STEREO_PENDING_CONFIG* q, const OWNER_DATA* c) {
    if (q && c) init_common(q, c, false);
}

// Runs as the provider's callback, so its application data is the node link and not the component;
// the node is reached through the link.
MSP_ERROR_TYPE MSP_NODE_3A_ProviderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    auto* link = static_cast<MSP_3A_NODE_LINK*>(app);
    auto* node = link ? static_cast<MSP_COMPONENT_TYPE*>(link->hNode) : nullptr;
    if (!node || !node->MSP_callback) return MSP_ERROR_NONE;
    switch (ev) {
    case MSP_DATA_EVENT:
        // The second parameter is the number 1, not a buffer set, whereas n_process sends the set
        // itself on the same event and port. A receiver must tell the two apart before using it as
        // a pointer.
        node->MSP_callback(node, node->pAppData, MSP_DATA_EVENT, nullptr, reinterpret_cast<void*>(uintptr_t(1)));
        break;
    case MSP_ERROR_EVENT:
    case MSP_PROFILE_EVENT:
    // The event code is passed on, but the provider's two parameters are replaced by nulls.
    case MSP_CTRLCMD_EVENT: node->MSP_callback(node, node->pAppData, ev, nullptr, nullptr); break;
    default: break;  // the provider's open and close are the node's business
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"

namespace {

MSP_NODE_3A_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_3A_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Accepts the null that private_of may return, so callers can chain the two and test both results
// afterwards.
MSP_3A_PENDING_CONFIG* pending_of(MSP_NODE_3A_PRIVATE* p) {
    return p && p->pLink ? static_cast<MSP_3A_PENDING_CONFIG*>(p->pLink->pWorkBlock) : nullptr;
}

#include "node_3A_items.h"

// Index 0 also stands for a missing SYS_CONFIG, which is why node_start does not restore a context
// under index 0.
uint32_t camera_index_of(const OWNER_DATA* c) { return c->pSysConfig ? c->pSysConfig[SYS_CONFIG_3A_CAMERA_INDEX] : 0; }

// The buffers the node keeps in OWNER_DATA: the size from the provider, a
// block of that size (a failed allocation leaves none, traced).
void allocate_buffer(MSP_NODE_3A_PRIVATE* p, OWNER_BUFFER_DESC* d, uint32_t query, void** own) {
    // A buffer already in the owner data is kept and *own is not written, so the node's record
    // names just the buffers it allocated itself.
    if (d->pBuffer) return;
    // Starts at 0 so that a query that fills in nothing leads to the failure path and not to a
    // block of random size.
    uint32_t size = 0;
    MSP_query(p->hProvider, query, &size);
    d->pBuffer = size ? VKMM_OSAL_Malloc(size, 1, 8, 0, nullptr) : nullptr;
    if (!d->pBuffer) {
        NODE_ERR();
        d->nSize = 0;
        return;
    }
    memset(d->pBuffer, 0, size);
    d->nSize = size;
    *own = d->pBuffer;
}

MSP_ERROR_TYPE node_start(MSP_HANDLE h, MSP_NODE_3A_PRIVATE* p, MSP_NODE_CONTEXT* ctx) {
    // The argument is a pointer to the owner pointer, so both levels are tested before use.
    if (!ctx || !ctx->pArg || !*static_cast<OWNER_DATA**>(ctx->pArg)) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    OWNER_DATA* c = *static_cast<OWNER_DATA**>(ctx->pArg);
    p->pConfig = c;
    // Replaces the slot offsets taken at open; the variant and pipe kind that follow them in the
    // table are not read again here.
    if (ctx->pNodeParam) memcpy(p->aOffsets, ctx->pNodeParam, sizeof p->aOffsets);
    p->nCameraIndex = camera_index_of(c);
    p->nCameraContext = c->nCameraContext;
    // A pair of zeros means nothing is saved yet. A second start without a stop between therefore
    // does not replace a saved non-zero pair with whatever the sensor words hold by then.
    if (p->nVariant == MSP_NODE_3A_VARIANT_SAVE_EXPOSURE && p->nSavedExposure == 0 && p->nSavedGain == 0) {
        p->nSavedExposure = c->aSensorWords[0];
        p->nSavedGain = c->aSensorWords[1];
    }
    // Settings and pending record are both brought up to date before the open call, since prm
    // hands the provider both.
    MSP_3A_INC_ConfigToSettings(c->pSysConfig, &c->aCam2ASettings[0]);
    MSP_3A_PENDING_CONFIG* q = pending_of(p);
    MSP_3A_INC_InitPendingConfig(q, c);
    MSP_3A_PARAM prm{q, c};
    MSP_ERROR_TYPE r = static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->open(p->hProvider, &prm);
    if (r != MSP_ERROR_NONE) NODE_ERR();
    OWNER_BUFFER_DESC& ctxBuf = c->tStored3AContext;
    // A context is restored just for the camera it was saved for: one stored under index 1 is
    // skipped when starting with index 2. This test must run before the next statement overwrites
    // the stored index.
    if (ctxBuf.pBuffer && ctxBuf.nCameraIndex != 0 && ctxBuf.nCameraIndex == p->nCameraIndex)
        MSP_query(p->hProvider, MSP_3A_QUERY_RESTORE_CTX, &ctxBuf);
    ctxBuf.nCameraIndex = p->nCameraIndex;
    // Allocated after the restore step, so a new buffer full of zeros is not mistaken for a saved
    // context.
    allocate_buffer(p, &ctxBuf, MSP_3A_QUERY_CTX_SIZE, &p->pStoredContext);
    allocate_buffer(p, &c->tMakerNote, MSP_3A_QUERY_MAKERNOTE_SIZE, &p->pMakerNote);
    // Auto-exposure and white balance start after the open and the restore, so that they can begin
    // from the saved context.
    MSP_control(p->hProvider, CAM3A_CMD_START_AEWB, &prm);
    c->h3AProvider = p->hProvider;
    report(h, MSP_OPEN_EVENT, 0, nullptr);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_stop(MSP_HANDLE h, MSP_NODE_3A_PRIVATE* p, MSP_NODE_CONTEXT* ctx) {
    // Without an argument the stop works on the owner data last seen by start, process or config.
    OWNER_DATA* c = ctx && ctx->pArg ? *static_cast<OWNER_DATA**>(ctx->pArg) : p->pConfig;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // All the queries that read results back come before the stop commands and the close, while
    // the provider is still running.
    MSP_query(p->hProvider, MSP_3A_QUERY_STATUS, &c->aCam2AStatus[0]);
    MSP_query(p->hProvider, MSP_3A_QUERY_SETTINGS, &c->aCam2ASettings[0]);
    // With no buffer there is no context, so the index is reset to 0, the value that keeps the
    // next start from restoring.
    if (!c->tStored3AContext.pBuffer) c->tStored3AContext.nCameraIndex = 0;
    else MSP_query(p->hProvider, MSP_3A_QUERY_STORE_CTX, &c->tStored3AContext);
    if (c->tMakerNote.pBuffer) MSP_query(p->hProvider, MSP_3A_QUERY_MAKERNOTE, &c->tMakerNote);
    MSP_3A_PARAM prm{pending_of(p), c};
    MSP_control(p->hProvider, CAM3A_CMD_STOP_AEWB, &prm);
    MSP_control(p->hProvider, CAM3A_CMD_STOP_AF, &prm);
    MSP_ERROR_TYPE r = static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->close(p->hProvider);
    // Puts the sensor pair back as it was before the start, then zeroes the saved copy so that the
    // next start saves afresh.
    if (p->nVariant == MSP_NODE_3A_VARIANT_SAVE_EXPOSURE) {
        c->aSensorWords[0] = p->nSavedExposure;
        c->aSensorWords[1] = p->nSavedGain;
        p->nSavedExposure = p->nSavedGain = 0;
    }
    // Withdrawn only if it is still this node's provider; a handle published by another node stays
    // in place.
    if (c->h3AProvider == p->hProvider) c->h3AProvider = nullptr;
    report(h, MSP_CLOSE_EVENT, 0, nullptr);
    return r;
}

// The camera changed: the framework starts again for the new camera.
MSP_ERROR_TYPE restart(MSP_NODE_3A_PRIVATE* p, OWNER_DATA* c) {
    MSP_3A_PENDING_CONFIG* q = pending_of(p);
    MSP_3A_PARAM prm{q, c};
    auto* prov = static_cast<MSP_COMPONENT_TYPE*>(p->hProvider);
    // The running context is stored before the stop and restored after the new open, so it carries
    // over to the new camera without the index test of node_start. The first step that fails ends
    // the sequence and leaves the provider in the state reached so far.
    if (c->tStored3AContext.pBuffer && MSP_query(p->hProvider, MSP_3A_QUERY_STORE_CTX, &c->tStored3AContext) != 0)
        return MSP_ERROR_FAIL;
    if (MSP_control(p->hProvider, CAM3A_CMD_STOP_AEWB, &prm) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    if (prov->close(prov) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    MSP_3A_INC_InitPendingConfig(q, c);
    if (prov->open(prov, &prm) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    if (c->tStored3AContext.pBuffer && MSP_query(p->hProvider, MSP_3A_QUERY_RESTORE_CTX, &c->tStored3AContext) != 0)
        return MSP_ERROR_FAIL;
    if (MSP_control(p->hProvider, CAM3A_CMD_START_AEWB, &prm) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

// Geometry inputs: refreshed into the pending block when any changes.
void refresh_geometry(MSP_NODE_3A_PRIVATE* p, MSP_3A_PENDING_CONFIG* q, const OWNER_DATA* c) {
    // The last two words stay 0 without a SYS_CONFIG, so the comparison below works on defined
    // values.
    uint32_t key[8] = {c->nRawWidth, c->nRawHeight, c->nAspectNum, c->nAspectDen, c->nSensorTiming,
                       c->nSensorModeClock, 0, 0};
    if (c->pSysConfig) {
        memcpy(&key[6], c->pSysConfig + SYS_CONFIG_3A_FIT_WIDTH, 4);
        memcpy(&key[7], c->pSysConfig + SYS_CONFIG_3A_FIT_HEIGHT, 4);
    }
    // Returning here keeps the block's flag from being raised on each frame. It also keeps an
    // alternate crop that node_alt_config wrote straight into tRectB, until one of these inputs
    // changes.
    if (memcmp(key, p->aGeometryKey, sizeof key) == 0) return;
    memcpy(p->aGeometryKey, key, sizeof key);
    MSP_3A_INC_SetGeometry(&q->tGeometry, c);
}

MSP_ERROR_TYPE node_alt_config(MSP_NODE_3A_PRIVATE* p, const MSP_NODE_3A_ALT_PARAM* a) {
    if (!a || !a->pRoot) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    uint8_t* root = a->pRoot;
    uint8_t* sys = root + SYS_CONFIG_OFFSET;
    // The linked tree may be null; where it exists, the scene step below keeps it in step with the
    // main tree.
    uint8_t* shadow = reinterpret_cast<uint8_t*>(CONF_MNG_LinkedTree(reinterpret_cast<CONF_NODE_HEADER*>(root)));
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    // A scene request is served once: the byte is cleared in both trees before the provider is
    // asked, so a failed query uses it up too. If the allocation fails, the byte is still set and
    // the request stays pending.
    if (sys[SYS_CONFIG_3A_SCENE_REQUEST] == 1 && p->nPipeKind != 2) {
        auto* rq = static_cast<MSP_3A_SCENE_REQUEST*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_SCENE_REQUEST), 1, 4, 0, nullptr));
        if (!rq) {
            NODE_ERR();
            return MSP_ERROR_NULL_POINTER;
        }
        memset(rq, 0, sizeof *rq);
        sys[SYS_CONFIG_3A_SCENE_REQUEST] = 0;
        if (shadow) shadow[SYS_CONFIG_OFFSET + SYS_CONFIG_3A_SCENE_REQUEST] = 0;
        MSP_3A_INC_GeneralConfigToSettings(sys, &rq->tInput);
        r = MSP_query(p->hProvider, MSP_3A_QUERY_SCENE_SETTINGS, rq);
        uint8_t* trees[2] = {root, shadow};
        for (uint8_t* t : trees) {
            if (!t) continue;
            // A finished result goes into SYS_CONFIG and from there into the OpenMAX structures,
            // in that order, so both views of a tree agree. Otherwise the settings stay as they
            // are and a word of the image mode structure is zeroed.
            if (r == MSP_ERROR_NONE && rq->bDone) {
                MSP_3A_INC_SettingsToConfig(&rq->tOutput, t + SYS_CONFIG_OFFSET);
                MSP_3A_INC_ConfigToOmx(t);
            } else if (uint8_t* mode = MSP_3A_INC_OmxConfigOf(t, OMX_VK_IndexConfigImageMode)) {
                memset(mode + 12, 0, 4);
            }
        }
        VKMM_OSAL_Free(rq);
    }
    uint32_t hold = 0;
    memcpy(&hold, sys + SYS_CONFIG_3A_HOLD, 4);
    // While the hold word is set, neither the alternate crop nor the provider query below is
    // reached; a pipe of kind 2 ignores the hold.
    if (hold != 0 && p->nPipeKind != 2) return r;
    uint32_t number = 0, w = 0, hgt = 0;
    memcpy(&number, sys + SYS_CONFIG_3A_ALT_CROP_NUMBER, 4);
    // The number is compared for inequality, not order, so a counter that wraps still works. Going
    // from 3 to 4 takes the new size; a repeated 4 leaves tRectB alone.
    if (number != p->nAltCropNumber) {
        p->nAltCropNumber = number;
        memcpy(&w, sys + SYS_CONFIG_3A_ALT_CROP_WIDTH, 4);
        memcpy(&hgt, sys + SYS_CONFIG_3A_ALT_CROP_HEIGHT, 4);
        if (MSP_3A_PENDING_CONFIG* q = pending_of(p)) {
            // Only this rectangle is replaced. The raw size and timing in the block stay as
            // SetGeometry left them.
            q->tGeometry.tRectB = {0, 0, int32_t(w), int32_t(hgt)};
            q->tGeometry.bFlag = 1;
        }
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "3a alternate crop height%d", int(hgt));
    }
    // Asked on each call that is not held, whether or not the crop changed, with the node's own
    // record as the parameter.
    return MSP_query(p->hProvider, MSP_3A_QUERY_HWSETS, p);
}

// The face-detection node's list (its rectangles in the frame's
// coordinate space) as the faces of the frame, or null without a frame.
// A frame whose record names its window of the sensor array (tRefWindow)
// has its faces in that window's space, where the face node maps them
// from its copy; a frame without one has them in its own crop window.
const FD_FACE_LIST* faces_of(const CAM_FACE_LIST* list, const BUFMGR_FRAME* frame, FD_FACE_LIST* out) {
    // The null result makes MSP_3A_INC_SetFaceRegions clear the faces, so a frame without a record
    // does not keep old ones.
    if (!list || !frame) return nullptr;
    memset(out, 0, sizeof *out);
    if (frame->tRefWindow[2] != 0 && frame->tRefWindow[3] != 0)
        out->tFrame = {int32_t(frame->tRefWindow[0]), int32_t(frame->tRefWindow[1]), int32_t(frame->tRefWindow[2]),
                       int32_t(frame->tRefWindow[3])};
    else
        out->tFrame = {int32_t(frame->nXOffset), int32_t(frame->nYOffset), int32_t(frame->nValidWidth),
                       int32_t(frame->nValidHeight)};
    // The count is passed on as detected while the copying stops at the smaller array: with 50
    // detected, nFaces is 50 but at most 35 rectangles are filled. SetFaceRegions applies its own
    // limit later.
    out->nFaces = list->ulCount;
    for (uint32_t i = 0; i < list->ulCount && i < FD_LIST_MAX && i < FD_FACE_LIST_MAX; ++i) {
        const FD_FACE_LIST_RECT& r = list->atRect[i];
        out->aFaces[i] = {int32_t(r.ulLeft), int32_t(r.ulTop), int32_t(r.ulWidth), int32_t(r.ulHeight)};
    }
    return out;
}

// Takes in the pipe-table row and nothing more; the provider is opened by the start command.
MSP_ERROR_TYPE n_open(MSP_HANDLE h, void* param) {
    MSP_NODE_3A_PRIVATE* p = private_of(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    const auto* offsets = static_cast<const uint32_t*>(ctx->pNodeParam);
    if (offsets) {
        memcpy(p->aOffsets, offsets, sizeof p->aOffsets);
        // The word after the slot offsets packs two bytes, the variant lowest and the pipe kind
        // above it: 0x0201 means variant 1 and kind 2. The table must therefore hold one word more
        // than there are slots.
        p->nVariant = uint8_t(offsets[MSP_NODE_3A_SLOTS]);
        p->nPipeKind = uint8_t(offsets[MSP_NODE_3A_SLOTS] >> 8);
    } else {
        // With no table, the slot readers find nothing, and frames are handled with the owner data
        // remembered from the start.
        for (uint32_t& o : p->aOffsets) o = MSP_NODE_3A_NO_SLOT;
    }
    p->nSavedExposure = p->nSavedGain = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_NODE_3A_PRIVATE* p = private_of(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NONE;
    }
    MSP_ERROR_TYPE r;
    switch (cmd) {
    case MSP_INC_CMD_START: r = node_start(h, p, static_cast<MSP_NODE_CONTEXT*>(param)); break;
    case MSP_INC_CMD_STOP: r = node_stop(h, p, static_cast<MSP_NODE_CONTEXT*>(param)); break;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: r = node_alt_config(p, static_cast<const MSP_NODE_3A_ALT_PARAM*>(param)); break;
    // Returns directly, so an unknown command is refused without a trace.
    default: return MSP_ERROR_FAIL;
    }
    if (r != MSP_ERROR_NONE) NODE_ERR();
    return r;
}

MSP_ERROR_TYPE n_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_PRIVATE* p = private_of(h);
    MSP_3A_PENDING_CONFIG* q = pending_of(p);
    if (!p || !item || !q) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The set's own owner data comes first and is remembered for later calls; without it the last
    // one seen is used.
    auto* c = owner_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_OWNER]);
    if (!c) c = p->pConfig;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->pConfig = c;
    refresh_geometry(p, q, c);
    MSP_3A_PROCESS_PARAM f{};
    f.pConfig = c;
    const auto* frame = frame_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_FRAME]);
    // The stamp is two 32-bit words with the low one first: {5, 1} becomes 4294967301.
    if (frame) f.nTimeUs = uint64_t(frame->nTimeStamp[1]) << 32 | frame->nTimeStamp[0];
    f.nAewbBuffer = stats_buffer(item, p->aOffsets[MSP_NODE_3A_SLOT_AEWB]);
    f.nAfBuffer = stats_buffer(item, p->aOffsets[MSP_NODE_3A_SLOT_AF]);
    const auto* rep = static_cast<const MSP_3A_EXPOSURE_REPORT*>(record_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_EXPOSURE]));
    // Either field holding the no-report value makes the whole report unusable. The flag is then
    // dropped, so the values left from an earlier frame do not pass for this frame's.
    if (rep && rep->nExposure != MSP_3A_NO_EXPOSURE_REPORT && rep->nGain != MSP_3A_NO_EXPOSURE_REPORT) {
        q->tExposureHint.nExposure = rep->nExposure;
        q->tExposureHint.nGain = uint16_t(rep->nGain);
        q->tExposureHint.bFlag = 1;
    } else {
        q->tExposureHint.bFlag = 0;
    }
    // The frame number is taken even when the exposure values are unusable, cut to 16 bits: 65537
    // becomes 1.
    if (rep) f.nFrame = uint16_t(rep->nFrame);
    const uint8_t* sys = c->pSysConfig;
    // The faces go to the 3A when the configuration asks for face regions
    // or the camera runs face detection.
    const bool faces = sys && (sys[SYS_CONFIG_3A_FACE_REGIONS] || (c->tCamera.pConfig && c->tCamera.pConfig->bFaceDetect));
    if (faces) {
        // The faces of this frame: the face list of the set's copy of the
        // owner data (its camera context), where the face-detection node
        // put it.
        const OWNER_DATA* d = owner_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_OWNER_COPY]);
        // Inside this block the name means the list and hides the flag tested above.
        FD_FACE_LIST faces;
        // The old count and first rectangle are kept just so that the trace below is written on a
        // change and not on each frame.
        const uint32_t wasCount = q->tFaces.nCount;
        const MSP_3A_RECT wasFirst = q->tFaces.aRects[0];
        MSP_3A_INC_SetFaceRegions(&q->tFaces, faces_of(&(d ? d : c)->tCamera.tFaces, frame, &faces));
        const MSP_3A_RECT& first = q->tFaces.aRects[0];
        if (q->tFaces.nCount != wasCount || (q->tFaces.nCount && memcmp(&first, &wasFirst, sizeof first) != 0))
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "3a face regions %u, the first %d %d %d %d",
                                unsigned(q->tFaces.nCount), int(first.nLeft), int(first.nTop), int(first.nWidth),
                                int(first.nHeight));
    } else if (sys && sys[SYS_CONFIG_3A_ROI_ENABLE] && frame) {
        // Reached when faces are not asked for: both sources write the same tFaces block, and
        // faces take precedence over the host's region.
        MSP_3A_RECT roi;
        memcpy(&roi, sys + SYS_CONFIG_3A_ROI_RECT, sizeof roi);
        const MSP_3A_RECT crop{int32_t(frame->nXOffset), int32_t(frame->nYOffset), int32_t(frame->nValidWidth),
                               int32_t(frame->nValidHeight)};
        MSP_3A_INC_SetRoiRegions(&q->tFaces, &roi, 1, &crop);
    }
    // If the provider fails, neither port reports the frame, and the last focus status stays as it
    // was.
    if (MSP_process(p->hProvider, &f, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t st = c->aCam2AStatus[0].af.status;
    // Statuses 1 and 2 both count as ended, and just the step into that pair is reported on port
    // 1. For the statuses 3, 1, 1, 2, 3, 2 that happens at the first 1 and at the last 2. The old
    // status must be updated after this test.
    if ((st == 1 || st == 2) && p->nLastFocusStatus != 1 && p->nLastFocusStatus != 2) report(h, MSP_DATA_EVENT, 1, item);
    p->nLastFocusStatus = st;
    report(h, MSP_DATA_EVENT, 0, item);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_config(MSP_HANDLE h, uint32_t index, void* item) {
    MSP_NODE_3A_PRIVATE* p = private_of(h);
    MSP_3A_PENDING_CONFIG* q = pending_of(p);
    if (!p || !item || !q) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* c = owner_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_OWNER]);
    auto* d = owner_slot(item, p->aOffsets[MSP_NODE_3A_SLOT_OWNER_COPY]);
    if (!c) c = p->pConfig;
    // Without a copy in the set, both names refer to the same owner data and the fit size is
    // simply read twice.
    if (!d) d = c;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    MSP_3A_INC_SetGeometry(&q->tGeometry, c);
    if (d->pSysConfig) {
        uint32_t fw = 0, fh = 0;
        memcpy(&fw, d->pSysConfig + SYS_CONFIG_3A_FIT_WIDTH, 4);
        memcpy(&fh, d->pSysConfig + SYS_CONFIG_3A_FIT_HEIGHT, 4);
        // The fit size of the set's copy overrides the one SetGeometry took from the main owner
        // data; a width of 0 leaves that one standing.
        if (fw) q->tGeometry.tRectB = {0, 0, int32_t(fw), int32_t(fh)};
    }
    q->tFrameRate = {1, 1, fps_of(frame_rate_q16(c), true)};
    MSP_3A_INC_SetFocusRegionBlock(&q->tFocusRegion, d->pSysConfig);
    const uint32_t cam = camera_index_of(c);
    // Another camera index needs the full stop, close and open sequence, while an unchanged index
    // goes straight on to the settings.
    if (cam != p->nCameraIndex) {
        p->nCameraIndex = cam;
        if (restart(p, c) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
    }
    // The settings in the owner data are renewed before the provider's config call, which receives
    // that owner data through prm.
    if (MSP_3A_INC_ConfigToSettings(c->pSysConfig, &c->aCam2ASettings[0]) != 0) return MSP_ERROR_BAD_PARAMETER;
    MSP_3A_PARAM prm{q, c};
    MSP_config(p->hProvider, index, &prm);
    return MSP_ERROR_NONE;
}

// Checks its arguments and answers nothing; the parameter is left unwritten.
MSP_ERROR_TYPE n_query(MSP_HANDLE h, uint32_t, void* param) {
    if (!private_of(h) || !param) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    return MSP_ERROR_NONE;
}

#include "node_3A_lifecycle.h"

// Close and deinit pass this node's record to helpers from the included lifecycle source.
MSP_ERROR_TYPE n_close(MSP_HANDLE h) { return node3a_close(private_of(h)); }

MSP_ERROR_TYPE n_deinit(MSP_HANDLE h) { return node3a_deinit(h, private_of(h)); }

}  // namespace

// Sets the operation table, then leaves the rest to node3a_make, which is given the two record
// types, the provider's name and the deinit function; its result is the result of the init.
extern "C" MSP_ERROR_TYPE MSP_NODE_3A_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->open = n_open;
    h->control = n_control;
    h->process = n_process;
    h->config = n_config;
    h->query = n_query;
    h->close = n_close;
    h->deInit = n_deinit;
    return node3a_make<MSP_NODE_3A_PRIVATE, MSP_3A_PENDING_CONFIG>(h, "MSP.3A", n_deinit);
}
