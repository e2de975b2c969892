// The white-balance estimator, reset, run and smoothing on the fallback
// tuning, judged against the paxels they are given: grey paxels of a known
// illuminant, dark frames, a zero channel, the chroma bins and the kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "awb.h"

namespace {

// A context on its own buffers, reset on the fallback tuning.
struct Core {
    std::unique_ptr<AwbTuning> tuning{new AwbTuning};
    std::vector<uint8_t> work = std::vector<uint8_t>(awb_carve_work_area());
    uint8_t history[AWB_HISTORY] = {}, votes[AWB_CLASSES] = {};
    uint32_t e1[AWB_MAX_ILLUMINANTS] = {}, e2[AWB_MAX_ILLUMINANTS] = {}, faceScore[AWB_MAX_ILLUMINANTS] = {};
    uint16_t faceHist[AWB_HIST_BINS] = {};
    std::vector<uint16_t> stats;
    AwbContext c{};
    AwbResult r{};
    explicit Core(bool reset = true) {
        awb_dcc_fallback(tuning.get());
        c.tuning = tuning.get();
        c.history = history;
        c.votes = votes;
        c.work = work.data();
        c.e1 = e1;
        c.e2 = e2;
        c.faceHist = faceHist;
        c.faceScore = faceScore;
        c.historyLength = AWB_HISTORY;
        c.initialised = -2;
        c.pixels = 1;
        c.exposureFactor = 100000;  // a dim scene: no brightness weighting
        if (reset) { EXPECT_EQ(awb_core_reset(&c, &r, 1), 0); }
    }
    // A 16 x 32 grid of paxels whose averages are (R, G, B).
    void frame(uint32_t R, uint32_t G, uint32_t B, uint32_t h = 16, uint32_t v = 32) {
        stats.assign(size_t(h) * v * 4, 0);
        for (size_t k = 0; k < size_t(h) * v; ++k) {
            stats[4 * k] = uint16_t(R), stats[4 * k + 1] = uint16_t(G), stats[4 * k + 2] = uint16_t(B);
            stats[4 * k + 3] = 1;
        }
        c.stats = stats.data();
        c.hCount = uint16_t(h);
        c.vCount = uint16_t(v);
    }
    int32_t plain(AwbSummary* s = nullptr, AwbFlags f = {1, 1, 1}, const AwbParamSet* set = nullptr) {
        const AwbParamSet* p = set ? set : &tuning->main;
        return awb_core_grey_search(&c, &r, &p, &f, s);
    }
};

// The grey-equalising check: each channel x its gain is the same within 2 %,
// and the largest channel has gain 256.
void expect_equalised(const AwbResult& r, double R, double G, double B) {
    double m = std::max({R, G, B});
    double v[3] = {R * r.gainR / 256.0, G * r.gainGr / 256.0, B * r.gainB / 256.0};
    for (double x : v) EXPECT_NEAR(x / m, 1.0, 0.02) << r.gainR << " " << r.gainGr << " " << r.gainB;
    if (m == G) { EXPECT_EQ(r.gainGr, 256); }
    if (m == R) { EXPECT_EQ(r.gainR, 256); }
    if (m == B) { EXPECT_EQ(r.gainB, 256); }
    EXPECT_EQ(r.gainGr, r.gainGb);
}

TEST(AwbCoreBins, ChromaBinsAtTheirEdges) {
    struct Case {
        int32_t v;
        uint32_t cb, cr;
    };
    const Case cases[] = {{-131, 0, 0}, {-130, 1, 0}, {-101, 3, 0}, {-100, 4, 1},
                          {199, 33, 30}, {200, 34, 31}, {1000, 34, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(awb_cb_bin(c.v), c.cb) << c.v;
        EXPECT_EQ(awb_cr_bin(c.v), c.cr) << c.v;
    }
}

TEST(AwbCoreEstimate, GreyPaxelsOfAReferenceIlluminantGiveItsTemperatureAndEqualisingGains) {
    for (uint32_t i : {0u, 4u, 10u, 15u, 21u}) {
        Core k;
        const AwbParamSet& s = k.tuning->main;
        uint32_t q = AWB_POINTS * i + 1;
        k.frame(s.r[q], s.g[q], s.b[q]);
        AwbSummary sum{};
        ASSERT_EQ(k.plain(&sum), 0);
        // Within one step of the temperature table.
        uint32_t T = s.tRef[i];
        uint32_t step = s.tRef[i + 1] - T;
        if (i > 0) step = std::max<uint32_t>(step, T - s.tRef[i - 1]);
        EXPECT_NEAR(double(k.r.temperature), double(T), double(step)) << "illuminant " << i;
        EXPECT_GT(sum.count, 0u);
        expect_equalised(k.r, s.r[q], s.g[q], s.b[q]);
        EXPECT_EQ(k.r.workBytes, awb_carve_work_area());
    }
}

TEST(AwbCoreEstimate, ADarkFrameWithoutHistogramScoresFallsBackToTheSecondBand) {
    Core k;
    for (auto& t : k.tuning->templates) memset(t, 0, sizeof t);  // every histogram score 0
    ASSERT_EQ(awb_core_reset(&k.c, &k.r, 1), 0);
    k.frame(2, 2, 2);  // luma 2, below Ymin 5
    AwbSummary sum{};
    ASSERT_EQ(k.plain(&sum), 0);
    EXPECT_EQ(sum.count, 0u);
    EXPECT_EQ(k.r.temperature, 4500u);
    EXPECT_EQ(k.r.illuminant, 26);
    EXPECT_EQ(k.r.confidence, 0u);
    const AwbParamSet& s = k.tuning->main;
    expect_equalised(k.r, s.r[4 * 26 + 1], s.g[4 * 26 + 1], s.b[4 * 26 + 1]);
}

TEST(AwbCoreEstimate, AZeroChannelGivesTheDefaultGains) {
    Core k;
    for (auto& t : k.tuning->templates) memset(t, 0, sizeof t);
    ASSERT_EQ(awb_core_reset(&k.c, &k.r, 1), 0);
    // A grey point where paxels without blue fall: they match, and their
    // blue sum is 0.
    AwbParamSet& s = k.tuning->main;
    s.cb[0] = -142, s.cr[0] = 23;
    k.frame(100, 100, 0);
    AwbSummary sum{};
    ASSERT_EQ(k.plain(&sum), 0);
    ASSERT_GT(sum.count, 0u);
    EXPECT_EQ(sum.b, 0u);
    EXPECT_EQ((std::vector<uint32_t>{k.r.gainR, k.r.gainGr, k.r.gainGb, k.r.gainB, k.r.temperature, k.r.illuminant}),
              (std::vector<uint32_t>{512, 256, 256, 512, 2000, 26}));
}

TEST(AwbCoreEstimate, BrightScenesSuppressLowTemperatureIlluminants) {
    // Grey paxels of the 4000 K illuminant: in a dim scene it wins; just
    // above Llow its weight is 0 and a warmer-looking estimate cannot come
    // from it, while 5000 K paxels keep their full score.
    const uint32_t cases[] = {10, 15};
    for (uint32_t i : cases) {
        Core k;
        const AwbParamSet& s = k.tuning->main;
        uint32_t q = AWB_POINTS * i + 1;
        k.frame(s.r[q], s.g[q], s.b[q]);
        ASSERT_EQ(k.plain(nullptr, {0, 1, 0}), 0);
        uint32_t dim = k.r.temperature;
        // The scene's luma, and the exposure factor that puts L at Llow + 1.
        uint32_t Y = (77 * s.r[q] + 150 * s.g[q] + 29 * s.b[q] + 128) >> 8;
        uint32_t Llow = k.tuning->globals.lLow;
        k.c.exposureFactor = (Y << 8) / (Llow + 1) - 1;
        AwbSummary sum{};
        ASSERT_EQ(k.plain(&sum, {0, 1, 0}), 0);
        ASSERT_GT(k.r.luminance, Llow);
        ASSERT_LT(k.r.luminance, Llow + 3);
        if (i == 10) {
            EXPECT_NEAR(double(dim), 4000.0, 200.0);
            EXPECT_GT(k.r.temperature, 4100u) << "the 4000 K illuminant weighs nothing";
        } else {
            EXPECT_EQ(k.r.temperature, dim) << "5000 K keeps its score";
        }
    }
}

TEST(AwbCoreEstimate, TheLowTemperatureCorrectionScalesBlueBelowItsLimit) {
    for (uint32_t i : {4u, 8u}) {  // 3000 K and 3667 K
        Core off, on;
        on.tuning->globals.correctionEnable = 1;
        on.tuning->globals.correctionLimit = 3500;
        on.tuning->globals.correctionR = 100;
        on.tuning->globals.correctionB = 90;
        for (Core* k : {&off, &on}) {
            const AwbParamSet& s = k->tuning->main;
            uint32_t q = AWB_POINTS * i + 1;
            k->frame(s.r[q], s.g[q], s.b[q]);
            ASSERT_EQ(k->plain(), 0);
        }
        ASSERT_EQ(on.r.temperature, off.r.temperature);
        if (i == 8) { EXPECT_GT(off.r.temperature, 3500u); }
        if (i == 4) { EXPECT_LE(off.r.temperature, 3500u); }
        EXPECT_EQ(on.r.gainR, off.r.gainR);
        if (off.r.temperature <= 3500) {
            EXPECT_EQ(on.r.gainB, (off.r.gainB * 90 + 50) / 100) << off.r.temperature;
        } else {
            EXPECT_EQ(on.r.gainB, off.r.gainB) << off.r.temperature;
        }
    }
}

TEST(AwbCoreSmooth, TheKernelSpreadsInnerBinsAndLeavesTheBorders) {
    std::mt19937 rng(7);
    std::vector<uint16_t> h(AWB_HIST_BINS);
    for (auto& v : h) v = uint16_t(rng() % 300);
    std::vector<uint16_t> before = h;
    std::vector<uint32_t> buffer(AWB_HIST_BINS);
    awb_smooth_histogram(h.data(), buffer.data());
    for (uint32_t r = 0; r < AWB_HIST_ROWS; ++r)
        for (uint32_t c = 0; c < AWB_HIST_COLS; ++c) {
            bool border = r < 2 || r > 32 || c < 2 || c > 29;
            if (border) { EXPECT_EQ(h[r * 32 + c], before[r * 32 + c]) << r << "," << c; }
        }
    // One count of 256: the neighbourhood takes the kernel's weights.
    std::fill(h.begin(), h.end(), 0);
    h[17 * 32 + 15] = 256;
    awb_smooth_histogram(h.data(), buffer.data());
    const uint16_t want[5][5] = {
        {1, 3, 6, 3, 1}, {3, 15, 25, 15, 3}, {6, 25, 41, 25, 6}, {3, 15, 25, 15, 3}, {1, 3, 6, 3, 1}};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(h[(15 + i) * 32 + 13 + j], want[i][j]);
}

TEST(AwbCoreSmooth, ClassesOfTheTemperature) {
    struct Case {
        uint32_t t;
        uint8_t c;
    };
    for (Case c : {Case{7251, 0}, Case{7250, 1}, Case{5751, 1}, Case{5750, 2}, Case{4501, 2}, Case{4500, 3},
                   Case{3501, 3}, Case{3500, 4}, Case{2901, 4}, Case{2900, 5}})
        EXPECT_EQ(awb_temperature_class(c.t), c.c) << c.t;
}

TEST(AwbCoreSmooth, TheMajorityOfTheWindowDecidesTheClass) {
    Core k;
    auto frame = [&](uint8_t cls, uint16_t R, uint16_t G, uint16_t B, uint32_t T) {
        k.r.illuminant = cls;
        k.r.gainR = R, k.r.gainGr = k.r.gainGb = G, k.r.gainB = B;
        k.r.temperature = T;
        awb_core_smooth(&k.c, &k.r);
    };
    // The first frame after a reset: its own values (normalised) and class.
    frame(2, 300, 256, 512, 5000);
    EXPECT_EQ((std::vector<uint32_t>{k.r.illuminant, k.r.gainR, k.r.gainGr, k.r.gainB, k.r.temperature}),
              (std::vector<uint32_t>{2, 300, 256, 512, 5000}));
    for (int n = 0; n < 5; ++n) frame(2, 300, 256, 512, 5000);
    frame(3, 300, 256, 512, 4000);
    EXPECT_EQ(k.r.illuminant, 2);
    EXPECT_EQ(k.c.majorityCount, 5u);
    // Class 3 takes over once it holds five of the six frames (5 x 10 >= 6 x 8).
    for (int n = 0; n < 3; ++n) {
        frame(3, 300, 256, 512, 4000);
        EXPECT_EQ(k.r.illuminant, 2) << "frame " << n << " of class 3 after the first";
    }
    frame(3, 300, 256, 512, 4000);
    EXPECT_EQ(k.r.illuminant, 3);
    EXPECT_EQ(k.c.majorityCount, 5u);
    frame(3, 300, 256, 512, 4000);
    frame(3, 300, 256, 512, 4000);
    EXPECT_EQ(k.r.illuminant, 3);
    EXPECT_EQ(k.c.majorityCount, 6u);
    // Normalisation of the averages by the smallest.
    Core n;
    n.r.illuminant = 1;
    n.r.gainR = 512, n.r.gainGr = n.r.gainGb = 600, n.r.gainB = 700;
    awb_core_smooth(&n.c, &n.r);
    EXPECT_EQ((std::vector<uint32_t>{n.r.gainR, n.r.gainGr, n.r.gainB}), (std::vector<uint32_t>{256, 300, 350}));
}

TEST(AwbCoreRun, CaptureSetsWeightedByTheirNumber) {
    // Half the frame lit at 3000 K, half at 6500 K; capture sets 1 and 3
    // know only the first illuminant, 2 and 4 only the second.
    auto run = [](uint8_t variant, uint16_t param, bool noGrey) {
        Core k;
        const AwbParamSet& m = k.tuning->main;
        uint32_t a = AWB_POINTS * 4 + 1, b = AWB_POINTS * 21 + 1;
        k.frame(0, 0, 0);
        for (size_t p = 0; p < k.stats.size() / 4; ++p) {
            uint32_t q = p < k.stats.size() / 8 ? a : b;
            k.stats[4 * p] = m.r[q], k.stats[4 * p + 1] = m.g[q], k.stats[4 * p + 2] = m.b[q];
        }
        for (uint32_t s = 0; s < 4; ++s) {
            AwbParamSet& set = k.tuning->capture[s];
            uint32_t src = s % 2 == 0 ? 4 : 21;
            set.nRef = noGrey ? 0 : 1;
            set.tRef[0] = m.tRef[src];
            for (uint32_t j = 0; j < 4; ++j) {
                set.cb[j] = m.cb[4 * src + j], set.cr[j] = m.cr[4 * src + j];
            }
        }
        k.c.captureVariant = variant;
        k.c.captureParam = param;
        EXPECT_EQ(awb_core_run(&k.c, &k.r), 0);
        return k.r.temperature;
    };
    uint32_t normal = run(0, 0, false);
    EXPECT_EQ(run(4, 15, false), normal);
    EXPECT_EQ(run(4, 101, false), normal);
    EXPECT_EQ(run(4, 26, false), (1 * 3000u + 2 * 6500u) / 3);
    EXPECT_EQ(run(4, 100, false), (1 * 3000u + 2 * 6500u + 3 * 3000u + 4 * 6500u) / 10);
    EXPECT_EQ(run(4, 100, true), normal) << "no grey in any capture set: the main set";
}

}  // namespace
