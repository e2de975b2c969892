// What the enhancement does to pictures: Bayer frames made here run, as the
// pipe runs them, through the weight table, the global pass on the frame's
// boxcar cells and the local pass on the frame in place, with the project's
// tables and no tuning data (built-in gain-limit points, strengths 64); the
// frames' regions are measured in linear light before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "glbce_test_util.h"
#include "iss_irq.h"

using glbcetest::on_board;

namespace {

void interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

constexpr int W = 1024, H = 768, kBox = 8;

uint32_t noise(uint32_t v) {
    v ^= v >> 16, v *= 0x7feb352du, v ^= v >> 15, v *= 0x846ca68bu, v ^= v >> 16;
    return v;
}

// A 12-bit RGGB frame from a scene: the linear level (0..1) and the tint of
// each colour at a pixel, with a little sensor noise.
std::vector<uint16_t> render(const std::function<double(int, int, int)>& scene) {
    std::vector<uint16_t> f(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int ch = (y & 1) * 2 + (x & 1);  // 0 R, 1 Gr, 2 Gb, 3 B
            const int n = int(noise(uint32_t(y * W + x)) % 17) - 8;
            f[size_t(y) * W + size_t(x)] = uint16_t(std::clamp(int(4095 * scene(x, y, ch)) + n, 0, 4095));
        }
    return f;
}

// The boxcar cells of a frame: per cell the sums of R, the greens' mean, B
// and the second green.
std::vector<uint16_t> cells_of(const std::vector<uint16_t>& f) {
    std::vector<uint16_t> cells;
    for (int cy = 0; cy < H / kBox; ++cy)
        for (int cx = 0; cx < W / kBox; ++cx) {
            uint32_t s[4] = {};
            for (int y = cy * kBox; y < cy * kBox + kBox; ++y)
                for (int x = cx * kBox; x < cx * kBox + kBox; ++x) s[(y & 1) * 2 + (x & 1)] += f[size_t(y) * W + size_t(x)];
            cells.insert(cells.end(), {uint16_t(s[0]), uint16_t((s[1] + s[2]) / 2), uint16_t(s[3]), uint16_t(s[2])});
        }
    return cells;
}

struct Enhanced {
    std::vector<uint16_t> out;
    int32_t weights = -1;
};

// The three stages on one frame, in the pipe's order; `localMode` 2 runs
// neither pass (the enhancement off).
Enhanced enhance(const std::vector<uint16_t>& frame, uint8_t globalMode = 0, uint8_t localMode = 1) {
    Enhanced e;
    glbcetest::Obj ob(H, W, 12, kBox);
    const size_t n = frame.size();
    const std::vector<uint16_t> cells = cells_of(frame);
    ob.open();
    const int16_t matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    const int16_t gains[4] = {512, 512, 512, 512};
    memcpy(ob.o.colorMatrix, matrix, sizeof matrix);
    memcpy(ob.o.wbGains, gains, sizeof gains);
    auto* table = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(n), 1, 32, 0, nullptr));
    auto* bayer = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * n), 1, 32, 0, nullptr));
    auto* box = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * cells.size()), 1, 32, 0, nullptr));
    auto* tone = static_cast<uint8_t*>(VKMM_OSAL_Malloc(8192, 1, 32, 0, nullptr));
    if (!table || !bayer || !box || !tone) return e;
    memcpy(bayer, frame.data(), 2 * n);
    memcpy(box, cells.data(), 2 * cells.size());
    e.weights = GLBCE_makeWeightTable(table, H, W, 8, kBox);
    // The frame parameters the nodes give: 33333 us, f/2.8, strengths 64.
    ob.o.exposureTimeUs = 33333, ob.o.fNumber = 0, ob.o.gainCondition = 1;
    ob.o.fBoost = ob.o.fCompress = 64;
    ob.o.localOffsetStrength = ob.o.localGainStrength = 64;
    ob.o.applyOption = 0;
    ob.o.fBoxcar = box;
    ob.o.outToneTable = tone;
    ob.o.localMode = globalMode;
    GLBCE_run(&ob.o);
    ob.o.fInBayer = ob.o.fOutBayer = bayer;
    ob.o.frameWeightTable = table;
    ob.o.localMode = localMode;
    GLBCE_run(&ob.o);
    e.out.assign(bayer, bayer + n);
    VKMM_OSAL_Free(table), VKMM_OSAL_Free(bayer), VKMM_OSAL_Free(box), VKMM_OSAL_Free(tone);
    return e;
}

