// "MSP.JPEGDEC" on the coprocessor model, judged by libjpeg-turbo: a board
// task plays the decoder component (create, open with the JPEG, query,
// slice configuration, one process per output unit) and the host side
// compares the planes with the library's raw decode (no upsampling).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "jpeg_dec.h"
#include "jpeg_dec_images.h"
#include "jpege_node.h"
#include "soc/memory.h"
#include "resource_manager.h"
#include "vkmm_osal.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using jpegdec_test::ImageShape;
using jpegdec_test::make_jpeg;

// Board memory the coprocessor reaches: the JPEG in the 8-bit tiled view,
// the output planes in the page view (or the 8/16-bit views).
constexpr uint32_t kIn = sim::kTiledBase;
constexpr uint32_t kOut = sim::tiled_view_base(sim::kTiledPage);
constexpr uint32_t kOutChroma = kOut + 0x800000;

struct Planes {
    uint32_t w = 0, h = 0, cw = 0, ch = 0;  // the image's own samples
    std::vector<uint8_t> y, cb, cr;
};

// libjpeg-turbo's raw decode: each component at its own resolution.
Planes reference(const std::vector<uint8_t>& f) {
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, f.data(), f.size());
    jpeg_read_header(&ci, TRUE);
    ci.raw_data_out = TRUE;
    ci.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&ci);
    Planes p;
    p.w = ci.image_width, p.h = ci.image_height;
    const int hmax = ci.max_h_samp_factor, vmax = ci.max_v_samp_factor;
    std::vector<uint8_t>* out[3] = {&p.y, &p.cb, &p.cr};
    uint32_t cw[3], chh[3], bw[3];
    for (int c = 0; c < 3; ++c) {
        jpeg_component_info& k = ci.comp_info[c];
        cw[c] = (p.w * k.h_samp_factor + hmax - 1) / hmax;
        chh[c] = (p.h * k.v_samp_factor + vmax - 1) / vmax;
        bw[c] = k.width_in_blocks * 8;
        out[c]->assign(size_t(bw[c]) * (k.height_in_blocks * 8 + 16 * vmax), 0);
    }
    p.cw = cw[1], p.ch = chh[1];
    const int rowsPer = 8 * vmax;
    std::vector<JSAMPROW> rows[3];
    for (int c = 0; c < 3; ++c) rows[c].resize(size_t(rowsPer));
    uint32_t done = 0;
    while (ci.output_scanline < ci.output_height) {
        JSAMPARRAY planes[3];
        for (int c = 0; c < 3; ++c) {
            const int n = 8 * ci.comp_info[c].v_samp_factor;
            const uint32_t r0 = done * uint32_t(n);
            for (int r = 0; r < rowsPer; ++r) rows[c][size_t(r)] = out[c]->data() + size_t(bw[c]) * (r0 + uint32_t(r < n ? r : n - 1));
            planes[c] = rows[c].data();
        }
        jpeg_read_raw_data(&ci, planes, JDIMENSION(rowsPer));
        ++done;
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    // trim to the image's own samples
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> t(size_t(cw[c]) * chh[c]);
        for (uint32_t y = 0; y < chh[c]; ++y) memcpy(&t[size_t(y) * cw[c]], out[c]->data() + size_t(y) * bw[c], cw[c]);
        *out[c] = t;
    }
    return p;
}

struct Compare {
    std::string worst;  // where the largest difference above 2 lies
    int maxDiff = 0;
    double mean = 0;
};
Compare compare(const Planes& a, const Planes& b) {
    Compare r;
    double sum = 0;
    size_t n = 0;
    const std::vector<uint8_t>* pa[3] = {&a.y, &a.cb, &a.cr};
    const std::vector<uint8_t>* pb[3] = {&b.y, &b.cb, &b.cr};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(pa[c]->size(), pb[c]->size()) << "plane " << c;
        for (size_t i = 0; i < pa[c]->size() && i < pb[c]->size(); ++i) {
            const int d = std::abs(int((*pa[c])[i]) - int((*pb[c])[i]));
            if (d > 2 && d > r.maxDiff) r.worst = "plane " + std::to_string(c) + " sample " + std::to_string(i);
            r.maxDiff = std::max(r.maxDiff, d);
            sum += d;
            ++n;
        }
    }
    r.mean = n ? sum / double(n) : 0;
    return r;
}

