// The kernel I2C master (not built yet: the buses are left alone).
#include "../prcm/prcm_internal.h"

namespace oal {

void OALI2CInit(UINT32, UINT32) {}
void OALI2CPostInit() {}
BOOL OALIoCtlHalI2CCopyFnTable(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
