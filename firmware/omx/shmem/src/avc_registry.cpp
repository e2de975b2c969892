// A registry of named objects: 25 entries under one lock. The block pools
// and the frame channels each keep one.
#include <string.h>

#include "shmem.h"

namespace {

// Maps names to object pointers in a fixed table guarded by a semaphore. Add, Find and Remove
// refuse to run without a lock handle, so Init must come first; they check the name, then scan the
// entries in one lock hold. Only the pointer is stored: no object is freed here, and Remove hands
// it back to the caller.
bool name_ok(const char* cName) { return cName != nullptr && strnlen(cName, AVC_NAME_SIZE) < AVC_NAME_SIZE; }

void lock(AvcRegistry* pReg) { Thalos_SemaphorePend(pReg->hLock, THALOS_WAIT_FOREVER); }
void unlock(AvcRegistry* pReg) { Thalos_SemaphorePost(pReg->hLock); }

// The caller must hold the lock, since the returned entry points into the shared table.
AvcRegistryEntry* find(AvcRegistry* pReg, const char* cName) {
    for (auto& e : pReg->aEntries)
        if (e.bInUse && strcmp(e.cName, cName) == 0) return &e;
    return nullptr;
}

}  // namespace

extern "C" {

uint32_t AvcRegistry_Init(AvcRegistry* pReg) {
    memset(pReg->aEntries, 0, sizeof pReg->aEntries);
    pReg->hLock = Thalos_SemaphoreCreate(1, Thalos_SemMode_COUNTING);
    return pReg->hLock != nullptr ? AVC_SUCCESS : AVC_ERR_FAIL;
}

uint32_t AvcRegistry_DeInit(AvcRegistry* pReg) {
    if (pReg->hLock != nullptr) Thalos_SemaphoreDelete(&pReg->hLock);
    pReg->hLock = nullptr;
    return AVC_SUCCESS;
}

uint32_t AvcRegistry_Add(AvcRegistry* pReg, const char* cName, void* pObject) {
    if (pReg->hLock == nullptr || !name_ok(cName)) return AVC_ERR_FAIL;
    lock(pReg);
    uint32_t status = AVC_ERR_REGISTRY_FULL;
    // Testing for a duplicate and claiming an entry share one lock hold, so two tasks cannot both
    // add a name. A duplicate is reported even when the table is full.
    if (find(pReg, cName) != nullptr) {
        status = AVC_ERR_NAME_EXISTS;
    } else {
        for (auto& e : pReg->aEntries) {
            if (e.bInUse) continue;
            e.pObject = pObject;
            // name_ok has limited the name to 31 characters, so it fits with its terminator.
            strcpy(e.cName, cName);
            e.bInUse = 1;
            status = AVC_SUCCESS;
            break;
        }
    }
    unlock(pReg);
    return status;
}

uint32_t AvcRegistry_Find(AvcRegistry* pReg, const char* cName, void** ppObject) {
    *ppObject = nullptr;
    if (pReg->hLock == nullptr || cName == nullptr) return AVC_ERR_FAIL;
    // A name too long to be added cannot be present, hence not found rather than a failure.
    if (!name_ok(cName)) return AVC_ERR_NOTFOUND;
    lock(pReg);
    AvcRegistryEntry* e = find(pReg, cName);
    if (e != nullptr) *ppObject = e->pObject;
    unlock(pReg);
    return e != nullptr ? AVC_SUCCESS : AVC_ERR_NOTFOUND;
}

uint32_t AvcRegistry_Remove(AvcRegistry* pReg, const char* cName, void** ppObject) {
    *ppObject = nullptr;
    if (pReg->hLock == nullptr || cName == nullptr) return AVC_ERR_FAIL;
    if (!name_ok(cName)) return AVC_ERR_NOTFOUND;
    lock(pReg);
    AvcRegistryEntry* e = find(pReg, cName);
    if (e != nullptr) {
        *ppObject = e->pObject;
        e->pObject = nullptr;
        e->cName[0] = '\0';
        e->bInUse = 0;
    }
    unlock(pReg);
    return e != nullptr ? AVC_SUCCESS : AVC_ERR_NOTFOUND;
}

}  // extern "C"
