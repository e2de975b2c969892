// Statistics of the ISP model judged against sums and counts computed here
// directly over the raw frame (AE/AWB, AF) and over the IPIPE's luma
// (histogram, row and column sums), and the order of the statistics events.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "isp_rig.h"

namespace {

using namespace isp_rig;
using sim::camera::Scene;
using sim::isp::kH3aBase;
using sim::isp::kIpipeBase;

constexpr uint32_t kW = 256, kH = 192;
constexpr uint32_t kIn = kArenaSpare, kY = kArenaSpare + 0x20000, kC = kArenaSpare + 0x30000;
constexpr uint32_t kAewb = kArenaSpare + 0x40000, kAf = kArenaSpare + 0x50000;

sim::isp::RawFrame frame(const Scene& s, double lens = 512) {
    sim::camera::SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = 12000;
    e.lens = [lens](uint64_t) { return lens; };
    return s.render(g, e);
}

// A 1:1 memory pipeline: channel A's NV12 output is the IPIPE's own luma,
// one line down (the memory-input layout puts A's window at y 1).
PipeRequest one_to_one() {
    PipeRequest q;
    q.W = kW;
    q.H = kH;
    q.input = kIn;
    q.pitch = kW;
    q.a = Out{2, kW, kH, kY, kC, kW, kW};
    return q;
}

uint32_t px(const sim::isp::RawFrame& f, uint32_t x, uint32_t y) {
    return (x < f.width && y < f.height) ? f.pixels[size_t(y) * f.width + x] : 0;
}

// ---- AE/AWB -------------------------------------------------------------------

TEST(IspStats, AewbBufferEqualsDirectSumsOverTheRawFrame) {
    Scene s;
    sim::isp::RawFrame f = frame(s);
    // The limit at the grey card's level: many pixels at it, many above.
    const uint32_t limit = Scene::kBlack + uint32_t(s.grey_level_per_us(sim::camera::kG) * 12000);
    struct Geometry {
        uint32_t hz, vt, ww, wh, hs, vs, hinc, vinc;
    };
    const Geometry cases[] = {
        {16, 4, 16, 32, 0, 40, 2, 4},   // the frame's width in whole groups of eight
        {8, 6, 24, 24, 20, 8, 4, 2},
        {8, 4, 32, 32, 0, 40, 2, 2},    // 256 cells a window: sums past 16 bits are held
    };
    uint32_t held = 0;
    for (const Geometry& g : cases) {
        SCOPED_TRACE(std::to_string(g.hz) + " x " + std::to_string(g.vt) + " windows");
        Rig r;
        PipeRequest q = one_to_one();
        r.put_raw(kIn, f, q.pitch * 2);
        setup_memory_pipeline(r, q);
        r.wr(kH3aBase + 0x4C, isp_rig::aewb_window_word(g.ww, g.wh, g.hz, g.vt));
        r.wr(kH3aBase + 0x50, (g.vs << 16) | g.hs);
        r.wr(kH3aBase + 0x54, (4u << 16) | 2u);
        r.wr(kH3aBase + 0x58, ((g.vinc / 2 - 1) << 8) | (g.hinc / 2 - 1));
        r.wr(kH3aBase + 0x5C, kAewb);
        r.field(kH3aBase + 0x04, 31, 22, limit);
        r.field(kH3aBase + 0x04, 16, 16, 1);
        start_memory_frame(r, q);
        ASSERT_TRUE(r.wait_event(sim::isp::kEvH3aDone));
        std::vector<AewbRecord> got = unpack_aewb(reinterpret_cast<const uint32_t*>(r.host(kAewb)), g.hz, g.vt);
        // Cells that count only because a pixel exactly at the limit is not saturated.
        uint32_t saturated = 0, at_limit = 0;
        for (uint32_t row = 0; row < g.vt; ++row)
            for (uint32_t c = 0; c < g.hz; ++c) {
                uint32_t want[4] = {0, 0, 0, 0}, want_count = 0;
                for (uint32_t dy = 0; dy < g.wh; dy += g.vinc)
                    for (uint32_t dx = 0; dx < g.ww; dx += g.hinc) {
                        uint32_t x = g.hs + c * g.ww + dx, y = g.vs + row * g.wh + dy;
                        uint32_t v[4] = {px(f, x, y), px(f, x + 1, y), px(f, x, y + 1), px(f, x + 1, y + 1)};
                        bool sat = false, meets = false;
                        for (uint32_t a : v) {
                            sat = sat || a > limit;
                            meets = meets || a == limit;
                        }
                        at_limit += meets && !sat;
                        saturated += sat;
                        // A saturated cell adds to the sums but not to the count.
                        for (int k = 0; k < 4; ++k) want[k] += v[k];
                        want_count += !sat;
                    }
                const AewbRecord& g2 = got[size_t(row) * g.hz + c];
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(g2.acc[k], std::min<uint32_t>(want[k], 0xFFFF)) << "window " << row << "," << c << " sum " << k;
                    held += want[k] > 0xFFFF;
                }
                for (int k = 4; k < 8; ++k) ASSERT_EQ(g2.acc[k], 0) << "window " << row << "," << c << " accumulator " << k;
                ASSERT_EQ(g2.count, want_count) << "window " << row << "," << c;
            }
        EXPECT_GT(saturated, 0u);
        EXPECT_GT(at_limit, 0u);
    }
    EXPECT_GT(held, 0u);
}

