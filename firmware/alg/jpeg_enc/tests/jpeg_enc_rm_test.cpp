// The encoder core's resource contract against the firmware's own resource
// manager, whose generic single-holder plug-in serves the coprocessor's
// units (ids 10 to 14, waiting without time-out): the handles the core's
// records make, the order of its acquires and releases, what it gives back
// when an acquire or a handle fails, a unit that another client holds, and a
// picture coded on the manager's grants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "fake_platform.h"
#include "jpeg_enc_fixture.h"
#include "kbx.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "slpm.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace jpege_test {
namespace {
RM_ClientHandle* g_rmClient;
}  // namespace
// The provider's side (encode()) works with the client the test registered.
RM_ClientHandle* client() { return g_rmClient; }
}  // namespace jpege_test

// The board's power manager is the I2C tests' scripted fake (fake_platform),
// which also answers the power plug-in's constraint call.

namespace {

using namespace jpege_test;

const RM_RESOURCE_ID kUnits[5] = {14, 10, 13, 12, 11};  // the core's acquire order

// The ids offered to a waiting client, in the order the releases came.
std::vector<int> g_offers;
uint32_t log_offer(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle* h, void*, uint32_t) {
    if (c == RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE) g_offers.push_back(h->eResourceId);
    return 0;
}

// A client registered as the providers do (a 24-byte record, their own
// block as key), with a handle on each of the coprocessor's units.
struct OtherClient {
    RM_ClientParams params{};
    RM_ClientHandle* h = nullptr;
    std::map<int, RM_ResourceHandle*> res;
    RM_ResourceStatus status{};
    OtherClient() {
        params.nSize = sizeof params;
        params.pClientKey = this;
        EXPECT_EQ(RM_RegisterClient(&params, &h), RM_STATUS_SUCCESS);
        for (RM_RESOURCE_ID id : kUnits) {
            RM_ResourceParams rp{};
            rp.nSize = sizeof rp;
            rp.bBlocking = 1;
            rp.pCallback = log_offer;
            RM_ClientConfig cc{};
            cc.nSize = sizeof cc;
            cc.eResourceId = id;
            EXPECT_EQ(RM_GetResourceHandle(h, &rp, &cc, &res[id]), RM_STATUS_SUCCESS) << int(id);
        }
    }
    ~OtherClient() {
        for (auto& r : res) EXPECT_EQ(RM_FreeResourceHandle(h, r.second), RM_STATUS_SUCCESS) << r.first;
        EXPECT_EQ(RM_DeRegisterClient(h), RM_STATUS_SUCCESS);
    }
    // Queued on every unit: each release of one offers it here.
    void watch() {
        for (auto& r : res) EXPECT_EQ(RM_RequestNotification(h, r.second), RM_STATUS_SUCCESS) << r.first;
    }
    RM_STATUS acquire(int id) { return RM_AcquireResource(h, res[id], &status); }
    RM_STATUS release(int id) { return RM_ReleaseResource(h, res[id]); }
};

bool available(RM_RESOURCE_ID id) { return RM_SinglePlugin_GetData(id)->bAvailable == 1; }

// The core's handles by id.
RM_ResourceHandle* core_handle(const JPEG_ENC_PARAMS& p, int id) {
    switch (id) {
    case 14: return p.hResSimcop;
    case 10: return p.hResDma;
    case 13: return p.hResDct;
    case 12: return p.hResVlcd;
    default: return p.hResRot;
    }
}
// The ids whose core handle holds its unit, in the acquire order.
std::vector<int> core_holds(const JPEG_ENC_PARAMS& p) {
    std::vector<int> v;
    for (int id : kUnits)
        if (core_handle(p, id) && core_handle(p, id)->bAcquired) v.push_back(id);
    return v;
}

// The acquire of a core task of higher priority than the test body: it runs
// at once, up to its first wait; join() waits in board time for its result.
class AcquireTask {
public:
    explicit AcquireTask(JPEG_ENC_PARAMS* p) {
        Thalos_SemaphoreConstruct(&done_, 0, Thalos_SemMode_COUNTING);
        testing_board::spawn(6, [this, p] {
            result_ = JPEG_AcquireResource(p, client());
            returned_ = true;
            Thalos_SemaphorePost(&done_);
        }, "jpeg acquire");
    }
    ~AcquireTask() { Thalos_SemaphoreDestruct(&done_); }
    bool returned() const { return returned_; }
    int32_t join() {
        Thalos_SemaphorePend(&done_, THALOS_WAIT_FOREVER);
        return result_;
    }

private:
    Thalos_Semaphore done_;
    int32_t result_ = 0;
    bool returned_ = false;
};

class RealRmTest : public testing::Test {
protected:
    // Runs f with a fresh manager and the core's client registered (as the
    // provider registers it: a 24-byte record, its block as key); at the end
    // the client must have no handle left, or its deregistration fails.
    void run(std::function<void()> f) {
        b.run([&] {
            RM_TestReset();
            RM_PluginUtil_TestReset();
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            static uint8_t providerBlock[64];
            RM_ClientParams cp{};
            cp.nSize = sizeof cp;
            cp.pClientKey = providerBlock;
            ASSERT_EQ(RM_RegisterClient(&cp, &g_rmClient), RM_STATUS_SUCCESS);
            g_offers.clear();
            f();
            EXPECT_EQ(g_rmClient->nNumResources, 0u);
            EXPECT_EQ(RM_DeRegisterClient(g_rmClient), RM_STATUS_SUCCESS);
            g_rmClient = nullptr;
            EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
        });
    }
    // A record opened on the real manager.
    void open(JPEG_ENC_PARAMS* p, const Geometry& g) {
        static uint32_t steps[9];
        memset(p, 0, sizeof *p);
        JPEG_resetForTest_P();
        fill_record(p, g, steps);
        ASSERT_EQ(JPEG_init(p, client()), JPEG_ENC_SOK);
    }
    std::string console() {
        Kbx_SystemFlush();
        return b.console();
    }
    i2c_test::FwBoard b;
};

// ---- the handles the core's records make ------------------------------------------------------

TEST_F(RealRmTest, HandlesCarryTheCoreRecords) {
    run([this] {
        OtherClient other;  // its handles make the plug-ins' data, kept until RM_DeInit
        const uint32_t live = VKMM_OSAL_GetMemCounter();
        JPEG_ENC_PARAMS p;
        open(&p, {256, 64, 0, 0});
        // one handle per unit, in the order init opens them, each as the
        // 28-byte parameter block and 20-byte request block asked for it
        ASSERT_EQ(client()->nNumResources, 5u);
        for (int i = 0; i < 5; ++i) {
            RM_ResourceHandle* h = client()->hResourceHandle[i];
            SCOPED_TRACE(int(kUnits[i]));
            ASSERT_EQ(h, core_handle(p, kUnits[i]));
            EXPECT_EQ(h->eResourceId, kUnits[i]);
            EXPECT_EQ(h->hClientHandle, client());
            EXPECT_EQ(h->bBlocking, 1u);
            EXPECT_EQ(h->pAppData, nullptr);
            EXPECT_EQ(h->nPriority, 0u);
            EXPECT_EQ(h->nOption, 0u);
            EXPECT_EQ(h->pCallback, &JPEG_ResourceCallback);
            EXPECT_EQ(h->bRegistered, 1u);
            EXPECT_EQ(h->bAcquired, 0u);
        }
        EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        EXPECT_EQ(client()->nNumResources, 0u) << "every handle freed";
        EXPECT_EQ(p.hResSimcop, nullptr);
        EXPECT_EQ(p.hResRot, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), live) << "handles and unit objects freed";
    });
}

