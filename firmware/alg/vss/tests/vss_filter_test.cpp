// The motion filter and the per-view correction transforms: the camera
// path against shakes, the accumulated correction inside the margins, the
// split of convergence and misalignment over the two views and the return
// of the correction after a frame without a valid translation.
#include <gtest/gtest.h>

#include "vss_test_util.h"

using vsstest::make_pair;
using vsstest::Motion;
using vsstest::Obj;
using vsstest::on_board;
using vsstest::StatPair;

namespace {

struct Pub {
    int16_t left[6], right[6];
    int32_t c0, s0, p0;
    uint16_t wx;
};

// Publishes one frame per motion estimate (x, y in pixels; a NaN-like
// marker 9999 makes that axis invalid), after `prepare`; `publications`
// publication steps follow each estimate (2: a pipe whose convergence
// process publishes too).
std::vector<Pub> publish(const std::vector<std::pair<int, int>>& motion, const std::function<void(VSS_OBJ&)>& prepare,
                         int publications = 1) {
    Obj ob;
    std::vector<Pub> out;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        if (prepare) prepare(ob.o);
        for (const auto& mv : motion) {
            VSS_OBJ& o = ob.o;
            o.fx = mv.first != 9999, o.fy = mv.second != 9999;
            if (o.fx) o.pE[0] = mv.first * 65536;
            if (o.fy) o.pE[1] = mv.second * 65536;
            vss_motion_filter(&o);
            for (int k = 0; k < publications; ++k) vss_publish_outputs(&o);
            Pub p;
            memcpy(p.left, o.tOut.pLeft, sizeof p.left), memcpy(p.right, o.tOut.pRight, sizeof p.right);
            p.c0 = o.pC[0], p.s0 = o.pS[0], p.p0 = o.pP[0], p.wx = o.wx;
            out.push_back(p);
        }
    });
    EXPECT_TRUE(run.ok) << run.console;
    return out;
}

TEST(VssFilter, IdenticalFramesGiveTheIdentityOnBothViews) {
    // Through the stabilisation step on identical statistics.
    Obj ob;
    std::vector<std::vector<int16_t>> outs;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        const StatPair p = make_pair(ob.o, Motion(), 3);
        for (int f = 0; f < 6; ++f) {
            ob.o.pStat1 = p.prev.data(), ob.o.pStat2 = p.prev.data();
            vss_frame_step(&ob.o);
            vss_publish_outputs(&ob.o);
            outs.emplace_back(ob.o.tOut.pLeft, ob.o.tOut.pLeft + 6);
            outs.emplace_back(ob.o.tOut.pRight, ob.o.tOut.pRight + 6);
        }
    });
    ASSERT_TRUE(run.ok) << run.console;
    for (const auto& o : outs) EXPECT_EQ(o, (std::vector<int16_t>{4096, 0, 0, 0, 4096, 0}));
}

TEST(VssFilter, ASteadyShakeIsTakenOutAndTheCorrectionStaysInsideTheMargin) {
    // Alternating +-4 pixels: the path stays near 0 and TX follows the
    // accumulated correction in eighths of a pixel.
    std::vector<std::pair<int, int>> shake;
    for (int i = 0; i < 40; ++i) shake.push_back({i % 2 ? -4 : 4, 0});
    const auto out = publish(shake, nullptr);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_LT(std::abs(out[i].p0), 65536) << i;
        EXPECT_EQ(out[i].left[2], int16_t(out[i].s0 >> 13)) << i;
        EXPECT_EQ(out[i].right[2], out[i].left[2]) << i;
        EXPECT_EQ(out[i].s0, out[i].c0) << i;  // full follow weight
    }
    // The corrected picture (position minus correction) moves by less than
    // a pixel from frame to frame where the input moves by 4.
    for (size_t i = 1; i < out.size(); ++i) {
        const int64_t moved = int64_t(shake[i].first) * 65536 - (out[i].c0 - out[i - 1].c0);
        EXPECT_LT(std::abs(moved), 65536) << i;
        EXPECT_GT(std::abs(out[i].c0 - out[i - 1].c0), 3 * 65536) << i;  // c0 alternates
    }
    // Jumps far beyond the 384-pixel margin: TX never leaves +-8 x 384 (the
    // need is compared with the room in whole pixels, so up to 7 eighths
    // more).
    std::vector<std::pair<int, int>> jumps;
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) jumps.push_back({int(rng() % 1601) - 800, int(rng() % 801) - 400});
    bool limited = false;
    for (const Pub& p : publish(jumps, nullptr)) {
        EXPECT_LE(std::abs(p.left[2]), 8 * 384 + 7);
        EXPECT_LE(std::abs(p.left[5]), 8 * 216 + 7);
        limited |= std::abs(p.left[2]) >= 8 * 384 - 8;
    }
    EXPECT_TRUE(limited);
}

