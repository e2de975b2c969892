// A program for graph_runner's tests: prints its command line in brackets
// with the board time it started and ended at, after 50 ms of board time.
#include "wince/platform.h"

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    NKDbgPrintfW(u"arg_echo: start [%s] at %u\r\n", cmdline, unsigned(GetTickCount()));
    Sleep(50);
    NKDbgPrintfW(u"arg_echo: end at %u\r\n", unsigned(GetTickCount()));
    return 0;
}
