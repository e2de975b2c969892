// A bus driver for the device manager's bus tests (prefix TBS): at the
// post-initialisation code it advertises its bus and activates its one
// child key "Child" under the bus name "TestBus_0_0_0"; it answers the
// power pair of the bus codes, recording each request on the debug output
// with whether the device manager's own process sent it.
#include <cstring>

#include "wince/bus.h"

#define TBS_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"TESTBUS", {u"Errors"}, 0x1};

namespace {
const GUID kBusClass = {0x5e1f0a11, 0x2b3c, 0x4d5e, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
WCHAR g_active[MAX_PATH];
CEDEVICE_POWER_STATE g_state = D4;

const char16_t* from(DWORD caller) { return caller == GetCurrentProcessId() ? u"device manager" : u"elsewhere"; }

BOOL post_init() {
    HANDLE self = GetDeviceHandleFromContext(g_active);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    if (!self || !GetDeviceInformationByDeviceHandle(self, &info)) return FALSE;
    NKDbgPrintfW(u"bus postinit from %s\r\n", from(GetDirectCallerProcessId()));
    AdvertiseInterface(&kBusClass, info.szBusName, TRUE);
    std::u16string child = std::u16string(info.szDeviceKey) + u"\\Child";
    DWORD parent = DWORD(reinterpret_cast<uintptr_t>(self)), type = 0;
    const char16_t name[] = u"TestBus_0_0_0";
    REGINI values[3] = {
        {u"BusParent", reinterpret_cast<const BYTE*>(&parent), 4, REG_DWORD},
        {u"InterfaceType", reinterpret_cast<const BYTE*>(&type), 4, REG_DWORD},
        {u"BusName", reinterpret_cast<const BYTE*>(name), sizeof name, REG_SZ},
    };
    return ActivateDeviceEx(child.c_str(), values, 3, nullptr) != nullptr;
}
} // namespace

TBS_EXPORT DWORD TBS_Init(LPCWSTR active, LPCVOID) {
    wcsncpy(g_active, active, MAX_PATH - 1);
    return 1;
}
TBS_EXPORT BOOL TBS_Deinit(DWORD) { return TRUE; }
TBS_EXPORT DWORD TBS_Open(DWORD ctx, DWORD, DWORD) { return ctx + 10; }
TBS_EXPORT BOOL TBS_Close(DWORD) { return TRUE; }
TBS_EXPORT BOOL TBS_IOControl(DWORD, DWORD code, PBYTE in, DWORD in_n, PBYTE, DWORD, PDWORD) {
    if (code == IOCTL_BUS_POSTINIT) return post_init();
    if (code != IOCTL_BUS_SET_POWER_STATE && code != IOCTL_BUS_GET_POWER_STATE)
        return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    BUS_POWER_REQUEST req;
    if (!in || in_n < sizeof req) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    std::memcpy(&req, in, sizeof req);
    if (code == IOCTL_BUS_SET_POWER_STATE) {
        g_state = *req.state;
        NKDbgPrintfW(u"bus set %s D%u from %s\r\n", req.name, unsigned(g_state), from(GetDirectCallerProcessId()));
    } else {
        *req.state = g_state;
    }
    return TRUE;
}
