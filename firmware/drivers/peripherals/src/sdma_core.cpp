// The system DMA core (see msp_sdma.h): channel records, programming,
// frame splitting, start and stop, progress, and the completion handling
// in interrupt 36 and its software interrupt.
#define VKMM_OSAL_TRACE_FILE "src/sdma_core"
#include <initializer_list>

#include "hw_access.h"
#include "msp_sdma.h"
#include "periph_gate.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Runs transfers on the DMA channels this core owns, from configuration to completion callback. A
// channel is programmed, then given addresses and a byte length, then started; each step refuses a
// busy channel, and the later two refuse an unconfigured one. On completion the interrupt handler
// collects the channels in g_pending and posts the software interrupt, which clears busy, runs any
// remainder as a further transfer and calls the callback. The records in g_ch carry the state
// between these steps, and changes to busy after init go through set_busy.
struct DMA4_CHANNEL {
    uint8_t elementSize, srcMode, dstMode, request;
    uint16_t frameSync, frameLength;
    Dma4_Callback callback;
    const Dma4_ChannelConfig* cfg;
    volatile uint16_t busy;
    uint16_t configured;
    uint32_t remLength, remSrc, remDst;
    int32_t srcElementIndex, srcFrameIndex, dstElementIndex, dstFrameIndex;
};
static_assert(sizeof(void*) != 4 || sizeof(DMA4_CHANNEL) == 48, "the channel record is 48 bytes");

DMA4_CHANNEL g_ch[32];
volatile uint32_t g_pending;
uint8_t g_retry;

bool owned(uint32_t c) { return c >= SDMA_FIRST_CHANNEL && c < 32; }

using periph::Gate;

void set_busy(uint32_t c, uint16_t v) {
    Gate g;
    g_ch[c].busy = v;
}

uint32_t bit(bool f, int b) { return f ? 1u << b : 0u; }

}  // namespace

// The completion software interrupt of the kernel configuration.
THALOS_STATIC_SWI(Dma4_swi, Dma4_swiFxn, 10, 0, 0);
THALOS_STATIC_HWI(Dma4_hwi, SDMA_IRQ, Dma4_isr, 0, true);

extern "C" {

void Dma4_core_init(void) {
    VKMM_OSAL_TRACE_TRC(0x80, "Dma4_core_init");
    for (DMA4_CHANNEL& ch : g_ch) {
        ch = DMA4_CHANNEL{};
        ch.elementSize = 1;
    }
    g_pending = 0;
    // Stale status is cleared before the enable at the end, so no old event reaches the handler.
    // The read-modify-write there keeps the enable bits of channels outside this core's range.
    hw_write32(SDMA_IRQ_STATUS(2), 0xFF000000u);
    uint32_t mask = 0;
    for (uint32_t c = SDMA_FIRST_CHANNEL; c < 32; ++c) {
        hw_write32(SDMA_CSR(c), 0x6FFE);
        hw_write32(SDMA_CICR(c), 0);
        mask |= 1u << c;
    }
    hw_write32(SDMA_IRQ_ENABLE(2), hw_read32(SDMA_IRQ_ENABLE(2)) | mask);
}

void Dma4_getAddressingMode(uint8_t mode, uint8_t* out) {
    if (!out) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_getAddressingMode : Null pointer");
        return;
    }
    *out = mode & 3;
}

