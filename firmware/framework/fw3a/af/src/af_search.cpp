// The focus search library: set-up, collection, steps and evaluation, and
// the per-frame entry with its scene monitor for the continuous modes.
#include "af_search.h"

#include <string.h>

namespace {

constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

uint32_t sat32(uint64_t v) { return v > kMaxU32 ? kMaxU32 : uint32_t(v); }

bool zone_type(const AfSearchInstance* in) {
    return in->search_type == AF_SEARCH_TYPE_MRS_ZS || in->search_type == AF_SEARCH_TYPE_GS_ZS;
}
bool continuous(const AfSearchInstance* in) { return in->mode == 7 || in->mode == 8; }
uint32_t paxel_count(const AfSearchInstance* in) { return uint32_t(in->paxels_across) * in->paxels_down; }

// The evaluation's current sample: the last one stored.
int32_t eval_sample(const AfSearchInstance* in) {
    return in->sample_count >= AF_SEARCH_MAX_SAMPLES ? AF_SEARCH_MAX_SAMPLES - 1 : in->sample_count;
}

// Parabola vertex through samples k-1, k, k+1 of `row`.
int32_t vertex(const AfSearchInstance* in, const uint32_t* row, int32_t k) {
    int64_t x0 = in->positions[k - 1], x1 = in->positions[k], x2 = in->positions[k + 1];
    int64_t f0 = row[k - 1], f1 = row[k], f2 = row[k + 1];
    int64_t num = f0 * (x1 * x1 - x2 * x2) + f1 * (x2 * x2 - x0 * x0) + f2 * (x0 * x0 - x1 * x1);
    int64_t den = f0 * (x1 - x2) + f1 * (x2 - x0) + f2 * (x0 - x1);
    if (den == 0) return int32_t(x1);
    return int32_t((num / den) >> 1);
}

int32_t limit_to_range(const AfSearchInstance* in, int32_t v) {
    int32_t lo = in->s.start < in->s.end ? in->s.start : in->s.end;
    int32_t hi = in->s.start < in->s.end ? in->s.end : in->s.start;
    return v > hi ? hi : v < lo ? lo : v;
}

// ((f - before) x 1000 / f) x ((f - after) x 1000 / f) / 1000, 64-bit.
uint32_t drop_product(const uint32_t* row, int32_t k, int32_t n) {
    uint32_t f = row[k];
    if (f == 0) return 0;
    uint32_t before = row[0], after = row[k];
    for (int32_t j = 0; j <= k; ++j)
        if (row[j] != 0 && row[j] < before) before = row[j];
    for (int32_t j = k; j <= n; ++j)
        if (row[j] != 0 && row[j] < after) after = row[j];
    uint64_t a = (uint64_t(f - before) * 1000u) / f;
    uint64_t b = (uint64_t(f - after) * 1000u) / f;
    return sat32(a * b / 1000u);
}

uint32_t ratio_of(uint32_t max, uint32_t min) {
    return max == 0 ? 0 : uint32_t((uint64_t(max - min) * 100u) / max);
}

}  // namespace

