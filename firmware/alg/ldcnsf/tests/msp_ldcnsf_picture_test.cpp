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

#include "coprocessor_board.h"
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

#ifdef LDCNSF_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "msp_node_ldcnsf.h"
#endif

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
    // The output chroma plane's size when not rows / 2 lines: outRowsC lines
    // and outExtraC bytes (the canary rows follow it).
    uint32_t outRowsC = 0, outExtraC = 0;
    // Another provider made after this one and ended before the frame.
    bool other = false;
};

Result run(uint8_t fmt, const int16_t aff[6], const uint16_t* table, const std::vector<uint8_t>& inY,
           const std::vector<uint8_t>& inC, Frame* fr = nullptr, uint8_t outFmt = 0xFF) {
    Frame dflt;
    Frame& F = fr ? *fr : dflt;
    const uint32_t kW = F.w, kH = F.rows;
    const uint8_t ofmt = outFmt == 0xFF ? fmt : outFmt;
    const uint32_t stride = fmt == 0 ? 2 * kW : kW, strideC = kW;
    const uint32_t sizeY = stride * kH, sizeC = fmt == 1 ? strideC * kH / 2 : 0;
    // The fast filter writes 32 columns past the frame (its picture 16 in).
    const uint32_t ostride = (ofmt == 0 ? 2 * kW : kW) + (F.mode == MODE_FAST_NSF ? 32 : 0);
    const uint32_t ostrideC = ofmt == 1 && F.mode == MODE_FAST_NSF ? ostride : strideC;
    const uint32_t osizeY = ostride * kH;
    const uint32_t osizeC = ofmt == 1 ? ostrideC * (F.outRowsC ? F.outRowsC : kH / 2) + F.outExtraC : 0;
    Result res;
    fwtest::Board b;
    // The fast filter's intermediate buffer is handed to the DMA by its
    // physical address: the translation unit as the host loads it.
    if (F.mode == MODE_FAST_NSF) b.translate();
    res.ok = b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        // The planes one after the other in the board's spare memory, or in
        // the heap (in the arena as well) for frames too large for it.
        auto at = [](uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); };
        const uint32_t total = sizeY + sizeC + osizeY + osizeC + kCanaryRows * (ostride + ostrideC);
        const bool inHeap = F.mode == MODE_FAST_NSF && sim::kArenaSpare + total > sim::kArenaToolsLog;
        uint8_t* planes = inHeap ? static_cast<uint8_t*>(VKMM_OSAL_Malloc(total, 1, 32, 0, nullptr)) : at(sim::kArenaSpare);
        ASSERT_NE(planes, nullptr);
        uint8_t* in0 = planes;
        uint8_t* in1 = in0 + sizeY;
        uint8_t* out0 = in1 + sizeC;
        uint8_t* out1 = out0 + osizeY + kCanaryRows * ostride;
        if (!inHeap) {
            ASSERT_LE(uint32_t(uintptr_t(out1)) + osizeC + kCanaryRows * ostrideC, sim::kArenaToolsLog);
        }
        memcpy(in0, inY.data(), sizeY);
        if (sizeC) memcpy(in1, inC.data(), sizeC);
        memset(out0, 0xA5, osizeY + kCanaryRows * ostride);
        memset(out1, 0xA5, osizeC + kCanaryRows * ostrideC);
        Done d;
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, Done::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb), 0u);
        static MSP_LDCNSF_LENS_COEFFS coeffs{};
        coeffs = MSP_LDCNSF_LENS_COEFFS{210, 210, 210, 210, table, 0, 5};
        const MSP_LDCNSF_LENS_PARAMS lens{uint16_t(kH / 2), uint16_t(kW / 2), &coeffs};
        MSP_LDCNSF_CREATE_PARAM cp{};
        cp.ulComputeWidth = F.w, cp.ulComputeHeight = F.h;
        cp.ulInputStride = stride, cp.ulOutputStride = ostride;
        cp.ulInputStrideChroma = strideC, cp.ulOutputStrideChroma = ostrideC;
        cp.eOperateMode = F.mode != 0xFF ? F.mode : uint8_t(table ? MODE_LDC : MODE_LDC_AFFINE);
        cp.tNsfParams.bLumaEnable = F.luma, cp.tNsfParams.bChromaEnable = F.chroma;
        cp.tNsfParams.eThresholdSel = F.threshold ? uint8_t(MSP_LDCNSF_TABLE_USER) : F.thresholdSel;
        cp.tNsfParams.psThreshold = F.threshold;
        cp.tNsfParams.eShadingSel = cp.tNsfParams.eEdgeSel = cp.tNsfParams.eDesaturationSel = 1;
        cp.eInputFormat = fmt, cp.eOutputFormat = ofmt;
        cp.usLdcPixelPad = 4, cp.ucLdcYInterpolation = 1;
        cp.ptLdcLensParams = &lens;
        cp.psLdcAffine = aff;
        ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp), 0u);
        if (F.other) {
            MSP_HANDLE o = nullptr;
            ASSERT_EQ(MSP_init(&o, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb), 0u);
            ASSERT_EQ(MSP_deInit(o), 0u);
        }
        MSP_BUFFER_TYPE bi{}, bo{};
        bi.nPortIndex = 0, bi.nNumPlanes = fmt == 1 ? 2 : 1;
        bi.pBuffer[0] = in0, bi.pBuffer[1] = in1, bi.nAllocLen[0] = sizeY, bi.nAllocLen[1] = sizeC;
        bo.nPortIndex = 1, bo.nNumPlanes = ofmt == 1 ? 2 : 1;
        bo.pBuffer[0] = out0, bo.pBuffer[1] = out1, bo.nAllocLen[0] = osizeY, bo.nAllocLen[1] = osizeC;
        EXPECT_EQ(MSP_process(h, &bi, 0), 0u);
        EXPECT_EQ(MSP_process(h, &bo, 0), 0u);
        res.done = VKMM_OSAL_ObtainSemaphore(d.sem, 60000) == VKMM_OSAL_ERR_NONE;
        F.offset = bo.nOffset[0], F.offsetC = bo.nOffset[1];
        res.luma.assign(out0, out0 + osizeY + kCanaryRows * ostride);
        res.chroma.assign(out1, out1 + osizeC + kCanaryRows * ostrideC);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
        VKMM_OSAL_DeleteSemaphore(d.sem);
        IP_Run_Deinit();
        if (inHeap) VKMM_OSAL_Free(planes);
    });
    res.console = b.console();
    for (const std::string& f : b.board().simcop()->faults()) res.console += "\n[model fault: " + f + "]";
    for (const std::string& f : b.board().simcop()->errors()) res.console += "\n[model error: " + f + "]";
    for (const std::string& f : b.board().simcop()->imx_skipped()) res.console += "\n[model skipped: " + f + "]";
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
    // The band of column x: four across the frame.
    static uint32_t band(uint32_t x, uint32_t W) {
        const uint32_t b = x * 4 / W;
        return b < 3 ? b : 3;
    }
    static uint8_t band_luma(uint32_t x, uint32_t W) {
        static const uint8_t l[4] = {16, 120, 235, 120};
        return l[band(x, W)];
    }
    static uint8_t band_chroma(uint32_t x, uint32_t W, int k) {
        static const uint8_t cb[4] = {90, 140, 110, 170}, cr[4] = {160, 100, 130, 80};
        return (k ? cr : cb)[band(x, W)];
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

// The chained mode is the lens-distortion stage followed by the noise
// filter: MODE_LDC_NSF on a noisy frame through a radial table equals
// MODE_LDC on the whole frame (its H + 32 lines) followed by MODE_NSF on
// that frame, within 1 on every sample away from the right edge (where the
// filter's strip reads past the frame), luma and chroma at the offsets
// reported. 4:2:2, 4:2:0, and 4:2:2 in with 4:2:0 out (the corrected
// 4:2:2 frame made 4:2:0 here: its luma bytes, each chroma line the rounded
// mean of two), with both enables and with one; two strips.
TEST(LdcNsfPictures, ChainedModeIsLensCorrectionThenNoiseFilter) {
    constexpr uint32_t W = 384, H = 120, rows = H + 32;
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint16_t(8192 - 12 * i);
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    struct Case {
        const char* name;
        uint8_t in, out, luma = 1, chroma = 1;
    };
    for (const Case& k : {Case{"4:2:2", 0, 0}, Case{"4:2:0", 1, 1}, Case{"4:2:2 to 4:2:0", 0, 1},
                          Case{"4:2:2 luma alone", 0, 0, 1, 0}, Case{"4:2:0 chroma alone", 1, 1, 0, 1},
                          Case{"4:2:2 to 4:2:0 luma alone", 0, 1, 1, 0}}) {
        SCOPED_TRACE(k.name);
        const NoiseScene s(k.in, W, rows, 13);
        Frame chained;
        chained.w = W, chained.h = H, chained.mode = MODE_LDC_NSF, chained.rows = rows;
        chained.luma = k.luma, chained.chroma = k.chroma;
        const Result a = run(k.in, identity, table, s.noisyY, s.noisyC, &chained, k.out);
        ASSERT_TRUE(a.ok && a.done) << a.console;
        EXPECT_EQ(a.console.find("model"), std::string::npos) << a.console;
        Frame ldc;
        ldc.w = W, ldc.h = rows, ldc.mode = MODE_LDC, ldc.rows = rows;
        const Result b1 = run(k.in, identity, table, s.noisyY, s.noisyC, &ldc);
        ASSERT_TRUE(b1.ok && b1.done) << b1.console;
        std::vector<uint8_t> midY, midC;
        if (k.in == 0 && k.out == 1) {
            midY.resize(size_t(W) * rows), midC.resize(size_t(W) * rows / 2);
            for (uint32_t j = 0; j < rows; ++j)
                for (uint32_t i = 0; i < W; ++i) midY[size_t(j) * W + i] = b1.luma[size_t(j) * 2 * W + 2 * i + 1];
            for (uint32_t j = 0; j < rows / 2; ++j)
                for (uint32_t i = 0; i < W; ++i)
                    midC[size_t(j) * W + i] = uint8_t(
                        (b1.luma[size_t(2 * j) * 2 * W + 2 * i] + b1.luma[size_t(2 * j + 1) * 2 * W + 2 * i] + 1) / 2);
        } else {
            const size_t sizeY = size_t(k.in == 0 ? 2 * W : W) * rows, sizeC = k.in == 1 ? size_t(W) * rows / 2 : 0;
            midY.assign(b1.luma.begin(), b1.luma.begin() + long(sizeY));
            midC.assign(b1.chroma.begin(), b1.chroma.begin() + long(sizeC));
        }
        EXPECT_NE(b1.luma, a.luma) << "the table moves the picture";
        Frame nsf;
        nsf.w = W, nsf.h = H, nsf.mode = MODE_NSF, nsf.rows = rows;
        nsf.luma = k.luma, nsf.chroma = k.chroma;
        const Result b = run(k.out, identity, nullptr, midY, midC, &nsf);
        ASSERT_TRUE(b.ok && b.done) << b.console;
        EXPECT_EQ(chained.offset, nsf.offset);
        EXPECT_EQ(chained.offsetC, nsf.offsetC);
        // every sample of H lines (H / 2 chroma lines) up to 8 pixels from the right
        auto compare = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, size_t ofs, uint32_t lines,
                           uint32_t lineBytes, uint32_t usedBytes) {
            size_t off = 0, differ = 0;
            int worst = 0;
            for (uint32_t j = 0; j < lines; ++j)
                for (uint32_t i = 0; i < usedBytes; ++i) {
                    const int d = std::abs(int(x[ofs + size_t(j) * lineBytes + i]) - int(y[ofs + size_t(j) * lineBytes + i]));
                    worst = std::max(worst, d), off += d > 1, differ += d > 0;
                }
            EXPECT_EQ(off, 0u) << "largest difference " << worst << ", " << differ << " samples differ";
        };
        const uint32_t lineY = k.out == 0 ? 2 * W : W;
        compare(a.luma, b.luma, chained.offset, H, lineY, lineY - (k.out == 0 ? 16 : 8));
        if (k.out == 1) compare(a.chroma, b.chroma, chained.offsetC, H / 2, W, W - 8);
        const NoiseScene o(k.out, W, rows, 13);  // the layout of the output, for the PSNR below
        const size_t ofsC = k.out == 0 ? chained.offset : chained.offsetC;
        EXPECT_FALSE(std::isinf(k.luma ? psnr(o, a.luma, chained.offset, midY, midC, 0, H)
                                       : psnr(o, k.out == 0 ? a.luma : a.chroma, ofsC, midY, midC, 1, H)))
            << "the corrected frame was filtered";
    }
}

