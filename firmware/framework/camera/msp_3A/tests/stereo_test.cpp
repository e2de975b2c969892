// The two-camera 3A provider on a scripted two-camera front end: the
// script keeps each camera's records and ring and logs the entries called.
#include <algorithm>

#include "camera_drv.h"

#include "provider_fixture.h"

namespace p3a {
std::vector<std::string> g_calls;
}

// ---- the scripted two-camera front end -----------------------------------------------------

struct Cam3AStereoFwHandle {
    Cam3AHwState hw[2];
    Cam3AStatRecord aewb[2], af[2];
    Cam3AFaceBlock faces[2];
    Cam3ARegionBlock regions[2];
    uint8_t frameRate[2];
    HalIpipeSettingsRing* ring[2];
    Cam2AStatus status[2];  // what the status read answers
    std::vector<uint16_t> aewbFrames[2];  // the AEWB frame numbers each frame brought
};

namespace {
Cam3AStereoFwHandle* g_fw = nullptr;
void log(const char* name) { p3a::g_calls.push_back(name); }
}  // namespace

extern "C" {
int32_t cam3a_framework_init_stereo(const char* a, const char* b, Cam3AStereoFwHandle** h, intptr_t, intptr_t,
                                    MSP_COMPONENT_TYPE*) {
    log("init");
    EXPECT_STREQ(a, "Gnopfxu");
    EXPECT_STREQ(b, "Dizevozuz");
    auto* f = new Cam3AStereoFwHandle{};
    for (int k = 0; k < 2; ++k) f->ring[k] = haip_ipipe_create();
    *h = g_fw = f;
    return 0;
}
void cam3a_release_manager_stereo(Cam3AStereoFwHandle* h) {
    log("release");
    for (int k = 0; k < 2; ++k) haip_ipipe_delete(h->ring[k]);
    delete h;
    if (g_fw == h) g_fw = nullptr;
}
void cam3a_start_aewb_handle_stereo(Cam3AStereoFwHandle*) { log("start_aewb"); }
void cam3a_stop_aewb_handle_stereo(Cam3AStereoFwHandle*) { log("stop_aewb"); }
void cam3a_start_af_handle_stereo(Cam3AStereoFwHandle*) { log("start_af"); }
void cam3a_stop_af_handle_stereo(Cam3AStereoFwHandle*) { log("stop_af"); }
void cam3a_awb_stats_ready_handle_stereo(Cam3AStereoFwHandle* h) {
    log("awb_stats");
    for (int k = 0; k < 2; ++k) h->aewbFrames[k].push_back(h->aewb[k].frame);
}
void cam3a_af_stats_ready_handle_stereo(Cam3AStereoFwHandle*) { log("af_stats"); }
void cam3a_write_settings_handle_stereo(Cam3AStereoFwHandle*, const Cam2ASettings*) { log("write_settings"); }
void cam3a_read_settings_handle_stereo(Cam3AStereoFwHandle*, Cam2ASettings*) { log("read_settings"); }
void cam3a_read_status_handle_stereo(Cam3AStereoFwHandle* h, Cam2AStatus* a, Cam2AStatus* b) {
    log("read_status");
    if (a) *a = h->status[0];
    if (b) *b = h->status[1];
}
void cam3a_read_makernote_handle_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) { log("makernote"); }
int32_t cam3a_store_ctx_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) { log("store"); return 0; }
int32_t cam3a_restore_ctx_stereo(Cam3AStereoFwHandle*, const Cam3ACtxRequest*) { log("restore"); return 0; }
int32_t cam3a_get_ctx_size_stereo(Cam3AStereoFwHandle*, uint32_t* s) { *s = 3200; return 0; }
int32_t cam3a_get_mknote_size_stereo(Cam3AStereoFwHandle*, uint32_t* s) { *s = 1692; return 0; }
int32_t cam3a_configure_scm_stereo(Cam3AStereoFwHandle*) { log("configure_scm"); return 0; }
int32_t cam3a_setup_initial_hardware_stereo(Cam3AStereoFwHandle*) { log("setup_initial"); return 0; }
int32_t cam3a_camera_stereo(Cam3AStereoFwHandle* h, uint32_t k, Cam3AStereoCamera* v) {
    if (!h || k > 1) return -1;
    *v = {&h->hw[k], &h->aewb[k], &h->af[k], &h->faces[k], &h->regions[k], &h->frameRate[k], h->ring[k]};
    return 0;
}
}

