// One white-balance estimate on a 16 x 32 grid of the fallback tuning beside
// a plain grey-world mean of the same paxels, in the same run (each side
// once untimed, then five timed rounds in turn; medians with their
// ranges). Run by hand:
// qemu-arm -L /usr/arm-linux-gnueabihf awb_estimate_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <random>
#include <vector>

#include "board/bench_rounds.h"
#include "awb.h"

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    std::unique_ptr<AwbTuning> t(new AwbTuning);
    awb_dcc_fallback(t.get());
    std::vector<uint8_t> work(awb_carve_work_area());
    uint8_t history[AWB_HISTORY] = {}, votes[AWB_CLASSES] = {};
    uint32_t e1[AWB_MAX_ILLUMINANTS] = {}, e2[AWB_MAX_ILLUMINANTS] = {};
    AwbContext c{};
    AwbResult r{};
    c.tuning = t.get(), c.work = work.data(), c.history = history, c.votes = votes, c.e1 = e1, c.e2 = e2;
    c.historyLength = AWB_HISTORY;
    awb_core_reset(&c, &r, 1);
    // A scene: grey paxels of three illuminants and coloured ones.
    std::mt19937 rng(3);
    std::vector<uint16_t> stats(16 * 32 * 4);
    const AwbParamSet& m = t->main;
    for (size_t k = 0; k < 16 * 32; ++k) {
        uint32_t i = (k % 3) * 8, q = 4 * i + 1;
        bool grey = rng() % 4 != 0;
        stats[4 * k] = uint16_t(grey ? m.r[q] : rng() % 400);
        stats[4 * k + 1] = uint16_t(grey ? m.g[q] : rng() % 400);
        stats[4 * k + 2] = uint16_t(grey ? m.b[q] : rng() % 400);
        stats[4 * k + 3] = 1;
    }
    c.stats = stats.data(), c.hCount = 16, c.vCount = 32, c.pixels = 1, c.exposureFactor = 800;
    const AwbParamSet* set = &t->main;
    AwbFlags all = {1, 1, 1};
    uint64_t sink = 0;
    auto ours = [&] {
        double t0 = now_us();
        for (int n = 0; n < rounds; ++n) awb_core_grey_search(&c, &r, &set, &all, nullptr);
        return (now_us() - t0) / rounds;
    };
    auto peer = [&] {
        double t0 = now_us();
        for (int n = 0; n < rounds; ++n) {
            uint64_t s[3] = {0, 0, 0};
            for (size_t k = 0; k < 16 * 32; ++k)
                for (int ch = 0; ch < 3; ++ch) s[ch] += stats[4 * k + ch];
            uint64_t mx = std::max({s[0], s[1], s[2]});
            for (int ch = 0; ch < 3; ++ch) sink += mx * 256 / (s[ch] ? s[ch] : 1);
        }
        return (now_us() - t0) / rounds;
    };
    sim::Compared f;
    sim::compare_rounds({ours, peer}, &f);
    printf("medians of %d rounds of %d estimates a side, in turn, after an untimed round\n", sim::kBenchRounds, rounds);
    printf("white-balance estimate (16 x 32): %s us; grey-world mean of the same paxels: %s us; ratio %s "
           "(%u K, %llu)\n",
           sim::figure_text("%.1f", f.side[0]).c_str(), sim::figure_text("%.2f", f.side[1]).c_str(),
           sim::figure_text("%.1f", f.ratio(0, 1)).c_str(), unsigned(r.temperature), (unsigned long long)(sink % 7));
    return 0;
}
