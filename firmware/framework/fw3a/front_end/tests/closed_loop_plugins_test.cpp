// The 3A framework's per-frame cycle with the image's own exposure,
// anti-flicker and white-balance plug-ins on the board's built-in tuning
// database (module 42), in the closed loop over the synthetic scene: the
// grey card comes out neutral under a warm light, and a light flickering
// at 100 Hz is found to be 50 Hz mains soon after the exposure settles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dcc_fixture.h"
#include "fw_test.h"
#include "ae_fw.h"
#include "loop_harness.h"

namespace {

using loop::FrameRecord;
using loop::Harness;

// The card's R, G and B after the white-balance gains of the frame's record.
void balanced(const FrameRecord& f, double out[3]) {
    out[0] = f.card[0] * f.wbQ9[0] / 512;
    out[1] = f.card[1] * (f.wbQ9[1] + f.wbQ9[2]) / 1024;
    out[2] = f.card[2] * f.wbQ9[3] / 512;
}

// LOOP_TRACE=1 prints each frame of a run.
void trace(const Harness& h) {
    if (!getenv("LOOP_TRACE")) return;
    for (size_t n = 0; n < h.frames.size(); ++n) {
        const FrameRecord& f = h.frames[n];
        fprintf(stderr, "%zu: %u us at %d, card %.1f %.1f %.1f, gains %u %u %u %u, writes %u\n", n, f.exposure, f.gain,
                f.card[0], f.card[1], f.card[2], f.wbQ9[0], f.wbQ9[1], f.wbQ9[2], f.wbQ9[3], f.ringWrites);
    }
}

double spread(const double v[3]) { return *std::max_element(v, v + 3) / *std::min_element(v, v + 3) - 1; }

TEST(ClosedLoopPlugins, TheGreyCardIsNeutralUnderEachLight) {
    // Warm lamps indoors (a quarter of the scene's default light: the
    // estimator takes a bright scene for daylight and gives lights below
    // 4100 K no weight there), and daylight between and beyond the tuning's
    // reference temperatures.
    struct Light {
        double kelvin, level;
    };
    for (auto [kelvin, level] : {Light{3200, 0.25}, Light{2700, 0.25}, Light{4300, 1}, Light{5600, 1}, Light{6800, 1}}) {
        SCOPED_TRACE(std::to_string(int(kelvin)) + " K");
        fwtest::Board b;
        dcc_test::Server db;
        b.run([&] {
            db.init();
            ASSERT_EQ(db.connect(42), 0);
            loop::Options o;
            o.colourTemperature = kelvin;
            o.lightLevel = level;
            o.stubFamilies = false;
            o.blackClamp = sim::camera::Scene::kBlack;
            o.dccServer = &db.h;
            Harness h(o);
            ASSERT_TRUE(h.open());
            h.start();
            if (getenv("LOOP_TRACE"))
                h.beforeEntries = [](Cam3AManagerContext* m) {
                    fprintf(stderr, "ae out %u us %d converged %u; awb %u K\n", m->exposure.output.exposureTime,
                            int(m->exposure.output.analogGain), m->exposure.output.converged,
                            m->balance.output.temperature);
                };
            h.run(60);
            trace(h);
            const FrameRecord& f = h.frames.back();
            double v[3];
            balanced(f, v);
            printf("%.0f K: card R %.1f G %.1f B %.1f, after white balance %.1f %.1f %.1f (spread %.2f %%), "
                   "temperature %u K\n",
                   kelvin, f.card[0], f.card[1], f.card[2], v[0], v[1], v[2], 100 * spread(v),
                   h.m()->balance.output.temperature);
            EXPECT_LE(spread(v), 0.03) << v[0] << " " << v[1] << " " << v[2];
            // The card is lit: the exposure brought it well off black.
            EXPECT_GT(f.card[1], 100);
            // The estimate is the light's within the tuning's steps.
            EXPECT_NEAR(double(h.m()->balance.output.temperature), kelvin, 0.1 * kelvin);
            h.release();
            db.disconnect();
            db.deinit();
        });
    }
}

TEST(ClosedLoopPlugins, FlickeringLightIsFoundToBeItsMainsSoonAfterTheExposureSettles) {
    struct Case {
        double hz;
        uint8_t mains;  // the status's flicker mode: 0 50 Hz, 1 60 Hz
        uint32_t period;
    };
    for (const Case& k : {Case{100, 0, 10000}, Case{120, 1, 8333}}) {
        SCOPED_TRACE(std::to_string(int(k.hz)) + " Hz");
        fwtest::Board b;
        dcc_test::Server db;
        b.run([&] {
            db.init();
            ASSERT_EQ(db.connect(42), 0);
            // A sensor mode whose 32 statistics rows span more than 30 ms:
            // 640 pixels of the whole array's height at 34 us a line (33.2
            // ms a frame; the statistics grid 16 x 32, the one detection
            // reads), under a lamp indoors (a quarter of the scene's default
            // light: the exposure settles on some 20 ms, long enough for
            // detection to start).
            loop::Options o;
            o.flickerHz = k.hz;
            o.lightLevel = 0.25;
            o.stubFamilies = false;
            o.blackClamp = sim::camera::Scene::kBlack;
            o.dccServer = &db.h;
            o.windowX = 328;
            o.windowW = 640;
            o.windowY = 0;
            o.windowH = loop::kArrayHeight;
            o.lineTime = 3400;
            Harness h(o);
            ASSERT_TRUE(h.open());
            // Flicker avoidance by detection, as a client asks for it.
            Cam2ASettings s{};
            cam3a_read_settings_handle_mono(h.handle, &s);
            s.general.flicker_avoidance = 1;
            cam3a_write_settings_handle_mono(h.handle, &s);
            h.start();
            const H3A_PAXEL_SETTINGS& grid = hal_ipipe_newest(h.ring())->stages.aewbPaxel;
            EXPECT_EQ(std::vector<uint32_t>({grid.hzCount, grid.vtCount}), std::vector<uint32_t>({16, 32}));
            const uint32_t rowsSpan = 32 * h.m()->isp.b1.paxelHeight * o.lineTime / 100;
            EXPECT_GE(rowsSpan, 30000u) << "us spanned by the statistics rows";
            if (getenv("LOOP_TRACE"))
                h.beforeEntries = [](Cam3AManagerContext* m) {
                    const AeInstance* a = static_cast<const AeInstance*>(m->exposure.plugin.handle);
                    fprintf(stderr, "ae out %u us %d total %u; flicker state %u calc %u detected %u flag %u\n",
                            m->exposure.output.exposureTime, int(m->exposure.output.analogGain),
                            m->exposure.output.totalExposure, a->flicker.state, a->flicker.calcState,
                            a->flicker.detected, a->flicker.flag);
                };
            int converged = -1, detected = -1;
            for (int n = 1; n <= 200 && detected < 0; ++n) {
                h.frame();
                if (converged < 0 && h.m()->exposure.output.converged) converged = n;
                if (h.status.ae.flicker_mode != 2) detected = n;
            }
            printf("%.0f Hz: exposure converged at frame %d, mains decided at frame %d (%u: 0 is 50 Hz, 1 60 Hz)\n",
                   k.hz, converged, detected, h.status.ae.flicker_mode);
            ASSERT_GE(converged, 0);
            ASSERT_GE(detected, 0);
            EXPECT_EQ(h.status.ae.flicker_mode, k.mains);
            EXPECT_LE(detected - converged, 60);
            // After the decision the preview exposures above one period are
            // whole periods of the light.
            h.run(30);
            for (size_t n = h.frames.size() - 20; n < h.frames.size(); ++n) {
                EXPECT_GT(h.frames[n].exposure, k.period) << n;
                EXPECT_EQ(h.frames[n].exposure % k.period, 0u) << n;
            }
            h.release();
            db.disconnect();
            db.deinit();
        });
    }
}

}  // namespace
