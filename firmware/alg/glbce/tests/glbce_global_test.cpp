// The global pass on the processor: exposure values, the gamma and tone
// tables against the steps worked out again, the histogram's smoothing, the
// curve choice (boost, candidates, ties) and the all-zero histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "glbce_test_util.h"

using glbcetest::Obj;
using glbcetest::on_board;

namespace {

const int kX[11] = {0, 24, 49, 74, 99, 124, 149, 174, 199, 224, 255};

TEST(GlbceGlobal, ExposureValueOfCases) {
    struct Case {
        uint32_t us;
        int32_t f;
        int32_t ev;
        int64_t q;   // the time in 1/65536 s
        uint32_t T;  // the nearest shutter step
    };
    // EV = log2(N^2 / t) rounded, with t the nearest of the shutter steps
    // (1/125 s for 10 ms, 1/30 s for 33.3 ms, 1/65536 s below 1954 us).
    for (const Case c : {Case{10000, 0, 10, 768, 524}, Case{33333, 0, 8, 2304, 2185}, Case{33333, 280, 5, 2304, 2185},
                         Case{1953, 0, 19, 0, 1}, Case{0, 0, 19, 0, 1}, Case{1000000, 0, 3, 65536, 65536},
                         Case{33333, 512, 7, 2304, 2185}}) {
        EXPECT_EQ(GLBCE_exposureValue(c.us, c.f), c.ev) << c.us << " " << c.f;
        int64_t q = -1;
        EXPECT_EQ(GLBCE_shutterStep(c.us, &q), c.T) << c.us;
        EXPECT_EQ(q, c.q) << c.us;
    }
}

TEST(GlbceGlobal, CustomGammaPairsExpand) {
    std::vector<GLBCE_GammaPair> pairs(512);
    for (int k = 0; k < 512; ++k) pairs[size_t(k)] = {int16_t(2 * k), 2};
    std::vector<uint16_t> out(1024);
    GLBCE_expandGammaPairs(pairs.data(), out.data(), 9, 10);
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(out[size_t(2 * k)], 2 * k);
        ASSERT_EQ(out[size_t(2 * k + 1)], 2 * k + 1);
    }
}

