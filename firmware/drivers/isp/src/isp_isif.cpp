// Sensor interface (ISIF): register groups applied by mask in a fixed
// order, run modes, raw output address, frame size for memory input, and
// the two-dimensional lens-shading correction with its table preparation.
#include <initializer_list>

#include <string.h>

#include "hw_access.h"
#include "isp_regs.h"

namespace {

// Offsets in this file count in bytes from ISIF_BASE, so neighbouring 32-bit registers lie 4 apart
// and loops step by 4 * i.
constexpr uint32_t R(uint32_t off) { return ISIF_BASE + off; }
// Hands over bits 15..0 as the field to write; most counts, addresses and gains here fill one such
// 16-bit half.
void set16(uint32_t off, uint32_t v) { isp_field(R(off), 15, 0, v); }

// Writes no register when the record is null. The 1 it then returns makes ISIF_apply skip the
// steps that follow.
int32_t frame(const ISIF_FRAME_SETTINGS* r) {
    if (!r) return 1;
    isp_bit(R(0x00), 0, r->b0);
    isp_field(R(0x04), 13, 12, r->b1);
    isp_bit(R(0x04), 6, r->b2);
    isp_bit(R(0x04), 3, r->b4);
    isp_bit(R(0x04), 2, r->b5);
    // Counts are stored as value minus one, so h8 has to be at least 1, because 0 - 1u wraps
    // around.
    set16(0x08, r->h8 - 1u);
    set16(0x0C, r->h10 - 1u);
    set16(0x10, r->h12 - 1u);
    // This register takes twice the count less one: h14 = 480 gives 959. ISIF_setFrameSize fills
    // the same four registers from a width and height.
    set16(0x14, 2u * r->h14 - 1u);
    // Packs eight 2-bit codes from the top down: colour[0] lands in bits 15..14, colour[3] in bits
    // 9..8 and colour[7] in bits 1..0.
    for (unsigned i = 0; i < 8; ++i) isp_field(R(0x4C), 15 - 2 * i, 14 - 2 * i, r->colour[i]);
    isp_field(R(0x80), 4, 1, r->b18);
    isp_bit(R(0x80), 5, r->b27);
    isp_bit(R(0x84), 0, r->b28);
    isp_bit(R(0x84), 1, r->b29);
    isp_bit(R(0x88), 4, r->b16);
    isp_bit(R(0x88), 13, r->b17);
    isp_bit(R(0x88), 5, r->b30);
    return 0;
}

int32_t group0(const ISIF_GROUP0_SETTINGS* r) {
    if (!r) return 1;
    isp_field(R(0x44), 6, 4, r->b1);
    isp_bit(R(0x44), 1, r->b2);
    isp_bit(R(0x44), 0, r->b0);
    set16(0x48, r->h4);
    return 0;
}

int32_t group1(const ISIF_GROUP1_SETTINGS* r) {
    // entries may be null only while b22 is 0, but nibbles is needed in every case, since all 32
    // of its elements are read below.
    if (!r || (r->b22 && !r->entries) || !r->nibbles) return 1;
    isp_bit(R(0x114), 1, r->b1);
    isp_bit(R(0x114), 2, r->b2);
    isp_field(R(0x114), 5, 4, r->b3);
    isp_field(R(0x114), 11, 8, r->b4);
    isp_field(R(0x118), 3, 0, r->b5);
    isp_field(R(0x118), 7, 4, r->b6);
    isp_field(R(0x118), 10, 8, r->b7);
    isp_field(R(0x118), 14, 12, r->b8);
    const uint16_t hs[6] = {r->h10, r->h12, r->h14, r->h16, r->h18, r->h20};
    for (unsigned i = 0; i < 6; ++i) set16(0x11C + 4 * i, hs[i]);
    // The entry registers end at 0x170: at most 16 entries.
    unsigned n = r->b22 > 16 ? 16 : r->b22;
    // Elements past the sixteenth are ignored: b22 = 20 still ends at entries[15], whose register
    // is 0x134 + 4 * 15 = 0x170.
    for (unsigned i = 0; i < n; ++i) {
        isp_field(R(0x134 + 4 * i), 14, 13, r->entries[i].b0);
        isp_field(R(0x134 + 4 * i), 12, 0, r->entries[i].h2);
    }
    const uint16_t ts[4] = {r->h28, r->h30, r->h32, r->h34};
    for (unsigned i = 0; i < 4; ++i) set16(0x174 + 4 * i, ts[i]);
    // Four 4-bit values share a register, the lowest index in the lowest bits. nibbles[5] has k =
    // 1 and j = 1, so it goes to bits 7..4 of 0x188.
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned j = 0; j < 4; ++j) isp_field(R(0x184 + 4 * k), 4 * j + 3, 4 * j, r->nibbles[4 * k + j]);
    // Bit 0 follows b0 and is written last, after the entries and nibbles are in place, so that
    // setting it never precedes the data of this call.
    isp_bit(R(0x114), 0, r->b0);
    return 0;
}

