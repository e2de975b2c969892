// The iMX command writers (see cpis.h). Command memories are written a
// 16-bit word at a time through the bus.
#include "cpis.h"

#include "hw_access.h"

namespace {

// Encodes iMX commands and writes them word by word into command memory. An emitter works out loop
// counts and address steps for its shape of data, and pack lays them out as seven fixed words
// followed by the loop words of the three operands. Writers return the number of words written, so
// a caller builds a programme by adding each result to its write position. The limits written
// through CPIS_setClip are remembered in g_clip, so a command that needs other limits can put the
// earlier ones back.
void put(volatile uint16_t* cmd, uint32_t i, uint32_t v) {
    hw_write16(uint32_t(uintptr_t(cmd)) + 2 * i, uint16_t(v));
}

// The code is not the format value itself: 4, 2 and 3 become 0, 1 and 3, and anything else, 1
// included, becomes 2, so an unexpected value passes unnoticed.
uint32_t format_code(uint32_t v) {
    switch (v) {
    case 4: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return 2;
    }
}

// The low 14 bits locate the data and bit 15 marks coefficient memory. Bit 14 works together with
// the type's low bit in word 0 to tell four types apart: as (low bit, bit 14), type 1 gives (1,
// 1), 2 gives (0, 0), 0x11 gives (1, 0) and 0x12 gives (0, 1). A non-zero offset moves an even
// address on by one byte.
uint32_t encode_address(uint32_t addr, uint32_t type, uint32_t offset) {
    uint32_t e = addr & 0x3FFFu;
    if (addr >= CPIS_COEF_BASE) e |= 0x8000u;
    const uint32_t t = type & 0xFFu;
    if (t == 1 || t == 0x12) e += 0x4000u;
    if (offset) e += 1;
    return e;
}

// An operand's loop words: 4 with i4, 3 with i3, none without i1 and i2, 2
// with i2, else 1.
uint32_t loop_words(const CPIS_OPERAND& o) {
    // The count reaches up to the highest non-zero increment, so a zero below it still takes its
    // word: increments 0 and 8 give two words.
    if (o.inc[3]) return 4;
    if (o.inc[2]) return 3;
    if (!o.inc[0] && !o.inc[1]) return 0;
    return o.inc[1] ? 2 : 1;
}

// Writes the command of `d` (its formats as format values, its types as
// bytes); word 1 bits 0 and 1 as given.
uint32_t pack(const CPIS_CMD_DESC& d, uint32_t w1low) {
    uint32_t n[3];
    for (int k = 0; k < 3; ++k) n[k] = loop_words(d.op[k]);
    // Operand C fills the lowest bits of each group and operand A the highest. Only three opcode
    // bits fit here; what lies above them reaches word 1 through w1low.
    const uint32_t w0 = format_code(d.format[2]) | (format_code(d.format[1]) << 2) | (format_code(d.format[0]) << 4) |
                        ((d.type[2] & 1u) << 6) | ((d.type[1] & 1u) << 7) | ((d.type[0] & 1u) << 8) |
                        ((d.mode & 1u) << 9) | ((d.unit & 3u) << 10) | ((d.opcode & 7u) << 12);
    // The shift field holds five bits. The loop-word counts, 0 to 4, take three bits each and must
    // agree with the words written at the end, as they give the command its length.
    const uint32_t w1 = (w1low & 3u) | ((d.shift & 0x1Fu) << 2) | (n[2] << 7) | (n[1] << 10) | (n[0] << 13);
    volatile uint16_t* out = d.out;
    uint32_t i = 0;
    put(out, i++, w0);
    put(out, i++, w1);
    // Counts are passes less one, in 8 bits each, so a loop can run at most 256 times.
    put(out, i++, ((d.count[0] & 0xFFu) << 8) | (d.count[1] & 0xFFu));
    put(out, i++, ((d.count[2] & 0xFFu) << 8) | (d.count[3] & 0xFFu));
    for (int k = 0; k < 3; ++k) put(out, i++, encode_address(d.op[k].addr, d.type[k], d.op[k].offset));
    for (int k = 0; k < 3; ++k)
        for (uint32_t w = 0; w < n[k]; ++w) {
            const CPIS_OPERAND& o = d.op[k];
            // Increments are 13-bit two's complement, -4096 to 4095, with the tag in the top three
            // bits: -8 with tag 3 becomes 0x7FF8. The fourth increment has no tag.
            const uint32_t inc = uint32_t(o.inc[w]) & 0x1FFFu;
            put(out, i++, w < 3 ? ((o.tag[w] * 8192u) + inc) & 0xFFFFu : inc);
        }
    return i;
}

// Clears the whole operand first, so an offset or a third increment must be set after this call.
void operand(CPIS_OPERAND& o, uint32_t addr, int32_t i1, int32_t i2, uint32_t t1, uint32_t t2) {
    o = CPIS_OPERAND{};
    o.addr = addr;
    o.inc[0] = i1, o.inc[1] = i2;
    o.tag[0] = t1, o.tag[1] = t2;
}

// Element size for address steps: bits 0-3, one more with bit 8.
int32_t step_size(uint32_t type) { return int32_t(type & 0xFu) + ((type & 0x100u) ? 1 : 0); }
// Goes with the extra byte in step_size: type 0x101 steps 2 bytes an element and takes format 3
// instead of 4.
uint32_t fmt_of(uint32_t type) { return (type & 0x100u) ? 3u : 4u; }

// A fresh descriptor for the emitters: mode 0, unit 3, the given opcode and
// counts, the low bytes of the types.
CPIS_CMD_DESC emitter(uint32_t opcode, uint32_t c3, uint32_t c2, uint32_t c1, uint32_t c0, uint32_t tA, uint32_t tB,
                      uint32_t tC, uint32_t shift, volatile uint16_t* out) {
    CPIS_CMD_DESC d;
    CPIS_initDescriptor(&d);
    d.opcode = opcode;
    d.count[0] = c3, d.count[1] = c2, d.count[2] = c1, d.count[3] = c0;
    // Bit 8 of a type is dropped here, so step sizes and formats have to be worked out from the
    // caller's full type.
    d.type[0] = tA & 0xFFu, d.type[1] = tB & 0xFFu, d.type[2] = tC & 0xFFu;
    d.shift = shift;
    // The shift field in word 1 has only five bits; bit 8 of the shift travels separately and ends
    // up in bit 0 of that word.
    d.shiftHigh = (shift >> 8) & 1u;
    d.out = out;
    return d;
}

// The emitters' encoding (through CPIS_emitCommand's rules: opcode bit 15
// and shift bit 8 in word 1).
uint32_t emit(const CPIS_CMD_DESC& d) { return pack(d, ((d.shift >> 8) & 1u) | (((d.opcode >> 15) & 1u) << 1)); }

// The limits last written through CPIS_setClip or CPIS_restoreClip. There is one copy for all
// command streams, so it follows the order in which programmes are built, not the order in which
// they run.
CPIS_CLIP g_clip = {{int32_t(CPIS_CMD_LIMITS), 32767, 32767, -32768, -32768}};

}  // namespace

