// The registry: the text loader, the calls, names without case, and the
// rule that a too-small buffer is left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "wince/kernel.h"

namespace {

// The registry belongs to the kernel, so each test starts without the keys that another test
// loaded or created.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// A raw string, so the backslashes and inner quotes reach the loader as written and it must undo
// the escapes itself. The backslash that ends the Blob line joins it to the next, and @ names the
// default value.
const char kText[] = R"(Windows Registry Editor Version 5.00
; a comment

[HKEY_LOCAL_MACHINE\Software\Test]
"Size"=dword:00008000
"Name"="a \"quoted\" \\ text"
"Blob"=hex:01,02,\
  03,04,05
"List"=multi_sz:"one","two"
@="default"

[HKEY_CLASSES_ROOT\CLSID\{1}\InprocServer32]
@="thing.dll"
)";

// The call gets the address of the local copy of size, so the result is whatever the call left
// there: the bytes stored on success, the bytes needed when the buffer is too small, or the
// caller's own size when the value is missing. Without err the status is dropped, so such callers
// must check the size or the data.
DWORD query(HKEY k, const char16_t* name, void* buf, DWORD size, DWORD* type = nullptr, LONG* err = nullptr) {
    LONG e = RegQueryValueEx(k, name, nullptr, type, static_cast<BYTE*>(buf), &size);
    if (err) *err = e;
    return size;
}

TEST(Registry, TextLoadsEveryForm) {
    Host h;
    std::string err;
    ASSERT_TRUE(h.k.load_registry_text(kText, &err)) << err;
    HKEY k;
    // The text spells this path Software\Test; opening it in another case shows that key names
    // match without case, as "size" does for values below.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\test", 0, 0, &k), ERROR_SUCCESS);
    DWORD type, dw = 0;
    EXPECT_EQ(query(k, u"size", &dw, 4, &type), 4u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(dw, 0x8000u);
    WCHAR text[64];
    query(k, u"Name", text, sizeof text, &type);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(text), u"a \"quoted\" \\ text");
    BYTE blob[8];
    EXPECT_EQ(query(k, u"Blob", blob, sizeof blob, &type), 5u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(blob[4], 5);
    WCHAR list[16];
    // The list is one, NUL, two, NUL and a closing NUL: 3+1+3+1+1 = 9 characters, or 18 bytes.
    EXPECT_EQ(query(k, u"List", list, sizeof list, &type), 18u);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Both strings are built with explicit lengths, because a plain conversion would stop at the
    // NUL after "one".
    EXPECT_EQ(std::u16string(list, 9), std::u16string(u"one\0two\0", 8) + u'\0');
    query(k, nullptr, text, sizeof text);
    EXPECT_EQ(std::u16string(text), u"default");
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"clsid\\{1}\\inprocserver32", 0, 0, &k), ERROR_SUCCESS);
    RegCloseKey(k);

    // Each text breaks one rule, and the error must name the line where it happens, counted from
    // 1. 123456789 has nine hex digits, one more than a DWORD holds; in "1,zz" the first byte is
    // accepted and the second is not.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {{"\"x\"=dword:1\n", "line 1: value before any key"},
               {"[HKEY_NOWHERE\\x]\n", "line 1: unknown root key"},
               {"[HKEY_CURRENT_USER\\x]\n\"x\"=dword:123456789\n", "line 2: bad dword"},
               {"[HKEY_CURRENT_USER\\x]\n\"x\"=hex:1,zz\n", "line 2: bad hex byte"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(h.k.load_registry_text(b.text, &err)) << b.text;
        EXPECT_EQ(err, std::string("registry ") + b.error) << b.text;
    }
}

