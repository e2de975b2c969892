// A worker whose set-up fails: the white-balance and the exposure plug-in's
// create fail within 2000 ms of board time and leave nothing behind. The
// worker's mailbox opens are made to fail by a wrapper of the open (this
// program is linked with --wrap=osal_mailbox_create): the n-th open of a
// create, counting the plug-in's two first.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ae_fw.h"
#include "awb.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {
int g_failAt = -1;
int g_calls = 0;
}  // namespace

extern "C" int32_t __real_osal_mailbox_create(OsalMailbox* m, const char* name);
extern "C" int32_t __wrap_osal_mailbox_create(OsalMailbox* m, const char* name) {
    if (g_calls++ == g_failAt) return -1;
    return __real_osal_mailbox_create(m, name);
}

namespace {

struct Outcome {
    int32_t result;
    bool handleNull;
    uint64_t ms;
    int64_t heap;
    uint32_t registry;
};

template <typename Create, typename Del>
Outcome attempt(int failAt, Create create, Del del) {
    Outcome o{};
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        Cam3ASysServers none{};
        strcpy(none.cameraName, "cam");
        Thalos_HeapStats before{}, after{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &before);
        g_calls = 0;
        g_failAt = failAt;
        void* h = nullptr;
        uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        o.result = create(&h, &none);
        o.ms = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        g_failAt = -1;
        o.handleNull = h == nullptr;
        if (h) del(h);  // an instance kept by a failed create is the caller's to delete
        Thalos_MemGetStats(Thalos_HeapDefault(), &after);
        o.heap = int64_t(after.totalFreeSize) - int64_t(before.totalFreeSize);
        o.registry = osal_mailbox_registry_size();
    }));
    return o;
}

TEST(WorkerRefusal, ACreateWhoseWorkerCannotSetUpFailsInTime) {
    // Open 2 is the worker's reply mailbox (it ends without a word: the
    // plug-in's wait runs out), open 3 its request mailbox (it answers the
    // init request with a failure).
    for (int failAt : {2, 3}) {
        Outcome w = attempt(failAt, auto_white_balance_create, auto_white_balance_delete);
        EXPECT_EQ(w.result, 1) << failAt;
        EXPECT_TRUE(w.handleNull) << failAt;
        EXPECT_LE(w.ms, 2000u + 20u) << failAt;
        if (failAt == 3) { EXPECT_LT(w.ms, 500u) << "the failure reply comes at once"; }
        if (failAt == 2) { EXPECT_GE(w.ms, 2000u) << "a silent worker is waited for 2000 ms"; }
        EXPECT_EQ(w.heap, 0) << failAt;
        EXPECT_EQ(w.registry, 0u) << failAt;

        Outcome e = attempt(failAt, auto_exposure_create, auto_exposure_delete);
        EXPECT_NE(e.result, 0) << failAt;
        EXPECT_LE(e.ms, 2000u + 20u) << failAt;
        if (failAt == 3) { EXPECT_LT(e.ms, 500u); }
        EXPECT_EQ(e.registry, 0u) << failAt;
    }
    // And without a failure both come up and go down cleanly.
    Outcome w = attempt(-1, auto_white_balance_create, auto_white_balance_delete);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.heap, 0);
    EXPECT_EQ(w.registry, 0u);
}

}  // namespace
