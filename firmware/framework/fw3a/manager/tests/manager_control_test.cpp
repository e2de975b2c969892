// Configuration and control of the plug-ins as the plug-ins see it (the
// stand-ins' call rings), the defaults, the inputs computed from the
// statistics windows, the focus questions, the helpers, the focus input
// and the scene application.
#include <cstring>
#include <tuple>

#include "fw3a_ev.h"
#include "manager_fixture.h"

namespace {

using namespace mgr_test;

// Three manager calls reach the exposure plug-in as the same control call and differ in the mode
// it carries: configure passes the hold byte on, start gives 0 and suspend gives 1 whatever the
// byte says.
TEST(ManagerControl, ExposureHoldAndStartAndSuspendReachThePlugInWithTheirControlModes) {
    fwtest::Board b;
    // The body runs as a lambda on the board, so a failed ASSERT leaves the lambda only: the
    // remaining steps and f.release() are skipped, while code after b.run still executes.
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        m->hw.lineTime = 2963;
        m->hw.modeTiming = 0x1234;
        m->frameRate = 30;
        struct Step {
            int32_t (*op)(Cam3AManagerContext*);
            uint8_t hold;
            uint32_t mode;
        };
        // Start is tried with the hold byte at 1 and suspend with it at 0, so a call that merely
        // passed the byte on would fail. The last step holds again after a start, which shows that
        // configure still follows the byte once the algorithm runs.
        const Step steps[] = {{mng_configure_exposure_algorithm, 1, 1}, {mng_configure_exposure_algorithm, 0, 0},
                              {mng_start_exposure_algorithm, 1, 0},     {mng_suspend_exposure_algorithm, 0, 1},
                              {mng_start_exposure_algorithm, 0, 0},     {mng_configure_exposure_algorithm, 1, 1}};
        for (const Step& s : steps) {
            // Byte 1 of the generic settings is the exposure hold; the balance test below uses
            // byte 0 of the same array.
            m->general.generic.general[1] = s.hold;
            ASSERT_EQ(s.op(m), 0);
            // The ring is asked for its latest control call, so the mode compared is that of this
            // step as long as the step made one.
            const StubCall* c = stub_call_last(&f.ae()->calls, STUB_CALL_CONTROL);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->a, s.mode);
            EXPECT_EQ(f.ae()->config.frameRate, 30);
        }
        // Start hands the anti-flicker parameters: lines per statistics row
        // and the line duration.
        EXPECT_EQ(f.ae()->config.flickerParam1, m->isp.b1.paxelHeight);
        // The fixed number pins the grid as well: comparing with paxelHeight alone would also pass
        // if both were wrong in the same way.
        EXPECT_EQ(f.ae()->config.flickerParam1, 12u);
        EXPECT_EQ(f.ae()->config.flickerParam2, 2963u);
        // The mode's timing value travels unchanged into the plug-in's sensitivity field.
        EXPECT_EQ(f.ae()->config.sensorModeSensitivity, 0x1234);
        f.release();
    });
}

// After the start, a grid recomputed for another output window hands the
// exposure plug-in its row pitch; the same grid, or a refused one, does
// not control it again.
TEST(ManagerControl, AGridRecomputedAfterTheStartGivesTheExposureItsRowPitch) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        m->hw.lineTime = 2963;
        // Before the start there is no pitch to follow.
        uint32_t before = f.ae()->calls.total;
        ASSERT_EQ(mng_configure_aewb_scm(m), 0);
        // The total counts calls of every kind, so an equal total means that the plug-in was not
        // called at all, not just that it got no control.
        EXPECT_EQ(f.ae()->calls.total, before);
        ASSERT_EQ(mng_start_exposure_algorithm(m), 0);
        ASSERT_EQ(f.ae()->config.flickerParam1, 12u);
        // Only the height changes, 480 to 240. The width stays, so the new row pitch comes from
        // the vertical division of the window alone.
        m->hw.output = {0, 0, 640, 240};
        before = f.ae()->calls.total;
        ASSERT_EQ(mng_configure_aewb_scm(m), 0);
        // The pitch has to be read after the call, because the call is what computes the new grid.
        // The two asserts that follow make sure that it differs from the old 12 and is usable;
        // with an unchanged pitch the checks below would prove nothing.
        const uint32_t pitch = m->isp.b1.paxelHeight;
        ASSERT_NE(pitch, 12u);
        ASSERT_GT(pitch, 0u);
        EXPECT_EQ(f.ae()->calls.total, before + 1);
        ASSERT_NE(stub_call_last(&f.ae()->calls, STUB_CALL_CONTROL), nullptr);
        EXPECT_EQ(f.ae()->config.flickerParam1, pitch);
        // The line duration is handed over again together with the pitch. The plug-in needs both
        // to turn rows into time, so a control with only the pitch filled in would break the pair.
        EXPECT_EQ(f.ae()->config.flickerParam2, 2963u);
        before = f.ae()->calls.total;
        // Same window, same grid: the manager has to notice that nothing moved and leave the
        // plug-in alone.
        ASSERT_EQ(mng_configure_aewb_scm(m), 0);
        EXPECT_EQ(f.ae()->calls.total, before);
        f.release();
    });
}

