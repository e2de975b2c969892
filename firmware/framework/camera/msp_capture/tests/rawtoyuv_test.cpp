// "MSP.NODE.RAWTOYUV": the choice of the pass's outputs, table by table,
// the set's second frame in the pass request, and passes on the board's ISP
// model against the ISP driver's own memory pass of the same raw frame with
// the same settings (one output, and the capture with a second output).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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
#include "rawtoyuv_rig.h"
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

using rawtoyuv_rig::at;

// A 336 x 256 raw frame to a 320 x 240 NV12 capture, through the node and
// through the driver's own pass with a request made here, for a set
// without a copy of the owner data (the component's ISP settings serve)
// and for one with a copy that holds the capture's settings while the
// component's record is what a released 3A provider left: a filter block
// whose tables are gone, its update bit set. The pass takes the copy's
// settings and its picture is the driver's conversion with them.
struct SettingsCase {
    const char* name;
    bool copy;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
class RawToYuvSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RawToYuvSettings, TheNodesPictureIsTheDriversConversion) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE cfg = 99, st = 99;
    int dataEvents = 0;
    uint32_t rawKind = 99, mainKind = 0, mainFormat = 0;
    std::vector<uint8_t> nodeY, nodeC, drvY, drvC;
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000), 0u);
        Thalos_IHeap* heap = n->heap;
        OWNER_DATA& owner = n->owner;
        MSP_HANDLE h = n->h;
        BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
        ASSERT_NE(raw, nullptr);
        const uint32_t rawAddr = uint32_t(uintptr_t(raw->pPlane[0])), rawPitch = raw->nStride / 2;
        static UCWP_BUFFER_SET set;
        // The raw frame stays readable for the driver's own pass: the node
        // releases the record, this copy keeps the pixels.
        std::vector<uint8_t> keepRaw(raw->pPlane[0], raw->pPlane[0] + size_t(raw->nStride) * RH);
        // The capture's settings: the rig's, in the set's copy when there
        // is one; the component's record then points at a filter block
        // without tables.
        static OWNER_DATA copy;
        static IPIPE_FILTER8_SETTINGS gone;
        OWNER_DATA* used = &owner;
        if (GetParam().copy) {
            copy = owner;
            used = &copy;
            gone = IPIPE_FILTER8_SETTINGS{};
            owner.tIspParams.filter1 = &gone;
            owner.tIspParams.ipipeMask |= 1u << 2;
        }
        st = n->run(set, raw, &cfg, nullptr, GetParam().copy ? &copy : nullptr);
        dataEvents = n->dataEvents;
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
        r.settings = &used->tIspParams;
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

