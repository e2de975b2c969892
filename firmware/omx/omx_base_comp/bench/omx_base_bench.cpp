// Buffers per second through a pass-through component on the base, measured
// in the same run as a plain queue hand-over between two tasks (an OS-layer
// pipe one way, a semaphore back). The ratio of the two is the framework's
// cost per buffer in hand-overs. Everything runs on one simulated AppM3.
//
// The two take turns: one untimed round each, then timed rounds; the
// figures are medians, the cost with its range.
//
// Usage: omx_base_bench [buffers]   (per round, default 20000)
#include <cstdio>
#include <cstdlib>

#include "base_rates.h"

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], nullptr, 0) : 20000;
    BaseRates r;
    if (!omx_base_rates(n, &r)) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("buffers: %u per round\n", n);
    printf("pass-through component (ETB->EBD, FTB->FBD): %.0f buffers/s (median)\n", r.component);
    printf("plain queue hand-over between two tasks:      %.0f buffers/s (median)\n", r.plain);
    printf("framework cost per buffer: ");
    sim::print_figure("%.2f", r.cost);
    printf(" hand-overs\n");
    printf("thread hand-offs per buffer: component %.2f, plain hand-over %.2f\n", r.component_handoffs,
           r.plain_handoffs);
    return 0;
}
