// The H.264 encoder's accelerator-memory layout shared with the controller
// programs (offsets from the accelerator's memory base; byte offsets inside
// the areas). The accelerator's model reads and writes the same words;
// sim/mvxhd/INTERFACE.md ("Codec: the H.264 encoder") tells what each means.
#pragma once
#include <cstdint>

// The areas the offset arena hands out at creation, in order.
#define H264E_STAGING 0u           // 251416 bytes: staging of loads; the debug area inside it
#define H264E_DEBUG_AREA 251236u   // 176 bytes
#define H264E_PICTURE 251424u      // 1012 bytes: the picture area
#define H264E_APPEND 252448u       // 4096 bytes: staging of the units the M3 appends
#define H264E_STREAM 256544u       // 116 bytes: the per-stream block
#define H264E_SECOND 256672u       // 1344 bytes (a second area 608 bytes into it)
#define H264E_EXCHANGE 258016u     // 3940 bytes: the exchange area
#define H264E_AREA41 261956u       // 41 bytes
#define H264E_AREA4 262000u        // 4 bytes
#define H264E_STREAM_SIZE 116u
#define H264E_ICONT2_STATE 1024u   // per-stream bytes in ICONT2's data memory at 0
#define H264E_APPEND_WINDOW 4088u  // the filler source window behind the prefix
// The controllers' motion data of the last P picture (8 bytes a macroblock,
// then 2048 bytes), inside the staging area behind the staged programs.
#define H264E_MOTION 76800u
#define H264E_MOTION_BYTES(mbs) (8u * (mbs) + 2048u)
// The input pictures the M3 has taken in, newest last, for the controllers'
// look-ahead (they code B pictures against an anchor that comes after them
// in display order): a 32-bit count, then that many 16-byte entries
// {sequence number (from 1, one per input picture), luma and chroma
// physical addresses, the type decided (8-bit, 0 P, 1 B, 2 I, 3 IDR), 3
// spare bytes}. The picture geometry is the picture area's.
#define H264E_LOOKAHEAD 249856u
#define H264E_LOOKAHEAD_ENTRIES 64u
#define H264E_LOOKAHEAD_ENTRY 16u
// The macroblock-information header at the start of that buffer.
#define H264E_MBINFO_HEADER 52u

// Loading: staging offsets and controller destinations.
#define H264E_STAGE_DATA 4832u
#define H264E_STAGE_ICONT1 11472u
#define H264E_STAGE_ICONT2 43376u

// Commands (command slot) and controller messages.
#define H264E_CMD_START 50u
#define H264E_CMD_BLOCKS 48u
#define H264E_CMD_ROWS 49u
#define H264E_MSG_BLOCKS 16u       // the controllers need an output block
#define H264E_MSG_ROWS 17u         // they need input rows
#define H264E_MSG_UNITS 19u        // units of the bitstream are finished
#define H264E_MSG_DONE 0xABCDu     // any other message ends the picture

// ---- the picture area (at H264E_PICTURE) ---------------------------------------------------
// 0..855: the encoder context (the creation record as accepted, the dynamic
// record in force, the working values, the supplemental-message lists, the
// per-picture words); 848 and 852 are the handshake words.
#define H264EP_CREATE 0u           // 268 bytes
#define H264EP_DYNAMIC 268u        // 188 bytes
#define H264EP_WIDTH 456u          // 16-bit input width, then 16-bit height
#define H264EP_HEIGHT 458u
#define H264EP_MBS 460u
#define H264EP_SEI_STEREO 464u     // list: pair count (8-bit), then {bits, value} byte pairs (up to 31)
#define H264EP_SEI_PACKING 528u
#define H264EP_SEI_LIST_SIZE 64u
#define H264EP_PICS_PER_CALL 592u  // 8-bit each from here to 599
#define H264EP_HEADER_ONLY 593u
#define H264EP_BFF 594u
#define H264EP_PARITY 595u
#define H264EP_TYPE 596u           // 0 P, 1 B, 2 I, 3 IDR (the M3's decision)
#define H264EP_IDR 597u            // 1: code the picture as an IDR
#define H264EP_DRAIN 598u
#define H264EP_GOP 599u
#define H264EP_MAILBOX 600u        // address of the mailbox registers
#define H264EP_ORIGIN_X 604u       // the active region's top-left corner
#define H264EP_ORIGIN_Y 608u
#define H264EP_LUMA 612u           // physical address
#define H264EP_LUMA_CODE 616u      // 0x4000 tiled 8-bit, 0x8000 tiled 16/32-bit, else the pitch
#define H264EP_CHROMA 620u
#define H264EP_CHROMA_CODE 624u
#define H264EP_LAYOUT 628u         // 8-bit data layout, then content type, skip flag, extra-reference flag
#define H264EP_CONTENT 629u
#define H264EP_SKIP 630u
#define H264EP_EXTRA_REF 631u
#define H264EP_TABLE_MOTION 632u   // physical addresses of constant tables
#define H264EP_TABLE_QUANT 636u
#define H264EP_TABLE_COMMON 640u
#define H264EP_TABLE_VALUE 644u    // 4152
#define H264EP_OUT 648u            // output buffer 0: physical address and size
#define H264EP_OUT_SIZE 652u
#define H264EP_X_BLOCKS 656u       // controllers' addresses of the exchange-area parts
#define H264EP_X_ROWS 660u
#define H264EP_X_REPORT 664u
#define H264EP_X_FURTHER 668u
#define H264EP_DEBUG_RECORD 672u
#define H264EP_META 676u           // user-metadata address, then eight words of addresses and sizes
#define H264EP_META_WORDS 680u
#define H264EP_STAGING_ADDR 712u
#define H264EP_STREAM_ADDR 716u
#define H264EP_AREA41_ADDR 720u
#define H264EP_MEMADDR 732u        // M3's memory base while preparing, 0x800000 while the controllers run
#define H264EP_BYTES 736u          // bytes generated (controllers)
#define H264EP_FILLER 740u         // filler bytes asked for (signed)
#define H264EP_OUTPOS 744u         // physical address behind the last byte written
#define H264EP_RESULT 748u         // result bits 0..3 (bit 0 -> bit 6, bits 1..3 -> bit 27)
#define H264EP_FLUSH_PENDING 752u  // end units still to come
#define H264EP_EXTRA1 756u         // the three extra out-args words
#define H264EP_EXTRA2 760u
#define H264EP_EXTRA3 764u
#define H264EP_MBINFO 768u         // three section addresses in the macroblock-information buffer (0: none)
#define H264EP_CODED_TYPE 780u     // the type the controllers coded: 0 P, 1 B, 2 I, 3 IDR (0xFFFFFFFF: not told)
#define H264EP_HANDSHAKE 848u      // 2: a picture waits; 8: done; 0xFFFF after a program load
#define H264EP_HANDSHAKE2 852u
#define H264EP_CONTEXT_SIZE 856u
#define H264E_HANDSHAKE_LOADED 0xFFFFu