namespace {

using namespace p3a;

struct StereoRig {
    OWNER_DATA od{};
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_3A_STEREO_PENDING_CONFIG pending{};
    MSP_COMPONENT_TYPE h{};
    std::vector<Event> events;
    MSP_3A_PARAM param{&pending, &od};
    // The sensor modules on sockets 0 and 1, as the camera component puts
    // them in OWNER_DATA before the provider opens.
    explicit StereoRig(SENSOR_STATIC_INFO* first = nullptr, SENSOR_STATIC_INFO* second = nullptr) {
        od.apSocketModule[0] = first;
        od.apSocketModule[1] = second;
        od.pSysConfig = sys.data();
        h.pAppData = &events;
        h.MSP_callback = keep_event;
        EXPECT_EQ(MSP_3A_stereo_init(&h, MSP_PROFILE_REMOTE), MSP_ERROR_NONE);
        EXPECT_EQ(h.open(&h, &param), MSP_ERROR_NONE);
    }
    ~StereoRig() {
        h.close(&h);
        h.deInit(&h);
    }
    MSP_ERROR_TYPE process() {
        MSP_3A_STEREO_PROCESS_PARAM f{&od, {0x1000, 0x2000}, {0x3000, 0x4000}, {1500000, 2700001}};
        return h.process(&h, &f, 0);
    }
};

// Each camera's gain crosses with its own sensor's gain table, as the
// one-camera provider's does: the report's gain step reaches the camera's
// hardware state as that step's tenths of EV, and the ring's tenths of EV
// come to OWNER_DATA's sensor words as the step with that gain.
TEST(Provider3AStereo, EachCamerasGainCrossesWithItsSensorsTable) {
    fwtest::Board b;
    b.run([&] {
        SENSOR_STATIC_INFO imx{}, ov{};
        imx.moduleNumbers[0] = CAMERA_ROW_IMX060;
        ov.moduleNumbers[0] = CAMERA_ROW_OV5650_1;
        int16_t tenths[2][MSP_3A_GAIN_STEPS];
        const uint32_t n[2] = {IMX060_GainTenthsEv(tenths[0], MSP_3A_GAIN_STEPS),
                               OV5650_GainTenthsEv(tenths[1], MSP_3A_GAIN_STEPS)};
        ASSERT_GT(n[0], 2u);
        ASSERT_GT(n[1], 2u);
        StereoRig r(&imx, &ov);
        ASSERT_NE(g_fw, nullptr);
        auto* p = static_cast<MSP_3A_STEREO_PRIVATE*>(r.h.pCompPrivate);
        r.h.control(&r.h, CAM3A_CMD_START_AEWB, &r.param);
        // The same step on both cameras: each gets its own sensor's gain of it
        // (a step beyond a table: its last step's).
        const uint32_t steps = std::max(n[0], n[1]);
        uint32_t differ = 0;
        for (uint32_t s = 0; s < steps; ++s) {
            r.pending.tExposureHint.bFlag = 1;
            r.pending.tExposureHint.nExposure = 10000;
            r.pending.tExposureHint.nGain = uint16_t(s);
            ASSERT_EQ(r.h.control(&r.h, 5, &r.param), MSP_ERROR_NONE);
            for (uint32_t k = 0; k < 2; ++k)
                EXPECT_EQ(int16_t(g_fw->hw[k].gain), tenths[k][std::min(s, n[k] - 1)]) << "camera " << k << " step " << s;
            differ += int16_t(g_fw->hw[0].gain) != int16_t(g_fw->hw[1].gain);
        }
        EXPECT_GT(differ, 0u) << "the two sensors' tables differ";
        // Ring to camera: each step's gain comes back as a step of that gain.
        for (uint32_t k = 0; k < 2; ++k)
            for (uint32_t s = 0; s < n[k]; ++s) {
                for (uint32_t j = 0; j < 2; ++j) {
                    HalIpipeRecord* rec = hal_ipipe_newest(g_fw->ring[j]);
                    rec->sensorGain = uint32_t(int16_t(tenths[j][std::min(s, n[j] - 1)])) & 0xFFFFu;
                    rec->sensorExposure = 12345;
                }
                MSP_3A_stereo_FillIspOutput(p, &r.od);
                const uint32_t step = k == 0 ? r.od.aSensorWords[1] : r.od.aSensorWords2[1];
                ASSERT_LT(step, n[k]);
                EXPECT_EQ(tenths[k][step], tenths[k][s]) << "camera " << k << " step " << s;
            }
    });
}

// A new sensor exposure of either camera's ring is asked of that camera's
// sensor: the first camera's in the request words (bits 0 and 1), the
// second's in its sensor words (bits 2 and 3); a ring record without a new
// exposure asks nothing.
TEST(Provider3AStereo, ANewSensorExposureOfEitherCameraIsAskedOfItsSensor) {
    fwtest::Board b;
    b.run([&] {
        SENSOR_STATIC_INFO ov{};
        ov.moduleNumbers[0] = CAMERA_ROW_OV5650_1;
        StereoRig r(&ov, &ov);
        ASSERT_NE(g_fw, nullptr);
        auto* p = static_cast<MSP_3A_STEREO_PRIVATE*>(r.h.pCompPrivate);
        r.h.control(&r.h, CAM3A_CMD_START_AEWB, &r.param);
        struct Row {
            bool left, right;
            uint8_t mask;
        } const rows[] = {{true, true, 0x0F}, {true, false, 0x03}, {false, true, 0x0C}, {false, false, 0x00}};
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.left ? "left" : "") + (row.right ? " right" : "") + " new");
            const bool fresh[2] = {row.left, row.right};
            for (uint32_t k = 0; k < 2; ++k) {
                HalIpipeRecord* rec = hal_ipipe_newest(g_fw->ring[k]);
                rec->sensorExposure = 20000 + 1111 * k;
                rec->sensorGain = 0;
                rec->sensorUpdate = fresh[k] ? HAL_SENSOR_UPDATE_NEW : 0;
            }
            r.od.nSensorRequestMask = 0;
            r.od.nExposureRequest = r.od.nGainRequest = 7;
            MSP_3A_stereo_FillIspOutput(p, &r.od);
            EXPECT_EQ(r.od.nSensorRequestMask, row.mask);
            EXPECT_EQ(r.od.nExposureRequest, row.left ? 20000u : 7u);
            EXPECT_EQ(r.od.nGainRequest, row.left ? r.od.aSensorWords[1] : 7u);
            EXPECT_EQ(r.od.aSensorWords2[0], 21111u);
        }
    });
}

