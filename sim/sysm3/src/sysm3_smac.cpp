// The SysM3 stand-in's event-7 service (see sysm3_smac.h).
#include "sysm3_smac.h"

#include "MultiProc.h"
#include "Notify.h"
#include "image.h"
#include "kbx.h"
#include "thalos.h"

namespace sysm3 {

namespace {

constexpr uint32_t kEvent = 7;
constexpr uint16_t kLine = 0;

Thalos_Semaphore g_work;
// on_event writes this only while g_busy is false, and the worker reads it before clearing g_busy,
// so a running request keeps its own record address.
volatile uint32_t g_pending = 0;  // payload of the request being served
volatile bool g_busy = false;
ServedRoutine g_routine = nullptr;

// Interrupt context: the request is run by the task.
void on_event(uint16_t, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    if (g_busy) {
        Kbx_SystemPrintf("sysm3: event 7 while a request runs, dropped\n");
        return;
    }
    g_busy = true;
    g_pending = payload;
    Thalos_SemaphorePost(&g_work);
}

void worker(uintptr_t, uintptr_t) {
    const uint16_t appm3 = MultiProc_getId("AppM3");
    for (;;) {
        Thalos_SemaphorePend(&g_work, THALOS_WAIT_FOREVER);
        // Looked up at the first request and then kept. While the lookup gives null, the next
        // request tries again, and serve_request answers 0 in the meantime.
        if (!g_routine)
            g_routine = reinterpret_cast<ServedRoutine>(
                corvan_board_services()->image_symbol(sim::kProcAppM3, "smac_estimate"));
        const uint32_t result = serve_request(g_pending, g_routine);
        // Cleared before the answer goes out: a requester that sends its next event 7 as soon as
        // it has the answer must not find the service still busy and lose the request.
        g_busy = false;
        const int st = Notify_sendEvent(appm3, kLine, kEvent, result, true);
        if (st < 0) Kbx_SystemPrintf("sysm3: answer of event 7 not sent, status %d\n", st);
    }
}

}  // namespace

uint32_t serve_request(uint32_t recordAddress, ServedRoutine served) {
    const auto* rec = reinterpret_cast<const uint32_t*>(uintptr_t(recordAddress));
    if (!rec) {
        Kbx_SystemPrintf("sysm3: event 7 without a request record, answered 0\n");
        return 0;
    }
    const uint32_t routine = rec[0], object = rec[1];
    // The record's word is only compared, never called; the call below goes through `served`. A
    // null `served` is refused first, so a record whose routine word is 0 cannot match it.
    if (!served || routine != uint32_t(uintptr_t(served))) {
        Kbx_SystemPrintf("sysm3: event 7 names routine 0x%08x, not one served here; answered 0\n", unsigned(routine));
        return 0;
    }
    const uint32_t result = served(reinterpret_cast<void*>(uintptr_t(object)));
    Kbx_SystemPrintf("sysm3: event 7 served, object 0x%08x, answer 0x%08x\n", unsigned(object), unsigned(result));
    return result;
}

bool start_smac_service() {
    const uint16_t appm3 = MultiProc_getId("AppM3");
    if (!Notify_lineRegistered(appm3, kLine)) {
        Kbx_SystemPrintf("sysm3: no notify line to AppM3, event 7 not served\n");
        return false;
    }
    // Must precede the registration, since on_event posts this semaphore. An event that arrives
    // before the worker exists stays counted until its first pend.
    Thalos_SemaphoreConstruct(&g_work, 0, Thalos_SemMode_COUNTING);
    if (Notify_registerEvent(appm3, kLine, kEvent, on_event, 0) < 0) {
        Kbx_SystemPrintf("sysm3: event 7 not registered\n");
        return false;
    }
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.priority = 3;
    p.stackSize = 16384;
    p.instanceName = "SysM3_smac";
    if (!Thalos_TaskCreate(worker, &p)) {
        Kbx_SystemPrintf("sysm3: the request task could not be made\n");
        return false;
    }
    return true;
}

}  // namespace sysm3
