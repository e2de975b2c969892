// The camera firmware: what the camera pipe nodes drive a camera with.
//
// - The camera API (`CAMERA_API_TABLE`): 17 procedures, each a fixed
//   sequence of one camera's ("MSP.NEW_CAMERA") configs, controls and
//   queries, and the camera's event handler `camera_api_on_camera_event`,
//   which turns the receiver's notifications into releases of the camera's
//   four frame semaphores by the camera state.
// - "MSP.STEREOCAMERA": two cameras as one pair (left camera 0, right
//   camera 1), with its own table `STEREO_CAMERA_API_TABLE`.
// - "MSP.CAMERAFW": one shared instance per camera id (0 the board's
//   independent cameras, 1 the stereo pair), obtained with
//   `MSP_CAMERAFW_GetShared` and given back with `MSP_CAMERAFW_ReleaseShared`;
//   its config selects a camera and calls the table's procedures.
//
// Every procedure answers 0 on success and 2 on failure; a failing
// procedure deletes the semaphores it created, disables and unregisters the
// notifications it enabled and frees what it allocated before it returns.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "camera_DRV.h"
#include "camera_msp.h"
#include "msp.h"

extern "C" {

// The system configuration (sys_config.h): its fields by byte position.
typedef struct SYS_CONFIG SYS_CONFIG;

// ---- records -------------------------------------------------------------------------------

// One frame of a capture or flash sequence (264 bytes; a preflash record is
// its first 92 bytes).
#define CAMERA_FRAME_FLASH_B 0x1u      // group B flash values for this frame
#define CAMERA_FRAME_FLASH_A 0x2u      // group A flash values for this frame
#define CAMERA_FRAME_EXPOSURE 0x4u     // new exposure and gain for this frame
typedef struct CAMERA_FRAME_RECORD {
    uint32_t flags;          // 0
    uint32_t frames;         // 1: frames of the record
    uint32_t b[5];           // 2-6: group B values b1-b5
    uint32_t zero7;          // 7
    uint32_t a[3];           // 8-10: group A values a1-a3
    uint32_t zero11[4];      // 11-14
    uint32_t gain;           // 15: the embedded gain-and-exposure record {gain, 0 x 4, exposure, kind}
    uint32_t zero16[4];      // 16-19
    uint32_t exposure;       // 20 (microseconds)
    uint32_t kind;           // 21: its low byte
    uint32_t rest[44];       // 22-65
} CAMERA_FRAME_RECORD;
static_assert(sizeof(CAMERA_FRAME_RECORD) == 264, "a frame record is 264 bytes");
static_assert(offsetof(CAMERA_FRAME_RECORD, b) == 8 && offsetof(CAMERA_FRAME_RECORD, a) == 32,
              "group B from word 2, group A from word 8");
static_assert(offsetof(CAMERA_FRAME_RECORD, gain) == 60 && offsetof(CAMERA_FRAME_RECORD, exposure) == 80 &&
                  offsetof(CAMERA_FRAME_RECORD, kind) == 84,
              "gain word 15, exposure word 20, kind in word 21");
#define CAMERA_PREFLASH_RECORD_BYTES 92u
#define CAMERA_PREFLASH_MAX 10u

// A capture or flash sequence: {a word, the number of records, the records}.
typedef struct CAMERA_CAPTURE_SETTINGS {
    uint32_t word;
    uint32_t count;
    CAMERA_FRAME_RECORD* records;
} CAMERA_CAPTURE_SETTINGS;

// The sensor mode block of the camera configuration record: what the mode
// sets copy out of the mode information.
typedef struct CAMERA_API_MODE_BLOCK {
    uint32_t width, height;
    uint32_t pixelClock;      // Hz
    uint32_t timing[2];       // frame rate x 256; the line time (10 ns units)
    uint32_t sizes[10];       // the mode's further size values
} CAMERA_API_MODE_BLOCK;

// The camera configuration record (what the calling node keeps for the
// camera): the system configuration the mode sets read, the exposure words
// of the preview and the capture, the second stream's size word, the
// stereo pair's exposure words and the sensor mode block that the mode
// sets fill.
typedef struct CAMERA_API_CONFIG {
    const SYS_CONFIG* sys;
    uint32_t previewGain;
    uint32_t previewExposure;
    uint8_t previewKind;       // bit 0 exposure, bit 1 gain
    uint32_t captureGain;
    uint32_t captureExposure;
    uint32_t bufferWord;       // the second stream's size
    uint32_t left[3];          // stereo: left {gain, exposure, kind}
    uint32_t right[3];         // stereo: right {gain, exposure, kind}
    CAMERA_API_MODE_BLOCK mode;
} CAMERA_API_CONFIG;

// The per-camera record that the calling node owns and passes to the
// procedures.
#define CAMERA_API_MODE_ANSWER_BYTES 500u
typedef struct CAMERA_API_STATE {
    uint8_t modeAnswer[CAMERA_API_MODE_ANSWER_BYTES];   // width, height (16 bits), then the mode record
    SENSOR_STATIC_INFO sensorInfo;                      // camera query 12
    uint32_t preflash[2];                               // the preflash gain and exposure words
    uint8_t modeFlag;
    uint8_t captureInfoKind;
    uint16_t captureInfoRate;                           // 8.8
    uint32_t* secondBuffer;                             // the second stream's address pair
    CAMERA_CAPTURE_SETTINGS settings;                   // capture frames, or the preflash list
    uint8_t modeKind;
    uint16_t rate;                                      // requested frame rate, 8.8
    uint8_t modeField;
    uint32_t frameIndex;
    uint8_t torch;
    uint32_t torchIntensity;
    CAMERA_API_CONFIG* config;
    uint32_t lastStamp[2];                              // time stamp of the last captured frame (us)
    uint32_t extraWords[2];                             // the mode request's word 48, its half-words 52 and 54
    uint32_t streamFlag;                                // the mode request's word 44
} CAMERA_API_STATE;
static_assert(offsetof(CAMERA_API_STATE, sensorInfo) == 500, "the sensor information behind the mode answer");
static_assert(offsetof(CAMERA_API_STATE, preflash) == 572, "the preflash words behind the sensor information");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_API_STATE, settings) == 588, "the capture settings");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_API_STATE, modeKind) == 600, "the mode kind");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_API_STATE, torch) == 612, "the torch flag");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_API_STATE, config) == 620, "the configuration record");
static_assert(sizeof(void*) != 4 || sizeof(CAMERA_API_STATE) == 644, "644 bytes on the board");

// The two-word flash phase record of the preflash (the notification's user value).
typedef struct CAMERA_FLASH_PHASE {
    uint32_t phase;
    uint32_t count;
} CAMERA_FLASH_PHASE;

// Flash information answer of firmware config 13.
typedef struct CAMERA_FLASH_INFO {
    uint32_t word;
    uint32_t kind;       // 0, 1 or 2 (2: no flash module)
    uint8_t bytes[2];
    uint32_t words[6];
} CAMERA_FLASH_INFO;

// The open request of the camera firmware: {mode byte, two socket indexes}.
typedef struct CAMFW_CLIENT_RECORD {
    uint8_t mode;          // 0 independent cameras, 1 stereo pair (the camera id)
    uint32_t socketA;
    uint32_t socketB;
} CAMFW_CLIENT_RECORD;
static_assert(offsetof(CAMFW_CLIENT_RECORD, socketA) == 4 && sizeof(CAMFW_CLIENT_RECORD) == 12,
              "mode byte, then two words");

// A camera API procedure: the camera (or stereo) handle, then up to five words.
typedef uint32_t (*CAMERA_API_FN)(MSP_HANDLE cam, uintptr_t p0, uintptr_t p1, uintptr_t p2, uintptr_t p3,
                                  uintptr_t p4);
#define CAMERA_API_SLOTS 17
extern const CAMERA_API_FN CAMERA_API_TABLE[CAMERA_API_SLOTS];
extern const CAMERA_API_FN STEREO_CAMERA_API_TABLE[CAMERA_API_SLOTS];

// ---- the camera API ---------------------------------------------------------------------------

