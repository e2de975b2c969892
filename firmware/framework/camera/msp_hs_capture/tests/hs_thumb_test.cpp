// "MSP.NODE.HS_THUMB": the thumbnail formats, a set handed on untouched
// with port 3 off (the ISP driver a counting stand-in), and a 4:2:2 frame
// and an NV12 frame resized on the board's ISP model into the full-size
// picture and the thumbnail, judged against the input frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "isp_faults.h"
#include "msp_hs_capture.h"
#include "msp_hs_thumb.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace {

TEST(HsThumbFormat, ByTheSecondFormatByte) {
    const struct {
        uint8_t byte;
        uint32_t w;
        uint8_t fmt;
        uint32_t stride;
    } cases[] = {{2, 160, 2, 160}, {2, 150, 2, 160}, {13, 150, 13, 320}, {0, 150, 13, 320}, {7, 150, 0, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        uint8_t fmt = 99;
        uint32_t stride = 0;
        MSP_NODE_HS_THUMB_ThumbFormat(c.byte, c.w, &fmt, &stride);
        EXPECT_EQ(fmt, c.fmt);
        EXPECT_EQ(stride, c.stride);
    }
}

// "CapHS_ISP_Thumb": the format word 0x20D, then its seven offsets.
const uint32_t kParam[1 + MSP_NODE_HS_THUMB_SLOTS] = {0x20D, 0, 0x8, 0x28, 0x48, 0x50, 0x58, 0x78};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kParam[1 + slot]);
}

// The ISP driver's stand-in: every call after its init is counted.
uint32_t g_ispCalls = 0;
MSP_ERROR_TYPE isp_config(MSP_HANDLE, uint32_t, void*) { return ++g_ispCalls, MSP_ERROR_NONE; }
MSP_ERROR_TYPE isp_control(MSP_HANDLE, uint32_t, void*) { return ++g_ispCalls, MSP_ERROR_NONE; }
MSP_ERROR_TYPE isp_process(MSP_HANDLE, void*, uint32_t) { return ++g_ispCalls, MSP_ERROR_NONE; }
MSP_ERROR_TYPE isp_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->config = isp_config;
    h->control = isp_control;
    h->process = isp_process;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kStubIsp[] = {{"MSP.DRV_ISP", isp_init}, {nullptr, nullptr}};

struct Events {
    uint32_t data = 0;
};
MSP_ERROR_TYPE count(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++static_cast<Events*>(app)->data;
    return MSP_ERROR_NONE;
}

class HsThumb : public ::testing::Test {
protected:
    MSP_HANDLE bring_up(Events& ev) {
        region = FRAME_MEMORY_REGION{};
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x1000000);
        region.tAlloc.hHeap = heap;
        owner.pSysConfig = sys.data();
        MSP_HANDLE h = nullptr;
        cb = MSP_APPCBPARAM_TYPE{&ev, count};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.HS_THUMB", MSP_PROFILE_REMOTE, &cb), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        ctx = MSP_NODE_CONTEXT{};
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        EXPECT_EQ(c->open(h, &ctx), 0u);
        small = MemMgr_TiledHeap{nullptr, heap};
        start = MSP_NODE_HS_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &start;
        EXPECT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        return h;
    }
    void put_word(uint32_t at, uint32_t v) { memcpy(sys.data() + at, &v, 4); }
    // An output slot of the set after a frame: its entry kind, and its
    // frame's record and planes copied out (the frame itself released).
    struct Out {
        uint32_t kind = 0, format = 0, w = 0, h = 0, stride = 0;
        std::vector<uint8_t> y, c;
    };
    // One frame through the node: a set with the owner and `in`, config and
    // process (its status in *st); returns the full-size and thumbnail slots.
    std::array<Out, 2> pass(MSP_HANDLE h, BUFMGR_FRAME* in, MSP_ERROR_TYPE* st) {
        UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_HS_THUMB_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_HS_THUMB_SLOT_INPUT) = {UCWP_ENTRY_FRAME, in};
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        EXPECT_EQ(c->config(h, 0, &set), 0u);
        *st = c->process(h, &set, 0);
        std::array<Out, 2> outs;
        int k = 0;
        for (uint32_t slot : {uint32_t(MSP_NODE_HS_THUMB_SLOT_FULL), uint32_t(MSP_NODE_HS_THUMB_SLOT_THUMB)}) {
            Out& o = outs[k++];
            o.kind = at(set, slot).eKind;
            auto* f = static_cast<BUFMGR_FRAME*>(at(set, slot).pData);
            if (!f) continue;
            o.format = f->eFormat, o.w = f->nWidth, o.h = f->nHeight, o.stride = f->nStride;
            o.y.assign(f->pPlane[0], f->pPlane[0] + size_t(f->nStride) * f->nHeight);
            if (f->pPlane[1] != BUFMGR_NO_PLANE) o.c.assign(f->pPlane[1], f->pPlane[1] + size_t(f->nStride) * f->nHeight / 2);
            BufMgr_ReleaseFrame(f, &region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        return outs;
    }
    // Releases the input frame, then stops and ends the node.
    void finish(MSP_HANDLE h, BUFMGR_FRAME* in) {
        BufMgr_ReleaseFrame(in, &region.tAlloc);
        VKMM_OSAL_Free(in);
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    }
    i2c_test::FwBoard b;
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    MemMgr_TiledHeap small{};
    MSP_APPCBPARAM_TYPE cb{};
    OWNER_DATA owner{};
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_HS_CAPTURE_START start{};
};

