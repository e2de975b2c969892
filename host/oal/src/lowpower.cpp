// CPU low power, suspend and wake sources. Until this module is built only
// mode 0, the plain wait for interrupt, exists; the wake-source handlers
// answer FALSE with last error 50.
#include "oal_internal.h"

namespace oal {

void OALCpuLowPower(UINT32) { cpu().wfi(); }
void OEMPowerOFF() {}
BOOL OALIoCtlHalDisableWake(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalEnableWake(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlHalGetWakeSource(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
