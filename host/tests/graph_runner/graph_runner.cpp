// graph_runner: the batch driver of the playback tests. Each line of
// "\Storage Card\command.txt" names a program and the arguments to start it
// with; the programs run one after another, each to its end, and each
// line run is appended to "\Storage Card\report.txt" (opened and closed per
// line, so the report survives a crash of a later run). The runner starts
// whatever the command file names.
#include "command_file.h"
#include "wince/gwe.h"

DBGPARAM dpCurSettings = {u"GRAPH_RUNNER", {u"Errors"}, 0x1};

namespace {

const WCHAR kStars[] = u"**********************************************************************";
static_assert(sizeof kStars / sizeof kStars[0] == 71);

// The program name runs up to the first "-" or blank; the arguments are
// the rest of the line from that delimiter on (delimiter included).
void Split(const WCHAR* line, WCHAR* name, WCHAR* args) {
    int i = 0;
    while (line[i] && line[i] != u'-' && line[i] != u' ') {
        name[i] = line[i];
        ++i;
    }
    name[i] = 0;
    int j = 0;
    while (line[i]) args[j++] = line[i++];
    args[j] = 0;
}

void Run(const WCHAR* name, const WCHAR* args) {
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(name, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
        wprintf(u"Error : %s Fail to Create  process errno :%d \n", name, int(GetLastError()));
        return;
    }
    Sleep(10);
    DWORD code = 0;
    while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) {
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    WFILE* commands = _wfopen(u"\\Storage Card\\command.txt", u"r");
    if (!commands) {
        MessageBoxW(nullptr, u"fail to open command.txt  file", u"File Open Error", MB_OK);
        return 1;
    }
    static WCHAR line[kCommandLineChars], name[kCommandLineChars], args[kCommandLineChars];
    while (!feof(commands)) {
        int n = ReadCommandLine(commands, line);
        if (SkippedCommandLine(line, n)) continue;
        Split(line, name, args);
        if (!name[0]) continue;
        OutputDebugStringW(kStars);
        OutputDebugStringW(u"\r\n");
        OutputDebugStringW(args);
        OutputDebugStringW(u"\r\n");
        OutputDebugStringW(kStars);
        OutputDebugStringW(u"\r\n");
        Run(name, args);
        WFILE* report = _wfopen(u"\\Storage Card\\report.txt", u"a");
        if (!report) {
            MessageBoxW(nullptr, u"fail to open report.txt  file", u"File Open Error", MB_OK);
            fclose(commands);
            return 1;
        }
        fputws(args, report);
        fputws(u"\n", report);
        fclose(report);
    }
    fclose(commands);
    return 0;
}
