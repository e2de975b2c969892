// The shell procedure of the board's test DLLs.
#include <cstring>

#include "test_shell.h"

namespace {

// Answers the harness's messages for a test DLL. Loading stores the log object, shell info then
// splits the command line and starts the log, registration hands over the suite's table, and
// stopping the script writes the result. Log lines reach the harness only once the load message
// has come.
constexpr size_t kMaxCommandLine = 1024;
constexpr int kMaxArgs = 64;

LPHARNESS_LOG g_harness_log = nullptr;
// The split arguments point into this buffer, so it outlives the call; the next shell info
// overwrites it.
WCHAR g_cmdline[kMaxCommandLine];

// Each finished line goes, with its level, to the harness's log object.
void to_harness(DWORD level, LPCWSTR line) {
    if (g_harness_log && g_harness_log->Log) g_harness_log->Log(g_harness_log, level, line);
}

INT shell_info(const SPS_SHELL_INFO* info) {
    LPCWSTR line = info && info->szDllCmdLine ? info->szDllCmdLine : u"";
    // 1023 characters still fit with the terminator; 1024 fail before the log is started.
    if (wcslen(line) >= kMaxCommandLine) return SPR_FAIL;
    wcscpy(g_cmdline, line);
    LPWSTR argv[kMaxArgs];
    int argc = kMaxArgs;
    TestCommandLineSplit(g_cmdline, &argc, argv);
    // Takes the option and its value out of argv, so read_options gets only what is left; without
    // the option the verbosity is 10.
    DWORD verbosity = DWORD(TestCommandLineGetValue(&argc, argv, u"v", 10));
    TestLogStart(g_test_suite.log_module, verbosity, to_harness);
    BOOL ok = g_test_suite.read_options ? g_test_suite.read_options(argc, argv) : TRUE;
    return ok ? SPR_HANDLED : SPR_FAIL;
}

} // namespace

extern "C" __attribute__((visibility("default"))) INT ShellProc(UINT msg, SPPARAM param) {
    switch (msg) {
    case SPM_LOAD_DLL: {
        auto* load = reinterpret_cast<LPSPS_LOAD_DLL>(param);
        if (!load) return SPR_FAIL;
        load->fUnicode = TRUE;
        g_harness_log = load->pDefaultLog;
        return SPR_HANDLED;
    }
    case SPM_UNLOAD_DLL: return SPR_HANDLED;
    case SPM_SHELL_INFO: return shell_info(reinterpret_cast<const SPS_SHELL_INFO*>(param));
    case SPM_REGISTER: {
        auto* reg = reinterpret_cast<LPSPS_REGISTER>(param);
        if (!reg) return SPR_FAIL;
        reg->lpFunctionTable = g_test_suite.table;
        return SPR_HANDLED;
    }
    case SPM_START_SCRIPT: return SPR_HANDLED;
    case SPM_STOP_SCRIPT:
        TestLogResult();
        return SPR_HANDLED;
    case SPM_BEGIN_GROUP:
    case SPM_END_GROUP:
    case SPM_BEGIN_TEST:
    case SPM_END_TEST:
    case SPM_EXCEPTION: return SPR_HANDLED;
    default: return SPR_NOT_HANDLED;
    }
}

int TestProcStandardAnswer(UINT msg, TPPARAM param, const FUNCTION_TABLE_ENTRY* entry) {
    if (msg == TPM_QUERY_THREAD_COUNT) {
        auto* q = reinterpret_cast<LPTPS_QUERY_THREAD_COUNT>(param);
        if (q) q->dwThreadCount = entry ? entry->dwUserData : 0;
        return TPR_HANDLED;
    }
    return msg == TPM_EXECUTE ? -1 : TPR_NOT_HANDLED;
}