// MODE_FAST_NSF: the first pass corrects and filters the luma, the second
// filters the chroma at half its resolution and spreads it back. With the
// all-zero table a frame of steps in both directions comes out sample for
// sample at the offsets reported (luma 16 pixels in and 32 lines down,
// chroma 16 bytes in and 16 lines down; the output lines 32 bytes longer
// than the frame's), with the luma enable alone too. On the noisy bands with the default tables the luma
// is at least 4 dB and the chroma at least 3 dB nearer the clean frame
// than the input, the chroma 1 dB more than the half resolution alone
// gives (the same run with the all-zero table).
TEST(LdcNsfPictures, FastFilterLumaFirstChromaSecond) {
    constexpr uint32_t W = 384, H = 128, rows = H + 48, S = W + 32;
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    {
        std::vector<uint8_t> y(size_t(W) * rows), c(size_t(W) * rows / 2);
        for (uint32_t j = 0; j < rows; ++j)
            for (uint32_t i = 0; i < W; ++i) y[j * W + i] = uint8_t(((j / 4) * 40 + (i / 64) * 20) & 0xFF);
        // chroma alike over each 2 x 2 of its pairs, so half resolution keeps it
        for (uint32_t j = 0; j < rows / 2; ++j)
            for (uint32_t i = 0; i < W; ++i) c[j * W + i] = uint8_t(((j / 4) * 30 + (i / 64) * 20 + (i & 1) * 7) & 0xFF);
        for (const uint8_t chromaEnable : {uint8_t(1), uint8_t(0)}) {
            SCOPED_TRACE(chromaEnable ? "both enables" : "luma enable alone");
            Frame f;
            f.w = W, f.h = H, f.mode = MODE_FAST_NSF, f.rows = rows, f.thresholdSel = 0, f.chroma = chromaEnable;
            const Result r = run(1, identity, nullptr, y, c, &f);
            ASSERT_TRUE(r.ok && r.done) << r.console;
            EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
            ASSERT_EQ(f.offset, 16 + 32 * S);
            ASSERT_EQ(f.offsetC, 16 + 16 * S);
            size_t bad = 0, badC = 0;
            for (uint32_t j = 0; j < H; ++j)
                for (uint32_t i = 0; i < W; ++i) bad += r.luma[f.offset + size_t(j) * S + i] != y[size_t(j) * W + i];
            for (uint32_t j = 0; j < H / 2; ++j)
                for (uint32_t i = 0; i < W; ++i) badC += r.chroma[f.offsetC + size_t(j) * S + i] != c[size_t(j) * W + i];
            EXPECT_EQ(bad, 0u) << "luma at the reported offset";
            EXPECT_EQ(badC, 0u) << "chroma at the reported offset";
        }
    }
    const NoiseScene s(1, W, rows, 5);
    auto db = [&](const std::vector<uint8_t>& out, size_t ofs, uint32_t stride, const std::vector<uint8_t>& ref, uint32_t lines) {
        double se = 0;
        for (uint32_t j = 0; j < lines; ++j)
            for (uint32_t i = 0; i < W; ++i) {
                const double d = double(out[ofs + size_t(j) * stride + i]) - ref[size_t(j) * W + i];
                se += d * d;
            }
        return 10.0 * std::log10(255.0 * 255.0 / (se / (double(lines) * W)));
    };
    const double inY = db(s.noisyY, 0, W, s.y, H), inC = db(s.noisyC, 0, W, s.c, H / 2);
    double chromaGain[2] = {};
    for (const uint8_t sel : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(sel ? "default tables" : "all-zero table");
        Frame f;
        f.w = W, f.h = H, f.mode = MODE_FAST_NSF, f.rows = rows, f.thresholdSel = sel;
        const Result r = run(1, identity, nullptr, s.noisyY, s.noisyC, &f);
        ASSERT_TRUE(r.ok && r.done) << r.console;
        EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
        const double outY = db(r.luma, f.offset, S, s.y, H), outC = db(r.chroma, f.offsetC, S, s.c, H / 2);
        chromaGain[sel] = outC - inC;
        printf("fast filter, %s: luma %.1f dB (in %.1f), chroma %.1f dB (in %.1f)\n", sel ? "default tables" : "all-zero table",
               outY, inY, outC, inC);
        if (sel) {
            EXPECT_GE(outY - inY, 4.0) << "luma " << inY << " dB in, " << outY << " dB out";
            EXPECT_GE(outC - inC, 3.0) << "chroma " << inC << " dB in, " << outC << " dB out";
        } else {
            EXPECT_TRUE(std::isinf(db(r.luma, f.offset, S, s.noisyY, H))) << "the zero table gives the luma back";
        }
    }
    EXPECT_GE(chromaGain[1], chromaGain[0] + 1.0) << "the second pass filters beyond the half resolution";
}

