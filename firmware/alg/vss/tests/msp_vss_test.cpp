// The provider "MSP.VSS" / "MSP.SAC_SMAC" through its MSP operations, with a
// scripted system core behind notify event 7: the request record goes out,
// the test answers when it chooses by running the named routine and sending
// event 7 back, as the system core does.
#include <gtest/gtest.h>

#include "MultiProc.h"
#include "Notify.h"
#include "msp_vss.h"
#include "vss_test_util.h"

using vsstest::on_board;

namespace {

// ---- the scripted system core ----------------------------------------------------
struct Core {
    // The record addresses in order of sending; answer() uses the last one.
    std::vector<uint32_t> requests;  // payloads of event 7 sent to it
    bool answerAtOnce = false;
} g_core;

uint16_t sysm3() { return MultiProc_getId("SysM3"); }

}  // namespace

// With the linker's wrap option, calls to Notify_sendEvent land in the __wrap_ function, and
// __real_ names the genuine one.
extern "C" int __real_Notify_sendEvent(uint16_t, uint16_t, uint32_t, uint32_t, bool);
extern "C" int __wrap_Notify_sendEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, uint32_t payload,
                                       bool waitClear) {
    // Only event 7 to SysM3 is caught; all other traffic takes the normal path.
    if (procId != sysm3() || eventId != MSP_VSS_NOTIFY_EVENT) return __real_Notify_sendEvent(procId, lineId, eventId, payload, waitClear);
    g_core.requests.push_back(payload);
    // Reports success without delivering anything, so the task goes on to wait for its reply until
    // the test calls answer().
    return Notify_S_SUCCESS;
}

namespace {

// Runs the routine of the last request and sends its result back on event 7.
uint32_t answer() {
    // The payload is a 32-bit address, turned back into a pointer here. At least one request must
    // have been caught, as back() needs an element.
    const auto* rec = reinterpret_cast<const MSP_VSS_REQUEST*>(uintptr_t(g_core.requests.back()));
    EXPECT_EQ(rec->nRoutine, uint32_t(uintptr_t(&smac_estimate)));
    const uint32_t result = smac_estimate(reinterpret_cast<VSS_OBJ*>(uintptr_t(rec->nObject)));
    // Goes round the wrapper, which would record the reply as another request. The provider's
    // callback has run when this returns, which lets a test read the reply word at once.
    __real_Notify_sendEvent(sysm3(), MSP_VSS_NOTIFY_LINE, MSP_VSS_NOTIFY_EVENT, result, false);
    return result;
}

// The events the provider sends to its owner.
struct Event {
    MSP_EVENT_TYPE type;
    void* p1;
    void* p2;
};
// Holds the pointers as sent, not copies of the data, so a later frame can change what an older
// event shows.
std::vector<Event> g_events;
// Runs inside MSP_process, so the list is complete and in order when that call returns.
MSP_ERROR_TYPE owner(MSP_HANDLE, void*, MSP_EVENT_TYPE e, void* p1, void* p2) {
    g_events.push_back({e, p1, p2});
    return MSP_ERROR_NONE;
}

// With a null tuning server the object takes its default tuning. The small size stays 320 x 240
// whatever frame size is asked for.
MSP_VSS_OPEN_PARAM open_param(uint16_t w = 1920, uint16_t h = 1080) {
    MSP_VSS_OPEN_PARAM p{};
    p.hDccServer = nullptr, p.nMarginH = 20, p.nMarginV = 20, p.nSmallWidth = 320, p.nSmallHeight = 240;
    p.nFullWidth = w, p.nFullHeight = h, p.nFrameWidth = w, p.nFrameHeight = h, p.nRatioV = 1, p.nRatioH = 1;
    return p;
}

// The name picks the mode: "MSP.VSS" gives mode 0, "MSP.SAC_SMAC" mode 1. Each handle gets the
// recording owner as its callback.
MSP_HANDLE make(const char* name) {
    MSP_HANDLE h = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, owner};
    EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_HOST, &cb), MSP_ERROR_NONE) << name;
    return h;
}

// Sleeps so that the estimation task can run up to its next wait. It is needed after a start, a
// request or an answer, whose effects happen in that task.
void settle() { VKMM_OSAL_SleepTask(20); }

