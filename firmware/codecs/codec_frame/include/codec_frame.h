// What every accelerator codec library shares: the resource bookkeeping
// (active flags of the internal buffers, reload flags, the dirty and live
// states of the decoder context), the completion callback's 128-entry event
// queue, the loading of images and the block copies of a hand-over over the
// accelerator's access operations, the controllers' view of accelerator
// memory, the scrambled version text and the per-picture debug trace ring.
// Nothing here allocates except the image copy (CodecFrame_ImagesAcquire),
// which is shared by the instances of one library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "iresman_vxacc2.h"

extern "C" {

// ---- reload flags: what must be brought into the accelerator ----------------------------
#define CODECFRAME_LOAD_STREAM 1u     // the instance's per-stream data
#define CODECFRAME_LOAD_TABLES 2u     // the static tables
#define CODECFRAME_LOAD_IMAGES 4u     // the controller programs
// The flags a just-in-time acquire's reload value asks for.
uint32_t CodecFrame_ReloadFlags(uint32_t reload);

// ---- the decoder context's states ----------------------------------------------------------
typedef struct CodecFrame_Context {
    uint8_t dirty;   // the instance's copy is newer than the accelerator's
    uint8_t live;    // the accelerator holds the current context
} CodecFrame_Context;

// ---- the event queue (completion callback writes, the task reads) --------------------------
#define CODECFRAME_EVENTS 128u
typedef struct CodecFrame_EventQueue {
    volatile uint8_t entry[CODECFRAME_EVENTS];
    volatile uint8_t writeIndex;   // 7 bits
    volatile uint8_t readIndex;    // 7 bits
    volatile uint16_t count;       // modulo 128
} CodecFrame_EventQueue;
void CodecFrame_EventsClear(CodecFrame_EventQueue* q);
void CodecFrame_EventPut(CodecFrame_EventQueue* q, uint8_t e);
// False when the queue is empty.
bool CodecFrame_EventGet(CodecFrame_EventQueue* q, uint8_t* e);

// ---- active flags of the internal buffers ----------------------------------------------------
#define CODECFRAME_ALREADY ((IRES_Status)4)
// Sets (activate) or clears (deactivate) a flag: IRES_OK, or 4 / IRES_ENORESOURCE
// when it already had that state.
IRES_Status CodecFrame_Activate(uint8_t* flag);
IRES_Status CodecFrame_Deactivate(uint8_t* flag);

// ---- accelerator memory ---------------------------------------------------------------------
// A shared-memory address as the controllers see it (0x800000 | low 19 bits)
// and back into the M3 view of the held accelerator.
static inline uint32_t CodecFrame_ToControllers(uint32_t m3Addr) { return 0x800000u | (m3Addr & 0x7FFFFu); }
static inline uint32_t CodecFrame_ToM3(uint32_t memBase, uint32_t ctlAddr) { return memBase | (ctlAddr & 0x7FFFFu); }
static inline volatile uint32_t* CodecFrame_Word(IRES_VXACC2_Handle h, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(uintptr_t(h->memoryBaseAddress + offset));
}

// One block of a copy list: `size` bytes between `ext` (external memory) and
// accelerator memory at `offset`.
typedef struct CodecFrame_Block {
    void* ext;
    uint32_t offset;
    uint32_t size;
} CodecFrame_Block;
// Copies the blocks in (type 2) or out (type 1), alternating descriptor 0 /
// mailbox bit 0 and descriptor 1 / bit 1; each transfer is acknowledged
// before its descriptor is used again. False when one was refused.
bool CodecFrame_CopyBlocks(IRES_VXACC2_Handle h, const CodecFrame_Block* blocks, uint32_t n, bool in);

// ---- the library's images -------------------------------------------------------------------
// The controller programs and tables are constant data of the library, which
// the accelerator's transfers cannot reach; the first instance copies them
// into memory they do reach, the last one gives that copy back.
typedef struct CodecFrame_Image {
    const void* data;
    uint32_t size;
} CodecFrame_Image;
typedef struct CodecFrame_ImageSet {
    const CodecFrame_Image* images;
    uint32_t count;
    uint8_t* copy;        // the reachable copy while users > 0
    uint32_t users;
    uint32_t offsets[16];
} CodecFrame_ImageSet;
bool CodecFrame_ImagesAcquire(CodecFrame_ImageSet* set);
void CodecFrame_ImagesRelease(CodecFrame_ImageSet* set);
static inline const void* CodecFrame_ImageAt(const CodecFrame_ImageSet* set, uint32_t k) {
    return set->copy + set->offsets[k];
}

// ---- version text ---------------------------------------------------------------------------
// Unscrambles the fixed-length record (each stored byte is the text's byte
// plus `shift`) into `dst` with a terminating zero; false (nothing written)
// when dst is none or smaller than the record and its terminator.
bool CodecFrame_Version(const uint8_t* stored, uint32_t len, uint8_t shift, int8_t* dst, int32_t dstSize);
// The same rule the other way (for the library's constant data and tests).
void CodecFrame_Scramble(const char* text, uint32_t len, uint8_t shift, uint8_t* out);

// ---- debug trace ring -----------------------------------------------------------------------
// A header of `headerSize` bytes, then a ring of (records) copies of one
// `recordSize`-byte record.
typedef struct CodecFrame_Trace {
    uint8_t* buffer;
    uint32_t headerSize, recordSize, records;
    uint32_t writePos;      // byte offset of the next record
    uint32_t used;          // bytes used (header included once written)
    int32_t lastIndex;      // index of the last record written, -1 before the first
    uint8_t wrapped;
} CodecFrame_Trace;
void CodecFrame_TraceInit(CodecFrame_Trace* t, uint8_t* buffer, uint32_t headerSize, uint32_t recordSize,
                          uint32_t records);
// Advances the last-record index, copies the record in at the write position
// and moves on; true when the record did not fill the ring.
bool CodecFrame_TraceWrite(CodecFrame_Trace* t, const void* record);

} // extern "C"

static_assert(sizeof(CodecFrame_EventQueue) == 132);
