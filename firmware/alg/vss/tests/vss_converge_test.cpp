// The convergence decision on statistics of two views whose regions are
// displaced horizontally by known disparities: the target of each mode,
// the smoothing towards it, the holds and the membership flags.
#include <gtest/gtest.h>

#include "vss_test_util.h"

using vsstest::make_pair;
using vsstest::Motion;
using vsstest::Obj;
using vsstest::on_board;
using vsstest::StatPair;

namespace {

struct Step {
    uint16_t mode;
    Motion m;
};

struct Out {
    int32_t smoothed, published;
    uint16_t membership[9];
};

// Runs the convergence step on each pair; `prepare` may change the object
// after the set-up (tuning values, a preset convergence).
std::vector<Out> converge(const std::vector<Step>& steps, const std::function<void(VSS_OBJ&)>& prepare = nullptr,
                          std::string* console = nullptr) {
    Obj ob;
    std::vector<Out> out;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        if (prepare) prepare(ob.o);
        for (size_t f = 0; f < steps.size(); ++f) {
            const StatPair p = make_pair(ob.o, steps[f].m, 100 + uint32_t(f));
            ob.o.nConvMode = steps[f].mode;
            ob.o.pStat1 = p.cur.data(), ob.o.pStat2 = p.prev.data();
            sac_frame_step(&ob.o);
            Out o;
            o.smoothed = ob.o.nConvSmoothed, o.published = ob.o.pQ[0];
            memcpy(o.membership, ob.o.pMembership, sizeof o.membership);
            out.push_back(o);
        }
    });
    EXPECT_TRUE(run.ok) << run.console;
    if (console) *console = run.console;
    return out;
}

int32_t smooth(int32_t conv, int32_t target) { return int32_t((13LL * target * 65536 + 243LL * conv) >> 8); }

Motion everywhere(int dx) {
    Motion m;
    for (int k = 0; k < 9; ++k) m.dx[k] = dx;
    return m;
}

TEST(VssConvergence, ManualModeApproachesTheManualValueAndModeZeroKeepsThePublishedWord) {
    std::vector<Step> steps(12, Step{4, everywhere(0)});
    for (int i = 6; i < 9; ++i) steps[size_t(i)].mode = 0;
    const auto out = converge(steps);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0].smoothed, -99840);
    int32_t conv = -99840;
    for (int i = 1; i < 6; ++i) {
        const int32_t next = smooth(conv, -30);
        EXPECT_EQ(out[size_t(i)].smoothed, next) << i;
        // About 13/256 of the remaining gap closes per frame.
        const int64_t gapBefore = -30LL * 65536 - conv, gapAfter = -30LL * 65536 - next;
        EXPECT_NEAR(double(gapBefore - gapAfter), double(gapBefore) * 13 / 256, 2.0) << i;
        conv = next;
    }
    for (int i = 6; i < 9; ++i) {
        EXPECT_EQ(out[size_t(i)].smoothed, 0);
        EXPECT_EQ(out[size_t(i)].published, conv) << "mode 0 leaves the published value";
    }
    // Back in mode 4 the smoothing starts again from 0.
    EXPECT_EQ(out[9].smoothed, -99840);
    EXPECT_EQ(out[9].published, -99840);
    // Mode 0 from the start publishes nothing.
    const auto off = converge(std::vector<Step>(3, Step{0, everywhere(5)}));
    for (const Out& o : off) EXPECT_EQ(o.published, 0);
}

TEST(VssConvergence, RangeTargetOfCases) {
    struct Case {
        int32_t maxPx, minPx;  // cluster disparities in pixels
        int16_t offset;
        uint16_t range;
        int16_t want;
    };
    const Case cases[] = {
        {40, -200, 0, 500, 40},   // within range: the largest disparity
        {40, -200, 0, 200, 0},    // -200 + 200
        {30, 30, -50, 500, 0},    // the sum is not positive and the maximum is at least 1 pixel
        {-10, -10, -50, 500, -10},  // a maximum below one pixel is taken as it is
        {20, -5, 10, 500, 30},    // offset added
    };
    for (const Case& c : cases)
        EXPECT_EQ(stereoDecideRangeTarget(c.maxPx * 256, c.minPx * 256, c.maxPx * 256, c.offset, c.range), c.want)
            << c.maxPx << " " << c.minPx << " " << c.offset << " " << c.range;
}

