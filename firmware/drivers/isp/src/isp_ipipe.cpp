// IPIPE: source window, run modes, gates, the colour and filter stages in
// their fixed order, the tables in the ISP memories and the statistics
// engines (boxcar, histogram, row and column sums).
#include <initializer_list>

#include <string.h>

#include "hw_access.h"
#include "isp_regs.h"

namespace {

constexpr uint32_t R(uint32_t off) { return IPIPE_BASE + off; }

// Counts how often each of the four gates has been opened since the last IPIPE_gateReset. Each
// counter is one byte and wraps after 255.
uint8_t g_gates[4];

// A negative number means that the stage takes no gate here, which keeps -1 from being used as a
// bit number or an index.
void gate(int g) {
    if (g < 0) return;
    isp_bit(R(0x2C), unsigned(g), 1);
    ++g_gates[g];
}

uint8_t b(const void* p, unsigned off) { return static_cast<const uint8_t*>(p)[off]; }
// Copying the two bytes lets the offset be unaligned and avoids reading the record through a
// pointer of the wrong type.
uint16_t h(const void* p, unsigned off) {
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 2);
    return v;
}

void set16(uint32_t off, uint32_t v) { isp_field(R(off), 15, 0, v); }
void set8(uint32_t off, uint32_t v) { isp_field(R(off), 7, 0, v); }

// A table of (first, second) signed 16-bit pairs into an ISP memory.
void write_pairs(uint32_t mem, const int16_t* t, uint32_t n, uint32_t (*word)(int32_t, int32_t)) {
    // Each pair becomes one 32-bit word, so t must hold 2 * n values; word decides how the two
    // halves are packed.
    for (uint32_t i = 0; i < n; ++i) hw_write32(mem + 4 * i, word(t[2 * i], t[2 * i + 1]));
}

int32_t stage34(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE34_SETTINGS*>(v);
    set16(0x34, r->h0);
    isp_bit(R(0x38), 1, r->b2);
    isp_bit(R(0x38), 0, r->b3);
    set16(0x3C, r->h4);
    // Stored minus one, so h6 has to be at least 1.
    set16(0x40, uint32_t(r->h6) - 1u);
    return 0;
}

// Byte 2 selects how the rest of the record is read: for 0 it holds eight 16-bit values, for 1 a
// mix of bytes and 16-bit values at overlapping offsets. Any other value programs only the first
// two registers.
int32_t stage44(const void* r) {
    set8(0x44, b(r, 0));
    isp_bit(R(0x48), 1, b(r, 1));
    isp_bit(R(0x48), 0, b(r, 2));
    if (b(r, 2) == 0) {
        // The record's two halves are crossed against the registers: offsets 12 to 18 go to 0x4C
        // onwards, and offsets 4 to 10 to 0x5C onwards.
        const unsigned lo[4] = {12, 14, 16, 18}, hi[4] = {4, 6, 8, 10};
        for (unsigned i = 0; i < 4; ++i) set16(0x4C + 4 * i, h(r, lo[i]));
        for (unsigned i = 0; i < 4; ++i) set16(0x5C + 4 * i, h(r, hi[i]));
    } else if (b(r, 2) == 1) {
        set8(0x6C, b(r, 4));
        isp_field(R(0x70), 11, 6, 0);
        hw_write32(R(0x70), hw_read32(R(0x70)) | b(r, 12));
        set8(0x74, b(r, 13));
        set16(0x78, h(r, 14));
        set16(0x7C, h(r, 16));
        isp_field(R(0x80), 11, 6, 0);
        hw_write32(R(0x80), hw_read32(R(0x80)) | b(r, 6));
        set8(0x84, b(r, 7));
        set16(0x88, h(r, 8));
        set16(0x8C, h(r, 10));
    }
    return 0;
}

