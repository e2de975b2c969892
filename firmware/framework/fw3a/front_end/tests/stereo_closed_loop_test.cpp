// The two-camera framework with the build's own exposure, white-balance and
// focus plug-ins on the board's built-in tuning database (module 42), made
// on a stereo camera as the provider makes it, in the closed loop over two
// viewpoints of the synthetic scene: the right sensor's response 20 % below
// the left's (the left's 1.25 times the right's), each lens with its own
// sharpest position, a warm lamp. Judged on the scene and the statistics
// themselves: the exposure time of both, the right gain against the left
// one, each camera's measured level (the exposure's own centre-weighted
// luminance, computed here in double precision from the paxels) against the
// tuning's target, the two grey-card levels against each other, the
// white-balance gains against the gains that make the scene's grey card
// neutral, each lens against its own sharpest position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ae_stereo.h"
#include "affw_stereo.h"
#include "dcc_fixture.h"
#include "fw_test.h"
#include "stereo_loop_harness.h"

namespace {

using stereo_loop::FrameRecord;
using stereo_loop::Harness;

constexpr uint32_t kSettle = 40;  // frames of exposure and white balance before focus
// From this frame on the exposure is judged: the one-camera exposure's
// road settles within 30 frames.
constexpr uint32_t kJudgedFrom = 30;
constexpr uint32_t kFocusFrames = 120;  // at most, for a focus run

// LOOP_TRACE=1 prints each frame of a run.
void trace(const Harness& h, const std::vector<double> level[2]) {
    if (!getenv("LOOP_TRACE")) return;
    for (size_t n = 0; n < h.frames.size(); ++n) {
        const FrameRecord& f = h.frames[n];
        for (int k = 0; k < 2; ++k) {
            const auto& c = f.cameras[k];
            fprintf(stderr,
                    "%zu%c: %u us at %d (decided %u at %d), level %.1f, card %.1f %.1f %.1f, gains %u %u %u %u, "
                    "lens %.0f (seen %.0f), focus %llu, af %u\n",
                    n, k ? 'R' : 'L', c.exposure, c.gain, c.decidedExposure, c.decidedGain,
                    n < level[k].size() ? level[k][n] : 0.0, c.card[0], c.card[1], c.card[2], c.wbQ9[0], c.wbQ9[1],
                    c.wbQ9[2], c.wbQ9[3], c.lens, c.lensSeen, static_cast<unsigned long long>(c.focus), f.afStatus);
        }
    }
}

stereo_loop::Options pair_options() {
    stereo_loop::Options o;
    // A warm lamp indoors (the white balance weights lights below 4100 K
    // in dim scenes only).
    o.colourTemperature = 3200;
    o.lightLevel = 0.25;
    o.cameras[0].response = 1.0;
    o.cameras[0].sharpestLens = 300;
    o.cameras[1].response = 0.8;
    o.cameras[1].sharpestLens = 420;
    o.cameras[1].view = {-12, -4, 0};
    o.cameras[1].seed = 11;
    return o;
}

// The exposure's measured level of a frame, as its plug-in measures the
// grid: each paxel's mean R, G and B after the white-balance gains it was
// given (8 fractional bits), their luminance in the 8-bit scale, the centre
// 1/divisor of the paxels across and down at the centre weight, the rest at
// the background weight.
double measured_level(const std::vector<uint8_t>& records, uint32_t across, uint32_t down, const AeTuning& t,
                      const uint32_t wb[4]) {
    const uint32_t D = t.centreDivisor ? t.centreDivisor : 1;
    const uint32_t cw = across / D, ch = down / D, c0 = (across - cw) / 2, r0 = (down - ch) / 2;
    double s = 0, n = 0;
    for (uint32_t j = 0; j < down; ++j)
        for (uint32_t i = 0; i < across; ++i) {
            const uint8_t* p = records.data() + 20 * (size_t(j) * across + i);
            uint16_t acc[4];
            uint32_t cells;
            memcpy(acc, p, sizeof acc);
            memcpy(&cells, p + 16, 4);
            if (!cells) continue;
            const double w = (i >= c0 && i < c0 + cw && j >= r0 && j < r0 + ch) ? t.centreWeight : t.backgroundWeight;
            const double R = acc[0] * wb[0] / 256.0, G = (acc[1] * wb[1] + acc[2] * wb[2]) / 512.0,
                         B = acc[3] * wb[3] / 256.0;
            s += w * (0.30078125 * R + 0.5859375 * G + 0.11328125 * B) / cells / 4.0;
            n += w;
        }
    return n > 0 ? s / n : 0;
}

struct Pair {
    dcc_test::Server db;
    std::unique_ptr<Harness> h;
    std::vector<double> level[2];  // each frame's measured level, by camera
    AeInstance* ae[2] = {};
    std::vector<uint8_t> grid[2];  // the frame's paxel records
    uint32_t size[2][2] = {};

