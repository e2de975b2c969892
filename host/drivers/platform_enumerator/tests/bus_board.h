// The board of the bus tests: a kernel running the adaptation layer with
// the main board's registry (host/drivers/drivers.reg), of which the bus
// tests keep the companion chip's two drivers ("KPW1:", "KPA1:"), the
// platform bus "BUS1:" with its power-management extension, and those of
// the bus's own children a test names; the children a test gives follow
// the main board's bus key. The device manager starts them as at boot.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oal_board.h"
#include "platform_enumerator.h"
#include "standin_devices.h"
#include "wince/devmgr.h"
#include "wince/pm.h"

namespace bus_board {

inline constexpr DWORD kRelay = 0x80002000u;   // bus_test_child: pass a bus code on from the driver
inline constexpr DWORD kDeviceStatus = 0x1F50FB4;

// The main board's bus key.
inline constexpr const char* kBusKey = "Drivers\\BuiltIn\\PlatformBus";

// Values the test sets on the main board's bus key, then `children`.
inline std::string registry(const std::string& bus_values, const std::string& children) {
    return "[HKEY_LOCAL_MACHINE\\" + std::string(kBusKey) + "]\n" + bus_values + children;
}

// One child driver under the bus key; `values` are its further lines.
inline std::string child(const std::string& name, const std::string& values, bool driver = true) {
    std::string s = "[HKEY_LOCAL_MACHINE\\" + std::string(kBusKey) + "\\" + name + "]\n";
    if (driver) s += "\"Dll\"=\"bus_test_child.dll\"\n\"Prefix\"=\"TCH\"\n";
    return s + values;
}

// The subkeys of HKLM\<path> except those named in `keep` are taken away.
inline void drop_subkeys(const char16_t* path, const std::vector<std::u16string>& keep) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS) << wince::narrow(path);
    std::vector<std::u16string> names;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; i++) {
        DWORD chars = MAX_PATH;
        if (RegEnumKeyExW(h, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name);
    }
    for (auto& n : names)
        if (std::find(keep.begin(), keep.end(), n) == keep.end()) {
            EXPECT_EQ(RegDeleteKeyW(h, n.c_str()), ERROR_SUCCESS);
        }
    RegCloseKey(h);
}

// Loads the main board's registry into `k`, keeps of its built-in drivers
// the chip's two and the bus, of the bus's children those in `keep`, and
// adds `reg_text` (the kernel must be the running board's).
inline void load_bus_registry(wince::Kernel& k, const std::string& reg_text, const std::vector<std::u16string>& keep) {
    std::string err;
    ASSERT_TRUE(k.load_registry_file(DRIVERS_REG, &err)) << err;
    drop_subkeys(u"Drivers\\BuiltIn", {u"KPW", u"KPA", u"PlatformBus"});
    drop_subkeys(u"Drivers\\BuiltIn\\PlatformBus", keep);
    ASSERT_TRUE(k.load_registry_text(reg_text, &err)) << err;
}

inline size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

struct BusBoard : OalBoard {
    // `keep`: the main board's bus children that stay.
    explicit BusBoard(const std::string& reg_text, const std::vector<std::u16string>& keep = {}) {
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        load_bus_registry(k, reg_text, keep);
        wince::attach_board(k, &board);
        wince::start_device_manager();
    }
    std::string out() { return k.debug_output(); }
    sim::CompanionChip& chip() { return *board.companion_chip(); }
    // Whether the PRCM device's clocks are enabled.
    int clocks(DWORD id) {
        DWORD s[4] = {};
        return ioctl(kDeviceStatus, &id, 4, s, sizeof s, nullptr) ? int(s[0]) : -1;
    }
    uint16_t pad(uint32_t offset) { return dev.power.core_pads.pad(offset); }
    // The active key of the driver loaded from `reg_path`.
    static std::u16string active_key(const std::u16string& reg_path) {
        HKEY root;
        std::u16string found;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Active", 0, 0, &root) != ERROR_SUCCESS) return found;
        WCHAR name[MAX_PATH];
        for (DWORD i = 0;; i++) {
            DWORD chars = MAX_PATH;
            if (RegEnumKeyExW(root, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            std::u16string ak = std::u16string(u"Drivers\\Active\\") + name;
            HKEY k;
            WCHAR key[MAX_PATH] = {};
            DWORD size = sizeof key - 2, type = 0;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ak.c_str(), 0, 0, &k) != ERROR_SUCCESS) continue;
            if (RegQueryValueExW(k, u"Key", nullptr, &type, reinterpret_cast<BYTE*>(key), &size) == ERROR_SUCCESS &&
                reg_path == key)
                found = ak;
            RegCloseKey(k);
        }
        RegCloseKey(root);
        return found;
    }
    // A bus code sent from inside a child driver (the device manager's
    // process), through the child of that legacy name.
    BOOL relay(LPCWSTR child_dev, DWORD code, const void* in, DWORD in_n, void* out = nullptr, DWORD out_n = 0,
               DWORD* error = nullptr) {
        std::vector<BYTE> req(4 + in_n);
        std::memcpy(req.data(), &code, 4);
        if (in_n) std::memcpy(req.data() + 4, in, in_n);
        HANDLE h = CreateFileW(child_dev, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD ret = 0;
        SetLastError(0);
        BOOL ok = DeviceIoControl(h, kRelay, req.data(), DWORD(req.size()), out, out_n, &ret, nullptr);
        if (error) *error = GetLastError();
        CloseHandle(h);
        return ok;
    }
    BOOL device(DWORD code, DWORD id) { return relay(u"TCH1:", code, &id, 4); }
    KpaStandInLog* kpa() {
        HMODULE m = GetModuleHandleW(u"kpa.dll");
        auto fn = m ? reinterpret_cast<KpaStandInLog* (*)()>(GetProcAddressA(m, KPA_STANDIN_LOG_SYMBOL)) : nullptr;
        return fn ? fn() : nullptr;
    }
};

} // namespace bus_board
