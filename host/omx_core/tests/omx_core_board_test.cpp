// The host's OpenMAX core on a booted board: the sample program's image
// (link stack, core, program) as the MPU, the SysM3 stand-in and mediacore.
// Host threads of the test drive the core as host programs would.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "board/board.h"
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
        void* h = dlopen(OMX_SAMPLE_APP_IMAGE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        find(h, "OmxSampleApp_run", api.run);
        find(h, "OMX_Init", api.init);
        find(h, "OMX_Deinit", api.deinit);
        find(h, "OMX_GetHandle", api.getHandle);
        find(h, "OMX_FreeHandle", api.freeHandle);
        find(h, "OMX_HostSetProcessId", api.setPid);
        find(h, "OMX_HostGetStats", api.stats);
        dlclose(h);
        for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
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
    // The test's thread waits for them in board time (a plain join would
    // hold the board's clock).
    sim::BoardEvent doneA(board.clock(), true), doneB(board.clock(), true);
    std::thread a([&] {
        {
            sim::ActiveScope s(board.clock());
            ra = api.run(100, 6, 0, &sa);
        }
        doneA.set();
    });
    std::thread b([&] {
        {
            sim::ActiveScope s(board.clock());
            rb = api.run(200, 9, 0, &sb);
        }
        doneB.set();
    });
    doneA.wait();
    doneB.wait();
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
        {"OMX.VK.CORVAN1.VIDEO.DECODER", OMX_ErrorInvalidComponent},
        {"OMX.VK.CAMERA", OMX_ErrorInvalidComponent},
        {"OMX.VK.NO.SUCH.COMPONENT", OMX_ErrorComponentNotFound},
    };
    for (const Case& c : cases) {
        h = reinterpret_cast<OMX_HANDLETYPE>(0x1);
        EXPECT_EQ(api.getHandle(&h, const_cast<char*>(c.name), nullptr, &cb), c.expected) << c.name;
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
