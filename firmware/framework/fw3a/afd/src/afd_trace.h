// Trace lines of the anti-flicker sources: each source file names its own
// trace-enable word (AFD_TRACE_WORD) before including this header; a line
// prints when its bit is set and the shared level allows its class.
#pragma once
#include "vkmm_osal_trace.h"

#define AFD_INF(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (AFD_TRACE_WORD & (1u << (bit)))                                                             \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AFD_ERR(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (AFD_TRACE_WORD & (1u << (bit)))                                                             \
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
