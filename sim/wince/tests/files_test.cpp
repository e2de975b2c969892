// Files below the board root, the path rule, share modes, 64-bit
// positions, finding, and the device namespace and display escapes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "wince/kernel.h"

namespace {

// Checks the kernel's file calls against a real folder on the host, and its device names and
// display escapes against small handlers defined here. Host builds a fresh root with a Temp
// directory, and beside it a second folder that symbolic links inside the root lead to; only then
// does it hand the root to the kernel. File tests use board paths such as \Temp\a.txt and look at
// the host folder only to confirm what did or did not happen. Device and escape tests register
// their callbacks first, then reach them through handles or a device context.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    std::string root;
    // A folder of this process's own (other trees may run the same tests at once).
    explicit Host(const char* name) {
        root = testing::TempDir() + name + "_" + std::to_string(getpid());
        std::string outside = root + "_outside";
        for (const auto& d : {root, outside}) {
            // Leftovers of an aborted run with the same process id would break CREATE_NEW and the
            // exact listings.
            std::filesystem::remove_all(d);
            std::filesystem::create_directory(d);
        }
        mkdir((root + "/Temp").c_str(), 0755);
        std::ofstream(outside + "/secret") << "secret";
        // Two ways out of the root: a linked directory in the middle of a path, and a linked file
        // as its last part.
        EXPECT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
        EXPECT_EQ(symlink((outside + "/secret").c_str(), (root + "/Temp/link").c_str()), 0);
        EXPECT_TRUE(k.set_root(root));
    }
    // remove_all deletes a symbolic link without following it, so the outside folder needs its own
    // call.
    ~Host() {
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(root + "_outside");
    }
};

// Hands back CreateFile's raw result: a refusal is INVALID_HANDLE_VALUE, not null, with the reason
// in GetLastError.
HANDLE open(LPCWSTR name, DWORD access, DWORD share, DWORD creation) {
    return CreateFile(name, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Files, PathsStayBelowTheRoot) {
    Host h("wince_paths");
    // The folder was made as "Temp", so the lower-case path must be matched without regard to case
    // and not create a second folder.
    HANDLE f = open(u"\\temp\\a.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(WriteFile(f, "hello", 5, &n, nullptr));
    CloseHandle(f);
    std::string got;
    // Read through the host's own file system, past the kernel, to see where the data really went.
    std::getline(std::ifstream(h.root + "/Temp/a.txt"), got);
    EXPECT_EQ(got, "hello");

    // Note \Temp\..\a.txt: it would end up inside the root, yet it is refused, so the rule
    // concerns the ".." itself and not where it leads.
    struct Case {
        const char16_t* path;
        DWORD error;
    } refused[] = {
        {u"\\..\\x", ERROR_ACCESS_DENIED},        {u"\\Temp\\..\\..\\x", ERROR_ACCESS_DENIED},
        {u"\\Temp\\..\\a.txt", ERROR_ACCESS_DENIED}, {u"\\out\\secret", ERROR_ACCESS_DENIED},
        {u"\\Temp\\link", ERROR_ACCESS_DENIED},   {u"\\out\\new", ERROR_ACCESS_DENIED},
        {u"\\Temp\\a?.txt", ERROR_INVALID_NAME},  {u"\\Nope\\a.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : refused) {
        SetLastError(0);
        // OPEN_ALWAYS would create a missing file, so a path that slipped through would leave
        // something behind; the access() check at the end looks for it.
        EXPECT_EQ(open(c.path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE)
            << wince::narrow(c.path);
        EXPECT_EQ(GetLastError(), c.error) << wince::narrow(c.path);
        EXPECT_EQ(GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES) << wince::narrow(c.path);
        EXPECT_FALSE(DeleteFile(c.path)) << wince::narrow(c.path);
    }
    // The source is valid and exists, so the refusal can only come from the destination: both
    // names are checked.
    EXPECT_FALSE(MoveFile(u"\\Temp\\a.txt", u"\\..\\a.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CreateDirectory(u"\\out\\d", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(access((h.root + "_outside/new").c_str(), F_OK), -1);
}

TEST(Files, CreationDispositionsAndShareModes) {
    Host h("wince_share");
    struct Step {
        DWORD creation;
        HANDLE expect_ok;   // non-null: success expected
        DWORD error;
    };
    HANDLE ok = reinterpret_cast<HANDLE>(1);
    // The steps share one path and build on each other: nothing exists for the first two, the
    // third creates the file, and the rest find it. OPEN_ALWAYS and CREATE_ALWAYS succeed and
    // still report ERROR_ALREADY_EXISTS.
    Step steps[] = {{OPEN_EXISTING, nullptr, ERROR_FILE_NOT_FOUND}, {TRUNCATE_EXISTING, nullptr, ERROR_FILE_NOT_FOUND},
                    {CREATE_NEW, ok, 0},                             {CREATE_NEW, nullptr, ERROR_FILE_EXISTS},
                    {OPEN_ALWAYS, ok, ERROR_ALREADY_EXISTS},         {CREATE_ALWAYS, ok, ERROR_ALREADY_EXISTS},
                    {TRUNCATE_EXISTING, ok, 0},                      {OPEN_EXISTING, ok, 0}};
    for (const auto& s : steps) {
        HANDLE f = open(u"\\Temp\\d.bin", GENERIC_READ | GENERIC_WRITE, 0, s.creation);
        EXPECT_EQ(f != INVALID_HANDLE_VALUE, s.expect_ok != nullptr) << s.creation;
        // The last error is not reset between steps, so the expected 0 after an earlier failure
        // means that a successful open clears it.
        EXPECT_EQ(GetLastError(), s.error) << s.creation;
        // Each open shares nothing, so a handle left open would make the next step fail with a
        // sharing violation.
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    HANDLE w = open(u"\\TEMP\\D.BIN", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // This caller would share everything, but w does not share writing.
    EXPECT_EQ(open(u"\\Temp\\d.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // The check runs the other way too: w already writes, and this reader does not allow writers.
    EXPECT_EQ(open(u"\\Temp\\d.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    HANDLE r = open(u"\\Temp\\d.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    DWORD n;
    // Sharing lets the handle exist; what it may do still depends on the access it was opened
    // with.
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFile(u"\\Temp\\d.bin"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(w);
    CloseHandle(r);
    // An open that shares nothing succeeds only if both earlier handles have given up their
    // claims.
    HANDLE again = open(u"\\Temp\\d.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_TRUE(MoveFile(u"\\Temp\\d.bin", u"\\Temp\\e.bin"));
    EXPECT_TRUE(DeleteFile(u"\\temp\\E.bin"));
}

TEST(Files, SparseFilePast4GiBReadsBack) {
    Host h("wince_sparse");
    HANDLE f = open(u"\\Temp\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // The high half makes the position 0x100000010, sixteen bytes past 4 GiB, so any 32-bit
    // truncation shows up as a small file.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(f, 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    DWORD n;
    // Four bytes with the terminator, so the size becomes 0x100000014.
    ASSERT_TRUE(WriteFile(f, "far", 4, &n, nullptr));
    DWORD size_high = 0;
    EXPECT_EQ(GetFileSize(f, &size_high), 0x14u);
    EXPECT_EQ(size_high, 1u);
    // High -1 and low -4 together form the 64-bit distance -4, which leads from 0x100000014 back
    // to 0x100000010. The call then replaces high with the upper half of the new position.
    high = -1;
    EXPECT_EQ(SetFilePointer(f, -4, &high, FILE_CURRENT), 0x10u);
    EXPECT_EQ(high, 1);
    char buf[8] = {};
    // Eight bytes are asked for and four remain: a short read is a success.
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "far");
    // At the end of the file a read still succeeds, with a count of 0.
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Without a high half the distance is a signed 32-bit number, so this asks for one byte before
    // the start.
    EXPECT_EQ(SetFilePointer(f, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_TRUE(FlushFileBuffers(f));
    CloseHandle(f);
    EXPECT_TRUE(DeleteFile(u"\\Temp\\big.bin"));
}

TEST(Files, DirectoriesAttributesAndFinding) {
    Host h("wince_find");
    EXPECT_TRUE(CreateDirectory(u"\\Storage Card", nullptr));
    EXPECT_FALSE(CreateDirectory(u"\\storage card", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileAttributes(u"\\STORAGE CARD"), FILE_ATTRIBUTE_DIRECTORY);
    for (auto n : {u"\\Storage Card\\b.mp3", u"\\Storage Card\\A.MP3", u"\\Storage Card\\c.txt"})
        CloseHandle(open(n, GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_EQ(GetFileAttributes(u"\\Storage Card\\b.mp3"), FILE_ATTRIBUTE_ARCHIVE);
    WIN32_FIND_DATA fd;
    HANDLE f = FindFirstFile(u"\\storage card\\*.mp3", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // FindFirstFile already delivers the first match, so the loop only adds the rest.
    std::u16string names = fd.cFileName;
    while (FindNextFile(f, &fd)) names += u"," + std::u16string(fd.cFileName);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    // b.mp3 was created first, so the expected order is by name, not by creation, and the pattern
    // matches the upper-case extension.
    EXPECT_EQ(names, u"A.MP3,b.mp3");
    EXPECT_TRUE(FindClose(f));
    f = FindFirstFile(u"\\*", &fd);   // the links out of the root are not listed
    names = fd.cFileName;
    while (FindNextFile(f, &fd)) names += u"," + std::u16string(fd.cFileName);
    FindClose(f);
    EXPECT_EQ(names, u"Storage Card,Temp");
    // No match means no search handle, so there is nothing to close.
    EXPECT_EQ(FindFirstFile(u"\\Temp\\*.none", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(RemoveDirectory(u"\\Storage Card"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
}

// A device that echoes what was written and answers one io-control.
struct Echo {
    std::string data;
    // opens also supplies the context value of each open, which the io-control hands back.
    int opens = 0, closes = 0;
};
// The first argument of each callback is the pointer given to register_device. Open returns the
// new count, so the first context is 1 and not zero. The null entry leaves one operation out, and
// SetFilePointer on this device is expected to fail.
const wince::DeviceOps kEchoOps = {
    [](void* d, DWORD, DWORD) -> DWORD { return DWORD(++static_cast<Echo*>(d)->opens); },
    [](void* d, DWORD) -> BOOL { return ++static_cast<Echo*>(d)->closes, TRUE; },
    [](void* d, DWORD, void* buf, DWORD n) -> DWORD {
        auto* e = static_cast<Echo*>(d);
        // Limited to what is stored, so a larger request gives a short read and does not run past
        // the string.
        DWORD k = std::min<DWORD>(n, DWORD(e->data.size()));
        std::memcpy(buf, e->data.data(), k);
        return k;
    },
    [](void* d, DWORD, const void* buf, DWORD n) -> DWORD {
        // A write replaces the earlier content, and a read does not consume it.
        static_cast<Echo*>(d)->data.assign(static_cast<const char*>(buf), n);
        return n;
    },
    nullptr,
    [](void*, DWORD ctx, DWORD code, void*, DWORD, void* out, DWORD out_bytes, DWORD* ret) -> BOOL {
        // The size is tested before the copy, so a short output buffer is refused and not overrun.
        if (code != 0x1234 || out_bytes < 4) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        std::memcpy(out, &ctx, 4);
        *ret = 4;
        return TRUE;
    }};

TEST(Devices, NamespaceOpensReadsWritesAndControls) {
    Host h("wince_dev");
    Echo echo;
    EXPECT_TRUE(h.k.register_device(u"PRQ1:", kEchoOps, &echo));
    // Refused because the name is taken, upper or lower case alike; the next one is refused
    // because it has no index digit before the colon.
    EXPECT_FALSE(h.k.register_device(u"prq1:", kEchoOps, &echo));
    EXPECT_FALSE(h.k.register_device(u"PRQ:", kEchoOps, &echo));
    HANDLE d = CreateFile(u"prq1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    DWORD n, out = 0;
    EXPECT_TRUE(WriteFile(d, "ping", 4, &n, nullptr));
    char buf[8] = {};
    EXPECT_TRUE(ReadFile(d, buf, sizeof buf, &n, nullptr));
    EXPECT_STREQ(buf, "ping");
    EXPECT_TRUE(DeviceIoControl(d, 0x1234, nullptr, 0, &out, 4, &n, nullptr));
    // The context of the first open: the value returned by the open callback travels with the
    // handle.
    EXPECT_EQ(out, 1u);
    EXPECT_FALSE(DeviceIoControl(d, 0x9, nullptr, 0, &out, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetFilePointer(d, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    CloseHandle(d);
    EXPECT_EQ(echo.closes, 1);
    EXPECT_EQ(CreateFile(u"KPW1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // An ordinary file handle is valid but has no io-control, which gives a different error from a
    // device that rejects the code.
    HANDLE file = open(u"\\Temp\\f", GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_FALSE(DeviceIoControl(file, 0x1234, nullptr, 0, &out, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(file);
}

TEST(Devices, EscapesReachTheirHandlers) {
    Host h("wince_esc");
    // Returning the input size lets the result 6 below prove that the arguments arrive.
    h.k.register_escape(0x20001, [](int, int in_bytes, const char*, int, char*) { return in_bytes; });
    h.k.register_escape(0x20002, [](int, int, const char*, int, char*) { return -1; });
    HDC dc = GetDC(nullptr);
    ASSERT_TRUE(dc);
    char in[6] = {};
    EXPECT_EQ(ExtEscape(dc, 0x20001, 6, in, 0, nullptr), 6);
    // An escape without a handler gives 0, while a handler's negative result passes through and
    // sets a last error.
    EXPECT_EQ(ExtEscape(dc, 0x20003, 6, in, 0, nullptr), 0);
    EXPECT_EQ(ExtEscape(dc, 0x20002, 6, in, 0, nullptr), -1);
    EXPECT_NE(GetLastError(), 0u);
    // The code asked about travels as four bytes of input; the answer is 1 or 0 and does not run
    // the handler's own result into it.
    DWORD asked = 0x20001;
    EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<char*>(&asked), 0, nullptr), 1);
    asked = 0x20003;
    EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<char*>(&asked), 0, nullptr), 0);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

} // namespace
