// What the anti-flicker end-to-end tests share: the H3A AE/AWB records of
// a frame the scene model rendered, as the ISP sums them.
#pragma once
#include <string.h>

#include <vector>

#include "afd.h"
#include "camera/scene.h"

namespace afd_test {

// `cols` x 32 windows over a frame `width` pixels wide, each window 2
// pixels wide and `rowLines` lines high (its cells of 2 x 2 in the order
// R, Gr, Gb, B), summed above the black level; a cell with a saturated
// pixel is left out, and the record's word at 8 counts the cells summed.
inline std::vector<uint16_t> h3a(const sim::isp::RawFrame& f, uint32_t width, uint32_t cols, uint32_t rowLines) {
    constexpr uint32_t kBlack = sim::camera::Scene::kBlack;
    std::vector<uint16_t> r(size_t(AFD_ROWS) * cols * 10, 0);
    for (uint32_t j = 0; j < AFD_ROWS; ++j)
        for (uint32_t i = 0; i < cols; ++i) {
            uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
            for (uint32_t dy = 0; dy < rowLines; dy += 2) {
                uint32_t x = 2 * i, y = j * rowLines + dy;
                uint32_t p[4] = {f.pixels[y * width + x], f.pixels[y * width + x + 1], f.pixels[(y + 1) * width + x],
                                 f.pixels[(y + 1) * width + x + 1]};
                if (p[0] > 1023 || p[1] > 1023 || p[2] > 1023 || p[3] > 1023) continue;
                for (int k = 0; k < 4; ++k) sum[k] += p[k] > kBlack ? p[k] - kBlack : 0;
                ++n;
            }
            uint16_t* o = &r[10 * (j * cols + i)];
            for (int k = 0; k < 4; ++k) o[k] = uint16_t(sum[k]);
            memcpy(o + 8, &n, 4);
        }
    return r;
}

}  // namespace afd_test
