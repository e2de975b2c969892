// The call log of the pipe tests: scripted components and recorders note
// what they were called with into the log the running case set.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace pipe_test {

using Log = std::vector<std::string>;
inline Log* g_log = nullptr;

inline void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void note(const char* fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_log->push_back(buf);
}

}  // namespace pipe_test
