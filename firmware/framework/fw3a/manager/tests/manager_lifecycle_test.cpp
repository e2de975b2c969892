// The manager context and the algorithm lifecycle: two frameworks side by
// side, the camera name, the order of creation, a failing scene create,
// the deletion with a missing instance, and the release by resource mask.
#include <cstring>
#include <memory>

#include "manager_fixture.h"

namespace {

using namespace mgr_test;

// Paxel records of one flat grey level (10-bit) over a grid.
std::vector<StubAewbPaxel> flat_paxels(uint32_t n, uint32_t pixels, uint32_t level) {
    std::vector<StubAewbPaxel> p(n);
    for (auto& x : p) {
        // Each sum is cut to 16 bits, so level times pixels has to stay at or below 65535. At
        // level 600 that leaves room for 109 pixels per paxel.
        for (int k = 0; k < 4; ++k) x.acc[k] = uint16_t(level * pixels);
        x.unsaturated = pixels;
    }
    return p;
}

// One frame through a framework's exposure and white balance as the
// statistics processing will run them.
void run_frame(Framework& f, std::vector<StubAewbPaxel>& stats) {
    // The inputs keep the address of the caller's buffer as a 32-bit number, not a copy, so the
    // vector must stay alive and must not be resized while the entries run. Both families read the
    // same buffer.
    Cam3AManagerContext* m = f.m;
    m->exposure.input.statistics = uint32_t(uintptr_t(stats.data()));
    m->balance.input.statistics = uint32_t(uintptr_t(stats.data()));
    m->balance.plugin.entries.process(m->balance.plugin.handle, &m->balance.input, &m->balance.output);
    m->exposure.plugin.entries.process(m->exposure.plugin.handle, &m->exposure.input, &m->exposure.output);
}

// The body runs twice, on a new board each time, once per release order. Any state shared between
// the two frameworks would show up as a wrong name, count, line time or address.
TEST(ManagerLifecycle, TwoFrameworksKeepTheirOwnContextsInstancesAndCallRecordsInEitherReleaseOrder) {
    for (bool firstReleasedFirst : {true, false}) {
        SCOPED_TRACE(firstReleasedFirst ? "first released first" : "second released first");
        fwtest::Board b;
        b.run([&] {
            // Taken before either framework exists. The last check of the body compares against
            // it, so both releases together have to return what both builds took.
            size_t before = heap_free();
            Framework a, c;
            ASSERT_TRUE(a.make("left"));
            ASSERT_TRUE(c.make("right"));
            // Different windows and line times.
            a.m->hw.output = {0, 0, 640, 480};
            a.m->hw.lineTime = 3000;
            c.m->hw.output = {0, 0, 1280, 720};
            c.m->hw.lineTime = 1500;
            ASSERT_EQ(mng_start_balance_algorithm(a.m), 0);
            ASSERT_EQ(mng_start_exposure_algorithm(a.m), 0);
            ASSERT_EQ(mng_start_balance_algorithm(c.m), 0);
            ASSERT_EQ(mng_start_exposure_algorithm(c.m), 0);
            // The paxel count and the pixels per paxel are read from the exposure input after the
            // start calls, and they size the buffer. The two frameworks have different windows, so
            // each gets a buffer of its own.
            auto sa = flat_paxels(a.m->exposure.input.hCount * a.m->exposure.input.vCount,
                                  a.m->exposure.input.pixelsPerPaxel, 100);
            auto sc = flat_paxels(c.m->exposure.input.hCount * c.m->exposure.input.vCount,
                                  c.m->exposure.input.pixelsPerPaxel, 600);
            // Unequal frame counts on purpose: 3 against 1. A counter shared by the two would read
            // 4 instead.
            for (int k = 0; k < 3; ++k) run_frame(a, sa);
            run_frame(c, sc);

            EXPECT_NE(a.ae(), c.ae());
            EXPECT_NE(a.awb(), c.awb());
            EXPECT_NE(a.af(), c.af());
            EXPECT_STREQ(a.ae()->servers.cameraName, "left");
            EXPECT_STREQ(c.ae()->servers.cameraName, "right");
            EXPECT_EQ(a.ae()->frames, 3u);
            EXPECT_EQ(c.ae()->frames, 1u);
            // Each instance's control saw its own framework's line time.
            EXPECT_EQ(stub_call_last(&a.ae()->calls, STUB_CALL_CONTROL)->c, 3000u);
            EXPECT_EQ(stub_call_last(&c.ae()->calls, STUB_CALL_CONTROL)->c, 1500u);
            // And its own statistics.
            EXPECT_EQ(stub_call_last(&a.ae()->calls, STUB_CALL_PROCESS)->a, uint32_t(uintptr_t(sa.data())));
            EXPECT_EQ(stub_call_last(&c.ae()->calls, STUB_CALL_PROCESS)->a, uint32_t(uintptr_t(sc.data())));
            EXPECT_EQ(stub_call_last(&a.awb()->calls, STUB_CALL_PROCESS)->a, uint32_t(uintptr_t(sa.data())));

            Framework& first = firstReleasedFirst ? a : c;
            Framework& second = firstReleasedFirst ? c : a;
            // This release covers instances, connection and context, and it sets the framework's m
            // to null, so its accessors must not be used from here on.
            first.release();
            // The other framework runs on unharmed, with its own records.
            auto& s2 = firstReleasedFirst ? sc : sa;
            run_frame(second, s2);
            // One more frame after the other framework is gone: the right one goes from 1 to 2,
            // the left one from 3 to 4.
            EXPECT_EQ(second.ae()->frames, firstReleasedFirst ? 2u : 4u);
            EXPECT_STREQ(second.ae()->servers.cameraName, firstReleasedFirst ? "right" : "left");
            EXPECT_EQ(stub_call_last(&second.ae()->calls, STUB_CALL_PROCESS)->a, uint32_t(uintptr_t(s2.data())));
            second.release();
            EXPECT_EQ(heap_free(), before);
        });
    }
}

TEST(ManagerLifecycle, TheCameraNameIsStoredWithZerosToSixtyFourCharactersAndANullHalIsRefused) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        HalManager* hal = hai_manager_create();
        Cam3AManagerContext* m = mng_create_framework(hal, "cam0");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hal, hal);
        // The array initialiser fills the rest with zeros, so the comparison covers the 4 letters
        // and the 60 zero bytes behind them, not just the string.
        char want[64] = "cam0";
        EXPECT_EQ(memcmp(m->servers.cameraName, want, 64), 0);
        // Destroying the context leaves the HAL manager in place. The same one serves the next
        // create and is destroyed separately at the end.
        mng_destroy_framework(m);
        // 80 characters do not fit the 64-byte field: 63 are kept and the last byte stays the
        // terminating zero.
        std::string longName(80, 'x');
        m = mng_create_framework(hal, longName.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::string(m->servers.cameraName), std::string(63, 'x'));
        mng_destroy_framework(m);
        EXPECT_EQ(mng_create_framework(nullptr, "cam0"), nullptr);
        hai_manager_destroy(hal);
        con = b.console();
    });
    EXPECT_NE(con.find("MGR : NULL pointer "), std::string::npos);
}

