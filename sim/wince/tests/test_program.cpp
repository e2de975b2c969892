// A program for the process tests: calls the test module once and counts
// its own starts; the exit code shows both counts (10 x module calls +
// own starts). With the command line "wait" it holds both modules until
// the named event "go" is set.
#include "wince/platform.h"

DBGPARAM dpCurSettings = {u"TESTPROG", {u"Errors"}, 0x1};

namespace {
int g_starts = 0;
}

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    HMODULE m = LoadLibraryW(u"wince_test_module.dll");
    auto call = m ? reinterpret_cast<int (*)()>(GetProcAddressW(m, u"testmod_call")) : nullptr;
    int calls = call ? call() : 0;
    if (cmdline && !wcscmp(cmdline, u"wait")) {
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"go");
        WaitForSingleObject(go, INFINITE);
        CloseHandle(go);
    }
    if (m) FreeLibrary(m);
    return 10 * calls + ++g_starts;
}
