// The records of the 3A framework: the application's settings and status
// (Cam2ASettings, Cam2AStatus), the framework's configuration records of
// the five algorithm families and the generic settings, the version record,
// and the public records of the exposure, white-balance and focus plug-ins
// that the manager and the conversions fill and read.
//
// Every record is a plain structure at its fields' natural widths and
// alignment; the offsets the other processor and the plug-ins rely on are
// fixed by the static_asserts below.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- application settings ---------------------------------------------------------------
typedef struct Cam2AAeSettings {
    uint8_t mode;            // 0-9
    uint8_t spot_weighting;  // 0-2
    int8_t compensation;
    uint16_t iso;
    uint8_t gain;
    uint32_t exposure_time;
    uint16_t luma;
    uint16_t luma_target;
    uint8_t thresh_target;
    uint8_t speed;
    uint8_t sensitivity;
    uint8_t aperture;
    uint8_t lens_shade;
    uint8_t exposure_window;
    uint8_t window_perc;
    uint16_t exposure_win_width;
    uint16_t exposure_win_height;
    uint16_t exposure_win_xstart;
    uint16_t exposure_win_ystart;
} Cam2AAeSettings;

typedef struct Cam2AAwbSettings {
    uint8_t mode;  // 0-15
    uint32_t manual_value;
    uint8_t speed;
    uint8_t sensitivity;
    uint8_t gain_red;
    uint8_t gain_blue;
    uint16_t wb_red;
    uint16_t wb_green;
    uint16_t wb_blue;
    uint8_t gain_red_min;
    uint8_t gain_red_max;
    uint8_t gain_blue_min;
    uint8_t gain_blue_max;
} Cam2AAwbSettings;

typedef struct Cam2AAfSettings {
    uint8_t focus_mode;       // 0-9
    uint32_t spot_weighting;  // nine 2-bit zone weights, row order from bit 0
    uint16_t af_param_1;      // only the low byte is used
    uint8_t af_param_2;
    uint8_t af_param_3;
} Cam2AAfSettings;

typedef struct Cam2AGeneralSettings {
    uint8_t flicker_avoidance;  // 0 off, 1 detection, 50 or 60 Hz
    uint8_t scene;              // 0-26
    uint8_t effects;            // 0-13
    uint8_t flash_mode;         // 0-5
    uint8_t focus_assist;       // 0-2
    uint8_t privacy_light;      // 0-2
    int8_t sharpness;
    int8_t saturation;
    int8_t brightness;
    int8_t contrast;
    uint8_t awb_lock;  // general byte 1
    uint8_t ae_lock;   // general byte 2
    uint8_t af_lock;   // general byte 3
    // General bytes 4 and 5: carried into the generic configuration, not
    // dumped (they lie in what would otherwise be the padding before caf).
    uint8_t general_4;
    uint8_t general_5;
} Cam2AGeneralSettings;

typedef struct Cam2ACafSettings {
    uint8_t focus_mode;
    uint32_t spot_weighting;
} Cam2ACafSettings;

typedef struct Cam2ASettings {
    Cam2AAeSettings ae;
    Cam2AAwbSettings awb;
    Cam2AAfSettings af;
    Cam2AGeneralSettings general;
    Cam2ACafSettings caf;
} Cam2ASettings;

static_assert(sizeof(Cam2AAeSettings) == 32 && offsetof(Cam2AAeSettings, iso) == 4 &&
                  offsetof(Cam2AAeSettings, exposure_time) == 8 && offsetof(Cam2AAeSettings, thresh_target) == 16 &&
                  offsetof(Cam2AAeSettings, exposure_win_width) == 24 && offsetof(Cam2AAeSettings, exposure_win_ystart) == 30,
              "ae settings");
static_assert(sizeof(Cam2AAwbSettings) == 24 && offsetof(Cam2AAwbSettings, manual_value) == 4 &&
                  offsetof(Cam2AAwbSettings, wb_red) == 12 && offsetof(Cam2AAwbSettings, gain_blue_max) == 21,
              "awb settings");
static_assert(sizeof(Cam2AAfSettings) == 12 && offsetof(Cam2AAfSettings, af_param_1) == 8, "af settings");
static_assert(sizeof(Cam2AGeneralSettings) == 15 && offsetof(Cam2AGeneralSettings, af_lock) == 12, "general settings");
static_assert(sizeof(Cam2ASettings) == 92 && offsetof(Cam2ASettings, awb) == 32 && offsetof(Cam2ASettings, af) == 56 &&
                  offsetof(Cam2ASettings, general) == 68 && offsetof(Cam2ASettings, caf) == 84,
              "settings groups");