// djpeg's own picture of a file (PNM bytes: P5 grayscale or P6 RGB), run
// outside the system with `options`; its samples, width and height.
struct Pnm {
    uint32_t w = 0, h = 0, channels = 0;
    std::vector<uint8_t> data;
};
Pnm djpeg(const std::vector<uint8_t>& f, const std::string& options, const std::string& name) {
    const std::string in = "/tmp/msp_jpeg_dec_" + std::to_string(getpid()) + "_" + name + ".jpg", out = in + ".pnm";
    Pnm p;
    if (FILE* o = fopen(in.c_str(), "wb")) {
        fwrite(f.data(), 1, f.size(), o);
        fclose(o);
    }
    if (std::system(("djpeg " + options + " -outfile " + out + " " + in).c_str()) == 0)
        if (FILE* i = fopen(out.c_str(), "rb")) {
            char magic[3] = {};
            unsigned w = 0, h = 0, max = 0;
            if (fscanf(i, "%2s %u %u %u", magic, &w, &h, &max) == 4 && fgetc(i) != EOF && max == 255) {
                p.w = w, p.h = h, p.channels = std::string(magic) == "P6" ? 3 : 1;
                p.data.resize(size_t(w) * h * p.channels);
                if (fread(p.data.data(), 1, p.data.size(), i) != p.data.size()) p.data.clear();
            }
            fclose(i);
        }
    remove(in.c_str());
    remove(out.c_str());
    return p;
}

// The decoded planes as djpeg gives them without smoothing: each chroma
// sample repeated over the luma samples it covers, then the JFIF
// conversion to RGB in 16-bit fixed point (halves rounded up, clamped).
std::vector<uint8_t> rgb_of(const Planes& p) {
    const uint32_t fx = (p.w + p.cw - 1) / p.cw, fy = (p.h + p.ch - 1) / p.ch;
    auto fix = [](double v) { return int32_t(v * 65536 + 0.5); };
    const int32_t half = 1 << 15;
    auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint8_t> out(size_t(p.w) * p.h * 3);
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x) {
            const int32_t Y = p.y[size_t(y) * p.w + x];
            const size_t c = size_t(y / fy) * p.cw + x / fx;
            const int32_t cb = int32_t(p.cb[c]) - 128, cr = int32_t(p.cr[c]) - 128;
            uint8_t* o = &out[(size_t(y) * p.w + x) * 3];
            o[0] = clamp(Y + ((fix(1.40200) * cr + half) >> 16));
            o[1] = clamp(Y + ((-fix(0.34414) * cb + half - fix(0.71414) * cr) >> 16));
            o[2] = clamp(Y + ((fix(1.77200) * cb + half) >> 16));
        }
    return out;
}

// Where two pictures first differ, or "" when they are equal.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t w, uint32_t ch) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "sample " + std::to_string(i % ch) + " of (" + std::to_string(i / ch % w) + ", " +
                   std::to_string(i / ch / w) + "): " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "";
}

struct Job {
    std::vector<uint8_t> jpeg;
    uint32_t sliceLines = 0;    // 0: whole image
    uint32_t inBase = kIn;      // where the file lies
    uint32_t outBase = kOut;    // plane 0 (luma, packed or planar)
    uint32_t outChroma = kOutChroma;
    uint32_t outSize0 = 0;      // 0: enough
    bool flip = false;          // flip bits in the middle of the scan
    bool uyvy = false;          // ask for UYVY output (twice)
    uint8_t format = 0;         // ask for this output format (index 1) when not 0
    uint32_t region[4] = {0, 0, 0, 0};  // x, y, width, height (index 4) when width is not 0
};
struct Result {
    MSP_ERROR_TYPE openStatus = 0xDEAD;
    std::vector<MSP_ERROR_TYPE> process;
    JPEG_DEC_QUERY_INFO info{}, after{};  // before and after the decode
    std::vector<jpege_node::Event> events;
    std::vector<uint32_t> sizes;  // plane-0 sizes reported
    uint32_t units = 0;
    uint32_t lastSteps = 0;
    uint32_t dmaCtrl0 = 0;
    std::vector<uint8_t> plane0, plane1;
    std::string console;
    std::vector<std::string> faults;
    MSP_ERROR_TYPE formatStatus = 0, regionStatus = 0;
    bool imxReused = false;
    uint32_t steps[3] = {0, 0, 0};  // step counts of the first unit's phases
};

// Plays the component for one image on one instance (in a board task).
void play(MSP_HANDLE h, jpege_node::Client& c, const Job& j, Result& r) {
    auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
    std::vector<uint8_t> f = j.jpeg;
    if (j.flip) {
        const long sos = jpegdec_test::find_marker(f, 0xDA);
        for (size_t i = size_t(sos) + 20; i < f.size() - 4; i += 37)
            if (f[i] != 0xFF && f[i - 1] != 0xFF && f[i + 1] != 0x00) f[i] ^= 0x5A;
    }
    memcpy(reinterpret_cast<void*>(uintptr_t(j.inBase)), f.data(), f.size());
    MSP_BUFFER_TYPE in{};
    in.nPortIndex = 0;
    in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(j.inBase));
    in.nAllocLen[0] = uint32_t(f.size());
    r.openStatus = comp->open(h, &in);
    if (r.openStatus) return;
    comp->query(h, 0, &r.info);
    uint8_t slice[8] = {};
    slice[0] = j.sliceLines ? 0 : 1;
    const uint32_t sliceLines = j.sliceLines ? j.sliceLines : r.info.nHeight;
    memcpy(slice + 4, &sliceLines, 4);
    comp->config(h, 3, slice);
    auto* d = static_cast<MSP_JPEG_DEC_PRIVATE*>(comp->pCompPrivate)->pJpegDriverHandle;
    if (j.uyvy) {
        uint8_t five = MSP_JPEG_DEC_OUT_UYVY;
        r.formatStatus = comp->config(h, 1, &five);
        RM_ResourceHandle* first = d ? d->hImx : nullptr;
        r.formatStatus |= comp->config(h, 1, &five);
        r.imxReused = first && d->hImx == first;
    } else if (j.format) {
        uint8_t f = j.format;
        r.formatStatus = comp->config(h, 1, &f);
    }
    const bool region = j.region[2] != 0;
    if (region) r.regionStatus = comp->config(h, 4, const_cast<uint32_t*>(j.region));
    if (region && r.regionStatus) {
        comp->close(h);
        return;
    }
    const uint32_t W = region ? j.region[2] : r.info.nWidth, H = r.info.nHeight;
    const bool nv12 = r.info.eYuvMode == 420 && !r.info.bPlanar && !(d && d->bUyvy);
    const uint32_t units = j.sliceLines ? H / j.sliceLines : 1;
    const uint32_t lines = region ? j.region[3] : j.sliceLines ? j.sliceLines : r.info.nHeight;
    const uint32_t unit0 = r.info.bPlanar ? W * lines * 3 : nv12 ? W * lines : 2 * W * lines;
    r.units = units;
    for (uint32_t u = 0; u < units; ++u) {
        MSP_BUFFER_TYPE out{};
        out.nPortIndex = 1;
        out.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(j.outBase + u * unit0));
        out.nAllocLen[0] = j.outSize0 ? j.outSize0 : unit0;
        if (nv12) {
            out.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(j.outChroma + u * unit0 / 2));
            out.nAllocLen[1] = unit0 / 2;
        }
        r.process.push_back(comp->process(h, nullptr, uint32_t(uintptr_t(&out))));
        r.sizes.push_back(out.nAllocLen[0]);
        if (r.process.back()) break;
    }
    r.lastSteps = JPEG_DEC_LastStepCount;
    comp->query(h, 0, &r.after);
    comp->close(h);
    const uint32_t total0 = units * unit0;
    r.plane0.assign(reinterpret_cast<uint8_t*>(uintptr_t(j.outBase)),
                    reinterpret_cast<uint8_t*>(uintptr_t(j.outBase)) + total0);
    if (nv12)
        r.plane1.assign(reinterpret_cast<uint8_t*>(uintptr_t(j.outChroma)),
                        reinterpret_cast<uint8_t*>(uintptr_t(j.outChroma)) + total0 / 2);
    r.events = c.events;
}

Result decode(const Job& j, MSP_PROFILE_TYPE profile = MSP_PROFILE_DEFAULT) {
    fwtest::Board b(jpege_node::board_options());
    b.translate();
    Result r;
    const bool ran = b.run([&] {
        jpege_node::fresh_image();
        jpege_node::Client c;
        MSP_APPCBPARAM_TYPE cb = c.cb();
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "MSP.JPEGDEC", profile, &cb) != 0) return;
        play(h, c, j, r);
        r.dmaCtrl0 = hw_read32(0x50020200 + CSL_DMA_CHAN(0));
        MSP_deInit(h);
    });
    EXPECT_TRUE(ran) << b.console();
    r.console = b.console();
    r.faults = b.board().simcop()->faults();
    for (const std::string& s : b.board().simcop()->errors()) r.faults.push_back(s);
    return r;
}

