// "MSP.NODE.POSTVIEW": its output formats, the black fill of a set's frame
// (turned for the quarter-turn orientations), and the fill done only the
// first time a frame is seen, on the board's ISP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/scene.h"
#include "fake_platform.h"
#include "msp_bte.h"
#include "msp_capture.h"
#include "rawtoyuv_rig.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

TEST(PostviewFormat, OutputFormatOfTheStartByte) {
    struct Case {
        uint8_t byte;
        uint32_t width;
        uint8_t format;
        uint32_t stride, allocWidth;
    } cases[] = {
        {2, 640, 2, 640, 640},
        {2, 630, 2, 640, 640},
        {13, 640, 13, 1280, 640},
        {0, 630, 13, 1280, 640},
        {8, 100, 13, 224, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        uint8_t f = 0;
        uint32_t stride = 0, allocW = 0;
        MSP_NODE_POSTVIEW_OutputFormat(c.byte, c.width, &f, &stride, &allocW);
        EXPECT_EQ(f, c.format);
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(allocW, c.allocWidth);
    }
}

// A 64 x 16 NV12 frame in a buffer with room behind it: the fill covers
// exactly the frame's bytes, turned or not (the same bytes either way), and
// 4:2:2 frames get Cb/Cr 128 and luma 0.
TEST(PostviewFormat, BlackFillOfASetsFrame) {
    struct Case {
        uint8_t format, orientation;
    } cases[] = {{2, 0}, {2, 5}, {13, 0}, {13, 6}, {19, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format) * 10 + c.orientation);
        const uint32_t W = 64, H = 16, bpp = c.format == 2 ? 1 : 2, stride = W * bpp;
        std::vector<uint8_t> luma(stride * H + 64, 0x55), chroma(stride * H / 2 + 64, 0x55);
        BUFMGR_FRAME f{};
        for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE;
        f.eFormat = c.format;
        f.nWidth = W, f.nHeight = H, f.nStride = stride;
        f.pPlane[0] = luma.data();
        if (c.format == 2) f.pPlane[1] = chroma.data();
        MSP_NODE_POSTVIEW_Clear(&f, c.orientation);
        for (size_t i = 0; i < stride * H; ++i) {
            const uint8_t want = c.format == 13 ? (i % 2 ? 0 : 128) : 0;
            ASSERT_EQ(luma[i], want) << i;
        }
        for (size_t i = stride * H; i < luma.size(); ++i) ASSERT_EQ(luma[i], 0x55) << "past the frame " << i;
        if (c.format == 2) {
            for (size_t i = 0; i < stride * H / 2; ++i) ASSERT_EQ(chroma[i], 128) << i;
            for (size_t i = stride * H / 2; i < chroma.size(); ++i) ASSERT_EQ(chroma[i], 0x55);
        }
    }
}

// The same fill of a frame in 2-D memory, NV12 64 x 16 at the containers'
// bases (luma rows 16384 bytes apart, chroma rows 32768): unturned it covers
// 16 lines of 64 bytes, turned (orientation 5) 64 lines of 16, and nothing
// else of the containers' lines.
TEST(PostviewFormat, BlackFillOfATiledFrameTurnsWithTheOrientation) {
    struct Case {
        uint8_t orientation;
        uint32_t lineBytes, lines;   // the luma area cleared
    } cases[] = {{0, 64, 16}, {5, 16, 64}, {6, 16, 64}, {3, 64, 16}};
    const uint32_t kLuma = 0x60000000u, kChroma = 0x68000000u, kRows = 64, kCols = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        i2c_test::FwBoard b;
        std::vector<uint8_t> luma, chroma;
        b.run([&] {
            auto* y = reinterpret_cast<uint8_t*>(uintptr_t(kLuma));
            auto* uv = reinterpret_cast<uint8_t*>(uintptr_t(kChroma));
            for (uint32_t r = 0; r < kRows; ++r) memset(y + size_t(r) * 16384, 0x55, kCols);
            for (uint32_t r = 0; r < kRows / 2; ++r) memset(uv + size_t(r) * 32768, 0x55, kCols);
            BUFMGR_FRAME f{};
            for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE, f.h2D[k] = BUFMGR_NO_2D_HANDLE;
            f.b2D = 1;
            f.eFormat = 2;
            f.nWidth = f.nValidWidth = f.nAllocWidth = 64;
            f.nHeight = f.nValidHeight = 16;
            f.nStride = 64;
            f.pPlane[0] = y, f.pPlane[1] = uv;
            MSP_NODE_POSTVIEW_Clear(&f, c.orientation);
            for (uint32_t r = 0; r < kRows; ++r) luma.insert(luma.end(), y + size_t(r) * 16384, y + size_t(r) * 16384 + kCols);
            for (uint32_t r = 0; r < kRows / 2; ++r)
                chroma.insert(chroma.end(), uv + size_t(r) * 32768, uv + size_t(r) * 32768 + kCols);
        });
        ASSERT_EQ(luma.size(), size_t(kRows) * kCols) << b.console();
        for (uint32_t r = 0; r < kRows; ++r)
            for (uint32_t x = 0; x < kCols; ++x)
                ASSERT_EQ(luma[r * kCols + x], r < c.lines && x < c.lineBytes ? 0 : 0x55) << "luma " << x << "," << r;
        for (uint32_t r = 0; r < kRows / 2; ++r)
            for (uint32_t x = 0; x < kCols; ++x)
                ASSERT_EQ(chroma[r * kCols + x], r < c.lines / 2 && x < c.lineBytes ? 128 : 0x55)
                    << "chroma " << x << "," << r;
    }
}

