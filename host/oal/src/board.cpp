// Board and SoC I/O controls, and the hardware spinlocks of the host.
#include "oal_internal.h"

namespace oal {

namespace {
constexpr UINT32 kCtrlPa = 0x4A002000, kSpinlockPa = 0x4A0F6000, kPrmRstCtrlPa = 0x4A307B00;
// Stays zero until OALSpinlockInit has run. The other spinlock functions add their offsets to it
// without a check, so the init call must come first.
UINT32 g_spinlock;
// Thread id that holds each lock, or 0xFFFFFFFF once released. The lock register only tells
// whether a lock is taken, so ownership for nested acquires, releases and thread exit is decided
// from this table.
UINT32 g_oalSpinlockOwner[32];

UINT32 ctrl(UINT32 off) { return INREG32(OALPAtoUA(kCtrlPa) + off); }
} // namespace

BOOL OALIoCtlHALPostInit(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlHALPostInit\r\n"));
    OALPowerPostInit();
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlHALPostInit(rc = %d)\r\n", 1));
    return TRUE;
}

BOOL OALIoCtlHALPreSuspend(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    OALLog(u"+OALIoCtlHALPreSuspend\r\n");
    OALMSG(ZONE_FUNCTION, (u"-OALIoCtlHALPreSuspend(rc = %d)\r\n", 1));
    return TRUE;
}

BOOL OALIoCtlHalGetCpuID(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_FUNCTION, (u"+OALIoCtlHalGetCpuID\r\n"));
    // A bad buffer is refused before the register is read, so out and outUsed keep their old
    // contents on failure.
    if (!out || outSize < 4) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_GET_CPUID invalid parameters\r\n"));
        return FALSE;
    }
    UINT32 id = ctrl(0x204);
    __builtin_memcpy(out, &id, 4);
    if (outUsed) *outUsed = 4;
    OALMSG(ZONE_FUNCTION, (u"+OALIoCtlHalGetCpuID(rc = %d)\r\n", 1));
    return TRUE;
}

BOOL OALIoCtlHalGetDieID(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_FUNCTION, (u"+OALIoCtlHalGetDieID\r\n"));
    if (!out || outSize < 36) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_GET_DIEID invalid parameters\r\n"));
        return FALSE;
    }
    // Nine words make the 36 bytes checked above. Word 0 is the same register that
    // OALIoCtlHalGetCpuID returns, and words 3 and 4 are always zero, so the words that follow
    // keep their offsets.
    const UINT32 rec[9] = {ctrl(0x204), ctrl(0x214), ctrl(0x218), 0, 0, ctrl(0x200), ctrl(0x208), ctrl(0x20C),
                           ctrl(0x210)};
    __builtin_memcpy(out, rec, 36);
    if (outUsed) *outUsed = 36;
    OALMSG(ZONE_FUNCTION, (u"+OALIoCtlHalGetDieID(rc = %d)\r\n", 1));
    return TRUE;
}

namespace {
// Copies a boot-arguments record of n bytes: FALSE when the boot arguments
// are invalid, last error 122 and the warning when the output is short.
BOOL args_out(UINT32 type, UINT32 n, void* out, UINT32 outSize, UINT32* outUsed, const char16_t* warn) {
    if (!out || outSize < n) {
        SetLastError(122);
        OALMSG(ZONE_WARN, (warn));
        return FALSE;
    }
    // The query runs only after the buffer has passed. A missing record also returns FALSE, but no
    // last error is set here for it.
    const void* rec = OALArgsQuery(type);
    if (!rec) return FALSE;
    __builtin_memcpy(out, rec, n);
    if (outUsed) *outUsed = n;
    return TRUE;
}
} // namespace

BOOL OALIoCtlHalGetRNdisMacAddr(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    return args_out(66, 6, out, outSize, outUsed, u"WARN: OALIoCtlHalGetRNdisMacAddr: Buffer too small\r\n");
}

BOOL OALIoCtlHalGetHWEntropy(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    return args_out(65, 8, out, outSize, outUsed, u"WARN: OALIoCtlHalGetHWEntropy: Buffer too small\r\n");
}