// The tables of one global pass against their steps, for the default gamma
// and for a custom one with a flat stretch and a fall.
TEST(GlbceGlobal, GammaAndToneTablesEqualTheirSteps) {
    for (int custom = 0; custom < 2; ++custom) {
        Obj ob(480, 640, 12, 8);
        std::vector<GLBCE_GammaPair> pairs(512);
        for (int k = 0; k < 512; ++k) {
            const int v = std::min(1023, int(1023.0 * std::pow(k / 511.0, 0.6)));
            pairs[size_t(k)] = {int16_t(k >= 200 && k < 220 ? 600 : v), int16_t(k % 7)};
        }
        std::vector<int16_t> tone(1024);
        ASSERT_TRUE(on_board([&] { ob.open(); }).ok);
        ASSERT_EQ(ob.o.errorFlag, 0);
        ob.o.customGamma = uint8_t(custom), ob.o.customPairs = pairs.data();
        // A global curve with a steep start and a flat top.
        for (int i = 0; i < 256; ++i) ob.o.globalCurve[i] = uint8_t(std::min(255, int(255 * std::sqrt(i / 255.0) * 1.1)));
        ob.o.toneOut = tone.data();
        GLBCE_gammaTables(&ob.o);
        GLBCE_toneTable(&ob.o);
        GLBCE_toneTableThroughGamma(&ob.o);
        std::vector<int> G(1024);
        for (int i = 0; i < 1024; ++i) {
            G[size_t(i)] = custom ? pairs[size_t(i / 2)].value + ((pairs[size_t(i / 2)].slope * (i & 1)) >> 1)
                                  : GLBCE_DefaultGamma[i];
            ASSERT_EQ(GLBCE_Gamma10[i], G[size_t(i)]) << i;
        }
        auto lim = [](int v, int hi) { return std::clamp(v, 0, hi); };
        std::vector<int> g12(4096), g8(4096);
        g12[0] = G[0], g8[0] = 0;
        for (int i = 0; i < 1023; ++i) {
            for (int j = 1; j <= 3; ++j) {
                const int v = G[size_t(i)] + (j * (G[size_t(i + 1)] - G[size_t(i)]) + 2) / 4;
                g8[size_t(4 * i + j)] = lim(v >> 2, 255), g12[size_t(4 * i + j)] = lim(v * 4, 4095);
            }
            g12[size_t(4 * i + 4)] = lim(G[size_t(i + 1)] * 4, 4095), g8[size_t(4 * i + 4)] = lim(G[size_t(i + 1)] >> 2, 255);
        }
        for (int i = 4093; i < 4096; ++i) g12[size_t(i)] = 4095, g8[size_t(i)] = lim(G[1023] >> 2, 255);
        for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(GLBCE_Gamma12[i], g12[size_t(i)]) << custom << " " << i;
            ASSERT_EQ(GLBCE_Gamma12To8[i], g8[size_t(i)]) << custom << " " << i;
        }
        // The inverse: for each level, the inputs counted as the walk goes.
        std::vector<int> inv(4096);
        size_t at = 0;
        for (int v = 0; v < 4096; ++v) {
            int n = 0;
            while (at < 4096 && g12[at] == v) ++n, ++at;
            inv[size_t(v)] = lim((v ? inv[size_t(v - 1)] : 0) + n, 4095);
            ASSERT_EQ(GLBCE_InvGamma12[v], inv[size_t(v)]) << custom << " " << v;
        }
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(GLBCE_InvGamma10[i], inv[size_t(4 * i)] >> 2);
            ASSERT_EQ(GLBCE_Gamma10To8[i], uint8_t(G[size_t(i)] >> 2));
        }
        // Tone table: the curve at four times the resolution, x 4, smoothed.
        const uint8_t* c = ob.o.globalCurve;
        std::vector<int> t(1024);
        t[0] = c[0];
        for (int i = 1; i < 256; ++i) {
            for (int j = 1; j <= 3; ++j) t[size_t(4 * (i - 1) + j)] = c[i - 1] + (j * (c[i] - c[i - 1]) + 2) / 4;
            t[size_t(4 * i)] = c[i];
        }
        t[1021] = t[1022] = t[1023] = c[255];
        for (int& v : t) v = lim(v * 4, 1023);
        for (int i = 2; i <= 1021; ++i)
            t[size_t(i)] = lim((t[size_t(i - 2)] + t[size_t(i - 1)] + t[size_t(i)] + t[size_t(i + 1)] + t[size_t(i + 2)] + 3) / 5, 1023);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(tone[size_t(i)], lim(t[size_t(lim(G[size_t(i)], 1023))], 1023)) << i;
        if (!custom) {
            for (int i = 1; i < 1024; ++i) ASSERT_GE(tone[size_t(i)], tone[size_t(i - 1)]) << i;
        }
        std::vector<int16_t> values = tone;
        GLBCE_toneTableToPairs(&ob.o);
        for (int i = 0; i < 1024; i += 2) {
            ASSERT_EQ(tone[size_t(i)], values[size_t(i)]);
            ASSERT_EQ(tone[size_t(i + 1)], values[size_t(i == 1022 ? 1023 : i + 2)] - values[size_t(i)]) << i;
        }
    }
}

