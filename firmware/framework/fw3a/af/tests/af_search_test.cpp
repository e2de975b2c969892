// The focus search library against its configuration, hand-made sample
// tables and synthetic focus curves from the paxel generator.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "af_fw_af.h"
#include "af_search.h"
#include "paxel_generator.h"

namespace {

using aftest::PaxelGenerator;

// The search configuration the plug-in builds from the built-in tuning.
AfSearchConfig builtin_config(uint8_t mode, uint8_t type) {
    AffwAfTuning t;
    affw_dcc_default_af(&t);
    AfSearchConfig c;
    memset(&c, 0, sizeof c);
    c.mode = mode;
    c.zone_weights = 0x3FFFF;
    c.manual_percent = 50;
    c.lens.min_pos = t.lens_min;
    c.lens.max_pos = t.lens_max;
    c.lens.infinity = t.infinity;
    c.lens.macro = t.macro;
    for (uint32_t i = 0; i < t.mode_ranges_count; ++i) c.lens.rows[i] = t.mode_ranges[i];
    for (uint32_t i = 0; i < t.positions_count; ++i) c.lens.positions[i] = t.positions[i];
    affw_copy_prm_data(&c.params, &t.params);
    c.search_type = type;
    c.paxels_across = 15;
    c.paxels_down = 15;
    return c;
}

struct Lib {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[af_search_get_mem_size()]};
    AfSearchInstance* in = reinterpret_cast<AfSearchInstance*>(mem.get());
    AfSearchConfig cfg;
    explicit Lib(const AfSearchConfig& c) : cfg(c) { EXPECT_EQ(af_search_configure(in, &cfg), 0); }
    const AfSearchOutput& out() const { return *cfg.output; }
    void frame(int32_t lens, const std::vector<AffwPaxel>& px, const std::vector<AfSearchRect>& wins = {},
               uint32_t gain = 0) {
        AfSearchFrameInput f;
        memset(&f, 0, sizeof f);
        f.lens_position = lens;
        f.paxels = px.data();
        f.window_count = uint16_t(wins.size());
        for (size_t i = 0; i < wins.size() && i < 35; ++i) f.windows[i] = wins[i];
        f.paxel_pixels = 100;
        f.analog_gain = gain;
        ASSERT_EQ(af_search_process(in, &f), 0);
    }
};

// Drives a search as the plug-in does: the lens goes where the output asks.
struct SearchRun {
    int32_t lens = 0;
    int frames = 0;
};
SearchRun drive(Lib& lib, PaxelGenerator& g, const std::vector<AfSearchRect>& wins = {}, int limit = 60) {
    SearchRun r;
    r.lens = lib.out().target;  // the first request: a move to the start
    while (!lib.out().finished && r.frames < limit) {
        lib.frame(r.lens, g.frame(r.lens), wins);
        ++r.frames;
        if (lib.out().move_kind == AF_MOTOR_MOVE) r.lens += lib.out().target;
        else if (lib.out().move_kind == AF_MOVE2POS || lib.out().move_kind == AF_MOVE2POS_ALT) r.lens = lib.out().target;
    }
    return r;
}

