// The high-speed (mode 1) and two-camera (mode 8) still-capture use cases
// inside their real pipe tables, driven through the component: every node
// component is a recording stand-in that hands each item on at once through
// each of its outputs (so the tables' links, joins and the capture pipes'
// feedback decide whether a set gets through, and which modules it visits).
// The cases: frame memory and SL2 per use case, the modules a preview set
// and a capture set visit, a high-speed capture that runs until the host
// ends it, the post-view switch, pause after capture and a two-camera end
// of capture that finds the configuration manager busy.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "cam_host_fixture.h"
#include "OMX_Other.h"

using namespace camhost;

namespace {

constexpr uint32_t kW = 640, kH = 480;
constexpr uint32_t kHighSpeed = 1, kHighQuality = 2, kStereo = 8;

// ---- stand-ins ----------------------------------------------------------------------------------

std::map<std::string, int> g_items;   // items each module kind processed
std::map<std::string, int> g_starts;  // starts each module kind accepted
// Starts of the high-speed raw capture module still to refuse (read by the
// host side while the pipe's task takes them).
std::atomic<int> g_refuseCapture{0};

std::string name_of(MSP_HANDLE h) {
    const char* n = static_cast<MSP_COMPONENT_TYPE*>(h)->compName;
    return n ? std::string(n).substr(9) : "?";  // after "MSP.NODE."
}

// The stand-in keeps its node's output count (from the open context) and
// hands every item on through each output.
MSP_ERROR_TYPE node_open(MSP_HANDLE h, void* p) {
    const auto* ctx = static_cast<const MSP_NODE_CONTEXT*>(p);
    if (ctx == nullptr) return MSP_ERROR_FAIL;
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = reinterpret_cast<void*>(uintptr_t(ctx->nOutputs));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_process(MSP_HANDLE h, void* item, uint32_t) {
    ++g_items[name_of(h)];
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    const uint32_t outputs = uint32_t(uintptr_t(c->pCompPrivate));
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    for (uint32_t o = 0; o < outputs; ++o)
        if (c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(o)), item) !=
            MSP_ERROR_NONE)
            r = MSP_ERROR_FAIL;
    return r;
}

MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void*) {
    if (cmd != MSP_INC_CMD_START) return MSP_ERROR_NONE;
    if (name_of(h) == "HS_CAPTURE" && g_refuseCapture > 0) {
        --g_refuseCapture;
        return MSP_ERROR_FAIL;
    }
    ++g_starts[name_of(h)];
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = node_open;
    h->control = node_control;
    h->process = node_process;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kgen_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    return MSP_ERROR_NONE;
}

const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.3A_KGEN", kgen_init},
    // high speed
    {"MSP.NODE.VIDEO", node_init},
    {"MSP.NODE.FACE_DETECT", node_init},
    {"MSP.NODE.3A", node_init},
    {"MSP.NODE.EXTRADATA", node_init},
    {"MSP.NODE.HS_CAPTURE", node_init},
    {"MSP.NODE.HS_RAWTOJPG", node_init},
    {"MSP.NODE.HS_THUMB", node_init},
    {"MSP.NODE.HS_JPGE_THUMB", node_init},
    {"MSP.NODE.HS_REARRANGE", node_init},
    // two cameras
    {"MSP.NODE.VIDEO_STEREO", node_init},
    {"MSP.NODE.3A_stereo", node_init},
    {"MSP.NODE.VIDEO_STAB_STEREO", node_init},
    {"MSP.NODE.MM_AC", node_init},
    {"MSP.NODE.LDCVNF_STEREO", node_init},
    {"MSP.NODE.CAPTURE_STEREO", node_init},
    {"MSP.NODE.3A_KGEN_stereo", node_init},
    {"MSP.NODE.POSTVIEW_STEREO", node_init},
    {"MSP.NODE.RAWTOYUV_STEREO", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPMAIN", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPTHUMB", node_init},
    {"MSP.NODE.LDCNSFSTR.CAPSNAP", node_init},
    {"MSP.NODE.JPEGE_THUMB", node_init},
    {"MSP.NODE.JPEGE", node_init},
    // the high-quality capture pipe's other nodes
    {"MSP.NODE.GBCE", node_init},
    {"MSP.NODE.VIDEO_STAB", node_init},
    {"MSP.NODE.LDCNSF.PRV", node_init},
    {"MSP.NODE.3A_KGEN_PREFLASH", node_init},
    {"MSP.NODE.CAP_PREFLASH", node_init},
    {"MSP.NODE.3A_KGEN_FLASH", node_init},
    {"MSP.NODE.CAPTURE", node_init},
    {"MSP.NODE.CAPTURE_DF", node_init},
    {"MSP.NODE.3A_KGEN", node_init},
    {"MSP.NODE.LDC_CA", node_init},
    {"MSP.NODE.GLBCE", node_init},
    {"MSP.NODE.RAWTOYUV", node_init},
    {"MSP.NODE.LDCNSF.CAPMAIN", node_init},
    {"MSP.NODE.RER", node_init},
    {"MSP.NODE.LDCNSF.CAPTHUMB", node_init},
    {"MSP.NODE.LDCNSF.CAPSNAP", node_init},
    {"MSP.NODE.REDETECT", node_init},
    {"MSP.NODE.POSTVIEW", node_init},
    {"MSP.NODE.GBCE_WT", node_init},
    {nullptr, nullptr},
};