TEST(ManagerLifecycle, CreationInitialisesThenCreatesTuningExposureBalanceFocusEffectsScenesInOrder) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        NotingHook hook;
        Framework f;
        // Stops after the connection, which leaves a gap to set the watched context and spoil the
        // configurations before creation runs.
        ASSERT_TRUE(f.make("cam", false));
        // Without a watched context the noting creates cannot look at the manager's state, and the
        // entries would lack the "after tuning defaults" and "with its four pointers" endings.
        watched() = f.m;
        // Garbage where the defaults go: creation writes them.
        memset(&f.m->exposure.config, 0x5A, sizeof f.m->exposure.config);
        memset(&f.m->focus.config, 0x5A, sizeof f.m->focus.config);
        f.m->scene.config.scene = 9;
        ASSERT_EQ(mng_create_algorithms(f.m), 0);
        // The first entry proves two orders at once: the tuning pointer was set and the mains
        // frequency already read 2, not the 0x5A filling, when the exposure create was called.
        EXPECT_EQ(log(), (std::vector<std::string>{"create exposure after tuning defaults", "create balance",
                                                   "control balance", "create focus with its four pointers",
                                                   "create effects", "create scenes"}));
        EXPECT_NE(f.m->tuning, nullptr);
        EXPECT_EQ(f.m->scene.config.scene, 2);
        EXPECT_EQ(f.m->focus.config.spotWeighting, 0x15FD5u);
        // Every block has its copy of the servers record.
        for (const Cam3ASysServers* s : {&f.m->exposure.servers, &f.m->balance.servers, &f.m->focus.servers,
                                         &f.m->effects.servers, &f.m->scene.servers})
            EXPECT_STREQ(s->cameraName, "cam");
        f.release();
    });
}

TEST(ManagerLifecycle, AFailingSceneCreateDeletesWhatWasMadeAndLeavesTheTablesConnected) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        NotingHook hook;
        // The noting create writes its log entry before it fails. The log therefore holds "create
        // scenes" although no scene instance exists, and no "delete scenes" may follow.
        fail_scene_create() = true;
        Framework f;
        ASSERT_TRUE(f.make("cam", false));
        // Measured with the connection already made, so the later comparison covers just what the
        // creation itself allocated.
        size_t before = heap_free();
        EXPECT_EQ(mng_create_algorithms(f.m), -1);
        // The clean-up runs in creation order, exposure first, and not in reverse. No context is
        // watched here, so the create entries have no endings.
        EXPECT_EQ(log(), (std::vector<std::string>{"create exposure", "create balance", "control balance",
                                                   "create focus", "create effects", "create scenes",
                                                   "delete exposure", "delete balance", "delete focus",
                                                   "delete effects"}));
        // The tuning instance went too: every byte the creation took is back.
        EXPECT_EQ(heap_free(), before);
        EXPECT_EQ(f.m->tuning, nullptr);
        // The entry tables survive the failure; just the instances and the tuning are taken down.
        EXPECT_NE(f.m->exposure.plugin.entries.create, nullptr);
        EXPECT_NE(f.m->scene.plugin.entries.create, nullptr);
        con = b.console();
        f.release();
    });
    EXPECT_NE(con.find("MGR : Can not create Scene algorithm\r\n"), std::string::npos);
    EXPECT_NE(con.find("MGR : Exit fail\r\n"), std::string::npos);
}

