// The exposure library and the algorithm layer against values worked out by
// hand from the measurement, the target model and the programs: ratios and
// convergence, the allotment on the default program with and without
// flicker periods, the target model's interpolation, invalid programs,
// metering weights, compensation, the two stabilisations, sensitivity
// changes, bracketing and the fine digital gain.
#include "ae_fixture.h"

namespace {

using namespace ae_test;

// The library measuring `n` paxels of one level with weight 1 at 1000 us.
struct Measure {
    std::vector<uint16_t> paxels;
    std::vector<uint8_t> weights;
    // Holds pointers into the two vectors above, so a copied Measure would still point at the
    // first one's data. Each call of uniform sets the pointers again after the vectors have been
    // assigned.
    AeMeasureInput in{};
    void uniform(uint32_t h, uint32_t v, uint32_t level, uint8_t w = 1) {
        // The vectors cover the largest grid whatever h and v are, with four values per paxel of
        // which the fourth stays 0. Paxels outside the grid have weight 0.
        paxels.assign(size_t(AE_MAX_PAXELS) * 4, 0);
        weights.assign(AE_MAX_PAXELS, 0);
        for (uint32_t i = 0; i < h * v; ++i) {
            // Levels are 8-bit and paxel values 10-bit, hence the factor 4. With one pixel per
            // paxel the value 4 x 64 = 256 is measured as level 64.
            paxels[4 * i] = paxels[4 * i + 1] = paxels[4 * i + 2] = uint16_t(4 * level);
            weights[i] = w;
        }
        in = {paxels.data(), weights.data(), 1, uint16_t(h), uint16_t(v)};
    }
};

// Puts the library context into a known state for a direct call of ae_calc. The exposure of 1000
// us at unity gain makes the total simply ratio x 1000. The region is that of a 16 x 32 grid, so a
// test with another grid has to set the region again after this call, and one that wants the
// target model has to set targetMode again.
void fixed_target(AeLibContext& c, uint32_t target) {
    c.targetMode = 0;
    c.target = uint16_t(target);
    c.regionFirstCol = c.regionFirstRow = 0;
    c.regionCols = 16;
    c.regionRows = 32;
    c.redGain = c.greenGain = c.blueGain = 256;
    c.currExposure = 1000;
    c.currGain = 256;
    c.brightThreshold = 180;
    memset(c.histogram, 0, sizeof c.histogram);
}

// The ratio is 64 x 256 / level, rounded down: 16384 / 55 is 297 and 16384 / 70 is 234. The rows
// lie close to both ends of the converged range: 234 and 277 count as converged, 230 and 282 do
// not. Level 2 would give 8192 and is held at 4096, which is 16 times.
TEST(AeLibrary, FixedTargetRatioAndConvergence) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        struct Row {
            uint32_t level, ratio, converged;
        } rows[] = {{64, 256, 1}, {55, 297, 0}, {70, 234, 1}, {58, 282, 0}, {59, 277, 1}, {71, 230, 0}, {2, 4096, 0}};
        for (const Row& r : rows) {
            Measure m;
            m.uniform(16, 32, r.level);
            fixed_target(a->lib, 64);
            // The convergence flag starts at 9, a value that is neither result, so a call that
            // fails to write it is noticed.
            uint32_t level = 0, total = 0, conv = 9;
            ae_calc(&a->lib, &m.in, &level, &total, &conv);
            EXPECT_EQ(level, r.level);
            EXPECT_EQ(total, r.ratio * 1000) << r.level;
            EXPECT_EQ(conv, r.converged) << r.level;
        }
        // Weights all 0: level 1, no bright fraction, ratio limited to 16.
        Measure m;
        // With no weight at all there is nothing to divide by. The level falls to 1, the lowest
        // there is, instead of the 200 of the paxels; 64 x 256 / 1 would be 16384, and the limit
        // makes it 4096.
        m.uniform(16, 32, 200, 0);
        fixed_target(a->lib, 64);
        uint32_t level = 0, total = 0, conv = 9;
        ae_calc(&a->lib, &m.in, &level, &total, &conv);
        EXPECT_EQ(level, 1u);
        EXPECT_EQ(a->lib.brightFraction, 0u);
        EXPECT_EQ(total, 4096u * 1000);
        // Bright fraction: half the paxels above the threshold.
        m.uniform(16, 32, 60);
        // The first 256 of 512 paxels go to level 200, above the threshold of 180, and the rest
        // stay at 60. The fraction is in thousandths, hence 500, and the level is the mean (200 +
        // 60) / 2 = 130.
        for (uint32_t i = 0; i < 256; ++i) m.paxels[4 * i] = m.paxels[4 * i + 1] = m.paxels[4 * i + 2] = 4 * 200;
        fixed_target(a->lib, 64);
        ae_calc(&a->lib, &m.in, &level, &total, &conv);
        EXPECT_EQ(a->lib.brightFraction, 500u);
        EXPECT_EQ(level, 130u);
        auto_exposure_delete(a);
    });
}

