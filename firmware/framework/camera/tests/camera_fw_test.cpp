// The camera firmware a pipe node drives: the records' layouts, the flash
// sequence builder, the camera event handler's semaphore and state traffic
// (on a recording stand-in camera), and on the board's camera models the
// shared MSP.CAMERAFW with its preview road, the flash and torch steps and
// the refusals. A test task stands in for the pipe node.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera_fw.h"
#include "camera_rig.h"
#include "hw_access.h"
#include "i2c_interface.h"
#include "soc/memory.h"
#include "sys_config.h"

namespace {

using camera_test::Board;
using camrig::comp;

// ---- the records -------------------------------------------------------------------------

TEST(CameraFwLayout, RecordsAsThePipeNodesWriteThem) {
    EXPECT_EQ(sizeof(CAMERA_FRAME_RECORD), 264u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, frames), 4u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, b), 8u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, a), 32u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, gain), 60u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, exposure), 80u);
    EXPECT_EQ(offsetof(CAMERA_FRAME_RECORD, kind), 84u);
    EXPECT_LT(offsetof(CAMERA_FRAME_RECORD, kind), size_t(CAMERA_PREFLASH_RECORD_BYTES));
    EXPECT_EQ(offsetof(CAMERA_API_STATE, sensorInfo), 500u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, preflash), 572u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, modeFlag), 580u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, captureInfoKind), 581u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, captureInfoRate), 582u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, secondBuffer), 584u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, settings), 588u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, modeKind), 600u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, rate), 602u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, modeField), 604u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, frameIndex), 608u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, torch), 612u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, torchIntensity), 616u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, config), 620u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, lastStamp), 624u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, extraWords), 632u);
    EXPECT_EQ(offsetof(CAMERA_API_STATE, streamFlag), 640u);
    EXPECT_EQ(sizeof(CAMERA_API_STATE), 644u);
    EXPECT_EQ(sizeof(CAMFW_CLIENT_RECORD), 12u);
    EXPECT_EQ(offsetof(CAMFW_CLIENT_RECORD, socketB), 8u);
}

CAMERA_FRAME_RECORD entry(uint32_t flags, uint32_t frames, uint32_t tag) {
    CAMERA_FRAME_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.flags = flags;
    r.frames = frames;
    for (uint32_t k = 0; k < 5; ++k) r.b[k] = tag * 10 + k + 1;
    for (uint32_t k = 0; k < 3; ++k) r.a[k] = tag * 100 + k + 1;
    r.gain = tag;
    r.exposure = tag * 1000;
    return r;
}

// The built records against the host sequence: groups copied to their own
// entry, the exposure three entries earlier (entry 0 for the first three),
// entry 0 one frame.
TEST(CameraFwSequence, BuiltRecordsFromAHostSequence) {
    struct Case {
        std::vector<uint32_t> flags;
        // per built entry: {flags, gain}
        std::vector<std::pair<uint32_t, uint32_t>> want;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0}, {{0, 0}, {1, 0}, {0, 0}, {0, 0}}},
        {{4, 2, 4}, {{4, 3}, {0, 0}, {2, 0}, {0, 0}}},
        {{0, 0, 0, 4, 5}, {{0, 0}, {4, 4}, {4, 5}, {0, 0}, {0, 0}, {1, 0}}},
        {{3}, {{0, 0}, {3, 0}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        std::vector<CAMERA_FRAME_RECORD> in, out(k.flags.size() + 1);
        for (size_t i = 0; i < k.flags.size(); ++i) in.push_back(entry(k.flags[i], uint32_t(i + 2), uint32_t(i + 1)));
        std::memset(out.data(), 0xAB, out.size() * sizeof out[0]);
        camera_api_build_flash_sequence(out.data(), in.data(), uint32_t(in.size()));
        ASSERT_EQ(out.size(), k.want.size()) << c;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].flags, k.want[i].first) << c << " entry " << i;
            EXPECT_EQ(out[i].frames, i == 0 ? 1u : in[i - 1].frames) << c << " entry " << i;
            if (out[i].flags & CAMERA_FRAME_EXPOSURE) {
                EXPECT_EQ(out[i].gain, k.want[i].second) << c << " entry " << i;
                EXPECT_EQ(out[i].exposure, k.want[i].second * 1000) << c << " entry " << i;
                EXPECT_EQ(out[i].kind, 3u) << c << " entry " << i;
            } else {
                EXPECT_EQ(out[i].gain, 0u) << c << " entry " << i;
            }
            const bool b = out[i].flags & CAMERA_FRAME_FLASH_B, a = out[i].flags & CAMERA_FRAME_FLASH_A;
            EXPECT_EQ(out[i].b[0], b ? in[i - 1].b[0] : 0u) << c << " entry " << i;
            EXPECT_EQ(out[i].b[4], b ? in[i - 1].b[4] : 0u) << c << " entry " << i;
            EXPECT_EQ(out[i].a[2], a ? in[i - 1].a[2] : 0u) << c << " entry " << i;
            EXPECT_EQ(out[i].rest[43], 0u) << c << " entry " << i;
        }
    }
}

// ---- the event handler on a stand-in camera that records its configs ----------------------

struct Recorder {
    static std::vector<std::string> log;
    static MSP_ERROR_TYPE config(MSP_HANDLE, uint32_t index, void* p) {
        char b[48];
        const uint8_t n = p ? *static_cast<const uint8_t*>(p) : 0;
        if (index == 29 || index == 30 || index == 18 || index == 16)
            std::snprintf(b, sizeof b, "%s%u", index == 29 ? "reset" : index == 30 ? "release" : index == 18 ? "ctxoff" : "off", n);
        else
            std::snprintf(b, sizeof b, "c%u", index);
        log.push_back(b);
        return MSP_ERROR_NONE;
    }
    static MSP_ERROR_TYPE query(MSP_HANDLE, uint32_t index, void*) {
        log.push_back("q" + std::to_string(index));
        return MSP_ERROR_NONE;
    }
    static MSP_ERROR_TYPE control(MSP_HANDLE, uint32_t cmd, void* p) {
        const auto* r = static_cast<const CAMERA_CONTROL_REQUEST*>(p);
        log.push_back("ctl" + std::to_string(r ? r->selector : 9) + "." + std::to_string(cmd));
        return MSP_ERROR_NONE;
    }
};
std::vector<std::string> Recorder::log;

TEST(CameraFwEvents, SemaphoreAndStateTrafficByCodeAndState) {
    Board b;
    b.run([&] {
    MSP_COMPONENT_TYPE cam;
    std::memset(&cam, 0, sizeof cam);
    cam.config = Recorder::config;
    cam.query = Recorder::query;
    cam.control = Recorder::control;
    struct Row {
        uint8_t code, state;
        uint32_t counter;                     // before the event
        std::vector<std::string> want;
        uint32_t counterAfter;
    };
    const std::vector<Row> rows = {
        {0, 5, 0, {"release2"}, 0},
        {0, 16, 0, {"release2"}, 0},
        {0, 17, 0, {"release2"}, 0},
        {0, 11, 4, {"release2", "c21"}, 5},
        {0, 14, 0, {"release2", "c21"}, 1},
        {0, 13, 1, {}, 2},                    // 2 does not exceed the frame count 2
        {0, 13, 2, {"release2"}, 3},
        {0, 15, 5, {"release2"}, 6},
        {0, 4, 0, {}, 0},
        {1, 4, 2, {"c21"}, 3},                // the third line event releases nothing
        {1, 4, 3, {"c21", "release3"}, 4},
        {1, 5, 0, {"off1", "ctxoff1", "ctxoff0", "ctl0.4", "release1"}, 0},
        {1, 13, 0, {"release1", "c21"}, 0},
        {1, 15, 0, {"release1", "c21"}, 0},
        {1, 16, 0, {"ctxoff1", "ctxoff0", "reset2", "release1"}, 0},
        {1, 11, 0, {}, 0},
        {1, 17, 0, {}, 0},
        {3, 11, 0, {"release0"}, 0},
        {3, 14, 0, {"release0"}, 0},
        {3, 17, 0, {"release0", "reset2"}, 0},
        {3, 4, 0, {}, 0},
        {3, 5, 0, {}, 0},
        {2, 4, 0, {"q9", "c23", "c9", "c22", "c9", "c22", "c14", "c14", "ctl0.0"}, 0},
        {2, 14, 0, {"q9", "c23", "c9", "c22", "c9", "c22", "c14", "c14", "ctl0.0"}, 0},
    };
    for (const Row& r : rows) {
        uint32_t counter = r.counter;
        CAMERA_EVENT_RECORD e{r.code, 0, &counter, r.state, 2, 0, 0};
        Recorder::log.clear();
        EXPECT_EQ(camera_api_on_camera_event(&cam, &e, MSP_DATA_EVENT, nullptr, nullptr), 0u);
        EXPECT_EQ(Recorder::log, r.want) << "code " << int(r.code) << " state " << int(r.state);
        EXPECT_EQ(counter, r.counterAfter) << "code " << int(r.code) << " state " << int(r.state);
    }
    // Only data events count.
    uint32_t counter = 9;
    CAMERA_EVENT_RECORD e{0, 0, &counter, 5, 2, 0, 0};
    Recorder::log.clear();
    camera_api_on_camera_event(&cam, &e, MSP_OPEN_EVENT, nullptr, nullptr);
    EXPECT_TRUE(Recorder::log.empty());
    // The preflash phases: frame start releases 0; the line in phase 1 and
    // the frame end in phase 3 alternate.
    CAMERA_FLASH_PHASE ph{1, 0};
    const std::vector<std::pair<uint8_t, std::vector<std::string>>> seq = {
        {3, {"release0"}}, {0, {}}, {1, {"release1"}}, {1, {}}, {0, {"release2"}}, {0, {}}, {1, {"release1"}}};
    for (uint8_t st : {uint8_t(8), uint8_t(7)}) {
        ph = {1, 0};
        for (const auto& [code, want] : seq) {
            CAMERA_EVENT_RECORD f{code, 0, &counter, st, 2, uint32_t(uintptr_t(&ph)), 0};
            Recorder::log.clear();
            camera_api_on_camera_event(&cam, &f, MSP_DATA_EVENT, nullptr, nullptr);
            EXPECT_EQ(Recorder::log, want) << "state " << int(st) << " code " << int(code);
        }
        EXPECT_EQ(ph.count, 1u);
        EXPECT_EQ(ph.phase, 3u);
    }
    });
}

