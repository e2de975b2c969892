// The one-camera 3A node over the provider and the 3A framework with the
// stand-in families: the buffers it keeps in OWNER_DATA across starts and
// stops, the exposure pair of variant 2, the pending blocks it fills from
// the pipe's records, its events, the camera-change restart and the scene
// preset of the alternate configuration.
//
// The binary wraps the front-end entries whose calls the cases follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bufmgr.h"
#include "cam3a_stub_alg.h"
#include "fw_test.h"
#include "conf_mng.h"
#include "msp_node_3A.h"
#include "msp_node_face_detect.h"
#include "msp_pipe_mngr.h"
#include "omx_cam_indexes.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

namespace {
std::vector<std::string> g_calls;
uint32_t g_ctxSizeOverride = 0;
}  // namespace

extern "C" {
#define WRAP1(name, T1)                     \
    void __real_##name(T1);                 \
    void __wrap_##name(T1 a) {              \
        g_calls.push_back(#name);           \
        __real_##name(a);                   \
    }
WRAP1(cam3a_start_aewb_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_stop_aewb_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_release_manager_mono, Cam3AFwHandle*)
int32_t __real_cam3a_framework_init_mono(const char*, Cam3AFwHandle**, intptr_t, MSP_COMPONENT_TYPE*);
int32_t __wrap_cam3a_framework_init_mono(const char* n, Cam3AFwHandle** h, intptr_t c, MSP_COMPONENT_TYPE* d) {
    g_calls.push_back("cam3a_framework_init_mono");
    return __real_cam3a_framework_init_mono(n, h, c, d);
}
int32_t __real_cam3a_store_ctx_call(Cam3AFwHandle*, const Cam3ACtxRequest*);
int32_t __wrap_cam3a_store_ctx_call(Cam3AFwHandle* h, const Cam3ACtxRequest* r) {
    g_calls.push_back("cam3a_store_ctx_call");
    return __real_cam3a_store_ctx_call(h, r);
}
int32_t __real_cam3a_restore_ctx_call(Cam3AFwHandle*, const Cam3ACtxRequest*);
int32_t __wrap_cam3a_restore_ctx_call(Cam3AFwHandle* h, const Cam3ACtxRequest* r) {
    g_calls.push_back("cam3a_restore_ctx_call");
    return __real_cam3a_restore_ctx_call(h, r);
}
int32_t __real_cam3a_get_ctx_size_call(Cam3AFwHandle*, uint32_t*);
int32_t __wrap_cam3a_get_ctx_size_call(Cam3AFwHandle* h, uint32_t* s) {
    int32_t r = __real_cam3a_get_ctx_size_call(h, s);
    if (g_ctxSizeOverride && s) *s = g_ctxSizeOverride;
    return r;
}
// The exposure hint as the framework's frame finds it on entry.
struct HintSeen {
    uint32_t frames;
    uint8_t valid;
    uint32_t exposure;
};
HintSeen g_hint{};
void __real_cam3a_awb_stats_ready_handle_mono(Cam3AFwHandle*);
void __wrap_cam3a_awb_stats_ready_handle_mono(Cam3AFwHandle* h) {
    if (h && h->manager) g_hint = {g_hint.frames + 1, h->manager->hw.exposureValid, h->manager->hw.exposure};
    __real_cam3a_awb_stats_ready_handle_mono(h);
}
int32_t __real_cam3a_get_scene_settings_mono(Cam3AFwHandle*, uint32_t, Cam2ASettings*);
int32_t __wrap_cam3a_get_scene_settings_mono(Cam3AFwHandle* h, uint32_t scene, Cam2ASettings* s) {
    g_calls.push_back("cam3a_get_scene_settings_mono");
    return __real_cam3a_get_scene_settings_mono(h, scene, s);
}
}

namespace {

size_t calls(const std::string& name) { return size_t(std::count(g_calls.begin(), g_calls.end(), name)); }

struct Event {
    MSP_EVENT_TYPE ev;
    uintptr_t p1, p2;
};
MSP_ERROR_TYPE keep_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    static_cast<std::vector<Event>*>(app)->push_back({ev, uintptr_t(p1), uintptr_t(p2)});
    return MSP_ERROR_NONE;
}

struct StubFamilies {
    Cam3AExposureEntries ae = STUB_AE_ENTRIES;
    Cam3ABalanceEntries awb = STUB_AWB_ENTRIES;
    Cam3AFocusEntries af = STUB_AF_ENTRIES;
    StubFamilies() { cam3a_connect_hook = {&ae, &awb, &af, nullptr, nullptr}; }
    ~StubFamilies() { cam3a_connect_hook = {}; }
};

// A node in a pipe of one: its OWNER_DATA, the buffer set a frame brings.
struct NodeRig {
    std::vector<uint8_t> tree = std::vector<uint8_t>(CAM_CONFIG_TREE_SIZE + 8, 0);
    uint8_t* root = tree.data() + 4;  // the word before the root links the shadow tree
    uint8_t* sys = root + SYS_CONFIG_OFFSET;
    OWNER_DATA od{};
    OWNER_DATA* cell = &od;
    uint32_t offsets[MSP_NODE_3A_SLOTS + 1] = {0, 8, 16, 24, 32, 40, 48, 56, 0};
    MSP_COMPONENT_TYPE h{};
    std::vector<Event> events;
    MSP_NODE_CONTEXT ctx{};
    UCWP_BUFFER_SET set{};
    BUFMGR_FRAME frame{};
    MSP_NODE_3A_STATS_RECORD aewb{}, af{};
    MSP_3A_EXPOSURE_REPORT report{30000, 4, 1};

