// Strings over char16_t, conversions, formatting and debug output.
#include <cstdio>
#include <cstring>
#include <string>

#include "kstate.h"

namespace wince {

// Supplies the wide-string functions over 16-bit characters, UTF-8 conversion, the platform's
// printf formatting and the debug output. The comparisons that ignore case rest on fold_char,
// which lowers A-Z and the Latin-1 capitals by adding 32, leaving out 0xD7, the multiplication
// sign, and returns other characters unchanged. The printf-style functions send their arguments
// through vformat, which builds the full result first; the callers then apply their own rules for
// size, cutting and termination. Debug text goes through narrow to debug_write, which keeps it in
// the kernel state and passes it to a sink if one is set.
WCHAR fold_char(WCHAR c) {
    if (c >= u'A' && c <= u'Z') return WCHAR(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return WCHAR(c + 32);   // Latin-1 capitals
    return c;
}

std::u16string fold(const std::u16string& s) {
    std::u16string r = s;
    for (auto& c : r) c = fold_char(c);
    return r;
}

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string widen(const std::string& in) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned c = s[i];
        // Leads C0, C1 and F5-FF never start a sequence.
        unsigned need = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
        if (need == 9) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        // The mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        uint32_t cp = need == 0 ? c : c & (0x3F >> need);
        size_t j = 1;
        for (; j <= need; j++) {
            // A byte that does not continue the sequence is left unread, so in C2 41 the C2 turns
            // into U+FFFD and the 41 still comes out as A.
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // j <= need means the loop stopped early. The other tests refuse overlong forms, such as
        // E0 80 80, values above U+10FFFF and encoded surrogates, so one character has just one
        // accepted spelling.
        if (j <= need || cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += j;   // the bytes taken so far form the bad sequence
            continue;
        }
        i += need + 1;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose top ten bits 0x3D give
            // D83D and low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(WCHAR(0xD800 + (cp >> 10)));
            out.push_back(WCHAR(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(WCHAR(cp));
        }
    }
    return out;
}

std::string narrow(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t cp = s[i];
        // Reverses the split in widen, and i skips the second half so it is not seen again as a
        // lone surrogate. A half without its partner becomes U+FFFD, which keeps the output valid
        // UTF-8.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The platform's wide format: %s is a wide string, %S a narrow one, %c a
// wide character, %C a narrow one; flags, width, precision, l/h/I64.
std::u16string vformat(const WCHAR* fmt, va_list ap) {
    std::u16string out;
    if (!fmt) return out;
    for (const WCHAR* p = fmt; *p; p++) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        // Collects the specification in narrow form for snprintf. Length prefixes are left out of
        // it, and ll is put back for 64-bit integers. Strings do not go through snprintf; their
        // width and precision are read back out of this text.
        std::string conv_fmt = "%";
        p++;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') conv_fmt.push_back(char(*p++));
        int width = -1, prec = -1;
        if (*p == u'*') {
            // A star takes its int from ap at this point, ahead of the value itself, matching the
            // order in which the caller passed them.
            width = va_arg(ap, int);
            p++;
        } else {
            while (*p >= u'0' && *p <= u'9') conv_fmt.push_back(char(*p++));
        }
        if (width >= 0) conv_fmt += std::to_string(width);
        if (*p == u'.') {
            conv_fmt.push_back('.');
            p++;
            if (*p == u'*') {
                prec = va_arg(ap, int);
                conv_fmt += std::to_string(prec);
                p++;
            } else {
                while (*p >= u'0' && *p <= u'9') conv_fmt.push_back(char(*p++));
            }
        }
        bool ll = false, h = false;
        // A single l changes nothing for integers, because long is 32 bits on the platform and is
        // read as int; ll and I64 select a 64-bit argument. On strings and characters, h marks a
        // narrow argument.
        if (*p == u'l') {
            p++;
            if (*p == u'l') {
                ll = true;
                p++;
            }
        } else if (*p == u'h') {
            h = true;
            p++;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            ll = true;
            p += 3;
        }
        char buf[128];
        WCHAR conv = *p;
        switch (conv) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            conv_fmt += ll ? "ll" : "";
            conv_fmt.push_back(char(conv));
            if (ll)
                snprintf(buf, sizeof buf, conv_fmt.c_str(), va_arg(ap, long long));
            else
                snprintf(buf, sizeof buf, conv_fmt.c_str(), va_arg(ap, int));
            out += widen(buf);
            break;
        }
        case u'p':
            snprintf(buf, sizeof buf, "%08lX", (unsigned long)(uintptr_t)va_arg(ap, void*));
            out += widen(buf);
            break;
        case u'f':
        case u'g':
        case u'e':
            conv_fmt.push_back(char(conv));
            snprintf(buf, sizeof buf, conv_fmt.c_str(), va_arg(ap, double));
            out += widen(buf);
            break;
        case u'c':
            out.push_back(h ? WCHAR((unsigned char)va_arg(ap, int)) : WCHAR(va_arg(ap, int)));
            break;
        case u'C': out.push_back(WCHAR((unsigned char)va_arg(ap, int))); break;
        case u's':
        case u'S': {
            std::u16string s;
            if (conv == u's' && !h) {
                const WCHAR* w = va_arg(ap, const WCHAR*);
                s = w ? std::u16string(w) : u"(null)";
            } else {
                const char* n = va_arg(ap, const char*);
                s = n ? widen(n) : u"(null)";
            }
            // Precision cuts before width pads: %-6.3s with store gives sto and three spaces.
            size_t pr = conv_fmt.find('.');
            if (pr != std::string::npos) {
                size_t m = size_t(atoi(conv_fmt.c_str() + pr + 1));
                if (s.size() > m) s.resize(m);
            }
            int w = atoi(conv_fmt.c_str() + 1 + (conv_fmt.size() > 1 && conv_fmt[1] == '-' ? 1 : 0));
            bool left = conv_fmt.find('-') != std::string::npos;
            if (int(s.size()) < w) {
                std::u16string pad(size_t(w) - s.size(), u' ');
                s = left ? s + pad : pad + s;
            }
            out += s;
            break;
        }
        case u'%': out.push_back(u'%'); break;
        // The format ended inside a specification. Returning here keeps the loop's p++ from
        // stepping past the terminator.
        case 0: return out;
        default: out.push_back(conv); break;
        }
    }
    return out;
}

