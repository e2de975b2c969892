// usb_host_restart: asks the USB host controller driver ("EHC1:") to start
// a host session.
#include "wince/platform.h"

// Opens the controller's device, sends it one control code without input or output data, and
// prints whether the driver accepted it; the exit code is 0 in all cases.
DBGPARAM dpCurSettings = {u"USB_HOST_RESTART", {u"Errors"}, 0x1};

#define IOCTL_EHC_SESSION_REQUEST 0x00222040u

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    // Any argument leaves this value in place, and it is still sent to the driver.
    DWORD code = 0xFF;
    if (!cmdline || !*cmdline) {
        OutputDebugStringW(u"Enable Session Req\r\n");
        code = IOCTL_EHC_SESSION_REQUEST;
    }
    HANDLE h = CreateFileW(u"EHC1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"Failed in open device file OTG: (Error = %d)", int(GetLastError()));
        return 0;
    }
    OutputDebugStringW(DeviceIoControl(h, code, nullptr, 0, nullptr, 0, nullptr, nullptr) ? u"Write Success\r\n"
                                                                                          : u"Write Error\r\n");
    CloseHandle(h);
    return 0;
}
