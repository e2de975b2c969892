// The H3A statistics grids: the AE/AWB window grid and the AF paxel grid
// that the engine accepts for a window of the sensor image. Pure
// computations on their arguments.
#pragma once
#include <stdint.h>

#include "cam3a_hw_state.h"
#include "cam3a_isp_settings.h"

extern "C" {

#define H3A_AEWB_MAX_HCOUNT 36
#define H3A_AEWB_MAX_VCOUNT 128
#define H3A_HALF_WIDTH_LIMIT 3008

// What the 3A manager asks of the AF grid; the counts and sizes are
// corrected in place.
typedef struct H3aAfRequest {
    uint32_t hCount;
    uint32_t vCount;
    uint32_t hSize;   // share of the window width covered, 1/256
    uint32_t vSize;
    uint32_t maxExposure;
    uint8_t aLaw;
    uint8_t median;
    uint32_t value;
    uint8_t peakMode;
} H3aAfRequest;

// 0 when the grid was written; 1 (nothing written) for a missing argument
// or more than 36 horizontal or 128 vertical paxels. May raise the window's
// top to 2.
int32_t driver_aewb_scm_windows_compute(H3aSensorWindow* window, H3aAewbWindowConfig* config, uint32_t hCount,
                                        uint32_t vCount);
// Fills the AF grid and corrects the request.
void driver_focus_scm_config_compute(const H3aSensorWindow* window, H3aAfConfig* config, H3aAfRequest* request);

extern uint32_t driver_general_trace;

}  // extern "C"
