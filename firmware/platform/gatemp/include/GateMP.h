// Inter-processor gates.
//
// A gate guards memory that several processors share. Entering it takes the
// local protection first (nothing, interrupts, software interrupts or tasks
// of this processor held off) and then the remote protection, which keeps
// the other processors out through a proxy: a hardware spinlock
// (GateHWSpinlock) or a Peterson gate in shared memory (GatePeterson).
//
// One processor creates a gate and records its attributes in shared memory
// (GateMP_SharedAttrs), optionally under a name in the "GateMP" name server;
// the others open it by the attributes' address. The default gate, created
// by region 0's owner in GateMP_start and opened by the others in
// GateMP_attach, guards the gate service's own tables and every shared heap,
// list or transport created without a gate of its own. Gates nest: the
// holder may enter again, and only the outermost leave releases.
//
// Gate reserved area at the start of region 0's gate block (offsets with
// 128-byte lines; each part is rounded up to the region's minimum alignment):
//     0  version word (1)
//   128  spinlock in-use table, one byte per lock number (0 free, 1 taken)
//   256  Peterson in-use table, one byte per slot (custom 1 and custom 2)
//   384  end: the default gate's attributes record follows
#pragma once
#include <cstddef>
#include <cstdint>

#include "SharedRegion.h"
#include "kbx.h"

