// Libraries from outside the system load the same way on every run: their
// constructors read a counted clock, and everything else the host's.
#include <dlfcn.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "board/outside_library.h"

TEST(OutsideLibrary, ItsConstructorsReadACountedClockAndTheRestTheHostsClock) {
    void* h = sim::open_outside_library(CLOCK_READING_FIXTURE);
    ASSERT_NE(h, nullptr) << dlerror();
    const auto* mono = static_cast<const int64_t*>(dlsym(h, "g_monotonic_ns"));
    const auto* real = static_cast<const int64_t*>(dlsym(h, "g_realtime_ns"));
    const auto* tod = static_cast<const int64_t*>(dlsym(h, "g_timeofday_us"));
    ASSERT_TRUE(mono && real && tod);
    // Every clock gives the one count, from zero, 1 us a read.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mono[i], (i + 1) * 1000) << "reading " << i;
    EXPECT_EQ(*real, 5000);
    EXPECT_EQ(*tod, 6);

    // After the load the host's clock is back: it has run far longer than
    // the count, and it moves between reads in its own way.
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    clock_gettime(CLOCK_MONOTONIC, &b);
    const int64_t an = int64_t(a.tv_sec) * 1000000000 + a.tv_nsec;
    const int64_t bn = int64_t(b.tv_sec) * 1000000000 + b.tv_nsec;
    EXPECT_GT(an, 1000000000);
    EXPECT_GE(bn, an);
    EXPECT_NE(bn - an, 1000);
    dlclose(h);
}
