// The grey total: the plug-in's own measurement and target of a uniform
// grey paxel, searched over the exposure index.
#include "ae_grey.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ae_test {

// Builds a synthetic frame and a zeroed library context from the tuning alone, runs the real
// ae_calc on them once and derives the ratio from the target it used. No instance is needed. The
// weighting and the choice of target are repeated here, so they must follow the plug-in when it
// changes.
void ae_grey_level(const AeTuning& t, const double codesPerUs[3], double black, const uint32_t gains[3],
                   uint32_t hCount, uint32_t vCount, uint32_t cells, uint32_t index, uint32_t* level,
                   uint32_t* ratio) {
    static const uint32_t kUnity[3] = {256, 256, 256};
    if (!gains) gains = kUnity;
    // The grid of like paxels, weighted as the centre-weighted metering
    // weights them.
    uint32_t n = std::min<uint32_t>(hCount * vCount, AE_MAX_PAXELS);
    std::vector<uint16_t> paxels(size_t(n) * 4, 0);
    std::vector<uint8_t> weights(n, uint8_t(t.backgroundWeight));
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // Codes saturate at 1023, as 10-bit data does. The sum over the cells is held to 16
            // bits, which matters from 65 cells on: 1023 x 65 is 66495.
            double v = std::min(1023.0, std::floor(black + codesPerUs[c] * index));
            paxels[4 * i + c] = uint16_t(std::min(65535.0, v * cells));
        }
    uint32_t D = t.centreDivisor ? t.centreDivisor : 1;
    // The divisor is kept between 1 and the smaller count, so the centre has at least one paxel.
    // With 16 x 32 and divisor 2 the centre is 8 x 16, from column 4 and row 8.
    D = std::min(D, std::min(hCount, vCount));
    if (D == 0) D = 1;
    uint32_t cw = hCount / D, ch = vCount / D;
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t k = 0; k < cw; ++k) {
            uint32_t i = (r + (vCount - ch) / 2) * hCount + (hCount - cw) / 2 + k;
            if (i < n) weights[i] = uint8_t(t.centreWeight);
        }
    AeLibContext* x = new AeLibContext;
    memset(x, 0, sizeof *x);
    x->target = uint16_t(t.limits.target > 254 ? 255 : t.limits.target);
    const uint32_t* m = t.targetModel;
    x->darkTarget = m[AE_TM_DARK];
    x->normalTarget = m[AE_TM_NORMAL];
    x->brightTarget = m[AE_TM_BRIGHT];
    x->brightFull = m[AE_TM_BRIGHT_FULL];
    x->brightStart = m[AE_TM_BRIGHT_START];
    x->darkStart = m[AE_TM_DARK_START];
    x->darkFull = m[AE_TM_DARK_FULL];
    // The model needs its flag and seven nonzero parameters; otherwise the fixed target applies.
    bool model = t.flags[AE_FLAG_TARGET_MODEL] && std::all_of(m, m + 7, [](uint32_t v) { return v != 0; });
    x->targetMode = model ? 1 : 0;
    x->regionCols = uint16_t(hCount);
    x->regionRows = uint16_t(vCount);
    x->redGain = uint16_t(gains[0]);
    x->greenGain = uint16_t(gains[1]);
    x->blueGain = uint16_t(gains[2]);
    x->currExposure = index;
    x->currGain = 256;
    x->brightThreshold = t.flash[AE_FL_BRIGHT_TARGET];
    AeMeasureInput in = {paxels.data(), weights.data(), uint16_t(cells), uint16_t(hCount), uint16_t(vCount)};
    uint32_t lvl = 1, total = 0, conv = 0;
    ae_calc(x, &in, &lvl, &total, &conv);
    // Read only after ae_calc, which sets targetInUse for this exposure and level. Target 64 at
    // level 32 gives ratio 512.
    uint32_t target = model ? x->targetInUse : x->target;
    *level = lvl;
    *ratio = target * 256 / lvl;
    delete x;
}

uint32_t ae_grey_total(const AeTuning& t, const double codesPerUs[3], double black, const uint32_t gains[3],
                       uint32_t hCount, uint32_t vCount, uint32_t cells) {
    // The ratio falls as the exposure grows (the level rises and the target
    // does not): the smallest index whose ratio is at most 256.
    uint32_t lo = 1, hi = 1u << 22, level = 0, ratio = 0;
    // The upper end is tried first. Only if it reaches the target may the search assume that hi
    // fulfils the condition.
    ae_grey_level(t, codesPerUs, black, gains, hCount, vCount, cells, hi, &level, &ratio);
    if (ratio > 256) return 0;
    // hi keeps a ratio of at most 256 and the values below lo do not, so both meet at the smallest
    // index after at most 22 halvings.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        ae_grey_level(t, codesPerUs, black, gains, hCount, vCount, cells, mid, &level, &ratio);
        if (ratio <= 256) hi = mid;
        else lo = mid + 1;
    }
    // At most 2^22 x 256 = 2^30, so the total fits 32 bits.
    return lo * 256;
}

}  // namespace ae_test
