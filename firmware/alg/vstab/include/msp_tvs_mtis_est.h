// "MSP.TVS_MTIS_EST": the motion-estimation provider of the one-camera
// stabiliser. Profiles 0 and 1 run the estimation in the task
// "MSP_TVS_MTIS", which waits for both sum buffers of a frame (port 0 the
// current frame's, port 1 the previous frame's), runs VidStab_Process and
// gives the buffers back through the MSP callback, the port-0 descriptor
// carrying the address of the frame's VIDSTAB_RESULT in its last word.
// Profile 2 keeps only a copy of its parameters.
#pragma once
#include <stdint.h>

#include "VK_VidStab.h"
#include "msp.h"

extern "C" {

#define MSP_TVS_MTIS_QUERY_UNKNOWN 0x101u  // 257: no such query index

// Task events.
#define TVS_MTIS_EV_INPUT 0x1000u
#define TVS_MTIS_EV_OUTPUT 0x100u
#define TVS_MTIS_EV_START 0x40u
#define TVS_MTIS_EV_EXIT 0x30u
#define TVS_MTIS_EV_ALL 0x1170u

typedef struct TVS_MTIS_PRIVATE {
    VIDSTAB_OPEN_PARAMS tOpenParams;
    void* hInputPipe;
    void* hOutputPipe;
    uint8_t ucMode;  // 1 task mode (profiles 0, 1), 2 profile 2
    VIDSTAB_STATE tState;
    void* pInputBuffer;
    void* pOutputBuffer;
    void* hEvent;
    void* hTask;
    void* hExitSemaphore;
    uint8_t bClosed;
    uint8_t bDeinitialised;
    // Of this provider: open has succeeded and close has not run yet.
    uint8_t bOpen;
} TVS_MTIS_PRIVATE;

// Config index 3.
typedef struct MTIS_PARAMS {
    uint16_t usFrameTime;
    int32_t lAnalogGain, lDigitalGain, lExposure;
    int16_t sMotionH8, sMotionV8;
    int32_t lBlurLimit, lMaxAnalogGain, lMaxDigitalGain, lMinExposure;
} MTIS_PARAMS;

// Config index 4: the new frame geometry.
typedef struct VS_GEOMETRY {
    int16_t sHeight, sWidth, sScaleV, sScaleH;
} VS_GEOMETRY;

// Query 0: the inputs, then the sixteen words.
typedef struct VS_SUMS_QUERY {
    int16_t sHeight, sWidth, sScaleV, sScaleH;
    uint8_t bCompute;
    VS_SUMS_CONFIG tConfig;
} VS_SUMS_QUERY;
static_assert(offsetof(VS_SUMS_QUERY, tConfig) == 12, "the words behind the inputs");

// Query 2.
typedef struct VS_MOTION_RECORD {
    int16_t sMotionV8, sMotionH8;
    int16_t asBlockV[VIDSTAB_NB], asBlockH[VIDSTAB_NB];
    int16_t sFrameTime;
    int32_t lMotion;
} VS_MOTION_RECORD;

// Query 6.
typedef struct VS_LIMITS_RECORD {
    int16_t sLargestH8, sLargestV8;
    int32_t lBlurLimit, lMaxAnalogGain, lMaxDigitalGain, lMinExposure;
} VS_LIMITS_RECORD;

MSP_ERROR_TYPE MSP_TVS_MTIS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_TVS_MTIS_open(MSP_HANDLE hMSP, void* pParams);
MSP_ERROR_TYPE MSP_TVS_MTIS_control(MSP_HANDLE hMSP, uint32_t tCmd, void* pParam);
MSP_ERROR_TYPE MSP_TVS_MTIS_process(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther);
MSP_ERROR_TYPE MSP_TVS_MTIS_config(MSP_HANDLE hMSP, uint32_t tIndex, void* pRecord);
MSP_ERROR_TYPE MSP_TVS_MTIS_query(MSP_HANDLE hMSP, uint32_t tIndex, void* pRecord);
MSP_ERROR_TYPE MSP_TVS_MTIS_close(MSP_HANDLE hMSP);
MSP_ERROR_TYPE MSP_TVS_MTIS_deInit(MSP_HANDLE hMSP);
// The three working memories of the state's memory table (15000 bytes
// external, 300 persistent, 10000 scratch); 770 when one fails, the earlier
// ones kept.
MSP_ERROR_TYPE MSP_TVS_MTIS_GetMemory(VIDSTAB_STATE* pState);
// The task's entry: argv is the MSP handle.
void MSP_TVS_MTIS_ProcessFunction(uint32_t argc, void* argv);

// Test hook: while set, the task, on its exit request, first waits on this
// semaphore (a task that does not confirm its exit in time).
void MSP_TVS_MTIS_TestHoldExit(void* hSemaphore);

}  // extern "C"
