// The H3A grids: the AE/AWB window grid and the AF paxel grid, with the
// figures worked out by hand from the engine's limits.
#include <gtest/gtest.h>

#include <vector>

#include "driver_general.h"
#include "fw_test.h"

namespace {

struct AewbCase {
    H3aSensorWindow window;
    uint32_t h, v;
    // paxel width, height, h count, v count, h incr, v incr, h start, v start, half width, top after
    int want[10];
};

TEST(H3aGrid, AewbWindows) {
    fwtest::Board board;
    board.run([&] {
    const std::vector<AewbCase> cases = {
        {{0, 0, 640, 480}, 16, 12, {36, 36, 16, 12, 6, 4, 32, 26, 0, 2}},
        {{0, 0, 640, 480}, 16, 32, {40, 12, 16, 32, 4, 4, 0, 50, 0, 2}},
        // Wider than 3008: computed on half the width.
        {{0, 4, 3264, 2448}, 16, 32, {96, 70, 16, 32, 12, 10, 48, 108, 1, 4}},
        {{0, 4, 3008, 2000}, 16, 32, {182, 56, 16, 32, 14, 14, 48, 108, 0, 4}},
    };
    for (const AewbCase& c : cases) {
        H3aSensorWindow w = c.window;
        H3aAewbWindowConfig cfg{};
        cfg.changed = 9;
        cfg.enable = 7;
        ASSERT_EQ(driver_aewb_scm_windows_compute(&w, &cfg, c.h, c.v), 0);
        int got[10] = {cfg.paxelWidth, cfg.paxelHeight, cfg.hCount, cfg.vCount, cfg.hIncrement, cfg.vIncrement,
                       cfg.hStart, cfg.vStart, cfg.halfWidth, w.top};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], c.want[i]) << c.window.width << "x" << c.v << " field " << i;
        EXPECT_EQ(cfg.saturation, 1022);
        EXPECT_EQ(cfg.blackLineStart, 0);
        EXPECT_EQ(cfg.blackWindowHeight, 2);
        EXPECT_EQ(cfg.changed, 9) << "the change flag is the writers'";
        EXPECT_EQ(cfg.enable, 7);
        // The grid fits the window it was computed on, samples at most 64 per paxel.
        int W = c.window.width > 3008 ? c.window.width / 2 : c.window.width;
        EXPECT_LE(cfg.hStart + cfg.hCount * cfg.paxelWidth, W);
        EXPECT_LE(cfg.vStart + cfg.vCount * cfg.paxelHeight, c.window.height);
        EXPECT_LE((cfg.paxelWidth / cfg.hIncrement) * (cfg.paxelHeight / cfg.vIncrement), 64);
        EXPECT_EQ(cfg.hStart % 2 + cfg.vStart % 2, 0);
    }
    // 16 x 32 on 640 x 480: 30 pixels per paxel.
    H3aSensorWindow w{0, 0, 640, 480};
    H3aAewbWindowConfig cfg{};
    driver_aewb_scm_windows_compute(&w, &cfg, 16, 32);
    EXPECT_EQ((cfg.paxelWidth / cfg.hIncrement) * (cfg.paxelHeight / cfg.vIncrement), 30);
    });
}

TEST(H3aGrid, AewbRefusalsWriteNothing) {
    fwtest::Board board;
    board.run([&] {
    struct Case {
        uint32_t h, v;
    };
    for (const Case& c : std::vector<Case>{{37, 12}, {16, 129}, {0, 12}}) {
        H3aSensorWindow w{0, 0, 4000, 480};
        H3aAewbWindowConfig cfg;
        memset(&cfg, 0x5A, sizeof cfg);
        H3aAewbWindowConfig before = cfg;
        EXPECT_EQ(driver_aewb_scm_windows_compute(&w, &cfg, c.h, c.v), 1) << c.h << "x" << c.v;
        EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0) << c.h << "x" << c.v;
        EXPECT_EQ(w.top, 0);
    }
    H3aAewbWindowConfig cfg{};
    H3aSensorWindow w{0, 0, 640, 480};
    EXPECT_EQ(driver_aewb_scm_windows_compute(nullptr, &cfg, 16, 12), 1);
    EXPECT_EQ(driver_aewb_scm_windows_compute(&w, nullptr, 16, 12), 1);
    });
}

TEST(H3aGrid, AfCountsAreBroughtIntoRange) {
    fwtest::Board board;
    board.run([&] {
    struct Case {
        H3aSensorWindow window;
        uint32_t h, v, hSize, vSize;
        uint32_t wantH, wantV, wantPw, wantPh;
    };
    const std::vector<Case> cases = {
        {{0, 0, 400, 300}, 1, 4, 256, 256, 2, 4, 200, 74},     // 1 works as 2
        {{0, 0, 3000, 300}, 40, 4, 256, 256, 36, 4, 82, 74},  // 40 works as 36
        {{0, 0, 640, 480}, 0, 0, 256, 256, 4, 2, 160, 240},   // widths above 256 raise the count by the request's
    };
    for (const Case& c : cases) {
        H3aAfConfig cfg{};
        cfg.peakMode = 5;
        H3aAfRequest q{c.h, c.v, c.hSize, c.vSize, 0, 1, 1, 0x1234, 2};
        driver_focus_scm_config_compute(&c.window, &cfg, &q);
        EXPECT_EQ(cfg.hCount, c.wantH) << c.h;
        EXPECT_EQ(cfg.vCount, c.wantV) << c.v;
        EXPECT_EQ(cfg.paxelWidth, c.wantPw) << c.h;
        EXPECT_EQ(cfg.paxelHeight, c.wantPh) << c.v;
        EXPECT_EQ(q.hCount, c.wantH);
        EXPECT_EQ(q.vCount, c.wantV);
        EXPECT_LE(cfg.hCount * cfg.paxelWidth, uint32_t(c.window.width > 3008 ? c.window.width / 2 : c.window.width));
        EXPECT_GE(cfg.hStart, 2u);
        EXPECT_EQ(cfg.hStart % 2 + cfg.vStart % 2, 0u);
        EXPECT_EQ(cfg.lineIncrement, 2u);
        EXPECT_EQ(cfg.rowIncrement, 2u);
        EXPECT_EQ(cfg.rgbPosition, 1);
        EXPECT_EQ(cfg.iirHStart, 0u);
        EXPECT_EQ(cfg.median, 1);
        EXPECT_EQ(cfg.value, 0x1234u);
        EXPECT_EQ(cfg.aLaw, 1);
        EXPECT_EQ(cfg.peakMode, 5) << "a peak mode of 2 leaves the byte";
    }
    // A window of no height is refused and nothing is written.
    H3aAfConfig cfg;
    memset(&cfg, 0x33, sizeof cfg);
    H3aAfConfig before = cfg;
    H3aAfRequest q{4, 4, 256, 256, 0, 0, 0, 0, 0};
    H3aSensorWindow flat{0, 0, 640, 0};
    driver_focus_scm_config_compute(&flat, &cfg, &q);
    EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0);
    EXPECT_EQ(q.hCount, 4u);
    });
}

}  // namespace
