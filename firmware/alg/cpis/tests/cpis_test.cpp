// The iMX command writers, judged against an encoder written here from the
// command layout (word by word), and the decoder's output programme as it
// lands in iMX A's command memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cpis.h"
#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "jpeg_dec.h"

namespace {

// Checks the iMX command writers against words built separately from a plain description of each
// command's fields, or given as literals. A test fills a Cmd with its three operands, ref() packs
// it into words, and written() runs the writer on a board and reads the command memory back.
// expect_words() then compares the length, the contents and the first word behind the command. The
// packing here calls no CPIS function, so a mistake in the encoder can't repeat itself in the
// expected words. The masked and decoder tests run the board themselves, because they read back
// more than one writer's words.
constexpr uint32_t kCmd = CPIS_IMXA_CMD;

// ---- the layout, written independently --------------------------------------------------

struct Opnd {
    // These defaults, with unit 3 in Cmd, are what CPIS_initDescriptor is expected to set, so a
    // case spells out just the fields it changes.
    uint32_t addr = 0, type = 2, format = 4, offset = 0;
    // The innermost loop's step is inc[0] or the next one up as the emitters use them; ref() keeps
    // 13 bits of each, and inc[3] has no tag to go with it.
    int32_t inc[4] = {0, 0, 0, 0};
    uint32_t tag[3] = {0, 0, 0};
};
struct Cmd {
    uint32_t mode = 0, unit = 3, opcode = 0, shift = 0;
    // Stored outermost first: count[0] goes to the high byte of word 2 and count[3] to the low
    // byte of word 3. The emitter cases enter passes minus one, so 0 stands for a single pass.
    uint32_t count[4] = {0, 0, 0, 0};  // 3, 2, 1, 0
    Opnd a, b, c;
};

// Formats 4, 2 and 3 become codes 0, 1 and 3; every other value, such as the 1 and 7 used below,
// becomes 2.
uint32_t fcode(uint32_t v) { return v == 4 ? 0 : v == 2 ? 1 : v == 3 ? 3 : 2; }
// The number of loop words reaches up to the highest increment that isn't zero, and lower zero
// increments still take their word. With only inc[2] = 5 the result is 3, not 1.
uint32_t nloop(const Opnd& o) {
    if (o.inc[3]) return 4;
    if (o.inc[2]) return 3;
    if (o.inc[0] == 0 && o.inc[1] == 0) return 0;
    return o.inc[1] ? 2 : 1;
}
// Keeps the low 14 bits and marks the memory and type above them. 0x5002F001 with type 0x11 gives
// 0x3001, while 0x50030000 with type 0x12 gives 0x8000 + 0x4000 = 0xC000. The offset is added
// last, so it lands in the low bits.
uint16_t addr_word(const Opnd& o) {
    uint32_t e = o.addr & 0x3FFF;
    if (o.addr >= 0x50030000u) e |= 0x8000;
    if ((o.type & 0xFF) == 1 || (o.type & 0xFF) == 0x12) e += 0x4000;
    return uint16_t(e + o.offset);
}
// Gives seven fixed words, then the loop words of A, B and C in that order. The fields of words 0
// and 1 run the other way, with C in the lowest bits.
std::vector<uint16_t> ref(const Cmd& k) {
    const Opnd* ops[3] = {&k.a, &k.b, &k.c};
    std::vector<uint16_t> w;
    uint32_t w0 = 0;
    w0 |= fcode(k.c.format) << 0;
    w0 |= fcode(k.b.format) << 2;
    w0 |= fcode(k.a.format) << 4;
    w0 |= (k.c.type & 1) << 6;
    w0 |= (k.b.type & 1) << 7;
    w0 |= (k.a.type & 1) << 8;
    w0 |= k.mode << 9;
    w0 |= k.unit << 10;
    w0 |= (k.opcode & 7) << 12;
    // Shift and opcode are both split: shift bit 8 and opcode bit 15 go to bits 0 and 1 here, and
    // the low five shift bits follow. Shift 0x105 with opcode 0x8002 gives 3 | (5 << 2) = 23
    // before the loop counts are added.
    uint32_t w1 = ((k.shift >> 8) & 1) | (((k.opcode >> 15) & 1) << 1) | ((k.shift & 31) << 2);
    w1 |= nloop(k.c) << 7;
    w1 |= nloop(k.b) << 10;
    w1 |= nloop(k.a) << 13;
    w.push_back(uint16_t(w0));
    w.push_back(uint16_t(w1));
    w.push_back(uint16_t((k.count[0] << 8) | k.count[1]));
    w.push_back(uint16_t((k.count[2] << 8) | k.count[3]));
    for (const Opnd* o : ops) w.push_back(addr_word(*o));
    // A loop word holds the tag in its top three bits and the increment as 13-bit two's
    // complement. Increment -7 with tag 3 becomes 0x6000 + 0x1FF9 = 0x7FF9.
    for (const Opnd* o : ops)
        for (uint32_t j = 0; j < nloop(*o); ++j)
            w.push_back(uint16_t(j < 3 ? o->tag[j] * 8192 + (uint32_t(o->inc[j]) & 0x1FFF) : uint32_t(o->inc[3]) & 0x1FFF));
    return w;
}

// Runs fn on a board; it writes at kCmd and returns its length; gives the
// words (and as many words after them, which should stay untouched).
struct Written {
    uint32_t len = 0;
    std::vector<uint16_t> words;
};
// Command memory is filled with 0xEEEE first, so words the writer left alone can be told from
// those it wrote. look must exceed the expected length, since expect_words() also reads the word
// just behind the command.
Written written(const std::function<uint32_t(volatile uint16_t*)>& fn, uint32_t look = 64) {
    Written r;
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        for (uint32_t i = 0; i < look; ++i) hw_write16(kCmd + 2 * i, 0xEEEE);
        r.len = fn(reinterpret_cast<volatile uint16_t*>(uintptr_t(kCmd)));
        for (uint32_t i = 0; i < look; ++i) r.words.push_back(hw_read16(kCmd + 2 * i));
    }));
    return r;
}

