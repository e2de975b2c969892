// "MSP.NODE.RAWTOYUV_STEREO" and "MSP.NODE.POSTVIEW_STEREO": the border
// fill, and the two passes on the board's ISP model, each camera's picture
// against the ISP driver's own pass of its raw frame with its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/scene.h"
#include "fake_platform.h"
#include "isp_faults.h"
#include "iss_inc.h"
#include "msp_bte.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "rawtoyuv_rig.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"


namespace {

// ---- the border fill ----------------------------------------------------------------------

// A W x H frame in buffers with room behind them, every byte 0x55; the
// fill must write exactly the bytes outside the window (each with the value
// the format gives) and nothing else.
TEST(StereoPostviewBorder, FillsExactlyOutsideTheWindow) {
    i2c_test::FwBoard b;
    b.run([&] {
    struct Case {
        const char* what;
        uint8_t format;
        uint32_t W, H, x, y, w, h;
        uint32_t allocWidth;   // 0: the frame's width
    } cases[] = {
        {"NV12, window inset on all sides", 2, 64, 16, 8, 4, 32, 8, 0},
        {"NV12, window at the top left", 2, 64, 16, 0, 0, 48, 12, 0},
        {"NV12, window covers the frame", 2, 64, 16, 0, 0, 64, 16, 0},
        {"4:2:2, window inset", 13, 32, 10, 4, 2, 16, 6, 0},
        {"4:2:2, window covers the frame", 13, 32, 10, 0, 0, 32, 10, 0},
        {"4:2:2, window wider than the frame", 13, 32, 10, 8, 0, 64, 10, 0},
        {"NV12, no line length", 2, 64, 16, 8, 4, 32, 8, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bpp = c.format == 2 ? 1 : 2, stride = c.W * bpp;
        std::vector<uint8_t> luma(stride * c.H + 64, 0x55), chroma(stride * c.H / 2 + 64, 0x55);
        BUFMGR_FRAME f{};
        for (int k = 0; k < 4; ++k) f.pPlane[k] = BUFMGR_NO_PLANE, f.h2D[k] = BUFMGR_NO_2D_HANDLE;
        f.eFormat = c.format;
        f.nWidth = c.W, f.nHeight = c.H, f.nStride = stride;
        f.nAllocWidth = c.allocWidth == 0xFFFFFFFF ? 0 : c.W;
        f.nXOffset = c.x, f.nYOffset = c.y, f.nValidWidth = c.w, f.nValidHeight = c.h;
        f.pPlane[0] = luma.data();
        if (c.format == 2) f.pPlane[1] = chroma.data();
        const uint32_t written = MSP_NODE_POSTVIEW_STEREO_FillBorder(&f, 128);
        const bool none = f.nAllocWidth == 0;
        const uint32_t wx = std::min(c.x + c.w, c.W);
        auto inside = [&](uint32_t px, uint32_t line, uint32_t y0, uint32_t y1) {
            return px >= c.x && px < wx && line >= y0 && line < y1;
        };
        uint32_t expectWritten = 0;
        for (uint32_t i = 0; i < luma.size(); ++i) {
            const uint32_t line = i / stride, px = (i % stride) / bpp;
            uint8_t want = 0x55;
            if (!none && line < c.H && !inside(px, line, c.y, c.y + c.h)) {
                want = c.format == 2 ? 0 : (i % 2 ? 0 : 128);
                ++expectWritten;
            }
            ASSERT_EQ(luma[i], want) << "luma byte " << i;
        }
        if (c.format == 2) {
            for (uint32_t i = 0; i < chroma.size(); ++i) {
                const uint32_t line = i / stride, px = i % stride;
                uint8_t want = 0x55;
                if (!none && line < c.H / 2 && !inside(px, line, c.y / 2, c.y / 2 + c.h / 2)) {
                    want = 128;
                    ++expectWritten;
                }
                ASSERT_EQ(chroma[i], want) << "chroma byte " << i;
            }
        }
        EXPECT_EQ(written, expectWritten);
    }
    });
    EXPECT_NE(b.console().find("Border fill of a frame without a line length: nothing filled"), std::string::npos)
        << b.console();
}

// ---- the two-camera passes -------------------------------------------------------------------

// The offsets of each slot, and the nodes' parameter records that give them
// (the two-camera still-capture use case's).
const uint32_t kStereoSlots[MSP_NODE_STILL_STEREO_SLOTS] = {0x00, 0x08, 0x18, 0x20, 0x28, 0x30, 0x38,
                                                            0x40, 0x90, 0x98, 0xD0, 0xD8, 0xE8};
const uint32_t kPostviewParam[] = {0xD00, 0, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x90, 0x98, 0xD0, 0xD8, 0xE8};
const uint32_t kRawToYuvParam[] = {0xD0D, 0,    0,    0x8,  0x18, 0x20, 0x28, 0x30,
                                   0x90,  0x98, 0x38, 0x40, 0x78, 0x80, 0xD0, 0xE8};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kStereoSlots[slot]);
}

