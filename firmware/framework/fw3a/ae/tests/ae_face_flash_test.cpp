// Face priority and flash exposure against hand-worked values: the face
// bands, zones of narrow faces and of many faces, the calculation mode that
// keeps the required total; the preflash knee, the main-flash measurement of
// an unlit frame, its bound by the preview capture total and the report.
#include <random>

#include "ae_fixture.h"

namespace {

using namespace ae_test;

// A grid of 16 columns and 32 rows with 64 pixels a paxel, exposed for 10000 us. Processing clears
// faceDataFlag, so a frame used a second time needs the flag set again.
AeInput face_frame(const std::vector<uint16_t>& stats) {
    AeInput in = input(&stats, 16, 32, 64, 10000, 0);
    in.facePriority = 1;
    in.faceDataFlag = 1;
    return in;
}

// Puts the camera on the fixed target, which makes the expected exposure a plain ratio of target
// to measured level. The calculation mode defaults to 0; the main-flash test passes 7.
void fixed(AeInstance* a, uint8_t calc = 0) {
    Cam3AExposureConfig c = config();
    c.calculationMode = calc;
    a->lib.targetMode = 0;
    auto_exposure_control(a, &c);
}

TEST(AeFaces, AFirstFaceOfWidthZeroGivesTheFixedTargetExposure) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        fixed(a);
        // A paxel's sum divided by its 64 pixels gives 128 on the 10-bit scale, and a quarter of
        // that is the level, 32. The other frames follow the same rule: 800 gives 200 and 160
        // gives 40.
        auto stats = uniform_stats(16 * 32, 128 * 64, 128 * 64, 128 * 64);  // level 32
        AeInput in = face_frame(stats);
        in.faceCount = 3;
        // The second face is valid, yet the zero width of the first leaves no face counted and no
        // zone.
        in.faces[0] = {10, 10, 0, 50};
        in.faces[1] = {100, 100, 50, 50};
        ASSERT_EQ(auto_exposure_process(a, &in, nullptr) , -1);
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->face.count, 0u);
        EXPECT_EQ(a->faceLib.zoneCount, 0u);
        // Totals are time multiplied by a gain with 8 fractional bits: twice 10000 us at unity
        // gain is 256 x 20000.
        EXPECT_EQ(a->stab.required, 256u * 20000) << "64 / 32 of 10000 us";
        EXPECT_EQ(in.faceDataFlag, 0) << "cleared once copied";
        auto_exposure_delete(a);
    });
}

TEST(AeFaces, OneFaceClampsTheFrameLuminanceIntoItsBand) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        AeFaceLib& l = a->faceLib;
        // With a face luminance of 100, the 60 and 260 act as limits in 256ths: 100 x 260 / 256 =
        // 101 and 100 x 60 / 256 = 23. A frame at 150 is pulled down to 101, one at 10 is raised
        // to 23, and one at 60 is already inside and stays.
        AeFaceSettings s{64, 40, 280, 60, 260, 52};
        for (auto [frame, want] : std::vector<std::pair<uint32_t, uint32_t>>{{150, 101}, {10, 23}, {60, 60}}) {
            // The result overwrites the frame luminance that was read, so every case starts from a
            // cleared library.
            memset(&l, 0, sizeof l);
            l.zoneCount = 1;
            l.zoneMask = 1;
            l.measures[0].luma = 100;
            l.frameLuma = frame;
            ft_calc_exp_change(&l, &s);
            EXPECT_EQ(l.frameLuma, want) << frame;
        }
        uint32_t lo = 0, hi = 0;
        // The bands 10 to 50 and 60 to 90 do not overlap; the limits returned are the gap between
        // them, 50 to 60.
        AeFaceLimit two[2] = {{0, 10, 50}, {1, 60, 90}};
        get_best_face_limits(two, 2, &lo, &hi);
        EXPECT_EQ(lo, 50u);
        EXPECT_EQ(hi, 60u);
        // Through process: a dark face against a bright background (level
        // 200) brings the luminance the exposure follows down to the face's
        // band.
        fixed(a);
        auto stats = uniform_stats(16 * 32, 800 * 64, 800 * 64, 800 * 64);
        // The index runs along the rows of 16 columns, so i / 16 is the row and i % 16 the column.
        // Each paxel takes ten entries, of which the first four are darkened.
        for (uint32_t i = 0; i < 16 * 32; ++i)
            if (i / 16 >= 8 && i / 16 < 16 && i % 16 >= 4 && i % 16 < 8)
                for (int k = 0; k < 4; ++k) stats[10 * i + k] = 160 * 64;  // level 40
        AeInput in = face_frame(stats);
        in.faceCount = 1;
        // The expected zone agrees with coordinates in 256ths of the frame: 64 x 16 / 256 = column
        // 4 and 64 x 32 / 256 = row 8.
        in.faces[0] = {64, 64, 64, 64};  // columns 4-7, rows 8-15
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->faceLib.zones[0].firstCol, 4u);
        EXPECT_EQ(a->faceLib.zones[0].cols, 4u);
        EXPECT_EQ(a->faceLib.zones[0].firstRow, 8u);
        EXPECT_EQ(a->faceLib.zones[0].rows, 8u);
        // The zone takes its last column and row inclusive, so its
        // luminance lies a little above the face's 40.
        uint32_t face = a->faceLib.measures[0].luma;
        EXPECT_GE(face, 40u);
        EXPECT_LT(face, 100u);
        // The background of 200 lies above the band, so the level ends on the upper limit. The
        // bound of 100 on the face keeps that limit at 101 or less.
        EXPECT_EQ(a->faceOutput.level, (260 * face) >> 8);
        EXPECT_EQ(a->stab.averageLevel, a->faceOutput.level);
        // The ratio is truncated before it is multiplied by the time. A level of 50, for instance,
        // gives 64 x 256 / 50 = 327 and a total of 3270000, so the order of the operations matters
        // to the exact comparison.
        EXPECT_EQ(a->stab.required, (64u * 256 / a->faceOutput.level) * 10000) << "the fixed-target ratio of the band's level";
        auto_exposure_delete(a);
    });
}