INSTANTIATE_TEST_SUITE_P(Sets, RawToYuvSettings,
                         ::testing::Values(SettingsCase{"ComponentRecord", false},
                                           SettingsCase{"SetCopyOverAReleasedProvidersRecord", true}),
                         [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Captures of a raw frame (format 19) and of a 4:2:2 input (format 23):
// the pass asks the ISP for 4:2:2 input only for the second, and each
// input frame is released exactly once (the heap back where it was once
// the capture is released too, no corrupted-block trace).
// Stop gives the work buffer back to the start record's small heap: the use
// case deletes that heap when its pipes are stopped, before the nodes are
// de-initialised, so a buffer kept to deInit was freed into a heap already
// gone. A second start takes a buffer again.
TEST(RawToYuvPass, StopGivesTheWorkBufferBackToTheSmallHeap) {
    for (const char* name : {"MSP.NODE.RAWTOYUV", "MSP.NODE.POSTVIEW"}) {
        SCOPED_TRACE(name);
        size_t started = 0, stopped = 0, again = 0, stoppedAgain = 0;
        MSP_ERROR_TYPE restart = 99;
        i2c_test::FwBoard b;
        b.run([&] {
            std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
            ASSERT_EQ(n->open(320, 240, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x100000, name), 0u);
            auto freeBytes = [&] {
                Thalos_HeapStats st{};
                Thalos_MemGetStats(n->heap, &st);
                return st.totalFreeSize;
            };
            started = freeBytes();
            MSP_control(n->h, MSP_INC_CMD_STOP, nullptr);
            stopped = freeBytes();
            restart = MSP_control(n->h, MSP_INC_CMD_START, &n->ctx);
            again = freeBytes();
            MSP_control(n->h, MSP_INC_CMD_STOP, nullptr);
            stoppedAgain = freeBytes();
            // As the use case ends: its small heap goes, then the node.
            Thalos_HeapMemDelete(&n->heap);
            MSP_deInit(n->h);
        });
        EXPECT_GE(stopped, started + MSP_NODE_CAPTURE_FILTER_BYTES) << "the work buffer given back at stop";
        EXPECT_EQ(restart, 0u);
        EXPECT_EQ(again, started);
        EXPECT_EQ(stoppedAgain, stopped);
        EXPECT_EQ(b.console().find("rror"), std::string::npos) << b.console();
    }
}

// The set's second frame in the pass request the node's config makes: a
// 1-D frame at its own line length, a frame in 2-D memory at its
// containers' strides whatever its width (NV12 16384 and 32768, 4:2:2
// 32768), none beside a raw capture (format 19), and none without one.
TEST(RawToYuvPass, TheSetsSecondFrameInThePassRequest) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    struct Case {
        const char* what;
        bool second;
        uint8_t format, twoD;
        uint32_t width, captureFormat;
        uint8_t wantFormat;  // the format whose ISP code the request carries (0: no second output)
        uint32_t pitch, chromaPitch;
    } cases[] = {
        {"no second frame", false, 0, 0, 0, 24, 0, 0, 0},
        {"1-D NV12, 160 wide", true, 2, 0, 160, 24, 2, 160, 160},
        {"1-D 4:2:2, 100 wide", true, 13, 0, 100, 24, 13, 224, 224},
        {"2-D NV12, 160 wide", true, 2, 1, 160, 24, 2, 16384, 32768},
        {"2-D NV12, 1000 wide", true, 2, 1, 1000, 24, 2, 16384, 32768},
        {"2-D 4:2:2", true, 13, 1, 160, 24, 13, 32768, 32768},
        {"NV12 beside a raw capture", true, 2, 0, 160, 19, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i2c_test::FwBoard b;
        MSP_ERROR_TYPE cfg = 99;
        ISP_PIPE_REQUEST got{};
        b.run([&] {
            std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
            ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000), 0u);
            memcpy(&n->sys[SYS_CONFIG_PORT5_FRAME_FORMAT], &c.captureFormat, 4);
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            // The second frame's record only: config reads no pixel.
            BUFMGR_FRAME* second = c.second ? BufMgr_NewFrameRecord(c.format, c.width, c.width * 3 / 4, c.width, 32)
                                            : nullptr;
            if (second) {
                second->nValidWidth = c.width, second->nValidHeight = c.width * 3 / 4;
                second->nStride = c.format == 2 ? c.width : 2 * c.width;
                second->b2D = c.twoD;
                second->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(c.twoD ? 0x60000000u : 0x1000u));
                if (c.format == 2) second->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(0x68000000u));
            }
            static UCWP_BUFFER_SET set;
            memset(&set, 0, sizeof set);
            at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &n->owner};
            at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
            if (second) at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND) = {UCWP_ENTRY_OMX_FRAME, second};
            auto* h = static_cast<MSP_COMPONENT_TYPE*>(n->h);
            cfg = h->config(n->h, 0, &set);
            got = static_cast<MSP_NODE_RAWTOYUV_PRIVATE*>(h->pCompPrivate)->tPass;
            if (second) VKMM_OSAL_Free(second);
            BufMgr_ReleaseFrame(raw, &n->region.tAlloc);
            VKMM_OSAL_Free(raw);
            MSP_deInit(n->h);
        });
        ASSERT_EQ(cfg, 0u) << b.console();
        EXPECT_EQ(got.bFormat, c.wantFormat ? uint8_t(Tools_GetAibhFormatType(c.wantFormat)) : 0u);
        EXPECT_EQ(got.bPitch, c.pitch);
        EXPECT_EQ(got.bChromaPitch, c.chromaPitch);
        if (c.wantFormat) {
            EXPECT_EQ(got.bWidth, c.width);
            EXPECT_EQ(got.bHeight, c.width * 3 / 4);
        }
        // The main output is the capture whatever the second.
        EXPECT_EQ(got.aWidth, W);
        EXPECT_EQ(got.aHeight, H);
    }
}

