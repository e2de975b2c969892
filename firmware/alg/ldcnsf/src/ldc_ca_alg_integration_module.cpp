// "MSP.NODE.LDC_CA": the lens-distortion engine over raw Bayer frames, in
// place in the pipe (see msp_node_ldcnsf.h). The provider lives only within
// a frame; its output event replaces the input frame of the message with
// the corrected one.
#define VKMM_OSAL_TRACE_FILE "src/ldc_ca_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "dcc_server.h"
#include "iss_profile.h"
#include "ldcnsf_node_common.h"
#include "msp_node_ldcnsf.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Corrects one raw Bayer frame per process call, with an MSP.LDCNSF instance made and destroyed
// inside that call. Config fills the create parameters from the input frame; process then maps a
// tuning record over them, allocates an output frame and queues both buffers. The provider's
// callback counts the two buffer events in eState, swaps the output frame into the message slot
// and releases the semaphore process waits on. Open, process and close each demand a particular
// eState, and frames pass through unchanged until a start arrives and while the node is bypassed.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

using namespace ldcnsf_node;

#define LUT_16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
// Sixteen groups of sixteen give the 256 entries that pusLut and ausLut hold.
#define LUT_256(v) \
    LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), \
        LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v), LUT_16(v)

extern "C" {

const uint16_t LDC_CA_LUT_UNITY[256] = {LUT_256(8192)};
// 7373 / 8192 is 0.90, so this table is flat at nine tenths of the unity table.
const uint16_t LDC_CA_LUT_090[256] = {LUT_256(7373)};
// Stands in when the tuning query for component 23 yields no record. The initialiser is
// positional, so it must follow the field order of LDCNSF_LDC_DCC_RECORD: pixel pad 6, right shift
// 15, the four gains 32, then a flat table.
const LDCNSF_LDC_DCC_RECORD LDC_CA_LDC_DCC_DEFAULT = {
    0, 0, 6, 0, 0, {4096, 0, 0, 0, 4096, 0}, 0, 0, 320, 240, 0, 15, 32, 32, 32, 32, {LUT_256(8192)},
};

}  // extern "C"

namespace {

using P = LDC_CA_NODE_PRIVATE;

// Config's result for a frame whose format is not 18, 19, 20, 22 or 23.
constexpr uint32_t kStatusFormat = 1282;
constexpr uint32_t kEventStart = 0x1014, kEventEnd = 0x1015;

// The lengths of these four tables (18, 16, 12, 4) are those the provider's noise-filter
// parameters call for. They are static, so the pointers config stores stay valid after it returns.
const int16_t kThreshold[18] = {7, -4, 15, 0, 10, 0, 3, 23, 4, 25, 3, 17, 5, 8, 6, 8, 5, 6};
const int16_t kShading[16] = {0, 0, -2297, 2825, -3331, 3038, 1, 11, 11, 9, 1, 10, 12, 32, 76, 256};
const int16_t kEdge[12] = {1, 5, 18, 18, 3, 10, 23, 36, 3, 7, 20, 33};
const int16_t kDesaturation[4] = {16, 8, 32, 96};

// Accepts a null handle because the methods call it before they check their arguments.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

void report(MSP_HANDLE h, void* msg) { CamAlg_Report(h, MSP_DATA_EVENT, 0, msg); }

// One plane of a raw frame into the descriptor (the planes of every raw
// format the node takes, the packed ones among them).
void raw_descriptor(MSP_BUFFER_TYPE* b, const BUFMGR_FRAME* f, uint32_t port, void* msg) {
    // Clears the whole descriptor first, so the planes and fields not set below are zero.
    memset(b, 0, sizeof *b);
    // 0 marks the input and 1 the output; the callback tells the two events apart by the same
    // numbers.
    b->nPortIndex = port;
    b->nNumPlanes = 1;
    b->pBuffer[0] = f->pPlane[0];
    // Bytes of the plane with its line padding: a stride of 4096 and 1000 rows give 4096000.
    b->nAllocLen[0] = f->nStride * f->nHeight;
    b->nStride[0] = f->nStride;
    b->nTimeStamp[0] = f->nTimeStamp[0], b->nTimeStamp[1] = f->nTimeStamp[1];
    // Carries the frame message through the provider, so the callback can find the slot to
    // replace.
    b->pAppPrivate = msg;
}

// Moves the node from closed (0) to open (1). pNodeParam must point to at least four 32-bit words,
// the slot numbers.
MSP_ERROR_TYPE ca_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* nc = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!h || !nc || !p || p->eState != 0 || !nc->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* o = static_cast<const uint32_t*>(nc->pNodeParam);
    p->eState = 1;
    p->pDoneMessage = nullptr;
    p->hLdcNsf = nullptr;
    p->ulUnusedSlot0 = o[0], p->ulContextSlot = o[1], p->ulInputSlot = o[2], p->ulUnusedSlot1 = o[3];
    return MSP_ERROR_NONE;
}

