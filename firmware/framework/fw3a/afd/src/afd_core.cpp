// The flicker detection core: four luma grids taken at forced exposures,
// brightness-matched differences summed into row profiles, a fixed-point
// radix-2 transform of each profile, and a vote on the 100 Hz and 120 Hz
// bins against the high-frequency floor.
#include <math.h>
#include <string.h>

#include <type_traits>

#include "afd.h"

extern "C" {

}  // extern "C"

namespace {

struct SineTable {
    int32_t v[AFD_SINE_SIZE];
    constexpr SineTable() : v() {
        for (uint32_t i = 0; i < AFD_SINE_SIZE; ++i)
            v[i] = int32_t(32767.0 * __builtin_sin(2.0 * 3.14159265358979323846 * double(i) / double(AFD_SINE_SIZE)));
    }
};
constexpr SineTable kSine;
constexpr int64_t kPowerLimit = (int64_t(1) << 30) - 1;

// Every 33rd entry of the 1024-point Hamming table
// trunc(32767 x (0.54 - 0.46 x cos(2 pi x 33 r / 1024))).
constexpr int32_t kWindow[AFD_ROWS] = {2621,  2929,  3840,  5317,  7300,  9708,  12442, 15391, 18433, 21446, 24305,
                                       26894, 29107, 30854, 32063, 32685, 32694, 32090, 30899, 29167, 26967, 24388,
                                       21535, 18526, 15482, 12529, 9787,  7368,  5370,  3877,  2948,  2621};

int32_t signed_max3(const uint32_t* P, uint32_t b, uint32_t size) {
    // Only bins inside the spectrum are read.
    int32_t best = INT32_MIN;
    bool any = false;
    for (int32_t d = -1; d <= 1; ++d) {
        int64_t i = int64_t(b) + d;
        if (i < 0 || i >= int64_t(size)) continue;
        int32_t v = int32_t(P[i]);
        if (!any || v > best) best = v;
        any = true;
    }
    return any ? best : 0;
}

int64_t grid_sum(const int32_t g[AFD_ROWS][AFD_COLS]) {
    int64_t s = 0;
    for (uint32_t r = 0; r < AFD_ROWS; ++r)
        for (uint32_t c = 0; c < AFD_COLS; ++c) s += g[r][c];
    return s;
}

void match(int32_t g[AFD_ROWS][AFD_COLS], int64_t to, int64_t from) {
    for (uint32_t r = 0; r < AFD_ROWS; ++r)
        for (uint32_t c = 0; c < AFD_COLS; ++c) g[r][c] = int32_t(int64_t(g[r][c]) * to / from);
}

void profiles(const int32_t a[AFD_ROWS][AFD_COLS], const int32_t b[AFD_ROWS][AFD_COLS], int32_t p, int32_t* out) {
    // out: whole width, left (0-4), middle (5-9), right (10-15).
    for (uint32_t r = 0; r < AFD_ROWS; ++r) {
        int32_t whole = 0, left = 0, middle = 0, right = 0;
        for (uint32_t c = 0; c < AFD_COLS; ++c) {
            int32_t d = int32_t(uint32_t(b[r][c] - a[r][c]) << 12) / p;
            whole += d;
            if (c <= 4) left += d;
            else if (c <= 9) middle += d;
            else right += d;
        }
        out[0 * AFD_ROWS + r] = whole;
        out[1 * AFD_ROWS + r] = left;
        out[2 * AFD_ROWS + r] = middle;
        out[3 * AFD_ROWS + r] = right;
    }
}

// Transforms the four profiles of one pair and votes on their spectra.
void pair_votes(AfdDetectState* s, const int32_t* prof, uint32_t& v50, uint32_t& v60) {
    uint32_t n = 1u << s->order;
    for (uint32_t q = 0; q < 4; ++q) {
        memset(s->re, 0, sizeof s->re);
        memset(s->im, 0, sizeof s->im);
        for (uint32_t r = 0; r < AFD_ROWS; ++r)
            s->re[r] = int32_t((int64_t(s->window[r]) * prof[q * AFD_ROWS + r]) >> 15);
        afd_core_fft(s->re, s->im, s->order);
        // The whole spectrum: the upper half mirrors the lower one, so a
        // 120 Hz bin at n/2 is defined.
        // Held below 2^30, so that the vote's doubling and its signed
        // comparisons see the real order of the powers.
        for (uint32_t i = 0; i < n; ++i) {
            int64_t p = int64_t(s->re[i]) * s->re[i] + int64_t(s->im[i]) * s->im[i];
            s->power[q][i] = p > kPowerLimit ? uint32_t(kPowerLimit) : uint32_t(p);
        }
    }
    for (uint32_t q = 0; q < 4; ++q) {
        uint32_t a = 0, b = 0;
        int32_t peak, floor;
        uint32_t theta = q == 0 ? s->threshold : s->threshold / 3;
        (s->unscaled ? afd_core_peak_vote_stereo : afd_core_peak_vote)(s->power[q], s->bin100, s->bin120, n / 2, &a,
                                                                         &b, &peak, &floor, s->w, theta);
        v50 += a;
        v60 += b;
    }
}

}  // namespace

