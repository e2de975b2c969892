// The per-frame cycle over the stand-in families: one ring record per frame
// whatever step fails, the exposure-valid flag, the standstill while focus
// searches, the skip count, the grid recomputation, the periodic status
// lines, a late white-balance reply; and the numbers of the steps
// (compensation and white-balance gains, digital gain, faces, AF statistics
// rows, the focus-assist light, the quick convergence).
#include <cstring>

#include "fe_fixture.h"

namespace {

using namespace fe_test;
using loop::Harness;

int32_t fail_awb_status(void*, AwbStatus*) { return 1; }
int32_t fail_ae(void*, AeInput*, AeOutput*) { return 1; }
int32_t fail_effects(Cam3AEffectsInstance*, Cam3AEffectsIo*) { return -1; }

// One step is broken for three frames and then repaired. Frame 0 is already recorded before the
// first run call, so run(2) makes frames 1 and 2, the broken ones are 3 to 5, and the repaired one
// is 6.
TEST(FrontEndFrame, EveryFrameLeavesOneRecordWhicheverStepFails) {
    struct Case {
        const char* step;
        void (*breakIt)(Cam3AManagerContext*);
    };
    // Static because the lambdas in the table convert to plain function pointers and so cannot
    // capture. The generator case parks the context's tuning pointer here until the repair.
    static VfGenerator* s_tuning = nullptr;
    const Case cases[] = {
        {"white balance", [](Cam3AManagerContext* m) { m->balance.plugin.entries.status = fail_awb_status; }},
        {"exposure", [](Cam3AManagerContext* m) { m->exposure.plugin.entries.process = fail_ae; }},
        {"generator",
         [](Cam3AManagerContext* m) {
             // The pointer must be saved before it is cleared, as the repair below has no other
             // copy of it.
             s_tuning = m->tuning;
             m->tuning = nullptr;
         }},
        {"effects", [](Cam3AManagerContext* m) { m->effects.plugin.entries.process = fail_effects; }},
    };
    // A fresh board for each case keeps the console text apart, so the counts at the end of the
    // loop belong to one broken step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fwtest::Board b;
        b.run([&] {
            trace_on();
            Harness h;
            ASSERT_TRUE(h.open());
            h.start();
            h.run(2);
            Cam3AManagerContext* m = h.m();
            // Whole entry tables are copied before the break, so the repair can put all three back
            // without knowing which case ran.
            Cam3AExposureEntries ae = m->exposure.plugin.entries;
            Cam3ABalanceEntries awb = m->balance.plugin.entries;
            Cam3AEffectsEntries eff = m->effects.plugin.entries;
            c.breakIt(m);
            h.run(3);
            for (size_t n = 3; n < h.frames.size(); ++n) EXPECT_EQ(h.frames[n].ringWrites, 1u) << n;
            m->exposure.plugin.entries = ae;
            m->balance.plugin.entries = awb;
            m->effects.plugin.entries = eff;
            // The tuning pointer is null here just in the generator case; the other cases never
            // filled s_tuning for themselves, so the test for null keeps their own pointer in
            // place.
            if (!m->tuning) m->tuning = s_tuning;
            h.run(1);
            EXPECT_EQ(h.frames.back().ringWrites, 1u);
        });
        std::string after = b.console();
        // Three broken frames give three of each line. A fourth would mean that the repaired
        // frame, or one before the break, had failed too.
        EXPECT_EQ(count_of(after, "FW3A : Cannot process AEWB statistics."), 3u);
        EXPECT_EQ(count_of(after, "FW3A : WARN: process AEWB statistics failed"), 3u);
    }
}

// Two frames are compared: one where the hook marks the exposure as valid, and one where it writes
// the same exposure without the mark. The second expects the history's value, so the mark must not
// carry over from the frame before.
TEST(FrontEndFrame, TheExposureValidFlagSkipsTheHistoryLookUp) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(6);
        // The provider knows the exposure in effect: taken as it is.
        h.beforeEntries = [](Cam3AManagerContext* m) {
            m->hw.exposureValid = 1;
            m->hw.exposure = 12345;
            m->hw.gain = 7;
        };
        h.run(1);
        EXPECT_EQ(h.m()->exposure.input.exposureTime, 12345u);
        EXPECT_EQ(h.m()->exposure.input.analogGain, 7);
        // Without it the history answers (never that value).
        h.beforeEntries = [](Cam3AManagerContext* m) { m->hw.exposure = 12345; };
        h.run(1);
        EXPECT_NE(h.m()->exposure.input.exposureTime, 12345u);
        // The history's answer has to be the exposure the harness recorded for this very frame,
        // which is a stronger check than merely differing from 12345.
        EXPECT_EQ(h.m()->exposure.input.exposureTime, h.frames.back().exposure);
    });
}