// ---- application status -----------------------------------------------------------------
typedef struct Cam2AAeStatus {
    uint32_t flash_intensity_af;
    uint32_t flash_intensity_still;
    uint8_t exposure_status;
    uint16_t analog_gain;
    uint16_t digital_gain;
    uint32_t exposure_time;
    uint16_t ev_compensation;
    uint16_t iso_value;
    uint8_t aperture;
    uint8_t camera_shake;
    uint32_t shutter_cap;
    uint32_t again_cap;
    uint32_t ae_aux_1;
    uint8_t flicker_mode;
    uint32_t ae_aux_2;
} Cam2AAeStatus;

typedef struct Cam2AAwbStatus {
    uint8_t status;
    uint32_t awb_index;
    uint32_t awb_aux;
    uint32_t dgain;
    uint32_t gain_Gr;
    uint32_t gain_R;
    uint32_t gain_Gb;
    uint32_t gain_B;
} Cam2AAwbStatus;

typedef struct Cam2AWindow {
    int16_t top;
    int16_t left;
    uint16_t width;
    uint16_t height;
} Cam2AWindow;

typedef struct Cam2AAfStatus {
    uint32_t focus_distance;
    uint32_t focus_near;
    uint32_t focus_far;
    uint32_t lens_position;
    uint8_t status;  // 0 searching or idle, 1 failed, 2 focused
    Cam2AWindow af_window;
} Cam2AAfStatus;

typedef struct Cam2AStatus {
    Cam2AAeStatus ae;
    Cam2AAwbStatus awb;
    Cam2AAfStatus af;
} Cam2AStatus;

static_assert(sizeof(Cam2AAeStatus) == 48 && offsetof(Cam2AAeStatus, analog_gain) == 10 &&
                  offsetof(Cam2AAeStatus, exposure_time) == 16 && offsetof(Cam2AAeStatus, aperture) == 24 &&
                  offsetof(Cam2AAeStatus, shutter_cap) == 28 && offsetof(Cam2AAeStatus, flicker_mode) == 40 &&
                  offsetof(Cam2AAeStatus, ae_aux_2) == 44,
              "ae status");
static_assert(sizeof(Cam2AAwbStatus) == 32 && offsetof(Cam2AAwbStatus, gain_B) == 28, "awb status");
static_assert(sizeof(Cam2AAfStatus) == 28 && offsetof(Cam2AAfStatus, af_window) == 18, "af status");
static_assert(sizeof(Cam2AStatus) == 108 && offsetof(Cam2AStatus, awb) == 48 && offsetof(Cam2AStatus, af) == 80,
              "status groups");

// ---- framework configuration records ------------------------------------------------------
// The exposure plug-in's control record, then the two fields only the
// framework uses.
typedef struct Cam3AExposureConfig {
    uint8_t controlMode;      // 1 holds the algorithm
    uint8_t calculationMode;  // "AE operating mode"
    uint8_t exposureMode;     // "AE mode"
    uint8_t viewMode;
    uint8_t flashStage;       // "flash kind"
    int16_t evCompensation;   // tenths of EV
    uint8_t frameRate;        // 0 variable
    uint8_t mainsFrequency;   // "flicker mode": 0 50 Hz, 1 60 Hz, 3 detection, other none
    uint32_t manualExposureTime;
    uint32_t manualAnalogGain;  // "ISO value": tenths of EV, 0xFFFFFFFF automatic
    uint32_t manualDigitalGain;
    uint32_t manualAperture;
    uint32_t minExposureTime;
    uint32_t maxExposureTime;
    uint32_t minAnalogGain;
    uint32_t maxAnalogGain;
    uint32_t minDigitalGain;
    uint32_t maxDigitalGain;
    uint32_t apertureRange;
    uint8_t metering;  // "spot weighting"
    uint32_t flickerParam1;
    uint32_t flickerParam2;
    uint16_t sensorModeSensitivity;  // 256 the reference mode
    uint8_t bracketingPattern;
    uint32_t bracketingCount;
    uint32_t bracketingStep;
    uint16_t speed;
    uint16_t exposureOverride;
} Cam3AExposureConfig;
static_assert(sizeof(Cam3AExposureConfig) == 84 && offsetof(Cam3AExposureConfig, evCompensation) == 6 &&
                  offsetof(Cam3AExposureConfig, mainsFrequency) == 9 &&
                  offsetof(Cam3AExposureConfig, manualExposureTime) == 12 &&
                  offsetof(Cam3AExposureConfig, apertureRange) == 52 && offsetof(Cam3AExposureConfig, metering) == 56 &&
                  offsetof(Cam3AExposureConfig, flickerParam1) == 60 &&
                  offsetof(Cam3AExposureConfig, sensorModeSensitivity) == 68 &&
                  offsetof(Cam3AExposureConfig, bracketingCount) == 72 && offsetof(Cam3AExposureConfig, speed) == 80,
              "exposure configuration");

