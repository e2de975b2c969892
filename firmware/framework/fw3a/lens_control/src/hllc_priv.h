// Trace forms shared by the lens-control sources: each source defines its
// VKMM_OSAL_TRACE_FILE and names its enable word in HLLC_TRACE_WORD.
#pragma once
#include "hllc.h"
#include "vkmm_osal_trace.h"

#define HLLC_GROUP VKMM_OSAL_TRACEGRP_CAM3A

#define HLLC_ERR(fmt, ...)                                                                        \
    do {                                                                                          \
        if (HLLC_TRACE_WORD & 0x2u) VKMM_OSAL_TRACE_ERR(HLLC_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)
#define HLLC_INF(bit, fmt, ...)                                                                   \
    do {                                                                                          \
        if (HLLC_TRACE_WORD & (bit)) VKMM_OSAL_TRACE_INF(HLLC_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)

// Entry and exit lines (bit 3), message traffic (bit 4), values (bit 5),
// schedule listings (bit 17).
#define HLLC_BIT_ENTRY 0x8u
#define HLLC_BIT_MSG 0x10u
#define HLLC_BIT_VALUES 0x20u
#define HLLC_BIT_SCHEDULE 0x20000u

// The HAL handle the callbacks take.
inline void* hllc_handle(const hllc_data* d) { return reinterpret_cast<void*>(uintptr_t(d->hal_handle)); }