extern "C" {

uint32_t af_search_get_mem_size(void) { return uint32_t(sizeof(AfSearchInstance)); }

int32_t af_search_configure(AfSearchInstance* instance, AfSearchConfig* config) {
    if (!instance || !config) return 1;
    // The tables hold 225 paxels: a larger grid is refused.
    if (uint32_t(config->paxels_across) * config->paxels_down > AF_SEARCH_MAX_PAXELS) return 1;
    AfSearchInitParams p{config};
    af_search_init(instance, &p);
    config->output = &instance->output;
    return 0;
}

int32_t af_search_percent_to_position(const AfSearchInstance* in, int32_t percent) {
    const int32_t* t = in->lens.positions;
    if (percent == 0) return t[0];
    if (percent > 100 || percent < 0) return 0;
    if (percent == 100) return t[AF_SEARCH_POSITIONS - 1];
    int32_t i = percent / 4;
    return t[i] + (t[i + 1] - t[i]) * (percent - 4 * i) / 4;
}

void af_search_init(AfSearchInstance* in, const AfSearchInitParams* params) {
    const AfSearchConfig* c = params->config;
    memset(in, 0, sizeof *in);
    AfSearchState& s = in->s;
    in->search_type = c->search_type;
    s.set = zone_type(in) ? 1 : 0;
    const int set = s.set;
    in->lens = c->lens;
    in->sensor = c->sensor;
    in->params = c->params;
    in->history_length = in->params.scene_history[set] > AF_SEARCH_MAX_HISTORY ? AF_SEARCH_MAX_HISTORY
                                                                               : in->params.scene_history[set];
    in->output.fv1 = &in->fv1[0][0];
    in->output.fv2 = &in->fv2[0][0];
    in->output.green = &in->green[0][0];
    in->output.positions = in->positions;
    in->mode = c->mode;
    in->zone_weights = c->zone_weights;
    in->manual_percent = c->manual_percent;
    in->paxels_across = c->paxels_across;
    in->paxels_down = c->paxels_down;

    const AffwModeRange& row = in->lens.rows[in->mode < 10 ? in->mode : 0];
    int32_t range = in->lens.macro - in->lens.infinity;
    int32_t nearPos = af_search_percent_to_position(in, row.near_percent) + (int32_t(row.near_margin) * range) / 256;
    if (nearPos > in->lens.max_pos) nearPos = in->lens.max_pos;
    int32_t farPos = af_search_percent_to_position(in, row.far_percent) - (range * int32_t(row.far_margin)) / 256;
    if (farPos < in->lens.min_pos) farPos = in->lens.min_pos;
    s.start = farPos;
    s.end = nearPos;
    if (in->mode == AF_MODE_MANUAL) s.start = s.end = int32_t(in->manual_percent) * range / 100 + in->lens.infinity;
    s.home = af_search_percent_to_position(in, row.home_percent);
    s.span = s.start > s.end ? s.start - s.end : s.end - s.start;
    in->scene_state = 1;

    // Zone weights to byte weights, each paxel taking its zone's.
    static const uint8_t kByte[4] = {0, 127, 127, 255};
    uint32_t cols = in->paxels_across > 3 ? in->paxels_across : 3;
    uint32_t rows = in->paxels_down > 3 ? in->paxels_down : 3;
    auto zone = [](uint32_t v, uint32_t n) -> uint32_t {
        if (n % 3 != 0 && n / 3 < v && v <= 2 * n / 3) return 1;
        uint32_t z = v / (n / 3);
        return z > 2 ? 2 : z;
    };
    for (uint32_t p = 0; p < paxel_count(in); ++p) {
        uint32_t zr = zone(p / cols, rows), zc = zone(p % cols, cols);
        in->paxel_weight[p] = kByte[(in->zone_weights >> (2 * (zr * 3 + zc))) & 3u];
    }

    s.interpolate = in->search_type == AF_SEARCH_TYPE_GS || in->search_type == AF_SEARCH_TYPE_GS_ZS ? 0 : 1;
    const AfSearchParams& q = in->params;
    s.drop_percent = q.drop_percent[set];
    s.drop_count_limit = q.drop_count_limit[set];
    s.rise_percent = q.rise_percent[set];
    s.no_rise_limit = q.no_rise_limit[set];
    s.min_contrast_percent = q.min_contrast_percent[set];
    s.min_drop_product = q.min_drop_product[set];
    s.rank_key = q.rank_key[set];
    s.rank_order = q.rank_order[set];

    int32_t div = q.coarse_step_div[set] ? q.coarse_step_div[set] : 1;
    int32_t swdiv = q.switch_point_div[set] ? q.switch_point_div[set] : 1;
    s.coarse_step = int16_t(s.span / div);
    s.fine_step = int16_t(s.coarse_step * int32_t(q.fine_step_percent[set]) / 100);
    s.big_step = int16_t(int32_t(q.big_step_mult[set]) * s.coarse_step);
    s.step_dec = int16_t(s.coarse_step * int32_t(q.step_dec_percent[set]) / 100);
    s.switch_point = s.span / swdiv;
    if (!s.interpolate) s.coarse_step = s.fine_step = s.big_step = int16_t(s.span / 39 + 1);
    af_search_start(in);
}

void af_search_start(AfSearchInstance* in) {
    AfSearchState& s = in->s;
    s.direction = s.end < s.start ? -1 : 1;
    s.step = s.coarse_step;
    memset(in->window_valid, 1, sizeof in->window_valid);
    in->output.home = s.home;
    in->output.move_kind = AF_MOVE2POS;
    in->output.target = s.start;
    in->output.finished = 0;
}

void af_search_collect(AfSearchInstance* in, const AfSearchFrameInput* input) {
    const int32_t n = in->sample_count;
    const uint32_t N = paxel_count(in);
    const uint32_t k = in->params.fv_shift[in->s.set];
    const uint32_t pixels = input->paxel_pixels ? input->paxel_pixels : 1;
    auto square = [k](uint32_t v) -> uint32_t {
        uint64_t x = k >= 32 ? 0 : (v >> k);
        return sat32(x * x);  // saturates at 0xFFFFFFFF
    };
    for (uint32_t p = 0; p < N; ++p) {
        const AffwPaxel& x = input->paxels[p];
        in->fv1[p][n] = square(x.fv_sum_1);
        in->fv2[p][n] = square(x.fv_sum_2);
        in->green[p][n] = x.green_sum / pixels;
    }
    for (uint32_t w = 0; w < in->window_count; ++w) {
        uint64_t a = 0, b = 0, g = 0;
        for (uint32_t i = 0; i < AF_SEARCH_MAX_PAXELS && in->window_paxels[w][i] >= 0; ++i) {
            uint32_t p = uint32_t(in->window_paxels[w][i]);
            a += in->fv1[p][n];
            b += in->fv2[p][n];
            g += in->green[p][n];
        }
        in->fv1[AF_SEARCH_WINDOW_ROW + w][n] = sat32(a);
        in->fv2[AF_SEARCH_WINDOW_ROW + w][n] = sat32(b);
        in->green[AF_SEARCH_WINDOW_ROW + w][n] = sat32(g);
    }
    if (!zone_type(in) && !continuous(in)) {
        for (uint32_t p = 0; p < N; ++p) {
            uint64_t wgt = in->paxel_weight[p];
            in->fv1[p][n] = uint32_t(uint64_t(in->fv1[p][n]) * wgt / 255u);
            in->fv2[p][n] = uint32_t(uint64_t(in->fv2[p][n]) * wgt / 255u);
            in->green[p][n] = uint32_t(uint64_t(in->green[p][n]) * wgt / 255u);
        }
    } else if (zone_type(in)) {
        af_search_smooth_paxels(in);
    }
}

void af_search_smooth_paxels(AfSearchInstance* in) {
    const int32_t n = in->sample_count;
    const int32_t cx = in->paxels_across, cy = in->paxels_down;
    const uint32_t N = paxel_count(in);
    uint32_t (*tables[3])[AF_SEARCH_MAX_SAMPLES] = {in->fv1, in->fv2, in->green};
    for (int t = 0; t < 3; ++t)
        for (uint32_t p = 0; p < N; ++p) in->scratch[t][p] = tables[t][p][n];
    for (int32_t r = 0; r < cy; ++r)
        for (int32_t c = 0; c < cx; ++c) {
            uint64_t sum[3] = {0, 0, 0};
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc) {
                    int32_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || rr >= cy) rr = r;  // edge replication
                    if (cc < 0 || cc >= cx) cc = c;
                    for (int t = 0; t < 3; ++t) sum[t] += in->scratch[t][rr * cx + cc];
                }
            uint32_t p = uint32_t(r * cx + c);
            tables[0][p][n] = sat32(sum[0] / 9 * N);
            tables[1][p][n] = sat32(sum[1] / 9 * N);
            tables[2][p][n] = uint32_t(sum[2] / 9);
        }
}

