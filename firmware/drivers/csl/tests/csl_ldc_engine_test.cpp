// The coprocessor model's lens-distortion engine driven through the LDC
// register layer (CSL_ldcHwSetup) and the sequencer: real pictures judged
// against the input itself or against OpenCV's warpAffine and remap fed the
// same transform.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csl_ldc.h"
#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "simcop/dma_spans.h"
#include "simcop/simcop.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t G = CSL_SIMCOP_REGS, D = CSL_SIMCOP_DMA_REGS;
constexpr uint32_t kIn = sim::kArenaBase, kInC = sim::kArenaBase + 0x400000;
constexpr uint32_t kOut = sim::kArenaBase + 0x800000, kOutC = sim::kArenaBase + 0xC00000;
constexpr uint32_t kRegion = 0x400000;  // bytes of each plane's region (canaries past the frame)
constexpr uint8_t kCanary = 0xA5;

uint8_t* at(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// A smooth test picture with some texture: gradients, two sinusoids and
// soft-edged discs (values 16 to 235).
uint8_t picture(int x, int y, int w, int h, int seed) {
    const double v = 40 + 120.0 * x / w + 50.0 * y / h + 20 * std::sin(x * 0.05 + seed) * std::cos(y * 0.04) +
                     15 * std::sin((x + 2 * y) * 0.013 * (seed + 1));
    return uint8_t(std::clamp(std::lround(v), 16L, 235L));
}

// The frame layouts of the engine's formats.
struct Frame {
    int w, h;
    int format;  // 0 packed 4:2:2 (Cb Y0 Cr Y1), 2 4:2:0 (luma + CbCr plane)
    uint32_t stride;
};

void fill_input(const Frame& f) {
    memset(at(kIn), 0, kRegion), memset(at(kInC), 0, kRegion);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t Y = picture(x, y, f.w, f.h, 0), Cb = picture(x, y, f.w, f.h, 1),
                          Cr = picture(x, y, f.w, f.h, 2);
            if (f.format == 0) {
                at(kIn)[y * f.stride + 2 * x + 1] = Y;
                if (!(x & 1)) at(kIn)[y * f.stride + 2 * x] = Cb, at(kIn)[y * f.stride + 2 * x + 2] = Cr;
            } else {
                at(kIn)[y * f.stride + x] = Y;
                if (!(x & 1) && !(y & 1)) at(kInC)[(y / 2) * f.stride + x] = Cb, at(kInC)[(y / 2) * f.stride + x + 1] = Cr;
            }
        }
}

CSL_LdcSetup identity_setup(const Frame& f) {
    CSL_LdcSetup s{};
    s.en = 1;
    s.data_format = uint8_t(f.format);
    s.frame_rdbase = kIn, s.frame_rdoffset = uint16_t(f.stride);
    s.frame_sizew = uint16_t(f.w), s.frame_sizeh = uint16_t(f.h);
    s.frame_wrbase = kOut, s.frame_wroffset = uint16_t(f.stride);
    s.frame_rdbase420c = kInC, s.frame_wrbase420c = kOutC;
    s.ld_yint_typ = 1, s.ld_pixelpad = 4, s.ld_obw = 64, s.ld_obh = 8;
    s.affine_a = 4096, s.affine_e = 4096;
    for (uint16_t& e : s.ld_lut) e = 8192;
    return s;
}

struct LdcRun {
    std::vector<std::string> faults, errors;
    std::vector<sim::simcop::DmaSpan> spans;
    CSL_Status status = -1;
    uint32_t enableAfter = 1;
};