int32_t group2(const ISIF_GROUP2_SETTINGS* r) {
    // A zero b0 needs no table, and the table registers then keep their earlier contents.
    if (!r || (r->b0 && !r->table)) return 1;
    isp_field(R(0x1A4), 7, 0, r->b0);
    if (r->b0)
        for (unsigned k = 0; k < 8; ++k) {
            // The 16 table bytes go in as pairs, even index low and odd index high: table[5]
            // becomes bits 15..8 of 0x1B0.
            isp_field(R(0x1A8 + 4 * k), 7, 0, r->table[2 * k]);
            isp_field(R(0x1A8 + 4 * k), 15, 8, r->table[2 * k + 1]);
        }
    return 0;
}

// Writes h4 in every call but the other parameters only when b0 is set. Switching off with b0 = 0
// therefore leaves the last parameters in the registers.
int32_t group8(const ISIF_GROUP8_SETTINGS* r) {
    if (!r) return 1;
    set16(0xB0, r->h4);
    if (r->b0) {
        isp_field(R(0xAC), 2, 1, r->b1);
        isp_bit(R(0xAC), 4, r->b2);
        set16(0xB4, r->h6);
        set16(0xC4, r->h28);
        set16(0xCC, r->h22);
        set16(0xD0, r->h18);
        set16(0xD4, r->h20);
        isp_field(R(0xC8), 2, 0, r->b24);
        isp_field(R(0xC8), 15, 8, r->b25);
        isp_field(R(0xC8), 5, 4, r->b26);
        isp_bit(R(0xB8), 6, r->b15);
        isp_bit(R(0xB8), 5, r->b16);
        isp_field(R(0xB8), 4, 0, r->b17);
        isp_field(R(0xB8), 13, 12, r->b10);
        isp_field(R(0xB8), 9, 8, r->b14);
        set16(0xBC, r->h12);
        set16(0xC0, r->h8);
    }
    // Written after the parameters, so a call that sets b0 has loaded them all before this bit
    // goes on.
    isp_bit(R(0xAC), 0, r->b0);
    return 0;
}

int32_t defects(const ISIF_DEFECT_SETTINGS* r) {
    if (!r || (r->count && !r->entries)) return 1;
    // Bit 4 is cleared while the entries are replaced and gets b0 back at the end. Moving either
    // write would let the list change with the bit still set.
    isp_bit(R(0x8C), 4, 0);
    isp_field(R(0x8C), 10, 8, r->b2);
    isp_bit(R(0x8C), 7, r->b1);
    isp_field(R(0x8C), 6, 5, r->b3);
    set16(0x90, r->h4);
    isp_bit(R(0x94), 4, 1);
    isp_bit(R(0x94), 2, 1);
    unsigned n = r->count > 8 ? 8 : r->count;
    // The entries have no registers of their own. Each passes through the same five registers,
    // 0x98 to 0xA8, and setting bit 0 of 0x94 follows every one, so this bit must come after the
    // fields it belongs to.
    for (unsigned i = 0; i < n; ++i) {
        const ISIF_DEFECT_ENTRY& e = r->entries[i];
        set16(0x98, e.h0);
        set16(0x9C, e.h2);
        isp_field(R(0xA0), 7, 0, e.b4);
        isp_field(R(0xA4), 7, 0, e.b5);
        isp_field(R(0xA8), 7, 0, e.b6);
        isp_bit(R(0x94), 0, 1);
    }
    // A list shorter than 8 is followed by one more entry with 0 and 0xFFFF. A list of 8 or more
    // fills all places and gets none.
    if (n < 8) {
        set16(0x98, 0);
        set16(0x9C, 0xFFFF);
        isp_bit(R(0x94), 0, 1);
    }
    isp_bit(R(0x8C), 4, r->b0);
    return 0;
}

