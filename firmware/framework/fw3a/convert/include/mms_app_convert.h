// Conversions between the application's 3A records (Cam2ASettings,
// Cam2AStatus) and the framework's configuration and status records.
//
// Every enumeration goes through one table of {framework, application}
// pairs, searched from the first pair, that serves both directions; a value
// that is not in it is traced and replaced by the field's fallback.
// Every function refuses a missing record with -1 ("NULL pointer %d"),
// writing nothing. The write functions (application to framework) return 1
// when a compared field changed, else 0; the read functions return 0.
#pragma once
#include <stdint.h>

#include "cam3a_records.h"

extern "C" {

int32_t app_mms_exposure_configuration(const Cam2ASettings* s, Cam3AExposureConfig* exposure);
// settings[0] is the left camera's, settings[1] the right camera's; the
// third exposure set takes the right camera's exposure time and ISO.
int32_t app_mms_exposure_configuration_stereo(const Cam2ASettings* settings, Cam3AExposureConfigStereo* exposure);
int32_t app_mms_balance_configuration(const Cam2ASettings* s, Cam3ABalanceConfig* balance);
int32_t app_mms_focus_configuration(const Cam2ASettings* s, Cam3AFocusConfig* focus);
int32_t app_mms_effects_configuration(const Cam2ASettings* s, Cam3AEffectsConfig* effects);
int32_t app_mms_scenes_configuration(const Cam2ASettings* s, Cam3ASceneConfig* scene);
// The white-balance and focus records are accepted and not touched.
int32_t app_mms_generic_configuration(const Cam2ASettings* s, Cam3AGenericConfig* generic, Cam3AExposureConfig* exposure,
                                      Cam3ABalanceConfig* balance, Cam3AFocusConfig* focus,
                                      Cam3AEffectsConfig* effects, Cam3ASceneConfig* scene);
// Generic, white balance, exposure and focus in that order; the sum.
int32_t all_mms_configuration(const Cam2ASettings* s, Cam3AGenericConfig* generic, Cam3AExposureConfig* exposure,
                              Cam3ABalanceConfig* balance, Cam3AFocusConfig* focus, Cam3AEffectsConfig* effects,
                              Cam3ASceneConfig* scene);

int32_t mms_app_exposure_configuration(Cam2ASettings* s, const Cam3AExposureConfig* exposure);
int32_t mms_app_balance_configuration(Cam2ASettings* s, const Cam3ABalanceConfig* balance);
int32_t mms_app_focus_configuration(Cam2ASettings* s, const Cam3AFocusConfig* focus);
int32_t mms_app_effects_configuration(Cam2ASettings* s, const Cam3AEffectsConfig* effects);
int32_t mms_app_scenes_configuration(Cam2ASettings* s, const Cam3ASceneConfig* scene);
int32_t mms_app_generic_configuration(Cam2ASettings* s, const Cam3AGenericConfig* generic,
                                      const Cam3AExposureConfig* exposure, const Cam3ABalanceConfig* balance,
                                      const Cam3AFocusConfig* focus, const Cam3AEffectsConfig* effects,
                                      const Cam3ASceneConfig* scene);

int32_t mms_app_status(Cam2AStatus* status, const AffwFocusReport* focus, const AwbStatus* balance,
                       const AeStatus* exposure);
// A camera's exposure status in the two-camera build: the one-camera record
// and one word after it.
typedef struct AeStatusChannel {
    AeStatus status;
    uint32_t lastWord;
} AeStatusChannel;
static_assert(sizeof(AeStatusChannel) == 52, "one word more");
// As mms_app_status, but ae.flicker_mode is left to the caller and
// ae.ae_aux_2 comes from the word after the one-camera record.
int32_t mms_app_status_channel(Cam2AStatus* status, const AffwFocusReport* focus, const AwbStatus* balance,
                               const AeStatusChannel* exposure);

}  // extern "C"
