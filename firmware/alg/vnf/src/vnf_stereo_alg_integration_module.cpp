// "MSP.NODE.LDCVNF_STEREO" (see msp_node_vnf.h): both views of a stereo
// pipe through one video noise filter, each with its own reference and the
// affine transform the stabilisation attached for it.
#define VKMM_OSAL_TRACE_FILE "src/vnf_stereo_alg_integration_module"
#include <string.h>

#include "cam_alg_context.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "ldcnsf_node_common.h"
#include "msp_node_vnf.h"
#include "sys_config.h"
#include "vnf_node_common.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// NODE_ERR marks the place a call was refused; FRAME_ERR adds the fixed text for a failed frame,
// so failures in str_process trace both.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define FRAME_ERR() VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MSP_VNF_STEREO_INC_process\n")

using namespace ldcnsf_node;
using namespace vnf_node;

namespace {

using P = LDCVNF_STEREO_NODE_PRIVATE;

// Gives null for a null handle and also after str_deinit, which clears pCompPrivate. The entry
// points rely on this: one test of the result covers both cases.
P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }
void report(MSP_HANDLE h, void* msg) { CamAlg_Report(h, MSP_DATA_EVENT, 0, msg); }

// Two rows of three coefficients, with 4096 as the factor one. Its size, 12 bytes, is also the
// length of each transform copied in str_process.
const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};

// Copies the format and the slot numbers by value and allocates nothing. It needs state 0, because
// a started node reads its messages through these numbers.
MSP_ERROR_TYPE str_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* nc = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !nc || p->eState != 0 || !nc->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* d = static_cast<const LDCVNF_STEREO_NODE_DESC*>(nc->pNodeParam);
    p->eInFormat = p->eOutFormat = d->eFormat;
    // The order of the descriptor's nine entries is fixed: 1 is the context, 2 and 3 the inputs, 4
    // and 5 the outputs, 7 and 8 the transforms. Within a pair the first belongs to view 1, so
    // swapping two entries would exchange the views.
    const uint32_t* s = d->aulSlots;
    p->ulUnusedSlot0 = s[0], p->ulContextSlot = s[1], p->ulInputSlot1 = s[2], p->ulInputSlot2 = s[3];
    p->ulOutputSlot1 = s[4], p->ulOutputSlot2 = s[5], p->ulUnusedSlot1 = s[6];
    p->ulTransformSlot1 = s[7], p->ulTransformSlot2 = s[8];
    return MSP_ERROR_NONE;
}

