// The host's OpenMAX core on a booted board: the sample program's image
// (link stack, core, program) as the MPU, the SysM3 stand-in and mediacore.
// Host threads of the test drive the core as host programs would.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_host_core.h"
#include "omx_sample_app.h"

namespace {

struct Api {
    decltype(&OmxSampleApp_run) run;
    decltype(&OMX_Init) init;
    decltype(&OMX_Deinit) deinit;
    decltype(&OMX_GetHandle) getHandle;
    decltype(&OMX_FreeHandle) freeHandle;
    decltype(&OMX_HostSetProcessId) setPid;
    decltype(&OMX_HostGetStats) stats;
};

template <typename T>
void find(void* h, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(h, name));
    ASSERT_NE(out, nullptr) << name;
}

OMX_ERRORTYPE no_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE no_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

class OmxCoreBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};

    ~OmxCoreBoard() override { board.stop_images(); }

    void boot() {
        board.set_option("app.autostart", "0");
        std::string err;
        ASSERT_TRUE(board.load_image(sim::kProcMpu, OMX_SAMPLE_APP_IMAGE, &err)) << err;
        ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
        ASSERT_TRUE(board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) << err;
        void* h = sim::Board::loaded_image(OMX_SAMPLE_APP_IMAGE);
        ASSERT_NE(h, nullptr);
        find(h, "OmxSampleApp_run", api.run);
        find(h, "OMX_Init", api.init);
        find(h, "OMX_Deinit", api.deinit);
        find(h, "OMX_GetHandle", api.getHandle);
        find(h, "OMX_FreeHandle", api.freeHandle);
        find(h, "OMX_HostSetProcessId", api.setPid);
        find(h, "OMX_HostGetStats", api.stats);
        for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
        ASSERT_EQ(sim::test::wait_attached(OMX_SAMPLE_APP_IMAGE), 0) << consoles();
    }

    std::string consoles() {
        return "MPU:\n" + board.console(sim::kProcMpu) + "AppM3:\n" + board.console(sim::kProcAppM3) +
               "AppM3 status: " + board.status(sim::kProcAppM3).reason;
    }
};

std::string describe(const OmxSampleApp_Summary& s) {
    return "pid " + std::to_string(s.nPid) + " failed at " + (s.pFailedStep ? s.pFailedStep : "-") + " error " +
           std::to_string(s.nError) + " bad " + std::to_string(s.nBadPictures) + " out of order " +
           std::to_string(s.nOutOfOrder);
}

}  // namespace

// Two host processes run the sample component at the same time, each
// through its own callback server: every picture of each comes back packed
// as sent, in order, with its end of stream. A third one ends the firmware.
TEST_F(OmxCoreBoard, TwoHostProcessesStreamThroughTheSampleAtOnce) {
    boot();
    OmxSampleApp_Summary sa{}, sb{}, sc{};
    int32_t ra = -1, rb = -1;
    sim::BoardThread a(board.clock(), "process 100", [&] { ra = api.run(100, 6, 0, &sa); });
    sim::BoardThread b(board.clock(), "process 200", [&] { rb = api.run(200, 9, 0, &sb); });
    a.join();
    b.join();
    EXPECT_EQ(ra, 0) << describe(sa) << consoles();
    EXPECT_EQ(rb, 0) << describe(sb) << consoles();
    for (auto [s, n] : {std::pair{&sa, 6u}, std::pair{&sb, 9u}}) {
        EXPECT_EQ(s->nPictures, n);
        EXPECT_EQ(s->nFillDone, n);
        EXPECT_EQ(s->nEmptyDone, n);
        EXPECT_EQ(s->nBadPictures, 0u);
        // Idle, Executing, end of stream, Idle, Loaded.
        EXPECT_EQ(s->nEvents, 5u);
    }
    EXPECT_FALSE(board.status(sim::kProcAppM3).halted);

    EXPECT_EQ(api.run(300, 2, 1, &sc), 0) << describe(sc) << consoles();
    EXPECT_EQ(sc.nFirmwareExit, 0);
    ASSERT_TRUE(board.wait_halted(sim::kProcAppM3));
    EXPECT_EQ(board.status(sim::kProcAppM3).status, 0);
    EXPECT_EQ(board.status(sim::kProcAppM3).reason, "exit");
    // Host threads made by firmware callbacks and by the core come in the
    // same order on every run (the MainJob tests compare whole runs).
    std::vector<std::string> threads = board.clock().host_threads();
    auto at = [&](const std::string& n) { return std::find(threads.begin(), threads.end(), n) - threads.begin(); };
    EXPECT_LT(at("process 100"), at("process 200"));
    EXPECT_LT(at("OMX dispatch OMXCB_100"), long(threads.size()));
    EXPECT_LT(at("OMX dispatch OMXCB_200"), long(threads.size()));
}