uint32_t Dma4_programChannelConfigXavo4(uint32_t c, const Dma4_ChannelConfig* cfg) {
    if (c > 31) return DMA4_BAD_CHANNEL;
    if (!owned(c)) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_programChannelConfigXavo4 : Channel not available on this core");
        return DMA4_NOT_OWNED;
    }
    if (g_ch[c].busy) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_programChannelConfigXavo4 : Channel busy");
        return DMA4_BUSY;
    }
    DMA4_CHANNEL& ch = g_ch[c];
    ch.elementSize = cfg->elementSize;
    ch.srcMode = cfg->srcMode;
    ch.dstMode = cfg->dstMode;
    ch.request = cfg->syncRequest;
    ch.frameSync = cfg->frameSync;
    ch.frameLength = cfg->frameLength;
    ch.callback = cfg->callback;
    // The pointer is kept, not a copy, and is handed to the callback, so the caller's structure
    // has to stay valid as long as the channel can complete.
    ch.cfg = cfg;
    ch.srcElementIndex = cfg->srcElementIndex;
    ch.srcFrameIndex = cfg->srcFrameIndex;
    ch.dstElementIndex = cfg->dstElementIndex;
    ch.dstFrameIndex = cfg->dstFrameIndex;
    const uint32_t type = cfg->elementSize == 2 ? 1 : cfg->elementSize == 4 ? 2 : 0;
    hw_write32(SDMA_CSDP(c), type | bit(cfg->dpBit6, 6) | uint32_t(cfg->dpBits8_7 & 3) << 7 | bit(cfg->dpBit13, 13) |
                                 uint32_t(cfg->dpBits15_14 & 3) << 14 | uint32_t(cfg->dpBits17_16 & 3) << 16 |
                                 bit(cfg->dpBit18, 18) | bit(cfg->dpBit19, 19) | bit(cfg->dpBit20, 20) |
                                 bit(cfg->dpBit21, 21));
    uint8_t sm = 0, dm = 0;
    Dma4_getAddressingMode(cfg->srcMode, &sm);
    Dma4_getAddressingMode(cfg->dstMode, &dm);
    // The request number and the enable bit are left out here: setup merges in the first and start
    // sets the second.
    hw_write32(SDMA_CCR(c), bit(cfg->frameSync, 5) | uint32_t(sm) << 12 | uint32_t(dm) << 14 |
                                bit(cfg->ctrlBits6_26, 6) | bit(cfg->ctrlBits6_26, 26) | bit(cfg->ctrlBit8, 8) |
                                bit(cfg->ctrlBit16, 16) | bit(cfg->ctrlBit17, 17) | bit(cfg->ctrlBit18, 18) |
                                bit(cfg->ctrlBit21, 21) | bit(cfg->ctrlBit22, 22) | bit(cfg->ctrlBit23, 23) |
                                bit(cfg->ctrlBit24, 24) | bit(cfg->ctrlBit25, 25) | bit(cfg->ctrlBit27, 27));
    hw_write32(SDMA_COLOR(c), cfg->colour);
    hw_write32(SDMA_CICR(c), cfg->irqEnables & 0x6FBEu);
    // The index registers take bytes plus one.
    const int32_t es = cfg->elementSize;
    // With 2-byte elements a frame index of 4 is written as 4 * 2 + 1 = 9. Frame indexes count in
    // mode 3 alone, element indexes in modes 2 and 3; other modes get 0.
    hw_write32(SDMA_CSFI(c), cfg->srcMode == 3 ? uint32_t(cfg->srcFrameIndex * es + 1) : 0);
    hw_write32(SDMA_CDFI(c), cfg->dstMode == 3 ? uint32_t(cfg->dstFrameIndex * es + 1) : 0);
    hw_write16(SDMA_CSEI(c), cfg->srcMode >= 2 && cfg->srcMode <= 3 ? uint16_t(cfg->srcElementIndex * es + 1) : 0);
    hw_write16(SDMA_CDEI(c), cfg->dstMode >= 2 && cfg->dstMode <= 3 ? uint16_t(cfg->dstElementIndex * es + 1) : 0);
    // Bit 15 switches the link on, so link 5 becomes 0x8005. Zero means no link, which is why
    // channel 0 cannot be a target.
    hw_write32(SDMA_CLNK(c), cfg->link >= 1 && cfg->link <= 31 ? (cfg->link | 0x8000u) : 0);
    const uint8_t* d = cfg->desc;
    hw_write32(SDMA_CDP(c), uint32_t(d[0] & 3) | uint32_t(d[1] & 3) << 2 | uint32_t(d[2] & 7) << 4 |
                                uint32_t(d[3] & 1) << 7 | uint32_t(d[4] & 3) << 8 | uint32_t(d[5] & 1) << 10 |
                                uint32_t(d[6] & 1) << 11 | uint32_t(d[7] & 1) << 12 | uint32_t(d[8] & 3) << 13 |
                                uint32_t(d[9] & 1) << 15);
    hw_write32(SDMA_CNDP(c), cfg->nextDescriptor & ~3u);
    hw_write32(SDMA_CCDN(c), 0);
    ch.configured = 1;
    return DMA4_OK;
}

