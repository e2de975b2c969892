// Block pools and their registry. The pool object and its handles come from
// the system heap; the blocks are one area from the heap the creator names,
// aligned to 128 bytes.
#include <string.h>

#include "shmem.h"

namespace {

// Hands out equal blocks, tracking each by a reference count where 0 means free. Create builds a
// pool and registers its name; Open finds the name and wraps the pool in a small handle; the
// operations then work on the shared pool under its own lock. A change of a count to or from 0
// adjusts nFree in the same lock hold. Delete looks at neither counts nor open handles, and Close
// still uses the pool, so handles must be closed before the delete.
AvcRegistry gShmemRegistry;

// Serves as the area's alignment and as the rounding unit of the block size, so later blocks are
// aligned as well as the first.
const uint32_t kBlockAlign = 128;

void lock(Shmem_Pool* p) { Thalos_SemaphorePend(p->hLock, THALOS_WAIT_FOREVER); }
void unlock(Shmem_Pool* p) { Thalos_SemaphorePost(p->hLock); }

Shmem_Pool* pool_of(Shmem_Handle h) { return h != nullptr ? h->pPool : nullptr; }

// Index of the block that starts at p, or nBlocks when p is not one.
uint32_t block_index(const Shmem_Pool* pool, const void* p) {
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pool->pBase);
    if (off % pool->nBlockSize != 0) return pool->nBlocks;
    uintptr_t i = off / pool->nBlockSize;
    return i < pool->nBlocks ? (uint32_t)i : pool->nBlocks;
}

// Index of the block that holds p (anywhere inside it), or nBlocks when p
// lies outside the area.
uint32_t containing_block(const Shmem_Pool* pool, const void* p) {
    // An address below pBase wraps to a huge unsigned offset, so the one comparison with nBlocks
    // rejects both sides of the area. With 1024-byte blocks, offset 1100 gives index 1.
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pool->pBase);
    uintptr_t i = off / pool->nBlockSize;
    return i < pool->nBlocks ? (uint32_t)i : pool->nBlocks;
}

// Filled by position, so the order must match the fields of Shmem_Ops.
const Shmem_Ops kPoolOps = {
    Shmem_Alloc,      Shmem_Free, Shmem_AddRef,         Shmem_Translate, Shmem_ReverseTranslate, Shmem_Sync,
    Shmem_Hook,       Shmem_RegisterNotify, Shmem_Close, Shmem_GetNumFree,
};

// Also takes a half-built pool from Shmem_Create, where null members are skipped. The object goes
// last because the sizes and heap of the area are read from it.
void destroy_pool(Shmem_Pool* pool) {
    if (pool->hLock != nullptr) Thalos_SemaphoreDelete(&pool->hLock);
    if (pool->pBase != nullptr)
        Thalos_MemFree(static_cast<Thalos_IHeap*>(pool->hHeap), pool->pBase,
                       (size_t)pool->nBlocks * pool->nBlockSize);
    Thalos_MemFree(nullptr, pool, sizeof(Shmem_Pool) + (size_t)pool->nBlocks * sizeof(uint32_t));
}

}  // namespace

