// Generated from the firmware's configuration: the resource managers that
// RMAN_init registers after the null resource, each with the resource
// manager's own allocation functions.
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "rman.h"

namespace {
IRESMAN_Fxns* g_entries[2];
IRESMAN_Params* g_args[2];
} // namespace

extern "C" {

IRES_Status RMAN_setupStaticManagers(void) {
    g_entries[0] = IRESMAN_VXACC2_getFxns();
    g_args[0] = IRESMAN_VXACC2_getParams();
    g_entries[1] = IRESMAN_TILEDMEMORY_getFxns();
    g_args[1] = IRESMAN_TILEDMEMORY_getParams();
    for (IRESMAN_Params* p : g_args) {
        p->allocFxn = RMAN_PARAMS.allocFxn;
        p->freeFxn = RMAN_PARAMS.freeFxn;
    }
    RMAN_registryEntries = g_entries;
    RMAN_registryResmanArgs = g_args;
    RMAN_numRegistryEntries = 2;
    return IRES_OK;
}

} // extern "C"