TEST(AeFaces, ZonesOfManyFacesAndOfAFaceInsideOnePaxel) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        fixed(a);
        auto stats = uniform_stats(16 * 32, 128 * 64, 128 * 64, 128 * 64);
        AeInput in = face_frame(stats);
        // The count asks for 35 faces, and the loop fills as many as the input array holds. Zones
        // stop at 10, taken in input order, while the reported count stays 35.
        in.faceCount = 35;
        for (uint32_t i = 0; i < AE_INPUT_FACES; ++i) in.faces[i] = {i * 7, i * 7, 20, 20};
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->faceLib.zoneCount, 10u);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(a->face.faces[i].left, i * 7);
        EXPECT_EQ(a->face.count, 35u);
        // A face narrower than a paxel inside one paxel column: one column,
        // one row.
        AeFaceBlock fb{};
        fb.count = 1;
        // With paxels 16 wide and 8 high in face units, the span 33 to 36 stays inside column 2
        // and row 4. Its scaled width, 3 x 16 / 256, truncates to 0, so the zone must be raised to
        // one paxel.
        fb.faces[0] = {33, 33, 3, 3};
        AeFaceInput fi{};
        fi.faces = &fb;
        fi.hCount = 16;
        fi.vCount = 32;
        AeFaceLib lib{};
        ft_fill_zone_zoords(&fi, &lib);
        EXPECT_EQ(lib.zones[0].cols, 1u);
        EXPECT_EQ(lib.zones[0].rows, 1u);
        EXPECT_LT(lib.zones[0].firstCol, 16u);
        // A face at the right edge is kept inside the grid.
        fb.faces[0] = {250, 0, 100, 100};
        ft_fill_zone_zoords(&fi, &lib);
        EXPECT_LE(lib.zones[0].firstCol + lib.zones[0].cols, 16u);
        auto_exposure_delete(a);
    });
}

TEST(AeFaces, MainFlashModeRunsTheFaceStepButKeepsTheRequiredTotal) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        fixed(a, 7);
        // An arbitrary marker: the face step must leave it alone in mode 7. The step is called
        // directly, so no other part of the processing can be what changed or kept it.
        a->stab.required = 12345;
        auto stats = uniform_stats(16 * 32, 128 * 64, 128 * 64, 128 * 64);
        AeInput in = face_frame(stats);
        in.faceCount = 1;
        in.faces[0] = {64, 64, 64, 64};
        ASSERT_EQ(call_ae_ft_calculation(a, &in), 0);
        EXPECT_EQ(a->face.count, 1u);
        EXPECT_EQ(a->faceLib.zoneCount, 1u);
        EXPECT_EQ(a->stab.required, 12345u);
        EXPECT_NE(a->faceOutput.newTotal, 0u);
        auto_exposure_delete(a);
    });
}

