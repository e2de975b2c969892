// The two-camera entries of the front end in an image without the
// two-camera build: creation fails, everything else does nothing, so that
// the two-camera 3A provider's open fails cleanly.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/front_end/src/fw_stereo_absent"
#include <string.h>

#include "cam3a_front_end.h"
#include "vkmm_osal_trace.h"

extern "C" {

// Lets callers of the two-camera interface link and run when there is no framework behind it.
// Creation clears the caller's handle and returns -1, so no later entry has an object to work on.
// The entries without a result ignore their arguments, and those with one report -1, which callers
// must check before using any output.
int32_t cam3a_framework_init_stereo(const char*, const char*, Cam3AStereoFwHandle** handle, intptr_t, intptr_t,
                                    MSP_COMPONENT_TYPE*) {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "FW3A : Exit - two-camera framework not built");
    if (handle) *handle = nullptr;
    return -1;
}
void cam3a_release_manager_stereo(Cam3AStereoFwHandle*) {}
void cam3a_start_aewb_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_stop_aewb_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_start_af_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_stop_af_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_awb_stats_ready_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_af_stats_ready_handle_stereo(Cam3AStereoFwHandle*) {}
void cam3a_write_settings_handle_stereo(Cam3AStereoFwHandle*, const Cam2ASettings*) {}
void cam3a_read_settings_handle_stereo(Cam3AStereoFwHandle*, Cam2ASettings*) {}
void cam3a_read_status_handle_stereo(Cam3AStereoFwHandle*, Cam2AStatus*, Cam2AStatus*) {}
void cam3a_read_makernote_handle_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) {}
int32_t cam3a_store_ctx_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) { return -1; }
int32_t cam3a_restore_ctx_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) { return -1; }
// The size is left unwritten here and in the maker note query, so the -1 is the only sign that it
// holds nothing.
int32_t cam3a_get_ctx_size_stereo(Cam3AStereoFwHandle*, uint32_t*) { return -1; }
int32_t cam3a_get_mknote_size_stereo(Cam3AStereoFwHandle*, uint32_t*) { return -1; }
int32_t cam3a_configure_scm_stereo(Cam3AStereoFwHandle*) { return -1; }
int32_t cam3a_setup_initial_hardware_stereo(Cam3AStereoFwHandle*) { return -1; }
int32_t cam3a_camera_stereo(Cam3AStereoFwHandle*, uint32_t, Cam3AStereoCamera* view) {
    // Zeroed as in the full build's failure path, so a caller finds null pointers in the view.
    if (view) memset(view, 0, sizeof *view);
    return -1;
}

}  // extern "C"