    explicit NodeRig(uint32_t variantWord = 0) {
        offsets[MSP_NODE_3A_SLOTS] = variantWord;
        const uint32_t header[2] = {1, CONF_NODE_ROOT_PARENT};
        memcpy(root, header, sizeof header);
        SYS_CONFIG_LayNodes(root);
        od.pSysConfig = sys;
        od.nRawWidth = 640;
        od.nRawHeight = 480;
        od.nFrameRate = 30u << 16;
        h.pAppData = &events;
        h.MSP_callback = keep_event;
        EXPECT_EQ(MSP_NODE_3A_init(&h, MSP_PROFILE_DEFAULT), MSP_ERROR_NONE);
        ctx.pNodeParam = offsets;
        EXPECT_EQ(h.open(&h, &ctx), MSP_ERROR_NONE);
        set.aEntries[0] = {UCWP_ENTRY_OWNER, &od};
        set.aEntries[1] = {UCWP_ENTRY_OWNER, &od};
        set.aEntries[2] = {UCWP_ENTRY_FRAME, &frame};
        set.aEntries[3] = {UCWP_ENTRY_BLOCK, &aewb};
        set.aEntries[4] = {UCWP_ENTRY_BLOCK, &af};
        set.aEntries[7] = {UCWP_ENTRY_BLOCK, &report};
    }
    ~NodeRig() {
        h.close(&h);
        h.deInit(&h);
    }
    MSP_NODE_3A_PRIVATE* p() { return static_cast<MSP_NODE_3A_PRIVATE*>(h.pCompPrivate); }
    MSP_3A_PENDING_CONFIG* pending() { return static_cast<MSP_3A_PENDING_CONFIG*>(p()->pLink->pWorkBlock); }
    MSP_COMPONENT_TYPE* provider() { return static_cast<MSP_COMPONENT_TYPE*>(p()->hProvider); }
    MSP_3A_PRIVATE* pp() { return static_cast<MSP_3A_PRIVATE*>(provider()->pCompPrivate); }
    MSP_ERROR_TYPE start() {
        ctx.pArg = &cell;
        MSP_ERROR_TYPE r = h.control(&h, MSP_INC_CMD_START, &ctx);
        ctx.pArg = nullptr;
        return r;
    }
    MSP_ERROR_TYPE stop() {
        ctx.pArg = &cell;
        MSP_ERROR_TYPE r = h.control(&h, MSP_INC_CMD_STOP, &ctx);
        ctx.pArg = nullptr;
        return r;
    }
    MSP_ERROR_TYPE process() { return h.process(&h, &set, 0); }
    MSP_ERROR_TYPE alternate() {
        MSP_NODE_3A_ALT_PARAM a{1, root};
        return h.control(&h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &a);
    }
    void set32(uint32_t at, uint32_t v) { memcpy(sys + at, &v, 4); }
};

TEST(Node3A, StoredContextAndMakerNoteBuffersAcrossStarts) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        {
            NodeRig n;
            n.sys[SYS_CONFIG_SELECTED_SENSOR] = 1;
            g_calls.clear();
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            EXPECT_EQ(calls("cam3a_restore_ctx_call"), 0u);  // nothing stored yet
            void* ctxBuf = n.od.tStored3AContext.pBuffer;
            void* note = n.od.tMakerNote.pBuffer;
            ASSERT_NE(ctxBuf, nullptr);
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(n.od.tStored3AContext.nSize, 1096u);
            EXPECT_EQ(n.od.tMakerNote.nSize, 1692u);
            EXPECT_EQ(n.od.tStored3AContext.nCameraIndex, 1u);
            g_calls.clear();
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
            EXPECT_EQ(calls("cam3a_store_ctx_call"), 1u);
            g_calls.clear();
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            EXPECT_EQ(n.od.tStored3AContext.pBuffer, ctxBuf);
            EXPECT_EQ(n.od.tMakerNote.pBuffer, note);
            EXPECT_EQ(calls("cam3a_restore_ctx_call"), 1u);  // same camera, index 1
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
            // Camera index 0: stored, never restored.
            n.sys[SYS_CONFIG_SELECTED_SENSOR] = 0;
            g_calls.clear();
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            EXPECT_EQ(calls("cam3a_restore_ctx_call"), 0u);
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
            // Close frees what the node allocated and clears OWNER_DATA's pointers.
            n.h.close(&n.h);
            EXPECT_EQ(n.od.tStored3AContext.pBuffer, nullptr);
            EXPECT_EQ(n.od.tMakerNote.pBuffer, nullptr);
        }
        {
            // No stored-context buffer at stop: the camera index is cleared and
            // nothing is stored. A context the heap cannot give leaves none.
            NodeRig n;
            n.sys[SYS_CONFIG_SELECTED_SENSOR] = 2;
            g_ctxSizeOverride = 0x7FFFFFF0u;
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            g_ctxSizeOverride = 0;
            EXPECT_EQ(n.od.tStored3AContext.pBuffer, nullptr);
            EXPECT_EQ(n.od.tStored3AContext.nSize, 0u);
            EXPECT_EQ(n.od.tStored3AContext.nCameraIndex, 2u);
            EXPECT_NE(n.od.tMakerNote.pBuffer, nullptr);
            g_calls.clear();
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
            EXPECT_EQ(n.od.tStored3AContext.nCameraIndex, 0u);
            EXPECT_EQ(calls("cam3a_store_ctx_call"), 0u);
        }
    });
}

