// What "MSP.NODE.VIDEO_STAB" with "MSP.TVS_MTIS_EST" does to a shaking,
// panning scene, its sums from the board's ISP model, judged by OpenCV's
// phase correlation of consecutive cropped outputs.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "node_video_stab_rig.h"

using vstest::on_board;
using namespace vsnode;

namespace {

// 30 frames shaken by alternating +-6 pixels horizontally and +-3 vertically
// about a pan of 3 pixels a frame: the motion between consecutive outputs,
// measured by phase correlation, with the pan removed. Before
// them the camera only shakes for 34 frames, so that the compensation has
// risen to its full weight (it starts at 0 and gains 500 of 16384 a frame).
struct Jitter {
    double input = 0, output = 0;
    int lastCropX = 0, cropBeforePan = 0;
};
constexpr int kWarm = 34;

Jitter shake_and_pan(uint16_t dampBorder, uint16_t dampCentre, bool fromDatabase) {
    Jitter j;
    auto r = on_board([&] {
        Node n(1);
        DampingServer server(dampBorder, dampCentre);
        if (!fromDatabase) n.ctx.hDccServer = &server.h;
        ASSERT_EQ(n.update(1), 0u);
        ASSERT_EQ(n.start(), 0u);
        ASSERT_EQ(n.configure(), 0u);
        std::vector<int> ox, oy, cx, cy;
        for (int k = 0; k < kWarm + 30; ++k) {
            ox.push_back(3 * std::max(0, k - kWarm + 1) + (k % 2 ? -6 : 6) + 6);
            oy.push_back(k % 2 ? -3 : 3);
            ASSERT_EQ(n.run(ox.back(), oy.back()), 0u);
            cx.push_back(int(n.frame.nXOffset)), cy.push_back(int(n.frame.nYOffset));
        }
        // Output k is the frame cropped where the node set it: its pixel
        // (x, y) is the texture's (ox + cx + x, oy + cy + y). The judge:
        // OpenCV's phase correlation of a 512 x 512 patch at the same place
        // of consecutive outputs (a Hanning window against the patch's edges).
        const Texture& t = texture();
        constexpr int kPatch = 512, kPatchX = (int(kWinW) - kPatch) / 2, kPatchY = (int(kWinH) - kPatch) / 2;
        auto patch = [&](int k) {
            cv::Mat m(kPatch, kPatch, CV_32F);
            for (int y = 0; y < kPatch; ++y)
                for (int x = 0; x < kPatch; ++x)
                    m.at<float>(y, x) = t.at(kMargin + ox[size_t(k)] + cx[size_t(k)] + kPatchX + x,
                                             kMargin + oy[size_t(k)] + cy[size_t(k)] + kPatchY + y);
            return m;
        };
        cv::Mat window;
        cv::createHanningWindow(window, cv::Size(kPatch, kPatch), CV_32F);
        double sumIn = 0, sumOut = 0;
        std::vector<std::pair<double, double>> steps;
        EXPECT_EQ(static_cast<TVS_MTIS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n.priv()->hTvs)->pCompPrivate)->tState.usWeightH,
                  16384);
        cv::Mat prev = patch(kWarm);
        for (int k = kWarm + 1; k < kWarm + 30; ++k) {
            cv::Mat cur = patch(k);
            // The content of output k lies d from where it was in output k - 1:
            // the window moved by -d over the scene.
            const cv::Point2d d = cv::phaseCorrelate(prev, cur, window);
            prev = cur;
            const int wantX = (ox[size_t(k)] + cx[size_t(k)]) - (ox[size_t(k - 1)] + cx[size_t(k - 1)]);
            const int wantY = (oy[size_t(k)] + cy[size_t(k)]) - (oy[size_t(k - 1)] + cy[size_t(k - 1)]);
            EXPECT_NEAR(-d.x, wantX, 0.25) << k;  // the judge sees the window's step
            EXPECT_NEAR(-d.y, wantY, 0.25) << k;
            steps.push_back({-d.x, -d.y});
            const double ix = ox[size_t(k)] - ox[size_t(k - 1)] - 3, iy = oy[size_t(k)] - oy[size_t(k - 1)];
            sumIn += ix * ix + iy * iy;
        }
        double mx = 0, my = 0;
        for (auto [x, y] : steps) mx += x, my += y;
        mx /= double(steps.size()), my /= double(steps.size());
        for (auto [x, y] : steps) sumOut += (x - mx) * (x - mx) + (y - my) * (y - my);
        j.input = std::sqrt(sumIn / double(steps.size()));
        j.output = std::sqrt(sumOut / double(steps.size()));
        j.lastCropX = cx.back();
        j.cropBeforePan = cx[size_t(kWarm - 1)];
    });
    EXPECT_TRUE(r.ok) << r.console;
    return j;
}

TEST(NodeVideoStab, ShakeIsRemovedAndThePanFollowed) {
    const Jitter full = shake_and_pan(32768, 32768, false);
    printf("input jitter %.2f px RMS; output without damping %.3f px RMS, last crop x %d\n", full.input, full.output,
           full.lastCropX);
    EXPECT_NEAR(full.input, 13.4, 0.1);
    EXPECT_LE(full.output, 1.0);
    EXPECT_LT(full.lastCropX, full.cropBeforePan - 60);  // the window follows the pan
    EXPECT_GT(full.lastCropX, 0);
    EXPECT_LT(full.lastCropX, int(W - kWinW));
    const Jitter tuned = shake_and_pan(0, 0, true);
    printf("output with the tuning database's damping %.3f px RMS (%.0f %% of the input), last crop x %d\n",
           tuned.output, 100 * tuned.output / tuned.input, tuned.lastCropX);
    EXPECT_LE(tuned.output, 0.4 * tuned.input);
    EXPECT_GT(tuned.lastCropX, 0);
    EXPECT_LT(tuned.lastCropX, int(W - kWinW));
}

}  // namespace