int32_t af_search_track_peak(AfSearchInstance* in) {
    AfSearchState& s = in->s;
    const int32_t n = in->sample_count;
    const uint32_t N = paxel_count(in);
    const int32_t pos = in->current_position;
    if (n == 0) {
        s.step = s.coarse_step;
        s.done = 0;
        s.failure = 0;
    }
    uint64_t sum1 = 0, sum2 = 0, sumg = 0;
    uint32_t weighted = 0;
    for (uint32_t p = 0; p < N; ++p) {
        sum1 += in->fv1[p][n];
        sum2 += in->fv2[p][n];
        sumg += in->green[p][n];
        weighted += in->paxel_weight[p] != 0;
    }
    in->fv1[N][n] = weighted ? sat32(sum1 / weighted) : 0;
    in->fv2[N][n] = weighted ? sat32(sum2 / weighted) : 0;
    in->green[N][n] = sat32(sumg);
    const uint32_t G = in->fv1[N][n];
    auto W = [&](uint32_t w, int32_t j) { return in->fv1[AF_SEARCH_WINDOW_ROW + w][j]; };

    if (!s.first_sample) {
        in->maximum[0] = in->minimum[0] = G;
        in->global_peak_sample = uint16_t(n);
        for (uint32_t w = 0; w < in->window_count; ++w) {
            in->maximum[1 + w] = in->minimum[1 + w] = W(w, n);
            in->window_peak_position[w] = pos;
            in->window_peak_sample[w] = uint16_t(n);
        }
        s.first_sample = 1;
    }
    if (G > in->maximum[0]) {
        in->maximum[0] = G;
        in->global_peak_sample = uint16_t(n);
    }
    if (G < in->minimum[0]) in->minimum[0] = G;
    for (uint32_t w = 0; w < in->window_count; ++w) {
        uint32_t v = W(w, n);
        if (v > in->maximum[1 + w]) {
            in->maximum[1 + w] = v;
            in->window_peak_sample[w] = uint16_t(n);
            in->window_peak_position[w] = pos;
        }
        if (v < in->minimum[1 + w]) in->minimum[1 + w] = v;
    }

    uint32_t V = G;
    if (zone_type(in)) {
        V = 0;
        for (uint32_t w = 0; w < in->window_count; ++w)
            if (W(w, n) > V) V = W(w, n);
    }
    if (n == 0) s.previous = s.best = V;
    s.value = V;

    auto finer = [&] {
        s.step -= s.step_dec;
        if (s.step < s.fine_step) s.step = s.fine_step;
    };
    if (V == 0 || s.previous == 0) {
        s.step = s.big_step;
        s.no_rise_count = 0;
        s.rising = 0;
    } else if (n < 2 || int64_t(V) >= int64_t(s.best) - int64_t(uint64_t(s.best) * s.drop_percent / 100)) {
        if (int64_t(V) - int64_t(s.previous) > int64_t(s.previous / 100) * int64_t(s.rise_percent)) {
            finer();
            s.rising = 1;
            s.no_rise_count = 0;
        } else if (int64_t(V) - int64_t(s.previous) < 1 || s.rising != 1) {
            if (++s.no_rise_count >= s.no_rise_limit) {
                s.step = s.coarse_step;
                s.rising = 0;
            }
        } else {
            finer();
            s.no_rise_count = 0;
        }
    } else {
        s.step = s.big_step;
        s.rising = 0;
        ++s.no_rise_count;
    }

    if (zone_type(in)) {
        bool all = true;
        for (uint32_t w = 0; w < in->window_count; ++w) {
            bool dropped = false;
            if (in->window_valid[w] && n >= 1 && W(w, n) < W(w, n - 1)) {
                uint32_t mx = in->maximum[1 + w];
                if (int64_t(W(w, n)) < int64_t(mx) - int64_t(mx / 100) * int64_t(s.drop_percent))
                    ++in->window_drop_count[w];
                dropped = in->window_drop_count[w] >= s.drop_count_limit;
            }
            all = all && dropped;
        }
        if (all) s.done = 1;
    } else if (V < s.previous) {
        uint32_t mx = in->maximum[0];
        if (int64_t(V) < int64_t(mx) - int64_t(mx / 100) * int64_t(s.drop_percent)) ++in->global_drop_count;
        if (in->global_drop_count >= s.drop_count_limit) s.done = 1;
    }
    s.previous = V;
    if (V > s.best) s.best = V;
    return s.interpolate && s.done ? 0 : 1;
}

void af_search_check_contrast(AfSearchInstance* in) {
    in->ratio[0] = ratio_of(in->maximum[0], in->minimum[0]);
    if (in->ratio[0] < in->s.min_contrast_percent) {
        in->s.failure = 1;
        in->s.done = 1;
    }
}

void af_search_eval_peak_drop(AfSearchInstance* in) {
    AfSearchState& s = in->s;
    const int32_t n = eval_sample(in);
    const int32_t k = in->global_peak_sample;
    const uint32_t N = paxel_count(in);
    if (k == 0 || k >= n) {
        s.target = int32_t(int16_t(in->positions[k]));
        // Still rising at the end of the range: no peak inside it.
        if (s.end_tracked && k == n) s.failure = 1;
    } else {
        const uint32_t* G = in->fv1[N];
        uint64_t r = uint64_t(in->ratio[0]) * drop_product(G, k, n);
        in->ratio[0] = sat32(r);
        if (in->ratio[0] < s.min_drop_product) s.failure = 1;
        s.target = limit_to_range(in, vertex(in, G, k));
    }
    in->output.paxel_list[0] = int16_t(N);
    in->output.paxel_list[1] = -1;
}

void af_search_sort_windows(AfSearchInstance* in) {
    const uint32_t count = in->window_count;
    for (uint32_t w = 0; w < count; ++w) {
        in->rank[0][w] = uint32_t(in->window_peak_position[w]);
        in->rank[1][w] = w;
        in->rank[2][w] = in->window_peak_sample[w];
        in->rank[3][w] = in->ratio[1 + w];
    }
    const uint8_t key = in->s.rank_key, order = in->s.rank_order;
    if (key > 3 || order > 1) return;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j) {
            uint32_t a = in->rank[key][i], b = in->rank[key][j];
            if ((order == 0 && a < b) || (order == 1 && a > b))
                for (int r = 0; r < 4; ++r) {
                    uint32_t t = in->rank[r][i];
                    in->rank[r][i] = in->rank[r][j];
                    in->rank[r][j] = t;
                }
        }
}

