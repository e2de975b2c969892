// The local tone curves on the coprocessor model: Bayer frames made here run
// through the weight table, the curves of the local pass and the curve
// application on both iMX engines, and every output sample is judged
// against the per-quad arithmetic worked out again on the processor; then
// the operation's plans and parameter checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "cpis_lib.h"
#include "cpis_ops.h"
#include "glbce_apply_ref.h"
#include "glbce_test_util.h"
#include "iss_irq.h"
#include "soc/memory.h"

using glbcetest::on_board;

namespace {

// The ISS interrupt state is reset before its init at the model's base, and the SIMCOP layer is
// set up last. Each test calls this inside its board run, ahead of the first operation.
void interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// box is the side, in samples, of the cells averaged into the luma that shapes the curves, not the
// size of a processing block; option is the Bayer phase.
struct Case {
    int width, height, bits, box, option;
};

// (One board for every case.)
TEST(GlbceApply, EverySampleEqualsTheQuadArithmetic) {
    // Each of the four Bayer phases appears once and each depth twice. 1944 is no multiple of 16,
    // so boxcar_luma makes 121 rows of cells and leaves the last 8 sample rows out of the
    // statistics, yet the output is still compared over the whole frame.
    const std::vector<Case> cases = {Case{1024, 768, 12, 8, 0}, Case{1024, 768, 10, 8, 3}, Case{2592, 1944, 12, 16, 1},
                                     Case{2592, 1944, 10, 16, 2}};
    std::vector<glbceref::Frame> frames;
    for (const Case& c : cases) frames.push_back(glbceref::make_frame(c.width, c.height, c.bits, c.option));
    std::vector<glbceref::Applied> applied(cases.size());
    // The board run only collects results, and the comparison follows on the processor. A case
    // that gives up early keeps the status of -1 that Applied starts with, so it fails the status
    // check below instead of being compared.
    auto r = on_board(
        [&] {
            interrupts();
            for (size_t k = 0; k < cases.size(); ++k) applied[k] = glbceref::apply_on_model(frames[k], cases[k].box);
        },
        true);
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(r.skipped.empty()) << r.skipped.front();
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const glbceref::Frame& f = frames[n];
        const glbceref::Applied& a = applied[n];
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.bits);
        ASSERT_EQ(a.status, 0) << name << r.console;
        ASSERT_EQ(a.out.size(), f.samples.size()) << name;
        // The reference keeps references to f and a and reads the weights, curves and gamma tables
        // the model really used, so both must stay unchanged while it lives.
        glbceref::Reference ref(f, a);
        // The output limit lies below the largest code. At 12 bits a quad whose largest gained
        // sample is 3900 needs no pull-back (3900 <= 4095), yet that sample comes out as 3800,
        // which is why the exact comparison below applies the limit too.
        const int limit = c.bits == 12 ? 3800 : 950;
        size_t bad = 0, exactMiss = 0, inRange = 0, changed = 0;
        int worst = 0, top = 0;
        size_t first = 0;
        const int W2 = c.width / 2, H2 = c.height / 2;
        // One flag per row and column of processing blocks, sized from the block that
        // GLBCE_localBlock gave.
        std::vector<int> rowsSeen(size_t(c.height / a.bh)), colsSeen(size_t(c.width / a.bw));
        for (int y = 0; y < H2; ++y)
            for (int x = 0; x < W2; ++x) {
                const glbceref::Quad q = ref.quad(x, y);
                for (int k = 0; k < 4; ++k) {
                    // Bit 1 of k picks the row and bit 0 the column within the quad. At width
                    // 1024, quad (3, 2) with k = 3 is row 5, column 7, so sample 5127.
                    const size_t i = size_t(2 * y + (k >> 1)) * size_t(c.width) + size_t(2 * x + (k & 1));
                    const int got = a.out[i], d = std::abs(got - q.out[k]);
                    top = std::max(top, got);
                    // The frame is applied out of place, so a difference from the input shows that
                    // the curves acted here. Samples that were never written would differ as well;
                    // the count of the 0xEEEE fill at the end rules those out.
                    if (got != f.samples[i]) {
                        ++changed;
                        rowsSeen[size_t(2 * y / a.bh)] = 1, colsSeen[size_t(2 * x / a.bw)] = 1;
                    }
                    // One code of difference is tolerated. bad is incremented only when d > 1, and
                    // first is set only while bad is still 0, so it keeps the earliest miss in
                    // quad order.
                    if (d > 1 && !bad++) first = i;
                    worst = std::max(worst, d);
                    // Within range there is no pull-back: the sample is the
                    // gained one exactly (factor 16).
                    if (q.largest <= f.maxCode) exactMiss += got != std::min(q.gained[k], limit);
                }
                // This counts quads, whereas the other counters count samples. It must end above
                // 0, or the exact comparison would have had nothing to compare.
                inRange += q.largest <= f.maxCode;
            }
        EXPECT_EQ(bad, 0u) << name << ": worst difference " << worst << ", first at sample " << first % c.width
                           << ", " << first / c.width;
        EXPECT_EQ(exactMiss, 0u) << name;
        EXPECT_GT(inRange, 0u) << name;
        EXPECT_LE(top, limit) << name;
        // A pass that merely copied its input could satisfy the limit, so at least a quarter of
        // the samples must differ from the source.
        EXPECT_GT(changed, f.samples.size() / 4) << name << ": the curves should change the frame";
        // Both engines' halves and every block row and column were written.
        EXPECT_EQ(std::count(rowsSeen.begin(), rowsSeen.end(), 0), 0) << name;
        EXPECT_EQ(std::count(colsSeen.begin(), colsSeen.end(), 0), 0) << name;
        // 0xEEEE is 61166, far above either output limit, so it cannot be a legitimate result.
        EXPECT_EQ(std::count(a.out.begin(), a.out.end(), 0xEEEE), 0) << name;
    }
}

