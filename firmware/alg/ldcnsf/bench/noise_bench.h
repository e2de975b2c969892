// What the benches of the lens-distortion and video-noise-filter providers
// share: the frames per second of one timed frame, and the textured noisy
// 4:2:0 frame they run.
#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

namespace noise_bench {

// One frame's rate from its start (host time).
inline double fps_since(std::chrono::steady_clock::time_point t) {
    return 1000.0 / std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A textured 4:2:0 frame (stride S) with Gaussian noise of deviation
// `sigma` on its luma, and on its chroma too when `noisyChroma`.
inline void fill(uint8_t* y, uint8_t* c, uint32_t W, uint32_t H, uint32_t S, uint32_t seed, double sigma,
                 bool noisyChroma) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    auto clip = [](double v) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); };
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t x = 0; x < W; ++x) y[r * S + x] = clip(128 + 50 * std::sin(x * 0.21) * std::cos(r * 0.17) + n(rng));
    for (uint32_t r = 0; r < H / 2; ++r)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t base = x % 2 ? 110 + r % 40 : 140 - x % 60;
            c[r * S + x] = noisyChroma ? clip(base + n(rng)) : uint8_t(base);
        }
}

}  // namespace noise_bench
