// Stand-in of the GPIO driver "GIO1:", a device outside the system, over
// the board's GPIO banks (see include/driver_standins.h).
#include <cstring>
#include <map>
#include <string>

#include "driver_standins.h"
#include "wince/mmio.h"

// Models a GPIO driver that ties pin interrupts to events and logs the pin operations asked of it.
// Requests arrive through the in-process table or as I/O controls, and both end in the same
// helpers, which differ only in the log suffix. GIO_Init builds the context that the other calls
// work on, and GIO_Deinit frees it. A pin must be bound with irq_init before irq_done or
// irq_release succeeds, while mode and mask requests need no binding.
#define GIO_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"GPIO", {u"Errors"}, 0x1};

namespace {

constexpr DWORD kIoctlRequestSysIntr = 0x1010098, kIoctlReleaseSysIntr = 0x10100D8;
constexpr DWORD kBankBase[6] = {0x4A310000, 0x48055000, 0x48057000, 0x48059000, 0x4805B000, 0x4805D000};
// The enable offsets are in bytes. 192 pins are the six banks of 32.
constexpr DWORD kSetEnable = 0x34, kClearEnable = 0x3C, kPins = 192;

struct Gio {
    // A pin has an entry exactly while it is bound; the value is its SYSINTR.
    std::map<DWORD, DWORD> sysintr;   // by pin
    volatile ULONG* banks[6] = {};
    bool withhold = false;
};
Gio* g_gio = nullptr;
GioStandInLog g_log;

// The helpers call this before their checks, so refused operations are logged too.
void note(const std::string& s, bool ioctl) { g_log.ops.push_back(ioctl ? s + " (ioctl)" : s); }

// No register is touched: the mode is only logged, and the result just tells whether the pin is in
// range (191 passes, 192 fails).
BOOL set_mode(void*, DWORD pin, DWORD mode, bool ioctl = false) {
    note("mode " + std::to_string(pin) + " " + std::to_string(mode), ioctl);
    return pin < kPins;
}

BOOL irq_init(void* ctx, DWORD pin, HANDLE event, bool ioctl = false) {
    auto* g = static_cast<Gio*>(ctx);
    note("init " + std::to_string(pin), ioctl);
    // Refusing a second bind keeps the stored SYSINTR from being overwritten, which would leave it
    // impossible to release.
    if (pin >= kPins || g->sysintr.count(pin)) return FALSE;
    // Pin 117 gives IRQ 309.
    DWORD irq = 192 + pin, s = 0;
    if (!KernelIoControl(kIoctlRequestSysIntr, &irq, sizeof irq, &s, sizeof s, nullptr)) return FALSE;
    if (!InterruptInitialize(s, event, nullptr, 0)) {
        // Without this the SYSINTR just obtained would stay allocated, as no map entry records it
        // yet.
        KernelIoControl(kIoctlReleaseSysIntr, &s, sizeof s, nullptr, 0, nullptr);
        return FALSE;
    }
    g->sysintr[pin] = s;
    return TRUE;
}

BOOL irq_done(void* ctx, DWORD pin, bool ioctl = false) {
    auto* g = static_cast<Gio*>(ctx);
    note("done " + std::to_string(pin), ioctl);
    auto it = g->sysintr.find(pin);
    if (it == g->sysintr.end()) return FALSE;
    InterruptDone(it->second);
    return TRUE;
}

BOOL irq_release(void* ctx, DWORD pin, bool ioctl = false) {
    auto* g = static_cast<Gio*>(ctx);
    note("release " + std::to_string(pin), ioctl);
    auto it = g->sysintr.find(pin);
    if (it == g->sysintr.end()) return FALSE;
    InterruptDisable(it->second);
    // The erase comes last because the iterator still supplies the SYSINTR here.
    KernelIoControl(kIoctlReleaseSysIntr, &it->second, sizeof it->second, nullptr, 0, nullptr);
    g->sysintr.erase(it);
    return TRUE;
}

BOOL irq_mask(void* ctx, DWORD pin, DWORD masked, bool ioctl = false) {
    auto* g = static_cast<Gio*>(ctx);
    note("mask " + std::to_string(pin) + " " + std::to_string(masked ? 1 : 0), ioctl);
    if (pin >= kPins || !g->banks[pin / 32]) return FALSE;
    // Pin 117 is bit 21 of bank 3. Dividing by 4 turns the byte offset into a ULONG index, so 0x3C
    // becomes 15.
    WRITE_REGISTER_ULONG(g->banks[pin / 32] + (masked ? kClearEnable : kSetEnable) / 4, 1u << (pin % 32));
    return TRUE;
}

// Table entries take (context, pin[, argument]).
BOOL t_mode(void* c, DWORD pin, DWORD mode) { return set_mode(c, pin, mode); }
// These wrappers are needed because a default argument is not applied through a function pointer;
// they leave the ioctl flag false.
BOOL t_init(void* c, DWORD pin, HANDLE e) { return irq_init(c, pin, e); }
BOOL t_done(void* c, DWORD pin) { return irq_done(c, pin); }
BOOL t_release(void* c, DWORD pin) { return irq_release(c, pin); }
BOOL t_mask(void* c, DWORD pin, DWORD m) { return irq_mask(c, pin, m); }

} // namespace

