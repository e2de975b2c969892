// Just-in-time acquisition through the resource manager: instances of test
// codecs get their handles from RMAN, and acquire reports reload and the
// previous configuration id and switches the resource context.
#include <gtest/gtest.h>

#include "dskt2_priv.h"
#include "vxacc2_fixture.h"

namespace {

// Points to the running test's log. The activate and deactivate hooks are plain functions that
// receive only the instance, so they reach the log through this.
std::vector<std::string>* g_log;

// A codec instance together with the storage its resource descriptor points to, so it must stay in
// place while the manager may use that descriptor.
struct TestAlg {
    IALG_Obj obj;   // first: the instance's function table
    const char* name;
    int32_t requestId;
    IRES_VXACC2_ProtocolArgs args;
    IRES_ProtocolRevision rev;
    IRES_VXACC2_Handle h;
};

// Valid only because obj is the first member, which gives both types the same address.
TestAlg* me(IALG_Handle a) { return reinterpret_cast<TestAlg*>(a); }

// Describes one scratch request. The handle slot carries t->h, which is null before assignment and
// the granted handle afterwards.
IRES_Status descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    TestAlg* t = me(a);
    t->args = {sizeof t->args, IRES_SCRATCH, t->requestId};
    t->rev = {1, 0, 0};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&t->args), &t->rev,
            reinterpret_cast<IRES_Handle>(t->h)};
    return IRES_OK;
}
int32_t num(IALG_Handle) { return 1; }
// Keeps the handle the manager granted; the tests call acquire, reacquire and release through it.
IRES_Status init_res(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    me(a)->h = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    return IRES_OK;
}
IRES_Status deinit_res(IALG_Handle, IRES_ResourceDescriptor*) { return IRES_OK; }
// Logging here and in deactivate lets the tests check both whether a context switch happened and
// in which order.
IRES_Status activate(IALG_Handle a, IRES_Handle) {
    g_log->push_back(std::string("activate ") + me(a)->name);
    return IRES_OK;
}
IRES_Status deactivate(IALG_Handle a, IRES_Handle) {
    g_log->push_back(std::string("deactivate ") + me(a)->name);
    return IRES_OK;
}
IRES_Status all(IALG_Handle) { return IRES_OK; }
IRES_Status reinit(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }
// The stub named all fills two slots, the one after activate and the one after deactivate.
IRES_Fxns g_ires = {nullptr, descriptors, num, init_res, reinit, deinit_res, activate, all, deactivate, all};

