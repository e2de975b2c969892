// The null resource manager.
#include "rman_fakes.h"

namespace {

// Runs the null resource manager through init, one grant, its release and exit, with counting
// wrappers around the persistent allocator. The two parameter sets differ in their allocation
// function and share the free function, so the counters tell whose parameters a grant used.
int g_alloc1, g_alloc2, g_frees;
bool alloc1(IALG_MemRec* m, int32_t n) { g_alloc1++; return DSKT2_allocPersistent(m, n); }
bool alloc2(IALG_MemRec* m, int32_t n) { g_alloc2++; return DSKT2_allocPersistent(m, n); }
void free1(IALG_MemRec* m, int32_t n) { g_frees++; DSKT2_freePersistent(m, n); }

TEST(NullResource, InitExitAndHandles) {
    fake::on_board([] {
        g_alloc1 = g_alloc2 = g_frees = 0;
        IRESMAN_Params p1 = {sizeof p1, alloc1, free1}, p2 = {sizeof p2, alloc2, free1};
        EXPECT_STREQ(IRESMAN_NULLRES.getProtocolName(), "vk.sdo.fc.ires.examples.resources.nullres");
        EXPECT_EQ(IRESMAN_NULLRES.getProtocolRevision()->major, 1);
        ASSERT_EQ(IRESMAN_NULLRES.init(&p1), IRES_OK);
        // A second init that took over p2 would show up below as a g_alloc2 of 1.
        EXPECT_EQ(IRESMAN_NULLRES.init(&p2), IRES_EEXISTS);

        IRES_Status st = IRES_EFAIL;
        IRES_Handle h = IRESMAN_NULLRES.getHandles(nullptr, nullptr, 0, &st);
        ASSERT_EQ(st, IRES_OK);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h->getStaticProperties, nullptr);
        h->getStaticProperties(h, nullptr);
        EXPECT_EQ(g_alloc1, 1) << "the first init's functions stay";
        EXPECT_EQ(g_alloc2, 0);
        EXPECT_EQ(IRESMAN_NULLRES.freeHandles(nullptr, h, nullptr, 0), IRES_OK);
        EXPECT_EQ(g_frees, 1);

        EXPECT_EQ(IRESMAN_NULLRES.exit(), IRES_OK);
        EXPECT_EQ(IRESMAN_NULLRES.exit(), IRES_ENOINIT);
        // The status is preset to success, so the check below proves that getHandles writes the
        // error itself.
        st = IRES_OK;
        EXPECT_EQ(IRESMAN_NULLRES.getHandles(nullptr, nullptr, 0, &st), nullptr);
        EXPECT_EQ(st, IRES_ENORESOURCE);
        // The counter still stands at the one grant made before the exit.
        EXPECT_EQ(g_alloc1, 1) << "nothing allocated after exit";
        EXPECT_EQ(IRESMAN_NULLRES.freeHandles(nullptr, h, nullptr, 0), IRES_ENORESOURCE);
    });
}

} // namespace