extern "C" {

uint32_t ShmemRegistry_Init(void) { return AvcRegistry_Init(&gShmemRegistry); }
uint32_t ShmemRegistry_DeInit(void) { return AvcRegistry_DeInit(&gShmemRegistry); }

uint32_t Shmem_Create(const char* cName, const Shmem_Params* pParams) {
    if (pParams == nullptr || cName == nullptr) return AVC_ERR_FAIL;
    // Computed in 64 bits so that neither the rounding nor the product wraps before the range
    // check. For 1000 bytes: 1127 / 128 = 8, times 128 = 1024.
    const uint64_t nBlockSize = ((uint64_t)pParams->nBlockSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    const uint64_t nArea = nBlockSize * pParams->nBlocks;
    // A pool of no block or of an area beyond the address space cannot be made.
    if (pParams->nBlocks == 0 || nBlockSize == 0 || nArea > 0x7FFFFFFFu) return AVC_ERR_NOMEMORY;
    const size_t nObject = sizeof(Shmem_Pool) + (size_t)pParams->nBlocks * sizeof(uint32_t);
    auto* pool = static_cast<Shmem_Pool*>(Thalos_MemAlloc(nullptr, nObject, 0));
    if (pool == nullptr) return AVC_ERR_NOMEMORY;
    // Zeroing marks the blocks free, switches notification off and leaves pBase and hLock null,
    // which destroy_pool relies on if a later step fails.
    memset(pool, 0, nObject);
    pool->nBlocks = pParams->nBlocks;
    pool->nFree = pParams->nBlocks;
    pool->nBlockSize = (uint32_t)nBlockSize;
    pool->hHeap = pParams->hHeap;
    pool->pBase = static_cast<uint8_t*>(
        Thalos_MemAlloc(static_cast<Thalos_IHeap*>(pParams->hHeap), (size_t)nArea, kBlockAlign));
    if (pool->pBase == nullptr) {
        destroy_pool(pool);
        return AVC_ERR_NOMEMORY;
    }
    pool->hLock = Thalos_SemaphoreCreate(1, Thalos_SemMode_COUNTING);
    if (pool->hLock == nullptr) {
        destroy_pool(pool);
        return AVC_ERR_FAIL;
    }
    // Registering comes last, so Open cannot find a pool still being set up. A refused name or a
    // full registry undoes the whole pool.
    uint32_t status = AvcRegistry_Add(&gShmemRegistry, cName, pool);
    if (status != AVC_SUCCESS) destroy_pool(pool);
    return status;
}

uint32_t Shmem_Open(const char* cName, void*, Shmem_Handle* phPool) {
    if (phPool == nullptr) return AVC_ERR_FAIL;
    *phPool = nullptr;
    void* pObject = nullptr;
    uint32_t status = AvcRegistry_Find(&gShmemRegistry, cName, &pObject);
    if (status != AVC_SUCCESS) return status;
    auto* h = static_cast<Shmem_Object*>(Thalos_MemAlloc(nullptr, sizeof(Shmem_Object), 0));
    if (h == nullptr) return AVC_ERR_NOMEMORY;
    h->pOps = &kPoolOps;
    h->pPool = static_cast<Shmem_Pool*>(pObject);
    *phPool = h;
    return AVC_SUCCESS;
}

uint32_t Shmem_Delete(const char* cName) {
    void* pObject = nullptr;
    uint32_t status = AvcRegistry_Remove(&gShmemRegistry, cName, &pObject);
    if (status != AVC_SUCCESS) return status;
    destroy_pool(static_cast<Shmem_Pool*>(pObject));
    return AVC_SUCCESS;
}

uint32_t Shmem_Alloc(Shmem_Handle h, uint32_t nSize, uint32_t, void** ppBlock) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr || ppBlock == nullptr) return AVC_ERR_FAIL;
    lock(pool);
    uint32_t status = AVC_SUCCESS;
    // The size is only checked: a caller gets a whole block whatever it asks for, and the
    // alignment argument is ignored.
    if (nSize > pool->nBlockSize) {
        status = AVC_ERR_RANGE;
    } else if (pool->nFree == 0) {
        status = AVC_ERR_NOMEMORY;
    } else {
        // Takes the free block with the lowest index; nFree above 0 means there is one.
        for (uint32_t i = 0; i < pool->nBlocks; ++i) {
            if (pool->aRefCount[i] != 0) continue;
            pool->aRefCount[i] = 1;
            --pool->nFree;
            *ppBlock = pool->pBase + (size_t)i * pool->nBlockSize;
            break;
        }
    }
    unlock(pool);
    return status;
}

uint32_t Shmem_Free(Shmem_Handle h, void* pBlock, uint32_t nSize) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr) return AVC_ERR_FAIL;
    Shmem_NotifyFn pfn = nullptr;
    void* pArg = nullptr;
    void* hOwner = nullptr;
    lock(pool);
    uint32_t i = containing_block(pool, pBlock);
    uint32_t status = AVC_ERR_RANGE;
    // A count of 0 is refused, so a repeated free can neither wrap the count nor push nFree past
    // nBlocks.
    if (nSize <= pool->nBlockSize && i < pool->nBlocks && pool->aRefCount[i] != 0) {
        status = AVC_SUCCESS;
        if (--pool->aRefCount[i] == 0) {
            ++pool->nFree;
            // Tested only when a block has really become free, and at or above the threshold
            // rather than on crossing it. In mode ALWAYS with threshold 1, frees that take nFree
            // to 1 and then 2 both notify.
            if (pool->eNotifyMode != SHMEM_NOTIFY_OFF && pool->nFree >= pool->nNotifyThreshold) {
                pfn = pool->pfnNotify;
                pArg = pool->pNotifyArg;
                hOwner = pool->hNotifyOwner;
                // Switched off under the lock, so two concurrent frees cannot both fire a one-shot
                // registration.
                if (pool->eNotifyMode == SHMEM_NOTIFY_ONCE) pool->eNotifyMode = SHMEM_NOTIFY_OFF;
            }
        }
    }
    unlock(pool);
    // Called after the unlock, from copies taken under it, because a callback that used this pool
    // would otherwise wait forever on the lock its own task holds.
    if (pfn != nullptr) pfn(pArg, hOwner);
    return status;
}

