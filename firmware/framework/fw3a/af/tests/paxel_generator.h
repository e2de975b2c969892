// Test-side paxel generator: per-paxel focus curves that peak at chosen
// lens positions with chosen widths, noise, green sums and scene changes.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "af_search.h"

namespace aftest {

struct PaxelGenerator {
    uint32_t across = 15, down = 15;
    std::vector<double> peak;   // per paxel: lens position of the sharpest focus
    std::vector<double> width;  // per paxel: half width of the curve (lens units)
    std::vector<double> height; // per paxel: focus-value sum at the peak
    double floor = 2000;        // focus-value sum far from the peak
    double noise = 0;           // relative noise of each sum
    uint32_t green = 40000;     // green sum of every paxel
    std::mt19937 rng{7};

    PaxelGenerator(uint32_t a = 15, uint32_t d = 15, double p = 400, double w = 150, double h = 60000)
        : across(a), down(d), peak(a * d, p), width(a * d, w), height(a * d, h) {}

    // The paxels of a rectangle of the grid peak at `p`.
    void set_peak(uint32_t col0, uint32_t row0, uint32_t cols, uint32_t rows, double p, double h) {
        for (uint32_t r = row0; r < row0 + rows; ++r)
            for (uint32_t c = col0; c < col0 + cols; ++c) peak[r * across + c] = p, height[r * across + c] = h;
    }

    std::vector<AffwPaxel> frame(int32_t lens) {
        std::vector<AffwPaxel> out(across * down);
        std::normal_distribution<double> n(0.0, 1.0);
        for (uint32_t i = 0; i < out.size(); ++i) {
            double d = (lens - peak[i]) / width[i];
            double v = floor + (height[i] - floor) * std::exp(-d * d);
            double v2 = floor + (height[i] - floor) * std::exp(-d * d * 2);
            if (noise > 0) v *= 1 + noise * n(rng), v2 *= 1 + noise * n(rng);
            out[i].fv_sum_1 = uint32_t(std::max(0.0, v));
            out[i].fv_sum_2 = uint32_t(std::max(0.0, v2));
            out[i].green_sum = green;
        }
        return out;
    }
};

}  // namespace aftest
