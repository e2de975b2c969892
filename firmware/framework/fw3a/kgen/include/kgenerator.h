// The statistics-parameter generator: the still-capture counterpart of the
// 3A manager. For each frame of a capture sequence it computes the ISP
// blocks (from its own tuning, white-balance, GBCE, effects and exposure
// instances), the H3A AE/AWB window, a sensor exposure and gain request and
// two flash settings, stepping through a preflash table (a flash-metering
// sequence), a flash capture, a main capture, or a continuous mode that
// recomputes the ISP blocks on every frame.
//
// Everything runs on the caller's thread; the generator has no thread, lock
// or mailbox of its own and keeps no module-wide state: it may run beside
// a 3A framework, whose state it never touches.
//
// Also the conversion of a generator output into the HAL's ISP settings
// record, the record's defaults, and the framework system (HAL manager,
// EEPROM and tuning-database servers) a generator is created with.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_isp_settings.h"
#include "cam3a_plugin.h"
#include "cam3a_records.h"
#include "cam3a_sys.h"
#include "fw_tuning.h"
#include "gbce_dummy_fw.h"
#include "hal_manager.h"

extern "C" {

// ---- modes and stage bits ---------------------------------------------------------------

enum KgenMode {
    KGEN_MODE_NONE = 0,
    KGEN_MODE_PREFLASH = 1,
    KGEN_MODE_FLASH_CAPTURE = 2,
    KGEN_MODE_MAIN_CAPTURE = 3,
    KGEN_MODE_CONTINUOUS = 4,
};

// Input stage.
#define KGEN_IN_FLASH_B (1u << 0)
#define KGEN_IN_FLASH_A (1u << 1)
#define KGEN_IN_TUNING (1u << 2)
#define KGEN_IN_STATISTICS (1u << 3)
#define KGEN_IN_EXPOSURE (1u << 4)
// Process stage.
#define KGEN_PROC_FLASH_FROM_EXPOSURE (1u << 0)
#define KGEN_PROC_TUNING (1u << 2)
#define KGEN_PROC_WINDOW (1u << 3)
#define KGEN_PROC_EXPOSURE (1u << 4)
#define KGEN_PROC_GAIN_SCALE (1u << 5)
#define KGEN_PROC_AWB (1u << 6)
#define KGEN_PROC_GBCE (1u << 7)
#define KGEN_PROC_EFFECTS (1u << 9)
// Output stage.
#define KGEN_OUT_FLASH_B (1u << 0)
#define KGEN_OUT_FLASH_A (1u << 1)
#define KGEN_OUT_ISP (1u << 2)
#define KGEN_OUT_H3A (1u << 3)
#define KGEN_OUT_SENSOR (1u << 4)

// A sequence ends after at most this many steps.
#define KGEN_MAX_STEPS 10u
#define KGEN_DEFAULT_H_WINDOWS 32u
#define KGEN_DEFAULT_V_WINDOWS 128u
// The black level when the tuning gives none.
#define KGEN_NO_BLACK_LEVEL 256

// ---- records ----------------------------------------------------------------------------

typedef struct KgenFlashSetting {
    uint32_t words[6];
} KgenFlashSetting;
static_assert(sizeof(KgenFlashSetting) == 24, "six words");

// One step of a preflash table: 19 words.
typedef struct KgenPreflashStep {
    uint32_t mask;         // update mask, bits 0 to 12
    uint32_t mask2;        // second update mask, bits 0 to 4
    uint32_t frames;
    int32_t overridePreflash;  // low 16 bits; -1 none
    int32_t overrideFlash;     // low 16 bits; -1 none
    uint32_t hCount;
    uint32_t vCount;
    KgenFlashSetting flashA;   // words 7 to 12
    KgenFlashSetting flashB;   // words 13 to 18
} KgenPreflashStep;
static_assert(sizeof(KgenPreflashStep) == 76 && offsetof(KgenPreflashStep, flashA) == 28 &&
                  offsetof(KgenPreflashStep, flashB) == 52,
              "a step record of 19 words");

typedef struct KgenPreflashTable {
    uint32_t header;
    uint32_t count;
    KgenPreflashStep* steps;
} KgenPreflashTable;

// The two built-in tables (header word 1): five steps for the application
// flash mode 4, three otherwise.
extern const KgenPreflashStep KGEN_PREFLASH_FIVE_STEPS[5];
extern const KgenPreflashStep KGEN_PREFLASH_THREE_STEPS[3];

typedef struct KgenRect {
    int32_t left, top;
    uint32_t width, height;
} KgenRect;

#define KGEN_FACE_RECTS 35u
// The extra white-balance input: face rectangles in 256 x 256 units, the
// count and a word after it.
typedef struct KgenFaces {
    Cam3ARect32 rects[KGEN_FACE_RECTS];
    uint32_t count;
    uint32_t extra;
} KgenFaces;
static_assert(sizeof(KgenFaces) == 568 && offsetof(KgenFaces, count) == 560, "560 bytes and two words");

typedef struct KgenControlParams {
    uint8_t mode;
    Cam2ASettings settings;
    Cam2AStatus status;      // the provider's copy (not read by the generator)
    void* storedContext;     // exposure state, white balance 1008 bytes on
    uint32_t storedSize;
    uint8_t flashHardware;   // 0 none, else 1 or 2
    int16_t captureEvCompensation;  // tenths of EV
    uint8_t gbceValue;
    uint8_t detectedFlicker;
    uint32_t preflashForced;
    uint32_t tuningWord;
    uint32_t exposureWords[5];  // exposure input word 11, then the four white-balance gains (R, Gr, Gb, B)
} KgenControlParams;

typedef struct KgenInput {
    uint32_t frameWidth, frameHeight;
    KgenRect statistics;          // the statistics rectangle
    uint32_t hBinning, vBinning;
    H3aAewbWindowConfig window;   // the window the statistics were gathered with
    uint32_t statisticsBuffer;    // address
    uint32_t statisticsPresent;
    int32_t flashStep;            // negative: none
    uint32_t stageRequest;        // bit 3 statistics description, bit 2 exposure input
    uint32_t flashTimingA, flashTimingB;
    uint8_t facesPresent;
    KgenFaces faces;
    uint32_t exposureTime;        // us
    uint16_t analogGain;          // tenths of EV
    uint32_t exposureWord;        // the sensor mode's sensitivity
} KgenInput;

// The white-balance gains block: Q8 gains and offsets.
typedef struct KgenWbGains {
    uint8_t valid;
    uint16_t digitalGain;
    uint16_t gains[4];  // R, Gr, Gb, B
    int16_t offsets[4];
} KgenWbGains;

typedef struct KgenBlackLevelGains {
    uint8_t enable;
    uint8_t seven;
    uint16_t gains[4];
} KgenBlackLevelGains;

// The ISP blocks of an output, in the tuning module's order, each led by
// its valid byte.
typedef struct KgenIspBlocks {
    FwTuningGridBlock grid;  // component 2
    FwTuningId1 c1;
    FwTuningByteTable16 c0;
    FwTuningId37 c37;
    FwTuningId4 c4;
    FwTuningId5 c5;
    FwTuningId5 c6;
    FwTuningId8 c8;
    KgenWbGains wb;
    FwTuningId9 c9;
    FwTuningRgb2Rgb c10;  // colour matrix
    FwTuningId11 c11;     // tone table
    FwTuningRgb2Rgb c12;
    FwTuningId13 c13;     // 3-D table
    FwTuningId15 c15;     // RGB-to-YUV
    FwTuningThreeBytes c19;
    FwTuningId14 c14;
    FwTuningId16 c16;
    FwTuning14Bytes c17;
    FwTuning14Bytes c18;
    FwTuningId39 c39;
    KgenBlackLevelGains blackLevel;
    FwTuningId20 c20;
    FwTuningByteTable16 c24;
} KgenIspBlocks;

// The H3A block: the layout of the head of Cam3AIspSettings.
typedef struct KgenH3aBlock {
    H3aAewbWindowConfig aewb;
    H3aAfConfig af;
} KgenH3aBlock;

typedef struct KgenState {
    uint32_t apply;
    uint32_t stepsDone;
    uint32_t updateMask;
    uint32_t updateMask2;
    uint32_t frames;
} KgenState;

typedef struct KgenSensorRequest {
    uint32_t valid;
    uint32_t exposure;  // us
    uint16_t gain;      // tenths of EV
} KgenSensorRequest;

typedef struct KgenWbExtra {
    uint8_t valid;
    uint32_t value;
} KgenWbExtra;

typedef struct KgenOutput {
    KgenIspBlocks isp;
    uint32_t sequenceDone;
    KgenH3aBlock h3a;
    uint32_t zero;
    uint32_t h3aBufferSize;
    KgenState state;
    KgenFlashSetting flashA;
    KgenFlashSetting flashB;
    KgenSensorRequest sensor;
    KgenWbExtra wbExtra;
} KgenOutput;
static_assert(offsetof(KgenOutput, sequenceDone) == sizeof(KgenIspBlocks), "the sequence word right after the ISP blocks");
static_assert(sizeof(KgenState) == 20 && sizeof(KgenSensorRequest) == 12 && sizeof(KgenWbExtra) == 8,
              "the state, request and extra records");

typedef struct KgenStatsDesc {
    uint32_t buffer;
    uint32_t hCount;
    uint32_t vCount;
    uint32_t pixelsPerPaxel;
    uint32_t zero;
} KgenStatsDesc;

// The GBCE plug-in's input: what the control sets (the request's GBCE
// byte, a request word >> 8, the capture EV compensation as a Q8 factor;
// the frame's step puts 7000 and 256 in the last two), then what the
// frame gives.
typedef struct KgenGbceInput {
    uint32_t gbceByte;
    uint32_t word;
    uint32_t evFactor;
    KgenStatsDesc stats;
    KgenWbGains wb;
    uint32_t flag;
    uint32_t exposure;
    uint32_t gain;
    FwTuningRgb2Rgb matrix;
    FwTuningId15 yuv;
} KgenGbceInput;

typedef struct KgenPreflashState {
    KgenPreflashTable* table;
    const KgenPreflashStep* step;  // the current step record, or none
    uint8_t ready;
    uint32_t stepIndex;
    uint32_t stepsDone;
    uint8_t last;
    uint32_t timingA, timingB;
    uint32_t frames;
} KgenPreflashState;

typedef struct KgenContext {
    Cam3ABalancePlugin awb;
    Cam3ABalanceConfig awbConfig;
    AwbInput awbInput;
    AwbOutput awbOutput;

    Cam3AScenePlugin scene;
    Cam3ASceneConfig sceneConfig;
    Cam3ASceneOutput sceneOutput;

    FwTuningInstance* tuning;
    FwTuningControl tuningConfig;
    FwTuningInput tuningInput;
    FwTuningOutput tuningOutput;
    KgenBlackLevelGains blackLevelGains;

    Cam3AEffectsPlugin effects;
    Cam3AEffectsConfig effectsConfig;
    Cam3AEffectsIo effectsIo;

    GbceInstance* gbce;
    uint32_t gbceConfig;
    KgenGbceInput gbceInput;
    uint8_t gbceOutput[GBCE_SETTINGS_SIZE];

    Cam3AExposurePlugin ae;
    Cam3AExposureConfig aeConfig;
    AeInput aeInput;
    AeOutput aeOutput;

    H3aAewbWindowConfig window;
    KgenStatsDesc stats;
    // The exposure (microseconds) and gain (tenths of EV) the described
    // statistics were taken with: a frame that brings none keeps them with
    // the statistics it keeps.
    uint32_t statsExposure;
    uint16_t statsGain;
    KgenRect statsRect;
    uint32_t hWindows, vWindows;
    int32_t blackLevel;
    uint8_t blackLevelTuned;  // the tuning gave a usable black level
    KgenPreflashState preflash;
    KgenFlashSetting flashA, flashB;
    Cam3AGenericConfig generic;
    Cam3ASysServers servers;
    uint8_t mode;
    uint32_t processCount;
    uint32_t inputStage, processStage, outputStage;
    int16_t exposureOverride;
} KgenContext;

// ---- the generator ----------------------------------------------------------------------

int32_t kgenerator_create(KgenContext** handle, const Cam3ASysServers* servers);
int32_t kgenerator_control(KgenContext* g, const KgenControlParams* params);
int32_t kgenerator_process(KgenContext* g, const KgenInput* input, KgenOutput* output);
int32_t kgenerator_delete(KgenContext** handle);
int32_t kg_scenes_process(KgenContext* g);

// The steps (each 0 unless said otherwise; -1 for a missing argument).
int32_t kg_exposure_config_default(Cam3AExposureConfig* c);
int32_t kg_balance_config_default(Cam3ABalanceConfig* c);
int32_t kg_tuning_config_default(FwTuningControl* c);
int32_t kg_scene_config_default(Cam3ASceneConfig* c);
int32_t kg_effects_config_default(Cam3AEffectsConfig* c);
int32_t kg_gbce_config_default(uint32_t* c);
// All six configurations at their defaults.
void kg_configs_default(KgenContext* g);
// A zeroed context for these servers at the generator's starting values
// (idle, the default window counts, no black level, no exposure override).
void kg_context_init(KgenContext* g, const Cam3ASysServers* servers);
int32_t kg_tuning_config_override(KgenContext* g, const KgenControlParams* p);
// -1 in modes 0 and 4 (after the flash kind), which the control ignores.
int32_t kg_exposure_config_override(KgenContext* g, const KgenControlParams* p);
int32_t kg_gbce_input_setup(KgenContext* g, const KgenControlParams* p);
void kg_config(KgenContext* g, const KgenInput* in, KgenOutput* out);
int32_t kg_flash_setting_load(KgenContext* g, const KgenInput* in, KgenFlashSetting* destination, uint32_t which);
int32_t kg_flash_setting_output(KgenContext* g, KgenFlashSetting* destination, const KgenFlashSetting* source);
int32_t kg_flash_setting_from_exposure(KgenContext* g, KgenFlashSetting* destination);
int32_t kg_tuning_input_prepare(KgenContext* g, const KgenInput* in);
int32_t kg_statistics_prepare(KgenContext* g, const KgenInput* in);
int32_t kg_exposure_input_prepare(KgenContext* g, const KgenInput* in);
// The tuning run and the black level it gives (see kg_black_level_gains).
int32_t kg_tuning_process(KgenContext* g);
int32_t kg_exposure_process(KgenContext* g);
int32_t kg_awb_process(KgenContext* g, const KgenInput* in, KgenOutput* out);
// The white-balance input of a frame (the kept statistics, the luminance's
// exposure, the faces), and a valid white-balance output into the
// generator's output.
void kg_awb_input(const KgenContext* g, const KgenInput* in, AwbInput* a);
void kg_awb_output(const AwbOutput* o, KgenOutput* out);
int32_t kg_gbce_input_prepare(KgenContext* g, const KgenInput* in, const KgenOutput* out);
int32_t kg_gbce_process(KgenContext* g);
int32_t kg_gbce_output(KgenContext* g, KgenOutput* out);
int32_t kg_effects_process(KgenContext* g, KgenOutput* out);
int32_t kg_black_level_gain_scale(KgenContext* g, const KgenInput* in, KgenOutput* out);
int32_t kg_h3a_output(KgenContext* g, KgenOutput* out);
int32_t kg_sensor_output(KgenContext* g, KgenOutput* out);
// Copies the blocks the tuning loaded into the output's ISP part.
void kg_tuning_output_copy(KgenContext* g, KgenOutput* out);

// The black-level gain block and black level for a tuned offset: gains
// 2096640 / (v + 4095). An offset at or below -4095, or one whose quarter
// brings 1023 + v / 4 to 0 or below, counts as no black level: block
// disabled, black level 256 (with a trace). true when the offset was taken.
bool kg_black_level_gains(int32_t offset, KgenBlackLevelGains* block, int32_t* blackLevel);
// The gain-scaling factor: 261888 / (v / 4 + 1023) for a tuned black level
// v, else 256; times digitalGain / 256 when that is not 0; at most 1023.
uint32_t kg_black_level_scale_factor(bool tuned, int32_t blackLevel, uint32_t digitalGain);

// The AEWB window from the statistics rectangle and the window counts; -1
// (window unchanged) for more than 36 horizontal or 128 vertical windows.
// `blackLevel` adds a quarter to the saturation limit.
int32_t kg_h3a_scm_compute(KgenRect* rect, uint32_t hCount, uint32_t vCount, int32_t blackLevel,
                           H3aAewbWindowConfig* window);

// ---- the preflash table ---------------------------------------------------------------------

int32_t kg_preflash_required(KgenContext* g, const KgenControlParams* p);
int32_t kg_preflash_control(KgenContext* g, const KgenControlParams* p);
int32_t kg_preflash_builtin_table(KgenPreflashTable* holder, uint32_t fiveSteps);
int32_t kg_preflash_free(KgenContext* g);
// Parser of the preflash component (algorithm 42): the table holder at
// context word 2. Refuses another layout (-1) and a count its data does not
// hold (the layout parser's answer); -2 without memory.
int32_t kg_preflash_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0,
                              void* w1, void* w2, uint32_t checksum);