extern "C" {

// The flat-argument form of CPIS_CMD_DESC. Counts go from count3, stored first, to count0, the
// innermost loop; the unnamed argument is ignored.
uint32_t CPIS_encodeCommand(uint32_t mode, uint32_t opcode, uint32_t count3, uint32_t count2, uint32_t count1,
                            uint32_t count0, uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t ai1, int32_t ai2,
                            int32_t ai3, int32_t ai4, uint32_t at1, uint32_t at2, uint32_t at3, int32_t bi1, int32_t bi2,
                            int32_t bi3, int32_t bi4, uint32_t bt1, uint32_t bt2, uint32_t bt3, int32_t ci1, int32_t ci2,
                            int32_t ci3, int32_t ci4, uint32_t ct1, uint32_t ct2, uint32_t ct3, uint32_t formatA,
                            uint32_t formatB, uint32_t formatC, uint32_t typeA, uint32_t typeB, uint32_t typeC,
                            uint32_t unit, uint32_t shift, uint32_t, volatile uint16_t* out, uint32_t offsetA,
                            uint32_t offsetB, uint32_t offsetC) {
    CPIS_CMD_DESC d;
    CPIS_initDescriptor(&d);
    d.mode = mode, d.opcode = opcode, d.unit = unit, d.shift = shift, d.out = out;
    d.count[0] = count3, d.count[1] = count2, d.count[2] = count1, d.count[3] = count0;
    const uint32_t addr[3] = {addrA, addrB, addrC}, offs[3] = {offsetA, offsetB, offsetC};
    const int32_t inc[3][4] = {{ai1, ai2, ai3, ai4}, {bi1, bi2, bi3, bi4}, {ci1, ci2, ci3, ci4}};
    const uint32_t tag[3][3] = {{at1, at2, at3}, {bt1, bt2, bt3}, {ct1, ct2, ct3}};
    for (int k = 0; k < 3; ++k) {
        d.op[k].addr = addr[k], d.op[k].offset = offs[k];
        for (int j = 0; j < 4; ++j) d.op[k].inc[j] = inc[k][j];
        for (int j = 0; j < 3; ++j) d.op[k].tag[j] = tag[k][j];
    }
    d.format[0] = formatA, d.format[1] = formatB, d.format[2] = formatC;
    d.type[0] = typeA, d.type[1] = typeB, d.type[2] = typeC;
    return emit(d);
}

uint32_t CPIS_emitCommand(uint32_t mode, uint32_t opcode, uint32_t count3, uint32_t count2, uint32_t count1,
                          uint32_t count0, uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t ai1, int32_t ai2,
                          int32_t ai3, int32_t ai4, uint32_t at1, uint32_t at2, uint32_t at3, int32_t bi1, int32_t bi2,
                          int32_t bi3, int32_t bi4, uint32_t bt1, uint32_t bt2, uint32_t bt3, int32_t ci1, int32_t ci2,
                          int32_t ci3, int32_t ci4, uint32_t ct1, uint32_t ct2, uint32_t ct3, uint32_t formatA,
                          uint32_t formatB, uint32_t formatC, uint32_t typeA, uint32_t typeB, uint32_t typeC,
                          uint32_t unit, uint32_t shift, uint32_t unused, volatile uint16_t* out) {
    return CPIS_encodeCommand(mode, opcode, count3, count2, count1, count0, addrA, addrB, addrC, ai1, ai2, ai3, ai4, at1,
                              at2, at3, bi1, bi2, bi3, bi4, bt1, bt2, bt3, ci1, ci2, ci3, ci4, ct1, ct2, ct3, formatA,
                              formatB, formatC, typeA, typeB, typeC, unit, shift, unused, out, 0, 0, 0);
}

// Applies a block of lineB by rowsB coefficients to lines of elements, four lanes at a time. The
// innermost loop covers a line, the next one the coefficient rows, and the third repeats the
// coefficient block down the height, so height should be a multiple of rowsB.
uint32_t CPIS_emitBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t lineB,
                          int32_t rowsB, int32_t lineC, int32_t, int32_t width, int32_t height, uint32_t typeA,
                          uint32_t typeB, uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    // The width is rounded up to whole groups of four: 1 gives one group, 6 gives two.
    const int32_t q = (width + 3) / 4, sA = step_size(typeA), sB = step_size(typeB), sC = step_size(typeC);
    CPIS_CMD_DESC d = emitter(opcode, 0, uint32_t(height / rowsB - 1), uint32_t(rowsB - 1), uint32_t(q - 1), typeA,
                              typeB, typeC, shift, out);
    // The first increment ends a line, the second steps within it. With a line of 64, a width of
    // 32 and 2-byte elements, seven steps of 8 bytes and one of 72 make the 128 bytes to the next
    // line.
    operand(d.op[0], addrA, (lineA - 4 * (q - 1)) * sA, 4 * sA, 1, 0);
    // Moves on one coefficient row for each data line, and after the last row goes back to the
    // first.
    operand(d.op[1], addrB, -(rowsB - 1) * lineB * sB, lineB * sB, 3, 1);
    operand(d.op[2], addrC, (lineC - 4 * (q - 1)) * sC, 4 * sC, 1, 0);
    d.format[0] = fmt_of(typeA);
    d.format[1] = (typeB & 0x100u) ? 3u : uint32_t(lineB);
    d.format[2] = fmt_of(typeC);
    // The tags are passed as literals, so changing them in the operand calls above has no effect
    // on the command.
    return CPIS_emitCommand(d.mode, d.opcode, d.count[0], d.count[1], d.count[2], d.count[3], addrA, addrB, addrC,
                            d.op[0].inc[0], d.op[0].inc[1], 0, 0, 1, 0, 0, d.op[1].inc[0], d.op[1].inc[1], 0, 0, 3, 1, 0,
                            d.op[2].inc[0], d.op[2].inc[1], 0, 0, 1, 0, 0, d.format[0], d.format[1], d.format[2],
                            d.type[0], d.type[1], d.type[2], 3, shift, 0, out);
}

