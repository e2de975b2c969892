// The lens-control protocol: requests served against a scripted HAL lens
// and the answers they get, the lens state they leave, refused
// configurations, and the task itself: one-way time stamps, exit, and what
// it gives back when it ends.
#include "hllc_rig.h"

namespace {

using namespace hllctest;

// The steps run in order on one context, so each row depends on the state the rows before it left.
// Reordering them changes the expected answers.
TEST(HllcProtocol, RequestsAndTheirAnswers) {
    struct Step {
        const char* what;
        Cam3AThreadMsg request;
        // The command of an answer is the request's with the top bit set, so 13 comes back as
        // 0x8000000D. w2 and w3 are the third and fourth 32-bit words of the answer; the first
        // payload word sent, such as 33333, comes back in w3.
        uint32_t cmd, status, w2, w3;
        int init_state;   // -1: not checked
        int lens_type;
    };
    // Differs from the first configuration only in its two test lists, whose copies in the context
    // are compared at the end.
    HllcCfgPayload second = piezo_cfg();
    second.test_steps_enable = 1;
    second.test_steps_count = 2;
    second.test_steps[0] = 9, second.test_steps[1] = -4;
    second.test_times[0] = 100, second.test_times[1] = 200;
    const std::vector<Step> steps = {
        {"configure before initialise", cfg_message(piezo_cfg()), 0x8000000E, 1, 0, 0, 0, 0},
        {"move before initialise", message(15, 0, 16, {5, 1, 0, 0}), 0x8000000F, 1, 0, 5, 0, 0},
        {"move to position before initialise", message(16, 0, 16, {5, 0, 0, 0}), 0x80000010, 1, 0, 5, 0, 0},
        {"initialise: words 2 and 3 as sent", message(13, 0, 0, {33333}), 0x8000000D, 0, 0, 33333, 1, 5},
        {"configure", cfg_message(piezo_cfg()), 0x8000000E, 0, 0, 0, 2, 1},
        {"a second configure keeps state 2", cfg_message(second), 0x8000000E, 0, 0, 0, 2, 1},
        {"abort: the request's status", message(17, 5, 16, {1, 2, 3}), 0x80000011, 5, 0, 0, 2, 1},
        {"an unknown command is answered", message(0x1234, 0, 0, {7}), 0x80001234, 0, 0, 0, 2, 1},
    };
    std::vector<int> states, types;
    std::vector<std::vector<uint32_t>> answers;
    // These start at zero, so if the configuration stored no lists the copy below is skipped and
    // the checks on 9, -4 and 200 fail.
    int16_t secondSteps[2] = {};
    uint16_t secondTimes[2] = {};
    uint32_t tbf = 0;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        for (const Step& s : steps) {
            // serve returns command 0 when no answer arrived, so a missing answer shows up as a
            // mismatch in the first column.
            Cam3AThreadMsg a = t.serve(s.request);
            answers.push_back({a.cmd, a.status, word(a, 2), word(a, 3)});
            states.push_back(t.d().init_state);
            types.push_back(t.d().lens_type);
            // Read right after the initialise request, whose first payload word should have been
            // stored as tbf.
            if (s.request.cmd == 13) tbf = t.d().tbf;
        }
        // The lists belong to the context and are freed when t goes out of scope, so they are
        // copied out before the lambda ends.
        if (t.d().test_steps && t.d().test_times) {
            memcpy(secondSteps, t.d().test_steps, sizeof secondSteps);
            memcpy(secondTimes, t.d().test_times, sizeof secondTimes);
        }
    });
    // Has to stop the test on a mismatch, because the loop below indexes answers, states and types
    // by step.
    ASSERT_EQ(answers.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(answers[i], (std::vector<uint32_t>{s.cmd, s.status, s.w2, s.w3})) << s.what;
        if (s.init_state >= 0) {
            EXPECT_EQ(states[i], s.init_state) << s.what;
        }
        EXPECT_EQ(types[i], s.lens_type) << s.what;
    }
    EXPECT_EQ(tbf, 33333u);
    EXPECT_EQ(secondSteps[0], 9);
    EXPECT_EQ(secondSteps[1], -4);
    EXPECT_EQ(secondTimes[1], 200);
}

TEST(HllcProtocol, InitialiseWithoutALensIsAnsweredWithStatusOne) {
    std::vector<uint32_t> a;
    int state = -1;
    fwtest::Board b;
    b.run([&] {
        // A HAL handle of 0 stands for no lens. The 55 sent in the payload must come back as 0,
        // whereas a successful initialise returns its payload word, and the state must stay 0.
        Direct t(0);
        const Cam3AThreadMsg r = t.serve(message(13, 0, 8, {55}));
        a = {r.cmd, r.status, word(r, 2), word(r, 3)};
        state = t.d().init_state;
    });
    EXPECT_EQ(a, (std::vector<uint32_t>{0x8000000D, 1, 0, 0}));
    EXPECT_EQ(state, 0);
}