// A full 36 x 128 grid of bright paxels at the heaviest weight sums to about
// 6e10, past 32 bits: the level is the paxels' level whatever the weight and
// the white-balance gain that brings them there.
TEST(AeLibrary, HeavyWeightsOnAFullGridMeasureThePaxelsLevel) {
    // Each row reaches level 200 by another way: 200 at unity gain, 50 x 1024 / 256 or 100 x 512 /
    // 256. A weighted sum kept in 32 bits would wrap for weight 255, where 4608 paxels x 255 x
    // 51200 come to about 60 billion, and the level would come out wrong.
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        struct Row {
            uint8_t weight;
            uint32_t raw;   // the paxels' level before white balance
            uint32_t gain;  // the same on all three channels
        } rows[] = {{1, 200, 256}, {255, 200, 256}, {255, 50, 1024}, {64, 100, 512}};
        for (const Row& r : rows) {
            SCOPED_TRACE(int(r.weight));
            Measure m;
            m.uniform(36, 128, r.raw, r.weight);
            // 64 pixels a paxel: sums of 256 x the level, 51200 at level 200.
            for (uint32_t i = 0; i < 36 * 128; ++i)
                for (int k = 0; k < 3; ++k) m.paxels[4 * i + k] = uint16_t(4 * 64 * r.raw);
            // Has to follow uniform, which sets one pixel per paxel. The sums just written are 64
            // times larger, and the measurement divides them by this count.
            m.in.pixels = 64;
            fixed_target(a->lib, 64);
            // fixed_target has set the region to 16 x 32; without these two lines only part of the
            // 36 x 128 grid would be measured.
            a->lib.regionCols = 36;
            a->lib.regionRows = 128;
            a->lib.redGain = a->lib.greenGain = a->lib.blueGain = uint16_t(r.gain);
            uint32_t level = 0, total = 0, conv = 9;
            ae_calc(&a->lib, &m.in, &level, &total, &conv);
            EXPECT_EQ(level, 200u);
            EXPECT_EQ(a->lib.brightFraction, 1000u);
            // The division is done in whole numbers before the factor: 16384 / 200 is 81, so the
            // total is 81000 and not 81920.
            EXPECT_EQ(total, (64u * 256 / 200) * 1000);
            EXPECT_EQ(conv, 0u);
        }
        auto_exposure_delete(a);
    });
}