// The two-camera exposure configuration.
typedef struct Cam3AExposureSet {
    uint32_t exposureTime;
    int32_t isoValue;  // tenths of EV, -1 automatic
    uint32_t digitalGain;
    uint32_t aperture;
} Cam3AExposureSet;
typedef struct Cam3AExposureConfigStereo {
    uint8_t exposureMode;
    int16_t evCompensation;
    uint16_t speed;
    Cam3AExposureSet sets[3];
    uint8_t metering;
} Cam3AExposureConfigStereo;
static_assert(sizeof(Cam3AExposureConfigStereo) == 60 && offsetof(Cam3AExposureConfigStereo, sets) == 8 &&
                  offsetof(Cam3AExposureConfigStereo, metering) == 56,
              "two-camera exposure configuration");

typedef struct Cam3ABalanceConfig {
    uint8_t mode;
    uint8_t hold;
    uint8_t capture;
    uint32_t manualTemperature;
    uint16_t captureWeighting;
    uint32_t lastWord;
} Cam3ABalanceConfig;
static_assert(sizeof(Cam3ABalanceConfig) == 16 && offsetof(Cam3ABalanceConfig, manualTemperature) == 4 &&
                  offsetof(Cam3ABalanceConfig, captureWeighting) == 8 && offsetof(Cam3ABalanceConfig, lastWord) == 12,
              "white-balance configuration");

typedef struct Cam3ARect32 {
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
} Cam3ARect32;

typedef struct Cam3AFocusConfig {
    uint32_t spotWeighting;  // bits 0-17
    uint8_t focusMode;
    uint8_t suspend;
    Cam3ARect32 full;
    Cam3ARect32 active;
    uint16_t sensitivity;  // in a 32-bit slot
    uint32_t pixelClock;   // Hz
    uint8_t manualPosition;  // percent
    uint8_t facePriority;
    uint8_t regionPriority;
    uint32_t exposureTime;
    uint32_t gain;
} Cam3AFocusConfig;
static_assert(sizeof(Cam3AFocusConfig) == 60 && offsetof(Cam3AFocusConfig, suspend) == 5 &&
                  offsetof(Cam3AFocusConfig, full) == 8 && offsetof(Cam3AFocusConfig, active) == 24 &&
                  offsetof(Cam3AFocusConfig, sensitivity) == 40 && offsetof(Cam3AFocusConfig, pixelClock) == 44 &&
                  offsetof(Cam3AFocusConfig, manualPosition) == 48 && offsetof(Cam3AFocusConfig, exposureTime) == 52,
              "focus configuration");

typedef struct Cam3AEffectsConfig {
    uint8_t effect;
    int8_t brightness;
    int8_t contrast;
    int8_t saturation;
    int8_t sharpness;
} Cam3AEffectsConfig;
static_assert(sizeof(Cam3AEffectsConfig) == 5, "five bytes");

typedef struct Cam3ASceneConfig {
    uint8_t scene;
} Cam3ASceneConfig;
static_assert(sizeof(Cam3ASceneConfig) == 1, "one byte");

typedef struct Cam3AGenericConfig {
    uint8_t flashMode;
    uint8_t focusAssist;
    uint8_t privacyLight;
    uint8_t further[5];
    uint8_t general[5];  // awb lock, ae lock, af lock, general bytes 5 and 4
} Cam3AGenericConfig;
static_assert(sizeof(Cam3AGenericConfig) == 13 && offsetof(Cam3AGenericConfig, general) == 8, "generic configuration");

