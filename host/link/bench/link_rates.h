// Figures of the link shared by the benchmarks: a plain two-thread ping-pong
// (std::mutex and condition variable, outside any board) as the yardstick,
// and message round trips host -> AppM3 -> host on a board of the host link
// image, the SysM3 stand-in and the AppM3 test image that echoes.
#pragma once
#include <functional>

// Hand-overs per second of wall time of the ping-pong.
// `one_cpu`: both threads run on the host CPU the caller is on, as the
// board's threads do.
double pingpong_per_s(int n, bool one_cpu = false);

struct MsgqRates {
    double wall_per_s = 0;          // round trips per second of wall time (the last round)
    double board_s = 0;             // board time the n round trips took
    double board_ns_per_trip = 0;
    double handoffs = 0;            // thread hand-offs per round trip
    double polls = 0;
    double time_moves = 0;
    double boot_wall_s = 0;         // boot to attached
    double boot_board_s = 0;
};

// n round trips; false when the board did not come up or a trip failed.
bool msgq_round_trips(int n, MsgqRates* rates);

// The same board, booted once: between(round) runs before each batch of n
// round trips (a peer's turn, say, with this thread back on the CPUs it had
// before the board), and after_batch(round, rates) after it. `batches`
// batches; false when the board did not come up or a trip failed.
bool msgq_round_trip_batches(int n, int batches, const std::function<bool(int)>& between,
                             const std::function<void(int, const MsgqRates&)>& after_batch);