// A capture with a second output in the set (160 x 120 NV12): one pass
// writes the capture and the second picture, each equal to the driver's
// own two-output pass of the same raw frame with the same settings; the
// second frame stays in its slot.
TEST(RawToYuvPass, ASecondOutputIsTheDriversTwoOutputPass) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240, W2 = 160, H2 = 120;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE cfg = 99, st = 99;
    bool secondKept = false;
    std::vector<uint8_t> nodeY, nodeC, node2Y, node2C, drvY, drvC, drv2Y, drv2C;
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000), 0u);
        BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
        ASSERT_NE(raw, nullptr);
        BUFMGR_FRAME* second = n->frame(2, W2, H2);
        ASSERT_NE(second, nullptr);
        memset(second->pPlane[0], 0x55, size_t(second->nStride) * H2);
        memset(second->pPlane[1], 0x55, size_t(second->nStride) * H2 / 2);
        const uint32_t rawPitch = raw->nStride / 2;
        std::vector<uint8_t> keepRaw(raw->pPlane[0], raw->pPlane[0] + size_t(raw->nStride) * RH);
        static UCWP_BUFFER_SET set;
        st = n->run(set, raw, &cfg, nullptr, nullptr, second);
        secondKept = at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND).pData == second;
        auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData);
        if (st == 0 && out) {
            nodeY.assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * H);
            nodeC.assign(out->pPlane[1], out->pPlane[1] + size_t(out->nStride) * H / 2);
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        node2Y.assign(second->pPlane[0], second->pPlane[0] + size_t(W2) * H2);
        node2C.assign(second->pPlane[1], second->pPlane[1] + size_t(W2) * H2 / 2);
        BufMgr_ReleaseFrame(second, &n->region.tAlloc);
        VKMM_OSAL_Free(second);
        MSP_deInit(n->h);
        // The driver's own pass with both outputs.
        Thalos_IHeap* heap = n->heap;
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(keepRaw.size(), 1, 32, 0, heap));
        memcpy(in, keepRaw.data(), keepRaw.size());
        auto* y = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H, 1, 32, 0, heap));
        auto* uv = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W * H / 2, 1, 32, 0, heap));
        auto* y2 = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W2 * H2, 1, 32, 0, heap));
        auto* uv2 = static_cast<uint8_t*>(VKMM_OSAL_Malloc(W2 * H2 / 2, 1, 32, 0, heap));
        ASSERT_TRUE(in && y && uv && y2 && uv2);
        MSP_HANDLE isp = nullptr;
        ASSERT_EQ(MSP_init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
        ASSERT_EQ(MSP_control(isp, 0, nullptr), 0u);
        static ISP_PIPE_REQUEST r;
        memset(&r, 0, sizeof r);
        r.inPitch = rawPitch, r.inWidth = RW, r.inHeight = RH;
        r.zoomH = r.zoomV = 0x10000;
        r.clockScale = 1000;
        r.aFormat = uint8_t(Tools_GetAibhFormatType(2)), r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
        r.bFormat = uint8_t(Tools_GetAibhFormatType(2)), r.bWidth = W2, r.bHeight = H2, r.bPitch = W2,
        r.bChromaPitch = W2;
        r.memInput = 1;
        r.settings = &n->owner.tIspParams;
        ISP_PIPE_REQUEST* rp = &r;
        static ISP_FRAME_REQUEST fr;
        fr = ISP_FRAME_REQUEST{uint32_t(uintptr_t(in)),  uint32_t(uintptr_t(y)),   uint32_t(uintptr_t(y2)),
                               uint32_t(uintptr_t(uv)),  uint32_t(uintptr_t(uv2)), 1, 0};
        ISP_PROCESS_REQUEST go{3, &fr};
        EXPECT_EQ(MSP_config(isp, 11, &rp), 0u);
        EXPECT_EQ(MSP_process(isp, &go, 0), 0u);
        VKMM_OSAL_SleepTask(100);
        ISP_PROCESS_REQUEST end{2, nullptr};
        MSP_process(isp, &end, 0);
        drvY.assign(y, y + W * H);
        drvC.assign(uv, uv + W * H / 2);
        drv2Y.assign(y2, y2 + W2 * H2);
        drv2C.assign(uv2, uv2 + W2 * H2 / 2);
        MSP_control(isp, 4, nullptr);
        MSP_deInit(isp);
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_TRUE(secondKept);
    ASSERT_EQ(nodeY.size(), drvY.size());
    EXPECT_TRUE(nodeY == drvY);
    EXPECT_TRUE(nodeC == drvC);
    EXPECT_TRUE(node2Y == drv2Y);
    EXPECT_TRUE(node2C == drv2C);
    // A picture, not the buffer's old bytes.
    EXPECT_NE(std::count(node2Y.begin(), node2Y.end(), 0x55), ptrdiff_t(node2Y.size()));
    EXPECT_GT(*std::max_element(node2Y.begin(), node2Y.end()), 0);
}

