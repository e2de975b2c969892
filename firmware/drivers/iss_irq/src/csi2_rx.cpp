// The CSI-2 receivers' register layer.
#include "csi2_rx.h"

#include "hw_access.h"

extern "C" {
// A zero base marks a receiver as unavailable. The register functions below look the base up on
// each call, so the bases must be filled in before they are of use.
CSI2_RX_SHARED_STATE CSI2_RX_state;
}

namespace {

constexpr uint32_t kMode = 0x10, kIrqEnable = 0x1C, kControl = 0x40, kContexts = 0x48;
constexpr uint32_t kComplexIo2 = 0x4C, kComplexIo1 = 0x50, kTiming0 = 0x60, kTiming1 = 0x64, kPhy = 0x6C;
constexpr uint32_t kWord170 = 0x170;

// The main context registers repeat every 32 bytes and the window pair every 8. For context 3,
// ctl1 is at 0x70 + 96 = 0xD0 and win1 at 0x1C0 + 24 = 0x1D8.
uint32_t ctl1(uint32_t c) { return 0x70 + 32 * c; }
uint32_t ctl2(uint32_t c) { return 0x74 + 32 * c; }
uint32_t data_offset(uint32_t c) { return 0x78 + 32 * c; }
uint32_t ping(uint32_t c) { return 0x7C + 32 * c; }
uint32_t pong(uint32_t c) { return 0x80 + 32 * c; }
uint32_t ctx_enable(uint32_t c) { return 0x84 + 32 * c; }
uint32_t line_word(uint32_t c) { return 0x8C + 32 * c; }
uint32_t win1(uint32_t c) { return 0x1C0 + 8 * c; }
uint32_t win2(uint32_t c) { return 0x1C4 + 8 * c; }

// An index out of range gives the same 0 as an unset base, so callers cover both cases with one
// test.
uint32_t base(uint32_t sel) { return sel < 2 ? CSI2_RX_state.base[sel] : 0; }

// Replaces bits hi to lo of w and keeps the rest. Bits of v that do not fit are dropped: with(0,
// 13, 12, 5) has mask 0x3000 and yields 0x1000, so the field holds 1.
uint32_t with(uint32_t w, unsigned hi, unsigned lo, uint32_t v) {
    // A 32-bit field is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = (hi - lo == 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1u)) << lo;
    return (w & ~mask) | ((v << lo) & mask);
}
uint32_t bit(uint32_t w, unsigned b, uint32_t v) { return with(w, b, b, v & 1u); }

// Bit 0 of the control word is the run bit that CSI2_RX_Start sets and CSI2_RX_Stop clears.
bool enabled(uint32_t b) { return hw_read32(b + kControl) & 1u; }

}  // namespace

extern "C" {

uint32_t CSI2_RX_SetMode(uint32_t sel, uint32_t mode, uint32_t enable) {
    const uint32_t b = base(sel);
    if (!b) return 1;
    uint32_t w = hw_read32(b + kMode);
    w = with(w, 13, 12, mode);
    w = bit(w, 0, enable);
    hw_write32(b + kMode, w);
    return 0;
}

// Takes eleven bytes, f[0] to f[10], and refuses to touch the word while the receiver runs. All
// checks come before the write, so a refusal leaves the register unchanged.
uint32_t CSI2_RX_SetControlFields(uint32_t sel, const uint8_t* f) {
    const uint32_t b = base(sel);
    if (!b || !f || enabled(b)) return 1;
    // Three selectors are each spread over two separate fields, and these tables hold the pair for
    // each choice. For example f[2] = 4 puts 1 in bit 16 and 3 in bits 6 to 5, while f[4] = 2 sets
    // bit 14 and clears bit 10.
    static const uint8_t k2[5][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}};
    static const uint8_t k3[5][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3}};
    static const uint8_t k4[3][2] = {{0, 0}, {1, 1}, {1, 0}};
    // These limits are also the table bounds, so a new table row needs its limit raised here.
    if (f[2] > 4 || f[3] > 4 || f[4] > 2) return 1;
    // Choice 4 is refused when bits 5 to 2 of the kContexts word read 2.
    if (f[2] == 4 && ((hw_read32(b + kContexts) >> 2) & 0xFu) == 2) return 1;
    uint32_t w = hw_read32(b + kControl);
    w = with(w, 22, 20, f[0]);
    w = with(w, 19, 17, f[1]);
    w = bit(w, 16, k2[f[2]][0]);
    w = with(w, 6, 5, k2[f[2]][1]);
    w = bit(w, 15, k3[f[3]][0]);
    w = with(w, 9, 8, k3[f[3]][1]);
    w = bit(w, 14, k4[f[4]][0]);
    w = bit(w, 10, k4[f[4]][1]);
    w = bit(w, 13, f[5]);
    w = bit(w, 11, f[6]);
    w = bit(w, 7, f[7]);
    w = bit(w, 4, f[8]);
    w = bit(w, 2, f[9]);
    w = bit(w, 1, f[10]);
    hw_write32(b + kControl, w);
    return 0;
}