// Commands 0, 4 and 5 are start, stop and configuration update; others fail.
MSP_ERROR_TYPE ca_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: {
        if (!param || !p) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // The pipe's start record (its frame region's allocator).
        AIBH_BUFFER_ALLOC* alloc = nullptr;
        if (!start_arg(param, &alloc)) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        p->hFrameAllocator = alloc;
        p->bNotStarted = 0;
        return MSP_ERROR_NONE;
    }
    case 4:
        // Stop only raises the flag: the allocator, the bypass state and the last generation are
        // kept for the next start.
        if (p) p->bNotStarted = 1;
        return MSP_ERROR_NONE;
    case 5: {
        const auto* u = static_cast<const LDCNSF_UPDATE_PARAM*>(param);
        if (!p || !u) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // Returns before the generation is recorded, so an update ignored ahead of the start still
        // takes effect if it is sent again afterwards.
        if (p->bNotStarted || u->nTag != LDCNSF_UPDATE_TAG) return MSP_ERROR_NONE;
        // A repeated generation is already applied and changes nothing.
        if (u->ulGeneration == p->ulLastGeneration) return MSP_ERROR_NONE;
        p->ulLastGeneration = u->ulGeneration;
        // Bypass is the default; only a configuration with a lens part and a non-zero ucCaEnable
        // lifts it, so a null root leaves the node bypassed.
        p->bBypass = 1;
        if (const LDCNSF_CAM_CONFIG* g = u->pRoot ? lens_of(u->pRoot->pConfig) : nullptr)
            if (g->ucCaEnable) p->bBypass = 0;
        return MSP_ERROR_NONE;
    }
    default: NODE_ERR(); return MSP_ERROR_FAIL;
    }
}

// Prepares tCreateParams for process, which opens the provider with them. Before a start it
// succeeds without touching them.
MSP_ERROR_TYPE ca_config(MSP_HANDLE h, uint32_t, void* msg) {
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bNotStarted) return MSP_ERROR_NONE;
    const BUFMGR_FRAME* f = frame_at(msg, p->ulInputSlot);
    if (!f) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    cp.ulComputeWidth = f->nWidth, cp.ulComputeHeight = f->nHeight;
    // The 0.90 table serves the packed and 8-bit formats; the 16-bit formats 18 and 19 switch to
    // unity.
    const uint16_t* table = LDC_CA_LUT_090;
    switch (f->eFormat) {
    case 18:
    case 19: cp.eInputFormat = MSP_LDCNSF_BAYER_FORMAT_16BIT, table = LDC_CA_LUT_UNITY; break;
    case 20: cp.eInputFormat = MSP_LDCNSF_BAYER_FORMAT_12BIT_PACKED; break;
    case 22: cp.eInputFormat = MSP_LDCNSF_BAYER_FORMAT_8BIT_A; break;
    case 23: cp.eInputFormat = MSP_LDCNSF_BAYER_FORMAT_8BIT_B; break;
    default: return kStatusFormat;
    }
    // The corrected frame takes the input's place in the message, so its format has to stay the
    // same.
    cp.eOutputFormat = cp.eInputFormat;
    // The output stride is provisional: process overwrites it with that of the frame it allocates.
    cp.ulInputStride = cp.ulOutputStride = f->nStride;
    cp.eOperateMode = MODE_LDC;
    cp.ucLdcInitColor = 0;
    cp.usLdcPixelPad = 3;
    cp.usLdcInitX = cp.usLdcInitY = 0;
    // The create parameters hold const pointers, but the records behind them are this node's own,
    // allocated in init, so they may be written here.
    auto* lens = const_cast<MSP_LDCNSF_LENS_PARAMS*>(cp.ptLdcLensParams);
    auto* k = const_cast<MSP_LDCNSF_LENS_COEFFS*>(lens->ptLensCoeffs);
    lens->usLensCentreX = 320, lens->usLensCentreY = 240;
    cp.ucLdcYInterpolation = 1;
    k->ucKvL = k->ucKhL = k->ucKvU = k->ucKhR = 210;
    k->usRth = 0;
    k->pusLut = table;
    k->ucShift = 11;
    // Coefficients a and e are 4096 and the rest 0: x and y map onto themselves with no shift.
    static const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};
    memcpy(const_cast<int16_t*>(cp.psLdcAffine), kIdentity, sizeof kIdentity);
    MSP_LDCNSF_NSF_PARAMS& n = cp.tNsfParams;
    n.bLumaEnable = n.bChromaEnable = 0;
    n.ucLumaOption = n.ucChromaOption = n.ucNsfControl = 1;
    n.eThresholdSel = n.eShadingSel = n.eEdgeSel = n.eDesaturationSel = 1;
    n.psThreshold = kThreshold, n.psShading = kShading, n.psEdge = kEdge, n.psDesaturation = kDesaturation;
    return MSP_ERROR_NONE;
}