TEST(VssConvergence, LargestDisparityModeOnTwoClusters) {
    // Near objects at +39 pixels (13 sampled columns) in five regions, the
    // background at -99 pixels in four.
    Motion m;
    for (int k = 0; k < 9; ++k) m.dx[k] = k < 5 ? 13 : -33;
    struct Case {
        uint16_t range;
        int16_t offset;
        int32_t target;
    };
    for (const Case& c : {Case{500, 0, 39}, Case{100, 0, 1}, Case{500, -50, 0}}) {
        const auto out = converge({Step{1, m}}, [&](VSS_OBJ& o) { o.nMaxRange = c.range, o.nConvOffset = c.offset; });
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].smoothed, smooth(0, c.target)) << c.range << " " << c.offset;
        for (int k = 0; k < 9; ++k) EXPECT_EQ(out[0].membership[k], k < 5 ? 1 : 0) << k;
    }
    // Clusters 249 pixels apart (+99 and -150): their distance does not
    // fit 16 bits in 1/256 pixels, and they stay two clusters.
    Motion apart;
    for (int k = 0; k < 9; ++k) apart.dx[k] = k < 5 ? 33 : -50;
    const auto two = converge({Step{1, apart}});
    EXPECT_EQ(two[0].smoothed, smooth(0, 99));
    for (int k = 0; k < 9; ++k) EXPECT_EQ(two[0].membership[k], k < 5 ? 1 : 0) << k;
    // A single disparity of -9 pixels below the offset: taken as it is.
    const auto neg = converge({Step{1, everywhere(-3)}}, [](VSS_OBJ& o) { o.nConvOffset = -50; });
    EXPECT_EQ(neg[0].smoothed, smooth(0, -9));
    // Over 60 frames the convergence closes on the target to within 2 pixels.
    const auto many = converge(std::vector<Step>(60, Step{1, m}));
    int32_t conv = 0;
    for (int i = 0; i < 60; ++i) conv = smooth(conv, 39);
    EXPECT_EQ(many.back().smoothed, conv);
    EXPECT_NEAR(double(many.back().smoothed) / 65536, 39.0, 2.0);
}

TEST(VssConvergence, CentreAndSelectedPointModesChooseByRegion) {
    // Regions 5, 7 and 8 (bottom right) at -30 pixels, the others at 0.
    Motion m;
    for (int k : {5, 7, 8}) m.dx[k] = -10;
    struct Case {
        uint16_t mode, px, py;
        int32_t target;
        std::vector<int> members;
    };
    const Case cases[] = {
        {3, 5000, 5000, -30, {5, 7, 8}},  // outside the grid: the last region row and column
        {3, 0, 0, 0, {0, 1, 2, 3, 4, 6}},
        {3, 300, 0, 0, {0, 1, 2, 3, 4, 6}},  // column 1 of 212-column strips
        {2, 0, 0, 0, {0, 1, 2, 3, 4, 6}},    // the centre's cluster; the target from the largest
    };
    for (const Case& c : cases) {
        const auto out =
            converge({Step{c.mode, m}}, [&](VSS_OBJ& o) { o.nPointX = c.px, o.nPointY = c.py; });
        EXPECT_EQ(out[0].smoothed, smooth(0, c.target)) << c.mode << " " << c.px;
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(out[0].membership[k], std::count(c.members.begin(), c.members.end(), k) ? 1 : 0)
                << c.mode << " " << c.px << " region " << k;
    }
}

TEST(VssConvergence, NoClusterOfTwoHoldsAndClearsTheMembership) {
    // One textured region only: a cluster of one, which no mode may use.
    Motion lone;
    for (int k = 0; k < 9; ++k) lone.flat[k] = k != 4;
    lone.dx[4] = 5;
    for (uint16_t mode : {1, 2, 3}) {
        const auto out = converge({Step{1, everywhere(4)}, Step{mode, lone}},
                                  [](VSS_OBJ& o) { o.nConvSmoothed = 5 * 65536; });
        ASSERT_EQ(out.size(), 2u);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(out[0].membership[k], 1);
        const int32_t before = out[0].smoothed;
        EXPECT_EQ(out[1].smoothed, smooth(before, before >> 16)) << mode;
        for (int k = 0; k < 9; ++k) EXPECT_EQ(out[1].membership[k], 0) << mode;
    }
    // An unknown mode holds the convergence exactly, with its trace.
    std::string console;
    const auto out = converge({Step{4, everywhere(0)}, Step{5, everywhere(6)}, Step{7, everywhere(6)}}, nullptr,
                              &console);
    EXPECT_EQ(out[1].smoothed, out[0].smoothed);
    EXPECT_EQ(out[2].smoothed, out[0].smoothed);
    EXPECT_EQ(out[2].published, out[0].published);
    size_t n = 0;
    for (size_t p = console.find("Unsupported Convergence Mode"); p != std::string::npos;
         p = console.find("Unsupported Convergence Mode", p + 1))
        ++n;
    EXPECT_EQ(n, 2u);
}

}  // namespace
