// The synthetic scene's renders against its published values: the grey
// card's level, the illuminant's ratios and neutral gains, flicker bands of
// a rolling shutter, flash, the lens moving during a frame, binning and the
// cell order; the backlit scene's subject and background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera/scene.h"

namespace {

using namespace sim::camera;

constexpr uint32_t kW = 320, kH = 240;

SensorGeometry geometry(uint32_t binning = 1, CellOrder order = CellOrder::Rggb) {
    SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    g.binning = binning;
    g.order = order;
    return g;
}

// Mean above black of channel c over the grey card area left of the patches
// (array rows y0 to y1), in a frame of the given binning.
double grey_mean(const sim::isp::RawFrame& f, Channel c, CellOrder order, uint32_t b, uint32_t y0, uint32_t y1) {
    double s = 0;
    int n = 0;
    for (uint32_t y = y0 / b; y < y1 / b; ++y)
        for (uint32_t x = uint32_t(0.03 * kW) / b; x < uint32_t(0.17 * kW) / b; ++x)
            if (Scene::colour_at(order, x, y) == c) {
                s += f.pixels[size_t(y) * f.width + x] - double(Scene::kBlack);
                ++n;
            }
    return s / n;
}

TEST(Scene, GreyCardShowsItsPublishedLevelInEveryChannelOrderAndBinning) {
    SceneConfig cfg;
    cfg.colour_temperature_k = 3200;
    Scene s(cfg);
    Exposure e;
    e.exposure_us = 8000;
    struct Case {
        CellOrder order;
        uint32_t binning;
    };
    for (Case k : {Case{CellOrder::Rggb, 1}, Case{CellOrder::Bggr, 1}, Case{CellOrder::Grbg, 2}}) {
        sim::isp::RawFrame f = s.render(geometry(k.binning, k.order), e);
        ASSERT_EQ(f.width, kW / k.binning);
        ASSERT_EQ(f.height, kH / k.binning);
        for (Channel c : {kR, kG, kB})
            EXPECT_NEAR(grey_mean(f, c, k.order, k.binning, 48, 108), s.grey_level_per_us(c) * e.exposure_us, 1.0)
                << "order " << int(k.order) << " binning " << k.binning << " channel " << c;
    }
    // A warm light: red above green above blue, and gains that make them meet.
    EXPECT_GT(s.channel_ratio(kR), 1.0);
    EXPECT_LT(s.channel_ratio(kB), s.channel_ratio(kG));
    uint32_t g[4];
    s.neutral_gains_q9(g);
    EXPECT_NEAR(s.channel_ratio(kR) * g[0] / 512.0, 1.0, 0.005);
    EXPECT_NEAR(s.channel_ratio(kB) * g[3] / 512.0, 1.0, 0.005);
    EXPECT_EQ(g[1], 512u);
    EXPECT_EQ(g[2], 512u);
}

// A 100 Hz flicker over a rolling shutter: the grey card's lines follow the
// light integrated over each line's exposure, bands with a period of
// 1 / (100 Hz x line time) lines; an exposure of a whole period shows none.
// The backlit scene: inside the subject's rectangle every channel shows
// the subject's reflectance, outside it the background's (the corner
// squares aside), each at the grey card's level per reflectance; with the
// background at 70 % of full scale the subject is at 4 %.
TEST(Scene, BacklitSceneShowsADarkSubjectBeforeABrightBackground) {
    SceneConfig cfg;
    cfg.backlit = true;
    cfg.read_noise = 0, cfg.shot_noise = 0;
    Scene s(cfg);
    Exposure e;
    e.exposure_us = 8000;
    const sim::isp::RawFrame f = s.render(geometry(), e);
    const Rect sub = Scene::backlit_subject(kW, kH);
    const std::vector<Rect> fid = Scene::fiducials(kW, kH);
    auto inside = [](const Rect& r, double x, double y, double margin) {
        return x >= r.x0 - margin && x < r.x1 + margin && y >= r.y0 - margin && y < r.y1 + margin;
    };
    double sum[2][3] = {}, n[2][3] = {};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            bool square = false;
            for (size_t i = 0; i < 4; ++i) square = square || inside(fid[i], x + 0.5, y + 0.5, 1);
            const bool in = inside(sub, x + 0.5, y + 0.5, -1), out = !inside(sub, x + 0.5, y + 0.5, 1) && !square;
            if (!in && !out) continue;
            const Channel c = Scene::colour_at(CellOrder::Rggb, x, y);
            sum[in][c] += f.pixels[size_t(y) * f.width + x] - double(Scene::kBlack), ++n[in][c];
        }
    for (Channel c : {kR, kG, kB}) {
        SCOPED_TRACE(c);
        const double perRefl = s.grey_level_per_us(c) * e.exposure_us / Scene::kGreyReflectance;
        EXPECT_NEAR(sum[1][c] / n[1][c], Scene::kBacklitSubject * perRefl, 0.5);
        EXPECT_NEAR(sum[0][c] / n[0][c], Scene::kBacklitBackground * perRefl, 0.5);
    }
    EXPECT_NEAR(Scene::kBacklitSubject / Scene::kBacklitBackground, 0.04 / 0.70, 0.001);
    // The chart is gone: the grey card's area shows the background.
    EXPECT_NEAR(grey_mean(f, kG, CellOrder::Rggb, 1, 48, 108),
                Scene::kBacklitBackground / Scene::kGreyReflectance * s.grey_level_per_us(kG) * e.exposure_us, 0.5);
}