// Flat frames and statistics: the estimation finds no block and is quick.
struct Frames {
    std::vector<uint8_t> full, small;
    std::vector<uint16_t> stats;
    // Two bytes per pixel: 4147200 bytes for the full frame and 153600 for the small one. The
    // statistics take 3 * 354 + 3 * 636 = 2970 values, with the 354 and 636 of the grid descriptor
    // for 1920 x 1080.
    Frames() : full(1920 * 1080 * 2, 100), small(320 * 240 * 2, 100), stats(3 * 354 + 3 * 636, 5000) {}
    // First and second share the same buffers, so the two sides never differ. The record only
    // points into the vectors, so the Frames object must outlive the estimation.
    MSP_SAC_SMAC_INPUT input(uint8_t request) const {
        return {full.data(), full.data(), stats.data(), stats.data(), small.data(), small.data(), request};
    }
};

// Moves on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

void start_notify() {
    Notify_resetForTest_P();
    ASSERT_EQ(Notify_start(), 0);
    int st = 0;
    Notify_create(nullptr, sysm3(), 0, &st);
    ASSERT_EQ(st, 0);
}

TEST(MspVss, SharedObjectOpensClosesAndFreesItsBlocks) {
    const auto run = on_board([] {
        start_notify();
        // Taken after the notify setup, so that the comparisons below cover the provider alone.
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        MSP_HANDLE a = make("MSP.VSS"), b = make("MSP.SAC_SMAC");
        // The second instance asks for 1280 x 720, a size that must not show up in the shared
        // object.
        MSP_VSS_OPEN_PARAM pa = open_param(), pb = open_param(1280, 720);
        EXPECT_EQ(MSP_VSS_open(a, &pa), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_VSS_openCount(), 1u);
        VSS_OBJ* o = MSP_VSS_object();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->nPersistentSize, VSS_PERSISTENT_SIZE);
        EXPECT_EQ(o->nScratchSize, VSS_SCRATCH_SIZE);
        EXPECT_EQ(o->nAuxSize, VSS_AUX_SIZE);
        EXPECT_EQ(o->nError, 0);
        // No tuning server: the defaults.
        EXPECT_EQ(o->nPointX, 320);
        EXPECT_EQ(o->nMaxRange, 500);
        EXPECT_EQ(o->nConvManual, -30);
        // The second open, other sizes: the first instance's object.
        EXPECT_EQ(MSP_VSS_open(b, &pb), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_VSS_openCount(), 2u);
        EXPECT_EQ(MSP_VSS_object(), o);
        EXPECT_EQ(o->H, 1920);
        EXPECT_EQ(o->V, 1080);
        // Config 0 sets the convergence; 1 is accepted; others refused.
        MSP_VSS_CONVERGENCE_CONFIG cc{4, -12};
        // Set through b and read in the object a opened, which shows that the setting is shared.
        EXPECT_EQ(MSP_config(b, 0, &cc), MSP_ERROR_NONE);
        EXPECT_EQ(o->nConvMode, 4);
        EXPECT_EQ(o->nConvManual, -12);
        EXPECT_EQ(MSP_config(b, 1, &cc), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_config(b, 2, &cc), MSP_ERROR_FAIL);
        // Neither start nor stop, so control refuses it.
        EXPECT_EQ(MSP_control(a, 9, nullptr), MSP_ERROR_FAIL);
        // Queries: a frame too large fails; 1920 x 1080 gives the
        // descriptor and leaves the live object as it was.
        VSS_OBJ copy = *o;
        MSP_VSS_GRID_QUERY q{};
        q.nHeight = 2000, q.nWidth = 1920, q.nRatioH = 1, q.nRatioV = 1;
        // The size check happens on the provider's private copy, so this failure must not leave an
        // error in the live object.
        EXPECT_EQ(MSP_query(a, 0, &q), MSP_ERROR_FAIL);
        q.nHeight = 720, q.nWidth = 1280;
        EXPECT_EQ(MSP_query(a, 0, &q), MSP_ERROR_NONE);
        // Differs from the 354 expected for 1920 x 1080 below, so the answer follows the queried
        // size and not the open one.
        EXPECT_EQ(q.aDescriptor[2], 348u);
        q.nHeight = 1080, q.nWidth = 1920;
        EXPECT_EQ(MSP_query(b, 0, &q), MSP_ERROR_NONE);
        EXPECT_EQ(q.nError, 0);
        // The sizes hang together: 354 is 3 * 118 and 636 is 3 * 212.
        const uint32_t want[16] = {3, 0, 354, 3, 0, 212, 3, 0, 3, 0, 118, 3, 0, 636, 3, 0};
        EXPECT_EQ(0, memcmp(q.aDescriptor, want, sizeof want));
        // Byte for byte, after one failed and two successful queries.
        EXPECT_EQ(0, memcmp(&copy, o, sizeof copy));
        EXPECT_EQ(MSP_query(a, 1, &q), MSP_ERROR_FAIL);
        // The last close frees the object and its three blocks.
        EXPECT_EQ(MSP_VSS_close(a), MSP_ERROR_NONE);
        // b still holds its share, so the first close leaves the object in place.
        EXPECT_EQ(MSP_VSS_object(), o);
        EXPECT_EQ(MSP_VSS_close(b), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_VSS_object(), nullptr);
        EXPECT_EQ(MSP_deInit(a), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_deInit(b), MSP_ERROR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), before);
        // A missing parameter record is refused at the first open.
        MSP_HANDLE c = make("MSP.VSS");
        // The count is 0 again, so this open would have to build the object and needs the record.
        EXPECT_EQ(MSP_VSS_open(c, nullptr), MSP_ERROR_FAIL);
        EXPECT_EQ(MSP_VSS_openCount(), 0u);
        MSP_deInit(c);
        // A mode above 1 is refused (the record stays attached, freed by deInit).
        MSP_COMPONENT_TYPE raw{};
        EXPECT_EQ(MSP_VSS_init(&raw, MSP_PROFILE_HOST, 2), MSP_ERROR_FAIL);
        EXPECT_NE(raw.pCompPrivate, nullptr);
        MSP_VSS_deInit(&raw);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), before);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

