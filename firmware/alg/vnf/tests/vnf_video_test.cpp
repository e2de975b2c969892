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

#include "coprocessor_board.h"
#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_node_vnf.h"
#include "msp_vnf.h"
#include "tnf_reference.h"
#include "vnf_create_params.h"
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

using coprocessor_board::FrameDone;

// A lens table of 8192 everywhere: no distortion.
const uint16_t* flat_lut() {
    static uint16_t lut[256];
    for (auto& l : lut) l = 8192;
    return lut;
}

TEST(VnfVideo, TemporalFilterAloneOnANoisyStaticScene) {
    const std::vector<uint8_t> clean = scene_luma(), cleanC = scene_chroma();
    double single = 0, filtered = 0;
    bool firstEqual = false;
    std::vector<int> mismatches;  // per frame: samples off the arithmetic
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
        uint8_t* base = at(sim::kArenaSpare);
        uint8_t* inY = base;
        uint8_t* inC = inY + kLuma;
        uint8_t* outY[2] = {inC + kChroma, inC + kChroma + kLuma + kChroma};
        FrameDone ev;
        VKMM_OSAL_CreateSemaphore(&ev.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&ev, FrameDone::cb};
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
    // The gain is what the filter's arithmetic gives this noise (every sample
    // is checked against it below): about 3 dB. The difference |X - R| of a
    // noisy sample and its reference has a sigma of about 4.6 here, so the
    // weights, falling to 0 over 13 levels, average about 0.7, and the
    // samples whose own noise is largest are blended least.
    EXPECT_GT(filtered - single, 2.5);
    EXPECT_TRUE(firstEqual) << "the first frame, without reference, is its input";
    EXPECT_EQ(mismatches, std::vector<int>(10, 0)) << "samples off the filter's arithmetic, frame by frame";
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults().front();
}

