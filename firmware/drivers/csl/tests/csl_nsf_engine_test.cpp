// The coprocessor model's noise filter driven through the NSF register
// layer (CSL_nf2HwSetup) and the sequencer, block by block as the run-time
// drives it (DMA in, filter, DMA out): noisy test frames of flat patches and
// step edges judged against the clean frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csl_nsf.h"
#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "simcop/simcop.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t G = CSL_SIMCOP_REGS, D = CSL_SIMCOP_DMA_REGS;
constexpr uint32_t kIn = sim::kArenaBase, kInC = sim::kArenaBase + 0x100000;
constexpr uint32_t kOut = sim::kArenaBase + 0x200000, kOutC = sim::kArenaBase + 0x300000;
constexpr int kW = 224;           // one block column: the strip is the frame
constexpr int kH = 128;           // frame lines
constexpr int kLines = kH + 32;   // lines run through the filter (the frame and 32 more)

uint8_t* at(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// The default tables of the provider (thresholds, shading, edge, desaturation).
const uint16_t kThr[18] = {16, 64, 12, 64, 8, 64, 15, uint16_t(-32), 11, uint16_t(-32), 7, uint16_t(-32),
                           15, uint16_t(-24), 11, uint16_t(-24), 7, uint16_t(-24)};
const uint16_t kShd[16] = {1, 2, 3, 1, 2, 3, 1, 1, 2, 3, 2, 3, 1, 16, 2, 32};
const uint16_t kEdge[12] = {3, 8, 32, 56, 3, 4, 16, 28, 3, 2, 8, 14};
const uint16_t kDesat[4] = {1, 1, 2, 3};

struct Planes {
    bool packed;
    // luma (or the packed plane) and the 4:2:0 chroma plane, line by line
    std::vector<uint8_t> y, c;
    int stride() const { return packed ? 2 * kW : kW; }
};

// Flat patches and step edges: five luma bands from 16 to 235 with a step
// in the middle rows, chroma in three bands.
int clean_luma(int x, int y) {
    static const int band[5] = {16, 70, 130, 200, 235};
    const int b = std::min(4, x / 45);
    return y < 64 ? band[b] : band[4 - b];
}
int clean_chroma(int k, int y, int which) {
    const int b = std::min(2, k / 38);
    return which == 0 ? (y < 64 ? 90 + 40 * b : 170 - 40 * b) : (y < 64 ? 160 - 30 * b : 100 + 30 * b);
}

Planes make_frame(bool packed, double sigma, uint32_t seed) {
    Planes p{packed, {}, {}};
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    auto noisy = [&](int v) { return uint8_t(std::clamp<long>(std::lround(v + (sigma > 0 ? n(rng) : 0.0)), 0, 255)); };
    p.y.assign(size_t(p.stride()) * kLines, 0);
    p.c.assign(packed ? 0 : size_t(kW) * kLines / 2, 0);
    for (int y = 0; y < kLines; ++y) {
        const int yy = std::min(y, kH - 1);  // the 32 lines past the frame repeat its last line
        for (int x = 0; x < kW; ++x) {
            if (packed) {
                p.y[size_t(y) * 2 * kW + 2 * x + 1] = noisy(clean_luma(x, yy));
                if (!(x & 1))
                    p.y[size_t(y) * 2 * kW + 2 * x] = noisy(clean_chroma(x / 2, yy, 0)),
                    p.y[size_t(y) * 2 * kW + 2 * x + 2] = noisy(clean_chroma(x / 2, yy, 1));
            } else {
                p.y[size_t(y) * kW + x] = noisy(clean_luma(x, yy));
                if (!(x & 1) && !(y & 1))
                    p.c[size_t(y / 2) * kW + x] = noisy(clean_chroma(x / 2, yy, 0)),
                    p.c[size_t(y / 2) * kW + x + 1] = noisy(clean_chroma(x / 2, yy, 1));
            }
        }
    }
    return p;
}

struct Settings {
    bool luma = true, chroma = true;
    const uint16_t* thr = kThr;
    bool tables = true;  // shading, edge and desaturation enabled
    bool enable = true;
};

// Runs the frame through the filter: per block row a DMA step in (group 1),
// the filter's step, a DMA step out (group 0), all on image buffer 4.
Planes filter(const Planes& in, const Settings& set, std::vector<std::string>* faults = nullptr) {
    fwtest::Board b;
    memcpy(at(kIn), in.y.data(), in.y.size());
    if (!in.packed) memcpy(at(kInC), in.c.data(), in.c.size());
    memset(at(kOut), 0xA5, in.y.size() + 4096), memset(at(kOutC), 0xA5, in.c.size() + 4096);
    const uint32_t pitch = uint32_t(in.stride()), blocks = kLines / 8;
    EXPECT_TRUE(b.run([&] {
        hw_write32(G + 0x64, hw_read32(G + 0x64) | 0x11u);  // DMA and noise-filter clocks
        CSL_UnitObj h{};
        ASSERT_EQ(CSL_nf2Open(&h, 0, 0), CSL_SOK);
        uint16_t addr[7] = {uint16_t(kW), 8, 0, uint16_t(pitch), 0, uint16_t(kW), uint16_t(in.packed ? 0 : kW * 8)};
        CSL_Nf2Setup s{};
        const uint8_t head[6] = {uint8_t(set.enable), 1, 1, uint8_t(in.packed), 1, 0};
        for (int i = 0; i < 6; ++i) s.flag[i] = head[i];
        s.flag[9] = set.luma, s.flag[8] = set.chroma, s.flag[10] = 1;
        s.flag[11] = s.flag[12] = s.flag[13] = set.tables;
        s.address_config = addr, s.threshold_config = set.thr, s.shading_config = kShd;
        s.edge_config = kEdge, s.desaturation_config = kDesat;
        ASSERT_EQ(CSL_nf2HwSetup(&h, &s), CSL_SOK);
        // channels: 1 luma in, 4 chroma in (group 1); 0 luma out, 3 chroma out (group 0)
        struct Ch {
            uint32_t c, sys, lines, off;
            bool out;
        } chans[4] = {{1, kIn, 8, 0x8000, false}, {0, kOut, 8, 0x8000, true},
                      {4, kInC, 4, 0x8000u + kW * 8, false}, {3, kOutC, 4, 0x8000u + kW * 8, true}};
        for (int k = 0; k < (in.packed ? 2 : 4); ++k) {
            const Ch& c = chans[k];
            const uint32_t r = D + 0x80 + 0x30 * c.c;
            hw_write32(r + 0x04, c.sys), hw_write32(r + 0x08, pitch), hw_write32(r + 0x0C, pitch);
            hw_write32(r + 0x10, c.off), hw_write32(r + 0x14, (c.lines << 16) | pitch);
            hw_write32(r + 0x18, (blocks << 16) | 1u), hw_write32(r + 0x24, c.lines << 16);
            hw_write32(r, (c.out ? (1u << 5) | (4u << 17) : (5u << 17)) | 1u);
        }
        hw_write32(G + 0x80, (5u << 5) | (4u << 28) | (1u << 9)), hw_write32(G + 0x84, 1u << 16);
        hw_write32(G + 0x90, (1u << 3) | (2u << 9)), hw_write32(G + 0x94, 5u << 16), hw_write32(G + 0x9C, 0);
        hw_write32(G + 0xA0, (4u << 5) | (4u << 28)), hw_write32(G + 0xA4, 1u << 16);
        hw_write32(G + 0x68, ((3 * blocks) << 16) | 1u);
        for (int i = 0; i < 1000 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
    }));
    if (faults) *faults = b.board().simcop()->faults();
    EXPECT_TRUE(b.board().simcop()->errors().empty());
    Planes out{in.packed, std::vector<uint8_t>(at(kOut), at(kOut) + in.y.size()),
               std::vector<uint8_t>(at(kOutC), at(kOutC) + in.c.size())};
    size_t spill = 0;
    for (int k = 0; k < 4096; ++k) spill += (at(kOut)[in.y.size() + k] != 0xA5) + (at(kOutC)[in.c.size() + k] != 0xA5);
    EXPECT_EQ(spill, 0u) << "bytes past the output planes";
    return out;
}

// Lines by which the filter's output of a component trails its input: 23
// with the component filtered, 16 without; the 4:2:0 chroma plane's 15 and
// 8 are in lines of that plane. In a packed line the luma and the chroma
// bytes each come from their own delay.
struct Delay {
    int luma, chroma;
};
Delay delay(const Planes& p, const Settings& s) {
    return {s.luma ? 23 : 16, p.packed ? (s.chroma ? 23 : 16) : (s.chroma ? 15 : 8)};
}

// PSNR of the frame's luma (or of its chroma) in `out`, `d` lines late,
// against the clean frame.
double psnr(const Planes& clean, const Planes& out, Delay dl, bool chroma) {
    const int d = chroma ? dl.chroma : dl.luma;
    double se = 0;
    size_t n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (out.packed) {
                const size_t i = size_t(y) * 2 * kW + 2 * x + (chroma ? 0 : 1), o = i + size_t(d) * 2 * kW;
                const double e = double(out.y[o]) - clean.y[i];
                se += e * e, ++n;
            } else if (!chroma) {
                const double e = double(out.y[size_t(y + d) * kW + x]) - clean.y[size_t(y) * kW + x];
                se += e * e, ++n;
            } else if (y < kH / 2) {
                const double e = double(out.c[size_t(y + d) * kW + x]) - clean.c[size_t(y) * kW + x];
                se += e * e, ++n;
            }
        }
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// The 10-90 % width (pixels) of the step at x = 135 (130 to 200 luma in the
// first rows), from the rows' mean profile.
double rise(const Planes& p, int d) {
    std::vector<double> prof(kW, 0);
    for (int y = 8; y < 56; ++y)
        for (int x = 0; x < kW; ++x) prof[size_t(x)] += p.packed ? p.y[size_t(y + d) * 2 * kW + 2 * x + 1] : p.y[size_t(y + d) * kW + x];
    for (double& v : prof) v /= 48;
    const double lo = prof[125], hi = prof[145];
    auto cross = [&](double level) {
        for (int x = 125; x < 145; ++x)
            if (prof[size_t(x + 1)] >= level && prof[size_t(x)] < level)
                return x + (level - prof[size_t(x)]) / (prof[size_t(x + 1)] - prof[size_t(x)]);
        return 0.0;
    };
    return cross(lo + 0.9 * (hi - lo)) - cross(lo + 0.1 * (hi - lo));
}

TEST(NsfEngine, FiltersNoiseAndKeepsEdges) {
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "4:2:2" : "4:2:0");
        const Planes clean = make_frame(packed, 0, 1), noisy = make_frame(packed, 8, 7);
        const Settings set;
        std::vector<std::string> faults;
        const Planes out = filter(noisy, set, &faults);
        EXPECT_TRUE(faults.empty()) << faults[0];
        const Delay d = delay(noisy, set);
        const double yIn = psnr(clean, noisy, {0, 0}, false), yOut = psnr(clean, out, d, false);
        const double cIn = psnr(clean, noisy, {0, 0}, true), cOut = psnr(clean, out, d, true);
        RecordProperty(packed ? "luma422" : "luma420", std::to_string(yOut - yIn));
        RecordProperty(packed ? "chroma422" : "chroma420", std::to_string(cOut - cIn));
        EXPECT_GE(yOut - yIn, 4.0) << yIn << " -> " << yOut;
        EXPECT_GE(cOut - cIn, 3.0) << cIn << " -> " << cOut;
        const double r0 = rise(clean, 0), r1 = rise(out, d.luma);
        EXPECT_LE(r1, r0 + 1.0) << "10-90 % rise " << r0 << " -> " << r1;
    }
}

