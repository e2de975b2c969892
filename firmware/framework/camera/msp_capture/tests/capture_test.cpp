// "MSP.NODE.CAPTURE" on the board's ISP model with a scripted camera
// firmware: the stand-in streams the rendered sensor frames of a sequence
// into the ISP model and reports them as the camera firmware does (a frame
// has come, the sequence has ended); the node's raw frame against the
// sensor's, its exposure choice, its statistics, its state machine, stop,
// alternate configuration and registration slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/scene.h"
#include "colour_cells.h"
#include "conf_mng.h"
#include "fake_platform.h"
#include "hw_access.h"
#include "isp_faults.h"
#include "isp_regs.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "soc/memory.h"
#include "settings_tree.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"


// The use case's small heap as the start record carries it: a tiled heap
// of the memory manager (its tiled block, then its kernel heap).
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace {

// ---- the helpers ----------------------------------------------------------------------

TEST(CaptureGeometry, BoxcarBlocksAndBytes) {
    struct Case {
        uint32_t w, h, block, bytes;
    } cases[] = {
        {4096, 3072, 8, (512 + 1) * (384 + 10) * 8},
        {4097, 3072, 16, (257 + 1) * (192 + 10) * 8},
        {4032, 3024, 8, 1567520},
        {641, 481, 8, (81 + 1) * (61 + 10) * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(MSP_NODE_CAPTURE_BoxcarBlock(c.w), c.block);
        EXPECT_EQ(MSP_NODE_CAPTURE_BoxcarBytes(c.w, c.h), c.bytes);
    }
}

TEST(CaptureGeometry, TheRowWhoseExposureGoesFirst) {
    CAMERA_FRAME_RECORD rows[3] = {};
    rows[1].flags = CAMERA_FRAME_EXPOSURE;
    rows[2].flags = CAMERA_FRAME_EXPOSURE;
    CAMERA_FRAME_RECORD none[2] = {};
    struct Case {
        const char* what;
        const CAMERA_FRAME_RECORD* rows;
        uint32_t n;
        uint8_t flash, single;
        uint32_t row;
        uint8_t mode;
    } cases[] = {
        {"first row with the bit", rows, 3, 0, 0, 1, 1},
        {"single-shot byte 2", rows, 3, 0, 2, 0, 0},
        {"flash-control code 1", rows, 3, 1, 0, 0, 0},
        {"no row with the bit", none, 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t mode = 9;
        EXPECT_EQ(MSP_NODE_CAPTURE_ExposureRow(c.rows, c.n, c.flash, c.single, &mode), c.row);
        EXPECT_EQ(mode, c.mode);
    }
}

// ---- the scripted camera firmware ------------------------------------------------------

struct CamCall {
    uint32_t index;
    uintptr_t w[5];
};

struct Script {
    i2c_test::FwBoard* board = nullptr;
    std::vector<sim::isp::RawFrame> frames;   // streamed at config 8
    uint32_t frameMs = 40;
    std::vector<CamCall> calls;
    const CAMERA_NOTIFY_CLIENT* client = nullptr;
    CAMERA_EXPOSURE_ANSWER answer{21000, 7, 0, nullptr, 0, 5};
    // When given, query 15 answers as the camera does from the sensor's
    // embedded lines: it decodes the line in the buffer (frame k's once
    // frame k has been streamed, `stale` before the first: what an earlier
    // capture left there), whose exposure is the one latched for the next
    // frame beside the frame's own gain, and the sensor's history answers
    // the exposure one decode late (the first decode answers its own).
    struct Line {
        uint32_t latched, gainStep, counter;
    };
    std::vector<Line> lines;
    Line stale{0, 0, 0};
    bool decoded = false;
    uint32_t lastLatched = 0;
    size_t streamed = 0;
    bool endSequence = true;           // the camera reports the end
    // The last `afterEnd` frames pass the sensor after the camera's end of
    // the sequence, with no event 3 (the sensor keeps streaming until the
    // camera's stop takes): the ISP and the second stream still take them.
    size_t afterEnd = 0;
    std::vector<int> order;            // camera codes as sent, ISP events counted by the node
    // At the sequence's start: the raw frame's plane and the second
    // stream's first address as the camera state names it (none: 1).
    uint32_t rawWord = 0, secondWord = 1;
    // The receiver the camera streams into, as query 13 gives it (its
    // module row). Its frames reach the ISP only while the ISS takes its
    // live input from that receiver (ISS control bits 3:2, 0 receiver A,
    // 1 receiver B), as the board's receivers feed it.
    int32_t receiverRow = CAMERA_ROW_CSI2A;
    size_t toIsp = 0;                  // frames the ISP was given
    uint32_t input = 99;               // the ISS input as the sequence streamed
    // The capture mode's frame rate (8.8) and line time (10 ns units), which
    // the mode sets copy into the camera configuration record as the camera
    // does: the rate x 256, and the line time (config 7) or the read-out,
    // the line time scaled by the height / 100 (config 14), config 14 of the
    // mode the sensor was last asked for (`lastAskedRate`, `lastAskedHeight`).
    uint16_t rate = 0;
    uint32_t lineTime = 0;
    uint32_t lastAskedHeight = 0;
    uint16_t lastAskedRate = 0;
};
Script* g_script = nullptr;

// The ISS control register (its bits 3:2 choose the ISP's live input).
constexpr uint32_t kIssControl = 0x50000080;

void notify(uint8_t code, uint32_t index) {
    // As the camera core sends it: the record's client word is the client
    // word of the pair registered with config 11 (the node's handle).
    CAMERA_NOTIFY_RECORD r{0, code, index, 0, g_script->client->client};
    g_script->client->fn(0, &r, 0, 0, 0);
}

MSP_ERROR_TYPE cam_config(MSP_HANDLE, uint32_t index, void* param) {
    CamCall c{index, {}};
    if (param) memcpy(c.w, param, sizeof c.w);
    g_script->calls.push_back(c);
    if (index == 11) g_script->client = reinterpret_cast<const CAMERA_NOTIFY_CLIENT*>(c.w[0]);
    if (index == 7 || index == 14) {
        // The capture mode's (or the flash capture mode's) raw size.
        auto* s = reinterpret_cast<CAMERA_API_STATE*>(c.w[0]);
        if (!g_script->frames.empty()) {
            uint16_t wh[2] = {uint16_t(g_script->frames[0].width), uint16_t(g_script->frames[0].height)};
            memcpy(s->modeAnswer, wh, 4);
            if (auto* cfg = reinterpret_cast<CAMERA_API_CONFIG*>(c.w[1])) {
                cfg->mode.timing[0] = uint32_t(index == 14 ? g_script->lastAskedRate : g_script->rate) << 8;
                cfg->mode.timing[1] =
                    index == 14 ? g_script->lineTime * g_script->lastAskedHeight / 100u : g_script->lineTime;
            }
        }
    }
    if (index == 8 || index == 15) {
        const auto* s = reinterpret_cast<const CAMERA_API_STATE*>(c.w[0]);
        g_script->rawWord = c.w[1] ? reinterpret_cast<const uint32_t*>(c.w[1])[0] : 0;
        g_script->secondWord = s && s->secondBuffer ? s->secondBuffer[0] : 1;
    }
    if ((index == 8 || index == 15) && g_script->client) {
        const size_t all = g_script->frames.size(), n = all - std::min(all, g_script->afterEnd);
        notify(1, 0);
        for (size_t i = 0; i < all; ++i) {
            if (i < n) notify(3, uint32_t(i));
            if (i + 1 == n && g_script->endSequence) notify(4, uint32_t(i));
            // The frame's embedded line lands in the second stream's buffer
            // as the frame passes (its bytes: the line's three words).
            if (i < g_script->lines.size() && g_script->secondWord > 1)
                memcpy(reinterpret_cast<void*>(uintptr_t(g_script->secondWord)), &g_script->lines[i],
                       sizeof(Script::Line));
            const uint32_t input = (hw_read32(kIssControl) >> 2) & 3u;
            g_script->input = input;
            if (input == (g_script->receiverRow == CAMERA_ROW_CSI2B ? 1u : 0u)) {
                g_script->board->h.board.isp().sensor_frame(g_script->frames[i]);
                ++g_script->toIsp;
            }
            ++g_script->streamed;
            VKMM_OSAL_SleepTask(g_script->frameMs);
        }
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE cam_query(MSP_HANDLE, uint32_t index, void* param) {
    if (index == 13 && param) *static_cast<int32_t*>(param) = g_script->receiverRow;
    if (index == 15 && param) {
        auto* a = static_cast<CAMERA_EXPOSURE_ANSWER*>(param);
        Script& sc = *g_script;
        if (sc.lines.empty()) {
            a->exposure = sc.answer.exposure;
            a->gainStep = sc.answer.gainStep;
            a->frameCounter = sc.answer.frameCounter;
        } else {
            const Script::Line& l = sc.streamed == 0 ? sc.stale : sc.lines[std::min(sc.streamed, sc.lines.size()) - 1];
            a->exposure = sc.decoded ? sc.lastLatched : l.latched;
            sc.lastLatched = l.latched;
            sc.decoded = true;
            a->gainStep = l.gainStep;
            a->frameCounter = l.counter;
        }
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE cam_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->config = cam_config;
    h->query = cam_query;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.CAMERAFW", cam_init}, {nullptr, nullptr}};

const uint32_t kSlots[MSP_NODE_CAPTURE_SLOTS] = {0x00, 0x08, 0x18, 0x48, 0x68, 0x70, 0x60, 0x78, 0x88, 0x90};

UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

struct Event {
    MSP_EVENT_TYPE ev;
    uintptr_t p1, p2;
};
MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    static_cast<std::vector<Event>*>(app)->push_back({ev, uintptr_t(p1), uintptr_t(p2)});
    return MSP_ERROR_NONE;
}

// A board with the node opened and started.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script;
        script.board = &b;
        MSP_setTestRows(kRows);
    }
    void TearDown() override {
        MSP_setTestRows(nullptr);
        g_script = nullptr;
    }
    static sim::isp::RawFrame render(uint32_t w, uint32_t h, uint32_t us) {
        sim::camera::Scene scene;
        sim::camera::SensorGeometry g;
        g.array_width = g.width = w;
        g.array_height = g.height = h;
        sim::camera::Exposure e;
        e.exposure_us = us;
        sim::isp::RawFrame f = scene.render(g, e);
        for (uint16_t& v : f.pixels) v = std::min<uint16_t>(v, 1023);
        return f;
    }
    // Init, open and start in the firmware task.
    MSP_HANDLE bring_up(const char* name = "MSP.NODE.CAPTURE") {
        region = FRAME_MEMORY_REGION{};
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x1000000);
        region.tAlloc.hHeap = heap;
        MSP_HANDLE h = nullptr;
        cb = MSP_APPCBPARAM_TYPE{&events, keep};
        EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_REMOTE, &cb), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        owner.pSysConfig = sys.data();
        ownerPtr = &owner;
        ctx = MSP_NODE_CONTEXT{};
        ctx.pArg = &ownerPtr;
        ctx.pNodeParam = const_cast<uint32_t*>(slots);
        EXPECT_EQ(c->open(h, &ctx), 0u);
        return h;
    }
    MSP_ERROR_TYPE start(MSP_HANDLE h) {
        small = MemMgr_TiledHeap{nullptr, heap};
        startRec = MSP_NODE_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &startRec;
        return MSP_control(h, MSP_INC_CMD_START, &ctx);
    }
    // The set a capture is processed with: the owner data and the set's
    // copy of it (kept static, as the node may look at it after the call).
    UCWP_BUFFER_SET& set_with(MSP_NODE_CAPTURE_SET_COPY& copy) {
        static UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_CAPTURE_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_CAPTURE_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &copy};
        return set;
    }
    std::vector<CamCall> calls(uint32_t index) {
        std::vector<CamCall> v;
        for (const CamCall& c : script.calls)
            if (c.index == index) v.push_back(c);
        return v;
    }
    Script script;
    i2c_test::FwBoard b;
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    MemMgr_TiledHeap small{};
    MSP_APPCBPARAM_TYPE cb{};
    std::vector<Event> events;
    OWNER_DATA owner{};
    OWNER_DATA* ownerPtr = nullptr;
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_CAPTURE_START startRec{};
    uint32_t slots[MSP_NODE_CAPTURE_SLOTS] = {0x00, 0x08, 0x18, 0x48, 0x68, 0x70, 0x60, 0x78, 0x88, 0x90};
};

// A sequence of three frames: the second carries its own ISP settings, the
// third wants its AE/AWB statistics. The raw frame the node publishes is the
// last sensor frame bit for bit; the third frame's statistics are delivered
// and unpacked; one data event; the semaphore released once.
// AE/AWB windows of the sequence's statistics frame: vtStart, height,
// hzStart, width, across, line step, down, pixel step.
const H3A_PAXEL_SETTINGS kPax{2, 14, 0, 40, 8, 4, 16, 4};  // 40 cells a window

struct SequenceOutcome {
    MSP_ERROR_TYPE st = 99;
    std::vector<uint16_t> got;
    uint32_t delivered[3] = {}, wanted[3] = {}, releases = 0, frameEnds = 0;
    std::vector<uint32_t> stats;
    uint32_t rawKind = 0, statusKind = 0, boxcarKind = 0;
};

TEST_F(Capture, ASequenceOfThreeFrames) {
    const uint32_t W = 320, H = 240;
    script.frames = {render(W, H, 10000), render(W, H, 12000), render(W, H, 14000)};
    MSP_ERROR_TYPE st = 99;
    std::vector<uint16_t> got;
    uint32_t delivered[3] = {}, wanted[3] = {}, releases = 0, frameEnds = 0;
    std::vector<uint32_t> stats;
    uint32_t rawKind = 0, statusKind = 0, boxcarKind = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[3];
        static MSP_NODE_CAPTURE_RESULT results[3];
        memset(rows, 0, sizeof rows);
        memset(results, 0, sizeof results);
        static H3A_BLACKLINE_SETTINGS black{0, 2};
        static H3A_AEWB_SETTINGS aewb{};
        aewb.enable = 1;
        aewb.window = const_cast<H3A_PAXEL_SETTINGS*>(&kPax);
        aewb.blackLine = &black;
        aewb.aewbLimit = 1023;
        static std::vector<uint32_t> unpacked(8 * 16 * 5 + 64, 0xDEADBEEF);
        static ISP_SETTINGS own{};
        static uint16_t wbo[4] = {0, 0, 0, 0}, wbg[4] = {600, 512, 512, 700};
        static IPIPE_WB_SETTINGS wb{wbo, wbg};
        rows[1].flags = MSP_NODE_CAPTURE_ROW_OWN_ISP;
        reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_BLOCK0] = uint32_t(uintptr_t(&own));
        reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_BLOCK1] = uint32_t(uintptr_t(&wb));
        rows[2].flags = MSP_NODE_CAPTURE_ROW_AEWB;
        reinterpret_cast<uint32_t*>(&rows[2])[MSP_NODE_CAPTURE_ROW_AEWB_CFG] = uint32_t(uintptr_t(&aewb));
        reinterpret_cast<uint32_t*>(&rows[2])[MSP_NODE_CAPTURE_ROW_STATS] = uint32_t(uintptr_t(unpacked.data()));
        results[2].nWanted = MSP_NODE_CAPTURE_RESULT_GRAB;
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        // The use case seeds the parameter record with the default tables.
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{3, 0, 0, rows, results};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        auto* p = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        releases = p->nReleases;
        frameEnds = p->nFrameEnds;
        for (int i = 0; i < 3; ++i) delivered[i] = results[i].nDelivered, wanted[i] = results[i].nWanted;
        rawKind = at(set, MSP_NODE_CAPTURE_SLOT_RAW).eKind;
        statusKind = at(set, MSP_NODE_CAPTURE_SLOT_STATUS).eKind;
        boxcarKind = at(set, MSP_NODE_CAPTURE_SLOT_BOXCAR).eKind;
        if (st == 0) {
            auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData);
            got.resize(size_t(W) * H);
            for (uint32_t y = 0; y < H; ++y) memcpy(&got[size_t(y) * W], f->pPlane[0] + size_t(y) * f->nStride, 2 * W);
            stats.assign(unpacked.begin(), unpacked.begin() + 8 * 16 * 5);
            BufMgr_ReleaseFrame(f, &region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(rawKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(statusKind, uint32_t(UCWP_ENTRY_REFBUF));
    EXPECT_EQ(boxcarKind, uint32_t(UCWP_ENTRY_REFBUF));
    EXPECT_EQ(got, script.frames[2].pixels);
    // The camera's second stream (the embedded lines) has a buffer of its
    // own: the camera refuses a stream without one.
    EXPECT_NE(script.secondWord, 1u) << "no second stream in the camera state";
    EXPECT_NE(script.secondWord, 0u);
    EXPECT_NE(script.secondWord, script.rawWord);
    EXPECT_EQ(releases, 1u);
    EXPECT_EQ(frameEnds, 3u);
    EXPECT_EQ(delivered[0], 0u);
    EXPECT_EQ(delivered[2] & MSP_NODE_CAPTURE_RESULT_GRAB, wanted[2] & MSP_NODE_CAPTURE_RESULT_GRAB);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ev, MSP_DATA_EVENT);
    // The third frame's 8 x 16 windows of {eight 16-bit accumulators (the
    // four sums in the 2 x 2 cell order, then four 0s), count} against
    // direct sums over that frame.
    ASSERT_EQ(stats.size(), 8u * 16 * 5) << b.console();
    if (stats[0] == 0) ADD_FAILURE() << b.console();
    const std::vector<uint16_t>& f = script.frames[2].pixels;
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t { return x < W && y < H ? f[size_t(y) * W + x] : 0; };
    for (uint32_t row = 0; row < kPax.vtCount; ++row)
        for (uint32_t cw = 0; cw < kPax.hzCount; ++cw) {
            uint32_t sum[4] = {0, 0, 0, 0}, count = 0;
            for (uint32_t dy = 0; dy < kPax.height; dy += kPax.lineIncr)
                for (uint32_t dx = 0; dx < kPax.width; dx += kPax.rowIncr) {
                    const uint32_t x = kPax.hzStart + cw * kPax.width + dx, y = kPax.vtStart + row * kPax.height + dy;
                    const uint32_t v[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    for (int k = 0; k < 4; ++k) sum[k] += v[k];
                    ++count;
                }
            const size_t at = 5 * (size_t(row) * kPax.hzCount + cw);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ((stats[at + k / 2] >> (16 * (k & 1))) & 0xFFFF, sum[k]) << row << "," << cw << " sum " << k;
            ASSERT_EQ(stats[at + 2], 0u);
            ASSERT_EQ(stats[at + 3], 0u);
            ASSERT_EQ(stats[at + 4], count) << row << "," << cw;
        }
    // The camera got row 0's exposure (no row has the new-exposure bit).
    auto six = calls(6);
    ASSERT_FALSE(six.empty());
    EXPECT_EQ(six[0].w[0], 0u);
    EXPECT_EQ(calls(10).size(), 1u);
}

// The set's frame information {exposure, gain step, frame counter} is the
// last frame's own, from one decode of each frame's own embedded line at
// its frame end. The camera's event 3 comes before its frame, when the
// two-line frame still holds what an earlier capture left there: decoded
// then, that line's exposure went into the sensor's history as a frame's
// and was answered for the capture's frame (a one-frame capture's file
// had the stale line's exposure: 0, or 0.55 s after another capture).
struct FrameInfoCase {
    const char* what;
    std::vector<uint32_t> exposures;   // each frame's own
    std::vector<Script::Line> lines;   // {latched for the next frame, own gain step, counter}
    Script::Line stale;
    uint32_t info[3];
    size_t afterEnd = 0;               // frames passing after the camera's end of the sequence
};
void PrintTo(const FrameInfoCase& c, std::ostream* os) { *os << c.what; }
class CaptureFrameInfo : public Capture, public ::testing::WithParamInterface<FrameInfoCase> {};

TEST_P(CaptureFrameInfo, IsTheLastFramesOwn) {
    const uint32_t W = 320, H = 240;
    const FrameInfoCase& c = GetParam();
    for (uint32_t us : c.exposures) script.frames.push_back(render(W, H, us));
    script.lines = c.lines;
    script.stale = c.stale;
    script.afterEnd = c.afterEnd;
    MSP_ERROR_TYPE st = 99;
    uint32_t info[3] = {}, kind = 0;
    std::vector<uint16_t> raw;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[2];
        memset(rows, 0, sizeof rows);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{uint32_t(c.exposures.size()), 0, 0, rows, nullptr};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        kind = at(set, MSP_NODE_CAPTURE_SLOT_METADATA).eKind;
        if (auto* m = static_cast<uint32_t*>(at(set, MSP_NODE_CAPTURE_SLOT_METADATA).pData)) {
            memcpy(info, m, sizeof info);
            VKMM_OSAL_Free(m);
        }
        if (auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData)) {
            raw.resize(size_t(W) * H);
            for (uint32_t y = 0; y < H; ++y) memcpy(&raw[size_t(y) * W], f->pPlane[0] + size_t(y) * f->nStride, 2 * W);
            BufMgr_ReleaseFrame(f, &region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(kind, uint32_t(UCWP_ENTRY_BLOCK));
    EXPECT_TRUE(raw == script.frames.back().pixels) << "the raw frame is the last frame the sensor sent";
    EXPECT_EQ(info[0], c.info[0]) << "the last frame's own exposure";
    EXPECT_EQ(info[1], c.info[1]) << "the last frame's own gain step";
    EXPECT_EQ(info[2], c.info[2]) << "the last frame's counter";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFrameInfo,
    ::testing::Values(FrameInfoCase{"one frame, an empty buffer", {10292}, {{10292, 4, 7}}, {0, 58, 0}, {10292, 4, 7}},
                      FrameInfoCase{"one frame, an earlier capture's line", {10227}, {{10227, 4, 9}}, {550741, 12, 0},
                                    {10227, 4, 9}},
                      FrameInfoCase{"two frames, the next exposure latched in the last", {10000, 12000},
                                    {{12000, 3, 1}, {14000, 5, 2}}, {0, 58, 0}, {12000, 5, 2}},
                      // The capture's frame at the preview's exposure and
                      // gain, then the first frame at the capture's (its
                      // lines latched in the first frame's line) passing
                      // after the camera's end: the raw frame is that one,
                      // and so is the information.
                      FrameInfoCase{"one frame, and one more after the end", {6883, 10293},
                                    {{10293, 6, 1}, {11000, 0, 2}}, {0, 58, 0}, {10293, 0, 2}, 1}),
    [](const ::testing::TestParamInfo<FrameInfoCase>& i) { return std::to_string(i.index); });

// Stop before any start: the exposure request from the exposure and gain
// the node holds, request code 3, the camera's capture stopped.
TEST_F(Capture, StopBeforeStartSetsTheExposureRequestAndStopsTheCamera) {
    uint32_t exposure = 1, code = 1;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        auto* p = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        p->nExposure = 33000;
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, &ctx), 0u);
        exposure = owner.nExposureRequest;
        code = owner.nSensorUpdateCode;
        MSP_deInit(h);
    });
    EXPECT_EQ(exposure, 33000u);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(calls(10).size(), 1u);
}

