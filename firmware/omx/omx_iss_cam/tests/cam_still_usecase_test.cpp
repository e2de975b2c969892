// The high-quality still-capture use case (mode 2) inside its real pipe
// tables, driven through the component with the recording stand-ins of
// cam_still_fixture.h: every node component hands each item on at once (so
// the tables' links, joins and the capture pipe's feedback decide whether a
// set gets through, and which modules it visits), and the statistics
// generator "MSP.3A_KGEN" is a stand-in that counts its life. The cases:
// node kinds and frame memory, the modules a preview set and a capture set
// visit, captures that end themselves after one result or after the frame
// limit, the post-view switch, pause after capture, an end of capture
// that finds the configuration manager busy, a short capture buffer, and
// capturing set twice or a pipe switch that fails.
#include <cstring>
#include <string>
#include <vector>

#include "cam_still_fixture.h"

using namespace camhost;
using namespace camstill;

namespace {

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

// ---- cases --------------------------------------------------------------------------------------

// After the first init the preview's tone node and the dark-frame node are
// pass-through nodes without module; the generator lives from open to
// close; Loaded to Idle carves the capture pipe's pools, the larger pipe's.
TEST(CamStillUseCase, NodeKindsGeneratorAndFrameMemory) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        fresh();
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
        fresh();
        Still st;
        if (st.start(kHighQuality)) {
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
            fresh();
            Still st;
            if (st.start(kHighQuality) && capture_mode(st.host, c.limited, c.limit) == OMX_ErrorNone) {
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
        fresh();
        Still st;
        if (st.start(kHighQuality) && capture_mode(st.host, true, 3) == OMX_ErrorNone &&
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
        fresh();
        Still st;
        if (st.start(kHighQuality) && set_bool(st.host, OMX_IndexAutoPauseAfterCapture, true) == OMX_ErrorNone) {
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

// A capture whose conversion fails: the pipe never hands the set back, so
// neither buffer comes back while the component runs; Executing to Idle
// still succeeds and returns both, once each, and the next capture works.
TEST(CamStillUseCase, AFailedCaptureReturnsItsBuffersAtIdle) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        fresh();
        Still st;
        if (st.start(kHighQuality)) {
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            g_failRawToYuv = 1;
            st.give(2);
            st.give(5);
            Host::wait([&] { return g_failRawToYuv == 0; });
            got.push_back(Host::wait([&] { return st.back(5) > 0; }, 300) ? "port 5 back" : "port 5 held");
            got.push_back(st.host.go(OMX_StateIdle, {}) ? "idle" : "no idle");
            got.push_back("back " + std::to_string(st.back(2)) + " " + std::to_string(st.back(5)));
            size_t empty5 = 0;
            for (const Host::Done& d : st.host.fillDone) empty5 += d.h->nOutputPortIndex == 5 && d.h->nFilledLen == 0;
            got.push_back("port 5 empty " + std::to_string(empty5));
            got.push_back(st.host.go(OMX_StateExecuting, {}) ? "executing" : "no executing");
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            got.push_back(st.capture_set(true) ? "capture" : "no capture");
        }
        st.stop();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"port 5 held", "idle", "back 1 1", "port 5 empty 1", "executing",
                                             "capture"}))
        << b.console();
}

// An end of capture that finds a transaction open traces the refusal and
// leaves the capture running; the host can still end it.
TEST(CamStillUseCase, EndOfCaptureWhileConfiguring) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        const uint32_t groups = VKMM_OSAL_GetTraceGroup();
        fresh();
        Still st;
        if (st.start(kHighQuality)) {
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

// A port-5 buffer (640 x 480 NV12) smaller than the capture frame (the
// host lowered its nAllocLen) comes back at once, empty and untouched, with one error event
// for port 5; the set waits with the queued post-view buffer, the capture
// goes on, and the same buffer at its full size takes the next capture.
TEST(CamStillUseCase, AShortCaptureBufferComesBackEmpty) {
    i2c_test::FwBoard b;
    std::vector<std::string> got;
    b.run([&] {
        fresh();
        Still st;
        if (st.start(kHighQuality, true) && capture_mode(st.host, true, 3) == OMX_ErrorNone) {
            set_bool(st.host, OMX_IndexConfigCapturing, true);
            OMX_BUFFERHEADERTYPE* h5 = st.host.headers[5][0];
            const OMX_U32 alloc = h5->nAllocLen;
            memset(h5->pBuffer, 0x77, alloc);
            h5->nAllocLen = alloc - 1;
            st.give(2);
            st.give(5);
            const bool back = Host::wait([&] { return st.back(5) == 1; });
            // (The set waits for a port-5 buffer: the post-view buffer stays queued.)
            h5->nAllocLen = alloc;
            bool intact = true;
            for (OMX_U32 i = 0; i < alloc; ++i) intact = intact && h5->pBuffer[i] == 0x77;
            got.push_back(back ? "port 5 back, " + std::to_string(st.host.fillDone.back().nFilledLen) + " bytes" +
                                     (intact ? ", untouched" : ", written")
                               : "port 5 held");
            got.push_back("errors " + std::to_string(st.host.count(OMX_EventError, OMX_U32(OMX_ErrorBadParameter))) +
                          (st.host.has(OMX_EventError, OMX_U32(OMX_ErrorBadParameter), 5) ? " for port 5" : ""));
            Host::wait([&] { return st.back(2) > 0; }, 50);
            got.push_back("post-view back " + std::to_string(st.back(2)));
            got.push_back(capturing(st.host) ? "capturing" : "ended");
            // The post-view buffer is still queued: the port-5 buffer alone
            // completes the set.
            const bool captured = st.capture_set(false);
            OMX_U32 filled5 = 0;
            for (const Host::Done& d : st.host.fillDone)
                if (d.h->nOutputPortIndex == 5) filled5 = d.nFilledLen;
            Host::wait([&] { return st.back(2) == 1; });
            got.push_back(std::string(captured ? "capture, " : "no capture, ") + std::to_string(filled5) +
                          " bytes, post-view back " + std::to_string(st.back(2)));
            got.push_back(capturing(st.host) ? "capturing" : "ended");
        }
        st.stop();
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"port 5 back, 0 bytes, untouched", "errors 1 for port 5",
                                             "post-view back 0", "capturing",
                                             "capture, " + std::to_string(kW * kH * 3 / 2) + " bytes, post-view back 1",
                                             "capturing"}))
        << b.console();
}

// Capturing set true again while the capture runs changes nothing (the
// capture pipe is not started again and its sets go on); a switch to the
// capture pipe that fails (its raw capture module refuses to start) is
// tried again at the next buffer loop, the next buffer the host hands over.
TEST(CamStillUseCase, CapturingSetTwiceAndAFailedSwitch) {
    struct Case {
        const char* what;
        int refusals;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"set twice", 0, {"capture, 1 start", "capture, 1 start", "capturing"}},
        {"a failed switch", 1, {"switch failed, 0 starts", "capturing", "capture, 1 start", "capturing"}},
    };
    for (const Case& c : cases) {
        i2c_test::FwBoard b;
        std::vector<std::string> got;
        b.run([&] {
            fresh();
            Still st;
            if (st.start(kHighQuality) && capture_mode(st.host, true, 3) == OMX_ErrorNone) {
                g_refuseModule = "CAPTURE";
                g_refuseCapture = c.refusals;
                auto starts = [] {
                    const int n = g_rec.starts["CAPTURE"];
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
                    got.push_back(capturing(st.host) ? "capturing" : "ended");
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

}  // namespace
