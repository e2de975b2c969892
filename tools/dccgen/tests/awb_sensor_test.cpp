// The white-balance tuning's grey points against what the board measures:
// the grey card under each light rendered by the scene, passed through the
// ISP model's sensor interface with the IMX060 module's black clamp (the
// DC offset of its tuning, -64 codes) and summed by the model's H3A
// AE/AWB engine into windows, reduced as the white-balance plug-in reduces
// them (R and B sums >> 2, the two green sums >> 3, each over the window's
// cell count, rounded). The generator's grey points (awb_sensor::measure)
// must be these numbers: a generator that left the black level in, or
// summed other cells than the engine, would not give them. The built-in
// database's description then holds one white-balance component per camera
// module, whose points at 3167 K and 3333 K bracket the 3200 K lamp of the
// camera preview board's scene.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "awb_sensor.h"
#include "isp_rig.h"

namespace {

using namespace isp_rig;
using sim::camera::Scene;
using sim::isp::kH3aBase;
using sim::isp::kIsifBase;

// The generator's window of the grey card: 16 x 32 windows of 26 x 4
// pixels at (160, 392) of a 1296 x 976 array.
constexpr uint32_t kArrayW = 1296, kArrayH = 976, kX = 160, kY = 392;
constexpr uint32_t kAcross = 16, kDown = 32, kPw = 26, kPh = 4;
constexpr uint32_t kFrameW = kAcross * kPw, kFrameH = kDown * kPh + 2;  // two lines above for the black row
constexpr uint32_t kAewb = sim::kArenaSpare + 0x40000;

// The plug-in's R, G and B averages of the grey card under `kelvin`, the
// strongest channel exposed to `level`, measured on the ISP model.
std::array<uint32_t, 3> board_averages(double kelvin, uint32_t level) {
    sim::camera::SceneConfig sc;
    sc.colour_temperature_k = kelvin;
    sc.seed = 7;
    Scene scene(sc);
    sim::camera::SensorGeometry g;
    g.array_width = kArrayW;
    g.array_height = kArrayH;
    g.x = kX;
    g.y = kY - 2;
    g.width = kFrameW;
    g.height = kFrameH;
    sim::camera::Exposure e;
    const double fastest = std::max({scene.grey_level_per_us(sim::camera::kR), scene.grey_level_per_us(sim::camera::kG),
                                     scene.grey_level_per_us(sim::camera::kB)});
    e.exposure_us = level * 4.0 / fastest;
    const sim::isp::RawFrame f = scene.render(g, e);

    Rig r;
    r.wr(kIsifBase + 0x18, 0);
    r.wr(kIsifBase + 0x1C, kFrameW - 1);
    r.wr(kIsifBase + 0x20, 0);
    r.wr(kIsifBase + 0x28, kFrameH - 1);
    r.wr(kIsifBase + 0xB0, 0xFF00);  // -256 quarter codes: the module's black of 64 off
    r.wr(kH3aBase + 0x4C, isp_rig::aewb_window_word(kPw, kPh, kAcross, kDown));
    r.wr(kH3aBase + 0x50, (2u << 16) | 0u);
    r.wr(kH3aBase + 0x54, (0u << 16) | 2u);
    r.wr(kH3aBase + 0x58, 0);  // every cell
    r.wr(kH3aBase + 0x5C, kAewb);
    r.field(kH3aBase + 0x04, 31, 22, 1022);
    r.field(kH3aBase + 0x04, 16, 16, 1);
    r.wr(kIsifBase + 0x00, 1);
    r.b.isp().sensor_frame(f);
    EXPECT_TRUE(r.wait_event(sim::isp::kEvH3aDone));
    // 16 windows a row: two groups of eight windows of 16 bytes, each group
    // followed by its 16 bytes of counts; the black row first.
    const uint8_t* buf = r.host(kAewb);
    auto acc = [&](uint32_t row, uint32_t col, int k) {
        const uint8_t* w = buf + size_t(row + 1) * 288 + (col / 8) * 144 + (col % 8) * 16;
        return uint32_t(w[2 * k] | (w[2 * k + 1] << 8));
    };
    const uint32_t cells = (kPw / 2) * (kPh / 2);
    double mean[3] = {0, 0, 0};
    for (uint32_t j = 0; j < kDown; ++j)
        for (uint32_t i = 0; i < kAcross; ++i) {
            const uint32_t s[3] = {acc(j, i, 0) >> 2, (acc(j, i, 1) + acc(j, i, 2)) >> 3, acc(j, i, 3) >> 2};
            for (int c = 0; c < 3; ++c) mean[c] += (s[c] + cells / 2) / cells;
        }
    std::array<uint32_t, 3> out{};
    for (int c = 0; c < 3; ++c) out[c] = uint32_t(std::lround(mean[c] / (kAcross * kDown)));
    return out;
}

TEST(AwbSensorGreyPoints, AreWhatTheIspModelsStatisticsGiveForTheGreyCard) {
    // The lamps around the camera preview board's 3200 K, a daylight and
    // the table's ends.
    for (double kelvin : {2500.0, 3167.0, 3200.0, 3333.0, 5000.0, 7500.0}) {
        SCOPED_TRACE(std::to_string(int(kelvin)) + " K");
        const awb_sensor::Responses want = awb_sensor::measure(kelvin);
        for (int k = 0; k < awb_sensor::kPoints; ++k) {
            const std::array<uint32_t, 3> got = board_averages(kelvin, awb_sensor::kLevels[k]);
            EXPECT_EQ(got[0], want.r[k]) << "R at point " << k;
            EXPECT_EQ(got[1], want.g[k]) << "G at point " << k;
            EXPECT_EQ(got[2], want.b[k]) << "B at point " << k;
        }
    }
}

// The white-balance components of the built-in database's description.
std::vector<nlohmann::json> awb_components() {
    std::ifstream in(DCCGEN_DEFAULT_JSON);
    const nlohmann::json d = nlohmann::json::parse(in);
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& c : d["components"])
        if (c["alg"] == 40) out.push_back(c);
    return out;
}