// Combines two arrays element by element, four lanes at a time. Unlike CPIS_emitBlockOp it rounds
// the width down, so the width must be a multiple of 4 and at least 4; a smaller one would make
// the inner count negative.
uint32_t CPIS_emitPointOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t lineB,
                          int32_t, int32_t lineC, int32_t, int32_t width, int32_t height, uint32_t typeA, uint32_t typeB,
                          uint32_t typeC, uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    const int32_t sA = step_size(typeA), sB = step_size(typeB), sC = step_size(typeC);
    return CPIS_emitCommand(0, opcode, 0, 0, uint32_t(height - 1), uint32_t(width / 4 - 1), addrA, addrB, addrC,
                            (lineA - width + 4) * sA, 4 * sA, 0, 0, 1, 0, 0, (lineB - width + 4) * sB, 4 * sB, 0, 0, 1,
                            0, 0, (lineC - width + 4) * sC, 4 * sC, 0, 0, 1, 0, 0, fmt_of(typeA), fmt_of(typeB),
                            fmt_of(typeC), typeA & 0xFFu, typeB & 0xFFu, typeC & 0xFFu, 3, shift, 0, out);
}

uint32_t CPIS_emitTableLookup(uint32_t addrA, uint32_t table, uint32_t addrC, int32_t lineA, int32_t, int32_t lineB,
                              int32_t lanes, int32_t rowPairs, int32_t lineC, int32_t, int32_t width, int32_t height,
                              uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift, volatile uint16_t* out) {
    // Three lanes are refused by writing nothing; the length of 0 lets the next command take this
    // place.
    if (lanes == 3) return 0;
    // With rowPairs of 2 or more, two commands share the lines, one taking the even and the other
    // the odd ones: 8 lines become 4 passes in each.
    const int32_t n = lanes > 4 ? 4 : lanes, r = rowPairs >= 2 ? 2 : 1;
    const int32_t sA = int32_t(typeA & 0xFu), sB = int32_t(typeB & 0xFu), sC = int32_t(typeC & 0xFu);
    uint32_t len = 0;
    for (int32_t k = 0; k < r; ++k) {
        // The second command starts one line further on, with its table after the first n tables
        // of lineB entries; clearing bit 0 keeps the starting points a whole number of words
        // apart.
        const uint32_t a = addrA + uint32_t(k ? (sA * lineA) & ~1 : 0);
        const uint32_t t = table + uint32_t(k ? (sB * lineB * n) & ~1 : 0);
        const uint32_t c = addrC + uint32_t(k ? (sC * lineC) & ~1 : 0);
        // The table operand gets no increments and so no loop words. Source and destination skip r
        // lines at a time.
        len += CPIS_emitCommand(0, 4, 0, 0, uint32_t(height / r - 1), uint32_t(width / n - 1), a, t, c,
                                (r * lineA - width + n) * sA, n * sA, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                (r * lineC - width + n) * sC, n * sC, 0, 0, 1, 0, 0, uint32_t(n), uint32_t(n),
                                uint32_t(n), typeA & 0xFFu, typeB & 0xFFu, typeC & 0xFFu, 3, shift, 0, out + len);
    }
    return len;
}

