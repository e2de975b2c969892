// The auto-exposure plug-in of the 3A framework: its nine entries, the
// instance, the algorithm layer (preparation, measuring, stabilisation,
// allotment driver, finalisation, configuration), the exposure library
// (measurement, brightness-to-target model, allotment along exposure
// programs in whole flicker periods), face priority, preflash and main
// flash, the tuning record with its parser and built-in default, and the
// debug logs.
//
// Units: exposure times in microseconds; gains inside the plug-in with 8
// fractional bits (256 = 1.0), at its edge (AeOutput, AeStatus, the manual
// gain of the configuration, AeInput word 10) in tenths of EV; a total
// exposure is exposure time x gain (256 x t is t microseconds at unity gain).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "cam3a_sys.h"
#include "dcc_layouts.h"
#include "fw3a_ev.h"

extern "C" {

// ---- tuning -------------------------------------------------------------------------------

// The 92 tuning bytes from the minimum exposure time to the first word of
// the 26-word group, which the library keeps a copy of.
typedef struct AeLimitBlock {
    uint32_t minExposure;
    uint32_t maxExposure[3];  // limit sets 1, 2, 3
    uint32_t word152;
    uint16_t maxGain;
    uint16_t minGain;
    uint32_t minCaptureExposure;
    uint32_t maxCaptureExposure[3];
    uint32_t word176;
    uint32_t limitExposure;
    uint16_t limitGain;
    uint32_t word186;
    uint16_t maxCaptureGain[3];
    uint16_t minCaptureGain;
    uint32_t flashThresholdExposure;
    uint16_t flashThresholdGain;
    uint32_t word204;
    uint16_t words208[2];
    uint16_t target;  // the luminance target
    uint16_t targetPercent;
    uint16_t words216[2];
    uint32_t word220;
} AeLimitBlock;
static_assert(sizeof(AeLimitBlock) == 92, "the library's copy of the limit block");

typedef struct AeProgramGroup {
    uint32_t previewExposures[10];
    uint32_t previewGains[10];
    uint32_t captureExposures[10];
    uint32_t captureGains[10];
    uint32_t previewCount;
    uint32_t captureCount;
} AeProgramGroup;

// Accumulator positions, in the tuning's order.
enum { AE_POS_BLUE = 0, AE_POS_RED = 1, AE_POS_GREEN1 = 2, AE_POS_GREEN2 = 3 };
// The flash words, in the tuning's order.
enum {
    AE_FL_AVG_TARGET = 0,
    AE_FL_BRIGHT_TARGET,
    AE_FL_PCT_HIGH,
    AE_FL_PCT_LOW,
    AE_FL_PCT_MAX,
    AE_FL_BRIGHT_RATIO_LIMIT,
    AE_FL_OVEREXPOSED_THR,
    AE_FL_PREFLASH_RATIO,
    AE_FL_PREFLASH_KNEE,
    AE_FL_PREFLASH_RATIO_HIGH,
    AE_FL_PREFLASH_MAX,
    AE_FL_MAX_AVG_THR1,
    AE_FL_MAX_AVG_THR2,
    AE_FL_MAX_AVG_CORR,
    AE_FL_LOWLIGHT_THR1,
    AE_FL_LOWLIGHT_THR2,
};
// The target model words: dark, normal, bright target, bright-side full
// index, bright-side start index, dark-side start index, dark-side full index.
enum { AE_TM_DARK = 0, AE_TM_NORMAL, AE_TM_BRIGHT, AE_TM_BRIGHT_FULL, AE_TM_BRIGHT_START, AE_TM_DARK_START, AE_TM_DARK_FULL };
// The twelve flags.
enum {
    AE_FLAG_TARGET_MODEL = 0,
    AE_FLAG_PREVIEW_ROUNDING = 1,
    AE_FLAG_CAPTURE_ROUNDING = 2,
    AE_FLAG_COMP_AS_DGAIN = 3,
    AE_FLAG_CONVERT_STATS = 7,
    AE_FLAG_STEP_LIMITED = 8,
    AE_FLAG_ANTI_FLICKER = 9,
    AE_FLAG_LOG = 10,
    AE_FLAG_SEQUENCE = 11,
};

// The decoded component (the record of DCC_LAYOUT_AE).
typedef struct AeTuning {
    uint32_t firstWord;
    uint32_t initialExposure;
    uint32_t initialGain;
    uint32_t headWords[2];
    uint16_t positions[4];  // blue, red, first green, second green
    uint16_t evUp[21];
    uint16_t evDown[21];
    uint32_t word112;
    uint32_t backgroundWeight;
    uint32_t centreWeight;
    uint32_t centreDivisor;
    uint32_t rangeLimits[2];
    AeLimitBlock limits;
    uint32_t maxFlashCaptureExposure;
    uint32_t maxFlashCaptureGain;
    uint32_t flash[16];
    uint32_t targetModel[7];
    AeProgramGroup programs[4];
    uint32_t step1ThresholdCount;
    uint32_t* step1Thresholds;
    uint32_t step1FactorCount;
    uint32_t* step1Factors;
    uint32_t step2ThresholdCount;
    uint32_t* step2Thresholds;
    uint32_t step2FactorCount;
    uint32_t* step2Factors;
    uint32_t flicker[6];
    uint16_t faceBands[4];  // first lower, first upper, second lower, second upper
    uint8_t faceWord;
    uint32_t logIdCount;
    uint8_t* logIds;
    uint32_t logWord;
    uint8_t logStopWhenFull;
    uint32_t logLength;
    uint32_t sequenceExposureCount;
    uint32_t* sequenceExposures;
    uint32_t sequenceGainCount;
    uint32_t* sequenceGains;  // tenths of EV
    uint32_t sequenceLength;
    uint8_t flags[12];
} AeTuning;
static_assert(sizeof(AeTuning) == dcc_record_size(DCC_LAYOUT_AE), "AeTuning is the record of its layout");
static_assert(offsetof(AeTuning, limits) == 136 && offsetof(AeTuning, programs) == 328, "tuning record");

// The parser callback (component 27): 0, -1 (foreign layout, refused
// content), -2 (an allocation failed; nothing kept).
int32_t ae_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                     void* w2, uint32_t checksum);
// Frees the arrays of a tuning read from the database.
void ae_dcc_release(AeTuning* t);
// The built-in default tuning (its lists point at built-in arrays).
void ae_dcc_default(AeTuning* t);
// The AE log's name of a parameter identifier.
const char* ae_param_name(uint32_t id);
// Copies the name with its zero into a 64-byte field.
void ae_param_name_copy(char* field, uint32_t id);

