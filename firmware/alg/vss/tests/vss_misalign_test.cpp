// The misalignment estimation on rendered stereo pairs: every matched block
// against a brute-force SAD search of the same block and windows written
// here, the fit of a vertical offset, the acceptance of agreeing estimates
// and the edge cases of flat regions, window edges and too few points.
#include <gtest/gtest.h>

#include "vss_test_util.h"

using vsstest::Luma;
using vsstest::Obj;
using vsstest::on_board;

namespace {

constexpr int kW = 1920, kH = 1080, kw = 320, kh = 240;

// A view of the scene: the full-size picture and its small picture
// (nearest sampling), both also interleaved 4:2:2.
struct View {
    Luma full{kW, kH}, small{kw, kh};
    std::vector<uint8_t> full422, small422;
};

View make_view(const Luma& scene, int dy, bool flatRegion0 = false) {
    View v;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) v.full.at(x, y) = scene.at(x + 64, y + 128 + dy);
    if (flatRegion0)
        for (int y = 0; y < 420; ++y)
            for (int x = 0; x < 740; ++x) v.full.at(x, y) = 90;
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x) v.small.at(x, y) = v.full.at(x * 6 + 3, (y * 9) / 2 + 2);
    v.full422 = vsstest::to_422(v.full), v.small422 = vsstest::to_422(v.small);
    return v;
}

const Luma& scene() {
    static const Luma s = [] {
        // Coarser cells than the statistics tests: the small picture keeps texture.
        Luma l = vsstest::texture(kW + 128, kH + 256, 41);
        Luma fine = vsstest::texture(kW + 128, kH + 256, 42);
        for (size_t i = 0; i < l.px.size(); ++i) l.px[i] = uint8_t((l.px[i] * 3 + fine.px[i]) / 4);
        return l;
    }();
    return s;
}

void point_at(VSS_OBJ& o, const View& a, const View& b) {
    o.pFrames[0] = a.full422.data(), o.pFrames[1] = b.full422.data();
    o.pFrames[2] = a.small422.data(), o.pFrames[3] = b.small422.data();
    for (int k = 0; k < 4; ++k) o.pWorking[k] = o.pFrames[k];
}

// Brute force: the offset of the least SAD of the block of `first` at
// (px, py) against `second` at (px - x, py - y); (0, 0) wins ties, else the
// first in y-then-x order.
std::pair<int, int> brute(const Luma& first, const Luma& second, int px, int py, int bw, int bh, int xlo, int xhi,
                          int ylo, int yhi, int cx = 0, int cy = 0) {
    long best = -1;
    std::pair<int, int> at{xlo, ylo};
    for (int y = ylo; y <= yhi; ++y)
        for (int x = xlo; x <= xhi; ++x) {
            long sad = 0;
            for (int r = 0; r < bh; ++r)
                for (int c = 0; c < bw; ++c)
                    sad += std::abs(int(first.at(px + c, py + r)) - int(second.at(px + c - cx - x, py + r - cy - y)));
            if (best < 0 || sad < best || (sad == best && x == 0 && y == 0)) best = sad, at = {x, y};
        }
    return at;
}

