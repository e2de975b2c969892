// Buffers per second through the firmware's sample component from a host
// program (EmptyThisBuffer/FillThisBuffer through the host's OpenMAX core to
// EmptyBufferDone/FillBufferDone), beside the in-process figure of a
// pass-through component on the base in one simulated AppM3, measured in
// the same run, with the ratio. The two take turns (one untimed turn each
// first, each turn on a board of its own); figures are medians of the timed
// turns, with their range. The hand-offs per buffer while streaming are the
// difference between a timed turn and the short untimed one, so set-up and
// tear-down drop out.
//
// Usage: omx_e2e_bench [PICTURES]   (per turn, default 400)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base_rates.h"
#include "board/bench_rounds.h"
#include "omx_sample_app.h"
#include "sample_board.h"

namespace {

struct Turn {
    OmxSampleApp_Summary s{};
    double wall = 0;
    uint64_t handoffs = 0;
};

bool sample_turn(unsigned n, Turn* t) {
    int32_t rc = -1;
    {
        sim::Board board;
        sim::ActiveScope me(board.clock(), "omx_e2e_bench");
        decltype(&OmxSampleApp_run) run = nullptr;
        if (!bench::boot_sample_board(board) || !bench::find(OMX_SAMPLE_APP_IMAGE, "OmxSampleApp_run", run))
            return false;
        uint64_t h0 = board.clock().stats().handoffs;
        auto t0 = std::chrono::steady_clock::now();
        rc = run(1, n, 0, &t->s);
        t->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t->handoffs = board.clock().stats().handoffs - h0;
    }
    if (rc != 0) {
        std::fprintf(stderr, "omx_e2e_bench: the sample program failed at %s\n",
                     t->s.pFailedStep ? t->s.pFailedStep : "?");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 400;
    if (n == 0) n = 400;
    const unsigned warm = n < 64 ? n : 64;
    Turn first, last;
    int turn = 0;
    std::vector<std::vector<double>> rates;
    bool ok = sim::run_rounds(
        {[&]() -> double {
             Turn t;
             if (!sample_turn(turn++ == 0 ? warm : n, &t)) return -1;
             (turn == 1 ? first : last) = t;
             return double(t.s.nBuffersIn) / t.wall;
         },
         [&]() -> double {
             BaseRates base;
             return omx_base_rates(n * 10, &base, 1) ? base.component : -1;
         }},
        sim::kBenchRounds, &rates);
    if (!ok) return 1;
    const OmxSampleApp_Summary& s = last.s;
    std::printf("pictures through the sample component from a host program: %u per turn (%u calls, %u callbacks)\n",
                unsigned(s.nPictures), unsigned(s.nCalls), unsigned(s.nEmptyDone + s.nFillDone + s.nEvents));
    std::printf("  buffers per second of wall time (whole run: set-up, streaming, tear-down): ");
    sim::print_figure("%.0f", sim::round_figure(rates[0]));
    double streaming = last.s.nBuffersIn > first.s.nBuffersIn
                           ? double(last.handoffs - first.handoffs) / double(last.s.nBuffersIn - first.s.nBuffersIn)
                           : 0;
    std::printf("\n  thread hand-offs per buffer: %.2f while streaming, %.2f over the whole run\n", streaming,
                double(last.handoffs) / last.s.nBuffersIn);
    std::printf("in-process pass-through component on one AppM3, buffers per second of wall time: ");
    sim::print_figure("%.0f", sim::round_figure(rates[1]));
    std::printf("\nratio in-process / host program: ");
    sim::print_figure("%.1f", sim::round_figure(sim::round_ratios(rates[1], rates[0])));
    std::printf("\n");
    return 0;
}
