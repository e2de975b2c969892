// A library whose constructor reads the clocks as it loads, as libhwy's
// does: what it read is left for the test to look at.
#include <sys/time.h>
#include <time.h>

#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int64_t g_monotonic_ns[4];
__attribute__((visibility("default"))) int64_t g_realtime_ns;
__attribute__((visibility("default"))) int64_t g_timeofday_us;
}

__attribute__((constructor)) static void read_clocks() {
    timespec ts{};
    for (int64_t& r : g_monotonic_ns) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        r = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    clock_gettime(CLOCK_REALTIME, &ts);
    g_realtime_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    g_timeofday_us = int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}
