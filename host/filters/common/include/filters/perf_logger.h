// The performance-logger client: an optional binding to "perflogger.dll",
// looked up by name at run time. Without it every call is a no-op that
// returns its first argument. Every library that needs it links its own
// copy, with its own state.
#pragma once
#include "wince/platform.h"

inline constexpr int kPerfLoggerEntryPoints = 28;
// The entry points' names without their "__perflogger_" prefix, in table order.
extern const char16_t* const PerfLoggerEntryNames[kPerfLoggerEntryPoints];

BOOL PerfLoggerOpen(DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7);
DWORD PerfLoggerCpuLoadMeasure(DWORD x);
DWORD PerfLoggerMemUsageMeasure(DWORD x);
DWORD PerfLoggerThreadLoadMeasure(DWORD x);
DWORD PerfLoggerLogValues(DWORD a, DWORD b, DWORD c, DWORD d);
DWORD PerfLoggerReport(DWORD x, DWORD y);
DWORD PerfLoggerClose(DWORD x, DWORD y);
