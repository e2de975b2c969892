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

// A platform call is a kernel call on the board: the thread's whole
// floating-point and vector register file (D0-D31 and the status register)
// is the same after it as before, whatever the stand-in's own code used.
#if defined(__arm__)
extern "C" void wince_fpu_save(void* area);
extern "C" void wince_fpu_restore(const void* area);
asm(R"(
    .text
    .syntax unified
    .fpu neon
    .thumb
    .p2align 2
    .global wince_fpu_save
    .hidden wince_fpu_save
    .type wince_fpu_save, %function
    .thumb_func
wince_fpu_save:
    vstmia r0!, {d0-d15}
    vstmia r0!, {d16-d31}
    vmrs r1, fpscr
    str r1, [r0]
    bx lr
    .size wince_fpu_save, .-wince_fpu_save
    .global wince_fpu_restore
    .hidden wince_fpu_restore
    .type wince_fpu_restore, %function
    .thumb_func
wince_fpu_restore:
    vldmia r0!, {d0-d15}
    vldmia r0!, {d16-d31}
    ldr r1, [r0]
    vmsr fpscr, r1
    bx lr
    .size wince_fpu_restore, .-wince_fpu_restore
)");
namespace {
struct FpuKept {
    alignas(8) uint64_t regs[33];
    FpuKept() { wince_fpu_save(regs); }
    ~FpuKept() { wince_fpu_restore(regs); }
};
} // namespace
#define WINCE_KEEP_FPU FpuKept kept_fpu_;
#else
#define WINCE_KEEP_FPU
#endif

#define WINCE_FN(ret, name, params, args) \
    ret name params {                     \
        WINCE_KEEP_FPU                    \
        return g_platform->name args;     \
    }
#include "wince/platform_functions.inc"
#include "com/com_functions.inc"
#include "wince/gwe_functions.inc"
#include "wince/pm_functions.inc"
#include "wince/bus_functions.inc"
#include "wince/mmio_functions.inc"
#undef WINCE_FN

void NKDbgPrintfW(LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    WINCE_KEEP_FPU
    g_platform->NKDbgVPrintfW(fmt, ap);
    va_end(ap);
}
int wsprintfW(LPWSTR d, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    WINCE_KEEP_FPU
    int n = g_platform->wvsprintfW(d, fmt, ap);
    va_end(ap);
    return n;
}
int _snwprintf(LPWSTR d, size_t n, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    WINCE_KEEP_FPU
    int r = g_platform->_vsnwprintf(d, n, fmt, ap);
    va_end(ap);
    return r;
}
HRESULT StringCchPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    WINCE_KEEP_FPU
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