// The length n is in bytes. Ownership needs no test here, because configured is set only for a
// channel that passed that test in programming.
uint32_t Dma4_setupChannelTransferXavo4(uint32_t c, uint32_t s, uint32_t d, uint32_t n) {
    if (!s || !d) return DMA4_NULL_ADDRESS;
    if (c > 31) return DMA4_BAD_CHANNEL;
    DMA4_CHANNEL& ch = g_ch[c];
    if (!ch.configured) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_setupChannelTransferXavo4 :Channel not configured");
        return DMA4_NOT_CONFIGURED;
    }
    if (ch.busy) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_setupChannelTransferXavo4 : Channel busy");
        return DMA4_BUSY;
    }
    const uint32_t es = ch.elementSize;
    if ((es == 2 && (n & 1)) || (es == 4 && (n & 3))) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_setupChannelTransferXavo4 : Invalid data length");
        return DMA4_BAD_LENGTH;
    }
    if ((es == 2 && ((s | d) & 1)) || (es == 4 && ((s | d) & 3))) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_setupChannelTransferXavo4 :Address misaligned");
        return DMA4_MISALIGNED;
    }
    const uint32_t size = es == 2 || es == 4 ? es : 1;
    const uint32_t elements = n / size;
    // Without frame sync, frames are 65535 elements long. For 400000 bytes of 4-byte elements, one
    // such frame runs now, and the other 34465 elements, 137860 bytes, are left for the software
    // interrupt to start at offset 262140. A configured frame length of 0 skips the division and
    // is handled as less than one frame.
    uint32_t frameLen = ch.frameSync ? ch.frameLength : 65535u;
    uint32_t frames = frameLen ? elements / frameLen : 0;
    if (frames) {
        if (frames > 65535) frames = 65535;
        ch.remLength = (elements - frameLen * frames) * size;
        // A side in mode 0 does not advance its address, so the remainder starts from the same
        // one.
        ch.remSrc = ch.srcMode != 0 ? s + n - ch.remLength : s;
        ch.remDst = ch.dstMode != 0 ? d + n - ch.remLength : d;
    } else {
        frameLen = elements;
        frames = 1;
        ch.remLength = 0;
    }
    // The request number is split: its low five bits go to bits 0 to 4, the next two to bits 19
    // and 20. Request 37 gives 5 below and 1 above, thus 0x80005.
    const uint32_t ccr = hw_read32(SDMA_CCR(c)) & ~(0x1Fu | (3u << 19));
    hw_write32(SDMA_CCR(c), ccr | (ch.request & 0x1Fu) | uint32_t((ch.request >> 5) & 3) << 19);
    hw_write32(SDMA_CSSA(c), s);
    hw_write32(SDMA_CDSA(c), d);
    hw_write32(SDMA_CEN(c), frameLen & 0xFFFFFFu);
    hw_write32(SDMA_CFN(c), frames & 0xFFFFu);
    return DMA4_OK;
}

uint32_t Dma4_startChannelTransferXavo4(uint32_t c) {
    if (c > 31) return DMA4_BAD_CHANNEL;
    if (!g_ch[c].configured) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_startChannelTransferXavo4 :Channel not configured");
        return DMA4_NOT_CONFIGURED;
    }
    if (g_ch[c].busy) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_startChannelTransferXavo4 :Channel Busy");
        return DMA4_BUSY;
    }
    // Set before the enable bit, because a short transfer may complete at once; the other order
    // could mark the channel busy after its completion had been handled.
    set_busy(c, 1);
    hw_write32(SDMA_CCR(c), hw_read32(SDMA_CCR(c)) | 0x80u);
    return DMA4_OK;
}

uint32_t Dma4_releaseChannel(uint32_t c) {
    if (c > 31) return DMA4_BAD_CHANNEL;
    if (g_ch[c].busy) {
        // The link goes first, so that stopping this channel does not start the linked one.
        hw_write32(SDMA_CLNK(c), hw_read32(SDMA_CLNK(c)) & ~0x8000u);
        hw_write32(SDMA_CCR(c), hw_read32(SDMA_CCR(c)) & ~0x80u);
        set_busy(c, 0);
    }
    return DMA4_OK;
}

uint32_t Dma4_clearChannelConfigurationXavo4(uint32_t c) {
    if (c > 31) return DMA4_BAD_CHANNEL;
    if (!g_ch[c].configured) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_clearChannelConfigurationXavo4 : Channel not configured");
        return DMA4_NOT_CONFIGURED;
    }
    if (g_ch[c].busy) {
        VKMM_OSAL_TRACE_ERR(0x80, "Dma4_clearChannelConfigurationXavo4 : Channel Busy");
        return DMA4_BUSY;
    }
    hw_write32(SDMA_CSDP(c), 0x78E);
    for (uint32_t reg : {SDMA_CCR(c), SDMA_CLNK(c), SDMA_CICR(c), SDMA_CEN(c), SDMA_CFN(c), SDMA_CSSA(c), SDMA_CDSA(c),
                         SDMA_CSFI(c), SDMA_CDFI(c), SDMA_COLOR(c)})
        hw_write32(reg, 0);
    hw_write16(SDMA_CSEI(c), 0);
    hw_write16(SDMA_CDEI(c), 0);
    return DMA4_OK;
}