// ---- acquire and release ------------------------------------------------------------------------

// Every rotation: the units held after the acquire, and the order of the
// releases as the manager offers them to a waiting client.
TEST_F(RealRmTest, AcquireAndReleaseInOrder) {
    run([this] {
        OtherClient other;
        other.watch();
        for (int rot : {0, 90, 180, 270}) {
            SCOPED_TRACE(rot);
            JPEG_ENC_PARAMS p;
            open(&p, {256, 64, 0, rot});
            ASSERT_EQ(JPEG_AcquireResource(&p, client()), JPEG_ENC_SOK);
            std::vector<int> want = {14, 10, 13, 12};
            if (rot) want.push_back(11);
            EXPECT_EQ(core_holds(p), want);
            for (int id : kUnits) EXPECT_EQ(available(RM_RESOURCE_ID(id)), !rot && id == 11) << id;
            g_offers.clear();
            ASSERT_EQ(JPEG_ReleaseResource(&p, client()), JPEG_ENC_SOK);
            EXPECT_EQ(g_offers, rot ? (std::vector<int>{13, 12, 11, 10, 14}) : (std::vector<int>{13, 12, 10, 14}));
            EXPECT_TRUE(core_holds(p).empty());
            for (int id : kUnits) EXPECT_TRUE(available(RM_RESOURCE_ID(id))) << id;
            EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        }
    });
}

