// The power manager's context tables: the named-register table (166
// entries: 28 CM1 and 105 CM2 registers whose values a deep suspend saves
// and restores, then 33 PRM registers kept for reference), and the seven
// copy lists that fill the save-and-restore RAM, from which the hardware
// restores after the deep state.
//
// Where the lists come from: they are written over the registers our
// models have, with the entry and word counts the hardware's restore
// sequence expects:
//   list 1 (141 entries, the last all zero, 174 words): both memory
//     controllers' configuration (12 words each), the memory mapper's
//     section maps (4 words and two single words), a 10-word run of core
//     pads and one more pad word, then every CM1 and CM2 register of the
//     named table (133 single words);
//   list 2 (16, 16): the interconnect flag collectors' two masks and the
//     first ten target agents' control words;
//   list 3 (9, 9): nine configuration words of the block at 0x5C000000;
//   list 4 (3, 386): the USB host block in runs of 128, 128 and 130 words;
//   list 5 (2, 7): the USB TLL block, 4 and 3 words;
//   list 6 (1, 102): the core pads from 0x4A100040, into the second page;
//   list 7 (123, 267): into the third page, the PRM's voltage-control block
//     (64 words), 64 words of the control module, 19 wake-up pad words, then
//     single words: the 11 power-domain controls, 13 registers of GPIO bank
//     1 and 96 words of the PRM's wake-up block.
#include <initializer_list>

#include "context_tables.h"