// Writes the limits without recording them in g_clip, so a later CPIS_getClip still reports the
// earlier ones.
uint32_t CPIS_emitClipCmd(int32_t upper1, int32_t upper2, int32_t lower1, int32_t lower2, volatile uint16_t* out) {
    put(out, 0, CPIS_CMD_LIMITS);
    put(out, 1, uint32_t(upper1));
    put(out, 2, uint32_t(upper2));
    put(out, 3, uint32_t(lower1));
    put(out, 4, uint32_t(lower2));
    return 5;
}

uint32_t CPIS_emitEndCmd(volatile uint16_t* out) {
    put(out, 0, CPIS_CMD_END);
    return 1;
}

// ---- the library's own writers -----------------------------------------------------------

uint32_t CPIS_setClip(int32_t upper, int32_t upperValue, int32_t lower, int32_t lowerValue, volatile uint16_t* out) {
    // Bit 0 of the first word is set when neither bound is negative. It separates ranges whose
    // 16-bit words look alike: an upper bound of 65535 is stored as 0xFFFF, the same as -1.
    const CPIS_CLIP c = {{int32_t(CPIS_CMD_LIMITS | ((upper >= 0 && lower >= 0) ? 1u : 0u)), upper, upperValue, lower,
                          lowerValue}};
    return CPIS_restoreClip(&c, out);
}