// ---- AF ------------------------------------------------------------------------------

struct AfSums {
    uint64_t green = 0, fv1 = 0, fv2 = 0;
};

AfSums af_frame(const Scene& s, double lens) {
    sim::isp::RawFrame f = frame(s, lens);
    Rig r;
    PipeRequest q = one_to_one();
    r.put_raw(kIn, f, q.pitch * 2);
    setup_memory_pipeline(r, q);
    // 4 x 2 paxels of 16 x 16 over the focus target, every second line.
    const uint32_t hs = 96, vs = 110, pw = 16, ph = 16, hc = 4, vc = 2, t1 = 8, t2 = 8;
    r.wr(kH3aBase + 0x08, ((pw / 2 - 1) << 16) | (ph / 2 - 1));
    r.wr(kH3aBase + 0x0C, isp_rig::paxel_count_word(hc, vc));
    r.wr(kH3aBase + 0x10, (hs << 16) | vs);
    r.wr(kH3aBase + 0x14, 0);
    r.wr(kH3aBase + 0x18, kAf);
    r.wr(kH3aBase + 0x78, (t2 << 16) | t1);
    r.field(kH3aBase + 0x04, 13, 11, 1);  // colour order 0: greens top-right and bottom-left
    r.field(kH3aBase + 0x04, 0, 0, 1);
    start_memory_frame(r, q);
    EXPECT_TRUE(r.wait_event(sim::isp::kEvH3aDone));
    AfSums got, want;
    const uint32_t* w = reinterpret_cast<const uint32_t*>(r.host(kAf));
    uint32_t row_words = (hc * 48 + 31) / 32 * 32 / 4;
    for (uint32_t j = 0; j < vc; ++j)
        for (uint32_t i = 0; i < hc; ++i) {
            const uint32_t* p = w + j * row_words + i * 12;
            got.green += p[0];
            got.fv1 += p[1];
            got.fv2 += p[2];
            for (uint32_t dy = 0; dy < ph; dy += 2)
                for (uint32_t dx = 0; dx < pw; ++dx) {
                    uint32_t x = hs + i * pw + dx, y = vs + j * ph + dy;
                    if (((x ^ y) & 1u) == 1u) want.green += px(f, x, y);
                    if (dx >= 2) {
                        uint32_t d = uint32_t(std::abs(int(px(f, x, y)) - int(px(f, x - 2, y))));
                        want.fv1 += d > t1 ? d : 0;
                    }
                    if (dx >= 4) {
                        uint32_t d = uint32_t(std::abs(int(px(f, x, y)) - int(px(f, x - 4, y))));
                        want.fv2 += d > t2 ? d : 0;
                    }
                }
        }
    EXPECT_EQ(got.green, want.green) << "lens " << lens;
    EXPECT_EQ(got.fv1, want.fv1) << "lens " << lens;
    EXPECT_EQ(got.fv2, want.fv2) << "lens " << lens;
    return got;
}