// The address comes back as given, even when it points inside the block rather than at its start.
uint32_t Shmem_AddRef(Shmem_Handle h, void* pBlock, uint32_t nSize, void** ppBlock) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr || ppBlock == nullptr) return AVC_ERR_FAIL;
    lock(pool);
    uint32_t i = containing_block(pool, pBlock);
    uint32_t status = AVC_ERR_RANGE;
    if (nSize <= pool->nBlockSize && i < pool->nBlocks && pool->aRefCount[i] != 0) {
        ++pool->aRefCount[i];
        *ppBlock = pBlock;
        status = AVC_SUCCESS;
    }
    unlock(pool);
    return status;
}

// An identity mapping: the pool is not consulted, so success says nothing about whether the
// address belongs to it.
uint32_t Shmem_Translate(Shmem_Handle, void* pBlock, void** ppAddr) {
    if (ppAddr != nullptr) *ppAddr = pBlock;
    return AVC_SUCCESS;
}

uint32_t Shmem_ReverseTranslate(Shmem_Handle, void* pAddr, void** ppBlock) {
    if (ppBlock != nullptr) *ppBlock = pAddr;
    return AVC_SUCCESS;
}

uint32_t Shmem_Sync(Shmem_Handle, void*, uint32_t) { return AVC_SUCCESS; }
uint32_t Shmem_Hook(Shmem_Handle, void*, uint32_t) { return AVC_SUCCESS; }

// A pool has one registration shared by all its handles, so a new one replaces the last, whoever
// made it. nFree is not tested here: a threshold already met is noticed at the next free that
// releases a block.
uint32_t Shmem_RegisterNotify(Shmem_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn, void* pArg) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr) return AVC_ERR_FAIL;
    lock(pool);
    if (eMode == SHMEM_NOTIFY_OFF) {
        pool->eNotifyMode = SHMEM_NOTIFY_OFF;
    } else {
        pool->eNotifyMode = eMode;
        pool->nNotifyThreshold = nThreshold;
        pool->pfnNotify = pfn;
        pool->pNotifyArg = pArg;
        pool->hNotifyOwner = h;
    }
    unlock(pool);
    return AVC_SUCCESS;
}

uint32_t Shmem_Close(Shmem_Handle h) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr) return AVC_ERR_FAIL;
    lock(pool);
    // Free passes the owner to the callback, so the registration must end before this handle's
    // memory is released. Other handles leave it alone.
    if (pool->hNotifyOwner == h) {
        pool->eNotifyMode = SHMEM_NOTIFY_OFF;
        pool->hNotifyOwner = nullptr;
    }
    unlock(pool);
    Thalos_MemFree(nullptr, h, sizeof(Shmem_Object));
    return AVC_SUCCESS;
}

uint32_t Shmem_GetNumFree(Shmem_Handle h, uint32_t nSize, uint32_t, uint32_t* pCount) {
    Shmem_Pool* pool = pool_of(h);
    if (pool == nullptr || pCount == nullptr) return AVC_ERR_FAIL;
    lock(pool);
    uint32_t status = AVC_SUCCESS;
    if (nSize > pool->nBlockSize)
        status = AVC_ERR_RANGE;
    else
        *pCount = pool->nFree;
    unlock(pool);
    return status;
}

// Needs no lock, as it reads only fields that stay fixed after Shmem_Create. A free block counts
// too, since reference counts are not looked at.
uint32_t Shmem_IsBlock(Shmem_Handle h, const void* p) {
    Shmem_Pool* pool = pool_of(h);
    return pool != nullptr && block_index(pool, p) < pool->nBlocks ? 1u : 0u;
}

}  // extern "C"
