// The algorithm resource manager: a registry of resource managers, one per
// resource protocol, through which algorithm instances get the resources
// they declare (RMAN_assignResources) and give them back
// (RMAN_freeResources); and, for every instance holding resources, the
// resource function table it was granted with.
#pragma once
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

// Configuration of the resource manager.
typedef struct RMAN_Params {
    IRESMAN_PersistentAllocFxn allocFxn;   // RMAN's own memory and the managers' init arguments
    IRESMAN_PersistentFreeFxn freeFxn;
    IRES_YieldFxn yieldFxn;                // handed to every algorithm's initResources
    IRES_YieldArgs (*yieldArgsFxn)(int32_t scratchGroupId, uint16_t yieldSamePriority);
    uint16_t yieldSamePriority;
} RMAN_Params;
extern RMAN_Params RMAN_PARAMS;

#define RMAN_REGISTRY_CAPACITY 11
#define RMAN_ALG_TABLE_SIZE 32
#define RMAN_GATE_KEY 0x524D414Eu   // "RMAN"

// The managers RMAN_init registers after the null resource, in list order;
// RMAN_setupStaticManagers (generated with the firmware's configuration)
// fills the list and always succeeds.
extern uint16_t RMAN_numRegistryEntries;
extern IRESMAN_Fxns** RMAN_registryEntries;
extern IRESMAN_Params** RMAN_registryResmanArgs;
IRES_Status RMAN_setupStaticManagers(void);

IRES_Status RMAN_init(void);
IRES_Status RMAN_exit(void);
IRES_Status RMAN_register(IRESMAN_Fxns* resmanFxns, IRESMAN_Params* initArgs);
IRES_Status RMAN_unregister(IRESMAN_Fxns* resmanFxns);
IRES_Status RMAN_assignResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId);
IRES_Status RMAN_freeResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId);
IRES_Status RMAN_activateResource(IALG_Handle alg, IRES_Handle resourceHandle, IRES_Fxns* resFxns,
                                  int32_t scratchGroupId);
IRES_Status RMAN_activateAllResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId);
IRES_Status RMAN_deactivateResource(IALG_Handle alg, IRES_Handle resourceHandle, IRES_Fxns* resFxns,
                                    int32_t scratchGroupId);
IRES_Status RMAN_deactivateAllResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId);
// The resource function table recorded for alg by a successful assignment,
// or NULL. Takes no lock.
IRES_Fxns* RMAN_getAlgIresFxns(IALG_Handle alg);

// Tests: uninitialised, with an empty registry, as after a new boot.
void RMAN_reset(void);

} // extern "C"