// ---- conversion to ISP settings -------------------------------------------------------------

// Copies every valid block of the output into the settings record.
void kgen_output_to_isp_settings(const KgenOutput* output, Cam3AIspSettings* settings);
// The defaults of blocks 4 to 19, 21 to 23 and 32 (the record addressed at
// its block 3); always 0.
int32_t kgen_init_default_isp_settings(Cam3AIspHistogram* block3);

// ---- the framework system -------------------------------------------------------------------

#define KGEN_CAMERA_NAME "Dizevozuz"
#define KGEN_STEREO_LEFT_NAME "Still_Capture_L"
#define KGEN_STEREO_RIGHT_NAME "Still_Capture_R"

// Creates the HAL manager (stored in *hal; -1 when it can not be had),
// configures the camera and creates the EEPROM and tuning-database
// servers into the record; on a failure of the last two the HAL manager is
// destroyed. The or of the two results.
int32_t cam3a_kgen_system_init(HalManager** hal, Cam3ASysServers* servers, SensorEepromImage* eeprom,
                               intptr_t cameraConfig, MSP_COMPONENT_TYPE* dccServer);
int32_t cam3a_kgen_system_deinit(HalManager** hal, Cam3ASysServers* servers);

// Trace enable word: 0x2 error lines, 0x4 information, 0x8 entry and exit.
extern uint32_t kgen_trace;

}  // extern "C"