TEST(GlbceGlobal, HistogramOfBoxcarLumaSmoothedTwice) {
    Obj ob(8 * 8, 100 * 8, 12, 8);  // 8 x 100 cells, and a value past them that is not counted
    std::vector<uint16_t> luma(801, 100);
    luma[800] = 7;
    auto r = on_board([&] {
        ob.open();
        for (int k = 0; k < 9; ++k) ob.o.colorMatrix[k] = k % 4 == 0 ? 256 : 0;
        ob.o.colorMatrix[8] = 257;  // the third row sums to 257
        ob.o.fBoxcar = luma.data();
        ModifyBoxCar(&ob.o);
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.count("Error, RGB Gains do not sum to 256"), 1u);
    const uint32_t* h = ob.o.hist;
    EXPECT_EQ(ob.o.boxcarLuma, luma.data());
    EXPECT_EQ(h[0], 0u);
    EXPECT_EQ(h[7], 0u);
    // First pass alone gives 100, 113, 127 at 97 to 99; after the second the
    // first non-zero bin above 0 is 96 with 25.
    std::vector<uint32_t> one(256, 0);
    one[100] = 800;
    for (int i = 4; i <= 252; ++i) {
        uint32_t s = 4;
        for (int k = -4; k <= 3; ++k) s += one[size_t(i + k)];
        one[size_t(i)] = s >> 3;
    }
    EXPECT_EQ(one[97], 100u);
    EXPECT_EQ(one[98], 113u);
    EXPECT_EQ(one[99], 127u);
    for (int i = 2; i < 96; ++i) EXPECT_EQ(h[i], 0u) << i;
    EXPECT_EQ(h[96], 25u);
    for (int i = 2; i <= 254; ++i) one[size_t(i)] = (one[size_t(i - 2)] + one[size_t(i - 1)] + one[size_t(i)] + one[size_t(i + 1)] + 2) >> 2;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(h[i], one[size_t(i)]) << i;
}

TEST(GlbceGlobal, FarthestOfFourPrefersTheLaterOnATie) {
    struct Case {
        int16_t d[4], pos[4];
        int32_t far;
    };
    for (const Case c : {Case{{5, 9, 9, 3}, {0, 1, 2, 3}, 2}, Case{{9, 1, 2, 9}, {0, 1, 2, 3}, 3},
                         Case{{9, 1, 2, 9}, {7, 1, 2, 3}, 0}, Case{{1, 2, 3, 4}, {0, 1, 2, 3}, 3},
                         Case{{8, 2, 3, 4}, {0, 1, 2, 3}, 0}}) {
        int32_t far = -1;
        GLBCE_farthestOfFour(c.d, c.pos, &far);
        EXPECT_EQ(far, c.far) << c.d[0] << c.d[1] << c.d[2] << c.d[3];
    }
}

// A histogram with all its counts at one level.
void fill(Obj& ob, int level, uint32_t count) {
    memset(ob.o.hist, 0, 1024);
    ob.o.hist[level] = count;
}

TEST(GlbceGlobal, CurveChoiceOfCases) {
    // A dark histogram (mean 5) has no candidate: Y = X before the boost.
    struct Case {
        int16_t boost;
        std::vector<int> samples;  // the curve at 49, 124 and 224
    };
    // Boost 256: s 128 falling by 7 a point, so Y[p] = X[p] (128 - 7 (p - 1)) >> 6.
    auto boosted = [](int p) { return std::min(255, (kX[p] * (128 - 7 * (p - 1))) >> 6); };
    for (const Case& c : {Case{64, {49, 124, 224}}, Case{256, {boosted(2), boosted(5), boosted(9)}}}) {
        Obj ob(480, 640, 12, 8);
        ASSERT_TRUE(on_board([&] { ob.open(); }).ok);
        fill(ob, 5, 4800);
        ob.o.boost = c.boost, ob.o.compress = 64, ob.o.gainCondition = 400;
        GLBCE_globalCurve(&ob.o);
        EXPECT_EQ(ob.o.curveAt49, c.samples[0]) << c.boost;
        EXPECT_EQ(ob.o.curveAt124, c.samples[1]) << c.boost;
        EXPECT_EQ(ob.o.curveAt224, c.samples[2]) << c.boost;
        if (c.boost == 64) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(ob.o.globalCurve[i], i) << i;
        }
    }
    // An all-zero histogram: identity, the samples of the last pass kept.
    Obj ob(480, 640, 12, 8);
    ASSERT_TRUE(on_board([&] { ob.open(); }).ok);
    memset(ob.o.hist, 0, 1024);
    ob.o.curveAt49 = 1, ob.o.curveAt124 = 2, ob.o.curveAt224 = 3;
    for (int i = 0; i < 256; ++i) ob.o.globalCurve[i] = 0;
    GLBCE_globalCurve(&ob.o);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ob.o.globalCurve[i], i);
    EXPECT_EQ(ob.o.curveAt49, 1);
    EXPECT_EQ(ob.o.curveAt124, 2);
    EXPECT_EQ(ob.o.curveAt224, 3);
}

// The blend of the chosen examples, worked out from the tables for
// histograms whose candidates the test finds itself: fewer than four (only
// those blended) and many (the four nearest).
// Mean and mid of a histogram, from the percentile rule.
void ref_stats(const uint32_t* h, int& mean, int& mid) {
    long long n = 0, s = 0;
    for (int i = 0; i < 256; ++i) n += h[i], s += (long long)i * h[i];
    const long long p[4] = {(3 * n) >> 8, (13 * n) >> 8, (243 * n) >> 8, (127 * n) >> 7};
    int lev[4] = {0, 0, 255, 255};
    long long c = h[0];
    for (int k = 1; k < 256; ++k) {
        const long long prev = c;
        c += h[k];
        for (int j = 0; j < 4; ++j)
            if (prev <= p[j] && p[j] < c) {
                lev[j] = k - 1;
                break;
            }
    }
    const int high = lev[3] - lev[2] < 21 ? lev[3] : lev[2], low = lev[1] - lev[0] > 20 ? lev[1] : lev[0];
    mean = int((s + n / 2) / n), mid = (low + high) / 2;
}

