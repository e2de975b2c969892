// Get-handle/free-handle cycles per second of the accelerator (id 3: power
// requests, the boot program's load, MHz and latency constraints and their
// withdrawal, all through the power-manager fake) beside a generic resource
// without power (id 7), measured in the same run through the resource
// manager's API on one simulated AppM3, in-process: each side once
// untimed, then five timed rounds in turn; medians with their ranges.
//
// Usage: rm_power_bench [cycles]   (default 5000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bench_rounds.h"
#include "fake_slpm.h"
#include "fw_test.h"
#include "resource_manager.h"

namespace {

// Cycles per second of get-handle and free-handle of `id`; false in *ok
// when a call failed.
double rate(RM_RESOURCE_ID id, void* ext, unsigned n, bool* ok) {
    static int key;
    RM_ClientParams cp{sizeof cp, 0, &key, 0, 0, 0};
    RM_ClientHandle* client = nullptr;
    if (RM_RegisterClient(&cp, &client) != RM_STATUS_SUCCESS) return *ok = false, 0;
    RM_ResourceParams rp{sizeof rp, 0, 1, nullptr, 1, 0, nullptr};
    RM_ClientConfig cc{sizeof cc, 0, id, 0, ext};
    bool good = true;
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < n && good; ++i) {
        RM_ResourceHandle* h = nullptr;
        good = RM_GetResourceHandle(client, &rp, &cc, &h) == RM_STATUS_SUCCESS &&
               RM_FreeResourceHandle(client, h) == RM_STATUS_SUCCESS;
        fake_pm::log().clear();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    good &= RM_DeRegisterClient(client) == RM_STATUS_SUCCESS;
    *ok = good;
    return n / s;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], nullptr, 0) : 5000;
    sim::Compared f;
    bool ok = false;
    fwtest::Board board;
    bool ran = board.run([&] {
        if (RM_Init() != RM_STATUS_SUCCESS) return;
        RM_MvxhdResourceParams p{sizeof p, 0, 100, 10};
        auto side = [&](RM_RESOURCE_ID id, void* ext) {
            return [&, id, ext] {
                bool good = false;
                double r = rate(id, ext, n, &good);
                return good && r > 0 ? r : -1;
            };
        };
        ok = sim::compare_rounds({side(RM_RESOURCE_MVXHD, &p), side(RM_RESOURCE_RES7, nullptr)}, &f);
        RM_DeInit();
    });
    if (!ran || !ok) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("cycles: %u a round; medians of %d rounds in turn after an untimed round\n", n, sim::kBenchRounds);
    printf("resource id 3 get/free handle (power, boot, constraints): %s cycles/s\n",
           sim::figure_text("%.0f", f.side[0]).c_str());
    printf("resource id 7 get/free handle (no power):                 %s cycles/s\n",
           sim::figure_text("%.0f", f.side[1]).c_str());
    printf("cost of the accelerator's power path: %s plain cycles\n", sim::figure_text("%.2f", f.ratio(1, 0)).c_str());
    return 0;
}
