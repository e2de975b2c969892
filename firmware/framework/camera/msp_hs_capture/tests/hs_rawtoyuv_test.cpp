// "MSP.NODE.HS_RAWTOYUV" on the board's ISP and circular-buffer models:
// the crop of the raw frame, and raw frames converted into the circular
// buffer, read window by window by a reader that takes the frame on the
// node's first data event as the high-speed JPEG node does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/scene.h"
#include "conf_mng.h"
#include "fake_platform.h"
#include "hw_access.h"
#include "isp_regs.h"
#include "hs_config_tree.h"
#include "iss_inc.h"
#include "msp_hs_capture.h"
#include "msp_hs_rawtoyuv.h"
#include "omx_iss_cam_usecase.h"
#include "rm_grant_double.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace {

using namespace hs_rig;

TEST(HsRawToYuvCrop, PictureAspectInTheRawFrame) {
    const struct {
        const char* what;
        uint32_t rw, rh, ow, oh;
        MSP_NODE_HS_RAWTOYUV_CROP crop;
    } cases[] = {
        {"same aspect: from line 2, two lines fewer", 320, 240, 320, 240, {0, 2, 320, 238}},
        {"16:9 of 4:3: centred lower, unchanged", 2592, 1944, 1920, 1080, {0, 243, 2592, 1458}},
        {"square of 4:3: centred across, from line 2", 640, 480, 480, 480, {80, 2, 480, 478}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MSP_NODE_HS_RAWTOYUV_CROP got{9, 9, 9, 9};
        MSP_NODE_HS_RAWTOYUV_Crop(c.rw, c.rh, c.ow, c.oh, &got);
        EXPECT_EQ(got.x, c.crop.x);
        EXPECT_EQ(got.y, c.crop.y);
        EXPECT_EQ(got.width, c.crop.width);
        EXPECT_EQ(got.height, c.crop.height);
    }
}

TEST(HsRawToYuvCrop, SecondOutputSize) {
    const struct {
        uint32_t bw, bh, pw, ph, w, h;
    } cases[] = {{160, 120, 320, 240, 160, 120}, {640, 480, 1920, 1080, 640, 360}, {300, 200, 320, 240, 256, 200},
                 {0, 0, 320, 240, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bw);
        uint32_t out[2] = {9, 9};
        MSP_NODE_HS_RAWTOYUV_SecondSize(c.bw, c.bh, c.pw, c.ph, out);
        EXPECT_EQ(out[0], c.w);
        EXPECT_EQ(out[1], c.h);
    }
}

// The pipe's parameter record of "CapHS_RawToJPG": the format word (NV12
// twice), then the eleven offsets.
const uint32_t kParam[1 + MSP_NODE_HS_RAWTOYUV_SLOTS] = {0x202, 0, 0x8, 0x18, 0x20, 0x28, 0x30,
                                                         0x38,  0x40, 0x60, 0x68, 0x78};
UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kParam[1 + slot]);
}

constexpr uint32_t kW = 320, kH = 240, kLines = 16;
// The raw frame as the capture node makes it: the picture's lines one
// after the other from line 2, between 2 and 6 margin lines.
constexpr uint32_t kRawH = kH + MSP_NODE_HS_CAPTURE_MARGIN_TOP + MSP_NODE_HS_CAPTURE_MARGIN_BOTTOM;

uint8_t* picture_line(const BUFMGR_FRAME* raw, uint32_t y) {
    return raw->pPlane[0] + size_t(raw->nYOffset + y) * raw->nStride + 2 * raw->nXOffset;
}
// Pixel p of the raw buffer counted line after line: the picture's, or 0
// in the margins.
uint16_t buffer_pixel(const std::vector<uint16_t>& pic, int64_t p) {
    const int64_t line = p / kW - MSP_NODE_HS_CAPTURE_MARGIN_TOP, col = p % kW;
    return p >= 0 && line >= 0 && line < int64_t(kH) ? pic[size_t(line) * kW + size_t(col)] : 0;
}

sim::isp::RawFrame scene_raw() {
    sim::camera::Scene scene;
    sim::camera::SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = 15000;
    sim::isp::RawFrame f = scene.render(g, e);
    for (uint16_t& v : f.pixels) v = std::min<uint16_t>(v, 1023);
    return f;
}

// AE/AWB windows: vtStart, height, hzStart, width, across, line step,
// down, pixel step.
const H3A_PAXEL_SETTINGS kPaxel{2, 14, 0, 40, 8, 4, 16, 4};

// What the reader took and saw.
struct Reader {
    sim::Event10Model* model = nullptr;
    CBUFF_ISS_JPEGE_OBJ* obj = nullptr;
    std::vector<uint8_t> luma, chroma;
    std::vector<uint32_t> ports;
    uint32_t windows = 0, yuvKind = 0;
    uintptr_t yuvPlane = 0;
    uint32_t yuvWidth = 0, yuvHeight = 0, yuvStride = 0;
    // The second output as the set held it at output 1.
    uint32_t secondKind = 0, secondFormat = 0, secondWidth = 0, secondHeight = 0;
    std::vector<uint8_t> secondLuma;
    // The AE/AWB record and its records at output 1.
    uint32_t aewbKind = 0, aewbRect[4] = {};
    uint32_t jpegEntryKind = 9;   // the JPEG node's output frame entry (0x40) at output 1
    std::vector<uint32_t> aewb;
    int32_t dc = 0;   // the black clamp's DC offset of the pass
};