// A unit held by another client: the core takes the units ahead of it in
// its order, waits (these resources have no time-out) holding them, and
// completes once the other client releases it.
TEST_F(RealRmTest, UnitHeldByAnotherClientIsWaitedFor) {
    run([this] {
        OtherClient other;
        for (int i = 0; i < 5; ++i) {
            const int busy = kUnits[i];
            SCOPED_TRACE(busy);
            JPEG_ENC_PARAMS p;
            open(&p, {256, 64, 0, 90});
            ASSERT_EQ(other.acquire(busy), RM_STATUS_SUCCESS);
            {
                AcquireTask task(&p);
                EXPECT_FALSE(task.returned()) << "the core waits for the unit";
                EXPECT_EQ(core_holds(p), std::vector<int>(kUnits, kUnits + i)) << "the units ahead of it are held";
                for (int k = i + 1; k < 5; ++k) EXPECT_TRUE(available(kUnits[k])) << "not yet taken: " << int(kUnits[k]);
                ASSERT_EQ(other.release(busy), RM_STATUS_SUCCESS);
                EXPECT_EQ(task.join(), JPEG_ENC_SOK);
            }
            EXPECT_EQ(core_holds(p), std::vector<int>(kUnits, kUnits + 5));
            EXPECT_EQ(p.ResStatus[i].bHolderChanged, 1u) << "the unit comes from another holder";
            ASSERT_EQ(JPEG_ReleaseResource(&p, client()), JPEG_ENC_SOK);
            // the other client gets the unit at once now
            ASSERT_EQ(other.acquire(busy), RM_STATUS_SUCCESS);
            EXPECT_EQ(other.release(busy), RM_STATUS_SUCCESS);
            EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        }
    });
}

// An acquire the manager refuses (here: a unit the core's own handle
// already holds, which the manager answers with "already acquired"): the
// core gives back, in reverse, what it took in this call, keeps what it did
// not take, and returns 770.
TEST_F(RealRmTest, RefusedAcquireGivesBackWhatItTook) {
    run([this] {
        OtherClient other;
        other.watch();
        struct Case {
            int rotation, refused;
            std::vector<int> givenBack;
        };
        const Case cases[] = {
            {0, 14, {}},
            {0, 12, {13, 10, 14}},
            {90, 11, {12, 13, 10, 14}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.refused);
            JPEG_ENC_PARAMS p;
            open(&p, {256, 64, 0, c.rotation});
            RM_ResourceStatus st{};
            ASSERT_EQ(RM_AcquireResource(client(), core_handle(p, c.refused), &st), RM_STATUS_SUCCESS);
            g_offers.clear();
            EXPECT_EQ(JPEG_AcquireResource(&p, client()), JPEG_ENC_ERM);
            EXPECT_EQ(g_offers, c.givenBack);
            EXPECT_EQ(core_holds(p), std::vector<int>{c.refused}) << "only the grant made before the call";
            for (int id : kUnits) EXPECT_EQ(available(RM_RESOURCE_ID(id)), id != c.refused) << id;
            ASSERT_EQ(RM_ReleaseResource(client(), core_handle(p, c.refused)), RM_STATUS_SUCCESS);
            // nothing is left held: the next picture acquires everything
            ASSERT_EQ(JPEG_AcquireResource(&p, client()), JPEG_ENC_SOK);
            ASSERT_EQ(JPEG_ReleaseResource(&p, client()), JPEG_ENC_SOK);
            EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        }
        EXPECT_NE(console().find("eRMStatus!=RM_STATUS_SUCCESS"), std::string::npos);
    });
}

