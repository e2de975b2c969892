// The step executor and the sleeps in board time: waits shortened by the
// previous entry's overrun, entries not waited for at all, an empty plan, a
// failing move, and the sleeps' millisecond rounding.
#include "hllc_rig.h"

namespace {

using namespace hllctest;

constexpr double kClockUs = 1e6 / 32768 + 1;

TEST(HllcExecutor, EachWaitIsShortenedByThePreviousOverrun) {
    std::vector<uint32_t> at;
    uint32_t start = 0, end = 0;
    int32_t result = -9;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        g_lens.move_ticks = 2;   // every move takes 20 ms of board time
        Direct t;
        t.ready();
        hllc_data& d = t.d();
        d.step_count = 4;
        d.step_table[0] = hllc_step{1, 50000};
        d.step_table[1] = hllc_step{2, 30000};
        d.step_table[2] = hllc_step{3, 10000};   // shorter than the overrun: no wait
        d.step_table[3] = hllc_step{4, 25000};
        Thalos_TaskSleep(1);   // start on a tick
        result = hllc_micro_steps_do(t.ctx);
        for (uint32_t a : g_lens.at_us) at.push_back(a - d.move_start_time);
        start = d.move_start_time;
        end = d.move_end_time;
        EXPECT_EQ(d.moved_steps, 0);
    });
    EXPECT_EQ(result, 0);
    // Entry 0: 20 ms move + 50 ms wait; the 20 ms overrun comes off entry
    // 1's 30 ms (10 ms wait), entry 2's 10 ms is not waited for, entry 3
    // waits 5 ms (one tick).
    // (The microsecond clock counts a 32768 Hz counter: one count apart at most.)
    const std::vector<uint32_t> want = {0, 70000, 100000, 120000};
    ASSERT_EQ(at.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(double(at[i]), double(want[i]), kClockUs) << i;
    EXPECT_NEAR(double(end - start), 150000.0, kClockUs);
}

TEST(HllcExecutor, EmptyPlansFailingMovesAndSleeps) {
    std::vector<int64_t> r;
    std::vector<uint32_t> us_slept;
    fwtest::Board b;
    b.run([&] {
        g_lens.reset();
        Direct t;
        HllcCfgPayload p = piezo_cfg();
        p.lens_type = HLLC_LENS_NONE;
        t.ready(p);
        // An empty plan: success, start and end a few microseconds apart.
        Cam3AThreadMsg a = t.move(0);
        HllcMoveReply rep;
        memcpy(&rep, a.payload, sizeof rep);
        r.push_back(a.status);
        r.push_back(rep.move_end_time - rep.move_start_time < 100);
        r.push_back(int64_t(g_lens.moves.size()));
        // A failing move stops the round: no later entry is issued.
        t.serve(cfg_message(piezo_cfg()));
        hllc_data& d = t.d();
        d.init_state = 3;
        g_lens.fail_move = 1;
        a = t.move(700);   // three entries
        r.push_back(a.status);
        r.push_back(a.size);
        r.push_back(int64_t(g_lens.moves.size()));
        // The sleeps in kernel ticks of board time.
        for (uint32_t us : {999u, 1000u}) {
            Thalos_TaskSleep(1);
            const uint32_t k0 = Thalos_ClockGetTicks();
            hllc_sleep_us(us);
            r.push_back(Thalos_ClockGetTicks() - k0);
        }
        for (uint32_t us : {999u, 120000u}) {
            Thalos_TaskSleep(1);
            const uint32_t k0 = Thalos_ClockGetTicks(), t0 = now_us();
            r.push_back(hllc_sleep_us_min50(us));
            r.push_back(Thalos_ClockGetTicks() - k0);
            us_slept.push_back(now_us() - t0);
        }
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 1, 0, 2, 0, 1, 0, 5, 0, 12}));
    ASSERT_EQ(us_slept.size(), 2u);
    EXPECT_NEAR(double(us_slept[0]), 50000.0, kClockUs);
    EXPECT_NEAR(double(us_slept[1]), 120000.0, kClockUs);
}

}  // namespace
