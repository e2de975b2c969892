// The enhancement's object and curve builder: the curve's point adjustments
// and its bytes against the integer steps worked out again, the gain-limit
// points and their messages, the memory plan and the reciprocal table.
#include <gtest/gtest.h>

#include <random>

#include "glbce_test_util.h"

using glbcetest::curve_ref;
using glbcetest::Obj;
using glbcetest::on_board;

namespace {

// Each case's points go through GLBCE_monotoneCurve, which adjusts the ordinates in place and
// writes the 256 bytes. The reference is given the ordinates as they were, so it has to reach the
// same bytes from the unadjusted points.
TEST(GlbceCurve, PointsAdjustedAndCurveOfCases) {
    struct Case {
        std::vector<int16_t> x, y, yAfter;
    };
    // A repeated ordinate is raised by one, so 10, 10 becomes 10, 11. At the top there is no room
    // for that, so in 255, 255 the last stays and the one before it drops to 254.
    const std::vector<Case> cases = {
        {{0, 64, 128, 255}, {0, 64, 128, 255}, {0, 64, 128, 255}},
        {{0, 64, 128, 255}, {0, 10, 10, 255}, {0, 10, 11, 255}},
        {{0, 64, 128, 255}, {0, 100, 255, 255}, {0, 100, 254, 255}},
        // A long, flat interval, where the Q8 steps alone give 179 at x 163
        // and 177 at 164.
        {{0, 17, 255}, {53, 117, 186}, {53, 117, 186}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> y = c.y;
        uint8_t out[256];
        // The fill puts 170 in each byte, so an entry the call leaves unwritten shows up wherever
        // 170 is not the expected value.
        memset(out, 0xAA, sizeof out);
        GLBCE_monotoneCurve(int32_t(c.x.size()), c.x.data(), y.data(), out);
        EXPECT_EQ(y, c.yAfter);
        const auto ref = curve_ref({c.x.begin(), c.x.end()}, {c.y.begin(), c.y.end()});
        for (int x = 0; x < 256; ++x) ASSERT_EQ(out[x], ref[size_t(x)]) << x;
        for (int x = 1; x < 256; ++x) ASSERT_GE(out[x], out[x - 1]) << x;
    }
    // The first case is the identity.
    std::vector<int16_t> x = {0, 64, 128, 255}, y = x;
    uint8_t out[256];
    GLBCE_monotoneCurve(4, x.data(), y.data(), out);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], i);
}

TEST(GlbceCurve, RandomPointsGiveTheCurveOfTheSteps) {
    std::mt19937 rng(97);
    for (int trial = 0; trial < 500; ++trial) {
        const int n = 3 + int(rng() % 10);
        // The ends 0 and 255 are placed first, and the 1 to 10 abscissae between them are redrawn
        // until each is new, so the sorted X rises strictly.
        std::vector<int> X = {0, 255}, Y;
        while (int(X.size()) < n) {
            const int v = 1 + int(rng() % 254);
            if (std::find(X.begin(), X.end(), v) == X.end()) X.push_back(v);
        }
        std::sort(X.begin(), X.end());
        std::vector<int> ys;
        for (int i = 0; i < n; ++i) ys.push_back(int(rng() % 256));
        std::sort(ys.begin(), ys.end());
        // Equal ordinates are dropped, and a trial left with fewer than n is skipped. The trials
        // that run have strictly rising ordinates, which need no adjustment, and that is why the
        // curve can be asked to pass through each point exactly.
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        if (int(ys.size()) < n) continue;
        Y = ys;
        std::vector<int16_t> x16(X.begin(), X.end()), y16(Y.begin(), Y.end());
        uint8_t out[256];
        GLBCE_monotoneCurve(n, x16.data(), y16.data(), out);
        const auto ref = curve_ref(X, Y);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], ref[size_t(i)]) << "trial " << trial << " x " << i;
        for (int i = 1; i < 256; ++i) ASSERT_GE(out[i], out[i - 1]) << "trial " << trial << " x " << i;
        for (size_t k = 0; k < X.size(); ++k) ASSERT_EQ(out[X[k]], y16[k]) << "trial " << trial << " point " << k;
        // The two-point form agrees with its own steps at its two abscissae.
        uint8_t at[256] = {};
        // One abscissa lies just past the second point, the other is fixed at 200. With the second
        // point at 254 the next would be the end, 255, so 1 is used instead.
        const int a = X[1] + 1 < 255 ? X[1] + 1 : 1, b = 200;
        std::vector<int16_t> y2(Y.begin(), Y.end());
        GLBCE_monotoneCurveAt(n, x16.data(), y2.data(), at, a, b);
        const auto refAt = curve_ref(X, Y, true);
        EXPECT_EQ(at[a], refAt[size_t(a)]);
        EXPECT_EQ(at[b], refAt[size_t(b)]);
    }
}

