// Pad configuration and IO-pad wake-up (placeholders until built: no pad
// wakes, the wake-up enable does nothing).
#include "oal_internal.h"

namespace oal {

BOOL OEMEnableIOPadWakeup(UINT32, BOOL) { return TRUE; }
BOOL PadWakeupEnumerateWakeEvents(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