// Two filters share one register layout, at 0xD8 and 0x148. All pointers are checked before the
// first write, so a bad record leaves the filter unchanged.
int32_t filter8(uint32_t n, const IPIPE_FILTER8_SETTINGS* r) {
    if (!r || (n != 1 && n != 2) || !r->p8 || !r->p12 || !r->p16) return 1;
    uint32_t base = n == 1 ? 0xD8 : 0x148;
    set8(base, r->b0);
    // The parts are ORed without masks, so b5 must not exceed 3 nor b6 31, or they would spill
    // into the neighbouring bits. With b2 1, b3 0, b4 1, b5 2 and b6 3 the field is 512 + 128 + 64
    // + 3 = 707.
    isp_field(R(base + 4), 9, 0, (uint32_t(r->b2) << 9) | (uint32_t(r->b3) << 8) | (uint32_t(r->b4) << 7) |
                                     (uint32_t(r->b5) << 5) | r->b6);
    for (unsigned i = 0; i < 8; ++i) set16(base + 8 + 4 * i, r->p8[i]);
    for (unsigned i = 0; i < 8; ++i) set8(base + 0x28 + 4 * i, r->p12[i]);
    for (unsigned i = 0; i < 8; ++i) set8(base + 0x48 + 4 * i, r->p16[i]);
    set16(base + 0x68, r->h20);
    set16(base + 0x6C, r->h22);
    return 0;
}

int32_t stage1B8(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE1B8_SETTINGS*>(v);
    set16(0x1B8, r->h0);
    isp_bit(R(0x1BC), 0, r->b4);
    isp_bit(R(0x1BC), 1, r->b3);
    isp_bit(R(0x1BC), 2, r->b2);
    set8(0x1C0, r->b5);
    set8(0x1C4, r->b6);
    set16(0x1C8, r->h8);
    set16(0x1CC, r->h10);
    return 0;
}

int32_t white_balance(const void* v) {
    auto* r = static_cast<const IPIPE_WB_SETTINGS*>(v);
    if (!r->offsets || !r->gains) return 1;
    for (unsigned i = 0; i < 4; ++i) isp_field(R(0x1D0 + 4 * i), 11, 0, r->offsets[i]);
    for (unsigned i = 0; i < 4; ++i) isp_field(R(0x1E0 + 4 * i), 12, 0, r->gains[i]);
    return 0;
}

int32_t stage1F0(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE1F0_SETTINGS*>(v);
    isp_field(R(0x1F0), 1, 0, r->b1);
    for (unsigned i = 0; i < 7; ++i) set16(0x1F4 + 4 * i, r->h2[i]);
    set8(0x210, r->b16);
    set8(0x214, r->b17);
    for (unsigned i = 0; i < 5; ++i) set16(0x218 + 4 * i, r->h18[i]);
    return 0;
}

// The two matrices have the same layout at different bases: nine coefficients, then three offsets
// directly after them (0x22C to 0x24C, then 0x250).
int32_t matrix(uint32_t n, const IPIPE_MATRIX_SETTINGS* r) {
    if (!r || (n != 1 && n != 2) || !r->coeffs || !r->offsets) return 1;
    uint32_t m = n == 1 ? 0x22C : 0x260, o = n == 1 ? 0x250 : 0x284;
    // The cast keeps the 16-bit two's complement pattern, so the sign extension of a negative
    // coefficient does not reach the upper half: -256 is passed as 0xFF00.
    for (unsigned i = 0; i < 9; ++i) set16(m + 4 * i, uint16_t(r->coeffs[i]));
    for (unsigned i = 0; i < 3; ++i) set16(o + 4 * i, uint16_t(r->offsets[i]));
    return 0;
}

// The first value goes in the upper ten bits and the second in the lower ten, so (1, 2) gives
// 1026. Negative values are cut to their low ten bits.
uint32_t gamma_word(int32_t first, int32_t second) {
    return ((uint32_t(first) & 0x3FFu) << 10) | (uint32_t(second) & 0x3FFu);
}

int32_t gamma(const void* v) {
    auto* r = static_cast<const IPIPE_GAMMA_SETTINGS*>(v);
    if (!r->table1 || !r->table2 || !r->table3) return 1;
    isp_field(R(0x25C), 6, 5, r->sizeCode);
    isp_bit(R(0x25C), 4, r->b1);
    isp_bit(R(0x25C), 2, r->b2);
    isp_bit(R(0x25C), 1, r->b3);
    isp_bit(R(0x25C), 0, r->b4);
    // Codes 0 to 3 mean 64, 128, 256 and 512 entries, and each table must hold twice that many
    // values. At 512 entries a table takes 0x800 bytes, exactly the distance between the three
    // memories. A larger code leaves the tables as they were.
    if (r->sizeCode <= 3) {
        uint32_t n = 64u << r->sizeCode;
        write_pairs(0x5001A800u, r->table1, n, gamma_word);
        // The second and third tables are not in address order: table2 goes to the highest memory
        // and table3 to the middle one.
        write_pairs(0x5001B800u, r->table2, n, gamma_word);
        write_pairs(0x5001B000u, r->table3, n, gamma_word);
    }
    return 0;
}

