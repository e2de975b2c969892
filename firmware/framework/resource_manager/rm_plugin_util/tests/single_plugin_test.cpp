// The single-holder machinery, in board time: the accelerator's 1000 ms
// time-out (driven through its operations directly), a blocked acquire of a
// generic resource served at the holder's release, the release's callback
// to the best waiter, the statuses of its edge cases, and what happens when
// the semaphore holds a unit while the resource is held.
#include <gtest/gtest.h>

#include "rm_test_util.h"

using namespace rm_test;

TEST(SinglePlugin, HeldAcceleratorTimesOutAfter100Ticks) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_SinglePlugin_Init(RM_RESOURCE_MVXHD, &intf), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_SinglePlugin_GetData(RM_RESOURCE_MVXHD)->nTimeoutMs, 1000u);
        PluginHandle holder, other;
        ASSERT_EQ(holder.make(intf, RM_RESOURCE_MVXHD, 1), RM_STATUS_SUCCESS);
        ASSERT_EQ(other.make(intf, RM_RESOURCE_MVXHD, 9), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        trace(2);
        b.clear_console();
        uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(other.acquire(), RM_STATUS_ERROR_ACQUIRE_TIMEOUT);
        EXPECT_EQ(Thalos_ClockGetTicks() - t0, 100u);
        std::string out = b.console();
        EXPECT_NE(out.find("[WAR="), std::string::npos) << out;
        EXPECT_NE(out.find(" rm_plugin_util/src/rm_plugin_single_nonsharable:["), std::string::npos);
        EXPECT_NE(out.find("]:[RM]: Acquire for resource id::3 failed or timeout with 1000 ms\r\n"), std::string::npos);
        EXPECT_FALSE(other.handle.bAcquired);
        EXPECT_TRUE(holder.handle.bAcquired);
        // After the release the other client gets it at once.
        ASSERT_EQ(holder.release(), RM_STATUS_SUCCESS);
        t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(other.acquire(), RM_STATUS_SUCCESS);
        EXPECT_EQ(Thalos_ClockGetTicks(), t0);
        EXPECT_EQ(other.status.bHolderChanged, 1u);
        EXPECT_EQ(other.release(), RM_STATUS_SUCCESS);
        EXPECT_EQ(holder.free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(other.free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_SinglePlugin_DeInit(RM_RESOURCE_MVXHD), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_SinglePlugin_GetData(RM_RESOURCE_MVXHD), nullptr);
    });
}

// Through the API: a second client's acquire of id 7 blocks until the
// holder releases, then returns 0 with holder-changed 1; its next acquire
// after its own release has the flag 0.
TEST(SinglePlugin, BlockedAcquireIsServedAtRelease) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client a;
        ASSERT_EQ(a.reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle* ha = nullptr;
        ASSERT_EQ(a.get(RM_RESOURCE_RES7, &ha), RM_STATUS_SUCCESS);
        RM_ResourceStatus st{};
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(st.bHolderChanged, 1u);

        RM_STATUS first = 99, second = 99;
        uint32_t firstFlag = 99, secondFlag = 99, releasedAt = 0, gotAt = 0;
        Task t([&] {
            Client c;
            ASSERT_EQ(c.reg(), RM_STATUS_SUCCESS);
            RM_ResourceHandle* hc = nullptr;
            ASSERT_EQ(c.get(RM_RESOURCE_RES7, &hc, 1), RM_STATUS_SUCCESS);
            RM_ResourceStatus s{};
            first = RM_AcquireResource(c.h, hc, &s);
            gotAt = Thalos_ClockGetTicks();
            firstFlag = s.bHolderChanged;
            EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
            second = RM_AcquireResource(c.h, hc, &s);
            secondFlag = s.bHolderChanged;
            EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
            EXPECT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
            EXPECT_EQ(RM_DeRegisterClient(c.h), RM_STATUS_SUCCESS);
        });
        VKMM_OSAL_SleepTask(500);
        EXPECT_EQ(first, 99u);  // still waiting
        releasedAt = Thalos_ClockGetTicks();
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        t.join();
        EXPECT_EQ(first, RM_STATUS_SUCCESS);
        EXPECT_EQ(gotAt, releasedAt);
        EXPECT_EQ(firstFlag, 1u);
        EXPECT_EQ(second, RM_STATUS_SUCCESS);
        EXPECT_EQ(secondFlag, 0u);
        // Back with the first client: the holder changed again.
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(st.bHolderChanged, 1u);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        VKMM_OSAL_Free(a.h);
    });
}

