// The second core and inter-processor interrupts: the two-core hooks of the
// OEM-global record, the start record and start of core 1, per-core
// initialisation, the cores' power registers and the two-core cache flush.
#include "../prcm/prcm_internal.h"

namespace oal {

// Brings up and runs the second processor core: it releases core 1, sets each core's power state
// and carries cache operations across both cores. OALEnableSMP comes first; it maps the shared
// register blocks and puts the file's private functions into the OEM-global record, from which the
// kernel calls them. OALStartAllCpus then releases core 1, and OALMpPerCpuInit does the set-up of
// whichever core runs it. The power flag set by OALSetCpuPower tells the cache flush whether core
// 1 can still be sent an interrupt.
BOOL g_CPUxToLowPower = FALSE;

namespace {

constexpr UINT32 SCU_CONTROL = 0x00, SCU_CONFIG = 0x04, SCU_INVALIDATE = 0x0C;
constexpr UINT32 PWR_CONTROL = 0x00, PWR_STATUS = 0x04, PWR_FORCE = 0x0C, PWR_CLOCK = 0x18;
constexpr UINT32 kCorePowerPa[2] = {0x48243400, 0x48243800};
constexpr UINT32 kWakeGenPa[2] = {0x48281010, 0x48281410};
constexpr UINT32 kSarPa = 0x4A326000, kResumeAddress = 0xA04;
constexpr UINT32 kForceOnPolls = 1000;

// Zero means not mapped yet. g_sar is mapped on first use, the other three by OALEnableSMP(TRUE),
// and OALStartAllCpus takes a zero g_scu to mean one core.
UINT32 g_scu, g_sar, g_gicd, g_gicc;
UINT32 g_corePwr[2];
void* g_oalKernelContinuation;

UINT32 core_id() { return cpu().read(kCpMpidr) & 1; }
// Indexes two-entry tables without a check, so callers must pass 0 or 1.
UINT32 regs(UINT32 core) {
    if (!g_corePwr[core]) g_corePwr[core] = OALPAtoUA(kCorePowerPa[core]);
    return g_corePwr[core];
}
UINT32 sar() {
    if (!g_sar) g_sar = OALPAtoUA(kSarPa);
    return g_sar;
}
// Without a translation routine the address is taken as already physical.
UINT32 phys(UINT32 va) { return g_kernel->virt_to_phys ? g_kernel->virt_to_phys(va) : va; }

// Writes the line straight to the debug port, whatever the zones.
void direct(const char16_t* fmt, UINT32 a, UINT32 b) {
    char16_t buf[96];
    UINT32 n = 0, args[2] = {a, b}, k = 0;
    // The limit of 80 leaves room in the 96 characters for a last number of up to 11 digits and
    // the closing zero.
    for (const char16_t* p = fmt; *p && n < 80; ++p) {
        if (p[0] == u'%' && (p[1] == u'd' || p[1] == u'x') && k < 2) {
            UINT32 v = args[k++], base = p[1] == u'd' ? 10 : 16;
            char16_t d[12];
            int m = 0;
            // Digits come out lowest first and are copied back in reverse: 0x2f yields f, 2 and
            // prints 2f. Testing v at the end lets zero print one digit.
            do d[m++] = char16_t(v % base < 10 ? u'0' + v % base : u'a' + v % base - 10), v /= base;
            while (v && m < 11);
            while (m) buf[n++] = d[--m];
            ++p;
        } else {
            buf[n++] = *p;
        }
    }
    buf[n] = 0;
    OALDebugSerialWriteString(buf);
}

void OALL2SyncHook() {
    // Earlier memory writes must complete before the L2 sync is asked for.
    cpu().maint(kMaintDsb, 0);
    cpu().maint(kMaintIsb, 0);
    g_kernel->outer_cache_enter();
    OALL2Sync();
    g_kernel->outer_cache_leave();
}

// The field holds the number of cores less one, so 1 means two cores. g_scu must be mapped.
UINT32 OALNumCores() { return (INREG32(g_scu + SCU_CONFIG) & 3) + 1; }

BOOL OALStartAllCpus(UINT32* count, void* continuation) {
    // 1.
    UINT32 n = g_scu ? OALNumCores() : 1;
    if (n > 1) {
        g_oalKernelContinuation = continuation;
        // Pushes the continuation pointer and other cached data out to memory before core 1 is
        // released to run.
        OEMCacheRangeFlush(nullptr, 0, 0x7F);
        UINT32 rec = sar();
        // Core 1 begins with address translation off, so it needs a physical entry address.
        UINT32 entry = phys(PrcmLowPowerEntry(3));
        if (core_id() == 0) {
            const CpuOps& c = cpu();
            const UINT32 mmu[5] = {c.read(kCpCpacr), c.read(kCpTtbr0), c.read(kCpTtbr1), c.read(kCpTtbcr),
                                   c.read(kCpDacr)};
            // Core 0's translation and access settings, stored as five words at offsets 0 to 16.
            for (UINT32 i = 0; i < 5; ++i) OUTREG32(rec + 4 * i, mmu[i]);
            c.smc(0x105, entry, 0);
            c.smc(0x104, 0x200, 0);
            c.maint(kMaintIsb, 0);
            // The event goes last, so that core 1 wakes only after the record and entry address
            // are in place.
            c.sev();
        }
    }
    // 2.
    if (count) *count = n;
    // With one core the record keeps the plain OEMCacheRangeFlush.
    if (n > 1) g_oemGlobals.cache_range_flush = OALCacheRangeFlushSMP;
    return n > 1;
}

UINT32 OALMpPerCpuInit() {
    OALCleanInvalidateDCacheAll();
    OALInvalidateICacheAll();
    UINT32 core = core_id();
    OALSetCpuPower(core, TRUE);
    // One word for each core: core 1's slot is at 0xA08.
    OUTREG32(sar() + kResumeAddress + 4 * core, phys(PrcmLowPowerEntry(0)));
    cpu().smc(0x104, 0, 0x200);
    UINT32 wk = OALPAtoUA(kWakeGenPa[core]);
    for (UINT32 w = 0; w < 4; ++w) OUTREG32(wk + 4 * w, 0);
    // This core's CPU interface (the start-up code opened core 0's only).
    if (g_gicc) OUTREG32(g_gicc, 1);
    return core;
}

UINT32 OALIpiCacheCommand(UINT32 command, UINT32 flags) {
    if (command == 0x1000) {
        // Bit 0 wins over bit 2, so flags of 5 clean and invalidate. These are the flags
        // OALCacheRangeFlushSMP sends with 0x1000.
        if (flags & 1) OALCleanInvalidateDCacheAll();
        else if (flags & 4) OALCleanDCacheAll();
    }
    return command;
}

BOOL OALSendIpi(UINT32 mode, UINT32 core) {
    UINT32 v;
    switch (mode) {
    case 1: v = 0x1000001; break;
    case 2: v = 0xFF0001; break;
    // Bits 16 and up are the target list and the low bits the interrupt number: core 1 gives
    // 0x20001.
    case 3: v = ((1u << core) << 16) | 1; break;
    default: return FALSE;
    }
    OUTREG32(g_gicd + 0xF00, v);
    return TRUE;
}

} // namespace

UINT32 OALCorePowerRegs(UINT32 core) { return core < 2 ? regs(core) : 0; }
// The range test comes first and guards the table lookup; an unknown core is reported as not off.
BOOL OALCoreIsOff(UINT32 core) { return core < 2 && (INREG32(regs(core) + PWR_STATUS) & 3) == 0; }

void OALSetCpuNextPowerState(UINT32 core, UINT32 state) {
    if (core > 1) return;
    UINT32 r = regs(core);
    // 1. A core that is off must first be forced on.
    UINT32 status = INREG32(r + PWR_STATUS);
    if (((status & 3) == 0 && state != 0 && core == 1) || INREG32(r + PWR_FORCE) == 1) {
        OUTREG32(r + PWR_CONTROL, 3);
        OUTREG32(r + PWR_CLOCK, 2);
        OUTREG32(r + PWR_FORCE, 0);
        // Bounded: a core that never reports on leaves a warning.
        UINT32 polls = 0;
        while ((INREG32(r + PWR_STATUS) & 3) != 3) {
            if (++polls > kForceOnPolls) {
                OALMSG(ZONE_WARN, (u"WARN: OALSetCpuNextPowerState: core %d did not come on\r\n", core));
                break;
            }
            OALPollPause();
        }
    }
    // 2.
    UINT32 control = INREG32(r + PWR_CONTROL) & ~3u;
    control |= state == 0 ? 0 : state == 1 ? 1 : state == 2 ? 2 : 3;
    // States 0 to 2 set both low clock bits; state 3 and above clear them.
    UINT32 clock = (INREG32(r + PWR_CLOCK) & ~3u) | (state <= 2 ? 3 : 0);
    // 3.
    OUTREG32(r + PWR_CLOCK, clock);
    OUTREG32(r + PWR_CONTROL, control);
    OUTREG32(r + PWR_STATUS, INREG32(r + PWR_STATUS) | (3u << 24));
}

BOOL OALSetCpuPower(UINT32 core, BOOL on) {
    // Set before the power registers change, so whole-cache flushes stop signalling core 1 before
    // it goes down.
    if (core == 1) g_CPUxToLowPower = !on;
    OALSetCpuNextPowerState(core, on ? 3 : 0);
    return TRUE;
}

void OALCacheRangeFlushSMP(void* va, UINT32 size, UINT32 flags) {
    // 1. The L1 data parts, here and, for a whole-cache operation, on the
    // other core.
    UINT32 d = flags & 5;
    if (d) {
        OEMCacheRangeFlush(va, size, d);
        UINT32 a = UINT32(reinterpret_cast<uintptr_t>(va));
        // The length counted from the start of the first 32-byte line: address 0x1010 with size
        // 0x40 gives 0x50.
        UINT32 aligned = a + size - (a & ~31u);
        bool whole = !a || !size || aligned >= g_oalL1RangeLimit;
        // Small ranges stay local. Bit 23 of the flags also suppresses the message to the other
        // core.
        if (!(flags & (1u << 23)) && !g_CPUxToLowPower && whole && g_kernel->send_ipi) g_kernel->send_ipi(0x1000, d);
        // The data bits are done, so the final call handles only what remains.
        flags &= ~d;
    }
    // 2.
    OEMCacheRangeFlush(va, size, flags);
}

void OALEnableSMP(BOOL enable) {
    // 1.
    direct(u"OALEnableSMP(%d)  AuxCtrl = 0x%x\r\n", UINT32(enable), cpu().read(kCpActlr));
    // 2.
    g_oemGlobals.smp_flag = UINT32(enable);
    if (!enable) {
        // Core 1 is never released; should the ROM wake it, it holds.
        // (The power manager copies the low-power code to 0x80001000.)
        OUTREG32(OALPAtoUA(kSarPa) + kResumeAddress + 4, 0x80001000u + kLowPowerHoldOffset);
        return;
    }
    // 3.
    g_scu = OALPAtoUA(0x48240000);
    g_gicd = OALPAtoUA(0x48241000);
    g_gicc = OALPAtoUA(0x48240100);
    g_oemGlobals.l2_sync = OALL2SyncHook;
    // The kernel finds these hooks by position, so their order must not change.
    g_oemGlobals.smp_hooks[0] = reinterpret_cast<void*>(&OALStartAllCpus);
    g_oemGlobals.smp_hooks[1] = reinterpret_cast<void*>(&OALMpPerCpuInit);
    g_oemGlobals.smp_hooks[2] = reinterpret_cast<void*>(&OALSetCpuPower);
    g_oemGlobals.smp_hooks[3] = reinterpret_cast<void*>(&OALIpiCacheCommand);
    g_oemGlobals.smp_hooks[4] = reinterpret_cast<void*>(&OALSendIpi);
    OUTREG32(g_scu + SCU_CONTROL, INREG32(g_scu + SCU_CONTROL) | 1);
    OUTREG32(g_scu + SCU_INVALIDATE, 0xFFFF);
    OEMCacheRangeFlush(nullptr, 0, 0x7F);
    OALSetCpuNextPowerState(0, 3);
    OALSetCpuNextPowerState(1, 3);
}

// Pages lie 0x2000 apart: page 1 is at 0x4A328000. Only page 0 uses the remembered mapping.
UINT32 OALSarPage(UINT32 page) { return page == 0 ? sar() : OALPAtoUA(kSarPa + 0x2000 * page); }

} // namespace oal
