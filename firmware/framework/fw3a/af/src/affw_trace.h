// Trace forms of the plug-in's sources: errors whenever the trace level
// lets them through, information lines gated by a bit of the source's
// enable word. Each source defines VKMM_OSAL_TRACE_FILE first.
#pragma once
#include "vkmm_osal_trace.h"

#define AFFW_GROUP VKMM_OSAL_TRACEGRP_CAM3A
#define AFFW_E(fmt, ...) VKMM_OSAL_TRACE_ERR(AFFW_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__)
#define AFFW_I(word, bit, fmt, ...)                                                                 \
    do {                                                                                              \
        if ((word) & (1u << (bit))) VKMM_OSAL_TRACE_INF(AFFW_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AFFW_M(fmt, ...) VKMM_OSAL_TRACE_MNU(AFFW_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__)
