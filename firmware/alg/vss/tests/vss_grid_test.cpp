// The object's set-up: the statistics grid and its descriptor for frame
// sizes and ratio factors, the frame-size and margin checks, the small-frame
// block grid and the persistent block's accounting.
#include <gtest/gtest.h>

#include "vss_test_util.h"

using vsstest::Obj;
using vsstest::on_board;
using vsstest::Sizes;

namespace {

TEST(VssGrid, StepsVectorLengthsShiftAndDescriptorOfCases) {
    struct Case {
        uint16_t V, H, A, B;
        int err, sh, sv, nh, nv, s;
    };
    const Case cases[] = {
        {1080, 1920, 1, 1, 0, 3, 3, 636, 354, 0},
        {720, 1280, 1, 1, 0, 2, 2, 636, 348, 0},
        {480, 700, 1, 1, 0, 1, 1, 636, 462, 0},   // the second step of 700 covers 8 %: one step
        {1944, 2592, 1, 1, 0, 4, 4, 636, 480, 0},  // the largest frame passes
        {1945, 2592, 1, 1, 2, -1, -1, -1, -1, -1},
        {119, 640, 1, 1, 3, -1, -1, -1, -1, -1},
        {1944, 2593, 1, 1, 2, -1, -1, -1, -1, -1},
        {480, 159, 1, 1, 3, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        Sizes z;
        z.V = c.V, z.H = c.H, z.A = c.A, z.B = c.B;
        Obj ob(z);
        std::vector<uint32_t> desc;
        const auto run = on_board([&] {
            vss_grid_config(&ob.o);
            desc.assign(ob.o.aGridAnswer, ob.o.aGridAnswer + 16);
        });
        ASSERT_TRUE(run.ok) << run.console;
        SCOPED_TRACE(testing::Message() << c.H << " x " << c.V);
        EXPECT_EQ(ob.o.nError, c.err);
        if (c.err) {
            EXPECT_EQ(run.count("Frame size V " + std::to_string(c.V) + " H " + std::to_string(c.H)), 1u);
            continue;
        }
        EXPECT_EQ(ob.o.sh, c.sh);
        EXPECT_EQ(ob.o.sv, c.sv);
        EXPECT_EQ(ob.o.nh, c.nh);
        EXPECT_EQ(ob.o.nv, c.nv);
        EXPECT_EQ(ob.o.s, c.s);
        const std::vector<uint32_t> want = {3, 0, uint32_t(c.nv), uint32_t(c.sv), 0, uint32_t(c.nh / 3), uint32_t(c.sh),
                                            uint32_t(c.s), 3, 0, uint32_t(c.nv / 3), uint32_t(c.sv), 0, uint32_t(c.nh),
                                            uint32_t(c.sh), uint32_t(c.s)};
        EXPECT_EQ(desc, want);
        // The vectors fit the frame: the last sampled row and column are inside.
        EXPECT_LT((c.nv - 1) * c.sv, c.V - 16);
        EXPECT_LT((c.nh - 1) * c.sh, c.H);
    }
    // The case written out in full.
    Obj ob;
    ASSERT_TRUE(on_board([&] { vss_grid_config(&ob.o); }).ok);
    const uint32_t full[16] = {3, 0, 354, 3, 0, 212, 3, 0, 3, 0, 118, 3, 0, 636, 3, 0};
    EXPECT_EQ(0, memcmp(ob.o.aGridAnswer, full, sizeof full));
}

TEST(VssGrid, RatioFactorsMakeTheStepsKeepTheirRatio) {
    // A packed frame sub-sampled 2:1 horizontally: the horizontal step is
    // half the vertical one, so the sampled grid is square in the scene.
    struct Case {
        uint16_t V, H, A, B;
    };
    for (const Case& c : {Case{1080, 1920, 2, 1}, Case{1080, 960, 1, 2}, Case{720, 1280, 1, 3}}) {
        Sizes z;
        z.V = c.V, z.H = c.H, z.A = c.A, z.B = c.B;
        Obj ob(z);
        ASSERT_TRUE(on_board([&] { vss_grid_config(&ob.o); }).ok);
        EXPECT_EQ(ob.o.nError, 0);
        EXPECT_EQ(c.B * ob.o.sh, c.A * ob.o.sv) << c.H << "x" << c.V << " A " << c.A << " B " << c.B;
        EXPECT_EQ(ob.o.nh % 6, 0);
        EXPECT_EQ(ob.o.nv % 6, 0);
        EXPECT_LE(255 * std::max(ob.o.nh / 3, ob.o.nv / 3) >> ob.o.s, 65535);
    }
}

TEST(VssSetup, MarginsBlocksRangesAndMemoryOfCases) {
    struct Case {
        Sizes z;
        int err;
    };
    Sizes zero = Sizes();
    zero.mH = 0;
    Sizes zeroV = Sizes();
    zeroV.mV = 0;
    Sizes wide = Sizes();
    wide.mH = 60;
    for (const Case& c : {Case{Sizes(), 0}, Case{zero, 4}, Case{zeroV, 4}, Case{wide, 5}}) {
        Obj ob(c.z);
        const auto run = on_board([&] { ob.setup(); });
        ASSERT_TRUE(run.ok) << run.console;
        EXPECT_EQ(ob.o.nError, c.err) << run.console;
        if (c.err == 4) {
            // The configuration stops at the margin: nothing after it is set.
            EXPECT_EQ(ob.o.Ry, 0);
            EXPECT_EQ(ob.o.rw, 0);
            EXPECT_EQ(ob.o.aDamp[0], 0);
            EXPECT_EQ(run.count("should be positive!"), 1u);
            EXPECT_EQ(run.count("AlgConfig Complete"), 0u);
        }
        if (c.err == 5) {
            EXPECT_EQ(run.count("MCmaxH MCmaxV too large"), 1u);
            EXPECT_EQ(ob.o.Rc, 0);
        }
    }
    Obj ob;
    const auto run = on_board([&] { EXPECT_EQ(ob.setup(), 0); });
    ASSERT_TRUE(run.ok) << run.console;
    const VSS_OBJ& o = ob.o;
    EXPECT_EQ(o.bounPels, 384);
    EXPECT_EQ(o.bounLines, 216);
    EXPECT_EQ(o.rw, 84);
    EXPECT_EQ(o.rh, 64);
    EXPECT_EQ(o.bx, 5);
    EXPECT_EQ(o.by, 5);
    EXPECT_EQ(o.bw, 16);
    EXPECT_EQ(o.bh, 12);
    EXPECT_EQ(o.R, 24);
    EXPECT_EQ(o.Rc, 24);
    EXPECT_EQ(o.kx, 6144);  // 1920 / 320 in Q10
    EXPECT_EQ(o.ky, 4608);  // 1080 / 240
    EXPECT_EQ(o.Rf, 7);
    EXPECT_EQ(o.Ry, 35);
    EXPECT_EQ(o.Rx, 64);
    EXPECT_EQ(o.nOutlierLimit, 22);
    EXPECT_EQ(o.nTextureThr, 6u * 16 * 12);
    EXPECT_EQ(o.bFirstFrame, 1);
    EXPECT_EQ(o.bReset, 0);
    EXPECT_EQ(o.nCounter, 3);
    EXPECT_EQ(o.wx, 256);
    EXPECT_EQ(o.fx, 0);  // the validity flags start clear
    EXPECT_EQ(o.fy, 0);
    // The persistent block holds every working array, and the largest frame
    // with its grid still fits.
    EXPECT_GT(o.nMemPersistent, 0u);
    EXPECT_LE(o.nMemPersistent, VSS_PERSISTENT_SIZE);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(o.pWinBuf);
    EXPECT_LE(end - ob.persistent.data(), ptrdiff_t(VSS_PERSISTENT_SIZE));
    Sizes big;
    big.V = 1944, big.H = 2592, big.FW = 2592, big.FH = 1944;
    Obj large(big);
    ASSERT_TRUE(on_board([&] { EXPECT_EQ(large.setup(), 0); }).ok);
    EXPECT_LE(large.o.nMemPersistent, VSS_PERSISTENT_SIZE);
    // A persistent block too small is refused with error 5, traced twice.
    Obj small;
    small.o.nPersistentSize = 2000;
    const auto r2 = on_board([&] { small.setup(); });
    EXPECT_EQ(small.o.nError, 5);
    EXPECT_EQ(r2.count("Not enough persistent memory!"), 2u);
}

}  // namespace
