// What the stereo stabilisation does with pictures, judged by OpenCV's
// phase correlation (a peer that shares no code with it): each view's
// published transform applied to its frame by the test's bilinear warp,
// then the motion left between consecutive corrected frames, the disparity
// left between the corrected views and their vertical offset.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vss_test_util.h"

using vsstest::Luma;
using vsstest::Obj;
using vsstest::on_board;

namespace {

constexpr int kW = 1920, kH = 1080, kWin = 512;

// The central kWin x kWin window of frame `in` warped by the transform
// {A, B, TX, C, D, TY} (Q12 matrix, Q3 translation, origin top-left):
// out(x, y) = in(A x + B y + TX, C x + D y + TY), bilinear.
cv::Mat warp_window(const Luma& in, const int16_t* t) {
    cv::Mat out(kWin, kWin, CV_32F);
    const int x0 = (kW - kWin) / 2, y0 = (kH - kWin) / 2;
    for (int y = 0; y < kWin; ++y)
        for (int x = 0; x < kWin; ++x) {
            const double X = x0 + x, Y = y0 + y;
            const double sx = t[0] / 4096.0 * X + t[1] / 4096.0 * Y + t[2] / 8.0;
            const double sy = t[3] / 4096.0 * X + t[4] / 4096.0 * Y + t[5] / 8.0;
            const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            const double fx = sx - ix, fy = sy - iy;
            auto px = [&](int a, int b) {
                a = std::clamp(a, 0, in.w - 1), b = std::clamp(b, 0, in.h - 1);
                return double(in.at(a, b));
            };
            out.at<float>(y, x) = float((px(ix, iy) * (1 - fx) + px(ix + 1, iy) * fx) * (1 - fy) +
                                        (px(ix, iy + 1) * (1 - fx) + px(ix + 1, iy + 1) * fx) * fy);
        }
    return out;
}

const int16_t kIdentity[6] = {4096, 0, 0, 0, 4096, 0};

// The shift of b against a (b(x) = a(x - shift)): phase correlation's
// estimate, refined on smoothed copies by gradient steps, which weigh the
// coarse detail the test's bilinear warp keeps rather than the fine detail
// whose phase it bends.
cv::Point2d shift(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat win;
    cv::createHanningWindow(win, a.size(), CV_32F);
    // (It windows its inputs in place when their size needs no padding.)
    cv::Point2d s = cv::phaseCorrelate(a.clone(), b.clone(), win);
    cv::Mat A, B, gx, gy;
    cv::GaussianBlur(a, A, cv::Size(0, 0), 2.0);
    cv::GaussianBlur(b, B, cv::Size(0, 0), 2.0);
    cv::Sobel(A, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(A, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    cv::Mat mx(b.size(), CV_32F), my(b.size(), CV_32F), back;
    constexpr int kMargin = 40;
    for (int it = 0; it < 6; ++it) {
        for (int y = 0; y < b.rows; ++y)
            for (int x = 0; x < b.cols; ++x) mx.at<float>(y, x) = float(x + s.x), my.at<float>(y, x) = float(y + s.y);
        cv::remap(B, back, mx, my, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        // back(x) = A(x + d) with d = s - shift; back - A ~ grad A . d.
        double xx = 0, xy = 0, yy = 0, xe = 0, ye = 0;
        for (int y = kMargin; y < b.rows - kMargin; ++y)
            for (int x = kMargin; x < b.cols - kMargin; ++x) {
                const double ix = gx.at<float>(y, x), iy = gy.at<float>(y, x);
                const double e = back.at<float>(y, x) - A.at<float>(y, x);
                xx += ix * ix, xy += ix * iy, yy += iy * iy, xe += ix * e, ye += iy * e;
            }
        const double det = xx * yy - xy * xy;
        const cv::Point2d d((yy * xe - xy * ye) / det, (xx * ye - xy * xe) / det);
        s -= d;
        if (std::fabs(d.x) + std::fabs(d.y) < 1e-4) break;
    }
    return s;
}

double rms_about_mean(const std::vector<cv::Point2d>& v) {
    cv::Point2d m(0, 0);
    for (const auto& p : v) m += p;
    m *= 1.0 / double(v.size());
    double s = 0;
    for (const auto& p : v) s += (p - m).dot(p - m);
    return std::sqrt(s / double(v.size()));
}

const Luma& world() {
    static const Luma w = vsstest::texture(kW + 400, kH + 200, 77);
    return w;
}

TEST(VssPictures, StabilisationTakesTheShakeOutAndFollowsThePan) {
    // 40 frames per view: a pan of 3 pixels a frame with a shake of +-6
    // pixels across and +-3 down, alternating (multiples of the sampling
    // steps 3 at 1920 x 1080).
    std::vector<cv::Point2d> in, out;
    double panFollowed = 0;
    Obj ob;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        std::vector<uint16_t> prevStats;
        cv::Mat prevIn, prevOut;
        for (int f = 0; f < 40; ++f) {
            const int sx = f % 2 ? 6 : -6, sy = f % 2 ? 3 : -3;
            const Luma frame = vsstest::crop(world(), 100 + 3 * f + sx, 100 + sy, kW, kH);
            std::vector<uint16_t> stats = vsstest::stats_of(frame, ob.o.aDesc);
            ob.o.pStat1 = stats.data(), ob.o.pStat2 = prevStats.empty() ? stats.data() : prevStats.data();
            vss_frame_step(&ob.o);
            vss_publish_outputs(&ob.o);
            const cv::Mat wi = warp_window(frame, kIdentity), wo = warp_window(frame, ob.o.tOut.pLeft);
            // Both views carry the same correction (no convergence, no misalignment).
            EXPECT_EQ(0, memcmp(ob.o.tOut.pLeft, ob.o.tOut.pRight, 12));
            // The filter starts from rest: 0.8^12 of its start is left by frame 12.
            if (f >= 12) {
                in.push_back(shift(prevIn, wi));
                out.push_back(shift(prevOut, wo));
            }
            prevIn = wi, prevOut = wo, prevStats = stats;
        }
    });
    ASSERT_TRUE(run.ok) << run.console;
    cv::Point2d pan(0, 0);
    for (const auto& p : out) pan += p;
    panFollowed = pan.x / double(out.size());
    const double jitterIn = rms_about_mean(in), jitterOut = rms_about_mean(out);
    std::printf("frame-to-frame motion RMS (pan removed): input %.2f px, corrected %.2f px; pan followed %.2f px/frame\n",
                jitterIn, jitterOut, panFollowed);
    EXPECT_NEAR(jitterIn, 13.4, 0.3);
    // The filter's fixed damping (0.8) leaves 2 x 0.2 / 1.8 of an
    // alternating shake: 1.33 of the 12 pixels across, 0.67 of the 6 down.
    EXPECT_LT(jitterOut, 1.6);
    EXPECT_LT(jitterOut * 8, jitterIn);
    EXPECT_NEAR(std::fabs(panFollowed), 3.0, 0.5) << "the pan is followed";
}

TEST(VssPictures, ConvergenceAndMisalignmentAreTakenOutOfTheViews) {
    // The second view sees everything 40 pixels further left (a disparity
    // of 40 everywhere) and 4 lines lower.
    const Luma left = vsstest::crop(world(), 200, 100, kW, kH), right = vsstest::crop(world(), 240, 104, kW, kH);
    Obj ob;
    std::vector<double> committed, measuredDy;
    double conv = 0, leftDisparity = 0;
    const auto run = on_board([&] {
        ASSERT_EQ(ob.setup(), 0);
        const auto s1 = vsstest::stats_of(left, ob.o.aDesc), s2 = vsstest::stats_of(right, ob.o.aDesc);
        ob.o.nConvMode = 1;
        for (int f = 0; f < 60; ++f) {
            ob.o.pStat1 = s1.data(), ob.o.pStat2 = s2.data();
            sac_frame_step(&ob.o);
            vss_publish_outputs(&ob.o);
        }
        conv = ob.o.pQ[0] / 65536.0;
        leftDisparity = shift(warp_window(left, ob.o.tOut.pLeft), warp_window(right, ob.o.tOut.pRight)).x;
        // The misalignment: four acceptances of three agreeing estimates each.
        const auto full1 = vsstest::to_422(left), full2 = vsstest::to_422(right);
        Luma sl(320, 240), sr(320, 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                sl.at(x, y) = left.at(x * 6 + 3, (y * 9) / 2 + 2), sr.at(x, y) = right.at(x * 6 + 3, (y * 9) / 2 + 2);
        const auto small1 = vsstest::to_422(sl), small2 = vsstest::to_422(sr);
        ob.o.pFrames[0] = full1.data(), ob.o.pFrames[1] = full2.data();
        ob.o.pFrames[2] = small1.data(), ob.o.pFrames[3] = small2.data();
        for (int i = 0; i < 12; ++i) {
            smac_estimate(&ob.o);
            if (i % 3 != 2) continue;
            vss_publish_outputs(&ob.o);
            committed.push_back(ob.o.pMisCommitted[0] / 65536.0);
            measuredDy.push_back(shift(warp_window(left, ob.o.tOut.pLeft), warp_window(right, ob.o.tOut.pRight)).y);
        }
    });
    ASSERT_TRUE(run.ok) << run.console;
    std::printf("convergence after 60 frames %.2f px (disparity 40); disparity left between the corrected views %.2f px\n",
                conv, leftDisparity);
    // The statistics sample every third column: the disparity is measured
    // as 39; 60 frames close all but (243/256)^60 of it.
    EXPECT_NEAR(conv, 39 * (1 - std::pow(243.0 / 256, 60)), 0.05);
    EXPECT_NEAR(conv, 40, 3.0);
    EXPECT_NEAR(std::fabs(leftDisparity), 40 - conv, 0.25);
    ASSERT_EQ(committed.size(), 4u);
    for (size_t i = 0; i < committed.size(); ++i) {
        std::printf("acceptance %zu: committed k0 %.4f px, vertical offset left %.4f px (expected %.4f)\n", i + 1,
                    committed[i], measuredDy[i], 4 - committed[i]);
        EXPECT_NEAR(std::fabs(measuredDy[i]), 4 - committed[i], 0.1) << i;
        if (i) EXPECT_GT(committed[i], committed[i - 1]);
    }
}

}  // namespace