// The frame's exposure input, formed again once the output window is known,
// hands the exposure plug-in the new grid's row pitch after the start, once;
// before the start it controls nothing.
TEST(ManagerControl, TheExposureInputOfANewWindowAfterTheStartGivesTheExposureItsRowPitch) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        m->hw.lineTime = 2963;
        uint32_t before = f.ae()->calls.total;
        // The path is the one a frame takes: computing the input also forms the grid, so the rule
        // that nothing is controlled before the start has to hold here as well as for the direct
        // grid call above.
        ASSERT_EQ(mng_compute_exposure_input(m), 0);
        EXPECT_EQ(f.ae()->calls.total, before);
        ASSERT_EQ(mng_start_exposure_algorithm(m), 0);
        ASSERT_EQ(f.ae()->config.flickerParam1, 12u);
        m->hw.output = {0, 0, 640, 240};
        before = f.ae()->calls.total;
        ASSERT_EQ(mng_compute_exposure_input(m), 0);
        const uint32_t pitch = m->isp.b1.paxelHeight;
        ASSERT_NE(pitch, 12u);
        ASSERT_GT(pitch, 0u);
        // The input must describe the same grid that the pitch came from; a row count left over
        // from the 480-line window would not match the statistics.
        EXPECT_EQ(m->exposure.input.vCount, m->isp.b1.vCount);
        EXPECT_EQ(f.ae()->calls.total, before + 1);
        ASSERT_NE(stub_call_last(&f.ae()->calls, STUB_CALL_CONTROL), nullptr);
        EXPECT_EQ(f.ae()->config.flickerParam1, pitch);
        EXPECT_EQ(f.ae()->config.flickerParam2, 2963u);
        before = f.ae()->calls.total;
        // A second input for the same window is what an ordinary frame looks like, so a control
        // here would mean one for each frame.
        ASSERT_EQ(mng_compute_exposure_input(m), 0);
        EXPECT_EQ(f.ae()->calls.total, before);
        f.release();
    });
}

// Balance follows the same scheme as exposure: configure hands on the hold byte, start gives 0,
// suspend gives 1. Effects have no hold; their configuration is passed on as it is.
TEST(ManagerControl, BalanceHoldStartSuspendAndTheEffectsConfiguration) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        const std::tuple<int32_t (*)(Cam3AManagerContext*), uint8_t, uint32_t> steps[] = {
            {mng_configure_balance_algorithm, 1, 1},
            {mng_configure_balance_algorithm, 0, 0},
            {mng_start_balance_algorithm, 1, 0},
            {mng_suspend_balance_algorithm, 0, 1}};
        for (auto [op, hold, want] : steps) {
            // Balance is held by byte 0 of the generic settings, exposure by byte 1; swapping the
            // two would hold the wrong algorithm.
            m->general.generic.general[0] = hold;
            ASSERT_EQ(op(m), 0);
            EXPECT_EQ(stub_call_last(&f.awb()->calls, STUB_CALL_CONTROL)->a, want);
        }
        // Effects: the generator starts over and the effects plug-in gets
        // the five bytes with mode 1.
        m->tuning->state = 1;
        // The five values all differ, so a shifted or swapped byte would show: saturation is the
        // fourth and must arrive as 20.
        m->effects.config = {0, 5, -3, 20, 7};
        ASSERT_EQ(mng_configure_effects_algorithm(m), 0);
        EXPECT_EQ(m->tuning->state, 0);
        EXPECT_EQ(m->effects.plugin.handle->controlMode, 1);
        EXPECT_EQ(m->effects.plugin.handle->config.saturation, 20);
        f.release();
    });
}

