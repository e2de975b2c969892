// The host's link image: the link stack as processor 3 ("MPU") on a
// simulated processor of its own. Before the board releases the firmware it
// announces region 0 to every image; its start-up task then sets up the
// regions it owns and attaches to the firmware processors.
#include <cstdlib>

#include "board/services.h"
#include "image.h"
#include "kbx.h"
#include "link_startup.h"
#include "thalos.h"

namespace {

const char* board_option(const char* name, void*) {
    sim::Services* svc = corvan_board_services();
    return svc ? svc->option(name) : nullptr;
}

void link_startup(uintptr_t, uintptr_t) {
    // A board may hold the host back (link.startDelayMs), as a slow host
    // would: the firmware then waits in its attach.
    sim::Services* svc = corvan_board_services();
    const char* delay = svc ? svc->option("link.startDelayMs") : nullptr;
    if (delay) Thalos_TaskSleep(uint32_t((std::strtoul(delay, nullptr, 0) * 1000 + THALOS_TICK_US - 1) / THALOS_TICK_US));
    Link_Config cfg;
    Link_Config_init(&cfg);
    Link_Config_apply(&cfg, board_option, nullptr);
    if (Link_startRegions(&cfg) < 0) return;
    Kbx_SystemPrintf("link: regions, default gate, Heap0 and Heap1 ready\n");
    const uint16_t peers[] = {1, 2, 0xFFFF};  // AppM3, SysM3
    Link_attachAll(peers);
}

}  // namespace

THALOS_STATIC_TASK(link_startup_task, "Vantra_startup", link_startup, 5, 16384);

// The host loaded the firmware images: region 0 is usable before any of
// them starts.
void corvan_image_preboot(sim::Services*, int) { Link_announceRegion0(); }

int main() {
    Kbx_SystemPrintf("link: host link stack on processor %u\n", Thalos_ProcId());
    Thalos_Start();
}
