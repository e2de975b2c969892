// ISS and ISP bring-up, the ISP control register and the ISP's 32-event
// manager behind ISS event 0: an event bank of the imaging interrupt
// managers over the ISP's four lines (status 0x28 + 0x40 x L).
#include <initializer_list>

#include "hw_access.h"
#include "isp_regs.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/isp_top"
#include "vkmm_osal_trace.h"

namespace {

// Dispatch order: 30, 31 at the top, then 29 down to 0.
const uint8_t kIspOrder[32] = {30, 31, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                               15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

ISS_IRQ_Bank g_isp;
ISP_OPEN_FLAGS g_open;

void isp_swi_fn(uintptr_t, uintptr_t) { ISP_IRQ_swDispatch(); }
void isp_parent_off() { ISS_IRQ_disableEvent(0); }
void isp_parent_on() { ISS_IRQ_enableEvent(0); }

}  // namespace

THALOS_STATIC_SWI(ISP_IRQ_swi, isp_swi_fn, 10, 0, 0);

extern "C" {

int isp_poll(uint32_t addr, uint32_t mask, uint32_t want, uint32_t limitTicks) {
    uint32_t start = Thalos_ClockGetTicks();
    for (;;) {
        if ((hw_read32(addr) & mask) == want) return 1;
        if (Thalos_ClockGetTicks() - start > limitTicks) return 0;
        Thalos_HwiLetPendingIn();   // a poll: lets the board's time move
    }
}

void isp_field(uint32_t addr, unsigned hi, unsigned lo, uint32_t value) {
    hw_write32(addr, isp_with(hw_read32(addr), hi, lo, value));
}

void isp_bit(uint32_t addr, unsigned bit, uint32_t value) { isp_field(addr, bit, bit, value ? 1u : 0u); }

uint32_t isp_get(uint32_t addr, unsigned hi, unsigned lo) {
    uint32_t width = hi - lo + 1;
    uint32_t v = hw_read32(addr) >> lo;
    return width >= 32 ? v : v & ((1u << width) - 1u);
}

int32_t ISS_init(void) {
    ISS_IRQ_init(ISS_REGS_BASE);
    for (uint32_t m : {0xF0000u, 0xF00000u, 0xF000000u, 0xF0000000u})
        hw_write32(ISS_CTRL_REG, hw_read32(ISS_CTRL_REG) | m);
    return 0;
}

int32_t ISS_setCtrlField32(uint32_t v) {
    isp_field(ISS_CTRL_REG, 3, 2, v);
    return 0;
}

int32_t ISP5_setCtrlBit(uint32_t n) {
    isp_bit(ISP_CTRL, n, 1);
    return 0;
}
int32_t ISP5_clearCtrlBit(uint32_t n) {
    isp_bit(ISP_CTRL, n, 0);
    return 0;
}
int32_t ISP5_setCtrlBit24(uint32_t v) {
    isp_bit(ISP_CTRL, 24, v);
    return 0;
}
int32_t ISP5_setCtrlField(unsigned hi, unsigned lo, uint32_t v) {
    isp_field(ISP_CTRL, hi, lo, v);
    return 0;
}

int32_t ISP5_setRequestEnable(uint32_t n, uint32_t select) {
    if (select > 1 || n > 31) return 1;
    isp_bit(ISP_BASE + (select == 1 ? 0x64u : 0x68u), n, 1);
    return 0;
}

int32_t ISP5_init(void) {
    isp_bit(ISP_BASE + 0x10, 4, 0);
    isp_bit(ISP_BASE + 0x10, 5, 1);
    isp_bit(ISP_CTRL, 24, 1);
    if (!isp_poll(ISP_CTRL, 1u << 20, 1u << 20, ISP_POLL_LIMIT_TICKS)) {
        ISP_TRACE_ERROR("isp_top");
        return 2;
    }
    isp_bit(ISP_BASE + 0x10, 1, 1);
    if (!isp_poll(ISP_BASE + 0x10, 1u << 1, 0, ISP_POLL_LIMIT_TICKS)) {
        ISP_TRACE_ERROR("isp_top");
        return 2;
    }
    return ISP_IRQ_init();
}

int32_t ISP_IRQ_init(void) {
    g_isp.base = ISP_BASE;
    g_isp.statusOff = 0x28;
    g_isp.step = 0x40;
    g_isp.numLines = 4;
    g_isp.priorities = kIspOrder;
    g_isp.numPriorities = 32;
    // The lists stay as they are at a later bring-up: their entries belong
    // to users that registered them and expect them to fire.
    bool first = !g_isp.setUp;
    for (uint32_t e = 0; e < 32; ++e) {
        for (uint32_t l = 0; l < 4; ++l) hw_write32(ISP_LINE_CLEAR(l), 1u << e);
        if (first) g_isp.immediate[e] = g_isp.deferred[e] = nullptr;
    }
    g_isp.line = 0;
    for (unsigned b = 0; b <= 5; ++b) isp_bit(ISP_CTRL, b, 0);
    g_isp.swi = &ISP_IRQ_swi;
    g_isp.disableParent = isp_parent_off;
    g_isp.enableParent = isp_parent_on;
    g_isp.setUp = true;
    ISS_setModuleClock(1, 1);
    // At a later set-up the slot still holds the dispatcher (the ISS slots
    // outlive a shut-down): enabled again all the same.
    if (ISS_IRQ_registerHandler(0, ISP_IRQ_hwDispatch, nullptr, nullptr) == 0 || !first) ISS_IRQ_enableEvent(0);
    return 0;
}

void ISP_IRQ_hwDispatch(uint32_t, void*, void*) { ISS_IRQ_bankHwi(&g_isp, false); }
void ISP_IRQ_swDispatch(void) { ISS_IRQ_bankSwi(&g_isp); }
ISS_IRQ_Bank* ISP_IRQ_bank(void) { return &g_isp; }
uint32_t ISP_IRQ_unhandled(void) { return g_isp.unhandled; }

int32_t ISP_IRQ_register(uint32_t event, ISS_IRQ_HandlerRecord* entry) {
    // A kind that no dispatcher calls is refused rather than accepted and
    // never run.
    if (!entry || !entry->fxn || event >= 32 || entry->kind > 1) return 1;
    return ISS_IRQ_bankRegister(&g_isp, event, entry) == 0 ? 0 : 1;
}

int32_t ISP_IRQ_remove(uint32_t event, ISS_IRQ_HandlerRecord* entry) {
    return ISS_IRQ_bankUnregister(&g_isp, event, entry) == 0 ? 0 : 1;
}

int32_t ISP_IRQ_disable(uint32_t event) {
    if (event >= 32) return 1;
    hw_write32(ISP_LINE_CLEAR(g_isp.line), 1u << event);
    return 0;
}

int32_t ISP_IRQ_enable(uint32_t event) {
    if (event >= 32) return 1;
    hw_write32(ISP_LINE_STATUS(g_isp.line), 1u << event);
    hw_write32(ISP_LINE_SET(g_isp.line), 1u << event);
    return 0;
}

ISP_OPEN_FLAGS* ISP_openFlags(void) { return &g_open; }

int32_t ISP5_stopEngine11(void) {
    if (!g_open.ipipe) return 1;
    IPIPE_gateReset();
    isp_bit(ISP_CTRL, 11, 0);
    g_open.ipipe = 0;
    return 0;
}

int32_t ISP_CSL_initAll(void) {
    int32_t r = 0;
    // Each block: state init (closed), then open.
    g_open = ISP_OPEN_FLAGS{};
    // Receiver block.
    hw_write32(ISS_RX_BASE + 0x04, 0x1000);
    ISS_setModuleClock(4, 1);
    g_open.rx = 1;
    // IPIPE interface, ISIF.
    isp_bit(ISP_CTRL, 10, 1);
    g_open.ipipeif = 1;
    isp_bit(ISP_CTRL, 14, 1);
    g_open.isif = 1;
    // IPIPE: opened, then its gates reset.
    isp_bit(ISP_CTRL, 11, 1);
    isp_bit(IPIPE_BASE + 0x28, 0, 1);
    g_open.ipipe = 1;
    r |= IPIPE_gateReset();
    // Resizer: its three parts.
    isp_bit(ISP_CTRL, 12, 1);
    hw_write32(RSZ_BASE + 0x4C, 1);
    g_open.rsz[0] = g_open.rsz[1] = g_open.rsz[2] = 1;
    // H3A.
    isp_bit(ISP_CTRL, 13, 1);
    g_open.h3a = 1;
    isp_bit(ISP_CTRL, 15, 1);
    return r;
}

void ISP_resetForTest_P(void) {
    g_isp = ISS_IRQ_Bank{};
    g_open = ISP_OPEN_FLAGS{};
    RSZ_resetForTest_P();
    MSP_DRV_ISP_resetForTest_P();
}

}  // extern "C"