void expect_words(const Written& w, const std::vector<uint16_t>& want, const char* name) {
    // A wrong length ends this helper before the loop, which would otherwise index by a length the
    // writer didn't produce.
    ASSERT_EQ(w.len, want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w.words[i], want[i]) << name << " word " << i;
    EXPECT_EQ(w.words[want.size()], 0xEEEE) << name << ": nothing past the command";
}

// ---- cases -------------------------------------------------------------------------------

TEST(CpisCommand, EncoderFields) {
    struct Case {
        const char* name;
        Cmd k;
    };
    std::vector<Case> cases;
    {
        Cmd k;  // no increments anywhere: no loop words
        k.a.addr = 0x50028000, k.b.addr = 0x50028100, k.c.addr = 0x50029000;
        cases.push_back({"no loop words", k});
    }
    {
        Cmd k;  // only i3 of A: three loop words
        k.a.inc[2] = 5, k.a.tag[2] = 1;
        cases.push_back({"only i3", k});
    }
    {
        Cmd k;  // addresses: image buffer with offset, coefficient memory, typed 0x12
        k.a.addr = 0x5002F001, k.a.type = 0x11;
        k.b.addr = 0x50030000, k.b.type = 0x12;
        k.c.addr = 0x50030000, k.c.type = 0x11;
        cases.push_back({"addresses", k});
    }
    {
        Cmd k;
        k.shift = 0x105, k.opcode = 0x8002;
        // Three edge cases at once: a fourth increment on A forces four loop words with three of
        // them zero, B carries a negative step with a tag, and C's 4100 needs bit 12, the top bit
        // of the 13 kept.
        k.a.inc[3] = -3, k.b.inc[0] = -7, k.b.tag[0] = 3, k.c.inc[1] = 4100;
        k.a.format = 3, k.b.format = 2, k.c.format = 7;
        k.mode = 1, k.unit = 1;
        k.count[0] = 1, k.count[1] = 2, k.count[2] = 3, k.count[3] = 255;
        cases.push_back({"shift, opcode, counts, four words", k});
    }
    for (const Case& c : cases) {
        const Cmd& k = c.k;
        const Written w = written([&](volatile uint16_t* out) {
            return CPIS_encodeCommand(k.mode, k.opcode, k.count[0], k.count[1], k.count[2], k.count[3], k.a.addr,
                                      k.b.addr, k.c.addr, k.a.inc[0], k.a.inc[1], k.a.inc[2], k.a.inc[3], k.a.tag[0],
                                      k.a.tag[1], k.a.tag[2], k.b.inc[0], k.b.inc[1], k.b.inc[2], k.b.inc[3], k.b.tag[0],
                                      k.b.tag[1], k.b.tag[2], k.c.inc[0], k.c.inc[1], k.c.inc[2], k.c.inc[3], k.c.tag[0],
                                      k.c.tag[1], k.c.tag[2], k.a.format, k.b.format, k.c.format, k.a.type, k.b.type,
                                      k.c.type, k.unit, k.shift, 0, out, k.a.offset, k.b.offset, k.c.offset);
        });
        expect_words(w, ref(k), c.name);
    }
    // The spot values, read straight from the words.
    const Written addr = written([](volatile uint16_t* out) {
        // Literal expectations guard against ref() and the encoder sharing the same misreading.
        // The 5 is B's third increment, so the length is 7 + 3 = 10 words.
        return CPIS_emitCommand(0, 0x8002, 0, 0, 0, 0, 0x5002F001, 0x50030000, 0x50030000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 2, 2, 0x12, 3, 0x105, 0, out);
    });
    EXPECT_EQ(addr.words[4], 0x3001);
    EXPECT_EQ(addr.words[5], 0x8000);
    EXPECT_EQ(addr.words[6], 0xC000);
    EXPECT_EQ((addr.words[0] >> 12) & 7, 2);
    EXPECT_EQ(addr.words[1] & 3, 3) << "shift bit 8 and opcode bit 15";
    EXPECT_EQ((addr.words[1] >> 2) & 31, 5);
    EXPECT_EQ((addr.words[1] >> 10) & 7, 3) << "B: only i3, three words";
    EXPECT_EQ((addr.words[1] >> 13) & 7, 0) << "A: no increments, no words";
    EXPECT_EQ(addr.len, 10u);
}

