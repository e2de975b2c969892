// The flicker detection core: the set-up's transform size, bins and floor,
// the accumulation, the transform against FFTW, the vote and the decision
// on grids that carry a rendered banding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <fftw3.h>

#include "afd.h"

namespace {

std::unique_ptr<AfdDetectState> fresh() {
    std::unique_ptr<AfdDetectState> s(new AfdDetectState);
    memset(s.get(), 0, sizeof *s);
    return s;
}

TEST(AfdCoreSetup, TransformSizeBinsAndStepFollowTheRowRate) {
    struct Case {
        uint32_t line, pitch;
        int32_t result;
        uint32_t rate, order, w, bin100, bin120, step;
    };
    const Case cases[] = {
        {3000, 34, 0, 980, 8, 2, 26, 31, 38},
        {2000, 100, 0, 500, 7, 1, 26, 31, 39},
        {3333, 100, 0, 300, 6, 1, 21, 26, 46},
        {4000, 120, 1, 0, 0, 0, 0, 0, 0},  // 208 rows per second
    };
    for (const Case& c : cases) {
        auto s = fresh();
        s->grids[2][5][5] = 77;
        EXPECT_EQ(afd_core_setup(s.get(), c.line, c.pitch, 75), c.result) << c.line << "/" << c.pitch;
        EXPECT_EQ(s->order, c.order);
        EXPECT_EQ(s->grids[2][5][5], 0) << "a set-up that computes a row rate clears the history";
        EXPECT_EQ(s->threshold, 75u);
        if (c.result != 0) continue;
        EXPECT_EQ(s->rowRate, c.rate);
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(s->bin100, c.bin100);
        EXPECT_EQ(s->bin120, c.bin120);
        EXPECT_EQ(s->freqStep, c.step);
        // The bins are the nearest to 100 Hz and 120 Hz.
        uint32_t n = 1u << s->order;
        EXPECT_NEAR(double(s->bin100) * s->rowRate / n, 100.0, 0.5 * s->rowRate / n);
        EXPECT_NEAR(double(s->bin120) * s->rowRate / n, 120.0, 0.5 * s->rowRate / n);
    }
}

TEST(AfdCoreSetup, AZeroPitchOrLineDurationKeepsTheHistory) {
    for (uint32_t which = 0; which < 2; ++which) {
        auto s = fresh();
        ASSERT_EQ(afd_core_setup(s.get(), 3000, 34, 75), 0);
        std::vector<uint16_t> grid(AFD_ROWS * AFD_COLS * 4, 200);
        afd_core_run(s.get(), grid.data(), 64, 0);
        EXPECT_EQ(afd_core_setup(s.get(), which ? 0 : 3000, which ? 34 : 0, 12), 1);
        EXPECT_EQ(s->grids[3][31][15], 200);
        EXPECT_EQ(s->order, 8u) << "the previous configuration stays";
        EXPECT_EQ(s->threshold, 12u);
    }
}

TEST(AfdCoreRun, AccumulationShiftsTheHistoryAndTakesTheLuma) {
    auto s = fresh();
    ASSERT_EQ(afd_core_setup(s.get(), 3000, 34, 75), 0);
    std::vector<uint16_t> grid(AFD_ROWS * AFD_COLS * 4, 100);
    EXPECT_EQ(afd_core_run(s.get(), grid.data(), 64, 0), 1);
    EXPECT_EQ(s->grids[3][0][0], 100);
    EXPECT_EQ(s->grids[3][31][15], 100);
    // A coloured cell: luma weights 0.299, 0.587, 0.114.
    uint16_t* cell = &grid[4 * (7 * AFD_COLS + 3)];
    cell[0] = 1000, cell[1] = 0, cell[2] = 0, cell[3] = 9999;
    EXPECT_EQ(afd_core_run(s.get(), grid.data(), 64, 7), 1) << "any mode but 1 accumulates";
    EXPECT_EQ(s->grids[3][7][3], 299);
    EXPECT_EQ(s->grids[2][7][3], 100);
    EXPECT_EQ(s->grids[1][0][0], 0);
}

TEST(AfdCoreFft, AboveTheTableSizeIsRefusedAndTouchesNothing) {
    int32_t re[8] = {1, 2, 3, 4, 5, 6, 7, 8}, im[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    int32_t re0[8], im0[8];
    memcpy(re0, re, sizeof re);
    memcpy(im0, im, sizeof im);
    EXPECT_EQ(afd_core_fft(re, im, 11), -1);
    EXPECT_EQ(memcmp(re, re0, sizeof re), 0);
    EXPECT_EQ(memcmp(im, im0, sizeof im), 0);
}

TEST(AfdCoreFft, MatchesFftwDividedByTheSize) {
    std::mt19937 rng(20261217);
    for (uint32_t k : {6u, 7u, 8u}) {
        uint32_t n = 1u << k;
        for (int trial = 0; trial < 20; ++trial) {
            std::uniform_int_distribution<int32_t> d(-(1 << 20), 1 << 20);
            std::vector<int32_t> re(n, 0), im(n, 0);
            int32_t largest = 0;
            for (uint32_t i = 0; i < 32; ++i) {
                re[i] = d(rng);
                largest = std::max(largest, std::abs(re[i]));
            }
            fftw_complex* in = fftw_alloc_complex(n);
            fftw_complex* out = fftw_alloc_complex(n);
            fftw_plan plan = fftw_plan_dft_1d(int(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
            for (uint32_t i = 0; i < n; ++i) in[i][0] = re[i], in[i][1] = 0;
            fftw_execute(plan);
            ASSERT_EQ(afd_core_fft(re.data(), im.data(), k), 0);
            double tolerance = 2.0 + 4e-5 * largest;
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_NEAR(re[i], out[i][0] / n, tolerance) << "n " << n << " bin " << i;
                EXPECT_NEAR(im[i], out[i][1] / n, tolerance) << "n " << n << " bin " << i;
            }
            fftw_destroy_plan(plan);
            fftw_free(in);
            fftw_free(out);
        }
    }
}

TEST(AfdCoreVote, TheFloorSpansElevenBinsAboveTheSecondBinToHalfTheSpectrum) {
    // Each configuration: a clear 100 Hz peak votes 50 Hz unless a value
    // inside the floor range is high enough; values outside do not count.
    struct Case {
        uint32_t line, pitch;
        std::vector<uint32_t> outside, inside;
    };
    const Case cases[] = {
        {3000, 34, {41, 128, 200}, {42, 127}},
        {2000, 100, {41, 64, 100}, {42, 63}},
        {3333, 100, {31, 36, 37, 40}, {}},  // the range from 37 is empty below 32
    };
    for (const Case& c : cases) {
        auto s = fresh();
        ASSERT_EQ(afd_core_setup(s.get(), c.line, c.pitch, 75), 0);
        uint32_t n = 1u << s->order;
        auto vote = [&](int32_t at) {
            std::vector<uint32_t> P(n, 0);
            P[s->bin100] = 100000;
            P[s->bin120] = 100;  // a peak alone, with nothing at the other bin, casts no vote
            if (at >= 0) P[at] = 30000;  // 4.5 x 30000 above the peak
            uint32_t v50, v60;
            int32_t peak, floor;
            afd_core_peak_vote(P.data(), s->bin100, s->bin120, n / 2, &v50, &v60, &peak, &floor, s->w, 75);
            EXPECT_EQ(v60, 0u);
            return v50;
        };
        EXPECT_EQ(vote(-1), 1u) << c.line;
        for (uint32_t at : c.outside) EXPECT_EQ(vote(int32_t(at)), 1u) << c.line << " bin " << at;
        for (uint32_t at : c.inside) EXPECT_EQ(vote(int32_t(at)), 0u) << c.line << " bin " << at;
    }
}

TEST(AfdCoreVote, PeaksCloseTogetherBelowTheThresholdOrAtTheEdgeCastNoVote) {
    auto s = fresh();
    ASSERT_EQ(afd_core_setup(s.get(), 3000, 34, 75), 0);
    struct Case {
        uint32_t p100, p120, threshold;
        uint32_t v50, v60;
    };
    const Case cases[] = {
        {100000, 1000, 75, 1, 0},   {1000, 100000, 75, 0, 1},  {100000, 99000, 75, 0, 0},  // within 2.4 %
        {100000, 90000, 75, 1, 0},  {30, 1, 75, 0, 0},         // below the threshold
        {100000, 100000, 75, 0, 0},                            // equal
        {100000, 0, 75, 0, 0},                                 // nothing at the other bin
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> P(256, 0);
        P[26] = c.p100;
        P[31] = c.p120;
        uint32_t v50, v60;
        int32_t peak, floor;
        afd_core_peak_vote(P.data(), 26, 31, 128, &v50, &v60, &peak, &floor, 2, c.threshold);
        EXPECT_EQ(v50, c.v50) << c.p100 << "/" << c.p120;
        EXPECT_EQ(v60, c.v60) << c.p100 << "/" << c.p120;
    }
    // Bins at the spectrum's edges: nothing outside it is read.
    std::vector<uint32_t> P(64, 0);
    P[0] = 100000;
    P[63] = 10;
    uint32_t v50, v60;
    int32_t peak, floor;
    afd_core_peak_vote(P.data(), 0, 63, 32, &v50, &v60, &peak, &floor, 1, 75);
    EXPECT_EQ(v50, 1u);
}

// Four grids of a flat grey scene as the four forced exposures show it:
// the "whole" frames of each pair without banding, the offset frames with
// a banding of `f100` (pair A) and `f120` (pair B) Hz, in the given columns.
struct Grids {
    std::vector<uint16_t> g[4];
};
Grids banded(double fA, double fB, uint32_t firstCol, uint32_t lastCol, double amplitude, uint32_t rate) {
    Grids out;
    for (int k = 0; k < 4; ++k) {
        out.g[k].assign(AFD_ROWS * AFD_COLS * 4, 0);
        double f = k == 1 ? fA : k == 3 ? fB : 0;
        for (uint32_t r = 0; r < AFD_ROWS; ++r)
            for (uint32_t c = 0; c < AFD_COLS; ++c) {
                double v = 20000;
                if (f > 0 && c >= firstCol && c <= lastCol) v *= 1 + amplitude * std::cos(2 * M_PI * f * r / rate);
                uint16_t* cell = &out.g[k][4 * (r * AFD_COLS + c)];
                cell[0] = cell[1] = cell[2] = uint16_t(std::lround(v));
            }
    }
    return out;
}

uint8_t decide(const Grids& g, uint32_t threshold = 75) {
    auto s = fresh();
    EXPECT_EQ(afd_core_setup(s.get(), 3000, 34, threshold), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(afd_core_run(s.get(), g.g[k].data(), 256, 0), 1);
    return afd_core_run(s.get(), nullptr, 256, 1);
}

TEST(AfdCoreRun, TheDecisionFollowsTheBandingOfTheOffsetFrames) {
    struct Case {
        double fA, fB;
        uint32_t firstCol, lastCol;
        uint8_t result;
    };
    const Case cases[] = {
        {100, 100, 0, 15, 2},  // 100 Hz light: 50 Hz mains
        {120, 120, 0, 15, 3},  // 120 Hz light: 60 Hz mains
        {100, 0, 0, 15, 2},    // four 50 Hz votes, none for 60 Hz
        {100, 120, 0, 15, 0},  // four votes each
        {100, 120, 0, 9, 0},   // three votes each (the whole width, the left and middle strips)
        {0, 0, 0, 15, 0},      // no banding at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(banded(c.fA, c.fB, c.firstCol, c.lastCol, 0.05, 980)), c.result) << c.fA << "/" << c.fB;
}

TEST(AfdCoreRun, OneStripAboveItsThirdOfTheThresholdIsOneVote) {
    // A banding in the left strip only: find the power the whole width
    // sees and set the threshold so that only the strip (a third of it)
    // passes. One vote for 50 Hz and none for 60 Hz decide 50 Hz.
    Grids g = banded(100, 0, 0, 4, 0.05, 980);
    auto s = fresh();
    ASSERT_EQ(afd_core_setup(s.get(), 3000, 34, 0), 0);
    for (int k = 0; k < 4; ++k) afd_core_run(s.get(), g.g[k].data(), 256, 0);
    ASSERT_EQ(afd_core_run(s.get(), nullptr, 256, 1), 2);
    // The profiles of pair A kept by the decide give the whole width's power.
    int32_t re[256] = {}, im[256] = {};
    for (uint32_t r = 0; r < 32; ++r) re[r] = int32_t((int64_t(afd_window_table[r]) * s->profiles[0][r]) >> 15);
    afd_core_fft(re, im, 8);
    uint32_t p = 0;
    for (uint32_t b = 25; b <= 27; ++b) p = std::max(p, uint32_t(int64_t(re[b]) * re[b] + int64_t(im[b]) * im[b]));
    uint32_t theta = 2 * p * 2;  // above w x p for the whole width, its third below
    ASSERT_LT(2 * p, theta);
    ASSERT_GT(2 * p, theta / 3);
    EXPECT_EQ(decide(g, theta), 2);
    EXPECT_EQ(decide(g, 3 * theta), 0) << "no spectrum passes";
}

TEST(AfdCoreRun, ADecideWithoutSetUpOrOnAnUnlitGridStaysUndecided) {
    auto s = fresh();
    Grids g = banded(100, 100, 0, 15, 0.05, 980);
    for (int k = 0; k < 4; ++k) afd_core_run(s.get(), g.g[k].data(), 256, 0);
    EXPECT_EQ(afd_core_run(s.get(), nullptr, 256, 1), 0) << "never set up";
    ASSERT_EQ(afd_core_setup(s.get(), 4000, 120, 75), 1);
    for (int k = 0; k < 4; ++k) afd_core_run(s.get(), g.g[k].data(), 256, 0);
    EXPECT_EQ(afd_core_run(s.get(), nullptr, 256, 1), 0) << "refused set-up";
    ASSERT_EQ(afd_core_setup(s.get(), 3000, 34, 75), 0);
    std::vector<uint16_t> dark(AFD_ROWS * AFD_COLS * 4, 0);
    for (int k = 0; k < 4; ++k) afd_core_run(s.get(), k == 1 || k == 3 ? dark.data() : g.g[k].data(), 256, 0);
    EXPECT_EQ(afd_core_run(s.get(), nullptr, 256, 1), 0) << "an unlit offset frame";
}

}  // namespace
