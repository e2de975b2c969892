// "MSP.NODE.HS_CAPTURE" with a scripted camera firmware: the burst timing
// and the mirroring code against hand-worked figures, and the node driven
// as the high-speed pipe drives it (open, start, config, process, the
// camera's frame notifications, stop, deInit): what it asks of the camera,
// the torch, and each captured frame handed on with its metadata.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conf_mng.h"
#include "fake_platform.h"
#include "hs_config_tree.h"
#include "msp_hs_capture.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

// The use case's small heap as the start record carries it.
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace {

using namespace hs_rig;

// ---- the burst timing ------------------------------------------------------------------

// Clock word 200 MHz, a 1920 x 1080 window, frame height 1200. The figures
// are worked by hand from the rule (msp_hs_capture.h): transfer =
// 1936 x 1096 / 100 = 21218 us, frame time = f x 12 us / 10.
TEST(HsCaptureTiming, BurstRateWordsAndResult) {
    struct Case {
        const char* what;
        uint32_t lineTime, duration, rateIn;
        uint32_t rate, rate2, result;
    } cases[] = {
        // period 21218000 / 33333 = 636; 636000 / 15000 = 42, + 4 = 46;
        // period 636000 / 46 = 13826; margin 32400 + 1800 - 13826 = 20374.
        {"frame duration 33333", 3000, 33333, 1000, 46, 46, 25},
        // d = 50: period 424360; 424360000 / 15000 capped at 1000; the
        // window time 32400 is below the period: margin = offset 1800.
        {"no frame duration: the first burst-rate word", 3000, 0, 50, 1000, 1000, 6},
        // frame time 18000 <= 21000: the unsigned difference makes the
        // quotient 0, both words 0, period 0; margin 16200 + 900 - 0.
        {"frame time below 21000", 1500, 33333, 1000, 0, 0, 22},
        // frame time 21120: 636000 / 120 = 5300, + 530, capped at 1000;
        // period 636; margin 19008 + 1056 - 636 = 19428.
        {"capped after the tenth", 1760, 33333, 1000, 1000, 1000, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSP_NODE_HS_CAPTURE_TIMING t{};
        t.nClockWord = 200000000;
        t.nFitWidth = 1920;
        t.nFitHeight = 1080;
        t.nLineTime = c.lineTime;
        t.nFrameHeight = 1200;
        t.nFrameDuration = c.duration;
        t.nBurstRate = c.rateIn;
        t.nBurstRate2 = 77;
        EXPECT_EQ(MSP_NODE_HS_CAPTURE_ComputeTiming(&t), c.result);
        EXPECT_EQ(t.nBurstRate, c.rate);
        EXPECT_EQ(t.nBurstRate2, c.rate2);
        EXPECT_EQ(t.nTransfer, 21218u);
    }
}

// The read rate the burst asks of the ISP: a read of the timing's pixels
// at that share of the full rate (a pixel a clock) lasts the period, to
// within the rate's per mille step; a period shorter than the full-rate
// read, or none, gives the full rate.
TEST(HsCaptureTiming, ReadRateMakesTheReadLastThePeriod) {
    struct Case {
        const char* what;
        uint32_t w, h, lineTime, frameHeight, duration, rateIn;
    } cases[] = {
        {"frame duration 33333", 1920, 1080, 3000, 1200, 33333, 1000},
        {"the 2592 x 1944 burst at 15 fps", 2592, 1944, 4234, 1944, 66666, 1000},
        {"no frame duration: the first burst-rate word", 1920, 1080, 3000, 1200, 0, 50},
        {"capped after the tenth: a period shorter than the full-rate read", 1920, 1080, 1760, 1200, 33333, 1000},
        {"frame time below 21000: no period", 1920, 1080, 1500, 1200, 33333, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSP_NODE_HS_CAPTURE_TIMING t{};
        t.nClockWord = 200000000;
        t.nFitWidth = c.w, t.nFitHeight = c.h, t.nLineTime = c.lineTime, t.nFrameHeight = c.frameHeight;
        t.nFrameDuration = c.duration, t.nBurstRate = c.rateIn;
        MSP_NODE_HS_CAPTURE_ComputeTiming(&t);
        const uint32_t rate = MSP_NODE_HS_CAPTURE_ReadRate(&t);
        const double fullUs = double(c.w + 16) * (c.h + 16) / 200.0;   // a pixel a clock at 200 MHz
        if (t.nPeriod == 0 || t.nPeriod <= fullUs) {
            EXPECT_EQ(rate, 1000u) << "period " << t.nPeriod << " us, full-rate read " << fullUs << " us";
            continue;
        }
        ASSERT_GT(rate, 0u);
        ASSERT_LT(rate, 1000u);
        // At the rate the read lasts at least the period; one per mille
        // more would make it shorter (to within a thousandth).
        EXPECT_GE(fullUs * 1000 / rate, double(t.nPeriod)) << "rate " << rate;
        EXPECT_LE(fullUs * 1000 / (rate + 1), t.nPeriod * 1.001) << "rate " << rate;
    }
    EXPECT_EQ(MSP_NODE_HS_CAPTURE_ReadRate(nullptr), 1000u);
}

TEST(HsCaptureTiming, ZeroDivisorsGiveZero) {
    // No clock, no line time, no window: every quotient is 0, the period 0,
    // so the first word becomes 1000 and the result is 0 / 1000 + 5.
    MSP_NODE_HS_CAPTURE_TIMING t{};
    EXPECT_EQ(MSP_NODE_HS_CAPTURE_ComputeTiming(&t), 5u);
    EXPECT_EQ(t.nBurstRate, 1000u);
    EXPECT_EQ(t.nBurstRate2, 0u);
    EXPECT_EQ(MSP_NODE_HS_CAPTURE_ComputeTiming(nullptr), 0u);
}

TEST(HsCaptureTiming, MirroringCodes) {
    const struct {
        uint8_t in, code;
    } cases[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, 0}, {255, 0}};
    for (const auto& c : cases) EXPECT_EQ(MSP_NODE_HS_CAPTURE_MirrorCode(c.in), c.code) << int(c.in);
}

// ---- the scripted camera firmware ------------------------------------------------------

struct CamCall {
    uint32_t index;
    uintptr_t w[5];
    uint32_t torchIntensity;   // the state's at config 18
    uint32_t firstWord;        // config 8: the first word of its address pair
    // config 8: the state's second stream (the embedded lines) as the
    // camera reads it, {address, end mark}; none: {1, 1}
    uint32_t second[2] = {1, 1};
};

// What the data events saw: the frame slot and the metadata slot at the
// moment each was raised.
struct Seen {
    uint32_t frameKind = 0, metaKind = 0;
    uint32_t refCount = 0, stamp[2] = {};
    uint32_t meta[3] = {};
};

struct Script {
    std::vector<CamCall> calls;
    const CAMERA_NOTIFY_CLIENT* client = nullptr;
    uint32_t frames = 3;            // frames reported at config 8
    uint16_t width = 640, height = 480;
    uint32_t lineTime = 3000;       // the capture mode's line time
    uint32_t mirror = 2;            // query 0
    uint32_t counter = 0;
};
Script* g_script = nullptr;

void notify(uint8_t code, uint32_t index) {
    // As the camera core sends it: the record's client word is the client
    // word of the registered pair.
    CAMERA_NOTIFY_RECORD r{0, code, index, 0, g_script->client->client};
    g_script->client->fn(0, &r, 0, 0, 0);
}

MSP_ERROR_TYPE cam_config(MSP_HANDLE, uint32_t index, void* param) {
    CamCall c{index, {}, 0, 0};
    if (param) memcpy(c.w, param, sizeof c.w);
    if (index == 8 && c.w[1]) c.firstWord = reinterpret_cast<const uint32_t*>(c.w[1])[0];
    if (index == 8 && c.w[0])
        if (const uint32_t* s = reinterpret_cast<CAMERA_API_STATE*>(c.w[0])->secondBuffer) memcpy(c.second, s, 8);
    if (index == 18) c.torchIntensity = reinterpret_cast<CAMERA_API_STATE*>(c.w[0])->torchIntensity;
    g_script->calls.push_back(c);
    if (index == 11) g_script->client = reinterpret_cast<const CAMERA_NOTIFY_CLIENT*>(c.w[0]);
    if (index == 12 && c.w[3]) {
        // The capture mode's geometry: its frame size first.
        auto* g = reinterpret_cast<uint32_t*>(c.w[3]);
        g[0] = g_script->width;
        g[1] = g_script->height;
    }
    if (index == 7) {
        auto* s = reinterpret_cast<CAMERA_API_STATE*>(c.w[0]);
        auto* cfg = reinterpret_cast<CAMERA_API_CONFIG*>(c.w[1]);
        uint16_t wh[2] = {g_script->width, g_script->height};
        memcpy(s->modeAnswer, wh, 4);
        cfg->mode.timing[1] = g_script->lineTime;
    }
    if (index == 8 && g_script->client) {
        // The camera's burst: each frame's time stamp (query 16 of the
        // camera layer) then its notification; the events around it are
        // not frames.
        auto* s = reinterpret_cast<CAMERA_API_STATE*>(c.w[0]);
        notify(1, 0);
        for (uint32_t i = 0; i < g_script->frames; ++i) {
            s->lastStamp[0] = 1000000 + 33333 * i;
            s->lastStamp[1] = 7;
            notify(3, i);
        }
        notify(2, 0);
        notify(4, 0);
    }
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE cam_query(MSP_HANDLE, uint32_t index, void* param) {
    if (index == 0 && param) memcpy(param, &g_script->mirror, 4);
    if (index == 15 && param) {
        auto* a = static_cast<CAMERA_EXPOSURE_ANSWER*>(param);
        ++g_script->counter;
        a->exposure = 20000 + g_script->counter;
        a->gainStep = 40 + g_script->counter;
        a->frameCounter = g_script->counter;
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

// The pipe's parameter record of "CapHS_RawImg".
const uint32_t kSlots[MSP_NODE_HS_CAPTURE_SLOTS] = {0x00, 0x08, 0x18, 0x78, 0x80};

UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

class HsCapture : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script;
        MSP_setTestRows(kRows);
    }
    void TearDown() override {
        MSP_setTestRows(nullptr);
        g_script = nullptr;
    }
    static MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void* set) {
        auto* self = static_cast<HsCapture*>(app);
        if (ev != MSP_DATA_EVENT || !set) return MSP_ERROR_NONE;
        auto& s = *static_cast<UCWP_BUFFER_SET*>(set);
        Seen seen;
        seen.frameKind = at(s, MSP_NODE_HS_CAPTURE_SLOT_FRAME).eKind;
        seen.metaKind = at(s, MSP_NODE_HS_CAPTURE_SLOT_METADATA).eKind;
        if (auto* f = static_cast<BUFMGR_FRAME*>(at(s, MSP_NODE_HS_CAPTURE_SLOT_FRAME).pData)) {
            seen.refCount = f->nRefCount;
            seen.stamp[0] = f->nTimeStamp[0], seen.stamp[1] = f->nTimeStamp[1];
        }
        if (auto* m = static_cast<uint32_t*>(at(s, MSP_NODE_HS_CAPTURE_SLOT_METADATA).pData))
            memcpy(seen.meta, m, 12);
        self->seen.push_back(seen);
        return MSP_ERROR_NONE;
    }
    MSP_HANDLE bring_up() {
        if (!heap) {
            region = FRAME_MEMORY_REGION{};
            region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
            heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x1000000);
            region.tAlloc.hHeap = heap;
        }
        MSP_HANDLE h = nullptr;
        cb = MSP_APPCBPARAM_TYPE{this, keep};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.HS_CAPTURE", MSP_PROFILE_REMOTE, &cb), 0u);
        owner.pSysConfig = sys.data();
        ownerPtr = &owner;
        ctx = MSP_NODE_CONTEXT{};
        ctx.pArg = &ownerPtr;
        ctx.pNodeParam = const_cast<uint32_t*>(kSlots);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        small = MemMgr_TiledHeap{nullptr, heap};
        startRec = MSP_NODE_HS_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &startRec;
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        return h;
    }
    std::vector<CamCall> calls(uint32_t index) {
        std::vector<CamCall> v;
        for (const CamCall& c : script.calls)
            if (c.index == index) v.push_back(c);
        return v;
    }
    void put_word(uint32_t at, uint32_t v) { memcpy(sys.data() + at, &v, 4); }

    Script script;
    i2c_test::FwBoard b;
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    MemMgr_TiledHeap small{};
    MSP_APPCBPARAM_TYPE cb{};
    std::vector<Seen> seen;
    OWNER_DATA owner{};
    OWNER_DATA* ownerPtr = nullptr;
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_HS_CAPTURE_START startRec{};
};

// A burst of three frames: the camera is asked for the high-speed mode
// and the burst with the raw frame's plane, stride and the timing value;
// every frame notification hands the set on once, the frame stamped with
// that frame's time and its metadata block beside it; other notifications
// hand nothing on.
TEST_F(HsCapture, EachCapturedFrameIsHandedOnWithItsMetadata) {
    sys[SYS_CONFIG_SELECTED_SENSOR] = 2;
    put_word(SYS_CONFIG_PORT5_WIDTH, 640);
    put_word(SYS_CONFIG_PORT5_HEIGHT, 360);
    put_word(SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
    owner.nExposureWord = 12345;
    owner.nGainWord = 678;
    MSP_ERROR_TYPE st = 99;
    uint32_t rawPlane = 0, linesPlane = 0, rawStride = 0, mirror = 0, timingExpected = 0;
    uint32_t rawWindow[4] = {}, rawLines = 0;
    UCWP_BUFFER_SET set;
    memset(&set, 0, sizeof set);
    b.run([&] {
        MSP_HANDLE h = bring_up();
        auto* p = static_cast<MSP_NODE_HS_CAPTURE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        at(set, MSP_NODE_HS_CAPTURE_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_HS_CAPTURE_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &owner};
        EXPECT_EQ(MSP_config(h, 0, &set), 0u);
        // The window: 640 x 360 of the 640 x 480 frame; the timing from it.
        MSP_NODE_HS_CAPTURE_TIMING t{};
        t.nClockWord = MSP_NODE_HS_CAPTURE_ISS_CLOCK_HZ;
        t.nFitWidth = 640, t.nFitHeight = 360, t.nLineTime = 3000, t.nFrameHeight = 480;
        t.nFrameDuration = 33333, t.nBurstRate = 1000;
        timingExpected = MSP_NODE_HS_CAPTURE_ComputeTiming(&t);
        // The read rate for the ISP goes to the raw-to-YUV node in the
        // owner record.
        EXPECT_EQ(owner.nHsReadRate, MSP_NODE_HS_CAPTURE_ReadRate(&t));
        EXPECT_EQ(p->aFit[0], 640u);
        EXPECT_EQ(p->aFit[1], 360u);
        EXPECT_EQ(p->aFit[3], 60u);
        rawPlane = uint32_t(uintptr_t(p->pRaw->pPlane[0]));
        linesPlane = p->pLines ? uint32_t(uintptr_t(p->pLines->pPlane[0])) : 0;
        rawStride = p->pRaw->nStride;
        rawWindow[0] = p->pRaw->nXOffset, rawWindow[1] = p->pRaw->nYOffset;
        rawWindow[2] = p->pRaw->nValidWidth, rawWindow[3] = p->pRaw->nValidHeight;
        rawLines = p->pRaw->nHeight;
        mirror = p->nMirror;
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_STOP, &ctx), 0u);
        if (auto* f = at(set, MSP_NODE_HS_CAPTURE_SLOT_FRAME).pData) VKMM_OSAL_Free(f);
        if (auto* m = at(set, MSP_NODE_HS_CAPTURE_SLOT_METADATA).pData) VKMM_OSAL_Free(m);
        MSP_deInit(h);
    });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(mirror, 3u) << "sensor mirroring byte 2";
    // Camera select (sensor code 2: socket 1), notify, high-speed mode.
    ASSERT_EQ(calls(0).size(), 1u);
    EXPECT_EQ(calls(0)[0].w[0], 1u);
    ASSERT_EQ(calls(7).size(), 1u);
    EXPECT_EQ(calls(7)[0].w[2], 1u) << "the high-speed flag";
    EXPECT_EQ(owner.nRawWidth, 640u);
    // The raw frame: the 640-pixel lines one after the other, the picture
    // from line 2 between 2 and 6 margin lines.
    EXPECT_EQ(owner.nLineSize[0], 640u);
    EXPECT_EQ(rawStride, 640u * 2);
    EXPECT_EQ(rawWindow[0], 0u);
    EXPECT_EQ(rawWindow[1], 2u);
    EXPECT_EQ(rawWindow[2], 640u);
    EXPECT_EQ(rawWindow[3], owner.nRawHeight);
    EXPECT_EQ(rawLines, owner.nRawHeight + 8);
    ASSERT_EQ(calls(6).size(), 1u);
    EXPECT_EQ(calls(6)[0].w[0], 12345u);
    EXPECT_EQ(calls(6)[0].w[1], 678u);
    ASSERT_EQ(calls(8).size(), 1u);
    const CamCall cap = calls(8)[0];
    EXPECT_EQ(cap.firstWord, rawPlane + 2 * rawStride) << "the burst goes into the raw frame's picture";
    // The camera's high-speed start sets up the embedded-line stream from
    // the state's second address pair and refuses the burst without it.
    EXPECT_NE(linesPlane, 0u);
    EXPECT_EQ(cap.second[0], linesPlane) << "the embedded lines go into the two-line frame";
    EXPECT_EQ(cap.second[1], 0u);
    EXPECT_EQ(cap.w[3], rawStride);
    EXPECT_EQ(cap.w[4], timingExpected);
    EXPECT_EQ(calls(10).size(), 1u) << "stop stops the capture";
    ASSERT_EQ(seen.size(), 3u) << "one data event per captured frame";
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].frameKind, uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(seen[i].refCount, 65535u);
        EXPECT_EQ(seen[i].stamp[0], 1000000 + 33333 * i);
        EXPECT_EQ(seen[i].stamp[1], 7u);
        EXPECT_EQ(seen[i].metaKind, uint32_t(UCWP_ENTRY_BLOCK));
        EXPECT_EQ(seen[i].meta[0], 20001 + i);
        EXPECT_EQ(seen[i].meta[1], 41 + i);
        EXPECT_EQ(seen[i].meta[2], 1 + i);
    }
}

