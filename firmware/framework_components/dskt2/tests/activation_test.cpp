// Activation, scratch-group locks and yielding.
#include "fake_alg.h"
#include "harness.h"

namespace {

using fake::rec;

// Two instances in one group whose scratch requests, 64 and 96 bytes, compete for the same area.
// DSKT2_createAlg3 stores the pointer to the function table in the instance, so the Pair must live
// as long as its instances are used.
struct Pair {
    IALG_Fxns f = fake::fxns();
    fake::AlgDesc a, b;
    IALG_Handle A = nullptr, B = nullptr;
    explicit Pair(int32_t g) {
        a.name = "A";
        b.name = "B";
        a.recs = {fake::obj_rec(), rec(64, 8, IALG_DARAM0, IALG_SCRATCH)};
        b.recs = {fake::obj_rec(), rec(96, 8, IALG_DARAM0, IALG_SCRATCH)};
        A = fake::create(g, a, &f);
        B = fake::create(g, b, &f);
    }
};

// 1 means the group lock is free, 0 that an activated instance holds it.
int lock_count(int32_t g) { return Thalos_SemaphoreGetCount(&_DSKT2_groupLock(g)->sem); }

// Activation sequences and the algActivate/algDeactivate calls they make.
TEST(Dskt2Activation, LazySequences) {
    struct Step {
        char op;       // 'a' activate, 'd' deactivate, 'D' deactivate all
        char inst;     // 'A' or 'B'
    };
    struct Case {
        const char* what;
        int32_t group;
        std::vector<Step> steps;
        std::vector<std::string> calls;
    };
    // In the first case A stays active in the group after 'd', so the second 'a' makes no call and
    // only 'D' brings "deact A". In the second, A is deactivated when B needs the group. With id
    // -1 nothing is deferred, and each step makes its call at once.
    const Case cases[] = {
        {"the same instance again", 0, {{'a', 'A'}, {'d', 'A'}, {'a', 'A'}, {'d', 'A'}, {'D', 0}}, {"act A", "deact A"}},
        {"another instance of the group", 0, {{'a', 'A'}, {'d', 'A'}, {'a', 'B'}}, {"act A", "deact A", "act B"}},
        {"no group", -1, {{'a', 'A'}, {'d', 'A'}, {'a', 'A'}, {'d', 'A'}}, {"act A", "deact A", "act A", "deact A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::on_board([&] {
            Pair p(c.group);
            ASSERT_TRUE(p.A && p.B);
            for (const Step& s : c.steps) {
                // For 'D' the instance is 0 and h becomes B, but that branch does not use it.
                IALG_Handle h = s.inst == 'A' ? p.A : p.B;
                if (s.op == 'a') DSKT2_activateAlg(c.group, h);
                else if (s.op == 'd') DSKT2_deactivateAlg(c.group, h);
                else DSKT2_deactivateAll();
                // Every group is checked after every step, so a lock taken or released in the
                // wrong group shows up too. In the -1 case no lock may be held at any time.
                for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) {
                    bool held = s.op == 'a' && g == c.group;
                    EXPECT_EQ(lock_count(g), held ? 0 : 1) << "group " << g;
                }
            }
            EXPECT_EQ(fake::log(), c.calls);
        });
    }
}

TEST(Dskt2Activation, GroupLocksAreKeyedAndTheirFailureAborts) {
    fake::on_board([] {
        Pair p(0);
        for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) {
            // Group 3, for example, has key 0x44534B58. The module gate uses the value just below
            // that of group 0, so the keys do not collide.
            EXPECT_EQ(_DSKT2_groupLock(g)->key, 0x44534B55u + (uint32_t)g);
            EXPECT_EQ(lock_count(g), 1);
        }
        EXPECT_EQ(_DSKT2_gate->key, 0x44534B54u);
        EXPECT_EQ(_DSKT2_groupLock(-1), nullptr);
    });
    struct Case {
        int gates, sems;
        const char* console;
        const char* reason;
    };
    // A failed lock creation shows the same text on the console and as the halt reason. A failed
    // gate names the gate on the console only, as the reason comes from the final abort call.
    for (Case c : {Case{0, 1, "DSKT2_initLocks(): Semaphore creation failed\n", "DSKT2_initLocks(): Semaphore creation failed\n"},
                   Case{1, 0, "** MPU Exception <can't allocate: _DSKT2_gate> **\nAborting...\n", "Aborting...\n"}}) {
        // The setup runs only while the module is uninitialised, so each case has to start from a
        // reset.
        fake::reset_modules();
        fwtest::Board b;
        EXPECT_FALSE(b.run([&] {
            thalos::refuse_keyed_creations(c.gates, c.sems);
            fake::AlgDesc s;
            s.recs = {fake::obj_rec()};
            IALG_Fxns f = fake::fxns();
            fake::create(0, s, &f);
        }));
        // Lifts the refusal again, or creations in later tests would fail as well.
        thalos::refuse_keyed_creations(0, 0);
        EXPECT_TRUE(b.status().halted);
        EXPECT_EQ(b.status().status, KBX_HALT_ABORT);
        EXPECT_EQ(b.status().reason, c.reason);
        EXPECT_NE(b.console().find(c.console), std::string::npos) << b.console();
    }
}