TEST(NsfEngine, OneSideFilteredLeavesTheOtherBitIdentical) {
    struct Case {
        const char* name;
        bool packed, luma, chroma;
    } cases[] = {{"4:2:2 luma only", true, true, false},
                 {"4:2:2 chroma only", true, false, true},
                 {"4:2:0 luma only", false, true, false},
                 {"4:2:0 chroma only", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes noisy = make_frame(c.packed, 8, 3);
        Settings set;
        set.luma = c.luma, set.chroma = c.chroma;
        const Planes out = filter(noisy, set);
        const Delay d = delay(noisy, set);
        size_t otherChanged = 0, filteredChanged = 0;
        for (int y = 0; y + std::max(d.luma, d.chroma) < kLines; ++y)
            for (int x = 0; x < kW; ++x) {
                bool yEq, cEq;
                if (c.packed) {
                    const size_t i = size_t(y) * 2 * kW, oy = size_t(y + d.luma) * 2 * kW, oc = size_t(y + d.chroma) * 2 * kW;
                    yEq = out.y[oy + 2 * x + 1] == noisy.y[i + 2 * x + 1], cEq = out.y[oc + 2 * x] == noisy.y[i + 2 * x];
                } else {
                    yEq = out.y[size_t(y + d.luma) * kW + x] == noisy.y[size_t(y) * kW + x];
                    cEq = y % 2 || y / 2 + d.chroma >= kLines / 2 ||
                          out.c[size_t(y / 2 + d.chroma) * kW + x] == noisy.c[size_t(y / 2) * kW + x];
                }
                otherChanged += c.luma ? !cEq : !yEq;
                filteredChanged += c.luma ? !yEq : !cEq;
            }
        EXPECT_EQ(otherChanged, 0u) << "samples of the unfiltered side that changed";
        EXPECT_GT(filteredChanged, size_t(kW) * 10) << "the filtered side was filtered";
    }
}

TEST(NsfEngine, RaisingTheThresholdsNeverLowersTheGain) {
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "4:2:2" : "4:2:0");
        const Planes clean = make_frame(packed, 0, 1), noisy = make_frame(packed, 8, 11);
        double last[2] = {-100, -100};
        for (int offset : {0, 4, 8}) {
            uint16_t thr[18];
            for (int i = 0; i < 18; ++i) thr[i] = uint16_t(kThr[i] + (i % 2 ? 0 : offset));
            Settings set;
            set.thr = thr;
            const Planes out = filter(noisy, set);
            const Delay d = delay(noisy, set);
            for (int c = 0; c < 2; ++c) {
                const double gain = psnr(clean, out, d, c == 1) - psnr(clean, noisy, {0, 0}, c == 1);
                EXPECT_GE(gain, last[c] - 1e-9) << "offset " << offset << (c ? " chroma" : " luma");
                last[c] = gain;
            }
        }
    }
}