// The one-camera rig's frame heap, configuration and left ISP record, with
// the right camera's ISP record (white-balance gains of its own) and the
// two-camera node opened on the stereo slots and started.
struct StereoNode : rawtoyuv_rig::Node {
    uint16_t wbOff2[4] = {0, 0, 0, 0}, wbGain2[4] = {700, 512, 512, 400};
    IPIPE_WB_SETTINGS wb2{wbOff2, wbGain2};
    uint32_t param[16] = {};

    MSP_ERROR_TYPE open_stereo(uint32_t W, uint32_t H, void* heapBase, uint32_t heapBytes, const char* name,
                               uint8_t mainByte) {
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(heapBase, heapBytes);
        region.tAlloc.hHeap = heap;
        const uint32_t fmt = 24;
        memcpy(&sys[SYS_CONFIG_PORT5_FRAME_FORMAT], &fmt, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_WIDTH], &W, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_HEIGHT], &H, 4);
        owner.pSysConfig = sys.data();
        owner.tIspParams.whiteBalance = &wb;
        owner.tIspParams.rgb2yuv = &rgb2yuv;
        owner.tIspParams2.whiteBalance = &wb2;
        owner.tIspParams2.rgb2yuv = &rgb2yuv;
        masks();
        MSP_ERROR_TYPE st = MSP_init(&h, name, MSP_PROFILE_REMOTE, &cb);
        if (st != MSP_ERROR_NONE) return st;
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        // The use case's record with the main format byte asked for.
        const bool postview = strcmp(name, "MSP.NODE.POSTVIEW_STEREO") == 0;
        if (postview) memcpy(param, kPostviewParam, sizeof kPostviewParam);
        else memcpy(param, kRawToYuvParam, sizeof kRawToYuvParam);
        param[0] = (param[0] & ~0xFFu) | mainByte;
        ctx.pNodeParam = param;
        if ((st = c->open(h, &ctx)) != MSP_ERROR_NONE) return st;
        small = MemMgr_TiledHeap{nullptr, heap};
        start = MSP_NODE_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &start;
        return MSP_control(h, MSP_INC_CMD_START, &ctx);
    }
    // The stages both records ask for (a pass consumes the update masks).
    void masks() {
        owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
        owner.tIspParams2.ipipeMask = (1u << 13) | (1u << 8);
    }
    // One capture of the two raw frames, with the set's output frames given.
    MSP_ERROR_TYPE run2(UCWP_BUFFER_SET& set, BUFMGR_FRAME* left, BUFMGR_FRAME* right, BUFMGR_FRAME* mainL = nullptr,
                        BUFMGR_FRAME* mainR = nullptr, uint32_t slot = MSP_NODE_STILL_STEREO_SLOT_MAIN) {
        memset(&set, 0, sizeof set);
        masks();
        at(set, MSP_NODE_STILL_STEREO_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_STILL_STEREO_SLOT_RAW) = {UCWP_ENTRY_FRAME, left};
        at(set, MSP_NODE_STILL_STEREO_SLOT_RAW + 1) = {UCWP_ENTRY_FRAME, right};
        if (mainL) at(set, slot) = {UCWP_ENTRY_OMX_FRAME, mainL};
        if (mainR) at(set, slot + 1) = {UCWP_ENTRY_OMX_FRAME, mainR};
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        const MSP_ERROR_TYPE cs = c->config(h, 0, &set);
        if (cs != MSP_ERROR_NONE) return cs;
        return c->process(h, &set, 0);
    }
};

