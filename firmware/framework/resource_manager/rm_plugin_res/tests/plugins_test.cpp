// The resource plug-ins through the resource manager's API, against the
// power-manager fake: the accelerator and SL2, processor performance and
// the L3 bus, the imaging subsystem, face detect and the sensors, DMA
// channels, timers, GPIO lines and I2C buses; and every plug-in against a
// fake that refuses its power-manager resource.
#include <cstring>

#include "res_test_util.h"

using namespace res_test;
using namespace rm_test;
using fake_pm::Op;

namespace {

// A client of the API with its handles.
struct Cl : Client {
    // The check is an EXPECT because the ASSERT macros return from the function they are in and
    // can't be used in a constructor.
    Cl() { EXPECT_EQ(reg(), RM_STATUS_SUCCESS); }
    // The address of the parameter record travels as an integer in the client's configuration. The
    // record has to live through this call but need not outlive it: the IPU test's records go out
    // of scope while their handles are still in use.
    RM_STATUS take(RM_RESOURCE_ID id, const void* params, RM_ResourceHandle** out, uint32_t priority = 1) {
        return get(id, out, priority, reinterpret_cast<uintptr_t>(params));
    }
};

// There is no null check here, so the id and number must name an existing record. The tests keep
// the reference across frees and later takes, which relies on the record staying at the same
// address while its contents change.
const RM_ResPowerRecord& rec(RM_RESOURCE_ID id, uint32_t n = 0) { return *RM_PluginRes_GetRecord(id, n); }

// The performance constraints sent, in Hz, in order.
V perf_sent(uint32_t resource) {
    // Message type 10, sent as well when a resource is powered down, is left out, and so are
    // entries with a different mask. Constraints that the fake refused are included, because it
    // logs them before it checks them.
    V out;
    for (const auto& e : fake_pm::log())
        if (e.op == Op::Constraint && e.resource == resource && e.mask == SLPM_CONSTRAINT_PERF && e.type == 11)
            out.push_back(e.v0);
    return out;
}

template <typename T>
T* pvt(RM_ResourceHandle* h) {
    // The cast is unchecked, so T must match what the plug-in put in its private block: the
    // accelerator and the L3 bus keep a copy of the parameter record there, while the IPU and DMA
    // blocks are read as plain words.
    return static_cast<T*>(h->tPluginInterface.pPluginPrivate);
}

}  // namespace

// ---- accelerator and SL2 -------------------------------------------------------------

TEST(AcceleratorPlugin, HandlesPowerAddAndWithdraw) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        // The third word is the MHz wanted and the fourth the latency. The MHz of the two handles
        // add up, 100 + 200 = 300, while the smaller latency wins, 10 against 1000000.
        RM_MvxhdResourceParams p100{16, 0, 100, 10}, p200{16, 0, 200, 1000000};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr, *twice = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &p100, &ha), RM_STATUS_SUCCESS);
        const RM_ResPowerRecord& r = rec(RM_RESOURCE_MVXHD);
        EXPECT_EQ(r.nUseCount, 1u);
        EXPECT_NE(r.hPower, 0u);
        ASSERT_NE(r.pSum, nullptr);
        ASSERT_NE(r.pLat, nullptr);
        EXPECT_EQ(r.pSum->nMax, 331);
        EXPECT_EQ(requests(), (V{5, 6, 7}));
        ASSERT_EQ(c.take(RM_RESOURCE_MVXHD, &p200, &hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{5, 6, 7}));  // only added
        EXPECT_EQ(r.pSum->Cur, 300);
        EXPECT_EQ(r.pLat->Cur, 10);

        // A second handle of one client: 6, nothing changed.
        uint32_t mem = VKMM_OSAL_GetMemCounter();
        // Both the log's length and the memory counter are taken before the refused call. Equal
        // values afterwards show that it sent nothing and freed whatever it had allocated on the
        // way to the refusal.
        size_t sent = fake_pm::log().size();
        EXPECT_EQ(a.take(RM_RESOURCE_MVXHD, &p100, &twice), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ(twice, nullptr);
        EXPECT_EQ(r.nUseCount, 2u);
        EXPECT_EQ(r.pSum->Cur, 300);
        EXPECT_EQ(fake_pm::log().size(), sent);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), mem);

        // Withdrawn by an update with flag 0.
        RM_ResUpdateParam up{sizeof up, 0, 0, nullptr};
        // With bActivate 0 no request record is needed. The handle's 200 MHz leave the total, 300
        // - 200 = 100, and its private copy falls back to 0 MHz and a latency of 1000000, so a
        // later update or free has nothing of the old request left to subtract.
        ASSERT_EQ(RM_UpdateResourceRequest(c.h, hc, &up), RM_STATUS_SUCCESS);
        EXPECT_EQ(r.pSum->Cur, 100);
        EXPECT_EQ(pvt<RM_MvxhdResourceParams>(hc)->nMHz, 0);
        EXPECT_EQ(pvt<RM_MvxhdResourceParams>(hc)->nLatency, 1000000);
        RM_MvxhdResourceParams again{16, 0, 200, 20};
        up.bActivate = 1;
        up.pResRequest = &again;
        ASSERT_EQ(RM_UpdateResourceRequest(c.h, hc, &up), RM_STATUS_SUCCESS);
        EXPECT_EQ(r.pSum->Cur, 300);

        // The total drops from 300 to the 200 MHz that the other handle asked for. The list
        // checked below is in Hz, one entry for each change of the sum: 100 MHz, 300, then 100
        // twice for the withdrawal, 100 and 300 for the new request, and 200 for this free.
        ASSERT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(r.pSum->Cur, 200);
        // get 100, get 200, update to 0 (out, in), update to 200 (out, in), free 100.
        EXPECT_EQ(perf_sent(5), (V{100000000, 300000000, 100000000, 100000000, 100000000, 300000000, 200000000}));
        // Clearing the log leaves just the final power-down in the text below. Its order matters:
        // a constraint sent after the release would name a handle that the fake no longer knows
        // and would fail with SLPM_E_HANDLE. The releases run 7, 6, 5, the reverse of the
        // requests.
        fake_pm::log().clear();
        ASSERT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(r.nUseCount, 0u);
        EXPECT_EQ(r.hPower, 0u);
        EXPECT_EQ(r.pSum, nullptr);
        EXPECT_EQ(r.pLat, nullptr);
        // The totals withdrawn before the accelerator goes.
        EXPECT_EQ(fake_pm::text(),
                  "con 5 m1 0 0 t11\ncon 5 m2 0 10 t11\ncon 5 m1 0 0 t10\ncon 5 m2 0 4294967295 t10\nrel 7\nrel 6\nrel 5\n");
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

