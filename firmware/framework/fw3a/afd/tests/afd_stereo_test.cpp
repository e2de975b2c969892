// The two-camera plug-in's anti-flicker: the eight forced frames of a run,
// re-detection off, a decision reaching both cameras, a capture keeping the
// detected period, the two-camera vote on large peaks, and the pair on a
// scene lit by mains light.
#include "ae_fixture.h"
#include "ae_stereo.h"
#include "afd.h"
#include "afd_scene.h"
#include "camera/scene.h"
#include "thalos.h"

namespace {

using namespace ae_test;

AeStereoInstance* detecting_pair() {
    Cam3ASysServers s[2]{};
    strcpy(s[0].cameraName, "Gnopfxu");
    strcpy(s[1].cameraName, "Dizevozuz");
    void* h = nullptr;
    EXPECT_EQ(auto_exposure_create_stereo(&h, s), 0);
    auto* w = static_cast<AeStereoInstance*>(h);
    return w;
}

AeStereoConfig detection(uint8_t calculationMode = 0) {
    AeStereoConfig c;
    memset(&c, 0, sizeof c);
    c.calculationMode = calculationMode;
    c.mainsFrequency = 3;
    c.active.analogGain = c.first.analogGain = c.second.analogGain = 0xFFFFFFFFu;
    c.sensorModeSensitivity = 256;
    c.flickerParam1 = 34;
    c.flickerParam2 = 3000;
    return c;
}

AeStereoInput frame(const std::vector<uint16_t>* stats, uint32_t exposure) {
    // A 16 x 12 grid: the detection never matches a frame of it, so the
    // schedule runs alone.
    AeInput mono = input(stats, 16, 12, 64, exposure, 0);
    AeStereoInput in;
    ae_stereo_input_from_mono(&mono, &in);
    return in;
}

// A pair whose detection has just decided `detected` (0 50 Hz, 1 60 Hz,
// 2 none), after one control and the frame that acts on the decision.
struct DecidedPair {
    AeStereoInstance* w = detecting_pair();
    AeStereoConfig c = detection();
    std::vector<uint16_t> st = uniform_stats(16 * 12, 30 * 64, 30 * 64, 30 * 64);
    AeStereoInput in[2] = {frame(&st, 30000), frame(&st, 30000)};
    AeOutput out[2]{};
    explicit DecidedPair(uint8_t detected) {
        auto_exposure_control_stereo(w, &c);
        w->first->flicker.state = AFD_WATCHING;
        w->first->flicker.calcState = AFD_CALC_DECIDED;
        w->first->flicker.detected = detected;
        auto_exposure_process_stereo(w, in, out);
    }
};

TEST(AfdStereo, ARunForcesTheFourStepsTwiceInARowThenWatchesOrStops) {
    fwtest::Board b;
    b.run([&] {
        for (uint32_t redetect : {1u, 0u}) {
            AeStereoInstance* w = detecting_pair();
            ASSERT_NE(w, nullptr);
            w->first->tuning.flicker[0] = redetect;
            AeStereoConfig c = detection();
            auto_exposure_control_stereo(w, &c);
            ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
            auto st = uniform_stats(16 * 12, 30 * 64, 30 * 64, 30 * 64);
            AeStereoInput in[2] = {frame(&st, 30000), frame(&st, 30000)};
            AeOutput out[2];
            memset(out, 0, sizeof out);
            // Bright enough but not settled: no run yet.
            w->first->stab.previewTotal = 256 * 30000;
            w->first->stab.converged = 0;
            auto_exposure_process_stereo(w, in, out);
            ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
            // Settled: the total the steps rest on.
            w->first->stab.previewTotal = 256 * 30000;
            w->first->stab.converged = 1;
            auto_exposure_process_stereo(w, in, out);
            ASSERT_EQ(w->first->flicker.state, AFD_FORCE1);
            const AfdSchedule steps = *afd_schedule(w->first);
            std::vector<uint32_t> forced, expected;
            for (int k = 0; k < 8; ++k) {
                auto_exposure_process_stereo(w, in, out);
                uint8_t s = w->first->flicker.state;
                EXPECT_TRUE(s >= 3 && s <= 6) << "frame " << k << " state " << int(s);
                forced.push_back(out[0].exposureTime);
                expected.push_back(steps.steps[k % 4].exposure);
                EXPECT_EQ(out[1].exposureTime, out[0].exposureTime) << "both cameras run the step";
            }
            EXPECT_EQ(forced, expected);
            EXPECT_NE(expected[0], expected[1]);
            auto_exposure_process_stereo(w, in, out);
            EXPECT_EQ(w->first->flicker.state, redetect ? AFD_WATCHING : AFD_IDLE) << redetect;
            if (!redetect) {
                // Nothing detected: only a control arms it again.
                for (int k = 0; k < 5; ++k) auto_exposure_process_stereo(w, in, out);
                EXPECT_EQ(w->first->flicker.state, AFD_IDLE);
                auto_exposure_control_stereo(w, &c);
                EXPECT_EQ(w->first->flicker.state, AFD_ARMED);
            }
            auto_exposure_delete_stereo(w);
        }
    });
}

// A configuration the detection refuses (no line time, no row pitch, too
// few rows a second) is not armed on: the pair is never forced to steps
// placed without a line time, and the next control with usable values arms
// the schedule.
TEST(AfdStereo, ARefusedConfigurationLeavesTheScheduleIdleUntilAControlBringsUsableValues) {
    struct Row {
        uint32_t pitch, line;
    } const rows[] = {{34, 0}, {0, 3000}, {120, 4000}};
    fwtest::Board b;
    b.run([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE("pitch " + std::to_string(row.pitch) + ", line " + std::to_string(row.line));
            AeStereoInstance* w = detecting_pair();
            ASSERT_NE(w, nullptr);
            AeStereoConfig bad = detection();
            bad.flickerParam1 = row.pitch;
            bad.flickerParam2 = row.line;
            EXPECT_EQ(auto_exposure_control_stereo(w, &bad), 0);
            EXPECT_EQ(w->first->flicker.state, AFD_IDLE);
            EXPECT_EQ(afd_link(w->first)->msg.status, 1u) << "the detection refused it";
            auto st = uniform_stats(16 * 12, 30 * 64, 30 * 64, 30 * 64);
            AeStereoInput in[2] = {frame(&st, 30000), frame(&st, 30000)};
            AeOutput out[2];
            memset(out, 0, sizeof out);
            w->first->stab.previewTotal = 256 * 30000;
            w->first->stab.converged = 1;
            auto_exposure_process_stereo(w, in, out);
            EXPECT_EQ(w->first->flicker.state, AFD_IDLE);
            EXPECT_NE(out[0].exposureTime, 0u);
            AeStereoConfig good = detection();
            EXPECT_EQ(auto_exposure_control_stereo(w, &good), 0);
            EXPECT_EQ(w->first->flicker.state, AFD_ARMED);
            EXPECT_EQ(afd_link(w->first)->msg.status, 0u);
            auto_exposure_delete_stereo(w);
        }
    });
}

// A control with a new row pitch or line time configures an armed
// detection again before its run; a run under way, or a decision made,
// keeps the values they were made with.
TEST(AfdStereo, ANewRowPitchReachesAnArmedDetectionButNotARunOrADecision) {
    struct Row {
        const char* when;
        uint8_t state, calcState, detected;
        uint32_t pitch, line;
        bool configured;
    } const rows[] = {
        {"armed, new pitch", AFD_ARMED, 0, 2, 50, 3000, true},
        {"armed, new line time", AFD_ARMED, 0, 2, 34, 3387, true},
        {"armed, same values", AFD_ARMED, 0, 2, 34, 3000, false},
        {"run under way", 3, 1, 2, 50, 3000, false},
        {"decided 60 Hz", AFD_WATCHING, 0, 1, 50, 3000, false},
    };
    fwtest::Board b;
    b.run([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.when);
            AeStereoInstance* w = detecting_pair();
            ASSERT_NE(w, nullptr);
            AeStereoConfig c = detection();
            auto_exposure_control_stereo(w, &c);
            ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
            AfdLink* l = afd_link(w->first);
            ASSERT_EQ(l->request.rowPitch, 34u);
            w->first->flicker.state = row.state;
            w->first->flicker.calcState = row.calcState;
            w->first->flicker.detected = row.detected;
            l->msg.cmd = 0;
            AeStereoConfig next = detection();
            next.flickerParam1 = row.pitch;
            next.flickerParam2 = row.line;
            EXPECT_EQ(auto_exposure_control_stereo(w, &next), 0);
            if (row.configured) {
                EXPECT_EQ(l->msg.cmd, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT);
                EXPECT_EQ(l->msg.status, 0u);
                EXPECT_EQ(l->request.rowPitch, row.pitch);
                EXPECT_EQ(l->request.lineDuration, row.line);
                EXPECT_EQ(w->first->flicker.state, AFD_ARMED);
            } else {
                EXPECT_EQ(l->msg.cmd, 0u);
                EXPECT_EQ(l->request.rowPitch, 34u);
                EXPECT_EQ(l->request.lineDuration, 3000u);
                EXPECT_EQ(w->first->flicker.state, row.state);
            }
            w->first->flicker.state = AFD_IDLE;
            auto_exposure_delete_stereo(w);
        }
    });
}

