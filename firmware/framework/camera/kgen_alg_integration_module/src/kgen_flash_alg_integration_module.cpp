// "MSP.NODE.3A_KGEN_FLASH": the flash capture node (config mode 1, or a
// main capture, mode 2, when the generator refuses the flash capture); it
// advances the exposure-bracket index of the previous stage's record.
#define VKMM_OSAL_TRACE_FILE "src/kgen_flash_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "iss_profile.h"
#include "msp_3A.h"
#include "msp_capture.h"
#include "msp_node_3A.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#include "kgen_node_common.h"

// The next bracket index: back to 0 past the last bracket number or at the
// end of the ten-entry EV table.
uint32_t next_bracket(const OWNER_DATA* P, uint32_t index) {
    uint32_t last = 0;
    memcpy(&last, P->pSysConfig + SYS_CONFIG_BRACKET_LAST, 4);
    uint32_t n = index + 1;
    return n > last || n >= SYS_CONFIG_BRACKET_COUNT ? 0 : n;
}

// The provider's generator is in the middle of a flash capture it has
// begun (its first frame is done; it goes back to no mode after the last).
bool capture_running(MSP_NODE_3A_KGEN_PRIVATE* p) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    return pp && pp->hGenerator && pp->hGenerator->mode == KGEN_MODE_FLASH_CAPTURE && pp->hGenerator->processCount > 0;
}

// The flash settings of a flash capture's step, kept until the frame that
// ends the capture: a setting counts when the step's output carries it
// (its update-mask bit) with a pulse of some length.
void keep_flash(MSP_NODE_3A_KGEN_PRIVATE* p) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    if (!pp || !pp->hGenerator) return;
    const KgenOutput& o = pp->tOutput;
    if ((o.state.updateMask & 0x1u) && o.flashA.words[1]) {
        p->tFlashA = o.flashA;
        p->nFlashGroups |= 0x1u;
    }
    if ((o.state.updateMask & 0x2u) && o.flashB.words[1]) {
        p->tFlashB = o.flashB;
        p->nFlashGroups |= 0x2u;
    }
}

// The capture the generator has set up, as the capture node's plan in the
// set's copy R: one frame whose row 0 carries the generator's sensor
// request of this step (exposure in microseconds, gain in tenths of an EV),
// or without one the exposure and gain the sensor runs with. The capture
// node sends row 0's values to the camera before the sequence (converting
// the gain into the sensor's step); the row asks for no exposure of its own
// during the sequence, whose rows the camera would take in sensor units.
// The frame that ends a flash capture also carries the flash settings its
// steps gave, in the record's flash groups (B: intensity, pulse length,
// delay and two words; A: intensity, pulse length, delay): the camera
// configures and fires the flash for that frame.
void plan_capture(MSP_NODE_3A_KGEN_PRIVATE* p, OWNER_DATA* R, const OWNER_DATA* P) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    CAMERA_FRAME_RECORD& row = p->tCaptureRow;
    memset(&row, 0, sizeof row);
    row.frames = 1;
    row.exposure = P->nExposureWord;
    row.gain = P->nGainWord;
    const uint32_t step = R->nGenStep ? R->nGenStep - 1 : 0;
    if (pp && step < MSP_3A_KGEN_SLOTS) {
        const MSP_3A_KGEN_SLOT_FIELDS& q = pp->aSlots[step].tParams.t;
        if (q.nGroups & 0x4u) {
            row.exposure = q.nExposure;
            row.gain = q.nGain;
        }
    }
    if (pp && R->nGenMode == KGEN_MODE_FLASH_CAPTURE && pp->tOutput.sequenceDone) {
        if (p->nFlashGroups & 0x2u) {
            row.flags |= CAMERA_FRAME_FLASH_B;
            for (int k = 0; k < 5; ++k) row.b[k] = p->tFlashB.words[k];
        }
        if (p->nFlashGroups & 0x1u) {
            row.flags |= CAMERA_FRAME_FLASH_A;
            for (int k = 0; k < 3; ++k) row.a[k] = p->tFlashA.words[k];
        }
        p->nFlashGroups = 0;
    }
    R->tCapturePlan = OWNER_CAPTURE_PLAN{1, 0, 0, &row, nullptr};
}

// The frames of a pre-flash capture that R's plan says were taken (their
// metadata delivered); 0 when R holds no pre-flash plan.
uint32_t preflash_frames_taken(const OWNER_DATA* R) {
    const OWNER_CAPTURE_PLAN& plan = R->tCapturePlan;
    if (!plan.bPreflash || !plan.nFrames || !plan.pResults || plan.nFrames > KGEN_MAX_STEPS) return 0;
    const auto* rows = reinterpret_cast<const uint32_t(*)[MSP_NODE_3A_KGEN_RESULT_WORDS]>(plan.pResults);
    uint32_t n = 0;
    for (uint32_t k = 0; k < plan.nFrames; ++k) n += (rows[k][1] & MSP_NODE_3A_KGEN_RESULT_METADATA) ? 1 : 0;
    return n;
}