// A frame of three zones (a few codes, the middle, near the top) through
// curves that double every level, with linear gamma tables of the caller's
// and the weight table filled by the operation itself: dark quads (the
// brightest gamma colour 1) keep a gain and their level, bright ones are
// pulled back, also past the 511 codes of excess the reciprocal table holds.
TEST(GlbceApply, DarkQuadsKeepTheirGainAndBrightOnesArePulledBack) {
    // The frame is 128 x 64 quads. Both depths use the same scene, so their results differ only
    // through the sample scale.
    const int W = 256, H = 128;
    const std::vector<int> depths = {12, 10};
    std::vector<glbceref::Frame> frames(depths.size());
    std::vector<glbceref::Applied> applied(depths.size());
    for (size_t n = 0; n < depths.size(); ++n) {
        const int bits = depths[n];
        glbceref::Frame& f = frames[n];
        f.width = W, f.height = H, f.bits = bits, f.option = 0, f.maxCode = (1 << bits) - 1;
        f.samples.resize(size_t(W * H));
        const int scale = bits == 12 ? 1 : 4;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t h = glbceref::hash(uint32_t(y * W + x));
                // The zone borders, 80 and 170, are even, so no quad mixes two zones. The dark
                // zone holds 16 to 31 at 12 bits and 4 to 7 at 10 bits; both reduce to 4 to 7 on
                // the gamma table's index and so to gamma colour 1. The bright zone ends at 2500 +
                // 1595 = 4095, the largest code.
                const int v = x < 80 ? 16 + int(h % 16) : x < 170 ? 200 + int(h % 1500) : 2500 + int(h % 1596);
                f.samples[size_t(y * W + x)] = uint16_t(v / scale);
            }
        glbceref::Applied& a = applied[n];
        // These values are set by hand because no local pass runs here. The spacing of 64 samples
        // is 32 quads, and the reference's node rule then gives 3 columns over 128 quads and 1 row
        // over 64. The same numbers go into the operation's parameters below and must agree with
        // them.
        a.perRow = 3, a.rows = 1, a.spacing = 64, a.bw = 32, a.bh = 8;
        a.curves.resize(3 * 256);
        // The added 2 keeps level 1 alive in the blend: its value of 4 at a weight of 64 gives (4
        // * 64) >> 8 = 1 from each curve, 4 in all, where a value of 2 would give 0 from each. All
        // three curves are equal, so the choice of nodes does not alter the result.
        for (int i = 0; i < 3 * 256; ++i) a.curves[size_t(i)] = uint8_t(std::min(255, 2 * (i % 256) + 2));
        a.gamma.resize(1024), a.invGamma.resize(1024);
        // The gamma luma is formed on a 10-bit scale, so the inverse of this 10-to-8-bit table is
        // the identity over 1024 entries.
        for (int i = 0; i < 1024; ++i) a.gamma[size_t(i)] = uint8_t(i >> 2), a.invGamma[size_t(i)] = int16_t(i);
    }
    // (One board for both.)
    auto r = on_board(
        [&] {
            interrupts();
            for (size_t n = 0; n < depths.size(); ++n) {
                glbceref::Applied& a = applied[n];
                const glbceref::Frame& f = frames[n];
                // The reference's signed table is handed over as unsigned 16-bit; its values of 0
                // to 1023 convert unchanged. The vector lives until after the operation is freed.
                std::vector<uint16_t> inv(a.invGamma.begin(), a.invGamma.end());
                    auto* frame = static_cast<uint16_t*>(VKMM_OSAL_Malloc(W * H * 2, 1, 32, 0, nullptr));
                    // Four one-byte weights for each 2 x 2 quad make one byte per sample, hence W
                    // * H.
                    auto* weights = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, nullptr));
                    memcpy(frame, f.samples.data(), size_t(W * H * 2));
                    // Cleared first, so the weights checked after the run can only come from the
                    // operation.
                    memset(weights, 0, size_t(W * H));
                    CPIS_BASE_PARAM base{};
                    base.ucInFormat[0] = CPIS_FMT_BAYER, base.ucInFormat[1] = CPIS_FMT_WEIGHTS;
                    base.ucOutFormat[0] = CPIS_FMT_BAYER;
                    base.tInBuf[0] = {uint32_t(uintptr_t(frame)), W};
                    base.tInBuf[1] = {uint32_t(uintptr_t(weights)), W};
                    // Input and output are the same buffer, so the operation works in place and
                    // the source survives only in f.samples, which the reference reads.
                    base.tOutBuf[0] = {uint32_t(uintptr_t(frame)), W};
                    base.ulRegionWidth = W, base.ulRegionHeight = H;
                    base.ulBlockWidth = uint32_t(a.bw), base.ulBlockHeight = uint32_t(a.bh);
                    base.usNumIn = 2, base.usNumOut = 1;
                    CPIS_TABLES_PARAM t{};
                    t.pWeightTable = weights, t.ucComputeWeights = 1, t.pToneCurves = a.curves.data();
                    t.usCurvesPerRow = 3, t.usCurveRows = 1, t.usGridSpacingX = t.usGridSpacingY = 64;
                    t.ucRowDivisor = 1, t.tonesCurvesDownsampleRatio = 1, t.ucWeightPrecision = 8;
                    t.usCustomGamma = 1, t.pGammaTable = a.gamma.data(), t.pInvGammaTable = inv.data(), t.usGammaSize = 1024;
                    t.ucBitDepth = uint8_t(f.bits);
                    CPIS_init();
                    CPIS_OPERATION* op = nullptr;
                    a.status = CPIS_applyTablesToImage(&op, &base, &t);
                    // The steps run only if the plan was built: buffers are attached first, then
                    // the first step and the rest, and the operation is freed before the run time
                    // is released. The status tells of the plan alone; the board's result and
                    // faults cover the run.
                    if (a.status == 0) {
                        CPIS_BUFFERS bufs{};
                        CPIS_buffersOf(&base, &bufs);
                        CPIS_setOperationBuffers(op, &bufs);
                        CPIS_runFirstStep(op);
                        CPIS_runRemainingSteps(op);
                        CPIS_freeOperation(op);
                    }
                    CPIS_releaseRunTime();
                    a.out.assign(frame, frame + W * H);
                    // The reference blends with a.weights, so the table the operation filled has
                    // to be copied out before its buffer is freed.
                    a.weights.assign(weights, weights + W * H);
                    VKMM_OSAL_Free(frame);
                    VKMM_OSAL_Free(weights);
            }
        },
        true);
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    for (size_t n = 0; n < depths.size(); ++n) {
        const int bits = depths[n];
        const glbceref::Frame& f = frames[n];
        const glbceref::Applied& a = applied[n];
        ASSERT_EQ(a.status, 0) << bits << r.console;
        // The weights the operation filled: bilinear over the cells of 32
        // quads (a quad at a cell's centre 64 each, at its corner 255, 0, 0, 0).
        const uint8_t* centre = &a.weights[4 * size_t(16 * 128 + 16)];
        EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{64, 64, 64, 64})) << bits;
        // Quad 32 of row 0 opens the second cell, so its offset within the cell is 0 both ways and
        // one node takes the whole weight, 255 being the most a byte holds.
        const uint8_t* corner = &a.weights[4 * size_t(0 * 128 + 32)];
        EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 0, 0, 0})) << bits;
        glbceref::Reference ref(f, a);
        size_t bad = 0, dark = 0, darkBlack = 0, pastTable = 0;
        int top = 0;
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                const glbceref::Quad q = ref.quad(x, y);
                for (int k = 0; k < 4; ++k) {
                    const int got = a.out[size_t(2 * y + (k >> 1)) * W + size_t(2 * x + (k & 1))];
                    bad += std::abs(got - q.out[k]) > 1;
                    top = std::max(top, got);
                    // With all samples at 20 (12 bits) and weights of 64, gamma luma 3 becomes 11,
                    // the gain is (11 * 16384) >> 8 = 704, and the output is (20 * 704) >> 8 = 55,
                    // not black.
                    if (q.V == 1) darkBlack += got == 0;
                }
                dark += q.V == 1;
                // Past 511 codes of excess the factor stops falling: at 12 bits it stays (228 *
                // 4095) >> 16 = 14 sixteenths, so a gained 6000 becomes 5250 and only the output
                // limit brings it to 3800.
                pastTable += q.largest - f.maxCode > 511;
            }
        EXPECT_EQ(bad, 0u) << bits;
        EXPECT_GT(dark, 0u) << bits;
        EXPECT_EQ(darkBlack, 0u) << bits << ": of " << dark << " quads whose brightest gamma colour is 1";
        EXPECT_GT(ref.pulledBack, 0u) << bits;
        // Codes at 10 bits are a quarter as large, and so is the excess, so reaching past the
        // table is demanded only at 12 bits.
        if (bits == 12) { EXPECT_GT(pastTable, 0u) << bits; }
        EXPECT_LE(top, bits == 12 ? 3800 : 950) << bits;
    }
}