TEST(Scene, FlickerBandsFollowEachLinesExposureWindow) {
    SceneConfig cfg;
    cfg.flicker_hz = 100;
    cfg.flicker_depth = 0.4;
    cfg.read_noise = 0;
    cfg.shot_noise = 0;
    Scene s(cfg);
    for (double exposure : {2000.0, 10000.0}) {
        Exposure e;
        e.exposure_us = exposure;
        e.line_time_us = 40;
        sim::isp::RawFrame f = s.render(geometry(), e);
        double lo = 1e9, hi = 0;
        for (uint32_t y = 0; y < kH; y += 2) {
            double t0 = y * e.line_time_us * 1e-6, ex = exposure * 1e-6, w = 2 * M_PI * 100;
            double light = 1 + 0.4 * (std::sin(w * (t0 + ex)) - std::sin(w * t0)) / (w * ex);
            double got = f.pixels[size_t(y) * kW + 4] - double(Scene::kBlack);  // red, grey card
            double want = s.grey_level_per_us(kR) * exposure * light;
            EXPECT_NEAR(got, want, 0.6) << "line " << y << " exposure " << exposure;
            lo = std::min(lo, got), hi = std::max(hi, got);
        }
        if (exposure == 2000.0) {
            EXPECT_GT(hi - lo, 0.3 * s.grey_level_per_us(kR) * exposure);
        } else {
            EXPECT_LT(hi - lo, 1.5);
        }
    }
    EXPECT_EQ(s.flicker_hz(), 100.0);
}