// Alternate configurations: one camera query per generation; the node's
// registration slot written when free and below 160, never otherwise.
TEST_F(Capture, AlternateConfigurationOncePerGenerationAndItsSlot) {
    struct Case {
        const char* what;
        uint32_t slot;
        uint32_t before;   // the slot's word before
        bool written;
    } cases[] = {
        {"a free slot", 12, 0, true},
        {"a slot with an owner", 12, 0x1234, false},
        {"slot 160", 160, 0, false},
        {"slot 200", 200, 0, false},
    };
    struct Got {
        size_t queries = 0;
        uint32_t after = 0;
        uintptr_t self = 0;
        bool tableSame = false;
        uint32_t marks = 9, headMarks = 9;  // how often the settings node and the head were marked
    };
    std::vector<Got> got(sizeof cases / sizeof cases[0]);
    b.run([&] {
        for (size_t k = 0; k < got.size(); ++k) {
            const Case& c = cases[k];
            script.calls.clear();
            slots[MSP_NODE_CAPTURE_SLOT_SECONDARY] = c.slot;
            std::vector<uint8_t> tree = settings_tree::make();
            uint8_t* sysr = tree.data() + SYS_CONFIG_OFFSET;
            if (c.slot < 160) memcpy(sysr + SYS_CONFIG_OWNERSHIP_TABLE + 4 * c.slot, &c.before, 4);
            std::vector<uint8_t> before(tree);
            MSP_HANDLE h = bring_up();
            got[k].self = uintptr_t(h);
            CONF_VALIDATE_MSG m{7, reinterpret_cast<CONF_NODE_HEADER*>(tree.data())};
            EXPECT_EQ(MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
            EXPECT_EQ(MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
            if (c.slot < 160) memcpy(&got[k].after, sysr + SYS_CONFIG_OWNERSHIP_TABLE + 4 * c.slot, 4);
            got[k].tableSame = std::equal(before.begin() + SYS_CONFIG_OFFSET + SYS_CONFIG_OWNERSHIP_TABLE,
                                          before.begin() + SYS_CONFIG_OFFSET + SYS_CONFIG_OWNERSHIP_TABLE + 4 * 160,
                                          tree.begin() + SYS_CONFIG_OFFSET + SYS_CONFIG_OWNERSHIP_TABLE);
            got[k].queries = calls(12).size();
            got[k].marks = settings_tree::counter(tree, SYS_CONFIG_NODE_SYSTEM_SETTINGS) - 1;
            got[k].headMarks = settings_tree::counter(tree, SYS_CONFIG_NODE_HEAD) - 1;
            MSP_deInit(h);
        }
    });
    for (size_t k = 0; k < got.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(got[k].queries, 1u);
        EXPECT_EQ(got[k].marks, c.written ? 1u : 0u) << "the table's node is the system-settings node";
        EXPECT_EQ(got[k].headMarks, got[k].marks);
        if (c.written) {
            EXPECT_EQ(got[k].after, uint32_t(got[k].self));
        } else {
            if (c.slot < 160) { EXPECT_EQ(got[k].after, c.before); }
            EXPECT_TRUE(got[k].tableSame);
        }
    }
}

// The camera never reports the sequence's end: the wait gives up after its
// bound, the camera's burst is stopped, nothing is published, no event.
TEST_F(Capture, ALostEndOfSequenceStopsTheBurstAndRaisesNothing) {
    const uint32_t W = 160, H = 120;
    script.frames = {render(W, H, 10000)};
    script.endSequence = false;
    MSP_ERROR_TYPE st = 0;
    uint32_t rawKind = 99;
    size_t stopsBeforeStop = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[1];
        static MSP_NODE_CAPTURE_RESULT results[1];
        memset(rows, 0, sizeof rows);
        memset(results, 0, sizeof results);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{1, 0, 0, rows, results};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        rawKind = at(set, MSP_NODE_CAPTURE_SLOT_RAW).eKind;
        stopsBeforeStop = calls(10).size();
        MSP_deInit(h);
    });
    EXPECT_NE(st, 0u);
    EXPECT_EQ(rawKind, 0u);
    EXPECT_EQ(stopsBeforeStop, 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_NE(b.console().find("Capture sequence not completed in time"), std::string::npos);
}

// The release comes with data events only, once, when both completion bits
// are clear and the camera has finished.
TEST_F(Capture, OnlyADataEventWithEverythingDoneReleasesOnce) {
    struct Step {
        MSP_EVENT_TYPE ev;
        uint32_t code;
        int count;   // the semaphore's count after it
    };
    const Step steps[] = {
        {MSP_ERROR_EVENT, 4, 0},   // not a data event
        {MSP_DATA_EVENT, 2, 0},    // grab done, camera not finished
        {MSP_DATA_EVENT, 7, 0},
    };
    std::vector<int> counts;
    int afterEnd = -1, afterSecond = -1;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        auto* p = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        p->nWaitBits = 0;
        p->bCameraFinished = 0;
        for (const Step& s : steps) {
            MSP_NODE_CAPTURE_IspCallback(p->hIsp, h, s.ev, reinterpret_cast<void*>(uintptr_t(s.code)), nullptr);
            counts.push_back(VKMM_OSAL_GetSemaphoreCount(p->hDone));
        }
        // The camera's end, then the frame end that clears its wait.
        CAMERA_NOTIFY_RECORD end{0, 4, 0, 0, p->tCamCallback.client};
        MSP_NODE_CAPTURE_CameraCallback(0, &end, 0, 0, 0);
        MSP_NODE_CAPTURE_IspCallback(p->hIsp, h, MSP_ERROR_EVENT, reinterpret_cast<void*>(uintptr_t(4)), nullptr);
        counts.push_back(VKMM_OSAL_GetSemaphoreCount(p->hDone));
        MSP_NODE_CAPTURE_IspCallback(p->hIsp, h, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(4)), nullptr);
        afterEnd = VKMM_OSAL_GetSemaphoreCount(p->hDone);
        MSP_NODE_CAPTURE_IspCallback(p->hIsp, h, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(2)), nullptr);
        afterSecond = VKMM_OSAL_GetSemaphoreCount(p->hDone);
        MSP_deInit(h);
    });
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) EXPECT_EQ(counts[k], steps[k].count) << k;
    EXPECT_EQ(counts.back(), 0);   // the camera's end alone, then a non-data frame end
    EXPECT_EQ(afterEnd, 1);
    EXPECT_EQ(afterSecond, 1);
}

