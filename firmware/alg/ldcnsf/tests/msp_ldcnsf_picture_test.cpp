// Pictures through "MSP.LDCNSF"'s lens-distortion engine on the board: the
// identity (affine alone, and with the distortion map on an all-8192 table)
// gives the frame back bit for bit, an affine translation of 8 pixels gives
// it shifted by exactly 8 pixels away from the border, in 4:2:2 and 4:2:0;
// nothing past the computed region of the output is written. The noise
// filter with the all-zero threshold table gives its input back at the
// offset it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_ldcnsf.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "simcop/simcop.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720;

struct Done {
    void* sem = nullptr;
    int got = 0;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void*) {
        auto* d = static_cast<Done*>(app);
        if (e == MSP_DATA_EVENT && ++d->got == 2) VKMM_OSAL_ReleaseSemaphore(d->sem);
        return MSP_ERROR_NONE;
    }
};

// A test frame: smooth gradients with a seeded texture, every byte varied.
std::vector<uint8_t> picture(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 / 3 + (i / 2560) * 5 + rng() % 32) & 0xFF);
    return v;
}

struct Result {
    bool ok = false;
    std::string console;
    std::vector<uint8_t> luma, chroma;  // the output planes, canary rows included
    bool done = false;
};

constexpr uint32_t kCanaryRows = 4;

// One frame of MODE_LDC_AFFINE (or MODE_LDC with `table`) in format `fmt`
// with the affine `aff`.
struct Frame {
    uint32_t w = kW, h = kH;
    uint8_t mode = 0xFF;  // 0xFF: MODE_LDC with a table, MODE_LDC_AFFINE without
    uint32_t rows = kH;   // lines of each buffer (the noise filter's frame comes out lines later)
    uint8_t thresholdSel = 1;
    uint8_t luma = 1, chroma = 1;         // the noise filter's enables
    const int16_t* threshold = nullptr;   // a table of the caller's (selection 2)
    uint32_t offset = 0;  // the output's offsets[0] after the frame
    uint32_t offsetC = 0;  // and offsets[1]
};

