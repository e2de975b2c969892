// The two-camera exposure plug-in: the equalisation of the pair (roles,
// re-runs and the one exposure time), a frame
// with a forced anti-flicker step, the configuration's manual blocks, the
// held sensitivity, the flicker periods of mains 4 and 5, the step lists,
// status, store and restore, the maker note; and the pair's anti-flicker
// schedule with its worker, stopped before either camera is freed.
#include "ae_fixture.h"
#include "ae_stereo.h"
#include "afd.h"
#include "thalos.h"

namespace {

using namespace ae_test;

AeStereoInstance* make_pair() {
    Cam3ASysServers s[2]{};
    strcpy(s[0].cameraName, "Gnopfxu");
    strcpy(s[1].cameraName, "Dizevozuz");
    void* h = nullptr;
    EXPECT_EQ(auto_exposure_create_stereo(&h, s), 0);
    return static_cast<AeStereoInstance*>(h);
}

AeStereoConfig stereo_config(uint8_t mains = 2) {
    AeStereoConfig c;
    memset(&c, 0, sizeof c);
    c.mainsFrequency = mains;
    c.active.analogGain = c.first.analogGain = c.second.analogGain = 0xFFFFFFFFu;
    c.sensorModeSensitivity = 256;
    return c;
}

AeStereoInput stereo_input(const std::vector<uint16_t>* stats, uint32_t exposure, int32_t gainX10) {
    AeInput mono = input(stats, 16, 32, 64, exposure, gainX10);
    AeStereoInput in;
    memset(&in, 0, sizeof in);
    ae_stereo_input_from_mono(&mono, &in);
    return in;
}

uint32_t linear(int32_t x10) { return fw3a_ev_x10_to_linear_q8(x10); }

// What the worker's mailboxes and the camera's link were when a camera's
// instance went to be freed (the one-camera delete, wrapped at link time).
struct DeleteSeen {
    void* instance;
    int64_t inUsers, outUsers;
    bool linkGone;
};
std::vector<DeleteSeen>* deletes_seen = nullptr;

}  // namespace

extern "C" int32_t __real_auto_exposure_delete(void* handle);
extern "C" int32_t __wrap_auto_exposure_delete(void* handle) {
    if (deletes_seen && handle)
        deletes_seen->push_back({handle, osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_in"),
                                 osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_out"),
                                 afd_link(handle) == nullptr});
    return __real_auto_exposure_delete(handle);
}

