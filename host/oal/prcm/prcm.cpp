// The power, reset and clock manager's shared pieces (register groups,
// locks, the time base) and its initialisation: OALPowerInit and PrcmInit
// at OEMInit, OALPowerPostInit and PrcmPostInit at post-initialisation,
// the processor low-power code's copy in RAM, and the interconnect's error
// set-up and check. Context saving and the system power states are in
// suspend.cpp.
#include <initializer_list>

#include "prcm_internal.h"

namespace oal {

UINT32 g_prcmPrm, g_prcmCm1, g_prcmCm2, g_prcmScrm;
UINT32 g_oalContextSaveMask;

namespace {
void* g_prcmLocks[7];
bool g_prcmLocksOn = false;
UINT32 g_prcmTimer;

constexpr UINT32 P = kPrcmGroupPrm, C1 = kPrcmGroupCm1, C2 = kPrcmGroupCm2, S = kPrcmGroupScrm;
constexpr auto rd = PrcmRead;
constexpr auto wr = PrcmWrite;
void set_bits(UINT32 g, UINT32 off, UINT32 m) { wr(g, off, rd(g, off) | m); }
void clr_bits(UINT32 g, UINT32 off, UINT32 m) { wr(g, off, rd(g, off) & ~m); }

// The blocks OALPowerInit maps and keeps (virtual addresses).
struct PowerBlocks {
    UINT32 corePad, wkupPad, emif1, emif2, wakeGen0, wakeGen1, wakeGen2, sar, sar2, scu, gic3400, gic3800;
    UINT32 avs[kVddCount];
    UINT32 gpmc, ctrl;
} g_blocks;
// Blocks PrcmInit maps for context saving.
struct ContextBlocks {
    UINT32 ctrl, emif1, emif2, dmm, cm1, cm2, l3cfg, corePad, l3[3], c2c[2], l4cfg, l4per;
} g_ctx;
// What OALSDRAMFnInit maps and records.
struct LowPowerCode {
    UINT32 code, ram, ocm;                // mapped 0x80001000 (cached), 0x80000000, 0x40300000
    UINT32 resume, cpuLowPower, sleepClear, secondary, hold;  // the entry points inside the copy
} g_lowPower;

constexpr UINT32 kBypass = 0x1BA0, kBypassValid = 1u << 24, kBypassTicks = 330;
constexpr UINT32 CM_MPU_STATICDEP = 0x304, CM_DSS_STATICDEP = 0x1104, CM_MPU_CLKSTCTRL = 0x300;
constexpr UINT32 CM_MEMIF_CLKSTCTRL = 0xB00, CM_L4CFG_CLKSTCTRL = 0xD00, CM_L3_2_GPMC_CLKCTRL = 0x828;
constexpr UINT32 CM_CM1_PROFILING_CLKCTRL = 0x040, CM_CM2_PROFILING_CLKCTRL = 0x040;
constexpr UINT32 CM_L4PER_GPIO2_CLKCTRL = 0x1460, CM_DIV_M3_DPLL_PER = 0x154;

// The interconnect's target agents and flag collectors (clock domains 0-2).
constexpr UINT32 kL3Agents = 18, kL3Collectors = 3;
constexpr UINT32 kL3AgentPa[kL3Agents] = {0x44000100, 0x44000200, 0x44000300, 0x44000400, 0x44800100, 0x44800200,
                                          0x44800300, 0x44800400, 0x44800500, 0x44800600, 0x44800700, 0x44800800,
                                          0x44800900, 0x44800A00, 0x44800B00, 0x44800C00, 0x44801600, 0x45000100};
constexpr UINT32 kL3CollectorPa[kL3Collectors] = {0x44000500, 0x44801000, 0x45000200};
UINT32 g_l3Agent[kL3Agents], g_l3Collector[kL3Collectors];

void map_l3() {
    for (UINT32 s = 0; s < kL3Agents; ++s)
        if (!g_l3Agent[s]) g_l3Agent[s] = OALPAtoUA(kL3AgentPa[s]);
    for (UINT32 c = 0; c < kL3Collectors; ++c)
        if (!g_l3Collector[c]) g_l3Collector[c] = OALPAtoUA(kL3CollectorPa[c]);
}

// One write to the power chip through the voltage controller's bypass.
void bypass_write(UINT32 reg, UINT32 data) {
    wr(P, kBypass, data << 16 | reg << 8 | 0x12);
    set_bits(P, kBypass, kBypassValid);
    // The controller may never finish the transfer: bounded.
    if (!PrcmWait(kBypassTicks, [] { return !(rd(P, kBypass) & kBypassValid); }))
        OALMSG(ZONE_WARN, (u"WARN: PrcmInit: voltage controller bypass write of register 0x%02X timed out\r\n", reg));
    wr(P, 0x10, rd(P, 0x10));
}


// The processor low-power code block (see wince/oal_records.h): the chip's
// code cannot run here, so at each entry offset stands the tag of the
// kernel harness's routine that stands in for it.
constexpr UINT32 kLowPowerWords = kLowPowerCodeSize / 4;
struct LowPowerBlock {
    UINT32 w[kLowPowerWords];
};
constexpr LowPowerBlock make_low_power_block() {
    LowPowerBlock b{};
    b.w[0] = kLowPowerCodeMagic;
    b.w[kLowPowerResumeOffset / 4] = kLowPowerTagResume;
    b.w[kLowPowerCpuOffset / 4] = kLowPowerTagCpuLowPower;
    b.w[kLowPowerSleepClearOffset / 4] = kLowPowerTagSleepClear;
    b.w[kLowPowerSecondaryOffset / 4] = kLowPowerTagSecondary;
    b.w[kLowPowerHoldOffset / 4] = kLowPowerTagHold;
    return b;
}
constexpr LowPowerBlock g_lowPowerBlock = make_low_power_block();

} // namespace

UINT32 PrcmGetRegisterGroup(UINT32 id) {
    switch (id) {
    case kPrcmGroupPrm: return g_prcmPrm;
    case kPrcmGroupCm1: return g_prcmCm1;
    case kPrcmGroupCm2: return g_prcmCm2;
    }
    OALMSG(ZONE_ERROR, (u"PrcmGetRegisterGroup: Unexpected id=0x%08X\r\n", id));
    return 0;
}

void PrcmLocksCreate() {
    for (void*& cs : g_prcmLocks)
        if (!cs) cs = g_kernel->cs_create();
}
void PrcmLock(UINT32 n) {
    if (g_prcmLocksOn && n < 7) g_kernel->cs_enter(g_prcmLocks[n]);
}
void PrcmUnlock(UINT32 n) {
    if (g_prcmLocksOn && n < 7) g_kernel->cs_leave(g_prcmLocks[n]);
}

UINT32 PrcmTimerCount() {
    // Before the locks are on the counter is read through a fresh mapping;
    // afterwards through the one kept.
    if (!g_prcmLocksOn) return INREG32(OALPAtoUA(0x4A318000) + 0x28);
    if (!g_prcmTimer) g_prcmTimer = OALPAtoUA(0x4A318000);
    return INREG32(g_prcmTimer + 0x28);
}

// GPIO2 out of reset with its debounce clock on (post-initialisation, and
// before its context is restored after a suspend).
void PrcmGpio2ResetWait() {
    PrcmDeviceSetOptionalClocks(kDevGpio2, 0x100, 0x100);
    UINT32 gpio2 = OALPAtoUA(0x48055000);
    for (UINT32 waited = 0; INREG32(gpio2 + 0x114) != 1 && waited < 500; waited += 100) OALBusyWait(100);
    PrcmDeviceSetOptionalClocks(kDevGpio2, 0, 0x100);
}

UINT32 PrcmPadBlock(UINT32 group) {
    return group == kPadGroupCore ? g_blocks.corePad : group == kPadGroupWakeup ? g_blocks.wkupPad : 0;
}

// ---- initialisation at OEMInit ------------------------------------------------------

namespace {

BOOL PrcmInit(UINT32 scrm, UINT32 prm, UINT32 cm1, UINT32 cm2) {
    OALMSG(ZONE_FUNCTION, (u"+PrcmInit()\r\n"));
    // 1.
    g_prcmScrm = scrm;
    g_prcmPrm = prm;
    g_prcmCm1 = cm1;
    g_prcmCm2 = cm2;
    // 2. The voltage controller, and the supplies set through its bypass.
    wr(P, 0x1B94, 0x29B18C80);
    wr(P, 0x1B98, 0x3AB78C80);
    wr(P, 0x1B9C, 0x2AA98C80);
    bypass_write(0x55, 0x3A);
    bypass_write(0x5B, 0x29);
    bypass_write(0x61, 0x2A);
    // 3.
    wr(P, 0x1B90, 0x565C62);
    wr(P, 0x1BA4, 0x61212);
    wr(P, 0x1BAC, 0x0B00282C);
    wr(P, 0x1BA8, 8);
    for (UINT32 off : {0x1B34u, 0x1B38u, 0x1B3Cu, 0x1B28u, 0x1B2Cu, 0x1B30u}) wr(P, off, 0x030F030F);
    // 4. The voltage processors: CORE, MPU, MVX.
    const UINT32 vdds[3] = {kVddCore, kVddMpu, kVddMvx};
    const UINT32 limits[3] = {0x26054CCC, 0x39184CCC, 0x33054CCC};
    const UINT32 configs[3] = {0x000C2208, 0x000C3708, 0x000C2F08};
    for (int i = 0; i < 3; ++i) {
        UINT32 vp = PrcmVpBase(vdds[i]);
        wr(P, vp, 0x000C1B08);
        wr(P, vp + 0x08, limits[i]);
        wr(P, vp + 0x10, 0x7304);
        wr(P, vp + 0x14, 0x7301);
        wr(P, vp, configs[i]);
        for (UINT32 bit : {4u, 2u}) {
            set_bits(P, vp, bit);
            clr_bits(P, vp, bit);
        }
    }
    wr(P, 0x1BD0, 0x205);
    wr(P, 0x1BD8, 0x204);
    // 5. Clock defaults.
    wr(C2, 0x1C8, 0);
    wr(C2, CM_L3_2_GPMC_CLKCTRL, 1);
    if (g_blocks.gpmc) OUTREG32(g_blocks.gpmc + 0x10, (INREG32(g_blocks.gpmc + 0x10) & ~0x19u) | 0x11);
    wr(C1, CM_CM1_PROFILING_CLKCTRL, 0);
    wr(C2, CM_CM2_PROFILING_CLKCTRL, 0);
    for (UINT32 off : {0x170u, 0x1B8u, 0x1BCu, 0x130u, 0x138u, 0x13Cu, 0x140u, 0x144u, 0x1F0u, 0x1F4u})
        clr_bits(C1, off, 0x100);
    for (UINT32 off : {0x150u, 0x158u, 0x15Cu, 0x160u, 0x164u, 0x190u, 0x1B4u, 0x1D0u}) clr_bits(C2, off, 0x100);
    // 6.
    PrcmStatusClear(FALSE);
    DomainInitialize();
    ClockInitialize();
    PrcmDeviceInitialize();
    // 7. Context-save blocks; the MPU's interrupt status; core 0's wake-up
    // sources.
    g_ctx = {OALPAtoUA(0x4A002000), OALPAtoUA(0x4C000000), OALPAtoUA(0x4D000000), OALPAtoUA(0x4E000000),
             cm1, cm2, OALPAtoUA(0x5C000000), OALPAtoUA(0x4A100000),
             {OALPAtoUA(0x44000000), OALPAtoUA(0x44800000), OALPAtoUA(0x45000000)},
             {OALPAtoUA(0x4A062000), OALPAtoUA(0x4A064000)}, OALPAtoUA(0x4A000000), OALPAtoUA(0x48000000)};
    wr(P, 0x14, rd(P, 0x14));
    wr(P, 0x10, rd(P, 0x10));
    if (g_blocks.wakeGen0) {
        OUTREG32(g_blocks.wakeGen0 + 0x10, 0xFFFFFEFF);
        for (UINT32 w = 1; w < 4; ++w) OUTREG32(g_blocks.wakeGen0 + 0x10 + 4 * w, 0xFFFFFFFF);
    }
    OALMSG(ZONE_FUNCTION, (u"-PrcmInit()\r\n"));
    return TRUE;
}

} // namespace

BOOL OALPowerInit() {
    OALMSG(ZONE_FUNCTION, (u"+OALPowerInit()\r\n"));
    // 1.
    UINT32 prm = OALPAtoUA(0x4A306000), cm1 = OALPAtoUA(0x4A004000), cm2 = OALPAtoUA(0x4A008000),
           scrm = OALPAtoUA(0x4A30A000);
    g_blocks = {OALPAtoUA(0x4A100000), OALPAtoUA(0x4A31E000), OALPAtoUA(0x4C000000), OALPAtoUA(0x4D000000),
                OALPAtoUA(0x48281000), OALPAtoUA(0x48281400), OALPAtoUA(0x48281800), OALPAtoUA(0x4A326000),
                OALPAtoUA(0x4A328000), OALPAtoUA(0x48240000), OALPAtoUA(0x48243400), OALPAtoUA(0x48243800),
                {OALPAtoUA(0x4A0D9000), OALPAtoUA(0x4A0DB000), OALPAtoUA(0x4A0DD000)},
                OALPAtoUA(0x50000000), OALPAtoUA(0x4A002000)};
    PrcmInit(scrm, prm, cm1, cm2);
    // 2.
    OALPadConfigInit();
    // 3. The four I2C buses (device, controller).
    const UINT32 i2c[4] = {0x48070000, 0x48072000, 0x48060000, 0x48350000};
    for (UINT32 b = 0; b < 4; ++b) OALI2CInit(77 + b, i2c[b]);
    OALMSG(ZONE_FUNCTION, (u"-OALPowerInit()\r\n"));
    return TRUE;
}

// ---- post-initialisation ------------------------------------------------------------

namespace {

// Copies the processor low-power code to RAM and records its entries.
void OALSDRAMFnInit() {
    g_lowPower.code = OALPAtoCA(0x80001000);
    g_lowPower.ram = OALPAtoCA(0x80000000);
    g_lowPower.ocm = OALPAtoUA(0x40300000);
    UINT32 dst = g_lowPower.code;
    for (UINT32 i = 0; i < kLowPowerWords; ++i) OUTREG32(dst + 4 * i, g_lowPowerBlock.w[i]);
    UINT32 mb = dst & 0xFFF00000u;
    OALSetMemoryAttributes(reinterpret_cast<void*>(uintptr_t(mb)), reinterpret_cast<void*>(uintptr_t(0x80000000u)),
                           0x100000, 0x80000805);
    OEMCacheRangeFlush(reinterpret_cast<void*>(uintptr_t(dst)), kLowPowerCodeSize, 0x7F);
    g_lowPower.resume = dst + kLowPowerResumeOffset;
    g_lowPower.cpuLowPower = dst + kLowPowerCpuOffset;
    g_lowPower.sleepClear = dst + kLowPowerSleepClearOffset;
    g_lowPower.secondary = dst + kLowPowerSecondaryOffset;
    g_lowPower.hold = dst + kLowPowerHoldOffset;
}

BOOL PrcmPostInit() {
    OALMSG(ZONE_FUNCTION, (u"+PrcmPostInit()\r\n"));
    // 1.
    PrcmLocksCreate();
    // 2. Interconnect error logging: every agent reports, old logs cleared.
    map_l3();
    for (UINT32 s = 0; s < kL3Agents; ++s) {
        OUTREG32(g_l3Agent[s] + 0x40, 2);
        OUTREG32(g_l3Agent[s] + 0x48, 0xFFFFFFFF);
    }
    for (UINT32 c = 0; c < kL3Collectors; ++c) {
        OUTREG32(g_l3Collector[c] + 0x08, 0x3FFFF);
        OUTREG32(g_l3Collector[c] + 0x10, 0x3FFFF);
    }
    // 3.
    OALSDRAMFnInit();
    // 4. Dependencies and clock-domain states.
    set_bits(P, 0x18, 0x200);
    set_bits(C1, CM_MPU_STATICDEP, 0x6070);
    set_bits(C2, CM_DSS_STATICDEP, 0x70);
    wr(C1, CM_MPU_CLKSTCTRL, 3);
    PrcmClockSetTransitionStateInternal(10, 0);
    PrcmClockSetTransitionStateInternal(8, 0);
    wr(C2, CM_MEMIF_CLKSTCTRL, 3);
    wr(C2, CM_L4CFG_CLKSTCTRL, 3);
    wr(P, 0x1800, 3);
    wr(P, 0x1A00, 3);
    // 5. Wake-up dependencies.
    for (UINT32 off : {0x1738u, 0x1460u, 0x1468u, 0x1470u, 0x1478u, 0x1480u, 0x14A0u, 0x14A8u, 0x14B0u, 0x14B8u,
                       0x588u, 0x628u})
        set_bits(P, off, 1);
    for (UINT32 off : {0x14A0u, 0x14A8u, 0x14B0u, 0x14B8u}) set_bits(P, off, 0x80);
    set_bits(P, 0x1740, 1);
    set_bits(P, 0x1778, 1);
    set_bits(P, 0x1120, 0x80000);
    // 6.
    PrcmGpio2ResetWait();
    clr_bits(C2, CM_L4PER_GPIO2_CLKCTRL, 0x100);
    // 7.
    OALPadWakeRearm();
    // 8. Auxiliary clocks.
    clr_bits(C1, 0x134, 0x100);
    clr_bits(C2, CM_DIV_M3_DPLL_PER, 0x100);
    clr_bits(S, 0x320, 0x100);
    set_bits(S, 0x31C, 0x100);
    OALMSG(ZONE_FUNCTION, (u"PrcmPostInit: AUXCLK3 = 0x%x \r\n", rd(S, 0x31C)));
    // 9.
    UINT32 b = OALPAtoUA(0x4A30C000);
    OUTREG32(b + 0x114, 0x10);
    OUTREG32(b + 0x11C, 0x10);
    // 10.
    PrcmDeviceEnableClocks(kDevGpTimer2, FALSE);
    // 11.
    OUTREG32(g_blocks.sar + 0xD40, 0);
    OUTREG32(g_blocks.sar + 0xD44, 5);
    OUTREG32(g_blocks.sar + 0xD4C, 0);
    // 12.
    g_prcmLocksOn = true;
    OALMSG(ZONE_FUNCTION, (u"-PrcmPostInit()\r\n"));
    return TRUE;
}

} // namespace

BOOL OALPowerPostInit() {
    OALMSG(ZONE_FUNCTION, (u"+OALPowerPostInit\r\n"));
    // 1.
    PrcmPostInit();
    OALI2CPostInit();
    // 2. Adaptive voltage: the sensor clock follows the system clock.
    UINT32 sysclk = rd(P, 0x110);
    AdaptVoltSetSensorClock(sysclk >= 1 && sysclk <= 7 ? 192 : 0);
    for (UINT32 d = 0; d < kVddCount; ++d) AdaptVoltInit(d, g_blocks.avs[d]);
    // 3. The MMC controllers' power settings; then the boot loader's
    // reference on HSMMC1 goes. (A disable at count 0 changes nothing, so
    // when the boot loader left HSMMC1 off no other device's clock-domain
    // reference is taken.)
    const UINT32 mmc[2][2] = {{kDevHsmmc1, 0x4809C000}, {kDevHsmmc2, 0x480B4000}};
    for (const auto& m : mmc) {
        PrcmDeviceEnableClocks(m[0], TRUE);
        OUTREG32(OALPAtoUA(m[1]) + 0x110, 0);
        PrcmDeviceEnableClocks(m[0], FALSE);
    }
    PrcmDeviceEnableClocks(kDevHsmmc1, FALSE);
    // 4. Start-up references of the boot modules.
    for (UINT32 id : {kDevWdTimer2, kDevMailbox, kDevC2c, kDevC2cFw, kDevP1500, kDevSpinlock, kDevHsmmc2})
        PrcmDeviceEnableClocks(id, FALSE);
    // 5. Memory states: MPU, DSP, MVX.
    PrcmDomainSetMemoryState(15, 0x700, 0x700);
    PrcmDomainSetMemoryState(13, 0x700, 0x700);
    PrcmDomainSetMemoryState(12, 0xE00, 0xE00);
    // 6. DPLLs locked with automatic idle: MVX, PER, USB; MPU; ABE.
    for (UINT32 id : {1u, 4u, 5u, 0u, 2u}) {
        PrcmDpllStateInfo info{};
        info.size = sizeof info;
        info.dpllId = id;
        info.mask = 0xFF;
        info.enableMode = 7;
        info.autoIdle = 1;
        if (id == 0) info.bits3_4 = 0x10;
        if (id == 2) {
            info.bits5_7 = 0x20;
            info.bit10 = 1;
            info.bit8 = 1;
        }
        PrcmClockSetDpllState(&info);
    }
    // 7. Idle targets (domain, power state, logic state).
    const UINT32 idle[10][3] = {{4, 1, 4}, {15, 1, 4}, {3, 0, 0}, {8, 1, 4}, {5, 1, 4},
                                {6, 0, 0}, {7, 1, 4}, {11, 0, 4}, {13, 1, 4}, {12, 1, 4}};
    for (const auto& t : idle) PrcmDomainSetPowerState(t[0], t[1], t[2]);
    // 8.
    wr(C1, 0x260, (rd(C1, 0x260) | 8) & ~4u);
    for (UINT32 off : {0x1BB4u, 0x1BB8u, 0x1BC0u, 0x1BC8u}) wr(P, off, 1);
    wr(P, 0x1B0C, 2);
    wr(P, 0x1B14, 3);
    // 9. Pads.
    OUTREG32(g_blocks.corePad + 0x704, 0x84000);
    OUTREG16(g_blocks.corePad + 0x19E, 0x7718);
    OUTREG16(g_blocks.corePad + 0x1A0, 0x7718);
    const UINT32 wk[7][2] = {{0x52, 0x1000}, {0x64, 0x18}, {0x66, 3}, {0x68, 0x103},
                             {0x6A, 0x103}, {0x4A, 0x118}, {0x4C, 0x118}};
    for (const auto& p : wk) OUTREG16(g_blocks.wkupPad + p[0], uint16_t(p[1]));
    // 10.
    OppAdjustForSilicon();
    OALMSG(ZONE_FUNCTION, (u"-OALPowerPostInit\r\n"));
    return TRUE;
}

// ---- the interconnect error check (run by suspend) -------------------------------------

void PrcmInterconnectErrorCheck() {
    map_l3();
    for (UINT32 c = 0; c < kL3Collectors; ++c) {
        for (int debug = 0; debug < 2; ++debug) {
            UINT32 flags = INREG32(g_l3Collector[c] + (debug ? 0x14 : 0x0C));
            for (UINT32 s = 0; s < kL3Agents; ++s) {
                if (!(flags & (1u << s))) continue;
                UINT32 log = g_l3Agent[s] + 0x48, v = INREG32(log);
                if (!(v & 1)) continue;
                if (!(v & 2)) {
                    OALLog(debug ? u"L3 Interconnect Debug Error. clk%d Standard error with source %d\r\n"
                                 : u"L3 Interconnect App Error. clk%d Standard error with source %d\r\n",
                           c, s);
                    OALLog(debug ? u"Clearing L3 Interconnect Debug Error, but firewall error handling is not "
                                   u"implemented\r\n"
                                 : u"Clearing L3 Interconnect App Error, but firewall error handling is not "
                                   u"implemented\r\n");
                } else {
                    OALLog(debug ? u"L3 Interconnect Debug Error. clk%d SRESP error with source %d\r\n"
                                 : u"L3 Interconnect App Error. clk%d SRESP error with source %d\r\n",
                           c, s);
                    OALLog(debug ? u"Clearing L3 Interconnect Debug Error\r\n" : u"Clearing L3 Interconnect App Error\r\n");
                }
                OUTREG32(log, v | 0x80000000u);
            }
        }
    }
}

// Each status word written with its own value; before sleeping SCRM 0x51C
// takes the place of 0x510.
void PrcmStatusClear(BOOL beforeSleep) {
    const UINT32 prm[5] = {0x1B04, 0x314, 0x414, 0x914, 0xF14};
    UINT32 scrm = beforeSleep ? 0x51C : 0x510;
    wr(S, scrm, rd(S, scrm));
    for (UINT32 off : prm) wr(P, off, rd(P, off));
}

UINT32 PrcmLowPowerEntry(UINT32 which) {
    switch (which) {
    case 0: return g_lowPower.resume;
    case 1: return g_lowPower.cpuLowPower;
    case 2: return g_lowPower.sleepClear;
    case 3: return g_lowPower.secondary;
    case 4: return g_lowPower.hold;
    }
    return 0;
}


} // namespace oal
