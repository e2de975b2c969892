// System power states and suspend: the next and default states that
// drivers choose, PrcmSuspend with the context it saves for the deep state
// and restores after it, the suspend report, and the context and debug
// codes.
#include <initializer_list>

#include "context_tables.h"

namespace oal {

namespace {

constexpr UINT32 P = kPrcmGroupPrm, C1 = kPrcmGroupCm1, C2 = kPrcmGroupCm2;
constexpr auto rd = PrcmRead;
constexpr auto wr = PrcmWrite;
void set_bits(UINT32 g, UINT32 off, UINT32 m) { wr(g, off, rd(g, off) | m); }
void clr_bits(UINT32 g, UINT32 off, UINT32 m) { wr(g, off, rd(g, off) & ~m); }

constexpr UINT32 RM_L3_1_L3_1_CONTEXT = 0x724, RM_L3_2_L3_2_CONTEXT = 0x824, RM_L3_2_GPMC_CONTEXT = 0x82C,
                 RM_L3_2_OCMC_RAM_CONTEXT = 0x834, PRM_IO_PMCTRL = 0x1B20;
constexpr UINT32 CM_L3INIT_HSUSBHOST_CLKCTRL = 0x1358, CM_L3INIT_HSUSBTLL_CLKCTRL = 0x1368;
constexpr UINT32 CM_CLKMODE_DPLL_USB = 0x180, CM_AUTOIDLE_DPLL_USB = 0x188, CM_CLKDCOLDO_DPLL_USB = 0x1B4;
constexpr UINT32 kDevGpTimer1 = 3, kDevHsUsbHost = 58, kDevHsUsbTll = 60;
constexpr UINT32 kTickTimerPa = 0x4A318000;

// ---- the system power state
struct SystemPowerState {
    UINT32 next, deflt;
} g_prcmSysState;

void set_next_state(UINT32 state, BOOL bDefault) {
    if (state >= 8) return;
    g_prcmSysState.next = state;
    if (bDefault) g_prcmSysState.deflt = state;
}
UINT32 take_next_state() {
    UINT32 s = g_prcmSysState.next;
    g_prcmSysState.next = g_prcmSysState.deflt;
    return s;
}

// ---- the saved context
constexpr UINT32 kGpioPa[6] = {0x4A310000, 0x48055000, 0x48057000, 0x48059000, 0x4805B000, 0x4805D000};
constexpr UINT32 kGpioRegs[13] = {0x10, 0x34, 0x38, 0x44, 0x48, 0x120, 0x130, 0x134, 0x13C, 0x140, 0x144, 0x148, 0x14C};
UINT32 g_gpioContext[6][13];
constexpr UINT32 kSdmaPa = 0x4A056000;
constexpr UINT32 kSdmaRegs[6] = {0x18, 0x1C, 0x20, 0x24, 0x2C, 0x78};
UINT32 g_sdmaContext[6];
constexpr UINT32 kGpmcPa = 0x50000000;
constexpr UINT32 kGpmcRegs[7] = {0x10, 0x1C, 0x40, 0x50, 0x1E0, 0x1E4, 0x1EC};
UINT32 g_gpmcContext[7];
UINT32 g_gpmcCs[8][7];
bool g_gpmcCsSaved[8];
constexpr UINT32 kContextSdma = 1u << 2, kContextGpmc = 1u << 4;

// A DPLL restore record (132 bytes): mode, auto-idle, idle status and
// selection, then up to seven optional post-dividers (group 0: none).
struct RegTriplet {
    UINT32 group, offset, value;
};
struct DpllRecord {
    RegTriplet r[11];
};
static_assert(sizeof(DpllRecord) == 132);
constexpr DpllRecord dpll(UINT32 g, UINT32 mode, std::initializer_list<UINT32> post) {
    DpllRecord d{};
    d.r[0] = {g, mode, 0};
    d.r[1] = {g, mode + 8, 0};
    d.r[2] = {g, mode + 4, 0};
    d.r[3] = {g, mode + 0xC, 0};
    UINT32 i = 4;
    for (UINT32 p : post) d.r[i++] = {g, p, 0};
    return d;
}
// CORE, PER, ABE, MVX and USB (the MPU's own DPLL follows its operating
// point).
DpllRecord g_dpllRecords[5] = {
    dpll(C1, 0x120, {0x130, 0x134, 0x138, 0x13C, 0x140, 0x144}),
    dpll(C2, 0x140, {0x150, 0x154, 0x158, 0x15C, 0x160, 0x164}),
    dpll(C1, 0x1E0, {0x1F0, 0x1F4}),
    dpll(C1, 0x1A0, {0x1B8, 0x1BC}),
    dpll(C2, 0x180, {0x190, 0x1B4}),
};

void save_gpio() {
    for (UINT32 b = 0; b < 6; ++b) {
        UINT32 base = OALPAtoUA(kGpioPa[b]);
        for (UINT32 i = 0; i < 13; ++i) g_gpioContext[b][i] = INREG32(base + kGpioRegs[i]);
    }
}
void restore_gpio() {
    PrcmGpio2ResetWait();
    for (UINT32 b = 0; b < 6; ++b) {
        UINT32 base = OALPAtoUA(kGpioPa[b]);
        for (UINT32 i = 0; i < 13; ++i) OUTREG32(base + kGpioRegs[i], g_gpioContext[b][i]);
    }
}
void save_sdma_gpmc() {
    UINT32 s = OALPAtoUA(kSdmaPa), g = OALPAtoUA(kGpmcPa);
    for (UINT32 i = 0; i < 6; ++i) g_sdmaContext[i] = INREG32(s + kSdmaRegs[i]);
    g_oalContextSaveMask &= ~kContextSdma;
    for (UINT32 i = 0; i < 7; ++i) g_gpmcContext[i] = INREG32(g + kGpmcRegs[i]);
    for (UINT32 cs = 0; cs < 8; ++cs) {
        g_gpmcCsSaved[cs] = (INREG32(g + 0x78 + 0x30 * cs) & 0x40) != 0;
        if (g_gpmcCsSaved[cs])
            for (UINT32 w = 0; w < 7; ++w) g_gpmcCs[cs][w] = INREG32(g + 0x60 + 0x30 * cs + 4 * w);
    }
    g_oalContextSaveMask &= ~kContextGpmc;
}
void restore_sdma_gpmc() {
    UINT32 s = OALPAtoUA(kSdmaPa), g = OALPAtoUA(kGpmcPa);
    for (UINT32 i = 0; i < 6; ++i) OUTREG32(s + kSdmaRegs[i], g_sdmaContext[i]);
    for (UINT32 i = 0; i < 7; ++i) OUTREG32(g + kGpmcRegs[i], g_gpmcContext[i]);
    for (UINT32 cs = 0; cs < 8; ++cs)
        if (g_gpmcCsSaved[cs])
            for (UINT32 w = 0; w < 7; ++w) OUTREG32(g + 0x60 + 0x30 * cs + 4 * w, g_gpmcCs[cs][w]);
}
void save_cm_tables() {
    for (UINT32 i = 0; i < kPrcmSavedRegisters; ++i) {
        PrcmNamedRegister& r = g_prcmNamedRegisters.r[i];
        r.value = rd(r.group, r.offset);
    }
}
void restore_cm_tables() {
    for (UINT32 i = 0; i < kPrcmSavedRegisters; ++i) {
        const PrcmNamedRegister& r = g_prcmNamedRegisters.r[i];
        wr(r.group, r.offset, r.value);
    }
}
void save_dplls() {
    for (DpllRecord& d : g_dpllRecords)
        for (RegTriplet& t : d.r)
            if (t.group) t.value = rd(t.group, t.offset);
}
void restore_dplls() {
    for (const DpllRecord& d : g_dpllRecords) {
        const RegTriplet &mode = d.r[0], &autoidle = d.r[1], &idlest = d.r[2];
        for (UINT32 i = 3; i < 11; ++i)
            if (d.r[i].group) wr(d.r[i].group, d.r[i].offset, d.r[i].value);
        wr(mode.group, mode.offset, mode.value);
        if ((mode.value & 7) == 7)
            for (UINT32 n = 0; n < 10000 && !(rd(idlest.group, idlest.offset) & 1); ++n) OALBusyWait(1);
        wr(autoidle.group, autoidle.offset, autoidle.value);
    }
}

void run_copy_list(const PrcmCopyList& l) {
    for (UINT32 i = 0; i < l.count; ++i) {
        const PrcmCopyEntry& e = l.entries[i];
        if (!e.words) continue;
        UINT32 src = OALPAtoUA(e.src), dst = OALPAtoUA(e.dst);
        if (!src || !dst) continue;
        for (UINT32 w = 0; w < e.words; ++w) OUTREG32(dst + 4 * w, INREG32(src + 4 * w));
    }
}
void copy_lists() {
    PrcmClockSetTransitionStateInternal(15, 2);
    set_bits(C2, CM_L3INIT_HSUSBHOST_CLKCTRL, 0x10);
    set_bits(C2, CM_L3INIT_HSUSBTLL_CLKCTRL, 0x10);
    PrcmDeviceEnableClocks(kDevHsUsbHost, TRUE);
    PrcmDeviceEnableClocks(kDevHsUsbTll, TRUE);
    for (UINT32 l = 0; l < 5; ++l) run_copy_list(g_prcmCopyLists[l]);
    PrcmDeviceEnableClocks(kDevHsUsbHost, FALSE);
    PrcmDeviceEnableClocks(kDevHsUsbTll, FALSE);
    clr_bits(C2, CM_L3INIT_HSUSBHOST_CLKCTRL, 0x10);
    clr_bits(C2, CM_L3INIT_HSUSBTLL_CLKCTRL, 0x10);
    run_copy_list(g_prcmCopyLists[5]);
    run_copy_list(g_prcmCopyLists[6]);
    PrcmClockSetTransitionStateInternal(15, 3);
}
void sar_settings() {
    UINT32 s = OALSarPage(0);
    OUTREG32(s + 0xD0, 2);
    OUTREG32(s + 0x100, rd(C1, 0x264));
    OUTREG32(s + 0x104, (rd(C1, 0x260) & ~4u) | 1);
    OUTREG32(s + 0x124, 3);
    OUTREG32(s + 0x2EC, 0x12);
    OUTREG32(s + 0x2F0, 0x11);
    OUTREG32(s + 0x2F4, 0x90E8);
    OUTREG32(s + 0x91C, (rd(C2, CM_L3INIT_HSUSBHOST_CLKCTRL) >> 24) & 3);
    OUTREG32(s + 0x920, 0);
    OUTREG32(s + 0x924, 0x40);
    OALBarrier();
}

void tick_interrupts(UINT32 v) {
    UINT32 t = OALPAtoUA(kTickTimerPa);
    OUTREG32(t + 0x1C, v);
    OUTREG32(t + 0x20, v);
}

// ---- the report
struct ReportLine {
    const char16_t* status;
    const char16_t* last;
    UINT32 group, offset;
};
const ReportLine kReport[] = {
    {u"PrcmSuspend:   L3INIT_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:   L3INIT Last Power State Entered: 0x%8x \r\n", P, 0x1304},
    {u"PrcmSuspend:    L4PER_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:    L4PER Last Power State Entered: 0x%8x \r\n", P, 0x1404},
    {u"PrcmSuspend:      ABE_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      ABE Last Power State Entered: 0x%8x \r\n", P, 0x504},
    {u"PrcmSuspend:      MPU_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      MPU Last Power State Entered: 0x%8x \r\n", P, 0x304},
    {u"PrcmSuspend:      DSP_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      DSP Last Power State Entered: 0x%8x \r\n", P, 0x404},
    {u"PrcmSuspend:      MVX_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      MVX Last Power State Entered: 0x%8x \r\n", P, 0xF04},
    {u"PrcmSuspend:      CAM_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      CAM Last Power State Entered: 0x%8x \r\n", P, 0x1004},
    {u"PrcmSuspend:      DSS_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      DSS Last Power State Entered: 0x%8x \r\n", P, 0x1104},
    {u"PrcmSuspend:      SGX_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      SGX Last Power State Entered: 0x%8x \r\n", P, 0x1204},
    {u"PrcmSuspend:      EMU_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:      EMU Last Power State Entered: 0x%8x \r\n", P, 0x1904},
    {u"PrcmSuspend:   WKUP_CLKSTCTRL: 0x%8x \r\n", nullptr, P, 0x1800},
    {u"PrcmSuspend:  ALWON_CLKSTCTRL: 0x%8x \r\n", nullptr, C2, 0x600},
    {u"PrcmSuspend:     CORE_PWRSTST: 0x%8x \r\n", u"PrcmSuspend:     CORE Last Power State Entered: 0x%8x \r\n", P, 0x704},
};

void report() {
    PrcmDeviceDumpPrint();
    UINT32 v[13];
    for (UINT32 i = 0; i < 13; ++i) {
        v[i] = rd(kReport[i].group, kReport[i].offset);
        OALLog(kReport[i].status, v[i]);
    }
    for (UINT32 i = 0; i < 13; ++i)
        if (kReport[i].last) OALLog(kReport[i].last, (v[i] >> 24) & 3);
    UINT32 l3 = rd(P, RM_L3_1_L3_1_CONTEXT);
    OALLog(u"PrcmSuspend:     RM_L3_1_L3_1_CONTEXT: 0x%8x \r\n", l3);
    OALLog(u"PrcmSuspend:     RM_L3_2_L3_2_CONTEXT: 0x%8x \r\n", rd(P, RM_L3_2_L3_2_CONTEXT));
    OALLog(u"PrcmSuspend:     RM_L3_2_GPMC_CONTEXT: 0x%8x \r\n", rd(P, RM_L3_2_GPMC_CONTEXT));
    OALLog(u"PrcmSuspend:     RM_L3_2_OCMC_RAM_CONTEXT: 0x%8x \r\n", rd(P, RM_L3_2_OCMC_RAM_CONTEXT));
    if (l3 & 2) OALLog(u"PrcmSuspend:     CONTEXT WAS PREVIOUSLY LOST \r\n");
    OALDebugLedWrite(21, ((v[12] >> 24) & 3) == 1 ? 1 : 0);
}

} // namespace

void PrcmSuspend() {
    // 1.
    UINT32 core = cpu().read(kCpMpidr) & 1;
    UINT32 state = take_next_state();
    OALLog(u"PrcmSuspend: Next Idle State = %d\r\n", state);
    // 2.
    tick_interrupts(0);
    // 3.
    wr(P, RM_L3_1_L3_1_CONTEXT, 3);
    wr(P, RM_L3_2_L3_2_CONTEXT, 3);
    wr(P, RM_L3_2_GPMC_CONTEXT, 2);
    wr(P, RM_L3_2_OCMC_RAM_CONTEXT, 0x101);
    wr(C1, 0x280, 0);
    // 4.-6.
    PrcmInterconnectErrorCheck();
    PrcmDeviceEnableClocks(kDevGpTimer1, FALSE);
    OALWaitMediaFlags(1u << 3, u"PrcmSuspend");
    // 7.
    PrcmDeviceDumpSnapshot();
    // 8.
    if (state == 1) {
        bool usbBusy = ((rd(C2, CM_L3INIT_HSUSBHOST_CLKCTRL) >> 16) & 7) != 7 ||
                       ((rd(C2, CM_L3INIT_HSUSBTLL_CLKCTRL) >> 16) & 3) != 3;
        if (usbBusy) {
            state = 6;
            g_prcmSysState.next = 6;
        } else {
            save_gpio();
            set_bits(P, PRM_IO_PMCTRL, 0x10);
            save_sdma_gpmc();
            save_cm_tables();
            save_dplls();
            copy_lists();
            sar_settings();
        }
    }
    // 9. The USB DPLL to low power.
    wr(C2, CM_CLKMODE_DPLL_USB, (rd(C2, CM_CLKMODE_DPLL_USB) & ~7u) | 1);
    wr(C2, CM_AUTOIDLE_DPLL_USB, 0);
    clr_bits(C2, CM_CLKDCOLDO_DPLL_USB, 0x100);
    OUTREG32(OALPAtoUA(0x4A002300), 1);
    // 10.
    PrcmClockSetTransitionStateInternal(10, 3);
    PrcmClockSetTransitionStateInternal(8, 3);
    OALCpuDeepIdle(core, state);
    PrcmClockSetTransitionStateInternal(10, 0);
    PrcmClockSetTransitionStateInternal(8, 0);
    // 11.
    if (rd(P, RM_L3_1_L3_1_CONTEXT) & 2) {
        restore_cm_tables();
        restore_dplls();
        restore_gpio();
        restore_sdma_gpmc();
        clr_bits(P, PRM_IO_PMCTRL, 0x10);
    }
    // 12.
    OUTREG32(OALPAtoUA(0x4A002300), 0);
    set_bits(C2, CM_CLKDCOLDO_DPLL_USB, 0x100);
    wr(C2, CM_CLKMODE_DPLL_USB, (rd(C2, CM_CLKMODE_DPLL_USB) & ~7u) | 7);
    // 13.
    OALWaitMediaFlags(1u << 1, u"PrcmSuspend");
    OALWaitMediaFlags(1u << 2, u"PrcmSuspend");
    // 14.-16.
    PrcmDeviceEnableClocks(kDevGpTimer1, TRUE);
    report();
    tick_interrupts(1);
}

// ---- I/O controls -------------------------------------------------------------

namespace {
struct PrcmSystemPwrStateIoctlData {
    UINT32 unused, nextState, state, bContextWasLost;
};
static_assert(sizeof(PrcmSystemPwrStateIoctlData) == 16);
constexpr UINT32 IOCTL_PRCM_SET_DEFAULT_SYS_PWRSTATE = 0x1F5206C, IOCTL_PRCM_GET_SYS_NEXT_PWRSTATE = 0x1F52070,
                 IOCTL_PRCM_SET_SYS_NEXT_PWRSTATE = 0x1F52074, IOCTL_PRCM_CHECK_CONTEXT_WAS_LOST = 0x1F52078;
} // namespace

BOOL OALIoCtlPrcmSuspend(UINT32 code, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32*) {
    OALLog(u"+OALIoCtlPrcmSuspend, IOCTL = 0x%x\r\n", code);
    PrcmSystemPwrStateIoctlData d{};
    auto need_in = [&] {
        if (in && inSize >= sizeof d) {
            __builtin_memcpy(&d, in, sizeof d);
            return true;
        }
        OALLog(u"+OALIoCtlPrcmSuspend FAIL pInBuffer should not be NULL pBuffer = %x, inSize should be "
               u"sizeof(PrcmSystemPwrStateIoctlData_t), outSize = %x\r\n",
               UINT32(reinterpret_cast<uintptr_t>(in)), inSize);
        return false;
    };
    auto need_out = [&] {
        if (out && outSize >= sizeof d) return true;
        OALLog(u"+OALIoCtlPrcmSuspend FAIL pOutBuffer should not be NULL pBuffer = %x, outSize should be "
               u"sizeof(PrcmSystemPwrStateIoctlData_t), outSize = %x\r\n",
               UINT32(reinterpret_cast<uintptr_t>(out)), outSize);
        return false;
    };
    switch (code) {
    case IOCTL_PRCM_SET_DEFAULT_SYS_PWRSTATE:
        OALLog(u"+OALIoCtlPrcmSuspend, IOCTL_PRCM_SET_DEFAULT_SYS_PWRSTATE code = 0x%x\r\n", code);
        if (!need_in()) return FALSE;
        set_next_state(d.state, TRUE);
        return TRUE;
    case IOCTL_PRCM_GET_SYS_NEXT_PWRSTATE: {
        OALLog(u"+OALIoCtlPrcmSuspend, IOCTL_PRCM_GET_SYS_NEXT_PWRSTATE code = 0x%x\r\n", code);
        if (!need_out()) return FALSE;
        UINT32 s = g_prcmSysState.deflt;
        __builtin_memcpy(static_cast<uint8_t*>(out) + 8, &s, 4);
        return TRUE;
    }
    case IOCTL_PRCM_SET_SYS_NEXT_PWRSTATE:
        OALLog(u"+OALIoCtlPrcmSuspend, IOCTL_PRCM_SET_SYS_NEXT_PWRSTATE code = 0x%x\r\n", code);
        if (!need_in()) return FALSE;
        set_next_state(d.nextState, FALSE);
        return TRUE;
    case IOCTL_PRCM_CHECK_CONTEXT_WAS_LOST: {
        OALLog(u"+OALIoCtlPrcmSuspend, IOCTL_PRCM_CHECK_CONTEXT_WAS_LOST code = 0x%x\r\n", code);
        if (!need_out()) return FALSE;
        UINT32 lost = (rd(P, RM_L3_1_L3_1_CONTEXT) & 2) ? 1 : 0;
        d.bContextWasLost = lost;
        __builtin_memcpy(static_cast<uint8_t*>(out) + 12, &lost, 4);
        OALLog(u"+OALIoCtlPrcmSuspend, IOCTL_PRCM_CHECK_CONTEXT_WAS_LOST pPrcmSystemPwrStateIoctlData->bContextWasLost "
               u"= %d pOutBuffer->bContextWasLost = %d\r\n",
               d.bContextWasLost, lost);
        return TRUE;
    }
    }
    OALLog(u"OALIoCtlPrcmSuspend IOCTL failed, unknown IOCTL code passed. IOCTL code = 0x%x\r\n", code);
    return FALSE;
}

BOOL OALIoCtlPrcmContextSaveGetBuffer(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    if (!out || outSize < 4) {
        SetLastError(87);
        return FALSE;
    }
    UINT32 a = UINT32(reinterpret_cast<uintptr_t>(&g_oalContextSaveMask));
    __builtin_memcpy(out, &a, 4);
    if (outUsed) *outUsed = 4;
    return TRUE;
}

BOOL OALIoCtlDebugRequest(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    UINT32 w[3];
    if (!in || inSize != 12) {
        SetLastError(87);
        return FALSE;
    }
    __builtin_memcpy(w, in, 12);
    void* buffer = reinterpret_cast<void*>(uintptr_t(w[1]));
    if (w[0] == 0 && w[2] >= 496 && buffer) return OALCopyRegisterSnapshot(buffer, w[2]);
    SetLastError(87);
    return FALSE;
}

} // namespace oal