// A1, A2 and A3 share this table while B1 uses g_codecB; that difference separates a reload of 1
// from a reload of 2.
IALG_Fxns g_codecA = {reinterpret_cast<void*>(0xA), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
IALG_Fxns g_codecB = {reinterpret_cast<void*>(0xB), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Points g_log at its own vector, so each test starts with an empty log.
struct Jit : vxacc2_test::Fixture {
    std::vector<std::string> log;
    Jit() { g_log = &log; }
    // Runs body in a task after the managers are up.
    void run(const std::function<void()>& body) {
        ASSERT_TRUE(b.run([&] {
            // The resets come first so that no state is carried over from an earlier test; the
            // accelerator manager is registered only once RMAN is initialised. A failed assertion
            // here leaves the lambda before body runs.
            RMAN_reset();
            DSKT2_reset();
            DSKT2_initLocks();
            ASSERT_EQ(RMAN_init(), IRES_OK);
            IRESMAN_Params p = vxacc2_test::params();
            ASSERT_EQ(RMAN_register(&IRESMAN_VXACC2, &p), IRES_OK);
            body();
        }));
    }
    // Zeroes the instance before assignment, so its handle starts null. The default id of -1 gives
    // a handle that acquires late, while 0 reserves accelerator 0.
    static void make(TestAlg& t, IALG_Fxns* codec, const char* name, int32_t group, int32_t id = -1) {
        t = {};
        t.obj.fxns = codec;
        t.name = name;
        t.requestId = id;
        EXPECT_EQ(RMAN_assignResources(&t.obj, &g_ires, group), IRES_OK);
    }
    struct Got {
        uint32_t reload, cfg;
        std::vector<std::string> calls;
    };
    // The cfg argument goes in as this instance's configuration id and comes back as the previous
    // user's. Reload starts at 99, a value no test expects, so an acquire that never writes it is
    // noticed. Clearing the log limits calls to this one acquire.
    Got acquire(TestAlg& t, uint32_t cfg) {
        log.clear();
        Got g{99, cfg, {}};
        t.h->acquire(&t.obj, t.h, nullptr, &g.reload, &g.cfg);
        g.calls = log;
        return g;
    }
    static void release(TestAlg& t) { t.h->release(&t.obj, t.h); }
};

using V = std::vector<std::string>;

// Each cfgOut is the cfgIn of the step before: A2 brings 21 and gets back 12, then A1 brings 13
// and gets back 21. Reload is 0 for the same instance, 1 for another instance of the same codec,
// and 2 for another codec or the first use.
TEST_F(Jit, ReloadConfigurationIdAndContextSwitchAsSequences) {
    run([&] {
        TestAlg a1, a2, b1;
        make(a1, &g_codecA, "A1", 0);
        make(a2, &g_codecA, "A2", 0);
        make(b1, &g_codecB, "B1", 1);
        struct Step {
            TestAlg* who;
            uint32_t cfgIn;
            uint32_t reload, cfgOut;
            V calls;
        };
        const Step steps[] = {
            {&a1, 11, 2, 0, {"activate A1"}},                    // first acquire since start-up
            {&a1, 12, 0, 11, {}},                                // the same instance again
            {&a2, 21, 1, 12, {"deactivate A1", "activate A2"}},  // another instance of the codec
            {&a1, 13, 1, 21, {"deactivate A2", "activate A1"}},
            {&b1, 31, 2, 13, {"deactivate A1", "activate B1"}},  // another codec
            {&a1, 14, 2, 31, {"deactivate B1", "activate A1"}},
        };
        for (const Step& s : steps) {
            Got g = acquire(*s.who, s.cfgIn);
            EXPECT_EQ(g.reload, s.reload) << s.who->name << " " << s.cfgIn;
            EXPECT_EQ(g.cfg, s.cfgOut) << s.who->name << " " << s.cfgIn;
            EXPECT_EQ(g.calls, s.calls) << s.who->name << " " << s.cfgIn;
            EXPECT_EQ(s.who->h->id, 0);
            EXPECT_EQ(s.who->h->registerBaseAddress, 0xBA000000u);
            // Releasing does not deactivate: A1 is released after the second step, yet "deactivate
            // A1" is logged only when A2 acquires. That is why the second step expects no calls.
            release(*s.who);
        }
        EXPECT_EQ(_IRESMAN_VXACC2_state()->numFree, 1);
        // The last user (A1) is deleted: the next one reloads everything
        // and nothing is deactivated.
        EXPECT_EQ(RMAN_freeResources(&a1.obj, &g_ires, 0), IRES_OK);
        // B1 would have caused "deactivate A1" here had A1 still existed.
        Got g = acquire(b1, 32);
        EXPECT_EQ(g.reload, 2u);
        EXPECT_EQ(g.calls, V{"activate B1"});
        release(b1);
        // The group numbers must match those given to make: 0 for A2 and 1 for B1.
        RMAN_freeResources(&a2.obj, &g_ires, 0);
        RMAN_freeResources(&b1.obj, &g_ires, 1);
    });
}

// Reacquire succeeds only while the instance is still the last user. It then takes the accelerator
// without a context switch, and otherwise returns 0 and takes nothing.
TEST_F(Jit, Reacquire) {
    run([&] {
        TestAlg a1, b1, fresh;
        make(a1, &g_codecA, "A1", 0);
        make(b1, &g_codecB, "B1", 1);
        make(fresh, &g_codecA, "A3", 0);
        // Makes A1 the last user, and the release leaves the accelerator free but still holding
        // A1's context.
        acquire(a1, 1);
        release(a1);
        log.clear();
        EXPECT_EQ(a1.h->reacquire(&a1.obj, a1.h), 1u);
        EXPECT_EQ(_IRESMAN_VXACC2_state()->owner[0], VXACC2_JIT_OWNER);
        EXPECT_EQ(_IRESMAN_VXACC2_state()->numFree, 0);   // kept exact
        EXPECT_TRUE(log.empty());
        release(a1);
        EXPECT_EQ(_IRESMAN_VXACC2_state()->numFree, 1);
        // B1 becomes the last user, so A1's next reacquire must fail even though the accelerator
        // is free again.
        acquire(b1, 2);
        release(b1);
        EXPECT_EQ(a1.h->reacquire(&a1.obj, a1.h), 0u);
        EXPECT_EQ(fresh.h->reacquire(&fresh.obj, fresh.h), 0u);   // never acquired: id -1
        EXPECT_EQ(fresh.h->id, -1);
        // Release of a handle that holds nothing changes nothing.
        fresh.h->release(&fresh.obj, fresh.h);
        // Still 1, not 2: the failed reacquires took nothing, and the extra release was not
        // counted.
        EXPECT_EQ(_IRESMAN_VXACC2_state()->numFree, 1);
        EXPECT_EQ(_IRESMAN_VXACC2_state()->owner[0], VXACC2_FREE);
    });
}

TEST_F(Jit, AHandleThatIsNotLateAcquireIsLeftAlone) {
    run([&] {
        TestAlg p;
        make(p, &g_codecA, "P", 0, 0);   // accelerator 0 by id: reserved, not late
        ASSERT_EQ(p.h->lateAcquire, 0);
        // Marker values: if the call wrote either output, the 77 or 88 would be gone.
        uint32_t reload = 77, cfg = 88;
        IRESMAN_VXACC2_JITacquire(&p.obj, p.h, nullptr, &reload, &cfg);
        EXPECT_EQ(reload, 77u);
        EXPECT_EQ(cfg, 88u);
        EXPECT_TRUE(log.empty());
    });
}

// A task that asks while another holds the accelerator gets it only after
// the release, and lets go of its scratch group's lock meanwhile.
TEST_F(Jit, WaitingForTheAcceleratorYieldsTheScratchGroup) {
    run([&] {
        static TestAlg a1, b1;
        make(a1, &g_codecA, "A1", 0);
        make(b1, &g_codecB, "B1", 5);
        std::vector<std::string>& out = log;
        // A1 must hold the accelerator before the other task starts, or B1 would get it without
        // waiting.
        acquire(a1, 0);
        out.clear();
        // Shared by reference with the spawned task. The loop at the end waits for it, which keeps
        // these locals alive until that task has finished with them.
        bool done = false;
        // The expected log needs this task to run until it blocks in acquire before "A1 goes on"
        // is written.
        testing_board::spawn(3, [&] {
            // Group 5 is the one B1 was made with. The blocked acquire gives this lock up and
            // holds it again on return, so the single release below balances it.
            _DSKT2_acquireLock(5);   // inside its process call
            out.push_back("B1 asks");
            uint32_t reload, cfg = 0;
            b1.h->acquire(&b1.obj, b1.h, nullptr, &reload, &cfg);
            out.push_back("B1 acquired, reload " + std::to_string(reload));
            b1.h->release(&b1.obj, b1.h);
            _DSKT2_releaseLock(5);
            done = true;
        }, "B1 task");
        out.push_back("A1 goes on");
        // If B1 kept the lock while waiting, this call would block and A1 would never reach its
        // release, leaving both tasks stuck.
        _DSKT2_acquireLock(5);   // free while B1 waits for the accelerator
        out.push_back("group 5 free meanwhile");
        _DSKT2_releaseLock(5);
        out.push_back("A1 releases");
        release(a1);
        while (!done) Thalos_TaskSleep(1);
    });
    // "deactivate A1" follows "A1 releases" because the switch is made inside B1's acquire once
    // the accelerator is free. Reload is 2 because B1 belongs to another codec.
    EXPECT_EQ(log, (V{"B1 asks", "A1 goes on", "group 5 free meanwhile", "A1 releases", "deactivate A1", "activate B1",
                      "B1 acquired, reload 2"}));
}

} // namespace