TEST(AfSearchConfigure, BuiltInTuningTable) {
    struct Case {
        uint8_t mode, type;
        int32_t start, end, home, coarse, fine, big, dec, sw;
    } cases[] = {
        {0, 0, 0, 710, 50, 59, 27, 118, 21, 355},
        {1, 0, 0, 1023, 50, 85, 39, 170, 31, 511},
        {3, 0, 0, 646, 50, 53, 24, 106, 19, 323},
        {6, 0, 450, 450, 50, 0, 0, 0, 0, 0},
        {0, 1, 0, 710, 50, 19, 19, 19, 21, 355},
    };
    for (const Case& c : cases) {
        Lib lib(builtin_config(c.mode, c.type));
        const AfSearchState& s = lib.in->s;
        EXPECT_EQ((std::vector<int32_t>{s.start, s.end, s.home, s.coarse_step, s.fine_step, s.big_step, s.step_dec,
                                        s.switch_point, s.direction}),
                  (std::vector<int32_t>{c.start, c.end, c.home, c.coarse, c.fine, c.big, c.dec, c.sw, 1}))
            << "mode " << int(c.mode) << " type " << int(c.type);
        EXPECT_EQ(lib.out().move_kind, AF_MOVE2POS);
        EXPECT_EQ(lib.out().target, c.start);
        EXPECT_EQ(lib.out().home, 50);
        EXPECT_EQ(lib.out().finished, 0);
    }
    // A sweep over 390 positions steps by 11.
    AfSearchConfig c = builtin_config(0, 1);
    c.lens.max_pos = 390;
    Lib sweep(c);
    EXPECT_EQ(sweep.in->s.span, 390);
    EXPECT_EQ(sweep.in->s.coarse_step, 11);
    // A grid of more than 225 paxels is refused and the block left as it was.
    AfSearchConfig big = builtin_config(0, 0);
    big.paxels_across = 16;
    big.paxels_down = 15;
    uint8_t before = sweep.mem[0];
    EXPECT_NE(af_search_configure(sweep.in, &big), 0);
    EXPECT_EQ(sweep.mem[0], before);
    EXPECT_EQ(sweep.in->s.span, 390);
}

TEST(AfSearchConfigure, EndBelowStartMovesDownwards) {
    AfSearchConfig c = builtin_config(0, 0);
    c.lens.rows[0] = {100, 0, 0, 0, 0};  // far at the macro end, near at infinity
    Lib lib(c);
    EXPECT_EQ(lib.in->s.start, 850);
    EXPECT_EQ(lib.in->s.end, 50);
    EXPECT_EQ(lib.in->s.direction, -1);
    PaxelGenerator g(15, 15, 400);
    lib.frame(850, g.frame(850));
    EXPECT_EQ(lib.out().move_kind, AF_MOTOR_MOVE);
    EXPECT_EQ(lib.out().target, -lib.in->s.step);
    EXPECT_LT(lib.out().target, 0);
}

TEST(AfSearchConfigure, PercentToPosition) {
    Lib lib(builtin_config(0, 0));
    const int32_t* t = lib.in->lens.positions;
    EXPECT_EQ(af_search_percent_to_position(lib.in, 0), t[0]);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 2), t[0] + (t[1] - t[0]) / 2);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 4), t[1]);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 33), 314);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 100), 850);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 101), 0);
    // A table that is not linear: inside the segment that holds the percent.
    lib.in->lens.positions[0] = 0;
    lib.in->lens.positions[1] = 100;
    lib.in->lens.positions[2] = 150;
    lib.in->lens.positions[3] = 170;
    EXPECT_EQ(af_search_percent_to_position(lib.in, 8), 150);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 6), 125);
    EXPECT_EQ(af_search_percent_to_position(lib.in, 10), 160);
}

TEST(AfSearchConfigure, ZoneWeights) {
    AfSearchConfig c = builtin_config(0, 0);
    c.zone_weights = 3u << 8;  // the centre cell only
    Lib centre(c);
    for (uint32_t p = 0; p < 225; ++p) {
        uint32_t r = p / 15, col = p % 15;
        bool inside = r >= 5 && r <= 9 && col >= 5 && col <= 9;
        EXPECT_EQ(centre.in->paxel_weight[p], inside ? 255 : 0) << p;
    }
    c.zone_weights = 0x15FD5;
    Lib band(c);
    for (uint32_t p = 0; p < 225; ++p) EXPECT_EQ(band.in->paxel_weight[p], p / 15 >= 5 && p / 15 <= 9 ? 255 : 127) << p;
}

