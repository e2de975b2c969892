// The base image's framework configuration (module baseimage_mvxhd_frwkconfig):
// brings the codec engine up, makes sure the accelerator's and the tiled
// memory's resource managers are registered, puts the base image's own
// tiled-memory allocation in place, and supplies the memory functions of the
// resource managers and the address translation of the codecs.
#pragma once
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

// Called once by the application task; failures are traced only.
void BaseImage_MvxhdFrameworkInit(void);
void BaseImage_MvxhdFrameworkExit(void);
// True when every record got memory; on a failure the records before it
// are freed again.
bool BaseImage_RmanAlloc(IALG_MemRec* memTab, int32_t numRecs);
void BaseImage_RmanFree(IALG_MemRec* memTab, int32_t numRecs);
// The accelerator's (physical) address of a firmware address.
uint32_t BaseImage_VirtToPhys(uint32_t virtAddr);

// The base image's tiled-memory allocation, in the tiled-memory manager's
// getHandles and freeHandles slots after the set-up.
IRES_Handle BaseImage_TiledMemGetHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                                         IRES_Status* status);
IRES_Status BaseImage_TiledMemFreeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                          int32_t scratchGroupId);

// Tests: the status of the set-up's last step.
int32_t _BaseImage_lastStatus(void);

} // extern "C"