typedef struct Cam3AAlgVersion {
    uint8_t frameworkType;  // 0 exposure, 1 white balance, 2 focus, 3 effects and scenes
    uint8_t supplier;
    uint32_t version;
} Cam3AAlgVersion;
static_assert(sizeof(Cam3AAlgVersion) == 8 && offsetof(Cam3AAlgVersion, version) == 4, "version record");

// ---- exposure plug-in records ------------------------------------------------------------
#define AE_INPUT_FACES 35
typedef struct AeInput {
    uint32_t statistics;  // address of the frame's H3A AE/AWB paxels, 0 without
    uint32_t hCount;
    uint32_t vCount;
    uint32_t pixelsPerPaxel;
    uint32_t word4;
    uint32_t words5to8[4];
    uint32_t exposureTime;  // word 9, in use on the sensor (us)
    int32_t analogGain;     // word 10, tenths of EV
    uint32_t word11;
    uint32_t words12to16[5];
    uint32_t word17;
    uint32_t wbGains[4];  // words 18-21: R, Gr, Gb, B (8 fractional bits)
    uint32_t words22to25[4];
    uint8_t faceDataFlag;  // byte 104
    uint8_t facePriority;  // byte 105
    Cam3ARect32 faces[AE_INPUT_FACES];
    uint32_t faceCount;  // word 167
    uint32_t faceExtra;  // word 168
    uint32_t word169;
    uint32_t sensorModeSensitivity;  // word 170, low 16 bits
} AeInput;
static_assert(sizeof(AeInput) == 684 && offsetof(AeInput, exposureTime) == 36 && offsetof(AeInput, wbGains) == 72 &&
                  offsetof(AeInput, faceDataFlag) == 104 && offsetof(AeInput, faces) == 108 &&
                  offsetof(AeInput, faceCount) == 167 * 4 && offsetof(AeInput, sensorModeSensitivity) == 170 * 4,
              "exposure input");

typedef struct AeOutput {
    uint32_t exposureTime;
    uint32_t captureExposureTime;
    uint32_t analogGain;  // tenths of EV in what process returns
    uint32_t captureAnalogGain;
    uint32_t digitalGain;  // 8 fractional bits
    uint32_t word5;
    uint32_t totalExposure;
    uint16_t half14;
    uint16_t averageLuma;
    uint32_t converged;
    uint32_t flashNeeded;
    uint32_t word10;
    uint32_t flashPower;  // percent
    uint8_t byte48;
    uint8_t exposureRange;
} AeOutput;
static_assert(sizeof(AeOutput) == 52 && offsetof(AeOutput, averageLuma) == 30 && offsetof(AeOutput, converged) == 32 &&
                  offsetof(AeOutput, flashPower) == 44 && offsetof(AeOutput, exposureRange) == 49,
              "exposure output");

typedef struct AeStatus {
    uint32_t word0;
    uint32_t word1;
    uint8_t outputByte;
    int16_t analogGain;  // tenths of EV
    uint16_t digitalGain;
    uint32_t exposureTime;
    int16_t evCompensation;
    uint16_t sensitivity;
    uint8_t sixthWordLow;
    uint8_t exposureRange;
    uint32_t captureExposureTime;
    int32_t captureAnalogGain;
    uint32_t totalExposure;
    uint8_t flicker;
    uint32_t flashNeeded;
} AeStatus;
static_assert(sizeof(AeStatus) == 48 && offsetof(AeStatus, analogGain) == 10 && offsetof(AeStatus, exposureTime) == 16 &&
                  offsetof(AeStatus, sixthWordLow) == 24 && offsetof(AeStatus, captureExposureTime) == 28 &&
                  offsetof(AeStatus, flicker) == 40 && offsetof(AeStatus, flashNeeded) == 44,
              "exposure status");

// ---- white-balance plug-in records -------------------------------------------------------
#define AWB_INPUT_FACES 10
// The words the plug-in reads lie where the exposure input has them; the
// face block follows at the exposure input's place with room for ten faces,
// then the face count.
typedef struct AwbInput {
    uint32_t statistics;
    uint32_t hCount;
    uint32_t vCount;
    uint32_t pixelsPerPaxel;
    uint32_t word4;
    uint32_t words5to8[4];
    int32_t exposureLevel;   // word 9, tenths of EV
    int32_t exposureOffset;  // word 10, tenths of EV
    uint32_t word11;
    uint32_t words12to25[14];
    uint8_t facesPresent;  // byte 104
    uint8_t facePriority;
    Cam3ARect32 faces[AWB_INPUT_FACES];
    uint32_t faceCount;
} AwbInput;
static_assert(sizeof(AwbInput) == 272 && offsetof(AwbInput, exposureLevel) == 36 && offsetof(AwbInput, facesPresent) == 104 &&
                  offsetof(AwbInput, faces) == 108 && offsetof(AwbInput, faceCount) == 268,
              "white-balance input");