// Mode 0 runs no task: the frame step happens inside the process call, so no settling is needed.
TEST(MspVss, ModeZeroProcessesOnlyBetweenStartAndStop) {
    std::string console;
    const auto run = on_board([&] {
        start_notify();
        g_events.clear();
        MSP_HANDLE a = make("MSP.VSS");
        MSP_VSS_OPEN_PARAM pa = open_param();
        ASSERT_EQ(MSP_VSS_open(a, &pa), MSP_ERROR_NONE);
        Frames f;
        // Entry 0 becomes the second statistics and entry 1 the first; here both are the same flat
        // buffer.
        const uint16_t* in[2] = {f.stats.data(), f.stats.data()};
        // Zeroed just before the refused call, so that the count afterwards is that call's alone.
        VKMM_OSAL_TraceCounter = 0;
        EXPECT_EQ(MSP_process(a, in, 0), MSP_ERROR_FAIL);
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(VKMM_OSAL_TraceCounter, 0u) << "no trace";
        // Command 0 starts and command 4 stops, here and in the tests below.
        EXPECT_EQ(MSP_control(a, 0, nullptr), MSP_ERROR_NONE);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(MSP_process(a, in, 0), MSP_ERROR_NONE);
        ASSERT_EQ(g_events.size(), 3u);
        for (const Event& e : g_events) {
            EXPECT_EQ(e.type, MSP_DATA_EVENT);
            // The events keep pointers, so all three are read as they stand after the third frame.
            const auto* l = static_cast<const int16_t*>(e.p1);
            const auto* r = static_cast<const int16_t*>(e.p2);
            EXPECT_EQ(std::vector<int16_t>(l, l + 6), (std::vector<int16_t>{4096, 0, 0, 0, 4096, 0}));
            EXPECT_EQ(std::vector<int16_t>(r, r + 6), (std::vector<int16_t>{4096, 0, 0, 0, 4096, 0}));
        }
        EXPECT_EQ(MSP_control(a, 4, nullptr), MSP_ERROR_NONE);
        // The stop lowers the flag again, and the refusal is the same as before the start.
        EXPECT_EQ(MSP_process(a, in, 0), MSP_ERROR_FAIL);
        MSP_VSS_close(a);
        MSP_deInit(a);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

// Follows the estimation state from idle through running and finished, then uses up the allowance
// of one start and checks that a new start renews it.
TEST(MspVss, EstimationRequestsCompletionsAndTheirLimit) {
    const auto run = on_board([] {
        start_notify();
        // Requests recorded by an earlier test would upset the counts below.
        g_core = Core();
        g_events.clear();
        MSP_HANDLE h = make("MSP.SAC_SMAC");
        MSP_VSS_OPEN_PARAM pa = open_param();
        ASSERT_EQ(MSP_VSS_open(h, &pa), MSP_ERROR_NONE);
        ASSERT_EQ(MSP_control(h, 0, nullptr), MSP_ERROR_NONE);
        // The listener is registered by the task and not by the control call, so the task needs
        // time first.
        settle();
        EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 1u);
        Frames f;
        // The same buffers twice; only the request flag differs.
        MSP_SAC_SMAC_INPUT req = f.input(1), none = f.input(0);
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        settle();
        ASSERT_EQ(g_core.requests.size(), 1u);
        const auto* rec = reinterpret_cast<const MSP_VSS_REQUEST*>(uintptr_t(g_core.requests[0]));
        // The payload is the address of the provider's static record, so every request names the
        // same one.
        EXPECT_EQ(rec, MSP_VSS_requestRecord());
        EXPECT_EQ(rec->nObject, uint32_t(uintptr_t(MSP_VSS_object())));
        EXPECT_EQ(MSP_VSS_object()->pFrames[2], f.small.data());
        // While it runs: frames without a request go on; a request is
        // refused with the two error lines and changes nothing.
        EXPECT_EQ(MSP_process(h, &none, 0), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_process(h, &none, 0), MSP_ERROR_NONE);
        g_events.clear();
        const uint32_t traces = VKMM_OSAL_TraceCounter;
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_FAIL);
        EXPECT_EQ(VKMM_OSAL_TraceCounter, traces + 2);
        EXPECT_TRUE(g_events.empty());
        // The system core answers: one completion posts the result semaphore once.
        VSS_OBJ* o = MSP_VSS_object();
        // Nothing in this test takes the result semaphore, so its count shows the number of posts.
        const int16_t semBefore = VKMM_OSAL_GetSemaphoreCount(o->hResultSem);
        const uint32_t result = answer();
        // The estimation returns the address of the object's output record.
        EXPECT_EQ(result, uint32_t(uintptr_t(&o->tOut)));
        EXPECT_EQ(MSP_VSS_replyWord(), result);
        settle();
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(o->hResultSem), semBefore + 1);
        // The next process reports the completion before its data, and
        // with a request starts the next estimation at once.
        g_events.clear();
        // The state is 2 here, so the request is not refused although the previous one has only
        // just ended.
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        ASSERT_EQ(g_events.size(), 2u);
        EXPECT_EQ(g_events[0].type, MSP_CTRLCMD_EVENT);
        EXPECT_EQ(g_events[0].p1, reinterpret_cast<void*>(1));
        EXPECT_EQ(g_events[0].p2, nullptr);
        EXPECT_EQ(g_events[1].type, MSP_DATA_EVENT);
        const auto* d = static_cast<const MSP_VSS_DATA*>(g_events[1].p1);
        EXPECT_EQ(d->pLeft, o->tOut.pLeft);
        EXPECT_EQ(d->pRight, o->tOut.pRight);
        EXPECT_EQ(d->pMisalign, o->tOut.aMisalign);
        EXPECT_EQ(d->nMisalignSize, 16u);
        settle();
        EXPECT_EQ(g_core.requests.size(), 2u);
        // 29 estimations per start: then requests are taken silently.
        for (int i = 2; i < 29; ++i) {
            answer();
            settle();
            EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
            settle();
        }
        EXPECT_EQ(g_core.requests.size(), 29u);
        // The 29th estimation must end first, or the next request would be refused as still
        // running instead of meeting the limit.
        answer();
        settle();
        g_events.clear();
        // The 30th request of this start: it reports the completion and returns success, but no
        // record goes out.
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        settle();
        EXPECT_EQ(g_core.requests.size(), 29u);
        ASSERT_EQ(g_events.size(), 2u);  // the completion of the 29th, then the data
        EXPECT_EQ(g_events[1].type, MSP_DATA_EVENT);
        // The state stays idle past the limit, so these calls succeed instead of being refused.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        settle();
        EXPECT_EQ(g_core.requests.size(), 29u);
        // A stop returns once the task has ended; a start counts afresh.
        EXPECT_EQ(MSP_control(h, 4, nullptr), MSP_ERROR_NONE);
        auto* p = static_cast<MSP_VSS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        // Read without settling: the task sets the flag before it posts the semaphore the stop
        // waits for.
        EXPECT_EQ(p->bTaskEnded, 1);
        EXPECT_EQ(p->hTask, nullptr);
        EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 0u);
        // After the stop and a new start the next request starts an
        // estimation again.
        ASSERT_EQ(MSP_control(h, 0, nullptr), MSP_ERROR_NONE);
        settle();
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        settle();
        // The list runs on over the restart: 29 before it and 1 after.
        EXPECT_EQ(g_core.requests.size(), 30u);
        answer();
        settle();
        EXPECT_EQ(MSP_control(h, 4, nullptr), MSP_ERROR_NONE);
        MSP_VSS_close(h);
        MSP_deInit(h);
    });
    ASSERT_TRUE(run.ok) << run.console;
    EXPECT_EQ(count(run.console, "ERROR from MSP_SAC_SMAC_process!!!"), 1u);
    // The frame with the first request and the two without one make 3; the refused call does not
    // count. Every later completion is collected on the very next frame and reads 1, so this line
    // appears once.
    EXPECT_EQ(count(run.console, "Info: MMCE finish in 3 frames."), 1u);
}

