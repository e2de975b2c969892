// The manager's trace lines: bit 1 of manager_trace error lines, bit 2
// information lines, bit 3 enter and exit lines, bit 5 data lines.
#pragma once
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#ifndef VKMM_OSAL_TRACE_FILE
// A source that wants its own name in the trace defines this before including the header, as
// cam3a_fw_handle.cpp does.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/manager"
#endif
#define MGR_GROUP VKMM_OSAL_TRACEGRP_CAM3A

// The arguments are evaluated only when the bit is set, so they must have no side effects. The
// do-while makes the macro one statement, usable in an unbraced if.
#define MGR_TRACE_(bit, kind, fmt, ...)                                                        \
    do {                                                                                       \
        if (manager_trace & (bit)) kind(MGR_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__);            \
    } while (0)
#define MGR_ERR(fmt, ...) MGR_TRACE_(0x2u, VKMM_OSAL_TRACE_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MGR_INF(fmt, ...) MGR_TRACE_(0x4u, VKMM_OSAL_TRACE_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MGR_DATA(fmt, ...) MGR_TRACE_(0x20u, VKMM_OSAL_TRACE_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
// __LINE__ expands where the macro is used, so the number tells which check failed.
#define MGR_NULL() MGR_ERR("MGR : NULL pointer %d", __LINE__)
#define MGR_ENTER() MGR_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "MGR : Enter")
#define MGR_EXIT(ok) MGR_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "MGR : Exit %s", (ok) ? "ok" : "fail")
