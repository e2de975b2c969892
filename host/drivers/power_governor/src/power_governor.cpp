// The power policy manager driver (prefix PPM): a power-managed stream
// driver that turns its device power state into notifications of the
// power-management extension's policies "CPULD" and "ADAPTVOLT", and on
// its way to D3 or D4 waits until the kernel reports adaptive voltage off
// on all three voltage domains.
#include <cstring>

#include "wince/platform.h"
#include "wince/pm.h"

#define PPM_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"PowerPolicyManager", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kDeviceTag = 0x70706d44;  // 'ppmD'
constexpr DWORD kOpenTag = 0x70706d49;    // 'ppmI'
constexpr DWORD kNotifyOn = 0x80010100, kNotifyOff = 0x80010010;
constexpr DWORD kIoctlAdaptVoltGetStatus = 0x2BD0FAC;
constexpr DWORD kVoltageDomains = 3;
// The poll for adaptive voltage to stop sleeps between passes and gives
// up after a second: a domain that never stops must not hold the power
// manager's thread for ever.
constexpr DWORD kPollSleepMs = 1, kPollLimitMs = 1000;

struct Device {
    DWORD tag;
    CRITICAL_SECTION cs;
};
struct Instance {
    DWORD tag;
    Device* dev;
};

Device* g_device = nullptr;
HANDLE g_adaptVoltPolicy = nullptr;
HANDLE g_cpuldPolicy = nullptr;

bool adapt_volt_off() {
    DWORD any = 0;
    for (DWORD d = 0; d < kVoltageDomains; ++d) {
        DWORD v = 0;
        if (!KernelIoControl(kIoctlAdaptVoltGetStatus, &d, sizeof d, &v, sizeof v, nullptr)) return false;
        any |= v;
    }
    return any == 0;
}

BOOL wait_adapt_volt_off() {
    DWORD start = GetTickCount();
    while (!adapt_volt_off()) {
        if (GetTickCount() - start >= kPollLimitMs) {
            RETAILMSG(1, (u"PPM: adaptive voltage still on after %d ms\r\n", int(kPollLimitMs)));
            return FALSE;
        }
        Sleep(kPollSleepMs);
    }
    return TRUE;
}

// The device state the power codes carry in the output buffer.
bool read_state(PBYTE out, DWORD outSize, LONG* state) {
    return out && outSize >= sizeof(LONG) && CeSafeCopyMemory(state, out, sizeof(LONG));
}

} // namespace

PPM_EXPORT DWORD PPM_Init(LPCWSTR, LPCVOID) {
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    if (!d) {
        RETAILMSG(1, (u"ERROR: %S line %d: ", __FILE__, __LINE__));
        RETAILMSG(1, (u"PPM_Init exit on error!!! \r\n"));
        return 0;
    }
    d->tag = kDeviceTag;
    InitializeCriticalSection(&d->cs);
    g_device = d;
    g_adaptVoltPolicy = PmxOpenPolicy(u"ADAPTVOLT");
    if (!g_adaptVoltPolicy) RETAILMSG(1, (u"PPM_Init: h_adaptvoltPolicy == NULL!!!\r\n"));
    g_cpuldPolicy = PmxOpenPolicy(u"CPULD");
    if (!g_cpuldPolicy) RETAILMSG(1, (u"PPM_Init: h_cpuldPolicy == NULL!!!\r\n"));
    return DWORD(uintptr_t(d));
}

PPM_EXPORT BOOL PPM_Deinit(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    if (!d) return FALSE;
    DeleteCriticalSection(&d->cs);
    if (d == g_device) g_device = nullptr;
    LocalFree(d);
    return TRUE;
}

PPM_EXPORT DWORD PPM_Open(DWORD ctx, DWORD, DWORD) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    if (!d || d != g_device) {
        RETAILMSG(1, (u"PPM: ERROR: Invalid context passed in %S!\r\n", "PPM_Open"));
        return 0;
    }
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) {
        RETAILMSG(1, (u"PPM: ERROR: Allocation of instance failed!\r\n"));
        return 0;
    }
    i->tag = kOpenTag;
    i->dev = d;
    return DWORD(uintptr_t(i));
}

PPM_EXPORT BOOL PPM_Close(DWORD ctx) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    if (!i || i->tag != kOpenTag) {
        RETAILMSG(1, (u"PPM: ERROR: Incorrect context parameter in %S!\r\n", "PPM_Close"));
        return FALSE;
    }
    LocalFree(i);
    return TRUE;
}

PPM_EXPORT BOOL PPM_IOControl(DWORD ctx, DWORD code, PBYTE, DWORD, PBYTE out, DWORD outSize, PDWORD returned) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    if (!i || i->tag != kOpenTag) {
        RETAILMSG(1, (u"PPM: ERROR: Incorrect context parameter.\r\n"));
        return FALSE;
    }
    LONG state = 0;
    switch (code) {
    case IOCTL_POWER_CAPABILITIES: {
        if (!out || outSize < sizeof(POWER_CAPABILITIES) || !returned) return FALSE;
        POWER_CAPABILITIES caps;
        std::memset(&caps, 0, sizeof caps);
        caps.DeviceDx = 0x19;  // D0, D3, D4
        DWORD n = sizeof caps;
        return CeSafeCopyMemory(out, &caps, sizeof caps) && CeSafeCopyMemory(returned, &n, sizeof n);
    }
    case IOCTL_POWER_GET: return out && outSize >= sizeof(LONG);
    case IOCTL_POWER_SET:
        if (!read_state(out, outSize, &state) || state < D0 || state > D4) return FALSE;
        if (state <= D2) {
            if (g_cpuldPolicy) PmxNotifyPolicy(g_cpuldPolicy, kNotifyOn, nullptr, 0);
            if (g_adaptVoltPolicy) PmxNotifyPolicy(g_adaptVoltPolicy, kNotifyOn, nullptr, 0);
            return TRUE;
        }
        if (g_cpuldPolicy) PmxNotifyPolicy(g_cpuldPolicy, kNotifyOff, nullptr, 0);
        if (!g_adaptVoltPolicy) return TRUE;
        PmxNotifyPolicy(g_adaptVoltPolicy, kNotifyOff, nullptr, 0);
        return wait_adapt_volt_off();
    case IOCTL_POWER_QUERY: return read_state(out, outSize, &state) && state >= D0 && state <= D4;
    default: return FALSE;
    }
}