typedef struct AwbOutput {
    uint8_t valid;
    uint32_t overallGain;
    uint16_t gainR;
    uint16_t gainGr;
    uint16_t gainGb;
    uint16_t gainB;
    uint16_t offsets[4];
    uint32_t status;
    uint32_t outcome2;
    uint32_t done;
    uint32_t reserved;
    uint32_t outcome3;
    uint16_t temperature;
    uint16_t temperature2;
    uint32_t confidence;
} AwbOutput;
static_assert(sizeof(AwbOutput) == 52 && offsetof(AwbOutput, gainR) == 8 && offsetof(AwbOutput, offsets) == 16 &&
                  offsetof(AwbOutput, status) == 24 && offsetof(AwbOutput, temperature) == 44,
              "white-balance output");

typedef struct AwbStatus {
    uint8_t reserved;
    uint32_t illuminantClass;
    uint32_t temperature;
    uint32_t overallGain;
    uint32_t gainGr;
    uint32_t gainR;
    uint32_t gainGb;
    uint32_t gainB;
} AwbStatus;
static_assert(sizeof(AwbStatus) == 32 && offsetof(AwbStatus, illuminantClass) == 4 && offsetof(AwbStatus, gainB) == 28,
              "white-balance status");

// ---- focus plug-in records ---------------------------------------------------------------
#define AFFW_MAX_RECTS 35
typedef struct AffwRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} AffwRect;

typedef struct AffwProcessInput {
    uint32_t winCount;
    uint32_t paxelArea;
    uint32_t statistics;  // address of the 48-byte AF paxel records
    uint32_t frameNumber;
    uint32_t exposureTime;
    uint32_t analogGain;  // low 16 bits
    uint32_t timeSeconds;
    uint32_t timeMicroseconds;
    uint8_t faceEnable;
    uint8_t faceZero;
    AffwRect faces[AFFW_MAX_RECTS];
    uint32_t faceNum;
    uint32_t faceAngle;
    uint8_t regionEnable;
    uint8_t regionZero;
    AffwRect regions[AFFW_MAX_RECTS];
    uint32_t regionNum;
    uint16_t winStartX;
    uint16_t winWidth;
    uint16_t winStartY;
    uint16_t winHeight;
    uint16_t h3aCountX;
    uint16_t h3aCountY;
} AffwProcessInput;
static_assert(sizeof(AffwProcessInput) == 1184 && offsetof(AffwProcessInput, faceEnable) == 32 &&
                  offsetof(AffwProcessInput, faces) == 36 && offsetof(AffwProcessInput, faceNum) == 596 &&
                  offsetof(AffwProcessInput, regionEnable) == 604 && offsetof(AffwProcessInput, regions) == 608 &&
                  offsetof(AffwProcessInput, regionNum) == 1168 && offsetof(AffwProcessInput, winStartX) == 1172 &&
                  offsetof(AffwProcessInput, h3aCountY) == 1182,
              "focus process input");

#define AFFW_STATUS_RUNNING 0
#define AFFW_STATUS_FAILED 1
#define AFFW_STATUS_SUCCESS 2
#define AFFW_STATUS_IDLE 3
#define AFFW_STATUS_NO_SEARCH 4

typedef struct AffwFocusReport {
    int32_t distance;  // mm, -1 infinity
    uint32_t nearLimit;
    int32_t farLimit;  // 0 unbounded
    int32_t lensPosition;
    uint8_t status;
    int16_t top;
    int16_t left;
    uint16_t width;
    uint16_t height;
} AffwFocusReport;
static_assert(sizeof(AffwFocusReport) == 28 && offsetof(AffwFocusReport, status) == 16 &&
                  offsetof(AffwFocusReport, top) == 18 && offsetof(AffwFocusReport, height) == 24,
              "focus report");

// ---- dumps -----------------------------------------------------------------------------
// One trace line per field ("   Cam2ASettings.ae.mode = %d"), information
// level, 3A trace group.
void cam2a_settings_dump(const Cam2ASettings* s);
void cam2a_status_dump(const Cam2AStatus* s);

}  // extern "C"
