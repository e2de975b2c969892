// The stabiliser's motion estimation on sums of real frames: a band-limited
// texture seen from known viewpoints, its row and column sums written by the
// board's ISP model with the sixteen settings (and equal to the sums taken
// directly); and the matching and clustering rules on sums and block
// vectors made for each rule.
#include <gtest/gtest.h>

#include "vidstab_test_util.h"

using vstest::Frame;
using vstest::isp_sums_of;
using vstest::isp_sums_of_view;
using vstest::on_board;
using vstest::params;
using vstest::Stab;
using vstest::sums_of;
using vstest::Texture;
using vstest::view;

namespace {

constexpr int W = 1920, H = 1080, kMargin = 64;

const Texture& texture() {
    static const Texture t(W + 2 * kMargin, H + 2 * kMargin, 7);
    return t;
}

std::vector<uint16_t> sums_at(const Stab& st, int ox, int oy) {
    return isp_sums_of_view(texture(), W, H, kMargin + ox, kMargin + oy, st.s.tSumsConfig);
}

// The ISP's row and column sums with the sixteen settings of a geometry are
// the sums the settings describe, summed directly, to the last entry: for
// frames of the texture, a flat frame at full scale and a ramp.
TEST(VidStabMotion, TheIspsSumsAreTheSumsOfTheSettings) {
    struct Geometry {
        int16_t h, w, scaleV, scaleH;
    };
    const Geometry geometries[] = {{1080, 1920, 1, 1}, {720, 1290, 1, 1}, {480, 640, 1, 1}, {120, 160, 1, 1}, {1080, 1920, 2, 1}};
    auto r = on_board([&] {
        for (const Geometry& g : geometries) {
            const VS_SUMS_CONFIG c = VidStab_SumsConfigFor(g.h, g.w, g.scaleV, g.scaleH);
            SCOPED_TRACE(std::to_string(g.w) + " x " + std::to_string(g.h) + " scales " + std::to_string(g.scaleV) + "," +
                         std::to_string(g.scaleH));
            Frame flat(g.w, g.h), ramp(g.w, g.h);
            std::fill(flat.y.begin(), flat.y.end(), 255);
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) ramp.y[size_t(y) * g.w + x] = uint8_t((x + 3 * y) & 0xFF);
            const Frame frames[] = {view(texture(), g.w, g.h, kMargin, kMargin), view(texture(), g.w, g.h, kMargin + 6, kMargin - 3),
                                    flat, ramp};
            for (const Frame& f : frames) {
                const auto want = sums_of(f, c), got = isp_sums_of(f, c);
                ASSERT_EQ(got.size(), size_t(c.aRow[0] * c.aRow[2] + c.aCol[0] * c.aCol[5]));
                ASSERT_EQ(got, want);
            }
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(VidStabMotion, GlobalShiftsOfATexture) {
    struct Case {
        int dx, dy;
        bool exact;  // a multiple of the decimation (3)
    };
    const Case cases[] = {{6, -3, true}, {-9, 6, true}, {0, 3, true}, {12, 0, true}, {4, -5, false}, {-7, 2, false}};
    auto r = on_board([&] {
        for (const Case& c : cases) {
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            const auto a = sums_at(st, 0, 0), b = sums_at(st, c.dx, c.dy);
            st.frame(a, a);  // the first pair only records
            st.frame(a, b);
            if (c.exact) {
                EXPECT_EQ(st.s.sMotionH, 4 * c.dx / 3) << c.dx << "," << c.dy;
                EXPECT_EQ(st.s.sMotionV, 4 * c.dy / 3) << c.dx << "," << c.dy;
            } else {
                EXPECT_LE(std::abs(st.s.sMotionH - 4.0 * c.dx / 3), 4.0) << c.dx << "," << c.dy;
                EXPECT_LE(std::abs(st.s.sMotionV - 4.0 * c.dy / 3), 4.0) << c.dx << "," << c.dy;
            }
            for (int b2 = 0; b2 < VIDSTAB_NB; ++b2) {
                EXPECT_EQ(st.s.psValidH[b2], 1) << b2;
                EXPECT_EQ(st.s.psValidV[b2], 1) << b2;
            }
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(VidStabMotion, AnObjectInOneBlockLeavesTheBackgroundsMotion) {
    auto r = on_board([&] {
        Stab st(params(H, W));
        ASSERT_EQ(st.init(), 0);
        const Texture object(300, 300, 99);
        // Block (1, 1) is the centre of the frame; the object covers most of
        // it and moves 9 pixels right and 9 down against the background,
        // which moves by (-6, +3).
        auto frame = [&](int ox, int oy, int objX, int objY) {
            Frame f = view(texture(), W, H, kMargin + ox, kMargin + oy);
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 300; ++x) f.y[size_t(objY + y) * W + objX + x] = object.at(x, y);
            return f;
        };
        const auto a = isp_sums_of(frame(0, 0, 800, 390), st.s.tSumsConfig);
        const auto b = isp_sums_of(frame(-6, 3, 809, 399), st.s.tSumsConfig);
        st.frame(a, a);
        st.frame(a, b);
        EXPECT_EQ(st.s.sMotionH, 4 * -6 / 3);
        EXPECT_EQ(st.s.sMotionV, 4 * 3 / 3);
        EXPECT_EQ(st.s.psMember[4], 0);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(VidStabMotion, IdenticalFlatAndFirstFrames) {
    auto r = on_board([&] {
        {
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            const auto a = sums_at(st, 0, 0);
            // The first pair: no estimate, the window at the centre.
            st.s.psMotionH[0] = 5;
            st.frame(a, sums_at(st, 9, 9));
            EXPECT_EQ(st.s.sFirstFrame, 0);
            EXPECT_EQ(st.s.tResult.asBlockH[0], 0);
            EXPECT_EQ(st.s.sCropX, 4 * st.s.sBoundH);
            EXPECT_EQ(st.s.tResult.sOffsetX, 4 * 192 * st.s.sOutWidth / W / 4);
            // Identical frames: zero motion, every block in the cluster.
            st.frame(a, a);
            EXPECT_EQ(st.s.sMotionH, 0);
            EXPECT_EQ(st.s.sMotionV, 0);
            for (int b = 0; b < VIDSTAB_NB; ++b) {
                EXPECT_EQ(st.s.psWeight[b], 1);
                EXPECT_EQ(st.s.psValidH[b], 1);
                EXPECT_EQ(st.s.psValidV[b], 1);
                EXPECT_GT(st.s.plSharpMin[b], 0);
            }
            // A still camera compensates nothing.
            EXPECT_EQ(st.s.usWeightH, 0);
        }
        {
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            Frame flat(W, H);
            std::fill(flat.y.begin(), flat.y.end(), 128);
            const auto a = isp_sums_of(flat, st.s.tSumsConfig);
            st.frame(a, a);
            st.frame(a, a);
            for (int b = 0; b < VIDSTAB_NB; ++b) {
                EXPECT_EQ(st.s.plSharpV[b], 0);
                EXPECT_EQ(st.s.plSharpH[b], 0);
                EXPECT_EQ(st.s.psValidH[b], 0);
            }
            EXPECT_EQ(st.s.usWeightV, 0);
            EXPECT_EQ(st.s.usWeightH, 0);
            EXPECT_EQ(st.s.sMotionH, 0);
            EXPECT_EQ(st.s.sMotionV, 0);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// SADs of every shift of one block, worked out again.
std::vector<uint32_t> sads(const std::vector<uint16_t>& cur, const std::vector<uint16_t>& ref, int b, int L, int R) {
    std::vector<uint32_t> out;
    for (int d = -R; d <= R; ++d) {
        uint32_t s = 0;
        for (int k = 0; k < L; ++k) s += uint32_t(std::abs(int(cur[size_t(b + k)]) - int(ref[size_t(b + k + d)])));
        out.push_back(s);
    }
    return out;
}

TEST(VidStabMotion, TiesAndTheRangesEdge) {
    // Column sums made for each rule (the row part a ramp); block 0's
    // horizontal match is checked against its SADs worked out again.
    struct Case {
        const char* what;
        std::function<uint16_t(int)> cur, ref;
    };
    const Case cases[] = {
        {"equal SADs, 0 among them", [](int) { return uint16_t(500); }, [](int) { return uint16_t(500); }},
        {"period 2: the odd shifts tie, the smallest wins", [](int k) { return uint16_t(k % 2 ? 900 : 100); },
         [](int k) { return uint16_t(k % 2 ? 100 : 900); }},
        {"period 3 offset by one", [](int k) { return uint16_t(k % 3 * 300); },
         [](int k) { return uint16_t((k + 1) % 3 * 300); }},
        {"true shift beyond the range: best at +R", [](int k) { return uint16_t(k * 20); },
         [](int k) { return uint16_t((k - 60) * 20 + 5000); }},
        {"true shift beyond the range: best at -R", [](int k) { return uint16_t(k * 20 + 5000); },
         [](int k) { return uint16_t((k + 60) * 20); }},
    };
    auto r = on_board([&] {
        for (const Case& c : cases) {
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            const int rowPart = 3 * st.s.sRows, cols = st.s.sCols;
            std::vector<uint16_t> cur(size_t(rowPart + 3 * cols)), ref(cur.size());
            for (int i = 0; i < rowPart; ++i) cur[size_t(i)] = ref[size_t(i)] = uint16_t(i * 7 % 1000);
            for (int i = 0; i < 3 * cols; ++i) {
                cur[size_t(rowPart + i)] = c.cur(i % cols);
                ref[size_t(rowPart + i)] = c.ref(i % cols);
            }
            st.s.psSumsIn = cur.data(), st.s.psSumsPrev = ref.data();
            st.s.psRowCur = cur.data(), st.s.psColCur = cur.data() + rowPart;
            st.s.psRowRef = ref.data(), st.s.psColRef = ref.data() + rowPart;
            VidStab_MatchProjections(&st.s);
            const std::vector<uint16_t> cc(cur.begin() + rowPart, cur.end()), rr(ref.begin() + rowPart, ref.end());
            const int R = st.s.sRangeH;
            const auto s = sads(cc, rr, st.s.sRangeH, st.s.sSegH, R);
            const uint32_t best = *std::min_element(s.begin(), s.end());
            int want = -R;
            while (s[size_t(want + R)] != best) ++want;
            if (s[size_t(R)] == best) want = 0;
            EXPECT_EQ(st.s.psMotionH[0], want) << c.what;
            int32_t sharp = 0;
            if (want > -R) sharp += int32_t(s[size_t(want - 1 + R)] - best);
            if (want < R) sharp += int32_t(s[size_t(want + 1 + R)] - best);
            EXPECT_EQ(st.s.plSharpH[0], sharp) << c.what;
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// Block vectors set directly, with every block sharp, through the clustering.
void cluster(Stab& st, const int16_t (&v)[9], const int16_t (&h)[9]) {
    st.s.sRestart = 1, st.s.sMinClusterSize = 2, st.s.sAvgMotionMax = 1000;
    for (int b = 0; b < VIDSTAB_NB; ++b) {
        st.s.psMotionV[b] = v[b], st.s.psMotionH[b] = h[b];
        st.s.plSharpV[b] = st.s.plSharpH[b] = 1 << 20;
    }
    VidStab_EstimateGlobalMotion(&st.s);
}

TEST(VidStabMotion, ClustersOfBlockVectors) {
    auto r = on_board([&] {
        {
            // No two blocks agree: no dominant cluster in any pass.
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            cluster(st, {-8, -6, -4, -2, 0, 2, 4, 6, 8}, {8, 6, 4, 2, 0, -2, -4, -6, -8});
            for (int b = 0; b < VIDSTAB_NB; ++b) {
                EXPECT_EQ(st.s.psValidV[b], 0);
                EXPECT_EQ(st.s.psValidH[b], 0);
                EXPECT_EQ(st.s.psWeight[b], 1);
            }
            EXPECT_EQ(st.s.usWeightV, 0);
            EXPECT_EQ(st.s.usWeightH, 0);
            EXPECT_EQ(st.s.sMotionV, 0);
            EXPECT_EQ(st.s.sMotionH, 0);
        }
        {
            // Seven blocks at (1, 1), two at (3, -3): the seven dominate, the
            // reported motion is the larger centre (smoothed: 51 x vector).
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            cluster(st, {1, 1, 3, 1, 1, 1, 3, 1, 1}, {1, 1, -3, 1, 1, 1, -3, 1, 1});
            EXPECT_EQ(st.s.sMotionV, 4);
            EXPECT_EQ(st.s.sMotionH, 4);
            EXPECT_EQ(st.s.psMember[2], 0);
            EXPECT_EQ(st.s.psMember[0], 1);
            EXPECT_EQ(st.s.sLargestV8, 3 * 51);
            EXPECT_EQ(st.s.sLargestH8, -3 * 51);
            EXPECT_EQ(st.s.usWeightV, 16384);
            EXPECT_EQ(st.s.usWeightH, 16384);
        }
        {
            // Vectors one pixel apart merge (below 281 in Q8); the mean rounds.
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            cluster(st, {2, 2, 2, 2, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
            for (int b = 0; b < VIDSTAB_NB; ++b) EXPECT_EQ(st.s.psValidV[b], 1) << b;
            EXPECT_EQ(st.s.sMotionV, 4 * 3);  // 23 / 9 = 2.56, rounded to 3
        }
        {
            // Beyond the limit (range - 2) a block is left out of the cluster.
            Stab st(params(H, W));
            ASSERT_EQ(st.init(), 0);
            const int16_t far = int16_t(st.s.sLimitH + 1);
            cluster(st, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, far, 1, 1, 1, 1});
            EXPECT_EQ(st.s.psValidH[4], 0);
            EXPECT_EQ(st.s.sMotionH, 4);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace
