// The platform's test harness, a program module: loads one test DLL, drives
// its ShellProc and test procedures and prints each test's verdict.
//
// Command line: "[-l LOGFILE] DLL [DLL command line]". Everything after the
// DLL's name is the DLL's command line, unchanged. Each line written
// through the harness's log object goes to the debug output; with -l it is
// also appended to LOGFILE (below the board root) as "[level] text". The
// exit code is 0 when every test passed, 1 otherwise.
#include <string>
#include <vector>

#include "test_harness.h"

// WinMain splits the command line, opens the optional log and leads the DLL through its start-up
// messages, each of which must be accepted before the next is sent. It then walks the registered
// table, and run_test asks each procedure for its thread count, runs it through execute on this
// thread or on new ones, and merges the results. The DLL's own lines come back through g_log,
// whose address it gets with the first message. The library, the log object and the log file have
// to outlast the unload message.
DBGPARAM dpCurSettings = {u"TEST_HARNESS", {u"Errors"}, 0x1};

namespace {

// INVALID_HANDLE_VALUE stands for no log file; log_line then writes to the debug output alone.
HANDLE g_log_file = INVALID_HANDLE_VALUE;

std::u16string number(DWORD v) {
    WCHAR b[16];
    wsprintfW(b, u"%u", unsigned(v));
    return b;
}

BOOL log_line(LPHARNESS_LOG, DWORD level, LPCWSTR text) {
    if (!text) return FALSE;
    OutputDebugStringW(text);
    if (g_log_file != INVALID_HANDLE_VALUE) {
        std::u16string w = u"[" + number(level) + u"] " + text;
        // The first call measures and the second converts. The length is passed explicitly, so no
        // terminating zero ends up in the file.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(size_t(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), utf8.data(), bytes, nullptr, nullptr);
        DWORD done = 0;
        WriteFile(g_log_file, utf8.data(), DWORD(utf8.size()), &done, nullptr);
    }
    return TRUE;
}

HARNESS_LOG g_log = {log_line, nullptr};

const char16_t* skip_blanks(const char16_t* p) {
    while (*p == u' ' || *p == u'\t') p++;
    return p;
}

// The next blank-separated word of the harness's own command line.
std::u16string word(const char16_t*& p) {
    // The caller's pointer moves past the word, so successive calls yield successive words; at the
    // end of the line the result is empty.
    p = skip_blanks(p);
    std::u16string w;
    while (*p && *p != u' ' && *p != u'\t') w.push_back(*p++);
    return w;
}

// Any other value, TPR_HANDLED included, prints as NOT HANDLED, and WinMain counts it as failed.
const char16_t* result_text(int r) {
    switch (r) {
    case TPR_PASS: return u"PASSED";
    case TPR_FAIL: return u"FAILED";
    case TPR_SKIP: return u"SKIPPED";
    case TPR_ABORT: return u"ABORTED";
    default: return u"NOT HANDLED";
    }
}

struct Run {
    SHELLPROC shell;
    LPFUNCTION_TABLE_ENTRY entry;
    DWORD threads;
    // From 1 on threads of its own, 0 when the test runs on the harness's thread.
    DWORD number;
    int result;
};

// Runs the test procedure once; an exception out of it is reported to the
// DLL and fails the test.
int execute(Run& r) {
    TPS_EXECUTE tps{0, r.threads, r.number};
    try {
        return r.entry->lpTestProc(TPM_EXECUTE, reinterpret_cast<TPPARAM>(&tps), r.entry);
    } catch (...) {
        // A catch-all handler knows nothing of the exception's type, so each one is reported with
        // this same code. The report is sent from the thread that ran the procedure, before the
        // test's SPM_END_TEST.
        SPS_EXCEPTION e{r.entry, 0xE06D7363u};
        r.shell(SPM_EXCEPTION, reinterpret_cast<SPPARAM>(&e));
        return TPR_FAIL;
    }
}

DWORD run_thread(LPVOID arg) {
    auto* r = static_cast<Run*>(arg);
    r->result = execute(*r);
    return 0;
}

// The worst of two results: fail and abort over skip over pass.
int combine(int a, int b) {
    // Unknown results rank with fail and abort. On equal rank the earlier one stays: pass, skip,
    // fail, abort combine to fail.
    auto rank = [](int r) { return r == TPR_PASS ? 0 : r == TPR_SKIP ? 1 : 2; };
    return rank(b) > rank(a) ? b : a;
}

int run_test(SHELLPROC shell, LPFUNCTION_TABLE_ENTRY e) {
    TPS_QUERY_THREAD_COUNT q{0};
    // A count left by a procedure that did not answer TPR_HANDLED is discarded.
    if (e->lpTestProc(TPM_QUERY_THREAD_COUNT, reinterpret_cast<TPPARAM>(&q), e) != TPR_HANDLED) q.dwThreadCount = 0;
    SPS_BEGIN_TEST begin{e, q.dwThreadCount, 0};
    // A test skipped here gets no SPM_END_TEST, and WinMain adds it to the failed ones.
    if (shell(SPM_BEGIN_TEST, reinterpret_cast<SPPARAM>(&begin)) == SPR_SKIP) return TPR_SKIP;
    DWORD t0 = GetTickCount();
    int result = TPR_PASS;
    if (q.dwThreadCount == 0) {
        Run r{shell, e, 0, 0, 0};
        result = execute(r);
    } else {
        // Sized once before any thread starts, because each thread keeps a pointer to its element.
        std::vector<Run> runs(q.dwThreadCount);
        std::vector<HANDLE> threads;
        for (DWORD i = 0; i < q.dwThreadCount; i++) {
            // The preset abort remains as the result if the thread cannot be created.
            runs[i] = Run{shell, e, q.dwThreadCount, i + 1, TPR_ABORT};
            if (HANDLE h = CreateThread(nullptr, 0, run_thread, &runs[i], 0, nullptr)) threads.push_back(h);
        }
        // All threads must have ended before their results are read and the vector goes away.
        for (HANDLE h : threads) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
        for (auto& r : runs) result = combine(result, r.result);
    }
    SPS_END_TEST end{e, DWORD(result), q.dwThreadCount, 0, GetTickCount() - t0};
    shell(SPM_END_TEST, reinterpret_cast<SPPARAM>(&end));
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE self, HINSTANCE, LPWSTR cmdline, int) {
    const char16_t* p = cmdline ? cmdline : u"";
    std::u16string dll = word(p);
    if (dll == u"-l") {
        std::u16string log = word(p);
        // OPEN_ALWAYS keeps an existing log and the seek below makes new lines follow it. If the
        // open fails, the run goes on without a log.
        g_log_file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (g_log_file == INVALID_HANDLE_VALUE)
            NKDbgPrintfW(u"harness: cannot open log file %s (error %u)\r\n", log.c_str(), unsigned(GetLastError()));
        else
            SetFilePointer(g_log_file, 0, nullptr, FILE_END);
        dll = word(p);
    }
    // This copy has to live until the DLL is unloaded, since the shell information points into it.
    std::u16string dll_cmdline = skip_blanks(p);
    // Stays 1 unless the table is reached and run through without a failed test.
    int code = 1;
    HMODULE lib = dll.empty() ? nullptr : LoadLibraryW(dll.c_str());
    auto shell = lib ? reinterpret_cast<SHELLPROC>(GetProcAddressW(lib, u"ShellProc")) : nullptr;
    if (!shell) {
        NKDbgPrintfW(u"harness: cannot load the test DLL %s (error %u)\r\n", dll.c_str(), unsigned(GetLastError()));
    } else {
        SPS_LOAD_DLL load{FALSE, &g_log};
        SPS_SHELL_INFO info{reinterpret_cast<HINSTANCE>(self), nullptr, reinterpret_cast<HINSTANCE>(lib),
                            CreateEventW(nullptr, TRUE, FALSE, nullptr), FALSE, dll_cmdline.c_str()};
        SPS_REGISTER reg{nullptr};
        if (shell(SPM_LOAD_DLL, reinterpret_cast<SPPARAM>(&load)) != SPR_HANDLED || !load.fUnicode) {
            NKDbgPrintfW(u"harness: %s refused loading\r\n", dll.c_str());
        } else if (shell(SPM_SHELL_INFO, reinterpret_cast<SPPARAM>(&info)) != SPR_HANDLED) {
            NKDbgPrintfW(u"harness: %s failed the shell information\r\n", dll.c_str());
        } else if (shell(SPM_REGISTER, reinterpret_cast<SPPARAM>(&reg)) != SPR_HANDLED || !reg.lpFunctionTable) {
            NKDbgPrintfW(u"harness: %s registered no test table\r\n", dll.c_str());
        } else {
            shell(SPM_START_SCRIPT, 0);
            shell(SPM_BEGIN_GROUP, 0);
            unsigned passed = 0, failed = 0;
            for (auto* e = reg.lpFunctionTable; e->lpDescription; e++) {
                // Rows without a procedure are group headings and count neither as passed nor as
                // failed.
                if (!e->lpTestProc) continue;
                int r = run_test(shell, e);
                NKDbgPrintfW(u"harness: test %u \"%s\": %s\r\n", unsigned(e->dwUniqueID), e->lpDescription,
                             result_text(r));
                (r == TPR_PASS ? passed : failed)++;
            }
            shell(SPM_END_GROUP, 0);
            shell(SPM_STOP_SCRIPT, 0);
            NKDbgPrintfW(u"harness: %u passed, %u failed\r\n", passed, failed);
            code = failed == 0 ? 0 : 1;
        }
        // Sent even when the DLL refused one of the earlier messages; the event it was given is
        // closed only afterwards.
        shell(SPM_UNLOAD_DLL, 0);
        CloseHandle(info.hevmTerminate);
    }
    if (lib) FreeLibrary(lib);
    // Closed after the library is freed, so lines the DLL logs while unloading still find the file
    // open.
    if (g_log_file != INVALID_HANDLE_VALUE) CloseHandle(g_log_file);
    g_log_file = INVALID_HANDLE_VALUE;
    return code;
}
