// The high-quality still-capture use case (mode 2) inside its real pipe
// tables, driven through the component: every node component is a
// recording stand-in that hands each item on at once (so the tables'
// links, joins and the capture pipe's feedback decide whether a set gets
// through, and which modules it visits), and the statistics generator
// "MSP.3A_KGEN" is a stand-in that counts its life. The cases: node kinds
// and frame memory, the modules a preview set and a capture set visit,
// captures that end themselves after one result or after the frame
// limit, the post-view switch, pause after capture and an end of capture
// that finds the configuration manager busy.
#include <map>
#include <string>
#include <vector>

#include "cam_host_fixture.h"
#include "OMX_Other.h"

using namespace camhost;

namespace {

constexpr uint32_t kW = 640, kH = 480;

// ---- stand-ins ----------------------------------------------------------------------------------

struct Record {
    std::map<std::string, int> inits, items;
    int kgenInits = 0, kgenOpens = 0, kgenCloses = 0, kgenDeInits = 0;
    MSP_HANDLE kgen = nullptr;
};
Record g_rec;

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
    ++g_rec.items[name_of(h)];
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    const uint32_t outputs = uint32_t(uintptr_t(c->pCompPrivate));
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    for (uint32_t o = 0; o < outputs; ++o)
        if (c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(o)), item) !=
            MSP_ERROR_NONE)
            r = MSP_ERROR_FAIL;
    return r;
}

MSP_ERROR_TYPE node_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = node_open;
    h->process = node_process;
    ++g_rec.inits[name_of(h)];
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kgen_open(MSP_HANDLE, void* p) {
    ++g_rec.kgenOpens;
    return p == nullptr ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
MSP_ERROR_TYPE kgen_close(MSP_HANDLE) {
    ++g_rec.kgenCloses;
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE kgen_deinit(MSP_HANDLE) {
    ++g_rec.kgenDeInits;
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE kgen_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = kgen_open;
    h->close = kgen_close;
    h->deInit = kgen_deinit;
    ++g_rec.kgenInits;
    g_rec.kgen = h;
    return MSP_ERROR_NONE;
}

const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.3A_KGEN", kgen_init},
    // preview
    {"MSP.NODE.VIDEO", node_init},
    {"MSP.NODE.FACE_DETECT", node_init},
    {"MSP.NODE.3A", node_init},
    {"MSP.NODE.GBCE", node_init},
    {"MSP.NODE.EXTRADATA", node_init},
    {"MSP.NODE.VIDEO_STAB", node_init},
    {"MSP.NODE.LDCNSF.PRV", node_init},
    // capture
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
    {"MSP.NODE.JPEGE_THUMB", node_init},
    {"MSP.NODE.JPEGE", node_init},
    {"MSP.NODE.LDCNSF.CAPTHUMB", node_init},
    {"MSP.NODE.LDCNSF.CAPSNAP", node_init},
    {"MSP.NODE.REDETECT", node_init},
    {"MSP.NODE.POSTVIEW", node_init},
    {"MSP.NODE.GBCE_WT", node_init},
    {nullptr, nullptr},
};

// The node description of an instance, found from the pipes' roots.
PIPE_MNG_NODE_DESC* find_node(PIPE_MNG_NODE_DESC* n, const std::string& name, std::vector<PIPE_MNG_NODE_DESC*>& seen) {
    if (n == nullptr) return nullptr;
    for (PIPE_MNG_NODE_DESC* s : seen)
        if (s == n) return nullptr;
    seen.push_back(n);
    if (name == n->pInstanceName) return n;
    for (PIPE_MNG_NODE_DESC** s = n->pSuccessors; s && *s; ++s)
        if (PIPE_MNG_NODE_DESC* f = find_node(*s, name, seen)) return f;
    return nullptr;
}
PIPE_MNG_NODE_DESC* node(const char* name) {
    for (UC_PIPE_DESC* p = UC_IMAGE_PROFILE_BASE_PIPES; !p->bEnd; ++p) {
        std::vector<PIPE_MNG_NODE_DESC*> seen;
        if (PIPE_MNG_NODE_DESC* f = find_node(p->pRoot, name, seen)) return f;
    }
    return nullptr;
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

OMX_ERRORTYPE capture_mode(Host& host, bool limited, uint32_t limit) {
    auto c = header<OMX_CONFIG_CAPTUREMODETYPE>(5);
    c.bFrameLimited = limited ? OMX_TRUE : OMX_FALSE;
    c.nFrameLimit = limit;
    return host.comp.SetConfig(host.h(), OMX_IndexConfigCaptureMode, &c);
}

OMX_ERRORTYPE post_view_switch(Host& host, uint32_t on) {
    uint32_t s[3] = {12, 0x00000101u, on};
    return host.comp.SetConfig(host.h(), OMX_INDEXTYPE(OMX_VK_IndexConfigCamSwitch41), s);
}

// A component in mode 2 with ports 2 (640 x 480 NV12) and 5 (its default
// image) running in Executing; the other ports are disabled.
struct Still {
    Host host;
    size_t used2 = 0, used5 = 0;  // buffers handed out so far, per port
    bool ready = false;

    bool start() {
        if (host.create() != OMX_ErrorNone || host.set_mode(2) != OMX_ErrorNone) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = host.port_def(2);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = kH;
        d.format.video.nStride = int32_t(kW);
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        if (host.set_port_def(d) != OMX_ErrorNone) return false;
        for (uint32_t p : {0u, 1u, 3u, 4u})
            if (!host.disable(p)) return false;
        ready = host.go(OMX_StateIdle, {2, 5}) && host.go(OMX_StateExecuting, {});
        return ready;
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
    // preview pipe (the capture pipe's sets wait for a port-5 buffer).
    bool preview_frame() {
        const size_t before = back(2);
        give(2);
        return Host::wait([&] { return back(2) == before + 1; });
    }
};

// ---- cases --------------------------------------------------------------------------------------

// After the first init the preview's tone node and the dark-frame node are
// pass-through nodes without module; the generator lives from open to
// close; Loaded to Idle carves the capture pipe's pools, the larger pipe's.
TEST(CamStillUseCase, NodeKindsGeneratorAndFrameMemory) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        rm_double::reset();
        tiled = TiledStandIn{};
        g_rec = Record{};
        MSP_setTestRows(kRows);
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        got.push_back(host.set_mode(2) == OMX_ErrorNone ? "mode 2" : "mode refused");
        for (const char* n : {"PrvGBCE", "CapDarkFrmSubs", "CapGBCE", "PrvIss"}) {
            PIPE_MNG_NODE_DESC* d = node(n);
            got.push_back(std::string(n) + " kind " + (d ? std::to_string(d->nKind) : "missing"));
        }
        got.push_back("GBCE modules " + std::to_string(g_rec.inits["GBCE"]) + " CAPTURE_DF modules " +
                      std::to_string(g_rec.inits["CAPTURE_DF"]));
        const OWNER_DATA* od = OMX_CAM_OwnerDataOf(host.h());
        got.push_back("generator " + std::to_string(g_rec.kgenInits) + " " + std::to_string(g_rec.kgenOpens) +
                      (od && od->h3AKgen == g_rec.kgen && g_rec.kgen ? " in owner data" : " not in owner data"));
        for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) host.disable(p);
        const bool idle = host.go(OMX_StateIdle, {});
        std::string s = idle ? "idle" : "no idle";
        for (uint32_t l : tiled.lengths) s += " " + std::to_string(l);
        got.push_back(s);
        host.go(OMX_StateLoaded, {});
        host.set_mode(13);  // another use case: the generator goes with this one
        got.push_back("generator closed " + std::to_string(g_rec.kgenCloses) + " " + std::to_string(g_rec.kgenDeInits) +
                      (od && od->h3AKgen == nullptr ? " cleared" : " still set"));
        host.destroy();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{
                       "mode 2", "PrvGBCE kind 1", "CapDarkFrmSubs kind 1", "CapGBCE kind 0", "PrvIss kind 0",
                       "GBCE modules 1 CAPTURE_DF modules 0", "generator 1 1 in owner data",
                       "idle " + std::to_string(0x37E3E00) + " " + std::to_string(0x400000),
                       "generator closed 1 1 cleared"}))
        << b.console();
}