TEST(IspStats, FocusValuesPeakAtTheSharpestLensPosition) {
    Scene s;
    const double sharp = s.sharpest_lens();
    const double steps[] = {-100, -50, -25, 0, 25, 50, 100};
    std::vector<AfSums> v;
    for (double d : steps) v.push_back(af_frame(s, sharp + d));
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        bool rising = steps[i + 1] <= 0;
        SCOPED_TRACE("lens " + std::to_string(sharp + steps[i]) + " to " + std::to_string(sharp + steps[i + 1]));
        EXPECT_EQ(v[i + 1].fv1 > v[i].fv1, rising);
        EXPECT_EQ(v[i + 1].fv2 > v[i].fv2, rising);
    }
}

// ---- histogram, row and column sums, events ------------------------------------------

TEST(IspStats, HistogramRowAndColumnSumsEqualDirectCountsAndEventsComeInOrder) {
    Scene s;
    sim::isp::RawFrame f = frame(s);
    struct Region {
        uint32_t hs, he, vs, ve;
    };
    const Region regions[4] = {{0, 127, 1, 95}, {128, 255, 1, 95}, {0, 255, 96, 190}, {10, 20, 50, 60}};
    for (uint32_t code : {0u, 1u, 3u}) {
        SCOPED_TRACE("bin code " + std::to_string(code));
        Rig r;
        PipeRequest q = one_to_one();
        r.put_raw(kIn, f, q.pitch * 2);
        setup_memory_pipeline(r, q);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t b = kIpipeBase + 0x3AC + 16 * k;
            r.wr(b, regions[k].hs);
            r.wr(b + 4, regions[k].he);
            r.wr(b + 8, regions[k].vs);
            r.wr(b + 12, regions[k].ve);
        }
        r.wr(kIpipeBase + 0x3A8, (code << 12) | 0xF);
        r.wr(kIpipeBase + 0x3EC, code == 1 ? 1 : 0);
        r.wr(kIpipeBase + 0x39C, 1);
        // Row sums: 2 vectors, shift 2, lines 10 + 3i (20), two bands of 60
        // pixels 5 + 2j; column sums: 3 vectors, shift 4, columns 4j (64),
        // three bands of 50 lines from line 1.
        struct Group {
            uint32_t base, vec, shift, vs, vcount, vskip, hs, hcount, hskip;
        };
        const Group rows{0x40C, 2, 2, 10, 20, 3, 5, 60, 2}, cols{0x42C, 3, 4, 1, 50, 1, 0, 64, 4};
        for (const Group& g : {rows, cols}) {
            const uint32_t b = kIpipeBase + g.base;
            r.wr(b, g.vec - 1);
            r.wr(b + 0x04, g.shift);
            r.wr(b + 0x08, g.vs);
            r.wr(b + 0x0C, g.vcount - 1);
            r.wr(b + 0x10, g.vskip - 1);
            r.wr(b + 0x14, g.hs);
            r.wr(b + 0x18, g.hcount - 1);
            r.wr(b + 0x1C, g.hskip - 1);
        }
        r.wr(kIpipeBase + 0x400, 1);
        r.wr(kH3aBase + 0x5C, kAewb);
        r.wr(kH3aBase + 0x18, kAf);
        r.field(kH3aBase + 0x04, 16, 16, 1);
        r.field(kH3aBase + 0x04, 0, 0, 1);
        start_memory_frame(r, q);
        // While the frame's statistics are being collected, H3A 0x04 bits 18
        // (AE/AWB) and 15 (AF) read 1; they drop as ISP event 12 arrives.
        EXPECT_EQ(r.rd(kH3aBase + 0x04) & ((1u << 18) | (1u << 15)), (1u << 18) | (1u << 15));
        std::map<int, uint64_t> first;
        const int events[] = {sim::isp::kEvIpipeifDone, sim::isp::kEvH3aDone, sim::isp::kEvHistogram,
                              sim::isp::kEvResizerDone};
        uint64_t t0 = r.b.clock().now_ns();
        bool busy_after_h3a = true;
        r.b.run_until(
            [&] {
                uint32_t st = r.status();
                for (int e : events)
                    if (((st >> e) & 1u) && !first.count(e)) {
                        first[e] = r.b.clock().now_ns() - t0;
                        if (e == sim::isp::kEvH3aDone) busy_after_h3a = (r.rd(kH3aBase + 0x04) & ((1u << 18) | (1u << 15))) != 0;
                    }
                return first.size() == 4;
            },
            t0 + 1000000000ull);
        ASSERT_EQ(first.size(), 4u);
        EXPECT_FALSE(busy_after_h3a);
        for (int e : {sim::isp::kEvH3aDone, sim::isp::kEvHistogram, sim::isp::kEvResizerDone})
            EXPECT_GT(first[e], first[sim::isp::kEvIpipeifDone]) << "event " << e;
        // The IPIPE's luma: channel A's output, one line down.
        std::vector<uint8_t> y = r.get(kY, kW, kH, kW);
        auto luma = [&](uint32_t xx, uint32_t yy) -> uint32_t { return y[size_t(yy - 1) * kW + xx]; };
        uint32_t nb = 32u << code;
        uint32_t pair = code == 1 ? 0x50013000 : 0x50012000;
        for (uint32_t k = 0; k < 4; ++k) {
            std::vector<uint32_t> want(nb, 0);
            for (uint32_t yy = regions[k].vs; yy <= regions[k].ve; ++yy)
                for (uint32_t xx = regions[k].hs; xx <= regions[k].he; ++xx) ++want[luma(xx, yy) >> (3 - code)];
            // Where the read-back of region k, bank k finds it.
            uint32_t mem = pair + (k >= 2 ? 0x800 : 0);
            uint32_t idx = ((((k & 1u) << 5) | (k << 6)) << code) & 0x1FF;
            for (uint32_t bin = 0; bin < nb; ++bin)
                ASSERT_EQ(r.rd(mem + 4 * (idx + bin)), want[bin]) << "region " << k << " bin " << bin;
        }
        // Each group's vectors one after another: vector v holds, for each
        // sampled line (row sums) or column (column sums), the sum over the
        // v-th band of count sampled pixels or lines.
        for (int is_rows = 1; is_rows >= 0; --is_rows) {
            const Group& g = is_rows ? rows : cols;
            uint32_t entries = is_rows ? g.vcount : g.hcount, inner = is_rows ? g.hcount : g.vcount;
            uint32_t base = is_rows ? sim::isp::kRowSumBase : sim::isp::kColSumBase;
            for (uint32_t v = 0; v < g.vec; ++v)
                for (uint32_t o = 0; o < entries; ++o) {
                    uint64_t sum = 0;
                    for (uint32_t i = v * inner; i < (v + 1) * inner; ++i) {
                        uint32_t xx = is_rows ? g.hs + i * g.hskip : g.hs + o * g.hskip;
                        uint32_t yy = is_rows ? g.vs + o * g.vskip : g.vs + i * g.vskip;
                        sum += luma(xx, yy);
                    }
                    uint32_t k = v * entries + o;
                    uint32_t word = r.rd(base + 4 * (k / 2));
                    ASSERT_EQ((word >> (16 * (k & 1))) & 0xFFFF, std::min<uint64_t>(sum >> g.shift, 0xFFFF))
                        << (is_rows ? "row " : "column ") << o << " vector " << v;
                }
        }
    }
}

}  // namespace