// The resource manager's calls on SL2 (resource 5) since the last look.
std::vector<std::string> sl2_calls(size_t& from) {
    std::vector<std::string> out;
    for (; from < rm_double::rm.calls.size(); ++from) {
        const std::string& s = rm_double::rm.calls[from];
        const size_t sp = s.find(' ');
        if (sp != std::string::npos && s.compare(sp + 1, 2, "5 ") == 0) out.push_back(s);
    }
    return out;
}

// ---- the host's side ----------------------------------------------------------------------------

template <typename T>
T header(OMX_U32 port = 0) {
    T s{};
    s.nSize = sizeof s;
    s.nVersion.nVersion = 0x00000101u;
    if constexpr (requires { s.nPortIndex; }) s.nPortIndex = port;
    return s;
}

OMX_ERRORTYPE set_bool(Host& host, OMX_INDEXTYPE index, bool on) {
    auto c = header<OMX_CONFIG_BOOLEANTYPE>();
    c.bEnabled = on ? OMX_TRUE : OMX_FALSE;
    return host.comp.SetConfig(host.h(), index, &c);
}

bool capturing(Host& host) {
    auto c = header<OMX_CONFIG_BOOLEANTYPE>();
    host.comp.GetConfig(host.h(), OMX_IndexConfigCapturing, &c);
    return c.bEnabled == OMX_TRUE;
}

OMX_ERRORTYPE post_view_switch(Host& host, uint32_t on) {
    uint32_t s[3] = {12, 0x00000101u, on};
    return host.comp.SetConfig(host.h(), OMX_INDEXTYPE(OMX_VK_IndexConfigCamSwitch41), s);
}

bool paused(Host& host) {
    return Host::wait([&] {
        OMX_STATETYPE s = OMX_StateInvalid;
        host.comp.GetState(host.h(), &s);
        return s == OMX_StatePause;
    });
}

// A component in the given mode with ports 2 (640 x 480 NV12) and 5 (its
// default image) running in Executing; the other ports are disabled.
struct Still {
    Host host;
    size_t used2 = 0, used5 = 0;  // buffers handed out so far, per port
    bool ready = false;

    bool start(uint32_t mode) {
        if (host.create() != OMX_ErrorNone || host.set_mode(mode) != OMX_ErrorNone) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = host.port_def(2);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = kH;
        d.format.video.nStride = int32_t(kW);
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        if (host.set_port_def(d) != OMX_ErrorNone) return false;
        for (uint32_t p : {0u, 1u, 3u, 4u})
            if (!host.disable(p)) return false;
        ready = to_idle(mode) && host.go(OMX_StateExecuting, {});
        return ready;
    }
    // In the two-camera mode a port-5 buffer carries both cameras' frames
    // (the filled length counts both): the host allocates it for two.
    bool to_idle(uint32_t mode) {
        if (mode != kStereo) return host.go(OMX_StateIdle, {2, 5});
        const uint32_t size5 = host.port_def(5).nBufferSize;
        if (host.command(OMX_CommandStateSet, OMX_StateIdle) != OMX_ErrorNone || host.use_all(2) != OMX_ErrorNone ||
            host.use_all(5, 2 * size5) != OMX_ErrorNone)
            return false;
        return Host::wait([&] {
            OMX_STATETYPE now = OMX_StateInvalid;
            host.comp.GetState(host.h(), &now);
            return now == OMX_StateIdle;
        });
    }
    void stop() {
        if (ready) {
            host.go(OMX_StateIdle, {});
            host.go(OMX_StateLoaded, {2, 5});
        }
        host.destroy();
    }
    size_t back(uint32_t port) const {
        size_t n = 0;
        for (const Host::Done& d : host.fillDone) n += d.h->nOutputPortIndex == port;
        return n;
    }
    // Hands the port its next buffer (round robin).
    void give(uint32_t port) {
        size_t& used = port == 2 ? used2 : used5;
        OMX_BUFFERHEADERTYPE* b = host.headers[port][used % host.headers[port].size()];
        ++used;
        host.comp.FillThisBuffer(host.h(), b);
    }
    // One capture set: a port-5 buffer (and a port-2 buffer when asked);
    // true when the port-5 buffer came back.
    bool capture_set(bool withPostView) {
        const size_t before = back(5);
        if (withPostView) give(2);
        give(5);
        return Host::wait([&] { return back(5) == before + 1; });
    }
    // A preview frame: a port-2 buffer alone comes back only through the
    // preview pipe (the capture pipes' sets wait for a port-5 buffer).
    bool preview_frame() {
        const size_t before = back(2);
        give(2);
        return Host::wait([&] { return back(2) == before + 1; });
    }
};