void debug_write(const std::string& utf8) {
    KernelState* st = ks();
    // Without a current kernel state there is nowhere to collect text, so it goes to stderr and
    // does not show up in debug_output.
    if (!st) {
        fputs(utf8.c_str(), stderr);
        return;
    }
    st->debug += utf8;
    if (st->sink) st->sink(utf8);
}

std::string Kernel::debug_output() { return st_->debug; }
void Kernel::clear_debug_output() { st_->debug.clear(); }
void Kernel::set_debug_sink(std::function<void(const std::string&)> sink) { st_->sink = std::move(sink); }

} // namespace wince

using namespace wince;

// ---- conversions ------------------------------------------------------------------

int MultiByteToWideChar(UINT cp, DWORD, LPCSTR src, int src_bytes, LPWSTR dst, int dst_chars) {
    if (!src || dst_chars < 0 || (cp != CP_UTF8 && cp != CP_ACP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means a terminated string, and the terminator is converted and counted:
    // abc with -1 gives 4, but with 3 gives 3 and no terminator in dst.
    std::string in = src_bytes < 0 ? std::string(src, strlen(src) + 1) : std::string(src, size_t(src_bytes));
    std::u16string w;
    if (cp == CP_UTF8) {
        w = widen(in);
    } else {
        for (unsigned char c : in) w.push_back(c);
    }
    // A zero size asks for the length needed, and dst is not touched. When the buffer is too small
    // the call also writes nothing, rather than a cut string.
    if (dst_chars == 0) return int(w.size());
    if (int(w.size()) > dst_chars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, w.data(), w.size() * sizeof(WCHAR));
    return int(w.size());
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int src_chars, LPSTR dst, int dst_bytes, LPCSTR def,
                        LPBOOL used_default) {
    if (!src || dst_bytes < 0 || (cp != CP_UTF8 && cp != CP_ACP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string in = src_chars < 0 ? std::u16string(src, wcslen(src) + 1) : std::u16string(src, size_t(src_chars));
    std::string out;
    bool used = false;
    if (cp == CP_UTF8) {
        out = narrow(in);
    } else {
        for (WCHAR c : in) {
            if (c < 0x100) {
                out.push_back(char(c));
            } else {
                out.push_back(def ? def[0] : '?');
                used = true;
            }
        }
    }
    // Set ahead of the size checks, so a length query also reports it. It stays false for UTF-8,
    // where a lone surrogate becomes U+FFFD without counting as a default.
    if (used_default) *used_default = used;
    if (dst_bytes == 0) return int(out.size());
    if (int(out.size()) > dst_bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return int(out.size());
}

// ---- wide-string functions ------------------------------------------------------------

size_t wcslen(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}
WCHAR* wcscpy(WCHAR* d, const WCHAR* s) {
    WCHAR* r = d;
    while ((*d++ = *s++)) {
    }
    return r;
}
WCHAR* wcsncpy(WCHAR* d, const WCHAR* s, size_t n) {
    size_t i = 0;
    // Pads the rest of n with zeros, but writes no terminator when s has n or more characters.
    for (; i < n && s[i]; i++) d[i] = s[i];
    for (; i < n; i++) d[i] = 0;
    return d;
}
WCHAR* wcscat(WCHAR* d, const WCHAR* s) {
    wcscpy(d + wcslen(d), s);
    return d;
}
WCHAR* wcsncat(WCHAR* d, const WCHAR* s, size_t n) {
    WCHAR* e = d + wcslen(d);
    size_t i = 0;
    // Here n limits the characters taken from s; the terminator comes on top, so d needs room for
    // n + 1 beyond its present text.
    for (; i < n && s[i]; i++) e[i] = s[i];
    e[i] = 0;
    return d;
}
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // Ends at a shared terminator, which is what lets wcscmp pass SIZE_MAX as the limit.
        if (!a[i]) return 0;
    }
    return 0;
}
int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, SIZE_MAX); }
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        WCHAR x = fold_char(a[i]), y = fold_char(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }
const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; s++) {
        // Compared before the end test, so searching for 0 returns the terminator's position.
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* r = nullptr;
    for (;; s++) {
        if (*s == c) r = s;
        if (!*s) return r;
    }
}
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub) {
    size_t n = wcslen(sub);
    for (; *s; s++)
        if (wcsncmp(s, sub, n) == 0) return s;
    return n == 0 ? s : nullptr;
}
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base) {
    std::string n;
    const WCHAR* p = s;
    while (*p && *p < 0x80) n.push_back(char(*p++));
    char* e = nullptr;
    unsigned long v = strtoul(n.c_str(), &e, base);
    // One narrow character was copied per wide one, so the offset where strtoul stopped applies to
    // s as well: 2A; in base 16 gives 42 with end at the semicolon.
    if (end) *end = const_cast<WCHAR*>(s + (e - n.c_str()));
    return v;
}
long wcstol(const WCHAR* s, WCHAR** end, int base) {
    std::string n;
    const WCHAR* p = s;
    while (*p && *p < 0x80) n.push_back(char(*p++));
    char* e = nullptr;
    long v = strtol(n.c_str(), &e, base);
    if (end) *end = const_cast<WCHAR*>(s + (e - n.c_str()));
    return v;
}
int _wtoi(const WCHAR* s) { return int(wcstol(s, nullptr, 10)); }
WCHAR towlower_ce(WCHAR c) { return fold_char(c); }
int lstrlenW(LPCWSTR s) { return s ? int(wcslen(s)) : 0; }
LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) { return wcscpy(d, s); }
LPWSTR lstrcatW(LPWSTR d, LPCWSTR s) { return wcscat(d, s); }
int lstrcmpW(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return _wcsicmp(a, b); }

