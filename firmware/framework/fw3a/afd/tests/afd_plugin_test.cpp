// The exposure plug-in's anti-flicker side: the exposure steps, the frame
// schedule with its forced steps matched back after the latency, the
// decision, the re-detection rules and the status, with the real worker.
#include <algorithm>
#include <cmath>

#include "ae_fixture.h"
#include "afd.h"
#include "afd_scene.h"
#include "camera/scene.h"
#include "thalos.h"

namespace {

using namespace ae_test;

// An exposure instance in automatic flicker mode with 30 us lines and
// statistics rows 34 lines high.
AeInstance* automatic(uint32_t pitch = 34, uint32_t line = 3000) {
    AeInstance* a = make();
    if (!a) return nullptr;
    Cam3AExposureConfig c = config();
    c.mainsFrequency = 3;
    c.flickerParam1 = pitch;
    c.flickerParam2 = line;
    EXPECT_EQ(auto_exposure_control(a, &c), 0);
    return a;
}

TEST(AfdSteps, WholeAndOffsetPeriodsBelowTheMaximum) {
    std::vector<std::vector<uint32_t>> got;
    std::vector<int32_t> results;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        AeInstance* a = automatic();
        ASSERT_NE(a, nullptr);
        for (uint32_t emax : {33000u, 15000u}) {
            a->lib.maxExposure = emax;
            a->lib.maxGain = 16 * 256;
            AfdExposureStep s[4];
            results.push_back(afd_get_exposures(a, 27000u * 256, s));
            std::vector<uint32_t> v;
            for (auto& st : s) v.insert(v.end(), {st.lowest, st.exposure, st.highest, st.gain});
            got.push_back(v);
        }
        // Below one 100 Hz period of exposure or of maximum: no steps.
        AfdExposureStep s[4];
        a->lib.maxExposure = 9999;
        results.push_back(afd_get_exposures(a, 27000u * 256, s));
        a->lib.maxExposure = 33000;
        results.push_back(afd_get_exposures(a, 9999u * 256, s));
        results.push_back(afd_get_exposures(nullptr, 27000u * 256, s));
        auto_exposure_delete(a);
    }));
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 1, 1, 1}));
    ASSERT_EQ(got.size(), 2u);
    // Exposure x gain stays 27000 us at unity gain: gain = 10 log2(27000 / E).
    auto x10 = [](uint32_t e) { return uint32_t(fw3a_log2_ratio_x10(27000u * 256 / e, 256)); };
    EXPECT_EQ(got[0], (std::vector<uint32_t>{19980, 20000, 20010, x10(20000), 24990, 25000, 25020, x10(25000), 24990,
                                             24999, 25020, x10(24999), 20820, 20833, 20850, x10(20833)}));
    // Lowered by whole periods until not above 15000 us.
    EXPECT_EQ((std::vector<uint32_t>{got[1][1], got[1][5], got[1][9], got[1][13]}),
              (std::vector<uint32_t>{10000, 15000, 8333, 12500}));
}


// A frame as the exposure plug-in gets it: exposure in use and a 16 x 32
// grid of statistics rows.
AeInput frame_input(const std::vector<uint16_t>& rec, uint32_t exposure, int32_t gainX10) {
    return input(&rec, AFD_COLS, AFD_ROWS, 17, exposure, gainX10);
}

TEST(AfdSchedule, ForcedStepsGoOutInTurnAndAreMatchedBackAfterTheLatency) {
    std::vector<uint32_t> states, forced, calc;
    std::vector<int64_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        AeInstance* a = automatic();
        ASSERT_NE(a, nullptr);
        a->lib.maxExposure = 33000;
        a->lib.maxGain = 16 * 256;
        a->last.exposureTime = 27000;
        a->last.analogGain = 256;
        AfdSchedule& s = *afd_schedule(a);
        auto rec = uniform_stats(AFD_COLS * AFD_ROWS, 4000, 4000, 4000);
        r.push_back(a->flicker.state);
        // Not bright enough: stays armed.
        a->stab.previewTotal = 3199999;
        AeInput in = frame_input(rec, 27000, 0);
        AeOutput out{};
        afd_process(a, &in, &out);
        r.push_back(a->flicker.state);
        // A lowered grid keeps it armed too.
        a->stab.previewTotal = 3200000;
        AeInput small = input(&rec, 12, 32, 17, 27000, 0);
        afd_process(a, &small, &out);
        r.push_back(a->flicker.state);
        // Frames whose settings come back two frames after they go out.
        std::vector<std::pair<uint32_t, int32_t>> pending(2, {27000, 0});
        for (int n = 0; n < 12; ++n) {
            auto now = pending.front();
            pending.erase(pending.begin());
            AeInput f = frame_input(rec, now.first, now.second);
            AeOutput o{};
            o.exposureTime = 27000;
            o.analogGain = 0;
            afd_process(a, &f, &o);
            pending.push_back({o.exposureTime, int32_t(o.analogGain)});
            states.push_back(a->flicker.state);
            calc.push_back(a->flicker.calcState);
            forced.push_back(o.exposureTime);
            Thalos_TaskSleep(33);
        }
        r.push_back(s.steps[0].exposure);
        r.push_back(a->flicker.detected);
        r.push_back(a->flicker.flag);
        // Flat grids decide nothing: none detected, failure flag set, and the
        // retry interval of 300 frames before the next detection.
        int armedAfter = -1;
        for (int n = 0; n < 320 && armedAfter < 0; ++n) {
            AeInput f = frame_input(rec, 27000, 0);
            AeOutput o{};
            afd_process(a, &f, &o);
            if (a->flicker.state == AFD_ARMED) armedAfter = n;
        }
        r.push_back(armedAfter);
        auto_exposure_delete(a);
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{1, 1, 1, 20000, 2, 1, 294}));
    // Steps go out on four consecutive outputs: 20000, 25000, 24999, 20833.
    EXPECT_EQ((std::vector<uint32_t>(forced.begin(), forced.begin() + 6)),
              (std::vector<uint32_t>{27000, 20000, 25000, 24999, 20833, 27000}));
    EXPECT_EQ((std::vector<uint32_t>(states.begin(), states.begin() + 7)),
              (std::vector<uint32_t>{2, 3, 4, 5, 6, 8, 8}));
    // The frame of step k comes back two frames later and advances the capture.
    EXPECT_EQ((std::vector<uint32_t>(calc.begin(), calc.begin() + 7)), (std::vector<uint32_t>{1, 1, 1, 2, 3, 4, 6}));
    EXPECT_EQ(calc.back(), uint32_t(AFD_CALC_WAIT1)) << "the undecided answer re-arms the capture";
}

TEST(AfdSchedule, RedetectionByBrightnessAndControlsWhileWatching) {
    struct Case {
        uint32_t current;
        uint32_t state;
    };
    // Saved 4000000 with a threshold of 192: a doubled total re-arms, 20 %
    // more or less does not.
    const Case cases[] = {{8000000, AFD_ARMED}, {4800000, AFD_WATCHING}, {3333333, AFD_WATCHING},
                          {2000000, AFD_ARMED}};
    std::vector<uint32_t> got;
    std::vector<int64_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        AeInstance* a = automatic();
        ASSERT_NE(a, nullptr);
        a->tuning.flicker[1] = 1;
        a->tuning.flicker[2] = 192;
        auto rec = uniform_stats(AFD_COLS * AFD_ROWS, 4000, 4000, 4000);
        for (const Case& c : cases) {
            a->flicker.state = AFD_WATCHING;
            a->flicker.flag = 0;
            afd_schedule(a)->savedTotal = 4000000;
            a->stab.previewTotal = c.current;
            AeInput f = frame_input(rec, 27000, 0);
            AeOutput o{};
            afd_process(a, &f, &o);
            got.push_back(a->flicker.state);
        }
        // A control in automatic mode while watching changes nothing.
        a->flicker.state = AFD_WATCHING;
        uint32_t pitch = afd_link(a)->request.rowPitch;
        Cam3AExposureConfig c = config();
        c.mainsFrequency = 3;
        c.flickerParam1 = 99;
        c.flickerParam2 = 4000;
        auto_exposure_control(a, &c);
        r.push_back(a->flicker.state);
        r.push_back(afd_link(a)->request.rowPitch == pitch);
        // Another mains setting idles the schedule and sets the failure flag.
        c.mainsFrequency = 0;
        auto_exposure_control(a, &c);
        r.push_back(a->flicker.state);
        r.push_back(a->flicker.flag);
        auto_exposure_delete(a);
    }));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].state) << cases[i].current;
    EXPECT_EQ(r, (std::vector<int64_t>{AFD_WATCHING, 1, AFD_IDLE, 1}));
}

