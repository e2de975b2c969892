// Tuning of the two-camera lens-distortion and noise-filter nodes (results
// as ldcnsf_dcc.h).
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

// 4 + 24 + 4 + 512 = 544 bytes with no padding. The assert below checks this total against the
// layout, not the order of the fields.
typedef struct LdcStereoDccParams {
    uint8_t bytes0[4];
    uint16_t words[12];
    uint8_t bytes[4];
    uint16_t table[256];
} LdcStereoDccParams;
static_assert(sizeof(LdcStereoDccParams) == dcc_record_size(DCC_LAYOUT_LDC_STEREO));
// Ten bytes, then 50 words: 110 bytes, unpadded because the words start at an even offset.
typedef struct NsfStereoDccParams {
    uint8_t bytes[10];
    uint16_t words0[18];
    uint16_t words1[16];
    uint16_t words2[12];
    uint16_t words3[4];
} NsfStereoDccParams;
static_assert(sizeof(NsfStereoDccParams) == dcc_record_size(DCC_LAYOUT_NSF_STEREO));

// Reads only `useCase` and fills only `out1`.
int32_t ldcnsfstr_dcc_parse_ldc(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0,
                                void* out1, void* out2, uint32_t checksum);
// Reads only `block` and fills only `out2`.
int32_t ldcnsfstr_dcc_parse_nsf(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0,
                                void* out1, void* out2, uint32_t checksum);

}  // extern "C"
