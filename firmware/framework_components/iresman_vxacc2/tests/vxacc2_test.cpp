// The accelerator manager: handles and reservations, the completion path
// through the model's interrupt, the reset sequence, and a failed wait.
#include <gtest/gtest.h>

#include <optional>

#include "dskt2_priv.h"
#include "vxacc2_fixture.h"

namespace {

using vxacc2_test::Fixture;

IALG_Fxns g_fxnsA = {reinterpret_cast<void*>(0xA), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
IALG_Obj g_alg[4] = {{&g_fxnsA}, {&g_fxnsA}, {&g_fxnsA}, {&g_fxnsA}};

struct Vxacc2 : Fixture {};

TEST_F(Vxacc2, GetHandlesAsATable) {
    struct Step {
        const char* what;
        int alg;                 // index into g_alg, or -1 to free the handle of step `frees`
        IRES_RequestMode mode;
        int32_t id, group;
        IRES_Status status;
        int32_t gotId;           // the handle's id
        int32_t share;           // shareCount of accelerator 0 afterwards
        int frees = -1;
    };
    const Step steps[] = {
        {"persistent id 0", 0, IRES_PERSISTENT, 0, 3, IRES_OK, 0, 1},
        {"persistent again, other alg", 1, IRES_PERSISTENT, 0, 3, IRES_ENORESOURCE, 0, 1},
        {"free the persistent handle", -1, IRES_PERSISTENT, 0, 3, IRES_OK, 0, 0, 0},
        {"late acquire by id -1", 0, IRES_SCRATCH, -1, 2, IRES_OK, -1, 0},
        {"late acquire by mode", 1, IRES_LATEACQUIRE, 0, 2, IRES_OK, -1, 0},
        {"any, group 2", 0, IRES_SCRATCH, -2, 2, IRES_OK, 0, 1},
        {"any, same group, other alg: shared", 1, IRES_SCRATCH, -2, 2, IRES_OK, 0, 2},
        {"any, same alg again", 1, IRES_SCRATCH, -2, 2, IRES_ENORESOURCE, 0, 2},
        {"any, other group", 2, IRES_SCRATCH, -2, 4, IRES_ENORESOURCE, 0, 2},
        {"id out of range", 3, IRES_SCRATCH, 1, 2, IRES_ENORESOURCE, 0, 2},
        {"free the first shared handle", -1, IRES_SCRATCH, 0, 2, IRES_OK, 0, 1, 5},
        {"free the second shared handle", -1, IRES_SCRATCH, 0, 2, IRES_OK, 0, 0, 6},
    };
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        IRESMAN_Params p = vxacc2_test::params();
        if (IRESMAN_VXACC2_init(&p) != IRES_OK) wrong.push_back("init");
        if (IRESMAN_VXACC2_init(&p) != IRES_EEXISTS) wrong.push_back("second init");
        IRES_Handle handles[sizeof steps / sizeof steps[0]] = {};
        IRES_VXACC2_ProtocolArgs args[sizeof steps / sizeof steps[0]];
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
            const Step& s = steps[i];
            args[i] = {sizeof(IRES_VXACC2_ProtocolArgs), s.mode, s.id};
            IRES_Status st = IRES_EFAIL;
            if (s.alg >= 0) {
                handles[i] = IRESMAN_VXACC2_getHandles(&g_alg[s.alg], reinterpret_cast<IRES_ProtocolArgs*>(&args[i]), s.group, &st);
                if ((handles[i] != nullptr) != (s.status == IRES_OK)) wrong.push_back(std::string(s.what) + ": handle");
                auto* h = reinterpret_cast<IRES_VXACC2_Handle>(handles[i]);
                if (h) {
                    bool late = s.id == -1 || s.mode == IRES_LATEACQUIRE;
                    uint32_t addr = h->id == -1 ? 0xFFFFFFFFu : 0xBA000000u;
                    if (h->id != s.gotId || h->registerBaseAddress != addr || (h->acquire != nullptr) != late ||
                        h->lateAcquire != (late ? 1 : 0) || h->persistent != (!late && s.mode == IRES_PERSISTENT ? 1 : 0) ||
                        h->scratchGroupId != (s.mode == IRES_PERSISTENT ? -1 : s.group) || h->requestedId != s.id ||
                        h->reset == nullptr || h->wait == nullptr)
                        wrong.push_back(std::string(s.what) + ": handle fields");
                }
            } else {
                st = IRESMAN_VXACC2_freeHandles(&g_alg[steps[s.frees].alg], handles[s.frees],
                                                reinterpret_cast<IRES_ProtocolArgs*>(&args[s.frees]), s.group);
                handles[s.frees] = nullptr;
            }
            if (st != s.status) wrong.push_back(std::string(s.what) + ": status " + std::to_string(st));
            if (_IRESMAN_VXACC2_state()->shareCount[0] != s.share) wrong.push_back(std::string(s.what) + ": share");
        }
        if (_IRESMAN_VXACC2_state()->owner[0] != VXACC2_FREE) wrong.push_back("owner after the frees");
        // A free of a free accelerator.
        IRES_VXACC2_ProtocolArgs a = {sizeof a, IRES_PERSISTENT, 0};
        IRES_Status st;
        IRES_Handle h = IRESMAN_VXACC2_getHandles(&g_alg[0], reinterpret_cast<IRES_ProtocolArgs*>(&a), -1, &st);
        IRES_VXACC2_Obj stale = *reinterpret_cast<IRES_VXACC2_Handle>(h);
        IRESMAN_VXACC2_freeHandles(&g_alg[0], h, reinterpret_cast<IRES_ProtocolArgs*>(&a), -1);
        if (IRESMAN_VXACC2_freeHandles(&g_alg[0], reinterpret_cast<IRES_Handle>(&stale),
                                       reinterpret_cast<IRES_ProtocolArgs*>(&a), -1) != IRES_ENORESOURCE)
            wrong.push_back("free of a free accelerator");
    }));
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

