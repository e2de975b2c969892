// Pictures through the ISP model: the synthetic scene's RAW10 frame read by
// the IPIPE interface from memory, demosaiced and converted by the IPIPE,
// resized into NV12, UYVY and RGB565 outputs, judged against ffmpeg's
// conversion of the same frame and against the scene's known geometry and
// values.
#include <gtest/gtest.h>

#include "isp_rig.h"

namespace {

using namespace isp_rig;
using sim::camera::Scene;

constexpr uint32_t kW = 1296, kH = 976, kPitch = kW;
constexpr uint32_t kIn = kArenaSpare;
constexpr uint32_t kAY = kTiledBase, kAC = tiled_view_base(kTiled16);  // channel A in tiled views
constexpr uint32_t kAPitch = 16384, kACPitch = 32768;
constexpr uint32_t kBY = kArenaSpare + 0x280000, kBC = kArenaSpare + 0x2A0000;
constexpr double kExposureUs = 12000;

sim::isp::RawFrame scene_frame(const Scene& s) {
    sim::camera::SensorGeometry g;
    sim::camera::Exposure e;
    e.exposure_us = kExposureUs;
    return s.render(g, e);
}

struct Picture {
    std::vector<uint8_t> y, c;  // NV12 planes, packed
};

PipeRequest request(uint32_t zoom, int fa, int fb) {
    PipeRequest q;
    q.zoom = zoom;
    q.input = kIn;
    q.pitch = kPitch;
    q.a = Out{fa, 640, 480, kAY, kAC, kAPitch, kACPitch};
    q.b = Out{fb, 320, 240, kBY, kBC, 320 * 4, 320};
    return q;
}

// One frame through the pipeline; the channel's output copied out.
void run_frame(Rig& r, const sim::isp::RawFrame& f, const PipeRequest& q) {
    r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
    r.put_raw(q.input, f, q.pitch * 2);
    program_memory_pipeline(r, q);
    ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone));
    EXPECT_TRUE(r.b.isp().faults().empty()) << r.b.isp().faults().front();
}

Picture nv12_of(Rig& r, const Out& o) {
    return {r.get(o.luma, o.w, o.h, o.pitch), r.get(o.chroma, o.w, o.h / 2, o.cpitch)};
}

// The scene through the pipeline with unit white balance and BT.601 full
// range matches ffmpeg's bilinear conversion of the same frame, on both
// channels and every plane.
TEST(IspPictures, Nv12MatchesFfmpegOnBothChannels) {
    Scene s;
    sim::isp::RawFrame f = scene_frame(s);
    Rig r;
    PipeRequest q = request(0x10000, 2, 2);
    run_frame(r, f, q);
    for (const Out* o : {&q.a, &q.b}) {
        SCOPED_TRACE(std::to_string(o->w) + "x" + std::to_string(o->h));
        Picture p = nv12_of(r, *o);
        std::vector<uint8_t> ref = ffmpeg_nv12(f, o->w, o->h);
        ASSERT_EQ(ref.size(), size_t(o->w) * o->h * 3 / 2) << "ffmpeg gave no picture";
        PlanePsnr d = nv12_psnr(p.y.data(), p.c.data(), ref, o->w, o->h);
        printf("PSNR %ux%u: Y %.1f dB, Cb %.1f dB, Cr %.1f dB\n", o->w, o->h, d.y, d.cb, d.cr);
        EXPECT_GE(d.y, 30.0);
        EXPECT_GE(d.cb, 30.0);
        EXPECT_GE(d.cr, 30.0);
    }
}

// Where output pixel i of a channel shows array position c (continuous
// coordinates, pixel i's centre at i + 1/2).
double out_pos(double c, double x0, double in, double out) { return (c - x0) * out / in - 0.5; }

// The darkness-weighted centroid of the luma inside [x0, x1) x [y0, y1).
bool centroid(const std::vector<uint8_t>& y, uint32_t w, uint32_t h, double cx, double cy, double half, double& ox,
              double& oy) {
    int x0 = std::max(0, int(cx - half)), x1 = std::min(int(w), int(cx + half) + 1);
    int y0 = std::max(0, int(cy - half)), y1 = std::min(int(h), int(cy + half) + 1);
    int bg = 0;
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) bg = std::max(bg, int(y[size_t(yy) * w + xx]));
    double sw = 0, sx = 0, sy = 0;
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            double d = std::max(0, bg - 8 - int(y[size_t(yy) * w + xx]));
            sw += d;
            sx += d * xx;
            sy += d * yy;
        }
    if (sw == 0) return false;
    ox = sx / sw;
    oy = sy / sw;
    return true;
}

