// When the data hook runs: the watermark of each port, the any-port and
// all-ports rules, end of stream, commands before data, and the re-post of
// OMX_BASE_TriggerDataNotify.
#include <gtest/gtest.h>

#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

// Brings a two-port component (input 0, output 1) to Executing; the data
// hook only counts, so buffers stay queued.
Comp* executing(tc::Options o) {
    Comp* c = tc::create(o);
    if (!c->go(OMX_StateIdle) || !c->go(OMX_StateExecuting)) return nullptr;
    c->dataCalls = 0;
    return c;
}

OMX_ERRORTYPE etb(Comp* c, int k, OMX_U32 nFlags = 0) {
    c->headers[0][k]->nFlags = nFlags;
    return OMX_EmptyThisBuffer(c->h(), c->headers[0][k]);
}
OMX_ERRORTYPE ftb(Comp* c, int k) { return OMX_FillThisBuffer(c->h(), c->headers[1][k]); }

// One row: the rule, the watermarks, and the data-hook calls expected after
// each of the steps ETB, FTB, ETB.
struct RuleCase {
    const char* name;
    OMX_U32 bNotifyAnyPort;
    OMX_U32 wmIn, wmOut;
    int after[3];
};

TEST(DataNotification, WatermarksAndTheAnyOrAllPortRule) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        const RuleCase rows[] = {
            {"any port, watermark 1", 1, 1, 1, {1, 2, 3}},
            {"any port, input needs 2", 1, 2, 1, {0, 1, 2}},
            {"all ports, input needs 2", 0, 2, 1, {0, 0, 1}},
            {"all ports, watermark 1", 0, 1, 1, {0, 1, 2}},
            {"all ports, output needs 2", 0, 1, 2, {0, 0, 0}},
        };
        for (const auto& r : rows) {
            tc::Options o;
            o.nBufferCount = 3;
            o.bNotifyAnyPort = r.bNotifyAnyPort;
            o.nWatermark[0] = r.wmIn;
            o.nWatermark[1] = r.wmOut;
            Comp* c = executing(o);
            ASSERT_NE(c, nullptr) << r.name;
            ASSERT_EQ(etb(c, 0), OMX_ErrorNone);
            EXPECT_EQ(c->dataCalls, r.after[0]) << r.name << " after ETB";
            ASSERT_EQ(ftb(c, 0), OMX_ErrorNone);
            EXPECT_EQ(c->dataCalls, r.after[1]) << r.name << " after FTB";
            ASSERT_EQ(etb(c, 1), OMX_ErrorNone);
            EXPECT_EQ(c->dataCalls, r.after[2]) << r.name << " after second ETB";
            tc::destroy(c);
        }
    }));
}

// End of stream wakes the data hook below the watermark; a later buffer
// without it clears the port's flag again.
TEST(DataNotification, EndOfStreamWakesBelowTheWatermark) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        tc::Options o;
        o.nBufferCount = 3;
        o.nWatermark[0] = 3;
        o.nWatermark[1] = 3;
        Comp* c = executing(o);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(etb(c, 0), OMX_ErrorNone);
        EXPECT_EQ(c->dataCalls, 0);
        ASSERT_EQ(etb(c, 1, OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
        EXPECT_EQ(c->dataCalls, 1);
        EXPECT_EQ(c->port(0)->bEosReceived, 1u);
        OMX_U32 n = 0;
        EXPECT_EQ(c->pvt->fpDioGetCount(c->h(), 0, &n), (OMX_ERRORTYPE)OMX_VK_WarningEosReceived);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(c->pvt->fpDioGetCount(c->h(), 1, &n), OMX_ErrorNone);
        ASSERT_EQ(etb(c, 2), OMX_ErrorNone);
        EXPECT_EQ(c->port(0)->bEosReceived, 0u);
        EXPECT_EQ(c->dataCalls, 2) << "three buffers reach the watermark";
        tc::destroy(c);
    }));
}

// With a component thread of lower priority than its client, notifications
// pile up before it runs: a command and data posted together give the
// command first and then one data-hook call.
TEST(DataNotification, CommandGoesFirstAndNotificationsCoalesce) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        tc::Options o;
        o.nThreadPriority = 1;
        o.nBufferCount = 3;
        Comp* c = executing(o);
        ASSERT_NE(c, nullptr);
        c->log.clear();
        ASSERT_EQ(etb(c, 0), OMX_ErrorNone);
        ASSERT_EQ(etb(c, 1), OMX_ErrorNone);
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StatePause, nullptr), OMX_ErrorNone);
        EXPECT_EQ(c->dataCalls, 0);
        ASSERT_TRUE(c->wait([c] { return c->dataCalls > 0; }));
        Thalos_TaskSleep(5);
        const std::vector<std::string> want = {"hook StateSet Pause", "event complete StateSet Pause", "data"};
        EXPECT_EQ(c->log, want);
        tc::destroy(c);
    }));
}

