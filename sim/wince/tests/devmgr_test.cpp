// The device manager, processes, caller buffers and the registry
// parameter-table reader.
#include <gtest/gtest.h>

#include <cstring>

#include "ddk/regparams.h"
#include "wince/devmgr.h"
#include "wince/kernel.h"

namespace {

// Drives the simulated driver loader, process creation, guarded memory copies and a table-driven
// registry reader through Win32-style calls. Each test builds its own Host, whose kernel and
// active scope are both constructed from the scheduler, so the scheduler must stay the first
// member and is destroyed last. Tests that need keys pass text to reg() before the call that reads
// them. The device tests then judge one start of the device manager from several sides: active
// keys read back by reg_sz, device handles, and the kernel's debug output, where the test driver's
// own lines appear.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    Host() {
        // EXPECT and not ASSERT, because gtest's fatal assertions contain a return statement that
        // a constructor cannot compile.
        EXPECT_TRUE(k.set_module_folder(WINCE_MODULE_DIR));
        wince::attach_board(k, nullptr);
    }
    // A fatal assertion here returns from reg() only: the test is marked failed with the parser's
    // message, but the caller runs on.
    void reg(const std::string& text) {
        std::string err;
        ASSERT_TRUE(k.load_registry_text(text, &err)) << err;
    }
};

// Late is written before Early but has the higher Order, so file order and load order differ.
// Never (Flags 4) and Broken (FailInit) must not end up among the loaded devices, which leaves two
// of the four keys. Early and Never have no Index.
const char* kDrivers = R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Late]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:2
"Order"=dword:9
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Early]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Order"=dword:1
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Never]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Flags"=dword:4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Broken]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:5
"FailInit"=dword:1
)";

// Opens the key, reads one value and closes the key again. The two marker strings let a test tell
// a missing key from a value that is missing or does not fit the buffer.
std::u16string reg_sz(HKEY root, const std::u16string& key, LPCWSTR name) {
    HKEY k;
    WCHAR buf[MAX_PATH] = {};
    // The size is in bytes and leaves out the last WCHAR of the zeroed buffer, so the text stays
    // terminated even if the stored data has no terminator.
    DWORD size = sizeof buf - 2;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return u"<no key>";
    LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<none>";
}

TEST(DeviceManager, LoadsBuiltInDriversInOrderWithActiveKeys) {
    Host h;
    h.reg(kDrivers);
    // The result counts the devices that stayed loaded; one failing driver does not stop the
    // others.
    EXPECT_EQ(wince::start_device_manager(), 2);
    EXPECT_EQ(wince::active_devices(), (std::vector<std::u16string>{u"TST1:", u"TST2:"}));
    std::string out = h.k.debug_output();
    // Early first (Order 1, the first free index), then Late; the broken
    // driver's Init failed and its key and device are gone.
    EXPECT_NE(out.find("init Drivers\\Active\\01 bus 0 key 1\r\ninit Drivers\\Active\\02 bus 0 key 1\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ActivateDeviceEx(Drivers\\BuiltIn\\Broken) failed (error 31)"), std::string::npos) << out;
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\01", u"Key"), u"Drivers\\BuiltIn\\Early");
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\02", u"Name"), u"TST2:");
    // Two devices stay loaded, so a third active key could only be a leftover of the failed
    // activation.
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\03", u"Key"), u"<no key>");

    // The lookup goes by the path of the active key, which is the same string the driver's Init
    // printed above.
    HANDLE dev = GetDeviceHandleFromContext(u"Drivers\\Active\\02");
    ASSERT_TRUE(dev);
    DEVMGR_DEVICE_INFORMATION info{};
    // The caller states the record size before the call, as Win32 records with a dwSize field
    // require.
    info.dwSize = sizeof info;
    ASSERT_TRUE(GetDeviceInformationByDeviceHandle(dev, &info));
    EXPECT_EQ(std::u16string(info.szLegacyName), u"TST2:");
    EXPECT_EQ(std::u16string(info.szDeviceKey), u"Drivers\\BuiltIn\\Late");
    EXPECT_EQ(std::u16string(info.szDeviceName), u"$device\\TST2");
    // Late's key gives no bus name, so this one is the loader's own; an activation that passes
    // BusName gets that name instead, as the next device test but one shows.
    EXPECT_EQ(std::u16string(info.szBusName), u"$bus\\BuiltIn");
    EXPECT_EQ(info.hParentDevice, nullptr);

    // Cleared so that the comparison below can be exact and not a search among the init lines.
    h.k.clear_debug_output();
    wince::power_devices(true);
    wince::power_devices(false);
    // Power goes down in load order and comes back in reverse, so the device loaded first is the
    // last to wake.
    EXPECT_EQ(h.k.debug_output(), "down 1\r\ndown 2\r\nup 2\r\nup 1\r\n");
    h.k.clear_debug_output();
    EXPECT_TRUE(DeactivateDevice(dev));
    EXPECT_EQ(h.k.debug_output(), "deinit 2\r\n");
    // Deactivation has to remove all three traces: the device name, the active key and the handle,
    // which a second DeactivateDevice no longer accepts.
    EXPECT_EQ(CreateFileW(u"TST2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\02", u"Key"), u"<no key>");
    EXPECT_FALSE(DeactivateDevice(dev));
}