TEST(FrontEndFrame, WhileFocusSearchesExposureAndWhiteBalanceStandStillButTheFlagsAreCleared) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        const uint8_t running[1] = {0};  // searches for ever
        stub_af_set_script(h.af(), running, 1);
        h.start();
        h.run(2);
        cam3a_start_af_handle_mono(h.handle);
        h.run(1);  // starts the search
        Cam3AManagerContext* m = h.m();
        // The baselines are taken after the frame that starts the search, because exposure and
        // white balance still run in that frame and stand still from the next one on.
        uint32_t ae = h.ae()->frames, awb = h.awb()->frames;
        Cam3AIspWhiteBalance wb = m->isp.b24;
        Cam3AIspSensor sensor = m->isp.sensor;
        for (int k = 0; k < 3; ++k) {
            // The two entry points are called by hand instead of through run, so that the state
            // can be looked at between them. The pair together must write one ring record.
            uint32_t w = h.count_writes([&] {
                // Non-zero values are planted in the light and the statistics flag before each
                // pass; without them the checks for zero below could pass on fields that were
                // clear already.
                h.m()->isp.light[0] = {3, 77, 99};
                h.m()->aewbStats.valid = 1;
                cam3a_awb_stats_ready_handle_mono(h.handle);
                EXPECT_EQ(m->aewbStats.valid, 0);
                EXPECT_EQ(m->isp.light[0].changed, 0);
                EXPECT_EQ(m->isp.light[0].intensity, 0);
                EXPECT_EQ(m->isp.light[0].timeout, 0u);
                cam3a_af_stats_ready_handle_mono(h.handle);
            });
            EXPECT_EQ(w, 1u);
        }
        EXPECT_EQ(h.ae()->frames, ae);
        EXPECT_EQ(h.awb()->frames, awb);
        EXPECT_EQ(memcmp(&m->isp.b24, &wb, sizeof wb), 0);
        EXPECT_EQ(m->isp.sensor.changed, sensor.changed);
    });
}

// First the skip count is followed down to zero, then the output is widened in mid-run to see the
// grids change. The last output size kept in the context starts at zero, which differs from a real
// window and so makes the first frame compute its grids.
TEST(FrontEndFrame, ASkipCountOfThreeSkipsThreeFramesAndTheGridsFollowTheOutputSize) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        Cam3AManagerContext* m = h.m();
        EXPECT_EQ(m->lastOutputWidth, 0u);
        h.run(1);  // the first frame recomputes
        EXPECT_EQ(m->lastOutputWidth, loop::kWindowW);
        EXPECT_EQ(m->lastOutputHeight, loop::kWindowH);
        // Each skipped frame takes one off the count: 3, 2, 1, 0. Exposure is not called in those
        // three frames and is called once in the fourth, yet all of them still leave a ring
        // record.
        m->general.framesToSkip = 3;
        uint32_t ae = h.ae()->frames;
        h.run(3);
        EXPECT_EQ(h.ae()->frames, ae);
        EXPECT_EQ(m->general.framesToSkip, 0);
        h.run(1);
        EXPECT_EQ(h.ae()->frames, ae + 1);
        for (size_t n = 1; n < h.frames.size(); ++n) EXPECT_EQ(h.frames[n].ringWrites, 1u);

        // A wider output: the next frame computes the AE/AWB and AF grids anew.
        uint32_t narrow = m->exposure.input.hCount;
        // Cleared as a marker: the non-zero check at the end shows that the AF grid was written
        // again, not left over from the first frame.
        m->isp.statGeometry[4] = 0;
        m->hw.output = {0, 0, 1280, 960};
        h.beforeEntries = [](Cam3AManagerContext* c) { c->hw.output = {0, 0, 1280, 960}; };
        h.count_writes([&] {
            cam3a_awb_stats_ready_handle_mono(h.handle);
            cam3a_af_stats_ready_handle_mono(h.handle);
        });
        // The narrow window gave fewer than 16 columns, so reading 16 afterwards proves a new
        // computation. Columns are checked in the exposure input and rows in the white-balance
        // input, which covers both consumers.
        EXPECT_LT(narrow, 16u);
        EXPECT_EQ(m->exposure.input.hCount, 16u);
        EXPECT_EQ(m->balance.input.vCount, 32u);
        EXPECT_EQ(m->lastOutputWidth, 1280u);
        EXPECT_NE(m->isp.statGeometry[4], 0);
    });
}

