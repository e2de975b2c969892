// The generator's sequences: the built-in preflash tables step by step,
// the preflash decision, the flash capture, the main capture, the
// continuous mode, a database table longer than ten steps and one whose
// count its data does not hold.
#include "kgen_fixture.h"

namespace {

using namespace kgen_test;

// Expected outcome of one process call on a built-in table. Flash setting B has no column because
// it depends on the exposure the step ran; the test checks it by range instead.
struct StepRow {
    uint32_t mask, mask2, frames, done;
    Stages stages;
    KgenFlashSetting flashA;
};

// What one process call left behind, copied out because run_sequence reuses a single output buffer
// for all its frames. The continuous-mode test fills this struct by position, so a field added or
// moved here must be moved there too.
struct Seen {
    KgenState state;
    uint32_t done;
    Stages stages;
    KgenFlashSetting flashA, flashB;
    uint32_t sensorValid;
    uint8_t h3aValid;
    uint16_t hCount, vCount;
    // Nonzero shows that ISP settings went out. run_sequence takes it from the black-level block,
    // the continuous-mode test from isp.c11.enable, so the two sources are not interchangeable.
    uint8_t tone;
    uint16_t exposureOverride;  // what the step hands the exposure configuration
};

// Runs `frames` process calls on a generator whose mode the caller has already set. Return codes
// are appended to `results`, not replaced, so a test can keep its control and process codes in one
// list and compare them in call order. A failing call does not stop the loop.
std::vector<Seen> run_sequence(KgenContext* g, Frame& f, uint32_t frames, std::vector<int32_t>& results) {
    std::vector<Seen> v;
    auto out = std::make_unique<KgenOutput>();
    for (uint32_t i = 0; i < frames; ++i) {
        Seen s{};
        // Asked before the process call, because it describes the step about to run; afterwards
        // the generator has moved on.
        s.stages = next_stages(g, f.in);
        results.push_back(kgenerator_process(g, &f.in, out.get()));
        s.state = out->state;
        s.done = out->sequenceDone;
        s.flashA = out->flashA;
        s.flashB = out->flashB;
        s.sensorValid = out->sensor.valid;
        s.h3aValid = out->h3a.aewb.changed;
        s.hCount = out->h3a.aewb.hCount;
        s.vCount = out->h3a.aewb.vCount;
        s.tone = out->isp.c1.bytes0[0];  // the black-level block: capture modes load components 1 and 2
        // Read from the context, since the output does not carry it, and read right after the
        // call, before the next step can change it.
        s.exposureOverride = g->aeConfig.exposureOverride;
        v.push_back(s);
    }
    return v;
}

// Bytewise, so a difference in any word of the setting fails the comparison.
bool same(const KgenFlashSetting& a, const KgenFlashSetting& b) { return memcmp(&a, &b, sizeof a) == 0; }

constexpr KgenFlashSetting kNone{{0, 0, 0, 0, 0, 0}};

// Each table gets a board and generator of its own. Control selects the preflash, one process call
// is made per row, and one call more must be refused with the mode back at none.
TEST(KgenSequence, TheBuiltInTablesStepByStep) {
    struct Case {
        const char* name;
        uint8_t flashMode;
        std::vector<StepRow> rows;
    };
    // Row order is mask, mask2, frames, done, stages as in/proc/out, then flash setting A. The
    // frame count is a value handed out, not a number of calls: the last step of the five reports
    // 25 frames and still takes one process call. The last row of the three-step table is the
    // third row of the five-step one with bits 9 to 11 added to the first mask and bit 13 to the
    // second; it also ends the sequence.
    const Case cases[] = {
        {"five steps (flash mode 4)",
         4,
         {{0x0, 0x0, 1, 0, {0x4, 0x4, 0x0}, kNone},
          {0x2, 0x0, 1, 0, {0x11, 0x11, 0x1}, kNone},
          {0xEC, 0xC, 1, 0, {0x8, 0x8, 0x1C}, kNone},
          {0x0, 0x0, 1, 0, {0x0, 0x0, 0x0}, kNone},
          {0x1, 0x0, 25, 1, {0x2, 0x2, 0x2}, {{30, 30000, 0, 4, 230000, 0}}}}},
        {"three steps (flash mode 2)",
         2,
         {{0x0, 0x0, 1, 0, {0x4, 0x4, 0x0}, kNone},
          {0x2, 0x0, 1, 0, {0x11, 0x11, 0x1}, kNone},
          {0xEEC, 0x200C, 1, 1, {0x8, 0x8, 0x1C}, kNone}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Seen> seen;
        std::vector<int32_t> r;
        uint32_t windows[2] = {};
        fwtest::Board b;
        Frame f;
        f.in.flashTimingA = 100000;
        f.in.flashTimingB = 500;
        ASSERT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
            KgenControlParams p = control(KGEN_MODE_PREFLASH, c.flashMode);
            r.push_back(kgenerator_control(g, &p));
            seen = run_sequence(g, f, uint32_t(c.rows.size()), r);
            // Read before the extra process call, so these are the counts left by the table's last
            // step. With flash mode 2 that is the window step itself, giving 36; with flash mode 4
            // two more steps follow it and the count is back at 0.
            windows[0] = g->hWindows;
            windows[1] = g->vWindows;
            auto out = std::make_unique<KgenOutput>();
            r.push_back(kgenerator_process(g, &f.in, out.get()));  // the sequence is over
            r.push_back(g->mode);
        }));
        // One zero for the control and one for each step, then the refused extra call and the
        // mode. For the five-step table that is six zeros, -1 and KGEN_MODE_NONE.
        std::vector<int32_t> want(c.rows.size() + 1, 0);
        want.push_back(-1);
        want.push_back(KGEN_MODE_NONE);
        EXPECT_EQ(r, want);
        ASSERT_EQ(seen.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const StepRow& w = c.rows[i];
            EXPECT_EQ(seen[i].state.updateMask, w.mask);
            EXPECT_EQ(seen[i].state.updateMask2, w.mask2);
            EXPECT_EQ(seen[i].state.frames, w.frames);
            EXPECT_EQ(seen[i].state.apply, 1u);
            EXPECT_EQ(seen[i].done, w.done);
            EXPECT_TRUE(seen[i].stages == w.stages) << std::hex << seen[i].stages.in << " " << seen[i].stages.proc
                                                    << " " << seen[i].stages.out;
            EXPECT_TRUE(same(seen[i].flashA, w.flashA));
            // Flash setting B goes out where the step asks for it, derived
            // from the exposure the step ran.
            if (w.stages.out & KGEN_OUT_FLASH_B) {
                // These words are not the stored ones. In the five-step table, step 1's record
                // loads as 100, 1, 0, 0, 0, 1, while the output has 1 in words 3 and 4 and, in
                // word 1, a time above timing B's 500.
                EXPECT_EQ(seen[i].flashB.words[3], 1u);
                EXPECT_EQ(seen[i].flashB.words[4], 1u);
                EXPECT_EQ(seen[i].flashB.words[5], 1u);
                EXPECT_GT(seen[i].flashB.words[1], 500u) << "the capture exposure plus timing B";
            } else {
                EXPECT_TRUE(same(seen[i].flashB, kNone));
            }
            // The valid flags must follow the step's output bits in both directions: a step that
            // does not ask for sensor, H3A or ISP settings must leave them unset. Output stages
            // 0x1C ask for all three, 0x1 for none of them.
            EXPECT_EQ(seen[i].sensorValid, (w.stages.out & KGEN_OUT_SENSOR) ? 1u : 0u);
            EXPECT_EQ(seen[i].h3aValid, (w.stages.out & KGEN_OUT_H3A) ? 1 : 0);
            EXPECT_EQ(seen[i].tone, (w.stages.out & KGEN_OUT_ISP) ? 1 : 0);
            // Only the second step of either table overrides the exposure, with 1.
            EXPECT_EQ(seen[i].exposureOverride, i == 1 ? 1u : 0xFFFFu);
        }
        // The window step: 36 x 128 windows asked, 10 x 59 of 64 x 8 fit the frame.
        EXPECT_EQ(seen[2].hCount, 10);
        EXPECT_EQ(seen[2].vCount, 59);
        EXPECT_EQ(windows[0], c.flashMode == 4 ? 0u : 36u);  // the last step's own counts
    }
}

