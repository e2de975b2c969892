// The video node's window computations: the AE/AWB grid inside a frame
// window and the crop it cuts from a sensor frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "msp_video.h"

namespace {

MSP_NODE_VIDEO_H3A_WINDOWS poisoned() {
    MSP_NODE_VIDEO_H3A_WINDOWS w;
    std::memset(&w, 0xAB, sizeof w);
    return w;
}

// Refused requests write nothing.
TEST(VideoAewbWindows, RefusedCountsWriteNothing) {
    struct Case {
        uint32_t counts[2];
    } cases[] = {{{37, 16}}, {{16, 129}}, {{0, 8}}, {{8, 0}}};
    for (const Case& c : cases) {
        int32_t win[4] = {0, 0, 640, 480};
        MSP_NODE_VIDEO_H3A_WINDOWS out = poisoned(), before = out;
        EXPECT_EQ(MSP_NODE_VIDEO_AewbWindows(win, &out, c.counts), 1u) << c.counts[0] << "x" << c.counts[1];
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.counts[0] << "x" << c.counts[1];
    }
    const uint32_t counts[2] = {16, 16};
    MSP_NODE_VIDEO_H3A_WINDOWS out = poisoned();
    EXPECT_EQ(MSP_NODE_VIDEO_AewbWindows(nullptr, &out, counts), 1u);
}

// A worked case: 640 x 480, 16 x 16 windows.
TEST(VideoAewbWindows, VgaSixteenBySixteen) {
    int32_t win[4] = {0, 0, 640, 480};
    const uint32_t counts[2] = {16, 16};
    MSP_NODE_VIDEO_H3A_WINDOWS w = poisoned();
    ASSERT_EQ(MSP_NODE_VIDEO_AewbWindows(win, &w, counts), 0u);
    EXPECT_EQ(win[1], 2);  // the first two lines are never counted
    EXPECT_EQ(w.bHalved, 0);
    EXPECT_EQ(w.nWinWidth, 36);
    EXPECT_EQ(w.nWinHeight, 28);
    EXPECT_EQ(w.nHStart, 32);
    EXPECT_EQ(w.nVStart, 18);
    EXPECT_EQ(w.nHCount, 16);
    EXPECT_EQ(w.nVCount, 16);
    EXPECT_EQ(w.nHIncr, 6);
    EXPECT_EQ(w.nVIncr, 4);
    // The three fixed words every accepted grid carries.
    EXPECT_EQ(w.nFixed0, 0);
    EXPECT_EQ(w.nFixed1, 2);
    EXPECT_EQ(w.nFixed2, 1022);
}

// For any accepted request the grid lies inside the window (halved when
// wider than 3008), the windows are at least 36 x 8, divisible by their
// increments, and sample at most 64 points each.
TEST(VideoAewbWindows, GridInsideTheWindow) {
    struct Case {
        int32_t win[4];
        uint32_t counts[2];
        uint8_t halved;
    } cases[] = {
        {{0, 0, 640, 480}, {36, 128}, 0},  {{8, 4, 1280, 720}, {16, 16}, 0}, {{0, 0, 3008, 2000}, {32, 24}, 0},
        {{0, 0, 4000, 3000}, {16, 16}, 1}, {{0, 0, 320, 240}, {36, 32}, 0},  {{40, 10, 1920, 1080}, {2, 1}, 0},
    };
    for (const Case& c : cases) {
        int32_t win[4];
        std::memcpy(win, c.win, sizeof win);
        MSP_NODE_VIDEO_H3A_WINDOWS w = poisoned();
        const std::string what = std::to_string(c.win[2]) + "x" + std::to_string(c.win[3]) + " " +
                                 std::to_string(c.counts[0]) + "x" + std::to_string(c.counts[1]);
        ASSERT_EQ(MSP_NODE_VIDEO_AewbWindows(win, &w, c.counts), 0u) << what;
        const int32_t width = c.halved ? c.win[2] / 2 : c.win[2];
        EXPECT_EQ(w.bHalved, c.halved) << what;
        EXPECT_GE(w.nWinWidth, 36) << what;
        EXPECT_GE(w.nWinHeight, 8) << what;
        EXPECT_EQ(w.nWinWidth % w.nHIncr, 0) << what;
        EXPECT_EQ(w.nWinHeight % w.nVIncr, 0) << what;
        EXPECT_LE((w.nWinWidth / w.nHIncr) * (w.nWinHeight / w.nVIncr), 64) << what;
        EXPECT_LE(w.nHCount, c.counts[0]) << what;
        EXPECT_LE(w.nVCount, c.counts[1]) << what;
        EXPECT_GE(w.nHStart, c.win[0]) << what;
        EXPECT_GE(w.nVStart, std::max(c.win[1], 2)) << what;
        EXPECT_LE(w.nHStart + w.nHCount * w.nWinWidth, c.win[0] + width) << what;
        EXPECT_LE(w.nVStart + w.nVCount * w.nWinHeight, win[1] + c.win[3]) << what;
        EXPECT_EQ(w.nHStart % 2, 0) << what;
        EXPECT_EQ(w.nVStart % 2, 0) << what;
    }
}

// The crop lies inside the ISP's margins at even positions, keeps the
// output's aspect, shrinks with the digital zoom about the centre and moves
// with the offsets only as far as the margins let it.
TEST(VideoCrop, InsideTheMarginsWithTheOutputsAspect) {
    struct Case {
        uint32_t sw, sh, ow, oh, zoom;
        int32_t offX, offY;
    } cases[] = {
        {3280, 2464, 640, 480, 0, 0, 0},         {3280, 2464, 1920, 1080, 0, 0, 0},
        {3280, 2464, 640, 480, 0x20000, 0, 0},   {3280, 2464, 640, 480, 0x40000, 100, -60},
        {3280, 2464, 640, 480, 0x20000, 5000, 5000}, {3280, 2464, 640, 480, 0x20000, -5000, -5000},
        {1296, 976, 320, 240, 0, 0, 0},          {1296, 976, 1280, 720, 0x18000, 0, 0},
    };
    for (const Case& c : cases) {
        ISS_INC_RECT r{};
        MSP_NODE_VIDEO_ComputeCrop(c.sw, c.sh, c.ow, c.oh, 16, c.zoom, c.zoom, c.offX, c.offY, &r);
        const std::string what = std::to_string(c.ow) + "x" + std::to_string(c.oh) + " zoom " +
                                 std::to_string(c.zoom) + " at " + std::to_string(c.offX) + "," + std::to_string(c.offY);
        ASSERT_GT(r.nWidth, 0) << what;
        ASSERT_GT(r.nHeight, 0) << what;
        EXPECT_EQ(r.nX % 2, 0) << what;
        EXPECT_EQ(r.nY % 2, 0) << what;
        EXPECT_GE(r.nX, int32_t(MSP_NODE_VIDEO_MARGIN_LEFT)) << what;
        EXPECT_GE(r.nY, int32_t(MSP_NODE_VIDEO_MARGIN_TOP)) << what;
        EXPECT_LE(r.nX + int32_t(r.nWidth), int32_t(c.sw - MSP_NODE_VIDEO_MARGIN_RIGHT)) << what;
        EXPECT_LE(r.nY + int32_t(r.nHeight), int32_t(c.sh - MSP_NODE_VIDEO_MARGIN_BOTTOM)) << what;
        EXPECT_NEAR(double(r.nWidth) / r.nHeight, double(c.ow) / c.oh, 0.02) << what;
        // The zoom narrows the full-view crop by its factor.
        ISS_INC_RECT full{};
        MSP_NODE_VIDEO_ComputeCrop(c.sw, c.sh, c.ow, c.oh, 16, 0, 0, 0, 0, &full);
        const double factor = c.zoom ? c.zoom / 65536.0 : 1.0;
        EXPECT_NEAR(r.nWidth, full.nWidth / factor, 2.0) << what;
        EXPECT_NEAR(r.nHeight, full.nHeight / factor, 2.0) << what;
        // Centred unless moved; an offset past an edge stops at the margin.
        const int32_t cx = full.nX + int32_t(full.nWidth / 2), x = r.nX + int32_t(r.nWidth / 2);
        if (c.offX >= 5000) {
            EXPECT_GE(r.nX + int32_t(r.nWidth), int32_t(c.sw - MSP_NODE_VIDEO_MARGIN_RIGHT) - 1) << what;
        } else if (c.offX <= -5000) {
            EXPECT_LE(r.nX, int32_t(MSP_NODE_VIDEO_MARGIN_LEFT) + 1) << what;
        } else {
            EXPECT_NEAR(x, cx + c.offX, 2) << what;
        }
    }
}

TEST(VideoCrop, NothingToCutGivesAnEmptyCrop) {
    struct Case {
        uint32_t sw, sh, ow, oh;
    } cases[] = {{0, 0, 640, 480}, {3280, 2464, 0, 480}, {3280, 2464, 640, 0}, {34, 2464, 640, 480}, {3280, 8, 640, 480}};
    for (const Case& c : cases) {
        ISS_INC_RECT r{7, 7, 7, 7};
        MSP_NODE_VIDEO_ComputeCrop(c.sw, c.sh, c.ow, c.oh, 16, 0, 0, 0, 0, &r);
        EXPECT_EQ(r.nWidth, 0) << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
        EXPECT_EQ(r.nHeight, 0) << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
    }
}

// AF counts out of range come back clamped (horizontal to 2..36, vertical
// to 1..128); the paxels are centred in the window (halved when wider than
// 3008) and lie inside it.
TEST(VideoAfPaxels, CountsClampedAndPaxelsInside) {
    struct Case {
        int32_t win[4];
        int32_t prm[4];
        int32_t wantH, wantV, wantW, wantHt, wantX, wantY;
    } cases[] = {
        {{0, 0, 4000, 200}, {40, 0, 256, 256}, 36, 1, 54, 200, 28, 0},
        {{0, 0, 640, 480}, {8, 8, 128, 128}, 8, 8, 40, 30, 160, 120},
    };
    for (const Case& c : cases) {
        int32_t prm[4];
        std::memcpy(prm, c.prm, sizeof prm);
        MSP_NODE_VIDEO_H3A_WINDOWS w = poisoned();
        const std::string what = std::to_string(c.prm[0]) + "x" + std::to_string(c.prm[1]);
        ASSERT_EQ(MSP_NODE_VIDEO_AfPaxels(c.win, &w, prm), 0u) << what;
        EXPECT_EQ(prm[0], c.wantH) << what;
        EXPECT_EQ(prm[1], c.wantV) << what;
        EXPECT_EQ(w.nHCount, c.wantH) << what;
        EXPECT_EQ(w.nVCount, c.wantV) << what;
        EXPECT_EQ(w.nWinWidth, c.wantW) << what;
        EXPECT_EQ(w.nWinHeight, c.wantHt) << what;
        EXPECT_EQ(w.nHStart, c.wantX) << what;
        EXPECT_EQ(w.nVStart, c.wantY) << what;
        const int32_t width = c.win[2] > 3008 ? c.win[2] / 2 : c.win[2];
        EXPECT_LE(w.nHStart + w.nHCount * w.nWinWidth, c.win[0] + width) << what;
        EXPECT_LE(w.nVStart + w.nVCount * w.nWinHeight, c.win[1] + c.win[3]) << what;
    }
    const int32_t empty[4] = {0, 0, 0, 480};
    int32_t prm[4] = {8, 8, 128, 128};
    MSP_NODE_VIDEO_H3A_WINDOWS w = poisoned();
    EXPECT_EQ(MSP_NODE_VIDEO_AfPaxels(empty, &w, prm), 1u);
}

}  // namespace