TEST(Provider3AStereo, StatusPairFrameCountersFocusRestartAndNoScenePreset) {
    fwtest::Board b;
    b.run([&] {
        {
            StereoRig r;
            ASSERT_NE(g_fw, nullptr);
            g_fw->status[0].af.status = 0;
            g_fw->status[0].ae.exposure_time = 111;
            g_fw->status[1].ae.exposure_time = 222;
            Cam2AStatus first{}, second{};
            MSP_3A_STATUS_PAIR pair{&first, &second};
            EXPECT_EQ(r.h.query(&r.h, MSP_3A_QUERY_STATUS, &pair), MSP_ERROR_NONE);
            EXPECT_EQ(first.ae.exposure_time, 111u);
            EXPECT_EQ(second.ae.exposure_time, 222u);

            // Two frames advance both cameras' counters by two, from the start's 0.
            r.h.control(&r.h, CAM3A_CMD_START_AEWB, &r.param);
            ASSERT_EQ(r.process(), MSP_ERROR_NONE);
            ASSERT_EQ(r.process(), MSP_ERROR_NONE);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(g_fw->aewbFrames[k], (std::vector<uint16_t>{1, 2})) << k;
            EXPECT_EQ(g_fw->af[1].buffer, 0x4000u);
            EXPECT_EQ(g_fw->af[1].seconds, 2u);
            EXPECT_EQ(g_fw->af[1].microseconds, 700001u);
            EXPECT_EQ(g_fw->aewb[0].buffer, 0x1000u);

            // The sensor-timing flag set and a new focus number: focus restarts.
            r.sys[SYS_CONFIG_3A_MODE] = 1;
            const uint32_t number = 5;
            memcpy(r.sys.data() + SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, &number, 4);
            r.sys[SYS_CONFIG_3A_FOCUS_COMMAND] = 1;
            g_calls.clear();
            EXPECT_EQ(r.h.config(&r.h, 0, &r.param), MSP_ERROR_NONE);
            EXPECT_EQ(g_calls, (std::vector<std::string>{"stop_af", "write_settings", "start_af"}));

            // No scene preset: 1282, nothing written.
            MSP_3A_SCENE_REQUEST rq{};
            memset(&rq.tOutput, 0x5A, sizeof rq.tOutput);
            const MSP_3A_SCENE_REQUEST before = rq;
            g_calls.clear();
            EXPECT_EQ(r.h.query(&r.h, MSP_3A_QUERY_SCENE_SETTINGS, &rq), MSP_ERROR_UNSUPPORTED_REQUEST);
            EXPECT_EQ(memcmp(&rq, &before, sizeof rq), 0);
            EXPECT_TRUE(g_calls.empty());
        }
        {
            // Command 7: the pending blocks go into both cameras, both ISP outputs
            // are refreshed, the framework is not called.
            StereoRig r;
            r.pending.tGeometry = {1, {0, 0, 640, 480}, {0, 0, 320, 240}, {0, 0, 4, 3}, 300, 2500, 40000000};
            for (int k = 0; k < 2; ++k) {
                HalIpipeRecord* rec = hal_ipipe_newest(g_fw->ring[k]);
                rec->sensorExposure = 1000u * uint32_t(k + 1);
                rec->isp.ipipeMask = 0x100u << k;
            }
            g_calls.clear();
            r.events.clear();
            EXPECT_EQ(r.h.control(&r.h, 7, &r.param), MSP_ERROR_NONE);
            EXPECT_TRUE(g_calls.empty());
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0].ev, MSP_CTRLCMD_EVENT);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(g_fw->hw[k].output.width, 320) << k;
            EXPECT_EQ(r.pending.tGeometry.bFlag, 0);
            EXPECT_EQ(r.od.aSensorWords[0], 1000u);
            EXPECT_EQ(r.od.aSensorWords2[0], 2000u);
            EXPECT_EQ(r.od.tIspParams.ipipeMask, 0x100u);
            EXPECT_EQ(r.od.tIspParams2.ipipeMask, 0x200u);
            EXPECT_EQ(r.od.nIpipeMaskMirror2, 0x200u);
        }
    });
}

}  // namespace