namespace {

TEST(AeStereo, TheCameraWithTheLargerTotalTakesTheOthersExposureTimes) {
    fwtest::Board b;
    b.run([&] {
        struct Row {
            uint16_t first, second;  // grey level each camera sees
            uint8_t firstRole;
        } rows[] = {{20, 80, 1}, {80, 20, 2}, {40, 40, 1}};
        for (const Row& row : rows) {
            AeStereoInstance* w = make_pair();
            ASSERT_NE(w, nullptr);
            AeStereoConfig c = stereo_config();
            ASSERT_EQ(auto_exposure_control_stereo(w, &c), 0);
            auto s0 = uniform_stats(16 * 32, uint16_t(row.first * 64), uint16_t(row.first * 64),
                                    uint16_t(row.first * 64));
            auto s1 = uniform_stats(16 * 32, uint16_t(row.second * 64), uint16_t(row.second * 64),
                                    uint16_t(row.second * 64));
            AeStereoInput in[2] = {stereo_input(&s0, 10000, 0), stereo_input(&s1, 10000, 0)};
            // Compared byte for byte below: the records' padding starts equal.
            AeOutput out[2];
            memset(out, 0, sizeof out);
            // What each camera would do alone, on a fresh pair.
            AeStereoInstance* alone = make_pair();
            auto_exposure_control_stereo(alone, &c);
            AeStereoInput in0 = in[0], in1 = in[1];
            AeOutput single[2];
            memset(single, 0, sizeof single);
            auto_exposure_process_stereo_core(alone->first, &in0, &single[0]);
            auto_exposure_process_stereo_core(alone->second, &in1, &single[1]);
            auto_exposure_delete_stereo(alone);

            ASSERT_EQ(auto_exposure_process_stereo(w, in, out), 0);
            EXPECT_EQ(w->first->role, row.firstRole) << row.first << "/" << row.second;
            EXPECT_EQ(w->second->role, 3 - row.firstRole);
            EXPECT_EQ(out[0].exposureTime, out[1].exposureTime);
            EXPECT_EQ(out[0].captureExposureTime, out[1].captureExposureTime);
            int R = row.firstRole == 1 ? 0 : 1, O = 1 - R;
            // The role-2 camera keeps what it computed alone; the role-1
            // camera runs its times with more gain.
            EXPECT_EQ(out[O].exposureTime, single[O].exposureTime);
            EXPECT_EQ(out[O].analogGain, single[O].analogGain);
            if (row.first != row.second) {
                EXPECT_GT(int32_t(out[R].analogGain), int32_t(out[O].analogGain));
                // Its total is still the one it asked for, within a step of
                // the gain's rounding.
                double asked = double(single[R].exposureTime) * linear(int32_t(single[R].analogGain));
                double got = double(out[R].exposureTime) * linear(int32_t(out[R].analogGain));
                EXPECT_NEAR(got / asked, 1.0, 0.08);
            } else {
                EXPECT_EQ(memcmp(&out[0], &single[0], sizeof out[0]), 0) << "no re-run";
                EXPECT_EQ(memcmp(&out[1], &single[1], sizeof out[1]), 0);
            }
            auto_exposure_delete_stereo(w);
        }
    });
}

// Each camera at unity manual gain, its exposure automatic, on statistics
// at the exposure target: a frame asks for the total it was exposed with
// (256 x its time). A camera given an earlier frame at 5000 us and this one
// at 15000 us averages its preview total to 256 x 10000 while its capture
// total is this frame's, so its capture time (15000 us) is not its
// exposure time (10000 us). The equalisation then re-runs the role-1 camera
// once for the capture time and once for the exposure time. Every
// per-camera process call traces its input exposure ("In gain: G, In
// shutter: T"), which counts the runs of each camera.
TEST(AeStereo, TotalsAtTheirOwnTimesGiveTheRolesTheReRunsAndOneExposureTime) {
    struct Camera {
        uint32_t earlier, now;  // input exposure times (0: no earlier frame)
    };
    struct Row {
        Camera cam[2];
        uint32_t total[2], time[2], captureTime[2];  // each camera's own output
        uint8_t firstRole;
        uint32_t reRuns;  // of the role-1 camera
    } rows[] = {
        {{{0, 20000}, {5000, 15000}}, {256 * 20000, 256 * 10000}, {20000, 10000}, {20000, 15000}, 1, 2},
        {{{5000, 15000}, {0, 20000}}, {256 * 10000, 256 * 20000}, {10000, 20000}, {15000, 20000}, 2, 2},
        {{{0, 15000}, {0, 15000}}, {256 * 15000, 256 * 15000}, {15000, 15000}, {15000, 15000}, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.cam[0].now) + "/" + std::to_string(row.cam[1].now));
        fwtest::Board b;
        AeOutput alone[2], out[2];
        memset(alone, 0, sizeof alone);
        memset(out, 0, sizeof out);
        uint8_t roles[2] = {};
        b.run([&] {
            AeStereoConfig c = stereo_config(2);
            c.first = {0, 0, 0, 0, 0, {0, 0}};
            c.second = {0, 0, 0, 0, 0, {0, 0}};
            AeStereoInstance* pair[2] = {make_pair(), make_pair()};  // the pair, and each camera alone
            ASSERT_TRUE(pair[0] && pair[1]);
            // Paxels whose level is the target (level = value / (4 x pixels)):
            // the target model's normal target, or the plain target.
            const AeLibContext& x = pair[0]->first->lib;
            const uint16_t v = uint16_t((x.targetMode ? x.normalTarget : x.target) * 4 * 64);
            auto st = uniform_stats(16 * 32, v, v, v);
            AeStereoInput in[2][2];
            for (AeStereoInstance* w : pair) {
                AeStereoConfig cw = c;
                ASSERT_EQ(auto_exposure_control_stereo(w, &cw), 0);
                AeInstance* cams[2] = {w->first, w->second};
                for (int k = 0; k < 2; ++k) {
                    if (!row.cam[k].earlier) continue;
                    AeStereoInput e = stereo_input(&st, row.cam[k].earlier, 0);
                    AeOutput o;
                    ASSERT_EQ(auto_exposure_process_stereo_core(cams[k], &e, &o), 0);
                }
            }
            for (int k = 0; k < 2; ++k) in[0][k] = in[1][k] = stereo_input(&st, row.cam[k].now, 0);
            ASSERT_EQ(auto_exposure_process_stereo_core(pair[1]->first, &in[1][0], &alone[0]), 0);
            ASSERT_EQ(auto_exposure_process_stereo_core(pair[1]->second, &in[1][1], &alone[1]), 0);

            trace_on();
            ae_fw_trace = 0x7F;
            EXPECT_EQ(auto_exposure_process_stereo(pair[0], in[0], out), 0);
            ae_fw_trace = 7;
            roles[0] = pair[0]->first->role;
            roles[1] = pair[0]->second->role;
            for (AeStereoInstance* w : pair) auto_exposure_delete_stereo(w);
        });
        // The case as set up.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(alone[k].totalExposure, row.total[k]) << k;
            EXPECT_EQ(alone[k].exposureTime, row.time[k]) << k;
            EXPECT_EQ(alone[k].captureExposureTime, row.captureTime[k]) << k;
        }