// A preview set visits the preview modules once each; a capture set every
// capture module (the dark-frame node has none), the red-eye stage three
// times and the extra-data stage twice, and returns the post-view on port
// 2 and the capture on port 5.
TEST(CamStillUseCase, ModulesASetVisits) {
    i2c_test::FwBoard b;
    std::map<std::string, int> preview, capture;
    std::vector<std::string> got;
    b.run([&] {
        rm_double::reset();
        tiled = TiledStandIn{};
        g_rec = Record{};
        MSP_setTestRows(kRows);
        Still st;
        if (st.start()) {
            g_rec.items.clear();
            got.push_back(st.preview_frame() ? "preview" : "no preview");
            preview = g_rec.items;
            g_rec.items.clear();
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
            got.push_back("post-view " + std::to_string(st.back(2) - 1));
            capture = g_rec.items;
        }
        st.stop();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"preview", "capture", "post-view 1"})) << b.console();
    EXPECT_EQ(preview, (std::map<std::string, int>{{"VIDEO", 1}, {"FACE_DETECT", 1}, {"3A", 1}, {"EXTRADATA", 1},
                                                   {"VIDEO_STAB", 1}, {"LDCNSF.PRV", 1}}));
    EXPECT_EQ(capture, (std::map<std::string, int>{{"3A_KGEN_PREFLASH", 1}, {"CAP_PREFLASH", 1},
                                                   {"3A_KGEN_FLASH", 1}, {"CAPTURE", 1}, {"3A_KGEN", 1},
                                                   {"GBCE", 1}, {"LDC_CA", 1}, {"GLBCE", 1}, {"RAWTOYUV", 1},
                                                   {"LDCNSF.CAPMAIN", 1}, {"RER", 3}, {"JPEGE_THUMB", 1},
                                                   {"JPEGE", 1}, {"EXTRADATA", 2}, {"LDCNSF.CAPTHUMB", 1},
                                                   {"LDCNSF.CAPSNAP", 1}, {"REDETECT", 1}, {"POSTVIEW", 1},
                                                   {"GBCE_WT", 1}}));
}

