// Tiled-memory resources for codecs: the resource manager of the protocol
// "vk.sdo.fc.ires.tiledmemory", which gives a codec's internal buffers in
// the chip's tiled memory (through the tiled-memory client) or in plain
// heap memory, and the protocol module that builds the handles. The base
// image replaces the manager's getHandles and freeHandles with its own pair
// at start-up; the default pair here serves when it did not.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

#define IRES_TILEDMEMORY_PROTOCOLNAME "vk.sdo.fc.ires.tiledmemory"
#define TILEDMEMORY_GATE_KEY 0x32415856u   // "VXA2" in memory order (a lock of its own)

enum {
    IRES_TILEDMEMORY_1D = 0,
    IRES_TILEDMEMORY_2D = 1,
};
enum {
    IRES_TILEDMEMORY_RAW = 0,      // plain memory
    IRES_TILEDMEMORY_PAGE = 1,     // one-dimensional tiled
    IRES_TILEDMEMORY_8BIT = 2,
    IRES_TILEDMEMORY_16BIT = 3,
    IRES_TILEDMEMORY_32BIT = 4,
};

typedef struct IRES_TILEDMEMORY_ProtocolArgs {
    int32_t size;                 // 28
    IRES_RequestMode mode;
    int32_t accessDimension;
    int32_t accessUnit;
    uint32_t sizeDim0;
    uint32_t sizeDim1;
    uint32_t alignment;
} IRES_TILEDMEMORY_ProtocolArgs;
static_assert(sizeof(IRES_TILEDMEMORY_ProtocolArgs) == 28, "request is 28 bytes");
static_assert(offsetof(IRES_TILEDMEMORY_ProtocolArgs, sizeDim0) == 16, "request layout");

typedef struct IRES_TILEDMEMORY_Obj {
    int32_t persistent;
    void (*getStaticProperties)(IRES_Handle handle, IRES_Properties* props);
    void* info;
    void* memoryBaseAddress;
    uint32_t isTiledMemory;
    uint32_t accessUnit;
    void* viewBaseAddress;
    uint32_t physicalAddress;
    uint32_t sizeInBytes;
} IRES_TILEDMEMORY_Obj;
typedef IRES_TILEDMEMORY_Obj* IRES_TILEDMEMORY_Handle;
static_assert(sizeof(IRES_TILEDMEMORY_Obj) == 36, "handle is nine words");

typedef struct IRES_TILEDMEMORY_ConstructArgs {
    int32_t size;                 // 36
    void* memoryBaseAddress;
    void* viewBaseAddress;
    uint32_t physicalAddress;
    uint32_t accessUnit;          // 8-bit value in a 32-bit word
    uint32_t zero;
    uint32_t persistent;          // 16-bit value, 1
    uint32_t sizeInBytes;
    uint32_t isTiledMemory;
} IRES_TILEDMEMORY_ConstructArgs;
static_assert(sizeof(IRES_TILEDMEMORY_ConstructArgs) == 36, "construction record is 36 bytes");

// The protocol module.
typedef struct IRES_TILEDMEMORY_ProtocolFxns {
    const char* (*getName)(void);
    IRES_ProtocolRevision* (*getRevision)(void);
    IRES_Status (*getMemRecs)(IRES_Handle handle, IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs);
    int32_t (*getNumMemRecs)(IRES_ProtocolArgs* protocolArgs);
    IRES_Handle (*constructHandle)(IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs, void* constructArgs,
                                   IRES_Status* status);
    IRES_Status (*destructHandle)(IRES_Handle handle);
} IRES_TILEDMEMORY_ProtocolFxns;
extern IRES_TILEDMEMORY_ProtocolFxns IRES_TILEDMEMORY;
const char* IRES_TILEDMEMORY_getName(void);
IRES_ProtocolRevision* IRES_TILEDMEMORY_getRevision(void);
IRES_Status IRES_TILEDMEMORY_getMemRecs(IRES_Handle handle, IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs);
int32_t IRES_TILEDMEMORY_getNumMemRecs(IRES_ProtocolArgs* protocolArgs);
IRES_Handle IRES_TILEDMEMORY_constructHandle(IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs, void* constructArgs,
                                             IRES_Status* status);
IRES_Status IRES_TILEDMEMORY_destructHandle(IRES_Handle handle);
void IRES_TILEDMEMORY_getStaticProperties(IRES_Handle handle, IRES_Properties* props);

// The manager. IRESMAN_TILEDMEMORY is not const: the base image rewrites
// its getHandles and freeHandles slots.
extern IRESMAN_Fxns IRESMAN_TILEDMEMORY;
const char* IRESMAN_TILEDMEMORY_getProtocolName(void);
IRES_ProtocolRevision* IRESMAN_TILEDMEMORY_getProtocolRevision(void);
IRES_Status IRESMAN_TILEDMEMORY_init(IRESMAN_Params* initArgs);
IRES_Status IRESMAN_TILEDMEMORY_exit(void);
IRES_Handle IRESMAN_TILEDMEMORY_getHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                                           IRES_Status* status);
IRES_Status IRESMAN_TILEDMEMORY_freeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                            int32_t scratchGroupId);
IRESMAN_Fxns* IRESMAN_TILEDMEMORY_getFxns(void);
IRESMAN_Params* IRESMAN_TILEDMEMORY_getParams(void);
// The manager's allocation functions (from its init arguments), for the
// base image's pair.
IRESMAN_PersistentAllocFxn _IRESMAN_TILEDMEMORY_allocFxn(void);

// Tests: uninitialised, default slots back, as after a new boot.
void IRESMAN_TILEDMEMORY_reset_P(void);

} // extern "C"
