// Conversions, wide strings and formatting, debug output, and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wince/kernel.h"

namespace {

TEST(Strings, Utf8AndLatin1Conversions) {
    // Malformed UTF-8 is replaced, not refused. A sequence cut short gives one U+FFFD and the byte
    // that broke it is decoded afresh, so E2 82 z becomes U+FFFD and z. The four-byte character
    // becomes a surrogate pair, thus two units.
    struct Case {
        UINT cp;
        std::string in;
        std::u16string out;
    } cases[] = {
        {CP_UTF8, "a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC"},
        {CP_UTF8, "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {CP_UTF8, "x\xFFy", u"x\uFFFDy"},
        {CP_UTF8, "\xC3", u"\uFFFD"},
        {CP_UTF8, "\xE2\x82z", u"\uFFFDz"},
        {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},   // overlong: lead and the stray byte
        {CP_ACP, "\xE9t\xE9", u"\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        WCHAR buf[16];
        // The input length is explicit, so no terminator is converted or counted in n.
        int n = MultiByteToWideChar(c.cp, 0, c.in.data(), int(c.in.size()), buf, 16);
        EXPECT_EQ(std::u16string(buf, size_t(n)), c.out) << c.in;
        // With no buffer the call only counts, and must agree with the real conversion; callers
        // size their buffers this way.
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.in.data(), int(c.in.size()), nullptr, 0), n) << c.in;
    }
    char out[16];
    // Length -1 means up to and including the terminator: 2 bytes, 3 bytes and the NUL make 6,
    // which is why the expected string is built with length 6.
    int n = WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u20AC", -1, out, sizeof out, nullptr, nullptr);
    EXPECT_EQ(std::string(out, size_t(n)), std::string("\xC3\xA9\xE2\x82\xAC", 6));
    BOOL used = FALSE;
    // Latin-1 has no euro sign, so it turns into "?" and used reports the loss. With length 2 no
    // terminator is written.
    n = WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u20AC", 2, out, sizeof out, nullptr, &used);
    EXPECT_EQ(std::string(out, size_t(n)), "\xE9?");
    EXPECT_TRUE(used);
    // Three characters do not fit in two, so the result is 0 and the error tells this apart from
    // an empty conversion.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, reinterpret_cast<WCHAR*>(out), 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Strings, WideFunctionsAndFormats) {
    WCHAR buf[32];
    EXPECT_EQ(wcslen(u"abc"), 3u);
    EXPECT_EQ(_wcsicmp(u"Settings", u"SETTINGS"), 0);
    EXPECT_LT(wcscmp(u"a", u"b"), 0);
    EXPECT_EQ(std::u16string(wcsrchr(u"\\a\\b.txt", u'\\')), u"\\b.txt");
    EXPECT_EQ(std::u16string(wcsstr(u"perflogger.dll", u".dll")), u".dll");
    EXPECT_EQ(wcstoul(u"0x1F", nullptr, 16), 0x1Fu);
    // The size counts characters with the terminator, so 6 leaves room for "too l". The call
    // reports the cut but still leaves a terminated string; the copy below does the same with 4
    // and "abc".
    EXPECT_EQ(StringCchPrintf(buf, 6, u"%s", u"too long"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"too l");
    EXPECT_EQ(StringCchCopy(buf, 4, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"abc");
    StringCchCopy(buf, 32, u"ab");
    EXPECT_EQ(StringCchCat(buf, 32, u"cd"), 0);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    size_t len = 0;
    EXPECT_EQ(StringCchLength(buf, 32, &len), 0);
    EXPECT_EQ(len, 4u);
}

TEST(Strings, FormatsEachInTurn) {
    struct Case {
        std::u16string out;
        std::u16string want;
    };
    // Wraps StringCchPrintf so that each row can be formatted while the table is built. Its result
    // code is dropped and text over 63 characters would be cut, so rows must stay short.
    auto fmt = [](const WCHAR* f, auto... args) {
        WCHAR b[64];
        StringCchPrintf(b, 64, f, args...);
        return std::u16string(b);
    };
    // In these wide formats %s takes a wide string and %S a narrow one. 1 << 40 does not fit in 32
    // bits, so it shows that %I64d reads a full 64-bit argument and that the arguments after it
    // stay in step. A null string prints as "(null)".
    Case cases[] = {{fmt(u"%s|%S|%d|%04X|%c", u"wide", "narrow", -5, 0xAB, u'z'), u"wide|narrow|-5|00AB|z"},
                    {fmt(u"%-4s|%3S|%u%%", u"a", "b", 7u), u"a   |  b|7%"},
                    {fmt(u"%I64d %ld %x", (long long)1 << 40, 3L, 255), u"1099511627776 3 ff"},
                    {fmt(u"%s", (const WCHAR*)nullptr), u"(null)"}};
    for (const auto& c : cases) EXPECT_EQ(c.out, c.want);
}

TEST(Debug, OutputGoesToTheCaptureAndTheSink) {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    std::string echoed;
    k.set_debug_sink([&](const std::string& t) { echoed += t; });
    OutputDebugString(u"one\r\n");
    // The inner parentheses make the format and its arguments a single macro argument. The narrow
    // text is UTF-8 and must come out of the capture as the same bytes.
    RETAILMSG(1, (u"%s=%d %S\r\n", u"two", 2, "\xC3\xA9"));
    RETAILMSG(0, (u"never\r\n"));
    EXPECT_EQ(k.debug_output(), "one\r\ntwo=2 \xC3\xA9\r\n");
    EXPECT_EQ(echoed, k.debug_output());
    k.clear_debug_output();
    EXPECT_EQ(k.debug_output(), "");
}

TEST(Memory, LocalGlobalAndVirtual) {
    // LPTR asks for fixed, zeroed memory, so the handle is the pointer itself and goes straight to
    // LocalSize and LocalFree.
    auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, 100));
    ASSERT_TRUE(p);
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(LocalSize(p), 100u);
    EXPECT_EQ(LocalFree(p), nullptr);

    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    ASSERT_TRUE(g);
    auto* q = static_cast<char*>(GlobalLock(g));
    ASSERT_TRUE(q);
    // A moveable block is known by a handle that is not its address; only GlobalLock gives the
    // pointer.
    EXPECT_NE(static_cast<void*>(q), g);
    std::strcpy(q, "moveable");
    // A second lock returns the same address and raises the lock count to 2. The first unlock
    // returns TRUE because a lock remains; the second returns FALSE because the count reached 0,
    // which is no failure.
    EXPECT_EQ(GlobalLock(g), q);
    EXPECT_TRUE(GlobalUnlock(g));
    EXPECT_FALSE(GlobalUnlock(g));
    EXPECT_EQ(GlobalSize(g), 16u);
    EXPECT_EQ(GlobalFree(g), nullptr);

    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwPageSize, 4096u);
    EXPECT_EQ(si.dwAllocationGranularity, 0x10000u);
    // 3 * 4096 + 1 bytes round up to 4 pages, 16384 bytes, and the base lies on the 64 KB
    // allocation granularity.
    void* r = VirtualAlloc(nullptr, 3 * 4096 + 1, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_TRUE(r);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 0x10000, 0u);
    // Committing 10 bytes commits the whole page around them, so the write at offset 4095 below is
    // valid.
    auto* page = static_cast<char*>(VirtualAlloc(static_cast<char*>(r) + 4096, 10, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(page, static_cast<char*>(r) + 4096);
    page[4095] = 'x';
    // Offset 0x10000 is past the 16384 reserved bytes, and memory must be reserved before it can
    // be committed.
    EXPECT_EQ(VirtualAlloc(static_cast<char*>(r) + 0x10000, 10, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
    // MEM_RELEASE gives back a whole reservation, so the size must be 0; the refused call leaves r
    // reserved for the next line.
    EXPECT_FALSE(VirtualFree(r, 4096, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(r, 0, MEM_RELEASE));
    void* both = VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_TRUE(both);
    static_cast<char*>(both)[8191] = 1;
    EXPECT_TRUE(VirtualFree(both, 0, MEM_RELEASE));
}

} // namespace