extern "C" {

// Status values.
#define GateMP_S_SUCCESS 0
#define GateMP_S_ALREADYSETUP 1
#define GateMP_E_FAIL (-1)
#define GateMP_E_NOTFOUND (-5)

// Status word of a created gate's attributes record.
#define GateMP_CREATED 0x11202009u
// Version word of the gate reserved area.
#define GateMP_VERSION 1u

// Resource pools of the remote protection levels.
#define GateMP_NUMSPINLOCKS 32u     // hardware spinlock numbers
#define GateMP_FIRSTSPINLOCK 5u     // 0-4 belong to fixed users
#define GateMP_NUMPETERSON 16u      // Peterson slots (custom 1 and custom 2)
#define GateMP_INVALIDRESOURCE 0xFFFFFFFFu

// Local protection levels.
typedef enum GateMP_LocalLevel {
    GateMP_LocalLevel_NONE = 0,       // nothing
    GateMP_LocalLevel_INTERRUPT = 1,  // interrupts disabled
    GateMP_LocalLevel_SWI = 2,        // software interrupts held off
    GateMP_LocalLevel_TASK = 3,       // priority-inheriting mutex
    GateMP_LocalLevel_PROCESS = 4,    // the same mutex as TASK
} GateMP_LocalLevel;
#define GateMP_NUMLOCALLEVELS 5

// Remote protection levels.
typedef enum GateMP_RemoteLevel {
    GateMP_RemoteLevel_NONE = 0,     // local to its creator
    GateMP_RemoteLevel_SYSTEM = 1,   // hardware spinlock
    GateMP_RemoteLevel_CUSTOM1 = 2,  // Peterson gate
    GateMP_RemoteLevel_CUSTOM2 = 3,  // Peterson gate, same slots as CUSTOM1
} GateMP_RemoteLevel;
#define GateMP_NUMREMOTELEVELS 4

// Shared attributes record of a gate (12 bytes, little-endian). The proxy's
// shared state follows one aligned unit later.
typedef struct GateMP_SharedAttrs {
    volatile uint16_t mask;        // remote level << 8 | local level
    volatile uint16_t creatorProcId;
    volatile uint32_t arg;         // resource id, or the creator's gate object (level 0)
    volatile uint32_t status;      // GateMP_CREATED; 0 once deleted
} GateMP_SharedAttrs;
static_assert(sizeof(GateMP_SharedAttrs) == 12, "gate attributes are 12 bytes");
static_assert(offsetof(GateMP_SharedAttrs, mask) == 0, "gate attributes layout");
static_assert(offsetof(GateMP_SharedAttrs, creatorProcId) == 2, "gate attributes layout");
static_assert(offsetof(GateMP_SharedAttrs, arg) == 4, "gate attributes layout");
static_assert(offsetof(GateMP_SharedAttrs, status) == 8, "gate attributes layout");

// Name-server value of a named gate (8 bytes in "GateMP").
typedef struct GateMP_NameValue {
    uint32_t attrs;   // shared-region pointer (levels 1-3) or local address (level 0)
    uint32_t procAndRemote;  // creator << 16 | 1 for remote levels, creator << 16 for level 0
} GateMP_NameValue;
static_assert(sizeof(GateMP_NameValue) == 8, "name-server value of a gate is 8 bytes");

// The local protection of one level, as the proxies see it: enter returns a
// key for the matching leave; pause lets others run while a proxy spins.
// Entering works from a simulated processor's contexts and from host
// threads alike.
typedef struct GateMP_LocalGate GateMP_LocalGate;
struct GateMP_LocalGate {
    intptr_t (*enter)(GateMP_LocalGate* gate);
    void (*leave)(GateMP_LocalGate* gate, intptr_t key);
    void (*pause)(GateMP_LocalGate* gate);
    int32_t level;
    void* state;
};

// The interface of a remote proxy, in this order: query (qualifier), enter,
// leave, shared size (region id).
#define GateMP_QUALITY_BLOCKING 1    // whether entering may block
#define GateMP_QUALITY_PREEMPTING 2  // whether the gate excludes preemption
typedef struct GateMP_ProxyFxns {
    bool (*query)(int qualifier);
    intptr_t (*enter)(void* gate);
    void (*leave)(void* gate, intptr_t key);
    uint32_t (*sharedMemReq)(uint16_t regionId);
} GateMP_ProxyFxns;

typedef struct GateMP_Object* GateMP_Handle;

typedef struct GateMP_Params {
    const char* name;            // optional: published in "GateMP"
    uint16_t regionId;           // used when sharedAddr is null
    void* sharedAddr;            // optional; aligned to its region's cache line
    GateMP_LocalLevel localProtect;
    GateMP_RemoteLevel remoteProtect;
} GateMP_Params;

// Defaults: no name, region 0, no address, local level TASK, remote SYSTEM.
void GateMP_Params_init(GateMP_Params* params);

// Creates a gate; null on failure (nothing is left behind; the error is
// logged and, with an error block, raised into it).
GateMP_Handle GateMP_create(const GateMP_Params* params, Kbx_ErrorBlock* eb);
// Opens the gate whose attributes are at sharedAddr: 0, -5 when nothing is
// created there (handle null), -1 on failure (handle null).
int GateMP_openByAddress(void* sharedAddr, GateMP_Handle* handlePtr);
// The gate's attributes as a shared-region pointer.
SharedRegionPtr GateMP_sharedAddress(GateMP_Handle handle);
// Closes an opened handle: 0. The last close of an opened gate deletes the
// local object. Precondition: open count not 0 ("A_invalidContext").
int GateMP_close(GateMP_Handle* handlePtr);
// Deletes a gate this processor created (open count 0, "A_invalidDelete").
void GateMP_delete(GateMP_Handle* handlePtr);

intptr_t GateMP_enter(GateMP_Handle handle);
void GateMP_leave(GateMP_Handle handle, intptr_t key);

// Bytes of shared memory a gate with these parameters needs.
uint32_t GateMP_sharedSize(const GateMP_Params* params);
// Bytes of the gate reserved area.
uint32_t GateMP_reservedSize(void);

GateMP_Handle GateMP_getDefaultGate(void);
void GateMP_setDefaultGate(GateMP_Handle handle);

// From Ipc_start: on region 0's owner, lays out the reserved area at
// gateArea and creates the default gate after it. 0 or -1.
int GateMP_start(void* gateArea);
// From Ipc_attach: opens the default gate that region 0's owner created.
// 0, 1 when the default gate is already set, or the open's status.
int GateMP_attach(uint16_t remoteProcId, void* gateArea);

// Queries of a gate object (for tests and diagnostics).
uint32_t GateMP_getResourceId(GateMP_Handle handle);
uint32_t GateMP_getNumOpens(GateMP_Handle handle);
GateMP_RemoteLevel GateMP_getRemoteProtect(GateMP_Handle handle);
GateMP_LocalLevel GateMP_getLocalProtect(GateMP_Handle handle);

// The processor's local gate of a level. Precondition: level 0-4
// ("A_internal").
GateMP_LocalGate* GateMP_getLocalGate(int level);

// Services of the calling context that the inter-processor modules share.
// On a simulated processor they are the kernel's; on a host thread (the
// host's link stack runs these modules as processor 3) a board-aware lock
// and the C heap stand in.
// The system gate: interrupts off (a host-wide lock on host threads).
intptr_t GateMP_enterSystem(void);
void GateMP_leaveSystem(intptr_t key);
// Memory for this processor's own objects (the default heap); null when
// exhausted. Alignment 0 means the default one.
void* GateMP_allocLocal(size_t size, size_t align);
void GateMP_freeLocal(void* block, size_t size);
// One step of a polling loop: lets board time and other contexts move.
void GateMP_spinPause(void);

}  // extern "C"
