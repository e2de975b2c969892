// The scratch-area order search in its worst case (seven candidates and no
// order without alignment loss, so all 5040 orders are tried) beside a
// greedy placement of the same records in one pass, in descending
// alignment. Prints the time of each, their ratio and the bytes each loses
// to alignment.
//
// Usage: dskt2_scratch_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bench_rounds.h"
#include "dskt2_priv.h"

namespace {

constexpr int kN = 7;
// Every size is 4 modulo 8 and every alignment at least 8: whatever the
// order, each record after the first needs padding.
const uint32_t kSizes[kN] = {12, 20, 36, 4, 100, 60, 28};
const uint32_t kAligns[kN] = {16, 32, 64, 8, 128, 16, 32};

alignas(128) uint8_t g_area[1024];

void make(IALG_MemRec* recs) {
    for (int i = 0; i < kN; i++) recs[i] = {kSizes[i], kAligns[i], IALG_DARAM0, IALG_SCRATCH, nullptr};
}

uint32_t size_sum() {
    uint32_t s = 0;
    for (uint32_t v : kSizes) s += v;
    return s;
}

uint32_t worst_case() {
    uint32_t s = 0;
    for (int i = 0; i < kN; i++) s += kSizes[i] + kAligns[i];
    return s;
}

// One order search; returns the bytes used in the area.
uint32_t search(IALG_MemRec* recs) {
    DSKT2_ScratchBufferDesc d = {worst_case(), 0, g_area, g_area};
    int32_t cand[kN] = {0, 1, 2, 3, 4, 5, 6};
    int32_t placed = _DSKT2_placeCandidates(&d, recs, cand, kN, size_sum());
    if (placed != kN) std::fprintf(stderr, "search placed %d of %d\n", (int)placed, kN);
    return (uint32_t)(reinterpret_cast<uintptr_t>(d.next) - reinterpret_cast<uintptr_t>(d.base));
}

// Greedy: one pass in descending alignment.
uint32_t greedy(IALG_MemRec* recs) {
    DSKT2_ScratchBufferDesc d = {worst_case(), 0, g_area, g_area};
    int32_t order[kN] = {0, 1, 2, 3, 4, 5, 6};
    std::stable_sort(order, order + kN, [&](int32_t a, int32_t b) { return recs[a].alignment > recs[b].alignment; });
    for (int32_t i : order) _DSKT2_useSharedScratch(&d, &recs[i]);
    return (uint32_t)(reinterpret_cast<uintptr_t>(d.next) - reinterpret_cast<uintptr_t>(d.base));
}

template <typename F>
double us_per_call(int rounds, F f, uint32_t* used) {
    IALG_MemRec recs[kN];
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        make(recs);
        *used = f(recs);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return s * 1e6 / rounds;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) rounds = 200;
    uint32_t searchUsed = 0, greedyUsed = 0;
    sim::Compared f;
    sim::compare_rounds({[&] { return us_per_call(rounds, search, &searchUsed); },
                         [&] { return us_per_call(rounds * 100, greedy, &greedyUsed); }},
                        &f);
    uint32_t sizes = size_sum();
    std::printf("scratch placement of %d records (%u bytes), %d placements a round; medians of %d rounds in turn "
                "after an untimed round\n",
                kN, (unsigned)sizes, rounds, sim::kBenchRounds);
    std::printf("  order search (5040 orders): %s us per placement, %3u bytes used, %3u lost to alignment\n",
                sim::figure_text("%.2f", f.side[0]).c_str(), (unsigned)searchUsed, (unsigned)(searchUsed - sizes));
    std::printf("  greedy, descending alignment: %s us per placement, %3u bytes used, %3u lost to alignment\n",
                sim::figure_text("%.2f", f.side[1]).c_str(), (unsigned)greedyUsed, (unsigned)(greedyUsed - sizes));
    std::printf("  search / greedy time: %s; bytes saved by the search: %d\n",
                sim::figure_text("%.0fx", f.ratio(0, 1)).c_str(), (int)greedyUsed - (int)searchUsed);
    return 0;
}