// ---- handles that fail or are missing ------------------------------------------------------------

TEST_F(RealRmTest, InitFailureAndDeinitGiveHandlesBack) {
    run([this] {
        OtherClient other;  // its handles make the plug-ins' data, kept until RM_DeInit
        // the client already has four handles, so the manager refuses the
        // core's third (its limit is six): 10 and 14 go back
        std::vector<RM_ResourceHandle*> extra(4);
        for (int i = 0; i < 4; ++i) {
            RM_ResourceParams rp{};
            rp.nSize = sizeof rp;
            rp.bBlocking = 1;
            RM_ClientConfig cc{};
            cc.nSize = sizeof cc;
            cc.eResourceId = RM_RESOURCE_ID(15 + i);
            ASSERT_EQ(RM_GetResourceHandle(client(), &rp, &cc, &extra[i]), RM_STATUS_SUCCESS);
        }
        const uint32_t live = VKMM_OSAL_GetMemCounter();
        JPEG_ENC_PARAMS p{};
        JPEG_resetForTest_P();
        EXPECT_EQ(JPEG_init(&p, client()), JPEG_ENC_ERM);
        EXPECT_EQ(client()->nNumResources, 4u) << "the core's two handles freed";
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), live);
        EXPECT_EQ(p.hResSimcop, nullptr);
        EXPECT_EQ(p.hResDma, nullptr);
        EXPECT_EQ(p.Simcophndl, nullptr);
        for (RM_ResourceHandle* h : extra) ASSERT_EQ(RM_FreeResourceHandle(client(), h), RM_STATUS_SUCCESS);
        // the plug-ins kept nothing of the freed handles: a new init gets all
        open(&p, {256, 64, 0, 0});
        // deinit skips a null handle and frees the rest
        RM_ResourceHandle* vlcd = p.hResVlcd;
        p.hResVlcd = nullptr;
        EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        EXPECT_EQ(client()->nNumResources, 1u);
        ASSERT_EQ(client()->hResourceHandle[3], vlcd);
        EXPECT_EQ(RM_FreeResourceHandle(client(), vlcd), RM_STATUS_SUCCESS);
        // deinit before the release: the manager refuses to free the handles
        // of held units, which stay in the record until released
        open(&p, {256, 64, 0, 0});
        ASSERT_EQ(JPEG_AcquireResource(&p, client()), JPEG_ENC_SOK);
        EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_ERM);
        EXPECT_EQ(client()->nNumResources, 4u) << "the idle rotation unit's handle freed";
        EXPECT_EQ(p.hResRot, nullptr);
        EXPECT_EQ(core_holds(p), (std::vector<int>{14, 10, 13, 12}));
        ASSERT_EQ(JPEG_ReleaseResource(&p, client()), JPEG_ENC_SOK);
        EXPECT_EQ(JPEG_deinit(&p, client()), JPEG_ENC_SOK);
        for (int id : kUnits) EXPECT_TRUE(available(RM_RESOURCE_ID(id))) << id;
    });
}

// ---- a picture on the manager's grants ------------------------------------------------------------

TEST_F(RealRmTest, CodesAPictureOnTheManagersGrants) {
    Picture pic = make_picture(256, 64, 0);
    Encoded e;
    run([&] {
        setup_interrupts();
        e = encode(pic, Geometry{256, 64, 0, 90});
        for (int id : kUnits) EXPECT_TRUE(available(RM_RESOURCE_ID(id))) << "released: " << int(id);
    });
    ASSERT_EQ(e.status, 1) << b.console();
    const JPEG_ENC_PARAMS& r = e.record;
    Decoded d = decode(wrap(r, e.scan, r.nPaddedHeight, r.nPaddedWidth, 0, r.nRestartInterval));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0) << d.message;
    EXPECT_GE(psnr(d.pic.y, rotate(pic, 90).y), 35.0);
}

}  // namespace
