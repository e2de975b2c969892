// The H.264 decoder's accelerator-memory layout shared with the controller
// programs (offsets from the accelerator's memory base, byte offsets inside
// the records). The accelerator's model reads and writes the same words;
// sim/mvxhd/INTERFACE.md ("Codec: the H.264 decoder") tells what each means.
#pragma once
#include <cstdint>

#define H264A_STAGING1 0x00000u
#define H264A_STAGING2 0x07EF0u
#define H264A_TABLE_A 0x20000u
#define H264A_TABLE5 0x2FCF0u
#define H264A_LOAD_WORDS 0x30000u
#define H264A_MBINFO_DATA 0x30070u
#define H264A_SHARED 0x34728u
#define H264A_CONTEXT 0x347E8u
#define H264A_CONTEXT_TAIL 0x34830u
#define H264A_CALL 0x34914u
#define H264A_TABLE3 0x34A64u
#define H264A_TABLE4 0x35190u
#define H264A_TABLE2 0x351ACu
#define H264A_TABLE1 0x35550u
#define H264A_BLOCK2 0x36690u
#define H264A_BLOCK3 0x366D0u
#define H264A_START 0x367D0u
#define H264A_HANDSHAKE2 0x367D4u
#define H264A_BITSTREAM 0x367DCu
#define H264A_MBINFO_HEADER 0x3B048u
#define H264A_DEBUG 0x3B084u
#define H264A_STEPLOG 0x3B0A0u
#define H264A_ERRCODE 0x3B0D0u
#define H264A_STEPINDEX 0x3B0DCu
#define H264A_TABLE_C 0x3B200u
#define H264A_TABLE_D 0x3F200u

#define H264A_START_DECODE 1u
#define H264A_START_FLUSH 0x40u
#define H264A_START_CONCEAL 0x200u
#define H264A_HANDSHAKE_RESET 0x80008000u

// Command slot values and controller messages.
#define H264A_CMD_PICTURE 1u
#define H264A_CMD_MOREDATA 2u
#define H264A_CMD_CONCEAL 3u
#define H264A_MSG_NEEDDATA 1u
#define H264A_MSG_DONE 2u
#define H264A_MSG_ROWS 3u
#define H264A_MSG_CONCEALED 4u

// The shared block (at H264A_SHARED), word offsets in bytes.
#define H264S_BITSTREAM 0x00u     // controllers' view of the bitstream record
#define H264S_TABLE1 0x04u        // .. of the per-stream tables 1 to 5
#define H264S_TABLE2 0x08u
#define H264S_TABLE3 0x0Cu
#define H264S_TABLE4 0x10u
#define H264S_TABLE5 0x14u
#define H264S_LUMA 0x18u          // physical address of this call's luma buffer
#define H264S_LUMA_TYPE 0x1Cu     // 0x4000 tiled 8-bit, 0 otherwise
#define H264S_CHROMA 0x20u
#define H264S_CHROMA_TYPE 0x24u   // 0x4000 tiled 8-bit, 0x8000 tiled 16-bit, 0 otherwise
#define H264S_OUTPUT 0x28u        // a picture waits at the head of the display queue
#define H264S_FREED 0x2Cu         // buffer-return flag 1: the free list holds buffer ids
#define H264S_CONSUMED 0x30u      // bytes of input consumed
#define H264S_RETURNED 0x34u      // buffer-return flag 2: this call's buffer comes back unused
#define H264S_RETURNED_ID 0x38u
#define H264S_WIDTH 0x3Cu         // decoded picture size (multiples of 16)
#define H264S_HEIGHT 0x40u
#define H264S_CROP_LEFT 0x44u
#define H264S_CROP_RIGHT 0x48u
#define H264S_CROP_TOP 0x4Cu
#define H264S_CROP_BOTTOM 0x50u
#define H264S_TIMING 0x54u        // VUI timing information present
#define H264S_UNITS_IN_TICK 0x58u
#define H264S_TIME_SCALE 0x5Cu
#define H264S_ASPECT_IDC 0x60u
#define H264S_SAR_WIDTH 0x64u
#define H264S_SAR_HEIGHT 0x68u
#define H264S_STRUCTURE 0x6Cu     // 0 frame, 1 top field, 2 bottom field
#define H264S_INTERLACED 0x70u
#define H264S_FIELD_ORDER 0x74u   // 1: bottom field first
#define H264S_FRAME_STATUS 0x78u
#define H264S_NEW_SEQUENCE 0x7Cu
#define H264S_BUMP 0x80u
#define H264S_ROWS 0x84u          // macroblock rows complete
#define H264S_FLUSH 0x88u
#define H264S_ERROR 0x8Cu         // the accelerator's error word
#define H264S_SLICE_TYPE 0x90u    // 0 I, 1 P, 2 B
#define H264S_MONOCHROME 0x94u
#define H264S_REF_FRAMES 0x98u    // the frames the stream's sequence needs
#define H264S_STATE 0x9Cu
#define H264S_COUNTER 0xA0u
#define H264S_ROW_OUTPUT 0xA4u    // the M3 wants the completed rows reported (message 3)
#define H264S_SIZE 0xA8u

// The bitstream record (at H264A_BITSTREAM): a ring of 64 {address, size}.
#define H264B_ENTRIES 64u
// Entry n of a picture is at n % 64; written - taken entries are waiting.
#define H264B_WRITTEN 0x200u      // entries added since the picture began
#define H264B_TOTAL 0x204u        // bytes added
#define H264B_TAKEN 0x208u        // entries the controllers have consumed
#define H264B_TAKE_LIMIT 16u      // entries the controllers take per command in the data-synchronised modes
#define H264B_SIZE 0x20Cu

// The picture-management record: per-stream table 1.
#define H264P_SESSION_MAGIC 0x000u   // H264P_MAGIC when the session word holds a stream
#define H264P_SESSION 0x004u
#define H264P_NUM_STORES 0x008u
#define H264P_INPUT_ID 0x00Cu        // this call's input id and buffers
#define H264P_LUMA 0x010u
#define H264P_CHROMA 0x014u
#define H264P_STORES 0x020u          // H264P_MAX_STORES x 32 bytes
#define H264P_MAX_STORES 32u
#define H264P_STORE_SIZE 32u
#define H264F_ID 0u
#define H264F_LUMA 4u
#define H264F_CHROMA 8u
#define H264F_POC 12u
#define H264F_DISPLAYED 16u
#define H264F_HELD 20u
#define H264F_TYPE 24u
#define H264F_MARKED 28u
#define H264P_DISPLAY_COUNT 0x420u
#define H264P_DISPLAY 0x424u         // 32 store indexes
#define H264P_MAX_DISPLAY 32u
#define H264P_LISTS 0x4A4u           // 3 x {count, 16 store indexes}
#define H264P_LIST_SIZE 68u
#define H264P_MAX_LIST 16u
#define H264P_FREE_COUNT 0x570u
#define H264P_FREE 0x574u            // up to 15 buffer ids
#define H264P_MAX_FREE 15u
#define H264P_MAGIC 0x48325344u      // "DS2H"

// Sizes of the per-stream tables.
#define H264T1_SIZE 4416u
#define H264T2_SIZE 780u
#define H264T3_SIZE 1808u
#define H264T4_SIZE 25u
#define H264T5_SIZE 896u
#define H264BLK2_SIZE 64u
#define H264BLK3_SIZE 256u

// The context tail the controllers update (at H264A_CONTEXT_TAIL).
#define H264C_HELD 0x00u             // pictures held by the decoder
#define H264C_STATE 0x04u            // decoder state word
#define H264C_DECODED 0x08u          // pictures decoded in this stream