TEST(Node3A, VariantTwoLeavesTheExposurePairAsItFoundIt) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        NodeRig n(MSP_NODE_3A_VARIANT_SAVE_EXPOSURE);
        n.od.aSensorWords[0] = 4321;
        n.od.aSensorWords[1] = 7;
        ASSERT_EQ(n.start(), MSP_ERROR_NONE);
        EXPECT_EQ(n.p()->nSavedExposure, 4321u);
        n.od.aSensorWords[0] = 999;  // what the framework asked in between
        n.od.aSensorWords[1] = 1;
        ASSERT_EQ(n.start(), MSP_ERROR_NONE);  // a second start saves nothing new
        EXPECT_EQ(n.p()->nSavedExposure, 4321u);
        EXPECT_EQ(n.p()->nSavedGain, 7u);
        ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
        EXPECT_EQ(n.od.aSensorWords[0], 4321u);
        EXPECT_EQ(n.od.aSensorWords[1], 7u);
        EXPECT_EQ(n.p()->nSavedExposure, 0u);
    });
}

TEST(Node3A, PendingBlocksFromThePipesRecords) {
    fwtest::Board b;
    b.run([&] {
        struct Case {
            uint32_t fitW, fitH, rateQ16;
            int32_t rectBw, rectBh;
            uint32_t fps;
        };
        for (const Case k : {Case{0, 0, 0x8000, 640, 480, 1}, Case{320, 240, 15u << 16, 320, 240, 15},
                             Case{0, 0, 0x1E8000, 640, 480, 30}}) {
            OWNER_DATA od{};
            std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
            od.pSysConfig = sys.data();
            od.nRawWidth = 640;
            od.nRawHeight = 480;
            od.nAspectNum = 16;
            od.nAspectDen = 9;
            od.nSensorTiming = 0x1234;
            od.nSensorModeClock = 96000000;
            od.nSensorLineLength = 2400;
            memcpy(sys.data() + SYS_CONFIG_3A_FIT_WIDTH, &k.fitW, 4);
            memcpy(sys.data() + SYS_CONFIG_3A_FIT_HEIGHT, &k.fitH, 4);
            memcpy(sys.data() + SYS_CONFIG_PORT_FRAME_RATE, &k.rateQ16, 4);
            const int32_t region[4] = {10, 20, 30, 40};
            memcpy(sys.data() + SYS_CONFIG_3A_FOCUS_REGION, region, sizeof region);
            MSP_3A_PENDING_CONFIG q;
            memset(&q, 0xEE, sizeof q);
            MSP_3A_INC_InitPendingConfig(&q, &od);
            EXPECT_EQ(q.tGeometry.bFlag, 1);
            EXPECT_EQ(q.tGeometry.tRectA.nWidth, 640);
            EXPECT_EQ(q.tGeometry.tRectB.nWidth, k.rectBw);
            EXPECT_EQ(q.tGeometry.tRectB.nHeight, k.rectBh);
            EXPECT_EQ(q.tGeometry.tRectC.nWidth, 16);
            EXPECT_EQ(q.tGeometry.nModeTiming, 0x1234);
            EXPECT_EQ(q.tGeometry.nLineTime, 2500u);  // 2400 pixels at 96 MHz: 25 us
            EXPECT_EQ(q.tGeometry.nPixelClock, 96000000u);
            EXPECT_EQ(q.tExposureHint.nExposure, 33000u);
            EXPECT_EQ(q.tExposureHint.nGain, 20);
            EXPECT_EQ(q.tFrameRate.nOne, 1u);
            EXPECT_EQ(q.tFrameRate.nFps, k.fps);
            EXPECT_EQ(q.aWindows[2].tRect.nWidth, k.rectBw);
            EXPECT_EQ(q.tFocusRegion.aWindow[3], 40);
            EXPECT_EQ(q.tFocusRegion.nValid, 1u);
        }
        // Twelve faces: ten rectangles, the count 10.
        FD_FACE_LIST faces{};
        faces.tFrame = {0, 0, 512, 512};
        faces.nFaces = 12;
        for (uint32_t i = 0; i < 12; ++i) faces.aFaces[i] = {int32_t(20 * i), int32_t(10 * i), 64, 32};
        MSP_3A_FACE_BLOCK fb;
        memset(&fb, 0xEE, sizeof fb);
        MSP_3A_INC_SetFaceRegions(&fb, &faces);
        EXPECT_EQ(fb.bFlag, 1);
        EXPECT_EQ(fb.nCount, 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(fb.aRects[i].nLeft, int32_t(10 * i));
            EXPECT_EQ(fb.aRects[i].nTop, int32_t(5 * i));
            EXPECT_EQ(fb.aRects[i].nWidth, 32);
            EXPECT_EQ(fb.aRects[i].nHeight, 16);
        }
        faces.nFaces = 0;
        MSP_3A_INC_SetFaceRegions(&fb, &faces);
        EXPECT_EQ(fb.bFlag, 0);
        // A host region in the crop window's 1/256; a zero crop maps nothing.
        MSP_3A_FACE_BLOCK roi{};
        const MSP_3A_RECT region{150, 125, 80, 60};
        const MSP_3A_RECT crop{100, 50, 400, 300};
        MSP_3A_INC_SetRoiRegions(&roi, &region, 1, &crop);
        EXPECT_EQ(roi.bFlag, 1);
        EXPECT_EQ(roi.nCount, 1u);
        EXPECT_EQ(roi.aRects[0].nLeft, 32);
        EXPECT_EQ(roi.aRects[0].nTop, 64);
        EXPECT_EQ(roi.aRects[0].nWidth, 51);
        EXPECT_EQ(roi.aRects[0].nHeight, 51);
        MSP_3A_FACE_BLOCK none{};
        const MSP_3A_RECT zero{100, 50, 0, 300};
        MSP_3A_INC_SetRoiRegions(&none, &region, 1, &zero);
        EXPECT_EQ(none.bFlag, 0);
        EXPECT_EQ(none.nCount, 0u);
        MSP_3A_RECT scaled{1, 1, 1, 1};
        EXPECT_EQ(MSP_3A_INC_ScaleRect(&region, &scaled, &zero, &crop), MSP_ERROR_NONE);
        EXPECT_EQ(scaled.nWidth, 0);
        EXPECT_EQ(scaled.nTop, (125 - 50) * 300 / 300);
    });
}

