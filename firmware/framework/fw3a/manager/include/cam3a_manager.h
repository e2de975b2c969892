// The 3A manager: one context per 3A framework holding the five algorithm
// families' plug-in blocks (table, configuration, input, output, status)
// and the framework's state (general settings, tuning instance, HAL
// manager, hardware state, statistics records, module EEPROM data, ISP
// settings record, servers record, settings snapshot). Nothing of the
// manager is module-wide: two frameworks run side by side.
//
// Operations take the context first and return a signed status: 0, -1 for
// a missing argument ("MGR : NULL pointer %d"), otherwise the sum of the
// plug-in results they collected.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_hw_state.h"
#include "cam3a_isp_settings.h"
#include "cam3a_plugin.h"
#include "hal_manager.h"
#include "vf_generator.h"

extern "C" {

// ---- records of the context -----------------------------------------------------------------

#define CAM3A_REGION_RECTS 10

// The frame's statistics as the front end hands them in.
typedef struct Cam3AStatRecord {
    uint8_t valid;
    uint32_t buffer;  // address
    uint16_t frame;
    uint32_t seconds;
    uint32_t microseconds;
} Cam3AStatRecord;

// Face and focus regions, rectangles in a frame of 256 x 256 units.
typedef struct Cam3AFaceBlock {
    uint8_t valid;
    AffwRect rects[CAM3A_REGION_RECTS];
    uint32_t count;
    int32_t angle;
} Cam3AFaceBlock;
typedef struct Cam3ARegionBlock {
    uint8_t valid;
    AffwRect rects[CAM3A_REGION_RECTS];
    uint32_t count;
} Cam3ARegionBlock;

// The general settings, 17 bytes: the generic configuration and the bytes
// the manager keeps after it.
typedef struct Cam3AGeneral {
    Cam3AGenericConfig generic;
    uint8_t focusRequested;
    uint8_t focusStarted;
    uint8_t afStartOption;
    uint8_t framesToSkip;
} Cam3AGeneral;
static_assert(sizeof(Cam3AGeneral) == 17, "17 bytes of general settings");

typedef struct Cam3AExposureBlock {
    Cam3AExposurePlugin plugin;
    Cam3AExposureConfig config;
    AeInput input;
    AeOutput output;
    AeStatus status;
    Cam3ASysServers servers;
} Cam3AExposureBlock;

typedef struct Cam3ABalanceBlock {
    Cam3ABalancePlugin plugin;
    Cam3ABalanceConfig config;
    AwbInput input;
    AwbOutput output;
    AwbStatus status;
    Cam3ASysServers servers;
} Cam3ABalanceBlock;

typedef struct Cam3AFocusBlock {
    Cam3AFocusPlugin plugin;
    AffwConfig config;
    AffwH3aConfig h3a;  // the request and, after it, the filter tuning
    AffwProcessInput input;
    AffwResult output;
    AffwResult status;
    Cam3ASysServers servers;
} Cam3AFocusBlock;

typedef struct Cam3AEffectsBlock {
    Cam3AEffectsPlugin plugin;
    Cam3AEffectsConfig config;
    Cam3AEffectsIo io;
    Cam3ASysServers servers;
} Cam3AEffectsBlock;

typedef struct Cam3ASceneBlock {
    Cam3AScenePlugin plugin;
    Cam3ASceneConfig config;
    Cam3ASceneOutput output;
    Cam3ASysServers servers;
} Cam3ASceneBlock;

// The working copy scene presets are read from.
typedef struct Cam3ASettingsSnapshot {
    Cam3AExposureConfig exposure;
    Cam3ABalanceConfig balance;
    AffwConfig focus;
    Cam3AEffectsConfig effects;
    Cam3ASceneConfig scene;
    Cam3AGeneral general;
} Cam3ASettingsSnapshot;

typedef struct Cam3AManagerContext {
    Cam3AExposureBlock exposure;
    Cam3ABalanceBlock balance;
    Cam3AFocusBlock focus;
    Cam3AEffectsBlock effects;
    Cam3ASceneBlock scene;
    Cam3AGeneral general;
    uint8_t frameRate;  // the fixed frame rate, 0 variable
    VfGenerator* tuning;
    HalManager* hal;
    Cam3AHwState hw;
    Cam3AStatRecord aewbStats;
    Cam3AStatRecord afStats;
    Cam3AFaceBlock faces;
    Cam3ARegionBlock regions;
    uint32_t focusAssistIntensity;
    uint32_t focusAssistTimeout;
    SensorEepromImage eeprom;
    Cam3AIspSettings isp;
    Cam3ASysServers servers;
    Cam3ASettingsSnapshot snapshot;
    // Kept per manager, so that two frameworks of one build run side by
    // side: the camera output size last seen by the statistics processing
    // (0 before the first frame) and the periodic-trace counters.
    uint32_t lastOutputWidth;
    uint32_t lastOutputHeight;
    uint32_t exposureTraceCount;  // 0 to 4
    uint32_t effectTraceCount;    // 0 to 9
} Cam3AManagerContext;

// ---- sizes ----------------------------------------------------------------------------------

#define MNG_3A_CTX_SIZE 1096u
#define MNG_3A_CTX_BALANCE_OFFSET 1008u
#define MNG_MKNOTE_SIZE 1692u
#define MNG_MKNOTE_AE_SIZE 16u
#define MNG_MKNOTE_AF_SIZE 1064u
#define MNG_MKNOTE_AWB_SIZE 76u
#define MNG_MKNOTE_AE_OFFSET 24u
#define MNG_MKNOTE_AF_OFFSET 40u
#define MNG_MKNOTE_AWB_OFFSET 1104u
#define MNG_MKNOTE_EEPROM_OFFSET 1180u
#define MNG_MKNOTE_EEPROM_SIZE 512u
#define DRIVER_SCM_BUFFER_SIZE 229104u

uint32_t mng_mknote_size(void);
uint32_t mng_mknote_ae_size(void);
uint32_t mng_mknote_af_size(void);
uint32_t mng_mknote_awb_size(void);

// ---- context and lifecycle ------------------------------------------------------------------

// A zeroed context with the HAL manager and the camera name (at most 64
// characters, zeros after it); null for a null HAL manager or no memory.
Cam3AManagerContext* mng_create_framework(HalManager* hal, const char* cameraName);
int32_t mng_destroy_framework(Cam3AManagerContext* m);
int32_t mng_connect_algorithms(Cam3AManagerContext* m);
int32_t mng_disconnect_algorithms(Cam3AManagerContext* m);
int32_t mng_create_algorithms(Cam3AManagerContext* m);
int32_t mng_destroy_algorithms(Cam3AManagerContext* m);

void init_exposure_configuration(Cam3AExposureBlock* block);
void init_balance_configuration(Cam3ABalanceBlock* block);
void init_focus_configuration(Cam3AFocusBlock* block);
void init_effects_configuration(Cam3AEffectsBlock* block);
void init_scene_configuration(Cam3ASceneBlock* block);

// ---- configuration and control --------------------------------------------------------------

int32_t mng_configure_exposure_algorithm(Cam3AManagerContext* m);
int32_t mng_start_exposure_algorithm(Cam3AManagerContext* m);
int32_t mng_suspend_exposure_algorithm(Cam3AManagerContext* m);
int32_t mng_configure_balance_algorithm(Cam3AManagerContext* m);
int32_t mng_start_balance_algorithm(Cam3AManagerContext* m);
int32_t mng_suspend_balance_algorithm(Cam3AManagerContext* m);
int32_t mng_configure_effects_algorithm(Cam3AManagerContext* m);

int32_t mng_compute_exposure_input(Cam3AManagerContext* m);
int32_t mng_compute_balance_input(Cam3AManagerContext* m);
int32_t mng_compute_focus_input(Cam3AManagerContext* m);
// The sensor's line length in pixel clocks, which the focus plug-in's frame
// timing takes from the full frame's width: worked back from the mode's
// line duration (10 ns units) and pixel clock when the camera gave both,
// else rectangle A's width.
uint32_t mng_focus_line_length(const Cam3AManagerContext* m);
int32_t mng_compute_alorithms_input(Cam3AManagerContext* m);

void mng_focus_requested(Cam3AManagerContext* m, uint8_t value);
void mng_focus_started(Cam3AManagerContext* m, uint8_t value);
uint8_t mng_is_focus_requested(Cam3AManagerContext* m);
uint8_t mng_is_focus_started(Cam3AManagerContext* m);
// 1 while a focus request is pending and the focus status is 0 (running);
// 0 otherwise; -1 for a null context.
int32_t mng_is_focus_running(Cam3AManagerContext* m);
void mng_exposure_converge(Cam3AManagerContext* m, uint32_t value);
uint32_t mng_is_exposure_converged(Cam3AManagerContext* m);

int32_t mng_get_3a_ctx_size(Cam3AManagerContext* m, uint32_t* size);
int32_t mng_get_mknote_size(Cam3AManagerContext* m, uint32_t* size);

// ---- per-frame statistics processing ----------------------------------------------------

// The frame's AE/AWB step: white balance, exposure, the viewfinder
// generator, the compensation gains, the effects and the hand-over to the
// HAL; frozen while a focus search runs or frames are to be skipped. The
// statistics record's change flag and the privacy light are cleared on
// every call. The sum of the white-balance, exposure, generator and
// effects results; -1 for a null context.
int32_t mng_general_process_aewb_statistic(Cam3AManagerContext* m);
int32_t mng_balance_process_statistic(Cam3AManagerContext* m);
// One camera's part of the white-balance step: the input from the camera's
// statistics, faces and the exposure of `hw`; the output into its ISP
// settings (gains, digital gain, temperature).
void mng_balance_process_statistic_channel_input(Cam3AManagerContext* m, const Cam3AHwState* hw, AwbInput* input);
void mng_balance_process_statistic_channel_output(Cam3AManagerContext* m, const AwbOutput* output);
// One camera's part of the exposure step: the input from its statistics,
// hardware state, ISP gains and faces; the output into its sensor block and
// digital gain.
void mng_exposure_process_statistic_channel_input(Cam3AManagerContext* m, AeInput* input);
void mng_exposure_process_statistic_channel_output(Cam3AManagerContext* m, const AeInput* input,
                                                   const AeOutput* output);
// The effects on `settings` with the effects plug-in of `m`.
int32_t mng_effects_process_effects_on(Cam3AManagerContext* m, Cam3AIspSettings* settings);
// The viewfinder generator of `owner` (tuning, general settings, effects)
// on the hardware state and ISP settings of `camera`.
int32_t mng_run_generator(Cam3AManagerContext* owner, Cam3AManagerContext* camera);
int32_t mng_exposure_process_statistic(Cam3AManagerContext* m);
int32_t mng_effects_process_effects(Cam3AManagerContext* m);
// Light request 1 off (intensity 0, time-out 0, change flag 0).
int32_t mng_decide_privacy_light(Cam3AManagerContext* m);
// The frame's focus step: start on a pending request, process the AF
// statistics, the one quick exposure convergence of a search, the end of
// the request on a result, the focus-assist light.
int32_t mng_general_process_focus_statistic(Cam3AManagerContext* m);

// The compensation gain of block 6 for block 23's offset `o` and the
// exposure's digital gain (Q8): g = 2096640 / (o + 4095) with o taken as
// at least -4094, then (digital gain x g) >> 8 capped at 4095.
uint16_t mng_compensation_gain(int16_t offset, uint32_t digitalGain);
// Q8 gain to the ISP white-balance gain: (g + 4) >> 3, low 8 bits.
uint16_t mng_q8_to_isp_wb_gain(uint32_t gain);
// ISP white-balance gain to Q8: low byte x 8.
uint16_t mng_isp_wb_gain_to_q8(uint16_t value);
// Q8 digital gain to the ISP's 10 bits: anything above bit 9 gives 0x3FF.
uint16_t mng_q8_to_isp_dgain(uint32_t gain);
// A face rectangle (frame units) into 1/255 of the AE/AWB window.
void mng_face_to_aewb_window(const Cam3AManagerContext* m, const AffwRect* face, Cam3ARect32* out);
// Moves the rows of AF paxels (48 bytes each) together where an odd count
// per row left 16 bytes of padding after each row.
void mng_af_statistics_compact(void* buffer, uint32_t hCount, uint32_t vCount);

// ---- configuration operations -------------------------------------------------------------

int32_t mng_configure_focus_algorithm(Cam3AManagerContext* m);
int32_t mng_suspend_focus_algorithm(Cam3AManagerContext* m);
int32_t mng_configure_flash(Cam3AManagerContext* m);
int32_t mng_setup_initial_hardware_parameters(Cam3AManagerContext* m);

// Face-region flags of the general settings: general byte 4 for exposure,
// byte 5 for white balance.
#define CAM3A_GENERAL_AE_FACES 4
#define CAM3A_GENERAL_AWB_FACES 3

// ---- helpers --------------------------------------------------------------------------------

// The window in 1/255 of the frame; a zero frame size gives 0.
void mng_scale_window_to_frame(Cam3ARect32* window, const Cam3ARect32* frame);
uint32_t mng_clip_10bit(uint32_t value);
uint16_t mng_times_8_u16(uint32_t value);
uint8_t mng_div8_round(int32_t value);
uint32_t mng_log2_ratio_x10_u16(uint32_t a, uint32_t b);
uint32_t mng_mul_q20(uint32_t a, uint32_t b);
void mng_round_up_to_step(uint16_t* value, uint16_t minimum, uint16_t step);
void mng_fix_range_pair(uint8_t pair[2]);
uint16_t mng_scale_by_ev(uint32_t value, int32_t evX10);

// ---- H3A statistics windows -----------------------------------------------------------------

// The hardware-settings query of the 3A provider: what it asks, then what
// the manager writes back (the AF set-up as the ISP register image wants it).
typedef struct Cam3AHwSetsIir {
    uint16_t coefficients[AFFW_IIR_COEFFICIENTS];
    uint16_t threshold;
} Cam3AHwSetsIir;
typedef struct Cam3AHwSetsFir {
    uint8_t coefficients[AFFW_FIR_COEFFICIENTS];
    uint8_t threshold;
} Cam3AHwSetsFir;
typedef struct Cam3AHwSetsQuery {
    H3aSensorWindow window;
    uint16_t gain;
    uint8_t focusMode;  // the application's numbering
    uint8_t options[2];
    // written back
    uint8_t mode;        // the request's mode byte
    uint8_t valueLow;    // low byte of its value
    uint8_t firstSwitch;
    uint8_t enable;      // 1
    uint8_t afEnable;
    uint8_t secondSwitch;
    uint8_t zero;
    uint16_t word;
    uint16_t vStart;
    uint8_t paxelHeight;
    uint16_t hStart;
    uint8_t paxelWidth;
    uint8_t vCount;
    uint8_t rowIncrement;
    uint8_t hCount;
    uint8_t lineIncrement;
    Cam3AHwSetsIir iir[2];
    Cam3AHwSetsFir fir[2];
    uint8_t geometry[4];  // AF horizontal count, vertical count, horizontal size, vertical size
} Cam3AHwSetsQuery;

int32_t mng_configure_aewb_scm(Cam3AManagerContext* m);
int32_t mng_configure_aewb_scm_full_resolution(Cam3AManagerContext* m);
int32_t mng_configure_af_scm(Cam3AManagerContext* m);
int32_t mng_disable_aewb_scm(Cam3AManagerContext* m);
int32_t mng_disable_af_scm(Cam3AManagerContext* m);
int32_t mng_configure_scm(Cam3AManagerContext* m);
int32_t mng_disable_scm(Cam3AManagerContext* m);
// The focus family's query result; a failing query leaves the record as it was.
int32_t mng_query_hwsets(Cam3AManagerContext* m, Cam3AHwSetsQuery* query);
int32_t mng_query_hwsets_af(Cam3AManagerContext* m, Cam3AHwSetsQuery* query);
void mng_hal2fw_win_rect(const AffwRect* hal, AffwRect* fw);
// A statistics frame number in 1 to 4095.
uint32_t validate_statistic_frame_number(uint32_t number);
uint32_t driver_scm_buffer_size(void);

// ---- stored context and maker note ----------------------------------------------------------

int32_t mng_store_3a_ctx(Cam3AManagerContext* m, void* buffer, uint32_t size);
int32_t mng_restore_3a_ctx(Cam3AManagerContext* m, void* buffer, uint32_t size);
int32_t mng_read_makernote(Cam3AManagerContext* m, void* buffer, uint32_t size);
int32_t maker_note_fill_general_data(void* note, uint32_t size, const Cam3AManagerContext* m);
void* maker_note_get_ae_ancillary_ptr(void* note, uint32_t size);
void* maker_note_get_af_ancillary_ptr(void* note, uint32_t size);
void* maker_note_get_awb_ancillary_ptr(void* note, uint32_t size);
// Copies min(size, 1692) bytes; -1 for a missing argument.
int32_t mng_copy_makernote(const void* note, void* destination, uint32_t size);

// ---- scenes ---------------------------------------------------------------------------------

// Copies the live configurations into the snapshot and applies the
// snapshot's scene to it; the live records stay.
int32_t mng_configure_scene_get_algo_settings(Cam3AManagerContext* m);
// Restarts the viewfinder generator and applies the live scene to the live records.
int32_t mng_configure_scene_algorithm(Cam3AManagerContext* m);

// Trace enables: bit 5 data lines, bit 6 the focus questions.
extern uint32_t manager_trace;

}  // extern "C"