// A black frame at a long exposure asks for more than 32 bits of total: the
// most there is, never a wrapped total shorter than the one in use.
TEST(AeLibrary, ABlackFrameAtALongExposureAsksForTheMostThereIs) {
    // Two paths can overflow, one through the target model's index and one through the fixed
    // target's ratio; each row drives one of them. First row: 105000 us x 1024 / 256 is 420000,
    // times the dark target 40 is 16.8 million, and with 8 fractional bits that is 4,300,800,000,
    // above the 32-bit maximum of 4,294,967,295.
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        struct Row {
            const char* what;
            uint32_t targetMode, exposure, gain;  // gain with 8 fractional bits
        } rows[] = {
            // Index 420000 x 40 = 16.8 million, x 256 past 32 bits.
            {"target model", 1, 105000, 1024},
            // Ratio 4096 x 1064000 past 32 bits.
            {"fixed target", 0, 133000, 2048},
        };
        // The context as create left it, with the default tuning's model parameters. It is copied
        // back before each row and before the run through process, so the fixed target and planted
        // exposures do not carry over.
        AeLibContext model = a->lib;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            Measure m;
            m.uniform(16, 32, 1);
            a->lib = model;
            fixed_target(a->lib, 64);
            // Must come after fixed_target, which sets targetMode to 0; in the other order the
            // first row would measure against the fixed target as well.
            a->lib.targetMode = r.targetMode;
            a->lib.currExposure = r.exposure;
            a->lib.currGain = r.gain;
            uint32_t level = 0, total = 0, conv = 9;
            ae_calc(&a->lib, &m.in, &level, &total, &conv);
            EXPECT_EQ(level, 1u);
            EXPECT_EQ(total, 0xFFFFFFFFu);
        }
        // Through process, with the second limit set (133000 us) and +2 EV
        // of compensation on top: the longest exposure at the highest gain.
        a->lib = model;
        Cam3AExposureConfig c = config();
        c.exposureMode = 2;
        // Compensation is in tenths of an EV, so 20 asks for four times the total. Applied to a
        // total that is already at 0xFFFFFFFF it has to stay there; a wrapped product would
        // shorten the exposure of a black frame.
        c.evCompensation = 20;
        auto_exposure_control(a, &c);
        auto black = uniform_stats(16 * 32, 0, 0, 0);
        // The gain of 30 is in tenths of a power of two: 2^3 x 256 = 2048, the same linear gain as
        // in the fixed-target row.
        AeInput in = input(&black, 16, 32, 64, 133000, 30);
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->stab.requiredBeforeComp, 0xFFFFFFFFu);
        EXPECT_EQ(a->stab.required, 0xFFFFFFFFu);
        EXPECT_EQ(a->last.exposureTime, a->lib.maxExposure);
        EXPECT_EQ(a->last.analogGain, a->lib.maxGain);
        EXPECT_EQ(a->lib.maxExposure, 133000u);
        auto_exposure_delete(a);
    });
}

// Exposure x gain has to give the total back, less rounding: 6000 us become 5000 us at 6000 x 256
// / 5000 = 307. Too small a total ends at the shortest exposure, 50 us at unity gain, and too
// large a one at 33000 us and gain 2048. With flicker mode 1 the longer exposures are multiples of
// 10000 us, with mode 2 the exposure is 8333 us, and the gain makes up the rest: 15000 x 256 /
// 8333 is 460.
TEST(AeLibrary, AllotmentOnTheDefaultProgram) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        auto_exposure_control(a, &c);
        struct Row {
            uint32_t flicker;  // library flicker mode
            uint32_t total;    // microseconds at unity gain
            uint32_t exposure, gain;
        } rows[] = {
            {0, 1000, 1000, 256},   {0, 10, 50, 256},       {0, 5000, 5000, 256},  {0, 6000, 5000, 307},
            {0, 15000, 10000, 384}, {0, 33000, 15000, 563}, {0, 1000000, 33000, 2048},
            {1, 15000, 10000, 384}, {1, 25000, 20000, 320}, {1, 8000, 5333, 384}, {2, 15000, 8333, 460},
        };
        for (const Row& r : rows) {
            a->lib.flickerMode = r.flicker;
            AeAllotOut o{};
            // The same total goes in for preview and capture. The rows fix only the preview
            // result; the capture exposure is checked against its own limits, which may differ.
            ae_allot(&a->lib, 256 * r.total, 256 * r.total, &o);
            EXPECT_EQ(o.exposure, r.exposure) << r.flicker << " " << r.total;
            EXPECT_EQ(o.gain, r.gain) << r.flicker << " " << r.total;
            EXPECT_GE(o.exposure, a->lib.minExposure);
            EXPECT_LE(o.exposure, a->lib.maxExposure);
            EXPECT_GE(o.captureExposure, a->lib.capMinExposure);
            EXPECT_LE(o.captureExposure, a->lib.capMaxExposure);
        }
        auto_exposure_delete(a);
    });
}