// The emitters' arguments from their table, encoded by the layout above.
TEST(CpisCommand, Emitters) {
    {  // block operation, width 6: q = 2
        Cmd k;
        k.opcode = 2, k.count[1] = 4 / 2 - 1, k.count[2] = 1, k.count[3] = 1;
        // The first step moves from the end of one group to the next line: with a line of 64 and a
        // group of 4 it is 60, counted in bytes. C has two-byte elements, so (32 - 4) * 2 = 56.
        k.a = Opnd{0x50028000, 0x11, 4, 0, {(64 - 4) * 1, 4, 0, 0}, {1, 0, 0}};
        k.b = Opnd{0x50030000, 0x12, 2, 0, {-(2 - 1) * 2 * 2, 2 * 2, 0, 0}, {3, 1, 0}};
        // An output type with bit 8 set, 0x111 here and 0x101 in the point operation, is expected
        // as format 3 with just its low byte kept as the type.
        k.c = Opnd{0x50029000, 0x11, 3, 0, {(32 - 4) * 2, 8, 0, 0}, {1, 0, 0}};
        k.c.type = 0x11;  // the low byte of 0x111
        const Written w = written([](volatile uint16_t* out) {
            return CPIS_emitBlockOp(0x50028000, 0x50030000, 0x50029000, 64, 4, 2, 2, 32, 4, 6, 4, 0x11, 0x12, 0x111, 0,
                                    2, out);
        });
        expect_words(w, ref(k), "block operation");
    }
    {  // point operation, width 6: 6 / 4 - 1 = 0
        Cmd k;
        k.opcode = 1, k.shift = 3, k.count[2] = 1, k.count[3] = 0;
        // The row step makes up for the steps already taken: (line - width + 4) elements, times
        // the element size. For A that is (16 - 6 + 4) * 2 = 28 bytes, for the byte-wide B 6.
        k.a = Opnd{0x50028000, 2, 4, 0, {(16 - 6 + 4) * 2, 8, 0, 0}, {1, 0, 0}};
        k.b = Opnd{0x50028800, 0x11, 4, 0, {(8 - 6 + 4) * 1, 4, 0, 0}, {1, 0, 0}};
        k.c = Opnd{0x50029000, 1, 3, 0, {(16 - 6 + 4) * 2, 8, 0, 0}, {1, 0, 0}};
        const Written w = written([](volatile uint16_t* out) {
            return CPIS_emitPointOp(0x50028000, 0x50028800, 0x50029000, 16, 2, 8, 2, 16, 2, 6, 2, 2, 0x11, 0x101, 3, 1,
                                    out);
        });
        expect_words(w, ref(k), "point operation");
        EXPECT_EQ(w.words[3] & 0xFF, 0) << "loop count 0";
    }
    // table look-up: lanes 8 as lanes 4, lanes 3 nothing, row pairs two commands
    auto lookup = [](int32_t lanes, int32_t pairs) {
        return written([=](volatile uint16_t* out) {
            return CPIS_emitTableLookup(0x50028000, 0x50030100, 0x5002A000, 64, 8, 16, lanes, pairs, 64, 8, 32, 8, 1, 2,
                                        2, 0, out);
        });
    };
    const Written l8 = lookup(8, 1), l4 = lookup(4, 1), l3 = lookup(3, 1), l2r = lookup(2, 2);
    Cmd t;
    t.opcode = 4, t.count[2] = 7, t.count[3] = 32 / 4 - 1;
    // Seven steps of 4 bring A to byte 28 of a row, and 28 + 36 = 64 is the next line. C does the
    // same in two-byte elements: 56 + 72 = 128. B has no increments and so adds no loop words.
    t.a = Opnd{0x50028000, 1, 4, 0, {(64 - 32 + 4) * 1, 4, 0, 0}, {1, 0, 0}};
    t.b = Opnd{0x50030100, 2, 4, 0, {0, 0, 0, 0}, {0, 0, 0}};
    t.c = Opnd{0x5002A000, 2, 4, 0, {(64 - 32 + 4) * 2, 8, 0, 0}, {1, 0, 0}};
    expect_words(l4, ref(t), "look-up, 4 lanes");
    expect_words(l8, ref(t), "look-up, 8 lanes");
    // An unsupported lane count must both report length 0 and leave command memory alone, so the
    // first word is checked as well.
    EXPECT_EQ(l3.len, 0u);
    EXPECT_EQ(l3.words[0], 0xEEEE);
    Cmd t1 = t, t2 = t;
    // Each of the two commands takes every other row, two elements at a time: 4 row passes and 16
    // steps. A reaches byte 30 of a row, and 30 + 98 = 128 skips two lines of 64.
    t1.count[2] = 8 / 2 - 1, t1.count[3] = 32 / 2 - 1;
    t1.a.format = t1.b.format = t1.c.format = 2;
    t1.a.inc[0] = (2 * 64 - 32 + 2) * 1, t1.a.inc[1] = 2;
    t1.c.inc[0] = (2 * 64 - 32 + 2) * 2, t1.c.inc[1] = 4;
    t2 = t1;
    // The second command starts one line further in A (64 bytes) and C (128 bytes), and 2 * 16 * 2
    // = 64 bytes further in the table.
    t2.a.addr += 64, t2.b.addr += 2 * 16 * 2, t2.c.addr += 2 * 64;
    std::vector<uint16_t> both = ref(t1), second = ref(t2);
    both.insert(both.end(), second.begin(), second.end());
    expect_words(l2r, both, "look-up, row pairs");
}