TEST(AcceleratorPlugin, RefusedPowerUpLeavesNothingAndIsTriedAgain) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a;
        RM_MvxhdResourceParams p{16, 0, 100, 10};
        RM_ResourceHandle* h = nullptr;
        // The resource's own data is made at its first registration.
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &p, &h), RM_STATUS_SUCCESS);
        ASSERT_EQ(RM_FreeResourceHandle(a.h, h), RM_STATUS_SUCCESS);
        // This is done with no grant outstanding, since a reset would make the fake forget handles
        // that the power plug-in still holds. It also empties the log, so the request list at the
        // end of the test starts with the refused one.
        fake_pm::reset();
        // The baseline is taken after one complete take and free, because the first registration
        // allocates data that stays. Taken any earlier, that lasting block would look like a leak
        // in the failed attempt.
        uint32_t mem = VKMM_OSAL_GetMemCounter();
        fake_pm::refuse(SLPM_RES_IVAHD);
        EXPECT_EQ(a.take(RM_RESOURCE_MVXHD, &p, &h), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(a.h->nNumResources, 0u);
        const RM_ResPowerRecord& r = rec(RM_RESOURCE_MVXHD);
        EXPECT_EQ(r.nUseCount, 0u);
        EXPECT_EQ(r.hPower, 0u);
        EXPECT_EQ(r.pSum, nullptr);
        EXPECT_EQ(r.pLat, nullptr);
        // The generic plug-in enters the client before the power-up is tried, so the failure path
        // has to take that entry out again. A slot left behind would make the retry below fail as
        // already registered.
        for (const auto& slot : RM_SinglePlugin_GetData(RM_RESOURCE_MVXHD)->tClients) EXPECT_EQ(slot.hClient, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), mem);
        fake_pm::refuse(SLPM_RES_IVAHD, false);
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &p, &h), RM_STATUS_SUCCESS);
        // The first 5 is the refused request, which stops the sequence before 6 and 7 are asked
        // for. The retry then sends the whole sequence 5, 6, 7.
        EXPECT_EQ(requests(), (V{5, 5, 6, 7}));
        EXPECT_EQ(RM_FreeResourceHandle(a.h, h), RM_STATUS_SUCCESS);
    });
}

