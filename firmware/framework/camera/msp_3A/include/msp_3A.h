// The 3A providers "MSP.3A" (one camera) and "MSP.3A_stereo" (two cameras):
// each wraps one 3A framework for the 3A pipe node that owns it. Every
// operation takes the provider's mutex, first copies the node's flagged
// pending blocks into the framework, then acts; after each command and
// frame the pipe's OWNER_DATA gets the newest ISP settings record of the
// HAL's ring (block pointers, or-ed and mirrored update masks, the sensor
// exposure and gain request, the light requests).
//
// Nothing is module-wide: two one-camera providers run side by side, each
// with its own framework, mutex and state.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_front_end.h"
#include "msp.h"
#include "omx_iss_cam.h"

extern "C" {

// ---- the pending configuration ----------------------------------------------------------
//
// Written by the 3A node only; every block begins with its flag byte,
// which the node sets when it changes the block and the provider clears
// when it has copied the block.

typedef struct MSP_3A_RECT {
    int32_t nLeft;
    int32_t nTop;
    int32_t nWidth;
    int32_t nHeight;
} MSP_3A_RECT;

typedef struct MSP_3A_GEOMETRY_BLOCK {
    uint8_t bFlag;
    MSP_3A_RECT tRectA;      // {0, 0, frame width, frame height}
    MSP_3A_RECT tRectB;      // the aspect-fitted window (the frame while its width is 0)
    MSP_3A_RECT tRectC;      // {0, 0, the two aspect terms}
    uint16_t nModeTiming;    // the sensor mode's timing value
    uint32_t nLineTime;      // line length (pixels) x 10^8 / pixel clock: 10 ns units
    uint32_t nPixelClock;    // Hz
} MSP_3A_GEOMETRY_BLOCK;

// The sensor exposure (us) and gain (the sensor's gain step) in effect for
// the frame's statistics; used by the framework in the frame that brought it.
typedef struct MSP_3A_EXPOSURE_HINT_BLOCK {
    uint8_t bFlag;
    uint32_t nExposure;
    uint16_t nGain;
} MSP_3A_EXPOSURE_HINT_BLOCK;

typedef struct MSP_3A_WINDOW_RECORD {
    uint8_t bValid;
    MSP_3A_RECT tRect;
} MSP_3A_WINDOW_RECORD;

typedef struct MSP_3A_FRAME_BLOCK {
    uint8_t bFlag;
    uint32_t nWord;
    uint16_t nFirst;
    uint16_t nSecond;
} MSP_3A_FRAME_BLOCK;

typedef struct MSP_3A_RESERVED_BLOCK {
    uint8_t bFlag;
    uint32_t aWords[4];
} MSP_3A_RESERVED_BLOCK;

typedef struct MSP_3A_FRAME_RATE_BLOCK {
    uint8_t bFlag;
    uint32_t nOne;  // 1
    uint32_t nFps;  // whole frames per second
} MSP_3A_FRAME_RATE_BLOCK;

#define MSP_3A_FACE_RECTS 10u
// Rectangles in a frame of 256 x 256 units; the count is at most 10.
typedef struct MSP_3A_FACE_BLOCK {
    uint8_t bFlag;
    MSP_3A_RECT aRects[MSP_3A_FACE_RECTS];
    uint32_t nCount;
    uint32_t nZero;
} MSP_3A_FACE_BLOCK;

typedef struct MSP_3A_FOCUS_REGION_BLOCK {
    uint8_t bFlag;
    int32_t aWindow[4];       // the 3A group's focus region
    uint32_t aFurther[36];
    uint32_t nValid;          // 1
} MSP_3A_FOCUS_REGION_BLOCK;

typedef struct MSP_3A_PENDING_CONFIG {
    MSP_3A_GEOMETRY_BLOCK tGeometry;
    MSP_3A_EXPOSURE_HINT_BLOCK tExposureHint;
    MSP_3A_WINDOW_RECORD aWindows[3];  // not copied by the provider
    MSP_3A_FRAME_BLOCK tFrameInfo;
    MSP_3A_FRAME_BLOCK tFrameTiming;
    MSP_3A_RESERVED_BLOCK tReserved;
    MSP_3A_FRAME_RATE_BLOCK tFrameRate;
    MSP_3A_FACE_BLOCK tFaces;
    MSP_3A_FOCUS_REGION_BLOCK tFocusRegion;
} MSP_3A_PENDING_CONFIG;

// The two-camera record: one more three-word member after the hint.
typedef struct MSP_3A_STEREO_PENDING_CONFIG {
    MSP_3A_GEOMETRY_BLOCK tGeometry;
    MSP_3A_EXPOSURE_HINT_BLOCK tExposureHint;
    uint32_t aExtra[3];
    MSP_3A_WINDOW_RECORD aWindows[3];
    MSP_3A_FRAME_BLOCK tFrameInfo;
    MSP_3A_FRAME_BLOCK tFrameTiming;
    MSP_3A_RESERVED_BLOCK tReserved;
    MSP_3A_FRAME_RATE_BLOCK tFrameRate;
    MSP_3A_FACE_BLOCK tFaces;
    MSP_3A_FOCUS_REGION_BLOCK tFocusRegion;
} MSP_3A_STEREO_PENDING_CONFIG;

static_assert(sizeof(MSP_3A_RECT) == 16, "rectangles of four words");
static_assert(sizeof(MSP_3A_GEOMETRY_BLOCK) == 64 && offsetof(MSP_3A_GEOMETRY_BLOCK, tRectA) == 4 &&
                  offsetof(MSP_3A_GEOMETRY_BLOCK, nModeTiming) == 52 && offsetof(MSP_3A_GEOMETRY_BLOCK, nLineTime) == 56 &&
                  offsetof(MSP_3A_GEOMETRY_BLOCK, nPixelClock) == 60,
              "the geometry block");
static_assert(sizeof(MSP_3A_EXPOSURE_HINT_BLOCK) == 12 && offsetof(MSP_3A_EXPOSURE_HINT_BLOCK, nGain) == 8,
              "the exposure hint");
static_assert(sizeof(MSP_3A_WINDOW_RECORD) == 20 && sizeof(MSP_3A_FRAME_BLOCK) == 12 &&
                  sizeof(MSP_3A_RESERVED_BLOCK) == 20 && sizeof(MSP_3A_FRAME_RATE_BLOCK) == 12,
              "the small blocks");
static_assert(sizeof(MSP_3A_FACE_BLOCK) == 172 && offsetof(MSP_3A_FACE_BLOCK, nCount) == 164, "the face regions");
static_assert(sizeof(MSP_3A_FOCUS_REGION_BLOCK) == 168 && offsetof(MSP_3A_FOCUS_REGION_BLOCK, nValid) == 164,
              "the focus region");
static_assert(offsetof(MSP_3A_PENDING_CONFIG, tExposureHint) == 64 && offsetof(MSP_3A_PENDING_CONFIG, aWindows) == 76 &&
                  offsetof(MSP_3A_PENDING_CONFIG, tFrameInfo) == 136 && offsetof(MSP_3A_PENDING_CONFIG, tFrameTiming) == 148 &&
                  offsetof(MSP_3A_PENDING_CONFIG, tReserved) == 160 && offsetof(MSP_3A_PENDING_CONFIG, tFrameRate) == 180 &&
                  offsetof(MSP_3A_PENDING_CONFIG, tFaces) == 192 && offsetof(MSP_3A_PENDING_CONFIG, tFocusRegion) == 364 &&
                  sizeof(MSP_3A_PENDING_CONFIG) == 532,
              "the one-camera pending record");
static_assert(offsetof(MSP_3A_STEREO_PENDING_CONFIG, aExtra) == 76 &&
                  offsetof(MSP_3A_STEREO_PENDING_CONFIG, aWindows) == 88 &&
                  sizeof(MSP_3A_STEREO_PENDING_CONFIG) == 544,
              "the two-camera pending record");

// The application data the node gives its provider.
typedef struct MSP_3A_NODE_LINK {
    MSP_HANDLE hNode;
    uint32_t nReserved;  // 0
    void* pWorkBlock;    // begins with the pending record
} MSP_3A_NODE_LINK;
static_assert(sizeof(void*) != 4 || sizeof(MSP_3A_NODE_LINK) == 12, "three words");

// Open, control and config parameter.
typedef struct MSP_3A_PARAM {
    void* pPending;          // MSP_3A_PENDING_CONFIG (two-camera: MSP_3A_STEREO_PENDING_CONFIG)
    OWNER_DATA* pConfig;
} MSP_3A_PARAM;

// Process record of the one-camera provider.
typedef struct MSP_3A_PROCESS_PARAM {
    OWNER_DATA* pConfig;
    uint32_t nAewbBuffer;    // addresses
    uint32_t nAfBuffer;
    uint64_t nTimeUs;
    uint16_t nFrame;
} MSP_3A_PROCESS_PARAM;

// Process record of the two-camera provider (it has no frame number).
typedef struct MSP_3A_STEREO_PROCESS_PARAM {
    OWNER_DATA* pConfig;
    uint32_t nAewbBuffer[2];  // first, second camera
    uint32_t nAfBuffer[2];
    uint64_t nTimeUs[2];
} MSP_3A_STEREO_PROCESS_PARAM;

// Query 108's record.
typedef struct MSP_3A_SCENE_REQUEST {
    Cam2ASettings tInput;
    Cam2ASettings tOutput;
    uint32_t bDone;
} MSP_3A_SCENE_REQUEST;

// Query 101 of the two-camera provider.
typedef struct MSP_3A_STATUS_PAIR {
    Cam2AStatus* pFirst;
    Cam2AStatus* pSecond;
} MSP_3A_STATUS_PAIR;

// ---- control commands and query indexes -------------------------------------------------

#define CAM3A_CMD_START_AEWB 0u
#define CAM3A_CMD_STOP_AEWB 1u
#define CAM3A_CMD_START_AF 20u
#define CAM3A_CMD_STOP_AF 21u

#define MSP_3A_QUERY_MAKERNOTE 100u
#define MSP_3A_QUERY_STATUS 101u
#define MSP_3A_QUERY_SETTINGS 102u
#define MSP_3A_QUERY_HWSETS 103u
#define MSP_3A_QUERY_STORE_CTX 104u
#define MSP_3A_QUERY_RESTORE_CTX 105u
#define MSP_3A_QUERY_CTX_SIZE 106u
#define MSP_3A_QUERY_MAKERNOTE_SIZE 107u
#define MSP_3A_QUERY_SCENE_SETTINGS 108u

// The exposure-report word that marks a frame without a report.
#define MSP_3A_NO_EXPOSURE_REPORT 0xDADACECEu

// The camera firmware's exposure set (config 6) the start command sends.
#define MSP_3A_CAMERAFW_SET_EXPOSURE 6u

// The framework camera names.
#define MSP_3A_CAMERA_NAME "Virezav"
#define MSP_3A_STEREO_FIRST_NAME "Gnopfxu"
#define MSP_3A_STEREO_SECOND_NAME "Dizevozuz"

// ---- the sensor's gain steps ---------------------------------------------------------------

#define MSP_3A_GAIN_STEPS 128u
// The gain of each of the sensor's gain steps, tenths of EV; no steps: the
// values pass unchanged.
typedef struct MSP_3A_GAIN_TABLE {
    uint32_t nSteps;
    int16_t aTenths[MSP_3A_GAIN_STEPS];
} MSP_3A_GAIN_TABLE;

// The gain step's tenths of EV (a step beyond the table: the last step's).
int32_t MSP_3A_GainStepToTenths(const MSP_3A_GAIN_TABLE* table, uint32_t step);
// The step whose gain is nearest to `tenths` (the lower one on a tie).
uint32_t MSP_3A_TenthsToGainStep(const MSP_3A_GAIN_TABLE* table, int32_t tenths);
// The gain table of the camera in force: the sensor module of OWNER_DATA's
// selected socket, from the sensor provider's table.
void MSP_3A_LoadGainTable(const OWNER_DATA* config, MSP_3A_GAIN_TABLE* table);
// The gain table of the sensor module on socket `socket` (0 or 1).
void MSP_3A_LoadSocketGainTable(const OWNER_DATA* config, uint32_t socket, MSP_3A_GAIN_TABLE* table);

// ---- the providers' records -----------------------------------------------------------------

typedef struct MSP_3A_PRIVATE {
    uint8_t nState;                  // 2 after an init in profile 0 or 2
    Cam3AFwHandle* hFramework;
    MSP_3A_PENDING_CONFIG* pPending;
    uint8_t bFrameworkCreated;
    OWNER_DATA* pConfig;
    void* hMutex;
    // Of this handle, kept beside the fields above.
    uint8_t bStarted;                // the first frame after open has been taken
    MSP_3A_PENDING_CONFIG tMirror;   // the blocks as the framework has them
    MSP_3A_GAIN_TABLE tGains;
} MSP_3A_PRIVATE;
static_assert(offsetof(MSP_3A_PRIVATE, hFramework) == sizeof(void*) &&
                  offsetof(MSP_3A_PRIVATE, pPending) == 2 * sizeof(void*) &&
                  offsetof(MSP_3A_PRIVATE, bFrameworkCreated) == 3 * sizeof(void*) &&
                  offsetof(MSP_3A_PRIVATE, pConfig) == 4 * sizeof(void*) &&
                  offsetof(MSP_3A_PRIVATE, hMutex) == 5 * sizeof(void*),
              "the provider's record: state, framework, pending, created byte, configuration, mutex");

typedef struct MSP_3A_STEREO_PRIVATE {
    uint8_t nState;
    Cam3AStereoFwHandle* hFramework;
    MSP_3A_STEREO_PENDING_CONFIG* pPending;
    uint8_t bFrameworkCreated;
    OWNER_DATA* pConfig;
    void* hMutex;
    uint8_t bStarted;
    uint16_t aFrame[2];                        // each camera's frame counter
    MSP_3A_STEREO_PENDING_CONFIG aMirror[2];   // each camera's copy
    MSP_3A_GAIN_TABLE aGains[2];               // each camera's sensor gain steps (sockets 0 and 1)
} MSP_3A_STEREO_PRIVATE;
static_assert(offsetof(MSP_3A_STEREO_PRIVATE, hMutex) == 5 * sizeof(void*), "the same six fields first");

// ---- the operations ---------------------------------------------------------------------

MSP_ERROR_TYPE MSP_3A_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_3A_stereo_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// Copies each flagged block into the framework (the handle's mirror and the
// manager context's fields it feeds) and clears its flag; an unflagged
// exposure hint clears the framework's.
void MSP_3A_ApplyPendingConfig(MSP_3A_PRIVATE* p, MSP_3A_PENDING_CONFIG* pending);
// OWNER_DATA's ISP output from the newest ring record; the record's masks
// are cleared (a block is reported changed once).
void MSP_3A_FillIspOutput(MSP_3A_PRIVATE* p, OWNER_DATA* config);

void MSP_3A_stereo_ApplyPendingConfig(MSP_3A_STEREO_PRIVATE* p, MSP_3A_STEREO_PENDING_CONFIG* pending);
void MSP_3A_stereo_FillIspOutput(MSP_3A_STEREO_PRIVATE* p, OWNER_DATA* config);
// One camera's sensor triple and ISP output from a ring record, which is consumed.
void MSP_3A_stereo_FillIspBlockPointers(uint32_t* sensorTriple, ISP_SETTINGS* output, HalIpipeRecord* record);

}  // extern "C"