// Calls the loader directly on each step record, without process, so the stored values are seen
// before an exposure or the frame's timing is worked into them.
TEST(KgenSequence, TheLoadedFlashSettingIsTheStepRecords) {
    std::vector<KgenFlashSetting> loaded;
    fwtest::Board b;
    Frame f;
    ASSERT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
        // The control call has to come first, as it provides the table the loop walks. Flash mode
        // 4 selects the five-step table, which the loop's bound of 5 relies on.
        KgenControlParams p = control(KGEN_MODE_PREFLASH, 4);
        ASSERT_EQ(kgenerator_control(g, &p), 0);
        auto out = std::make_unique<KgenOutput>();
        for (uint32_t step = 0; step < 5; ++step) {
            g->preflash.step = &g->preflash.table->steps[step];
            KgenFlashSetting a{}, bb{};
            // The last argument chooses the setting: 0x2 loads A and 0x1 loads B. Results are
            // pushed in that order, so step s has A at index 2s and B at 2s + 1; index 3 is step
            // 1's B and index 8 is step 4's A.
            kg_flash_setting_load(g, &f.in, &a, 0x2u);
            kg_flash_setting_load(g, &f.in, &bb, 0x1u);
            loaded.push_back(a);
            loaded.push_back(bb);
        }
        g->preflash.step = nullptr;
        // Filled with sevens because a zeroed setting could not tell "left alone" from "cleared".
        KgenFlashSetting x{{7, 7, 7, 7, 7, 7}};
        kg_flash_setting_load(g, &f.in, &x, 0x3u);  // no step record: nothing
        loaded.push_back(x);
    }));
    ASSERT_EQ(loaded.size(), 11u);
    EXPECT_TRUE(same(loaded[3], KgenFlashSetting{{100, 1, 0, 0, 0, 1}})) << "step 1's flash setting B";
    EXPECT_TRUE(same(loaded[8], KgenFlashSetting{{30, 30000, 0, 4, 230000, 0}})) << "step 4's flash setting A";
    EXPECT_TRUE(same(loaded[10], KgenFlashSetting{{7, 7, 7, 7, 7, 7}}));
    // The remaining indices, where the step has no such setting and the load must give zeros.
    for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 9u}) EXPECT_TRUE(same(loaded[i], kNone)) << i;
}

TEST(KgenSequence, ThePreflashDecision) {
    // The fields are in a different order from the arguments of control(), which takes the
    // hardware value before the forced flag.
    struct Case {
        uint8_t flashMode;
        uint32_t forced;
        uint8_t hardware;
        int32_t result;
    };
    // What the rows amount to: hardware 0 refuses everything, even a forced preflash. With
    // hardware present, flash modes 2 and 4 are accepted as they are, 0 and 3 when forced, and 1
    // and 5 not even then.
    const Case cases[] = {
        {2, 0, 1, 0},  {4, 0, 2, 0},  {0, 0, 1, -1}, {0, 1, 1, 0}, {3, 0, 1, -1},
        {3, 1, 1, 0},  {1, 0, 1, -1}, {1, 1, 1, -1}, {5, 1, 1, -1}, {2, 0, 0, -1},
        {4, 1, 0, -1},
    };
    std::vector<int32_t> r, want;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
        for (const Case& c : cases) {
            KgenControlParams p = control(KGEN_MODE_PREFLASH, c.flashMode, c.hardware, c.forced);
            r.push_back(kgenerator_control(g, &p));
            want.push_back(c.result);
            r.push_back(g->preflash.ready);
            // All rows share one generator, so a refusal must also clear the flag: the third row
            // is refused right after two accepted ones and still expects 0.
            want.push_back(c.result == 0);
        }
        // A flag set by an earlier preflash does not carry into flash mode 1.
        KgenControlParams p = control(KGEN_MODE_PREFLASH, 2);
        r.push_back(kgenerator_control(g, &p));
        p = control(KGEN_MODE_PREFLASH, 1, 1, 1);
        r.push_back(kgenerator_control(g, &p));
        want.insert(want.end(), {0, -1});
    }));
    EXPECT_EQ(r, want);
    EXPECT_NE(b.console().find("ERROR: Disable PREFLASH sequence because HARDWARE missing"), std::string::npos);
}

// One generator goes through the whole story, so the order matters: a refused flash capture, a
// complete preflash, an accepted flash capture, then a main capture that makes the next flash
// capture fail.
TEST(KgenSequence, FlashCaptureNeedsAPreflashAndTakesTwoCallsWhenItsFirstIsTheLast) {
    std::vector<int32_t> r;
    std::vector<Seen> seen;
    fwtest::Board b;
    Frame f;
    ASSERT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
        KgenControlParams p = control(KGEN_MODE_FLASH_CAPTURE, 2);
        r.push_back(kgenerator_control(g, &p));  // no preflash before it
        auto out = std::make_unique<KgenOutput>();
        // Returns 0 although the control before it was refused, so the process code alone does not
        // reveal the refusal.
        r.push_back(kgenerator_process(g, &f.in, out.get()));
        p = control(KGEN_MODE_PREFLASH, 2);
        r.push_back(kgenerator_control(g, &p));
        // Flash mode 2 has three steps, so three calls finish the preflash. Its table has to
        // outlive the sequence, since the flash capture below works from it.
        run_sequence(g, f, 3, r);
        p = control(KGEN_MODE_FLASH_CAPTURE, 2);
        r.push_back(kgenerator_control(g, &p));
        f.in.flashStep = -1;
        seen = run_sequence(g, f, 2, r);
        r.push_back(kgenerator_process(g, &f.in, out.get()));
        // A main capture frees the table: a flash capture after it fails again.
        p = control(KGEN_MODE_MAIN_CAPTURE, 2);
        r.push_back(kgenerator_control(g, &p));
        p = control(KGEN_MODE_FLASH_CAPTURE, 2);
        r.push_back(kgenerator_control(g, &p));
    }));
    // The refused control leaves the mode; its frames carry nothing.
    EXPECT_EQ(r, (std::vector<int32_t>{-1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1}));
    ASSERT_EQ(seen.size(), 2u);
    // First call: only flash setting B.
    EXPECT_EQ(seen[0].done, 0u);
    // The same mask as the preflash tables' second step, which also sends out setting B.
    EXPECT_EQ(seen[0].state.updateMask, 0x2u);
    EXPECT_TRUE(seen[0].stages == (Stages{0x4, 0x4, 0x1}));
    EXPECT_EQ(seen[0].sensorValid, 0u);
    EXPECT_EQ(seen[0].h3aValid, 0);
    EXPECT_EQ(seen[0].tone, 0);
    // Second: the capture settings, and the end.
    EXPECT_EQ(seen[1].done, 1u);
    EXPECT_EQ(seen[1].state.updateMask, 0xECu);  // bits 2, 3, 5, 6 and 7 with 6
    EXPECT_EQ(seen[1].state.updateMask2, 0xCu);
    EXPECT_EQ(seen[1].sensorValid, 1u);
    EXPECT_EQ(seen[1].h3aValid, 1);
    EXPECT_EQ(seen[1].tone, 1);
}

// Both modes run on one generator, which also shows that continuous mode can start after a
// finished capture. "Never" is sampled with six calls.
TEST(KgenSequence, MainCaptureEndsAfterOneFrameAndContinuousNever) {
    std::vector<int32_t> r;
    std::vector<Seen> main, cont;
    std::vector<uint32_t> wb, extra;
    fwtest::Board b;
    Frame f;
    ASSERT_TRUE(with_generator(b, nullptr, [&](KgenContext* g) {
        KgenControlParams p = control(KGEN_MODE_MAIN_CAPTURE, 0);
        r.push_back(kgenerator_control(g, &p));
        main = run_sequence(g, f, 1, r);
        auto out = std::make_unique<KgenOutput>();
        // The single frame ended the capture, so this second call is the -1 in the expected list.
        r.push_back(kgenerator_process(g, &f.in, out.get()));
        p = control(KGEN_MODE_CONTINUOUS, 0);
        r.push_back(kgenerator_control(g, &p));
        for (int i = 0; i < 6; ++i) {
            r.push_back(kgenerator_process(g, &f.in, out.get()));
            wb.push_back(out->isp.wb.valid);
            extra.push_back(out->wbExtra.valid);
            // Filled by position in the order of Seen. Stages stay empty because they are not
            // asked for here, and c11.enable stands in the place of the black-level byte.
            cont.push_back({out->state, out->sequenceDone, {}, out->flashA, out->flashB, out->sensor.valid,
                            out->h3a.aewb.changed, out->h3a.aewb.hCount, out->h3a.aewb.vCount, out->isp.c11.enable,
                            g->aeConfig.exposureOverride});
        }
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, -1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].done, 1u);
    EXPECT_EQ(main[0].sensorValid, 1u);
    EXPECT_EQ(main[0].state.updateMask, 0xECu);
    EXPECT_EQ(main[0].state.updateMask2, 0xCu);
    EXPECT_TRUE(main[0].stages == (Stages{0x1C, 0x1C, 0x1C}));
    for (size_t i = 0; i < cont.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cont[i].done, 0u);
        // Continuous mode hands out ISP, H3A and white balance settings but no sensor or flash
        // settings.
        EXPECT_EQ(cont[i].sensorValid, 0u);
        EXPECT_TRUE(same(cont[i].flashA, kNone));
        EXPECT_TRUE(same(cont[i].flashB, kNone));
        EXPECT_EQ(cont[i].tone, 1);
        EXPECT_EQ(cont[i].h3aValid, 1);
        EXPECT_EQ(cont[i].hCount, 10);  // 32 x 128 asked, 10 x 59 of 64 x 8 fit 640 x 480
        EXPECT_EQ(cont[i].vCount, 59);
        EXPECT_EQ(wb[i], 1u);
        EXPECT_EQ(extra[i], 1u);
    }
}

// A database with a preflash component of `count` steps whose data holds
// `held` of them; step i has the update mask 0 and i + 1 frames.
std::vector<uint8_t> preflash_db(uint32_t count, uint32_t held) {
    std::string words;
    for (uint32_t i = 0; i < held; ++i) {
        // A step record is 19 words, with the frame count in word 2; words not listed are zero.
        // Numbering the frames from 1 lets a test tell from the last count which step the sequence
        // ended on.
        int32_t w[19] = {0, 0, int32_t(i + 1), -1, -1, 0, 0};
        for (int k = 0; k < 19; ++k) words += (words.empty() ? "" : ", ") + std::to_string(w[k]);
    }
    // The declared count is written independently of the data, so the two can disagree: count 9
    // with 3 held declares 171 words and supplies 57. With nothing held the data element is left
    // out altogether.
    std::string block = "[{\"u32\": [1, " + std::to_string(count) + "]}" + (held ? ", {\"s32\": [" + words + "]}" : "") + "]";
    return dcc_test::generate(
        "{\"components\": [{\"module\": 42, \"alg\": 42, \"layout\": \"preflash\", \"use_cases\": [{\"mask\": 65535, "
        "\"conditions\": [0], \"regions\": [{\"block\": 0, \"min\": [-2147483648], \"max\": [2147483647]}], "
        "\"blocks\": [" +
        block + "]}]}]}");
}

TEST(KgenSequence, DatabaseTables) {
    struct Case {
        const char* name;
        uint32_t count, held;
        uint32_t steps;      // frames until the sequence is done
        uint32_t lastFrames;  // the last step's frame count
    };
    // The last frame count tells which table ran. In the database tables it equals the step's
    // number, so 10 means the twelve-step table was cut after its tenth step. The built-in table
    // ends with 25, which none of these databases contains.
    const Case cases[] = {
        {"twelve steps end after the tenth", 12, 12, 10, 10},
        {"four steps", 4, 4, 4, 4},
        {"a count its data does not hold: the built-in five", 9, 3, 5, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> db = preflash_db(c.count, c.held);
        std::vector<int32_t> r;
        std::vector<Seen> seen;
        fwtest::Board b;
        Frame f;
        ASSERT_TRUE(with_generator(b, &db, [&](KgenContext* g) {
            // Flash mode 4 makes the fallback the five-step table, a length that differs from both
            // the 9 steps declared and the 3 held in the last case.
            KgenControlParams p = control(KGEN_MODE_PREFLASH, 4);
            r.push_back(kgenerator_control(g, &p));
            // Stepped one frame at a time until the generator drops its mode, so the length is
            // measured and not assumed. The bound of 12 keeps a sequence that fails to end from
            // looping forever.
            for (uint32_t i = 0; i < 12 && g->mode != KGEN_MODE_NONE; ++i) {
                auto s = run_sequence(g, f, 1, r);
                seen.push_back(s[0]);
            }
        }));
        ASSERT_EQ(seen.size(), c.steps);
        for (uint32_t i = 0; i + 1 < c.steps; ++i) EXPECT_EQ(seen[i].done, 0u) << i;
        EXPECT_EQ(seen.back().done, 1u);
        EXPECT_EQ(seen.back().state.frames, c.lastFrames);
        // The control and every process call must succeed; for the twelve-step table that is
        // eleven zeros.
        EXPECT_EQ(r, std::vector<int32_t>(c.steps + 1, 0));
    }
}

}  // namespace
