// The registry: for each resource id, the function that fills a new
// handle's operations and the teardown that RM_DeInit calls once per row.
// The ids stand in this order (33 to 35 ahead of 25 to 28); look-ups depend
// only on the id.
//
// The processor-performance, interconnect, accelerator, imaging, SL2,
// face-detect, sensor, DMA, GPIO, timer and I2C plug-ins are not part of
// this firmware yet: their rows register nothing (a handle for them is
// refused as an unregistered resource), and their teardowns delete what the
// front door made for them and what the generic machinery may hold.
#include "rm_plugin_util.h"

#include "rm_trace.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_registry"

namespace {

RM_STATUS delete_plugin_mutex(void** phMutex) {
    if (*phMutex) VKMM_OSAL_DeleteMutex(*phMutex);
    *phMutex = nullptr;
    return RM_STATUS_SUCCESS;
}

RM_STATUS DeInit_IPU(RM_RESOURCE_ID) { return delete_plugin_mutex(&hPluginMutexIPU); }
RM_STATUS DeInit_L3BUS(RM_RESOURCE_ID) { return delete_plugin_mutex(&hPluginMutexL3BUS); }
RM_STATUS DeInit_MVXHD(RM_RESOURCE_ID id) {
    RM_STATUS status = RM_SinglePlugin_DeInit(id);
    delete_plugin_mutex(&hPluginMutexMVXHD);
    return status;
}

} // namespace

extern "C" {

const RM_PluginRegistry RM_PluginRegistryTable[] = {
    {RM_RESOURCE_RES0, RM_RegisterPlugin_RES0, RM_DeInitPlugin_RES0},
    {RM_RESOURCE_IPU, nullptr, DeInit_IPU},
    {RM_RESOURCE_L3BUS, nullptr, DeInit_L3BUS},
    {RM_RESOURCE_MVXHD, nullptr, DeInit_MVXHD},
    {RM_RESOURCE_ISS, nullptr, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SL2, nullptr, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_FD, nullptr, RM_SinglePlugin_DeInit},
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
    {RM_RESOURCE_SENSOR1, nullptr, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SENSOR2, nullptr, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_SENSOR3, nullptr, RM_SinglePlugin_DeInit},
    {RM_RESOURCE_RES25, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES26, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES27, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_RES28, RM_RegisterPlugin_RES25to28, RM_DeInitPlugin_RES25to28},
    {RM_RESOURCE_SDMA, nullptr, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_GPIO, nullptr, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_GPTIMER, nullptr, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_I2C, nullptr, RM_MultiPlugin_DeInit},
    {RM_RESOURCE_END, nullptr, nullptr},
};

int32_t RM_PluginRegistry_Find(RM_RESOURCE_ID eResourceId) {
    for (int32_t i = 0; RM_PluginRegistryTable[i].eResourceId != RM_RESOURCE_END; ++i)
        if (RM_PluginRegistryTable[i].eResourceId == eResourceId) return i;
    return -1;
}

void RM_SinglePlugin_TestReset(void);
void RM_MultiPlugin_TestReset(void);
void RM_BudgetPlugin_TestReset(void);
void RM_ImmediatePlugin_TestReset(void);

void RM_PluginUtil_TestReset(void) {
    RM_SinglePlugin_TestReset();
    RM_MultiPlugin_TestReset();
    RM_BudgetPlugin_TestReset();
    RM_ImmediatePlugin_TestReset();
}

} // extern "C"