// A get-handle that fails after its MHz was added (here its latency is
// refused) takes the MHz back: the totals are those before it.
TEST(AcceleratorPlugin, FailedGetHandleTakesItsRequestBack) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        // The second record is well formed up to its latency of -1, which is refused after 150 MHz
        // were added to the 100 already there. The sum has to come back from 250 to 100.
        RM_MvxhdResourceParams good{16, 0, 100, 10}, bad{16, 0, 150, -1};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &good, &ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(c.take(RM_RESOURCE_MVXHD, &bad, &hc), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        const RM_ResPowerRecord& r = rec(RM_RESOURCE_MVXHD);
        EXPECT_EQ(r.nUseCount, 1u);
        EXPECT_EQ(r.pSum->Cur, 100);
        // Restoring the sum in memory is not enough: whatever was sent in between, the last
        // performance constraint that the power manager saw must be 100 MHz again.
        EXPECT_EQ(perf_sent(5).back(), 100000000u);
        // The same for the first handle: nothing stays powered.
        ASSERT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(c.take(RM_RESOURCE_MVXHD, &bad, &hc), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(r.nUseCount, 0u);
        EXPECT_EQ(r.pSum, nullptr);
        EXPECT_EQ(fake_pm::held(), 0u);
        // The power manager refusing the total: the same.
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &good, &ha), RM_STATUS_SUCCESS);
        // The accelerator is already powered here, so the second handle needs no new request. The
        // refusal therefore hits the constraint that carries the new total of 200 MHz, and the
        // handle's 100 MHz must be taken out again.
        fake_pm::refuse(SLPM_RES_IVAHD);
        EXPECT_EQ(c.take(RM_RESOURCE_MVXHD, &good, &hc), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(r.pSum->Cur, 100);
        EXPECT_EQ(r.nUseCount, 1u);
        // The fake's release ignores refusals but its constraints do not, so the refusal is lifted
        // before the free withdraws the totals.
        fake_pm::refuse(SLPM_RES_IVAHD, false);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
    });
}

TEST(AcceleratorPlugin, HeldAcceleratorTimesOutAfter1000Ms) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        RM_MvxhdResourceParams p{16, 0, 10, 10};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_MVXHD, &p, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_MVXHD, &p, &hc), RM_STATUS_SUCCESS);
        RM_ResourceStatus st{};
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        // The wait below runs in the same task that would have to release the accelerator, so
        // nothing can end it early. It lasts the whole time-out: 1000 ms at 10 ms a tick is 100
        // ticks.
        uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(RM_AcquireResource(c.h, hc, &st), RM_STATUS_ERROR_ACQUIRE_TIMEOUT);
        EXPECT_EQ(Thalos_ClockGetTicks() - t0, 100u);  // 10 ms ticks
        // A holder's free-handle is refused and keeps the handle whole.
        EXPECT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_ERROR_FREE_WHILE_ACQUIRED);
        // Both handles still count. Had the refused free lowered the count to 1, the next free
        // would have cut the power while the second handle existed.
        EXPECT_EQ(rec(RM_RESOURCE_MVXHD).nUseCount, 2u);
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

TEST(Sl2Plugin, FirstHandlePowersLastPowersDown) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_SL2, nullptr, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_SL2, nullptr, &hc), RM_STATUS_SUCCESS);
        // Two handles lead to one set of requests, as the power plug-in is called only while the
        // use count is 0. SL2 goes through the same three power-manager resources as the
        // accelerator.
        EXPECT_EQ(requests(), (V{5, 6, 7}));
        EXPECT_EQ(rec(RM_RESOURCE_SL2).nUseCount, 2u);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        // The first free lowers the count from 2 to 1, which leaves the power alone. The second
        // brings it to 0 and releases the three resources in reverse order.
        EXPECT_TRUE(releases().empty());
        EXPECT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{7, 6, 5}));
        EXPECT_EQ(rec(RM_RESOURCE_SL2).hPower, 0u);

        fake_pm::refuse(SLPM_RES_IVASEQ1);
        EXPECT_EQ(a.take(RM_RESOURCE_SL2, nullptr, &ha), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        // The power-up fails after the generic get-handle has succeeded, so get-handle has to call
        // the generic free-handle itself. Empty slots show that it did; the use count is 0 because
        // it is raised after a successful power-up.
        for (const auto& slot : RM_SinglePlugin_GetData(RM_RESOURCE_SL2)->tClients) EXPECT_EQ(slot.hClient, nullptr);
        EXPECT_EQ(rec(RM_RESOURCE_SL2).nUseCount, 0u);
    });
}

// ---- processor performance and the L3 bus --------------------------------------------------

