// The 3A framework's per-frame cycle in a closed loop over the synthetic
// scene with the stand-in families: exposure settling on the grey card for
// every sensor latency and start, white balance under a warm light, and
// exposure and white balance standing still while focus searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <sstream>

#include "fw_test.h"
#include "loop_harness.h"

namespace {

using loop::FrameRecord;
using loop::Harness;

// The grey card's green in the exposure stub's 8-bit scale, after the
// green white-balance gain.
double card_green(const FrameRecord& r) { return r.card[1] / 4.0 * r.wbQ9[1] / 512.0; }

struct Settling {
    int reached = -1;      // first frame within the band, -1 never
    int leftAfter = -1;    // a later frame outside it, -1 none
    int overshoots = 0;    // crossings from one side of the band to the other
    std::string trail;
};

Settling settle(const std::vector<FrameRecord>& frames, double target, double band) {
    Settling s;
    int side = 0;
    std::ostringstream t;
    for (size_t n = 1; n < frames.size(); ++n) {
        double e = card_green(frames[n]) / target - 1;
        if (n <= 60) t << int(std::lround(100 * e)) << (n % 20 ? " " : "\n");
        bool inside = std::fabs(e) <= band;
        if (inside && s.reached < 0) s.reached = int(n);
        if (!inside && s.reached >= 0 && s.leftAfter < 0) s.leftAfter = int(n);
        if (!inside) {
            int now = e > 0 ? 1 : -1;
            if (side && now != side) ++s.overshoots;
            side = now;
        }
    }
    s.trail = t.str();
    return s;
}

TEST(ClosedLoop, TheSensorWindowHoldsNothingButTheGreyCard) {
    sim::camera::Scene scene;
    for (uint32_t y = loop::kWindowY; y < loop::kWindowY + loop::kWindowH; y += 4)
        for (uint32_t x = loop::kWindowX; x < loop::kWindowX + loop::kWindowW; x += 4)
            for (auto c : {sim::camera::kR, sim::camera::kG, sim::camera::kB})
                ASSERT_EQ(scene.reflectance(x + 0.5, y + 0.5, c, loop::kArrayWidth, loop::kArrayHeight, 0),
                          sim::camera::Scene::kGreyReflectance)
                    << x << "," << y;
}

TEST(ClosedLoop, ExposureSettlesOnTheGreyCardForEveryLatencyAndStart) {
    for (uint32_t latency = 2; latency <= 6; ++latency) {
        fwtest::Board b;
        b.run([&] {
            for (int start = 0; start < 4; ++start) {
                loop::Options o;
                o.latency = latency;
                Harness probe(o);
                double right = probe.right_exposure();
                static const double kFactor[3] = {1.0 / 16, 1.0, 8.0};
                if (start < 3) {
                    o.startExposure = uint32_t(std::lround(right * kFactor[start]));
                } else {  // far past saturation: the longest exposure at the highest gain
                    o.startExposure = STUB_AE_MAX_EXPOSURE;
                    o.startGain = STUB_AE_MAX_GAIN;
                }
                SCOPED_TRACE("latency " + std::to_string(latency) + ", start " + std::to_string(o.startExposure) +
                             " us (right " + std::to_string(right) + ")");
                Harness h(o);
                ASSERT_TRUE(h.open());
                h.start();
                h.run(300);
                ASSERT_EQ(h.frames.size(), 301u);
                if (start == 3) { EXPECT_TRUE(h.frames[1].saturated); }
                for (size_t n = 1; n < h.frames.size(); ++n)
                    ASSERT_EQ(h.frames[n].ringWrites, 1u) << "frame " << n;
                Settling s = settle(h.frames, STUB_AE_TARGET_LUMA, 0.05);
                double last = card_green(h.frames.back());
                printf("latency %u, start %6u us x 2^(%d/10) (right %.0f us): within 5 %% from frame %d, %d overshoots, "
                       "frame 300 at %.2f\n",
                       latency, o.startExposure, o.startGain, right, s.reached, s.overshoots, last);
                EXPECT_GE(s.reached, 1) << s.trail;
                EXPECT_LE(s.reached, 40) << s.trail;
                EXPECT_EQ(s.leftAfter, -1) << s.trail;
                EXPECT_LE(s.overshoots, 2) << s.trail;
                h.release();
            }
        });
    }
}

TEST(ClosedLoop, GreyWorldGainsMakeTheCardNeutralUnderAWarmLight) {
    fwtest::Board b;
    b.run([&] {
        loop::Options o;
        o.colourTemperature = 3200;
        Harness h(o);
        o.startExposure = uint32_t(std::lround(h.right_exposure()));
        Harness loop(o);
        ASSERT_TRUE(loop.open());
        loop.start();
        loop.run(60);
        const FrameRecord& f = loop.frames.back();
        // The light is warm: red well above blue before white balance.
        EXPECT_GT(f.card[0], f.card[2] * 1.2);
        double r = f.card[0] * f.wbQ9[0] / 512, g = f.card[1] * (f.wbQ9[1] + f.wbQ9[2]) / 1024,
               bl = f.card[2] * f.wbQ9[3] / 512;
        double lo = std::min({r, g, bl}), hi = std::max({r, g, bl});
        printf("3200 K: card R %.1f G %.1f B %.1f, after white balance %.1f %.1f %.1f (spread %.2f %%)\n", f.card[0],
               f.card[1], f.card[2], r, g, bl, 100 * (hi / lo - 1));
        EXPECT_LE(hi / lo - 1, 0.03) << r << " " << g << " " << bl;
        loop.release();
    });
}

TEST(ClosedLoop, ExposureAndWhiteBalanceStandStillWhileFocusSearchesAndResumeAfter) {
    fwtest::Board b;
    b.run([&] {
        loop::Options o;
        Harness probe(o);
        o.startExposure = uint32_t(std::lround(probe.right_exposure() / 16));
        Harness h(o);
        ASSERT_TRUE(h.open());
        ASSERT_EQ(stub_af_set_script(h.af(), STUB_AF_DEFAULT_SCRIPT, 6), 0);  // five frames running, then focused
        h.start();
        h.run(2);
        cam3a_start_af_handle_mono(h.handle);
        h.run(10);  // frames 3 to 12
        const auto& fr = h.frames;
        // Frame 3 starts the search; frames 4 to 8 see it running.
        EXPECT_EQ(fr[3].afStatus, 0);
        for (int n = 4; n <= 8; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(fr[n].ringWrites, 1u);
            EXPECT_EQ(fr[n].aeProcessed, fr[3].aeProcessed);
            EXPECT_EQ(fr[n].awbProcessed, fr[3].awbProcessed);
            EXPECT_EQ(fr[n].decided, fr[3].decided);
            EXPECT_EQ(std::vector<uint32_t>(fr[n].wbQ9, fr[n].wbQ9 + 4),
                      std::vector<uint32_t>(fr[3].wbQ9, fr[3].wbQ9 + 4));
        }
        EXPECT_EQ(fr[8].afStatus, 2);
        EXPECT_TRUE(fr[8].focusStopped);
        for (int n = 3; n <= 7; ++n) EXPECT_FALSE(fr[n].focusStopped) << n;
        // Both run again from the frame after the result.
        EXPECT_EQ(fr[9].aeProcessed, fr[3].aeProcessed + 1);
        EXPECT_EQ(fr[9].awbProcessed, fr[3].awbProcessed + 1);
        EXPECT_EQ(fr[12].aeProcessed, fr[3].aeProcessed + 4);
        EXPECT_EQ(mng_is_focus_requested(h.m()), 0);
        EXPECT_EQ(mng_is_focus_started(h.m()), 0);
        h.release();
    });
}

}  // namespace