TEST(Registry, SmallBufferGivesMoreDataAndWritesNothing) {
    Host h;
    ASSERT_TRUE(h.k.load_registry_text(kText));
    HKEY k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, 0, &k), ERROR_SUCCESS);
    // A marker pattern: if the call wrote even part of the string before noticing the lack of
    // room, the check below would see it change.
    DWORD word = 0xDEADBEEF;
    LONG e;
    // The text has 17 characters once its escapes are undone; with the terminator that is 18, or
    // 36 bytes, the size a caller would need for a second try.
    EXPECT_EQ(query(k, u"Name", &word, 4, nullptr, &e), 36u);
    EXPECT_EQ(e, ERROR_MORE_DATA);
    EXPECT_EQ(word, 0xDEADBEEFu);
    DWORD size = 0;
    // A null buffer asks for the size only, so it succeeds even with size 0, where a real buffer
    // that is too small gives ERROR_MORE_DATA.
    EXPECT_EQ(RegQueryValueEx(k, u"Blob", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(query(k, u"Missing", &word, 4, nullptr, &e), 4u);
    EXPECT_EQ(e, ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

TEST(Registry, CreateSetEnumerateDelete) {
    Host h;
    HKEY k, sub;
    DWORD disp;
    // Neither A nor B exists yet, so one call creates the whole path; the delete of A near the end
    // relies on that.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"A\\B", 0, nullptr, 0, 0, nullptr, &k, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    // The same path in lower case opens the existing key. It comes with a handle of its own, so
    // closing sub leaves k usable.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"a\\b", 0, nullptr, 0, 0, nullptr, &sub, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(sub);
    DWORD v = 7;
    EXPECT_EQ(RegSetValueEx(k, u"Seven", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    v = 8;
    // Value names match without case too, so this replaces the 7 with 8 instead of adding a value;
    // the name keeps its first spelling, as the enumeration below shows.
    EXPECT_EQ(RegSetValueEx(k, u"SEVEN", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(k, u"Other", 0, REG_BINARY, reinterpret_cast<BYTE*>(&v), 2), ERROR_SUCCESS);
    // Created in reverse, so that finding C1 at index 0 shows that subkeys are listed by name and
    // not by age.
    for (auto name : {u"C2", u"C1"}) {
        ASSERT_EQ(RegCreateKeyEx(k, name, 0, nullptr, 0, 0, nullptr, &sub, nullptr), ERROR_SUCCESS);
        RegCloseKey(sub);
    }
    DWORD subkeys, values, max_name, max_bytes;
    EXPECT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &max_name,
                              &max_bytes, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    EXPECT_EQ(values, 2u);
    // Lengths leave out the terminator: "Seven" and "Other" both have 5 characters. The largest
    // data is the 4-byte DWORD, against 2 bytes for Other.
    EXPECT_EQ(max_name, 5u);
    EXPECT_EQ(max_bytes, 4u);
    WCHAR name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyEx(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"C1");
    // chars is the room on entry and the length on return, so it is set again before each call.
    // "C2" needs 3 characters with its terminator, so 2 are too few.
    chars = 2;
    EXPECT_EQ(RegEnumKeyEx(k, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 8;
    EXPECT_EQ(RegEnumKeyEx(k, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD type, data = 0, bytes = 4;
    chars = 8;
    // Index 0 is Seven although Other comes first in the alphabet, so values are not sorted by
    // name as subkeys are.
    EXPECT_EQ(RegEnumValue(k, 0, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Seven");
    EXPECT_EQ(data, 8u);
    EXPECT_EQ(RegDeleteValue(k, u"seven"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(k, u"seven"), ERROR_FILE_NOT_FOUND);
    // Removes A with everything below it, B, C1 and C2 included, while k is still open on B. From
    // here k refuses writes with ERROR_INVALID_HANDLE, but it must still be closed, and that
    // succeeds exactly once.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(k, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"A\\B", 0, 0, &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST(Registry, DebugZonesComeFromTheRegistry) {
    Host h;
    // 5 is binary 101, so zones 0 and 2 (Errors and Info) are on. The registry value replaces the
    // mask of 1 that p starts with.
    ASSERT_TRUE(h.k.load_registry_text("[HKEY_LOCAL_MACHINE\\DebugZones]\n\"DSHOW_OMX\"=dword:00000005\n"));
    DBGPARAM p{u"DSHOW_OMX", {u"Errors", u"Warnings", u"Info", u"API", u"Locks"}, 0x1};
    EXPECT_TRUE(RegisterDbgZones(nullptr, &p));
    EXPECT_EQ(p.ulZoneMask, 5u);
    // No value is stored under this name, so the call returns FALSE and leaves the mask as the
    // module set it.
    DBGPARAM q{u"OTHER", {}, 0x3};
    EXPECT_FALSE(RegisterDbgZones(nullptr, &q));
    EXPECT_EQ(q.ulZoneMask, 3u);
}

} // namespace