namespace {

// A live frame into the sensor interface: the crop written to memory as
// 16-bit samples at the programmed line offset, the line events at the lines
// held in 0x70 and 0x74 in the order their lines come, the frame's end last.
TEST(IspSensorInterface, LiveFrameIsCroppedWrittenAndSignalledLineByLine) {
    using namespace sim::isp;
    Scene s;
    sim::isp::RawFrame f = frame(s);
    Rig r;
    const uint32_t x0 = 14, y0 = 3, n = 200, l = 150, out = kArenaSpare, offset = 448;  // bytes, 32 x 14
    r.wr(kIsifBase + 0x18, x0);
    r.wr(kIsifBase + 0x1C, n - 1);
    r.wr(kIsifBase + 0x20, y0);
    r.wr(kIsifBase + 0x28, l - 1);
    r.wr(kIsifBase + 0x34, offset / 32);
    r.wr(kIsifBase + 0x3C, out >> 21);
    r.wr(kIsifBase + 0x40, (out >> 5) & 0xFFFF);
    r.wr(kIsifBase + 0x70, 120);
    r.wr(kIsifBase + 0x74, 40);
    r.wr(kIsifBase + 0x00, 3);  // enabled, memory write
    uint64_t t0 = r.b.clock().now_ns();
    r.b.isp().sensor_frame(f);
    std::map<int, uint64_t> first;
    r.b.run_until(
        [&] {
            for (int e : {kEvIsifLine0, kEvIsifLine1, kEvIsifFrame})
                if (((r.status() >> e) & 1u) && !first.count(e)) first[e] = r.b.clock().now_ns() - t0;
            return first.size() == 3;
        },
        t0 + 1000000000ull);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_LT(first[kEvIsifLine1], first[kEvIsifLine0]);  // line 40 before line 120
    EXPECT_LT(first[kEvIsifLine0], first[kEvIsifFrame]);
    std::vector<uint8_t> got = r.get(out, n * 2, l, offset);
    for (uint32_t y = 0; y < l; ++y)
        for (uint32_t x = 0; x < n; ++x)
            ASSERT_EQ(got[size_t(y) * n * 2 + 2 * x] | (got[size_t(y) * n * 2 + 2 * x + 1] << 8), px(f, x0 + x, y0 + y))
                << x << "," << y;
    // Disabled, the interface takes no frame.
    r.wr(kIsifBase + 0x00, 0);
    uint32_t frames = r.b.isp().frames();
    r.b.isp().sensor_frame(f);
    EXPECT_EQ(r.b.isp().frames(), frames);
}

// The black clamp's DC offset (0xB0, quarter codes) takes the sensor's
// black level off every sample the sensor interface hands on: the memory
// write and the AE/AWB sums of the same frame both see the pixels with the
// offset added, held at 0 and 1023.
TEST(IspSensorInterface, TheDcOffsetIsAddedToEverySampleBeforeTheStatistics) {
    using namespace sim::isp;
    Scene s;
    const sim::isp::RawFrame f = frame(s);
    struct Case {
        const char* what;
        uint32_t reg;    // as the firmware writes it (16 bits)
        int32_t codes;   // what that adds to a 10-bit sample
        bool holds;      // some samples end below 0 (the dark squares)
    };
    const Case cases[] = {{"none", 0, 0, false},
                          {"the sensor's black level of 64 off", 0xFF00, -int32_t(Scene::kBlack), false},
                          {"four codes up", 0x0010, 4, false},
                          {"past the dark squares", 0x1C00, -256, true}};
    const uint32_t n = 128, l = 96, out = kArenaSpare, offset = 256;
    const uint32_t hz = 4, vt = 3, ww = 32, wh = 32, hs = 0, vs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.wr(kIsifBase + 0x18, 0);
        r.wr(kIsifBase + 0x1C, n - 1);
        r.wr(kIsifBase + 0x20, 0);
        r.wr(kIsifBase + 0x28, l - 1);
        r.wr(kIsifBase + 0x34, offset / 32);
        r.wr(kIsifBase + 0x3C, out >> 21);
        r.wr(kIsifBase + 0x40, (out >> 5) & 0xFFFF);
        r.wr(kIsifBase + 0xB0, c.reg);
        r.wr(kH3aBase + 0x4C, isp_rig::aewb_window_word(ww, wh, hz, vt));
        r.wr(kH3aBase + 0x50, (vs << 16) | hs);
        r.wr(kH3aBase + 0x54, (2u << 16) | 2u);
        r.wr(kH3aBase + 0x58, 0);
        r.wr(kH3aBase + 0x5C, kAewb);
        r.field(kH3aBase + 0x04, 31, 22, 1023);
        r.field(kH3aBase + 0x04, 16, 16, 1);
        r.wr(kIsifBase + 0x00, 3);  // enabled, memory write
        r.b.isp().sensor_frame(f);
        ASSERT_TRUE(r.wait_event(kEvH3aDone));
        auto want = [&](uint32_t x, uint32_t y) {
            return uint32_t(std::clamp<int32_t>(int32_t(px(f, x, y)) + c.codes, 0, 1023));
        };
        const std::vector<uint8_t> got = r.get(out, n * 2, l, offset);
        uint32_t held = 0;
        for (uint32_t y = 0; y < l; ++y)
            for (uint32_t x = 0; x < n; ++x) {
                ASSERT_EQ(got[size_t(y) * n * 2 + 2 * x] | (got[size_t(y) * n * 2 + 2 * x + 1] << 8), want(x, y))
                    << x << "," << y;
                held += int32_t(px(f, x, y)) + c.codes < 0;
            }
        if (c.holds) {
            EXPECT_GT(held, 0u) << "no sample below the black level: the hold at 0 is not seen";
        }
        const std::vector<AewbRecord> aewb = unpack_aewb(reinterpret_cast<const uint32_t*>(r.host(kAewb)), hz, vt);
        for (uint32_t row = 0; row < vt; ++row)
            for (uint32_t col = 0; col < hz; ++col) {
                uint32_t sum[4] = {0, 0, 0, 0};
                for (uint32_t dy = 0; dy < wh; dy += 2)
                    for (uint32_t dx = 0; dx < ww; dx += 2) {
                        const uint32_t x = hs + col * ww + dx, y = vs + row * wh + dy;
                        sum[0] += want(x, y), sum[1] += want(x + 1, y), sum[2] += want(x, y + 1),
                            sum[3] += want(x + 1, y + 1);
                    }
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(aewb[size_t(row) * hz + col].acc[k], std::min<uint32_t>(sum[k], 0xFFFF))
                        << "window " << row << "," << col << " sum " << k;
            }
    }
}