// The test calls no configure, start or compute function after make, so the values checked are
// those the setup itself left behind.
TEST(ManagerControl, TheDefaultsWrittenBeforeTheCreates) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        const AeInput& in = m->exposure.input;
        // Widening to int64_t lets signed and unsigned fields share one list, so that -80 compares
        // as a negative number.
        EXPECT_EQ((std::vector<int64_t>{in.exposureTime, in.analogGain, in.word11, in.word17, in.wbGains[0],
                                        in.wbGains[1], in.wbGains[2], in.wbGains[3]}),
                  (std::vector<int64_t>{20000, -80, 256, 1, 256, 256, 256, 256}));
        // The default gain is the ratio 1 to 256 in tenths of a power of two: log2(1/256) is -8,
        // times ten gives -80. Here the first argument is divided by the second, the reverse of
        // mng_log2_ratio_x10_u16 in the helper test.
        EXPECT_EQ(in.analogGain, fw3a_log2_ratio_x10(1, 256));
        EXPECT_EQ(m->exposure.config.mainsFrequency, 2);
        EXPECT_EQ(m->exposure.config.controlMode, 0);
        EXPECT_EQ(m->exposure.config.exposureMode, 0);
        const AwbInput& wb = m->balance.input;
        EXPECT_EQ((std::vector<int64_t>{wb.exposureLevel, wb.exposureOffset, wb.word11, m->balance.config.lastWord,
                                        m->balance.config.mode, m->balance.config.hold}),
                  (std::vector<int64_t>{20000, -80, 256, 1, 0, 0}));
        // Focus: weights 1, 1, 1 / 3, 3, 3 / 1, 1, 1, two bits each from bit 0.
        uint32_t weights = 0;
        const int zones[9] = {1, 1, 1, 3, 3, 3, 1, 1, 1};
        // Zone k takes bits 2k and 2k+1. The first row gives 0x15, the middle row 0xFC0 and the
        // last row 0x15000, together 0x15FD5.
        for (int k = 0; k < 9; ++k) weights |= uint32_t(zones[k]) << (2 * k);
        EXPECT_EQ(m->focus.config.spotWeighting, weights);
        EXPECT_EQ(weights, 0x15FD5u);
        EXPECT_EQ(m->focus.config.focusMode, 0);
        // Focus begins suspended, unlike exposure and balance, whose defaults are mode 0 and hold
        // 0. A test that wants the search to run has to clear this first.
        EXPECT_EQ(m->focus.config.suspend, 1);
        EXPECT_EQ(m->scene.config.scene, 2);
        Cam3AEffectsConfig zero{};
        EXPECT_EQ(memcmp(&m->effects.config, &zero, sizeof zero), 0);
        f.release();
    });
}

TEST(ManagerControl, SizesAndAMissingSizePointer) {
    fwtest::Board b;
    std::vector<int64_t> r;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam", false));
        uint32_t ctx = 7, note = 7;
        // A braced list is evaluated from left to right, so each ctx and note is read after the
        // call before it. The first reading is still 7, which shows that a refused call leaves the
        // caller's variable alone; the second is the size written, 1096 or 1692.
        r = {mng_get_3a_ctx_size(f.m, nullptr), mng_get_3a_ctx_size(nullptr, &ctx), ctx,
             mng_get_mknote_size(f.m, nullptr), mng_get_mknote_size(nullptr, &note), note,
             mng_get_3a_ctx_size(f.m, &ctx),    ctx,
             mng_get_mknote_size(f.m, &note),   note,
             cam3a_get_ctx_size_call(&f.h, &ctx), cam3a_get_mknote_size_call(nullptr, &note)};
        f.release();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1, 7, -1, -1, 7, 0, 1096, 0, 1692, 0, -1}));
}