// ---- library -------------------------------------------------------------------------------

typedef struct AeStairPoint {
    uint32_t exposure, gain, product;
} AeStairPoint;

#define AE_MAX_PAXELS 4608u
#define AE_PROGRAM_POINTS 10u
#define AE_STAIR_POINTS 23u

typedef struct AeLibContext {
    uint16_t target;
    uint32_t minGain, maxGain, minExposure, maxExposure;
    uint32_t capMinExposure, capMaxExposure, capMinGain, capMaxGain;
    uint32_t previewExposures[AE_PROGRAM_POINTS], previewGains[AE_PROGRAM_POINTS];
    uint32_t captureExposures[AE_PROGRAM_POINTS], captureGains[AE_PROGRAM_POINTS];
    uint32_t previewLength, captureLength;
    uint32_t targetMode;
    uint32_t darkTarget, normalTarget, brightTarget, darkStart, darkFull, brightFull, brightStart;
    uint32_t targetInUse;
    uint16_t regionFirstCol, regionCols, regionFirstRow, regionRows;
    uint32_t manualExposure, manualGain;
    uint16_t sensitivity;
    uint32_t histogram[256];
    uint32_t brightThreshold, brightFraction;
    uint16_t redGain, greenGain, blueGain;
    uint32_t currExposure, currGain;
    AeLimitBlock limits;
    AeStairPoint previewStair[AE_STAIR_POINTS];
    AeStairPoint captureStair[AE_STAIR_POINTS];
    uint32_t flickerMode;  // 0 none, 1 50 Hz, 2 60 Hz, 3 automatic
    uint8_t detectedFlicker;  // 1 50 Hz, 2 60 Hz, 0 none
    uint32_t flickerPeriod;
    uint32_t sumR, sumG, sumB, count, yBeforeDivision, currTotal, newTotal;
    uint32_t allotPreview, allotCapture;
    uint32_t work[2][4];
} AeLibContext;

