// Inter-processor start-up and attach.
//
// Ipc_start lays out the reserved area at the start of shared region 0 (the
// same way on every processor), starts the gate service and, on the regions'
// owner, creates the region heaps. Ipc_attach then connects this processor
// to one remote processor at a time through a two-phase handshake in the
// pair records of that area, creating the per-pair services in between.
#pragma once
#include <cstdint>

extern "C" {

// Status values of the inter-processor modules.
#define Ipc_S_SUCCESS 0
#define Ipc_S_ALREADYSETUP 1
#define Ipc_E_FAIL (-1)
#define Ipc_E_MEMORY (-3)
#define Ipc_E_ALREADYEXISTS (-4)
#define Ipc_E_NOTFOUND (-5)
#define Ipc_E_TIMEOUT (-6)
#define Ipc_E_NOTREADY (-8)

// Layout of the reserved area of region 0, as offsets from its base.
#define Ipc_PROCBLOCKSIZE 128u       // one block per processor
#define Ipc_PAIRRECORDSIZE 20u       // one record per peer inside a block
#define Ipc_AREASIZE 0x200u          // 4 processor blocks
#define Ipc_GATEAREAOFFSET 0x200u    // gate reserved area
#define Ipc_DEFAULTGATEOFFSET 0x380u // default gate's shared attributes
#define Ipc_PMBLOCKOFFSET 0x400u     // power-manager block
#define Ipc_PMBLOCKSIZE 0x490u
#define Ipc_HEAP0OFFSET 0x900u       // region 0's heap

// Start keys of a pair record.
#define Ipc_KEY_STARTED 1u
#define Ipc_KEY_FINISHED 2u

// Pair record (20 bytes, little-endian; each processor writes only its own).
typedef struct Ipc_PairRecord {
    volatile uint32_t startKey;       // 1 started, 2 finished
    volatile uint32_t notifySrPtr;    // notify driver memory (lower side's record)
    volatile uint32_t nsrnSrPtr;      // name-server remote memory (lower side's record)
    volatile uint32_t transportSrPtr; // message transport memory (lower side's record)
    volatile uint32_t configListHead; // 0xFFFFFFFF: no list
} Ipc_PairRecord;
static_assert(sizeof(Ipc_PairRecord) == 20, "pair record is 20 bytes");
static_assert(__builtin_offsetof(Ipc_PairRecord, startKey) == 0, "pair record layout");
static_assert(__builtin_offsetof(Ipc_PairRecord, notifySrPtr) == 4, "pair record layout");
static_assert(__builtin_offsetof(Ipc_PairRecord, nsrnSrPtr) == 8, "pair record layout");
static_assert(__builtin_offsetof(Ipc_PairRecord, transportSrPtr) == 12, "pair record layout");
static_assert(__builtin_offsetof(Ipc_PairRecord, configListHead) == 16, "pair record layout");

// Start-up block: 20 words exported by every firmware image as
// _Ipc_ResetVector. The host writes word 2 (region 0 ready) before the
// firmware starts; the firmware reads only that word.
#define Ipc_RESETVECTOR_WORDS 20
#define Ipc_RESETVECTOR_READY 2
#define Ipc_RESETVECTOR_REGION0_READY Ipc_RESETVECTOR_READY
#define Ipc_RESETVECTOR_SYMBOL "_Ipc_ResetVector"
extern __attribute__((visibility("default"))) volatile uint32_t _Ipc_ResetVector[Ipc_RESETVECTOR_WORDS];

// Called once, from a task, before any attach. 0, -1 when region 0 is not
// announced or not valid, or the negative status of the gate or heap start.
int Ipc_start(void);
// Called from a task after Ipc_start. 0 attached, 1 already attached, -1
// peer not ready, -5 a region heap not yet created, -3 no shared memory for a
// per-pair service, or a service's negative status. Preconditions: remote is
// not MultiProc_INVALIDID ("A_invalidMultiProcId") nor the local id
// ("A_invArgument").
int Ipc_attach(uint16_t remoteProcId);
// Whether Ipc_attach has succeeded for that peer.
bool Ipc_isAttached(uint16_t remoteProcId);

// The pair record that processor `self` writes for its pair with `peer`
// (local address in region 0), or null for an invalid pair.
Ipc_PairRecord* Ipc_pairRecord(uint16_t self, uint16_t peer);
// The power-manager block's address, set by Ipc_start (null before).
void* Ipc_getPmBlock(void);

}  // extern "C"
