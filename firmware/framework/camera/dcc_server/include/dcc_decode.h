// Decoding a payload into its layout's record (dcc_layouts.h), through the
// guarded field readers: the one body of every layout-driven parser.
#pragma once
#include <stdint.h>

#include "dcc_layouts.h"

extern "C" {

// Decodes the payload at *cursor into `record` and advances the cursor.
// 0; 1 when a list count exceeds its room or its bytes are not in the part;
// -2 when an array cannot be allocated. On failure every array this call
// allocated is freed and its pointer left null.
int32_t dcc_decode(const DccLayout* layout, const uint8_t** cursor, void* record);
// Frees the arrays of a decoded record and nulls their pointers.
void dcc_decode_free(const DccLayout* layout, void* record);
// The parser pattern: -1 when checksum is not the layout's (nothing read or
// written), 0 for a null destination, else dcc_decode of src into dst.
int32_t dcc_parse_layout(const DccLayout* layout, uint32_t checksum, const uint8_t* src, void* dst);

}  // extern "C"
