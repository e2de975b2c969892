// What the provider and node tests and the benches of the lens-distortion
// and video-noise-filter providers do on a board before their providers
// run: the resource manager afresh and the image subsystem's and the
// coprocessor's interrupts; and the callback record that counts a frame's
// two data events (input done, output done); a body run on such a board.
#pragma once
#include <functional>
#include <string>

#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/imaging.h"
#include "vkmm_osal.h"

namespace coprocessor_board {

// The resource manager afresh, the image subsystem's and the coprocessor's
// interrupts.
inline void bring_up() {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    RM_Init();
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// What a body on the board left: whether it ran to its end, and the
// console (with the halt's reason when it did not).
struct BoardRun {
    bool ok = false;
    std::string console;
};

// The body on a fresh board with the provider traces on (group 0x81, host
// level 4), the coprocessor brought up and its run-time started; the
// run-time is stopped after the body.
inline BoardRun on_board(const std::function<void()>& fn) {
    fwtest::Board b;
    BoardRun r;
    r.ok = b.run([&] {
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        bring_up();
        IP_Run_Init();
        fn();
        IP_Run_Deinit();
    });
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    return r;
}

// A provider's callback record: the semaphore is released at every second
// data event, once both of a frame's events are in.
struct FrameDone {
    void* sem = nullptr;
    int got = 0;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void*) {
        auto* d = static_cast<FrameDone*>(app);
        if (e == MSP_DATA_EVENT && ++d->got % 2 == 0) VKMM_OSAL_ReleaseSemaphore(d->sem);
        return MSP_ERROR_NONE;
    }
};

}  // namespace coprocessor_board
