// Configuration of the algorithm resource manager: persistent memory from
// the algorithm instance manager, its yield function and yield arguments,
// and the list of statically configured resource managers.
#include "dskt2.h"
#include "rman.h"

extern "C" {

RMAN_Params RMAN_PARAMS = {DSKT2_allocPersistent, DSKT2_freePersistent, DSKT2_yield, DSKT2_setYieldArgs, 0};

uint16_t RMAN_numRegistryEntries = 0;
IRESMAN_Fxns** RMAN_registryEntries = nullptr;
IRESMAN_Params** RMAN_registryResmanArgs = nullptr;

// Without the firmware's generated list (rman_static.cpp, linked into the
// image) no managers are configured beside the null resource: the list
// stays as it is.
__attribute__((weak)) IRES_Status RMAN_setupStaticManagers(void) { return IRES_OK; }

} // extern "C"