// Both trace masks are globals, so they are saved first and put back after the run. The run goes
// one frame past 200 to show that the periodic lines do not appear at 201.
TEST(FrontEndFrame, WithTheStatusBitFramesOneHundredAndTwoHundredTraceTheWhiteBalanceLine) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        uint32_t saved = fw3a_trace;
        uint32_t savedMgr = manager_trace;
        manager_trace = 0x2;  // the manager's own lines off
        fw3a_trace = 0x22;
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(201);
        fw3a_trace = saved;
        manager_trace = savedMgr;
    });
    std::string con = b.console();
    // The line end in the searched text stops 100 from matching the start of a longer number, and
    // the count of the bare prefix rules out a third periodic frame. The sensor line, by contrast,
    // comes once in each of the 201 frames.
    EXPECT_EQ(count_of(con, "Frame number: 100\r\n"), 1u);
    EXPECT_EQ(count_of(con, "Frame number: 200\r\n"), 1u);
    EXPECT_EQ(count_of(con, "Frame number: "), 2u);
    EXPECT_EQ(count_of(con, "ISP WBAL : dgain"), 2u);
    EXPECT_EQ(count_of(con, "SENSOR   : expt "), 201u);
}

// A white-balance family whose reply for one frame comes late: its process
// leaves the output as it was.
bool g_late = false;
// Returns success without writing the output or reaching the stub, so the caller sees no error and
// the stub's frame counter stays put. The switch is a global because the entry is a plain function
// pointer.
int32_t late_awb(void* h, AwbInput* in, AwbOutput* out) {
    if (g_late) return 0;
    return stub_awb_process(h, in, out);
}

TEST(FrontEndFrame, ALateWhiteBalanceReplyLeavesThePreviousOutputForThatFrame) {
    fwtest::Board b;
    b.run([&] {
        loop::Options o;
        o.colourTemperature = 3000;
        o.startExposure = uint32_t(Harness(o).right_exposure());  // exposure settled from the start
        Harness h(o);
        ASSERT_TRUE(h.open());
        h.m()->balance.plugin.entries.process = late_awb;
        h.start();
        h.run(3);
        Cam3AIspWhiteBalance before = h.m()->isp.b24;
        // Red and blue must differ, or the checks below could not tell a kept blue gain from one
        // mixed up with red.
        EXPECT_NE(before.gains[0], before.gains[3]);  // a warm light: red and blue apart
        // The previous output in the record, changed as no reply would leave it.
        h.m()->balance.output.gainR = 300;
        g_late = true;
        uint32_t awb = h.awb()->frames;
        h.run(1);
        g_late = false;
        // Red follows the planted 300 through the Q8 conversion, which shows that the gains are
        // taken from the stored output again. Blue was not altered there and keeps its earlier
        // value.
        EXPECT_EQ(h.m()->isp.b24.gains[0], mng_q8_to_isp_wb_gain(300));
        EXPECT_EQ(h.m()->isp.b24.gains[3], before.gains[3]);
        EXPECT_EQ(h.awb()->frames, awb);
        EXPECT_EQ(h.frames.back().ringWrites, 1u);
        // The answer taken a frame later.
        h.run(1);
        // The stub runs again and overwrites the planted 300, so red returns to its earlier gain.
        EXPECT_EQ(h.m()->isp.b24.gains[0], before.gains[0]);
    });
}

// ---- numbers --------------------------------------------------------------------------------