void af_search_interpolate_peak(AfSearchInstance* in) {
    const int32_t n = eval_sample(in);
    for (uint32_t i = 0; i < in->window_count; ++i) {
        uint32_t w = in->rank[1][i];
        int32_t k = int32_t(in->rank[2][i]);
        if (k >= 1 && k <= 39 && in->s.interpolate && k != n && k < n)
            in->interpolated[i] = limit_to_range(in, vertex(in, in->fv1[AF_SEARCH_WINDOW_ROW + w], k));
        else
            in->interpolated[i] = in->positions[k];
    }
}

void af_search_choose_window(AfSearchInstance* in) {
    int32_t best = -1;
    int16_t bestPeak = 0;
    for (uint32_t i = 0; i < in->window_count; ++i) {
        uint32_t w = in->rank[1][i];
        int16_t peak = int16_t(in->interpolated[i]);
        if (!in->window_valid[w] || peak <= 0) continue;
        if (best < 0 || peak > bestPeak) {
            best = int32_t(i);
            bestPeak = peak;
        }
    }
    if (best < 0) {
        af_search_eval_peak_drop(in);
        return;
    }
    in->s.target = int32_t(uint16_t(bestPeak));
    const int16_t* list = in->window_paxels[in->rank[1][best]];
    for (uint32_t i = 0; i < AF_SEARCH_MAX_PAXELS; ++i) {
        in->output.paxel_list[i] = list[i];
        if (list[i] < 0) break;
    }
}

void af_search_step(AfSearchInstance* in) {
    AfSearchState& s = in->s;
    if (s.ended) return;
    const int32_t pos = in->current_position;
    bool reached = s.direction > 0 ? pos >= s.end : pos <= s.end;
    const bool stored = in->sample_count < AF_SEARCH_MAX_SAMPLES;
    // A sample taken at the end of the range counts like every other: a
    // peak just before the end is found by the drop after it. The search
    // ends with it whatever the tracking says; a curve whose maximum is this
    // last sample is still rising at the end and is not a peak (below).
    s.end_tracked = 0;
    if (stored && reached) {
        af_search_track_peak(in);
        s.end_tracked = 1;
    } else if (stored && af_search_track_peak(in) == 1) {
        int32_t step = s.step;
        if (s.direction > 0 && pos + step > s.end) step = s.end - pos;
        if (s.direction < 0 && pos - step < s.end) step = pos - s.end;
        in->output.move_kind = AF_MOTOR_MOVE;
        // A search whose end lies below its start moves the lens downwards.
        in->output.target = s.direction > 0 ? step : -step;
        return;
    }
    const int32_t n = eval_sample(in);
    if (!zone_type(in)) {
        af_search_check_contrast(in);
        af_search_eval_peak_drop(in);
    } else {
        bool any = false;
        for (uint32_t w = 0; w < in->window_count; ++w) {
            in->ratio[1 + w] = ratio_of(in->maximum[1 + w], in->minimum[1 + w]);
            if (in->ratio[1 + w] < s.min_contrast_percent) in->window_valid[w] = 0;
            any = any || in->window_valid[w];
        }
        if (!any) af_search_check_contrast(in);
        for (uint32_t w = 0; w < in->window_count; ++w) {
            int32_t k = in->window_peak_sample[w];
            // A window still rising at the end of the range has no peak.
            if (s.end_tracked && k == n) in->window_valid[w] = 0;
            if (k == 0 || k >= n) continue;
            in->ratio[1 + w] = sat32(uint64_t(in->ratio[1 + w]) * drop_product(in->fv1[AF_SEARCH_WINDOW_ROW + w], k, n));
            if (in->ratio[1 + w] < s.min_drop_product) in->window_valid[w] = 0;
        }
        af_search_sort_windows(in);
        af_search_interpolate_peak(in);
        af_search_choose_window(in);
    }
    in->scene_state = 3;
    if (s.start == s.end) {
        s.target = s.end;
        s.failure = 0;
    }
    if (!continuous(in)) in->output.finished = 1;
    in->output.success = 1;
    in->output.move_kind = AF_MOVE2POS;
    in->output.target = s.target;
    if (s.failure) {
        in->output.success = 0;
        in->output.move_kind = AF_MOVE2POS_ALT;
        in->output.target = s.home;
        in->output.paxel_list[0] = -1;
    }
    s.ended = 1;
}