namespace oal {

namespace {
constexpr UINT32 P = kPrcmGroupPrm, C1 = kPrcmGroupCm1, C2 = kPrcmGroupCm2;
} // namespace

namespace {
constexpr PrcmNamedTable kNamedRegisters = {{
    {C1, 0x320, 0, u"CM_MPU_MPU_CLKCTRL"},
    {C1, 0x420, 0, u"CM_DSP_DSP_CLKCTRL"},
    {C1, 0x520, 0, u"CM1_ABE_L4ABE_CLKCTRL"},
    {C1, 0x528, 0, u"CM1_ABE_AESS_CLKCTRL"},
    {C1, 0x530, 0, u"CM1_ABE_MCPDM_CLKCTRL"},
    {C1, 0x538, 0, u"CM1_ABE_DMIC_CLKCTRL"},
    {C1, 0x540, 0, u"CM1_ABE_MCASP_CLKCTRL"},
    {C1, 0x548, 0, u"CM1_ABE_MCBSP1_CLKCTRL"},
    {C1, 0x550, 0, u"CM1_ABE_MCBSP2_CLKCTRL"},
    {C1, 0x558, 0, u"CM1_ABE_MCBSP3_CLKCTRL"},
    {C1, 0x560, 0, u"CM1_ABE_SLIMBUS1_CLKCTRL"},
    {C1, 0x568, 0, u"CM1_ABE_GPTIMER5_CLKCTRL"},
    {C1, 0x570, 0, u"CM1_ABE_GPTIMER6_CLKCTRL"},
    {C1, 0x578, 0, u"CM1_ABE_GPTIMER7_CLKCTRL"},
    {C1, 0x580, 0, u"CM1_ABE_GPTIMER8_CLKCTRL"},
    {C1, 0x588, 0, u"CM1_ABE_WDTIMER3_CLKCTRL"},
    {C1, 0x300, 0, u"CM_MPU_CLKSTCTRL"},
    {C1, 0x304, 0, u"CM_MPU_STATICDEP"},
    {C1, 0x308, 0, u"CM_MPU_DYNAMICDEP"},
    {C1, 0x400, 0, u"CM_DSP_CLKSTCTRL"},
    {C1, 0x404, 0, u"CM_DSP_STATICDEP"},
    {C1, 0x408, 0, u"CM_DSP_DYNAMICDEP"},
    {C1, 0x500, 0, u"CM1_ABE_CLKSTCTRL"},
    {C1, 0x100, 0, u"CM_CLKSEL_CORE"},
    {C1, 0x108, 0, u"CM_CLKSEL_ABE"},
    {C1, 0x110, 0, u"CM_DLL_CTRL"},
    {C1, 0x19C, 0, u"CM_BYPCLK_DPLL_MPU"},
    {C1, 0x1DC, 0, u"CM_BYPCLK_DPLL_MVX"},
    {C2, 0x628, 0, u"CM_ALWON_AVT_MPU_CLKCTRL"},
    {C2, 0x630, 0, u"CM_ALWON_AVT_DSP_CLKCTRL"},
    {C2, 0x638, 0, u"CM_ALWON_AVT_CORE_CLKCTRL"},
    {C2, 0x720, 0, u"CM_L3_1_L3_1_CLKCTRL"},
    {C2, 0x820, 0, u"CM_L3_2_L3_2_CLKCTRL"},
    {C2, 0x828, 0, u"CM_L3_2_GPMC_CLKCTRL"},
    {C2, 0x830, 0, u"CM_L3_2_OCMC_RAM_CLKCTRL"},
    {C2, 0x920, 0, u"CM_MPU_M3_MPU_M3_CLKCTRL"},
    {C2, 0xA20, 0, u"CM_SDMA_SDMA_CLKCTRL"},
    {C2, 0xB20, 0, u"CM_MEMIF_DMM_CLKCTRL"},
    {C2, 0xB28, 0, u"CM_MEMIF_EMIF_FW_CLKCTRL"},
    {C2, 0xB30, 0, u"CM_MEMIF_EMIF_1_CLKCTRL"},
    {C2, 0xB38, 0, u"CM_MEMIF_EMIF_2_CLKCTRL"},
    {C2, 0xB40, 0, u"CM_MEMIF_EMIF_DLL_CLKCTRL"},
    {C2, 0xC20, 0, u"CM_C2C_C2C_CLKCTRL"},
    {C2, 0xC30, 0, u"CM_C2C_C2C_FW_CLKCTRL"},
    {C2, 0xD20, 0, u"CM_L4CFG_L4_CFG_CLKCTRL"},
    {C2, 0xD28, 0, u"CM_L4CFG_SPINLOCK_CLKCTRL"},
    {C2, 0xD30, 0, u"CM_L4CFG_MAILBOX_CLKCTRL"},
    {C2, 0xD38, 0, u"CM_L4CFG_SAR_ROM_CLKCTRL"},
    {C2, 0xE20, 0, u"CM_L3INSTR_L3_3_CLKCTRL"},
    {C2, 0xE28, 0, u"CM_L3INSTR_L3_INSTR_CLKCTRL"},
    {C2, 0xE40, 0, u"CM_L3INSTR_INTRCONN_WP1_CLKCTRL"},
    {C2, 0xF20, 0, u"CM_MVX_MVXHD_CLKCTRL"},
    {C2, 0xF28, 0, u"CM_MVX_SL2_CLKCTRL"},
    {C2, 0x1020, 0, u"CM_CAM_ISS_CLKCTRL"},
    {C2, 0x1028, 0, u"CM_CAM_FDIF_CLKCTRL"},
    {C2, 0x1120, 0, u"CM_DSS_DSS_CLKCTRL"},
    {C2, 0x1220, 0, u"CM_SGX_SGX_CLKCTRL"},
    {C2, 0x1328, 0, u"CM_L3INIT_HSMMC1_CLKCTRL"},
    {C2, 0x1330, 0, u"CM_L3INIT_HSMMC2_CLKCTRL"},
    {C2, 0x1338, 0, u"CM_L3INIT_HSI_CLKCTRL"},
    {C2, 0x1358, 0, u"CM_L3INIT_HSUSBHOST_CLKCTRL"},
    {C2, 0x1360, 0, u"CM_L3INIT_HSUSBOTG_CLKCTRL"},
    {C2, 0x1368, 0, u"CM_L3INIT_HSUSBTLL_CLKCTRL"},
    {C2, 0x1378, 0, u"CM_L3INIT_P1500_CLKCTRL"},
    {C2, 0x13D0, 0, u"CM_L3INIT_FSUSB_CLKCTRL"},
    {C2, 0x13E0, 0, u"CM_L3INIT_USBPHY_CLKCTRL"},
    {C2, 0x1428, 0, u"CM_L4PER_GPTIMER10_CLKCTRL"},
    {C2, 0x1430, 0, u"CM_L4PER_GPTIMER11_CLKCTRL"},
    {C2, 0x1438, 0, u"CM_L4PER_GPTIMER2_CLKCTRL"},
    {C2, 0x1440, 0, u"CM_L4PER_GPTIMER3_CLKCTRL"},
    {C2, 0x1448, 0, u"CM_L4PER_GPTIMER4_CLKCTRL"},
    {C2, 0x1450, 0, u"CM_L4PER_GPTIMER9_CLKCTRL"},
    {C2, 0x1458, 0, u"CM_L4PER_ELM_CLKCTRL"},
    {C2, 0x1460, 0, u"CM_L4PER_GPIO2_CLKCTRL"},
    {C2, 0x1468, 0, u"CM_L4PER_GPIO3_CLKCTRL"},
    {C2, 0x1470, 0, u"CM_L4PER_GPIO4_CLKCTRL"},
    {C2, 0x1478, 0, u"CM_L4PER_GPIO5_CLKCTRL"},
    {C2, 0x1480, 0, u"CM_L4PER_GPIO6_CLKCTRL"},
    {C2, 0x1488, 0, u"CM_L4PER_HDQ1W_CLKCTRL"},
    {C2, 0x14A0, 0, u"CM_L4PER_I2C1_CLKCTRL"},
    {C2, 0x14A8, 0, u"CM_L4PER_I2C2_CLKCTRL"},
    {C2, 0x14B0, 0, u"CM_L4PER_I2C3_CLKCTRL"},
    {C2, 0x14B8, 0, u"CM_L4PER_I2C4_CLKCTRL"},
    {C2, 0x14C0, 0, u"CM_L4PER_L4PER_CLKCTRL"},
    {C2, 0x14E0, 0, u"CM_L4PER_MCBSP4_CLKCTRL"},
    {C2, 0x14F0, 0, u"CM_L4PER_MCSPI1_CLKCTRL"},
    {C2, 0x14F8, 0, u"CM_L4PER_MCSPI2_CLKCTRL"},
    {C2, 0x1500, 0, u"CM_L4PER_MCSPI3_CLKCTRL"},
    {C2, 0x1508, 0, u"CM_L4PER_MCSPI4_CLKCTRL"},
    {C2, 0x1520, 0, u"CM_L4PER_MMCSD3_CLKCTRL"},
    {C2, 0x1528, 0, u"CM_L4PER_MMCSD4_CLKCTRL"},
    {C2, 0x1538, 0, u"CM_L4PER_SLIMBUS2_CLKCTRL"},
    {C2, 0x1540, 0, u"CM_L4PER_UART1_CLKCTRL"},
    {C2, 0x1548, 0, u"CM_L4PER_UART2_CLKCTRL"},
    {C2, 0x1550, 0, u"CM_L4PER_UART3_CLKCTRL"},
    {C2, 0x1558, 0, u"CM_L4PER_UART4_CLKCTRL"},
    {C2, 0x1560, 0, u"CM_L4PER_MMCSD5_CLKCTRL"},
    {C2, 0x600, 0, u"CM_ALWON_CLKSTCTRL"},
    {C2, 0x700, 0, u"CM_L3_1_CLKSTCTRL"},
    {C2, 0x800, 0, u"CM_L3_2_CLKSTCTRL"},
    {C2, 0x900, 0, u"CM_MPU_M3_CLKSTCTRL"},
    {C2, 0xA00, 0, u"CM_SDMA_CLKSTCTRL"},
    {C2, 0xB00, 0, u"CM_MEMIF_CLKSTCTRL"},
    {C2, 0xC00, 0, u"CM_C2C_CLKSTCTRL"},
    {C2, 0xD00, 0, u"CM_L4CFG_CLKSTCTRL"},
    {C2, 0xE00, 0, u"CM_L3INSTR_CLKSTCTRL"},
    {C2, 0xF00, 0, u"CM_MVX_CLKSTCTRL"},
    {C2, 0x1000, 0, u"CM_CAM_CLKSTCTRL"},
    {C2, 0x1100, 0, u"CM_DSS_CLKSTCTRL"},
    {C2, 0x1200, 0, u"CM_SGX_CLKSTCTRL"},
    {C2, 0x1300, 0, u"CM_L3INIT_CLKSTCTRL"},
    {C2, 0x1400, 0, u"CM_L4PER_CLKSTCTRL"},
    {C2, 0x704, 0, u"CM_L3_1_STATICDEP"},
    {C2, 0x804, 0, u"CM_L3_2_STATICDEP"},
    {C2, 0x904, 0, u"CM_MPU_M3_STATICDEP"},
    {C2, 0xF04, 0, u"CM_MVX_STATICDEP"},
    {C2, 0x1004, 0, u"CM_CAM_STATICDEP"},
    {C2, 0x1104, 0, u"CM_DSS_STATICDEP"},
    {C2, 0x1204, 0, u"CM_SGX_STATICDEP"},
    {C2, 0x1304, 0, u"CM_L3INIT_STATICDEP"},
    {C2, 0x1404, 0, u"CM_L4PER_STATICDEP"},
    {C2, 0x100, 0, u"CM_CLKSEL_MPU_M3_ISS_ROOT"},
    {C2, 0x104, 0, u"CM_CLKSEL_USB_60MHZ"},
    {C2, 0x108, 0, u"CM_SCALE_FCLK"},
    {C2, 0x40, 0, u"CM_CM2_PROFILING_CLKCTRL"},
    {C2, 0x1C8, 0, u"CM_CLKSEL_DPLL_UNIPRO"},
    {C2, 0x708, 0, u"CM_L3_1_DYNAMICDEP"},
    {C2, 0x808, 0, u"CM_L3_2_DYNAMICDEP"},
    {C2, 0x908, 0, u"CM_MPU_M3_DYNAMICDEP"},
    {C2, 0xF08, 0, u"CM_MVX_DYNAMICDEP"},
    {C2, 0x1108, 0, u"CM_DSS_DYNAMICDEP"},
    {C2, 0x1308, 0, u"CM_L3INIT_DYNAMICDEP"},
    {C2, 0x1408, 0, u"CM_L4PER_DYNAMICDEP"},
    {P, 0x300, 0, u"PM_MPU_PWRSTCTRL"},
    {P, 0x304, 0, u"PM_MPU_PWRSTST"},
    {P, 0x400, 0, u"PM_DSP_PWRSTCTRL"},
    {P, 0x404, 0, u"PM_DSP_PWRSTST"},
    {P, 0x500, 0, u"PM_ABE_PWRSTCTRL"},
    {P, 0x504, 0, u"PM_ABE_PWRSTST"},
    {P, 0x700, 0, u"PM_CORE_PWRSTCTRL"},
    {P, 0x704, 0, u"PM_CORE_PWRSTST"},
    {P, 0xF00, 0, u"PM_MVX_PWRSTCTRL"},
    {P, 0xF04, 0, u"PM_MVX_PWRSTST"},
    {P, 0x1000, 0, u"PM_CAM_PWRSTCTRL"},
    {P, 0x1004, 0, u"PM_CAM_PWRSTST"},
    {P, 0x1100, 0, u"PM_DSS_PWRSTCTRL"},
    {P, 0x1104, 0, u"PM_DSS_PWRSTST"},
    {P, 0x1200, 0, u"PM_SGX_PWRSTCTRL"},
    {P, 0x1204, 0, u"PM_SGX_PWRSTST"},
    {P, 0x1300, 0, u"PM_L3INIT_PWRSTCTRL"},
    {P, 0x1304, 0, u"PM_L3INIT_PWRSTST"},
    {P, 0x1400, 0, u"PM_L4PER_PWRSTCTRL"},
    {P, 0x1404, 0, u"PM_L4PER_PWRSTST"},
    {P, 0x1900, 0, u"PM_EMU_PWRSTCTRL"},
    {P, 0x1904, 0, u"PM_EMU_PWRSTST"},
    {P, 0x10, 0, u"PRM_IRQSTATUS_MPU"},
    {P, 0x14, 0, u"PRM_IRQSTATUS_MPU_2"},
    {P, 0x18, 0, u"PRM_IRQENABLE_MPU"},
    {P, 0x1C, 0, u"PRM_IRQENABLE_MPU_2"},
    {P, 0x1B00, 0, u"PRM_RSTCTRL"},
    {P, 0x1B04, 0, u"PRM_RSTST"},
    {P, 0x1B20, 0, u"PRM_IO_PMCTRL"},
    {P, 0x1B30, 0, u"PRM_VOLTCTRL"},
    {P, 0x1BE4, 0, u"PRM_SRAM_WKUP_SETUP"},
    {P, 0x724, 0, u"RM_L3_1_L3_1_CONTEXT"},
    {P, 0x824, 0, u"RM_L3_2_L3_2_CONTEXT"},
}};
} // namespace

PrcmNamedTable g_prcmNamedRegisters = kNamedRegisters;

namespace {

constexpr UINT32 kCm1Pa = 0x4A004000, kCm2Pa = 0x4A008000, kPrmPa = 0x4A306000;
constexpr UINT32 kSar1 = 0x4A326000, kSar2 = 0x4A328000, kSar3 = 0x4A32A000;

// Builds a list from {module tag, source, words} rows, destinations packed
// one after another from `dst`.
template <UINT32 N> struct ListBuilder {
    PrcmCopyEntry e[N] = {};
    UINT32 n = 0, dst;
    constexpr explicit ListBuilder(UINT32 d) : dst(d) {}
    constexpr void add(UINT32 tag, UINT32 src, UINT32 words) {
        e[n++] = {tag, src, words, dst};
        dst += 4 * words;
    }
};

constexpr UINT32 pa_of(UINT32 group, UINT32 off) {
    return (group == C1 ? kCm1Pa : group == C2 ? kCm2Pa : kPrmPa) + off;
}

constexpr auto make_list1() {
    ListBuilder<141> b(kSar1 + 0x1000);
    b.add(1, 0x4C000010, 12);
    b.add(1, 0x4D000010, 12);
    b.add(2, 0x4E000040, 4);
    b.add(2, 0x4E000220, 1);
    b.add(2, 0x4E000224, 1);
    b.add(3, 0x4A100040, 10);
    b.add(3, 0x4A100704, 1);
    for (UINT32 i = 0; i < kPrcmSavedRegisters; ++i) {
        const PrcmNamedRegister& r = kNamedRegisters.r[i];
        b.add(r.group == C1 ? 4 : 5, pa_of(r.group, r.offset), 1);
    }
    return b;  // the last entry stays all zero
}
constexpr auto make_list2() {
    ListBuilder<16> b(kSar1 + 0x1300);
    for (UINT32 c : {0x44000500u, 0x44801000u, 0x45000200u}) {
        b.add(6, c + 0x08, 1);
        b.add(6, c + 0x10, 1);
    }
    const UINT32 agents[10] = {0x44000100, 0x44000200, 0x44000300, 0x44000400, 0x44800100,
                               0x44800200, 0x44800300, 0x44800400, 0x44800500, 0x44800600};
    for (UINT32 a : agents) b.add(6, a + 0x40, 1);
    return b;
}
constexpr auto make_list3() {
    ListBuilder<9> b(kSar1 + 0x1380);
    for (UINT32 i = 0; i < 9; ++i) b.add(7, 0x5C000000 + 0x40 * i, 1);
    return b;
}
constexpr auto make_list4() {
    ListBuilder<3> b(kSar1 + 0x1400);
    b.add(8, 0x4A064000, 128);
    b.add(8, 0x4A064400, 128);
    b.add(8, 0x4A064800, 130);
    return b;
}
constexpr auto make_list5() {
    ListBuilder<2> b(kSar1 + 0x1C00);
    b.add(9, 0x4A062010, 4);
    b.add(9, 0x4A062040, 3);
    return b;
}
constexpr auto make_list6() {
    ListBuilder<1> b(kSar2);
    b.add(3, 0x4A100040, 102);
    return b;
}
constexpr auto make_list7() {
    ListBuilder<123> b(kSar3);
    b.add(10, kPrmPa + 0x1B00, 64);
    b.add(11, 0x4A002000 + 0x500, 64);
    b.add(12, 0x4A31E040, 19);
    for (UINT32 d : {0x300u, 0x400u, 0x500u, 0x700u, 0xF00u, 0x1000u, 0x1100u, 0x1200u, 0x1300u, 0x1400u, 0x1900u})
        b.add(10, kPrmPa + d, 1);
    const UINT32 gpio[13] = {0x10, 0x34, 0x38, 0x44, 0x48, 0x120, 0x130, 0x134, 0x13C, 0x140, 0x144, 0x148, 0x14C};
    for (UINT32 off : gpio) b.add(13, 0x4A310000 + off, 1);
    for (UINT32 i = 0; i < 96; ++i) b.add(10, kPrmPa + 0x1800 + 4 * i, 1);
    return b;
}

constexpr auto kList1 = make_list1();
constexpr auto kList2 = make_list2();
constexpr auto kList3 = make_list3();
constexpr auto kList4 = make_list4();
constexpr auto kList5 = make_list5();
constexpr auto kList6 = make_list6();
constexpr auto kList7 = make_list7();

template <class L> constexpr UINT32 words(const L& l) {
    UINT32 w = 0;
    for (const PrcmCopyEntry& e : l.e) w += e.words;
    return w;
}
template <class L> constexpr UINT32 entries(const L&) { return sizeof(L::e) / sizeof(PrcmCopyEntry); }
static_assert(entries(kList1) == 141 && words(kList1) == 174 && kList1.n == 140);
static_assert(entries(kList2) == 16 && words(kList2) == 16 && kList2.n == 16);
static_assert(entries(kList3) == 9 && words(kList3) == 9);
static_assert(entries(kList4) == 3 && words(kList4) == 386);
static_assert(entries(kList5) == 2 && words(kList5) == 7);
static_assert(entries(kList6) == 1 && words(kList6) == 102);
static_assert(entries(kList7) == 123 && words(kList7) == 267 && kList7.n == 123);
// Lists 1-5 stay inside the first page, clear of the context areas.
static_assert(kList1.dst <= kSar1 + 0x1300 && kList2.dst <= kSar1 + 0x1380 && kList3.dst <= kSar1 + 0x1400 &&
              kList4.dst <= kSar1 + 0x1C00 && kList5.dst <= kSar1 + 0x2000);

} // namespace

const PrcmCopyList g_prcmCopyLists[7] = {
    {kList1.e, 141}, {kList2.e, 16}, {kList3.e, 9}, {kList4.e, 3}, {kList5.e, 2}, {kList6.e, 1}, {kList7.e, 123},
};

} // namespace oal