// The end of the raw capture (ISP config 16 at the next line event, the
// end-pending flag) comes with the capture's last frame, but with the
// pre-flash sequence's camera end: a pre-flash record runs several frames
// after the one its camera event reports (the red-eye sequence's last
// record 25), and a raw capture ended with the last report never saw the
// frame end that clears the camera's wait.
TEST_F(Capture, ThePreflashEndsTheRawCaptureWithTheCamerasEnd) {
    enum Kind { Cam, Isp };
    struct Step {
        Kind kind;
        uint32_t code;
        uint8_t endPending[2];   // after it: capture, pre-flash
        int released[2];
    };
    // One reported frame of a plan of one; then two more frame ends, the
    // camera's end, its line event and frame end.
    const Step steps[] = {
        {Cam, 3, {0, 0}, {0, 0}}, {Isp, 4, {1, 0}, {0, 0}}, {Isp, 5, {0, 0}, {0, 0}}, {Isp, 4, {0, 0}, {0, 0}},
        {Isp, 5, {0, 0}, {0, 0}}, {Isp, 4, {0, 0}, {0, 0}}, {Cam, 4, {0, 1}, {0, 0}}, {Isp, 5, {0, 0}, {0, 0}},
        {Isp, 4, {0, 0}, {1, 1}},
    };
    std::vector<uint8_t> pending[2];
    std::vector<int> released[2];
    b.run([&] {
        for (int n = 0; n < 2; ++n) {
            MSP_HANDLE h = bring_up(n ? "MSP.NODE.CAP_PREFLASH" : "MSP.NODE.CAPTURE");
            auto* p = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
            p->nWaitBits = MSP_NODE_CAPTURE_WAIT_CAMERA;
            p->bCameraFinished = 0;
            p->nCountdown = 1;
            for (const Step& s : steps) {
                if (s.kind == Cam) {
                    CAMERA_NOTIFY_RECORD r{0, uint8_t(s.code), 0, 0, p->tCamCallback.client};
                    MSP_NODE_CAPTURE_CameraCallback(0, &r, 0, 0, 0);
                } else {
                    MSP_NODE_CAPTURE_IspCallback(p->hIsp, h, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(s.code)),
                                                 nullptr);
                }
                pending[n].push_back(p->bEndPending);
                released[n].push_back(VKMM_OSAL_GetSemaphoreCount(p->hDone));
            }
            MSP_deInit(h);
        }
    });
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n ? "pre-flash" : "capture");
        ASSERT_EQ(pending[n].size(), sizeof steps / sizeof steps[0]);
        for (size_t k = 0; k < pending[n].size(); ++k) {
            EXPECT_EQ(pending[n][k], steps[k].endPending[n]) << "step " << k;
            EXPECT_EQ(released[n][k], steps[k].released[n]) << "step " << k;
        }
    }
}

