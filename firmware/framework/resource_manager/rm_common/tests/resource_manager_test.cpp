// The front door: start and stop with its task, the client list, the six
// handles of a client, the statuses of the calls and their trace lines, and
// that any number of start/stop cycles with handles left behind leaves no
// object behind.
#include <gtest/gtest.h>

#include "rm_test_util.h"
#include "vkmm_osal_priv.h"

using namespace rm_test;

namespace {

// Every call but RM_Init, with records that would otherwise be good.
struct Everything {
    RM_ClientParams params{sizeof(RM_ClientParams), 0, nullptr, 0, 0, 0};
    RM_ClientHandle client{};
    RM_ResourceHandle handle{};
    RM_ResourceParams rp = resource_params(1);
    RM_ClientConfig cc = client_config(RM_RESOURCE_RES7);
    RM_ResourceStatus st{};
    RM_ResUpdateParam up{};

    std::vector<std::pair<const char*, RM_STATUS>> run(RM_ClientHandle* c, RM_ResourceHandle* h) {
        RM_ClientHandle* out = nullptr;
        RM_ResourceHandle* hout = nullptr;
        params.pClientKey = this;
        return {
            {"RegisterClient", RM_RegisterClient(&params, &out)},
            {"DeRegisterClient", RM_DeRegisterClient(c)},
            {"GetResourceHandle", RM_GetResourceHandle(c, &rp, &cc, &hout)},
            {"FreeResourceHandle", RM_FreeResourceHandle(c, h)},
            {"AcquireResource", RM_AcquireResource(c, h, &st)},
            {"ReleaseResource", RM_ReleaseResource(c, h)},
            {"UpdateResourceRequest", RM_UpdateResourceRequest(c, h, &up)},
            {"RequestNotification", RM_RequestNotification(c, h)},
        };
    }
};

void expect_all(const std::vector<std::pair<const char*, RM_STATUS>>& got, RM_STATUS want) {
    for (auto& [name, status] : got) EXPECT_EQ(status, want) << name;
}

} // namespace