TEST(GlbceInit, GainLimitPointsOfCases) {
    struct Case {
        const char* name;
        std::vector<int16_t> x, y;
        bool xError, yError, builtin;
    };
    // The first two cases break one rule each, and 50, 50 shows that X has to rise strictly. The
    // sets of 4 and 13 points are in order, the flat Y of 200 included, and are refused for their
    // count with neither ordering message.
    const std::vector<Case> cases = {
        {"X not increasing", {0, 50, 50, 100, 255}, {0, 60, 90, 120, 255}, true, false, true},
        {"Y falling", {0, 50, 80, 100, 255}, {0, 90, 60, 120, 255}, false, true, true},
        {"count 4", {0, 50, 100, 255}, {0, 60, 120, 255}, false, false, true},
        {"count 13", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 255}, std::vector<int16_t>(13, 200), false,
         false, true},
        {"valid", {0, 40, 90, 140, 200, 255}, {0, 70, 120, 170, 220, 255}, false, false, false},
    };
    for (const auto& c : cases) {
        uint8_t table[256] = {};
        Obj ob(480, 640, 12, 8);
        std::vector<int16_t> x = c.x, y = c.y;
        bool builtin = false;
        int16_t n = 0;
        std::vector<int16_t> gotX;
        auto r = on_board([&] {
            // These fields have to be set before open(), because that is where the init decides
            // between the caller's points and the built-in ones.
            ob.o.numLimitPoints = int16_t(x.size()), ob.o.limitX = x.data(), ob.o.limitY = y.data();
            ob.o.limitTable = table;
            ob.open();
            builtin = ob.o.limitX == ob.o.builtinLimitX;
            n = ob.o.numLimitPoints;
            gotX.assign(ob.o.limitX, ob.o.limitX + n);
        });
        ASSERT_TRUE(r.ok) << c.name;
        // Refused points do not fail the init: it warns on the console, falls back to the five
        // built-in points and leaves errorFlag at 0.
        EXPECT_EQ(ob.o.errorFlag, 0) << c.name;
        EXPECT_EQ(r.count("Limit X points not monotonic. No limit tables used."), c.xError ? 1u : 0u) << c.name;
        EXPECT_EQ(r.count("Limit Y points should be non-decreasing. No limit tables used."), c.yError ? 1u : 0u)
            << c.name;
        EXPECT_EQ(r.count("[WAR="), c.builtin ? 1u : 0u) << c.name << r.console;
        EXPECT_EQ(r.count("External Gain Limit Points not used"), c.builtin ? 1u : 0u) << c.name;
        EXPECT_EQ(builtin, c.builtin) << c.name;
        if (c.builtin) {
            EXPECT_EQ(n, 5) << c.name;
            EXPECT_EQ(gotX, (std::vector<int16_t>{0, 25, 50, 100, 255})) << c.name;
        } else {
            const auto ref = curve_ref({c.x.begin(), c.x.end()}, {c.y.begin(), c.y.end()});
            for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], ref[size_t(i)]) << c.name << " " << i;
        }
    }
}

TEST(GlbceInit, MemoryPlanAndShortMemories) {
    // Bases aligned to 4: exactly the totals are needed.
    struct Case {
        uint32_t persistent, scratch;
        int16_t flag;
    };
    // One byte too few in either memory is enough to set the flag. The buffers keep their full
    // size in the short cases; only the sizes told to the init shrink.
    for (const Case c : {Case{GLBCE_PERSISTENT_SIZE, GLBCE_SCRATCH_SIZE, 0}, Case{GLBCE_PERSISTENT_SIZE, GLBCE_SCRATCH_SIZE - 1, 1},
                         Case{GLBCE_PERSISTENT_SIZE - 1, GLBCE_SCRATCH_SIZE, 1}}) {
        alignas(4) static uint8_t pm[GLBCE_PERSISTENT_SIZE], sm[GLBCE_SCRATCH_SIZE];
        GLBCE_Obj o{};
        o.persistent = pm, o.persistentSize = c.persistent, o.scratch = sm, o.scratchSize = c.scratch;
        auto r = on_board([&] { GLBCE_init(&o); });
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(o.errorFlag, c.flag) << c.persistent << " " << c.scratch;
        // The totals are reported in the refused cases too, so a caller can read from a failed
        // init how much memory is needed.
        EXPECT_EQ(o.persistentUsed, GLBCE_PERSISTENT_SIZE);
        EXPECT_EQ(o.scratchUsed, GLBCE_SCRATCH_SIZE);
        // The regions lie inside the memories and do not overlap their neighbours.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(o.localCurves) + 25600, sm + GLBCE_SCRATCH_SIZE);
        EXPECT_EQ(o.builtinLimitTable + 256, pm + GLBCE_PERSISTENT_SIZE);
        if (!c.flag) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(o.globalCurve[i], i);
        }
    }
}