// Modes 0 and 1 over a whole frame: with the affine identity, the noise
// filter's all-zero threshold table and no reference (all weights 0), the
// three-engine pipeline gives every sample of its input back, luma and
// chroma each at the offset the provider reports and in its own columns,
// every block column alike, whichever components the noise filter takes
// (the iMX B programme keeps the lines of the other component in its line
// store).
TEST(VnfVideo, ThreeEnginesPassAFrameThrough) {
    constexpr uint32_t W = 640, H = 480, S = 640, rows = H + 64;
    struct Case {
        uint8_t mode, luma, chroma;
    };
    for (const Case k : {Case{0, 1, 1}, Case{1, 1, 1}, Case{0, 1, 0}, Case{0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(k.mode) << ", luma " << int(k.luma) << ", chroma " << int(k.chroma));
        std::vector<uint8_t> inL(S * rows), inC(S * rows / 2), outL(S * rows), outC(S * rows / 2);
        std::mt19937 rng(7);
        for (auto& v : inL) v = uint8_t(rng() & 0xFF);
        for (auto& v : inC) v = uint8_t(rng() & 0xFF);
        uint32_t lo = 0, co = 0;
        fwtest::Board b;
        ASSERT_TRUE(b.run([&] {
            coprocessor_board::bring_up();
            IP_Run_Init();
            auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
            uint8_t* iY = at(sim::kArenaSpare);
            uint8_t* iC = iY + S * rows;
            uint8_t* oY = iC + S * rows / 2;
            uint8_t* oC = oY + S * rows;
            memcpy(iY, inL.data(), inL.size()), memcpy(iC, inC.data(), inC.size());
            memset(oY, 0xA5, outL.size()), memset(oC, 0xA5, outC.size());
            FrameDone ev;
            VKMM_OSAL_CreateSemaphore(&ev.sem, 0);
            MSP_APPCBPARAM_TYPE cb{&ev, FrameDone::cb};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
            MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
            MSP_VNF_NSF_PARAM nsf{k.luma, k.chroma, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
            VnfCreateParams p(W, H, S, k.mode, &tnf, &nsf, flat_lut());
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &p.cp), 0u);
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
        // Where a run of 12 input bytes from line 5, column x comes out:
        // {lines down, columns over}.
        auto place_of = [&](const std::vector<uint8_t>& out, const std::vector<uint8_t>& in, uint32_t x) {
            auto it = std::search(out.begin(), out.end(), in.begin() + 5 * S + x, in.begin() + 5 * S + x + 12);
            const long i = it == out.end() ? -1L : long(it - out.begin());
            return i < 0 ? std::pair<long, long>{-1, 0} : std::pair<long, long>{i / long(S) - 5, i % long(S) - long(x)};
        };
        const auto pl = place_of(outL, inL, 100), pc = place_of(outC, inC, 100);
        std::printf("luma %ld lines down, %ld columns over (reported %u lines), chroma %ld, %ld (reported %u)\n", pl.first,
                    pl.second, lo / S, pc.first, pc.second, co / S);
        for (uint32_t x = 100; x < W; x += 192) {
            EXPECT_EQ(place_of(outL, inL, x), (std::pair<long, long>{long(lo / S), 0})) << "luma column " << x;
            EXPECT_EQ(place_of(outC, inC, x), (std::pair<long, long>{long(co / S), 0})) << "chroma column " << x;
        }
        EXPECT_EQ(lo % S, 0u);
        EXPECT_EQ(co % S, 0u);
        int bad = 0;
        for (uint32_t y = 0; lo + y * S < S * (rows - 1) && y < H && bad < 8; ++y)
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

// ---- modes 0 and 1 over whole frames: what the filter does to video ------------------------

namespace video {

constexpr uint32_t W = 640, H = 480, S = 640, kRows = H + 64;

// The luma noise filter's thresholds: 12 levels at every ring (about three
// times the noise's sigma), the chroma's off.
int16_t kLumaThr[18] = {6, 0, 6, 0, 6, 0};

struct Frames {
    std::vector<std::vector<uint8_t>> luma;  // each frame's output luma, W x H from the reported offset
    uint32_t lumaLines = 0;                  // the reported offset (lines)
    bool faultFree = true;
};

// Frames (luma W x H, chroma W x H / 2) through mode `mode` on the model,
// each against the previous output; a provider of its own per run.
Frames run_frames(uint8_t mode, const MSP_VNF_NSF_PARAM& nsfIn, const MSP_VNF_TNF_PARAM& tnfIn,
               const std::vector<std::vector<uint8_t>>& lumas, const std::vector<uint8_t>& chroma) {
    Frames out;
    fwtest::Board b;
    const bool ran = b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
        uint8_t* iY = at(sim::kArenaSpare);
        uint8_t* iC = iY + S * kRows;
        uint8_t* oY[2] = {iC + S * kRows / 2, iC + S * kRows / 2 + S * kRows * 3 / 2};
        FrameDone ev;
        VKMM_OSAL_CreateSemaphore(&ev.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&ev, FrameDone::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_VNF_TNF_PARAM tnf = tnfIn;
        MSP_VNF_NSF_PARAM nsf = nsfIn;
        VnfCreateParams p(W, H, S, mode, &tnf, &nsf, flat_lut());
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &p.cp), 0u);
        memset(iY, 0, S * kRows * 3 / 2);
        MSP_BUFFER_TYPE ref{};
        for (size_t f = 0; f < lumas.size(); ++f) {
            for (uint32_t y = 0; y < H; ++y) memcpy(iY + y * S, lumas[f].data() + y * W, W);
            for (uint32_t y = 0; y < H / 2; ++y) memcpy(iC + y * S, chroma.data() + y * W, W);
            MSP_BUFFER_TYPE in{}, o{};
            in.nPortIndex = 0, in.nNumPlanes = 2, in.pBuffer[0] = iY, in.pBuffer[1] = iC;
            o.nPortIndex = 1, o.nNumPlanes = 2, o.pBuffer[0] = oY[f % 2], o.pBuffer[1] = oY[f % 2] + S * kRows;
            ASSERT_EQ(MSP_process(h, &in, uint32_t(uintptr_t(&ref))), 0u);
            ASSERT_EQ(MSP_process(h, &o, 0), 0u);
            ASSERT_EQ(VKMM_OSAL_ObtainSemaphore(ev.sem, 20000), VKMM_OSAL_ERR_NONE) << "frame " << f;
            out.lumaLines = o.nOffset[0] / S;
            std::vector<uint8_t> l(W * H);
            for (uint32_t y = 0; y < H; ++y) memcpy(l.data() + y * W, o.pBuffer[0] + o.nOffset[0] + y * S, W);
            out.luma.push_back(std::move(l));
            ref = o, ref.nPortIndex = 0;
        }
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        IP_Run_Deinit();
    });
    EXPECT_TRUE(ran);
    out.faultFree = b.board().simcop()->faults().empty();
    return out;
}

double psnr_of(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t y0, uint32_t y1) {
    double se = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = 8; x < W - 8; ++x, ++n) {
            const double d = double(a[y * W + x]) - double(b[y * W + x]);
            se += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

std::vector<uint8_t> noisy(const std::vector<uint8_t>& clean, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<uint8_t> v(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) v[i] = uint8_t(std::lround(std::fmin(255, std::fmax(0, clean[i] + noise(rng)))));
    return v;
}

MSP_VNF_NSF_PARAM luma_nsf() {
    return MSP_VNF_NSF_PARAM{1, 0, 0, 0, 0, 2, 0, 0, 0, kLumaThr, nullptr, nullptr, nullptr};
}

}  // namespace video

TEST(VnfVideo, LumaFilteringAndTheTemporalFilterOnANoisyStaticScene) {
    using namespace video;
    const std::vector<uint8_t> clean = scene_luma(), cleanC = scene_chroma();
    std::mt19937 rng(4);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 10; ++f) frames.push_back(noisy(clean, rng));
    const MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
    const video::Frames r = run_frames(MSP_VNF_MODE_LDC_NSF_TNF, luma_nsf(), tnf, frames, cleanC);
    ASSERT_EQ(r.luma.size(), 10u);
    EXPECT_TRUE(r.faultFree);
    // The rows the first block row's line stores leave out of the picture
    // are not judged.
    const double single = psnr_of(frames[0], clean, 8, H - 8);
    const double first = psnr_of(r.luma[0], clean, 8, H - 8), last = psnr_of(r.luma[9], clean, 8, H - 8);
    std::printf("mode 0, luma filtered: one noisy frame %.2f dB, the first output %.2f dB, the tenth %.2f dB (offset %u)\n",
                single, first, last, r.lumaLines);
    EXPECT_GE(last - single, 6.0);
}


TEST(VnfVideo, AMovingSquareLeavesNoTrail) {
    // A bright square moving 8 pixels a frame over the flat patch of the
    // scene, with the noise: at the places it has left the output keeps the
    // background (mean within 2 levels), and its edges stay where they are
    // (the half-way crossing within one pixel).
    using namespace video;
    constexpr uint32_t kSide = 48, kY0 = 96, kX0 = 344, kBack = 60, kBright = 220;
    const std::vector<uint8_t> clean = scene_luma(), cleanC = scene_chroma();
    std::mt19937 rng(8);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t f = 0; f < 10; ++f) {
        std::vector<uint8_t> c = clean;
        for (uint32_t y = kY0; y < kY0 + kSide; ++y)
            for (uint32_t x = kX0 + 8 * f; x < kX0 + 8 * f + kSide; ++x) c[y * W + x] = kBright;
        frames.push_back(noisy(c, rng));
    }
    const Frames r = run_frames(MSP_VNF_MODE_LDC_NSF_TNF, luma_nsf(), MSP_VNF_TNF_PARAM{16, 16, 16, 256, 13}, frames, cleanC);
    ASSERT_EQ(r.luma.size(), 10u);
    double worstTrail = 0;
    int worstEdge = 0;
    for (uint32_t f = 1; f < 10; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const std::vector<uint8_t>& o = r.luma[f];
        const uint32_t x0 = kX0 + 8 * f;
        // Every place the square has left, and the strip it left last.
        for (uint32_t from : {kX0, x0 - 8}) {
            double sum = 0;
            size_t n = 0;
            for (uint32_t y = kY0; y < kY0 + kSide; ++y)
                for (uint32_t x = from; x < x0; ++x, ++n) sum += o[y * W + x];
            const double d = std::fabs(sum / double(n) - kBack);
            worstTrail = std::max(worstTrail, d);
            EXPECT_LE(d, 2.0) << "trail from x " << from;
        }
        // The edges: where rows and columns through the square cross half-way.
        const int mid = (kBack + kBright) / 2;
        for (uint32_t y = kY0 + 8; y < kY0 + kSide - 8; y += 4) {
            int left = -1, right = -1;
            for (uint32_t x = x0 - 16; x < x0 + kSide + 16; ++x) {
                if (left < 0 && o[y * W + x] > mid) left = int(x);
                if (o[y * W + x] > mid) right = int(x) + 1;
            }
            worstEdge = std::max({worstEdge, std::abs(left - int(x0)), std::abs(right - int(x0 + kSide))});
            EXPECT_LE(std::abs(left - int(x0)), 1) << "left edge, row " << y;
            EXPECT_LE(std::abs(right - int(x0 + kSide)), 1) << "right edge, row " << y;
        }
        for (uint32_t x = x0 + 8; x < x0 + kSide - 8; x += 4) {
            int top = -1, bottom = -1;
            for (uint32_t y = kY0 - 16; y < kY0 + kSide + 16; ++y) {
                if (top < 0 && o[y * W + x] > mid) top = int(y);
                if (o[y * W + x] > mid) bottom = int(y) + 1;
            }
            worstEdge = std::max({worstEdge, std::abs(top - int(kY0)), std::abs(bottom - int(kY0 + kSide))});
            EXPECT_LE(std::abs(top - int(kY0)), 1) << "top edge, column " << x;
            EXPECT_LE(std::abs(bottom - int(kY0 + kSide)), 1) << "bottom edge, column " << x;
        }
    }
    std::printf("moving square: trail at most %.2f levels off the background, edges at most %d pixels off\n", worstTrail,
                worstEdge);
}

TEST(VnfVideo, WithoutTemporalWeightsTheSpatialResultPassesBitForBit) {
    // The node's built-in tuning has all temporal weights 0: frame after
    // frame the output is the spatially filtered input, bit for bit the
    // output of the same input run as a first frame (no reference). And the
    // first frame with the node's weights is that spatial result too.
    using namespace video;
    const std::vector<uint8_t> clean = scene_luma(), cleanC = scene_chroma();
    std::mt19937 rng(16);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 3; ++f) frames.push_back(noisy(clean, rng));
    const MSP_VNF_TNF_PARAM zero = VNF_DCC_DEFAULT.tTnf, weights{16, 16, 16, 256, 13};
    ASSERT_EQ(zero.usMaxWeight | zero.usRampLength, 0);
    const Frames seq = run_frames(MSP_VNF_MODE_LDC_NSF_TNF, luma_nsf(), zero, frames, cleanC);
    ASSERT_EQ(seq.luma.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const Frames alone = run_frames(MSP_VNF_MODE_LDC_NSF_TNF, luma_nsf(), f == 0 ? weights : zero, {frames[size_t(f)]},
                                        cleanC);
        ASSERT_EQ(alone.luma.size(), 1u);
        EXPECT_TRUE(seq.luma[size_t(f)] == alone.luma[0]) << "the temporal stage changed the spatial result";
        EXPECT_GT(psnr_of(alone.luma[0], clean, 8, H - 8), psnr_of(frames[size_t(f)], clean, 8, H - 8) + 2.0)
            << "the spatial stage filters";
    }
}

}  // namespace