uint32_t CSI2_RX_SetComplexIo(uint32_t sel, uint32_t io, const uint8_t* r) {
    const uint32_t b = base(sel);
    if (!b || !r || (io != 1 && io != 2)) return 1;
    const uint32_t reg = b + (io == 1 ? kComplexIo1 : kComplexIo2);
    uint32_t w = hw_read32(reg);
    w = bit(w, 27, r[1]);
    w = bit(w, 24, r[2]);
    w = bit(w, 19, r[3]);
    // Bits 19 to 0 form five groups of four, each with a flag on top of a three-bit number. r[3] =
    // 1 with r[8] = 5 makes bits 19 to 16 read 0xD.
    w = bit(w, 15, r[4]);
    w = bit(w, 11, r[5]);
    w = bit(w, 7, r[6]);
    w = bit(w, 3, r[7]);
    w = with(w, 18, 16, r[8]);
    w = with(w, 14, 12, r[9]);
    w = with(w, 10, 8, r[10]);
    w = with(w, 6, 4, r[11]);
    w = with(w, 2, 0, r[12]);
    hw_write32(reg, w);
    return 0;
}

uint32_t CSI2_RX_SetPhyTiming(uint32_t sel, const uint8_t* r) {
    const uint32_t b = base(sel);
    if (!b || !r || r[1] > 2 || r[5] > 2) return 1;
    hw_write32(b + kPhy, CSI2_RX_PHY_TIMING_VALUE);
    return 0;
}

uint32_t CSI2_RX_SetIrqEnableBit(uint32_t sel, uint32_t n, uint32_t on) {
    const uint32_t b = base(sel);
    if (!b || n > 14 || on > 1) return 1;
    // Read-modify-write, so the other interrupt bits keep their state.
    hw_write32(b + kIrqEnable, bit(hw_read32(b + kIrqEnable), n, on));
    return 0;
}

uint32_t CSI2_RX_SetContext(uint32_t sel, uint32_t c, const CSI2_RX_CONTEXT_RECORD* r) {
    const uint32_t b = base(sel);
    if (!b || c >= 8 || !r) return 1;
    // The old word is kept as the starting point because it also holds bit 0, set by
    // CSI2_RX_SetContextEnable, and bits 27 to 24, set by CSI2_RX_SetContextWindow.
    uint32_t w = hw_read32(b + ctl1(c));
    w = bit(w, 31, r->b[0]);
    w = bit(w, 30, r->b[1]);
    w = with(w, 23, 16, r->b[2]);
    w = with(w, 15, 8, r->b[3]);
    w = bit(w, 7, r->b[4]);
    w = bit(w, 6, r->b[5]);
    w = bit(w, 5, r->b[6]);
    w = bit(w, 4, r->b[7]);
    w = bit(w, 2, r->b[8]);
    w = bit(w, 1, r->b[9]);
    hw_write32(b + ctl1(c), w);
    uint32_t w2 = hw_read32(b + ctl2(c));
    w2 = with(w2, 14, 13, r->b[10]);
    w2 = with(w2, 12, 11, r->b[11]);
    w2 = bit(w2, 10, r->b[12]);
    w2 = with(w2, 9, 0, r->dataType);
    hw_write32(b + ctl2(c), w2);
    // The upper value is cut to 14 bits. The lower half is what CSI2_RX_SetLineNumber later
    // changes by itself.
    hw_write32(b + line_word(c), (uint32_t(r->value16Hi & 0x3FFFu) << 16) | r->value16Lo);
    // Bit 4 of the register is skipped: flags 0 to 3 stay in place and the higher ones move up by
    // one. An irqEnable of 0x1F becomes 0x0F | 0x20 = 0x2F.
    hw_write32(b + ctx_enable(c), (r->irqEnable & 0xFu) | ((r->irqEnable & ~0xFu) << 1));
    return 0;
}

uint32_t CSI2_RX_SetContextWindow(uint32_t sel, uint32_t c, const CSI2_RX_WINDOW_RECORD* r) {
    const uint32_t b = base(sel);
    if (!b || c >= 8 || !r) return 1;
    hw_write32(b + ctl1(c), with(hw_read32(b + ctl1(c)), 27, 24, r->format));
    // Both halves are cut to 13 bits, so 8192 would wrap to 0. A width of 640 and a start column
    // of 16 give 0x02800010.
    hw_write32(b + win1(c), ((r->width & 0x1FFFu) << 16) | (r->startColumn & 0x1FFFu));
    hw_write32(b + win2(c), ((r->height & 0x1FFFu) << 16) | (r->startLine & 0x1FFFu));
    return 0;
}

uint32_t CSI2_RX_SetBuffer(uint32_t sel, uint32_t c, uint32_t which, uint32_t address, uint32_t offset) {
    const uint32_t b = base(sel);
    if (!b || c >= 8 || which > 1) return 1;
    hw_write32(b + (which ? pong(c) : ping(c)), address);
    // Ping and pong share this one offset word, so the last call decides it for both buffers.
    hw_write32(b + data_offset(c), offset);
    return 0;
}

