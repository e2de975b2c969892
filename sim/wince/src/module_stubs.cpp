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
#include "wince/gwe_functions.inc"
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