extern "C" {

const int32_t afd_sine_table[AFD_SINE_SIZE] = {
#define AFD_SINE_ROW(i) kSine.v[i], kSine.v[i + 1], kSine.v[i + 2], kSine.v[i + 3]
#define AFD_SINE_16(i) AFD_SINE_ROW(i), AFD_SINE_ROW(i + 4), AFD_SINE_ROW(i + 8), AFD_SINE_ROW(i + 12)
#define AFD_SINE_64(i) AFD_SINE_16(i), AFD_SINE_16(i + 16), AFD_SINE_16(i + 32), AFD_SINE_16(i + 48)
#define AFD_SINE_256(i) AFD_SINE_64(i), AFD_SINE_64(i + 64), AFD_SINE_64(i + 128), AFD_SINE_64(i + 192)
    AFD_SINE_256(0), AFD_SINE_256(256), AFD_SINE_256(512), AFD_SINE_256(768)};
const int32_t afd_window_table[AFD_ROWS] = {
    kWindow[0],  kWindow[1],  kWindow[2],  kWindow[3],  kWindow[4],  kWindow[5],  kWindow[6],  kWindow[7],
    kWindow[8],  kWindow[9],  kWindow[10], kWindow[11], kWindow[12], kWindow[13], kWindow[14], kWindow[15],
    kWindow[16], kWindow[17], kWindow[18], kWindow[19], kWindow[20], kWindow[21], kWindow[22], kWindow[23],
    kWindow[24], kWindow[25], kWindow[26], kWindow[27], kWindow[28], kWindow[29], kWindow[30], kWindow[31]};

// The product is taken in 64 bits: a banded frame's profiles reach well
// above the 2^17 at which a 32-bit product of a twiddle would wrap.
int32_t afd_core_mul_q15(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 15); }

int32_t afd_core_setup(AfdDetectState* s, uint32_t lineDuration, uint32_t rowPitch, uint32_t threshold) {
    if (!s) return 1;
    s->threshold = threshold;
    if (lineDuration == 0 || rowPitch == 0) return 1;
    uint64_t product = uint64_t(lineDuration) * rowPitch;
    uint32_t R = product > 100000000u ? 0 : uint32_t(100000000u / product);
    memcpy(s->window, kWindow, sizeof s->window);
    memset(s->grids, 0, sizeof s->grids);
    s->order = 0;
    if (R < 240) return 1;
    uint32_t n = 4, k = 2;
    while (R / 5 > n) {
        n <<= 1;
        ++k;
    }
    if (n > AFD_FFT_MAX) {
        n = AFD_FFT_MAX;
        k = 8;
    }
    s->order = k;
    s->w = n / 128 ? n / 128 : 1;
    s->rowRate = R;
    s->freqStep = R * 10 / n;
    s->bin100 = (n * 1000 / R + 5) / 10;
    s->bin120 = (n * 1200 / R + 5) / 10;
    return 0;
}

uint8_t afd_core_run(AfdDetectState* s, const uint16_t* grid, uint32_t pixels, uint32_t mode) {
    if (!s) return 0;
    if (mode != 1) {
        if (!grid) return 1;
        memmove(s->grids[0], s->grids[1], 3 * sizeof s->grids[0]);
        for (uint32_t r = 0; r < AFD_ROWS; ++r)
            for (uint32_t c = 0; c < AFD_COLS; ++c) {
                const uint16_t* cell = grid + 4 * (r * AFD_COLS + c);
                s->grids[3][r][c] = int32_t((9798u * cell[0] + 19235u * cell[1] + 3736u * cell[2]) >> 15);
            }
        return 1;
    }
    // A decide without an accepted set-up, on an unlit grid or with no
    // pixel count reads nothing and stays undecided.
    if (s->order == 0 || pixels == 0) return 0;
    int64_t S2 = grid_sum(s->grids[2]), S3 = grid_sum(s->grids[3]);
    int64_t S0 = grid_sum(s->grids[0]), S1 = grid_sum(s->grids[1]);
    if (S3 == 0 || S1 == 0) return 0;
    match(s->grids[3], S2, S3);
    match(s->grids[1], S0, S1);
    int32_t p = int32_t(pixels > 0x7FFFFFFFu ? 0x7FFFFFFFu : pixels);
    profiles(s->grids[0], s->grids[1], p, &s->profiles[0][0]);
    profiles(s->grids[2], s->grids[3], p, &s->profiles[4][0]);
    uint32_t v50 = 0, v60 = 0;
    pair_votes(s, &s->profiles[0][0], v50, v60);
    pair_votes(s, &s->profiles[4][0], v50, v60);
    if (v50 == 0 && v60 == 0) return 0;
    if (v60 < v50) return 2;
    if (v60 > v50) return 3;
    return 0;
}

}  // extern "C"

