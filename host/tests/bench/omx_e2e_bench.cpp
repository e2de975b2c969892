// Buffers per second through the firmware's sample component from a host
// program (EmptyThisBuffer/FillThisBuffer through the host's OpenMAX core to
// EmptyBufferDone/FillBufferDone), beside the in-process figure of a
// pass-through component on the base in one simulated AppM3, measured in
// the same run, with the ratio.
//
// Usage: omx_e2e_bench [PICTURES]   (default 400)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base_rates.h"
#include "omx_sample_app.h"
#include "sample_board.h"

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 400;
    if (n == 0) n = 400;
    OmxSampleApp_Summary s{};
    double wall = 0;
    uint64_t handoffs = 0;
    int32_t rc = -1;
    {
        sim::Board board;
        sim::ActiveScope me(board.clock(), "omx_e2e_bench");
        decltype(&OmxSampleApp_run) run = nullptr;
        if (!bench::boot_sample_board(board) || !bench::find(OMX_SAMPLE_APP_IMAGE, "OmxSampleApp_run", run)) return 1;
        uint64_t h0 = board.clock().stats().handoffs;
        auto t0 = std::chrono::steady_clock::now();
        rc = run(1, n, 0, &s);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        handoffs = board.clock().stats().handoffs - h0;
    }
    if (rc != 0) {
        std::fprintf(stderr, "omx_e2e_bench: the sample program failed at %s\n", s.pFailedStep ? s.pFailedStep : "?");
        return 1;
    }
    BaseRates base;
    if (!omx_base_rates(n * 10, &base)) return 1;
    // One buffer each way per picture.
    double e2e = double(s.nBuffersIn) / wall;
    std::printf("pictures through the sample component from a host program: %u (%u calls, %u callbacks)\n",
                unsigned(s.nPictures), unsigned(s.nCalls), unsigned(s.nEmptyDone + s.nFillDone + s.nEvents));
    std::printf("  %.0f buffers per second of wall time (whole run: set-up, streaming, tear-down), %.1f thread "
                "hand-offs per buffer\n",
                e2e, double(handoffs) / s.nBuffersIn);
    std::printf("in-process pass-through component on one AppM3: %.0f buffers per second of wall time\n",
                base.component);
    std::printf("ratio in-process / host program: %.1f\n", base.component / e2e);
    return 0;
}