uint32_t camera_api_set_preview_mode(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg);
uint32_t camera_api_get_mode_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, uint32_t* answer);
uint32_t camera_api_start_stream(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t word0, uint32_t word1);
uint32_t camera_api_stop_stream(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_power_cycle(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_set_exposure_gain(MSP_HANDLE cam, uint32_t exposure, uint32_t gain);
uint32_t camera_api_set_capture_mode(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, uint32_t highSpeed);
uint32_t camera_api_start_capture(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t word0, uint32_t word1);
uint32_t camera_api_capture_hq(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t word0, uint32_t word1);
uint32_t camera_api_capture_hs(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t word0, uint32_t word1);
uint32_t camera_api_stop_capture(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_stop_capture_hq(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_stop_capture_hs(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_set_notify(MSP_HANDLE cam, const CAMERA_NOTIFY_CLIENT* client);
uint32_t camera_api_get_capture_mode_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg,
                                          uint32_t* answer);
uint32_t camera_api_get_flash_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg,
                                   CAMERA_FLASH_INFO* flash, uint32_t* geometry);
uint32_t camera_api_get_camera_info(MSP_HANDLE cam, CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg);
uint32_t camera_api_preflash(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t* first, uint32_t word0, uint32_t word1);
uint32_t camera_api_end_flash(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_flash_step(MSP_HANDLE cam, CAMERA_API_STATE* s);
uint32_t camera_api_torch(MSP_HANDLE cam, CAMERA_API_STATE* s, uint32_t on);
// Support: the mode fields of the state from the configuration; the built
// records from a host sequence (`out` holds `n` records); the receiver
// recovery after a FIFO overflow; the waits and closes of the stream stop.
void camera_api_fill_mode(CAMERA_API_STATE* s, const CAMERA_API_CONFIG* cfg);
void camera_api_build_flash_sequence(CAMERA_FRAME_RECORD* out, const CAMERA_FRAME_RECORD* in, uint32_t n);
uint32_t camera_api_recover_receiver(MSP_HANDLE cam);
uint32_t camera_api_stop_receiver(MSP_HANDLE cam);
uint32_t camera_api_close_stream_notifications(MSP_HANDLE cam);
// The camera's event handler (application data: the camera handle).
MSP_ERROR_TYPE camera_api_on_camera_event(MSP_HANDLE cam, void* record, MSP_EVENT_TYPE ev, void* p1, void* p2);

// The layer's longest wait: the sequences that wait for a frame without a
// time-out of their own give up after this much board time.
#define CAMERA_API_FRAME_WAIT_MS 8000u

// ---- MSP.STEREOCAMERA -------------------------------------------------------------------------

typedef struct STEREO_CAMERA_PRIVATE {
    MSP_HANDLE hCamLeft;
    uint32_t leftModule;
    MSP_HANDLE hCamRight;
    uint32_t rightModule;
} STEREO_CAMERA_PRIVATE;

// Config and query parameter: {camera config or query index, its parameter}.
typedef struct STEREO_CAMERA_REQUEST {
    uint32_t index;
    void* param;
} STEREO_CAMERA_REQUEST;
// Open parameter: the left and right module name lists.
typedef struct STEREO_CAMERA_OPEN {
    const char* const* left;
    const char* const* right;
} STEREO_CAMERA_OPEN;

MSP_ERROR_TYPE MSP_STEREOCAMERA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
MSP_ERROR_TYPE stereo_camera_api_on_camera_event(MSP_HANDLE stereo, void* record, MSP_EVENT_TYPE ev, void* p1,
                                                 void* p2);
uint32_t stereo_camera_set_camera_frame_rate(void* stereo, uint32_t camera, uint32_t word);
uint32_t stereo_api_start_receiver(MSP_HANDLE stereo, uint32_t side);
uint32_t stereo_api_stop_events(MSP_HANDLE stereo, uint32_t side);
uint32_t stereo_api_stop_receiver(MSP_HANDLE stereo, uint32_t side);
uint32_t stereo_api_set_frame_rate(MSP_HANDLE stereo, uint32_t side, uint32_t rate);

// ---- MSP.CAMERAFW -----------------------------------------------------------------------------

typedef struct CAMERA_FW_CONTEXT {
    uint8_t selected;          // 0, 1 the socket cameras, 2 the stereo pair
    uint8_t mode;              // 0 single cameras, 1 stereo
    MSP_HANDLE cams[3];
    const CAMERA_API_FN* table;
} CAMERA_FW_CONTEXT;

MSP_ERROR_TYPE MSP_CAMERAFW_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile);
// The shared instance of the record's camera id (its mode byte); created,
// opened and both receivers set up on the first request, counted on later
// ones. 0, or 2 (nothing created) for a camera id above 1 or a failure.
MSP_ERROR_TYPE MSP_CAMERAFW_GetShared(MSP_HANDLE* out, const CAMFW_CLIENT_RECORD* req, MSP_APPCBPARAM_TYPE* cb);
// Gives one use back; the last closes and de-initialises the instance.
MSP_ERROR_TYPE MSP_CAMERAFW_ReleaseShared(MSP_HANDLE h, uint32_t cameraId);
// The default callback of the shared instance: traces the event.
MSP_ERROR_TYPE camera_fw_trace_event(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);
// Users of the shared instance of `cameraId` (0 when none is held).
uint32_t MSP_CAMERAFW_SharedUsers(uint32_t cameraId);

}  // extern "C"
