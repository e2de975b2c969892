// Client of the host's tiled-memory manager.
#pragma once

extern "C" {

// Called once by the platform start-up after the inter-processor attach.
void MemMgr_init(void);

} // extern "C"