// The index is the exposure that would bring the measured level to the target, while the target
// itself depends on the index; the two must agree. T = 1000 and Y = 100 give index 727, and 727 x
// 100 / 1000 is 72.7, target 72. Likewise 94117 x 30 / 60000 is 47. At the ends the target is
// constant: 80 for the bright side, 40 for the dark side, and 64 lies between.
TEST(AeLibrary, TargetModelOfTheDefaultTuning) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        struct Row {
            uint32_t T, Y, index, target;
        } rows[] = {{1000, 200, 400, 80},
                    {1000, 100, 727, 72},
                    {10000, 64, 10000, 64},
                    {60000, 30, 94117, 47},
                    {100000, 20, 200000, 40}};
        for (const Row& r : rows) {
            uint32_t index = 0, target = 0;
            ae_target_model(&a->lib, r.T, r.Y, &index, &target);
            EXPECT_EQ(index, r.index) << r.T << "/" << r.Y;
            EXPECT_EQ(target, r.target) << r.T << "/" << r.Y;
        }
        // Equal indexes on one side are ordered apart and divide by nothing.
        a->lib.brightFull = a->lib.brightStart = 1000;
        // The interpolation divides by the distance between two indexes, which is 0 here. The
        // exposures lie below, on and above both points, and the target must stay within the 40 to
        // 80 of the model.
        a->lib.darkStart = a->lib.darkFull = 80000;
        for (uint32_t T : {500u, 1000u, 1500u, 80000u, 90000u}) {
            uint32_t index = 0, target = 0;
            ae_target_model(&a->lib, T, 64, &index, &target);
            EXPECT_GE(target, 40u);
            EXPECT_LE(target, 80u);
        }
        auto_exposure_delete(a);
    });
}

// The second exposure, 5000, is below the first, 10000, although the gains rise, so the table is
// no usable staircase. The builder sets the lengths to 0 and uses three points made from the
// limits: shortest exposure and lowest gain, longest exposure and lowest gain, longest exposure
// and highest gain.
TEST(AeLibrary, ADecreasingProgramGivesTheThreePointStaircases) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        AeLibContext& c = a->lib;
        c.previewLength = c.captureLength = 3;
        const uint32_t E[3] = {10000, 5000, 20000}, G[3] = {300, 400, 500};
        memcpy(c.previewExposures, E, sizeof E);
        memcpy(c.previewGains, G, sizeof G);
        memcpy(c.captureExposures, E, sizeof E);
        memcpy(c.captureGains, G, sizeof G);
        // Has to be called again whenever the program or the limits in the context are changed by
        // hand, since the allotment works on the staircase points it builds.
        ae_stair_build(&c);
        EXPECT_EQ(c.previewLength, 0u);
        EXPECT_EQ(c.captureLength, 0u);
        const AeStairPoint want[3] = {{c.minExposure, c.minGain, c.minExposure * c.minGain},
                                      {c.maxExposure, c.minGain, c.maxExposure * c.minGain},
                                      {c.maxExposure, c.maxGain, c.maxExposure * c.maxGain}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.previewStair[i].exposure, want[i].exposure) << i;
            EXPECT_EQ(c.previewStair[i].gain, want[i].gain) << i;
            EXPECT_EQ(c.previewStair[i].product, want[i].product) << i;
            EXPECT_EQ(c.captureStair[i].exposure, i ? c.capMaxExposure : c.capMinExposure) << i;
        }
        // The preview then rises in exposure first, then in gain.
        AeAllotOut o{};
        c.flickerMode = 0;
        // 20000 us lie on the first stretch, between the shortest and the longest exposure, so the
        // gain stays at its lowest value of 256. In the default program the gain would already
        // have risen at this total.
        ae_allot(&c, 256 * 20000, 256 * 20000, &o);
        EXPECT_EQ(o.exposure, 20000u);
        EXPECT_EQ(o.gain, 256u);
        auto_exposure_delete(a);
    });
}

// Limits of 0 would give staircase points with product 0, which cannot serve as divisors. Raised
// to 1, they leave exactly one possible result, exposure 1 at gain 1, however large the total is.
// Preview and capture have separate limits and both are covered.
TEST(AeLibrary, LimitsOfZeroAreRaisedToOne) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        AeLibContext& c = a->lib;
        c.minExposure = c.maxExposure = c.minGain = c.maxGain = 0;
        c.capMinExposure = c.capMaxExposure = c.capMinGain = c.capMaxGain = 0;
        c.previewLength = c.captureLength = 0;
        ae_stair_build(&c);
        // Flicker mode 1 is tried too, because the longest exposure of 1 us is far shorter than a
        // flicker period: the rounding to periods must not give 0 or exceed the limit.
        for (uint32_t flicker : {0u, 1u}) {
            c.flickerMode = flicker;
            AeAllotOut o{};
            ae_allot(&c, 256 * 20000, 256 * 20000, &o);
            EXPECT_EQ(o.exposure, 1u);
            EXPECT_EQ(o.gain, 1u);
            EXPECT_EQ(o.captureExposure, 1u);
            EXPECT_EQ(o.captureGain, 1u);
        }
        auto_exposure_delete(a);
    });
}

// Setting 40 means 2^4 x 256 = 4096, twice the maximum of 2048. Control lowers it in the library,
// and the allotment then works with the lowered gain: 20000 x 256 / 2048 is 2500 us, so the total
// is still met.
TEST(AeLibrary, AManualGainAboveTheMaximumIsLowered) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        c.manualAnalogGain = 40;  // 16 times
        auto_exposure_control(a, &c);
        EXPECT_EQ(a->lib.manualGain, a->lib.maxGain);
        EXPECT_EQ(a->lib.maxGain, 2048u);
        AeAllotOut o{};
        ae_allot(&a->lib, 256 * 20000, 256 * 20000, &o);
        EXPECT_EQ(o.gain, 2048u);
        EXPECT_EQ(o.exposure, 2500u);
        auto_exposure_delete(a);
    });
}

// With divisor 2 the centre of a 36 x 128 grid is 18 x 64 paxels, beginning at (36 - 18) / 2 =
// column 9 and (128 - 64) / 2 = row 32. Metering 0 keeps the whole grid as region and weights the
// centre 3 against 1. Metering 1 shrinks the region to the centre and gives every paxel the weight
// 1.
TEST(AeAlgorithm, MeteringWeightsAndRegions) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        a->config.metering = 0;
        a->tuning.centreDivisor = 2;
        ae_weights_fill(a, 36, 128);
        for (uint32_t i = 0; i < 36 * 128; ++i) {
            uint32_t row = i / 36, col = i % 36;
            bool centre = row >= 32 && row <= 95 && col >= 9 && col <= 26;
            ASSERT_EQ(a->weights[i], centre ? 3 : 1) << "row " << row << " column " << col;
        }
        EXPECT_EQ(a->lib.regionCols, 36);
        EXPECT_EQ(a->lib.regionRows, 128);
        a->config.metering = 1;
        ae_weights_fill(a, 36, 128);
        EXPECT_EQ(a->lib.regionFirstCol, 9);
        EXPECT_EQ(a->lib.regionCols, 18);
        EXPECT_EQ(a->lib.regionFirstRow, 32);
        EXPECT_EQ(a->lib.regionRows, 64);
        for (uint32_t i = 0; i < 36 * 128; ++i) ASSERT_EQ(a->weights[i], 1);
        // A divisor of 0 or above the counts is brought into range.
        a->config.metering = 0;
        a->tuning.centreDivisor = 0;
        ae_weights_fill(a, 16, 32);
        // The corrected divisor is written back into the tuning, so it is the value the next fill
        // starts from. Divisor 1 makes the whole grid the centre, hence weight 3 everywhere; 100
        // is lowered to 16, the smaller of the two counts.
        EXPECT_EQ(a->tuning.centreDivisor, 1u);
        for (uint32_t i = 0; i < 16 * 32; ++i) ASSERT_EQ(a->weights[i], 3);
        a->tuning.centreDivisor = 100;
        ae_weights_fill(a, 16, 32);
        EXPECT_EQ(a->tuning.centreDivisor, 16u);
        auto_exposure_delete(a);
    });
}