int32_t table768(const void* v) {
    auto* r = static_cast<const IPIPE_TABLE768_SETTINGS*>(v);
    if (!r->table) return 1;
    // Successive entries are spread over four blocks of 256 words, and each block receives 192 of
    // them. Entry 5 goes to block 1, word 1, which is word 257 or address 0x50019C04.
    for (uint32_t i = 0; i < 768; ++i) hw_write32(0x50019800u + 4 * ((i >> 2) + 256 * (i & 3)), r->table[i]);
    set8(0x290, r->enable);
    return 0;
}

int32_t rgb2yuv(const void* v) {
    auto* r = static_cast<const IPIPE_RGB2YUV_SETTINGS*>(v);
    if (!r->coeffs || !r->offsets) return 1;
    isp_field(R(0x294), 15, 8, r->b0);
    isp_field(R(0x294), 7, 0, r->b1);
    for (unsigned i = 0; i < 9; ++i) set16(0x298 + 4 * i, uint16_t(r->coeffs[i]));
    for (unsigned i = 0; i < 3; ++i) set16(0x2BC + 4 * i, uint16_t(r->offsets[i]));
    return 0;
}

int32_t flags2C8(const void* v) {
    auto* r = static_cast<const IPIPE_FLAG_SETTINGS*>(v);
    isp_bit(R(0x2C8), 0, r->b0);
    isp_bit(R(0x2C8), 1, r->b1);
    return 0;
}

// Here the first value is in the low bits, the reverse of gamma_word, and each value has eight
// bits: (1, 2) gives 2049.
uint32_t word2CC_narrow(int32_t first, int32_t second) {
    return ((uint32_t(second) << 10) & 0x3FC00u) | (uint32_t(first) & 0xFFu);
}

int32_t table2CC(const void* v) {
    auto* r = static_cast<const IPIPE_TABLE2CC_SETTINGS*>(v);
    isp_bit(R(0x2D0), 0, r->widthFlag);
    // The table is needed and loaded only when enable is 1, so a null table is accepted for
    // switching the stage off. The enable value itself is written after the table is in place.
    if (r->enable == 1) {
        if (!r->table) return 1;
        write_pairs(0x50019000u, r->table, 512, r->widthFlag ? gamma_word : word2CC_narrow);
    }
    set16(0x2CC, r->enable);
    return 0;
}

// Nine bits for each value with the first in the low part, so (1, 2) gives 1025.
uint32_t nine_word(int32_t first, int32_t second) {
    return ((uint32_t(second) & 0x1FFu) << 9) | (uint32_t(first) & 0x1FFu);
}

int32_t nineCoef(const void* v) {
    auto* r = static_cast<const IPIPE_NINECOEF_SETTINGS*>(v);
    // Both pointers are checked up front; coeffs must hold 9 values and table 1024, two for each
    // of its 512 words.
    if (!r->coeffs || !r->table) return 1;
    set16(0x2D4, r->h0);
    isp_bit(R(0x2D8), 1, r->b2);
    isp_bit(R(0x2D8), 0, r->b8);
    isp_field(R(0x2DC), 3, 0, r->b9);
    for (unsigned i = 0; i < 9; ++i) set16(0x2E0 + 4 * i, uint16_t(r->coeffs[i]));
    isp_field(R(0x304), 5, 0, r->h10);
    isp_field(R(0x308), 11, 0, r->h12);
    isp_field(R(0x30C), 11, 0, r->h14);
    isp_field(R(0x310), 5, 0, r->b16);
    isp_field(R(0x314), 7, 0, r->b17);
    isp_field(R(0x318), 5, 0, r->b18);
    write_pairs(0x50018800u, r->table, 512, nine_word);
    return 0;
}

int32_t stage31C(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE31C_SETTINGS*>(v);
    set8(0x31C, r->b0);
    set8(0x320, r->b1);
    isp_field(R(0x324), 7, 0, r->b2);
    isp_field(R(0x324), 15, 8, r->b3);
    set8(0x328, r->b4);
    set8(0x32C, r->b5);
    set8(0x330, r->b6);
    set8(0x334, r->b7);
    set8(0x338, r->b8);
    set16(0x33C, r->h10);
    set8(0x340, r->b12);
    set8(0x344, r->b13);
    set16(0x348, r->h14);
    return 0;
}

