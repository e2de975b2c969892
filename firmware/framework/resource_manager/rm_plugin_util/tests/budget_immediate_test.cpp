// Through the API: the budget of resource id 0 (grants while the size fits,
// refuses at once when it is spent, grants again after a release) and the
// immediate resources 25 to 28 (pre-emption of a lower priority, refusal of
// an equal one, 22 for a handle that holds or waits).
#include <gtest/gtest.h>

#include "rm_test_util.h"

using namespace rm_test;

// Plays one long scenario per plug-in on a simulated board, from RM_Init to RM_DeInit. The steps
// build on each other: each expectation relies on who holds or waits after the lines before it, so
// they cannot be reordered freely. Callbacks are read from a shared record, which is cleared just
// before a step whose callbacks are counted. Set-up steps use ASSERT, which leaves the lambda,
// because later lines need their handles.
TEST(BudgetPlugin, GrantsRefusesAndGrantsAfterRelease) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client a, c, d, big;
        for (Client* x : {&a, &c, &d, &big}) ASSERT_EQ(x->reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle *ha = nullptr, *hc = nullptr, *hd = nullptr, *hbig = nullptr;
        // The sizes are chosen so that the first and third use up the budget exactly (0x3000000 +
        // 0x1000000), while the second does not fit beside the first.
        ASSERT_EQ(a.get(RM_RESOURCE_RES0, &ha, 1, 0x3000000), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.get(RM_RESOURCE_RES0, &hc, 1, 0x2000000), RM_STATUS_SUCCESS);
        ASSERT_EQ(d.get(RM_RESOURCE_RES0, &hd, 1, 0x1000000), RM_STATUS_SUCCESS);
        // One byte more than the whole budget could never be granted, so it is refused when the
        // handle is requested, not at the acquire.
        EXPECT_EQ(big.get(RM_RESOURCE_RES0, &hbig, 1, RM_BUDGET_BYTES + 1), RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
        EXPECT_EQ(RM_BudgetPlugin_GetBlock()->tRecords[0].nSize, 0x3000000u);

        RM_ResourceStatus st{};
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(st.bHolderChanged, 1u);
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_ERROR_ALREADY_ACQUIRED);
        uint32_t t0 = Thalos_ClockGetTicks();
        // Only 0x1000000 is left and 0x2000000 is wanted. The unchanged tick count below shows
        // that the call did not sleep.
        EXPECT_EQ(RM_AcquireResource(c.h, hc, &st), RM_STATUS_ERROR);  // at once, no wait
        EXPECT_EQ(Thalos_ClockGetTicks(), t0);
        // Fits exactly, which also shows that the refused request took nothing from the budget.
        EXPECT_EQ(RM_AcquireResource(d.h, hd, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_BudgetPlugin_GetBlock()->nBudget, 0u);
        EXPECT_EQ(RM_RequestNotification(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_RequestNotification(a.h, ha), RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED);

        calls().clear();
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        EXPECT_EQ(calls()[0].hResource, hc);
        EXPECT_EQ(calls()[0].hClient, c.h);
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        // The handle still has its notification registered and is granted all the same, unlike in
        // the immediate plug-in below.
        EXPECT_EQ(RM_AcquireResource(c.h, hc, &st), RM_STATUS_SUCCESS);
        // The release left 0x3000000 free, and this grant takes 0x2000000 of it.
        EXPECT_EQ(RM_BudgetPlugin_GetBlock()->nBudget, 0x1000000u);
        EXPECT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_ERROR_FREE_WHILE_ACQUIRED);
        EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(d.h, hd), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_BudgetPlugin_GetBlock()->nBudget, RM_BUDGET_BYTES);
        for (auto [x, h] : {std::pair{&a, ha}, {&c, hc}, {&d, hd}}) {
            EXPECT_EQ(RM_FreeResourceHandle(x->h, h), RM_STATUS_SUCCESS);
            EXPECT_EQ(RM_DeRegisterClient(x->h), RM_STATUS_SUCCESS);
        }
        // This client's only request for a handle was refused, so there is nothing to free first.
        EXPECT_EQ(RM_DeRegisterClient(big.h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
    });
}

