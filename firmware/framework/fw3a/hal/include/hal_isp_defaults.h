// The default ISP settings of the 3A framework and the two default tables
// they use, kept once here for every writer of a settings record.
#pragma once
#include <stdint.h>

#include "cam3a_isp_settings.h"

extern "C" {

#define HAL_ISP_DEFAULT_BLACK_OFFSET (-200)

// Writes the defaults of blocks 4 to 19, 21 to 23 and 32: every change
// flag 1 except block 23's (0), block 23's signed offset -200; block 12's
// table is left as it was. Other blocks, the sensor block, the light
// requests and the algorithm value are not touched. 0; -1 for a null record.
int32_t hal_isp_settings_defaults(Cam3AIspSettings* settings);

// Block 12's default table: 1024 entries, entry i = i x 255 / 1023 (0 to 255).
const uint16_t* hal_isp_default_block12_table(void);
// Block 14's default table: 1024 signed entries in two lobes.
const int16_t* hal_isp_default_block14_table(void);

}  // extern "C"