Result run(uint8_t fmt, const int16_t aff[6], const uint16_t* table, const std::vector<uint8_t>& inY,
           const std::vector<uint8_t>& inC, Frame* fr = nullptr) {
    Frame dflt;
    Frame& F = fr ? *fr : dflt;
    const uint32_t kW = F.w, kH = F.rows;
    const uint32_t stride = fmt == 0 ? 2 * kW : kW, strideC = kW;
    const uint32_t sizeY = stride * kH, sizeC = fmt == 1 ? strideC * kH / 2 : 0;
    Result res;
    fwtest::Board b;
    res.ok = b.run([&] {
        RM_TestReset();
        RM_PluginUtil_TestReset();
        RM_Init();
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        IP_Run_Init();
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        // The planes one after the other in the board's spare memory.
        auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
        uint8_t* in0 = at(sim::kArenaSpare);
        uint8_t* in1 = in0 + sizeY;
        uint8_t* out0 = in1 + sizeC;
        uint8_t* out1 = out0 + sizeY + kCanaryRows * stride;
        ASSERT_LE(uint32_t(uintptr_t(out1)) + sizeC + kCanaryRows * strideC, sim::kArenaToolsLog);
        memcpy(in0, inY.data(), sizeY);
        if (sizeC) memcpy(in1, inC.data(), sizeC);
        memset(out0, 0xA5, sizeY + kCanaryRows * stride);
        memset(out1, 0xA5, sizeC + kCanaryRows * strideC);
        Done d;
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, Done::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb), 0u);
        static MSP_LDCNSF_LENS_COEFFS coeffs{};
        coeffs = MSP_LDCNSF_LENS_COEFFS{210, 210, 210, 210, table, 0, 5};
        const MSP_LDCNSF_LENS_PARAMS lens{kH / 2, kW / 2, &coeffs};
        MSP_LDCNSF_CREATE_PARAM cp{};
        cp.ulComputeWidth = F.w, cp.ulComputeHeight = F.h;
        cp.ulInputStride = cp.ulOutputStride = stride;
        cp.ulInputStrideChroma = cp.ulOutputStrideChroma = strideC;
        cp.eOperateMode = F.mode != 0xFF ? F.mode : table ? MODE_LDC : MODE_LDC_AFFINE;
        cp.tNsfParams.bLumaEnable = F.luma, cp.tNsfParams.bChromaEnable = F.chroma;
        cp.tNsfParams.eThresholdSel = F.threshold ? MSP_LDCNSF_TABLE_USER : F.thresholdSel;
        cp.tNsfParams.psThreshold = F.threshold;
        cp.tNsfParams.eShadingSel = cp.tNsfParams.eEdgeSel = cp.tNsfParams.eDesaturationSel = 1;
        cp.eInputFormat = cp.eOutputFormat = fmt;
        cp.usLdcPixelPad = 4, cp.ucLdcYInterpolation = 1;
        cp.ptLdcLensParams = &lens;
        cp.psLdcAffine = aff;
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp), 0u);
        MSP_BUFFER_TYPE bi{}, bo{};
        bi.nPortIndex = 0, bi.nNumPlanes = fmt == 1 ? 2 : 1;
        bi.pBuffer[0] = in0, bi.pBuffer[1] = in1, bi.nAllocLen[0] = sizeY, bi.nAllocLen[1] = sizeC;
        bo.nPortIndex = 1, bo.nNumPlanes = bi.nNumPlanes;
        bo.pBuffer[0] = out0, bo.pBuffer[1] = out1, bo.nAllocLen[0] = sizeY, bo.nAllocLen[1] = sizeC;
        EXPECT_EQ(MSP_process(h, &bi, 0), 0u);
        EXPECT_EQ(MSP_process(h, &bo, 0), 0u);
        res.done = VKMM_OSAL_ObtainSemaphore(d.sem, 60000) == VKMM_OSAL_ERR_NONE;
        F.offset = bo.nOffset[0], F.offsetC = bo.nOffset[1];
        res.luma.assign(out0, out0 + sizeY + kCanaryRows * stride);
        res.chroma.assign(out1, out1 + sizeC + kCanaryRows * strideC);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        VKMM_OSAL_DeleteSemaphore(d.sem);
        IP_Run_Deinit();
    });
    res.console = b.console();
    for (const std::string& f : b.board().simcop()->faults()) res.console += "\n[model fault: " + f + "]";
    for (const std::string& f : b.board().simcop()->errors()) res.console += "\n[model error: " + f + "]";
    return res;
}

// Bytes of the output that differ from the input shifted by `dx` pixels
// (columns [0, W - dx) of every line), and canary bytes written.
struct Diff {
    size_t wrong = 0, canary = 0;
};

Diff compare(const std::vector<uint8_t>& out, const std::vector<uint8_t>& in, uint32_t stride, uint32_t rows,
             uint32_t bytesPerPixel, uint32_t widthBytes, uint32_t dx) {
    Diff d;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x + dx * bytesPerPixel < widthBytes; ++x)
            if (out[size_t(y) * stride + x] != in[size_t(y) * stride + x + dx * bytesPerPixel]) ++d.wrong;
    for (size_t i = size_t(rows) * stride; i < out.size(); ++i)
        if (out[i] != 0xA5) ++d.canary;
    return d;
}

