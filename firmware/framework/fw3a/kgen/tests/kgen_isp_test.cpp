// A generator output into the ISP settings record, block by block, and the
// record's defaults. Each case starts from a record filled with a pattern
// and names the blocks it may touch: every other byte must keep the
// pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kgenerator.h"

namespace {

// Gives the bytes of one block by offset and size, so a case can name a block without knowing the
// record's layout.
#define SPAN(member) \
    Span { offsetof(Cam3AIspSettings, member), sizeof(Cam3AIspSettings::member) }
// Covers the bytes from at up to, but not including, at + size.
struct Span {
    size_t at, size;
};

// fill works on an output that is all zeros, so a block it does not set stays invalid. An empty
// touched list means the conversion may not change a single byte. check looks at values inside the
// touched blocks, which the byte scan passes over.
struct Case {
    const char* name;
    std::function<void(KgenOutput&)> fill;
    std::vector<Span> touched;
    std::function<void(const Cam3AIspSettings&)> check;
};

// Differs from 0, so a block that is cleared by mistake shows up just as one that is filled. Two
// cases also look for it inside a touched block, to prove that a field was skipped.
constexpr uint8_t kPattern = 0x5A;

TEST(KgenIspSettings, EveryBlockAlone) {
    const Case cases[] = {
        {"every valid byte 0", [](KgenOutput&) {}, {}, [](const Cam3AIspSettings&) {}},
        {"block 8 reorders its six bytes",
         [](KgenOutput& o) {
             // The first byte is the valid byte and the other six are the data. They come out in
             // the order first, fourth, sixth, third, second, fifth: 10, 40, 60, 30, 20, 50.
             const uint8_t b[7] = {1, 10, 20, 30, 40, 50, 60};
             memcpy(o.isp.c5.bytes0, b, 7);
             for (int i = 0; i < 8; ++i) o.isp.c5.words0[i] = uint16_t(1000 + i);
         },
         {SPAN(b8)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(std::vector<uint8_t>(s.b8.bytes, s.b8.bytes + 6), (std::vector<uint8_t>{10, 40, 60, 30, 20, 50}));
             EXPECT_EQ(s.b8.levels[7], 1007);
             EXPECT_EQ(s.b8.changed, 1);
         }},
        {"block 9 as block 8, from component 6",
         [](KgenOutput& o) {
             // The data bytes carry their own positions, so the expected list reads directly as
             // the order of the copy.
             const uint8_t b[7] = {2, 1, 2, 3, 4, 5, 6};
             memcpy(o.isp.c6.bytes0, b, 7);
         },
         {SPAN(b9)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(std::vector<uint8_t>(s.b9.bytes, s.b9.bytes + 6), (std::vector<uint8_t>{1, 4, 6, 3, 2, 5}));
             EXPECT_EQ(s.b9.changed, 1) << "a valid byte of 2 still gives 1 here";
         }},
        {"block 13 swaps its two bytes",
         [](KgenOutput& o) { o.isp.c19 = {1, {5, 9}}; },
         {SPAN(b13)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b13.bytes[0], 9);
             EXPECT_EQ(s.b13.bytes[1], 5);
         }},
        {"component 8's valid byte is block 10's flag",
         [](KgenOutput& o) {
             // The same input as for block 9, but here the valid byte of 2 has to arrive as 2, and
             // the last data byte stays last because this block is not reordered.
             const uint8_t b[7] = {2, 1, 2, 3, 4, 5, 6};
             memcpy(o.isp.c8.bytes0, b, 7);
             o.isp.c8.words0[0] = 512;
         },
         {SPAN(b10)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b10.changed, 2);
             EXPECT_EQ(s.b10.bytes[5], 6);
             EXPECT_EQ(s.b10.words[0], 512);
         }},
        {"component 39's valid byte is block 16's flag, its second byte not copied",
         [](KgenOutput& o) {
             o.isp.c39.bytes0[0] = 2;
             // This byte must not arrive. Its place lies within the touched block, where the scan
             // for outside changes would not notice it, so the check compares it with the pattern.
             o.isp.c39.bytes0[1] = 77;
             o.isp.c39.word2 = 511;
         },
         {SPAN(b16)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b16.changed, 2);
             EXPECT_EQ(s.b16.unused, kPattern);
             EXPECT_EQ(s.b16.word, 511);
         }},
        {"white balance: Q8 gains to five fractional bits",
         [](KgenOutput& o) {
             // Going from eight fractional bits to five divides by 8 with rounding: 260 / 8 = 32.5
             // gives 33, 255 / 8 = 31.9 gives 32, and 4000 / 8 = 500 is held at 255. The offsets
             // keep their sign, which the check reads back through a cast.
             o.isp.wb = {2, 300, {256, 260, 255, 4000}, {1, -2, 3, -4}};
         },
         {SPAN(b24)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b24.changed, 2);
             EXPECT_EQ(s.b24.digitalGain, 300);
             EXPECT_EQ(std::vector<uint16_t>(s.b24.gains, s.b24.gains + 4), (std::vector<uint16_t>{32, 33, 32, 255}))
                 << "a gain beyond the field's 8 bits is held at 255";
             EXPECT_EQ(int16_t(s.b24.offsets[1]), -2);
         }},
        {"block 30 with mode 2: the flag and three bytes",
         [](KgenOutput& o) {
             const uint8_t b[4] = {1, 11, 2, 33};
             memcpy(o.isp.c4.bytes0, b, 4);
             // The words are filled although mode 2 must not copy them. The touched span ends
             // where params begins, so a copied word would count as an outside change.
             for (int i = 0; i < 8; ++i) o.isp.c4.words0[i] = 7;
         },
         {{offsetof(Cam3AIspSettings, b30), offsetof(Cam3AIspTwoMode, params)}},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b30.a, 11);
             EXPECT_EQ(s.b30.c, 33);
             EXPECT_EQ(s.b30.mode, 2);
         }},
        {"block 30 with mode 0: the first set",
         [](KgenOutput& o) {
             // The third byte is the mode. With 0 the eight words go to set0, so here the whole
             // block may change.
             const uint8_t b[4] = {1, 11, 0, 33};
             memcpy(o.isp.c4.bytes0, b, 4);
             for (int i = 0; i < 8; ++i) o.isp.c4.words0[i] = uint16_t(i + 1);
         },
         {SPAN(b30)},
         [](const Cam3AIspSettings& s) {
             for (int i = 0; i < 8; ++i) EXPECT_EQ(s.b30.params.set0[i], i + 1);
         }},
        {"the 3-D table packs ten bits a table",
         [](KgenOutput& o) {
             o.isp.c13.enable = 1;
             o.isp.c13.setting = 4;
             for (int i = 0; i < 729; ++i) {
                 // 1024 needs an eleventh bit. The expected words show nothing of it, so the value
                 // is cut to ten bits and not held at 1023 as a white-balance gain would be held
                 // at its limit. table1 lies from bit 10 up and table2 in the lowest bits, which
                 // gives 1023 << 10 | 728 for the last entry.
                 o.isp.c13.table0[i] = 1024;
                 o.isp.c13.table1[i] = 1023;
                 o.isp.c13.table2[i] = uint16_t(i);
             }
         },
         {SPAN(b31)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b31.byte, 4);
             EXPECT_EQ(s.b31.table[0], 1023u << 10);
             EXPECT_EQ(s.b31.table[728], 1023u << 10 | 728u);
         }},
        {"a valid H3A block replaces blocks 1 and 2, AF empty",
         [](KgenOutput& o) {
             // One valid byte governs two blocks: the window goes to block 1, while block 2 has to
             // be all zeros, not the pattern.
             o.h3a.aewb.changed = 1;
             o.h3a.aewb.hCount = 10;
             o.h3a.aewb.saturation = 1086;
         },
         {SPAN(b1), SPAN(b2)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b1.hCount, 10);
             EXPECT_EQ(s.b1.saturation, 1086);
             H3aAfConfig zero{};
             EXPECT_EQ(memcmp(&s.b2, &zero, sizeof zero), 0);
         }},
        {"the tone table into all three channels",
         [](KgenOutput& o) {
             o.isp.c11.enable = 1;
             o.isp.c11.setting = 1;
             // The product is cut to eight bits, so entry 37 holds 259 - 256 = 3.
             for (int i = 0; i < 1024; ++i) o.isp.c11.table[i] = uint8_t(i * 7);
         },
         {SPAN(b25)},
         [](const Cam3AIspSettings& s) {
             for (int t = 0; t < 3; ++t)
                 for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.b25.tables[t][i], uint8_t(i * 7));
             EXPECT_EQ(s.b25.enable, 1);
         }},
        {"the sensor request and the white-balance extra",
         [](KgenOutput& o) {
             // The request word 0x105 is wider than the record's flag, which keeps the low byte,
             // 5.
             o.sensor = {0x105, 33000, 12};
             o.wbExtra = {3, 5000};
         },
         {SPAN(sensor), SPAN(algo)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.sensor.changed, 5);
             EXPECT_EQ(s.sensor.exposure, 33000u);
             EXPECT_EQ(s.sensor.gain, 12);
             EXPECT_EQ(s.algo.flag, 3);
             EXPECT_EQ(s.algo.value, 5000u);
         }},
        {"block 11 leaves its first byte",
         [](KgenOutput& o) {
             o.isp.c9.bytes0[0] = 1;
             o.isp.c9.bytes0[1] = 44;
         },
         {SPAN(b11)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b11.first, kPattern);
             EXPECT_EQ(s.b11.second, 44);
         }},
        {"block 15 widens its tenth and thirteenth bytes",
         [](KgenOutput& o) {
             // Each byte is 200 plus its index, so a result names its source: 210 is byte 10 and
             // 213 is byte 13, counted from 0. Byte 1 is the first one copied to bytes0.
             for (int i = 0; i < 14; ++i) o.isp.c17.bytes[i] = uint8_t(200 + i);
         },
         {SPAN(b15)},
         [](const Cam3AIspSettings& s) {
             EXPECT_EQ(s.b15.bytes0[0], 201);
             EXPECT_EQ(s.b15.word0, 210);
             EXPECT_EQ(s.b15.word1, 213);
         }},
        {"block 23 from component 1",
         [](KgenOutput& o) {
             o.isp.c1.bytes0[0] = 1;
             // Passes through an unsigned word and has to come out negative again.
             o.isp.c1.words0[0] = uint16_t(-64);
         },
         {SPAN(b23)},
         [](const Cam3AIspSettings& s) { EXPECT_EQ(s.b23.blackOffset, -64); }},
        {"blocks the conversion does not carry",
         [](KgenOutput& o) {
             // All of these are marked valid and still must leave no trace, which the empty
             // touched list demands.
             o.isp.c0.enable = 1;
             o.isp.c37.enable = 1;
             o.isp.c20.bytes[0] = 1;
             o.isp.c24.enable = 1;
             o.isp.blackLevel = {1, 7, {512, 512, 512, 512}};
         },
         {},
         [](const Cam3AIspSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_unique<KgenOutput>();
        memset(out.get(), 0, sizeof *out);
        c.fill(*out);
        auto s = std::make_unique<Cam3AIspSettings>();
        memset(s.get(), kPattern, sizeof *s);
        // Both records are made anew for each case, so a block written in one case cannot hide a
        // missing write in the next.
        kgen_output_to_isp_settings(out.get(), s.get());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.get());
        size_t outside = 0;
        for (size_t i = 0; i < sizeof *s; ++i) {
            bool in = false;
            // A byte may change if it lies in at least one of the named spans; one changed
            // anywhere else is counted. A stray write of the pattern's own value would pass
            // unseen.
            for (const Span& t : c.touched) in = in || (i >= t.at && i < t.at + t.size);
            if (!in && p[i] != kPattern) ++outside;
        }
        EXPECT_EQ(outside, 0u) << "bytes changed outside the blocks named";
        c.check(*s);
    }
}

