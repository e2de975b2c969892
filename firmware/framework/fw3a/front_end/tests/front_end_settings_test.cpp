// The settings record, scene presets, the status and maker-note reads, and
// the manager's configuration operations behind them.
#define VKMM_OSAL_TRACE_FILE "front_end_settings_test"
#include <cstring>

#include "fe_fixture.h"
#include "mms_app_convert.h"

namespace {

using namespace fe_test;
using loop::Harness;

// Starts from a zeroed record, so fields the read leaves alone compare equal when two results are
// checked with memcmp.
Cam2ASettings read_back(Harness& h) {
    Cam2ASettings s{};
    cam3a_read_settings_handle_mono(h.handle, &s);
    return s;
}

// The tuning state is the detector here: 1 after the generator has run its pass, 0 once a write
// has restarted it. A write that wrongly reconfigured the effects would show as 0.
TEST(FrontEndSettings, OnlyAChangedEffectReconfiguresTheEffectsAndASceneIsOnlyStored) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(1);
        Cam3AManagerContext* m = h.m();
        Cam2ASettings s = read_back(h);
        // Without a finished pass first, the check after the write could not tell a restart from a
        // generator that never ran.
        ASSERT_EQ(m->tuning->state, 1);
        cam3a_write_settings_handle_mono(h.handle, &s);  // effects unchanged
        EXPECT_EQ(m->tuning->state, 1);                  // the generator was not restarted
        struct Change {
            const char* what;
            void (*apply)(Cam2ASettings&);
        };
        // Each row alters one effect field so that it surely differs from the stored one. The
        // effect row turns 1 into 2 and everything else into 1. The lambdas capture nothing, which
        // lets them convert to plain function pointers.
        const Change changes[] = {
            {"sharpness", [](Cam2ASettings& x) { x.general.sharpness = int8_t(x.general.sharpness + 1); }},
            {"saturation", [](Cam2ASettings& x) { x.general.saturation = int8_t(x.general.saturation + 1); }},
            {"brightness", [](Cam2ASettings& x) { x.general.brightness = int8_t(x.general.brightness + 1); }},
            {"contrast", [](Cam2ASettings& x) { x.general.contrast = int8_t(x.general.contrast + 1); }},
            {"effect", [](Cam2ASettings& x) { x.general.effects = uint8_t(x.general.effects == 1 ? 2 : 1); }},
        };
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            // Lets the generator run again after the previous row's restart, taking the state from
            // 0 back to 1. Without this frame the assertion below would fail from the second row
            // on.
            h.run(1);
            ASSERT_EQ(m->tuning->state, 1);
            // Read afresh for each row: the earlier rows' changes are already stored, and writing
            // an older copy would undo them, so more than one field would differ.
            Cam2ASettings x = read_back(h);
            c.apply(x);
            cam3a_write_settings_handle_mono(h.handle, &x);
            EXPECT_EQ(m->tuning->state, 0);  // restarted: the next frame loads every table
        }
        // A new scene: stored, the exposure and white-balance modes as written.
        Cam2ASettings x = read_back(h);
        x.ae.mode = 1;
        x.awb.mode = 2;
        // Picks 5, or 6 when 5 is already set, so the scene written is a new one whatever the
        // start left.
        x.general.scene = uint8_t(x.general.scene == 5 ? 6 : 5);
        uint8_t storedBefore = m->scene.config.scene;
        cam3a_write_settings_handle_mono(h.handle, &x);
        Cam2ASettings y = read_back(h);
        EXPECT_EQ(y.general.scene, x.general.scene);
        EXPECT_NE(m->scene.config.scene, storedBefore);
        EXPECT_EQ(y.ae.mode, 1);
        EXPECT_EQ(y.awb.mode, 2);
        // A null record changes nothing.
        cam3a_write_settings_handle_mono(h.handle, nullptr);
        Cam2ASettings z = read_back(h);
        // Compares the whole record, so a null write that touched even one field is caught.
        EXPECT_EQ(memcmp(&y, &z, sizeof y), 0);
    });
}