// H3A 0x04 bit 17 hands both engines the frame at half its width: each
// sample the mean of the two neighbouring samples of its colour across,
// rounded. A grid placed on the halved frame (as the firmware places it for
// frames wider than 3008 pixels) then spans the whole picture; the same
// grid read at full width would cover its left half only.
TEST(IspH3a, TheHalfWidthBitHandsTheEnginesTheFrameAtHalfItsWidth) {
    using namespace sim::isp;
    Scene s;
    const sim::isp::RawFrame f = frame(s);
    const uint32_t n = kW, l = kH;
    // Windows of 32 x 32 across the halved frame's 128 columns, three down.
    const uint32_t hz = 4, vt = 3, ww = 32, wh = 32, hs = 0, vs = 8;
    for (bool halved : {false, true}) {
        SCOPED_TRACE(halved ? "half width" : "full width");
        Rig r;
        r.wr(kIsifBase + 0x18, 0);
        r.wr(kIsifBase + 0x1C, n - 1);
        r.wr(kIsifBase + 0x20, 0);
        r.wr(kIsifBase + 0x28, l - 1);
        r.wr(kH3aBase + 0x4C, isp_rig::aewb_window_word(ww, wh, hz, vt));
        r.wr(kH3aBase + 0x50, (vs << 16) | hs);
        r.wr(kH3aBase + 0x54, (2u << 16) | 2u);
        r.wr(kH3aBase + 0x58, (1u << 8) | 1u);  // every second cell both ways: 64 a window
        r.wr(kH3aBase + 0x5C, kAewb);
        r.field(kH3aBase + 0x04, 31, 22, 1023);
        r.field(kH3aBase + 0x04, 17, 17, halved);
        r.field(kH3aBase + 0x04, 16, 16, 1);
        // The focus engine in the same frame: 4 x 2 paxels of 32 x 16 across
        // the halved frame, every second line.
        const uint32_t ahs = 0, avs = 40, apw = 32, aph = 16, ahc = 4, avc = 2, t1 = 8;
        r.wr(kH3aBase + 0x08, ((apw / 2 - 1) << 16) | (aph / 2 - 1));
        r.wr(kH3aBase + 0x0C, isp_rig::paxel_count_word(ahc, avc));
        r.wr(kH3aBase + 0x10, (ahs << 16) | avs);
        r.wr(kH3aBase + 0x14, 0);
        r.wr(kH3aBase + 0x18, kAf);
        r.wr(kH3aBase + 0x78, (t1 << 16) | t1);
        r.field(kH3aBase + 0x04, 13, 11, 1);  // greens top-right and bottom-left
        r.field(kH3aBase + 0x04, 0, 0, 1);
        r.wr(kIsifBase + 0x00, 1);
        r.b.isp().sensor_frame(f);
        ASSERT_TRUE(r.wait_event(kEvH3aDone));
        // The engine's input sample at (x, y), computed from the raw frame.
        auto in = [&](uint32_t x, uint32_t y) -> uint32_t {
            if (!halved) return px(f, x, y);
            const uint32_t a = 4 * (x / 2) + x % 2;
            return (px(f, a, y) + px(f, a + 2, y) + 1) / 2;
        };
        const uint32_t* afw = reinterpret_cast<const uint32_t*>(r.host(kAf));
        const uint32_t row_words = (ahc * 48 + 31) / 32 * 32 / 4;
        for (uint32_t j = 0; j < avc; ++j)
            for (uint32_t i = 0; i < ahc; ++i) {
                uint32_t green = 0, fv1 = 0;
                for (uint32_t dy = 0; dy < aph; dy += 2)
                    for (uint32_t dx = 0; dx < apw; ++dx) {
                        const uint32_t x = ahs + i * apw + dx, y = avs + j * aph + dy;
                        if (((x ^ y) & 1u) == 1u) green += in(x, y);
                        if (dx >= 2) {
                            const uint32_t d = uint32_t(std::abs(int(in(x, y)) - int(in(x - 2, y))));
                            fv1 += d > t1 ? d : 0;
                        }
                    }
                const uint32_t* at = afw + j * row_words + i * 12;
                EXPECT_EQ(at[0], green) << "focus paxel " << j << "," << i << " green";
                EXPECT_EQ(at[1], fv1) << "focus paxel " << j << "," << i << " first filter";
            }
        const std::vector<AewbRecord> aewb = unpack_aewb(reinterpret_cast<const uint32_t*>(r.host(kAewb)), hz, vt);
        for (uint32_t row = 0; row < vt; ++row)
            for (uint32_t col = 0; col < hz; ++col) {
                uint32_t sum[4] = {0, 0, 0, 0};
                for (uint32_t dy = 0; dy < wh; dy += 4)
                    for (uint32_t dx = 0; dx < ww; dx += 4) {
                        const uint32_t x = hs + col * ww + dx, y = vs + row * wh + dy;
                        sum[0] += in(x, y), sum[1] += in(x + 1, y), sum[2] += in(x, y + 1), sum[3] += in(x + 1, y + 1);
                    }
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(aewb[size_t(row) * hz + col].acc[k], sum[k])
                        << "window " << row << "," << col << " sum " << k;
            }
        // The last window's column: the frame's right half at half width (the
        // colour patches' side of the scene), its left half at full width.
        const uint32_t x0 = (hs + (hz - 1) * ww) * (halved ? 2 : 1), x1 = x0 + ww * (halved ? 2 : 1);
        EXPECT_EQ(x1 > n / 2, halved) << "columns " << x0 << " to " << x1;
    }
}


