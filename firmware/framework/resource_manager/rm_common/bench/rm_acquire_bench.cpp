// Acquire/release cycles per second of one single-holder resource (id 7)
// ping-ponged between two tasks of equal priority through the resource
// manager's API, measured in the same run as a plain OS-layer semaphore
// hand-off between the same two tasks. Each cycle of the ping-pong hands the
// resource from one task to the other once, as each hand-off of the plain
// run does, so the ratio is the resource manager's cost per hand-over.
// Everything runs on one simulated AppM3, in-process. Each side runs once
// untimed, then five timed rounds in turn; medians with their ranges.
//
// Usage: rm_acquire_bench [cycles per task]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "resource_manager.h"
#include "vkmm_osal.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs b, then a, as two tasks of priority 3 (above the caller's, so b runs
// until it first waits before a starts) and waits for both; returns the wall
// time from their start to their end.
double run_pair(const std::function<void()>& a, const std::function<void()>& b) {
    static Thalos_Semaphore done;
    Thalos_SemaphoreConstruct(&done, 0, Thalos_SemMode_COUNTING);
    auto t0 = std::chrono::steady_clock::now();
    testing_board::spawn(3, [&] { b(); Thalos_SemaphorePost(&done); }, "bench b");
    testing_board::spawn(3, [&] { a(); Thalos_SemaphorePost(&done); }, "bench a");
    Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
    Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
    return seconds_since(t0);
}

struct Party {
    RM_ClientParams params{sizeof(RM_ClientParams), 0, nullptr, 0, 0, 0};
    RM_ClientHandle* client = nullptr;
    RM_ResourceHandle* handle = nullptr;
    RM_ResourceStatus status{};
    bool open() {
        params.pClientKey = this;
        RM_ResourceParams rp{sizeof(RM_ResourceParams), 0, 1, nullptr, 1, 0, nullptr};
        RM_ClientConfig cc{sizeof(RM_ClientConfig), 0, RM_RESOURCE_RES7, 0, nullptr};
        return RM_RegisterClient(&params, &client) == RM_STATUS_SUCCESS &&
               RM_GetResourceHandle(client, &rp, &cc, &handle) == RM_STATUS_SUCCESS;
    }
    unsigned handovers = 0;  // acquires that found the other task the last holder
    bool acquire() {
        bool ok = RM_AcquireResource(client, handle, &status) == RM_STATUS_SUCCESS;
        handovers += status.bHolderChanged;
        return ok;
    }
    bool release() { return RM_ReleaseResource(client, handle) == RM_STATUS_SUCCESS; }
};

// Cycles per second: the first task holds the resource while the second
// blocks in its acquire; from then on every release hands it over.
double rm_rate(unsigned n, bool* ok) {
    static Party pa, pb;
    pa.handovers = pb.handovers = 0;
    if (RM_Init() != RM_STATUS_SUCCESS || !pa.open() || !pb.open() || !pa.acquire()) return *ok = false, 0;
    bool good = true;
    double s = run_pair(
        [&] {
            for (unsigned i = 0; i < n; ++i) good &= pa.release() && pa.acquire();
            good &= pa.release();
        },
        [&] {
            for (unsigned i = 0; i < n; ++i) good &= pb.acquire() && pb.release();
        });
    RM_FreeResourceHandle(pa.client, pa.handle);
    RM_FreeResourceHandle(pb.client, pb.handle);
    RM_DeRegisterClient(pa.client);
    RM_DeRegisterClient(pb.client);
    RM_DeInit();
    // Every acquire of the ping-pong took the resource from the other task.
    *ok = good && pa.handovers + pb.handovers == 2 * n + 1;
    return 2.0 * n / s;
}

// Hand-offs per second of two OS-layer semaphores between the same tasks.
double plain_rate(unsigned n) {
    static void* toB;
    static void* toA;
    VKMM_OSAL_CreateSemaphore(&toB, 0);
    VKMM_OSAL_CreateSemaphore(&toA, 0);
    double s = run_pair(
        [&] {
            for (unsigned i = 0; i < n; ++i) {
                VKMM_OSAL_ReleaseSemaphore(toB);
                VKMM_OSAL_ObtainSemaphore(toA, VKMM_OSAL_SUSPEND);
            }
        },
        [&] {
            for (unsigned i = 0; i < n; ++i) {
                VKMM_OSAL_ObtainSemaphore(toB, VKMM_OSAL_SUSPEND);
                VKMM_OSAL_ReleaseSemaphore(toA);
            }
        });
    VKMM_OSAL_DeleteSemaphore(toB);
    VKMM_OSAL_DeleteSemaphore(toA);
    return 2.0 * n / s;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], nullptr, 0) : 20000;
    sim::Compared f;
    bool ok = false;
    fwtest::Board board;
    bool ran = board.run([&] {
        ok = sim::compare_rounds({[&] {
                                      bool good = false;
                                      double r = rm_rate(n, &good);
                                      return good && r > 0 ? r : -1;
                                  },
                                  [&] { return plain_rate(n); }},
                                 &f);
    });
    if (!ran || !ok) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("cycles per task: %u; medians of %d rounds in turn after an untimed round\n", n, sim::kBenchRounds);
    printf("resource id 7 acquire/release ping-pong between two tasks: %s cycles/s\n",
           sim::figure_text("%.0f", f.side[0]).c_str());
    printf("plain OS-layer semaphore hand-off between the same tasks:  %s hand-offs/s\n",
           sim::figure_text("%.0f", f.side[1]).c_str());
    printf("resource manager cost per hand-over: %s plain hand-offs\n", sim::figure_text("%.2f", f.ratio(1, 0)).c_str());
    return 0;
}
