// The camera's resource-manager client on the resource manager's granting
// stand-in (every call logged, one refusal on request): which handles it
// asks for with which records, what it writes back into the caller's bit
// field, and what its callback does, pre-emption of a running camera among it.
#include <memory>

#include "cam_host_fixture.h"

using namespace camhost;

namespace {

struct Pvt {
    std::unique_ptr<OMX_CAM_PRIVATE> p{new OMX_CAM_PRIVATE{}};
    OMX_CAM_PRIVATE* get() { return p.get(); }
};

TEST(CamResMgr, HandlesAcquisitionAndBitFields) {
    i2c_test::FwBoard b;
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::vector<uint32_t>>> requests;
    auto line = [&](const char* what, OMX_ERRORTYPE e, uint32_t bits) {
        char s[96];
        snprintf(s, sizeof s, "%s %08X %u", what, unsigned(e), unsigned(bits));
        lines.push_back(s);
    };
    b.run([&] {
        rm_double::reset();
        Pvt a;
        line("init", CAMRESMGR_init(a.get()), uint32_t(rm_double::rm.clients));
        // A second init with the same key (the same private context) is
        // refused by the resource manager: the first registration stays.
        CAMRESMGR_PRIVATE* first = a.get()->ptRespvt;
        VKMM_OSAL_SetTraceGroup(0xFFFF);
        line("initAgain", CAMRESMGR_init(a.get()), uint32_t(rm_double::rm.clients));
        line("firstKept", OMX_ErrorNone, a.get()->ptRespvt == first);
        uint32_t bits = 13;
        line("open13", CAMRESMGR_open(a.get(), &bits), bits);
        requests = rm_double::rm.requests;
        line("acquire13", CAMRESMGR_acquire(a.get(), &bits), bits);
        bits = 0;
        line("open0", CAMRESMGR_open(a.get(), &bits), bits);
        bits = 0xF0;
        line("openHigh", CAMRESMGR_open(a.get(), &bits), bits);
        bits = 13;
        line("release13", CAMRESMGR_release(a.get(), &bits), bits);
        bits = 13;
        line("close13", CAMRESMGR_close(a.get(), &bits), bits);
        line("handles", OMX_ErrorNone, uint32_t(rm_double::rm.handles));
        line("deinit", CAMRESMGR_deinit(a.get()), uint32_t(rm_double::rm.clients));

        // A refused IPU handle: the ISS handle obtained before stays, the
        // caller's bits do not change.
        Pvt c;
        CAMRESMGR_init(c.get());
        bits = CAMRESMGR_RES_ISS;
        CAMRESMGR_open(c.get(), &bits);
        rm_double::rm.refuseGet = 1;
        bits = CAMRESMGR_RES_IPU | CAMRESMGR_RES_L3BUS;
        line("refusedIpu", CAMRESMGR_open(c.get(), &bits), bits);
        line("issKept", OMX_ErrorNone, c.get()->ptRespvt->hResISS != nullptr);
        // Acquire skips a resource without a handle; a refused one keeps its bit.
        bits = 13;
        line("acquireSkips", CAMRESMGR_acquire(c.get(), &bits), bits);
        rm_double::rm.refuseAcquire = 1;
        bits = CAMRESMGR_RES_ISS;
        line("acquireRefused", CAMRESMGR_acquire(c.get(), &bits), bits);
        // Release clears the bits it handled even when refused.
        rm_double::rm.refuseRelease = 1;
        bits = 13;
        line("releaseRefused", CAMRESMGR_release(c.get(), &bits), bits);
        bits = 13;
        line("close", CAMRESMGR_close(c.get(), &bits), bits);
        line("issFreed", OMX_ErrorNone, c.get()->ptRespvt->hResISS == nullptr);
        CAMRESMGR_deinit(c.get());
        uint32_t* none = nullptr;
        line("nullBits", CAMRESMGR_open(c.get(), none), 0);
        line("nullPvt", CAMRESMGR_init(nullptr), 0);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "init 00000000 1", "initAgain 80001000 1", "firstKept 00000000 1", "open13 00000000 13", "acquire13 00000000 13", "open0 00000000 0",
                         "openHigh 00000000 0", "release13 00000000 0", "close13 00000000 0", "handles 00000000 0",
                         "deinit 00000000 0", "refusedIpu 80001000 12", "issKept 00000000 1",
                         "acquireSkips 00000000 1", "acquireRefused 80001000 1", "releaseRefused 80001000 12",
                         "close 00000000 12", "issFreed 00000000 1", "nullBits 80001005 0",
                         "nullPvt 80001005 0"}))
        << b.console();
    EXPECT_NE(b.console().find("Error During Registration with RM"), std::string::npos);
    // ISS (4) 200 MHz, latency 10; IPU (1) index 1, 200 MHz, 10; L3 bus (2) 1000.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (std::pair<int, std::vector<uint32_t>>{4, {16, 0, 200, 10}}));
    EXPECT_EQ(requests[1], (std::pair<int, std::vector<uint32_t>>{1, {20, 0, 1, 200, 10}}));
    EXPECT_EQ(requests[2], (std::pair<int, std::vector<uint32_t>>{2, {12, 0, 1000}}));
}