// Every case starts from the same board state.
void fresh() {
    rm_double::reset();
    tiled = TiledStandIn{};
    g_items.clear();
    g_starts.clear();
    g_refuseCapture = 0;
    MSP_setTestRows(kRows);
}

// ---- cases --------------------------------------------------------------------------------------

// Per use case: the frame-memory region Loaded to Idle carves (the larger
// pipe's pools, with the small heap beside it) and the resource manager's
// SL2 calls at the use case's open and at its close (another mode
// selected). The high-speed use case takes SL2 for its whole life; an
// acquire the manager refuses still has its handle freed at close.
TEST(CamStillHsStereo, FrameMemoryAndSl2PerUseCase) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool refuseAcquire;
        std::vector<std::string> want;
    };
    const std::string small = std::to_string(UCWP_SMALL_HEAP_SIZE);
    const Case cases[] = {
        {"high speed", kHighSpeed, false,
         {"open: get 5 -1, acquire 5 0", "held 1", "idle " + std::to_string(0x2035C00) + " " + small,
          "close: release 5 0, free 5 0", "held 0 handles 0"}},
        {"high speed, acquire refused", kHighSpeed, true,
         {"open: get 5 -1, acquire 5 0", "held 0", "idle " + std::to_string(0x2035C00) + " " + small,
          "close: free 5 0", "held 0 handles 0"}},
        {"two cameras", kStereo, false,
         {"open:", "held 0", "idle " + std::to_string(0x3E6DC00) + " " + small, "close:", "held 0 handles 0"}},
        {"high quality", kHighQuality, false,
         {"open:", "held 0", "idle " + std::to_string(0x37E3E00) + " " + small, "close:", "held 0 handles 0"}},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Host host;
            if (host.create() != OMX_ErrorNone) return;
            const int handles = rm_double::rm.handles, acquired = rm_double::rm.acquired;
            size_t from = rm_double::rm.calls.size();
            auto line = [&](const char* at) {
                std::string s = at;
                const std::vector<std::string> calls = sl2_calls(from);
                for (size_t i = 0; i < calls.size(); ++i) s += (i ? ", " : " ") + calls[i];
                got.push_back(s);
            };
            if (c.refuseAcquire) rm_double::rm.refuseAcquire = RM_STATUS_ERROR;
            if (host.set_mode(c.mode) != OMX_ErrorNone) got.push_back("mode refused");
            line("open:");
            got.push_back("held " + std::to_string(rm_double::rm.acquired - acquired));
            for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) host.disable(p);
            std::string s = host.go(OMX_StateIdle, {}) ? "idle" : "no idle";
            for (uint32_t l : tiled.lengths) s += " " + std::to_string(l);
            got.push_back(s);
            host.go(OMX_StateLoaded, {});
            host.set_mode(13);
            line("close:");
            got.push_back("held " + std::to_string(rm_double::rm.acquired - acquired) + " handles " +
                          std::to_string(rm_double::rm.handles - handles));
            host.destroy();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, c.want) << c.what << "\n" << b.console();
    }
}

