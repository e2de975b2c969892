// Message round trips host -> AppM3 -> host through the link's message API
// on a full board (the host link image, the SysM3 stand-in and the AppM3
// test image that echoes), beside a plain two-thread ping-pong through a
// std::mutex and condition variable in the same process, as a yardstick
// (also with both of its threads on one host CPU, where the board keeps all
// of its threads).
//
// Usage: msgq_bench [ROUND_TRIPS]
#include <cstdio>
#include <cstdlib>

#include "link_rates.h"

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n <= 0) n = 2000;
    MsgqRates r;
    if (!msgq_round_trips(n, &r)) return 1;
    double yard = pingpong_per_s(n);
    double yard_one = pingpong_per_s(n, true);
    std::printf("round trips host->AppM3->host: %d\n", n);
    if (r.board_s > 0)
        std::printf("  per second of board time: %.0f (%.3f s of board time)\n", n / r.board_s, r.board_s);
    else
        std::printf("  per second of board time: unbounded (no board time passed)\n");
    std::printf("  per second of wall time:  %.0f\n", r.wall_per_s);
    std::printf("two-thread ping-pong (std::mutex + condition variable): %.0f per second of wall time\n", yard);
    std::printf("ratio ping-pong / link round trips (wall): %.1f\n", yard / r.wall_per_s);
    std::printf("the same ping-pong on one host CPU, as the board's threads run: %.0f per second (ratio %.1f)\n",
                yard_one, yard_one / r.wall_per_s);
    std::printf("thread hand-offs per round trip: %.2f (polls %.2f, time moves %.2f)\n", r.handoffs, r.polls,
                r.time_moves);
    std::printf("board time per round trip: %.0f ns\n", r.board_ns_per_trip);
    std::printf("boot to attached: %.3f s of wall time, %.6f s of board time\n", r.boot_wall_s, r.boot_board_s);
    return 0;
}
