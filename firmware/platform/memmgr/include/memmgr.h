// Client of the host's tiled-memory manager. Tiled (2-D) and 1-D buffers of
// the tiled-memory engine are owned by the host; the firmware asks for them
// by remote commands:
//   - MemMgr_init opens the host's message heaps "Heap0" and "Heap1" and
//     registers them with the message queues as heap ids 0 and 1;
//   - a registry of remote command clients, one per host process, each
//     bound to that process's callback server ("MemMgr_Alloc",
//     "MemMgr_Free"); MemMgr_Alloc and MemMgr_Free go through the client of
//     the process on whose behalf the calling task runs (the task's
//     environment word holds its id);
//   - MemMgr_CreateHeap lays a kernel heap over one tiled block;
//   - the stub path to the host's server "ParqetMgr:REMOTE", used by the
//     codec framework's tiled-memory resource manager.
#pragma once
#include <cstddef>
#include <cstdint>

#include "RcmClient.h"

extern "C" {

// Descriptor of one requested block, 20 bytes (a wire layout on the stub
// path, copied byte for byte).
typedef struct MemMgr_BlockDesc {
    int8_t pixelFormat;   // 1, 2, 3: 2-D with 8-, 16-, 32-bit elements; 4: 1-D
    uint8_t pad[3];
    union {
        struct {
            uint16_t width;    // elements
            uint16_t height;   // lines
        } area;
        uint32_t len;          // 1-D: bytes
    } dim;
    uint32_t stride;           // result: line stride in bytes
    uint32_t hostWord;         // result: the host's second word for the block
    uint32_t reserved;         // stub path only: the firmware's address of the block
} MemMgr_BlockDesc;

static_assert(sizeof(MemMgr_BlockDesc) == 20, "block descriptor is 20 bytes");
static_assert(offsetof(MemMgr_BlockDesc, pixelFormat) == 0, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, dim.area.width) == 4, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, dim.area.height) == 6, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, dim.len) == 4, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, stride) == 8, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, hostWord) == 12, "block descriptor layout");
static_assert(offsetof(MemMgr_BlockDesc, reserved) == 16, "block descriptor layout");

#define MEMMGR_PIXEL_FMT_8BIT 1
#define MEMMGR_PIXEL_FMT_16BIT 2
#define MEMMGR_PIXEL_FMT_32BIT 3
#define MEMMGR_PIXEL_FMT_1D 4

// One block of a "MemMgr_Alloc" request on a callback server: 28 bytes
// after the count word.
#define MEMMGR_ALLOC_ELEM_SIZE 28u
#define MEMMGR_ALLOC_ELEM_FORMAT 0u
#define MEMMGR_ALLOC_ELEM_WIDTH 4u
#define MEMMGR_ALLOC_ELEM_HEIGHT 8u
#define MEMMGR_ALLOC_ELEM_DIM 12u
#define MEMMGR_ALLOC_ELEM_STRIDE 16u
#define MEMMGR_ALLOC_ELEM_HOSTWORD 20u
#define MEMMGR_FREE_DATA_SIZE 32u
// "MemMgr_Alloc_skel": processor id, count, then the 20-byte descriptors.
#define MEMMGR_SKEL_ALLOC_HEADER 8u
#define MEMMGR_SKEL_FREE_SIZE 8u

#define MEMMGR_REMOTE_SERVER "ParqetMgr:REMOTE"
// The firmware's line pitch of every block on the stub path.
#define MEMMGR_STUB_STRIDE 0x4000u
#define MEMMGR_STUB_MAP_SIZE 16

// The tiled window's four address views, chosen by the top five address
// bits: 2-D blocks of 8-bit elements (rows 16384 bytes apart), of 16-bit
// elements (rows 32768 bytes apart), of 32-bit elements, and the page-mode
// (1-D) view up to the end of the window. Components keep their own rules
// per view on top of this classification.
#define MEMMGR_VIEW_TILED8_BASE 0x60000000u
#define MEMMGR_VIEW_TILED16_BASE 0x68000000u
#define MEMMGR_VIEW_TILED32_BASE 0x70000000u
#define MEMMGR_VIEW_PAGE_BASE 0x78000000u
#define MEMMGR_VIEW_END 0x80000000u
#define MEMMGR_VIEW_TILED8_PITCH 16384u
#define MEMMGR_VIEW_TILED16_PITCH 32768u

typedef enum MemMgr_View {
    MEMMGR_VIEW_NONE = 0,     // not tiled memory
    MEMMGR_VIEW_TILED8 = 1,
    MEMMGR_VIEW_TILED16 = 2,
    MEMMGR_VIEW_TILED32 = 3,
    MEMMGR_VIEW_PAGE = 4,
} MemMgr_View;

static inline MemMgr_View MemMgr_ViewOf(uint32_t addr) {
    if (addr < MEMMGR_VIEW_TILED8_BASE || addr >= MEMMGR_VIEW_END) return MEMMGR_VIEW_NONE;
    return (MemMgr_View)(((addr - MEMMGR_VIEW_TILED8_BASE) >> 27) + 1);
}

// Called once by the platform start-up after the inter-processor attach:
// waits (100-tick sleeps) until the host's "Heap0" and "Heap1" exist.
void MemMgr_init(void);

// 0; 1 when the process already has a record or memory is short; else the
// negative status of the first name that could not be looked up (the
// record is kept all the same).
int32_t MemMgr_RegisterRCMClient(uint32_t pid, RcmClient_Handle client);
// 0 when removed, 1 when there was none. The client stays its owner's.
int32_t MemMgr_UnregisterRCMClient(uint32_t pid);

// Address of the allocated buffer, or NULL.
void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount);
// 0: freed (or nothing to do); anything else: failure.
uint16_t MemMgr_Free(void* pAddr);

// A kernel heap over one tiled 1-D block.
typedef struct MemMgr_TiledHeap* MemMgr_HeapHandle;
// 0, 0x80000001 (no memory for the record), 0x80000002 (no tiled block).
uint32_t MemMgr_CreateHeap(MemMgr_HeapHandle* handle, uint32_t size);
// 0, or 0x80000004 for a null pointer or handle. Clears the handle.
uint32_t MemMgr_DeleteHeap(MemMgr_HeapHandle* handle);
// The kernel heap of a tiled heap (for allocating from it).
Thalos_IHeap* MemMgr_HeapOf(MemMgr_HeapHandle handle);

// The stub path: address of the first block, or 0.
uint32_t MemMgr_StubAlloc(MemMgr_BlockDesc* pBlocks, int nCount);
// The host's result, or 0 when the call failed.
int32_t MemMgr_StubFree(uint32_t addr);
void MemMgr_StubInit(void);
// The stub's error record: non-zero once "MemMgr startup failure" was raised.
int MemMgr_StubFailed(void);

// Test support: forgets the heaps, the client records and the stub client.
void MemMgr_resetForTest_P(void);
void MemMgr_StubResetForTest_P(void);

}  // extern "C"