TEST(KgenIspSettings, TheDefaults) {
    auto s = std::make_unique<Cam3AIspSettings>();
    memset(s.get(), kPattern, sizeof *s);
    // The function is given the address of block 3 and not of the record, yet it fills blocks that
    // lie after it. Block 3 itself keeps the pattern, as the ranges at the end show.
    EXPECT_EQ(kgen_init_default_isp_settings(&s->b3), 0);
    EXPECT_EQ(s->b23.changed, 0) << "block 23 holds its values but is not marked";
    EXPECT_EQ(s->b23.blackOffset, -200);
    EXPECT_EQ(s->b23.word3, 234);
    // Both blocks get the same eight levels and, unlike block 23, are marked as changed.
    for (const Cam3AIspEightLevel* b : {&s->b8, &s->b9}) {
        EXPECT_EQ(b->changed, 1);
        EXPECT_EQ(std::vector<uint16_t>(b->levels, b->levels + 8),
                  (std::vector<uint16_t>{120, 130, 135, 140, 150, 160, 170, 200}));
    }
    EXPECT_EQ(s->b4.changed, 1);
    EXPECT_EQ(s->b32.values[5], 255);
    // Blocks 1 to 3, 20 and 24 to 31, the sensor block and after are out of reach.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.get());
    // Takes a start and a length, and stops at the first byte that no longer holds the pattern.
    auto untouched = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (p[i] != kPattern) return false;
        return true;
    };
    EXPECT_TRUE(untouched(0, offsetof(Cam3AIspSettings, b4)));
    EXPECT_TRUE(untouched(offsetof(Cam3AIspSettings, b20), sizeof s->b20));
    // The length is the distance between two members, so it covers blocks 24 to 31 and the padding
    // between them, and it depends on the order of the members in the record.
    EXPECT_TRUE(untouched(offsetof(Cam3AIspSettings, b24), offsetof(Cam3AIspSettings, b32) - offsetof(Cam3AIspSettings, b24)));
    EXPECT_TRUE(untouched(offsetof(Cam3AIspSettings, sensor), sizeof *s - offsetof(Cam3AIspSettings, sensor)));
}

}  // namespace