TEST(ManagerControl, A640By480OutputGivesBothInputs16By32PaxelsOf30Pixels) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 640, 480};
        // The eight bytes are cleared so that the first four can be seen to come from this call.
        // The last four belong to the focus grid, checked in the focus input test.
        memset(m->isp.statGeometry, 0, 8);
        mng_compute_alorithms_input(m);
        // Exposure and balance read the same statistics grid, so both inputs must carry the same
        // three numbers.
        for (auto [h, v, p] : {std::tuple{m->exposure.input.hCount, m->exposure.input.vCount,
                                          m->exposure.input.pixelsPerPaxel},
                               std::tuple{m->balance.input.hCount, m->balance.input.vCount,
                                          m->balance.input.pixelsPerPaxel}}) {
            EXPECT_EQ(h, 16u);
            EXPECT_EQ(v, 32u);
            // The sampling step decides this number: 40 / 4 = 10 columns times 12 / 4 = 3 lines
            // gives 30 pixels, not the 480 that the paxel covers.
            EXPECT_EQ(p, 30u);
        }
        // 40 x 12 pixel paxels sampled every fourth pixel and line.
        EXPECT_EQ((std::vector<int>{m->isp.b1.paxelWidth, m->isp.b1.paxelHeight, m->isp.b1.hIncrement,
                                    m->isp.b1.vIncrement}),
                  (std::vector<int>{40, 12, 4, 4}));
        EXPECT_EQ((std::vector<int>(m->isp.statGeometry, m->isp.statGeometry + 4)),
                  (std::vector<int>{16, 32, 0xFF, 0xFF}));
        // A zero increment gives 0 pixels per paxel, not a trap.
        m->hw.output = {0, 0, 0, 0};
        m->isp.b1.hIncrement = m->isp.b1.vIncrement = 0;
        // An empty window is not an error to the caller: the call still reports 0. Only the
        // missing manager on the next line gives -1.
        EXPECT_EQ(mng_compute_exposure_input(m), 0);
        EXPECT_EQ(mng_compute_alorithms_input(nullptr), -1);
        f.release();
    });
}

TEST(ManagerControl, FocusIsRunningOnlyWhileARequestIsPendingAndTheSearchRuns) {
    fwtest::Board b;
    std::vector<int> got;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        for (uint8_t pending : {0, 1}) {
            for (uint8_t status = 0; status <= 4; ++status) {
                // A script with a single status fixes what the focus plug-in reports, so each pass
                // of the loops tests one pair of pending flag and status.
                ASSERT_EQ(stub_af_set_script(f.af(), &status, 1), 0);
                // The defaults leave focus suspended, so the flag is cleared before the plug-in is
                // controlled directly through its entry table.
                m->focus.config.suspend = 0;
                AffwControlInput in = {&m->focus.config, &m->focus.h3a};
                ASSERT_EQ(m->focus.plugin.entries.control(m->focus.plugin.handle, &in), 0);
                mng_focus_requested(m, pending);
                got.push_back(mng_is_focus_running(m));
                // The answer rests on the status record in the manager, so that record must hold
                // the plug-in's current status and not the one from the pass before.
                EXPECT_EQ(m->focus.status.status, status);
            }
        }
        got.push_back(mng_is_focus_running(nullptr));
        // The flags read back what was written.
        mng_focus_started(m, 1);
        EXPECT_EQ(mng_is_focus_started(m), 1);
        // The request flag is still 1 from the last pass of the loop: marking the focus as started
        // does not clear it, so the two flags are kept apart.
        EXPECT_EQ(mng_is_focus_requested(m), 1);
        mng_exposure_converge(m, 1);
        EXPECT_EQ(mng_is_exposure_converged(m), 1u);
        // Convergence has no separate flag; the setter writes into the exposure output record,
        // where other readers see it too.
        EXPECT_EQ(m->exposure.output.converged, 1u);
        f.release();
    });
    // Five statuses without a request come first, then five with one. The single 1 is request
    // pending with status 0; statuses 1 to 4 count as not running, and a missing manager gives -1
    // instead of a yes or no.
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1}));
}