int32_t gains(const ISIF_GAINS_SETTINGS* r) {
    if (!r) return 1;
    set16(0x50, r->h2);
    set16(0x54, r->h4);
    set16(0x58, r->h6);
    set16(0x5C, r->h8);
    set16(0x60, r->h10);
    // Bit i of b0 goes to register bit bits[i], and bit 11 is skipped. With b0 = 0x09, bits 14 and
    // 10 are set and the other four are cleared.
    const unsigned bits[6] = {14, 13, 12, 10, 9, 8};
    for (unsigned i = 0; i < 6; ++i) isp_bit(R(0x80), bits[i], (r->b0 >> i) & 1u);
    return 0;
}

int32_t output(const ISIF_OUTPUT_SETTINGS* r) {
    if (!r) return 1;
    isp_bit(R(0x88), 15, r->b40);
    isp_bit(R(0x88), 14, r->b31);
    isp_bit(R(0x88), 12, r->b32);
    isp_bit(R(0x88), 11, r->b33);
    isp_bit(R(0x88), 10, r->b34);
    isp_bit(R(0x88), 9, r->b35);
    isp_bit(R(0x88), 8, r->b36);
    isp_field(R(0x88), 7, 6, r->b37);
    isp_bit(R(0x88), 2, r->b38);
    isp_field(R(0x88), 1, 0, r->b39);
    isp_field(R(0x04), 10, 8, r->b27);
    isp_bit(R(0x04), 7, r->b28);
    isp_bit(R(0x04), 5, r->b29);
    set16(0x18, r->h0);
    set16(0x1C, r->h2 - 1u);
    set16(0x20, r->h4);
    set16(0x24, r->h6);
    set16(0x28, r->h8 - 1u);
    isp_bit(R(0x34), 12, r->b10);
    // The field counts units of 32 bytes, so h12 = 2560 is stored as 80, and a remainder below 32
    // is dropped.
    isp_field(R(0x34), 11, 0, r->h12 / 32u);
    isp_bit(R(0x38), 14, r->b14);
    isp_field(R(0x38), 13, 12, r->b15);
    isp_field(R(0x38), 11, 9, r->b16);
    isp_field(R(0x38), 8, 6, r->b17);
    isp_field(R(0x38), 5, 3, r->b18);
    isp_field(R(0x38), 2, 0, r->b19);
    // An address that is not a multiple of 32 ends the function here. The registers above have
    // been changed by then, but bit 1 of register 0x00 keeps its old value.
    if (ISIF_setOutputAddress(r->address)) return 1;
    isp_bit(R(0x00), 1, r->b30);
    return 0;
}

int32_t group9(const ISIF_GROUP9_SETTINGS* r) {
    if (!r) return 1;
    isp_field(R(0x64), 7, 0, r->b0);
    set16(0x68, r->h2);
    set16(0x6C, r->h4);
    return 0;
}

