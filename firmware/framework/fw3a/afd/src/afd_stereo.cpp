// The two-camera plug-in's anti-flicker: one detection for the pair on the
// first camera's statistics, exposure and tuning. The worker, its link and
// its messages are the one-camera plug-in's, carried by the first camera's
// instance under the name "afd"; the worker decides with the two-camera
// vote. Each run forces the four steps twice in a row.
#include <string.h>

#include "ae_stereo.h"
#include "afd.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/afd/src/afd_stereo"
#define AFD_TRACE_WORD ae_auto_flicker_trace
#include "afd_trace.h"

namespace {

constexpr uint32_t kStartTotal = 3200000;  // 12.5 ms at unity gain

// The first camera's frame statistics (20-byte paxel records, hCount a
// row) as the detection's 32 rows of 16 cells: each grid row is one
// statistics row, its first 16 cells, in the colours of the camera's
// accumulator positions. false, and nothing written, when the frame has no
// statistics or fewer rows or cells than the grid.
bool take_grid(const AeInstance* a, AfdLink* l, const AeInput* in) {
    if (!l || !in->statistics || in->hCount < AFD_COLS || in->vCount < AFD_ROWS) return false;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(uintptr_t(in->statistics));
    const uint16_t* pos = a->tuning.positions;
    const uint32_t red = pos[AE_POS_RED] & 7, g1 = pos[AE_POS_GREEN1] & 7, g2 = pos[AE_POS_GREEN2] & 7,
                   blue = pos[AE_POS_BLUE] & 7;
    for (uint32_t r = 0; r < AFD_ROWS; ++r)
        for (uint32_t c = 0; c < AFD_COLS; ++c) {
            uint16_t rec[10];
            memcpy(rec, src + 20 * (size_t(r) * in->hCount + c), sizeof rec);
            uint16_t* o = &l->grid[4 * (r * AFD_COLS + c)];
            o[0] = rec[red];
            o[1] = uint16_t((uint32_t(rec[g1]) + rec[g2]) >> 1);
            o[2] = rec[blue];
            o[3] = 0;
        }
    return true;
}

}  // namespace

extern "C" {

int32_t auto_flicker_init_stereo(AeStereoInstance* w) {
    if (!w || !w->first) return 1;
    int32_t r = auto_flicker_init(w->first);
    if (AfdLink* l = afd_link(w->first)) l->stereo = 1;
    return r;
}

int32_t auto_flicker_config_stereo(AeStereoInstance* w) {
    if (!w || !w->first) return 1;
    const uint32_t* p = w->first->flickerParams;
    uint32_t cfg[3] = {p[0], p[1], p[2]};
    return auto_flicker_config(w->first, cfg);
}

int32_t afd_delete_thr_stereo(AeStereoInstance* w) { return w ? afd_delete_thr(w->first) : 1; }

int32_t fw_flicker_detect_stereo(AeStereoInstance* w, uint32_t pixels, uint32_t mode) {
    return w ? fw_flicker_detect(w->first, pixels, mode) : 5;
}

int32_t afd_get_exposures_stereo(AeStereoInstance* w, uint32_t total, AfdExposureStep* steps) {
    return w ? afd_get_exposures(w->first, total, steps) : 1;
}

int32_t afd_process_stereo(AeStereoInstance* w, AeInput* in, AeOutput* out) {
    if (!w || !w->first || !in || !out) return 1;
    AeInstance* a = w->first;
    AeFlickerState& f = a->flicker;
    AfdSchedule& s = *afd_schedule(a);
    const AeTuning& t = a->tuning;
    const uint32_t current = a->stab.previewTotal;

    // The capture of the forced frames, on this frame's own statistics. A
    // frame is the step's by its exposure time alone: a sensor whose gain
    // takes effect a frame after its exposure (the pair's OV5650s) never
    // delivers a frame with both of a step's values, and the decision
    // matches the brightness of each pair of grids itself.
    if (f.calcState >= 1 && f.calcState <= 4) {
        const AfdExposureStep& st = s.steps[f.calcState - 1];
        bool match = in->exposureTime >= st.lowest && in->exposureTime <= st.highest && take_grid(a, afd_link(a), in);
        if (match) {
            fw_flicker_detect_stereo(w, in->pixelsPerPaxel, 0);
            if (f.calcState < 4) ++f.calcState;
            else if (fw_flicker_detect_stereo(w, in->pixelsPerPaxel, 1) == 4) f.calcState = AFD_CALC_REQUESTED;
        }
    } else if (f.calcState == AFD_CALC_REQUESTED) {
        int32_t r = fw_flicker_detect_stereo(w, in->pixelsPerPaxel, 1);
        if (r == 2 || r == 3) {
            f.detected = r == 2 ? 0 : 1;
            f.state = AFD_WATCHING;
            s.frameCounter = 0;
            f.calcState = AFD_CALC_DECIDED;
        } else if (r != 4) {
            // Refused or failed: the detected value stays as it was.
            f.calcState = AFD_CALC_WAIT1;
        }
    }

    auto force = [&](uint32_t step) {
        out->exposureTime = s.steps[step].exposure;
        out->analogGain = s.steps[step].gain;
        f.state = uint8_t(step + 3);
    };
    switch (f.state) {
    case AFD_ARMED:
        // A run starts on a settled exposure: the first camera's converged
        // (the steps keep the current brightness; placed around the total
        // of a start-up frame they saturated the pair's frames), and not on
        // steps that could not be placed (no line time, or less than a
        // whole 100 Hz period of exposure or of maximum).
        if (current >= kStartTotal && a->stab.converged && afd_get_exposures_stereo(w, current, s.steps) == 0) {
            s.frameCounter = 0;
            f.calcState = AFD_CALC_WAIT1;
            f.state = AFD_FORCE1;
        }
        break;
    case 2:
    case 3:
    case 4:
    case 5: force(f.state - 2u); break;
    case AFD_STEPS_DONE:
        ++s.frameCounter;
        if (s.frameCounter <= 1) {
            // The second run follows at once: eight forced frames in a row.
            force(0);
        } else if (t.flicker[0] == 0) {
            f.state = AFD_IDLE;
        } else {
            s.frameCounter = 0;
            f.state = AFD_WATCHING;
        }
        break;
    case AFD_WATCHING:
        ++s.frameCounter;
        if (s.frameCounter > t.flicker[3]) f.state = AFD_ARMED;
        break;
    default: break;
    }
    return 0;
}

}  // extern "C"