int wvsprintfW(LPWSTR d, LPCWSTR fmt, va_list ap) {
    std::u16string s = vformat(fmt, ap);
    std::memcpy(d, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return int(s.size());
}
int wsprintfW(LPWSTR d, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wvsprintfW(d, fmt, ap);
    va_end(ap);
    return n;
}
int _snwprintf(LPWSTR d, size_t n, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = _vsnwprintf(d, n, fmt, ap);
    va_end(ap);
    return r;
}
int _vsnwprintf(LPWSTR d, size_t n, LPCWSTR fmt, va_list ap) {
    std::u16string s = vformat(fmt, ap);
    // With n = 4, abc is terminated and returns 3, abcd fills the buffer without a terminator and
    // returns 4, and abcde stores abcd and returns -1.
    if (s.size() > n) {
        std::memcpy(d, s.data(), n * sizeof(WCHAR));
        return -1;
    }
    std::memcpy(d, s.data(), s.size() * sizeof(WCHAR));
    if (s.size() < n) d[s.size()] = 0;
    return int(s.size());
}

// Copies what fits, always terminated; STRSAFE_E_INSUFFICIENT_BUFFER when cut.
static HRESULT copy_cch(LPWSTR d, size_t cch, const std::u16string& s) {
    if (!d || cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    // With cch = 4, abc fits whole, while abcd is stored as abc and returns the error, since one
    // place is kept for the terminator.
    size_t n = s.size() < cch ? s.size() : cch - 1;
    std::memcpy(d, s.data(), n * sizeof(WCHAR));
    d[n] = 0;
    return n == s.size() ? 0 : STRSAFE_E_INSUFFICIENT_BUFFER;
}
HRESULT StringCchCopyW(LPWSTR d, size_t cch, LPCWSTR s) { return copy_cch(d, cch, s ? s : u""); }
HRESULT StringCchCopyNW(LPWSTR d, size_t cch, LPCWSTR s, size_t n) {
    std::u16string t;
    for (size_t i = 0; s && i < n && s[i]; i++) t.push_back(s[i]);
    return copy_cch(d, cch, t);
}
HRESULT StringCchCatW(LPWSTR d, size_t cch, LPCWSTR s) {
    if (!d || cch == 0) return STRSAFE_E_INVALID_PARAMETER;
    size_t have = 0;
    while (have < cch && d[have]) have++;
    // No terminator within cch means d is not a valid string to append to. Past this point at
    // least one place remains for copy_cch.
    if (have == cch) return STRSAFE_E_INVALID_PARAMETER;
    return copy_cch(d + have, cch - have, s ? s : u"");
}
HRESULT StringCchLengthW(LPCWSTR s, size_t max, size_t* len) {
    if (!s || max > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    size_t n = 0;
    while (n < max && s[n]) n++;
    // max includes the terminator: abc needs a max of at least 4. On failure *len keeps its old
    // value.
    if (n == max) return STRSAFE_E_INVALID_PARAMETER;
    if (len) *len = n;
    return 0;
}
HRESULT StringCchVPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, va_list ap) { return copy_cch(d, cch, vformat(fmt, ap)); }
HRESULT StringCchPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    HRESULT hr = StringCchVPrintfW(d, cch, fmt, ap);
    va_end(ap);
    return hr;
}

// ---- debug output -------------------------------------------------------------------------

void OutputDebugStringW(LPCWSTR s) {
    // narrow takes a std::u16string, which cannot be built from a null pointer.
    if (s) debug_write(narrow(s));
}
void NKDbgVPrintfW(LPCWSTR fmt, va_list ap) { debug_write(narrow(vformat(fmt, ap))); }
void NKDbgPrintfW(LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    NKDbgVPrintfW(fmt, ap);
    va_end(ap);
}
