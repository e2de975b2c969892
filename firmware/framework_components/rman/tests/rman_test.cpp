// The algorithm resource manager: registry, assignment and release.
#include "rman_fakes.h"

namespace {

using rfake::Codec;
using rfake::Mgr;

// Drives RMAN's registration, assignment and release against the fake managers and codec.
// with_rman() prepares the common case, two registered managers and a codec that wants one handle
// from each, and checks afterwards that no call came outside the gate; the registry tests set up
// their own managers. Instances are made-up addresses 16 bytes apart, so alg(1) is 0x1010. The
// fakes use them as map keys and never read through them.
IALG_Handle alg(uintptr_t n) { return reinterpret_cast<IALG_Handle>(0x1000 + 16 * n); }

// A board with RMAN initialised and a codec asking for managers A and B.
void with_rman(const std::function<void(Mgr& a, Mgr& b, Codec& c)>& body) {
    fake::on_board([&] {
        // The counter and the held handles are static and would otherwise carry over from an
        // earlier test.
        rfake::reset();
        Mgr a, b;
        rfake::bind<0>(a, "test.resource.a");
        rfake::bind<1>(b, "test.resource.b");
        Codec c;
        rfake::bind(c);
        // The descriptors point at the managers' own revisions, so both requests match; a test
        // that wants a mismatch replaces a descriptor in its body.
        c.descs = {{"test.resource.a", &a.rev}, {"test.resource.b", &b.rev}};
        // A failed ASSERT returns from this lambda, so the body does not run on a half-finished
        // setup.
        ASSERT_EQ(RMAN_init(), IRES_OK);
        ASSERT_EQ(RMAN_register(&a.fxns, nullptr), IRES_OK);
        ASSERT_EQ(RMAN_register(&b.fxns, nullptr), IRES_OK);
        body(a, b, c);
        EXPECT_EQ(rfake::outside_gate(), 0) << "a manager call or initResources outside RMAN's gate";
    });
}

TEST(Rman, InitAndExitAreCounted) {
    fake::on_board([] {
        EXPECT_EQ(RMAN_exit(), IRES_ENOINIT);
        EXPECT_EQ(RMAN_register(&IRESMAN_NULLRES, nullptr), IRES_ENOINIT);
        ASSERT_EQ(RMAN_init(), IRES_OK);
        EXPECT_EQ(_RMAN_slot(0), &IRESMAN_NULLRES);
        // The null resource in slot 0 already counts, so the index starts at 1.
        EXPECT_EQ(_RMAN_tableIndex(), 1);
        EXPECT_EQ(_RMAN_gate()->key, 0x524D414Eu);
        // Two inits now stand against the two exits below: the first leaves the registry working,
        // the second shuts the managers down.
        EXPECT_EQ(RMAN_init(), IRES_OK);
        EXPECT_EQ(RMAN_exit(), IRES_OK);
        // Still working after one of two exits.
        Mgr a;
        rfake::bind<0>(a, "test.resource.a");
        EXPECT_EQ(RMAN_register(&a.fxns, nullptr), IRES_OK);
        EXPECT_EQ(RMAN_exit(), IRES_OK);
        EXPECT_EQ(a.exits, 1);
        EXPECT_EQ(RMAN_register(&a.fxns, nullptr), IRES_ENOINIT);
        EXPECT_EQ(RMAN_exit(), IRES_ENOINIT);
        // A new start begins from an empty registry.
        ASSERT_EQ(RMAN_init(), IRES_OK);
        // The manager registered before the last exit had raised the index to 2; it has to be gone
        // now.
        EXPECT_EQ(_RMAN_tableIndex(), 1);
        EXPECT_EQ(RMAN_exit(), IRES_OK);
    });
}

TEST(Rman, RegistrationByNameAndMajorRevision) {
    struct Case {
        const char* what;
        IRES_ProtocolRevision first, second;
        bool sameTable;
        IRES_Status status;
        bool replaces;
    };
    // Name and major number together identify a protocol: 1.5.2 takes the place of 1.0.0, while
    // 2.0.0 gets a slot beside it.
    const Case cases[] = {
        {"the same table again", {1, 0, 0}, {1, 0, 0}, true, IRES_EEXISTS, false},
        {"another table, same major", {1, 0, 0}, {1, 5, 2}, false, IRES_OK, true},
        {"another major", {1, 0, 0}, {2, 0, 0}, false, IRES_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::on_board([&] {
            rfake::reset();
            Mgr m1, m2;
            rfake::bind<0>(m1, "test.resource", c.first);
            rfake::bind<1>(m2, "test.resource", c.second);
            ASSERT_EQ(RMAN_init(), IRES_OK);
            ASSERT_EQ(RMAN_register(&m1.fxns, nullptr), IRES_OK);
            IRESMAN_Fxns* second = c.sameTable ? &m1.fxns : &m2.fxns;
            EXPECT_EQ(RMAN_register(second, nullptr), c.status);
            // Registering the same table again must not initialise its manager a second time.
            EXPECT_EQ(m1.inits, 1);
            // A manager that is replaced has to be shut down, while the other two cases leave it
            // running.
            EXPECT_EQ(m1.exits, c.replaces ? 1 : 0);
            EXPECT_EQ(_RMAN_slot(1), c.replaces ? &m2.fxns : &m1.fxns);
            // The null resource and the first manager make 2. A repeat or a replacement adds no
            // slot; the other major makes it 3.
            EXPECT_EQ(_RMAN_tableIndex(), c.replaces || c.sameTable ? 2 : 3);
            EXPECT_EQ(rfake::outside_gate(), 0);
        });
    }
}

TEST(Rman, RegistrySlotsAreReusedAndBounded) {
    fake::on_board([] {
        rfake::reset();
        ASSERT_EQ(RMAN_init(), IRES_OK);
        static Mgr m[12];
        static const char* names[12] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11"};
        // The slot number is a template argument, so these calls cannot be folded into a loop.
        rfake::bind<0>(m[0], names[0]);
        rfake::bind<1>(m[1], names[1]);
        rfake::bind<2>(m[2], names[2]);
        rfake::bind<3>(m[3], names[3]);
        rfake::bind<4>(m[4], names[4]);
        rfake::bind<5>(m[5], names[5]);
        rfake::bind<6>(m[6], names[6]);
        rfake::bind<7>(m[7], names[7]);
        rfake::bind<8>(m[8], names[8]);
        rfake::bind<9>(m[9], names[9]);
        rfake::bind<10>(m[10], names[10]);
        rfake::bind<11>(m[11], names[11]);
        // Unregister, then register another protocol: the freed slot is taken.
        ASSERT_EQ(RMAN_register(&m[0].fxns, nullptr), IRES_OK);
        EXPECT_EQ(RMAN_unregister(&m[0].fxns), IRES_OK);
        EXPECT_EQ(m[0].exits, 1);
        EXPECT_EQ(RMAN_unregister(&m[0].fxns), IRES_ENOTFOUND);
        ASSERT_EQ(RMAN_register(&m[1].fxns, nullptr), IRES_OK);
        EXPECT_EQ(_RMAN_slot(1), &m[1].fxns);
        // The index marks the highest slot used, not the number of live managers, so reusing slot
        // 1 leaves it at 2.
        EXPECT_EQ(_RMAN_tableIndex(), 2);
        // Eleven managers fit (the null resource and ten more); a twelfth
        // is refused before its init and changes nothing.
        for (int i = 2; i <= 10; i++) ASSERT_EQ(RMAN_register(&m[i].fxns, nullptr), IRES_OK) << i;
        EXPECT_EQ(RMAN_register(&m[11].fxns, nullptr), IRES_ENORESOURCE);
        EXPECT_EQ(m[11].inits, 0);
        // Slot 0 and the managers 1 to 10 make 11; the refused one has not moved the index.
        EXPECT_EQ(_RMAN_tableIndex(), 11);
        EXPECT_EQ(RMAN_unregister(&m[5].fxns), IRES_OK);
        EXPECT_EQ(RMAN_register(&m[11].fxns, nullptr), IRES_OK);
        // Manager 1 took slot 1 and the others followed in order, so manager 5 had slot 5, the one
        // gap in a full registry.
        EXPECT_EQ(_RMAN_slot(5), &m[11].fxns);
        EXPECT_EQ(RMAN_exit(), IRES_OK);
    });
}

TEST(Rman, FailedAssignmentsGiveTheEarlierHandlesBack) {
    // Major 9 differs from the 1 that manager B has, so even B's own name is not found with it.
    static IRES_ProtocolRevision unknownMajor = {9, 0, 0};
    struct Case {
        const char* what;
        rfake::Desc second;
        IRES_Status status;
    };
    const Case cases[] = {
        {"a descriptor without revision", {"test.resource.b", nullptr}, IRES_EALGFXNS},
        {"a protocol nobody serves", {"test.resource.none", &unknownMajor}, IRES_ENOTFOUND},
        {"a revision nobody serves", {"test.resource.b", &unknownMajor}, IRES_ENOTFOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        with_rman([&](Mgr& a, Mgr& b, Codec& c) {
            // The first descriptor stays good, so A has granted a handle by the time the second
            // one fails. Without that there would be nothing to give back.
            c.descs[1] = k.second;
            EXPECT_EQ(RMAN_assignResources(alg(1), &c.fxns, 2), k.status);
            EXPECT_EQ(a.gets, 1);
            EXPECT_EQ(a.frees, 1);
            // B is never asked, not even where the descriptor names it.
            EXPECT_EQ(b.gets, 0);
            EXPECT_TRUE(rfake::held().empty());
            // A failed assignment must not leave the instance in the algorithm table.
            EXPECT_EQ(RMAN_getAlgIresFxns(alg(1)), nullptr);
        });
    }
}

TEST(Rman, AssignAndFreeKeepTheAlgorithmTable) {
    with_rman([](Mgr& a, Mgr& b, Codec& c) {
        ASSERT_EQ(RMAN_assignResources(alg(1), &c.fxns, 4), IRES_OK);
        EXPECT_EQ(RMAN_getAlgIresFxns(alg(1)), &c.fxns);
        // One handle from each of the two managers.
        EXPECT_EQ(rfake::held().size(), 2u);
        EXPECT_TRUE(c.yieldFxn == DSKT2_yield);
        auto* ya = static_cast<DSKT2_YieldArgs*>(c.yieldArgs);
        // The group number given to the assignment reaches the codec in its yield arguments.
        EXPECT_EQ(ya->groupId, 4);
        EXPECT_EQ(ya->yieldFlag, 0);
        EXPECT_EQ(RMAN_activateAllResources(alg(1), &c.fxns, 4), IRES_OK);

        // A second assignment: refused, its grant given back, the record gone.
        EXPECT_EQ(RMAN_assignResources(alg(1), &c.fxns, 4), IRES_EFAIL);
        EXPECT_EQ(RMAN_getAlgIresFxns(alg(1)), nullptr);
        // Both managers had granted a second handle before the refusal. Each now has two gets and
        // one free, so the first grant is still out.
        EXPECT_EQ(a.gets, 2);
        EXPECT_EQ(a.frees, 1);
        EXPECT_EQ(b.frees, 1);

        // Freeing removes the record even when the codec's de-init fails.
        ASSERT_EQ(RMAN_assignResources(alg(2), &c.fxns, 4), IRES_OK);
        c.deinitResult = IRES_EFAIL;
        // The codec's own IRES_EFAIL is reported as IRES_EALGFXNS. The plain IRES_EFAIL two checks
        // further down means that there was no record.
        EXPECT_EQ(RMAN_freeResources(alg(2), &c.fxns, 4), IRES_EALGFXNS);
        EXPECT_EQ(RMAN_getAlgIresFxns(alg(2)), nullptr);
        EXPECT_EQ(RMAN_freeResources(alg(2), &c.fxns, 4), IRES_EFAIL) << "no record left to remove";
        // This matches the single init of with_rman(), so it is the last exit and shuts both
        // managers down.
        EXPECT_EQ(RMAN_exit(), IRES_OK);
        EXPECT_EQ(a.exits, 1);
        EXPECT_EQ(b.exits, 1);
    });
}

TEST(Rman, AlgorithmTableHoldsThirtyTwoInstances) {
    with_rman([](Mgr&, Mgr&, Codec& c) {
        // Each manager grants 34 handles at most in this test, fewer than the 64 it owns, so no
        // handle repeats and the size of held() is exact.
        for (uintptr_t i = 0; i < 32; i++) ASSERT_EQ(RMAN_assignResources(alg(i), &c.fxns, -1), IRES_OK) << i;
        EXPECT_EQ(RMAN_assignResources(alg(32), &c.fxns, -1), IRES_ENORESOURCE);
        EXPECT_EQ(RMAN_getAlgIresFxns(alg(32)), nullptr);
        // 32 instances with two handles each make 64; a leak from the refused one would show as 65
        // or 66.
        EXPECT_EQ(rfake::held().size(), 64u) << "the refused grant is given back";
        for (uintptr_t i = 0; i < 32; i++) EXPECT_EQ(RMAN_getAlgIresFxns(alg(i)), &c.fxns) << i;
        // Instance 7 sits among the others, so this checks that a gap inside the table can be used
        // again and not just its end.
        EXPECT_EQ(RMAN_freeResources(alg(7), &c.fxns, -1), IRES_OK);
        EXPECT_EQ(RMAN_assignResources(alg(32), &c.fxns, -1), IRES_OK);
        // Instance 7 is already free. The remaining 32 have to return their pairs for held() to
        // end up empty.
        for (uintptr_t i = 0; i <= 32; i++) {
            if (i == 7) continue;
            EXPECT_EQ(RMAN_freeResources(alg(i), &c.fxns, -1), IRES_OK) << i;
        }
        EXPECT_TRUE(rfake::held().empty());
    });
}

} // namespace
