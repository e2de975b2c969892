// Stand-in of the keypad driver ("KPD1:"), a device outside the system: it
// makes the named event "BklOnOffEvent" at Init, which the keypad
// backlight driver opens, and sets it for each key press, given as the
// I/O control 0x00222000 (no buffers); every other code fails with error 50.
#include "wince/platform.h"

#define KPD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr DWORD kKeyPress = 0x00222000u;
HANDLE g_backlight = nullptr;
} // namespace

KPD_EXPORT DWORD KPD_Init(LPCWSTR, LPCVOID) {
    g_backlight = CreateEventW(nullptr, FALSE, FALSE, u"BklOnOffEvent");
    return g_backlight ? 0x4B504431u : 0;
}
KPD_EXPORT BOOL KPD_Deinit(DWORD) {
    if (g_backlight) CloseHandle(g_backlight);
    g_backlight = nullptr;
    return TRUE;
}
KPD_EXPORT DWORD KPD_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
KPD_EXPORT BOOL KPD_Close(DWORD) { return TRUE; }
KPD_EXPORT BOOL KPD_IOControl(DWORD, DWORD code, PBYTE, DWORD, PBYTE, DWORD, PDWORD) {
    if (code != kKeyPress) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    return SetEvent(g_backlight);
}