TEST(CamResMgr, CallbackConditions) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> answers;
    std::string console;
    b.run([&] {
        VKMM_OSAL_SetTraceGroup(0xFFFF);
        rm_double::reset();
        Pvt a;
        CAMRESMGR_init(a.get());
        void* client = a.get()->ptRespvt->hRMClient;
        answers.push_back(CAMRESMGR_callback(9, client, nullptr, nullptr, 0));
        answers.push_back(CAMRESMGR_callback(3, client, nullptr, nullptr, 0));
        answers.push_back(CAMRESMGR_callback(3, nullptr, nullptr, nullptr, 0));
        CAMRESMGR_deinit(a.get());
    });
    EXPECT_EQ(answers, (std::vector<uint32_t>{0, 0, 1}));
    const std::string c = b.console();
    EXPECT_NE(c.find("CAMRESMGR::Received RM callback:: RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT"),
              std::string::npos)
        << c;
    EXPECT_EQ(c.find("CAMRESMGR::Received RM callback:: RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE"), std::string::npos);
    size_t n = 0;
    for (size_t at = c.find("CAMRESMGR::Received RM callback::"); at != std::string::npos;
         at = c.find("CAMRESMGR::Received RM callback::", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << "condition 9 logs nothing";
}

// Pre-emption of the image subsystem while Executing: the camera tells the
// host, goes to Idle on its own, and acquires the resource again before it
// runs again.
TEST(CamResMgr, PreemptedCameraGoesToIdleAndReacquires) {
    i2c_test::FwBoard b;
    bool executing = false, idle = false, again = false;
    bool reported = false;
    int acquiresBefore = 0, acquiresAfter = 0;
    b.run([&] {
        rm_double::reset();
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) host.disable(p);
        executing = host.go(OMX_StateIdle, {}) && host.go(OMX_StateExecuting, {});
        CAMRESMGR_PRIVATE* r = host.pvt()->ptRespvt;
        for (const std::string& s : rm_double::rm.calls) acquiresBefore += s.rfind("acquire 4", 0) == 0;
        CAMRESMGR_callback(3, r->hRMClient, r->hResISS, reinterpret_cast<void*>(uintptr_t(CAMRESMGR_RES_ISS)), 0);
        reported = host.wait_event(OMX_EventError, OMX_U32(OMX_ErrorResourcesPreempted), 0);
        idle = host.wait([&] {
            OMX_STATETYPE s;
            host.comp.GetState(host.h(), &s);
            return s == OMX_StateIdle;
        });
        again = host.go(OMX_StateExecuting, {});
        for (const std::string& s : rm_double::rm.calls) acquiresAfter += s.rfind("acquire 4", 0) == 0;
        host.go(OMX_StateIdle, {});
        host.go(OMX_StateLoaded, {});
        host.destroy();
    });
    EXPECT_TRUE(executing) << b.console();
    EXPECT_TRUE(reported);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(again);
    EXPECT_EQ(acquiresAfter, acquiresBefore + 1);
}

}  // namespace
