// Trace lines of the white-balance sources: each source file names its own
// trace-enable word (AWB_TRACE_WORD) before including this header.
#pragma once
#include "vkmm_osal_trace.h"

#define AWB_INF(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (AWB_TRACE_WORD & (1u << (bit)))                                                             \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AWB_ERR(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (AWB_TRACE_WORD & (1u << (bit)))                                                             \
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