// Programs the engine with `s` through the register layer and runs one
// sequence of `steps` steps on board `b` (step 0 starts the engine and is
// its own next step, unless `program` sets the steps up itself). The frames
// live in the board's memory: fill and judge them while the board lives.
LdcRun run_ldc(fwtest::Board& b, const CSL_LdcSetup& s, uint32_t steps, const std::function<void()>& program = nullptr) {
    LdcRun r;
    sim::simcop::clear_dma_spans(*b.board().simcop());
    EXPECT_TRUE(b.run([&] {
        CSL_UnitObj h{};
        h.regs = CSL_LDC_REGS, h.mem = CSL_LDC_LUT, h.blockId = CSL_BLOCK_LDC;
        hw_write32(G + 0x64, hw_read32(G + 0x64) | 0x3u);  // DMA and LDC clocks
        r.status = CSL_ldcHwSetup(&h, &s);
        if (program) program();
        else hw_write32(G + 0x80, 1u), hw_write32(G + 0x84, 0);
        hw_write32(G + 0x68, (steps << 16) | 1u);
        for (int i = 0; i < 1000 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
        r.enableAfter = hw_read32(CSL_LDC_REGS + 0x04) & 1u;
    }));
    r.faults = b.board().simcop()->faults();
    r.errors = b.board().simcop()->errors();
    r.spans = sim::simcop::dma_spans(*b.board().simcop());
    return r;
}

uint32_t blocks(const CSL_LdcSetup& s) { return uint32_t(s.frame_sizew / s.ld_obw) * (s.frame_sizeh / s.ld_obh); }

void prepare_output() { memset(at(kOut), kCanary, kRegion), memset(at(kOutC), kCanary, kRegion); }

// Bytes per line of the frame's luma (or packed) plane and its chroma plane.
uint32_t line_bytes(const Frame& f) { return f.format == 0 ? 2u * uint32_t(f.w) : uint32_t(f.w); }

void expect_canaries(const Frame& f) {
    size_t bad = 0;
    const uint32_t lb = line_bytes(f);
    for (uint32_t a = 0; a < kRegion; ++a) {
        const uint32_t y = a / f.stride, x = a % f.stride;
        const bool inLuma = y < uint32_t(f.h) && x < lb;
        const bool inChroma = f.format == 2 && y < uint32_t(f.h / 2) && x < lb;
        if (!inLuma && at(kOut)[a] != kCanary) ++bad;
        if (!inChroma && at(kOutC)[a] != kCanary) ++bad;
    }
    EXPECT_EQ(bad, 0u) << "bytes written outside the frame";
}

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Rect& roi) {
    cv::Mat da, db;
    a(roi).convertTo(da, CV_64F), b(roi).convertTo(db, CV_64F);
    cv::Mat d = da - db;
    const double mse = cv::mean(d.mul(d))[0];
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

cv::Mat luma_plane(uint32_t base, const Frame& f) {
    cv::Mat m(f.h, f.w, CV_8U);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            m.at<uint8_t>(y, x) = f.format == 0 ? at(base)[y * f.stride + 2 * x + 1] : at(base)[y * f.stride + x];
    return m;
}

// The engine's own reads and writes (dma_spans channel 8 for the luma or
// packed plane, 9 for the chroma plane) stay inside the input and output
// planes.
void expect_spans_inside(const LdcRun& r, const Frame& f) {
    const uint32_t bytes = f.stride * uint32_t(f.h);
    bool sawRead = false, sawWrite = false;
    for (const auto& sp : r.spans) {
        if (sp.channel != 8 && sp.channel != 9) continue;
        const uint32_t base = sp.channel == 9 ? (sp.toMemory ? kOutC : kInC) : (sp.toMemory ? kOut : kIn);
        const uint32_t len = sp.channel == 9 ? bytes / 2 : bytes;
        EXPECT_TRUE(sp.lo >= base && sp.hi <= base + len)
            << sp.channel << ": " << std::hex << sp.lo << "-" << sp.hi << (sp.toMemory ? " written" : " read");
        (sp.toMemory ? sawWrite : sawRead) = true;
    }
    EXPECT_TRUE(sawRead && sawWrite);
}

// ---- identity and translation -------------------------------------------------------------

TEST(LdcEngine, IdentityGivesTheFrameBackBitForBit) {
    struct Case {
        const char* name;
        int format;
        uint8_t mapen, yint;
    } cases[] = {{"4:2:2, map off", 0, 0, 1},
                 {"4:2:2, identity table", 0, 1, 1},
                 {"4:2:0, map off", 2, 0, 1},
                 {"4:2:0, identity table, nearest luma", 2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f{1280, 720, c.format, c.format == 0 ? 2560u + 64u : 1280u + 32u};
        fwtest::Board b;
    fill_input(f);
        prepare_output();
        CSL_LdcSetup s = identity_setup(f);
        s.ldmapen = c.mapen, s.ld_yint_typ = c.yint;
        s.ld_h0 = 640, s.ld_v0 = 360, s.ld_khL = s.ld_khR = s.ld_kvU = s.ld_kvL = 210, s.ld_t = 5;
        const LdcRun r = run_ldc(b, s, blocks(s));
        ASSERT_EQ(r.status, CSL_SOK);
        EXPECT_TRUE(r.faults.empty() && r.errors.empty());
        EXPECT_EQ(r.enableAfter, 0u) << "the enable drops after the last block";
        size_t diff = 0;
        for (int y = 0; y < f.h; ++y) {
            diff += memcmp(at(kIn) + y * f.stride, at(kOut) + y * f.stride, line_bytes(f)) != 0;
            if (f.format == 2 && y < f.h / 2)
                diff += memcmp(at(kInC) + y * f.stride, at(kOutC) + y * f.stride, line_bytes(f)) != 0;
        }
        EXPECT_EQ(diff, 0u) << "lines that differ";
        expect_canaries(f);
        expect_spans_inside(r, f);
    }
}

TEST(LdcEngine, TranslationOfEightPixelsShiftsTheFrame) {
    for (int format : {0, 2}) {
        SCOPED_TRACE(format);
        const Frame f{1280, 720, format, format == 0 ? 2560u : 1280u};
        fwtest::Board b;
    fill_input(f);
        prepare_output();
        CSL_LdcSetup s = identity_setup(f);
        s.affine_c = 64;  // + 8 pixels (Q3)
        s.affine_f = -32; // - 4 lines
        const LdcRun r = run_ldc(b, s, blocks(s));
        ASSERT_EQ(r.status, CSL_SOK);
        EXPECT_TRUE(r.faults.empty() && r.errors.empty());
        const cv::Mat in = luma_plane(kIn, f), out = luma_plane(kOut, f);
        size_t wrong = 0, edge = 0;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                const int sx = x + 8, sy = y - 4;
                if (sx < f.w && sy >= 0) wrong += out.at<uint8_t>(y, x) != in.at<uint8_t>(sy, sx);
                else edge += out.at<uint8_t>(y, x) != in.at<uint8_t>(std::max(sy, 0), std::min(sx, f.w - 1));
            }
        EXPECT_EQ(wrong, 0u) << "pixels not shifted by (8, -4)";
        EXPECT_EQ(edge, 0u) << "border pixels not the nearest edge sample";
        if (format == 2) {
            size_t chroma = 0;
            for (int y = 2; y < f.h / 2; ++y)
                for (int x = 0; x < f.w - 8; ++x) chroma += at(kOutC)[y * f.stride + x] != at(kInC)[(y - 2) * f.stride + x + 8];
            EXPECT_EQ(chroma, 0u) << "chroma not shifted by (4, -2) pairs";
        }
    }
}

// ---- against OpenCV --------------------------------------------------------------------

TEST(LdcEngine, RotationAgreesWithWarpAffine) {
    const Frame f{1280, 720, 2, 1280};
    fwtest::Board board;
    fill_input(f);
    prepare_output();
    CSL_LdcSetup s = identity_setup(f);
    const double th = 2.0 * M_PI / 180.0, cx = 640, cy = 360;
    // source = R (x - c) + c, in the fields' precision (Q12, Q3)
    s.affine_a = int16_t(std::lround(4096 * std::cos(th))), s.affine_b = int16_t(std::lround(-4096 * std::sin(th)));
    s.affine_d = int16_t(std::lround(4096 * std::sin(th))), s.affine_e = s.affine_a;
    const double a = s.affine_a / 4096.0, b = s.affine_b / 4096.0, d = s.affine_d / 4096.0, e = s.affine_e / 4096.0;
    s.affine_c = int16_t(std::lround(8 * (cx - a * cx - b * cy)));
    s.affine_f = int16_t(std::lround(8 * (cy - d * cx - e * cy)));
    const LdcRun r = run_ldc(board, s, blocks(s));
    ASSERT_EQ(r.status, CSL_SOK);
    EXPECT_TRUE(r.faults.empty() && r.errors.empty());
    const cv::Mat in = luma_plane(kIn, f), out = luma_plane(kOut, f);
    cv::Mat M = (cv::Mat_<double>(2, 3) << a, b, s.affine_c / 8.0, d, e, s.affine_f / 8.0), ref;
    cv::warpAffine(in, ref, M, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const double p = psnr(out, ref, cv::Rect(40, 40, f.w - 80, f.h - 80));
    RecordProperty("psnr_db", std::to_string(p));
    EXPECT_GE(p, 40.0);
    // and it did turn the picture: the input itself is far off
    EXPECT_LT(psnr(out, in, cv::Rect(40, 40, f.w - 80, f.h - 80)), p - 10);
}

// The radial model in double precision: the source of (x, y) is the centre
// plus the offset times the table's value at |k (offset)| / 16 >> t, / 8192.
void radial_maps(const CSL_LdcSetup& s, int w, int h, cv::Mat* mx, cv::Mat* my) {
    *mx = cv::Mat(h, w, CV_32F), *my = cv::Mat(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - s.ld_h0, dy = y - s.ld_v0;
            const double kx = dx < 0 ? s.ld_khL : s.ld_khR, ky = dy < 0 ? s.ld_kvU : s.ld_kvL;
            const double len = std::hypot(dx * kx, dy * ky) / 16.0 / double(1 << s.ld_t);
            const int i = int(len);
            const double entry = len >= 255 ? s.ld_lut[255] : s.ld_lut[i] + (len - i) * (s.ld_lut[i + 1] - s.ld_lut[i]);
            mx->at<float>(y, x) = float(s.ld_h0 + dx * entry / 8192.0);
            my->at<float>(y, x) = float(s.ld_v0 + dy * entry / 8192.0);
        }
}

// A barrel table: 8192 at 0, 7992 at 100, 6892 at 255.
void barrel_table(uint16_t* lut) {
    for (int i = 0; i < 256; ++i) lut[i] = uint16_t(std::lround(8192 - i * i / 50.0));
}

TEST(LdcEngine, RadialMapAgreesWithRemap) {
    const Frame f{1280, 720, 2, 1280};
    auto b = std::make_unique<fwtest::Board>();
    fill_input(f);
    prepare_output();
    CSL_LdcSetup s = identity_setup(f);
    s.ldmapen = 1;
    barrel_table(s.ld_lut);
    ASSERT_EQ(s.ld_lut[0], 8192);
    ASSERT_EQ(s.ld_lut[100], 7992);
    ASSERT_EQ(s.ld_lut[255], 6892);
    s.ld_h0 = 640, s.ld_v0 = 360, s.ld_khL = s.ld_khR = s.ld_kvU = s.ld_kvL = 210, s.ld_t = 5;
    const LdcRun r = run_ldc(*b, s, blocks(s));
    ASSERT_EQ(r.status, CSL_SOK);
    EXPECT_TRUE(r.faults.empty() && r.errors.empty());
    const cv::Mat in = luma_plane(kIn, f), out = luma_plane(kOut, f);
    cv::Mat mx, my, ref;
    radial_maps(s, f.w, f.h, &mx, &my);
    cv::remap(in, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Rect interior(16, 16, f.w - 32, f.h - 32);
    const double p = psnr(out, ref, interior);
    RecordProperty("psnr_db", std::to_string(p));
    EXPECT_GE(p, 40.0);
    EXPECT_LT(psnr(out, in, interior), p - 10) << "the map changed the picture";
    // per-side scale factors: a smaller left factor pulls less on the left
    s.ld_khL = 105;
    cv::Mat out2;
    b.reset();  // one board at a time
    {
        fwtest::Board b2;
        fill_input(f);
        prepare_output();
        ASSERT_EQ(run_ldc(b2, s, blocks(s)).status, CSL_SOK);
        out2 = luma_plane(kOut, f);
    }
    radial_maps(s, f.w, f.h, &mx, &my);
    cv::remap(in, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    EXPECT_GE(psnr(out2, ref, interior), 40.0);
    EXPECT_EQ(cv::norm(out2(cv::Rect(700, 0, 500, 720)), out(cv::Rect(700, 0, 500, 720)), cv::NORM_INF), 0.0)
        << "the right side does not use khL";
}

// The source radius of output radius r under the radial model (scale
// factor k, shift t, the table `lut`).
double model_radius(double r, const uint16_t* lut, double k, int t) {
    const double len = r * k / 16.0 / double(1 << t);
    const int i = int(len);
    const double entry = len >= 255 ? lut[255] : lut[i] + (len - i) * (lut[i + 1] - lut[i]);
    return r * entry / 8192.0;
}

// RMS distance (pixels) of a grid line's centre from its best straight
// line: centres by rows (vertical lines) or columns, away from crossings.
double line_rms(const cv::Mat& img, int at, bool vertical, int spacing) {
    std::vector<double> u, v;
    const int len = vertical ? img.rows : img.cols;
    for (int t = 24; t < len - 24; ++t) {
        if (std::abs(((t - spacing / 2) % spacing + spacing) % spacing - 0) < 8 ||
            std::abs(((t - spacing / 2) % spacing + spacing) % spacing - spacing) < 8)
            continue;  // near a crossing line
        double sw = 0, sx = 0;
        for (int d = -7; d <= 7; ++d) {
            const int x = vertical ? at + d : t, y = vertical ? t : at + d;
            const double wgt = std::max(0.0, double(img.at<uint8_t>(y, x)) - 40.0);
            sw += wgt, sx += wgt * (at + d);
        }
        if (sw > 0) u.push_back(t), v.push_back(sx / sw);
    }
    const double n = double(u.size());
    double su = 0, sv = 0, suu = 0, suv = 0;
    for (size_t i = 0; i < u.size(); ++i) su += u[i], sv += v[i], suu += u[i] * u[i], suv += u[i] * v[i];
    const double b = (n * suv - su * sv) / (n * suu - su * su), a = (sv - b * su) / n;
    double se = 0;
    for (size_t i = 0; i < u.size(); ++i) se += (v[i] - a - b * u[i]) * (v[i] - a - b * u[i]);
    return std::sqrt(se / n);
}

// A grid of straight lines rendered through the inverse of the radial model
// comes out straight.
TEST(LdcEngine, GridThroughTheInverseModelComesOutStraight) {
    const Frame f{1280, 720, 2, 1280};
    fwtest::Board board;
    CSL_LdcSetup s = identity_setup(f);
    s.ldmapen = 1;
    barrel_table(s.ld_lut);
    s.ld_h0 = 640, s.ld_v0 = 360, s.ld_khL = s.ld_khR = s.ld_kvU = s.ld_kvL = 210, s.ld_t = 5;
    constexpr int kSpacing = 80;
    // the straight grid: lines at 40 + 80 k, Gaussian profile
    auto grid = [&](double x, double y) {
        auto dist = [&](double p) { return std::abs(std::remainder(p - kSpacing / 2, kSpacing)); };
        const double dx = dist(x), dy = dist(y);
        return 40 + 180 * std::max(std::exp(-dx * dx / 2.88), std::exp(-dy * dy / 2.88));
    };
    memset(at(kInC), 128, kRegion);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            // the output point whose source is (x, y): invert the radius
            const double dx = x - 640.0, dy = y - 360.0, rs = std::hypot(dx, dy);
            double lo = 0, hi = 2 * rs + 1;
            for (int i = 0; i < 60 && rs > 0; ++i) {
                const double mid = (lo + hi) / 2;
                (model_radius(mid, s.ld_lut, 210, 5) < rs ? lo : hi) = mid;
            }
            const double k = rs > 0 ? lo / rs : 1;
            at(kIn)[y * f.stride + x] = uint8_t(std::lround(grid(640 + dx * k, 360 + dy * k)));
        }
    prepare_output();
    const LdcRun r = run_ldc(board, s, blocks(s));
    ASSERT_EQ(r.status, CSL_SOK);
    const cv::Mat in = luma_plane(kIn, f), out = luma_plane(kOut, f);
    double worstOut = 0, worstIn = 0;
    for (int k = 0; k < f.w / kSpacing; ++k) {
        const int x = kSpacing / 2 + kSpacing * k;
        worstOut = std::max(worstOut, line_rms(out, x, true, kSpacing));
    }
    for (int k = 0; k < f.h / kSpacing; ++k) {
        const int y = kSpacing / 2 + kSpacing * k;
        worstOut = std::max(worstOut, line_rms(out, y, false, kSpacing));
    }
    // the input's outer lines are bent (measured near where they lie there)
    worstIn = std::max(line_rms(in, 60, true, kSpacing), line_rms(in, 1220, true, kSpacing));
    RecordProperty("worst_rms_px", std::to_string(worstOut));
    EXPECT_LE(worstOut, 0.5);
    EXPECT_GT(worstIn, 1.0) << "the rendered input is distorted";
}

// ---- formats -------------------------------------------------------------------------------

// A uniform colour field in each Bayer layout stays uniform in every colour
// plane through a rotation and the radial map.
TEST(LdcEngine, BayerKeepsItsPattern) {
    struct Case {
        uint8_t bayer;
        uint16_t obw;
        int bytes2;  // bytes of two pixels
        int maxv;
    } cases[] = {{0, 64, 4, 4095}, {1, 64, 3, 4095}, {2, 32, 2, 255}, {3, 32, 2, 255}};
    const int w = 256, h = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bayer));
        const uint32_t stride = uint32_t(w * c.bytes2 / 2);
        const int plane[4] = {c.maxv / 7, c.maxv / 3, c.maxv / 2, c.maxv - 5};  // by (y & 1) * 2 + (x & 1)
        auto put = [&](uint8_t* row, int x, int v) {
            if (c.bayer == 0) row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
            else if (c.bayer == 1) {
                uint8_t* p = row + 3 * (x / 2);
                if (x & 1) p[1] = uint8_t((p[1] & 15) | ((v & 15) << 4)), p[2] = uint8_t(v >> 4);
                else p[0] = uint8_t(v), p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 15));
            } else row[x] = uint8_t(v);
        };
        auto get = [&](const uint8_t* row, int x) {
            if (c.bayer == 0) return row[2 * x] | (row[2 * x + 1] << 8);
            if (c.bayer == 1) {
                const uint8_t* p = row + 3 * (x / 2);
                return x & 1 ? (p[1] >> 4) | (p[2] << 4) : p[0] | ((p[1] & 15) << 8);
            }
            return int(row[x]);
        };
        fwtest::Board b;
        memset(at(kIn), 0, kRegion);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(at(kIn) + y * stride, x, plane[(y & 1) * 2 + (x & 1)]);
        prepare_output();
        CSL_LdcSetup s{};
        s.en = 1, s.data_format = 1, s.bayer_format = c.bayer, s.ldmapen = 1;
        s.frame_rdbase = kIn, s.frame_rdoffset = uint16_t(stride), s.frame_sizew = w, s.frame_sizeh = h;
        s.frame_wrbase = kOut, s.frame_wroffset = uint16_t(stride);
        s.ld_yint_typ = 1, s.ld_pixelpad = 4, s.ld_obw = uint8_t(c.obw), s.ld_obh = 8;
        s.affine_a = 4091, s.affine_b = -214, s.affine_d = 214, s.affine_e = 4091, s.affine_c = 40, s.affine_f = -24;
        barrel_table(s.ld_lut);
        s.ld_h0 = 128, s.ld_v0 = 32, s.ld_khL = s.ld_khR = s.ld_kvU = s.ld_kvL = 210, s.ld_t = 3;
        const LdcRun r = run_ldc(b, s, blocks(s));
        ASSERT_EQ(r.status, CSL_SOK);
        EXPECT_TRUE(r.faults.empty() && r.errors.empty());
        size_t wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) wrong += get(at(kOut) + y * stride, x) != plane[(y & 1) * 2 + (x & 1)];
        EXPECT_EQ(wrong, 0u);
        size_t outside = 0;
        for (uint32_t a = stride * h; a < stride * h + 4096; ++a) outside += at(kOut)[a] != kCanary;
        EXPECT_EQ(outside, 0u);
    }
}