// The torch of a burst: on with delay 80 only for flash mode 5 on a camera
// without flash hardware; config 18 goes in every case, before the burst.
TEST_F(HsCapture, TheFlashAsTorch) {
    const struct {
        const char* what;
        uint8_t flashMode, hardware;
        uint32_t on, intensity;
    } cases[] = {
        {"flash mode 5, no flash hardware", 5, 0, 1, 80},
        {"flash mode 5 with flash hardware", 5, 1, 0, 0},
        {"flash mode 1", 1, 0, 0, 0},
        {"flash mode 0", 0, 0, 0, 0},
    };
    struct Got {
        MSP_ERROR_TYPE st = 99;
        std::vector<CamCall> calls;
        size_t events = 0;
    };
    std::vector<Got> got(sizeof cases / sizeof cases[0]);
    b.run([&] {
        for (size_t k = 0; k < got.size(); ++k) {
            script = Script{};
            script.frames = 1;
            seen.clear();
            sys.assign(SYS_CONFIG_SIZE, 0);
            sys[SYS_CONFIG_FLASH_MODE] = cases[k].flashMode;
            owner = OWNER_DATA{};
            owner.bFlashHardware = cases[k].hardware;
            UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            MSP_HANDLE h = bring_up();
            at(set, MSP_NODE_HS_CAPTURE_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
            at(set, MSP_NODE_HS_CAPTURE_SLOT_OWNER_COPY) = {UCWP_ENTRY_OWNER, &owner};
            MSP_config(h, 0, &set);
            got[k].st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
            MSP_control(h, MSP_INC_CMD_STOP, &ctx);
            if (auto* f = at(set, MSP_NODE_HS_CAPTURE_SLOT_FRAME).pData) VKMM_OSAL_Free(f);
            if (auto* m = at(set, MSP_NODE_HS_CAPTURE_SLOT_METADATA).pData) VKMM_OSAL_Free(m);
            MSP_deInit(h);
            got[k].calls = script.calls;
            got[k].events = seen.size();
        }
    });
    for (size_t k = 0; k < got.size(); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(got[k].st, 0u);
        size_t torchAt = 0, burstAt = 0;
        for (size_t i = 0; i < got[k].calls.size(); ++i) {
            if (got[k].calls[i].index == 18) torchAt = i + 1;
            if (got[k].calls[i].index == 8) burstAt = i + 1;
        }
        ASSERT_NE(torchAt, 0u);
        EXPECT_LT(torchAt, burstAt);
        const CamCall& t = got[k].calls[torchAt - 1];
        EXPECT_EQ(t.w[1], c.on);
        if (c.on) {
            EXPECT_EQ(t.torchIntensity, c.intensity);
        }
        EXPECT_EQ(got[k].events, 1u);
    }
}

// A process before a start has no raw frame: it refuses and hands nothing
// on; an unknown control command is refused.
TEST_F(HsCapture, RefusesBeforeStart) {
    MSP_ERROR_TYPE st = 0;
    b.run([&] {
        MSP_HANDLE h = nullptr;
        cb = MSP_APPCBPARAM_TYPE{this, keep};
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.HS_CAPTURE", MSP_PROFILE_REMOTE, &cb), 0u);
        ctx = MSP_NODE_CONTEXT{};
        ownerPtr = &owner;
        ctx.pArg = &ownerPtr;
        ctx.pNodeParam = const_cast<uint32_t*>(kSlots);
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &ctx), 0u);
        UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        st = static_cast<MSP_COMPONENT_TYPE*>(h)->process(h, &set, 0);
        EXPECT_EQ(MSP_control(h, 9, nullptr), 2u);
        MSP_deInit(h);
    });
    EXPECT_EQ(st, 2u);
    EXPECT_TRUE(seen.empty());
}

