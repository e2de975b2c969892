// The built-in tuning database: bytes generated at build time from the
// board's description (tools/dccgen/db/default.json).
#include "dcc_server.h"

extern "C" {

extern const uint8_t dcc_default_database[];
extern const uint32_t dcc_default_database_length;

const uint8_t* dcc_default_database_address(void) { return dcc_default_database; }
uint32_t dcc_default_database_size(void) { return dcc_default_database_length; }

}  // extern "C"
