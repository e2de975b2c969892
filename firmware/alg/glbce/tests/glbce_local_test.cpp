// The local pass on the processor: the grid, the anchors and strengths of a
// block, the curves of a boxcar image against the steps, the global curve
// folded in, the gain limit and the published statistics, a saturated
// block, and the processing block of the curve application.
#include <gtest/gtest.h>

#include <algorithm>

#include "glbce_test_util.h"

using glbcetest::curve_ref;
using glbcetest::Obj;
using glbcetest::on_board;

namespace {

// The block counts fit the multiples of the step that lie below rows - 1 and cols - 1: for 30 x 40
// with step 6 these are 6 to 24 and 6 to 36, so 4 by 6. For 3 x 3 the step of 2 already reaches
// the limit and no block is left.
TEST(GlbceLocal, GridOfCases) {
    struct Case {
        int rows, cols, blockRows, perRow, step;
    };
    // 80 x 60: 9 divisions give step 8 and 63 blocks, 8 give step 10 and 35.
    for (const Case c : {Case{60, 80, 5, 7, 10}, Case{187, 250, 5, 7, 32}, Case{96, 128, 5, 7, 16}, Case{30, 40, 4, 6, 6},
                         Case{3, 3, 0, 0, 2}}) {
        int32_t br = -1, pr = -1, sy = -1, sx = -1;
        EXPECT_EQ(GLBCE_gridLayout(c.rows, c.cols, &br, &pr, &sy, &sx), c.blockRows * c.perRow) << c.rows << "x" << c.cols;
        EXPECT_EQ(br, c.blockRows) << c.rows << "x" << c.cols;
        EXPECT_EQ(pr, c.perRow) << c.rows << "x" << c.cols;
        EXPECT_EQ(sy, c.step) << c.rows << "x" << c.cols;
        EXPECT_EQ(sx, c.step);
        int32_t gy = -1, gx = -1;
        GLBCE_gridStep(c.rows, c.cols, &gy, &gx);
        EXPECT_EQ(gy, c.step);
        EXPECT_LE(br * pr, GLBCE_MAX_BLOCKS);
    }
}

TEST(GlbceLocal, AnchorsAndStrengthsOfCases) {
    struct Case {
        int m, p, lo, hi;
    };
    // These cases fit one rule: p is m kept within 6 to 249, and lo and hi lie half the distance
    // from p to the nearer of 0 and 256 away, but at least 5. For m 200 that is 28, giving 172 and
    // 228; for m 2, p is 6 and the 5 gives 1 and 11.
    for (const Case c : {Case{2, 6, 1, 11}, Case{200, 200, 172, 228}, Case{100, 100, 50, 150}, Case{256, 249, 244, 254},
                         Case{128, 128, 64, 192}}) {
        int32_t p, lo, hi;
        GLBCE_curveAnchors(c.m, &p, &lo, &hi);
        EXPECT_EQ(p, c.p) << c.m;
        EXPECT_EQ(lo, c.lo) << c.m;
        EXPECT_EQ(hi, c.hi) << c.m;
    }
    GLBCE_Obj o{};
    o.localOffsetStrength = 64, o.localGainStrength = 64;
    for (int m = 1; m <= 256; ++m) {
        int32_t off, gl, gh;
        GLBCE_blockStrengths(&o, m, GLBCE_LocalOffsetTable, GLBCE_LocalLowGainTable, GLBCE_LocalHighGainTable, &off, &gl, &gh);
        EXPECT_EQ(off, 0) << m;
        EXPECT_NEAR(gl, 4096, 41) << m;
        EXPECT_NEAR(gh, 4096, 41) << m;
    }
    // A strength of 4096 takes the table's value as it is, and 8192 doubles a gain's departure
    // from 4096, so 3267 becomes 2438.
    o.localOffsetStrength = 4096, o.localGainStrength = 8192;
    int32_t off, gl, gh;
    GLBCE_blockStrengths(&o, 50, GLBCE_LocalOffsetTable, GLBCE_LocalLowGainTable, GLBCE_LocalHighGainTable, &off, &gl, &gh);
    EXPECT_EQ(off, 55);
    EXPECT_EQ(gl, 2 * 3267 - 4096);
    EXPECT_EQ(gh, 2048) << "2 x 3015 - 4096 is below the lower bound";
}

// A boxcar image of 80 x 60 cells with a dark left and a bright right half
// and a saturated corner.
std::vector<uint16_t> luma_image() {
    std::vector<uint16_t> l(80 * 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) l[size_t(y * 80 + x)] = uint16_t(x < 40 ? 20 + (x + y) % 7 : 180 + y / 3);
    // Rows 0 to 40 and columns 50 to 79 just cover the windows of the blocks centred at x 70, y 10
    // and 20. A smaller corner would leave fewer than the two fully saturated blocks counted
    // below.
    for (int y = 0; y < 41; ++y)
        for (int x = 50; x < 80; ++x) l[size_t(y * 80 + x)] = 255;
    return l;
}

TEST(GlbceLocal, CurvesStatisticsAndGainLimitEqualTheSteps) {
    Obj ob(60 * 8, 80 * 8, 12, 8);
    std::vector<int16_t> lx = {0, 30, 60, 120, 200, 255}, ly = {0, 60, 110, 170, 230, 255};
    uint8_t limitTable[256];
    std::vector<uint16_t> luma = luma_image();
    GLBCE_LocalResult res{};
    std::vector<uint8_t> global(256);
    auto r = on_board([&] {
        ob.o.numLimitPoints = 6, ob.o.limitX = lx.data(), ob.o.limitY = ly.data(), ob.o.limitTable = limitTable;
        ob.open();
        for (int i = 0; i < 256; ++i) ob.o.globalCurve[i] = global[size_t(i)] = uint8_t(std::min(255, i * 5 / 4 + 3));
        ob.o.localOffsetStrength = 4096, ob.o.localGainStrength = 4096;
        ob.o.boxcarLuma = luma.data();
        GLBCE_localPrepare(&ob.o, &res);
    });
    ASSERT_TRUE(r.ok);
    // The test's own pass: luma through the global curve, 5 x 7 blocks of step 10.
    std::vector<int> L = [&] {
        std::vector<int> v;
        // The image is built afresh because GLBCE_localPrepare has by now overwritten luma with
        // the values mapped through the global curve.
        for (uint16_t x : luma_image()) v.push_back(global[x]);
        return v;
    }();
    for (size_t i = 0; i < L.size(); ++i) ASSERT_EQ(luma[i], L[i]) << i;
    ASSERT_EQ(res.numCurves, 35);
    EXPECT_EQ(ob.o.curvesPerRow, 7);
    EXPECT_EQ(ob.o.curveRows, 5);
    EXPECT_EQ(ob.o.spacingX, 80);
    std::vector<std::vector<int>> curves;
    std::vector<int> means;
    for (int y = 10; y < 59; y += 10)
        for (int x = 10; x < 79; x += 10) {
            long long s = 0, n = 0;
            // The window takes in its last row but not its last column: at y 30, x 30 it is rows
            // 10 to 50 and columns 10 to 49.
            for (int r0 = std::max(0, y - 20); r0 <= std::min(59, y + 20); ++r0)
                for (int c0 = std::max(0, x - 20); c0 < std::min(79, x + 20); ++c0) s += L[size_t(r0 * 80 + c0)], ++n;
            // The rounded mean plus one runs from 1 to 256, so it can be divided by later. The
            // tables and curves end at 255, hence the second, capped value as index.
            const int m = std::min<int>(256, int((s + n / 2) / n) + 1), mi = std::min(m, 255);
            means.push_back(m);
            const int o = std::clamp(int(GLBCE_LocalOffsetTable[mi * 128 + 64]), -30, 100);
            const int gl = std::clamp(int(GLBCE_LocalLowGainTable[mi * 128 + 64]), 2048, 6144);
            const int gh = std::clamp(int(GLBCE_LocalHighGainTable[mi * 128 + 64]), 2048, 6144);
            int32_t p, lo, hi;
            GLBCE_curveAnchors(m, &p, &lo, &hi);
            const int c = std::clamp(p + o, 6, 249);
            const auto three = curve_ref({0, p, 255}, {0, c, 255}, true);
            // The gain scales the distance from the middle point, in 1/4096, and the shift rounds
            // down: -40 at gain 3267 becomes -32. The bounds 1 and 254 keep the outer points off
            // the curve's ends.
            const int yl = std::max(1, c + (((three[size_t(lo)] - c) * gl) >> 12));
            const int yh = std::min(254, c + (((three[size_t(hi)] - c) * gh) >> 12));
            auto cv = curve_ref({0, lo, p, hi, 255}, {0, yl, c, yh, 255});
            std::vector<int> folded(256);
            // The global curve is applied first and the local one to its result, so a single
            // lookup does both.
            for (int i = 0; i < 256; ++i) folded[size_t(i)] = cv[global[size_t(i)]];
            curves.push_back(folded);
        }
    // Statistics of the folded curves.
    long long ss = 0, sm = 0;
    std::vector<int> slopes;
    for (size_t k = 0; k < curves.size(); ++k) {
        const int m = means[k];
        // The slope is the curve's value at the mean over the mean, 256 standing for one: a value
        // of 120 at mean 100 gives 307. It is taken before the gain limit changes the curves.
        slopes.push_back((m / 2 + curves[k][size_t(std::min(m, 255))] * 256) / m);
        ss += slopes.back(), sm += m;
        EXPECT_EQ(ob.o.blockMean[k], m) << k;
        EXPECT_EQ(ob.o.blockSlope[k], slopes.back()) << k;
    }
    EXPECT_EQ(std::count(means.begin(), means.end(), 256), 2) << "two blocks see only the saturated corner";
    const int ms = int((ss + 17) / 35), ml = int((sm + 17) / 35);
    long long sxy = 0, sxx = 0;
    for (size_t k = 0; k < 35; ++k) sxy += (long long)(means[k] - ml) * (slopes[k] - ms), sxx += (long long)(means[k] - ml) * (means[k] - ml);
    // This is the least-squares line of slope against mean, its gradient in 1/256. The second
    // intercept is that line at level 256, with the gradient held to 512 and the result to at
    // least 200.
    const int16_t b = int16_t(sxy * 256 / sxx);
    const int16_t icpt = int16_t(ms - ((ml * b) >> 8));
    EXPECT_EQ(res.meanSlope, ms);
    EXPECT_EQ(res.meanLevel, ml);
    EXPECT_EQ(res.intercept, icpt);
    EXPECT_EQ(res.intercept2, std::max(200, icpt + std::min<int>(b, 512)));
    // The gain limit: the highest curve at each inner limit point pulled to it.
    int g = 4096;
    // The end points are left out. With x 30, limit 60 and a highest curve of 90, the gain is 30 /
    // 60, or 2048. The divisor stays positive because each inner limit lies above its x and M
    // above the limit.
    for (int j = 1; j <= 4; ++j) {
        int M = 0;
        for (auto& c : curves) M = std::max(M, c[size_t(lx[size_t(j)])]);
        if (ly[size_t(j)] < M) g = std::min(g, int(int16_t((((M - lx[size_t(j)]) >> 1) + (ly[size_t(j)] - lx[size_t(j)]) * 4096) / (M - lx[size_t(j)]))));
    }
    EXPECT_LT(g, 4096) << "the fixture's limits should bind";
    // One gain, the smallest found, draws all the curves towards the identity: at i 30 a value of
    // 90 with gain 2048 comes to 60.
    for (size_t k = 0; k < curves.size(); ++k)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(ob.o.localCurves[k * 256 + size_t(i)], uint8_t(i + (((curves[k][size_t(i)] - i) * g + 2048) >> 12)))
                << k << " " << i;
}

TEST(GlbceLocal, ProcessingBlockOfCases) {
    struct Case {
        int width, height, sx, sy, status, bw, bh;
        const char* message;
    };
    // The accepted widths fit the largest power of two dividing both width and spacing, up to 64:
    // 1000 and 40 give 8. A spacing of 36 has only 4 and is refused.
    const std::vector<Case> cases = {
        {1000, 750, 40, 40, 0, 8, 1, nullptr},  // height 750: one trailing zero, blocks of one line
        {4096, 3072, 36, 36, 11, 0, 0, "localBlockWidth is not appropriate."},
        {1004, 752, 40, 40, 10, 0, 0, "Bayer width should be a multiple of 8."},
        {1000, 751, 40, 40, 10, 0, 0, "Bayer height should be a multiple of 2."},
        {2592, 1944, 256, 256, 0, 32, 4, nullptr},
        {4000, 3000, 512, 512, 0, 32, 4, nullptr},
        {1024, 768, 128, 128, 0, 64, 8, nullptr},
    };
    for (const auto& c : cases) {
        int32_t bw = 0, bh = 0, st = -1;
        auto r = on_board([&] { st = GLBCE_localBlock(c.width, c.height, c.sx, c.sy, &bw, &bh); });
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(st, c.status) << c.width;
        if (c.message) {
            EXPECT_EQ(r.count(c.message), 1u) << c.width << r.console;
        }
        if (!c.status) {
            EXPECT_EQ(bw, c.bw) << c.width;
            EXPECT_EQ(bh, c.bh) << c.width;
            EXPECT_EQ(c.sx % bw, 0);
            EXPECT_LE(bw * bh, 512);
        }
    }
}

}  // namespace
