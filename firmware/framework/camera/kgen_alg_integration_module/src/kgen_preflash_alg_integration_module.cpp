// "MSP.NODE.3A_KGEN_PREFLASH": the preflash sequence node (config mode 0).
#define VKMM_OSAL_TRACE_FILE "src/kgen_preflash_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "msp_3A.h"
#include "msp_capture.h"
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

// The statistics record of a frame that carries none of its own (the
// capture pipe's first node: the pre-flash capture takes the sequence's
// frames after it): the whole frame, the exposure and gain the sensor runs
// with, no statistics.
MSP_3A_KGEN_AEWB_RECORD unmeasured(const OWNER_DATA* R) {
    MSP_3A_KGEN_AEWB_RECORD m{};
    m.nFrameWidth = R->nRawWidth;
    m.nFrameHeight = R->nRawHeight;
    m.tRect = MSP_3A_RECT{0, 0, int32_t(R->nRawWidth), int32_t(R->nRawHeight)};
    m.nHBinning = m.nVBinning = 1;
    m.nFlashStep = -1;
    m.nExposure = R->nExposureWord;
    m.nGain = uint16_t(R->nGainWord);
    return m;
}

// The largest window the generator sets (36 x 128 paxels) and its unpacked
// paxels: 20 bytes a paxel, the black-line row included.
constexpr uint32_t kMaxH = 36, kMaxV = 128;
constexpr uint32_t kStatsBytes = 20u * kMaxH * (kMaxV + 1u);

void free_stats(MSP_NODE_3A_KGEN_PRIVATE* p) {
    for (void*& b : p->apPreflashStats) {
        if (b) VKMM_OSAL_Free(b);
        b = nullptr;
    }
}

// The AE/AWB set-up of a window, as the ISP takes it.
void aewb_of(MSP_NODE_3A_KGEN_PRIVATE* p, uint32_t k, const H3aAewbWindowConfig& w) {
    H3A_PAXEL_SETTINGS& px = p->aPreflashPaxel[k];
    px.vtStart = w.vStart;
    px.height = uint8_t(w.paxelHeight);
    px.hzStart = w.hStart;
    px.width = uint8_t(w.paxelWidth);
    px.vtCount = uint8_t(w.vCount);
    px.lineIncr = uint8_t(w.vIncrement);
    px.hzCount = uint8_t(w.hCount);
    px.rowIncr = uint8_t(w.hIncrement);
    p->aPreflashBlack[k] = H3A_BLACKLINE_SETTINGS{w.blackLineStart, w.blackWindowHeight};
    H3A_AEWB_SETTINGS& a = p->aPreflashAewb[k];
    a = H3A_AEWB_SETTINGS{};
    a.enable = 1;
    a.window = &px;
    a.blackLine = &p->aPreflashBlack[k];
    a.aewbField98 = w.passOn;
    a.aewbField30 = 2;
    a.aewbLimit = w.saturation > 1023 ? 1023 : w.saturation;
}

