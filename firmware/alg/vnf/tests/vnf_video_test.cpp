// The temporal filter alone (mode 2) over whole frames on the coprocessor
// model, through the provider as its node drives it: ten frames of a static
// 640 x 480 4:2:0 scene (texture and flat patches) with fresh seeded
// Gaussian noise of sigma 4 on the luma each frame, each frame filtered
// against the previous output. Every output frame equals, sample for
// sample, the filter's arithmetic applied here to the same input and the
// previous expected frame (so the blocks, their halves on the two engines,
// the buffer pairs and the reference binding all hold); the first frame,
// without reference, is its input. The luma PSNR against the clean scene is
// printed beside a single noisy frame's.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_vnf.h"
#include "tnf_reference.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kW = 640, kH = 480, kLuma = kW * kH, kChroma = kW * kH / 2;

std::vector<uint8_t> scene_luma() {
    std::vector<uint8_t> v(kLuma);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            int s;
            if (x < kW / 2) s = 128 + int(50 * std::sin(x * 0.21) * std::cos(y * 0.17));  // texture
            else s = (y < kH / 2) ? 60 : 190;                                             // flat patches
            v[y * kW + x] = uint8_t(s);
        }
    return v;
}
std::vector<uint8_t> scene_chroma() {
    std::vector<uint8_t> v(kChroma);
    for (uint32_t y = 0; y < kH / 2; ++y)
        for (uint32_t x = 0; x < kW; ++x) v[y * kW + x] = uint8_t(x % 2 ? 110 + (y / 40) * 5 : 140 - (x / 80) * 4);
    return v;
}

double psnr(const uint8_t* a, const std::vector<uint8_t>& b, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    double se = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x, ++n) {
            const double d = double(a[y * kW + x]) - double(b[y * kW + x]);
            se += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct Events {
    void* sem = nullptr;
    int got = 0;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void*) {
        auto* d = static_cast<Events*>(app);
        if (e == MSP_DATA_EVENT && ++d->got % 2 == 0) VKMM_OSAL_ReleaseSemaphore(d->sem);
        return MSP_ERROR_NONE;
    }
};

TEST(VnfVideo, TemporalFilterAloneOnANoisyStaticScene) {
    const std::vector<uint8_t> clean = scene_luma(), cleanC = scene_chroma();
    double single = 0, filtered = 0;
    bool firstEqual = false;
    std::vector<int> mismatches;  // per frame: samples off the arithmetic
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        RM_TestReset();
        RM_PluginUtil_TestReset();
        RM_Init();
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        IP_Run_Init();
        auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
        uint8_t* base = at(sim::kArenaSpare);
        uint8_t* inY = base;
        uint8_t* inC = inY + kLuma;
        uint8_t* outY[2] = {inC + kChroma, inC + kChroma + kLuma + kChroma};
        Events ev;
        VKMM_OSAL_CreateSemaphore(&ev.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
        MSP_VNF_NSF_PARAM nsf{};
        MSP_VNF_CREATE_PARAM cp{};
        cp.ulComputeWidth = kW, cp.ulComputeHeight = kH;
        cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = kW;
        cp.eOperateMode = MSP_VNF_MODE_TNF, cp.eInputFormat = cp.eOutputFormat = MSP_VNF_YUV_FORMAT_YCBCR420;
        cp.ptTnfParams = &tnf, cp.ptNsfParams = &nsf;
        cp.ulViewWidth = kW, cp.ulViewHeight = kH;
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp), 0u);
        std::mt19937 rng(4);
        std::normal_distribution<double> noise(0.0, 4.0);
        MSP_BUFFER_TYPE ref{};
        std::vector<uint8_t> firstIn;
        tnfref::Block want;
        for (int f = 0; f < 10; ++f) {
            for (uint32_t i = 0; i < kLuma; ++i) inY[i] = uint8_t(std::lround(std::fmin(255, std::fmax(0, clean[i] + noise(rng)))));
            for (uint32_t i = 0; i < kChroma; ++i) inC[i] = cleanC[i];
            if (f == 0) {
                single = psnr(inY, clean, 0, kW, 0, kH);
                firstIn.assign(inY, inY + kLuma + kChroma);
            }
            MSP_BUFFER_TYPE in{}, out{};
            in.nPortIndex = 0, in.nNumPlanes = 2, in.pBuffer[0] = inY, in.pBuffer[1] = inC;
            out.nPortIndex = 1, out.nNumPlanes = 2, out.pBuffer[0] = outY[f % 2], out.pBuffer[1] = outY[f % 2] + kLuma;
            ASSERT_EQ(MSP_process(h, &in, uint32_t(uintptr_t(&ref))), 0u);
            ASSERT_EQ(MSP_process(h, &out, 0), 0u);
            ASSERT_EQ(VKMM_OSAL_ObtainSemaphore(ev.sem, 20000), VKMM_OSAL_ERR_NONE) << "frame " << f;
            if (f == 0) firstEqual = std::equal(firstIn.begin(), firstIn.end(), out.pBuffer[0]);
            tnfref::Block X;
            X.w = int(kW), X.lumaLines = int(kH);
            X.y.assign(inY, inY + kLuma), X.c.assign(inC, inC + kChroma);
            want = f == 0 ? X : tnfref::expected(X, want, tnf);
            int bad = 0;
            for (uint32_t i = 0; i < kLuma; ++i) bad += out.pBuffer[0][i] != want.y[i];
            for (uint32_t i = 0; i < kChroma; ++i) bad += out.pBuffer[1][i] != want.c[i];
            mismatches.push_back(bad);
            ref = out, ref.nPortIndex = 0;
        }
        filtered = psnr(outY[1], clean, 0, kW, 0, kH);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        IP_Run_Deinit();
    }));
    std::printf("luma PSNR: one noisy frame %.2f dB, after 10 frames %.2f dB\n", single, filtered);
    EXPECT_TRUE(firstEqual) << "the first frame, without reference, is its input";
    EXPECT_EQ(mismatches, std::vector<int>(10, 0)) << "samples off the filter's arithmetic, frame by frame";
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults().front();
}

