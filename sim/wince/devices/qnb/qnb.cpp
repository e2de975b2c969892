// Stand-in of the inter-processor link HAL's driver ("QNB1:"), a device
// outside the system: it comes up unless the board option qnb.present is
// "0", and hands out its 72-byte table for DEVICE_IFC_QNB_GUID (entries
// answer FALSE, error 50: nothing of this system calls them).
#include <cstring>

#include "standin_devices.h"

#define QNB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x514E4231;   // 'QNB1'
DWORD g_dev = kTag;

BOOL unused_entry(DWORD) { return SetLastError(ERROR_NOT_SUPPORTED), FALSE; }

bool valid(DWORD ctx) { return ctx && *reinterpret_cast<DWORD*>(uintptr_t(ctx)) == kTag; }

} // namespace

QNB_EXPORT DWORD QNB_Init(LPCWSTR, LPCVOID) {
    const char* present = SimBoardOption("qnb.present");
    if (present && std::strcmp(present, "0") == 0) return 0;
    return DWORD(uintptr_t(&g_dev));
}
QNB_EXPORT BOOL QNB_Deinit(DWORD ctx) { return valid(ctx); }
QNB_EXPORT DWORD QNB_Open(DWORD ctx, DWORD, DWORD) { return valid(ctx) ? ctx : 0; }
QNB_EXPORT BOOL QNB_Close(DWORD ctx) { return valid(ctx); }
QNB_EXPORT BOOL QNB_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_bytes, PBYTE out, DWORD out_bytes,
                              PDWORD returned) {
    if (!valid(ctx)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (code != IOCTL_GET_DRIVER_INTERFACE) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    if (!in || in_bytes != sizeof(GUID) || std::memcmp(in, &DEVICE_IFC_QNB_GUID, sizeof(GUID)) != 0 || !out ||
        out_bytes < sizeof(QNB_INTERFACE))
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    QNB_INTERFACE t{};
    t.context = ctx;
    for (auto& e : t.pfnEntry) e = unused_entry;
    std::memcpy(out, &t, sizeof t);
    if (returned) *returned = sizeof t;
    return TRUE;
}