typedef struct AeLibParams {
    uint16_t exposureMode;
    uint16_t unused[3];
    AeLimitBlock* limits;
    uint32_t darkTarget, normalTarget, brightTarget, darkStart, darkFull, brightFull, brightStart;
    uint32_t targetMode;
    uint32_t manualExposure;
    uint32_t manualGain;
    uint16_t aperture;
    uint16_t compensation;
    uint16_t controlMode;
    uint16_t zero;
    uint8_t metering;
    uint8_t flickerMode;
} AeLibParams;

typedef struct AeMeasureInput {
    const uint16_t* paxels;  // four uint16 per paxel: R, G, B, one not read
    const uint8_t* weights;
    uint16_t pixels;
    uint16_t hCount;
    uint16_t vCount;
} AeMeasureInput;

typedef struct AeAllotOut {
    uint32_t exposure, gain, captureExposure, captureGain;
} AeAllotOut;

int32_t ae_calc(AeLibContext* c, const AeMeasureInput* in, uint32_t* level, uint32_t* newTotal, uint32_t* converged);
void ae_allot(AeLibContext* c, uint32_t preview, uint32_t capture, AeAllotOut* out);
// The brightness-to-target model: the exposure index (total >> 8) and the
// target for current index T and level Y.
void ae_target_model(const AeLibContext* c, uint32_t T, uint32_t Y, uint32_t* index, uint32_t* target);
void ae_stair_build(AeLibContext* c);
void ae_lib_init(AeLibContext* c, const AeLibParams* p, uint16_t* out, int full);
void ae_preview_clamp(AeLibContext* c);
uint32_t ae_scaled_product(uint32_t a, uint32_t b, uint32_t c);
// A total or sum taken in 64 bits, held to the largest 32-bit value.
static inline uint32_t ae_sat_u32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v; }

// ---- instance ------------------------------------------------------------------------------

typedef struct AeDataPrep {
    uint32_t statistics, hCount, vCount, pixels, word4;
    void* instance;
    const AeInput* input;
    uint16_t blue, red, green1, green2;
} AeDataPrep;

typedef struct AeHistory {
    uint32_t totals[8];
    uint32_t count;
} AeHistory;

typedef struct AeStab {
    uint32_t required;
    uint32_t requiredBeforeComp;
    uint32_t averageLevel;
    uint32_t compFactor;
    uint32_t converged;
    AeHistory* history;
    uint32_t previewTotal;
    uint32_t captureTotal;
    void* libBlock3;
    uint32_t exposure, captureExposure, gain, captureGain;
    uint16_t state[2];
} AeStab;

typedef struct AeFaceBlock {
    uint8_t dataFlag;
    uint8_t enable;
    uint16_t zoneMask;
    uint32_t count;
    uint32_t extra;
    Cam3ARect32 faces[10];
} AeFaceBlock;

typedef struct AeFaceSettings {
    uint16_t targetY;
    uint16_t band1Lower, band1Upper, band2Lower, band2Upper;
    uint8_t faceWord;
} AeFaceSettings;

typedef struct AeFaceInput {
    const uint16_t* paxels;
    const AeFaceBlock* faces;
    uint32_t hCount, vCount;
    uint16_t regionCols, regionFirstCol, regionRows, regionFirstRow;
    uint32_t pixels;
    uint32_t redGain, greenGain, blueGain;
    uint32_t required, averageLevel;
    uint32_t currExp, currGain;
    uint32_t unused;
    AeFaceSettings calc_settings;
} AeFaceInput;

typedef struct AeFaceOutput {
    uint32_t level, newTotal, converged;
} AeFaceOutput;

