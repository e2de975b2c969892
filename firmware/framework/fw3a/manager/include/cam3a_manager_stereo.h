// The two-camera 3A manager: one context for a left (first) and a right
// (second) camera. Each camera has a one-camera manager context of its own
// for its records (HAL manager, hardware state, statistics, faces and
// regions, ISP settings, servers, EEPROM data), so that the per-camera
// steps of the one-camera manager serve both cameras; the left camera's
// context also holds the families that serve the left camera only (focus,
// effects, scenes), the tuning instance and the general settings. One
// exposure and one white-balance plug-in of the two-camera build serve
// both cameras, with their inputs, outputs and status per camera.
//
// Operations take the two-camera context first and return a signed status
// as the one-camera manager's: 0, -1 for a missing argument, otherwise the
// sum of the plug-in results.
#pragma once
#include <stdint.h>

#include "ae_stereo.h"
#include "affw_stereo.h"
#include "cam3a_manager.h"

extern "C" {

// ---- the two-camera plug-in tables ----------------------------------------------------------

typedef struct Cam3AStereoExposureEntries {
    int32_t (*create)(void** handle, const Cam3ASysServers* servers);  // two records, left first
    int32_t (*del)(void* handle);
    int32_t (*control)(void* handle, AeStereoConfig* config);
    int32_t (*process)(void* handle, AeStereoInput* inputs, AeOutput* outputs);
    int32_t (*store)(void* handle, void* buffer);
    int32_t (*restore)(void* handle, void* buffer);
    int32_t (*status)(void* handle, AeStereoStatus* status);
    int32_t (*mknote)(void* handle, void* buffer, uint32_t size);
    Cam3AVersionEntry version;
} Cam3AStereoExposureEntries;

typedef struct Cam3AStereoBalanceEntries {
    int32_t (*create)(void** handle, const Cam3ASysServers* servers);  // two records, left first
    int32_t (*del)(void* handle);
    int32_t (*control)(void* handle, Cam3ABalanceConfig* config);
    int32_t (*process)(void* handle, AwbInput* inputs, AwbOutput* outputs);
    int32_t (*status)(void* handle, AwbStatus* status);  // two records
    int32_t (*mknote)(void* handle, void* buffer, uint32_t size);
    int32_t (*store)(void* handle, void* buffer);
    int32_t (*restore)(void* handle, void* buffer);
    Cam3AVersionEntry version;
} Cam3AStereoBalanceEntries;

typedef struct Cam3AStereoExposurePlugin {
    uint32_t reserved;
    void* handle;
    Cam3AStereoExposureEntries entries;
} Cam3AStereoExposurePlugin;
typedef struct Cam3AStereoBalancePlugin {
    uint32_t reserved;
    void* handle;
    Cam3AStereoBalanceEntries entries;
} Cam3AStereoBalancePlugin;

extern const Cam3AStereoExposureEntries CAM3A_STEREO_EXPOSURE_ENTRIES;
extern const Cam3AStereoBalanceEntries CAM3A_STEREO_BALANCE_ENTRIES;

// The sets a test installs in place of the two-camera build's (null: the
// build's own).
typedef struct Cam3AStereoConnectHook {
    const Cam3AStereoExposureEntries* exposure;
    const Cam3AStereoBalanceEntries* balance;
    const Cam3AFocusEntries* focus;
} Cam3AStereoConnectHook;
extern Cam3AStereoConnectHook cam3a_stereo_connect_hook;

int32_t connect_auto_exposure_stereo(Cam3AStereoExposurePlugin* table, const char* name);
int32_t connect_auto_white_balance_stereo(Cam3AStereoBalancePlugin* table, const char* name);
// The two-camera focus plug-in (AFFW_STEREO_PLUGIN_ENTRIES: the ten slots
// of the one-camera table, its process slot taking the two-camera input)
// into the left camera's focus table.
int32_t connect_auto_focus_stereo(Cam3AFocusPlugin* table, const char* name);
int32_t disconnect_auto_exposure_stereo(Cam3AStereoExposurePlugin* table);
int32_t disconnect_auto_white_balance_stereo(Cam3AStereoBalancePlugin* table);

// ---- the context ----------------------------------------------------------------------------

#define CAM3A_LEFT 0
#define CAM3A_RIGHT 1

typedef struct Cam3AStereoExposureBlock {
    Cam3AStereoExposurePlugin plugin;
    AeStereoConfig config;
    Cam3AExposureConfigStereo sets;  // the manual sets of the settings record
    AeStereoInput input[2];
    AeOutput output[2];
    AeStereoStatus status;
    Cam3ASysServers servers[2];
} Cam3AStereoExposureBlock;

typedef struct Cam3AStereoBalanceBlock {
    Cam3AStereoBalancePlugin plugin;
    AwbInput input[2];
    AwbOutput output[2];
    AwbStatus status[2];
    Cam3ASysServers servers[2];
} Cam3AStereoBalanceBlock;

typedef struct Cam3AStereoManagerContext {
    Cam3AManagerContext cameras[2];
    Cam3AStereoExposureBlock exposure;
    Cam3AStereoBalanceBlock balance;
    // The focus plug-in's process input: the left camera's focus input
    // with each camera's statistics buffer, exposure, gain and time stamp.
    // The plug-in table, configuration, report and status are the left
    // camera's focus block.
    AffwStereoProcessInput focusInput;
} Cam3AStereoManagerContext;

#define MNG_3A_CTX_SIZE_STEREO 3200u
#define MNG_3A_CTX_BALANCE_OFFSET_STEREO 3024u

// ---- lifecycle ------------------------------------------------------------------------------

Cam3AStereoManagerContext* mng_create_framework_stereo(HalManager* left, HalManager* right, const char* leftName,
                                                        const char* rightName);
int32_t mng_destroy_framework_stereo(Cam3AStereoManagerContext* s);
int32_t mng_connect_algorithms_stereo(Cam3AStereoManagerContext* s);
int32_t mng_disconnect_algorithms_stereo(Cam3AStereoManagerContext* s);
int32_t mng_create_algorithms_stereo(Cam3AStereoManagerContext* s);
int32_t mng_destroy_algorithms_stereo(Cam3AStereoManagerContext* s);
void init_exposure_configuration_stereo(Cam3AStereoManagerContext* s);
void init_balance_configuration_stereo(Cam3AStereoManagerContext* s);

// ---- configuration and control --------------------------------------------------------------

// The two-camera exposure record from the left camera's exposure
// configuration and the manual sets (active, first, second).
void mng_exposure_config_stereo_from(Cam3AStereoManagerContext* s);
int32_t mng_configure_exposure_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_start_exposure_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_suspend_exposure_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_configure_balance_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_start_balance_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_suspend_balance_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_configure_focus_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_suspend_focus_algorithm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_compute_exposure_input_stereo(Cam3AStereoManagerContext* s);
int32_t mng_compute_balance_input_stereo(Cam3AStereoManagerContext* s);
int32_t mng_compute_alorithms_input_stereo(Cam3AStereoManagerContext* s);
// The left camera's focus input (windows, faces, regions) into the
// two-camera focus input.
int32_t mng_compute_focus_input_stereo(Cam3AStereoManagerContext* s);
// The frame's values of both cameras into the two-camera focus input: the
// left and right AF statistics buffers, the left frame number, both
// exposure times and gains, both time stamps.
void mng_focus_process_input_stereo(Cam3AStereoManagerContext* s);
int32_t mng_setup_initial_hardware_parameters_stereo(Cam3AStereoManagerContext* s);
// The AND of both cameras' converged words; converge writes both.
uint32_t mng_is_exposure_converged_stereo(Cam3AStereoManagerContext* s);
void mng_exposure_converge_stereo(Cam3AStereoManagerContext* s, uint32_t value);

// ---- H3A windows ----------------------------------------------------------------------------

// Both cameras' AE/AWB grids of 17 x 32 paxels (32 x 128 at full
// resolution); the right camera's result.
int32_t mng_configure_aewb_scm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_configure_aewb_scm_full_resolution_stereo(Cam3AStereoManagerContext* s);
// The AF windows: the left camera's computed, the right camera given the
// same grid and filters (both sensors read the same mode).
int32_t mng_configure_af_scm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_disable_aewb_scm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_disable_af_scm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_configure_scm_stereo(Cam3AStereoManagerContext* s);
int32_t mng_disable_scm_stereo(Cam3AStereoManagerContext* s);

// ---- the frame ------------------------------------------------------------------------------

// Exposure, then white balance, then per camera the generator, the
// compensation gains, the effects and the hand-over to the camera's HAL.
int32_t mng_general_process_aewb_statistic_stereo(Cam3AStereoManagerContext* s);
int32_t mng_exposure_process_statistic_stereo(Cam3AStereoManagerContext* s);
int32_t mng_balance_process_statistic_stereo(Cam3AStereoManagerContext* s);
int32_t mng_effects_process_effects_stereo(Cam3AStereoManagerContext* s, Cam3AIspSettings* settings);
int32_t mng_general_process_focus_statistic_stereo(Cam3AStereoManagerContext* s);
// Block 6 of the two-camera build: mode byte 7, all four gains 512 for an
// offset of 0, else 2096640 / (o + 4095) with o at least -4094.
void mng_compensation_gains_stereo(Cam3AIspSettings* settings);

// ---- stored context and maker note ----------------------------------------------------------

int32_t mng_get_3a_ctx_size_stereo(Cam3AStereoManagerContext* s, uint32_t* size);
int32_t mng_store_3a_ctx_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size);
int32_t mng_restore_3a_ctx_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size);
int32_t mng_read_makernote_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size);

}  // extern "C"
