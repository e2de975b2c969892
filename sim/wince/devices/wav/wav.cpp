// Stand-in of the platform's wave driver "WAV1:", a device outside the
// system: it answers the HDMI connect notice and records it (see
// include/driver_standins.h).
#include <cstring>

#include "driver_standins.h"

#define WAV_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"WAVE", {u"Errors"}, 0x1};

namespace {
WavStandInLog g_log;
}

WAV_EXPORT WavStandInLog* WavStandIn_Log() { return &g_log; }

WAV_EXPORT DWORD WAV_Init(LPCWSTR, LPCVOID) { return 1; }
WAV_EXPORT BOOL WAV_Deinit(DWORD) { return TRUE; }
WAV_EXPORT DWORD WAV_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
WAV_EXPORT BOOL WAV_Close(DWORD) { return TRUE; }
WAV_EXPORT BOOL WAV_IOControl(DWORD, DWORD code, PBYTE in, DWORD in_n, PBYTE, DWORD, PDWORD) {
    if (code != IOCTL_WAV_HDMI_CONNECT) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    DWORD v = 0;
    if (!in || in_n != sizeof v || !CeSafeCopyMemory(&v, in, sizeof v)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    g_log.connects.push_back(v);
    return TRUE;
}
