// Tuning of the brightness and contrast node: two counted 16-bit arrays,
// allocated by the parser (null for a count of 0) and owned by the record.
// Results as ldcnsf_dcc.h, and -2 when an array cannot be allocated: then
// nothing stays allocated and both pointers are null.
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

typedef struct GlbceDccParams {
    uint16_t word0;
    uint32_t countA;
    uint16_t* a;
    uint32_t countB;
    uint16_t* b;
    uint16_t words[3];
    uint16_t word1;
} GlbceDccParams;
static_assert(sizeof(GlbceDccParams) == dcc_record_size(DCC_LAYOUT_GLBCE));

int32_t glbce_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* out0, void* out1,
                        void* out2, uint32_t checksum);
// Frees the two arrays and nulls them.
void glbce_dcc_free(GlbceDccParams* p);

}  // extern "C"
