// A test image of AppM3 with the video decoder, the firmware's component
// table, the resource manager with its resource plug-ins and the real power
// client, next to the host's link image (and its power-manager server) and
// the SysM3 stand-in. A task makes a decoder through the component table and
// takes and frees the bridge's four handles on the board test's commands.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Ipc.h"
#include "MultiProc.h"
#include "OMX_Component.h"
#include "baseimage_frwkconfig.h"
#include "image.h"
#include "omx_video_rm.h"
#include "omx_viddec.h"
#include "resource_manager.h"
#include "thalos.h"
#include "viddec_rm_control.h"
#include "vkmm_osal.h"

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

using namespace viddecrmtest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

OMX_HANDLETYPE g_dec;

OMX_VIDDEC_PVTTYPE* pvt() {
    return static_cast<OMX_VIDDEC_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(g_dec)->pComponentPrivate);
}

uint32_t held() {
    uint32_t n = 0;
    for (RM_ResourceHandle* h : pvt()->tVideoCompRMParmas.hResourceHandles) n += h != nullptr;
    return n;
}

// The decoder with role avc and a 1920 x 1080 input (30 frames per second,
// the port default).
OMX_ERRORTYPE make_decoder() {
    OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
    OMX_ERRORTYPE e = OMX_GetHandle(&g_dec, const_cast<char*>(OMX_VIDDEC_COMPONENT_NAME), nullptr, &cb);
    if (e != OMX_ErrorNone) return e;
    auto* c = static_cast<OMX_COMPONENTTYPE*>(g_dec);
    OMX_PARAM_COMPONENTROLETYPE role;
    std::memset(&role, 0, sizeof role);
    role.nSize = sizeof role;
    role.nVersion.nVersion = 0x00000101;
    std::strcpy(reinterpret_cast<char*>(role.cRole), "video_decoder.avc");
    if ((e = c->SetParameter(g_dec, OMX_IndexParamStandardComponentRole, &role)) != OMX_ErrorNone) return e;
    OMX_PARAM_PORTDEFINITIONTYPE d;
    std::memset(&d, 0, sizeof d);
    d.nSize = sizeof d;
    d.nVersion.nVersion = 0x00000101;
    d.nPortIndex = 0;
    if ((e = c->GetParameter(g_dec, OMX_IndexParamPortDefinition, &d)) != OMX_ErrorNone) return e;
    d.format.video.nFrameWidth = 1920;
    d.format.video.nFrameHeight = 1080;
    return c->SetParameter(g_dec, OMX_IndexParamPortDefinition, &d);
}

// The resource manager keeps each resource's own data from its first handle
// to RM_DeInit: one round of the four handles before any decoder exists, so
// that the decoder's memory count sees only what the decoder makes.
void first_handles() {
    RM_ClientParams cp{sizeof cp, 0, &cp, 0, 0, 0};
    RM_ClientHandle* c = nullptr;
    if (RM_RegisterClient(&cp, &c) != RM_STATUS_SUCCESS) return;
    RM_MvxhdResourceParams mvxhd{sizeof mvxhd, 0, 10, 10};
    RM_IpuResourceParams ipu{sizeof ipu, 0, 1, 40, 400};
    RM_L3BusResourceParams l3{sizeof l3, 0, 9};
    const RM_RESOURCE_ID ids[4] = {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2, RM_RESOURCE_IPU, RM_RESOURCE_L3BUS};
    void* const ext[4] = {&mvxhd, nullptr, &ipu, &l3};
    RM_ResourceHandle* h[4] = {};
    for (int i = 0; i < 4; ++i) {
        RM_ResourceParams rp{sizeof rp, 0, 1, nullptr, 1, 0, nullptr};
        RM_ClientConfig cc{sizeof cc, 0, ids[i], 0, ext[i]};
        if (RM_GetResourceHandle(c, &rp, &cc, &h[i]) != RM_STATUS_SUCCESS) h[i] = nullptr;
    }
    for (RM_ResourceHandle* r : h)
        if (r != nullptr) RM_FreeResourceHandle(c, r);
    RM_DeRegisterClient(c);
}

void run(uint32_t cmd) {
    switch (cmd) {
    case kCmdOpen: {
        ctl()[kStatus0] = make_decoder();
        if (ctl()[kStatus0] != OMX_ErrorNone) break;
        RM_MVXHD_ResParam m = {sizeof m, 0, 0, 0};
        _OMX_GetMVXHDResourceParams(g_dec, &m, VIDDEC);
        ctl()[kMHz] = m.nMHz;
        ctl()[kLatency] = m.nLatency;
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
            ctl()[kStatus0 + n] = _OMX_GetHandleOfVidCompResource(g_dec, n, VIDDEC);
        ctl()[kHeld] = held();
        break;
    }
    case kCmdCallback: {
        tVideoCompRMParmas& rm = pvt()->tVideoCompRMParmas;
        RM_ResourceHandle* before[OMX_VIDCOMP_NUM_RESOURCES];
        std::memcpy(before, rm.hResourceHandles, sizeof before);
        uint8_t pair4[2] = {4, VIDDEC};
        // Resource id 4; the SL2 handle named with the accelerator's pair.
        ctl()[kStatus0] = _OMX_VidCompRMCallback(RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT, rm.hClientRMHandle,
                                                 rm.hResourceHandles[0], pair4, 0);
        ctl()[kStatus1] = _OMX_VidCompRMCallback(RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT, rm.hClientRMHandle,
                                                 rm.hResourceHandles[1], rm.tAppData_RM, 0);
        ctl()[kUnchanged] = std::memcmp(before, rm.hResourceHandles, sizeof before) == 0;
        ctl()[kHeld] = held();
        break;
    }
    case kCmdClose:
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
            ctl()[kStatus0 + n] = _OMX_DeleteHandleOfVidCompResource(g_dec, n, VIDDEC);
        ctl()[kHeld] = held();
        if (OMX_FreeHandle(g_dec) != OMX_ErrorNone) ctl()[kHeld] = 0xFFu;
        g_dec = nullptr;
        break;
    default:
        break;
    }
}

void startup(uintptr_t, uintptr_t) {
    if (Ipc_start() < 0) return;
    for (const char* peer : {"MPU", "SysM3"})
        while (Ipc_attach(MultiProc_getId(peer)) < 0) Thalos_TaskYield();
    // The resource manager's and the bridge's traces reach the console.
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_VIDDEC | VKMM_OSAL_TRACEGRP_SYSTEM);
    if (RM_Init() != RM_STATUS_SUCCESS) return;
    BaseImage_MvxhdFrameworkInit();
    first_handles();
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

THALOS_STATIC_TASK(viddec_rm_test_task, "viddec_rm_test", startup, 5, 16384);

int main() { Thalos_Start(); }
