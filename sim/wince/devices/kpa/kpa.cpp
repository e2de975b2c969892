// Stand-in of the companion chip driver's audio side ("KPA1:"), a device
// outside the system, on the board's companion-chip model.
//
// IOCTL_GET_DRIVER_INTERFACE with DEVICE_IFC_KPA_GUID hands out the
// in-process table: register reads and writes go to the chip model (the
// audio side's registers live on slave 0x4B, such as 0x4B001E), and entry
// 7 is the audio-side resource request (context, resource index, on). The
// stand-in keeps each resource's state and logs every request in order
// (KpaStandIn_Log). Seek, read and write on the device work as on "KPW1:".
#include <cstring>

#include "companion_chip_client.h"
#include "chip_register_file.h"
#include "soc/companion_chip.h"
#include "standin_devices.h"

#define KPA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x4B504144;   // 'KPAD'

struct Kpa {
    DWORD tag = kTag;
    sim::CompanionChipPort* chip = nullptr;
};

struct KpaOpen {
    Kpa* dev;
    DWORD position = 0;
};

KpaStandInLog g_log;

DWORD read_regs(void* ctx, DWORD reg, void* buf, DWORD count) {
    return chip_file::read_regs(static_cast<Kpa*>(ctx)->chip, reg, buf, count);
}

DWORD write_regs(void* ctx, DWORD reg, const void* buf, DWORD count) {
    return chip_file::write_regs(static_cast<Kpa*>(ctx)->chip, reg, buf, count);
}

// The seventh entry of the audio side's table.
BOOL resource_request(void* ctx, DWORD index, BOOL on) {
    if (!ctx) return FALSE;
    g_log.requests.push_back({index, on != FALSE});
    g_log.on[index] = on != FALSE;
    return TRUE;
}

KpaOpen* open_of(DWORD ctx) {
    auto* o = reinterpret_cast<KpaOpen*>(uintptr_t(ctx));
    return o && o->dev && o->dev->tag == kTag ? o : nullptr;
}

} // namespace

KPA_EXPORT KpaStandInLog* KpaStandIn_Log() { return &g_log; }

KPA_EXPORT DWORD KPA_Init(LPCWSTR, LPCVOID) {
    auto* chip = static_cast<sim::CompanionChipPort*>(SimCompanionChip());
    if (!chip) return SetLastError(ERROR_FILE_NOT_FOUND), 0;
    g_log.clear();
    auto* k = new Kpa;
    k->chip = chip;
    return DWORD(reinterpret_cast<uintptr_t>(k));
}

KPA_EXPORT BOOL KPA_Deinit(DWORD ctx) {
    auto* k = reinterpret_cast<Kpa*>(uintptr_t(ctx));
    if (!k || k->tag != kTag) return FALSE;
    k->tag = 0;
    delete k;
    return TRUE;
}

KPA_EXPORT DWORD KPA_Open(DWORD ctx, DWORD, DWORD) {
    auto* k = reinterpret_cast<Kpa*>(uintptr_t(ctx));
    if (!k || k->tag != kTag) return 0;
    g_log.opens++;
    return DWORD(reinterpret_cast<uintptr_t>(new KpaOpen{k}));
}

KPA_EXPORT BOOL KPA_Close(DWORD ctx) {
    KpaOpen* o = open_of(ctx);
    if (!o) return FALSE;
    g_log.closes++;
    delete o;
    return TRUE;
}

KPA_EXPORT DWORD KPA_Seek(DWORD ctx, LONG amount, DWORD) {
    KpaOpen* o = open_of(ctx);
    return chip_file::seek(o ? &o->position : nullptr, amount);
}

KPA_EXPORT DWORD KPA_Read(DWORD ctx, LPVOID buf, DWORD n) {
    KpaOpen* o = open_of(ctx);
    return chip_file::read(o ? o->dev->chip : nullptr, o ? &o->position : nullptr, buf, n);
}

KPA_EXPORT DWORD KPA_Write(DWORD ctx, LPCVOID buf, DWORD n) {
    KpaOpen* o = open_of(ctx);
    return chip_file::write(o ? o->dev->chip : nullptr, o ? &o->position : nullptr, buf, n);
}

KPA_EXPORT BOOL KPA_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    KpaOpen* o = open_of(ctx);
    if (!o) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (code != IOCTL_GET_DRIVER_INTERFACE) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    GUID g;
    if (!in || in_n < sizeof g || !CeSafeCopyMemory(&g, in, sizeof g) || !IsEqualGUID(g, DEVICE_IFC_KPA_GUID))
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    COMPANION_CHIP_IFC t = {o->dev, read_regs, write_regs, nullptr, nullptr, nullptr, resource_request};
    if (!out || out_n < sizeof t || !CeSafeCopyMemory(out, &t, sizeof t))
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    if (ret) *ret = sizeof t;
    return TRUE;
}
