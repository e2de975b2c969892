/*
 * Binds each of the two tunings to its record layout and hands the one input and one output it
 * uses to dcc_parse_layout, whose result is returned unchanged.
 */
#include "ldcnsfstr_dcc.h"

#include "dcc_decode.h"

extern "C" {

int32_t ldcnsfstr_dcc_parse_ldc(const uint8_t*, const uint8_t* useCase, const uint8_t*, void*, void* out1, void*,
                                uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_LDC_STEREO, checksum, useCase, out1);
}

int32_t ldcnsfstr_dcc_parse_nsf(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void* out2,
                                uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_NSF_STEREO, checksum, block, out2);
}

}  // extern "C"