TEST(RawToYuvPass, InputFormatsAndOneReleaseOfTheInput) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    struct Case {
        uint8_t format;
        uint8_t rawOption;
        MSP_ERROR_TYPE cfg = 99, st = 99;
        uint32_t gotOption = 99;
        int64_t heapLeft = -1;
        bool slotEmptied = false;
    } cases[] = {{19, 0}, {23, 2}};
    i2c_test::FwBoard b;
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000), 0u);
        auto* p = static_cast<MSP_NODE_RAWTOYUV_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(n->h)->pCompPrivate);
        static UCWP_BUFFER_SET set;
        for (Case& c : cases) {
            const uint32_t before = VKMM_OSAL_GetMemUsage();
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            raw->eFormat = c.format;
            c.st = n->run(set, raw, &c.cfg);
            c.gotOption = p->tPass.rawOption;
            c.slotEmptied = at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).pData == nullptr;
            if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData)) {
                BufMgr_ReleaseFrame(out, &n->region.tAlloc);
                VKMM_OSAL_Free(out);
            }
            c.heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        }
        MSP_deInit(n->h);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        EXPECT_EQ(c.cfg, 0u) << b.console();
        EXPECT_EQ(c.st, 0u) << b.console();
        EXPECT_EQ(c.gotOption, c.rawOption);
        EXPECT_TRUE(c.slotEmptied);
        EXPECT_EQ(c.heapLeft, 0) << "bytes of the input or the capture left on the heap";
    }
    EXPECT_EQ(b.console().find("Corrupted"), std::string::npos) << b.console();
}

// A pass whose end never comes (an input the ISP cannot read) is given up
// after 1000 ms of board time, by either node: the input stays in its slot,
// no event is raised, nothing is kept, and the next capture is served.
TEST(RawToYuvPass, APassThatNeverEndsIsGivenUpAndTheNextIsServed) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    for (const char* name : {"MSP.NODE.RAWTOYUV", "MSP.NODE.POSTVIEW"}) {
        SCOPED_TRACE(name);
        MSP_ERROR_TYPE stuck = 0, next = 99;
        uint64_t waitedMs = 0;
        int eventsStuck = -1, eventsNext = -1;
        bool kept = false;
        int64_t heapLeft = -1;
        i2c_test::FwBoard b;
        b.run([&] {
            std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
            // The postview writes an NV12 picture into the set's output frame.
            const bool postview = strcmp(name, "MSP.NODE.POSTVIEW") == 0;
            ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x300000, name,
                              postview ? 2 : 0),
                      0u);
            static UCWP_BUFFER_SET set;
            BUFMGR_FRAME* setOut = postview ? n->frame(2, 1280 + 64, 960) : nullptr;
            const uint32_t before = VKMM_OSAL_GetMemUsage();
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            uint8_t* plane = raw->pPlane[0];
            raw->pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x9FF00000u));
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            stuck = n->run(set, raw, nullptr, setOut);
            waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            raw->pPlane[0] = plane;
            eventsStuck = n->dataEvents;
            kept = at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).pData == raw;
            BufMgr_ReleaseFrame(raw, &n->region.tAlloc);
            VKMM_OSAL_Free(raw);
            heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
            BUFMGR_FRAME* again = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(again, nullptr);
            next = n->run(set, again, nullptr, setOut);
            eventsNext = n->dataEvents;
            // The postview leaves the raw frame to the raw-to-YUV pass.
            if (at(set, MSP_NODE_RAWTOYUV_SLOT_RAW).pData == again) {
                BufMgr_ReleaseFrame(again, &n->region.tAlloc);
                VKMM_OSAL_Free(again);
            }
            if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData)) {
                BufMgr_ReleaseFrame(out, &n->region.tAlloc);
                VKMM_OSAL_Free(out);
            }
            MSP_deInit(n->h);
        });
        EXPECT_NE(stuck, 0u);
        EXPECT_GE(waitedMs, 1000u);
        EXPECT_LT(waitedMs, 1100u);
        EXPECT_EQ(eventsStuck, 0);
        EXPECT_TRUE(kept) << "the input left in its slot";
        EXPECT_EQ(heapLeft, 0) << "bytes the given-up capture kept";
        EXPECT_NE(b.console().find("Raw-to-YUV pass not completed in time"), std::string::npos) << b.console();
        EXPECT_EQ(next, 0u) << b.console();
        EXPECT_EQ(eventsNext, 1);
    }
}

}  // namespace

