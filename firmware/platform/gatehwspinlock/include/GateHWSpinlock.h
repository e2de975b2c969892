// Hardware-spinlock gate: the remote protection of GateMP's level SYSTEM.
//
// The chip has 32 lock registers, lock n at GateHWSpinlock_BASE + 4n.
// Reading a free lock returns 0 and takes it; reading a taken lock returns a
// non-zero value and changes nothing; writing 0 frees it. Entering takes the
// local protection first; between two attempts on a taken lock the local
// protection is dropped and taken again, so that what it holds off can run.
// Nesting is counted per object: only the outermost enter reads the lock
// register and only the outermost leave frees it. The gate has no shared
// memory of its own.
#pragma once
#include <cstdint>

#include "GateMP.h"

extern "C" {

#define GateHWSpinlock_BASE 0xAA0F6800u
#define GateHWSpinlock_NUMLOCKS 32u

typedef struct GateHWSpinlock_Object {
    uint32_t lockNum;
    uint32_t nested;
    GateMP_LocalGate* localGate;
} GateHWSpinlock_Object;
typedef GateHWSpinlock_Object* GateHWSpinlock_Handle;

// Precondition: lockNum < 32 ("A_invSpinLockNum"). Null when out of memory.
GateHWSpinlock_Handle GateHWSpinlock_create(GateMP_LocalGate* localGate, uint32_t lockNum, bool openFlag);
void GateHWSpinlock_delete(GateHWSpinlock_Handle* handlePtr);

// Blocking: false; preempting: true; anything else false.
bool GateHWSpinlock_query(int qualifier);
intptr_t GateHWSpinlock_enter(GateHWSpinlock_Handle handle);
void GateHWSpinlock_leave(GateHWSpinlock_Handle handle, intptr_t key);
// 0: the lock is a register.
uint32_t GateHWSpinlock_sharedMemReq(uint16_t regionId);
// The interface GateMP calls the gate through.
extern const GateMP_ProxyFxns GateHWSpinlock_fxns;

// Start-up on region 0's owner: frees all 32 locks.
void GateHWSpinlock_start(void);

}  // extern "C"