// The pre-flash node: requests without flash or out of range capture
// nothing and still raise the data event; a request of two frames streams
// them (camera config 15, one buffer of the raw frame's stride), delivers the statistics of the frame that wants
// them and publishes no raw frame.
TEST_F(Capture, PreflashRequests) {
    struct Case {
        const char* what;
        uint8_t flash, single, flag;
        uint32_t frames;
        bool captures;
    } cases[] = {
        {"11 frames", 0, 0, 1, 11, false},
        {"pre-flash flag 0", 0, 0, 0, 2, false},
        {"flash-control code 1", 1, 0, 1, 2, false},
        {"flash-control code 5", 5, 0, 1, 2, false},
        {"single-shot byte 2", 0, 2, 1, 2, false},
        {"no frames", 0, 0, 1, 0, false},
        {"two frames", 0, 0, 1, 2, true},
    };
    const uint32_t W = 160, H = 120;
    struct Got {
        MSP_ERROR_TYPE st = 99;
        size_t events = 0, streams = 0;
        uint32_t rawKind = 99;
        void* raw = reinterpret_cast<void*>(1);
        uint32_t delivered = 0;
        uint32_t words[2] = {};   // the preflash's stream words
    };
    std::vector<Got> got(sizeof cases / sizeof cases[0]);
    b.run([&] {
        for (size_t k = 0; k < got.size(); ++k) {
            const Case& c = cases[k];
            script.calls.clear();
            script.frames.clear();
            for (uint32_t i = 0; i < c.frames && c.captures; ++i) script.frames.push_back(render(W, H, 8000 + 1000 * i));
            if (!c.captures) script.frames = {render(W, H, 8000)};
            events.clear();
            sys[SYS_CONFIG_FLASH_MODE] = c.flash;
            owner.bSingleShot = c.single;
            MSP_HANDLE h = bring_up("MSP.NODE.CAP_PREFLASH");
            EXPECT_EQ(start(h), 0u);
            static CAMERA_FRAME_RECORD rows[11];
            static MSP_NODE_CAPTURE_RESULT results[11];
            memset(rows, 0, sizeof rows);
            memset(results, 0, sizeof results);
            static H3A_BLACKLINE_SETTINGS black{0, 2};
            static H3A_PAXEL_SETTINGS pax{2, 10, 0, 20, 8, 2, 8, 2};
            static H3A_AEWB_SETTINGS aewb{};
            aewb = H3A_AEWB_SETTINGS{1, &pax, &black, 0, 0, 1023, 0};
            static std::vector<uint32_t> unpacked(8 * 8 * 5 + 64, 0);
            rows[1].flags = MSP_NODE_CAPTURE_ROW_AEWB;
            reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_AEWB_CFG] = uint32_t(uintptr_t(&aewb));
            reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_STATS] = uint32_t(uintptr_t(unpacked.data()));
            results[1].nWanted = MSP_NODE_CAPTURE_RESULT_GRAB;
            static MSP_NODE_CAPTURE_SET_COPY copy;
            memset(&copy, 0, sizeof copy);
            copy.tOwner.pSysConfig = sys.data();
            iss_default_params_init(&copy.tOwner.tIspParams);
            copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{c.frames, c.flag, 0, rows, results};
            UCWP_BUFFER_SET& set = set_with(copy);
            got[k].st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
            got[k].events = events.size();
            got[k].streams = calls(15).size() + calls(8).size();
            if (!calls(15).empty()) {
                got[k].words[0] = calls(15)[0].w[3];
                got[k].words[1] = calls(15)[0].w[4];
            }
            got[k].rawKind = at(set, MSP_NODE_CAPTURE_SLOT_RAW).eKind;
            got[k].raw = at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData;
            got[k].delivered = results[1].nDelivered;
            MSP_control(h, MSP_INC_CMD_STOP, &ctx);
            MSP_deInit(h);
        }
    });
    for (size_t k = 0; k < got.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(got[k].st, 0u) << b.console();
        EXPECT_EQ(got[k].events, 1u);
        EXPECT_EQ(got[k].streams, c.captures ? 1u : 0u);
        EXPECT_EQ(got[k].raw, nullptr);
        if (c.captures) {
            EXPECT_EQ(got[k].rawKind, uint32_t(UCWP_ENTRY_FRAME));
            EXPECT_EQ(got[k].delivered & MSP_NODE_CAPTURE_RESULT_GRAB, MSP_NODE_CAPTURE_RESULT_GRAB);
            // {number of buffers, line stride}: the raw frame alone, its
            // lines of 16-bit samples (the width rounded up to 16).
            EXPECT_EQ(got[k].words[0], 1u);
            EXPECT_EQ(got[k].words[1], W * 2);
        } else {
            EXPECT_EQ(got[k].rawKind, 0u);
        }
    }
}