TEST(VssFilter, ConvergenceAndMisalignmentSplitOverTheViewsOfCases) {
    struct Case {
        int q;          // decision output word
        int32_t value;  // Q16
        int slot;       // output value to look at
        int16_t left, right;
    };
    const Case cases[] = {
        {0, 20 * 65536, 2, 80, -80},  // convergence of 20 pixels: 10 each way
        {1, 2 * 65536, 5, 8, -8},     // misalignment offset of 2 pixels: 1 each way
    };
    for (const Case& c : cases) {
        const auto out = publish({{9999, 9999}}, [&](VSS_OBJ& o) { o.pQ[c.q] = c.value; });
        EXPECT_EQ(out[0].left[c.slot], c.left) << c.q;
        EXPECT_EQ(out[0].right[c.slot], c.right) << c.q;
        for (int k : {0, 4}) EXPECT_EQ(out[0].left[k], 4096);
        for (int k : {1, 3}) EXPECT_EQ(out[0].left[k], 0);
    }
    // A convergence that takes the whole margin leaves no room for the
    // stabilising correction: it is scaled to nothing, not divided by zero.
    const auto full = publish({{6, 0}, {-6, 0}}, [](VSS_OBJ& o) { o.pQ[0] = 1000 * 65536; });
    for (const Pub& p : full) {
        EXPECT_EQ(p.c0, 0);
        EXPECT_EQ(p.left[2], 4000);
        EXPECT_EQ(p.right[2], -4000);
    }
    // A slope of the vertical disparity with x: the off-diagonal term,
    // opposite on the two views, and the translation that keeps the frame
    // centre in place.
    const int32_t k2 = 65536 / 100;
    const auto out = publish({{9999, 9999}}, [&](VSS_OBJ& o) { o.pQ[3] = k2, o.pQ[4] = k2; });
    EXPECT_EQ(out[0].left[3], int16_t(-(k2 / 2) >> 4));
    EXPECT_EQ(out[0].right[3], int16_t((k2 / 2) >> 4));
    EXPECT_EQ(out[0].left[4], int16_t((k2 / 2 + 65536) >> 4));
}

TEST(VssFilter, TheCommittedMisalignmentModelIsTakenOutBetweenTheViewsOfCases) {
    // A committed misalignment dy = k0 + k1 y - k2 x (x, y from the frame
    // centre, the model the fit makes) through the decision that publishes
    // it and the split over the two views: at every point of the frame the
    // line the left view is read from less the right view's line is that
    // model's vertical disparity. A y-slope (k1) is a vertical scale between
    // the views and a x-slope (k2) a rotation. The coefficients are exact in
    // the outputs' Q12 terms; each view's translation keeps eighths of a
    // pixel, so the two views differ from the model by less than 1/8.
    struct Case {
        int32_t k0, k1, k2;  // Q16
    };
    const Case cases[] = {{3 * 65536, 0, 0}, {0, 65536 / 128, 0}, {0, 0, 65536 / 256}, {-65536, 65536 / 128, -65536 / 256}};
    for (const Case& c : cases) {
        Obj ob;
        int16_t left[6] = {}, right[6] = {};
        ASSERT_TRUE(on_board([&] {
            ASSERT_EQ(ob.setup(), 0);
            VSS_OBJ& o = ob.o;
            const int32_t k[3] = {c.k0, c.k1, c.k2};
            // Three agreeing estimates of this triple already committed it.
            for (int i = 0; i < 3; ++i) o.pMisNew[i] = o.pMisCand[i] = o.pMisCommitted[i] = k[i];
            o.bConverged = 1, o.nCounter = 1;
            stereoDecideMisalign(&o);
            ASSERT_EQ(0, memcmp(o.pMisCommitted, k, sizeof k));
            vss_publish_outputs(&o);
            memcpy(left, o.tOut.pLeft, sizeof left), memcpy(right, o.tOut.pRight, sizeof right);
        }).ok);
        auto line = [](const int16_t* t, double x, double y) { return t[3] / 4096.0 * x + t[4] / 4096.0 * y + t[5] / 8.0; };
        for (int y = 0; y <= 1080; y += 135)
            for (int x = 0; x <= 1920; x += 240) {
                const double model = (c.k0 + c.k1 * (y - 540.0) - c.k2 * (x - 960.0)) / 65536.0;
                EXPECT_NEAR(line(left, x, y) - line(right, x, y), model, 1.0 / 8)
                    << c.k0 << " " << c.k1 << " " << c.k2 << " at " << x << ", " << y;
            }
    }
}