// The decoder's planes at the image's own size.
Planes planes_of(const Result& r, const Planes& ref) {
    Planes p;
    p.w = ref.w, p.h = ref.h, p.cw = ref.cw, p.ch = ref.ch;
    const uint32_t W = r.info.nWidth, H = r.info.nHeight;
    p.y.resize(size_t(p.w) * p.h), p.cb.resize(size_t(p.cw) * p.ch), p.cr.resize(size_t(p.cw) * p.ch);
    if (r.info.bPlanar) {
        // each unit (the whole image or one slice of L lines, 3 W L bytes
        // apart) holds its luma, Cb and Cr planes in block layout: a block
        // row of a plane of width pw is 8 pw bytes, each 8 x 8 block 64
        // bytes in raster order; a plane of 4 lines (the chroma of an
        // 8-line slice of a 4:2:0 image) has blocks of 8 x 4
        const uint32_t L = r.units > 1 ? H / r.units : H;
        const uint32_t cwA = r.info.eYuvMode == 444 ? W : W / 2, chL = r.info.eYuvMode == 420 ? L / 2 : L;
        auto at = [&](uint32_t plane, uint32_t x, uint32_t y) {
            const uint32_t lines = plane ? chL : L, pw = plane ? cwA : W, u = y / lines, bh = std::min(lines, 8u);
            y %= lines;
            const uint8_t* b = r.plane0.data() + size_t(u) * 3 * W * L + (plane ? W * L : 0) + (plane == 2 ? cwA * chL : 0);
            return b[(y / bh) * bh * pw + (x / 8) * 8 * bh + (y % bh) * 8 + (x % 8)];
        };
        for (uint32_t y = 0; y < p.h; ++y)
            for (uint32_t x = 0; x < p.w; ++x) p.y[y * p.w + x] = at(0, x, y);
        for (uint32_t y = 0; y < p.ch; ++y)
            for (uint32_t x = 0; x < p.cw; ++x) p.cb[y * p.cw + x] = at(1, x, y), p.cr[y * p.cw + x] = at(2, x, y);
    } else if (r.info.eYuvMode == 420) {
        for (uint32_t y = 0; y < p.h; ++y) memcpy(&p.y[y * p.w], &r.plane0[y * W], p.w);
        for (uint32_t y = 0; y < p.ch; ++y)
            for (uint32_t x = 0; x < p.cw; ++x)
                p.cb[y * p.cw + x] = r.plane1[y * W + 2 * x], p.cr[y * p.cw + x] = r.plane1[y * W + 2 * x + 1];
    } else {
        // packed Cb Y0 Cr Y1
        for (uint32_t y = 0; y < p.h; ++y) {
            for (uint32_t x = 0; x < p.w; ++x) p.y[y * p.w + x] = r.plane0[y * 2 * W + 2 * x + 1];
            for (uint32_t x = 0; x < p.cw; ++x)
                p.cb[y * p.cw + x] = r.plane0[y * 2 * W + 4 * x], p.cr[y * p.cw + x] = r.plane0[y * 2 * W + 4 * x + 2];
        }
    }
    return p;
}

struct Case {
    const char* name;
    ImageShape shape;
    uint32_t sliceLines;
    bool swapIds = false;  // table ids 0 and 1 exchanged throughout the file
};

class Decode : public testing::TestWithParam<Case> {};

TEST_P(Decode, PlanesLieWithinTwoOfTheLibrarysRawDecode) {
    const Case& c = GetParam();
    Job j;
    j.jpeg = make_jpeg(c.shape);
    if (c.swapIds) j.jpeg = jpegdec_test::swap_table_ids(j.jpeg);
    j.sliceLines = c.sliceLines;
    Result r = decode(j);
    for (const std::string& s : r.faults) ADD_FAILURE() << "model: " << s;
    ASSERT_EQ(r.openStatus, 0u) << r.console;
    for (size_t i = 0; i < r.process.size(); ++i) ASSERT_EQ(r.process[i], 0u) << "unit " << i << "\n" << r.console;
    ASSERT_EQ(r.process.size(), r.units);
    Planes ref = reference(j.jpeg);
    const Planes got = planes_of(r, ref);
    Compare cmp = compare(got, ref);
    EXPECT_LE(cmp.maxDiff, 2) << cmp.worst;
    EXPECT_LT(cmp.mean, 0.5);
    // The picture equals djpeg's with the accurate integer transform:
    // the luma its grayscale picture, the whole its unsmoothed RGB.
    const Pnm gray = djpeg(j.jpeg, "-dct int -grayscale", c.name), rgb = djpeg(j.jpeg, "-dct int -nosmooth", c.name);
    ASSERT_EQ(gray.channels, 1u);
    ASSERT_EQ(rgb.channels, 3u);
    ASSERT_EQ(gray.w, got.w);
    ASSERT_EQ(gray.h, got.h);
    EXPECT_EQ(first_difference(got.y, gray.data, got.w, 1), "") << "luma against djpeg's";
    EXPECT_EQ(first_difference(rgb_of(got), rgb.data, got.w, 3), "") << "RGB against djpeg's";
}