        EXPECT_EQ(roles[0], row.firstRole);
        EXPECT_EQ(roles[1], 3 - row.firstRole);
        const int R = row.firstRole == 1 ? 0 : 1, O = 1 - R;
        const std::string con = b.console();
        auto runs_at = [&](uint32_t t) { return count_of(con, "In gain: 0, In shutter: " + std::to_string(t) + "\r\n"); };
        if (row.reRuns) {
            EXPECT_EQ(runs_at(row.cam[R].now), 1 + row.reRuns) << "the role-1 camera's runs";
            EXPECT_EQ(runs_at(row.cam[O].now), 1u) << "the role-2 camera runs once";
            EXPECT_EQ(count_of(con, "AEFW : Calculation mode: 3\r\n"), 1u) << "one capture re-run";
            EXPECT_EQ(count_of(con, "AEFW : Calculation mode: 2\r\n"), 1u) << "one fixed-time re-run";
        } else {
            EXPECT_EQ(runs_at(row.cam[R].now), 2u) << "each camera once, no re-run";
            EXPECT_EQ(count_of(con, "AEFW : Control mode:"), 0u) << "no control in the frame";
        }
        // Both cameras at the role-2 camera's exposure and capture times; the
        // role-1 camera's gains make up its larger totals.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(out[k].exposureTime, row.time[O]) << k;
            EXPECT_EQ(out[k].captureExposureTime, row.captureTime[O]) << k;
        }
        EXPECT_EQ(out[O].analogGain, alone[O].analogGain);
        EXPECT_EQ(out[O].captureAnalogGain, alone[O].captureAnalogGain);
        if (row.reRuns) {
            EXPECT_GT(int32_t(out[R].analogGain), int32_t(out[O].analogGain));
            auto product = [](uint32_t t, uint32_t g) { return double(t) * linear(int32_t(g)); };
            EXPECT_NEAR(product(out[R].exposureTime, out[R].analogGain) /
                            product(alone[R].exposureTime, alone[R].analogGain), 1.0, 0.08);
            EXPECT_NEAR(product(out[R].captureExposureTime, out[R].captureAnalogGain) /
                            product(alone[R].captureExposureTime, alone[R].captureAnalogGain), 1.0, 0.08);
        } else {
            EXPECT_EQ(memcmp(&out[0], &alone[0], sizeof out[0]), 0) << "no re-run";
            EXPECT_EQ(memcmp(&out[1], &alone[1], sizeof out[1]), 0);
        }
    }
}