// The blend of the chosen examples, worked out from the tables, for
// histograms of one or two levels whose candidates the test finds itself:
// fewer than four (only those blended) and many (the four nearest).
TEST(GlbceGlobal, BlendOfTheNearestCandidates) {
    bool few = false, many = false;
    std::vector<std::vector<uint32_t>> hists;
    for (int a = 2; a < 250; a += 3) {
        std::vector<uint32_t> h(256, 0);
        h[size_t(a)] = 4096;
        hists.push_back(h);
    }
    for (int a = 0; a < 30; a += 2)
        for (int b = a + 20; b < 256; b += 10)
            for (uint32_t share : {2048u, 3072u, 3686u, 3891u}) {
                std::vector<uint32_t> h(256, 0);
                h[size_t(a)] = share, h[size_t(b)] = 4096 - share;
                hists.push_back(h);
            }
    for (const auto& hist : hists) {
        if (few && many) break;
        int mean, mid;
        ref_stats(hist.data(), mean, mid);
        std::vector<int> feat(GLBCE_NUM_FEATURES);
        for (int f = 0; f < GLBCE_NUM_FEATURES; ++f) {
            long long s = 0;
            for (int k = 0; k < 249; ++k) s += (long long)hist[size_t(k + 1)] * GLBCE_HistBasis[f * 249 + k];
            feat[size_t(f)] = int(s > 0 ? (8 * s + 2048) / 4096 : (8 * s - 2048) / 4096);
        }
        std::vector<std::pair<int, int>> cand;  // (distance, example)
        for (int e = 0; e < GLBCE_NUM_EXAMPLES; ++e) {
            const int em = GLBCE_ExampleMean[e], ed = GLBCE_ExampleMid[e];
            const bool take = mean < 25   ? (std::abs(em - mean) < 15 && std::abs(ed - mid) < 15)
                              : mean < 50 ? (em < mean + 30 && ed < mid + 30)
                                          : em > 60;
            if (!take) continue;
            int d = 0;
            for (int f = 0; f < GLBCE_NUM_FEATURES; ++f) d += std::abs(GLBCE_ExampleFeatures[e * 59 + f] - feat[size_t(f)]);
            cand.push_back({int(int16_t(d)), e});
        }
        if (cand.empty()) continue;
        if (cand.size() < 4 ? few : many) continue;
        (cand.size() < 4 ? few : many) = true;
        // The nearest four, a later candidate winning a tie for the farthest slot.
        std::vector<std::pair<int, int>> slots(cand.begin(), cand.begin() + std::min<size_t>(4, cand.size()));
        for (size_t c = 4; c < cand.size(); ++c) {
            size_t far = 0;
            for (size_t s = 1; s < 4; ++s)
                if (slots[s].first > slots[far].first ||
                    (slots[s].first == slots[far].first && slots[s].second > slots[far].second))
                    far = s;
            if (cand[c].first < slots[far].first) slots[far] = cand[c];
        }
        long long S = 0, W = 0;
        for (auto& s : slots) S += (1024 + std::max(1, s.first) / 2) / std::max(1, s.first);
        // Distances all above 2048 give S = 0: q is then 0 and every weight 25.
        const long long q = S ? (1048576 + S / 2) / S : 0;
        std::vector<long long> w;
        for (auto& s : slots) {
            const int d = std::max(1, s.first);
            long long v = (q + d / 2) / d;
            w.push_back(v <= 0 ? 25 : v);
            W += w.back();
        }
        int Y[11];
        for (int p = 0; p < 11; ++p) Y[p] = kX[p];
        for (int p = 0; p < 9; ++p) {
            long long y = 0;
            for (size_t s = 0; s < slots.size(); ++s) y += (w[s] * GLBCE_ExampleCurves[slots[s].second * 9 + p] + W / 2) / W;
            int v = int(std::clamp<long long>(y, 0, 255));
            if (v <= 0) v = kX[p + 1];
            if (p > 0 && v <= Y[p]) v = Y[p] + 1;
            v = v < 2 ? 1 : std::min(v, 255);
            Y[p + 1] = v;
        }
        // The curve builder's own adjustment of the points (a 255 before the last lowered to 254).
        for (int i = 0; i < 10; ++i)
            if (Y[i + 1] <= Y[i]) Y[i + 1] = Y[i] >= 255 ? 255 : Y[i] + 1;
        for (int i = 10; i > 0; --i)
            if (Y[i] <= Y[i - 1]) Y[i - 1] = Y[i] - 1;
        Obj ob(480, 640, 12, 8);
        ASSERT_TRUE(on_board([&] { ob.open(); }).ok);
        memcpy(ob.o.hist, hist.data(), 1024);
        ob.o.boost = 64, ob.o.compress = 64, ob.o.gainCondition = 400;
        GLBCE_globalCurve(&ob.o);
        EXPECT_EQ(ob.o.stats[0] >= 0, true);
        EXPECT_EQ(ob.o.curveAt49, Y[2]) << "mean " << mean << ", mid " << mid << ", " << cand.size() << " candidates";
        EXPECT_EQ(ob.o.curveAt124, Y[5]) << "mean " << mean << ", mid " << mid;
        EXPECT_EQ(ob.o.curveAt224, Y[9]) << "mean " << mean << ", mid " << mid;
    }
    EXPECT_TRUE(many);
    EXPECT_TRUE(few) << "no histogram tried gives one to three candidates";
}

