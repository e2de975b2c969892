// "MSP.NODE.CAPTURE_STEREO" on the board's ISP model with a scripted camera
// firmware of the stereo pair: at its capture start the stand-in writes the
// right camera's rendered frame into the right raw frame, streams the left
// one into the ISP model and reports the frame and the end of the sequence
// as the camera firmware does. The node's raw frames against the sensors',
// each camera's AE/AWB records against direct sums over its own frame, its
// stop, alternate configuration and registration slots.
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
#include "isp_faults.h"
#include "isp_regs.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "settings_tree.h"
#include "soc/memory.h"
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

struct CamCall {
    uint32_t index;
    uintptr_t w[5];
};

struct Script {
    i2c_test::FwBoard* board = nullptr;
    sim::isp::RawFrame left, right;
    bool streams = true;   // the camera streams and reports the pair's frame at config 8
    std::vector<CamCall> calls;
    const CAMERA_NOTIFY_CLIENT* client = nullptr;
    uint16_t wh[2] = {0, 0};
    uint32_t leftList = 0;   // the first address of config 8's left buffer list
};
Script* g_script = nullptr;

void notify(uint8_t code) {
    // As the camera core sends it: the record's client word is the client
    // word of the pair registered with config 11 (the node's handle).
    CAMERA_NOTIFY_RECORD r{0, code, 0, 0, g_script->client->client};
    g_script->client->fn(0, &r, 0, 0, 0);
}

MSP_ERROR_TYPE cam_config(MSP_HANDLE, uint32_t index, void* param) {
    CamCall c{index, {}};
    if (param) memcpy(c.w, param, sizeof c.w);
    g_script->calls.push_back(c);
    if (index == 11) g_script->client = reinterpret_cast<const CAMERA_NOTIFY_CLIENT*>(c.w[0]);
    if (index == 7) memcpy(reinterpret_cast<CAMERA_API_STATE*>(c.w[0])->modeAnswer, g_script->wh, 4);
    if (index == 8 && g_script->client && g_script->streams) {
        // The right camera's frame lands in memory; the left one streams
        // through the ISP.
        const sim::isp::RawFrame& r = g_script->right;
        // Config 8's words: the state, each camera's buffer list, the line stride.
        auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(*reinterpret_cast<const uint32_t*>(c.w[2])));
        g_script->leftList = *reinterpret_cast<const uint32_t*>(c.w[1]);
        for (uint32_t y = 0; y < r.height; ++y) memcpy(dst + size_t(y) * c.w[3], &r.pixels[size_t(y) * r.width], 2 * r.width);
        notify(1);
        notify(3);
        notify(4);
        g_script->board->h.board.isp().sensor_frame(g_script->left);
        VKMM_OSAL_SleepTask(40);
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE cam_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->config = cam_config;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.CAMERAFW", cam_init}, {nullptr, nullptr}};

// The two-camera still-capture use case's record: a word not used, then 15
// offsets (the tenth, 0xC8, not kept).
const uint32_t kParam[16] = {0, 0, 0x8, 0x18, 0x20, 0x78, 0x80, 0xB0, 0xB8, 0xC0, 0xC8, 0xA0, 0xA8, 0xE8, 0xF0, 0xF8};
const uint32_t kSlots[MSP_NODE_CAPTURE_STEREO_SLOTS] = {0,    0x8,  0x18, 0x20, 0x78, 0x80, 0xB0,
                                                        0xB8, 0xC0, 0xA0, 0xA8, 0xE8, 0xF0, 0xF8};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

sim::isp::RawFrame render(uint32_t w, uint32_t h, uint32_t us) {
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

// AE/AWB windows: vtStart, height, hzStart, width, across, line step, down, pixel step.
const H3A_PAXEL_SETTINGS kPax{2, 14, 0, 40, 8, 4, 16, 4};
const H3A_PAXEL_SETTINGS kAfPax{8, 16, 16, 32, 6, 4, 8, 4};

class CaptureStereo : public ::testing::Test {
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
    // Init and open in the firmware task.
    MSP_HANDLE bring_up() {
        region = FRAME_MEMORY_REGION{};
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x3F0000);
        region.tAlloc.hHeap = heap;
        MSP_HANDLE h = nullptr;
        cb = MSP_APPCBPARAM_TYPE{&events, keep};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.CAPTURE_STEREO", MSP_PROFILE_REMOTE, &cb), 0u);
        owner.pSysConfig = sys.data();
        ownerPtr = &owner;
        ctx = MSP_NODE_CONTEXT{};
        ctx.pArg = &ownerPtr;
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        return h;
    }
    MSP_ERROR_TYPE start(MSP_HANDLE h) {
        small = MemMgr_TiledHeap{nullptr, heap};
        startRec = MSP_NODE_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &startRec;
        return MSP_control(h, MSP_INC_CMD_START, &ctx);
    }
    std::vector<CamCall> calls(uint32_t index) {
        std::vector<CamCall> v;
        for (const CamCall& c : script.calls)
            if (c.index == index) v.push_back(c);
        return v;
    }
    // The set's copy of the owner data as the 3A node leaves it: both
    // cameras' records seeded with the default tables, each with the AE/AWB
    // grid, the left one with the AF grid.
    void set_copy(MSP_NODE_CAPTURE_SET_COPY& copy) {
        static H3A_BLACKLINE_SETTINGS black{0, 2};
        static H3A_AEWB_SETTINGS aewb{};
        aewb.enable = 1;
        aewb.window = const_cast<H3A_PAXEL_SETTINGS*>(&kPax);
        aewb.blackLine = &black;
        aewb.aewbLimit = 1023;
        static H3A_AF_SETTINGS af{};
        af.paxel = const_cast<H3A_PAXEL_SETTINGS*>(&kAfPax);
        memset(&copy, 0, sizeof copy);
        copy.tOwner.pSysConfig = sys.data();
        iss_default_params_init(&copy.tOwner.tIspParams);
        iss_default_params_init(&copy.tOwner.tIspParams2);
        copy.tOwner.tIspParams.aewb = &aewb;
        copy.tOwner.tIspParams.af = &af;
        copy.tOwner.tIspParams2.aewb = &aewb;
    }
    // A buffer set with the owner data and the given copy of it.
    UCWP_BUFFER_SET& set_with(MSP_NODE_CAPTURE_SET_COPY& copy) {
        static UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &copy};
        return set;
    }
    static MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
        if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
        return MSP_ERROR_NONE;
    }
    Script script;
    i2c_test::FwBoard b;
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    MemMgr_TiledHeap small{};
    MSP_APPCBPARAM_TYPE cb{};
    int events = 0;
    OWNER_DATA owner{};
    OWNER_DATA* ownerPtr = nullptr;
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_CAPTURE_START startRec{};
};