// Three clients share one id with priorities 3, 3 and 7, so that a single holder can be tested
// against both an equal and a greater one.
TEST(ImmediatePlugin, PreemptsLowerPriorityRefusesEqualOne) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client lo, same, hi;
        for (Client* x : {&lo, &same, &hi}) ASSERT_EQ(x->reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle *hlo = nullptr, *hsame = nullptr, *hhi = nullptr, *hother = nullptr;
        ASSERT_EQ(lo.get(RM_RESOURCE_RES26, &hlo, 3), RM_STATUS_SUCCESS);
        ASSERT_EQ(same.get(RM_RESOURCE_RES26, &hsame, 3), RM_STATUS_SUCCESS);
        ASSERT_EQ(hi.get(RM_RESOURCE_RES26, &hhi, 7), RM_STATUS_SUCCESS);
        ASSERT_EQ(lo.get(RM_RESOURCE_RES27, &hother, 1), RM_STATUS_SUCCESS);
        EXPECT_EQ(hlo->tPluginInterface.fpUpdateRequest, nullptr);

        RM_ResourceStatus st{};
        ASSERT_EQ(RM_AcquireResource(lo.h, hlo, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_AcquireResource(lo.h, hlo, &st), RM_STATUS_ERROR_ALREADY_ACQUIRED);
        // Another id of the family is a resource of its own.
        EXPECT_EQ(RM_AcquireResource(lo.h, hother, &st), RM_STATUS_SUCCESS);
        calls().clear();
        EXPECT_EQ(RM_AcquireResource(same.h, hsame, &st), RM_STATUS_ERROR);
        // A refused attempt must not disturb the holder: no callback, and its flag stays set.
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(hlo->bAcquired);

        // 7 is greater than 3, so the holder is displaced within this call and told by callback.
        EXPECT_EQ(RM_AcquireResource(hi.h, hhi, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(st.bHolderChanged, 1u);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
        EXPECT_EQ(calls()[0].hClient, lo.h);
        EXPECT_EQ(calls()[0].hResource, hlo);
        EXPECT_EQ(calls()[0].pAppData, &lo);
        EXPECT_EQ(calls()[0].nFifth, 0u);
        EXPECT_FALSE(hlo->bAcquired);
        // The displaced handle no longer owns anything; the next line checks that its refused
        // release left the new holder in place.
        EXPECT_EQ(RM_ReleaseResource(lo.h, hlo), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        EXPECT_EQ(RM_ImmediatePlugin_GetBlock(RM_RESOURCE_RES26)->hHolder, hhi);

        // A waiting handle may not acquire; the release calls it back.
        EXPECT_EQ(RM_RequestNotification(same.h, hsame), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_AcquireResource(same.h, hsame, &st), RM_STATUS_ERROR_ALREADY_ACQUIRED);
        calls().clear();
        EXPECT_EQ(RM_ReleaseResource(hi.h, hhi), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        EXPECT_EQ(calls()[0].hResource, hsame);
        // Another client may acquire although a waiter was just called back: the callback is an
        // offer, not a reservation.
        EXPECT_EQ(RM_AcquireResource(lo.h, hlo, &st), RM_STATUS_SUCCESS);
        // The previous holder was the client with priority 7, hence 1. When the same client
        // acquires again after its own release, the flag is 0.
        EXPECT_EQ(st.bHolderChanged, 1u);
        EXPECT_EQ(RM_ReleaseResource(lo.h, hlo), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_AcquireResource(lo.h, hlo, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(st.bHolderChanged, 0u);
        // Torn down while a handle is still held and the clients are registered, so the test frees
        // the client blocks itself afterwards.
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        for (Client* x : {&lo, &same, &hi}) VKMM_OSAL_Free(x->h);
    });
}
