// Initialisation and shut-down of the OS abstraction layer: the console
// export and the shared trace buffer.
#include "kbx.h"
#include "stmxport.h"
#include "vkmm_osal_priv.h"

// Brings the layer up by opening the export that the build-time mode selects, printing a sample
// line through it and then starting the trace. The handle and the initialised flag live in one
// static record, which the other functions here share. Shutting down closes the export and clears
// the flag, after which initialisation can run again.
#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal"

extern "C" {

namespace {

// Trace configuration, fixed at build.
struct TraceConfig {
    uint8_t exportMode;  // 0 block mode, 1 buffered mode, other: console export
    uint32_t portBase;
    uint32_t portSize;
    uint32_t reserved;
};
// Mode 2 takes the default branch of VKMM_OSAL_Init, which opens the console export and uses
// neither port value.
const TraceConfig kTraceConfig = {2, 0xB4000000u, 0x1000u, 0};
constexpr uint32_t kBufModeSize = 0x100000;

struct OsalState {
    STMHandle* exportHandle;
    uint32_t versionMajor;
    uint32_t versionMinor;
    uint32_t allOnes;
    uint32_t initialised;
};
OsalState g_osal;

// Error callback of the buffered mode: a real failure ends the firmware.
void stm_error_callback(int32_t status) {
    if (status == 0 || status == STMXPORT_ERR_WRITE || status > 0) return;
    STMXport_close(g_osal.exportHandle);
    g_osal.exportHandle = nullptr;
    Kbx_Abort("STM export failed");
}

} // namespace

STMHandle* VKMM_OSAL_ExportHandle(void) { return g_osal.exportHandle; }

VKMM_OSAL_STATUS VKMM_OSAL_Init(void) {
    // A repeated call succeeds without opening anything; STMXport_open would return NULL for a
    // second open and end the program below.
    if (g_osal.initialised == 1) {
        VKMM_OSAL_TRACE_DEP_WAR(VKMM_OSAL_TRACEGRP_SYSTEM, "OSAL has already been initialized!!!\n");
        return VKMM_OSAL_ERR_NONE;
    }
    switch (kTraceConfig.exportMode) {
    case 0:
        g_osal.exportHandle = STMLog_EnableBlkMode(kTraceConfig.portBase, kTraceConfig.portSize);
        break;
    case 1:
        g_osal.exportHandle =
            STMLog_EnableBufMode(kBufModeSize, kTraceConfig.portBase, kTraceConfig.portSize, stm_error_callback);
        break;
    default: {
        STMXport_params params = {nullptr, 0, "myARM"};
        g_osal.exportHandle = STMXport_open(&params);
        if (!g_osal.exportHandle) Kbx_Exit(1);
        break;
    }
    }
    g_osal.versionMajor = 2;
    g_osal.versionMinor = 0;
    // Modes 0 and 1 can leave the handle NULL without ending the program, so the sample line is
    // optional.
    if (g_osal.exportHandle) {
        STMXport_flush(g_osal.exportHandle);
        STMXport_printf(g_osal.exportHandle, 0, nullptr, "Sample STM print - no varables");
        STMXport_flush(g_osal.exportHandle);
    }
    g_osal.allOnes = 0xFFFFFFFFu;
    g_osal.initialised = 1;
    VKMM_OSAL_TraceInit();
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_DeInit(void) {
    if (g_osal.exportHandle) {
        STMXport_flush(g_osal.exportHandle);
        STMXport_close(g_osal.exportHandle);
        // From here VKMM_OSAL_ExportHandle returns NULL instead of a closed handle.
        g_osal.exportHandle = nullptr;
    }
    g_osal.initialised = 0;
    return VKMM_OSAL_ERR_NONE;
}

} // extern "C"