// One measured preview frame of level 32 at 10000 us; the output and the
// stabilisation afterwards.
AeOutput one_frame(AeInstance* a, int16_t compensation, uint8_t compAsGain) {
    Cam3AExposureConfig c = config();
    c.evCompensation = compensation;
    // The flags are set before control and process run, so this frame already uses them. The
    // target model is switched off both in the tuning and in the library context, which leaves the
    // fixed target 64 and makes the expected totals easy to work out.
    a->tuning.flags[AE_FLAG_COMP_AS_DGAIN] = compAsGain;
    a->tuning.flags[AE_FLAG_TARGET_MODEL] = 0;
    a->lib.targetMode = 0;
    auto_exposure_control(a, &c);
    // A sum of 128 x 64 over 64 pixels is code 128, which is level 32. Against target 64 the ratio
    // is 512, and 512 x 10000 us equals 256 x 20000.
    auto s = uniform_stats(16 * 32, 128 * 64, 128 * 64, 128 * 64);
    AeInput in = input(&s, 16, 32, 64, 10000, 0);
    AeOutput o;
    EXPECT_EQ(auto_exposure_process(a, &in, &o), 0);
    return o;
}

// The compensation is in tenths of an EV, so 10 doubles. With the flag set a positive compensation
// goes into the digital gain, 512, and the total stays; without it the total doubles and the gain
// stays at 256. A negative one halves the total even with the flag set, and requiredBeforeComp
// keeps the uncompensated value. Each case has its own instance, so no history of the one before
// enters.
TEST(AeAlgorithm, ExposureCompensation) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        one_frame(a, 0, 0);
        uint32_t plain = a->stab.required;
        EXPECT_EQ(plain, 256u * 20000);
        auto_exposure_delete(a);
        a = make();
        AeOutput o = one_frame(a, 10, 1);
        EXPECT_EQ(a->stab.required, plain) << "+1 EV as digital gain keeps the total";
        EXPECT_EQ(o.digitalGain, 512u);
        auto_exposure_delete(a);
        a = make();
        o = one_frame(a, 10, 0);
        EXPECT_EQ(a->stab.required, 2 * plain);
        EXPECT_EQ(o.digitalGain, 256u);
        auto_exposure_delete(a);
        a = make();
        one_frame(a, -10, 1);
        EXPECT_EQ(a->stab.required, plain / 2);
        EXPECT_EQ(a->stab.requiredBeforeComp, plain);
        auto_exposure_delete(a);
    });
}

