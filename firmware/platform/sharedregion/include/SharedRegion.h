// Shared regions: the windows of memory that every processor of the chip
// sees. The module keeps the region table, converts between local addresses
// and shared-region pointers, hands out the reserved memory at the start of
// a region, and creates (owner) or opens (everyone else) the heap that
// covers the rest of each region.
//
// Region table of this build (the same on every processor of the board):
//   0 "ipc_shm"  0xA0000000 0x54000, owner 3 ("MPU"), not cached, line 128, heap
//   1 "ipc_shm2" 0xA0054000 0xAC000, owner 3 ("MPU"), not cached, line 128, heap
//   2, 3 "null"  invalid
//
// A shared-region pointer (SharedRegionPtr) names a region in bits 31-30 and
// an offset in bits 29-0; 0xFFFFFFFF stands for a null address. Every link in
// shared memory is one.
#pragma once
#include <cstdint>

#include "thalos.h"

extern "C" {

typedef uint32_t SharedRegionPtr;

#define SharedRegion_INVALIDSRPTR ((SharedRegionPtr)0xFFFFFFFFu)
#define SharedRegion_INVALIDREGIONID ((uint16_t)0xFFFF)
#define SharedRegion_NUMENTRIES 4
#define SharedRegion_OFFSETMASK 0x3FFFFFFFu
#define SharedRegion_IDSHIFT 30
// Default alignment of the firmware's allocator; a region's minimum
// alignment is the larger of this and its cache line.
#define SharedRegion_DEFAULTALIGN 8u

// Status values.
#define SharedRegion_S_SUCCESS 0
#define SharedRegion_E_FAIL (-1)
#define SharedRegion_E_NOTFOUND (-5)

typedef struct SharedRegion_Entry {
    void* base;              // local address of the region's first byte
    uint32_t len;            // bytes
    uint16_t ownerProcId;    // creates the heap and clears the reserved memory
    uint16_t isValid;
    uint16_t cacheEnable;    // cached on this processor: write back / invalidate
    uint32_t cacheLineSize;  // alignment unit of the region
    uint16_t createHeap;     // the region carries a heap
    const char* name;
} SharedRegion_Entry;

// Conversions.
// Null for the invalid pointer. A pointer that names an invalid region or an
// offset at or past its region's end also gives null: pointers come from
// shared memory that other processors write, and are never turned into a
// wild address.
void* SharedRegion_toAddress(SharedRegionPtr ptr);
// As SharedRegion_toAddress, and also null unless all `size` bytes from the
// address lie inside the region: for records that a peer points at.
void* SharedRegion_toAddressChecked(SharedRegionPtr ptr, uint32_t size);
// 0xFFFFFFFF for null. Precondition regionId < 4 ("A_idTooLarge"); an address
// outside [base, base + len) of that region is a caller error
// ("A_addrOutOfRange").
SharedRegionPtr SharedRegion_toSharedPtr(const void* addr, uint16_t regionId);
// Id of the first valid region holding addr, or SharedRegion_INVALIDREGIONID.
uint16_t SharedRegion_findRegion(const void* addr);

// Queries; each requires an id below 4 ("A_idTooLarge").
int SharedRegion_copyEntry(uint16_t regionId, SharedRegion_Entry* entry);
bool SharedRegion_isCacheEnabled(uint16_t regionId);
uint32_t SharedRegion_getCacheLineSize(uint16_t regionId);
// The region's heap (a HeapMemMP, through the kernel's heap interface), or
// null until it is created or opened.
Thalos_IHeap* SharedRegion_getHeap(uint16_t regionId);
// The larger of SharedRegion_DEFAULTALIGN and the region's cache line.
uint32_t SharedRegion_getMinAlign(uint16_t regionId);

// Start-up, called by Ipc_start and Ipc_attach only.
// Reserves `size` bytes (rounded up to the region's minimum alignment) at the
// start of the region's free space and returns their local address.
void* SharedRegion_reserve(uint16_t regionId, uint32_t size);
// Bytes reserved so far in the region.
uint32_t SharedRegion_getReservedSize(uint16_t regionId);
// Zeroes the reserved memory of every valid region this processor owns.
void SharedRegion_clearReserved(void);
// Creates the heaps of the regions this processor owns: 0, or -1 when one
// creation failed (the others are still tried).
int SharedRegion_createHeaps(void);
// Opens the heaps of the regions other processors own: 0, -5 when an owner
// has not created its heap yet, -1 when an open failed otherwise.
int SharedRegion_openHeaps(void);

}  // extern "C"