// The high-quality capture pipe's postview record with an NV12 main output:
// the format bytes, then the slots.
const uint32_t kParam[1 + MSP_NODE_RAWTOYUV_SLOTS] = {0xD02, 0x00, 0x08, 0x18, 0x20, 0x28, 0x58, 0x78, 0x88};
const uint32_t* const kSlots = kParam + 1;
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

// Two passes into the same set frame, larger than the picture: the first
// clears it (the margin right of the picture turns black), the second does
// not (a mark put into the margin stays).
TEST(PostviewPass, ASetsFrameIsClearedOnlyTheFirstTime) {
    const uint32_t RW = 336, RH = 256;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st[2] = {99, 99};
    uint8_t marginAfter[2] = {0, 0};
    uint32_t outW = 0;
    b.run([&] {
        static FRAME_MEMORY_REGION region;
        memset(&region, 0, sizeof region);
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        Thalos_IHeap* heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000);
        region.tAlloc.hHeap = heap;
        static std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        static OWNER_DATA owner;
        memset(&owner, 0, sizeof owner);
        owner.pSysConfig = sys.data();
        static uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
        static IPIPE_WB_SETTINGS wb{wbOff, wbGain};
        static int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
        static IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
        owner.tIspParams.whiteBalance = &wb;
        owner.tIspParams.rgb2yuv = &rgb2yuv;
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.POSTVIEW", MSP_PROFILE_REMOTE, nullptr), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        ASSERT_EQ(c->open(h, &ctx), 0u);
        MemMgr_TiledHeap small{nullptr, heap};
        MSP_NODE_CAPTURE_START start{&owner, &region, &small};
        ctx.pArg = &start;
        ASSERT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
        // The set's output: NV12, 64 pixels wider than any postview of this frame.
        auto* out = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
        memset(out, 0, sizeof *out);
        for (int k = 0; k < 4; ++k) out->pPlane[k] = BUFMGR_NO_PLANE, out->h2D[k] = BUFMGR_NO_2D_HANDLE;
        out->eFormat = 2;
        out->nWidth = out->nAllocWidth = out->nValidWidth = 1280 + 64;
        out->nHeight = out->nValidHeight = 960;
        out->nAlign = 32;
        ASSERT_EQ(BufMgr_AllocFrame(out, &region.tAlloc), 0u);
        memset(out->pPlane[0], 0x55, size_t(out->nStride) * out->nHeight);
        for (int pass = 0; pass < 2; ++pass) {
            auto* raw = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
            memset(raw, 0, sizeof *raw);
            for (int k = 0; k < 4; ++k) raw->pPlane[k] = BUFMGR_NO_PLANE, raw->h2D[k] = BUFMGR_NO_2D_HANDLE;
            raw->eFormat = 19;
            raw->nWidth = raw->nAllocWidth = raw->nValidWidth = RW;
            raw->nHeight = raw->nValidHeight = RH;
            raw->nAlign = 32;
            ASSERT_EQ(BufMgr_AllocFrame(raw, &region.tAlloc), 0u);
            for (uint32_t y = 0; y < RH; ++y)
                memcpy(raw->pPlane[0] + size_t(y) * raw->nStride, &picture.pixels[size_t(y) * RW], 2 * RW);
            owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
            at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
            at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN) = {UCWP_ENTRY_OMX_FRAME, out};
            if (pass == 1) out->pPlane[0][1280 + 10] = 0x77;   // in the margin of line 0
            st[pass] = c->config(h, 0, &set);
            if (st[pass] == 0) st[pass] = c->process(h, &set, 0);
            marginAfter[pass] = out->pPlane[0][1280 + 10];
            outW = static_cast<MSP_NODE_RAWTOYUV_PRIVATE*>(c->pCompPrivate)->aOut[0];
        }
        BufMgr_ReleaseFrame(out, &region.tAlloc);
        VKMM_OSAL_Free(out);
        MSP_deInit(h);
    });
    ASSERT_EQ(st[0], 0u) << b.console();
    ASSERT_EQ(st[1], 0u) << b.console();
    EXPECT_LE(outW, 1280u);
    EXPECT_EQ(outW % 16, 0u);
    EXPECT_EQ(marginAfter[0], 0);
    EXPECT_EQ(marginAfter[1], 0x77);
}

