// Exposure-value arithmetic: a table of tenths of an EV step, and a base-2
// logarithm from a fixed-point polynomial.
#include "fw3a_ev.h"

extern "C" {

namespace {
// 256 x 2^(i / 10), rounded; the last is 477 (477.7 truncated), as every
// tuning of the exposure plug-in was made against it.
const uint16_t kEvSteps[10] = {256, 274, 294, 315, 338, 362, 388, 416, 446, 477};
constexpr int32_t kLowest = -8 * 65536;
}  // namespace

uint32_t fw3a_ev_x10_to_linear_q8(int32_t v) {
    if (v >= 240) return 0xFFFFFFFFu;
    if (v < -90) return 0;  // the factor has shifted out long before
    uint32_t f = 256;
    while (v < 0) {
        f >>= 1;
        v += 10;
    }
    while (v >= 10) {
        f <<= 1;
        v -= 10;
    }
    return uint32_t((uint64_t(kEvSteps[v]) * f) >> 8);
}

int32_t fw3a_log2_ratio_q16(uint32_t a, uint32_t b) {
    if (b == 0) return 0x7FFFFFFF;
    // The ratio with 8 fractional bits, taken in 64 bits so that no a wraps.
    uint64_t r64 = (uint64_t(a) << 8) / b;
    uint32_t r = r64 > 0xFFFF ? 0xFFFFu : uint32_t(r64);
    if (r == 0) return kLowest;  // a / b below 1/256, a = 0 included
    int32_t top = 31 - __builtin_clz(r);
    int32_t e = top - 8;
    if (e > 0) r >>= e;
    if (e < 0) r <<= -e;
    int32_t x = int32_t(r) - 256;
    int32_t x2 = (x * x) >> 8, x3 = (x * x2) >> 8, x4 = (x * x3) >> 8, x5 = (x4 * x) >> 8;
    int32_t s = 738 * x - (5791 * x2) / 16 + 211 * x3 - (3145 * x4) / 32 + ((1483 * x5) >> 6);
    return e * 65536 + s / 2;
}

int32_t fw3a_log2_ratio_x10(uint32_t a, uint32_t b) {
    int32_t l = fw3a_log2_ratio_q16(a, b);
    // 10 x L in 32 bits; the 0x7FFFFFFF of a zero divisor wraps to -10 and
    // rounds to 0.
    int32_t t = int32_t(uint32_t(l) * 10u);
    if (l < 0) return (t - 32768) / 65536;
    return int32_t(uint32_t(t) + 32768u) >> 16;
}

int32_t fw3a_iso_to_ev_x10(uint32_t iso) {
    int32_t l = fw3a_log2_ratio_q16(iso, 100);
    // The shift keeps the sign: sensitivities below 100 give negative tenths.
    return int32_t(uint32_t(l) * 10u + 0x8000u) >> 16;
}

uint16_t fw3a_ev_x10_to_iso(uint32_t base, int32_t v) {
    return uint16_t((uint64_t(base) * fw3a_ev_x10_to_linear_q8(v)) >> 8);
}

}  // extern "C"
