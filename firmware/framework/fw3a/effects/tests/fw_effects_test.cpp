// The effects plug-in: its records' layouts, the contrast, brightness and
// saturation arithmetic against the values worked out from the inputs, the
// gamma effects, the row look-up, store and restore, and its tuning from a
// generated database or the built-in record.
#include <nlohmann/json.hpp>

#include <cmath>

#include "fw3a_test.h"
#include "fw_effects.h"

namespace {

using namespace dcc_test;

using fw3a_test::trace_on;

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. With an empty
// server record, as most tests pass, the instance gets the built-in tuning.
Cam3AEffectsInstance* make(const Cam3ASysServers& sys) {
    Cam3AEffectsInstance* e = nullptr;
    EXPECT_EQ(effects_create(&e, &sys), 0);
    return e;
}

// The luma row sums to 256 and each chroma row to 0. The chroma offsets of 128 are there to show
// that the contrast step leaves them alone.
const Cam3AColorBlock kYuv = {{{77, 150, 29}, {-43, -85, 128}, {128, -107, -21}}, {0, 128, 128}};
const Cam3AColorBlock kIdentity = {{{256, 0, 0}, {0, 256, 0}, {0, 0, 256}}, {0, 0, 0}};

// Marks all three blocks as present, so a step that wrongly skips or clears one shows up. The
// gamma ramp i / 4 covers the full range, from 0 at entry 0 to 255 at entry 1023. The second byte
// is 16 so that 150 and 200 percent give the whole numbers 24 and 32.
Cam3AEffectsIo io_all_present() {
    Cam3AEffectsIo io{};
    io.ccPresent = 1;
    io.cc = kIdentity;
    io.rgb2yuvPresent = 1;
    io.rgb2yuv = kYuv;
    io.rgb2yuvBytes[0] = 3;
    io.rgb2yuvBytes[1] = 16;
    io.gammaPresent = 1;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < CAM3A_GAMMA_ENTRIES; ++i) io.gamma[k][i] = uint8_t(i / 4);
    return io;
}