std::vector<Case> cases() {
    auto shape = [](uint32_t w, uint32_t h, int h0, int v0, int restart, bool opt, bool three = false,
                    bool shared = false) {
        ImageShape s;
        s.w = w, s.h = h, s.h0 = h0, s.v0 = v0, s.restart = restart, s.optimise = opt, s.threeScans = three;
        s.sharedTables = shared;
        return s;
    };
    return {
        {"yuv420_640x480", shape(640, 480, 2, 2, 0, false), 0},
        {"yuv420_100x60", shape(100, 60, 2, 2, 0, false), 0},
        {"yuv422_320x240_rst7", shape(320, 240, 2, 1, 7, false), 0},
        {"yuv422_90x36", shape(90, 36, 2, 1, 0, true), 0},
        {"yuv420_rst1_optimised", shape(160, 96, 2, 2, 1, true), 0},
        {"yuv420_rst64", shape(320, 240, 2, 2, 64, false), 0},
        {"yuv422_rst1", shape(160, 64, 2, 1, 1, false), 0},
        {"yuv420_slices16", shape(320, 240, 2, 2, 7, true), 16},
        {"yuv422_slices8", shape(320, 240, 2, 1, 0, false), 8},
        {"planar420", shape(64, 64, 2, 2, 0, false, true), 0},
        {"planar422", shape(96, 48, 2, 1, 0, false, true), 0},
        {"planar444", shape(64, 40, 1, 1, 0, false, true), 0},
        // three scans in slices: each scan goes on where its last slice
        // ended (positions far apart in the stream, restarts inside)
        {"planar420_slices16", shape(320, 240, 2, 2, 3, false, true), 16},
        // 8 lines: half a row of chroma blocks a slice
        {"planar420_slices8", shape(320, 240, 2, 2, 3, false, true), 8},
        {"planar420_slices8_narrow", shape(64, 64, 2, 2, 0, false, true), 8},
        {"planar422_slices8", shape(320, 240, 2, 1, 5, false, true), 8},
        {"planar444_slices8", shape(200, 96, 1, 1, 0, false, true), 8},
        // the tables the selectors name: ids exchanged, chroma on the luma tables
        {"yuv420_swapped_ids", shape(160, 96, 2, 2, 0, true), 0, true},
        {"planar422_swapped_ids", shape(96, 48, 2, 1, 0, false, true), 0, true},
        {"yuv422_shared_tables", shape(128, 64, 2, 1, 0, false, false, true), 0},
    };
}
INSTANTIATE_TEST_SUITE_P(Images, Decode, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DecodeProvider, WholeImageSizesLayoutAndTiledOutput) {
    Job j;
    j.jpeg = make_jpeg(ImageShape{640, 480});
    j.outBase = sim::tiled_view_base(sim::kTiled16);
    j.outChroma = j.outBase + 0x400000;
    Result r = decode(j);
    ASSERT_EQ(r.openStatus, 0u);
    ASSERT_EQ(r.process.size(), 1u);
    EXPECT_EQ(r.process[0], 0u) << r.console;
    EXPECT_EQ(r.sizes[0], 460800u);
    EXPECT_EQ(r.after.nCompMcusPerGroup[0], 8);
    EXPECT_EQ(r.lastSteps, 2u);                  // the even drain
    EXPECT_EQ((r.dmaCtrl0 >> 6) & 7u, 1u | (2u << 1));  // bit 6, bits 7-8 = 2
    Planes ref = reference(j.jpeg);
    Compare cmp = compare(planes_of(r, ref), ref);
    EXPECT_LE(cmp.maxDiff, 2);
    int data = 0;
    for (const auto& e : r.events) data += e.event == MSP_DATA_EVENT;
    EXPECT_EQ(data, 1);
}

TEST(DecodeProvider, RefusalsAndRecovery) {
    // progressive: open fails with 2, close event, no open event
    {
        ImageShape s;
        s.progressive = true;
        Job j;
        j.jpeg = make_jpeg(s);
        fwtest::Board b(jpege_node::board_options());
        b.translate();
        MSP_ERROR_TYPE open = 0, q1 = 0, cfg2 = 1, in0 = 1;
        int closeEvents = 0, openEvents = 0;
        ASSERT_TRUE(b.run([&] {
            jpege_node::fresh_image();
            jpege_node::Client c;
            MSP_APPCBPARAM_TYPE cb = c.cb();
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.JPEGDEC", MSP_PROFILE_DEFAULT, &cb), 0u);
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
            memcpy(reinterpret_cast<void*>(uintptr_t(kIn)), j.jpeg.data(), j.jpeg.size());
            MSP_BUFFER_TYPE in{};
            in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kIn));
            in.nAllocLen[0] = uint32_t(j.jpeg.size());
            open = comp->open(h, &in);
            comp->close(h);  // sends nothing more
            uint32_t any = 0;
            q1 = comp->query(h, 1, &any);
            cfg2 = comp->config(h, 2, &any);
            in0 = comp->process(h, nullptr, uint32_t(uintptr_t(&in)));
            for (const auto& e : c.events) closeEvents += e.event == MSP_CLOSE_EVENT, openEvents += e.event == MSP_OPEN_EVENT;
            MSP_deInit(h);
        })) << b.console();
        EXPECT_EQ(open, 2u);
        EXPECT_EQ(closeEvents, 1);
        EXPECT_EQ(openEvents, 0);
        EXPECT_EQ(q1, 513u);
        EXPECT_EQ(cfg2, 0u);
        EXPECT_EQ(in0, 0u);
    }
    // host profile: open reports the open event only, process returns 0
    {
        Job j;
        j.jpeg = make_jpeg(ImageShape{});
        Result r = decode(j, MSP_PROFILE_HOST);
        EXPECT_EQ(r.openStatus, 0u);
        ASSERT_EQ(r.process.size(), 1u);
        EXPECT_EQ(r.process[0], 0u);
        ASSERT_GE(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].event, MSP_OPEN_EVENT);
        for (const auto& e : r.events) EXPECT_NE(e.event, MSP_DATA_EVENT);
    }
    // an undersized output: 0x601, untouched
    {
        Job j;
        j.jpeg = make_jpeg(ImageShape{64, 64});
        j.outSize0 = 64 * 64 - 1;
        Result r = decode(j);
        ASSERT_EQ(r.process.size(), 1u);
        EXPECT_EQ(r.process[0], 0x601u);
        bool untouched = true;
        for (uint8_t v : r.plane0) untouched &= v == 0;
        EXPECT_TRUE(untouched);
    }
    // slices that are not whole MCU rows (and not the 8 lines a planar
    // 4:2:0 image is given out in): 1282 at process, nothing written
    for (bool planar : {true, false}) {
        ImageShape s{64, 64};
        s.threeScans = planar;
        Job j;
        j.jpeg = make_jpeg(s);
        j.sliceLines = 24;
        Result r = decode(j);
        EXPECT_EQ(r.openStatus, 0u);
        ASSERT_GE(r.process.size(), 1u);
        EXPECT_EQ(r.process[0], 1282u) << "planar " << planar;
        bool untouched = true;
        for (uint8_t v : r.plane0) untouched &= v == 0;
        EXPECT_TRUE(untouched);
    }
    // an interleaved 4:4:4 image: accepted by open and query, 1282 at process
    {
        Job j;
        j.jpeg = make_jpeg(ImageShape{64, 32, 1, 1});
        Result r = decode(j);
        EXPECT_EQ(r.openStatus, 0u);
        EXPECT_EQ(r.info.eYuvMode, 444);
        ASSERT_EQ(r.process.size(), 1u);
        EXPECT_EQ(r.process[0], 1282u);
        bool untouched = true;
        for (uint8_t v : r.plane0) untouched &= v == 0;
        EXPECT_TRUE(untouched);
    }
}

