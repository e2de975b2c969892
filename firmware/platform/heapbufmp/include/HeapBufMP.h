// Shared fixed-block heap: equal-sized blocks in a shared region, allocated
// and freed by any processor under an inter-processor gate. The free blocks
// are kept on a shared list (ListMP) created with the heap's gate; a free
// block holds its list links in its first 8 bytes.
//
// Shared attributes (36 bytes) at the heap's shared address:
//    0 status        0x05251995 once created; 0 after deletion
//    4 gate          shared-region pointer of the gate's attributes
//    8 buffer        shared-region pointer of block 0
//   12 free blocks   (allocation tracking only) block count at creation
//   16 minimum free  (allocation tracking only) 0xFFFFFFFF at creation
//   20 block size    bytes per block, rounded up to the block alignment
//   24 alignment     of every block
//   28 block count
//   32 exact (u16)   1: only requests of exactly the block size
// Layout: the attributes padded to the region's minimum alignment A; the
// free list's attributes; padding to the block alignment B; the blocks.
//
// The heap implements the kernel's heap interface (Thalos_IHeap).
#pragma once
#include <cstddef>
#include <cstdint>

#include "GateMP.h"
#include "SharedRegion.h"
#include "kbx.h"
#include "thalos.h"

extern "C" {

#define HeapBufMP_S_SUCCESS 0
#define HeapBufMP_E_FAIL (-1)
#define HeapBufMP_E_NOTFOUND (-5)

#define HeapBufMP_CREATED 0x05251995u

typedef struct HeapBufMP_Attrs {
    volatile uint32_t status;
    volatile SharedRegionPtr gateMPAddr;
    volatile SharedRegionPtr bufPtr;
    volatile uint32_t numFreeBlocks;
    volatile uint32_t minFreeBlocks;
    volatile uint32_t blockSize;
    volatile uint32_t align;
    volatile uint32_t numBlocks;
    volatile uint16_t exact;
    uint16_t padding;
} HeapBufMP_Attrs;
static_assert(sizeof(HeapBufMP_Attrs) == 36, "heap attributes are 36 bytes");
static_assert(offsetof(HeapBufMP_Attrs, gateMPAddr) == 4, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, bufPtr) == 8, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, numFreeBlocks) == 12, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, minFreeBlocks) == 16, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, blockSize) == 20, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, align) == 24, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, numBlocks) == 28, "heap attributes layout");
static_assert(offsetof(HeapBufMP_Attrs, exact) == 32, "heap attributes layout");

typedef struct HeapBufMP_Params {
    const char* name;       // optional: published in "HeapBufMP"
    uint16_t regionId;      // used when sharedAddr is null
    void* sharedAddr;       // null: allocated from the region's heap
    uint32_t blockSize;
    uint32_t numBlocks;
    uint32_t align;
    bool exact;
    GateMP_Handle gate;     // null: the default gate
} HeapBufMP_Params;

typedef struct HeapBufMP_Object* HeapBufMP_Handle;

// Allocation tracking (free-block counts in the attributes): off in this
// system. Every processor using a heap must agree on it.
extern bool HeapBufMP_trackAllocs;

void HeapBufMP_Params_init(HeapBufMP_Params* params);
uint32_t HeapBufMP_sharedMemReq(const HeapBufMP_Params* params);
HeapBufMP_Handle HeapBufMP_create(const HeapBufMP_Params* params);
void HeapBufMP_delete(HeapBufMP_Handle* handlePtr);
// By name (locally, then on the other processors), or by address: 0, -5 when
// no heap of that name exists or it is not created (handle null), -1 when
// the record is damaged or the local object could not be made (handle null).
int HeapBufMP_open(const char* name, HeapBufMP_Handle* handlePtr);
int HeapBufMP_openByAddr(void* sharedAddr, HeapBufMP_Handle* handlePtr);
void HeapBufMP_close(HeapBufMP_Handle* handlePtr);

// A block, or null: a refused request raises its error into eb (a null eb
// halts the processor); an empty heap returns null silently.
void* HeapBufMP_alloc(HeapBufMP_Handle handle, uint32_t size, uint32_t align, Kbx_ErrorBlock* eb);
// 0; HeapBufMP_E_FAIL with an error logged for an address that is no block
// of the heap (outside it or not at a block's start), which is not freed.
int HeapBufMP_free(HeapBufMP_Handle handle, void* block, uint32_t size);
bool HeapBufMP_isBlocking(HeapBufMP_Handle handle);
void HeapBufMP_getStats(HeapBufMP_Handle handle, Thalos_HeapStats* stats);

Thalos_IHeap* HeapBufMP_getIHeap(HeapBufMP_Handle handle);
HeapBufMP_Handle HeapBufMP_fromIHeap(Thalos_IHeap* heap);
// The block size of the shared fixed-block heap behind `heap` when `block`
// is the start of one of its blocks; 0 when it is not, and when `heap` is
// no shared fixed-block heap. Lets a caller that got an address from
// another processor check it before it frees it here.
uint32_t HeapBufMP_blockSizeOf(Thalos_IHeap* heap, const void* block);
SharedRegionPtr HeapBufMP_getSharedAddr(HeapBufMP_Handle handle);

}  // extern "C"