void CPIS_getClip(CPIS_CLIP* copy) {
    if (copy) *copy = g_clip;
}

// The one place that changes g_clip, which keeps the record and the written command equal. From
// the copy's first word only bit 0 is used. A null copy writes nothing and leaves the record as it
// was.
uint32_t CPIS_restoreClip(const CPIS_CLIP* copy, volatile uint16_t* out) {
    if (!copy) return 0;
    g_clip.word[0] = int32_t(CPIS_CMD_LIMITS + (uint32_t(copy->word[0]) & 1u));
    for (int k = 1; k < 5; ++k) g_clip.word[k] = copy->word[k];
    for (uint32_t k = 0; k < 5; ++k) put(out, k, uint32_t(g_clip.word[k]));
    return 5;
}

void CPIS_initDescriptor(CPIS_CMD_DESC* d) {
    if (!d) return;
    *d = CPIS_CMD_DESC{};
    // Formats, types and the unit have non-zero defaults, so a descriptor has to pass through here
    // before its fields are filled in.
    for (int k = 0; k < 3; ++k) d->format[k] = 4, d->type[k] = 2;
    d->unit = 3;
}

// An operand's loop words: 1 + the position of its last non-zero increment.
uint32_t CPIS_encodeDescriptor(const CPIS_CMD_DESC* d) {
    if (!d || !d->out) return 0;
    // An opcode of 8 or more sets bit 1 of word 1, since word 0 keeps only the low three bits;
    // emit looks at opcode bit 15 instead. Bit 8 of the shift is taken from shiftHigh alone, not
    // from shift.
    return pack(*d, (d->shiftHigh & 1u) | ((d->opcode >= 8 ? 1u : 0u) << 1));
}

// Like CPIS_emitBlockOp, but for widths that are not a multiple of 4: it narrows the pass to one
// or two lanes rather than rounding up, so no element beyond the width is counted.
uint32_t CPIS_emitMaskedBlockOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, uint32_t maskAddr, int32_t lineA,
                                int32_t, int32_t lineB, int32_t rowsB, int32_t lineC, int32_t, int32_t width,
                                int32_t height, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                                uint32_t opcode, volatile uint16_t* out) {
    uint32_t len = 0;
    int32_t n = 4;
    if (width % 4) {
        // An odd width goes one lane at a time, another even one two at a time: 5 takes five
        // passes, 6 takes three.
        n = (width & 1) ? 1 : 2;
        // The mask is stored now, while the programme is being built, not when it runs. The memory
        // at maskAddr must therefore keep it until then, and commands with different masks need
        // different addresses.
        hw_write16(maskAddr, n == 1 ? 1u : 0x0101u);
        hw_write16(maskAddr + 2, 0);
        put(out, 0, CPIS_CMD_LANEMASK);
        // Same form as encode_address gives for coefficient memory, so maskAddr has to lie there.
        put(out, 1, 0x8000u + (maskAddr & 0x3FFFu));
        len = 2;
    }
    const int32_t sA = int32_t(typeA & 0xFu), sB = int32_t(typeB & 0xFu), sC = int32_t(typeC & 0xFu);
    const int32_t c0 = (width + n - 1) / n - 1;
    CPIS_CMD_DESC d = emitter(opcode, 0, uint32_t(height / rowsB - 1), uint32_t(rowsB - 1), uint32_t(c0), typeA, typeB,
                              typeC, shift, out + len);
    operand(d.op[0], addrA, (lineA - n * c0) * sA, n * sA, 1, 0);
    operand(d.op[1], addrB, -(rowsB - 1) * lineB * sB, lineB * sB, 3, 1);
    operand(d.op[2], addrC, (lineC - n * c0) * sC, n * sC, 1, 0);
    d.format[0] = 4, d.format[1] = uint32_t(lineB), d.format[2] = 4;
    return len + CPIS_encodeDescriptor(&d);
}