TEST(ManagerHelpers, TheArithmeticAgainstWorkedValues) {
    Cam3ARect32 w = {10, 20, 630, 460}, frame = {10, 20, 630, 460};
    // The window is rewritten in place, relative to the frame's origin and on a scale where the
    // whole frame is 255.
    mng_scale_window_to_frame(&w, &frame);
    EXPECT_EQ((std::vector<uint32_t>{w.left, w.top, w.width, w.height}), (std::vector<uint32_t>{0, 0, 255, 255}));
    // The middle quarter of a 640 x 480 frame, and a window left of the
    // frame's origin (signed).
    Cam3ARect32 q = {160, 120, 320, 240}, f640 = {0, 0, 640, 480};
    mng_scale_window_to_frame(&q, &f640);
    // Results are cut, not rounded: 160 * 255 / 640 = 63.75 gives 63, and 320 * 255 / 640 = 127.5
    // gives 127.
    EXPECT_EQ((std::vector<uint32_t>{q.left, q.top, q.width, q.height}), (std::vector<uint32_t>{63, 63, 127, 127}));
    Cam3ARect32 l = {0, 0, 64, 48}, off = {64, 48, 640, 480};
    mng_scale_window_to_frame(&l, &off);
    // The distance to the origin is -64, and -64 * 255 / 640 = -25.5 is cut towards zero to -25.
    // The fields are unsigned, so the reader has to cast back; an unsigned division would give a
    // huge number instead.
    EXPECT_EQ(int32_t(l.left), -25);
    EXPECT_EQ(int32_t(l.top), -25);
    // A frame of zero size gives 0 instead of a division trap.
    Cam3ARect32 z = {5, 5, 5, 5}, zero = {0, 0, 0, 0};
    mng_scale_window_to_frame(&z, &zero);
    EXPECT_EQ((std::vector<uint32_t>{z.left, z.top, z.width, z.height}), (std::vector<uint32_t>{0, 0, 0, 0}));

    // The ends are limited to 1 and 7, as 0, 9 shows. A pair that does not ascend is replaced as a
    // whole by 5, 6, be it the reversed 6, 3 or the equal 9, 9.
    for (auto [in, pair] : {std::tuple{std::vector<int>{0, 9}, std::vector<int>{1, 7}},
                            std::tuple{std::vector<int>{6, 3}, std::vector<int>{5, 6}},
                            std::tuple{std::vector<int>{2, 4}, std::vector<int>{2, 4}},
                            std::tuple{std::vector<int>{9, 9}, std::vector<int>{5, 6}}}) {
        uint8_t p[2] = {uint8_t(in[0]), uint8_t(in[1])};
        mng_fix_range_pair(p);
        EXPECT_EQ((std::vector<int>{p[0], p[1]}), pair) << in[0] << "," << in[1];
    }
    // The minimum is applied before the rounding: 100 is first raised to 120, then taken to the
    // next multiple of 16, 128. A value already on a multiple stays, and 129 moves a full step to
    // 144.
    for (auto [value, minimum, step, want] : {std::tuple{100, 120, 16, 128}, std::tuple{128, 120, 16, 128},
                                              std::tuple{129, 0, 16, 144}, std::tuple{7, 1, 1, 7}}) {
        uint16_t v = uint16_t(value);
        mng_round_up_to_step(&v, uint16_t(minimum), uint16_t(step));
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ((std::vector<uint32_t>{mng_clip_10bit(1023), mng_clip_10bit(1024), mng_clip_10bit(70000)}),
              (std::vector<uint32_t>{1023, 1023, 1023}));
    // The product wraps at 16 bits: 0x2001 * 8 is 0x10008, of which 0x0008 remains. Callers must
    // keep the value below 0x2000 to get a true product.
    EXPECT_EQ(mng_times_8_u16(0x2001), 0x0008);
    // Half rounds up, as in (v + 4) / 8: 3 gives 0, 4 gives 1, 12 gives 2, and 2036 gives 2040 / 8
    // = 255.
    EXPECT_EQ((std::vector<int>{mng_div8_round(3), mng_div8_round(4), mng_div8_round(12), mng_div8_round(2036)}),
              (std::vector<int>{0, 1, 2, 255}));
    // Ten times log2(b / a) rounded: 4 -> 20, 1.5 -> 5.85 -> 6.
    EXPECT_EQ(mng_log2_ratio_x10_u16(100, 400), 20u);
    EXPECT_EQ(mng_log2_ratio_x10_u16(100, 150), 6u);
    // The factor has 20 fraction bits, so 3 << 20 stands for 3.0 and the result is 15.
    EXPECT_EQ(mng_mul_q20(3u << 20, 5), 15u);
    EXPECT_EQ(mng_mul_q20(1, 1u << 19), 1u);  // half rounds up
    // The product needs 64 bits before the shift; the result is then cut to its low 32 bits
    // without any limiting.
    EXPECT_EQ(mng_mul_q20(0xFFFFFFFFu, 0xFFFFFFFFu), uint32_t((uint64_t(0xFFFFFFFFu) * 0xFFFFFFFFu + (1u << 19)) >> 20));
    // Ten steps make one doubling, the same tenths of a power of two that the log helpers return.
    EXPECT_EQ(mng_scale_by_ev(1000, 10), 2000);
    EXPECT_EQ(mng_scale_by_ev(1000, 0), 1000);
    // The total is larger than its parts: 16 + 1064 + 76 is 1156, so the size of the note can't be
    // formed by adding the three.
    EXPECT_EQ((std::vector<uint32_t>{mng_mknote_size(), mng_mknote_ae_size(), mng_mknote_af_size(),
                                     mng_mknote_awb_size()}),
              (std::vector<uint32_t>{1692, 16, 1064, 76}));
}

// ---- focus input ----------------------------------------------------------------------------

TEST(ManagerFocusInput, FacesAndRegionsAreCountedToTheBlocksTenAndConverted) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        m->hw.output = {0, 0, 1280, 960};
        m->focus.config.facePriority = 1;
        m->focus.config.regionPriority = 1;
        m->faces.valid = 1;
        m->faces.angle = 90;
        for (int k = 0; k < 10; ++k) m->faces.rects[k] = {10 * k, 20 * k, 30, 40};
        // Only the field that is out of range is zeroed; the rectangle stays in the list with its
        // top, width and height, and still counts among the five.
        m->faces.rects[2].left = 300;  // out of range: 0
        m->faces.count = 5;
        // The fill pattern makes an entry that the call did not write recognisable afterwards.
        memset(m->focus.input.faces, 0x77, sizeof m->focus.input.faces);
        mng_compute_focus_input(m);
        // This is a reference into the manager, so the checks after each later compute call see
        // the new values.
        const AffwProcessInput& in = m->focus.input;
        EXPECT_EQ(in.faceEnable, 1);
        EXPECT_EQ(in.faceZero, 0);
        EXPECT_EQ(in.faceNum, 5u);
        EXPECT_EQ(in.faceAngle, 90u);
        for (int k = 0; k < 5; ++k) {
            AffwRect want = m->faces.rects[k];
            if (k == 2) want.left = 0;
            EXPECT_EQ((std::vector<int>{in.faces[k].left, in.faces[k].top, in.faces[k].width, in.faces[k].height}),
                      (std::vector<int>{want.left, want.top, want.width, want.height}))
                << "face " << k;
        }
        // Past the count nothing is written.
        EXPECT_EQ(uint32_t(in.faces[5].left), 0x77777777u);

        // A block that claims more than it holds: ten, never past the block.
        m->faces.count = 12;
        m->regions.valid = 1;
        m->regions.count = 35;
        for (int k = 0; k < 10; ++k) m->regions.rects[k] = {k, k, 16, 16};
        memset(m->focus.input.regions, 0x77, sizeof m->focus.input.regions);
        mng_compute_focus_input(m);
        EXPECT_EQ(in.faceNum, 10u);
        EXPECT_EQ(in.regionEnable, 1);
        EXPECT_EQ(in.regionNum, 10u);
        EXPECT_EQ(in.regions[9].left, 9);
        // The input's region array has room beyond ten entries, so the limit comes from the source
        // block, which holds ten, and not from the target.
        EXPECT_EQ(uint32_t(in.regions[10].left), 0x77777777u);

        // Face priority off: the face list is empty whatever the block says.
        m->focus.config.facePriority = 0;
        mng_compute_focus_input(m);
        EXPECT_EQ(in.faceEnable, 0);
        EXPECT_EQ(in.faceNum, 0u);
        f.release();
    });
}