// A backlit frame of two flat areas (a dark subject, a bright background,
// each a level either way of its own): the curve lifts the subject's level
// at least 1.4 times and keeps the background's within 10 %, and frames that
// differ from it by a level or by 2 % of their cells in the subject get the
// same lift within 2 levels (the curve comes from near examples that agree,
// not from a choice between far ones). Cases: the levels of the tone road's
// capture (a fifth of the frame at 40, the rest at 216), a darker subject
// before a dimmer background (15 and 158), and two more of the kind.
TEST(GlbceGlobal, ABacklitFrameOfTwoFlatAreasGetsOneLiftForItsSubject) {
    struct Case {
        int dark, bright;
        double share;
    };
    // The curve of the frame of 80 x 60 cells with `share` of them at `dark`.
    auto curve_of = [](int dark, int bright, double share) {
        Obj ob(60 * 8, 80 * 8, 12, 8);
        std::vector<uint16_t> luma(4800);
        const size_t n = size_t(std::lround(share * double(luma.size())));
        uint32_t seed = 12345;
        for (size_t i = 0; i < luma.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            luma[i] = uint16_t((i < n ? dark : bright) + int((seed >> 16) % 3) - 1);
        }
        std::vector<uint8_t> c(256);
        const bool ok = on_board([&] {
                            ob.open();
                            for (int k = 0; k < 9; ++k) ob.o.colorMatrix[k] = k % 4 == 0 ? 256 : 0;
                            ob.o.fBoxcar = luma.data();
                            ModifyBoxCar(&ob.o);
                            ob.o.boost = 64, ob.o.compress = 64, ob.o.gainCondition = 400;
                            GLBCE_globalCurve(&ob.o);
                        }).ok;
        EXPECT_TRUE(ok);
        memcpy(c.data(), ob.o.globalCurve, 256);
        return c;
    };
    for (const Case& k : {Case{40, 216, 0.20}, Case{15, 158, 0.24}, Case{30, 190, 0.12}, Case{45, 230, 0.30}}) {
        SCOPED_TRACE(std::to_string(k.dark) + " / " + std::to_string(k.bright) + " at " + std::to_string(k.share));
        const auto c = curve_of(k.dark, k.bright, k.share);
        EXPECT_GE(c[size_t(k.dark)], 1.4 * k.dark) << "the subject";
        EXPECT_NEAR(c[size_t(k.bright)], k.bright, 0.1 * k.bright) << "the background";
        for (int i = 1; i < 256; ++i) ASSERT_GE(c[size_t(i)], c[size_t(i - 1)]) << i;
        for (const Case& n : {Case{k.dark - 1, k.bright - 1, k.share}, Case{k.dark + 1, k.bright + 1, k.share},
                              Case{k.dark, k.bright, k.share - 0.02}, Case{k.dark, k.bright, k.share + 0.02}}) {
            const auto cn = curve_of(n.dark, n.bright, n.share);
            EXPECT_NEAR(int(cn[size_t(n.dark)]) - n.dark, int(c[size_t(k.dark)]) - k.dark, 2)
                << "the neighbour " << n.dark << " / " << n.bright << " at " << n.share;
        }
    }
}

}  // namespace
