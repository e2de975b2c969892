// The power, reset and clock manager: operating points, adaptive voltage,
// the kernel I2C master, its initialisation, the clock tree and system
// power states (placeholders until built: initialisation and the device
// clock enable succeed without effect, the handlers answer FALSE with last
// error 50).
#include "../src/oal_internal.h"

namespace oal {

BOOL PrcmInit() { return TRUE; }
BOOL PrcmPostInit() { return TRUE; }
BOOL PrcmDeviceEnableClocks(UINT32, BOOL) { return TRUE; }
BOOL OALIoCtlHalI2CCopyFnTable(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmContextSaveGetBuffer(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmDeviceGetSourceClockInfo(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmDeviceGetDeviceManagementTable(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmDeviceGetDeviceStatus(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlOppRequest(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlOppCurrent(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmClockGetSourceClockInfo(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmClockSetSourceClock(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmClockSetSourceClockDivisor(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmDomainSetPowerState(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlDebugRequest(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlAdaptVoltControl(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlAdaptVoltGetStatus(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlUpdateRetentionVoltages(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmSuspend(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL PrcmIOCTLClockSetTransitionState(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