TEST(FwEffects, RecordLayouts) {
    // The offsets follow from the sizes: a colour block takes 24 bytes, so the swap at 2 ends at
    // 26, and the last table at 3198 plus 1024 entries gives 4222. In the instance, 6 + 4222 =
    // 4228 is where the changed word starts.
    struct {
        size_t got, want;
        const char* what;
    } rows[] = {{sizeof(Cam3AEffectsTuning), 4222, "tuning"},
                {offsetof(Cam3AEffectsTuning, colorSwap), 2, "colour swap after one byte"},
                {offsetof(Cam3AEffectsTuning, aquaByte), 26, "aqua byte"},
                {offsetof(Cam3AEffectsTuning, aqua), 28, "aqua"},
                {offsetof(Cam3AEffectsTuning, grayscaleBytes), 52, "three bytes"},
                {offsetof(Cam3AEffectsTuning, grayscale), 56, "grayscale"},
                {offsetof(Cam3AEffectsTuning, sepiaBytes), 80, "three bytes"},
                {offsetof(Cam3AEffectsTuning, sepia), 84, "sepia"},
                {offsetof(Cam3AEffectsTuning, bytes), 108, "two bytes"},
                {offsetof(Cam3AEffectsTuning, solarize), 110, "solarize"},
                {offsetof(Cam3AEffectsTuning, posterize), 1134, "posterize"},
                {offsetof(Cam3AEffectsTuning, natural), 2158, "natural"},
                {offsetof(Cam3AEffectsTuning, vivid), 2162, "vivid"},
                {offsetof(Cam3AEffectsTuning, blackBoardOffsets), 2166, "black-board offsets"},
                {offsetof(Cam3AEffectsTuning, blackBoard), 2170, "black board"},
                {offsetof(Cam3AEffectsTuning, whiteBoardOffsets), 3194, "white-board offsets"},
                {offsetof(Cam3AEffectsTuning, whiteBoard), 3198, "white board"},
                {sizeof(Cam3AEffectsInstance), 4236, "instance"},
                {offsetof(Cam3AEffectsInstance, tuning), 6, "tuning after five bytes"},
                {offsetof(Cam3AEffectsInstance, changed), 4228, "changed word"},
                {offsetof(Cam3AEffectsInstance, controlMode), 4232, "control mode"},
                {offsetof(Cam3AEffectsIo, rgb2yuvPresent), 26, "RGB-to-YUV present"},
                {offsetof(Cam3AEffectsIo, rgb2yuvBytes), 52, "scaled bytes"},
                {offsetof(Cam3AEffectsIo, gammaPresent), 54, "gamma present"},
                {offsetof(Cam3AEffectsIo, gammaEnable), 55, "gamma enable"},
                {offsetof(Cam3AEffectsIo, gamma), 56, "gamma tables"},
                {sizeof(Cam3AEffectsIo), 56 + 3 * 1024, "effects record"}};
    // EXPECT lets the loop go on, so one run lists all the fields that a layout change has moved.
    for (auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(FwEffects, ContrastScalesAndBrightnessMovesTheLumaOffset) {
    // Expected values are worked out by hand. For {50, -50}, t is 150: luma stays at 100 percent,
    // chroma and the byte go to 150, and the offset is -10 from contrast and -32 from brightness.
    // For {-100, -100}, t is 50 and the offset is -10 - 64 = -74.
    const struct {
        int8_t contrast, brightness;
        int lumaPercent, chromaPercent, offset, bytePercent;
    } rows[] = {{-100, 0, 50, 50, -10, 100}, {100, 0, 100, 200, -20, 200}, {0, 100, 100, 100, 64, 100},
                {-100, -100, 50, 50, -74, 100}, {0, 0, 100, 100, 0, 100}, {50, -50, 100, 150, -10 - 32, 150}};
    std::vector<Cam3AEffectsIo> out;
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        Cam3AEffectsInstance* e = make(sys);
        for (auto& r : rows) {
            // The config takes brightness before contrast, the reverse of the row struct above.
            Cam3AEffectsConfig c{0, r.brightness, r.contrast, 0, 0};
            effects_control(e, &c, 0);
            // A fresh record is needed in each round, because the function scales the matrix in
            // place and the percentages would multiply.
            Cam3AEffectsIo io = io_all_present();
            set_default_rgb2yuv(e, &io);
            out.push_back(io);
        }
        // Passing out[0] is valid only after the loop has filled the vector.
        EXPECT_EQ(set_default_rgb2yuv(nullptr, &out[0]), -1);
        effects_delete(e);
    });
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& r = rows[i];
        for (int k = 0; k < 3; ++k) {
            // The expectation truncates just as the code does, so equality holds for uneven
            // products too: -85 * 50 / 100 is -42 on both sides.
            EXPECT_EQ(out[i].rgb2yuv.c[0][k], kYuv.c[0][k] * r.lumaPercent / 100) << i;
            EXPECT_EQ(out[i].rgb2yuv.c[1][k], kYuv.c[1][k] * r.chromaPercent / 100) << i;
            EXPECT_EQ(out[i].rgb2yuv.c[2][k], kYuv.c[2][k] * r.chromaPercent / 100) << i;
        }
        EXPECT_EQ(out[i].rgb2yuv.o[0], r.offset) << i;
        EXPECT_EQ(out[i].rgb2yuv.o[1], 128) << "chroma offsets stay";
        EXPECT_EQ(out[i].rgb2yuvBytes[1], 16 * r.bytePercent / 100) << i;
        EXPECT_EQ(out[i].rgb2yuvBytes[0], 3) << "only the second byte is scaled";
    }
}

