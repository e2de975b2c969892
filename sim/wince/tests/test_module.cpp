// A module for the loader's tests: prints from DllMain through the
// platform, keeps a global of its own, and reaches the registry.
#include "wince/platform.h"

DBGPARAM dpCurSettings = {u"TESTMOD", {u"Errors"}, 0x1};

namespace {
int g_calls = 0;
}

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    RETAILMSG(DEBUGZONE(0), (u"testmod %s\r\n", reason == DLL_PROCESS_ATTACH ? u"attach" : u"detach"));
    return TRUE;
}

// Counts its calls; writes the count to HKCU\TestModule "Calls".
extern "C" __attribute__((visibility("default"))) int testmod_call() {
    ++g_calls;
    HKEY k;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, u"TestModule", 0, nullptr, 0, 0, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        DWORD v = DWORD(g_calls);
        RegSetValueEx(k, u"Calls", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegCloseKey(k);
    }
    SetLastError(0xBEEF);
    return g_calls;
}