TEST(VssMisalign, EveryMatchEqualsABruteForceSearchOfTheSameBlocks) {
    const View a = make_view(scene(), 0), b = make_view(scene(), 4);
    Obj ob;
    int points = 0, checked = 0;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        VSS_OBJ& o = ob.o;
        point_at(o, a, b);
        for (int k = 0; k < 9; ++k) o.pPointCount[k] = 0;
        int region = 0;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col, ++region) {
                smac_region_projections(&o, col, row);
                smac_block_texture(&o);
                smac_block_centre_dist(&o, col, row);
                const int n = vss_smac_peak_search(&o);
                std::vector<std::pair<int, int>> sel;
                for (int i = 0; i < n; ++i) sel.push_back({o.pSelCol[i], o.pSelRow[i]});
                smac_block_match(&o, col, row, region, n);
                int got = 0;
                for (const auto& s : sel) {
                    const int px = o.ox + o.mx + col * o.rw + s.first * o.bw, py = o.oy + o.my + row * o.rh + s.second * o.bh;
                    const int xlo = std::max(-o.Rc, -o.mx), xhi = std::min(o.Rc, o.mx);
                    const int ylo = std::max(-o.Rc, -o.my), yhi = std::min(o.Rc, o.my);
                    const auto c = brute(a.small, b.small, px, py, o.bw, o.bh, xlo, xhi, ylo, yhi);
                    if (c.second == ylo || c.second == yhi) continue;
                    const int cx = (c.first * o.kx) >> 10, cy = (c.second * o.ky) >> 10;
                    const int PX = o.OX + o.MX + col * o.RW + s.first * o.BW, PY = o.OY + o.MY + row * o.RH + s.second * o.BH;
                    const auto f = brute(a.full, b.full, PX, PY, o.BW, o.BH, std::max<int>(-o.Rf, -o.MX - cx),
                                         std::min<int>(o.Rf, o.MX - cx), std::max<int>(-o.Rf, -o.MY - cy),
                                         std::min<int>(o.Rf, o.MY - cy), cx, cy);
                    const int at = region * VSS_MAX_POINTS + got;
                    ASSERT_LT(got, int(o.pPointCount[region]));
                    EXPECT_EQ(o.pPtDx[at], cx + f.first) << region;
                    EXPECT_EQ(o.pPtDy[at], cy + f.second) << region;
                    EXPECT_EQ(o.pPtX[at], 2 * (PX + o.BW / 2) - kW - 2 * (cx + f.first));
                    EXPECT_EQ(o.pPtY[at], 2 * (PY + o.BH / 2) - kH - 2 * (cy + f.second));
                    ++got, ++checked;
                }
                EXPECT_EQ(got, int(o.pPointCount[region])) << region;
                points += o.pPointCount[region];
            }
    });
    ASSERT_TRUE(run.ok) << run.console;
    EXPECT_GE(points, 30);  // the texture gives most regions their five blocks
    EXPECT_EQ(checked, points);
}

struct Est {
    int32_t fresh[3], cand[3], committed[3];
    uint8_t converged;
    int16_t counter;
    uint32_t ret;
};

std::vector<Est> estimate(const View& a, const View& b, int runs, const std::function<void(VSS_OBJ&)>& prepare = nullptr) {
    Obj ob;
    std::vector<Est> out;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        if (prepare) prepare(ob.o);
        VSS_OBJ& o = ob.o;
        o.pFrames[0] = a.full422.data(), o.pFrames[1] = b.full422.data();
        o.pFrames[2] = a.small422.data(), o.pFrames[3] = b.small422.data();
        for (int i = 0; i < runs; ++i) {
            Est e;
            e.ret = smac_estimate(&o);
            memcpy(e.fresh, o.pMisNew, 12), memcpy(e.cand, o.pMisCand, 12), memcpy(e.committed, o.pMisCommitted, 12);
            e.converged = o.bConverged, e.counter = o.nCounter;
            EXPECT_EQ(e.ret, uint32_t(uintptr_t(&o.tOut)));
            EXPECT_EQ(o.tOut.aMisalign[0], e.committed[0]);
            EXPECT_EQ(o.tOut.aMisalign[3], e.cand[0]);
            EXPECT_EQ(o.pQ[1], e.committed[0]);
            EXPECT_EQ(o.pQ[4], e.committed[2]);
            out.push_back(e);
        }
    });
    EXPECT_TRUE(run.ok) << run.console;
    return out;
}

