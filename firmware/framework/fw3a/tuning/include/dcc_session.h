// The 3A framework's client of the tuning-database server: connect, ask for
// one algorithm's component with a parser, disconnect. The field readers
// the parsers use are the server's (dcc_read.h), which keep every read
// inside the part of the component the parser was handed.
#pragma once
#include <stdint.h>

#include "dcc_read.h"
#include "dcc_server.h"
#include "msp.h"

extern "C" {

// -1 when the location or the handle in it is null (the server is not
// called); otherwise the server's connect result (0 success).
int32_t dcc_server_connect(MSP_COMPONENT_TYPE** location, uint32_t reserved1, uint32_t reserved2, uint32_t moduleId);
// -1 without a handle; 0 when the component was found and the parser
// succeeded; the server's failure (2) otherwise.
int32_t dcc_server_get_alg_data(MSP_COMPONENT_TYPE* handle, uint8_t algId, uint8_t secondId,
                                const DccConditions* conditions, void** context, DccParser parser);
int32_t dcc_server_disconnect(MSP_COMPONENT_TYPE* handle);

}  // extern "C"
