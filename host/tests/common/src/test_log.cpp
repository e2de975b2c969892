// The test log: one static record per DLL, one lock, one line buffer.
#include "test_log.h"

#include <cstring>

namespace {

// Formats each message into one shared line buffer and hands it to the chosen output. TestLogStart
// creates the lock and writes the fixed part of the line once; after that log_va fills in only the
// thread number and the message. The level functions all go through TestLogV, which takes the lock
// around the buffer and the counts. TestLogResult closes the log and deletes the lock, after which
// a new start is possible.
constexpr int kLineChars = 2048;
constexpr int kThreadField = 10;   // "%08x: "

struct LogRecord {
    DWORD started;
    DWORD summary;
    DWORD verbosity = 10;
    DWORD start_tick;
    WCHAR line[kLineChars];
    // Points into line just behind the module prefix; room is the number of characters that may
    // follow from there, level prefix included.
    WCHAR* message;
    DWORD room;
    DWORD errors;
    DWORD warnings;
    TestLogOutput output;
    CRITICAL_SECTION lock;
};

LogRecord g_log;

const WCHAR* const kLevelPrefix[16] = {u"ERROR: ", u"ERROR: ", u"ERROR: ", u"Wrn: ", u"Wrn: ", u"Wrn: ",
                                       u"Wrn: ",   u"Wrn: ",   u"Wrn: ",   u"Wrn: ", u"Msg: ", u"Msg: ",
                                       u"Dbg: ",   u"Dbg: ",   u"Vbs: ",   u"Vbs: "};
const WCHAR* const kResultLetter[5] = {u"P", u"F", u"S", u"B", u"U"};

// An operation out of order (a line before the start or after the end, a
// second start). The debug build says so; either build then ignores the
// operation, so that no line uses a lock that does not exist.
bool out_of_order(bool want_started, int line) {
    // The caller passes the state it needs: TestLogStart wants a log that is not started, TestLogV
    // and TestLogResult one that is.
    if ((g_log.started != 0) == want_started) return false;
#ifndef NDEBUG
    NKDbgPrintfW(u"%s: DEBUGCHK failed in file %s at line %d \r\n", u"Unknown", u"src\\test\\common\\log.cpp", line);
#else
    (void)line;
#endif
    return true;
}

void emit(DWORD level) {
    // The output gets the shared buffer itself, not a copy. If it logs a line of its own, that
    // overwrites the text it was given.
    if (g_log.output) g_log.output(level, g_log.line);
    else OutputDebugStringW(g_log.line);
}

void log_va(DWORD level, LPCWSTR fmt, va_list ap) {
    // Lines above the verbosity return before the counts, so they are neither shown nor counted.
    // Levels 4 to 9 carry the warning prefix, but only level 3 adds to the warnings.
    if (level > g_log.verbosity) return;
    if (level <= 2) g_log.errors++;
    else if (level == 3) g_log.warnings++;
    WCHAR id[16];
    wsprintfW(id, u"%08x", unsigned(GetCurrentThreadId()));
    // The digits go through a separate array because wsprintfW ends its text with a zero, which
    // would cut the line off before the module name.
    std::memcpy(g_log.line, id, 8 * sizeof(WCHAR));
    g_log.line[8] = u':';
    const WCHAR* prefix = kLevelPrefix[level > 15 ? 15 : level];
    size_t plen = wcslen(prefix);
    WCHAR* p = g_log.message;
    std::memcpy(p, prefix, plen * sizeof(WCHAR));
    // For module "abc" the fixed part is 15 characters and room is 2030. "ERROR: " takes 7, so
    // 2023 are left for the text, and the closing zero lands at index 2045 at most, inside the
    // 2048.
    size_t left = g_log.room > plen ? g_log.room - plen : 0;
    if (left > 0 && fmt) _vsnwprintf(p + plen, left, fmt, ap);
    p[plen + (left > 0 && fmt ? left : 0)] = 0;   // the cut (the formatter may not end a full buffer)
    if (!fmt) p[plen] = 0;
    emit(level);
}

} // namespace