TEST(HllcProtocol, ParkOnTheFirstMoveAndMovesBeforeAConfiguration) {
    std::vector<int64_t> r;
    Moves afterCfg;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        // The two console checks at the end depend on this: the traces they look for have to reach
        // the console.
        trace_on();
        g_lens.reset();
        {
            // The first move after configure parks, then moves.
            Direct t;
            t.ready();
            // The second argument travels as the request's time stamp and is expected in h3a_time.
            Cam3AThreadMsg a = t.move(600, 4321);
            r.push_back(a.status);
            r.push_back(a.size);
            HllcMoveReply rep;
            memcpy(&rep, a.payload, sizeof rep);
            r.push_back(rep.position);
            r.push_back(rep.move_end_time >= rep.move_start_time);
            r.push_back(t.d().h3a_time);
            r.push_back(t.d().init_state);
            // The 8-bit step register limits an entry to 255 steps, and each step waits 2 us. The
            // park over the range of 400 becomes -255 and -145, with waits 510 and 290. The move
            // of 600 becomes 255, 255 and 90, and its position is then clamped to 400.
            EXPECT_EQ(g_lens.moves, (Moves{{-255, 510}, {-145, 290}, {255, 510}, {255, 510}, {90, 180}}));
            // A relative move past the range is carried out and the
            // position clamped.
            a = t.move(-1000);
            memcpy(&rep, a.payload, sizeof rep);
            r.push_back(rep.position);
            // A move to a position above the range reports the top.
            a = t.move2pos(999, 0, 0, 77);
            memcpy(&rep, a.payload, sizeof rep);
            r.push_back(rep.position);
            r.push_back(t.d().target_pos);
            r.push_back(t.d().init_state);
            r.push_back(t.d().h3a_time);
            // A park that fails answers status 1 and leaves state 2.
            t.serve(message(13, 0, 0));
            t.serve(cfg_message(piezo_cfg()));
            // The failing index counts recorded moves, so the record is emptied first and index 0
            // then hits the first park entry. The reset also sets fail_move back to -1, so it has
            // to come before the assignment. One recorded move proves that the second park entry
            // was not issued.
            g_lens.reset();
            g_lens.fail_move = 0;
            a = t.move(10);
            r.push_back(a.status);
            r.push_back(a.size);
            r.push_back(t.d().init_state);
            r.push_back(int64_t(g_lens.moves.size()));
        }
        {
            // A move between initialise and configure fails in the lens API
            // (type 5) and leaves state 3, so the configure does not park.
            g_lens.reset();
            Direct t;
            t.serve(message(13, 0, 0));
            Cam3AThreadMsg a = t.move(10);
            r.push_back(a.status);
            r.push_back(t.d().init_state);
            t.serve(cfg_message(piezo_cfg()));
            r.push_back(t.d().init_state);
            // State 3 survived the configuration, so only the requested 10 steps are issued, with
            // a wait of 10 * 2 = 20, and no park entries come before them.
            a = t.move(10);
            r.push_back(a.status);
            afterCfg = g_lens.moves;
        }
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 12, 400, 1, 4321, 3, 0, 400, 999, 4, 77, 1, 0, 2, 1, 1, 3, 3, 0}));
    EXPECT_EQ(afterCfg, (Moves{{10, 20}}));
    EXPECT_NE(con.find("HLLC Lens API: Invalid lens type"), std::string::npos);
    EXPECT_NE(con.find("HLLC: Alg pos OUT of Max Range 999 ***"), std::string::npos);
}