// The capture pipe's postview with the port-2 buffer's 640 x 480 NV12
// frame in the set: in the main slot, or (as the high-quality pipe has it,
// its main slot empty and the start byte 0) in the second slot. Either way
// the pass fits the 336 x 256 raw frame into the frame (624 x 480), writes
// it there in NV12, and gives the same picture; the second slot keeps its
// frame and the main slot stays empty. The raw frame stays in its slot for
// the raw-to-YUV pass that follows.
TEST(PostviewPass, IntoThePortFrameOfTheMainOrTheSecondSlot) {
    const uint32_t RW = 336, RH = 256, W = 640, H = 480;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    struct Case {
        const char* name;
        uint32_t slot;
        MSP_ERROR_TYPE st = 99;
        uint32_t out[2] = {0, 0}, mainKind = 99, secondKind = 99;
        bool secondKept = false, rawKept = false;
        std::vector<uint8_t> y{}, uv{};
    } cases[] = {{"main slot", MSP_NODE_RAWTOYUV_SLOT_MAIN}, {"second slot", MSP_NODE_RAWTOYUV_SLOT_SECOND}};
    for (Case& c : cases) {
        i2c_test::FwBoard b;
        b.run([&] {
            std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
            ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000,
                              "MSP.NODE.POSTVIEW", 0),
                      0u);
            BUFMGR_FRAME* port = n->frame(2, W, H);
            ASSERT_NE(port, nullptr);
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &n->owner};
            rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
            rawtoyuv_rig::at(set, c.slot) = {UCWP_ENTRY_OMX_FRAME, port};
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(n->h);
            c.st = comp->config(n->h, 0, &set);
            if (c.st == 0) c.st = comp->process(n->h, &set, 0);
            const auto* q = static_cast<MSP_NODE_RAWTOYUV_PRIVATE*>(comp->pCompPrivate);
            c.out[0] = q->aOut[0], c.out[1] = q->aOut[1];
            c.mainKind = rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).eKind;
            c.secondKind = rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND).eKind;
            c.secondKept = rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND).pData == port;
            // The raw frame stays for the raw-to-YUV pass after the postview.
            c.rawKept = rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).pData == raw &&
                        rawtoyuv_rig::at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).eKind == UCWP_ENTRY_FRAME;
            if (c.rawKept) {
                BufMgr_ReleaseFrame(raw, &n->region.tAlloc);
                VKMM_OSAL_Free(raw);
            }
            c.y.assign(port->pPlane[0], port->pPlane[0] + size_t(port->nStride) * H);
            c.uv.assign(port->pPlane[1], port->pPlane[1] + size_t(port->nStride) * H / 2);
            MSP_deInit(n->h);
        });
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.st, 0u) << b.console();
        EXPECT_TRUE(c.rawKept) << "the raw frame left in its slot";
        EXPECT_EQ(c.out[0], 624u);
        EXPECT_EQ(c.out[1], 480u);
        if (c.slot == MSP_NODE_RAWTOYUV_SLOT_SECOND) {
            EXPECT_EQ(c.mainKind, 0u) << "the main slot stays empty";
            EXPECT_EQ(c.secondKind, uint32_t(UCWP_ENTRY_OMX_FRAME));
            EXPECT_TRUE(c.secondKept);
        }
        // A picture inside the fitted window, black right of it.
        ASSERT_EQ(c.y.size(), size_t(W) * H);
        EXPECT_GT(*std::max_element(c.y.begin(), c.y.begin() + 624), 0);
        EXPECT_EQ(*std::max_element(c.y.begin() + 624, c.y.begin() + W), 0);
    }
    EXPECT_TRUE(cases[0].y == cases[1].y);
    EXPECT_TRUE(cases[0].uv == cases[1].uv);
}

