// Random get-handle, acquire, release, notification and free-handle from
// four tasks of different priorities, on ids 7 and 8 (waiting holders), 25
// (immediate, with pre-emption) through the API and on two instances of id
// 29 through its operations, checked against a reference of who holds what:
// never more than one effective holder per resource or instance, statuses
// as the reference predicts, and after everything is freed and RM_DeInit
// the semaphores, counts and the layer's memory back where they started.
//
// A task never waits while it holds a resource one can wait for, so the
// random sequences cannot deadlock.
#include <gtest/gtest.h>

#include <random>

#include "rm_test_util.h"
#include "vkmm_osal_priv.h"

using namespace rm_test;

namespace {

constexpr int kTasks = 4;
constexpr int kSteps = 120;
// Resources: 0 = id 7, 1 = id 8, 2 = id 25, 3 = id 29 instance 0, 4 = id 29 instance 1.
constexpr int kRes = 5;
const RM_RESOURCE_ID kIds[kRes] = {RM_RESOURCE_RES7, RM_RESOURCE_RES8, RM_RESOURCE_RES25, RM_RESOURCE_SDMA,
                                   RM_RESOURCE_SDMA};

struct Model;
Model* g_model;

struct Agent {
    int index = 0;
    Client client;               // ids 7, 8, 25
    PluginHandle multi[2];       // id 29, instances 0 and 1
    RM_ResourceHandle* h[kRes] = {};  // NULL while the agent has no handle
    int waits[kRes] = {};        // entries on the resource's waiting list
};

struct Model {
    RM_PluginInterface multiIntf{};
    Agent agents[kTasks];
    RM_ResourceHandle* holder[kRes] = {};  // the reference's effective holder
    int preemptions = 0, offers = 0, grants = 0, waited = 0;
    bool failed = false;

