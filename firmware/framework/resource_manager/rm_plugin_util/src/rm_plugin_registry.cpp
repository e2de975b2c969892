// The registry: for each resource id, the function that fills a new
// handle's operations and the teardown that RM_DeInit calls once per row.
// The ids stand in this order (33 to 35 ahead of 25 to 28); look-ups depend
// only on the id.
//
// Ids 1 to 6, 29 to 32 and 33 to 35 are served by the resource plug-ins
// that power what they grant (rm_plugin_res).
#include "rm_plugin_util.h"

#include "rm_plugin_res.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

// Maps a resource id to the two plug-in functions that serve it, one to register and one to tear
// down, and clears the plug-ins' state for tests. A look-up walks the table up to its end mark and
// gives back a row index rather than an id. The table is constant and needs no lock; what changes
// at run time is kept inside the plug-ins.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_registry"

extern "C" {

// Some ids fill handles with a function of their own yet share a common teardown: SL2, FD and the
// three sensors end in RM_SinglePlugin_DeInit, which frees data only where its own table has some.
// A new row must stand ahead of the RM_RESOURCE_END row, whose null functions are never to be
// called.
const RM_PluginRegistry RM_PluginRegistryTable[] = {
    {RM_RESOURCE_RES0, RM_RegisterPlugin_RES0, RM_DeInitPlugin_RES0},
    {RM_RESOURCE_IPU, RM_RegisterPlugin_IPU, RM_DeInitPlugin_IPU},
    {RM_RESOURCE_L3BUS, RM_RegisterPlugin_L3BUS, RM_DeInitPlugin_L3BUS},
    {RM_RESOURCE_MVXHD, RM_RegisterPlugin_MVXHD, RM_DeInitPlugin_MVXHD},
    {RM_RESOURCE_ISS, RM_RegisterPlugin_ISS, RM_DeInitPlugin_ISS},
    {RM_RESOURCE_SL2, RM_RegisterPlugin_SL2, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_FD, RM_RegisterPlugin_FD, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES7, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES8, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES9, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES10, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES11, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES12, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES13, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES14, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES15, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES16, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES17, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES18, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES19, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES20, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES21, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES22, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES23, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES24, RM_SinglePlugin_Init, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SENSOR1, RM_RegisterPlugin_SENSOR, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SENSOR2, RM_RegisterPlugin_SENSOR, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SENSOR3, RM_RegisterPlugin_SENSOR, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES25, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES26, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES27, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES28, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_SDMA, RM_RegisterPlugin_SDMA, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_GPIO, RM_RegisterPlugin_GPIO, RM_DeInitPlugin_GPIO},
    {RM_RESOURCE_GPTIMER, RM_RegisterPlugin_GPTIMER, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_I2C, RM_RegisterPlugin_I2C, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_END, nullptr, nullptr},
};

// The result is a position, not the id: id 25 is found at index 28, because the three sensor rows
// come first.
int32_t RM_PluginRegistry_Find(RM_RESOURCE_ID eResourceId) {
    // The walk stops before it compares the end mark, so asking for RM_RESOURCE_END itself also
    // gives -1.
    for (int32_t i = 0; RM_PluginRegistryTable[i].eResourceId != RM_RESOURCE_END; ++i)
        if (RM_PluginRegistryTable[i].eResourceId == eResourceId) return i;
    return -1;
}

// These four are declared by hand. With C linkage the linker does not compare parameters, so a
// changed signature in a plug-in must be repeated here.
void RM_SinglePlugin_TestReset(void);
void RM_MultiPlugin_TestReset(void);
void RM_BudgetPlugin_TestReset(void);
void RM_ImmediatePlugin_TestReset(void);

void RM_PluginUtil_TestReset(void) {
    RM_SinglePlugin_TestReset();
    RM_MultiPlugin_TestReset();
    RM_BudgetPlugin_TestReset();
    RM_ImmediatePlugin_TestReset();
    RM_PluginRes_TestReset();
}

} // extern "C"
