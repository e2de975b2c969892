// The two-camera framework on the build's own plug-ins: creation with two
// HAL managers and rings, one ring record per camera and frame, exposure
// before white balance, both cameras' 17 x 32 grids, the stored context of
// 3200 bytes into a fresh framework, release back to the starting heap,
// creation failures, and the mailbox names beside a one-camera framework and
// beside the still-capture statistics generator.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cam3a_manager_stereo.h"
#include "dcc_fixture.h"
#include "fe_fixture.h"
#include "affw_stereo.h"
#include "camera_DRV.h"
#include "fw3a_osal.h"
#include "hal_lens_submodules.h"
#include "hllc.h"
#include "iss_profile.h"
#include "kgenerator.h"

namespace {

using namespace fe_test;

// A grey scene's AE/AWB paxels: accumulators R, Gr, Gb, B and the count of
// unsaturated pixels.
std::vector<uint8_t> paxels(uint32_t n, uint16_t r, uint16_t g, uint16_t b, uint32_t pixels) {
    std::vector<uint8_t> v(size_t(n) * 20, 0);
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t acc[4] = {r, g, g, b};
        memcpy(&v[20 * k], acc, sizeof acc);
        memcpy(&v[20 * k + 16], &pixels, 4);
    }
    return v;
}

struct Pair {
    Cam3AStereoFwHandle* h = nullptr;
    std::vector<uint8_t> stats[2];
    std::vector<uint8_t> af[2];
    uint16_t frame = 0;

    bool open() {
        if (cam3a_framework_init_stereo("Gnopfxu", "Dizevozuz", &h, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr) != 0)
            return false;
        for (uint32_t k = 0; k < 2; ++k) {
            Cam3AStereoCamera v;
            if (cam3a_camera_stereo(h, k, &v) != 0) return false;
            Cam3AHwState& hw = *v.hw;
            hw.rectA = {0, 0, 1296, 976};
            hw.output = {0, 0, 1280, 960};
            hw.crop = hw.output;
            hw.format = hw.output;
            hw.rectC = {0, 0, 1, 1};
            hw.modeTiming = 256;
            hw.lineTime = 3000;
            hw.pixelClock = 48000000;
            // The right camera sees the scene 20 % darker.
            uint16_t level = uint16_t(k == 0 ? 60 * 64 : 48 * 64);
            stats[k] = paxels(17 * 32, level, level, level, 64);
            af[k].assign(64 * 1024, 0);
        }
        return true;
    }
    Cam3AStereoCamera view(uint32_t k) {
        Cam3AStereoCamera v;
        cam3a_camera_stereo(h, k, &v);
        return v;
    }
    // One frame as the provider runs it; the ring records each camera got.
    std::vector<uint32_t> run() {
        ++frame;
        uint32_t before[2];
        for (uint32_t k = 0; k < 2; ++k) {
            Cam3AStereoCamera v = view(k);
            before[k] = v.ring->writeIndex;
            v.aewbStats->buffer = uint32_t(uintptr_t(stats[k].data()));
            v.aewbStats->frame = frame;
            v.aewbStats->valid = 1;
            v.afStats->buffer = uint32_t(uintptr_t(af[k].data()));
            v.afStats->frame = frame;
            v.afStats->seconds = frame / 30u;
            v.afStats->microseconds = (frame % 30u) * 33333u + k * 500u;
            v.afStats->valid = 1;
        }
        cam3a_awb_stats_ready_handle_stereo(h);
        cam3a_af_stats_ready_handle_stereo(h);
        Cam2AStatus st[2];
        cam3a_read_status_handle_stereo(h, &st[0], &st[1]);
        std::vector<uint32_t> writes;
        for (uint32_t k = 0; k < 2; ++k)
            writes.push_back((view(k).ring->writeIndex + HAL_IPIPE_RING_SIZE - before[k]) % HAL_IPIPE_RING_SIZE);
        return writes;
    }
    Cam3AStereoManagerContext* m() {
        // The handle's first word is the manager context.
        return *reinterpret_cast<Cam3AStereoManagerContext**>(h);
    }
    void close() {
        if (h) cam3a_release_manager_stereo(h);
        h = nullptr;
    }
};