typedef struct AeZone {
    uint32_t firstCol, firstRow, cols, rows;
} AeZone;
typedef struct AeZoneMeasure {
    uint32_t r, g, b, count, luma;
} AeZoneMeasure;
typedef struct AeFaceLib {
    uint16_t zoneMask;
    uint32_t zoneCount;
    AeZone zones[10];
    AeZoneMeasure measures[10];
    uint32_t frameLuma;
} AeFaceLib;

typedef struct AeFaceLimit {
    uint8_t zone;
    uint32_t lower, upper;
} AeFaceLimit;

int32_t call_ae_ft_calculation(void* instance, AeInput* input);
void ae_ft_calc(AeFaceLib* lib, const AeFaceInput* in, AeFaceOutput* out);
void ft_fill_zone_zoords(const AeFaceInput* in, AeFaceLib* lib);
void ft_calc_exp_change(AeFaceLib* lib, const AeFaceSettings* s);
void get_best_face_limits(const AeFaceLimit* list, uint32_t count, uint32_t* lower, uint32_t* upper);

// ---- flash ---------------------------------------------------------------------------------

#define AE_FLASH_LOG_DATA 25000u
#define AE_FLASH_LOG_HEADER 80u

typedef struct AeFlashParams {
    uint32_t avgTarget, brightTarget, brightRatioLimit, maxAvgThr1, maxAvgThr2, maxAvgCorr, lowlightThr1,
        lowlightThr2, pctHigh, pctLow, pctMax, previewTotal, previewCaptureTotal, preflashKnee, overexposedThr,
        preflashRatio, preflashRatioHigh, preflashMax;
} AeFlashParams;

typedef struct AePreflashRecord {
    uint32_t exposure, gain, previewAverage, zero, maxProduct;
    uint32_t total, power, needed;
} AePreflashRecord;

typedef struct AeMainFlashInput {
    const uint16_t* paxels;
    const uint8_t* weights;
    uint32_t hCount, vCount, pixels;
    uint32_t redGain, greenGain, blueGain;
    uint32_t previewTotal, previewCaptureTotal, preflashTotal, previewAverage, previewBrightFraction;
    uint32_t unused;
} AeMainFlashInput;

typedef struct AeMainFlashOutput {
    uint32_t average256, brightLevel, total, percent, power;
} AeMainFlashOutput;

typedef struct AeFlashContext {
    uint32_t coarse[1024];
    uint32_t fine[1024];
    AeFlashParams p;
    uint32_t reportConst, reportBrightTarget, reportPctHigh, reportPreflashRatio, reportPreviewTotal;
    uint32_t sumR, sumG, sumB, sumW, pelsOverTarget, pelsOverBright, brightCorrection, brightRatio, averageRatio,
        finalRatio;
    // Values the report prints beside the histograms.
    uint32_t lowWalk, t1, t2, choice, q, lastOverLow, maxAvg, averageSat, W;
    AePreflashRecord preflashIn;
    AeMainFlashInput mainIn;
    AeMainFlashOutput mainOut;
    uint16_t statistics[AE_MAX_PAXELS * 4];
    char* logData;
    uint32_t logWritten;
    uint32_t zero;
    uint32_t flashRequiredTotal, maxFlashCaptureExposure, maxFlashCaptureGain;
} AeFlashContext;

void ae_flash_load(void* instance);
void ae_preflash_total(AeFlashContext* f, AePreflashRecord* r);
void ae_main_flash_calc(AeFlashContext* f, const AeMainFlashInput* in, AeMainFlashOutput* out);
// Writes the main-flash report into the flash log's data (nothing without
// one), never past its 25000 bytes; the bytes written are kept.
void ae_flash_report(AeFlashContext* f);
int32_t ae_preflash_step(void* instance, AeInput* input);
int32_t ae_main_flash_step(void* instance, AeInput* input);

// ---- logs ----------------------------------------------------------------------------------

typedef struct AeLogEntry {
    char name[64];
    uint8_t id;
    uint32_t* values;
} AeLogEntry;
static_assert(sizeof(void*) != 4 || sizeof(AeLogEntry) == 72, "72-byte log entries");