// The sequence the generator has set up, run to its end in this frame (one
// generator pass a step, each on the frame's record), and the steps'
// outputs as the pre-flash capture node's plan in the set's copy R: one
// record a step, with
// - the step's number of frames;
// - the flash settings the step gives with a pulse (setting B: intensity,
//   pulse length, delay and two words; setting A: intensity, pulse length,
//   delay), which the camera fires in the step's first frame;
// - its sensor request (exposure in microseconds, the gain in the sensor's
//   step, as the camera takes a row's);
// - for a step that measures the scene (its output carries the AE/AWB
//   window), the frame's statistics wanted: the window's set-up and a
//   buffer for the unpacked paxels, which the flash capture gives the
//   generator for that step.
// Every frame's sensor metadata is wanted: the flash capture takes each
// step's exposure from it. A sequence stops after ten steps.
MSP_ERROR_TYPE run_and_plan(MSP_NODE_3A_KGEN_PRIVATE* p, const Frame& f) {
    const auto* pp = static_cast<const MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(p->hProvider)->pCompPrivate);
    MSP_3A_KGEN_AEWB_RECORD rec = f.T ? *f.T : unmeasured(f.R);
    Frame g = f;
    g.T = &rec;
    uint32_t n = 0;
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    while (n < KGEN_MAX_STEPS && pp && pp->hGenerator) {
        r = provider_process(p, g);
        if (r != MSP_ERROR_NONE) return r;
        ++n;
        if (pp->tOutput.sequenceDone) break;
    }
    if (!pp || !n) return r;
    memset(p->aPreflashRows, 0, sizeof p->aPreflashRows);
    memset(p->aPreflashResults, 0, sizeof p->aPreflashResults);
    MSP_3A_GAIN_TABLE gains;
    MSP_3A_LoadGainTable(f.R, &gains);
    for (uint32_t k = 0; k < n; ++k) {
        const MSP_3A_KGEN_SLOT& slot = pp->aSlots[k];
        const MSP_3A_KGEN_SLOT_FIELDS& q = slot.tParams.t;
        CAMERA_FRAME_RECORD& row = p->aPreflashRows[k];
        uint32_t* words = reinterpret_cast<uint32_t*>(&row);
        p->aPreflashResults[k][0] = MSP_NODE_CAPTURE_RESULT_METADATA;
        row.frames = slot.tFlags.tState.frames ? slot.tFlags.tState.frames : 1;
        if ((q.nGroups & 0x2u) && q.tFlashB.words[1]) {
            row.flags |= CAMERA_FRAME_FLASH_B;
            for (int w = 0; w < 5; ++w) row.b[w] = q.tFlashB.words[w];
        }
        if ((q.nGroups & 0x1u) && q.tFlashA.words[1]) {
            row.flags |= CAMERA_FRAME_FLASH_A;
            for (int w = 0; w < 3; ++w) row.a[w] = q.tFlashA.words[w];
        }
        if ((q.nGroups & 0x4u) && q.nExposure) {
            row.flags |= CAMERA_FRAME_EXPOSURE;
            row.exposure = q.nExposure;
            row.gain = MSP_3A_TenthsToGainStep(&gains, int32_t(q.nGain));
            row.kind = 3;
        }
        const H3aAewbWindowConfig& w = q.tWindow;
        if ((q.nGroups & 0x8u) && w.hCount && w.vCount && w.hCount <= kMaxH && w.vCount <= kMaxV) {
            // The buffer lives as long as the node: the generator keeps the
            // last statistics it was given and may read them again.
            if (!p->apPreflashStats[k]) p->apPreflashStats[k] = VKMM_OSAL_Malloc(kStatsBytes, 1, 4, 0, nullptr);
            if (!p->apPreflashStats[k]) {
                NODE_ERR();
                continue;
            }
            memset(p->apPreflashStats[k], 0, kStatsBytes);
            aewb_of(p, k, w);
            p->aPreflashWindow[k] = w;
            row.flags |= MSP_NODE_CAPTURE_ROW_AEWB;
            words[MSP_NODE_CAPTURE_ROW_AEWB_CFG] = uint32_t(uintptr_t(&p->aPreflashAewb[k]));
            words[MSP_NODE_CAPTURE_ROW_STATS] = uint32_t(uintptr_t(p->apPreflashStats[k]));
            p->aPreflashResults[k][0] |= MSP_NODE_CAPTURE_RESULT_GRAB;
        }
    }
    f.R->tCapturePlan = OWNER_CAPTURE_PLAN{n, 1, 0, p->aPreflashRows,
                                           reinterpret_cast<MSP_NODE_CAPTURE_RESULT*>(p->aPreflashResults)};
    return MSP_ERROR_NONE;
}

// A frame with statistics of its own comes once a step (each frame taken
// with what the step before asked for): the node then runs one step a
// frame.
bool measured(const Frame& f) { return f.T && f.T->pStatistics && f.T->bPresent; }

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
        if (r == MSP_ERROR_NONE && !measured(f)) {
            r = run_and_plan(p, f);
            if (r != MSP_ERROR_NONE) clear_generator_fields(f.R);
            data_event(h, item);
            return MSP_ERROR_NONE;
        }
    }
    if (r == MSP_ERROR_NONE) r = provider_process(p, f);
    if (r != MSP_ERROR_NONE) clear_generator_fields(f.R);
    data_event(h, item);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE preflash_deinit(MSP_HANDLE h) {
    if (MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h)) free_stats(p);
    return kn_deinit(h);
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_NODE_3A_KGEN_PREFLASH_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE r = kn_make(h, preflash_process);
    if (r == MSP_ERROR_NONE) h->deInit = preflash_deinit;
    return r;
}
