// The MPEG-4/H.263 decoder's accelerator-memory layout shared with the
// controller programs (offsets from the accelerator's memory base). The
// accelerator's model reads and writes the same words; sim/mvxhd/INTERFACE.md
// ("Codec: the MPEG-4/H.263 decoder") tells what each means.
#pragma once
#include <cstdint>

#define M4DA_STAGING 0x00000u
#define M4DA_CONTEXT 0x147E0u          // the 1136-byte decoder context
#define M4DA_CONTEXT_SIZE 1136u
#define M4DA_OUT_LUMA 0x149FCu
#define M4DA_OUT_CHROMA 0x14A00u
#define M4DA_REFS_A 0x14A1Cu           // four carried reference addresses
#define M4DA_REFS_B 0x14A44u           // 0x14A44, 0x14A48, 0x14A5C, 0x14A60 (deblocking)
#define M4DA_INPUT 0x14A68u
#define M4DA_MBINFO 0x14A7Cu
#define M4DA_MBDATA 0x14A80u           // transcode mode: where the controllers put the macroblock data, 0 none
#define M4DA_NUM_BYTES 0x14AD4u
#define M4DA_NUM_BYTES2 0x14AD8u
#define M4DA_PIC_STATUS 0x14AE0u
#define M4DA_ERRORS_FOUND 0x14AE4u
#define M4DA_DEBLOCK_USED 0x14BABu     // byte
#define M4DA_CLEARED 0x14BB4u
#define M4DA_EVENT_SLOT 0x14BB8u       // byte
#define M4DA_MSG_SLOT 0x14BB9u         // byte
#define M4DA_TABLE_ADDR 0x14BBCu       // five physical addresses, then five sizes
#define M4DA_TABLE_SIZE 0x14BD0u
#define M4DA_CODES 0x14C00u            // reference luma, reference chroma, output luma, output chroma
#define M4DA_ERROR 0x14C10u            // the picture's error word
#define M4DA_RUN_COUNT 0x14C24u        // 16 bits
#define M4DA_RUN_LIST 0x14C28u
#define M4DA_DECODED 0x14C34u
#define M4DA_CARRIED 0x14C38u          // bytes: carried, header-only, concealment
#define M4DA_HEADER_ONLY 0x14C39u
#define M4DA_CONCEAL_FLAG 0x14C3Au
#define M4DA_ERRMAP_ADDR 0x14C3Cu
#define M4DA_HANDSHAKE0 0x14C50u
#define M4DA_HANDSHAKE1 0x14C54u
#define M4DA_RUNS 0x14C60u             // {first macroblock, count} pairs of 16 bits
#define M4DA_TRACE_HEADER 0x1CBF8u
#define M4DA_TRACE_RECORD 0x1CC30u
#define M4DA_ERRMAP 0x1CD50u
#define M4DA_DATA_TABLE 0x37000u
#define M4DA_MAX_RUNS ((M4DA_TRACE_HEADER - M4DA_RUNS) / 4u)
#define M4DA_ERRMAP_BYTES (M4DA_DATA_TABLE - M4DA_ERRMAP)   // a byte per macroblock: 1 lost
#define M4DA_STAGING_BYTES M4DA_CONTEXT                     // the staging area's room

// Transcode mode's macroblock data: a record of M4D_MBDATA_BYTES per
// macroblock in raster order (offsets inside a record).
#define M4D_MBDATA_BYTES 112u
#define M4DM_KIND 0u                   // 0 intra, 1 forward, 2 backward, 3 both directions
#define M4DM_QUANT 1u                  // the quantiser
#define M4DM_FWD_COUNT 2u              // vectors the macroblock carries per direction (0, 1, 2 or 4)
#define M4DM_BWD_COUNT 3u
#define M4DM_FWD 4u                    // per 8x8 luma block in raster order {int16 x, int16 y}, half pixels
#define M4DM_BWD 20u

#define M4DA_HANDSHAKE_RESET 0x80008000u
#define M4DA_START_DECODE 1u
#define M4DA_START_CONCEAL 0x200u
#define M4DA_MSG_PICTURE 1u            // M3 to sequencer: decode
#define M4DA_MSG_CONCEAL 3u            // M3 to sequencer: conceal
#define M4DA_EVT_DONE 2u               // sequencer to M3: picture done
#define M4DA_EVT_CONCEALED 4u

// Context fields (byte offsets inside the context) the controllers write and
// the M3 reads back, and the session words that tie a stream to its
// controller-side decoder.
#define M4DC_SESSION_MAGIC 0x000u      // M4DC_MAGIC while the session word holds a stream
#define M4DC_SESSION 0x004u
#define M4DC_WIDTH 0x008u              // picture size found in the stream
#define M4DC_HEIGHT 0x00Cu
#define M4DC_CODING_TYPE 0x010u        // 0 I, 1 P, 2 B, 3 S
#define M4DC_RATE_NUM 0x018u           // the stream's frame rate num / den (0: none)
#define M4DC_RATE_DEN 0x01Cu
#define M4DC_ASPECT 0x020u             // aspect code 1-5, 15 (then the pair)
#define M4DC_PAR_W 0x024u
#define M4DC_PAR_H 0x028u
#define M4DC_SHORT_HEADER 0x02Cu       // H.263 / Sorenson (short-header) stream
#define M4DC_PROFILE_LEVEL 0x030u
#define M4DC_INTERLACED 0x034u
#define M4DC_SORENSON 0x03Cu           // M3: the stream is Sorenson Spark
#define M4DC_DEBLOCK 0x040u            // M3: out-of-loop deblocking in use
#define M4DC_DYN 0x048u                // M3: the 12 words of the dynamic parameters
#define M4DC_PIC_INFO 0x078u           // two signed bytes of picture information
#define M4DC_COUNT 0x07Cu              // pictures decoded in the stream (16 bits)
#define M4DC_MAGIC 0x4D345344u         // "DS4M"

// Picture status bits (M4DA_PIC_STATUS).
#define M4DS_NOT_CODED (1u << 0)
#define M4DS_SHORT_DATA (1u << 2)      // with M4DS_INCOMPLETE: insufficient data
#define M4DS_INCOMPLETE (1u << 3)
#define M4DS_FATAL (1u << 4)

// Tiled-container codes: memory type << 14; raw memory carries its pitch in
// the low 14 bits.
#define M4D_CODE_TILED8 0x4000u
#define M4D_CODE_TILED16 0x8000u