// Stands in for the provider's process: each frame's focus status from a script.
std::vector<uint8_t> g_script;
size_t g_frame = 0;
MSP_3A_PROCESS_PARAM g_seen{};
MSP_ERROR_TYPE scripted_process(MSP_HANDLE, void* arg, uint32_t) {
    auto* f = static_cast<MSP_3A_PROCESS_PARAM*>(arg);
    g_seen = *f;
    f->pConfig->aCam2AStatus[0].af.status = g_script[std::min(g_frame++, g_script.size() - 1)];
    return MSP_ERROR_NONE;
}

TEST(Node3A, FrameEventsAndWhatAFrameHandsTheProvider) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        NodeRig n;
        ASSERT_EQ(n.start(), MSP_ERROR_NONE);
        const auto realProcess = n.provider()->process;
        n.provider()->process = scripted_process;
        g_script = {0, 1, 1, 0, 2};
        g_frame = 0;
        n.frame.nTimeStamp[0] = 5;
        n.frame.nTimeStamp[1] = 1;
        n.frame.nXOffset = 100;
        n.frame.nYOffset = 50;
        n.frame.nValidWidth = 400;
        n.frame.nValidHeight = 300;
        uint8_t statsA[16], statsB[16];
        n.aewb.pBuffer = statsA;
        n.af.pBuffer = statsB;
        n.sys[SYS_CONFIG_3A_ROI_ENABLE] = 1;
        const int32_t roi[4] = {150, 125, 80, 60};
        memcpy(n.sys + SYS_CONFIG_3A_ROI_RECT, roi, sizeof roi);
        n.events.clear();
        for (int f = 0; f < 5; ++f) {
            n.report.nFrame = uint32_t(f + 1);
            ASSERT_EQ(n.process(), MSP_ERROR_NONE);
        }
        std::vector<uintptr_t> ports;
        for (const Event& e : n.events)
            if (e.ev == MSP_DATA_EVENT) ports.push_back(e.p1);
        EXPECT_EQ(ports, (std::vector<uintptr_t>{0, 1, 0, 0, 0, 1, 0}));
        for (const Event& e : n.events)
            if (e.ev == MSP_DATA_EVENT) {
                EXPECT_EQ(e.p2, uintptr_t(&n.set));
            }
        EXPECT_EQ(g_seen.nAewbBuffer, uint32_t(uintptr_t(statsA)));
        EXPECT_EQ(g_seen.nAfBuffer, uint32_t(uintptr_t(statsB)));
        EXPECT_EQ(g_seen.nTimeUs, (uint64_t(1) << 32) | 5u);
        EXPECT_EQ(g_seen.nFrame, 5);
        MSP_3A_PENDING_CONFIG* q = n.pending();
        EXPECT_EQ(q->tExposureHint.bFlag, 1);
        EXPECT_EQ(q->tExposureHint.nExposure, 30000u);
        EXPECT_EQ(q->tExposureHint.nGain, 4);
        EXPECT_EQ(q->tFaces.bFlag, 1);
        EXPECT_EQ(q->tFaces.aRects[0].nLeft, 32);
        EXPECT_EQ(q->tFaces.aRects[0].nHeight, 51);
        // Either report word at the no-data marker: no hint, neither in the
        // pending block nor in what the framework's next frame reads, after
        // a frame that brought one (the provider's own process, statistics
        // buffers of the largest grid).
        n.provider()->process = realProcess;
        std::vector<uint8_t> aewbStats(36 * 128 * 20, 0), afStats(36 * 128 * 48, 0);
        n.aewb.pBuffer = aewbStats.data();
        n.af.pBuffer = afStats.data();
        uint32_t reportFrame = 6;
        for (int word = 0; word < 2; ++word) {
            // A frame with a report: its hint reaches the framework.
            n.report = {27000, 4, reportFrame++};
            g_hint = {};
            ASSERT_EQ(n.process(), MSP_ERROR_NONE);
            ASSERT_EQ(g_hint.frames, 1u) << word;
            EXPECT_EQ(g_hint.valid, 1) << word;
            EXPECT_EQ(g_hint.exposure, 27000u) << word;
            // The next one's marker leaves the framework without one.
            n.report = {30000, 4, reportFrame++};
            (word == 0 ? n.report.nExposure : n.report.nGain) = MSP_3A_NO_EXPOSURE_REPORT;
            g_hint = {};
            ASSERT_EQ(n.process(), MSP_ERROR_NONE);
            EXPECT_EQ(q->tExposureHint.bFlag, 0) << word;
            ASSERT_EQ(g_hint.frames, 1u) << word;
            EXPECT_EQ(g_hint.valid, 0) << word;
        }
        n.provider()->process = scripted_process;
        n.aewb.pBuffer = statsA;
        n.af.pBuffer = statsB;
        // The face-region byte: the detector's faces (the face list of the
        // set's copy of the owner data) in place of the host's region.
        // Its rectangles are in the frame's coordinates: mapped from the
        // frame's crop window into 256 x 256.
        n.sys[SYS_CONFIG_3A_FACE_REGIONS] = 1;
        n.frame.nXOffset = 64, n.frame.nYOffset = 32, n.frame.nValidWidth = 512, n.frame.nValidHeight = 384;
        n.od.tCamera.tFaces.ulCount = 1;
        n.od.tCamera.tFaces.atRect[0] = {64 + 14, 32 + 24, 18, 30};
        ASSERT_EQ(n.process(), MSP_ERROR_NONE);
        EXPECT_EQ(q->tFaces.aRects[0].nLeft, 7);
        EXPECT_EQ(q->tFaces.aRects[0].nTop, 16);
        EXPECT_EQ(q->tFaces.aRects[0].nWidth, 9);
        EXPECT_EQ(q->tFaces.aRects[0].nHeight, 20);
        EXPECT_EQ(q->tFaces.nCount, 1u);
        // A frame that names its window of the sensor array (in 1/65536 of
        // the array, here its middle half across and down) has its faces in
        // that space: mapped from the window, not from the crop.
        n.frame.tRefWindow[0] = 16384, n.frame.tRefWindow[1] = 16384;
        n.frame.tRefWindow[2] = 32768, n.frame.tRefWindow[3] = 32768;
        n.od.tCamera.tFaces.atRect[0] = {16384 + 8192, 16384 + 4096, 4096, 16384};
        ASSERT_EQ(n.process(), MSP_ERROR_NONE);
        EXPECT_EQ(q->tFaces.aRects[0].nLeft, 64);
        EXPECT_EQ(q->tFaces.aRects[0].nTop, 32);
        EXPECT_EQ(q->tFaces.aRects[0].nWidth, 32);
        EXPECT_EQ(q->tFaces.aRects[0].nHeight, 128);
        EXPECT_EQ(q->tFaces.nCount, 1u);
        n.frame.tRefWindow[2] = n.frame.tRefWindow[3] = 0;
        n.provider()->process = MSP_doNothingProcess;
        // The provider's events on the node's callback.
        n.events.clear();
        for (MSP_EVENT_TYPE ev : {MSP_ERROR_EVENT, MSP_DATA_EVENT, MSP_PROFILE_EVENT, MSP_OPEN_EVENT, MSP_CLOSE_EVENT,
                                  MSP_CTRLCMD_EVENT})
            EXPECT_EQ(MSP_NODE_3A_ProviderEvent(n.provider(), n.p()->pLink, ev, nullptr, nullptr), MSP_ERROR_NONE);
        ASSERT_EQ(n.events.size(), 4u);
        EXPECT_EQ(n.events[0].ev, MSP_ERROR_EVENT);
        EXPECT_EQ(n.events[1].ev, MSP_DATA_EVENT);
        EXPECT_EQ(n.events[1].p1, 0u);
        EXPECT_EQ(n.events[1].p2, 1u);
        EXPECT_EQ(n.events[2].ev, MSP_PROFILE_EVENT);
        EXPECT_EQ(n.events[3].ev, MSP_CTRLCMD_EVENT);
        ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
    });
}