// TriggerDataNotify: nothing without a waiting command; with one, the data
// hook runs again after the command, without the ready test.
TEST(DataNotification, TriggerDataNotifyRepostsAfterTheCommand) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        tc::Options o;
        o.nThreadPriority = 1;
        o.nWatermark[0] = 5;
        o.nWatermark[1] = 5;
        Comp* c = executing(o);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(OMX_BASE_TriggerDataNotify(c->h()), OMX_FALSE);
        Thalos_TaskSleep(5);
        EXPECT_EQ(c->dataCalls, 0);

        std::vector<OMX_BOOL> seen;
        c->dataHook = [&seen](Comp& self) {
            if (self.dataCalls == 1) seen.push_back(OMX_BASE_TriggerDataNotify(self.h()));
            return OMX_ErrorNone;
        };
        // First a data call (EOS passes the watermarks), with a command
        // waiting behind it.
        ASSERT_EQ(etb(c, 0, OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, 1, nullptr), OMX_ErrorNone);
        c->port(0)->bEosReceived = 0;  // from here only the pending flag can wake the hook
        ASSERT_TRUE(c->wait([c] { return c->dataCalls >= 2; }));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], OMX_TRUE);
        std::vector<std::string> tail(c->log.end() - 4, c->log.end());
        const std::vector<std::string> want = {"data", "hook Flush 1", "event complete Flush 1", "data"};
        EXPECT_EQ(tail, want);
        tc::destroy(c);
    }));
}

// The base makes no state test before the data hook: buffers queued in
// Pause still lead to a call. A component without enabled ports and the
// all-ports rule gets a call for every notification.
TEST(DataNotification, NoStateTestAndNoEnabledPort) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        Comp* c = executing({});
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->go(OMX_StatePause));
        int before = c->dataCalls;
        ASSERT_EQ(etb(c, 0), OMX_ErrorNone);
        EXPECT_EQ(c->dataCalls, before + 1);
        tc::destroy(c);

        tc::Options o;
        o.bNotifyAnyPort = 0;
        c = tc::create(o);
        c->pvt->pPortdefs[0]->bEnabled = OMX_FALSE;
        c->pvt->pPortdefs[1]->bEnabled = OMX_FALSE;
        for (int i = 0; i < 3; ++i) c->pvt->pBaseComInt->fpEventNotify(c->h(), OMX_BASE_DATA_EVENT);
        Thalos_TaskSleep(1);
        EXPECT_EQ(c->dataCalls, 3);
        tc::destroy(c);
    }));
}

// A caller's-thread component runs the data hook inside EmptyThisBuffer,
// without the ready test.
TEST(DataNotification, CallersThreadRunsTheHookInsideTheCall) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        tc::Options o;
        o.bOwnThread = false;
        o.nWatermark[0] = 4;
        o.nWatermark[1] = 4;
        Comp* c = executing(o);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(etb(c, 0), OMX_ErrorNone);
        EXPECT_EQ(c->dataCalls, 1);
        c->dataHook = [](Comp&) { return OMX_ErrorStreamCorrupt; };
        ASSERT_EQ(etb(c, 1), OMX_ErrorNone);
        EXPECT_TRUE(c->has(OMX_EventError, (OMX_U32)OMX_ErrorStreamCorrupt, 0));
        tc::destroy(c);
    }));
}

TEST(DataNotification, IsDioReadyAndGetUVBuffer) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        Comp* c = tc::create({});
        EXPECT_EQ(OMX_BASE_IsDioReady(c->h(), 0), OMX_FALSE);
        EXPECT_EQ(OMX_BASE_IsDioReady(c->h(), 7), OMX_FALSE);
        OMX_DIO_CreateParams p = {};
        p.hComponent = c->h();
        p.pPort = c->port(0);
        p.pCallbacks = &c->pvt->pBaseComInt->tCbInfo;
        ASSERT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.NONTUNNEL", &p), OMX_ErrorNone);
        EXPECT_EQ(OMX_BASE_IsDioReady(c->h(), 0), OMX_FALSE) << "not yet opened";
        OMX_DIO_OpenParams op = {0, 1, 64};
        ASSERT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorNone);
        EXPECT_EQ(OMX_BASE_IsDioReady(c->h(), 0), OMX_TRUE);

        OMX_BUFFERHEADERTYPE* hdr = c->port(0)->pBufferlist[0];
        static_cast<OMX_VK_PLATFORMPRIVATE*>(hdr->pPlatformPrivate)->pUVBuffer = &p;
        OMX_PTR uv = nullptr;
        EXPECT_EQ(OMX_BASE_GetUVBuffer(c->h(), 0, hdr, &uv), OMX_ErrorNone);
        EXPECT_EQ(uv, &p);
        OMX_BUFFERHEADERTYPE bare = {};
        EXPECT_EQ(OMX_BASE_GetUVBuffer(c->h(), 0, &bare, &uv), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_BASE_GetUVBuffer(c->h(), 0, nullptr, &uv), OMX_ErrorBadParameter);
        static_cast<OMX_VK_PLATFORMPRIVATE*>(hdr->pPlatformPrivate)->pUVBuffer = nullptr;
        OMX_DIO_Close(c->h(), 0);
        OMX_DIO_Deinit(c->h(), 0);
        tc::destroy(c);
    }));
}

}  // namespace
