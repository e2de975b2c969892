// The camera description and the lens-distortion block readers.
#include "dcc_camera_readers.h"

#include "dcc_decode.h"

extern "C" {

// Binds two component parsers to their layouts: the first decodes the use-case data into the
// record at w1, the second the parameter block into the record at w2.
int32_t dcc_parse_alg41(const uint8_t*, const uint8_t* useCase, const uint8_t*, void*, void* w1, void*,
                        uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_CAMDESC, checksum, useCase, w1);
}

int32_t dcc_parse_ldc_block(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void* w2,
                            uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_LDC_BLOCK, checksum, block, w2);
}

}  // extern "C"
