// The local algorithm layer: an instance with its memory (through the
// algorithm instance manager) and its resources (through the algorithm
// resource manager), activation around each call, and deletion.
#pragma once
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

typedef struct Algorithm_Attrs {
    int32_t groupId;
    uint16_t useExtHeap;   // all memory from one heap
} Algorithm_Attrs;

typedef struct Algorithm_Obj {
    IALG_Handle alg;
    int32_t groupId;
    void* idma3Fxns;
    IRES_Fxns* iresFxns;
} Algorithm_Obj;
typedef Algorithm_Obj* Algorithm_Handle;

Algorithm_Handle Algorithm_create(IALG_Fxns* fxns, void* idma3Fxns, IRES_Fxns* iresFxns, IALG_Params* params,
                                  Algorithm_Attrs* attrs);
void Algorithm_delete(Algorithm_Handle alg);
void Algorithm_activate(Algorithm_Handle alg);
void Algorithm_deactivate(Algorithm_Handle alg);
IALG_Handle Algorithm_getAlgHandle(Algorithm_Handle alg);
void Algorithm_init(void);
void Algorithm_exit(void);

// Tests: the module as after a new boot.
void Algorithm_reset(void);

} // extern "C"