// A listener left behind by an earlier run would answer too, so the test looks at both the
// listener count and the number of posts.
TEST(MspVss, RestartsLeaveOneRegistrationAndOneCompletionPostsOnce) {
    const auto run = on_board([] {
        start_notify();
        g_core = Core();
        g_events.clear();
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        MSP_HANDLE h = make("MSP.SAC_SMAC");
        MSP_VSS_OPEN_PARAM pa = open_param();
        ASSERT_EQ(MSP_VSS_open(h, &pa), MSP_ERROR_NONE);
        Frames f;
        MSP_SAC_SMAC_INPUT req = f.input(1), none = f.input(0);
        // Each round is a full cycle of start, request, answer, report and stop, and must leave no
        // listener behind.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(MSP_control(h, 0, nullptr), MSP_ERROR_NONE);
            settle();
            EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
            settle();
            answer();
            settle();
            // Collects the completion, so that the round ends with the state idle.
            EXPECT_EQ(MSP_process(h, &none, 0), MSP_ERROR_NONE);
            ASSERT_EQ(MSP_control(h, 4, nullptr), MSP_ERROR_NONE);
            // No settling: the task unregisters before it lets the stop return.
            EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 0u);
        }
        ASSERT_EQ(MSP_control(h, 0, nullptr), MSP_ERROR_NONE);
        settle();
        EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 1u);
        VSS_OBJ* o = MSP_VSS_object();
        const int16_t before = VKMM_OSAL_GetSemaphoreCount(o->hResultSem);
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);
        settle();
        answer();
        settle();
        // With listeners left over from both rounds, this one answer would raise the count by 3.
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(o->hResultSem), before + 1);
        g_events.clear();
        EXPECT_EQ(MSP_process(h, &none, 0), MSP_ERROR_NONE);
        ASSERT_GE(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].type, MSP_CTRLCMD_EVENT);
        ASSERT_EQ(MSP_control(h, 4, nullptr), MSP_ERROR_NONE);
        MSP_VSS_close(h);
        MSP_deInit(h);
        // Covers the component, the object and its blocks, and what the three starts created.
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