// Separates alternating elements into two arrays with two commands, the first for the even
// positions and the second for the odd ones. The width counts source elements and must be even;
// each destination line receives half of it.
uint32_t CPIS_emitSplitOp(uint32_t src, uint32_t addrB1, uint32_t addrB2, uint32_t dstEven, uint32_t dstOdd,
                          int32_t lineSrc, int32_t lineEven, int32_t lineOdd, int32_t width, int32_t height,
                          uint32_t type, uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    const int32_t s = int32_t(type & 0xFu);
    int32_t n;
    uint32_t fA;
    // n is the number of elements one pass yields for one half. Bytes with a width divisible by 8
    // get 4, other widths divisible by 4 get 2, and the rest get 1: a width of 6 takes three
    // passes.
    if (width % 8) {
        if (width % 4) n = 1, fA = 1;
        else n = 2, fA = 4;
    } else if ((type & 0xFFu) == 1 || (type & 0xFFu) == 0x11) {
        n = 4, fA = 3;
    } else {
        n = 2, fA = 4;
    }
    uint32_t len = 0;
    for (int half = 0; half < 2; ++half) {
        CPIS_CMD_DESC d =
            emitter(opcode, 0, 0, uint32_t(height - 1), uint32_t(width / (2 * n) - 1), type, type, type, shift, out + len);
        // The odd half starts one element later. For 16-bit data that is 2 added to the address;
        // for bytes it is the operand's offset.
        const bool byteOffset = half && s == 1;
        // The source moves 2 * n elements a pass because half of them belong to the other command.
        // For 16 bytes of a 32-byte line, n is 4: one step of 8 and a line end of 24 make 32.
        operand(d.op[0], half && !byteOffset ? src + 2 : src, (2 * n + lineSrc - width) * s, 2 * n * s, 1, 0);
        d.op[0].offset = byteOffset ? 1u : 0u;
        operand(d.op[1], half ? addrB2 : addrB1, 0, 0, 0, 0);
        const int32_t line = half ? lineOdd : lineEven;
        operand(d.op[2], half ? dstOdd : dstEven, (line - width / 2 + n) * s, n * s, 1, 0);
        d.format[0] = fA, d.format[1] = 1, d.format[2] = uint32_t(n);
        len += CPIS_encodeDescriptor(&d);
    }
    return len;
}