TEST(AfSearchCollect, ValuesWindowsAndSmoothing) {
    AfSearchConfig c = builtin_config(0, 0);
    c.zone_weights = 0x15FD5;
    Lib lib(c);
    PaxelGenerator g(15, 15, 400);
    auto px = g.frame(100);
    px[3].fv_sum_1 = 0xFFFFFFFFu;  // (v >> 6)^2 passes 32 bits: saturates
    px[4].fv_sum_1 = 64u * 65535u;
    AfSearchRect win{0, 0, 255, 17};  // the top row of paxels
    lib.frame(0, px, {win});
    const AfSearchInstance* in = lib.in;
    uint64_t rowSum = 0;
    for (uint32_t p = 0; p < 225; ++p) {
        uint64_t v = uint64_t(px[p].fv_sum_1 >> 6) * (px[p].fv_sum_1 >> 6);
        uint32_t sq = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
        if (p < 15) rowSum += sq;
        EXPECT_EQ(in->fv1[p][0], uint32_t(uint64_t(sq) * in->paxel_weight[p] / 255)) << p;
        EXPECT_EQ(in->green[p][0], uint32_t(uint64_t(px[p].green_sum / 100) * in->paxel_weight[p] / 255)) << p;
    }
    EXPECT_EQ(in->fv1[3][0], uint32_t(0xFFFFFFFFull * 127 / 255));
    EXPECT_EQ(in->fv1[4][0], uint32_t(uint64_t(65535u * 65535u) * 127 / 255));
    // The window's sum is taken before the weighting.
    EXPECT_EQ(in->window_count, 1);
    EXPECT_EQ(in->fv1[AF_SEARCH_WINDOW_ROW][0], uint32_t(std::min<uint64_t>(rowSum, 0xFFFFFFFFu)));

    // Zone types: 3 x 3 smoothing with edge replication, focus values times N.
    Lib zones(builtin_config(0, 2));
    std::vector<AffwPaxel> ramp(225);
    for (uint32_t p = 0; p < 225; ++p) ramp[p] = {100u * p, 64u * (p + 1), 64u * 2 * (p + 1)};
    zones.frame(0, ramp, {win});
    for (uint32_t p : {0u, 7u, 112u, 224u, 14u, 210u}) {
        int r = int(p / 15), col = int(p % 15);
        uint64_t s1 = 0, sg = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                int rr = r + dr < 0 || r + dr > 14 ? r : r + dr, cc = col + dc < 0 || col + dc > 14 ? col : col + dc;
                uint32_t q = uint32_t(rr * 15 + cc);
                s1 += uint64_t(q + 1) * (q + 1);
                sg += q;  // green 100 q over 100 pixels
            }
        EXPECT_EQ(zones.in->fv1[p][0], uint32_t(s1 / 9 * 225)) << p;
        EXPECT_EQ(zones.in->green[p][0], uint32_t(sg / 9)) << p;
    }
}

// Feeds a curve of global values: every paxel carries fv so that
// (fv >> 6)^2 equals the wanted value's square root squared.
std::vector<AffwPaxel> flat_frame(uint32_t v) {
    std::vector<AffwPaxel> px(225);
    for (auto& p : px) p = {100, v << 6, v << 6};
    return px;
}

TEST(AfSearchSteps, CurvesAndEvaluation) {
    // A rising curve that reaches the end: its maximum is the sample taken
    // at the end, so there is no peak; the search fails and moves home
    // (kind 3).
    {
        Lib lib(builtin_config(0, 0));
        int32_t lens = 0;
        int frames = 0;
        while (!lib.out().finished && frames < 60) {
            lib.frame(lens, flat_frame(100 + uint32_t(lens)));
            ++frames;
            if (lib.out().move_kind == AF_MOTOR_MOVE) lens += lib.out().target;
        }
        EXPECT_EQ(lib.out().finished, 1);
        EXPECT_EQ(lens, 710) << "the last sample sits at the end";
        EXPECT_EQ(lib.out().success, 0);
        EXPECT_EQ(lib.out().move_kind, AF_MOVE2POS_ALT);
        EXPECT_EQ(lib.out().target, 50);
        EXPECT_EQ(lib.out().paxel_list[0], -1);
    }
    // A flat curve: ratio 0, home.
    {
        Lib lib(builtin_config(0, 0));
        int32_t lens = 0;
        for (int i = 0; i < 60 && !lib.out().finished; ++i) {
            lib.frame(lens, flat_frame(500));
            if (lib.out().move_kind == AF_MOTOR_MOVE) lens += lib.out().target;
        }
        EXPECT_EQ(lib.in->ratio[0], 0u);
        EXPECT_EQ(lib.out().success, 0);
        EXPECT_EQ(lib.out().target, 50);
    }
    // Manual mode: target = end, failure cleared whatever the curve.
    {
        Lib lib(builtin_config(6, 0));
        lib.frame(450, flat_frame(500));
        EXPECT_EQ(lib.out().finished, 1);
        EXPECT_EQ(lib.out().success, 1);
        EXPECT_EQ(lib.out().move_kind, AF_MOVE2POS);
        EXPECT_EQ(lib.out().target, 450);
    }
    // The search ends at 40 samples, taking sample 39 as the current one.
    {
        AfSearchConfig c = builtin_config(0, 1);
        Lib lib(c);
        int32_t lens = 0;
        int frames = 0;
        while (!lib.out().finished && frames < 60) {
            lib.frame(lens, flat_frame(1000 + uint32_t(frames % 2) * 500));
            ++frames;
            if (lib.out().move_kind == AF_MOTOR_MOVE) lens = 0;  // the lens never arrives
        }
        EXPECT_EQ(frames, 41);
        EXPECT_EQ(lib.out().finished, 1);
        EXPECT_EQ(lib.in->sample_count, 41);
    }
}