// A scan with flipped bits: status 2 (the model's decoder stops, the step
// count falls short), and the next image on the same instance decodes.
TEST(DecodeProvider, CorruptScanFailsAndTheNextImageDecodes) {
    fwtest::Board b(jpege_node::board_options());
    b.translate();
    Job bad, good;
    bad.jpeg = make_jpeg(ImageShape{320, 240});
    bad.flip = true;
    good.jpeg = make_jpeg(ImageShape{160, 96, 2, 1, 3, 5});
    Result rb, rg;
    ASSERT_TRUE(b.run([&] {
        jpege_node::fresh_image();
        jpege_node::Client c;
        MSP_APPCBPARAM_TYPE cb = c.cb();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.JPEGDEC", MSP_PROFILE_DEFAULT, &cb), 0u);
        play(h, c, bad, rb);
        c.events.clear();
        memset(reinterpret_cast<void*>(uintptr_t(kOut)), 0, 160 * 96 * 2);
        play(h, c, good, rg);
        MSP_deInit(h);
    })) << b.console();
    ASSERT_EQ(rb.process.size(), 1u);
    EXPECT_EQ(rb.process[0], 2u);
    int errors = 0;
    for (const auto& e : rb.events) errors += e.event == MSP_ERROR_EVENT && e.v1 == 2;
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(rg.process.size(), 1u);
    EXPECT_EQ(rg.process[0], 0u) << b.console();
    Planes ref = reference(good.jpeg);
    Compare cmp = compare(planes_of(rg, ref), ref);
    EXPECT_LE(cmp.maxDiff, 2);
    EXPECT_LT(cmp.mean, 0.5);
}

// A file whose last byte is the last byte of its memory object: the
// decoder's reads stop at the end of the memory, and the picture is the
// library's. Cut inside its scan there, the decode fails (the stream runs
// out) and reads nothing past the memory.
TEST(DecodeProvider, AFileAtTheEndOfItsMemory) {
    const uint32_t end = kIn + sim::TiledContainers{}.bytes[sim::kTiled8];
    ImageShape shape;
    shape.w = 320, shape.h = 240, shape.restart = 5;
    Job whole;
    whole.jpeg = make_jpeg(shape);
    whole.inBase = end - uint32_t(whole.jpeg.size());
    Result r = decode(whole);
    for (const std::string& s : r.faults) ADD_FAILURE() << "model: " << s;
    ASSERT_EQ(r.process.size(), 1u);
    ASSERT_EQ(r.process[0], 0u) << r.console;
    Planes ref = reference(whole.jpeg);
    Compare cmp = compare(planes_of(r, ref), ref);
    EXPECT_LE(cmp.maxDiff, 2) << cmp.worst;
    EXPECT_LT(cmp.mean, 0.5);

    Job cut = whole;
    cut.jpeg.resize(size_t(jpegdec_test::find_marker(cut.jpeg, 0xDA)) + 2000);
    cut.inBase = end - uint32_t(cut.jpeg.size());
    Result c = decode(cut);
    ASSERT_EQ(c.process.size(), 1u);
    EXPECT_EQ(c.process[0], 2u) << c.console;
}

