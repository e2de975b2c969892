// What the image takes from the board it runs on, as start-up functions
// before main. Board options (the runner's --set NAME=VALUE):
//   trace.level=N        the trace level the host's trace tool sets
//   trace.group=MASK     the trace group mask (0x1 system, 0x4 remote calls, ...)
//   ipc.region0_ready=1  stands in for the host's link driver, which writes
//                        the region-0-ready word of the start-up block
//   test.exit_after_ms=N calls the remote function fxnExit N ms after reset,
//                        as the host does at the end of a test run
//   test.assert_after_ms=N fails an assertion N ms after reset (how a run
//                        that ends in a firmware fault looks)
//   test.viddec_silent_port=disable|enable
//                        the video decoder component does that port command
//                        of its output port but never reports it done (a
//                        component silent in an output-port reconfiguration)
#include <stdlib.h>
#include <string.h>

#include "base_image.h"
#include "image.h"
#include "osalsupport.h"
#include "soc/memory.h"
#include "ipc.h"
#include "kbx.h"
#include "omx_rpc.h"
#include "omx_viddec.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

Thalos_Clock* g_exitClock;

bool option_number(sim::Services* svc, const char* name, long* value) {
    const char* text = svc->option(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    if (*end != '\0') {
        Kbx_SystemPrintf("board option %s: not a number: %s\n", name, text);
        return false;
    }
    *value = v;
    return true;
}

// A clock function (software-interrupt context on this processor) standing
// in for the host's remote call: it looks again every tick until the
// application task has made testSem, then calls fxnExit once.
void exit_clock_fn(uintptr_t) {
    if (!testSem) return;
    Thalos_ClockStop(g_exitClock);
    fxnExit(0, nullptr);
}

Thalos_Clock* g_assertClock;

void assert_clock_fn(uintptr_t) {
    Kbx_AssertFailed("A_testAssertAfterMs", "the board option test.assert_after_ms asked for this assertion", __FILE__,
                     __LINE__);
}

void apply_board_options() {
    sim::Services* svc = corvan_board_services();
    if (!svc) return;
    long v;
    if (option_number(svc, "trace.group", &v)) VKMM_OSAL_SetTraceGroup((uint32_t)v);
    if (option_number(svc, "trace.level", &v)) VKMM_OSAL_TraceSetHostLevel((int16_t)v);
    if (option_number(svc, "ipc.region0_ready", &v))
        _Ipc_ResetVector[Ipc_RESETVECTOR_REGION0_READY] = (uint32_t)v;
    if (option_number(svc, "test.exit_after_ms", &v) && v >= 0) {
        uint32_t ticks = (uint32_t)(((uint64_t)v * 1000 + THALOS_TICK_US - 1) / THALOS_TICK_US);
        g_exitClock = Thalos_ClockCreate(exit_clock_fn, ticks ? ticks : 1, 1, 0, true);
    }
    if (const char* silent = svc->option("test.viddec_silent_port")) {
        if (!strcmp(silent, "disable"))
            OMX_VIDDEC_SetSilentPortCommands(OMX_VIDDEC_SILENT_PORT_DISABLE);
        else if (!strcmp(silent, "enable"))
            OMX_VIDDEC_SetSilentPortCommands(OMX_VIDDEC_SILENT_PORT_ENABLE);
        else if (*silent)
            Kbx_SystemPrintf("board option test.viddec_silent_port: not disable or enable: %s\n", silent);
    }
    if (option_number(svc, "test.assert_after_ms", &v) && v >= 0) {
        uint32_t ticks = (uint32_t)(((uint64_t)v * 1000 + THALOS_TICK_US - 1) / THALOS_TICK_US);
        g_assertClock = Thalos_ClockCreate(assert_clock_fn, ticks ? ticks : 1, 1, 0, true);
    }
}
KBX_STARTUP_FN(apply_board_options);

} // namespace

// Before the processor boots: on a board that gives AppM3 its memory arena,
// the kernel's default heap and the system heap lie there, at addresses
// the translation unit maps and the accelerator reaches.
void corvan_image_preboot(sim::Services* svc, int) {
    if (!svc->host_view(sim::kArenaBase)) return;
    Thalos_HeapDefaultPlace(reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), sim::kArenaDefaultHeapSize);
    OsalSupport_placeSystemHeap(reinterpret_cast<void*>(uintptr_t(sim::kArenaSystemHeap)), sim::kArenaSystemHeapSize);
    VKMM_OSAL_TracePlaceToolsLog(reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaToolsLog)));
}
