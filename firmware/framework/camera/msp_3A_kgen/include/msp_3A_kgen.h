// The statistics-generator providers "MSP.3A_KGEN" (one camera) and
// "MSP.3A_KGEN_stereo" (two cameras): each wraps a statistics-parameter
// generator for the still-capture pipes. The one-camera provider is
// started and stopped by its nodes (nested starts share one generator),
// configured for each capture with the generator mode the node asks for,
// and runs the generator once per frame: the output goes into the
// provider's ISP settings record and its HAL ring, and the pipe's
// OWNER_DATA gets the newest ring record in the same form as the 3A
// provider gives it (block pointers, update masks - replaced, not merged -
// and the sensor exposure and gain, in microseconds and tenths of EV: the
// capture nodes turn the gain into the sensor's step).
//
// Nothing is module-wide: the generator's framework state is its own and
// never reaches a 3A provider's framework running beside it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kgenerator.h"
#include "msp.h"
#include "msp_node_3A.h"
#include "omx_iss_cam.h"

extern "C" {

// ---- what the nodes give ------------------------------------------------------------------

// Control parameter of the one-camera provider: two words kept from every
// command, and the pipe's configuration record.
typedef struct MSP_3A_KGEN_CONTROL_PARAM {
    uint32_t nWord0;
    uint32_t nWord1;
    OWNER_DATA* pConfig;
} MSP_3A_KGEN_CONTROL_PARAM;

// Config parameter: config mode 0 preflash, 1 flash capture, 2 main
// capture, 3 continuous (generator mode = config mode + 1; other modes 0).
typedef struct MSP_3A_KGEN_CONFIG_PARAM {
    uint8_t nMode;
    OWNER_DATA* pConfig;
} MSP_3A_KGEN_CONFIG_PARAM;

#define MSP_3A_KGEN_MODE_PREFLASH 0u
#define MSP_3A_KGEN_MODE_FLASH 1u
#define MSP_3A_KGEN_MODE_MAIN 2u
#define MSP_3A_KGEN_MODE_CONTINUOUS 3u

// The statistics record of a capture frame, as the capture node fills it:
// the frame and its statistics rectangle, the binning, the H3A window the
// statistics were gathered with, the statistics (the ISP's AE/AWB paxel
// records, the sums in the sensor's 2 x 2 cell order, copied without
// reordering), the flash-capture step (negative: none), the stage
// requests (bit 3 describe the statistics, bit 2 build the exposure
// input), the exposure and gain the frame was
// taken with (microseconds, tenths of EV), the sensor mode's sensitivity
// and the frame's faces (or none). Its first word is its tag: a pipe's
// statistics slot may hold the capture nodes' 20-byte AE/AWB record
// {rectangle, buffer} instead, which the generator nodes translate.
#define MSP_3A_KGEN_AEWB_TAG 0x4B474E54u
typedef struct MSP_3A_KGEN_AEWB_RECORD {
    uint32_t nTag = MSP_3A_KGEN_AEWB_TAG;
    uint32_t nFrameWidth;
    uint32_t nFrameHeight;
    MSP_3A_RECT tRect;
    uint32_t nHBinning;
    uint32_t nVBinning;
    H3aAewbWindowConfig tWindow;
    void* pStatistics;
    uint32_t bPresent;
    int32_t nFlashStep;
    uint32_t nStageRequest;
    uint32_t nExposure;
    uint16_t nGain;
    uint32_t nSensitivity;
    const FD_FACE_LIST* pFaces;
} MSP_3A_KGEN_AEWB_RECORD;

// Process record: {configuration record, statistics record}.
typedef struct MSP_3A_KGEN_PROCESS_PARAM {
    OWNER_DATA* pConfig;
    MSP_3A_KGEN_AEWB_RECORD* pStats;
} MSP_3A_KGEN_PROCESS_PARAM;

// ---- the capture slots ----------------------------------------------------------------------

#define MSP_3A_KGEN_SLOTS 10u

// What a frame's output passes on for its step, by update-mask bit: flash
// setting A (bit 0), flash setting B (bit 1), the sensor exposure and gain
// (bit 2), and for bit 3 the H3A window with a statistics buffer of the
// size the output gives (buffer 0).
typedef struct MSP_3A_KGEN_SLOT_FIELDS {
    uint32_t nGroups;  // the update-mask bits carried
    KgenFlashSetting tFlashA;
    KgenFlashSetting tFlashB;
    uint32_t nExposure;
    uint32_t nGain;
    H3aAewbWindowConfig tWindow;
    uint32_t nStatisticsSize;
} MSP_3A_KGEN_SLOT_FIELDS;
typedef struct MSP_3A_KGEN_SLOT_PARAMS {
    MSP_3A_KGEN_SLOT_FIELDS t;
    uint8_t aReserved[264 - sizeof(MSP_3A_KGEN_SLOT_FIELDS)];
} MSP_3A_KGEN_SLOT_PARAMS;
static_assert(sizeof(MSP_3A_KGEN_SLOT_PARAMS) == 264, "264 bytes");

// The step's generator state and where it stands.
typedef struct MSP_3A_KGEN_SLOT_FLAGS {
    KgenState tState;
    uint32_t nMode;
    uint32_t nStep;
    uint32_t nDone;
    uint32_t aReserved[3];
} MSP_3A_KGEN_SLOT_FLAGS;
static_assert(sizeof(MSP_3A_KGEN_SLOT_FLAGS) == 44, "eleven words");

typedef struct MSP_3A_KGEN_SLOT {
    void* apBuffers[3];
    MSP_3A_KGEN_SLOT_PARAMS tParams;
    MSP_3A_KGEN_SLOT_FLAGS tFlags;
} MSP_3A_KGEN_SLOT;

// ---- the providers' records -----------------------------------------------------------------

// The fields of KgenControlParams config does not name come from the copy
// of OWNER_DATA's Cam2AStatus: the capture exposure compensation is its
// ae.ev_compensation (after the bracketing offset), the detected flicker
// its ae.flicker_mode, the five exposure input words its ae.digital_gain
// and awb.gain_R, gain_Gr, gain_Gb, gain_B; the GBCE value, the
// preflash-forced word and the tuning word are 0.
typedef struct MSP_3A_KGEN_PRIVATE {
    uint32_t aStartWords[2];
    KgenContext* hGenerator;
    HalManager* hSystem;
    int32_t nStartCount;
    Cam3ASysServers tServers;
    KgenControlParams tControl;
    KgenInput tInput;
    Cam3AIspSettings tIsp;
    MSP_3A_KGEN_SLOT aSlots[MSP_3A_KGEN_SLOTS];
    // Of this handle, beside the fields above.
    SensorEepromImage tEeprom;
    KgenOutput tOutput;
} MSP_3A_KGEN_PRIVATE;
static_assert(offsetof(MSP_3A_KGEN_PRIVATE, hGenerator) == 8, "the start words, then the generator");

// The two-camera provider: opened with the pipe's configuration record
// (everything made, the generator run once), then one generator run per
// process with {configuration record, first camera's, second camera's
// statistics record}; both cameras' ISP outputs are the first camera's.
typedef struct MSP_3A_KGEN_STEREO_PRIVATE {
    HalManager* hSystem[2];
    KgenStereoContext* hGenerator;
    KgenInput aInput[2];
    KgenOutput aOutput[2];
    Cam3AIspSettings aIsp[2];
    uint8_t bStarted;
    // Of this handle, beside the fields above.
    Cam3ASysServers aServers[2];
    SensorEepromImage aEeprom[2];
    KgenStereoControl tControl;
} MSP_3A_KGEN_STEREO_PRIVATE;

MSP_ERROR_TYPE MSP_3A_kgen_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_3A_kgen_stereo_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The generator's flash timing values from a configuration record: A the
// frame period in microseconds, 4000000 / (frame rate >> 14) (0 when the
// divisor is 0), B the sensor timing value times its percentage / 100.
// The generator delays a flash pulse by A - exposure and makes it the
// exposure and B long.
void MSP_3A_kgen_FlashTiming(const OWNER_DATA* config, uint32_t* pA, uint32_t* pB);

// OWNER_DATA's ISP output from the newest record of a HAL ring: the
// record's masks replace the output's; the record's masks are consumed.
void MSP_3A_kgen_FillIspOutput(HalManager* hal, OWNER_DATA* config);
// The same for camera 0 or 1 of a pair (camera 1 into the second camera's
// ISP output, mirrors, sensor words and update code, its new exposure asked
// with OWNER_SENSOR_REQUEST_SECOND).
void MSP_3A_kgen_FillCameraIspOutput(HalManager* hal, OWNER_DATA* config, uint32_t camera);

}  // extern "C"
