// MSP.DRV_ISP on the ISP model: the synthetic scene's RAW10 frame placed in
// memory, a memory-input pipeline set up by configuration 11 and one frame
// started by process kind 3, as the camera pipe nodes drive it; pictures
// judged against ffmpeg and the scene's known values, AE/AWB statistics
// against sums over the raw frame, the histogram read back by query 2.
#include <gtest/gtest.h>

#include "hw_access.h"
#include "isp_fixture.h"
#include "isp_rig.h"

namespace {

using sim::camera::Scene;

constexpr uint32_t kIn = sim::kArenaSpare;
constexpr uint32_t kAY = kIn + 0x280000, kAC = kAY + 0x50000, kBY = kAC + 0x28000, kBC = kBY + 0x14000;
constexpr uint32_t kAewb = kBC + 0xA000, kHist = kAewb + 0x4000;

class IspRoad : public isp_test::Fixture {
protected:
    sim::isp::RawFrame render(uint32_t w, uint32_t h) {
        sim::camera::SensorGeometry g;
        g.array_width = g.width = w;
        g.array_height = g.height = h;
        sim::camera::Exposure e;
        e.exposure_us = 12000;
        return scene.render(g, e);
    }
    // The frame at kIn, lines `pitch` pixels apart.
    void place(const sim::isp::RawFrame& f, uint32_t pitch) {
        auto* p = static_cast<uint8_t*>(b.h.board.host_view(kIn));
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint16_t v = f.pixels[size_t(y) * f.width + x];
                p[2 * (size_t(y) * pitch + x)] = uint8_t(v);
                p[2 * (size_t(y) * pitch + x) + 1] = uint8_t(v >> 8);
            }
    }
    std::vector<uint8_t> mem(uint32_t addr, size_t n) {
        auto* p = static_cast<uint8_t*>(b.h.board.host_view(addr));
        return std::vector<uint8_t>(p, p + n);
    }

    // A started instance (the body runs in the firmware task).
    static MSP_HANDLE start() {
        MSP_HANDLE h = nullptr;
        EXPECT_EQ(MSP_init(&h, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, nullptr), 0u);
        EXPECT_EQ(MSP_control(h, 0, nullptr), 0u);
        return h;
    }
    static void finish(MSP_HANDLE h) {
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
    }
    // Settings with white balance and the RGB-to-YUV matrix, and a request
    // for a W x H input, zoom 1.0, the clock unscaled. The input pitch
    // counts pixels (the set-ups' line offsets are pitch x k / 32).
    ISP_SETTINGS colour_settings() {
        ISP_SETTINGS s{};
        s.whiteBalance = &wb;
        s.rgb2yuv = &rgb2yuv;
        s.ipipeMask = (1u << 13) | (1u << 8);
        return s;
    }
    static ISP_PIPE_REQUEST request(uint32_t w, uint32_t h, uint32_t pitch, uint8_t memInput, ISP_SETTINGS* s) {
        ISP_PIPE_REQUEST r{};
        r.inPitch = pitch, r.inWidth = w, r.inHeight = h;
        r.zoomH = r.zoomV = 0x10000;
        r.clockScale = 1000;
        r.memInput = memInput;
        r.settings = s;
        return r;
    }

    Scene scene;
    uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
    IPIPE_WB_SETTINGS wb{wbOff, wbGain};
    int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
    IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
};

// Configuration 11 (memory input, layout 2) and process 3: A 640 x 480 and B
// 320 x 240 NV12 from 1296 x 976; with unit white balance both match
// ffmpeg; with the scene's neutral gains and the black level taken off the
// grey card shows its known level.
TEST_F(IspRoad, PicturesFromConfig11AndProcess3) {
    sim::isp::RawFrame f = render(1296, 976);
    place(f, 1296);
    // Two frames, into planes of their own: unit gains, then neutral ones.
    struct Planes {
        uint32_t ay, ac, by, bc;
    };
    const uint32_t step = 0x98000;
    const Planes planes[2] = {{kAY, kAC, kBY, kBC}, {kAY + step, kAC + step, kBY + step, kBC + step}};
    uint32_t gains[4];
    scene.neutral_gains_q9(gains);
    uint32_t st = 1;
    int frames = 0;
    run([&] {
        MSP_HANDLE h = start();
        st = 0;
        for (int i = 0; i < 2; ++i) {
            if (i == 1)
                for (int c = 0; c < 4; ++c) wbGain[c] = uint16_t(gains[c]), wbOff[c] = uint16_t(-int(Scene::kBlack) & 0xFFF);
            static ISP_SETTINGS s;
            s = colour_settings();
            static ISP_PIPE_REQUEST r;
            r = request(1296, 976, 1296, 1, &s);
            r.aFormat = 2, r.aWidth = 640, r.aHeight = 480, r.aPitch = 640, r.aChromaPitch = 640;
            r.bFormat = 2, r.bWidth = 320, r.bHeight = 240, r.bPitch = 320, r.bChromaPitch = 320;
            ISP_PIPE_REQUEST* p = &r;
            uint8_t range = 0;
            static ISP_FRAME_REQUEST fr;
            fr = ISP_FRAME_REQUEST{kIn, planes[i].ay, planes[i].by, planes[i].ac, planes[i].bc, 1, 0};
            ISP_PROCESS_REQUEST rq{3, &fr};
            st |= MSP_config(h, 4, &range) | MSP_config(h, 11, &p) | MSP_process(h, &rq, 0);
            // The resizer's frame done (ISP event 15), acknowledged.
            if (isp_poll(ISP_BASE + 0x28, 1u << 15, 1u << 15, ISP_FRAME_WAIT_TICKS)) ++frames;
            hw_write32(ISP_BASE + 0x28, 1u << 15);
        }
        finish(h);
    });
    ASSERT_EQ(st, 0u) << console();
    ASSERT_EQ(frames, 2);
    EXPECT_TRUE(b.h.board.isp().faults().empty()) << b.h.board.isp().faults().front();
    struct Ch {
        uint32_t y, c, w, h;
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i ? "neutral white balance" : "unit white balance");
        for (Ch ch : {Ch{planes[i].ay, planes[i].ac, 640, 480}, Ch{planes[i].by, planes[i].bc, 320, 240}}) {
            std::vector<uint8_t> y = mem(ch.y, size_t(ch.w) * ch.h), c = mem(ch.c, size_t(ch.w) * ch.h / 2);
            if (i == 0) {
                std::vector<uint8_t> ref = isp_rig::ffmpeg_nv12(f, ch.w, ch.h);
                ASSERT_EQ(ref.size(), y.size() + c.size()) << "ffmpeg gave no picture";
                isp_rig::PlanePsnr d = isp_rig::nv12_psnr(y.data(), c.data(), ref, ch.w, ch.h);
                printf("PSNR %ux%u: Y %.1f dB, Cb %.1f dB, Cr %.1f dB\n", ch.w, ch.h, d.y, d.cb, d.cr);
                EXPECT_GE(d.y, 30.0) << ch.w;
                EXPECT_GE(d.cb, 30.0) << ch.w;
                EXPECT_GE(d.cr, 30.0) << ch.w;
                continue;
            }
            // The grey card, left of the patches: Y = G / 4, Cb = Cr = 128.
            double want = scene.grey_level_per_us(sim::camera::kG) * 12000 / 4;
            double sy = 0, scb = 0, scr = 0;
            int n = 0, nc = 0;
            for (uint32_t yy = uint32_t(0.22 * ch.h); yy < uint32_t(0.43 * ch.h); ++yy)
                for (uint32_t xx = uint32_t(0.04 * ch.w); xx < uint32_t(0.16 * ch.w); ++xx) {
                    sy += y[size_t(yy) * ch.w + xx];
                    ++n;
                    if (!(yy & 1) && !(xx & 1)) {
                        scb += c[size_t(yy / 2) * ch.w + xx];
                        scr += c[size_t(yy / 2) * ch.w + xx + 1];
                        ++nc;
                    }
                }
            EXPECT_NEAR(sy / n, want, 2.0) << ch.w;
            EXPECT_NEAR(scb / nc, 128, 2.0) << ch.w;
            EXPECT_NEAR(scr / nc, 128, 2.0) << ch.w;
        }
    }
}

// The sensor pipeline of configuration 11 with a zoom and centre offsets,
// fed by process 3 through the memory-read channel and the sensor
// interface: the fiducials land where the crop window, the sensor
// interface's start pixel 14 and channel A's window at (18, 2) put them.
TEST_F(IspRoad, FiducialsWithZoomAndCentreOffsetsThroughTheSensorInterface) {
    const uint32_t W = 1280, H = 720, FW = W + 14, FH = H + 2, pitch = 1296;
    sim::isp::RawFrame f = render(FW, FH);
    place(f, pitch);
    const int32_t xo = 186, yo = 79;
    const uint32_t zoom = 0x18000;
    uint32_t st = 1;
    run([&] {
        MSP_HANDLE h = start();
        static ISP_SETTINGS s;
        s = colour_settings();
        static ISP_PIPE_REQUEST r;
        r = request(W, H, pitch, 0, &s);
        r.centreX = xo, r.centreY = yo;
        r.zoomH = r.zoomV = zoom;
        r.aFormat = 2, r.aWidth = 640, r.aHeight = 360, r.aPitch = 640, r.aChromaPitch = 640;
        ISP_PIPE_REQUEST* p = &r;
        static ISP_FRAME_REQUEST fr;
        fr = ISP_FRAME_REQUEST{kIn, kAY, 0, kAC, 0, 0, 0};
        ISP_PROCESS_REQUEST rq{3, &fr};
        st = MSP_config(h, 11, &p) | MSP_process(h, &rq, 0);
        if (!isp_poll(ISP_BASE + 0x28, 1u << 15, 1u << 15, ISP_FRAME_WAIT_TICKS)) st |= 0x100;
        finish(h);
    });
    ASSERT_EQ(st, 0u) << console();
    EXPECT_TRUE(b.h.board.isp().faults().empty()) << b.h.board.isp().faults().front();
    // The windows as the set-up computes them.
    const uint32_t cropW = uint32_t(uint64_t(W) * 65536 / zoom) & ~1u, cropH = uint32_t(uint64_t(H) * 65536 / zoom) & ~1u;
    const uint32_t cropX = (uint32_t(xo + int32_t(W / 2)) - cropW / 2) & ~1u, cropY = (uint32_t(yo + int32_t(FH / 2)) - cropH / 2) & ~1u;
    const double x0 = cropX + 14 + 18, y0 = cropY + 2, inW = cropW - 2, inH = cropH - 4;
    std::vector<uint8_t> y = mem(kAY, 640 * 360);
    std::vector<sim::camera::Rect> fid = Scene::fiducials(FW, FH);
    struct Mark {
        const char* what;
        double cx, cy, half;
    };
    const Mark marks[] = {{"centre cross", FW / 2.0, FH / 2.0, std::min(FW, FH) * 0.04},
                          {"bottom-right square", (fid[3].x0 + fid[3].x1) / 2, (fid[3].y0 + fid[3].y1) / 2,
                           std::min(FW, FH) * 0.025}};
    for (const Mark& m : marks) {
        double ex = (m.cx - x0) * 640 / inW - 0.5, ey = (m.cy - y0) * 360 / inH - 0.5;
        double half = m.half * 640 / inW + 6;
        int ix0 = std::max(0, int(ex - half)), ix1 = std::min(640, int(ex + half) + 1);
        int iy0 = std::max(0, int(ey - half)), iy1 = std::min(360, int(ey + half) + 1);
        int bg = 0;
        for (int yy = iy0; yy < iy1; ++yy)
            for (int xx = ix0; xx < ix1; ++xx) bg = std::max(bg, int(y[size_t(yy) * 640 + xx]));
        double sw = 0, sx = 0, sy = 0;
        for (int yy = iy0; yy < iy1; ++yy)
            for (int xx = ix0; xx < ix1; ++xx) {
                double d = std::max(0, bg - 8 - int(y[size_t(yy) * 640 + xx]));
                sw += d, sx += d * xx, sy += d * yy;
            }
        ASSERT_GT(sw, 0) << m.what;
        EXPECT_NEAR(sx / sw, ex, 2.0) << m.what;
        EXPECT_NEAR(sy / sw, ey, 2.0) << m.what;
    }
}

// Configuration 5 and process 0 arm AE/AWB, configuration 7 the histogram;
// after process 3 the AE/AWB buffer holds the direct sums of the raw frame
// and query 2 reads the region's bins as counted over the picture.
TEST_F(IspRoad, StatisticsFromConfig5And7) {
    const uint32_t W = 256, H = 192;
    sim::isp::RawFrame f = render(W, H);
    place(f, W);
    const uint16_t limit = uint16_t(Scene::kBlack + scene.grey_level_per_us(sim::camera::kG) * 12000);
    static H3A_PAXEL_SETTINGS win{40, 32, 0, 16, 16, 4, 4, 2};   // vtStart, height, hzStart, width, hz, lineIncr, vt, rowIncr
    static H3A_BLACKLINE_SETTINGS black{4, 2};
    static H3A_AEWB_SETTINGS aewb{1, &win, &black, 0, 0, limit, 0};
    static H3A_COMMON_SETTINGS common{0, 0, 0, 0, 0, 1, 0, 0};
    static IPIPE_HIST_REGION regions[4] = {{{0, 255, 1, 190}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
    static uint8_t histMul[4] = {16, 16, 16, 16};
    static IPIPE_HIST_SETTINGS hist{1, 0, 0, 0, 3, 0, 0, 1, regions, 0, 0, histMul};
    uint32_t st = 1, bins = 0;
    uint8_t during = 0, after = 0xFF;
    run([&] {
        MSP_HANDLE h = start();
        static ISP_SETTINGS s;
        s = colour_settings();
        s.aewb = &aewb;
        s.common = &common;
        s.h3aMask = 1 | 4;
        static ISP_PIPE_REQUEST r;
        r = request(W, H, W, 1, &s);
        r.aFormat = 2, r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
        ISP_PIPE_REQUEST* p = &r;
        ISP_CFG_H3A c5{&s, kAewb, kAewb + 0x2000};
        static ISP_FRAME_REQUEST fr;
        fr = ISP_FRAME_REQUEST{kIn, kAY, 0, kAC, 0, 1, 0};
        ISP_PROCESS_REQUEST on{0, nullptr}, go{3, &fr};
        st = MSP_config(h, 11, &p) | MSP_config(h, 5, &c5) | MSP_config(h, 7, &hist) | MSP_process(h, &on, 0) |
             MSP_process(h, &go, 0) | MSP_query(h, 4, &during);
        // The resizer's, the H3A's and the histogram's events.
        for (uint32_t e : {15u, 12u, 7u})
            if (!isp_poll(ISP_BASE + 0x28, 1u << e, 1u << e, ISP_FRAME_WAIT_TICKS)) st |= 0x100;
        ISP_QRY_HIST q{kHist, 0, 0, 0};
        st |= MSP_query(h, 2, &q) | MSP_query(h, 4, &after);
        bins = q.bins;
        finish(h);
    });
    ASSERT_EQ(st, 0u) << console();
    ASSERT_EQ(bins, 256u);
    // Query 4: AE/AWB enabled (bit 0) throughout, collecting (bit 1) while
    // the frame passes, AF neither enabled (bit 2) nor collecting (bit 3).
    EXPECT_EQ(during, 0x3);
    EXPECT_EQ(after, 0x1);
    // AE/AWB: row by row after the black line, 16 windows (two groups of
    // eight) each; the counts of a group follow its eighth window.
    std::vector<uint8_t> buf = mem(kAewb, 0x2000);
    auto word = [&](size_t i) { return uint32_t(buf[4 * i]) | buf[4 * i + 1] << 8 | buf[4 * i + 2] << 16 | uint32_t(buf[4 * i + 3]) << 24; };
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t { return x < W && y < H ? f.pixels[size_t(y) * W + x] : 0; };
    const size_t row_words = 16 * 4 + 2 * 4;
    for (uint32_t row = 0; row < win.vtCount; ++row)
        for (uint32_t cw = 0; cw < win.hzCount; ++cw) {
            uint32_t sum[4] = {0, 0, 0, 0}, count = 0;
            for (uint32_t dy = 0; dy < win.height; dy += win.lineIncr)
                for (uint32_t dx = 0; dx < win.width; dx += win.rowIncr) {
                    uint32_t x = win.hzStart + cw * win.width + dx, y = win.vtStart + row * win.height + dy;
                    uint32_t v[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    // Every cell adds to the sums, only an unsaturated one to the count.
                    for (int k = 0; k < 4; ++k) sum[k] += v[k];
                    count += v[0] <= limit && v[1] <= limit && v[2] <= limit && v[3] <= limit;
                }
            size_t base = (row + 1) * row_words + (cw / 8) * 36 + (cw % 8) * 4;
            // Eight 16-bit accumulators: the four sums (64 cells a window
            // keep them below 65536), then four 0s.
            for (int k = 0; k < 4; ++k) {
                ASSERT_LT(sum[k], 0x10000u);
                ASSERT_EQ((word(base + k / 2) >> (16 * (k & 1))) & 0xFFFF, sum[k]) << row << "," << cw << " sum " << k;
            }
            ASSERT_EQ(word(base + 2), 0u);
            ASSERT_EQ(word(base + 3), 0u);
            size_t counts = (row + 1) * row_words + (cw / 8) * 36 + 32;
            ASSERT_EQ((word(counts + (cw % 8) / 2) >> (16 * (cw & 1))) & 0xFFFF, count) << row << "," << cw;
        }
    // The histogram of region 0 against the picture's luma (one line down).
    std::vector<uint8_t> y = mem(kAY, size_t(W) * H), hb = mem(kHist, 1024);
    std::vector<uint32_t> want(256, 0);
    for (uint32_t yy = 1; yy <= 190; ++yy)
        for (uint32_t xx = 0; xx < W; ++xx) ++want[y[size_t(yy - 1) * W + xx]];
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(uint32_t(hb[4 * i]) | hb[4 * i + 1] << 8 | hb[4 * i + 2] << 16 | uint32_t(hb[4 * i + 3]) << 24, want[i]) << "bin " << i;
}


// Full-resolution grids, 36 windows (and focus paxels) across and 128 down
// (as the statistics generator sets them for a capture), through
// configuration 5: the engines gather every row; the AE/AWB buffer,
// unpacked as the capture node unpacks it, holds each window's direct
// sums and the focus buffer each paxel's green sum, the last rows as the
// first.
TEST_F(IspRoad, FullResolutionGridsOf36By128AreGatheredWhole) {
    const uint32_t W = 320, H = 264;
    sim::isp::RawFrame f = render(W, H);
    place(f, W);
    static H3A_PAXEL_SETTINGS win{4, 2, 8, 8, 36, 2, 128, 2};   // vtStart, height, hzStart, width, hz, lineIncr, vt, rowIncr
    static H3A_BLACKLINE_SETTINGS black{0, 2};
    static H3A_AEWB_SETTINGS aewb{1, &win, &black, 0, 0, 1023, 0};
    static H3A_PAXEL_SETTINGS pax{6, 2, 0, 8, 36, 2, 128, 2};
    static H3A_IIR_SETTINGS iir{};
    static H3A_FIR_SETTINGS fir{};
    static H3A_AF_SETTINGS af{1, 0, 0, 0, 0, &pax, &iir, &iir, &fir, &fir, 0};
    static H3A_COMMON_SETTINGS common{0, 0, 0, 0, 0, 1, 0, 0};
    uint32_t st = 1;
    run([&] {
        MSP_HANDLE h = start();
        static ISP_SETTINGS s;
        s = colour_settings();
        s.aewb = &aewb;
        s.af = &af;
        s.common = &common;
        s.colourOrder = 0;  // greens top-right and bottom-left
        s.h3aMask = 1 | 2 | 4;
        static ISP_PIPE_REQUEST r;
        r = request(W, H, W, 1, &s);
        r.aFormat = 2, r.aWidth = W, r.aHeight = H, r.aPitch = W, r.aChromaPitch = W;
        ISP_PIPE_REQUEST* p = &r;
        ISP_CFG_H3A c5{&s, kAewb, kAewb + 0x20000};
        static ISP_FRAME_REQUEST fr;
        fr = ISP_FRAME_REQUEST{kIn, kAY, 0, kAC, 0, 1, 0};
        ISP_PROCESS_REQUEST on{0, nullptr}, go{3, &fr};
        st = MSP_config(h, 11, &p) | MSP_config(h, 5, &c5) | MSP_process(h, &on, 0) | MSP_process(h, &go, 0);
        for (uint32_t e : {15u, 12u})
            if (!isp_poll(ISP_BASE + 0x28, 1u << e, 1u << e, ISP_FRAME_WAIT_TICKS)) st |= 0x100;
        finish(h);
    });
    ASSERT_EQ(st, 0u) << console();
    std::vector<uint8_t> buf = mem(kAewb, 0x20000);
    const std::vector<isp_rig::AewbRecord> got =
        isp_rig::unpack_aewb(reinterpret_cast<const uint32_t*>(buf.data()), win.hzCount, win.vtCount);
    auto px = [&](uint32_t x, uint32_t y) -> uint32_t { return x < W && y < H ? f.pixels[size_t(y) * W + x] : 0; };
    for (uint32_t row = 0; row < win.vtCount; ++row)
        for (uint32_t cw = 0; cw < win.hzCount; ++cw) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t dy = 0; dy < win.height; dy += win.lineIncr)
                for (uint32_t dx = 0; dx < win.width; dx += win.rowIncr) {
                    const uint32_t x = win.hzStart + cw * win.width + dx, y = win.vtStart + row * win.height + dy;
                    sum[0] += px(x, y), sum[1] += px(x + 1, y), sum[2] += px(x, y + 1), sum[3] += px(x + 1, y + 1);
                }
            const isp_rig::AewbRecord& g = got[size_t(row) * win.hzCount + cw];
            for (int k = 0; k < 4; ++k) {
                ASSERT_GT(sum[k], 0u);
                ASSERT_EQ(g.acc[k], sum[k]) << "window " << row << "," << cw << " sum " << k;
            }
            ASSERT_EQ(g.count, win.width / win.rowIncr) << "window " << row << "," << cw;
        }
    const std::vector<uint8_t> afb = mem(kAewb + 0x20000, (pax.hzCount * 48 + 31) / 32 * 32 * pax.vtCount);
    auto word = [&](size_t i) {
        return uint32_t(afb[4 * i]) | afb[4 * i + 1] << 8 | afb[4 * i + 2] << 16 | uint32_t(afb[4 * i + 3]) << 24;
    };
    const size_t rowWords = (pax.hzCount * 48 + 31) / 32 * 32 / 4;
    for (uint32_t j = 0; j < pax.vtCount; ++j)
        for (uint32_t i = 0; i < pax.hzCount; ++i) {
            uint32_t green = 0;
            for (uint32_t dy = 0; dy < pax.height; dy += pax.lineIncr)
                for (uint32_t dx = 0; dx < pax.width; ++dx) {
                    const uint32_t x = pax.hzStart + i * pax.width + dx, y = pax.vtStart + j * pax.height + dy;
                    if ((x ^ y) & 1u) green += px(x, y);
                }
            ASSERT_GT(green, 0u);
            ASSERT_EQ(word(j * rowWords + i * 12), green) << "focus paxel " << j << "," << i;
        }
}

}  // namespace
