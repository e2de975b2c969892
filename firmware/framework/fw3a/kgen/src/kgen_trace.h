// The generator's trace lines (tag "KGEN"): bit 1 of kgen_trace error
// lines, bit 2 information lines, bit 3 enter and exit lines.
#pragma once
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define KGEN_GROUP VKMM_OSAL_TRACEGRP_CAM3A

#define KGEN_TRACE_(bit, kind, fmt, ...)                                             \
    do {                                                                             \
        if (kgen_trace & (bit)) kind(KGEN_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__);    \
    } while (0)
#define KGEN_ERR(fmt, ...) KGEN_TRACE_(0x2u, VKMM_OSAL_TRACE_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KGEN_INF(fmt, ...) KGEN_TRACE_(0x4u, VKMM_OSAL_TRACE_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KGEN_NULL() KGEN_ERR("NULL pointer %d", __LINE__)
#define KGEN_ENTER() KGEN_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "Enter")
#define KGEN_EXIT(ok) KGEN_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "%s", (ok) ? "Exit - OK" : "Exit - Fail")