TEST(AfdStereo, ADecisionReachesBothCamerasAndACaptureKeepsIt) {
    fwtest::Board b;
    b.run([&] {
        struct Row {
            uint8_t detected;      // 0 50 Hz, 1 60 Hz, 2 none
            uint8_t libDetected;   // what both libraries get
            uint32_t capturePeriod;
        } rows[] = {{1, 2, 8333}, {0, 1, 10000}, {2, 0, 10000}};
        for (const Row& row : rows) {
            DecidedPair d(row.detected);
            AeStereoInstance* w = d.w;
            AeStereoConfig& c = d.c;
            AeStereoInput (&in)[2] = d.in;
            AeOutput (&out)[2] = d.out;
            EXPECT_EQ(w->first->flicker.calcState, 0);
            EXPECT_EQ(w->first->lib.detectedFlicker, row.libDetected);
            EXPECT_EQ(w->second->lib.detectedFlicker, row.libDetected);
            if (row.detected != 2) {
                // Something is detected: a control leaves the schedule alone.
                auto_exposure_control_stereo(w, &c);
                EXPECT_EQ(w->first->flicker.state, AFD_WATCHING);
            }
            // The still capture that follows keeps the detected period.
            AeStereoConfig cap = detection(3);
            auto_exposure_control_stereo(w, &cap);
            auto_exposure_process_stereo(w, in, out);
            const uint8_t captureSetting = row.capturePeriod == 8333 ? 2 : 1;
            EXPECT_EQ(w->first->lib.detectedFlicker, captureSetting) << int(row.detected);
            EXPECT_EQ(w->second->lib.detectedFlicker, captureSetting) << int(row.detected);
            EXPECT_EQ(w->first->lib.flickerPeriod, row.capturePeriod) << int(row.detected);
            EXPECT_EQ(w->second->lib.flickerPeriod, row.capturePeriod) << int(row.detected);
            if (row.capturePeriod == 8333) {
                EXPECT_EQ(out[0].captureExposureTime % 8333, 0u) << out[0].captureExposureTime;
                EXPECT_EQ(out[1].captureExposureTime % 8333, 0u) << out[1].captureExposureTime;
            }
            auto_exposure_delete_stereo(w);
        }
    });
}

// A decision outlives a store and a restore into a fresh pair (the
// preview stopped for a still and started again): the restored pair's
// libraries hold the stored decision from the first frame on, that frame
// is the one the stored pair gives, and a decision keeps the schedule
// watching rather than arming a new run.
TEST(AfdStereo, ARestoredPairKeepsTheStoredDecision) {
    fwtest::Board b;
    b.run([&] {
        struct Row {
            uint8_t detected;     // 0 50 Hz, 1 60 Hz, 2 none
            uint8_t libDetected;  // what both libraries hold
            uint32_t period;      // the allotment's flicker period
        } rows[] = {{1, 2, 8333}, {0, 1, 10000}, {2, 0, 1}};
        for (const Row& row : rows) {
            SCOPED_TRACE(int(row.detected));
            DecidedPair d(row.detected);
            AeStereoInstance* w = d.w;
            AeStereoConfig& c = d.c;
            AeStereoInput (&in)[2] = d.in;
            ASSERT_EQ(w->first->lib.detectedFlicker, row.libDetected);
            std::vector<uint8_t> saved(AE_STEREO_STORE_SIZE, 0);
            ASSERT_EQ(auto_exposure_store_stereo(w, saved.data()), 0);

            // The node's order at a start: create, restore, control.
            AeStereoInstance* fresh = detecting_pair();
            ASSERT_EQ(auto_exposure_restore_stereo(fresh, saved.data()), 0);
            EXPECT_EQ(fresh->first->lib.detectedFlicker, row.libDetected);
            EXPECT_EQ(fresh->second->lib.detectedFlicker, row.libDetected);
            auto_exposure_control_stereo(fresh, &c);
            if (row.detected != 2) {
                EXPECT_EQ(fresh->first->flicker.state, AFD_WATCHING);
            }
            AeStereoInput a[2] = {in[0], in[1]}, bb[2] = {in[0], in[1]};
            AeOutput oa[2], ob[2];
            memset(oa, 0, sizeof oa);
            memset(ob, 0, sizeof ob);
            auto_exposure_process_stereo(w, a, oa);
            auto_exposure_process_stereo(fresh, bb, ob);
            EXPECT_EQ(fresh->first->lib.flickerPeriod, row.period);
            EXPECT_EQ(fresh->second->lib.flickerPeriod, row.period);
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(ob[k].exposureTime, oa[k].exposureTime) << k;
                EXPECT_EQ(ob[k].analogGain, oa[k].analogGain) << k;
                EXPECT_EQ(ob[k].captureExposureTime, oa[k].captureExposureTime) << k;
                if (row.period > 1) {
                    EXPECT_EQ(ob[k].exposureTime % row.period, 0u) << ob[k].exposureTime;
                }
            }
            auto_exposure_delete_stereo(fresh);
            auto_exposure_delete_stereo(w);
        }
    });
}