int32_t stage34C(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE34C_SETTINGS*>(v);
    set16(0x34C, r->h0);
    for (unsigned k = 0; k < 12; ++k) set16(0x350 + 4 * k, r->h2[k]);
    return 0;
}

int32_t stage90(const void* v) {
    auto* r = static_cast<const IPIPE_STAGE90_SETTINGS*>(v);
    set16(0x90, r->h0);
    // The record's order is crossed here: s2 goes to 0x98 and s4 to 0x94, and likewise s10 to 0xA8
    // and s12 to 0xA4 below.
    set16(0x98, uint16_t(r->s2));
    set16(0x94, uint16_t(r->s4));
    isp_field(R(0x9C), 3, 0, r->b6);
    isp_field(R(0x9C), 7, 4, r->b7);
    set16(0xA0, r->h8);
    set16(0xA8, uint16_t(r->s10));
    set16(0xA4, uint16_t(r->s12));
    isp_field(R(0xAC), 3, 0, r->b14);
    isp_field(R(0xAC), 7, 4, r->b15);
    for (unsigned i = 0; i < 8; ++i) set8(0xB0 + 4 * i, r->b16[i]);
    set8(0xD0, r->b24);
    set16(0xD4, r->h26);
    return 0;
}

// Counts and skips are stored minus one and so must be at least 1; a vectorCount of 1 to 4 fits
// the two-bit field as 0 to 3. Shift and start positions are stored as they are.
void set_group(uint32_t base, const IPIPE_SUM_GROUP& g) {
    isp_field(R(base + 0x00), 1, 0, g.vectorCount - 1u);
    isp_field(R(base + 0x04), 2, 0, g.shift);
    isp_field(R(base + 0x08), 12, 0, g.vStart);
    isp_field(R(base + 0x14), 12, 0, g.hStart);
    isp_field(R(base + 0x0C), 12, 0, g.vCount - 1u);
    isp_field(R(base + 0x10), 4, 0, g.vSkip - 1u);
    isp_field(R(base + 0x18), 12, 0, g.hCount - 1u);
    isp_field(R(base + 0x1C), 4, 0, g.hSkip - 1u);
}

// One row of the stage table. IPIPE_buildList uses the mask bit and the offset to find the
// caller's record, and IPIPE_applyList uses the function and the gate.
struct Stage {
    uint32_t maskBit;
    uint32_t offset;     // pointer offset in ISP_SETTINGS
    // Bit number in register 0x2C, or -1 if IPIPE_applyList is not to open a gate.
    int gate;
    // Returns 0 on success; any other result ends the list.
    int32_t (*fn)(const void*);
};

// These wrappers fix the instance number and cast the record, so that setters with other
// signatures fit the table's function type.
int32_t f1(const void* r) { return filter8(1, static_cast<const IPIPE_FILTER8_SETTINGS*>(r)); }
int32_t f2(const void* r) { return filter8(2, static_cast<const IPIPE_FILTER8_SETTINGS*>(r)); }
int32_t m1(const void* r) { return matrix(1, static_cast<const IPIPE_MATRIX_SETTINGS*>(r)); }
int32_t m2(const void* r) { return matrix(2, static_cast<const IPIPE_MATRIX_SETTINGS*>(r)); }
int32_t box(const void* r) { return IPIPE_setBoxcar(static_cast<const IPIPE_BOXCAR_SETTINGS*>(r)); }
int32_t hist(const void* r) { return IPIPE_setHistogram(static_cast<const IPIPE_HIST_SETTINGS*>(r)); }
int32_t rowcol(const void* r) { return IPIPE_setRowCol(static_cast<const IPIPE_ROWCOL_SETTINGS*>(r)); }