// Captures that end themselves: the results each capture took before
// capturing read false, and whether the preview ran again afterwards.
TEST(CamStillUseCase, CapturesEndAfterTheirFrameLimit) {
    struct Case {
        const char* what;
        bool limited;
        uint32_t limit;
        int captures;
        bool setAgain;  // capturing set true again after the first result
        std::string want;
    };
    const Case cases[] = {
        {"not frame-limited", false, 3, 1, false, "1 preview"},
        {"limit 3, twice", true, 3, 2, false, "3 preview 3 preview"},
        {"limit 3, set again", true, 3, 1, true, "3 preview"},
        {"limit 1", true, 1, 1, false, "1 preview"},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::string got;
        b.run([&] {
            rm_double::reset();
            tiled = TiledStandIn{};
            g_rec = Record{};
            MSP_setTestRows(kRows);
            Still st;
            if (st.start() && capture_mode(st.host, c.limited, c.limit) == OMX_ErrorNone) {
                for (int k = 0; k < c.captures; ++k) {
                    set_bool(st.host, OMX_IndexConfigCapturing, true);
                    int results = 0;
                    while (results < 5 && capturing(st.host)) {
                        if (!st.capture_set(true)) break;
                        ++results;
                        if (results == 1 && c.setAgain) set_bool(st.host, OMX_IndexConfigCapturing, true);
                    }
                    got += (got.empty() ? "" : " ") + std::to_string(results) +
                           (st.preview_frame() ? " preview" : " no preview");
                }
            }
            st.stop();
            MSP_setTestRows(nullptr);
        });
        EXPECT_EQ(got, c.want) << c.what << "\n" << b.console();
    }
}

// The post-view switch off: capture sets neither wait for nor fill a
// port-2 buffer; switched on during a capture, the next set fills one.
TEST(CamStillUseCase, PostViewSwitch) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        rm_double::reset();
        tiled = TiledStandIn{};
        g_rec = Record{};
        MSP_setTestRows(kRows);
        Still st;
        if (st.start() && capture_mode(st.host, true, 3) == OMX_ErrorNone &&
            post_view_switch(st.host, 0) == OMX_ErrorNone) {
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            // Without a port-2 buffer the set still goes.
            got.push_back(st.capture_set(false) ? "capture" : "no capture");
            const size_t port2 = st.back(2);
            // A port-2 buffer queued beside it stays with the host's queue.
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
            got.push_back("port 2 filled " + std::to_string(st.back(2) - port2));
            post_view_switch(st.host, 1);
            // The next set takes the queued port-2 buffer for its post-view.
            const size_t before5 = st.back(5);
            st.give(5);
            Host::wait([&] { return st.back(5) == before5 + 1; });
            got.push_back("port 2 filled " + std::to_string(st.back(2) - port2) +
                          (capturing(st.host) ? " capturing" : " ended"));
        }
        st.stop();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"capture", "capture", "port 2 filled 0", "port 2 filled 1 ended"}))
        << b.console();
}

// With pause after capture the component reaches Pause when the capture
// ends itself, and runs the preview again once Executing.
TEST(CamStillUseCase, PauseAfterCapture) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        rm_double::reset();
        tiled = TiledStandIn{};
        g_rec = Record{};
        MSP_setTestRows(kRows);
        Still st;
        if (st.start() && set_bool(st.host, OMX_IndexAutoPauseAfterCapture, true) == OMX_ErrorNone) {
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
            const bool paused = Host::wait([&] {
                OMX_STATETYPE s = OMX_StateInvalid;
                st.host.comp.GetState(st.host.h(), &s);
                return s == OMX_StatePause;
            });
            got.push_back(paused ? "paused" : "not paused");
            got.push_back(capturing(st.host) ? "capturing" : "ended");
            got.push_back(st.host.go(OMX_StateExecuting, {}) && st.preview_frame() ? "preview" : "no preview");
        }
        st.stop();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"capture", "paused", "ended", "preview"})) << b.console();
}

// An end of capture that finds a transaction open traces the refusal and
// leaves the capture running; the host can still end it.
TEST(CamStillUseCase, EndOfCaptureWhileConfiguring) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        const uint32_t groups = VKMM_OSAL_GetTraceGroup();
        rm_double::reset();
        tiled = TiledStandIn{};
        g_rec = Record{};
        MSP_setTestRows(kRows);
        Still st;
        if (st.start()) {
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
