// The high-speed (mode 1) and two-camera (mode 8) still-capture use cases
// inside their real pipe tables, driven through the component with the
// recording stand-ins of cam_still_fixture.h (every node component hands
// each item on at once through each of its outputs, so the tables' links,
// joins and the capture pipes' feedback decide whether a set gets through,
// and which modules it visits). The cases: frame memory and SL2 per use
// case, the modules a preview set and a capture set visit, who ends a
// capture, the post-view switch, pause after capture, capturing set twice
// and a pipe switch that fails, and a two-camera end of capture that finds
// the configuration manager busy.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cam_still_fixture.h"

using namespace camhost;
using namespace camstill;

namespace {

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
                    got.push_back(reaches(st.host, OMX_StatePause) ? "paused" : "not paused");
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
                    const int n = g_rec.starts["HS_CAPTURE"];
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

// The two-camera capture's port-5 buffer carries both cameras' pictures,
// one above the other, each at the capture size: the host sets port 5 to
// 640 x 960 NV12, the component asks for the whole buffer and gives each
// camera's main picture a frame of its half (the capture node's two
// outputs, set entries 11 and 12), and the buffer comes back with both
// halves filled. The main lens node's stand-in paints each view it is
// given (luma and chroma of its own value) over that frame's window.
constexpr uint8_t kViewLuma[2] = {0x11, 0x22}, kViewChroma[2] = {0x81, 0x92};
std::vector<std::string> g_views;  // each painted view's window, as seen

MSP_ERROR_TYPE painter_process(MSP_HANDLE h, void* item, uint32_t n) {
    auto* set = static_cast<UCWP_BUFFER_SET*>(item);
    for (uint32_t k = 0; k < 2; ++k) {
        const UCWP_SET_ENTRY& e = set->aEntries[11 + k];
        auto* f = static_cast<BUFMGR_FRAME*>(e.pData);
        if ((e.eKind & 0xFFu) != UCWP_ENTRY_OMX_FRAME || f == nullptr || f->eFormat != 2) {
            g_views.push_back("view " + std::to_string(k) + " none");
            continue;
        }
        g_views.push_back("view " + std::to_string(k) + " " + std::to_string(f->nValidWidth) + "x" +
                          std::to_string(f->nValidHeight));
        for (uint32_t y = 0; y < f->nValidHeight; ++y)
            memset(f->pPlane[0] + size_t(y) * f->nStride, kViewLuma[k], f->nValidWidth);
        for (uint32_t y = 0; y < f->nValidHeight / 2; ++y)
            memset(f->pPlane[1] + size_t(y) * f->nStride, kViewChroma[k], f->nValidWidth);
    }
    return node_process(h, item, n);
}
MSP_ERROR_TYPE painter_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE p) {
    node_init(h, p);
    h->process = painter_process;
    return MSP_ERROR_NONE;
}

TEST(CamStillHsStereo, ThePort5BufferCarriesBothCamerasPicturesOneAboveTheOther) {
    constexpr uint32_t kCapW = 640, kViewH = 480, kBytes = kCapW * 2 * kViewH * 3 / 2;
    std::vector<MSP_REGISTRY_ENTRY> rows;
    for (const MSP_REGISTRY_ENTRY* r = kRows; r->name; ++r)
        rows.push_back(std::string(r->name) == "MSP.NODE.LDCNSFSTR.CAPMAIN" ? MSP_REGISTRY_ENTRY{r->name, painter_init}
                                                                            : *r);
    rows.push_back({nullptr, nullptr});
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    Host::Done done{};
    std::vector<uint8_t> buffer;
    g_views.clear();
    b.run([&] {
        fresh();
        MSP_setTestRows(rows.data());
        Host& host = *new Host;
        bool up = host.create() == OMX_ErrorNone && host.set_mode(kStereo) == OMX_ErrorNone;
        if (up) {
            OMX_PARAM_PORTDEFINITIONTYPE d = host.port_def(2);
            d.format.video.nFrameWidth = kW;
            d.format.video.nFrameHeight = 2 * kH;
            d.format.video.nStride = int32_t(kW);
            d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
            d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
            OMX_PARAM_PORTDEFINITIONTYPE i = host.port_def(5);
            i.format.image.nFrameWidth = kCapW;
            i.format.image.nFrameHeight = 2 * kViewH;
            i.format.image.nStride = int32_t(kCapW);
            i.format.image.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
            i.format.image.eCompressionFormat = OMX_IMAGE_CodingUnused;
            up = host.set_port_def(d) == OMX_ErrorNone && host.set_port_def(i) == OMX_ErrorNone;
        }
        for (uint32_t p : {0u, 1u, 3u, 4u}) up = up && host.disable(p);
        if (up) got.push_back("port 5 buffer " + std::to_string(host.port_def(5).nBufferSize));
        // The host allocates what the port asks for.
        up = up && host.go(OMX_StateIdle, {2, 5}) && host.go(OMX_StateExecuting, {});
        if (up) {
            set_bool(host, OMX_IndexConfigCapturing, true);
            host.comp.FillThisBuffer(host.h(), host.headers[2][0]);
            host.comp.FillThisBuffer(host.h(), host.headers[5][0]);
            const bool back = Host::wait([&] {
                for (const Host::Done& x : host.fillDone)
                    if (x.h->nOutputPortIndex == 5) return true;
                return false;
            });
            got.push_back(back ? "port 5 back" : "port 5 not back");
            for (const Host::Done& x : host.fillDone)
                if (x.h->nOutputPortIndex == 5) {
                    done = x;
                    buffer.assign(x.h->pBuffer, x.h->pBuffer + x.h->nAllocLen);
                }
        }
        if (up) {
            host.go(OMX_StateIdle, {});
            host.go(OMX_StateLoaded, {2, 5});
        }
        host.destroy();
        delete &host;
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"port 5 buffer " + std::to_string(kBytes), "port 5 back"}))
        << b.console();
    EXPECT_EQ(g_views, (std::vector<std::string>{"view 0 640x480", "view 1 640x480"}));
    EXPECT_EQ(done.nOffset, 0u);
    EXPECT_EQ(done.nFilledLen, kBytes) << "both views' pictures, nothing beyond the buffer";
    ASSERT_GE(buffer.size(), size_t(kBytes));
    // Luma: the left camera's 480 lines, then the right one's; chroma
    // (after all 960 luma lines): the left camera's 240 lines, then the
    // right one's. Counted per line, so that a shifted or missing half shows.
    const auto line_is = [&](size_t at, uint8_t v) {
        return std::all_of(buffer.begin() + long(at), buffer.begin() + long(at + kCapW),
                           [v](uint8_t x) { return x == v; });
    };
    uint32_t bad[4] = {};
    for (uint32_t y = 0; y < 2 * kViewH; ++y) bad[y / kViewH] += !line_is(size_t(y) * kCapW, kViewLuma[y / kViewH]);
    for (uint32_t y = 0; y < kViewH; ++y)
        bad[2 + y / (kViewH / 2)] +=
            !line_is(size_t(2 * kViewH + y) * kCapW, kViewChroma[y / (kViewH / 2)]);
    EXPECT_EQ(bad[0], 0u) << "left luma lines not the left camera's";
    EXPECT_EQ(bad[1], 0u) << "right luma lines not the right camera's";
    EXPECT_EQ(bad[2], 0u) << "left chroma lines not the left camera's";
    EXPECT_EQ(bad[3], 0u) << "right chroma lines not the right camera's";
}

}  // namespace