// The modules a preview set and a capture set visit, and the ports that
// come back: the preview set returns its port-2 buffer, the capture set
// the post-view on port 2 and the capture on port 5.
TEST(CamStillHsStereo, ModulesASetVisits) {
    struct Case {
        const char* what;
        uint32_t mode;
        std::map<std::string, int> preview, capture;
    };
    const Case cases[] = {
        {"high speed", kHighSpeed,
         {{"VIDEO", 1}, {"FACE_DETECT", 1}, {"3A", 1}, {"EXTRADATA", 1}},
         {{"HS_CAPTURE", 1}, {"HS_RAWTOJPG", 1}, {"HS_THUMB", 1}, {"HS_JPGE_THUMB", 1}, {"EXTRADATA", 2},
          {"FACE_DETECT", 1}, {"HS_REARRANGE", 1}, {"3A", 1}}},
        {"two cameras", kStereo,
         {{"VIDEO_STEREO", 1}, {"3A_stereo", 1}, {"EXTRADATA", 2}, {"VIDEO_STAB_STEREO", 1}, {"MM_AC", 1},
          {"LDCVNF_STEREO", 1}},
         {{"CAPTURE_STEREO", 1}, {"3A_KGEN_stereo", 1}, {"POSTVIEW_STEREO", 1}, {"RAWTOYUV_STEREO", 1},
          {"LDCNSFSTR.CAPMAIN", 1}, {"LDCNSFSTR.CAPTHUMB", 1}, {"JPEGE_THUMB", 1}, {"JPEGE", 1},
          {"LDCNSFSTR.CAPSNAP", 1}}},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::map<std::string, int> preview, capture;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(c.mode)) {
                g_items.clear();
                got.push_back(st.preview_frame() ? "preview" : "no preview");
                preview = g_items;
                g_items.clear();
                set_bool(st.host, OMX_IndexConfigCapturing, true);
                got.push_back(st.capture_set(true) ? "capture" : "no capture");
                got.push_back("post-view " + std::to_string(st.back(2) - 1));
                capture = g_items;
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, (std::vector<std::string>{"preview", "capture", "post-view 1"})) << c.what << "\n"
                                                                                      << b.console();
        EXPECT_EQ(preview, c.preview) << c.what;
        EXPECT_EQ(capture, c.capture) << c.what;
    }
}

// The high-speed capture never ends itself: capture sets go on while
// capturing stays true (a port-2 buffer alone is no capture set, so it
// waits), and the host's clearing of capturing brings the preview back.
// The two-camera capture ends itself after its first result.
TEST(CamStillHsStereo, WhoEndsTheCapture) {
    struct Case {
        const char* what;
        uint32_t mode;
        std::string want;
    };
    const Case cases[] = {
        {"high speed", kHighSpeed, "capturing capturing capturing capturing; cleared; preview"},
        {"two cameras", kStereo, "ended; preview"},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::string got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(c.mode)) {
                set_bool(st.host, OMX_IndexConfigCapturing, true);
                for (int k = 0; k < 4; ++k) {
                    if (!st.capture_set(true)) {
                        got += "no capture ";
                        break;
                    }
                    const bool on = capturing(st.host);
                    got += on ? "capturing" : "ended";
                    if (!on) break;
                    got += k < 3 ? " " : "";
                }
                got += ";";
                if (capturing(st.host)) {
                    set_bool(st.host, OMX_IndexConfigCapturing, false);
                    got += " cleared;";
                }
                got += st.preview_frame() ? " preview" : " no preview";
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, c.want) << c.what << "\n" << b.console();
    }
}

// The post-view switch off: a capture set neither waits for nor fills a
// port-2 buffer. In the high-speed capture, switched on again while it
// runs, the next set takes the queued port-2 buffer for its post-view.
TEST(CamStillHsStereo, PostViewSwitch) {
    struct Case {
        const char* what;
        uint32_t mode;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"high speed", kHighSpeed, {"capture", "capture", "port 2 filled 0", "port 2 filled 1 capturing"}},
        {"two cameras", kStereo, {"capture", "port 2 filled 0 ended", "preview"}},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(c.mode) && post_view_switch(st.host, 0) == OMX_ErrorNone) {
                set_bool(st.host, OMX_IndexConfigCapturing, true);
                const size_t port2 = st.back(2);
                // Without a port-2 buffer the set still goes.
                got.push_back(st.capture_set(false) ? "capture" : "no capture");
                if (c.mode == kHighSpeed) {
                    // A port-2 buffer queued beside the next set stays queued.
                    got.push_back(st.capture_set(true) ? "capture" : "no capture");
                    got.push_back("port 2 filled " + std::to_string(st.back(2) - port2));
                    post_view_switch(st.host, 1);
                    const size_t before5 = st.back(5);
                    st.give(5);
                    Host::wait([&] { return st.back(5) == before5 + 1; });
                    got.push_back("port 2 filled " + std::to_string(st.back(2) - port2) +
                                  (capturing(st.host) ? " capturing" : " ended"));
                } else {
                    got.push_back("port 2 filled " + std::to_string(st.back(2) - port2) +
                                  (capturing(st.host) ? " capturing" : " ended"));
                    got.push_back(st.preview_frame() ? "preview" : "no preview");
                }
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, c.want) << c.what << "\n" << b.console();
    }
}

