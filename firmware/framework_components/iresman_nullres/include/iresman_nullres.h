// The null resource: a placeholder protocol whose manager grants a handle
// that stands for no hardware. The algorithm resource manager registers it
// first, in registry slot 0.
#pragma once
#include "ialg_ires.h"

extern "C" {

#define IRES_NULLRES_PROTOCOLNAME "vk.sdo.fc.ires.examples.resources.nullres"

// A null-resource handle: only the common handle head.
typedef struct IRES_NULLRES_Obj {
    IRES_Obj ires;
} IRES_NULLRES_Obj;

extern IRESMAN_Fxns IRESMAN_NULLRES;

const char* IRESMAN_NULLRES_getProtocolName(void);
IRES_ProtocolRevision* IRESMAN_NULLRES_getProtocolRevision(void);
IRES_Status IRESMAN_NULLRES_init(IRESMAN_Params* initArgs);
IRES_Status IRESMAN_NULLRES_exit(void);
IRES_Handle _IRESMAN_NULLRES_getHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                                        IRES_Status* status);
IRES_Status IRESMAN_NULLRES_freeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                        int32_t scratchGroupId);

// Tests: uninitialised and unregistered for trace, as after a new boot.
void IRESMAN_NULLRES_reset(void);

} // extern "C"