// The stages in the order they are programmed. The statistics engines take
// their gate in their own setters.
const Stage kStages[21] = {
    {19, 0x74, 1, stage34},  {18, 0x70, 1, stage44},     {2, 0x28, 1, f1},        {3, 0x2C, 1, f2},
    {0, 0x30, 1, stage1B8},  {13, 0x34, 1, white_balance}, {7, 0x38, 2, stage1F0}, {9, 0x40, 2, m1},
    {5, 0x3C, 2, gamma},     {10, 0x44, 2, m2},          {17, 0x6C, 2, table768}, {8, 0x48, 2, rgb2yuv},
    {14, 0x50, -1, flags2C8}, {12, 0x4C, 2, table2CC},   {1, 0x54, 3, nineCoef},  {4, 0x58, 3, stage31C},
    {20, 0x78, 1, stage34C}, {6, 0x5C, -1, stage90},     {16, 0x64, -1, box},     {11, 0x60, -1, hist},
    {15, 0x68, -1, rowcol},
};

}  // namespace

extern "C" {

uint8_t IPIPE_gateCount(uint32_t g) { return g < 4 ? g_gates[g] : 0; }

// Refuses with 1 while the enable register is non-zero, so IPIPE_runMode(0) has to come first. The
// counters and the four gate bits are cleared together to keep them in agreement.
int32_t IPIPE_gateReset(void) {
    if (hw_read32(R(0x00)) != 0) return 1;
    memset(g_gates, 0, sizeof g_gates);
    isp_field(R(0x2C), 3, 0, 0);
    return 0;
}

// Mode 0 stops, and modes 1 and 2 both enable; only 2 sets bit 0 of 0x04. That bit is written
// before the enable, so the block starts in the chosen mode.
int32_t IPIPE_runMode(uint32_t mode) {
    if (mode > 2) return 4;
    isp_bit(R(0x04), 0, mode == 2);
    isp_bit(R(0x00), 0, mode != 0);
    return 0;
}

int32_t IPIPE_setSource(const IPIPE_SOURCE_SETTINGS* s) {
    if (!s) return 1;
    isp_bit(R(0x04), 1, s->sourceOption);
    isp_field(R(0x08), 1, 0, s->dataPath);
    // The first colour lands in the top pair of bits, 7 and 6, and the fourth in bits 1 and 0.
    for (unsigned i = 0; i < 4; ++i) isp_field(R(0x0C), 7 - 2 * i, 6 - 2 * i, s->colour[i]);
    isp_field(R(0x10), 15, 0, s->vStart);
    // Height and width are stored minus one, so 1080 lines are written as 1079 and 0 is not a
    // usable size.
    isp_field(R(0x14), 12, 0, s->height - 1u);
    isp_field(R(0x18), 15, 0, s->hStart);
    isp_field(R(0x1C), 12, 0, s->width - 1u);
    return 0;
}

int32_t IPIPE_setColourMatrix(uint32_t n, const IPIPE_MATRIX_SETTINGS* r) { return matrix(n, r); }
int32_t IPIPE_setFilter8(uint32_t n, const IPIPE_FILTER8_SETTINGS* r) { return filter8(n, r); }

// Turns the caller's mask into a list in table order. The bits of stageListed are table positions,
// not mask bits: mask bit 19 becomes bit 0. The pipe keeps the record pointers, so the records
// must stay valid until the list has been applied.
void IPIPE_buildList(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s) {
    pipe->stageListed = 0;
    for (unsigned i = 0; i < 21; ++i) {
        const Stage& st = kStages[i];
        const void* p = nullptr;
        // The offsets in the table are four bytes apart, which ties this read to 32-bit pointers
        // and to the field layout of ISP_SETTINGS.
        memcpy(&p, reinterpret_cast<const uint8_t*>(s) + st.offset, sizeof p);
        bool listed = (s->ipipeMask & (1u << st.maskBit)) != 0;
        pipe->stages[i] = listed ? p : nullptr;
        // A listed stage with a null record is still marked, so IPIPE_applyList reports it as an
        // error instead of passing over it.
        if (listed) pipe->stageListed |= 1u << i;
    }
    // The mask is used up here, so building again from the same settings lists nothing until new
    // bits are set.
    s->ipipeMask = 0;
}

// Stages that are not listed keep their registers. Those before a failure stay programmed, and a
// gate from the table is opened only after its stage has succeeded. The list is not cleared, so it
// can be applied again, which raises the gate counts again.
int32_t IPIPE_applyList(ISP_PIPE_STATE* pipe) {
    for (unsigned i = 0; i < 21; ++i) {
        if (!(pipe->stageListed & (1u << i))) continue;
        const void* p = pipe->stages[i];
        if (!p || kStages[i].fn(p)) return 1;   // the stages after it stay as they were
        gate(kStages[i].gate);
    }
    return 0;
}

int32_t IPIPE_apply(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s) {
    if (!s) return 1;
    IPIPE_buildList(pipe, s);
    return IPIPE_applyList(pipe);
}

// The output address must be a multiple of 32, since its low five bits are not stored. The address
// is split over two registers: 0x12345660 gives 0x1234 in the first and 0x2B3 from bit 5 of the
// second, which reads as 0x5660.
int32_t IPIPE_setBoxcar(const IPIPE_BOXCAR_SETTINGS* r) {
    if (!r || (r->outputAddress & 31u)) return 1;
    gate(0);
    isp_bit(R(0x380), 0, r->enable);
    isp_bit(R(0x384), 0, r->b1);
    isp_bit(R(0x388), 0, r->b2);
    isp_field(R(0x38C), 2, 0, r->b3);
    isp_field(R(0x390), 15, 0, r->outputAddress >> 16);
    isp_field(R(0x394), 15, 5, (r->outputAddress >> 5) & 0x7FFu);
    return 0;
}

int32_t IPIPE_setHistogram(const IPIPE_HIST_SETTINGS* r) {
    if (!r || !r->regions || !r->p16) return 1;
    // The gate is taken only after the checks, so a rejected record does not change the count.
    gate(1);
    isp_bit(R(0x39C), 0, r->enable);
    isp_bit(R(0x3A0), 0, r->b1);
    isp_bit(R(0x3A4), 2, r->b2);
    isp_field(R(0x3A4), 1, 0, r->b3);
    isp_field(R(0x3A8), 4, 0, 0);
    isp_field(R(0x3A8), 13, 12, r->binCode);
    isp_field(R(0x3A8), 11, 8, r->b5);
    isp_bit(R(0x3A8), 4, r->b6);
    isp_field(R(0x3A8), 3, 0, r->b7);
    for (unsigned g = 0; g < 4; ++g)
        for (unsigned e = 0; e < 4; ++e) isp_field(R(0x3AC + 16 * g + 4 * e), 12, 0, r->regions[g].e[e]);
    isp_bit(R(0x3EC), 1, r->bankSelect);
    isp_bit(R(0x3EC), 0, r->b13);
    for (unsigned k = 0; k < 4; ++k) isp_field(R(0x3F0 + 4 * k), 7, 0, r->p16[k]);
    return 0;
}

int32_t IPIPE_setRowCol(const IPIPE_ROWCOL_SETTINGS* r) {
    if (!r) return 1;
    gate(2);
    isp_bit(R(0x400), 0, r->enable);
    isp_bit(R(0x404), 0, r->b1);
    // b2 is bit 3, b3 is bit 2 and b4 fills the two bits below; nothing is masked, so b4 must not
    // exceed 3.
    isp_field(R(0x408), 3, 0, (uint32_t(r->b2) << 3) | (uint32_t(r->b3) << 2) | r->b4);
    set_group(0x40C, r->row);
    set_group(0x42C, r->column);
    return 0;
}

// Returns the number of bins copied, or 0 for a bad region or a null destination. The bin count
// comes from the size code now in the register, 32 to 256, so dst needs room for up to 1024 bytes
// and the code must not have changed since the histogram was taken.
uint32_t IPIPE_readHistogram(uint8_t* dst, uint32_t region, uint8_t bank) {
    if (region > 3 || !dst) return 0;
    uint32_t c = isp_get(R(0x3A8), 13, 12);
    uint32_t bins = 32u << c;
    uint32_t mem = isp_get(R(0x3EC), 0, 0) ? 0x50013000u : 0x50012000u;
    if (bank >= 2) mem += 0x800;
    // Region and the low bank bit are scaled by the bin size and wrapped to the 512 words of one
    // memory half. Region 2, bank 1 and code 2 give (32 + 128) * 4 = 640, which wraps to 128. Bank
    // values from 2 up use the other half, 0x800 bytes further on.
    uint32_t index = ((((uint32_t(bank) & 1u) << 5) | (region << 6)) << c) & 0x1FFu;
    for (uint32_t i = 0; i < bins; ++i) {
        uint32_t w = hw_read32(mem + 4 * ((index + i) & 0x1FFu));
        memcpy(dst + 4 * i, &w, 4);
    }
    return bins;
}

}  // extern "C"
