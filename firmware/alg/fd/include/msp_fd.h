// "MSP.FD": runs the face-detect engine on a 320 x 240 luma picture and
// returns the faces it found. Port 0 descriptors carry the picture (plane
// 0) and the engine's work area (plane 1), port 1 descriptors the result
// buffer (plane 0, an FD_FACE_RESULTS); the second of a pair runs the
// engine, and both are reported with MSP_DATA_EVENT (values 0 and 1).
// Profiles 0 and 2 hold the engine through the resource manager (id 6),
// profile 1 drives it without.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"
#include "csl_fd.h"
#include "msp_buffer.h"
#include "resource_manager.h"

extern "C" {

#define FD_PICTURE_WIDTH 320u
#define FD_PICTURE_HEIGHT 240u
#define FD_MAX_FACES 35u
// The bound on one run: board time after which a run that raised no
// completion counts as failed (face count 0).
#define FD_RUN_TIMEOUT_MS 1000u

typedef struct FD_ROI {
    uint32_t ulStartX;  // 0 to 160
    uint32_t ulStartY;  // 0 to 120
    uint32_t ulSizeX;
    uint32_t ulSizeY;
} FD_ROI;

typedef struct FD_OPEN_PARAMS {
    uint32_t ulThreshold;   // 0 to 9
    uint32_t ulWidth;       // 320
    uint32_t ulHeight;      // 240
    uint8_t ucMinFaceSize;  // 0 to 3
    uint8_t ucDirection;    // 0 to 2
    FD_ROI* ptRoi;
} FD_OPEN_PARAMS;

typedef struct FD_FACE {
    uint16_t usCenterX, usCenterY, usConfidence, usSize, usAngle;
} FD_FACE;

// The result buffer: the count as the engine reports it (it may exceed
// 35), then the first min(count, 35) faces.
typedef struct FD_FACE_RESULTS {
    uint16_t usCount;
    FD_FACE atFaces[FD_MAX_FACES];
} FD_FACE_RESULTS;
static_assert(sizeof(FD_FACE_RESULTS) == 352, "the result buffer is 352 bytes");

// Config indexes; the record is read at the width given.
enum {
    FD_CONFIG_DIRECTION = 0,  // u8, below 3
    FD_CONFIG_THRESHOLD = 1,  // u32, below 10
    FD_CONFIG_MINSIZE = 2,    // u8, below 4
    FD_CONFIG_ROI = 3,        // FD_ROI, start X at most 160, start Y at most 120
};

typedef struct FD_PARAMS {
    uint32_t ulThreshold;
    uint8_t ucMinFaceSize;
    uint8_t ucDirection;
    FD_ROI* ptRoi;  // the provider's own region
} FD_PARAMS;

typedef struct FD_PRIVATE {
    FD_PARAMS* ptParams;
    MSP_BUFFER_TYPE* ptInput;
    MSP_BUFFER_TYPE* ptOutput;
    uint8_t ucDirectionPending, ucThresholdPending, ucMinSizePending, ucRoiPending;
    uint8_t ucMode;  // 2: with the resource manager (profiles 0 and 2); 1: without (profile 1)
    RM_ClientHandle* hRmClient;
    RM_ResourceHandle* hRmResource;
    uint8_t ucAcquired;  // the resource is held (from open to close)
} FD_PRIVATE;

// Init: profiles 0 to 2. A failing step is undone and its status returned
// (770 for memory, 2 for a resource-manager step); the operations are then
// left unfilled.
MSP_ERROR_TYPE MSP_FD_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_FD_InitializeParams(FD_PARAMS* params);

// The application layer: one engine, one set of globals. Each returns 0,
// or -6 after a failed register access.
int32_t app_fd_init(FD_PARAMS* params);
int32_t app_fd_Addr_init(MSP_BUFFER_TYPE* picture);
int32_t fd_execute(void);
int32_t fd_config_direction_update(FD_PRIVATE* p);
int32_t fd_config_threshold_update(FD_PRIVATE* p);
int32_t fd_config_minfacesize_update(FD_PRIVATE* p);
int32_t fd_config_ROI_update(FD_PRIVATE* p);
int32_t FD_ReadFaceResults(FD_FACE_RESULTS* results);
// The completion handler: acknowledges the engine's interrupt 0 and
// releases the face-detect semaphore.
void app_fd_isr(void);
// The engine's register handle (NULL while no engine is set up) and the
// application layer's semaphore and flags.
CSL_UnitObj* app_fd_handle(void);
MSP_ERROR_TYPE app_fd_sem_create(void);
MSP_ERROR_TYPE app_fd_sem_delete(void);
void app_fd_free(void);
extern uint8_t bFdPictureReady, bFdResultReady;

}  // extern "C"
