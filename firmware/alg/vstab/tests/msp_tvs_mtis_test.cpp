// "MSP.TVS_MTIS_EST" on the board: a frame's two sum buffers in either
// order, refused buffers (a second one of a port, a short one), the open
// checks, commands and queries, the host-free profile 2, the calls after
// close, and a deInit whose task does not confirm its exit.
#include <gtest/gtest.h>

#include "msp.h"
#include "msp_buffer.h"
#include "msp_tvs_mtis_est.h"
#include "vidstab_test_util.h"

using vstest::on_board;
using vstest::params;
using vstest::sums_of;
using vstest::Texture;
using vstest::view;

namespace {

// The frame size of all the tests; the expected sums sizes below hold for this geometry.
constexpr int W = 1920, H = 1080;

// Records the provider's callbacks in order of arrival, so tests can check both their number and
// their sequence. The list is never cleared: tests compare counts before and after a step.
struct Events {
    struct Ev {
        MSP_EVENT_TYPE e;
        uintptr_t value;
        void* ptr;
    };
    std::vector<Ev> all;
    // Accepting each event matters: the provider's task repeats an error event until it gets
    // MSP_ERROR_NONE.
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* v, void* p) {
        static_cast<Events*>(app)->all.push_back({e, uintptr_t(v), p});
        return MSP_ERROR_NONE;
    }
    size_t count(MSP_EVENT_TYPE e) const {
        size_t n = 0;
        for (const Ev& x : all) n += x.e == e;
        return n;
    }
};

// The descriptor only points at the sums, so the vector must stay alive and unresized until the
// pair is done. The length is in bytes, two for each sum.
MSP_BUFFER_TYPE descriptor(uint32_t port, std::vector<uint16_t>& sums) {
    MSP_BUFFER_TYPE b{};
    b.nPortIndex = port, b.nNumPlanes = 1;
    b.pBuffer[0] = reinterpret_cast<uint8_t*>(sums.data());
    b.nAllocLen[0] = uint32_t(2 * sums.size());
    return b;
}

// The descriptor's address is passed as a 32-bit word, and the task reads the descriptor later, so
// it must outlive the estimation and not just this call.
MSP_ERROR_TYPE process(MSP_HANDLE h, MSP_BUFFER_TYPE& b) {
    return MSP_process(h, nullptr, uint32_t(reinterpret_cast<uintptr_t>(&b)));
}

// The callback gets the address of ev, so a Provider must stay where it is from init to deInit.
struct Provider {
    MSP_HANDLE h = nullptr;
    Events ev;
    MSP_ERROR_TYPE init(MSP_PROFILE_TYPE profile = MSP_PROFILE_HOST) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        return MSP_init(&h, "MSP.TVS_MTIS_EST", profile, &cb);
    }
    // The parameters are a by-value copy, so the component sees an address that is valid only
    // during this call.
    MSP_ERROR_TYPE open(VIDSTAB_OPEN_PARAMS p) {
        return static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &p);
    }
    MSP_ERROR_TYPE close() { return static_cast<MSP_COMPONENT_TYPE*>(h)->close(h); }
    TVS_MTIS_PRIVATE* priv() { return static_cast<TVS_MTIS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
};

// The 64 spare pixels each way let a view start at an offset such as (38, 29) and still lie inside
// the texture. It is built once and shared.
const Texture& texture() {
    static const Texture t(W + 64, H + 64, 11);
    return t;
}