TEST(VssFilter, EachEstimateIsTakenIntoTheCorrectionOnceWhateverPublishesIt) {
    // A pipe with both process operations publishes every frame twice on
    // one stabilisation estimate: the accumulated correction is the one of
    // a single publication, so the +-4 shake is still taken out; publications
    // without a new estimate (the stabilisation stopped, the convergence
    // going on) leave it where it is.
    std::vector<std::pair<int, int>> shake;
    for (int i = 0; i < 20; ++i) shake.push_back({i % 2 ? -4 : 4, i % 2 ? 2 : -2});
    const auto once = publish(shake, nullptr), twice = publish(shake, nullptr, 2);
    ASSERT_EQ(once.size(), twice.size());
    for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(twice[i].c0, once[i].c0) << i;
    for (size_t i = 1; i < twice.size(); ++i) {
        const int64_t moved = int64_t(shake[i].first) * 65536 - (twice[i].s0 - twice[i - 1].s0);
        EXPECT_LT(std::abs(moved), 65536) << i;
    }
    Obj ob;
    std::vector<int32_t> c0, c1;
    ASSERT_TRUE(on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        VSS_OBJ& o = ob.o;
        o.fx = o.fy = 1, o.pE[0] = 5 * 65536, o.pE[1] = -3 * 65536;
        vss_motion_filter(&o);
        for (int f = 0; f < 8; ++f) {
            vss_publish_outputs(&o);
            c0.push_back(o.pC[0]), c1.push_back(o.pC[1]);
        }
    }).ok);
    ASSERT_NE(c0[0], 0);
    ASSERT_NE(c1[0], 0);
    for (size_t f = 1; f < c0.size(); ++f) {
        EXPECT_EQ(c0[f], c0[0]) << f;
        EXPECT_EQ(c1[f], c1[0]) << f;
    }
}

TEST(VssFilter, TheCorrectionReturnsOverTenFramesAfterAnInvalidOne) {
    std::vector<std::pair<int, int>> mv = {{6, 0}, {6, 0}, {9999, 0}};
    for (int i = 0; i < 12; ++i) mv.push_back({0, 0});
    const auto out = publish(mv, nullptr);
    EXPECT_EQ(out[2].wx, 0);
    EXPECT_EQ(out[2].s0, out[1].s0) << "frozen";
    EXPECT_EQ(out[2].c0, out[1].c0) << "unchanged";
    const uint16_t weights[] = {26, 52, 78, 104, 130, 156, 182, 208, 234, 260, 260};
    int32_t s0 = out[2].s0;
    for (int i = 0; i < 11; ++i) {
        const Pub& p = out[size_t(3 + i)];
        EXPECT_EQ(p.wx, weights[i]) << i;
        s0 = int32_t(((256LL - weights[i]) * s0 + int64_t(weights[i]) * p.c0) >> 8);
        EXPECT_EQ(p.s0, s0) << i;
    }
}

}  // namespace
