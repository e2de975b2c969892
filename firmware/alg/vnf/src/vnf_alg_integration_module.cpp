// "MSP.NODE.LDCVNF" (see msp_node_vnf.h): the video noise filter in a
// one-camera pipe, its tuning and the tuning mappers.
#define VKMM_OSAL_TRACE_FILE "src/vnf_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "dcc_camera_readers.h"
#include "dcc_server.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "ldcnsf_node_common.h"
#include "msp_node_vnf.h"
#include "sys_config.h"
#include "vnf_node_common.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Traces the place of an error and does not return, so each caller follows it with its own return
// or fallback.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

using namespace ldcnsf_node;
using namespace vnf_node;

extern "C" {

const uint16_t VNF_DEFAULT_LUT[256] = {LDCNSF_FLAT_LUT_256};

// Stands in when no usable tuning record is found, and supplies the affine and spatial filter part
// when a record runs in the TNF mode. The parameter setters keep pointers into its arrays, so it
// has to have static lifetime.
const VNF_DCC_RECORD VNF_DCC_DEFAULT = {
    1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    {7, -4, 15, 0, 10, 0, 3, 23, 4, 25, 3, 17, 5, 8, 6, 8, 5, 6},
    {0, 0, -2297, 2825, -3331, 3038, 1, 11, 11, 9, 1, 10, 12, 32, 76, 256},
    {1, 5, 18, 18, 3, 10, 23, 36, 3, 7, 20, 33},
    {16, 8, 32, 96},
    0, 6, 1,
    {4096, 0, 0, 0, 4096, 0},
    {0, 0},
    0, 0, 0, 0,
    0, 0, 0, 0,
    {LDCNSF_FLAT_LUT_256},
    {0, 0, 0, 0, 0},
};

}  // extern "C"