// The saturation step s is the matrix product with I + (s/64)[[2,-1,-1],[-1,2,-1],[-1,-1,2]].
void expect_saturated(const int16_t before[3][3], const int16_t after[3][3], int s) {
    // The sum must match exactly, since the third coefficient is computed as the remainder of the
    // row.
    for (int r = 0; r < 3; ++r) {
        double sum = before[r][0] + before[r][1] + before[r][2];
        EXPECT_EQ(after[r][0] + after[r][1] + after[r][2], int(sum)) << "row " << r << " keeps its sum";
        for (int k = 0; k < 3; ++k) {
            // The matrix product rewritten with the row sum: v(1 + 2s/64) minus s/64 times the
            // other two equals v(1 + 3s/64) - sum * s/64.
            double want = before[r][k] * (1 + 3.0 * s / 64) - sum * s / 64;
            // The tolerance is 2 because the first two coefficients each lose less than 1 by
            // truncation, and the third collects both losses.
            EXPECT_NEAR(after[r][k], want, 2.0) << r << "," << k << " s=" << s;
        }
    }
}

TEST(FwEffects, SaturationKeepsEveryRowSum) {
    // Coefficients of 256 divide evenly by 64, so these results are exact and need no tolerance.
    // With s = -32 the diagonal is 256 * (2 * -32 + 64) / 64 = 0 and the others are 32 * 256 / 64
    // = 128.
    const struct {
        int s;
        int16_t diagonal, other;
    } identity[] = {{32, 512, -128}, {-32, 0, 128}, {0, 256, 0}, {16, 384, -64}};
    for (auto& r : identity) {
        Cam3AColorBlock m = kIdentity;
        effects_adjust_saturation(m.c, r.s);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(m.c[i][k], i == k ? r.diagonal : r.other) << r.s;
    }
    // Each row sums to 256 and mixes signs, so the truncation is tried on positive and negative
    // values.
    const int16_t ccm[3][3] = {{372, -48, -68}, {-106, 367, -5}, {-96, -316, 668}};
    // Steps such as -7 and 5 leave remainders in the division by 64, and 25 lies outside the
    // -16..16 that run_steps can produce.
    for (int s : {-16, -7, 5, 16, 25}) {
        int16_t m[3][3];
        memcpy(m, ccm, sizeof m);
        effects_adjust_saturation(m, s);
        expect_saturated(ccm, m, s);
    }
    // Through process: saturation 0 leaves the matrix, 100 applies the step 16.
    std::vector<Cam3AEffectsIo> out;
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        Cam3AEffectsInstance* e = make(sys);
        // 100 becomes 100 * 64 / 100 = 64, then 64 / 4 = 16; -100 mirrors it to -16.
        for (int8_t sat : {0, 100, -100}) {
            Cam3AEffectsConfig c{0, 0, 0, sat, 0};
            effects_control(e, &c, 0);
            Cam3AEffectsIo io = io_all_present();
            memcpy(io.cc.c, ccm, sizeof ccm);
            effects_process(e, &io);
            out.push_back(io);
        }
        effects_delete(e);
    });
    // Step 0 multiplies by 64 and divides by 64 again, so the matrix must come back bit for bit.
    EXPECT_EQ(memcmp(out[0].cc.c, ccm, sizeof ccm), 0);
    expect_saturated(ccm, out[1].cc.c, 16);
    expect_saturated(ccm, out[2].cc.c, -16);
}