uint32_t af_search_window_paxels(const AfSearchRect* win, uint16_t across, uint16_t down, int16_t* list) {
    int32_t t = win->top, l = win->left, w = win->width, h = win->height;
    const int32_t cx = across, cy = down;
    if (cx <= 0 || cy <= 0) {
        list[0] = -1;
        return 0;
    }
    auto fit = [](int32_t& o, int32_t& len) {
        if (o < 0) len += o;
        if (o + len >= 256) len = 255 - o;
        len = len < 0 ? 0 : len > 255 ? 255 : len;
        o = o < 0 ? 0 : o > 255 ? 255 : o;
    };
    fit(t, h);
    fit(l, w);
    const int32_t qx = 255 / cx > 0 ? 255 / cx : 1, qy = 255 / cy > 0 ? 255 / cy : 1;
    int32_t row = (t + (h >> 1)) / qy, col = (l + (w >> 1)) / qx;
    // A centre on the grid's far edge belongs to its last row or column.
    if (row >= cy) row = cy - 1;
    if (col >= cx) col = cx - 1;
    const int32_t m = cx * row + col;
    int32_t r = (h + qy - 1) / qy;
    if (m / cx + (r >> 1) > cy) --r;
    if (m / cx < (r >> 1)) --r;
    int32_t nn = (w + qx - 1) / qx;
    if (m % cx + (nn >> 1) > cx) --nn;
    if (m % cx < (nn >> 1)) --nn;
    if (r < 0) r = 0;
    if (nn < 0) nn = 0;
    int32_t f = m - cx * (r >> 1) - (nn >> 1);
    if (f >= 0 && m % cx < f % cx) ++f;
    uint32_t count = 0;
    auto put = [&](int32_t p) {
        // Only paxels of the grid; at most 225 entries.
        if (p >= 0 && p < cx * cy && count < AF_SEARCH_MAX_PAXELS) list[count++] = int16_t(p);
    };
    if (r == 0 && nn == 0) put(f);
    else if (r == 0) for (int32_t j = 0; j < nn; ++j) put(f + j);
    else
        for (int32_t i = 0; i < r; ++i)
            for (int32_t j = 0; j < (nn ? nn : 1); ++j) put(f + cx * i + j);
    if (count < AF_SEARCH_MAX_PAXELS) list[count] = -1;
    return count;
}