namespace {

using P = LDCVNF_NODE_PRIVATE;

// Gives null for a null handle, and also once node_deinit has cleared pCompPrivate. Callers test
// the result before they touch any state.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

void report(MSP_HANDLE h, void* msg) { CamAlg_Report(h, MSP_DATA_EVENT, 0, msg); }

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// ---- operations ---------------------------------------------------------------------------

MSP_ERROR_TYPE node_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* nc = static_cast<MSP_NODE_CONTEXT*>(param);
    // Opening is accepted just in state 0. It records formats and message slots, while the
    // provider is made later by node_start.
    if (!p || !nc || p->eState != 0 || !nc->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* d = static_cast<const LDCVNF_NODE_DESC*>(nc->pNodeParam);
    p->eInFormat = p->eOutFormat = d->eFormat;
    // These slots are positions in the frame message. node_config and node_process hand them to
    // context_at and frame_at to find the camera context, the input and the output.
    p->ulUnusedSlot0 = d->aulSlots[0], p->ulContextSlot = d->aulSlots[1], p->ulInputSlot = d->aulSlots[2];
    p->ulOutputSlot = d->aulSlots[3], p->ulUnusedSlot1 = d->aulSlots[4];
    return MSP_ERROR_NONE;
}

// Takes the node from state 0 to state 1. The parameter has to yield the frame allocator, which
// the reference frame and the node's own output frames come from.
MSP_ERROR_TYPE node_start(P* p, void* param) {
    AIBH_BUFFER_ALLOC* alloc = nullptr;
    if (!param || p->eState != 0 || !start_arg(param, &alloc)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->hFrameAllocator = alloc;
    p->hVnf = nullptr;
    p->bVnfOpened = 0;
    // The state is set before the provider is requested, so after a failure there node_stop and
    // node_close still have a started node to clean up, and node_process can try again because
    // hVnf is null.
    p->eState = 1;
    empty_reference(&p->tRefFrame);
    p->bRefAllocated = 0;
    if (!new_provider(&p->hVnf, &p->bVnfOpened, &p->tCallback, "MSP.VNF")) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Refuses a node in state 2, so the provider and the reference are not taken away while a frame is
// being filtered.
MSP_ERROR_TYPE node_stop(P* p) {
    if (p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The provider goes first, since it is given a descriptor of the reference frame. The
    // reference then goes back through the allocator stored at start.
    drop_provider(&p->hVnf, &p->bVnfOpened);
    drop_reference(p->hFrameAllocator, &p->tRefFrame, &p->bRefAllocated);
    p->eState = 0;
    return MSP_ERROR_NONE;
}

// A pipe that closes a started node without a stop: the stop's work, so
// that deInit finds the node idle and nothing stays behind.
MSP_ERROR_TYPE node_close(MSP_HANDLE h) {
    P* p = priv(h);
    if (p && p->eState == 1) node_stop(p);
    return MSP_ERROR_NONE;
}

// Commands 0 and 4 start and stop the node and check its state themselves. Command 5 carries a
// configuration tree to adjust and works in whatever state the node is in.
MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!h || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return node_start(p, param);
    case 4: return node_stop(p);
    case 5: return MSP_NODE_LDCVNF_doAlternate(h, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE node_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

// Decides between filtering and bypass, settles who provides the output frame, and rebuilds the
// create parameters. The provider is left closed so that the next node_process opens it with the
// new values.
MSP_ERROR_TYPE node_config(MSP_HANDLE h, uint32_t, void* msg) {
    P* p = priv(h);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const VNF_CAM_CONFIG* g = vnf_of(c);
    const BUFMGR_FRAME* in = frame_at(msg, p->ulInputSlot);
    // No configuration for the filter: frames pass on.
    if (!g || !g->pEnable || !g->pEnable->ucEnable) {
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    // An input that is missing or does not fit is traced but reported as success: the filter is
    // bypassed and the pipe keeps running.
    if (!in || !fits(in)) {
        NODE_ERR();
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    p->bBypass = 0;
    const uint8_t gFormat = g->tFrame.eFormat;
    // An open format of 2 gives 2, and an open format of 0 takes 2 from the configuration's frame
    // if that is 2. Other cases give 13, for example open format 0 with frame format 13.
    p->eOutFormat = (p->eInFormat == 2 || (p->eInFormat == 0 && gFormat == 2)) ? 2 : 13;
    // Ownership is what tree_claim recorded in MSP_NODE_LDCVNF_doAlternate. An owner writes into
    // the pipe's output frame, otherwise the node allocates a frame for itself.
    const bool owner = owns(h, g->pOwners, p->ulOutputSlot);
    p->bOwnOutput = owner ? 0 : 1;
    if (owner && gFormat == 13 && g->eRotation != 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "YUV244 Rotation in VNF is not supported\n");
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    set_create_defaults(&cp, in, p->eOutFormat, &VNF_DCC_DEFAULT);
    // Rounds the height down to a multiple of 8, so 1083 becomes 1080. It has to follow the
    // defaults, and node_process later gives this height to the output as its valid height.
    cp.ulComputeHeight &= ~7u;
    if (p->bOwnOutput) {
        // A frame the node makes for itself is supported in format 2 alone.
        if (p->eOutFormat != 2) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // This stride is worked out before a frame exists. node_process compares it with the
        // stride of the frame it really gets and corrects it if they differ.
        cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = own_stride(in);
    } else {
        const BUFMGR_FRAME* out = frame_at(msg, p->ulOutputSlot);
        if (!out) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        cp.ulOutputStrideLuma = iss_inc_get_plane_stride(out, 0);
        cp.ulOutputStrideChroma = iss_inc_get_plane_stride(out, 1);
    }
    cp.ptLdcParams->usInitX = uint16_t(in->nXOffset), cp.ptLdcParams->usInitY = uint16_t(in->nYOffset);
    // The create parameters are handed over at open, so an open provider is closed here. Its
    // handle stays and is opened again with the next frame.
    if (p->bVnfOpened) comp(p->hVnf)->close(p->hVnf);
    p->bVnfOpened = 0;
    return MSP_ERROR_NONE;
}

// The frame's tuning into the create parameters (defaults when none is
// found; a record of a mode above 2 counts as none).
void apply_tuning(P* p, const CAM_ALG_CONTEXT* c, const VNF_CAM_CONFIG* g) {
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    DccConditions cond;
    memset(&cond, 0, sizeof cond);
    // Mode 10 selects use case 32 in the tuning lookup, and other modes use 0.
    cond.useCase = g->ucMode == 10 ? 32 : 0;
    cond.condition2 = c->ulTuningCondition3;
    cond.condition1 = c->ulExposureTime;
    cond.condition0 = c->usTuningCondition2;
    const VNF_DCC_RECORD* d = &VNF_DCC_DEFAULT;
    const VNF_DCC_RECORD* r = d;
    // The record is read into the private data, not into a local, because the setters below leave
    // pointers to its tables in the create parameters, and these outlive this call.
    if (query_vnf(c->hDccServer, &cond, &p->tDcc) && p->tDcc.eOperateMode <= MSP_VNF_MODE_TNF) {
        r = &p->tDcc;
        // The operating mode is fixed at open, so a change of mode closes the provider and
        // node_process opens it again.
        if (r->eOperateMode != cp.eOperateMode) {
            cp.eOperateMode = r->eOperateMode;
            if (p->bVnfOpened) comp(p->hVnf)->close(p->hVnf);
            p->bVnfOpened = 0;
        }
    }
    // A record in the TNF mode is used for the lens and temporal settings, while its affine and
    // spatial filter values are replaced by the defaults.
    const bool tnfOnly = r != d && cp.eOperateMode == MSP_VNF_MODE_TNF;
    VNF_INC_SetLdcParams(cp.ptLdcParams, r);
    VNF_INC_SetTnfParams(cp.ptTnfParams, r);
    VNF_INC_SetAffineParams(cp.ptLdcParams, tnfOnly ? d : r);
    VNF_INC_SetNsfParams(cp.ptNsfParams, tnfOnly ? d : r);
    // Tuning that only an open gives the provider reopens it when it changes.
    if (p->bVnfOpened) {
        // Compares the current parameters byte by byte with the key saved at the last successful
        // open. If they match, the provider stays open and node_process passes the remaining
        // tuning through send_configs.
        VNF_OPEN_KEY k;
        open_key(&cp, &k);
        if (memcmp(&k, &p->tOpenKey, sizeof k) != 0) {
            comp(p->hVnf)->close(p->hVnf);
            p->bVnfOpened = 0;
        }
    }
}

// The failure path once the provider is involved: the provider goes (its
// close unless its open failed), so does the node's own output; the next
// frame makes a provider again.
MSP_ERROR_TYPE fail_frame(MSP_HANDLE h, P* p, void* msg, BUFMGR_FRAME*& own, bool opened) {
    // The caller passes opened as false when the provider could not be made or its open failed,
    // because close must then be skipped.
    if (p->hVnf) {
        if (opened) comp(p->hVnf)->close(p->hVnf);
        MSP_deInit(p->hVnf);
    }
    // A null handle is what makes the next node_process create a new provider.
    p->hVnf = nullptr;
    p->bVnfOpened = 0;
    drop_frame(p->hFrameAllocator, own);
    // Back to the started state, so that a stop or a further frame is accepted. The message is
    // still reported, so the pipe gets it back despite the failure.
    p->eState = 1;
    report(h, msg);
    return MSP_ERROR_FAIL;
}

// O's crop position in the rotated view (false for a rotation above 7).
bool rotate_crop(BUFMGR_FRAME* o, const VNF_CAM_CONFIG* g) {
    // Both offsets are read before either is written, because rotations 4 to 7 exchange the axes.
    const uint32_t x = o->nXOffset, y = o->nYOffset;
    // The window has to lie inside the frame, since the unsigned subtractions below would wrap
    // otherwise. With a 1920x1080 frame, a 1280x720 window and offsets 100 and 50, rotation 2
    // gives x = 1920 - 1280 - 100 = 540, and rotation 4 gives x = 1080 - 720 - 50 = 310 and y =
    // 100.
    const uint32_t W = g->tFrame.nWidth, H = g->tFrame.nHeight, w = g->ulWindowWidth, hh = g->ulWindowHeight;
    switch (g->eRotation) {
    case 0: break;
    case 1: o->nYOffset = H - hh - y; break;
    case 2: o->nXOffset = W - w - x; break;
    case 3: o->nXOffset = W - w - x, o->nYOffset = H - hh - y; break;
    case 4: o->nXOffset = H - hh - y, o->nYOffset = x; break;
    case 5: o->nXOffset = H - hh - y, o->nYOffset = W - w - x; break;
    case 6: o->nXOffset = y, o->nYOffset = x; break;
    case 7: o->nXOffset = y, o->nYOffset = W - w - x; break;
    default: return false;
    }
    return true;
}

// Filters one frame and waits for the result: tuning, output frame, provider open or update, both
// buffers, then the new reference. The provider may have been closed by node_config or by a step
// here, and bVnfOpened carries that to the point where it is opened again.
MSP_ERROR_TYPE node_process(MSP_HANDLE h, void* msg, uint32_t) {
    P* p = priv(h);
    if (!h || !msg) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The handle is valid here even though the private data is gone, so the message can still be
    // reported back.
    if (!p) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    // Before a start, and while bypassed, frames pass on as they came.
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const VNF_CAM_CONFIG* g = vnf_of(c);
    BUFMGR_FRAME* in = frame_at(msg, p->ulInputSlot);
    if (p->eState != 1 || p->bBypass || !g || !in) {
        report(h, msg);
        return MSP_ERROR_NONE;
    }
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    // Has to run before the provider is opened or updated, as it fills the parameters and may
    // close the provider.
    apply_tuning(p, c, g);
    if (in->eFormat != 13) {
        NODE_ERR();
        report(h, msg);
        return MSP_ERROR_FAIL;
    }
    MSP_BUFFER_TYPE bin, bref, bout;
    fill_descriptor(&bin, in, 0, msg);
    // The reference is the output of the previous filtered frame. After a start it is empty until
    // a first frame has been kept.
    fill_descriptor(&bref, &p->tRefFrame, 0, msg);
    BUFMGR_FRAME* own = nullptr;
    BUFMGR_FRAME* o = nullptr;
    if (p->bOwnOutput) {
        own = own_frame(p->hFrameAllocator, in, p->eOutFormat);
        if (!own) {
            NODE_ERR();
            report(h, msg);
            return MSP_ERROR_FAIL;
        }
        o = own;
        // The create parameters follow the frame the node made.
        if (cp.ulOutputStrideLuma != own->nStride) {
            cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = own->nStride;
            if (p->bVnfOpened) comp(p->hVnf)->close(p->hVnf);
            p->bVnfOpened = 0;
        }
    } else {
        o = frame_at(msg, p->ulOutputSlot);
        if (!o) {
            NODE_ERR();
            report(h, msg);
            return MSP_ERROR_FAIL;
        }
    }
    // The output replaces the input for later stages, so the input's metadata travels with it.
    memcpy(o->nMetaData, in->nMetaData, sizeof o->nMetaData);
    fill_descriptor(&bout, o, 1, msg);
    // The valid size is made signed before 32 is taken off, so a small frame gives a negative
    // value and not a huge one. A valid area of 1920x1080 gives 1888 and 1048.
    const ISS_INC_RECT win{0, -14, int32_t(in->nValidWidth) - 32, int32_t(in->nValidHeight) - 32};
    iss_inc_scale_rect_to_crop(&win, in, o);
    // State 2 marks a frame in work: start, stop, configuration and deinit refuse it. Each exit
    // from here on has to set the state back to 1.
    p->eState = 2;
    ISS_ProfileLog3(0x100a, 0, 0);
    // The crop position can move from frame to frame, so it is refreshed before the parameters go
    // to the provider.
    cp.ptLdcParams->usInitX = uint16_t(in->nXOffset), cp.ptLdcParams->usInitY = uint16_t(in->nYOffset);
    // The provider is missing after a failed frame or a failed start, and is made again here.
    if (!p->hVnf && !new_provider(&p->hVnf, &p->bVnfOpened, &p->tCallback, "MSP.VNF")) {
        NODE_ERR();
        return fail_frame(h, p, msg, own, false);
    }
    MSP_COMPONENT_TYPE* pr = comp(p->hVnf);
    if (!p->bVnfOpened) {
        const uint8_t rot = g->eRotation;
        // Rotations 4 to 7 exchange the axes, as in rotate_crop, so a 1920x1080 frame gives a view
        // of 1080x1920.
        const bool swap = rot >= 4 && rot <= 7;
        cp.ulViewWidth = swap ? g->tFrame.nHeight : g->tFrame.nWidth;
        cp.ulViewHeight = swap ? g->tFrame.nWidth : g->tFrame.nHeight;
        cp.eRotation = uint8_t(Tools_SysRotToMspRot(rot));
        if (pr->open(pr, &cp) != MSP_ERROR_NONE) {
            NODE_ERR();
            return fail_frame(h, p, msg, own, false);
        }
        p->bVnfOpened = 1;
        // Saved after a successful open, so that apply_tuning compares with what the provider was
        // really opened with.
        open_key(&cp, &p->tOpenKey);
    } else {
        send_configs(pr, &cp);
    }
    // The input goes in together with the address of the reference descriptor, carried in a 32-bit
    // argument, and the output buffer follows. This relies on addresses that fit in 32 bits.
    if (MSP_process(pr, &bin, uint32_t(uintptr_t(&bref))) != MSP_ERROR_NONE || MSP_process(pr, &bout, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        return fail_frame(h, p, msg, own, true);
    }
    // The three descriptors live on this stack, so the function must not go on to return before
    // both the input and the output are done.
    VKMM_OSAL_ObtainSemaphore(p->hInputDoneSem, VKMM_OSAL_SUSPEND);
    VKMM_OSAL_ObtainSemaphore(p->hOutputDoneSem, VKMM_OSAL_SUSPEND);
    o->nValidWidth = cp.ulComputeWidth, o->nValidHeight = cp.ulComputeHeight;
    place_crop(o, bout.nOffset[0]);
    // The crop is turned just for the pipe's own output frame in format 2. A frame made by the
    // node keeps its position.
    if (!p->bOwnOutput && g->tFrame.eFormat == 2 && !rotate_crop(o, g)) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "wrong CAM_SYSTEM_CONFIG_ROT_TYPE received. \n");
        p->eState = 1;
        return MSP_ERROR_FAIL;
    }
    ISS_ProfileLog3(0x100b, 0, 0);
    // The output becomes the next reference: the node's own frame gives it
    // its planes; the pipe's is copied into the reference's own planes.
    bool kept;
    if (own) {
        kept = take_reference(p->hFrameAllocator, &p->tRefFrame, &p->bRefAllocated, own);
    } else {
        kept = copy_reference(p->hFrameAllocator, &p->tRefFrame, &p->bRefAllocated, o);
    }
    if (!kept) {
        NODE_ERR();
        return fail_frame(h, p, msg, own, true);
    }
    // Reported after the reference has been taken or copied, while the node still holds the output
    // frame.
    report(h, msg);
    p->eState = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    // The node has to be idle. node_close brings a started node to that state first.
    if (!h || !p || p->eState != 0) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_DeleteSemaphore(p->hInputDoneSem);
    VKMM_OSAL_DeleteSemaphore(p->hOutputDoneSem);
    free_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling);
    node_count_out();
    VKMM_OSAL_Free(p);
    // Clears the pointer to the freed data, so that a later call through this handle finds null in
    // priv and not stale memory.
    comp(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_LDCVNF_doAlternate(MSP_HANDLE h, const CONF_VALIDATE_MSG* u) {
    P* p = priv(h);
    if (!p || !u || !u->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The last generation is kept in the private data for this check. A null result means there is
    // nothing to adjust, which counts as success.
    uint8_t* sys = new_tree_update(u, &p->ulLastGeneration);
    if (!sys) return MSP_ERROR_NONE;
    TOOLS_VPROP* frame = tree_frame(sys);
    if (frame->eFormat != 2 || !sys[SYS_CONFIG_STAGE_VNF]) {
        // Only 4:2:0 output is filtered here: the filter is switched off.
        if (frame->eFormat != 2) tree_stage_off(sys);
        // An output claimed while the filter was on goes back, so that the
        // camera's video node writes the pipe's output frame again.
        tree_give_back(sys, h, p->ulOutputSlot);
        return MSP_ERROR_NONE;
    }
    pad_frame(frame);
    // This claim is what owns finds in node_config, which then directs the filter into the pipe's
    // output frame.
    tree_claim(sys, h, p->ulOutputSlot);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_LDCVNF_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                        void* buffer) {
    return provider_event<P>(hProvider, appData, event, port, buffer);
}

MSP_ERROR_TYPE MSP_NODE_LDCVNF_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    P* p = new_private<P>(h, {node_open, node_control, node_process, node_config, node_query, node_close, node_deinit});
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Either step can fail, so the cleanup releases the records and the private data. The handle
    // has not been given the pointer yet and keeps no trace of the attempt.
    if (!alloc_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling) ||
        !make_done_semaphores(&p->hInputDoneSem, &p->hOutputDoneSem)) {
        free_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling);
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    // Frames pass through unfiltered until node_config has accepted a configuration.
    p->bBypass = 1;
    p->eState = 0;
    p->eInFormat = p->eOutFormat = 13;
    p->bOwnOutput = 1;
    p->bRefAllocated = 0;
    // The provider's events come back with this node's handle, from which the callback reaches the
    // private data. The callback record sits in that data, so it lasts as long as the node.
    p->tCallback.pAppData = h;
    p->tCallback.MSP_callback = MSP_NODE_LDCVNF_callback;
    p->bVnfOpened = 0;
    node_count_in();
    return MSP_ERROR_NONE;
}

// Fills the nested distortion and scaling records in place. If one of them is missing nothing is
// written, so the earlier values stay.
void VNF_INC_SetLdcParams(MSP_VNF_LDC_PARAM* ldc, const VNF_DCC_RECORD* r) {
    if (!ldc || !r || !ldc->ptDistortion || !ldc->ptDistortion->ptScaling) {
        NODE_ERR();
        return;
    }
    // The parameter types declare these records const, and the casts allow writing them, so the
    // caller has to supply writable ones.
    auto* dist = const_cast<MSP_VNF_LDC_DISTORTION*>(ldc->ptDistortion);
    auto* sc = const_cast<MSP_VNF_LDC_SCALING*>(dist->ptScaling);
    ldc->usPixelPad = r->usPixelPad;
    ldc->ucYInterpolationType = r->ucYInterpolationType;
    dist->usLensCenterV = r->usLensCenterV, dist->usLensCenterH = r->usLensCenterH;
    // The table is referenced and not copied, so the tuning record must outlive the parameters.
    sc->pusLut = r->ausLut;
    sc->ucKvl = r->ucKvl, sc->ucKhl = r->ucKhl, sc->ucKvu = r->ucKvu, sc->ucKhr = r->ucKhr;
    sc->usBackMapThreshold = r->usBackMapThreshold;
    // Keeps the low byte, so 0x0103 becomes 3.
    sc->usRightShift = uint16_t(r->usRightShift & 0xFF);
}

void VNF_INC_SetAffineParams(MSP_VNF_LDC_PARAM* ldc, const VNF_DCC_RECORD* r) {
    if (!ldc || !r || !ldc->psAffine) {
        NODE_ERR();
        return;
    }
    // Copies the values, unlike the lookup table, so the target needs room for the record's six
    // entries.
    memcpy(ldc->psAffine, r->asAffine, sizeof r->asAffine);
}

void VNF_INC_SetNsfParams(MSP_VNF_NSF_PARAM* n, const VNF_DCC_RECORD* r) {
    if (!n || !r) {
        NODE_ERR();
        return;
    }
    n->bLumaEnable = r->bLumaEnable, n->bChromaEnable = r->bChromaEnable;
    n->ucLumaSetting = r->ucLumaSetting, n->ucChromaSetting = r->ucChromaSetting, n->ucFilterSetting = r->ucFilterSetting;
    n->eThrMode = r->eThrMode, n->eShdMode = r->eShdMode, n->eEdgeMode = r->eEdgeMode, n->eDsMode = r->eDsMode;
    // These four tables are passed by pointer. Reading a new record into the same memory changes
    // what the parameters point to.
    n->psThr = const_cast<int16_t*>(r->asThr), n->psShd = const_cast<int16_t*>(r->asShd);
    n->psEdge = const_cast<int16_t*>(r->asEdge), n->psDs = const_cast<int16_t*>(r->asDs);
}

// Copies the temporal settings as a whole structure, so nothing here refers to the record
// afterwards.
void VNF_INC_SetTnfParams(MSP_VNF_TNF_PARAM* t, const VNF_DCC_RECORD* r) {
    if (!t || !r) {
        NODE_ERR();
        return;
    }
    *t = r->tTnf;
}

// Translates one parsed tuning block into the filter's record. It returns the parser's status,
// where 0 means success, and w2 is the record to fill.
int32_t vnf_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                      void* w2, uint32_t checksum) {
    // Without a record to fill, the block is still parsed for w0 and w1, and the parser's status
    // is returned directly.
    if (!w2) return dcc_parse_ldc_block(general, useCase, block, w0, w1, nullptr, checksum);
    DccLdcNsfBlock b;
    memset(&b, 0, sizeof b);
    const int32_t st = dcc_parse_ldc_block(general, useCase, block, w0, w1, &b, checksum);
    // On a parse error the record in w2 is left as it was.
    if (st != 0) return st;
    auto* r = static_cast<VNF_DCC_RECORD*>(w2);
    // Clears the record first, so that members with no value in the block, and padding, are zero.
    memset(r, 0, sizeof *r);
    // The component's nine filter bytes follow the mode: threshold source,
    // the two enables, shading source, the three settings, the edge and
    // desaturation sources.
    r->eOperateMode = b.mode;
    r->eThrMode = b.nsfBytes[0], r->bLumaEnable = b.nsfBytes[1], r->bChromaEnable = b.nsfBytes[2];
    r->eShdMode = b.nsfBytes[3];
    r->ucLumaSetting = b.nsfBytes[4], r->ucChromaSetting = b.nsfBytes[5], r->ucFilterSetting = b.nsfBytes[6];
    r->eEdgeMode = b.nsfBytes[7], r->eDsMode = b.nsfBytes[8];
    // The loop lengths match the record's tables. The parser delivers unsigned words and the casts
    // restore the sign, so 0xFFFC becomes -4.
    for (int i = 0; i < 18; ++i) r->asThr[i] = int16_t(b.nsfWords0[i]);
    for (int i = 0; i < 16; ++i) r->asShd[i] = int16_t(b.nsfWords1[i]);
    for (int i = 0; i < 12; ++i) r->asEdge[i] = int16_t(b.nsfWords2[i]);
    for (int i = 0; i < 4; ++i) r->asDs[i] = int16_t(b.nsfWords3[i]);
    r->ucUnused1 = b.ldcByte0;
    r->usPixelPad = b.ldcWord0;
    r->ucYInterpolationType = b.ldcByte1;
    // The twelve words split by position: 0 to 5 are the affine values, 6 and 7 are unused, 8 and
    // 9 the lens centre, 10 the threshold and 11 the shift.
    for (int i = 0; i < 6; ++i) r->asAffine[i] = int16_t(b.ldcWords[i]);
    r->asUnused[0] = int16_t(b.ldcWords[6]), r->asUnused[1] = int16_t(b.ldcWords[7]);
    r->usLensCenterV = b.ldcWords[8], r->usLensCenterH = b.ldcWords[9];
    r->usBackMapThreshold = b.ldcWords[10], r->usRightShift = b.ldcWords[11];
    // The block stores these factors in the order Kvl, Kvu, Khr, Khl, so they are assigned by name
    // and the order must be kept.
    r->ucKvl = b.ldcBytes[0], r->ucKvu = b.ldcBytes[1], r->ucKhr = b.ldcBytes[2], r->ucKhl = b.ldcBytes[3];
    memcpy(r->ausLut, b.ldcTable, sizeof r->ausLut);
    r->tTnf.usTnfCtl0 = b.word0;
    // The first control word comes from a field of its own, and the other four temporal values
    // follow in words1.
    r->tTnf.usTnfCtl1 = b.words1[0], r->tTnf.usTnfCtl2 = b.words1[1];
    r->tTnf.usMaxWeight = b.words1[2], r->tTnf.usRampLength = b.words1[3];
    return 0;
}

}  // extern "C"