TEST(FwEffects, GammaEffectsAndThePresentBytes) {
    Cam3AEffectsIo negative{}, posterizeClear{}, posterize{}, solarize{}, grayscaleClear{}, grayBefore{}, normal{},
        nine{};
    // Starts at 1 so that the final check for 0 fails if the board code never gets to read the
    // counter.
    uint32_t mem = 1;
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        Cam3AEffectsInstance* e = make(sys);
        auto run = [&](uint8_t effect, Cam3AEffectsIo& io) {
            // Saturation 40 gives step 6, so the normal path really changes the matrix. With 0,
            // the comparison of effects 9 and 0 would not show whether the saturation step ran.
            Cam3AEffectsConfig c{effect, 0, 0, 40, 0};
            effects_control(e, &c, 0);
            EXPECT_EQ(effects_process(e, &io), 0) << int(effect);
        };
        negative = io_all_present();
        run(2, negative);
        posterizeClear = io_all_present();
        posterizeClear.gammaPresent = 0;
        // 7 is a value that no effect writes, so a stray write of 0 or 1 to the enable byte would
        // be seen.
        posterizeClear.gammaEnable = 7;
        run(13, posterizeClear);
        posterize = io_all_present();
        run(13, posterize);
        solarize = io_all_present();
        run(7, solarize);
        grayscaleClear = io_all_present();
        grayscaleClear.rgb2yuvPresent = 0;
        // Taken before the run, as the record is changed in place; only the flags expected to
        // change are then edited in this copy.
        grayBefore = grayscaleClear;
        run(3, grayscaleClear);
        normal = io_all_present();
        run(0, normal);
        nine = io_all_present();
        run(9, nine);
        effects_delete(e);
        mem = VKMM_OSAL_GetMemCounter();
    });
    EXPECT_EQ(negative.gamma[0][0], 255) << "0 inverted";
    // The last ramp entry is 1023 / 4 = 255, which inverts to 0.
    EXPECT_EQ(negative.gamma[2][1023], 255 - 255);
    EXPECT_EQ(negative.gammaEnable, 1);
    EXPECT_EQ(negative.ccPresent, 0);
    Cam3AEffectsIo untouched = io_all_present();
    EXPECT_EQ(memcmp(posterizeClear.gamma, untouched.gamma, sizeof untouched.gamma), 0);
    EXPECT_EQ(posterizeClear.gammaEnable, 7) << "the enable byte stays as it was";
    // All three channels are compared, because the effect must load the same curve into each.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(memcmp(posterize.gamma[k], CAM3A_EFFECTS_DEFAULT_TUNING.posterize, 1024), 0);
        EXPECT_EQ(memcmp(solarize.gamma[k], CAM3A_EFFECTS_DEFAULT_TUNING.solarize, 1024), 0);
    }
    EXPECT_EQ(posterize.gammaEnable, 1);
    // Grayscale without its RGB-to-YUV block: only the two present bytes change.
    grayBefore.ccPresent = 0;
    grayBefore.gammaPresent = 0;
    // Comparing the whole record also proves that the RGB-to-YUV block and its bytes were left
    // alone while their present flag was 0.
    EXPECT_EQ(memcmp(&grayscaleClear, &grayBefore, sizeof grayBefore), 0);
    EXPECT_EQ(memcmp(&nine, &normal, sizeof nine), 0) << "effect 9 is processed as normal";
    EXPECT_EQ(normal.gammaPresent, 0);
    EXPECT_EQ(mem, 0u);
}

TEST(FwEffects, RowLookup) {
    // The rows swap 11 and 10, and 9 is missing, so 11 sits in row 9, 12 in row 11 and 13 in row
    // 12. 14 is the first number past the range.
    const struct {
        uint32_t effect;
        int row;  // -1 none
    } rows[] = {{0, 0}, {1, 1}, {8, 8}, {9, -1}, {10, 10}, {11, 9}, {12, 11}, {13, 12}, {14, -1}, {255, -1}};
    for (auto& r : rows) {
        const Cam3AEffectDesc* d = effects_find_desc(r.effect);
        if (r.row < 0) {
            EXPECT_EQ(d, nullptr) << r.effect;
        } else {
            // Compares addresses, so the look-up must return the table's own row and not a copy.
            EXPECT_EQ(d, &CAM3A_EFFECT_TABLE[r.row]) << r.effect;
            EXPECT_EQ(d->effect, r.effect);
        }
    }
    EXPECT_TRUE(effects_find_desc(11)->exec == exec_effect_black_board);
    EXPECT_TRUE(effects_find_desc(13)->exec == exec_effect_posterize);
    // Counts the rows with a control function of their own: natural, vivid, black board and white
    // board. All the other optional handlers are null, which sends those calls to the common
    // tools.
    int own = 0;
    for (auto& d : CAM3A_EFFECT_TABLE) {
        own += d.control != nullptr;
        EXPECT_TRUE(!d.status && !d.store && !d.restore && !d.mknote && !d.create && !d.del);
    }
    EXPECT_EQ(own, 4);
}