namespace {

// The scene's grey card through a pass with the scene's neutral white
// balance (the black level taken off the raw frame, so the gains alone
// make the card neutral): U and V of the card at 128. Each gain must land
// on its own cell of the sensor's R, Gr, Gb, B arrangement; put on another
// cell, the card comes out coloured.
TEST(RawToYuvPass, TheNeutralWhiteBalanceGivesAGreyCard) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240;
    sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 8000);
    for (uint16_t& v : picture.pixels) v = v > sim::camera::Scene::kBlack ? v - sim::camera::Scene::kBlack : 0;
    uint32_t gains[4];
    sim::camera::Scene().neutral_gains_q9(gains);
    MSP_ERROR_TYPE cfg = 99, st = 99;
    std::vector<uint8_t> Y, C;
    i2c_test::FwBoard b;
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        for (int k = 0; k < 4; ++k) n->wbGain[k] = uint16_t(gains[k]);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000), 0u);
        BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
        ASSERT_NE(raw, nullptr);
        static UCWP_BUFFER_SET set;
        st = n->run(set, raw, &cfg);
        if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData)) {
            for (uint32_t y = 0; y < H; ++y)
                Y.insert(Y.end(), out->pPlane[0] + size_t(y) * out->nStride, out->pPlane[0] + size_t(y) * out->nStride + W);
            for (uint32_t y = 0; y < H / 2; ++y)
                C.insert(C.end(), out->pPlane[1] + size_t(y) * out->nStride, out->pPlane[1] + size_t(y) * out->nStride + W);
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        MSP_deInit(n->h);
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    ASSERT_EQ(Y.size(), size_t(W) * H);
    // The card's plain part, left of the centre cross.
    const uint32_t x0 = W * 27 / 100 / 2, x1 = W * 36 / 100 / 2, y0 = H * 44 / 100 / 2, y1 = H * 50 / 100 / 2;
    double y = 0, u = 0, v = 0;
    for (uint32_t r = y0; r < y1; ++r)
        for (uint32_t c = x0; c < x1; ++c) {
            y += (Y[2 * r * W + 2 * c] + Y[2 * r * W + 2 * c + 1] + Y[(2 * r + 1) * W + 2 * c] + Y[(2 * r + 1) * W + 2 * c + 1]) / 4.0;
            u += C[r * W + 2 * c];
            v += C[r * W + 2 * c + 1];
        }
    const double n = double(y1 - y0) * (x1 - x0);
    y /= n, u /= n, v /= n;
    EXPECT_GT(y, 40) << "the card's luma";
    EXPECT_LT(y, 235) << "the card's luma";
    EXPECT_NEAR(u, 128, 3) << "the card's U (Y " << y << ")";
    EXPECT_NEAR(v, 128, 3) << "the card's V (Y " << y << ")";
}

