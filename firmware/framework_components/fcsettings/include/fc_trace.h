// Trace of the framework components. Each module registers a dotted trace
// name with the runtime's module registry (run-time mask 0 at start) and
// writes its lines through FC_TRACE with one category:
//   0x1 "E" entry, 0x2 "X" exit, 0x100..0x4000 "1".."7" levels,
//   0x10 assertions and 0x8 internal (a check is made only when both are on).
// A line is printed only when its category is included in this build and
// enabled, in the configuration or in the module's run-time mask. This
// firmware includes only the assertion and status categories, so none of
// the lines is printed and no internal check is made; the lines stay in the
// code, behind the category checks, for a build that includes them.
#pragma once
#include <cstdint>

#include "kbx.h"

#define FC_CAT_ENTER 0x0001u
#define FC_CAT_EXIT 0x0002u
#define FC_CAT_INTERNAL 0x0008u
#define FC_CAT_ASSERT 0x0010u
#define FC_CAT_1 0x0100u
#define FC_CAT_2 0x0200u
#define FC_CAT_3 0x0400u
#define FC_CAT_4 0x0800u
#define FC_CAT_5 0x1000u
#define FC_CAT_6 0x2000u
#define FC_CAT_7 0x4000u

// The categories this firmware's configuration includes and enables.
#define FC_TRACE_INCLUDED 0x0090u
#define FC_TRACE_ENABLED 0x0090u

// A module's trace registration: its id in the module registry, -1 before
// the module registered its name.
typedef struct FC_TraceModule {
    Kbx_DiagsId id;
} FC_TraceModule;

inline bool FC_traceOn(const FC_TraceModule* m, uint32_t cat) {
    if ((FC_TRACE_INCLUDED & cat) == 0) return false;
    if (FC_TRACE_ENABLED & cat) return true;
    return m->id >= 0 && (Kbx_DiagsGetMask(m->id) & cat) != 0;
}

// Prints one trace line (the text carries its bracketed prefix) with "\n".
extern "C" void FC_tracePrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define FC_TRACE(mod, cat, ...)                                                  \
    do {                                                                         \
        if ((FC_TRACE_INCLUDED & (cat)) != 0 && FC_traceOn((mod), (cat)))       \
            FC_tracePrint(__VA_ARGS__);                                          \
    } while (0)

// Internal assertion check, made only when both the assertion and the
// internal categories are included (never in this firmware).
#define FC_ASSERT(mod, cond)                                                             \
    do {                                                                                 \
        if ((FC_TRACE_INCLUDED & (FC_CAT_ASSERT | FC_CAT_INTERNAL)) ==                   \
                (FC_CAT_ASSERT | FC_CAT_INTERNAL) &&                                     \
            FC_traceOn((mod), FC_CAT_ASSERT) && FC_traceOn((mod), FC_CAT_INTERNAL) &&    \
            !(cond))                                                                     \
            Kbx_AssertFailed("A_fc", #cond, __FILE__, __LINE__);                         \
    } while (0)