// The manager up and an accelerator handle (no scratch group) acquired, the test codec
// loaded and its completion interrupt enabled (on AppM3).
IRES_VXACC2_Handle test_codec_handle() {
    IRESMAN_Params p = vxacc2_test::params();
    IRESMAN_VXACC2_init(&p);
    IRES_VXACC2_ProtocolArgs a = {sizeof a, IRES_SCRATCH, -1};
    IRES_Status st;
    auto* h = reinterpret_cast<IRES_VXACC2_Handle>(
        IRESMAN_VXACC2_getHandles(&g_alg[0], reinterpret_cast<IRES_ProtocolArgs*>(&a), -1, &st));
    uint32_t reload = 7, cfg = 5;
    h->acquire(&g_alg[0], h, nullptr, &reload, &cfg);
    vxacc2_test::load_test_codec(h);
    MVXHD_SyncControlInit(h->registerBaseAddress);
    MVXHD_SyncIrqEnable(h);
    return h;
}

// One picture of the test personality: the model's message raises line 38,
// whose handler holds the line off and posts the software interrupt, which
// calls the codec's callback; the callback acknowledges and calls done, and
// wait returns TRUE; afterwards the line is enabled again.
// Run on two boards in turn, the manager reset in between (as a new boot):
// the completion is bound on each board's kernel.
void completion_on(fwtest::Board& b) {
    sim::Board& board = b.board();
    std::vector<std::string> log;
    struct Cb {
        std::vector<std::string>* log;
        sim::Board* board;
        IRES_VXACC2_Handle h;
        uint32_t code;
    } cb{&log, &board, nullptr, 0};
    uint32_t waited = 9;
    bool enabledAfter = false;
    auto* in = reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaSpare));
    auto* out = in + 0x10000;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Handle h = test_codec_handle();
        cb.h = h;
        h->configure(&g_alg[0], h, [](IALG_Handle alg, void* arg) {
            auto* c = static_cast<Cb*>(arg);
            c->log->push_back(std::string("callback, line ") +
                              (c->board->irq(sim::kProcAppM3).enabled(38) ? "enabled" : "disabled") +
                              (Thalos_GetThreadType() == Thalos_ThreadType_Swi ? ", software interrupt" : ""));
            c->code = MVXHD_CompletionAck(c->h->registerBaseAddress);
            c->h->done(alg, c->h);
        }, &cb);
        for (int i = 0; i < 64 * 16; i++) in[i] = uint8_t(i * 7);
        vxacc2_test::test_params(h, in, out, 64, 16, 0);
        MVXHD_WaitStandby(h->registerBaseAddress);
        MVXHD_FrameStart(h->registerBaseAddress);
        log.push_back("started");
        waited = h->wait(&g_alg[0], h, nullptr);
        log.push_back("waited");
        enabledAfter = board.irq(sim::kProcAppM3).enabled(38);
        h->release(&g_alg[0], h);
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"started", "callback, line disabled, software interrupt", "waited"}));
    EXPECT_EQ(waited, 1u);
    EXPECT_EQ(cb.code, sim::mvxhd::kCodeDone);
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(std::memcmp(in, out, 64 * 16), 0);
    EXPECT_EQ(board.mvxhd()->pictures(), 1u);
    EXPECT_FALSE(board.irq(sim::kProcAppM3).asserted(38));
}

TEST(Vxacc2Boots, CompletionThroughTheInterruptAndTheSoftwareInterrupt) {
    std::optional<fwtest::Board> b;
    for (int boot = 0; boot < 2; boot++) {
        SCOPED_TRACE(boot);
        b.reset();
        IRESMAN_VXACC2_reset_P();
        FCSettings_reset();
        b.emplace();
        b->translate();
        completion_on(*b);
    }
}