// The ISP driver's own memory pass of a raw frame (its bytes at the given
// pitch) into a W x H NV12 picture with the given settings.
void driver_pass(Thalos_IHeap* heap, const std::vector<uint8_t>& rawBytes, uint32_t RW, uint32_t RH, uint32_t pitch,
                 uint32_t W, uint32_t H, ISP_SETTINGS* s, std::vector<uint8_t>& y, std::vector<uint8_t>& uv) {
    auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(rawBytes.size(), 1, 32, 0, heap));
    memcpy(in, rawBytes.data(), rawBytes.size());
    auto* py = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, heap));
    auto* puv = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H / 2, 1, 32, 0, heap));
    MSP_HANDLE isp = nullptr;
    ASSERT_EQ(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
    ASSERT_EQ(MSP_control(isp, 0, nullptr), 0u);
    static ISP_PIPE_REQUEST r;
    memset(&r, 0, sizeof r);
    r.inPitch = pitch, r.inWidth = RW, r.inHeight = RH;
    r.zoomH = r.zoomV = 0x10000;
    r.clockScale = 1000;
    r.aFormat = uint8_t(Tools_GetAibhFormatType(2)), r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
    r.memInput = 1;
    r.settings = s;
    ISP_PIPE_REQUEST* rp = &r;
    static ISP_FRAME_REQUEST fr;
    fr = ISP_FRAME_REQUEST{uint32_t(uintptr_t(in)), uint32_t(uintptr_t(py)), 0, uint32_t(uintptr_t(puv)), 0, 1, 0};
    ISP_PROCESS_REQUEST go{3, &fr};
    EXPECT_EQ(MSP_config(isp, 11, &rp), 0u);
    EXPECT_EQ(MSP_process(isp, &go, 0), 0u);
    VKMM_OSAL_SleepTask(100);
    ISP_PROCESS_REQUEST end{2, nullptr};
    MSP_process(isp, &end, 0);
    y.assign(py, py + W * H);
    uv.assign(puv, puv + W * H / 2);
    MSP_control(isp, 4, nullptr);
    MSP_deInit(isp);
    VKMM_OSAL_Free(in);
    VKMM_OSAL_Free(py);
    VKMM_OSAL_Free(puv);
}

// Two raw frames of the scene at different exposures, the right camera with
// white-balance gains of its own: each camera's NV12 capture is the driver's
// pass of its own raw frame with its own settings; both inputs are released
// once (the heap back where it was with the captures released), their
// slots emptied, one data event.
TEST(StereoRawToYuvPass, EachCameraIsTheDriversConversionOfItsFrame) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame pl = rawtoyuv_rig::scene_raw(RW, RH, 15000), pr = rawtoyuv_rig::scene_raw(RW, RH, 9000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st = 99;
    int dataEvents = -1;
    uint32_t rawKind[2] = {99, 99}, mainKind[2] = {0, 0}, mainFormat[2] = {0, 0};
    int64_t heapLeft = -1;
    std::vector<uint8_t> nodeY[2], nodeC[2], drvY[2], drvC[2];
    b.run([&] {
        std::unique_ptr<StereoNode> n(new StereoNode);
        ASSERT_EQ(n->open_stereo(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000,
                                 "MSP.NODE.RAWTOYUV_STEREO", 0),
                  0u);
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        BUFMGR_FRAME* raw[2] = {n->raw_frame(RW, RH, pl.pixels), n->raw_frame(RW, RH, pr.pixels)};
        ASSERT_NE(raw[0], nullptr);
        ASSERT_NE(raw[1], nullptr);
        const uint32_t pitch = raw[0]->nStride / 2;
        std::vector<uint8_t> keep[2];
        for (int k = 0; k < 2; ++k) keep[k].assign(raw[k]->pPlane[0], raw[k]->pPlane[0] + size_t(raw[k]->nStride) * RH);
        static UCWP_BUFFER_SET set;
        st = n->run2(set, raw[0], raw[1]);
        dataEvents = n->dataEvents;
        for (int k = 0; k < 2; ++k) {
            rawKind[k] = at(set, MSP_NODE_STILL_STEREO_SLOT_RAW + k).eKind;
            mainKind[k] = at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k).eKind;
            auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k).pData);
            if (st == 0 && out) {
                mainFormat[k] = out->eFormat;
                nodeY[k].assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * H);
                nodeC[k].assign(out->pPlane[1], out->pPlane[1] + size_t(out->nStride) * H / 2);
                BufMgr_ReleaseFrame(out, &n->region.tAlloc);
                VKMM_OSAL_Free(out);
            }
        }
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        MSP_deInit(n->h);
        n->masks();
        driver_pass(n->heap, keep[0], RW, RH, pitch, W, H, &n->owner.tIspParams, drvY[0], drvC[0]);
        driver_pass(n->heap, keep[1], RW, RH, pitch, W, H, &n->owner.tIspParams2, drvY[1], drvC[1]);
    });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(dataEvents, 1);
    EXPECT_EQ(heapLeft, 0) << "bytes of the inputs or the captures left on the heap";
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "right" : "left");
        EXPECT_EQ(rawKind[k], 0u);
        EXPECT_EQ(mainKind[k], uint32_t(UCWP_ENTRY_FRAME));
        EXPECT_EQ(mainFormat[k], 2u);
        ASSERT_EQ(nodeY[k].size(), drvY[k].size());
        EXPECT_TRUE(nodeY[k] == drvY[k]);
        EXPECT_TRUE(nodeC[k] == drvC[k]);
        EXPECT_GT(*std::max_element(nodeY[k].begin(), nodeY[k].end()), 0);
    }
    // Two different pictures: the right one is not the left one again.
    EXPECT_FALSE(nodeY[0] == nodeY[1]);
    EXPECT_FALSE(nodeC[0] == nodeC[1]);
    EXPECT_EQ(b.console().find("Corrupted"), std::string::npos) << b.console();
}

