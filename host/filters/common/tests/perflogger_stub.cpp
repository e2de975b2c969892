// A stand-in for "perflogger.dll" for the client's tests: the 28 entry
// points, each appending its call to HKEY_CURRENT_USER\PerfLoggerStub
// "Calls" (so that the record outlives the module). Built a second time
// without "__perflogger_histo_print".
#include <string>

#include "wince/platform.h"

namespace {

// Each entry point turns its name and arguments into text with fmt and hands it to record, which
// adds it to the end of one registry string, so the calls can be read back in the order they came.
// The registry is the only state: results are constants, or sums with an argument, from which a
// caller can tell which entry point answered and what reached it.
void record(const std::u16string& line) {
    HKEY k;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, u"PerfLoggerStub", 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    WCHAR old[512] = {};
    // One WCHAR is held back, so the last element stays zero and ends the text even when the value
    // fills the buffer.
    DWORD size = sizeof old - sizeof(WCHAR);
    if (RegQueryValueEx(k, u"Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) != ERROR_SUCCESS) old[0] = 0;
    std::u16string all = std::u16string(old) + line + u";";
    // The size is in bytes and counts the terminator: "reset(77);" has 10 characters and is stored
    // as 22 bytes.
    RegSetValueEx(k, u"Calls", 0, REG_SZ, reinterpret_cast<const BYTE*>(all.c_str()), DWORD((all.size() + 1) * 2));
    RegCloseKey(k);
}

std::u16string fmt(const WCHAR* name, std::initializer_list<DWORD> args) {
    std::u16string s = name;
    s += u"(";
    bool first = true;
    for (DWORD a : args) {
        // The longest item is a comma, ten digits and the terminator, 12 characters.
        WCHAR n[16];
        StringCchPrintf(n, 16, first ? u"%u" : u",%u", a);
        s += n;
        first = false;
    }
    return s + u")";
}

// The test expects this value as the first argument of the calls after init, which shows that the
// client kept it and passed it on.
constexpr DWORD kInstance = 77;

} // namespace

// C linkage leaves the names unmangled, so they can be looked up as written.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT DWORD __perflogger_init(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g) {
    record(fmt(u"init", {a, b, c, d, e, f, g}));
    return kInstance;
}
EXPORT DWORD __perflogger_report(DWORD inst, DWORD y) {
    record(fmt(u"report", {inst, y}));
    return 100 + y;
}
EXPORT DWORD __perflogger_deinit(DWORD inst, DWORD a, DWORD b) {
    record(fmt(u"deinit", {inst, a, b}));
    return 200;
}
EXPORT DWORD __perflogger_log_values(DWORD inst, DWORD a, DWORD b, DWORD c, DWORD d) {
    record(fmt(u"log_values", {inst, a, b, c, d}));
    return 300 + a;
}
// The empty u"" joins with the stringized name, which makes the whole literal UTF-16 as fmt needs.
#define MEASURE(name)                                  \
    EXPORT DWORD __perflogger_##name(DWORD inst, DWORD x) { \
        record(fmt(u"" #name, {inst, x}));             \
        return 400 + x;                                \
    }
MEASURE(cpuload_measure)
MEASURE(memusage_measure)
MEASURE(threadload_measure)
#define OTHER(name)                             \
    EXPORT DWORD __perflogger_##name(DWORD inst) { \
        record(fmt(u"" #name, {inst}));         \
        return 0;                               \
    }
OTHER(reset)
OTHER(print)
OTHER(counter_inc)
OTHER(counter_reset)
OTHER(counter_print)
OTHER(counter_return)
OTHER(stamp_mark)
OTHER(stamp_reset)
OTHER(stamp_print)
OTHER(cpuload_reset)
OTHER(cpuload_print)
OTHER(memusage_reset)
OTHER(memusage_print)
OTHER(threadload_reset)
OTHER(threadload_print)
OTHER(log_reset)
OTHER(log_print)
OTHER(histo_init)
OTHER(histo_record)
OTHER(histo_calc)
#ifndef PERFLOGGER_STUB_PARTIAL
OTHER(histo_print)
#endif
