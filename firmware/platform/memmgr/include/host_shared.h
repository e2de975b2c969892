// Memory the host shares with the firmware: the tiled window (0x60000000 to
// 0x7FFFFFFF, whose blocks the host's tiled-memory manager hands out) and
// the shared regions of the region table. A buffer whose address a host
// hands over is read or written only when it lies wholly in one of them.
#pragma once
#include <stdint.h>

extern "C" {

#define HOST_SHARED_TILED_BASE 0x60000000u
#define HOST_SHARED_TILED_END 0x80000000u  // one past the window

// True when the `size` bytes from `address` (size 0: the byte at it) lie
// wholly inside the tiled window or wholly inside one valid shared region.
// The sum is computed without overflow: a range that wraps is refused.
bool HostShared_Contains(uint32_t address, uint32_t size);

}  // extern "C"