// Fiducials land where the window arithmetic puts them, at zoom 1.0 (the
// four corner squares and the centre cross) and at zoom 2.0 (the cross).
TEST(IspPictures, FiducialsWhereTheZoomPutsThem) {
    Scene s;
    sim::isp::RawFrame f = scene_frame(s);
    struct Case {
        uint32_t zoom;
        std::vector<int> visible;  // indexes into the fiducials; 4 = the cross
    };
    const Case cases[] = {{0x10000, {0, 1, 2, 3, 4}}, {0x20000, {4}}};
    std::vector<sim::camera::Rect> fid = Scene::fiducials(kW, kH);
    Rig r;
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom / 65536.0));
        PipeRequest q = request(c.zoom, 2, 0);
        run_frame(r, f, q);
        Picture p = nv12_of(r, q.a);
        uint32_t cropW = uint32_t(uint64_t(kW) * 65536 / c.zoom) & ~1u, cropH = uint32_t(uint64_t(kH) * 65536 / c.zoom) & ~1u;
        double wx = r.rd(sim::isp::kRszBase + 0x38), wy = r.rd(sim::isp::kRszBase + 0x30);
        for (int i : c.visible) {
            const sim::camera::Rect& fr = fid[size_t(i)];
            double cx = (fr.x0 + fr.x1) / 2, cy = (fr.y0 + fr.y1) / 2;
            if (i == 4) cx = kW / 2.0, cy = kH / 2.0;  // the cross's two bars share a centre
            double ex = out_pos(cx, wx, cropW, q.a.w), ey = out_pos(cy, wy, cropH, q.a.h);
            double half = (i == 4 ? std::min(kW, kH) * 0.04 : std::min(kW, kH) * 0.025) * q.a.w / cropW + 6;
            double gx, gy;
            ASSERT_TRUE(centroid(p.y, q.a.w, q.a.h, ex, ey, half, gx, gy)) << "fiducial " << i;
            EXPECT_NEAR(gx, ex, 2.0) << "fiducial " << i;
            EXPECT_NEAR(gy, ey, 2.0) << "fiducial " << i;
        }
    }
}