// The stereo pair's handler picks the camera by the notification's sensor.
TEST(CameraFwEvents, StereoNotificationReachesOnlyItsCamera) {
    static std::vector<std::pair<int, std::string>> log;
    struct Side {
        static MSP_ERROR_TYPE left(MSP_HANDLE, uint32_t i, void* p) { return rec(0, i, p); }
        static MSP_ERROR_TYPE right(MSP_HANDLE, uint32_t i, void* p) { return rec(1, i, p); }
        static MSP_ERROR_TYPE rec(int s, uint32_t i, void* p) {
            const uint8_t n = p ? *static_cast<const uint8_t*>(p) : 0;
            log.emplace_back(s, std::to_string(i) + "/" + std::to_string(n));
            return MSP_ERROR_NONE;
        }
    };
    Board b;
    b.run([&] {
    MSP_COMPONENT_TYPE l, r, st;
    std::memset(&l, 0, sizeof l);
    std::memset(&r, 0, sizeof r);
    std::memset(&st, 0, sizeof st);
    l.config = Side::left;
    r.config = Side::right;
    STEREO_CAMERA_PRIVATE p{&l, 3, &r, 4};
    st.pCompPrivate = &p;
    uint32_t counter = 0;
    CAMERA_EVENT_RECORD e{1, 4, &counter, 11, 2, 0, 0};
    stereo_camera_api_on_camera_event(&st, &e, MSP_DATA_EVENT, nullptr, nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::make_pair(1, std::string("30/1")));
    log.clear();
    e.sensorModule = 3;
    e.kind = 0;
    stereo_camera_api_on_camera_event(&st, &e, MSP_DATA_EVENT, nullptr, nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::make_pair(0, std::string("30/2")));
    EXPECT_EQ(counter, 1u);
    // Line events in state 4: the third releases frame semaphore 3.
    log.clear();
    counter = 0;
    e = CAMERA_EVENT_RECORD{1, 4, &counter, 4, 2, 0, 0};
    for (int i = 0; i < 3; ++i) stereo_camera_api_on_camera_event(&st, &e, MSP_DATA_EVENT, nullptr, nullptr);
    const std::vector<std::pair<int, std::string>> want = {{1, "21/0"}, {1, "21/0"}, {1, "21/0"}, {1, "30/3"}};
    EXPECT_EQ(log, want);
    // The stereo table's slots 11 to 16 touch nothing.
    log.clear();
    for (int s = 11; s < CAMERA_API_SLOTS; ++s) EXPECT_EQ(STEREO_CAMERA_API_TABLE[s](&st, 1, 2, 3, 4, 5), 0u) << s;
    EXPECT_TRUE(log.empty());
    });
}

// ---- on the board's camera models ---------------------------------------------------------

// IMX060 mode 7 (mode kind 0 at 30 frames a second): 2016 x 1008.
constexpr uint32_t kW = 2016, kH = 1008, kFrameBytes = kW * kH * 2;
// A raw line pitch with room after each line, so that a receiver that packs
// the lines (or spaces them by any other word) shows in the picture.
constexpr uint32_t kPaddedPitch = kW * 2 + 64;
static_assert(kPaddedPitch * kH <= 0x440000u, "two padded frames fit the node's buffers");

// Receiver A's context 0 data offset: the line offset the receiver writes with.
uint32_t data_offset_a() { return hw_read32(CSI2_RX_A_BASE + 0x78); }

struct Node {
    MSP_HANDLE fw = nullptr;
    SYS_CONFIG sys{};
    CAMERA_API_CONFIG cfg{};
    CAMERA_API_STATE st{};
    uint32_t frames[2] = {sim::kArenaDefaultHeap, sim::kArenaDefaultHeap + 0x440000u};
    uint32_t embedded[2] = {sim::kArenaSpare, sim::kArenaSpare + 0x1000u};
    Node() {
        const uint32_t rate = 30u << 16;
        std::memcpy(sys.aBytes + SYS_CONFIG_PORT_FRAME_RATE, &rate, 4);
        cfg.sys = &sys;
        cfg.previewGain = 0;
        cfg.previewExposure = 10000;
        cfg.previewKind = 3;
        cfg.bufferWord = 256;
        st.secondBuffer = embedded;
    }
    uint32_t config(uint32_t index, std::vector<uintptr_t> p) {
        p.resize(5);
        return MSP_config(fw, index, p.data());
    }
    CAMERA_FW_CONTEXT* ctx() { return static_cast<CAMERA_FW_CONTEXT*>(comp(fw)->pCompPrivate); }
    CAMERA_CONTEXT* cam(int i) {
        MSP_HANDLE h = ctx()->cams[i];
        return h ? static_cast<CAMERA_CONTEXT*>(comp(h)->pCompPrivate) : nullptr;
    }
};

uintptr_t W(const void* p) { return uintptr_t(p); }

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The trace lines of the camera pipeline group that carry `text`.
std::vector<std::string> trace_lines(const std::string& console, const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < console.size()) {
        size_t end = console.find('\n', from);
        if (end == std::string::npos) end = console.size();
        const std::string line = console.substr(from, end - from);
        if (line.find(text) != std::string::npos) out.push_back(line);
        from = end + 1;
    }
    return out;
}

bool no_handlers(CAMERA_CONTEXT* c) {
    CAMERA_SUBDEVICE_DESC* d = c ? c->slots[CAMERA_SLOT_CSI] : nullptr;
    if (!d || !d->handle) return false;
    return static_cast<NEW_CSI_PRIVATE*>(comp(d->handle)->pCompPrivate)->list == nullptr;
}
bool no_semaphores(CAMERA_CONTEXT* c) {
    return c && std::all_of(std::begin(c->sems), std::end(c->sems), [](void* s) { return s == nullptr; });
}

// What one detection (MSP.SENSORDETECT made, queried and removed) leaves on
// the heap, in live blocks.
int32_t detection_leftover() {
    const uint32_t before = VKMM_OSAL_GetMemCounter();
    MSP_HANDLE d = nullptr;
    if (MSP_init(&d, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr) != 0) return -1;
    const char* const* found[CAMERA_SOCKETS] = {};
    comp(d)->open(d, nullptr);
    MSP_query(d, 0, found);
    comp(d)->close(d);
    MSP_deInit(d);
    return int32_t(VKMM_OSAL_GetMemCounter() - before);
}

// A task that watches receiver A's interface enable (0x40 bit 0) in board
// time: when it is seen off, at the kernel's 10 ms ticks.
struct ReceiverWatch {
    volatile bool done = false;
    uint64_t offAt = 0;
    static void entry(uint32_t, void* arg) {
        auto* w = static_cast<ReceiverWatch*>(arg);
        while (!w->done && !w->offAt) {
            if (!(hw_read32(CSI2_RX_A_BASE + 0x40) & 1u)) w->offAt = camera_test::now_us();
            VKMM_OSAL_SleepTask(1);
        }
        w->done = true;
    }
};

class CameraFwBoard : public ::testing::Test {
protected:
    CameraFwBoard() {
        rm_double::reset();
        sim::CameraModules& m = b.cameras();
        m.imx060()->set_power_check([&m] { return m.pin_high(37); });
    }
    Board b;
};

// Two cameras from one detection; the handle shared and counted; after the
// first release the handle streams the preview road on the models; the
// last release powers both sensors off.
TEST_F(CameraFwBoard, SharedHandleAndThePreviewRoad) {
    std::string console;
    uint32_t st = 9;
    MSP_HANDLE first = nullptr, second = nullptr;
    size_t detections = 0;
    bool bothOpen = false;
    uint32_t usersAfterOne = 0;
    std::vector<uint32_t> handed;
    std::vector<uint64_t> stamps;
    std::vector<std::vector<uint16_t>> pictures;
    std::vector<uint64_t> returnedAt;
    uint64_t startedAt = 0, stopReturnedAt = 0, framesAtStop = 0;
    uint8_t stateAfterOverflow = 0;
    bool overflowFramesKeepComing = false, semsGone = false, handlersGone = false;
    size_t logBefore = 0;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    bool imxOffAtEnd = false;
    uint32_t heapBefore = 0, heapAfter = 0;
    int32_t detectionLeft = -1;
    uint32_t previewOffset = 0;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        // A first detection also makes what stays for later ones.
        detection_leftover();
        detectionLeft = detection_leftover();
        const size_t mark = b.console().size();
        heapBefore = VKMM_OSAL_GetMemCounter();
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&first, &req, nullptr), 0u) << b.console();
        const size_t afterFirst = b.console().size();
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&second, &req, nullptr), 0u);
        detections = count_of(b.console().substr(afterFirst), "1>>:");
        n.fw = first;
        bothOpen = n.ctx()->cams[0] && n.ctx()->cams[1] && n.ctx()->table == CAMERA_API_TABLE;
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(second, 0), 0u);
        usersAfterOne = MSP_CAMERAFW_SharedUsers(0);

        // The preview road on camera 0.
        ASSERT_EQ(n.config(0, {0}), 0u);
        ASSERT_EQ(n.config(1, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        // The stream words: two buffers, their line pitch.
        ASSERT_EQ(n.config(3, {W(&n.st), W(n.frames), 0, 2, kPaddedPitch}), 0u) << b.console();
        previewOffset = data_offset_a();
        startedAt = camera_test::now_us();
        for (int f = 0; f < 3; ++f) {
            CAMERA_FRAME_WAIT w{};
            ASSERT_EQ(MSP_query(first, 8, &w), 0u) << f << b.console();
            returnedAt.push_back(camera_test::now_us());
            handed.push_back(w.address);
            stamps.push_back(uint64_t(w.slotInfo[1]) << 32 | w.slotInfo[0]);
            std::vector<uint16_t> px(kW * kH);
            for (uint32_t y = 0; y < kH; ++y)
                std::memcpy(px.data() + size_t(y) * kW,
                            reinterpret_cast<const void*>(uintptr_t(w.address + y * kPaddedPitch)), kW * 2);
            pictures.push_back(std::move(px));
        }
        // Exposure 20000 us and gain step 5 under one group hold.
        sim::Imx060Model& imx = *b.cameras().imx060();
        logBefore = imx.log().size();
        ASSERT_EQ(n.config(6, {20000, 5}), 0u);
        writes.assign(imx.log().begin() + long(logBefore), imx.log().end());
        // A FIFO overflow while streaming.
        b.cameras().generator(0).inject_fifo_overflow();
        CAMERA_FRAME_WAIT w{};
        ASSERT_EQ(MSP_query(first, 8, &w), 0u);
        ASSERT_EQ(MSP_query(first, 8, &w), 0u);
        overflowFramesKeepComing = MSP_query(first, 8, &w) == 0;
        MSP_query(first, 11, &stateAfterOverflow);
        // Stop: after the next line event and frame end.
        st = n.config(4, {W(&n.st)});
        stopReturnedAt = camera_test::now_us();
        framesAtStop = b.cameras().generator(0).frame_count();
        semsGone = no_semaphores(n.cam(0));
        handlersGone = no_handlers(n.cam(0));
        VKMM_OSAL_SleepTask(200);
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(first, 0), 0u);
        heapAfter = VKMM_OSAL_GetMemCounter();
        imxOffAtEnd = !b.cameras().pin_high(37);
        camrig::bring_down(sys);
        console = b.console().substr(mark);
    });
    EXPECT_EQ(first, second);
    EXPECT_TRUE(bothOpen);
    EXPECT_EQ(detections, 0u) << "the second request detects nothing";
    EXPECT_EQ(count_of(console, "1>>:"), 2u) << "one detection: the two sockets' sensors";
    EXPECT_EQ(usersAfterOne, 1u);
    EXPECT_EQ(MSP_CAMERAFW_SharedUsers(0), 0u);
    EXPECT_EQ(previewOffset, kPaddedPitch) << "the stream start's second stream word is the line offset";

    sim::Csi2FrameGenerator& gen = b.cameras().generator(0);
    const auto frames = gen.frames();
    ASSERT_GE(frames.size(), 6u);
    const uint64_t period = frames[1].start_ns - frames[0].start_ns;
    // The counter starts at 0 and must pass 2: three line events go by.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_GT(returnedAt[0] * 1000, frames[3].start_ns) << "released at the fourth frame's line event";
    for (size_t i = 1; i < returnedAt.size(); ++i) {
        const double d = double(returnedAt[i] - returnedAt[i - 1]) * 1000.0 - double(period);
        EXPECT_LT(std::abs(d), 2e9 / 32768) << "one frame period apart, frame " << i;
    }
    EXPECT_NE(handed[0], handed[1]);
    EXPECT_EQ(handed[0], handed[2]);
    for (size_t f = 0; f < pictures.size(); ++f) {
        // The frame that completed last before the return, whole in the
        // handed buffer, with the stamp of its own line event (between its
        // start and its end), not the next frame's being written.
        const sim::Csi2FrameGenerator::Frame* src = nullptr;
        for (const auto& fr : frames)
            if (fr.end_ns <= returnedAt[f] * 1000) src = &fr;
        ASSERT_NE(src, nullptr) << f;
        EXPECT_EQ(src->address[0], handed[f]) << "frame " << f << " is not the one that completed";
        EXPECT_GE(stamps[f] * 1000 + 31000, src->start_ns) << f;
        EXPECT_LE(stamps[f] * 1000, src->end_ns + 31000) << f;
        EXPECT_EQ(src->geometry.width / src->geometry.binning, kW);
        const auto want = sim::Csi2FrameGenerator::render(b.cameras().scene(), *src,
                                                          [p = src->lens_position](uint64_t) { return p; });
        EXPECT_TRUE(pictures[f] == want) << "buffer " << f << " is not the scene's frame";
    }
    // Group hold on, the exposure (597 lines of the mode's 33.49 us) and
    // gain code 74 (step 5), hold off.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front(), std::make_pair(0x0104u, uint8_t(1)));
    EXPECT_EQ(writes.back(), std::make_pair(0x0104u, uint8_t(0)));
    std::map<uint32_t, uint8_t> held(writes.begin(), writes.end());
    EXPECT_EQ((uint32_t(held[0x0202]) << 8) | held[0x0203], 597u);
    EXPECT_EQ((uint32_t(held[0x0204]) << 8) | held[0x0205], 74u);
    // The overflow.
    EXPECT_EQ(trace_lines(console, "   CSI FIFO OVERFLOW !!!!").size(), 1u);
    EXPECT_EQ(stateAfterOverflow, 4);
    EXPECT_TRUE(overflowFramesKeepComing);
    // The stop.
    EXPECT_EQ(st, 0u) << console;
    EXPECT_TRUE(semsGone);
    EXPECT_TRUE(handlersGone);
    const auto after = gen.frames();
    for (const auto& fr : after)
        if (fr.start_ns > stopReturnedAt * 1000) { EXPECT_EQ(fr.address[0], 0u) << "frame " << fr.number << " written"; }
    EXPECT_LE(gen.frame_count(), framesAtStop + 1);
    EXPECT_TRUE(imxOffAtEnd);
    // The last release gives back everything but what the detection of the
    // first request leaves (a detection's own, measured alone).
    ASSERT_GE(detectionLeft, 0);
    EXPECT_EQ(int32_t(heapAfter - heapBefore), detectionLeft);
    (void)startedAt;
}

// Both sockets' cameras open ({0, 0, 1}): a power cycle of the first
// needs the power device on the I2C bus beside every device the two
// modules hold; the last release gives back every slot of the I2C device
// table and powers both sensors off (the OV5650's clock and reset line
// too).
TEST_F(CameraFwBoard, BothCamerasPowerCycleAndGiveBackTheI2cTable) {
    uint32_t cycleSt = 9;
    std::string console;
    bool ovPoweredWhileOpen = false, imxPoweredWhileOpen = false, ovOffAtEnd = false, imxOffAtEnd = false;
    bool streamingAfterCycle = false;
    std::vector<uint32_t> slotsAfter;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u) << b.console();
        ASSERT_TRUE(n.ctx()->cams[0] && n.ctx()->cams[1]);
        sim::CameraModules& m = b.cameras();
        ovPoweredWhileOpen = m.clock_on(1) && m.pin_high(38);
        imxPoweredWhileOpen = m.clock_on(0) && m.pin_high(37);
        const size_t mark = b.console().size();
        cycleSt = n.config(5, {W(&n.st)});
        console = b.console().substr(mark);
        streamingAfterCycle = m.imx060()->output().streaming;
        CAMERA_CONTROL_REQUEST off{1, nullptr};
        MSP_control(n.ctx()->cams[0], 4, &off);
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        ovOffAtEnd = !m.clock_on(1) && !m.pin_high(38);
        imxOffAtEnd = !m.clock_on(0) && !m.pin_high(37);
        // Every slot free again: eight devices configure, then free.
        uint8_t handles[8] = {};
        for (uint8_t i = 0; i < 8; ++i) {
            I2c_ConfigInfo c{};
            c.slaveAddress = uint16_t(0x60 + i);
            c.speed = 1;
            c.subAddressSize = 1;
            c.addressBits = 7;
            c.bus = 3;
            slotsAfter.push_back(I2c_config(&handles[i], &c));
        }
        for (uint8_t i = 0; i < 8; ++i)
            if (slotsAfter[i] == 0) I2c_free(handles[i]);
        camrig::bring_down(sys);
    });
    EXPECT_TRUE(ovPoweredWhileOpen);
    EXPECT_TRUE(imxPoweredWhileOpen);
    EXPECT_EQ(cycleSt, 0u) << console;
    EXPECT_TRUE(trace_lines(console, "I2C Config Table Full").empty()) << console;
    EXPECT_TRUE(streamingAfterCycle);
    EXPECT_EQ(slotsAfter, std::vector<uint32_t>(8, 0u));
    EXPECT_TRUE(ovOffAtEnd);
    EXPECT_TRUE(imxOffAtEnd);
}

// Flash, torch, the flash information, the end of a flash sequence and the
// refusals, on the socket-0 camera (no frames).
TEST_F(CameraFwBoard, FlashTorchAndRefusals) {
    std::vector<uint32_t> st;
    std::string console;
    size_t torchOnWrites = 0, torchAgainWrites = 0, offWithoutOn = 0, stepWrites = 0;
    uint8_t selected = 9, endState9 = 0, endState17 = 0, endOther = 0;
    uint32_t heapBefore = 0, heapAfter = 0;
    CAMERA_FLASH_INFO info{};
    bool preflashLeftNothing = false;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        CAMFW_CLIENT_RECORD bad{2, 0, 1}, badSocket{0, 3, 1};
        MSP_HANDLE h = nullptr;
        st.push_back(MSP_CAMERAFW_GetShared(&h, &bad, nullptr));
        st.push_back(MSP_CAMERAFW_GetShared(&h, &badSocket, nullptr));
        st.push_back(MSP_CAMERAFW_SharedUsers(0));
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&h, &req, nullptr), 0u);
        n.fw = h;
        sim::Fld73120Model& fl = *b.cameras().flash();
        // Torch on twice, then off; off without on.
        n.st.torchIntensity = 3;
        size_t at = fl.log().size();
        st.push_back(n.config(18, {W(&n.st), 1}));
        torchOnWrites = fl.log().size() - at;
        at = fl.log().size();
        st.push_back(n.config(18, {W(&n.st), 1}));
        torchAgainWrites = fl.log().size() - at;
        st.push_back(n.config(18, {W(&n.st), 0}));
        at = fl.log().size();
        st.push_back(n.config(18, {W(&n.st), 0}));
        offWithoutOn = fl.log().size() - at;
        // A flash step on an entry without group flags.
        CAMERA_FRAME_RECORD recs[2] = {entry(4, 1, 1), entry(1, 1, 2)};
        n.st.settings = {0, 2, recs};
        n.st.frameIndex = 0;
        at = fl.log().size();
        st.push_back(n.config(17, {W(&n.st)}));
        stepWrites = fl.log().size() - at;
        // End flash in states 9, 17 and 3.
        for (uint8_t s : {uint8_t(9), uint8_t(17), uint8_t(3)}) {
            MSP_config(n.ctx()->cams[0], 20, &s);
            n.st.frameIndex = 1;
            st.push_back(n.config(16, {W(&n.st)}));
            uint8_t now = 0;
            MSP_query(n.ctx()->cams[0], 11, &now);
            (s == 9 ? endState9 : s == 17 ? endState17 : endOther) = now;
            st.push_back(n.st.frameIndex);
        }
        // Flash information on camera 1 (an OV5650 module without a flash).
        st.push_back(n.config(13, {W(&n.st), 1, W(&n.cfg), 0, W(&info)}));
        // Bad input.
        st.push_back(n.config(0, {3}));
        MSP_query(h, 11, &selected);
        st.push_back(n.ctx()->selected);
        st.push_back(n.config(2, {W(&n.st), 2, W(&n.cfg), 0}));
        for (uint32_t i : {9u, 20u, 25u}) st.push_back(n.config(i, {}));
        st.push_back(MSP_config(h, 1, nullptr));
        // A preflash list of 11 is refused before anything is allocated.
        std::vector<CAMERA_FRAME_RECORD> eleven(11, entry(1, 1, 1));
        n.st.settings = {0, 11, eleven.data()};
        heapBefore = VKMM_OSAL_GetMemCounter();
        st.push_back(n.config(15, {W(&n.st), W(n.frames), 0, 2, kW * 2}));
        heapAfter = VKMM_OSAL_GetMemCounter();
        preflashLeftNothing = no_semaphores(n.cam(0)) && no_handlers(n.cam(0));
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(h, 0), 0u);
        st.push_back(MSP_CAMERAFW_ReleaseShared(h, 0));
        camrig::bring_down(sys);
        console = b.console();
    });
    const std::vector<uint32_t> want = {2, 2, 0,           // bad id, bad socket: nothing made
                                        0, 0, 0, 0,        // torch
                                        0,                 // flash step without groups
                                        0, 1, 0, 1, 0, 0,  // end flash in 9, 17, 3
                                        0,                 // flash information without a flash
                                        2, 0,              // select 3: refused, selection kept
                                        0,                 // mode information of a missing camera
                                        0, 0, 0,           // configs 9, 20, 25
                                        2,                 // null parameter
                                        2,                 // preflash of 11
                                        2};                // a release too many
    EXPECT_EQ(st, want) << console;
    EXPECT_GT(torchOnWrites, 0u);
    EXPECT_EQ(torchAgainWrites, 0u);
    EXPECT_EQ(offWithoutOn, 0u);
    EXPECT_EQ(stepWrites, 0u);
    EXPECT_EQ(endState9, 9);
    EXPECT_EQ(endState17, 17);
    EXPECT_EQ(endOther, 9);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(trace_lines(console, "Missing Camera FLASH module").size(), 1u);
    EXPECT_EQ(trace_lines(console, "Sensor NOT mounted.").size(), 1u);
    EXPECT_EQ(trace_lines(console, "Preflash sequence number of frames > 10 :11").size(), 1u);
    EXPECT_EQ(heapAfter, heapBefore);
    EXPECT_TRUE(preflashLeftNothing);
    (void)selected;
}


// The capture mode set's kind and preflash words by the system
// configuration; the power cycle's pacing; the high-speed stop while the
// sensor delivers nothing.
TEST_F(CameraFwBoard, CaptureModesPowerCycleAndTheHighSpeedStopTimeOuts) {
    struct Kind {
        uint8_t exposureCode, selected;
        uint32_t hs;
        uint8_t cameraKind, stateKind, state;
        uint32_t pre0, pre1;
    };
    const std::vector<Kind> kinds = {
        {0, 0, 0, 5, 5, 11, 35, 76000}, {5, 0, 0, 7, 5, 11, 35, 76000}, {8, 2, 0, 8, 5, 11, 15, 60000},
        {5, 2, 1, 6, 6, 13, 15, 60000},
    };
    std::vector<std::string> got;
    uint64_t cycleUs = 0, stopUs = 0, receiverOffUs = 0;
    bool streamingAfterCycle = false, cleanAfterStop = false;
    uint32_t cycleSt = 9, stopSt = 9, heapBefore = 0, heapAfter = 0;
    uint8_t stateAfterStop = 0;
    std::vector<uint32_t> hsSt;
    std::vector<uint64_t> hsFrames;
    std::vector<uint8_t> hsStates;
    std::vector<uint32_t> hsOffsets, hsLines;
    uint32_t hsLineTime = 0;
    std::vector<uint16_t> hsPicture;
    uint64_t hsCopiedNs = 0;   // board time (the firmware's clock reads behind it)
    std::string console, cycleConsole;
    size_t consoleFrom = 0;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        // Socket 0's camera alone (socket 2 is empty).
        CAMFW_CLIENT_RECORD req{0, 0, 2};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        for (const Kind& k : kinds) {
            n.sys.aBytes[SYS_CONFIG_3A_EXPOSURE_MODE] = k.exposureCode;
            n.sys.aBytes[SYS_CONFIG_SELECTED_SENSOR] = k.selected;
            n.cfg.captureGain = 4;
            n.cfg.captureExposure = 30000;
            const uint32_t st = n.config(7, {W(&n.st), W(&n.cfg), k.hs});
            CAMERA_CONTEXT* c = n.cam(0);
            char line[160];
            std::snprintf(line, sizeof line, "%u kind %u rate %u state %u ctx %u pre %u %u exp %u/%u/%u", st,
                          c->modeKind, n.st.rate, c->state, n.st.modeKind, n.st.preflash[0], n.st.preflash[1],
                          c->exposure.gainStep, c->exposure.exposure, c->exposure.flags);
            got.push_back(line);
            CAMERA_CONTROL_REQUEST off{1, nullptr};
            MSP_control(n.ctx()->cams[0], 4, &off);
        }
        // The power cycle: 500, 500 and 100 ms of board time.
        uint64_t t0 = camera_test::now_us();
        const size_t cycleFrom = b.console().size();
        cycleSt = n.config(5, {W(&n.st)});
        cycleConsole = b.console().substr(cycleFrom);
        cycleUs = camera_test::now_us() - t0;
        streamingAfterCycle = b.cameras().imx060()->output().streaming;
        CAMERA_CONTROL_REQUEST off{1, nullptr};
        MSP_control(n.ctx()->cams[0], 4, &off);
        // High-speed captures of one frame each (the full 4032 x 3024
        // array), then the stop with the sensor delivering nothing.
        n.sys.aBytes[SYS_CONFIG_3A_EXPOSURE_MODE] = 0;
        heapBefore = VKMM_OSAL_GetMemCounter();
        ASSERT_EQ(n.config(7, {W(&n.st), W(&n.cfg), 1}), 0u);
        uint32_t full[1] = {sim::kArenaDefaultHeap};
        for (int k = 0; k < 2; ++k) {
            const uint64_t before = b.cameras().generator(0).frame_count();
            // The stream words: the raw line pitch, the burst setting.
            hsSt.push_back(n.config(8, {W(&n.st), W(full), 0, 4032u * 2u, 25}));
            hsFrames.push_back(b.cameras().generator(0).frame_count() - before);
            hsOffsets.push_back(data_offset_a());
            hsLines.push_back(hw_read32(CSI2_RX_A_BASE + 0x8C) & 0xFFFFu);
            hsLineTime = n.cam(0)->mode.lineDuration;
            uint8_t s = 0;
            MSP_query(n.fw, 11, &s);
            hsStates.push_back(s);
        }
        hsPicture.resize(size_t(4032) * 3024);
        std::memcpy(hsPicture.data(), reinterpret_cast<const void*>(uintptr_t(full[0])), hsPicture.size() * 2);
        hsCopiedNs = b.board().clock().now_ns();
        MSP_control(n.ctx()->cams[0], 4, &off);
        consoleFrom = b.console().size();
        ReceiverWatch watch;
        void* watcher = nullptr;
        ASSERT_EQ(hw_read32(CSI2_RX_A_BASE + 0x40) & 1u, 1u) << "the receiver runs before the stop";
        ASSERT_EQ(VKMM_OSAL_CreateTask(&watcher, ReceiverWatch::entry, 0, &watch, 2048, 20, "rxwatch"),
                  VKMM_OSAL_ERR_NONE);
        t0 = camera_test::now_us();
        stopSt = n.config(10, {W(&n.st)});
        stopUs = camera_test::now_us() - t0;
        watch.done = true;
        while (!watch.done) VKMM_OSAL_SleepTask(1);
        VKMM_OSAL_SleepTask(20);
        VKMM_OSAL_DeleteTask(watcher);
        receiverOffUs = watch.offAt ? watch.offAt - t0 : 0;
        heapAfter = VKMM_OSAL_GetMemCounter();
        MSP_query(n.fw, 11, &stateAfterStop);
        cleanAfterStop = no_semaphores(n.cam(0)) && no_handlers(n.cam(0));
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
        console = b.console().substr(consoleFrom);
    });
    const std::vector<std::string> want = {
        "0 kind 5 rate 3840 state 11 ctx 5 pre 35 76000 exp 4/30000/3",
        "0 kind 7 rate 3840 state 11 ctx 5 pre 35 76000 exp 4/30000/3",
        "0 kind 8 rate 3840 state 11 ctx 5 pre 15 60000 exp 4/30000/3",
        "0 kind 6 rate 3840 state 13 ctx 6 pre 15 60000 exp 4/30000/3",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(cycleSt, 0u) << cycleConsole;
    EXPECT_GE(cycleUs, 1100000u);
    EXPECT_LT(cycleUs, 1300000u);
    EXPECT_TRUE(streamingAfterCycle);
    EXPECT_EQ(hsSt, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(hsStates, (std::vector<uint8_t>{15, 15}));
    ASSERT_EQ(hsFrames.size(), 2u);
    // The first call waits out the frame count (two frames) before its own.
    EXPECT_GE(hsFrames[0], 3u);
    EXPECT_EQ(hsFrames[1], 1u) << "a later call takes one frame";
    // The receiver writes the lines the first stream word apart (not the
    // burst setting): the buffer holds the newest frame written to it.
    EXPECT_EQ(hsOffsets, (std::vector<uint32_t>{4032u * 2u, 4032u * 2u}));
    // The receiver's line event comes the burst setting (25) of
    // milliseconds of lines into the frame.
    ASSERT_GT(hsLineTime, 0u);
    const uint32_t hsLine = 100000u / hsLineTime * 25u;
    ASSERT_LT(hsLine, 3024u) << "the event line falls inside the frame";
    EXPECT_EQ(hsLines, (std::vector<uint32_t>{hsLine, hsLine}));
    {
        const auto frames = b.cameras().generator(0).frames();
        const sim::Csi2FrameGenerator::Frame* src = nullptr;
        for (const auto& f : frames)
            if (f.address[0] == sim::kArenaDefaultHeap && f.end_ns <= hsCopiedNs) src = &f;
        ASSERT_NE(src, nullptr);
        ASSERT_EQ(src->geometry.width / src->geometry.binning, 4032u);
        const auto want = sim::Csi2FrameGenerator::render(b.cameras().scene(), *src,
                                                          [p = src->lens_position](uint64_t) { return p; });
        EXPECT_TRUE(hsPicture == want) << "the high-speed buffer is not the scene's frame " << src->number;
    }
    // The stop waits 2000 ms for the line, stops the receiver, waits 800 ms
    // for the frame end, and takes everything back.
    EXPECT_EQ(stopSt, 0u);
    // (The kernel's time-outs run in its ticks.)
    EXPECT_NEAR(double(stopUs), 2800000.0, 10000.0);
    // The two waits apart: the receiver stops when the first (2000 ms) ends,
    // the second (800 ms) ends the call; the watcher sees it within one tick.
    EXPECT_NEAR(double(receiverOffUs), 2000000.0, 15000.0);
    EXPECT_NEAR(double(stopUs - receiverOffUs), 800000.0, 15000.0);
    const auto stop = trace_lines(console, "Sensor capture stop timeout");
    const auto end = trace_lines(console, "Sensor capture Frame end timeout");
    EXPECT_EQ(stop.size(), 1u) << console;
    EXPECT_EQ(end.size(), 1u) << console;
    EXPECT_LT(console.find("Sensor capture stop timeout"), console.find("Sensor capture Frame end timeout"));
    EXPECT_EQ(stateAfterStop, 16);
    EXPECT_TRUE(cleanAfterStop);
    EXPECT_EQ(heapAfter, heapBefore);
}

// The high-quality capture of three records built from a host sequence of
// two (a flash frame, then new exposure and gain, which the build moves to
// the first record) on the socket-0 camera's full 4032 x 3024 array: each
// record takes its frame, the first carries the new exposure and gain, the
// second configures the flash model with its group B values and fires it;
// the stop leaves state 17 and takes everything back. The buffer holds the
// scene's last frame.
TEST_F(CameraFwBoard, HighQualityCaptureOfThreeBuiltRecords) {
    constexpr uint32_t kFullW = 4032, kFullH = 3024, kFullBytes = kFullW * kFullH * 2;
    uint32_t capSt = 9, stopSt = 9, heapBefore = 0, heapAfter = 0, frameIndex = 0;
    uint8_t stateAfterCapture = 0, stateAfterStop = 0;
    uint32_t capOffset = 0;
    bool clean = false;
    FLASH_CONFIG_BLOCK flashCfg{};
    std::vector<CAMERA_FRAME_RECORD> built(3);
    std::vector<sim::Csi2FrameGenerator::Frame> during;
    std::vector<sim::StrobePulse> pulses;
    std::vector<uint16_t> picture;
    uint64_t calledAt = 0, returnedAt = 0;
    size_t firedBefore = 0;
    std::vector<std::pair<uint32_t, uint8_t>> modeWrites, captureWrites;
    std::string console;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 2};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        n.cfg.captureGain = 4;
        n.cfg.captureExposure = 30000;
        sim::Imx060Model& imx = *b.cameras().imx060();
        size_t logAt = imx.log().size();
        ASSERT_EQ(n.config(7, {W(&n.st), W(&n.cfg), 0}), 0u) << b.console();
        modeWrites.assign(imx.log().begin() + long(logAt), imx.log().end());
        logAt = imx.log().size();
        CAMERA_FRAME_RECORD host[2] = {entry(CAMERA_FRAME_FLASH_B, 1, 1), entry(CAMERA_FRAME_EXPOSURE, 1, 2)};
        host[1].gain = 6;
        host[1].exposure = 20000;
        camera_api_build_flash_sequence(built.data(), host, 2);
        n.st.settings = {0, 3, built.data()};
        uint32_t full[1] = {sim::kArenaDefaultHeap};
        heapBefore = VKMM_OSAL_GetMemCounter();
        firedBefore = b.cameras().strobe().fired().size();
        const size_t mark = b.console().size();
        calledAt = camera_test::now_us();
        capSt = n.config(8, {W(&n.st), W(full), 0, kFullW * 2, 0});
        returnedAt = camera_test::now_us();
        capOffset = data_offset_a();
        captureWrites.assign(imx.log().begin() + long(logAt), imx.log().end());
        frameIndex = n.st.frameIndex;
        MSP_query(n.fw, 11, &stateAfterCapture);
        CAMERA_SUBDEVICE_DESC* d = n.cam(0)->slots[CAMERA_SLOT_FLASH];
        flashCfg = static_cast<NEW_FLASH_PRIVATE*>(comp(d->handle)->pCompPrivate)->cfg;
        stopSt = n.config(10, {W(&n.st)});
        MSP_query(n.fw, 11, &stateAfterStop);
        heapAfter = VKMM_OSAL_GetMemCounter();
        clean = no_semaphores(n.cam(0)) && no_handlers(n.cam(0));
        picture.resize(size_t(kFullW) * kFullH);
        std::memcpy(picture.data(), reinterpret_cast<const void*>(uintptr_t(full[0])), kFullBytes);
        for (const auto& f : b.cameras().generator(0).frames())
            if (f.start_ns >= calledAt * 1000 && f.start_ns < returnedAt * 1000) during.push_back(f);
        pulses = b.cameras().flash()->pulses();
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
        console = b.console().substr(mark);
    });
    // The built records: exposure on the first, the flash on the second.
    EXPECT_EQ(built[0].flags, CAMERA_FRAME_EXPOSURE);
    EXPECT_EQ(built[1].flags, CAMERA_FRAME_FLASH_B);
    EXPECT_EQ(built[2].flags, 0u);
    EXPECT_EQ(capSt, 0u) << console;
    EXPECT_EQ(capOffset, kFullW * 2) << "the capture's first stream word is the line offset";
    EXPECT_EQ(frameIndex, 3u);
    EXPECT_EQ(stateAfterCapture, 14);
    // Each record's frame went to the buffer (and the frame in flight when
    // the contexts were disabled at the end), each frame end counted once.
    size_t written = 0;
    for (const auto& f : during) written += f.address[0] == sim::kArenaDefaultHeap;
    EXPECT_GE(written, 3u);
    EXPECT_EQ(trace_lines(console, "HQ CAPTURE Sensor: FE EVENT:").size(), written) << console;
    // The capture mode set gave 30000 us, the first record 20000 us, each in
    // the driver's lines of 33.49 us: 896, then 597 inside one group hold
    // during the capture, in effect on the frames it took.
    auto lines_of = [](const std::vector<std::pair<uint32_t, uint8_t>>& w) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i].first == 0x0202 && w[i + 1].first == 0x0203) out.push_back(uint32_t(w[i].second) << 8 | w[i + 1].second);
        return out;
    };
    ASSERT_FALSE(modeWrites.empty());
    EXPECT_EQ(lines_of(modeWrites).back(), 896u);
    EXPECT_EQ(lines_of(captureWrites), (std::vector<uint32_t>{597}));
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.back().exposure_lines, 597u);
    // The flash: configured with the second record's group B values, fired
    // once, during the capture.
    EXPECT_EQ(flashCfg.b1, built[1].b[0]);
    EXPECT_EQ(flashCfg.b2, built[1].b[1]);
    EXPECT_EQ(flashCfg.b5, built[1].b[4]);
    EXPECT_EQ(b.cameras().strobe().fired().size() - firedBefore, 1u);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_GE(pulses[0].start_ns, calledAt * 1000);
    EXPECT_LE(pulses[0].start_ns, returnedAt * 1000);
    // The stop.
    EXPECT_EQ(stopSt, 0u);
    EXPECT_EQ(stateAfterStop, 17);
    EXPECT_TRUE(clean);
    EXPECT_EQ(heapAfter, heapBefore);
    // The buffer: the newest frame written to it, equal to the scene's
    // render on every line whose exposure took in none of the pulse.
    const auto frames = b.cameras().generator(0).frames();   // a copy: `last` points into it
    const sim::Csi2FrameGenerator::Frame* last = nullptr;
    for (const auto& f : frames)
        if (f.address[0] == sim::kArenaDefaultHeap) last = &f;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->geometry.width / last->geometry.binning, kFullW);
    ASSERT_EQ(last->geometry.height / last->geometry.binning, kFullH);
    const auto want = sim::Csi2FrameGenerator::render(b.cameras().scene(), *last,
                                                      [p = last->lens_position](uint64_t) { return p; });
    const uint64_t lineNs = uint64_t(last->exposure.line_time_us * 1000.0 + 0.5);
    const uint64_t exposureNs = uint64_t(last->exposure.exposure_us * 1000.0 + 0.5);
    size_t compared = 0, differing = 0;
    for (uint32_t y = 0; y < kFullH; ++y) {
        const uint64_t t0 = last->exposure.frame_start_ns + y * lineNs, t1 = t0 + exposureNs;
        const bool lit = pulses[0].start_ns < t1 + lineNs && pulses[0].start_ns + pulses[0].width_ns + lineNs > t0;
        if (lit) continue;
        ++compared;
        differing += !std::equal(picture.begin() + long(y) * kFullW, picture.begin() + long(y + 1) * kFullW,
                                 want.begin() + long(y) * kFullW);
    }
    EXPECT_GT(compared, kFullH / 2);
    EXPECT_EQ(differing, 0u) << "lines that are not the scene's, of " << compared;
}

// The preflash of three records on the socket-0 camera (its preview mode,
// no camera information asked): the flash fires on each record with
// flash values and the sequence ends in the capture mode with its own
// exposure.
TEST_F(CameraFwBoard, PreflashOfThreeRecords) {
    uint32_t st = 9;
    uint8_t state = 0;
    CAMERA_CONTEXT end{};
    FLASH_CONFIG_BLOCK flashCfg{};
    bool clean = false;
    uint32_t heapBefore = 0, heapAfter = 0;
    std::string console;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        ASSERT_EQ(n.config(1, {W(&n.st), W(&n.cfg)}), 0u);
        std::vector<CAMERA_FRAME_RECORD> list = {entry(1, 1, 1), entry(1, 1, 2), entry(1 | 4, 1, 3)};
        n.st.settings = {0, uint32_t(list.size()), list.data()};
        heapBefore = VKMM_OSAL_GetMemCounter();
        st = n.config(15, {W(&n.st), W(n.frames), 0, 2, kW * 2});
        heapAfter = VKMM_OSAL_GetMemCounter();
        MSP_query(n.fw, 11, &state);
        end = *n.cam(0);
        CAMERA_SUBDEVICE_DESC* d = n.cam(0)->slots[CAMERA_SLOT_FLASH];
        flashCfg = static_cast<NEW_FLASH_PRIVATE*>(comp(d->handle)->pCompPrivate)->cfg;
        clean = no_semaphores(n.cam(0)) && no_handlers(n.cam(0));
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
        console = b.console();
    });
    EXPECT_EQ(st, 0u) << console;
    EXPECT_EQ(state, 11);
    EXPECT_EQ(end.modeKind, 5);
    EXPECT_EQ(end.exposure.gainStep, 25u);
    EXPECT_EQ(end.exposure.exposure, 25000u);
    EXPECT_EQ(end.exposure.flags, 3);
    EXPECT_EQ(end.csi.streams[0].lineOffset, kW * 2) << "the preflash's second stream word is the line offset";
    EXPECT_EQ(b.cameras().strobe().fired().size(), 3u) << "one flash for each record with flash values";
    // The last record's group B values were the last configured.
    EXPECT_EQ(flashCfg.b1, 31u);
    EXPECT_EQ(flashCfg.b2, 32u);
    EXPECT_TRUE(clean);
    EXPECT_EQ(heapAfter, heapBefore);
}

// The camera events a client of config 11 saw: code, value, board time.
struct SeenEvent {
    uint8_t code;
    uint32_t value;
    uint64_t us;
};
std::vector<SeenEvent> g_seen;
uint32_t see_event(uint32_t, CAMERA_NOTIFY_RECORD* r, uint32_t, uint32_t, uint32_t) {
    if (r) g_seen.push_back({r->code, r->value, camera_test::now_us()});
    return 0;
}

// A preflash step with the flash, its pulse set as the statistics generator
// sets it (delay the frame period less the exposure, length the exposure
// and the read-out): the frame whose statistics the step's camera event 3
// asks for (the next frame to start) takes in the pulse on every line, each
// line's exposure under it all but the moments the firing takes after the
// frame start; the upper half of the frame before takes in none of it. The
// sequence's frame period and read-out come from the same preflash without
// the flash, run from the same state.
TEST_F(CameraFwBoard, APreflashStepsPulseLightsTheFrameItsStatisticsComeFrom) {
    uint32_t plainSt = 9, flashSt = 9;
    uint64_t periodNs = 0, readoutNs = 0;
    std::vector<sim::Csi2FrameGenerator::Frame> frames;
    std::vector<sim::StrobePulse> fired;
    std::vector<SeenEvent> seen;
    uint64_t calledAt = 0;
    constexpr uint32_t kExposureUs = 8000;
    std::string console;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        ASSERT_EQ(n.config(1, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        // The flash capture's camera information: the sequences run in the
        // capture mode, as the still pipe runs them.
        ASSERT_EQ(n.config(14, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        CAMERA_NOTIFY_CLIENT client{nullptr, see_event};
        ASSERT_EQ(n.config(11, {W(&client)}), 0u);
        // The first step's exposure (the built sequence asks it in its
        // first record) holds for the sequence.
        CAMERA_FRAME_RECORD exposed = entry(CAMERA_FRAME_EXPOSURE, 1, 1);
        exposed.gain = 0;
        exposed.exposure = kExposureUs;
        // The plain sequence: its frames give the period and the read-out.
        std::vector<CAMERA_FRAME_RECORD> plain = {exposed, entry(0, 1, 2), entry(0, 1, 3), entry(0, 1, 4),
                                                  entry(0, 1, 5)};
        n.st.settings = {0, 5, plain.data()};
        // Twice: the second starts where the sequence with the flash will,
        // in the capture mode the first ended in.
        plainSt = n.config(15, {W(&n.st), W(n.frames), 0, 2, kW * 2});
        const uint64_t plainAt = camera_test::now_us();
        plainSt |= n.config(15, {W(&n.st), W(n.frames), 0, 2, kW * 2});
        std::vector<sim::Csi2FrameGenerator::Frame> ran;
        for (const auto& f : b.cameras().generator(0).frames())
            if (f.start_ns > plainAt * 1000) ran.push_back(f);
        // Past the mode set's first frame, before the capture mode set at
        // the end.
        ASSERT_GE(ran.size(), 5u) << b.console();
        periodNs = ran[3].start_ns - ran[2].start_ns;
        const auto& g = ran[3].geometry;
        readoutNs = uint64_t(g.height / (g.binning ? g.binning : 1) * ran[3].exposure.line_time_us * 1000.0);
        // The flash on the fourth step (the sensor's frame period has
        // settled by then), timed as the generator times it.
        std::vector<CAMERA_FRAME_RECORD> list = {exposed, entry(0, 1, 2), entry(0, 1, 3),
                                                 entry(CAMERA_FRAME_FLASH_B, 1, 4), entry(0, 1, 5)};
        CAMERA_FRAME_RECORD& f = list[3];
        f.b[0] = 50;
        f.b[1] = uint32_t(kExposureUs + readoutNs / 1000);
        f.b[2] = uint32_t(periodNs / 1000 - kExposureUs);
        f.b[3] = f.b[4] = 1;
        n.st.settings = {0, 5, list.data()};
        g_seen.clear();
        const size_t fired0 = b.cameras().strobe().fired().size();
        calledAt = camera_test::now_us();
        flashSt = n.config(15, {W(&n.st), W(n.frames), 0, 2, kW * 2});
        seen = g_seen;
        fired.assign(b.cameras().strobe().fired().begin() + long(fired0), b.cameras().strobe().fired().end());
        for (const auto& fr : b.cameras().generator(0).frames())
            if (fr.start_ns > calledAt * 1000) frames.push_back(fr);
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
        console = b.console();
    });
    ASSERT_EQ(plainSt, 0u) << console;
    ASSERT_EQ(flashSt, 0u) << console;
    ASSERT_EQ(fired.size(), 1u) << "one pulse for the one step with the flash";
    const sim::StrobePulse& p = fired[0];
    // The built sequence puts the step with the flash at record 4: its
    // statistics are asked for by event 3 carrying 4.
    const SeenEvent* ask = nullptr;
    for (const SeenEvent& e : seen)
        if (e.code == 3 && e.value == 4) ask = &e;
    ASSERT_NE(ask, nullptr) << "no camera event 3 for the flash step";
    size_t m = 0;
    while (m < frames.size() && frames[m].start_ns <= ask->us * 1000) ++m;
    ASSERT_LT(m, frames.size()) << "no frame after the flash step's event 3";
    ASSERT_GT(m, 0u);
    std::string shown;
    for (const auto& fr : frames) {
        char line[160];
        std::snprintf(line, sizeof line, "\n  frame from %llu us: exposure %.1f us (%u lines), line %.2f us, %ux%u",
                      (unsigned long long)(fr.start_ns / 1000), fr.exposure.exposure_us, fr.exposure_lines,
                      fr.exposure.line_time_us, fr.geometry.width, fr.geometry.height);
        shown += line;
    }
    const sim::Csi2FrameGenerator::Frame& lit = frames[m];
    EXPECT_EQ(lit.start_ns - frames[m - 1].start_ns, periodNs) << "the sequence's frame period; frames:" << shown;
    const uint32_t lines = lit.geometry.height / (lit.geometry.binning ? lit.geometry.binning : 1);
    const uint64_t lineNs = uint64_t(lit.exposure.line_time_us * 1000.0 + 0.5);
    const uint64_t expNs = uint64_t(lit.exposure.exposure_us * 1000.0 + 0.5);
    ASSERT_GT(expNs, 0u) << "the frames of the sequence:" << shown;
    const uint64_t p0 = p.start_ns, p1 = p.start_ns + p.width_ns;
    uint32_t short_lines = 0, first_short = lines, last_short = 0;
    double least = 1.0;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint64_t t0 = lit.exposure.frame_start_ns + y * lineNs, t1 = t0 + expNs;
        const uint64_t a = std::max(t0, p0), z = std::min(t1, p1);
        const double under = z > a ? double(z - a) / double(expNs) : 0.0;
        least = std::min(least, under);
        if (under < 0.9) {
            ++short_lines;
            first_short = std::min(first_short, y);
            last_short = std::max(last_short, y);
        }
    }
    EXPECT_EQ(short_lines, 0u) << "lines " << first_short << " to " << last_short << " of " << lines
                               << " with less than nine tenths of their exposure under the pulse (least "
                               << least << "); pulse from " << p0 / 1000 << " us for " << p.width_ns / 1000
                               << " us, the frame's line 0 from " << lit.exposure.frame_start_ns / 1000 << " us";
    // The upper half of the frame before is exposed before the pulse
    // starts: the pulse is not spread over two frames.
    const sim::Csi2FrameGenerator::Frame& before = frames[m - 1];
    EXPECT_GE(p0, before.exposure.frame_start_ns + uint64_t(lines / 2) * lineNs + expNs)
        << "the pulse reaches the upper half of the frame before";
}

// The flash capture's camera information (config 14) is the capture
// mode's while the sensor still runs the preview's: its size in the state,
// its geometry, rate and read-out (the line duration scaled by the height
// / 100) in the configuration; the preview mode stays set.
TEST_F(CameraFwBoard, TheFlashCaptureInformationIsTheCaptureModesWhileThePreviewRuns) {
    uint16_t answer[2] = {};
    CAMERA_API_MODE_BLOCK mode{};
    uint8_t modeFlag = 9, infoKind = 0;
    SENSOR_MODE_RECORD before{}, running{};
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        ASSERT_EQ(n.config(1, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        MSP_query(n.cam(0)->slots[CAMERA_SLOT_SENSOR]->handle, 0, &before);
        ASSERT_EQ(n.config(14, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        std::memcpy(answer, n.st.modeAnswer, sizeof answer);
        mode = n.cfg.mode;
        modeFlag = n.st.modeFlag;
        infoKind = n.st.captureInfoKind;
        MSP_query(n.cam(0)->slots[CAMERA_SLOT_SENSOR]->handle, 0, &running);
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
    });
    EXPECT_EQ(answer[0], 4032u);
    EXPECT_EQ(answer[1], 3024u);
    EXPECT_EQ(mode.width, 4032u);
    EXPECT_EQ(mode.height, 3024u);
    EXPECT_EQ(mode.timing[0], 0x9B7u << 8);
    EXPECT_EQ(mode.timing[1], 3349u * 3024u / 100u);
    EXPECT_EQ(modeFlag, 1);
    EXPECT_EQ(infoKind, 5);
    // The sensor still runs the preview mode.
    EXPECT_EQ(before.desc.width, 2016u);
    EXPECT_EQ(std::memcmp(&running, &before, sizeof running), 0);
}

// A flash capture as the still pipe runs it: the capture mode and the
// flash capture's camera information, the preflash of two records (the flash fired on the one with flash values),
// then the high-quality capture of one record with its own flash: the
// capture sets up its streams on a stopped receiver, takes its frame into
// the buffer and fires the flash once more; the receiver does not run
// between the two sequences.
TEST_F(CameraFwBoard, ACaptureAfterThePreflashTakesItsFrameAndFiresTheFlash) {
    constexpr uint32_t kFullW = 4032;
    uint32_t preSt = 9, capSt = 9, frameIndex = 0;
    uint8_t stateBetween = 0;
    size_t firedByPreflash = 0, firedByCapture = 0, framesBetween = 0, written = 0;
    std::string console;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{0, 0, 1};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u);
        ASSERT_EQ(n.config(7, {W(&n.st), W(&n.cfg), 0}), 0u) << b.console();
        ASSERT_EQ(n.config(14, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        std::vector<CAMERA_FRAME_RECORD> list = {entry(0, 1, 1), entry(CAMERA_FRAME_FLASH_B, 1, 2)};
        n.st.settings = {0, 2, list.data()};
        uint32_t full[1] = {sim::kArenaDefaultHeap};
        const size_t mark = b.console().size();
        const size_t fired0 = b.cameras().strobe().fired().size();
        preSt = n.config(15, {W(&n.st), W(full), 0, 1, kFullW * 2});
        firedByPreflash = b.cameras().strobe().fired().size() - fired0;
        MSP_query(n.fw, 11, &stateBetween);
        // A frame time with the preflash over: no frame starts meanwhile.
        const uint64_t endedAt = camera_test::now_us();
        const size_t framesAtEnd = b.cameras().generator(0).frames().size();
        VKMM_OSAL_SleepTask(200);
        framesBetween = b.cameras().generator(0).frames().size() - framesAtEnd;
        std::vector<CAMERA_FRAME_RECORD> one(2);
        CAMERA_FRAME_RECORD host[1] = {entry(CAMERA_FRAME_FLASH_B, 1, 5)};
        camera_api_build_flash_sequence(one.data(), host, 1);
        n.st.settings = {0, 2, one.data()};
        const size_t fired1 = b.cameras().strobe().fired().size();
        capSt = n.config(8, {W(&n.st), W(full), 0, kFullW * 2, 0});
        firedByCapture = b.cameras().strobe().fired().size() - fired1;
        frameIndex = n.st.frameIndex;
        for (const auto& f : b.cameras().generator(0).frames())
            if (f.start_ns >= endedAt * 1000 && f.address[0] == sim::kArenaDefaultHeap) ++written;
        n.config(10, {W(&n.st)});
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 0), 0u);
        camrig::bring_down(sys);
        console = b.console().substr(mark);
    });
    EXPECT_EQ(preSt, 0u) << console;
    EXPECT_EQ(stateBetween, 11);
    EXPECT_EQ(firedByPreflash, 1u);
    EXPECT_EQ(framesBetween, 0u) << "the receiver ran on after the preflash";
    EXPECT_EQ(capSt, 0u) << console;
    EXPECT_EQ(frameIndex, 2u);
    EXPECT_GE(written, 1u) << "the capture's frame in the buffer";
    EXPECT_EQ(firedByCapture, 1u);
}