namespace {

// The vote of both builds. The one-camera build brings the peaks and the
// floor down by 256 once one of them reaches 2^24; the two-camera build
// votes on them as they are, its products in 64 bits.
template <bool Scale>
void peak_vote(const uint32_t* P, uint32_t b1, uint32_t b2, uint32_t h, uint32_t* vote50, uint32_t* vote60,
               int32_t* peak, int32_t* floor, uint32_t w, uint32_t threshold) {
    using V = std::conditional_t<Scale, int32_t, int64_t>;
    *vote50 = 0;
    *vote60 = 0;
    *peak = 0;
    *floor = 0;
    uint32_t size = 2 * h;  // the computed spectrum
    V p1 = signed_max3(P, b1, size);
    V p2 = signed_max3(P, b2, size);
    uint32_t mu = 0;
    for (uint32_t i = b2 + 11; i < h; ++i)
        if (P[i] > mu) mu = P[i];
    V m = V(mu);
    if (w == 0) return;
    auto times_w = [w](V v) -> V {
        if constexpr (Scale) return int32_t(uint32_t(v) * w);
        else return v * int64_t(w);
    };
    p1 = times_w(p1);
    p2 = times_w(p2);
    m = times_w(m);
    V theta = V(threshold);
    if (theta > p1 && theta > p2) return;
    V c1 = b1 < size ? V(P[b1]) : 0;
    V c2 = b2 < size ? V(P[b2]) : 0;
    if (p2 < p1) p2 = times_w(c2);
    else if (p2 == p1) return;
    else p1 = times_w(c1);
    if (p1 == 0 || p2 == 0) return;
    if constexpr (Scale) {
        const int32_t big = 1 << 24;
        if (p1 >= big || p2 >= big || m >= big) {
            p1 /= 256;
            p2 /= 256;
            m /= 256;
        }
        if (p1 == 0 || p2 == 0) return;
    }
    // In 64 bits: 250 x a peak just below 2^24 does not fit 32.
    int64_t r12 = 250 * int64_t(p1) / p2;
    int64_t r21 = 250 * int64_t(p2) / p1;
    if (r12 <= 256 && r21 <= 256) return;
    int64_t f = 45 * int64_t(m) / 10;
    auto clip = [](V v) { return int32_t(v > V(INT32_MAX) ? INT32_MAX : v); };
    if (p2 > p1 && p2 > f) {
        *vote60 = 1;
        *peak = clip(p2);
        *floor = clip(m);
    } else if (p2 <= p1 && p1 > f) {
        *vote50 = 1;
        *peak = clip(p1);
        *floor = clip(m);
    }
}

}  // namespace

extern "C" {

void afd_core_peak_vote(const uint32_t* P, uint32_t b1, uint32_t b2, uint32_t h, uint32_t* vote50, uint32_t* vote60,
                        int32_t* peak, int32_t* floor, uint32_t w, uint32_t threshold) {
    peak_vote<true>(P, b1, b2, h, vote50, vote60, peak, floor, w, threshold);
}

void afd_core_peak_vote_stereo(const uint32_t* P, uint32_t b1, uint32_t b2, uint32_t h, uint32_t* vote50,
                               uint32_t* vote60, int32_t* peak, int32_t* floor, uint32_t w, uint32_t threshold) {
    peak_vote<false>(P, b1, b2, h, vote50, vote60, peak, floor, w, threshold);
}

int32_t afd_core_fft(int32_t* re, int32_t* im, uint32_t k) {
    if (k > 10) return -1;
    uint32_t n = 1u << k;
    // Bit-reversal permutation.
    for (uint32_t i = 1, j = 0; i < n; ++i) {
        uint32_t bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        if (i < j) {
            int32_t t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    for (uint32_t L = 1; L < n; L <<= 1) {
        for (uint32_t m = 0; m < L; ++m) {
            uint32_t t = m * 512 / L;
            int32_t wr = afd_sine_table[t + 256] >> 1;
            int32_t wi = (-afd_sine_table[t]) >> 1;
            for (uint32_t i = m; i < n; i += 2 * L) {
                uint32_t j = i + L;
                int32_t vr = afd_core_mul_q15(wr, re[j]) - afd_core_mul_q15(wi, im[j]);
                int32_t vi = afd_core_mul_q15(wi, re[j]) + afd_core_mul_q15(wr, im[j]);
                int32_t ur = re[i] >> 1, ui = im[i] >> 1;
                re[j] = ur - vr;
                im[j] = ui - vi;
                re[i] = ur + vr;
                im[i] = ui + vi;
            }
        }
    }
    return 0;
}

}  // extern "C"
