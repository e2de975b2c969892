// A test image of the messaging stack, loaded as the host (processor 3),
// SysM3 and AppM3. Each attaches to the others through the real attach, and
// so gets the pair's notify drivers; then events travel:
//   host -> AppM3 (event 10): through the mailbox and SysM3's forwarding,
//   before SysM3 sends anything;
//   AppM3 answers on event 11 to the host (mailbox to the host);
//   SysM3 -> AppM3 (event 10) and AppM3's answer (event 11) on the
//   inter-core interrupt.
// Then the host and SysM3 ask AppM3's name server through its remote
// drivers. Results go to the control words below, which the test reads.
#include <cstdint>

#include "Ipc.h"
#include "MultiProc.h"
#include "NameServer.h"
#include "Notify.h"
#include "image.h"
#include "kbx.h"
#include "link_startup.h"
#include "notify_control.h"
#include "thalos.h"

using namespace notifytest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

uint16_t id(const char* name) { return MultiProc_getId(name); }

void attach_all(const uint16_t* peers, int n) {
    for (;;) {
        bool all = true;
        for (int i = 0; i < n; ++i) {
            if (Ipc_isAttached(peers[i])) continue;
            if (Ipc_attach(peers[i]) < 0) all = false;
        }
        if (all) return;
        Thalos_TaskYield();
    }
}

// AppM3: answers each event 10 with event 11 to its sender, payload + 1;
// runs in the notify driver's interrupt context.
void app_on_request(uint16_t proc, uint16_t, uint32_t eventNum, uintptr_t, uint32_t payload) {
    ctl()[proc == id("MPU") ? kAppFromHost : kAppFromSys] = payload;
    ctl()[kAppEventNum] = eventNum;
    int st = Notify_sendEvent(proc, 0, kAnswerEvent, payload + 1, false);
    if (st != 0) ctl()[kErrors] = ctl()[kErrors] + 1;
}

// Host and SysM3: records AppM3's answer.
void on_answer(uint16_t proc, uint16_t, uint32_t, uintptr_t, uint32_t payload) {
    if (proc != id("AppM3")) ctl()[kErrors] = ctl()[kErrors] + 1;
    ctl()[MultiProc_getLocalId() == id("MPU") ? kHostGot : kSysGot] = payload;
}

// A request of the host or SysM3 to AppM3, resent until AppM3 has
// registered the event.
void request(uint32_t payload) {
    int st;
    while ((st = Notify_sendEvent(id("AppM3"), 0, kRequestEvent, payload, true)) == Notify_E_EVTNOTREGISTERED)
        Thalos_TaskSleep(1);
    if (st != 0) ctl()[kErrors] = ctl()[kErrors] + 1;
}

NameServer_Handle test_table() {
    NameServer_Params p;
    NameServer_Params_init(&p);
    p.maxValueLen = 8;
    p.maxNameLen = 32;
    return NameServer_create("NsTest", &p);
}

// Asks AppM3 alone for `name` with `room` bytes.
int ask_app(const char* name, void* value, uint32_t room, uint32_t* len) {
    static NameServer_Handle local = test_table();   // the asker's own, empty
    const uint16_t procs[] = {id("AppM3"), MultiProc_INVALIDID};
    *len = room;
    return NameServer_get(local, name, value, len, procs);
}

void startup(uintptr_t, uintptr_t) {
    uint16_t self = MultiProc_getLocalId();
    if (self == id("MPU")) {
        Link_Config cfg;
        Link_Config_init(&cfg);
        if (Link_startRegions(&cfg) < 0) return;
        const uint16_t peers[] = {id("AppM3"), id("SysM3")};
        attach_all(peers, 2);
        Notify_registerEvent(id("AppM3"), 0, kAnswerEvent, on_answer, 0);
        ctl()[kHostReady] = 1;
        request(kHostPayload);
        while (ctl()[kAppReady] == 0) Thalos_TaskSleep(1);
        uint32_t v[2] = {0, 0}, len = 0;
        if (ask_app("four", v, 4, &len) == 0 && len == 4) ctl()[kHostNsFour] = v[0];
        if (ask_app("eight", v, 8, &len) == 0) {
            ctl()[kHostNsEight] = v[0];
            ctl()[kHostNsEightLen] = len;
        }
        ctl()[kHostNsSmallRoom] = uint32_t(ask_app("eight", v, 4, &len));
        ctl()[kHostNsMissing] = uint32_t(ask_app("nothere", v, 4, &len));
        ctl()[kNsDone] = ctl()[kNsDone] + 1;
    } else if (self == id("SysM3")) {
        if (Ipc_start() < 0) return;
        const uint16_t peers[] = {id("MPU"), id("AppM3")};
        attach_all(peers, 2);
        Notify_registerEvent(id("AppM3"), 0, kAnswerEvent, on_answer, 0);
        ctl()[kSysReady] = 1;
        // Only once the host's event is in: AppM3's handler of the
        // inter-core interrupt scans the host's chart too, so an earlier
        // SysM3 event would carry the host's with it.
        int waited = 0;
        while (ctl()[kAppFromHost] == 0 && waited++ < kHostEventWaitTicks) Thalos_TaskSleep(1);
        if (ctl()[kAppFromHost] == 0) ctl()[kErrors] = ctl()[kErrors] + 100;
        request(kSysPayload);
        while (ctl()[kAppReady] == 0) Thalos_TaskSleep(1);
        uint32_t v = 0, len = 0;
        if (ask_app("four", &v, 4, &len) == 0 && len == 4) ctl()[kSysNsFour] = v;
        ctl()[kNsDone] = ctl()[kNsDone] + 1;
    } else {
        if (Ipc_start() < 0) return;
        const uint16_t peers[] = {id("MPU"), id("SysM3")};
        attach_all(peers, 2);
        NameServer_Handle t = test_table();
        const uint32_t four = kNsFourValue, eight[2] = {kNsEightLow, 0x88880002};
        NameServer_add(t, "four", &four, 4);
        NameServer_add(t, "eight", eight, 8);
        Notify_registerEvent(id("MPU"), 0, kRequestEvent, app_on_request, 0);
        Notify_registerEvent(id("SysM3"), 0, kRequestEvent, app_on_request, 0);
        ctl()[kAppReady] = 1;
    }
}

}  // namespace

THALOS_STATIC_TASK(notify_test_task, "notify_test", startup, 5, 16384);

void corvan_image_preboot(sim::Services*, int) {
    if (Thalos_ProcId() == 3) Link_announceRegion0();
}

int main() { Thalos_Start(); }
