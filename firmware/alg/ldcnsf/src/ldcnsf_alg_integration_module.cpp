// The lens-distortion and noise-filter pipe nodes (see msp_node_ldcnsf.h).
#define VKMM_OSAL_TRACE_FILE "src/ldcnsf_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "dcc_server.h"
#include "ip_run.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "ldcnsf_node_common.h"
#include "msp_node_ldcnsf.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Only traces the fault: it neither returns nor changes state. Callers choose the result
// themselves, and some return MSP_ERROR_NONE after it.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

using namespace ldcnsf_node;

extern "C" {

// The fallback noise-filter tuning. node_process uses it when the tuning context has the filter
// off or query_nsf finds no record, and defaults() passes four of its tables to set_defaults at
// configuration.
const LDCNSF_NSF_DCC_RECORD LDCNSF_NSF_DCC_DEFAULT = {
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    {7, -4, 15, 0, 10, 0, 3, 23, 4, 25, 3, 17, 5, 8, 6, 8, 5, 6},
    {0, 0, -2509, 3043, -3568, 3236, 1, 11, 11, 9, 1, 10, 12, 32, 79, 256},
    {1, 5, 18, 18, 3, 10, 23, 36, 3, 7, 20, 33},
    {16, 8, 32, 96},
};

// The fallback lens tuning, used by node_process when the distortion stage is off or query_ldc
// finds no record.
const LDCNSF_LDC_DCC_RECORD LDCNSF_LDC_DCC_DEFAULT = {
    0, 0, 6, 1, 0, {4096, 0, 0, 0, 4096, 0}, 0, 0, 320, 240, 0, 5, 210, 210, 210, 210, {LDCNSF_FLAT_LUT_256},
};

// 8192 - 0.02 i^2 rounded: (819200 - 2 i^2 + 50) / 100 in integers.
#define LUT_E(i) uint16_t((819200 - 2 * (i) * (i) + 50) / 100)
// The helpers only ever add to their argument, and LUT_E puts it in parentheses before squaring,
// so a nested sum such as i + 4 + 1 expands correctly.
#define LUT_E4(i) LUT_E(i), LUT_E(i + 1), LUT_E(i + 2), LUT_E(i + 3)
#define LUT_E16(i) LUT_E4(i), LUT_E4(i + 4), LUT_E4(i + 8), LUT_E4(i + 12)
#define LUT_E64(i) LUT_E16(i), LUT_E16(i + 16), LUT_E16(i + 32), LUT_E16(i + 48)
// Built entirely by the preprocessor, so the table needs no start-up code. Entry 0 is 819250 / 100
// = 8192, entry 10 is (819250 - 200) / 100 = 8190 and entry 255 is (819250 - 130050) / 100 = 6892.
const uint16_t LDCNSF_DEFAULT_LUT[256] = {LUT_E64(0), LUT_E64(64), LUT_E64(128), LUT_E64(192)};

}  // extern "C"

