// The stand-in of the host's tiled-memory driver "PRQ1:" (outside the
// system): the device that the filters' tiled-memory client opens. It
// answers IOCTL_GET_DRIVER_INTERFACE with its 40-byte function table (unless
// told to refuse it, so that the I/O-control path runs) and the seven
// I/O controls of the client.
//
// Alloc2D with format 5 allocates an NV12 pair (h luma lines of w bytes and
// h/2 chroma lines) and returns the luma block's address; Map2D gives CPU
// addresses of both planes with lines 4096 bytes apart. Alloc1D gives a
// linear block, whose Map1D record gives its CPU address and its length. Any
// other format, a zero size or an address that is not a
// live block gives 0 / FALSE.
//
// This store keeps the blocks in plain host memory whose lines are already
// 4096 bytes apart, so a map is the memory itself (unit tests of the
// filters; no firmware sees these addresses).
#pragma once
#include <cstdint>

#include "wince/kernel.h"

namespace prq {

class Device;

// Registers "PRQ1:" over plain memory; false when the name is taken.
Device* register_memory_device(wince::Kernel& k, bool offer_table);
void unregister_device(wince::Kernel& k, Device* d);
// Blocks alive now (a pair counts as two), and maps not yet unmapped.
uint32_t live_blocks(Device* d);
uint32_t open_maps(Device* d);
// A live pair's planes (null when `addr` is not the luma address of one).
bool pair_planes(Device* d, uint32_t addr, uint8_t** luma, uint8_t** chroma, uint32_t* w, uint32_t* h);

}  // namespace prq

// "PRQ1:" over the host's tiled-memory manager (LinkTiledMem), registered
// by the host image at boot. An NV12 pair is one allocation of two blocks:
// the luma block (w x h bytes) in the 8-bit view and the chroma block
// (w bytes x h/2 lines) in the 16-bit view; Alloc2D returns the luma block's
// firmware address. Map2D gives views of both planes whose lines are 4096
// bytes apart (the host's view of a block keeps the firmware's pitches):
// the planes are copied in at the first map and written back at the last
// unmap. A 1-D block's map is the host's linear view of it.
extern "C" bool Prq_registerLinkDevice(wince::Kernel& k, bool offer_table);
// Test support, exported by the host image: the driver's 40-byte function
// table (as IOCTL_GET_DRIVER_INTERFACE gives it, whatever prq.table says).
extern "C" int Prq_linkInterface(void* table40);