MSP_ERROR_TYPE on_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* set) {
    auto* r = static_cast<Reader*>(app);
    if (ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    r->ports.push_back(uint32_t(uintptr_t(p1)));
    auto& s = *static_cast<UCWP_BUFFER_SET*>(set);
    if (uintptr_t(p1) == 1) {
        r->secondKind = at(s, MSP_NODE_HS_RAWTOYUV_SLOT_SECOND).eKind;
        if (auto* f2 = static_cast<BUFMGR_FRAME*>(at(s, MSP_NODE_HS_RAWTOYUV_SLOT_SECOND).pData)) {
            r->secondFormat = f2->eFormat, r->secondWidth = f2->nWidth, r->secondHeight = f2->nHeight;
            for (uint32_t y = 0; y < f2->nHeight; ++y)
                r->secondLuma.insert(r->secondLuma.end(), f2->pPlane[0] + size_t(y) * f2->nStride,
                                     f2->pPlane[0] + size_t(y) * f2->nStride + f2->nWidth);
        }
        r->aewbKind = at(s, MSP_NODE_HS_RAWTOYUV_SLOT_AEWB).eKind;
        r->jpegEntryKind = reinterpret_cast<const UCWP_SET_ENTRY*>(reinterpret_cast<const uint8_t*>(set) + 0x40)->eKind;
        if (auto* rec = static_cast<const uint32_t*>(at(s, MSP_NODE_HS_RAWTOYUV_SLOT_AEWB).pData)) {
            memcpy(r->aewbRect, rec, 16);
            const auto* w = reinterpret_cast<const uint32_t*>(uintptr_t(rec[4]));
            r->aewb.assign(w, w + 5 * kPaxel.hzCount * kPaxel.vtCount);
        }
        return MSP_ERROR_NONE;
    }
    if (uintptr_t(p1) != 0) return MSP_ERROR_NONE;
    r->yuvKind = at(s, MSP_NODE_HS_RAWTOYUV_SLOT_YUV).eKind;
    auto* f = static_cast<BUFMGR_FRAME*>(at(s, MSP_NODE_HS_RAWTOYUV_SLOT_YUV).pData);
    if (!f) return MSP_ERROR_NONE;
    r->yuvPlane = uintptr_t(f->pPlane[0]);
    r->yuvWidth = f->nWidth, r->yuvHeight = f->nHeight, r->yuvStride = f->nStride;
    // The frame window by window while the ISP writes it.
    const uint32_t n = (f->nHeight + kLines - 1) / kLines;
    r->luma.clear(), r->chroma.clear();
    for (uint32_t k = 0; k < n; ++k) {
        if (CBUFF_ISS_JPEGE_WaitWindowTimeout(r->obj, 1000) != 0) break;
        while (r->model->held_windows(2) == 0) Thalos_TaskYield();
        uint32_t addr[2];
        CBUFF_ISS_JPEGE_GetWindowAddrs(r->obj, addr);
        const uint32_t lines = std::min(kLines, f->nHeight - k * kLines);
        const auto* y = reinterpret_cast<const uint8_t*>(uintptr_t(addr[0]));
        const auto* c = reinterpret_cast<const uint8_t*>(uintptr_t(addr[1]));
        r->luma.insert(r->luma.end(), y, y + lines * f->nStride);
        r->chroma.insert(r->chroma.end(), c, c + lines / 2 * f->nStride);
        CBUFF_ISS_JPEGE_ReleaseWindows(r->obj);
        ++r->windows;
    }
    return MSP_ERROR_NONE;
}

// What a pass may add: the component frame as the second output (the
// node owns its item), AF statistics, passes in one start; and what the
// node kept.
struct Extra {
    uint32_t compWidth = 0, compHeight = 0;   // 0: no component frame
    bool af = false;
    uint32_t passes = 1;
    uint16_t gains[4] = {512, 512, 512, 512};   // white balance of R, Gr, Gb, B
    // after the passes
    uint32_t blackFills = 0;
    uint8_t filtersLoaded = 0, filtersAfterStop = 9;
    uint32_t secondKind = 0;
    bool secondIsComponent = false;
    std::vector<uint8_t> compLuma, compChroma;   // the component frame's planes
    uint32_t compStride = 0;
    uint32_t afKind = 0, afRect[4] = {};
    uintptr_t afRecords = 0, afBuffer = 0;
    uint32_t afWordsSet = 0;   // non-zero words the ISP left in the AF buffer
    uint32_t rect[4] = {};                      // the second output's place in the settings
    uintptr_t rawStart = 0, rawEnd = 0;         // the raw frame's buffer
    bool interfaceRef = false;                  // also the crop through the IPIPE interface:
    std::vector<uint8_t> interfaceLuma;         // its luma (kW x kH)
    uint32_t readRate = 0;                      // the burst's read rate in the owner record
    uint32_t divider = 0;                       // the receiver block's clock divider after the pass
};

// The main picture's 2 x 2 means where each second-output sample falls:
// resizer B's window starts at the crop's corner and is bw x bh; the main
// output is the crop's cropH lines resized to its height. PSNR.
double second_against_main(const Reader& a, uint32_t bw, uint32_t bh, uint32_t cropH) {
    const uint32_t sw = a.secondWidth, sh = a.secondHeight;
    auto mean2 = [&](double x, double y) {
        // bilinear over the 2 x 2 means (each centred at +0.5)
        x = std::clamp(x - 0.5, 0.0, double(a.yuvWidth - 2));
        y = std::clamp(y - 0.5, 0.0, double(a.yuvHeight - 2));
        const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
        const double fx = x - x0, fy = y - y0;
        auto m = [&](uint32_t xx, uint32_t yy) {
            xx = std::min(xx, a.yuvWidth - 2), yy = std::min(yy, a.yuvHeight - 2);
            const uint8_t* p0 = &a.luma[size_t(yy) * a.yuvStride + xx];
            const uint8_t* p1 = p0 + a.yuvStride;
            return (p0[0] + p0[1] + p1[0] + p1[1]) / 4.0;
        };
        return (1 - fy) * ((1 - fx) * m(x0, y0) + fx * m(x0 + 1, y0)) + fy * ((1 - fx) * m(x0, y0 + 1) + fx * m(x0 + 1, y0 + 1));
    };
    double se = 0;
    uint32_t n = 0;
    for (uint32_t j = 2; j + 2 < sh; ++j)
        for (uint32_t i = 2; i + 2 < sw; ++i) {
            const double cx = (i + 0.5) * bw / sw - 0.5;                 // crop column
            const double cy = (j + 0.5) * bh / sh - 0.5;                 // crop line
            const double my = (cy + 0.5) * a.yuvHeight / cropH - 0.5;   // main line
            const double d = a.secondLuma[size_t(j) * sw + i] - mean2(cx, my);
            se += d * d;
            ++n;
        }
    return 10 * std::log10(255.0 * 255.0 / (se / n + 1e-9));
}

// The same crop through the ISP's IPIPE interface instead (the raw frame
// read by the interface straight into the IPIPE, past the sensor
// interface), into a plain NV12 frame: the reference the read from memory
// is held to. Its picture starts one line lower (the interface's layout
// skips the crop's first line) and has no black level taken off (the
// sensor interface does that).
struct IfPass {
    void* done = nullptr;
    void* grant = nullptr;
};
MSP_ERROR_TYPE if_callback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    auto* s = static_cast<IfPass*>(app);
    if (ev == MSP_CTRLCMD_EVENT && uintptr_t(p1) == 0) VKMM_OSAL_ReleaseSemaphore(s->grant);
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 0) VKMM_OSAL_ReleaseSemaphore(s->done);
    return MSP_ERROR_NONE;
}
std::vector<uint8_t> interface_pass(const BUFMGR_FRAME* raw, const MSP_NODE_HS_RAWTOYUV_CROP& c, ISP_SETTINGS* settings,
                                    BUFMGR_FRAME* out) {
    IfPass s;
    VKMM_OSAL_CreateSemaphore(&s.done, 0);
    VKMM_OSAL_CreateSemaphore(&s.grant, 0);
    MSP_APPCBPARAM_TYPE cb{&s, if_callback};
    MSP_HANDLE sys = nullptr, isp = nullptr;
    std::vector<uint8_t> luma;
    if (iss_inc_open_node_services(&sys, &isp, &cb) == MSP_ERROR_NONE && MSP_control(isp, 0, nullptr) == MSP_ERROR_NONE &&
        VKMM_OSAL_ObtainSemaphore(s.grant, 1000) == VKMM_OSAL_ERR_NONE) {
        ISP_PIPE_REQUEST r{};
        r.inPitch = raw->nStride / 2;
        r.inWidth = c.width;
        r.inHeight = c.height;
        r.zoomH = r.zoomV = 0x10000;
        r.aFormat = uint8_t(Tools_GetAibhFormatType(2));
        r.aWidth = out->nWidth;
        r.aHeight = out->nHeight;
        r.aPitch = r.aChromaPitch = out->nStride;
        r.clockScale = 1000;
        r.memInput = 1;
        r.settings = settings;
        ISP_PIPE_REQUEST* rp = &r;
        ISP_CFG_EVENT on0{0, 1};
        ISP_CFG_HANDLER h0{0, 1, 3};
        ISP_FRAME_REQUEST fr{};
        fr.interfaceInput = 1;
        fr.input = uint32_t(uintptr_t(picture_line(raw, c.y))) + 2 * c.x;
        fr.aLuma = uint32_t(uintptr_t(out->pPlane[0]));
        fr.aChroma = uint32_t(uintptr_t(out->pPlane[1]));
        ISP_PROCESS_REQUEST run{3, &fr}, end{2, nullptr};
        if (MSP_config(isp, 11, &rp) == MSP_ERROR_NONE && MSP_config(isp, 2, &h0) == MSP_ERROR_NONE &&
            MSP_config(isp, 0, &on0) == MSP_ERROR_NONE && MSP_process(isp, &run, 0) == MSP_ERROR_NONE &&
            VKMM_OSAL_ObtainSemaphore(s.done, 2000) == VKMM_OSAL_ERR_NONE) {
            for (uint32_t y = 0; y < out->nHeight; ++y)
                luma.insert(luma.end(), out->pPlane[0] + size_t(y) * out->nStride, out->pPlane[0] + size_t(y) * out->nStride + out->nWidth);
        }
        MSP_process(isp, &end, 0);
        uint8_t e0 = 0;
        ISP_CFG_EVENT off0{0, 0};
        MSP_config(isp, 0, &off0);
        MSP_config(isp, 3, &e0);
        MSP_control(isp, 4, nullptr);
    }
    if (isp) MSP_deInit(isp);
    if (sys) {
        static_cast<MSP_COMPONENT_TYPE*>(sys)->close(sys);
        MSP_deInit(sys);
    }
    VKMM_OSAL_DeleteSemaphore(s.done);
    VKMM_OSAL_DeleteSemaphore(s.grant);
    return luma;
}