TEST(AfdPlugin, DeleteLeavesNoMailboxAndTheHeapWhereItStarted) {
    std::vector<int64_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        Thalos_HeapStats before{}, after{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &before);
        AeInstance* a = automatic();
        ASSERT_NE(a, nullptr);
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_afd_in"));
        r.push_back(afd_link(a)->request.lineDuration);
        r.push_back(afd_link(a)->request.rowPitch);
        // A decide left outstanding at delete.
        afd_link(a)->request.mode = 1;
        r.push_back(fw_flicker_detect(a, 17, 1));
        r.push_back(auto_exposure_delete(a));
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        Thalos_MemGetStats(Thalos_HeapDefault(), &after);
        r.push_back(int64_t(after.totalFreeSize) - int64_t(before.totalFreeSize));
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{2, 3000, 34, 4, 0, 0, 0, 0}));
}


// ---- end to end: the exposure plug-in on a scene lit by mains light ------------------------

// The sensor: 32 x 1088 pixels, lines of 30 us, the 16 x 32 statistics
// grid of windows 2 pixels wide and 34 lines high.
constexpr uint32_t kW = 32, kRowLines = 34, kH = AFD_ROWS * kRowLines;
constexpr double kLineUs = 30;

// The banding of a frame: the spread of its statistics rows' green
// against the same frame under steady light, relative to the mean.
double banding(const sim::isp::RawFrame& lit, const sim::isp::RawFrame& steady) {
    std::vector<double> ratio;
    for (uint32_t j = 0; j < AFD_ROWS; ++j) {
        double a = 0, b = 0;
        for (uint32_t y = j * kRowLines; y < (j + 1) * kRowLines; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                if (sim::camera::Scene::colour_at(sim::camera::CellOrder::Rggb, x, y) == sim::camera::kG) {
                    a += lit.pixels[y * kW + x] - double(sim::camera::Scene::kBlack);
                    b += steady.pixels[y * kW + x] - double(sim::camera::Scene::kBlack);
                }
        ratio.push_back(a / b);
    }
    double lo = *std::min_element(ratio.begin(), ratio.end()), hi = *std::max_element(ratio.begin(), ratio.end());
    double mean = 0;
    for (double v : ratio) mean += v / ratio.size();
    return (hi - lo) / mean;
}

struct FlickerRun {
    int decidedAt = -1;          // frame of the first decision (status no longer 2)
    uint32_t detected = 2;       // the status's flicker at the end
    uint32_t flag = 0;
    int rearmedAt = -1;          // frame the schedule armed again after a failure
    std::vector<uint32_t> after;  // preview exposures after the decision
    double bandingBefore = 0, bandingAfter = 0;
};

FlickerRun flicker_run(double hz, int frames) {
    FlickerRun run;
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        AeInstance* a = automatic(kRowLines, uint32_t(kLineUs * 100));
        ASSERT_NE(a, nullptr);
        sim::camera::SceneConfig sc;
        sc.flicker_hz = hz;  // the sensor's own noise as it comes
        sim::camera::SceneConfig steadyConfig = sc;
        steadyConfig.flicker_hz = 0;
        sim::camera::Scene scene(sc), steady(steadyConfig);
        sim::camera::SensorGeometry g;
        g.array_width = g.width = kW;
        g.array_height = g.height = kH;
        std::vector<std::pair<uint32_t, int32_t>> pending(1, {a->last.exposureTime, 0});
        auto now = std::make_pair(a->last.exposureTime, int32_t(0));
        bool wasFailed = false;
        for (int n = 0; n < frames; ++n) {
            sim::camera::Exposure e;
            e.exposure_us = now.first;
            e.analog_gain = fw3a_ev_x10_to_linear_q8(now.second) / 256.0;
            e.digital_gain = 0.25;  // a dim room, so that exposures stay above 12.5 ms
            e.line_time_us = kLineUs;
            e.frame_start_ns = uint64_t(n) * 33333333ull;
            sim::isp::RawFrame f = scene.render(g, e);
            auto rec = afd_test::h3a(f, kW, AFD_COLS, kRowLines);
            AeInput in = frame_input(rec, now.first, now.second);
            AeOutput o{};
            EXPECT_EQ(auto_exposure_process(a, &in, &o), 0);
            AeStatus st{};
            auto_exposure_status(a, &st);
            if (run.decidedAt < 0 && st.flicker != 2) run.decidedAt = n;
            if (a->flicker.flag && a->flicker.calcState == AFD_CALC_WAIT1 && a->flicker.state == AFD_WATCHING)
                wasFailed = true;
            if (wasFailed && run.rearmedAt < 0 && a->flicker.state == AFD_FORCE1) run.rearmedAt = n;
            bool forcing = a->flicker.state >= AFD_FORCE1 && a->flicker.state <= AFD_STEPS_DONE;
            if (run.decidedAt >= 0 && n > run.decidedAt + 4 && !forcing) run.after.push_back(o.exposureTime);
            if (n == frames - 1) {
                run.detected = st.flicker;
                run.flag = a->flicker.flag;
                sim::isp::RawFrame s = steady.render(g, e);
                run.bandingAfter = banding(f, s);
            }
            if (n == 0) run.bandingBefore = banding(f, steady.render(g, e));  // 33 ms: not whole periods
            pending.push_back({o.exposureTime, int32_t(o.analogGain)});
            now = pending.front();
            pending.erase(pending.begin());
            Thalos_TaskSleep(33);
        }
        auto_exposure_delete(a);
    }));
    return run;
}

TEST(AfdEndToEnd, HundredHertzLightIsFiftyHertzMainsAndExposuresKeepWholePeriods) {
    FlickerRun r = flicker_run(100, 90);
    // The status says none until the decision, which comes within a few
    // frames of the steps' return.
    EXPECT_GT(r.decidedAt, 0);
    EXPECT_LT(r.decidedAt, 30);
    EXPECT_EQ(r.detected, 0u);
    EXPECT_EQ(r.flag, 0u);
    ASSERT_FALSE(r.after.empty());
    for (uint32_t e : r.after)
        if (e > 10000) { EXPECT_EQ(e % 10000, 0u) << e; }
    EXPECT_LT(r.bandingAfter, 0.01);
    EXPECT_GT(r.bandingBefore, 0.01) << "the light bands frames of other exposures";
}

TEST(AfdEndToEnd, HundredAndTwentyHertzLightIsSixtyHertzMains) {
    FlickerRun r = flicker_run(120, 90);
    EXPECT_GT(r.decidedAt, 0);
    EXPECT_LT(r.decidedAt, 30);
    EXPECT_EQ(r.detected, 1u);
    ASSERT_FALSE(r.after.empty());
    for (uint32_t e : r.after)
        if (e > 8333) { EXPECT_EQ(e % 8333, 0u) << e; }
    EXPECT_LT(r.bandingAfter, 0.01);
}

TEST(AfdEndToEnd, SteadyLightFindsNoneAndRetriesAfterTheInterval) {
    FlickerRun r = flicker_run(0, 360);
    EXPECT_EQ(r.detected, 2u);
    EXPECT_EQ(r.flag, 1u);
    EXPECT_GT(r.rearmedAt, 300);
}

}  // namespace
