// The camera driver: the lower half of the camera component
// "MSP.NEW_CAMERA". It creates, opens and removes the camera's four
// sub-device components (sensor, flash, lens, CSI-2 receiver), turns the
// camera's configurations and queries into calls on them and runs the
// frame wait with its ping-pong rotation. The camera context below is the
// camera component's private block; the driver reads and writes it, the
// component allocates, clears and frees it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "camera_drv.h"
#include "csi2_rx.h"
#include "msp.h"

extern "C" {

#define CAMERA_STREAMS 8
#define CAMERA_SEMAPHORES 4
// The frame semaphore of the frame wait (configs 27 to 31).
#define CAMERA_FRAME_SEMAPHORE 3
// Sub-device slots by module kind.
#define CAMERA_SLOT_SENSOR 1
#define CAMERA_SLOT_FLASH 2
#define CAMERA_SLOT_LENS 3
#define CAMERA_SLOT_CSI 4

// One receiver stream (context): its buffers and line offset.
typedef struct CSI_RX_STREAM {
    uint32_t ping;
    uint32_t pong;
    uint32_t bufferMode;   // 0 one buffer, 1 two, 2 more
    uint32_t bufferCount;
    uint32_t lineOffset;   // bytes
} CSI_RX_STREAM;

typedef struct CSI_RX_WINDOW {
    uint32_t startColumn;
    uint32_t width;
    uint32_t startLine;
    uint32_t height;
    uint8_t fieldMode;     // mapped
    uint32_t enable;
} CSI_RX_WINDOW;

typedef struct CSI_RX_CONFIG {
    CSI_RX_STREAM streams[CAMERA_STREAMS];
    uint32_t selectedStream;
    uint8_t dataLanes;
    uint32_t clockMHz;
    CSI_RX_WINDOW windows[CAMERA_STREAMS];
} CSI_RX_CONFIG;

// Handed to the camera's callback on a receiver event: kinds 0 frame end,
// 1 line reached, 2 receiver line 8 (FIFO overflow), 3 frame start.
typedef struct CAMERA_EVENT_RECORD {
    uint8_t kind;
    uint8_t sensorModule;
    uint32_t* frameCounter;
    uint8_t state;
    uint16_t frameTimeFactor;
    uint32_t userWord;
    uint8_t streamByte;
} CAMERA_EVENT_RECORD;

// Config 0's record.
typedef struct CAMERA_MODE_REQUEST {
    uint8_t kind;                    // 0
    uint8_t pad0;
    uint16_t rate;                   // 2: frames per second, 8 fractional bits
    uint8_t fieldMode;               // 4
    uint8_t pad1[3];
    SENSOR_EXPOSURE_REQUEST exposure;  // 8: the sensor's exposure data
    uint8_t pad2[40 - 8 - sizeof(SENSOR_EXPOSURE_REQUEST)];
    uint8_t modeFlag;                // 40: the stream byte
    uint8_t pad3[3];
    uint32_t extraByte;              // 44: its low byte
    uint32_t extraWord;              // 48
    uint16_t extra16[2];             // 52, 54
} CAMERA_MODE_REQUEST;
static_assert(offsetof(CAMERA_MODE_REQUEST, rate) == 2, "rate at byte 2");
static_assert(offsetof(CAMERA_MODE_REQUEST, fieldMode) == 4, "field mode at byte 4");
static_assert(offsetof(CAMERA_MODE_REQUEST, exposure) == 8, "exposure data from byte 8");
static_assert(offsetof(CAMERA_MODE_REQUEST, modeFlag) == 40, "mode flag at byte 40");
static_assert(offsetof(CAMERA_MODE_REQUEST, extraByte) == 44, "extra byte in the word at 44");
static_assert(offsetof(CAMERA_MODE_REQUEST, extraWord) == 48, "extra word at 48");
static_assert(offsetof(CAMERA_MODE_REQUEST, extra16) == 52, "the two 16-bit values at 52 and 54");

// Controls: selector 0 CSI receiver, 1 sensor, 2 lens, 3 flash.
typedef struct CAMERA_CONTROL_REQUEST {
    uint8_t selector;
    void* param;
} CAMERA_CONTROL_REQUEST;

typedef struct CAMERA_NOTIFY_RECORD {
    uint32_t line;
    uint8_t code;
    uint32_t value;
    uint32_t zero;
    void* client;
} CAMERA_NOTIFY_RECORD;
typedef uint32_t (*CAMERA_NOTIFY_FN)(uint32_t zero, CAMERA_NOTIFY_RECORD* record, uint32_t a, uint32_t b, uint32_t c);

// The lens move record {32, 16, 32, 16, 32}: target, move kind (0 move,
// 1 no move), two further values, completion function.
typedef struct CAMERA_LENS_MOVE {
    int32_t target;
    uint16_t kind;
    int32_t value1;
    uint16_t value2;
    LENS_DONE done;
} CAMERA_LENS_MOVE;

// Config 4: one stream. The receiver context takes the buffering word and
// the word after it, the line offset in bytes (0: lines packed); the last
// word stays with the camera.
typedef struct CAMERA_STREAM_SETUP {
    uint32_t* buffers;
    uint32_t count;
    uint32_t lineOffset;
    uint32_t word;
    uint32_t stream;
    uint8_t format;
    uint8_t flag;
} CAMERA_STREAM_SETUP;

// Query 8: the frame wait.
typedef struct CAMERA_FRAME_WAIT {
    uint32_t address;     // 0 out: the finished buffer (0 on failure)
    uint32_t word1;
    uint32_t slotInfo[2]; // 2-3 out: the slot's frame information (its timestamp)
    uint32_t word4;
    uint32_t sensorInfo[3];  // 5-7 out: stream 1's buffer, line length, lines
    uint32_t frameInfo;   // 8 out: the frame counter
    uint32_t stream;      // 9 in
} CAMERA_FRAME_WAIT;

// Query 15: exposure and gain of the frame in effect.
typedef struct CAMERA_EXPOSURE_ANSWER {
    uint32_t exposure;    // microseconds
    uint32_t gainStep;    // the sensor's gain step
    uint32_t word;
    const uint8_t* line;  // in: the embedded line (0: stream 1's last buffer)
    uint32_t length;      // in: its length (0: the stream's size word)
    uint32_t frameCounter;
} CAMERA_EXPOSURE_ANSWER;

// Config 36.
typedef struct CAMERA_RATE_LIMITS {
    uint32_t limit;    // frames per second, 16 fractional bits
    uint32_t second;
} CAMERA_RATE_LIMITS;

// Per stream: the two ping-pong slots, the next list index, the count and
// size word.
typedef struct CAMERA_STREAM_RING {
    uint32_t slot[2];
    uint32_t next;
    uint32_t count;
    uint32_t size;
} CAMERA_STREAM_RING;

typedef struct CAMERA_STREAM_GEOMETRY {
    uint32_t width;
    uint32_t word1;
    uint32_t height;
    uint8_t format;
    uint8_t enabled;
    uint32_t word5;
} CAMERA_STREAM_GEOMETRY;

// Sensor configuration 1's record.
typedef struct SENSOR_EXPOSURE_PARAM {
    SENSOR_FRAME_RATE_BLOCK* rate;
    uint8_t modeKind;
    SENSOR_EXPOSURE_REQUEST* exposure;
} SENSOR_EXPOSURE_PARAM;

// CSI configuration 9's record.
typedef struct CSI_BUFFER_PARAM {
    uint8_t selector;
    uint32_t address;
    uint32_t context;
} CSI_BUFFER_PARAM;

// CSI query 0's record.
typedef struct CSI_PONG_QUERY {
    uint32_t result;
    uint16_t context;
} CSI_PONG_QUERY;

typedef struct CAMERA_CONTEXT {
    CAMERA_SUBDEVICE_DESC* slots[CAMERA_SLOT_CSI + 1];   // by kind; [0] unused
    // ---- cleared by open, from here up to the frame-wait time-out ----
    uint8_t state;
    uint8_t fieldMode;
    uint8_t drvOpened;
    uint8_t streamFormat;
    SENSOR_EXPOSURE_REQUEST exposure;
    uint16_t modeRate;
    uint8_t modeKind;
    SENSOR_FRAME_RATE_BLOCK rateBlock;   // lower and upper bound: the two frame-rate limits
    uint32_t frameCounter;
    CAMERA_EVENT_RECORD event;
    SENSOR_MODE_RECORD mode;
    SENSOR_STATIC_INFO sensorInfo;
    CSI_RX_CONFIG csi;
    uint32_t activeStreams;
    uint64_t timestamps[2];
    uint8_t lastStamped;
    uint32_t* bufferLists[CAMERA_STREAMS];
    uint32_t lineMultiplier;
    uint8_t streamByte;
    uint32_t userWord;
    CAMERA_LENS_MOVE lensMove;
    void* sems[CAMERA_SEMAPHORES];
    MSP_APPCBPARAM_TYPE subCallback;
    CAMERA_NOTIFY_RECORD notify;
    uint32_t extraByte;
    uint32_t extraWord;
    uint16_t extra16[2];
    CAMERA_STREAM_RING rings[CAMERA_STREAMS];
    CAMERA_STREAM_GEOMETRY geometry[CAMERA_STREAMS];
    uint32_t lastBuffer[CAMERA_STREAMS];   // the buffer each stream completed last
    uint32_t lastSlot[CAMERA_STREAMS];
    uint32_t streamWord;
    uint8_t streamFlag;
    uint32_t frameTimeout;   // ms
    // ---- kept by open ----
    void* notifyClient;
    CAMERA_NOTIFY_FN notifyFn;
    const CAMERA_CONFIG_TREE* tree;
    MSP_HANDLE handle;
    uint8_t opened;
} CAMERA_CONTEXT;

uint32_t CAMERA_DRV_Init(CAMERA_CONTEXT* c);
uint32_t CAMERA_DRV_Open(CAMERA_CONTEXT* c);
uint32_t CAMERA_DRV_DeInit(CAMERA_CONTEXT* c);
uint32_t CAMERA_DRV_ConfigSensorMode(CAMERA_CONTEXT* c, CAMERA_MODE_REQUEST* req);
uint32_t CAMERA_DRV_SetExposureGain(CAMERA_CONTEXT* c, const SENSOR_EXPOSURE_REQUEST* req);
uint32_t CAMERA_DRV_ConfigLens(CAMERA_CONTEXT* c, const CAMERA_LENS_MOVE* move);
uint32_t CAMERA_DRV_FlashControl(CAMERA_CONTEXT* c, FLASH_CONFIG_RECORD* rec);
uint32_t CAMERA_DRV_ConfigCsiStream(CAMERA_CONTEXT* c, const CAMERA_STREAM_SETUP* s);
uint32_t CAMERA_DRV_SensorSwitch(CAMERA_CONTEXT* c, uint32_t on);
uint32_t CAMERA_DRV_SetFrameRate(CAMERA_CONTEXT* c, const uint32_t* duration);
uint32_t CAMERA_DRV_RestartSensorMode(CAMERA_CONTEXT* c, const SENSOR_MODE_REQUEST* req);
uint32_t CAMERA_DRV_SensorPowerOn(CAMERA_CONTEXT* c);
uint32_t CAMERA_DRV_SensorPowerOff(CAMERA_CONTEXT* c);
uint32_t CAMERA_DRV_ReadSensorId(CAMERA_CONTEXT* c, uint32_t what, uint32_t* answer);
uint32_t CAMERA_DRV_QueryFlash(CAMERA_CONTEXT* c, void* answer);
uint32_t CAMERA_DRV_QuerySensorEeprom(CAMERA_CONTEXT* c, uint32_t* answer);
uint32_t CAMERA_DRV_WaitSensorFrame(CAMERA_CONTEXT* c, CAMERA_FRAME_WAIT* w);
uint32_t CAMERA_DRV_GetSensorModeInfo(CAMERA_CONTEXT* c, SENSOR_MODE_RECORD* out);
uint32_t CAMERA_DRV_ReadSensorModeInfo(CAMERA_CONTEXT* c, SENSOR_MODE_QUERY* query);
uint32_t CAMERA_DRV_GetSensorInfo(CAMERA_CONTEXT* c, SENSOR_STATIC_INFO* out);
uint32_t CAMERA_DRV_GetExposureGain(CAMERA_CONTEXT* c, CAMERA_EXPOSURE_ANSWER* out);
MSP_ERROR_TYPE CAMERA_DRV_SubEventHandler(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);
// The steady frame-wait time-out for a frame-rate limit (8 fractional bits).
uint32_t CAMERA_DRV_FrameTimeout(uint32_t limit);

// The camera core's mode set-ups that the driver's config 0 calls.
uint32_t camera_core_set_sensor_mode(CAMERA_CONTEXT* c, const CAMERA_MODE_REQUEST* req);
uint32_t camera_core_set_sensor_mode_and_start(CAMERA_CONTEXT* c, const CAMERA_MODE_REQUEST* req);

}  // extern "C"