// The postview into a tiled frame of the set (NV12 160 x 64 at the
// containers' bases): mapped for the pass with a context per plane, given
// back after it, and the frame holds what a 1-D frame of the same size gets.
TEST(PostviewPass, IntoATiledFrameOfTheSet) {
    const uint32_t RW = 336, RH = 256, W = 160, H = 64;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    struct Case {
        bool twoD;
        MSP_ERROR_TYPE st = 99;
        uint8_t done = 0;
        uint32_t freeAfter = 0, clients = 0;
        std::vector<uint8_t> frame{};
    } cases[] = {{false}, {true}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.twoD ? "2-D" : "1-D");
        i2c_test::FwBoard b;
        b.run([&] {
            MSP_BTE_resetForTest_P();
            std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
            ASSERT_EQ(MSP_BTE_CreateAndOpen(&n->region.hBte), 0u);
            ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000,
                              "MSP.NODE.POSTVIEW", 0),
                      0u);
            BUFMGR_FRAME* port = nullptr;
            uint32_t ys = W, uvs = W;
            if (c.twoD) {
                port = BufMgr_NewFrameRecord(2, W, H, W, 32);
                ASSERT_NE(port, nullptr);
                port->b2D = 1;
                port->nStride = W;
                port->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x60000000u));
                port->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(0x68000000u));
                port->nValidWidth = W, port->nValidHeight = H;
                ys = 16384, uvs = 32768;
            } else {
                port = n->frame(2, W, H);
                ASSERT_NE(port, nullptr);
            }
            for (uint32_t r = 0; r < H; ++r) memset(port->pPlane[0] + size_t(r) * ys, 0x55, W);
            for (uint32_t r = 0; r < H / 2; ++r) memset(port->pPlane[1] + size_t(r) * uvs, 0x55, W);
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            static UCWP_BUFFER_SET set;
            c.st = n->run(set, raw, nullptr, port);
            auto* p = static_cast<MSP_NODE_RAWTOYUV_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n->h)->pCompPrivate);
            c.done = p->tMap.nDone;
            for (uint32_t r = 0; r < H; ++r)
                c.frame.insert(c.frame.end(), port->pPlane[0] + size_t(r) * ys, port->pPlane[0] + size_t(r) * ys + W);
            for (uint32_t r = 0; r < H / 2; ++r)
                c.frame.insert(c.frame.end(), port->pPlane[1] + size_t(r) * uvs, port->pPlane[1] + size_t(r) * uvs + W);
            for (uint8_t k = 0; k < BTE_NUM_CONTEXTS; ++k) {
                BTE_CONTEXT q{};
                q.id = k;
                ASSERT_EQ(MSP_query(n->region.hBte, 0, &q), 0u);
                c.freeAfter += q.free;
                if (q.clientAddress) ++c.clients;
            }
            // The raw frame stays for the raw-to-YUV pass after the postview.
            BufMgr_ReleaseFrame(raw, &n->region.tAlloc);
            VKMM_OSAL_Free(raw);
            if (!c.twoD) BufMgr_ReleaseFrame(port, &n->region.tAlloc);
            VKMM_OSAL_Free(port);
            MSP_control(n->h, MSP_INC_CMD_STOP, &n->ctx);
            MSP_deInit(n->h);
            static_cast<MSP_COMPONENT_TYPE*>(n->region.hBte)->close(n->region.hBte);
            MSP_deInit(n->region.hBte);
        });
        ASSERT_EQ(c.st, 0u) << b.console();
        EXPECT_EQ(c.freeAfter, BTE_NUM_CONTEXTS);
        EXPECT_EQ(c.clients, c.twoD ? 2u : 0u) << "a context per plane, only for the tiled frame";
        EXPECT_EQ(c.done, c.twoD ? ISS_TILED_STOPPED | ISS_TILED_FLUSHED | ISS_TILED_RELEASED : 0u);
    }
    ASSERT_EQ(cases[0].frame.size(), size_t(W) * H * 3 / 2);
    EXPECT_GT(*std::max_element(cases[0].frame.begin(), cases[0].frame.begin() + W * H), 0) << "a picture";
    EXPECT_TRUE(cases[1].frame == cases[0].frame) << "the tiled frame as the 1-D one";
}

}  // namespace
