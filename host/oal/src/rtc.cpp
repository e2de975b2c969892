// The real-time clock (placeholders until built).
#include "oal_internal.h"

namespace oal {

BOOL OEMGetRealTime(void*) { return OALIoCtlPlaceholder(); }
BOOL OEMSetRealTime(const void*) { return OALIoCtlPlaceholder(); }
BOOL OEMSetAlarmTime(const void*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalRtcTime(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalRtcAlarm(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalInitRTC(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