// The statistics of pre-flash step k, when its frame was taken with them
// (its results row says so): the unpacked paxels in the row's buffer, the
// window they were gathered with from the row's AE/AWB set-up. A step
// without them is given none.
void measured_stats(const OWNER_CAPTURE_PLAN& plan, uint32_t k, MSP_3A_KGEN_AEWB_RECORD* t) {
    t->pStatistics = nullptr;
    t->bPresent = 0;
    if (k >= plan.nFrames || !plan.pSettings || !(plan.pResults[k].nDelivered & MSP_NODE_CAPTURE_RESULT_GRAB)) return;
    const auto* words = reinterpret_cast<const uint32_t*>(&plan.pSettings[k]);
    void* buf = reinterpret_cast<void*>(uintptr_t(words[MSP_NODE_CAPTURE_ROW_STATS]));
    const auto* a = reinterpret_cast<const H3A_AEWB_SETTINGS*>(uintptr_t(words[MSP_NODE_CAPTURE_ROW_AEWB_CFG]));
    if (!(plan.pSettings[k].flags & MSP_NODE_CAPTURE_ROW_AEWB) || !buf || !a || !a->window) return;
    const H3A_PAXEL_SETTINGS& px = *a->window;
    H3aAewbWindowConfig& w = t->tWindow;
    w = H3aAewbWindowConfig{};
    w.changed = 1;
    w.enable = a->enable;
    w.saturation = a->aewbLimit;
    w.paxelHeight = px.height;
    w.paxelWidth = px.width;
    w.vCount = px.vtCount;
    w.hCount = px.hzCount;
    w.vStart = px.vtStart;
    w.hStart = px.hzStart;
    w.vIncrement = px.lineIncr;
    w.hIncrement = px.rowIncr;
    if (a->blackLine) {
        w.blackLineStart = a->blackLine->start;
        w.blackWindowHeight = a->blackLine->height;
    }
    t->pStatistics = buf;
    t->bPresent = 1;
}

MSP_ERROR_TYPE flash_process(MSP_HANDLE h, void* item, uint32_t) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    Frame f{};
    if (!p || !item || !frame_of(p, item, &f)) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* P = f.P ? f.P : f.R;
    f.R->nBracketIndex = P->nBracketIndex;
    // A flash capture is set up at its first frame only: a set-up at every
    // frame would restart it, and it would never reach the frames that
    // measure the flash and give the capture's exposure.
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    if (!capture_running(p)) {
        p->nFlashGroups = 0;
        r = provider_config(p, MSP_3A_KGEN_MODE_FLASH, f.R);
        if (r != MSP_ERROR_NONE) r = provider_config(p, MSP_3A_KGEN_MODE_MAIN, f.R);
    }
    // After the pipe's pre-flash capture (its plan is still in R, with the
    // frames it took) the flash capture runs to its end in this frame: each
    // step is given its pre-flash step and the exposure and gain that step's
    // frame was taken with (its metadata, the gain in the sensor's step);
    // the last step brings the capture's settings. Otherwise one step a
    // frame.
    const uint32_t taken = preflash_frames_taken(f.R);
    if (r == MSP_ERROR_NONE && taken) {
        const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
        const OWNER_CAPTURE_PLAN plan = f.R->tCapturePlan;
        const auto* rows = reinterpret_cast<const uint32_t(*)[MSP_NODE_3A_KGEN_RESULT_WORDS]>(plan.pResults);
        MSP_3A_GAIN_TABLE gains;
        MSP_3A_LoadGainTable(f.R, &gains);
        MSP_3A_KGEN_AEWB_RECORD step{};
        if (f.T) step = *f.T;
        Frame g = f;
        g.T = &step;
        for (uint32_t k = 0; k <= KGEN_MAX_STEPS && r == MSP_ERROR_NONE; ++k) {
            step.nFlashStep = int32_t(k);
            step.nStageRequest = 0xCu;
            const uint32_t* res = rows[k < plan.nFrames ? k : plan.nFrames - 1];
            if ((res[1] & MSP_NODE_3A_KGEN_RESULT_METADATA) && res[8]) {
                step.nExposure = res[8];
                step.nGain = uint16_t(MSP_3A_GainStepToTenths(&gains, res[3]));
            }
            measured_stats(plan, k, &step);
            r = provider_process(p, g);
            if (r == MSP_ERROR_NONE) keep_flash(p);
            if (!pp || pp->tOutput.sequenceDone) break;
        }
    } else {
        if (r == MSP_ERROR_NONE) r = provider_process(p, f);
        if (r == MSP_ERROR_NONE) keep_flash(p);
    }
    if (P->pSysConfig && P->pSysConfig[SYS_CONFIG_BRACKET_MODE] == 1) {
        P->nBracketIndex = next_bracket(P, P->nBracketIndex);
        f.R->nBracketIndex = P->nBracketIndex;
    }
    if (r != MSP_ERROR_NONE) {
        clear_generator_fields(f.R);
        return r;
    }
    plan_capture(p, f.R, P);
    data_event(h, item);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_FLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return kn_make(h, flash_process);
}
