// Reference-counted blocks: heap blocks with a hidden header in front of the
// caller's memory. Whoever keeps a block adds a reference, whoever is done
// releases one; the last release frees the block together with the blocks
// recorded in its eight child slots (each released once).
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

#define REFBUF_TAG 0x77000077u
#define REFBUF_TAG_MASK 0xFF0000FFu
#define REFBUF_MAX_REFS 0xFFFFu
#define REFBUF_CHILDREN 8

// Directly before the caller's memory; its length is 40 bytes rounded up to
// the alignment (at least 4), zero words fill the gap.
typedef struct REFBUF_HEADER {
    uint32_t nTag;                      // 0x77, count in bits 8-23, 0x77; 0 once released
    uint32_t aChildren[REFBUF_CHILDREN];  // header addresses of dependent blocks, 0 when empty
    // ... zero words ...
    // the raw block address, in the last word
} REFBUF_HEADER;

// The header length for an alignment.
uint32_t RefBuf_HeaderSize(uint32_t nAlign);
// The header of a block.
REFBUF_HEADER* RefBuf_Header(void* pMem);

// size bytes after a fresh header (count 1) through Tools_MemAlloc with the
// tools memory descriptor; null on failure. Only the header is zeroed.
void* RefBuf_AllocAligned(uint32_t nSize, uint32_t nAlign, uint32_t nMemType, void* pToolsMem);
// The same from a heap directly (NULL: the default heap).
void* RefBuf_Alloc(uint32_t nSize, uint32_t nAlign, uint32_t nMemType, void* hHeap);
// One reference more; a block already at 65535 references keeps its count
// (traced).
void RefBuf_AddRef(void* pMem);
// The same on a block's header (as the child slots record it).
void RefBuf_AddRefHeader(REFBUF_HEADER* pHeader);
// One reference less; the last one frees.
void RefBuf_Release(void* pMem);
// The release step on a header (also applied to child blocks): a header
// without the tag is left alone.
void osal_memblock_release(REFBUF_HEADER* pHeader);

}  // extern "C"