void af_search_frame(AfSearchInstance* in, const AfSearchFrameInput* input) {
    AfSearchState& s = in->s;
    const uint32_t N = paxel_count(in);
    if (continuous(in)) {
        const uint32_t depth = in->history_length ? in->history_length : 1;
        const uint32_t pixels = input->paxel_pixels ? input->paxel_pixels : 1;
        const uint32_t threshold = in->params.scene_threshold[s.set];
        auto change = [&](uint32_t slot, uint32_t p) {
            uint32_t a = input->paxels[p].green_sum, b = in->history[slot][p].green_sum;
            return (a > b ? a - b : b - a) / pixels;
        };
        if (in->scene_state == 0) in->scene_state = 1;
        if (in->scene_state == 1) s.settle = 0;
        if (in->scene_state == 2) {
            in->scene_state = 0;
            for (uint32_t k = 0; k < depth; ++k)
                for (uint32_t p = 0; p < N; ++p)
                    if (change(k, p) > threshold / 10) {
                        in->output.move_kind = AF_NONE;
                        in->scene_state = 2;
                        break;
                    }
            if (in->scene_state == 0) {
                // A stable scene: a new search from the start position.
                in->sample_count = 0;
                in->current_position = 0;
                in->global_drop_count = 0;
                in->global_peak_sample = 0;
                memset(in->window_drop_count, 0, sizeof in->window_drop_count);
                memset(in->window_peak_sample, 0, sizeof in->window_peak_sample);
                memset(in->window_peak_position, 0, sizeof in->window_peak_position);
                s.done = s.failure = s.first_sample = s.ended = s.end_tracked = 0;
                memset(in->window_valid, 1, sizeof in->window_valid);
                in->output.move_kind = AF_MOVE2POS;
                in->output.target = s.start;
            }
        } else if (in->scene_state == 3) {
            in->output.move_kind = AF_NONE;
            if (s.settle <= in->params.scene_frames[s.set]) {
                ++s.settle;
            } else {
                uint32_t slot = uint32_t(in->sample_count) % depth;
                for (uint32_t p = 0; p < N; ++p)
                    if (change(slot, p) > threshold) {
                        in->scene_state = 2;
                        break;
                    }
            }
        }
        uint32_t store = (uint32_t(in->sample_count) % depth + 1) % depth;
        for (uint32_t p = 0; p < N; ++p) in->history[store][p] = input->paxels[p];
        if (in->scene_state == 0) return;
        if (in->scene_state == 2 || in->scene_state == 3) {
            ++in->sample_count;
            return;
        }
    }

    const int32_t n = in->sample_count;
    if (n < AF_SEARCH_MAX_SAMPLES) {
        in->current_position = input->lens_position;
        in->positions[n] = input->lens_position;
    }
    if (n == 0) {
        const AfSearchParams& q = in->params;
        const int set = s.set;
        if (input->analog_gain >= q.hg_threshold[set]) {
            s.drop_percent = q.hg_drop_percent[set];
            s.drop_count_limit = q.hg_drop_count_limit[set];
            s.rise_percent = q.hg_rise_percent[set];
            s.no_rise_limit = q.hg_no_rise_limit[set];
            s.min_contrast_percent = q.hg_min_contrast_percent[set];
            s.min_drop_product = q.hg_min_drop_product[set];
            in->params.reserved4[set] = q.reserved5[set];
        }
        if (input->window_count >= 36) {
            in->window_count = 0;
            in->search_type = AF_SEARCH_TYPE_MRS;
        } else {
            in->window_count = input->window_count;
            for (uint32_t w = 0; w < in->window_count; ++w)
                af_search_window_paxels(&input->windows[w], in->paxels_across, in->paxels_down, in->window_paxels[w]);
        }
    }
    // Past the switch point the steps take their after-switch values (the
    // sweeps keep their uniform step).
    if (!s.switched && s.interpolate && s.switch_point <= in->current_position) {
        const AfSearchParams& q = in->params;
        const int set = s.set;
        int32_t div = q.coarse_step_div[set] ? q.coarse_step_div[set] : 1;
        s.coarse_step = int16_t(s.span / div);
        s.fine_step = int16_t(s.coarse_step * int32_t(q.fine_step_percent_after[set]) / 100);
        s.big_step = int16_t(int32_t(q.big_step_mult_after[set]) * s.coarse_step);
        s.step_dec = int16_t(s.coarse_step * int32_t(q.step_dec_percent_after[set]) / 100);
        s.switched = 1;
    }
    if (n < AF_SEARCH_MAX_SAMPLES) af_search_collect(in, input);
    af_search_step(in);
    if (in->sample_count < 0x7FFFFFFF) ++in->sample_count;
}

int32_t af_search_process(AfSearchInstance* instance, const AfSearchFrameInput* input) {
    if (!instance || !input || !input->paxels) return 1;
    instance->input = *input;
    af_search_frame(instance, &instance->input);
    return 0;
}

}  // extern "C"