TEST(VssMisalign, AFourLineOffsetIsFittedAndTakenOverAfterThreeAgreeingEstimates) {
    const View a = make_view(scene(), 0), b = make_view(scene(), 4);
    const auto est = estimate(a, b, 9);
    ASSERT_EQ(est.size(), 9u);
    int32_t committed = 0, cand = 0;
    for (size_t i = 0; i < est.size(); ++i) {
        const Est& e = est[i];
        ASSERT_EQ(e.converged, 1) << i;
        EXPECT_NEAR(e.fresh[0], 4 * 65536, 4096) << i;
        EXPECT_LT(std::abs(e.fresh[1]), 65536 / 1000) << i;
        EXPECT_LT(std::abs(e.fresh[2]), 65536 / 1000) << i;
        // The candidate halves its way to each agreeing estimate.
        cand = int32_t((int64_t(cand) + e.fresh[0]) / 2);
        EXPECT_EQ(e.cand[0], cand) << i;
        if (i % 3 == 2) committed = int32_t((26LL * cand + 230LL * committed) >> 8);
        EXPECT_EQ(e.committed[0], committed) << i;
    }
    EXPECT_EQ(est[1].committed[0], 0);
    EXPECT_GT(est[2].committed[0], 0);
    // A candidate of exactly 4 pixels: 26/256 of it at the first acceptance.
    const auto exact = estimate(a, b, 3, [](VSS_OBJ& o) { o.pMisCand[0] = 4 * 65536; });
    const int32_t fresh = exact[0].fresh[0];
    // Every block of this pair matches 4 lines exactly, so the fit is exact.
    ASSERT_EQ(fresh, 4 * 65536);
    EXPECT_EQ(exact[2].committed[0], 26624);
    EXPECT_EQ(exact[2].committed[0], int32_t((26LL * exact[2].cand[0]) >> 8));
}

TEST(VssMisalign, IdenticalViewsFlatRegionsEdgesAndTooFewPointsOfCases) {
    // Identical views: nothing to correct.
    const View a = make_view(scene(), 0);
    for (const Est& e : estimate(a, a, 3)) {
        EXPECT_EQ(e.converged, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(e.fresh[k], 0);
            EXPECT_EQ(e.committed[k], 0);
        }
    }
    // A flat first region gives no point; the others still do.
    const View fa = make_view(scene(), 0, true), fb = make_view(scene(), 4, true);
    Obj ob;
    std::vector<uint16_t> counts;
    ASSERT_TRUE(on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        point_at(ob.o, fa, fb);
        smac_estimate_regions(&ob.o);
        counts.assign(ob.o.pPointCount, ob.o.pPointCount + 9);
    }).ok);
    EXPECT_EQ(counts[0], 0);
    EXPECT_GT(counts[4], 0);
    // 108 full lines are 24 small lines, the coarse window's edge: no block
    // gives a point, the fit is not made and the candidate takes the old
    // estimate back (counter 3).
    const View far = make_view(scene(), 108);
    const auto est = estimate(a, far, 1, [](VSS_OBJ& o) {
        o.pMisNew[0] = 123, o.pMisCand[0] = 999, o.nCounter = 1;
    });
    EXPECT_EQ(est[0].converged, 0);
    EXPECT_EQ(est[0].fresh[0], 123);
    EXPECT_EQ(est[0].cand[0], 123);
    EXPECT_EQ(est[0].counter, 3);
    EXPECT_EQ(est[0].committed[0], 0);
}

TEST(VssMisalign, TheFitOfPointsGivenByHand) {
    // Points of a known model dy = k0 + k1 Y - k2 X (X, Y doubled pixel
    // units), 45 of them, one far outlier. The last case has every point in
    // the upper part of the frame: the sum of Y (-45 x 1500) does not fit
    // 16 bits, and the fit must still find the model.
    struct Case {
        double k0, k1, k2;  // pixels, and per doubled pixel
        int yBase;
    };
    const Case cases[] = {{4, 0, 0, 0}, {-2, 0.004, 0, 0}, {1, 0, -0.003, 0}, {4, 0, 0, -1500}};
    for (const Case& c : cases) {
        Obj ob;
        int32_t k[3] = {};
        uint8_t conv = 0;
        ASSERT_TRUE(on_board([&] {
            ASSERT_EQ(ob.setup(), 0);
            VSS_OBJ& o = ob.o;
            for (int r = 0; r < 9; ++r) {
                o.pPointCount[r] = 5;
                for (int q = 0; q < 5; ++q) {
                    const int at = r * 5 + q;
                    const int X = -1700 + 380 * (r % 3) * 3 + 90 * q, Y = c.yBase + (c.yBase ? 120 : -900) + 200 * (r / 3) * 3 / 2 + 40 * q;
                    o.pPtX[at] = int16_t(X), o.pPtY[at] = int16_t(Y), o.pPtDx[at] = 0;
                    o.pPtDy[at] = int16_t(std::lround(c.k0 + c.k1 * Y - c.k2 * X));
                }
            }
            o.pPtDy[13] = 60;  // an outlier
            smac_fit_misalign(&o);
            memcpy(k, o.pMisNew, sizeof k);
            conv = o.bConverged;
        }).ok);
        EXPECT_EQ(conv, 1) << c.yBase;
        EXPECT_NEAR(k[0] / 65536.0, c.k0, 0.75) << c.k0 << " " << c.yBase;
        EXPECT_NEAR(k[1] / 65536.0, 2 * c.k1, 0.0015) << c.k1;  // doubled for pixel coordinates
        EXPECT_NEAR(k[2] / 65536.0, 2 * c.k2, 0.0015) << c.k2;
    }
}

