// Console export: lines in the system-trace library's forms, to the
// runtime's standard output or to a file.
#include "stmxport.h"

#include <stdarg.h>
#include <stdio.h>

#include "kbx.h"

extern "C" {

// Writes trace lines as a prefix, the caller's formatted text and a newline, either to a file or
// to the runtime's standard output. One static record serves as the only export, so its address is
// the handle and a flag tells whether it is open. Opening picks comma-separated forms for a file
// and fixed-width columns for the console, then writes the matching header. Printing, flushing and
// closing refuse a handle that is NULL, foreign or no longer open.
struct STMHandle {
    FILE* file;  // NULL: the runtime's standard output
    const char* masterName;
    const char* linePrefix;
    const char* dataForm;
    const char* contDataForm;
};

namespace {

const char kCsvHeader[] = "Master ID,Chan Num,Status,Message,Data\n";
const char kCsvPrefix[] = "%s,%d,%s,";
const char kCsvData[] = ",0x%8.8X\n";
const char kCsvContData[] = ",,,,0x%8.8X\n";
const char kColHeader[] = "Master ID  Chan Num  Status                  Message/Data\n";
// The prefix takes 10+3+3+5+22+2 = 45 characters, so messages start in one column. Channel 7
// prints as 007; a channel above 999 widens the line.
const char kColPrefix[] = "%-10.10s   %-3.3d     %-22.22s  ";
const char kColData[] = "0x%8.8X\n";
const char kColContData[] = "                                             0x%8.8X\n";
const char kPrintfStatus[] = "STMXport_printf(...)";

STMHandle g_export;
bool g_open;

// Formats to the export's stream; false on a write error.
bool put(STMHandle* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool vput(STMHandle* h, const char* fmt, va_list ap) {
    // Only the file path can report a failure; console output counts as written.
    if (h->file) return vfprintf(h->file, fmt, ap) >= 0;
    Kbx_Vprintf(fmt, ap);
    return true;
}
bool put(STMHandle* h, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    bool ok = vput(h, fmt, ap);
    va_end(ap);
    return ok;
}

} // namespace

STMHandle* STMXport_open(const STMXport_params* params) {
    if (g_open || !params) return nullptr;
    STMHandle* h = &g_export;
    // The pointer is kept, not the text, so the caller's string must stay valid until the export
    // is closed.
    h->masterName = params->masterName ? params->masterName : "";
    if (params->fileName) {
        h->file = fopen(params->fileName, params->appendFlag ? "a" : "w");
        if (!h->file) return nullptr;
        h->linePrefix = kCsvPrefix;
        h->dataForm = kCsvData;
        h->contDataForm = kCsvContData;
        if (!put(h, "%s", kCsvHeader)) {
            fclose(h->file);
            h->file = nullptr;
            return nullptr;
        }
    } else {
        h->file = nullptr;
        h->linePrefix = kColPrefix;
        h->dataForm = kColData;
        h->contDataForm = kColContData;
        put(h, "%s", kColHeader);
    }
    // Set only after the header is out, so a failed open leaves the export free for another try.
    g_open = true;
    return h;
}

int32_t STMXport_printf(STMHandle* handle, int32_t channel, STMXport_callback callback, const char* fmt, ...) {
    int32_t result = STMXPORT_ERR_WRITE;
    if (handle && g_open && handle == &g_export) {
        va_list ap;
        va_start(ap, fmt);
        bool ok = put(handle, handle->linePrefix, handle->masterName, (int)channel, kPrintfStatus);
        // The write stands before "&& ok" so that it still runs after a failed prefix; the other
        // order would skip it.
        ok = vput(handle, fmt, ap) && ok;
        ok = put(handle, "\n") && ok;
        va_end(ap);
        result = ok ? STMXPORT_OK : STMXPORT_ERR_WRITE;
    }
    // The callback also hears of a refused handle, with STMXPORT_ERR_WRITE.
    if (callback) callback(result);
    return result;
}

int32_t STMXport_flush(STMHandle* handle) {
    if (!handle || !g_open || handle != &g_export) return STMXPORT_ERR_WRITE;
    if (handle->file) return fflush(handle->file) == 0 ? STMXPORT_OK : STMXPORT_ERR_WRITE;
    return STMXPORT_OK;
}

int32_t STMXport_close(STMHandle* handle) {
    if (!handle || !g_open || handle != &g_export) return STMXPORT_ERR_WRITE;
    int32_t result = STMXPORT_OK;
    if (handle->file && fclose(handle->file) != 0) result = STMXPORT_ERR_WRITE;
    // The stream is gone after fclose even if that failed, so the pointer is dropped and the
    // export can be opened again either way.
    handle->file = nullptr;
    g_open = false;
    return result;
}

STMHandle* STMLog_EnableBlkMode(uint32_t portBase, uint32_t portSize) {
    (void)portBase;
    (void)portSize;
    Kbx_Printf("In CIO mode STMLog_EnableBlkMode() call is not valid\n");
    return nullptr;
}

STMHandle* STMLog_EnableBufMode(uint32_t bufSize, uint32_t portBase, uint32_t portSize,
                                STMXport_callback errorCallback) {
    (void)bufSize;
    (void)portBase;
    (void)portSize;
    (void)errorCallback;
    Kbx_Printf("In CIO mode STMLog_EnableBufMode() call is not valid\n");
    return nullptr;
}

} // extern "C"