// The postview of both cameras into the set's NV12 frames, 64 pixels wider
// than the picture and marked in their margins: each picture lies at its
// frame's window origin and is the window, the margin is black (luma 0,
// chroma 128) after every capture, the pictures carry their raw frames'
// time stamps.
TEST(StereoPostviewPass, PicturesInTheSetsFramesWithBlackBorders) {
    const uint32_t RW = 336, RH = 256;
    const sim::isp::RawFrame pl = rawtoyuv_rig::scene_raw(RW, RH, 15000), pr = rawtoyuv_rig::scene_raw(RW, RH, 9000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st[2] = {99, 99};
    int dataEvents = -1;
    struct View {
        uint32_t validW = 0, validH = 0, x = 99, y = 99, stamp = 0;
        uint8_t marginLuma = 0x55, marginChroma = 0x55, belowLuma = 0x55;
        uint8_t maxLuma = 0;
        std::vector<uint8_t> picture;
    } v[2][2];
    uint32_t outW = 0, outH = 0;
    // The boxcar registers as the passes leave them.
    b.h.board.isp().ipipe.record_writes(true);
    b.run([&] {
        std::unique_ptr<StereoNode> n(new StereoNode);
        // Two set frames of 1344 x 976 do not fit the spare arena: a frame
        // heap over the arena's default-heap region, which this board leaves unused.
        ASSERT_EQ(n->open_stereo(RW, RH, reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), 0x1000000,
                                 "MSP.NODE.POSTVIEW_STEREO", 2),
                  0u);
        // The pictures are fitted into 1280 x 960.
        BUFMGR_FRAME* out[2] = {n->frame(2, 1280 + 64, 960 + 16), n->frame(2, 1280 + 64, 960 + 16)};

        ASSERT_NE(out[0], nullptr);
        ASSERT_NE(out[1], nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            BUFMGR_FRAME* raw[2] = {n->raw_frame(RW, RH, pl.pixels), n->raw_frame(RW, RH, pr.pixels)};
            ASSERT_NE(raw[0], nullptr);
            ASSERT_NE(raw[1], nullptr);
            raw[0]->nTimeStamp[0] = 1000 + pass, raw[1]->nTimeStamp[0] = 2000 + pass;
            for (BUFMGR_FRAME* f : out) {
                memset(f->pPlane[0], 0x55, size_t(f->nStride) * f->nHeight);
                memset(f->pPlane[1], 0x55, size_t(f->nStride) * f->nHeight / 2);
                f->nXOffset = f->nYOffset = 0, f->nValidWidth = f->nWidth, f->nValidHeight = f->nHeight;
            }
            static UCWP_BUFFER_SET set;
            st[pass] = n->run2(set, raw[0], raw[1], out[0], out[1]);
            // The postview leaves the raw frames for the raw-to-YUV pass.
            for (BUFMGR_FRAME* f : raw) {
                BufMgr_ReleaseFrame(f, &n->region.tAlloc);
                VKMM_OSAL_Free(f);
            }

            auto* p = static_cast<MSP_NODE_STILL_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n->h)->pCompPrivate);
            outW = p->aView[0].aOut[0], outH = p->aView[0].aOut[1];
            for (int k = 0; k < 2; ++k) {
                const BUFMGR_FRAME* f = out[k];
                View& w = v[pass][k];
                w.validW = f->nValidWidth, w.validH = f->nValidHeight, w.x = f->nXOffset, w.y = f->nYOffset;
                w.stamp = f->nTimeStamp[0];
                w.marginLuma = f->pPlane[0][outW + 10];
                w.marginChroma = f->pPlane[1][outW + 10];
                w.belowLuma = f->pPlane[0][size_t(f->nStride) * (f->nHeight - 1)];
                for (uint32_t y = 0; y < outH; ++y)
                    w.picture.insert(w.picture.end(), f->pPlane[0] + size_t(y) * f->nStride,
                                     f->pPlane[0] + size_t(y) * f->nStride + outW);
                w.maxLuma = *std::max_element(w.picture.begin(), w.picture.end());
            }
        }
        dataEvents = n->dataEvents;
        for (BUFMGR_FRAME* f : out) {
            BufMgr_ReleaseFrame(f, &n->region.tAlloc);
            VKMM_OSAL_Free(f);
        }
        MSP_deInit(n->h);
    });
    const std::string faults = fwtest::isp_fault_lines(b.h.board.isp());
    ASSERT_EQ(st[0], 0u) << faults << b.console();
    ASSERT_EQ(st[1], 0u) << faults;
    EXPECT_EQ(dataEvents, 2);
    EXPECT_EQ(outW % 16, 0u);
    EXPECT_LE(outW, 1280u);
    EXPECT_LE(outH, 960u);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::to_string(pass) + (k ? " right" : " left"));
            const View& w = v[pass][k];
            EXPECT_EQ(w.x, 0u);
            EXPECT_EQ(w.y, 0u);
            EXPECT_EQ(w.validW, outW);
            EXPECT_EQ(w.validH, outH);
            EXPECT_EQ(w.stamp, uint32_t((k ? 2000 : 1000) + pass));
            EXPECT_EQ(w.marginLuma, 0);
            EXPECT_EQ(w.marginChroma, 128);
            EXPECT_EQ(w.belowLuma, 0);
            EXPECT_GT(w.maxLuma, 0x55) << "a picture in the window";
        }
    EXPECT_FALSE(v[0][0].picture == v[0][1].picture) << "the right camera's picture is its own";
    EXPECT_TRUE(v[0][0].picture == v[1][0].picture) << "the same frame gives the same picture";
    // Each capture ends with the ISP's config 6, a whole boxcar record: the
    // boxcar off and no output address (the node has no boxcar buffer).
    std::vector<uint32_t> enable, high, low;
    for (const sim::RegisterModel::Write& w : b.h.board.isp().ipipe.write_log()) {
        if (w.off == 0x380) enable.push_back(w.value);
        if (w.off == 0x390) high.push_back(w.value);
        if (w.off == 0x394) low.push_back(w.value);
    }
    EXPECT_EQ(enable, std::vector<uint32_t>(2, 0u)) << "the boxcar enable, once a capture";
    EXPECT_EQ(high, std::vector<uint32_t>(2, 0u));
    EXPECT_EQ(low, std::vector<uint32_t>(2, 0u));
}

