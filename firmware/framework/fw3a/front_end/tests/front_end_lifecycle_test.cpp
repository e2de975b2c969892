// Creation, release, start and stop of a framework: the camera name, the
// failing steps of the creation and what they release, the last record of
// a release, two frameworks side by side, the defaults and the first
// record of a start, stop and restart, the focus start and stop.
//
// The binary wraps hai_manager_destroy (to look at a ring just before it
// goes) and mng_configure_af_scm (to make the AF window configuration fail).
#include <cstring>
#include <memory>

#include "fe_fixture.h"
#include "hal_isp_defaults.h"

extern "C" {
int32_t __real_hai_manager_destroy(HalManager* m);
int32_t __real_mng_configure_af_scm(Cam3AManagerContext* m);
int32_t __real_mng_start_balance_algorithm(Cam3AManagerContext* m);

// What the ring looked like when its HAL manager was destroyed.
struct DestroySeen {
    int calls;
    uint32_t writeIndex;
    uint8_t aewbEnable;
    uint8_t newestValid;
} g_destroy = {0, 0, 0xFF, 0};
int g_failAfScm = 0;

int32_t __wrap_hai_manager_destroy(HalManager* m) {
    ++g_destroy.calls;
    if (m && m->ipipe) {
        const HalIpipeRecord* r = hal_ipipe_newest(m->ipipe);
        g_destroy.writeIndex = m->ipipe->writeIndex;
        g_destroy.aewbEnable = r->stages.aewb.enable;
        g_destroy.newestValid = r->valid;
    }
    return __real_hai_manager_destroy(m);
}

// The settings record as the start left it for the algorithms (the
// defaults; the tuning's first pass writes its own blocks over some later).
Cam3AIspSettings g_atStart;
int g_starts = 0;
int32_t __wrap_mng_start_balance_algorithm(Cam3AManagerContext* m) {
    if (m) g_atStart = m->isp;
    ++g_starts;
    return __real_mng_start_balance_algorithm(m);
}

int32_t __wrap_mng_configure_af_scm(Cam3AManagerContext* m) {
    if (g_failAfScm) return -1;
    return __real_mng_configure_af_scm(m);
}
}

