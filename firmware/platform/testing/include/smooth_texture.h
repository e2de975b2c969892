// A band-limited random texture for picture tests: uniform noise smoothed by
// three passes of a box filter of the given radius each way, stretched to
// the full 0..255 range. The same seed and radius give the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace fwtest {

inline std::vector<uint8_t> smooth_texture(int w, int h, uint32_t seed, int radius) {
    std::mt19937 rng(seed);
    std::vector<float> a(size_t(w) * h), b(a.size());
    for (float& v : a) v = float(rng() % 256);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            float acc = 0;
            for (int x = -radius; x <= radius; ++x) acc += a[size_t(y) * w + std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                b[size_t(y) * w + x] = acc / float(2 * radius + 1);
                acc += a[size_t(y) * w + std::min(x + radius + 1, w - 1)] - a[size_t(y) * w + std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int y = -radius; y <= radius; ++y) acc += b[size_t(std::clamp(y, 0, h - 1)) * w + x];
            for (int y = 0; y < h; ++y) {
                a[size_t(y) * w + x] = acc / float(2 * radius + 1);
                acc += b[size_t(std::min(y + radius + 1, h - 1)) * w + x] - b[size_t(std::max(y - radius, 0)) * w + x];
            }
        }
    }
    float lo = 1e9f, hi = -1e9f;
    for (float v : a) lo = std::min(lo, v), hi = std::max(hi, v);
    std::vector<uint8_t> px(a.size());
    for (size_t i = 0; i < a.size(); ++i) px[i] = uint8_t(std::lround((a[i] - lo) * 255.f / (hi - lo)));
    return px;
}

}  // namespace fwtest