TEST(CpisCommand, FixedCommandsAndLimits) {
    // Negative limits are stored as 16-bit two's complement, so -7 reads back as 0xFFF9.
    const Written clip = written([](volatile uint16_t* out) { return CPIS_emitClipCmd(255, 255, -7, -7, out); });
    expect_words(clip, {0xC000, 255, 255, 0xFFF9, 0xFFF9}, "limits");
    const Written end = written([](volatile uint16_t* out) { return CPIS_emitEndCmd(out); });
    expect_words(end, {0x8000}, "end");
    const Written u16 = written([](volatile uint16_t* out) { return CPIS_setClip(65535, 65535, 0, 0, out); });
    expect_words(u16, {0xC001, 0xFFFF, 0xFFFF, 0, 0}, "unsigned limits");
    const Written s16 = written([](volatile uint16_t* out) { return CPIS_setClip(0, 0, -32768, -32768, out); });
    expect_words(s16, {0xC000, 0, 0, 0x8000, 0x8000}, "signed limits");
    // recorded, copied and restored
    CPIS_CLIP copy{};
    // All the calls write to the same place, so only the words from the restore remain. The limits
    // of 0 and -1 in between make sure that the restore takes its values from the copy and not
    // from the last ones set.
    const Written restored = written([&](volatile uint16_t* out) {
        CPIS_setClip(31, 31, 2, 2, out);
        CPIS_getClip(&copy);
        CPIS_setClip(0, 0, -1, -1, out);
        return CPIS_restoreClip(&copy, out);
    });
    EXPECT_EQ(copy.word[0], 0xC001);
    EXPECT_EQ(copy.word[1], 31);
    expect_words(restored, {0xC001, 31, 31, 2, 2}, "restored limits");
}

