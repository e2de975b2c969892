// The grey total: the plug-in's own measurement and target of a uniform
// grey paxel, searched over the exposure index.
#include "ae_grey.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ae_test {

void ae_grey_level(const AeTuning& t, const double codesPerUs[3], double black, const uint32_t gains[3],
                   uint32_t index, uint32_t* level, uint32_t* ratio) {
    static const uint32_t kUnity[3] = {256, 256, 256};
    if (!gains) gains = kUnity;
    // One paxel of 16 cells, as the H3A engine sums it.
    const uint32_t cells = 16;
    std::vector<uint16_t> paxel(4, 0);
    for (int c = 0; c < 3; ++c) {
        double v = std::min(1023.0, std::floor(black + codesPerUs[c] * index));
        paxel[c] = uint16_t(v * cells);
    }
    uint8_t weight = 1;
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
    bool model = t.flags[AE_FLAG_TARGET_MODEL] && std::all_of(m, m + 7, [](uint32_t v) { return v != 0; });
    x->targetMode = model ? 1 : 0;
    x->regionCols = x->regionRows = 1;
    x->redGain = uint16_t(gains[0]);
    x->greenGain = uint16_t(gains[1]);
    x->blueGain = uint16_t(gains[2]);
    x->currExposure = index;
    x->currGain = 256;
    x->brightThreshold = t.flash[AE_FL_BRIGHT_TARGET];
    AeMeasureInput in = {paxel.data(), &weight, uint16_t(cells), 1, 1};
    uint32_t lvl = 1, total = 0, conv = 0;
    ae_calc(x, &in, &lvl, &total, &conv);
    uint32_t target = model ? x->targetInUse : x->target;
    *level = lvl;
    *ratio = target * 256 / lvl;
    delete x;
}

uint32_t ae_grey_total(const AeTuning& t, const double codesPerUs[3], double black, const uint32_t gains[3]) {
    // The ratio falls as the exposure grows (the level rises and the target
    // does not): the smallest index whose ratio is at most 256.
    uint32_t lo = 1, hi = 1u << 22, level = 0, ratio = 0;
    ae_grey_level(t, codesPerUs, black, gains, hi, &level, &ratio);
    if (ratio > 256) return 0;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        ae_grey_level(t, codesPerUs, black, gains, mid, &level, &ratio);
        if (ratio <= 256) hi = mid;
        else lo = mid + 1;
    }
    return lo * 256;
}

}  // namespace ae_test