class HsRawToYuv : public ::testing::Test {
protected:
    sim::Event10Model& m() { return b.h.board.imaging().event10; }
    // One frame through the node: open, start, config, process, stop (on
    // the board).
    MSP_ERROR_TYPE convert(const std::vector<uint16_t>& pixels, Reader& r, uint32_t* inHeight = nullptr,
                           Extra* x = nullptr) {
        MSP_ERROR_TYPE st = 99;
        [&] {
            if (!heap) {
                region = FRAME_MEMORY_REGION{};
                region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
                heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x1000000);
                region.tAlloc.hHeap = heap;
            }
            std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
            uint32_t w = kW, h = kH;
            memcpy(&sys[SYS_CONFIG_PORT5_WIDTH], &w, 4);
            memcpy(&sys[SYS_CONFIG_PORT5_HEIGHT], &h, 4);
            uint32_t w2 = kW / 2, h2 = kH / 2;
            memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_WIDTH], &w2, 4);
            memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_HEIGHT], &h2, 4);
            OWNER_DATA owner{};
            owner.pSysConfig = sys.data();
            if (x) owner.nHsReadRate = x->readRate;
            // The use case seeds the parameter record with the default tables.
            iss_default_params_init(&owner.tIspParams);
            uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
            if (x) memcpy(wbGain, x->gains, sizeof wbGain);
            IPIPE_WB_SETTINGS wb{wbOff, wbGain};
            int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
            IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
            owner.tIspParams.whiteBalance = &wb;
            owner.tIspParams.rgb2yuv = &rgb2yuv;
            owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
            H3A_BLACKLINE_SETTINGS black{0, 2};
            H3A_AEWB_SETTINGS aewb{};
            aewb.enable = 1;
            aewb.window = const_cast<H3A_PAXEL_SETTINGS*>(&kPaxel);
            aewb.blackLine = &black;
            aewb.aewbLimit = 1023;
            owner.tIspParams.aewb = &aewb;
            H3A_PAXEL_SETTINGS afPaxel{16, 8, 32, 16, 6, 1, 8, 1};
            H3A_AF_SETTINGS af{};
            af.enable = 1;
            af.paxel = &afPaxel;
            if (x && x->af) owner.tIspParams.af = &af;
            MSP_HANDLE hn = nullptr;
            MSP_APPCBPARAM_TYPE cb{&r, on_event};
            ASSERT_EQ(MSP_init(&hn, "MSP.NODE.HS_RAWTOYUV", MSP_PROFILE_REMOTE, &cb), 0u);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(hn);
            auto* p = static_cast<MSP_NODE_HS_RAWTOYUV_PRIVATE*>(c->pCompPrivate);
            r.model = &m();
            r.obj = p->pCbuff;
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = const_cast<uint32_t*>(kParam);
            ASSERT_EQ(c->open(hn, &ctx), 0u);
            MemMgr_TiledHeap small{nullptr, heap};
            MSP_NODE_HS_CAPTURE_START start{&owner, &region, &small};
            ctx.pArg = &start;
            ASSERT_EQ(MSP_control(hn, MSP_INC_CMD_START, &ctx), 0u);
            // (the margins, which the sensor never writes, 0)
            BUFMGR_FRAME* raw = BufMgr_NewFrame(&region.tAlloc, 19, kW, kRawH, kW, 32);
            ASSERT_NE(raw, nullptr);
            raw->nYOffset = MSP_NODE_HS_CAPTURE_MARGIN_TOP;
            raw->nValidWidth = kW, raw->nValidHeight = kH;
            memset(raw->pPlane[0], 0, size_t(raw->nStride) * kRawH);
            for (uint32_t y = 0; y < kH; ++y)
                memcpy(picture_line(raw, y), &pixels[size_t(y) * kW], 2 * kW);
            if (x) {
                x->rawStart = uintptr_t(raw->pPlane[0]);
                x->rawEnd = x->rawStart + size_t(raw->nStride) * kRawH;
            }
            BUFMGR_FRAME* comp = nullptr;
            if (x && x->compWidth) {
                // The component frame, grey, its item owned by the node.
                comp = BufMgr_NewFrame(&region.tAlloc, 2, x->compWidth, x->compHeight, x->compWidth, 128);
                ASSERT_NE(comp, nullptr);
                memset(comp->pPlane[0], 77, size_t(comp->nStride) * comp->nHeight);
                memset(comp->pPlane[1], 77, size_t(comp->nStride) * comp->nHeight / 2);
                const uint32_t self = uint32_t(uintptr_t(hn));
                memcpy(&sys[SYS_CONFIG_OWNERSHIP_TABLE + 4 * kParam[1 + MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT]], &self, 4);
            }
            const uint32_t passes = x ? x->passes : 1;
            for (uint32_t pass = 0; pass < passes; ++pass) {
                UCWP_BUFFER_SET set;
                memset(&set, 0, sizeof set);
                at(set, MSP_NODE_HS_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
                at(set, MSP_NODE_HS_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
                if (comp) at(set, MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT) = {UCWP_ENTRY_FRAME, comp};
                EXPECT_EQ(c->config(hn, 0, &set), 0u);
                if (inHeight) *inHeight = p->tCrop.height;
                st = c->process(hn, &set, 0);
                if (x) x->divider = hw_read32(ISS_RX_BASE + 0x40) >> 15;
                {
                    const uint32_t v = hw_read32(ISIF_BASE + 0xB0) & 0x1FFFu;
                    r.dc = int32_t(v << 19) >> 19;
                }
                if (auto* f = at(set, MSP_NODE_HS_RAWTOYUV_SLOT_YUV).pData) VKMM_OSAL_Free(f);
                if (auto* rec = at(set, MSP_NODE_HS_RAWTOYUV_SLOT_AEWB).pData) VKMM_OSAL_Free(rec);
                if (x) {
                    x->secondKind = at(set, MSP_NODE_HS_RAWTOYUV_SLOT_SECOND).eKind;
                    x->afKind = at(set, MSP_NODE_HS_RAWTOYUV_SLOT_AF).eKind;
                    if (auto* rec = static_cast<const uint32_t*>(at(set, MSP_NODE_HS_RAWTOYUV_SLOT_AF).pData)) {
                        memcpy(x->afRect, rec, 16);
                        x->afRecords = rec[4];
                    }
                    x->afBuffer = uintptr_t(p->pAf);
                    x->afWordsSet = 0;
                    if (p->pAf)
                        for (uint32_t k = 0; k < 6 * 8 * 16; ++k) x->afWordsSet += static_cast<const uint32_t*>(p->pAf)[k] != 0;
                    x->blackFills = p->nBlackFills;
                    x->filtersLoaded = p->bFiltersLoaded;
                    for (int k = 0; k < 4; ++k) memcpy(&x->rect[k], &sys[0x38 + 4 * k], 4);
                }
                if (auto* rec = at(set, MSP_NODE_HS_RAWTOYUV_SLOT_AF).pData) VKMM_OSAL_Free(rec);
                auto* f2 = static_cast<BUFMGR_FRAME*>(at(set, MSP_NODE_HS_RAWTOYUV_SLOT_SECOND).pData);
                if (x) x->secondIsComponent = comp && f2 == comp;
                if (f2 && f2 != comp) {
                    BufMgr_ReleaseFrame(f2, &region.tAlloc);
                    VKMM_OSAL_Free(f2);
                }
            }
            if (comp) {
                x->compStride = comp->nStride;
                x->compLuma.assign(comp->pPlane[0], comp->pPlane[0] + size_t(comp->nStride) * comp->nHeight);
                x->compChroma.assign(comp->pPlane[1], comp->pPlane[1] + size_t(comp->nStride) * comp->nHeight / 2);
                BufMgr_ReleaseFrame(comp, &region.tAlloc);
                VKMM_OSAL_Free(comp);
            }
            if (x && x->interfaceRef) {
                BUFMGR_FRAME* out = BufMgr_NewFrame(&region.tAlloc, 2, kW, kH, kW, 128);
                ASSERT_NE(out, nullptr);
                x->interfaceLuma = interface_pass(raw, p->tCrop, &owner.tIspParams, out);
                BufMgr_ReleaseFrame(out, &region.tAlloc);
                VKMM_OSAL_Free(out);
            }
            BufMgr_ReleaseFrame(raw, &region.tAlloc);
            VKMM_OSAL_Free(raw);
            EXPECT_EQ(MSP_control(hn, MSP_INC_CMD_STOP, &ctx), 0u);
            if (x) x->filtersAfterStop = p->bFiltersLoaded;
            if (x) {
                EXPECT_EQ(p->pAf, nullptr);
            }
            MSP_deInit(hn);
        }();
        return st;
    }
    i2c_test::FwBoard b;
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
};

