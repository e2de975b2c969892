// The performance-logger client with the logger absent, present, and
// lacking one entry point. The client's state lives as long as the
// process: each case runs in a process of its own (as ctest runs them).
#include <gtest/gtest.h>

#include <string>

#include "filters/perf_logger.h"
#include "wince/kernel.h"

namespace {

struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    explicit Host(const char* folder) { EXPECT_TRUE(k.set_module_folder(std::string(TEST_MODULES) + folder)); }
};

// What the logger stand-in recorded.
std::u16string calls() {
    HKEY k;
    WCHAR buf[512] = {};
    DWORD size = sizeof buf - 2;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"PerfLoggerStub", 0, 0, &k) != ERROR_SUCCESS) return u"";
    RegQueryValueEx(k, u"Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return buf;
}

void expect_no_ops() {
    EXPECT_EQ(PerfLoggerLogValues(7, 1, 2, 3), 7u);
    EXPECT_EQ(PerfLoggerCpuLoadMeasure(4), 4u);
    EXPECT_EQ(PerfLoggerMemUsageMeasure(5), 5u);
    EXPECT_EQ(PerfLoggerThreadLoadMeasure(6), 6u);
    EXPECT_EQ(PerfLoggerReport(8, 9), 8u);
    EXPECT_EQ(PerfLoggerClose(10, 11), 10u);
}

TEST(PerfLogger, AbsentLibraryMakesEveryCallANoOp) {
    Host h("/settings");   // a module folder without the logger
    expect_no_ops();
    EXPECT_FALSE(PerfLoggerOpen(5, 0, 0, 2, 5, 1, 12));
    expect_no_ops();
    EXPECT_TRUE(PerfLoggerOpen(5, 0, 0, 2, 5, 1, 12));   // the flag stays set: no retry
    EXPECT_EQ(calls(), u"");
}

TEST(PerfLogger, PresentLibraryGetsTheArguments) {
    Host h("/perflogger_full");
    EXPECT_TRUE(PerfLoggerOpen(5, 0, 0, 2, 5, 1, 12));
    EXPECT_TRUE(PerfLoggerOpen(6, 0, 0, 0, 0, 0, 0));   // no second init
    EXPECT_EQ(PerfLoggerMemUsageMeasure(0), 400u);
    EXPECT_EQ(PerfLoggerLogValues(0, 25, 0, 0), 300u);
    EXPECT_EQ(PerfLoggerCpuLoadMeasure(1), 401u);
    EXPECT_EQ(PerfLoggerThreadLoadMeasure(0x1003), 400u + 0x1003);
    DWORD r = PerfLoggerReport(3, 4);
    EXPECT_EQ(r, 104u);
    EXPECT_EQ(PerfLoggerClose(r, 9), 200u);
    EXPECT_EQ(GetModuleHandle(u"perflogger.dll"), nullptr);   // unloaded
    EXPECT_EQ(calls(), u"init(5,0,0,2,5,1,12);memusage_measure(77,0);log_values(77,0,25,0,0);"
                       u"cpuload_measure(77,1);threadload_measure(77,4099);report(77,4);deinit(77,0,0);");
    expect_no_ops();   // closed
}

TEST(PerfLogger, LibraryLackingAnEntryPointIsTreatedAsAbsent) {
    Host h("/perflogger_partial");
    EXPECT_FALSE(PerfLoggerOpen(5, 0, 0, 2, 5, 1, 12));
    EXPECT_EQ(GetModuleHandle(u"perflogger.dll"), nullptr);
    expect_no_ops();
    EXPECT_EQ(calls(), u"");
}

} // namespace
