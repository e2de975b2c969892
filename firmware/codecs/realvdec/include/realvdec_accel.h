// The RealVideo decoder's layout in accelerator memory, shared by the
// library (firmware/codecs/realvdec) and the accelerator model's RealVideo
// personality; see sim/mvxhd/INTERFACE.md ("Codec: the RealVideo decoder").
#pragma once
#include <cstdint>

#define RVA_CONTEXT 0x100u
#define RVA_SCRATCH 0x3000u
#define RVA_STOP (RVA_SCRATCH + 64u)    // the recovery stop request
#define RVA_STAGING 0x2F100u
#define RVA_STAGING2 0x2F120u
#define RVA_RECOVERY_STAGING 0x21000u
#define RV_CONTEXT_SIZE 2736u
#define RV_SEGMENTS_MAX 129u            // room from 0x084 to 0x288

#define RVC_VERSION 0x000u
#define RVC_SEGINFO 0x004u
#define RVC_TABLE_ADDR 0x064u
#define RVC_MAX_WIDTH 0x068u
#define RVC_MAX_HEIGHT 0x06Cu
#define RVC_SEGMENTS 0x084u
#define RVC_CONST_TABLES 0x288u         // twelve physical addresses
#define RVC_ACCEL_ID 0x648u
#define RVC_STARTED 0x64Cu
#define RVC_BYTES 0x69Cu
#define RVC_IN_PHYS 0x6D0u
#define RVC_Y_PHYS 0x6D8u
#define RVC_UV_PHYS 0x6DCu
#define RVC_WORK0_PHYS 0x6E0u
#define RVC_WORK1_PHYS 0x6E4u
#define RVC_MB_PHYS 0x700u
#define RVC_DELAY 0x708u
#define RVC_FRAME_TYPE 0x720u           // accelerator: 0 I, 2 P, other codes B
#define RVC_DECODED_WIDTH 0x724u        // accelerator
#define RVC_DECODED_HEIGHT 0x728u       // accelerator
#define RVC_CONSUMED 0x72Cu             // accelerator
#define RVC_FRAME_WIDTH 0x730u          // accelerator
#define RVC_FRAME_HEIGHT 0x734u         // accelerator
#define RVC_Y_PITCH 0x738u
#define RVC_UV_PITCH 0x73Cu
#define RVC_SEGMENT_COUNT 0x768u
#define RVC_STATUS_TABLE 0x830u
#define RVC_LUMA_WIDTH 0x948u
#define RVC_HEIGHT 0x950u
#define RVC_EXTERR 0x968u
#define RVC_HELD 0x96Cu
#define RVC_LATE_ARG 0x970u
#define RVC_REQUEST0 0x97Cu
#define RVC_REQUEST1 0x980u             // also the recovery status word
#define RVC_CODE 0x984u
#define RVC_FLAG0 0x98Cu
#define RVC_FLAG1 0x990u                // also the recovery word
#define RVC_EXTRA0 0x9DCu
#define RVC_DECODED_MARK 0x9E0u
#define RVC_RECOVERY 0x9E4u
#define RVC_EXTRA1 0x9E8u
#define RVC_SCRATCH 0x9F8u
#define RVC_LEVEL 0x9FCu
#define RVC_HISTORY 0xA00u
#define RVC_REG_BASE 0xA04u
#define RVC_MEM_BASE 0xA08u
#define RVC_RESET_CTL 0xA0Cu
#define RVC_DISPLAY_MODE 0xA10u
#define RVC_OPMODE 0xA14u
#define RVC_BANK0_ID 0xA3Cu
#define RVC_BANK1_ID 0xA40u
#define RVC_A44 0xA44u
#define RVC_BANK 0xA48u
#define RVC_IN_HOST 0xA54u
#define RVC_MB_HOST 0xA6Cu

// The twelve constant tables the controllers read in place (bytes).
#define RV_CONST_TABLE_SIZES {1024, 512, 2048, 256, 768, 1536, 384, 4096, 640, 896, 128, 3072}
