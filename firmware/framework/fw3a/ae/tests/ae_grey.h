// For tests that judge exposure on a scene: the total exposure at which the
// exposure plug-in's measurement of a uniform grey reaches ratio 256
// against the target its tuning gives at that brightness (the fixed target,
// or the brightness-to-target model's target for that exposure and level).
#pragma once
#include <stdint.h>

#include "ae_fw.h"

namespace ae_test {

// codesPerUs: the grey's raw codes above black per microsecond of exposure
// at unity gain in R, G and B (10-bit codes, as the scene publishes them);
// black: the black level in codes; gains: the white-balance gains in use
// (8 fractional bits) for R, G, B, unity when null; the grid the statistics
// come in: paxels across and down and cells summed per paxel (the
// measurement's sums, and so its rounding, depend on them; the grid is
// centre-weighted by the tuning). Returns exposure time x gain with 8
// fractional bits (256 x t: t microseconds at unity gain); 0 when no
// exposure up to 2^22 us reaches the target.
uint32_t ae_grey_total(const AeTuning& tuning, const double codesPerUs[3], double black,
                       const uint32_t gains[3] = nullptr, uint32_t hCount = 16, uint32_t vCount = 32,
                       uint32_t cells = 16);

// The plug-in's luminance level (1 to 255) of a uniform grey exposed for
// `index` microseconds at unity gain, and the ratio (8 fractional bits) of
// the tuning's target to it.
void ae_grey_level(const AeTuning& tuning, const double codesPerUs[3], double black, const uint32_t gains[3],
                   uint32_t hCount, uint32_t vCount, uint32_t cells, uint32_t index, uint32_t* level,
                   uint32_t* ratio);

}  // namespace ae_test
