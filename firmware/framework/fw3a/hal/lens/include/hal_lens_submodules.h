// The one-camera lens sub-modules of the camera HAL, each with its
// registration record in the image's sub-module table: "CAM LENS
// ABSOLUTE" (a placeholder) and "CAM LENS RELATIVE" (the one the HAL
// manager binds: relative lens moves through the camera component).
#pragma once
#include "hal_manager.h"

extern "C" {

extern const HalSubModuleRegistration hal_cam_lens_absolute_registration;
extern const HalSubModuleRegistration hal_cam_lens_relative_registration;
// The two-camera build's "CAM LENS RELATIVE" (kind 6): its move slot takes
// the lens index, 0 left and 1 right, and sends the stereo camera control
// command 0 or 1 with the relative move {selector 2, {step, 0, 0, 0, 0}}.
extern const HalSubModuleRegistration hal_cam_lens_relative_stereo_registration;
int32_t haip_cam_lens_move_left(intptr_t device, void* request);
int32_t haip_cam_lens_move_right(intptr_t device, void* request);

// Trace enable words (7): bit 2 the "No Lens device" line, bit 3 entry and
// exit lines.
extern uint32_t hal_cam_lens_absolute_trace;
extern uint32_t hal_cam_lens_relative_trace;

}  // extern "C"
