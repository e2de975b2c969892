// What the interrupt-driven board drivers share: their mapped registers,
// their SYSINTR and the stop of their worker thread. Header only: each
// driver module compiles its own copy.
#pragma once
#include "wince/mmio.h"

namespace driver_kit {

constexpr DWORD kIoctlRequestSysIntr = 0x1010098, kIoctlReleaseSysIntr = 0x10100D8;

// A block's registers mapped uncached, addressed by byte offset.
struct Regs {
    volatile ULONG* base = nullptr;
    DWORD bytes = 0;

    bool map(DWORD pa, DWORD n) {
        PHYSICAL_ADDRESS p;
        p.QuadPart = pa;
        base = static_cast<volatile ULONG*>(MmMapIoSpace(p, n, FALSE));
        bytes = base ? n : 0;
        return base != nullptr;
    }
    void unmap() {
        if (base) MmUnmapIoSpace(const_cast<ULONG*>(base), bytes);
        base = nullptr;
        bytes = 0;
    }
    DWORD rd(DWORD off) const { return READ_REGISTER_ULONG(base + off / 4); }
    void wr(DWORD off, DWORD v) const { WRITE_REGISTER_ULONG(base + off / 4, v); }
    void set(DWORD off, DWORD m) const { wr(off, rd(off) | m); }
    void clear(DWORD off, DWORD m) const { wr(off, rd(off) & ~m); }
    void field(DWORD off, DWORD mask, DWORD v) const { wr(off, (rd(off) & ~mask) | (v & mask)); }
};

// The SYSINTR of a hardware interrupt, bound to `event`; 0 on failure
// (nothing is left requested).
inline DWORD bind_interrupt(DWORD irq, HANDLE event) {
    DWORD sysintr = 0;
    if (!event || !KernelIoControl(kIoctlRequestSysIntr, &irq, sizeof irq, &sysintr, sizeof sysintr, nullptr)) return 0;
    if (!InterruptInitialize(sysintr, event, nullptr, 0)) {
        KernelIoControl(kIoctlReleaseSysIntr, &sysintr, sizeof sysintr, nullptr, 0, nullptr);
        return 0;
    }
    return sysintr;
}

inline void release_interrupt(DWORD* sysintr) {
    if (!*sysintr) return;
    InterruptDisable(*sysintr);
    KernelIoControl(kIoctlReleaseSysIntr, sysintr, sizeof *sysintr, nullptr, 0, nullptr);
    *sysintr = 0;
}

// Ends a worker thread that checks *exit after each wake on `event`, and
// waits for it.
inline void stop_thread(volatile DWORD* exit, HANDLE event, HANDLE* thread) {
    if (!*thread) return;
    *exit = 1;
    if (event) SetEvent(event);
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
}

} // namespace driver_kit