// 4:2:2 in, 4:2:0 out (data format 0 with bayer_format 1): the luma comes
// out as its own plane and the chroma of each two lines averaged, in the
// plane that follows the luma.
TEST(LdcEngine, PackedInputToSeparatePlanes) {
    const Frame f{640, 64, 0, 1280};
    fwtest::Board b;
    fill_input(f);
    prepare_output();
    CSL_LdcSetup s = identity_setup(f);
    s.bayer_format = 1, s.frame_wroffset = 640;
    ASSERT_EQ(run_ldc(b, s, blocks(s)).status, CSL_SOK);
    const uint8_t* outC = at(kOut) + 640 * f.h;
    size_t luma = 0, chroma = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            luma += at(kOut)[y * 640 + x] != at(kIn)[y * 1280 + 2 * x + 1];
            if (!(y & 1) && !(x & 1))
                for (int l = 0; l < 2; ++l) {
                    const int c0 = at(kIn)[y * 1280 + 2 * x + 2 * l], c1 = at(kIn)[(y + 1) * 1280 + 2 * x + 2 * l];
                    chroma += outC[(y / 2) * 640 + x + l] != (c0 + c1 + 1) / 2;
                }
        }
    EXPECT_EQ(luma, 0u);
    EXPECT_EQ(chroma, 0u);
}

