// Tuning of the lens-distortion and noise-filter nodes: the parsers of
// their tuning-database components and the records they fill. Results:
// 0; -1 for another layout's checksum (nothing written); 0 for a null
// output; 1 when the data is not in its part.
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

// Lens distortion (algorithm ids 22 and 23), from the use-case data into output 1.
typedef struct LdcDccParams {
    uint8_t byte0;
    uint16_t word0;
    uint8_t byte1;
    uint16_t words[12];
    uint8_t bytes[4];
    uint16_t table[256];
} LdcDccParams;
static_assert(sizeof(LdcDccParams) == dcc_record_size(DCC_LAYOUT_LDC));
// Noise filter (algorithm id 21), from the block into output 2: the 16-bit
// arrays begin at the next even byte.
typedef struct NsfDccParams {
    uint8_t bytes[11];
    uint16_t words0[18];
    uint16_t words1[16];
    uint16_t words2[12];
    uint16_t words3[4];
} NsfDccParams;
static_assert(sizeof(NsfDccParams) == dcc_record_size(DCC_LAYOUT_NSF));

int32_t ldcnsf_dcc_parse_ldc(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0,
                             void* out1, void* out2, uint32_t checksum);
int32_t ldcnsf_dcc_parse_nsf(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0,
                             void* out1, void* out2, uint32_t checksum);

}  // extern "C"