TEST(FwEffects, ControlClampsAndStoreRestoreGiveTheInstanceBack) {
    std::vector<int32_t> r;
    Cam3AEffectsConfig got[3];
    // Raw images of the instance, so the later comparison covers the tuning, the mode and the
    // changed word as well as the settings.
    uint8_t before[sizeof(Cam3AEffectsInstance)], after[sizeof(Cam3AEffectsInstance)];
    Cam3AAlgVersion v{};
    uint32_t mem = 1;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Cam3ASysServers sys{};
        Cam3AEffectsInstance* e = make(sys);
        // Every field except saturation lies outside its range. Effect 20 has no row, so the
        // common control handles it and stores 0.
        Cam3AEffectsConfig c{20, -128, 127, 100, -101};
        r.push_back(effects_control(e, &c, 5));
        got[0] = e->config;
        r.push_back(e->controlMode);
        c = {5, 90, 100, 0, 0};  // vivid: +50 brightness, +5 contrast
        r.push_back(effects_control(e, &c, 1));
        got[1] = e->config;
        r.push_back(e->controlMode);
        c = {10, -30, 0, 0, 0};  // white board: -80, +100, +30
        effects_control(e, &c, 0);
        got[2] = e->config;
        memcpy(before, e, sizeof before);
        Cam3AEffectsInstance* copy = nullptr;
        r.push_back(effects_store(e, &copy));
        // Changes effect, settings and mode, so the restore below has something to undo in each of
        // them.
        c = {2, 1, 2, 3, 4};
        effects_control(e, &c, 1);
        // This call frees the copy, so the test must not touch it afterwards; the memory count of
        // 0 at the end confirms that it is gone.
        r.push_back(effects_restore(e, copy));
        memcpy(after, e, sizeof after);
        // A null copy returns 1, and the comparison after it shows that the instance was not
        // altered.
        r.push_back(effects_restore(e, nullptr));
        r.push_back(memcmp(e, before, sizeof before) == 0);
        r.push_back(common_effects_version(&v));
        r.push_back(common_effects_version(nullptr));
        r.push_back(effects_control(nullptr, &c, 0));
        r.push_back(effects_process(e, nullptr));
        r.push_back(effects_status(e, &v));
        r.push_back(effects_mknote(e, &v));
        r.push_back(effects_delete(e));
        r.push_back(effects_delete(nullptr));
        mem = VKMM_OSAL_GetMemCounter();
    });
    // In the order of the calls: control and mode 0, control and mode 1, store, restore, the null
    // restore with 1, the comparison, two version calls, two null calls with -1, then status,
    // mknote, delete and the null delete.
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 1, 1, 0, 1, -1, -1, 0, 0, 0, -1}));
    EXPECT_EQ(got[0].effect, 0) << "14 and above become normal";
    EXPECT_EQ((std::vector<int>{got[0].brightness, got[0].contrast, got[0].saturation, got[0].sharpness}),
              (std::vector<int>{-100, 100, 100, -100}));
    // 90 + 50 = 140 and 100 + 5 = 105, both limited to 100.
    EXPECT_EQ((std::vector<int>{got[1].brightness, got[1].contrast}), (std::vector<int>{100, 100}));
    // -30 - 80 = -110 is limited to -100, while contrast 0 + 100 and saturation 0 + 30 pass
    // through unchanged.
    EXPECT_EQ((std::vector<int>{got[2].brightness, got[2].contrast, got[2].saturation}),
              (std::vector<int>{-100, 100, 30}));
    EXPECT_EQ(memcmp(before, after, sizeof before), 0) << "byte for byte";
    EXPECT_EQ(v.frameworkType, 3);
    EXPECT_EQ(v.version, 0x2710u);
    EXPECT_EQ(mem, 0u);
}

