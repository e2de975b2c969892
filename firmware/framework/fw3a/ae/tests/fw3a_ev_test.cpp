// Exposure-value arithmetic against its table of values and against the
// logarithm and power computed in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "fw3a_ev.h"

namespace {

TEST(Fw3aEv, LinearFactors) {
    // 239 is 23 whole stops and 9 tenths: 256 * 2^0.9 is 477 without its fraction, shifted left by
    // 23. At 240 the result would be 2^32, so it saturates. At -80 it is 256 / 256 = 1, and
    // anything lower gives 0.
    const struct {
        int32_t v;
        uint32_t want;
    } rows[] = {{-10, 128}, {0, 256}, {5, 362}, {10, 512}, {239, 477u << 23}, {240, 0xFFFFFFFFu},
                {1000, 0xFFFFFFFFu}, {235, 362u << 23}, {-80, 1}, {-81, 0}, {-90, 0}, {INT32_MIN, 0}};
    for (auto& r : rows) EXPECT_EQ(fw3a_ev_x10_to_linear_q8(r.v), r.want) << r.v;
    for (int32_t v = -80; v < 240; ++v) {
        double exact = 256.0 * std::pow(2.0, v / 10.0);
        double got = fw3a_ev_x10_to_linear_q8(v);
        // One unit allows for the lost fraction where results are small; above 100 the one per
        // cent is the wider limit.
        EXPECT_LE(std::fabs(got - exact), std::max(1.0, exact * 0.01)) << v;
    }
}

// Ratios are limited to about 8 stops either way: 1/1000 is nearly -10 stops but gives -8 * 65536
// = -524288, as does a zero numerator. The upper limit, 524097, is just under 8 * 65536 and still
// rounds to 80 tenths.
TEST(Fw3aEv, Logarithms) {
    const struct {
        uint32_t a, b;
        int32_t q16, x10;
    } rows[] = {{512, 256, 65536, 10},        {256, 256, 0, 0},           {128, 256, -65536, -10},
                {1, 256, -524288, -80},       {65535, 1, 524097, 80},     {300, 256, 15007, 2},
                {200, 256, -23342, -4},       {0, 256, -524288, -80},     {1, 1000, -524288, -80},
                // a of 2^24 and more: the ratio is taken in 64 bits and limited.
                {1u << 24, 1u << 16, 524097, 80}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
                {65536u * 256, 256, 524097, 80}};
    for (auto& r : rows) {
        if (r.a == 300 || r.a == 200) {
            // Only the tenths are fixed; the Q16 value is held to the precision below.
            EXPECT_NEAR(fw3a_log2_ratio_q16(r.a, r.b), r.q16, 400) << r.a << "/" << r.b;
        } else {
            EXPECT_EQ(fw3a_log2_ratio_q16(r.a, r.b), r.q16) << r.a << "/" << r.b;
        }
        EXPECT_EQ(fw3a_log2_ratio_x10(r.a, r.b), r.x10) << r.a << "/" << r.b;
    }
    // A zero divisor gives the largest int32_t in Q16 but 0 in tenths, even for 0/0, so one result
    // cannot be scaled from the other.
    for (uint32_t a : {0u, 1u, 256u, 70000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(fw3a_log2_ratio_q16(a, 0), 0x7FFFFFFF);
        EXPECT_EQ(fw3a_log2_ratio_x10(a, 0), 0);
    }
}

TEST(Fw3aEv, LogarithmPrecisionOverTheRange) {
    for (uint32_t b : {1u, 7u, 100u, 256u, 1000u}) {
        // Stopping at a ratio of 255 keeps clear of the upper limit, where the exact logarithm
        // would no longer apply.
        for (uint32_t a = b; a <= 255 * b; a += (b > 7 ? b / 7 : 1)) {
            double exact = std::log2(double(a) / b);
            EXPECT_NEAR(fw3a_log2_ratio_q16(a, b), 65536.0 * exact, 400.0) << a << "/" << b;
            // Half a tenth is rounding; the Q16 tolerance of 400 adds only about 0.06.
            EXPECT_NEAR(fw3a_log2_ratio_x10(a, b), 10.0 * exact, 0.6) << a << "/" << b;
        }
    }
}

// The rows are whole doublings or halvings of 100, so the way back is exact: 1600 is 4 stops, 40
// tenths, and 100 * 2^4 is 1600.
TEST(Fw3aEv, IsoMapping) {
    const struct {
        uint32_t iso;
        int32_t ev;
        uint16_t back;
    } rows[] = {{100, 0, 100}, {200, 10, 200}, {400, 20, 400}, {800, 30, 800}, {50, -10, 50}, {1600, 40, 1600}};
    for (auto& r : rows) {
        EXPECT_EQ(fw3a_iso_to_ev_x10(r.iso), r.ev) << r.iso;
        EXPECT_EQ(fw3a_ev_x10_to_iso(100, r.ev), r.back) << r.iso;
    }
}

}  // namespace