// The plans and the parameter check, on small frames of 10 bits.
TEST(GlbceApply, PlansAndChecksOfCases) {
    // A null message marks a case that must succeed. Spacing 8 over a width of 312 gives 38 node
    // columns and over 320 gives 39; a height of 96 in blocks of 32 gives 3 block rows, the odd
    // count.
    struct Check {
        const char* what;
        uint32_t width, bw, bh, spacing, height;
        uint16_t perRow, rows;
        uint8_t divisor, ratio;
        int32_t status;
        const char* message;
    };
    // Block 32 x 32: Q 256, 7680 bytes of image buffers; 64 x 32: 15360.
    const std::vector<Check> cases = {
        {"32x32 fits", 256, 32, 32, 64, 128, 3, 1, 1, 1, 0, nullptr},
        {"64x32 breaks the image buffers", 256, 64, 32, 64, 128, 3, 1, 1, 1, -1, "Out of image buffer"},
        {"128x64 breaks both plans", 256, 128, 64, 64, 128, 3, 1, 1, 1, -1, "Out of coefficient memory"},
        {"38 node columns", 312, 8, 8, 8, 16, 38, 1, 1, 1, 0, nullptr},
        {"39 node columns", 320, 8, 8, 8, 16, 39, 1, 1, 1, -1, "number of tone curves too big"},
        {"odd block rows", 256, 32, 32, 64, 96, 3, 1, 1, 1, -1, "Number of rows of processing blocks is not even"},
        {"divisor 0 skips the row test", 256, 32, 32, 64, 96, 3, 1, 0, 1, 0, nullptr},
        {"block width not a multiple of 8", 256, 12, 8, 64, 128, 3, 1, 1, 1, -1,
         "Block size is not multiple of 16 bytes"},
        {"ratio 0", 256, 32, 32, 64, 128, 3, 1, 1, 0, -1, "tonesCurvesDownsampleRatio should be 1,2,4 or 8"},
        {"ratio 2", 256, 32, 32, 64, 128, 3, 1, 1, 2, -1, "only a tonesCurvesDownsampleRatio of 1"},
        {"spacing past the region", 256, 32, 32, 256, 128, 1, 1, 1, 1, -1, "leaves no grid nodes"},
    };
    for (const Check& k : cases) {
        // Neither starting value fits a failing case: 9 is no expected status, and built must turn
        // false, so both have to come from the call.
        int32_t st = 9;
        bool built = true;
        // Each case has a board of its own, so the message counts below cover that case's console
        // alone.
        auto r = on_board(
            [&] {
                interrupts();
                const uint32_t W = k.width, H = k.height;
                // The buffers stay unfilled because only the plan is built; no step is run on
                // them.
                auto* frame = static_cast<uint16_t*>(VKMM_OSAL_Malloc(W * H * 2, 1, 32, 0, nullptr));
                auto* weights = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, nullptr));
                std::vector<uint8_t> curves(size_t(k.perRow) * k.rows * 256, 0);
                CPIS_BASE_PARAM base{};
                base.ucInFormat[0] = CPIS_FMT_BAYER, base.ucInFormat[1] = CPIS_FMT_WEIGHTS;
                base.ucOutFormat[0] = CPIS_FMT_BAYER;
                base.tInBuf[0] = {uint32_t(uintptr_t(frame)), W};
                base.tInBuf[1] = {uint32_t(uintptr_t(weights)), W};
                base.tOutBuf[0] = {uint32_t(uintptr_t(frame)), W};
                base.ulRegionWidth = W, base.ulRegionHeight = H;
                base.ulBlockWidth = k.bw, base.ulBlockHeight = k.bh;
                base.usNumIn = 2, base.usNumOut = 1;
                CPIS_TABLES_PARAM t{};
                t.pWeightTable = weights, t.pToneCurves = curves.data();
                t.usCurvesPerRow = k.perRow, t.usCurveRows = k.rows;
                t.usGridSpacingX = t.usGridSpacingY = uint16_t(k.spacing);
                t.ucRowDivisor = k.divisor, t.tonesCurvesDownsampleRatio = k.ratio, t.ucWeightPrecision = 8;
                t.ucBitDepth = 10;
                CPIS_init();
                // Starting from a non-null pointer makes the check stricter: a failing call has to
                // set op to null itself for built to become false.
                CPIS_OPERATION* op = reinterpret_cast<CPIS_OPERATION*>(uintptr_t(1));
                st = CPIS_applyTablesToImage(&op, &base, &t);
                built = op != nullptr;
                if (op) CPIS_freeOperation(op);
                CPIS_releaseRunTime();
                VKMM_OSAL_Free(frame);
                VKMM_OSAL_Free(weights);
            },
            true);
        ASSERT_TRUE(r.ok) << k.what << r.console;
        EXPECT_EQ(st, k.status) << k.what << r.console;
        EXPECT_EQ(built, k.status == 0) << k.what;
        if (k.message) {
            // The message and the source path must each appear exactly once, so a refusal that is
            // reported twice or by another function fails too.
            EXPECT_EQ(r.count(k.message), 1u) << k.what << r.console;
            EXPECT_EQ(r.count("src/CPIS_applyTablesToImage"), 1u) << k.what << r.console;
        } else {
            EXPECT_EQ(r.count("[ERR="), 0u) << k.what << r.console;
        }
    }
}

}  // namespace
