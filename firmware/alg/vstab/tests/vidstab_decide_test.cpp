// The crop decision and the exposure proposal: the window's moves worked out
// from the motions, weights and dampings of each case, and the proposal of
// each case against its arithmetic.
#include <gtest/gtest.h>

#include "vidstab_test_util.h"

using vstest::on_board;
using vstest::params;
using vstest::Stab;

namespace {

// The expected numbers rest on this size: 1920 x 1080 is decimated by 3, so crop positions count
// quarters of a 3-pixel step.
constexpr int W = 1920, H = 1080;

// Runs VidStab_Decide alone on hand-set weight, motion and range. The window moves against the
// motion: from the centre 256, motions 8, 8, -20, 100 give 248, 240, 260, 160. Past an end the
// excess is dropped, not remembered: 106 - 150 stops at 0, and a later motion of -10 gives 10 at
// once.
TEST(VidStabDecide, WindowMovesOfCases) {
    struct Case {
        const char* what;
        uint16_t weight, dampBorder, dampCentre;
        int16_t range;
        std::vector<int16_t> motion;  // quarter pels, the same on both axes
        std::vector<int16_t> cropX;   // expected after each frame
    };
    // Boundary 192 / 3 = 64 decimated pixels: the window runs from 0 to 512
    // quarter pels, centre 256.
    const Case cases[] = {
        {"full weight, no damping: moves by the motion", 16384, 32768, 32768, 39, {8, 8, -20, 100}, {248, 240, 260, 160}},
        {"to the end of the range and held there", 16384, 32768, 32768, 39, {150, 150, 50, -10}, {106, 0, 0, 10}},
        {"and the other end", 16384, 32768, 32768, 39, {-150, -150, -150}, {406, 512, 512}},
        {"weight 0: the window stays", 0, 32768, 32768, 39, {40, -40, 100}, {256, 256, 256}},
        {"a motion above 4 x range is clamped", 16384, 32768, 32768, 5, {1000, -1000}, {236, 256}},
    };
    // An ASSERT inside this lambda returns from the lambda only, which is why the test checks r.ok
    // again after it.
    auto r = on_board([&] {
        for (const Case& c : cases) {
            VIDSTAB_OPEN_PARAMS p = params(H, W);
            p.usDampBorderH = p.usDampBorderV = c.dampBorder, p.usDampCentreH = p.usDampCentreV = c.dampCentre;
            Stab st(p);
            ASSERT_EQ(st.init(), 0);
            // Every expected crop assumes this boundary, so a different one ends the case here
            // instead of failing frame by frame.
            ASSERT_EQ(st.s.sBoundH, 64);
            for (size_t k = 0; k < c.motion.size(); ++k) {
                st.s.usWeightH = st.s.usWeightV = c.weight;
                st.s.sMotionH = st.s.sMotionV = c.motion[k];
                // The clamp is 4 x range because motion is in quarter pels: with range 5, a motion
                // of 1000 counts as 20 and 256 becomes 236.
                st.s.sFrameRangeH = st.s.sFrameRangeV = c.range;
                VidStab_Decide(&st.s);
                EXPECT_EQ(st.s.sCropX, c.cropX[k]) << c.what << " frame " << k;
            }
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// Covers the damped window in three stages on one state: random motions must keep it within 0 to 8
// x boundary, a still scene must bring it back from the edge, and the two extreme positions must
// give the extreme output offsets.
TEST(VidStabDecide, DampingPullsTowardTheCentreAndTheWindowStaysInRange) {
    auto r = on_board([&] {
        VIDSTAB_OPEN_PARAMS p = params(H, W);
        p.usDampBorderH = p.usDampBorderV = 26000, p.usDampCentreH = p.usDampCentreV = 32000;
        Stab st(p);
        ASSERT_EQ(st.init(), 0);
        std::mt19937 rng(5);
        for (int k = 0; k < 400; ++k) {
            // The weight runs from 0 to 16384 inclusive, where 16384 is full compensation.
            st.s.usWeightH = st.s.usWeightV = uint16_t(rng() % 16385);
            st.s.sMotionH = int16_t(int(rng() % 321) - 160), st.s.sMotionV = int16_t(int(rng() % 321) - 160);
            st.s.sFrameRangeH = st.s.sRangeH, st.s.sFrameRangeV = st.s.sRangeV;
            VidStab_Decide(&st.s);
            ASSERT_GE(st.s.sCropX, 0);
            ASSERT_LE(st.s.sCropX, 8 * st.s.sBoundH);
            ASSERT_GE(st.s.sCropY, 0);
            ASSERT_LE(st.s.sCropY, 8 * st.s.sBoundV);
        }
        // Without motion the window relaxes toward the centre.
        st.s.lPosH = 0;
        // Starting at the edge with zero motion leaves damping as the only thing that can move the
        // window.
        st.s.usWeightH = 16384, st.s.sMotionH = 0;
        int prev = 0;
        for (int k = 0; k < 20; ++k) {
            VidStab_Decide(&st.s);
            if (k == 0) {
                EXPECT_GT(st.s.sCropX, 0);
            }
            EXPECT_GE(st.s.sCropX, prev);
            // The centre is 4 x 64 = 256; together with the check above, the approach must be
            // steady and never overshoot.
            EXPECT_LE(st.s.sCropX, 4 * st.s.sBoundH);
            prev = st.s.sCropX;
        }
        // 2 x 64 = 128 is half the way from the edge to the centre, to be passed within the 20
        // frames.
        EXPECT_GT(prev, 2 * st.s.sBoundH);
        // The offsets at the two ends: 0 and twice the scaled boundary.
        std::vector<uint16_t> sums(3 * st.s.sRows + 3 * st.s.sCols, 0);
        // lPosH is the position with 15 fraction bits and sCropX its whole part, so the two are
        // set together. Marking the frame as first skips the motion estimate, so the position set
        // here is what reaches the offset.
        st.s.lPosH = 0, st.s.sCropX = 0, st.s.usWeightH = 0, st.s.sFirstFrame = 1;
        st.frame(sums, sums);
        EXPECT_EQ(st.s.tResult.sOffsetX, 0);
        // The previous call cleared sFirstFrame, so it is set again. The far end is 8 x 64 = 512
        // quarter pels.
        st.s.lPosH = 8 * st.s.sBoundH << 15, st.s.sCropX = int16_t(8 * st.s.sBoundH), st.s.sFirstFrame = 1;
        st.frame(sums, sums);
        // 512 quarter pels are 128 decimated pixels, or 384 = 2 x 192 input pixels, then scaled
        // from input width to output width.
        EXPECT_EQ(st.s.tResult.sOffsetX, 2 * 192 * st.s.sOutWidth / W);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(VidStabDecide, MtisProposalOfCases) {
    struct Case {
        const char* what;
        int16_t largestH8, largestV8;
        int32_t ag, dg, exp, maxAg, maxDg, minExp;
        MTIS_RESULT want;
        int32_t blur = -1, ratio = -1;  // the intermediates, where a case names them
    };
    // The wanted result reads status, analog gain, digital gain, exposure, expected motion; gains
    // have 256 as one. In the first case the gain 263 shortens the exposure to 13056 x 256 / 263 =
    // 12709. In the last the analog gain stops at 1024 and the digital gain of 329 supplies the
    // rest. Status 0 hands the input gains and exposure back unchanged.
    const Case cases[] = {
        {"2 pixels at the defaults", 512, 0, 256, 256, 13056, 12800, 256, 2560, {1, 263, 256, 12709, 2}, 791, 263},
        {"2 pixels from a diagonal (1.4, 1.4) rounds to 1, 1", 360, 360, 256, 256, 13056, 12800, 256, 2560,
         {0, 256, 256, 13056, 1}},
        {"a still camera", 0, 0, 256, 256, 13056, 12800, 256, 2560, {0, 256, 256, 13056, 0}},
        {"blur beyond the head-room", 40 * 256, 0, 256, 256, 13056, 12800, 256, 1000000, {0, 256, 256, 13056, 40}},
        {"exposure floored at the minimum", 20 * 256, 0, 256, 256, 13056, 12800, 256, 2560,
         {1, 2637, 256, 2560, 2}},
        {"analog gain capped, digital gain takes the rest", 10 * 256, 0, 256, 256, 13056, 1024, 1024, 256,
         {1, 1024, 329, 2536, 2}},
    };
    auto r = on_board([&] {
        for (const Case& c : cases) {
            VIDSTAB_OPEN_PARAMS p = params(H, W);
            p.lMaxAnalogGain = c.maxAg, p.lMaxDigitalGain = c.maxDg, p.lMinExposure = c.minExp;
            Stab st(p);
            ASSERT_EQ(st.init(), 0);
            // The largest motion is written directly, 256 to the pixel, so no frames need to be
            // matched first.
            st.s.sLargestH8 = c.largestH8, st.s.sLargestV8 = c.largestV8;
            st.s.lAnalogGainIn = c.ag, st.s.lDigitalGainIn = c.dg, st.s.lExposureIn = c.exp;
            VidStab_MtisDecide(&st.s);
            const MTIS_RESULT& g = st.s.tMtisResult;
            EXPECT_EQ(g.lStatus, c.want.lStatus) << c.what;
            EXPECT_EQ(g.lNewAnalogGain, c.want.lNewAnalogGain) << c.what;
            EXPECT_EQ(g.lNewDigitalGain, c.want.lNewDigitalGain) << c.what;
            EXPECT_EQ(g.lNewExposure, c.want.lNewExposure) << c.what;
            EXPECT_EQ(g.lExpectedMotion, c.want.lExpectedMotion) << c.what;
            if (c.blur >= 0) { EXPECT_EQ(st.s.lBlur, c.blur) << c.what; }
            if (c.ratio >= 0) { EXPECT_EQ(st.s.lRatio, c.ratio) << c.what; }
            // The minimum binds only a real proposal: the head-room case has a minimum of 1000000
            // and still returns its input exposure of 13056 with status 0.
            if (g.lStatus == 1) {
                EXPECT_GE(g.lNewExposure, c.minExp) << c.what;
            }
            EXPECT_LE(g.lNewAnalogGain, c.maxAg) << c.what;
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace
