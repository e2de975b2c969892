// The schedules of the lens API and its back ends, judged against worked
// numbers: chunked relative moves and parks, the piezo move-to-position
// planners with and without the history, the smart lens, the closed-loop
// back end's rounds, the test-step list, the history ring, lens type 0 and
// the 128-entry bound.
#include "hllc_rig.h"

namespace {

using namespace hllctest;

// Copies only the first step_count entries, so a plan that leaves the count stale fails the
// comparison just as one with wrong steps does. Each pair is the signed step and its wait.
Moves table(const hllc_data& d) {
    Moves m;
    for (int32_t i = 0; i < d.step_count; ++i) m.push_back({d.step_table[i].step, d.step_table[i].wait});
    return m;
}

// A negative distance travels as the two's complement bits of an unsigned word, so -600 must be
// read back as signed by the code under test. The 16 matches the four 32-bit words that follow.
Cam3AThreadMsg rel(int32_t steps) { return message(CAM3A_CMD_HLLC_MOVE, 0, 16, {uint32_t(steps), 1, 0, 0}); }
// The last word selects the planner that uses the move history. The target is absolute here,
// unlike the distance in rel().
Cam3AThreadMsg to(int32_t target, uint32_t mode, uint8_t hist) {
    return message(CAM3A_CMD_HLLC_MOV2POS, 0, 16, {uint32_t(target), mode, 0, hist});
}

// A move is cut into entries as large as the step register allows, 255 for the 8-bit case, and
// each wait is the entry's step count times the step time. With 2 per step, 600 becomes 255 + 255
// + 90 with waits 510, 510 and 180.
TEST(HllcSchedule, RelativeMovesAndParksChunkByTheStepRegister) {
    struct Case {
        const char* what;
        int32_t steps;
        Moves want;
    };
    const std::vector<Case> cases = {
        {"600", 600, {{255, 510}, {255, 510}, {90, 180}}},
        {"-600", -600, {{-255, 510}, {-255, 510}, {-90, 180}}},
        {"255 alone", 255, {{255, 510}}},
        {"0: no entry", 0, {}},
    };
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        t.ready();
        for (const Case& c : cases) {
            Cam3AThreadMsg m = rel(c.steps);
            // A stale count is planted so that the zero move passes only if the planner resets the
            // count itself. Without it an empty table could be left over from setup.
            t.d().step_count = 77;
            EXPECT_EQ(hllc_lens_move(&m, t.ctx), 0) << c.what;
            EXPECT_EQ(table(t.d()), c.want) << c.what;
        }
        // The park drives the whole range back, scaled by the back ratio.
        HllcCfgPayload p = piezo_cfg();
        // The ratio lengthens backward travel: the 600 steps expected below are a range of 400
        // times 3/2.
        p.back_ratio_num = 3;
        p.back_ratio_den = 2;
        t.serve(cfg_message(p));
        g_lens.reset();
        EXPECT_EQ(hllc_lens_init(t.ctx), 0);
        EXPECT_EQ(g_lens.moves, (Moves{{-255, 510}, {-255, 510}, {-90, 180}}));
        // A range of an exact multiple of 255 ends with a zero entry.
        p = piezo_cfg();
        // 510 is 2 x 255 with remainder 0, and the park still writes that remainder as an entry. A
        // relative move of 255 in the cases above writes none, so the two chunkers must not be
        // merged without keeping this difference.
        p.lens_max = 510;
        t.serve(cfg_message(p));
        g_lens.reset();
        EXPECT_EQ(hllc_lens_init(t.ctx), 0);
        EXPECT_EQ(g_lens.moves, (Moves{{-255, 510}, {-255, 510}, {0, 0}}));
    });
}

