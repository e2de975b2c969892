// The HAL profiler (answers FALSE with last error 50 until it is built).
#include "oal_internal.h"

namespace oal {

BOOL OALIoCtlHALProfiler(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