TEST(CpisCommand, MergeKeepsTheLimitsInForce) {
    CPIS_CLIP after{};
    const Written w = written(
        [&](volatile uint16_t* out) {
            CPIS_setClip(255, 255, 0, 0, out);  // the limits in force
            // The merge is expected to bracket its two commands with limits: words 0 to 4 set its
            // own, 5 to 15 and 16 to 26 are the commands, and 27 to 31 bring back the earlier
            // ones.
            const uint32_t n = CPIS_emitMergeOp(0x50028000, 0x50028400, 0x50030000, 0x50030002, 0x50029000, 64, 64,
                                                128, 64, 4, 0x11, 0, 2, out);
            CPIS_getClip(&after);
            return n;
        },
        128);
    // 5 + two commands + 5; each command: 7 words and two loop words for A and C
    ASSERT_EQ(w.len, 5u + 2 * (7 + 2 + 2) + 5);
    EXPECT_EQ(w.words[0], 0xC001);
    EXPECT_EQ(w.words[1], 0xFFFF) << "unsigned limits for byte merges";
    const std::vector<uint16_t> tail(w.words.begin() + 27, w.words.begin() + 32);
    // The limits set before the merge must return both in the command stream and in the recorded
    // copy; otherwise later commands would run with the merge's wider range.
    EXPECT_EQ(tail, (std::vector<uint16_t>{0xC001, 255, 255, 0, 0}));
    EXPECT_EQ(after.word[1], 255);
    // the second command writes the odd bytes: C with the offset flag
    EXPECT_EQ(w.words[5 + 11 + 6], 0x1000 + 0x4000 + 1);
    Cmd k;
    k.opcode = 2, k.count[2] = 3, k.count[3] = 64 / 4 - 1;
    k.a = Opnd{0x50028000, 0x11, 4, 0, {(64 - 64 + 4) * 1, 4, 0, 0}, {1, 0, 0}};
    k.b = Opnd{0x50030000, 0x11, 1, 0, {0, 0, 0, 0}, {0, 0, 0}};
    // The lines are contiguous, so the row step equals the plain step: 128 - 128 + 8 = 8. With
    // format 3 the output advances 8 bytes for 4 input bytes, which leaves room for the other
    // command's bytes.
    k.c = Opnd{0x50029000, 1, 3, 0, {(128 - 128 + 8) * 1, 8, 0, 0}, {1, 0, 0}};
    const std::vector<uint16_t> first = ref(k), got(w.words.begin() + 5, w.words.begin() + 16);
    EXPECT_EQ(got, first);
}

