// A program module for the host kernel's board test: reads the registry of
// the board, writes a file below the board root, prints, and exits with 3.
// Its DllRegisterServer (run at boot when named in host.register) marks the
// registry.
#include "wince/platform.h"

DBGPARAM dpCurSettings = {u"HELLO", {u"Errors"}, 0x1};

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HKEY k;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Hello", 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return HRESULT(0x80004005u);
    DWORD one = 1;
    RegSetValueEx(k, u"Registered", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    RegCloseKey(k);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    HKEY k;
    WCHAR greeting[32] = u"none";
    DWORD registered = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Hello", 0, 0, &k) == ERROR_SUCCESS) {
        DWORD size = sizeof greeting - 2;
        RegQueryValueEx(k, u"Greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(greeting), &size);
        size = 4;
        RegQueryValueEx(k, u"Registered", nullptr, nullptr, reinterpret_cast<BYTE*>(&registered), &size);
        RegCloseKey(k);
    }
    HANDLE f = CreateFile(u"\\Temp\\hello.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD n;
        WriteFile(f, "hello", 5, &n, nullptr);
        CloseHandle(f);
    }
    RETAILMSG(1, (u"hello: %s, process %u, args '%s', registered %u\r\n", greeting, unsigned(GetCurrentProcessId()),
                  cmdline, unsigned(registered)));
    return 3;
}