// The pass semaphore is shared by the providers: one that ends while
// another is set up leaves it to the other, whose fast-filter frame still
// waits for its first pass (the same frame as with one provider alone).
TEST(LdcNsfPictures, FastFilterFrameAfterAnotherProviderEnded) {
    constexpr uint32_t W = 384, H = 128, rows = H + 48;
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    const NoiseScene s(1, W, rows, 5);
    Result alone, after;
    for (const bool other : {false, true}) {
        Frame f;
        f.w = W, f.h = H, f.mode = MODE_FAST_NSF, f.rows = rows, f.other = other;
        Result r = run(1, identity, nullptr, s.noisyY, s.noisyC, &f);
        ASSERT_TRUE(r.ok && r.done) << r.console;
        EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("Error ::"), std::string::npos) << r.console;
        (other ? after : alone) = std::move(r);
    }
    EXPECT_TRUE(after.luma == alone.luma) << "luma";
    EXPECT_TRUE(after.chroma == alone.chroma) << "chroma";
}

// MODE_FAST_NSF at 1920 x 1080, a height of 8 modulo 16: every chroma row
// (all 540) and every luma row comes out at the reported offsets with the
// all-zero table, and nothing is written past the chroma plane of the size
// the provider checks ((H + 32) / 2 lines rounded up to whole block rows of
// 8, and 16 bytes).
TEST(LdcNsfPictures, FastFilterAt1080LinesWritesEveryChromaRow) {
    constexpr uint32_t W = 1920, H = 1080, rows = H + 48, S = W + 32;
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    std::vector<uint8_t> y(size_t(W) * rows), c(size_t(W) * rows / 2);
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < W; ++i) y[j * W + i] = uint8_t(((j / 4) * 40 + (i / 64) * 20 + (j / 64) * 9) & 0xFF);
    // chroma alike over each 2 x 2 of its pairs (so the half resolution keeps
    // it), every 4-line group of the plane another value
    for (uint32_t j = 0; j < rows / 2; ++j)
        for (uint32_t i = 0; i < W; ++i) c[j * W + i] = uint8_t(((j / 4) * 30 + (i / 64) * 20 + (i & 1) * 7) & 0xFF);
    Frame f;
    f.w = W, f.h = H, f.mode = MODE_FAST_NSF, f.rows = rows, f.thresholdSel = 0;
    f.outRowsC = (H + 32 + 15) / 16 * 8, f.outExtraC = 16;
    const Result r = run(1, identity, nullptr, y, c, &f);
    ASSERT_TRUE(r.ok && r.done) << r.console;
    EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Error ::"), std::string::npos) << r.console;
    ASSERT_EQ(f.offset, 16 + 32 * S);
    ASSERT_EQ(f.offsetC, 16 + 16 * S);
    std::vector<uint32_t> badRows, badRowsC;
    for (uint32_t j = 0; j < H; ++j) {
        size_t bad = 0;
        for (uint32_t i = 0; i < W; ++i) bad += r.luma[f.offset + size_t(j) * S + i] != y[size_t(j) * W + i];
        if (bad) badRows.push_back(j);
    }
    for (uint32_t j = 0; j < H / 2; ++j) {
        size_t bad = 0;
        for (uint32_t i = 0; i < W; ++i) bad += r.chroma[f.offsetC + size_t(j) * S + i] != c[size_t(j) * W + i];
        if (bad) badRowsC.push_back(j);
    }
    EXPECT_TRUE(badRows.empty()) << badRows.size() << " luma rows differ, the first " << badRows.front();
    EXPECT_TRUE(badRowsC.empty()) << badRowsC.size() << " chroma rows differ, the first " << badRowsC.front();
    const size_t planeC = size_t(S) * f.outRowsC + f.outExtraC;
    size_t canary = 0;
    for (size_t i = planeC; i < r.chroma.size(); ++i) canary += r.chroma[i] != 0xA5;
    EXPECT_EQ(canary, 0u) << "bytes written past the chroma plane";
}

