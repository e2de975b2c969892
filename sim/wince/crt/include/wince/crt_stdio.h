// The C run time's wide-character streams and console output as board
// programs use them: streams over the platform's file calls (so the board
// root and its path rule hold), read and written one byte per character.
// The streams keep bytes as they are: no CR-LF translation in either
// direction. The console is the board's debug output, as on the board's
// MPU console. Compiled into the module that uses it.
#pragma once
#include <cwchar>

#include "wince/platform.h"

struct WFILE;

// mode "r" (read an existing file), "w" (create or truncate), "a" (append,
// created when missing), each optionally followed by "t" or "b"; nullptr
// with the platform's last error set when the file cannot be opened.
WFILE* _wfopen(LPCWSTR path, LPCWSTR mode);
int fclose(WFILE* f);
// The next character, or WEOF at the end of the file (or on a read error).
wint_t fgetwc(WFILE* f);
// Non-zero once a read met the end of the file.
int feof(WFILE* f);
// Writes the string; a non-negative value, or -1 when the write failed.
int fputws(LPCWSTR s, WFILE* f);
// Formatted output (the platform's wide format) to the console.
int wprintf(LPCWSTR fmt, ...);