// Gives the bytes moved in the current pass, so the value starts afresh when a remainder is
// launched. The destination counter is used unless the destination mode is 0; a start of 0x1000
// and a counter of 0x1040 give 64.
uint32_t Dma4_getChannelTransferProgressXavo4(uint32_t c) {
    if (c > 31) return DMA4_BAD_CHANNEL;
    while (g_ch[c].busy) {
        const bool dst = ((hw_read32(SDMA_CCR(c)) >> 14) & 3) != 0;
        const uint32_t counter = hw_read32(dst ? SDMA_CDAC(c) : SDMA_CSAC(c));
        const uint32_t start = hw_read32(dst ? SDMA_CDSA(c) : SDMA_CSSA(c));
        if (counter) return counter - start;
        // A zero counter is polled again, with busy rechecked each time. Once g_retry has reached
        // 5, the next zero is reported as no progress.
        if (g_retry >= 5) {
            g_retry = 0;
            VKMM_OSAL_TRACE_TRC(0x80, "Dma4_getChannelTransferProgressXavo4 : Zero");
            return 0;
        }
        ++g_retry;
    }
    VKMM_OSAL_TRACE_TRC(0x80, "Dma4_getChannelTransferProgressXavo4 : Channel Busy");
    return DMA4_NOT_RUNNING;
}

void Dma4_setRetryCountForTest_P(uint8_t count) { g_retry = count; }

void Dma4_isr(uintptr_t) {
    const uint32_t mine = hw_read32(SDMA_IRQ_STATUS(2)) & 0xFF000000u;
    if (mine) {
        hw_write32(SDMA_IRQ_STATUS(2), mine);
        g_pending = g_pending | mine;
        hw_write32(SDMA_IRQ_ENABLE(2), hw_read32(SDMA_IRQ_ENABLE(2)) & ~mine);
    }
    // Events on the other three lines are acknowledged and masked but not added to g_pending, so
    // they reach no callback.
    for (uint32_t l : {0u, 1u, 3u}) {
        const uint32_t s = hw_read32(SDMA_IRQ_STATUS(l)) & 0xFF000000u;
        if (!s) continue;
        hw_write32(SDMA_IRQ_STATUS(l), s);
        hw_write32(SDMA_IRQ_ENABLE(l), hw_read32(SDMA_IRQ_ENABLE(l)) & ~s);
    }
    if (g_pending) {
        // The software interrupt turns this interrupt on again at its end, so the handler does not
        // run while the pending channels are walked.
        Thalos_HwiDisableInterrupt(SDMA_IRQ);
        Thalos_SwiPost(&Dma4_swi);
    }
}

void Dma4_swiFxn(uintptr_t, uintptr_t) {
    if (!g_pending) VKMM_OSAL_TRACE_ERR(0x80, "Stray SWI interrupt occurred");
    for (uint32_t c = 0; c < 32 && g_pending; ++c) {
        const uint32_t m = 1u << c;
        if (!(g_pending & m)) continue;
        DMA4_CHANNEL& ch = g_ch[c];
        const uint32_t st = hw_read32(SDMA_CSR(c));
        // Writing back the value read clears just those events; one that arrives between the two
        // accesses stays set.
        hw_write32(SDMA_CSR(c), st);
        bool more = false;
        if (st & 0x20) {
            // Busy has to drop first, as setup and start below refuse a busy channel.
            set_busy(c, 0);
            const uint32_t link = hw_read32(SDMA_CLNK(c));
            // The hardware starts a linked channel by itself, without
            // Dma4_startChannelTransferXavo4, so its busy flag is set here.
            if (link & 0x8000u) set_busy(link & 0x1F, 1);
            // Setup rewrites remLength, so the chain of passes ends when one leaves 0.
            if (ch.remLength) {
                // The frames that did not fit the block run as a transfer of their own.
                more = Dma4_setupChannelTransferXavo4(c, ch.remSrc, ch.remDst, ch.remLength) == DMA4_OK &&
                       Dma4_startChannelTransferXavo4(c) == DMA4_OK;
            }
        }
        // A pass that launches another skips the callback, so a split transfer reports its end
        // after the last pass, or when the next one cannot start.
        if (!more && ch.callback) ch.callback(st, ch.cfg, c);
        {
            Gate g;
            g_pending = g_pending & ~m;
        }
        hw_write32(SDMA_IRQ_ENABLE(2), hw_read32(SDMA_IRQ_ENABLE(2)) | m);
    }
    Thalos_HwiEnableInterrupt(SDMA_IRQ);
}

}  // extern "C"