// A 120 Hz lamp over a full-height frame of 33.87 us lines, at the four
// exposures a flicker detection forces (a whole number of 100 Hz periods,
// half a period less, a whole number of 120 Hz periods, half a period
// more, each in whole lines): every line of the grey card holds the light
// integrated over its own window, here summed in 4000 slices of the
// window rather than taken from a closed form; the bands' depth is the
// window's sinc, the rows' profile has its power at 120 Hz (over 20 times
// its power at 100 Hz on these 66 ms of lines), and the exposure of a
// whole 120 Hz period shows no band.
TEST(Scene, A120HzLampBandsEachExposureAsItsWindowIntegratesTheLight) {
    SceneConfig cfg;
    cfg.flicker_hz = 120;
    cfg.read_noise = 0;
    cfg.shot_noise = 0;
    Scene s(cfg);
    SensorGeometry g = geometry();
    g.array_height = g.height = 1944;
    const double line = 33.87;
    for (uint32_t lines : {295u, 148u, 246u, 369u}) {
        Exposure e;
        e.exposure_us = lines * line;
        e.line_time_us = line;
        e.frame_start_ns = 37ull * 66666667ull;
        const sim::isp::RawFrame f = s.render(g, e);
        const double ex = e.exposure_us * 1e-6;
        std::vector<double> rows;
        for (uint32_t y = 0; y < g.height; y += 2) {
            const double t0 = e.frame_start_ns * 1e-9 + y * line * 1e-6;
            double light = 0;
            constexpr int kSlices = 4000;
            for (int i = 0; i < kSlices; ++i)
                light += 1 + 0.3 * std::cos(2 * M_PI * 120 * (t0 + (i + 0.5) * ex / kSlices));
            light /= kSlices;
            const double got = f.pixels[size_t(y) * f.width + 4] - double(Scene::kBlack);  // red, grey card
            EXPECT_NEAR(got, s.grey_level_per_us(kR) * e.exposure_us * light, 0.6) << lines << " lines, line " << y;
            rows.push_back(got);
        }
        // The profile's power at 100 Hz and 120 Hz (rows two lines apart).
        auto power = [&](double hz) {
            double re = 0, im = 0, mean = 0;
            for (double v : rows) mean += v / rows.size();
            for (size_t i = 0; i < rows.size(); ++i) {
                const double t = i * 2 * line * 1e-6;
                re += (rows[i] - mean) * std::cos(2 * M_PI * hz * t);
                im += (rows[i] - mean) * std::sin(2 * M_PI * hz * t);
            }
            return re * re + im * im;
        };
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const double level = s.grey_level_per_us(kR) * e.exposure_us;
        const double band = *std::max_element(rows.begin(), rows.end()) - *std::min_element(rows.begin(), rows.end());
        const double sinc = std::fabs(std::sin(M_PI * 120 * ex) / (M_PI * 120 * ex));
        EXPECT_NEAR(band / level, 2 * 0.3 * sinc, 0.01);
        if (lines == 246u) {
            EXPECT_LT(band, 1.5);
        } else {
            EXPECT_GT(power(120), 10 * power(100));
        }
    }
}

// Flash light adds to the illuminant (green by the flash's amount); a lens that moves during the frame
// blurs each line by where it was during that line's exposure.
TEST(Scene, FlashAddsLightAndAMovingLensBlursLineByLine) {
    SceneConfig cfg;
    cfg.read_noise = 0;
    cfg.shot_noise = 0;
    Scene s(cfg);
    Exposure e;
    e.exposure_us = 5000;
    sim::isp::RawFrame plain = s.render(geometry(), e);
    e.flash = 0.5;
    sim::isp::RawFrame flash = s.render(geometry(), e);
    double g0 = grey_mean(plain, kG, CellOrder::Rggb, 1, 48, 108), g1 = grey_mean(flash, kG, CellOrder::Rggb, 1, 48, 108);
    EXPECT_NEAR(g1, 1.5 * g0, 1.0);
    // Contrast of the focus target's stripes on line y: max - min of green.
    Rect t = Scene::focus_target(kW, kH);
    auto contrast = [&](const sim::isp::RawFrame& f, uint32_t y) {
        int lo = 1023, hi = 0;
        for (uint32_t x = uint32_t(t.x0) + 2; x < uint32_t(t.x1) - 2; ++x)
            if (Scene::colour_at(CellOrder::Rggb, x, y) == kG) {
                lo = std::min(lo, int(f.pixels[size_t(y) * kW + x]));
                hi = std::max(hi, int(f.pixels[size_t(y) * kW + x]));
            }
        return hi - lo;
    };
    e.flash = 0;
    e.line_time_us = 100;
    // The lens sweeps through the sharpest position as the target's lines
    // are exposed: the line exposed when it passes is the sharpest one.
    uint32_t y_sharp = uint32_t((t.y0 + t.y1) / 2) & ~1u;
    double t_sharp = (y_sharp * e.line_time_us + e.exposure_us / 2) * 1000;  // ns
    e.lens = [&](uint64_t ns) { return s.sharpest_lens() + (double(ns) - t_sharp) / 1000.0 * 0.1; };
    sim::isp::RawFrame moving = s.render(geometry(), e);
    int best = 0;
    uint32_t best_y = 0;
    for (uint32_t y = uint32_t(t.y0) + 2; y < uint32_t(t.y1) - 2; y += 2) {
        int c = contrast(moving, y);
        if (c > best) best = c, best_y = y;
    }
    EXPECT_NEAR(double(best_y), double(y_sharp), 2.0);
    EXPECT_GT(best, 2 * contrast(moving, uint32_t(t.y0) + 2));
}

// Mean above black of channel c inside rectangle r (array pixels, no
// binning), a pixel in from each edge.
double rect_mean(const sim::isp::RawFrame& f, Channel c, const Rect& r) {
    double s = 0;
    int n = 0;
    for (uint32_t y = uint32_t(r.y0) + 1; y + 1 < uint32_t(r.y1); ++y)
        for (uint32_t x = uint32_t(r.x0) + 1; x + 1 < uint32_t(r.x1); ++x)
            if (Scene::colour_at(CellOrder::Rggb, x, y) == c) {
                s += f.pixels[size_t(y) * f.width + x] - double(Scene::kBlack);
                ++n;
            }
    return s / n;
}

// The flash's light has its own colour. A frame lit by the flash alone (its
// light 200 times the lamp's) shows the grey card in the channel ratios of
// a scene whose lamp has the flash's colour temperature, and a colour patch
// in its reflectances times those; the light a flash adds, lit less unlit,
// has those ratios exactly, and in green it is the flash's amount times the
// lamp's green; without the flash the card shows the lamp's ratios whatever
// the flash's temperature.
TEST(Scene, TheFlashLightsTheSceneInItsOwnColour) {
    struct Case {
        double lamp_k, flash_k;
        bool window;  // the flash given over each line's exposure window
    };
    const Rect card{0.03 * kW, 48, 0.17 * kW, 108};
    const Patch patch = Scene::patches(kW, kH)[0];
    for (const Case& k : {Case{3000, 5500, false}, Case{3380, 5500, true}, Case{6500, 4000, false},
                          Case{5000, 5000, true}}) {
        const std::string what = std::to_string(int(k.lamp_k)) + " K lamp, " + std::to_string(int(k.flash_k)) +
                                 " K flash" + (k.window ? ", over the window" : "");
        SceneConfig cfg;
        cfg.read_noise = 0;
        cfg.shot_noise = 0;
        cfg.colour_temperature_k = k.lamp_k;
        cfg.flash_colour_temperature_k = k.flash_k;
        const Scene s(cfg);
        SceneConfig same = cfg;
        same.colour_temperature_k = k.flash_k;
        const Scene flashColoured(same);
        auto lit = [&](double flash, double exposure_us) {
            Exposure e;
            e.exposure_us = exposure_us;
            if (k.window)
                e.flash_window = [flash](uint64_t t0, uint64_t t1) { return t1 > t0 ? flash : 0.0; };
            else
                e.flash = flash;
            return s.render(geometry(), e);
        };
        const sim::isp::RawFrame alone = lit(200, 40);
        const double g = rect_mean(alone, kG, card);
        ASSERT_GT(g, 100.0) << what;
        for (Channel c : {kR, kB}) {
            EXPECT_NEAR(rect_mean(alone, c, card) / g, flashColoured.channel_ratio(c), 0.01) << what << ", channel " << c;
            EXPECT_NEAR(s.flash_channel_ratio(c), flashColoured.channel_ratio(c), 1e-12) << what;
            EXPECT_NEAR(rect_mean(alone, c, patch.rect) / rect_mean(alone, kG, patch.rect),
                        flashColoured.channel_ratio(c) * patch.reflectance[c] / patch.reflectance[kG], 0.02)
                << what << ", the patch, channel " << c;
        }
        // Lit less unlit at a longer exposure.
        const sim::isp::RawFrame plain = lit(0, 4000), half = lit(0.5, 4000);
        const double g0 = rect_mean(plain, kG, card), added = rect_mean(half, kG, card) - g0;
        EXPECT_NEAR(added, 0.5 * s.grey_level_per_us(kG) * 4000, 0.5) << what;
        for (Channel c : {kR, kB}) {
            EXPECT_NEAR(rect_mean(plain, c, card) / g0, s.channel_ratio(c), 0.01) << what << ", no flash, channel " << c;
            EXPECT_NEAR((rect_mean(half, c, card) - rect_mean(plain, c, card)) / added, flashColoured.channel_ratio(c),
                        0.01)
                << what << ", the added light, channel " << c;
        }
        // The flash's colour leaves a frame without flash alone.
        SceneConfig other = cfg;
        other.flash_colour_temperature_k = k.flash_k + 2000;
        Exposure e;
        e.exposure_us = 4000;
        EXPECT_EQ(Scene(other).render(geometry(), e).pixels, plain.pixels) << what;
    }
}

TEST(Scene, TheSameSeedGivesTheSameFrameAndAnotherSeedAnother) {
    Exposure e;
    SceneConfig a, b;
    b.seed = 2;
    EXPECT_EQ(Scene(a).render(geometry(), e).pixels, Scene(a).render(geometry(), e).pixels);
    EXPECT_NE(Scene(a).render(geometry(), e).pixels, Scene(b).render(geometry(), e).pixels);
}

// A scripted camera motion moves the whole picture (by whole Bayer cells,
// so that colours stay where they were), and a drawn face shows its
// painter's levels through the light and the channel response; both at
// once put the face where the motion takes it.
TEST(Scene, ViewpointMovesThePictureAndFacesShowTheirLevels) {
    sim::simcop::FaceShape face;
    face.cx = 220, face.cy = 150, face.size = 64, face.skin = 180, face.contrast = 100;
    struct Case {
        const char* name;
        double dx, dy;
        bool withFace;
    } cases[] = {{"still, no face", 0, 0, false}, {"moved 8 right and 4 up", 8, -4, false},
                 {"moved 6 left and 10 down", -6, 10, false}, {"a face, still", 0, 0, true},
                 {"a face, moved 8 right and 4 up", 8, -4, true}};
    Exposure e;
    e.exposure_us = 8000;
    SceneConfig still;
    still.read_noise = 0, still.shot_noise = 0;
    const sim::isp::RawFrame ref = Scene(still).render(geometry(), e);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneConfig cfg = still;
        if (c.withFace) cfg.faces = {face};
        cfg.viewpoint = [&c](uint64_t) { return std::make_pair(c.dx, c.dy); };
        Scene s(cfg);
        const sim::isp::RawFrame f = s.render(geometry(), e);
        const int dx = int(c.dx), dy = int(c.dy);
        // Away from the face, pixel (x, y) shows what the still frame shows at (x + dx, y + dy).
        int checked = 0, same = 0;
        for (int y = 16; y < int(kH) - 16; ++y)
            for (int x = 16; x < int(kW) - 16; ++x) {
                const double sx = x + dx + 0.5, sy = y + dy + 0.5;
                if (c.withFace && std::fabs(sx - face.cx) < face.size / 2 + 2 && std::fabs(sy - face.cy) < face.size / 2 + 2)
                    continue;
                ++checked;
                same += f.pixels[size_t(y) * kW + x] == ref.pixels[size_t(y + dy) * kW + x + dx];
            }
        EXPECT_EQ(same, checked);
        if (!c.withFace) continue;
        // The face's cheek (upright unit coordinates 0.3, 0.55) and an eye's
        // centre, in green: skin level and skin - 0.8 contrast, through
        // the grey card's codes per reflectance.
        const double perRefl = s.grey_level_per_us(kG) * e.exposure_us / Scene::kGreyReflectance;
        struct Spot {
            double u, v, level;
        } spots[] = {{0.30, 0.55, face.skin}, {0.5 - 0.17, 0.41, face.skin - 0.80 * face.contrast}};
        for (const Spot& sp : spots) {
            const double px = face.cx - face.size / 2 + sp.u * face.size - dx, py = face.cy - face.size / 2 + sp.v * face.size - dy;
            int x = int(px), y = int(py);
            if (Scene::colour_at(CellOrder::Rggb, uint32_t(x), uint32_t(y)) != kG) ++x;
            EXPECT_NEAR(f.pixels[size_t(y) * kW + x] - double(Scene::kBlack), perRefl * sp.level / 255.0, 1.0)
                << "at unit " << sp.u << "," << sp.v;
        }
    }
}

}  // namespace