// The alternate configuration: a new generation asks the camera for the
// capture mode's geometry and, when the root's window word is set, stores
// the picture's aspect fitted into that frame as the aspect-fitted window
// and marks its node; the same generation asks nothing; with the pipe's
// sensor timing a frame smaller than the picture is refused.
TEST_F(HsCapture, AlternateConfigurationStoresTheWindow) {
    struct Got {
        uint32_t st[5] = {9, 9, 9, 9, 9};
        uint32_t fit[2] = {}, fitAgain[2] = {}, fitOff[2] = {7, 7};
        uint32_t node[3] = {}, asks[3] = {};
    } g;
    b.run([&] {
        ConfigTree tree;
        uint8_t* root = tree.root;
        uint8_t* tsys = tree.sys;
        auto counter = [&] { return tree.changes(SYS_CONFIG_NODE_IMAGE_ADJUST); };
        put32(root + MSP_NODE_HS_CAPTURE_ALT_WINDOW_WORD, 1);
        put32(tsys + SYS_CONFIG_PORT5_WIDTH, 640);
        put32(tsys + SYS_CONFIG_PORT5_HEIGHT, 360);
        MSP_HANDLE h = bring_up();
        MSP_NODE_HS_CAPTURE_ALTERNATE m{3, root};
        auto asks = [&] { return uint32_t(calls(12).size()); };
        g.node[0] = counter();
        g.st[0] = MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        g.fit[0] = get32(tsys + SYS_CONFIG_3A_FIT_WIDTH);
        g.fit[1] = get32(tsys + SYS_CONFIG_3A_FIT_HEIGHT);
        g.node[1] = counter();
        g.asks[0] = asks();
        put32(tsys + SYS_CONFIG_3A_FIT_WIDTH, 0);
        g.st[1] = MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        g.fitAgain[0] = get32(tsys + SYS_CONFIG_3A_FIT_WIDTH);
        g.node[2] = counter();
        g.asks[1] = asks();
        // The window word 0: asked, nothing stored.
        put32(root + MSP_NODE_HS_CAPTURE_ALT_WINDOW_WORD, 0);
        put32(tsys + SYS_CONFIG_3A_FIT_HEIGHT, 0);
        m.nGeneration = 4;
        g.st[2] = MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        g.fitOff[0] = get32(tsys + SYS_CONFIG_3A_FIT_WIDTH);
        g.fitOff[1] = get32(tsys + SYS_CONFIG_3A_FIT_HEIGHT);
        g.asks[2] = asks();
        // The pipe's timing and a picture larger than the frame.
        tsys[SYS_CONFIG_3A_MODE] = 1;
        put32(tsys + SYS_CONFIG_PORT5_WIDTH, 1280);
        put32(tsys + SYS_CONFIG_PORT5_HEIGHT, 720);
        m.nGeneration = 5;
        g.st[3] = MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        put32(tsys + SYS_CONFIG_PORT5_WIDTH, 640);
        put32(tsys + SYS_CONFIG_PORT5_HEIGHT, 480);
        m.nGeneration = 6;
        g.st[4] = MSP_control(h, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &m);
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    EXPECT_EQ(g.st[0], 0u) << b.console();
    EXPECT_EQ(g.fit[0], 640u) << "640 x 360 centred in the mode's 640 x 480";
    EXPECT_EQ(g.fit[1], 360u);
    EXPECT_GT(g.node[1], g.node[0]);
    EXPECT_EQ(g.asks[0], 1u);
    EXPECT_EQ(g.st[1], 0u);
    EXPECT_EQ(g.fitAgain[0], 0u) << "the same generation stores nothing";
    EXPECT_EQ(g.node[2], g.node[1]);
    EXPECT_EQ(g.asks[1], 1u);
    EXPECT_EQ(g.st[2], 0u);
    EXPECT_EQ(g.fitOff[0], 0u);
    EXPECT_EQ(g.fitOff[1], 0u);
    EXPECT_EQ(g.asks[2], 2u);
    EXPECT_EQ(g.st[3], uint32_t(MSP_ERROR_FAIL));
    EXPECT_EQ(g.st[4], 0u);
}

}  // namespace
