// Measures of the stereo pair's two views, shared by the stereo board tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace camera_board {

// The horizontal shift d (view pixels, -24 to 24) that best lays row y of
// the right view over the left one, right(x + d) against left(x) for x in
// [x0, x1), over lines y - 2 to y + 2 of views `width` pixels wide: the
// parallax of what that row crosses.
inline int parallax(const uint8_t* left, const uint8_t* right, uint32_t width, int y, int x0, int x1) {
    int best = 0;
    long bestCost = -1;
    for (int d = -24; d <= 24; ++d) {
        long cost = 0;
        for (int v = y - 2; v <= y + 2; ++v)
            for (int x = x0; x < x1; ++x)
                cost += std::abs(int(left[size_t(v) * width + x]) - int(right[size_t(v) * width + x + d]));
        if (bestCost < 0 || cost < bestCost) bestCost = cost, best = d;
    }
    return best;
}

}  // namespace camera_board
