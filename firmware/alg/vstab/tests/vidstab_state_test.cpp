// The stabiliser's initialisation: geometry, sums settings, search ranges,
// boundaries, start position and limits against the arithmetic of each
// frame size worked out by hand, and the carving of the three memories.
#include <gtest/gtest.h>

#include "vidstab_test_util.h"

using vstest::on_board;
using vstest::params;
using vstest::Stab;

namespace {

// Checks the decimations and the number of sums for each frame size. Columns and rows must split
// into three equal bands, so 1920 / 3 = 640 columns are cut to 636 = 3 x 212.
TEST(VidStabInit, GeometryOfFrameSizes) {
    struct Case {
        int16_t h, w;
        int16_t status, decH, decV, cols, rows;
    };
    // The two refused sizes expect the same geometry as the smallest frame: status 3 reports the
    // size, but the decimations and counts are filled in all the same.
    const Case cases[] = {
        {120, 160, 0, 1, 1, 156, 102},     // the smallest frame
        {120, 159, 3, 1, 1, 156, 102},     // one pixel too narrow
        {119, 160, 3, 1, 1, 156, 102},     // one line too short
        {1080, 1920, 0, 3, 3, 636, 354},   // 1920 / 640, heights matched to it
        {1080, 1290, 0, 2, 2, 636, 528},   // last step 10 pixels (0.8 %): 2, then 640 -> 636
        {720, 1280, 0, 2, 2, 636, 348},
    };
    auto r = on_board([&] {
        for (const Case& c : cases) {
            Stab st(params(c.h, c.w));
            // VidStab_Init is called directly and checked with EXPECT, so the geometry of a
            // refused frame is still compared.
            EXPECT_EQ(VidStab_Init(&st.s), c.status) << c.w << "x" << c.h;
            EXPECT_EQ(st.s.sDecH, c.decH) << c.w << "x" << c.h;
            EXPECT_EQ(st.s.sDecV, c.decV) << c.w << "x" << c.h;
            EXPECT_EQ(st.s.sCols, c.cols) << c.w << "x" << c.h;
            EXPECT_EQ(st.s.sRows, c.rows) << c.w << "x" << c.h;
            EXPECT_EQ(st.s.sShift, 0);
            EXPECT_EQ(st.s.sColsPerBand * 3, st.s.sCols);
            EXPECT_EQ(st.s.sRowsPerBand * 3, st.s.sRows);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    // The console gathers the output of all cases, so the messages are looked for once, after the
    // run.
    EXPECT_NE(r.console.find("Error 3: Frame size is too small!"), std::string::npos);
    EXPECT_NE(r.console.find("VS struct size is"), std::string::npos);
}

// Pins the sixteen settings for 1080p word for word, then checks that VidStab_SumsConfigFor gives
// the same words without a stabiliser state.
TEST(VidStabInit, SumsSettingsOf1080p) {
    auto r = on_board([&] {
        Stab st(params(1080, 1920));
        ASSERT_EQ(st.init(), 0);
        // The first eight words are the row sums' and the last eight the column sums': 3 vectors
        // of 354 entries over 212 columns each, and 3 vectors of 636 entries over 118 rows each,
        // all in steps of 3.
        const uint32_t want[16] = {3, 0, 354, 3, 0, 212, 3, 0, 3, 0, 118, 3, 0, 636, 3, 0};
        // Comparing the raw bytes also fixes the order of the fields, not just their values.
        EXPECT_EQ(0, memcmp(&st.s.tSumsConfig, want, sizeof want));
        // Sizes in bytes, two to a sum: 2 x 3 x 354 = 2124 for the rows and 2 x 3 x 636 = 3816 for
        // the columns.
        EXPECT_EQ(2 * st.s.sRowVectors * st.s.sRows, 2124);
        EXPECT_EQ(2 * st.s.sColVectors * st.s.sCols, 3816);
        // The same words for the caller's geometry, the state untouched.
        const int16_t cols = st.s.sCols;
        const VS_SUMS_CONFIG q = VidStab_SumsConfigFor(1080, 1920, 1, 1);
        EXPECT_EQ(0, memcmp(&q, want, sizeof want));
        const VS_SUMS_CONFIG q2 = VidStab_SumsConfigFor(480, 640, 1, 1);
        EXPECT_EQ(q2.aCol[5], 636u);  // 640 wide, decimation 1: 640 -> 636
        EXPECT_EQ(st.s.sCols, cols);
        // Scale factors 2 horizontally: decimations equal in the pipe's units.
        const VS_SUMS_CONFIG q3 = VidStab_SumsConfigFor(1080, 960, 1, 2);
        // With both scales at 1 these two steps are equal, 3 and 3 above. A horizontal factor of 2
        // halves the horizontal one, hence the doubling before the comparison.
        EXPECT_EQ(q3.aRow[6] * 2, q3.aRow[3]);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// Varies one group of opening parameters at a time around the 1080p defaults. A search range of -1
// selects a sixteenth of the sums, 354 / 16 = 22 and 636 / 16 = 39; a given range is divided by
// the decimation, 60 / 3 = 20. A boundary of 2 becomes 2 / 3 = 0 and is refused with status 4.
TEST(VidStabInit, BoundariesRangesAndLimits) {
    struct Case {
        const char* what;
        int16_t boundPels, boundLines, searchV, searchH;
        int32_t blur, ag, dg, minExp;
        int16_t status, rangeV, rangeH;
    };
    const Case cases[] = {
        {"defaults: a sixteenth", 192, 108, -1, -1, 3, 12800, 256, 2560, 0, 354 / 16, 636 / 16},
        {"given ranges / decimation", 192, 108, 30, 60, 3, 12800, 256, 2560, 0, 10, 20},
        {"boundary below the decimation", 2, 108, -1, -1, 3, 12800, 256, 2560, 4, 0, 0},
        {"lines below the decimation", 192, 2, -1, -1, 3, 12800, 256, 2560, 4, 0, 0},
        {"blur limit 0", 192, 108, -1, -1, 0, 12800, 256, 2560, 8, 22, 39},
        {"analog limit 0", 192, 108, -1, -1, 3, 0, 256, 2560, 8, 22, 39},
        {"digital limit 0", 192, 108, -1, -1, 3, 12800, 0, 2560, 8, 22, 39},
        {"negative exposure", 192, 108, -1, -1, 3, 12800, 256, -1, 8, 22, 39},
        {"exposure 0 is allowed", 192, 108, -1, -1, 3, 12800, 256, 0, 0, 22, 39},
    };
    auto r = on_board([&] {
        for (const Case& c : cases) {
            VIDSTAB_OPEN_PARAMS p = params(1080, 1920);
            p.sBoundPels = c.boundPels, p.sBoundLines = c.boundLines, p.sSearchV = c.searchV, p.sSearchH = c.searchH;
            p.lBlurLimit = c.blur, p.lMaxAnalogGain = c.ag, p.lMaxDigitalGain = c.dg, p.lMinExposure = c.minExp;
            Stab st(p);
            EXPECT_EQ(VidStab_Init(&st.s), c.status) << c.what;
            // The ranges of the status 4 cases are mere fillers in the table and are not compared.
            // Status 8 cases go on, since the rest of the state is set up for them too.
            if (c.status == 4) continue;
            EXPECT_EQ(st.s.sRangeV, c.rangeV) << c.what;
            EXPECT_EQ(st.s.sRangeH, c.rangeH) << c.what;
            EXPECT_EQ(st.s.sLimitH, c.rangeH - 2) << c.what;
            // The same limit with 7 fraction bits: for range 39 it is 37 x 128 = 4736.
            EXPECT_EQ(st.s.sLimitH8, (c.rangeH - 2) * 128) << c.what;
            // The start: the window at the centre of its range.
            EXPECT_EQ(st.s.sBoundH, c.boundPels / 3);
            EXPECT_EQ(st.s.sCropX, 4 * st.s.sBoundH);
            EXPECT_EQ(st.s.sCropY, 4 * st.s.sBoundV);
            // The centre 4 x boundary with 15 fraction bits: for 64 it is 256 x 32768 = 64 x
            // 131072. It has to agree with sCropX above.
            EXPECT_EQ(st.s.lPosH, st.s.sBoundH * (1 << 17));
            EXPECT_EQ(st.s.sAvgMotionH, st.s.sLimitH8);
            EXPECT_EQ(st.s.sAvgMotionMax, 0);
            EXPECT_EQ(st.s.sFirstFrame, 1);
            // A range is kept free at both ends so that a segment shifted by the full range still
            // lies within the sums: 39 + 3 x 186 + 39 = 636.
            EXPECT_EQ(st.s.sSegH, (636 - 2 * c.rangeH) / 3);
            // T counts the decimated pixels under one block's two matches, so both sharpness
            // thresholds grow with the block's area. The horizontal part for range 39 is 118 x 186
            // = 21948.
            const int32_t T = st.s.sColsPerBand * st.s.sSegV + st.s.sRowsPerBand * st.s.sSegH;
            EXPECT_EQ(st.s.lSharpLow, T / 20);
            EXPECT_EQ(st.s.lSharpHigh, 3 * T / 2);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    // Both boundaries give status 4; only the message tells which of them was too small.
    EXPECT_NE(r.console.find("Error 4: bounPels should be positive!"), std::string::npos);
    EXPECT_NE(r.console.find("Error 4: bounLines should be positive!"), std::string::npos);
}

// Checks how VidStab_CheckMemory carves the persistent, scratch and external blocks: first from
// bases at all four misalignments, then with one block at a time made too short.
TEST(VidStabMemory, NeedsWithinTheProvidersBlocksAndShortBlocksRefused) {
    auto r = on_board([&] {
        // Every base misalignment: the needs include the rounding.
        for (int skew = 0; skew < 4; ++skew) {
            Stab st(params(1080, 1920));
            // Initialisation has to come first, because the sizes needed depend on the number of
            // sums it works out.
            ASSERT_EQ(VidStab_Init(&st.s), 0);
            // The size shrinks as the base moves up, so the end of each block stays where it was.
            st.s.pPersistent = st.pers.data() + 1 + skew, st.s.ulPersistentSize = 299 - skew;
            st.s.pScratch = st.scr.data() + 1 + skew, st.s.ulScratchSize = 9999 - skew;
            st.s.pExternal = st.ext.data() + 1 + skew, st.s.ulExternalSize = 100;
            EXPECT_EQ(VidStab_CheckMemory(&st.s), 0) << skew;
            EXPECT_LE(st.s.lPersistentNeed, 291);
            EXPECT_LE(st.s.lScratchNeed, 7683);
            // The arrays take a multiple of 4 bytes, so the remainder is the padding in front: a
            // base one past a multiple of 4 needs 3 bytes, an aligned one none.
            EXPECT_EQ(st.s.lScratchNeed % 4, (4 - (uintptr_t(st.s.pScratch) & 3)) % 4);
            EXPECT_EQ(uintptr_t(st.s.plSharpV) % 4, 0u);
            EXPECT_EQ(uintptr_t(st.s.psSumsCur) % 4, 0u);
            // Every carved array inside its block.
            EXPECT_LE(reinterpret_cast<uint8_t*>(st.s.psMotionH + VIDSTAB_NB),
                      st.pers.data() + 1 + skew + st.s.lPersistentNeed);
            EXPECT_LE(reinterpret_cast<uint8_t*>(st.s.psMatrix + VIDSTAB_NB * VIDSTAB_NB),
                      st.scr.data() + 1 + skew + st.s.lScratchNeed);
            // 636 is the longer of the two vector lengths at 1080p, so room for three column
            // vectors is also room for three row vectors of 354.
            EXPECT_LE(reinterpret_cast<uint8_t*>(st.s.psSumsRef + 3 * 636),
                      st.scr.data() + 1 + skew + st.s.lScratchNeed);
        }
        struct Short {
            int which;
            int16_t status;
        };
        // Each entry pairs the block to shorten with its status; only that block's size is
        // changed, so the status must name the right one.
        for (const Short& c : {Short{0, 5}, Short{1, 6}, Short{2, 7}}) {
            Stab st(params(1080, 1920));
            ASSERT_EQ(VidStab_Init(&st.s), 0);
            st.s.pExternal = st.ext.data() + 1;
            if (c.which == 0) st.s.ulPersistentSize = 32 * VIDSTAB_NB - 1;
            // One byte short of 7632, the room for two arrays of 3 x 636 two-byte sums.
            if (c.which == 1) st.s.ulScratchSize = 4 * 3 * 636 - 1;
            if (c.which == 2) st.s.ulExternalSize = 2;
            EXPECT_EQ(VidStab_CheckMemory(&st.s), c.status);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_NE(r.console.find("Error 5: Not enough persistent memory!"), std::string::npos);
    EXPECT_NE(r.console.find("Error 6: Not enough scratch memory!"), std::string::npos);
    EXPECT_NE(r.console.find("Error 7: Not enough external memory!"), std::string::npos);
}

}  // namespace
