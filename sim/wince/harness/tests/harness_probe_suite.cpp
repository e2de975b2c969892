// A test DLL for the harness's own tests: it records every shell message,
// runs one test on three threads and has one test that throws.
#include <stdexcept>
#include <string>

#include "test_harness.h"

namespace {

std::u16string g_seen;   // the shell messages, as their numbers
LPHARNESS_LOG g_log = nullptr;
// Not reset between tests, so each end-of-test line prints the running total rather than that
// test's own share.
LONG volatile g_thread_sum = 0;

// A 32-bit number has at most 10 digits, so with the space and the terminator it needs 12 of the
// 16 characters.
void note(UINT msg) {
    WCHAR b[16];
    wsprintfW(b, u"%u ", unsigned(msg));
    g_seen += b;
}

INT threaded(UINT msg, TPPARAM param, LPFUNCTION_TABLE_ENTRY e) {
    if (msg == TPM_QUERY_THREAD_COUNT) {
        // The count comes from the test's table row, which holds 3 for "Three threads".
        reinterpret_cast<LPTPS_QUERY_THREAD_COUNT>(param)->dwThreadCount = e->dwUserData;
        return TPR_HANDLED;
    }
    if (msg != TPM_EXECUTE) return TPR_NOT_HANDLED;
    auto* x = reinterpret_cast<LPTPS_EXECUTE>(param);
    // Threads of one test can be here at once, so the addition must be atomic; thread numbers 1, 2
    // and 3 would add 6.
    InterlockedExchangeAdd(&g_thread_sum, LONG(x->dwThreadNumber));
    Sleep(5 * x->dwThreadNumber);
    return TPR_PASS;
}

INT throws(UINT msg, TPPARAM, LPFUNCTION_TABLE_ENTRY) {
    if (msg != TPM_EXECUTE) return TPR_NOT_HANDLED;
    throw std::runtime_error("probe");
}

FUNCTION_TABLE_ENTRY g_tests[] = {
    {u"Probe group", 0, 0, 0, nullptr},
    {u"Three threads", 1, 3, 1, threaded},
    {u"Throws", 1, 0, 2, throws},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) INT ShellProc(UINT msg, SPPARAM param) {
    // Noted before the switch, so the list logged on unload includes the unload message itself.
    note(msg);
    switch (msg) {
    case SPM_LOAD_DLL:
        reinterpret_cast<LPSPS_LOAD_DLL>(param)->fUnicode = TRUE;
        g_log = reinterpret_cast<LPSPS_LOAD_DLL>(param)->pDefaultLog;
        return SPR_HANDLED;
    case SPM_REGISTER: reinterpret_cast<LPSPS_REGISTER>(param)->lpFunctionTable = g_tests; return SPR_HANDLED;
    case SPM_END_TEST: {
        auto* end = reinterpret_cast<LPSPS_END_TEST>(param);
        WCHAR b[96];
        wsprintfW(b, u"end %u result %u threads %u sum %d\r\n", unsigned(end->lpFTE->dwUniqueID), unsigned(end->dwResult),
                  unsigned(end->dwThreadCount), int(g_thread_sum));
        // Uses the log pointer saved on SPM_LOAD_DLL, so that message has to arrive first.
        g_log->Log(g_log, 10, b);
        return SPR_HANDLED;
    }
    case SPM_UNLOAD_DLL:
        g_log->Log(g_log, 10, (u"messages " + g_seen + u"\r\n").c_str());
        return SPR_HANDLED;
    default: return SPR_HANDLED;
    }
}