// ---- through the image buffers -------------------------------------------------------

// The way the run-time drives it: constant output address mode, the block
// written into the image buffer the step's switch gives the engine, the
// DMA taking it from there to the frame in the next step.
TEST(LdcEngine, BlocksThroughTheImageBuffersAndTheDma) {
    const Frame f{256, 64, 2, 256};
    auto b = std::make_unique<fwtest::Board>();
    fill_input(f);
    prepare_output();
    CSL_LdcSetup s = identity_setup(f);
    s.ld_const_md = 1, s.frame_wrbase = 0, s.frame_wroffset = 64, s.frame_wrbase420c = 64 * 8;
    s.affine_c = 16;  // 2 pixels
    const uint32_t n = blocks(s);
    auto program = [&](uint32_t ldcSwitch) {
        return [ldcSwitch] {
            // step 0: the engine into buffer 4 (offset 0); step 1: DMA group 0 from buffer 4
            hw_write32(G + 0x80, 1u | (1u << 9)), hw_write32(G + 0x84, ldcSwitch << 16), hw_write32(G + 0x8C, 0);
            hw_write32(G + 0x90, (4u << 5) | (4u << 28)), hw_write32(G + 0x94, 1u << 16);
            const uint32_t ch[2][5] = {{kOut, 0x8000, 8, 64, 8}, {kOutC, 0x8000 + 512, 4, 64, 4}};
            for (uint32_t c = 0; c < 2; ++c) {
                const uint32_t r = D + 0x80 + 0x30 * c;
                hw_write32(r + 0x04, ch[c][0]), hw_write32(r + 0x08, 256), hw_write32(r + 0x0C, ch[c][3]);
                hw_write32(r + 0x10, ch[c][1]), hw_write32(r + 0x14, (ch[c][2] << 16) | 64u);
                hw_write32(r + 0x18, (8u << 16) | 4u), hw_write32(r + 0x24, (ch[c][4] << 16) | 64u);
                hw_write32(r, (1u << 5) | (4u << 17) | 1u);
            }
        };
    };
    const LdcRun r = run_ldc(*b, s, 2 * n, program(6));
    ASSERT_EQ(r.status, CSL_SOK);
    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
    EXPECT_TRUE(r.errors.empty());
    size_t wrong = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            wrong += at(kOut)[y * 256 + x] != at(kIn)[y * 256 + std::min(x + 2, f.w - 1)];
            if (y < f.h / 2) wrong += at(kOutC)[y * 256 + x] != at(kInC)[y * 256 + std::min(x + 2, f.w - 2 + (x & 1))];
        }
    EXPECT_EQ(wrong, 0u);
    expect_canaries(f);
    for (const auto& sp : r.spans) {
        if (sp.channel == 8 || sp.channel == 9) { EXPECT_FALSE(sp.toMemory) << "the engine writes only the image buffer"; }
        if (sp.channel == 8) { EXPECT_TRUE(sp.lo >= kIn && sp.hi <= kIn + 256 * 64); }
        if (sp.channel == 9) { EXPECT_TRUE(sp.lo >= kInC && sp.hi <= kInC + 256 * 32); }
        if (sp.channel < 2) { EXPECT_TRUE(sp.lo >= (sp.channel ? kOutC : kOut) && sp.hi <= (sp.channel ? kOutC + 256 * 32 : kOut + 256 * 64)); }
    }
    // a switch word that gives buffer 4 to the DMA in the engine's step: a
    // model fault, the sequence ends and nothing is written
    b.reset();  // one board at a time
    fwtest::Board b2;
    fill_input(f);
    prepare_output();
    const LdcRun bad = run_ldc(b2, s, 2 * n, program(1));
    ASSERT_FALSE(bad.faults.empty());
    EXPECT_NE(bad.faults[0].find("lens-distortion engine writes buffer 4"), std::string::npos) << bad.faults[0];
    EXPECT_EQ(at(kOut)[0], kCanary);
}

}  // namespace
