// "MSP.NODE.RAWTOYUV": the choice of the pass's outputs, table by table,
// and one pass on the board's ISP model against the ISP driver's own memory
// pass of the same raw frame with the same settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/scene.h"
#include "fake_platform.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

TEST(RawToYuvChoice, OutputsOfEachConfiguration) {
    struct Case {
        const char* what;
        MSP_NODE_RAWTOYUV_CHOICE_IN in;
        uint8_t ownMain, mainFormat, secondFormat;
        uint32_t mainStride, secondStride0, secondStride1;
        uint8_t mode, unexpected;
    } cases[] = {
        {"capture 24, main byte 0, packing clear: NV12", {24, 0, 0, 0, 0, 0, 0, 0, 19, 0, 640, 0}, 1, 2, 0, 640, 0, 0, 6, 0},
        {"capture 24, a packing switch: 4:2:2", {24, 0, 1, 0, 0, 0, 0, 0, 19, 0, 640, 0}, 1, 13, 0, 1280, 0, 0, 6, 0},
        {"capture 24, main byte 13", {24, 13, 0, 0, 0, 0, 0, 0, 19, 0, 100, 0}, 1, 13, 0, 224, 0, 0, 6, 0},
        {"second 24 without capture 24: none", {2, 0, 0, 0, 24, 0, 0, 0, 19, 0, 640, 160}, 1, 2, 0, 640, 0, 0, 6, 0},
        {"second 24 with capture 24: NV12", {24, 0, 0, 0, 24, 0, 0, 0, 19, 0, 640, 160}, 1, 2, 2, 640, 160, 160, 6, 0},
        {"tiled NV12 second", {2, 0, 0, 0, 2, 0, 1, 0, 19, 0, 640, 160}, 1, 2, 2, 640, 16384, 32768, 6, 0},
        {"tiled 4:2:2 second", {2, 0, 0, 0, 13, 0, 1, 0, 19, 0, 640, 160}, 1, 2, 13, 640, 32768, 32768, 6, 0},
        {"capture 19 drops a second of another format", {19, 0, 0, 0, 2, 0, 0, 0, 19, 0, 640, 160}, 1, 19, 0, 1280, 0, 0, 6, 0},
        {"the owner slot's owner uses the set's frame", {2, 0, 0, 0, 0, 0, 0, 1, 19, 0, 640, 0}, 0, 2, 0, 640, 0, 0, 6, 0},
        {"sensor type 18", {2, 0, 0, 0, 0, 0, 0, 0, 18, 0, 640, 0}, 1, 2, 0, 640, 0, 0, 4, 0},
        {"sensor type 7 is traced, taken as 19", {2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 640, 0}, 1, 2, 0, 640, 0, 0, 6, 1},
        {"the second hold switch", {2, 0, 0, 0, 0, 0, 0, 0, 19, 1, 640, 0}, 1, 2, 0, 640, 0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSP_NODE_RAWTOYUV_CHOICE o;
        MSP_NODE_RAWTOYUV_Choose(&c.in, &o);
        EXPECT_EQ(o.bOwnMain, c.ownMain);
        EXPECT_EQ(o.nMainFormat, c.mainFormat);
        EXPECT_EQ(o.nSecondFormat, c.secondFormat);
        EXPECT_EQ(o.aMainStride[0], c.mainStride);
        if (c.secondFormat) {
            EXPECT_EQ(o.aSecondStride[0], c.secondStride0);
            EXPECT_EQ(o.aSecondStride[1], c.secondStride1);
        }
        EXPECT_EQ(o.nSensorMode, c.mode);
        EXPECT_EQ(o.bUnexpectedSensor, c.unexpected);
    }
}

const uint32_t kSlots[MSP_NODE_RAWTOYUV_SLOTS] = {0x00, 0x08, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}
MSP_ERROR_TYPE keep(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
    return MSP_ERROR_NONE;
}

// A 336 x 256 raw frame to a 320 x 240 NV12 capture, through the node and
// through the driver's own pass with a request made here.
TEST(RawToYuvPass, TheNodesPictureIsTheDriversConversion) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    sim::camera::Scene scene;
    sim::camera::SensorGeometry g;
    g.array_width = g.width = RW;
    g.array_height = g.height = RH;
    sim::camera::Exposure e;
    e.exposure_us = 15000;
    sim::isp::RawFrame picture = scene.render(g, e);
    for (uint16_t& v : picture.pixels) v = std::min<uint16_t>(v, 1023);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE cfg = 99, st = 99;
    int dataEvents = 0;
    uint32_t rawKind = 99, mainKind = 0, mainFormat = 0;
    std::vector<uint8_t> nodeY, nodeC, drvY, drvC;
    b.run([&] {
        static FRAME_MEMORY_REGION region;
        memset(&region, 0, sizeof region);
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        Thalos_IHeap* heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000);
        region.tAlloc.hHeap = heap;
        static std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        const uint32_t fmt = 24;
        memcpy(&sys[SYS_CONFIG_PORT5_FRAME_FORMAT], &fmt, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_WIDTH], &W, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_HEIGHT], &H, 4);
        static OWNER_DATA owner;
        memset(&owner, 0, sizeof owner);
        owner.pSysConfig = sys.data();
        // The capture's ISP settings: white balance at unit gains and the
        // RGB-to-YUV matrix.
        static uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
        static IPIPE_WB_SETTINGS wb{wbOff, wbGain};
        static int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
        static IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
        owner.tIspParams.whiteBalance = &wb;
        owner.tIspParams.rgb2yuv = &rgb2yuv;
        owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
        MSP_HANDLE h = nullptr;
        MSP_APPCBPARAM_TYPE cb{&dataEvents, keep};
        ASSERT_EQ(MSP_init(&h, "MSP.NODE.RAWTOYUV", MSP_PROFILE_REMOTE, &cb), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = const_cast<uint32_t*>(kSlots);
        ASSERT_EQ(c->open(h, &ctx), 0u);
        MSP_NODE_CAPTURE_START start{&owner, &region, heap};
        MSP_NODE_RAWTOYUV_START rs{&start, 0, 0};
        ctx.pArg = &rs;
        ASSERT_EQ(MSP_control(h, MSP_INC_CMD_START, &ctx), 0u);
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
        const uint32_t rawAddr = uint32_t(uintptr_t(raw->pPlane[0])), rawPitch = raw->nStride / 2;
        static UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
        // The raw frame stays readable for the driver's own pass: the node
        // releases the record, this copy keeps the pixels.
        std::vector<uint8_t> keepRaw(raw->pPlane[0], raw->pPlane[0] + size_t(raw->nStride) * RH);
        cfg = c->config(h, 0, &set);
        st = c->process(h, &set, 0);
        rawKind = at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).eKind;
        mainKind = at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).eKind;
        auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData);
        if (st == 0 && out) {
            mainFormat = out->eFormat;
            nodeY.assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * H);
            nodeC.assign(out->pPlane[1], out->pPlane[1] + size_t(out->nStride) * H / 2);
        }
        MSP_deInit(h);
        // The driver's own pass of the same frame with the same settings.
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(keepRaw.size(), 1, 32, 0, heap));
        memcpy(in, keepRaw.data(), keepRaw.size());
        auto* y = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, heap));
        auto* uv = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H / 2, 1, 32, 0, heap));
        MSP_HANDLE isp = nullptr;
        ASSERT_EQ(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
        ASSERT_EQ(MSP_control(isp, 0, nullptr), 0u);
        static ISP_PIPE_REQUEST r;
        memset(&r, 0, sizeof r);
        r.inPitch = rawPitch, r.inWidth = RW, r.inHeight = RH;
        r.zoomH = r.zoomV = 0x10000;
        r.clockScale = 1000;
        r.aFormat = uint8_t(Tools_GetAibhFormatType(2)), r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
        r.memInput = 1;
        r.settings = &owner.tIspParams;
        ISP_PIPE_REQUEST* rp = &r;
        static ISP_FRAME_REQUEST fr;
        fr = ISP_FRAME_REQUEST{uint32_t(uintptr_t(in)), uint32_t(uintptr_t(y)), 0, uint32_t(uintptr_t(uv)), 0, 1, 0};
        ISP_PROCESS_REQUEST go{3, &fr};
        EXPECT_EQ(MSP_config(isp, 11, &rp), 0u);
        EXPECT_EQ(MSP_process(isp, &go, 0), 0u);
        VKMM_OSAL_SleepTask(100);
        ISP_PROCESS_REQUEST end{2, nullptr};
        MSP_process(isp, &end, 0);
        drvY.assign(y, y + W * H);
        drvC.assign(uv, uv + W * H / 2);
        MSP_control(isp, 4, nullptr);
        MSP_deInit(isp);
        (void)rawAddr;
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(rawKind, 0u);
    EXPECT_EQ(mainKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(mainFormat, 2u);
    EXPECT_EQ(dataEvents, 1);
    ASSERT_EQ(nodeY.size(), drvY.size());
    EXPECT_TRUE(nodeY == drvY);
    EXPECT_TRUE(nodeC == drvC);
    // A picture, not an empty buffer.
    EXPECT_GT(*std::max_element(nodeY.begin(), nodeY.end()), 0);
}

}  // namespace