TEST(FrontEndStereo, OneFrameworkTwoRingsOneRecordPerCameraAndFrameExposureFirst) {
    fwtest::Board b;
    b.run([&] {
        size_t before = heap_free();
        Pair p;
        ASSERT_TRUE(p.open());
        Cam3AStereoCamera l = p.view(0), r = p.view(1);
        EXPECT_NE(l.ring, nullptr);
        EXPECT_NE(r.ring, nullptr);
        EXPECT_NE(l.ring, r.ring);
        EXPECT_NE(l.hw, r.hw);
        Cam3AStereoCamera none;
        EXPECT_EQ(cam3a_camera_stereo(p.h, 2, &none), -1);
        EXPECT_EQ(none.ring, nullptr);

        cam3a_start_aewb_handle_stereo(p.h);
        for (uint32_t k = 0; k < 2; ++k) {
            const H3aAewbWindowConfig& w = p.m()->cameras[k].isp.b1;
            EXPECT_EQ(w.hCount, 17) << k;
            EXPECT_EQ(w.vCount, 32) << k;
            EXPECT_EQ(w.enable, 1) << k;
        }
        ISS_ProfileEnableMask = 0xFFFFFFFFu;
        for (int f = 0; f < 6; ++f) {
            uint32_t first = ISS_ProfileWriteIndex;
            EXPECT_EQ(p.run(), (std::vector<uint32_t>{1, 1})) << "frame " << f;
            // The frame's events: exposure (0x8006/0x8007) before white
            // balance (0x8002/0x8003).
            std::vector<uint32_t> order;
            for (uint32_t i = first; i != ISS_ProfileWriteIndex; i = (i + 1) % ISS_PROFILE_RECORDS) {
                uint32_t e = ISS_ProfileRing[i].nEvent;
                if (e == 0x8002 || e == 0x8003 || e == 0x8006 || e == 0x8007) order.push_back(e);
            }
            EXPECT_EQ(order, (std::vector<uint32_t>{0x8006, 0x8007, 0x8002, 0x8003})) << "frame " << f;
        }
        ISS_ProfileEnableMask = ISS_PROFILE_INITIAL_MASK;
        // Both cameras run one exposure time; the darker right camera
        // makes it up with gain.
        Cam3AStereoManagerContext* m = p.m();
        EXPECT_EQ(m->exposure.output[0].exposureTime, m->exposure.output[1].exposureTime);
        EXPECT_GT(int32_t(m->exposure.output[1].analogGain), int32_t(m->exposure.output[0].analogGain));
        EXPECT_EQ(m->cameras[0].isp.sensor.exposure, m->cameras[1].isp.sensor.exposure);
        // Both cameras' white balance is the first camera's.
        EXPECT_EQ(memcmp(m->cameras[0].isp.b24.gains, m->cameras[1].isp.b24.gains, sizeof m->cameras[0].isp.b24.gains),
                  0);
        // The compensation block of the two-camera build.
        EXPECT_EQ(m->cameras[1].isp.b6.byte, 7);
        // The two-camera records carry no valid byte.
        for (uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(p.view(k).ring->noValidByte, 1u) << k;
            EXPECT_EQ(hal_ipipe_newest(p.view(k).ring)->valid, 0) << k;
        }

        cam3a_stop_aewb_handle_stereo(p.h);
        EXPECT_EQ(m->cameras[0].isp.b1.enable, 0);
        EXPECT_EQ(m->cameras[1].isp.b1.enable, 0);
        p.close();
        EXPECT_EQ(heap_free(), before);
    });
}

// The stereo camera's lens moves, by control command (0 left, 1 right).
std::vector<uint32_t> g_lensMoves;
MSP_ERROR_TYPE stereo_camera_control(MSP_HANDLE, uint32_t cmd, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    if (req && req->selector == 2) g_lensMoves.push_back(cmd);
    return MSP_ERROR_NONE;
}