// ---- the exchange area (at H264E_EXCHANGE) ------------------------------------------------
#define H264EX_PHYS 0u             // 16 physical block addresses
#define H264EX_CALLER 64u          // 16 caller addresses of the same blocks
#define H264EX_AVAIL 128u          // blocks available
#define H264EX_SIZES 132u          // 16 block sizes
#define H264EX_CUR_PHYS 196u       // address of the current block's entries
#define H264EX_CUR_SIZE 200u
#define H264EX_USED 204u           // 8-bit: blocks used since the last request
#define H264EX_RING 205u           // 8-bit: ring position of the first block of the batch
#define H264EX_LEFT 208u           // bytes left in the current block
#define H264EX_ROWS 244u           // rows the last get-data call gave (16 bytes)
#define H264EX_LIMIT_KB 260u       // unit report: size limit in kilobytes
#define H264EX_MODE 264u           // 8-bit output data mode
#define H264EX_INDEX 265u          // 8-bit record index, 0 or 1
#define H264EX_RECORDS 268u        // two report records of 1036 bytes
#define H264EX_RECORD_SIZE 1036u
#define H264EX_FIRST 2340u         // 8-bit first-unit flag
#define H264EX_ROUND 2341u         // 8-bit rounding flag (controllers)
#define H264EX_FURTHER 2344u
#define H264EX_SIZE 3940u
// A report record: 16-bit word, 16-bit count of units minus one (0xFFFF empty),
// a 32-bit word, 128 unit starts, 128 unit sizes, 4 spare bytes.
#define H264ER_COUNT 2u
#define H264ER_STARTS 8u
#define H264ER_SIZES 520u
#define H264ER_MAX_UNITS 128u

// ---- the per-stream block (at H264E_STREAM) ------------------------------------------------
#define H264ES_SESSION_MAGIC 0u    // H264ES_MAGIC when the session word names a stream
#define H264ES_SESSION 4u
#define H264ES_PICTURES 8u         // pictures coded in the stream
#define H264ES_MAGIC 0x45343632u   // "264E"

// ---- the constant-table block ----------------------------------------------------------------
#define H264EK_STATIC1 0u          // 1824 bytes into ICONT1's data memory at 12048
#define H264EK_STATIC3 1812u       // 336 bytes into ICONT2's data memory at 10352
#define H264EK_STATIC2 2144u       // 3008 bytes into ICONT2's data memory at 10784
#define H264EK_ICONT2_DATA 5140u   // 6640 bytes into ICONT2's data memory at 3520
#define H264EK_COMMON 11772u       // 10680 bytes
#define H264EK_QUANT 22452u        // 2384 bytes
#define H264EK_QUANT_I 24836u      // 2208 bytes (interlaced)
#define H264EK_QUANT_P 27044u      // 2208 bytes (progressive)
#define H264EK_MOTION 29252u       // eight motion tables of 512 bytes
#define H264EK_MOTION_SIZE 512u
#define H264EK_SIZE 33348u