TEST(IpuPlugin, RecordsTotalsAndPowerDown) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl c[4];
        // Selectors -1 and 1 end up on record 1, and 0 and 7 on record 0. With the MHz below,
        // record 1 totals 30 + 40 = 70 and record 0 totals 80 + 100 = 180, within its limit of
        // 200.
        const int32_t sel[4] = {-1, 1, 0, 7};
        const int32_t mhz[4] = {30, 40, 80, 100};
        RM_ResourceHandle* h[4] = {};
        for (int i = 0; i < 4; ++i) {
            RM_IpuResourceParams p{20, 0, sel[i], mhz[i], 400};
            ASSERT_EQ(c[i].take(RM_RESOURCE_IPU, &p, &h[i]), RM_STATUS_SUCCESS) << i;
            EXPECT_EQ(pvt<uint32_t>(h[i])[0], i < 2 ? 1u : 0u) << i;
            EXPECT_EQ(h[i]->hClientHandle, nullptr);
            EXPECT_EQ(h[i]->bRegistered, 0u);
        }
        // The first handle falls on record 1, so power-manager resource 3 is asked for before
        // resource 2. The other two handles find their record powered and request nothing.
        EXPECT_EQ(requests(), (V{3, 2}));
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 1).pSum->Cur, 70);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).pSum->Cur, 180);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).pSum->nMax, 200);

        // Acquire and release change nothing.
        size_t sent = fake_pm::log().size();
        RM_ResourceStatus st{};
        EXPECT_EQ(RM_AcquireResource(c[2].h, h[2], &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(c[2].h, h[2]), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::log().size(), sent);

        // This takes 80 MHz out of record 0, 180 - 80 = 100, and the new total goes to resource 2.
        // Freeing the handle with 30 MHz next leaves 40 on record 1, so that record stays powered
        // until the following free.
        ASSERT_EQ(RM_FreeResourceHandle(c[2].h, h[2]), RM_STATUS_SUCCESS);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).pSum->Cur, 100);
        EXPECT_EQ(perf_sent(2).back(), 100000000u);
        ASSERT_EQ(RM_FreeResourceHandle(c[0].h, h[0]), RM_STATUS_SUCCESS);
        fake_pm::log().clear();
        ASSERT_EQ(RM_FreeResourceHandle(c[1].h, h[1]), RM_STATUS_SUCCESS);
        // Both constraints withdrawn, then the core released; record 0 untouched.
        EXPECT_EQ(fake_pm::text(),
                  "con 3 m1 0 0 t11\ncon 3 m2 0 400 t11\ncon 3 m1 0 0 t10\ncon 3 m2 0 4294967295 t10\nrel 3\n");
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 1).pSum, nullptr);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).nUseCount, 1u);
        EXPECT_NE(rec(RM_RESOURCE_IPU, 0).hPower, 0u);
        ASSERT_EQ(RM_FreeResourceHandle(c[3].h, h[3]), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::held(), 0u);

        // A failed get-handle leaves the totals as they were.
        RM_IpuResourceParams ok{20, 0, 0, 50, 400}, bad{20, 0, 0, 60, -1};
        // The failed take below adds 60 MHz to these 50 before its latency of -1 is refused, so
        // the total has to return from 110 to 50 and the use count has to stay at 1.
        ASSERT_EQ(c[0].take(RM_RESOURCE_IPU, &ok, &h[0]), RM_STATUS_SUCCESS);
        EXPECT_EQ(c[1].take(RM_RESOURCE_IPU, &bad, &h[1]), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).pSum->Cur, 50);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).nUseCount, 1u);
        // An update moves the handle's MHz on its own record.
        RM_IpuResourceParams upd{20, 0, 99, 120, 300};
        RM_ResUpdateParam up{sizeof up, 0, 1, &upd};
        ASSERT_EQ(RM_UpdateResourceRequest(c[0].h, h[0], &up), RM_STATUS_SUCCESS);
        EXPECT_EQ(rec(RM_RESOURCE_IPU, 0).pSum->Cur, 99);  // the request record's third word
        ASSERT_EQ(RM_FreeResourceHandle(c[0].h, h[0]), RM_STATUS_SUCCESS);
    });
}

// Bandwidth requests are summed on a single record, 740 + 500 = 1240 against a limit of 3200, and
// no latency list exists for the bus. The values sent are the total times 1000, so 500 goes out as
// 500000.
TEST(L3BusPlugin, BandwidthTotalsAndUpdate) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        RM_L3BusResourceParams pa{12, 0, 740}, pc{12, 0, 500};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_L3BUS, &pa, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_L3BUS, &pc, &hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{8}));
        EXPECT_EQ(rec(RM_RESOURCE_L3BUS).pSum->Cur, 1240);
        EXPECT_EQ(rec(RM_RESOURCE_L3BUS).pSum->nMax, 3200);
        EXPECT_EQ(rec(RM_RESOURCE_L3BUS).pLat, nullptr);
        fake_pm::log().clear();
        RM_ResUpdateParam up{sizeof up, 0, 0, nullptr};
        // An update takes the old request out and puts the new one in, and sends the total after
        // both steps. With the update's flag at 0 the new request is 0, so the same 500000 is sent
        // twice.
        ASSERT_EQ(RM_UpdateResourceRequest(a.h, ha, &up), RM_STATUS_SUCCESS);
        EXPECT_EQ(rec(RM_RESOURCE_L3BUS).pSum->Cur, 500);
        EXPECT_EQ(pvt<RM_L3BusResourceParams>(ha)->nBandwidth, 0);
        EXPECT_EQ(fake_pm::text(), "con 8 m4 500000 0 t11\ncon 8 m4 500000 0 t11\n");
        RM_ResourceStatus st{};
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        // This handle's request is already 0, so freeing it leaves the total at 500. The free that
        // follows is the last one: it sends a total of 0, then all ones with message type 10, and
        // then releases the bus.
        ASSERT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        fake_pm::log().clear();
        ASSERT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::text(), "con 8 m4 0 0 t11\ncon 8 m4 4294967295 0 t10\nrel 8\n");
    });
}