// UYVY output: 614400 bytes for 640 x 480, three-step phases of 3, 147 and
// 3 steps, the iMX handle kept across requests, and the picture equal to
// the decoded NV12 with each chroma row used for two lines.
TEST(DecodeProvider, UyvyIsTheNv12PictureRepacked) {
    Job nv, uy;
    nv.jpeg = uy.jpeg = make_jpeg(ImageShape{640, 480});
    uy.uyvy = true;
    Result a = decode(nv), u = decode(uy);
    for (const std::string& s : u.faults) ADD_FAILURE() << "model: " << s;
    ASSERT_EQ(u.formatStatus, 0u) << u.console;
    EXPECT_TRUE(u.imxReused);
    ASSERT_EQ(u.process.size(), 1u);
    ASSERT_EQ(u.process[0], 0u) << u.console;
    EXPECT_EQ(u.sizes[0], 614400u);
    EXPECT_EQ(u.lastSteps, 3u);
    const uint32_t W = 640, H = 480;
    ASSERT_EQ(u.plane0.size(), size_t(2 * W * H));
    size_t bad = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; x += 2) {
            const uint8_t* q = &u.plane0[size_t(y) * 2 * W + 2 * x];
            const uint8_t* c = &a.plane1[size_t(y / 2) * W + x];
            bad += q[0] != c[0] || q[2] != c[1] || q[1] != a.plane0[size_t(y) * W + x] ||
                   q[3] != a.plane0[size_t(y) * W + x + 1];
        }
    EXPECT_EQ(bad, 0u);
    // format 5 on a 4:2:2 image changes nothing: 16 bits a pixel, packed
    Job f;
    f.jpeg = make_jpeg(ImageShape{64, 32, 2, 1});
    f.format = MSP_JPEG_DEC_OUT_UYVY;
    Result r = decode(f);
    EXPECT_EQ(r.formatStatus, 0u);
    ASSERT_EQ(r.process.size(), 1u);
    EXPECT_EQ(r.process[0], 0u);
    EXPECT_EQ(r.sizes[0], 64u * 32u * 2u);
}

// A sub-region one MCU row high decodes to the library's samples of that
// region; other regions are refused.
TEST(DecodeProvider, SubregionOfOneMcuRow) {
    ImageShape s;
    s.w = 128, s.h = 64, s.restart = 3;
    Job j;
    j.jpeg = make_jpeg(s);
    const uint32_t reg[4] = {32, 16, 64, 16};
    memcpy(j.region, reg, sizeof reg);
    Result r = decode(j);
    for (const std::string& f : r.faults) ADD_FAILURE() << "model: " << f;
    ASSERT_EQ(r.regionStatus, 0u);
    ASSERT_EQ(r.process.size(), 1u);
    ASSERT_EQ(r.process[0], 0u) << r.console;
    EXPECT_EQ(r.sizes[0], 64u * 16u * 3u / 2u);
    Planes ref = reference(j.jpeg);
    int worst = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            worst = std::max(worst, std::abs(int(r.plane0[y * 64 + x]) - int(ref.y[(16 + y) * ref.w + 32 + x])));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            worst = std::max(worst, std::abs(int(r.plane1[y * 64 + 2 * x]) - int(ref.cb[(8 + y) * ref.cw + 16 + x])));
            worst = std::max(worst, std::abs(int(r.plane1[y * 64 + 2 * x + 1]) - int(ref.cr[(8 + y) * ref.cw + 16 + x])));
        }
    EXPECT_LE(worst, 2);
    for (auto bad : {std::vector<uint32_t>{32, 16, 64, 32}, {8, 16, 64, 16}, {96, 0, 64, 16}, {0, 56, 16, 16}}) {
        Job k;
        k.jpeg = j.jpeg;
        memcpy(k.region, bad.data(), sizeof k.region);
        Result q = decode(k);
        EXPECT_EQ(q.regionStatus, 1282u) << bad[0] << "," << bad[1] << "," << bad[2] << "," << bad[3];
    }
}