// The frame-information entry by the kind its producer gave it: the video
// node publishes its main frame as kind 3 when the frame is its own and as
// kind 1 ("nothing to free") when it wrote into the component's port
// buffer, which is how the preview runs; the use case's port frames are
// kind 4. Each of these is the frame: its time stamp reaches the provider
// (the focus plug-in's frame-timing check works from it) and its crop maps
// the region of interest. No frame in the entry: time 0, no region.
TEST(Node3A, TheFramesTimeAndCropWhateverKindTheFrameEntryHas) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        NodeRig n;
        ASSERT_EQ(n.start(), MSP_ERROR_NONE);
        n.provider()->process = scripted_process;
        g_script = {0};
        g_frame = 0;
        n.frame.nTimeStamp[0] = 5363000;  // 5.363 s of board time
        n.frame.nTimeStamp[1] = 0;
        n.frame.nXOffset = 100, n.frame.nYOffset = 50, n.frame.nValidWidth = 400, n.frame.nValidHeight = 300;
        uint8_t statsA[16], statsB[16];
        n.aewb.pBuffer = statsA;
        n.af.pBuffer = statsB;
        n.sys[SYS_CONFIG_3A_ROI_ENABLE] = 1;
        const int32_t roi[4] = {150, 125, 80, 60};
        memcpy(n.sys + SYS_CONFIG_3A_ROI_RECT, roi, sizeof roi);
        struct Case {
            uint32_t kind;
            bool frame;
        };
        for (const Case c : {Case{UCWP_ENTRY_FRAME, true}, Case{UCWP_ENTRY_OMX_FRAME, true},
                             Case{UCWP_ENTRY_NOTHING, true}, Case{UCWP_ENTRY_NONE, false},
                             Case{UCWP_ENTRY_BLOCK, false}}) {
            SCOPED_TRACE(c.kind);
            n.set.aEntries[2] = {c.kind, &n.frame};
            n.pending()->tFaces = MSP_3A_FACE_BLOCK{};
            g_seen = {};
            ASSERT_EQ(n.process(), MSP_ERROR_NONE);
            EXPECT_EQ(g_seen.nTimeUs, c.frame ? 5363000u : 0u);
            EXPECT_EQ(g_seen.nAfBuffer, uint32_t(uintptr_t(statsB)));
            const MSP_3A_FACE_BLOCK& q = n.pending()->tFaces;
            EXPECT_EQ(q.bFlag, c.frame ? 1 : 0);
            if (c.frame) {
                ASSERT_EQ(q.nCount, 1u);
                EXPECT_EQ(q.aRects[0].nLeft, (150 - 100) * 256 / 400);
                EXPECT_EQ(q.aRects[0].nTop, (125 - 50) * 256 / 300);
            }
        }
        ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
    });
}