TEST(ManagerFocusInput, TheWindowGridAndGeometryFollowTheRequestAndTheHardwareState) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        // The offsets 8 and 4 are not zero, so that the active window in the focus configuration
        // can be seen to keep them, while the grid position below is measured relative to the
        // window.
        m->hw.output = {8, 4, 1280, 720};
        m->hw.rectA = {0, 0, 2592, 1944};
        m->hw.modeTiming = 0x180;
        m->hw.pixelClock = 96000000;
        H3aAfRequest& q = m->focus.h3a.request;
        q.hCount = 8;
        q.vCount = 6;
        q.hSize = 256;  // the whole window
        q.vSize = 256;
        mng_compute_focus_input(m);
        const AffwProcessInput& in = m->focus.input;
        // The request only says what is wanted; b2 holds the grid that was really set up. The
        // input must be built from b2, because whole paxels may not fill the window exactly.
        const H3aAfConfig& g = m->isp.b2;
        EXPECT_EQ(in.h3aCountX, g.hCount);
        EXPECT_EQ(in.h3aCountY, g.vCount);
        EXPECT_EQ(in.winCount, g.hCount * g.vCount);
        EXPECT_EQ(in.paxelArea, g.paxelWidth * g.paxelHeight);
        // A grid over the whole output frame: 0, 0 and 255 or just below.
        EXPECT_LE(in.winStartX, 1);
        EXPECT_LE(in.winStartY, 1);
        EXPECT_GE(in.winWidth, 250);
        EXPECT_LE(in.winWidth, 255);
        EXPECT_GE(in.winHeight, 250);
        EXPECT_LE(in.winHeight, 255);
        // The width is that of the grid, not of the request, on the 255 scale of
        // mng_scale_window_to_frame: columns times paxel width, times 255, divided by the output
        // width and cut.
        EXPECT_EQ(in.winWidth, g.hCount * g.paxelWidth * 255 / 1280);
        // These four bytes describe the request and not the grid. Each is cut to its low byte, so
        // a size of 256 is stored as 0.
        EXPECT_EQ((std::vector<int>(m->isp.statGeometry + 4, m->isp.statGeometry + 8)),
                  (std::vector<int>{int(q.hCount & 0xFF), int(q.vCount & 0xFF), int(q.hSize & 0xFF),
                                    int(q.vSize & 0xFF)}));
        // The focus configuration: rectangle A, the output window, the
        // timing value and the pixel clock.
        const AffwConfig& c = m->focus.config;
        EXPECT_EQ((std::vector<uint32_t>{c.full.width, c.full.height, c.active.left, c.active.top, c.active.width,
                                         c.active.height, c.sensitivity, c.pixelClock}),
                  (std::vector<uint32_t>{2592, 1944, 8, 4, 1280, 720, 0x180, 96000000}));
        // With the mode's line duration the full width is its line length
        // in pixel clocks (the plug-in's frame timing reads it so): a line
        // of 4208 clocks at 129.6 MHz lasts 3247 x 10 ns, and 4208 x 1512
        // lines is the 49 ms read-out of that sensor mode. The focus
        // control's configuration gets the same.
        m->hw.pixelClock = 129600000;
        m->hw.lineTime = 3247;
        // One line is 32.47 microseconds, and at 129.6 clocks per microsecond that is 4208 clocks.
        // Before, with no line duration set, the width was the 2592 of rectangle A; the height
        // stays 1944 in both cases.
        mng_compute_focus_input(m);
        EXPECT_EQ(c.full.width, 4208u);
        EXPECT_EQ(c.full.height, 1944u);
        // The width is wiped so that the value checked next must have been written by the
        // configure call and not left by the compute call.
        m->focus.config.full.width = 0;
        mng_configure_focus_algorithm(m);
        EXPECT_EQ(c.full.width, 4208u);
        f.release();
    });
}

