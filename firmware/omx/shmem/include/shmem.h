// Block pools: named objects of a fixed number of equal blocks, each with a
// reference count, kept in a registry of 25 names. A user opens a pool by
// name and works through the handle's operation table; the frame channels
// of framequeue.h keep their frames and buffers in two such pools.
//
// Every call returns one of the AVC_* status codes below and changes
// nothing else when it fails.
#pragma once
#include <stdint.h>

#include "thalos.h"

extern "C" {

// ---- status codes ------------------------------------------------------------

#define AVC_SUCCESS 0u
#define AVC_WARN_EMPTY 0x20000000u          // a frame channel holds no frame
#define AVC_ERR_NOMEMORY 0x80001000u        // an allocation failed, or no free block
#define AVC_ERR_FAIL 0x80001001u            // no lock, wrong side of a channel, second reader, bad name
#define AVC_ERR_NOTFOUND 0x80001003u        // no object of that name
#define AVC_ERR_RANGE 0x80001005u           // a size or block outside the pool
#define AVC_ERR_REGISTRY_FULL 0x8000200Du
#define AVC_ERR_NAME_EXISTS 0x8000200Eu

// ---- registries --------------------------------------------------------------------

// Names hold at most 31 characters and their terminator; a longer name is
// refused with AVC_ERR_FAIL.
#define AVC_NAME_SIZE 32u
#define AVC_REGISTRY_ENTRIES 25u

typedef struct AvcRegistryEntry {
    void* pObject;
    char cName[AVC_NAME_SIZE];
    uint16_t bInUse;
} AvcRegistryEntry;

// One registry: a kernel semaphore of count 1 used as a mutex, then the
// entries. The block pools and the frame channels each have one.
typedef struct AvcRegistry {
    Thalos_Semaphore* hLock;
    AvcRegistryEntry aEntries[AVC_REGISTRY_ENTRIES];
} AvcRegistry;

// Creates the lock and clears the entries; called once, before any other
// call (again only after a de-init).
uint32_t AvcRegistry_Init(AvcRegistry* pReg);
uint32_t AvcRegistry_DeInit(AvcRegistry* pReg);
// AVC_ERR_NAME_EXISTS when the name is in use, AVC_ERR_REGISTRY_FULL when
// no entry is free.
uint32_t AvcRegistry_Add(AvcRegistry* pReg, const char* cName, void* pObject);
// AVC_ERR_NOTFOUND when absent; *ppObject is cleared first.
uint32_t AvcRegistry_Find(AvcRegistry* pReg, const char* cName, void** ppObject);
// Clears the entry and hands its object out.
uint32_t AvcRegistry_Remove(AvcRegistry* pReg, const char* cName, void** ppObject);

// The block pools' registry, started and ended by the platform start-up.
uint32_t ShmemRegistry_Init(void);
uint32_t ShmemRegistry_DeInit(void);

// ---- pools -----------------------------------------------------------------------------

typedef void (*Shmem_NotifyFn)(void* pArg, void* hOwner);

// Notification modes: when nFree has reached the threshold after a free.
#define SHMEM_NOTIFY_OFF 0u
#define SHMEM_NOTIFY_ALWAYS 1u
#define SHMEM_NOTIFY_ONCE 2u     // switched off again when it fires

typedef struct Shmem_Params {
    uint32_t nParamsSize;   // 16
    uint32_t nBlocks;
    uint32_t nBlockSize;    // rounded up to a multiple of 128
    void* hHeap;            // Thalos_IHeap* of the blocks; NULL: the default heap
} Shmem_Params;

static_assert(sizeof(Shmem_Params) == 16, "pool parameters are 16 bytes");

// The pool object; block i starts at pBase + i * nBlockSize.
typedef struct Shmem_Pool {
    Thalos_Semaphore* hLock;
    uint32_t nBlocks;
    uint32_t nFree;
    uint32_t nBlockSize;
    uint8_t* pBase;
    void* hHeap;
    uint32_t eNotifyMode;
    uint32_t nNotifyThreshold;
    Shmem_NotifyFn pfnNotify;
    void* pNotifyArg;
    void* hNotifyOwner;
    uint32_t aRefCount[];
} Shmem_Pool;

typedef struct Shmem_Object* Shmem_Handle;

// The pool operation table, in its fixed slot order.
typedef struct Shmem_Ops {
    uint32_t (*alloc)(Shmem_Handle h, uint32_t nSize, uint32_t nAlign, void** ppBlock);
    uint32_t (*free)(Shmem_Handle h, void* pBlock, uint32_t nSize);
    uint32_t (*addRef)(Shmem_Handle h, void* pBlock, uint32_t nSize, void** ppBlock);
    uint32_t (*translate)(Shmem_Handle h, void* pBlock, void** ppAddr);
    uint32_t (*reverseTranslate)(Shmem_Handle h, void* pAddr, void** ppBlock);
    uint32_t (*sync)(Shmem_Handle h, void* pBlock, uint32_t nSize);
    uint32_t (*hook)(Shmem_Handle h, void* pBlock, uint32_t nSize);
    uint32_t (*registerNotify)(Shmem_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn,
                               void* pArg);
    uint32_t (*close)(Shmem_Handle h);
    uint32_t (*getNumFree)(Shmem_Handle h, uint32_t nSize, uint32_t nAlign, uint32_t* pCount);
} Shmem_Ops;

// A pool handle: the operation table, then the pool.
struct Shmem_Object {
    const Shmem_Ops* pOps;
    Shmem_Pool* pPool;
};

uint32_t Shmem_Create(const char* cName, const Shmem_Params* pParams);
uint32_t Shmem_Open(const char* cName, void* pReserved, Shmem_Handle* phPool);
uint32_t Shmem_Delete(const char* cName);

// The operations of the table, also callable by name.
uint32_t Shmem_Alloc(Shmem_Handle h, uint32_t nSize, uint32_t nAlign, void** ppBlock);
// Free and addRef take any address inside a block for that block.
uint32_t Shmem_Free(Shmem_Handle h, void* pBlock, uint32_t nSize);
uint32_t Shmem_AddRef(Shmem_Handle h, void* pBlock, uint32_t nSize, void** ppBlock);
uint32_t Shmem_Translate(Shmem_Handle h, void* pBlock, void** ppAddr);
uint32_t Shmem_ReverseTranslate(Shmem_Handle h, void* pAddr, void** ppBlock);
uint32_t Shmem_Sync(Shmem_Handle h, void* pBlock, uint32_t nSize);
uint32_t Shmem_Hook(Shmem_Handle h, void* pBlock, uint32_t nSize);
uint32_t Shmem_RegisterNotify(Shmem_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn, void* pArg);
uint32_t Shmem_Close(Shmem_Handle h);
uint32_t Shmem_GetNumFree(Shmem_Handle h, uint32_t nSize, uint32_t nAlign, uint32_t* pCount);

// 1 when p is the start of one of the pool's blocks.
uint32_t Shmem_IsBlock(Shmem_Handle h, const void* p);

} // extern "C"