// ---- the face-detection node and this node on one buffer set ---------------------

// Stands in for the face-detect provider: the pair's result buffer gets
// g_detected, as an engine that found those faces would report them.
std::vector<FD_FACE> g_detected;
MSP_ERROR_TYPE fake_fd_process(MSP_HANDLE, void* arg, uint32_t) {
    const auto* d = static_cast<const MSP_BUFFER_TYPE*>(arg);
    if (d->nPortIndex == 1) {
        auto* r = reinterpret_cast<FD_FACE_RESULTS*>(d->pBuffer[0]);
        memset(r, 0, sizeof *r);
        r->usCount = uint16_t(g_detected.size());
        for (size_t i = 0; i < g_detected.size(); ++i) r->atFaces[i] = g_detected[i];
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE fake_fd_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->process = fake_fd_process;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kFakeFdRows[] = {{"MSP.FD", fake_fd_init}, {nullptr, nullptr}};

// A node's parameter record in a use case's pipe table, by instance name.
const uint32_t* node_record(PIPE_MNG_NODE_DESC* d, const char* name) {
    if (!d) return nullptr;
    if (strcmp(d->pInstanceName, name) == 0) return static_cast<const uint32_t*>(*d->pTaskParams->pNodeParam);
    for (PIPE_MNG_NODE_DESC** s = d->pSuccessors; s && *s; ++s)
        if (const uint32_t* r = node_record(*s, name)) return r;
    return nullptr;
}

// Both nodes open with their records of the preview pipes' tables, start
// with the record the pipe hands its nodes (the owner data, the frame
// region, the small heap) and run on one buffer set laid out as the use
// case lays it out (entry 0 the owner data, entry 1 the set's copy of it,
// the camera context): the face node writes nothing of the owner entry
// but its face list, and its list reaches the 3A node, mapped there into
// the 256 x 256 face regions: each rectangle judged against the detected
// face's own place in the 320 x 240 copy.
TEST(Node3A, TheFaceNodesListReachesTheFaceRegionsAndLeavesTheOwnerEntry) {
    struct Pipe {
        const char* name;
        UC_PIPE_DESC* table;
        const char *face, *threeA;
    } pipes[] = {{"gesture", UC_GESTURE_PIPES, "PrvGsFaceDetect", "PrvGs3A"},
                 {"video", UC_VIDEO_PIPES, "VidFaceDetect", "Vid3A"}};
    // The faces reach the 3A when the configuration's face-region byte is
    // set, and when it is clear while the camera runs face detection.
    for (const uint8_t regionsByte : {1, 0})
    for (const Pipe& pipe : pipes) {
        SCOPED_TRACE(std::string(pipe.name) + (regionsByte ? ", face-region byte set" : ", face detection alone"));
        const uint32_t* faceRec = node_record(pipe.table[0].pRoot, pipe.face);
        const uint32_t* aRec = node_record(pipe.table[0].pRoot, pipe.threeA);
        ASSERT_NE(faceRec, nullptr);
        ASSERT_NE(aRec, nullptr);
        fwtest::Board b;
        ASSERT_TRUE(b.run([&] {
            StubFamilies stubs;
            MSP_setTestRows(kFakeFdRows);
            NodeRig n;
            n.sys[SYS_CONFIG_3A_FACE_REGIONS] = regionsByte;
            n.ctx.pNodeParam = const_cast<uint32_t*>(aRec);
            ASSERT_EQ(n.h.open(&n.h, &n.ctx), MSP_ERROR_NONE);
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            n.provider()->process = MSP_doNothingProcess;

            // The camera configuration with face detection on.
            CAM_ALG_CONFIG cfg{};
            cfg.bFaceDetect = 1;
            n.od.tCamera.pConfig = &cfg;
            FRAME_MEMORY_REGION region{};
            region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
            MSP_HANDLE fd = nullptr;
            MSP_APPCBPARAM_TYPE cb{nullptr, [](MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }};
            ASSERT_EQ(MSP_init(&fd, "MSP.NODE.FACE_DETECT", MSP_PROFILE_DEFAULT, &cb), MSP_ERROR_NONE);
            MSP_NODE_CONTEXT fc{};
            fc.pNodeParam = const_cast<uint32_t*>(faceRec);
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(fd)->open(fd, &fc), MSP_ERROR_NONE);
            CAM_ALG_START_RECORD start{&n.od, &region, nullptr};
            fc.pArg = &start;
            ASSERT_EQ(MSP_control(fd, 0, &fc), MSP_ERROR_NONE);

            // The set: the owner data and its copy, the main frame (its
            // crop 640 x 480 at 32, 16), the 320 x 240 copy of that window,
            // the statistics.
            UCWP_BUFFER_SET set{};
            auto put = [&](uint32_t offset, uint8_t kind, void* p) {
                ASSERT_EQ(offset % 8, 0u);
                set.aEntries[offset / 8] = {kind, p};
            };
            OWNER_DATA copy = n.od;
            put(aRec[0], UCWP_ENTRY_OWNER, &n.od);
            put(aRec[1], UCWP_ENTRY_OWNER, &copy);
            ASSERT_EQ(faceRec[0], aRec[0]);
            ASSERT_EQ(faceRec[1], aRec[1]);
            BUFMGR_FRAME main{};
            main.nXOffset = 32, main.nYOffset = 16, main.nValidWidth = 640, main.nValidHeight = 480;
            put(aRec[2], UCWP_ENTRY_FRAME, &main);
            put(aRec[3], UCWP_ENTRY_BLOCK, &n.aewb);
            put(aRec[4], UCWP_ENTRY_BLOCK, &n.af);
            put(aRec[7], UCWP_ENTRY_BLOCK, &n.report);
            auto* small = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
            memset(small, 0, sizeof *small);
            small->eFormat = AIBH_FORMAT_BYTES, small->nWidth = small->nAllocWidth = 320, small->nHeight = 240;
            small->nAlign = 64, small->nValidWidth = 320, small->nValidHeight = 240;
            small->tRefWindow[0] = 32, small->tRefWindow[1] = 16, small->tRefWindow[2] = 640, small->tRefWindow[3] = 480;
            ASSERT_EQ(BufMgr_AllocFrame(small, &region.tAlloc), 0u);
            put(faceRec[2], UCWP_ENTRY_FRAME, small);
            g_detected = {{200, 100, 9, 60, 0}, {80, 180, 7, 40, 0}};
            ASSERT_EQ(MSP_config(fd, 0, &set), MSP_ERROR_NONE);

            // Everything of the owner entry but its face list stays as it was.
            constexpr size_t kList = offsetof(OWNER_DATA, tCamera) + offsetof(CAM_ALG_CONTEXT, tFaces);
            std::vector<uint8_t> ownerBefore(sizeof(OWNER_DATA));
            memcpy(ownerBefore.data(), &n.od, sizeof(OWNER_DATA));
            ASSERT_EQ(MSP_process(fd, &set, 0), MSP_ERROR_NONE);
            const auto* after = reinterpret_cast<const uint8_t*>(&n.od);
            EXPECT_EQ(memcmp(ownerBefore.data(), after, kList), 0) << "the owner entry is not written";
            EXPECT_EQ(memcmp(ownerBefore.data() + kList + sizeof(CAM_FACE_LIST), after + kList + sizeof(CAM_FACE_LIST),
                             sizeof(OWNER_DATA) - kList - sizeof(CAM_FACE_LIST)),
                      0)
                << "the owner entry is not written";
            EXPECT_EQ(set.aEntries[aRec[0] / 8].pData, &n.od);
            EXPECT_EQ(set.aEntries[faceRec[2] / 8].pData, nullptr) << "the copy is released";
            EXPECT_EQ(n.od.tCamera.tFaces.ulCount, 2u);
            EXPECT_EQ(copy.tCamera.tFaces.ulCount, 2u);

            ASSERT_EQ(n.h.process(&n.h, &set, 0), MSP_ERROR_NONE);
            EXPECT_EQ(n.p()->pConfig, &n.od);
            const MSP_3A_FACE_BLOCK& fb = n.pending()->tFaces;
            EXPECT_EQ(fb.bFlag, 1);
            ASSERT_EQ(fb.nCount, 2u);
            for (uint32_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                const FD_FACE& f = g_detected[i];
                EXPECT_EQ(fb.aRects[i].nLeft, (f.usCenterX - f.usSize / 2) * 256 / 320);
                EXPECT_EQ(fb.aRects[i].nTop, (f.usCenterY - f.usSize / 2) * 256 / 240);
                EXPECT_EQ(fb.aRects[i].nWidth, f.usSize * 256 / 320);
                EXPECT_EQ(fb.aRects[i].nHeight, f.usSize * 256 / 240);
            }
            MSP_control(fd, 4, nullptr);
            MSP_deInit(fd);
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
            n.od.tCamera.pConfig = nullptr;
            MSP_setTestRows(nullptr);
        })) << b.console();
    }
}

TEST(Node3A, ANewCameraRestartsTheFramework) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        NodeRig n;
        n.sys[SYS_CONFIG_SELECTED_SENSOR] = 1;
        ASSERT_EQ(n.start(), MSP_ERROR_NONE);
        n.sys[SYS_CONFIG_SELECTED_SENSOR] = 2;
        g_calls.clear();
        ASSERT_EQ(n.h.config(&n.h, 0, &n.set), MSP_ERROR_NONE);
        const std::vector<std::string> expected = {"cam3a_store_ctx_call",      "cam3a_stop_aewb_handle_mono",
                                                   "cam3a_release_manager_mono", "cam3a_framework_init_mono",
                                                   "cam3a_restore_ctx_call",    "cam3a_start_aewb_handle_mono"};
        EXPECT_EQ(g_calls, expected);
        EXPECT_EQ(n.p()->nCameraIndex, 2u);
        // The same camera again: no restart.
        g_calls.clear();
        ASSERT_EQ(n.h.config(&n.h, 0, &n.set), MSP_ERROR_NONE);
        EXPECT_EQ(calls("cam3a_framework_init_mono"), 0u);
        ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
    });
}

TEST(Node3A, ScenePresetOfTheAlternateConfiguration) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        {
            // A pipe of kind 2: the request is not for it and stays.
            NodeRig n(2u << 8);
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            n.sys[SYS_CONFIG_3A_SCENE_REQUEST] = 1;
            g_calls.clear();
            n.alternate();
            EXPECT_EQ(n.sys[SYS_CONFIG_3A_SCENE_REQUEST], 1);
            EXPECT_EQ(calls("cam3a_get_scene_settings_mono"), 0u);
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
        }
        {
            // Another pipe: the preset is asked for and written into both trees.
            NodeRig n;
            // The shadow tree links no further tree (the word before its root is 0).
            std::vector<uint8_t> shadowStore(CAM_CONFIG_TREE_SIZE + 4, 0);
            uint8_t* shadow = shadowStore.data() + 4;
            const uint32_t header[2] = {1, CONF_NODE_ROOT_PARENT};
            memcpy(shadow, header, sizeof header);
            SYS_CONFIG_LayNodes(shadow);
            const uint32_t link = uint32_t(uintptr_t(shadow));
            memcpy(n.root - 4, &link, 4);
            ASSERT_EQ(n.start(), MSP_ERROR_NONE);
            n.sys[SYS_CONFIG_3A_SCENE_REQUEST] = 1;
            shadow[SYS_CONFIG_OFFSET + SYS_CONFIG_3A_SCENE_REQUEST] = 1;
            n.sys[SYS_CONFIG_IMAGE_MODE] = 5;
            n.sys[SYS_CONFIG_3A_WB_MODE] = 9;  // the preset's read-back writes its own
            g_calls.clear();
            n.alternate();
            EXPECT_EQ(calls("cam3a_get_scene_settings_mono"), 1u);
            EXPECT_EQ(n.sys[SYS_CONFIG_3A_SCENE_REQUEST], 0);
            EXPECT_EQ(shadow[SYS_CONFIG_OFFSET + SYS_CONFIG_3A_SCENE_REQUEST], 0);
            // Both trees got the same SYS_CONFIG 3A group and the same OpenMAX view of it.
            for (uint32_t at : {SYS_CONFIG_3A_WB_MODE, SYS_CONFIG_3A_EXPOSURE_MODE, SYS_CONFIG_3A_FOCUS_MODE,
                                SYS_CONFIG_IMAGE_MODE})
                EXPECT_EQ(n.sys[at], shadow[SYS_CONFIG_OFFSET + at]) << at;
            uint8_t* wb = MSP_3A_INC_OmxConfigOf(n.root, OMX_IndexConfigCommonWhiteBalance);
            uint8_t* wb2 = MSP_3A_INC_OmxConfigOf(shadow, OMX_IndexConfigCommonWhiteBalance);
            ASSERT_NE(wb, nullptr);
            EXPECT_EQ(memcmp(wb + 12, wb2 + 12, 4), 0);
            ASSERT_EQ(n.stop(), MSP_ERROR_NONE);
        }
    });
}

}  // namespace