// ---- the two-camera generator ---------------------------------------------------------------
//
// One generator for a left and a right camera, run once per control, with
// the two-camera exposure and white-balance plug-ins (both cameras' data in
// one call: one exposure for the pair, the left camera's white balance for
// both) and one effects, scene, tuning and GBCE instance serving both. It
// has no preflash table and no step set-up. Modes: 1 the first settings
// (window of 36 x 128, tuning, exposure without statistics, gain scaling),
// 2 a frame with statistics (window, white balance, exposure, tuning,
// GBCE, effects, gain scaling), 3 tuning and effects.
extern "C" {

// The converted configuration the control takes.
typedef struct KgenStereoControl {
    uint8_t mode;
    Cam3ASceneConfig scene;
    Cam3AEffectsConfig effects;
    Cam3AExposureConfigStereo exposure;
    uint8_t balanceMode;
    uint32_t balanceWord;
    uint8_t general[4];  // awb lock, ae lock, general bytes 4 and 5
} KgenStereoControl;

// Stored plug-in contexts a generator starts from: a two-camera exposure
// store and a two-camera white-balance store (as their plug-ins' store
// entries write them), each or both absent.
typedef struct KgenStereoStored {
    void* exposure;
    void* balance;
} KgenStereoStored;

// The two-camera exposure and white-balance plug-ins' tables and the
// two-camera exposure's configuration and inputs
// (kgenerator_stereo_plugins.h).
typedef struct KgenStereoPlugins KgenStereoPlugins;

typedef struct KgenStereoContext {
    Cam3ASysServers servers[2];
    KgenStereoPlugins* plugins;
    AwbInput awbInput[2];
    AwbOutput awbOutput[2];
    Cam3AExposureConfigStereo exposureSets;  // the control's active, first and second sets
    AeOutput aeOutput[2];
    // Each camera's state block: configurations, work records, window,
    // statistics and black level. The left block holds the effects, scene,
    // tuning and GBCE instances; the right block's tables name the same.
    KgenContext* cameras[2];
    uint8_t mode;
} KgenStereoContext;

// `stored` may be null.
int32_t kgenerator_create_stereo(KgenStereoContext** handle, const Cam3ASysServers servers[2],
                                 const KgenStereoStored* stored);
int32_t kgenerator_control_stereo(KgenStereoContext* g, const KgenStereoControl* control);
// inputs[2], outputs[2]; the or of the steps' results; -1 in mode 0.
int32_t kgenerator_process_stereo(KgenStereoContext* g, const KgenInput* inputs, KgenOutput* outputs);
int32_t kgenerator_delete_stereo(KgenStereoContext** handle);
// The exposure, white-balance and effects conversions and four general
// bytes into the record; -1 for a missing argument.
int32_t kgen_stereo_apply_app_settings(KgenStereoControl* control, const Cam2ASettings* settings);

int32_t cam3a_kgen_system_init_stereo(HalManager** left, HalManager** right, Cam3ASysServers servers[2],
                                      SensorEepromImage eeprom[2], intptr_t leftConfig, intptr_t rightConfig,
                                      MSP_COMPONENT_TYPE* dccServer);
int32_t cam3a_kgen_system_deinit_stereo(HalManager** left, HalManager** right, Cam3ASysServers servers[2]);

}  // extern "C"