// Waiters of priorities 5, 9 and 9 in slots 0 to 2: the release calls back
// slot 1 with condition 2 and every waiter stays on the list.
TEST(SinglePlugin, ReleaseCallsBestWaiterBack) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_SinglePlugin_Init(RM_RESOURCE_RES12, &intf), RM_STATUS_SUCCESS);
        PluginHandle holder, w[3];
        const uint32_t prio[3] = {5, 9, 9};
        ASSERT_EQ(holder.make(intf, RM_RESOURCE_RES12, 1), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(w[i].make(intf, RM_RESOURCE_RES12, prio[i]), RM_STATUS_SUCCESS);
            ASSERT_EQ(w[i].notify(), RM_STATUS_SUCCESS);
        }
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(RM_RESOURCE_RES12);
        EXPECT_EQ(d->hWaiting[1], &w[1].handle);
        calls().clear();
        ASSERT_EQ(holder.release(), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        EXPECT_EQ(calls()[0].hClient, &w[1].client);
        EXPECT_EQ(calls()[0].hResource, &w[1].handle);
        EXPECT_EQ(calls()[0].pAppData, &w[1]);
        EXPECT_EQ(calls()[0].nFifth, 0u);
        EXPECT_EQ(d->nWaiting, 3u);
        // A freed waiter leaves the list and is never called back.
        EXPECT_EQ(w[1].free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(d->nWaiting, 2u);
        calls().clear();
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.release(), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].hResource, &w[2].handle);
        RM_SinglePlugin_DeInit(RM_RESOURCE_RES12);
    });
}