// ---- imaging subsystem, face detect, sensors ------------------------------------------------

TEST(IssPlugin, SecondHandleOfOneClientIsRefusedWithNoSecondMutex) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a;
        RM_IssResourceParams p{16, 0, 120, 50};
        RM_ResourceHandle *h = nullptr, *twice = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_ISS, &p, &h), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{4}));
        EXPECT_EQ(rec(RM_RESOURCE_ISS).pSum->nMax, 200);
        EXPECT_EQ(perf_sent(4), (V{120000000}));
        // The counter is read while the first handle exists, so anything the refused second take
        // allocates and doesn't free shows as a difference.
        uint32_t mem = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(a.take(RM_RESOURCE_ISS, &p, &twice), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), mem);  // no second mutex
        EXPECT_EQ(rec(RM_RESOURCE_ISS).nUseCount, 1u);
        ASSERT_EQ(RM_FreeResourceHandle(a.h, h), RM_STATUS_SUCCESS);
        // A single free is enough to power down, which would fail if the refused take had left the
        // count at 2.
        EXPECT_EQ(releases(), (V{4}));
    });
}

TEST(FdPlugin, PoweredWhileAcquiresAreInProgressOrHeld) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_FD, nullptr, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_FD, nullptr, &hc), RM_STATUS_SUCCESS);
        EXPECT_TRUE(fake_pm::log().empty());  // handles power nothing
        RM_ResourceStatus st{};
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{0}));
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 1u);
        // The same handle again: refused, the count unchanged.
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_ERROR_ALREADY_ACQUIRED);
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 1u);

        // The value 99 marks an acquire that has not returned yet. The task writes the real status
        // over it, so reading 99 later means that the task is still blocked.
        RM_STATUS second = 99;
        Task t([&] {
            RM_ResourceStatus s2{};
            second = RM_AcquireResource(c.h, hc, &s2);
        }, 3);
        Thalos_TaskSleep(2);  // the second acquire is waiting
        // The waiting acquire is counted before it gets the block. When the holder releases, the
        // count goes from 2 to 1 instead of 0, so the power stays on through the hand-over and no
        // release is logged.
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 2u);
        EXPECT_EQ(second, 99u);
        ASSERT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        t.join();
        EXPECT_EQ(second, RM_STATUS_SUCCESS);
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 1u);
        EXPECT_TRUE(releases().empty());
        ASSERT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{0}));
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 0u);
        // A release of a handle that holds nothing lowers nothing.
        EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED);
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 0u);

        // A refused power-up: 32, the block free, the count 0.
        fake_pm::refuse(SLPM_RES_FDIF);
        // The block is free but can't be powered, so the acquire has to undo its own claim. If the
        // handle stayed acquired or the block unavailable, a later acquire would be turned away
        // although the power is off.
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(rec(RM_RESOURCE_FD).nUseCount, 0u);
        EXPECT_EQ(ha->bAcquired, 0u);
        EXPECT_EQ(RM_SinglePlugin_GetData(RM_RESOURCE_FD)->bAvailable, 1u);
        fake_pm::refuse(SLPM_RES_FDIF, false);
        EXPECT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

