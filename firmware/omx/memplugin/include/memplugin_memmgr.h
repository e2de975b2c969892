// What the tiled-memory plug-ins and the data-I/O layer call of the
// tiled-memory manager client (firmware/platform/memmgr): the block
// descriptor and the two calls that allocate and free tiled blocks for the
// host process on whose behalf the calling task runs.
#pragma once

#include <stdint.h>

extern "C" {

// Descriptor of one requested block, 20 bytes (a wire layout).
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

#define MEMMGR_PIXEL_FMT_1D 4

// Address of the allocated buffer, or NULL.
void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount);
// 0: freed (or nothing to do); anything else: failure.
uint16_t MemMgr_Free(void* pAddr);

}  // extern "C"