namespace {

using namespace fe_test;
using loop::Harness;

// Entry sets that make one step of the creation fail.
int32_t no_create(void**, const Cam3ASysServers*) { return 1; }
int32_t no_scene(Cam3ASceneInstance**, const Cam3ASysServers*) { return 1; }

TEST(FrontEndCreation, CameraNamesUpToThirtyOneCharactersAndTheFailingSteps) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        const std::string n31(31, 'c'), n32(32, 'c');
        size_t before = heap_free();
        Cam3AFwHandle* h = nullptr;
        ASSERT_EQ(cam3a_framework_init_mono(n31.c_str(), &h, HAL_NO_DEVICE, nullptr), 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(std::string(h->cameraName), n31);
        EXPECT_NE(h->hal, nullptr);
        EXPECT_EQ(h->manager->hal, h->hal);
        cam3a_release_manager_mono(h);
        EXPECT_EQ(heap_free(), before);

        Cam3AFwHandle* none = reinterpret_cast<Cam3AFwHandle*>(0x1234);
        EXPECT_EQ(cam3a_framework_init_mono(n32.c_str(), &none, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(cam3a_framework_init_mono(nullptr, &none, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(none, reinterpret_cast<Cam3AFwHandle*>(0x1234));  // nothing stored
        EXPECT_EQ(heap_free(), before);

        // A camera the HAL refuses.
        EXPECT_EQ(cam3a_framework_init_mono("cam", &none, -1, nullptr), -1);
        EXPECT_EQ(heap_free(), before);

        // A failing connection, then a failing algorithm creation: all of
        // what was made goes, the HAL manager with it.
        Cam3AExposureEntries ae = STUB_AE_ENTRIES;
        ae.create = nullptr;
        cam3a_connect_hook = {&ae, nullptr, nullptr, nullptr, nullptr};
        int destroyed = g_destroy.calls;
        EXPECT_EQ(cam3a_framework_init_mono("cam", &none, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(g_destroy.calls, destroyed + 1);
        EXPECT_EQ(heap_free(), before);
        Cam3ASceneEntries scn = CAM3A_SCENE_ENTRIES;
        scn.create = no_scene;
        cam3a_connect_hook = {nullptr, nullptr, nullptr, nullptr, &scn};
        EXPECT_EQ(cam3a_framework_init_mono("cam", &none, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(g_destroy.calls, destroyed + 2);
        EXPECT_EQ(heap_free(), before);
        Cam3AExposureEntries ae2 = STUB_AE_ENTRIES;
        ae2.create = no_create;
        cam3a_connect_hook = {&ae2, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(cam3a_framework_init_mono("cam", &none, HAL_NO_DEVICE, nullptr), -1);
        EXPECT_EQ(heap_free(), before);
        cam3a_connect_hook = {};
        EXPECT_EQ(none, reinterpret_cast<Cam3AFwHandle*>(0x1234));
    });
    std::string con = b.console();
    EXPECT_NE(con.find("FW3A : Exit - Camera name exceeds array size"), std::string::npos);
    EXPECT_NE(con.find("FW3A : Exit - invalid argument"), std::string::npos);
    EXPECT_NE(con.find("Can't configure HAL"), std::string::npos);
    EXPECT_NE(con.find("FW3A : Exit - Cannot connect algorithms"), std::string::npos);
    EXPECT_NE(con.find("FW3A : Exit - Cannot crete algorithms"), std::string::npos);
}

TEST(FrontEndCreation, FailingServersAreTracedAndTheFrameworkRunsOn) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // No camera device and no tuning-database server: neither server
        // can be made.
        Harness h;
        ASSERT_TRUE(h.open());
        EXPECT_EQ(h.m()->servers.dccServer, nullptr);
        h.start();
        h.run(3);
        EXPECT_EQ(h.frames.back().ringWrites, 1u);
    });
    EXPECT_NE(b.console().find("FW3A : Exit - Can not create EEROM and/or DTP server"), std::string::npos);
}

TEST(FrontEndRelease, TheLastRecordTurnsTheAeAwbStatisticsOffBeforeAnythingGoes) {
    fwtest::Board b;
    b.run([&] {
        size_t before = heap_free();
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(4);
        HalIpipeSettingsRing* ring = h.ring();
        EXPECT_EQ(hal_ipipe_newest(ring)->stages.aewb.enable, 1);
        uint32_t index = ring->writeIndex;
        g_destroy = {0, 0, 0xFF, 0};
        h.release();
        EXPECT_EQ(g_destroy.calls, 1);
        EXPECT_EQ(g_destroy.writeIndex, (index + 1) % HAL_IPIPE_RING_SIZE);  // one record more
        EXPECT_EQ(g_destroy.aewbEnable, 0);
        EXPECT_EQ(g_destroy.newestValid, 1);
        EXPECT_EQ(heap_free(), before);
    });
}

TEST(FrontEndRelease, TwoFrameworksKeepTheirOwnHalManagersAndReleasingOneLeavesTheOther) {
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        fwtest::Board b;
        b.run([&] {
            size_t before = heap_free();
            auto a = std::make_unique<Harness>();
            auto c = std::make_unique<Harness>();
            ASSERT_TRUE(a->open("preview"));
            ASSERT_TRUE(c->open("capture"));
            EXPECT_NE(a->handle->hal, c->handle->hal);
            EXPECT_NE(a->ring(), c->ring());
            a->start();
            c->start();
            for (int k = 0; k < 3; ++k) {
                a->frame();
                c->frame();
            }
            EXPECT_EQ(a->frames.back().ringWrites, 1u);
            EXPECT_EQ(c->frames.back().ringWrites, 1u);
            EXPECT_EQ(a->m()->hal, a->handle->hal);
            EXPECT_EQ(c->m()->hal, c->handle->hal);
            // Each keeps its own last output size: one framework's change
            // to a size the other already has still recomputes its grids.
            auto wide = [](Cam3AManagerContext* x) { x->hw.output = {0, 0, 1280, 960}; };
            c->beforeEntries = wide;
            c->frame();
            EXPECT_EQ(c->m()->exposure.input.hCount, 16u);
            a->beforeEntries = wide;
            EXPECT_LT(a->m()->exposure.input.hCount, 16u);
            a->frame();
            EXPECT_EQ(a->m()->exposure.input.hCount, 16u);
            std::unique_ptr<Harness>& gone = firstGoesFirst ? a : c;
            std::unique_ptr<Harness>& stays = firstGoesFirst ? c : a;
            gone->release();
            for (int k = 0; k < 5; ++k) stays->frame();
            for (size_t n = stays->frames.size() - 5; n < stays->frames.size(); ++n)
                EXPECT_EQ(stays->frames[n].ringWrites, 1u);
            EXPECT_EQ(hal_ipipe_newest(stays->ring())->stages.aewb.enable, 1);
            stays->release();
            gone.reset();
            stays.reset();
            EXPECT_EQ(heap_free(), before);
        });
    }
}

TEST(FrontEndStart, TheDefaultSettingsAreTheTablesAndLeaveTheOtherBlocks) {
    auto s = std::make_unique<Cam3AIspSettings>();
    memset(s.get(), 0xAB, sizeof *s);
    cam3a_set_isp_defaults(s.get());
    // Untouched: blocks 1 to 3, 20, 24 to 31, the sensor block, the lights,
    // and the fields the defaults leave.
    EXPECT_EQ(s->b1.changed, 0xAB);
    EXPECT_EQ(s->b2.changed, 0xAB);
    EXPECT_EQ(s->b3.changed, 0xAB);
    EXPECT_EQ(s->b20.changed, 0xAB);
    EXPECT_EQ(s->b24.digitalGain, 0xABAB);
    EXPECT_EQ(s->b31.changed, 0xAB);
    EXPECT_EQ(s->sensor.changed, 0xAB);
    EXPECT_EQ(s->light[0].changed, 0xAB);
    EXPECT_EQ(s->b11.second, 0xAB);
    EXPECT_EQ(s->b16.unused, 0xAB);
    EXPECT_EQ(s->b23.words0[0], 0xABAB);
    // Written, with their change flags.
    for (uint8_t f : {s->b4.changed, s->b5.changed, s->b6.changed, s->b7.changed, s->b8.changed, s->b9.changed,
                      s->b10.changed, s->b11.changed, s->b12.changed, s->b13.changed, s->b14.changed, s->b15.changed,
                      s->b16.changed, s->b17.changed, s->b18.changed, s->b19.changed, s->b21.changed, s->b22.changed,
                      s->b32.changed})
        EXPECT_EQ(f, 1);
    EXPECT_EQ(s->b23.changed, 0);
    EXPECT_EQ(s->b23.blackOffset, -256);
    EXPECT_EQ(s->b23.word3, 234);
    EXPECT_EQ(s->b4.table, -256);
    EXPECT_EQ(s->b4.s7, 255);
    EXPECT_EQ(s->b9.levels[7], 200);
    EXPECT_EQ(s->b9.words[1], 2048);
    EXPECT_EQ(s->b11.words1[4], 16);
    EXPECT_EQ(s->b15.bytes0[3], 192);
    EXPECT_EQ(s->b17.words[0], 512);
    EXPECT_EQ(s->b19.value, 20);
    EXPECT_EQ(s->b21.bytes[0], 22);
    EXPECT_EQ(s->b22.bytes[1], 14);
    EXPECT_EQ(s->b32.values[12], 255);
    EXPECT_EQ(s->b32.values[5], 255);
    // Block 12: 0 to 255, rising.
    EXPECT_EQ(s->b12.table[0], 0);
    EXPECT_EQ(s->b12.table[1023], 255);
    for (int i = 1; i < 1024; ++i) ASSERT_GE(s->b12.table[i], s->b12.table[i - 1]) << i;
    // Block 14: the two lobes.
    const int16_t* t = s->b14.table;
    auto all = [&](int a, int b, int v) {
        for (int i = a; i <= b; ++i)
            if (t[i] != v) return false;
        return true;
    };
    EXPECT_TRUE(all(0, 20, 0));
    EXPECT_TRUE(all(140, 383, -12));
    EXPECT_TRUE(all(497, 511, -1));
    EXPECT_EQ(t[512], 0);
    EXPECT_EQ(t[513], 1);
    EXPECT_TRUE(all(655, 890, 24));
    EXPECT_TRUE(all(1005, 1011, 4));
    EXPECT_TRUE(all(1012, 1023, 0));
    for (int i = 21; i <= 140; ++i) ASSERT_LE(t[i], t[i - 1]) << i;
    for (int i = 384; i <= 497; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
    for (int i = 514; i <= 655; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
    for (int i = 891; i <= 1005; ++i) ASSERT_LE(t[i], t[i - 1]) << i;
    // The HAL's own defaults: -200, block 12's table left as it was.
    memset(s.get(), 0xAB, sizeof *s);
    EXPECT_EQ(hal_isp_settings_defaults(s.get()), 0);
    EXPECT_EQ(s->b23.blackOffset, -200);
    EXPECT_EQ(s->b12.table[5], 0xABAB);
    EXPECT_EQ(s->b12.changed, 1);
    EXPECT_EQ(hal_isp_settings_defaults(nullptr), -1);
}

TEST(FrontEndStart, StartWritesTheDefaultsRunsTheInitialPassAndTheFirstRecord) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        Cam3AManagerContext* m = h.m();
        m->hw.output = {0, 0, 1280, 960};  // room for the whole 16 x 32 grid
        m->isp.b23.changed = 0;
        uint32_t startExposure = h.ae()->exposureTime;
        int starts = g_starts;
        uint32_t writes = h.count_writes([&] { cam3a_start_aewb_handle_mono(h.handle); });
        EXPECT_EQ(writes, 1u);
        // The defaults, before the algorithms start: block 23's offset, not
        // marked; block 12's table; block 14.
        ASSERT_EQ(g_starts, starts + 1);
        EXPECT_EQ(g_atStart.b23.blackOffset, -256);
        EXPECT_EQ(g_atStart.b23.changed, 0);
        for (int i : {0, 1, 511, 1022, 1023}) EXPECT_EQ(g_atStart.b12.table[i], uint16_t(i * 255 / 1023)) << i;
        EXPECT_EQ(g_atStart.b12.changed, 1);
        const int16_t want14[9] = {84, -8, -4, -8, -4, -2, -4, -2, -1};
        EXPECT_EQ(memcmp(g_atStart.b14.coefficients, want14, sizeof want14), 0);
        // The first record carries the settings as the start left them.
        const HalIpipeRecord* rec = hal_ipipe_newest(h.ring());
        EXPECT_EQ(memcmp(rec->tables.table2CC, m->isp.b12.table, sizeof rec->tables.table2CC), 0);
        EXPECT_TRUE(rec->isp.ipipeMask & 0x1000u);
        // Both started (control with the hold off) and the grid is 16 x 32.
        EXPECT_EQ(stub_call_last(&h.ae()->calls, STUB_CALL_CONTROL)->a, 0u);
        EXPECT_EQ(stub_call_last(&h.awb()->calls, STUB_CALL_CONTROL)->a, 0u);
        EXPECT_EQ(m->isp.b1.hCount, 16);
        EXPECT_EQ(m->isp.b1.vCount, 32);
        EXPECT_EQ(rec->stages.aewb.enable, 1);
        // One pass of each without statistics.
        EXPECT_EQ(h.ae()->frames, 1u);
        EXPECT_EQ(h.awb()->frames, 1u);
        EXPECT_EQ(stub_call_last(&h.ae()->calls, STUB_CALL_PROCESS)->a, 0u);
        EXPECT_EQ(stub_call_last(&h.awb()->calls, STUB_CALL_PROCESS)->a, 0u);
        // The history holds the initial exposure at frame 0.
        for (const HalSensorHistoryEntry& e : h.ring()->history) {
            EXPECT_EQ(e.exposure, startExposure);
            EXPECT_EQ(e.exposureStart, 0);
        }
        EXPECT_EQ(rec->sensorExposure, startExposure);
        // The tuning tables are in (the generator has run its first pass).
        EXPECT_EQ(m->tuning->state, 1);
    });
}

TEST(FrontEndStart, StopDisablesTheStatisticsAndARestartStartsBothAndWritesTheDefaultsAgain) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(2);
        EXPECT_EQ(h.count_writes([&] { cam3a_stop_aewb_handle_mono(h.handle); }), 1u);
        EXPECT_EQ(hal_ipipe_newest(h.ring())->stages.aewb.enable, 0);
        EXPECT_EQ(stub_call_last(&h.ae()->calls, STUB_CALL_CONTROL)->a, 1u);  // held
        EXPECT_EQ(stub_call_last(&h.awb()->calls, STUB_CALL_CONTROL)->a, 1u);
        h.m()->isp.b23.blackOffset = 5;
        h.m()->isp.b14.coefficients[0] = 0;
        int starts = g_starts;
        EXPECT_EQ(h.count_writes([&] { cam3a_start_aewb_handle_mono(h.handle); }), 1u);
        EXPECT_EQ(stub_call_last(&h.ae()->calls, STUB_CALL_CONTROL)->a, 0u);
        EXPECT_EQ(stub_call_last(&h.awb()->calls, STUB_CALL_CONTROL)->a, 0u);
        EXPECT_EQ(g_starts, starts + 1);
        EXPECT_EQ(g_atStart.b23.blackOffset, -256);  // written again
        EXPECT_EQ(g_atStart.b14.coefficients[0], 84);
        EXPECT_EQ(hal_ipipe_newest(h.ring())->stages.aewb.enable, 1);
    });
}