TEST(LdcNsfPictures, IdentityAndTranslation) {
    std::vector<uint16_t> unity(256, 8192);
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    const int16_t shift8[6] = {4096, 0, 64, 0, 4096, 0};  // c = 8 pixels in Q3
    struct Case {
        const char* name;
        uint8_t fmt;
        const int16_t* aff;
        const uint16_t* table;
        uint32_t dx;
    };
    const Case cases[] = {
        {"4:2:2 identity, map off", 0, identity, nullptr, 0},
        {"4:2:2 identity, unity table", 0, identity, unity.data(), 0},
        {"4:2:2 shifted 8 pixels", 0, shift8, nullptr, 8},
        {"4:2:0 identity, map off", 1, identity, nullptr, 0},
        {"4:2:0 identity, unity table", 1, identity, unity.data(), 0},
        {"4:2:0 shifted 8 pixels", 1, shift8, nullptr, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t stride = c.fmt == 0 ? 2 * kW : kW;
        const std::vector<uint8_t> y = picture(size_t(stride) * kH, 11), uv = picture(size_t(kW) * kH / 2, 12);
        const Result r = run(c.fmt, c.aff, c.table, y, uv);
        ASSERT_TRUE(r.ok) << r.console;
        ASSERT_TRUE(r.done) << "the frame completes\n" << r.console;
        EXPECT_EQ(r.console.find("Error ::"), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("model fault"), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("model error"), std::string::npos) << r.console;
        // 4:2:2 interleaved: 2 bytes a pixel; 4:2:0 luma 1 byte, chroma a
        // Cb/Cr pair per 2 pixels (8 pixels = 8 bytes).
        const Diff dl = compare(r.luma, y, stride, kH, c.fmt == 0 ? 2 : 1, stride, c.dx);
        EXPECT_EQ(dl.wrong, 0u);
        EXPECT_EQ(dl.canary, 0u) << "nothing below the frame";
        if (c.fmt == 1) {
            const Diff dc = compare(r.chroma, uv, kW, kH / 2, 1, kW, c.dx);
            EXPECT_EQ(dc.wrong, 0u);
            EXPECT_EQ(dc.canary, 0u);
        }
    }
}

// The noise filter with the all-zero threshold table gives the input back
// bit for bit, at the offset it reports (23 lines for 4:2:2 out), with the
// lines around it as they were. One vertical strip (W + 32 within a block)
// and three (each strip begins with an empty line memory: the run-time sets
// the filter's enable again between strips).
TEST(LdcNsfPictures, NoiseFilterZeroTableGivesTheInputBack) {
    for (const uint32_t W : {160u, 400u}) {
        SCOPED_TRACE(W);
        const uint32_t H = 360, S = 2 * W;
        Frame f;
        f.w = W, f.h = H, f.mode = MODE_NSF, f.rows = H + 32, f.thresholdSel = 0;
        const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
        std::vector<uint8_t> y = picture(size_t(S) * (H + 32), 21);
        const Result r = run(0, identity, nullptr, y, {}, &f);
        ASSERT_TRUE(r.ok) << r.console;
        ASSERT_TRUE(r.done) << r.console;
        EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
        EXPECT_EQ(f.offset, 23 * S);
        size_t wrong = 0, canary = 0;
        for (uint32_t row = 0; row < H; ++row)
            for (uint32_t x = 0; x < S; ++x)
                if (r.luma[f.offset + size_t(row) * S + x] != y[size_t(row) * S + x]) ++wrong;
        for (size_t i = size_t(H + 32) * S; i < r.luma.size(); ++i)
            if (r.luma[i] != 0xA5) ++canary;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(canary, 0u) << "nothing below the buffer's rows";
        // Above the frame every strip's first line as it is: each strip
        // begins with an empty line memory (a strip that took the lines of
        // the one before would show that strip's last lines here).
        size_t above = 0;
        for (uint32_t row = 0; row < 23; ++row)
            for (uint32_t x = 0; x < S; ++x)
                if (r.luma[size_t(row) * S + x] != y[x]) ++above;
        EXPECT_EQ(above, 0u);
    }
}

// ---- noise ---------------------------------------------------------------------------------

// A clean test frame of flat bands with step edges between them (luma 16,
// 120, 235 and back, chroma of each band its own), and the same with seeded
// Gaussian noise of sigma 8 on every sample.
struct NoiseScene {
    uint32_t W, rows;
    uint8_t fmt;  // 0 4:2:2, 1 4:2:0
    std::vector<uint8_t> y, c, noisyY, noisyC;  // 4:2:2: y holds the packed plane
    static uint8_t band_luma(uint32_t x, uint32_t W) {
        static const uint8_t l[4] = {16, 120, 235, 120};
        return l[std::min(3u, x * 4 / W)];
    }
    static uint8_t band_chroma(uint32_t x, uint32_t W, int k) {
        static const uint8_t cb[4] = {90, 140, 110, 170}, cr[4] = {160, 100, 130, 80};
        return (k ? cr : cb)[std::min(3u, x * 4 / W)];
    }
    NoiseScene(uint8_t f, uint32_t w, uint32_t r, uint32_t seed) : W(w), rows(r), fmt(f) {
        if (fmt == 0) {
            y.resize(size_t(2) * W * rows);
            for (uint32_t j = 0; j < rows; ++j)
                for (uint32_t x = 0; x < W; ++x) {
                    y[size_t(j) * 2 * W + 2 * x + 1] = band_luma(x, W);
                    y[size_t(j) * 2 * W + 2 * x] = band_chroma(x & ~1u, W, x & 1);
                }
        } else {
            y.resize(size_t(W) * rows), c.resize(size_t(W) * rows / 2);
            for (uint32_t j = 0; j < rows; ++j)
                for (uint32_t x = 0; x < W; ++x) y[size_t(j) * W + x] = band_luma(x, W);
            for (uint32_t j = 0; j < rows / 2; ++j)
                for (uint32_t x = 0; x < W; ++x) c[size_t(j) * W + x] = band_chroma(x & ~1u, W, x & 1);
        }
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0.0, 8.0);
        auto noisy = [&](const std::vector<uint8_t>& v) {
            std::vector<uint8_t> o(v.size());
            for (size_t i = 0; i < v.size(); ++i) o[i] = uint8_t(std::clamp(std::lround(v[i] + n(rng)), 0L, 255L));
            return o;
        };
        noisyY = noisy(y), noisyC = noisy(c);
    }
};