// A 320 x 240 frame into the ring in 16-line windows: the reader takes all
// 15 windows during the pass, then the node reports its second output;
// the frame lies at the buffer's frame addresses. The crop starts at line
// 2: the raw frame's first two lines leave the picture as it is, while a
// change on line 2 changes it.
TEST_F(HsRawToYuv, FrameThroughTheWindowsFromLineTwo) {
    const sim::isp::RawFrame f = scene_raw();
    std::vector<uint16_t> top = f.pixels;
    for (uint32_t x = 0; x < 2 * kW; ++x) top[x] = uint16_t((x * 37) & 1023);
    std::vector<uint16_t> third = f.pixels;
    for (uint32_t x = 0; x < kW; ++x) third[2 * kW + x] = uint16_t(1023 - third[2 * kW + x]);
    Reader a, t, c;
    uint32_t inHeight = 0;
    MSP_ERROR_TYPE st[3] = {99, 99, 99};
    b.run([&] {
        st[0] = convert(f.pixels, a, &inHeight);
        st[1] = convert(top, t);
        st[2] = convert(third, c);
    });
    ASSERT_EQ(st[0], 0u) << b.console();
    EXPECT_TRUE(m().faults().empty()) << m().faults()[0];
    EXPECT_EQ(inHeight, kH - 2);
    EXPECT_EQ(a.ports, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(a.yuvKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(a.yuvPlane, uintptr_t(CBUFF_ISS_JPEGE_FRAME_BASE));
    EXPECT_EQ(a.yuvWidth, kW);
    EXPECT_EQ(a.yuvHeight, kH);
    EXPECT_EQ(a.windows, kH / kLines);
    ASSERT_EQ(a.luma.size(), size_t(kW) * kH);
    EXPECT_EQ(m().held_windows(1), 0u);
    EXPECT_EQ(m().held_windows(2), 0u);
    // A picture, not a constant.
    const auto mm = std::minmax_element(a.luma.begin(), a.luma.end());
    EXPECT_GT(int(*mm.second) - int(*mm.first), 40);
    // The second output: NV12 160 x 120 (the port-2 size at the picture's
    // aspect), against the means of the main picture's 2 x 2 blocks (the
    // resizers filter differently: judged by PSNR). Resizer B takes the
    // read's window from the crop's corner, 2 pixels wider and 4 lines
    // taller (322 x 242 for the crop's 320 x 238): each of its samples is
    // compared with the main picture where it falls.
    EXPECT_EQ(a.secondKind, uint32_t(UCWP_ENTRY_FRAME));
    EXPECT_EQ(a.secondFormat, 2u);
    ASSERT_EQ(a.secondWidth, kW / 2);
    ASSERT_EQ(a.secondHeight, kH / 2);
    ASSERT_EQ(a.secondLuma.size(), size_t(kW / 2) * (kH / 2));
    const double psnr = second_against_main(a, kW + 2, inHeight + 4, inHeight);
    EXPECT_GT(psnr, 30.0) << psnr << " dB: the second output against the main picture's 2 x 2 means";
    // The AE/AWB records of the pass's input (the crop, from raw line 2)
    // against direct sums over those lines: {four sums in the 2 x 2 cell
    // order as eight 16-bit accumulators (then four 0s), count}.
    // (in the entries the capture pipe's 3A node reads; the JPEG node's
    // output frame entry 0x40 stays the JPEG node's)
    EXPECT_EQ(kParam[1 + MSP_NODE_HS_RAWTOYUV_SLOT_AEWB], 0x60u);
    EXPECT_EQ(kParam[1 + MSP_NODE_HS_RAWTOYUV_SLOT_AF], 0x68u);
    EXPECT_EQ(a.aewbKind, uint32_t(UCWP_ENTRY_BLOCK));
    EXPECT_EQ(a.jpegEntryKind, uint32_t(UCWP_ENTRY_NONE));
    EXPECT_EQ(a.aewbRect[2], 40u * 8);
    EXPECT_EQ(a.aewbRect[3], 14u * 16);
    ASSERT_EQ(a.aewb.size(), size_t(5) * 8 * 16);
    // The engines see the sensor interface's output of the read: from 14
    // pixels into it (18 left of the picture, the end of the line above)
    // and from its first line (raw line 0, two above the crop), with the
    // black clamp's DC offset (quarter codes) added.
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
        const int32_t v = buffer_pixel(f.pixels, int64_t(MSP_NODE_HS_CAPTURE_MARGIN_TOP + y) * kW - 18 + x);
        return a.dc ? uint32_t(std::clamp((4 * v + a.dc + 2) >> 2, 0, 1023)) : uint32_t(v);
    };
    uint32_t wrong = 0;
    for (uint32_t row = 0; row < kPaxel.vtCount; ++row)
        for (uint32_t cw = 0; cw < kPaxel.hzCount; ++cw) {
            uint32_t sum[4] = {0, 0, 0, 0}, count = 0;
            for (uint32_t dy = 0; dy < kPaxel.height; dy += kPaxel.lineIncr)
                for (uint32_t dx = 0; dx < kPaxel.width; dx += kPaxel.rowIncr) {
                    const uint32_t x = kPaxel.hzStart + cw * kPaxel.width + dx, y = kPaxel.vtStart + row * kPaxel.height + dy;
                    const uint32_t v[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    for (int k = 0; k < 4; ++k) sum[k] += v[k];
                    ++count;
                }
            const size_t at = 5 * (size_t(row) * kPaxel.hzCount + cw);
            for (int k = 0; k < 4; ++k)
                if (((a.aewb[at + k / 2] >> (16 * (k & 1))) & 0xFFFF) != std::min<uint32_t>(sum[k], 65535)) ++wrong;
            if (a.aewb[at + 4] != count) ++wrong;
        }
    EXPECT_EQ(wrong, 0u) << a.aewb[0] << " " << a.aewb[4];
    ASSERT_EQ(st[1], 0u);
    // Raw lines 0 and 1 are read (the read starts two lines above the
    // crop) but lie outside the crop: they reach the picture only through
    // the filters' neighbourhood of its first line, so from output line 2
    // on (chroma line 1) nothing changes.
    ASSERT_EQ(t.luma.size(), a.luma.size());
    ASSERT_EQ(t.chroma.size(), a.chroma.size());
    EXPECT_TRUE(std::equal(t.luma.begin() + 2 * a.yuvStride, t.luma.end(), a.luma.begin() + 2 * a.yuvStride))
        << "lines 0 and 1 are outside the crop";
    EXPECT_TRUE(std::equal(t.chroma.begin() + a.yuvStride, t.chroma.end(), a.chroma.begin() + a.yuvStride));
    ASSERT_EQ(st[2], 0u);
    EXPECT_NE(c.luma, a.luma) << "line 2 is the crop's first";
}

// The pass reads the crop from memory through the sensor interface: the
// window it reads (what the ISP model takes from memory) lies inside the
// raw frame's buffer: (320 + 20) x (238 + 8) from 32 pixels left of and 2
// lines above the crop (raw line 2: the end of the top margin's second
// line), its samples the buffer's, line after line at the frame's stride. The picture lands where the crop is: a bright
// column pair at raw x 100 comes out at x 100, a bright line pair at raw
// y 120 (crop line 118 of 238, resized to 240 lines) at y 119 or 120, and
// the wait ends on the read's frame end and the resizer's.
TEST_F(HsRawToYuv, TheReadFromMemoryStaysInTheRawFrameAndThePictureLandsAtTheCrop) {
    std::vector<uint16_t> px(size_t(kW) * kH, 300);
    for (uint32_t y = 0; y < kH; ++y) px[size_t(y) * kW + 100] = px[size_t(y) * kW + 101] = 900;
    for (uint32_t x = 0; x < kW; ++x) px[size_t(120) * kW + x] = px[size_t(121) * kW + x] = 900;
    struct Read {
        sim::isp::Model::PassSource source;
        uint32_t w, h;
        std::vector<uint16_t> samples;
    };
    std::vector<Read> reads;
    b.h.board.isp().on_pass([&](const sim::isp::Model::PassStart& p) {
        reads.push_back(Read{p.source, p.width, p.height, std::vector<uint16_t>(p.pixels, p.pixels + size_t(p.width) * p.height)});
    });
    Reader a;
    Extra x;
    MSP_ERROR_TYPE st = 99;
    b.run([&] { st = convert(px, a, nullptr, &x); });
    b.h.board.isp().on_pass({});
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_TRUE(m().faults().empty());
    EXPECT_TRUE(b.h.board.isp().faults().empty()) << b.h.board.isp().faults()[0];
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].source, sim::isp::Model::PassSource::MemoryRead);
    ASSERT_EQ(reads[0].w, kW + 20);
    ASSERT_EQ(reads[0].h, kH - 2 + 8);
    // The read's first pixel: 32 before raw line 2, i.e. buffer line 1's
    // last 32 pixels; its last one 12 before the end of buffer line
    // 2 + 245, the buffer's last.
    const int64_t first = int64_t(MSP_NODE_HS_CAPTURE_MARGIN_TOP + 2 - 2) * kW - 32;
    const int64_t last = first + int64_t(reads[0].h - 1) * kW + reads[0].w - 1;
    EXPECT_GE(first, 0);
    EXPECT_LT(last, int64_t(kRawH) * kW) << "no pixel read past the buffer";
    EXPECT_EQ(last, int64_t(kRawH) * kW - 13);
    EXPECT_GE(x.rawEnd - x.rawStart, size_t(kRawH) * kW * 2);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < reads[0].h; ++y)
        for (uint32_t xx = 0; xx < reads[0].w; ++xx)
            wrong += reads[0].samples[size_t(y) * reads[0].w + xx] != buffer_pixel(px, first + int64_t(y) * kW + xx);
    EXPECT_EQ(wrong, 0u) << "the read's samples are the buffer's";
    // The fiducials in the output.
    ASSERT_EQ(a.luma.size(), size_t(kW) * kH);
    std::vector<double> col(kW, 0), row(kH, 0);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t xx = 0; xx < kW; ++xx) {
            col[xx] += a.luma[size_t(y) * a.yuvStride + xx];
            row[y] += a.luma[size_t(y) * a.yuvStride + xx];
        }
    const uint32_t peakCol = uint32_t(std::max_element(col.begin() + 8, col.end() - 8) - col.begin());
    const uint32_t peakRow = uint32_t(std::max_element(row.begin() + 8, row.end() - 8) - row.begin());
    EXPECT_TRUE(peakCol == 100 || peakCol == 101) << peakCol;
    EXPECT_TRUE(peakRow == 119 || peakRow == 120) << peakRow;
}