TEST(AeFlash, PreflashTotalAroundTheKnee) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        // Up to 33000 us the total is 32 per microsecond, and beyond that 16. So 1000 gives 32000
        // and 33000 gives 1056000, 66000 gives 1056000 + 33000 x 16 = 1584000, and 200000 gives
        // 1056000 + 167000 x 16 = 3728000. The condition in the last row is false, so its value is
        // 3728000.
        struct Row {
            uint32_t exposure, total;
        } rows[] = {{33000, 1056000}, {66000, 1584000}, {1000, 32000}, {200000, 2560000 * 256u < 1056000u + 167000u * 16 ? 0 : 3728000}};
        for (const Row& r : rows) {
            AePreflashRecord rec{};
            rec.exposure = r.exposure;
            rec.gain = 256;
            ae_preflash_total(a->flash, &rec);
            EXPECT_EQ(rec.total, r.total) << r.exposure;
            EXPECT_EQ(rec.power, 100u);
            EXPECT_EQ(rec.needed, 1u);
        }
        // Through process in calculation mode 6.
        Cam3AExposureConfig c = config();
        c.calculationMode = 6;
        auto_exposure_control(a, &c);
        AeInput in = input(nullptr, 16, 32, 64, 33000, 0);
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        EXPECT_EQ(a->preflash.total, 1056000u);
        EXPECT_EQ(o.flashNeeded, 1u);
        EXPECT_EQ(o.flashPower, 100u);
        // The exposure and gain chosen must multiply back to the total. Both sides are divided by
        // 256, giving 4125, so a remainder lost in splitting the total is tolerated below one such
        // unit.
        EXPECT_EQ(uint64_t(a->stab.exposure) * a->stab.gain / 256, 1056000u / 256 * 1);
        auto_exposure_delete(a);
    });
}

// The structure keeps pointers into both vectors, so they must outlive it and must not be resized
// while it is in use. The totals are written as unity gain, 256, times microseconds.
AeMainFlashInput flash_input(std::vector<uint16_t>& paxels, std::vector<uint8_t>& weights) {
    AeMainFlashInput m{};
    m.paxels = paxels.data();
    m.weights = weights.data();
    m.hCount = 16;
    m.vCount = 32;
    m.pixels = 64;
    m.redGain = m.greenGain = m.blueGain = 256;
    m.previewTotal = 256 * 33000;
    m.previewCaptureTotal = 256 * 66000;
    m.preflashTotal = 1056000;
    m.previewAverage = 40;
    return m;
}

TEST(AeFlash, MainFlashOfAFrameWithoutWeightAndItsBound) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        std::vector<uint16_t> paxels(size_t(AE_MAX_PAXELS) * 4, 0);
        std::vector<uint8_t> weights(AE_MAX_PAXELS, 0);
        // Bright paxels under weights that are all zero: nothing contributes to the average, and
        // it must come out as 1, not as a division by zero.
        for (uint32_t i = 0; i < 512; ++i) paxels[4 * i] = paxels[4 * i + 1] = paxels[4 * i + 2] = 300 * 64;
        a->flash->logData = nullptr;
        AeMainFlashInput m = flash_input(paxels, weights);
        AeMainFlashOutput o{};
        ae_main_flash_calc(a->flash, &m, &o);
        EXPECT_EQ(o.average256, 1u);
        EXPECT_EQ(o.brightLevel, 1u);
        EXPECT_EQ(a->flash->averageRatio, 65u * 65536);
        EXPECT_LE(o.total, m.previewCaptureTotal);
        EXPECT_EQ(a->flash->logWritten, 0u) << "no log address, no report";
        // Random frames: the main-flash total never exceeds the preview
        // capture total.
        std::mt19937 rng(7);
        // The seed is fixed, so a failing pass number k names the same frame on every run. The
        // largest paxel value, 1023 x 64 = 65472, still fits 16 bits.
        for (int k = 0; k < 40; ++k) {
            for (uint32_t i = 0; i < 512; ++i) {
                uint16_t v = uint16_t(rng() % 1024 * 64);
                paxels[4 * i] = paxels[4 * i + 1] = paxels[4 * i + 2] = v;
                weights[i] = uint8_t(rng() % 4);
            }
            // Rebuilding the input resets the fields altered in the previous pass; the random
            // values have to be set after it.
            m = flash_input(paxels, weights);
            m.previewCaptureTotal = 256 * (1000 + rng() % 100000);
            m.previewBrightFraction = rng() % 200;
            m.preflashTotal = 256 * (100 + rng() % 50000);
            ae_main_flash_calc(a->flash, &m, &o);
            EXPECT_LE(o.total, m.previewCaptureTotal) << k;
            EXPECT_LE(o.percent, 100u);
        }
        // Low-light thresholds closer than 256: the blend takes the preview
        // capture total whole instead of dividing by zero.
        a->flash->p.lowlightThr1 = 256 * 1000;
        a->flash->p.lowlightThr2 = 256 * 1000 + 100;
        m = flash_input(paxels, weights);
        // 256050 lies between the thresholds 256000 and 256100, so the blend is what decides the
        // total. The distance of 100 becomes 0 once divided by 256.
        m.previewCaptureTotal = 256 * 1000 + 50;
        m.previewBrightFraction = 900;
        m.preflashTotal = 256 * 20;
        ae_main_flash_calc(a->flash, &m, &o);
        EXPECT_EQ(o.total, m.previewCaptureTotal);
        auto_exposure_delete(a);
    });
}

