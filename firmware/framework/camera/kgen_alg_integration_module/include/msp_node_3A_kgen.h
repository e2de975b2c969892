// The statistics-generator pipe nodes of the still-capture pipes:
// "MSP.NODE.3A_KGEN" (continuous frames), "MSP.NODE.3A_KGEN_FLASH" (a flash
// capture, or a main capture when the generator refuses the flash
// capture; it advances the exposure-bracket index), "MSP.NODE.3A_KGEN_PREFLASH"
// (the preflash sequence) and "MSP.NODE.3A_KGEN_stereo" (the two-camera
// generator). The one-camera nodes drive the "MSP.3A_KGEN" provider the
// use case made (OWNER_DATA's h3AKgen), one generator pass per frame; the
// two-camera node makes its own "MSP.3A_KGEN_stereo".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "camera_fw.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_3A_kgen.h"

extern "C" {

// The slots of the open record's offset list: the previous stage's copy of
// the configuration record (the flash node's P), the configuration record
// R, the statistics record T (MSP_3A_KGEN_AEWB_RECORD), two not read.
enum {
    MSP_NODE_3A_KGEN_SLOT_PREVIOUS = 0,
    MSP_NODE_3A_KGEN_SLOT_CONFIG = 1,
    MSP_NODE_3A_KGEN_SLOT_STATS = 2,
    MSP_NODE_3A_KGEN_SLOTS = 5,
};
#define MSP_NODE_3A_KGEN_STEREO_SLOTS 7u

#define MSP_NODE_3A_KGEN_RESULT_WORDS 11u
#define MSP_NODE_3A_KGEN_RESULT_METADATA 0x1u

typedef struct MSP_NODE_3A_KGEN_PRIVATE {
    MSP_HANDLE hProvider;  // set by the start command
    uint32_t aOffsets[MSP_NODE_3A_KGEN_SLOTS];
    // The flash node's capture plan row: the frame the capture node takes
    // (the set's copy points at it until the next set).
    CAMERA_FRAME_RECORD tCaptureRow;
    // The flash settings the flash capture's steps gave (bit 0 flash
    // setting A, bit 1 flash setting B, as the generator's update mask):
    // they fire in the frame that ends the capture.
    uint32_t nFlashGroups;
    KgenFlashSetting tFlashA;
    KgenFlashSetting tFlashB;
    // The preflash node's plan of the pre-flash capture: one record per step
    // of the sequence the generator set up (the set's copy points at them
    // until the next set-up).
    CAMERA_FRAME_RECORD aPreflashRows[KGEN_MAX_STEPS];
    // Its 44-byte results rows (word 0 the wanted bits: bit 0 the frame's
    // sensor metadata; word 1 the delivered bits; word 2 the metadata state,
    // 3 present; words 3 and 8 the frame's gain step and exposure), which
    // the pre-flash capture node fills as it takes the frames.
    uint32_t aPreflashResults[KGEN_MAX_STEPS][MSP_NODE_3A_KGEN_RESULT_WORDS];
    // The AE/AWB set-up of each planned frame whose step measures the scene
    // (the step's window, as the ISP takes it): the rows point at them.
    H3A_AEWB_SETTINGS aPreflashAewb[KGEN_MAX_STEPS];
    H3A_PAXEL_SETTINGS aPreflashPaxel[KGEN_MAX_STEPS];
    H3A_BLACKLINE_SETTINGS aPreflashBlack[KGEN_MAX_STEPS];
    H3aAewbWindowConfig aPreflashWindow[KGEN_MAX_STEPS];   // the same window, as the generator reads it
    void* apPreflashStats[KGEN_MAX_STEPS];                 // the unpacked paxels (the node's, kept until deInit)
    // The statistics record made for the provider from a capture node's
    // AE/AWB record.
    MSP_3A_KGEN_AEWB_RECORD tStats;
} MSP_NODE_3A_KGEN_PRIVATE;

typedef struct MSP_NODE_3A_KGEN_STEREO_PRIVATE {
    MSP_HANDLE hProvider;
    MSP_APPCBPARAM_TYPE tCallback;  // {the node, a callback that swallows the provider's events}
    uint32_t aOffsets[MSP_NODE_3A_KGEN_STEREO_SLOTS];
} MSP_NODE_3A_KGEN_STEREO_PRIVATE;

// The start argument (the pipe's start record): the configuration record
// and two words handed to the provider.
typedef struct MSP_NODE_3A_KGEN_START {
    OWNER_DATA* pConfig;
    uint32_t nWordA;
    uint32_t nWordB;
} MSP_NODE_3A_KGEN_START;

MSP_ERROR_TYPE MSP_NODE_3A_KGEN_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_3A_KGEN_FLASH_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_3A_KGEN_PREFLASH_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_3A_KGEN_stereo_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
