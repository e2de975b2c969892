// The region-owner start-up of the host's link driver. The host (processor 3)
// owns both shared regions: before the firmware starts it announces region 0
// in each firmware image's start-up block; then it lays out region 0's
// reserved area as every processor does, writes the gate version, creates
// the default gate and the region heaps (Ipc_start on the owner), creates
// the message heaps "Heap0" and "Heap1", and runs its side of the handshake
// with every peer.
//
// The link stack runs the firmware's own messaging modules on a simulated
// processor of its own, at the firmware's addresses: the host's shared-region
// table is the firmware's.
#pragma once
#include <cstdint>

#include "HeapBufMP.h"

extern "C" {

// One message heap of the host. Blocks hold the largest message the host
// and the firmware exchange: the skeleton's GetComponentVersion (52-byte
// header + 272); a callback takes 52 + 160, a UseBuffer 52 + 148.
typedef struct Link_HeapConfig {
    const char* name;
    uint32_t blockSize;
    uint32_t numBlocks;
    uint16_t regionId;
} Link_HeapConfig;

#define Link_NUMHEAPS 2
#define Link_MSG_HEADER_SIZE 52u
#define Link_LARGEST_MSG (Link_MSG_HEADER_SIZE + 272u)
#define Link_DEFAULT_BLOCKSIZE 384u   // Link_LARGEST_MSG, rounded up to the line
#define Link_DEFAULT_NUMBLOCKS 64u
#define Link_DEFAULT_HEAPREGION 1

typedef struct Link_Config {
    Link_HeapConfig heaps[Link_NUMHEAPS];  // "Heap0", "Heap1"
} Link_Config;

// Defaults: both heaps Link_DEFAULT_NUMBLOCKS blocks of
// Link_DEFAULT_BLOCKSIZE bytes in region Link_DEFAULT_HEAPREGION.
void Link_Config_init(Link_Config* cfg);
// Board options override the defaults: link.Heap0.blockSize,
// link.Heap0.numBlocks, link.Heap0.region, and the same for Heap1. `option`
// returns an option's text or null. Returns 0, or -1 for an option that is
// not a number in range (the default stays).
typedef const char* (*Link_OptionFn)(const char* name, void* arg);
int Link_Config_apply(Link_Config* cfg, Link_OptionFn option, void* arg);

// Writes a non-zero region-0-ready word into the start-up block
// _Ipc_ResetVector of every processor image loaded in this board, the
// host's own included. Returns the number of blocks written.
int Link_announceRegion0(void);

// Ipc_start as the regions' owner, then the message heaps. 0 or the first
// negative status (a heap that cannot be created gives -1).
int Link_startRegions(const Link_Config* cfg);
// The message heap i (0 or 1), once created.
HeapBufMP_Handle Link_getHeap(int i);

// Attaches to every processor in `peers` (ended by 0xFFFF): each round tries
// every peer not yet attached once, until all are. Returns 0.
int Link_attachAll(const uint16_t* peers);

}  // extern "C"