TEST_F(HsThumb, PortThreeOffHandsTheSetOnUntouched) {
    MSP_setTestRows(kStubIsp);
    Events ev;
    uint32_t callsBefore = 0, callsAfter = 0;
    MSP_ERROR_TYPE st = 99;
    bool same = false;
    b.run([&] {
        MSP_HANDLE h = bring_up(ev);
        BUFMGR_FRAME in{};
        in.eFormat = AIBH_FORMAT(13);
        in.nWidth = in.nValidWidth = 64;
        in.nHeight = in.nValidHeight = 48;
        in.nStride = 128;
        UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_HS_THUMB_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_HS_THUMB_SLOT_INPUT) = {UCWP_ENTRY_FRAME, &in};
        UCWP_BUFFER_SET before = set;
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        c->config(h, 0, &set);
        callsBefore = g_ispCalls;
        st = c->process(h, &set, 0);
        callsAfter = g_ispCalls;
        same = memcmp(&before, &set, sizeof set) == 0;
        MSP_control(h, MSP_INC_CMD_STOP, &ctx);
        MSP_deInit(h);
    });
    MSP_setTestRows(nullptr);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(ev.data, 1u);
    EXPECT_EQ(callsAfter, callsBefore) << "the ISP is not touched";
    EXPECT_TRUE(same) << "the set goes on as it came";
}