TEST(FrontEndNumbers, CompensationWhiteBalanceAndDigitalGains) {
    fwtest::Board b;
    b.run([&] {
        struct Comp {
            int16_t offset;
            uint32_t digital;
            uint16_t want;
        };
        // The last: a product of 65636 is kept whole, not cut to 16 bits (100).
        for (const Comp& c : {Comp{0, 256, 512}, Comp{-64, 256, 520}, Comp{0, 2048, 4095}, Comp{0, 2047, 4094},
                              Comp{-2000, 1200, 4095}, Comp{0, 32818, 4095}}) {
            // With offset 0 the result is twice the digital gain: 2047 gives 4094, while 2048
            // gives 4096 and is held at 4095. An offset of -64 lifts 512 to 520, in line with 512
            // * 4095 / 4031 = 520.1.
            EXPECT_EQ(mng_compensation_gain(c.offset, c.digital), c.want) << c.offset << " " << c.digital;
        }
        // At and below -4095 the gain stays positive and bounded.
        for (int16_t o : {int16_t(-4095), int16_t(-5000), int16_t(-32768)}) {
            // The sum 4095 + offset is zero at -4095 and negative below it, down to the lowest
            // int16_t. Just the range is checked here, not an exact gain.
            uint16_t g = mng_compensation_gain(o, 256);
            EXPECT_GT(g, 0) << o;
            EXPECT_LE(g, 4095) << o;
        }
        EXPECT_EQ(mng_q8_to_isp_wb_gain(512), 64);
        EXPECT_EQ(mng_isp_wb_gain_to_q8(64), 512);
        EXPECT_EQ(mng_q8_to_isp_wb_gain(256), 32);
        // The conversion divides by 8 and rounds: 260 / 8 = 32.5 becomes 33, where cutting off
        // would give 32.
        EXPECT_EQ(mng_q8_to_isp_wb_gain(260), 33);
        // The digital gain keeps its Q8 scale and is limited to 0x3FF (1023), so 1024 loses one
        // and 300 passes unchanged.
        EXPECT_EQ(mng_q8_to_isp_dgain(1024), 0x3FF);
        EXPECT_EQ(mng_q8_to_isp_dgain(0x3FF), 0x3FF);
        EXPECT_EQ(mng_q8_to_isp_dgain(300), 300);

        // Through a frame: block 6 from block 23's offset, the white
        // balance's gains into block 24 and back into the exposure input.
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        Cam3AManagerContext* m = h.m();
        // A wanted value of 0 stands for a range check instead of an exact one. The table's
        // digital gain is not fed into the frame; 512 and 520 are the results for 256.
        for (const Comp& c : {Comp{0, 256, 512}, Comp{-64, 256, 520}, Comp{-5000, 256, 0}}) {
            m->isp.b23.blackOffset = c.offset;
            h.run(1);
            EXPECT_EQ(m->isp.b6.byte, 6);
            for (int k = 0; k < 4; ++k) {
                if (c.want)
                    EXPECT_EQ(m->isp.b6.words[k], c.want);
                else
                    EXPECT_TRUE(m->isp.b6.words[k] > 0 && m->isp.b6.words[k] <= 4095);
            }
        }
        // The white balance's gains of 2.0 and its digital gain of 4.0.
        m->balance.plugin.entries.process = [](void*, AwbInput*, AwbOutput* out) -> int32_t {
            // 512 is a multiple of 8, so it survives the way to block 24 and back without
            // rounding: 512 to 64 to 512. The overall gain of 1024 comes back as the limited 1023.
            out->gainR = out->gainGr = out->gainGb = out->gainB = 512;
            out->overallGain = 1024;
            return 0;
        };
        h.run(1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m->isp.b24.gains[k], 64);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m->exposure.input.wbGains[k], 512u);
        EXPECT_EQ(m->exposure.input.word11, 0x3FFu);  // the stored digital gain
        // The exposure's digital gain scales the white balance's.
        m->balance.plugin.entries.process = [](void*, AwbInput*, AwbOutput* out) -> int32_t {
            out->gainR = out->gainGr = out->gainGb = out->gainB = 256;
            out->overallGain = 300;
            return 0;
        };
        struct Ae {
            uint32_t digital;
            uint16_t want;
        };
        // Static so that the captureless lambda below can read it. That lambda still runs the
        // stub's exposure step and replaces just the digital gain afterwards.
        static uint32_t s_digital = 256;
        m->exposure.plugin.entries.process = [](void* hh, AeInput* in, AeOutput* out) -> int32_t {
            int32_t r = stub_ae_process(hh, in, out);
            out->digitalGain = s_digital;
            return r;
        };
        // The product is in Q8: 300 * 512 / 256 = 600, and 300 * 1024 / 256 = 1200 is limited to
        // 1023. The new value shows in block 24 within the same frame.
        for (const Ae& a : {Ae{256, 300}, Ae{512, 600}, Ae{1024, 0x3FF}}) {
            s_digital = a.digital;
            h.run(1);
            EXPECT_EQ(m->isp.b24.digitalGain, a.want) << a.digital;
        }
    });
}

TEST(FrontEndNumbers, FacesGoIntoTheAeAwbWindowAndAreCountedToTen) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        h.start();
        h.run(1);
        Cam3AManagerContext* m = h.m();
        m->hw.output = {0, 0, 1280, 960};
        // Called directly so that the statistics window in block 1 matches the 1280 x 960 output
        // before the expected numbers are derived from it.
        mng_compute_alorithms_input(m);
        const H3aAewbWindowConfig& w = m->isp.b1;
        // Faces come in 255ths of the whole output, so the window is brought to that scale first.
        // The conversion under test then gives 255ths of the window, which is why a face covering
        // it has a width and height of 255.
        int32_t x0 = int32_t(w.hStart * 255u / 1280), y0 = int32_t(w.vStart * 255u / 960);
        int32_t w0 = int32_t(w.hCount * w.paxelWidth * 255u / 1280);
        int32_t h0 = int32_t(w.vCount * w.paxelHeight * 255u / 960);
        // Also guards the division by w0 further down.
        ASSERT_GT(w0, 0);
        // A face at the window's left edge; one covering its width.
        AffwRect edge{x0, y0, 10, 10}, cover{x0, y0, w0, h0};
        Cam3ARect32 r{};
        mng_face_to_aewb_window(m, &edge, &r);
        EXPECT_EQ(r.left, 0u);
        EXPECT_EQ(r.top, 0u);
        mng_face_to_aewb_window(m, &cover, &r);
        EXPECT_EQ(r.width, 255u);
        EXPECT_EQ(r.height, 255u);

        // A block claiming twelve faces: ten converted, nothing past them.
        m->general.generic.general[CAM3A_GENERAL_AE_FACES] = 1;
        m->general.generic.general[CAM3A_GENERAL_AWB_FACES] = 1;
        m->faces.valid = 1;
        m->faces.count = 12;
        for (int k = 0; k < 10; ++k) m->faces.rects[k] = {x0 + k, y0, 20, 20};
        // The pattern makes a write past the tenth face visible: entry 10 must still read
        // 0x55555555 after both steps.
        memset(m->exposure.input.faces, 0x55, sizeof m->exposure.input.faces);
        mng_exposure_process_statistic(m);
        mng_balance_process_statistic(m);
        EXPECT_EQ(m->exposure.input.faceCount, 10u);
        EXPECT_EQ(m->exposure.input.faceDataFlag, 1);
        EXPECT_EQ(m->balance.input.faceCount, 10u);
        EXPECT_EQ(m->balance.input.facesPresent, 1);
        // Face 9 lies 9 units right of the window's edge, rescaled from w0 units to 255 and cut to
        // a whole number. With a w0 of 250 that would be 2295 / 250, so 9.
        EXPECT_EQ(m->exposure.input.faces[9].left, uint32_t(9 * 255 / w0));
        EXPECT_EQ(m->exposure.input.faces[10].left, 0x55555555u);
    });
}

TEST(FrontEndNumbers, AfStatisticsRowsOfAnOddCountMoveTogether) {
    fwtest::Board b;
    b.run([&] {
        for (uint32_t n : {5u, 4u}) {
            SCOPED_TRACE(n);
            // Rows take 48 bytes an item and are padded to a multiple of 32. Five items take 240
            // bytes padded to 256; four take 192 and need no padding, so an even count must leave
            // the buffer as it is.
            const uint32_t rows = 3, padded = (n * 48 + 31) / 32 * 32;
            std::vector<uint8_t> buf(padded * rows, 0xEE), want = buf;
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t k = 0; k < n * 48; ++k) buf[r * padded + k] = uint8_t(r * 7 + k);
            // Expected: rows back to back (n * 48 apart).
            want = buf;
            // The expected buffer starts as a copy of the input because the tail is compared too.
            // For five items the packed rows fill 720 of 768 bytes, and the last 48 must keep
            // their old contents.
            if (n & 1u)
                for (uint32_t r = 0; r < rows; ++r)
                    for (uint32_t k = 0; k < n * 48; ++k) want[r * n * 48 + k] = uint8_t(r * 7 + k);
            mng_af_statistics_compact(buf.data(), n, rows);
            EXPECT_EQ(buf, want);
            if (n == 5) {
                EXPECT_EQ(padded - n * 48, 16u);  // row 1 moved down by 16, row 2 by 32
                EXPECT_EQ(buf[1 * 240], uint8_t(7));
                EXPECT_EQ(buf[2 * 240], uint8_t(14));
            }
        }
    });
}

TEST(FrontEndNumbers, FocusAssistLightResultAndQuickConvergence) {
    fwtest::Board b;
    b.run([&] {
        Harness h;
        ASSERT_TRUE(h.open());
        // Two frames of searching, then status 2, which is the third frame after the request.
        const uint8_t script[3] = {0, 0, 2};
        stub_af_set_script(h.af(), script, 3);
        h.start();
        h.run(1);
        Cam3AManagerContext* m = h.m();
        m->focusAssistIntensity = 200;
        m->focusAssistTimeout = 1500;
        m->general.generic.focusAssist = 1;
        h.run(1);  // no request: dark
        EXPECT_EQ(m->isp.light[0].intensity, 0);
        cam3a_start_af_handle_mono(h.handle);
        HalIpipeRecord* rec = nullptr;
        h.run(1);
        rec = hal_ipipe_newest(h.ring());
        // The light is read from the ring record of the search's first frame. The requested
        // intensity of 200 arrives as 100, and the timeout arrives unchanged.
        EXPECT_EQ(rec->light[0].intensity, 100);
        EXPECT_EQ(rec->light[0].timeout, 1500u);
        EXPECT_EQ(rec->light[0].pending, 1);
        // The stub answers no cap: no exposure rerun, but converged.
        EXPECT_EQ(m->focus.h3a.request.maxExposure, 0u);
        EXPECT_EQ(mng_is_exposure_converged(m), 1u);
        h.run(1);
        h.run(1);  // status 2 in this frame: the request ends and focus stops
        EXPECT_EQ(h.frames.back().afStatus, 2);
        EXPECT_TRUE(h.frames.back().focusStopped);
        EXPECT_EQ(mng_is_focus_requested(m), 0);
        EXPECT_EQ(m->isp.light[0].intensity, 0);
        // Mode 2 never lights.
        m->general.generic.focusAssist = 2;
        cam3a_start_af_handle_mono(h.handle);
        h.run(1);
        // The changed mark is checked as well: in mode 2 the light is not even reported as
        // altered, although a search has been requested.
        EXPECT_EQ(m->isp.light[0].intensity, 0);
        EXPECT_EQ(m->isp.light[0].changed, 0);
    });
}

// Runs the same search with and without a cap and counts the exposure stub's calls. The start at
// eight times the right exposure leaves exposure unsettled, so the converged answer cannot come
// from a scene that was already right.
TEST(FrontEndNumbers, AQuickConvergenceCapRerunsExposureOnceCappedAndZeroSkipsIt) {
    fwtest::Board b;
    b.run([&] {
        for (uint32_t cap : {0u, 5000u}) {
            SCOPED_TRACE(cap);
            loop::Options o;
            Harness probe(o);
            o.startExposure = uint32_t(probe.right_exposure() * 8);  // too bright: exposure wants to move
            Harness h(o);
            ASSERT_TRUE(h.open());
            const uint8_t running[1] = {0};
            stub_af_set_script(h.af(), running, 1);
            h.start();
            h.run(1);
            Cam3AManagerContext* m = h.m();
            cam3a_start_af_handle_mono(h.handle);
            uint32_t ae = h.ae()->frames;
            // The hook writes the cap before the entries of each frame, so it is still present in
            // the later frames, where the rerun must not happen again.
            h.beforeEntries = [cap](Cam3AManagerContext* c) { c->focus.h3a.request.maxExposure = cap; };
            h.run(1);
            // The frame's own exposure step, and the rerun only with a cap.
            EXPECT_EQ(h.ae()->frames, ae + (cap ? 2u : 1u));
            EXPECT_EQ(mng_is_exposure_converged(m), 1u);
            if (cap) {
                const StubCall* c = stub_call_last(&h.ae()->calls, STUB_CALL_CONTROL);
                // The cap and its mode must not outlive the rerun, or later frames would go on
                // computing under them.
                EXPECT_EQ(m->exposure.config.calculationMode, 0);  // set back
                EXPECT_EQ(m->exposure.config.maxExposureTime, 0u);
                EXPECT_NE(c, nullptr);
            }
            // Once per search: the next frames run no rerun.
            h.run(2);
            // The count stays put for two reasons: exposure stands still during the endless
            // search, and the rerun belongs to the search's first frame.
            EXPECT_EQ(h.ae()->frames, ae + (cap ? 2u : 1u));
            h.release();
        }
    });
}

}  // namespace
