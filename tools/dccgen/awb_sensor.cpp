/*
 * Renders a grey patch at four exposures and reduces each raw frame to one red, green and blue
 * mean. Pixels lose the black level and are summed by colour over small windows, and each window's
 * average is rounded before the windows are averaged. The chroma formula stands apart, working on
 * averages its caller passes in.
 */
#include "awb_sensor.h"

#include <algorithm>
#include <cmath>

#include "camera/scene.h"

namespace awb_sensor {
namespace {

using sim::camera::Scene;

// A window of the scene's array that holds nothing but the grey card, in
// windows of 13 x 2 cells (26 x 4 pixels), 16 across and 32 down.
constexpr uint32_t kArrayW = 1296, kArrayH = 976;
constexpr uint32_t kX = 160, kY = 392, kAcross = 16, kDown = 32, kPw = 26, kPh = 4;
constexpr uint32_t kClamp = Scene::kBlack;  // what the sensor interface takes off

// Rounds halves away from zero for a positive den: -7 / 2 gives -4, where adding den / 2 would
// give -3.
int32_t div_round(int32_t num, int32_t den) { return num >= 0 ? (num + den / 2) / den : (num - den / 2) / den; }

}  // namespace

// Both weight sets sum to zero, so equal channels give 0 and 0. The y + 1 keeps black from
// dividing by zero. For 100, 100, 50: y = 94, cb = -6400 / 95 = -67, cr = 1050 / 95 = 11.
void chroma(uint32_t r, uint32_t g, uint32_t b, int32_t* cb, int32_t* cr) {
    int32_t y = int32_t((77 * r + 150 * g + 29 * b + 128) >> 8);
    *cb = div_round(-43 * int32_t(r) - 85 * int32_t(g) + 128 * int32_t(b), y + 1);
    *cr = div_round(128 * int32_t(r) - 107 * int32_t(g) - 21 * int32_t(b), y + 1);
}

Responses measure(double kelvin) {
    sim::camera::SceneConfig sc;
    sc.colour_temperature_k = kelvin;
    sc.seed = 7;
    Scene scene(sc);
    sim::camera::SensorGeometry geo;
    geo.array_width = kArrayW;
    geo.array_height = kArrayH;
    geo.x = kX;
    geo.y = kY;
    geo.width = kAcross * kPw;
    geo.height = kDown * kPh;
    Responses out{};
    for (int k = 0; k < kPoints; ++k) {
        sim::camera::Exposure e;
        const double fastest = std::max({scene.grey_level_per_us(sim::camera::kR),
                                         scene.grey_level_per_us(sim::camera::kG),
                                         scene.grey_level_per_us(sim::camera::kB)});
        // The factor 4 matches the later >> 2: level 200 aims at 800 codes in the fastest channel.
        e.exposure_us = kLevels[k] * 4.0 / fastest;
        const sim::isp::RawFrame f = scene.render(geo, e);
        auto px = [&](uint32_t x, uint32_t y) -> uint32_t {
            const uint16_t v = f.pixels[size_t(y) * geo.width + x];
            return v > kClamp ? v - kClamp : 0;
        };
        double mean[3] = {0, 0, 0};
        const uint32_t cells = (kPw / 2) * (kPh / 2);
        for (uint32_t j = 0; j < kDown; ++j)
            for (uint32_t i = 0; i < kAcross; ++i) {
                uint32_t s[4] = {0, 0, 0, 0};
                for (uint32_t dy = 0; dy < kPh; dy += 2)
                    for (uint32_t dx = 0; dx < kPw; dx += 2) {
                        const uint32_t x = i * kPw + dx, y = j * kPh + dy;
                        s[0] += px(x, y), s[1] += px(x + 1, y), s[2] += px(x, y + 1), s[3] += px(x + 1, y + 1);
                    }
                // With every red pixel 800 above black, s[0] is 26 * 800 = 20800, >> 2 gives 5200,
                // and (5200 + 13) / 26 = 200.
                const uint32_t avg[3] = {((s[0] >> 2) + cells / 2) / cells, (((s[1] + s[2]) >> 3) + cells / 2) / cells,
                                         ((s[3] >> 2) + cells / 2) / cells};
                for (int c = 0; c < 3; ++c) mean[c] += avg[c];
            }
        const double n = kAcross * kDown;
        out.r[k] = uint16_t(std::lround(mean[0] / n));
        out.g[k] = uint16_t(std::lround(mean[1] / n));
        out.b[k] = uint16_t(std::lround(mean[2] / n));
    }
    return out;
}

}  // namespace awb_sensor