TEST(AeStereo, AForcedFlickerStepDrivesTheSecondCameraAndKeepsTheRoles) {
    fwtest::Board b;
    b.run([&] {
        AeStereoInstance* w = make_pair();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->first->tuning.flags[AE_FLAG_ANTI_FLICKER]);
        AeStereoConfig c = stereo_config(3);
        c.flickerParam1 = 34;
        c.flickerParam2 = 3000;
        auto_exposure_control_stereo(w, &c);
        w->first->role = 2;
        w->second->role = 1;
        AfdSchedule* s = afd_schedule(w->first);
        s->steps[0] = {9900, 10000, 10020, 12};
        w->first->flicker.state = 2;  // the first step goes out now
        auto st = uniform_stats(16 * 32, 60 * 64, 60 * 64, 60 * 64);
        AeStereoInput in[2] = {stereo_input(&st, 20000, 0), stereo_input(&st, 20000, 0)};
        AeOutput out[2];
        memset(out, 0, sizeof out);
        out[0].captureExposureTime = 777;
        ASSERT_EQ(auto_exposure_process_stereo(w, in, out), 0);
        EXPECT_EQ(w->first->flicker.state, 3);
        EXPECT_EQ(out[0].exposureTime, 10000u);
        EXPECT_EQ(out[0].analogGain, 12u);
        EXPECT_EQ(out[0].captureExposureTime, 777u) << "the rest of the first output stays";
        EXPECT_EQ(out[1].exposureTime, 10000u) << "the step's time as the second camera's manual time";
        EXPECT_EQ(w->first->role, 2);
        EXPECT_EQ(w->second->role, 1);
        EXPECT_EQ(w->second->config.manualExposureTime, 0u) << "the saved configuration back";
        auto_exposure_delete_stereo(w);
    });
}

TEST(AeStereo, ControlGivesEachCameraItsManualBlockAndKeepsTheRecordAsPassed) {
    fwtest::Board b;
    b.run([&] {
        AeStereoInstance* w = make_pair();
        AeStereoConfig c = stereo_config();
        c.active = {5, 0xFFFFFFFFu, 0, 0, 0, {0, 0}};
        c.first = {11000, 10, 0, 0, 0, {0, 0}};
        c.second = {22000, 20, 0, 0, 0, {0, 0}};
        AeStereoConfig passed = c;
        ASSERT_EQ(auto_exposure_control_stereo(w, &c), 0);
        EXPECT_EQ(c.active.exposureTime, 11000u);
        EXPECT_EQ(c.active.analogGain, 10u);
        EXPECT_EQ(memcmp(&w->saved, &passed, sizeof passed), 0);
        EXPECT_EQ(w->first->config.manualExposureTime, 11000u);
        EXPECT_EQ(w->first->config.manualAnalogGain, linear(10));
        EXPECT_EQ(w->second->config.manualExposureTime, 22000u);
        EXPECT_EQ(w->second->config.manualAnalogGain, linear(20));
        // Detection: the second camera is configured without mains of its
        // own and follows what the wrapper writes.
        c = stereo_config(3);
        auto_exposure_control_stereo(w, &c);
        EXPECT_EQ(w->second->config.mainsFrequency, 2);
        EXPECT_EQ(w->second->lib.flickerMode, 3u);
        auto_exposure_delete_stereo(w);
    });
}

