// The generator's arithmetic steps: the AEWB window, the black-level gains
// and their scaling, the strobe words; the white balance of a frame that
// brings no statistics.
#include <algorithm>
#include <cstdlib>

#include "awb.h"
#include "kgen_fixture.h"

namespace {

using namespace kgen_test;

// The counts passed in are upper limits: 36 x 128 asked of 640 x 480 gives 10 x 59. A count of 0,
// or one above 36 across or 128 down, is refused with -1.
TEST(KgenWindow, TheAewbWindowOfARectangle) {
    struct Case {
        const char* name;
        // The computation can change the rectangle: a top of 0 becomes 2, clear of the two black
        // lines at the start, while a top of 10 stays.
        KgenRect rect;
        uint32_t h, v;
        int32_t black;
        int32_t result;
        // what the window holds after
        uint16_t pw, ph, hc, vc, hi, vi, hs, vs, sat;
        uint8_t half;
        int32_t top;  // the rectangle's top after
    };
    // In the first case 59 paxels of 8 lines use 472 of the 480, and half of the 8 left over plus
    // the top of 2 gives the start of 6. In the halved one, 31 paxels of 64 use 1984 of 2016, so
    // the start is 16. The saturation is 1022 plus a quarter of the black level: 1086 for 256 and
    // 1038 for 64.
    const Case cases[] = {
        {"640 x 480 at (0, 0), 36 x 128", {0, 0, 640, 480}, 36, 128, 256, 0, 64, 8, 10, 59, 4, 2, 0, 6, 1086, 0, 2},
        {"black level 64", {0, 0, 640, 480}, 36, 128, 64, 0, 64, 8, 10, 59, 4, 2, 0, 6, 1038, 0, 2},
        {"4032 wide is halved", {0, 10, 4032, 3024}, 36, 128, 256, 0, 64, 20, 31, 128, 6, 4, 16, 242, 1086, 1, 10},
        {"37 across refused", {0, 0, 640, 480}, 37, 128, 256, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"129 down refused", {0, 0, 640, 480}, 36, 129, 256, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no windows refused", {0, 0, 640, 480}, 0, 128, 256, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        fw3a_test::trace_on();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            H3aAewbWindowConfig w{};
            // Works on a copy, because the table is constant and the rectangle may be moved.
            KgenRect r = c.rect;
            EXPECT_EQ(kg_h3a_scm_compute(&r, c.h, c.v, c.black, &w), c.result);
            // A refused call must not write to the window at all, so it is compared whole with
            // zeros and the field checks are skipped.
            if (c.result != 0) {
                H3aAewbWindowConfig zero{};
                EXPECT_EQ(memcmp(&w, &zero, sizeof w), 0) << "left unchanged";
                continue;
            }
            EXPECT_EQ(w.changed, 1);
            EXPECT_EQ(w.enable, 1);
            EXPECT_EQ(w.paxelWidth, c.pw);
            EXPECT_EQ(w.paxelHeight, c.ph);
            EXPECT_EQ(w.hCount, c.hc);
            EXPECT_EQ(w.vCount, c.vc);
            EXPECT_EQ(w.hIncrement, c.hi);
            EXPECT_EQ(w.vIncrement, c.vi);
            EXPECT_EQ(w.hStart, c.hs);
            EXPECT_EQ(w.vStart, c.vs);
            EXPECT_EQ(w.saturation, c.sat);
            EXPECT_EQ(w.halfWidth, c.half);
            EXPECT_EQ(w.blackLineStart, 0);
            EXPECT_EQ(w.blackWindowHeight, 2);
            EXPECT_EQ(r.top, c.top);
            // The grid lies inside the (halved) rectangle, centred.
            const uint32_t width = c.half ? c.rect.width / 2 : c.rect.width;
            EXPECT_LE(uint32_t(w.hStart) + uint32_t(w.hCount) * w.paxelWidth, width);
            EXPECT_LE(uint32_t(w.vStart) + uint32_t(w.vCount) * w.paxelHeight, c.rect.height);
            // At most 64 pixels are sampled in a paxel, so a sum of ten-bit values, up to 64 x
            // 1023 = 65472, fits 16 bits. The first case reaches the limit with 16 x 4.
            EXPECT_LE((w.paxelWidth / w.hIncrement) * (w.paxelHeight / w.vIncrement), 64);
        }
    }));
    // The text is matched to the letter, spelling and double space included, so a change to the
    // message has to be made here too.
    EXPECT_NE(b.console().find("Invalid  blocks in horizointal 37 [640x480]"), std::string::npos);
    EXPECT_NE(b.console().find("Invalid  blocks in vertical 129 [640x480]"), std::string::npos);
}