    bool open(const stereo_loop::Options& opts, uint32_t module = 42) {
        db.init();
        if (db.connect(module) != 0) return false;
        stereo_loop::Options o = opts;
        o.dccServer = &db.h;
        h = std::make_unique<Harness>(o);
        if (!h->open()) return false;
        auto* a = static_cast<AeStereoInstance*>(h->m()->exposure.plugin.handle);
        ae[0] = a->first;
        ae[1] = a->second;
        level[0].push_back(0);
        level[1].push_back(0);
        h->onStatistics = [this](uint32_t k, const uint8_t* rec, uint32_t across, uint32_t down) {
            grid[k].assign(rec, rec + size_t(across) * down * 20);
            size[k][0] = across;
            size[k][1] = down;
        };
        return true;
    }
    // One frame, and each camera's measured level with the white-balance
    // gains its exposure step was given.
    void frame() {
        h->frame();
        for (uint32_t k = 0; k < 2; ++k)
            level[k].push_back(
                measured_level(grid[k], size[k][0], size[k][1], ae[k]->tuning, &h->m()->exposure.input[k].head[18]));
    }
    void run(uint32_t frames) {
        for (uint32_t n = 0; n < frames; ++n) frame();
    }
    uint32_t target(uint32_t k) const { return ae[k]->lib.targetMode ? ae[k]->lib.targetInUse : ae[k]->lib.target; }
    AffwStereoContext* focus() const {
        return static_cast<AffwStereoContext*>(h->m()->cameras[CAM3A_LEFT].focus.plugin.handle);
    }
    // A focus run from the next frame to its result (at most kFocusFrames);
    // the frames it took, or -1 without a result.
    int focus_run() {
        cam3a_start_af_handle_stereo(h->handle);
        for (uint32_t n = 1; n <= kFocusFrames; ++n) {
            frame();
            if (h->frames.back().focusStopped) return int(n);
        }
        return -1;
    }
    void close() {
        trace(*h, level);
        h->release();
        db.disconnect();
        db.deinit();
    }
};

// The camera modules' tunings: module 42's lens (a voice coil sent
// positions) and module 43's (a stepping motor sent step counts, parked at
// the first move).
struct Module {
    uint32_t module;
    bool steppingLens;
};
constexpr Module kModules[] = {{42, false}, {43, true}};

TEST(StereoClosedLoop, ExposureWhiteBalanceAndFocusSettleOnEachCameraForEachModule) {
    for (const Module& mod : kModules) {
        SCOPED_TRACE("module " + std::to_string(mod.module));
        fwtest::Board b;
        b.run([&] {
            Pair p;
            stereo_loop::Options o = pair_options();
            o.steppingLens = mod.steppingLens;
            ASSERT_TRUE(p.open(o, mod.module));
            printf("module %u:\n", mod.module);
            Harness& h = *p.h;
            h.start();
            p.run(kSettle);
            ASSERT_EQ(h.frames.size(), kSettle + 1);

            // Exposure: one exposure time, the right camera's gain making up
            // its lower response, both measured levels at the target.
            const double wantStep = 10 * std::log2(o.cameras[0].response / o.cameras[1].response);  // tenths of EV
            double worstLevel = 0, worstCards = 0, worstGain = 0;
            for (uint32_t n = kJudgedFrom; n <= kSettle; ++n) {
                SCOPED_TRACE("frame " + std::to_string(n));
                const FrameRecord& f = h.frames[n];
                const auto &l = f.cameras[0], &r = f.cameras[1];
                EXPECT_EQ(l.exposure, r.exposure);
                EXPECT_EQ(l.decidedExposure, r.decidedExposure);
                const double step = double(r.gain - l.gain) - wantStep;
                EXPECT_LE(std::fabs(step), 1.0) << "left gain " << l.gain << ", right " << r.gain << " (tenths of EV)";
                worstGain = std::max(worstGain, std::fabs(step));
                for (uint32_t k = 0; k < 2; ++k) {
                    const double e = p.level[k][n] / p.target(k) - 1;
                    EXPECT_LE(std::fabs(e), 0.03)
                        << "camera " << k << " level " << p.level[k][n] << ", target " << p.target(k);
                    worstLevel = std::max(worstLevel, std::fabs(e));
                }
                const double cards = r.card[1] / l.card[1] - 1;
                EXPECT_LE(std::fabs(cards), 0.03) << "grey card green: left " << l.card[1] << ", right " << r.card[1];
                worstCards = std::max(worstCards, std::fabs(cards));
            }
            const FrameRecord& last = h.frames[kSettle];
            printf(
                "exposure: %u us both, gains %d and %d tenths of EV (want %.2f apart), levels %.1f and %.1f (target %u "
                "and %u); frames %u to %u: worst level %.2f %%, worst card match %.2f %%, worst gain %.2f steps\n",
                last.cameras[0].exposure, last.cameras[0].gain, last.cameras[1].gain, wantStep, p.level[0][kSettle],
                p.level[1][kSettle], p.target(0), p.target(1), kJudgedFrom, kSettle, 100 * worstLevel, 100 * worstCards,
                worstGain);

            // White balance: both cameras the gains that make the grey card
            // neutral as the left camera sees it.
            uint32_t neutral[4];
            h.scene(0).neutral_gains_q9(neutral);
            const uint32_t* g = last.cameras[0].wbQ9;
            EXPECT_EQ(std::vector<uint32_t>(g, g + 4),
                      std::vector<uint32_t>(last.cameras[1].wbQ9, last.cameras[1].wbQ9 + 4));
            const double green = (g[1] + g[2]) / 2.0;
            const double red = (g[0] / green) / (neutral[0] / 512.0) - 1,
                         blue = (g[3] / green) / (neutral[3] / 512.0) - 1;
            // The left camera's card after the gains, its spread.
            const double* c = last.cameras[0].card;
            const double v[3] = {c[0] * g[0], c[1] * green, c[2] * g[3]};
            const double spread = *std::max_element(v, v + 3) / *std::min_element(v, v + 3) - 1;
            printf(
                "white balance: gains %u %u %u %u, red/green %+.2f %%, blue/green %+.2f %% from neutral (%u, %u); card "
                "spread %.2f %%\n",
                g[0], g[1], g[2], g[3], 100 * red, 100 * blue, neutral[0], neutral[3], 100 * spread);
            EXPECT_LE(std::fabs(red), 0.03);
            EXPECT_LE(std::fabs(blue), 0.03);
            EXPECT_LE(spread, 0.03);

            // Focus: each lens at its own camera's sharpest position.
            const int frames = p.focus_run();
            ASSERT_GT(frames, 0) << "no focus result";
            EXPECT_EQ(h.frames.back().afStatus, AFFW_STATUS_SUCCESS);
            AffwStereoContext* af = p.focus();
            for (uint32_t k = 0; k < 2; ++k) {
                const int32_t fine = af->lens[k].af_library->s.fine_step;
                printf("focus: camera %u's lens at %.0f, sharpest %.0f (fine step %d), after %d frames\n", k, h.lens(k),
                       o.cameras[k].sharpestLens, fine, frames);
                EXPECT_LE(std::fabs(h.lens(k) - o.cameras[k].sharpestLens), fine) << "camera " << k;
            }
            p.close();
        });
    }
}

TEST(StereoClosedLoop, WithTheRightActuatorStuckTheRunFailsAndTheLeftLensStillFocuses) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        stereo_loop::Options o = pair_options();
        o.cameras[1].stuck = true;
        ASSERT_TRUE(p.open(o));
        Harness& h = *p.h;
        h.start();
        p.run(kSettle);
        const int frames = p.focus_run();
        ASSERT_GT(frames, 0) << "no focus result";
        EXPECT_EQ(h.frames.back().afStatus, AFFW_STATUS_FAILED);
        const int32_t fine = p.focus()->lens[0].af_library->s.fine_step;
        printf(
            "stuck right actuator: status %u after %d frames; left lens at %.0f (sharpest %.0f), right at %.0f "
            "after %zu moves\n",
            h.frames.back().afStatus, frames, h.lens(0), o.cameras[0].sharpestLens, h.lens(1), h.moves[1].size());
        EXPECT_LE(std::fabs(h.lens(0) - o.cameras[0].sharpestLens), fine);
        // The right lens was asked to move and stayed.
        EXPECT_GT(h.moves[1].size(), 1u);
        EXPECT_EQ(h.lens(1), o.cameras[1].startLens);
        p.close();
    });
}

}  // namespace
