// Shared variable-block heap: first fit over a free list kept in address
// order in the free memory itself; freed blocks merge with their free
// neighbours. Usable by every processor that maps the region, under an
// inter-processor gate. Every block address and size is a multiple of the
// heap's minimum alignment M (the larger of 8 and the region's cache line).
//
// Shared attributes (20 bytes) at the heap's shared address:
//    0 status       0x07041776 once created; 0 after deletion
//    4 buffer       shared-region pointer of the managed buffer
//    8 head next    first free block, 0xFFFFFFFF when none
//   12 total size   bytes of the managed buffer
//   16 gate         shared-region pointer of the gate's attributes
// The buffer starts at the next multiple of M. A free block starts with a
// header {next free block at a higher address (0xFFFFFFFF: last), size}.
// Allocated blocks carry no header: free takes the size given to alloc.
//
// The heap implements the kernel's heap interface (Thalos_IHeap): a
// HeapMemMP_Handle converts with HeapMemMP_getIHeap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GateMP.h"
#include "SharedRegion.h"
#include "kbx.h"
#include "thalos.h"

extern "C" {

#define HeapMemMP_S_SUCCESS 0
#define HeapMemMP_E_FAIL (-1)
#define HeapMemMP_E_NOTFOUND (-5)

#define HeapMemMP_CREATED 0x07041776u

typedef struct HeapMemMP_Header {
    volatile SharedRegionPtr next;
    volatile uint32_t size;
} HeapMemMP_Header;
static_assert(sizeof(HeapMemMP_Header) == 8, "free-block header is 8 bytes");

typedef struct HeapMemMP_Attrs {
    volatile uint32_t status;
    volatile SharedRegionPtr bufPtr;
    HeapMemMP_Header head;       // next: first free block; size: total size
    volatile SharedRegionPtr gateMPAddr;
} HeapMemMP_Attrs;
static_assert(sizeof(HeapMemMP_Attrs) == 20, "heap attributes are 20 bytes");
static_assert(offsetof(HeapMemMP_Attrs, status) == 0, "heap attributes layout");
static_assert(offsetof(HeapMemMP_Attrs, bufPtr) == 4, "heap attributes layout");
static_assert(offsetof(HeapMemMP_Attrs, head) == 8, "heap attributes layout");
static_assert(offsetof(HeapMemMP_Attrs, gateMPAddr) == 16, "heap attributes layout");

typedef struct HeapMemMP_Params {
    const char* name;          // optional: published in "HeapMemMP"
    uint16_t regionId;         // used when sharedAddr is null
    void* sharedAddr;          // null: allocated from the region's heap
    uint32_t sharedBufSize;    // bytes of the managed buffer
    GateMP_Handle gate;        // null: the default gate
} HeapMemMP_Params;

typedef struct HeapMemMP_Object* HeapMemMP_Handle;

void HeapMemMP_Params_init(HeapMemMP_Params* params);
// ((sharedBufSize + (20 rounded up to M)) / M) * M.
uint32_t HeapMemMP_sharedMemReq(const HeapMemMP_Params* params);
HeapMemMP_Handle HeapMemMP_create(const HeapMemMP_Params* params);
void HeapMemMP_delete(HeapMemMP_Handle* handlePtr);
// 0, -5 when nothing is created there (handle null), -1 when the record is
// damaged or the local object could not be made (handle null).
int HeapMemMP_openByAddr(void* sharedAddr, HeapMemMP_Handle* handlePtr);
void HeapMemMP_close(HeapMemMP_Handle* handlePtr);

// Null when no free block fits (no error is raised). Preconditions: align
// a power of two ("A_align"), size not 0 ("A_zeroBlock").
void* HeapMemMP_alloc(HeapMemMP_Handle handle, uint32_t size, uint32_t align, Kbx_ErrorBlock* eb);
void HeapMemMP_free(HeapMemMP_Handle handle, void* block, uint32_t size);
bool HeapMemMP_isBlocking(HeapMemMP_Handle handle);
void HeapMemMP_getStats(HeapMemMP_Handle handle, Thalos_HeapStats* stats);

// The heap through the kernel's heap interface, and back.
Thalos_IHeap* HeapMemMP_getIHeap(HeapMemMP_Handle handle);
HeapMemMP_Handle HeapMemMP_fromIHeap(Thalos_IHeap* heap);
// The heap's attributes as a shared-region pointer.
SharedRegionPtr HeapMemMP_getSharedAddr(HeapMemMP_Handle handle);

}  // extern "C"