// Direct sums of a frame's windows: {four 16-bit sums in the 2 x 2 cell
// order, two 0 words, count} per window, as the unpacked records hold them.
std::vector<uint32_t> direct_sums(const sim::isp::RawFrame& fr) {
    std::vector<uint32_t> out;
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        return x < fr.width && y < fr.height ? fr.pixels[size_t(y) * fr.width + x] : 0;
    };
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
            out.push_back(sum[0] | sum[1] << 16);
            out.push_back(sum[2] | sum[3] << 16);
            out.push_back(0);
            out.push_back(0);
            out.push_back(count);
        }
    return out;
}

// One call: two raw frames (the right one its camera's, the left one the
// ISP's capture of the stream), each camera's AE/AWB records unpacked in
// turn from the one raw buffer into its own buffer and equal to the direct
// sums of its own frame, the AF record of the left frame, both histograms,
// one data event; the pair was selected and streamed into the two frames.
TEST_F(CaptureStereo, OneCallPublishesBothCameras) {
    const uint32_t W = 320, H = 240;
    script.left = render(W, H, 12000);
    script.right = render(W, H, 6000);
    script.wh[0] = W, script.wh[1] = H;
    MSP_ERROR_TYPE startSt = 99, st = 99;
    std::vector<uint16_t> got[2];
    std::vector<uint32_t> stats[2];
    uint32_t rec[3][5] = {};
    uintptr_t bufs[3] = {}, pAf = 0;
    uint32_t leftPlane = 0;
    uint32_t kinds[7] = {}, statusKinds[2] = {};
    CAMFW_CLIENT_RECORD client{};
    b.run([&] {
        MSP_HANDLE h = bring_up();
        startSt = start(h);
        ASSERT_EQ(startSt, 0u);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        set_copy(copy);
        UCWP_BUFFER_SET& set = set_with(copy);
        auto* p = static_cast<MSP_NODE_CAPTURE_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        client = p->tClient;
        pAf = uintptr_t(p->pAf);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        for (uint32_t s = 0; s < 7; ++s) kinds[s] = at(set, MSP_NODE_CAPTURE_STEREO_SLOT_RAW + s).eKind;
        for (uint32_t s = 0; s < 2; ++s) statusKinds[s] = at(set, MSP_NODE_CAPTURE_STEREO_SLOT_STATUS + s).eKind;
        if (st == 0) {
            for (int k = 0; k < 2; ++k) {
                auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_RAW + k).pData);
                if (k == 0) leftPlane = uint32_t(uintptr_t(f->pPlane[0]));
                got[k].resize(size_t(W) * H);
                for (uint32_t y = 0; y < H; ++y)
                    memcpy(&got[k][size_t(y) * W], f->pPlane[0] + size_t(y) * f->nStride, 2 * W);
                BufMgr_ReleaseFrame(f, &region.tAlloc);
                VKMM_OSAL_Free(f);
            }
            for (int k = 0; k < 3; ++k) {
                auto* r = static_cast<uint32_t*>(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_AEWB + k).pData);
                if (!r) continue;
                memcpy(rec[k], r, 20);
                bufs[k] = r[4];
                VKMM_OSAL_Free(r);
            }
            for (int k = 0; k < 2; ++k) {
                auto* u = reinterpret_cast<const uint32_t*>(bufs[k]);
                stats[k].assign(u, u + 5u * kPax.hzCount * kPax.vtCount);
                RefBuf_Release(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_STATUS + k).pData);
            }
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(events, 1);
    EXPECT_EQ(client.mode, 1u);
    EXPECT_EQ(client.socketA, 1u);
    EXPECT_EQ(client.socketB, 2u);
    // The pair selected at start, its frames streamed into the two raw frames.
    auto zero = calls(0);
    ASSERT_FALSE(zero.empty());
    EXPECT_EQ(zero[0].w[0], 2u);
    ASSERT_EQ(calls(8).size(), 1u);
    EXPECT_EQ(calls(10).size(), 1u);
    for (uint32_t s : {0u, 1u}) EXPECT_EQ(kinds[s], uint32_t(UCWP_ENTRY_FRAME));
    for (uint32_t s : {4u, 5u, 6u}) EXPECT_EQ(kinds[s], uint32_t(UCWP_ENTRY_BLOCK));
    for (uint32_t s : {0u, 1u}) EXPECT_EQ(statusKinds[s], uint32_t(UCWP_ENTRY_REFBUF));
    EXPECT_EQ(script.leftList, leftPlane) << "the left camera's buffer list names the left raw frame";
    EXPECT_TRUE(got[0] == script.left.pixels) << "the left frame is the ISP's capture of the stream";
    EXPECT_TRUE(got[1] == script.right.pixels) << "the right frame is its camera's";
    // Two buffers, each with its own camera's sums.
    EXPECT_NE(bufs[0], bufs[1]);
    EXPECT_TRUE(stats[0] == direct_sums(script.left));
    EXPECT_TRUE(stats[1] == direct_sums(script.right));
    EXPECT_FALSE(stats[0] == stats[1]);
    // The grids' rectangles; the AF record on the node's AF buffer.
    const uint32_t aewbRect[4] = {kPax.hzStart, kPax.vtStart, uint32_t(kPax.hzCount) * kPax.width,
                                  uint32_t(kPax.vtCount) * kPax.height};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rec[k][i], aewbRect[i]) << k << " " << i;
    EXPECT_EQ(bufs[2], pAf);
    EXPECT_EQ(rec[2][2], uint32_t(kAfPax.hzCount) * kAfPax.width);
}

