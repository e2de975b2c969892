// The H.264 encoder's Cortex-M3 half, "mvxhd_h264enc": it checks the
// creation and dynamic parameters into its extended-error word, declares its
// instance record, its context record and its resources (the accelerator for
// late acquisition, the tiled reference pictures and three one-dimensional
// buffers), decides the type and coding order of every input picture
// (h264enc_order.h), hands each picture to the accelerator's controllers,
// serves their requests for output blocks and input rows, reports finished
// units through the caller's put-data callback, appends the end-of-stream
// and filler units and fills the output records. The accelerator-memory
// layout it shares with the controllers is h264enc_accel.h
// (sim/mvxhd/INTERFACE.md, "Codec: the H.264 encoder").
#pragma once
#include <cstddef>
#include <cstdint>

#include "ialg_ires.h"
#include "videnc2.h"

extern "C" {

// Creation parameters: the 84-byte base record, or the extended record of
// 268 bytes whose bytes 84 to 267 hold groups of settings, each beginning
// with its preset byte. The byte offsets below are offsets in the record.
typedef struct IH264ENC_Params {
    VIDENC2_CreateParams base;
    uint8_t ext[184];
} IH264ENC_Params;

// Offsets of the extended record's fields (bytes from the record's start).
#define H264ENC_C_RC_PRESET 84        // rate control: 0/2 default, 1 the record's
#define H264ENC_C_RC_FLAGS 85         // 0..5 (non-zero only for high profile); 4/5 need metadata 258
#define H264ENC_C_RC_LOWDELAY 86      // 0 or 1
#define H264ENC_C_RC_QP 87            // nine bytes: init, max, min for I, P, B (init -1: 28)
#define H264ENC_C_RC_ALGORITHM 96     // 0..4, the first byte after the quantisers
#define H264ENC_C_RC_CHROMA_OFFSET 97 // -12..12
#define H264ENC_C_RC_HRD_FLAG 98      // 1: the HRD buffer size below is the caller's
#define H264ENC_C_RC_HRD_SIZE 104     // 32-bit
#define H264ENC_C_INTER_PRESET 128
#define H264ENC_C_INTER_RANGE 130     // four 16-bit search ranges at 130, 132, 134, 136
#define H264ENC_C_INTER_MODE 139      // 0, 1, 4 or 5
#define H264ENC_C_INTER_F 140         // bytes 140 and 141: both 0 or both 1 (byte 140 picks the tables)
#define H264ENC_C_INTRA_PRESET 142
#define H264ENC_C_INTRA_MASKS 144     // two 16-bit masks at 144 and 146
#define H264ENC_C_HDR_PRESET 156      // 16-bit
#define H264ENC_C_HDR_MASKS 158       // five 16-bit masks: start, IDR, intra, other, end of sequence
#define H264ENC_C_HDR_END 166
#define H264ENC_C_SLICE_PRESET 168
#define H264ENC_C_SLICE_MODE 169      // 0..3
#define H264ENC_C_SLICE_COUNT 170     // 16-bit: macroblocks or bytes per slice
#define H264ENC_C_SLICE_ROWS 174      // bytes 174..176: low, value, high (mode 3)
#define H264ENC_C_NO_START_CODES 177  // 1: units without start codes
#define H264ENC_C_DEBLOCK_PRESET 178
#define H264ENC_C_DEBLOCK_CONTROL 179
#define H264ENC_C_DEBLOCK_OFFSETS 180 // two signed bytes
#define H264ENC_C_RESERVED182 182     // must be 0
#define H264ENC_C_TABLE_SELECT 183    // 1: the alternative quantiser tables
#define H264ENC_C_TIMING_PRESET 196   // 16-bit
#define H264ENC_C_FRAME_UNIT 204      // 32-bit, default 1000
#define H264ENC_C_STEREO_INFO 208     // 0..2, interlaced content only
#define H264ENC_C_STEREO_TOP_LEFT 209
#define H264ENC_C_STEREO_SELF 210
#define H264ENC_C_PACKING 211         // 0..2, progressive content only
#define H264ENC_C_PACKING_TYPE 212    // bytes 212..217: type, four grid positions, byte 217
#define H264ENC_C_FIELD_CODING 218    // 2..4 for interlaced content
#define H264ENC_C_INTRA_SECOND 219    // the second field of an I frame is intra too
#define H264ENC_C_GOP 220             // 1: the stream begins with B pictures
#define H264ENC_C_TRANSFORM 221       // 0 or 1 (1 not with baseline)
#define H264ENC_C_ENTROPY 222         // below 3 (1 only with high)
#define H264ENC_C_B223 223
#define H264ENC_C_B224 224
#define H264ENC_C_IDR_INTERVAL 228    // 32-bit: every n-th I picture is an IDR (0: only the first)
#define H264ENC_C_TABLES_ADDR 232     // 32-bit: 0 the library's own constant tables
#define H264ENC_C_MAX_INTRA 236       // 32-bit, default 0x7FFFFFFF
#define H264ENC_C_DEBUG 240           // 32-bit: 1 debug trace on
#define H264ENC_C_TRACE_PICTURES 244  // 32-bit: pictures to trace
#define H264ENC_C_MBINFO 248          // byte: the macroblock-information output
#define H264ENC_C_EXTRA_REF 252       // 32-bit: N, extra reference pictures (0 or 1)
#define H264ENC_C_FORCE_RELOAD 260    // 32-bit: H264ENC_FORCE_RELOAD reloads everything at every picture

// The fixed marker of the force-reload word.
#define H264ENC_FORCE_RELOAD 0x52C0DE5Au

// Dynamic parameters: the 88-byte base record or the extended one of 188.
typedef struct IH264ENC_DynamicParams {
    VIDENC2_DynParams base;
    uint8_t ext[100];
} IH264ENC_DynamicParams;
#define H264ENC_D_RC_PRESET 88        // 0 default, 1 the record's, 2 the creation record's
#define H264ENC_D_INTER_PRESET 132
#define H264ENC_D_SLICE_PRESET 146
#define H264ENC_D_OFFSET_A 160        // 16-bit: 32767 (not used) or -64..64
#define H264ENC_D_OFFSET_B 164

// Status: the base record of 568 bytes or the extended one of 756.
typedef struct IH264ENC_Status {
    VIDENC2_CodecStatus base;          // 412 bytes
    int32_t minNumBufSets;
    int32_t configurationId;           // 1271
    int32_t encodePreset, rateCtrlPreset, frameHeightMax, frameWidthMax, byteOrderMode, refGapMax, bitrateCeiling,
        bitrateFloor, chromaLayout, contentKind, runMode, profileCode, levelCode, inputUnitMode, outputUnitMode;
    VIDENC2_DynParams dynParams;       // the 88-byte record in force
    // extended part
    uint8_t groups[168];               // creation bytes 84..251 as accepted
    int32_t debugTrace;
    int32_t picturesToTrace;
    int32_t traceBufferAddr;
    int32_t traceBufferSize;
    int32_t reserved;
} IH264ENC_Status;

// In-args (12 bytes: size, input id, control word 0, 1 or 256) are
// VIDENC2_FrameInArgs. Out-args: 352 bytes, or 364 with three more words.
typedef struct IH264ENC_OutArgs {
    VIDENC2_FrameOutArgs base;
    int32_t firstFieldBytes;           // bytes of the first field when both fields were coded
    int32_t bitValue;                  // less 8 per byte the M3 appends
    int32_t macroblocks;
} IH264ENC_OutArgs;
// The reconstructed-picture descriptor at the end of the base out-args.
static inline MFI_VideoBufDesc* H264ENC_Recon(VIDENC2_FrameOutArgs* o) {
    return reinterpret_cast<MFI_VideoBufDesc*>(o->codecTail);
}

// The data-synchronisation record handed to get-buffer, get-data and
// put-data (24 bytes).
typedef struct H264ENC_DataSync {
    int32_t size;             // 24
    int32_t scattered;        // 0: blocks follow each other from base; 1: base is an array of addresses
    int32_t base;             // address, or address of the address array
    int32_t numBlocks;        // blocks, rows (get-data) or units (put-data)
    int32_t varSizes;         // 0: one size for all; 1: sizes is an array
    int32_t sizes;            // address of the size or of the array of sizes
} H264ENC_DataSync;

// Picture types (out-args frame type).
#define H264ENC_FRAME_NONE (-1)
#define H264ENC_FRAME_I 0
#define H264ENC_FRAME_P 1
#define H264ENC_FRAME_B 2
#define H264ENC_FRAME_IDR 3

// The encoder's own bits of the extended-error word.
#define H264ENC_ERR_CONTROLLER6 (1u << 6)   // controller result bit 0
#define H264ENC_ERR_FILLER (1u << 7)        // a negative filler count
#define H264ENC_ERR_TIMEOUT (1u << 16)      // clock or standby time-out
#define H264ENC_ERR_ROWS (1u << 19)
#define H264ENC_ERR_LEVEL (1u << 0)
#define H264ENC_ERR_VALUE (1u << 20)
#define H264ENC_ERR_CONTROLLER (1u << 27)   // controller result bits 1..3, or a value out of range
#define H264ENC_ERR_CALLBACK (1u << 30)
#define H264ENC_ERR_DYNAMIC (1u << 30)

#define H264ENC_CONFIGURATION_ID 1271

extern IVIDENC2_Fxns mvxhd_h264enc_fxns;
extern IRES_Fxns mvxhd_h264enc_iresFxns;

// For tests: the decisions of the last call and the instance's state.
typedef struct H264ENC_Probe {
    uint32_t errorWord;
    uint32_t lastReload;
    int32_t codedType;       // 0 P, 1 B, 2 I, 3 IDR of the picture coded last (-1 none)
    uint32_t codedCount;     // C
    uint8_t* traceBuffer;
    uint32_t contextInRecord;   // 1: the picture state lives in memory record 1
} H264ENC_Probe;
void H264ENC_probe(IALG_Handle alg, H264ENC_Probe* out);

} // extern "C"

static_assert(sizeof(IH264ENC_Params) == 268);
static_assert(sizeof(IH264ENC_DynamicParams) == 188);
static_assert(sizeof(IH264ENC_Status) == 756);
static_assert(offsetof(IH264ENC_Status, groups) == 568);
static_assert(sizeof(IH264ENC_OutArgs) == 364);
static_assert(sizeof(H264ENC_DataSync) == 24);