TEST(GlbceTables, ReciprocalAndTellingRows) {
    const std::vector<std::pair<int, int>> recip = {{0, 65535}, {1, 65535}, {2, 32768}, {3, 21845}, {255, 257}};
    for (auto [h, v] : recip) EXPECT_EQ(GLBCE_Reciprocal[h], v) << h;
    // From 2 up an entry is 65536 / h rounded to the nearest: 65536 / 6 is 10922.67 and gives
    // 10923. For 1 the quotient 65536 would need a seventeenth bit, so the table has 65535 there,
    // and the same value stands at 0, where there is no quotient.
    for (int h = 2; h < 256; ++h) EXPECT_EQ(GLBCE_Reciprocal[h], int(65536.0 / h + 0.5)) << h;
    const int rows32[32] = {0,   166, 287, 385, 459, 521, 578, 628, 671, 711, 747,  779,  805,  828,  848,  865,
                            882, 897, 911, 925, 938, 950, 962, 973, 983, 991, 997, 1003, 1009, 1014, 1018, 1021};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(GLBCE_DefaultGamma[32 * i], rows32[i]) << i;
    for (int i = 1014; i < 1024; ++i) EXPECT_EQ(GLBCE_DefaultGamma[i], 1023) << i;
    for (int i = 1; i < 1024; ++i) ASSERT_GE(GLBCE_DefaultGamma[i], GLBCE_DefaultGamma[i - 1]) << i;
    // The curves lie nine points after nine, so point p of example e is at e * 9 + p, and example
    // 943 starts at 8487.
    struct Ex {
        int e;
        std::vector<int> curve;
        int mean, mid;
    };
    for (const Ex& x : {Ex{0, {7, 28, 55, 86, 120, 147, 169, 200, 227}, 60, 90},
                        Ex{1, {25, 52, 84, 110, 133, 156, 179, 202, 225}, 67, 76},
                        Ex{943, {48, 80, 103, 122, 136, 144, 151, 160, 175}, 110, 128}}) {
        for (int p = 0; p < 9; ++p) EXPECT_EQ(GLBCE_ExampleCurves[x.e * 9 + p], x.curve[size_t(p)]) << x.e;
        EXPECT_EQ(GLBCE_ExampleMean[x.e], x.mean);
        EXPECT_EQ(GLBCE_ExampleMid[x.e], x.mid);
    }
    for (int e = 0; e < GLBCE_NUM_EXAMPLES; ++e) {
        EXPECT_GE(GLBCE_ExampleMean[e], 24) << e;
        EXPECT_LE(GLBCE_ExampleMean[e], 186) << e;
        EXPECT_GE(GLBCE_ExampleMid[e], 32) << e;
        EXPECT_LE(GLBCE_ExampleMid[e], 171) << e;
        for (int p = 1; p < 9; ++p) EXPECT_GT(GLBCE_ExampleCurves[e * 9 + p], GLBCE_ExampleCurves[e * 9 + p - 1]) << e;
    }
    const int b0[10] = {0, -1, -1, -1, -1, -1, -1, -2, -2, -2}, b1[10] = {-1, -1, -2, -2, -2, -2, -3, -4, -5, -6};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(GLBCE_HistBasis[k], b0[k]);
        EXPECT_EQ(GLBCE_HistBasis[GLBCE_FEATURE_BINS + k], b1[k]);
    }
    // The local tables have 128 entries a row, and only column 64 is sampled: row 50 is read at 50
    // * 128 + 64 = 6464. A gain of 4096 stands for one, so at row 255 the gains are about one and
    // the offset is 0.
    struct Row {
        int row, offset, low, high;
    };
    for (const Row r : {Row{0, 54, 3297, 2980}, Row{50, 55, 3267, 3015}, Row{100, 36, 3447, 3405},
                        Row{128, 16, 3740, 3747}, Row{200, 0, 4083, 4094}, Row{255, 0, 4095, 4096}}) {
        EXPECT_EQ(GLBCE_LocalOffsetTable[r.row * 128 + 64], r.offset) << r.row;
        EXPECT_EQ(GLBCE_LocalLowGainTable[r.row * 128 + 64], r.low) << r.row;
        EXPECT_EQ(GLBCE_LocalHighGainTable[r.row * 128 + 64], r.high) << r.row;
    }
}

}  // namespace