TEST(VssMisalign, FewerThanSixPointsLeaveTheEstimateUnrefreshedOfCases) {
    // n exact points of a 3-line offset spread over the regions (at most
    // five a region), then the fit and the acceptance as the estimation
    // runs them, one agreeing estimate short of an acceptance. Below six
    // points no fit is made: the last estimate stays, the candidate takes
    // it back, the counter starts again at 3 and nothing is committed. Six
    // points are fitted, agree and are committed.
    for (int n = 1; n <= 6; ++n) {
        Obj ob;
        int32_t fresh = 0, cand = 0, committed = 0;
        int16_t counter = 0;
        uint8_t conv = 9;
        ASSERT_TRUE(on_board([&] {
            ASSERT_EQ(ob.setup(), 0);
            VSS_OBJ& o = ob.o;
            for (int r = 0; r < 9; ++r) o.pPointCount[r] = 0;
            for (int i = 0; i < n; ++i) {
                const int r = (2 * i) % 9, at = r * VSS_MAX_POINTS + o.pPointCount[r]++;
                o.pPtX[at] = int16_t(-1500 + 530 * i), o.pPtY[at] = int16_t(-800 + 170 * i + 90 * (i % 2) * i);
                o.pPtDx[at] = 0, o.pPtDy[at] = 3;
            }
            o.pMisNew[0] = 123, o.pMisNew[1] = o.pMisNew[2] = 0;
            o.pMisCand[0] = 999, o.pMisCand[1] = o.pMisCand[2] = 0;
            o.nCounter = 1;
            smac_fit_misalign(&o);
            stereoDecideMisalign(&o);
            fresh = o.pMisNew[0], cand = o.pMisCand[0], committed = o.pMisCommitted[0];
            counter = o.nCounter, conv = o.bConverged;
        }).ok);
        if (n < 6) {
            EXPECT_EQ(conv, 0) << n;
            EXPECT_EQ(fresh, 123) << n;
            EXPECT_EQ(cand, 123) << n;
            EXPECT_EQ(counter, 3) << n;
        } else {
            EXPECT_EQ(conv, 1) << n;
            // k0 has 1/16-pixel steps, each Cramer term truncated on its own.
            EXPECT_NEAR(fresh, 3 * 65536, 4096) << n;
            EXPECT_EQ(cand, (999 + fresh) / 2) << n;
            EXPECT_EQ(counter, 3) << n;
            EXPECT_EQ(committed, (26 * cand) >> 8) << n;
            continue;
        }
        EXPECT_EQ(committed, 0) << n;
    }
}

TEST(VssMisalign, EqualSadsPreferNoOffset) {
    // A textureless region in both views with its blocks chosen by hand:
    // every offset has the same SAD; (0, 0) wins, so the blocks give points
    // (the first offset in search order lies on the window's edge).
    const View a = make_view(scene(), 0, true);
    Obj ob;
    std::vector<int16_t> dx, dy;
    ASSERT_TRUE(on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        point_at(ob.o, a, a);
        ob.o.pPointCount[0] = 0;
        ob.o.pSelCol[0] = 0, ob.o.pSelRow[0] = 0, ob.o.pSelCol[1] = 1, ob.o.pSelRow[1] = 1;
        smac_block_match(&ob.o, 0, 0, 0, 2);
        dx.assign(ob.o.pPtDx, ob.o.pPtDx + ob.o.pPointCount[0]);
        dy.assign(ob.o.pPtDy, ob.o.pPtDy + ob.o.pPointCount[0]);
    }).ok);
    EXPECT_EQ(dx, (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(dy, (std::vector<int16_t>{0, 0}));
}

}  // namespace