TEST(AeStereo, SensitivityHeldFlickerPeriodsAndStepLists) {
    fwtest::Board b;
    b.run([&] {
        AeStereoInstance* w = make_pair();
        AeStereoConfig c = stereo_config();
        auto_exposure_control_stereo(w, &c);
        auto st = uniform_stats(16 * 32, 50 * 64, 50 * 64, 50 * 64);
        AeStereoInput in[2] = {stereo_input(&st, 20000, 0), stereo_input(&st, 20000, 0)};
        AeOutput out[2];
        auto_exposure_process_stereo(w, in, out);
        uint32_t preview = w->first->stab.previewTotal, capture = w->first->stab.captureTotal;
        AeStereoInput none[2] = {stereo_input(nullptr, 20000, 0), stereo_input(nullptr, 20000, 0)};
        none[0].sensorModeSensitivity = 512;
        auto_exposure_process_stereo(w, none, out);
        EXPECT_EQ(none[0].sensorModeSensitivity, 256u);
        EXPECT_EQ(w->first->stab.previewTotal, preview);
        EXPECT_EQ(w->first->stab.captureTotal, capture);
        EXPECT_EQ(w->first->lib.sensitivity, 256);

        struct Period {
            uint8_t mains;
            uint32_t period;
        } periods[] = {{0, 10000}, {1, 8333}, {4, 5000}, {5, 4166}, {2, 1}};
        for (const Period& p : periods) {
            c = stereo_config(p.mains);
            auto_exposure_control_stereo(w, &c);
            auto_exposure_process_stereo(w, in, out);
            EXPECT_EQ(w->first->lib.flickerPeriod, p.period) << int(p.mains);
            EXPECT_EQ(w->second->lib.flickerPeriod, p.period) << int(p.mains);
        }

        struct Steps {
            uint8_t mode;
            std::vector<uint32_t> steps;
        } lists[] = {
            {10, {AE_STEP_BRACKETING, AE_STEP_ALLOT, AE_STEP_FINALISE}},
            {8, {AE_STEP_PREPARE, AE_STEP_MEASURE, AE_STEP_FACE, AE_STEP_STABILISE, AE_STEP_ALLOT, AE_STEP_FINALISE}},
            {6, {AE_STEP_PREPARE, AE_STEP_MEASURE, AE_STEP_FACE, AE_STEP_STABILISE, AE_STEP_ALLOT, AE_STEP_FINALISE}},
            {2, {AE_STEP_ALLOT, AE_STEP_FINALISE}},
        };
        for (const Steps& l : lists) {
            c = stereo_config();
            c.calculationMode = l.mode;
            auto_exposure_control_stereo(w, &c);
            auto_exposure_process_stereo_core(w->second, &in[1], &out[1]);
            std::vector<uint32_t> got;
            for (uint32_t k = 0; k < 10 && w->second->steps[k] != AE_STEP_END; ++k) got.push_back(w->second->steps[k]);
            EXPECT_EQ(got, l.steps) << int(l.mode);
        }
        auto_exposure_delete_stereo(w);
    });
}