// The reverse of CPIS_emitSplitOp: each command writes every second element of the destination and
// leaves the gaps to the other. Here the width counts the elements of one source, so a destination
// line holds twice as many.
uint32_t CPIS_emitMergeOp(uint32_t srcEven, uint32_t srcOdd, uint32_t addrB1, uint32_t addrB2, uint32_t dst,
                          int32_t lineEven, int32_t lineOdd, int32_t lineDst, int32_t width, int32_t height,
                          uint32_t type, uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    const int32_t s = int32_t(type & 0xFu);
    const uint32_t t = type & 0xFFu;
    const int32_t n = (t == 1 || t == 0x11) ? 4 : 2;
    CPIS_CLIP before;
    // Must come before CPIS_setClip, which overwrites the record being saved.
    CPIS_getClip(&before);
    // The full 16-bit range, signed for types 1 and 2 and unsigned otherwise, keeps the caller's
    // narrower limits from altering data that is only being rearranged.
    uint32_t len = (t == 1 || t == 2) ? CPIS_setClip(32767, 32767, -32768, -32768, out)
                                      : CPIS_setClip(65535, 65535, 0, 0, out);
    for (int half = 0; half < 2; ++half) {
        CPIS_CMD_DESC d = emitter(opcode, 0, 0, uint32_t(height - 1), uint32_t(width / n - 1), type, type,
                                  s == 1 ? 1u : 2u, shift, out + len);
        const int32_t line = half ? lineOdd : lineEven;
        operand(d.op[0], half ? srcOdd : srcEven, (line - width + n) * s, n * s, 1, 0);
        operand(d.op[1], half ? addrB2 : addrB1, 0, 0, 0, 0);
        const bool byteOffset = half && s == 1;
        operand(d.op[2], half && !byteOffset ? dst + 2 : dst, (lineDst - 2 * width + 2 * n) * s, 2 * n * s, 1, 0);
        d.op[2].offset = byteOffset ? 1u : 0u;
        d.format[0] = uint32_t(n), d.format[1] = 1, d.format[2] = 3;
        len += CPIS_encodeDescriptor(&d);
    }
    // The earlier limits go out as a last command, so what follows in the programme runs under
    // them again. The returned length includes both limits commands.
    return len + CPIS_restoreClip(&before, out + len);
}

// Multiplies m1 input planes by a matrix into m0 output planes. The innermost loop runs over m0,
// the next over m1, then groups of four elements, then rows. Coefficients are read one after
// another, so they must be stored with the output plane varying fastest.
uint32_t CPIS_emitMatrixOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, uint32_t, uint32_t, int32_t m1, uint32_t,
                           uint32_t, int32_t m0, int32_t width, int32_t rows, int32_t planeA, int32_t lineA,
                           int32_t planeC, int32_t lineC, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                           volatile uint16_t* out) {
    const int32_t sA = int32_t(typeA & 0xFu), sB = int32_t(typeB & 0xFu), sC = int32_t(typeC & 0xFu);
    // Rounds down, so the width must be a multiple of 4.
    const int32_t c2 = width / 4 - 1;
    CPIS_CMD_DESC d = emitter(0, uint32_t(rows - 1), uint32_t(c2), uint32_t(m1 - 1), uint32_t(m0 - 1), typeA, typeB,
                              typeC, shift, out);
    d.mode = 1, d.unit = 1;
    CPIS_OPERAND& a = d.op[0];
    a = CPIS_OPERAND{};
    a.addr = addrA;
    // For three planes of 256 16-bit values, the third increment goes 512 bytes on to the next
    // plane, and the second goes back two planes and on four elements: (4 - 512) * 2 = -1016. The
    // first does the same at a line's end, but moves to the next line.
    a.inc[0] = (lineA - (m1 - 1) * planeA - 4 * c2) * sA, a.inc[1] = (4 - (m1 - 1) * planeA) * sA, a.inc[2] = planeA * sA;
    a.tag[0] = 7, a.tag[1] = 3, a.tag[2] = 1;
    // After the last coefficient the address returns to the first: a 3 by 3 matrix of 2-byte
    // values goes back 16 bytes.
    operand(d.op[1], addrB, -(m1 * m0 - 1) * sB, sB, 3, 0);
    CPIS_OPERAND& c = d.op[2];
    c = CPIS_OPERAND{};
    c.addr = addrC;
    // The same scheme as for the input, but counted over the m0 output planes.
    c.inc[0] = (lineC - (width - 4) - (m0 - 1) * planeC) * sC, c.inc[1] = (4 - (m0 - 1) * planeC) * sC,
    c.inc[2] = planeC * sC;
    c.tag[0] = 7, c.tag[1] = 3, c.tag[2] = 2;
    d.format[0] = 4, d.format[1] = 1, d.format[2] = 4;
    return CPIS_encodeDescriptor(&d);
}

}  // extern "C"
