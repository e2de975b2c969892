// The algorithm instance manager: creates algorithm instances with their
// memory (private blocks in the configured heaps, internal scratch shared
// within a scratch group), deletes them, activates and deactivates them
// lazily under their scratch group's lock, and lets them yield the group
// while they wait.
//
// Scratch group ids 0 to 19 name a group; any other id (callers use -1)
// means none: such an instance shares no scratch memory and takes no lock.
#pragma once
#include <cstdint>

#include "ialg_ires.h"
#include "thalos.h"

extern "C" {

#define DSKT2_NUM_SCRATCH_GROUPS 20

// Creation attributes: extHeap is the heap for external memory (NULL: the
// heap of IALG_ESDATA); singleHeap places every record as IALG_ESDATA.
typedef struct DSKT2_AlgAttrs {
    Thalos_IHeap* extHeap;
    uint16_t singleHeap;
} DSKT2_AlgAttrs;

// Creation; each returns the instance or NULL (nothing of the attempt stays
// allocated). parentAlg is not used.
IALG_Handle DSKT2_createAlg(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params);
IALG_Handle DSKT2_createAlgExt(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params);
IALG_Handle DSKT2_createAlg2(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params,
                             Thalos_IHeap* extHeap);
IALG_Handle DSKT2_createAlg3(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params,
                             DSKT2_AlgAttrs* attrs);
// Frees an instance's memory and record; false for an instance it does not
// know. No algorithm function is called.
bool DSKT2_freeAlg(int32_t scratchMutexId, IALG_Handle alg);

// Copies up to nRecs of the instance's memory records; returns the number
// copied (0 for an unknown instance).
int32_t DSKT2_getMemRecs(IALG_Handle alg, IALG_MemRec* memTab, int32_t nRecs);
int32_t DSKT2_getNumMemRecs(IALG_Handle alg);

// Persistent memory for the resource manager: every record must be
// IALG_PERSIST (else false, nothing allocated); true with every base set.
bool DSKT2_allocPersistent(IALG_MemRec* memTab, int32_t numRecs);
void DSKT2_freePersistent(IALG_MemRec* memTab, int32_t numRecs);

// Extra scratch records of an instance (or of none) behind what the
// instance already uses in the group's area, and their release.
bool DSKT2_allocScratch(IALG_Handle alg, int32_t mutexId, IALG_MemRec* memTab, int32_t numRecs);
void DSKT2_freeScratch(int32_t mutexId, void* addr, uint32_t size);

// Activation under the group's lock (held from activation to
// deactivation); algActivate and algDeactivate are called only when the
// group's instance really changes.
void DSKT2_activateAlg(int32_t scratchId, IALG_Handle alg);
void DSKT2_deactivateAlg(int32_t scratchId, IALG_Handle algHandle);
// Calls algDeactivate of every lazily deactivated instance; returns the
// number of instances still active plus the activations that took over a
// yielded group and are not yet deactivated.
int32_t DSKT2_deactivateAll(void);

// The yield function handed to algorithms, and its two halves.
void DSKT2_yield(IRES_YieldResourceType resource, IRES_YieldContextHandle algYieldContext, IRES_YieldArgs yieldArgs);
void DSKT2_contextRelease(IRES_YieldResourceType resource, IRES_YieldContextHandle algYieldContext,
                          IRES_YieldArgs yieldArgs);
void DSKT2_contextAcquire(IRES_YieldResourceType resource, IRES_YieldContextHandle algYieldContext,
                          IRES_YieldArgs yieldArgs);
// A group's yield arguments (a DSKT2_YieldArgs); ids outside 0 to 19 give
// the entry of no group (groupId -1).
IRES_YieldArgs DSKT2_getYieldArgs(int32_t groupId);
IRES_YieldArgs DSKT2_setYieldArgs(int32_t groupId, uint16_t yieldFlag);

// Creates the 20 group locks; a failure aborts the firmware.
void DSKT2_initLocks(void);

// Tests: forget every instance, table, lock and registration, as after a
// new boot (the kernel objects of the previous board are not touched).
void DSKT2_reset(void);

} // extern "C"
