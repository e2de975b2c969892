// Frames of one colour for the capture nodes' histogram tests: every R cell
// of the sensor's R, Gr, Gb, B arrangement holds one value, every G cell
// another, every B cell a third, so the frame is one colour after the
// demosaic. With the IPIPE's stages at their reset values (unit white
// balance, identity matrices, no gamma, full-range BT.601 luma of the
// 10-bit samples) every pixel of the ISP's histogram lands in the bin of
// that colour's luma; with the colour pattern a cell off the R cells are
// taken for green and the luma spreads over other bins.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "camera/isp_model.h"

namespace colour_cells {

struct Colour {
    const char* what;
    uint16_t r, g, b;
};
inline void PrintTo(const Colour& c, std::ostream* os) { *os << c.what; }

// The cases both nodes are tried with.
inline const Colour kColours[] = {{"red", 800, 400, 200}, {"blue", 200, 600, 900}};
inline std::string name_of(const ::testing::TestParamInfo<Colour>& i) { return i.param.what; }

inline sim::isp::RawFrame frame_of(const Colour& c, uint32_t W, uint32_t H) {
    sim::isp::RawFrame f;
    f.width = W, f.height = H;
    f.pixels.resize(size_t(W) * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t k = (y & 1) * 2 + (x & 1);
            f.pixels[size_t(y) * W + x] = k == 0 ? c.r : k == 3 ? c.b : c.g;
        }
    return f;
}

// Every pixel of the 256-bin histogram in the bin of the colour's luma.
inline void expect_all_in_its_luma_bin(const std::vector<uint32_t>& bins, const Colour& c) {
    ASSERT_EQ(bins.size(), 256u);
    const uint32_t luma = std::min<uint32_t>((77u * c.r + 150u * c.g + 29u * c.b + 512u) >> 10, 255u);
    uint64_t all = 0;
    std::string spread;
    for (uint32_t i = 0; i < 256; ++i) {
        all += bins[i];
        if (bins[i] && i != luma) spread += " " + std::to_string(i) + ":" + std::to_string(bins[i]);
    }
    ASSERT_GT(all, 0u) << "no histogram of the capture";
    EXPECT_EQ(bins[luma], all) << "luma " << luma << "; pixels in other bins:" << spread;
}

}  // namespace colour_cells
