// Memory the host shares with the firmware (see host_shared.h).
#include "host_shared.h"

#include "SharedRegion.h"

extern "C" {

bool HostShared_Contains(uint32_t address, uint32_t size) {
    const uint32_t span = size ? size : 1;
    // With a span of 0x200 the highest start accepted is 0xFFFFFE00, whose last byte is
    // 0xFFFFFFFF.
    if (address > 0xFFFFFFFFu - (span - 1)) return false;  // wraps
    const uint32_t last = address + (span - 1);
    if (address >= HOST_SHARED_TILED_BASE && last < HOST_SHARED_TILED_END) return true;
    const uint16_t id = SharedRegion_findRegion(reinterpret_cast<const void*>(uintptr_t(address)));
    if (id == SharedRegion_INVALIDREGIONID) return false;
    SharedRegion_Entry e;
    if (SharedRegion_copyEntry(id, &e) != SharedRegion_S_SUCCESS) return false;
    const uint32_t base = uint32_t(uintptr_t(e.base));
    // The first byte chose the region, so only the last is tested: with len 0x1000, offset 0xFFF
    // passes and 0x1000 fails.
    return last - base < e.len;
}

}  // extern "C"
