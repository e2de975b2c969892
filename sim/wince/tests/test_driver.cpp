// A stream driver for the device manager's tests (prefix TST): records its
// calls on the debug output, with the caller's and its own process ids.
#include <cstring>

#include "wince/platform.h"

#define TST_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"TESTDRV", {u"Errors"}, 0x1};

namespace {
DWORD g_inits = 0;
// The one position for reads, writes and seeks, shared by every open of the driver; opening does
// not reset it.
DWORD g_pos = 0;
char g_data[16] = "0123456789";
} // namespace

// Reads the optional FailInit value from the device's own key; a nonzero value makes the start
// fail on request. Success returns the number of starts so far, so contexts run 1, 2 and so on,
// and 0 is left to mean failure. A failed start does not use up a number.
TST_EXPORT DWORD TST_Init(LPCWSTR active, LPCVOID bus) {
    HKEY k = OpenDeviceKey(active);
    DWORD fail = 0, size = 4;
    if (k) {
        RegQueryValueExW(k, u"FailInit", nullptr, nullptr, reinterpret_cast<BYTE*>(&fail), &size);
        RegCloseKey(k);
    }
    NKDbgPrintfW(u"init %s bus %u key %u\r\n", active, unsigned(reinterpret_cast<uintptr_t>(bus)), unsigned(k != nullptr));
    if (fail) return SetLastError(ERROR_GEN_FAILURE), 0;
    return ++g_inits;
}
TST_EXPORT BOOL TST_Deinit(DWORD ctx) {
    NKDbgPrintfW(u"deinit %u\r\n", unsigned(ctx));
    return TRUE;
}
// The open context shows which start it belongs to: context 1 opens as 101.
TST_EXPORT DWORD TST_Open(DWORD ctx, DWORD, DWORD) { return ctx + 100; }
TST_EXPORT BOOL TST_Close(DWORD) { return TRUE; }
TST_EXPORT DWORD TST_Read(DWORD, LPVOID buf, DWORD n) {
    // Reads stop at the tenth byte: at position 8 a request for 5 gives 2, and at 10 it gives 0.
    if (g_pos + n > 10) n = 10 - g_pos;
    std::memcpy(buf, g_data + g_pos, n);
    g_pos += n;
    return n;
}
TST_EXPORT DWORD TST_Write(DWORD, LPCVOID buf, DWORD n) {
    // Unlike a read, a write is not shortened: at position 8, 3 bytes would reach 11, so nothing
    // is stored and the result is 0xFFFFFFFF.
    if (g_pos + n > 10) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    std::memcpy(g_data + g_pos, buf, n);
    g_pos += n;
    return n;
}
TST_EXPORT DWORD TST_Seek(DWORD, LONG amount, DWORD) { return g_pos = DWORD(amount); }
// Code 1: the caller's and the driver's process ids.
TST_EXPORT BOOL TST_IOControl(DWORD, DWORD code, PBYTE, DWORD, PBYTE out, DWORD out_n, PDWORD ret) {
    // Both codes are logged, but only the first reports success, so a test can see how the caller
    // takes each answer.
    if (code == 0x80038140u || code == 0x002A0048u) {
        NKDbgPrintfW(u"code 0x%08x\r\n", unsigned(code));
        return code == 0x80038140u;
    }
    if (code != 1 || out_n < 8) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    DWORD ids[2] = {GetDirectCallerProcessId(), GetCurrentProcessId()};
    std::memcpy(out, ids, 8);
    *ret = 8;
    return TRUE;
}
TST_EXPORT void TST_PowerDown(DWORD ctx) { NKDbgPrintfW(u"down %u\r\n", unsigned(ctx)); }
TST_EXPORT void TST_PowerUp(DWORD ctx) { NKDbgPrintfW(u"up %u\r\n", unsigned(ctx)); }