TEST(SinglePlugin, EdgeStatuses) {
    RmBoard b;
    b.run([&] {
        trace(1);
        b.clear_console();
        RM_PluginInterface none{};
        EXPECT_EQ(RM_SinglePlugin_Init(RM_RESOURCE_IPU, &none), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
        EXPECT_EQ(base_image_test::first_missing_in_order(
                      b.console(), {"]:failed check: (nResIndex != -1)\r\n", "]:Bad Resource Name\r\n"}),
                  "");
        EXPECT_EQ(none.fpAcquire, nullptr);

        RM_PluginInterface intf{};
        ASSERT_EQ(RM_SinglePlugin_Init(RM_RESOURCE_RES13, &intf), RM_STATUS_SUCCESS);
        EXPECT_EQ(intf.fpUpdateRequest(nullptr, nullptr, nullptr), RM_STATUS_SUCCESS);
        EXPECT_TRUE(intf.fpDeInit == RM_SinglePlugin_DeInit);
        static PluginHandle h[RM_PLUGIN_MAX_CLIENTS + 1];
        for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i)
            ASSERT_EQ(h[i].make(intf, RM_RESOURCE_RES13, 1), RM_STATUS_SUCCESS);
        EXPECT_EQ(h[RM_PLUGIN_MAX_CLIENTS].make(intf, RM_RESOURCE_RES13, 1), RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED);
        // A second handle of one client.
        RM_ResourceHandle second{};
        second.eResourceId = RM_RESOURCE_RES13;
        RM_ResourceParams rp = resource_params(1);
        RM_ClientConfig cc = client_config(RM_RESOURCE_RES13);
        EXPECT_EQ(intf.fpGetHandle(&h[0].client, 0, &cc, &rp, &second), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ(intf.fpAcquire(&h[0].client, &second, &h[0].status), RM_STATUS_ERROR_CLIENT_NOT_FOUND);

        PluginHandle& a = h[0];
        EXPECT_EQ(a.release(), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        EXPECT_EQ(a.unnotify(), RM_STATUS_ERROR_WAITER_NOT_FOUND);
        ASSERT_EQ(a.acquire(), RM_STATUS_SUCCESS);
        EXPECT_EQ(a.acquire(), RM_STATUS_ERROR_ALREADY_ACQUIRED);  // would wait for itself
        EXPECT_EQ(a.notify(), RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED);
        EXPECT_EQ(a.unnotify(), RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED);
        EXPECT_EQ(a.free(), RM_STATUS_ERROR_FREE_WHILE_ACQUIRED);
        ASSERT_EQ(a.release(), RM_STATUS_SUCCESS);
        EXPECT_EQ(a.release(), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        // One handle may stand in the list more than once; 20 entries fit.
        for (uint32_t i = 0; i < RM_PLUGIN_MAX_WAITERS; ++i) ASSERT_EQ(h[1].notify(), RM_STATUS_SUCCESS);
        EXPECT_EQ(h[2].notify(), RM_STATUS_ERROR_MAX_WAITERS_REGISTERED);
        EXPECT_EQ(h[1].unnotify(), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_SinglePlugin_GetData(RM_RESOURCE_RES13)->nWaiting, RM_PLUGIN_MAX_WAITERS - 1);
        EXPECT_EQ(h[1].free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_SinglePlugin_GetData(RM_RESOURCE_RES13)->nWaiting, 0u);
        EXPECT_EQ(h[1].free(), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        RM_SinglePlugin_DeInit(RM_RESOURCE_RES13);
        EXPECT_EQ(a.acquire(), RM_STATUS_ERROR);  // no data any more
    });
}

// A unit in the semaphore while the resource is held (injected here; the
// release never leaves one) is settled without two holders or two units: a
// requester of lower priority is refused and gives it back; one of higher
// priority pre-empts, and the holder loses the resource (callback 3, its
// release 24), so a third client still waits its whole time-out.
TEST(SinglePlugin, UnitWhileHeldNeverMakesTwoHolders) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_SinglePlugin_Init(RM_RESOURCE_MVXHD, &intf), RM_STATUS_SUCCESS);
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(RM_RESOURCE_MVXHD);
        PluginHandle holder, low, high, third;
        ASSERT_EQ(holder.make(intf, RM_RESOURCE_MVXHD, 5), RM_STATUS_SUCCESS);
        ASSERT_EQ(low.make(intf, RM_RESOURCE_MVXHD, 5), RM_STATUS_SUCCESS);
        ASSERT_EQ(high.make(intf, RM_RESOURCE_MVXHD, 6), RM_STATUS_SUCCESS);
        ASSERT_EQ(third.make(intf, RM_RESOURCE_MVXHD, 1), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        VKMM_OSAL_ReleaseSemaphore(d->hSemaphore);

        calls().clear();
        EXPECT_EQ(low.acquire(), RM_STATUS_ERROR);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(d->hSemaphore), 1);
        EXPECT_TRUE(holder.handle.bAcquired);
        EXPECT_TRUE(calls().empty());

        EXPECT_EQ(high.acquire(), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
        EXPECT_EQ(calls()[0].hResource, &holder.handle);
        EXPECT_EQ(calls()[0].hClient, &holder.client);
        EXPECT_FALSE(holder.handle.bAcquired);
        EXPECT_TRUE(high.handle.bAcquired);
        EXPECT_EQ(high.status.bHolderChanged, 1u);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(d->hSemaphore), 0);

        EXPECT_EQ(holder.release(), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(d->hSemaphore), 0);
        uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(third.acquire(), RM_STATUS_ERROR_ACQUIRE_TIMEOUT);
        EXPECT_EQ(Thalos_ClockGetTicks() - t0, 100u);
        EXPECT_EQ(high.release(), RM_STATUS_SUCCESS);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(d->hSemaphore), 1);
        EXPECT_EQ(d->bAvailable, 1u);
        RM_SinglePlugin_DeInit(RM_RESOURCE_MVXHD);
    });
}