// With the AF engine on, the AF record holds the left frame's paxels: two
// calls with the same left frame and different right frames give the same
// AF buffer contents (not all zero), and no ISP fault.
TEST_F(CaptureStereo, TheAfRecordIsTheLeftFramesWhateverTheRight) {
    const uint32_t W = 320, H = 240;
    script.left = render(W, H, 12000);
    script.wh[0] = W, script.wh[1] = H;
    MSP_ERROR_TYPE st[2] = {99, 99};
    std::vector<uint8_t> afData[2];
    const sim::isp::RawFrame rights[2] = {render(W, H, 6000), render(W, H, 16000)};
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static H3A_IIR_SETTINGS iir1{{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}, 100},
            iir2{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 200};
        static H3A_FIR_SETTINGS fir1{{1, 2, 3, 4, 5}, 30}, fir2{{6, 7, 8, 9, 10}, 40};
        static H3A_AF_SETTINGS af{1, 0, 1, 0, 12, const_cast<H3A_PAXEL_SETTINGS*>(&kAfPax), &iir1, &iir2, &fir1, &fir2, 0};
        for (int k = 0; k < 2; ++k) {
            script.right = rights[k];
            static MSP_NODE_CAPTURE_SET_COPY copy;
            set_copy(copy);
            copy.tOwner.tIspParams.af = &af;
            UCWP_BUFFER_SET& set = set_with(copy);
            auto* p = static_cast<MSP_NODE_CAPTURE_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
            memset(p->pAf, 0, MSP_NODE_CAPTURE_AF_BYTES);
            st[k] = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
            if (st[k] != 0) continue;
            auto* r = static_cast<uint32_t*>(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_AF).pData);
            auto* a = reinterpret_cast<const uint8_t*>(uintptr_t(r[4]));
            afData[k].assign(a, a + 4096);
            for (uint32_t s = MSP_NODE_CAPTURE_STEREO_SLOT_RAW; s < MSP_NODE_CAPTURE_STEREO_SLOT_CALLBACK; ++s) {
                UCWP_SET_ENTRY& e = at(set, s);
                if (e.eKind == UCWP_ENTRY_FRAME && e.pData) {
                    BufMgr_ReleaseFrame(static_cast<BUFMGR_FRAME*>(e.pData), &region.tAlloc);
                    VKMM_OSAL_Free(e.pData);
                } else if (e.eKind == UCWP_ENTRY_BLOCK && e.pData) {
                    VKMM_OSAL_Free(e.pData);
                } else if (e.eKind == UCWP_ENTRY_REFBUF && e.pData) {
                    RefBuf_Release(e.pData);
                }
            }
        }
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st[0], 0u) << faults << b.console();
    ASSERT_EQ(st[1], 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_TRUE(afData[0] == afData[1]) << "the right frame reached the AF record";
    EXPECT_NE(std::count(afData[0].begin(), afData[0].end(), 0), ptrdiff_t(afData[0].size())) << "no AF paxels";
}

