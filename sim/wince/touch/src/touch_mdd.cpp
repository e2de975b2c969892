// The platform's touch model driver, a stand-in (see include/touch_mdd.h).
#include "touch_mdd.h"

#define TCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TouchMddLog g_log;
TOUCH_PDD_INTERFACE g_pdd;
void* g_pddContext = nullptr;
int g_mddContext = 0;

// Logs each input of a batch as its own entry carrying the batch's count. The counter is read once
// before the loop, so all entries of one call share the same us value. A null list logs nothing
// and still returns TRUE.
BOOL report(void*, DWORD count, const TOUCH_INPUT* in) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    for (DWORD i = 0; in && i < count; i++) g_log.reports.push_back({in[i], count, GetTickCount(), now.QuadPart});
    return TRUE;
}

} // namespace

TCH_EXPORT TouchMddLog* TouchMdd_Log() { return &g_log; }

void TouchCalibrate() {
    g_log.calibrations++;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\TOUCH", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // An array rather than a pointer, so that sizeof gives the length in bytes with the
    // terminating null, which a REG_SZ value must include.
    const char16_t data[] = u"2048,2048 512,512 3584,512 3584,3584 512,3584";
    RegSetValueExW(key, u"CalibrationData", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
    RegCloseKey(key);
}

TCH_EXPORT DWORD TCH_Init(LPCWSTR active, LPCVOID) {
    static const TOUCH_MDD_INTERFACE mdd = {1, report};
    TOUCH_PDD_INTERFACE pdd{};
    void* ctx = TouchPddInit(active, &mdd, &pdd, &g_mddContext);
    // pdd starts zeroed, so an operation the platform part left unset is null and is caught here.
    // The globals are set only after this check.
    if (!ctx || pdd.version != 1 || !pdd.deinit || !pdd.ioctl || !pdd.power_down || !pdd.power_up) {
        RETAILMSG(1, (u"TOUCH: the platform part did not initialise\r\n"));
        return 0;
    }
    g_pdd = pdd;
    g_pddContext = ctx;
    return DWORD(uintptr_t(ctx));
}

TCH_EXPORT BOOL TCH_Deinit(DWORD) {
    // Clearing the context makes a second deinit and later power calls do nothing, and
    // TCH_IOControl fail with ERROR_INVALID_HANDLE.
    if (g_pddContext) g_pdd.deinit(g_pddContext);
    g_pddContext = nullptr;
    return TRUE;
}
TCH_EXPORT DWORD TCH_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
TCH_EXPORT BOOL TCH_Close(DWORD) { return TRUE; }
TCH_EXPORT BOOL TCH_IOControl(DWORD, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    if (!g_pddContext) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return g_pdd.ioctl(g_pddContext, code, in, in_n, out, out_n, ret);
}
TCH_EXPORT void TCH_PowerDown(DWORD) {
    if (g_pddContext) g_pdd.power_down(g_pddContext);
}
TCH_EXPORT void TCH_PowerUp(DWORD) {
    if (g_pddContext) g_pdd.power_up(g_pddContext);
}
