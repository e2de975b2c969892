// The two-camera lens-distortion and noise-filter pipe nodes
// "MSP.NODE.LDCNSFSTR.PRV", ".CAPMAIN", ".CAPTHUMB" and ".CAPSNAP": per frame
// message the provider runs twice with the same create parameters, once for
// each view of the pair (see msp_node_ldcnsf.h).
#define VKMM_OSAL_TRACE_FILE "src/ldcnsf_str_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "dcc_server.h"
#include "ip_run.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "ldcnsf_node_common.h"
#include "msp_node_ldcnsf.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

using namespace ldcnsf_node;

extern "C" {

// Fallback when the tuning server has no record, and the fixed choice when the noise-filter
// setting is 2. The create parameters point straight into its tables, so it has to be static.
const LDCNSFSTR_NSF_DCC_RECORD LDCNSFSTR_NSF_DCC_DEFAULT = {
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    {7, -4, 15, 0, 10, 0, 3, 23, 4, 25, 3, 17, 5, 8, 6, 8, 5, 6},
    {0, 0, -2509, 3043, -3568, 3236, 1, 11, 11, 9, 1, 10, 12, 32, 79, 256},
    {1, 5, 18, 18, 3, 10, 23, 36, 3, 7, 20, 33},
    {16, 8, 32, 96},
};

// Fallback for the lens stage: an identity affine block and a flat table of 256 entries. The
// create parameters keep a pointer to that table.
const LDCNSFSTR_LDC_DCC_RECORD LDCNSFSTR_LDC_DCC_DEFAULT = {
    {0, 0, 0}, 1, {4096, 0, 0, 0, 4096, 0}, 0, 0, 320, 240, 0, 5, 210, 210, 210, 210, {LDCNSF_FLAT_LUT_256},
};

}  // extern "C"

namespace {

using P = LDCNSFSTR_NODE_PRIVATE;

// Gives null for a null handle and also for a component whose private record is gone, so callers
// need one test for both.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

bool capture(const P* p) { return p->eVariant != LDCNSF_NODE_PRV; }
// The snapshot node is in both groups: it takes its output rectangle from the preview settings but
// handles provider and frames as a capture node.
bool preview_geometry(const P* p) { return p->eVariant == LDCNSF_NODE_PRV || p->eVariant == LDCNSF_NODE_CAPSNAP; }

// Hands the message back to the pipe. Once str_process has accepted its arguments, each way out of
// it, failures included, comes through here exactly once.
void report(MSP_HANDLE h, void* msg) { CamAlg_Report(h, MSP_DATA_EVENT, 0, msg); }

// The sums are made in 64 bits so that a huge offset cannot wrap and pass. A rectangle ending
// exactly at the edge is accepted, such as offset 16 and width 624 in a frame 640 wide.
bool rectangle_inside(const LDCNSF_CAM_CONFIG* g) {
    return uint64_t(g->ulOutX) + g->ulOutWidth <= g->tPreview.nWidth &&
           uint64_t(g->ulOutY) + g->ulOutHeight <= g->tPreview.nHeight;
}

// Hides the shared function of the same name within this namespace, since the two-camera record
// has its own type and parser.
bool query_nsf(MSP_HANDLE dcc, const DccConditions* cond, LDCNSFSTR_NSF_DCC_RECORD* out) {
    void* ctx[3] = {nullptr, nullptr, out};
    return query_alg(dcc, 21, cond, ctx, ldcnsfstr_dcc_parse_nsf);
}

bool query_ldc(MSP_HANDLE dcc, const DccConditions* cond, LDCNSFSTR_LDC_DCC_RECORD* out) {
    void* ctx[3] = {nullptr, out, nullptr};
    return query_alg(dcc, 22, cond, ctx, ldcnsfstr_dcc_parse_ldc);
}

// Moves the node from state 0 to 1, the state that config, process and close ask for. The
// descriptor's slot offsets are copied into the private record, and no provider is made yet.
MSP_ERROR_TYPE str_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* nc = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!h || !nc || !p || p->eState != 0 || !nc->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* d = static_cast<const LDCNSFSTR_NODE_DESC*>(nc->pNodeParam);
    p->eState = 1;
    p->hLdcNsf = nullptr;
    p->eVariant = d->eVariant;
    p->ulTuningContextSlot = d->aulSlots[0], p->ulContextSlot = d->aulSlots[1];
    p->ulInputSlot = d->aulSlots[2], p->ulOutputSlot = d->aulSlots[3];
    p->ulInputSlot2 = d->aulSlots[4], p->ulOutputSlot2 = d->aulSlots[5], p->ulUnusedSlot = d->aulSlots[6];
    return MSP_ERROR_NONE;
}

