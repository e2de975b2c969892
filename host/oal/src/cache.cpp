// Caches and memory attributes. Until this module is built its handlers
// answer FALSE with last error 50; the flush cleans and invalidates every
// data cache level through the CPU operations.
#include "oal_internal.h"

namespace oal {

void OALCacheGlobalsInit() {}
void OEMCacheRangeFlush(void*, UINT32, UINT32 flags) {
    if (flags) cpu().maint(kMaintDCacheCleanInvAll, flags);
}
BOOL OALSetMemoryAttributes(void*, void*, UINT32, UINT32) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalStaticMapping(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoctlHalGetCacheInfo(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
