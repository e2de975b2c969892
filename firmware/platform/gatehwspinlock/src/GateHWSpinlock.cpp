// Hardware-spinlock gate.
#include "GateHWSpinlock.h"

#include "MultiProc.h"
#include "SharedRegion.h"
#include "hw_access.h"
#include "kbx.h"

namespace {

// Lock 9, for example, is at 0xAA0F6800 + 36 = 0xAA0F6824.
uint32_t lock_reg(uint32_t n) { return GateHWSpinlock_BASE + 4u * n; }

// These four adapters turn the untyped gate pointer of the proxy interface back into a handle.
bool fx_query(int qualifier) { return GateHWSpinlock_query(qualifier); }
intptr_t fx_enter(void* g) { return GateHWSpinlock_enter(static_cast<GateHWSpinlock_Handle>(g)); }
void fx_leave(void* g, intptr_t key) { GateHWSpinlock_leave(static_cast<GateHWSpinlock_Handle>(g), key); }
uint32_t fx_size(uint16_t regionId) { return GateHWSpinlock_sharedMemReq(regionId); }

}  // namespace

extern "C" {

// The initializers are positional and must keep the member order of GateMP_ProxyFxns.
const GateMP_ProxyFxns GateHWSpinlock_fxns = {fx_query, fx_enter, fx_leave, fx_size};

// Creating and opening are the same here, since the register is the only state shared between
// processors. The register itself is not touched.
GateHWSpinlock_Handle GateHWSpinlock_create(GateMP_LocalGate* localGate, uint32_t lockNum, bool openFlag) {
    (void)openFlag;
    KBX_ASSERT(lockNum < GateHWSpinlock_NUMLOCKS, "A_invSpinLockNum", "Invalid hardware spinlock number");
    auto* obj = static_cast<GateHWSpinlock_Handle>(GateMP_allocLocal(sizeof(GateHWSpinlock_Object), 0));
    if (!obj) return nullptr;
    obj->lockNum = lockNum;
    obj->nested = 0;
    obj->localGate = localGate;
    return obj;
}

void GateHWSpinlock_delete(GateHWSpinlock_Handle* handlePtr) {
    if (!handlePtr || !*handlePtr) return;
    // The lock register is not written, so the gate must have been left completely before this.
    GateMP_freeLocal(*handlePtr, sizeof(GateHWSpinlock_Object));
    *handlePtr = nullptr;
}

bool GateHWSpinlock_query(int qualifier) {
    switch (qualifier) {
    case GateMP_QUALITY_BLOCKING: return false;
    case GateMP_QUALITY_PREEMPTING: return true;
    default: return false;
    }
}

intptr_t GateHWSpinlock_enter(GateHWSpinlock_Handle h) {
    GateMP_LocalGate* lg = h->localGate;
    intptr_t key = lg->enter(lg);
    // The count must be checked before the register: a holder that read its own lock again would
    // see it taken and wait forever.
    if (++h->nested > 1) return key;  // already held by this processor
    while (hw_read32(lock_reg(h->lockNum)) != 0) {
        // Held elsewhere: let what the local protection holds off run
        // before the next attempt.
        h->nested--;
        // The count is back at 0 before the protection drops. Otherwise a local context entering
        // during the pause would count 2 and believe the lock was held.
        lg->leave(lg, key);
        lg->pause(lg);
        key = lg->enter(lg);
        h->nested++;
    }
    // What the previous holder wrote is visible from here on.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // This is the key of the latest local enter; keys of failed attempts have already been handed
    // back.
    return key;
}

void GateHWSpinlock_leave(GateHWSpinlock_Handle h, intptr_t key) {
    GateMP_LocalGate* lg = h->localGate;
    if (--h->nested == 0) {
        // Makes the holder's writes visible before the lock is seen free.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        hw_write32(lock_reg(h->lockNum), 0);
    }
    // Comes last, so that no local context can see a count of 0 while the register is still taken.
    lg->leave(lg, key);
}

uint32_t GateHWSpinlock_sharedMemReq(uint16_t regionId) {
    (void)regionId;
    return 0;
}

void GateHWSpinlock_start(void) {
    // Only region 0's owner frees the locks; the others leave them untouched.
    SharedRegion_Entry e;
    SharedRegion_copyEntry(0, &e);
    if (!e.isValid || e.ownerProcId != MultiProc_getLocalId()) return;
    // Frees locks no matter who holds them, so it must run before any processor uses one.
    for (uint32_t n = 0; n < GateHWSpinlock_NUMLOCKS; ++n) hw_write32(lock_reg(n), 0);
}

}  // extern "C"