// The stereo pair streaming: receiver B's frames start 700 us after
// receiver A's; the synchronisation stretches the frame of the earlier
// (left, receiver A's) camera once through its frame-rate config by the
// gap and then sets it back, so that the pair runs in step; the right
// camera's sensor is never touched. Both receivers deliver into their own buffers; the stop
// takes back both cameras' semaphores and stops both receivers.
TEST_F(CameraFwBoard, StereoPairStreamsInStep) {
    ASSERT_TRUE(b.cameras().place(0, "none"));
    ASSERT_TRUE(b.cameras().place(2, "ov5650"));
    constexpr uint64_t kPhaseNs = 700000;
    constexpr uint32_t kBytes = 0x600000;
    uint32_t startSt = 9, stopSt = 9, pitch = 0;
    uint32_t offsets[2] = {};
    std::vector<sim::Csi2FrameGenerator::Frame> a, bb;
    std::vector<uint32_t> leftVts, rightVts;
    uint64_t countsAtStop[2] = {}, countsLater[2] = {};
    bool clean = false;
    std::string console;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{1, 1, 2};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u) << b.console();
        ASSERT_EQ(n.config(0, {2}), 0u);
        n.cfg.left[0] = n.cfg.right[0] = 0;
        n.cfg.left[1] = n.cfg.right[1] = 10000;
        n.cfg.left[2] = n.cfg.right[2] = 3;
        ASSERT_EQ(n.config(1, {W(&n.st), W(&n.cfg)}), 0u) << b.console();
        b.cameras().generator(1).set_phase(kPhaseNs);
        sim::Ov5650Model& left = *b.cameras().ov5650(2);
        sim::Ov5650Model& right = *b.cameras().ov5650(1);
        const size_t leftAt = left.log().size(), rightAt = right.log().size();
        uint32_t leftBuf[2] = {sim::kArenaDefaultHeap, sim::kArenaDefaultHeap + kBytes};
        uint32_t rightBuf[2] = {sim::kArenaDefaultHeap + 2 * kBytes, sim::kArenaDefaultHeap + 3 * kBytes};
        const size_t mark = b.console().size();
        uint16_t width = 0;
        std::memcpy(&width, n.st.modeAnswer, 2);
        pitch = 2u * width;
        startSt = n.config(3, {W(&n.st), W(leftBuf), W(rightBuf), 2, pitch});
        offsets[0] = hw_read32(CSI2_RX_A_BASE + 0x78);
        offsets[1] = hw_read32(CSI2_RX_B_BASE + 0x78);
        VKMM_OSAL_SleepTask(1500);
        auto vts = [](const std::vector<std::pair<uint32_t, uint8_t>>& log, size_t from) {
            std::vector<uint32_t> out;
            for (size_t i = from; i + 1 < log.size(); ++i)
                if (log[i].first == 0x380E && log[i + 1].first == 0x380F)
                    out.push_back(uint32_t(log[i].second) << 8 | log[i + 1].second);
            return out;
        };
        leftVts = vts(left.log(), leftAt);
        rightVts = vts(right.log(), rightAt);
        stopSt = n.config(4, {W(&n.st)});
        auto* pair = static_cast<STEREO_CAMERA_PRIVATE*>(comp(n.ctx()->cams[2])->pCompPrivate);
        auto camera = [](MSP_HANDLE h) { return static_cast<CAMERA_CONTEXT*>(comp(h)->pCompPrivate); };
        clean = no_semaphores(camera(pair->hCamLeft)) && no_semaphores(camera(pair->hCamRight));
        for (int i = 0; i < 2; ++i) countsAtStop[i] = b.cameras().generator(i).frame_count();
        VKMM_OSAL_SleepTask(300);
        for (int i = 0; i < 2; ++i) countsLater[i] = b.cameras().generator(i).frame_count();
        a = b.cameras().generator(0).frames();
        bb = b.cameras().generator(1).frames();
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 1), 0u);
        camrig::bring_down(sys);
        console = b.console().substr(mark);
    });
    EXPECT_EQ(startSt, 0u) << console;
    EXPECT_EQ(stopSt, 0u) << console;
    EXPECT_GT(pitch, 0u);
    EXPECT_EQ(offsets[0], pitch) << "both receivers take the second stream word as the line offset";
    EXPECT_EQ(offsets[1], pitch);
    ASSERT_GE(a.size(), 6u);
    ASSERT_GE(bb.size(), 6u);
    // The frame period, from receiver B's frames (whose sensor is never
    // adjusted).
    const uint64_t period = bb[1].start_ns - bb[0].start_ns;
    // Each receiver into its own buffers.
    for (const auto& f : a)
        if (f.address[0]) { EXPECT_TRUE(f.address[0] == sim::kArenaDefaultHeap || f.address[0] == sim::kArenaDefaultHeap + kBytes); }
    for (const auto& f : bb)
        if (f.address[0]) {
            EXPECT_TRUE(f.address[0] == sim::kArenaDefaultHeap + 2 * kBytes ||
                        f.address[0] == sim::kArenaDefaultHeap + 3 * kBytes);
        }
    // B's first frame 700 us after A's.
    auto gap = [period](uint64_t ta, uint64_t tb) {
        const uint64_t d = (tb + period - ta % period) % period;
        return std::min(d, period - d);
    };
    EXPECT_EQ(gap(a.front().start_ns, bb.front().start_ns), kPhaseNs);
    // After the synchronisation the pair runs in step: the last frames of
    // A and B start within the tolerance of 500 us.
    EXPECT_LT(gap(a.back().start_ns, bb.back().start_ns), 500000u);
    // The left sensor's frame length: stretched once, then back; the right
    // sensor's never written.
    ASSERT_EQ(leftVts.size(), 2u) << console;
    EXPECT_GT(leftVts[0], leftVts[1]);
    // The stretched frame of A lasts one period and the gap longer.
    bool stretched = false;
    for (size_t i = 1; i < a.size(); ++i) {
        const double d = double(a[i].start_ns - a[i - 1].start_ns) - double(period);
        if (d > 1000) {
            EXPECT_FALSE(stretched) << "one frame stretched";
            EXPECT_NEAR(d, double(kPhaseNs), 40000.0) << "frame " << i;
            stretched = true;
        }
    }
    EXPECT_TRUE(stretched);
    EXPECT_TRUE(rightVts.empty());
    EXPECT_TRUE(clean);
    for (int i = 0; i < 2; ++i) EXPECT_LE(countsLater[i], countsAtStop[i] + 1) << "receiver " << i << " stopped";
}

// The stereo pair of sockets 1 and 2 (socket 0 empty, so that receiver A
// takes socket 2's sensor): the right camera's lens alone moves;
// the pair's side 2 is refused. With one socket empty the stereo table is
// installed and no camera made.
TEST_F(CameraFwBoard, StereoPairLensAndSides) {
    ASSERT_TRUE(b.cameras().place(0, "none"));
    ASSERT_TRUE(b.cameras().place(2, "ov5650"));
    std::vector<uint32_t> st;
    size_t leftFrames = 0, rightFrames = 0;
    bool table = false, madeOne = true;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Node n;
        CAMFW_CLIENT_RECORD req{1, 1, 2};
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&n.fw, &req, nullptr), 0u) << b.console();
        st.push_back(n.ctx()->cams[2] != nullptr);
        st.push_back(n.config(0, {2}));
        leftFrames = b.cameras().ad5820(2)->frames().size();
        rightFrames = b.cameras().ad5820(1)->frames().size();
        CAMERA_LENS_MOVE move{40, 0, 0, 0, nullptr};
        CAMERA_CONTROL_REQUEST r{2, &move};
        st.push_back(MSP_control(n.fw, 1, &r));
        leftFrames = b.cameras().ad5820(2)->frames().size() - leftFrames;
        rightFrames = b.cameras().ad5820(1)->frames().size() - rightFrames;
        uint8_t s = 0;
        STEREO_CAMERA_REQUEST q{11, &s};
        st.push_back(MSP_query(n.ctx()->cams[2], 2, &q));
        st.push_back(MSP_config(n.ctx()->cams[2], 2, &q));
        st.push_back(MSP_query(n.ctx()->cams[2], 1, &q));
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(n.fw, 1), 0u);
        // Socket 1's list alone (socket 0 is empty).
        CAMFW_CLIENT_RECORD one{1, 1, 0};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_CAMERAFW_GetShared(&h, &one, nullptr), 0u);
        auto* c = static_cast<CAMERA_FW_CONTEXT*>(comp(h)->pCompPrivate);
        table = c->table == STEREO_CAMERA_API_TABLE;
        madeOne = c->cams[0] || c->cams[1] || c->cams[2];
        ASSERT_EQ(MSP_CAMERAFW_ReleaseShared(h, 1), 0u);
        camrig::bring_down(sys);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{1, 0, 0, 2, 2, 0}));
    EXPECT_EQ(leftFrames, 0u);
    EXPECT_GT(rightFrames, 0u);
    EXPECT_TRUE(table);
    EXPECT_FALSE(madeOne);
}

}  // namespace