// Command 0 starts the node, 4 stops it and 5 judges a candidate configuration. The state is 0
// when stopped, 1 when started and 2 while str_process is filtering a frame; start wants 0 and
// stop wants 1, so neither can cut into a frame.
MSP_ERROR_TYPE str_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!h || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: {
        ISS_ProfileLog3(0x1033, 0, 0);
        AIBH_BUFFER_ALLOC* alloc = nullptr;
        if (!param || p->eState != 0 || !start_arg(param, &alloc)) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // Kept because the references and the node's own output frames come from this allocator
        // later, and the stop has to hand the references back to the same one.
        p->hFrameAllocator = alloc;
        p->hVnf = nullptr;
        p->bVnfOpened = 0;
        // State 1 is set before the provider is made. If that fails the node stays in state 1,
        // which stop and close accept, and str_process tries again to make the missing provider.
        p->eState = 1;
        empty_reference(&p->tRefFrame1);
        empty_reference(&p->tRefFrame2);
        p->bRefAllocated = 0;
        if (!new_provider(&p->hVnf, &p->bVnfOpened, &p->tCallback, "MSP.VNF")) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        ISS_ProfileLog3(0x1034, 0, 0);
        return MSP_ERROR_NONE;
    }
    case 4: {
        ISS_ProfileLog3(0x102e, 0, 0);
        if (p->eState != 1) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // The provider goes first, since it is the one that reads the reference planes released
        // after it.
        drop_provider(&p->hVnf, &p->bVnfOpened);
        // One flag, bRefAllocated, stands for both references, while drop_reference takes a flag
        // by pointer. The local copy is loaded again for the second call, so that whatever the
        // first call wrote to it cannot keep the second reference from being released.
        uint8_t held = p->bRefAllocated;
        drop_reference(p->hFrameAllocator, &p->tRefFrame1, &held);
        held = p->bRefAllocated;
        drop_reference(p->hFrameAllocator, &p->tRefFrame2, &held);
        p->bRefAllocated = 0;
        p->eState = 0;
        ISS_ProfileLog3(0x1029, 0, 0);
        return MSP_ERROR_NONE;
    }
    case 5: return MSP_VNF_STEREO_INC_doAlternate(h, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

// Accepts any request and leaves its record untouched.
MSP_ERROR_TYPE str_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
// A pipe that closes a started node without a stop: the stop's work.
MSP_ERROR_TYPE str_close(MSP_HANDLE h) {
    P* p = priv(h);
    // The stop's result is ignored and the close succeeds anyway. In state 0 there is nothing to
    // undo.
    if (p && p->eState == 1) str_control(h, 4, nullptr);
    return MSP_ERROR_NONE;
}

// Fixes what str_process later relies on: bypass or filtering, the output format, who owns the
// output frames and the provider's strides. Nothing is opened here; the provider is left closed,
// and the next frame opens it with these parameters.
MSP_ERROR_TYPE str_config(MSP_HANDLE h, uint32_t, void* msg) {
    P* p = priv(h);
    ISS_ProfileLog3(0x103d, 0, 0);
    if (!h || !msg || !p || p->eState != 1) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    const VNF_CAM_CONFIG* g = vnf_of(c);
    const BUFMGR_FRAME* in = frame_at(msg, p->ulInputSlot1);
    // Without the filter's configuration, or without a frame it can take,
    // the node passes frames on.
    if (!g || !in || !fits(in)) {
        if (g) NODE_ERR();
        p->bBypass = 1;
        return MSP_ERROR_NONE;
    }
    p->bBypass = 0;
    const uint8_t gFormat = g->tFrame.eFormat;
    // The result is either 2 or 13. An input format of 0 leaves the choice to the configuration,
    // so 0 with a configured 2 gives 2; an input format of 13 gives 13 whatever is configured.
    p->eOutFormat = (p->eInFormat == 2 || (p->eInFormat == 0 && gFormat == 2)) ? 2 : 13;
    // Output slot 1 decides for both views. If this node owns it, the frames in the pipe's output
    // slots are written; otherwise str_process allocates a frame per view.
    const bool owner = owns(h, g->pOwners, p->ulOutputSlot1);
    p->bOwnOutput = owner ? 0 : 1;
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    set_create_defaults(&cp, in, p->eOutFormat, nullptr);
    if (p->bOwnOutput) {
        if (p->eOutFormat != 2) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        // This stride is worked out from the input before a frame exists. str_process compares it
        // with the stride of the frame it really gets and reopens the provider if they differ.
        cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = own_stride(in);
    } else {
        const BUFMGR_FRAME* out = frame_at(msg, p->ulOutputSlot1);
        if (!out) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        cp.ulOutputStrideLuma = iss_inc_get_plane_stride(out, 0);
        cp.ulOutputStrideChroma = iss_inc_get_plane_stride(out, 1);
    }
    cp.ptLdcParams->usInitX = uint16_t(in->nXOffset), cp.ptLdcParams->usInitY = uint16_t(in->nYOffset);
    // Strides and formats reach the provider through open, so an open one is closed here. With
    // bVnfOpened at 0 the next run_view for view 2 opens it again with the new record.
    if (p->bVnfOpened) comp(p->hVnf)->close(p->hVnf);
    p->bVnfOpened = 0;
    ISS_ProfileLog3(0x103e, 0, 0);
    return MSP_ERROR_NONE;
}

// The transform record of a slot (the node owns it once the frame reaches
// it), or null.
void** transform_at(void* msg, uint32_t slot) { return static_cast<void**>(CamAlg_Slot(msg, slot)); }

// Frees the records first and clears the slots after, because the slots hold the only pointers
// used to find them. Clearing keeps a later reader of the message from following a freed pointer.
void free_transforms(void* msg, const P* p) {
    VKMM_OSAL_Free(transform_at(msg, p->ulTransformSlot1));
    VKMM_OSAL_Free(transform_at(msg, p->ulTransformSlot2));
    CamAlg_ClearSlot(msg, p->ulTransformSlot1);
    CamAlg_ClearSlot(msg, p->ulTransformSlot2);
}

// The failure path once the provider is involved; the transform records go
// as well.
MSP_ERROR_TYPE fail_frame(MSP_HANDLE h, P* p, void* msg, BUFMGR_FRAME*& o1, BUFMGR_FRAME*& o2, bool opened) {
    // The provider is given up completely, not just closed. hVnf becomes null, and the next frame
    // sees that and makes a new one.
    if (p->hVnf) {
        if (opened) comp(p->hVnf)->close(p->hVnf);
        MSP_deInit(p->hVnf);
    }
    p->hVnf = nullptr;
    p->bVnfOpened = 0;
    // Callers pass own1 and own2 here, not o1 and o2, so frames that belong to the pipe are not
    // released by this path.
    drop_frame(p->hFrameAllocator, o1);
    drop_frame(p->hFrameAllocator, o2);
    free_transforms(msg, p);
    // State 1 lets the next frame in. The report comes once the slots are final, so the pipe goes
    // on with this message although the frame failed.
    p->eState = 1;
    report(h, msg);
    FRAME_ERR();
    return MSP_ERROR_FAIL;
}

// One view through the provider; false on a provider failure (*opened
// tells whether the provider had been opened).
bool run_view(P* p, const BUFMGR_FRAME* in, MSP_BUFFER_TYPE* bin, MSP_BUFFER_TYPE* bref, MSP_BUFFER_TYPE* bout,
              bool first, bool affineChanged, bool* opened) {
    // Both views share one provider and one parameter record, so each call has to set up whatever
    // the other view left different. The offsets differ per view and are rounded down to even: 7
    // goes in as 6.
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    MSP_COMPONENT_TYPE* pr = comp(p->hVnf);
    cp.ptLdcParams->usInitX = uint16_t(in->nXOffset & ~1u), cp.ptLdcParams->usInitY = uint16_t(in->nYOffset & ~1u);
    *opened = p->bVnfOpened != 0;
    // Opening hands over the whole record, offsets and affine included, so no config call is
    // needed on this branch.
    if (first && !p->bVnfOpened) {
        if (pr->open(pr, &cp) != MSP_ERROR_NONE) {
            NODE_ERR();
            return false;
        }
        p->bVnfOpened = 1;
        *opened = true;
    } else {
        // On a provider that is already open, view 2 sends its affine again each frame, as the
        // last frame may have ended with view 1's. The pointer to usInitX stands for the pair
        // usInitX and usInitY, which must stay next to each other.
        if (first) {
            MSP_config(pr, MSP_VNF_CFG_LDC_INIT, &cp.ptLdcParams->usInitX);
            MSP_config(pr, MSP_VNF_CFG_LDC_AFFINE, cp.ptLdcParams->psAffine);
        } else {
            // View 1 sends an affine only if it has its own; otherwise the one view 2 set stays in
            // force.
            if (affineChanged) MSP_config(pr, MSP_VNF_CFG_LDC_AFFINE, cp.ptLdcParams->psAffine);
            MSP_config(pr, MSP_VNF_CFG_LDC_INIT, &cp.ptLdcParams->usInitX);
        }
    }
    // The input goes in with its reference passed as a 32-bit address, then the output; the
    // provider needs both before it can run. If the input is refused, the output is not offered.
    if (MSP_process(pr, bin, uint32_t(uintptr_t(bref))) != MSP_ERROR_NONE || MSP_process(pr, bout, 0) != MSP_ERROR_NONE) {
        NODE_ERR();
        return false;
    }
    // Waits without a limit for the input and the output to be done. The descriptors are locals of
    // str_process and the affine record is rewritten for view 1, so going on earlier would change
    // memory still in use.
    VKMM_OSAL_ObtainSemaphore(p->hInputDoneSem, VKMM_OSAL_SUSPEND);
    VKMM_OSAL_ObtainSemaphore(p->hOutputDoneSem, VKMM_OSAL_SUSPEND);
    return true;
}

// The filter costs 32 columns and 32 lines: a valid input of 672 by 512 leaves 640 by 480. The
// crop position comes from the offset the provider writes into the output descriptor, so this must
// follow the view's run.
void set_output_window(BUFMGR_FRAME* o, const BUFMGR_FRAME* in, const MSP_BUFFER_TYPE* bout) {
    o->nValidWidth = in->nValidWidth - 32, o->nValidHeight = in->nValidHeight - 32;
    place_crop(o, bout->nOffset[0]);
}

// Filters view 2, then view 1, puts the outputs into the input slots and keeps copies of them as
// the next frame's references. From state 2 onwards failures leave through fail_frame, which puts
// the state back to 1.
MSP_ERROR_TYPE str_process(MSP_HANDLE h, void* msg, uint32_t) {
    P* p = priv(h);
    if (!h || !msg) {
        NODE_ERR();
        FRAME_ERR();
        return MSP_ERROR_FAIL;
    }
    if (!p) {
        NODE_ERR();
        report(h, msg);
        FRAME_ERR();
        return MSP_ERROR_FAIL;
    }
    void** t1 = transform_at(msg, p->ulTransformSlot1);
    void** t2 = transform_at(msg, p->ulTransformSlot2);
    const CAM_ALG_CONTEXT* c = context_at(msg, p->ulContextSlot);
    // The bypass leaves the input slots as they are, so the next node gets the unfiltered frames.
    // The transform records still end here, since this node owns them.
    if (p->eState != 1 || p->bBypass || !vnf_of(c)) {
        free_transforms(msg, p);
        report(h, msg);
        return MSP_ERROR_NONE;
    }
    if (!t1 || !t2) {
        NODE_ERR();
        FRAME_ERR();
        return MSP_ERROR_FAIL;
    }
    BUFMGR_FRAME* i1 = frame_at(msg, p->ulInputSlot1);
    BUFMGR_FRAME* i2 = frame_at(msg, p->ulInputSlot2);
    if (!i1 || !i2 || i1->eFormat != 13 || i2->eFormat != 13 || !fits(i2)) {
        NODE_ERR();
        report(h, msg);
        FRAME_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
    MSP_BUFFER_TYPE bin1, bin2, bref1, bref2, bout1, bout2;
    // The references are the previous outputs. After a start they are empty frames, so the first
    // descriptors carry no picture to blend with.
    fill_descriptor(&bin1, i1, 0, msg);
    fill_descriptor(&bref1, &p->tRefFrame1, 0, msg);
    fill_descriptor(&bin2, i2, 0, msg);
    fill_descriptor(&bref2, &p->tRefFrame2, 0, msg);
    BUFMGR_FRAME* own1 = nullptr;
    BUFMGR_FRAME* own2 = nullptr;
    BUFMGR_FRAME *o1, *o2;
    if (p->bOwnOutput) {
        // The second frame is asked for only if the first was obtained, so a null own2 covers both
        // failures.
        own1 = own_frame(p->hFrameAllocator, i1, p->eOutFormat);
        own2 = own1 ? own_frame(p->hFrameAllocator, i2, p->eOutFormat) : nullptr;
        if (!own2) {
            drop_frame(p->hFrameAllocator, own1);
            NODE_ERR();
            report(h, msg);
            FRAME_ERR();
            return MSP_ERROR_FAIL;
        }
        o1 = own1, o2 = own2;
        // The stride is a parameter of open and has no config call here, so a different value
        // means closing the provider and letting run_view open it again.
        if (cp.ulOutputStrideLuma != own1->nStride) {
            cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = own1->nStride;
            if (p->bVnfOpened) comp(p->hVnf)->close(p->hVnf);
            p->bVnfOpened = 0;
        }
    } else {
        o1 = frame_at(msg, p->ulOutputSlot1);
        o2 = frame_at(msg, p->ulOutputSlot2);
        if (!o1 || !o2) {
            NODE_ERR();
            report(h, msg);
            FRAME_ERR();
            return MSP_ERROR_FAIL;
        }
    }
    memcpy(o1->nMetaData, i1->nMetaData, sizeof o1->nMetaData);
    memcpy(o2->nMetaData, i2->nMetaData, sizeof o2->nMetaData);
    fill_descriptor(&bout1, o1, 1, msg);
    fill_descriptor(&bout2, o2, 1, msg);
    // While the state is 2, str_config and the stop are refused, as both want 1.
    p->eState = 2;
    ISS_ProfileLog3(0x100a, 0, 0);
    // hVnf is null here after an earlier frame ended in fail_frame or after a start that could not
    // make the provider.
    if (!p->hVnf && !new_provider(&p->hVnf, &p->bVnfOpened, &p->tCallback, "MSP.VNF")) {
        NODE_ERR();
        return fail_frame(h, p, msg, own1, own2, false);
    }
    // View 2 first, with its transform or the identity; view 1 keeps view
    // 2's affine unless it has its own.
    int16_t* affine = cp.ptLdcParams->psAffine;
    memcpy(affine, *t2 ? static_cast<const int16_t*>(*t2) : kIdentity, sizeof kIdentity);
    bool opened = false;
    if (!run_view(p, i2, &bin2, &bref2, &bout2, true, true, &opened)) return fail_frame(h, p, msg, own1, own2, opened);
    // Without a transform of its own view 1 leaves the record alone, and the null pointer passed
    // on as affineChanged tells run_view to send nothing.
    if (*t1) memcpy(affine, *t1, sizeof kIdentity);
    if (!run_view(p, i1, &bin1, &bref1, &bout1, false, *t1 != nullptr, &opened))
        return fail_frame(h, p, msg, own1, own2, true);
    set_output_window(o1, i1, &bout1);
    set_output_window(o2, i2, &bout2);
    // The message starts with one presence byte per slot. Both are read now because CamAlg_SetSlot
    // replaces them, and they decide below whether the input frames are this node's to release.
    const uint8_t kind1 = static_cast<uint8_t*>(msg)[p->ulInputSlot1];
    const uint8_t kind2 = static_cast<uint8_t*>(msg)[p->ulInputSlot2];
    const uint8_t presence = p->bOwnOutput ? 3 : 1;
    // The outputs take the inputs' slots, so the next node finds the filtered frames where it
    // would have found the originals. Presence 3 marks frames allocated here, 1 frames of the
    // pipe.
    CamAlg_SetSlot(msg, p->ulInputSlot1, presence, o1);
    CamAlg_SetSlot(msg, p->ulInputSlot2, presence, o2);
    ISS_ProfileLog3(0x100b, 0, 0);
    // The references: copies in planes of their own (the outputs go on to
    // the next node, or are the pipe's).
    uint8_t held1 = p->bRefAllocated, held2 = p->bRefAllocated;
    const bool kept = copy_reference(p->hFrameAllocator, &p->tRefFrame1, &held1, o1) &&
                      copy_reference(p->hFrameAllocator, &p->tRefFrame2, &held2, o2);
    p->bRefAllocated = held1 && held2;
    if (!kept) {
        // The outputs are in the slots already: the pipe releases them.
        uint8_t h1 = held1, h2 = held2;
        drop_reference(p->hFrameAllocator, &p->tRefFrame1, &h1);
        drop_reference(p->hFrameAllocator, &p->tRefFrame2, &h2);
        p->bRefAllocated = 0;
        // Clearing these pointers keeps fail_frame from releasing frames that the message now
        // carries.
        own1 = own2 = nullptr;
        NODE_ERR();
        return fail_frame(h, p, msg, own1, own2, true);
    }
    // An input marked 1 belongs to the pipe and is left alone. For others the buffer is released
    // before the record, because the release reads the record.
    if (kind1 != 1) {
        BufMgr_ReleaseFrame(i1, p->hFrameAllocator);
        VKMM_OSAL_Free(i1);
    }
    if (kind2 != 1) {
        BufMgr_ReleaseFrame(i2, p->hFrameAllocator);
        VKMM_OSAL_Free(i2);
    }
    // The report comes last: by then the state accepts a new frame and the transform slots are
    // cleared.
    p->eState = 1;
    free_transforms(msg, p);
    report(h, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE str_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    // Only a stopped node may go. The provider and the references were released by the stop, so
    // the semaphores, the create records and the private block are what is left.
    if (!h || !p || p->eState != 0) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_DeleteSemaphore(p->hInputDoneSem);
    VKMM_OSAL_DeleteSemaphore(p->hOutputDoneSem);
    free_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling);
    stereo_count_out();
    VKMM_OSAL_Free(p);
    comp(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// The pipe's candidate tree: with the imaging stages' filter on and 4:2:0
// output the node pads the port-2 frame properties and claims both output
// slots where they are free, so that the video node writes frames of its
// own and this node the pipe's outputs. Another output format is not
// filtered: the stage goes off and the update is refused. With the stage
// off the node gives back the slots it holds, for the video node to write
// the pipe's outputs again.
MSP_ERROR_TYPE MSP_VNF_STEREO_INC_doAlternate(MSP_HANDLE h, const CONF_VALIDATE_MSG* u) {
    P* p = priv(h);
    if (!p || !u || !u->pConfig) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A null tree means this update asks nothing of the node, which counts as success.
    uint8_t* sys = new_tree_update(u, &p->ulLastGeneration);
    if (!sys) return MSP_ERROR_NONE;
    TOOLS_VPROP* frame = tree_frame(sys);
    // Handled before the plain stage-off case because this one must also fail. The stage is
    // switched off and the slots given back first, so the tree is consistent even though the
    // update is refused.
    if (sys[SYS_CONFIG_STAGE_VNF] && frame->eFormat != 2) {
        tree_stage_off(sys);
        tree_give_back(sys, h, p->ulOutputSlot1);
        tree_give_back(sys, h, p->ulOutputSlot2);
        NODE_ERR();
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error in MSP_VNF_STEREO in doAlternate.\n");
        return MSP_ERROR_FAIL;
    }
    if (!sys[SYS_CONFIG_STAGE_VNF]) {
        tree_give_back(sys, h, p->ulOutputSlot1);
        tree_give_back(sys, h, p->ulOutputSlot2);
        return MSP_ERROR_NONE;
    }
    pad_frame(frame);
    tree_claim(sys, h, p->ulOutputSlot1);
    tree_claim(sys, h, p->ulOutputSlot2);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_LDCVNF_STEREO_callback(MSP_HANDLE hProvider, void* appData, MSP_EVENT_TYPE event, void* port,
                                               void* buffer) {
    // appData is the node's own handle, stored by the init below, which is how an event of the
    // provider finds the private block.
    return provider_event<P>(hProvider, appData, event, port, buffer);
}

MSP_ERROR_TYPE MSP_NODE_LDCVNF_STEREO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The functions are listed in the order of the component's table, so a new entry must go in at
    // its proper place.
    P* p = new_private<P>(h, {str_open, str_control, str_process, str_config, str_query, str_close, str_deinit});
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The records are made before the semaphores, and a failure of either frees the records and
    // the private block. pCompPrivate is set after this point, so a failed init does not publish a
    // freed block.
    if (!alloc_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling) ||
        !make_done_semaphores(&p->hInputDoneSem, &p->hOutputDoneSem)) {
        free_create_records(&p->tCreateParams, &p->ptDistortion, &p->ptScaling);
        VKMM_OSAL_Free(p);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = p;
    // Until str_config has seen a usable configuration, frames pass through unfiltered.
    p->bBypass = 1;
    p->eInFormat = p->eOutFormat = 13;
    p->bOwnOutput = 1;
    p->tCallback.pAppData = h;
    p->tCallback.MSP_callback = MSP_NODE_LDCVNF_STEREO_callback;
    // Counted after the last step that can fail, so that the count taken back in str_deinit
    // matches.
    stereo_count_in();
    return MSP_ERROR_NONE;
}

}  // extern "C"
