// The resource manager's trace: group 0x1, and the two lines of a failed
// check ("failed check: " with the expression, then " - returning value %d
// error: " with the status's name). Each source file defines
// VKMM_OSAL_TRACE_FILE first.
#pragma once
#include <stddef.h>

#include "vkmm_osal_trace.h"

#ifndef VKMM_OSAL_NULL
#define VKMM_OSAL_NULL NULL
#endif

#define RM_TRACE_GRP VKMM_OSAL_TRACEGRP_SYSTEM

#define RM_TRACE_FAILED_CHECK(expr) VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "failed check: %s", #expr)
#define RM_TRACE_RETURNING(status) \
    VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, " - returning value %d error: %s", (int)(status), #status)

// Returns `status` with both lines when `cond` does not hold (the
// expression and the status are named as written, before expansion).
#define RM_CHECK(cond, status)                                                        \
    do {                                                                              \
        if (!(cond)) {                                                                \
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "failed check: %s", #cond);             \
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, " - returning value %d error: %s", (int)(status), #status); \
            return (status);                                                          \
        }                                                                             \
    } while (0)
