// The two-camera auto-exposure plug-in: one wrapper for a first and a
// second camera, each run by an exposure instance of the one-camera
// plug-in in its two-camera form (no flash, no anti-flicker of its own, the
// sensitivity held at 256). The wrapper runs the anti-flicker detection
// once for the pair, on the first camera, and brings the two cameras'
// exposures together after each frame: the camera with the larger total
// takes the other's exposure time and capture exposure time and makes up
// the difference with its analogue gain.
//
// Records always hold the first camera's part first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "ae_fw.h"
#include "afd.h"

extern "C" {

// One manual block: exposure time (us, 0 automatic), analogue gain
// (tenths of EV, 0xFFFFFFFF automatic), digital gain, aperture.
typedef struct AeManualBlock {
    uint32_t exposureTime;
    uint32_t analogGain;
    uint32_t digitalGain;
    uint32_t aperture;
    uint16_t notRead;
    uint8_t bytes[2];
} AeManualBlock;
static_assert(sizeof(AeManualBlock) == 20, "a 20-byte manual block");

typedef struct AeStereoConfig {
    uint8_t controlMode;
    uint8_t calculationMode;  // 3 capture, 2 fixed exposure time, 10 bracketing
    uint8_t exposureMode;
    uint8_t viewMode;
    int16_t evCompensation;
    uint16_t notRead[2];
    uint8_t frameRate;
    // 0 50 Hz, 1 60 Hz, 3 detection, 4 a 5000 us period, 5 a 4166 us
    // period, other values none.
    uint8_t mainsFrequency;
    AeManualBlock active;  // what the camera being configured uses
    AeManualBlock first;
    AeManualBlock second;
    uint32_t minExposureTime, maxExposureTime, minAnalogGain, maxAnalogGain, minDigitalGain, maxDigitalGain,
        apertureRange;
    uint8_t metering;
    uint8_t pad[3];
    uint32_t flickerParam1;  // row pitch
    uint32_t flickerParam2;  // line duration
    uint16_t sensorModeSensitivity;
    uint8_t bracketingPattern;
    uint8_t pad2;
    uint32_t bracketingCount;
    uint32_t bracketingStep;
} AeStereoConfig;
static_assert(sizeof(AeStereoConfig) == 124 && offsetof(AeStereoConfig, active) == 12 &&
                  offsetof(AeStereoConfig, first) == 32 && offsetof(AeStereoConfig, second) == 52 &&
                  offsetof(AeStereoConfig, metering) == 100 && offsetof(AeStereoConfig, flickerParam1) == 104 &&
                  offsetof(AeStereoConfig, bracketingCount) == 116,
              "two-camera exposure configuration");

// One camera's input: the exposure input with everything from the face
// data on two words later (173 words).
typedef struct AeStereoInput {
    uint32_t head[26];  // words 0 to 25 as in AeInput
    uint32_t words26to27[2];
    uint8_t faceDataFlag;  // byte 112
    uint8_t facePriority;  // byte 113
    uint16_t pad;
    Cam3ARect32 faces[AE_INPUT_FACES];  // from byte 116
    uint32_t faceCount;  // word 169
    uint32_t faceExtra;  // word 170
    uint32_t word171;
    uint32_t sensorModeSensitivity;  // word 172, low 16 bits
} AeStereoInput;
static_assert(sizeof(AeStereoInput) == 173 * 4 && offsetof(AeStereoInput, faceDataFlag) == 112 &&
                  offsetof(AeStereoInput, faces) == 116 && offsetof(AeStereoInput, faceCount) == 169 * 4 &&
                  offsetof(AeStereoInput, sensorModeSensitivity) == 172 * 4,
              "two-camera exposure input");

// One camera's status: the one-camera status with the camera's role in the
// flicker byte and a zero word after flash needed.
typedef struct AeStereoCameraStatus {
    AeStatus status;
    uint32_t zero;
} AeStereoCameraStatus;

typedef struct AeStereoStatus {
    AeStereoCameraStatus cameras[2];
    uint8_t detectedMains;  // byte 104: 0 50 Hz, 1 60 Hz, 2 none yet
} AeStereoStatus;
static_assert(offsetof(AeStereoStatus, cameras[1]) == 52 && offsetof(AeStereoStatus, detectedMains) == 104,
              "two-camera exposure status");

// One camera's 184-byte image: the one-camera image without the preflash
// words and the anti-flicker state.
typedef struct AeStereoImage {
    AeOutput output;
    uint32_t required, requiredBeforeComp, averageLevel, compFactor;
    uint32_t converged;
    uint32_t previewTotal, captureTotal;
    uint32_t history[8];
    uint32_t historyCount;
    uint32_t exposure, captureExposure, gain, captureGain;
    uint16_t state[2];
    uint8_t notWritten[40];
    uint32_t previousSensitivity;
    uint32_t measured;
} AeStereoImage;
static_assert(sizeof(AeStereoImage) == 184, "the 184-byte camera image");

#define AE_STEREO_STORE_SIZE 3024u
#define AE_STEREO_STORE_SECOND 1008u
#define AE_STEREO_STORE_FLICKER 2024u
#define AE_STEREO_FLICKER_STATE_SIZE 72u
#define AE_STEREO_FLICKER_STORE_SIZE 1000u

// The anti-flicker state of the pair (72 bytes in the stored context).
typedef struct AeStereoFlickerState {
    uint8_t state;
    uint8_t calcState;
    uint8_t detected;  // 0 50 Hz, 1 60 Hz, 2 none yet
    uint8_t pad;
    AfdExposureStep steps[4];
    uint32_t frameCounter;
} AeStereoFlickerState;
static_assert(sizeof(AeStereoFlickerState) == AE_STEREO_FLICKER_STATE_SIZE, "72 bytes of anti-flicker state");

// The pair's anti-flicker block is carried by the first camera's instance:
// its flicker state and schedule, the worker's link, and the name "afd"
// that the worker's mailboxes are built from.
typedef struct AeStereoInstance {
    AeInstance* first;
    AeInstance* second;
    AeStereoConfig saved;  // the configuration last given to control, as passed
} AeStereoInstance;

int32_t auto_exposure_create_stereo(void** handle, const Cam3ASysServers* params);
int32_t auto_exposure_delete_stereo(void* handle);
int32_t auto_exposure_control_stereo(void* handle, AeStereoConfig* config);
int32_t auto_exposure_process_stereo(void* handle, AeStereoInput* inputs, AeOutput* outputs);
int32_t auto_exposure_store_stereo(void* handle, void* buffer);
int32_t auto_exposure_restore_stereo(void* handle, void* buffer);
int32_t auto_exposure_status_stereo(void* handle, AeStereoStatus* status);
int32_t auto_exposure_mknote_stereo(void* handle, void* buffer, uint32_t size);
int32_t auto_exposure_version_stereo(Cam3AAlgVersion* version);

// The per-camera operations.
int32_t auto_exposure_create_stereo_core(AeInstance** camera, const Cam3ASysServers* params);
int32_t auto_exposure_delete_stereo_core(AeInstance* camera);
int32_t auto_exposure_control_stereo_core(AeInstance* camera, const AeStereoConfig* config);
int32_t auto_exposure_process_stereo_core(AeInstance* camera, AeStereoInput* input, AeOutput* output);
int32_t auto_exposure_store_stereo_core(AeInstance* camera, void* record);
int32_t auto_exposure_restore_stereo_core(AeInstance* camera, const void* record);
int32_t auto_exposure_status_stereo_core(AeInstance* camera, AeStereoCameraStatus* status);

// The two-camera configuration from a one-camera configuration and the
// three exposure sets (active, first, second camera); the fields it does
// not name keep their values.
void ae_stereo_config_from(const Cam3AExposureConfig* mono, const Cam3AExposureConfigStereo* sets, AeStereoConfig* out);

// The one-camera input a camera's two-camera input stands for, and back.
void ae_stereo_input_to_mono(const AeStereoInput* in, AeInput* out);
void ae_stereo_input_from_mono(const AeInput* in, AeStereoInput* out);

// The pair's anti-flicker, on the first camera's statistics and limits.
int32_t auto_flicker_init_stereo(AeStereoInstance* w);
int32_t auto_flicker_config_stereo(AeStereoInstance* w);
int32_t afd_delete_thr_stereo(AeStereoInstance* w);
int32_t fw_flicker_detect_stereo(AeStereoInstance* w, uint32_t pixels, uint32_t mode);
int32_t afd_get_exposures_stereo(AeStereoInstance* w, uint32_t total, AfdExposureStep* steps);
int32_t afd_process_stereo(AeStereoInstance* w, AeInput* input, AeOutput* output);

extern uint32_t ae_stereo_trace;

}  // extern "C"