// A camera that never reports the pair's frame: the wait ends after three
// frame-wait time-outs of board time, the camera's capture is stopped, no
// event is raised and both raw frames are given back.
TEST_F(CaptureStereo, ASequenceThatNeverEndsIsGivenUp) {
    const uint32_t W = 320, H = 240;
    script.wh[0] = W, script.wh[1] = H;
    script.streams = false;
    MSP_ERROR_TYPE st = 0;
    uint64_t waitedMs = 0;
    int64_t heapLeft = -1;
    size_t stopsBefore = 0, stopsAfter = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        set_copy(copy);
        UCWP_BUFFER_SET& set = set_with(copy);
        stopsBefore = calls(10).size();
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        stopsAfter = calls(10).size();
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    EXPECT_NE(st, 0u);
    EXPECT_GE(waitedMs, 3 * CAMERA_API_FRAME_WAIT_MS);
    EXPECT_LT(waitedMs, 3 * CAMERA_API_FRAME_WAIT_MS + 200);
    EXPECT_EQ(stopsAfter, stopsBefore + 1) << "the camera's capture stopped";
    EXPECT_EQ(events, 0);
    EXPECT_EQ(heapLeft, 0) << "bytes the given-up capture kept";
    EXPECT_NE(b.console().find("Two-camera capture not completed in time"), std::string::npos) << b.console();
}

