// The H.264 decoder's Cortex-M3 half, "mvxhd_h264dec": it checks the
// creation and dynamic parameters, declares its instance record and its ten
// resources (the accelerator for late acquisition and nine one-dimensional
// internal buffers), loads the controller programs and tables, hands each
// picture to the accelerator's controllers and reports display order, freed
// buffers, status and errors. The accelerator-memory layout it shares with
// the controllers is in sim/mvxhd/INTERFACE.md ("Codec: the H.264 decoder").
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "viddec3.h"

extern "C" {

// Extended creation parameters (144 bytes).
typedef struct IH264VDEC_Params {
    VIDDEC3_Params viddec3Params;
    int32_t dpbSizeInFrames;        // -1: from the level
    int32_t constantTablesAddr;     // 0: the library's own tables
    int32_t inputFormatFlag;        // 1 only with input data mode 256
    int32_t errorConcealment;       // 0 or 1
    int32_t controllerFlagA;
    int32_t selectionFlag;
    int32_t selectionValue[3];      // -1..7, -1..7, -1..15 with the selection flag
    int32_t levelIndex;             // 0..15 (levels 1 .. 5.1)
    int32_t reserved0;
    int32_t controllerFlagB;
    int32_t controllerFlagC;
    int32_t debugTrace;             // 0 or 1
    int32_t picturesToTrace;        // the ring keeps this number plus one records
    int32_t reserved1[3];
} IH264VDEC_Params;

// Extended dynamic parameters (80 bytes).
typedef struct IH264VDEC_DynamicParams {
    VIDDEC3_DynamicParams viddec3DynamicParams;
    int32_t controllerMode;         // 0..3
    int8_t selectionValue[3];
    uint8_t selectionWord;
    int32_t reserved[6];
} IH264VDEC_DynamicParams;

// Extended status (596 bytes).
typedef struct IH264VDEC_Status {
    VIDDEC3_Status viddec3Status;
    int32_t selectionValue[3];
    int32_t debugTrace;
    int32_t picturesToTrace;
    int32_t traceBufferAddr;
    int32_t traceBufferSize;        // 16 bits
    int32_t decoderState;           // reported by the controllers
    int32_t dpbSizeInFrames;        // derived at creation; then what the stream needs
    int32_t reserved[3];
} IH264VDEC_Status;

// The record the get-data, put-buffer and put-data callbacks receive (24
// bytes). Input: the blocks follow each other from `base` (scattered 0) or
// `base` is an array of block addresses (scattered 1); `sizes` points to one
// size for all blocks (variableSizes 0) or to an array of sizes. Without the
// input format flag an answer is exactly one block with both flags 0. Row
// output: numBlocks newly completed macroblock rows from `base`, each of the
// one size at `sizes`.
typedef struct IH264VDEC_DataSyncDesc {
    int32_t size;                   // 24
    int32_t scatteredBlocksFlag;
    void* base;
    int32_t numBlocks;              // 0 .. 32
    int32_t variableSizesFlag;
    int32_t* sizes;
} IH264VDEC_DataSyncDesc;

// The decoder's own bits of the extended-error word (besides the common ones).
#define IH264VDEC_ERR_DPBTOOSMALL (1u << 0)    // a stream needs more frames than the instance was made for
#define IH264VDEC_ERR_FLUSHDONE (1u << 18)     // a flush call found nothing more to output
#define IH264VDEC_ERR_ACCEL (1u << 23)         // the accelerator reported an error or an impossible value
#define IH264VDEC_ERR_ROWOUTPUT (1u << 24)
#define IH264VDEC_ERR_GETDATA (1u << 26)       // a get-data answer was refused or did not fit
#define IH264VDEC_ERR_TIMEOUT (1u << 27)       // clock, standby or idle time-out, failed reset

// Error codes the decoder stores in the accelerator's error word.
#define IH264VDEC_CODE_TIMEOUT 1
#define IH264VDEC_CODE_RESET 2
#define IH264VDEC_CODE_OUTBUF 4
#define IH264VDEC_CODE_WAIT 7
#define IH264VDEC_CODE_MESSAGE 8
#define IH264VDEC_CODE_ACCEL 10
#define IH264VDEC_CODE_FLUSHED 11
#define IH264VDEC_CODE_CONCEAL 108

// Command 15: turn error concealment on.
#define IH264VDEC_SETCONCEALMENT 15

extern IVIDDEC3_Fxns mvxhd_h264dec_fxns;
extern IRES_Fxns mvxhd_h264dec_iresFxns;

// For tests: the instance's trace buffer and its size, the reload value of its
// last picture and the error code of its last failure.
typedef struct H264DEC_Probe {
    uint8_t* traceBuffer;
    uint32_t lastReload;
    uint32_t lastErrorCode;
    uint32_t mailboxRegion;
    uint32_t dpbFrames;
} H264DEC_Probe;
void H264DEC_probe(IALG_Handle alg, H264DEC_Probe* out);

} // extern "C"

static_assert(sizeof(IH264VDEC_Params) == 144);
static_assert(sizeof(IH264VDEC_DynamicParams) == 80);
static_assert(sizeof(IH264VDEC_Status) == 596);
static_assert(sizeof(IH264VDEC_DataSyncDesc) == 24);
static_assert(offsetof(IH264VDEC_Status, dpbSizeInFrames) == 145 * 4);