// Before RM_Init and after RM_DeInit every call answers 31; a second RM_Init
// answers 7 and leaves the running instance as it was; a new RM_Init after
// RM_DeInit works.
TEST(ResourceManager, InitDeInitLifecycle) {
    RmBoard b;
    b.run([&] {
        Everything e;
        EXPECT_EQ(RM_DeInit(), RM_STATUS_ERROR_RM_NOT_INITIALIZED);
        expect_all(e.run(&e.client, &e.handle), RM_STATUS_ERROR_RM_NOT_INITIALIZED);

        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client a;
        ASSERT_EQ(a.reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle* h = nullptr;
        ASSERT_EQ(a.get(RM_RESOURCE_RES7, &h), RM_STATUS_SUCCESS);
        trace(1);
        b.clear_console();
        EXPECT_EQ(RM_Init(), RM_STATUS_ERROR_MULTIPLE_INSTANCES);
        EXPECT_NE(b.console().find("]:Resource Manager Already has an Instance, Now Quiting\r\n"), std::string::npos);
        trace(0, 0);
        // Unchanged: the client and its handle still work.
        RM_ResourceStatus st{};
        EXPECT_EQ(RM_AcquireResource(a.h, h, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(a.h, h), RM_STATUS_SUCCESS);

        ASSERT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        expect_all(e.run(a.h, h), RM_STATUS_ERROR_RM_NOT_INITIALIZED);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_ERROR_RM_NOT_INITIALIZED);

        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client c;
        EXPECT_EQ(c.reg(), RM_STATUS_SUCCESS);
        // The old client record is not the new list's.
        EXPECT_EQ(RM_DeRegisterClient(a.h), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        EXPECT_EQ(RM_DeRegisterClient(c.h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        VKMM_OSAL_Free(a.h);  // its owner keeps it after RM_DeInit
    });
}

// The RM task runs at priority 5: it runs at once when RM_Init is called from
// a task of priority 4, not before the caller blocks when that has priority
// 5. Its pipe line prints at trace level 4 only; RM_DeInit ends it through
// the exit command.
TEST(ResourceManager, TaskPriorityPipeLineAndExit) {
    for (int pri : {4, 5}) {
        SCOPED_TRACE("caller priority " + std::to_string(pri));
        RmBoard b;
        std::string atReturn, later, deinit;
        b.run([&] {
            trace(4);
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            atReturn = b.console();
            VKMM_OSAL_SleepTask(10);
            later = b.console();
            b.clear_console();
            ASSERT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
            deinit = b.console();
        }, pri);
        EXPECT_NE(atReturn.find("]:RM Pipe = "), std::string::npos) << atReturn;
        EXPECT_EQ(atReturn.find("I am in the task") != std::string::npos, pri == 4) << atReturn;
        EXPECT_NE(later.find("NAME = Corvan_RM_Task"), std::string::npos) << later;
        EXPECT_EQ(base_image_test::first_missing_in_order(later, {"]:\n I am in the task\r\n", "]:\n Waiting on msg\r\n"}),
                  "")
            << later;
        EXPECT_EQ(base_image_test::first_missing_in_order(
                      deinit, {"\n Received message \n\r\n", "]:RM_Exit\r\n", "]:\n Exiting task\r\n",
                               "]:\n Deleted Task \n\r\n"}),
                  "")
            << deinit;
    }
    RmBoard b;
    std::string out;
    b.run([&] {
        trace(3);
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        out = b.console();
        RM_DeInit();
    });
    EXPECT_EQ(out.find("RM Pipe"), std::string::npos) << out;
}

// Twenty clients fit, the 21st gets 10, a repeated key 6 even when the list
// is full; a client with a handle cannot leave (14), without it it can and
// the next registration takes its slot.
TEST(ResourceManager, ClientList) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        RM_ClientHandle fake{};
        fake.nSlotIndex = 3;
        EXPECT_EQ(RM_DeRegisterClient(&fake), RM_STATUS_ERROR_DEREGISTERCLIENT_NO_RESOURCES_REGISTERED);

        static Client clients[RM_MAX_CLIENTS + 1];
        for (uint32_t i = 0; i < RM_MAX_CLIENTS; ++i) {
            ASSERT_EQ(clients[i].reg(i), RM_STATUS_SUCCESS);
            EXPECT_EQ(clients[i].h->nSlotIndex, (int32_t)i);
            EXPECT_EQ(clients[i].h->pClientKey, &clients[i]);
            EXPECT_EQ(clients[i].h->nClientData, i);
        }
        trace(1);
        b.clear_console();
        EXPECT_EQ(clients[RM_MAX_CLIENTS].reg(), RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED);
        EXPECT_NE(b.console().find("]:RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED\r\n"), std::string::npos);
        b.clear_console();
        RM_ClientHandle* out = nullptr;
        EXPECT_EQ(RM_RegisterClient(&clients[4].params, &out), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_NE(b.console().find("]:Client is Already Registered \r\n"), std::string::npos);
        EXPECT_EQ(RM_DeRegisterClient(&fake), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        trace(0, 0);

        RM_ResourceHandle* h = nullptr;
        ASSERT_EQ(clients[4].get(RM_RESOURCE_RES9, &h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeRegisterClient(clients[4].h), RM_STATUS_ERROR_DEREGISTERCLIENT_RESOURCE_REGISTERED);
        EXPECT_EQ(RM_FreeResourceHandle(clients[4].h, h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeRegisterClient(clients[4].h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeRegisterClient(clients[7].h), RM_STATUS_SUCCESS);
        ASSERT_EQ(clients[RM_MAX_CLIENTS].reg(), RM_STATUS_SUCCESS);
        EXPECT_EQ(clients[RM_MAX_CLIENTS].h->nSlotIndex, 4);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
    });
}

// Handles: six per client (the seventh 11, after the plug-in undid its part),
// one per client and single-holder resource (6), unknown ids and ids whose
// plug-ins are not part of the firmware 9, another client's handle 9, null
// records 8, and a handle's fields.
TEST(ResourceManager, Handles) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client a, other;
        ASSERT_EQ(a.reg(), RM_STATUS_SUCCESS);
        ASSERT_EQ(other.reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle* h[7] = {};
        for (int i = 0; i < 6; ++i) ASSERT_EQ(a.get(RM_RESOURCE_RES7 + i, &h[i], 9), RM_STATUS_SUCCESS);
        EXPECT_EQ(h[0]->hClientHandle, a.h);
        EXPECT_EQ(h[0]->eResourceId, RM_RESOURCE_RES7);
        EXPECT_EQ(h[0]->nPriority, 9u);
        EXPECT_EQ(h[0]->pAppData, &a);
        EXPECT_EQ(h[0]->bRegistered, 1u);
        EXPECT_TRUE(h[0]->tPluginInterface.fpAcquire == RM_SinglePlugin_Acquire);  // (no reference to code: odd addresses)
        EXPECT_EQ(a.h->nNumResources, 6u);

        trace(1);
        b.clear_console();
        EXPECT_EQ(a.get(RM_RESOURCE_RES20, &h[6]), RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED);
        EXPECT_EQ(h[6], nullptr);
        EXPECT_NE(b.console().find("]:Error in GetResourcehandle, cleaned up plugin\r\n"), std::string::npos);
        RM_SinglePluginData* d20 = RM_SinglePlugin_GetData(RM_RESOURCE_RES20);
        ASSERT_NE(d20, nullptr);
        for (const auto& slot : d20->tClients) EXPECT_EQ(slot.hClient, nullptr);

        RM_ResourceHandle* second = nullptr;
        EXPECT_EQ(other.get(RM_RESOURCE_RES7, &second), RM_STATUS_SUCCESS);
        RM_ResourceHandle* twice = nullptr;
        EXPECT_EQ(other.get(RM_RESOURCE_RES7, &twice), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ(other.h->nNumResources, 1u);

        b.clear_console();
        // Ids without a row (the powered plug-ins of ids 1 to 6 and 29 to
        // 35 have their own tests).
        for (int id : {36, 37, 38, 255}) {
            RM_ResourceHandle* none = nullptr;
            EXPECT_EQ(other.get((RM_RESOURCE_ID)id, &none), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE) << id;
            EXPECT_EQ(none, nullptr);
        }
        std::string out = b.console();
        EXPECT_EQ(count_of(out, "]:failed check: resource_index != -1\r\n"), 4) << out;
        EXPECT_EQ(count_of(out, "]: - returning value 9 error: RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE\r\n"), 4);

        // Another client's handle.
        RM_ResourceStatus st{};
        RM_ResUpdateParam up{};
        b.clear_console();
        EXPECT_EQ(RM_AcquireResource(other.h, h[1], &st), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
        EXPECT_NE(b.console().find("]:failed check: resource_index < MAX_NO_RESOURCES\r\n"), std::string::npos);
        EXPECT_EQ(RM_ReleaseResource(other.h, h[1]), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
        EXPECT_EQ(RM_UpdateResourceRequest(other.h, h[1], &up), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
        EXPECT_EQ(RM_RequestNotification(other.h, h[1]), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
        EXPECT_EQ(RM_FreeResourceHandle(other.h, h[1]), RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);

        // Null records, in argument order.
        RM_ResourceParams rp = resource_params(1);
        RM_ClientConfig cc = client_config(RM_RESOURCE_RES8);
        RM_ResourceHandle* out8 = nullptr;
        RM_ClientHandle* cout = nullptr;
        b.clear_console();
        EXPECT_EQ(RM_RegisterClient(nullptr, &cout), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_NE(b.console().find("]:failed check: pClientParams != VKMM_OSAL_NULL\r\n"), std::string::npos);
        EXPECT_NE(b.console().find("]: - returning value 8 error: RM_STATUS_ERROR_INVALID_PARAMETER_PASSED\r\n"),
                  std::string::npos);
        EXPECT_EQ(RM_RegisterClient(&a.params, nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_DeRegisterClient(nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_GetResourceHandle(nullptr, &rp, &cc, &out8), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_GetResourceHandle(other.h, nullptr, &cc, &out8), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_GetResourceHandle(other.h, &rp, nullptr, &out8), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_GetResourceHandle(other.h, &rp, &cc, nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_AcquireResource(a.h, h[0], nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_UpdateResourceRequest(a.h, h[0], nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_ReleaseResource(nullptr, h[0]), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_RequestNotification(a.h, nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        // A record that is not a registered client.
        RM_ClientHandle stranger{};
        stranger.nSlotIndex = 0;
        EXPECT_EQ(RM_GetResourceHandle(&stranger, &rp, &cc, &out8), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        EXPECT_EQ(RM_AcquireResource(&stranger, h[0], &st), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        trace(0, 0);

        // Freeing an acquired handle is refused and the handle stays.
        ASSERT_EQ(RM_AcquireResource(a.h, h[0], &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, h[0]), RM_STATUS_ERROR_FREE_WHILE_ACQUIRED);
        EXPECT_EQ(a.h->nNumResources, 6u);
        EXPECT_EQ(RM_ReleaseResource(a.h, h[0]), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, h[0]), RM_STATUS_SUCCESS);
        EXPECT_EQ(a.h->nNumResources, 5u);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        VKMM_OSAL_Free(a.h);
        VKMM_OSAL_Free(other.h);
    });
}

// A non-blocking handle may be made, notified and freed; acquire, release
// and update refuse it with 1 and their error lines.
TEST(ResourceManager, NonBlockingHandle) {
    RmBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client a;
        ASSERT_EQ(a.reg(), RM_STATUS_SUCCESS);
        RM_ResourceHandle* h = nullptr;
        ASSERT_EQ(a.get(RM_RESOURCE_RES11, &h, 1, 0, 0), RM_STATUS_SUCCESS);
        RM_ResourceStatus st{};
        RM_ResUpdateParam up{};
        trace(1);
        b.clear_console();
        EXPECT_EQ(RM_AcquireResource(a.h, h, &st), RM_STATUS_ERROR);
        EXPECT_EQ(RM_ReleaseResource(a.h, h), RM_STATUS_ERROR);
        EXPECT_EQ(RM_UpdateResourceRequest(a.h, h, &up), RM_STATUS_ERROR);
        std::string out = b.console();
        EXPECT_EQ(base_image_test::first_missing_in_order(
                      out, {"[ERR=", "]:Non-Blocking Acquire for resource-id::11\r\n", "[ERR=",
                            "]:Error:: Non blocking not supported\r\n", "]:Non-Blocking Release for resource::11\r\n",
                            "]:Error:: Non blocking not supported\r\n",
                            "]:Non-Blocking UpdateResource for resource::11\r\n",
                            "]:Error:: Non blocking not supported\r\n"}),
                  "")
            << out;
        EXPECT_FALSE(h->bAcquired);
        EXPECT_EQ(RM_RequestNotification(a.h, h), RM_STATUS_SUCCESS);
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(RM_RESOURCE_RES11);
        EXPECT_EQ(d->nWaiting, 1u);
        EXPECT_EQ(d->hWaiting[0], h);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, h), RM_STATUS_SUCCESS);
        EXPECT_EQ(d->nWaiting, 0u);
        EXPECT_EQ(RM_DeRegisterClient(a.h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
    });
}

// Start/stop cycles with 0 to 6 handles per client left behind, some of them
// held and waiting: each RM_DeInit frees the handles, the plug-in blocks and
// every kernel object, the next cycle works, and the layer's live-block,
// mutex and semaphore counts end where they started.
TEST(ResourceManager, CyclesLeaveNothingBehind) {
    RmBoard b;
    b.run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        const uint32_t mutexes = VKMM_OSAL_MutexCount;
        const uint32_t sems = VKMM_OSAL_SemaphoreCount;
        static Client clients[2];
        for (int cycle = 0; cycle < 7; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            const RM_RESOURCE_ID ids[] = {RM_RESOURCE_RES0, RM_RESOURCE_RES7, RM_RESOURCE_RES25,
                                          RM_RESOURCE_RES24, RM_RESOURCE_RES28, RM_RESOURCE_RES8};
            for (Client& c : clients) {
                ASSERT_EQ(c.reg(), RM_STATUS_SUCCESS);
                for (int k = 0; k < cycle && k < 6; ++k) {
                    RM_ResourceHandle* h = nullptr;
                    ASSERT_EQ(c.get(ids[k], &h, 1, 0x1000), RM_STATUS_SUCCESS);
                    RM_ResourceStatus st{};
                    if (&c == &clients[0]) {
                        EXPECT_EQ(RM_AcquireResource(c.h, h, &st), RM_STATUS_SUCCESS);
                    } else {
                        EXPECT_EQ(RM_RequestNotification(c.h, h), RM_STATUS_SUCCESS);
                    }
                }
            }
            // Each handle was one more registration of its plug-in.
            ASSERT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
            for (int id = 0; id <= RM_RESOURCE_END; ++id) {
                EXPECT_EQ(RM_SinglePlugin_GetData((RM_RESOURCE_ID)id), nullptr) << id;
                EXPECT_EQ(RM_ImmediatePlugin_GetBlock((RM_RESOURCE_ID)id), nullptr) << id;
            }
            EXPECT_EQ(RM_BudgetPlugin_GetBlock()->pClients, nullptr);
            EXPECT_EQ(RM_BudgetPlugin_GetBlock()->nBudget, RM_BUDGET_BYTES);
            for (Client& c : clients) {
                EXPECT_EQ(c.h->nNumResources, 0u);
                VKMM_OSAL_Free(c.h);
            }
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
            EXPECT_EQ(VKMM_OSAL_MutexCount, mutexes);
            EXPECT_EQ(VKMM_OSAL_SemaphoreCount, sems);
        }
        EXPECT_EQ(hPluginMutexIPU, nullptr);
        EXPECT_EQ(hPluginMutexMVXHD, nullptr);
        EXPECT_EQ(hPluginMutexL3BUS, nullptr);
    });
}