#ifdef LDCNSF_WITH_OPENCV

// ---- against OpenCV ---------------------------------------------------------------------

double psnr_interior(const cv::Mat& a, const cv::Mat& b, int margin) {
    const cv::Rect r(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    return cv::PSNR(a(r), b(r));
}

TEST(LdcNsfPicturesCv, RotationAgreesWithWarpAffine) {
    // 2 degrees about the frame centre in the engine's Q12 / Q3 terms; OpenCV
    // is given the same (quantised) transform as the map from output to input.
    const double th = 2.0 * M_PI / 180.0, cx = kW / 2.0, cy = kH / 2.0;
    const int16_t a = int16_t(std::lround(4096 * std::cos(th))), b = int16_t(std::lround(-4096 * std::sin(th)));
    const int16_t d = int16_t(-b), e = a;
    const int16_t c = int16_t(std::lround(8 * (cx - (a * cx + b * cy) / 4096.0)));
    const int16_t f = int16_t(std::lround(8 * (cy - (d * cx + e * cy) / 4096.0)));
    const int16_t aff[6] = {a, b, c, d, e, f};
    const std::vector<uint8_t> y = picture(size_t(kW) * kH, 31), uv = picture(size_t(kW) * kH / 2, 32);
    const Result r = run(1, aff, nullptr, y, uv);
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_TRUE(r.done) << r.console;
    EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
    const cv::Mat in(kH, kW, CV_8U, const_cast<uint8_t*>(y.data()));
    const cv::Mat out(kH, kW, CV_8U, const_cast<uint8_t*>(r.luma.data()));
    const cv::Mat M = (cv::Mat_<double>(2, 3) << a / 4096.0, b / 4096.0, c / 8.0, d / 4096.0, e / 4096.0, f / 8.0);
    cv::Mat ref;
    cv::warpAffine(in, ref, M, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const double p = psnr_interior(out, ref, 32);
    EXPECT_GE(p, 40.0);
    EXPECT_LT(psnr_interior(in, ref, 32), 30.0) << "the rotation moved the picture";
}

// The radial model of the engine with LDCNSF_DEFAULT_LUT, scale factors 210
// and shift 5, in double precision: the source radius factor at radius r.
double radial_factor(double r) {
    const double L = r * 210.0 / 16.0 / 32.0;
    double t;
    if (L >= 255) t = LDCNSF_DEFAULT_LUT[255];
    else {
        const int i = int(L);
        t = LDCNSF_DEFAULT_LUT[i] + (L - i) * (LDCNSF_DEFAULT_LUT[i + 1] - LDCNSF_DEFAULT_LUT[i]);
    }
    return t / 8192.0;
}

constexpr double kPitch = 48, kBack = 30, kInk = 200, kSigma = 1.2;

// A grid of lines through the centre every kPitch pixels (a soft profile).
double grid(double x, double y) {
    const double cx = kW / 2.0, cy = kH / 2.0;
    auto near = [](double v) {
        const double m = std::fmod(std::fabs(v), kPitch);
        return std::min(m, kPitch - m);
    };
    const double dx = near(x - cx), dy = near(y - cy);
    const double w = std::max(std::exp(-dx * dx / (2 * kSigma * kSigma)), std::exp(-dy * dy / (2 * kSigma * kSigma)));
    return kBack + kInk * w;
}

TEST(LdcNsfPicturesCv, RadialCorrectionStraightensTheGrid) {
    // The scene as the lens shows it: each input pixel q carries the grid at
    // the point p whose radius maps to q's through the model (r_q = r_p s(r_p),
    // solved by bisection). Corrected, every line is straight again; OpenCV's
    // remap with the same model in double precision agrees.
    const double cx = kW / 2.0, cy = kH / 2.0;
    std::vector<uint8_t> y(size_t(kW) * kH), uv(size_t(kW) * kH / 2, 128);
    for (uint32_t j = 0; j < kH; ++j)
        for (uint32_t i = 0; i < kW; ++i) {
            const double qx = i - cx, qy = j - cy, rq = std::hypot(qx, qy);
            double k = 1.0;
            if (rq > 0) {
                double lo = rq, hi = rq / 0.8;
                for (int it = 0; it < 50; ++it) {
                    const double m = 0.5 * (lo + hi);
                    (m * radial_factor(m) < rq ? lo : hi) = m;
                }
                k = 0.5 * (lo + hi) / rq;
            }
            y[size_t(j) * kW + i] = uint8_t(std::lround(grid(cx + qx * k, cy + qy * k)));
        }
    const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
    const Result r = run(1, identity, LDCNSF_DEFAULT_LUT, y, uv);
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_TRUE(r.done) << r.console;
    EXPECT_EQ(r.console.find("model"), std::string::npos) << r.console;
    const uint8_t* out = r.luma.data();
    // Each vertical line's centre by rows (its centroid across +-6 pixels),
    // away from the horizontal lines, and the residual of a straight fit;
    // the same for the horizontal lines by columns.
    auto straightness = [&](bool vertical, double& worst, double& worstIn) {
        worst = worstIn = 0;
        const int n = vertical ? int(kW) : int(kH), m = vertical ? int(kH) : int(kW);
        const double c0 = vertical ? cx : cy, c1 = vertical ? cy : cx;
        for (int k = -int(c0 / kPitch); k <= int(c0 / kPitch); ++k) {
            const double at = c0 + k * kPitch;
            if (at < 12 || at > n - 12) continue;
            for (const uint8_t* img : {out, static_cast<const uint8_t*>(y.data())}) {
                std::vector<double> t, v;
                for (int s = 8; s < m - 8; ++s) {
                    const double off = std::fmod(std::fabs(s - c1), kPitch);
                    if (std::min(off, kPitch - off) < 8) continue;
                    double sw = 0, sx = 0;
                    for (int u = int(at) - 6; u <= int(at) + 6; ++u) {
                        const double val = (vertical ? img[size_t(s) * kW + u] : img[size_t(u) * kW + s]) - kBack;
                        if (val > 0) sw += val, sx += val * u;
                    }
                    if (sw > 0) t.push_back(s), v.push_back(sx / sw);
                }
                const double N = double(t.size());
                double st = 0, sv = 0, stt = 0, stv = 0;
                for (size_t i = 0; i < t.size(); ++i) st += t[i], sv += v[i], stt += t[i] * t[i], stv += t[i] * v[i];
                const double beta = (N * stv - st * sv) / (N * stt - st * st), alpha = (sv - beta * st) / N;
                double se = 0;
                for (size_t i = 0; i < t.size(); ++i) se += std::pow(v[i] - alpha - beta * t[i], 2);
                const double rms = std::sqrt(se / N);
                (img == out ? worst : worstIn) = std::max(img == out ? worst : worstIn, rms);
            }
        }
    };
    double wv, wvIn, wh, whIn;
    straightness(true, wv, wvIn);
    straightness(false, wh, whIn);
    EXPECT_LE(wv, 0.5) << "vertical lines";
    EXPECT_LE(wh, 0.5) << "horizontal lines";
    EXPECT_GT(std::max(wvIn, whIn), 2.0) << "the lens bent the lines it showed";
    // OpenCV's remap with the model's map in double precision.
    cv::Mat mx(kH, kW, CV_32F), my(kH, kW, CV_32F);
    for (uint32_t j = 0; j < kH; ++j)
        for (uint32_t i = 0; i < kW; ++i) {
            const double dx = i - cx, dy = j - cy, s2 = radial_factor(std::hypot(dx, dy));
            mx.at<float>(int(j), int(i)) = float(cx + dx * s2);
            my.at<float>(int(j), int(i)) = float(cy + dy * s2);
        }
    const cv::Mat in(kH, kW, CV_8U, y.data());
    cv::Mat ref;
    cv::remap(in, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Mat o(kH, kW, CV_8U, const_cast<uint8_t*>(r.luma.data()));
    EXPECT_GE(psnr_interior(o, ref, 8), 40.0);
}

#endif  // LDCNSF_WITH_OPENCV

}  // namespace