TEST(HllcProtocol, BadConfigurationsAreRefusedAndTheOldValuesStay) {
    struct Case {
        const char* what;
        // Each case breaks one thing in an otherwise good configuration, so a refusal can be
        // traced to that field.
        void (*spoil)(HllcCfgPayload&);
    };
    const std::vector<Case> cases = {
        {"lens type 9", [](HllcCfgPayload& p) { p.lens_type = 9; }},
        {"65535 test steps", [](HllcCfgPayload& p) { p.test_steps_enable = 1, p.test_steps_count = 65535; }},
        {"step register of 0 bits", [](HllcCfgPayload& p) { p.lens_reg_size = 0; }},
        {"step register of 32 bits", [](HllcCfgPayload& p) { p.lens_reg_size = 32; }},
        {"back ratio denominator 0", [](HllcCfgPayload& p) { p.back_ratio_den = 0; }},
        {"closed loop with scale 0", [](HllcCfgPayload& p) { p.lens_type = 3, p.pwm_per_lsb_denom = 0; }},
    };
    std::vector<std::vector<int64_t>> seen;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        t.ready();
        // Moves the context to state 3, the state each refused configuration has to leave
        // untouched.
        t.move(10);   // parks; state 3
        for (const Case& c : cases) {
            HllcCfgPayload p = piezo_cfg();
            // seen grows by one per case, so the range top is 1000, 1001 and so on. It never
            // equals the good 400, which exposes a refused configuration that was applied anyway.
            p.lens_max = 1000 + int32_t(seen.size());
            c.spoil(p);
            const Cam3AThreadMsg a = t.serve(cfg_message(p));
            // The task keeps serving: an abort is answered at once.
            const Cam3AThreadMsg ack = t.serve(message(17, 3, 0));
            // Besides both answers, the row keeps the register size and the ratio denominator, two
            // of the values the cases spoil. They must still read 8 and 1.
            seen.push_back({a.cmd, a.status, t.d().init_state, ack.cmd, ack.status, t.d().lens_reg_size,
                            t.d().back_ratio_den});
            // The lens type 9 case is left out of these two checks; for it only the recorded row
            // is compared.
            if (std::string(c.what) != "lens type 9") {
                EXPECT_EQ(t.d().lens_max, 400) << c.what;
                EXPECT_EQ(t.d().lens_type, 1) << c.what;
            }
            // Put a good configuration back for the next case.
            t.serve(cfg_message(piezo_cfg()));
        }
    });
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen[i], (std::vector<int64_t>{0x8000000E, 1, 3, 0x80000011, 3, 8, 1})) << cases[i].what;
}

// The task on its own thread: time stamps get no answer, the next request's
// answer is the next message, exit ends it, later requests are never
// served, and both mailboxes and every block come back.
TEST(HllcTask, OneWayTimeStampsExitAndTeardown) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        // The baseline is taken before the task exists, so that the differences at the end cover
        // its context, its data and its mailboxes.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter(), usage = VKMM_OSAL_GetMemUsage();
        HllcCreate c{};
        c.get_state = lens_state;
        c.move = lens_move;
        c.hal_handle = 0x77;
        strcpy(c.name, "Virezav_0");
        OsalMailbox in{}, out{};
        char box[OSAL_MAILBOX_NAME_SIZE];
        // The name is split at another place than in the task, but the joined string is the same,
        // and that is what makes both sides open the same mailbox. Opening them before hllc_create
        // means a request can be written before the task has started to read.
        osal_mailbox_build_name(box, sizeof box, "Virezav", "_0/mq_hllc_in");
        osal_mailbox_create(&in, box);
        osal_mailbox_build_name(box, sizeof box, "Virezav", "_0/mq_hllc_out");
        osal_mailbox_create(&out, box);
        r.push_back(hllc_create(&c));
        r.push_back(strcmp(c.thread.name, "HLLCVirezav_0") == 0);
        // Command 13 is initialise. Its answer also shows that the task is up and serving before
        // the time stamp is sent.
        Cam3AThreadMsg m = message(13, 0, 0), a{};
        osal_mailbox_write(&in, &m);
        r.push_back(osal_mailbox_readtimed(&out, &a, 200));
        r.push_back(a.cmd);
        m = message(19, 0, 4, {123456});
        osal_mailbox_write(&in, &m);
        // The timed read must run out and return -1, because command 19 is one-way.
        r.push_back(osal_mailbox_readtimed(&out, &a, 20));   // no answer
        m = message(17, 0, 0);
        osal_mailbox_write(&in, &m);
        // The next message has to be the answer to 17. A late answer to the time stamp would show
        // here as a different command.
        r.push_back(osal_mailbox_readtimed(&out, &a, 200));
        r.push_back(a.cmd);
        // Exit is answered before the loop ends, and the answer carries the request's status 4.
        m = message(18, 4, 0);
        osal_mailbox_write(&in, &m);
        r.push_back(osal_mailbox_readtimed(&out, &a, 200));
        r.push_back(a.cmd);
        r.push_back(a.status);
        // Nothing serves the input mailbox any more.
        m = message(17, 0, 0);
        // The test still holds its own open of the mailbox, so it can write after the task has
        // released its side. The read of 50 then has to run out.
        osal_mailbox_write(&in, &m);
        r.push_back(osal_mailbox_readtimed(&out, &a, 50));
        r.push_back(hllc_delete(&c));
        // These are the last opens of both mailboxes, so the registry must be empty afterwards.
        osal_mailbox_release(&in);
        osal_mailbox_release(&out);
        r.push_back(osal_mailbox_registry_size());
        // The cast to 64 bits lets the difference go negative, so neither a leak nor a surplus
        // release can wrap around unnoticed. Both differences must be 0.
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        r.push_back(int64_t(VKMM_OSAL_GetMemUsage()) - usage);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 0x8000000D, -1, 0, 0x80000011, 0, 0x80000012, 4, -1, 0, 0, 0, 0}));
}

}  // namespace
