// The codec engine: engines opened by name from a static table, each with
// an algorithm table in which the video interfaces look codecs up by name
// and interface type. Every codec of this firmware is local.
#pragma once
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

// Errors written by Engine_open.
typedef int32_t Engine_Error;
#define Engine_EOK 0
#define Engine_EEXIST 1   // no engine of that name
#define Engine_ENOMEM 2

// One codec of an engine's algorithm table (ten words); the table ends with
// a row whose name is none.
typedef struct Engine_AlgTableEntry {
    const char* name;
    uint32_t uuid;
    IALG_Fxns* fxns;              // the codec's table, none until its library is in place
    void* idma3Fxns;              // none in every row
    const char* const* typeTab;   // interface type names, none-terminated
    uint16_t isLocal;
    int32_t groupId;              // scratch group
    int32_t rpcProtocolVersion;
    IRES_Fxns* iresFxns;
    const uint16_t* codecClassConfig;   // carried, not read
} Engine_AlgTableEntry;

// One engine; the table ends with a row whose name is none.
typedef struct Engine_TableEntry {
    const char* name;
    Engine_AlgTableEntry* algTab;
    const char* serverName;
    const char* memMap;
    int32_t numAlgs;
    uint16_t heapId;
} Engine_TableEntry;

// The engine table of this image's configuration (a translation unit of its
// own: the firmware's, or a test's).
extern Engine_TableEntry Engine_config[];

typedef struct Engine_Attrs {
    const char* procId;
} Engine_Attrs;
extern Engine_Attrs Engine_ATTRS;

struct Engine_Obj;
typedef struct Engine_Obj* Engine_Handle;

void Engine_init(void);
void Engine_exit(void);
// The engine of that name (exact, case-sensitive) or none with *ec set;
// ec may be none.
Engine_Handle Engine_open(const char* name, Engine_Attrs* attrs, Engine_Error* ec);
// None is ignored.
void Engine_close(Engine_Handle engine);

// Look-ups by codec name and interface type; a none engine is the default
// ("local") engine.
const char* Engine_getConstName(Engine_Handle engine, const char* name, const char* type);
IALG_Fxns* Engine_getFxns(Engine_Handle engine, const char* name, const char* type, uint16_t* isLocal,
                          void** idma3Fxns, IRES_Fxns** iresFxns, int32_t* groupId);
const uint16_t* Engine_getCodecClassConfig(Engine_Handle engine, const char* name, const char* type);
Engine_Handle Engine_getLocalEngine(void);

// Tests: a gate factory to use for the module's locks (none: the kernel's).
extern void* (*_Engine_createLockHook)(int which);
// Tests: called in Engine_getLocalEngine between its open and keeping the
// handle (a test yields there).
extern void (*_Engine_localOpenHook)(void);
// Tests: the engine module as after a new boot.
void Engine_reset(void);

} // extern "C"
