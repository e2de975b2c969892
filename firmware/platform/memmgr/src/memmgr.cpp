// Tiled-memory client start-up: nothing to open yet.
#include "memmgr.h"

extern "C" {

void MemMgr_init(void) {}

} // extern "C"
