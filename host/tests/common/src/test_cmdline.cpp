// Command-line helpers of the test log library: splitting in place and
// reading options, which are removed from the vector as they are used.
#include <cwctype>

#include "test_log.h"

namespace {

// Splits a command line into pointers into that same line, then lets callers pick options out of
// the vector. No text is copied, so the line must outlive the arguments and any value returned.
// Each option found is taken out through remove_args, so later searches see only what is left.
bool is_space(WCHAR c) { return c != 0 && iswspace(wint_t(c)); }

// Closes the gap by moving later pointers down: with 4 arguments, removing 2 at index 1 moves
// argv[3] to argv[1] and leaves a count of 2.
void remove_args(int* count, LPWSTR* argv, int at, int n) {
    for (int i = at; i + n < *count; i++) argv[i] = argv[i + n];
    *count -= n;
}

int digit(WCHAR c, int base) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
    return d < base ? d : -1;
}

} // namespace

void TestCommandLineSplit(LPWSTR line, int* count, LPWSTR* argv) {
    if (!count) return;
    int slots = *count, n = 0;
    WCHAR* p = line;
    for (int i = 0; p && i < slots; i++) {
        while (is_space(*p)) *p++ = 0;
        bool quoted = false;
        if (*p == u'"') {
            *p++ = 0;
            quoted = true;
        }
        argv[i] = p;
        // Spaces at the end of the line lead to a slot that points at the terminator; it is
        // written but not counted, so "a b " gives 2.
        if (*p) n = i + 1;
        while (*p && !is_space(*p) && !(quoted && *p == u'"')) p++;
        if (!*p) break;
        *p++ = 0;
    }
    *count = n;
}

BOOL TestCommandLineIsSwitch(WCHAR c) { return c == u'/' || c == u'-'; }

BOOL TestCommandLineHasOption(int* count, LPWSTR* argv, LPCWSTR name) {
    for (int i = 0; count && name && i < *count; i++) {
        // The whole rest of the argument must match, so "v" does not take "/v12" here, while
        // TestCommandLineFindOption does and returns "12".
        if (TestCommandLineIsSwitch(argv[i][0]) && _wcsicmp(argv[i] + 1, name) == 0) {
            remove_args(count, argv, i, 1);
            return TRUE;
        }
    }
    return FALSE;
}

LPWSTR TestCommandLineFindOption(int* count, LPWSTR* argv, LPCWSTR name) {
    if (!count || !name) return nullptr;
    size_t len = wcslen(name);
    for (int i = 0; i < *count; i++) {
        LPWSTR a = argv[i];
        if (!TestCommandLineIsSwitch(a[0]) || _wcsnicmp(a + 1, name, len) != 0) continue;
        LPWSTR value = a + 1 + len;
        // With nothing after the name, the next argument is the value and both are removed. If
        // there is none, the result is an empty string, not NULL.
        if (*value == 0 && i + 1 < *count) {
            value = argv[i + 1];
            remove_args(count, argv, i, 2);
        } else {
            remove_args(count, argv, i, 1);
        }
        return value;
    }
    return nullptr;
}

LONG TestCommandLineGetValue(int* count, LPWSTR* argv, LPCWSTR name, LONG def) {
    LPCWSTR p = TestCommandLineFindOption(count, argv, name);
    if (!p) return def;
    bool negative = false;
    if (*p == u'-') {
        negative = true;
        p++;
    }
    if (*p == u'+') p++;
    int base = 10;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    }
    // Unsigned arithmetic wraps instead of overflowing, so "0xFFFFFFFF" gives -1. Reading stops at
    // the first character that is no digit of the base: "12ab" gives 12.
    uint32_t v = 0;
    for (int d; (d = digit(*p, base)) >= 0; p++) v = v * uint32_t(base) + uint32_t(d);
    return negative ? LONG(0u - v) : LONG(v);
}
