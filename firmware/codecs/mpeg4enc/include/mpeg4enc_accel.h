// The MPEG-4/H.263 encoder's accelerator-memory layout shared with the
// controller programs (offsets from the accelerator's memory base) and the
// 832-byte encoder state mirrored at M4EA_MIRROR. The accelerator's model
// uses the same names; sim/mvxhd/INTERFACE.md ("Codec: the MPEG-4/H.263
// encoder") tells what each means.
#pragma once
#include <cstddef>
#include <cstdint>

#define M4EA_STAGING 0x01000u
#define M4EA_MBDATA_HEADER_ADDR 0x0BAC0u
#define M4EA_BOOT0 0x0C51Cu
#define M4EA_BOOT1 0x0C520u            // also the start word of a picture
#define M4EA_START 0x0C520u
#define M4EA_RC_SAVE 0x0C524u          // 72 bytes of rate control
#define M4EA_MIRROR_ADDR 0x0C56Cu
#define M4EA_END 0x0C570u              // end-of-picture handshake
#define M4EA_PUT_ADDRS 0x0C5A0u        // 45 words each
#define M4EA_PUT_SIZES 0x0C654u
#define M4EA_RING_VIRT 0x0C708u
#define M4EA_RING_PHYS 0x0C7BCu
#define M4EA_RING_SIZE 0x0C870u
#define M4EA_BUFFER_MODE 0x0C924u
#define M4EA_RING_INDEX 0x0C928u
#define M4EA_PUT_SIZES2 0x0C92Cu
#define M4EA_SYNC_STATUS 0x0C9E0u      // 0 served, 1 pending, 2 no more buffers
#define M4EA_TRACE_HEADER 0x0CAE8u
#define M4EA_TRACE_RECORD 0x0CB1Cu
#define M4EA_TRACE_STEP 0x0CC10u
#define M4EA_MIRROR 0x0CC30u
#define M4EA_MBDATA_HEADER 0x0CF80u    // the 20-byte motion-data header
#define M4EA_DATA_TABLE 0x3EC00u
#define M4EA_RING_ENTRIES 45u
#define M4EA_SAVE_BYTES 9024u          // of ICONT1's data memory from address 0
#define M4EA_RC_BYTES 72u

#define M4EA_MSG_PICTURE 0x31u
#define M4EA_EVT_PUT_PARTIAL 0x11u
#define M4EA_EVT_GET_BUFFER 0x12u
#define M4EA_EVT_PUT_DATA 0x13u
#define M4EA_EVT_GET_DATA 0x14u
#define M4EA_EVT_END 0x15u
#define M4EA_EVT_ERROR 0x16u

// The controllers' working state in ICONT1's data memory begins with the
// session identity of the stream it belongs to.
#define M4EW_MAGIC 0x4D345345u         // "ES4M"

// A data-synchronisation descriptor as the controllers see it.
struct M4ESyncDesc {
    uint32_t scattered, baseAddr, numBlocks, varSizes, size;
};

// The encoder state (832 bytes), mirrored byte for byte.
struct M4EState {
    uint32_t extErr;
    int32_t create[63];                // the creation record with the groups in force
    int32_t dyn[47];                   // the dynamic parameters in force
    uint32_t mbCols, mbRows, paddedWidth, paddedHeight;
    uint32_t h263Format;
    uint32_t memBase;                  // accelerator memory (M3 view)
    uint32_t outAddr, outPhys, outSize;
    uint32_t codingTables[5];
    uint32_t forceIntra;
    uint32_t mvAddr, mvAddr2;
    uint32_t regionX, regionY;
    uint32_t control;
    uint32_t inLuma, inChroma, codeLuma, codeChroma;
    uint32_t region;
    uint32_t workVirt[4], workPhys[4];
    uint32_t reconVirt[4], reconPhys[4], reconCode[4];
    // what the controllers update
    uint32_t skipped, headerOnly, bytesGenerated, codedType;
    uint32_t picturesCoded;            // since the last reset
    M4ESyncDesc inDesc, outDesc;
    uint32_t ringBytes2K, ringRefresh, ringAdded, putCount;
    uint32_t event[8];
    uint8_t eventWrite, eventRead;
    uint16_t eventCount;
    uint32_t reserved[24];
};
static_assert(sizeof(M4EState) == 832, "state mirror is 832 bytes");
static_assert(offsetof(M4EState, skipped) == 624, "state layout");