// Releasing a group lock that is free would let two instances of the group
// run over the same scratch memory: the release is refused.
TEST(Dskt2Activation, ReleasingAFreeLockIsRefused) {
    fake::on_board([] {
        Pair p(3);
        DSKT2_activateAlg(3, p.A);
        DSKT2_deactivateAlg(3, p.A);
        // The lock is already free here. Neither this second deactivation nor the direct release
        // below may raise the count to 2, which would let A and B in together.
        DSKT2_deactivateAlg(3, p.A);
        _DSKT2_releaseLock(3);
        EXPECT_EQ(lock_count(3), 1);

        DSKT2_activateAlg(3, p.A);
        bool bRan = false;
        Thalos_Semaphore done;
        Thalos_SemaphoreConstruct(&done, 0, Thalos_SemMode_COUNTING);
        // The higher priority makes the new task run at once, up to the point where it waits for
        // the group lock that A holds.
        testing_board::spawn(Thalos_TaskGetPri(nullptr) + 1, [&] {
            DSKT2_activateAlg(3, p.B);   // waits until A is deactivated
            bRan = true;
            DSKT2_deactivateAlg(3, p.B);
            Thalos_SemaphorePost(&done);
        });
        EXPECT_FALSE(bRan);
        fake::log().push_back("A done");
        DSKT2_deactivateAlg(3, p.A);
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
        EXPECT_TRUE(bRan);
        // "act A" appears once although A was activated twice, since it was still active in the
        // group. "deact A" follows "A done" because the real deactivation happens only when B
        // takes the group over. B stays active at the end, so there is no "deact B".
        EXPECT_EQ(fake::log(), (std::vector<std::string>{"act A", "A done", "deact A", "act B"}));
    });
}

void save(IALG_Handle a, void*) { fake::log().push_back("save " + reinterpret_cast<fake::Obj*>(a)->desc->name); }
void restore(IALG_Handle a, void*) { fake::log().push_back("restore " + reinterpret_cast<fake::Obj*>(a)->desc->name); }

// With no context there is nothing to save A's state with, so the group must not be handed over:
// the lock still reads 0 after the yield.
TEST(Dskt2Activation, YieldWithoutContextKeepsTheLock) {
    fake::on_board([] {
        Pair p(1);
        DSKT2_activateAlg(1, p.A);
        DSKT2_yield(IRES_ALL, nullptr, DSKT2_getYieldArgs(1));
        EXPECT_EQ(lock_count(1), 0);
        DSKT2_deactivateAlg(1, p.A);
        EXPECT_EQ(lock_count(1), 1);
    });
}

// Task 1 yields group 7 while it waits; task 2 (same priority) activates B
// in the group, runs and deactivates; task 1 takes the group back: B is
// really deactivated and task 1 restores its own context.
TEST(Dskt2Activation, YieldToATaskThatRunsToCompletion) {
    fake::on_board([] {
        Pair p(7);
        DSKT2_activateAlg(7, p.A);
        IRES_YieldContext ctx = {p.A, nullptr, save, restore, nullptr};
        auto* args = static_cast<DSKT2_YieldArgs*>(DSKT2_setYieldArgs(7, 1));
        EXPECT_EQ(args->groupId, 7);
        // At equal priority the new task does not preempt this one; it gets its turn during
        // DSKT2_yield.
        testing_board::spawn(Thalos_TaskGetPri(nullptr), [&] {
            fake::log().push_back("task 2");
            DSKT2_activateAlg(7, p.B);
            DSKT2_deactivateAlg(7, p.B);
        });
        DSKT2_yield(IRES_ALL, &ctx, args);
        EXPECT_EQ(lock_count(7), 0);
        DSKT2_deactivateAlg(7, p.A);
        EXPECT_EQ(DSKT2_deactivateAll(), 0);
        // "save A" comes after "task 2": A's context is saved when B takes the group, not when the
        // yield begins. The last "deact A" comes from DSKT2_deactivateAll, as DSKT2_deactivateAlg
        // leaves A active.
        EXPECT_EQ(fake::log(), (std::vector<std::string>{"act A", "task 2", "save A", "act B", "deact B", "restore A",
                                                         "deact A"}));
        // The flag stays set in the group's arguments until it is changed, so it is cleared for
        // later users of group 7.
        DSKT2_setYieldArgs(7, 0);
    });
}

TEST(Dskt2Activation, YieldArgumentsOfEveryId) {
    fake::on_board([] {
        struct Case {
            int32_t id;
            int32_t groupId;
        };
        // 19 is the last valid group. Ids on either side of the range, here 20, -1 and -7, all get
        // arguments for no group instead of a null pointer.
        for (Case c : {Case{0, 0}, Case{19, 19}, Case{-1, -1}, Case{20, -1}, Case{-7, -1}}) {
            auto* a = static_cast<DSKT2_YieldArgs*>(DSKT2_getYieldArgs(c.id));
            EXPECT_EQ(a->groupId, c.groupId) << c.id;
            EXPECT_EQ(a->yieldFlag, 0);
        }
        // The set call returns the changed arguments, and the get call after it shows that the
        // flag was stored for the group.
        EXPECT_EQ(static_cast<DSKT2_YieldArgs*>(DSKT2_setYieldArgs(4, 1))->yieldFlag, 1);
        EXPECT_EQ(static_cast<DSKT2_YieldArgs*>(DSKT2_getYieldArgs(4))->yieldFlag, 1);
    });
}

} // namespace