// The core's own refusals and the firmware's, as a client sees them.
TEST_F(OmxCoreBoard, GetHandleAndFreeHandleFailCleanly) {
    boot();
    api.setPid(42);
    OMX_CALLBACKTYPE cb = {no_event, no_buffer, no_buffer};
    OMX_HANDLETYPE h = reinterpret_cast<OMX_HANDLETYPE>(0x1);
    EXPECT_EQ(api.getHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), nullptr, &cb), OMX_ErrorNotReady);
    ASSERT_EQ(api.init(), OMX_ErrorNone) << consoles();
    struct Case {
        const char* name;
        OMX_ERRORTYPE expected;
    } cases[] = {
        {"OMX.VK.CORVAN1.VIDEO.CAMERA", OMX_ErrorNone},
        {"OMX.VK.CAMERA", OMX_ErrorNone},
        {"OMX.VK.NO.SUCH.COMPONENT", OMX_ErrorComponentNotFound},
    };
    for (const Case& c : cases) {
        h = reinterpret_cast<OMX_HANDLETYPE>(0x1);
        EXPECT_EQ(api.getHandle(&h, const_cast<char*>(c.name), nullptr, &cb), c.expected) << c.name << consoles();
        if (c.expected == OMX_ErrorNone) {
            // Both names lead to the camera component: a handle that frees.
            ASSERT_NE(h, nullptr) << c.name;
            EXPECT_EQ(api.freeHandle(h), OMX_ErrorNone) << c.name;
            continue;
        }
        EXPECT_EQ(h, nullptr);
    }
    ASSERT_EQ(api.getHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.TTC"), nullptr, &cb), OMX_ErrorNone)
        << consoles();
    auto* comp = static_cast<OMX_COMPONENTTYPE*>(h);
    OMX_STATETYPE st = OMX_StateInvalid;
    EXPECT_EQ(comp->GetState(h, &st), OMX_ErrorNone);
    EXPECT_EQ(st, OMX_StateLoaded);
    // The version block is the largest reply: it must fit a message block.
    char name[128] = {};
    OMX_VERSIONTYPE compVersion{}, ilVersion{};
    OMX_UUIDTYPE uuid{};
    EXPECT_EQ(comp->GetComponentVersion(h, name, &compVersion, &ilVersion, &uuid), OMX_ErrorNone);
    EXPECT_STREQ(name, "OMX.VK.CORVAN1.MISC.TTC");
    EXPECT_EQ(ilVersion.s.nVersionMajor, 1);
    // A header the client never got from this component.
    OMX_BUFFERHEADERTYPE stray{};
    EXPECT_EQ(comp->EmptyThisBuffer(h, &stray), OMX_ErrorBadParameter);
    OMX_COMPONENTTYPE fake{};
    EXPECT_EQ(api.freeHandle(&fake), OMX_ErrorBadParameter);
    EXPECT_EQ(api.freeHandle(h), OMX_ErrorNone);
    OMX_HostStats stats{};
    api.stats(&stats);
    EXPECT_GE(stats.nCalls, 5u);
    EXPECT_EQ(api.deinit(), OMX_ErrorNone);
}

