// Stand-in of the USB host controller driver ("EHC1:"), a device outside
// the system: the session request 0x222040 succeeds, every other code
// fails with error 50.
#include "wince/platform.h"

#define EHC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr DWORD kSessionRequest = 0x00222040u;
DWORD g_requests = 0;
} // namespace

EHC_EXPORT DWORD EHC_Init(LPCWSTR, LPCVOID) { return 0x45484331u; }
EHC_EXPORT BOOL EHC_Deinit(DWORD) { return TRUE; }
EHC_EXPORT DWORD EHC_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
EHC_EXPORT BOOL EHC_Close(DWORD) { return TRUE; }
EHC_EXPORT BOOL EHC_IOControl(DWORD, DWORD code, PBYTE, DWORD, PBYTE, DWORD, PDWORD) {
    if (code != kSessionRequest) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    g_requests++;
    return TRUE;
}
