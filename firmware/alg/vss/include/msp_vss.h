// "MSP.VSS" (stereo video stabilisation, mode 0) and "MSP.SAC_SMAC" (stereo
// auto-convergence and misalignment estimation, mode 1): one provider over
// the one stereo stabilisation object that every instance of both names
// shares. The mode-1 instance owns the task "SMAC_ME_Task", which has the
// block-matching estimation run on the system core through notify event 7.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VK_stereoVidStab.h"
#include "msp.h"

extern "C" {

#define MSP_VSS_NOTIFY_EVENT 7u
#define MSP_VSS_NOTIFY_LINE 0u
#define MSP_VSS_MAX_REQUESTS 30u  // requests below this count start an estimation
#define MSP_VSS_CTRL_START 0u
#define MSP_VSS_CTRL_STOP 4u
#define MSP_VSS_CONFIG_CONVERGENCE 0u
#define MSP_VSS_CONFIG_SELECTED 1u
#define MSP_VSS_QUERY_GRID 0u

// The open parameters (both callers).
typedef struct MSP_VSS_OPEN_PARAM {
    MSP_HANDLE hDccServer;
    uint32_t nMarginH;  // percent (a byte in a word)
    uint32_t nMarginV;
    uint32_t nSmallWidth, nSmallHeight;
    uint32_t nFullWidth, nFullHeight;
    uint16_t nFrameWidth, nFrameHeight;
    uint16_t nRatioV, nRatioH;
} MSP_VSS_OPEN_PARAM;
static_assert(sizeof(void*) != 4 || (sizeof(MSP_VSS_OPEN_PARAM) == 36 && offsetof(MSP_VSS_OPEN_PARAM, nFrameWidth) == 28 &&
                                     offsetof(MSP_VSS_OPEN_PARAM, nRatioH) == 34),
              "the open record's offsets");

// The mode-1 process input.
typedef struct MSP_SAC_SMAC_INPUT {
    const uint8_t* pFullFirst;
    const uint8_t* pFullSecond;
    const uint16_t* pStatsFirst;
    const uint16_t* pStatsSecond;
    const uint8_t* pSmallFirst;
    const uint8_t* pSmallSecond;
    uint8_t bRequest;
} MSP_SAC_SMAC_INPUT;
static_assert(sizeof(void*) != 4 || offsetof(MSP_SAC_SMAC_INPUT, bRequest) == 24, "the request byte at 24");

typedef struct MSP_VSS_CONVERGENCE_CONFIG {
    uint16_t nMode;
    int16_t nManual;
} MSP_VSS_CONVERGENCE_CONFIG;

// Query index 0: the grid for a frame size.
typedef struct MSP_VSS_GRID_QUERY {
    uint16_t nHeight, nWidth, nRatioH, nRatioV;
    uint8_t aUnread[4];
    int16_t nError;
    uint8_t aUndefined[14];
    uint32_t aDescriptor[16];
} MSP_VSS_GRID_QUERY;
static_assert(sizeof(MSP_VSS_GRID_QUERY) == 92 && offsetof(MSP_VSS_GRID_QUERY, nError) == 12 &&
                  offsetof(MSP_VSS_GRID_QUERY, aDescriptor) == 28,
              "the query record: 12 bytes of question, 80 of answer");

// The record handed out with each mode-1 data event.
typedef struct MSP_VSS_DATA {
    int16_t* pLeft;
    int16_t* pRight;
    int32_t* pMisalign;
    uint32_t nMisalignSize;  // 16
} MSP_VSS_DATA;

typedef struct MSP_VSS_PRIVATE {
    VSS_OBJ* pObj;
    uint8_t nMode;
    void* hTask;
    void* hWake;     // bit 0 stop, bit 1 run one estimation
    void* hStopSem;  // posted by the task when it has ended
    MSP_VSS_DATA tData;
    uint32_t aSpare[2];
    uint8_t* pControl;
    uint32_t nRequests;
    volatile uint8_t bTaskEnded;  // the task has left (also when it could not set up its notify path)
} MSP_VSS_PRIVATE;

// The request record whose address is the payload of notify event 7.
typedef struct MSP_VSS_REQUEST {
    uint32_t nRoutine;  // entry address of smac_estimate
    uint32_t nObject;   // address of the shared object
} MSP_VSS_REQUEST;

MSP_ERROR_TYPE MSP_VSS_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile, uint32_t mode);
// The two registry rows.
MSP_ERROR_TYPE MSP_VSS_REG_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE MSP_SAC_SMAC_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);

MSP_ERROR_TYPE MSP_VSS_open(MSP_HANDLE h, void* param);
MSP_ERROR_TYPE MSP_VSS_control(MSP_HANDLE h, uint32_t cmd, void* param);
MSP_ERROR_TYPE MSP_VSS_process(MSP_HANDLE h, void* input, uint32_t);
MSP_ERROR_TYPE MSP_SAC_SMAC_process(MSP_HANDLE h, void* input, uint32_t);
MSP_ERROR_TYPE MSP_VSS_config(MSP_HANDLE h, uint32_t index, void* param);
MSP_ERROR_TYPE MSP_VSS_query(MSP_HANDLE h, uint32_t index, void* param);
MSP_ERROR_TYPE MSP_VSS_close(MSP_HANDLE h);
MSP_ERROR_TYPE MSP_VSS_deInit(MSP_HANDLE h);

void SMAC_ME_TaskMain(uint32_t argc, void* argv);
void vss_me_done_callback(uint16_t procId, uint16_t lineId, uint32_t eventId, uintptr_t arg, uint32_t payload);
// The tuning parser of component 38 (into w1: the VSS_DCC_PARAMS record).
int32_t vss_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                      void* w2, uint32_t checksum);

typedef struct VSS_DCC_PARAMS {
    uint32_t aFilter[18];
    uint16_t aConvergence[5];  // point x, point y, maximum range, offset, (not used)
    uint16_t nWord;
    uint8_t nByte;
} VSS_DCC_PARAMS;

// Module state, for tests and the board's checks.
uint32_t MSP_VSS_openCount(void);
VSS_OBJ* MSP_VSS_object(void);
uint32_t MSP_VSS_replyWord(void);
const MSP_VSS_REQUEST* MSP_VSS_requestRecord(void);

}  // extern "C"