// The load order is the Order values', whatever the keys are called: key
// names against the alphabet, written out of order, load by Order, and a
// key without one loads last.
TEST(DeviceManager, LoadOrderFollowsOrderNotKeyNames) {
    Host h;
    // The numbers are hexadecimal, so the orders are Zulu 2, mike 0x10, Alpha 0x30. Sorting them
    // as text would put 10 before 2 and load mike first, and sorting by name would put Alpha
    // first. Index follows the expected load position, 1 to 4.
    h.reg(R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Alpha]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:3
"Order"=dword:30
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Unordered]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Zulu]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:1
"Order"=dword:2
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\mike]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Index"=dword:2
"Order"=dword:10
)");
    EXPECT_EQ(wince::start_device_manager(), 4);
    // Active keys are numbered as devices load, so 01 to 04 spell out the load order.
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\01", u"Key"), u"Drivers\\BuiltIn\\Zulu");
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\02", u"Key"), u"Drivers\\BuiltIn\\mike");
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\03", u"Key"), u"Drivers\\BuiltIn\\Alpha");
    EXPECT_EQ(reg_sz(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\04", u"Key"), u"Drivers\\BuiltIn\\Unordered");
}

TEST(DeviceManager, FileCallsReachTheDriverInItsProcess) {
    Host h;
    h.reg(kDrivers);
    ASSERT_EQ(wince::start_device_manager(), 2);
    // Lower case on purpose: device names match regardless of case.
    HANDLE f = CreateFileW(u"tst1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(f, 3, nullptr, FILE_BEGIN), 3u);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, "ab", 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // The driver's store starts out with each digit at its own offset. Writing "ab" at 3 replaces
    // the digits 3 and 4, so four bytes from offset 2 read as 2, a, b, 5.
    SetFilePointer(f, 2, nullptr, FILE_BEGIN);
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(f, buf, 4, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "2ab5");
    // A refusal by the driver must come back to the caller as FALSE, not as a short count.
    EXPECT_FALSE(WriteFile(f, "0123456789", 10, &n, nullptr));
    DWORD ids[2] = {};
    DWORD ret = 0;
    // Control code 1 makes the test driver fill in two process ids, which shows on whose behalf
    // and in which process the call ran.
    ASSERT_TRUE(DeviceIoControl(f, 1, nullptr, 0, ids, sizeof ids, &ret, nullptr));
    EXPECT_EQ(ids[0], GetCurrentProcessId());             // the caller
    EXPECT_EQ(ids[1], wince::device_manager_process());  // the driver's own
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(GetCurrentProcessId(), 1u);                 // back in the caller's process
    EXPECT_FALSE(DeviceIoControl(f, 2, nullptr, 0, nullptr, 0, &ret, nullptr));
    // The error is read in the calling process, so it has to survive the way back from the
    // driver's process.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    CloseHandle(f);
    // Activation by hand, with extra active-key values from a bus.
    DWORD parent = 0x1234;
    const WCHAR bus_name[] = u"Internal_0_3_0";
    // The entries only point at parent and bus_name, so both must live until the activation
    // returns. Sizes are in bytes: bus_name is 14 characters and a terminator, 30 bytes.
    REGINI ini[] = {{u"BusParent", reinterpret_cast<const BYTE*>(&parent), 4, REG_DWORD},
                    {u"BusName", reinterpret_cast<const BYTE*>(bus_name), sizeof bus_name, REG_SZ}};
    // The key lies outside Drivers\BuiltIn and is added after the start, so only the explicit
    // activation below loads it.
    h.reg("[HKEY_LOCAL_MACHINE\\Drivers\\Child]\n\"Dll\"=\"wince_test_driver.dll\"\n\"Prefix\"=\"TST\"\n");
    HANDLE dev = ActivateDeviceEx(u"Drivers\\Child", ini, 2, reinterpret_cast<LPVOID>(uintptr_t(7)));
    ASSERT_TRUE(dev) << GetLastError();
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    ASSERT_TRUE(GetDeviceInformationByDeviceHandle(dev, &info));
    // No Index is given and 1 and 2 are in use, so the first free index is 3.
    EXPECT_EQ(std::u16string(info.szLegacyName), u"TST3:");
    EXPECT_EQ(std::u16string(info.szBusName), u"$bus\\Internal_0_3_0");
    EXPECT_EQ(info.hParentDevice, reinterpret_cast<HANDLE>(uintptr_t(0x1234)));
    // The 7 passed to ActivateDeviceEx arrives in Init as the bus value. The active key is 04
    // although only two others exist: the number used up by Broken's failed start is not given out
    // again.
    EXPECT_NE(h.k.debug_output().find("init Drivers\\Active\\04 bus 7 key 1"), std::string::npos);
}

TEST(Processes, OwnModuleCopiesExitCodesAndWaits) {
    Host h;
    // Manual reset, so that one SetEvent lets both processes go; an auto-reset event would release
    // a single waiter.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"go");
    PROCESS_INFORMATION a{}, b{};
    ASSERT_TRUE(CreateProcessW(u"\\Windows\\wince_test_program.exe", u"wait", nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, nullptr, &a));
    // The bare name must find the same program as the full \Windows path above.
    ASSERT_TRUE(CreateProcessW(u"wince_test_program.exe", u"wait", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &b));
    EXPECT_NE(a.dwProcessId, b.dwProcessId);
    DWORD code = 0;
    Sleep(10);   // both hold their modules now
    ASSERT_TRUE(GetExitCodeProcess(a.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(a.hProcess, 100), WAIT_TIMEOUT);
    SetEvent(go);
    HANDLE both[2] = {a.hProcess, b.hProcess};
    // With the wait-for-all flag set, WAIT_OBJECT_0 means that both processes have ended, so both
    // exit codes are final.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    // Each process had its own program and module globals: one call, one start.
    ASSERT_TRUE(GetExitCodeProcess(a.hProcess, &code));
    EXPECT_EQ(code, 11u);
    ASSERT_TRUE(GetExitCodeProcess(b.hProcess, &code));
    EXPECT_EQ(code, 11u);
    EXPECT_NE(h.k.debug_output().find("(wince_test_program.exe) exited with code 11"), std::string::npos);
    for (HANDLE x : {a.hProcess, a.hThread, b.hProcess, b.hThread, go}) CloseHandle(x);
    // A program that does not exist is not started: no process, last error 2.
    PROCESS_INFORMATION c{};
    // Reset first, so that an error left by an earlier call cannot pass for the expected one.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(u"no_such_program.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &c));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(c.hProcess, nullptr);
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
}

TEST(CallerBuffers, BadAddressesFailCleanly) {
    Host h;
    // Seven letters and the terminator fill all eight bytes, so the full copy leaves dst a valid C
    // string.
    char src[8] = "abcdefg", dst[8] = {};
    EXPECT_TRUE(CeSafeCopyMemory(dst, src, 8));
    EXPECT_STREQ(dst, "abcdefg");
    // An address in the lowest page, which hosts normally leave unmapped, so touching it faults.
    void* bad = reinterpret_cast<void*>(uintptr_t(0x10));
    EXPECT_FALSE(CeSafeCopyMemory(dst, bad, 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOACCESS));
    EXPECT_FALSE(CeSafeCopyMemory(bad, src, 4));
    EXPECT_TRUE(CeSafeCopyMemory(dst, src, 4));   // the probe is clean after a failure
    PVOID mapped = nullptr;
    // Zero is success here. With a readable buffer and no forced duplicate, the mapped pointer is
    // the caller's own.
    EXPECT_EQ(CeOpenCallerBuffer(&mapped, src, 8, ARG_I_PTR, FALSE), 0);
    EXPECT_EQ(mapped, src);
    EXPECT_EQ(CeCloseCallerBuffer(mapped, src, 8, ARG_I_PTR), 0);
    EXPECT_NE(CeOpenCallerBuffer(&mapped, bad, 8, ARG_I_PTR, FALSE), 0);
    // mapped still held src from the earlier open, so null shows that a failed open clears the
    // output pointer.
    EXPECT_EQ(mapped, nullptr);
}

// Target of the table reader. addr is a single byte with level aligned behind it, so a DWORD
// written there in full would spill over, and guard sits right after base and appears in no table
// row.
struct Record {
    DWORD bus[4];
    BYTE addr;
    DWORD level;
    WCHAR name[8];
    DWORD base;
    BYTE guard;
};

TEST(RegistryParams, TableOfFormsDefaultsAndErrors) {
    Host h;
    // TooBig is 0x1FF, more than the one-byte addr field holds. Long has 13 characters, 28 bytes
    // with its terminator against 16 in name, and is not a hexadecimal number either.
    h.reg(R"([HKEY_LOCAL_MACHINE\Drivers\P]
"Bus"=multi_sz:"3","0x10"
"Addr"=dword:6A
"Name"="adc"
"Base"="4A31"
"TooBig"=dword:1FF
"Long"="much too long"
)");
    // Only value names vary; forms, offsets and sizes stay fixed, so each bad table below differs
    // from the good one in a single name. A PARAM_DWORD row carries its default as a number cast
    // to a pointer, a string row as a real pointer. Only the bus row is required.
    auto table = [](LPCWSTR bus, LPCWSTR addr, LPCWSTR name, LPCWSTR base) {
        return std::vector<DEVICE_REGISTRY_PARAM>{
            {bus, PARAM_MULTIDWORD, TRUE, offsetof(Record, bus), sizeof(Record::bus), nullptr},
            {addr, PARAM_DWORD, FALSE, offsetof(Record, addr), 1, reinterpret_cast<const void*>(uintptr_t(0x48))},
            {u"Level", PARAM_DWORD, FALSE, offsetof(Record, level), 4, reinterpret_cast<const void*>(uintptr_t(20))},
            {name, PARAM_STRING, FALSE, offsetof(Record, name), sizeof(Record::name), u"none"},
            {base, PARAM_HEXSTRING, FALSE, offsetof(Record, base), 4, nullptr},
        };
    };
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\P", 0, 0, &k), ERROR_SUCCESS);
    Record r;
    // The fill makes untouched bytes visible: bus[2] reading 0 afterwards means the reader cleared
    // the unused rest of the array, and guard must still be 0xEE.
    std::memset(&r, 0xEE, sizeof r);
    auto t = table(u"Bus", u"Addr", u"Name", u"Base");
    ASSERT_EQ(GetRegistryParams(k, &r, DWORD(t.size()), t.data()), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(r.bus[0], 3u);
    // Each string of the list is converted by its own prefix: "3" is decimal, "0x10" is 16.
    EXPECT_EQ(r.bus[1], 0x10u);
    EXPECT_EQ(r.bus[2], 0u);
    EXPECT_EQ(r.addr, 0x6A);
    EXPECT_EQ(r.level, 20u);   // default
    EXPECT_EQ(std::u16string(r.name), u"adc");
    // PARAM_HEXSTRING reads the text "4A31" as hexadecimal although it has no 0x prefix.
    EXPECT_EQ(r.base, 0x4A31u);
    EXPECT_EQ(r.guard, 0xEE);   // nothing outside the fields
    // Defaults of absent values; a required one fails.
    t = table(u"NoBus", u"NoAddr", u"NoName", u"NoBase");
    EXPECT_EQ(GetRegistryParams(k, &r, DWORD(t.size()), t.data()), DWORD(ERROR_FILE_NOT_FOUND));
    // Row 0 is the bus row. Once it is optional, a table in which only absent values are named
    // succeeds.
    t[0].required = FALSE;
    ASSERT_EQ(GetRegistryParams(k, &r, DWORD(t.size()), t.data()), DWORD(ERROR_SUCCESS));
    // r was not refilled, so 0x48 in place of the earlier 0x6A shows that a default is written and
    // the field is not just left alone.
    EXPECT_EQ(r.addr, 0x48);
    EXPECT_EQ(std::u16string(r.name), u"none");
    // Values that do not fit their fields, or of the wrong form.
    for (auto bad : {table(u"Bus", u"TooBig", u"Name", u"Base"), table(u"Bus", u"Addr", u"Long", u"Base"),
                     table(u"Bus", u"Addr", u"Name", u"Long"), table(u"Name", u"Addr", u"Name", u"Base")})
        EXPECT_EQ(GetRegistryParams(k, &r, DWORD(bad.size()), bad.data()), DWORD(ERROR_INVALID_DATA));
    RegCloseKey(k);
}

} // namespace