GIO_EXPORT GioStandInLog* GioStandIn_Log() { return &g_log; }

GIO_EXPORT DWORD GIO_Init(LPCWSTR, LPCVOID) {
    auto* g = new Gio;
    for (int b = 0; b < 6; b++) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = kBankBase[b];
        g->banks[b] = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x200, FALSE));
    }
    LPCSTR opt = SimBoardOption("gio.interface");
    // Only the exact text "0" withholds the table; a missing option leaves it on offer.
    g->withhold = opt && !std::strcmp(opt, "0");
    g_gio = g;
    return DWORD(uintptr_t(g));
}

GIO_EXPORT BOOL GIO_Deinit(DWORD ctx) {
    auto* g = reinterpret_cast<Gio*>(uintptr_t(ctx));
    if (!g) return FALSE;
    for (auto& b : g->banks)
        if (b) MmUnmapIoSpace(const_cast<ULONG*>(b), 0x200);
    if (g_gio == g) g_gio = nullptr;
    delete g;
    return TRUE;
}

// Every open shares the device's one context, so closing has nothing to free.
GIO_EXPORT DWORD GIO_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
GIO_EXPORT BOOL GIO_Close(DWORD) { return TRUE; }

GIO_EXPORT BOOL GIO_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    auto* g = reinterpret_cast<Gio*>(uintptr_t(ctx));
    if (!g) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    DWORD w[2] = {};
    // Fetches n DWORDs into w. A missing or short buffer gives false, and the helper is then
    // neither run nor logged.
    auto input = [&](DWORD n) { return in && in_n >= 4 * n && CeSafeCopyMemory(w, in, 4 * n); };
    switch (code) {
    case IOCTL_GET_DRIVER_INTERFACE: {
        GUID gd;
        if (!in || in_n < sizeof gd || !CeSafeCopyMemory(&gd, in, sizeof gd) || !IsEqualGUID(gd, DEVICE_IFC_GIO_GUID))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (g->withhold) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
        // Zeroed first, so entries not filled in below reach the caller as null.
        GIO_INTERFACE t{};
        t.context = g;
        t.entry[0] = reinterpret_cast<void*>(t_mode);
        // Index 5 is table entry 7, as the array starts at entry 2.
        t.entry[5] = reinterpret_cast<void*>(t_init);
        t.entry[7] = reinterpret_cast<void*>(t_done);
        t.entry[8] = reinterpret_cast<void*>(t_release);
        t.entry[9] = reinterpret_cast<void*>(t_mask);
        if (!out || out_n < sizeof t || !CeSafeCopyMemory(out, &t, sizeof t)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = sizeof t;
        return TRUE;
    }
    case IOCTL_GIO_SET_MODE: return input(2) && set_mode(g, w[0], w[1], true);
    case IOCTL_GIO_INTERRUPT_INIT: return input(2) && irq_init(g, w[0], reinterpret_cast<HANDLE>(uintptr_t(w[1])), true);
    case IOCTL_GIO_INTERRUPT_DONE: return input(1) && irq_done(g, w[0], true);
    case IOCTL_GIO_INTERRUPT_RELEASE: return input(1) && irq_release(g, w[0], true);
    case IOCTL_GIO_INTERRUPT_MASK: return input(2) && irq_mask(g, w[0], w[1], true);
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    }
}
