// A child driver for the bus tests (prefix TCH): it records its entry-point
// calls, the power codes and IOCTL_CONTEXT_RESTORE it receives on the
// debug output, tagged with its registry key:
//   "TCH init <key> bus <bus name> clocks <0|1>"   (clocks: the PRCM device
//        of the key's "Check" value is enabled as Init runs; -1 without one)
//   "TCH code 0x<code> <key>"                      any other code
//   "TCH restore <key>"                            IOCTL_CONTEXT_RESTORE
//   "TCH entry <path>"                             BusTestEntry, for Dll children
// A key's "FailInit"=1 makes Init fail. TCH_RELAY_CODE passes a bus code on
// to "BUS1:" from the driver (the device manager's process): input {u32
// code, request bytes...}, the output and the result are the bus's.
#include <cstring>
#include <map>
#include <string>

#include "platform_enumerator.h"

#define TCH_EXPORT extern "C" __attribute__((visibility("default")))
#define TCH_RELAY_CODE 0x80002000u

DBGPARAM dpCurSettings = {u"BusTestChild", {u"Errors"}, 0x1};

namespace {

struct Child {
    std::u16string key;
};

bool read_dword(HKEY k, LPCWSTR name, DWORD* out) {
    DWORD type = 0, size = 4;
    return RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

} // namespace

TCH_EXPORT DWORD TCH_Init(LPCWSTR active, LPCVOID) {
    HANDLE self = GetDeviceHandleFromContext(active);
    DEVMGR_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    if (!self || !GetDeviceInformationByDeviceHandle(self, &info)) return 0;
    HKEY k = OpenDeviceKey(active);
    DWORD fail = 0, check = 0xFFFFFFFFu;
    if (k) {
        read_dword(k, u"FailInit", &fail);
        read_dword(k, u"Check", &check);
        RegCloseKey(k);
    }
    int clocks = -1;
    if (check != 0xFFFFFFFFu) {
        DWORD status[4] = {};
        clocks = KernelIoControl(0x1F50FB4, &check, 4, status, sizeof status, nullptr) ? int(status[0] != 0) : -2;
    }
    NKDbgPrintfW(u"TCH init %s bus %s clocks %d\r\n", info.szDeviceKey, info.szBusName, clocks);
    if (fail) return 0;
    return DWORD(uintptr_t(new Child{info.szDeviceKey}));
}

TCH_EXPORT BOOL TCH_Deinit(DWORD ctx) {
    auto* c = reinterpret_cast<Child*>(uintptr_t(ctx));
    NKDbgPrintfW(u"TCH deinit %s\r\n", c->key.c_str());
    delete c;
    return TRUE;
}

TCH_EXPORT DWORD TCH_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
TCH_EXPORT BOOL TCH_Close(DWORD) { return TRUE; }

TCH_EXPORT BOOL TCH_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    auto* c = reinterpret_cast<Child*>(uintptr_t(ctx));
    if (code == IOCTL_CONTEXT_RESTORE) {
        NKDbgPrintfW(u"TCH restore %s\r\n", c->key.c_str());
        return TRUE;
    }
    if (code == TCH_RELAY_CODE) {
        DWORD bus_code;
        if (!in || in_n < 4) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::memcpy(&bus_code, in, 4);
        HANDLE bus = CreateFileW(u"BUS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (bus == INVALID_HANDLE_VALUE) return FALSE;
        BOOL ok = DeviceIoControl(bus, bus_code, in_n > 4 ? in + 4 : nullptr, in_n - 4, out, out_n, ret, nullptr);
        DWORD e = GetLastError();
        CloseHandle(bus);
        SetLastError(e);
        return ok;
    }
    NKDbgPrintfW(u"TCH code 0x%08x %s\r\n", unsigned(code), c->key.c_str());
    return FALSE;
}

TCH_EXPORT DWORD BusTestEntry(LPCWSTR path) {
    NKDbgPrintfW(u"TCH entry %s\r\n", path);
    return 0;
}