TEST(MspVss, ATaskWithoutItsNotifyPathEndsAndTheStopStillReturns) {
    const auto run = on_board([] {
        // No SysM3 instance on this core: the task cannot register.
        Notify_resetForTest_P();
        // The service runs, but without the instance start_notify() creates, the line to SysM3 is
        // not registered.
        ASSERT_EQ(Notify_start(), 0);
        g_core = Core();
        MSP_HANDLE h = make("MSP.SAC_SMAC");
        MSP_VSS_OPEN_PARAM pa = open_param();
        ASSERT_EQ(MSP_VSS_open(h, &pa), MSP_ERROR_NONE);
        // Start only creates the task, so it succeeds; the missing path shows up later, inside the
        // task.
        ASSERT_EQ(MSP_control(h, 0, nullptr), MSP_ERROR_NONE);
        settle();
        auto* p = static_cast<MSP_VSS_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        // Set by the failed setup, this flag is what keeps the later stop from waiting on a task
        // that is gone.
        EXPECT_EQ(p->bTaskEnded, 1);
        Frames f;
        MSP_SAC_SMAC_INPUT req = f.input(1);
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_NONE);  // accepted, never run
        settle();
        EXPECT_TRUE(g_core.requests.empty());
        // The first request stays in the running state with nobody to finish it, so the next one
        // is refused.
        EXPECT_EQ(MSP_process(h, &req, 0), MSP_ERROR_FAIL);
        // Skips the handshake and only deletes the task and its event.
        EXPECT_EQ(MSP_control(h, 4, nullptr), MSP_ERROR_NONE);
        EXPECT_EQ(p->hTask, nullptr);
        MSP_VSS_close(h);
        MSP_deInit(h);
    });
    ASSERT_TRUE(run.ok) << run.console;
    // The task tries to register once and then ends, so the message comes once.
    EXPECT_EQ(count(run.console, "not registered"), 1u);
}

}  // namespace