TEST(AeStereo, StatusRolesSensitivityDetectedMainsAndEitherCamerasFailure) {
    fwtest::Board b;
    b.run([&] {
        AeStereoInstance* w = make_pair();
        AeStereoConfig c = stereo_config();
        c.second.analogGain = 10;  // linear 512
        auto_exposure_control_stereo(w, &c);
        auto dark = uniform_stats(16 * 32, 20 * 64, 20 * 64, 20 * 64);
        auto bright = uniform_stats(16 * 32, 80 * 64, 80 * 64, 80 * 64);
        AeStereoInput in[2] = {stereo_input(&dark, 10000, 0), stereo_input(&bright, 10000, 0)};
        AeOutput out[2];
        auto_exposure_process_stereo(w, in, out);
        w->first->flicker.detected = 1;
        AeStereoStatus st;
        memset(&st, 0xEE, sizeof st);
        ASSERT_EQ(auto_exposure_status_stereo(w, &st), 0);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&st);
        EXPECT_EQ(raw[104], 1);
        EXPECT_EQ(st.cameras[0].status.flicker, w->first->role);
        EXPECT_EQ(st.cameras[1].status.flicker, w->second->role);
        EXPECT_EQ(st.cameras[0].status.sensitivity, 0) << "no manual gain";
        EXPECT_EQ(st.cameras[1].status.sensitivity, 100 * 512 >> 8);
        EXPECT_EQ(st.cameras[0].zero, 0u);
        EXPECT_EQ(st.cameras[0].status.exposureTime, out[0].exposureTime);
        // A failing first camera fails the call, whatever the second does.
        AeInstance* first = w->first;
        w->first = nullptr;
        EXPECT_NE(auto_exposure_status_stereo(w, &st), 0);
        w->first = first;
        EXPECT_EQ(auto_exposure_status_stereo(nullptr, &st), 1);
        EXPECT_EQ(auto_exposure_status_stereo(w, nullptr), 1);
        // The maker note is the first camera's.
        uint8_t note[16] = {}, mono[16] = {};
        EXPECT_EQ(auto_exposure_mknote_stereo(w, note, 16), 0);
        auto_exposure_mknote(w->first, mono, 16);
        EXPECT_EQ(memcmp(note + 4, mono + 4, 12), 0);
        uint32_t total;
        memcpy(&total, note + 8, 4);
        EXPECT_EQ(total, w->first->last.totalExposure);
        EXPECT_EQ(auto_exposure_mknote_stereo(w, note, 15), 1);
        Cam3AAlgVersion v{};
        EXPECT_EQ(auto_exposure_version_stereo(&v), 0);
        EXPECT_EQ(v.version, 0x1000u);
        auto_exposure_delete_stereo(w);
    });
}

