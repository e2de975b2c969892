// The front end of the 3A framework, what the 3A provider calls: create
// and release a framework for a camera, start and stop exposure and white
// balance and focus, the two per-frame entries (AE/AWB statistics, then AF
// statistics and the frame's ISP settings record), the settings record and
// scene presets, and the status and maker-note reads.
//
// Entries named _handle_mono return nothing: their failures are traced
// under "FW3A" and the caller goes on. Each framework keeps its HAL
// manager in its own handle, so two frameworks run side by side.
#pragma once
#include <stdint.h>

#include "cam3a_fw_handle.h"
#include "cam3a_records.h"

extern "C" {

// Trace enable word: 0x2 error lines, 0x4 warnings, 0x8 entry and exit,
// 0x10 the camera name, 0x20 per-frame status lines and the name options,
// 0x40 the status header and the settings dumps, 0x80 the status fields,
// 0x400 the AEWB statistics configuration line.
extern uint32_t fw3a_trace;

#define CAM3A_SERVERS_CONFIG "d:\\s\\dtp\\fw3a.conf"

// Creates a framework for the camera named `name` (at most 31 characters)
// with the camera's HAL configuration record and the tuning-database
// server; 0 with the handle stored, or -1 with nothing stored.
int32_t cam3a_framework_init_mono(const char* name, Cam3AFwHandle** handle, intptr_t halConfig,
                                  MSP_COMPONENT_TYPE* dccServer);
// Writes one last ring record with the AE/AWB statistics off, then
// destroys the framework and frees the handle.
void cam3a_release_manager_mono(Cam3AFwHandle* handle);
void cam3a_start_aewb_handle_mono(Cam3AFwHandle* handle);
void cam3a_stop_aewb_handle_mono(Cam3AFwHandle* handle);
void cam3a_start_af_handle_mono(Cam3AFwHandle* handle);
void cam3a_stop_af_handle_mono(Cam3AFwHandle* handle);

// The framework's default ISP settings: the HAL's defaults with block 12's
// table filled and block 23's offset -256 (block 23 not marked changed).
void cam3a_set_isp_defaults(Cam3AIspSettings* settings);

// The per-frame entries, AE/AWB first; together they write one ring record.
void cam3a_awb_stats_ready_handle_mono(Cam3AFwHandle* handle);
void cam3a_af_stats_ready_handle_mono(Cam3AFwHandle* handle);

void cam3a_write_settings_handle_mono(Cam3AFwHandle* handle, const Cam2ASettings* settings);
void cam3a_read_settings_handle_mono(Cam3AFwHandle* handle, Cam2ASettings* settings);
// The settings `scene` would give, the framework unchanged; the count of
// groups whose read-back failed, 1 for a null record.
int32_t cam3a_get_scene_settings_mono(Cam3AFwHandle* handle, uint32_t scene, Cam2ASettings* settings);

void cam3a_read_status_handle_mono(Cam3AFwHandle* handle, Cam2AStatus* status);
// The maker note's first min(size, 1692) bytes into the request's buffer.
void cam3a_read_makernote_handle_mono(Cam3AFwHandle* handle, const Cam3ACtxRequest* request);

// ---- the two-camera framework ----------------------------------------------------------
//
// One framework for a first (left) and a second (right) camera, each with
// its own HAL manager, ISP settings ring and statistics; one exposure and
// one white-balance plug-in of the two-camera build serve both, white
// balance taken from the first camera; focus, effects and scenes serve the
// first camera. Per frame: exposure, then white balance, then per camera
// the tuning, compensation and effects; one ring record per camera.
typedef struct Cam3AStereoFwHandle Cam3AStereoFwHandle;

// One camera's records inside a two-camera framework: what the 3A provider
// writes before each frame and reads after it.
typedef struct Cam3AStereoCamera {
    Cam3AHwState* hw;
    Cam3AStatRecord* aewbStats;
    Cam3AStatRecord* afStats;
    Cam3AFaceBlock* faces;
    Cam3ARegionBlock* regions;
    uint8_t* frameRate;
    HalIpipeSettingsRing* ring;
} Cam3AStereoCamera;

int32_t cam3a_framework_init_stereo(const char* firstName, const char* secondName, Cam3AStereoFwHandle** handle,
                                    intptr_t firstHalConfig, intptr_t secondHalConfig, MSP_COMPONENT_TYPE* dccServer);
void cam3a_release_manager_stereo(Cam3AStereoFwHandle* handle);
void cam3a_start_aewb_handle_stereo(Cam3AStereoFwHandle* handle);
void cam3a_stop_aewb_handle_stereo(Cam3AStereoFwHandle* handle);
void cam3a_start_af_handle_stereo(Cam3AStereoFwHandle* handle);
void cam3a_stop_af_handle_stereo(Cam3AStereoFwHandle* handle);
void cam3a_awb_stats_ready_handle_stereo(Cam3AStereoFwHandle* handle);
void cam3a_af_stats_ready_handle_stereo(Cam3AStereoFwHandle* handle);
// `settings` is the first camera's record with the second camera's right
// after it (the second one's exposure time and ISO are its manual set).
void cam3a_write_settings_handle_stereo(Cam3AStereoFwHandle* handle, const Cam2ASettings* settings);
void cam3a_read_settings_handle_stereo(Cam3AStereoFwHandle* handle, Cam2ASettings* settings);
int32_t cam3a_get_scene_settings_stereo(Cam3AStereoFwHandle* handle, uint32_t scene, Cam2ASettings* settings);
// First camera's status, then the second's.
void cam3a_read_status_handle_stereo(Cam3AStereoFwHandle* handle, Cam2AStatus* first, Cam2AStatus* second);
void cam3a_read_makernote_handle_stereo(Cam3AStereoFwHandle* handle, const Cam3ACtxRequest* request);
int32_t cam3a_store_ctx_stereo(Cam3AStereoFwHandle* handle, const Cam3ACtxRequest* request);
int32_t cam3a_restore_ctx_stereo(Cam3AStereoFwHandle* handle, const Cam3ACtxRequest* request);
int32_t cam3a_get_ctx_size_stereo(Cam3AStereoFwHandle* handle, uint32_t* size);
int32_t cam3a_get_mknote_size_stereo(Cam3AStereoFwHandle* handle, uint32_t* size);
// The AE/AWB and AF statistics windows of both cameras; the sum of the results.
int32_t cam3a_configure_scm_stereo(Cam3AStereoFwHandle* handle);
// Forwards to the manager's initial hardware parameters of both cameras.
int32_t cam3a_setup_initial_hardware_stereo(Cam3AStereoFwHandle* handle);
// Camera 0 (first) or 1 (second); 0, or -1 with the view cleared.
int32_t cam3a_camera_stereo(Cam3AStereoFwHandle* handle, uint32_t camera, Cam3AStereoCamera* view);

}  // extern "C"