// The built-in tuning: the tables keep the shapes written down in the
// source, and the luma row of aqua, grayscale and sepia sums to 256.
TEST(FwEffects, BuiltInTuning) {
    const Cam3AEffectsTuning& t = CAM3A_EFFECTS_DEFAULT_TUNING;
    for (const Cam3AColorBlock* m : {&t.aqua, &t.grayscale, &t.sepia}) {
        EXPECT_EQ((std::vector<int>{m->c[0][0], m->c[0][1], m->c[0][2]}), (std::vector<int>{77, 150, 29}));
        for (int r = 1; r < 3; ++r)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(m->c[r][k], 0);
        // White (255, 255, 255) gives a luma of at most 255: nothing clips.
        EXPECT_LE((255 * (m->c[0][0] + m->c[0][1] + m->c[0][2])) >> 8, 255);
    }
    EXPECT_EQ((std::vector<int>{t.aqua.o[1], t.aqua.o[2], t.sepia.o[1], t.sepia.o[2]}),
              (std::vector<int>{45, -50, -25, 20}));
    EXPECT_EQ(t.colorSwap.c[0][1], 518);
    EXPECT_EQ(t.colorSwap.c[2][0], 429);
    EXPECT_EQ((std::vector<int>{t.natural[0], t.natural[2], t.vivid[0], t.vivid[1], t.blackBoardOffsets[1],
                                t.whiteBoardOffsets[0], t.whiteBoardOffsets[1], t.whiteBoardOffsets[2]}),
              (std::vector<int>{-20, 5, 50, 5, 80, -80, 100, 30}));
    for (int i = 0; i < 1024; ++i) {
        // The same curve in floating point, as an independent check of the integer rounding. The
        // code rounds to the nearest, so it may differ by at most 0.5.
        double sol = i <= 3 ? 0 : i <= 180 ? 128.0 * (i - 3) / 177 : i <= 1022 ? 128.0 * (1022 - i) / 842 : 0;
        EXPECT_NEAR(t.solarize[i], sol, 0.5) << i;
        EXPECT_EQ(t.blackBoard[i], t.solarize[i]);
        double wb = i <= 1 ? 0 : i <= 648 ? 255.0 * (i - 1) / 647 : 255;
        EXPECT_NEAR(t.whiteBoard[i], wb, 0.5) << i;
    }
    EXPECT_EQ(t.solarize[180], 128);
    const int steps[] = {0, 22, 32, 44, 58, 70, 86, 108, 136, 172, 214, 264, 320, 400, 518, 680, 994};
    // Checks both sides of each threshold: the entry at it has the new level and the one just
    // below still has the old. At 994 the level is 255, at 993 it is 240.
    for (int k = 0; k < 17; ++k) {
        int level = k == 16 ? 255 : 16 * k;
        EXPECT_EQ(t.posterize[steps[k]], level) << k;
        if (k) {
            EXPECT_EQ(t.posterize[steps[k] - 1], k == 1 ? 0 : 16 * (k - 1)) << k;
        }
    }
    EXPECT_EQ(t.posterize[1023], 255);
}

