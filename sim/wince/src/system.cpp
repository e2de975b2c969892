// Serial-port calls (they reach the port's driver through its I/O
// controls) and the processor queries (from the kernel harness's idle
// accounting when the MPU boots through it).
#include "kstate.h"
#include "wince/oal_harness.h"

using namespace wince;

namespace {

BOOL port_call(HANDLE port, DWORD code, void* in, DWORD in_bytes, void* out, DWORD out_bytes) {
    if (!(in || out)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    DWORD ret = 0;
    return DeviceIoControl(port, code, in, in_bytes, out, out_bytes, &ret, nullptr);
}

} // namespace

BOOL GetCommState(HANDLE port, LPDCB dcb) {
    if (!port_call(port, IOCTL_SERIAL_GET_DCB, nullptr, 0, dcb, sizeof(DCB))) return FALSE;
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SetCommState(HANDLE port, LPDCB dcb) { return port_call(port, IOCTL_SERIAL_SET_DCB, dcb, sizeof(DCB), nullptr, 0); }

BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS t) {
    return port_call(port, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, t, sizeof(COMMTIMEOUTS));
}

BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS t) {
    return port_call(port, IOCTL_SERIAL_SET_TIMEOUTS, t, sizeof(COMMTIMEOUTS), nullptr, 0);
}

DWORD CeGetTotalProcessors() {
    KernelHarness* h = KernelHarness::current();
    oal::BoardConstants* bc = h && h->booted() ? h->board_constants() : nullptr;
    return bc && bc->numCores ? bc->numCores : 1;
}

BOOL CeGetIdleTimeEx(DWORD processor, LPDWORD idle_ms) {
    if (!idle_ms || processor < 1 || processor > CeGetTotalProcessors())
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    KernelHarness* h = KernelHarness::current();
    if (!h || !h->booted()) {
        *idle_ms = 0;   // one core, always busy
    } else if (processor == 1) {
        uint32_t per_ms = h->kernel().idle_factor;
        *idle_ms = per_ms ? DWORD(h->kernel().idle_count / per_ms) : 0;
    } else {
        *idle_ms = GetTickCount();   // runs nothing: idle since boot
    }
    return TRUE;
}