// Common exit for failures once a frame's work has begun. It reopens the node for the next frame
// and still hands the message on. The caller must first release the output frame and destroy the
// provider, as the handle is dropped here.
MSP_ERROR_TYPE ca_fail(MSP_HANDLE h, P* p, void* msg) {
    p->eState = 1;
    p->pDoneMessage = nullptr;
    p->hLdcNsf = nullptr;
    report(h, msg);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE ca_process(MSP_HANDLE h, void* msg, uint32_t) {
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    BUFMGR_FRAME* f = frame_at(msg, p->ulInputSlot);
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const LDCNSF_CAM_CONFIG* g = lens_of(c);
    // A camera without a configuration record (or without its lens part)
    // runs the node bypassed, as a CA byte of 0 does (the part's byte as the
    // frame finds it: the camera's own configuration updates do not come
    // in this build's update record).
    if (p->bNotStarted || p->bBypass || (c && (!g || !g->ucCaEnable))) {
        report(h, msg);
        p->pDoneMessage = nullptr;
        ISS_ProfileLog3(kEventEnd, 0, 0);
        return MSP_ERROR_NONE;
    }
    // Reached with no input frame or no camera context; the message is still reported so that the
    // pipe gets it back.
    if (!f || !g) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    DccConditions cond;
    memset(&cond, 0, sizeof cond);
    // Mode 2 picks use case 8, the capture tuning; other modes use 0.
    cond.useCase = g->ucMode == 2 ? 8 : 0;
    cond.condition1 = c->ulExposureTime, cond.condition0 = c->usTuningCondition2, cond.condition2 = c->ulTuningCondition3;
    // The copy inherits format, size and time stamps; the fields describing the input's own memory
    // are reset before the allocation.
    p->tOutFrame = *f;
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    LDC_CA_INC_SetLdcParams(&cp, query_ldc(c->hDccServer, 23, &cond, &p->tLdcRecord) ? &p->tLdcRecord
                                                                                       : &LDC_CA_LDC_DCC_DEFAULT);
    BUFMGR_FRAME& o = p->tOutFrame;
    o.nRefCount = 0;
    o.nAllocWidth = o.nWidth;
    o.nXOffset = o.nYOffset = 0;
    o.nValidWidth = o.nWidth, o.nValidHeight = o.nHeight;
    // Without this the copy would still point at the input's planes.
    for (uint32_t k = 0; k < 4; ++k) o.pPlane[k] = BUFMGR_NO_PLANE, o.h2D[k] = BUFMGR_NO_2D_HANDLE;
    o.b2D = 0;
    if (BufMgr_AllocFrame(&o, p->hFrameAllocator) != MSP_ERROR_NONE) {
        NODE_ERR();
        return ca_fail(h, p, msg);
    }
    // Copied after the allocation, so the output carries the input's windows whatever the
    // allocation left there.
    memcpy(o.tRefWindow, f->tRefWindow, sizeof o.tRefWindow);
    // Must precede open, which receives the stride through cp.
    cp.ulOutputStride = o.nStride;
    MSP_BUFFER_TYPE bin, bout;
    raw_descriptor(&bin, f, 0, msg);
    raw_descriptor(&bout, &o, 1, msg);
    // Set before the buffers are queued, because the callback rejects events in any state but 2
    // and 3.
    p->eState = 2;
    ISS_ProfileLog3(kEventStart, 0, 0);
    if (MSP_init(&p->hLdcNsf, "MSP.LDCNSF", MSP_PROFILE_REMOTE, &p->tCallback) != MSP_ERROR_NONE || !p->hLdcNsf) {
        NODE_ERR();
        BufMgr_ReleaseFrame(&o, p->hFrameAllocator);
        return ca_fail(h, p, msg);
    }
    auto* pr = static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf);
    if (pr->open(pr, &cp) != MSP_ERROR_NONE) {
        NODE_ERR();
        MSP_deInit(p->hLdcNsf);
        BufMgr_ReleaseFrame(&o, p->hFrameAllocator);
        return ca_fail(h, p, msg);
    }
    // Both descriptors live on this stack; on success the wait below keeps them in place until
    // both events have come.
    if (MSP_process(pr, &bin, 0) != MSP_ERROR_NONE || MSP_process(pr, &bout, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        pr->close(pr);
        MSP_deInit(p->hLdcNsf);
        BufMgr_ReleaseFrame(&o, p->hFrameAllocator);
        return ca_fail(h, p, msg);
    }
    // Waits without a time limit; the callback releases it at the second event, with pDoneMessage
    // set by the output event.
    VKMM_OSAL_ObtainSemaphore(p->hDoneSem, VKMM_OSAL_SUSPEND);
    report(h, p->pDoneMessage);
    pr->close(pr);
    MSP_deInit(p->hLdcNsf);
    p->hLdcNsf = nullptr;
    p->pDoneMessage = nullptr;
    ISS_ProfileLog3(kEventEnd, 0, 0);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ca_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE ca_close(MSP_HANDLE h) {
    P* p = priv(h);
    // State 1 is required, so a close during a frame is refused.
    if (!h || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->eState = 0;
    p->pDoneMessage = nullptr;
    p->hLdcNsf = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ca_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!h || !p || p->eState != 0) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Balances the count taken at the end of init; the last node counted out stops the coprocessor
    // run-time.
    node_count_out();
    // Has to come before p is freed, since the records are reached through it.
    free_ldc_records(&p->tCreateParams);
    VKMM_OSAL_DeleteSemaphore(p->hDoneSem);
    VKMM_OSAL_Free(p);
    // Later calls on the handle then find no private data and fail.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

void LDC_CA_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSF_LDC_DCC_RECORD* r) { LDCNSF_INC_SetLdcParams(cp, r); }

// Takes one event per buffer, in either order: eState goes 2 to 3 on the first and 3 to 4 on the
// second. An event in another state is an error.
MSP_ERROR_TYPE MSP_NODE_LDC_CA_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer) {
    P* p = priv(appData);
    if (!hProvider || !appData || !buffer || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (event != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    // The port argument is an index carried in a pointer, not an address.
    const uintptr_t k = uintptr_t(port);
    if (k != 0 && k != 1) return MSP_ERROR_NONE;
    if (p->eState == 2) {
        p->eState = 3;
    } else if (p->eState == 3) {
        p->eState = 4;
    } else {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (k == 1) {
        void* m = static_cast<MSP_BUFFER_TYPE*>(buffer)->pAppPrivate;
        if (BUFMGR_FRAME* f = frame_at(m, p->ulInputSlot)) {
            // The slot owned the input frame; it is released before the slot is overwritten with
            // the corrected frame.
            BufMgr_ReleaseFrame(f, p->hFrameAllocator);
            *f = p->tOutFrame;
        }
        p->pDoneMessage = m;
    }
    if (p->eState == 4) {
        // Back to open before the semaphore is released, so that process returns with the node
        // ready for the next frame or a close.
        p->eState = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDoneSem);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_LDC_CA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The method list is positional: open, control, process, config, query, close, deinit.
    P* p = new_private<P>(h, {ca_open, ca_control, ca_process, ca_config, ca_query, ca_close, ca_deinit});
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (!alloc_ldc_records(&p->tCreateParams)) {
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->tCallback.pAppData = h;
    // Frames pass on until a start hands the node its own record.
    p->bNotStarted = 1;
    p->tCallback.MSP_callback = MSP_NODE_LDC_CA_callback;
    if (VKMM_OSAL_CreateSemaphore(&p->hDoneSem, 0) != VKMM_OSAL_ERR_NONE) {
        free_ldc_records(&p->tCreateParams);
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The private data is attached and the node counted only after every allocation has succeeded,
    // so the failure paths above have just their own memory to undo.
    h->pCompPrivate = p;
    node_count_in();
    return MSP_ERROR_NONE;
}

}  // extern "C"
