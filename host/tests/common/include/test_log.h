// The test log library that the board's test DLLs carry (each DLL its own
// copy, with one log): levels 0-15 with a fixed prefix each, a line
// prefix naming the calling thread and the module, error and warning
// counts, an optional closing summary with the result line "@@@@@@N"; and
// helpers that read options from the harness's command line.
#pragma once
#include <cstdarg>

#include "wince/platform.h"

// Where finished lines go (NULL: the debug output). Called with the log's
// lock held.
typedef void (*TestLogOutput)(DWORD level, LPCWSTR line);

#define TEST_LOG_ERROR 2u
#define TEST_LOG_WARNING 3u
#define TEST_LOG_MESSAGE 10u
#define TEST_LOG_DEBUG 12u
#define TEST_LOG_VERBOSE 14u

void TestLogStart(LPCWSTR module, DWORD verbosity, TestLogOutput output);
void TestLogV(DWORD level, LPCWSTR fmt, va_list ap);
void TestLog(DWORD level, LPCWSTR fmt, ...);
void TestLogError(LPCWSTR fmt, ...);     // level 2
void TestLogWarning(LPCWSTR fmt, ...);   // level 3
void TestLogMessage(LPCWSTR fmt, ...);   // level 10
void TestLogDebug(LPCWSTR fmt, ...);     // level 12
void TestLogVerbose(LPCWSTR fmt, ...);   // level 14
DWORD TestLogErrorCount();
DWORD TestLogWarningCount();
void TestLogSetSummary(BOOL on);
void TestLogSetVerbosity(DWORD level);
DWORD TestLogGetVerbosity();
// A result record: its first two words point to two texts.
typedef struct _TEST_LOG_RECORD {
    LPCWSTR first;
    LPCWSTR second;
} TEST_LOG_RECORD;
// "Tamb Test: <first>, <second>,, <letter>" at level 10; the letter of
// result 0-4 is P, F, S, B, U.
void TestLogRecord(const TEST_LOG_RECORD* record, DWORD result);
// Ends the log: with the summary on, the elapsed time, the verdict and
// the result line "@@@@@@<errors>\r\n" (straight to the debug output).
void TestLogResult();

// Command-line helpers. An argument vector is an array of pointers and a
// count that the helpers update in place.
// Splits a writable line in place; *count is the vector's capacity on
// entry and the number of arguments on return.
void TestCommandLineSplit(LPWSTR line, int* count, LPWSTR* argv);
BOOL TestCommandLineIsSwitch(WCHAR c);   // '/' and '-'
// An argument that is a switch character and exactly `name` (any case):
// removed, TRUE.
BOOL TestCommandLineHasOption(int* count, LPWSTR* argv, LPCWSTR name);
// The value of option `name` ("/name<value>" or "/name" "<value>"), or
// NULL; what it used is removed.
LPWSTR TestCommandLineFindOption(int* count, LPWSTR* argv, LPCWSTR name);
// The option's value as a signed decimal or "0x" hexadecimal number (no
// digits: 0), or `def` when the option is absent.
LONG TestCommandLineGetValue(int* count, LPWSTR* argv, LPCWSTR name, LONG def);
