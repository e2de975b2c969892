// A test image of AppM3 with the resource manager, its resource plug-ins
// and the real power client, next to the host's link image (and its
// power-manager server) and the SysM3 stand-in. A task takes and frees the
// handles a video component holds, on the board test's commands.
#include <cstdint>
#include <initializer_list>

#include "Ipc.h"
#include "MultiProc.h"
#include "image.h"
#include "resource_manager.h"
#include "rm_pm_control.h"
#include "thalos.h"

using namespace rmpmtest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

RM_ClientParams g_client{sizeof(RM_ClientParams), 0, &g_client, 0, 0, 0};
RM_ClientHandle* g_hClient;
RM_ResourceHandle* g_handles[4];
RM_ResourceHandle* g_accel;

// The records of a video decoder's handles.
RM_MvxhdResourceParams g_mvxhd{sizeof(RM_MvxhdResourceParams), 0, 247, 10};
RM_IpuResourceParams g_ipu{sizeof(RM_IpuResourceParams), 0, 1, 40, 400};
RM_L3BusResourceParams g_l3{sizeof(RM_L3BusResourceParams), 0, 740};

uint32_t get(RM_RESOURCE_ID id, void* ext, RM_ResourceHandle** out) {
    RM_ResourceParams rp{sizeof(RM_ResourceParams), 0, 1, nullptr, 1, 0, nullptr};
    RM_ClientConfig cc{sizeof(RM_ClientConfig), 0, id, 0, ext};
    return RM_GetResourceHandle(g_hClient, &rp, &cc, out);
}

void run(uint32_t cmd) {
    static const RM_RESOURCE_ID kIds[4] = {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2, RM_RESOURCE_IPU, RM_RESOURCE_L3BUS};
    void* const ext[4] = {&g_mvxhd, nullptr, &g_ipu, &g_l3};
    switch (cmd) {
    case kCmdOpen:
        for (int i = 0; i < 4; ++i) ctl()[kStatus0 + i] = get(kIds[i], ext[i], &g_handles[i]);
        break;
    case kCmdClose:
        for (int i = 0; i < 4; ++i) {
            ctl()[kStatus0 + i] = g_handles[i] ? RM_FreeResourceHandle(g_hClient, g_handles[i]) : 0xFFu;
            g_handles[i] = nullptr;
        }
        break;
    case kCmdOpenAccel:
        ctl()[kStatus0] = get(RM_RESOURCE_MVXHD, &g_mvxhd, &g_accel);
        break;
    case kCmdCloseAccel:
        ctl()[kStatus0] = g_accel ? RM_FreeResourceHandle(g_hClient, g_accel) : 0xFFu;
        g_accel = nullptr;
        break;
    default:
        break;
    }
}

void startup(uintptr_t, uintptr_t) {
    if (Ipc_start() < 0) return;
    for (const char* peer : {"MPU", "SysM3"})
        while (Ipc_attach(MultiProc_getId(peer)) < 0) Thalos_TaskYield();
    if (RM_Init() != RM_STATUS_SUCCESS || RM_RegisterClient(&g_client, &g_hClient) != RM_STATUS_SUCCESS) return;
    ctl()[kReady] = 1;
    for (;;) {
        uint32_t cmd = ctl()[kCommand];
        if (cmd != kCmdNone) {
            ctl()[kCommand] = kCmdNone;
            run(cmd);
            ctl()[kDone] = cmd;
        }
        Thalos_TaskSleep(1);
    }
}

}  // namespace

THALOS_STATIC_TASK(rm_pm_test_task, "rm_pm_test", startup, 5, 16384);

int main() { Thalos_Start(); }
