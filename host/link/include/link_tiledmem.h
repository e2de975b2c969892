// The host's tiled-memory manager: it hands out blocks of the board's tiled
// window (firmware addresses 0x60000000 to 0x7FFFFFFF) and serves the
// firmware's stub client as the remote command server "ParqetMgr:REMOTE".
//
// The window has four address views (memmgr.h), each with the engine's
// container at its base: 2-D blocks of 8-bit elements in the 8-bit view
// from 0x60000000 (line pitch 16384), of 16-bit elements in the 16-bit view
// from 0x68000000 (pitch 32768), of 32-bit elements in the 32-bit view from
// 0x70000000 (pitch 32768), 1-D blocks in pages of 4096 bytes in the
// page-mode view from 0x78000000. How large each container is, is the
// board's option (tiled.8bit ...). A block's descriptor (MemMgr_BlockDesc)
// gets its firmware pitch as stride, the host's view of its first byte as
// host word, and its firmware address. The host's view of a container is
// one piece, so it keeps the firmware's pitch: row y of a block is
// `pitch` bytes after row y - 1 on both sides.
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
// Buffer offsets (nOffset) into 2-D buffers count rows of this pitch.
#define LinkTiledMem_OFFSET_PITCH 4096u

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
// The reverse: the firmware address of a host view's byte, or 0.
LINK_API uint32_t LinkTiledMem_fwAddrOf(const void* host);
// The firmware's line pitch in the view of `fwAddr` (16384, 32768, 32768,
// 4096 for the page-mode view), or 0 outside the window.
LINK_API uint32_t LinkTiledMem_pitchOf(uint32_t fwAddr);
// The host's view of the first byte of row `row` of a picture at byte
// offset `nOffset` of the buffer at `fwAddr`: the offset gives column
// nOffset mod 4096 and first row nOffset / 4096; rows are the view's pitch
// apart. Null when that byte is not mapped or lies past the buffer's view.
LINK_API void* LinkTiledMem_hostRow(uint32_t fwAddr, uint32_t nOffset, uint32_t row);
// The blocks of the allocation whose first block is at firmware address
// `firstFwAddr`, in allocation order: up to `max` firmware addresses into
// `fwAddrs`. Returns the allocation's block count, 0 when no allocation
// starts there.
LINK_API uint32_t LinkTiledMem_blocksOf(uint32_t firstFwAddr, uint32_t* fwAddrs, uint32_t max);
// NV12 pictures in a tiled luma/chroma pair (luma in the 8-bit view, chroma
// in the 8-bit or 16-bit view), as the video components' ports hand them
// over: nOffset counts rows of LinkTiledMem_OFFSET_PITCH bytes (column
// nOffset mod 4096, row nOffset / 4096 of the luma plane; the chroma plane
// starts at half that row).
// Writes a linear width x height NV12 picture (luma rows, then interleaved
// chroma rows, `width` bytes each) at nOffset. False when a row would lie
// outside the blocks' views.
LINK_API bool LinkTiledMem_writeNV12(uint32_t lumaFwAddr, uint32_t chromaFwAddr, uint32_t nOffset,
                                     const uint8_t* nv12, uint32_t width, uint32_t height);
// Reads the width x height picture at nOffset into a linear NV12 picture.
// False when nFilledLen does not reach the last luma byte of the picture,
// its columns pass the 4096-byte line, or a row is not mapped.
LINK_API bool LinkTiledMem_readNV12(uint32_t lumaFwAddr, uint32_t chromaFwAddr, uint32_t nOffset, uint32_t nFilledLen,
                                    uint32_t width, uint32_t height, uint8_t* nv12);
// Blocks allocated now (all allocations together).
LINK_API uint32_t LinkTiledMem_liveBlocks(void);

// Starts "ParqetMgr:REMOTE" (the link's start-up task, once regions and
// message heaps exist). 0, or the server's negative status.
int32_t LinkTiledMem_startServer(void);

// Test support: forgets every allocation and the server.
void LinkTiledMem_resetForTest_P(void);

}  // extern "C"