TEST(SensorPlugin, EachSensorIsPoweredApart) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        // The sensor plug-in passes this record on to the power plug-in without reading it.
        // Sensors 1 and 3 use records 0 and 2, the id less that of the first sensor.
        uint32_t params[4] = {16, 0, 0, 0};
        RM_ResourceHandle *h1 = nullptr, *h3 = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_SENSOR1, params, &h1), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_SENSOR3, params, &h3), RM_STATUS_SUCCESS);
        EXPECT_NE(rec(RM_RESOURCE_SENSOR1).hPower, 0u);
        EXPECT_NE(rec(RM_RESOURCE_SENSOR3).hPower, 0u);
        EXPECT_NE(rec(RM_RESOURCE_SENSOR1).hPower, rec(RM_RESOURCE_SENSOR3).hPower);
        // Sensor 1 needs its auxiliary clock alone, resource 15. Sensor 3 asks for the regulator,
        // 14, and then for a clock of its own, again 15.
        EXPECT_EQ(requests(), (V{15, 14, 15}));
        ASSERT_EQ(RM_FreeResourceHandle(a.h, h1), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{15}));
        EXPECT_EQ(rec(RM_RESOURCE_SENSOR1).hPower, 0u);
        EXPECT_NE(rec(RM_RESOURCE_SENSOR3).hPower, 0u);
        // The two grants left are the regulator and the clock of sensor 3. Freeing sensor 1 gave
        // back its own clock and nothing else, even though both clocks have the same resource
        // number.
        EXPECT_EQ(fake_pm::held(), 2u);
        ASSERT_EQ(RM_FreeResourceHandle(c.h, h3), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

// ---- DMA channels, timers, GPIO lines, I2C buses -----------------------------------------------

TEST(InstancePlugins, RequestsChooseInstances) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        // Status 0 is success and 33 is a request that names no supported instance. For DMA the
        // instance is the channel less 25, so 32 gives 7, while 24 and 33 lie just outside the
        // range. The rows of an id start with an accepted one, which creates the resource's
        // lasting data; a refused row in front would fail its memory check.
        struct Case {
            RM_RESOURCE_ID id;
            int32_t request;
            RM_STATUS status;
            uint32_t instance;
        } cases[] = {
            {RM_RESOURCE_SDMA, -1, 0, 0}, {RM_RESOURCE_SDMA, 32, 0, 7},   {RM_RESOURCE_SDMA, 24, 33, 0},
            {RM_RESOURCE_SDMA, 33, 33, 0}, {RM_RESOURCE_GPTIMER, 3, 0, 0}, {RM_RESOURCE_GPTIMER, 9, 0, 2},
            {RM_RESOURCE_GPTIMER, 11, 0, 3}, {RM_RESOURCE_GPTIMER, 5, 33, 0}, {RM_RESOURCE_I2C, 1, 0, 0},
            {RM_RESOURCE_I2C, 4, 0, 3},    {RM_RESOURCE_I2C, 0, 33, 0},    {RM_RESOURCE_I2C, 5, 33, 0},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << int(k.id) << " " << k.request);
            // A new client for each row keeps one case's registration from affecting the next, and
            // it is deregistered at the end of the loop.
            Cl c;
            RM_InstanceResourceParams p{12, 0, k.request};
            RM_ResourceHandle* h = nullptr;
            uint32_t mem = VKMM_OSAL_GetMemCounter();
            size_t sent = fake_pm::log().size();
            EXPECT_EQ(c.take(k.id, &p, &h), k.status);
            if (k.status != RM_STATUS_SUCCESS) {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(VKMM_OSAL_GetMemCounter(), mem);
                // The instance is chosen before power is requested, so an unsupported number
                // doesn't reach the power manager, not even as a refused request.
                EXPECT_EQ(fake_pm::log().size(), sent);
                for (uint32_t i = 0; i < RM_MultiPlugin_GetMaxInstances(k.id); ++i)
                    for (const auto& slot : RM_MultiPlugin_GetData(k.id)[i].tClients)
                        EXPECT_EQ(slot.hClient, nullptr);
            } else {
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(h->nInstance, k.instance);
                // Channel -1 is turned into 25 in a local copy, so the caller can pass the same
                // record again.
                EXPECT_EQ(p.nRequest, k.request);  // the caller's record as it was
                // Word 3 of the private block holds the real channel number, for example 7 + 25 =
                // 32.
                if (k.id == RM_RESOURCE_SDMA) { EXPECT_EQ(pvt<uint32_t>(h)[3], k.instance + 25); }
                EXPECT_EQ(RM_FreeResourceHandle(c.h, h), RM_STATUS_SUCCESS);
            }
            EXPECT_EQ(RM_DeRegisterClient(c.h), RM_STATUS_SUCCESS);
        }
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

TEST(InstancePlugins, SdmaHandlesShareOnePowerAndTheGrant) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        // Channels 26 and 30 are instances 1 and 5. They can be held at the same time, but they
        // share one use count and one grant of resource 10.
        RM_InstanceResourceParams p26{12, 0, 26}, p30{12, 0, 30};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_SDMA, &p26, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_SDMA, &p30, &hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{10}));
        EXPECT_EQ(rec(RM_RESOURCE_SDMA).nUseCount, 2u);
        uint32_t out[4] = {};
        RM_ResourceStatus st{sizeof st, 0, 0, out};
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        // The first two words and the base address come from the shared grant and are equal for
        // both clients. The third word is the handle's own channel.
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (V{0x03020100u, 0x07060504u, 26, 0xA8034000u}));
        ASSERT_EQ(RM_AcquireResource(c.h, hc, &st), RM_STATUS_SUCCESS);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (V{0x03020100u, 0x07060504u, 30, 0xA8034000u}));
        // No output buffer: the acquire works and copies nothing.
        ASSERT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        RM_ResourceStatus none{sizeof none, 0, 0, nullptr};
        EXPECT_EQ(RM_AcquireResource(a.h, ha, &none), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
        ASSERT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_TRUE(releases().empty());
        ASSERT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{10}));
    });
}

