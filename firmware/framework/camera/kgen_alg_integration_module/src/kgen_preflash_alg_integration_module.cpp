// "MSP.NODE.3A_KGEN_PREFLASH": the preflash sequence node (config mode 0).
#define VKMM_OSAL_TRACE_FILE "src/kgen_preflash_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "iss_profile.h"
#include "msp_node_3A.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#include "kgen_node_common.h"

// The provider's generator is in the middle of a preflash sequence its
// set-up accepted (it goes back to no mode after the sequence's last step;
// a refused set-up leaves the preflash not ready).
bool sequence_running(MSP_NODE_3A_KGEN_PRIVATE* p) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    return pp && pp->hGenerator && pp->hGenerator->mode == KGEN_MODE_PREFLASH && pp->hGenerator->preflash.ready;
}

// The sequence the generator has set up, as the pre-flash capture node's
// plan in the set's copy R: one record per step of its preflash table, with
// the step's number of frames and, for a step whose update mask carries a
// flash setting with a pulse, that setting in the record's flash group
// (mask bit 1, setting B: intensity, pulse length, delay and two words;
// mask bit 0, setting A: intensity, pulse length, delay). The camera fires
// the flash in the step's first frame. Every frame's sensor metadata is
// wanted: the flash capture takes each step's exposure from it. A sequence
// stops after ten steps.
void plan_preflash(MSP_NODE_3A_KGEN_PRIVATE* p, OWNER_DATA* R) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    const KgenPreflashTable* t = pp && pp->hGenerator ? pp->hGenerator->preflash.table : nullptr;
    if (!t || !t->steps || !t->count) return;
    const uint32_t n = t->count < KGEN_MAX_STEPS ? t->count : KGEN_MAX_STEPS;
    memset(p->aPreflashRows, 0, sizeof p->aPreflashRows);
    memset(p->aPreflashResults, 0, sizeof p->aPreflashResults);
    for (uint32_t k = 0; k < n; ++k) {
        const KgenPreflashStep& s = t->steps[k];
        CAMERA_FRAME_RECORD& row = p->aPreflashRows[k];
        p->aPreflashResults[k][0] = MSP_NODE_3A_KGEN_RESULT_METADATA;
        row.frames = s.frames ? s.frames : 1;
        if ((s.mask & 0x2u) && s.flashB.words[1]) {
            row.flags |= CAMERA_FRAME_FLASH_B;
            for (int w = 0; w < 5; ++w) row.b[w] = s.flashB.words[w];
        }
        if ((s.mask & 0x1u) && s.flashA.words[1]) {
            row.flags |= CAMERA_FRAME_FLASH_A;
            for (int w = 0; w < 3; ++w) row.a[w] = s.flashA.words[w];
        }
    }
    R->tCapturePlan = OWNER_CAPTURE_PLAN{n, 1, 0, p->aPreflashRows,
                                         reinterpret_cast<MSP_NODE_CAPTURE_RESULT*>(p->aPreflashResults)};
}

MSP_ERROR_TYPE preflash_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    Frame f{};
    if (!p || !item || !frame_of(p, item, &f)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // A sequence is set up at its first frame only: a set-up at every frame
    // would restart it, and its later steps (the flash fired and measured)
    // would never run.
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    if (!sequence_running(p)) {
        r = provider_config(p, MSP_3A_KGEN_MODE_PREFLASH, f.R);
        if (r == MSP_ERROR_NONE) plan_preflash(p, f.R);
    }
    if (r == MSP_ERROR_NONE) r = provider_process(p, f);
    if (r != MSP_ERROR_NONE) clear_generator_fields(f.R);
    data_event(h, item);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_PREFLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return kn_make(h, preflash_process);
}