// ---- scenes ---------------------------------------------------------------------------------

TEST(ManagerScenes, ThePresetOfScene24WritesTheSnapshotOnly) {
    fwtest::Board b;
    b.run([&] {
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        // Live values that the scene would change.
        m->exposure.config.exposureMode = 5;
        m->exposure.config.evCompensation = 12;
        m->exposure.config.metering = 1;
        m->balance.config.mode = 4;
        m->focus.config.focusMode = 7;
        m->focus.config.spotWeighting = 0x3;
        m->effects.config = {6, 11, 12, 13, 14};
        m->general.generic.flashMode = 3;
        auto* live = new Cam3AManagerContext;
        // The bytewise copy is taken after the live values are planted and before the call, so
        // that the comparisons at the end catch a change in any byte of a record, not just in the
        // fields named here.
        memcpy(live, m, sizeof *live);
        // The scene is chosen by the snapshot's own scene field; the live scene configuration is
        // not touched by the test.
        m->snapshot.scene.scene = 24;
        ASSERT_EQ(mng_configure_scene_get_algo_settings(m), 0);
        const Cam3ASettingsSnapshot& s = m->snapshot;
        EXPECT_EQ((std::vector<int>{s.exposure.exposureMode, s.exposure.evCompensation, s.focus.focusMode,
                                    s.effects.saturation}),
                  (std::vector<int>{2, -7, 4, -100}));
        // The live counterparts of these fields were all set to values other than 0 above, so
        // copying live settings into the snapshot would show here.
        EXPECT_EQ((std::vector<int>{s.general.generic.flashMode, s.exposure.metering, s.balance.mode, s.effects.effect,
                                    s.effects.contrast, s.effects.sharpness, s.effects.brightness,
                                    int(s.focus.spotWeighting)}),
                  (std::vector<int>(8, 0)));
        EXPECT_EQ(s.scene.scene, 24);
        // The live records and the live general settings are unchanged.
        EXPECT_EQ(memcmp(&m->exposure.config, &live->exposure.config, sizeof m->exposure.config), 0);
        EXPECT_EQ(memcmp(&m->balance.config, &live->balance.config, sizeof m->balance.config), 0);
        EXPECT_EQ(memcmp(&m->focus.config, &live->focus.config, sizeof m->focus.config), 0);
        EXPECT_EQ(memcmp(&m->effects.config, &live->effects.config, sizeof m->effects.config), 0);
        EXPECT_EQ(memcmp(&m->general, &live->general, sizeof m->general), 0);
        delete live;
        f.release();
    });
}