TEST(FrontEndSettings, AScenePresetLeavesTheReadBackAsItWasAndFlickerTwoIsRefused) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        Cam2ASettings before = read_back(h);
        Cam2ASettings preset{};
        // The presets go into a record of their own; the comparison with the earlier read-back
        // below shows that asking for them does not apply them.
        for (uint32_t scene : {1u, 4u, 12u}) {
            EXPECT_EQ(cam3a_get_scene_settings_mono(h.handle, scene, &preset), 0) << scene;
            EXPECT_EQ(preset.general.scene, scene);
        }
        EXPECT_EQ(cam3a_get_scene_settings_mono(h.handle, 1, nullptr), 1);
        Cam2ASettings after = read_back(h);
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);

        Cam2ASettings s = read_back(h);
        s.general.flicker_avoidance = 50;
        cam3a_write_settings_handle_mono(h.handle, &s);
        // Shows that a valid value gets through, so the refusal of 2 below is not just a write
        // that never works.
        EXPECT_EQ(read_back(h).general.flicker_avoidance, 50);
        s.general.flicker_avoidance = 2;
        cam3a_write_settings_handle_mono(h.handle, &s);
        EXPECT_NE(read_back(h).general.flicker_avoidance, 2);
    });
    EXPECT_NE(b.console().find("Invalid flickers value"), std::string::npos);
}

TEST(FrontEndReads, TheStatusAfterASearchAndTheMakerNoteBySize) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(2);
        cam3a_start_af_handle_mono(h.handle);
        // Eight frames leave slack: one to start the requested search, five running, then the
        // focused result.
        h.run(8);  // the default script: five frames running, then focused
        Cam2AStatus st{};
        cam3a_read_status_handle_mono(h.handle, &st);
        EXPECT_EQ(st.af.status, 2);
        EXPECT_EQ(st.ae.exposure_time, h.m()->exposure.status.exposureTime);
        cam3a_read_status_handle_mono(h.handle, nullptr);  // traced, nothing else

        // The whole note, then a short request and a long one.
        std::vector<uint8_t> whole(MNG_MKNOTE_SIZE, 0);
        Cam3ACtxRequest rq{whole.data(), MNG_MKNOTE_SIZE};
        cam3a_read_makernote_handle_mono(h.handle, &rq);
        // Copied out with memcpy because a byte buffer may not be read directly as 32-bit words.
        uint32_t w0, w1;
        memcpy(&w0, whole.data(), 4);
        memcpy(&w1, whole.data() + 4, 4);
        EXPECT_EQ(w0, 0x081020EEu);
        EXPECT_EQ(w1, 0x80000004u);
        // The buffer is larger than the request and filled with a pattern: bytes 0 to 99 must
        // match the note, 100 to 199 must still be 0xA5.
        std::vector<uint8_t> small(200, 0xA5);
        rq = {small.data(), 100};
        cam3a_read_makernote_handle_mono(h.handle, &rq);
        EXPECT_EQ(memcmp(small.data(), whole.data(), 100), 0);
        for (size_t k = 100; k < small.size(); ++k) ASSERT_EQ(small[k], 0xA5) << k;
        std::vector<uint8_t> big(2000, 0x5A);
        // Asks for more than the note holds. The copy must stop at MNG_MKNOTE_SIZE and leave the
        // caller's remaining bytes alone, neither cleared nor filled.
        rq = {big.data(), 2000};
        cam3a_read_makernote_handle_mono(h.handle, &rq);
        EXPECT_EQ(memcmp(big.data(), whole.data(), MNG_MKNOTE_SIZE), 0);
        for (size_t k = MNG_MKNOTE_SIZE; k < big.size(); ++k) ASSERT_EQ(big[k], 0x5A) << k;
        rq = {nullptr, 100};
        cam3a_read_makernote_handle_mono(h.handle, &rq);  // traced, nothing else
    });
}

// ---- configuration operations ---------------------------------------------------------------

int32_t failing_awb_status(void*, AwbStatus*) { return 1; }

