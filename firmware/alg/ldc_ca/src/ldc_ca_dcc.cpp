/*
 * Decodes the use-case block by the DCC_LAYOUT_LDC_CA layout into out1, passing the checksum
 * along.
 */
#include "ldc_ca_dcc.h"

#include "dcc_decode.h"

extern "C" {

int32_t ldc_ca_dcc_parse(const uint8_t*, const uint8_t* useCase, const uint8_t*, void*, void* out1, void*,
                         uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_LDC_CA, checksum, useCase, out1);
}

}  // extern "C"
