// The multiple-instance machinery, driven through the operations of id 29
// directly (the instance number in the client configuration's fifth word):
// instances held at once, a waiter on a held instance, one handle per
// client and instance, the release's callback, and pre-emption by another
// client of the holder's own task.
#include <gtest/gtest.h>

#include "rm_test_util.h"

using namespace rm_test;

TEST(MultiPlugin, InstancesAreHeldApartAndAWaiterIsServedAtRelease) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_MultiPlugin_Init(RM_RESOURCE_SDMA, &intf), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_MultiPlugin_GetMaxInstances(RM_RESOURCE_SDMA), 8u);
        EXPECT_EQ(RM_MultiPlugin_GetMaxInstances(RM_RESOURCE_I2C), 4u);
        EXPECT_EQ(RM_MultiPlugin_GetMaxInstances(RM_RESOURCE_RES7), 0u);
        static PluginHandle a, c, second;
        ASSERT_EQ(a.make(intf, RM_RESOURCE_SDMA, 1, 0), RM_STATUS_SUCCESS);
        EXPECT_EQ(a.handle.nInstance, 0u);
        ASSERT_EQ(a.acquire(), RM_STATUS_SUCCESS);

        // The same client on instance 1 too, but not twice on instance 0.
        RM_ResourceParams rp = resource_params(1);
        RM_ClientConfig on0 = client_config(RM_RESOURCE_SDMA, 0), on1 = client_config(RM_RESOURCE_SDMA, 1),
                        on8 = client_config(RM_RESOURCE_SDMA, 8);
        second.handle.tPluginInterface = intf;
        EXPECT_EQ(intf.fpGetHandle(&a.client, 0, &on0, &rp, &second.handle), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ(intf.fpGetHandle(&a.client, 0, &on8, &rp, &second.handle), RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED);
        ASSERT_EQ(intf.fpGetHandle(&a.client, 0, &on1, &rp, &second.handle), RM_STATUS_SUCCESS);
        EXPECT_EQ(second.handle.nInstance, 1u);

        RM_STATUS other = 99, waiter = 99;
        Task t1([&] {
            PluginHandle h;
            ASSERT_EQ(h.make(intf, RM_RESOURCE_SDMA, 1, 1), RM_STATUS_SUCCESS);
            other = h.acquire();
            EXPECT_EQ(h.release(), RM_STATUS_SUCCESS);
            EXPECT_EQ(h.free(), RM_STATUS_SUCCESS);
        });
        t1.join();
        EXPECT_EQ(other, RM_STATUS_SUCCESS);  // instance 1 while 0 is held

        Task t2([&] {
            ASSERT_EQ(c.make(intf, RM_RESOURCE_SDMA, 1, 0), RM_STATUS_SUCCESS);
            waiter = c.acquire();
            EXPECT_EQ(c.release(), RM_STATUS_SUCCESS);
        });
        VKMM_OSAL_SleepTask(200);
        EXPECT_EQ(waiter, 99u);
        ASSERT_EQ(a.release(), RM_STATUS_SUCCESS);
        t2.join();
        EXPECT_EQ(waiter, RM_STATUS_SUCCESS);
        EXPECT_EQ(c.status.bHolderChanged, 1u);
        EXPECT_EQ(c.free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(a.free(), RM_STATUS_SUCCESS);
        EXPECT_EQ(intf.fpFreeHandle(&a.client, &second.handle), RM_STATUS_SUCCESS);
        RM_MultiPlugin_DeInit(RM_RESOURCE_SDMA);
        EXPECT_EQ(RM_MultiPlugin_GetData(RM_RESOURCE_SDMA), nullptr);
    });
}

TEST(MultiPlugin, ReleaseCallsBestWaiterBack) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_MultiPlugin_Init(RM_RESOURCE_SDMA, &intf), RM_STATUS_SUCCESS);
        PluginHandle holder, w2, w7, elsewhere;
        ASSERT_EQ(holder.make(intf, RM_RESOURCE_SDMA, 1, 3), RM_STATUS_SUCCESS);
        ASSERT_EQ(w2.make(intf, RM_RESOURCE_SDMA, 2, 3), RM_STATUS_SUCCESS);
        ASSERT_EQ(w7.make(intf, RM_RESOURCE_SDMA, 7, 3), RM_STATUS_SUCCESS);
        ASSERT_EQ(elsewhere.make(intf, RM_RESOURCE_SDMA, 9, 4), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        EXPECT_EQ(holder.notify(), RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED);
        ASSERT_EQ(w2.notify(), RM_STATUS_SUCCESS);
        ASSERT_EQ(w7.notify(), RM_STATUS_SUCCESS);
        ASSERT_EQ(elsewhere.notify(), RM_STATUS_SUCCESS);
        calls().clear();
        ASSERT_EQ(holder.release(), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        EXPECT_EQ(calls()[0].hResource, &w7.handle);
        EXPECT_EQ(holder.release(), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        EXPECT_EQ(w2.unnotify(), RM_STATUS_SUCCESS);
        EXPECT_EQ(w2.unnotify(), RM_STATUS_ERROR_WAITER_NOT_FOUND);
        RM_MultiPlugin_DeInit(RM_RESOURCE_SDMA);
    });
}

