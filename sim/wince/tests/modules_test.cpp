// The loader: finding a module by its platform name, the table handed to
// it, DllMain, reference counts and lookups.
#include <gtest/gtest.h>

#include "wince/kernel.h"

namespace {

// Both k and me are built from s, so s must stay the first member. Destruction runs in reverse, so
// the scope ends before the kernel and the scheduler it refers to are gone.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    // gtest's ASSERT macros return from the function and do not compile in a constructor, so a bad
    // folder is only recorded here and the test goes on.
    Host() { EXPECT_TRUE(k.set_module_folder(WINCE_MODULE_DIR)); }
};

using Call = int (*)();

// Reads back the count that testmod_call stores. A missing key gives 0, so a nonzero result shows
// that the module and the test use the same registry.
DWORD registry_calls() {
    HKEY k;
    DWORD v = 0, size = 4;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"TestModule", 0, 0, &k) != ERROR_SUCCESS) return 0;
    RegQueryValueEx(k, u"Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return v;
}

TEST(Modules, LoadCallAndUnload) {
    Host h;
    HMODULE m = LoadLibrary(u"\\Windows\\WINCE_TEST_MODULE.DLL");
    ASSERT_TRUE(m) << GetLastError();
    EXPECT_EQ(h.k.debug_output(), "testmod attach\r\n");
    EXPECT_EQ(LoadLibrary(u"wince_test_module.dll"), m);   // counted, no second attach
    EXPECT_EQ(GetModuleHandle(u"Wince_Test_Module.dll"), m);
    auto wide = reinterpret_cast<Call>(GetProcAddress(m, u"testmod_call"));
    auto narrow = reinterpret_cast<Call>(GetProcAddressA(m, "testmod_call"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide, narrow);
    EXPECT_EQ(wide(), 1);
    EXPECT_EQ(wide(), 2);
    EXPECT_EQ(GetLastError(), 0xBEEFu);   // the module's SetLastError is the platform's
    EXPECT_EQ(registry_calls(), 2u);
    EXPECT_EQ(GetProcAddress(m, u"missing"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    // Two loads succeeded, so two frees are due: the first only lowers the count and prints
    // nothing, the second detaches, and a third finds no module to free.
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(h.k.debug_output(), "testmod attach\r\n");
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(h.k.debug_output(), "testmod attach\r\ntestmod detach\r\n");
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandle(u"wince_test_module.dll"), nullptr);
    // Loaded again, the module starts with fresh globals.
    m = LoadLibrary(u"wince_test_module.dll");
    EXPECT_EQ(reinterpret_cast<Call>(GetProcAddress(m, u"testmod_call"))(), 1);
    FreeLibrary(m);
}

TEST(Modules, AbsentModulesAndBadNames) {
    Host h;
    for (auto name : {u"perflogger.dll", u"..", u"\\Windows\\", u"wince_test_module.exe.so"}) {
        // Cleared for each name, so that a nonzero error must come from this LoadLibrary and not
        // from the name before.
        SetLastError(0);
        EXPECT_EQ(LoadLibrary(name), nullptr) << wince::narrow(name);
        EXPECT_NE(GetLastError(), 0u) << wince::narrow(name);
    }
    // The exact code is checked only for a plain name with no file behind it; the malformed names
    // above need only give some error.
    EXPECT_EQ(LoadLibrary(u"perflogger.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(GetModuleHandle(nullptr));
}

} // namespace
