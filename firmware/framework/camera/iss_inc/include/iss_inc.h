// Small helpers that the camera's pipe nodes hand to each other by pointer.
#pragma once
#include <stdint.h>

#include "isp_drv.h"

extern "C" {

// Stores 0 into the word.
void iss_inc_clear_word(uint32_t* pWord);

// Fills an ISP parameter set with the default tables: every enabled module
// points at a default block; the colour blocks are the colour-correction
// matrix {442, -194, 8; -136, 441, -49; -18, -315, 400}, the identity and the
// BT.601 RGB-to-YCbCr matrix with offsets {0, 128, 128} (Q8).
void iss_default_params_init(ISP_SETTINGS* pSet);

}  // extern "C"
