// Tuning of the lens-distortion node of the capture path (results as
// ldcnsf_dcc.h; its record is the lens-distortion record).
#pragma once
#include "ldcnsf_dcc.h"

extern "C" {

int32_t ldc_ca_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0, void* out1,
                         void* out2, uint32_t checksum);

}  // extern "C"
