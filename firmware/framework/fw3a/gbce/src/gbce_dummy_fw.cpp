// The GBCE placeholder.
#include "gbce_dummy_fw.h"

#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Keeps a one-word instance through its life cycle and traces the calls, while process yields a
// zeroed settings block whatever its input.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/gbce/src/gbce_dummy_fw"
#define GBCE_GROUP VKMM_OSAL_TRACEGRP_CAM3A
#define GBCE_ENTER() VKMM_OSAL_TRACE_INF(GBCE_GROUP, "GBCEFW :: Enter")
#define GBCE_EXIT() VKMM_OSAL_TRACE_INF(GBCE_GROUP, "GBCEFW :: Exit")

extern "C" {

int32_t gbce_create(GbceInstance** location, const void*) {
    GBCE_ENTER();
    if (!location) return -1;
    GbceInstance* g = static_cast<GbceInstance*>(VKMM_OSAL_Malloc(sizeof *g, 0, 4, 0, nullptr));
    *location = g;
    // The pointer is stored before this test, so a failed allocation leaves the caller with null
    // rather than a stale value.
    if (!g) return -1;
    g->word = 0;
    GBCE_EXIT();
    return 0;
}

int32_t gbce_delete(GbceInstance* g) {
    GBCE_ENTER();
    if (!g) return -1;
    VKMM_OSAL_Free(g);
    GBCE_EXIT();
    return 0;
}

int32_t gbce_control(GbceInstance*, const void*) {
    GBCE_ENTER();
    GBCE_EXIT();
    return 0;
}

int32_t gbce_process(GbceInstance*, const void*, void* settings) {
    GBCE_ENTER();
    // Null settings are accepted: nothing is cleared and the result is still 0.
    if (settings) memset(settings, 0, GBCE_SETTINGS_SIZE);
    GBCE_EXIT();
    return 0;
}

}  // extern "C"