// An all-zero threshold table, or both sides off, gives the input back at
// the filter's delays; the lines before them hold the frame's first line.
TEST(NsfEngine, PassesThroughBitForBitAtItsDelay) {
    const uint16_t zero[18] = {};
    struct Case {
        const char* name;
        bool packed, luma, chroma, zeroTable;
        int dy, dc;  // luma (or packed line) and 4:2:0 chroma plane delays
    } cases[] = {{"4:2:2, zero table", true, true, true, true, 23, 23},
                 {"4:2:2, both off", true, false, false, false, 16, 16},
                 {"4:2:0, zero table", false, true, true, true, 23, 15},
                 {"4:2:0 luma only, zero table", false, true, false, true, 23, 8},
                 {"4:2:0, both off", false, false, false, false, 16, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes noisy = make_frame(c.packed, 8, 5);
        Settings set;
        set.luma = c.luma, set.chroma = c.chroma;
        if (c.zeroTable) set.thr = zero;
        const Planes out = filter(noisy, set);
        ASSERT_EQ(delay(noisy, set).luma, c.dy);
        ASSERT_EQ(delay(noisy, set).chroma, c.dc);
        const size_t line = size_t(noisy.stride());
        size_t wrong = 0;
        for (int y = 0; y < kLines; ++y)
            wrong += memcmp(&out.y[size_t(y) * line], &noisy.y[size_t(std::max(0, y - c.dy)) * line], line) != 0;
        for (int y = 0; y < kLines / 2 && !c.packed; ++y)
            wrong += memcmp(&out.c[size_t(y) * kW], &noisy.c[size_t(std::max(0, y - c.dc)) * kW], kW) != 0;
        EXPECT_EQ(wrong, 0u) << "lines not the input's";
    }
}

// The filter checks the switch word like every unit: its step giving its
// buffer to the DMA is a model fault.
TEST(NsfEngine, BufferNotGivenToTheFilterIsAFault) {
    const Planes noisy = make_frame(true, 8, 5);
    fwtest::Board b;
    memcpy(at(kIn), noisy.y.data(), noisy.y.size());
    EXPECT_TRUE(b.run([&] {
        hw_write32(G + 0x64, 0x11u);
        CSL_UnitObj h{};
        CSL_nf2Open(&h, 0, 0);
        uint16_t addr[7] = {uint16_t(kW), 8, 0, uint16_t(2 * kW), 0, uint16_t(kW), 0};
        CSL_Nf2Setup s{};
        s.flag[0] = 1, s.flag[3] = 1, s.flag[9] = 1;
        s.address_config = addr, s.threshold_config = kThr, s.shading_config = kShd;
        s.edge_config = kEdge, s.desaturation_config = kDesat;
        CSL_nf2HwSetup(&h, &s);
        hw_write32(G + 0x80, 1u << 3), hw_write32(G + 0x84, 1u << 16), hw_write32(G + 0x8C, 0);
        hw_write32(G + 0x68, (1u << 16) | 1u);
        for (int i = 0; i < 100 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
    }));
    const auto faults = b.board().simcop()->faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find("noise filter reads buffer 4"), std::string::npos) << faults[0];
}

}  // namespace
