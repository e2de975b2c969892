// Stand-in of the camera driver ("CAM1:"), a device outside the system: it
// records every property request (CamStandInLog) and answers success for
// the camera property codes, error 50 for any other.
#include "standin_devices.h"

#define CAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x43414D31;   // 'CAM1'
DWORD g_dev = kTag;
CamStandInLog g_log;

bool valid(DWORD ctx) { return ctx && *reinterpret_cast<DWORD*>(uintptr_t(ctx)) == kTag; }

} // namespace

CAM_EXPORT CamStandInLog* CamStandIn_Log() { return &g_log; }

CAM_EXPORT DWORD CAM_Init(LPCWSTR, LPCVOID) { return DWORD(uintptr_t(&g_dev)); }
CAM_EXPORT BOOL CAM_Deinit(DWORD ctx) { return valid(ctx); }
CAM_EXPORT DWORD CAM_Open(DWORD ctx, DWORD, DWORD) {
    if (!valid(ctx)) return 0;
    g_log.opens++;
    return ctx;
}
CAM_EXPORT BOOL CAM_Close(DWORD ctx) {
    if (!valid(ctx)) return FALSE;
    g_log.closes++;
    return TRUE;
}
CAM_EXPORT BOOL CAM_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_bytes, PBYTE, DWORD out_bytes,
                              PDWORD returned) {
    if (!valid(ctx)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    CamStandInLog::Request r{code, {}, out_bytes};
    if (in) r.in.assign(in, in + in_bytes);
    g_log.requests.push_back(std::move(r));
    if (returned) *returned = 0;
    if (code != IOCTL_CS_PROPERTY && code != IOCTL_CAM_PRIVATE_PROPERTY)
        return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    return TRUE;
}
