// Libraries from outside the system, opened so that they cannot make one
// run of a board differ from another.
//
// A library's constructors may read the host's clocks. libhwy, which
// libavcodec pulls in, samples its timer 65536 times as it loads and keeps
// every distinct interval in a growing vector: how many there are depends
// on the host's load, so the heap the board's images share came out in a
// different shape from run to run, and a later allocation (a task's record
// on AppM3) landed elsewhere. While open_outside_library runs, every clock
// read on the calling thread therefore gives a count instead: it starts at
// zero and moves one microsecond a read, so a library that waits for its
// clock to move still sees it move. Everywhere else the clocks are the
// host's.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "board/outside_library.h"

namespace {

thread_local int tl_opening = 0;        // open_outside_library calls on this thread
thread_local uint64_t tl_count_ns = 0;  // the counted clock's last reading

constexpr uint64_t kCountStepNs = 1000;

uint64_t counted_ns() { return tl_count_ns += kCountStepNs; }

template <class F>
F host_function(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

SIM_OUTSIDE_API int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    if (tl_opening) {
        const uint64_t ns = counted_ns();
        ts->tv_sec = time_t(ns / 1000000000u);
        ts->tv_nsec = long(ns % 1000000000u);
        return 0;
    }
    static const auto host = host_function<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    return host(id, ts);
}

SIM_OUTSIDE_API int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
    if (tl_opening) {
        const uint64_t ns = counted_ns();
        tv->tv_sec = time_t(ns / 1000000000u);
        tv->tv_usec = suseconds_t(ns % 1000000000u / 1000u);
        return 0;
    }
    static const auto host = host_function<int (*)(struct timeval*, void*)>("gettimeofday");
    return host(tv, tz);
}

SIM_OUTSIDE_API time_t time(time_t* t) noexcept {
    if (tl_opening) {
        const time_t s = time_t(counted_ns() / 1000000000u);
        if (t) *t = s;
        return s;
    }
    static const auto host = host_function<time_t (*)(time_t*)>("time");
    return host(t);
}

} // extern "C"

namespace sim {

void* open_outside_library(const char* path) {
    if (tl_opening++ == 0) tl_count_ns = 0;
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    --tl_opening;
    return h;
}

} // namespace sim