namespace {

// The even shift (dx, dy) in [-16, 16] that best maps the window `r` of
// frame `a` onto frame `b` (b(x + dx, y + dy) = a(x, y)); even, so that the
// colour cells stay in step.
std::pair<int, int> best_shift(const sim::isp::RawFrame& a, const sim::isp::RawFrame& b, const Rect& r) {
    long best = -1;
    std::pair<int, int> at{0, 0};
    for (int dy = -16; dy <= 16; dy += 2)
        for (int dx = -16; dx <= 16; dx += 2) {
            long sad = 0;
            for (int y = int(r.y0) - 4; y < int(r.y1) + 4; ++y)
                for (int x = int(r.x0) - 4; x < int(r.x1) + 4; ++x)
                    if (y >= 0 && x >= 0 && y + dy >= 0 && x + dx >= 0 && y < int(a.height) && x < int(a.width) &&
                        y + dy < int(b.height) && x + dx < int(b.width))
                    sad += std::labs(long(a.pixels[size_t(y) * a.width + x]) -
                                     long(b.pixels[size_t(y + dy) * b.width + x + dx]));
            if (best < 0 || sad < best) best = sad, at = {dx, dy};
        }
    return at;
}

}  // namespace

TEST(Scene, ASecondViewpointShiftsNearObjectsAndBackgroundApart) {
    SceneConfig cfg;
    cfg.read_noise = 0, cfg.shot_noise = 0;
    Scene s(cfg);
    Exposure e;
    SensorGeometry left = geometry(), right = geometry();
    right.view = Viewpoint{12, 4, 6};
    const sim::isp::RawFrame a = s.render(left, e), b = s.render(right, e);
    // A background mark (the first fiducial square) and a near object (the
    // first colour patch).
    const Rect mark = Scene::fiducials(kW, kH)[0];
    const Rect patch = Scene::patches(kW, kH)[0].rect;
    EXPECT_EQ(best_shift(a, b, mark), std::make_pair(4, 6));
    EXPECT_EQ(best_shift(a, b, patch), std::make_pair(12, 6));
    // The first viewpoint is the scene as it was.
    const sim::isp::RawFrame c = s.render(geometry(), e);
    EXPECT_EQ(c.pixels, a.pixels);
    // A second camera whose lens focuses sharpest 80 units below the
    // scene's: its stripes are as sharp at 432 as the first camera's at 512,
    // and blurred at 512.
    right.view.focus_dlens = -80;
    EXPECT_EQ(s.sharpest_lens(right.view), s.sharpest_lens() - 80);
    const Rect t = Scene::focus_target(kW, kH);
    auto contrast = [&](const SensorGeometry& g, double lens) {
        Exposure at = e;
        at.lens = [lens](uint64_t) { return lens; };
        const sim::isp::RawFrame f = s.render(g, at);
        const uint32_t y = uint32_t((t.y0 + t.y1) / 2) & ~1u;
        int lo = 1023, hi = 0;
        for (uint32_t x = uint32_t(t.x0) + 20; x < uint32_t(t.x1) - 20; x += 2)
            lo = std::min(lo, int(f.pixels[size_t(y) * kW + x])), hi = std::max(hi, int(f.pixels[size_t(y) * kW + x]));
        return hi - lo;
    };
    const int sharp = contrast(left, 512);
    EXPECT_GT(sharp, 50);
    EXPECT_EQ(contrast(right, 432), sharp);
    EXPECT_LT(contrast(right, 512), sharp / 2);
    EXPECT_LT(contrast(left, 432), sharp / 2);
}