typedef struct AeLogHeader {
    char name[64];
    uint32_t format;
    uint32_t size;
    uint32_t records;
    uint32_t parameters;
    uint32_t current;
    struct AeLogHeader* self;
    uint8_t stopWhenFull;
    AeLogEntry* entries;
} AeLogHeader;
static_assert(sizeof(void*) != 4 || sizeof(AeLogHeader) == 96, "96-byte log header");

typedef struct AeFlashLogHeader {
    char name[64];
    uint32_t format;
    uint32_t size;
    struct AeFlashLogHeader* self;
    char* data;
} AeFlashLogHeader;
static_assert(sizeof(void*) != 4 || sizeof(AeFlashLogHeader) == 80, "80-byte flash log header");

// ---- stored context and maker note ---------------------------------------------------------

#define AE_LAYOUT_VERSION 0x1000u

typedef struct AeContextImage {
    AeOutput output;
    uint32_t required, requiredBeforeComp, averageLevel, compFactor;
    uint32_t converged;
    uint32_t previewTotal, captureTotal;
    uint32_t history[8];
    uint32_t historyCount;
    uint32_t exposure, captureExposure, gain, captureGain;
    uint16_t state[2];
    uint32_t lastCaptureProduct, lastAverageLevel, lastBrightFraction;
    uint8_t flicker[80];
    uint8_t notWritten[40];  // the fields above fill 272 of the 276 bytes
    uint32_t previousSensitivity;
    uint32_t measured;
} AeContextImage;
static_assert(sizeof(AeContextImage) == 276, "the 276-byte context image");

typedef struct AeStoreRecord {
    uint8_t frameworkType;
    uint8_t supplier;
    uint8_t notWritten[2];
    uint32_t version;
    AeContextImage image;
} AeStoreRecord;
static_assert(sizeof(AeStoreRecord) == 284 && offsetof(AeStoreRecord, image) == 8, "284-byte store record");

typedef struct AeMakerNote {
    uint8_t notWritten[4];
    uint16_t version;
    uint16_t captureExposure100us;
    uint32_t totalExposure;
    uint8_t zero[3];
    uint8_t last;
} AeMakerNote;
static_assert(sizeof(AeMakerNote) == 16 && offsetof(AeMakerNote, totalExposure) == 8, "16-byte maker note");

// ---- the instance --------------------------------------------------------------------------

// The anti-flicker state the plug-in carries (80 bytes in the store record).
typedef struct AeFlickerState {
    uint8_t state;      // automatic-flicker state
    uint8_t calcState;  // automatic-flicker calculation state
    uint8_t detected;   // 0 50 Hz, 1 60 Hz, 2 none
    uint8_t pad;
    uint32_t flag;
    uint32_t words[18];
} AeFlickerState;
static_assert(sizeof(AeFlickerState) == 80, "80 bytes of anti-flicker state");

enum {
    AE_STEP_PREPARE = 0,
    AE_STEP_MEASURE = 1,
    AE_STEP_FACE = 2,
    AE_STEP_STABILISE = 3,
    AE_STEP_PREFLASH = 4,
    AE_STEP_MAINFLASH = 5,
    AE_STEP_BRACKETING = 6,
    AE_STEP_ALLOT = 7,
    AE_STEP_FINALISE = 8,
    AE_STEP_END = 9,
};

#define AE_BRACKETING_MAX 127u