TEST(AfSearchSteps, VertexRankingAndChoice) {
    Lib lib(builtin_config(0, 2));
    AfSearchInstance* in = lib.in;
    // The parabola through (100, 10), (200, 30), (300, 20): vertex at 216.
    in->positions[0] = 100;
    in->positions[1] = 200;
    in->positions[2] = 300;
    in->positions[3] = 400;
    in->window_count = 3;
    uint32_t* w0 = in->fv1[AF_SEARCH_WINDOW_ROW];
    w0[0] = 10, w0[1] = 30, w0[2] = 20;
    double x0 = 100, x1 = 200, x2 = 300, f0 = 10, f1 = 30, f2 = 20;
    double v = (f0 * (x1 * x1 - x2 * x2) + f1 * (x2 * x2 - x0 * x0) + f2 * (x0 * x0 - x1 * x1)) /
               (f0 * (x1 - x2) + f1 * (x2 - x0) + f2 * (x0 - x1)) / 2;
    // Windows 1 and 2 share one curve: equal interpolated peaks.
    for (int w = 1; w < 3; ++w) memcpy(in->fv1[AF_SEARCH_WINDOW_ROW + w], w0, 4 * 40);
    in->sample_count = 3;
    in->s.start = 0;
    in->s.end = 1000;
    for (int w = 0; w < 3; ++w) {
        in->window_peak_sample[w] = 1;
        in->window_peak_position[w] = 200 + w;  // distinct keys for the ranking
        in->ratio[1 + w] = uint32_t(10 * (3 - w));
        in->window_valid[w] = 1;
    }
    struct Rank {
        uint8_t key, order;
        std::vector<uint32_t> windows;
    } ranks[] = {{0, 0, {2, 1, 0}}, {0, 1, {0, 1, 2}}, {3, 1, {2, 1, 0}}, {3, 0, {0, 1, 2}}, {1, 0, {2, 1, 0}},
                 {2, 1, {0, 1, 2}}, {0, 7, {0, 1, 2}}};
    for (const Rank& r : ranks) {
        in->s.rank_key = r.key;
        in->s.rank_order = r.order;
        af_search_sort_windows(in);
        EXPECT_EQ(std::vector<uint32_t>(in->rank[1], in->rank[1] + 3), r.windows)
            << "key " << int(r.key) << " order " << int(r.order);
    }
    in->s.rank_key = 0;
    in->s.rank_order = 1;
    af_search_sort_windows(in);
    af_search_interpolate_peak(in);
    EXPECT_NEAR(in->interpolated[0], v, 1.0);
    EXPECT_EQ(in->interpolated[0], in->interpolated[1]);
    // Window 0 invalid: of the two equal peaks the one ranked first wins.
    in->window_valid[0] = 0;
    for (int w = 0; w < 3; ++w) in->window_paxels[w][0] = int16_t(10 * w), in->window_paxels[w][1] = -1;
    af_search_choose_window(in);
    EXPECT_EQ(in->s.target, in->interpolated[1]);
    EXPECT_EQ(in->output.paxel_list[0], 10);
    // The sweeps take each window's best sample.
    in->s.interpolate = 0;
    af_search_interpolate_peak(in);
    EXPECT_EQ(in->interpolated[0], 200);
}

