// Message round trips host -> AppM3 -> host through the link's message API
// on a full board (the host link image, the SysM3 stand-in and the AppM3
// test image that echoes), beside a plain two-thread ping-pong through a
// std::mutex and condition variable in the same process, as a yardstick
// (also with both of its threads on one host CPU, where the board keeps all
// of its threads). The board boots once; then the ping-pong and a batch of
// round trips take turns, one untimed turn each first, and every figure is
// the median of the timed turns with their range.
//
// Usage: msgq_bench [ROUND_TRIPS]   (per turn, default 2000)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/bench_rounds.h"
#include "link_rates.h"

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n <= 0) n = 2000;
    std::vector<double> link, yard, yard_one, handoffs;
    MsgqRates last;
    bool ok = msgq_round_trip_batches(
        n, sim::kBenchRounds + 1,
        [&](int batch) {
            double y = pingpong_per_s(n);
            double y1 = pingpong_per_s(n, true);
            if (batch > 0) {
                yard.push_back(y);
                yard_one.push_back(y1);
            }
            return true;
        },
        [&](int batch, const MsgqRates& r) {
            last = r;
            if (batch == 0) return;
            link.push_back(r.wall_per_s);
            handoffs.push_back(r.handoffs);
        });
    if (!ok || link.size() != yard.size()) return 1;
    std::printf("round trips host->AppM3->host: %d per turn\n", n);
    if (last.board_s > 0)
        std::printf("  per second of board time: %.0f (%.3f s of board time)\n", n / last.board_s, last.board_s);
    else
        std::printf("  per second of board time: unbounded (no board time passed)\n");
    std::printf("  per second of wall time: ");
    sim::print_figure("%.0f", sim::round_figure(link));
    std::printf("\ntwo-thread ping-pong (std::mutex + condition variable), per second of wall time: ");
    sim::print_figure("%.0f", sim::round_figure(yard));
    std::printf("\nratio ping-pong / link round trips (wall): ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(yard, link)));
    std::printf("\nthe same ping-pong on one host CPU, as the board's threads run: ");
    sim::print_figure("%.0f", sim::round_figure(yard_one));
    std::printf("\n  ratio: ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(yard_one, link)));
    std::printf("\nthread hand-offs per round trip: ");
    sim::print_figure("%.2f", sim::round_figure(handoffs));
    std::printf(" (polls %.2f, time moves %.2f)\n", last.polls, last.time_moves);
    std::printf("board time per round trip: %.0f ns\n", last.board_ns_per_trip);
    std::printf("boot to attached: %.3f s of wall time, %.6f s of board time\n", last.boot_wall_s, last.boot_board_s);
    return 0;
}
