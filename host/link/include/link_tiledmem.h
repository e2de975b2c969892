// The host's tiled-memory manager: it hands out blocks of the board's tiled
// window (firmware addresses from 0x60000000, 128 MB) and serves the
// firmware's stub client as the remote command server "ParqetMgr:REMOTE".
//
// The window is split into the engine's containers: 2-D blocks of 8-bit
// elements live in a container of line pitch 16384, those of 16-bit and
// 32-bit elements in containers of pitch 32768, 1-D blocks in pages of
// 4096 bytes. A block's descriptor (MemMgr_BlockDesc) gets its firmware
// pitch as stride, the host's view of its first byte as host word, and its
// firmware address.
//
// Every call may come from any host thread (it runs on the link processor).
#pragma once
#include <cstdint>

#include "link_host.h"
#include "memmgr.h"

extern "C" {

#define LinkTiledMem_PITCH_8BIT 16384u
#define LinkTiledMem_PITCH_16BIT 32768u
#define LinkTiledMem_PITCH_32BIT 32768u
#define LinkTiledMem_PAGE 4096u
#define LinkTiledMem_MAX_BLOCKS 16u   // per allocation

// Allocates `count` blocks at once for processor `procId`, filling each
// descriptor's stride, host word and firmware address (reserved). Returns
// the allocation's handle (non-zero), or 0 when any block cannot be had
// (then none is kept).
LINK_API uint32_t LinkTiledMem_alloc(uint16_t procId, MemMgr_BlockDesc* descs, uint32_t count);
// Frees an allocation by its handle, or by the firmware address of its
// first block. 0 when freed, 1 when no allocation matches.
LINK_API int32_t LinkTiledMem_free(uint32_t handleOrAddr);
// The host's view of a firmware address of the tiled window, or null.
LINK_API void* LinkTiledMem_hostView(uint32_t fwAddr);
// Blocks allocated now (all allocations together).
LINK_API uint32_t LinkTiledMem_liveBlocks(void);

// Starts "ParqetMgr:REMOTE" (the link's start-up task, once regions and
// message heaps exist). 0, or the server's negative status.
int32_t LinkTiledMem_startServer(void);

// Test support: forgets every allocation and the server.
void LinkTiledMem_resetForTest_P(void);

}  // extern "C"