// Stop before any start frees nothing and still stops the camera's capture;
// alternate configuration acts once per generation, registering the node in
// both of its slots (a slot of 160 or more is never written).
TEST_F(CaptureStereo, StopAndAlternateConfiguration) {
    struct Case {
        uint32_t slotL, slotR;
    } cases[] = {{12, 13}, {12, 160}, {200, 13}};
    struct Got {
        uint32_t stops = 0, twelves = 0, self = 0;
        uint32_t table[2] = {};
        bool wroteElsewhere = false;
    } got[3];
    b.run([&] {
        for (int k = 0; k < 3; ++k) {
            script.calls.clear();
            const Case& c = cases[k];
            static uint32_t param[16];
            memcpy(param, kParam, sizeof param);
            param[5] = c.slotL, param[6] = c.slotR;   // the secondary offsets are the registration slots
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.NODE.CAPTURE_STEREO", MSP_PROFILE_REMOTE, nullptr), 0u);
            ctx = MSP_NODE_CONTEXT{};
            ctx.pNodeParam = param;
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
            EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, &ctx), 0u);
            got[k].stops = uint32_t(calls(10).size());
            std::vector<uint8_t> tree = settings_tree::make();
            uint8_t* s = tree.data() + SYS_CONFIG_OFFSET;
            for (int twice = 0; twice < 2; ++twice) {
                CONF_VALIDATE_MSG m{5, reinterpret_cast<CONF_NODE_HEADER*>(tree.data())};
                EXPECT_EQ(MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m), 0u);
            }
            got[k].twelves = uint32_t(calls(12).size());
            got[k].self = uint32_t(uintptr_t(h));
            const uint32_t slot[2] = {c.slotL, c.slotR};
            for (int i = 0; i < 2; ++i)
                if (slot[i] < MSP_NODE_CAPTURE_NODE_SLOTS)
                    memcpy(&got[k].table[i], s + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot[i], 4);
            for (size_t i = 0; i + 4 <= SYS_CONFIG_SIZE; i += 4) {
                uint32_t v;
                memcpy(&v, s + i, 4);
                const bool inSlot = (i == SYS_CONFIG_OWNERSHIP_TABLE + 4 * c.slotL && c.slotL < 160) ||
                                    (i == SYS_CONFIG_OWNERSHIP_TABLE + 4 * c.slotR && c.slotR < 160);
                if (v == got[k].self && !inSlot) got[k].wroteElsewhere = true;
            }
            MSP_deInit(h);
        }
    });
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        EXPECT_EQ(got[k].stops, 1u) << "stop before start still stops the camera's capture";
        EXPECT_EQ(got[k].twelves, 1u) << "a second alternate configuration with the same generation sends nothing";
        if (c.slotL < 160) { EXPECT_EQ(got[k].table[0], got[k].self); }
        if (c.slotR < 160) { EXPECT_EQ(got[k].table[1], got[k].self); }
        EXPECT_FALSE(got[k].wroteElsewhere) << "the node written outside its slots";
    }
}

// Config hands the exposure and gain pair of the set's copy (what the
// preview applied) to both cameras of the pair (camera firmware config 6
// {left exposure, left gain step, right exposure, right gain step}), not the
// sensor words the capture pipe's statistics generator rewrote at its open;
// a set without the copy sends nothing.
TEST_F(CaptureStereo, ConfigSendsBothCamerasExposureAndGain) {
    std::vector<CamCall> six[2];
    MSP_ERROR_TYPE st[2] = {99, 99};
    b.run([&] {
        MSP_HANDLE h = bring_up();
        static MSP_NODE_CAPTURE_SET_COPY copy;
        set_copy(copy);
        // The pair the preview applied; the sensor words as the capture
        // pipe's statistics generator leaves them at its open.
        copy.tOwner.nExposureWord = 21000, copy.tOwner.nGainWord = 7;
        copy.tOwner.aSensorWords[0] = 50, copy.tOwner.aSensorWords[1] = 0;
        copy.tOwner.aSensorWords2[0] = 50, copy.tOwner.aSensorWords2[1] = 0;
        static UCWP_BUFFER_SET set;
        for (int k = 0; k < 2; ++k) {
            memset(&set, 0, sizeof set);
            if (k == 0) at(set, MSP_NODE_CAPTURE_STEREO_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &copy};
            script.calls.clear();
            st[k] = static_cast<MSP_COMPONENT_TYPE*>(h)->config(h, 0, &set);
            six[k] = calls(6);
        }
        MSP_deInit(h);
    });
    EXPECT_EQ(st[0], 0u);
    EXPECT_EQ(st[1], 0u);
    ASSERT_EQ(six[0].size(), 1u);
    EXPECT_EQ(six[0][0].w[0], 21000u);
    EXPECT_EQ(six[0][0].w[1], 7u);
    EXPECT_EQ(six[0][0].w[2], 21000u);
    EXPECT_EQ(six[0][0].w[3], 7u);
    EXPECT_TRUE(six[1].empty());
}