// The JPEG decoder component's road, played by a firmware task as the
// component drives the provider (its calls and its descriptors): created
// with the remote profile, state changes through control, one open per
// input buffer without a close between images, whole-image mode configured
// {1, 0}, the query before every output, and MSP_process (provider,
// descriptor, 0) with plane 1 two thirds into the output buffer, the room
// in the filled-length entries and plane 0's size entry 0. A 640 x 480
// image whole into a tiled output buffer, then a second image in 16-line
// bands on the same instance, each equal to the library's decode.
TEST(DecodeProvider, TheComponentsRoadFromAFirmwareTask) {
    ImageShape bs;
    bs.w = 320, bs.h = 240, bs.restart = 5;
    const std::vector<uint8_t> a = make_jpeg(ImageShape{640, 480}), b = make_jpeg(bs);
    fwtest::Board bd(jpege_node::board_options());
    bd.translate();
    // (the JPEG lies at the 8-bit view's start)
    const uint32_t outA = sim::tiled_view_base(sim::kTiled8) + 0x400000, outB = kOut;
    const uint32_t allocA = 640 * 480 * 3 / 2, bandB = 320 * 16 * 3 / 2;
    MSP_ERROR_TYPE init = 1, open[2] = {1, 1}, cfg[2] = {1, 1};
    std::vector<MSP_ERROR_TYPE> proc;
    std::vector<uint32_t> filled;
    JPEG_DEC_QUERY_INFO qa{}, qb{};
    int ctrlEvents = 0, dataEvents = 0, closeEvents = 0;
    ASSERT_TRUE(bd.run([&] {
        jpege_node::fresh_image();
        jpege_node::Client c;
        MSP_APPCBPARAM_TYPE cb = c.cb();
        MSP_HANDLE h = nullptr;
        init = MSP_init(&h, "MSP.JPEGDEC", MSP_PROFILE_REMOTE, &cb);
        if (init) return;
        auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
        comp->control(h, 0, nullptr);  // Loaded to Idle
        comp->control(h, 0, nullptr);  // Idle to Executing
        auto output = [&](uint32_t base, uint32_t alloc) {
            MSP_BUFFER_TYPE o{};
            o.nPortIndex = 1;
            o.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(base));
            o.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(base + alloc * 2 / 3));
            o.nFilledLen[0] = alloc * 2 / 3;
            o.nFilledLen[1] = alloc / 3;
            proc.push_back(MSP_process(h, &o, 0));
            filled.push_back(o.nAllocLen[0]);
        };
        const std::vector<uint8_t>* images[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t>& f = *images[k];
            memcpy(reinterpret_cast<void*>(uintptr_t(kIn)), f.data(), f.size());
            MSP_BUFFER_TYPE in{};
            in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kIn));
            in.nAllocLen[0] = uint32_t(f.size());
            open[k] = comp->open(h, &in);
            JPEG_DEC_QUERY_INFO& q = k ? qb : qa;
            uint8_t band[8] = {};
            if (k == 0) {
                band[0] = 1;  // whole image, height 0
                cfg[k] = comp->config(h, 3, band);
                MSP_query(h, 0, &q);
                output(outA, allocA);
            } else {
                MSP_query(h, 0, &q);
                const uint32_t lines = q.eYuvMode == 420 && !q.bPlanar ? 16 : 8;
                memcpy(band + 4, &lines, 4);
                cfg[k] = comp->config(h, 3, band);
                for (uint32_t u = 0; u < q.nHeight / lines; ++u) {
                    MSP_query(h, 0, &q);
                    output(outB + u * bandB, bandB);
                }
            }
        }
        for (const auto& e : c.events)
            ctrlEvents += e.event == MSP_CTRLCMD_EVENT, dataEvents += e.event == MSP_DATA_EVENT,
                closeEvents += e.event == MSP_CLOSE_EVENT;
        MSP_deInit(h);
    })) << bd.console();
    for (const std::string& s : bd.board().simcop()->faults()) ADD_FAILURE() << "model: " << s;
    ASSERT_EQ(init, 0u);
    EXPECT_EQ(open[0], 0u);
    EXPECT_EQ(open[1], 0u);
    EXPECT_EQ(cfg[0], 0u);
    EXPECT_EQ(cfg[1], 0u);
    EXPECT_EQ(qa.nWidth, 640u);
    EXPECT_EQ(qa.eYuvMode, 420);
    EXPECT_EQ(qa.bPlanar, 0);
    ASSERT_EQ(proc.size(), 1u + 15u);
    for (size_t i = 0; i < proc.size(); ++i) EXPECT_EQ(proc[i], 0u) << "output " << i << "\n" << bd.console();
    EXPECT_EQ(filled[0], 460800u);
    for (size_t i = 1; i < filled.size(); ++i) EXPECT_EQ(filled[i], bandB);
    EXPECT_EQ(ctrlEvents, 2);
    EXPECT_EQ(dataEvents, 16);
    EXPECT_EQ(closeEvents, 0);
    // the outputs against the library: NV12, chroma two thirds in (whole
    // image), or band after band of luma and chroma
    auto judge = [&](const std::vector<uint8_t>& f, uint32_t base, uint32_t W, uint32_t H, uint32_t band) {
        Result r;
        r.info.nWidth = W, r.info.nHeight = H, r.info.eYuvMode = 420;
        const auto* m = reinterpret_cast<const uint8_t*>(uintptr_t(base));
        const uint32_t per = W * band * 3 / 2;
        for (uint32_t u = 0; u < H / band; ++u) {
            r.plane0.insert(r.plane0.end(), m + u * per, m + u * per + W * band);
            r.plane1.insert(r.plane1.end(), m + u * per + W * band, m + u * per + per);
        }
        Planes ref = reference(f);
        return compare(planes_of(r, ref), ref);
    };
    Compare ca = judge(a, outA, 640, 480, 480), cbd = judge(b, outB, 320, 240, 16);
    EXPECT_LE(ca.maxDiff, 2) << ca.worst;
    EXPECT_LT(ca.mean, 0.5);
    EXPECT_LE(cbd.maxDiff, 2) << cbd.worst;
    EXPECT_LT(cbd.mean, 0.5);
}

}  // namespace