TEST(ManagerConfiguration, FocusStartOptionFlashTracesInitialPassAndFocusRunning) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Harness h;
        ASSERT_TRUE(h.open());
        Cam3AManagerContext* m = h.m();
        // General byte 3 clear: the start option stays as it was.
        for (uint8_t was : {uint8_t(0), uint8_t(1)}) {
            // Both values are tried because a configuration that forced either one would pass with
            // that value and fail with the other.
            m->focus.config.suspend = was;
            m->general.generic.general[2] = 0;
            EXPECT_EQ(mng_configure_focus_algorithm(m), 0);
            EXPECT_EQ(m->focus.config.suspend, was);
        }
        m->general.generic.general[2] = 1;
        mng_configure_focus_algorithm(m);
        EXPECT_EQ(m->focus.config.suspend, 1);
        // The focus configuration takes its exposure time from the exposure output each time it is
        // configured, so a new value arrives only with the next call.
        m->exposure.output.exposureTime = 777;
        mng_configure_focus_algorithm(m);
        EXPECT_EQ(m->focus.config.exposureTime, 777u);

        for (uint8_t mode : {0, 1, 2, 3, 4, 5}) {
            m->general.generic.flashMode = mode;
            // Marks where each mode's traces begin in the console; line_after below searches for
            // this exact text, so the two must change together.
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "flash mode %d:", int(mode));
            EXPECT_EQ(mng_configure_flash(m), 0);
        }
        EXPECT_EQ(mng_configure_flash(nullptr), -1);

        // The initial pass puts the statistics buffer back, also when the
        // white balance fails.
        m->aewbStats.buffer = 0xC0DE0;
        // Swaps one entry of the connected plug-in to make the balance fail; it is put back below
        // before the test goes on.
        m->balance.plugin.entries.status = failing_awb_status;
        EXPECT_NE(mng_setup_initial_hardware_parameters(m), 0);
        EXPECT_EQ(m->aewbStats.buffer, 0xC0DE0u);
        // The pass hides the buffer while the algorithms run, so the white balance was called
        // without statistics although one was set.
        EXPECT_EQ(stub_call_last(&h.awb()->calls, STUB_CALL_PROCESS)->a, 0u);  // ran without it
        m->balance.plugin.entries.status = STUB_AWB_ENTRIES.status;
        m->aewbStats.buffer = 0;

        // Focus running only while the search runs.
        mng_focus_requested(m, 1);
        for (uint8_t s : {0, 1, 2, 3, 4}) {
            const uint8_t one[1] = {s};
            stub_af_set_script(h.af(), one, 1);
            m->focus.config.suspend = 0;
            // A control call with the suspend option off makes the stub start on its one-entry
            // script; of the five states only 0 counts as running.
            AffwControlInput c{&m->focus.config, &m->focus.h3a};
            stub_af_control(h.af(), &c);
            EXPECT_EQ(mng_is_focus_running(m), s == 0 ? 1 : 0) << int(s);
        }
        mng_focus_requested(m, 0);
    });
    std::string con = b.console();
    // Cuts out the console text from one mode's marker to the next, for example from "flash mode
    // 2:" to "flash mode 3:". Mode 5 has no marker after it, so its piece runs to the end of the
    // console.
    auto line_after = [&](int mode) {
        size_t p = con.find("flash mode " + std::to_string(mode) + ":");
        size_t q = con.find("flash mode " + std::to_string(mode + 1) + ":");
        return con.substr(p, q == std::string::npos ? std::string::npos : q - p);
    };
    for (int mode : {0, 1, 3}) EXPECT_NE(line_after(mode).find("3AFW - Disable Flash charging..."), std::string::npos);
    for (int mode : {2, 4}) EXPECT_NE(line_after(mode).find("3AFW - Enable Flash charging..."), std::string::npos);
    // Mode 5 is accepted but traces no charging change. As its piece includes everything traced
    // later in the test, a step added after the flash loop that traces "3AFW -" would fail this
    // check.
    EXPECT_EQ(line_after(5).find("3AFW -"), std::string::npos);
}

}  // namespace
