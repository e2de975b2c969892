// CPU low power, suspend and wake sources: the low-power routine that saves
// a core's context and waits for an interrupt, the deep-idle sequence over
// the power manager's domains, OEMPowerOFF and the wake I/O controls.
#include <initializer_list>

#include "../prcm/prcm_internal.h"

namespace oal {

namespace {

// Offsets of the power domain control registers in the PRM group; the code reads each domain's
// status, with its last-state record, at the control offset plus 4.
constexpr UINT32 PM_MPU = 0x300, PM_DSP = 0x400, PM_ABE = 0x500, PM_CORE = 0x700, PM_MVX = 0xF00,
                 PM_DSS = 0x1100, PM_L3INIT = 0x1300, PM_L4PER = 0x1400, PRM_VOLTCTRL = 0x1B10,
                 PRM_SRAM_WKUP = 0x1BE4;
constexpr UINT32 P = kPrcmGroupPrm;
// Offsets in the first save page. The context area takes 0x100 bytes per core, the resume address
// 4 and the timer pair 8, so core 1 uses 0xC00, 0xA08 and 0xD38.
constexpr UINT32 kSarContext = 0xB00, kSarResume = 0xA04, kSarTimers = 0xD30, kSarWakeCount = 0xD4C;
constexpr UINT32 kSaveFlags = 0x500;
constexpr UINT32 kGicDistPa = 0x48241000, kGicCpuPa = 0x48240100, kScuPa = 0x48240000, kPrivTimerPa = 0x48240600;
constexpr UINT32 kWakeGenPa = 0x48281000;
constexpr UINT32 kMaxSysIntr = 72, kFirstWakeSysIntr = 16;
constexpr UINT32 kSctlrC = 1u << 2;

// One bit per SYSINTR, 32 to a word. The wake I/O controls change it, and OEMPowerOFF reads it to
// choose what to arm.
UINT32 g_oalWakeMask[3];
// All ones means no wake source is known, both before the first suspend and when none of the wake
// SYSINTRs is pending afterwards.
UINT32 g_oalWakeSource = 0xFFFFFFFFu;

UINT32 rd(UINT32 off) { return PrcmRead(P, off); }
void wr(UINT32 off, UINT32 v) { PrcmWrite(P, off, v); }
UINT32 ua(UINT32 pa) { return OALPAtoUA(pa); }
void barrier() { OALBarrier(); }

// The lower bound is exclusive and the upper inclusive: 0x3B95C02F and 0x6B95C02F both pass,
// 0x3B95C02E does not.
bool lpddr2_silicon() {
    UINT32 id = INREG32(ua(0x4A002204));
    return id > 0x3B95C02E && id <= 0x6B95C02F;
}
// Writes the same four words twice in a row, to 0x638-0x644 and then 0x648-0x654 of the core pad
// block. Without a mapped block nothing is written.
void lpddr2(const UINT32 (&v)[4]) {
    UINT32 base = PrcmPadBlock(kPadGroupCore);
    if (!base) return;
    for (int twice = 0; twice < 2; ++twice)
        for (UINT32 i = 0; i < 4; ++i) OUTREG32(base + 0x638 + 4 * (4 * twice + i), v[i]);
}

// The interrupt controller into the second save page: the distributor,
// then the wake-up generator.
void save_interrupt_controller() {
    // The slots run without a gap from 0x50C to 0x6E0, and fixed values fill those with no
    // register behind them. An offset changed here shifts what the reader of the page finds.
    UINT32 pg = OALSarPage(1), d = ua(kGicDistPa), wk = ua(kWakeGenPa);
    auto put = [&](UINT32 off, UINT32 v) { OUTREG32(pg + off, v); };
    for (UINT32 o = 0x50C; o <= 0x520; o += 4) put(o, 0xFFFFFFFFu);
    put(0x524, INREG32(d + 0x100));
    put(0x528, 0);
    // Enable words 1-4 hold 32 interrupts each and so cover 32-159, the same range as priority and
    // target words 8-39 (four per word) and configuration words 2-9 (sixteen per word).
    for (UINT32 w = 1; w <= 4; ++w) put(0x52C + 4 * (w - 1), INREG32(d + 0x100 + 4 * w));
    // The whole word moves right by one bit, so four priorities of 0xA0 are stored as 0x50505050.
    for (UINT32 w = 0; w < 4; ++w) put(0x53C + 4 * w, INREG32(d + 0x400 + 4 * w) >> 1);
    put(0x54C, INREG32(d + 0x400 + 4 * 7) >> 1);
    for (UINT32 o = 0x550; o <= 0x560; o += 4) put(o, 0);
    for (UINT32 w = 8; w <= 39; ++w) put(0x564 + 4 * (w - 8), INREG32(d + 0x400 + 4 * w) >> 1);
    for (UINT32 w = 8; w <= 39; ++w) put(0x5E4 + 4 * (w - 8), INREG32(d + 0x800 + 4 * w));
    for (UINT32 w = 2; w <= 9; ++w) put(0x664 + 4 * (w - 2), INREG32(d + 0xC00 + 4 * w));
    // The flag bits are added only after the words they stand for are in the page: 3 after the
    // distributor, 0x10 after the wake-up generator. OALCpuDeepIdle zeroes the word again on core
    // 0.
    put(kSaveFlags, INREG32(pg + kSaveFlags) | 3);
    for (UINT32 w = 0; w < 4; ++w) put(0x684 + 4 * w, INREG32(wk + 0x10 + 4 * w));
    for (UINT32 o = 0x694; o <= 0x6A0; o += 4) put(o, 0);
    for (UINT32 w = 0; w < 4; ++w) put(0x6A4 + 4 * w, INREG32(wk + 0x410 + 4 * w));
    for (UINT32 o = 0x6B4; o <= 0x6C0; o += 4) put(o, 0);
    put(0x6C4, INREG32(wk + 0x800));
    put(0x6C8, INREG32(wk + 0x804));
    put(0x6CC, INREG32(wk + 0xC00));
    put(0x6D0, INREG32(wk + 0xC04));
    for (UINT32 o = 0x6D4; o <= 0x6E0; o += 4) put(o, 0);
    put(kSaveFlags, INREG32(pg + kSaveFlags) | 0x10);
}

// The core's private timer and watchdog load registers (banked per core).
void timers(UINT32 core, bool save) {
    // The registers are banked, so this must run on the core whose number is passed; otherwise
    // another core's values land in its slot.
    UINT32 sar = OALSarPage(0) + kSarTimers + 8 * core, t = ua(kPrivTimerPa);
    if (save) {
        OUTREG32(sar, INREG32(t + 0x00));
        OUTREG32(sar + 4, INREG32(t + 0x20));
    } else {
        OUTREG32(t + 0x00, INREG32(sar));
        OUTREG32(t + 0x20, INREG32(sar + 4));
    }
}

// A core that lost power starts with its MMU off, so the entry is stored as a physical address. If
// the kernel supplies no translation hook, the address goes in unchanged.
void write_resume_address(UINT32 core) {
    UINT32 va = PrcmLowPowerEntry(0);
    UINT32 pa = g_kernel->virt_to_phys ? g_kernel->virt_to_phys(va) : va;
    OUTREG32(OALSarPage(0) + kSarResume + 4 * core, pa);
}

// The range check comes first and keeps the index inside the three words. SYSINTR 40, for example,
// is bit 8 of word 1.
bool wake_bit(UINT32 s) { return s < kMaxSysIntr && (g_oalWakeMask[s / 32] & (1u << (s % 32))); }

// Returns the SYSINTR, or all ones for a missing or short buffer and for values outside 8-71; the
// marker cannot collide with a valid value. Copying the bytes lets the caller's buffer have any
// alignment.
UINT32 sysintr_arg(const void* in, UINT32 inSize, const char16_t* who) {
    if (!in || inSize < 4) return 0xFFFFFFFFu;
    UINT32 s;
    __builtin_memcpy(&s, in, 4);
    if (s < 8 || s >= kMaxSysIntr) {
        OALMSG(ZONE_WARN, (u"WARN: %s: invalid SYSINTR value %d\r\n", who, s));
        return 0xFFFFFFFFu;
    }
    return s;
}

} // namespace

void OALWaitMediaFlags(UINT32 bits, const char16_t* who) {
    UINT32 word = OALSarPage(0) + 0xD40;
    // The media processors clear their bits; one that never does must not
    // hold the power-down for ever: after 1 s of the 32 kHz counter the
    // wait gives up with a warning.
    UINT32 t0 = OALTimerGetCount();
    while (INREG32(word) & bits) {
        // The unsigned difference survives a counter wrap: from 0xFFFFFF00 to 0x7F00 it is 0x8000,
        // exactly the 32768 counts of the limit.
        if (OALTimerGetCount() - t0 >= 32768) {
            OALMSG(ZONE_WARN, (u"WARN: %s: media processor flag 0x%x still set after 1 s\r\n", who, bits));
            return;
        }
        OALPollPause();
    }
}

// Mode 0 is a plain wait for interrupt with nothing saved. Any other mode saves the context and
// flushes the data cache first, and bit 0x20 adds the outer cache on core 0.
void OALCpuLowPower(UINT32 core, UINT32 mode) {
    const CpuOps& c = cpu();
    // 1.
    if (mode == 0) {
        barrier();
        c.wfi();
        return;
    }
    // 2. The context record, then the data caches cleaned with the data
    // cache off.
    UINT32 area = OALSarPage(0) + kSarContext + 0x100 * (core & 1);
    // Entries without a register are stored as 0 rather than skipped, so every word keeps its
    // place in the record.
    for (UINT32 i = 0; i < kContextWords; ++i)
        OUTREG32(area + 4 * i, kContextReg[i] == kCpNone ? 0 : c.read(kContextReg[i]));
    c.maint(kMaintDsb, 0);
    // With the cache still on, the core could allocate or dirty new lines during the flush, and
    // they would be lost with the power. The ISB makes the change take effect before the flush
    // begins.
    c.write(kCpSctlr, c.read(kCpSctlr) & ~kSctlrC);
    c.maint(kMaintIsb, 0);
    c.maint(kMaintDmb, 0);
    OALCleanInvalidateDCacheAll();
    // 3.
    c.smc(0x108, 3, 0);
    // 4.
    if (core == 0 && (mode & 0x20)) {
        // This follows the inner flush, so lines pushed out of L1 into the PL310 reach memory too.
        // The 16 way bits read back as zero when the operation is done; the sync then drains the
        // controller's buffers.
        if (UINT32 l2 = OALL2Registers()) {
            OUTREG32(l2 + 0x7FC, 0xFFFF);
            while (INREG32(l2 + 0x7FC)) OALPollPause();
            OUTREG32(l2 + 0x730, 0);
            while (INREG32(l2 + 0x730) & 1) OALPollPause();
        }
    }
    // 5.
    barrier();
    UINT32 ram = OALPAtoCA(0x80000000), ocm = ua(0x40300000);
    OUTREG32(ram, INREG32(ram));
    if (ocm) OUTREG32(ocm, INREG32(ocm));
    c.wfi();
    // 6. Still powered: the data cache back on. (A core that lost power
    // comes back through the resume entry, which restored the system
    // control register with the data cache on.)
    UINT32 sctlr = c.read(kCpSctlr);
    // The bit was cleared above, so finding it still clear shows that this core ran straight on
    // through the wait.
    if (!(sctlr & kSctlrC)) {
        c.write(kCpSctlr, sctlr | kSctlrC);
        c.maint(kMaintIsb, 0);
        OUTREG32(ua(kScuPa) + 0x08, 0xFCFC);
    }
}

// States 1-3 lower every listed domain, 4 and 5 only the MPU domain, and 6 is a light wait.
// Whatever was asked for, the state becomes 6 unless core 1 is off and the low two status bits of
// PM_MVX are zero. What is lowered before the wait is raised again after it.
void OALCpuDeepIdle(UINT32 core, UINT32 state) {
    core &= 1;
    UINT32 pwr = OALCorePowerRegs(core);
    // 1. Clear the last-state records.
    OUTREG32(pwr + 4, INREG32(pwr + 4) | (3u << 24));
    for (UINT32 d : {PM_MPU, PM_CORE, PM_L4PER, PM_DSP, PM_MVX, PM_L3INIT, PM_ABE}) wr(d + 4, rd(d + 4) | (3u << 24));
    // 2.
    DomainInitialize();
    for (UINT32 v = 0; v < kVddCount; ++v) {
        wr(0x14, 0xFFFFFFFFu);
        wr(0x10, 0xFFFFFFFFu);
    }
    // 3.
    if (!OALCoreIsOff(1) || (rd(PM_MVX + 4) & 3) != 0) state = 6;
    // 4.
    UINT32 mode = 0;
    if (state >= 1 && state <= 3) {
        wr(PM_MPU, 0x10);
        wr(PM_CORE, state == 3 ? 0x815 : 0x11);
        wr(PM_L3INIT, 0x11);
        wr(PM_L4PER, 0x11);
        for (UINT32 d : {PM_ABE, PM_DSP, PM_MVX, PM_DSS}) wr(d, 0x10);
        // Bits outside 0x733F pass through unchanged. Compared with the 0x300 written after
        // wake-up, 0x32A additionally sets bits 1, 3 and 5.
        wr(PRM_VOLTCTRL, (rd(PRM_VOLTCTRL) & ~0x733Fu) | 0x32A);
        mode = 0x22;
        if (state == 1) {
            wr(PRM_SRAM_WKUP, 1);
            if (lpddr2_silicon()) lpddr2({0x9C9C9C9C, 0x9C9C9C9C, 0x9C9C9C00, 0xAFBBBCFF});
        }
    } else if (state == 4) {
        wr(PM_MPU, 0x10);
        mode = 0x22;
    } else if (state == 5) {
        wr(PM_MPU, 0x715);
        mode = 2;
    } else if (state == 6) {
        // The mode stays 0 here, so OALCpuLowPower saves no context, which matches the lack of a
        // resume address for this state.
        wr(PM_MPU, 0x707);
    }
    // 5.
    if (state >= 1 && state <= 4) {
        // The resume address, timers and controller state must be in the save pages before the
        // wait, since a core that loses power cannot save them later. State 5 leaves out the
        // interrupt controller.
        OALIoWakeupClockPulse();
        save_interrupt_controller();
        write_resume_address(core);
        timers(core, true);
        OALSetCpuNextPowerState(core, 0);
    } else if (state == 5) {
        OALIoWakeupClockPulse();
        timers(core, true);
        write_resume_address(core);
        OALSetCpuNextPowerState(core, 0);
    } else if (state == 6) {
        OALSetCpuNextPowerState(core, 3);
    }
    // 6.
    OALWaitMediaFlags(1, u"OALCpuDeepIdle");
    PrcmStatusClear(TRUE);
    OALCpuLowPower(core, mode);
    OALWaitMediaFlags(0x10, u"OALCpuDeepIdle");
    // 7.
    if (state == 1) {
        wr(PRM_SRAM_WKUP, 0);
        if (lpddr2_silicon()) lpddr2({0x7C7C7C7C, 0x7C7C7C7C, 0x7C787C00, 0xA388BC03});
    }
    // State 4 shares this path although it changed only PM_MPU, so the domains end with the same
    // values after each of these states.
    if (state >= 1 && state <= 4) {
        wr(PRM_VOLTCTRL, (rd(PRM_VOLTCTRL) & ~0x733Fu) | 0x300);
        wr(PM_CORE, 0x816);
        for (UINT32 d : {PM_L3INIT, PM_L4PER, PM_ABE}) wr(d, 0x15);
        for (UINT32 d : {PM_DSP, PM_MVX, PM_DSS}) wr(d, 0x10);
    }
    if (state >= 1 && state <= 6) wr(PM_MPU, 0x716);
    // 8. Read and clear the core's last-state record.
    UINT32 status = INREG32(pwr + 4);
    // The test below uses the value read before this write; reading the register again would see
    // the cleared record.
    OUTREG32(pwr + 4, status | (3u << 24));
    if (((status >> 24) & 3) == 3) {
        UINT32 cnt = OALSarPage(0) + kSarWakeCount;
        OUTREG32(cnt, INREG32(cnt) + 1);
        timers(core, false);
        if (core == 0) {
            // Only core 0 switches the distributor and its CPU interface back on and drops the
            // save flags.
            OUTREG32(ua(kGicDistPa), 1);
            OUTREG32(ua(kGicCpuPa), 1);
            OUTREG32(OALSarPage(1) + kSaveFlags, 0);
        }
    }
    OALSetCpuNextPowerState(core, 3);
}

// Strips the wake-up paths down to the chosen sources, suspends through PrcmSuspend, finds what
// woke the system and puts the interrupt enables and pad wake-ups back. The two kernel calls, with
// 0 and then 1, bracket the whole sequence.
void OEMPowerOFF() {
    UINT32 zero = 0, one = 1;
    // 1.
    g_kernel->kernel_io_control(kIoctlKernel144, &zero, 4, nullptr, 0, nullptr);
    // 2.
    UINT32 core = cpu().read(kCpMpidr) & 1;
    OALLog(core ? u"+++++OEMPowerOFF XAVO4_CPU_1_ID \r\n" : u"+++++OEMPowerOFF XAVO4_CPU_0_ID \r\n");
    OALLog(u"+++++OEMPowerOFF g_CPUxToLowPower:%d \r\n", g_CPUxToLowPower);
    OALLog(u"  AdaptVolt_Enabled(Mpu):  %d \r\n", AdaptVolt_Enabled(kVddMpu));
    OALLog(u"  AdaptVolt_Enabled(Mvx):  %d \r\n", AdaptVolt_Enabled(kVddMvx));
    OALLog(u"  AdaptVolt_Enabled(Core): %d \r\n", AdaptVolt_Enabled(kVddCore));
    // 3. Every interrupt off and forgotten.
    UINT32 d = ua(kGicDistPa), saved[5];
    for (UINT32 w = 0; w < 5; ++w) saved[w] = INREG32(d + 0x100 + 4 * w);
    for (UINT32 w = 0; w < 5; ++w) {
        // Writing ones to the clear-enable and clear-pending registers acts on all 32 interrupts
        // of a word. A leftover pending interrupt could otherwise end the suspend at once or be
        // taken for the wake source.
        OUTREG32(d + 0x180 + 4 * w, 0xFFFFFFFFu);
        OUTREG32(d + 0x280 + 4 * w, 0xFFFFFFFFu);
    }
    // 4.
    UINT32 wk = ua(kWakeGenPa + 0x10);
    for (UINT32 w = 0; w < 4; ++w) OUTREG32(wk + 4 * w, 0);
    // The copy has to come first: arming pin 192 on the emptied list zeroes the live pad bits, and
    // only the saved copy survives for the restore.
    OALPadWakeSaveAndClear();
    OALPadWakeDisableAll();
    OEMEnableIOPadWakeup(192, TRUE);
    // 5.
    for (UINT32 s = kFirstWakeSysIntr; s < kMaxSysIntr; ++s)
        if (wake_bit(s)) OEMInterruptEnable(s, nullptr, 0);
    // 6.
    g_oalWakeSource = 0xFFFFFFFFu;
    OALLog(u"Enabling Prcm int \r\n");
    const UINT32 prcmIrq = 43;
    OALIntrEnableIrqs(1, &prcmIrq);
    // 7.
    PrcmSuspend();
    // 8.
    for (UINT32 s = kFirstWakeSysIntr; s < kMaxSysIntr; ++s)
        if (wake_bit(s) && OEMInterruptPending(s)) {
            // The scan goes upwards and stops at the first hit, so the lowest pending wake SYSINTR
            // is reported when several are.
            g_oalWakeSource = s;
            break;
        }
    OALLog(u"g_oalWakeSource = %d\r\n", g_oalWakeSource);
    // 9.
    OALPadWakeDisableAll();
    OEMEnableIOPadWakeup(192, TRUE);
    OALPadWakeRestore();
    for (UINT32 w = 0; w < 4; ++w) OUTREG32(wk + 4 * w, 0xFFFFFFFFu);
    // 10. The enables exactly as they were (the wake SYSINTRs and the
    // power manager's interrupt included).
    for (UINT32 w = 0; w < 5; ++w) OUTREG32(d + 0x180 + 4 * w, 0xFFFFFFFFu);
    // The set-enable registers can only turn bits on. The clear just before is what drops
    // interrupts enabled only for the suspend.
    for (UINT32 w = 0; w < 5; ++w) OUTREG32(d + 0x100 + 4 * w, saved[w]);
    // 11.
    g_kernel->kernel_io_control(kIoctlKernel144, &one, 4, nullptr, 0, nullptr);
}

// Only records the choice; no interrupt is touched until OEMPowerOFF walks the mask. Bad input
// gives error 87 and leaves the mask alone.
BOOL OALIoCtlHalEnableWake(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    if (outUsed) *outUsed = 0;
    UINT32 s = sysintr_arg(in, inSize, u"OALIoCtlHalEnableWake");
    if (s == 0xFFFFFFFFu) {
        SetLastError(87);
        return FALSE;
    }
    g_oalWakeMask[s / 32] |= 1u << (s % 32);
    return TRUE;
}

BOOL OALIoCtlHalDisableWake(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    if (outUsed) *outUsed = 0;
    UINT32 s = sysintr_arg(in, inSize, u"OALIoCtlHalDisableWake");
    if (s == 0xFFFFFFFFu) {
        SetLastError(87);
        return FALSE;
    }
    g_oalWakeMask[s / 32] &= ~(1u << (s % 32));
    return TRUE;
}

// A null buffer with a non-zero size fails with 87; a null buffer of size 0, or one under 4 bytes,
// fails with 122. The needed size of 4 is reported in each case.
BOOL OALIoCtlHalGetWakeSource(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    if (outUsed) *outUsed = 4;
    if (!out && outSize) {
        SetLastError(87);
        return FALSE;
    }
    if (!out || outSize < 4) {
        SetLastError(122);
        return FALSE;
    }
    __builtin_memcpy(out, &g_oalWakeSource, 4);
    return TRUE;
}

} // namespace oal
