// Tuning of the video stabilisation node, from the general data into
// output 0 (results as ldcnsf_dcc.h).
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

typedef struct VstabDccParams {
    uint16_t words[4];
} VstabDccParams;
static_assert(sizeof(VstabDccParams) == dcc_record_size(DCC_LAYOUT_VSTAB));

int32_t vstab_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0, void* out1,
                        void* out2, uint32_t checksum);

}  // extern "C"
