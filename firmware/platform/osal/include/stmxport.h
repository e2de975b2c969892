// Console export of the system-trace library: the few set-up lines the
// firmware sends to the runtime's standard output (or to a file) in the
// library's column or comma-separated forms. One export is open at a time.
#pragma once
#include <stdint.h>

extern "C" {

#define STMXPORT_OK 0
#define STMXPORT_ERR_WRITE (-12)

typedef struct STMHandle STMHandle;
typedef void (*STMXport_callback)(int32_t status);

typedef struct STMXport_params {
    const char* fileName;    // NULL: standard output
    int32_t appendFlag;      // with a file: append instead of truncating
    const char* masterName;  // first column of every line
} STMXport_params;

// NULL when an export is already open or the header cannot be written.
STMHandle* STMXport_open(const STMXport_params* params);
// One line: the prefix (master, channel, "STMXport_printf(...)"), the text,
// "\n". Returns 0 or STMXPORT_ERR_WRITE (also for a NULL handle) and hands
// the result to the callback when one is given.
int32_t STMXport_printf(STMHandle* handle, int32_t channel, STMXport_callback callback, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int32_t STMXport_flush(STMHandle* handle);
int32_t STMXport_close(STMHandle* handle);

// The hardware modes of the library, not valid in console mode: they report
// so and give no handle.
STMHandle* STMLog_EnableBlkMode(uint32_t portBase, uint32_t portSize);
STMHandle* STMLog_EnableBufMode(uint32_t bufSize, uint32_t portBase, uint32_t portSize, STMXport_callback errorCallback);

} // extern "C"