// Modes 0 and 1 over a whole frame: with the affine identity, the noise
// filter's all-zero threshold table and no reference (all weights 0), the
// three-engine pipeline gives every sample of its input back, every block
// column at the same displacement (the noise filter starts the frame with
// an empty line memory), the chroma at the offset the provider reports.
// The luma's displacement is printed beside its reported offset: on the
// model it comes 7 lines (iMX B's line store) after it.
TEST(VnfVideo, ThreeEnginesPassAFrameThrough) {
    constexpr uint32_t W = 640, H = 480, S = 640, rows = H + 64;
    for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        std::vector<uint8_t> inL(S * rows), inC(S * rows / 2), outL(S * rows), outC(S * rows / 2);
        std::mt19937 rng(7);
        for (auto& v : inL) v = uint8_t(rng() & 0xFF);
        for (auto& v : inC) v = uint8_t(rng() & 0xFF);
        uint32_t lo = 0, co = 0;
        fwtest::Board b;
        ASSERT_TRUE(b.run([&] {
            RM_TestReset();
            RM_PluginUtil_TestReset();
            RM_Init();
            ISS_IRQ_resetForTest_P();
            ISS_IRQ_init(sim::kIssBase);
            SIMCOP_IRQ_init();
            IP_Run_Init();
            auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
            uint8_t* iY = at(sim::kArenaSpare);
            uint8_t* iC = iY + S * rows;
            uint8_t* oY = iC + S * rows / 2;
            uint8_t* oC = oY + S * rows;
            memcpy(iY, inL.data(), inL.size()), memcpy(iC, inC.data(), inC.size());
            memset(oY, 0xA5, outL.size()), memset(oC, 0xA5, outC.size());
            Events ev;
            VKMM_OSAL_CreateSemaphore(&ev.sem, 0);
            MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
            MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
            MSP_VNF_NSF_PARAM nsf{1, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
            int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
            static uint16_t lut[256];
            for (auto& l : lut) l = 8192;
            MSP_VNF_LDC_SCALING sc{210, 210, 210, 210, lut, 0, 5};
            MSP_VNF_LDC_DISTORTION dist{uint16_t(H / 2), uint16_t(W / 2), &sc};
            MSP_VNF_LDC_PARAM ldc{4, 1, &dist, affine, 0, 0};
            MSP_VNF_CREATE_PARAM cp{};
            cp.ulComputeWidth = W, cp.ulComputeHeight = H;
            cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = S;
            cp.eOperateMode = mode, cp.eInputFormat = cp.eOutputFormat = MSP_VNF_YUV_FORMAT_YCBCR420;
            cp.ptTnfParams = &tnf, cp.ptNsfParams = &nsf, cp.ptLdcParams = &ldc;
            cp.ulViewWidth = W, cp.ulViewHeight = H;
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp), 0u);
            MSP_BUFFER_TYPE in{}, out{}, ref{};
            in.nPortIndex = 0, in.nNumPlanes = 2, in.pBuffer[0] = iY, in.pBuffer[1] = iC;
            out.nPortIndex = 1, out.nNumPlanes = 2, out.pBuffer[0] = oY, out.pBuffer[1] = oC;
            ASSERT_EQ(MSP_process(h, &in, uint32_t(uintptr_t(&ref))), 0u);
            ASSERT_EQ(MSP_process(h, &out, 0), 0u);
            ASSERT_EQ(VKMM_OSAL_ObtainSemaphore(ev.sem, 20000), VKMM_OSAL_ERR_NONE);
            lo = out.nOffset[0], co = out.nOffset[1];
            memcpy(outL.data(), oY, outL.size()), memcpy(outC.data(), oC, outC.size());
            static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
            MSP_deInit(h);
            IP_Run_Deinit();
        }));
        const std::vector<std::string> faults = b.board().simcop()->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        // The line each block column's picture starts on.
        auto line_of = [&](const std::vector<uint8_t>& out, const std::vector<uint8_t>& in, uint32_t x) {
            auto it = std::search(out.begin(), out.end(), in.begin() + 5 * S + x, in.begin() + 5 * S + x + 12);
            return it == out.end() ? -1L : long(it - out.begin()) / long(S) - 5;
        };
        const long d = line_of(outL, inL, 100), dc = line_of(outC, inC, 100);
        std::printf("luma %ld lines down (reported %u), chroma %ld (reported %u)\n", d, lo / S, dc, co / S);
        ASSERT_GE(d, 0);
        ASSERT_GE(dc, 0);
        for (uint32_t x = 100; x < W; x += 192) {
            EXPECT_EQ(line_of(outL, inL, x), d) << "luma column " << x;
            EXPECT_EQ(line_of(outC, inC, x), dc) << "chroma column " << x;
        }
        EXPECT_EQ(uint32_t(dc) * S, co);
        lo = uint32_t(d) * S;
        int bad = 0;
        for (uint32_t y = 0; y + uint32_t(d) < H + 32 && y < H && bad < 8; ++y)
            for (uint32_t x = 0; x < W && bad < 8; ++x)
                if (outL[lo + y * S + x] != inL[y * S + x])
                    ++bad, ADD_FAILURE() << "luma (" << x << ", " << y << "): " << int(outL[lo + y * S + x]) << " not "
                                         << int(inL[y * S + x]);
        for (uint32_t y = 0; y < H / 2 && co + y * S < S * (rows / 2 - 1) && bad < 16; ++y)
            for (uint32_t x = 0; x < W && bad < 16; ++x)
                if (outC[co + y * S + x] != inC[y * S + x])
                    ++bad, ADD_FAILURE() << "chroma (" << x << ", " << y << "): " << int(outC[co + y * S + x]) << " not "
                                         << int(inC[y * S + x]);
    }
}

}  // namespace