// Refused in state 2, while a frame is being processed. State 0 afterwards is what str_deinit
// requires.
MSP_ERROR_TYPE str_close(MSP_HANDLE h) {
    P* p = priv(h);
    if (!h || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    drop_provider(&p->hLdcNsf, &p->bLdcNsfOpened);
    p->eState = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE new_provider(P* p) {
    // The namespace must be spelled out, as the plain name finds only this function here.
    if (ldcnsf_node::new_provider(&p->hLdcNsf, &p->bLdcNsfOpened, &p->tCallback)) return MSP_ERROR_NONE;
    NODE_ERR();
    return MSP_ERROR_FAIL;
}


// Command 0 starts the node, 4 stops it and 5 brings a configuration update.
MSP_ERROR_TYPE str_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!h || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: {
        // The pipe's start record (its frame region's allocator).
        AIBH_BUFFER_ALLOC* alloc = nullptr;
        if (!start_arg(param, &alloc)) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        p->hFrameAllocator = alloc;
        // Only the preview node keeps a provider from frame to frame, so only it gets one at the
        // start. An existing one is kept when a start is repeated.
        if (p->eVariant == LDCNSF_NODE_PRV && !p->hLdcNsf && new_provider(p) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        p->bNotStarted = 0;
        return MSP_ERROR_NONE;
    }
    case 4:
        if (p->bLdcNsfOpened && p->hLdcNsf) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
        p->bLdcNsfOpened = 0;
        // A capture node has already deinited its provider at the end of the frame, so there is
        // just the pointer to clear.
        if (p->eVariant == LDCNSF_NODE_PRV && p->hLdcNsf) MSP_deInit(p->hLdcNsf);
        p->hLdcNsf = nullptr;
        // From here on str_process passes frames by and updates are ignored until the next start.
        p->bNotStarted = 1;
        return MSP_ERROR_NONE;
    case 5: return MSP_LDCNSFSTR_INC_Conf(h, static_cast<const LDCNSF_UPDATE_PARAM*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE str_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

// Works out the create parameters from the message's frames and the camera's settings. Whatever
// cannot be processed sets bConfigBypass and still returns success, so that str_process can pass
// the message on rather than lose it.
MSP_ERROR_TYPE str_config(MSP_HANDLE h, uint32_t, void* msg) {
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bNotStarted) return MSP_ERROR_NONE;
    const LDCNSF_CAM_CONFIG* g = lens_of(context_at(msg, p->ulContextSlot));
    const BUFMGR_FRAME* i1 = frame_at(msg, p->ulInputSlot);
    const BUFMGR_FRAME* p1 = frame_at(msg, p->ulOutputSlot);
    const BUFMGR_FRAME* i2 = frame_at(msg, p->ulInputSlot2);
    const BUFMGR_FRAME* p2 = frame_at(msg, p->ulOutputSlot2);
    // Decided afresh for each configuration, so an earlier bypass does not stick.
    p->bConfigBypass = 0;
    if (!g || !i1 || !p1 || !i2 || !p2) {
        p->bConfigBypass = 1;
        return MSP_ERROR_NONE;
    }
    // Its stages off (the part's bytes as the frame finds them; the camera's
    // pipes send no update of this build's record): the views pass.
    if (p->eVariant == LDCNSF_NODE_CAPTHUMB ? !g->ucLdcEnable : !g->ucNsfEnable && !g->ucLdcEnable) {
        p->bConfigBypass = 1;
        return MSP_ERROR_NONE;
    }
    const LDCNSF_OWNER_TABLE* owners = g->pOwners;
    // A node named in the owner table writes into the pipe's frame in its output slot; otherwise
    // str_process allocates a frame for that view. The two views are decided separately.
    p->bOwnOutput = owns(h, owners, p->ulOutputSlot) ? 0 : 1;
    p->bOwnOutput2 = owns(h, owners, p->ulOutputSlot2) ? 0 : 1;
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    cp.eInputFormat = i1->eFormat == 2 ? MSP_LDCNSF_YUV_FORMAT_YCBCR420 : MSP_LDCNSF_YUV_FORMAT_YCBCR422;
    p->eOutFormat = i1->eFormat;
    uint32_t width, height;
    if (preview_geometry(p)) width = g->ulOutWidth, height = g->ulOutHeight;
    else width = i1->nValidWidth, height = i1->nValidHeight;
    // A rectangle outside the frame, or one the padding leaves nothing of,
    // would be written outside the output frames.
    if ((preview_geometry(p) && !rectangle_inside(g)) || (p->bPadded && (width <= 32 || height < 40)) || width == 0 ||
        height < 8) {
        NODE_ERR();
        p->bConfigBypass = 1;
        return MSP_ERROR_NONE;
    }
    // The noise filter's padding comes off the computed size, and the height is rounded down to a
    // multiple of 8. For example 640x480 becomes 608x448, and a height of 45 gives 13 and then 8.
    // The checks above guarantee at least one column and 8 lines.
    if (p->bPadded) {
        cp.ulComputeWidth = width - 32;
        cp.ulComputeHeight = (height - 32) & ~7u;
    } else {
        cp.ulComputeWidth = width, cp.ulComputeHeight = height;
    }
    cp.ulInputStride = cp.ulInputStrideChroma = i1->nStride;
    if (p->eOutFormat == 2) cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR420;
    else if (p->eOutFormat == 13) cp.eOutputFormat = MSP_LDCNSF_YUV_FORMAT_YCBCR422;
    else p->bConfigBypass = 1;
    // The index is the lens switch plus twice the noise-filter setting, which is capped at 2 to
    // stay within the six entries. Lens on with setting 2 gives 1 + 4 = 5, MODE_LDC_NSF. The
    // thumbnail node looks at the lens switch alone.
    const uint32_t L = g->ucLdcEnable ? 1 : 0, N = g->ucNsfEnable > 2 ? 2 : g->ucNsfEnable;
    static const uint8_t kModes[6] = {MODE_LDC_AFFINE, MODE_LDC, MODE_NSF, MODE_LDC_NSF, MODE_NSF, MODE_LDC_NSF};
    cp.eOperateMode = p->eVariant == LDCNSF_NODE_CAPTHUMB ? uint8_t(L ? MODE_LDC : MODE_LDC_AFFINE) : kModes[L + 2 * N];
    // The defaults of the one-camera node, the stereo tables.
    const auto& t = LDCNSFSTR_NSF_DCC_DEFAULT;
    // These are only a base: str_process overwrites the filter and lens values with the tuning
    // records before it opens the provider.
    set_defaults(&cp, t.asThreshold, t.asShading, t.asEdge, t.asDesaturation);
    // The provider takes the create parameters when it is opened, so it is closed here to make the
    // next str_process open it with the new ones. The handle itself stays.
    if (p->bLdcNsfOpened && p->hLdcNsf) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
    p->bLdcNsfOpened = 0;
    return MSP_ERROR_NONE;
}

// Common way out once state 2 is entered. The provider goes first, since its descriptors may point
// into the frames dropped after it. Only frames this node allocated are released; the pipe's stay
// in the message. State 1 lets the next frame in, and a null provider handle makes str_process
// create a new one. Pass opened as false when open was not reached or failed, so that close is not
// called.
MSP_ERROR_TYPE str_fail(MSP_HANDLE h, P* p, void* msg, BUFMGR_FRAME* own[2], bool opened) {
    if (p->hLdcNsf) {
        if (opened) static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf)->close(p->hLdcNsf);
        MSP_deInit(p->hLdcNsf);
    }
    p->hLdcNsf = nullptr;
    p->bLdcNsfOpened = 0;
    drop_frame(p->hFrameAllocator, own[0]);
    drop_frame(p->hFrameAllocator, own[1]);
    p->eState = 1;
    report(h, msg);
    return MSP_ERROR_FAIL;
}

// Runs one provider over both views in turn with the same create parameters. Tuning and
// descriptors are prepared first, while nothing has been started and an error needs only the
// node's own frames dropped; from state 2 on, errors go through str_fail.
MSP_ERROR_TYPE str_process(MSP_HANDLE h, void* msg, uint32_t) {
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const uint32_t inSlot[2] = {p->ulInputSlot, p->ulInputSlot2};
    const uint32_t outSlot[2] = {p->ulOutputSlot, p->ulOutputSlot2};
    // Two contexts are in play: one supplies the stage switches, the tuning server and the
    // conditions, the other the output rectangle.
    CAM_ALG_CONTEXT* t = context_at(msg, p->ulTuningContextSlot);
    const LDCNSF_CAM_CONFIG* g = lens_of(context_at(msg, p->ulContextSlot));
    const LDCNSF_CAM_CONFIG* tg = lens_of(t);
    BUFMGR_FRAME* in[2] = {frame_at(msg, inSlot[0]), frame_at(msg, inSlot[1])};
    BUFMGR_FRAME* pipeOut[2] = {frame_at(msg, outSlot[0]), frame_at(msg, outSlot[1])};
    DccConditions cond;
    // Zeroed first, so that without a tuning context the conditions are all 0 and only the use
    // case is set: 8 for the main capture, 2 for the other nodes.
    memset(&cond, 0, sizeof cond);
    cond.useCase = p->eVariant == LDCNSF_NODE_CAPMAIN ? 8 : 2;
    if (t) cond.condition1 = t->ulExposureTime, cond.condition0 = t->usTuningCondition2, cond.condition2 = t->ulTuningCondition3;
    // The second input is not tested here: hand_on accepts a null frame and skips that view.
    if (p->bNotStarted || p->bBypass || p->bConfigBypass || !in[0]) {
        // Each view goes on as it came (a capture node's later nodes may
        // read it in either slot).
        if (capture(p))
            for (int v = 0; v < 2; ++v) hand_on(in[v], pipeOut[v]);
        report(h, msg);
        return MSP_ERROR_NONE;
    }
    const uint8_t own[2] = {p->bOwnOutput, p->bOwnOutput2};
    // An output slot may be empty only for a view whose frame this node allocates.
    if (!tg || !g || !in[1] || (!own[0] && !pipeOut[0]) || (!own[1] && !pipeOut[1])) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    MSP_LDCNSF_CREATE_PARAM& cp = p->tCreateParams;
    t->ucStatus = 0;
    const uint8_t nsfByte = tg->ucNsfEnable;
    const LDCNSFSTR_NSF_DCC_RECORD* nsf = &LDCNSFSTR_NSF_DCC_DEFAULT;
    // Setting 2 skips the query and keeps the default tables. The queried record is stored in the
    // private record because the create parameters go on pointing into it after this call.
    if (nsfByte != 2 && query_nsf(t->hDccServer, &cond, &p->tNsfRecord)) nsf = &p->tNsfRecord;
    LDCNSFSTR_INC_SetNsfParams(&cp.tNsfParams, nsf);
    const LDCNSFSTR_LDC_DCC_RECORD* ldc = &LDCNSFSTR_LDC_DCC_DEFAULT;
    if (tg->ucLdcEnable && query_ldc(t->hDccServer, &cond, &p->tLdcRecord)) ldc = &p->tLdcRecord;
    LDCNSFSTR_INC_SetLdcParams(&cp, ldc);
    // Checked again against the settings this message carries, before the rectangle is turned into
    // plane addresses.
    if (preview_geometry(p) && !rectangle_inside(g)) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    MSP_BUFFER_TYPE bin[2], bout[2];
    BUFMGR_FRAME* mine[2] = {nullptr, nullptr};
    BUFMGR_FRAME* o[2];
    for (int v = 0; v < 2; ++v) {
        memset(&bin[v], 0, sizeof bin[v]);
        memset(&bout[v], 0, sizeof bout[v]);
        Tools_FillMspBufHeader(&bin[v], in[v], 0);
        // Port 0 for inputs and port 1 for outputs are the numbers by which port_done picks the
        // semaphore to release.
        bin[v].nPortIndex = 0, bin[v].pAppPrivate = msg;
        if (own[v]) {
            // own_frame copies the whole input record, so metadata and time stamp come with it;
            // the pipe's frame in the other branch needs them copied by hand.
            mine[v] = own_frame(p->hFrameAllocator, in[v], p->eOutFormat);
            if (!mine[v]) {
                NODE_ERR();
                drop_frame(p->hFrameAllocator, mine[0]);
                p->eState = 1;
                report(h, msg);
                return MSP_ERROR_FAIL;
            }
            o[v] = mine[v];
        } else {
            o[v] = pipeOut[v];
            memcpy(o[v]->nMetaData, in[v]->nMetaData, sizeof o[v]->nMetaData);
            memcpy(o[v]->nTimeStamp, in[v]->nTimeStamp, sizeof o[v]->nTimeStamp);
        }
        Tools_FillMspBufHeader(&bout[v], o[v], 0);
        bout[v].nPortIndex = 1, bout[v].pAppPrivate = msg;
        if (preview_geometry(p)) {
            // The output starts at the rectangle's corner, not at the start of the plane. Format 2
            // has a second plane that must be moved to the matching place.
            bool placed = place_plane(&bout[v], 0, iss_inc_get_pixel_address(o[v], g->ulOutX, g->ulOutY, 0));
            if (placed && o[v]->eFormat == 2)
                placed = place_plane(&bout[v], 1, iss_inc_get_pixel_address(o[v], g->ulOutX, g->ulOutY, 1));
            if (!placed) {
                NODE_ERR();
                drop_frame(p->hFrameAllocator, mine[0]);
                drop_frame(p->hFrameAllocator, mine[1]);
                report(h, msg);
                return MSP_ERROR_FAIL;
            }
        }
    }
    // One set of strides serves both views and is read from the first, so both output frames need
    // the same stride.
    cp.ulOutputStride = bout[0].nStride[0];
    cp.ulOutputStrideChroma = cp.eOutputFormat == MSP_LDCNSF_YUV_FORMAT_YCBCR420 ? bout[0].nStride[1] : bout[0].nStride[0];
    // State 2 makes open, close, config and another process call fail until this frame is done.
    p->eState = 2;
    ISS_ProfileLog3(p->ulStartEvent, 0, 0);
    // A capture node builds its provider anew for each frame. The preview node does so only when
    // none is left, as after str_fail.
    if (capture(p) || !p->hLdcNsf) {
        if (new_provider(p) != MSP_ERROR_NONE) return str_fail(h, p, msg, mine, false);
    }
    auto* pr = static_cast<MSP_COMPONENT_TYPE*>(p->hLdcNsf);
    // A preview provider stays open over many frames and is opened again only after str_config or
    // a stop has closed it.
    if (!p->bLdcNsfOpened) {
        if (pr->open(pr, &cp) != MSP_ERROR_NONE) {
            NODE_ERR();
            return str_fail(h, p, msg, mine, false);
        }
        p->bLdcNsfOpened = 1;
    }
    for (int v = 0; v < 2; ++v) {
        // Input and output are queued together, then both done events are awaited before the next
        // view starts. Each wait uses up one release from port_done, so neither semaphore carries
        // a count into the next view or frame.
        if (MSP_process(pr, &bin[v], 0) != MSP_ERROR_NONE || MSP_process(pr, &bout[v], 0) != MSP_ERROR_NONE) {
            NODE_ERR();
            return str_fail(h, p, msg, mine, true);
        }
        VKMM_OSAL_ObtainSemaphore(p->hInputDoneSem, VKMM_OSAL_SUSPEND);
        VKMM_OSAL_ObtainSemaphore(p->hOutputDoneSem, VKMM_OSAL_SUSPEND);
    }
    ISS_ProfileLog3(p->ulEndEvent, 0, 0);
    p->eState = 1;
    for (int v = 0; v < 2; ++v) {
        o[v]->nValidWidth = cp.ulComputeWidth, o[v]->nValidHeight = cp.ulComputeHeight;
        const uint32_t S0 = iss_inc_get_plane_stride(o[v], 0), P0 = bout[v].nOffset[0];
        o[v]->nYOffset = S0 ? P0 / S0 : 0;
        o[v]->nXOffset = S0 ? P0 % S0 : 0;
    }
    // The result takes the input's place in the input slot, marked 3 for a frame allocated here
    // and 1 for the pipe's own. If just one view has its own frame, both slots are still replaced.
    // A preview node writing to the pipe's frames leaves its inputs alone.
    if (capture(p) || mine[0] || mine[1]) {
        for (int v = 0; v < 2; ++v) CamAlg_SetSlot(msg, inSlot[v], mine[v] ? 3 : 1, o[v]);
        if (capture(p)) {
            pr->close(pr);
            p->bLdcNsfOpened = 0;
            MSP_deInit(p->hLdcNsf);
            p->hLdcNsf = nullptr;
        }
        // The old inputs are freed last, when the message no longer refers to them and a capture
        // node's provider is gone.
        for (int v = 0; v < 2; ++v) {
            BufMgr_ReleaseFrame(in[v], p->hFrameAllocator);
            VKMM_OSAL_Free(in[v]);
        }
    }
    report(h, msg);
    return MSP_ERROR_NONE;
}

// Needs state 0, so an open node must be closed first. The private pointer is cleared after the
// free, which makes later calls on this handle fail their checks.
MSP_ERROR_TYPE str_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!h || !p || p->eState != 0) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    stereo_count_out();
    free_ldc_records(&p->tCreateParams);
    VKMM_OSAL_DeleteSemaphore(p->hInputDoneSem);
    VKMM_OSAL_DeleteSemaphore(p->hOutputDoneSem);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// Shared by the preview and snapshot nodes; an update meant for the other kind changes nothing.
// With a stage on, both output slots are claimed, so that str_config then finds the node in the
// owner table and uses the pipe's frames if the claims took hold. bPadded tells str_config to take
// the merged padding off again.
MSP_ERROR_TYPE conf_preview(MSP_HANDLE h, P* p, const LDCNSF_CONFIG_ROOT* root, bool snapshot) {
    LDCNSF_CAM_CONFIG* g = lens_of(root->pConfig);
    if ((root->ulCapture != 0) != snapshot || !g) return MSP_ERROR_NONE;
    p->bPadded = 0;
    if (g->ucNsfEnable) {
        merge_padding(&g->tPreview);
        p->bPadded = 1;
    }
    p->bBypass = 1;
    if (g->ucNsfEnable || g->ucLdcEnable) {
        p->bBypass = 0;
        claim(h, g->pOwners, p->ulOutputSlot);
        claim(h, g->pOwners, p->ulOutputSlot2);
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// An update is handled once per generation number. One that arrives before the start is dropped
// without noting its number, so it still counts as new if sent again later.
MSP_ERROR_TYPE MSP_LDCNSFSTR_INC_Conf(MSP_HANDLE h, const LDCNSF_UPDATE_PARAM* u) {
    P* p = priv(h);
    if (!p || !u) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bNotStarted || u->nTag != LDCNSF_UPDATE_TAG) return MSP_ERROR_NONE;
    if (p->eVariant > LDCNSF_NODE_CAPSNAP) return MSP_ERROR_FAIL;
    if (u->ulGeneration == p->ulLastGeneration) return MSP_ERROR_NONE;
    // Noted before the root is checked, so a broken update is reported once and a repeat of it
    // returns success.
    p->ulLastGeneration = u->ulGeneration;
    if (!u->pRoot || !u->pRoot->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    LDCNSF_CAM_CONFIG* g = lens_of(u->pRoot->pConfig);
    if (!g) return MSP_ERROR_NONE;  // a camera configuration without this part: nothing to ask
    switch (p->eVariant) {
    case LDCNSF_NODE_PRV: return conf_preview(h, p, u->pRoot, false);
    case LDCNSF_NODE_CAPSNAP: return conf_preview(h, p, u->pRoot, true);
    case LDCNSF_NODE_CAPMAIN:
        // The main capture works only on format 24 and is bypassed otherwise. Unlike conf_preview
        // it claims no output slot.
        if (g->tCapMain.eFormat == 24) {
            p->bPadded = 0;
            if (g->ucNsfEnable) {
                merge_padding(&g->tCapMain);
                p->bPadded = 1;
            }
            p->bBypass = g->ucNsfEnable || g->ucLdcEnable ? 0 : 1;
        } else {
            p->bBypass = 1;
        }
        return MSP_ERROR_NONE;
    // The thumbnail node never asks for padding and depends on the lens switch alone, matching its
    // mode choice in str_config.
    default:
        if (g->tCapThumb.eFormat == 24) {
            p->bPadded = 0;
            p->bBypass = g->ucLdcEnable ? 0 : 1;
        } else {
            p->bBypass = 1;
        }
        return MSP_ERROR_NONE;
    }
}

// Stores pointers to the record's tables, not copies, so the record must stay in place while n is
// in use.
void LDCNSFSTR_INC_SetNsfParams(MSP_LDCNSF_NSF_PARAMS* n, const LDCNSFSTR_NSF_DCC_RECORD* r) {
    if (!n || !r) {
        NODE_ERR();
        return;
    }
    apply_nsf(n, r);
}

void LDCNSFSTR_INC_SetLdcParams(MSP_LDCNSF_CREATE_PARAM* cp, const LDCNSFSTR_LDC_DCC_RECORD* r) {
    // The lens, coefficient and affine blocks are written through these pointers, so each has to
    // exist.
    if (!cp || !r || !cp->ptLdcLensParams || !cp->ptLdcLensParams->ptLensCoeffs || !cp->psLdcAffine) {
        NODE_ERR();
        return;
    }
    // The affine values are copied but the lens table is only pointed at. The pixel pad of 6 is
    // the same as in set_defaults.
    apply_ldc(cp, r, 6);
}

// The component passed as application data leads to the private record, whose semaphores
// str_process waits on.
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                           void* buffer) {
    return provider_event<P>(hProvider, appData, event, port, buffer);
}

// Builds the private record step by step, and each failure undoes what came before. The record is
// attached and the node counted only at the end, so a failed call leaves neither a dangling
// private pointer nor a count to take back.
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE, uint32_t variant) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    P* p = new_private<P>(h, {str_open, str_control, str_process, str_config, str_query, str_close, str_deinit});
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    if (!alloc_ldc_records(&p->tCreateParams)) {
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->eOutFormat = 13;
    p->eVariant = uint8_t(variant);
    // The provider returns this handle with each event; provider_event finds the private record
    // through it.
    p->tCallback.pAppData = h;
    // Frames pass on until a start hands the node its own record.
    p->bNotStarted = 1;
    p->tCallback.MSP_callback = MSP_NODE_LDCNSFSTR_callback;
    // Each variant has a pair of neighbouring event numbers: variant 2 gives 0x1010 for the start
    // and 0x1011 for the end.
    p->ulStartEvent = 0x100c + 2 * variant, p->ulEndEvent = p->ulStartEvent + 1;
    if (!make_done_semaphores(&p->hInputDoneSem, &p->hOutputDoneSem)) {
        free_ldc_records(&p->tCreateParams);
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    stereo_count_in();
    return MSP_ERROR_NONE;
}

// The four entry points differ only in the variant, which later selects geometry, tuning use case
// and provider lifetime.
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_PRV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSFSTR_init(h, pr, LDCNSF_NODE_PRV);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPMAIN_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSFSTR_init(h, pr, LDCNSF_NODE_CAPMAIN);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPTHUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSFSTR_init(h, pr, LDCNSF_NODE_CAPTHUMB);
}
MSP_ERROR_TYPE MSP_NODE_LDCNSFSTR_CAPSNAP_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE pr) {
    return MSP_NODE_LDCNSFSTR_init(h, pr, LDCNSF_NODE_CAPSNAP);
}

}  // extern "C"
