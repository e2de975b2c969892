// Two tasks creating and deleting instances of one scratch group at the same
// time, switching between them at every kernel call the instance manager
// makes and in every algorithm function.
#include "fake_alg.h"
#include "harness.h"

namespace {

using fake::rec;

// Task seen at the previous hook call. Only a call from a different task adds to g_switches, so it
// counts changes of task, not yields.
Thalos_TaskHandle g_lastTask;
int g_switches;

void switch_tasks() {
    if (Thalos_TaskSelf() != g_lastTask) g_switches++;
    g_lastTask = Thalos_TaskSelf();
    Thalos_TaskYield();
}

TEST(Dskt2Concurrency, CreationsOfOneGroupInTwoTasks) {
    fake::on_board([] {
        // Set up before st0 is taken, or the module's own tables would show up as lost memory in
        // the final comparison.
        _DSKT2_init();
        Thalos_HeapStats st0 = fake::stats(OsalSupport_systemHeap());
        std::vector<fake::Live> live;
        Thalos_Semaphore done;
        Thalos_SemaphoreConstruct(&done, 0, Thalos_SemMode_COUNTING);
        g_switches = 0;
        _DSKT2_kernelCallHook = switch_tasks;
        fake::callHook() = switch_tasks;

        auto worker = [&](uint32_t scale) {
            IALG_Fxns f = fake::fxns();
            for (int round = 0; round < 3; round++) {
                fake::AlgDesc x, y;
                // Scales 1 and 3 make the tasks ask for 300 and 900 bytes here, so an area sized
                // by one task may be too small for the other.
                x.recs = {fake::obj_rec(), rec(300 * scale, 16, IALG_DARAM0, IALG_SCRATCH),
                          rec(40, 64, IALG_SARAM, IALG_SCRATCH), rec(100, 8, IALG_DARAM1, IALG_PERSIST)};
                y.recs = {fake::obj_rec(), rec(700 * scale, 8, IALG_DARAM0, IALG_SCRATCH)};
                IALG_Handle hx = fake::create(5, x, &f);
                IALG_Handle hy = fake::create(5, y, &f);
                // A failed assertion leaves only worker; the task still posts done, so the waiting
                // body does not hang.
                ASSERT_TRUE(hx && hy);
                // The checks themselves run without switching.
                _DSKT2_kernelCallHook = nullptr;
                live.push_back({hx, 5, x.recs});
                live.push_back({hy, 5, y.recs});
                fake::check_placements(live);
                _DSKT2_kernelCallHook = switch_tasks;
                // Unlisted before the frees, which yield: the other task would otherwise check
                // instances that are already going away.
                std::erase_if(live, [&](const fake::Live& l) { return l.alg == hx || l.alg == hy; });
                EXPECT_TRUE(DSKT2_freeAlg(5, hx));
                EXPECT_TRUE(DSKT2_freeAlg(5, hy));
            }
        };
        // Both workers run at the body's own priority, so that a yield can hand over to the other
        // one.
        int pri = Thalos_TaskGetPri(nullptr);
        for (uint32_t scale : {1u, 3u})
            testing_board::spawn(pri, [&, scale] {
                worker(scale);
                Thalos_SemaphorePost(&done);
            });
        // One pend per worker; both must end before the locals they hold by reference go out of
        // scope.
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
        _DSKT2_kernelCallHook = nullptr;
        fake::callHook() = nullptr;

        EXPECT_GT(g_switches, 20) << "the tasks did not interleave";
        EXPECT_TRUE(fake::no_area_left());
        EXPECT_EQ(_DSKT2_scratchShareRefCount[5], 0);
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), st0));
    });
}

} // namespace