namespace {

// State-set completions a client heard, waited for in board time.
struct Heard {
    explicit Heard(sim::BoardEvent* w) : wake(w) {}
    sim::BoardEvent* wake;
    std::mutex m;
    std::vector<OMX_U32> completed;   // the state of each OMX_CommandStateSet completion
    uint32_t errors = 0;
};

OMX_ERRORTYPE heard_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* h = static_cast<Heard*>(app);
    {
        std::lock_guard<std::mutex> lk(h->m);
        if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) h->completed.push_back(d2);
        if (e == OMX_EventError) ++h->errors;
    }
    h->wake->set();
    return OMX_ErrorNone;
}

// Waits until the completion number `n` (from 0) has come and returns its state.
OMX_U32 nth_completion(Heard& h, size_t n) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(h.m);
            if (h.completed.size() > n) return h.completed[n];
        }
        if (!h.wake->wait(5ull * 1000 * 1000 * 1000)) return OMX_StateMax;
    }
}

}  // namespace

// The component takes one state set at a time: through the proxy, a second
// one sent while the first waits for its buffers is refused and leaves it,
// and each one sent as soon as the previous completion has come back is
// taken, Idle reached again and again included. A client that counts an
// older Idle completion as the new one sends Loaded too early.
TEST_F(OmxCoreBoard, EachStateSetIsTakenOnceThePreviousCompletionCame) {
    boot();
    api.setPid(43);
    ASSERT_EQ(api.init(), OMX_ErrorNone) << consoles();
    sim::BoardEvent wake(board.clock());
    Heard heard(&wake);
    OMX_CALLBACKTYPE cb = {heard_event, no_buffer, no_buffer};
    OMX_HANDLETYPE h = nullptr;
    ASSERT_EQ(api.getHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), &heard, &cb), OMX_ErrorNone)
        << consoles();
    OMX_PARAM_PORTDEFINITIONTYPE def[2] = {};
    for (OMX_U32 p = 0; p < 2; ++p) {
        def[p].nSize = sizeof def[p];
        def[p].nVersion.nVersion = 0x00000101;
        def[p].nPortIndex = p;
        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[p]), OMX_ErrorNone);
    }
    std::vector<std::pair<OMX_U32, OMX_BUFFERHEADERTYPE*>> buffers;
    auto allocate = [&](OMX_U32 p) {
        for (OMX_U32 k = 0; k < def[p].nBufferCountActual; ++k) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            ASSERT_EQ(OMX_AllocateBuffer(h, &b, p, nullptr, def[p].nBufferSize), OMX_ErrorNone) << p;
            buffers.emplace_back(p, b);
        }
    };

    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    allocate(0);
    // The output port is not populated: the transition to Idle is still under way.
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorIncorrectStateTransition);
    allocate(1);
    size_t n = 0;
    ASSERT_EQ(nth_completion(heard, n++), OMX_U32(OMX_StateIdle)) << consoles();
    for (int round = 0; round < 4; ++round) {
        for (OMX_STATETYPE st : {OMX_StateExecuting, OMX_StateIdle}) {
            ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, st, nullptr), OMX_ErrorNone) << round << " " << st;
            ASSERT_EQ(nth_completion(heard, n++), OMX_U32(st)) << round << consoles();
        }
    }
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (auto [p, b] : buffers) EXPECT_EQ(OMX_FreeBuffer(h, p, b), OMX_ErrorNone);
    EXPECT_EQ(nth_completion(heard, n++), OMX_U32(OMX_StateLoaded)) << consoles();
    EXPECT_EQ(heard.errors, 0u);
    EXPECT_EQ(api.freeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(api.deinit(), OMX_ErrorNone);
}