namespace {

// The radial distortion: each corner square shows where the model puts its
// centre (the dark centroid within 0.1 pixel of distorted() of the square's
// centre, about 5 pixels from where it stands undistorted), the square at
// the centre of distortion stays, and the card's level between them is the
// card's: the render is the scene seen through the inverse of the table.
TEST(Scene, ARadialDistortionShowsEachPointWhereTheModelPutsIt) {
    SceneConfig cfg;
    cfg.read_noise = 0, cfg.shot_noise = 0;
    for (int i = 0; i < 256; ++i) cfg.distortion_table.push_back(uint16_t((819200 - 2 * i * i + 50) / 100));
    cfg.distortion_cx = kW / 2.0, cfg.distortion_cy = kH / 2.0;
    cfg.distortion_step = 1.0;
    const Scene s(cfg);
    Exposure e;
    e.exposure_us = 8000;
    const sim::isp::RawFrame f = s.render(geometry(), e);
    SceneConfig plainCfg;
    plainCfg.read_noise = 0, plainCfg.shot_noise = 0;
    const sim::isp::RawFrame plain = Scene(plainCfg).render(geometry(), e);
    const std::vector<Rect> fid = Scene::fiducials(kW, kH);
    double card = 0;
    int n = 0;
    for (uint32_t x = 2; x < 12; ++x)
        if (Scene::colour_at(CellOrder::Rggb, x, kH / 2) == kG) card += f.pixels[size_t(kH / 2) * kW + x], ++n;
    card /= n;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double fx = (fid[i].x0 + fid[i].x1) / 2, fy = (fid[i].y0 + fid[i].y1) / 2;
        const auto [ex, ey] = s.distorted(fx, fy);
        EXPECT_GT(std::hypot(ex - fx, ey - fy), 4.0);
        // The green pixels' darkness around it, weighted.
        double sx = 0, sy = 0, sw = 0;
        for (int y = int(ey) - 14; y <= int(ey) + 14; ++y)
            for (int x = int(ex) - 14; x <= int(ex) + 14; ++x) {
                if (x < 0 || y < 0 || x >= int(kW) || y >= int(kH) || Scene::colour_at(CellOrder::Rggb, x, y) != kG)
                    continue;
                const double w = std::max(0.0, card - f.pixels[size_t(y) * kW + x]);
                sx += w * (x + 0.5), sy += w * (y + 0.5), sw += w;
            }
        ASSERT_GT(sw, 0);
        EXPECT_NEAR(sx / sw, ex, 0.1);
        EXPECT_NEAR(sy / sw, ey, 0.1);
    }
    // The card's level is the undistorted render's.
    EXPECT_NEAR(card, plain.pixels[size_t(kH / 2) * kW + 5 + (Scene::colour_at(CellOrder::Rggb, 5, kH / 2) == kG ? 0 : 1)],
                1.0);
    EXPECT_EQ(s.distorted(kW / 2.0, kH / 2.0), std::make_pair(kW / 2.0, kH / 2.0));
}

}  // namespace

