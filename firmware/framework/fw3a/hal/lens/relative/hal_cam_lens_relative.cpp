// "CAM LENS RELATIVE": hands each schedule entry's step count to the camera
// component as a relative lens move (camera control selector 2); its state
// read reports nothing. The two-camera build's record of the same name
// (kind 6) moves the stereo camera's left lens with control command 0 and
// its right lens with command 1.
#include "camera_DRV.h"
#include "hal_lens_submodules.h"
#include "hllc.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/lens/relative/hal_cam_lens_relative"
#define LENS_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

uint32_t hal_cam_lens_relative_trace = 7;

}  // extern "C"

namespace {

#define REL_INF(fmt, ...)                                                                                      \
    do {                                                                                                       \
        if (hal_cam_lens_relative_trace & 0x8u) VKMM_OSAL_TRACE_INF(LENS_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)

const HalSubModuleRegistration* haip_cam_lens_get_registration(void) { return &hal_cam_lens_relative_registration; }

const HalSubModuleRegistration* haip_cam_lens_get_registration_stereo(void) {
    return &hal_cam_lens_relative_stereo_registration;
}

// `command` is the camera control command: 0 the camera's lens (the left
// one of a stereo camera), 1 the stereo camera's right lens.
int32_t lens_position_change(intptr_t device, const hllc_step* step, uint32_t command = 0) {
    REL_INF("HAL_VIDEO_LENS: Enter ");
    CAMERA_LENS_MOVE move{step ? step->step : 0, 0, 0, 0, nullptr};
    if (device == HAL_NO_DEVICE || device == 0) {
        if (hal_cam_lens_relative_trace & 0x4u) VKMM_OSAL_TRACE_ERR(LENS_GROUP, "%s: No Lens device", __func__);
    } else {
        CAMERA_CONTROL_REQUEST request{2, &move};
        MSP_control(reinterpret_cast<const HalCameraDevice*>(device)->camera, command, &request);
    }
    REL_INF("Exit %s", "Ok");
    return 0;
}

int32_t haip_cam_lens_move(intptr_t device, void* request, uint32_t) {
    REL_INF("HAL_VIDEO_LENS: Enter");
    const auto* step = static_cast<const hllc_step*>(request);
    lens_position_change(device, step);
    REL_INF("HAL_VIDEO_LENS: Exit position is %d", step ? int(step->step) : 0);
    return 0;
}

int32_t lens_status_read(void*) {
    REL_INF("Enter");
    REL_INF("Exit %s", "Ok");
    return 0;
}

int32_t haip_cam_lens_get_state(intptr_t, void* state) {
    REL_INF("HAL_VIDEO_LENS: Enter");
    lens_status_read(state);
    REL_INF("HAL_VIDEO_LENS: Exit %s", "Ok");
    return 0;
}

const HalLensOps kOps = {haip_cam_lens_get_registration, haip_cam_lens_move, nullptr, haip_cam_lens_get_state,
                         nullptr};

// The two-camera move: lens index 0 the left lens, 1 the right one.
int32_t haip_cam_lens_move_stereo(intptr_t device, void* request, uint32_t lens) {
    const auto* step = static_cast<const hllc_step*>(request);
    return lens_position_change(device, step, lens ? 1u : 0u);
}

const HalLensOps kOpsStereo = {haip_cam_lens_get_registration_stereo, haip_cam_lens_move_stereo, nullptr,
                               haip_cam_lens_get_state, nullptr};

}  // namespace

extern "C" {

HAL_SUBMODULE_REGISTRATION(hal_cam_lens_relative_registration, "CAM LENS RELATIVE", HAL_SUBMODULE_LENS, &kOps);
HAL_SUBMODULE_REGISTRATION(hal_cam_lens_relative_stereo_registration, "CAM LENS RELATIVE", HAL_SUBMODULE_LENS_STEREO,
                           &kOpsStereo);

int32_t haip_cam_lens_move_left(intptr_t device, void* request) {
    REL_INF("HAL_VIDEO_LENS: Enter");
    return haip_cam_lens_move_stereo(device, request, 0);
}

int32_t haip_cam_lens_move_right(intptr_t device, void* request) {
    REL_INF("HAL_VIDEO_LENS: Enter");
    return haip_cam_lens_move_stereo(device, request, 1);
}

}  // extern "C"