// The stereo camera's lens moves as they arrive: command, target and step.
struct LensMove {
    uint32_t command;
    int32_t step;
    bool operator==(const LensMove&) const = default;
};
std::vector<LensMove> g_lensRecords;
MSP_ERROR_TYPE stereo_camera_record(MSP_HANDLE, uint32_t cmd, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    if (req && req->selector == 2) g_lensRecords.push_back({cmd, static_cast<const CAMERA_LENS_MOVE*>(req->param)->target});
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE stereo_camera_refuse(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_FAIL; }

// Made on a stereo camera as the provider makes it (the camera's handle as
// both cameras' HAL descriptor), the framework's lens interface moves the
// left lens with command 0 and the right one with command 1.
TEST(FrontEndStereo, OnAStereoCameraEachLensMoveReachesItsOwnLens) {
    fwtest::Board b;
    b.run([&] {
        MSP_COMPONENT_TYPE cam{};
        cam.control = stereo_camera_record;
        cam.config = stereo_camera_refuse;
        cam.query = stereo_camera_refuse;
        HalCameraDevice dev{&cam};
        Cam3AStereoFwHandle* h = nullptr;
        ASSERT_EQ(cam3a_framework_init_stereo("Gnopfxu", "Dizevozuz", &h, intptr_t(&dev), intptr_t(&dev), nullptr), 0);
        HalManager* left = (*reinterpret_cast<Cam3AStereoManagerContext**>(h))->cameras[0].hal;
        EXPECT_EQ(left->lensOps, hal_cam_lens_relative_stereo_registration.ops);
        g_lensRecords.clear();
        hllc_step right{-37, 0}, leftStep{21, 0};
        EXPECT_EQ(hai_lens_move_right(left, &right), 0);
        EXPECT_EQ(hai_lens_move_left(left, &leftStep), 0);
        EXPECT_EQ(g_lensRecords, (std::vector<LensMove>{{1, -37}, {0, 21}}));
        cam3a_release_manager_stereo(h);
    });
}

TEST(FrontEndStereo, TheFocusSearchRunsOnEachCamerasOwnStatisticsAndMovesBothLenses) {
    fwtest::Board b;
    b.run([&] {
        size_t before = heap_free();
        Pair p;
        ASSERT_TRUE(p.open());
        Cam3AStereoManagerContext* m = p.m();
        // The two-camera focus plug-in is the one connected.
        EXPECT_EQ(m->cameras[0].focus.plugin.entries.create, AFFW_STEREO_PLUGIN_ENTRIES.create);
        EXPECT_EQ(m->cameras[0].focus.plugin.entries.process, AFFW_STEREO_PLUGIN_ENTRIES.process);
        auto* af = static_cast<AffwStereoContext*>(m->cameras[0].focus.plugin.handle);
        ASSERT_NE(af, nullptr);
        EXPECT_STREQ(af->common.camera_name, "Gnopfxu");
        // The left HAL moves both lenses on a stereo camera.
        MSP_COMPONENT_TYPE cam{};
        cam.control = stereo_camera_control;
        HalCameraDevice dev{&cam};
        HalManager* hal = m->cameras[0].hal;
        const intptr_t device = hal->camCommon;
        const HalLensOps* ops = hal->lensOps;
        hal->camCommon = intptr_t(&dev);
        hal->lensOps = hal_cam_lens_relative_stereo_registration.ops;
        g_lensMoves.clear();
        // Different AF paxels per camera.
        for (uint32_t k = 0; k < 2; ++k)
            for (size_t i = 0; i < p.af[k].size(); ++i) p.af[k][i] = uint8_t((i * (k + 3)) & 0x3F);

        cam3a_start_aewb_handle_stereo(p.h);
        for (int f = 0; f < 8; ++f) p.run();
        cam3a_start_af_handle_stereo(p.h);
        // The right camera gets the left camera's AF grid.
        EXPECT_EQ(m->cameras[1].isp.b2.enable, 1);
        EXPECT_EQ(memcmp(&m->cameras[1].isp.b2, &m->cameras[0].isp.b2, sizeof m->cameras[0].isp.b2), 0);
        uint32_t frames = 0;
        for (int f = 0; f < 12; ++f) {
            // While the lens searches the exposure stands still: the right
            // camera's values made unlike the left camera's.
            m->exposure.output[1].exposureTime = 12345;
            m->exposure.output[1].analogGain = 77;
            p.run();
            frames += mng_is_focus_running(&m->cameras[0]) == 1;
            VKMM_OSAL_SleepTask(5);  // the lens tasks answer meanwhile
        }
        EXPECT_EQ(frames, 12u);
        // Each camera's search read that camera's own buffer, exposure and
        // gain.
        for (uint32_t k = 0; k < 2; ++k)
            EXPECT_EQ(af->lens[k].statistics, uint32_t(uintptr_t(p.af[k].data()))) << k;
        EXPECT_EQ(af->lens[1].exposure_time, 12345u);
        EXPECT_EQ(af->lens[1].analog_gain, 77u);
        EXPECT_EQ(af->lens[0].exposure_time, m->exposure.output[0].exposureTime);
        EXPECT_EQ(af->lens[0].analog_gain, m->exposure.output[0].analogGain & 0xFFFFu);
        EXPECT_NE(af->lens[0].exposure_time, 12345u);
        // Both lenses were moved, each by its own command.
        EXPECT_NE(std::count(g_lensMoves.begin(), g_lensMoves.end(), 0u), 0);
        EXPECT_NE(std::count(g_lensMoves.begin(), g_lensMoves.end(), 1u), 0);
        // A stop suspends the plug-in through the two-camera input.
        cam3a_stop_af_handle_stereo(p.h);
        EXPECT_EQ(m->cameras[0].isp.b2.enable, 0);
        EXPECT_EQ(m->cameras[1].isp.b2.enable, 0);
        EXPECT_EQ(m->focusInput.statistics[1], uint32_t(uintptr_t(p.af[1].data())));
        VKMM_OSAL_SleepTask(5);
        hal->camCommon = device;
        hal->lensOps = ops;
        p.close();
        EXPECT_EQ(heap_free(), before);
        EXPECT_EQ(osal_mailbox_registry_size(), 0u);
    });
}

TEST(FrontEndStereo, TheStoredContextIs3200BytesAndRestoresIntoAFreshFramework) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        ASSERT_TRUE(p.open());
        cam3a_start_aewb_handle_stereo(p.h);
        for (int f = 0; f < 5; ++f) p.run();
        uint32_t size = 0;
        ASSERT_EQ(cam3a_get_ctx_size_stereo(p.h, &size), 0);
        EXPECT_EQ(size, 3200u);
        uint32_t note = 0;
        ASSERT_EQ(cam3a_get_mknote_size_stereo(p.h, &note), 0);
        EXPECT_EQ(note, 1692u);
        std::vector<uint8_t> saved(size, 0), again(size, 0);
        Cam3ACtxRequest rq{saved.data(), size};
        ASSERT_EQ(cam3a_store_ctx_stereo(p.h, &rq), 0);
        Cam3ACtxRequest wrong{saved.data(), 1096};
        EXPECT_EQ(cam3a_store_ctx_stereo(p.h, &wrong), -1);
        AeStereoInstance* a = static_cast<AeStereoInstance*>(p.m()->exposure.plugin.handle);
        const AeOutput secondLast = a->second->last;
        const uint32_t firstPreview = a->first->stab.previewTotal, firstTotal = a->first->last.totalExposure;
        // The maker note: the first camera's exposure values.
        std::vector<uint8_t> mk(1692, 0);
        Cam3ACtxRequest mr{mk.data(), 1692};
        cam3a_read_makernote_handle_stereo(p.h, &mr);
        uint32_t w0, total;
        memcpy(&w0, mk.data(), 4);
        memcpy(&total, mk.data() + 24 + 8, 4);
        EXPECT_EQ(w0, 0x081020EEu);
        EXPECT_EQ(total, firstTotal);
        p.close();

        Pair q;
        ASSERT_TRUE(q.open());
        cam3a_start_aewb_handle_stereo(q.h);
        ASSERT_EQ(cam3a_restore_ctx_stereo(q.h, &rq), 0);
        Cam3ACtxRequest rq2{again.data(), size};
        ASSERT_EQ(cam3a_store_ctx_stereo(q.h, &rq2), 0);
        // Both cameras' exposure images and the white balance of both.
        EXPECT_EQ(memcmp(saved.data(), again.data(), 2024 + 72), 0);
        EXPECT_EQ(memcmp(saved.data() + 3024, again.data() + 3024, 176), 0);
        AeStereoInstance* c = static_cast<AeStereoInstance*>(q.m()->exposure.plugin.handle);
        EXPECT_EQ(memcmp(&secondLast, &c->second->last, sizeof(AeOutput)), 0);
        EXPECT_EQ(firstPreview, c->first->stab.previewTotal);
        q.close();
    });
}