TEST(CpisCommand, MaskedBlockOperation) {
    struct Case {
        int32_t width;
        uint16_t mask0;  // 0: no mask written
    } cases[] = {{1, 1}, {6, 0x0101}, {4, 0}, {8, 0}};
    for (const Case& c : cases) {
        uint16_t mask[2] = {0xEEEE, 0xEEEE};
        Written w;
        {
            fwtest::Board b;
            EXPECT_TRUE(b.run([&] {
                // Both mask words are preset, which shows for widths 4 and 8 that the writer left
                // the first one alone.
                hw_write16(0x50030020, 0xEEEE), hw_write16(0x50030022, 0xEEEE);
                for (uint32_t i = 0; i < 32; ++i) hw_write16(kCmd + 2 * i, 0xEEEE);
                w.len = CPIS_emitMaskedBlockOp(0x50028000, 0x50030000, 0x50029000, 0x50030020, 16, 2, 1, 1, 16, 2,
                                               c.width, 2, 0x11, 0x12, 0x11, 0, 2,
                                               reinterpret_cast<volatile uint16_t*>(uintptr_t(kCmd)));
                for (uint32_t i = 0; i < 32; ++i) w.words.push_back(hw_read16(kCmd + 2 * i));
                mask[0] = hw_read16(0x50030020), mask[1] = hw_read16(0x50030022);
            }));
        }
        // The group size n is 4 for multiples of 4, 1 for odd widths and 2 otherwise, and c0 is
        // the number of groups minus one, rounded up. Width 6 gives n = 2 and c0 = 2, so the row
        // step is 16 - 4 = 12.
        const int32_t n = c.width % 4 == 0 ? 4 : (c.width & 1) ? 1 : 2;
        const int32_t c0 = (c.width + n - 1) / n - 1;
        Cmd k;
        k.opcode = 2, k.count[1] = 1, k.count[2] = 0, k.count[3] = uint32_t(c0);
        k.a = Opnd{0x50028000, 0x11, 4, 0, {(16 - n * c0), n, 0, 0}, {1, 0, 0}};
        k.b = Opnd{0x50030000, 0x12, 1, 0, {0, 2, 0, 0}, {3, 1, 0}};
        k.c = Opnd{0x50029000, 0x11, 4, 0, {(16 - n * c0), n, 0, 0}, {1, 0, 0}};
        std::vector<uint16_t> want = ref(k);
        if (c.mask0) {
            // With a mask, two words precede the command. The second, 0x8020, is the mask address
            // 0x50030020 in the form addr_word() gives.
            want.insert(want.begin(), {0x9820, 0x8020});
            EXPECT_EQ(mask[0], c.mask0) << c.width;
            EXPECT_EQ(mask[1], 0) << c.width;
        } else {
            EXPECT_EQ(mask[0], 0xEEEE) << c.width;
        }
        expect_words(w, want, "masked block operation");
    }
}

TEST(CpisCommand, DescriptorDefaults) {
    CPIS_CMD_DESC d;
    // Filling the descriptor with 0x5A first makes a field that the initialiser skips show up as a
    // wrong value.
    memset(&d, 0x5A, sizeof d);
    CPIS_initDescriptor(&d);
    EXPECT_EQ(d.format[0], 4u);
    EXPECT_EQ(d.format[2], 4u);
    EXPECT_EQ(d.type[1], 2u);
    EXPECT_EQ(d.unit, 3u);
    EXPECT_EQ(d.mode, 0u);
    EXPECT_EQ(d.op[2].inc[3], 0);
    EXPECT_EQ(d.out, nullptr);
    // opcode 8 or more: word 1 bit 1; the shift's high bit its own field
    const Written w = written([](volatile uint16_t* out) {
        CPIS_CMD_DESC e;
        CPIS_initDescriptor(&e);
        // Opcode 9 splits into 1 in word 0 and the flag in word 1, where the encodeCommand cases
        // pass that flag as opcode bit 15. A's second increment alone needs two loop words, so the
        // length is 9.
        e.opcode = 9, e.shiftHigh = 1, e.shift = 4, e.out = out;
        e.op[0].inc[1] = 6;
        return CPIS_encodeDescriptor(&e);
    });
    EXPECT_EQ(w.len, 9u);
    EXPECT_EQ(w.words[1], 0x3u | (4u << 2) | (2u << 13));
    EXPECT_EQ((w.words[0] >> 12) & 7, 1);
}

