// Get-handle/free-handle cycles per second of the accelerator (id 3: power
// requests, the boot program's load, MHz and latency constraints and their
// withdrawal, all through the power-manager fake) beside a generic resource
// without power (id 7), measured in the same run through the resource
// manager's API on one simulated AppM3, in-process.
//
// Usage: rm_power_bench [cycles]   (default 5000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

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
    double powered = 0, plain = 0;
    bool ok1 = false, ok2 = false;
    fwtest::Board board;
    bool ran = board.run([&] {
        if (RM_Init() != RM_STATUS_SUCCESS) return;
        RM_MvxhdResourceParams p{sizeof p, 0, 100, 10};
        plain = rate(RM_RESOURCE_RES7, nullptr, n, &ok2);
        powered = rate(RM_RESOURCE_MVXHD, &p, n, &ok1);
        RM_DeInit();
    });
    if (!ran || !ok1 || !ok2 || powered <= 0 || plain <= 0) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("cycles: %u\n", n);
    printf("resource id 3 get/free handle (power, boot, constraints): %.0f cycles/s\n", powered);
    printf("resource id 7 get/free handle (no power):                 %.0f cycles/s\n", plain);
    printf("cost of the accelerator's power path: %.2f plain cycles\n", plain / powered);
    return 0;
}