TEST(AwbSensorGreyPoints, TheDatabaseHoldsOneComponentAModuleAndItBracketsTheLamp) {
    const std::vector<nlohmann::json> comps = awb_components();
    std::vector<int> modules;
    for (const nlohmann::json& c : comps) modules.push_back(c["module"].get<int>());
    std::sort(modules.begin(), modules.end());
    // A second component for a module is a tuning nobody reads (the first
    // is served) or, with another reader, the one that wins.
    EXPECT_EQ(modules, (std::vector<int>{42, 43})) << "one white-balance component for each camera module";
    ASSERT_FALSE(comps.empty());
    const nlohmann::json& g = comps[0]["general"];
    const std::vector<int> t = g["t_ref"], cb = g["cb"], cr = g["cr"];
    auto index_of = [&](int kelvin) { return size_t(std::find(t.begin(), t.end(), kelvin) - t.begin()); };
    const size_t lo = index_of(3167), hi = index_of(3333);
    ASSERT_LT(lo, t.size());
    ASSERT_LT(hi, t.size());
    // The 3200 K grey's chroma, the estimator's formula on the sensor's
    // averages at each point, lies between the two references' (their
    // points are 4 apart: the card is nearer the 3167 K one).
    const awb_sensor::Responses at = awb_sensor::measure(3200);
    for (int k = 0; k < awb_sensor::kPoints; ++k) {
        int32_t b = 0, r = 0;
        awb_sensor::chroma(at.r[k], at.g[k], at.b[k], &b, &r);
        const int32_t cbLo = cb[lo * 4 + k], cbHi = cb[hi * 4 + k], crLo = cr[lo * 4 + k], crHi = cr[hi * 4 + k];
        EXPECT_GE(b, std::min(cbLo, cbHi)) << "point " << k;
        EXPECT_LE(b, std::max(cbLo, cbHi)) << "point " << k;
        EXPECT_GE(r, std::min(crLo, crHi)) << "point " << k;
        EXPECT_LE(r, std::max(crLo, crHi)) << "point " << k;
    }
}

}  // namespace
