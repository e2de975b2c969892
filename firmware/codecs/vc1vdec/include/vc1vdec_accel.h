// The VC-1 decoder's layout in accelerator memory, shared by the library
// (firmware/codecs/vc1vdec) and the accelerator model's VC-1 personality;
// see sim/mvxhd/INTERFACE.md ("Codec: the VC-1 decoder").
#pragma once
#include <cstdint>

// Accelerator memory (offsets from the memory base).
#define VC1A_BOOT1 0x00000u             // bytes: 1 once each program started
#define VC1A_BOOT2 0x00001u
#define VC1A_BOOT_CONCEAL 0x00002u
#define VC1A_START 0x00004u             // byte: 1 starts a picture
#define VC1A_CONTEXT 0x00010u
#define VC1A_STAGING 0x10000u
#define VC1A_CONCEAL_STAGING 0x2B000u
#define VC1A_CONCEAL_PROG 0x32D00u
#define VC1A_DATA_B 0x354E0u
#define VC1A_DATA_A 0x38700u
#define VC1A_TRACE_RECORD 0x3E001u
#define VC1_CONTEXT_SIZE 3416u
#define VC1_TRACE_RECORD 288u
#define VC1_TRACE_HEADER 48u

// Decoder context fields (offsets in the 3416 bytes). "acc": written by
// the controllers.
#define VC1C_EXTERR 0x000u
#define VC1C_DETAIL1 0x004u             // four detail words
#define VC1C_ERROR_FLAG 0x014u          // acc: 1 when the picture had errors
#define VC1C_WIDTH 0x018u               // acc: decoded picture size
#define VC1C_HEIGHT 0x01Cu
#define VC1C_PAD_X 0x020u               // acc: padding of the picture in its planes
#define VC1C_PAD_Y 0x024u
#define VC1C_PICTURE_TYPE 0x028u        // acc: 0 I, 1 P, 2 B, 3 BI, 4 skipped
#define VC1C_INTERLACE 0x02Cu           // acc: 0 progressive, 1 interlaced frame, 2/3 fields top/bottom first
#define VC1C_RANGE_LUMA 0x030u          // acc: range mapping (-1 none), range reduction
#define VC1C_RANGE_CHROMA 0x034u
#define VC1C_RANGE_REDUCTION 0x038u
#define VC1C_ASPECT_W 0x03Cu            // acc: sample aspect ratio
#define VC1C_ASPECT_H 0x040u
#define VC1C_RATE_NUM 0x044u            // acc: frame rate numerator and denominator
#define VC1C_RATE_DEN 0x048u
#define VC1C_BIT_RATE 0x04Cu
#define VC1C_OUTPUT_ID 0x050u           // acc: the id to display (0: none)
#define VC1C_FREE_IDS 0x054u            // acc: four ids no longer referenced
#define VC1C_DISPLAY 0x064u             // acc: 1 when a picture is to be displayed
#define VC1C_CONSUMED 0x068u            // acc: bytes of the field or frame
#define VC1C_HEADER_SEEN 0x06Cu         // acc: 1 once a header-only decode read the sequence header
#define VC1C_MB_INFO 0x070u             // macroblock information requested
#define VC1C_TRANSCODE 0x074u           // operating mode 2
#define VC1C_HEADER_ONLY 0x078u
#define VC1C_DISPLAY_DELAY 0x07Cu       // set up at the first picture
#define VC1C_DISPLAY_MODE 0x080u
#define VC1C_OPMODE 0x084u
#define VC1C_WORD2 0x088u
#define VC1C_FLUSH 0x08Cu               // 1: flush mode
#define VC1C_REF0 0x090u                // acc: the two reference ids and the held one
#define VC1C_REF1 0x094u
#define VC1C_HELD 0x098u
#define VC1C_IN_PHYS 0x0A0u
#define VC1C_IN_HOST 0x0A4u
#define VC1C_BYTES 0x0A8u
#define VC1C_IN_TYPE 0x0ACu
#define VC1C_INPUT_ID 0x0B0u
#define VC1C_Y_HOST 0x0B4u
#define VC1C_Y_PHYS 0x0B8u
#define VC1C_UV_HOST 0x0BCu
#define VC1C_UV_PHYS 0x0C0u
#define VC1C_MB_HOST 0x0C4u
#define VC1C_MB_PHYS 0x0C8u
#define VC1C_CONTAINER 0x0CCu           // 0x4000 tiled luma, | 0x4000 / 0x8000 tiled chroma
#define VC1C_REGION 0x0D0u              // 7, or the 512 MB region of the tiled luma
#define VC1C_DISPLAY_WIDTH 0x0D4u
#define VC1C_Y_PITCH 0x0D8u
#define VC1C_UV_PITCH 0x0DCu
#define VC1C_SESSION 0x0E0u             // acc: the personality's session (magic, number, pictures)
#define VC1C_OUT_Y 0x0F0u               // acc: the planes of the picture to display
#define VC1C_OUT_UV 0x0F4u
#define VC1C_HELD_Y 0x0F8u              // acc: the planes of the held reference
#define VC1C_HELD_UV 0x0FCu
#define VC1C_SLICES 0x100u              // acc: count, then entries (first macroblock | decoded << 31)
#define VC1_SLICES_MAX 67u
#define VC1C_CONCEAL_TABLE 0x210u       // 8 bytes, then 30 entries 8 bytes apart
#define VC1C_CONCEAL_WORD 0x310u        // 1: conceal; the controller clears it when done
#define VC1C_REG_BASE 0x314u
#define VC1C_AREAS 0x318u               // eight controller-side addresses (0x80xxxx)
#define VC1C_REFPTRS 0x338u             // four reference pointers
#define VC1C_OUT_TYPE 0x348u            // acc: picture type and error flag of the picture to display
#define VC1C_OUT_STATUS 0x34Cu
#define VC1C_HELD_TYPE 0x350u           // acc: the same of the held reference
#define VC1C_HELD_STATUS 0x354u
#define VC1C_SEQ_INTERLACE 0x358u       // acc: the sequence header's interlace flag

// The completion codes of the controllers.
#define VC1_CODE_PICTURE 3u
#define VC1_CODE_CONCEALED 5u
// Session magic of the personality ("VC1S").
#define VC1_SESSION_MAGIC 0x53314356u
