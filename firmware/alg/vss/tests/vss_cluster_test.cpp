// Projection matching and region clustering of the stabilisation step on
// boundary statistics made by the test: per-region displacements of the
// row-sum and column-sum segments, exclusions, the background choice with
// the previous frame's support, and the translation's rounding.
#include <gtest/gtest.h>

#include "vss_test_util.h"

using vsstest::Obj;
using vsstest::make_pair;
using vsstest::Motion;
using vsstest::on_board;
using vsstest::StatPair;

namespace {

struct Frame {
    int16_t dy[9], dx[9];
    uint16_t labComb[9], labRows[9], labCols[9], chosen[9], prevChosen[9];
    int32_t tx, ty;
    uint8_t fx, fy;
};

// The stabilisation step on a series of frames: the first call only raises
// the reset (the first frame has no estimate), then one step per pair.
std::vector<Frame> run_frames(Obj& ob, const std::vector<Motion>& motions) {
    std::vector<Frame> out;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        std::vector<StatPair> pairs;
        for (size_t f = 0; f < motions.size(); ++f) pairs.push_back(make_pair(ob.o, motions[f], 7 + uint32_t(f)));
        ob.o.pStat1 = pairs[0].cur.data(), ob.o.pStat2 = pairs[0].prev.data();
        vss_frame_step(&ob.o);
        for (const StatPair& p : pairs) {
            ob.o.pStat1 = p.cur.data(), ob.o.pStat2 = p.prev.data();
            vss_frame_step(&ob.o);
            Frame fr;
            memcpy(fr.dy, ob.o.pDy, sizeof fr.dy), memcpy(fr.dx, ob.o.pDx, sizeof fr.dx);
            memcpy(fr.labComb, ob.o.pLabComb, sizeof fr.labComb), memcpy(fr.labRows, ob.o.pLabRows, sizeof fr.labRows);
            memcpy(fr.labCols, ob.o.pLabCols, sizeof fr.labCols), memcpy(fr.chosen, ob.o.pChosen, sizeof fr.chosen);
            memcpy(fr.prevChosen, ob.o.pPrevChosen, sizeof fr.prevChosen);
            fr.tx = ob.o.pE[0], fr.ty = ob.o.pE[1], fr.fx = ob.o.fx, fr.fy = ob.o.fy;
            out.push_back(fr);
        }
    });
    EXPECT_TRUE(run.ok) << run.console;
    return out;
}

TEST(VssProjection, IdenticalBuffersGiveOneClusterOfNineAndNoMotion) {
    Obj ob;
    const auto frames = run_frames(ob, std::vector<Motion>(4));
    ASSERT_EQ(frames.size(), 4u);
    for (const Frame& f : frames) {
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(f.dy[k], 0);
            EXPECT_EQ(f.dx[k], 0);
            EXPECT_EQ(f.chosen[k], 1) << k;  // the combined pass chose all nine
        }
        EXPECT_EQ(f.tx, 0);
        EXPECT_EQ(f.ty, 0);
        EXPECT_EQ(f.fx, 1);
        EXPECT_EQ(f.fy, 1);
    }
}

TEST(VssProjection, DisplacementsExclusionsAndFlatRegionsOfCases) {
    // Sampling steps 3 at 1920 x 1080: Ry = 35 frame rows, Rx = 64 columns.
    struct Case {
        const char* what;
        int region, dy, dx;  // sampled units
        bool flat;
        bool rowsOut, colsOut;  // excluded from the row (and combined) / column passes
    };
    const Case cases[] = {
        {"small shift counted", 4, 2, -3, false, false, false},
        {"dy of 33 rows kept", 2, 11, 0, false, false, false},
        {"dy of 36 rows is at the range", 2, 12, 0, false, true, false},
        {"dx of 66 columns is at the range", 6, 0, -22, false, false, true},
        {"flat profile has no confidence", 5, 0, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Motion m;
        m.dy[c.region] = c.dy, m.dx[c.region] = c.dx, m.flat[c.region] = c.flat;
        Obj ob;
        const auto frames = run_frames(ob, {m});
        ASSERT_EQ(frames.size(), 1u);
        const Frame& f = frames[0];
        if (!c.flat) {
            EXPECT_EQ(f.dy[c.region], 3 * c.dy);
            EXPECT_EQ(f.dx[c.region], 3 * c.dx);
        }
        EXPECT_EQ(f.labRows[c.region] == VSS_EXCLUDED, c.rowsOut);
        EXPECT_EQ(f.labCols[c.region] == VSS_EXCLUDED, c.colsOut);
        EXPECT_EQ(f.labComb[c.region] == VSS_EXCLUDED, c.rowsOut || c.colsOut);
        for (int k = 0; k < 9; ++k)
            if (k != c.region) {
                EXPECT_EQ(f.labComb[k] == VSS_EXCLUDED, false) << k;
                EXPECT_EQ(f.dy[k], 0) << k;
                EXPECT_EQ(f.dx[k], 0) << k;
            }
    }
}

TEST(VssProjection, AForegroundMoverLeavesTheBackgroundAsTheTranslation) {
    // The background pans by 2 sampled columns (6 pixels) a frame; an object
    // crossing regions 0 and 1 moves by -6 sampled columns.
    Motion m;
    for (int k = 0; k < 9; ++k) m.dx[k] = 2;
    m.dx[0] = m.dx[1] = -6;
    Obj ob;
    const auto frames = run_frames(ob, std::vector<Motion>(5, m));
    for (const Frame& f : frames) {
        EXPECT_EQ(f.chosen[0], 0);
        EXPECT_EQ(f.chosen[1], 0);
        for (int k = 2; k < 9; ++k) EXPECT_EQ(f.chosen[k], 1) << k;
        EXPECT_EQ(f.tx, 6 * 65536);
        EXPECT_EQ(f.fx, 1);
    }
    // As large as the background: four regions each, the ninth flat. While
    // the mover's regions had no texture the background was chosen; when
    // the mover shows up standing still (a better margin than the background
    // panning by 24 pixels, and too far from it to merge) the previous
    // frame's support still keeps the background.
    Motion before, after;
    for (int k = 0; k < 9; ++k) before.dx[k] = after.dx[k] = 8;
    for (int k : {0, 1, 3, 4}) before.flat[k] = true, after.dx[k] = 0;
    before.flat[8] = after.flat[8] = true;
    Obj ob2;
    const auto f2 = run_frames(ob2, {before, before, after, after});
    ASSERT_EQ(f2.size(), 4u);
    for (const Frame& f : f2) {
        for (int k : {2, 5, 6, 7}) EXPECT_EQ(f.chosen[k], 1) << k << " frame " << (&f - &f2[0]) << " tx " << f.tx << " dx " << f.dx[k] << " lab " << f.labComb[k] << "," << f.labCols[k];
        for (int k : {0, 1, 3, 4, 8}) EXPECT_EQ(f.chosen[k], 0) << k;
        EXPECT_EQ(f.tx, 24 * 65536);
    }
}

TEST(VssProjection, NoClusterChosenClearsBothFlagsAndResetsTheSupport) {
    // Three textured regions, each moving its own way (further apart than
    // the merge threshold of 18 pixels); the other six flat.
    Motion m;
    for (int k = 0; k < 9; ++k) m.flat[k] = true;
    const int regs[3] = {0, 4, 8}, dys[3] = {-7, 0, 7}, dxs[3] = {-14, 0, 14};
    for (int i = 0; i < 3; ++i) m.flat[regs[i]] = false, m.dy[regs[i]] = dys[i], m.dx[regs[i]] = dxs[i];
    Motion still;
    Obj ob;
    const auto frames = run_frames(ob, {still, m});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].fx, 1);
    EXPECT_EQ(frames[0].fy, 1);
    EXPECT_EQ(frames[1].fx, 0);
    EXPECT_EQ(frames[1].fy, 0);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(frames[1].chosen[k], 0);
        EXPECT_EQ(frames[1].prevChosen[k], 1);
    }
    // The translation keeps its last value while its flag is clear.
    EXPECT_EQ(frames[1].tx, frames[0].tx);
}

TEST(VssProjection, TheMeanDisplacementRoundsHalfAwayFromZero) {
    // Four regions 3 rows (one sampled row) from the other four merge into
    // one cluster of eight (3 rows is inside the 18-row threshold); the
    // ninth is flat. Their mean is +-1.5 rows.
    struct Case {
        int step;
        int32_t want;
    };
    for (const Case& c : {Case{-1, -2}, Case{1, 2}}) {
        Motion m;
        for (int k : {0, 1, 2, 3}) m.dy[k] = c.step;
        m.flat[8] = true;
        Obj ob;
        const auto frames = run_frames(ob, {m});
        ASSERT_EQ(frames.size(), 1u);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(frames[0].chosen[k], 1) << k;
        EXPECT_EQ(frames[0].ty, c.want * 65536) << c.step;
        EXPECT_EQ(frames[0].fy, 1);
    }
}

}  // namespace