// The pre-flash node's offset list is the high-quality use case's nine
// words; the word after it belongs to no list of the node's (here 0, the
// owner's offset, as the next list in memory may begin). A two-frame
// pre-flash sequence leaves the owner's entry as it was: the node has no
// metadata slot, so the frames' reports go nowhere in the set.
TEST_F(Capture, ThePreflashNodeReadsNineOffsets) {
    const uint32_t kPreflashList[MSP_NODE_CAPTURE_SLOTS] = {0x00, 0x08, 0x18, 0x48, 0x68, 0x70, 0x60, 0x88, 0x90, 0x00};
    memcpy(slots, kPreflashList, sizeof slots);
    const uint32_t W = 160, H = 120;
    script.frames = {render(W, H, 8000), render(W, H, 9000)};
    MSP_ERROR_TYPE st = 99;
    UCWP_SET_ENTRY ownerEntry{};
    uint32_t rawKind = 0;
    b.run([&] {
        sys[SYS_CONFIG_FLASH_MODE] = 0;
        owner.bSingleShot = 0;
        MSP_HANDLE h = bring_up("MSP.NODE.CAP_PREFLASH");
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[2];
        static MSP_NODE_CAPTURE_RESULT results[2];
        memset(rows, 0, sizeof rows);
        memset(results, 0, sizeof results);
        results[1].nWanted = MSP_NODE_CAPTURE_RESULT_GRAB;
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{2, 1, 0, rows, results};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        ownerEntry = at(set, MSP_NODE_CAPTURE_SLOT_OWNER);
        rawKind = at(set, MSP_NODE_CAPTURE_SLOT_RAW).eKind;
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    EXPECT_EQ(st, 0u) << b.console();
    EXPECT_EQ(calls(15).size(), 1u) << "the pre-flash sequence ran";
    EXPECT_EQ(rawKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(ownerEntry.eKind, uint32_t(UCWP_ENTRY_OWNER));
    EXPECT_EQ(ownerEntry.pData, static_cast<void*>(&owner));
}

// The capture mode's timing reaches the owner data at the start, for the
// statistics generator's flash pulses: the capture node, which sets the
// capture mode, leaves its frame rate (16.16) and its read-out (the line
// time scaled by the height / 100) as the sensor timing value with all of
// it to be covered, whichever node starts first (one after the other, in
// one owner data); the pre-flash node's flash set-up, which answers the
// preview's mode (1512 lines at 15 frames a second), is not taken. A frame
// of 3024 lines of 32.47 us at 10.02 frames a second.
TEST_F(Capture, TheStartLeavesTheCaptureModesTimingInTheOwnerData) {
    struct Case {
        const char* name;
        std::vector<const char*> nodes;   // started in this order
        uint32_t rate, readout, percent;
    };
    const Case cases[] = {
        {"capture", {"MSP.NODE.CAPTURE"}, 2565u << 8, 3247 * 3024 / 100, 100},
        {"pre-flash", {"MSP.NODE.CAP_PREFLASH"}, 0, 0, 0},
        {"capture, then pre-flash", {"MSP.NODE.CAPTURE", "MSP.NODE.CAP_PREFLASH"}, 2565u << 8, 98189, 100},
        {"pre-flash, then capture", {"MSP.NODE.CAP_PREFLASH", "MSP.NODE.CAPTURE"}, 2565u << 8, 98189, 100},
    };
    script.frames = {render(64, 3024, 1000)};
    script.rate = 2565;
    script.lineTime = 3247;
    script.lastAskedHeight = 1512;
    script.lastAskedRate = 15 * 256;
    std::vector<std::string> failures;
    b.run([&] {
        for (const Case& c : cases) {
            owner = OWNER_DATA{};
            for (const char* n : c.nodes) {
                MSP_HANDLE h = bring_up(n);
                if (start(h) != 0u) failures.push_back(std::string(c.name) + ": " + n + " did not start");
                MSP_control(h, MSP_INC_CMD_STOP, &ctx);
                MSP_deInit(h);
            }
            if (owner.nFrameRate != c.rate || owner.nSensorReadout != c.readout || owner.nReadoutPercent != c.percent)
                failures.push_back(std::string(c.name) + ": rate " + std::to_string(owner.nFrameRate) + ", read-out " +
                                   std::to_string(owner.nSensorReadout) + ", percent " +
                                   std::to_string(owner.nReadoutPercent));
            if (owner.nRawHeight != 3024) failures.push_back(std::string(c.name) + ": raw height");
        }
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << b.console();
}

// The ISP driver as the node gets it, with a record of every config 6 it
// is given: the eight bytes of the boxcar record at its parameter and what
// the driver made of it.
struct BoxcarCall {
    IPIPE_BOXCAR_SETTINGS rec;
    MSP_ERROR_TYPE st;
};
std::vector<BoxcarCall> g_boxcar;
MSP_ERROR_TYPE (*g_ispConfig)(MSP_HANDLE, uint32_t, void*) = nullptr;
MSP_ERROR_TYPE isp_spy_config(MSP_HANDLE h, uint32_t index, void* param) {
    const MSP_ERROR_TYPE st = g_ispConfig(h, index, param);
    if (index == 6 && param) {
        BoxcarCall c{};
        memcpy(&c.rec, param, sizeof c.rec);
        c.st = st;
        g_boxcar.push_back(c);
    }
    return st;
}
MSP_ERROR_TYPE isp_spy_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    const MSP_ERROR_TYPE st = MSP_DRV_ISP_init(h, profile);
    g_ispConfig = h->config;
    h->config = isp_spy_config;
    return st;
}
const MSP_REGISTRY_ENTRY kSpyRows[] = {{"MSP.CAMERAFW", cam_init}, {"MSP.DRV_ISP", isp_spy_init}, {nullptr, nullptr}};

// A grabbed frame with the status wanted switches the boxcar on through
// the ISP's config 6, which takes a whole boxcar record: the record the
// node sends is enabled and names its own boxcar buffer (the one the set
// gets), not the bytes that follow a one-byte flag; the driver takes it;
// the sequence's end switches the boxcar off on the same buffer.
TEST_F(Capture, TheStatusStepSendsTheBoxcarRecordOfTheNodesOwnBuffer) {
    MSP_setTestRows(kSpyRows);
    g_boxcar.clear();
    const uint32_t W = 320, H = 240;
    script.frames = {render(W, H, 10000), render(W, H, 12000)};
    MSP_ERROR_TYPE st = 99;
    uint32_t boxcarKind = 0, boxcarAddr = 0;
    uint8_t wantedAfter = 99;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[2];
        static MSP_NODE_CAPTURE_RESULT results[2];
        memset(rows, 0, sizeof rows);
        memset(results, 0, sizeof results);
        static H3A_BLACKLINE_SETTINGS black{0, 2};
        static H3A_AEWB_SETTINGS aewb{};
        aewb.enable = 1;
        aewb.window = const_cast<H3A_PAXEL_SETTINGS*>(&kPax);
        aewb.blackLine = &black;
        aewb.aewbLimit = 1023;
        static std::vector<uint32_t> unpacked(8 * 16 * 5 + 64, 0);
        rows[1].flags = MSP_NODE_CAPTURE_ROW_AEWB;
        reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_AEWB_CFG] = uint32_t(uintptr_t(&aewb));
        reinterpret_cast<uint32_t*>(&rows[1])[MSP_NODE_CAPTURE_ROW_STATS] = uint32_t(uintptr_t(unpacked.data()));
        results[1].nWanted = MSP_NODE_CAPTURE_RESULT_GRAB;
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{2, 0, 0, rows, results};
        UCWP_BUFFER_SET& set = set_with(copy);
        auto* p = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        p->bStatusWanted = 1;
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        wantedAfter = p->bStatusWanted;
        boxcarKind = at(set, MSP_NODE_CAPTURE_SLOT_BOXCAR).eKind;
        boxcarAddr = uint32_t(uintptr_t(at(set, MSP_NODE_CAPTURE_SLOT_BOXCAR).pData));
        if (st == 0) {
            auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData);
            BufMgr_ReleaseFrame(f, &region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(wantedAfter, 0u);
    ASSERT_EQ(boxcarKind, uint32_t(UCWP_ENTRY_REFBUF));
    ASSERT_NE(boxcarAddr, 0u);
    ASSERT_EQ(g_boxcar.size(), 2u) << "config 6: the status step's and the end's";
    EXPECT_EQ(g_boxcar[0].rec.enable, 1u);
    EXPECT_EQ(g_boxcar[0].rec.outputAddress, boxcarAddr) << "the status step's boxcar output";
    EXPECT_EQ(g_boxcar[0].st, 0u);
    EXPECT_EQ(g_boxcar[1].rec.enable, 0u);
    EXPECT_EQ(g_boxcar[1].rec.outputAddress, boxcarAddr);
    EXPECT_EQ(g_boxcar[1].st, 0u);
}

// The raw capture takes the ISP's live input from the receiver the camera
// streams into: start reads it from the camera (query 13) into the ISP
// parameter record's raw mode byte, which the use case copies into each
// capture set, and the raw-capture set-up chooses the ISS input from it.
// With the input left at receiver A a camera on receiver B (the socket-1
// module) streamed a sequence the ISP never saw: no frame end, and the
// capture timed out.
struct ReceiverCase {
    const char* what;
    int32_t row;          // query 13's answer
    uint8_t before;       // the record's raw mode byte before the start
    uint8_t rawMode;      // after it
    uint32_t input;       // ISS control bits 3:2 during the sequence
};
void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.what; }
class CaptureReceiver : public Capture, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(CaptureReceiver, TheIspTakesTheCamerasReceiver) {
    const ReceiverCase& c = GetParam();
    const uint32_t W = 320, H = 240;
    script.frames = {render(W, H, 11000)};
    script.receiverRow = c.row;
    MSP_ERROR_TYPE st = 99;
    uint8_t rawMode = 99;
    uint32_t frameEnds = 0;
    std::vector<uint16_t> raw;
    b.run([&] {
        iss_default_params_init(&owner.tIspParams);
        owner.tIspParams.rawMode = c.before;
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        rawMode = owner.tIspParams.rawMode;
        static CAMERA_FRAME_RECORD rows[1];
        memset(rows, 0, sizeof rows);
        // The set's copy of the configuration record, made after the
        // start as the use case makes it.
        static MSP_NODE_CAPTURE_SET_COPY copy;
        copy.tOwner = owner;
        copy.tOwner.pSysConfig = sys.data();
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{1, 0, 0, rows, nullptr};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        frameEnds = static_cast<MSP_NODE_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)->nFrameEnds;
        if (auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData)) {
            raw.resize(size_t(W) * H);
            for (uint32_t y = 0; y < H; ++y) memcpy(&raw[size_t(y) * W], f->pPlane[0] + size_t(y) * f->nStride, 2 * W);
            BufMgr_ReleaseFrame(f, &region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    EXPECT_EQ(rawMode, c.rawMode) << "the ISP parameter record's raw mode byte after the start";
    EXPECT_EQ(script.input, c.input) << "the ISS input of the raw capture";
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(script.toIsp, 1u);
    EXPECT_EQ(frameEnds, 1u);
    EXPECT_TRUE(raw == script.frames[0].pixels) << "the raw frame is the camera's frame";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ev, MSP_DATA_EVENT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureReceiver,
    ::testing::Values(ReceiverCase{"receiver A", CAMERA_ROW_CSI2A, 0, 0, 0},
                      ReceiverCase{"receiver B", CAMERA_ROW_CSI2B, 0, 1, 1},
                      ReceiverCase{"receiver A after a capture on receiver B", CAMERA_ROW_CSI2A, 1, 0, 0}),
    [](const ::testing::TestParamInfo<ReceiverCase>& i) { return std::to_string(i.index); });

}  // namespace

namespace {

// The ISP's histogram of the captured frame takes each cell of the
// sensor's arrangement for its own colour (colour_cells.h).
class CaptureHistogram : public Capture, public ::testing::WithParamInterface<colour_cells::Colour> {};

TEST_P(CaptureHistogram, EveryPixelInTheBinOfItsColour) {
    const colour_cells::Colour& c = GetParam();
    script.frames = {colour_cells::frame_of(c, 320, 240)};
    MSP_ERROR_TYPE st = 99;
    std::vector<uint32_t> bins(256, 0);
    uint32_t nBins = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static CAMERA_FRAME_RECORD rows[1];
        memset(rows, 0, sizeof rows);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        // The use case seeds the parameter record with the default tables.
        iss_default_params_init(&copy.tOwner.tIspParams);
        copy.tOwner.tCapturePlan = MSP_NODE_CAPTURE_PLAN{1, 0, 0, rows, nullptr};
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        // Region 0 as the ISP wrote it.
        nBins = IPIPE_readHistogram(reinterpret_cast<uint8_t*>(bins.data()), 0, 0);
        if (auto* raw = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_SLOT_RAW).pData)) {
            BufMgr_ReleaseFrame(raw, &region.tAlloc);
            VKMM_OSAL_Free(raw);
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    ASSERT_EQ(nBins, 256u);
    colour_cells::expect_all_in_its_luma_bin(bins, c);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureHistogram, ::testing::ValuesIn(colour_cells::kColours), colour_cells::name_of);

}  // namespace