TEST(AeStereo, StoreThenRestoreIntoAFreshPairBringsBothCamerasAndTheFlickerStateBack) {
    fwtest::Board b;
    b.run([&] {
        AeStereoInstance* w = make_pair();
        AeStereoConfig c = stereo_config();
        auto_exposure_control_stereo(w, &c);
        auto dark = uniform_stats(16 * 32, 20 * 64, 20 * 64, 20 * 64);
        auto bright = uniform_stats(16 * 32, 90 * 64, 90 * 64, 90 * 64);
        AeStereoInput in[2] = {stereo_input(&dark, 10000, 0), stereo_input(&bright, 30000, 5)};
        AeOutput out[2];
        for (int k = 0; k < 3; ++k) auto_exposure_process_stereo(w, in, out);
        w->first->flicker.state = 8;
        w->first->flicker.calcState = 1;
        w->first->flicker.detected = 0;
        AfdSchedule* s = afd_schedule(w->first);
        s->steps[2] = {1, 2, 3, 4};
        s->frameCounter = 77;
        std::vector<uint8_t> saved(AE_STEREO_STORE_SIZE, 0xA5);
        ASSERT_EQ(auto_exposure_store_stereo(w, saved.data()), 0);
        uint32_t layout;
        memcpy(&layout, &saved[4], 4);
        EXPECT_EQ(layout, 0x1000u);
        memcpy(&layout, &saved[AE_STEREO_STORE_SECOND + 4], 4);
        EXPECT_EQ(layout, 0x1000u);
        EXPECT_EQ(saved[AE_STEREO_STORE_FLICKER], 8);
        EXPECT_EQ(saved[AE_STEREO_STORE_FLICKER + 2], 0);
        EXPECT_EQ(saved[500], 0xA5) << "not written";
        AeOutput firstLast;
        memcpy(&firstLast, &saved[8], sizeof firstLast);
        EXPECT_EQ(memcmp(&firstLast, &w->first->last, sizeof firstLast), 0);

        AeStereoInstance* fresh = make_pair();
        auto_exposure_control_stereo(fresh, &c);
        std::vector<uint8_t> altered = saved;
        for (size_t k = AE_STEREO_STORE_FLICKER + AE_STEREO_FLICKER_STATE_SIZE; k < AE_STEREO_STORE_SIZE; ++k)
            altered[k] = uint8_t(k * 7);
        ASSERT_EQ(auto_exposure_restore_stereo(fresh, altered.data()), 0);
        EXPECT_EQ(memcmp(&fresh->first->last, &w->first->last, sizeof(AeOutput)), 0);
        EXPECT_EQ(memcmp(&fresh->second->last, &w->second->last, sizeof(AeOutput)), 0);
        EXPECT_EQ(fresh->second->stab.previewTotal, w->second->stab.previewTotal);
        EXPECT_EQ(fresh->first->stab.history->count, w->first->stab.history->count);
        EXPECT_EQ(fresh->first->flicker.state, 8);
        EXPECT_EQ(fresh->first->flicker.calcState, 1);
        EXPECT_EQ(fresh->first->flicker.detected, 0);
        EXPECT_EQ(afd_schedule(fresh->first)->frameCounter, 77u);
        EXPECT_EQ(afd_schedule(fresh->first)->steps[2].highest, 3u);
        // Both frames after the restore are what the original pair gives.
        AeStereoInput a[2] = {in[0], in[1]}, bb[2] = {in[0], in[1]};
        AeOutput oa[2], ob[2];  // compared byte for byte: the padding starts equal
        memset(oa, 0, sizeof oa);
        memset(ob, 0, sizeof ob);
        auto_exposure_process_stereo(w, a, oa);
        auto_exposure_process_stereo(fresh, bb, ob);
        EXPECT_EQ(memcmp(oa, ob, sizeof oa), 0);
        // A camera record of another layout is refused; the other camera
        // is still restored.
        altered[AE_STEREO_STORE_SECOND + 4] = 0x77;
        EXPECT_EQ(auto_exposure_restore_stereo(fresh, altered.data()), 1);
        auto_exposure_delete_stereo(fresh);
        auto_exposure_delete_stereo(w);
    });
}

TEST(AeStereo, DeleteStopsTheWorkerBeforeEitherCameraAndLeavesNoMailboxAndTheHeapWhereItStarted) {
    std::vector<int64_t> r;
    std::vector<DeleteSeen> seen;
    void* cameras[2] = {};
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        Thalos_HeapStats before{}, after{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &before);
        AeStereoInstance* w = make_pair();
        ASSERT_NE(w, nullptr);
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_in"));
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_out"));
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_Gnopfxu_mq_afd_in"));
        r.push_back(afd_link(w->first)->stereo);
        // A decide left outstanding at delete: the worker is stopped first.
        r.push_back(fw_flicker_detect_stereo(w, 17, 1));
        cameras[0] = w->first;
        cameras[1] = w->second;
        deletes_seen = &seen;
        r.push_back(auto_exposure_delete_stereo(w));
        deletes_seen = nullptr;
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        Thalos_MemGetStats(Thalos_HeapDefault(), &after);
        r.push_back(int64_t(after.totalFreeSize) - int64_t(before.totalFreeSize));
    }));
    EXPECT_EQ(r, (std::vector<int64_t>{2, 2, 0, 1, 4, 0, 0, 0, 0}));
    // Each camera's instance is freed after the worker has left its loop
    // (it releases its ends of both mailboxes only then) and its link is
    // gone: the first camera's, whose statistics the worker reads, first.
    ASSERT_EQ(seen.size(), 2u);
    for (size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].instance, cameras[k]);
        EXPECT_EQ(seen[k].inUsers, 0);
        EXPECT_EQ(seen[k].outUsers, 0);
        EXPECT_TRUE(seen[k].linkGone);
    }
}

}  // namespace
