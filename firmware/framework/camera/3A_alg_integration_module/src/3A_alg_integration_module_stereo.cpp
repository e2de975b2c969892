// "MSP.NODE.3A_stereo": the two-camera 3A pipe node (see msp_node_3A.h).
// It differs from the one-camera node in its eleven slots, its provider
// ("MSP.3A_stereo"), no camera switch and no exposure-pair saving, and in
// refusing scene presets (the two-camera framework gives none).
#define VKMM_OSAL_TRACE_FILE "src/3A_alg_integration_module_stereo"
#include <string.h>

#include "bufmgr.h"
#include "msp_node_3A.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Only writes a trace line; it neither returns nor sets a result, so the code around each use
// still decides what the caller gets.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

// Slots of the two-camera node.
enum { S_OWNER = 0, S_COPY, S_FRAME1, S_FRAME2, S_AEWB1, S_AEWB2, S_AF1, S_AF2, S_UNUSED, S_EXP1, S_EXP2 };

// A null handle and a node without a private block both give null, so callers test one pointer.
// node3a_deinit clears pCompPrivate, which makes later calls on the handle end in that test.
MSP_NODE_3A_STEREO_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_3A_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The pending record is the link's work block, made by node3a_make. Node and provider share it:
// the node fills it here and hands it over inside MSP_3A_PARAM.
MSP_3A_STEREO_PENDING_CONFIG* pending_of(MSP_NODE_3A_STEREO_PRIVATE* p) {
    return p && p->pLink ? static_cast<MSP_3A_STEREO_PENDING_CONFIG*>(p->pLink->pWorkBlock) : nullptr;
}

#include "node_3A_items.h"

// Fills the owner's descriptor with a zeroed buffer of the size the provider asks for, and notes
// it in *own. That note is what lets node3a_close free the node's buffers without touching one the
// owner supplied.
void allocate_buffer(MSP_NODE_3A_STEREO_PRIVATE* p, OWNER_BUFFER_DESC* d, uint32_t query, void** own) {
    // A buffer already present is kept and *own stays as it was: an owner's buffer is never
    // claimed, and one from an earlier start is not allocated twice.
    if (d->pBuffer) return;
    // Stays 0 if the provider gives no size, which then takes the same error path as a failed
    // allocation.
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

// Brings the provider up in a fixed order: pending record, open, restore, buffers, then the AE/AWB
// start command.
MSP_ERROR_TYPE node_start(MSP_HANDLE h, MSP_NODE_3A_STEREO_PRIVATE* p, MSP_NODE_CONTEXT* ctx) {
    // pArg points to a pointer to the owner data, so both levels are checked before use.
    if (!ctx || !ctx->pArg || !*static_cast<OWNER_DATA**>(ctx->pArg)) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    OWNER_DATA* c = *static_cast<OWNER_DATA**>(ctx->pArg);
    p->pConfig = c;
    if (ctx->pNodeParam) memcpy(p->aOffsets, ctx->pNodeParam, sizeof p->aOffsets);
    p->nCameraContext = c->nCameraContext;
    MSP_3A_STEREO_PENDING_CONFIG* q = pending_of(p);
    // Must come before open, because prm hands this record to the provider.
    MSP_3A_stereo_INC_InitPendingConfig(q, c);
    MSP_3A_PARAM prm{q, c};
    if (static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->open(p->hProvider, &prm) != MSP_ERROR_NONE) NODE_ERR();
    // Restoring comes before allocate_buffer: a buffer found here may carry a saved context, while
    // one allocated below holds only zeros.
    if (c->tStored3AContext.pBuffer) MSP_query(p->hProvider, MSP_3A_QUERY_RESTORE_CTX, &c->tStored3AContext);
    allocate_buffer(p, &c->tStored3AContext, MSP_3A_QUERY_CTX_SIZE, &p->pStoredContext);
    allocate_buffer(p, &c->tMakerNote, MSP_3A_QUERY_MAKERNOTE_SIZE, &p->pMakerNote);
    MSP_control(p->hProvider, CAM3A_CMD_START_AEWB, &prm);
    c->h3AProvider = p->hProvider;
    report(h, MSP_OPEN_EVENT, 0, nullptr);
    return MSP_ERROR_NONE;
}

// Reads the results out of the provider before stopping and closing it. Without an argument it
// falls back on the owner remembered from the last start or processed item.
MSP_ERROR_TYPE node_stop(MSP_HANDLE h, MSP_NODE_3A_STEREO_PRIVATE* p, MSP_NODE_CONTEXT* ctx) {
    OWNER_DATA* c = ctx && ctx->pArg ? *static_cast<OWNER_DATA**>(ctx->pArg) : p->pConfig;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // Status is fetched for both cameras through this pair of pointers, the settings just for the
    // first camera.
    MSP_3A_STATUS_PAIR pair{&c->aCam2AStatus[0], &c->aCam2AStatus[1]};
    MSP_query(p->hProvider, MSP_3A_QUERY_STATUS, &pair);
    MSP_query(p->hProvider, MSP_3A_QUERY_SETTINGS, &c->aCam2ASettings[0]);
    // Saved into the same buffer that node_start restores from, so a stop followed by a start can
    // carry the 3A state over.
    if (c->tStored3AContext.pBuffer) MSP_query(p->hProvider, MSP_3A_QUERY_STORE_CTX, &c->tStored3AContext);
    if (c->tMakerNote.pBuffer) MSP_query(p->hProvider, MSP_3A_QUERY_MAKERNOTE, &c->tMakerNote);
    MSP_3A_PARAM prm{pending_of(p), c};
    MSP_control(p->hProvider, CAM3A_CMD_STOP_AEWB, &prm);
    MSP_control(p->hProvider, CAM3A_CMD_STOP_AF, &prm);
    MSP_ERROR_TYPE r = static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->close(p->hProvider);
    // The owner's pointer is cleared only if it still names this provider, so one set by another
    // node survives.
    if (c->h3AProvider == p->hProvider) c->h3AProvider = nullptr;
    report(h, MSP_CLOSE_EVENT, 0, nullptr);
    return r;
}

// Takes the alternate crop from the tree at pRoot when its number changes, and asks the provider
// to act on it through the HWSETS query.
MSP_ERROR_TYPE node_alt_config(MSP_NODE_3A_STEREO_PRIVATE* p, const MSP_NODE_3A_ALT_PARAM* a) {
    if (!a || !a->pRoot) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    uint8_t* sys = a->pRoot + SYS_CONFIG_OFFSET;
    if (sys[SYS_CONFIG_3A_SCENE_REQUEST] == 1) {
        // The two-camera framework has no scene presets: nothing is written.
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "3a scene preset not served by the two-camera 3A");
    }
    uint32_t hold = 0;
    memcpy(&hold, sys + SYS_CONFIG_3A_HOLD, 4);
    // Returns before the number is recorded, so a crop requested during a hold is still seen as
    // new on the first call after the hold ends.
    if (hold != 0) return MSP_ERROR_NONE;
    uint32_t number = 0, w = 0, hgt = 0;
    memcpy(&number, sys + SYS_CONFIG_3A_ALT_CROP_NUMBER, 4);
    // The number acts as a change counter: the same number again is ignored even if width or
    // height differ. It starts at 0, so 0 is no request on a new node.
    if (number == p->nAltCropNumber) return MSP_ERROR_NONE;
    p->nAltCropNumber = number;
    memcpy(&w, sys + SYS_CONFIG_3A_ALT_CROP_WIDTH, 4);
    memcpy(&hgt, sys + SYS_CONFIG_3A_ALT_CROP_HEIGHT, 4);
    if (MSP_3A_STEREO_PENDING_CONFIG* q = pending_of(p)) {
        q->tGeometry.tRectB = {0, 0, int32_t(w), int32_t(hgt)};
        q->tGeometry.bFlag = 1;
    }
    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "3a alternate crop height%d", int(hgt));
    return MSP_query(p->hProvider, MSP_3A_QUERY_HWSETS, p);
}