// The expected gain is 512 x 4096 / (4096 + offset), cut to a whole number: for 64 it is 2097152 /
// 4160 = 504. The factor has the same form with 256 in place of 512, giving 252, and stops at
// 1023. An offset of -4092 or lower is not taken.
TEST(KgenGains, BlackLevelGainsAndTheirScaling) {
    struct Case {
        int32_t offset;
        bool taken;
        uint16_t gain;
        int32_t level;
        uint32_t factor;  // the scaling with no digital gain
    };
    // For an offset that is not taken the level comes back as 256, yet the factor is 256 and not
    // the 240 that this level would give, so the factor depends on the taken flag as well. The
    // gain of 0xFFFF marks a case whose exact gain is not compared.
    const Case cases[] = {
        {0, true, 512, 0, 256},       {64, true, 504, 64, 252},    {-200, true, 538, -200, 269},
        {-4091, true, 0xFFFF, -4091, 1023}, {-4092, false, 0, 256, 256}, {-4095, false, 0, 256, 256},
        {-5000, false, 0, 256, 256},  {4000, true, 259, 4000, 129},
    };
    std::string console;
    fwtest::Board b;
    std::vector<std::string> failures;
    ASSERT_TRUE(b.run([&] {
        fw3a_test::trace_on();
        for (const Case& c : cases) {
            KgenBlackLevelGains g{};
            // Starts at a value that no case expects, so a call that leaves the level unwritten is
            // noticed.
            int32_t level = 12345;
            bool taken = kg_black_level_gains(c.offset, &g, &level);
            uint32_t f = kg_black_level_scale_factor(taken, level, 0);
            std::string at = "offset " + std::to_string(c.offset);
            if (taken != c.taken) failures.push_back(at + ": taken");
            if (level != c.level) failures.push_back(at + ": level " + std::to_string(level));
            // The field seven has to be 7 whether or not the offset is taken.
            if (g.enable != (c.taken ? 1 : 0) || g.seven != 7) failures.push_back(at + ": enable");
            if (c.taken && c.gain != 0xFFFF)
                for (uint16_t x : g.gains)
                    if (x != c.gain) failures.push_back(at + ": gain " + std::to_string(x));
            // Near the lower limit the divisor is as small as 5 and the quotient far exceeds 16
            // bits. The test asks that the gain does not end up as 0.
            if (c.taken)
                for (uint16_t x : g.gains)
                    if (x == 0) failures.push_back(at + ": a zero gain");
            if (f != c.factor) failures.push_back(at + ": factor " + std::to_string(f));
        }
    }));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_NE(b.console().find("Black level -4095 out of range: no black level"), std::string::npos);
}

