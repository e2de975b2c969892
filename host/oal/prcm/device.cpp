// Power, reset and clock device management: one record per clocked module,
// switched by reference count, with its clock domain woken and released.
#include "prcm_internal.h"

namespace oal {

namespace {

// One row per module: constant register offsets and masks next to run-time state. Only optOn and
// refCount change after start-up, and that is why the table is not const. clockDomain -1 means no
// domain work is done, and ccOffset 0 means no clock-control register, so enable and disable only
// count. optOn holds the optional clocks wanted, which may differ from what the register shows
// while the module is off.
struct PrcmDeviceInfo {
    UINT32 id;
    const char16_t* name;
    int32_t clockDomain;
    UINT32 reserved;
    UINT32 group;
    UINT32 ccOffset;
    UINT32 optOn;
    UINT32 mode;
    UINT32 optMask;
    UINT32 wakeOffset;
    UINT32 wakeBits;
    UINT32 ctxOffset;
    UINT32 ctxMask;
    int32_t refCount;
};

// Shared by the modules of one domain: refCount is the number of enabled modules in it, and it is
// changed under lock 1 except during PrcmDeviceInitialize. state is only what
// PrcmClockDomainRecordState last stored, not a reading of the hardware.
struct PrcmClockDomainInfo {
    UINT32 group;
    UINT32 offset;     // 0: no state register
    UINT32 staticDep;  // bits in CM_MPU_STATICDEP
    UINT32 state;
    int32_t refCount;
};

constexpr UINT32 W = 1, C = 2;  // the device has a wake-up dependency / context register
constexpr UINT32 P = kPrcmGroupPrm, C1 = kPrcmGroupCm1, C2 = kPrcmGroupCm2;

// For CM devices the wake-up dependency sits at the same offset in PRM and
// the context register 4 bytes above it; for PRM devices 0x100 and 0xFC
// below the clock control.
constexpr PrcmDeviceInfo dev(UINT32 id, const char16_t* name, int32_t dom, UINT32 grp, UINT32 off, UINT32 mode,
                             UINT32 optMask, UINT32 flags, UINT32 optOn = 0) {
    // Worked through: GPTIMER1 (PRM, 0x1840) gets wake-up 0x1740 and context 0x1744, while UART3
    // (CM2, 0x1550) gets 0x1550 and 0x1554. EMU has offset 0, so all its offsets and its group
    // stay 0 and no register is touched for it.
    UINT32 wake = 0, ctx = 0;
    if (off && (flags & W)) wake = grp == P ? off - 0x100 : off;
    if (off && (flags & C)) ctx = grp == P ? off - 0xFC : off + 4;
    return PrcmDeviceInfo{id, name, dom, 7, off ? grp : 0, off, optOn, mode, optMask, wake,
                          UINT32(wake ? 1 : 0), ctx, UINT32(ctx ? 1 : 0), 0};
}

// The name is stringized rather than used as an identifier, which is why an entry such as
// 32KTIMER, starting with a digit, is accepted.
#define D(id, n, ...) dev(id, u"XAVO_DEVICE_" #n, __VA_ARGS__)
// Row position must equal the id: callers index this array by device id, while
// ClockDomainReference compares the id field. Insert a row in the middle and every later id, the
// constants below and the ids skipped in PrcmDeviceInitialize must move with it.
PrcmDeviceInfo g_prcmDevices[kPrcmDeviceSlots] = {
    D(0, L4WKUP, 2, P, 0x1820, 1, 0, 0), D(1, WDTIMER2, 2, P, 0x1830, 2, 0, W | C),
    D(2, GPIO1, 2, P, 0x1838, 1, 0x100, W | C), D(3, GPTIMER1, 2, P, 0x1840, 2, 0, W | C),
    D(4, 32KTIMER, 2, P, 0x1850, 1, 0, C), D(5, SARRAM, 2, P, 0x1860, 1, 0, C),
    D(6, KEYBOARD, 2, P, 0x1878, 2, 0, W | C), D(7, BANDGAP, 2, P, 0x1888, 0, 0x100, 0),
    D(8, EMU, 1, P, 0, 0, 0, 0), D(9, DEBUGSS, 1, P, 0x1A20, 1, 0, C),
    D(10, MPU, 21, C1, 0x320, 1, 0, C), D(11, DSP, 20, C1, 0x420, 1, 0, C),
    D(12, L4ABE, 18, C1, 0x520, 1, 0, 0), D(13, AESS, 18, C1, 0x528, 2, 0, C),
    D(14, MCPDM, 18, C1, 0x530, 2, 0, W | C), D(15, DMIC, 18, C1, 0x538, 2, 0, W | C),
    D(16, MCASP, 18, C1, 0x540, 2, 0, W | C), D(17, MCBSP1, 18, C1, 0x548, 2, 0, W | C),
    D(18, MCBSP2, 18, C1, 0x550, 2, 0, W | C), D(19, MCBSP3, 18, C1, 0x558, 2, 0, W | C),
    D(20, SLIMBUS1, 18, C1, 0x560, 2, 0xF00, W | C), D(21, GPTIMER5, 18, C1, 0x568, 2, 0, W | C),
    D(22, GPTIMER6, 18, C1, 0x570, 2, 0, W | C), D(23, GPTIMER7, 18, C1, 0x578, 2, 0, W | C),
    D(24, GPTIMER8, 18, C1, 0x580, 2, 0, W | C), D(25, WDTIMER3, 18, C1, 0x588, 2, 0, W | C),
    D(26, AVT_MPU, 3, C2, 0x628, 2, 0, W | C), D(27, AVT_DSP, 3, C2, 0x630, 2, 0, W | C),
    D(28, AVT_CORE, 3, C2, 0x638, 2, 0, W | C), D(29, L3_1, 10, C2, 0x720, 1, 0, C),
    D(30, L3_2, 8, C2, 0x820, 1, 0, C), D(31, GPMC, 8, C2, 0x828, 1, 0, C),
    D(32, OCMC_RAM, 8, C2, 0x830, 1, 0, C), D(33, MPU_M3, 7, C2, 0x920, 1, 0, C),
    D(34, SDMA, -1, C2, 0xA20, 1, 0, C), D(35, DMM, 6, C2, 0xB20, 1, 0, C),
    D(36, EMIF_FW, 6, C2, 0xB28, 1, 0, C), D(37, EMIF_1, 6, C2, 0xB30, 1, 0, C),
    D(38, EMIF_2, 6, C2, 0xB38, 1, 0, C), D(39, EMIF_DLL, 6, C2, 0xB40, 0, 0x100, C),
    D(40, C2C, 11, C2, 0xC20, 1, 0, C), D(41, C2C_FW, 11, C2, 0xC30, 1, 0, C),
    D(42, L4_CFG, 5, C2, 0xD20, 1, 0, C), D(43, SPINLOCK, 5, C2, 0xD28, 1, 0, C),
    D(44, MAILBOX, 5, C2, 0xD30, 1, 0, C), D(45, SAR_ROM, 5, C2, 0xD38, 1, 0, C),
    D(46, L3_3, 9, C2, 0xE20, 1, 0, C), D(47, L3_INSTR, 9, C2, 0xE28, 1, 0, C),
    D(48, INTRCONN_WP1, 9, C2, 0xE40, 1, 0, C), D(49, MVXHD, 19, C2, 0xF20, 1, 0, C),
    D(50, SL2, 19, C2, 0xF28, 1, 0, C), D(51, ISS, 4, C2, 0x1020, 2, 0x100, C),
    D(52, FDIF, 4, C2, 0x1028, 2, 0, C), D(53, DSS, 13, C2, 0x1120, 2, 0x500, W | C),
    D(54, SGX, 14, C2, 0x1220, 2, 0, C), D(55, HSMMC1, 15, C2, 0x1328, 2, 0, W | C),
    D(56, HSMMC2, 15, C2, 0x1330, 2, 0, W | C), D(57, HSI, 15, C2, 0x1338, 1, 0, W | C),
    D(58, HSUSBHOST, 15, C2, 0x1358, 2, 0xFF00, W | C), D(59, HSUSBOTG, 15, C2, 0x1360, 1, 0xFF00, W | C, 0x100),
    D(60, HSUSBTLL, 15, C2, 0x1368, 1, 0x700, W | C), D(61, P1500, 15, C2, 0x1378, 2, 0, C),
    D(62, FSUSB, 15, C2, 0x13D0, 2, 0, W | C), D(63, USBPHY, 15, C2, 0x13E0, 1, 0x100, C),
    D(64, GPTIMER10, 16, C2, 0x1428, 2, 0, W | C), D(65, GPTIMER11, 16, C2, 0x1430, 2, 0, W | C),
    D(66, GPTIMER2, 16, C2, 0x1438, 2, 0, W | C), D(67, GPTIMER3, 16, C2, 0x1440, 2, 0, W | C),
    D(68, GPTIMER4, 16, C2, 0x1448, 2, 0, W | C), D(69, GPTIMER9, 16, C2, 0x1450, 2, 0, W | C),
    D(70, ELM, 16, C2, 0x1458, 1, 0, C), D(71, GPIO2, 16, C2, 0x1460, 1, 0x100, W | C),
    D(72, GPIO3, 16, C2, 0x1468, 1, 0x100, W | C), D(73, GPIO4, 16, C2, 0x1470, 1, 0x100, W | C),
    D(74, GPIO5, 16, C2, 0x1478, 1, 0x100, W | C), D(75, GPIO6, 16, C2, 0x1480, 1, 0x100, W | C),
    D(76, HDQ1W, 16, C2, 0x1488, 2, 0, C), D(77, I2C1, 16, C2, 0x14A0, 2, 0, W | C),
    D(78, I2C2, 16, C2, 0x14A8, 2, 0, W | C), D(79, I2C3, 16, C2, 0x14B0, 2, 0, W | C),
    D(80, I2C4, 16, C2, 0x14B8, 2, 0, W | C), D(81, L4PER, 16, C2, 0x14C0, 1, 0, 0),
    D(82, MCBSP4, 16, C2, 0x14E0, 2, 0, W | C), D(83, MCSPI1, 16, C2, 0x14F0, 2, 0, W | C),
    D(84, MCSPI2, 16, C2, 0x14F8, 2, 0, W | C), D(85, MCSPI3, 16, C2, 0x1500, 2, 0, W | C),
    D(86, MCSPI4, 16, C2, 0x1508, 2, 0, W | C), D(87, MMCSD3, 16, C2, 0x1520, 2, 0, W | C),
    D(88, MMCSD4, 16, C2, 0x1528, 2, 0, W | C), D(89, SLIMBUS2, 16, C2, 0x1538, 2, 0x700, W | C),
    D(90, UART1, 16, C2, 0x1540, 2, 0, W | C), D(91, UART2, 16, C2, 0x1548, 2, 0, W | C),
    D(92, UART3, 16, C2, 0x1550, 2, 0, W | C), D(93, UART4, 16, C2, 0x1558, 2, 0, W | C),
    D(94, MMCSD5, 16, C2, 0x1560, 2, 0, W | C),
};
#undef D

// Indexed by the clockDomain number of the device rows. Rows 0, 2 and 17 have no state register. A
// staticDep of 0 means the domain needs no bit in CM_MPU_STATICDEP when its first module is
// enabled.
PrcmClockDomainInfo g_prcmClockDomains[kPrcmClockDomains] = {
    {0, 0, 0, 0, 0},          {P, 0x1A00, 0, 0, 0},     {0, 0, 0, 0, 0},          {C2, 0x600, 0, 0, 0},
    {C2, 0x1000, 0, 0, 0},    {C2, 0xD00, 0x1000, 0, 0}, {C2, 0xB00, 0x10, 0, 0}, {C2, 0x900, 0x1, 0, 0},
    {C2, 0x800, 0x40, 0, 0},  {C2, 0xE00, 0, 0, 0},     {C2, 0x700, 0x20, 0, 0},  {C2, 0xC00, 0, 0, 0},
    {C2, 0xA00, 0, 0, 0},     {C2, 0x1100, 0x100, 0, 0}, {C2, 0x1200, 0x400, 0, 0}, {C2, 0x1300, 0x80, 0, 0},
    {C2, 0x1400, 0, 0, 0},    {0, 0, 0, 0, 0},          {C1, 0x500, 0x8, 0, 0},   {C2, 0xF00, 0x4, 0, 0},
    {C1, 0x400, 0x2, 0, 0},   {C1, 0x300, 0, 0, 0},
};

// These repeat row numbers of g_prcmDevices for the modules that need special steps, so they must
// follow any renumbering of the table.
constexpr UINT32 kDevDsp = 11, kDevMcpdm = 14, kDevDmic = 15, kDevMpuM3 = 33, kDevIss = 51, kDevDss = 53;
// Offsets only: the group must be given with each access. The first two are used with CM1, the
// third with CM2, and 0x530 is also the clock control of device 14.
constexpr UINT32 CM_CLKSEL_ABE = 0x108, CM1_ABE_PDM_CLKCTRL = 0x530, CM_DIV_M3_DPLL_PER = 0x154;
constexpr UINT32 CM_MPU_STATICDEP = 0x304, CM_L4PER_CLKSTCTRL = 0x1400, CM_L4PER_MCSPI1_CLKCTRL = 0x14F0;
// With 330 ticks being about 10 ms, as the disable path notes, 32768 ticks come to about one
// second.
constexpr UINT32 kAccessTicks = 32768, kIdleTicks = 330;

// True only while PrcmClockDomainSetForceMode runs. It stops ClockDomainRelease from putting
// domain 16 to sleep in the middle of that sequence.
bool g_forceModeChange = false;

// A group without a base yields 0 instead of a bare offset, so a caller can test the result before
// using it as an address.
UINT32 reg_of(UINT32 group, UINT32 off) {
    UINT32 base = PrcmGetRegisterGroup(group);
    return base ? base + off : 0;
}
constexpr auto rd = PrcmRead;
constexpr auto wr = PrcmWrite;
// Bits 17:16 of the clock control. Enabling waits for 0, disabling for 2 or more; a register value
// of 0x00030000 gives 3.
UINT32 idle_status(const PrcmDeviceInfo& d) { return (rd(d.group, d.ccOffset) >> 16) & 3; }

// Called for a module's first enable, after its mode has been written, because the wait below
// watches that module's own status. Takes lock 1 while the caller holds lock 0; keep that order
// everywhere to avoid a deadlock.
void ClockDomainReference(PrcmDeviceInfo& d) {
    if (d.clockDomain < 0 || d.clockDomain >= int32_t(kPrcmClockDomains)) return;
    UINT32 dom = UINT32(d.clockDomain);
    PrcmClockDomainInfo& cd = g_prcmClockDomains[dom];
    PrcmLock(1);
    // Only the first user of the domain sets the dependency, and the write is skipped when the
    // bits are already there. It comes before the wake-up, mirroring the release, which drops it
    // last.
    if (cd.refCount == 0 && cd.staticDep && (rd(C1, CM_MPU_STATICDEP) & cd.staticDep) != cd.staticDep)
        wr(C1, CM_MPU_STATICDEP, rd(C1, CM_MPU_STATICDEP) | cd.staticDep);
    // Requested for each newly enabled module, not just the first in the domain. The wait and the
    // move to state 3 depend on the result being nonzero.
    if (PrcmClockSetTransitionStateInternal(dom, 2)) {
        // The domain is held in state 2 until the module reports ready. Devices 33 and 11 are not
        // waited for, so a caller cannot take their readiness from a finished enable.
        if (d.id != kDevMpuM3 && d.id != kDevDsp) PrcmWait(kAccessTicks, [&] { return idle_status(d) == 0; });
        // Domain 4, used by ISS and FDIF, is the exception: it is left in the state requested
        // last, here 2 and on release 1.
        if (dom != 4) PrcmClockSetTransitionStateInternal(dom, 3);
    }
    // A read-modify-write under lock 1. Modules without the W flag have offset 0 and skip it.
    if (d.wakeOffset) wr(P, d.wakeOffset, rd(P, d.wakeOffset) | d.wakeBits);
    ++cd.refCount;
    PrcmUnlock(1);
}

// Undoes ClockDomainReference. With UART1 and UART3 alone in domain 16, disabling UART1 takes the
// count from 2 to 1 and clears just its wake-up bit; disabling UART3 brings it to 0, and then the
// domain is requested into state 1 and on to 3.
void ClockDomainRelease(PrcmDeviceInfo& d) {
    if (d.clockDomain < 0 || d.clockDomain >= int32_t(kPrcmClockDomains)) return;
    UINT32 dom = UINT32(d.clockDomain);
    PrcmClockDomainInfo& cd = g_prcmClockDomains[dom];
    PrcmLock(1);
    // The count stops at zero, so an extra release cannot make it negative and hide the next first
    // user.
    if (cd.refCount > 0) --cd.refCount;
    if (d.wakeOffset) wr(P, d.wakeOffset, rd(P, d.wakeOffset) & ~d.wakeBits);
    if (cd.refCount == 0 && !(dom == 16 && g_forceModeChange)) {
        PrcmClockSetTransitionStateInternal(dom, 1);
        if (dom != 4) PrcmClockSetTransitionStateInternal(dom, 3);
        // The dependency goes only after the domain has been released, and only when all its bits
        // are still set.
        if (cd.staticDep && (rd(C1, CM_MPU_STATICDEP) & cd.staticDep) == cd.staticDep)
            wr(C1, CM_MPU_STATICDEP, rd(C1, CM_MPU_STATICDEP) & ~cd.staticDep);
    }
    PrcmUnlock(1);
}

} // namespace

// Returns 0 both for an unknown domain and for one without a state register, so callers must check
// before accessing the result.
UINT32 PrcmClockDomainStateRegister(UINT32 domain) {
    if (domain >= kPrcmClockDomains || !g_prcmClockDomains[domain].offset) return 0;
    return reg_of(g_prcmClockDomains[domain].group, g_prcmClockDomains[domain].offset);
}
// Bookkeeping only: no register is written, and an unknown domain is ignored.
void PrcmClockDomainRecordState(UINT32 domain, UINT32 state) {
    if (domain < kPrcmClockDomains) g_prcmClockDomains[domain].state = state;
}
// Zero means either an unused or an unknown domain. No lock is taken, so the number may be out of
// date once returned.
int32_t PrcmClockDomainRefCount(UINT32 domain) {
    return domain < kPrcmClockDomains ? g_prcmClockDomains[domain].refCount : 0;
}

// Calls nest: hardware is touched only when the count goes from 0 to 1 or from 1 to 0. Two enables
// and one disable leave the module running with a count of 1. Lock 0 is held throughout, including
// the waits. FALSE means only an unknown id; a time-out in a wait is not reported.
BOOL PrcmDeviceEnableClocks(UINT32 devId, BOOL bEnable) {
    if (devId >= kPrcmDeviceCount) return FALSE;
    PrcmLock(0);
    PrcmDeviceInfo& d = g_prcmDevices[devId];
    if (!bEnable && d.refCount == 0) {
        // A disable without an enable would release a clock-domain reference
        // that another device holds: nothing changes.
        OALMSG(ZONE_WARN, (u"WARN: PrcmDeviceEnableClocks: device %d is not enabled\r\n", devId));
        PrcmUnlock(0);
        return TRUE;
    }
    d.refCount += bEnable ? 1 : -1;
    if (d.ccOffset) {
        if (bEnable && d.refCount == 1) {
            // These two modules share the pad clock bit, so whichever is enabled first sets it,
            // with a settling delay before the module's mode is written.
            if (devId == kDevMcpdm || devId == kDevDmic) {
                wr(C1, CM_CLKSEL_ABE, rd(C1, CM_CLKSEL_ABE) | 0x100);
                OALBusyWait(200);
            } else if (devId == kDevIss) {
                wr(C2, CM_DIV_M3_DPLL_PER, rd(C2, CM_DIV_M3_DPLL_PER) | 0x100);
            }
            UINT32 old = rd(d.group, d.ccOffset);
            // Replaces the mode and the optional clock bits and keeps the rest. For GPIO2 with
            // optOn 0x100 and an old value of 0x00030000, the result is 0x00030101.
            wr(d.group, d.ccOffset, d.mode | d.optOn | (old & ~(3u | d.optMask)));
            ClockDomainReference(d);
        } else if (!bEnable && d.refCount == 0) {
            // Only the mode goes off here; the optional clocks must keep running until the module
            // has gone idle further down.
            wr(d.group, d.ccOffset, rd(d.group, d.ccOffset) & ~d.mode);
            // Zero stands for "no partner", which works because device 0 is never one of the pair.
            // The shared clock is cut only when the partner's count is zero too.
            UINT32 other = devId == kDevMcpdm ? kDevDmic : devId == kDevDmic ? kDevMcpdm : 0;
            if (other && g_prcmDevices[other].refCount == 0) {
                // The pad clocks go off once the port is disabled (a time-out
                // of about 10 ms, as for the optional clocks).
                PrcmWait(kIdleTicks, [] { return ((rd(C1, CM1_ABE_PDM_CLKCTRL) >> 16) & 3) == 3; });
                wr(C1, CM_CLKSEL_ABE, rd(C1, CM_CLKSEL_ABE) & ~0x500u);
                OALBusyWait(200);
            }
            if (devId == kDevIss) wr(C2, CM_DIV_M3_DPLL_PER, rd(C2, CM_DIV_M3_DPLL_PER) & ~0x100u);
            // Modules without optional clocks skip the wait. For the others the clocks are cut
            // after the idle status reaches 2, or after the time-out. optOn is not altered, so the
            // next enable brings the same clocks back.
            if (d.optMask) {
                PrcmWait(kIdleTicks, [&] { return idle_status(d) >= 2; });
                wr(d.group, d.ccOffset, rd(d.group, d.ccOffset) & ~d.optMask);
            }
            // Last, so that the domain is released only after the module's own clocks have been
            // dealt with.
            ClockDomainRelease(d);
        }
    }
    PrcmUnlock(0);
    return TRUE;
}

// Fails without changing anything if the mask names a clock the module does not have: 0x300 is
// refused for GPIO2, whose optMask is 0x100. The register is written even when the module's count
// is zero, and the choice is remembered for later enables.
BOOL PrcmDeviceSetOptionalClocks(UINT32 devId, UINT32 ffOptClks, UINT32 ffOptMask) {
    if (devId >= kPrcmDeviceCount) return FALSE;
    PrcmDeviceInfo& d = g_prcmDevices[devId];
    if (ffOptMask & ~d.optMask) return FALSE;
    PrcmLock(0);
    if (d.ccOffset) {
        // Clocks outside ffOptMask keep their setting. For HSUSBTLL with optOn 0x100, ffOptClks
        // 0x200 and ffOptMask 0x300 give 0x200.
        d.optOn = ffOptClks | (d.optOn & ~ffOptMask);
        wr(d.group, d.ccOffset, (rd(d.group, d.ccOffset) & ~d.optMask) | (d.optOn & d.optMask));
    }
    PrcmUnlock(0);
    return TRUE;
}

// Reads the register, not optOn, so a disabled module can show 0 although clocks are remembered
// for it. An unknown id also gives 0.
UINT32 PrcmDeviceGetOptionalClocks(UINT32 devId) {
    if (devId >= kPrcmDeviceCount || !g_prcmDevices[devId].ccOffset) return 0;
    PrcmLock(0);
    UINT32 v = rd(g_prcmDevices[devId].group, g_prcmDevices[devId].ccOffset) & 0xFF00;
    PrcmUnlock(0);
    return v;
}

BOOL PrcmDeviceSetSourceClocks(UINT32 devId, UINT32 count, UINT32*) {
    OALMSG(ZONE_FUNCTION, (u"PrcmDeviceSetSourceClocks(%d, %d)\r\n", devId, count));
    return devId < kPrcmDeviceCount;
}

BOOL PrcmDeviceGetSourceClockInfo(UINT32 devId) {
    OALMSG(ZONE_FUNCTION, (u"PrcmDeviceGetSourceClockInfo(%d)\r\n", devId));
    return devId < kPrcmDeviceCount;
}

// TRUE means the context was kept. Unknown devices and those without a context register also give
// TRUE, so here a bad id does not show up as a failure.
BOOL PrcmDeviceGetContextState(UINT32 devId, BOOL bSet) {
    if (devId >= kPrcmDeviceCount || !g_prcmDevices[devId].ctxOffset) return TRUE;
    UINT32 off = g_prcmDevices[devId].ctxOffset;
    UINT32 v = rd(P, off);
    // Writes back exactly what was read, so only flags already seen are written as ones. The
    // result comes from the value read before this write.
    if (bSet) wr(P, off, v);
    return (v & 3) == 0;
}

// Drives domain 16 directly through its registers, without changing the reference count of the
// domain or of device 83, whose clock control is the one written here. The flag is raised for the
// whole sequence.
BOOL PrcmClockDomainSetForceMode(BOOL bForce) {
    g_forceModeChange = true;
    if (bForce) {
        wr(C2, CM_L4PER_CLKSTCTRL, 2);
        wr(C2, CM_L4PER_CLKSTCTRL, 3);
        wr(C1, CM_MPU_STATICDEP, rd(C1, CM_MPU_STATICDEP) | 0x2000);
        // Comes after the domain has been woken. The read that follows discards its value; the
        // access itself is what matters.
        wr(C2, CM_L4PER_MCSPI1_CLKCTRL, 2);
        (void)rd(C2, CM_L4PER_MCSPI1_CLKCTRL);
    } else {
        wr(C2, CM_L4PER_MCSPI1_CLKCTRL, 0);
        // The domain is put to sleep only when no enabled module counts on it; otherwise just the
        // clock control is switched off.
        if (g_prcmClockDomains[16].refCount == 0) {
            wr(C2, CM_L4PER_CLKSTCTRL, 1);
            wr(C2, CM_L4PER_CLKSTCTRL, 3);
        }
    }
    g_forceModeChange = false;
    return TRUE;
}

// The four outputs are optional, but enabled and optClocks are filled only when both are given and
// the device has a clock control. Otherwise they keep the caller's values, so set them beforehand.
BOOL PrcmDeviceGetEnabledState(UINT32 devId, BOOL* enabled, UINT32* optClocks, UINT32* optMask, int32_t* refCount) {
    if (devId >= kPrcmDeviceCount) return FALSE;
    PrcmLock(0);
    const PrcmDeviceInfo& d = g_prcmDevices[devId];
    if (optMask) *optMask = d.optMask;
    if (refCount) *refCount = d.refCount;
    if (d.ccOffset && enabled && optClocks) {
        UINT32 v = rd(d.group, d.ccOffset);
        // Mode 2 counts as enabled by itself, mode 1 only with a reference, since a module can be
        // left in mode 1 without any user.
        UINT32 mode = v & 3;
        *enabled = (mode == 1 && d.refCount > 0) || mode == 2;
        // All ones reports that the register and the remembered choice differ. GPIO2 with optOn
        // 0x100 shows this after its last disable, when the register bit is cleared but optOn is
        // kept.
        UINT32 opt = v & d.optMask;
        *optClocks = opt != (d.optOn & d.optMask) ? 0xFFFFFFFFu : opt;
    }
    PrcmUnlock(0);
    return TRUE;
}

// Takes over the state found at start: modules already running get a reference, so that a later
// disable can really switch them off. It adds to the counts and takes no lock, so run it once,
// before other callers use the table.
void PrcmDeviceInitialize() {
    for (UINT32 i = 0; i < kPrcmDeviceCount; ++i) {
        PrcmDeviceInfo& d = g_prcmDevices[i];
        UINT32 v = d.ccOffset ? rd(d.group, d.ccOffset) : 0;
        // The running optional clocks replace the table's defaults, such as the 0x100 of HSUSBOTG.
        if (d.ccOffset) d.optOn = v & 0xFF00;
        if (d.ctxOffset) wr(P, d.ctxOffset, rd(P, d.ctxOffset));
        // A mode of 0 means the module is off and gets no reference. DSS is left uncounted even
        // when it is running.
        if (!d.ccOffset || i == kDevDss || !(v & 3)) continue;
        // ELM, GPIO2 to GPIO6 and L4PER also start at zero, whatever their mode, so their first
        // enable goes through the full sequence.
        if (i == 70 || (i >= 71 && i <= 75) || i == 81) continue;
        ++d.refCount;
        // Module and domain counts must rise together, or a later release would let the domain
        // sleep under a running module. The check keeps SDMA, with domain -1, from indexing before
        // the array.
        if (d.clockDomain >= 0) ++g_prcmClockDomains[d.clockDomain].refCount;
    }
}

// ---- the management table and the device handlers ----------------------------------

namespace {
// Callers receive a raw copy and find each function by position, so the order and signatures of
// the members are a binary interface.
struct PrcmDeviceManagementTable_t {
    BOOL (*enableClocks)(UINT32, BOOL);
    BOOL (*setOptionalClocks)(UINT32, UINT32, UINT32);
    UINT32 (*getOptionalClocks)(UINT32);
    BOOL (*setSourceClocks)(UINT32, UINT32, UINT32*);
    BOOL (*getContextState)(UINT32, BOOL);
    BOOL (*updatePadState)(UINT32, UINT32, UINT32, BOOL);
    BOOL (*setForceMode)(BOOL);
};
// Seven pointers of 4 bytes: this holds the layout to a 32-bit build and catches an added or
// removed member.
static_assert(sizeof(PrcmDeviceManagementTable_t) == 28);
const PrcmDeviceManagementTable_t g_prcmDeviceTable = {
    PrcmDeviceEnableClocks,    PrcmDeviceSetOptionalClocks, PrcmDeviceGetOptionalClocks, PrcmDeviceSetSourceClocks,
    PrcmDeviceGetContextState, PrcmDeviceUpdatePadState,    PrcmClockDomainSetForceMode,
};
} // namespace

BOOL OALIoCtlPrcmDeviceGetDeviceManagementTable(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmDeviceGetDeviceManagementTable\r\n"));
    BOOL rc = FALSE;
    // A larger buffer is accepted. On failure neither the buffer nor outUsed is touched.
    if (out && outSize >= sizeof g_prcmDeviceTable) {
        __builtin_memcpy(out, &g_prcmDeviceTable, sizeof g_prcmDeviceTable);
        if (outUsed) *outUsed = sizeof g_prcmDeviceTable;
        rc = TRUE;
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmDeviceGetDeviceManagementTable(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlPrcmDeviceGetDeviceStatus(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmDeviceGetDeviceStatus\r\n"));
    BOOL rc = FALSE;
    // Both sizes must match exactly; a wrong size returns FALSE and leaves outUsed as it was.
    if (in && inSize == 4 && out && outSize == 16) {
        UINT32 id;
        // Copied bytewise because nothing guarantees that the caller's buffer is aligned for a
        // 32-bit read.
        __builtin_memcpy(&id, in, 4);
        // Four 32-bit fields make the 16 bytes copied out. Zeroing them matters for a device
        // without a clock control, whose enabled and optClocks are not filled by the query.
        struct {
            BOOL enabled;
            UINT32 optClocks, optMask;
            int32_t refCount;
        } st{};
        rc = PrcmDeviceGetEnabledState(id, &st.enabled, &st.optClocks, &st.optMask, &st.refCount);
        if (rc) __builtin_memcpy(out, &st, 16);
        if (outUsed) *outUsed = rc ? 16 : 0;
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmDeviceGetDeviceStatus(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlPrcmDeviceGetSourceClockInfo(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize,
                                          UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlPrcmDeviceGetSourceClockInfo\r\n"));
    BOOL rc = FALSE;
    if (in && inSize == 4 && out && outSize == 40) {
        UINT32 id;
        __builtin_memcpy(&id, in, 4);
        // Nothing is written to the output buffer, so the used size is 0 whatever the id.
        if (outUsed) *outUsed = 0;
        rc = PrcmDeviceGetSourceClockInfo(id);
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlPrcmDeviceGetSourceClockInfo(rc = %d)\r\n", rc));
    return rc;
}

// ---- the device dump ------------------------------------------------------------------

namespace {
struct DumpReg {
    UINT32 group, offset, value;
    const char16_t* name;
};
// The value column is filled by PrcmDeviceDumpSnapshot. Keep the array size equal to the number of
// rows: a spare element would have a null name that the print passes on.
DumpReg g_dumpRegs[32] = {
    {C2, 0x180, 0, u"CM_CLKMODE_DPLL_USB"},        {C2, 0x184, 0, u"CM_IDLEST_DPLL_USB"},
    {C2, 0x188, 0, u"CM_AUTOIDLE_DPLL_USB"},       {C2, 0x18C, 0, u"CM_CLKSEL_DPLL_USB"},
    {C2, 0x190, 0, u"CM_DIV_M2_DPLL_USB"},         {C2, 0x1A8, 0, u"CM_SSC_DELTAMSTEP_DPLL_USB"},
    {C2, 0x1AC, 0, u"CM_SSC_MODFREQDIV_DPLL_USB"}, {C2, 0x1B4, 0, u"CM_CLKDCOLDO_DPLL_USB"},
    {C2, 0x1358, 0, u"CM_L3INIT_HSUSBHOST_CLKCTRL"}, {C2, 0x1360, 0, u"CM_L3INIT_HSUSBOTG_CLKCTRL"},
    {C2, 0x1368, 0, u"CM_L3INIT_HSUSBTLL_CLKCTRL"}, {C2, 0x13D0, 0, u"CM_L3INIT_FSUSB_CLKCTRL"},
    {C2, 0x13E0, 0, u"CM_L3INIT_USBPHY_CLKCTRL"},  {P, 0x1300, 0, u"PM_L3INIT_PWRSTCTRL"},
    {P, 0x1304, 0, u"PM_L3INIT_PWRSTST"},          {C2, 0xB20, 0, u"CM_MEMIF_DMM_CLKCTRL"},
    {C2, 0xB28, 0, u"CM_MEMIF_EMIF_FW_CLKCTRL"},   {C2, 0xB30, 0, u"CM_MEMIF_EMIF_1_CLKCTRL"},
    {C2, 0xB38, 0, u"CM_MEMIF_EMIF_2_CLKCTRL"},    {C2, 0xB40, 0, u"CM_MEMIF_DLL_CLKCTRL"},
    {C2, 0xC20, 0, u"CM_C2C_SAD2D_CLKCTRL"},       {C2, 0xC30, 0, u"CM_C2C_SAD2D_FW_CLKCTRL"},
    {C2, 0xD20, 0, u"CM_L4CFG_L4_CFG_CLKCTRL"},    {C2, 0xD28, 0, u"CM_L4CFG_HW_SEM_CLKCTRL"},
    {C2, 0xD30, 0, u"CM_L4CFG_MAILBOX_CLKCTRL"},   {C2, 0xD38, 0, u"CM_L4CFG_SAR_ROM_CLKCTRL"},
    {C2, 0xE20, 0, u"CM_L3INSTR_L3_3_CLKCTRL"},    {C2, 0xE28, 0, u"CM_L3INSTR_L3_INSTR_CLKCTRL"},
    {C2, 0xE40, 0, u"CM_L3INSTR_INTRCONN_WP1_CLKCTRL"}, {C2, 0x1550, 0, u"CM_L4PER_UART3_CLKCTRL"},
    {C2, 0xB00, 0, u"CM_MEMIF_CLKSTCTRL"},         {P, 0x1B30, 0, u"PRM_VOLTCTRL"},
};
int32_t g_dumpRefCounts[kPrcmDeviceSlots];
} // namespace

// Captures registers and counts separately from printing, so the slow output does not alter what
// is reported. No lock is taken, so a concurrent enable can fall between two readings.
void PrcmDeviceDumpSnapshot() {
    for (DumpReg& r : g_dumpRegs) r.value = rd(r.group, r.offset);
    for (UINT32 i = 0; i < kPrcmDeviceSlots; ++i) g_dumpRefCounts[i] = g_prcmDevices[i].refCount;
}

// Shows the latest snapshot, not the present state. Before the first snapshot all register values
// print as 0 and no device is listed.
void PrcmDeviceDumpPrint() {
    OALLog(u"DumpPrcmTreePrint ----------\r\n");
    for (const DumpReg& r : g_dumpRegs) OALLog(u"%s = 0x%x\r\n", r.name, r.value);
    OALLog(u"PrcmDeviceMap: RefCount -----\r\n");
    // Devices with a zero count are left out. The index is shared with g_prcmDevices, from which
    // the name is taken.
    for (UINT32 i = 0; i < kPrcmDeviceSlots; ++i)
        if (g_dumpRefCounts[i]) OALLog(u"%s    RefCnt = %d\r\n", g_prcmDevices[i].name, g_dumpRefCounts[i]);
}

} // namespace oal