// The steps are called directly with planted totals, without a measurement, so only the
// stabilisation decides the result. Its two kinds share the history: the moving average uses the
// stored totals, the step-limited one measures its ratio against the first of them.
TEST(AeAlgorithm, MovingAverageAndStepLimitedStabilisation) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        AeInput in = input(nullptr, 16, 32, 64, 1, 0);
        a->config.calculationMode = 0;
        const uint32_t req[] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
        double window = 0;
        for (size_t k = 0; k < std::size(req); ++k) {
            a->stab.required = 256 * req[k];
            call_ae_calculation(a, &in);
            // The mean covers the present total and up to seven stored ones, eight in all. At k =
            // 1 it is (1000 + 2000) / 2 = 1500; at k = 9 it runs over 3000 to 10000 and is 6500.
            // The history count therefore stops at 7.
            size_t first = k >= 7 ? k - 7 : 0;
            window = 0;
            for (size_t j = first; j <= k; ++j) window += req[j];
            window /= double(k - first + 1);
            EXPECT_EQ(a->stab.previewTotal, uint32_t(window) << 8) << k;
        }
        EXPECT_EQ(a->stab.history->count, 7u);
        // Step-limited: the factor of the ratio to the first history total.
        a->tuning.flags[AE_FLAG_STEP_LIMITED] = 1;
        struct Row {
            uint32_t ratio, factor;
        } rows[] = {{76, 100}, {768, 540}, {101, 100}, {102, 160}, {250, 256}, {256, 256}, {641, 540}, {640, 394},
                    {274, 256}, {275, 274}};
        for (const Row& r : rows) {
            // Planted anew for each row, because the call overwrites it with its result. With a
            // first total of 256 x 1000, a required total of ratio x 1000 gives exactly the ratio
            // of the row, and the new total is the factor x 1000. Ratios from 250 to 274 in the
            // rows hold the exposure; 640 moves it only to 394, and above that, at 641, the factor
            // is 540.
            a->stab.history->totals[0] = 256 * 1000;
            a->stab.required = r.ratio * 1000;
            call_ae_calculation(a, &in);
            EXPECT_EQ(a->stab.previewTotal, 1000 * r.factor) << r.ratio;
            EXPECT_EQ(a->stab.history->totals[0], 1000 * r.factor);
        }
        // A history and a required total below 256 do not divide by zero.
        a->stab.history->totals[0] = 100;
        a->stab.required = 200;
        call_ae_calculation(a, &in);
        EXPECT_EQ(a->stab.previewTotal, 232u);
        auto_exposure_delete(a);
    });
}

// Twice the sensitivity needs half the light, so going from 256 to 512 halves the four stored
// totals: 4000 us become 2000. The history is emptied because its totals belong to the old
// sensitivity and would pull the average the wrong way.
TEST(AeAlgorithm, SensitivityChangeScalesTheTotalsAndZeroIsIgnored) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        a->stab.previewTotal = 256 * 4000;
        a->stab.captureTotal = 256 * 8000;
        a->stab.required = 256 * 2000;
        a->stab.requiredBeforeComp = 256 * 1000;
        a->stab.history->count = 5;
        a->config.sensorModeSensitivity = 512;
        ae_sensitivity_update(a);
        EXPECT_EQ(a->stab.previewTotal, 256u * 2000);
        EXPECT_EQ(a->stab.captureTotal, 256u * 4000);
        EXPECT_EQ(a->stab.required, 256u * 1000);
        EXPECT_EQ(a->stab.requiredBeforeComp, 256u * 500);
        EXPECT_EQ(a->stab.history->count, 0u);
        EXPECT_EQ(a->lib.sensitivity, 512);
        a->stab.history->count = 3;
        a->config.sensorModeSensitivity = 0;
        ae_sensitivity_update(a);
        // A sensitivity of 0 must not become the previous value, or the next change would multiply
        // the totals by 0. With 512 kept, the return to 256 scales by 512 / 256 and brings 4000
        // back; the history also stays as it was.
        EXPECT_EQ(a->previousSensitivity, 512u);
        EXPECT_EQ(a->stab.history->count, 3u);
        a->config.sensorModeSensitivity = 256;
        ae_sensitivity_update(a);
        EXPECT_EQ(a->stab.previewTotal, 256u * 4000) << "back, not multiplied by 0";
        auto_exposure_delete(a);
    });
}