TEST(InstancePlugins, GpioSlots) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl c[9];
        RM_ResourceHandle* h[9] = {};
        for (int i = 0; i < 9; ++i) {
            RM_InstanceResourceParams p{12, 0, 40 + i};
            RM_STATUS want = i < 8 ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED;
            ASSERT_EQ(c[i].take(RM_RESOURCE_GPIO, &p, &h[i]), want) << i;
        }
        EXPECT_EQ(requests().size(), 8u);
        ASSERT_EQ(RM_FreeResourceHandle(c[3].h, h[3]), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_PluginRes_GetGpioSlot(3)->bInUse, 0u);
        RM_InstanceResourceParams p{12, 0, 99};
        ASSERT_EQ(c[8].take(RM_RESOURCE_GPIO, &p, &h[8]), RM_STATUS_SUCCESS);
        EXPECT_EQ(h[8]->nInstance, 3u);
        uint32_t out[5] = {};
        RM_ResourceStatus st{sizeof st, 0, 0, out};
        ASSERT_EQ(RM_AcquireResource(c[8].h, h[8], &st), RM_STATUS_SUCCESS);
        // The last word is the line's bit in its bank of 32: 99 % 32 = 3, so bit 3 is set.
        EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (V{0, 0, 99, 0xA8059000u, 1u << 3}));
        ASSERT_EQ(RM_ReleaseResource(c[8].h, h[8]), RM_STATUS_SUCCESS);
        // Handle 3 was freed above and is skipped. Handle 8 now owns that slot and is freed here
        // with the rest.
        for (int i = 0; i < 9; ++i)
            if (i != 3) { EXPECT_EQ(RM_FreeResourceHandle(c[i].h, h[i]), RM_STATUS_SUCCESS) << i; }
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

// Two clients asking one line share its slot: the line is requested once
// and held by one client at a time.
TEST(InstancePlugins, OneGpioLineIsSharedInTurn) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Cl a, c;
        RM_InstanceResourceParams p{12, 0, 45};
        RM_ResourceHandle *ha = nullptr, *hc = nullptr;
        ASSERT_EQ(a.take(RM_RESOURCE_GPIO, &p, &ha), RM_STATUS_SUCCESS);
        ASSERT_EQ(c.take(RM_RESOURCE_GPIO, &p, &hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(ha->nInstance, hc->nInstance);
        EXPECT_EQ(requests(), (V{12}));
        uint32_t out[5] = {};
        RM_ResourceStatus st{sizeof st, 0, 0, out};
        ASSERT_EQ(RM_AcquireResource(a.h, ha, &st), RM_STATUS_SUCCESS);
        RM_STATUS second = 99;
        uint32_t out2[5] = {};
        Task t([&] {
            RM_ResourceStatus s2{sizeof s2, 0, 0, out2};
            second = RM_AcquireResource(c.h, hc, &s2);
        }, 3);
        Thalos_TaskSleep(2);
        EXPECT_EQ(second, 99u);
        ASSERT_EQ(RM_ReleaseResource(a.h, ha), RM_STATUS_SUCCESS);
        t.join();
        EXPECT_EQ(second, RM_STATUS_SUCCESS);
        EXPECT_EQ(out2[3], 0xA8055000u);
        EXPECT_EQ(out2[4], 0x2000u);
        // The slot lives on while a handle is on it.
        ASSERT_EQ(RM_FreeResourceHandle(a.h, ha), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_PluginRes_GetGpioSlot(hc->nInstance)->bInUse, 1u);
        EXPECT_TRUE(releases().empty());
        EXPECT_EQ(RM_ReleaseResource(c.h, hc), RM_STATUS_SUCCESS);
        ASSERT_EQ(RM_FreeResourceHandle(c.h, hc), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{12}));
    });
}

// ---- every plug-in against a power manager that refuses its resource -------------------------