// Two clients of one task on one instance: the second task-level entry of
// the instance mutex is settled so that it is held once per holder. A
// refused acquire and a pre-empting one both leave the instance to a task
// of its own as soon as the effective holder releases.
TEST(MultiPlugin, PreemptionInTheHoldersTaskKeepsTheInstanceUsable) {
    RmBoard b;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_MultiPlugin_Init(RM_RESOURCE_GPTIMER, &intf), RM_STATUS_SUCCESS);
        PluginHandle holder, low, high;
        ASSERT_EQ(holder.make(intf, RM_RESOURCE_GPTIMER, 4, 2), RM_STATUS_SUCCESS);
        ASSERT_EQ(low.make(intf, RM_RESOURCE_GPTIMER, 4, 2), RM_STATUS_SUCCESS);
        ASSERT_EQ(high.make(intf, RM_RESOURCE_GPTIMER, 8, 2), RM_STATUS_SUCCESS);
        ASSERT_EQ(holder.acquire(), RM_STATUS_SUCCESS);
        calls().clear();
        EXPECT_EQ(low.acquire(), RM_STATUS_ERROR);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(high.acquire(), RM_STATUS_SUCCESS);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].eCondition, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
        EXPECT_EQ(calls()[0].hResource, &holder.handle);
        EXPECT_FALSE(holder.handle.bAcquired);
        EXPECT_EQ(holder.release(), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        ASSERT_EQ(high.release(), RM_STATUS_SUCCESS);

        // Another task gets the instance at once (it would wait for ever on
        // a mutex left held).
        bool got = false;
        RM_STATUS st = 99;
        Task t([&] {
            PluginHandle h;
            ASSERT_EQ(h.make(intf, RM_RESOURCE_GPTIMER, 1, 2), RM_STATUS_SUCCESS);
            st = h.acquire();
            got = true;
            h.release();
            h.free();
        });
        EXPECT_TRUE(got);
        if (got) t.join();
        EXPECT_EQ(st, RM_STATUS_SUCCESS);
        RM_MultiPlugin_DeInit(RM_RESOURCE_GPTIMER);
    });
}

// A holder acquired by one task and released by another, as a camera's
// pins are when one remote-call worker opens the camera and another frees
// it: the release gives the instance back (a task-owned lock would halt the
// firmware here), the client waiting on it gets it, and it is free again
// after that client's release.
TEST(MultiPlugin, AHolderReleasedFromAnotherTaskGivesTheInstanceToItsWaiter) {
    RmBoard b;
    static RM_STATUS waited = 99, after = 99;
    b.run([&] {
        RM_PluginInterface intf{};
        ASSERT_EQ(RM_MultiPlugin_Init(RM_RESOURCE_GPIO, &intf), RM_STATUS_SUCCESS);
        static PluginHandle pin;
        ASSERT_EQ(pin.make(intf, RM_RESOURCE_GPIO, 2, 3), RM_STATUS_SUCCESS);
        RM_STATUS got = 99;
        Task opener([&] { got = pin.acquire(); });
        opener.join();
        ASSERT_EQ(got, RM_STATUS_SUCCESS);

        bool served = false;
        Task waiter([&] {
            PluginHandle h;
            ASSERT_EQ(h.make(intf, RM_RESOURCE_GPIO, 1, 3), RM_STATUS_SUCCESS);
            waited = h.acquire();
            served = true;
            EXPECT_EQ(h.release(), RM_STATUS_SUCCESS);
            EXPECT_EQ(h.free(), RM_STATUS_SUCCESS);
        });
        VKMM_OSAL_SleepTask(100);
        EXPECT_FALSE(served) << "the instance is held";

        // This task did not acquire the pin; it gives it back.
        EXPECT_EQ(pin.release(), RM_STATUS_SUCCESS);
        waiter.join();
        EXPECT_EQ(pin.free(), RM_STATUS_SUCCESS);

        Task later([&] {
            PluginHandle h;
            ASSERT_EQ(h.make(intf, RM_RESOURCE_GPIO, 1, 3), RM_STATUS_SUCCESS);
            after = h.acquire();
            EXPECT_EQ(h.release(), RM_STATUS_SUCCESS);
            EXPECT_EQ(h.free(), RM_STATUS_SUCCESS);
        });
        later.join();
        RM_MultiPlugin_DeInit(RM_RESOURCE_GPIO);
    });
    const sim::ProcStatus st = b.h.board.status(sim::kProcAppM3);
    EXPECT_FALSE(st.halted) << st.reason;
    EXPECT_EQ(waited, RM_STATUS_SUCCESS);
    EXPECT_EQ(after, RM_STATUS_SUCCESS);
}