// Checks that the provider waits for both ports, reports them in a fixed order and gets the right
// motion whichever buffer comes first.
TEST(MspTvsMtis, BuffersInEitherOrderRunOneEstimation) {
    const VS_SUMS_CONFIG cfg = VidStab_SumsConfigFor(H, W, 1, 1);
    std::vector<uint16_t> a = sums_of(view(texture(), W, H, 32, 32), cfg);
    std::vector<uint16_t> b = sums_of(view(texture(), W, H, 38, 29), cfg);  // (+6, -3)
    auto r = on_board([&] {
        Provider pv;
        ASSERT_EQ(pv.init(), 0u);
        ASSERT_EQ(pv.open(params(H, W)), 0u);
        ASSERT_EQ(MSP_control(pv.h, 0, nullptr), 0u);
        struct Order {
            bool refFirst;
            std::vector<uint16_t>*prev, *cur;
        };
        // The first round pairs a with itself, reference first; the second moves from a to b with
        // the current frame first.
        for (const Order& o : {Order{true, &a, &a}, Order{false, &a, &b}}) {
            const size_t before = pv.ev.count(MSP_DATA_EVENT);
            MSP_BUFFER_TYPE ref = descriptor(1, *o.prev), cur = descriptor(0, *o.cur);
            EXPECT_EQ(process(pv.h, o.refFirst ? ref : cur), 0u);
            EXPECT_EQ(pv.ev.count(MSP_DATA_EVENT), before);  // one buffer: nothing yet
            EXPECT_EQ(process(pv.h, o.refFirst ? cur : ref), 0u);
            // Nothing waits between the second buffer and this check, so it relies on the
            // provider's task finishing the pair before process returns.
            ASSERT_EQ(pv.ev.count(MSP_DATA_EVENT), before + 2);
            // Port 0 is reported before port 1 even when the reference was sent first, because the
            // task reports after the pair is complete.
            const auto& e0 = pv.ev.all[pv.ev.all.size() - 2];
            const auto& e1 = pv.ev.all.back();
            EXPECT_EQ(e0.value, 0u);
            EXPECT_EQ(e0.ptr, &cur);
            EXPECT_EQ(e1.value, 1u);
            EXPECT_EQ(e1.ptr, &ref);
            EXPECT_EQ(cur.pAppPrivate, &pv.priv()->tState.tResult);
        }
        // The second pair estimated (+6, -3): 4 x (2, -1) quarter pels.
        EXPECT_EQ(pv.priv()->tState.sMotionH, 8);
        EXPECT_EQ(pv.priv()->tState.sMotionV, -4);
        VS_MOTION_RECORD m{};
        EXPECT_EQ(MSP_query(pv.h, 2, &m), 0u);
        // The whole view shifts as one, so each block must give the same 2, and 4 x 2 is the 8
        // checked above.
        for (int k = 0; k < VIDSTAB_NB; ++k) EXPECT_EQ(m.asBlockH[k], 2) << k;
        ASSERT_EQ(MSP_control(pv.h, 4, nullptr), 0u);
        ASSERT_EQ(pv.close(), 0u);
        EXPECT_EQ(pv.ev.count(MSP_CLOSE_EVENT), 1u);
        EXPECT_EQ(MSP_deInit(pv.h), 0u);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// Walks one provider through refusals before and after its start, showing that a refused call
// leaves it usable, then checks the calls after close.
TEST(MspTvsMtis, RefusedBuffersCommandsAndQueries) {
    const VS_SUMS_CONFIG cfg = VidStab_SumsConfigFor(H, W, 1, 1);
    std::vector<uint16_t> a = sums_of(view(texture(), W, H, 32, 32), cfg);
    auto r = on_board([&] {
        Provider pv;
        ASSERT_EQ(pv.init(), 0u);
        {
            VIDSTAB_OPEN_PARAMS p = params(H, W);
            // Half the width, 960, is refused, and the same code must come back both as the return
            // value and in the open event.
            p.sSearchH = W / 2;
            EXPECT_EQ(pv.open(p), 0x502u);
            ASSERT_GE(pv.ev.all.size(), 1u);
            EXPECT_EQ(pv.ev.all[0].e, MSP_OPEN_EVENT);
            EXPECT_EQ(pv.ev.all[0].value, 0x502u);
            // The field of the last case goes back to -1 first, so each open has a single bad
            // value.
            p.sSearchH = -1, p.sSearchV = H / 2;
            EXPECT_EQ(pv.open(p), 0x502u);
            p.sSearchV = -1, p.sBoundPels = 1;
            EXPECT_EQ(pv.open(p), 0x201u);
        }
        ASSERT_EQ(pv.open(params(H, W)), 0u);
        // Even a refused command is answered by one command event, hence the count taken before
        // it.
        const size_t ctrl = pv.ev.count(MSP_CTRLCMD_EVENT);
        EXPECT_EQ(MSP_control(pv.h, 7, nullptr), 0x301u);
        EXPECT_EQ(pv.ev.count(MSP_CTRLCMD_EVENT), ctrl + 1);
        uint8_t rec[64] = {};
        EXPECT_EQ(MSP_query(pv.h, 7, rec), 257u);
        EXPECT_EQ(MSP_config(pv.h, 9, rec), 0x201u);
        // Query 0: the opened geometry, or a caller's.
        VS_SUMS_QUERY q{};
        // The zeroed query leaves bCompute at 0, which selects the opened 1920 x 1080 geometry;
        // the next one sets it to use its own 640 x 480.
        EXPECT_EQ(MSP_query(pv.h, 0, &q), 0u);
        EXPECT_EQ(q.tConfig.aCol[5], 636u);
        q.sHeight = 480, q.sWidth = 640, q.sScaleV = q.sScaleH = 1, q.bCompute = 1;
        EXPECT_EQ(MSP_query(pv.h, 0, &q), 0u);
        EXPECT_EQ(q.tConfig.aRow[2], 462u);
        // A refused geometry at config 4.
        VS_GEOMETRY g{100, 100, 1, 1};
        EXPECT_EQ(MSP_config(pv.h, 4, &g), 0x201u);
        // Gives the opened geometry again, which the buffers sent later are made for.
        g = {H, W, 1, 1};
        EXPECT_EQ(MSP_config(pv.h, 4, &g), 0u);
        // Query 1 at the defaults with a motion of 2 pixels given by config 3.
        MTIS_PARAMS m{8448, 256, 256, 13056, 512, 0, 3, 12800, 256, 2560};
        EXPECT_EQ(MSP_config(pv.h, 3, &m), 0u);
        MTIS_RESULT res{};
        EXPECT_EQ(MSP_query(pv.h, 1, &res), 0u);
        EXPECT_EQ(res.lNewExposure, 12709);
        VS_LIMITS_RECORD lim{};
        EXPECT_EQ(MSP_query(pv.h, 6, &lim), 0u);
        EXPECT_EQ(lim.sLargestH8, 512);
        EXPECT_EQ(lim.lMaxAnalogGain, 12800);
        // This query hands back an address rather than a value, so the pointer is checked before
        // it is read.
        int32_t* need = nullptr;
        EXPECT_EQ(MSP_query(pv.h, 3, &need), 0u);
        ASSERT_NE(need, nullptr);
        EXPECT_LE(*need, 7683);
        ASSERT_EQ(MSP_control(pv.h, 0, nullptr), 0u);
        // This task outranks the provider's: a second buffer of a port is
        // refused while the first still waits in the pipe.
        MSP_BUFFER_TYPE c1 = descriptor(0, a), c2 = descriptor(0, a);
        EXPECT_EQ(process(pv.h, c1), 0u);
        EXPECT_EQ(process(pv.h, c2), 2u);
        // A buffer shorter than the row and column parts.
        MSP_BUFFER_TYPE shortRef = descriptor(1, a);
        // The parts need 3 x 354 + 3 x 636 = 2970 sums, or 5940 bytes; 5938 is one sum too few.
        shortRef.nAllocLen[0] = 2 * (3 * 354 + 3 * 636) - 2;
        EXPECT_EQ(process(pv.h, shortRef), 0x201u);
        MSP_BUFFER_TYPE ref = descriptor(1, a);
        // The refused short buffer did not take the port's place, so a full one is still accepted.
        EXPECT_EQ(process(pv.h, ref), 0u);
        // Sleeping lets the lower-priority provider task run and pair c1 with ref.
        VKMM_OSAL_SleepTask(20);
        // Two events are one pair: neither c2 nor the short buffer led to an estimation.
        EXPECT_EQ(pv.ev.count(MSP_DATA_EVENT), 2u);
        for (const auto& e : pv.ev.all) EXPECT_NE(e.ptr, &c2);
        // After close nothing reaches the pipes or the memories.
        ASSERT_EQ(pv.close(), 0u);
        EXPECT_EQ(process(pv.h, ref), 0x501u);
        EXPECT_EQ(MSP_config(pv.h, 0, rec), 0x501u);
        EXPECT_EQ(MSP_query(pv.h, 1, rec), 0x501u);
        EXPECT_EQ(MSP_control(pv.h, 0, nullptr), 0x501u);
        EXPECT_EQ(pv.close(), 0u);  // a second close does nothing
        EXPECT_EQ(pv.ev.count(MSP_CLOSE_EVENT), 4u);  // three refused opens and this close
        EXPECT_EQ(MSP_deInit(pv.h), 0u);
    }, 8);
    ASSERT_TRUE(r.ok) << r.console;
}

// This profile accepts the same calls but has no task and no pipes, so buffers are taken and no
// estimation follows.
TEST(MspTvsMtis, ProfileTwoKeepsOnlyItsParameters) {
    // 4000 sums are more than the 2970 this geometry needs, so the length gives no cause for
    // refusal; the contents do not matter.
    std::vector<uint16_t> a(4000, 1);
    auto r = on_board([&] {
        Provider pv;
        ASSERT_EQ(pv.init(MSP_PROFILE_REMOTE), 0u);
        EXPECT_EQ(pv.priv()->ucMode, 2);
        EXPECT_EQ(pv.priv()->hTask, nullptr);
        ASSERT_EQ(pv.open(params(H, W)), 0u);
        EXPECT_EQ(pv.priv()->tOpenParams.sWidth, W);
        EXPECT_EQ(pv.priv()->tState.sCols, 0);  // not initialised
        EXPECT_EQ(pv.priv()->hInputPipe, nullptr);
        MSP_BUFFER_TYPE c = descriptor(0, a), p = descriptor(1, a);
        EXPECT_EQ(process(pv.h, c), 0u);
        EXPECT_EQ(process(pv.h, p), 0u);
        // The same two buffers would give two data events in the host profile.
        EXPECT_EQ(pv.ev.count(MSP_DATA_EVENT), 0u);
        EXPECT_EQ(pv.close(), 0u);
        EXPECT_EQ(MSP_deInit(pv.h), 0u);
        // A bare component reaches the provider's own profile check directly; a refusal must leave
        // no private block behind.
        MSP_COMPONENT_TYPE bare{};
        EXPECT_EQ(MSP_TVS_MTIS_init(&bare, MSP_PROFILE_TYPE(3)), 0x502u);  // MSP_init refuses it before (513)
        EXPECT_EQ(bare.pCompPrivate, nullptr);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// Holds the task just before its confirmation, so deInit has to give up waiting, then finishes by
// hand the cleanup that deInit left undone.
TEST(MspTvsMtis, DeInitWithATaskThatDoesNotConfirmItsExit) {
    auto r = on_board([&] {
        void* hold = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&hold, 0), 0u);
        Provider pv;
        ASSERT_EQ(pv.init(), 0u);
        TVS_MTIS_PRIVATE* p = pv.priv();
        void* task = p->hTask;
        // Set before deInit, because the task looks at it as soon as it takes the exit event.
        MSP_TVS_MTIS_TestHoldExit(hold);
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(pv.h);
        // Called through the component itself, so the component and its private block can still be
        // examined after the failure.
        EXPECT_EQ(c->deInit(pv.h), 2u);
        EXPECT_GE(VKMM_OSAL_GetTimeInUnits(1000) - t0, 1000u);
        // The block the task still uses is not freed.
        EXPECT_EQ(c->pCompPrivate, p);
        EXPECT_EQ(p->bDeinitialised, 1);
        EXPECT_EQ(p->hTask, task);
        // Let it go: it confirms into the semaphore that was kept, and ends.
        MSP_TVS_MTIS_TestHoldExit(nullptr);
        VKMM_OSAL_ReleaseSemaphore(hold);
        VKMM_OSAL_SleepTask(20);
        // With a timeout of 0 this succeeds only if the task has already confirmed.
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(p->hExitSemaphore, 0), 0u);
        // The task goes first, then the objects it used; the block is freed last because their
        // handles are read from it.
        EXPECT_EQ(VKMM_OSAL_DeleteTask(task), 0u);
        EXPECT_EQ(VKMM_OSAL_DeleteSemaphore(p->hExitSemaphore), 0u);
        EXPECT_EQ(VKMM_OSAL_DeleteEvent(p->hEvent), 0u);
        // Counted after the other deletions, so the drop of one can only come from this block.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        VKMM_OSAL_Free(p);  // still a live block: freed here, once
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks - 1);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace
