// The two-camera plug-in's anti-flicker: the eight forced frames of a run,
// re-detection off, a decision reaching both cameras, a capture keeping the
// detected period, and the two-camera vote on large peaks.
#include "ae_fixture.h"
#include "ae_stereo.h"
#include "afd.h"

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
            // Bright enough to start: the total the steps rest on.
            w->first->stab.previewTotal = 256 * 30000;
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

TEST(AfdStereo, ADecisionReachesBothCamerasAndACaptureKeepsIt) {
    fwtest::Board b;
    b.run([&] {
        struct Row {
            uint8_t detected;      // 0 50 Hz, 1 60 Hz, 2 none
            uint8_t libDetected;   // what both libraries get
            uint32_t capturePeriod;
        } rows[] = {{1, 2, 8333}, {0, 1, 10000}, {2, 0, 10000}};
        for (const Row& row : rows) {
            AeStereoInstance* w = detecting_pair();
            AeStereoConfig c = detection();
            auto_exposure_control_stereo(w, &c);
            auto st = uniform_stats(16 * 12, 30 * 64, 30 * 64, 30 * 64);
            AeStereoInput in[2] = {frame(&st, 30000), frame(&st, 30000)};
            AeOutput out[2];
            memset(out, 0, sizeof out);
            w->first->flicker.state = AFD_WATCHING;
            w->first->flicker.calcState = AFD_CALC_DECIDED;
            w->first->flicker.detected = row.detected;
            auto_exposure_process_stereo(w, in, out);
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

}  // namespace