// A full-resolution frame's grids run 128 rows down: every row of a
// 128-row AE/AWB grid and of a 128-row focus grid is gathered and written,
// the last rows as the first, from a frame tall enough to hold them all.
TEST(IspH3a, A128RowGridGathersEveryRow) {
    using namespace sim::isp;
    Scene s;
    constexpr uint32_t n = 64, l = 264;
    sim::camera::SensorGeometry geo;
    geo.array_width = geo.width = n;
    geo.array_height = geo.height = l;
    sim::camera::Exposure e;
    e.exposure_us = 12000;
    const sim::isp::RawFrame f = s.render(geo, e);
    // Two windows of 32 x 2 across, 128 down from line 4, every cell.
    const uint32_t hz = 2, vt = 128, ww = 32, wh = 2, hs = 0, vs = 4;
    // Two focus paxels of 32 x 2 across, 128 down from line 6.
    const uint32_t ahs = 0, avs = 6, apw = 32, aph = 2, ahc = 2, avc = 128;
    Rig r;
    r.wr(kIsifBase + 0x18, 0);
    r.wr(kIsifBase + 0x1C, n - 1);
    r.wr(kIsifBase + 0x20, 0);
    r.wr(kIsifBase + 0x28, l - 1);
    r.wr(kH3aBase + 0x4C, isp_rig::aewb_window_word(ww, wh, hz, vt));
    r.wr(kH3aBase + 0x50, (vs << 16) | hs);
    r.wr(kH3aBase + 0x54, (0u << 16) | 2u);
    r.wr(kH3aBase + 0x58, 0);
    r.wr(kH3aBase + 0x5C, kAewb);
    r.field(kH3aBase + 0x04, 31, 22, 1023);
    r.field(kH3aBase + 0x04, 16, 16, 1);
    r.wr(kH3aBase + 0x08, ((apw / 2 - 1) << 16) | (aph / 2 - 1));
    r.wr(kH3aBase + 0x0C, isp_rig::paxel_count_word(ahc, avc));
    r.wr(kH3aBase + 0x10, (ahs << 16) | avs);
    r.wr(kH3aBase + 0x14, 0);
    r.wr(kH3aBase + 0x18, kAf);
    r.wr(kH3aBase + 0x78, 0);
    r.field(kH3aBase + 0x04, 13, 11, 1);  // greens top-right and bottom-left
    r.field(kH3aBase + 0x04, 0, 0, 1);
    r.wr(kIsifBase + 0x00, 1);
    r.b.isp().sensor_frame(f);
    ASSERT_TRUE(r.wait_event(kEvH3aDone));
    const std::vector<AewbRecord> aewb = unpack_aewb(reinterpret_cast<const uint32_t*>(r.host(kAewb)), hz, vt);
    uint32_t zero = 0;
    for (uint32_t row = 0; row < vt; ++row)
        for (uint32_t col = 0; col < hz; ++col) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t dx = 0; dx < ww; dx += 2) {
                const uint32_t x = hs + col * ww + dx, y = vs + row * wh;
                sum[0] += px(f, x, y), sum[1] += px(f, x + 1, y), sum[2] += px(f, x, y + 1),
                    sum[3] += px(f, x + 1, y + 1);
            }
            zero += sum[0] == 0;
            const AewbRecord& got = aewb[size_t(row) * hz + col];
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(got.acc[k], sum[k]) << "window " << row << "," << col << " sum " << k;
            ASSERT_EQ(got.count, ww / 2) << "window " << row << "," << col;
        }
    EXPECT_EQ(zero, 0u) << "windows over an empty part of the frame show nothing";
    const uint32_t* afw = reinterpret_cast<const uint32_t*>(r.host(kAf));
    const uint32_t row_words = (ahc * 48 + 31) / 32 * 32 / 4;
    for (uint32_t j = 0; j < avc; ++j)
        for (uint32_t i = 0; i < ahc; ++i) {
            uint32_t green = 0;
            const uint32_t y = avs + j * aph;
            for (uint32_t dx = 0; dx < apw; ++dx) {
                const uint32_t x = ahs + i * apw + dx;
                if (((x ^ y) & 1u) == 1u) green += px(f, x, y);
            }
            ASSERT_GT(green, 0u);
            ASSERT_EQ(afw[j * row_words + i * 12], green) << "focus paxel " << j << "," << i << " green";
        }
}

}  // namespace
