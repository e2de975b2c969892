/*
 * Decodes the enhancement's tuning record from a block and frees its arrays, both through the same
 * layout table.
 */
#include "glbce_dcc.h"

#include "dcc_decode.h"

extern "C" {

int32_t glbce_dcc_parse(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void* out2,
                        uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_GLBCE, checksum, block, out2);
}

void glbce_dcc_free(GlbceDccParams* p) { dcc_decode_free(&DCC_LAYOUT_GLBCE, p); }

}  // extern "C"
