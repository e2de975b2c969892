// Free-handle clean-up from every state a client can leave a component in:
// it ends in bounded board time, the client hears nothing more, the memory
// the base made is all returned, and only the cases whose forced steps
// cannot finish report OMX_ErrorUndefined.
#include <gtest/gtest.h>

#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

enum class Pending { None, Disable, Enable };

struct CleanupCase {
    const char* name;
    OMX_STATETYPE eState;          // where the client brought the component
    bool bStuckLoadedToIdle;       // Idle requested, buffers never supplied
    Pending ePending;              // a port command on port 0 left waiting
    bool bHookNeverCompletes;      // the derived hook stops reporting completions
    OMX_ERRORTYPE eResult;
};

const CleanupCase kCases[] = {
    {"Loaded", OMX_StateLoaded, false, Pending::None, false, OMX_ErrorNone},
    {"StuckInLoadedToIdle", OMX_StateLoaded, true, Pending::None, false, OMX_ErrorNone},
    {"Idle", OMX_StateIdle, false, Pending::None, false, OMX_ErrorNone},
    {"Executing", OMX_StateExecuting, false, Pending::None, false, OMX_ErrorNone},
    {"Pause", OMX_StatePause, false, Pending::None, false, OMX_ErrorNone},
    {"PendingPortDisable", OMX_StateIdle, false, Pending::Disable, false, OMX_ErrorNone},
    {"PendingPortEnable", OMX_StateExecuting, false, Pending::Enable, false, OMX_ErrorNone},
    {"HookNeverCompletesInExecuting", OMX_StateExecuting, false, Pending::None, true, OMX_ErrorUndefined},
    {"HookNeverCompletesInIdle", OMX_StateIdle, false, Pending::None, true, OMX_ErrorUndefined},
};

class FreeHandle : public ::testing::TestWithParam<CleanupCase> {
protected:
    fwtest::Board board;
};

INSTANTIATE_TEST_SUITE_P(Cleanup, FreeHandle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FreeHandle, EndsInBoundedTimeSilentlyAndReleasesEverything) {
    const CleanupCase k = GetParam();
    ASSERT_TRUE(board.run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        Comp* c = tc::create(tc::Options{});
        ASSERT_NE(c, nullptr);
        if (k.eState != OMX_StateLoaded) {
            ASSERT_TRUE(c->go(OMX_StateIdle));
        }
        if (k.eState == OMX_StateExecuting || k.eState == OMX_StatePause) {
            ASSERT_TRUE(c->go(k.eState));
        }
        if (k.eState == OMX_StateExecuting) {
            // Buffers the component holds when it is freed.
            for (auto* b : c->headers[0]) ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), b), OMX_ErrorNone);
        }
        if (k.bStuckLoadedToIdle) {
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        }
        if (k.ePending == Pending::Disable) {
            // The client never frees the port's buffers.
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
        } else if (k.ePending == Pending::Enable) {
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
            c->free_all(0);
            ASSERT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandPortDisable, 0));
            // ... and never supplies them again.
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortEnable, 0, nullptr), OMX_ErrorNone);
        }
        c->bDeferCompletion = k.bHookNeverCompletes;
        // Let the component settle into what it waits for.
        Thalos_TaskSleep(2);
        if (k.ePending != Pending::None) {
            EXPECT_TRUE(c->port(0)->bDisablePending || c->port(0)->bEnablePending);
        }
        const OMX_CALLBACKTYPE before = c->pvt->pBaseComInt->tCbInfo;
        c->events.clear();
        c->ebd.clear();
        c->fbd.clear();

        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        EXPECT_EQ(OMX_BASE_FreeHandleCleanup(c->h()), k.eResult);
        if (k.eResult == OMX_ErrorNone) {
            EXPECT_EQ(c->pvt->tCurState, OMX_StateLoaded);
            EXPECT_EQ(c->pvt->tNewState, OMX_StateMax);
        }
        if (k.eState == OMX_StateLoaded && !k.bStuckLoadedToIdle)
            EXPECT_EQ(c->pvt->pBaseComInt->tCbInfo.EventHandler, before.EventHandler) << "nothing to clean";
        else
            EXPECT_EQ(c->pvt->pBaseComInt->tCbInfo.EventHandler, &OMX_BASE_CleanupEventHandler);
        EXPECT_TRUE(c->events.empty() && c->ebd.empty() && c->fbd.empty()) << "the client hears nothing";
        EXPECT_EQ(tc::destroy(c), OMX_ErrorNone) << "the component thread stops, whatever it was inside";
        const uint64_t elapsed = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        // 500 ms to settle, 500 ms per aborted port, two forced steps of
        // 5000 ms and the thread's deletion are the most it may take.
        EXPECT_LT(elapsed, 500u + 2 * 500u + 2 * 5000u + 2100u);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "everything the base made is released";
    }));
}

}  // namespace