// With the black level taken off and the scene's neutral gains, the grey
// card and every patch show the scene's known values.
TEST(IspPictures, GreyCardAndPatchesAtTheirKnownValues) {
    Scene s;
    sim::isp::RawFrame f = scene_frame(s);
    Rig r;
    uint32_t gains[4];
    s.neutral_gains_q9(gains);
    const int32_t off[4] = {-int32_t(Scene::kBlack), -int32_t(Scene::kBlack), -int32_t(Scene::kBlack), -int32_t(Scene::kBlack)};
    const int32_t m[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, mo[3] = {0, 128, 128};
    program_colour(r, off, gains, m, mo);
    PipeRequest q = request(0x10000, 2, 0);
    run_frame(r, f, q);
    Picture p = nv12_of(r, q.a);
    double sx = 640.0 / kW, sy = 480.0 / kH;
    auto expect_mean = [&](const char* what, double x0, double y0, double x1, double y1, const double rgb[3]) {
        double yuv[3];
        for (int k = 0; k < 3; ++k) yuv[k] = (m[3 * k] * rgb[0] + m[3 * k + 1] * rgb[1] + m[3 * k + 2] * rgb[2]) / 1024.0 + mo[k];
        // The inner part of the area in output pixels.
        int ox0 = int(x0 * sx) + 4, ox1 = int(x1 * sx) - 4, oy0 = int(y0 * sy) + 4, oy1 = int(y1 * sy) - 4;
        double sum[3] = {0, 0, 0};
        int n = 0, nc = 0;
        for (int yy = oy0; yy < oy1; ++yy)
            for (int xx = ox0; xx < ox1; ++xx) {
                sum[0] += p.y[size_t(yy) * 640 + xx];
                ++n;
            }
        for (int yy = oy0 / 2; yy < oy1 / 2; ++yy)
            for (int xx = ox0 / 2; xx < ox1 / 2; ++xx) {
                sum[1] += p.c[size_t(yy) * 640 + 2 * xx];
                sum[2] += p.c[size_t(yy) * 640 + 2 * xx + 1];
                ++nc;
            }
        EXPECT_NEAR(sum[0] / n, yuv[0], 2.0) << what << " Y";
        EXPECT_NEAR(sum[1] / nc, yuv[1], 2.0) << what << " Cb";
        EXPECT_NEAR(sum[2] / nc, yuv[2], 2.0) << what << " Cr";
    };
    // The grey card: left of the patches, above the centre.
    double g = s.grey_level_per_us(sim::camera::kG) * kExposureUs;
    const double grey[3] = {g, g, g};
    expect_mean("grey card", 0.03 * kW, 0.2 * kH, 0.17 * kW, 0.45 * kH, grey);
    int i = 0;
    for (const sim::camera::Patch& pa : Scene::patches(kW, kH)) {
        double rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = pa.reflectance[c] * s.grey_level_per_us(sim::camera::kG) / Scene::kGreyReflectance * kExposureUs;
        expect_mean(("patch " + std::to_string(i++)).c_str(), pa.rect.x0, pa.rect.y0, pa.rect.x1, pa.rect.y1, rgb);
    }
}

// The same frame through UYVY and RGB565 outputs agrees with the NV12 one.
TEST(IspPictures, UyvyAndRgb565AgreeWithNv12) {
    Scene s;
    sim::isp::RawFrame f = scene_frame(s);
    std::vector<uint8_t> nv_y, nv_c, uyvy, rgb;
    Rig r;
    {
        // NV12 on A, UYVY of the same size on B (the channels share the window).
        PipeRequest q = request(0x10000, 2, 1);
        q.b = Out{1, 640, 480, kBY, 0, 1280, 0};
        run_frame(r, f, q);
        Picture p = nv12_of(r, q.a);
        nv_y = p.y;
        nv_c = p.c;
        uyvy = r.get(q.b.luma, 1280, 480, q.b.pitch);
    }
    {
        r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
        PipeRequest q = request(0x10000, 4, 0);  // RGB565 on A
        program_memory_pipeline(r, q);
        ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone));
        rgb = r.get(q.a.luma, 1280, 480, q.a.pitch);
    }
    // UYVY: the same luma; chroma whose vertical pairs average to NV12's.
    size_t bad = 0;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) ASSERT_EQ(uyvy[size_t(y) * 1280 + 2 * x + 1], nv_y[size_t(y) * 640 + x]) << x << "," << y;
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            for (int k = 0; k < 2; ++k) {
                int a = uyvy[size_t(2 * y) * 1280 + 4 * x + 2 * k], b = uyvy[size_t(2 * y + 1) * 1280 + 4 * x + 2 * k];
                if (std::abs((a + b + 1) / 2 - int(nv_c[size_t(y) * 640 + 2 * x + k])) > 2) ++bad;
            }
    EXPECT_LT(bad, size_t(320 * 240 * 2 / 100)) << "chroma samples off by more than 2";
    // RGB565: what full-range BT.601 makes of the luma and the UYVY chroma.
    bad = 0;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            double Y = uyvy[size_t(y) * 1280 + 2 * x + 1];
            double cb = uyvy[size_t(y) * 1280 + 4 * (x / 2)] - 128.0, cr = uyvy[size_t(y) * 1280 + 4 * (x / 2) + 2] - 128.0;
            double ref[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            uint32_t v = rgb[size_t(y) * 1280 + 2 * x] | (rgb[size_t(y) * 1280 + 2 * x + 1] << 8);
            double got[3] = {((v >> 11) & 31) * 255.0 / 31, ((v >> 5) & 63) * 255.0 / 63, (v & 31) * 255.0 / 31};
            for (int k = 0; k < 3; ++k)
                if (std::fabs(std::clamp(ref[k], 0.0, 255.0) - got[k]) > (k == 1 ? 6 : 10)) ++bad;
        }
    EXPECT_EQ(bad, 0u);
}

// A frame read from memory while the pipeline is busy with a live frame
// and another live frame waits (the sensor interface on, the sensor
// streaming) is not lost: it waits for the pipeline and comes out as the
// same frame does through an idle pipeline. (The pipeline dropped it as a
// third live frame, and the memory pass never ended.)
TEST(IspPictures, AMemoryFrameWaitsForABusyPipeline) {
    Scene s;
    sim::isp::RawFrame f = scene_frame(s);
    PipeRequest q = request(0x10000, 2, 0);
    q.a.luma = kBY, q.a.chroma = kBC, q.a.pitch = q.a.cpitch = 640;
    Picture idle, busy;
    {
        Rig r;
        run_frame(r, f, q);
        idle = nv12_of(r, q.a);
    }
    {
        Rig r;
        r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
        r.put_raw(q.input, f, q.pitch * 2);
        // The sensor interface takes the sensor's frames: one in the
        // pipeline, one waiting.
        r.field(sim::isp::kIsifBase + 0x00, 0, 0, 1);
        r.b.isp().sensor_frame(f);
        r.b.isp().sensor_frame(f);
        program_memory_pipeline(r, q);
        ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone));
        EXPECT_TRUE(r.b.isp().faults().empty()) << r.b.isp().faults().front();
        busy = nv12_of(r, q.a);
    }
    EXPECT_TRUE(busy.y == idle.y);
    EXPECT_TRUE(busy.c == idle.c);
}

}  // namespace
