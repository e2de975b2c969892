// The device clients of the test DLLs: a record allocated zero-filled from
// the local heap that holds the driver's in-process table as the driver
// returns it (member `ifc`, its first word the driver context) and the
// device handle (member `device`).
#pragma once
#include "com/com.h"
#include "wince/platform.h"

#ifndef IOCTL_GET_DRIVER_INTERFACE
#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#endif

// Opens `name` with `access`, then asks for the table chosen by `guid`; a
// refused request leaves the table's first word 0 (the client then uses
// the plain file and I/O-control calls). NULL when the open fails.
template <class Client>
Client* TestDeviceClientOpen(LPCWSTR name, DWORD access, const GUID& guid) {
    HANDLE h = CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* c = static_cast<Client*>(LocalAlloc(LPTR, sizeof(Client)));
    if (!c) {
        CloseHandle(h);
        return nullptr;
    }
    c->device = h;
    GUID g = guid;
    DWORD ret = 0;
    if (!DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &c->ifc, sizeof c->ifc, &ret, nullptr))
        c->ifc.context = 0;
    return c;
}

template <class Client>
void TestDeviceClientClose(Client* c) {
    CloseHandle(c->device);
    LocalFree(c);
}
