// The host's link image: the link stack as processor 3 ("MPU") on a
// simulated processor of its own. Before the board releases the firmware it
// announces region 0 to every image; its start-up task then sets up the
// regions it owns and attaches to the firmware processors.
#include <cstdlib>
#include <vector>

#include "board/services.h"
#include "host_kernel.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "link_power.h"
#include "link_startup.h"
#include "link_tiledmem.h"
#include "prq/prq.h"
#include "soc/devices.h"
#include "thalos.h"

namespace {

const char* board_option(const char* name, void*) {
    sim::Services* svc = corvan_board_services();
    return svc ? svc->option(name) : nullptr;
}

void link_startup(uintptr_t, uintptr_t) {
    // The host kernel first: its registry, board root and modules, the
    // servers it registers and the programs it starts.
    sim::Services* svc = corvan_board_services();
    wince::Kernel* kernel = svc ? HostKernel_boot(svc) : nullptr;
    // Host threads may hand calls over from now on.
    Link_hostStart();
    // The tiled-memory driver "PRQ1:" over the manager (prq.table=0: it
    // offers no function table, and its clients use its I/O controls).
    if (kernel) {
        const char* table = svc->option("prq.table");
        if (!Prq_registerLinkDevice(*kernel, !(table && std::strtoul(table, nullptr, 0) == 0)))
            Kbx_SystemPrintf("link: PRQ1: not registered\n");
    }
    // A board may hold the host back (link.startDelayMs), as a slow host
    // would: the firmware then waits in its attach.
    const char* delay = svc ? svc->option("link.startDelayMs") : nullptr;
    if (delay) Thalos_TaskSleep(uint32_t((std::strtoul(delay, nullptr, 0) * 1000 + THALOS_TICK_US - 1) / THALOS_TICK_US));
    Link_Config cfg;
    Link_Config_init(&cfg);
    Link_Config_apply(&cfg, board_option, nullptr);
    if (Link_startRegions(&cfg) < 0) return;
    // The power-manager server registers its events in each attach.
    if (LinkPower_start() < 0) Kbx_SystemPrintf("link: power-manager server not started\n");
    Kbx_SystemPrintf("link: regions, default gate, Heap0 and Heap1 ready\n");
    if (Link_hostRegisterHeaps() < 0) Kbx_SystemPrintf("link: Heap0 and Heap1 not registered as message heaps\n");
    // The tiled-memory manager's server, for the firmware's stub client.
    if (LinkTiledMem_startServer() < 0) Kbx_SystemPrintf("link: ParqetMgr:REMOTE not started\n");
    const uint16_t peers[] = {1, 2, 0xFFFF};  // AppM3, SysM3
    Link_attachAll(peers);
    Link_hostAttached();
}

}  // namespace

THALOS_STATIC_TASK(link_startup_task, "Vantra_startup", link_startup, 5, 16384);

// The host loaded the firmware images: region 0 is usable before any of
// them starts, and the M3 subsystem's translation unit maps the firmware's
// arena, trace buffers and shared regions each at its own address.
void corvan_image_preboot(sim::Services* svc, int) {
    Link_announceRegion0();
    const std::vector<sim::AtuEntry> entries = sim::identity_atu_entries();
    for (size_t i = 0; i < entries.size() && i < size_t(sim::Atu::kEntries); ++i) {
        svc->bus_write(sim::kProcMpu, sim::kAtuIndexAddr, 4, uint32_t(i) << sim::Atu::kIndexShift);
        svc->bus_write(sim::kProcMpu, sim::kAtuVirtAddr, 4, entries[i].virt_word);
        svc->bus_write(sim::kProcMpu, sim::kAtuPhysAddr, 4, entries[i].phys_word);
    }
    svc->bus_write(sim::kProcMpu, sim::kAtuIndexAddr, 4, 0);
}

int main() {
    Kbx_SystemPrintf("link: host link stack on processor %u\n", Thalos_ProcId());
    Thalos_Start();
}
