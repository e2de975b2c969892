// The performance-logger client. No lock: opens and closes come from paths
// that the filter graph serialises.
#include "filters/perf_logger.h"

// Binds to an optional logging DLL and forwards measurements to it. PerfLoggerOpen resolves the
// whole name list or gives up the library, and a non-null g_perf.module then tells the other calls
// to go through the table instead of returning their first argument. PerfLoggerClose undoes the
// binding so that a later open can load the library again.
const char16_t* const PerfLoggerEntryNames[kPerfLoggerEntryPoints] = {
    u"init", u"reset", u"print", u"report", u"deinit", u"counter_inc", u"counter_reset", u"counter_print",
    u"counter_return", u"stamp_mark", u"stamp_reset", u"stamp_print", u"cpuload_measure", u"cpuload_reset",
    u"cpuload_print", u"memusage_measure", u"memusage_reset", u"memusage_print", u"threadload_measure",
    u"threadload_reset", u"threadload_print", u"log_values", u"log_reset", u"log_print", u"histo_init",
    u"histo_record", u"histo_calc", u"histo_print"};

namespace {

// Indices into PerfLoggerEntryNames, and so into the resolved table: 12 is "cpuload_measure", 21
// is "log_values". Reordering the names without these would call the wrong function.
enum Entry { kInit = 0, kReport = 3, kDeinit = 4, kCpuLoad = 12, kMemUsage = 15, kThreadLoad = 18, kLogValues = 21 };

using Init = DWORD (*)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
using Fn2 = DWORD (*)(DWORD, DWORD);
using Fn3 = DWORD (*)(DWORD, DWORD, DWORD);
using Fn5 = DWORD (*)(DWORD, DWORD, DWORD, DWORD, DWORD);

struct PerfLoggerTable {
    FARPROC entry[kPerfLoggerEntryPoints];
    // Set before the load is tried and left at 1 when it fails, so the library is looked for once
    // and later opens return TRUE at once.
    DWORD opened;
    HMODULE module;
    // What the library's init returned; it goes first into each later call.
    DWORD instance;
};
PerfLoggerTable g_perf = {};

void zero_entries() {
    for (auto& e : g_perf.entry) e = nullptr;
}

template <typename F>
F entry(Entry e) {
    return reinterpret_cast<F>(g_perf.entry[e]);
}

} // namespace

BOOL PerfLoggerOpen(DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7) {
    if (g_perf.opened == 1) return TRUE;
    g_perf.opened = 1;
    if (g_perf.module || g_perf.instance) return TRUE;
    g_perf.module = LoadLibrary(u"perflogger.dll");
    if (!g_perf.module) return FALSE;
    zero_entries();
    bool all = true;
    for (int i = 0; i < kPerfLoggerEntryPoints; i++) {
        WCHAR name[40];
        // The longest name, "__perflogger_threadload_measure", has 31 characters and fits with its
        // terminator.
        StringCchPrintf(name, 40, u"__perflogger_%s", PerfLoggerEntryNames[i]);
        g_perf.entry[i] = GetProcAddress(g_perf.module, name);
        all = all && g_perf.entry[i];
    }
    // Init runs only when every name was found, and a zero result counts as failure, which unloads
    // the library.
    if (all) g_perf.instance = entry<Init>(kInit)(a1, a2, a3, a4, a5, a6, a7);
    if (all && g_perf.instance) return TRUE;
    zero_entries();
    FreeLibrary(g_perf.module);
    g_perf.module = nullptr;
    g_perf.instance = 0;
    return FALSE;
}

DWORD PerfLoggerCpuLoadMeasure(DWORD x) {
    return g_perf.module ? entry<Fn2>(kCpuLoad)(g_perf.instance, x) : x;
}
DWORD PerfLoggerMemUsageMeasure(DWORD x) {
    return g_perf.module ? entry<Fn2>(kMemUsage)(g_perf.instance, x) : x;
}
DWORD PerfLoggerThreadLoadMeasure(DWORD x) {
    return g_perf.module ? entry<Fn2>(kThreadLoad)(g_perf.instance, x) : x;
}
DWORD PerfLoggerLogValues(DWORD a, DWORD b, DWORD c, DWORD d) {
    return g_perf.module ? entry<Fn5>(kLogValues)(g_perf.instance, a, b, c, d) : a;
}
DWORD PerfLoggerReport(DWORD x, DWORD y) {
    return g_perf.module ? entry<Fn2>(kReport)(g_perf.instance, y) : x;
}
DWORD PerfLoggerClose(DWORD x, DWORD) {
    if (!g_perf.module) return x;
    // The deinit pointer is copied out before the table is cleared, and the library is unloaded
    // last because deinit is code inside it.
    HMODULE module = g_perf.module;
    auto deinit = entry<Fn3>(kDeinit);
    g_perf.module = nullptr;
    g_perf.opened = 0;
    DWORD r = deinit(g_perf.instance, 0, 0);
    g_perf.instance = 0;
    zero_entries();
    FreeLibrary(module);
    return r;
}