TEST(ManagerLifecycle, AFailingFocusCreateIsNotDeletedAgain) {
    fwtest::Board b;
    b.run([&] {
        NotingHook hook;
        // The noting focus create now makes an instance, frees it, and returns 1 with the freed
        // address still in the handle. A clean-up that went by a non-null handle alone would free
        // it a second time.
        fail_focus_create() = true;
        Framework f;
        ASSERT_TRUE(f.make("cam", false));
        size_t before = heap_free();
        EXPECT_EQ(mng_create_algorithms(f.m), -1);
        // Creation stops at the focus family, so effects and scenes are neither created nor
        // deleted, and no "delete focus" appears.
        EXPECT_EQ(log(), (std::vector<std::string>{"create exposure", "create balance", "control balance",
                                                   "create focus", "delete exposure", "delete balance"}));
        EXPECT_EQ(heap_free(), before);
        // The stale address has to be cleared, or a later destroy would take it for a live
        // instance.
        EXPECT_EQ(f.m->focus.plugin.handle, nullptr);
        f.release();
    });
}

TEST(ManagerLifecycle, DestroyWithANeverCreatedFocusDeletesTheOthersAndReturnsTheirSum) {
    fwtest::Board b;
    std::string con;
    int32_t r = 0;
    b.run([&] {
        trace_on();
        NotingHook hook;
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        // The focus instance never made.
        stub_af_delete(f.m->focus.plugin.handle);
        f.m->focus.plugin.handle = nullptr;
        // Drops the creation entries, so the comparison below sees the deletes alone.
        log().clear();
        delete_result() = 3;
        r = mng_destroy_algorithms(f.m);
        EXPECT_EQ(log(), (std::vector<std::string>{"delete exposure", "delete balance", "delete effects",
                                                   "delete scenes"}));
        con = b.console();
        // The algorithms bit is left out because the destroy above has already deleted the
        // instances. Calling release here would ask for them a second time.
        cam3a_free_resources(&f.h, CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
    });
    // Four deletes of 3 each and the tuning instance's 0.
    EXPECT_EQ(r, 12);
    EXPECT_NE(con.find("MGR : NULL pointer "), std::string::npos);
    EXPECT_NE(con.find(", but trying to deallocate...\r\n"), std::string::npos);
    EXPECT_NE(con.find("Exit fail\r\n"), std::string::npos);
}

TEST(ManagerLifecycle, ReleaseByMaskFreesOnlyTheNamedPartsAndANullHandleNothing) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        NotingHook hook;
        // Two marks: this one before anything is built, the next with the whole framework
        // standing. What is freed or kept at each step is judged between them.
        size_t empty = heap_free();
        Framework f;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        size_t full = heap_free();

        // A null handle: nothing freed.
        cam3a_free_resources(nullptr, 0x703);
        EXPECT_EQ(heap_free(), full);
        // Bits that name nothing here.
        cam3a_free_resources(&f.h, 0x3);
        EXPECT_EQ(heap_free(), full);
        // Six entries come from the creation: five creates and the balance control. A seventh
        // would mean that a release had deleted something.
        EXPECT_TRUE(log().size() == 6u);

        // Instances still alive; keep the tables to compare after 0x200.
        auto copyHolder = std::make_unique<Cam3AManagerContext>();
        Cam3AManagerContext& copy = *copyHolder;
        // A bytewise copy shares the instance and tuning pointers with the original. The instances
        // may be deleted through one of the two, never both.
        memcpy(&copy, m, sizeof copy);
        size_t instances = 0;
        {
            // What the instances and the tuning take: freed by 0x400 later.
            log().clear();
            // Frees the context and the HAL manager ahead of the instances. From here f.m points
            // to freed memory, so the rest of the test works through the copy.
            cam3a_free_resources(&f.h, 0x200);
            EXPECT_TRUE(log().empty());  // no instance deleted, no table touched
            EXPECT_EQ(f.h.manager, nullptr);
            EXPECT_EQ(f.h.hal, nullptr);
            instances = empty - heap_free();
        }
        // The context and the HAL manager are gone; the instances remain,
        // reachable through the copied tables.
        EXPECT_GT(heap_free(), full);
        EXPECT_EQ(copy.exposure.plugin.entries.del, hook.ae.del);
        // The noting deletes return 0 here, so the sum is 0, and the heap is back at its first
        // mark once the instances are gone.
        EXPECT_EQ(mng_destroy_algorithms(&copy), 0);
        EXPECT_EQ(heap_free(), empty);
        EXPECT_GT(instances, 0u);
        con = b.console();
    });
    EXPECT_NE(con.find("FW3A : Exit - invalid argument\r\n"), std::string::npos);
}

}  // namespace
