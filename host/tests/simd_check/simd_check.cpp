// simd_check: checks that each thread's floating-point and vector register
// file (the 32 D registers) survives thread switches. Four workers load a
// pattern of their own into all D registers, then sleep 999 times, each
// time storing the registers and comparing them with the pattern. The
// verdict is the status line " TEST STATUS : PASSED " (or FAILED) on the
// debug output. Exit code 0.
#include <cstdint>

#include "wince/platform.h"

DBGPARAM dpCurSettings = {u"SIMD_CHECK", {u"Errors"}, 0x1};

// The D registers are reached only here, in code of our own: nothing else
// of a worker runs a floating-point or vector instruction while it checks.
extern "C" void simd_load_d(const volatile uint64_t* area);   // D0-D31 from 32 entries
extern "C" void simd_store_d(volatile uint64_t* area);        // D0-D31 to 32 entries
asm(R"(
    .text
    .syntax unified
    .fpu neon
    .thumb
    .p2align 2
    .global simd_load_d
    .hidden simd_load_d
    .type simd_load_d, %function
    .thumb_func
simd_load_d:
    vldmia r0!, {d0-d15}
    vldmia r0, {d16-d31}
    bx lr
    .size simd_load_d, .-simd_load_d
    .global simd_store_d
    .hidden simd_store_d
    .type simd_store_d, %function
    .thumb_func
simd_store_d:
    vstmia r0!, {d0-d15}
    vstmia r0, {d16-d31}
    bx lr
    .size simd_store_d, .-simd_store_d
)");

namespace {

constexpr int kWorkers = 4;
constexpr int kEntries = 32;
constexpr DWORD kCount = 1000;
const uint64_t kPatterns[kWorkers] = {0xABCD1234ABCD1234ull, 0xBEAF3456BEAF3456ull, 0xCAFE5678CAFE5678ull,
                                      0xDEAD7890DEAD7890ull};

struct Worker {
    DWORD thread_id;
    uint64_t pattern;
    DWORD number;
    volatile uint64_t* write_area;
    volatile uint64_t* read_area;
};

CRITICAL_SECTION g_lock;
LONG volatile g_running = 0;
LONG volatile g_failed = 0;
Worker g_workers[kWorkers];
HANDLE g_threads[kWorkers];

// Word by word through volatile 32-bit accesses, so that the compiler
// never moves these through the vector registers.
void clear(volatile uint64_t* area) {
    auto* w = reinterpret_cast<volatile uint32_t*>(area);
    for (int i = 0; i < 2 * kEntries; i++) w[i] = 0;
}

// The first entry that differs from the pattern's two words, or -1.
int first_mismatch(const volatile uint64_t* area, uint32_t lo, uint32_t hi) {
    auto* w = reinterpret_cast<const volatile uint32_t*>(area);
    for (int i = 0; i < kEntries; i++)
        if (w[2 * i] != lo || w[2 * i + 1] != hi) return i;
    return -1;
}

DWORD worker_main(LPVOID arg) {
    auto* w = static_cast<Worker*>(arg);
    const uint32_t lo = uint32_t(w->pattern), hi = uint32_t(w->pattern >> 32);
    // D8-D15 belong to whoever called us: kept and given back at the end.
    alignas(8) volatile uint64_t callers[kEntries];
    simd_store_d(callers);
    w->thread_id = GetCurrentThreadId();
    EnterCriticalSection(&g_lock);
    simd_load_d(w->write_area);
    simd_store_d(w->read_area);
    clear(w->read_area);
    LeaveCriticalSection(&g_lock);
    NKDbgPrintfW(u"Thread[%d] created. ID:%x Pattern:%x\r\n", int(w->number), unsigned(w->thread_id),
                 unsigned(lo));
    DWORD counter = kCount;
    bool mismatch = false;
    while (--counter != 0 && !mismatch) {
        Sleep(10);
        simd_store_d(w->read_area);
        int at = first_mismatch(w->read_area, lo, hi);
        if (at >= 0) {
            auto* r = reinterpret_cast<const volatile uint32_t*>(w->read_area);
            NKDbgPrintfW(u"Mismatch[%d]. Write Value:%x Read Value[%d]:%x iteration:%d \r\n", int(w->number),
                         unsigned(lo), at, unsigned(r[2 * at]), int(kCount - counter));
            InterlockedExchange(&g_failed, 1);
            mismatch = true;
        } else {
            clear(w->read_area);
        }
    }
    InterlockedDecrement(&g_running);
    NKDbgPrintfW(u" **** Exiting NEON Write Thread[%d] Count:%d\r\n", int(w->number), int(kCount - counter));
    simd_load_d(callers);
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    InitializeCriticalSection(&g_lock);
    auto* buffer = static_cast<uint64_t*>(LocalAlloc(LMEM_FIXED, 2048));
    bool started = buffer != nullptr;
    // Counted before any worker can end, so that no end is missed.
    g_running = kWorkers;
    for (int i = 0; started && i < kWorkers; i++) {
        Worker& w = g_workers[i];
        w.number = DWORD(i);
        w.pattern = kPatterns[i];
        w.write_area = buffer + i * 64;
        w.read_area = buffer + i * 64 + kEntries;
        auto* words = reinterpret_cast<volatile uint32_t*>(w.write_area);
        for (int e = 0; e < kEntries; e++) {
            words[2 * e] = uint32_t(w.pattern);
            words[2 * e + 1] = uint32_t(w.pattern >> 32);
        }
        g_threads[i] = CreateThread(nullptr, 0, worker_main, &w, 0, nullptr);
        if (!g_threads[i]) {
            NKDbgPrintfW(u"Error: creating Write thread (%d)\n\r", int(GetLastError()));
            started = false;
        }
    }
    if (started) {
        NKDbgPrintfW(u"Thread creation complete\r\n");
        while (g_running != 0) Sleep(100);
        NKDbgPrintfW(u" TEST STATUS : %S \r\n", g_failed ? "FAILED" : "PASSED");
    }
    for (HANDLE h : g_threads)
        if (h) CloseHandle(h);
    // After a failed start the workers that run go on until the process
    // ends: their lock and buffer stay.
    if (started) {
        DeleteCriticalSection(&g_lock);
        LocalFree(buffer);
    }
    return 0;
}
