// Types shared by the algorithm instance manager, the algorithm resource
// manager, the resource managers and the codecs: the algorithm interface
// (memory records, spaces and attributes, the algorithm function table), the
// resource interface (descriptors, protocol arguments and revisions,
// statuses, the resource function table), the resource-manager interface and
// the yield records.
#pragma once
#include <cstdint>

extern "C" {

// ---- algorithm interface ----------------------------------------------------

// Memory spaces. Bit 4 set means external memory; 0 to 5 are the internal
// data spaces.
enum {
    IALG_DARAM0 = 0,
    IALG_DARAM1 = 1,
    IALG_SARAM = 2,
    IALG_SARAM0 = IALG_SARAM,
    IALG_SARAM1 = 3,
    IALG_DARAM2 = 4,
    IALG_SARAM2 = 5,
    IALG_IPROG = 8,
    IALG_ESDATA = 16,
    IALG_EXTERNAL = 17,
    IALG_EPROG = 24,
};
typedef uint8_t IALG_MemSpace;
#define IALG_ISEXTERNAL(space) (((space) & 0x10) != 0)

// Memory attributes.
enum {
    IALG_SCRATCH = 0,    // need not survive between activations; may be shared in a scratch group
    IALG_PERSIST = 1,    // private for the instance's life
    IALG_WRITEONCE = 2,
};
typedef uint8_t IALG_MemAttrs;

// One block an algorithm needs: filled by algAlloc, completed by the
// instance manager (space and attributes rewritten to what was used, base).
typedef struct IALG_MemRec {
    uint32_t size;
    uint32_t alignment;   // a power of two; 0 or 1: no requirement
    IALG_MemSpace space;
    IALG_MemAttrs attrs;
    void* base;
} IALG_MemRec;

struct IALG_Fxns;
// An instance: the base of its first memory record, whose first word is the
// instance's function table.
typedef struct IALG_Obj {
    struct IALG_Fxns* fxns;
} IALG_Obj;
typedef IALG_Obj* IALG_Handle;

typedef struct IALG_Params {
    int32_t size;
} IALG_Params;
typedef struct IALG_Status {
    int32_t size;
} IALG_Status;
typedef uint32_t IALG_Cmd;

#define IALG_EOK 0
#define IALG_EFAIL (-1)

// The algorithm function table; a video codec's table continues with its
// process and control functions.
typedef struct IALG_Fxns {
    void* implementationId;
    void (*algActivate)(IALG_Handle alg);
    int32_t (*algAlloc)(const IALG_Params* params, struct IALG_Fxns** parentFxns, IALG_MemRec* memTab);
    int32_t (*algControl)(IALG_Handle alg, IALG_Cmd cmd, IALG_Status* status);
    void (*algDeactivate)(IALG_Handle alg);
    int32_t (*algFree)(IALG_Handle alg, IALG_MemRec* memTab);
    int32_t (*algInit)(IALG_Handle alg, const IALG_MemRec* memTab, IALG_Handle parent, const IALG_Params* params);
    void (*algMoved)(IALG_Handle alg, const IALG_MemRec* memTab, IALG_Handle parent, const IALG_Params* params);
    int32_t (*algNumAlloc)(void);
} IALG_Fxns;

// ---- resource interface -------------------------------------------------------

// Status of every operation of the resource manager and its managers.
enum IRES_Status : uint8_t {
    IRES_OK = 0,
    IRES_EALGFXNS = 1,     // an algorithm's resource function failed or described a resource badly
    IRES_EEXISTS = 2,      // already registered / initialised
    IRES_EFAIL = 3,
    // 4: never produced here; a codec's activateResource returns it for a
    // resource that is already active, and the resource manager passes it on.
    IRES_ENOINIT = 5,
    IRES_ENOMEM = 6,
    IRES_ENORESOURCE = 7,
    IRES_ENOTFOUND = 8,
};

enum IRES_RequestMode : uint8_t {
    IRES_SCRATCH = 0,
    IRES_PERSISTENT = 1,
    IRES_LATEACQUIRE = 2,
};

typedef struct IRES_ProtocolRevision {
    int32_t major;
    int32_t minor;
    int32_t patch;
} IRES_ProtocolRevision;

// Head of every protocol's request record.
typedef struct IRES_ProtocolArgs {
    int32_t size;           // bytes of the whole record
    IRES_RequestMode mode;
} IRES_ProtocolArgs;

typedef struct IRES_Properties {
    int32_t size;
} IRES_Properties;

struct IRES_Obj;
typedef struct IRES_Obj* IRES_Handle;
// Head of every handle record.
typedef struct IRES_Obj {
    int32_t persistent;
    void (*getStaticProperties)(IRES_Handle handle, IRES_Properties* props);
} IRES_Obj;

typedef struct IRES_ResourceDescriptor {
    const char* protocolName;
    IRES_ProtocolArgs* protocolArgs;
    IRES_ProtocolRevision* revision;
    IRES_Handle handle;
} IRES_ResourceDescriptor;

// Yielding: the resource type (only IRES_ALL is used), the yielding
// algorithm's context and the group's yield arguments.
typedef uint8_t IRES_YieldResourceType;
#define IRES_ALL 0
typedef void (*IRES_ContextSaveFxn)(IALG_Handle algHandle, void* contextArgs);
typedef void (*IRES_ContextRestoreFxn)(IALG_Handle algHandle, void* contextArgs);
typedef struct IRES_YieldContext {
    IALG_Handle algHandle;
    IRES_Handle resourceHandle;
    IRES_ContextSaveFxn contextSave;
    IRES_ContextRestoreFxn contextRestore;
    void* contextArgs;
} IRES_YieldContext;
typedef IRES_YieldContext* IRES_YieldContextHandle;
typedef void* IRES_YieldArgs;
typedef void (*IRES_YieldFxn)(IRES_YieldResourceType resource, IRES_YieldContextHandle ctx, IRES_YieldArgs args);

// The algorithm's resource interface.
typedef struct IRES_Fxns {
    void* implementationId;
    IRES_Status (*getResourceDescriptors)(IALG_Handle alg, IRES_ResourceDescriptor* descriptors);
    int32_t (*numResourceDescriptors)(IALG_Handle alg);
    IRES_Status (*initResources)(IALG_Handle alg, IRES_ResourceDescriptor* descriptors, IRES_YieldFxn yieldFxn,
                                 IRES_YieldArgs yieldArgs);
    IRES_Status (*reinitResources)(IALG_Handle alg, IRES_ResourceDescriptor* descriptors, IRES_YieldFxn yieldFxn,
                                   IRES_YieldArgs yieldArgs);
    IRES_Status (*deinitResources)(IALG_Handle alg, IRES_ResourceDescriptor* descriptors);
    IRES_Status (*activateResource)(IALG_Handle alg, IRES_Handle handle);
    IRES_Status (*activateAllResources)(IALG_Handle alg);
    IRES_Status (*deactivateResource)(IALG_Handle alg, IRES_Handle handle);
    IRES_Status (*deactivateAllResources)(IALG_Handle alg);
} IRES_Fxns;

// ---- resource-manager interface ----------------------------------------------------

// Persistent memory for the managers: true (nonzero) when every record got
// its base.
typedef bool (*IRESMAN_PersistentAllocFxn)(IALG_MemRec* memTab, int32_t numRecs);
typedef void (*IRESMAN_PersistentFreeFxn)(IALG_MemRec* memTab, int32_t numRecs);

typedef struct IRESMAN_Params {
    int32_t size;
    IRESMAN_PersistentAllocFxn allocFxn;
    IRESMAN_PersistentFreeFxn freeFxn;
} IRESMAN_Params;

typedef struct IRESMAN_Fxns {
    const char* (*getProtocolName)(void);
    IRES_ProtocolRevision* (*getProtocolRevision)(void);
    IRES_Status (*init)(IRESMAN_Params* initArgs);
    IRES_Status (*exit)(void);
    IRES_Handle (*getHandles)(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                              IRES_Status* status);
    IRES_Status (*freeHandles)(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                               int32_t scratchGroupId);
} IRESMAN_Fxns;

// ---- yield arguments of a scratch group ------------------------------------------------

typedef struct DSKT2_YieldArgs {
    int32_t groupId;     // 0 to 19, or -1 for no group
    uint16_t yieldFlag;  // yield to tasks of the same priority after releasing the group
} DSKT2_YieldArgs;

} // extern "C"