// The scene's picture against the same crop through the IPIPE interface:
// line y of the memory read's picture is line y + 1 of the interface's
// (whose picture starts a line lower), and once the black level's offset
// between the two is taken off they agree within 35 dB (the figure the
// burst is held to against the still path), away from the edges the two
// paths fill differently (the interface reflects the crop's edges; the
// read takes the lines above and below the crop, and its last 12 columns
// come reflected from the sensor interface's shorter output).
TEST_F(HsRawToYuv, ThePictureMatchesTheSameCropThroughTheIpipeInterface) {
    const sim::isp::RawFrame f = scene_raw();
    Reader a;
    Extra x;
    x.interfaceRef = true;
    MSP_ERROR_TYPE st = 99;
    b.run([&] { st = convert(f.pixels, a, nullptr, &x); });
    ASSERT_EQ(st, 0u) << b.console();
    ASSERT_EQ(a.luma.size(), size_t(kW) * kH);
    ASSERT_EQ(x.interfaceLuma.size(), size_t(kW) * kH) << "the interface pass gave no picture";
    auto compare = [&](int shift) {
        double sum = 0, sq = 0;
        uint32_t n = 0;
        for (uint32_t y = 4; y + 4 < kH; ++y)
            for (uint32_t xx = 2; xx + 14 < kW; ++xx) {
                const double d = double(a.luma[size_t(y) * a.yuvStride + xx]) - x.interfaceLuma[size_t(y + shift) * kW + xx];
                sum += d, sq += d * d, ++n;
            }
        const double mean = sum / n, var = sq / n - mean * mean;
        return std::pair<double, double>{mean, 10 * std::log10(255.0 * 255.0 / std::max(var, 1e-9))};
    };
    const auto [level, db] = compare(-1);
    const auto [level0, db0] = compare(0);
    printf("memory read against the IPIPE interface: %.2f dB one line apart (level %.2f), %.2f dB on the same lines\n", db, level,
           db0);
    EXPECT_GE(db, 35.0) << "level " << level;
    EXPECT_GT(db, db0) << "the interface's picture is a line lower";
    EXPECT_LT(level, 0.0) << "the black level comes off on the read from memory only";
}