// Start: the capture mode (camera firmware config 7) is asked with each
// camera's exposure and gain {gain step, exposure, 3}: the left camera's
// pair of the owner data, the right camera's sensor words of the pair's 3A,
// or the left pair while those are empty. (An empty request switched both
// sensors to their shortest exposure at gain step 0: black captures.)
TEST_F(CaptureStereo, StartAsksTheCaptureModeWithEachCamerasExposureAndGain) {
    struct Case {
        const char* what;
        uint32_t right[2];      // aSensorWords2: exposure, gain step
        uint32_t wantRight[3];  // {gain step, exposure, kind}
    };
    const Case cases[] = {{"the right camera's own words", {18000, 9}, {9, 18000, 3}},
                          {"no right words yet: the left pair", {0, 0}, {7, 21000, 3}}};
    CAMERA_API_CONFIG seen[2]{};
    size_t sevens[2] = {0, 0};
    MSP_ERROR_TYPE st[2] = {99, 99};
    b.run([&] {
        for (int i = 0; i < 2; ++i) {
            script.calls.clear();
            MSP_HANDLE h = bring_up();
            owner.nExposureWord = 21000, owner.nGainWord = 7;
            owner.aSensorWords2[0] = cases[i].right[0], owner.aSensorWords2[1] = cases[i].right[1];
            st[i] = start(h);
            const std::vector<CamCall> v = calls(7);
            sevens[i] = v.size();
            if (!v.empty()) seen[i] = *reinterpret_cast<const CAMERA_API_CONFIG*>(v.back().w[1]);
            MSP_control(h, MSP_INC_CMD_STOP, nullptr);
            MSP_deInit(h);
        }
    });
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(st[i], 0u);
        ASSERT_EQ(sevens[i], 1u);
        EXPECT_EQ(seen[i].left[0], 7u);
        EXPECT_EQ(seen[i].left[1], 21000u);
        EXPECT_EQ(seen[i].left[2], 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(seen[i].right[k], cases[i].wantRight[k]) << k;
        EXPECT_EQ(seen[i].sys, reinterpret_cast<const SYS_CONFIG*>(sys.data()));
    }
}

// The ISP takes both cameras' raw frames in the sensors' R, Gr, Gb, B
// arrangement: each pixel of the histogram of a pair of frames of one
// colour lands in that colour's luma bin (colour_cells.h).
class CaptureStereoHistogram : public CaptureStereo, public ::testing::WithParamInterface<colour_cells::Colour> {};

TEST_P(CaptureStereoHistogram, EveryPixelInTheBinOfItsColour) {
    const colour_cells::Colour& c = GetParam();
    const uint32_t W = 320, H = 240;
    script.left = script.right = colour_cells::frame_of(c, W, H);
    script.wh[0] = W, script.wh[1] = H;
    MSP_ERROR_TYPE st = 99;
    std::vector<uint32_t> bins(256, 0);
    uint32_t nBins = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up();
        ASSERT_EQ(start(h), 0u);
        static MSP_NODE_CAPTURE_SET_COPY copy;
        set_copy(copy);
        UCWP_BUFFER_SET& set = set_with(copy);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        // Region 0 as the ISP wrote it.
        nBins = IPIPE_readHistogram(reinterpret_cast<uint8_t*>(bins.data()), 0, 0);
        if (st == 0) {
            for (int k = 0; k < 2; ++k) {
                auto* fr = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_RAW + k).pData);
                BufMgr_ReleaseFrame(fr, &region.tAlloc);
                VKMM_OSAL_Free(fr);
                VKMM_OSAL_Free(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_AEWB + k).pData);
                RefBuf_Release(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_STATUS + k).pData);
            }
            VKMM_OSAL_Free(at(set, MSP_NODE_CAPTURE_STEREO_SLOT_AF).pData);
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

INSTANTIATE_TEST_SUITE_P(Cases, CaptureStereoHistogram, ::testing::ValuesIn(colour_cells::kColours),
                         colour_cells::name_of);

// Init to deInit through the registry: the heap as it was, the camera given back.
TEST_F(CaptureStereo, InitToDeInitLeavesTheHeapAsItWas) {
    int64_t left = -1;
    b.run([&] {
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.CAPTURE_STEREO", MSP_PROFILE_REMOTE, nullptr), 0u);
        ctx = MSP_NODE_CONTEXT{};
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        MSP_deInit(h);
        left = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
    });
    EXPECT_EQ(left, 0);
}

}  // namespace
