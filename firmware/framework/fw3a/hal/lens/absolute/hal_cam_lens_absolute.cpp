// "CAM LENS ABSOLUTE": a placeholder lens sub-module whose move only traces
// the requested position and whose state read always reports 255.
#include "hal_lens_submodules.h"
#include "hllc.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/lens/absolute/hal_cam_lens_absolute"
#define LENS_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// The start value 7 leaves bit 3 clear, so ABS_INF prints nothing until 0x8 is set here.
uint32_t hal_cam_lens_absolute_trace = 7;

}  // extern "C"

namespace {

#define ABS_INF(fmt, ...)                                                                                      \
    do {                                                                                                       \
        if (hal_cam_lens_absolute_trace & 0x8u) VKMM_OSAL_TRACE_INF(LENS_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)

// The record, kOps and this getter refer to one another in a ring; the header's extern declaration
// lets the getter name the record before its definition.
const HalSubModuleRegistration* haip_cam_lens_get_registration(void) { return &hal_cam_lens_absolute_registration; }

// Drives no hardware: the requested step comes back just to be traced, and a null step counts as
// 0.
int32_t lens_write(const hllc_step* step) {
    ABS_INF("Enter");
    ABS_INF("Exit %s", "Ok");
    return step ? step->step : 0;
}

int32_t haip_cam_lens_move(intptr_t, void* request, uint32_t) {
    ABS_INF("HAL_VIDEO_LENS_M: Enter");
    const int32_t position = lens_write(static_cast<const hllc_step*>(request));
    ABS_INF("HAL_VIDEO_LENS_M: Exit position is %d", int(position));
    return 0;
}

// A null position is skipped. The returned 255 serves the caller's trace line, while the state
// reaches the HAL through the pointer.
int32_t lens_read(int32_t* position) {
    ABS_INF("Enter read positon ");
    if (position) *position = 255;
    ABS_INF("Exit %s", "Ok");
    return 255;
}

int32_t haip_cam_lens_get_state(intptr_t, void* state) {
    ABS_INF("HAL_VIDEO_LENS_M: Enter");
    const int32_t position = lens_read(static_cast<int32_t*>(state));
    ABS_INF("HAL_VIDEO_LENS_M: Exit position is %d", int(position));
    ABS_INF("HAL_VIDEO_LENS_M: Exit %s", "Ok");
    return 0;
}

// Slot order is getRegistration, move, script, getState, setTuning; the null script and setTuning
// must be checked before a call.
const HalLensOps kOps = {haip_cam_lens_get_registration, haip_cam_lens_move, nullptr, haip_cam_lens_get_state,
                         nullptr};

}  // namespace

extern "C" {

HAL_SUBMODULE_REGISTRATION(hal_cam_lens_absolute_registration, "CAM LENS ABSOLUTE", HAL_SUBMODULE_LENS, &kOps);

}  // extern "C"