// The two cameras' postviews into tiled frames of the set (NV12 160 x 64
// beside each other in the containers, luma rows 16384 bytes apart, chroma
// 32768): each camera's frame is mapped for its pass with a
// burst-translation context per plane, given back after the passes, and
// holds the picture and the border a 1-D frame of the same size gets.
// Without a provider, or with one context free, the capture fails before
// any pass, raises no event, and every context is free again.
TEST(StereoPostviewPass, TiledFramesOfTheSetAreMappedAndHoldThePictures) {
    const uint32_t RW = 336, RH = 256, W = 160, H = 64;
    const sim::isp::RawFrame pl = rawtoyuv_rig::scene_raw(RW, RH, 15000), pr = rawtoyuv_rig::scene_raw(RW, RH, 9000);
    struct Case {
        const char* name;
        bool twoD, provider;
        uint32_t othersHeld;
        MSP_ERROR_TYPE want;
        uint32_t clients;   // contexts that got a band
        uint32_t slot = MSP_NODE_STILL_STEREO_SLOT_MAIN;   // where the set's frames are
        MSP_ERROR_TYPE st = 99;
        uint32_t mainKinds = 99, rawKept = 0;
        int events = -1;
        uint8_t done[2] = {0, 0};
        uint32_t freeAfter = 0, clientsAfter = 0;
        std::vector<uint8_t> frame[2]{};
    } cases[] = {
        {"1-D", false, true, 0, 0, 0},
        {"2-D", true, true, 0, 0, 4},
        {"2-D without a provider", true, false, 0, MSP_ERROR_FAIL, 0},
        {"2-D with one context free", true, true, 3, MSP_ERROR_FAIL, 1},
        // The capture pipe's port-2 views are in the second slots, its main
        // slots empty: the pictures go there, the main slots stay empty.
        {"2-D in the second slots", true, true, 0, 0, 4, MSP_NODE_STILL_STEREO_SLOT_SECOND},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2c_test::FwBoard b;
        b.run([&] {
            MSP_BTE_resetForTest_P();
            std::unique_ptr<StereoNode> n(new StereoNode);
            if (c.provider) {
                ASSERT_EQ(MSP_BTE_CreateAndOpen(&n->region.hBte), 0u);
            }
            MSP_BTE_CTRL_TYPE held[4]{};
            for (uint32_t k = 0; k < c.othersHeld; ++k)
                ASSERT_EQ(MSP_control(n->region.hBte, MSP_BTE_RESERVE, &held[k]), 0u);
            ASSERT_EQ(n->open_stereo(RW, RH, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000,
                                     "MSP.NODE.POSTVIEW_STEREO", 2),
                      0u);
            BUFMGR_FRAME* out[2] = {nullptr, nullptr};
            uint8_t* y[2];
            uint8_t* uv[2];
            uint32_t ys = W, uvs = W;
            for (uint32_t k = 0; k < 2; ++k) {
                if (c.twoD) {
                    out[k] = BufMgr_NewFrameRecord(2, W, H, W, 32);
                    ASSERT_NE(out[k], nullptr);
                    out[k]->b2D = 1;
                    out[k]->nStride = W;
                    out[k]->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x60000000u + 0x1000u * k));
                    out[k]->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(0x68000000u + 0x1000u * k));
                    ys = 16384, uvs = 32768;
                } else {
                    out[k] = n->frame(2, W, H);
                    ASSERT_NE(out[k], nullptr);
                }
                y[k] = out[k]->pPlane[0], uv[k] = out[k]->pPlane[1];
                for (uint32_t r = 0; r < H; ++r) memset(y[k] + size_t(r) * ys, 0x55, W);
                for (uint32_t r = 0; r < H / 2; ++r) memset(uv[k] + size_t(r) * uvs, 0x55, W);
                out[k]->nXOffset = out[k]->nYOffset = 0, out[k]->nValidWidth = W, out[k]->nValidHeight = H;
            }
            BUFMGR_FRAME* raw[2] = {n->raw_frame(RW, RH, pl.pixels), n->raw_frame(RW, RH, pr.pixels)};
            ASSERT_NE(raw[0], nullptr);
            ASSERT_NE(raw[1], nullptr);
            static UCWP_BUFFER_SET set;
            c.st = n->run2(set, raw[0], raw[1], out[0], out[1], c.slot);
            c.events = n->dataEvents;
            c.mainKinds = at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN).eKind + at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN + 1).eKind;
            auto* p = static_cast<MSP_NODE_STILL_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n->h)->pCompPrivate);
            for (uint32_t k = 0; k < 2; ++k) {
                c.done[k] = p->aView[k].tMap.nDone;
                for (uint32_t r = 0; r < H; ++r) c.frame[k].insert(c.frame[k].end(), y[k] + size_t(r) * ys, y[k] + size_t(r) * ys + W);
                for (uint32_t r = 0; r < H / 2; ++r)
                    c.frame[k].insert(c.frame[k].end(), uv[k] + size_t(r) * uvs, uv[k] + size_t(r) * uvs + W);
            }
            // The postview leaves the raw frames in their slots for the
            // raw-to-YUV pass after it.
            for (uint32_t k = 0; k < 2; ++k) {
                c.rawKept += at(set, MSP_NODE_STILL_STEREO_SLOT_RAW + k).pData == raw[k];
                BufMgr_ReleaseFrame(raw[k], &n->region.tAlloc);
                VKMM_OSAL_Free(raw[k]);
            }
            for (uint32_t k = 0; k < c.othersHeld; ++k) MSP_control(n->region.hBte, MSP_BTE_RELEASE, &held[k]);
            if (c.provider)
                for (uint8_t k = 0; k < BTE_NUM_CONTEXTS; ++k) {
                    BTE_CONTEXT q{};
                    q.id = k;
                    ASSERT_EQ(MSP_query(n->region.hBte, 0, &q), 0u);
                    c.freeAfter += q.free;
                    if (q.clientAddress) ++c.clientsAfter;
                }
            for (BUFMGR_FRAME* f : out) {
                if (!c.twoD) BufMgr_ReleaseFrame(f, &n->region.tAlloc);
                VKMM_OSAL_Free(f);
            }
            MSP_control(n->h, MSP_INC_CMD_STOP, &n->ctx);
            MSP_deInit(n->h);
            if (n->region.hBte) {
                static_cast<MSP_COMPONENT_TYPE*>(n->region.hBte)->close(n->region.hBte);
                MSP_deInit(n->region.hBte);
            }
        });
        ASSERT_EQ(c.st, c.want) << b.console();
        EXPECT_EQ(c.events, c.want == MSP_ERROR_NONE ? 1 : 0);
        if (c.provider) {
            EXPECT_EQ(c.freeAfter, BTE_NUM_CONTEXTS) << "every context free again";
        }
        EXPECT_EQ(c.clientsAfter, c.clients);
        EXPECT_EQ(c.rawKept, 2u) << "both raw frames left in their slots";
        if (c.slot == MSP_NODE_STILL_STEREO_SLOT_SECOND) {
            EXPECT_EQ(c.mainKinds, 0u) << "the main slots stay empty";
        }
        for (uint32_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k ? "right" : "left");
            if (c.want == MSP_ERROR_NONE && c.twoD) {
                EXPECT_EQ(c.done[k], ISS_TILED_STOPPED | ISS_TILED_FLUSHED | ISS_TILED_RELEASED);
            }
            if (c.want != MSP_ERROR_NONE) {
                EXPECT_EQ(std::count(c.frame[k].begin(), c.frame[k].end(), 0x55), long(c.frame[k].size())) << "untouched";
            }
        }
    }
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(cases[0].frame[k].size(), size_t(W) * H * 3 / 2);
        EXPECT_GT(*std::max_element(cases[0].frame[k].begin(), cases[0].frame[k].begin() + W * H), 0x55) << "a picture";
        EXPECT_EQ(cases[0].frame[k][W - 1], 0) << "the border right of it";
        EXPECT_TRUE(cases[1].frame[k] == cases[0].frame[k]) << (k ? "right" : "left") << ": the tiled frame as the 1-D one";
        EXPECT_TRUE(cases[4].frame[k] == cases[0].frame[k]) << (k ? "right" : "left") << ": in the second slot the same";
    }
    EXPECT_FALSE(cases[0].frame[0] == cases[0].frame[1]);
}