// A coded capture (port 5 JPEG) with a JPEG thumbnail on port 3: the pass
// writes the thumbnail, the main image at port 3's size, into a frame of
// the node's own in the thumbnail slot; the set's second frame (port 5's
// file buffer) is not written.
TEST(RawToYuvPass, ACodedCapturesThumbnailGoesIntoTheThumbnailSlot) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240, TW = 160, TH = 120;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 8000);
    MSP_ERROR_TYPE cfg = 99, st = 99;
    std::vector<uint8_t> Y, T, TC;
    uint32_t kind = 0, fmt = 0, tw = 0, th = 0, untouched = 0, fileBytes = 0;
    i2c_test::FwBoard b;
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        n->sys[SYS_CONFIG_PORT3_FRAME_FORMAT] = AIBH_FORMAT_JPEG;
        memcpy(&n->sys[SYS_CONFIG_PORT3_WIDTH], &TW, 4);
        memcpy(&n->sys[SYS_CONFIG_PORT3_HEIGHT], &TH, 4);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000), 0u);
        BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
        BUFMGR_FRAME* file = n->frame(AIBH_FORMAT_JPEG, 65536, 1);
        ASSERT_TRUE(raw && file);
        fileBytes = file->nStride * file->nHeight;
        memset(file->pPlane[0], 0x5A, fileBytes);
        static UCWP_BUFFER_SET set;
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &n->owner};
        at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
        at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND) = {UCWP_ENTRY_OMX_FRAME, file};
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(n->h);
        cfg = c->config(n->h, 0, &set);
        st = c->process(n->h, &set, 0);
        for (uint32_t i = 0; i < fileBytes; ++i) untouched += file->pPlane[0][i] == 0x5A;
        if (auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData)) {
            for (uint32_t y = 0; y < H; ++y)
                Y.insert(Y.end(), out->pPlane[0] + size_t(y) * out->nStride, out->pPlane[0] + size_t(y) * out->nStride + W);
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        kind = at(set, MSP_NODE_RAWTOYUV_SLOT_OWNED).eKind;
        if (auto* t = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_OWNED).pData)) {
            fmt = t->eFormat, tw = t->nValidWidth, th = t->nValidHeight;
            for (uint32_t y = 0; y < TH; ++y)
                T.insert(T.end(), t->pPlane[0] + size_t(y) * t->nStride, t->pPlane[0] + size_t(y) * t->nStride + TW);
            for (uint32_t y = 0; y < TH / 2; ++y)
                TC.insert(TC.end(), t->pPlane[1] + size_t(y) * t->nStride, t->pPlane[1] + size_t(y) * t->nStride + TW);
            BufMgr_ReleaseFrame(t, &n->region.tAlloc);
            VKMM_OSAL_Free(t);
        }
        BufMgr_ReleaseFrame(file, &n->region.tAlloc);
        VKMM_OSAL_Free(file);
        MSP_deInit(n->h);
    });
    ASSERT_EQ(cfg, 0u) << b.console();
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(untouched, fileBytes) << "port 5's file buffer was written";
    EXPECT_EQ(kind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(fmt, uint32_t(AIBH_FORMAT_NV12));
    EXPECT_EQ(tw, TW);
    EXPECT_EQ(th, TH);
    ASSERT_EQ(Y.size(), size_t(W) * H);
    ASSERT_EQ(T.size(), size_t(TW) * TH);
    // The thumbnail is the main image at half its size: each pixel against
    // the mean of its 2 x 2 block of the main image.
    double sq = 0;
    for (uint32_t y = 0; y < TH; ++y)
        for (uint32_t x = 0; x < TW; ++x) {
            const double m = (Y[2 * y * W + 2 * x] + Y[2 * y * W + 2 * x + 1] + Y[(2 * y + 1) * W + 2 * x] +
                              Y[(2 * y + 1) * W + 2 * x + 1]) / 4.0;
            const double d = T[size_t(y) * TW + x] - m;
            sq += d * d;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sq / (double(TW) * TH), 1e-9));
    EXPECT_GE(psnr, 28.0) << "the thumbnail's luma against the main image halved";
    double u = 0;
    for (size_t i = 0; i < TC.size(); i += 2) u += TC[i];
    EXPECT_GT(u / (TC.size() / 2), 60.0) << "the thumbnail's chroma is written";
}

}  // namespace