TEST(AfdStereo, TheTwoCameraVoteTakesLargePeaksAsTheyAre) {
    struct Row {
        uint32_t p100, p120;
        uint32_t v50, v60;
        int32_t peak;
    } rows[] = {
        {1u << 24, 1000, 1, 0, 1 << 24},
        {10000000, 9000000, 1, 0, 10000000},  // 250 x 10^7 does not fit 32 bits
        {9000000, 10000000, 0, 1, 10000000},
        {10000000, 9900000, 0, 0, 0},         // within the ratio: no vote
        {3000, 1000, 1, 0, 3000},             // small peaks: as the one-camera vote
    };
    for (const Row& r : rows) {
        std::vector<uint32_t> P(256, 0);
        P[26] = r.p100;
        P[31] = r.p120;
        uint32_t v50, v60, m50, m60;
        int32_t peak, floor, mpeak, mfloor;
        afd_core_peak_vote_stereo(P.data(), 26, 31, 128, &v50, &v60, &peak, &floor, 1, 75);
        EXPECT_EQ(v50, r.v50) << r.p100 << "/" << r.p120;
        EXPECT_EQ(v60, r.v60) << r.p100 << "/" << r.p120;
        EXPECT_EQ(peak, r.peak) << r.p100 << "/" << r.p120;
        if (r.p100 < (1u << 23) && r.p120 < (1u << 23)) {
            afd_core_peak_vote(P.data(), 26, 31, 128, &m50, &m60, &mpeak, &mfloor, 1, 75);
            EXPECT_EQ(m50, v50);
            EXPECT_EQ(m60, v60);
            EXPECT_EQ(mpeak, peak);
        }
    }
}

// ---- end to end: the pair on a scene lit by mains light ------------------------------------

// Both sensors: 34 x 1088 pixels, lines of 30 us, the pair's 17 x 32
// statistics grids (as the two-camera manager lays them) of windows 2
// pixels wide and 34 lines high. The exposure and gain handed out for a
// camera after frame n expose its frame n + 2.
constexpr uint32_t kW = 34, kCols = 17, kRowLines = 34, kH = AFD_ROWS * kRowLines;
constexpr double kLineUs = 30;

struct PairRun {
    int decidedAt = -1;              // first frame whose status no longer says none (byte 104)
    uint8_t detected = 2;            // byte 104 at the end
    uint32_t changes = 0;            // times byte 104 changed
    bool rearmed = false;            // a further detection began after the decision
    uint8_t lib[2] = {9, 9};         // both cameras' library detected flicker at the end
    std::vector<uint32_t> after[2];  // each camera's exposure time after the decision
};

// With `gainLag` the sensors take a new gain one frame after its exposure
// time (as the pair's OV5650s do); with `blank` the first frames are black
// (a stream's start), so that the exposure first overshoots.
PairRun pair_run(double hz, int frames, int gainLag = 0, int blank = 0) {
    PairRun run;
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        AeStereoInstance* w = detecting_pair();
        ASSERT_NE(w, nullptr);
        AeStereoConfig c = detection();
        c.flickerParam1 = kRowLines;
        c.flickerParam2 = uint32_t(kLineUs * 100);
        EXPECT_EQ(auto_exposure_control_stereo(w, &c), 0);
        ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
        sim::camera::SceneConfig sc[2];
        for (int k = 0; k < 2; ++k) {
            sc[k].flicker_hz = hz;
            sc[k].seed = 1 + k;  // each sensor its own noise
        }
        sim::camera::Scene scene[2] = {sim::camera::Scene(sc[0]), sim::camera::Scene(sc[1])};
        sim::camera::SensorGeometry g;
        g.array_width = g.width = kW;
        g.array_height = g.height = kH;
        std::pair<uint32_t, int32_t> now[2], next[2];
        int32_t lagged[2] = {0, 0};  // the gain handed out a frame before
        for (int k = 0; k < 2; ++k) now[k] = next[k] = {k ? w->second->last.exposureTime : w->first->last.exposureTime, 0};
        uint8_t last = 2;
        for (int n = 0; n < frames; ++n) {
            std::vector<uint16_t> rec[2];
            AeStereoInput in[2];
            for (int k = 0; k < 2; ++k) {
                sim::camera::Exposure e;
                e.exposure_us = n < blank ? 0 : now[k].first;
                e.analog_gain = fw3a_ev_x10_to_linear_q8(now[k].second) / 256.0;
                e.digital_gain = 0.25;  // a dim room, so that exposures stay above 12.5 ms
                e.line_time_us = kLineUs;
                e.frame_start_ns = uint64_t(n) * 33333333ull;
                rec[k] = afd_test::h3a(scene[k].render(g, e), kW, kCols, kRowLines);
                AeInput mono = input(&rec[k], kCols, AFD_ROWS, 17, now[k].first, now[k].second);
                ae_stereo_input_from_mono(&mono, &in[k]);
            }
            AeOutput out[2];
            memset(out, 0, sizeof out);
            EXPECT_EQ(auto_exposure_process_stereo(w, in, out), 0) << "frame " << n;
            AeStereoStatus st;
            memset(&st, 0, sizeof st);
            auto_exposure_status_stereo(w, &st);
            if (st.detectedMains != last) ++run.changes;
            last = st.detectedMains;
            if (run.decidedAt < 0 && st.detectedMains != 2) run.decidedAt = n;
            const uint8_t s = w->first->flicker.state;
            if (run.decidedAt >= 0 && n > run.decidedAt && s == AFD_FORCE1) run.rearmed = true;
            const bool forcing = s >= AFD_FORCE1 && s <= AFD_STEPS_DONE;
            if (run.decidedAt >= 0 && n > run.decidedAt + 4 && !forcing)
                for (int k = 0; k < 2; ++k) run.after[k].push_back(out[k].exposureTime);
            for (int k = 0; k < 2; ++k) {
                now[k] = next[k];
                next[k] = {out[k].exposureTime, gainLag ? lagged[k] : int32_t(out[k].analogGain)};
                lagged[k] = int32_t(out[k].analogGain);
            }
            Thalos_TaskSleep(33);
        }
        run.detected = last;
        run.lib[0] = w->first->lib.detectedFlicker;
        run.lib[1] = w->second->lib.detectedFlicker;
        auto_exposure_delete_stereo(w);
    }));
    return run;
}

// The pair's grids are 17 paxels wide: the detection takes each statistics
// row as one of its rows, on the frame that carries the step (the first
// camera's exposure instance is not run on the forced frames), and decides
// once, also on sensors whose gain lags their exposure time by a frame
// and after a start whose black frames make the exposure overshoot (the
// run waits for it to settle); both cameras then keep whole periods of the
// detected light.
TEST(AfdStereoEndToEnd, MainsLightIsDetectedOnceAndBothCamerasKeepWholePeriods) {
    struct Row {
        double hz;
        int gainLag, blank;
        uint8_t detected, lib;
        uint32_t period;
    } const rows[] = {{120, 0, 0, 1, 2, 8333}, {100, 0, 0, 0, 1, 10000}, {120, 1, 0, 1, 2, 8333}, {120, 1, 2, 1, 2, 8333}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.hz)) + " Hz light, gain lag " + std::to_string(row.gainLag) + ", " +
                     std::to_string(row.blank) + " black frames first");
        PairRun r = pair_run(row.hz, 90, row.gainLag, row.blank);
        EXPECT_GT(r.decidedAt, 0);
        EXPECT_LT(r.decidedAt, 40);
        EXPECT_EQ(r.detected, row.detected);
        EXPECT_EQ(r.changes, 1u) << "one decision";
        EXPECT_FALSE(r.rearmed);
        EXPECT_EQ(r.lib[0], row.lib);
        EXPECT_EQ(r.lib[1], row.lib);
        ASSERT_FALSE(r.after[0].empty());
        EXPECT_EQ(r.after[0], r.after[1]) << "one exposure time for the pair";
        for (int k = 0; k < 2; ++k)
            for (uint32_t e : r.after[k])
                if (e > row.period) { EXPECT_EQ(e % row.period, 0u) << "camera " << k << ": " << e; }
    }
}

}  // namespace
