// The temporal filter's result by the stated arithmetic, for the tests
// of the coprocessor programmes and of whole frames: per luma sample the
// difference |X - R|, plus the chroma difference of its Cb, Cr pair
// weighted by the table's two header bytes (rounded, shift 4) on the chroma
// line it lies under, clipped to 31, indexes the 32-entry weight table; the
// sample becomes X + (w (R - X) + 128) / 256 (floored, the difference held
// as 8 bits signed) within 8 bits. A chroma sample takes the weight of its
// pair's first luma sample on the chroma line's first luma line.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "msp_vnf.h"

namespace tnfref {

struct Block {
    int w = 0, lumaLines = 0;         // luma lines; chroma lines are half
    std::vector<uint8_t> y, c;        // w bytes a line each
    uint8_t Y(int l, int x) const { return y[size_t(l * w + x)]; }
    uint8_t C(int l, int x) const { return c[size_t(l * w + x)]; }
};

inline std::vector<int> weights(const MSP_VNF_TNF_PARAM& t) {
    std::vector<int> v;
    for (int i = 0; i < 32; ++i)
        v.push_back(t.usRampLength && i < t.usRampLength ? t.usMaxWeight - (i * t.usMaxWeight) / t.usRampLength : 0);
    return v;
}

// The filtered block by the stated arithmetic.
inline Block expected(const Block& X, const Block& R, const MSP_VNF_TNF_PARAM& t) {
    const std::vector<int> wt = weights(t);
    const int cbW = t.usTnfCtl2 & 0xFF, crW = t.usTnfCtl1 & 0xFF;
    Block out = X;
    std::vector<int> w(size_t(X.w) * X.lumaLines);
    auto blend = [](int x, int r, int wgt) {
        const int d = int(int8_t(uint8_t(r - x)));  // the difference as the filter holds it, 8 bits signed
        const int v = x + ((wgt * d + 128) >> 8);
        return uint8_t(std::clamp(v, 0, 255));
    };
    for (int l = 0; l < X.lumaLines; ++l)
        for (int x = 0; x < X.w; ++x) {
            const int cl = l / 2, p = x / 2;
            const int dCb = std::abs(int(X.C(cl, 2 * p)) - int(R.C(cl, 2 * p)));
            const int dCr = std::abs(int(X.C(cl, 2 * p + 1)) - int(R.C(cl, 2 * p + 1)));
            const int dc = (cbW * dCb + crW * dCr + 8) >> 4;
            const int idx = std::min(31, std::abs(int(X.Y(l, x)) - int(R.Y(l, x))) + dc);
            w[size_t(l * X.w + x)] = wt[size_t(idx)];
            out.y[size_t(l * X.w + x)] = blend(X.Y(l, x), R.Y(l, x), wt[size_t(idx)]);
        }
    for (int cl = 0; cl < X.lumaLines / 2; ++cl)
        for (int x = 0; x < X.w; ++x)
            out.c[size_t(cl * X.w + x)] = blend(X.C(cl, x), R.C(cl, x), w[size_t(2 * cl * X.w + (x & ~1))]);
    return out;
}

}  // namespace tnfref