namespace {

using P = LDCNSF_NODE_PRIVATE;

// Gives null for a null handle and also for a component whose private record is not set or already
// freed, which is why the operations test the result before using it.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

// The capture variants build a provider for each processed frame and release it after that frame.
// The preview variant keeps one from start to stop.
bool capture(const P* p) { return p->eVariant == LDCNSF_NODE_CAPMAIN || p->eVariant == LDCNSF_NODE_CAPTHUMB || p->eVariant == LDCNSF_NODE_CAPSNAP; }
// These two variants take their size from the output rectangle in the camera configuration and
// place the picture inside the preview frame. The other two take the valid size of the input
// frame.
bool preview_geometry(const P* p) { return p->eVariant == LDCNSF_NODE_PRV || p->eVariant == LDCNSF_NODE_CAPSNAP; }

// Builds the key for the tuning queries. The main image and the thumbnail take exposure and
// condition 0 from the tuning context under use case 8; the other variants take them from the
// camera context under use case 2. Condition 2 comes from the camera context for every variant.
// Either context may be null, and its fields then stay zero.
void conditions(const P* p, const CAM_ALG_CONTEXT* t, const CAM_ALG_CONTEXT* c, DccConditions* cond) {
    memset(cond, 0, sizeof *cond);
    const bool capTuning = p->eVariant == LDCNSF_NODE_CAPMAIN || p->eVariant == LDCNSF_NODE_CAPTHUMB;
    const CAM_ALG_CONTEXT* src = capTuning ? t : c;
    cond->useCase = capTuning ? 8 : 2;
    if (src) cond->condition1 = src->ulExposureTime, cond->condition0 = src->usTuningCondition2;
    if (c) cond->condition2 = c->ulTuningCondition3;
    if (const LDCNSF_CAM_CONFIG* g = lens_of(c)) cond->conditions3to11[6] = g->ulTuningCondition;
}

// ---- operations ---------------------------------------------------------------------------

MSP_ERROR_TYPE node_open(MSP_HANDLE h, void* param) {
    // eState is 0 when closed, 1 when open and idle, and 2 while a frame is with the provider.
    // Opening is accepted only from 0 and needs a descriptor, whose slot list is read in the fixed
    // order tuning context, camera context, input, output, unused.
    P* p = priv(h);
    auto* nc = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!h || !nc || !p || p->eState != 0 || !nc->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* d = static_cast<const LDCNSF_NODE_DESC*>(nc->pNodeParam);
    p->eState = 1;
    p->hLdcNsf = nullptr;
    // eConfigFormat keeps the requested format, while eOutFormat is worked out again at each
    // configuration and may differ from it.
    p->eConfigFormat = p->eOutFormat = d->eFormat;
    p->eVariant = d->eVariant;
    p->ulTuningContextSlot = d->aulSlots[0], p->ulContextSlot = d->aulSlots[1];
    p->ulInputSlot = d->aulSlots[2], p->ulOutputSlot = d->aulSlots[3], p->ulUnusedSlot = d->aulSlots[4];
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_close(MSP_HANDLE h) {
    // Accepted only from state 1, so a node cannot be closed twice or while a frame is in the
    // provider.
    P* p = priv(h);
    if (!h || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A provider left by a pipe that closes without a stop goes with it.
    drop_provider(&p->hLdcNsf, &p->bLdcNsfOpened);
    p->eState = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE new_provider(P* p) {
    // The namespace must be spelled out: without it the call would look up this function, which
    // has the same name.
    if (ldcnsf_node::new_provider(&p->hLdcNsf, &p->bLdcNsfOpened, &p->tCallback)) return MSP_ERROR_NONE;
    NODE_ERR();
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE node_start(MSP_HANDLE h, P* p, void* param) {
    // Stores the allocator first, then gives the preview variant its provider, and clears
    // bNotStarted last. If the provider cannot be made, the node remains in pass-through. The
    // provider is not opened here because its create parameters are only settled by node_config.
    if (!param) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The pipe's start record: its frame region's allocator makes the
    // node's own frames.
    AIBH_BUFFER_ALLOC* alloc = nullptr;
    if (!start_arg(param, &alloc)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->hFrameAllocator = alloc;
    (void)h;
    // An existing provider is kept, so a second start without a stop does not make another one.
    if (p->eVariant == LDCNSF_NODE_PRV && !p->hLdcNsf && new_provider(p) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    p->bNotStarted = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_stop(P* p) {
    // Closing comes before MSP_deInit. Only the preview variant releases a provider here, since
    // the capture variants release theirs at the end of each processed frame. With bNotStarted
    // set, later frames pass through uncorrected.
    if (p->bLdcNsfOpened && p->hLdcNsf) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
    p->bLdcNsfOpened = 0;
    if (p->eVariant == LDCNSF_NODE_PRV && p->hLdcNsf) MSP_deInit(p->hLdcNsf);
    p->hLdcNsf = nullptr;
    p->bNotStarted = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!h || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // 0 starts, 4 stops and 5 carries a configuration update. The node's state is not tested here,
    // so an update can arrive before the start.
    switch (cmd) {
    case 0: return node_start(h, p, param);
    case 4: return node_stop(p);
    case 5: return MSP_LDCNSF_INC_Conf(h, static_cast<const LDCNSF_UPDATE_PARAM*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

// Reports success without writing to the caller's parameter.
MSP_ERROR_TYPE node_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

// The config defaults of the lens-distortion and noise-filter parameters.
void defaults(P* p) {
    // Loads the built-in noise-filter tables so that the create parameters hold a full set before
    // node_process replaces them with the tuning of the frame.
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    const auto& t = LDCNSF_NSF_DCC_DEFAULT;
    set_defaults(&cp, t.asThreshold, t.asShading, t.asEdge, t.asDesaturation);
}

// The output rectangle lies inside the preview frame.
bool rectangle_inside(const LDCNSF_CAM_CONFIG* g) {
    // The sums are made in 64 bits because a 32-bit sum could wrap and pass the test: 0xFFFFFFF0 +
    // 0x20 would become 0x10. The rotation arithmetic in node_process relies on this check, as its
    // unsigned differences W - w - x0 and H - hh - y0 would otherwise wrap.
    const uint64_t W = g->tPreview.nWidth, H = g->tPreview.nHeight;
    return uint64_t(g->ulOutX) + g->ulOutWidth <= W && uint64_t(g->ulOutY) + g->ulOutHeight <= H;
}

MSP_ERROR_TYPE node_config(MSP_HANDLE h, uint32_t, void* msg) {
    // Turns the camera configuration into create parameters for the provider. Cases the node
    // cannot or need not handle mostly set bBypass and return success, so that the pipe keeps
    // running and node_process passes the pictures on.
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Before a start nothing is worked out. node_process tests the same flag and passes the frames
    // on.
    if (p->bNotStarted) return MSP_ERROR_NONE;
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const CAM_ALG_CONTEXT* t = context_at(msg, p->ulTuningContextSlot);
    const LDCNSF_CAM_CONFIG* g = lens_of(c);
    const BUFMGR_FRAME* in = frame_at(msg, p->ulInputSlot);
    const BUFMGR_FRAME* out = frame_at(msg, p->ulOutputSlot);
    if (!g) {
        // No camera configuration (or none for these nodes): the node is
        // off. Only a message without the camera context is a fault.
        if (!c) NODE_ERR();
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    p->bBypass = uint8_t(LDCNSF_IsLdcBypassed(p->eVariant, g));
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    cp.eOperateMode = MODE_LDC_AFFINE;
    // The thumbnail may come without an output frame, since it can write one of its own; the other
    // variants need one in the message. The input is needed by all, as format and stride come from
    // it.
    if ((!out && p->eVariant != LDCNSF_NODE_CAPTHUMB) || !in) {
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    if (p->bBypass) return MSP_ERROR_NONE;
    const LDCNSF_OWNER_TABLE* owners = g->pOwners;
    // The node writes into the pipe's output only if it holds the output slot, either in the owner
    // table of the camera configuration or through the claim made in conf_tree. Otherwise it
    // allocates a frame for each picture.
    p->bOwnOutput = owns(h, owners, p->ulOutputSlot) || p->bTreeOwner ? 0 : 1;
    // Refused only when the rotated picture would go straight into the pipe's frame. A frame of
    // the node's own is placed without the rotated start positions.
    if (preview_geometry(p) && !p->bOwnOutput && g->tPreview.eFormat == 13 && g->eRotation != 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "YUV244 Rotation in LDCNSF is not supported\n");
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    cp.eInputFormat = in->eFormat == 2 ? MSP_LDCNSF_YUV_FORMAT_YCBCR420 : MSP_LDCNSF_YUV_FORMAT_YCBCR422;
    uint32_t width, height;
    if (preview_geometry(p)) width = g->ulOutWidth, height = g->ulOutHeight;
    else width = in->nValidWidth, height = in->nValidHeight;
    // The paddings are fixed here together with the sizes derived from them. An update that
    // changes tPadUpdate later takes effect at the next configuration, so node_process never mixes
    // new paddings with old sizes.
    p->ulPadWidth = p->tPadUpdate.ulWidthPad, p->ulPadHeight = p->tPadUpdate.ulHeightPad;
    // A rectangle partly outside the frame, or one the paddings leave
    // nothing of, would be written outside the output frame.
    const bool fits = (!preview_geometry(p) || rectangle_inside(g)) && width >= p->ulPadWidth &&
                      height >= p->ulPadHeight + 8 && width - p->ulPadWidth + 31 >= 32;
    if (!fits) {
        NODE_ERR();
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    // The width is rounded up to 32 and the height down to 8, after the paddings are taken off. A
    // valid input of 1320 x 1000 with paddings 32 and 48 gives (1288 + 31) & ~31 = 1312 and 952 &
    // ~7 = 952. The check above leaves at least one column and eight rows, so neither result is
    // zero.
    cp.ulComputeWidth = (width - p->ulPadWidth + 31) & ~31u;
    cp.ulComputeHeight = (height - p->ulPadHeight) & ~7u;
    cp.ulInputStride = cp.ulInputStrideChroma = in->nStride;
    bool fast = false;
    // The tuning is asked for already at configuration because its bFastNsf flag decides the
    // operating mode and the output format, and both must be known before the provider opens.
    // Without a tuning context the conditions are zero apart from the use case.
    if (p->eVariant == LDCNSF_NODE_CAPMAIN && g->ucNsfEnable) {
        DccConditions cond;
        memset(&cond, 0, sizeof cond);
        cond.useCase = 8;
        if (t) cond.condition1 = t->ulExposureTime, cond.condition0 = t->usTuningCondition2, cond.condition2 = t->ulTuningCondition3;
        if (query_nsf(t ? t->hDccServer : nullptr, &cond, &p->tNsfRecord) && p->tNsfRecord.bFastNsf) fast = true;
    }
    // A configured format of 0 means the format of the input. A 4:2:0 input or the fast filter
    // then forces 4:2:0 whatever was asked for. A format other than 2 or 13 sets the bypass; the
    // rest of the function still runs, but node_process looks at the flag first.
    p->eOutFormat = p->eConfigFormat ? p->eConfigFormat : in->eFormat;
    if (in->eFormat == 2 || fast) {
        p->eOutFormat = 2;
        cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR420;
    } else if (p->eOutFormat == 2) {
        cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR420;
    } else if (p->eOutFormat == 13) {
        cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR422;
    } else {
        p->bBypass = 1;
    }
    // The mode index is L + 2 * N, with N limited to 2 so that it stays within 0 to 5. With
    // distortion on and a noise setting of 1 it is 1 + 2 = 3, which is MODE_LDC_NSF for the
    // preview.
    const uint32_t L = g->ucLdcEnable ? 1 : 0, N = g->ucNsfEnable > 2 ? 2 : g->ucNsfEnable;
    static const uint8_t kPreview[6] = {MODE_LDC_AFFINE, MODE_LDC, MODE_NSF, MODE_LDC_NSF, MODE_NSF, MODE_LDC_NSF};
    // Each of these modes includes the noise filter, even at index 1 where only distortion
    // correction is on. That matches conf_main and tree_main, which request the filter's margins
    // whenever this node runs.
    static const uint8_t kMain[6] = {MODE_LDC_AFFINE_NSF, MODE_LDC_NSF, MODE_LDC_AFFINE_NSF,
                                     MODE_LDC_NSF,        MODE_LDC_AFFINE_NSF, MODE_LDC_NSF};
    static const uint8_t kThumb[2] = {MODE_LDC_AFFINE, MODE_LDC};
    // The fast filter replaces the table's choice completely, so a main image in that mode gets no
    // distortion mode even if that stage is on.
    if (preview_geometry(p)) cp.eOperateMode = kPreview[L + 2 * N];
    else if (p->eVariant == LDCNSF_NODE_CAPMAIN) cp.eOperateMode = fast ? uint8_t(MODE_FAST_NSF) : kMain[L + 2 * N];
    else cp.eOperateMode = kThumb[L];
    cp.ulViewWidth = cp.ulComputeWidth, cp.ulViewHeight = cp.ulComputeHeight;
    cp.eRotation = preview_geometry(p) ? uint8_t(Tools_SysRotToMspRot(g->eRotation)) : 0;
    defaults(p);
    // The create parameters reach the provider only through open. Closing it here makes the next
    // node_process open it again with the new ones, while the provider itself is kept.
    if (p->bLdcNsfOpened && p->hLdcNsf) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
    p->bLdcNsfOpened = 0;
    return MSP_ERROR_NONE;
}

// Hands the message on to the pipe. The failure exits that call it do so to keep the message
// moving even when the picture was not corrected.
void report(MSP_HANDLE h, void* msg) { CamAlg_Report(h, MSP_DATA_EVENT, 0, msg); }

// The failure path after the provider was involved.
MSP_ERROR_TYPE fail_frame(MSP_HANDLE h, P* p, void* msg, BUFMGR_FRAME*& own, bool opened) {
    // The provider is dropped entirely, for the preview too, and the next frame builds a new one.
    // "opened" is false when open itself failed, so that close is not called on a provider that
    // never opened. The state returns to 1 so that the node accepts further frames.
    if (p->hLdcNsf) {
        if (opened) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
        MSP_deInit(p->hLdcNsf);
    }
    p->hLdcNsf = nullptr;
    p->bLdcNsfOpened = 0;
    drop_frame(p->hFrameAllocator, own);
    p->eState = 1;
    report(h, msg);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE node_process(MSP_HANDLE h, void* msg, uint32_t) {
    // Handles one frame from start to finish: choose pass-through or correction, load the tuning,
    // choose and place the output, run the provider, wait for it, then correct the output's window
    // and hand the frames on.
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    CAM_ALG_CONTEXT* t = context_at(msg, p->ulTuningContextSlot);
    CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const LDCNSF_CAM_CONFIG* g = lens_of(c);
    const LDCNSF_CAM_CONFIG* tg = lens_of(t);
    BUFMGR_FRAME* in = frame_at(msg, p->ulInputSlot);
    BUFMGR_FRAME* pipeOut = frame_at(msg, p->ulOutputSlot);
    DccConditions cond;
    conditions(p, t, c, &cond);
    if (p->bNotStarted || p->bBypass || !in) {
        // The picture goes on as it came. A capture node copies it into the
        // pipe's frame. The main image's node then hands that frame on in the
        // input slot, as it does with a corrected picture, so the stages after
        // it (red-eye removal) work on the picture that leaves on port 5 and
        // not on a copy that nobody receives. Only a frame a node allocated
        // (presence 3) is given back for it; any other stays where it is.
        if (capture(p) && hand_on(in, pipeOut) && p->eVariant == LDCNSF_NODE_CAPMAIN && p->hFrameAllocator &&
            static_cast<const uint8_t*>(msg)[p->ulInputSlot] == 3) {
            // The slot is pointed at the pipe's frame before the input is dropped, so the message
            // does not refer to a released frame.
            CamAlg_SetSlot(msg, p->ulInputSlot, 1, pipeOut);
            drop_frame(p->hFrameAllocator, in);
        }
        report(h, msg);
        return MSP_ERROR_NONE;
    }
    // A missing output frame is a fault only when the node does not allocate its own.
    if (!tg || !g || (!p->bOwnOutput && !pipeOut)) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    t->ucStatus = 0;
    // Tuning of the frame.
    const LDCNSF_NSF_DCC_RECORD* nsf = &LDCNSF_NSF_DCC_DEFAULT;
    if (tg->ucNsfEnable && query_nsf(t->hDccServer, &cond, &p->tNsfRecord)) nsf = &p->tNsfRecord;
    LDCNSF_INC_SetNsfParams(&cp.tNsfParams, nsf);
    const LDCNSF_LDC_DCC_RECORD* ldc = &LDCNSF_LDC_DCC_DEFAULT;
    if (tg->ucLdcEnable && query_ldc(t->hDccServer, 22, &cond, &p->tLdcRecord)) ldc = &p->tLdcRecord;
    LDCNSF_INC_SetLdcParams(&cp, ldc);

    MSP_BUFFER_TYPE bin, bout;
    memset(&bin, 0, sizeof bin);
    memset(&bout, 0, sizeof bout);
    Tools_FillMspBufHeader(&bin, in, 0);
    // Port 0 is the input and port 1 the output. Both buffers carry the pipe message as their
    // private pointer.
    bin.nPortIndex = 0, bin.pAppPrivate = msg;
    BUFMGR_FRAME* own = nullptr;
    BUFMGR_FRAME* o = pipeOut;
    if (p->bOwnOutput) {
        // The frame belongs to this function until it is put into the message slot near the end,
        // so the failure exits in between have to drop it.
        own = own_frame(p->hFrameAllocator, in, p->eOutFormat);
        if (!own) {
            NODE_ERR();
            report(h, msg);
            return MSP_ERROR_FAIL;
        }
        o = own;
    } else {
        // The picture's metadata and time go with it (a capture hands the
        // pipe's frame on in place of the input).
        memcpy(o->nMetaData, in->nMetaData, sizeof o->nMetaData);
        memcpy(o->nTimeStamp, in->nTimeStamp, sizeof o->nTimeStamp);
    }
    Tools_FillMspBufHeader(&bout, o, 0);
    bout.nPortIndex = 1, bout.pAppPrivate = msg;
    const uint32_t R = g->eRotation;
    const uint32_t x0 = g->ulOutX, y0 = g->ulOutY, w = g->ulOutWidth, hh = g->ulOutHeight;
    const uint32_t W = g->tPreview.nWidth, H = g->tPreview.nHeight;
    if (preview_geometry(p)) {
        // Checked again because this message may carry another camera configuration than the one
        // node_config saw, and because the compute size is still zero if no configuration has
        // filled it.
        if (!rectangle_inside(g) || cp.ulComputeWidth == 0 || cp.ulComputeHeight == 0) {
            NODE_ERR();
            drop_frame(p->hFrameAllocator, own);
            report(h, msg);
            return MSP_ERROR_FAIL;
        }
        // With a height padding the picture starts at row 0 instead of the rectangle's own row.
        // The rotated cases below replace both values.
        uint32_t x = x0, y = p->ulPadHeight ? 0 : y0;
        // Finds where the rectangle starts once the picture is turned. Columns are lowered to a
        // multiple of 16, and cases 4 to 7 exchange the axes. For W = 640, H = 480 and a 600 x 400
        // rectangle at (16, 24), case 5 gives x = (480 - 400 - 24) & ~15 = 48 and y = 640 - 600 -
        // 16 = 24.
        if (!p->bOwnOutput && R != 0) {
            switch (R) {
            case 1: x = x0 & ~15u, y = H - hh - y0; break;
            case 2: x = (W - w - x0) & ~15u, y = y0; break;
            case 3: x = (W - w - x0) & ~15u, y = H - hh - y0; break;
            case 4: x = (H - hh - y0) & ~15u, y = x0; break;
            case 5: x = (H - hh - y0) & ~15u, y = W - w - x0; break;
            case 6: x = y0 & ~15u, y = x0; break;
            case 7: x = y0 & ~15u, y = W - w - x0; break;
            default:
                VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "wrong CAM_SYSTEM_CONFIG_ROT_TYPE received. \n");
                drop_frame(p->hFrameAllocator, own);
                return MSP_ERROR_FAIL;
            }
        }
        // Moves the output's start to the chosen pixel. Only format 2 has a second plane to move
        // along with the first.
        bool placed = place_plane(&bout, 0, iss_inc_get_pixel_address(o, x, y, 0));
        if (placed && o->eFormat == 2) placed = place_plane(&bout, 1, iss_inc_get_pixel_address(o, x, y, 1));
        if (!placed) {
            NODE_ERR();
            drop_frame(p->hFrameAllocator, own);
            report(h, msg);
            return MSP_ERROR_FAIL;
        }
    }
    // The strides are read after the buffer header was filled, as they belong to the frame chosen
    // for this picture. Outside 4:2:0 there is no separate chroma plane, so the first stride
    // serves for both.
    cp.ulOutputStride = bout.nStride[0];
    cp.ulOutputStrideChroma = cp.eOutputFormat == MSP_LDCNSF_YUV_FORMAT_YCBCR420 ? bout.nStride[1] : bout.nStride[0];
    // From here until the state returns to 1, node_config, node_process and node_close refuse to
    // run.
    p->eState = 2;
    ISS_ProfileLog3(p->ulStartEvent, 0, 0);
    // The preview normally has its provider from node_start and needs a new one only after
    // fail_frame dropped it.
    if (capture(p) || !p->hLdcNsf) {
        if (new_provider(p) != MSP_ERROR_NONE) {
            drop_frame(p->hFrameAllocator, own);
            p->eState = 1;
            return MSP_ERROR_FAIL;
        }
    }
    auto* pr = static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf);
    // The first frame after a start or a configuration opens the provider with the complete
    // parameters. Later frames send only the tuning that can change from picture to picture.
    if (!p->bLdcNsfOpened) {
        if (pr->open(pr, &cp) != MSP_ERROR_NONE) {
            NODE_ERR();
            return fail_frame(h, p, msg, own, false);
        }
        p->bLdcNsfOpened = 1;
    } else {
        // Plain noise filtering does not use the lens correction, so its affine terms and start
        // position are not sent in that mode.
        if (cp.eOperateMode != MODE_NSF) {
            MSP_config(pr, MSP_LDCNSF_CONFIG_AFFINE, const_cast<int16_t*>(cp.psLdcAffine));
            uint16_t start[2] = {cp.usLdcInitX, cp.usLdcInitY};
            MSP_config(pr, MSP_LDCNSF_CONFIG_START, start);
        }
        const MSP_LDCNSF_NSF_PARAMS& n = cp.tNsfParams;
        // A table pointer that is null is skipped, which leaves the provider with the table it
        // already has.
        if (n.psThreshold) MSP_config(pr, MSP_LDCNSF_CONFIG_THRESHOLD, const_cast<int16_t*>(n.psThreshold));
        if (n.psShading) MSP_config(pr, MSP_LDCNSF_CONFIG_SHADING, const_cast<int16_t*>(n.psShading));
        if (n.psEdge) MSP_config(pr, MSP_LDCNSF_CONFIG_EDGE, const_cast<int16_t*>(n.psEdge));
        if (n.psDesaturation) MSP_config(pr, MSP_LDCNSF_CONFIG_DESATURATION, const_cast<int16_t*>(n.psDesaturation));
    }
    // The input is queued before the output, and a failure of either one ends the frame with the
    // provider closed and dropped.
    if (MSP_process(pr, &bin, 0) != MSP_ERROR_NONE || MSP_process(pr, &bout, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        return fail_frame(h, p, msg, own, true);
    }
    // Both buffers must be finished before going on: the code below changes the output's window
    // and may free the input.
    VKMM_OSAL_ObtainSemaphore(p->hInputDoneSem, VKMM_OSAL_SUSPEND);
    VKMM_OSAL_ObtainSemaphore(p->hOutputDoneSem, VKMM_OSAL_SUSPEND);
    ISS_ProfileLog3(p->ulEndEvent, 0, 0);
    p->eState = 1;
    // Turns the byte offset of the output's start back into a row and a column. With a stride of
    // 4096, an offset of 245792 gives row 60 and byte 32 of that row. A zero stride gives zero for
    // both and avoids a division by zero.
    const uint32_t S0 = iss_inc_get_plane_stride(o, 0);
    const uint32_t P0 = bout.nOffset[0];
    o->nYOffset = S0 ? P0 / S0 : 0;
    o->nXOffset = S0 ? P0 % S0 : 0;
    if (preview_geometry(p) && !p->bOwnOutput && g->tPreview.eFormat == 2) {
        // The cases work on copies because 4 to 7 exchange the two offsets and would otherwise
        // read a value just overwritten. Case 1 undoes its earlier mirroring: with H = 480, a
        // height of 400 and y0 = 20 the picture was placed at row 60, and 480 - 400 - 60 gives 20
        // again.
        const uint32_t x = o->nXOffset, y = o->nYOffset, wv = g->ulWindowWidth, hv = g->ulWindowHeight;
        switch (R) {
        case 0: break;
        case 1: o->nYOffset = H - hv - y; break;
        case 2: o->nXOffset = W - wv - x; break;
        case 3: o->nXOffset = W - wv - x, o->nYOffset = H - hv - y; break;
        case 4: o->nXOffset = H - hv - y, o->nYOffset = x; break;
        case 5: o->nXOffset = H - hv - y, o->nYOffset = W - wv - x; break;
        case 6: o->nXOffset = y, o->nYOffset = x; break;
        case 7: o->nXOffset = y, o->nYOffset = W - wv - x; break;
        default:
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "wrong CAM_SYSTEM_CONFIG_ROT_TYPE received. \n");
            return MSP_ERROR_FAIL;
        }
    }
    if (p->ulPadWidth == 0) {
        // Without a width padding the reference window of the input still holds for the output and
        // is copied unchanged.
        memcpy(o->tRefWindow, in->tRefWindow, sizeof o->tRefWindow);
    } else {
        // The filter's margins are not part of the result: a valid input of 1320 x 1000 with
        // paddings 32 and 48 leaves 1288 x 952.
        o->nValidWidth = in->nValidWidth - p->ulPadWidth;
        o->nValidHeight = in->nValidHeight - p->ulPadHeight;
        // Computed in signed numbers because the offsets can fall below zero: equal row offsets
        // give -7, and lowering a column to a multiple of 16 can put it left of x0.
        const ISS_INC_RECT r{int32_t(o->nXOffset) - int32_t(x0) + 16, int32_t(o->nYOffset) - int32_t(y0) - 7,
                             int32_t(o->nValidWidth), int32_t(o->nValidHeight)};
        iss_inc_scale_rect_to_crop(&r, in, o);
    }
    if (capture(p) || own) {
        // The output replaces the input in the input slot, so later stages read the corrected
        // picture. Presence 3 marks a frame that a node allocated and that has to be given back
        // later; presence 1 marks the pipe's own frame.
        CamAlg_SetSlot(msg, p->ulInputSlot, own ? 3 : 1, o);
        // Ends the provider made for this frame. It is closed first, then released, and the
        // cleared handle tells node_stop and the next frame that none is left.
        if (capture(p)) {
            pr->close(pr);
            p->bLdcNsfOpened = 0;
            MSP_deInit(p->hLdcNsf);
            p->hLdcNsf = nullptr;
        }
        // The input has left the message by now, so its buffer and then its descriptor are freed.
        // A preview that writes into the pipe's output does not come here and leaves the input in
        // its slot.
        BufMgr_ReleaseFrame(in, p->hFrameAllocator);
        VKMM_OSAL_Free(in);
    }
    report(h, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    // Only a closed node can be torn down. That matters because node_close is where a remaining
    // provider is dropped; this function does not release one.
    if (!h || !p || p->eState != 0) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Balances the node_count_in at the end of a successful init.
    node_count_out();
    free_ldc_records(&p->tCreateParams);
    VKMM_OSAL_DeleteSemaphore(p->hInputDoneSem);
    VKMM_OSAL_DeleteSemaphore(p->hOutputDoneSem);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// ---- configuration updates ----------------------------------------------------------------

void merge(TOOLS_VPROP* v, const LDCNSF_PAD_UPDATE& u) {
    TOOLS_VPROP_UPDATE up{u.ulWidthPad, u.ulWidthAlign, u.ulHeightPad, u.ulHeightAlign, u.ulStrideAlign};
    Tools_UpdateVProp(v, &up);
}

// Paddings of 0 and alignments of 1 leave a size unchanged, so this stands for no request at all.
constexpr LDCNSF_PAD_UPDATE kNoPad{0, 1, 0, 1, 1};
// The margins for noise filtering: 32 columns and 48 rows, with width and stride aligned to 32.
// node_config takes the same 32 and 48 off again to get the compute size.
constexpr LDCNSF_PAD_UPDATE kNsfPad{32, 32, 48, 1, 32};
// For distortion correction alone: no margins, only width and stride aligned to 32.
constexpr LDCNSF_PAD_UPDATE kAlignPad{0, 32, 0, 1, 32};

MSP_ERROR_TYPE conf_preview(MSP_HANDLE h, P* p, const LDCNSF_CONFIG_ROOT* root, bool snapshot) {
    // Serves both the preview and the snapshot variant. Each acts only on roots whose capture flag
    // matches its own kind, then pads the preview properties and claims the output slot. A
    // bypassed node claims nothing.
    LDCNSF_CAM_CONFIG* g = lens_of(root->pConfig);
    if ((root->ulCapture != 0) != snapshot || !g) return MSP_ERROR_NONE;
    if (LDCNSF_IsLdcBypassed(p->eVariant, g)) return MSP_ERROR_NONE;
    p->tPadUpdate = kNoPad;
    // The noise filter's request already aligns the width, so the plain alignment is considered
    // only when the filter is off. A width of 1288 leaves 8 when divided by 32 and is aligned;
    // 1280 is not touched.
    if (g->ucNsfEnable) {
        p->tPadUpdate = kNsfPad;
        merge(&g->tPreview, p->tPadUpdate);
    } else if (g->ucLdcEnable && g->tPreview.nWidth % 32 != 0) {
        p->tPadUpdate = kAlignPad;
        merge(&g->tPreview, p->tPadUpdate);
    }
    claim(h, g->pOwners, p->ulOutputSlot);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE conf_main(P* p, const LDCNSF_CONFIG_ROOT* root) {
    LDCNSF_CAM_CONFIG* g = lens_of(root->pConfig);
    // Cleared before the tests, so a main node that no longer runs does not keep the margins of an
    // earlier configuration.
    p->tPadUpdate = kNoPad;
    if (g && !LDCNSF_IsLdcBypassed(p->eVariant, g)) {
        p->tPadUpdate = kNsfPad;
        merge(&g->tCapMain, p->tPadUpdate);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE conf_thumb(P* p, const LDCNSF_CONFIG_ROOT* root) {
    LDCNSF_CAM_CONFIG* g = lens_of(root->pConfig);
    if (!g || LDCNSF_IsLdcBypassed(p->eVariant, g)) return MSP_ERROR_NONE;
    p->tPadUpdate = kNoPad;
    // The thumbnail gets no noise-filter margins, because its modes in node_config are distortion
    // correction only.
    if (g->ucLdcEnable && g->tCapThumb.nWidth % 32 != 0) {
        p->tPadUpdate = kAlignPad;
        merge(&g->tCapThumb, p->tPadUpdate);
    }
    return MSP_ERROR_NONE;
}

// The capture pipe's update of the main image: when the node runs, the
// noise filter's margins pad the port-5 image record, so that the
// raw-to-YUV pass delivers the picture with the margins right of it and
// below it. A padding the record refuses leaves the record and the node's
// request as they were without one.
MSP_ERROR_TYPE tree_main(P* p, uint8_t* sys) {
    // Copies the image record and stage switches into a temporary camera configuration, so that
    // LDCNSF_IsLdcBypassed decides here by the same rule as everywhere else.
    auto* main = reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT5_IMAGE);
    LDCNSF_CAM_CONFIG g;
    memset(&g, 0, sizeof g);
    g.tCapMain = *main;
    g.ucNsfEnable = sys[SYS_CONFIG_STAGE_NSF];
    g.ucLdcEnable = sys[SYS_CONFIG_STAGE_LDC];
    p->tPadUpdate = kNoPad;
    if (LDCNSF_IsLdcBypassed(p->eVariant, &g)) return MSP_ERROR_NONE;
    TOOLS_VPROP_UPDATE up{kNsfPad.ulWidthPad, kNsfPad.ulWidthAlign, kNsfPad.ulHeightPad, kNsfPad.ulHeightAlign,
                          kNsfPad.ulStrideAlign};
    if (Tools_UpdateVProp(main, &up) != MSP_ERROR_NONE) {
        NODE_ERR();
        return MSP_ERROR_NONE;
    }
    // Set only after the record has accepted the padding. node_config subtracts this value from
    // the picture size, so it must not describe margins that were never added.
    p->tPadUpdate = kNsfPad;
    return MSP_ERROR_NONE;
}

// The pipe's own configuration update: the candidate configuration tree
// of the alternate configuration that every node of the pipe's primary list
// takes, consumers first, before the configuration applies. Its derived
// region holds the preview frame properties (the port-2 output node), the
// stage switches and the ownership table that the camera's video node reads
// too: the preview node that runs claims the entry at its output slot when
// it is free, so that the video node writes a frame of its own and this
// node the pipe's output; with its stages off it gives an entry of its own
// back, for the video node to take again. (The update of this build's own
// record, LDCNSF_UPDATE_PARAM, is handled below.)
MSP_ERROR_TYPE conf_tree(MSP_HANDLE h, P* p, const CONF_VALIDATE_MSG* m) {
    if (!m->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A tree that was already handled must not be processed again, because the padding changes its
    // records in place and a second pass would add the margins twice.
    if (m->nGeneration == p->ulLastGeneration) return MSP_ERROR_NONE;
    p->ulLastGeneration = m->nGeneration;
    uint8_t* sys = reinterpret_cast<uint8_t*>(m->pConfig) + SYS_CONFIG_OFFSET;
    if (p->eVariant == LDCNSF_NODE_CAPMAIN) return tree_main(p, sys);
    if (p->eVariant != LDCNSF_NODE_PRV) return MSP_ERROR_NONE;
    auto* preview = reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT2_OUTPUT);
    LDCNSF_CAM_CONFIG g;
    memset(&g, 0, sizeof g);
    g.tPreview = *preview;
    g.ucNsfEnable = sys[SYS_CONFIG_STAGE_NSF];
    g.ucLdcEnable = sys[SYS_CONFIG_STAGE_LDC];
    const uint32_t slot = p->ulOutputSlot;
    // An output slot beyond the ownership table has no entry to claim, so nothing is padded or
    // claimed for it.
    if (slot >= SYS_CONFIG_OWNERSHIP_WORDS) return MSP_ERROR_NONE;
    uint8_t* entry = sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot;
    auto* table = reinterpret_cast<CONF_NODE_HEADER*>(sys + SYS_CONFIG_NODE_SYSTEM_SETTINGS);
    // The handle, as a 32-bit word, identifies this node in the table; 0 means that the entry is
    // free.
    const uint32_t me = uint32_t(uintptr_t(h));
    uint32_t owner;
    memcpy(&owner, entry, 4);
    // Clears the entry only if this node holds it, so another owner's claim survives. The table is
    // marked as changed only when it really was. bTreeOwner is cleared in either case, which makes
    // node_config choose a frame of the node's own unless the other owner table names it.
    auto give_back = [&] {
        if (owner == me) {
            memset(entry, 0, 4);
            CONF_MNG_MarkNodeChanged(table);
        }
        p->bTreeOwner = 0;
        return MSP_ERROR_NONE;
    };
    if (LDCNSF_IsLdcBypassed(p->eVariant, &g)) return give_back();
    // The noise filter's margins (or a width to align) pad the preview
    // frame properties: the video node then delivers the picture with the
    // margins right of it and below it, and the host's port-2 buffers take
    // the padded layout. A padding the frame properties refuse leaves the
    // output to the video node (the compute size would not fit the frame),
    // and the node writes frames of its own, as with its stages off.
    p->tPadUpdate = kNoPad;
    const LDCNSF_PAD_UPDATE* pad = g.ucNsfEnable                                    ? &kNsfPad
                                   : g.ucLdcEnable && g.tPreview.nWidth % 32 != 0 ? &kAlignPad
                                                                                   : nullptr;
    if (pad) {
        TOOLS_VPROP_UPDATE up{pad->ulWidthPad, pad->ulWidthAlign, pad->ulHeightPad, pad->ulHeightAlign,
                              pad->ulStrideAlign};
        if (Tools_UpdateVProp(preview, &up) != MSP_ERROR_NONE) {
            NODE_ERR();
            return give_back();
        }
        p->tPadUpdate = *pad;
    }
    // An entry held by someone else is left alone. bTreeOwner then becomes 0, although the padding
    // of the preview properties stays in place.
    if (owner == 0) {
        memcpy(entry, &me, 4);
        CONF_MNG_MarkNodeChanged(table);
        owner = me;
    }
    p->bTreeOwner = owner == me ? 1 : 0;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// The single rule for whether a variant has work to do, shared by the updates and node_config so
// that padding and processing agree. Preview and snapshot need preview format 13 or 2 and either
// stage on; the main image needs format 24 and either stage on; the thumbnail needs format 24 and
// distortion correction on. A null configuration or an unknown variant counts as bypassed.
uint32_t LDCNSF_IsLdcBypassed(uint32_t variant, const LDCNSF_CAM_CONFIG* g) {
    if (!g) return 1;
    const bool any = g->ucNsfEnable || g->ucLdcEnable;
    switch (variant) {
    case LDCNSF_NODE_PRV:
    case LDCNSF_NODE_CAPSNAP: return (g->tPreview.eFormat == 13 || g->tPreview.eFormat == 2) && any ? 0 : 1;
    case LDCNSF_NODE_CAPMAIN: return g->tCapMain.eFormat == 24 && any ? 0 : 1;
    case LDCNSF_NODE_CAPTHUMB: return g->tCapThumb.eFormat == 24 && g->ucLdcEnable ? 0 : 1;
    default: return 1;
    }
}

MSP_ERROR_TYPE MSP_LDCNSF_INC_Conf(MSP_HANDLE h, const LDCNSF_UPDATE_PARAM* u) {
    P* p = priv(h);
    if (!p || !u) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Any other record is the pipe's alternate configuration (which may
    // come before the pipe starts).
    if (u->nTag != LDCNSF_UPDATE_TAG) return conf_tree(h, p, reinterpret_cast<const CONF_VALIDATE_MSG*>(u));
    // Returns before the generation is stored, so the same record is still applied if it is sent
    // again after the start.
    if (p->bNotStarted) return MSP_ERROR_NONE;
    if (p->eVariant > LDCNSF_NODE_CAPSNAP) return MSP_ERROR_FAIL;
    // Each generation is applied once, since the padding changes the configuration's sizes in
    // place. The stored number is the same one that conf_tree uses.
    if (u->ulGeneration == p->ulLastGeneration) return MSP_ERROR_NONE;
    p->ulLastGeneration = u->ulGeneration;
    if (!u->pRoot) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (p->eVariant) {
    case LDCNSF_NODE_PRV: return conf_preview(h, p, u->pRoot, false);
    case LDCNSF_NODE_CAPMAIN: return conf_main(p, u->pRoot);
    case LDCNSF_NODE_CAPTHUMB: return conf_thumb(p, u->pRoot);
    // Can only be the snapshot variant here, as larger values were refused above.
    default: return conf_preview(h, p, u->pRoot, true);
    }
}

void LDCNSF_INC_SetNsfParams(MSP_LDCNSF_NSF_PARAMS* n, const LDCNSF_NSF_DCC_RECORD* r) {
    if (!n || !r) {
        NODE_ERR();
        return;
    }
    apply_nsf(n, r);
}

void LDCNSF_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSF_LDC_DCC_RECORD* r) {
    // The lens record, its coefficients and the affine table are written through these pointers,
    // so alloc_ldc_records must have succeeded first. If one is missing, the parameters stay as
    // they were.
    if (!cp || !r || !cp->ptLdcLensParams || !cp->ptLdcLensParams->ptLensCoeffs || !cp->psLdcAffine) {
        NODE_ERR();
        return;
    }
    apply_ldc(cp, r, r->usPixelPad);
}

MSP_ERROR_TYPE MSP_NODE_LDCNSF_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer) {
    // appData is the component handle stored in tCallback by init. The shared handler is
    // instantiated with this node's private record type.
    return provider_event<P>(hProvider, appData, event, port, buffer);
}

MSP_ERROR_TYPE MSP_NODE_LDCNSF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE, uint32_t variant) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The operations are passed by position, so their order must match what new_private expects:
    // open, control, process, config, query, close, deinit.
    P* p = new_private<P>(h, {node_open, node_control, node_process, node_config, node_query, node_close, node_deinit});
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    // Init acquires the private record, then the lens records, then the semaphores. A failure
    // frees what came before and clears pCompPrivate, so that priv() does not return a freed
    // record.
    if (!alloc_ldc_records(&p->tCreateParams)) {
        VKMM_OSAL_Free(p);
        h->pCompPrivate = nullptr;
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->eConfigFormat = p->eOutFormat = 13;
    p->eVariant = uint8_t(variant);
    p->tCallback.pAppData = h;
    // Frames pass on until a start hands the node its own record.
    p->bNotStarted = 1;
    p->tCallback.MSP_callback = MSP_NODE_LDCNSF_callback;
    p->tPadUpdate = kNoPad;
    // Each variant has its own pair of neighbouring profile events: variant 2 gives 0x100c + 4 =
    // 0x1010 for the start and 0x1011 for the end.
    p->ulStartEvent = 0x100c + 2 * variant, p->ulEndEvent = p->ulStartEvent + 1;
    if (!make_done_semaphores(&p->hInputDoneSem, &p->hOutputDoneSem)) {
        free_ldc_records(&p->tCreateParams);
        VKMM_OSAL_Free(p);
        h->pCompPrivate = nullptr;
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Counted only after every allocation has succeeded, because a failed init is never followed
    // by the matching node_count_out in node_deinit.
    node_count_in();
    return MSP_ERROR_NONE;
}

// The four entry points differ only in the variant they fix, which gives each node an init
// function without the extra argument.
MSP_ERROR_TYPE MSP_NODE_LDCNSF_PRV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSF_init(h, pr, LDCNSF_NODE_PRV);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPMAIN_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSF_init(h, pr, LDCNSF_NODE_CAPMAIN);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPTHUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSF_init(h, pr, LDCNSF_NODE_CAPTHUMB);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSF_CAPSNAP_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSF_init(h, pr, LDCNSF_NODE_CAPSNAP);
}

}  // extern "C"