// A full 36 x 128 grid of bright paxels at the heaviest weight and the
// largest white-balance gain sums past 32 bits: the average is the paxels'
// own (sums x gain / pixels), as with weight 1.
TEST(AeFlash, MainFlashAverageOfAFullGridAtHeavyWeights) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        a->flash->logData = nullptr;
        // The third row shows the size: 4608 paxels x 255 x 16000 is about 18.8 thousand million,
        // over four times what 32 bits hold. For a sum of 2000, 2000 x 2040 / 256 = 15937 after
        // truncation, and dividing by 64 and multiplying by 256 / 4 changes nothing more.
        struct Row {
            uint8_t weight;
            uint16_t sums;
            uint32_t gain;
            uint32_t average;  // (sums x gain / 256) / 64 pixels x 256 / 4
        } rows[] = {{1, 16000, 256, 16000}, {255, 16000, 256, 16000}, {255, 2000, 2040, 15937}, {1, 2000, 2040, 15937}};
        for (const Row& r : rows) {
            SCOPED_TRACE(int(r.weight));
            std::vector<uint16_t> paxels(size_t(AE_MAX_PAXELS) * 4, 0);
            std::vector<uint8_t> weights(AE_MAX_PAXELS, r.weight);
            for (uint32_t i = 0; i < AE_MAX_PAXELS; ++i)
                paxels[4 * i] = paxels[4 * i + 1] = paxels[4 * i + 2] = r.sums;
            AeMainFlashInput m = flash_input(paxels, weights);
            m.hCount = 36;
            m.vCount = 128;
            m.redGain = m.greenGain = m.blueGain = r.gain;
            AeMainFlashOutput o{};
            ae_main_flash_calc(a->flash, &m, &o);
            EXPECT_EQ(o.average256, r.average);
            // 36 x 128 = 4608 paxels, so the weights add up to 4608 times the common weight.
            EXPECT_EQ(a->flash->sumW, 4608u * r.weight);
        }
        auto_exposure_delete(a);
    });
}

TEST(AeFlash, ReportInTheFlashLogIsBoundedByItsArea) {
    fwtest::Board b;
    b.run([&] {
        AeInstance* a = make();
        ASSERT_NE(a->flashLog, nullptr);
        ASSERT_EQ(a->flash->logData, a->flashLog->data);
        std::vector<uint8_t> guard(64);
        Cam3AExposureConfig c = config();
        c.calculationMode = 7;
        auto_exposure_control(a, &c);
        auto stats = uniform_stats(16 * 32, 200 * 64, 200 * 64, 200 * 64);
        AeInput in = input(&stats, 16, 32, 64, 4000, 0);
        AeOutput o;
        ASSERT_EQ(auto_exposure_process(a, &in, &o), 0);
        // The text is taken by its written length, not up to a terminator, so the checks below
        // cover exactly what the report claims to have written.
        std::string text(a->flashLog->data, a->flash->logWritten);
        EXPECT_EQ(text.rfind("AE_FLASH_LED----- \r\n", 0), 0u);
        const std::string end = "-------- End of AE_FLASH_LED----- \n\n";
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        EXPECT_EQ(a->flashLog->size, a->flash->logWritten + 80);
        EXPECT_LE(a->flash->logWritten, AE_FLASH_LOG_DATA);
        size_t h0 = text.find("Scaled histogram\r\n"), h1 = text.find("=====");
        ASSERT_NE(h0, std::string::npos);
        // 1024 bins give 1024 lines, and the heading's own line end adds one.
        EXPECT_EQ(count_of(text.substr(h0, h1 - h0), "\n"), 1 + 1024u) << "one line per bin";
        EXPECT_NE(text.find("Flash ratio: [percent]"), std::string::npos);
        EXPECT_LE(o.totalExposure, 0xFFFFFFFFu);
        EXPECT_LE(a->mainOut.total, a->flash->p.previewCaptureTotal);
        // Counts too wide for the area: the report is cut at its end and
        // the bytes after it stay untouched.
        for (uint32_t i = 0; i < 1024; ++i) a->flash->coarse[i] = a->flash->fine[i] = 1999999999u;
        char* after = a->flashLog->data + AE_FLASH_LOG_DATA;
        // The 16 bytes just past the area are saved before the report runs and compared after it,
        // so a write beyond the end is noticed.
        uint8_t saved[16];
        memcpy(saved, after, sizeof saved);
        ae_flash_report(a->flash);
        EXPECT_EQ(a->flash->logWritten, AE_FLASH_LOG_DATA);
        EXPECT_EQ(memcmp(saved, after, sizeof saved), 0);
        EXPECT_EQ(std::string(a->flashLog->data, 20), "AE_FLASH_LED----- \r\n");
        auto_exposure_delete(a);
    });
}

}  // namespace