// The right camera's pass never ends (its raw frame cannot be read), for
// either node: it is given up after 1000 to 1100 ms of board time, both
// inputs stay in their slots, no event is raised, nothing is kept, and the
// next capture is served.
TEST(StereoRawToYuvPass, ARightPassThatNeverEndsIsGivenUp) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    for (const char* name : {"MSP.NODE.RAWTOYUV_STEREO", "MSP.NODE.POSTVIEW_STEREO"}) {
        SCOPED_TRACE(name);
        const bool postview = strcmp(name, "MSP.NODE.POSTVIEW_STEREO") == 0;
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE stuck = 0, next = 99;
        uint64_t waitedMs = 0;
        int eventsStuck = -1, eventsNext = -1;
        bool kept = false;
        int64_t heapLeft = -1;
        b.run([&] {
            std::unique_ptr<StereoNode> n(new StereoNode);
            // The postview writes into the set's frames, which take the arena's default-heap region.
            ASSERT_EQ(postview ? n->open_stereo(RW, RH, reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)),
                                                0x1000000, name, 2)
                               : n->open_stereo(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000,
                                                name, 0),
                      0u);
            BUFMGR_FRAME* out[2] = {nullptr, nullptr};
            if (postview) {
                for (BUFMGR_FRAME*& f : out) ASSERT_NE(f = n->frame(2, 1280 + 64, 960 + 16), nullptr);
            }
            static UCWP_BUFFER_SET set;
            const uint32_t before = VKMM_OSAL_GetMemUsage();
            BUFMGR_FRAME* raw[2] = {n->raw_frame(RW, RH, picture.pixels), n->raw_frame(RW, RH, picture.pixels)};
            ASSERT_NE(raw[1], nullptr);
            uint8_t* plane = raw[1]->pPlane[0];
            raw[1]->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x9FF00000u));
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            stuck = n->run2(set, raw[0], raw[1], out[0], out[1]);
            waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            raw[1]->pPlane[0] = plane;
            eventsStuck = n->dataEvents;
            kept = at(set, MSP_NODE_STILL_STEREO_SLOT_RAW).pData == raw[0] &&
                   at(set, MSP_NODE_STILL_STEREO_SLOT_RAW + 1).pData == raw[1];
            for (BUFMGR_FRAME* f : raw) {
                BufMgr_ReleaseFrame(f, &n->region.tAlloc);
                VKMM_OSAL_Free(f);
            }
            heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
            BUFMGR_FRAME* again[2] = {n->raw_frame(RW, RH, picture.pixels), n->raw_frame(RW, RH, picture.pixels)};
            next = n->run2(set, again[0], again[1], out[0], out[1]);
            eventsNext = n->dataEvents;
            for (int k = 0; k < 2; ++k)
                if (auto* f = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k).pData)) {
                    BufMgr_ReleaseFrame(f, &n->region.tAlloc);
                    VKMM_OSAL_Free(f);
                }
            MSP_deInit(n->h);
        });
        EXPECT_NE(stuck, 0u);
        EXPECT_GE(waitedMs, 1000u);
        EXPECT_LT(waitedMs, 1100u);
        EXPECT_EQ(eventsStuck, 0);
        EXPECT_TRUE(kept) << "both inputs left in their slots";
        EXPECT_EQ(heapLeft, 0) << "bytes the given-up capture kept";
        EXPECT_NE(b.console().find("Two-camera pass of camera 1 not completed in time"), std::string::npos)
            << b.console();
        EXPECT_EQ(next, 0u) << b.console();
        EXPECT_EQ(eventsNext, 1);
    }
}