    int res_of(const RM_ResourceHandle* h) const {
        for (const Agent& a : agents)
            for (int r = 0; r < kRes; ++r)
                if (a.h[r] == h) return r;
        return -1;
    }
    // At most one handle with the acquired flag per resource; the agent's
    // own handles hold exactly what the reference says. (Another task may be
    // inside a call that has taken a resource and not yet told the
    // reference.)
    void check_holders(const Agent* self) {
        for (int r = 0; r < kRes; ++r) {
            int held = 0;
            for (Agent& a : agents)
                if (a.h[r] && a.h[r]->bAcquired) ++held;
            EXPECT_LE(held, 1) << "resource " << r;
            if (self && self->h[r]) {
                EXPECT_EQ(self->h[r]->bAcquired != 0, holder[r] == self->h[r]) << "resource " << r;
            }
        }
    }
};

uint32_t model_callback(RM_CALLBACK_CONDITION cond, RM_ClientHandle*, RM_ResourceHandle* h, void*, uint32_t fifth) {
    Model& m = *g_model;
    EXPECT_EQ(fifth, 0u);
    int r = m.res_of(h);
    EXPECT_GE(r, 0);
    if (cond == RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT) {
        EXPECT_EQ(r, 2);  // only the immediate resource pre-empts here
        EXPECT_EQ(m.holder[r], h);
        EXPECT_FALSE(h->bAcquired);
        m.holder[r] = nullptr;
        ++m.preemptions;
    } else {
        // (A waiter of higher priority blocked in acquire may already have
        // taken the resource inside the release that offers it.)
        EXPECT_EQ(cond, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        ++m.offers;
    }
    return 0;
}

bool holds_waitable(const Agent& a) {
    for (int r : {0, 1, 3, 4})
        if (a.h[r] && a.h[r]->bAcquired) return true;
    return false;
}

RM_STATUS get(Model& m, Agent& a, int r, uint32_t prio) {
    if (r < 3) {
        RM_ResourceParams p = resource_params(prio, model_callback, &a);
        RM_ClientConfig c = client_config(kIds[r]);
        return RM_GetResourceHandle(a.client.h, &p, &c, &a.h[r]);
    }
    PluginHandle& ph = a.multi[r - 3];
    RM_ResourceParams p = resource_params(prio, model_callback, &a);
    RM_ClientConfig c = client_config(RM_RESOURCE_SDMA, (uintptr_t)(r - 3));
    ph.handle = RM_ResourceHandle{};
    ph.handle.tPluginInterface = m.multiIntf;
    RM_STATUS s = m.multiIntf.fpGetHandle(&ph.client, 0, &c, &p, &ph.handle);
    if (s == RM_STATUS_SUCCESS) a.h[r] = &ph.handle;
    return s;
}

RM_ClientHandle* client_of(Agent& a, int r) { return r < 3 ? a.client.h : &a.multi[r - 3].client; }

void step(Model& m, Agent& a, std::mt19937& rng) {
    int r = (int)(rng() % kRes);
    RM_ResourceHandle* h = a.h[r];
    RM_ClientHandle* c = client_of(a, r);
    RM_PluginInterface& ops = h ? h->tPluginInterface : m.multiIntf;
    int op = (int)(rng() % 10);
    if (!h) {
        EXPECT_EQ(get(m, a, r, 1 + rng() % 5), RM_STATUS_SUCCESS);
        return;
    }
    RM_ResourceStatus st{};
    if (op < 4) {  // acquire
        bool waitable = r != 2;
        if (h->bAcquired) {
            EXPECT_EQ(r < 3 ? RM_AcquireResource(c, h, &st) : ops.fpAcquire(c, h, &st), RM_STATUS_ERROR_ALREADY_ACQUIRED);
            return;
        }
        if (waitable && holds_waitable(a)) return;  // never hold and wait
        RM_ResourceHandle* before = m.holder[r];
        if (waitable && before) ++m.waited;
        RM_STATUS s = r < 3 ? RM_AcquireResource(c, h, &st) : ops.fpAcquire(c, h, &st);
        if (r == 2) {
            if (a.waits[r] > 0) {
                EXPECT_EQ(s, RM_STATUS_ERROR_ALREADY_ACQUIRED);
            } else if (before && before->nPriority >= h->nPriority) {
                EXPECT_EQ(s, RM_STATUS_ERROR);
                EXPECT_EQ(m.holder[r], before);
            } else {
                EXPECT_EQ(s, RM_STATUS_SUCCESS);
            }
        } else {
            EXPECT_EQ(s, RM_STATUS_SUCCESS);
        }
        if (s == RM_STATUS_SUCCESS) {
            EXPECT_EQ(m.holder[r], nullptr) << "two holders of resource " << r;
            EXPECT_TRUE(h->bAcquired);
            m.holder[r] = h;
            ++m.grants;
        }
    } else if (op < 7) {  // release
        bool mine = m.holder[r] == h;
        // The reference lets go first: a waiter of higher priority runs
        // inside this release.
        if (mine) m.holder[r] = nullptr;
        RM_STATUS s = r < 3 ? RM_ReleaseResource(c, h) : ops.fpRelease(c, h);
        EXPECT_EQ(s, mine ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
    } else if (op < 9) {  // notification
        if (a.waits[r] >= 3) return;
        RM_STATUS s = r < 3 ? RM_RequestNotification(c, h) : ops.fpRegisterNotify(c, h);
        if (h->bAcquired) {
            EXPECT_EQ(s, RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED);
        } else {
            EXPECT_EQ(s, RM_STATUS_SUCCESS);
            ++a.waits[r];
        }
    } else {  // free-handle
        bool held = h->bAcquired;
        RM_STATUS s = r < 3 ? RM_FreeResourceHandle(c, h) : ops.fpFreeHandle(c, h);
        EXPECT_EQ(s, held ? RM_STATUS_ERROR_FREE_WHILE_ACQUIRED : RM_STATUS_SUCCESS);
        if (!held) {
            a.h[r] = nullptr;
            a.waits[r] = 0;
        }
    }
}

void finish(Model& m, Agent& a) {
    for (int r = 0; r < kRes; ++r) {
        RM_ResourceHandle* h = a.h[r];
        if (!h) continue;
        RM_ClientHandle* c = client_of(a, r);
        if (m.holder[r] == h) {
            m.holder[r] = nullptr;
            EXPECT_EQ(r < 3 ? RM_ReleaseResource(c, h) : h->tPluginInterface.fpRelease(c, h), RM_STATUS_SUCCESS);
        }
        EXPECT_EQ(r < 3 ? RM_FreeResourceHandle(c, h) : h->tPluginInterface.fpFreeHandle(c, h), RM_STATUS_SUCCESS);
        a.h[r] = nullptr;
        a.waits[r] = 0;
    }
    EXPECT_EQ(RM_DeRegisterClient(a.client.h), RM_STATUS_SUCCESS);
}

} // namespace

TEST(ResourceModel, RandomSequencesAgreeWithTheReference) {
    RmBoard b;
    b.run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        const uint32_t mutexes = VKMM_OSAL_MutexCount;
        const uint32_t sems = VKMM_OSAL_SemaphoreCount;
        int preemptions = 0, offers = 0, waited = 0;
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            static Model m;
            m = Model{};
            g_model = &m;
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            ASSERT_EQ(RM_MultiPlugin_Init(RM_RESOURCE_SDMA, &m.multiIntf), RM_STATUS_SUCCESS);
            for (int i = 0; i < kTasks; ++i) {
                m.agents[i].index = i;
                ASSERT_EQ(m.agents[i].client.reg(), RM_STATUS_SUCCESS);
            }
            Task* tasks[kTasks];
            for (int i = 0; i < kTasks; ++i) {
                tasks[i] = new Task([i, seed] {
                    std::mt19937 rng(seed * 100 + i);
                    Agent& a = m.agents[i];
                    for (int s = 0; s < kSteps; ++s) {
                        step(m, a, rng);
                        m.check_holders(&a);
                        if (rng() % 3 == 0) VKMM_OSAL_SleepTask(10 * (1 + rng() % 3));
                    }
                    finish(m, a);
                }, 2 + i);
            }
            for (Task* t : tasks) {
                t->join();
                delete t;
            }
            m.check_holders(nullptr);
            for (int r = 0; r < kRes; ++r) EXPECT_EQ(m.holder[r], nullptr);
            for (RM_RESOURCE_ID id : {RM_RESOURCE_RES7, RM_RESOURCE_RES8}) {
                RM_SinglePluginData* d = RM_SinglePlugin_GetData(id);
                EXPECT_EQ(d->bAvailable, 1u);
                EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(d->hSemaphore), 1);
                EXPECT_EQ(d->nWaiting, 0u);
            }
            const RM_ImmediatePluginBlock* blk = RM_ImmediatePlugin_GetBlock(RM_RESOURCE_RES25);
            EXPECT_EQ(blk->hHolder, nullptr);
            EXPECT_EQ(blk->bAvailable, 1u);
            EXPECT_EQ(blk->nWaiting, 0u);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(RM_MultiPlugin_GetData(RM_RESOURCE_SDMA)[i].bAvailable, 1u);
            preemptions += m.preemptions;
            offers += m.offers;
            waited += m.waited;
            ASSERT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
            EXPECT_EQ(RM_MultiPlugin_GetData(RM_RESOURCE_SDMA), nullptr);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
            EXPECT_EQ(VKMM_OSAL_MutexCount, mutexes);
            EXPECT_EQ(VKMM_OSAL_SemaphoreCount, sems);
        }
        // The sequences exercised what they are meant to.
        EXPECT_GT(preemptions, 0);
        EXPECT_GT(offers, 0);
        EXPECT_GT(waited, 0);
    });
}