// Type 1 never steps back directly: it drives to 0 and comes forward again. From 20 to 7 with
// ratio 3/2 it goes back 20 x 3/2 = 30 steps, two entries of 15 for a 4-bit register, then forward
// 7. Type 2 steps back by the plain difference, 200 - 120 = 80, without the ratio.
TEST(HllcSchedule, PiezoMovesToAPosition) {
    struct Case {
        const char* what;
        uint8_t type;
        int32_t reg, us, num, den, lens_max, cur;
        std::vector<int32_t> hist;
        int32_t target;
        uint32_t mode;
        uint8_t use_history;
        Moves want;
    };
    // With history, type 1 replays entries oldest first after reaching 0. For {60, -30, 50} and
    // target 70 it steps 60, falls to 30 on paper only, then cuts 50 to the 40 still needed. Type
    // 2 undoes entries newest first: from 200 to 120 with {50, 60, 40} it steps back 40, then only
    // 40 of the 60.
    const std::vector<Case> cases = {
        {"worked example", 1, 4, 100, 3, 2, 400, 20, {}, 7, 0, 0, {{-15, 1500}, {-15, 1500}, {7, 700}}},
        {"target = position: empty", 1, 4, 100, 3, 2, 400, 20, {}, 20, 0, 0, {}},
        {"mode 2 drives back over the scaled range first", 1, 8, 2, 3, 2, 400, 0, {}, 100, 2, 0,
         {{-255, 510}, {-255, 510}, {-90, 180}, {100, 200}}},
        {"mode 2 from above the target too", 1, 8, 2, 1, 1, 400, 350, {}, 300, 2, 0,
         {{-255, 510}, {-145, 290}, {255, 510}, {45, 90}}},
        {"forward by the difference", 1, 8, 2, 1, 1, 400, 100, {}, 400, 0, 0, {{255, 510}, {45, 90}}},
        {"empty history replays like the direct plan", 1, 4, 100, 3, 2, 400, 20, {}, 7, 0, 1,
         {{-15, 1500}, {-15, 1500}, {7, 700}}},
        {"a history entry larger than the rest is cut", 1, 8, 1, 1, 1, 400, 300, {50, 80}, 100, 0, 1,
         {{-255, 255}, {-45, 45}, {50, 50}, {50, 50}}},
        {"a negative entry lowers Q without steps", 1, 8, 1, 1, 1, 400, 200, {60, -30, 50}, 70, 0, 1,
         {{-200, 200}, {60, 60}, {40, 40}}},
        {"the rest after the history", 1, 8, 1, 1, 1, 400, 200, {30}, 100, 0, 1, {{-200, 200}, {30, 30}, {70, 70}}},
        {"type 2 steps straight back", 2, 8, 1, 3, 2, 400, 200, {}, 120, 0, 0, {{-80, 80}}},
        {"type 2 retrace stops where an entry passes the target", 2, 8, 1, 1, 1, 400, 200, {50, 60, 40}, 120, 0, 1,
         {{-40, 40}, {-40, 40}}},
        {"type 2 retrace, then the rest", 2, 8, 1, 1, 1, 400, 200, {10, 20}, 120, 0, 1,
         {{-20, 20}, {-10, 10}, {-50, 50}}},
        {"type 2 mode 2 counts the position as 0", 2, 8, 1, 1, 1, 300, 200, {}, 120, 2, 0,
         {{-255, 255}, {-45, 45}, {120, 120}}},
    };
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        t.ready();
        for (const Case& c : cases) {
            HllcCfgPayload p = piezo_cfg();
            p.lens_type = c.type;
            p.lens_reg_size = c.reg;
            p.step_time_us = c.us;
            p.back_ratio_num = c.num;
            p.back_ratio_den = c.den;
            p.lens_max = c.lens_max;
            EXPECT_EQ(t.serve(cfg_message(p)).status, 0u) << c.what;
            hllc_data& d = t.d();
            d.cur_pos = c.cur;
            // The index is the slot the next move would fill, so setting it to the number of
            // entries makes exactly those entries visible to the planner.
            d.move_hist_idx = int32_t(c.hist.size());
            for (size_t i = 0; i < c.hist.size(); ++i) d.move_hist[i] = c.hist[i];
            Cam3AThreadMsg m = to(c.target, c.mode, c.use_history);
            EXPECT_EQ(hllc_lens_move2pos(&m, t.ctx), 0) << c.what;
            EXPECT_EQ(table(d), c.want) << c.what;
        }
    });
}

// Entries hold the position to reach, not a distance, while the wait still follows the distance:
// from 100 to 80 is 20 units at 2 each, so {80, 40}.
TEST(HllcSchedule, SmartLensTakesAbsolutePositions) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        g_lens.state_writes = false;   // the position stays as the back end left it
        Direct t;
        HllcCfgPayload p{};
        p.lens_type = HLLC_LENS_SMART;
        p.lens_min = 10;
        p.lens_max = 300;
        p.step_time_us = 2;
        t.ready(p);
        hllc_data& d = t.d();
        r.push_back(hllc_lens_init(t.ctx));
        r.push_back(d.cur_pos);
        EXPECT_EQ(g_lens.moves, (Moves{{10, 20}}));
        d.cur_pos = 100;
        Cam3AThreadMsg m = rel(-20);
        hllc_lens_move(&m, t.ctx);
        EXPECT_EQ(table(d), (Moves{{80, 40}}));
        // A zero move still gives an entry, unlike the piezo back end. It names 100, which also
        // shows that planning the move to 80 did not change cur_pos.
        m = rel(0);
        hllc_lens_move(&m, t.ctx);
        EXPECT_EQ(table(d), (Moves{{100, 0}}));
        d.target_pos = 250;
        // Each planned move to a position counts one round, so 6 becomes 7. The planner also sets
        // cur_pos to the target, 250, at once.
        d.pos_rounds = 6;
        m = to(250, 0, 0);
        hllc_lens_move2pos(&m, t.ctx);
        EXPECT_EQ(table(d), (Moves{{250, 300}}));
        r.push_back(d.cur_pos);
        r.push_back(d.pos_rounds);
        // A state read that writes nothing keeps the position.
        r.push_back(hllc_lens_measure(t.ctx));
        r.push_back(d.cur_pos);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 10, 250, 7, 0, 250}));
}

// Each round turns the remaining distance into steps through the calibration: 5 units x 2 gives 10
// steps, and 10 units back x 2 x 3/2 gives -30. After too many rounds, fixed steps replace the
// calibrated ones, so a wrong calibration cannot keep overshooting.
TEST(HllcSchedule, ClosedLoopRoundsByThresholdCalibrationAndLateSteps) {
    struct Case {
        const char* what;
        int32_t cur, target, steps_per_pos, rounds;
        Moves want;
        int32_t rounds_after;
    };
    // Threshold 4, steps per position 2 (denominator 1), rough 20, fine 2
    // once the rounds pass 3, fine below a distance of 10.
    const std::vector<Case> cases = {
        {"3 units away: no round", 100, 103, 2, 0, {}, 0},
        {"5 units away: one schedule", 100, 105, 2, 0, {{10, 20}}, 1},
        {"backwards, scaled by the back ratio", 100, 90, 2, 0, {{-30, 60}}, 1},
        {"rough step once the rounds pass the limit", 100, 150, 2, 4, {{20, 40}}, 5},
        {"fine step when also close", 100, 108, 2, 4, {{2, 4}}, 5},
        {"at the limit the calibration still counts", 100, 150, 2, 3, {{100, 200}}, 4},
    };
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        HllcCfgPayload p = piezo_cfg();
        p.lens_type = HLLC_LENS_PIEZO_POS;
        p.back_ratio_num = 3;
        p.back_ratio_den = 2;
        t.ready(p);
        hllc_data& d = t.d();
        EXPECT_EQ(d.settle_wait, 1) << "the closed loop measures after every round";
        for (const Case& c : cases) {
            d.cur_pos = c.cur;
            d.target_pos = c.target;
            d.steps_per_pos = c.steps_per_pos;
            d.pos_rounds = c.rounds;
            d.moved_steps = 0;
            // The planted count must be cleared even when no round is needed, or old entries would
            // be issued again.
            d.step_count = 99;
            Cam3AThreadMsg m = to(c.target, 0, 0);
            EXPECT_EQ(hllc_lens_move2pos(&m, t.ctx), 0) << c.what;
            EXPECT_EQ(table(d), c.want) << c.what;
            EXPECT_EQ(d.pos_rounds, c.rounds_after) << c.what;
        }
    });
}

TEST(HllcSchedule, TestListHistoryRingTypeZeroAndTheTableBound) {
    std::vector<int64_t> r;
    Moves testMove, testToPos, typeZero;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        t.ready();
        hllc_data& d = t.d();
        // The 26th relative move overwrites the first entry.
        for (int i = 1; i <= 26; ++i) {
            Cam3AThreadMsg m = rel(i);
            hllc_lens_move(&m, t.ctx);
        }
        r.push_back(d.move_hist_idx);
        r.push_back(d.move_hist[0]);
        r.push_back(d.move_hist[1]);
        r.push_back(d.move_hist[24]);
        // An enabled test list replaces every schedule and leaves the history.
        HllcCfgPayload p = piezo_cfg();
        // The listed steps and times are used as they stand, without chunking, ratio or step time.
        // The index read afterwards is still 1, so neither the listed moves nor the new
        // configuration touched the history.
        p.test_steps_enable = 1;
        p.test_steps_count = 3;
        p.test_steps[0] = 5, p.test_steps[1] = -3, p.test_steps[2] = 7;
        p.test_times[0] = 10, p.test_times[1] = 20, p.test_times[2] = 65535;
        t.serve(cfg_message(p));
        Cam3AThreadMsg m = rel(600);
        r.push_back(hllc_lens_move(&m, t.ctx));
        testMove = table(d);
        m = to(300, 2, 1);
        r.push_back(hllc_lens_move2pos(&m, t.ctx));
        testToPos = table(d);
        r.push_back(d.move_hist_idx);
        r.push_back(hllc_lens_update_state(t.ctx));
        // Lens type 0: success everywhere, the schedule stays.
        p = piezo_cfg();
        p.lens_type = HLLC_LENS_NONE;
        t.serve(cfg_message(p));
        d.step_count = 1;
        // A recognisable entry is planted, so any of the five calls below that writes a schedule
        // would show up in typeZero.
        d.step_table[0] = hllc_step{42, 7};
        m = rel(600);
        r.push_back(hllc_lens_init(t.ctx) + hllc_lens_move(&m, t.ctx) + hllc_lens_move2pos(&m, t.ctx) +
                    hllc_lens_measure(t.ctx) + hllc_lens_update_state(t.ctx));
        typeZero = table(d);
        // A 1-bit step register: 128 entries fit, 129 do not; a refused
        // schedule is answered with status 1 and no step is issued.
        p = piezo_cfg();
        // One bit allows one step per entry, so a move of n steps needs n entries and the table
        // bound can be hit exactly.
        p.lens_reg_size = 1;
        p.lens_max = 100;
        t.serve(cfg_message(p));
        // In this state the move runs without a park first. Otherwise the park's own steps would
        // be counted with the 128.
        d.init_state = 3;
        g_lens.reset();
        Cam3AThreadMsg a = t.move(128);
        r.push_back(a.status);
        r.push_back(int64_t(g_lens.moves.size()));
        g_lens.reset();
        a = t.move(129);
        r.push_back(a.status);
        r.push_back(a.size);
        r.push_back(int64_t(g_lens.moves.size()));
        // The park of a 1023 range with one step per entry does not fit either.
        p.lens_max = 1023;
        // The init message makes the next move park first. That park would need 1023 entries, so
        // the move of 1 is refused as well, no step is issued and init_state stays at 2 instead of
        // reaching 3.
        t.serve(message(CAM3A_CMD_HLLC_INIT, 0, 0));
        t.serve(cfg_message(p));
        a = t.move(1);
        r.push_back(a.status);
        r.push_back(int64_t(g_lens.moves.size()));
        r.push_back(d.init_state);
    });
    // Values in push order: four for the ring, four for the test list, one sum for type 0, then
    // status and step count for 128, status, size and step count for 129, and status, step count
    // and state for the refused park.
    EXPECT_EQ(r, (std::vector<int64_t>{1, 26, 2, 25, 0, 0, 1, 0, 0, 0, 128, 1, 0, 0, 1, 0, 2}));
    EXPECT_EQ(testMove, (Moves{{5, 10}, {-3, 20}, {7, 65535}}));
    EXPECT_EQ(testToPos, testMove);
    EXPECT_EQ(typeZero, (Moves{{42, 7}}));
}

}  // namespace