// The right camera's picture takes the memory the left camera's raw frame
// gave back: with room beside both raw frames for one picture only (as in
// the capture pipe's pools, two raw frames and one capture-sized picture),
// both pictures are made, each its camera's own conversion, and the heap
// comes back whole.
TEST(StereoRawToYuvPass, TheRightPictureTakesTheRoomTheLeftRawFrameGaveBack) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame pl = rawtoyuv_rig::scene_raw(RW, RH, 15000), pr = rawtoyuv_rig::scene_raw(RW, RH, 9000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st = 99;
    int dataEvents = -1;
    int64_t heapLeft = -1;
    uint32_t room = 0;
    std::vector<uint8_t> nodeY[2], drvY[2], drvC[2], nodeC[2];
    b.run([&] {
        std::unique_ptr<StereoNode> n(new StereoNode);
        ASSERT_EQ(n->open_stereo(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000,
                                 "MSP.NODE.RAWTOYUV_STEREO", 0),
                  0u);
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        BUFMGR_FRAME* raw[2] = {n->raw_frame(RW, RH, pl.pixels), n->raw_frame(RW, RH, pr.pixels)};
        ASSERT_NE(raw[0], nullptr);
        ASSERT_NE(raw[1], nullptr);
        const uint32_t pitch = raw[0]->nStride / 2;
        std::vector<uint8_t> keep[2];
        for (int k = 0; k < 2; ++k) keep[k].assign(raw[k]->pPlane[0], raw[k]->pPlane[0] + size_t(raw[k]->nStride) * RH);
        // The largest block the heap still gives, then a filler that leaves
        // one picture and a little more (less than a second picture) free.
        uint32_t lo = 0, hi = 0x300000;
        while (hi - lo > 64) {
            const uint32_t mid = (lo + hi) / 2;
            void* t = VKMM_OSAL_Malloc(mid, 1, 32, 0, n->heap);
            if (t) VKMM_OSAL_Free(t), lo = mid;
            else hi = mid;
        }
        const uint32_t picture = W * H * 3 / 2, slack = 16384;
        ASSERT_GT(lo, picture + slack);
        void* filler = VKMM_OSAL_Malloc(lo - picture - slack, 1, 32, 0, n->heap);
        ASSERT_NE(filler, nullptr);
        room = picture + slack;
        static UCWP_BUFFER_SET set;
        st = n->run2(set, raw[0], raw[1]);
        dataEvents = n->dataEvents;
        for (int k = 0; k < 2; ++k) {
            auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_STILL_STEREO_SLOT_MAIN + k).pData);
            if (st == 0 && out) {
                nodeY[k].assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * H);
                nodeC[k].assign(out->pPlane[1], out->pPlane[1] + size_t(out->nStride) * H / 2);
                BufMgr_ReleaseFrame(out, &n->region.tAlloc);
                VKMM_OSAL_Free(out);
            }
        }
        VKMM_OSAL_Free(filler);
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        MSP_deInit(n->h);
        n->masks();
        driver_pass(n->heap, keep[0], RW, RH, pitch, W, H, &n->owner.tIspParams, drvY[0], drvC[0]);
        driver_pass(n->heap, keep[1], RW, RH, pitch, W, H, &n->owner.tIspParams2, drvY[1], drvC[1]);
    });
    ASSERT_EQ(st, 0u) << "room for " << room << " bytes beside the raw frames\n" << b.console();
    EXPECT_EQ(dataEvents, 1);
    EXPECT_EQ(heapLeft, 0) << "bytes of the inputs or the captures left on the heap";
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "right" : "left");
        ASSERT_EQ(nodeY[k].size(), drvY[k].size());
        EXPECT_TRUE(nodeY[k] == drvY[k]);
        EXPECT_TRUE(nodeC[k] == drvC[k]);
    }
}

// Init to deInit through the registry, both nodes: the heap as it was.
TEST(StereoStillNodes, InitToDeInitLeavesTheHeapAsItWas) {
    i2c_test::FwBoard b;
    int64_t left[2] = {-1, -1};
    MSP_ERROR_TYPE st[2] = {99, 99};
    const char* names[2] = {"MSP.NODE.RAWTOYUV_STEREO", "MSP.NODE.POSTVIEW_STEREO"};
    b.run([&] {
        for (int k = 0; k < 2; ++k) {
            const uint32_t before = VKMM_OSAL_GetMemUsage();
            MSP_HANDLE h = nullptr;
            st[k] = MSP_init(&h, names[k], MSP_PROFILE_REMOTE, nullptr);
            if (st[k] == 0) MSP_deInit(h);
            left[k] = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        }
    });
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(st[k], 0u) << b.console();
        EXPECT_EQ(left[k], 0);
    }
}

}  // namespace