// A step of 10 is one EV. Upwards the total doubles exactly; downwards it is multiplied by 127 /
// 256, slightly less than half, and the second step starts from the rounded first one: 2,560,000
// gives 1,270,000 and then 630,039. Count 5 gives two entries on each side of the base, and the
// pattern only chooses their order: pattern 2 rises from darkest to brightest, pattern 3 falls.
TEST(AeAlgorithm, BracketingSeriesOneEntryPerFrame) {
    fwtest::Board b;
    b.run([&] {
        const uint32_t B = 256 * 10000;
        const uint32_t down = 0xFFFF / 512;  // the down factor, 127
        const uint32_t d1 = uint32_t((uint64_t(down) * B) >> 8), d2 = uint32_t((uint64_t(down) * d1) >> 8);
        struct Row {
            uint8_t pattern;
            uint32_t count;
            std::vector<uint32_t> want;
        } rows[] = {
            {2, 5, {d2, d1, B, 2 * B, 4 * B}}, {0, 5, {B, d1, d2, 2 * B, 4 * B}}, {1, 5, {B, 2 * B, 4 * B, d1, d2}},
            {3, 5, {4 * B, 2 * B, B, d1, d2}}, {4, 5, {d1, d2, 2 * B, 4 * B, B}}, {5, 5, {2 * B, 4 * B, d1, d2, B}},
            {6, 5, {B, d1, 2 * B, d2, 4 * B}}, {7, 5, {B, 2 * B, d1, 4 * B, d2}},
            // an even count: the last entry holds the base total
            {2, 4, {d1, B, 2 * B, B}},
        };
        for (const Row& r : rows) {
            std::vector<uint32_t> t(AE_BRACKETING_MAX, 0);
            ae_bracketing_build(B, 10, r.pattern, r.count, t.data());
            EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + r.count), r.want) << int(r.pattern);
        }
        EXPECT_NEAR(double(d2), B / 4.0, B / 4.0 * 0.04);
        // Counts above the table are taken as 127.
        std::vector<uint32_t> t(AE_BRACKETING_MAX + 8, 0xAAAAAAAAu);
        ae_bracketing_build(B, 1, 0, 500, t.data());
        EXPECT_EQ(t[AE_BRACKETING_MAX], 0xAAAAAAAAu);
        // Through control and process: one entry per bracketing frame.
        AeInstance* a = make();
        Cam3AExposureConfig c = config();
        // The base of the series is the capture total in use, so it has to be in place before the
        // bracketing configuration and the first bracketing frame.
        a->stab.captureTotal = B;
        c.calculationMode = 8;
        c.bracketingPattern = 2;
        c.bracketingCount = 5;
        c.bracketingStep = 10;
        auto_exposure_control(a, &c);
        const uint32_t want[5] = {d2, d1, B, 2 * B, 4 * B};
        auto s = uniform_stats(16 * 32, 100, 100, 100);
        // Six frames for five entries: the index grows by one with each frame and stops at 5, and
        // the sixth frame repeats the last entry, 4 x B, instead of reading on behind the series.
        for (int k = 0; k < 6; ++k) {
            AeInput in = input(&s, 16, 32, 64, 10000, 0);
            AeOutput o;
            auto_exposure_process(a, &in, &o);
            EXPECT_EQ(a->stab.captureTotal, want[k < 5 ? k : 4]) << k;
            EXPECT_EQ(a->bracketingIndex, uint32_t(k < 5 ? k + 1 : 5));
        }
        auto_exposure_delete(a);
    });
}

// The digital gain makes up what exposure time and analog gain leave open: 256 x T / (t x 2^(g /
// 10)). Analog gain 10 doubles and leaves 128; gain 9 is about 1.866 and leaves 137, rounded down.
// A time of 0 is taken as 1, and the result 256000 is kept to its low 16 bits, 59392.
TEST(AeAlgorithm, FineDigitalGain) {
    fwtest::Board b;
    b.run([&] {
        struct Row {
            uint32_t T, t;
            int32_t g;
            uint32_t want;
        } rows[] = {{1000, 1000, 0, 256},   {1000, 1000, 10, 128},      {1000, 1000, 9, 137},
                    {2000, 1000, 0, 512},   {100000, 1000, 0, 25600},   {100000, 100000, 0, 256},
                    {1000, 0, 0, 0xFFFF & (256000u)}};
        for (const Row& r : rows) EXPECT_EQ(ae_fine_calculation(r.T, r.t, r.g), r.want) << r.T << " " << r.t << " " << r.g;
    });
}

}  // namespace