BOOL OALIoCtlHalQueryFormatPartition(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    if (!out || outSize < 4) {
        SetLastError(122);
        OALMSG(ZONE_WARN, (u"WARN: OALIoCtlHalQueryFormatPartition: Buffer too small\r\n"));
        return FALSE;
    }
    // Zero is stored first, so the caller gets a defined answer even when there is no argument
    // record.
    UINT32 v = 0;
    __builtin_memcpy(out, &v, 4);
    auto* clean = static_cast<UINT32*>(OALArgsQuery(64));
    // The request is reported once: a nonzero word gives 1 and is then cleared in place, so the
    // next call gives 0 unless the word has been set again.
    if (clean && *clean) {
        OALLog(u"*** Cold Boot - Format TFAT ***\r\n");
        v = 1;
        __builtin_memcpy(out, &v, 4);
        *clean = 0;
    }
    if (outUsed) *outUsed = 4;
    return TRUE;
}

BOOL OALIoCtlHalReboot(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    OALMSG(ZONE_FUNCTION, (u"+OALIoCtlHalReboot\r\n"));
    OALLog(u"*** RESET ***\r\n");
    UINT32 zero = 0;
    g_kernel->kernel_io_control(kIoctlKernel144, &zero, 4, nullptr, 0, nullptr);
    // With a null range the flush covers the whole of L1 and L2 and the TLBs. It has to come
    // before the reset write, because dirty lines not yet in memory would be lost.
    OEMCacheRangeFlush(nullptr, 0, 0x7F);
    OUTREG32(OALPAtoUA(kPrmRstCtrlPa), 3);
    return TRUE;
}

BOOL OALIoCtlHalUnsupported(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return FALSE; }

void OALSpinlockInit() {
    g_spinlock = OALPAtoUA(kSpinlockPa);
    // After this write the loop below waits, with no time limit, until bit 0 of the register at
    // 0x14 is set. The lock registers at 0x800 are written only after that.
    OUTREG32(g_spinlock + 0x10, 2);
    (void)INREG32(g_spinlock + 0x800);
    while (!(INREG32(g_spinlock + 0x14) & 1)) OALPollPause();
    OUTREG32(g_spinlock + 0x800, 0);
}

// Makes one attempt and never waits: 0 means the caller holds the lock, nonzero means it is taken
// or n is out of range. Callers that want to wait must loop themselves.
UINT32 OALSpinlockAcquire(UINT32 n) {
    if (n >= 32) return 1;
    // Interrupts stay off from the register read to the owner update, so no other thread on this
    // core sees a lock that is taken but still carries its old owner.
    UINT32 s = INTERRUPTS_DISABLE();
    UINT32 me = g_kernel->current_thread_id();
    // The read is itself the attempt: a result of 0 means the hardware has just given the lock to
    // this reader. Lock 3, for example, is at 0x800 + 12 = 0x80C. Nested acquires by the owner
    // return 0 but are not counted, so a single release frees the lock.
    UINT32 busy = INREG32(g_spinlock + 0x800 + 4 * n);
    if (!busy) g_oalSpinlockOwner[n] = me;
    else if (g_oalSpinlockOwner[n] == me) busy = 0;
    INTERRUPTS_RESTORE(s);
    return busy;
}

void OALSpinlockRelease(UINT32 n) {
    if (n >= 32) return;
    UINT32 s = INTERRUPTS_DISABLE();
    // A release by a thread that is not the owner is ignored. The owner entry is cleared before
    // the register, so the lock is not offered again while the table still names this thread.
    if (g_oalSpinlockOwner[n] == g_kernel->current_thread_id()) {
        g_oalSpinlockOwner[n] = 0xFFFFFFFFu;
        OUTREG32(g_spinlock + 0x800 + 4 * n, 0);
    }
    INTERRUPTS_RESTORE(s);
}

void OALSpinlock_NotifyThreadExit(UINT32 threadId) {
    OALMSG(ZONE_FUNCTION, (u"+OALSpinlock_NotifyThreadExit ThrdId:0x%x\r\n", threadId));
    UINT32 s = INTERRUPTS_DISABLE();
    // Frees each lock the exiting thread still owns; otherwise those locks would stay busy, since
    // OALSpinlockRelease accepts only the owner.
    for (UINT32 n = 0; n < 32; ++n)
        if (g_oalSpinlockOwner[n] == threadId) {
            g_oalSpinlockOwner[n] = 0xFFFFFFFFu;
            OUTREG32(g_spinlock + 0x800 + 4 * n, 0);
        }
    INTERRUPTS_RESTORE(s);
}

} // namespace oal