void TestLogStart(LPCWSTR module, DWORD verbosity, TestLogOutput output) {
    if (out_of_order(false, __LINE__)) return;
    InitializeCriticalSection(&g_log.lock);
    EnterCriticalSection(&g_log.lock);
    // Set only after the lock exists, because this flag is what lets the other functions enter it.
    g_log.started = 1;
    g_log.summary = 0;
    g_log.verbosity = verbosity;
    g_log.output = output;
    g_log.start_tick = GetTickCount();
    g_log.errors = g_log.warnings = 0;
    std::memset(g_log.line, 0, sizeof g_log.line);
    wcscpy(g_log.line, u"00000000: ");
    // The module name is cut so that some room for the message is left.
    if (module) wcsncat(g_log.line, module, kLineChars / 2);
    wcscat(g_log.line, u": ");
    size_t prefix = wcslen(g_log.line);
    g_log.message = g_log.line + prefix;
    // Even a module name cut to 1024 characters makes a fixed part of only 1036, which still
    // leaves 1009 for the message.
    g_log.room = DWORD(2045 - prefix);
    LeaveCriticalSection(&g_log.lock);
}

void TestLogV(DWORD level, LPCWSTR fmt, va_list ap) {
    if (out_of_order(true, __LINE__)) return;
    EnterCriticalSection(&g_log.lock);
    log_va(level, fmt, ap);
    LeaveCriticalSection(&g_log.lock);
}

#define TEST_LOG_AT(name, level_expr, ...)       \
    void name(__VA_ARGS__ LPCWSTR fmt, ...) {      \
        va_list ap;                                \
        va_start(ap, fmt);                         \
        TestLogV(level_expr, fmt, ap);             \
        va_end(ap);                                \
    }
// The extra parameter is passed with its own trailing comma, so it sits in front of fmt; the
// fixed-level functions below pass none.
TEST_LOG_AT(TestLog, level, DWORD level, )
TEST_LOG_AT(TestLogError, TEST_LOG_ERROR)
TEST_LOG_AT(TestLogWarning, TEST_LOG_WARNING)
TEST_LOG_AT(TestLogMessage, TEST_LOG_MESSAGE)
TEST_LOG_AT(TestLogDebug, TEST_LOG_DEBUG)
TEST_LOG_AT(TestLogVerbose, TEST_LOG_VERBOSE)
#undef TEST_LOG_AT

DWORD TestLogErrorCount() { return g_log.errors; }
DWORD TestLogWarningCount() { return g_log.warnings; }
// Has to come after TestLogStart, which switches the summary off again. The same order holds for
// the verbosity, which the start replaces.
void TestLogSetSummary(BOOL on) { g_log.summary = on ? 1 : 0; }
void TestLogSetVerbosity(DWORD level) { g_log.verbosity = level; }
DWORD TestLogGetVerbosity() { return g_log.verbosity; }

void TestLogRecord(const TEST_LOG_RECORD* record, DWORD result) {
    if (!record) return;
    // Results above 4 use the last letter, U, so the index stays inside the array.
    TestLog(TEST_LOG_MESSAGE, u"Tamb Test: %s, %s,, %s", record->first, record->second,
            kResultLetter[result < 5 ? result : 4]);
}

void TestLogResult() {
    if (out_of_order(true, __LINE__)) return;
    EnterCriticalSection(&g_log.lock);
    if (g_log.summary) {
        // Unsigned subtraction stays right when the tick count wraps once. 3725004 ms is shown as
        // 1 h 2 min 5 s.
        DWORD elapsed = GetTickCount() - g_log.start_tick;
        // TestLog enters the lock that this thread already holds, which a critical section allows.
        // These two lines are level 10 and vanish below that verbosity; the result line bypasses
        // the filter and the chosen output.
        TestLog(TEST_LOG_MESSAGE, u"*** Elapsed time: %u h %u min %u s (%u ms)\r\n", unsigned(elapsed / 3600000),
                unsigned((elapsed % 3600000) / 60000), unsigned((elapsed % 60000) / 1000), unsigned(elapsed));
        TestLog(TEST_LOG_MESSAGE, u"*** Result: %s, %u error(s), %u warning(s)\r\n",
                g_log.errors == 0 ? u"PASSED" : u"FAILED", unsigned(g_log.errors), unsigned(g_log.warnings));
        WCHAR result[32];
        wsprintfW(result, u"@@@@@@%d\r\n", int(g_log.errors));
        OutputDebugStringW(result);
    }
    // Cleared while the lock is still held, so that later calls are turned away by out_of_order
    // instead of entering the deleted lock.
    g_log.started = 0;
    LeaveCriticalSection(&g_log.lock);
    DeleteCriticalSection(&g_log.lock);
}