// With pause after capture the component reaches Pause when capturing
// ends: by itself after the two-camera capture's result, by the host for
// the high-speed one; once Executing again the preview runs.
TEST(CamStillHsStereo, PauseAfterCapture) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool hostEnds;
    };
    const Case cases[] = {{"two cameras", kStereo, false}, {"high speed", kHighSpeed, true}};
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(c.mode) && set_bool(st.host, OMX_IndexAutoPauseAfterCapture, true) == OMX_ErrorNone) {
                for (int k = 0; k < 2; ++k) {
                    set_bool(st.host, OMX_IndexConfigCapturing, true);
                    got.push_back(st.capture_set(true) ? "capture" : "no capture");
                    if (c.hostEnds) set_bool(st.host, OMX_IndexConfigCapturing, false);
                    got.push_back(paused(st.host) ? "paused" : "not paused");
                    got.push_back(capturing(st.host) ? "capturing" : "ended");
                    got.push_back(st.host.go(OMX_StateExecuting, {}) && st.preview_frame() ? "preview"
                                                                                           : "no preview");
                }
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, (std::vector<std::string>{"capture", "paused", "ended", "preview", "capture", "paused",
                                                 "ended", "preview"}))
            << c.what << "\n"
            << b.console();
    }
}

// Capturing set true again while the high-speed capture runs changes
// nothing (the capture pipe is not started again, and its sets go on); a
// switch to the capture pipe that fails (its raw capture module refuses to
// start) is tried again at the next buffer loop, the next buffer the host
// hands over.
TEST(CamStillHsStereo, CapturingSetTwiceAndAFailedSwitch) {
    struct Case {
        const char* what;
        int refusals;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"set twice", 0, {"capture, 1 start", "capture, 1 start", "capturing"}},
        {"a failed switch", 1, {"switch failed, 0 starts", "capture, 1 start", "capturing"}},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(kHighSpeed)) {
                g_refuseCapture = c.refusals;
                auto starts = [] {
                    const int n = g_starts["HS_CAPTURE"];
                    return std::to_string(n) + (n == 1 ? " start" : " starts");
                };
                set_bool(st.host, OMX_IndexConfigCapturing, true);
                if (c.refusals) {
                    // The port-5 buffer's loop finds the switch failing; the
                    // post-view buffer's loop tries it again and takes both.
                    const size_t before = st.back(5);
                    st.give(5);
                    const bool failed = Host::wait([] { return g_refuseCapture == 0; });
                    got.push_back(std::string(failed ? "switch failed, " : "no switch tried, ") + starts());
                    st.give(2);
                    got.push_back((Host::wait([&] { return st.back(5) == before + 1; }) ? "capture, " : "no capture, ") +
                                  starts());
                } else {
                    got.push_back((st.capture_set(true) ? "capture, " : "no capture, ") + starts());
                    set_bool(st.host, OMX_IndexConfigCapturing, true);
                    got.push_back((st.capture_set(true) ? "capture, " : "no capture, ") + starts());
                }
                got.push_back(capturing(st.host) ? "capturing" : "ended");
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, c.want) << c.what << "\n" << b.console();
    }
}

// A two-camera end of capture that finds a transaction open traces the
// refusal and leaves the capture running; the next result ends it.
TEST(CamStillHsStereo, StereoEndOfCaptureWhileConfiguring) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        const uint32_t groups = VKMM_OSAL_GetTraceGroup();
        fresh();
        Still st;
        if (st.start(kStereo)) {
            // The component's refusals print in the OpenMAX group.
            VKMM_OSAL_SetTraceGroup(groups | VKMM_OSAL_TRACEGRP_OMX);
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            MSP_HANDLE conf = st.host.pvt()->hConfMng;
            got.push_back(MSP_control(conf, CONF_MNG_CMD_BEGIN, nullptr) == MSP_ERROR_NONE ? "begun" : "not begun");
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
            MSP_control(conf, CONF_MNG_CMD_CANCEL, nullptr);
            got.push_back(capturing(st.host) ? "capturing" : "ended");
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
            got.push_back(capturing(st.host) ? "capturing" : "ended");
            got.push_back(st.preview_frame() ? "preview" : "no preview");
        }
        st.stop();
        VKMM_OSAL_SetTraceGroup(groups);
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"begun", "capture", "capturing", "capture", "ended", "preview"}))
        << b.console();
    EXPECT_NE(b.console().find("Failed check: eMSP != MSP_ERROR__CONFMNGR__CONFIGURING"), std::string::npos);
    EXPECT_NE(b.console().find("Returning error: OMX_ErrorNotReady"), std::string::npos);
}

}  // namespace