// A wait on the accelerator that ended at its bound before the completion
// wait fails that wait, although the picture ran and completed: the codec
// then ends its call with the error return of a failed wait. The next
// picture's wait, with nothing failed before it, gives TRUE.
TEST_F(Vxacc2, AWaitThatEndedAtItsBoundFailsTheCompletionWait) {
    auto* in = reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaSpare));
    auto* out = in + 0x10000;
    uint32_t waited[2] = {9, 9};
    uint64_t pictures[2] = {};
    uint64_t bounded = 0;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Handle h = test_codec_handle();
        h->configure(&g_alg[0], h, [](IALG_Handle alg, void* arg) {
            auto* hh = static_cast<IRES_VXACC2_Handle>(arg);
            MVXHD_CompletionAck(hh->registerBaseAddress);
            hh->done(alg, hh);
        }, h);
        for (int i = 0; i < 64 * 16; i++) in[i] = uint8_t(i * 7);
        vxacc2_test::test_params(h, in, out, 64, 16, 0);
        // A word the controllers never clear.
        auto* never = reinterpret_cast<volatile uint32_t*>(uintptr_t(h->memoryBaseAddress + 0x3000));
        *never = 1;
        uint64_t t0 = b.board().clock().now_ns();
        MVXHD_PollMem("a word nobody clears", never, 0xFFFFFFFFu, 0);
        bounded = b.board().clock().now_ns() - t0;
        for (int k = 0; k < 2; k++) {
            MVXHD_WaitStandby(h->registerBaseAddress);
            MVXHD_FrameStart(h->registerBaseAddress);
            waited[k] = h->wait(&g_alg[0], h, nullptr);
            pictures[k] = model().pictures();
        }
        h->release(&g_alg[0], h);
    })) << b.status().reason;
    EXPECT_GE(bounded, 990 * sim::kNsPerMs);
    EXPECT_LE(bounded, 1010 * sim::kNsPerMs);
    EXPECT_EQ(waited[0], 0u);
    EXPECT_EQ(pictures[0], 1u);
    EXPECT_EQ(waited[1], 1u);
    EXPECT_EQ(pictures[1], 2u);
    EXPECT_EQ(std::memcmp(in, out, 64 * 16), 0);
}

// The reset sequence's register writes in order against the model.
TEST_F(Vxacc2, ResetSequenceInOrder) {
    uint32_t result = 0;
    ASSERT_TRUE(b.run([&] {
        IRES_VXACC2_Obj h{};
        h.resetControlAddress = 0xAA306F10;
        result = IRESMAN_VXACC2_reset(nullptr, &h);
    }));
    EXPECT_EQ(result, 1u);
    using W = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(model().prcm_writes(), (std::vector<W>{{0xAA008F00, 3}, {0xAA008F20, 0}, {0xAA008F28, 0},
                                                     {0xAA306F10, 7}, {0xAA306F14, 7}, {0xAA008F00, 2},
                                                     {0xAA008F20, 1}, {0xAA008F28, 1}, {0xAA306F10, 3}}));
}

// With a time-out of 0 and a personality that never completes, wait gives
// FALSE and the caller holds its scratch-group lock again, so a second
// instance of the group cannot run until the first one's exit releases it.
TEST_F(Vxacc2, AFailedWaitTakesTheGroupBack) {
    model().set_hostile(sim::mvxhd::Personality::Hostile::NoCompletion);
    std::vector<std::string> log;
    int maxCount = 0;
    ASSERT_TRUE(b.run([&] {
        DSKT2_reset();
        DSKT2_initLocks();
        IRESMAN_VXACC2_CONFIG.timeout = 0;
        IRESMAN_Params p = vxacc2_test::params();
        IRESMAN_VXACC2_init(&p);
        IRES_VXACC2_ProtocolArgs a = {sizeof a, IRES_SCRATCH, -1};
        IRES_Status st;
        auto* h = reinterpret_cast<IRES_VXACC2_Handle>(
            IRESMAN_VXACC2_getHandles(&g_alg[0], reinterpret_cast<IRES_ProtocolArgs*>(&a), 3, &st));
        Thalos_KeyedSemaphore* lock = _DSKT2_groupLock(3);
        auto count = [&] {
            int c = Thalos_SemaphoreGetCount(&lock->sem);
            if (c > maxCount) maxCount = c;
            return c;
        };
        _DSKT2_acquireLock(3);   // as the instance's activation does
        uint32_t reload;
        h->acquire(&g_alg[0], h, nullptr, &reload, nullptr);
        vxacc2_test::load_test_codec(h);
        MVXHD_FrameStart(h->registerBaseAddress);
        uint32_t ok = h->wait(&g_alg[0], h, nullptr);
        log.push_back(ok ? "wait TRUE" : "wait FALSE");
        // A second instance of the group (higher priority) asks for the group now.
        testing_board::spawn(3, [&] {
            _DSKT2_acquireLock(3);
            log.push_back("second instance runs");
            _DSKT2_releaseLock(3);
        }, "second");
        if (count() != 0) log.push_back("lock not held after the wait");
        Thalos_TaskSleep(2);   // the second instance would run now if it could
        log.push_back("first instance exits");
        h->release(&g_alg[0], h);
        _DSKT2_releaseLock(3);
        Thalos_TaskSleep(1);
        count();
        IRESMAN_VXACC2_CONFIG.timeout = IRESMAN_VXACC2_TIMEOUT_US;
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"wait FALSE", "first instance exits", "second instance runs"}));
    EXPECT_LE(maxCount, 1);
}

} // namespace