// Automatic flicker avoidance asked for after the start: the configuration
// that arms the pair's detection carries the left camera's statistics row
// pitch and line time, the detection takes them, and a later configuration
// keeps them.
TEST(FrontEndStereo, AutomaticFlickerAfterTheStartGivesTheDetectionTheLeftCamerasRowsAndLines) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        ASSERT_TRUE(p.open());
        cam3a_start_aewb_handle_stereo(p.h);
        p.run();
        Cam3AStereoManagerContext* m = p.m();
        auto* w = static_cast<AeStereoInstance*>(m->exposure.plugin.handle);
        ASSERT_NE(w, nullptr);
        AfdLink* l = afd_link(w->first);
        ASSERT_NE(l, nullptr) << "the built-in tuning enables anti-flicker";
        EXPECT_EQ(w->first->flicker.state, AFD_IDLE);
        const uint32_t pitch = m->cameras[0].isp.b1.paxelHeight;
        ASSERT_GT(pitch, 0u);
        // The first camera's record with the second's after it.
        Cam2ASettings s[2]{};
        cam3a_read_settings_handle_stereo(p.h, &s[0]);
        s[0].general.flicker_avoidance = 1;  // automatic
        s[1] = s[0];
        cam3a_write_settings_handle_stereo(p.h, s);
        EXPECT_EQ(m->exposure.config.mainsFrequency, 3);
        EXPECT_EQ(w->first->flicker.state, AFD_ARMED);
        EXPECT_EQ(l->request.rowPitch, pitch);
        EXPECT_EQ(l->request.lineDuration, 3000u);
        // The detection's answer to the configuration.
        EXPECT_EQ(l->msg.cmd, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT);
        EXPECT_EQ(l->msg.status, 0u);
        p.run();
        cam3a_write_settings_handle_stereo(p.h, s);
        EXPECT_EQ(m->exposure.config.flickerParam1, pitch);
        EXPECT_EQ(m->exposure.config.flickerParam2, 3000u);
        p.close();
    });
}

// The grid recomputed for the output window after the start (the hardware
// sets query) brings its row pitch to an armed detection; a detection that
// has already decided keeps its values.
TEST(FrontEndStereo, AGridRecomputedForTheWindowGivesAnArmedDetectionItsRowPitch) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        ASSERT_TRUE(p.open());
        cam3a_start_aewb_handle_stereo(p.h);
        p.run();
        Cam3AStereoManagerContext* m = p.m();
        auto* w = static_cast<AeStereoInstance*>(m->exposure.plugin.handle);
        ASSERT_NE(w, nullptr);
        AfdLink* l = afd_link(w->first);
        ASSERT_NE(l, nullptr);
        Cam2ASettings s[2]{};
        cam3a_read_settings_handle_stereo(p.h, &s[0]);
        s[0].general.flicker_avoidance = 1;  // automatic
        s[1] = s[0];
        cam3a_write_settings_handle_stereo(p.h, s);
        ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
        const uint32_t before = m->cameras[0].isp.b1.paxelHeight;
        ASSERT_EQ(l->request.rowPitch, before);
        // A smaller output window: fewer lines a paxel row.
        for (Cam3AManagerContext& c : m->cameras) c.hw.output = {0, 0, 1280, 720};
        EXPECT_EQ(cam3a_configure_scm_stereo(p.h), 0);
        const uint32_t after = m->cameras[0].isp.b1.paxelHeight;
        ASSERT_GT(after, 0u);
        ASSERT_NE(after, before);
        EXPECT_EQ(l->request.rowPitch, after);
        EXPECT_EQ(l->request.lineDuration, 3000u);
        EXPECT_EQ(l->msg.cmd, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT);
        EXPECT_EQ(l->msg.status, 0u);
        EXPECT_EQ(w->first->flicker.state, AFD_ARMED);
        EXPECT_EQ(m->exposure.config.flickerParam1, after);
        EXPECT_EQ(m->cameras[0].exposure.config.flickerParam1, after);
        // The same grid again sends nothing new.
        l->msg.cmd = 0;
        EXPECT_EQ(cam3a_configure_scm_stereo(p.h), 0);
        EXPECT_EQ(l->msg.cmd, 0u);
        // Decided: the detection keeps the values it decided on.
        w->first->flicker.detected = 0;
        for (Cam3AManagerContext& c : m->cameras) c.hw.output = {0, 0, 1280, 960};
        EXPECT_EQ(cam3a_configure_scm_stereo(p.h), 0);
        EXPECT_EQ(l->request.rowPitch, after);
        p.close();
    });
}