// The read from memory at the burst's rate: the owner record's rate (per
// mille, from the capture node's timing) scales the receiver block's clock
// divider the pass would have at the full rate (none, 0, and 1000 leave
// it); the frame comes through at any rate.
TEST_F(HsRawToYuv, TheReadGoesAtTheBurstsRate) {
    const sim::isp::RawFrame f = scene_raw();
    const uint32_t rates[] = {0, 1000, 433, 500};
    Reader a[4];
    Extra x[4];
    MSP_ERROR_TYPE st[4] = {99, 99, 99, 99};
    b.run([&] {
        for (int k = 0; k < 4; ++k) {
            x[k].readRate = rates[k];
            st[k] = convert(f.pixels, a[k], nullptr, &x[k]);
        }
    });
    const uint32_t full = x[0].divider;
    EXPECT_GT(full, 0x8000u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("rate " + std::to_string(rates[k]));
        ASSERT_EQ(st[k], 0u) << b.console();
        EXPECT_EQ(x[k].divider, rates[k] == 0 ? full : uint32_t(uint64_t(full) * rates[k] / 1000));
        EXPECT_EQ(a[k].luma.size(), size_t(kW) * kH) << "the frame came through";
    }
}

// The component frame as the second output: filled black once, the
// picture at its fitted place (the settings name it), by reference; the
// AF record of the grid in the crop over the AF buffer; the filter tables
// go to the ISP once after the start.
TEST_F(HsRawToYuv, ComponentFrameBlackOnceAndAfRecord) {
    const sim::isp::RawFrame f = scene_raw();
    Reader a;
    Extra x;
    x.compWidth = 160, x.compHeight = 160;
    x.af = true;
    x.passes = 2;
    rm_double::reset();   // the black fill's DMA channel is granted
    MSP_ERROR_TYPE st = 99;
    b.run([&] { st = convert(f.pixels, a, nullptr, &x); });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_TRUE(m().faults().empty());
    EXPECT_EQ(a.ports, (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(x.blackFills, 1u) << "the same frame is filled once";
    EXPECT_TRUE(x.secondIsComponent);
    EXPECT_EQ(x.secondKind, uint32_t(UCWP_ENTRY_NOTHING));
    // 320 x 240 fitted into 160 x 160: 160 x 120 from line 20.
    EXPECT_EQ(x.rect[0], 0u);
    EXPECT_EQ(x.rect[1], 20u);
    EXPECT_EQ(x.rect[2], 160u);
    EXPECT_EQ(x.rect[3], 120u);
    ASSERT_EQ(x.compLuma.size(), size_t(x.compStride) * 160);
    uint32_t notBlack = 0, notGrey = 0;
    for (uint32_t y = 0; y < 160; ++y) {
        if (y >= 20 && y < 140) continue;
        for (uint32_t xx = 0; xx < 160; ++xx) notBlack += x.compLuma[size_t(y) * x.compStride + xx] != 0;
        if (y % 2 == 0)
            for (uint32_t xx = 0; xx < 160; ++xx) notGrey += x.compChroma[size_t(y / 2) * x.compStride + xx] != 128;
    }
    EXPECT_EQ(notBlack, 0u);
    EXPECT_EQ(notGrey, 0u);
    // The picture in its place: against the node's main output's 2 x 2
    // means where each sample falls (as the own second output).
    uint32_t n = 0, leftOver = 0;
    Reader placed = a;
    placed.secondWidth = 160, placed.secondHeight = 120;
    placed.secondLuma.clear();
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t xx = 0; xx < 160; ++xx) {
            const uint8_t v = x.compLuma[size_t(y + 20) * x.compStride + xx];
            placed.secondLuma.push_back(v);
            leftOver += v == 77;
            ++n;
        }
    const double psnr = second_against_main(placed, kW + 2, kH - 2 + 4, kH - 2);
    EXPECT_GT(psnr, 30.0) << psnr;
    EXPECT_LT(leftOver, n / 50) << "the picture covers its place";
    EXPECT_EQ(x.afKind, uint32_t(UCWP_ENTRY_BLOCK));
    EXPECT_EQ(x.afRect[0], 32u);
    EXPECT_EQ(x.afRect[1], 16u);
    EXPECT_EQ(x.afRect[2], 16u * 6);
    EXPECT_EQ(x.afRect[3], 8u * 8);
    EXPECT_NE(x.afRecords, 0u);
    EXPECT_EQ(x.afRecords, x.afBuffer);
    EXPECT_GT(x.afWordsSet, 6u * 8) << "the AF engine ran on the pass";
    EXPECT_EQ(x.filtersLoaded, 1u);
    EXPECT_EQ(x.filtersAfterStop, 0u);
}

// The alternate configuration: a new generation names the pass's
// circular buffer at 0x1CC4 and an NV12 picture, marks the circular
// buffer's node, and takes a free component item when the root's word at
// 0x40 is set; a crop result with a width goes through the ISP's read
// rate once per change; the same generation changes nothing more.
TEST_F(HsRawToYuv, AlternateConfigurationNamesTheBufferAndTakesTheComponentItem) {
    struct Seen {
        uint32_t cbuff = 0, self = 0, format = 0, owner = 0, leafA[3] = {}, settings[3] = {}, crop[3] = {};
        uint32_t cropWidth = 0, cropHeight = 0, rate = 0, ownerWhenZero = 9, cbuffWhenZero = 0, takenOther = 0;
        uint32_t st[3] = {9, 9, 9};
    } s;
    b.run([&] {
        ConfigTree tree;
        uint8_t* root = tree.root;
        uint8_t* sys = tree.sys;
        auto counter = [&](uint32_t node) { return tree.changes(node); };
        put32(root + 0x40, 1);
        put32(sys + SYS_CONFIG_PORT5_WIDTH, kW);
        put32(sys + SYS_CONFIG_PORT5_HEIGHT, kH);
        sys[SYS_CONFIG_PORT5_FRAME_FORMAT] = 13;
        put32(sys + SYS_CONFIG_PORT2_OUTPUT_WIDTH, kW / 2);
        put32(sys + SYS_CONFIG_PORT2_OUTPUT_HEIGHT, kH / 2);
        put32(sys + SYS_CONFIG_DIGITAL_ZOOM, 0x10000);
        put32(sys + SYS_CONFIG_DIGITAL_ZOOM + 4, 0x10000);
        put32(sys + MSP_NODE_HS_RAWTOYUV_CROP_RESULT + 8, 300);
        put32(sys + MSP_NODE_HS_RAWTOYUV_CROP_RESULT + 12, 224);
        MSP_HANDLE hn = nullptr;
        ASSERT_EQ(MSP_init(&hn, "MSP.NODE.HS_RAWTOYUV", MSP_PROFILE_REMOTE, nullptr), 0u);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(hn);
        auto* p = static_cast<MSP_NODE_HS_RAWTOYUV_PRIVATE*>(c->pCompPrivate);
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = const_cast<uint32_t*>(kParam);
        ASSERT_EQ(c->open(hn, &ctx), 0u);
        const uint32_t item = SYS_CONFIG_OWNERSHIP_TABLE + 4 * kParam[1 + MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT];
        CONF_VALIDATE_MSG msg{7, reinterpret_cast<CONF_NODE_HEADER*>(root)};
        s.leafA[0] = counter(SYS_CONFIG_NODE_SYSTEM_LEAF_A);
        s.settings[0] = counter(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
        s.crop[0] = counter(MSP_NODE_HS_RAWTOYUV_CROP_NODE);
        s.st[0] = MSP_control(hn, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &msg);
        s.cbuff = get32(sys + MSP_NODE_HS_RAWTOYUV_CBUFF_WORD);
        s.self = uint32_t(uintptr_t(p->pCbuff));
        s.format = sys[SYS_CONFIG_PORT5_FRAME_FORMAT];
        s.owner = get32(sys + item);
        s.leafA[1] = counter(SYS_CONFIG_NODE_SYSTEM_LEAF_A);
        s.settings[1] = counter(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
        s.crop[1] = counter(MSP_NODE_HS_RAWTOYUV_CROP_NODE);
        s.cropWidth = get32(sys + MSP_NODE_HS_RAWTOYUV_CROP_RESULT + 8);
        s.cropHeight = get32(sys + MSP_NODE_HS_RAWTOYUV_CROP_RESULT + 12);
        s.rate = get32(sys + MSP_NODE_HS_RAWTOYUV_READ_RATE_WORD);
        s.st[1] = MSP_control(hn, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &msg);
        s.leafA[2] = counter(SYS_CONFIG_NODE_SYSTEM_LEAF_A);
        s.settings[2] = counter(SYS_CONFIG_NODE_SYSTEM_SETTINGS);
        s.crop[2] = counter(MSP_NODE_HS_RAWTOYUV_CROP_NODE);
        // An item another node holds stays its.
        put32(sys + item, 0x1234);
        msg.nGeneration = 8;
        MSP_control(hn, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &msg);
        s.takenOther = get32(sys + item);
        MSP_deInit(hn);
        // With the root's word 0 the item stays free.
        put32(root + 0x40, 0);
        put32(sys + item, 0);
        put32(sys + MSP_NODE_HS_RAWTOYUV_CBUFF_WORD, 0);
        ASSERT_EQ(MSP_init(&hn, "MSP.NODE.HS_RAWTOYUV", MSP_PROFILE_REMOTE, nullptr), 0u);
        c = static_cast<MSP_COMPONENT_TYPE*>(hn);
        ASSERT_EQ(c->open(hn, &ctx), 0u);
        s.st[2] = MSP_control(hn, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, &msg);
        s.ownerWhenZero = get32(sys + item);
        s.cbuffWhenZero = get32(sys + MSP_NODE_HS_RAWTOYUV_CBUFF_WORD);
        MSP_deInit(hn);
    });
    EXPECT_EQ(s.st[0], 0u) << b.console();
    EXPECT_EQ(s.st[1], 0u);
    EXPECT_EQ(s.st[2], 0u);
    EXPECT_NE(s.self, 0u);
    EXPECT_EQ(s.cbuff, s.self);
    EXPECT_EQ(s.format, 2u);
    EXPECT_NE(s.owner, 0u);
    EXPECT_GT(s.leafA[1], s.leafA[0]);
    EXPECT_GT(s.settings[1], s.settings[0]) << "the ownership table";
    EXPECT_GT(s.crop[1], s.crop[0]);
    EXPECT_EQ(s.cropWidth, 320u) << "the crop width rounded up to 32 through the ISP";
    EXPECT_EQ(s.cropHeight, 224u);
    EXPECT_GT(s.rate, 0u);
    EXPECT_LE(s.rate, 1000u);
    EXPECT_EQ(s.leafA[2], s.leafA[1]) << "the same generation";
    EXPECT_EQ(s.settings[2], s.settings[1]);
    EXPECT_EQ(s.crop[2], s.crop[1]) << "the same crop result";
    EXPECT_EQ(s.takenOther, 0x1234u);
    EXPECT_EQ(s.ownerWhenZero, 0u);
    EXPECT_NE(s.cbuffWhenZero, 0u);
}

// Cells of a grey lit unevenly (R 200, G 400, B 300) with the gains that
// even them out come out grey: each gain lands on its own cell of the
// sensor's R, Gr, Gb, B arrangement.
TEST_F(HsRawToYuv, BalancedCellsComeOutGrey) {
    // (over the black of 50 codes the sensor interface takes off: the
    // default black clamp's DC offset of -200 quarter codes)
    std::vector<uint16_t> cells(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const uint32_t k = (y & 1) * 2 + (x & 1);
            cells[size_t(y) * kW + x] = 50 + (k == 0 ? 200 : k == 3 ? 300 : 400);
        }
    Reader a;
    Extra x;
    const uint16_t gains[4] = {1024, 512, 512, 683};
    memcpy(x.gains, gains, sizeof gains);
    MSP_ERROR_TYPE st = 99;
    b.run([&] { st = convert(cells, a, nullptr, &x); });
    ASSERT_EQ(st, 0u) << b.console();
    EXPECT_EQ(a.dc, -200);
    ASSERT_EQ(a.luma.size(), size_t(kW) * kH);
    ASSERT_FALSE(a.chroma.empty());
    double y = 0, u = 0, v = 0;
    uint32_t n = 0, nc = 0;
    // (away from the picture's edges)
    for (uint32_t r = 16; r < kH - 16; ++r)
        for (uint32_t c = 16; c < kW - 16; ++c) y += a.luma[size_t(r) * a.yuvStride + c], ++n;
    for (uint32_t r = 8; r < kH / 2 - 8; ++r)
        for (uint32_t c = 8; c < kW / 2 - 8; ++c) {
            u += a.chroma[size_t(r) * a.yuvStride + 2 * c];
            v += a.chroma[size_t(r) * a.yuvStride + 2 * c + 1];
            ++nc;
        }
    y /= n, u /= nc, v /= nc;
    EXPECT_GT(y, 40);
    EXPECT_NEAR(u, 128, 3) << "Y " << y;
    EXPECT_NEAR(v, 128, 3) << "Y " << y;
}

}  // namespace
