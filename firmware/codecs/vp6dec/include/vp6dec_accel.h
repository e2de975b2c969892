// The VP6 decoder's layout in accelerator memory, shared by the library
// (firmware/codecs/vp6dec) and the accelerator model's VP6 personality; see
// sim/mvxhd/INTERFACE.md ("Codec: the VP6 decoder").
#pragma once
#include <cstdint>

// Offsets in accelerator memory.
#define VP6A_FRAME_WORD 0x10u        // 0xFFFF while the host reloads, 0 once it starts the frame
#define VP6A_CONTEXT 0x100u          // the decoder context's copy
#define VP6A_ECD_TABLE 0xA1E0u
#define VP6A_CALC_TABLE 0xA4E0u
#define VP6A_MC_TABLE 0xA7E0u
#define VP6A_PSTACK 0xBAE0u
#define VP6A_TRACE_RECORD 0x17180u
#define VP6A_STAGING 0x32100u        // the first piece of a pair; the second at + 0x20
#define VP6A_STAGING2 0x32120u

#define VP6_CONTEXT_SIZE 8368u

// Offsets in the decoder context (32-bit unless said).
#define VP6C_FRAME_TYPE 0x0041u      // 8-bit: 0 intra, else inter (accelerator)
#define VP6C_WIDTH16 0x0044u
#define VP6C_HEIGHT16 0x0048u
#define VP6C_OUT_WIDTH 0x0074u       // accelerator
#define VP6C_OUT_HEIGHT 0x0078u      // accelerator
#define VP6C_REFRESH 0x046Cu         // reference-refresh flag (accelerator)
#define VP6C_IN_PHYS 0x1D58u
#define VP6C_Y_PHYS 0x1D5Cu
#define VP6C_UV_PHYS 0x1D60u
#define VP6C_MB_PHYS 0x1D6Cu
#define VP6C_MAX_WIDTH 0x1D70u
#define VP6C_MAX_HEIGHT 0x1D74u
#define VP6C_BYTES 0x1D7Cu
#define VP6C_CONSUMED 0x1D80u        // accelerator
#define VP6C_OUTPUT_IDS 0x1D84u      // 20 entries
#define VP6C_INPUT_IDS 0x1DD4u       // 20 entries; 0 and 1 are the table S
#define VP6C_DECODED 0x1E44u
#define VP6C_FRAMES 0x1E48u
#define VP6C_DELAY 0x1E4Cu
#define VP6C_DISPLAY_MODE 0x1E50u
#define VP6C_EXTERR 0x1E5Cu
#define VP6C_DETAIL0 0x1E60u
#define VP6C_DETAIL1 0x1E64u
#define VP6C_DETAIL2 0x1E68u
#define VP6C_DECODE_STATUS 0x1E6Cu   // accelerator: 2 repeat the last picture
#define VP6C_OPMODE 0x1E70u
#define VP6C_HEADER_MODE 0x1E74u
#define VP6C_Y_TILED 0x1E80u
#define VP6C_UV_TILED 0x1E84u
#define VP6C_Y_PITCH 0x1E88u
#define VP6C_UV_PITCH 0x1E8Cu
#define VP6C_REGION 0x1E90u
#define VP6C_ACCEL_ID 0x1E94u
#define VP6C_REG_BASE 0x1E98u
#define VP6C_MEM_BASE 0x1E9Cu
#define VP6C_RESET_CTL 0x1EA0u
#define VP6C_RELOAD 0x1EA4u
#define VP6C_LATE_ARG 0x1EA8u
#define VP6C_STARTUP0 0x1EACu        // the two start-up words: set by the host at a
#define VP6C_STARTUP1 0x1EB0u        // reload, cleared by the controllers once they run
#define VP6C_FINISHED 0x1EB8u
#define VP6C_IN_HOST 0x1EBCu
#define VP6C_Y_HOST 0x1EC0u
#define VP6C_UV_HOST 0x1EC4u
#define VP6C_MB_HOST 0x1EC8u
#define VP6C_SHOWN_Y 0x1ECCu
#define VP6C_SHOWN_UV 0x1ED0u
#define VP6C_REF_Y 0x1ED4u
#define VP6C_REF_UV 0x1ED8u
#define VP6C_PREV_YTYPE 0x1EDCu
#define VP6C_PREV_UVTYPE 0x1EE0u
#define VP6C_HELD 0x1EE4u
#define VP6C_GEOMETRY 0x1EECu        // 416 bytes
#define VP6G_LUMA_WIDTH 0u
#define VP6G_CHROMA_WIDTH 4u
#define VP6G_HEIGHT 8u
#define VP6G_MB_ROWS 56u             // accelerator
#define VP6G_MB_COLS 60u             // accelerator
#define VP6G_MAX_WIDTH 108u
#define VP6G_MAX_HEIGHT 112u
#define VP6G_TABLE_ADDR 156u
#define VP6G_TABLE 160u
#define VP6C_PHYS_SHOWN_Y 0x1F78u
#define VP6C_TRACE_FRAMES 0x208Cu
#define VP6C_TRACE_LEVEL 0x2090u     // 8-bit
#define VP6C_TRACE_HISTORY 0x2091u   // 8-bit
#define VP6C_TRACE_INDEX 0x2092u     // 8-bit
#define VP6C_TRACE_RECORD 0x2094u
#define VP6C_TRACE_BUFFER 0x2098u
#define VP6C_TRACE_FIRST 0x209Cu
#define VP6C_TRACE_POS 0x20A0u
#define VP6C_TRACE_HEADER 0x20ACu    // 8-bit