TEST(AfSearchSynthetic, SingleCurveSearches) {
    for (double peak : {100.0, 250.0, 400.0, 550.0, 700.0}) {
        for (uint8_t type : {uint8_t(0), uint8_t(1)}) {
            PaxelGenerator g(15, 15, peak, 60, 60000);
            g.noise = 0.01;
            g.rng.seed(uint32_t(peak) + type);
            Lib lib(builtin_config(0, type));
            SearchRun r = drive(lib, g);
            const int32_t tol = type == 0 ? 27 : 19;
            EXPECT_EQ(lib.out().finished, 1) << peak;
            EXPECT_EQ(lib.out().success, 1) << "peak " << peak << " type " << int(type);
            EXPECT_LE(std::abs(lib.out().target - int32_t(peak)), tol) << "peak " << peak << " type " << int(type);
            EXPECT_LE(r.frames, 41) << peak;
            EXPECT_LE(lib.in->sample_count, 41);
        }
    }
}

TEST(AfSearchSynthetic, ObjectsAndZones) {
    // Two objects: the left half peaks at 250, the right half at 550.
    PaxelGenerator g(15, 15, 250, 150, 60000);
    g.set_peak(8, 0, 7, 15, 550, 60000);
    AfSearchRect left{0, 0, 110, 255}, right{150, 0, 105, 255};
    Lib lib(builtin_config(0, 2));
    drive(lib, g, {left, right});
    EXPECT_EQ(lib.out().success, 1);
    EXPECT_LE(std::abs(lib.out().target - 550), 27) << lib.out().target;
    int16_t list[225];
    uint32_t n = af_search_window_paxels(&right, 15, 15, list);
    ASSERT_GT(n, 0u);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(lib.out().paxel_list[i], list[i]) << i;

    // The sample at the end of the range counts for every window: an object
    // sharpest just before the end (700) is found, while one whose curve is
    // still rising at the end (sharpest beyond it) is no peak, although it
    // would be the nearer object.
    for (double far : {400.0, 700.0}) {
        PaxelGenerator e(15, 15, far, 60, 60000);
        e.set_peak(8, 0, 7, 15, 2000, 60000);
        for (uint32_t r = 0; r < 15; ++r)
            for (uint32_t c = 8; c < 15; ++c) e.width[r * 15 + c] = 900;
        e.noise = 0.01;
        Lib el(builtin_config(0, 2));
        SearchRun run = drive(el, e, {left, right});
        EXPECT_EQ(run.lens, el.out().target);
        EXPECT_EQ(el.out().success, 1) << far;
        EXPECT_LE(std::abs(el.out().target - int32_t(far)), 27) << far << ": " << el.out().target;
        EXPECT_EQ(el.in->window_valid[1], 0) << far;
        uint32_t nl = af_search_window_paxels(&left, 15, 15, list);
        for (uint32_t i = 0; i < nl; ++i) EXPECT_EQ(el.out().paxel_list[i], list[i]) << far << " " << i;
    }

    // An object above the area: top -20, height 60 is taken as top 0, height 40.
    AfSearchRect above{100, -20, 40, 60}, clipped{100, 0, 40, 40};
    int16_t a[225], b[225];
    uint32_t na = af_search_window_paxels(&above, 15, 15, a), nb = af_search_window_paxels(&clipped, 15, 15, b);
    EXPECT_EQ(std::vector<int16_t>(a, a + na), std::vector<int16_t>(b, b + nb));
    // A full-width object on a 15 x 5 grid covers all 15 columns of its rows.
    AfSearchRect full{0, 100, 255, 40};
    uint32_t nf = af_search_window_paxels(&full, 15, 5, a);
    ASSERT_GT(nf, 0u);
    EXPECT_EQ(nf % 15, 0u);
    for (uint32_t i = 0; i < nf; ++i) EXPECT_EQ(a[i] % 15, int16_t(i % 15));
    // 36 objects: back to the whole-area search with no zones.
    Lib many(builtin_config(0, 2));
    AfSearchFrameInput f;
    memset(&f, 0, sizeof f);
    auto px = g.frame(0);
    f.paxels = px.data();
    f.window_count = 36;
    f.paxel_pixels = 100;
    af_search_process(many.in, &f);
    EXPECT_EQ(many.in->window_count, 0);
    EXPECT_EQ(many.in->search_type, AF_SEARCH_TYPE_MRS);
}