// The effects component of a generated database, with tuning values of
// its own; a missing component gives the built-in tuning.
TEST(FwEffects, TuningFromTheDatabaseOrBuiltIn) {
    // Nine matrix values followed by three offsets, so index 10 is the first chroma offset, o[1].
    // The luma row 60 + 140 + 56 again sums to 256 but differs from the built-in one.
    std::vector<int> sepia(12, 0);
    sepia[0] = 60;
    sepia[1] = 140;
    sepia[2] = 56;
    sepia[10] = -30;
    nlohmann::json general = {{"natural", {0, 0, 30, 0}}, {"sepia", sepia}, {"posterize", {{"fill", 9}}}};
    // alg 34 is the number that common_effects_create asks for; with another one the instance
    // would get the built-in tuning and the first half of the test would fail.
    nlohmann::json d = {{"components", {{{"module", 42}, {"alg", 34}, {"layout", "effects_tuning"}, {"general", general}}}}};
    auto db = generate(d.dump());
    Cam3AEffectsConfig fromDb{}, builtIn{};
    Cam3AEffectsTuning tuned{}, fallback{};
    fwtest::Board b;
    Server s;
    b.run([&] {
        s.init();
        s.load(db);
        s.connect(42);
        Cam3ASysServers sys{};
        sys.dccServer = &s.h;
        Cam3AEffectsInstance* e = make(sys);
        // Saturation 90 tells the two sources apart: 90 + 30 = 120 is limited to 100, while 90 + 5
        // gives 95.
        Cam3AEffectsConfig c{4, 0, 0, 90, 0};
        effects_control(e, &c, 0);
        fromDb = e->config;
        tuned = e->tuning;
        // The tuning is read only on create, so the second camera needs a new instance after the
        // reconnect.
        effects_delete(e);
        s.disconnect();
        s.connect(43);  // no effects component for this camera
        e = make(sys);
        effects_control(e, &c, 0);
        builtIn = e->config;
        fallback = e->tuning;
        effects_delete(e);
        s.disconnect();
        s.deinit();
    });
    EXPECT_EQ(fromDb.saturation, 100) << "90 and the tuned natural offset 30";
    EXPECT_EQ(builtIn.saturation, 95) << "90 and the built-in natural offset 5";
    EXPECT_EQ((std::vector<int>{tuned.sepia.c[0][0], tuned.sepia.c[0][1], tuned.sepia.c[0][2], tuned.sepia.o[1]}),
              (std::vector<int>{60, 140, 56, -30}));
    EXPECT_EQ(tuned.posterize[500], 9);
    // The database record replaces the built-in one as a whole; the two are not merged, so a
    // component must carry all the values it needs.
    EXPECT_EQ(tuned.aqua.c[0][0], 0) << "fields the component leaves out are zero";
    EXPECT_EQ(memcmp(&fallback, &CAM3A_EFFECTS_DEFAULT_TUNING, sizeof fallback), 0);
}

}  // namespace

namespace {

// The board's built-in database carries the effects tuning of both camera
// modules, the same as the firmware's own built-in record.
TEST(FwEffects, BuiltInDatabaseHoldsTheBuiltInTuning) {
    std::vector<int32_t> r;
    // Decodes the effects component for modules 42 and 43 with the same parse callback that create
    // uses; r receives one result code for each.
    auto tunings = fw3a_test::builtin_component<Cam3AEffectsTuning>(34, effects_dcc_parse, {42, 43}, r);
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0}));
    for (auto& t : tunings) {
        // The leading bytes are the padding of the record: compare field by field.
        EXPECT_EQ(memcmp(&t.colorSwap, &CAM3A_EFFECTS_DEFAULT_TUNING.colorSwap, sizeof t.colorSwap), 0);
        EXPECT_EQ(memcmp(&t.aqua, &CAM3A_EFFECTS_DEFAULT_TUNING.aqua, sizeof t.aqua), 0);
        EXPECT_EQ(memcmp(&t.grayscale, &CAM3A_EFFECTS_DEFAULT_TUNING.grayscale, sizeof t.grayscale), 0);
        EXPECT_EQ(memcmp(&t.sepia, &CAM3A_EFFECTS_DEFAULT_TUNING.sepia, sizeof t.sepia), 0);
        // From solarize to the end the fields follow one another without gaps, so a single
        // comparison covers the four tables and the four sets of offsets.
        size_t from = offsetof(Cam3AEffectsTuning, solarize);
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(&t) + from,
                         reinterpret_cast<const uint8_t*>(&CAM3A_EFFECTS_DEFAULT_TUNING) + from, sizeof t - from),
                  0);
    }
}

}  // namespace