TEST(ManagerScenes, ItemsAreLimitedAsTheirTargetsAllowAndTheLiveApplicationRestartsTheGenerator) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        // One scene, 30, with the items under test.
        auto* t = new Cam3ASceneTuning{};
        t->count = 1;
        t->rows[0].scene = 30;
        // Each pair is an item id and its value. Most values lie just past what their target
        // accepts, id 14 is one that the manager does not know, and the values of ids 4, 9 and 13
        // test width and sign.
        const Cam3AScenePair pairs[] = {{7, 12}, {8, 14}, {1, 10}, {2, 6}, {5, 3}, {6, 16}, {4, 0x12345},
                                        {9, -5}, {13, 0x2AAAA}, {14, 1}, {3, 1}, {0, 0}};
        memcpy(t->rows[0].pairs, pairs, sizeof pairs);
        Cam3ASceneInstance* si = m->scene.plugin.handle;
        // The lists built at setup are released before new ones are built into the same field.
        scene_list_free(&si->lists);
        ASSERT_EQ(scenes_build_lists(t, &si->lists), 0);
        // The table is deleted before the scene is applied, so the built lists must not point into
        // it.
        delete t;
        // The modes start at 3, so a 0 afterwards shows that an item out of range is written as 0,
        // not skipped with the old value left in place.
        m->exposure.config.exposureMode = 3;
        m->focus.config.focusMode = 3;
        m->effects.config.effect = 3;
        m->scene.config.scene = 30;
        m->tuning->state = 1;
        ASSERT_EQ(mng_configure_scene_algorithm(m), 0);
        EXPECT_EQ(m->tuning->state, 0);
        EXPECT_EQ(m->focus.config.focusMode, 0);  // 12 is out of range
        EXPECT_EQ(m->effects.config.effect, 0);   // 14
        EXPECT_EQ(m->exposure.config.exposureMode, 0);
        EXPECT_EQ(m->general.generic.flashMode, 0);
        EXPECT_EQ(m->exposure.config.metering, 0);
        EXPECT_EQ(m->balance.config.mode, 0);
        // The value is cut to the field's 16 bits and not limited: 0x12345 loses its top digit.
        EXPECT_EQ(m->exposure.config.evCompensation, 0x2345);  // 16 bits
        EXPECT_EQ(m->effects.config.contrast, -5);
        EXPECT_EQ(m->focus.config.spotWeighting, 0x2AAAAu);

        // Effect 13 is kept.
        Cam3ASceneTuning* t2 = new Cam3ASceneTuning{};
        t2->count = 1;
        t2->rows[0].scene = 30;
        t2->rows[0].pairs[0] = {8, 13};
        scene_list_free(&si->lists);
        ASSERT_EQ(scenes_build_lists(t2, &si->lists), 0);
        delete t2;
        ASSERT_EQ(mng_configure_scene_algorithm(m), 0);
        // The first application left the effect at 0, so 13 can only come from this one. Together
        // with 14 becoming 0 it marks the upper end of the range.
        EXPECT_EQ(m->effects.config.effect, 13);
        // The console is read before the release, so the messages checked below come from the
        // setup and the two applications.
        con = b.console();
        f.release();
    });
    EXPECT_NE(con.find("MGR : Setting up Scene 30\r\n"), std::string::npos);
    // An unknown id is reported and passed over: the call still returned 0 and the other items
    // took effect.
    EXPECT_NE(con.find("MGR : Invalid scene settings id 14\r\n"), std::string::npos);
    EXPECT_NE(con.find("[ERR="), std::string::npos);
    EXPECT_NE(con.find("MGR : Not implemented !!!\r\n"), std::string::npos);
}

}  // namespace
