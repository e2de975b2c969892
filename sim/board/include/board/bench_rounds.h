// Timed rounds of a benchmark that compares the board with a peer: every
// side runs once untimed first (the emulator translates code on its first
// use), then the sides take turns for the timed rounds, so that a change in
// the machine's load falls on both; each figure is the median of its
// rounds, printed with their range.
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

constexpr int kBenchRounds = 5;

struct RoundFigure {
    double median = 0;
    double lo = 0;
    double hi = 0;
};

inline RoundFigure round_figure(std::vector<double> v) {
    RoundFigure f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    f.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    f.lo = v.front();
    f.hi = v.back();
    return f;
}

// Runs each side once to warm it, then `rounds` times in turn; a side
// returns its figure of one round (a rate, say), or a negative number when
// it failed, which ends the run. samples[i] holds side i's timed figures.
inline bool run_rounds(const std::vector<std::function<double()>>& sides, int rounds,
                       std::vector<std::vector<double>>* samples) {
    samples->assign(sides.size(), {});
    for (int r = -1; r < rounds; ++r)
        for (size_t i = 0; i < sides.size(); ++i) {
            double x = sides[i]();
            if (x < 0) return false;
            if (r >= 0) (*samples)[i].push_back(x);
        }
    return true;
}

// The ratio a[k] / b[k] of each round.
inline std::vector<double> round_ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) r.push_back(b[k] > 0 ? a[k] / b[k] : 0);
    return r;
}

// "median M (range LO-HI)" with the given printf format for each number.
inline void print_figure(const char* fmt, const RoundFigure& f) {
    std::printf(fmt, f.median);
    std::printf(" (range ");
    std::printf(fmt, f.lo);
    std::printf("-");
    std::printf(fmt, f.hi);
    std::printf(", median of %d)", kBenchRounds);
}

// "M (range LO-HI)" with the given printf format for each number, as text.
inline std::string figure_text(const char* fmt, const RoundFigure& f) {
    char m[64], lo[64], hi[64];
    std::snprintf(m, sizeof m, fmt, f.median);
    std::snprintf(lo, sizeof lo, fmt, f.lo);
    std::snprintf(hi, sizeof hi, fmt, f.hi);
    return std::string(m) + " (range " + lo + "-" + hi + ")";
}

// The figures of a run of sides that take turns (run_rounds): each side's
// median with its range, and the ratio of side a to side b round by round.
struct Compared {
    std::vector<std::vector<double>> samples;
    std::vector<RoundFigure> side;
    RoundFigure ratio(size_t a, size_t b) const { return round_figure(round_ratios(samples[a], samples[b])); }
};

inline bool compare_rounds(const std::vector<std::function<double()>>& sides, Compared* out,
                           int rounds = kBenchRounds) {
    if (!run_rounds(sides, rounds, &out->samples)) return false;
    out->side.clear();
    for (const auto& v : out->samples) out->side.push_back(round_figure(v));
    return true;
}

}  // namespace sim
