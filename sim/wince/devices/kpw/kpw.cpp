// Stand-in of the companion chip's own driver ("KPW1:"), a device outside
// the system: register and interrupt access to the board's companion-chip
// model.
//
// - IOCTL_GET_DRIVER_INTERFACE with DEVICE_IFC_KPW_GUID hands out the
//   in-process table (unless the board option kpw.interface is "0": then
//   the call fails with error 50 and callers fall back to file operations).
// - A seek takes its distance as an absolute register id (whatever the
//   move method); reads and writes move bytes from that register upwards.
// - IOCTL_KPW_INTERRUPT_REGISTER {process id, interrupt id, event},
//   IOCTL_KPW_INTERRUPT_MASK {interrupt id, masked, 0} and
//   IOCTL_KPW_INTERRUPT_WAKE {interrupt id, enable}; a registered event is
//   signalled when its interrupt fires and is not masked.
#include <cstring>
#include <map>

#include "companion_chip_client.h"
#include "chip_register_file.h"
#include "soc/companion_chip.h"

#define KPW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTag = 0x4B505744;   // 'KPWD'

struct Kpw {
    DWORD tag = kTag;
    sim::CompanionChipPort* chip = nullptr;
    bool withhold = false;
    std::map<DWORD, HANDLE> events;   // by interrupt id
};

struct KpwOpen {
    Kpw* dev;
    DWORD position = 0;
};

void on_interrupt(void* ctx, uint32_t id) {
    auto* k = static_cast<Kpw*>(ctx);
    auto it = k->events.find(id);
    if (it != k->events.end()) SetEvent(it->second);
}

DWORD read_regs(void* ctx, DWORD reg, void* buf, DWORD count) {
    return chip_file::read_regs(static_cast<Kpw*>(ctx)->chip, reg, buf, count);
}

DWORD write_regs(void* ctx, DWORD reg, const void* buf, DWORD count) {
    return chip_file::write_regs(static_cast<Kpw*>(ctx)->chip, reg, buf, count);
}

BOOL irq_register(void* ctx, DWORD id, HANDLE event) {
    auto* k = static_cast<Kpw*>(ctx);
    if (!event) k->events.erase(id);
    else k->events[id] = event;
    return TRUE;
}

BOOL irq_mask(void* ctx, DWORD id, BOOL masked) {
    static_cast<Kpw*>(ctx)->chip->mask_interrupt(id, masked != FALSE);
    return TRUE;
}

BOOL irq_wake(void* ctx, DWORD id, BOOL on) {
    static_cast<Kpw*>(ctx)->chip->wake_interrupt(id, on != FALSE);
    return TRUE;
}

KpwOpen* open_of(DWORD ctx) {
    auto* o = reinterpret_cast<KpwOpen*>(uintptr_t(ctx));
    return o && o->dev && o->dev->tag == kTag ? o : nullptr;
}

} // namespace

KPW_EXPORT DWORD KPW_Init(LPCWSTR, LPCVOID) {
    auto* chip = static_cast<sim::CompanionChipPort*>(SimCompanionChip());
    if (!chip) return SetLastError(ERROR_FILE_NOT_FOUND), 0;
    auto* k = new Kpw;
    k->chip = chip;
    LPCSTR opt = SimBoardOption("kpw.interface");
    k->withhold = opt && !std::strcmp(opt, "0");
    chip->set_interrupt_listener(on_interrupt, k);
    return DWORD(reinterpret_cast<uintptr_t>(k));
}

KPW_EXPORT BOOL KPW_Deinit(DWORD ctx) {
    auto* k = reinterpret_cast<Kpw*>(uintptr_t(ctx));
    if (!k || k->tag != kTag) return FALSE;
    k->chip->set_interrupt_listener(nullptr, nullptr);
    k->tag = 0;
    delete k;
    return TRUE;
}

KPW_EXPORT DWORD KPW_Open(DWORD ctx, DWORD, DWORD) {
    auto* k = reinterpret_cast<Kpw*>(uintptr_t(ctx));
    if (!k || k->tag != kTag) return 0;
    return DWORD(reinterpret_cast<uintptr_t>(new KpwOpen{k}));
}

KPW_EXPORT BOOL KPW_Close(DWORD ctx) {
    KpwOpen* o = open_of(ctx);
    if (!o) return FALSE;
    delete o;
    return TRUE;
}

KPW_EXPORT DWORD KPW_Seek(DWORD ctx, LONG amount, DWORD) {
    KpwOpen* o = open_of(ctx);
    return chip_file::seek(o ? &o->position : nullptr, amount);
}

KPW_EXPORT DWORD KPW_Read(DWORD ctx, LPVOID buf, DWORD n) {
    KpwOpen* o = open_of(ctx);
    return chip_file::read(o ? o->dev->chip : nullptr, o ? &o->position : nullptr, buf, n);
}

KPW_EXPORT DWORD KPW_Write(DWORD ctx, LPCVOID buf, DWORD n) {
    KpwOpen* o = open_of(ctx);
    return chip_file::write(o ? o->dev->chip : nullptr, o ? &o->position : nullptr, buf, n);
}

KPW_EXPORT BOOL KPW_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    KpwOpen* o = open_of(ctx);
    if (!o) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    Kpw* k = o->dev;
    DWORD w[3] = {};
    auto input = [&](DWORD n) { return in && in_n >= n * 4 && CeSafeCopyMemory(w, in, n * 4); };
    switch (code) {
    case IOCTL_GET_DRIVER_INTERFACE: {
        GUID g;
        if (!in || in_n < sizeof g || !CeSafeCopyMemory(&g, in, sizeof g)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (!IsEqualGUID(g, DEVICE_IFC_KPW_GUID)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (k->withhold) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
        COMPANION_CHIP_IFC t = {k, read_regs, write_regs, irq_register, nullptr, irq_mask, irq_wake};
        if (!out || out_n < sizeof t || !CeSafeCopyMemory(out, &t, sizeof t))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = sizeof t;
        return TRUE;
    }
    case IOCTL_KPW_INTERRUPT_REGISTER:
        if (!input(3)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return irq_register(k, w[1], reinterpret_cast<HANDLE>(uintptr_t(w[2])));
    case IOCTL_KPW_INTERRUPT_MASK:
        if (!input(3)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return irq_mask(k, w[0], BOOL(w[1]));
    case IOCTL_KPW_INTERRUPT_WAKE:
        if (!input(2)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return irq_wake(k, w[0], BOOL(w[1]));
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    }
}