// Copies `rows` rows of `pitch` bytes from src (offset by whole rows and
// 4 x column bytes) into dst, taking only rows that exist in a table of
// `have` rows; the last copied row is repeated below them up to `rows`.
void copy_rows(uint8_t* dst, const uint8_t* src, uint32_t pitch, uint32_t rowOff, uint32_t colBytes, uint32_t rows,
               uint32_t have) {
    // n ends as the number of rows really copied. With rows = 4, have = 5 and rowOff = 3, source
    // rows 3 and 4 are copied, n is 2, and destination row 1 is repeated into rows 2 and 3.
    uint32_t n = 0;
    for (; n < rows && rowOff + n < have; ++n)
        memmove(dst + n * pitch, src + (rowOff + n) * pitch + colBytes, pitch - colBytes);
    // Testing n first keeps n - 1 from wrapping when rowOff lies at or beyond have; in that case
    // dst is left as it was.
    for (uint32_t i = n; n && i < rows; ++i) memmove(dst + i * pitch, dst + (n - 1) * pitch, pitch - colBytes);
}

}  // namespace

extern "C" {

// Mask bits 0-3, 8, 9 and 11-13 each select one record, while 5, 6, 7 and 10 only refine the
// output step of bit 12. The first record that fails stops the later steps, yet the return value
// stays 0; 1 is returned for a null argument alone.
int32_t ISIF_apply(const ISIF_APPLY* a) {
    if (!a) return 1;
    uint32_t m = a->mask;
    bool go = true;
    // Records travel as const void pointers so that one helper serves all types. Each lambda
    // passed in captures nothing, which is what lets it convert to a plain function pointer.
    auto step = [&](uint32_t bit, int32_t (*fn)(const void*), const void* rec) {
        if (go && (m & (1u << bit)) && fn(rec)) go = false;
    };
    step(13, [](const void* r) { return frame(static_cast<const ISIF_FRAME_SETTINGS*>(r)); }, a->frame);
    step(0, [](const void* r) { return group0(static_cast<const ISIF_GROUP0_SETTINGS*>(r)); }, a->group0);
    step(1, [](const void* r) { return group1(static_cast<const ISIF_GROUP1_SETTINGS*>(r)); }, a->group1);
    step(2, [](const void* r) { return group2(static_cast<const ISIF_GROUP2_SETTINGS*>(r)); }, a->group2);
    step(8, [](const void* r) { return group8(static_cast<const ISIF_GROUP8_SETTINGS*>(r)); }, a->group8);
    step(3, [](const void* r) { return defects(static_cast<const ISIF_DEFECT_SETTINGS*>(r)); }, a->defects);
    step(11, [](const void* r) { return gains(static_cast<const ISIF_GAINS_SETTINGS*>(r)); }, a->gains);
    step(12, [](const void* r) { return output(static_cast<const ISIF_OUTPUT_SETTINGS*>(r)); }, a->output);
    if (go && (m & (1u << 12))) {
        isp_bit(R(0x04), 14, (m >> 5) & 1u);
        isp_bit(R(0x80), 0, (m >> 6) & 1u);
        if ((m & (1u << 10)) && a->output) {
            isp_field(R(0x2C), 7, 0, a->output->culling[0]);
            isp_field(R(0x2C), 15, 8, a->output->culling[1]);
            isp_field(R(0x30), 7, 0, a->output->culling[2]);
        } else {
            // Without bit 10 both culling registers get all ones instead of keeping the pattern of
            // an earlier call.
            hw_write32(R(0x30), 0xFFFF);
            hw_write32(R(0x2C), 0xFFFFFFFFu);
        }
        if ((m & (1u << 7)) && a->output) {
            isp_bit(R(0x7C), 13, a->output->b25);
            isp_bit(R(0x7C), 12, a->output->b26);
        }
    }
    step(9, [](const void* r) { return group9(static_cast<const ISIF_GROUP9_SETTINGS*>(r)); }, a->group9);
    // This test does not look at go, so the three words are written even after an earlier step has
    // failed.
    if (m & (1u << 14)) {
        set16(0x70, a->group14[0]);
        set16(0x74, a->group14[1]);
        set16(0x78, a->group14[2]);
    }
    return 0;
}

// Mode 0 clears bits 0 and 1, mode 1 clears bit 1 and leaves bit 0 alone, mode 2 sets bit 0 with
// bit 1 clear, and mode 3 sets both. Bit 1 is settled first, so bit 0 is never raised with the
// previous mode's bit 1.
int32_t ISIF_runMode(uint32_t mode) {
    if (mode > 3) return 4;
    isp_bit(R(0x00), 1, mode == 3);
    if (mode >= 2) isp_bit(R(0x00), 0, 1);
    else if (mode == 0) isp_bit(R(0x00), 0, 0);
    return 0;
}

int32_t ISIF_setOutputAddress(uint32_t address) {
    if (address & 31u) return 1;
    // The address is split in units of 32 bytes: 0x80001240 puts 0x400 in the upper register and
    // 0x0092 in the lower one.
    set16(0x3C, address >> 21);
    set16(0x40, (address >> 5) & 0xFFFFu);
    return 0;
}

// For 640 x 480 the registers receive 639, 479, 639 and 959. Both sizes must be at least 1.
void ISIF_setFrameSize(uint32_t width, uint32_t height) {
    set16(0x08, width - 1u);
    set16(0x0C, height - 1u);
    set16(0x10, width - 1u);
    set16(0x14, 2u * height - 1u);
}

void ISIF_takeSettings(ISIF_APPLY* a, ISP_SETTINGS* s) {
    struct Take {
        uint32_t settingsBit, applyBit;
    };
    // Pairs the bit numbers of the two masks. An isifMask of 0x06 adds bits 8 and 11, that is
    // 0x900, to the apply mask and leaves isifMask at 0.
    const Take takes[4] = {{1, 8}, {3, 9}, {2, 11}, {4, 3}};
    for (const Take& t : takes) {
        if (!(s->isifMask & (1u << t.settingsBit))) continue;
        // Clearing the bit marks the group as taken, so the same settings object does not apply it
        // again on the next call.
        s->isifMask = uint16_t(s->isifMask & ~(1u << t.settingsBit));
        a->mask |= 1u << t.applyBit;
    }
    // All four pointers are copied whatever the mask says; ISIF_apply looks only at those whose
    // bit is set.
    a->group8 = s->group8;
    a->group9 = s->group9;
    a->gains = s->gains;
    a->defects = s->defects;
}

// Codes outside the table, and 6 itself, give 64. The result is never 0, so callers can divide by
// it.
uint32_t ISIF_paxelPixels(uint8_t code) {
    switch (code) {
        case 3: return 8;
        case 4: return 16;
        case 5: return 32;
        case 7: return 128;
        default: return 64;
    }
}

void ISIF_shadingPrepare(uint32_t scratch, ISIF_SHADING_STATE* st, const ISIF_SHADING_STATE* settings,
                         const ISS_WINDOW* crop, ISP_SHADING_COMPANION* comp, int cropFlag) {
    // The scratch area holds two tables: the working one at its start and a kept copy from here
    // on. Scratch 0x80000000 gives 0x8000C100, so the working table has 0xC100 bytes before it
    // would run into the copy.
    uint32_t saved = (scratch + 0xC1BFu) & ~0xFFu;
    uint32_t source, width, height;
    bool newCopy;
    if (settings) {
        memcpy(st, settings, sizeof *st);
        source = st->table;
        comp->width = st->width;
        comp->height = st->height;
        width = st->width;
        height = st->height;
        newCopy = true;
    } else {
        // Without new settings the kept copy is the source, and pitch and cell codes come from the
        // previous call through st. The first call therefore has to bring settings. The size is
        // taken from comp, because st was trimmed to the crop window at the end of that call.
        width = uint16_t(comp->width);
        height = uint16_t(comp->height);
        st->width = uint16_t(width);
        st->height = uint16_t(height);
        source = saved;
        newCopy = false;
    }
    uint32_t hp = ISIF_paxelPixels(st->hCode), vp = ISIF_paxelPixels(st->vCode);
    // Rounds up so that a partly filled last cell still counts: height 1080 with cells of 64 gives
    // 17 rows.
    uint32_t rows = (height + vp - 1) / vp;
    uint32_t pitch = st->pitch;
    uint32_t rowOff = 0, col = 0;
    st->initX = st->initY = 0;
    bool cropped = false;
    if (cropFlag) {
        // The crop origin splits into whole cells, which are skipped in the table, and a rest
        // inside the first cell. x = 200 with cells of 64 gives column 3, or 12 bytes, and initX =
        // 8.
        col = crop->x / hp;
        rowOff = crop->y / vp;
        st->initX = uint8_t(crop->x % hp);
        st->initY = uint8_t(crop->y % vp);
        // The rest above the window counts too. With y = 100, height 480 and cells of 64, initY is
        // 36 and (36 + 480 + 63) / 64 gives 9 rows; one more is requested below.
        uint32_t needed = (st->initY + crop->height + vp - 1) / vp;
        if (rows > needed) {
            copy_rows(reinterpret_cast<uint8_t*>(uintptr_t(scratch)), reinterpret_cast<const uint8_t*>(uintptr_t(source)),
                      pitch, rowOff, 4 * col < pitch ? 4 * col : 0, needed + 1, rows);
            if (newCopy)
                memmove(reinterpret_cast<uint8_t*>(uintptr_t(saved)), reinterpret_cast<const uint8_t*>(uintptr_t(source)),
                        size_t(rows) * pitch);
            st->table = scratch;
            cropped = true;
        }
    }
    if (!cropped) {
        uint32_t dst = newCopy ? saved : scratch;
        // Only the rows of the table are read; the last one is repeated
        // below them (one more row than the table has).
        copy_rows(reinterpret_cast<uint8_t*>(uintptr_t(dst)), reinterpret_cast<const uint8_t*>(uintptr_t(source)), pitch,
                  rowOff, 4 * col < pitch ? 4 * col : 0, rows + 1, rows);
        st->table = dst;
    }
    // Only st is trimmed. comp keeps the full table size, which the next call without settings
    // starts from.
    if (crop->width < st->width) st->width = uint16_t(crop->width);
    if (crop->height < st->height) st->height = uint16_t(crop->height);
}

// Loads the shading registers but leaves the enable in bit 0 of 0xE8 to ISIF_shadingPrefetch. A
// disabled state writes nothing and counts as success.
int32_t ISIF_shadingProgram(const ISIF_SHADING_STATE* s) {
    if (!s) return 1;
    if (!s->enable) return 0;
    set16(0xD8, s->h6);
    set16(0xDC, s->h8);
    set16(0xE0, s->width - 1u);
    set16(0xE4, s->height - 1u);
    isp_field(R(0xF0), 6, 0, s->initX);
    isp_field(R(0xF0), 14, 8, s->initY);
    isp_field(R(0xE8), 14, 12, s->hCode);
    isp_field(R(0xE8), 10, 8, s->vCode);
    isp_field(R(0xE8), 3, 1, s->b14);
    // Both table addresses must be multiples of 4. The check comes midway, so a bad one returns 1
    // with the earlier registers already written.
    if (s->table & 3u) return 1;
    set16(0xF4, s->table >> 16);
    set16(0xF8, s->table & 0xFFFFu);
    set16(0xFC, s->pitch);
    isp_field(R(0xEC), 15, 8, s->b15);
    isp_field(R(0xEC), 6, 4, s->b16);
    isp_bit(R(0xEC), 0, s->b17);
    if (s->table2 & 3u) return 1;
    set16(0x100, s->table2 >> 16);
    set16(0x104, s->table2 & 0xFFFFu);
    set16(0x108, s->h32);
    return 0;
}

int32_t ISIF_shadingPrefetch(const ISIF_SHADING_STATE* s) {
    if (!s || !s->enable) return 0;
    // The geometry and addresses must be in place before the two enable bits below are set; the
    // wait then holds the caller until the hardware reports ready.
    ISIF_shadingProgram(s);
    isp_bit(R(0x10C), 3, s->enable);
    isp_bit(R(0xE8), 0, s->enable);
    iss_comp_wait_ready();
    return 0;
}

}  // extern "C"