// The window known only once frames run: the frame that recomputes the grid
// for the new window brings its row pitch to an armed detection before its
// statistics are processed; frames on the same window send nothing new, and
// a detection that has decided keeps its values.
TEST(FrontEndStereo, TheFrameThatRecomputesTheGridGivesAnArmedDetectionItsRowPitch) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        ASSERT_TRUE(p.open());
        cam3a_start_aewb_handle_stereo(p.h);
        p.run();
        Cam3AStereoManagerContext* m = p.m();
        auto* w = static_cast<AeStereoInstance*>(m->exposure.plugin.handle);
        ASSERT_NE(w, nullptr);
        AfdLink* l = afd_link(w->first);
        ASSERT_NE(l, nullptr);
        Cam2ASettings s[2]{};
        cam3a_read_settings_handle_stereo(p.h, &s[0]);
        s[0].general.flicker_avoidance = 1;  // automatic
        s[1] = s[0];
        cam3a_write_settings_handle_stereo(p.h, s);
        ASSERT_EQ(w->first->flicker.state, AFD_ARMED);
        const uint32_t before = m->cameras[0].isp.b1.paxelHeight;
        ASSERT_EQ(l->request.rowPitch, before);
        // The output window changes with no hardware sets query after it.
        for (Cam3AManagerContext& c : m->cameras) c.hw.output = {0, 0, 1280, 720};
        l->msg.cmd = 0;
        p.run();
        const uint32_t after = m->cameras[0].isp.b1.paxelHeight;
        ASSERT_GT(after, 0u);
        ASSERT_NE(after, before);
        EXPECT_EQ(l->request.rowPitch, after);
        EXPECT_EQ(l->request.lineDuration, 3000u);
        EXPECT_EQ(l->msg.cmd, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT);
        EXPECT_EQ(l->msg.status, 0u);
        EXPECT_EQ(m->exposure.config.flickerParam1, after);
        EXPECT_EQ(m->cameras[0].exposure.config.flickerParam1, after);
        // The next frame on the same window sends nothing new.
        l->msg.cmd = 0;
        p.run();
        EXPECT_NE(l->msg.cmd, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT);
        EXPECT_EQ(l->request.rowPitch, after);
        // Decided: the detection keeps the values it decided on.
        w->first->flicker.detected = 0;
        for (Cam3AManagerContext& c : m->cameras) c.hw.output = {0, 0, 1280, 960};
        p.run();
        EXPECT_EQ(l->request.rowPitch, after);
        p.close();
    });
}