// Each gain is multiplied by the factor and divided by 256. A digital gain of 512 takes 300 to
// 600, a black level of 64 has the factor 252 and takes 512 to 504, and a factor held at 1023
// takes 256 to 1023. A digital gain of 0 counts as none.
TEST(KgenGains, TheScalingStepOnTheWhiteBalanceGains) {
    struct Case {
        const char* name;
        bool tuned;
        int32_t level;
        uint32_t digitalGain;
        uint16_t in[4];
        uint16_t out[4];
    };
    const Case cases[] = {
        {"no black level, digital gain 2.0 doubles", false, 256, 512, {256, 300, 300, 400}, {512, 600, 600, 800}},
        {"the factor stops at 1023", false, 256, 2048, {256, 256, 256, 256}, {1023, 1023, 1023, 1023}},
        {"black level 64, no digital gain", true, 64, 0, {256, 256, 256, 512}, {252, 252, 252, 504}},
        {"no black level, no digital gain", false, 256, 0, {300, 301, 302, 303}, {300, 301, 302, 303}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = std::make_unique<KgenContext>();
        memset(g.get(), 0, sizeof *g);
        g->blackLevelTuned = c.tuned;
        g->blackLevel = c.level;
        g->aeOutput.digitalGain = c.digitalGain;
        auto out = std::make_unique<KgenOutput>();
        memset(out.get(), 0, sizeof *out);
        memcpy(out->isp.wb.gains, c.in, sizeof c.in);
        // A value that the step has to replace: the digital gain is now part of the four gains, so
        // the field goes back to 256, which is 1.0, and is not applied twice.
        out->isp.wb.digitalGain = 999;
        KgenInput in{};
        EXPECT_EQ(kg_black_level_gain_scale(g.get(), &in, out.get()), 0);
        EXPECT_EQ(std::vector<uint16_t>(out->isp.wb.gains, out->isp.wb.gains + 4), std::vector<uint16_t>(c.out, c.out + 4));
        EXPECT_EQ(out->isp.wb.digitalGain, 256);
    }
}

// The first word is the power and the second the exposure plus timingB. The third is timingA less
// the exposure, 30000 - 20000 = 10000, and 0 when the exposure is as long or longer. Where the
// second word passes 500000, as 499800 + 300 does, the third is 500000 and not the difference of
// 400200.
TEST(KgenFlash, TheStrobeFromTheExposure) {
    struct Case {
        const char* name;
        uint32_t exposure, timingA, timingB, power;
        KgenFlashSetting want;
    };
    const Case cases[] = {
        {"within the first word", 20000, 30000, 500, 40, {{40, 20500, 10000, 1, 1, 1}}},
        {"the exposure exceeds the first word", 40000, 30000, 500, 40, {{40, 40500, 0, 1, 1, 1}}},
        {"a start beyond 500000", 499800, 900000, 300, 7, {{7, 500100, 500000, 1, 1, 1}}},
        {"equal", 30000, 30000, 0, 0, {{0, 30000, 0, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = std::make_unique<KgenContext>();
        memset(g.get(), 0, sizeof *g);
        g->aeOutput.captureExposureTime = c.exposure;
        g->aeOutput.flashPower = c.power;
        g->preflash.timingA = c.timingA;
        g->preflash.timingB = c.timingB;
        KgenFlashSetting s{};
        EXPECT_EQ(kg_flash_setting_from_exposure(g.get(), &s), 0);
        EXPECT_EQ(std::vector<uint32_t>(s.words, s.words + 6), std::vector<uint32_t>(c.want.words, c.want.words + 6));
    }
}

// A frame that brings no statistics (the capture frame after the measuring
// frame) is white-balanced on the statistics the generator kept, read with
// the exposure and gain they were taken with: its balance is the one those
// statistics give at their own exposure. The paxels are the grey of the
// tuning's reference illuminant nearest 4000 K, which the estimate weighs
// down in bright scenes, so the exposure the statistics are read with moves
// the result (each case checks that it does).
TEST(KgenAwb, AFrameWithoutStatisticsIsBalancedOnTheKeptOnesAtTheirOwnExposure) {
    // The stats pair is the exposure and gain of the first frame, which brings the statistics; the
    // frame pair belongs to the second. In each case the two differ in one of the values, so the
    // result tells which pair was used.
    struct Case {
        const char* name;
        uint32_t statsUs;
        uint16_t statsGain;  // tenths of EV
        uint32_t frameUs;
        uint16_t frameGain;
    };
    const Case cases[] = {
        {"a short measuring frame, a longer capture", 1300, 0, 20000, 0},
        {"a long measuring frame, a short capture", 40000, 0, 1300, 0},
        {"the same time, the capture at 6 EV more gain", 1300, 0, 1300, 60},
    };
    struct Balance {
        uint32_t valid, gains[4], temperature;
        // Compares all four gains, although show() prints three of them.
        bool operator==(const Balance& o) const {
            return valid == o.valid && temperature == o.temperature && std::equal(gains, gains + 4, o.gains);
        }
    };
    auto show = [](const Balance& b) {
        return std::to_string(b.temperature) + " K, gains " + std::to_string(b.gains[0]) + "/" +
               std::to_string(b.gains[1]) + "/" + std::to_string(b.gains[3]);
    };
    // A continuous generator of its own: the statistics frame, then a second
    // frame at (us, gain) with the same statistics or with none; the second
    // frame's balance.
    auto run = [](const Case& c, bool secondHasStatistics, uint32_t us, uint16_t gain) {
        // Board, frame and generator are new for each run, so no statistics or balance carry over
        // from one run to the next.
        Balance got{};
        fwtest::Board b;
        Frame f;
        EXPECT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
            // The grey is read from the tuning of the live instance, so the test follows the
            // tuning if its numbers change.
            const AwbTuning& t = static_cast<const AwbInstance*>(g->awb.handle)->tuning;
            const AwbParamSet& s = t.main;
            // Finds the reference nearest 4000; of two equally near, the first is kept. The points
            // of each reference lie together, so the index is the reference times AWB_POINTS plus
            // the grey point.
            uint32_t best = 0;
            for (uint32_t i = 1; i < s.nRef; ++i)
                if (std::abs(int(s.tRef[i]) - 4000) < std::abs(int(s.tRef[best]) - 4000)) best = i;
            const uint32_t q = AWB_POINTS * best + t.globals.greyPoint;
            // Every eighth pixel of every second line: 40 / 8 x 14 / 2 = 35
            // pixels a paxel, whose 16-bit sums hold 35 sensor values of four
            // times the estimate's 8-bit level.
            f.in.window.hIncrement = 8;
            f.paxels = grey_paxels(16 * 32, 4u * s.r[q], 4u * s.g[q], 4u * s.b[q], 35);
            // The assignment above may have moved the vector's storage, so the address is taken
            // again. The field has 32 bits.
            f.in.statisticsBuffer = uint32_t(uintptr_t(f.paxels.data()));
            KgenControlParams p = control(KGEN_MODE_CONTINUOUS, 0);
            ASSERT_EQ(kgenerator_control(g, &p), 0);
            auto out = std::make_unique<KgenOutput>();
            f.in.exposureTime = c.statsUs;
            f.in.analogGain = c.statsGain;
            ASSERT_EQ(kgenerator_process(g, &f.in, out.get()), 0);
            f.in.exposureTime = us;
            f.in.analogGain = gain;
            // Both the address and the flag are cleared, so the second frame has to fall back on
            // what the generator kept from the first.
            if (!secondHasStatistics) {
                f.in.statisticsBuffer = 0;
                f.in.statisticsPresent = 0;
            }
            ASSERT_EQ(kgenerator_process(g, &f.in, out.get()), 0);
            const KgenWbGains& wb = out->isp.wb;
            got = {wb.valid, {wb.gains[0], wb.gains[1], wb.gains[2], wb.gains[3]}, out->wbExtra.value};
        }));
        return got;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three runs with the same first frame: the second has no statistics, then the statistics
        // at their own exposure, then the statistics at the frame's exposure. The first result has
        // to equal the second.
        const Balance kept = run(c, false, c.frameUs, c.frameGain);
        const Balance own = run(c, true, c.statsUs, c.statsGain);
        const Balance other = run(c, true, c.frameUs, c.frameGain);
        ASSERT_EQ(own.valid, 1u);
        // If the exposure made no difference, the comparison below would hold whichever exposure
        // the generator used, so such a case fails here.
        ASSERT_FALSE(own == other) << "the statistics balance alike at both exposures: " << show(own);
        EXPECT_TRUE(kept == own) << "kept: " << show(kept) << "; at their own exposure: " << show(own)
                                 << "; at the frame's: " << show(other);
    }
}

}  // namespace
