// The one-camera lens sub-modules of the camera HAL, each with its
// registration record in the image's sub-module table: "CAM LENS
// ABSOLUTE" (a placeholder) and "CAM LENS RELATIVE" (the one the HAL
// manager binds: relative lens moves through the camera component).
#pragma once
#include "hal_manager.h"

extern "C" {

extern const HalSubModuleRegistration hal_cam_lens_absolute_registration;
extern const HalSubModuleRegistration hal_cam_lens_relative_registration;

// Trace enable words (7): bit 2 the "No Lens device" line, bit 3 entry and
// exit lines.
extern uint32_t hal_cam_lens_absolute_trace;
extern uint32_t hal_cam_lens_relative_trace;

}  // extern "C"
