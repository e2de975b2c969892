// The wide-character streams over CreateFile, ReadFile and WriteFile.
#include "wince/crt_stdio.h"

#include <cstdarg>
#include <string>

// A stream is a file handle with a 512-byte read buffer. fgetwc hands out the bytes from pos up to
// have and refills the buffer when the two meet, which is also the state of a new stream. Writes
// bypass the buffer and go to the file at once. _wfopen allocates the record and fclose frees it,
// even when closing the handle fails, so the pointer must not be used afterwards.
struct WFILE {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool append = false;
    bool eof = false;
    BYTE buf[512];
    DWORD have = 0, pos = 0;
};

WFILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
    if (!path || !mode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD access = 0, creation = 0;
    bool append = false;
    switch (mode[0]) {
    case u'r': access = GENERIC_READ, creation = OPEN_EXISTING; break;
    case u'w': access = GENERIC_WRITE, creation = CREATE_ALWAYS; break;
    case u'a': access = GENERIC_WRITE, creation = OPEN_ALWAYS, append = true; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    // The whole mode is checked before the file is touched, so a refused mode such as "w+" does
    // not truncate anything.
    for (LPCWSTR m = mode + 1; *m; ++m)
        if (*m != u't' && *m != u'b') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* f = new WFILE;
    f->h = h;
    f->append = append;
    return f;
}

int fclose(WFILE* f) {
    if (!f) return -1;
    BOOL ok = CloseHandle(f->h);
    delete f;
    return ok ? 0 : -1;
}

wint_t fgetwc(WFILE* f) {
    if (!f) return WEOF;
    if (f->pos == f->have) {
        DWORD got = 0;
        if (!ReadFile(f->h, f->buf, sizeof f->buf, &got, nullptr) || got == 0) {
            // Set on a read error too, so feof alone does not tell an error from the end.
            f->eof = true;
            return WEOF;
        }
        f->have = got;
        f->pos = 0;
    }
    // The buffer holds unsigned bytes, so 0xFF comes back as 255 and is not mistaken for WEOF.
    return wint_t(f->buf[f->pos++]);
}

int feof(WFILE* f) { return f && f->eof ? 1 : 0; }

int fputws(LPCWSTR s, WFILE* f) {
    if (!f || !s) return -1;
    std::string bytes;
    // Characters below 0x100 keep their value as one byte; others become '?', so 0xE9 is written
    // as is and 0x20AC is not.
    for (; *s; ++s) bytes += char(*s < 0x100 ? *s : u'?');
    // Moves to the end before each write, since the file is opened with write sharing and may have
    // grown through another handle.
    if (f->append) SetFilePointer(f->h, 0, nullptr, FILE_END);
    DWORD done = 0;
    if (!WriteFile(f->h, bytes.data(), DWORD(bytes.size()), &done, nullptr) || done != bytes.size()) return -1;
    return 0;
}

int wprintf(LPCWSTR fmt, ...) {
    WCHAR line[1024];
    va_list ap;
    va_start(ap, fmt);
    // The limit leaves the last element free for the zero set below, because _vsnwprintf adds none
    // when the text fills the limit.
    int n = _vsnwprintf(line, sizeof line / sizeof line[0] - 1, fmt, ap);
    va_end(ap);
    line[sizeof line / sizeof line[0] - 1] = 0;
    OutputDebugStringW(line);
    return n;
}