TEST(FrontEndFocus, AFailingAfWindowStartRequestsNothingAndAStopWithoutAStartTouchesNothing) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(1);
        Cam3AManagerContext* m = h.m();
        g_failAfScm = 1;
        cam3a_start_af_handle_mono(h.handle);
        g_failAfScm = 0;
        EXPECT_EQ(mng_is_focus_requested(m), 0);
        h.run(2);
        EXPECT_EQ(mng_is_focus_started(m), 0);

        // Stop without a start: no state query (the static preparation
        // stays pending) and the ring as it was.
        HalIpipeSettingsRing* ring = h.ring();
        ring->staticPending = 1;
        m->hw.firCoefficients = 0;
        uint32_t index = ring->writeIndex;
        std::vector<uint8_t> newest(sizeof(HalIpipeRecord));
        memcpy(newest.data(), hal_ipipe_newest(ring), newest.size());
        size_t afCalls = h.af()->calls.total;
        cam3a_stop_af_handle_mono(h.handle);
        EXPECT_EQ(ring->staticPending, 1u);
        EXPECT_EQ(m->hw.firCoefficients, 0);
        EXPECT_EQ(ring->writeIndex, index);
        EXPECT_EQ(memcmp(newest.data(), hal_ipipe_newest(ring), newest.size()), 0);
        EXPECT_EQ(h.af()->calls.total, afCalls);

        // A working start requests focus; the next frame starts it.
        cam3a_start_af_handle_mono(h.handle);
        EXPECT_EQ(mng_is_focus_requested(m), 1);
        h.run(1);
        EXPECT_EQ(mng_is_focus_started(m), 1);
        ring->staticPending = 1;
        cam3a_stop_af_handle_mono(h.handle);
        EXPECT_EQ(ring->staticPending, 0u);  // queried this time
        EXPECT_EQ(mng_is_focus_started(m), 0);
        EXPECT_EQ(mng_is_focus_requested(m), 0);
        EXPECT_EQ(m->isp.b2.enable, 0);
        EXPECT_EQ(stub_call_last(&h.af()->calls, STUB_CALL_CONTROL)->a, 1u);  // suspended
    });
}

}  // namespace