namespace {

// A coded capture whose port-5 frame a later node padded (the record's
// size the padded frame, its second size the picture's): the main output
// is a frame of the padded size with the picture at its origin, the same
// pixels as the capture of the picture's size, and margins right of it and
// below it that repeat its last column and its last line (NV12 chroma by
// Cb/Cr pairs and line pairs).
TEST(RawToYuvPass, APaddedFrameHoldsThePictureAndMarginsRepeatingItsEdges) {
    const uint32_t RW = 336, RH = 256, W = 320, H = 240, PW = 352, PH = 288;
    const sim::isp::RawFrame picture = rawtoyuv_rig::scene_raw(RW, RH, 15000);
    i2c_test::FwBoard b;
    MSP_ERROR_TYPE st[2] = {99, 99};
    uint32_t size[2][3] = {};  // valid width, height, stride
    std::vector<uint8_t> Y[2], C[2];
    b.run([&] {
        std::unique_ptr<rawtoyuv_rig::Node> n(new rawtoyuv_rig::Node);
        ASSERT_EQ(n->open(W, H, reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x800000), 0u);
        for (int k = 0; k < 2; ++k) {
            const uint32_t fw = k ? PW : W, fh = k ? PH : H;
            memcpy(&n->sys[SYS_CONFIG_PORT5_WIDTH], &fw, 4);
            memcpy(&n->sys[SYS_CONFIG_PORT5_HEIGHT], &fh, 4);
            memcpy(&n->sys[SYS_CONFIG_PORT5_WIDTH2], &W, 4);
            memcpy(&n->sys[SYS_CONFIG_PORT5_HEIGHT2], &H, 4);
            BUFMGR_FRAME* raw = n->raw_frame(RW, RH, picture.pixels);
            ASSERT_NE(raw, nullptr);
            static UCWP_BUFFER_SET set;
            st[k] = n->run(set, raw);
            auto* out = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN).pData);
            if (st[k] != 0 || !out) continue;
            size[k][0] = out->nValidWidth, size[k][1] = out->nValidHeight, size[k][2] = out->nStride;
            Y[k].assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * out->nValidHeight);
            C[k].assign(out->pPlane[1], out->pPlane[1] + size_t(out->nStride) * out->nValidHeight / 2);
            BufMgr_ReleaseFrame(out, &n->region.tAlloc);
            VKMM_OSAL_Free(out);
        }
        MSP_deInit(n->h);
    });
    ASSERT_EQ(st[0], 0u) << b.console();
    ASSERT_EQ(st[1], 0u) << b.console();
    EXPECT_EQ(size[0][0], W);
    EXPECT_EQ(size[0][1], H);
    ASSERT_EQ(size[1][0], PW);
    ASSERT_EQ(size[1][1], PH);
    const uint32_t S0 = size[0][2], S = size[1][2];
    ASSERT_GE(S, PW);
    size_t picture_differs = 0, right = 0, below = 0;
    for (uint32_t y = 0; y < PH; ++y)
        for (uint32_t x = 0; x < PW; ++x) {
            const uint8_t v = Y[1][size_t(y) * S + x];
            if (y < H && x < W) picture_differs += v != Y[0][size_t(y) * S0 + x];
            else if (y < H) right += v != Y[0][size_t(y) * S0 + W - 1];
            else below += v != Y[1][size_t(H - 1) * S + x];
        }
    for (uint32_t y = 0; y < PH / 2; ++y)
        for (uint32_t x = 0; x < PW; ++x) {
            const uint8_t v = C[1][size_t(y) * S + x];
            if (y < H / 2 && x < W) picture_differs += v != C[0][size_t(y) * S0 + x];
            else if (y < H / 2) right += v != C[0][size_t(y) * S0 + W - 2 + x % 2];
            else below += v != C[1][size_t(H / 2 - 1) * S + x];
        }
    EXPECT_EQ(picture_differs, 0u);
    EXPECT_EQ(right, 0u);
    EXPECT_EQ(below, 0u);
    // A picture with an edge that is not flat, so the margins are its own.
    EXPECT_NE(*std::max_element(Y[0].begin(), Y[0].end()), *std::min_element(Y[0].begin(), Y[0].end()));
}

}  // namespace