TEST(AfSearchContinuous, SceneMonitor) {
    struct Case {
        const char* name;
        uint16_t settle, depth;
        uint8_t mode;
    } cases[] = {{"settle 5", 5, 5, 7}, {"settle 0", 0, 5, 7}, {"depth 1", 5, 1, 7}, {"extended", 5, 5, 8}};
    for (const Case& c : cases) {
        AfSearchConfig cfg = builtin_config(c.mode, 0);
        cfg.params.scene_frames[0] = c.settle;
        cfg.params.scene_history[0] = c.depth;
        Lib lib(cfg);
        PaxelGenerator g(15, 15, 400, 160, 60000);
        // The search runs to its end; the finished flag never comes.
        int32_t lens = lib.out().target;
        int frames = 0;
        while (lib.in->scene_state == 1 && frames < 60) {
            lib.frame(lens, g.frame(lens));
            ++frames;
            if (lib.out().move_kind == AF_MOTOR_MOVE) lens += lib.out().target;
            else if (lib.out().move_kind == AF_MOVE2POS || lib.out().move_kind == 3) lens = lib.out().target;
        }
        ASSERT_EQ(lib.in->scene_state, 3) << c.name;
        EXPECT_EQ(lib.out().finished, 0) << c.name;
        EXPECT_EQ(lib.out().success, 1) << c.name;
        // Watching: settle + 1 frames only count; a changing scene does
        // nothing yet (the last of them is the first scene again).
        PaxelGenerator changed = g;
        changed.green = g.green + 100 * 500;  // change of 500 per pixel count, above 400
        for (int i = 0; i <= c.settle; ++i) {
            bool last = i == c.settle;
            lib.frame(lens, (i % 2 == 0 && !last) ? changed.frame(lens) : g.frame(lens));
            EXPECT_EQ(lib.out().move_kind, AF_NONE) << c.name;
            EXPECT_EQ(lib.in->scene_state, 3) << c.name << " frame " << i;
            if (c.depth == 1) { EXPECT_EQ(lib.in->history[0][0].green_sum, (i % 2 == 0 && !last) ? changed.green : g.green)
                << "depth 1 stores every frame in slot 0";
            }
        }
        // The next frame compares: one paxel changed is enough.
        auto px = g.frame(lens);
        px[17].green_sum = changed.green;
        lib.frame(lens, px);
        EXPECT_EQ(lib.in->scene_state, 2) << c.name;
        EXPECT_EQ(lib.out().move_kind, AF_NONE);
        // A scene that keeps changing stays in state 2.
        for (int i = 0; i < 3; ++i) {
            PaxelGenerator moving = g;
            moving.green = g.green + uint32_t(100 * 100 * (i + 1));
            lib.frame(lens, moving.frame(lens));
            EXPECT_EQ(lib.in->scene_state, 2) << c.name;
            EXPECT_EQ(lib.out().move_kind, AF_NONE) << c.name;
        }
        // A stable scene over all slots restarts the search from the start.
        int stable = 0;
        while (lib.in->scene_state == 2 && stable < 20) {
            lib.frame(lens, g.frame(lens));
            ++stable;
        }
        EXPECT_LE(stable, c.depth + 1) << c.name;
        EXPECT_EQ(lib.out().move_kind, AF_MOVE2POS) << c.name;
        EXPECT_EQ(lib.out().target, lib.in->s.start) << c.name;
        EXPECT_EQ(lib.in->sample_count, 0) << c.name;
        EXPECT_EQ(lib.out().finished, 0);
    }
}

}  // namespace
