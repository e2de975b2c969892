// A module's own copy of the platform functions: each forwards through the
// table the loader handed the module.
#include <cstdlib>

#include "wince/platform_table.h"

namespace {
const wince::PlatformTable* g_platform = nullptr;
}

extern "C" __attribute__((visibility("default"))) void wince_module_bind(const wince::PlatformTable* t) {
    g_platform = t;
}

#define WINCE_FN(ret, name, params, args) \
    ret name params { return g_platform->name args; }
#include "wince/platform_functions.inc"
#include "com/com_functions.inc"
#undef WINCE_FN

void NKDbgPrintfW(LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    g_platform->NKDbgVPrintfW(fmt, ap);
    va_end(ap);
}
int wsprintfW(LPWSTR d, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = g_platform->wvsprintfW(d, fmt, ap);
    va_end(ap);
    return n;
}
int _snwprintf(LPWSTR d, size_t n, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = g_platform->_vsnwprintf(d, n, fmt, ap);
    va_end(ap);
    return r;
}
HRESULT StringCchPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    HRESULT hr = g_platform->StringCchVPrintfW(d, cch, fmt, ap);
    va_end(ap);
    return hr;
}

// The platform C run time's pseudo-random generator, one per module copy:
// x = x * 214013 + 2531011, the result bits 16-30 of x; srand sets x.
namespace {
unsigned g_rand_state = 1;
}
extern "C" __attribute__((visibility("hidden"))) void srand(unsigned seed) noexcept { g_rand_state = seed; }
extern "C" __attribute__((visibility("hidden"))) int rand() noexcept {
    g_rand_state = g_rand_state * 214013u + 2531011u;
    return int((g_rand_state >> 16) & 0x7FFFu);
}