// Just stores the slot offsets; the provider is opened later, by the START command in node_start.
MSP_ERROR_TYPE n_open(MSP_HANDLE h, void* param) {
    MSP_NODE_3A_STEREO_PRIVATE* p = private_of(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    if (const auto* offsets = static_cast<const uint32_t*>(ctx->pNodeParam)) {
        memcpy(p->aOffsets, offsets, sizeof p->aOffsets);
        // The array must reach one word past the slots; the low 8 bits of that extra word are
        // kept. node_start copies the offsets alone.
        p->nAfterOffsets = uint8_t(offsets[MSP_NODE_3A_STEREO_SLOTS]);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_NODE_3A_STEREO_PRIVATE* p = private_of(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NONE;
    }
    MSP_ERROR_TYPE r;
    switch (cmd) {
    case MSP_INC_CMD_START: r = node_start(h, p, static_cast<MSP_NODE_CONTEXT*>(param)); break;
    case MSP_INC_CMD_STOP: r = node_stop(h, p, static_cast<MSP_NODE_CONTEXT*>(param)); break;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: r = node_alt_config(p, static_cast<const MSP_NODE_3A_ALT_PARAM*>(param)); break;
    default: return MSP_ERROR_FAIL;
    }
    if (r != MSP_ERROR_NONE) NODE_ERR();
    return r;
}

// Handles one item: finds its owner, refreshes the geometry if needed, gathers times and
// statistics, runs the provider and then reports. The pending record has to be up to date before
// MSP_process.
MSP_ERROR_TYPE n_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_STEREO_PRIVATE* p = private_of(h);
    MSP_3A_STEREO_PENDING_CONFIG* q = pending_of(p);
    if (!p || !item || !q) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* c = owner_slot(item, p->aOffsets[S_OWNER]);
    // An item without an owner uses the last one seen; an owner that came with the item is
    // remembered for later items and for node_stop.
    if (!c) c = p->pConfig;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->pConfig = c;
    // Everything that triggers a new geometry. The last two words stay 0 without a SYS_CONFIG. An
    // input left out of this key would not cause a refresh when it changes.
    uint32_t key[8] = {c->nRawWidth, c->nRawHeight, c->nAspectNum, c->nAspectDen, c->nSensorTiming,
                       c->nSensorModeClock, 0, 0};
    if (c->pSysConfig) {
        memcpy(&key[6], c->pSysConfig + SYS_CONFIG_3A_FIT_WIDTH, 4);
        memcpy(&key[7], c->pSysConfig + SYS_CONFIG_3A_FIT_HEIGHT, 4);
    }
    if (memcmp(key, p->aGeometryKey, sizeof key) != 0) {
        memcpy(p->aGeometryKey, key, sizeof key);
        MSP_3A_INC_SetGeometry(&q->tGeometry, c);
    }
    MSP_3A_STEREO_PROCESS_PARAM f{};
    f.pConfig = c;
    const uint32_t frames[2] = {S_FRAME1, S_FRAME2}, aewb[2] = {S_AEWB1, S_AEWB2}, af[2] = {S_AF1, S_AF2};
    for (uint32_t k = 0; k < 2; ++k) {
        if (const auto* fr = frame_slot(item, p->aOffsets[frames[k]]))
            f.nTimeUs[k] = uint64_t(fr->nTimeStamp[1]) << 32 | fr->nTimeStamp[0];
        f.nAewbBuffer[k] = stats_buffer(item, p->aOffsets[aewb[k]]);
        f.nAfBuffer[k] = stats_buffer(item, p->aOffsets[af[k]]);
    }
    // The exposure hint is the first camera's report.
    const auto* rep = static_cast<const MSP_3A_EXPOSURE_REPORT*>(record_slot(item, p->aOffsets[S_EXP1]));
    // Both halves must be present; a report with just exposure or just gain counts as none.
    if (rep && rep->nExposure != MSP_3A_NO_EXPOSURE_REPORT && rep->nGain != MSP_3A_NO_EXPOSURE_REPORT) {
        q->tExposureHint = {1, rep->nExposure, uint16_t(rep->nGain)};
    } else {
        // The record outlives the item, so without this the hint of an earlier frame would be used
        // again.
        q->tExposureHint.bFlag = 0;
    }
    if (MSP_process(p->hProvider, &f, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint8_t st = c->aCam2AStatus[0].af.status;
    // Event 1 marks the step into focus status 1 or 2, not a move between them: statuses 0, 1, 2,
    // 0, 2 report it at the second and fifth item. The start value 4 lets a first status of 1
    // count.
    if ((st == 1 || st == 2) && p->nLastFocusStatus != 1 && p->nLastFocusStatus != 2) report(h, MSP_DATA_EVENT, 1, item);
    p->nLastFocusStatus = st;
    report(h, MSP_DATA_EVENT, 0, item);
    return MSP_ERROR_NONE;
}

// Rebuilds the pending record and the first camera's settings from the configuration, then passes
// index on to the provider.
MSP_ERROR_TYPE n_config(MSP_HANDLE h, uint32_t index, void* item) {
    MSP_NODE_3A_STEREO_PRIVATE* p = private_of(h);
    MSP_3A_STEREO_PENDING_CONFIG* q = pending_of(p);
    if (!p || !item || !q) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* c = owner_slot(item, p->aOffsets[S_OWNER]);
    auto* d = owner_slot(item, p->aOffsets[S_COPY]);
    if (!c) c = p->pConfig;
    // With no copy slot the owner serves as both. After the check on c below, d is non-null too.
    if (!d) d = c;
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    MSP_3A_INC_SetGeometry(&q->tGeometry, c);
    // The rate is 16.16 fixed point and its whole part is kept: 0x1E0000 gives 30.
    q->tFrameRate = {1, 1, d->nFrameRate >> 16};
    MSP_3A_INC_SetFocusRegionBlock(&q->tFocusRegion, d->pSysConfig);
    if (MSP_3A_stereo_INC_ConfigToSettings(c->pSysConfig, &c->aCam2ASettings[0]) != 0) return MSP_ERROR_BAD_PARAMETER;
    MSP_3A_PARAM prm{q, c};
    MSP_config(p->hProvider, index, &prm);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE n_query(MSP_HANDLE h, uint32_t, void* param) {
    if (!private_of(h) || !param) {
        NODE_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    return MSP_ERROR_NONE;
}

#include "node_3A_lifecycle.h"

MSP_ERROR_TYPE n_close(MSP_HANDLE h) { return node3a_close(private_of(h)); }

// node3a_deinit runs the close step itself, so the buffers are freed even if n_close was not
// called.
MSP_ERROR_TYPE n_deinit(MSP_HANDLE h) { return node3a_deinit(h, private_of(h)); }

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_stereo_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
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
    // n_deinit goes along because node3a_make calls it when the provider cannot be made, after the
    // private block is attached to h.
    return node3a_make<MSP_NODE_3A_STEREO_PRIVATE, MSP_3A_STEREO_PENDING_CONFIG>(h, "MSP.3A_stereo", n_deinit);
}