// Changes the address alone, leaving the offset that CSI2_RX_SetBuffer wrote.
uint32_t CSI2_RX_SetBufferAddress(uint32_t sel, uint32_t c, uint32_t which, uint32_t address) {
    const uint32_t b = base(sel);
    if (!b || c >= 8 || which > 1) return 1;
    hw_write32(b + (which ? pong(c) : ping(c)), address);
    return 0;
}

uint32_t CSI2_RX_SetLineNumber(uint32_t sel, uint32_t c, uint32_t line) {
    const uint32_t b = base(sel);
    if (!b || c >= 8) return 1;
    hw_write32(b + line_word(c), with(hw_read32(b + line_word(c)), 15, 0, line));
    return 0;
}

// Returns 2 for a receiver that already runs, as distinct from 1 for one that is not available.
uint32_t CSI2_RX_Start(uint32_t sel) {
    const uint32_t b = base(sel);
    if (!b) return 1;
    if (enabled(b)) return 2;
    hw_write32(b + kControl, hw_read32(b + kControl) | (1u << 3) | 1u);
    return 0;
}

uint32_t CSI2_RX_Stop(uint32_t sel) {
    const uint32_t b = base(sel);
    if (!b) return 1;
    // Bit 3, which was set at the start, is left as it is.
    hw_write32(b + kControl, hw_read32(b + kControl) & ~1u);
    return 0;
}

uint32_t CSI2_RX_IsPong(uint32_t sel, uint32_t c) {
    const uint32_t b = base(sel);
    // An invalid receiver or context also reads as 0, so the result alone does not prove that ping
    // is in use.
    if (!b || c >= 8) return 0;
    return (hw_read32(b + ctl1(c)) >> 3) & 1u;
}

uint32_t CSI2_RX_SetWord170(uint32_t sel, const uint32_t* word) {
    const uint32_t b = base(sel);
    if (!b || !word) return 1;
    hw_write32(b + kWord170, *word);
    return 0;
}

uint32_t CSI2_RX_SetContextEnable(uint32_t sel, uint32_t c, uint32_t on) {
    const uint32_t b = base(sel);
    if (!b || c >= 8) return 1;
    // A nonzero value is turned into 1 first, because bit() looks at the lowest bit alone and
    // would take 2 as off.
    hw_write32(b + ctl1(c), bit(hw_read32(b + ctl1(c)), 0, on ? 1u : 0u));
    return 0;
}

uint32_t CSI2_RX_ReleaseState(void) {
    // The user count must be exactly 1; a second release finds 0 and fails.
    if (!CSI2_RX_state.inUse || *CSI2_RX_state.inUse != 1) return 1;
    *CSI2_RX_state.inUse = 0;
    // With the bases at 0, later register calls are refused until the bases are set again.
    CSI2_RX_state.base[0] = CSI2_RX_state.base[1] = 0;
    return 0;
}

// Runs the setters in order and skips the remaining ones after the first failure. A failed call
// can therefore leave the earlier registers already changed.
uint32_t CSI2_RX_ApplyConfig(uint32_t sel, const CSI2_RX_CONFIGURATION* cfg) {
    const uint32_t b = base(sel);
    if (!b || !cfg) return 1;
    // Checked before the first write, so a running receiver is left untouched. This is the one
    // path that returns 2.
    if (enabled(b)) return 2;
    uint32_t st = CSI2_RX_SetMode(sel, cfg->mode, cfg->enable);
    if (!st) st = CSI2_RX_SetControlFields(sel, cfg->controlFields);
    if (!st) st = CSI2_RX_SetComplexIo(sel, 1, cfg->complexIo1);
    if (!st) st = CSI2_RX_SetComplexIo(sel, 2, cfg->complexIo2);
    if (!st) {
        hw_write32(b + kTiming0, cfg->timing[0]);
        hw_write32(b + kTiming1, cfg->timing[1]);
        st = CSI2_RX_SetPhyTiming(sel, cfg->phyTiming);
    }
    if (!st) {
        const uint32_t count = hw_read32(b + kContexts) & 3u;
        // A masked context whose record is null makes CSI2_RX_SetContext fail, which ends the
        // loop.
        for (uint32_t c = 0; c < count && !st; ++c)
            if (cfg->contextMask & (1u << c)) st = CSI2_RX_SetContext(sel, c, cfg->contexts[c]);
    }
    // Bits are added to the enable word here; a line missing from the mask keeps its old state.
    if (!st)
        for (uint32_t n = 0; n <= 14; ++n)
            if (cfg->irqMask & (1u << n)) CSI2_RX_SetIrqEnableBit(sel, n, 1);
    // These three writes are reached after a failed step too; the error is reported below them.
    hw_write32(b + kControl, hw_read32(b + kControl) | (1u << 3));
    hw_write32(b + kComplexIo1, hw_read32(b + kComplexIo1) | (1u << 30));
    hw_write32(b + kComplexIo2, hw_read32(b + kComplexIo2) | (1u << 30));
    if (st) return 1;
    return CSI2_RX_SetWord170(sel, cfg->word170);
}

}  // extern "C"
