// The SysM3 stand-in: the sibling core's software, reduced to what the
// media firmware relies on. Built from the firmware's own messaging
// modules, it runs as processor 2: it starts the inter-processor services,
// attaches to the host and to AppM3, and then serves AppM3's notify event 7
// (the offloaded misalignment estimation, sysm3_smac.h).
#include "Ipc.h"
#include "MultiProc.h"
#include "kbx.h"
#include "sysm3_smac.h"
#include "thalos.h"

namespace {

void sysm3_startup(uintptr_t, uintptr_t) {
    int st = Ipc_start();
    if (st < 0) {
        Kbx_SystemPrintf("sysm3: Ipc_start failed, status %d\n", st);
        return;
    }
    // Each round tries every peer not yet attached once: the host and
    // AppM3 may come up in either order.
    const uint16_t peers[] = {MultiProc_getId("MPU"), MultiProc_getId("AppM3")};
    int last[2] = {0, 0};
    bool done;
    do {
        done = true;
        for (int i = 0; i < 2; ++i) {
            if (Ipc_isAttached(peers[i])) continue;
            st = Ipc_attach(peers[i]);
            if (st >= 0) {
                Kbx_SystemPrintf("sysm3: attached to %s\n", MultiProc_getName(peers[i]));
                continue;
            }
            done = false;
            if (st != -1 && st != -5 && st != last[i])
                Kbx_SystemPrintf("sysm3: Ipc_attach(%s) gives %d, retrying\n", MultiProc_getName(peers[i]), st);
            last[i] = st;
        }
        if (!done) Thalos_TaskYield();
    } while (!done);
    sysm3::start_smac_service();
}

}  // namespace

THALOS_STATIC_TASK(sysm3_startup_task, "SysM3_startup", sysm3_startup, 5, 16384);

int main() {
    Kbx_SystemPrintf("sysm3: stand-in on processor %u\n", Thalos_ProcId());
    Thalos_Start();
}