// PSNR of the luma (comp 0) or chroma (1) samples of H lines of `out`
// (from byte `ofs`) against `ref`.
double psnr(const NoiseScene& s, const std::vector<uint8_t>& out, size_t ofs, const std::vector<uint8_t>& refY,
            const std::vector<uint8_t>& refC, int comp, uint32_t H) {
    double se = 0;
    size_t n = 0;
    auto add = [&](int a, int b) { se += double(a - b) * (a - b), ++n; };
    if (s.fmt == 0) {
        for (uint32_t j = 0; j < H; ++j)
            for (uint32_t x = 0; x < 2 * s.W; ++x)
                if (int(x & 1) == (comp == 0 ? 1 : 0)) add(out[ofs + size_t(j) * 2 * s.W + x], refY[size_t(j) * 2 * s.W + x]);
    } else if (comp == 0) {
        for (uint32_t j = 0; j < H; ++j)
            for (uint32_t x = 0; x < s.W; ++x) add(out[ofs + size_t(j) * s.W + x], refY[size_t(j) * s.W + x]);
    } else {
        for (uint32_t j = 0; j < H / 2; ++j)
            for (uint32_t x = 0; x < s.W; ++x) add(out[ofs + size_t(j) * s.W + x], refC[size_t(j) * s.W + x]);
    }
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// The 10-90 % rise (pixels) of the column-wise mean luma across the edge
// at x = W / 4 (16 to 120).
double rise(const NoiseScene& s, const std::vector<uint8_t>& out, size_t ofs, uint32_t H) {
    const uint32_t e = s.W / 4;
    std::vector<double> m;
    for (uint32_t x = e - 6; x < e + 6; ++x) {
        double sum = 0;
        for (uint32_t j = 0; j < H; ++j)
            sum += s.fmt == 0 ? out[ofs + size_t(j) * 2 * s.W + 2 * x + 1] : out[ofs + size_t(j) * s.W + x];
        m.push_back(sum / H);
    }
    const double lo = m.front(), hi = m.back();
    auto cross = [&](double level) {
        for (size_t i = 1; i < m.size(); ++i)
            if (m[i] >= level) return double(i - 1) + (level - m[i - 1]) / (m[i] - m[i - 1]);
        return double(m.size());
    };
    return cross(lo + 0.9 * (hi - lo)) - cross(lo + 0.1 * (hi - lo));
}

TEST(LdcNsfPictures, NoiseFilterFiltersNoise) {
    // The default tables on noisy bands: luma at least 4 dB nearer the clean
    // frame than the noisy input, chroma at least 3 dB; the edges keep their
    // rise within a pixel; a component that is not enabled comes out as it
    // went in.
    constexpr uint32_t W = 400, H = 120;
    struct Case {
        const char* name;
        uint8_t fmt, luma, chroma;
    };
    const Case cases[] = {
        {"4:2:2 both", 0, 1, 1}, {"4:2:0 both", 1, 1, 1}, {"4:2:2 luma only", 0, 1, 0},
        {"4:2:2 chroma only", 0, 0, 1}, {"4:2:0 luma only", 1, 1, 0}, {"4:2:0 chroma only", 1, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const NoiseScene s(k.fmt, W, H + 32, 5);
        Frame f;
        f.w = W, f.h = H, f.mode = MODE_NSF, f.rows = H + 32, f.luma = k.luma, f.chroma = k.chroma;
        const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
        const Result r = run(k.fmt, identity, nullptr, s.noisyY, s.noisyC, &f);
        ASSERT_TRUE(r.ok) << r.console;
        ASSERT_TRUE(r.done) << r.console;
        EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
        const std::vector<uint8_t>& outC = k.fmt == 0 ? r.luma : r.chroma;
        const size_t ofsC = k.fmt == 0 ? f.offset : f.offsetC;
        const double inY = psnr(s, s.noisyY, 0, s.y, s.c, 0, H), outY = psnr(s, r.luma, f.offset, s.y, s.c, 0, H);
        const double inCc = psnr(s, k.fmt == 0 ? s.noisyY : s.noisyC, 0, s.y, s.c, 1, H);
        const double outCc = psnr(s, outC, ofsC, s.y, s.c, 1, H);
        const double sameY = psnr(s, r.luma, f.offset, s.noisyY, s.noisyC, 0, H);
        const double sameC = psnr(s, outC, ofsC, s.noisyY, s.noisyC, 1, H);
        if (k.luma) {
            EXPECT_GE(outY - inY, 4.0) << "luma " << inY << " dB in, " << outY << " dB out";
            EXPECT_LE(rise(s, r.luma, f.offset, H), rise(s, s.y, 0, H) + 1.0);
        } else {
            EXPECT_TRUE(std::isinf(sameY)) << "luma as it went in";
        }
        if (k.chroma) EXPECT_GE(outCc - inCc, 3.0) << "chroma " << inCc << " dB in, " << outCc << " dB out";
        else EXPECT_TRUE(std::isinf(sameC)) << "chroma as it went in";
    }
}

TEST(LdcNsfPictures, HigherThresholdsNeverFilterLess) {
    // The default luma thresholds raised by 0, 4 and 8 at every level: the
    // gain on the noisy bands does not fall.
    constexpr uint32_t W = 400, H = 120;
    const NoiseScene s(1, W, H + 32, 9);
    double last = -1e9;
    for (int add : {0, 4, 8}) {
        SCOPED_TRACE(add);
        int16_t t[18];
        memcpy(t, MSP_LDCNSF_DefaultThreshold, sizeof t);
        for (int i = 0; i < 18; i += 2) t[i] = int16_t(t[i] + add);
        Frame f;
        f.w = W, f.h = H, f.mode = MODE_NSF, f.rows = H + 32, f.threshold = t;
        const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
        const Result r = run(1, identity, nullptr, s.noisyY, s.noisyC, &f);
        ASSERT_TRUE(r.ok) << r.console;
        ASSERT_TRUE(r.done) << r.console;
        const double gain = psnr(s, r.luma, f.offset, s.y, s.c, 0, H) - psnr(s, s.noisyY, 0, s.y, s.c, 0, H);
        EXPECT_GE(gain, last - 1e-9);
        last = gain;
    }
}

}  // namespace
