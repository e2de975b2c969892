// The VP7 decoder's layout in accelerator memory, shared by the library
// (firmware/codecs/vp7dec) and the accelerator model's VP7 personality; see
// sim/mvxhd/INTERFACE.md ("Codec: the VP7 decoder").
#pragma once
#include <cstdint>

// Offsets in accelerator memory.
#define VP7A_CONTEXT 0x100u
#define VP7A_TABLE3 0x109E0u
#define VP7A_TABLE2 0x10DE0u
#define VP7A_TABLE1 0x111E0u
#define VP7A_TABLE4 0x19CE0u
#define VP7A_TABLE5 0x25480u
#define VP7A_STATE 0x26A00u          // staging of the decoder state block
#define VP7A_TRACE_RECORD 0x27D00u
#define VP7A_STAGING 0x32100u

#define VP7_CONTEXT_SIZE 2040u
#define VP7_STATE_SIZE 5120u
#define VP7_STATE_SEQ_OFFSET 0x402900u   // ICONT1 data memory

// State-block words the personality keeps (its session check).
#define VP7S_MAGIC 0u                // 0x53375056 "VP7S"
#define VP7S_SESSION 4u
#define VP7S_FRAMES 8u

// Offsets in the decoder context (32-bit unless said).
#define VP7C_FRAME_TYPE 0x400u       // accelerator: 0 key frame, 1 inter
#define VP7C_REFRESH 0x404u          // accelerator: the frame refreshes the reference
#define VP7C_OUTPUT_FLAG 0x408u      // accelerator: 0 nothing to show (a dropped frame)
#define VP7C_OUT_WIDTH 0x40Cu        // accelerator
#define VP7C_OUT_HEIGHT 0x410u       // accelerator
#define VP7C_MB_ROWS 0x414u          // accelerator
#define VP7C_MB_COLS 0x418u          // accelerator
#define VP7C_CONSUMED 0x41Cu         // accelerator
#define VP7C_LUMA_WIDTH 0x420u       // stored luma width (maximum width + 223) & ~127
#define VP7C_HEIGHT 0x424u           // stored height, maximum height + 96
#define VP7C_MAX_WIDTH 0x428u
#define VP7C_MAX_HEIGHT 0x42Cu
#define VP7C_DISPLAY_WIDTH 0x430u
#define VP7C_SKIP_MODE 0x434u
#define VP7C_WIDTH16 0x438u          // from a container header
#define VP7C_HEIGHT16 0x43Cu
#define VP7C_Y_PITCH 0x440u
#define VP7C_UV_PITCH 0x444u
#define VP7C_STREAM_STARTED 0x448u   // 0: the accelerator's frame state is set up at the next frame
#define VP7C_TABLE 0x4D8u            // controller status table (256 bytes)
#define VP7C_TABLE_ADDR 0x5D8u
#define VP7C_PARTITION 0x5ECu
#define VP7C_BYTES 0x600u
#define VP7C_IN_PHYS 0x604u
#define VP7C_Y_PHYS 0x608u
#define VP7C_UV_PHYS 0x60Cu
#define VP7C_PHYS_SHOWN_Y 0x610u
#define VP7C_INPUT_ID 0x630u
#define VP7C_MB_PHYS 0x6DCu
#define VP7C_EXTERR 0x6FCu
#define VP7C_DETAIL0 0x700u
#define VP7C_DETAIL1 0x704u
#define VP7C_DETAIL2 0x708u
#define VP7C_OPMODE 0x710u
#define VP7C_HEADER_MODE 0x714u
#define VP7C_MB_SIZE 0x724u
#define VP7C_Y_TILED 0x738u
#define VP7C_UV_TILED 0x73Cu
#define VP7C_REGION 0x744u
#define VP7C_STARTUP0 0x74Cu         // the controllers' two start-up words
#define VP7C_STARTUP1 0x750u
#define VP7C_DECODED_MARK 0x758u
#define VP7C_REQUEST0 0x760u         // the host's two start-up requests
#define VP7C_REQUEST1 0x764u
#define VP7C_MB_HOST 0x768u
#define VP7C_IN_HOST 0x76Cu
#define VP7C_Y_HOST 0x770u
#define VP7C_UV_HOST 0x774u
#define VP7C_SHOWN_Y 0x778u
#define VP7C_SHOWN_UV 0x77Cu
#define VP7C_REF_Y 0x780u
#define VP7C_REF_UV 0x784u
#define VP7C_MARKER 0x794u           // 0xABCD, written by the completion callback
#define VP7C_HELD 0x798u
#define VP7C_DECODE_STATUS 0x79Cu    // accelerator: 2 repeat the last picture
#define VP7C_FILE_HEADER 0x7A0u
#define VP7C_CODE 0x7A4u             // completion code, written by the completion callback
#define VP7C_TRACE_LEVEL 0x7CCu      // 8-bit
#define VP7C_TRACE_RECORD 0x7D0u