double mean_of(const std::vector<uint16_t>& f, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) s += f[size_t(y) * W + size_t(x)];
    return s / double((x1 - x0) * (y1 - y0));
}

TEST(GlbcePicture, BacklitSubjectLiftedChartKeptOffUntouched) {
    const double tint[4] = {0.9, 1.0, 1.0, 0.8};
    // A subject at 4 % of full scale before a background at 70 %.
    auto subject = [](int x, int y) { return std::abs(x - W / 2) < W / 5 && y > H / 3; };
    const auto backlit = render([&](int x, int y, int ch) { return (subject(x, y) ? 0.04 : 0.70) * tint[ch]; });
    // An evenly lit chart: 6 x 4 patches from 5 % to 90 % in three tints.
    auto patch = [](int x, int y) { return (y * 4 / H) * 6 + (x * 6 / W); };
    const double chartTint[3][4] = {{1.0, 0.8, 0.8, 0.6}, {0.7, 1.0, 1.0, 0.7}, {0.6, 0.8, 0.8, 1.0}};
    const auto chart = render([&](int x, int y, int ch) {
        const int p = patch(x, y);
        return (0.05 + 0.85 * p / 23.0) * chartTint[p % 3][ch];
    });
    Enhanced lifted, kept, off;
    auto r = on_board(
        [&] {
            interrupts();
            lifted = enhance(backlit);
            kept = enhance(chart);
            off = enhance(backlit, 2, 2);
        },
        true);
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    ASSERT_EQ(lifted.weights, 0);
    ASSERT_EQ(lifted.out.size(), backlit.size());
    ASSERT_EQ(kept.out.size(), chart.size());
    // The subject's inner part and a band of background above it, away from
    // the edge between them.
    const int sx0 = W / 2 - W / 5 + 32, sx1 = W / 2 + W / 5 - 32, sy0 = H / 3 + 32, sy1 = H - 16;
    const double s0 = mean_of(backlit, sx0, sy0, sx1, sy1), s1 = mean_of(lifted.out, sx0, sy0, sx1, sy1);
    const double b0 = mean_of(backlit, 16, 16, W - 16, H / 3 - 32), b1 = mean_of(lifted.out, 16, 16, W - 16, H / 3 - 32);
    RecordProperty("subject_gain", std::to_string(s1 / s0));
    RecordProperty("background_gain", std::to_string(b1 / b0));
    EXPECT_GE(s1, 1.5 * s0) << "subject " << s0 << " -> " << s1;
    EXPECT_NEAR(b1 / b0, 1.0, 0.1) << "background " << b0 << " -> " << b1;
    EXPECT_LE(*std::max_element(lifted.out.begin(), lifted.out.end()), 3800);
    double worst = 0;
    for (int p = 0; p < 24; ++p) {
        const int x0 = (p % 6) * W / 6 + 24, x1 = (p % 6 + 1) * W / 6 - 24;
        const int y0 = (p / 6) * H / 4 + 24, y1 = (p / 6 + 1) * H / 4 - 24;
        const double m0 = mean_of(chart, x0, y0, x1, y1), m1 = mean_of(kept.out, x0, y0, x1, y1);
        EXPECT_NEAR(m1 / m0, 1.0, 0.1) << "patch " << p << ": " << m0 << " -> " << m1;
        worst = std::max(worst, std::abs(m1 / m0 - 1.0));
    }
    RecordProperty("chart_worst_change", std::to_string(worst));
    EXPECT_TRUE(off.out == backlit) << "the enhancement off changes the frame";
}

}  // namespace