// The decoder's UYVY programme A, read back from iMX A's command memory,
// word for word what the layout gives for its limits, its three block
// operations and the end command.
TEST(CpisCommand, DecoderProgrammeInCommandMemory) {
    for (uint32_t N : {2u, 8u}) {
        std::vector<uint16_t> prog;
        fwtest::Board b;
        EXPECT_TRUE(b.run([&] {
            CSL_UnitObj g{};
            g.regs = 0x50020000;
            JPEG_DEC_YUV_PARAMS y{};
            y.nAlignedWidth = uint16_t(16 * N * 5), y.nAlignedHeight = 64, y.eYuvMode = 420, y.bFullFrame = 1;
            y.nConfigSliceHeight = 64;
            JPEG_DEC_JPEG_PARAMS* jp = new JPEG_DEC_JPEG_PARAMS();
            JPEG_DEC_DRIVER d{};
            d.pYUVParams = &y, d.pJPEGParams = jp, d.Simcophndl = &g;
            MSP_JPEG_DEC_PRIVATE p{};
            p.pJpegDriverHandle = &d;
            y.nMcusPerGroup = uint16_t(JPEG_DEC_ComputeSliceLayout(&p));
            // The layout call may choose another group size, so the expected words follow its
            // result and not the loop's value.
            N = y.nMcusPerGroup;
            EXPECT_EQ(IMX_Config_NV12toUYVY_Decode(&p), 0u);
            for (uint32_t i = 0; i < 64; ++i) prog.push_back(hw_read16(0x50026000 + 2 * i));
            delete jp;
        }));
        // Builds one expected copy of 16 * N pixels per row in 4 * N groups of 4. lineC counts
        // two-byte elements: for N = 2, a lineC of 64 gives a row step of (64 - 28) * 2 = 72
        // bytes.
        auto op = [&](uint32_t in, uint32_t out, uint32_t rows, uint32_t lineC) {
            const uint32_t q = 4 * N;
            Cmd k;
            k.opcode = 2, k.count[1] = rows - 1, k.count[2] = 0, k.count[3] = q - 1;
            k.a = Opnd{in, 0x11, 4, 0, {int32_t(16 * N - 4 * (q - 1)), 4, 0, 0}, {1, 0, 0}};
            k.b = Opnd{0x50030000, 0x12, 1, 0, {0, 2, 0, 0}, {3, 1, 0}};
            k.c = Opnd{out, 0x11, 3, 0, {int32_t(lineC - 4 * (q - 1)) * 2, 8, 0, 0}, {1, 0, 0}};
            return ref(k);
        };
        std::vector<uint16_t> want = {0xC000, 0x7FFF, 0x7FFF, 0x8000, 0x8000};
        // Luma fills the odd bytes of 16 rows. The 8 chroma rows, which follow 256 * N bytes of
        // luma, are written twice to the even bytes, the second time one output line of 32 * N
        // bytes lower, so each serves two lines.
        for (const auto& part : {op(0x5002C000, 0x5002F001, 16, 16 * N), op(0x5002C000 + 256 * N, 0x5002F000, 8, 32 * N),
                                 op(0x5002C000 + 256 * N, 0x5002F000 + 32 * N, 8, 32 * N)})
            want.insert(want.end(), part.begin(), part.end());
        want.push_back(0x8000);
        // The programme takes 5 + 3 * 13 + 1 = 45 words, within the 64 read back.
        ASSERT_LE(want.size(), prog.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(prog[i], want[i]) << "N " << N << " word " << i;
    }
}

}  // namespace
