/*
 * Decodes the stabiliser's tuning block by handing its layout table to the shared parser.
 */
#include "vstab_dcc.h"

#include "dcc_decode.h"

extern "C" {

int32_t vstab_dcc_parse(const uint8_t* general, const uint8_t*, const uint8_t*, void* out0, void*, void*,
                        uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_VSTAB, checksum, general, out0);
}

}  // extern "C"