TEST(PluginRefusals, NothingIsLeftBehind) {
    ResBoard b;
    b.run([&] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        RM_MvxhdResourceParams acc{16, 0, 100, 10};
        RM_IpuResourceParams ipu{20, 0, 1, 40, 400};
        RM_L3BusResourceParams l3{12, 0, 740};
        RM_InstanceResourceParams dma{12, 0, -1}, gpio{12, 0, 45}, timer{12, 0, 4}, i2c{12, 0, 2};
        uint32_t sensor[4] = {16, 0, 0, 0};
        // The last field is the power-manager resource to refuse. Where a plug-in needs several,
        // the choice decides how far it gets: refusing 5 stops the accelerator at its first
        // request, refusing 7 at its last.
        struct Case {
            RM_RESOURCE_ID id;
            const void* params;
            uint32_t pmResource;
        } cases[] = {
            {RM_RESOURCE_IPU, &ipu, 3},        {RM_RESOURCE_L3BUS, &l3, 8},      {RM_RESOURCE_MVXHD, &acc, 5},
            {RM_RESOURCE_MVXHD, &acc, 7},      {RM_RESOURCE_ISS, &acc, 4},       {RM_RESOURCE_SL2, nullptr, 6},
            {RM_RESOURCE_FD, nullptr, 0},      {RM_RESOURCE_SDMA, &dma, 10},     {RM_RESOURCE_GPIO, &gpio, 12},
            {RM_RESOURCE_GPTIMER, &timer, 11}, {RM_RESOURCE_I2C, &i2c, 13},      {RM_RESOURCE_SENSOR1, sensor, 15},
            {RM_RESOURCE_SENSOR2, sensor, 14}, {RM_RESOURCE_SENSOR3, sensor, 15},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << int(k.id) << " refusing " << k.pmResource);
            Cl c;
            RM_ResourceHandle* h = nullptr;
            // The resource's own data is made at its first registration.
            ASSERT_EQ(c.take(k.id, k.params, &h), RM_STATUS_SUCCESS);
            ASSERT_EQ(RM_FreeResourceHandle(c.h, h), RM_STATUS_SUCCESS);
            // The handle was freed just above, so the reset loses no live grant. It also drops the
            // refusal of the previous case.
            fake_pm::reset();
            fake_pm::refuse(k.pmResource);
            uint32_t mem = VKMM_OSAL_GetMemCounter();
            // Face detect is powered by the acquire and not by the handle, so taking a handle
            // succeeds despite the refusal and the failure has to appear one step later.
            if (k.id == RM_RESOURCE_FD) {
                ASSERT_EQ(c.take(k.id, k.params, &h), RM_STATUS_SUCCESS);
                RM_ResourceStatus st{};
                EXPECT_EQ(RM_AcquireResource(c.h, h, &st), RM_STATUS_ERROR_RESOURCE_NOT_READY);
                EXPECT_EQ(RM_FreeResourceHandle(c.h, h), RM_STATUS_SUCCESS);
            } else {
                EXPECT_EQ(c.take(k.id, k.params, &h), RM_STATUS_ERROR_RESOURCE_NOT_READY);
                EXPECT_EQ(h, nullptr);
            }
            EXPECT_EQ(c.h->nNumResources, 0u);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), mem);
            // These are upper bounds on the number of records. Numbers that have no record give
            // null and are skipped.
            uint32_t n = k.id == RM_RESOURCE_IPU ? 2 : k.id == RM_RESOURCE_GPIO ? RM_RES_GPIO_MAX_NUM : 4;
            for (uint32_t i = 0; i < n; ++i) {
                const RM_ResPowerRecord* r = RM_PluginRes_GetRecord(k.id, i);
                if (!r) continue;
                EXPECT_EQ(r->nUseCount, 0u) << i;
                EXPECT_EQ(r->hPower, 0u) << i;
                EXPECT_EQ(r->pSum, nullptr) << i;
                EXPECT_EQ(r->pLat, nullptr) << i;
            }
            for (uint32_t i = 0; i < RM_RES_GPIO_MAX_NUM; ++i) EXPECT_EQ(RM_PluginRes_GetGpioSlot(i)->bInUse, 0u);
            // A resource has its client slots in the single-holder data or in the per-instance
            // data. The getter that doesn't apply may give null, so both are tried.
            if (RM_SinglePluginData* d = RM_SinglePlugin_GetData(k.id)) {
                for (const auto& slot : d->tClients) EXPECT_EQ(slot.hClient, nullptr);
            }
            if (RM_MultiPluginInstance* in = RM_MultiPlugin_GetData(k.id)) {
                for (uint32_t i = 0; i < RM_MultiPlugin_GetMaxInstances(k.id); ++i)
                    for (const auto& slot : in[i].tClients) EXPECT_EQ(slot.hClient, nullptr);
            }
            // Only a partial accelerator grant stays with the power plug-in,
            // which gives it back at the next enable.
            bool partial = (k.id == RM_RESOURCE_MVXHD || k.id == RM_RESOURCE_SL2) && k.pmResource != 5;
            // Refusing 7 leaves 5 and 6 granted, 1 + 1 = 2; refusing 6 leaves 5 alone, 1 + 0 = 1.
            // In the other cases nothing may stay, not even the regulator that sensor 3 gets
            // before its clock is refused.
            EXPECT_EQ(fake_pm::held(), partial ? 1u + (k.pmResource == 7) : 0u);
            // ... and gives it back at the next enable.
            fake_pm::refuse(k.pmResource, false);
            if (partial) {
                // Had the earlier partial grant not been given back during this take, its old
                // handle would still be among the fake's grants after the free and the count would
                // not reach 0.
                ASSERT_EQ(c.take(k.id, k.params, &h), RM_STATUS_SUCCESS);
                ASSERT_EQ(RM_FreeResourceHandle(c.h, h), RM_STATUS_SUCCESS);
                EXPECT_EQ(fake_pm::held(), 0u);
            }
            EXPECT_EQ(RM_DeRegisterClient(c.h), RM_STATUS_SUCCESS);
        }
    });
}
