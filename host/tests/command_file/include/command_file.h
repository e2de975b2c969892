// The line reader of the test programs' command files: characters one at
// a time up to a line feed or the end of the file; a line keeps at most
// 1022 characters, and of a longer line the 1023rd character is read and
// dropped, so that the rest is read as the next line. The line feed is not
// kept; the line ends with a zero character.
#pragma once
#include <cstring>

#include "wince/crt_stdio.h"

constexpr int kCommandLineChars = 1024;
constexpr int kCommandLineKept = 1022;

// Reads the next line into `line` (kCommandLineChars characters, cleared
// first); returns its length.
inline int ReadCommandLine(WFILE* f, WCHAR* line) {
    memset(line, 0, kCommandLineChars * sizeof(WCHAR));
    int n = 0;
    for (;;) {
        if (n == kCommandLineKept) {
            fgetwc(f);
            break;
        }
        wint_t c = fgetwc(f);
        if (c == WEOF || c == u'\n') break;
        line[n++] = WCHAR(c);
    }
    return n;
}

// Lines shorter than 3 characters and lines that hold "#" are skipped.
inline bool SkippedCommandLine(const WCHAR* line, int n) {
    if (n < 3) return true;
    for (int i = 0; i < n; ++i)
        if (line[i] == u'#') return true;
    return false;
}