typedef struct AeInstance {
    uint32_t measured;
    Cam3AExposureConfig config;
    AeOutput last;
    uint32_t steps[10];
    uint32_t stepIndex;
    uint32_t sequenceIndex;
    uint32_t unchanged;
    void* libBlock1;
    AeDataPrep prep;
    uint16_t paxels[AE_MAX_PAXELS * 4];
    uint8_t weights[AE_MAX_PAXELS];
    void* libBlock2;
    AeStab stab;
    AeFaceBlock face;
    AeTuning tuning;
    uint8_t tuningFromDb;
    uint32_t previousSensitivity;
    AeLibContext lib;
    AeLibParams params;
    AeFaceInput faceInput;
    AeFaceOutput faceOutput;
    AeFaceLib faceLib;
    AeFlickerState flicker;
    AePreflashRecord preflash;
    AeMainFlashInput mainIn;
    AeMainFlashOutput mainOut;
    AeFlashContext* flash;
    uint32_t flashNeeded, flashPower;
    // Kept by finalisation in calculation mode 0 for the preflash step.
    uint32_t lastCaptureProduct, lastAverageLevel, lastBrightFraction;
    AeContextImage staging;
    AeLogHeader* log;
    AeFlashLogHeader* flashLog;
    uint32_t previousBracketingCount;
    uint32_t bracketingIndex;
    uint32_t bracketing[AE_BRACKETING_MAX];
    uint32_t flickerParams[3];
    char cameraName[64];
    uint32_t flickerWorker[4];
    // A camera of the two-camera plug-in: no flash, no anti-flicker of its
    // own (the wrapper runs it), the sensitivity held at 256; its role (1
    // or 2) is what the wrapper's equalisation gave it.
    uint8_t stereo;
    uint8_t role;
} AeInstance;

// ---- entries -------------------------------------------------------------------------------

int32_t auto_exposure_create(void** handle, const Cam3ASysServers* params);
int32_t auto_exposure_delete(void* handle);
int32_t auto_exposure_control(void* handle, Cam3AExposureConfig* config);
int32_t auto_exposure_process(void* handle, AeInput* input, AeOutput* output);
int32_t auto_exposure_store(void* handle, void* buffer);
int32_t auto_exposure_restore(void* handle, void* buffer);
int32_t auto_exposure_status(void* handle, AeStatus* status);
int32_t auto_exposure_mknote(void* handle, void* buffer, uint32_t size);
int32_t auto_exposure_version(Cam3AAlgVersion* version);
// The create shared by both builds: a two-camera camera gets no camera
// name, no flash context and starts no anti-flicker worker.
int32_t ae_instance_create(void** handle, const Cam3ASysServers* params, uint8_t stereo);

// ---- algorithm layer -----------------------------------------------------------------------

int32_t auto_exposure_init(AeInstance* a);
int32_t auto_exposure_config(AeInstance* a);
int32_t call_data_prepare(AeInstance* a, AeInput* input);
int32_t ae_data_prepare(void* libBlock, AeDataPrep* prep, uint16_t* paxels);
int32_t call_ae_measuring(AeInstance* a, AeInput* input);
int32_t call_ae_calculation(AeInstance* a, AeInput* input);
int32_t call_allot(AeInstance* a, AeInput* input);
uint32_t ae_fine_calculation(uint32_t total, uint32_t exposure, int32_t gainX10);
void ae_finalise(AeInstance* a, AeOutput* out);
void ae_sensitivity_update(AeInstance* a);
void ae_limits_setup(AeInstance* a);
void ae_programs_setup(AeInstance* a);
void ae_bracketing_build(uint32_t base, uint32_t step, uint8_t pattern, uint32_t count, uint32_t* table);
// The metering weights and region of the preparation (also used by tests).
void ae_weights_fill(AeInstance* a, uint32_t hCount, uint32_t vCount);

// The AE log's creation and per-call recording.
int32_t ae_log_create(AeInstance* a);
void ae_log_free(AeInstance* a);
void ae_log_input(AeInstance* a, const AeInput* in);
void ae_log_output(AeInstance* a, const AeOutput* out);

// The anti-flicker calls of the plug-in.
int32_t auto_flicker_init(void* instance);
int32_t auto_flicker_config(void* instance, void* configuration);
int32_t afd_process(void* instance, AeInput* input, AeOutput* output);
int32_t afd_delete_thr(void* instance);

// Trace-enable words of the plug-in's sources.
extern uint32_t ae_fw_trace;
extern uint32_t ae_alg_fw_trace;
extern uint32_t ae_lib_trace;
extern uint32_t ae_ft_lib_trace;

}  // extern "C"
