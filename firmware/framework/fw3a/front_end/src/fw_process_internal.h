// What the front end's two builds share: the trace lines and the settings
// read-back.
#pragma once
#include "cam3a_front_end.h"
#include "vkmm_osal_trace.h"

#define FW3A_GROUP VKMM_OSAL_TRACEGRP_CAM3A

#define FW3A_ERR(fmt, ...)                                                                          \
    do {                                                                                            \
        if (fw3a_trace & 0x2u) VKMM_OSAL_TRACE_ERR(FW3A_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__);      \
    } while (0)
#define FW3A_WARN(fmt, ...)                                                                         \
    do {                                                                                            \
        if (fw3a_trace & 0x4u) VKMM_OSAL_TRACE_WAR(FW3A_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__);      \
    } while (0)
#define FW3A_BIT(bit, fmt, ...)                                                                     \
    do {                                                                                            \
        if (fw3a_trace & (bit)) VKMM_OSAL_TRACE_INF(FW3A_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__);     \
    } while (0)
#define FW3A_ENTER(h) FW3A_BIT(0x8u, "FW3A : Enter - fw_ctx 0x%X", unsigned(uintptr_t(h)))
#define FW3A_EXIT(ok) FW3A_BIT(0x8u, "FW3A : Exit %s", (ok) ? "ok" : "fail")
#define FW3A_NULL() FW3A_ERR("FW3A : NULL pointer %d", __LINE__)

extern "C" {

// Rebuilds the record group by group from a set of configurations; the
// count of groups that failed.
int32_t fe_read_back(Cam2ASettings* s, const Cam3AExposureConfig* ae, const Cam3ABalanceConfig* awb,
                     const AffwConfig* af, const Cam3AEffectsConfig* eff, const Cam3ASceneConfig* scn,
                     const Cam3AGenericConfig* general);

}  // extern "C"