TEST(FrontEndStereo, CreationRefusalsReleaseEverything) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        size_t before = heap_free();
        Cam3AStereoFwHandle* none = reinterpret_cast<Cam3AStereoFwHandle*>(0x1234);
        const std::string n32(32, 'c');
        EXPECT_EQ(cam3a_framework_init_stereo(nullptr, "r", &none, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(cam3a_framework_init_stereo(n32.c_str(), "r", &none, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(cam3a_framework_init_stereo("l", n32.c_str(), &none, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr), -1);
        // The right camera refused by its HAL.
        EXPECT_EQ(cam3a_framework_init_stereo("l", "r", &none, HAL_NO_DEVICE, -1, nullptr), -1);
        EXPECT_EQ(heap_free(), before);
        // A failing exposure create: the connections, context and both HAL
        // managers go.
        Cam3AStereoExposureEntries ae = CAM3A_STEREO_EXPOSURE_ENTRIES;
        ae.create = [](void**, const Cam3ASysServers*) -> int32_t { return 1; };
        cam3a_stereo_connect_hook = {&ae, nullptr, nullptr};
        EXPECT_EQ(cam3a_framework_init_stereo("l", "r", &none, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr), -1);
        cam3a_stereo_connect_hook = {};
        EXPECT_EQ(heap_free(), before);
        EXPECT_EQ(osal_mailbox_registry_size(), 0u);
        EXPECT_EQ(none, reinterpret_cast<Cam3AStereoFwHandle*>(0x1234));
    });
    std::string con = b.console();
    EXPECT_NE(con.find("FW3A : Exit - Camera L name exceeds array size"), std::string::npos);
    EXPECT_NE(con.find("FW3A : Exit - Camera R name exceeds array size"), std::string::npos);
    EXPECT_NE(con.find("Can't configure HAL"), std::string::npos);
    EXPECT_NE(con.find("MGR : Can not create AE L algorithm"), std::string::npos);
}

TEST(FrontEndStereo, BesideAOneCameraFrameworkNoMailboxNameHasTwoOwners) {
    fwtest::Board b;
    b.run([&] {
        Pair p;
        ASSERT_TRUE(p.open());
        uint32_t stereoNames = osal_mailbox_registry_size();
        EXPECT_GT(stereoNames, 0u);
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_in"), 2u);
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_Gnopfxu_mq_awb_in"), 2u);
        // The one-camera framework under the second camera's name.
        Cam3AFwHandle* mono = nullptr;
        ASSERT_EQ(cam3a_framework_init_mono("Dizevozuz", &mono, HAL_NO_DEVICE, nullptr), 0);
        uint32_t monoOnly = osal_mailbox_registry_size() - stereoNames;
        EXPECT_GT(monoOnly, 0u);
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_afd_mq_afd_in"), 2u);
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_Gnopfxu_mq_awb_in"), 2u);
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_Dizevozuz_mq_awb_in"), 2u);
        cam3a_start_aewb_handle_stereo(p.h);
        cam3a_start_aewb_handle_mono(mono);
        for (int f = 0; f < 3; ++f) p.run();
        cam3a_release_manager_mono(mono);
        EXPECT_EQ(osal_mailbox_registry_size(), stereoNames);
        p.close();
        EXPECT_EQ(osal_mailbox_registry_size(), 0u);
    });
}

// The still-capture statistics generator as its provider starts it: its
// own HAL manager and servers under its camera name, then the generator,
// run in continuous mode on a grey frame. Its plug-ins' workers register
// mailboxes under the generator's camera name ("Dizevozuz", the stereo
// framework's second camera): none of them may be one of the framework's.
TEST(FrontEndStereo, BesideTheStatisticsGeneratorNoMailboxNameHasTwoOwners) {
    fwtest::Board b;
    b.run([&] {
        // What each registers alone.
        Pair alone;
        ASSERT_TRUE(alone.open());
        const uint32_t stereoNames = osal_mailbox_registry_size();
        alone.close();
        ASSERT_EQ(osal_mailbox_registry_size(), 0u);

        // The tuning-database server the provider hands on (no database
        // loaded: the plug-ins run on their built-in tunings).
        dcc_test::Server dcc;
        ASSERT_EQ(dcc.init(), MSP_ERROR_NONE);
        HalManager* hal = nullptr;
        Cam3ASysServers servers{};
        SensorEepromImage eeprom{};
        ASSERT_EQ(cam3a_kgen_system_init(&hal, &servers, &eeprom, HAL_NO_DEVICE, &dcc.h), 0);
        EXPECT_STREQ(servers.cameraName, "Dizevozuz");
        KgenContext* g = nullptr;
        ASSERT_EQ(kgenerator_create(&g, &servers), 0);
        const uint32_t generatorNames = osal_mailbox_registry_size();
        EXPECT_GT(generatorNames, 0u) << "the generator's workers have mailboxes";
        EXPECT_EQ(osal_mailbox_registry_users("/tmp/3afw_mbox_Dizevozuz_mq_awb_in"), 2u);

        // Both at once: every name of each is its own (a shared name would
        // be counted once and have four users).
        Pair p;
        ASSERT_TRUE(p.open());
        const char* names[] = {"/tmp/3afw_mbox_afd_mq_afd_in",         "/tmp/3afw_mbox_afd_mq_afd_out",
                               "/tmp/3afw_mbox_Gnopfxu_mq_awb_in",     "/tmp/3afw_mbox_Gnopfxu_mq_awb_out",
                               "/tmp/3afw_mbox_Dizevozuz_mq_awb_in",   "/tmp/3afw_mbox_Dizevozuz_mq_awb_out",
                               "/tmp/3afw_mbox_Dizevozuz_mq_afd_in",   "/tmp/3afw_mbox_Dizevozuz_mq_afd_out",
                               "/tmp/3afw_mbox_Gnopfxu_mq_afd_in",     "/tmp/3afw_mbox_Dizevozuz_mq_hllc_in",
                               "/tmp/3afw_mbox_Gnopfxu_mq_hllc_in"};
        auto check = [&](const char* when) {
            EXPECT_EQ(osal_mailbox_registry_size(), stereoNames + generatorNames) << when;
            for (const char* n : names) EXPECT_LE(osal_mailbox_registry_users(n), 2u) << when << " " << n;
        };
        check("both open");
        cam3a_start_aewb_handle_stereo(p.h);
        KgenControlParams c{};
        c.mode = KGEN_MODE_CONTINUOUS;
        c.settings.general.flicker_avoidance = 50;
        c.flashHardware = 1;
        ASSERT_EQ(kgenerator_control(g, &c), 0);
        std::vector<uint8_t> grey = paxels(16 * 32, 200 * 35, 200 * 35, 200 * 35, 35);
        auto in = std::make_unique<KgenInput>();
        auto out = std::make_unique<KgenOutput>();
        memset(in.get(), 0, sizeof *in);
        in->frameWidth = 640;
        in->frameHeight = 480;
        in->statistics = {0, 0, 640, 480};
        in->hBinning = in->vBinning = 1;
        in->window = {};
        in->window.changed = 1;
        in->window.hCount = 16;
        in->window.vCount = 32;
        in->window.paxelWidth = 40;
        in->window.paxelHeight = 14;
        in->window.hIncrement = 4;
        in->window.vIncrement = 2;
        in->statisticsBuffer = uint32_t(uintptr_t(grey.data()));
        in->statisticsPresent = 1;
        in->flashStep = -1;
        in->exposureTime = 20000;
        in->exposureWord = 256;
        for (int f = 0; f < 3; ++f) {
            p.run();
            EXPECT_EQ(kgenerator_process(g, in.get(), out.get()), 0) << f;
            check(("frame " + std::to_string(f)).c_str());
        }
        EXPECT_EQ(kgenerator_delete(&g), 0);
        EXPECT_EQ(cam3a_kgen_system_deinit(&hal, &servers), 0);
        EXPECT_EQ(osal_mailbox_registry_size(), stereoNames);
        p.close();
        EXPECT_EQ(osal_mailbox_registry_size(), 0u);
        dcc.deinit();
    });
}

}  // namespace
