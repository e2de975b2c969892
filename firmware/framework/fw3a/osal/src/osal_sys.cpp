// Time, sleep and the platform layer's placeholders of the 3A framework.
#include "fw3a_osal.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Wraps the OS layer's clock and sleep calls for the framework and answers the process and device
// calls with fixed results. Apart from the trace mask it keeps no state, so the calls need no
// order among themselves.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/osal/src/osal_sys"
#define SYS_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

uint32_t osal_sys_trace = 7;

#define SYS_INF(fmt, ...)                                                               \
    do {                                                                                \
        if (osal_sys_trace & 0x8u) VKMM_OSAL_TRACE_INF(SYS_GROUP, fmt, __VA_ARGS__); \
    } while (0)

int32_t osal_process_Create(void*, void*, void*) {
    SYS_INF("%s: SYS : Enter", __func__);
    SYS_INF("%s: SYS : Exit %s", __func__, "ok");
    return 0;
}

int32_t osal_dev_init(const char* deviceName) {
    SYS_INF("%s: SYS : Enter - device %s", __func__, deviceName ? deviceName : "");
    // Printed without asking osal_sys_trace, unlike the enter and exit lines around it.
    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_SYSTEM, "\nPort me %s Line %d\n", VKMM_OSAL_TRACE_FILE, __LINE__);
    SYS_INF("%s: SYS : Exit %s", __func__, "ok");
    return 1;
}

int32_t osal_dev_close(int32_t) { return 0; }

// The 32-bit value wraps after about 71.6 minutes. An unsigned difference of two readings stays
// right across one wrap.
int32_t osal_time_get_us(uint32_t* us) {
    if (!us) return -1;
    *us = uint32_t(VKMM_OSAL_GetTimeInUnits(1000000));
    return 0;
}

int32_t osal_sleep(uint32_t seconds) {
    // The product is tested in 64 bits because it can overflow 32: 4294967 seconds still give
    // 4294967000 ms, while 4294968 are capped at 0xFFFFFFFE.
    VKMM_OSAL_SleepTask(uint32_t(uint64_t(seconds) * 1000u > 0xFFFFFFFEu ? 0xFFFFFFFEu : seconds * 1000u));
    return 0;
}

int32_t osal_sleep_us(uint32_t us) {
    // 1999 becomes 1 ms and 999 becomes 0.
    VKMM_OSAL_SleepTask(us / 1000u);
    return 0;
}

}  // extern "C"