// A 640 x 480 4:2:2 frame with a smooth picture: the full-size output (a
// frame of the node's own for a coded port 3) holds the input's picture,
// the thumbnail is an NV12 320 x 240 frame (the pipe record's second
// format byte 2) whose every luma pixel is the mean of the input's 2 x 2
// block within a few codes and whose chroma is the input's.
TEST_F(HsThumb, FourTwoTwoFrameIntoFullSizeAndThumbnail) {
    constexpr uint32_t W = 640, H = 480;
    sys[SYS_CONFIG_PORT3_FRAME_FORMAT] = 24;
    put_word(SYS_CONFIG_PORT3_WIDTH, W);
    put_word(SYS_CONFIG_PORT3_HEIGHT, H);
    Events ev;
    MSP_ERROR_TYPE st = 99;
    std::vector<uint8_t> input(size_t(W) * H * 2);
    auto luma = [](uint32_t x, uint32_t y) { return uint8_t(16 + (x * 200) / W + (y * 30) / H); };
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            input[(size_t(y) * W + x) * 2 + 1] = luma(x, y);
            input[(size_t(y) * W + x) * 2] = (x & 1) ? 150 : 100;   // Cb, Cr
        }
    std::array<Out, 2> got;
    b.run([&] {
        MSP_HANDLE h = bring_up(ev);
        BUFMGR_FRAME* in = BufMgr_NewFrame(&region.tAlloc, 13, W, H, W, 128);
        ASSERT_NE(in, nullptr);
        for (uint32_t y = 0; y < H; ++y) memcpy(in->pPlane[0] + size_t(y) * in->nStride, &input[size_t(y) * W * 2], W * 2);
        got = pass(h, in, &st);
        finish(h, in);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(ev.data, 1u);
    const Out& full = got[0];
    const Out& thumb = got[1];
    const uint32_t fStride = full.stride, tStride = thumb.stride, tw = thumb.w, th = thumb.h;
    EXPECT_EQ(full.kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(thumb.kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(thumb.format, 2u) << "the record's second format byte: NV12";
    ASSERT_EQ(tw, 320u);
    ASSERT_EQ(th, 240u);
    ASSERT_FALSE(full.y.empty());
    ASSERT_FALSE(thumb.y.empty());
    uint32_t fullOff = 0, thumbOff = 0;
    for (uint32_t y = 2; y + 2 < H; ++y)
        for (uint32_t x = 2; x + 2 < W; ++x)
            if (std::abs(int(full.y[size_t(y) * fStride + 2 * x + 1]) - int(luma(x, y))) > 2) ++fullOff;
    for (uint32_t y = 1; y + 1 < th; ++y)
        for (uint32_t x = 1; x + 1 < tw; ++x) {
            const int mean = (luma(2 * x, 2 * y) + luma(2 * x + 1, 2 * y) + luma(2 * x, 2 * y + 1) + luma(2 * x + 1, 2 * y + 1) + 2) / 4;
            if (std::abs(int(thumb.y[size_t(y) * tStride + x]) - mean) > 3) ++thumbOff;
        }
    EXPECT_EQ(fullOff, 0u);
    EXPECT_EQ(thumbOff, 0u);
    // Its chroma plane: Cb 100 and Cr 150 everywhere, as the input's.
    uint32_t chromaOff = 0;
    const std::vector<uint8_t>& thumbChroma = thumb.c;
    ASSERT_EQ(thumbChroma.size(), size_t(tStride) * th / 2);
    for (uint32_t y = 0; y < th / 2; ++y)
        for (uint32_t x = 0; x < tw / 2; ++x)
            if (std::abs(int(thumbChroma[size_t(y) * tStride + 2 * x]) - 100) > 2 ||
                std::abs(int(thumbChroma[size_t(y) * tStride + 2 * x + 1]) - 150) > 2)
                ++chromaOff;
    EXPECT_EQ(chromaOff, 0u);
}

// A 640 x 480 NV12 frame (the raw-to-YUV node's second output) with a
// smooth picture and smooth chroma: a luma pass and a chroma pass on the
// ISP model. The full-size output (port 3 at the input's size) is NV12 and
// holds the input's planes sample for sample; the 320 x 240 NV12
// thumbnail's luma and chroma are the means of the input's 2 x 2 blocks
// within a few codes. The set's ISP parameter record (the capture's) is
// not changed by the passes.
TEST_F(HsThumb, Nv12FrameIntoFullSizeAndThumbnailInTwoPasses) {
    constexpr uint32_t W = 640, H = 480;
    sys[SYS_CONFIG_PORT3_FRAME_FORMAT] = 24;
    put_word(SYS_CONFIG_PORT3_WIDTH, W);
    put_word(SYS_CONFIG_PORT3_HEIGHT, H);
    Events ev;
    MSP_ERROR_TYPE st = 99;
    auto luma = [](uint32_t x, uint32_t y) { return uint8_t(16 + (x * 200) / W + (y * 30) / H); };
    auto cb = [](uint32_t i, uint32_t j) { return uint8_t(60 + (i * 100) / (W / 2) + (j * 20) / (H / 2)); };
    auto cr = [](uint32_t i, uint32_t j) { return uint8_t(200 - (i * 40) / (W / 2) - (j * 90) / (H / 2)); };
    std::array<Out, 2> got;
    ISP_SETTINGS ispBefore{};
    b.run([&] {
        MSP_HANDLE h = bring_up(ev);
        ispBefore = owner.tIspParams;
        BUFMGR_FRAME* in = BufMgr_NewFrame(&region.tAlloc, 2, W, H, W, 128);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(in->pPlane[1], BUFMGR_NO_PLANE);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) in->pPlane[0][size_t(y) * in->nStride + x] = luma(x, y);
        for (uint32_t j = 0; j < H / 2; ++j)
            for (uint32_t i = 0; i < W / 2; ++i) {
                in->pPlane[1][size_t(j) * in->nStride + 2 * i] = cb(i, j);
                in->pPlane[1][size_t(j) * in->nStride + 2 * i + 1] = cr(i, j);
            }
        got = pass(h, in, &st);
        finish(h, in);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st, 0u) << faults << b.console();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(ev.data, 1u);
    EXPECT_EQ(memcmp(&ispBefore, &owner.tIspParams, sizeof ispBefore), 0)
        << "the capture's ISP parameters are left as they were (its next raw pass needs the IPIPE)";
    const Out& full = got[0];
    const Out& thumb = got[1];
    EXPECT_EQ(full.kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(thumb.kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(full.format, 2u) << "an NV12 input gives an NV12 full-size output";
    EXPECT_EQ(thumb.format, 2u);
    ASSERT_EQ(full.w, W);
    ASSERT_EQ(full.h, H);
    ASSERT_EQ(thumb.w, 320u);
    ASSERT_EQ(thumb.h, 240u);
    ASSERT_EQ(full.c.size(), size_t(full.stride) * H / 2);
    ASSERT_EQ(thumb.c.size(), size_t(thumb.stride) * 240 / 2);
    uint32_t off = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) off += full.y[size_t(y) * full.stride + x] != luma(x, y);
    EXPECT_EQ(off, 0u) << "the full-size luma is the input's";
    off = 0;
    for (uint32_t j = 0; j < H / 2; ++j)
        for (uint32_t i = 0; i < W / 2; ++i)
            off += (full.c[size_t(j) * full.stride + 2 * i] != cb(i, j)) + (full.c[size_t(j) * full.stride + 2 * i + 1] != cr(i, j));
    EXPECT_EQ(off, 0u) << "the full-size chroma is the input's (the chroma pass)";
    off = 0;
    for (uint32_t y = 1; y + 1 < 240; ++y)
        for (uint32_t x = 1; x + 1 < 320; ++x) {
            const int mean = (luma(2 * x, 2 * y) + luma(2 * x + 1, 2 * y) + luma(2 * x, 2 * y + 1) + luma(2 * x + 1, 2 * y + 1) + 2) / 4;
            off += std::abs(int(thumb.y[size_t(y) * thumb.stride + x]) - mean) > 3;
        }
    EXPECT_EQ(off, 0u) << "the thumbnail's luma";
    off = 0;
    for (uint32_t j = 1; j + 1 < 120; ++j)
        for (uint32_t i = 1; i + 1 < 160; ++i) {
            const int mb = (cb(2 * i, 2 * j) + cb(2 * i + 1, 2 * j) + cb(2 * i, 2 * j + 1) + cb(2 * i + 1, 2 * j + 1) + 2) / 4;
            const int mr = (cr(2 * i, 2 * j) + cr(2 * i + 1, 2 * j) + cr(2 * i, 2 * j + 1) + cr(2 * i + 1, 2 * j + 1) + 2) / 4;
            off += std::abs(int(thumb.c[size_t(j) * thumb.stride + 2 * i]) - mb) > 3;
            off += std::abs(int(thumb.c[size_t(j) * thumb.stride + 2 * i + 1]) - mr) > 3;
        }
    EXPECT_EQ(off, 0u) << "the thumbnail's chroma";
}

// The ISP held by another instance (the burst's raw-to-YUV pass of the
// next frame): the node's passes wait until the holder gives it up 50 ms
// later, and then make the thumbnail as on an idle ISP.
volatile int g_holderGaveUp = 0;
MSP_HANDLE g_holder = nullptr;
MSP_ERROR_TYPE ignore(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }

TEST_F(HsThumb, WaitsForTheIspHeldByAnotherInstance) {
    constexpr uint32_t W = 64, H = 48;
    sys[SYS_CONFIG_PORT3_FRAME_FORMAT] = 24;
    put_word(SYS_CONFIG_PORT3_WIDTH, W);
    put_word(SYS_CONFIG_PORT3_HEIGHT, H);
    Events ev;
    MSP_ERROR_TYPE st = 99;
    int gaveUpBeforeTheEnd = -1;
    uint32_t off = 0;
    b.run([&] {
        MSP_HANDLE h = bring_up(ev);
        MSP_APPCBPARAM_TYPE quiet{nullptr, ignore};
        ASSERT_EQ(MSP_init(&g_holder, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &quiet), 0u);
        ASSERT_EQ(MSP_control(g_holder, 0, nullptr), 0u) << "the holder takes the idle ISP";
        g_holderGaveUp = 0;
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 3;
        Thalos_TaskCreate([](uintptr_t, uintptr_t) {
            Thalos_TaskSleep(50);
            g_holderGaveUp = 1;
            MSP_control(g_holder, 4, nullptr);
        }, &tp);
        BUFMGR_FRAME* in = BufMgr_NewFrame(&region.tAlloc, 2, W, H, W, 128);
        ASSERT_NE(in, nullptr);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) in->pPlane[0][size_t(y) * in->nStride + x] = uint8_t(x * 3 + y);
        memset(in->pPlane[1], 128, size_t(in->nStride) * H / 2);
        const std::array<Out, 2> got = pass(h, in, &st);
        gaveUpBeforeTheEnd = g_holderGaveUp;
        if (!got[0].y.empty())
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x) off += got[0].y[size_t(y) * got[0].stride + x] != uint8_t(x * 3 + y);
        finish(h, in);
        MSP_deInit(g_holder);
        g_holder = nullptr;
    });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(gaveUpBeforeTheEnd, 1) << "the passes waited for the holder";
    EXPECT_EQ(off, 0u) << "the full-size luma is the input's";
    EXPECT_EQ(ev.data, 1u);
}

}  // namespace