namespace {

// Red eyes: every sample inside a face's eye ellipses shows the red-eye
// reflectance of its own channel through the grey card's codes per
// reflectance (red well above green and blue, where the plain face's eyes
// are grey), every sample outside them is the plain render's, noise and
// all; Scene::eyes gives the eyes' centres for upright and turned faces.
TEST(Scene, RedEyesColourOnlyTheEyesOfEachFace) {
    struct Case {
        const char* name;
        int angle;
    } cases[] = {{"upright", 0}, {"turned by 90", 90}, {"turned by 270", 270}};
    Exposure e;
    e.exposure_us = 8000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::simcop::FaceShape face;
        face.cx = 160, face.cy = 120, face.size = 100, face.angle = k.angle, face.eyeSpacing = 1.05;
        SceneConfig plain;
        plain.colour_temperature_k = 3200;
        plain.faces = {face};
        SceneConfig red = plain;
        red.red_eyes = true;
        const Scene sp(plain), sr(red);
        const sim::isp::RawFrame a = sp.render(geometry(), e), b = sr.render(geometry(), e);
        // Where each sample's centre lies in the upright face's unit square.
        auto in_eye = [&](int x, int y) {
            double u, v;
            sim::simcop::face_unturn((x + 0.5 - (face.cx - face.size / 2)) / face.size,
                                     (y + 0.5 - (face.cy - face.size / 2)) / face.size, face.angle, u, v);
            for (double eu : {0.5 - 0.17 * face.eyeSpacing, 0.5 + 0.17 * face.eyeSpacing}) {
                const double du = (u - eu) / 0.09, dv = (v - 0.41) / 0.055;
                if (du * du + dv * dv <= 1) return true;
            }
            return false;
        };
        double sum[3] = {}, plainSum[3] = {};
        int n[3] = {}, eyeSamples = 0, outside = 0, same = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                const size_t i = size_t(y) * kW + x;
                if (!in_eye(x, y)) {
                    ++outside;
                    same += a.pixels[i] == b.pixels[i];
                    continue;
                }
                const Channel c = Scene::colour_at(CellOrder::Rggb, uint32_t(x), uint32_t(y));
                sum[c] += b.pixels[i] - double(Scene::kBlack);
                plainSum[c] += a.pixels[i] - double(Scene::kBlack);
                ++n[c], ++eyeSamples;
            }
        EXPECT_EQ(same, outside);
        ASSERT_GT(eyeSamples, 200);
        for (Channel c : {kR, kG, kB}) {
            ASSERT_GT(n[c], 40) << c;
            const double perRefl = sr.grey_level_per_us(c) * e.exposure_us / Scene::kGreyReflectance;
            // Four standard errors of the mean of the scene's noise (read
            // noise 1, shot noise 0.05 per code) and half a code of rounding.
            auto tol = [&](double level) { return 4 * std::sqrt(1 + 0.05 * level) / std::sqrt(n[c]) + 0.5; };
            const double redLevel = perRefl * Scene::kRedEye[c];
            EXPECT_NEAR(sum[c] / n[c], redLevel, tol(redLevel)) << "channel " << c;
            // The plain face's eyes: the face's eye level in every channel.
            const double eyeLevel = perRefl * (face.skin - 0.80 * face.contrast) / 255.0;
            EXPECT_NEAR(plainSum[c] / n[c], eyeLevel, tol(eyeLevel)) << "channel " << c;
        }
        // Red against green, light and response taken out: the red eye's
        // ratio, where the plain eye's is 1.
        const double ratio = (sum[kR] / n[kR] / sr.channel_ratio(kR)) / (sum[kG] / n[kG] / sr.channel_ratio(kG));
        EXPECT_NEAR(ratio, Scene::kRedEye[kR] / Scene::kRedEye[kG], 0.05);
        // The published centres lie in the eyes, one on each side of the
        // face's middle line.
        const std::vector<std::pair<double, double>> eyes = Scene::eyes(face);
        ASSERT_EQ(eyes.size(), 2u);
        for (const auto& [ex, ey] : eyes) EXPECT_TRUE(in_eye(int(ex), int(ey))) << ex << "," << ey;
        const double apart = std::hypot(eyes[0].first - eyes[1].first, eyes[0].second - eyes[1].second);
        EXPECT_NEAR(apart, 2 * 0.17 * face.eyeSpacing * face.size, 1e-9);
    }
}

}  // namespace
